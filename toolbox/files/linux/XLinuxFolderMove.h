// Portable files use the C and C++ libraries and ICU only; system calls, /proc and glibc
// extensions live in this linux/ back end.
//
// XLinuxFolderMove: renaming a folder on a file system whose own rename would lose what the
// folder holds. fusefat (FAT through FUSE) renames a non-empty folder's entry and silently leaves
// its contents behind: the folder arrives empty, and the files are gone once the driver reuses
// their clusters. There a folder is moved entry by entry instead: a new folder under the new
// name, each item renamed into it (files keep their data when renamed; folders are moved the same
// way), then the emptied old folder removed.
//
// Choices and limits:
// - Such a file system is known by its mount's type ("fuse.fusefat" in /proc/self/mountinfo,
//   through XLinuxVolumes), found from the mount ID and device of the folder to be renamed. It is
//   asked only where a folder is renamed without flags (the fallbacks of file systems that refuse
//   them, and replacing renames), so the table's look-up costs nothing elsewhere. On an anonymous
//   device (major 0: FUSE, tmpfs), whose number is handed out again as soon as its mount is gone,
//   as a mount ID is, the table is read afresh for each question.
// - The move is not atomic: a process killed during it leaves the folder's items split between the
//   two names (none lost). A failure moves what was moved back and removes the new folder. Resume
//   goes on with a cut move, in either direction, from the two names alone: it merges what one
//   side still holds into the other, so it may be cut and run again any number of times. The
//   staging layer records which move was under way (XLinuxStaging's journal), so that the next
//   clean-up knows the two names and the direction.
// - The new name must be free (the new folder is made with mkdirat, EEXIST otherwise). The new
//   folder gets the old one's mode and times where the file system keeps them.
// - fusefat also loses entries without telling: removing or renaming an entry whose long-name
//   parts and short entry lie in two clusters of its folder marks the wrong place deleted (the
//   cluster that follows the first on disk, which may be another folder's or a file's), and a
//   mkdir that finds no free cluster fails (EPERM) but leaves a folder entry whose first cluster
//   is the root folder's. No order of calls avoids the first: where an entry lies is the file
//   system's own choice. So a move lists what it moves before and what arrived after, and a
//   difference fails it with EUCLEAN, nothing moved back (each move back could lose more). The
//   second is avoided: a move does not begin where the volume lacks the free clusters its folders
//   take at most (ENOSPC, nothing touched), nor a mkdir where none is free; where it happens all
//   the same (another writer took the room), the entry the failed mkdir left is removed
//   (MakeFolder), a removal that may itself meet the first.
// - Results are errno values (0 for success).
#pragma once

#include "toolbox/files/VTreeItem.h"

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace zorn
{

struct XLinuxCopyCalls;

class XLinuxFolderMove
{
public:
    XLinuxFolderMove() = delete;

    // Whether inName (in the folder open at inDir, or AT_FDCWD) is a folder that a rename would
    // empty.
    static bool RenameLosesContents(int inDir, const char* inName);
    // Moves the folder inFrom (in inFromDir) to the free name inTo (in inToDir) entry by entry,
    // with the renames and mkdirat of inCalls (the back ends' fault seam). On failure,
    // outRestored (when given) tells whether everything moved went back (inFrom whole again,
    // nothing under inTo); false leaves the items split between the two. EUCLEAN: everything was
    // moved, but inTo does not hold what inFrom held (names, kinds and sizes): the file system
    // lost items on the way.
    static int MoveByEntries(const XLinuxCopyCalls& inCalls, int inFromDir, const char* inFrom, int inToDir,
                             const char* inTo, bool* outRestored = nullptr);
    // mkdirat of inCalls; where it fails on fusefat, the entry it left is removed, and a failure
    // for want of a free cluster is ENOSPC.
    static int MakeFolder(const XLinuxCopyCalls& inCalls, int inDir, const char* inName, mode_t inMode);
    // Every item below the folder inName (in inDir, links not followed), sorted (VTreeItem).
    static int ListTree(int inDir, const char* inName, std::vector<VTreeItem>& outItems);
    // For a folder inName (in inDir) on fusefat: 0 where its volume has the free clusters to make
    // its folders anew beside it, and inMoreClusters more; else ENOSPC (or why it cannot be
    // listed). Reckoned for the smallest clusters FAT has (512 bytes), so generous with larger
    // ones; fusefat gives its free clusters as statfs's free inodes, which is all this reads.
    static int HasRoomToMove(int inDir, const char* inName, int64_t inMoreClusters);
    // Goes on with a move of inFrom to inTo that was cut (or takes it back, called the other way):
    // what inFrom still holds goes into inTo, a folder found on both sides merged the same way,
    // and the emptied inFrom is removed; where inTo is absent, inFrom goes whole (by entries where
    // a rename would empty it). Nothing is replaced: an item other than a folder found on both
    // sides stops it with EEXIST, both sides left as they are. An absent inFrom leaves nothing to
    // do (0). With inToIsOriginal, inTo keeps its own mode and times (the folder the cut move
    // began from, being restored); otherwise it takes inFrom's, as a finished move gives them.
    static int Resume(const XLinuxCopyCalls& inCalls, int inFromDir, const char* inFrom, int inToDir,
                      const char* inTo, bool inToIsOriginal);
};

} // namespace zorn
