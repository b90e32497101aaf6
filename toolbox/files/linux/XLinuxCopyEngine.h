// Portable files use the C and C++ libraries and ICU only; system calls, /proc and glibc
// extensions live in this linux/ back end.
//
// XLinuxCopyEngine: the one engine that copies, moves and trashes files and folder trees for the
// file and folder back ends. It never loses what is already on disk: whatever it writes goes
// under a hidden staging sibling of the destination, which takes the real name in one rename
// once it is whole. It returns 'POSX' + errno codes and pushes nothing.
//
// Copy (choices and limits):
// - File data: ioctl(FICLONE) (a reflink), else a copy_file_range loop, else read/write. Then the
//   owner (only when running as root, before the mode so set-id bits survive), extended
//   attributes, the mode (07777) and the access and modification times. Where the destination
//   cannot hold owners, modes or extended attributes (ENOSYS, ENOTSUP/EOPNOTSUPP, or EPERM on FAT,
//   exFAT and FUSE file systems), the copy goes on without them and says so (VCopyControl). Owner and mode
//   are set only where the new item's differ: a file inside a staged folder is made with its permission bits
//   (the folder stays closed to others until it is whole), a file staged alone with 0600. Folders get mode
//   and times after their contents. Below a destination folder with a default ACL, the copies drop the ACLs
//   they inherit from it and keep their sources' (as cp -a does).
// - A symbolic link is copied as a link, never followed; a FIFO is re-created with mkfifoat; device
//   and socket files are refused with ENOTSUP and the item's path in outFailedItem. Links and
//   FIFOs are never opened for reading or writing, neither the source nor the copy: held by O_PATH
//   descriptors, they get what a file gets (owner, extended attributes and ACLs, mode for a FIFO,
//   times), the calls that take no O_PATH descriptor going by its /proc/self/fd path (so a tree
//   holding them needs /proc). A link has no mode and no ACL.
// - A source item is used only as the walk listed it (lstat): it is opened without following a
//   link and without waiting (a file O_NONBLOCK | O_NOCTTY; a folder O_NONBLOCK | O_DIRECTORY, for
//   which the kernel refuses anything else before opening it; a link or FIFO O_PATH), and its
//   descriptor must show the same kind, device and inode; else the copy fails naming it, with
//   ESTALE (ENOTDIR for a folder whose name now holds something else). An item swapped between
//   the listing and the open, a file for a FIFO (whose open would wait for a writer with no end)
//   or for another file, thus fails the copy and is never read (a FIFO or device put in a file's
//   place sees one open and close, nothing more). A file's descriptor keeps O_NONBLOCK, which
//   reads, lseek, copy_file_range and FICLONE of a regular file ignore. A file under another
//   process's write lease fails with EWOULDBLOCK rather than wait for the lease to be broken.
// - Inside one copy, names of one inode (st_nlink > 1) stay hard links to the first copy.
// - Trees are walked relative to open descriptors (openat with O_NOFOLLOW | O_DIRECTORY), on a
//   stack of open folders (XLinuxFolderTrail), so neither path length nor a link leads the walk
//   out of the tree, and time and memory grow linearly with the depth: no path is built but the
//   one a failure names (and, for a hard link, the path of its first copy). A destination inside
//   the source (compared by device and inode of the destination's ancestors) is refused with
//   EINVAL. What is mounted inside the source is copied with it, as cp -a does.
// - Staging (XLinuxStaging): the copy is made under a claimed staging name in the destination folder,
//   made durable (XLinuxWriteBack: syncfs once the whole copy is written, its data already sent
//   to the disk while the copy went on), then put in place without replacing, or with a plain
//   (atomic) rename over the destination with inReplace. A failure removes the staged item.
//   Before every copy, the leftovers of processes that are gone are removed from the destination
//   folder.
// - A copy given a VCopyControl asks it before each item and between pieces of data, and stops
//   with ECANCELED (the staged item removed) when told to.
// - Files with holes keep them (SEEK_DATA / SEEK_HOLE, as cp --sparse=auto).
// - A copy may also start from an open folder (CopyToStagingAt): it copies what the descriptor
//   holds, into a folder given by descriptor too, never looking either path up again.
// - Replacing an existing folder is not done here (a rename cannot replace a non-empty folder,
//   ENOTEMPTY): the folder layer copies the new tree into a staging item (CopyToStaging),
//   exchanges the two and removes the old one, so a killed replace leaves only claimed staging
//   items that the next copy removes.
//
// Move: renameat2(RENAME_NOREPLACE) (a plain rename with inReplace); on EXDEV a staged copy, and
// the source is removed only once the copy is in place.
//
// Trash (freedesktop.org Trash specification 1.0):
// - The home trash is $XDG_DATA_HOME/Trash (an absolute $XDG_DATA_HOME, else
//   $HOME/.local/share/Trash); it takes items on the device of $XDG_DATA_HOME's folder. $HOME and
//   $XDG_DATA_HOME are used as given, also under sudo with the user's HOME, as desktop trash tools
//   do: root-owned items then land in that user's trash.
// - Other items go to the trash of their $topdir (the highest ancestor on the item's device):
//   $topdir/.Trash/$uid when .Trash is a real folder (not a link) with the sticky bit and $uid in
//   it passes the checks below, else $topdir/.Trash-$uid.
// - A trash is used only when it is the running user's own: the trash folder and its files/ and
//   info/ are made (0700) where missing, opened without following a link (files/ and info/
//   relative to the checked trash folder, never by a path looked up again), and must be folders
//   owned by the process's effective user that neither group nor others may write. The home trash
//   may also belong to the owner of the home folder (a root process given a user's HOME, as
//   desktop trash tools allow). Anything else (another user's .Trash-$uid, even one open to all, a
//   link at files/) is refused with EPERM or ENOTDIR, and nothing is moved.
// - A rename cannot leave a mount, and a bind mount of a folder of the same file system shows no
//   device boundary. So the home trash takes only items whose folder is on its own mount (statx
//   mount IDs), and $topdir is never above the mount point of the item's folder (the mount table,
//   XLinuxVolumes, read again when it does not know that mount yet).
// - "info/NAME.trashinfo" is created exclusively first ("Path=" percent-encoded, absolute in the
//   home trash, relative to $topdir otherwise; "DeletionDate=" in local time), then the item is
//   renamed to "files/NAME" without replacing; the info file goes when that fails. Taken names
//   give "NAME.2", "NAME.3", ... Nothing is copied across devices: EXDEV is a failure.
// - A name in an open folder (MoveToTrashAt) is renamed from the descriptor; the folder's present
//   path (/proc/self/fd) stands for the item's path above. An item claimed under a hidden name for
//   its disposal goes as the name it had (MoveToTrashAs), which its caller records first.
#pragma once

#include "toolbox/kernel/errors/VError.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zorn
{

// The system calls the file back ends make where a fault matters (the engine's copies, moves and
// removals, the staging's placing, an open file's transfers): the one table tests replace to
// inject faults (SetCalls; Reset restores the system's). Each keeps the signature of the call it
// stands for.
struct VCopyControl;
class XLinuxFd;

struct XLinuxCopyCalls
{
    int (*fFiclone)(int inDest, int inSource);
    ssize_t (*fCopyFileRange)(int, loff_t*, int, loff_t*, size_t, unsigned int);
    ssize_t (*fRead)(int, void*, size_t);
    ssize_t (*fWrite)(int, const void*, size_t);
    int (*fMkdirat)(int, const char*, mode_t);
    int (*fFsetxattr)(int, const char*, const void*, size_t, int);
    int (*fRenameat2)(int, const char*, int, const char*, unsigned int);
    int (*fSyncfs)(int);
    int (*fLinkat)(int, const char*, int, const char*, int);
    int (*fSymlinkat)(const char*, int, const char*);
    int (*fOpenat)(int, const char*, int, mode_t);
    int (*fUnlinkat)(int, const char*, int);             // removing trees
    ssize_t (*fPread)(int, void*, size_t, off_t);        // an open file's reads
    ssize_t (*fPwrite)(int, const void*, size_t, off_t); // an open file's writes
};

class XLinuxCopyEngine
{
public:
    // Copies the item at inSource (a file, link, FIFO or folder tree; a final link is copied as a
    // link) to inDestination (the full path of the new item). With inReplace an existing
    // destination file is replaced atomically once the copy is whole; without it an existing
    // destination fails with EEXIST. outFailedItem, when given, receives the path of the item
    // the copy failed on: the source's item when reading it failed; otherwise the copy's item,
    // named under inDestination (not the staging name), or for a permission denied the folder
    // that refused it; empty when the failure concerns no single item. ioControl, when given, may
    // stop the copy and learns what the destination could not keep (VCopyControl).
    static VError Copy(const std::string& inSource, const std::string& inDestination, bool inReplace,
                       std::string* outFailedItem = nullptr, VCopyControl* ioControl = nullptr);
    // Copies the item at inSource (as Copy does) into a new staging item beside inTarget (in its
    // folder), made durable and left there with the marker that claims it (XLinuxStaging); its
    // full path in outStaging. For the caller to put in place, then to let go of with
    // XLinuxStaging::Discard. A failure leaves nothing staged, and names a failed item inside the
    // copy under inTarget. ioControl as Copy takes it.
    static VError CopyToStaging(const std::string& inSource, const std::string& inTarget,
                                std::string& outStaging, std::string* outFailedItem = nullptr,
                                VCopyControl* ioControl = nullptr);
    // CopyToStaging from the folder open at inSourceFd (a descriptor of the folder itself; O_PATH
    // will do) into a new staging item in the folder open at inDir: the copy is of the folder the
    // descriptor holds, whatever its path names by now. inSourceShown is the source's path as its
    // user knows it, inTargetShown the full path of the item the copy is for (its folder being
    // inDir's); failures name items under them. The staging item's name (in inDir) in
    // outStagingName.
    static VError CopyToStagingAt(int inSourceFd, const std::string& inSourceShown, int inDir,
                                  const std::string& inTargetShown, std::string& outStagingName,
                                  std::string* outFailedItem = nullptr, VCopyControl* ioControl = nullptr);
    // Moves the item (above).
    static VError Move(const std::string& inSource, const std::string& inDestination, bool inReplace,
                       std::string* outFailedItem = nullptr);
    static VError MoveToTrash(const std::string& inItem);
    // Moves inName, in the folder open at inDir, to the Trash as MoveToTrash does; the rename goes
    // from the descriptor. The folder's present path (/proc/self/fd) finds the Trash and fills
    // "Path=".
    static VError MoveToTrashAt(int inDir, const std::string& inName);
    // Moves inName, in the folder open at inDir, to the Trash as the item inShownName of that folder
    // was (an item claimed under another name for its disposal, XLinuxStaging): the entry takes
    // inShownName's name, and "Path=" names it, so that a restore puts it back there. Names taken in
    // files/ or info/ are passed over; inBeforeInfo is given the entry's name before its info file
    // is made, and a failure it returns (an errno) stops the move with nothing made.
    static VError MoveToTrashAs(int inDir, const std::string& inName, const std::string& inShownName,
                                const std::function<int(const std::string&)>& inBeforeInfo);
    // The Trash that MoveToTrashAs would move an item shown as inShownName of the folder open at
    // inDir into (on that folder's device): its files/ and info/ folders, open and checked, in
    // outFiles and outInfo, and what each info file for that item begins with ("[Trash Info]" and
    // its "Path=" line) in outInfoHead. 0 or the errno.
    static int OpenTrashAs(int inDir, const std::string& inShownName, XLinuxFd& outFiles, XLinuxFd& outInfo,
                           std::string& outInfoHead);

    // How a removal treats what it meets. kPlain gives a folder its owner's read, write and search
    // access where it lacks them; kForced (XLinuxFolder::DeleteForced) also clears the immutable
    // flag of the folders it enters and of the files that refuse to go, and fails with ENOENT when
    // the item asked for is absent.
    enum class RemoveMode
    {
        kPlain,
        kForced
    };
    // Removes a tree (or a file or link) without following links; 0 when it is absent. A mount
    // point met on the way (a bind mount of the same file system too: XLinuxVolumes::IsMountRoot),
    // the item itself included, is neither entered nor removed: it stays with what it holds and
    // its ancestors, the rest goes, and the result is EBUSY with each mount point's path (under
    // inPath) added to outMountPoints when given. The first other failure stops the removal. The
    // walk keeps a bounded number of folders open (XLinuxFolderTrail): any depth is removed, in
    // time and memory linear in it.
    static VError RemoveTree(const std::string& inPath, std::vector<std::string>* outMountPoints = nullptr);

    // Copies the extended attributes (ACLs among them) of the open item inFrom to inTo, leaving
    // out those the caller may not set, as the copies do; 0 or the errno.
    static int CopyExtendedAttributes(int inFrom, int inTo);
    // Removes inName in the folder open at inDir (a tree with all it holds) as RemoveTree does; the
    // paths of mount points are relative to that folder (inName/...).
    static VError RemoveTreeAt(int inDir, const char* inName,
                               std::vector<std::string>* outMountPoints = nullptr,
                               RemoveMode inMode = RemoveMode::kPlain);

    // The bytes a copy writes between two early write-backs (XLinuxWriteBack), so that tests reach
    // the write-back with small trees; 0 restores the default.
    static void SetWriteBackStepForTests(uint64_t inBytes);

    // Runs inFunction inline, unless the caller is a fiber task: then on a worker thread while
    // the fiber waits on a VSyncEvent, so that a long file operation does not hold the fibers'
    // thread. inFunction must not touch the calling task's error context.
    static void RunBlockingOffFiber(const std::function<void()>& inFunction);

    // A snapshot of the table: a test swapping it changes no operation already under way.
    static XLinuxCopyCalls GetCalls();
    static void SetCalls(const XLinuxCopyCalls& inCalls);
    static void ResetCalls();
    static XLinuxCopyCalls GetSystemCalls();
};

} // namespace zorn
