// POSIX back end of the log files (see the header).
#include "toolbox/process/posix/XPosixLogFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorn
{

namespace
{

constexpr int kWriteFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

// How often a name that appears between the failed open and the exclusive creation (or goes
// between the two) is looked at again before it counts as refused.
constexpr int kRaceAttempts = 3;

// Whether the item open at inFd is a piece this process may write into: its user's own regular
// file with one name, whoever the user is (another user's file, even one open to all, may be read
// and rewritten by that user).
bool IsOwnPiece(int inFd)
{
    struct stat status = {};
    return ::fstat(inFd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1 &&
           status.st_uid == ::geteuid();
}

// Whether a failed open says the name holds something other than a piece of ours: a link
// (O_NOFOLLOW), a FIFO without reader or a socket, a folder, or an item this user may not write
// (another user's file: the next name may do, where a folder that refuses every name would not).
bool IsRefusal(int inErrno, const char* inPath)
{
    if (inErrno == ELOOP || inErrno == ENXIO || inErrno == EISDIR)
    {
        return true;
    }
    struct stat status = {};
    return (inErrno == EACCES || inErrno == EPERM) && ::lstat(inPath, &status) == 0 &&
           status.st_uid != ::geteuid();
}

} // namespace

XPosixLogFile::EOutcome XPosixLogFile::Open(const char* inPath, bool inTruncate, bool inBinary,
                                            FILE*& outStream)
{
    outStream = nullptr;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt)
    {
        if (attempt == kRaceAttempts)
        {
            return EOutcome::kRefused;
        }
        fd = ::open(inPath, kWriteFlags | O_NONBLOCK);
        if (fd >= 0)
        {
            if (!IsOwnPiece(fd))
            {
                ::close(fd);
                return EOutcome::kRefused;
            }
            if (inTruncate && ::ftruncate(fd, 0) != 0)
            {
                ::close(fd);
                return EOutcome::kFailed;
            }
            break;
        }
        if (IsRefusal(errno, inPath))
        {
            return EOutcome::kRefused;
        }
        if (errno != ENOENT)
        {
            return EOutcome::kFailed;
        }
        fd = ::open(inPath, kWriteFlags | O_CREAT | O_EXCL, 0644);
        if (fd < 0 && errno != EEXIST)
        {
            return errno == ELOOP ? EOutcome::kRefused : EOutcome::kFailed;
        }
    }
    // The descriptor was opened non-blocking only so that a FIFO could not hold the open.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    ::lseek(fd, 0, SEEK_END);
    outStream = ::fdopen(fd, inBinary ? "ab" : "a");
    if (outStream == nullptr)
    {
        ::close(fd);
        return EOutcome::kFailed;
    }
    return EOutcome::kOpened;
}

bool XPosixLogFile::IsTaken(const char* inPath)
{
    struct stat status = {};
    return ::lstat(inPath, &status) == 0;
}

void XPosixLogFile::Remove(const char* inPath)
{
    ::unlink(inPath);
}

} // namespace zorn
