// Portable files use the C and C++ libraries and ICU only; system calls, /proc and glibc
// extensions live in this linux/ back end.
//
// The file operations of XLinuxFile: opening, creating, renaming, deleting, times, attributes,
// permissions, free space, links and the whole-content replacement.
#include "platform/DefaultApplication.h"
#include "toolbox/files/VFileAccess.h"
#include "toolbox/files/VFilePath.h"
#include "toolbox/files/linux/XLinuxCopyEngine.h"
#include "toolbox/files/linux/XLinuxErrno.h"
#include "toolbox/files/linux/XLinuxFd.h"
#include "toolbox/files/linux/XLinuxFile.h"
#include "toolbox/files/linux/XLinuxFolder.h"
#include "toolbox/files/linux/XLinuxStaging.h"
#include "toolbox/kernel/errors/VErrorBase.h"
#include "toolbox/kernel/values/VTime.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

namespace zorn
{

namespace
{

using xlinux::Errno;
using xlinux::LastErrno;

// The folder part of a POSIX path, with its final '/' ("/a/b" gives "/a/"; "b" gives "./").
std::string FolderOf(const std::string& inPath)
{
    size_t slash = inPath.find_last_of('/');
    return slash == std::string::npos ? std::string("./") : inPath.substr(0, slash + 1);
}

// "/a/b" gives "b", "/a/" gives "", and "b" gives "b" unchanged.
std::string NameOf(const std::string& inPath)
{
    size_t slash = inPath.find_last_of('/');
    return slash == std::string::npos ? inPath : inPath.substr(slash + 1);
}

// A name no other process will pick: the hidden form of inName with a random suffix.
std::string TemporarySibling(const std::string& inPath)
{
    // Each thread seeds its own generator once, so threads share no state. ".zrn-" plus 16 hex
    // digits plus the terminating NUL is 22 bytes, which fits in 24.
    static thread_local std::mt19937_64 sRandom{std::random_device{}()};
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".zrn-%016llx", static_cast<unsigned long long>(sRandom()));
    // "/a/f" gives "/a/.f.zrn-" followed by 16 hex digits, a hidden name in the same folder, so
    // the rename that follows stays on one file system.
    return FolderOf(inPath) + "." + NameOf(inPath) + suffix;
}

// Follows final symbolic links (at most 40, as the kernel does); the path that is no link.
VError FollowFinalLinks(const std::string& inPath, std::string& outPath)
{
    outPath = inPath;
    for (int hops = 0; hops < 40; ++hops)
    {
        struct stat status = {};
        // A failed lstat also ends the walk with VE_OK. The missing path is then the result, so a
        // dangling link yields the path it points to.
        if (::lstat(outPath.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
        {
            return VE_OK;
        }
        // The extra 256 bytes leave room for link text that grew after the lstat.
        std::vector<char> text(static_cast<size_t>(status.st_size) + 256);
        ssize_t length = ::readlink(outPath.c_str(), text.data(), text.size());
        if (length < 0)
        {
            return LastErrno();
        }
        std::string target(text.data(), static_cast<size_t>(length));
        // A relative target is read against the link's own folder: link "/a/l" holding "b/c" gives
        // "/a/b/c".
        outPath = !target.empty() && target[0] == '/' ? target : FolderOf(outPath) + target;
    }
    // Reached only after 40 links in a row, the same bound the kernel applies.
    return Errno(ELOOP);
}

void TimeFromTimestamp(const statx_timestamp& inStamp, VTime* outTime)
{
    if (outTime == nullptr)
    {
        return;
    }
    struct tm parts = {};
    // The time is broken into UTC parts. Nanoseconds are truncated to milliseconds: 1,999,999 ns
    // gives 1 ms.
    time_t seconds = inStamp.tv_sec;
    if (::gmtime_r(&seconds, &parts) == nullptr)
    {
        // gmtime_r fails for seconds whose year does not fit its result; the time is then marked
        // null rather than left stale.
        outTime->SetNull(true);
        return;
    }
    outTime->FromUTCTime(static_cast<int16_t>(parts.tm_year + 1900), static_cast<int16_t>(parts.tm_mon + 1),
                         static_cast<int16_t>(parts.tm_mday), static_cast<int16_t>(parts.tm_hour),
                         static_cast<int16_t>(parts.tm_min), static_cast<int16_t>(parts.tm_sec),
                         static_cast<int16_t>(inStamp.tv_nsec / 1000000));
}

timespec TimespecFromTime(const VTime* inTime)
{
    if (inTime == nullptr || inTime->IsNull())
    {
        // UTIME_OMIT in tv_nsec tells utimensat to leave that time as it is, so a missing or null
        // VTime keeps the file's current value.
        return timespec{0, UTIME_OMIT};
    }
    int16_t year = 0;
    int16_t month = 0;
    int16_t day = 0;
    int16_t hour = 0;
    int16_t minute = 0;
    int16_t second = 0;
    int16_t millisecond = 0;
    inTime->GetUTCTime(year, month, day, hour, minute, second, millisecond);
    struct tm parts = {};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // timegm reads the parts as UTC. Milliseconds become nanoseconds: 250 ms gives 250,000,000.
    return timespec{::timegm(&parts), static_cast<long>(millisecond) * 1000000L};
}

// The inode flags; ENOTTY / EOPNOTSUPP where the file system has none.
int GetInodeFlags(const char* inPath, bool inFollow, int& outFlags)
{
    outFlags = 0;
    // O_NONBLOCK keeps the open from waiting on a FIFO. Without inFollow, O_NOFOLLOW makes the
    // open of a link fail.
    const XLinuxFd fd(::open(inPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (inFollow ? 0 : O_NOFOLLOW)));
    if (!fd.IsOpen())
    {
        return errno;
    }
    // The flags are read through the open descriptor, so the item read is the one just opened.
    return ::ioctl(fd.Get(), FS_IOC_GETFLAGS, &outFlags) == 0 ? 0 : errno;
}

int SetInodeFlags(const char* inPath, bool inFollow, int inFlags)
{
    const XLinuxFd fd(::open(inPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (inFollow ? 0 : O_NOFOLLOW)));
    if (!fd.IsOpen())
    {
        return errno;
    }
    return ::ioctl(fd.Get(), FS_IOC_SETFLAGS, &inFlags) == 0 ? 0 : errno;
}

bool IsNotSupported(int inErrno)
{
    return inErrno == ENOTTY || inErrno == EOPNOTSUPP;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The object
// ---------------------------------------------------------------------------------------------

VError XLinuxFile::GetPosixPath(VString& outPath) const
{
    // The stored path is kept as raw bytes and decoded only here.
    DecodeNameBytes(fPosixPath.data(), fPosixPath.size(), outPath);
    return VE_OK;
}

// ---------------------------------------------------------------------------------------------
// Opening and creating
// ---------------------------------------------------------------------------------------------

VError XLinuxFile::_Open(FileAccess inAccess, uint32_t inOptions, int* outFd) const
{
    *outFd = -1;
    if ((inOptions & kOpenResourceFork) != 0)
    {
        // Resource forks do not exist on Linux, so they are always refused.
        return Errno(ENOTSUP);
    }
    int flags = O_CLOEXEC;
    if ((inOptions & kOpenFollowLink) == 0)
    {
        // Without kOpenFollowLink, a final symbolic link makes the open fail rather than reaching
        // its target.
        flags |= O_NOFOLLOW;
    }
    mode_t mode = 0;
    if ((inOptions & kOpenCreate) != 0)
    {
        flags |= O_CREAT;
        // New files ask for 0644; the process umask can narrow it.
        mode = 0644;
    }
    if ((inOptions & kOpenTruncate) != 0)
    {
        flags |= O_TRUNC;
    }
    // Read-write and shared access both open O_RDWR and take a flock. Every other access opens
    // read-only with no lock.
    const bool locking = inAccess == FA_READ_WRITE || inAccess == FA_SHARED;
    flags |= locking ? O_RDWR : O_RDONLY;
    // Opening never waits: a FIFO reached through a link would block until a writer came. A FIFO
    // is no file (Exists says so too) and is refused; anything else gets blocking reads back.
    XLinuxFd opened(::open(fPosixPath.c_str(), flags | O_NONBLOCK, mode));
    if (!opened.IsOpen())
    {
        return LastErrno();
    }
    struct stat status = {};
    if (::fstat(opened.Get(), &status) != 0)
    {
        return LastErrno();
    }
    if (S_ISFIFO(status.st_mode))
    {
        return Errno(ENXIO);
    }
    // Nonblocking mode was needed only for the open itself; it is cleared so that later reads and
    // writes block normally.
    if (::fcntl(opened.Get(), F_SETFL, ::fcntl(opened.Get(), F_GETFL) & ~O_NONBLOCK) != 0)
    {
        return LastErrno();
    }
    // Read-write takes an exclusive lock and shared takes a shared one. LOCK_NB makes a lock held
    // elsewhere fail at once, and that case is reported as EACCES. Such locks bind only other
    // flock users.
    if (locking && ::flock(opened.Get(), (inAccess == FA_READ_WRITE ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
    {
        return Errno(errno == EWOULDBLOCK ? EACCES : errno);
    }
    // From here the descriptor is the caller's. The fadvise hints that follow are advice only, and
    // their results are ignored.
    const int fd = opened.Release();
    if ((inOptions & kOpenReadAhead) != 0)
    {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    if ((inOptions & (kOpenNoCache | kOpenNoCacheToo)) != 0)
    {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    }
    *outFd = fd;
    return VE_OK;
}

VError XLinuxFile::Open(FileAccess inAccess, uint32_t inOptions, int* outFd) const
{
    if (inAccess != FA_MAX)
    {
        return _Open(inAccess, inOptions, outFd);
    }
    // FA_MAX means the best access available: read-write first, then read-only. Only the second
    // attempt's error is returned.
    VError code = _Open(FA_READ_WRITE, inOptions, outFd);
    if (code != VE_OK)
    {
        code = _Open(FA_READ, inOptions, outFd);
    }
    return code;
}

VError XLinuxFile::Create(uint32_t inOptions) const
{
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    if ((inOptions & kCreateReplace) != 0)
    {
        ::unlink(fPosixPath.c_str());
        // The unlink first, whose result is ignored, means a new inode is created rather than
        // truncating one that hard links share. O_TRUNC still empties a name that reappears in
        // between.
        flags |= O_TRUNC;
    }
    else
    {
        // Without kCreateReplace, an existing name fails with EEXIST.
        flags |= O_EXCL;
    }
    // The descriptor closes on return; only the file's creation matters.
    const XLinuxFd fd(::open(fPosixPath.c_str(), flags, 0644));
    return fd.IsOpen() ? VE_OK : LastErrno();
}

VError XLinuxFile::Delete() const
{
    // unlink removes a link itself, never its target, and fails on a folder.
    return ::unlink(fPosixPath.c_str()) == 0 ? VE_OK : LastErrno();
}

VError XLinuxFile::RenamePath(const char* inFrom, const char* inTo)
{
    // Through the back ends' one table of calls, so that tests reach this rename as every other.
    return Errno(XLinuxStaging::Place(XLinuxCopyEngine::GetCalls(), AT_FDCWD, inFrom, AT_FDCWD, inTo,
                                      XLinuxStaging::Placement::kNoReplace));
}

// ---------------------------------------------------------------------------------------------
// Tests and sizes
// ---------------------------------------------------------------------------------------------

bool XLinuxFile::Exists() const
{
    struct stat status = {};
    // lstat makes a link count as an existing file even when its target is missing.
    return ::lstat(fPosixPath.c_str(), &status) == 0 && (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode));
}

VError XLinuxFile::GetSize(int64_t* outSize) const
{
    struct stat status = {};
    // For a link, the size is that of the link itself, not of its target.
    if (::lstat(fPosixPath.c_str(), &status) != 0)
    {
        if (outSize != nullptr)
        {
            *outSize = 0;
        }
        return LastErrno();
    }
    if (outSize != nullptr)
    {
        *outSize = status.st_size;
    }
    return VE_OK;
}

VError XLinuxFile::GetResourceForkSize(int64_t* outSize) const
{
    if (outSize != nullptr)
    {
        *outSize = 0;
    }
    return VE_OK;
}

bool XLinuxFile::IsSymbolicLink() const
{
    struct stat status = {};
    return ::lstat(fPosixPath.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

VError XLinuxFile::ReadSymbolicLink(VString& outText) const
{
    outText.Clear();
    struct stat status = {};
    if (::lstat(fPosixPath.c_str(), &status) != 0)
    {
        return LastErrno();
    }
    // A link may change between lstat and readlink: grow until the text is shorter than the buffer.
    std::vector<char> buffer(static_cast<size_t>(status.st_size) + 64);
    // With st_size 10 the buffer holds 74 bytes. If readlink fills all 74, the text may be cut, so
    // the buffer grows to 148 and the read is tried again.
    for (;;)
    {
        ssize_t length = ::readlink(fPosixPath.c_str(), buffer.data(), buffer.size());
        if (length < 0)
        {
            return LastErrno();
        }
        if (static_cast<size_t>(length) < buffer.size())
        {
            DecodeNameBytes(buffer.data(), static_cast<size_t>(length), outText);
            return VE_OK;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// ---------------------------------------------------------------------------------------------
// Times
// ---------------------------------------------------------------------------------------------

VError XLinuxFile::GetTimeAttributes(const char* inPath, bool inFollow, VTime* outModified, VTime* outCreated,
                                     VTime* outAccessed)
{
    struct statx status = {};
    // The birth time is asked for but may be absent; stx_mask tells whether the kernel filled it
    // in.
    if (::statx(AT_FDCWD, inPath, inFollow ? 0 : AT_SYMLINK_NOFOLLOW, STATX_MTIME | STATX_ATIME | STATX_BTIME,
                &status) != 0)
    {
        return LastErrno();
    }
    TimeFromTimestamp(status.stx_mtime, outModified);
    TimeFromTimestamp(status.stx_atime, outAccessed);
    if ((status.stx_mask & STATX_BTIME) != 0)
    {
        TimeFromTimestamp(status.stx_btime, outCreated);
    }
    else if (outCreated != nullptr)
    {
        // Without a birth time, the creation time is null rather than a made-up value.
        outCreated->SetNull(true);
    }
    return VE_OK;
}

VError XLinuxFile::GetTimeAttributes(VTime* outModified, VTime* outCreated, VTime* outAccessed) const
{
    return GetTimeAttributes(fPosixPath.c_str(), false, outModified, outCreated, outAccessed);
}

VError XLinuxFile::SetTimeAttributes(const char* inPath, const VTime* inModified, const VTime*,
                                     const VTime* inAccessed)
{
    // Linux keeps no settable creation time: it is ignored.
    const timespec times[2] = {TimespecFromTime(inAccessed), TimespecFromTime(inModified)};
    // utimensat takes access then modification, in that order. AT_SYMLINK_NOFOLLOW sets a link's
    // own times.
    return ::utimensat(AT_FDCWD, inPath, times, AT_SYMLINK_NOFOLLOW) == 0 ? VE_OK : LastErrno();
}

VError XLinuxFile::SetTimeAttributes(const VTime* inModified, const VTime* inCreated,
                                     const VTime* inAccessed) const
{
    return SetTimeAttributes(fPosixPath.c_str(), inModified, inCreated, inAccessed);
}

// ---------------------------------------------------------------------------------------------
// Attributes and permissions
// ---------------------------------------------------------------------------------------------

VError XLinuxFile::GetPathAttributes(const char* inPath, bool inFollow, uint32_t& outAttributes)
{
    // Bit 1 is locked (the immutable inode flag) and bit 2 is invisible (a leading dot).
    outAttributes = 0;
    struct stat status = {};
    if ((inFollow ? ::stat(inPath, &status) : ::lstat(inPath, &status)) != 0)
    {
        return LastErrno();
    }
    int flags = 0;
    // Links and special files have no inode flags to read: not locked.
    if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))
    {
        // A file system without inode flags reads as unlocked. Any other failure is returned.
        int failure = GetInodeFlags(inPath, inFollow, flags);
        if (failure != 0 && !IsNotSupported(failure))
        {
            return Errno(failure);
        }
    }
    if ((flags & FS_IMMUTABLE_FL) != 0)
    {
        outAttributes |= 1;
    }
    if (PosixNameBeginsWithDot(inPath))
    {
        outAttributes |= 2;
    }
    return VE_OK;
}

VError XLinuxFile::SetPathAttributes(const char* inPath, bool inFollow, uint32_t inAttributes)
{
    int flags = 0;
    int failure = GetInodeFlags(inPath, inFollow, flags);
    // When the flags cannot be read, nothing is locked: clearing the bit succeeds and setting it
    // fails.
    if (failure != 0)
    {
        // Without inode flags nothing is locked: clearing the bit succeeds, setting it fails.
        return IsNotSupported(failure) && (inAttributes & 1) == 0 ? VE_OK : Errno(failure);
    }
    // Only the immutable bit changes; every other inode flag is written back as it was.
    const int wanted = (inAttributes & 1) != 0 ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    // Bit 2 (invisible) is the name's leading '.': nothing to set.
    if (wanted == flags)
    {
        return VE_OK;
    }
    return Errno(SetInodeFlags(inPath, inFollow, wanted));
}

VError XLinuxFile::GetFileAttributes(uint32_t& outAttributes) const
{
    return GetPathAttributes(fPosixPath.c_str(), false, outAttributes);
}

VError XLinuxFile::SetFileAttributes(uint32_t inAttributes) const
{
    return SetPathAttributes(fPosixPath.c_str(), false, inAttributes);
}

// The result uses the bits 4 for read, 2 for write and 1 for execute. stat follows links, so the
// target is measured.
VError XLinuxFile::GetEffectivePermission(const char* inPath, uint32_t& outPermission)
{
    outPermission = 0;
    struct stat status = {};
    if (::stat(inPath, &status) != 0)
    {
        return LastErrno();
    }
    const uid_t user = ::geteuid();
    if (user == 0)
    {
        // The superuser gets all three bits whatever the mode.
        outPermission = 7;
        return VE_OK;
    }
    uint32_t attributes = 0;
    // For anyone else, a locked item leaves the result at 0.
    if (GetPathAttributes(inPath, true, attributes) == VE_OK && (attributes & 1) != 0)
    {
        return VE_OK;
    }
    if (status.st_uid == user)
    {
        // Mode 0754 gives the owner 7.
        outPermission = (status.st_mode >> 6) & 7;
        return VE_OK;
    }
    // Membership is checked first through the effective group, then through the user's
    // supplementary groups.
    bool member = ::getegid() == status.st_gid;
    if (!member)
    {
        struct passwd entry = {};
        struct passwd* found = nullptr;
        std::vector<char> text(4096);
        if (::getpwuid_r(user, &entry, text.data(), text.size(), &found) == 0 && found != nullptr)
        {
            gid_t groups[100];
            int count = 100;
            if (::getgrouplist(found->pw_name, found->pw_gid, groups, &count) < 0)
            {
                // When getgrouplist reports more groups than fit, count is set back to 100 so that
                // the loop reads only the filled part of the array.
                count = 100;
            }
            for (int i = 0; i < count && !member; ++i)
            {
                member = groups[i] == status.st_gid;
            }
        }
    }
    // For mode 0754, a group member gets 5 and anyone else gets 4.
    outPermission = member ? (status.st_mode >> 3) & 7 : status.st_mode & 7;
    return VE_OK;
}

VError XLinuxFile::UnlockPath(const char* inPath, bool inFollow)
{
    uint32_t attributes = 0;
    VError code = GetPathAttributes(inPath, inFollow, attributes);
    if (code == VE_OK && (attributes & 1) != 0)
    {
        // The immutable flag is cleared first, since no mode change is allowed on an immutable
        // item.
        code = SetPathAttributes(inPath, inFollow, attributes & ~1U);
    }
    if (code != VE_OK)
    {
        return code;
    }
    struct stat status = {};
    if ((inFollow ? ::stat(inPath, &status) : ::lstat(inPath, &status)) != 0)
    {
        return LastErrno();
    }
    // Links are left alone, as is an item that the caller neither owns nor can change as root.
    if (S_ISLNK(status.st_mode) || (::geteuid() != 0 && ::geteuid() != status.st_uid))
    {
        return VE_OK;
    }
    // A file with mode 0444 becomes 0644, and a folder with 0555 becomes 0755.
    const mode_t wanted = status.st_mode | (S_ISDIR(status.st_mode) ? 0700 : 0600);
    if (wanted != status.st_mode && ::chmod(inPath, wanted & 07777) != 0)
    {
        return LastErrno();
    }
    return VE_OK;
}

VError XLinuxFile::GetPermissions(uint16_t* outMode) const
{
    struct stat status = {};
    if (::lstat(fPosixPath.c_str(), &status) != 0)
    {
        if (outMode != nullptr)
        {
            *outMode = 0;
        }
        return LastErrno();
    }
    if (outMode != nullptr)
    {
        *outMode = static_cast<uint16_t>(status.st_mode & 0777);
    }
    return VE_OK;
}

VError XLinuxFile::SetPermissions(uint16_t inMode) const
{
    // A link's own mode means nothing on Linux and cannot be set: left alone.
    if (::fchmodat(AT_FDCWD, fPosixPath.c_str(), inMode & 0777, AT_SYMLINK_NOFOLLOW) == 0)
    {
        return VE_OK;
    }
    // Changing a link's own mode fails with EOPNOTSUPP, and that case counts as success.
    return errno == EOPNOTSUPP && IsSymbolicLink() ? VE_OK : LastErrno();
}

VError XLinuxFile::MakeWritableByAll() const
{
    struct stat status = {};
    if (::lstat(fPosixPath.c_str(), &status) != 0)
    {
        return LastErrno();
    }
    if (S_ISLNK(status.st_mode))
    {
        return VE_OK;
    }
    // Read and write are added for everyone, and the other mode bits are kept.
    return ::fchmodat(AT_FDCWD, fPosixPath.c_str(), (status.st_mode | 0666) & 07777, 0) == 0 ? VE_OK
                                                                                             : LastErrno();
}

bool XLinuxFile::IsWritableByAll() const
{
    struct stat status = {};
    return ::lstat(fPosixPath.c_str(), &status) == 0 && (status.st_mode & S_IWOTH) != 0;
}

VError XLinuxFile::GetOwner(uint32_t& outUid, uint32_t& outGid) const
{
    struct stat status = {};
    // stat follows links, so a link reports its target's owner.
    if (::stat(fPosixPath.c_str(), &status) != 0)
    {
        outUid = 0;
        outGid = 0;
        return LastErrno();
    }
    outUid = status.st_uid;
    outGid = status.st_gid;
    return VE_OK;
}

VError XLinuxFile::GetKind(uint32_t* outKind) const
{
    if (outKind != nullptr)
    {
        *outKind = 0;
    }
    return VE_OK;
}

// ---------------------------------------------------------------------------------------------
// Volume space and the file manager
// ---------------------------------------------------------------------------------------------

VError XLinuxFile::GetVolumeFreeSpace(const char* inPath, int64_t* outFree, int64_t* outTotal,
                                      bool inWithQuotas, int inFd)
{
    struct statvfs volume = {};
    int result = -1;
    // A given descriptor takes precedence over the path.
    if (inFd != -1)
    {
        result = ::fstatvfs(inFd, &volume);
    }
    else
    {
        // A missing path measures the nearest folder above it that exists.
        std::string path = inPath;
        result = ::statvfs(path.c_str(), &volume);
        while (result != 0 && errno == ENOENT && path.size() > 1)
        {
            // The trailing '/' is removed first, otherwise FolderOf would return the same path:
            // "/a/b/c" then "/a/b/" then "/a/", up to "/".
            if (path.back() == '/')
            {
                path.pop_back();
            }
            path = FolderOf(path);
            result = ::statvfs(path.c_str(), &volume);
        }
    }
    if (result != 0)
    {
        int failure = errno;
        for (int64_t* out : {outFree, outTotal})
        {
            if (out != nullptr)
            {
                *out = 0;
            }
        }
        return Errno(failure);
    }
    const auto blockSize = static_cast<int64_t>(volume.f_frsize);
    // f_bavail leaves out the blocks reserved for the superuser, while f_bfree includes them. Both
    // count f_frsize units: 1000 blocks of 4096 bytes give 4,096,000.
    if (outFree != nullptr)
    {
        *outFree = blockSize * static_cast<int64_t>(inWithQuotas ? volume.f_bavail : volume.f_bfree);
    }
    if (outTotal != nullptr)
    {
        *outTotal = blockSize * static_cast<int64_t>(volume.f_blocks);
    }
    return VE_OK;
}

void XLinuxFile::OpenDetached(const std::string& inPath)
{
    // Not waited for, and a failure to start is not reported, as the design asks. The platform's
    // start gives xdg-open no descriptor of this process's beyond its standard streams, and those
    // lead nowhere, also in a sandbox without /dev/null.
    platform::OpenInDefaultApplication(inPath);
}

VError XLinuxFile::RevealInFinder() const
{
    // The containing folder is opened; the file itself is not selected.
    OpenDetached(FolderOf(fPosixPath));
    return VE_OK;
}

// ---------------------------------------------------------------------------------------------
// Links
// ---------------------------------------------------------------------------------------------

VError XLinuxFile::ResolveAlias(VFilePath& outTarget) const
{
    outTarget.Clear();
    struct stat status = {};
    if (::lstat(fPosixPath.c_str(), &status) != 0)
    {
        return LastErrno();
    }
    if (!S_ISLNK(status.st_mode))
    {
        // An item that is not a symbolic link is reported as kNotAnAlias, not as a failure of the
        // system.
        return kNotAnAlias;
    }
    std::string resolved;
    // The whole chain of links is resolved, so a dangling link or a loop fails here.
    if (!RealPath(fPosixPath, true, resolved))
    {
        return LastErrno();
    }
    struct stat target = {};
    if (::stat(resolved.c_str(), &target) != 0)
    {
        return LastErrno();
    }
    GetFilePathFromPosixPath(resolved.c_str(), S_ISDIR(target.st_mode), outTarget);
    return VE_OK;
}

VError XLinuxFile::CreateSymbolicLink(const VFilePath& inTarget, const VFilePath* inFolder) const
{
    std::string text = AllocatePosixPathFromFilePath(inTarget);
    if (inFolder != nullptr)
    {
        VFilePath folder(*inFolder);
        std::string climb;
        VString relative;
        for (;;)
        {
            // The folder climbs one parent at a time until the target has a relative path from it
            // that does not start with '/'. Each level climbed adds "../" to the front. If the
            // name cannot be encoded, the absolute text is kept.
            if (inTarget.GetRelativePosixPath(folder, relative) && relative.GetLength() > 0 &&
                relative.GetUniChar(1) != u'/')
            {
                std::string bytes;
                if (EncodeNameBytes(relative, bytes))
                {
                    text = climb + bytes;
                }
                break;
            }
            if (!folder.ToParent())
            {
                break;
            }
            climb += "../";
        }
    }
    if (text.empty())
    {
        return Errno(EINVAL);
    }
    // Made aside, then renamed over the link path: the old item stays until the link is whole.
    std::string temporary = TemporarySibling(fPosixPath);
    if (::symlink(text.c_str(), temporary.c_str()) != 0)
    {
        return LastErrno();
    }
    // rename replaces whatever is at the path in one step. On failure, the temporary link is
    // removed so that none is left behind.
    if (::rename(temporary.c_str(), fPosixPath.c_str()) != 0)
    {
        int failure = errno;
        ::unlink(temporary.c_str());
        return Errno(failure);
    }
    return VE_OK;
}

VError XLinuxFile::CreateAlias(const VFilePath& inTarget, const VFilePath*) const
{
    // An alias is a symbolic link here; it names its target by its absolute path.
    return CreateSymbolicLink(inTarget, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Folders and whole content
// ---------------------------------------------------------------------------------------------

bool XLinuxFile::FolderExists(const char* inPath)
{
    struct stat status = {};
    // stat follows links, so a link to a folder counts as a folder.
    return ::stat(inPath, &status) == 0 && S_ISDIR(status.st_mode);
}

VError XLinuxFile::MakeFolder(const char* inPath)
{
    if (::mkdir(inPath, 0755) == 0)
    {
        return VE_OK;
    }
    int failure = errno;
    // An existing folder counts as success; an existing file still fails with EEXIST.
    return failure == EEXIST && FolderExists(inPath) ? VE_OK : Errno(failure);
}

namespace
{

// Writes all of inData at the descriptor's offset; 0 or the errno.
int WriteAll(int inFd, const void* inData, size_t inSize)
{
    const auto* bytes = static_cast<const char*>(inData);
    for (size_t done = 0; done < inSize;)
    {
        const ssize_t written = ::write(inFd, bytes + done, inSize - done);
        if (written < 0)
        {
            // A write cut short by a signal is tried again. A short write moves done forward and
            // the loop writes the rest.
            if (errno == EINTR)
            {
                continue;
            }
            return errno;
        }
        done += static_cast<size_t>(written);
    }
    return 0;
}

// The new content over the old one in the same file: for a writable file in a folder that cannot
// hold a sibling. A crash midway leaves a mixed file.
VError RewriteInPlace(const std::string& inTarget, const void* inData, size_t inSize)
{
    XLinuxFd fd(::open(inTarget.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.IsOpen())
    {
        return LastErrno();
    }
    int failure = WriteAll(fd.Get(), inData, inSize);
    // Truncating after the write cuts off the old tail when the new content is shorter.
    if (failure == 0 && ::ftruncate(fd.Get(), static_cast<off_t>(inSize)) != 0)
    {
        failure = errno;
    }
    if (failure == 0 && ::fsync(fd.Get()) != 0)
    {
        failure = errno;
    }
    // A close failure is reported only when every earlier step succeeded.
    if (const int closing = fd.Close(); failure == 0)
    {
        failure = closing;
    }
    return Errno(failure);
}

// What the new file takes over from the old one: the owner as root, else the group where the
// caller belongs to it; extended attributes (ACLs among them) that the caller may set; the mode.
int TakeOverAttributes(int inOld, const struct stat& inStatus, int inNew)
{
    if (::geteuid() == 0)
    {
        // Only the superuser can give the new file the old owner; a failure here stops the
        // replacement.
        if (::fchown(inNew, inStatus.st_uid, inStatus.st_gid) != 0)
        {
            return errno;
        }
    }
    else if (inStatus.st_gid != ::getegid())
    {
        ::fchown(inNew, static_cast<uid_t>(-1), inStatus.st_gid); // refused outside the group
    }
    // inOld is -1 when the old file could not be opened, and extended attributes are then not
    // copied.
    if (inOld >= 0)
    {
        if (const int failure = XLinuxCopyEngine::CopyExtendedAttributes(inOld, inNew); failure != 0)
        {
            return failure;
        }
    }
    // The mode is set last, because a chown may clear the setuid and setgid bits.
    return ::fchmod(inNew, inStatus.st_mode & 07777) == 0 ? 0 : errno;
}

} // namespace

VError XLinuxFile::SetContent(const void* inData, size_t inSize) const
{
    std::string target;
    // The write goes through links to the final target, so the links themselves stay in place.
    VError code = FollowFinalLinks(fPosixPath, target);
    if (code != VE_OK)
    {
        return code;
    }
    struct stat old = {};
    const bool replacing = ::stat(target.c_str(), &old) == 0;
    if (replacing && !S_ISREG(old.st_mode))
    {
        // A folder gives EISDIR; a FIFO, socket or device gives EINVAL.
        return Errno(S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
    }
    // The old file is locked as an exclusive open would lock it, so that a file another descriptor
    // holds locked is refused (EACCES) rather than replaced under it.
    XLinuxFd oldFd;
    if (replacing)
    {
        // When the old file cannot be opened, there is no lock and no attribute copy, and
        // replacement goes on anyway.
        oldFd.Reset(::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (oldFd.IsOpen() && ::flock(oldFd.Get(), LOCK_EX | LOCK_NB) != 0)
        {
            return Errno(errno == EWOULDBLOCK ? EACCES : errno);
        }
    }
    XLinuxFd folder(XLinuxFolder::OpenPath(FolderOf(target), O_RDONLY | O_DIRECTORY));
    if (!folder.IsOpen())
    {
        return LastErrno();
    }
    // Leftovers are cleared before a new staging name is claimed in the same folder.
    XLinuxStaging::RemoveLeftovers(folder.Get(), FolderOf(target));
    const std::string name = NameOf(target);
    const XLinuxCopyCalls calls = XLinuxCopyEngine::GetCalls();
    StStagingClaim claim(calls, folder.Get());
    const int claimed = claim.Make();
    const std::string& staging = claim.GetName();
    XLinuxFd fd(claimed != 0
                    ? -1
                    : ::openat(folder.Get(), staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.IsOpen())
    {
        const int failure = claimed != 0 ? claimed : errno;
        // When the folder refuses a new file but the target itself is writable, the content is
        // rewritten in place, without the atomic replacement.
        if (replacing && (failure == EACCES || failure == EPERM) && ::access(target.c_str(), W_OK) == 0)
        {
            return RewriteInPlace(target, inData, inSize);
        }
        return Errno(failure);
    }
    // The new file takes over the old one's owner, attributes and mode before any byte is written.
    int failure = replacing ? TakeOverAttributes(oldFd.Get(), old, fd.Get()) : 0;
    if (failure == 0)
    {
        failure = WriteAll(fd.Get(), inData, inSize);
    }
    if (failure == 0 && ::fsync(fd.Get()) != 0)
    {
        failure = errno;
    }
    if (const int closing = fd.Close(); failure == 0)
    {
        failure = closing;
    }
    if (failure == 0)
    {
        // The staging file is renamed over the target only once its bytes are synced and its
        // descriptor closed.
        failure = XLinuxStaging::Place(calls, folder.Get(), staging.c_str(), folder.Get(), name.c_str(),
                                       XLinuxStaging::Placement::kReplace);
    }
    if (failure != 0)
    {
        ::unlinkat(folder.Get(), staging.c_str(), 0);
        return Errno(failure);
    }
    // The new name must survive a crash as well as the bytes.
    ::fsync(folder.Get());
    // These steps run only after a successful placement and the folder sync.
    XLinuxStaging::Release(calls, folder.Get(), staging);
    claim.Keep();
    XLinuxStaging::NoteChanged(folder.Get());
    return VE_OK;
}

} // namespace zorn
