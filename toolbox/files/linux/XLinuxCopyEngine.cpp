// Portable files use the C and C++ libraries and ICU only; system calls, /proc and glibc
// extensions live in this linux/ back end.
#include "toolbox/files/linux/XLinuxCopyEngine.h"

#include "toolbox/files/VCopyControl.h"

#include "toolbox/files/linux/XLinuxErrno.h"
#include "toolbox/files/linux/XLinuxFd.h"
#include "toolbox/files/linux/XLinuxFolderTrail.h"
#include "toolbox/files/linux/XLinuxStaging.h"
#include "toolbox/files/linux/XLinuxVolumes.h"
#include "toolbox/files/linux/XLinuxWriteBack.h"
#include "toolbox/kernel/locks/VSyncEvent.h"
#include "toolbox/kernel/tasks/VTask.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace zorn
{

namespace
{

// ---------------------------------------------------------------------------------------------
// The system calls and their seam
// ---------------------------------------------------------------------------------------------

int SystemFiclone(int inDest, int inSource)
{
    return ::ioctl(inDest, FICLONE, inSource);
}

int SystemOpenat(int inDir, const char* inName, int inFlags, mode_t inMode)
{
    return ::openat(inDir, inName, inFlags, inMode);
}

std::mutex& CallsMutex()
{
    static std::mutex sMutex;
    return sMutex;
}

XLinuxCopyCalls& CurrentCalls()
{
    static XLinuxCopyCalls sCalls = XLinuxCopyEngine::GetSystemCalls();
    return sCalls;
}

// A snapshot of the calls, so that a test swapping them mid-operation changes nothing under way.
XLinuxCopyCalls TakeCalls()
{
    std::lock_guard<std::mutex> lock(CallsMutex());
    return CurrentCalls();
}

using xlinux::Errno;

// The bytes between two early write-backs of a copy; 0 for XLinuxWriteBack's own.
std::atomic<uint64_t>& WriteBackStep()
{
    static std::atomic<uint64_t> sStep{0};
    return sStep;
}

using StFd = XLinuxFd;

int ListFolder(int inFd, std::vector<std::string>& outNames)
{
    return XLinuxFolderTrail::ListNames(inFd, outNames);
}

// The trail's current folder, -1 (errno set) when it cannot be opened again.
int CurrentOf(XLinuxFolderTrail& ioTrail)
{
    const int fd = ioTrail.Current();
    return fd >= 0 || fd == AT_FDCWD ? fd : -1;
}

// ---------------------------------------------------------------------------------------------
// Removal
// ---------------------------------------------------------------------------------------------

// Clears the immutable flag of an open file or folder, for a forced removal; what still refuses
// is the removal's failure.
void ClearImmutable(int inFd)
{
    int flags = 0;
    if (::ioctl(inFd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0)
    {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(inFd, FS_IOC_SETFLAGS, &flags);
    }
}

// A folder being emptied: its names, the next one to remove, and whether it holds a mount point,
// which keeps it (and its ancestors) in place.
struct FolderInRemoval
{
    std::vector<std::string> fNames;
    size_t fNext = 0;
    bool fKeeps = false;
};

// One removal of a tree: the walk goes down a stack of open folders (XLinuxFolderTrail), never a
// path, so that its cost is linear in the depth and no depth is too deep for it.
class TreeRemoval
{
public:
    TreeRemoval(const XLinuxCopyCalls& inCalls, int inDir, XLinuxCopyEngine::RemoveMode inMode,
                std::vector<std::string>* outMountPoints)
        : fCalls(inCalls), fTrail(inDir), fForced(inMode == XLinuxCopyEngine::RemoveMode::kForced),
          fMountPoints(outMountPoints)
    {
    }

    // Removes inName in the start folder; 0, EBUSY when mount points stayed, or the first failure.
    int Run(const std::string& inName)
    {
        int failure = _Step(inName);
        while (failure == 0 && !fFolders.empty())
        {
            FolderInRemoval& folder = fFolders.back();
            if (folder.fNext < folder.fNames.size())
            {
                failure = _Step(folder.fNames[folder.fNext++]);
                continue;
            }
            const bool keeps = folder.fKeeps;
            fFolders.pop_back();
            fTrail.Leave();
            if (keeps)
            {
                _Keep();
            }
            else
            {
                failure = _RemoveFolder(fFolders.empty() ? inName : _Current());
            }
        }
        return failure != 0 ? failure : (fKept ? EBUSY : 0);
    }

private:
    // The name the walk stands on in the current folder.
    const std::string& _Current() const { return fFolders.back().fNames[fFolders.back().fNext - 1]; }

    // The current folder stays, because of what it holds.
    void _Keep()
    {
        if (fFolders.empty())
        {
            fKept = true;
        }
        else
        {
            fFolders.back().fKeeps = true;
        }
    }

    // Removes a file, link or special file, or enters a folder to empty it.
    int _Step(const std::string& inName)
    {
        const int dir = CurrentOf(fTrail);
        if (dir == -1)
        {
            return errno;
        }
        struct statx item = {};
        if (::statx(dir, inName.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                    STATX_TYPE | STATX_MODE | STATX_MNT_ID, &item) != 0)
        {
            // Gone already: nothing to do, unless the item a forced removal was asked for is missing.
            return errno == ENOENT && !(fForced && fFolders.empty()) ? 0 : errno;
        }
        if (XLinuxVolumes::IsMountRoot(dir, item))
        {
            // Never entered nor removed: what is mounted there is not the tree's.
            if (fMountPoints != nullptr)
            {
                fMountPoints->push_back(fTrail.PathOf(inName));
            }
            fKept = true;
            _Keep();
            return 0;
        }
        if (!S_ISDIR(item.stx_mode))
        {
            if (fCalls.fUnlinkat(dir, inName.c_str(), 0) == 0 || errno == ENOENT)
            {
                return 0;
            }
            const int failure = errno;
            if (!fForced || !S_ISREG(item.stx_mode))
            {
                return failure;
            }
            // A locked file: unlocked and removed again.
            const XLinuxFd fd(::openat(dir, inName.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
            if (!fd.IsOpen())
            {
                return failure;
            }
            ClearImmutable(fd.Get());
            return fCalls.fUnlinkat(dir, inName.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
        }
        // Folders without owner read, write and search access get them first (a copied read-only
        // folder must go too).
        const mode_t mode = item.stx_mode & 07777;
        int failure = fTrail.Enter(inName);
        if (failure == EACCES && ::fchmodat(dir, inName.c_str(), mode | 0700, 0) == 0)
        {
            failure = fTrail.Enter(inName);
        }
        if (failure != 0)
        {
            return failure;
        }
        const int fd = fTrail.Current();
        if (fForced)
        {
            ClearImmutable(fd);
        }
        if ((mode & 0300) != 0300)
        {
            ::fchmod(fd, mode | 0700);
        }
        FolderInRemoval folder;
        failure = ListFolder(fd, folder.fNames);
        if (failure != 0)
        {
            fTrail.Leave();
            return failure;
        }
        fFolders.push_back(std::move(folder));
        return 0;
    }

    int _RemoveFolder(const std::string& inName)
    {
        const int dir = CurrentOf(fTrail);
        if (dir == -1)
        {
            return errno;
        }
        return fCalls.fUnlinkat(dir, inName.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
    }

    const XLinuxCopyCalls& fCalls;
    XLinuxFolderTrail fTrail;
    std::vector<FolderInRemoval> fFolders;
    bool fForced;
    bool fKept = false;
    std::vector<std::string>* fMountPoints;
};

int RemoveAt(const XLinuxCopyCalls& inCalls, int inDir, const char* inName,
             XLinuxCopyEngine::RemoveMode inMode = XLinuxCopyEngine::RemoveMode::kPlain,
             std::vector<std::string>* outMountPoints = nullptr)
{
    return TreeRemoval(inCalls, inDir, inMode, outMountPoints).Run(inName);
}

void SplitPath(const std::string& inPath, std::string& outParent, std::string& outName)
{
    std::string path = inPath;
    while (path.size() > 1 && path.back() == '/')
    {
        path.pop_back();
    }
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
    {
        outParent = ".";
        outName = path;
    }
    else
    {
        outParent = slash == 0 ? "/" : path.substr(0, slash);
        outName = path.substr(slash + 1);
    }
    if (outName == "." || outName == "..")
    {
        outName.clear();
    }
}

int RenameIn(const XLinuxCopyCalls& inCalls, int inFromDir, const char* inFrom, int inToDir, const char* inTo,
             bool inReplace)
{
    return XLinuxStaging::Place(inCalls, inFromDir, inFrom, inToDir, inTo,
                                inReplace ? XLinuxStaging::Placement::kReplace
                                          : XLinuxStaging::Placement::kNoReplace);
}

// ---------------------------------------------------------------------------------------------
// Copy
// ---------------------------------------------------------------------------------------------

struct CopyContext
{
    XLinuxCopyCalls fCalls;
    XLinuxWriteBack* fWriteBack = nullptr; // told of every byte written
    bool fAsRoot = false;
    int fRootDir = -1; // the destination's folder: hard links are made relative to it
    std::map<std::pair<dev_t, ino_t>, std::string> fLinked;
    std::string fFailedItem;
    // Set by a failure that reading the source met (SourceFailure); any other failure concerns
    // the copy. Read only where the failed item is named (TreeCopy).
    bool fSourceFailed = false;
    // The destination as the caller named it, and the staging name the copy is made under: an item
    // of the copy is named under the destination's name, not the staging one.
    std::string fDestination;
    std::string fStaging;
    // The source as the walk names it (a path, or "." below an open folder) and as failures name
    // it.
    std::string fSource;
    std::string fSourceShown;
    // The destination's folder has a default ACL, which every item made below it inherits: the
    // copies drop what they inherited and keep only their sources' ACLs, as cp -a does.
    bool fDropInheritedACLs = false;
    // Set once the destination's file system has refused a reflink or an in-kernel copy, so that
    // the other files of the tree do not ask again.
    bool fNoClone = false;
    bool fNoCopyRange = false;
    // Asked between items and pieces of data (VCopyControl); null: never stops.
    const std::function<bool()>* fShouldStop = nullptr;
    // What the destination refused to hold (VCopyControl's bits), and whether it is FAT-like: its
    // modes and owners are the mount's, and it refuses changing them with EPERM.
    uint32_t fUnkept = 0;
    bool fFatLike = false;
};

// A failure met reading the source (its errno, kept as the call left it), for the failed item's
// name.
int SourceFailure(CopyContext& ioContext)
{
    const int failure = errno;
    ioContext.fSourceFailed = true;
    return failure;
}

// A source item that is no longer what the walk listed (another kind of item, or another item
// under its name): the copy fails with ESTALE, as the source trail does for a folder changed under
// it, rather than copy what it did not check.
int ChangedSource(CopyContext& ioContext)
{
    errno = ESTALE;
    return SourceFailure(ioContext);
}

// Whether the item open now is the one listed: the same kind, device and inode.
bool IsListedItem(const struct stat& inOpened, const struct stat& inListed)
{
    return (inOpened.st_mode & S_IFMT) == (inListed.st_mode & S_IFMT) && inOpened.st_dev == inListed.st_dev &&
           inOpened.st_ino == inListed.st_ino;
}

// An item whose metadata the copy reads or sets, source or copy: through a descriptor open on it
// (files and folders), or through an O_PATH descriptor (FIFOs and links, which are never opened
// for reading or writing). The calls that take no O_PATH descriptor go by its /proc/self/fd path,
// which the kernel resolves to that very inode (a link itself, not what it names) without opening
// it. The calls keep the system's convention: -1 with errno set on failure.
class ItemHandle
{
public:
    static ItemHandle Open(int inFd) { return ItemHandle(inFd, false); }
    static ItemHandle PathOnly(int inFd) { return ItemHandle(inFd, true); }

    int Stat(struct stat& outStatus) const { return ::fstat(fFd, &outStatus); }
    ssize_t ListAttributes(char* outNames, size_t inSize) const
    {
        return _IsPathOnly() ? ::listxattr(fSelf, outNames, inSize) : ::flistxattr(fFd, outNames, inSize);
    }
    ssize_t GetAttribute(const char* inName, void* outValue, size_t inSize) const
    {
        return _IsPathOnly() ? ::getxattr(fSelf, inName, outValue, inSize)
                             : ::fgetxattr(fFd, inName, outValue, inSize);
    }
    int SetAttribute(const XLinuxCopyCalls& inCalls, const char* inName, const void* inValue,
                     size_t inSize) const
    {
        return _IsPathOnly() ? ::setxattr(fSelf, inName, inValue, inSize, 0)
                             : inCalls.fFsetxattr(fFd, inName, inValue, inSize, 0);
    }
    int RemoveAttribute(const char* inName) const
    {
        return _IsPathOnly() ? ::removexattr(fSelf, inName) : ::fremovexattr(fFd, inName);
    }
    int Chown(uid_t inOwner, gid_t inGroup) const
    {
        return _IsPathOnly() ? ::fchownat(fFd, "", inOwner, inGroup, AT_EMPTY_PATH)
                             : ::fchown(fFd, inOwner, inGroup);
    }
    int Chmod(mode_t inMode) const { return _IsPathOnly() ? ::chmod(fSelf, inMode) : ::fchmod(fFd, inMode); }
    int SetTimes(const struct timespec inTimes[2]) const
    {
        return _IsPathOnly() ? ::utimensat(AT_FDCWD, fSelf, inTimes, 0) : ::futimens(fFd, inTimes);
    }

private:
    ItemHandle(int inFd, bool inPathOnly) : fFd(inFd)
    {
        if (inPathOnly)
        {
            std::snprintf(fSelf, sizeof(fSelf), "/proc/self/fd/%d", inFd);
        }
    }
    bool _IsPathOnly() const { return fSelf[0] != '\0'; }

    int fFd;
    char fSelf[32] = {}; // empty for an open descriptor
};

bool ShouldStop(const CopyContext& inContext)
{
    return inContext.fShouldStop != nullptr && *inContext.fShouldStop && (*inContext.fShouldStop)();
}

// Whether a failure to set metadata of kind inKind (a VCopyControl bit) on a new item is the
// destination file system's limit, which the copy goes on without; it is then noted.
bool IsUnkept(CopyContext& ioContext, int inErrno, uint32_t inKind)
{
    const bool unkept = inErrno == ENOSYS || inErrno == ENOTSUP || inErrno == EOPNOTSUPP ||
                        (inErrno == EPERM && ioContext.fFatLike);
    if (unkept)
    {
        ioContext.fUnkept |= inKind;
    }
    return unkept;
}

// Whether the file system of the folder open at inDir keeps modes and owners only as its mount
// says (FAT, exFAT, and FUSE, which serves exFAT, NTFS and FAT drivers among others).
bool IsFatLike(int inDir)
{
    struct statfs status = {};
    if (::fstatfs(inDir, &status) != 0)
    {
        return false;
    }
    const auto type = static_cast<unsigned long>(status.f_type);
    return type == MSDOS_SUPER_MAGIC || type == EXFAT_SUPER_MAGIC || type == FUSE_SUPER_MAGIC;
}

bool IsIgnoredXattrFailure(CopyContext& ioContext, int inErrno, const char* inName)
{
    // Only root may set most namespaces other than user.*; like cp -a, a copy made by someone
    // else keeps what it may.
    if (inErrno == EPERM && std::strncmp(inName, "user.", 5) != 0)
    {
        return true;
    }
    return IsUnkept(ioContext, inErrno, VCopyControl::kUnkeptExtendedAttributes);
}

// Copies the extended attributes of inFrom to inTo; outSetAny, when given, tells whether any was
// set (an ACL among them sets the mode too).
int CopyXattrs(CopyContext& ioContext, const ItemHandle& inFrom, const ItemHandle& inTo,
               bool* outSetAny = nullptr)
{
    ssize_t size = inFrom.ListAttributes(nullptr, 0);
    if (size <= 0)
    {
        return size == 0 || errno == ENOTSUP || errno == EOPNOTSUPP ? 0 : SourceFailure(ioContext);
    }
    std::vector<char> names(static_cast<size_t>(size) + 1);
    size = inFrom.ListAttributes(names.data(), names.size());
    if (size < 0)
    {
        return SourceFailure(ioContext);
    }
    std::vector<char> value;
    for (const char* name = names.data(); name < names.data() + size; name += std::strlen(name) + 1)
    {
        ssize_t length = inFrom.GetAttribute(name, nullptr, 0);
        if (length < 0)
        {
            if (errno == ENODATA)
            {
                continue;
            }
            return SourceFailure(ioContext);
        }
        value.resize(static_cast<size_t>(length) + 1);
        length = inFrom.GetAttribute(name, value.data(), value.size());
        if (length < 0)
        {
            return SourceFailure(ioContext);
        }
        if (inTo.SetAttribute(ioContext.fCalls, name, value.data(), static_cast<size_t>(length)) != 0)
        {
            const int failure = errno;
            if (!IsIgnoredXattrFailure(ioContext, failure, name))
            {
                return failure;
            }
        }
        else if (outSetAny != nullptr)
        {
            *outSetAny = true;
        }
    }
    return 0;
}

bool IsUnsupported(int inErrno)
{
    return inErrno == EXDEV || inErrno == ENOSYS || inErrno == EOPNOTSUPP || inErrno == EINVAL ||
           inErrno == ENOTTY;
}

// The most one call copies. Each call's bytes are told to the write-back once the call is done: a
// file written by one call is sent to the disk only once whole, so that the write-back does not
// contend with its writing (both need the file's block map), and a larger file in steps of this.
constexpr off_t kSpanChunk = off_t{256} << 20;

// Copies inLength bytes (fewer when the source ends first) from the present offset of inFrom to
// the present offset of inTo: in the kernel where it can, else by reading and writing.
int CopySpan(CopyContext& ioContext, int inFrom, int inTo, off_t inLength)
{
    const XLinuxCopyCalls& calls = ioContext.fCalls;
    off_t copied = 0;
    while (!ioContext.fNoCopyRange && copied < inLength)
    {
        if (ShouldStop(ioContext))
        {
            return ECANCELED;
        }
        const auto chunk = static_cast<size_t>(std::min<off_t>(inLength - copied, kSpanChunk));
        ssize_t count = calls.fCopyFileRange(inFrom, nullptr, inTo, nullptr, chunk, 0);
        if (count > 0)
        {
            copied += count;
            ioContext.fWriteBack->Add(static_cast<uint64_t>(count));
            continue;
        }
        if (count == 0)
        {
            return 0;
        }
        if (errno == EINTR)
        {
            continue;
        }
        // Nothing copied yet and the kernel cannot do it here: fall back to reading and writing.
        if (copied == 0 && IsUnsupported(errno))
        {
            ioContext.fNoCopyRange = true;
            break;
        }
        return errno;
    }
    if (copied >= inLength)
    {
        return 0;
    }
    std::vector<char> buffer(size_t{256} * 1024);
    while (copied < inLength)
    {
        if (ShouldStop(ioContext))
        {
            return ECANCELED;
        }
        const auto chunk = static_cast<size_t>(std::min<off_t>(inLength - copied, off_t(buffer.size())));
        ssize_t count = calls.fRead(inFrom, buffer.data(), chunk);
        if (count < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return SourceFailure(ioContext);
        }
        if (count == 0)
        {
            return 0;
        }
        for (ssize_t done = 0; done < count;)
        {
            ssize_t written = calls.fWrite(inTo, buffer.data() + done, static_cast<size_t>(count - done));
            if (written < 0)
            {
                if (errno == EINTR)
                {
                    continue;
                }
                return errno;
            }
            done += written;
        }
        copied += count;
        ioContext.fWriteBack->Add(static_cast<uint64_t>(count));
    }
    return 0;
}

// Copies only the data extents of a file with holes (SEEK_DATA / SEEK_HOLE, as cp --sparse=auto
// does), then sets the size, so the holes stay holes. ENOTSUP (to copy it whole) where the file
// system cannot tell.
int CopySparse(CopyContext& ioContext, int inFrom, int inTo, off_t inSize)
{
    off_t position = 0;
    while (position < inSize)
    {
        const off_t data = ::lseek(inFrom, position, SEEK_DATA);
        if (data < 0)
        {
            if (errno == ENXIO) // only a hole up to the end
            {
                break;
            }
            return position == 0 && (errno == EINVAL || errno == ENOTSUP) ? ENOTSUP : errno;
        }
        if (data >= inSize)
        {
            break;
        }
        off_t hole = ::lseek(inFrom, data, SEEK_HOLE);
        if (hole < 0)
        {
            return errno;
        }
        hole = std::min(hole, inSize);
        if (::lseek(inFrom, data, SEEK_SET) < 0 || ::lseek(inTo, data, SEEK_SET) < 0)
        {
            return errno;
        }
        if (int failure = CopySpan(ioContext, inFrom, inTo, hole - data); failure != 0)
        {
            return failure;
        }
        position = hole;
    }
    return ::ftruncate(inTo, inSize) == 0 ? 0 : errno;
}

int CopyData(CopyContext& ioContext, int inFrom, int inTo, const struct stat& inStatus)
{
    const XLinuxCopyCalls& calls = ioContext.fCalls;
    if (!ioContext.fNoClone)
    {
        if (calls.fFiclone(inTo, inFrom) == 0)
        {
            return 0;
        }
        ioContext.fNoClone = IsUnsupported(errno);
    }
    // Fewer blocks than the size needs: the file has holes. The size seen at the start is what is
    // copied; no call to find the end.
    if (static_cast<off_t>(inStatus.st_blocks) * 512 < inStatus.st_size)
    {
        const int failure = CopySparse(ioContext, inFrom, inTo, inStatus.st_size);
        if (failure != ENOTSUP)
        {
            return failure;
        }
        if (::lseek(inFrom, 0, SEEK_SET) < 0 || ::lseek(inTo, 0, SEEK_SET) < 0)
        {
            return errno;
        }
    }
    return CopySpan(ioContext, inFrom, inTo, inStatus.st_size);
}

// Removes the access ACL of inItem, and with inFolder its default ACL; 0 (also when it had none) or
// the errno.
int DropACLs(const ItemHandle& inItem, bool inFolder)
{
    auto drop = [&inItem](const char* inName)
    {
        return inItem.RemoveAttribute(inName) == 0 || errno == ENODATA || errno == ENOTSUP ||
                       errno == EOPNOTSUPP || errno == ENOSYS
                   ? 0
                   : errno;
    };
    const int failure = drop("system.posix_acl_access");
    return failure == 0 && inFolder ? drop("system.posix_acl_default") : failure;
}

// Owner (as root), extended attributes, mode and times of a copy, from its source's status. The
// owner and the mode are changed only where the new item's differ: each change is one more write
// of its inode. A link has no mode and carries no ACL (it inherits none): it gets its owner, its
// other extended attributes and its times.
int FinishItem(CopyContext& ioContext, const ItemHandle& inFrom, const ItemHandle& inTo,
               const struct stat& inStatus)
{
    struct stat made = {};
    if (inTo.Stat(made) != 0)
    {
        return errno;
    }
    const bool link = S_ISLNK(inStatus.st_mode);
    const bool changeOwner =
        ioContext.fAsRoot && (made.st_uid != inStatus.st_uid || made.st_gid != inStatus.st_gid);
    if (changeOwner && inTo.Chown(inStatus.st_uid, inStatus.st_gid) != 0)
    {
        if (const int failure = errno; !IsUnkept(ioContext, failure, VCopyControl::kUnkeptOwners))
        {
            return failure;
        }
    }
    bool setAttribute = false;
    if (ioContext.fDropInheritedACLs && !link)
    {
        if (int failure = DropACLs(inTo, S_ISDIR(inStatus.st_mode)); failure != 0)
        {
            return failure;
        }
        setAttribute = true;
    }
    if (int failure = CopyXattrs(ioContext, inFrom, inTo, &setAttribute); failure != 0)
    {
        return failure;
    }
    // A new owner may clear set-id bits and an ACL sets the mode: then the mode is set again.
    const mode_t mode = inStatus.st_mode & 07777;
    if (!link && (changeOwner || setAttribute || (made.st_mode & 07777) != mode) && inTo.Chmod(mode) != 0)
    {
        if (const int failure = errno; !IsUnkept(ioContext, failure, VCopyControl::kUnkeptModes))
        {
            return failure;
        }
    }
    const struct timespec times[2] = {inStatus.st_atim, inStatus.st_mtim};
    return inTo.SetTimes(times) == 0 ? 0 : errno;
}

// Makes inToName (in the folder open at inToDir) a name of the copy already made at inFirst
// (relative to the copy's folder): in one call, or, where inFirst is too long for one, from its
// folder opened a component at a time.
int LinkToFirstCopy(const CopyContext& inContext, const std::string& inFirst, int inToDir,
                    const char* inToName)
{
    const XLinuxCopyCalls& calls = inContext.fCalls;
    if (calls.fLinkat(inContext.fRootDir, inFirst.c_str(), inToDir, inToName, 0) == 0)
    {
        return 0;
    }
    if (errno != ENAMETOOLONG)
    {
        return errno;
    }
    XLinuxFd folder;
    int dir = inContext.fRootDir;
    size_t start = 0;
    for (size_t slash = inFirst.find('/'); slash != std::string::npos; slash = inFirst.find('/', start))
    {
        folder = XLinuxFd(::openat(dir, inFirst.substr(start, slash - start).c_str(),
                                   O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.IsOpen())
        {
            return errno;
        }
        dir = folder.Get();
        start = slash + 1;
    }
    return calls.fLinkat(dir, inFirst.c_str() + start, inToDir, inToName, 0) == 0 ? 0 : errno;
}

// inNested: the file is made inside the staged folder, which only its owner can enter until the
// copy is whole; it is then made with its permission bits, which mostly spares setting them again.
// A file staged alone is made readable by its owner only until it is whole.
// inTo: the trail of the copy, whose path names the new file for the other names of its inode.
// inListed: the source's status as the walk listed it.
int CopyFile(CopyContext& ioContext, int inFromDir, const char* inFromName, int inToDir, const char* inToName,
             const XLinuxFolderTrail& inTo, const struct stat& inListed, bool inNested)
{
    const XLinuxCopyCalls& calls = ioContext.fCalls;
    if (inListed.st_nlink > 1)
    {
        // Another name of a file already copied (and checked when it was opened): linked, not read.
        auto found = ioContext.fLinked.find(std::make_pair(inListed.st_dev, inListed.st_ino));
        if (found != ioContext.fLinked.end())
        {
            return LinkToFirstCopy(ioContext, found->second, inToDir, inToName);
        }
    }
    // The name may stand for something else by now: a FIFO, whose open would wait for a writer
    // with no end, a device, or another file. So it is opened without waiting and without becoming
    // a terminal, and what the descriptor holds must be the file listed.
    StFd from(
        calls.fOpenat(inFromDir, inFromName, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, 0));
    struct stat status = {};
    if (from.Get() < 0 || ::fstat(from.Get(), &status) != 0)
    {
        return SourceFailure(ioContext);
    }
    if (!IsListedItem(status, inListed))
    {
        return ChangedSource(ioContext);
    }
    // O_NONBLOCK stays: reads, lseek, copy_file_range and FICLONE of a regular file ignore it (a
    // FUSE daemon is told of it, and could at worst fail a read with EAGAIN, which fails the copy),
    // and clearing it would cost one more call per file.
    const mode_t mode = inNested ? (status.st_mode & 0777) : 0600;
    StFd to(calls.fOpenat(inToDir, inToName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (to.Get() < 0)
    {
        return errno;
    }
    if (int failure = CopyData(ioContext, from.Get(), to.Get(), status); failure != 0)
    {
        return failure;
    }
    if (int failure = FinishItem(ioContext, ItemHandle::Open(from.Get()), ItemHandle::Open(to.Get()), status);
        failure != 0)
    {
        return failure;
    }
    if (status.st_nlink > 1)
    {
        ioContext.fLinked.emplace(std::make_pair(status.st_dev, status.st_ino), inTo.PathOf(inToName));
    }
    return 0;
}

// Links and FIFOs: made by name, and never opened for reading or writing, neither the source nor
// the copy: both are held by O_PATH descriptors, the source's checked to be the item listed
// (inListed). The copy then gets what a file gets (FinishItem).
int CopySpecial(CopyContext& ioContext, int inFromDir, const char* inFromName, int inToDir,
                const char* inToName, const struct stat& inListed)
{
    const XLinuxCopyCalls& calls = ioContext.fCalls;
    StFd from(calls.fOpenat(inFromDir, inFromName, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0));
    struct stat status = {};
    if (!from.IsOpen() || ::fstat(from.Get(), &status) != 0)
    {
        return SourceFailure(ioContext);
    }
    if (!IsListedItem(status, inListed))
    {
        return ChangedSource(ioContext);
    }
    if (S_ISLNK(status.st_mode))
    {
        // Some file systems give a link no size: the buffer grows until the text fits.
        std::vector<char> target(static_cast<size_t>(status.st_size) + 2);
        for (;;)
        {
            ssize_t length = ::readlinkat(from.Get(), "", target.data(), target.size());
            if (length < 0)
            {
                return SourceFailure(ioContext);
            }
            if (static_cast<size_t>(length) < target.size())
            {
                target[static_cast<size_t>(length)] = '\0';
                break;
            }
            target.resize(target.size() * 2);
        }
        if (calls.fSymlinkat(target.data(), inToDir, inToName) != 0)
        {
            return errno;
        }
    }
    else if (::mkfifoat(inToDir, inToName, 0600) != 0)
    {
        return errno;
    }
    StFd to(calls.fOpenat(inToDir, inToName, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0));
    if (!to.IsOpen())
    {
        return errno;
    }
    return FinishItem(ioContext, ItemHandle::PathOnly(from.Get()), ItemHandle::PathOnly(to.Get()), status);
}

// The path of an item of the copy that a failure concerns, under the destination's name: the item
// itself, or, for a permission denied (its folder would not let it be made), that folder.
std::string CopyItemPath(const CopyContext& inContext, const std::string& inToRelative, int inFailure)
{
    std::string path = inContext.fDestination +
                       inToRelative.substr(std::min(inContext.fStaging.size(), inToRelative.size()));
    if (inFailure == EACCES)
    {
        const size_t slash = path.rfind('/');
        path = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    }
    return path;
}

// The path of a source item the walk names inFromRelative (from the source's name on), under the
// source's shown path.
std::string SourceItemPath(const CopyContext& inContext, const std::string& inFromRelative)
{
    if (inContext.fSourceShown.empty() ||
        inFromRelative.compare(0, inContext.fSource.size(), inContext.fSource) != 0)
    {
        return inFromRelative;
    }
    return inContext.fSourceShown + inFromRelative.substr(inContext.fSource.size());
}

// A folder being copied: its source's status (its owner, mode and times are given to the copy once
// what it holds is copied), its names, and the next one to copy.
struct FolderInCopy
{
    struct stat fStatus = {};
    std::vector<std::string> fNames;
    size_t fNext = 0;
};

// One copy of a tree: the walk goes down two stacks of open folders (XLinuxFolderTrail), the
// source's and the copy's, never a path, so that its time and memory are linear in the depth and
// no depth is too deep for it. Paths are built only where a failure names an item and where a
// hard link needs the name of its first copy.
class TreeCopy
{
public:
    TreeCopy(CopyContext& ioContext, XLinuxFolderTrail& ioFrom, XLinuxFolderTrail& ioTo)
        : fContext(ioContext), fFrom(ioFrom), fTo(ioTo)
    {
    }

    // Copies inFromName in the source trail's current folder, whose status the caller listed
    // (inListed), to inToName in the copy's; 0 or the errno, the failed item named in the context.
    int Run(const std::string& inFromName, const std::string& inToName, const struct stat& inListed)
    {
        int failure = _Item(inFromName, inToName, &inListed);
        while (failure == 0 && !fFolders.empty())
        {
            FolderInCopy& folder = fFolders.back();
            if (folder.fNext < folder.fNames.size())
            {
                const std::string& name = folder.fNames[folder.fNext++];
                failure = _Item(name, name, nullptr);
                continue;
            }
            const int from = CurrentOf(fFrom);
            const int to = from == -1 ? -1 : CurrentOf(fTo);
            failure =
                to == -1 ? errno
                         : FinishItem(fContext, ItemHandle::Open(from), ItemHandle::Open(to), folder.fStatus);
            if (failure != 0)
            {
                _NameFailure(failure, std::string(), std::string());
                break;
            }
            fFolders.pop_back();
            fFrom.Leave();
            fTo.Leave();
        }
        return failure;
    }

private:
    // Copies one item of the current folder, listed by the caller (inListed) or here; a folder is
    // entered, made and listed, its items copied by the walk. Whatever the item is opened as must
    // be the item listed.
    int _Item(const std::string& inFromName, const std::string& inToName, const struct stat* inListed)
    {
        if (ShouldStop(fContext))
        {
            return ECANCELED;
        }
        struct stat status = {};
        if (inListed != nullptr)
        {
            status = *inListed;
        }
        int failure = 0;
        const int fromDir = CurrentOf(fFrom);
        const int toDir = fromDir == -1 ? -1 : CurrentOf(fTo);
        if (fromDir == -1)
        {
            failure = SourceFailure(fContext);
        }
        else if (toDir == -1)
        {
            failure = errno;
        }
        else if (inListed == nullptr &&
                 ::fstatat(fromDir, inFromName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        {
            failure = SourceFailure(fContext);
        }
        else if (S_ISDIR(status.st_mode))
        {
            failure = _EnterFolder(toDir, inFromName, inToName, status);
        }
        else if (S_ISREG(status.st_mode))
        {
            failure = CopyFile(fContext, fromDir, inFromName.c_str(), toDir, inToName.c_str(), fTo, status,
                               fTo.GetDepth() > 0);
        }
        else if (S_ISLNK(status.st_mode) || S_ISFIFO(status.st_mode))
        {
            failure = CopySpecial(fContext, fromDir, inFromName.c_str(), toDir, inToName.c_str(), status);
        }
        else
        {
            failure = ENOTSUP; // devices and sockets
            fContext.fSourceFailed = true;
        }
        if (failure != 0)
        {
            _NameFailure(failure, inFromName, inToName);
        }
        return failure;
    }

    // Both trails go one level down: into the source folder, which must be the one listed
    // (inStatus), and into its new copy (made closed to others until it is whole). A failure
    // leaves both trails where they were.
    int _EnterFolder(int inToDir, const std::string& inFromName, const std::string& inToName,
                     const struct stat& inStatus)
    {
        const XLinuxCopyCalls& calls = fContext.fCalls;
        if (int failure = fFrom.Enter(inFromName, O_NOFOLLOW | O_NONBLOCK, calls.fOpenat); failure != 0)
        {
            fContext.fSourceFailed = true;
            return failure;
        }
        if (!fFrom.IsCurrent(inStatus.st_dev, inStatus.st_ino))
        {
            fFrom.Leave();
            return ChangedSource(fContext);
        }
        int failure = calls.fMkdirat(inToDir, inToName.c_str(), 0700) == 0
                          ? fTo.Enter(inToName, O_NOFOLLOW, calls.fOpenat)
                          : errno;
        if (failure != 0)
        {
            fFrom.Leave();
            return failure;
        }
        FolderInCopy folder;
        folder.fStatus = inStatus;
        const int from = CurrentOf(fFrom);
        failure = from == -1 ? errno : ListFolder(from, folder.fNames);
        if (failure != 0)
        {
            fContext.fSourceFailed = true;
            fFrom.Leave();
            fTo.Leave();
            return failure;
        }
        fFolders.push_back(std::move(folder));
        return 0;
    }

    // Names the item a failure concerns, in the trails' current folders (the folder itself for
    // empty names): the source's item when reading it failed, else the copy's.
    void _NameFailure(int inFailure, const std::string& inFromName, const std::string& inToName)
    {
        if (inFailure == ECANCELED || !fContext.fFailedItem.empty())
        {
            return;
        }
        fContext.fFailedItem = fContext.fSourceFailed
                                   ? SourceItemPath(fContext, fFrom.PathOf(inFromName))
                                   : CopyItemPath(fContext, fTo.PathOf(inToName), inFailure);
    }

    CopyContext& fContext;
    XLinuxFolderTrail& fFrom;
    XLinuxFolderTrail& fTo;
    std::vector<FolderInCopy> fFolders;
};

// Whether the folder open at inDir, or one of its ancestors, is the item inSource.
bool IsInside(int inDir, const struct stat& inSource)
{
    StFd current(::fcntl(inDir, F_DUPFD_CLOEXEC, 0));
    while (current.IsOpen())
    {
        struct stat status = {};
        if (::fstat(current.Get(), &status) != 0)
        {
            return false;
        }
        if (status.st_dev == inSource.st_dev && status.st_ino == inSource.st_ino)
        {
            return true;
        }
        StFd parent(::openat(current.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat parentStatus = {};
        const bool atRoot = !parent.IsOpen() || ::fstat(parent.Get(), &parentStatus) != 0 ||
                            (parentStatus.st_dev == status.st_dev && parentStatus.st_ino == status.st_ino);
        if (atRoot)
        {
            return false;
        }
        current = std::move(parent);
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Trash
// ---------------------------------------------------------------------------------------------

std::string PercentEncode(const std::string& inPath)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string text;
    for (unsigned char byte : inPath)
    {
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            std::strchr("-._~/", byte) != nullptr)
        {
            text += static_cast<char>(byte);
        }
        else
        {
            text += '%';
            text += kHex[byte >> 4];
            text += kHex[byte & 0xF];
        }
    }
    return text;
}

// The running user's trash folders: made (mode 0700) where the name is free, opened without
// following a link, and used only when they are the user's own (or, for the home trash, the home
// folder owner's: inAlsoOwner) and nobody else may write in them; 0 or the errno (EPERM for a
// folder of another user or open to others' writes, ENOTDIR for a link or anything else).
int OpenOwnTrashFolder(int inDir, const char* inName, uid_t inAlsoOwner, StFd& outFolder)
{
    if (::mkdirat(inDir, inName, 0700) != 0 && errno != EEXIST)
    {
        return errno;
    }
    outFolder.Reset(::openat(inDir, inName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status = {};
    if (!outFolder.IsOpen() || ::fstat(outFolder.Get(), &status) != 0)
    {
        return errno;
    }
    const bool owned = status.st_uid == ::geteuid() || status.st_uid == inAlsoOwner;
    if (!owned || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    {
        outFolder.Reset();
        return EPERM;
    }
    return 0;
}

// No second owner: only the running user's folders count.
constexpr uid_t kNoOtherOwner = static_cast<uid_t>(-1);

int MakeFolderChain(const std::string& inPath)
{
    for (size_t slash = inPath.find('/', 1); slash != std::string::npos; slash = inPath.find('/', slash + 1))
    {
        ::mkdir(inPath.substr(0, slash).c_str(), 0700);
    }
    return ::mkdir(inPath.c_str(), 0700) == 0 || errno == EEXIST ? 0 : errno;
}

// The home folder: $HOME when absolute, else the user's entry in the password database.
std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
    {
        return home;
    }
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
    {
        return entry->pw_dir;
    }
    return {};
}

std::string HomeDataFolder()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/')
    {
        return data;
    }
    const std::string home = HomeFolder();
    return home.empty() ? home : home + "/.local/share";
}

// Who owns the home folder (the user whose HOME a root process may have been given), or nobody.
uid_t HomeOwner()
{
    struct stat status = {};
    const std::string home = HomeFolder();
    return !home.empty() && ::stat(home.c_str(), &status) == 0 ? status.st_uid : kNoOtherOwner;
}

// The mount ID of a path, a final link followed; 0 when the system does not say.
uint64_t MountIDOf(const std::string& inPath)
{
    struct statx status = {};
    if (::statx(AT_FDCWD, inPath.c_str(), 0, STATX_MNT_ID, &status) == 0 &&
        (status.stx_mask & STATX_MNT_ID) != 0)
    {
        return status.stx_mnt_id;
    }
    return 0;
}

// The mount point of the mount inMountID that holds inPath, from the mount table; read again once
// when the table does not know that mount yet. Empty when it cannot be told.
std::string MountPointOf(const std::string& inPath, uint64_t inMountID)
{
    XLinuxVolumes& volumes = XLinuxVolumes::Get();
    XLinuxMountEntry entry;
    for (int attempt = 0; attempt < 2 && inMountID != 0; ++attempt)
    {
        if (attempt == 1 && !volumes.Reload())
        {
            break;
        }
        if (volumes.GetMountEntryOfPath(inPath, entry) && entry.fMountID == inMountID)
        {
            return entry.fMountPoint;
        }
    }
    return {};
}

// Where an item goes to the trash: the trash folder, open and checked, the second owner its
// files/ and info/ may have (the home folder's, for the home trash), and the "Path=" text.
struct TrashPlace
{
    StFd fFolder;
    uid_t fAlsoOwner = kNoOtherOwner;
    std::string fPathText;
};

// The trash for an item on device inDevice whose absolute path is inItem; a code on failure. A
// rename cannot leave the mount of the item's folder, and a bind mount of the same file system
// shows no device boundary: the home trash serves only an item on its own mount, and $topdir is
// never above the mount point of the item's folder.
int FindTrash(const std::string& inItem, dev_t inDevice, TrashPlace& outPlace)
{
    const std::string folder = inItem.rfind('/') == 0 ? "/" : inItem.substr(0, inItem.rfind('/'));
    const uint64_t folderMount = MountIDOf(folder);
    std::string data = HomeDataFolder();
    if (!data.empty() && MakeFolderChain(data) == 0)
    {
        // The data folder is the environment's choice, taken as given; below it nothing is followed.
        const StFd dataFolder(::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat status = {};
        const uint64_t dataMount = MountIDOf(data);
        if (dataFolder.IsOpen() && ::fstat(dataFolder.Get(), &status) == 0 && status.st_dev == inDevice &&
            (folderMount == 0 || dataMount == 0 || folderMount == dataMount))
        {
            outPlace.fPathText = inItem;
            outPlace.fAlsoOwner = HomeOwner();
            return OpenOwnTrashFolder(dataFolder.Get(), "Trash", outPlace.fAlsoOwner, outPlace.fFolder);
        }
    }
    // The item's $topdir: the highest ancestor still on its device.
    std::string top = inItem.substr(0, inItem.rfind('/'));
    for (;;)
    {
        if (top.empty())
        {
            top = "/";
            break;
        }
        size_t slash = top.rfind('/');
        std::string up = slash == 0 ? "/" : top.substr(0, slash);
        struct stat status = {};
        if (::stat(up.c_str(), &status) != 0 || status.st_dev != inDevice)
        {
            break;
        }
        top = up;
        if (top == "/")
        {
            break;
        }
    }
    if (const std::string mountPoint = MountPointOf(folder, folderMount); mountPoint.size() > top.size())
    {
        top = mountPoint;
    }
    const std::string base = top == "/" ? "" : top;
    outPlace.fPathText = inItem.substr(base.size() + 1);
    const StFd topFolder(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!topFolder.IsOpen())
    {
        return errno;
    }
    const std::string uid = std::to_string(::getuid());
    // $topdir/.Trash serves only as a real folder (not a link) with the sticky bit, so that no
    // user can take another's $uid folder out of it; that folder must be the user's own.
    const StFd shared(::openat(topFolder.Get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status = {};
    if (shared.IsOpen() && ::fstat(shared.Get(), &status) == 0 && (status.st_mode & S_ISVTX) != 0 &&
        OpenOwnTrashFolder(shared.Get(), uid.c_str(), kNoOtherOwner, outPlace.fFolder) == 0)
    {
        return 0;
    }
    return OpenOwnTrashFolder(topFolder.Get(), (".Trash-" + uid).c_str(), kNoOtherOwner, outPlace.fFolder);
}

// What every info file for the item at inPathText begins with.
std::string TrashInfoHead(const std::string& inPathText)
{
    return "[Trash Info]\nPath=" + PercentEncode(inPathText) + "\n";
}

std::string TrashInfoText(const std::string& inPathText)
{
    std::time_t now = std::time(nullptr);
    struct tm local = {};
    ::localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S", &local);
    return TrashInfoHead(inPathText) + "DeletionDate=" + date + "\n";
}

// The absolute path of inName in the folder open at inDir, as the kernel names the folder now.
int PresentItemPath(int inDir, const std::string& inName, std::string& outPath)
{
    if (inName.empty() || inName == "." || inName == ".." || inName.find('/') != std::string::npos)
    {
        return EINVAL;
    }
    std::string folder;
    if (const int error = XLinuxFd::PresentPathOf(inDir, folder); error != 0)
    {
        return error;
    }
    outPath = (folder == "/" ? "" : folder) + "/" + inName;
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The engine
// ---------------------------------------------------------------------------------------------

XLinuxCopyCalls XLinuxCopyEngine::GetSystemCalls()
{
    return XLinuxCopyCalls{&SystemFiclone, &::copy_file_range, &::read,   &::write,  &::mkdirat,
                           &::fsetxattr,   &::renameat2,       &::syncfs, &::linkat, &::symlinkat,
                           &SystemOpenat,  &::unlinkat,        &::pread,  &::pwrite};
}

XLinuxCopyCalls XLinuxCopyEngine::GetCalls()
{
    return TakeCalls();
}

void XLinuxCopyEngine::SetCalls(const XLinuxCopyCalls& inCalls)
{
    std::lock_guard<std::mutex> lock(CallsMutex());
    CurrentCalls() = inCalls;
}

void XLinuxCopyEngine::ResetCalls()
{
    SetCalls(GetSystemCalls());
}

namespace
{

// Copies inSource (in the folder open at inSourceDir, AT_FDCWD for a path; named inSourceShown in
// failures) into a new staging item claimed in the folder open at inParentFd (whose path is
// inParent) and makes it durable; then, unless inName is empty, puts it in place under inName (over
// an existing item with inReplace). With no name the item stays staged, with its marker, under the
// name given in outStaging. ioControl as Copy takes it. A failed item inside the copy is named under
// inShownAs (the path the copy stands for), never under the staging name. 0 or the errno; a failure
// leaves nothing of the copy but what could not be removed (with its marker, so that it is found
// once this process is gone).
int StagedCopyIn(int inSourceDir, const std::string& inSource, const std::string& inSourceShown,
                 int inParentFd, const std::string& inParent, const std::string& inName, bool inReplace,
                 const std::string& inShownAs, std::string& outStaging, std::string* outFailedItem,
                 VCopyControl* ioControl)
{
    CopyContext context;
    context.fCalls = TakeCalls();
    context.fAsRoot = ::geteuid() == 0;
    const int parentFd = inParentFd;
    context.fRootDir = parentFd;
    context.fFatLike = IsFatLike(parentFd);
    if (ioControl != nullptr)
    {
        context.fShouldStop = &ioControl->fShouldStop;
    }
    context.fDropInheritedACLs = ::fgetxattr(parentFd, "system.posix_acl_default", nullptr, 0) > 0;
    struct stat source = {};
    if (::fstatat(inSourceDir, inSource.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0)
    {
        int failure = errno;
        if (outFailedItem != nullptr)
        {
            *outFailedItem = inSourceShown;
        }
        return failure;
    }
    XLinuxStaging::RemoveLeftovers(parentFd, inParent);
    if (S_ISDIR(source.st_mode) && IsInside(parentFd, source))
    {
        return EINVAL;
    }
    struct stat existing = {};
    if (!inName.empty() && !inReplace &&
        ::fstatat(parentFd, inName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
    {
        return EEXIST;
    }
    int failure = 0;
    {
        StStagingClaim claim(context.fCalls, parentFd);
        failure = claim.Make();
        if (failure != 0)
        {
            // The claim is the copy's first item in the folder: named as the copy, or for a
            // permission denied, as the folder that refused it (as CopyItemPath names items).
            if (outFailedItem != nullptr)
            {
                *outFailedItem = failure == EACCES ? inParent : inShownAs;
            }
            return failure;
        }
        const std::string& staging = claim.GetName();
        context.fDestination = inShownAs;
        context.fStaging = staging;
        XLinuxFolderTrail fromTrail(inSourceDir);
        XLinuxFolderTrail toTrail(parentFd);
        const uint64_t step = WriteBackStep().load(std::memory_order_relaxed);
        XLinuxWriteBack writeBack(context.fCalls, parentFd, step != 0 ? step : XLinuxWriteBack::kStep);
        context.fWriteBack = &writeBack;
        context.fSource = inSource;
        context.fSourceShown = inSourceShown;
        failure = TreeCopy(context, fromTrail, toTrail).Run(inSource, staging, source);
        if (failure == 0)
        {
            failure = writeBack.Barrier();
        }
        if (failure == 0 && !inName.empty())
        {
            failure =
                RenameIn(context.fCalls, parentFd, staging.c_str(), parentFd, inName.c_str(), inReplace);
        }
        if (failure != 0)
        {
            RemoveAt(context.fCalls, parentFd, staging.c_str());
            if (outFailedItem != nullptr)
            {
                *outFailedItem = context.fFailedItem;
            }
        }
        else if (inName.empty())
        {
            outStaging = staging;
            claim.Keep();
        }
    }
    if (ioControl != nullptr)
    {
        ioControl->fUnkept |= context.fUnkept;
    }
    XLinuxStaging::NoteChanged(parentFd);
    return failure;
}

// StagedCopyIn from the path inSource into the folder at the path inParent; outStaging is the
// staging item's full path.
int StagedCopy(const std::string& inSource, const std::string& inParent, const std::string& inName,
               bool inReplace, const std::string& inShownAs, std::string& outStaging,
               std::string* outFailedItem, VCopyControl* ioControl)
{
    StFd parentFd(::open(inParent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parentFd.Get() < 0)
    {
        const int failure = errno;
        if (outFailedItem != nullptr)
        {
            *outFailedItem = inParent;
        }
        return failure;
    }
    const int failure = StagedCopyIn(AT_FDCWD, inSource, inSource, parentFd.Get(), inParent, inName,
                                     inReplace, inShownAs, outStaging, outFailedItem, ioControl);
    if (failure == 0 && !outStaging.empty())
    {
        outStaging = inParent + (inParent.back() == '/' ? "" : "/") + outStaging;
    }
    return failure;
}

// StagedCopy to the destination inDestination (a full path): put in place under its name with
// inPlace, else left staged beside it.
VError StagedCopyTo(const std::string& inSource, const std::string& inDestination, bool inPlace,
                    bool inReplace, std::string& outStaging, std::string* outFailedItem,
                    VCopyControl* ioControl)
{
    outStaging.clear();
    if (outFailedItem != nullptr)
    {
        outFailedItem->clear();
    }
    std::string parent;
    std::string name;
    SplitPath(inDestination, parent, name);
    if (name.empty() || inSource.empty())
    {
        return Errno(EINVAL);
    }
    return Errno(StagedCopy(inSource, parent, inPlace ? name : std::string(), inReplace,
                            parent + (parent.back() == '/' ? "" : "/") + name, outStaging, outFailedItem,
                            ioControl));
}

} // namespace

VError XLinuxCopyEngine::Copy(const std::string& inSource, const std::string& inDestination, bool inReplace,
                              std::string* outFailedItem, VCopyControl* ioControl)
{
    std::string unused;
    return StagedCopyTo(inSource, inDestination, true, inReplace, unused, outFailedItem, ioControl);
}

VError XLinuxCopyEngine::CopyToStaging(const std::string& inSource, const std::string& inTarget,
                                       std::string& outStaging, std::string* outFailedItem,
                                       VCopyControl* ioControl)
{
    return StagedCopyTo(inSource, inTarget, false, false, outStaging, outFailedItem, ioControl);
}

VError XLinuxCopyEngine::CopyToStagingAt(int inSourceFd, const std::string& inSourceShown, int inDir,
                                         const std::string& inTargetShown, std::string& outStagingName,
                                         std::string* outFailedItem, VCopyControl* ioControl)
{
    outStagingName.clear();
    if (outFailedItem != nullptr)
    {
        outFailedItem->clear();
    }
    std::string parent;
    std::string name;
    SplitPath(inTargetShown, parent, name);
    if (name.empty() || inSourceFd < 0)
    {
        return Errno(EINVAL);
    }
    // The same folder again, open for what a path-only descriptor cannot do (listing it, reading
    // its ACLs, syncfs).
    StFd parentFd(::openat(inDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parentFd.IsOpen())
    {
        const int failure = errno;
        if (outFailedItem != nullptr)
        {
            *outFailedItem = parent;
        }
        return Errno(failure);
    }
    // The source is the folder the descriptor holds: "." in it, never a path looked up again.
    return Errno(StagedCopyIn(inSourceFd, ".", inSourceShown, parentFd.Get(), parent, std::string(), false,
                              parent + (parent.back() == '/' ? "" : "/") + name, outStagingName,
                              outFailedItem, ioControl));
}

VError XLinuxCopyEngine::Move(const std::string& inSource, const std::string& inDestination, bool inReplace,
                              std::string* outFailedItem)
{
    if (outFailedItem != nullptr)
    {
        outFailedItem->clear();
    }
    struct stat source = {};
    if (::lstat(inSource.c_str(), &source) != 0)
    {
        return Errno(errno);
    }
    const XLinuxCopyCalls calls = TakeCalls();
    int failure = RenameIn(calls, AT_FDCWD, inSource.c_str(), AT_FDCWD, inDestination.c_str(), inReplace);
    if (failure != EXDEV)
    {
        return Errno(failure);
    }
    // Across file systems: the source goes only once its copy is in place.
    if (VError code = Copy(inSource, inDestination, inReplace, outFailedItem); code != VE_OK)
    {
        return code;
    }
    return RemoveTree(inSource);
}

void XLinuxCopyEngine::SetWriteBackStepForTests(uint64_t inBytes)
{
    WriteBackStep().store(inBytes, std::memory_order_relaxed);
}

int XLinuxCopyEngine::CopyExtendedAttributes(int inFrom, int inTo)
{
    CopyContext context;
    context.fCalls = TakeCalls();
    return CopyXattrs(context, ItemHandle::Open(inFrom), ItemHandle::Open(inTo));
}

VError XLinuxCopyEngine::RemoveTreeAt(int inDir, const char* inName, std::vector<std::string>* outMountPoints,
                                      RemoveMode inMode)
{
    return Errno(RemoveAt(TakeCalls(), inDir, inName, inMode, outMountPoints));
}

VError XLinuxCopyEngine::RemoveTree(const std::string& inPath, std::vector<std::string>* outMountPoints)
{
    return Errno(RemoveAt(TakeCalls(), AT_FDCWD, inPath.c_str(), RemoveMode::kPlain, outMountPoints));
}

namespace
{

// Moves inFrom (a name in the folder open at inDir, or a path with AT_FDCWD) to the Trash: inItem
// is its absolute real path, which finds the Trash and fills "Path=", and inName its name. With
// inBeforeInfo, names taken in files/ or info/ are passed over, and each entry's name is given to
// it before the entry's info file is made (MoveToTrashAs).
VError TrashItem(int inDir, const std::string& inFrom, const std::string& inItem, const std::string& inName,
                 const std::function<int(const std::string&)>* inBeforeInfo = nullptr)
{
    const std::string& name = inName;
    const std::string& item = inItem;
    struct stat status = {};
    if (::fstatat(inDir, inFrom.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    {
        return Errno(errno);
    }
    TrashPlace place;
    if (int failure = FindTrash(item, status.st_dev, place); failure != 0)
    {
        return Errno(failure);
    }
    // Opened below the checked trash folder, never by a path looked up again.
    StFd files;
    StFd info;
    if (int failure = OpenOwnTrashFolder(place.fFolder.Get(), "files", place.fAlsoOwner, files); failure != 0)
    {
        return Errno(failure);
    }
    if (int failure = OpenOwnTrashFolder(place.fFolder.Get(), "info", place.fAlsoOwner, info); failure != 0)
    {
        return Errno(failure);
    }
    const XLinuxCopyCalls calls = TakeCalls();
    const std::string text = TrashInfoText(place.fPathText);
    for (unsigned number = 1;; ++number)
    {
        const std::string trashName = number == 1 ? name : name + "." + std::to_string(number);
        const std::string infoName = trashName + ".trashinfo";
        if (inBeforeInfo != nullptr)
        {
            struct stat taken = {};
            if (::fstatat(info.Get(), infoName.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0 ||
                ::fstatat(files.Get(), trashName.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
            {
                continue;
            }
            if (const int failure = (*inBeforeInfo)(trashName); failure != 0)
            {
                return Errno(failure);
            }
        }
        StFd fd(::openat(info.Get(), infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd.IsOpen())
        {
            if (errno == EEXIST)
            {
                continue;
            }
            return Errno(errno);
        }
        bool written = ::write(fd.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
        int writeFailure = written ? 0 : (errno != 0 ? errno : EIO);
        if (const int closing = fd.Close(); closing != 0 && written)
        {
            written = false;
            writeFailure = closing;
        }
        if (!written)
        {
            ::unlinkat(info.Get(), infoName.c_str(), 0);
            return Errno(writeFailure);
        }
        const int failure = XLinuxStaging::Place(calls, inDir, inFrom.c_str(), files.Get(), trashName.c_str(),
                                                 XLinuxStaging::Placement::kNoReplace);
        if (failure == 0)
        {
            return VE_OK;
        }
        ::unlinkat(info.Get(), infoName.c_str(), 0);
        if (failure != EEXIST && failure != ENOTEMPTY)
        {
            return Errno(failure);
        }
    }
}

} // namespace

VError XLinuxCopyEngine::MoveToTrash(const std::string& inItem)
{
    std::string parent;
    std::string name;
    SplitPath(inItem, parent, name);
    if (name.empty())
    {
        return Errno(EINVAL);
    }
    char* real = ::realpath(parent.c_str(), nullptr);
    if (real == nullptr)
    {
        return Errno(errno);
    }
    const std::string item = std::string(std::strcmp(real, "/") == 0 ? "" : real) + "/" + name;
    std::free(real);
    return TrashItem(AT_FDCWD, item, item, name);
}

VError XLinuxCopyEngine::MoveToTrashAt(int inDir, const std::string& inName)
{
    // Where the folder is now, as the kernel names it: the Trash on its device, and the place a
    // restore puts the item back.
    std::string item;
    if (const int error = PresentItemPath(inDir, inName, item); error != 0)
    {
        return Errno(error);
    }
    return TrashItem(inDir, inName, item, inName);
}

VError XLinuxCopyEngine::MoveToTrashAs(int inDir, const std::string& inName, const std::string& inShownName,
                                       const std::function<int(const std::string&)>& inBeforeInfo)
{
    std::string item;
    if (inName.empty() || inName == "." || inName == ".." || inName.find('/') != std::string::npos)
    {
        return Errno(EINVAL);
    }
    if (const int error = PresentItemPath(inDir, inShownName, item); error != 0)
    {
        return Errno(error);
    }
    return TrashItem(inDir, inName, item, inShownName, &inBeforeInfo);
}

int XLinuxCopyEngine::OpenTrashAs(int inDir, const std::string& inShownName, XLinuxFd& outFiles,
                                  XLinuxFd& outInfo, std::string& outInfoHead)
{
    std::string item;
    struct stat status = {};
    if (const int error = PresentItemPath(inDir, inShownName, item); error != 0)
    {
        return error;
    }
    if (::fstat(inDir, &status) != 0)
    {
        return errno;
    }
    TrashPlace place;
    int failure = FindTrash(item, status.st_dev, place);
    if (failure == 0)
    {
        failure = OpenOwnTrashFolder(place.fFolder.Get(), "files", place.fAlsoOwner, outFiles);
    }
    if (failure == 0)
    {
        failure = OpenOwnTrashFolder(place.fFolder.Get(), "info", place.fAlsoOwner, outInfo);
    }
    outInfoHead = TrashInfoHead(place.fPathText);
    return failure;
}

void XLinuxCopyEngine::RunBlockingOffFiber(const std::function<void()>& inFunction)
{
    VTask* task = VTask::GetCurrent();
    if (task == nullptr || !task->IsFiber())
    {
        inFunction();
        return;
    }
    VSyncEvent done;
    std::thread worker(
        [&]
        {
            inFunction();
            done.Unlock();
        });
    done.Lock();
    worker.join();
}

} // namespace zorn
