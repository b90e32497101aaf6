// POSIX back end of the log files: opens and removes a log piece by its path without ever writing
// through an item somebody else put under the piece's name (a process that runs as root may log
// into a folder other users can write).
//
// Choices and limits:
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
// - Writes go to the end of the file (O_APPEND), also when another writer shares the piece.
// - Removing a piece unlinks its name: a link is removed as itself, nothing it points to.
// - The folder that holds the pieces is trusted: only the final name is guarded.
#pragma once

#include <cstdio>

namespace zorn
{

class XPosixLogFile
{
public:
    enum class EOutcome
    {
        kOpened,
        kRefused, // the name holds something that is not a piece this process may write
        kFailed   // the system refused (no folder, no permission, ...); another name will not help
    };

    // Opens the piece at inPath for appending (created when missing; emptied with inTruncate) as
    // a buffered stream in outStream ("a", or "ab" with inBinary), positioned at its end.
    static EOutcome Open(const char* inPath, bool inTruncate, bool inBinary, FILE*& outStream);
    // Whether anything (of any kind, a dangling link too) has the name inPath.
    static bool IsTaken(const char* inPath);
    // Removes the name inPath (a link itself, never what it points to); errors are ignored.
    static void Remove(const char* inPath);
};

} // namespace zorn
