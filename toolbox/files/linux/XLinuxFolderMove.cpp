// Portable files use the C and C++ libraries and ICU only; system calls, /proc and glibc
// extensions live in this linux/ back end.
#include "toolbox/files/linux/XLinuxFolderMove.h"

#include "toolbox/files/linux/XLinuxCopyEngine.h"
#include "toolbox/files/linux/XLinuxFd.h"
#include "toolbox/files/linux/XLinuxFolderTrail.h"
#include "toolbox/files/linux/XLinuxVolumes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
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
// gone, and the table may be older than that. An anonymous device (major 0: FUSE, tmpfs and the
// like) is reused as soon as its mount is gone too, so that a table read a moment ago may name
// another mount with both (another process's tmpfs where fusefat is mounted now, whose rename
// would then empty the folder): for those the table is read again first.
std::string MountType(uint32_t inMountID, uint32_t inMajor, uint32_t inMinor)
{
    XLinuxVolumes& volumes = XLinuxVolumes::Get();
    std::vector<XLinuxMountEntry> entries;
    const bool anonymous = inMajor == 0;
    for (int attempt = anonymous ? 1 : 0; attempt < 2; ++attempt)
    {
        if (attempt == 1 && !volumes.Reload() && !anonymous)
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

// The free clusters of the volume where inName (in inDir) is to be made: fusefat gives them as the
// free inodes of statfs (and no free blocks at all); -1 when unknown.
int64_t FreeClustersWhere(int inDir, const char* inName)
{
    const char* slash = std::strrchr(inName, '/');
    const std::string folder = slash == nullptr ? "." : slash == inName ? "/" : std::string(inName, slash);
    const XLinuxFd at(::openat(inDir, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct statfs volume = {};
    if (!at.IsOpen() || ::fstatfs(at.Get(), &volume) != 0 || volume.f_files == 0)
    {
        return -1;
    }
    return static_cast<int64_t>(volume.f_ffree);
}

bool HasNoFreeCluster(int inDir, const char* inName)
{
    return FreeClustersWhere(inDir, inName) == 0;
}

// The clusters that the folders of a tree (its items inItems, and its top) take at most where they
// are made anew: each folder's entries as FAT keeps them ("." and "..", then for each item 32
// bytes for its short entry and 32 for each 13 characters of its long name), in the smallest
// clusters FAT has (512 bytes, 16 entries), so that larger ones only make it generous.
int64_t FolderClustersOf(const std::vector<VTreeItem>& inItems)
{
    std::map<std::string, int64_t> entries{{std::string(), 2}};
    for (const VTreeItem& item : inItems)
    {
        const size_t slash = item.fPath.rfind('/');
        const std::string parent = slash == std::string::npos ? std::string() : item.fPath.substr(0, slash);
        const size_t length = item.fPath.size() - (slash == std::string::npos ? 0 : slash + 1);
        entries[parent] += 1 + static_cast<int64_t>((length + 12) / 13);
        if (item.fIsFolder)
        {
            entries[item.fPath] += 2;
        }
    }
    int64_t clusters = 0;
    for (const auto& [folder, count] : entries)
    {
        clusters += (count + 15) / 16;
    }
    return clusters;
}

int MoveTree(const XLinuxCopyCalls& inCalls, int inFromDir, const char* inFrom, int inToDir, const char* inTo,
             bool* outRestored);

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
                                ? MoveTree(inCalls, inFrom, name, inTo, name, nullptr)
                                : (inCalls.fRenameat2(inFrom, name, inTo, name, 0) == 0 ? 0 : errno);
        if (failure != 0)
        {
            return failure;
        }
    }
    return 0;
}

// The move of a folder entry by entry, without the check of what arrived (MoveByEntries).
int MoveTree(const XLinuxCopyCalls& inCalls, int inFromDir, const char* inFrom, int inToDir, const char* inTo,
             bool* outRestored)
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
    // fusefat makes a broken folder where mkdir finds no free cluster: better not asked.
    if (HasNoFreeCluster(inToDir, inTo))
    {
        return ENOSPC;
    }
    if (const int made = XLinuxFolderMove::MakeFolder(inCalls, inToDir, inTo, 0700); made != 0)
    {
        return made;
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
    // What is moved, listed before, is what must arrive: fusefat can lose entries of folders it
    // changes without telling.
    if (outRestored != nullptr)
    {
        *outRestored = true;
    }
    std::vector<VTreeItem> before;
    if (const int listed = ListTree(inFromDir, inFrom, before); listed != 0)
    {
        return listed;
    }
    // fusefat makes a broken folder where mkdir finds no free cluster, and what mends it (removing
    // it) is a removal of its own: a move that cannot have the room for its folders does not
    // begin.
    if (const int64_t free = FreeClustersWhere(inToDir, inTo);
        free >= 0 && free < FolderClustersOf(before) && RenameLosesContents(inFromDir, inFrom))
    {
        return ENOSPC;
    }
    if (const int failure = MoveTree(inCalls, inFromDir, inFrom, inToDir, inTo, outRestored); failure != 0)
    {
        return failure;
    }
    std::vector<VTreeItem> after;
    if (ListTree(inToDir, inTo, after) != 0 || after != before)
    {
        // Moved, and not whole: nothing is moved back over a file system that loses items.
        if (outRestored != nullptr)
        {
            *outRestored = false;
        }
        return EUCLEAN;
    }
    return 0;
}

int XLinuxFolderMove::MakeFolder(const XLinuxCopyCalls& inCalls, int inDir, const char* inName, mode_t inMode)
{
    if (inCalls.fMkdirat(inDir, inName, inMode) == 0)
    {
        return 0;
    }
    int failure = errno;
    if (failure != EEXIST && RenameLosesContents(inDir, inName))
    {
        // fusefat: the failed mkdir left a folder entry whose first cluster is the root folder's.
        ::unlinkat(inDir, inName, AT_REMOVEDIR);
        if (failure == EPERM && HasNoFreeCluster(inDir, inName))
        {
            failure = ENOSPC;
        }
    }
    errno = failure;
    return failure;
}

int XLinuxFolderMove::HasRoomToMove(int inDir, const char* inName, int64_t inMoreClusters)
{
    std::vector<VTreeItem> items;
    if (const int listed = ListTree(inDir, inName, items); listed != 0)
    {
        return listed;
    }
    const int64_t free = FreeClustersWhere(inDir, inName);
    return free >= 0 && free < FolderClustersOf(items) + inMoreClusters ? ENOSPC : 0;
}

int XLinuxFolderMove::ListTree(int inDir, const char* inName, std::vector<VTreeItem>& outItems)
{
    outItems.clear();
    XLinuxFolderTrail trail(inDir);
    if (const int failure = trail.Enter(inName); failure != 0)
    {
        return failure;
    }
    // The names still to look at, one list per level of the trail.
    std::vector<std::vector<std::string>> pending(1);
    int current = trail.Current();
    if (current < 0)
    {
        return errno;
    }
    if (const int failure = XLinuxFolderTrail::ListNames(current, pending.back()); failure != 0)
    {
        return failure;
    }
    const size_t top = std::string(inName).size() + 1;
    while (!pending.empty())
    {
        if (pending.back().empty())
        {
            pending.pop_back();
            if (!pending.empty())
            {
                trail.Leave();
            }
            continue;
        }
        const std::string name = std::move(pending.back().back());
        pending.back().pop_back();
        current = trail.Current();
        struct stat status = {};
        if (current < 0 || ::fstatat(current, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        {
            return errno;
        }
        VTreeItem item;
        item.fPath = trail.PathOf(name).substr(top);
        item.fIsFolder = S_ISDIR(status.st_mode);
        item.fSize = item.fIsFolder ? 0 : static_cast<int64_t>(status.st_size);
        outItems.push_back(std::move(item));
        if (S_ISDIR(status.st_mode))
        {
            if (const int failure = trail.Enter(name); failure != 0)
            {
                return failure;
            }
            pending.emplace_back();
            current = trail.Current();
            if (current < 0)
            {
                return errno;
            }
            if (const int failure = XLinuxFolderTrail::ListNames(current, pending.back()); failure != 0)
            {
                return failure;
            }
        }
    }
    std::sort(outItems.begin(), outItems.end());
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
