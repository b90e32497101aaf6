// Portable files use the C and C++ libraries and ICU only; system calls, /proc and glibc
// extensions live in this linux/ back end.
//
// XLinuxFolderTrail: the folders from a starting point down to where a tree walk stands, each
// opened relative to its parent, with at most kOpenLevels of them open at once. A walk of any
// depth therefore needs a bounded number of descriptors, and each step down or up costs the same
// whatever the depth: the deepest folders stay open, and a folder whose descriptor was closed to
// make room is opened again as its child is left, through that child's "..".
//
// Choices and limits:
// - Every folder is opened with O_NOFOLLOW | O_DIRECTORY (the first one as the caller asks), and
//   a folder opened again must be the same one (device and inode) as when first entered: a tree
//   changed under the walk gives ESTALE rather than a walk of some other folder.
// - Where ".." cannot be opened or leads elsewhere (a folder its owner cannot search, a tree
//   changed under the walk), the folder is opened again by name, down from the start: that one
//   step costs the depth.
// - The walk keeps the identities of all the folders on its trail, so it can tell a folder that
//   is its own ancestor (a cycle through links followed by the caller).
// - Paths are built only when asked (PathOf): a walk keeps one name per level.
// - The start descriptor is the caller's (AT_FDCWD or an open folder) and is never closed.
// - Not shared between threads.
#pragma once

#include "toolbox/files/linux/XLinuxFd.h"

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace zorn
{

class XLinuxFolderTrail
{
public:
    static constexpr size_t kOpenLevels = 32;

    explicit XLinuxFolderTrail(int inStart) : fStart(inStart) {}

    // Opens inName in the current folder (the start when the trail is empty) and makes it the
    // current folder; 0, else the errno. inFlags are added to O_RDONLY | O_DIRECTORY | O_CLOEXEC.
    // inOpen, when given, replaces openat (a fault seam of the caller's).
    using OpenCall = int (*)(int, const char*, int, mode_t);
    int Enter(const std::string& inName, int inFlags = O_NOFOLLOW, OpenCall inOpen = nullptr);
    // Leaves the current folder for its parent (opened again, when it was closed, through "..").
    void Leave();
    // The descriptor of the current folder (the start when the trail is empty), opened again
    // when it was closed; -1 with errno set when it cannot be.
    int Current();
    size_t GetDepth() const { return fLevels.size(); }
    // The names of the trail's folders and then inName (when not empty), joined by '/': the path
    // of that item relative to the start.
    std::string PathOf(const std::string& inName) const;
    // Names in the folder open at inFd, read from its start (its offset moves), "." and ".." left
    // out; 0 or the errno.
    static int ListNames(int inFd, std::vector<std::string>& outNames);
    // Whether a folder of that device and inode is on the trail.
    bool Holds(dev_t inDevice, ino_t inInode) const;
    // Whether the current folder (not the start) is the one of that device and inode, as its
    // descriptor showed when it was entered.
    bool IsCurrent(dev_t inDevice, ino_t inInode) const
    {
        return !fLevels.empty() && fLevels.back().fDevice == inDevice && fLevels.back().fInode == inInode;
    }

private:
    struct Level
    {
        std::string fName;
        int fFlags;
        XLinuxFd fFd;
        dev_t fDevice;
        ino_t fInode;
    };
    int _Reopen();
    void _CloseOldest();

    int fStart;
    std::vector<Level> fLevels;
    // The open levels are exactly those from this one down to the deepest (none when it is the
    // depth).
    size_t fFirstOpen = 0;
};

} // namespace zorn
