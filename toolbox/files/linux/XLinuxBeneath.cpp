// Portable files use the C and C++ libraries and ICU only; system calls, /proc and glibc
// extensions live in this linux/ back end.
#include "toolbox/files/linux/XLinuxBeneath.h"

#include "platform/Beneath.h"
#include "platform/ReadBounded.h"
#include "toolbox/files/linux/XLinuxCopyEngine.h"
#include "toolbox/files/linux/XLinuxStaging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace zorn
{

namespace
{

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

// The status of the item open at inFd in outStatus; EISDIR or EBADFD when it is no regular file.
int CheckRegularFile(int inFd, struct stat& outStatus)
{
    if (::fstat(inFd, &outStatus) != 0)
    {
        return errno;
    }
    if (!S_ISREG(outStatus.st_mode))
    {
        return S_ISDIR(outStatus.st_mode) ? EISDIR : EBADFD;
    }
    return 0;
}

// Opens the regular file inRelative below inRoot without following any link, first with O_PATH
// (which opens nothing: a device or a socket is refused untouched) and, when inForReading, then for
// reading, without waiting (a FIFO put there meanwhile), checked again on that descriptor. Its
// status in outStatus.
int OpenRegularFile(int inRoot, const std::string& inRelative, bool inForReading, XLinuxFd& outFd,
                    struct stat& outStatus, std::string* outLinked)
{
    if (const int failure = XLinuxBeneath::Open(inRoot, inRelative, O_PATH, outFd, outLinked); failure != 0)
    {
        return failure;
    }
    if (const int failure = CheckRegularFile(outFd.Get(), outStatus); failure != 0 || !inForReading)
    {
        return failure;
    }
    if (const int failure =
            XLinuxBeneath::Open(inRoot, inRelative, O_RDONLY | O_NONBLOCK | O_NOCTTY, outFd, outLinked);
        failure != 0)
    {
        return failure;
    }
    return CheckRegularFile(outFd.Get(), outStatus);
}

} // namespace

void XLinuxBeneath::SetOpenat2ForTests(bool inUse)
{
    platform::SetOpenBeneathUsesOpenat2ForTests(inUse);
}

int XLinuxBeneath::Open(int inRoot, const std::string& inRelative, int inFlags, XLinuxFd& outFd,
                        std::string* outLinked)
{
    outFd.Reset(platform::OpenBeneath(inRoot, inRelative, inFlags, outLinked));
    if (!outFd.IsOpen())
    {
        return errno;
    }
    // O_PATH with O_NOFOLLOW opens a final link itself rather than fail: refused all the same.
    struct stat status = {};
    if ((inFlags & O_PATH) != 0 && ::fstat(outFd.Get(), &status) == 0 && S_ISLNK(status.st_mode))
    {
        outFd.Reset();
        if (outLinked != nullptr)
        {
            *outLinked = inRelative;
        }
        return ELOOP;
    }
    return 0;
}

int XLinuxBeneath::OpenFolder(int inRoot, const std::string& inRelative, bool inCreate, mode_t inMode,
                              XLinuxFd& outFd, std::string* outItem)
{
    std::string linked;
    if (!inCreate)
    {
        const int failure = Open(inRoot, inRelative, O_PATH | O_DIRECTORY, outFd, &linked);
        if (failure != 0 && outItem != nullptr)
        {
            *outItem = failure == ELOOP && !linked.empty() ? linked : inRelative;
        }
        return failure;
    }
    std::vector<std::string> parts;
    if (!SplitRelative(inRelative, parts))
    {
        return EINVAL;
    }
    // Each name made in the folder opened before it, then opened below it: a link put in the
    // place of a folder just made is refused as any other.
    XLinuxFd current(::fcntl(inRoot, F_DUPFD_CLOEXEC, 0));
    if (!current.IsOpen())
    {
        return errno;
    }
    std::string path;
    for (const std::string& part : parts)
    {
        path += (path.empty() ? "" : "/") + part;
        int failure = MakeFolder(current.Get(), part.c_str(), inMode);
        XLinuxFd next;
        if (failure == 0)
        {
            failure = Open(current.Get(), part, O_PATH | O_DIRECTORY, next, &linked);
        }
        if (failure != 0)
        {
            if (outItem != nullptr)
            {
                *outItem = path;
            }
            return failure;
        }
        current = std::move(next);
    }
    outFd = std::move(current);
    return 0;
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

int XLinuxBeneath::ReadSmallFile(int inRoot, const std::string& inRelative, size_t inMaxSize,
                                 std::string& outBytes, std::string* outLinked)
{
    outBytes.clear();
    XLinuxFd fd;
    struct stat status = {};
    if (const int failure = OpenRegularFile(inRoot, inRelative, true, fd, status, outLinked); failure != 0)
    {
        return failure;
    }
    return platform::ReadBounded(fd.Get(), inMaxSize, outBytes);
}

int XLinuxBeneath::CheckRegularFile(int inRoot, const std::string& inRelative, std::string* outLinked)
{
    XLinuxFd fd;
    struct stat status = {};
    return OpenRegularFile(inRoot, inRelative, false, fd, status, outLinked);
}

int XLinuxBeneath::AddModeBits(int inRoot, const std::string& inRelative, mode_t inBits,
                               std::string* outLinked)
{
    XLinuxFd fd;
    struct stat status = {};
    if (const int failure = OpenRegularFile(inRoot, inRelative, false, fd, status, outLinked); failure != 0)
    {
        return failure;
    }
    // A file that has the bits is not opened for reading: its times stay, and no read permission
    // is needed.
    if ((status.st_mode & inBits) == inBits)
    {
        return 0;
    }
    if (const int failure = OpenRegularFile(inRoot, inRelative, true, fd, status, outLinked); failure != 0)
    {
        return failure;
    }
    if ((status.st_mode & inBits) == inBits)
    {
        return 0;
    }
    return ::fchmod(fd.Get(), (status.st_mode & 07777) | inBits) == 0 ? 0 : errno;
}

} // namespace zorn
