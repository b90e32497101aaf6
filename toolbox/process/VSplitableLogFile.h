// VSplitableLogFile: a text file that splits itself into numbered pieces in one folder, named
// "<base>_<n>.txt" (n in plain decimal, no padding; a set extension replaces ".txt"). Before
// every append it checks the current piece's size: once the piece holds 10 MiB plus one byte or
// more it is closed, the number moves on, the oldest piece beyond the number to keep is deleted,
// and writing goes on in a fresh, emptied piece.
//
// Choices made where several were possible:
// - The folder is held open: given so (a VFolderDesc), or opened at the first Open from the
//   VFolder's path, made where missing, with VFolderDesc::OpenGuarded (a symbolic link on the way
//   followed only where it belongs to root or to the process's user; another user's link leaves
//   the object closed). Every piece is then made, opened and removed by its name in the held
//   folder, never through the folder's path again.
// - Opening without truncation appends: the piece is created when missing and never emptied,
//   even when it exists but cannot be read.
// - A piece is never written through an item planted under its name (posix/XPosixLogFile): a
//   link, anything but a regular file with one name, or (as root) another user's file is left as
//   it is, and the piece takes the next number that no item has (at the roll-over too). A new
//   piece is created exclusively (mode 0644 less the umask), and emptying one truncates the
//   checked file. Deleting the oldest piece removes its name, never what a link there names.
// - The roll limit is the piece's size plus what is buffered, so text written by another writer
//   to the same piece counts too; the text that passes the limit stays in the old piece. The size
//   is asked once after opening and then again after every 64 KiB written (or a failed write); in
//   between, the bytes this object writes are added to it. With one writer the position is always
//   exact; another writer's text is seen at the next ask.
// - Each roll deletes one piece, the one numbered n+1-K after rolling from n with K pieces to keep
//   (K = 0 or less keeps all); a gap left by an earlier setting is not swept.
// - Errors from making the folder are dropped; a piece that cannot be opened leaves the object
//   closed, and appends are then dropped until Open succeeds.
// - The text is buffered in 64 KiB and written with write(2), whole lines as they were appended,
//   so that a busy log goes to the system in large writes; Flush and Close write what is
//   buffered. A write that fails (no space, an I/O error) loses what it did not write: the lines
//   it held count as lost (GetLostLines, with the system's cause) and the object goes on; the
//   next text that can be written is, on a line of its own where the failed write cut one. A roll
//   whose new piece cannot be opened loses the appends until a later append opens it.
// - The binary flag is kept for callers; Linux writes text and bytes alike.
// - No lock of its own: the owner serialises every call.
#pragma once

#include "toolbox/kernel/base/VObject.h"
#include "toolbox/kernel/base/ZornTypes.h"
#include "toolbox/kernel/errors/VError.h"
#include "toolbox/kernel/strings/VString.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace zorn
{

class VFilePath;
class VFolder;
class VFolderDesc;

class VSplitableLogFile : public VObject
{
public:
    // The roll limit: 10 MiB plus one byte.
    static constexpr long kMaxLogSize = 0xA00001;
    static int32_t sDefaultMaxLogsToKeep; // 50
    static constexpr size_t kStreamBufferBytes = 64 * 1024;

    // Retains the folder (which may be null), opened at the first Open; the file stays closed.
    VSplitableLogFile(VFolder* inFolder, const VString& inBaseName, int32_t inLogNumber, bool inBinary);
    // Over a folder held open (null: none).
    VSplitableLogFile(std::shared_ptr<const VFolderDesc> inFolder, const VString& inBaseName,
                      int32_t inLogNumber, bool inBinary);
    ~VSplitableLogFile() override;
    VSplitableLogFile(const VSplitableLogFile&) = delete;
    VSplitableLogFile& operator=(const VSplitableLogFile&) = delete;

    // Opens the current piece: with inTruncate emptied, else appended to; with inNextFree the
    // number first moves past every existing piece. Whether a stream is open afterwards.
    bool Open(bool inTruncate, bool inNextFree);
    bool Open(int32_t inLogNumber, bool inTruncate);
    // Sets the number; an open piece is closed and the new number opened.
    void SetLogNumber(int32_t inLogNumber, bool inTruncate);
    int32_t GetLogNumber() const { return fLogNumber; }
    // Writes the footer and what is buffered, then closes.
    void Close();
    // Writes what is buffered.
    void Flush();
    bool IsOpen() const { return fFd >= 0; }

    // The lines (counted by their ends) that a failed write did not put in the file, since the
    // object was made, and the system's error of the last failure (VE_OK when none).
    uint64_t GetLostLines() const { return fLostLines; }
    VError GetLastWriteFailure() const { return fLastWriteFailure; }
    // The system's error of the last Open that left no piece open ("no space left on device"
    // making the piece); VE_OK while a piece is open, or when that Open gave up on names it
    // refused without a system error.
    VError GetOpenFailure() const;

    // Rolls when the piece is full; the new number, else 0.
    int32_t CheckLogSize();
    // Writes the separator unless the piece was just opened.
    void CheckEndOfLine();
    // Each rolls when needed, then writes the separator rule and the text: converted to the
    // file's character set with line endings kept, as raw bytes, or formatted by vfprintf.
    void AppendString(const VString& inText);
    void AppendString(const char* inBytes);
    void AppendBytes(const char* inBytes, size_t inLength);
    void AppendFormattedString(const char* inFormat, ...) __attribute__((format(printf, 2, 3)));

    void SetMaxLogsToKeep(int32_t inCount) { fMaxLogsToKeep = inCount; }
    int32_t GetMaxLogsToKeep() const { return fMaxLogsToKeep; }
    void SetHeader(const VString& inText) { fHeader = inText; }
    void SetFooter(const VString& inText) { fFooter = inText; }
    void SetExtension(const VString& inExtension) { fExtension = inExtension; }
    void SetSeparator(const VString& inSeparator) { fSeparator = inSeparator; }
    void SetCharSet(CharSet inCharSet) { fCharSet = inCharSet; }
    bool IsBinary() const { return fBinary; }

    // The current piece's file name, and the folder's path.
    void GetCurrentFileName(VString& outName) const;
    void GetFolderPath(VFilePath& outPath) const;

    static void BuildLogFileName(const VString& inBaseName, int32_t inNumber, VString& outName);
    // With ".txt" for an empty extension.
    static void BuildLogFileNameWithExt(const VString& inBaseName, int32_t inNumber,
                                        const VString& inExtension, VString& outName);

private:
    // The folder held, opened from fFolder at the first call; false without one.
    bool _HoldFolder();
    // The bytes of the name of piece inNumber in the held folder; empty when it cannot be had.
    std::string _PieceName(int32_t inNumber) const;
    // The roll's check, then the separator rule and the bytes; counted as lost when a failed roll
    // left no piece open.
    void _Append(const char* inBytes, size_t inLength);
    // The text converted to the file's character set, buffered as it is.
    void _WriteText(const VString& inText);
    // Buffers the bytes (writing the buffer first when they do not fit; large texts go straight).
    void _Put(const char* inBytes, size_t inLength);
    // Writes the buffer, then empties it.
    void _FlushBuffer();
    // Writes the bytes to the piece, keeping account of what a failure lost.
    void _WriteOut(const char* inBytes, size_t inLength);
    // Counts the lines of bytes that did not reach the file, with the failure's errno.
    void _Lose(const char* inBytes, size_t inLength, int inErrno);

    // Names refused in a row (each a race with whoever plants them) before Open gives up.
    static constexpr int32_t kMaxRefusedNames = 100;

    // Counts bytes appended into the cached position.
    void _Wrote(long inBytes);

    int fFd = -1;                     // the current piece's descriptor
    std::unique_ptr<char[]> fBuffer;  // kStreamBufferBytes, made at the first append
    size_t fBuffered = 0;             // bytes in fBuffer
    long fPosition = 0;               // the piece's size as last asked, plus what was appended since
    long fWrittenSinceAsk = 0;        // bytes appended since the size was last asked; -1 asks at once
    uint64_t fLostLines = 0;          // see GetLostLines
    VError fLastWriteFailure = VE_OK; // see GetLastWriteFailure
    int fOpenFailure = 0;             // the errno of the last Open that failed
    bool fCutLine = false;            // a failed write ended the piece inside a line
    bool fRollFailed = false;         // a roll could not open the next piece
    std::shared_ptr<const VFolderDesc> fHeld;
    VFolder* fFolder = nullptr;
    VString fBaseName;
    int32_t fLogNumber;
    int32_t fMaxLogsToKeep;
    CharSet fCharSet = CharSet::VTC_UTF_8;
    VString fHeader;
    VString fFooter;
    VString fExtension;
    VString fSeparator;
    bool fJustOpened = false;
    bool fBinary;
};

} // namespace zorn
