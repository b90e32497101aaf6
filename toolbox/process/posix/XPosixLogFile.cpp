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
bool IsRefusal(int inErrno, int inFolder, const char* inName)
{
    if (inErrno == ELOOP || inErrno == ENXIO || inErrno == EISDIR)
    {
        return true;
    }
    struct stat status = {};
    return (inErrno == EACCES || inErrno == EPERM) &&
           ::fstatat(inFolder, inName, &status, AT_SYMLINK_NOFOLLOW) == 0 && status.st_uid != ::geteuid();
}

} // namespace

XPosixLogFile::EOutcome XPosixLogFile::Open(int inFolder, const char* inName, bool inTruncate, int& outFd,
                                            int& outError)
{
    outFd = -1;
    outError = 0;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt)
    {
        if (attempt == kRaceAttempts)
        {
            return EOutcome::kRefused;
        }
        fd = ::openat(inFolder, inName, kWriteFlags | O_NONBLOCK);
        if (fd >= 0)
        {
            if (!IsOwnPiece(fd))
            {
                ::close(fd);
                return EOutcome::kRefused;
            }
            if (inTruncate && ::ftruncate(fd, 0) != 0)
            {
                outError = errno;
                ::close(fd);
                return EOutcome::kFailed;
            }
            break;
        }
        outError = errno;
        if (IsRefusal(outError, inFolder, inName))
        {
            return EOutcome::kRefused;
        }
        if (outError != ENOENT)
        {
            return EOutcome::kFailed;
        }
        fd = ::openat(inFolder, inName, kWriteFlags | O_CREAT | O_EXCL, 0644);
        if (fd < 0 && errno != EEXIST)
        {
            outError = errno;
            return outError == ELOOP ? EOutcome::kRefused : EOutcome::kFailed;
        }
    }
    // The descriptor was opened non-blocking only so that a FIFO could not hold the open.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    outError = 0;
    outFd = fd;
    return EOutcome::kOpened;
}

bool XPosixLogFile::IsTaken(int inFolder, const char* inName)
{
    struct stat status = {};
    return ::fstatat(inFolder, inName, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

void XPosixLogFile::Remove(int inFolder, const char* inName)
{
    ::unlinkat(inFolder, inName, 0);
}

int XPosixLogFile::Write(int inFd, const char* inBytes, size_t inSize, size_t& outWritten)
{
    outWritten = 0;
    while (outWritten < inSize)
    {
        const ssize_t wrote = ::write(inFd, inBytes + outWritten, inSize - outWritten);
        if (wrote < 0 && errno == EINTR)
        {
            continue;
        }
        if (wrote <= 0)
        {
            // A write that takes nothing without an error is a full device all the same.
            return wrote < 0 ? errno : ENOSPC;
        }
        outWritten += static_cast<size_t>(wrote);
    }
    return 0;
}

int64_t XPosixLogFile::Size(int inFd)
{
    struct stat status = {};
    return ::fstat(inFd, &status) == 0 ? static_cast<int64_t>(status.st_size) : -1;
}

void XPosixLogFile::Close(int inFd)
{
    ::close(inFd);
}

} // namespace zorn
