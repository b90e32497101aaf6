// POSIX back end of the log files: opens, writes and removes a log piece by its name in a folder
// held open, without ever writing through an item somebody else put under the piece's name (a
// process that runs as root may log into a folder other users can write).
//
// Choices and limits:
// - Every piece is reached by its name relative to the folder's descriptor (openat, fstatat,
//   unlinkat): the folder is the one the caller opened and checked (VFolderDesc::OpenGuarded),
//   whatever its path names since.
// - An existing piece is opened with O_NOFOLLOW and O_NONBLOCK (a FIFO never blocks the open),
//   then checked on its descriptor: it must be a regular file with one name (no hard link to a
//   file elsewhere) owned by the process's (effective) user, whoever that is. Anything else (a
//   symbolic link, a folder, a FIFO, a socket, a hard link, another user's file, also one open
//   to all or one this user may not open) is refused and left as it is; the caller moves on to
//   another name.
// - A missing piece is created with O_CREAT | O_EXCL | O_NOFOLLOW and mode 0644 (less the umask):
//   an item planted between the two steps makes the creation fail, and that name is refused too.
// - Emptying an existing piece (a roll-over onto an old number) truncates the checked descriptor,
//   never a path.
// - Writes go to the end of the file (O_APPEND), also when another writer shares the piece. A
//   write that fails (no space, an I/O error) says how many bytes went before it.
// - Removing a piece unlinks its name: a link is removed as itself, nothing it points to; a
//   folder under the name stays.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorn
{

class XPosixLogFile
{
public:
    enum class EOutcome
    {
        kOpened,
        kRefused, // the name holds something that is not a piece this process may write
        kFailed   // the system refused (no permission, no room, ...); another name will not help
    };

    // Opens the piece inName of the folder open at inFolder for appending (created when missing;
    // emptied with inTruncate): its descriptor in outFd, the errno of a failure in outError.
    static EOutcome Open(int inFolder, const char* inName, bool inTruncate, int& outFd, int& outError);
    // Whether anything (of any kind, a dangling link too) has the name inName in the folder.
    static bool IsTaken(int inFolder, const char* inName);
    // Removes the name inName (a link itself, never what it points to); errors are ignored.
    static void Remove(int inFolder, const char* inName);
    // Appends inSize bytes to the piece open at inFd: 0, or the errno of the write that failed;
    // the bytes that went before it in outWritten either way.
    static int Write(int inFd, const char* inBytes, size_t inSize, size_t& outWritten);
    // The piece's size now (other writers' text included); -1 when it cannot be known.
    static int64_t Size(int inFd);
    static void Close(int inFd);
};

} // namespace zorn
