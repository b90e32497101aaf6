// Portable files use the C and C++ libraries and ICU only; system calls, /proc and glibc
// extensions live in this linux/ back end.
#include "toolbox/files/linux/XLinuxBeneath.h"

#include "toolbox/files/linux/XLinuxCopyEngine.h"
#include "toolbox/files/linux/XLinuxStaging.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace zorn
{

namespace
{

std::atomic<bool>& Openat2Wanted()
{
    static std::atomic<bool> sWanted{true};
    return sWanted;
}

// The components of a relative path; false for an empty path or an empty, "." or ".." one.
bool SplitRelative(const std::string& inRelative, std::vector<std::string>& outParts)
{
    size_t start = 0;
    for (;;)
    {
        const size_t slash = inRelative.find('/', start);
        std::string part =
            inRelative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos)
        {
            return false;
        }
        outParts.push_back(std::move(part));
        if (slash == std::string::npos)
        {
            return true;
        }
        start = slash + 1;
    }
}

// Looks, component by component without following anything, for the first symbolic link on the
// path; its path (relative to inRoot) in outLinked. False when there is none to be seen.
bool FindLink(int inRoot, const std::vector<std::string>& inParts, std::string& outLinked)
{
    XLinuxFd current(::fcntl(inRoot, F_DUPFD_CLOEXEC, 0));
    std::string path;
    for (size_t index = 0; index < inParts.size() && current.IsOpen(); ++index)
    {
        path += (index == 0 ? "" : "/") + inParts[index];
        struct stat status = {};
        if (::fstatat(current.Get(), inParts[index].c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        {
            return false;
        }
        if (S_ISLNK(status.st_mode))
        {
            outLinked = path;
            return true;
        }
        current.Reset(
            ::openat(current.Get(), inParts[index].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return false;
}

int OpenByComponents(int inRoot, const std::vector<std::string>& inParts, int inFlags, XLinuxFd& outFd)
{
    XLinuxFd current(::fcntl(inRoot, F_DUPFD_CLOEXEC, 0));
    if (!current.IsOpen())
    {
        return errno;
    }
    for (size_t index = 0; index + 1 < inParts.size(); ++index)
    {
        current.Reset(
            ::openat(current.Get(), inParts[index].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!current.IsOpen())
        {
            return errno;
        }
    }
    outFd.Reset(::openat(current.Get(), inParts.back().c_str(), inFlags, 0));
    return outFd.IsOpen() ? 0 : errno;
}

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
    Openat2Wanted() = inUse;
}

int XLinuxBeneath::Open(int inRoot, const std::string& inRelative, int inFlags, XLinuxFd& outFd,
                        std::string* outLinked)
{
    std::vector<std::string> parts;
    if (!SplitRelative(inRelative, parts))
    {
        return EINVAL;
    }
    const int flags = inFlags | O_CLOEXEC | O_NOFOLLOW;
    int failure = ENOSYS;
    if (Openat2Wanted())
    {
        struct open_how how = {};
        how.flags = static_cast<uint64_t>(flags);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, inRoot, inRelative.c_str(), &how, sizeof(how));
        outFd.Reset(fd >= 0 ? static_cast<int>(fd) : -1);
        failure = fd >= 0 ? 0 : errno;
    }
    if (failure == ENOSYS)
    {
        failure = OpenByComponents(inRoot, parts, flags, outFd);
    }
    // A link shows as ELOOP, or as ENOTDIR where a folder was asked for: say which one it is.
    std::string linked;
    if ((failure == ELOOP || failure == ENOTDIR || failure == EXDEV) && FindLink(inRoot, parts, linked))
    {
        if (outLinked != nullptr)
        {
            *outLinked = linked;
        }
        return ELOOP;
    }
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
