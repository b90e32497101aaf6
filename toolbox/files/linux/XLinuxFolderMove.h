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
//   two names (none lost). A failure moves what was moved back and removes the new folder. Resume
//   goes on with a cut move, in either direction, from the two names alone: it merges what one
//   side still holds into the other, so it may be cut and run again any number of times. The
//   staging layer records which move was under way (XLinuxStaging's journal), so that the next
//   clean-up knows the two names and the direction.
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
    // with the renames and mkdirat of inCalls (the back ends' fault seam). On failure,
    // outRestored (when given) tells whether everything moved went back (inFrom whole again,
    // nothing under inTo); false leaves the items split between the two.
    static int MoveByEntries(const XLinuxCopyCalls& inCalls, int inFromDir, const char* inFrom, int inToDir,
                             const char* inTo, bool* outRestored = nullptr);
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
