// Portable files use the C and C++ libraries and ICU only; system calls, /proc and glibc
// extensions live in this linux/ back end.
//
// XLinuxBeneath: the items below a folder held open, reached without following any symbolic link
// and without leaving that folder, for a process that works in a tree somebody else made (an
// update's bundle, which its owner may change while it is read) and must never be led out of it.
//
// Choices and limits:
// - A path below the folder is opened by platform::OpenBeneath (platform/Beneath.h): in one step
//   with openat2 (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS); where the kernel
//   has no openat2 (ENOSYS), one component after the other, each opened with O_NOFOLLOW relative
//   to the one before. Either way a symbolic link anywhere on the path, the last component
//   included (with O_PATH too), fails with ELOOP, and the caller learns which component it was.
//   Paths are relative: no empty, "." or ".." component (EINVAL).
// - Every item is used through the descriptor opened at its check. A file is first opened with
//   O_PATH, which opens nothing (a device or a socket is refused untouched), and checked to be a
//   regular file, which is all CheckRegularFile does; one to read or to change the mode of is then
//   opened for reading without waiting (O_NONBLOCK: a FIFO put there meanwhile does not hang the
//   caller) and checked again on that descriptor, which is read or given the mode (fchmod). A file is written
//   by a new item staged in the open folder (XLinuxStaging) and renamed over the name, which replaces
//   whatever the name held (a link is replaced, never followed).
// - Anything but a regular file where one is wanted fails with EISDIR for a folder and EBADFD for
//   the rest (a FIFO, a socket, a device), which the file layer sorts as EFileFailure::kNotAFile.
// - Results are errno values (0 for success), as the back ends' other helpers return them.
#pragma once

#include "toolbox/files/linux/XLinuxFd.h"

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace zorn
{

class XLinuxBeneath
{
public:
    // Opens inRelative ("a/b/c") below the folder open at inRoot with inFlags (O_CLOEXEC and
    // O_NOFOLLOW added) into outFd. ELOOP when a component is a symbolic link (the last one too
    // with O_PATH, which would open the link itself), whose path relative to inRoot ("a/b") then
    // goes to outLinked when given.
    static int Open(int inRoot, const std::string& inRelative, int inFlags, XLinuxFd& outFd,
                    std::string* outLinked = nullptr);
    // Opens the folder inRelative below inRoot with O_PATH (no link followed, as Open); with
    // inCreate, the folders missing on the way are made first (inMode less the umask), each in
    // the folder opened before it. outItem: the path (relative to inRoot) of the item a failure
    // concerns: the link for ELOOP, else the folder that could not be made or opened.
    static int OpenFolder(int inRoot, const std::string& inRelative, bool inCreate, mode_t inMode,
                          XLinuxFd& outFd, std::string* outItem = nullptr);
    // Makes the folder inName (with inMode, less the umask) in the folder open at inDir; 0 also
    // when the name is taken (Open then says what it holds).
    static int MakeFolder(int inDir, const char* inName, mode_t inMode);
    // Puts a new file with the bytes (mode 0644 less the umask) under inName in the folder open at
    // inDir, whole or not at all: written to a staging item beside it, synced, then renamed over
    // the name. What dead processes left staged in the folder goes first (reported with the
    // folder's path inFolderPath).
    static int WriteWhole(int inDir, const std::string& inFolderPath, const std::string& inName,
                          const void* inData, size_t inSize);
    // The whole content of the regular file inRelative below inRoot into outBytes (no link
    // followed, as Open). EFBIG for a file of more than inMaxSize bytes; nothing is read past
    // inMaxSize + 1 bytes whatever the file claims or holds.
    static int ReadSmallFile(int inRoot, const std::string& inRelative, size_t inMaxSize,
                             std::string& outBytes, std::string* outLinked = nullptr);
    // Adds inBits to the mode of the regular file inRelative below inRoot (no link followed, as
    // Open); a file that has them already is not touched.
    static int AddModeBits(int inRoot, const std::string& inRelative, mode_t inBits,
                           std::string* outLinked = nullptr);
    // 0 when inRelative below inRoot is a regular file (no link followed, as Open): it is opened
    // with O_PATH only, so nothing is read, changed or waited for.
    static int CheckRegularFile(int inRoot, const std::string& inRelative, std::string* outLinked = nullptr);

    // Tests: with false, paths are opened one component after the other, as on a kernel without
    // openat2.
    static void SetOpenat2ForTests(bool inUse);
};

} // namespace zorn
