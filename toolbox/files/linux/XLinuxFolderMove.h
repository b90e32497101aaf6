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
//   them, and replacing renames), so the table's look-up costs nothing elsewhere.
// - The move is not atomic: a process killed during it leaves the folder's items split between the
//   two names (none lost). A failure moves what was moved back and removes the new folder.
// - The new name must be free (the new folder is made with mkdirat, EEXIST otherwise). The new
//   folder gets the old one's mode and times where the file system keeps them.
// - Results are errno values (0 for success).
#pragma once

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
    // with the renames and mkdirat of inCalls (the back ends' fault seam).
    static int MoveByEntries(const XLinuxCopyCalls& inCalls, int inFromDir, const char* inFrom, int inToDir,
                             const char* inTo);
};

} // namespace zorn
