// Portable files use the C and C++ libraries and ICU only; system calls, /proc and glibc
// extensions live in this linux/ back end.
#include "toolbox/files/linux/XLinuxGuardedPath.h"

#include "platform/ReadBounded.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <vector>

namespace zorn
{

namespace
{

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// How often one name is made, or found replaced, in a row (each time a race with whoever removes
// or replaces it) before the walk gives up.
constexpr int kMaxRetries = 100;

enum class EWant
{
    kFolder,
    kFile
};

// Puts the names of inText ('/' between them; empty names and "." left out) in front of ioPending,
// in their order.
void PushNames(const std::string& inText, std::deque<std::string>& ioPending)
{
    std::vector<std::string> names;
    for (size_t start = 0; start <= inText.size();)
    {
        size_t slash = inText.find('/', start);
        if (slash == std::string::npos)
        {
            slash = inText.size();
        }
        std::string name = inText.substr(start, slash - start);
        if (!name.empty() && name != ".")
        {
            names.push_back(std::move(name));
        }
        start = slash + 1;
    }
    ioPending.insert(ioPending.begin(), names.begin(), names.end());
}

// The path shown for a name in the folder shown as inFolder.
std::string Join(const std::string& inFolder, const std::string& inName)
{
    if (inName == "..")
    {
        const size_t slash = inFolder.rfind('/');
        return slash == 0 || slash == std::string::npos ? std::string("/") : inFolder.substr(0, slash);
    }
    return inFolder == "/" ? "/" + inName : inFolder + "/" + inName;
}

int Walk(const std::string& inPath, EWant inWant, bool inCreate, XLinuxFd& outFd,
         XLinuxRefusedLink* outRefused)
{
    outFd.Reset();
    if (outRefused != nullptr)
    {
        *outRefused = {};
    }
    if (inPath.empty() || inPath[0] != '/' || inPath.find('\0') != std::string::npos)
    {
        return EINVAL;
    }
    std::deque<std::string> pending;
    PushNames(inPath, pending);
    XLinuxFd current(::open("/", kFolderFlags));
    if (!current.IsOpen())
    {
        return errno;
    }
    std::string shown = "/";
    int links = 0;
    int retries = 0;
    while (!pending.empty())
    {
        const std::string name = std::move(pending.front());
        pending.pop_front();
        const bool file = pending.empty() && inWant == EWant::kFile;
        XLinuxFd next(::openat(current.Get(), name.c_str(), file ? kFileFlags : kFolderFlags));
        if (next.IsOpen())
        {
            if (file)
            {
                outFd = std::move(next);
                return 0;
            }
            current = std::move(next);
            shown = Join(shown, name);
            retries = 0;
            continue;
        }
        const int failure = errno;
        if (failure == ENOENT && inCreate && !file && name != "..")
        {
            if (++retries > kMaxRetries)
            {
                return ENOENT;
            }
            if (::mkdirat(current.Get(), name.c_str(), 0755) != 0 && errno != EEXIST)
            {
                return errno;
            }
            pending.push_front(name);
            continue;
        }
        // A link fails the opens above: as a file by O_NOFOLLOW, as a folder by O_DIRECTORY.
        if (failure != (file ? ELOOP : ENOTDIR))
        {
            return failure;
        }
        // The name opened as itself: what is judged below is what is followed.
        const XLinuxFd link(::openat(current.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat status = {};
        if (!link.IsOpen() || ::fstat(link.Get(), &status) != 0)
        {
            return errno;
        }
        if (!S_ISLNK(status.st_mode))
        {
            // A folder put in the link's place since the open: looked at again.
            if (S_ISDIR(status.st_mode) && ++retries <= kMaxRetries)
            {
                pending.push_front(name);
                continue;
            }
            return failure;
        }
        const std::string linkPath = Join(shown, name);
        if (status.st_uid != 0 && status.st_uid != ::geteuid())
        {
            if (outRefused != nullptr)
            {
                outRefused->fPath = linkPath;
                outRefused->fOwner = status.st_uid;
            }
            return ELOOP;
        }
        if (++links > XLinuxGuardedPath::kMaxLinks)
        {
            return ELOOP;
        }
        retries = 0;
        struct statfs system = {};
        if (::fstatfs(link.Get(), &system) == 0 && system.f_type == PROC_SUPER_MAGIC)
        {
            // Its text may name what cannot be reached from here: the kernel follows this one name,
            // which nobody can replace on /proc.
            XLinuxFd followed(
                ::openat(current.Get(), name.c_str(), (file ? kFileFlags : kFolderFlags) & ~O_NOFOLLOW));
            if (!followed.IsOpen())
            {
                return errno;
            }
            if (file)
            {
                outFd = std::move(followed);
                return 0;
            }
            current = std::move(followed);
            shown = linkPath;
            continue;
        }
        char target[PATH_MAX];
        const ssize_t length = ::readlinkat(link.Get(), "", target, sizeof(target));
        if (length < 0)
        {
            return errno;
        }
        if (length == 0 || static_cast<size_t>(length) >= sizeof(target))
        {
            return length == 0 ? ENOENT : ENAMETOOLONG;
        }
        if (target[0] == '/')
        {
            current.Reset(::open("/", kFolderFlags));
            if (!current.IsOpen())
            {
                return errno;
            }
            shown = "/";
        }
        PushNames(std::string(target, static_cast<size_t>(length)), pending);
    }
    if (inWant == EWant::kFile)
    {
        return EISDIR; // the path ends at a folder
    }
    outFd = std::move(current);
    return 0;
}

} // namespace

int XLinuxGuardedPath::OpenFolder(const std::string& inPath, bool inCreate, XLinuxFd& outFd,
                                  XLinuxRefusedLink* outRefused)
{
    return Walk(inPath, EWant::kFolder, inCreate, outFd, outRefused);
}

int XLinuxGuardedPath::OpenFile(const std::string& inPath, XLinuxFd& outFd, XLinuxRefusedLink* outRefused)
{
    return Walk(inPath, EWant::kFile, false, outFd, outRefused);
}

int XLinuxGuardedPath::ReadFile(const std::string& inPath, size_t inMaxBytes, std::string& outBytes,
                                ERead& outRead, XLinuxRefusedLink* outRefused)
{
    outBytes.clear();
    outRead = ERead::kRead;
    XLinuxFd fd;
    if (const int failure = OpenFile(inPath, fd, outRefused); failure != 0)
    {
        return failure;
    }
    struct stat status = {};
    if (::fstat(fd.Get(), &status) != 0)
    {
        return errno;
    }
    if (!S_ISREG(status.st_mode))
    {
        outRead = ERead::kNotRegularFile;
        return 0;
    }
    if (const int failure = platform::ReadBounded(fd.Get(), inMaxBytes, outBytes); failure != 0)
    {
        if (failure != EFBIG)
        {
            return failure;
        }
        outRead = ERead::kTooLarge;
    }
    return 0;
}

} // namespace zorn
