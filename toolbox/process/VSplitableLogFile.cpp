/*
 * Writes log text in numbered pieces. Each append goes through _Append: CheckLogSize may roll to
 * the next piece, then the separator and the bytes go to _Put, which buffers them until
 * _FlushBuffer hands them to _WriteOut. fPosition, fWrittenSinceAsk and fBuffered let the roll
 * check avoid a system call on every append, and _Lose sets fWrittenSinceAsk to -1 to force a
 * fresh size query. Pieces are reached by bare names relative to the folder descriptor from
 * _HoldFolder, and fJustOpened, set by every Open attempt, suppresses the separator before the
 * first text after it.
 */
#include "toolbox/process/VSplitableLogFile.h"

#include "toolbox/files/VFilePath.h"
#include "toolbox/files/VFolder.h"
#include "toolbox/files/VFolderDesc.h"
#include "toolbox/kernel/errors/VErrorContext.h"
#include "toolbox/kernel/strings/StStringConverter.h"
#include "toolbox/process/posix/XPosixLogFile.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace zorn
{

// Read only by the constructors, so changing it later leaves existing objects as they are.
int32_t VSplitableLogFile::sDefaultMaxLogsToKeep = 50;

namespace
{
// How many bytes may be written between two size queries in CheckLogSize.
constexpr long kPositionAskBytes = 64 * 1024;
} // namespace

VSplitableLogFile::VSplitableLogFile(VFolder* inFolder, const VString& inBaseName, int32_t inLogNumber,
                                     bool inBinary)
    : fFolder(inFolder), fBaseName(inBaseName), fLogNumber(inLogNumber),
      fMaxLogsToKeep(sDefaultMaxLogsToKeep), fBinary(inBinary)
{
    // Balanced by the Release in the destructor.
    if (fFolder != nullptr)
    {
        fFolder->Retain();
    }
}

VSplitableLogFile::VSplitableLogFile(std::shared_ptr<const VFolderDesc> inFolder, const VString& inBaseName,
                                     int32_t inLogNumber, bool inBinary)
    : fHeld(std::move(inFolder)), fBaseName(inBaseName), fLogNumber(inLogNumber),
      fMaxLogsToKeep(sDefaultMaxLogsToKeep), fBinary(inBinary)
{
}

VSplitableLogFile::~VSplitableLogFile()
{
    // Close runs first so the footer and the buffer reach the piece before the folder reference
    // goes.
    Close();
    if (fFolder != nullptr)
    {
        fFolder->Release();
    }
}

// ---- The folder ----

bool VSplitableLogFile::_HoldFolder()
{
    // A failed attempt leaves fHeld null, so the next Open tries the folder again.
    if (fHeld == nullptr && fFolder != nullptr)
    {
        auto folder = std::make_shared<VFolderDesc>();
        {
            StErrorContextInstaller dropped(false, true);
            folder->OpenGuarded(fFolder->GetPath(), true);
        }
        if (folder->IsOpen())
        {
            fHeld = std::move(folder);
        }
    }
    return fHeld != nullptr && fHeld->IsOpen();
}

std::string VSplitableLogFile::_PieceName(int32_t inNumber) const
{
    VString name;
    BuildLogFileNameWithExt(fBaseName, inNumber, fExtension, name);
    // The name goes through the folder's full path to get its system bytes, then only what follows
    // the last slash is kept; an empty result stops Open's search for a name.
    VFilePath path = fHeld->GetPath();
    if (!path.ToSubFile(name))
    {
        return {};
    }
    const std::string bytes = path.GetSystemPathBytes();
    const size_t slash = bytes.rfind('/');
    return slash == std::string::npos ? std::string() : bytes.substr(slash + 1);
}

// ---- Opening and closing ----

bool VSplitableLogFile::Open(bool inTruncate, bool inNextFree)
{
    // On an open piece nothing is reopened, but the header is written again and fJustOpened set.
    if (fFd < 0)
    {
        // Stays ENOENT when no folder is held or no piece name can be built.
        fOpenFailure = ENOENT;
        if (!_HoldFolder())
        {
            fJustOpened = true;
            return false;
        }
        const int folder = fHeld->GetSystemDescriptor();
        // A name that holds what is not a piece of ours (a link, say) is passed over with the
        // pieces after it: writing goes on under the next free number.
        bool skipTaken = inNextFree;
        // Example: piece 3 is refused, so fLogNumber becomes 4 and skipping turns on; if 4 and 5
        // are taken, the next attempt is 6. At most kMaxRefusedNames refusals are tried.
        for (int32_t refused = 0; refused < kMaxRefusedNames; ++refused)
        {
            std::string name = _PieceName(fLogNumber);
            while (skipTaken && !name.empty() && XPosixLogFile::IsTaken(folder, name.c_str()))
            {
                name = _PieceName(++fLogNumber);
            }
            // Stops on an empty name or any outcome but a refusal; fFd then tells whether a piece
            // opened.
            if (name.empty() || XPosixLogFile::Open(folder, name.c_str(), inTruncate, fFd, fOpenFailure) !=
                                    XPosixLogFile::EOutcome::kRefused)
            {
                break;
            }
            ++fLogNumber;
            skipTaken = true;
        }
        if (fFd < 0)
        {
            fJustOpened = true;
            return false;
        }
        fRollFailed = false;
        // A truncated piece starts empty, so no newline is owed for a line cut in the old content.
        fCutLine = fCutLine && !inTruncate;
        // Makes the next CheckLogSize query the size of the newly opened piece.
        fWrittenSinceAsk = -1;
    }
    if (!fHeader.IsEmpty())
    {
        _WriteText(fHeader);
    }
    fJustOpened = true;
    return true;
}

VError VSplitableLogFile::GetOpenFailure() const
{
    return fFd >= 0 || fOpenFailure == 0 ? VE_OK : MakeVErrorFromErrno(fOpenFailure);
}

bool VSplitableLogFile::Open(int32_t inLogNumber, bool inTruncate)
{
    fLogNumber = inLogNumber;
    return Open(inTruncate, false);
}

void VSplitableLogFile::SetLogNumber(int32_t inLogNumber, bool inTruncate)
{
    fLogNumber = inLogNumber;
    if (fFd >= 0)
    {
        // Close writes the old piece's footer, and Open writes the header into the new one.
        Close();
        Open(inTruncate, false);
    }
}

void VSplitableLogFile::Close()
{
    if (fFd < 0)
    {
        return;
    }
    if (!fFooter.IsEmpty())
    {
        _WriteText(fFooter);
    }
    _FlushBuffer();
    XPosixLogFile::Close(fFd);
    fFd = -1;
}

void VSplitableLogFile::Flush()
{
    _FlushBuffer();
}

// ---- Rolling ----

int32_t VSplitableLogFile::CheckLogSize()
{
    if (fFd < 0)
    {
        return 0;
    }
    if (fWrittenSinceAsk < 0 || fWrittenSinceAsk >= kPositionAskBytes)
    {
        if (const int64_t size = XPosixLogFile::Size(fFd); size >= 0)
        {
            // The size on disk excludes the buffer. Example: 10,485,700 bytes on disk plus 200
            // buffered gives 10,485,900, which reaches kMaxLogSize (10,485,761) and rolls. When
            // Size fails, fPosition keeps its running count.
            fPosition = static_cast<long>(size) + static_cast<long>(fBuffered);
        }
        fWrittenSinceAsk = 0;
    }
    if (fPosition < kMaxLogSize)
    {
        return 0;
    }
    Close();
    const int32_t old = fLogNumber;
    fLogNumber = old + 1;
    // Example: rolling from 60 with 50 to keep removes piece 11; rolling from 30 removes nothing.
    if (fMaxLogsToKeep > 0 && old >= fMaxLogsToKeep)
    {
        if (const std::string oldest = _PieceName(old + 1 - fMaxLogsToKeep); !oldest.empty())
        {
            XPosixLogFile::Remove(fHeld->GetSystemDescriptor(), oldest.c_str());
        }
    }
    // fRollFailed lets the next _Append try to open the piece again; the new number is returned
    // even when the open failed.
    if (!Open(true, false))
    {
        fRollFailed = true;
    }
    return fLogNumber;
}

// ---- Appending ----

void VSplitableLogFile::CheckEndOfLine()
{
    if (fJustOpened)
    {
        fJustOpened = false;
    }
    else if (!fSeparator.IsEmpty())
    {
        _WriteText(fSeparator);
    }
}

void VSplitableLogFile::AppendString(const VString& inText)
{
    StStringConverter<char> converter(fCharSet, eCRM_NONE);
    converter.ConvertString(inText);
    _Append(converter.GetCPointer(), converter.GetSize());
}

void VSplitableLogFile::AppendString(const char* inBytes)
{
    // inBytes must be a NUL-terminated string.
    AppendBytes(inBytes, std::strlen(inBytes));
}

void VSplitableLogFile::AppendBytes(const char* inBytes, size_t inLength)
{
    _Append(inBytes, inLength);
}

void VSplitableLogFile::AppendFormattedString(const char* inFormat, ...)
{
    char small[256];
    va_list arguments;
    va_start(arguments, inFormat);
    va_list again;
    // The first vsnprintf consumes arguments, so the copy serves the second pass.
    va_copy(again, arguments);
    const int length = std::vsnprintf(small, sizeof(small), inFormat, arguments);
    va_end(arguments);
    if (length >= 0 && static_cast<size_t>(length) < sizeof(small))
    {
        _Append(small, static_cast<size_t>(length));
    }
    else if (length >= 0)
    {
        // Example: a 300-byte result misses the 256-byte array, so a 301-byte string takes it with
        // its terminator and 300 bytes are appended. A negative length appends nothing.
        std::string text(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), inFormat, again);
        _Append(text.data(), static_cast<size_t>(length));
    }
    va_end(again);
}

void VSplitableLogFile::_Append(const char* inBytes, size_t inLength)
{
    CheckLogSize();
    // A retry is made only after a failed roll; then the text is counted as lost, while a piece
    // closed otherwise drops it without counting.
    if (fFd < 0 && fRollFailed && !Open(true, false))
    {
        _Lose(inBytes, inLength, fOpenFailure);
    }
    if (fFd >= 0)
    {
        CheckEndOfLine();
        _Put(inBytes, inLength);
    }
}

void VSplitableLogFile::_WriteText(const VString& inText)
{
    StStringConverter<char> converter(fCharSet, eCRM_NONE);
    converter.ConvertString(inText);
    _Put(converter.GetCPointer(), converter.GetSize());
}

void VSplitableLogFile::_Put(const char* inBytes, size_t inLength)
{
    // Counted before buffering, so fPosition already includes bytes that have not reached the
    // file.
    _Wrote(static_cast<long>(inLength));
    // Example: with 60 KiB buffered, 8 KiB more first flushes the 60 KiB, then the 8 KiB is
    // buffered; 64 KiB or more is written directly after the flush.
    if (fBuffered + inLength > kStreamBufferBytes)
    {
        _FlushBuffer();
    }
    if (inLength >= kStreamBufferBytes)
    {
        _WriteOut(inBytes, inLength);
        return;
    }
    if (fBuffer == nullptr)
    {
        fBuffer = std::make_unique<char[]>(kStreamBufferBytes);
    }
    std::memcpy(fBuffer.get() + fBuffered, inBytes, inLength);
    fBuffered += inLength;
}

void VSplitableLogFile::_FlushBuffer()
{
    if (fBuffered > 0)
    {
        const size_t length = fBuffered;
        // Emptied before writing, so a failed write never sends the same bytes twice.
        fBuffered = 0;
        _WriteOut(fBuffer.get(), length);
    }
}

void VSplitableLogFile::_WriteOut(const char* inBytes, size_t inLength)
{
    // With no piece open the bytes are dropped and not counted as lost.
    if (fFd < 0 || inLength == 0)
    {
        return;
    }
    size_t written = 0;
    int failure = 0;
    if (fCutLine)
    {
        // What follows a line a failed write cut starts a line of its own.
        failure = XPosixLogFile::Write(fFd, "\n", 1, written);
        if (failure != 0)
        {
            // fCutLine stays set, so the owed newline is tried again before the next write.
            _Lose(inBytes, inLength, failure);
            return;
        }
        fCutLine = false;
    }
    failure = XPosixLogFile::Write(fFd, inBytes, inLength, written);
    if (failure != 0)
    {
        // Example: if the write stopped after "ab\nc", the last byte written is 'c', so the next
        // text starts with a newline. A write of nothing leaves the flag as it was.
        fCutLine = fCutLine || (written > 0 && inBytes[written - 1] != '\n');
        _Lose(inBytes + written, inLength - written, failure);
    }
}

void VSplitableLogFile::_Lose(const char* inBytes, size_t inLength, int inErrno)
{
    if (inLength == 0)
    {
        return;
    }
    const auto ends = static_cast<uint64_t>(std::count(inBytes, inBytes + inLength, '\n'));
    // A chunk without a newline still counts as one line: "a\nb\n" counts 2, "abc" counts 1.
    fLostLines += std::max<uint64_t>(ends, 1);
    fLastWriteFailure = MakeVErrorFromErrno(inErrno != 0 ? inErrno : EIO);
    // What the piece holds is asked again before the next append.
    fWrittenSinceAsk = -1;
}

void VSplitableLogFile::_Wrote(long inBytes)
{
    fPosition += inBytes;
    // -1 stays -1, so the pending size query is not cancelled.
    if (fWrittenSinceAsk >= 0)
    {
        fWrittenSinceAsk += inBytes;
    }
}

// ---- Names ----

void VSplitableLogFile::GetCurrentFileName(VString& outName) const
{
    BuildLogFileNameWithExt(fBaseName, fLogNumber, fExtension, outName);
}

void VSplitableLogFile::GetFolderPath(VFilePath& outPath) const
{
    // The held folder's path comes first, since pieces are written there.
    if (fHeld != nullptr)
    {
        outPath = fHeld->GetPath();
    }
    else if (fFolder != nullptr)
    {
        outPath = fFolder->GetPath();
    }
    else
    {
        outPath.Clear();
    }
}

void VSplitableLogFile::BuildLogFileName(const VString& inBaseName, int32_t inNumber, VString& outName)
{
    BuildLogFileNameWithExt(inBaseName, inNumber, VString(), outName);
}

void VSplitableLogFile::BuildLogFileNameWithExt(const VString& inBaseName, int32_t inNumber,
                                                const VString& inExtension, VString& outName)
{
    // Example: base "server", number 12 and no extension give "server_12.txt"; the extension is
    // appended as given, so ".log" gives "server_12.log".
    outName.FromString(inBaseName);
    outName.AppendUniChar('_');
    outName.AppendLong(inNumber);
    if (inExtension.IsEmpty())
    {
        outName.AppendCString(".txt");
    }
    else
    {
        outName.AppendString(inExtension);
    }
}

} // namespace zorn
