// Portable files use the C and C++ libraries and ICU only; system calls, /proc and glibc
// extensions live in this linux/ back end.
#include "toolbox/files/linux/XLinuxBeneath.h"

#include "platform/Beneath.h"
#include "toolbox/files/linux/XLinuxCopyEngine.h"
#include "toolbox/files/linux/XLinuxStaging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zorn
{

namespace
{

int WriteAll(int inFd, const void* inData, size_t inSize)
{
    const auto* bytes = static_cast<const char*>(inData);
    for (size_t done = 0; done < inSize;)
    {
        const ssize_t written = ::write(inFd, bytes + done, inSize - done);
        if (written < 0 && errno == EINTR)
        {
            continue;
        }
        if (written <= 0)
        {
            return written < 0 ? errno : EIO;
        }
        done += static_cast<size_t>(written);
    }
    return 0;
}

} // namespace

void XLinuxBeneath::SetOpenat2ForTests(bool inUse)
{
    platform::SetOpenBeneathUsesOpenat2ForTests(inUse);
}

int XLinuxBeneath::Open(int inRoot, const std::string& inRelative, int inFlags, XLinuxFd& outFd,
                        std::string* outLinked)
{
    const int fd = platform::OpenBeneath(inRoot, inRelative, inFlags, outLinked);
    const int failure = fd < 0 ? errno : 0;
    outFd.Reset(fd);
    return failure;
}

int XLinuxBeneath::MakeFolder(int inDir, const char* inName, mode_t inMode)
{
    return ::mkdirat(inDir, inName, inMode) == 0 || errno == EEXIST ? 0 : errno;
}

int XLinuxBeneath::WriteWhole(int inDir, const std::string& inFolderPath, const std::string& inName,
                              const void* inData, size_t inSize)
{
    XLinuxStaging::RemoveLeftovers(inDir, inFolderPath);
    const XLinuxCopyCalls calls = XLinuxCopyEngine::GetCalls();
    StStagingClaim claim(calls, inDir);
    if (const int claimed = claim.Make(); claimed != 0)
    {
        return claimed;
    }
    const std::string& staging = claim.GetName();
    XLinuxFd fd(::openat(inDir, staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.IsOpen())
    {
        return errno;
    }
    int failure = WriteAll(fd.Get(), inData, inSize);
    if (failure == 0 && ::fsync(fd.Get()) != 0)
    {
        failure = errno;
    }
    if (const int closing = fd.Close(); failure == 0)
    {
        failure = closing;
    }
    if (failure == 0)
    {
        failure = XLinuxStaging::Place(calls, inDir, staging.c_str(), inDir, inName.c_str(),
                                       XLinuxStaging::Placement::kReplace);
    }
    if (failure != 0)
    {
        ::unlinkat(inDir, staging.c_str(), 0);
        return failure;
    }
    // The new name must survive a crash as well as the bytes.
    ::fsync(inDir);
    XLinuxStaging::NoteChanged(inDir);
    return 0;
}

int XLinuxBeneath::AddModeBits(int inDir, const std::string& inName, mode_t inBits)
{
    struct stat status = {};
    if (::fstatat(inDir, inName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    {
        return errno;
    }
    if (S_ISLNK(status.st_mode))
    {
        return ELOOP;
    }
    if (!S_ISREG(status.st_mode))
    {
        return EINVAL;
    }
    if ((status.st_mode & inBits) == inBits)
    {
        return 0;
    }
    // Opened without following anything and without waiting (a FIFO put there meanwhile), then
    // checked again on the descriptor: the mode changes on the file that was checked.
    const XLinuxFd fd(
        ::openat(inDir, inName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.IsOpen())
    {
        return errno;
    }
    if (::fstat(fd.Get(), &status) != 0)
    {
        return errno;
    }
    if (!S_ISREG(status.st_mode))
    {
        return EINVAL;
    }
    if ((status.st_mode & inBits) == inBits)
    {
        return 0;
    }
    return ::fchmod(fd.Get(), (status.st_mode & 07777) | inBits) == 0 ? 0 : errno;
}

} // namespace zorn
