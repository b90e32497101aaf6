// Portable files use the C and C++ libraries and ICU only; system calls, /proc and glibc
// extensions live in this linux/ back end.
#include "toolbox/files/linux/XLinuxFolderMove.h"

#include "toolbox/files/linux/XLinuxCopyEngine.h"
#include "toolbox/files/linux/XLinuxFd.h"
#include "toolbox/files/linux/XLinuxFolderTrail.h"
#include "toolbox/files/linux/XLinuxVolumes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace zorn
{

namespace
{

// The mount types whose rename of a folder loses its contents.
bool LosesContents(const std::string& inType)
{
    return inType == "fuse.fusefat";
}

// The type of the mount inMountID of the device inMajor:inMinor; empty when the table does not
// know it, even read again. The device is compared too: a mount ID is reused once its mount is
// gone, and the table may be older than that.
std::string MountType(uint32_t inMountID, uint32_t inMajor, uint32_t inMinor)
{
    XLinuxVolumes& volumes = XLinuxVolumes::Get();
    std::vector<XLinuxMountEntry> entries;
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        if (attempt == 1 && !volumes.Reload())
        {
            break;
        }
        volumes.GetMountEntries(entries);
        for (const XLinuxMountEntry& entry : entries)
        {
            if (entry.fMountID == inMountID && entry.fMajor == inMajor && entry.fMinor == inMinor)
            {
                return entry.fType;
            }
        }
    }
    return {};
}

// Moves the items inNames from the folder open at inFrom to the one open at inTo, under the same
// names; the number moved before a failure in outMoved.
int MoveItems(const XLinuxCopyCalls& inCalls, int inFrom, int inTo, const std::vector<std::string>& inNames,
              size_t& outMoved)
{
    for (outMoved = 0; outMoved < inNames.size(); ++outMoved)
    {
        const char* name = inNames[outMoved].c_str();
        struct stat status = {};
        if (::fstatat(inFrom, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        {
            return errno;
        }
        const int failure = S_ISDIR(status.st_mode)
                                ? XLinuxFolderMove::MoveByEntries(inCalls, inFrom, name, inTo, name)
                                : (inCalls.fRenameat2(inFrom, name, inTo, name, 0) == 0 ? 0 : errno);
        if (failure != 0)
        {
            return failure;
        }
    }
    return 0;
}

} // namespace

bool XLinuxFolderMove::RenameLosesContents(int inDir, const char* inName)
{
    struct statx status = {};
    if (::statx(inDir, inName, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MNT_ID, &status) != 0 ||
        (status.stx_mask & STATX_MNT_ID) == 0 || !S_ISDIR(status.stx_mode))
    {
        return false;
    }
    return LosesContents(
        MountType(static_cast<uint32_t>(status.stx_mnt_id), status.stx_dev_major, status.stx_dev_minor));
}

int XLinuxFolderMove::MoveByEntries(const XLinuxCopyCalls& inCalls, int inFromDir, const char* inFrom,
                                    int inToDir, const char* inTo)
{
    struct stat status = {};
    if (::fstatat(inFromDir, inFrom, &status, AT_SYMLINK_NOFOLLOW) != 0)
    {
        return errno;
    }
    if (!S_ISDIR(status.st_mode))
    {
        return ENOTDIR;
    }
    const XLinuxFd from(::openat(inFromDir, inFrom, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!from.IsOpen())
    {
        return errno;
    }
    if (inCalls.fMkdirat(inToDir, inTo, 0700) != 0)
    {
        return errno;
    }
    const XLinuxFd to(::openat(inToDir, inTo, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::vector<std::string> names;
    int failure = to.IsOpen() ? XLinuxFolderTrail::ListNames(from.Get(), names) : errno;
    size_t moved = 0;
    if (failure == 0)
    {
        failure = MoveItems(inCalls, from.Get(), to.Get(), names, moved);
    }
    if (failure == 0 && ::unlinkat(inFromDir, inFrom, AT_REMOVEDIR) != 0)
    {
        failure = errno;
    }
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    if (failure != 0)
    {
        // Back where they were, as far as that goes; the new folder goes when it is empty again.
        if (to.IsOpen())
        {
            names.resize(moved);
            size_t back = 0;
            MoveItems(inCalls, to.Get(), from.Get(), names, back);
        }
        ::unlinkat(inToDir, inTo, AT_REMOVEDIR);
        ::futimens(from.Get(), times);
        return failure;
    }
    // Where the file system keeps them.
    ::fchmod(to.Get(), status.st_mode & 07777);
    ::futimens(to.Get(), times);
    return 0;
}

} // namespace zorn
