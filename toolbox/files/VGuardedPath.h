// VGuardedPath: a path another user may have a hand in (one a process is given on its command
// line, in folders others may write), followed from "/" one name at a time so that a symbolic link
// on the way, the last name included, is followed only where it belongs to root or to the
// process's effective user, as the kernel's protected symlinks do in sticky folders: another
// user's link cannot lead the process, root among them, to a place of that user's choosing. Files
// are read through it here; folders are held through it by VFolderDesc::OpenGuarded.
//
// Choices and limits:
// - What the walk refuses (another user's link; a file that is no regular file or holds too much)
//   is told in VGuardedRefusal and returned as the operation's default code, without a push: the
//   caller says what it means for its work. A failure of the system (a missing item, no
//   permission) pushes the file layer's error for the path (PushFileErrorForCode) as every file
//   operation does.
// - The file is opened without blocking (a FIFO or a device never holds the open), checked to be
//   a regular file on its descriptor, and read only up to the caller's limit: a larger file costs
//   no more memory than the limit, whatever its size says (a sparse file of terabytes included).
// - At most 40 links are followed in one path, as the kernel does; a link on /proc (a process's
//   "fd/<n>", "cwd") is judged by its owner and then followed by the kernel.
// - The back end is linux/XLinuxGuardedPath.
#pragma once

#include "toolbox/files/VFilePath.h"
#include "toolbox/kernel/errors/VError.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace zorn
{

// What a guarded open or read refused, and the item concerned.
struct VGuardedRefusal
{
    enum class EKind : uint8_t
    {
        kNone,
        kLink,           // another user's symbolic link on the way (fItem, fOwner)
        kNotRegularFile, // the file is a folder, FIFO, device or socket (fItem)
        kTooLarge        // the file holds more than the caller's limit (fItem)
    };
    EKind fKind = EKind::kNone;
    VFilePath fItem;
    uint32_t fOwner = 0; // the link's owner (user id)
};

class VGuardedPath
{
public:
    // Reads the regular file at inPath whole into outBytes when it holds at most inMaxBytes:
    // VE_OK. A refusal (outRefusal) gives VE_FILE_CANNOT_OPEN with nothing pushed; a failure of
    // the system, opening or reading, pushes and returns the file layer's error (default
    // VE_FILE_CANNOT_OPEN). outBytes is empty unless the read succeeded.
    static VError ReadFile(const VFilePath& inPath, size_t inMaxBytes, std::string& outBytes,
                           VGuardedRefusal& outRefusal);
};

} // namespace zorn
