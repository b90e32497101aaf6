// Portable files use the C and C++ libraries and ICU only; system calls, /proc and glibc
// extensions live in this linux/ back end.
//
// XLinuxGuardedPath: an absolute path walked from "/" one name at a time, for a process (root
// among them) that is given a path in folders another user may write: a symbolic link on the way
// is followed only where it belongs to root or to the process's effective user, as the kernel's
// protected symlinks do in sticky folders; another user's link stops the walk. The back end of
// VFolderDesc::OpenGuarded and VGuardedPath.
//
// Choices and limits:
// - Each folder is opened relative to the one before with O_PATH | O_DIRECTORY | O_NOFOLLOW (no
//   read permission needed, never blocking); a name that is no folder is opened as itself
//   (O_PATH | O_NOFOLLOW) and looked at on that descriptor: a link is judged by its owner there
//   and its text read there (readlinkat on the descriptor), so the link judged is the link
//   followed. Its text goes on from the folder that holds it ("..": that folder's parent as the
//   kernel sees it) or, when absolute, from "/".
// - A link on /proc (a process's "fd/<n>", "cwd", "self") names what its text cannot reach (a
//   folder in another mount namespace, an unnamed one): once judged by its owner, the kernel
//   follows that one name.
// - At most 40 links are followed, as the kernel does; more give ELOOP without a refused link.
// - A refused link gives ELOOP with its path (as walked, '/' between names) and owner in the
//   caller's XLinuxRefusedLink.
// - A missing folder is made (mode 0755 less the umask) only when the caller asks, then opened
//   like any other: what took its name meanwhile is judged as found.
// - The last name of a file path is opened for reading with O_NOFOLLOW | O_NONBLOCK | O_NOCTTY
//   (a FIFO or a device never blocks the open); the caller checks what it is on the descriptor.
// - Results are errno values (0 for success).
#pragma once

#include "toolbox/files/linux/XLinuxFd.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zorn
{

// A symbolic link the walk would not follow: where it is, and whose it is.
struct XLinuxRefusedLink
{
    std::string fPath; // empty: none
    uint32_t fOwner = 0;
};

class XLinuxGuardedPath
{
public:
    // The most links one walk follows.
    static constexpr int kMaxLinks = 40;

    // What ReadFile found.
    enum class ERead
    {
        kRead,
        kNotRegularFile,
        kTooLarge
    };

    // Opens the folder at the absolute POSIX path inPath into outFd (O_PATH), making the missing
    // folders on the way with inCreate.
    static int OpenFolder(const std::string& inPath, bool inCreate, XLinuxFd& outFd,
                          XLinuxRefusedLink* outRefused = nullptr);
    // Opens the item at inPath for reading (above) into outFd.
    static int OpenFile(const std::string& inPath, XLinuxFd& outFd, XLinuxRefusedLink* outRefused = nullptr);
    // Reads the regular file at inPath into outBytes when it holds at most inMaxBytes: its size
    // is checked on the descriptor first, and no more than inMaxBytes + 1 bytes are read whatever
    // the size said. Anything but a regular file is kNotRegularFile; outBytes is then empty, as
    // for kTooLarge.
    static int ReadFile(const std::string& inPath, size_t inMaxBytes, std::string& outBytes, ERead& outRead,
                        XLinuxRefusedLink* outRefused = nullptr);
};

} // namespace zorn
