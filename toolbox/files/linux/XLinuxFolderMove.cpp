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
#include <cstdio>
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

// Renames one item to a free name: renameat2(RENAME_NOREPLACE), or where the file system refuses
// the flag, a look that the name is free and a plain rename.
int RenameWithoutReplacing(const XLinuxCopyCalls& inCalls, int inFromDir, const char* inFrom, int inToDir,
                           const char* inTo)
{
    if (inCalls.fRenameat2(inFromDir, inFrom, inToDir, inTo, RENAME_NOREPLACE) == 0)
    {
        return 0;
    }
    if (errno != EINVAL && errno != ENOTSUP && errno != ENOSYS)
    {
        return errno;
    }
    struct stat status = {};
    if (::fstatat(inToDir, inTo, &status, AT_SYMLINK_NOFOLLOW) == 0)
    {
        return EEXIST;
    }
    if (errno != ENOENT)
    {
        return errno;
    }
    return inCalls.fRenameat2(inFromDir, inFrom, inToDir, inTo, 0) == 0 ? 0 : errno;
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
                                    int inToDir, const char* inTo, bool* outRestored)
{
    if (outRestored != nullptr)
    {
        *outRestored = true;
    }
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
        bool restored = true;
        if (to.IsOpen())
        {
            names.resize(moved);
            size_t back = 0;
            restored = MoveItems(inCalls, to.Get(), from.Get(), names, back) == 0;
        }
        restored = ::unlinkat(inToDir, inTo, AT_REMOVEDIR) == 0 && restored;
        ::futimens(from.Get(), times);
        if (outRestored != nullptr)
        {
            *outRestored = restored;
        }
        return failure;
    }
    // Where the file system keeps them.
    ::fchmod(to.Get(), status.st_mode & 07777);
    ::futimens(to.Get(), times);
    return 0;
}

int XLinuxFolderMove::Resume(const XLinuxCopyCalls& inCalls, int inFromDir, const char* inFrom, int inToDir,
                             const char* inTo, bool inToIsOriginal)
{
    struct stat from = {};
    if (::fstatat(inFromDir, inFrom, &from, AT_SYMLINK_NOFOLLOW) != 0)
    {
        return errno == ENOENT ? 0 : errno;
    }
    struct stat to = {};
    if (::fstatat(inToDir, inTo, &to, AT_SYMLINK_NOFOLLOW) != 0)
    {
        if (errno != ENOENT)
        {
            return errno;
        }
        return S_ISDIR(from.st_mode) && RenameLosesContents(inFromDir, inFrom)
                   ? MoveByEntries(inCalls, inFromDir, inFrom, inToDir, inTo)
                   : RenameWithoutReplacing(inCalls, inFromDir, inFrom, inToDir, inTo);
    }
    if (!S_ISDIR(from.st_mode) || !S_ISDIR(to.st_mode))
    {
        return EEXIST;
    }
    const XLinuxFd fromFd(::openat(inFromDir, inFrom, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const XLinuxFd toFd(::openat(inToDir, inTo, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::vector<std::string> names;
    if (!fromFd.IsOpen() || !toFd.IsOpen())
    {
        return errno;
    }
    if (const int failure = XLinuxFolderTrail::ListNames(fromFd.Get(), names); failure != 0)
    {
        return failure;
    }
    for (const std::string& name : names)
    {
        if (const int failure =
                Resume(inCalls, fromFd.Get(), name.c_str(), toFd.Get(), name.c_str(), inToIsOriginal);
            failure != 0)
        {
            return failure;
        }
    }
    if (::unlinkat(inFromDir, inFrom, AT_REMOVEDIR) != 0)
    {
        return errno;
    }
    if (!inToIsOriginal)
    {
        // Where the file system keeps them.
        const struct timespec times[2] = {from.st_atim, from.st_mtim};
        ::fchmod(toFd.Get(), from.st_mode & 07777);
        ::futimens(toFd.Get(), times);
    }
    return 0;
}

} // namespace zorn
