/*
 * Opens a path below a held folder while refusing every symbolic link. It uses openat2 with
 * resolve flags when wanted, and otherwise OpenByComponents, which walks O_NOFOLLOW folder
 * descriptors one component at a time. When the open fails with an error a link can cause,
 * FindLink walks the path with fstatat to name the first link, and the error becomes ELOOP.
 * Openat2Wanted is a process-wide switch that tests turn off to force the walk.
 */
#include "platform/Beneath.h"

#include "platform/StDescriptor.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace zorn::platform
{

namespace
{

std::atomic<bool>& Openat2Wanted()
{
    // A function-local static is initialized on first use, so it is ready even for calls made
    // before main.
    static std::atomic<bool> sWanted{true};
    return sWanted;
}

// The components of a relative path; false for an empty path or an empty, "." or ".." one.
bool SplitRelative(std::string_view inRelative, std::vector<std::string>& outParts)
{
    size_t start = 0;
    for (;;)
    {
        const size_t slash = inRelative.find('/', start);
        // For "a/b" the parts are "a" and then "b"; a leading or trailing slash ("/a", "a/")
        // yields an empty part and is rejected.
        std::string part(inRelative.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                                  : slash - start));
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos)
        {
            return false;
        }
        outParts.push_back(std::move(part));
        if (slash == std::string_view::npos)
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
    // Works on a duplicate so that each Reset closes only its own descriptors, never the caller's
    // inRoot.
    StDescriptor current(::fcntl(inRoot, F_DUPFD_CLOEXEC, 0));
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
        // A component that is not a folder fails this open, which closes current and ends the loop
        // with false.
        current.Reset(
            ::openat(current.Get(), inParts[index].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return false;
}

int OpenByComponents(int inRoot, const std::vector<std::string>& inParts, int inFlags)
{
    StDescriptor current(::fcntl(inRoot, F_DUPFD_CLOEXEC, 0));
    // Stops one short: ["a","b","c"] opens a and b as O_PATH folders, then c with the caller's
    // flags. A failed step leaves current closed, so the result is -1 with openat's errno.
    for (size_t index = 0; current.IsOpen() && index + 1 < inParts.size(); ++index)
    {
        current.Reset(
            ::openat(current.Get(), inParts[index].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return current.IsOpen() ? ::openat(current.Get(), inParts.back().c_str(), inFlags, 0) : -1;
}

} // namespace

void SetOpenBeneathUsesOpenat2ForTests(bool inUse)
{
    Openat2Wanted() = inUse;
}

int OpenBeneath(int inRoot, std::string_view inRelative, int inFlags, std::string* outLinked)
{
    std::vector<std::string> parts;
    if (!SplitRelative(inRelative, parts))
    {
        errno = EINVAL;
        return -1;
    }
    // O_NOFOLLOW makes a final link fail on both routes; O_CLOEXEC keeps the descriptor out of
    // programs exec'd later.
    const int flags = inFlags | O_CLOEXEC | O_NOFOLLOW;
    int fd = -1;
    // Starting from ENOSYS makes the switched-off case take the same fallback as a kernel without
    // openat2.
    int failure = ENOSYS;
    if (Openat2Wanted())
    {
        const std::string relative(inRelative);
        struct open_how how = {};
        how.flags = static_cast<uint64_t>(flags);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        fd = static_cast<int>(::syscall(SYS_openat2, inRoot, relative.c_str(), &how, sizeof(how)));
        failure = fd >= 0 ? 0 : errno;
    }
    // Only ENOSYS falls back; any other openat2 failure is final.
    if (failure == ENOSYS)
    {
        fd = OpenByComponents(inRoot, parts, flags);
        failure = fd >= 0 ? 0 : errno;
    }
    if (fd >= 0)
    {
        return fd;
    }
    // A link shows as ELOOP, or as ENOTDIR where a folder was asked for: say which one it is.
    std::string linked;
    // EXDEV comes from RESOLVE_BENEATH, and ENOTDIR comes from O_DIRECTORY meeting a link. When
    // FindLink sees no link, the original error is kept.
    if ((failure == ELOOP || failure == ENOTDIR || failure == EXDEV) && FindLink(inRoot, parts, linked))
    {
        if (outLinked != nullptr)
        {
            *outLinked = linked;
        }
        failure = ELOOP;
    }
    errno = failure;
    return -1;
}

} // namespace zorn::platform
