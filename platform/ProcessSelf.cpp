#include "platform/ProcessSelf.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace zorn::platform
{

int CurrentProcessId()
{
    return static_cast<int>(::getpid());
}

int OpenNullStream(int inFlags)
{
    int fd = -1;
    do
    {
        fd = ::open("/dev/null", O_RDWR | inFlags);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0)
    {
        return fd;
    }
    const int nullError = errno;
    fd = ::memfd_create("zq-null", MFD_ALLOW_SEALING | ((inFlags & O_CLOEXEC) != 0 ? MFD_CLOEXEC : 0));
    if (fd < 0)
    {
        errno = nullError;
        return -1;
    }
    // Empty for good: no write, no growth, and the seals themselves fixed.
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
    {
        const int sealError = errno;
        ::close(fd);
        errno = sealError;
        return -1;
    }
    return fd;
}

int OpenInertDescriptor(int inFlags)
{
    int fd = OpenNullStream(inFlags);
    if (fd < 0)
    {
        do
        {
            fd = ::open("/", O_PATH | O_DIRECTORY | inFlags);
        } while (fd < 0 && errno == EINTR);
    }
    return fd;
}

bool IsPathOnlyDescriptor(int inFd)
{
    const int flags = ::fcntl(inFd, F_GETFL);
    return flags >= 0 && (flags & O_PATH) != 0;
}

bool FillClosedStandardDescriptors()
{
    bool filled = true;
    for (int target = STDIN_FILENO; target <= STDERR_FILENO; ++target)
    {
        if (::fcntl(target, F_GETFD) >= 0 || errno != EBADF)
        {
            continue;
        }
        const int inert = OpenInertDescriptor(0);
        if (inert < 0)
        {
            filled = false;
            continue;
        }
        // The lowest free number is the target while the lower ones are held. Where open gave
        // another (a thread opened or closed something meanwhile), the lowest free number from the
        // target on is taken: the target itself, or it was taken meanwhile, and is held either way.
        if (inert != target)
        {
            const int placed = ::fcntl(inert, F_DUPFD, target);
            ::close(inert);
            if (placed < 0)
            {
                filled = false;
            }
            else if (placed != target)
            {
                ::close(placed);
            }
        }
    }
    return filled;
}

std::string CurrentWorkingFolder()
{
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof(buffer)) == nullptr || buffer[0] != '/')
    {
        return std::string();
    }
    return std::string(buffer);
}

void IgnoreBrokenPipes()
{
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

bool DetachStandardStreams()
{
    std::fflush(nullptr);
    int null = OpenInertDescriptor(O_CLOEXEC);
    if (null < 0)
    {
        return false;
    }
    bool replaced = true;
    // Standard output last: a caller that reads it takes its end of file as the sign that this
    // process has let go of all three, so none may still be its own when that comes.
    const int targets[] = {STDIN_FILENO, STDERR_FILENO, STDOUT_FILENO};
    for (int target : targets)
    {
        if (null == target)
        {
            // /dev/null took a free standard number: keep it there, open across exec like the
            // others.
            ::fcntl(target, F_SETFD, 0);
            continue;
        }
        while (::dup2(null, target) < 0)
        {
            if (errno != EINTR)
            {
                replaced = false;
                break;
            }
        }
    }
    if (null > 2)
    {
        ::close(null);
    }
    return replaced;
}

} // namespace zorn::platform
