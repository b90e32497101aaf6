// Portable files use the C and C++ libraries and ICU only; system calls, /proc and glibc
// extensions live in this linux/ back end.
#include "toolbox/files/linux/XLinuxStaging.h"

#include "toolbox/files/linux/XLinuxCopyEngine.h"
#include "toolbox/files/linux/XLinuxFd.h"
#include "toolbox/files/linux/XLinuxIdentity.h"
#include "toolbox/files/linux/XLinuxStagingMarker.h"
#include "toolbox/files/linux/XLinuxVolumes.h"
#include "toolbox/kernel/linux/XLinuxSystem.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

namespace zorn
{

namespace
{

using Marker = XLinuxStagingMarker;
using Move = XLinuxStaging::Move;
using Phase = XLinuxStaging::Move::Phase;
using Retry = XLinuxStaging::Retry;

// Names tried by one claim before it gives up (each taken by another process's marker or item).
constexpr int kClaimAttempts = 100;

// "<n>", unique in this process.
uint32_t NextCounter()
{
    static std::atomic<uint32_t> sCounter{0};
    return ++sCounter;
}

// This process's identity, read once per process (a child made by fork reads its own).
struct OwnIdentity
{
    std::mutex fMutex;
    pid_t fPid = 0;
    XLinuxStaging::Owner fOwner;
};

XLinuxStaging::Owner ReadOwnIdentity()
{
    static OwnIdentity sIdentity;
    std::lock_guard<std::mutex> lock(sIdentity.fMutex);
    const pid_t pid = ::getpid();
    if (sIdentity.fPid != pid)
    {
        XLinuxStaging::Owner& owner = sIdentity.fOwner;
        owner.fPid = static_cast<int32_t>(pid);
        owner.fStart = 0;
        XLinuxSystem::GetProcessStartTime(owner.fPid, owner.fStart);
        owner.fPidNamespace = XLinuxSystem::GetPidNamespaceID();
        owner.fBoot = Marker::Text(XLinuxSystem::GetBootID());
        owner.fMachine = Marker::Text(XLinuxSystem::GetMachineID());
        std::string host;
        XLinuxSystem::GetHostName(host);
        owner.fHost = Marker::Text(host);
        sIdentity.fPid = pid;
    }
    return sIdentity.fOwner;
}

// statx's field for the unique ID of a mount, never handed out again in a boot (Linux 6.8): a
// kernel without it leaves it out of the mask; older headers lack the name.
constexpr unsigned kStatxMountIdUnique = 0x00004000U;

// statfs's types of the file systems that keep an item's inode number on disk for its whole life,
// across mounts and boots.
bool KeepsInodeNumbersOnDisk(uint64_t inType)
{
    switch (inType)
    {
    case 0xEF53:     // ext2, ext3, ext4
    case 0x58465342: // XFS
    case 0x9123683E: // Btrfs
    case 0xF2F52010: // F2FS
    case 0x3153464A: // JFS
    case 0x52654973: // ReiserFS
    case 0x3434:     // NILFS
    case 0xCA451A4E: // bcachefs
    case 0x2FC12FC1: // ZFS
        return true;
    default:
        return false;
    }
}

// File systems in memory that keep an item's inode number for as long as they are mounted (they
// never drop an item from their cache to number it again later).
bool KeepsInodeNumbersWhileMounted(uint64_t inType)
{
    return inType == 0x01021994 /* tmpfs */ || inType == 0x858458F6 /* ramfs */;
}

// statfs's type of every FUSE mount, whatever its subtype: its numbers and times are the server's.
constexpr uint64_t kFuseType = 0x65735546;

// The identity of the item inName in the folder open at inDir (the item open at inDir for ""), as a
// replacement record keeps it: device, inode, the mount's unique ID (0 where the kernel has none),
// the file system's type and identity (the folder's: a staging item is never a mount point), and
// the birth time. 0 or the errno.
int ReadRecordedIdentity(int inDir, const char* inName, Move& ioRecord)
{
    struct statx item = {};
    struct statfs fileSystem = {};
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*inName == '\0' ? AT_EMPTY_PATH : 0);
    if (::statx(inDir, inName, flags, STATX_INO | STATX_BTIME | kStatxMountIdUnique, &item) != 0 ||
        ::fstatfs(inDir, &fileSystem) != 0)
    {
        return errno;
    }
    if ((item.stx_mask & STATX_INO) == 0)
    {
        return ENOTSUP;
    }
    ioRecord.fDevice = makedev(item.stx_dev_major, item.stx_dev_minor);
    ioRecord.fInode = item.stx_ino;
    ioRecord.fMount = (item.stx_mask & kStatxMountIdUnique) != 0 ? item.stx_mnt_id : 0;
    ioRecord.fFileSystem = static_cast<uint64_t>(fileSystem.f_type);
    ioRecord.fBirth = XLinuxIdentity::BirthOf(item);
    ioRecord.fFileSystemID = static_cast<uint64_t>(static_cast<uint32_t>(fileSystem.f_fsid.__val[0])) << 32 |
                             static_cast<uint32_t>(fileSystem.f_fsid.__val[1]);
    ioRecord.fProof = Move::Proof::kBirth;
    return 0;
}

bool IsBusy(int inErrno)
{
    return inErrno == EBUSY || inErrno == ETXTBSY || inErrno == EAGAIN || inErrno == EINTR;
}

bool IsFlagRefused(int inErrno)
{
    return inErrno == EINVAL || inErrno == ENOTSUP || inErrno == EOPNOTSUPP || inErrno == ENOSYS;
}

bool Exists(int inDir, const std::string& inName)
{
    struct stat status = {};
    return ::fstatat(inDir, inName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

bool IsFolder(int inDir, const char* inName)
{
    struct stat status = {};
    return ::fstatat(inDir, inName, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

bool IsOwnClaim(int inDir, const std::string& inName)
{
    XLinuxFd marker;
    XLinuxStaging::Owner owner;
    return XLinuxStaging::ReadOwnClaim(inDir, inName, marker, owner);
}

// The journal of a name this process claimed: the lines appended to its marker.
class OwnJournal
{
public:
    OwnJournal(const XLinuxCopyCalls& inCalls, int inDir, const std::string& inName)
        : fCalls(inCalls), fDir(inDir), fMarker(Marker::NameOf(inName))
    {
        fOurs = XLinuxStaging::ReadOwnClaim(inDir, inName, fHeld, fOwner);
    }

    bool IsOurs() const { return fOurs; }
    // Whether the marker is this process's, with no move under way in its journal.
    bool IsReady() const { return fOurs && Marker::MoveUnderWay(fOwner.fJournal) == nullptr; }
    int Append(const std::string& inLines)
    {
        return Marker::Append(fCalls, fDir, fMarker, fHeld.Get(), inLines);
    }
    // A new record, with the phases it begins with.
    int Begin(const Move& inMove)
    {
        std::string lines = Marker::FormatRecord(inMove);
        for (Phase phase : inMove.fPhases)
        {
            lines += Marker::FormatPhase(phase);
        }
        return Append(lines);
    }
    int Note(Phase inPhase) { return Append(Marker::FormatPhase(inPhase)); }

private:
    XLinuxCopyCalls fCalls;
    int fDir;
    std::string fMarker;
    XLinuxFd fHeld;
    XLinuxStaging::Owner fOwner;
    bool fOurs = false;
};

// The folder of a path (relative to inDir), open, and the path's last name.
struct Side
{
    XLinuxFd fFolder;
    std::string fName;
};

bool OpenSide(int inDir, const std::string& inPath, Side& outSide)
{
    const size_t slash = inPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : inPath.substr(0, slash);
    outSide.fName = slash == std::string::npos ? inPath : inPath.substr(slash + 1);
    outSide.fFolder.Reset(::openat(inDir, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return outSide.fFolder.IsOpen() && !outSide.fName.empty();
}

bool IsSameFolder(int inFirst, int inSecond)
{
    struct stat first = {};
    struct stat second = {};
    return ::fstat(inFirst, &first) == 0 && ::fstat(inSecond, &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// One rename, tried again while the item is busy (XLinuxStaging::Retry), unless it is busy because
// it is a mount point. A plain rename of a folder is refused (ENOTSUP) on a file system whose own
// rename would leave what the folder holds behind (fusefat, XLinuxVolumes::LosesEntries), and
// where that cannot be told (the mount table cannot be read): the folder might arrive empty.
int Rename(const XLinuxCopyCalls& inCalls, const Retry& inRetry, int inFromDir, const char* inFrom,
           int inToDir, const char* inTo, unsigned int inFlags)
{
    if (inFlags == 0 && IsFolder(inFromDir, inFrom) &&
        XLinuxVolumes::LosesEntries(inFromDir, inFrom) != XLinuxVolumes::EEntryLoss::kNone)
    {
        errno = ENOTSUP;
        return ENOTSUP;
    }
    auto pause = std::chrono::milliseconds(10);
    for (int attempt = 1;; ++attempt)
    {
        if (inCalls.fRenameat2(inFromDir, inFrom, inToDir, inTo, inFlags) == 0)
        {
            return 0;
        }
        const int failure = errno;
        if (!IsBusy(failure) || attempt >= inRetry.fAttempts ||
            (failure == EBUSY &&
             (XLinuxVolumes::IsMountRoot(inFromDir, inFrom) || XLinuxVolumes::IsMountRoot(inToDir, inTo))))
        {
            errno = failure;
            return failure;
        }
        if (inRetry.fBeforeRetry)
        {
            inRetry.fBeforeRetry(attempt);
        }
        else
        {
            std::this_thread::sleep_for(pause);
            pause *= 2;
        }
    }
}

int PlaceWithoutReplacing(const XLinuxCopyCalls& inCalls, const Retry& inRetry, int inFromDir,
                          const char* inFrom, int inToDir, const char* inTo)
{
    int failure = Rename(inCalls, inRetry, inFromDir, inFrom, inToDir, inTo, RENAME_NOREPLACE);
    if (!IsFlagRefused(failure))
    {
        return failure;
    }
    struct stat status = {};
    if (::fstatat(inFromDir, inFrom, &status, AT_SYMLINK_NOFOLLOW) != 0)
    {
        return errno;
    }
    if (!S_ISDIR(status.st_mode))
    {
        // A second name never replaces an existing one.
        if (inCalls.fLinkat(inFromDir, inFrom, inToDir, inTo, 0) == 0)
        {
            ::unlinkat(inFromDir, inFrom, 0);
            return 0;
        }
        if (errno == EEXIST)
        {
            return EEXIST;
        }
    }
    // No hard links either (FAT, exFAT): looked at first, then renamed.
    if (::fstatat(inToDir, inTo, &status, AT_SYMLINK_NOFOLLOW) == 0)
    {
        return EEXIST;
    }
    if (errno != ENOENT)
    {
        return errno;
    }
    return Rename(inCalls, inRetry, inFromDir, inFrom, inToDir, inTo, 0);
}

// Takes back an exchange by two renames that went wrong after the old item went aside: the new
// item back from the name (in the folder open at inDir) to its own (inFromDir, inFrom), then,
// once the journal says so, the old item (inHeld, under the folder set aside) back under the name.
int UndoExchange(const XLinuxCopyCalls& inCalls, OwnJournal& ioJournal, int inFromDir, const char* inFrom,
                 int inDir, const std::string& inName, const std::string& inHeld)
{
    int failure = XLinuxStaging::MoveIfThere(inCalls, inDir, inName.c_str(), inFromDir, inFrom);
    if (failure == 0)
    {
        failure = ioJournal.Note(Phase::kAside);
    }
    if (failure == 0)
    {
        failure = XLinuxStaging::MoveIfThere(inCalls, inDir, inHeld.c_str(), inDir, inName.c_str());
    }
    return failure;
}

int Exchange(const XLinuxCopyCalls& inCalls, const Retry& inRetry, int inFromDir, const char* inFrom,
             int inToDir, const char* inTo)
{
    int failure = Rename(inCalls, inRetry, inFromDir, inFrom, inToDir, inTo, RENAME_EXCHANGE);
    if (!IsFlagRefused(failure))
    {
        return failure;
    }
    // Two renames: the old item aside, the new one in, then the old one to the staging name. The
    // old item waits under its own name in a claimed folder ".aside-<pid>-<n>" beside inTo, and
    // each step is first recorded in that folder's marker (XLinuxStagingMarker's journal), so that
    // when this process dies on the way the clean-up of leftovers puts it back, or finishes.
    Side to;
    if (!OpenSide(inToDir, inTo, to))
    {
        return errno;
    }
    const int dir = to.fFolder.Get();
    const std::string& name = to.fName;
    Side from;
    Move exchange;
    exchange.fKind = Move::Kind::kExchange;
    exchange.fTo = name;
    exchange.fPhases = {Phase::kAside};
    if (OpenSide(inFromDir, inFrom, from) && IsSameFolder(from.fFolder.Get(), dir))
    {
        exchange.fFrom = from.fName;
    }
    StStagingClaim claim(inCalls, dir);
    failure = claim.Make(XLinuxStaging::Kind::kAside);
    if (failure != 0)
    {
        return failure;
    }
    const std::string& aside = claim.GetName();
    const std::string held = aside + "/" + name;
    if (inCalls.fMkdirat(dir, aside.c_str(), 0700) != 0)
    {
        return errno;
    }
    OwnJournal journal(inCalls, dir, aside);
    failure = journal.IsReady() ? journal.Begin(exchange) : EPERM;
    if (failure == 0)
    {
        failure = Rename(inCalls, inRetry, dir, name.c_str(), dir, held.c_str(), 0);
    }
    if (failure != 0)
    {
        // Nothing moved: the folder set aside goes. Otherwise it stays, with its marker, until the
        // clean-up puts the old item back once this process is gone.
        if (::unlinkat(dir, aside.c_str(), AT_REMOVEDIR) != 0)
        {
            journal.Note(Phase::kDone);
        }
        return failure;
    }
    failure = journal.Note(Phase::kIn);
    if (failure == 0)
    {
        failure = Rename(inCalls, inRetry, inFromDir, inFrom, dir, name.c_str(), 0);
    }
    if (failure == 0 && (failure = journal.Note(Phase::kOut)) == 0)
    {
        // The new item is in place. An old item that cannot go to the staging name stays aside,
        // and the clean-up finishes its move once this process is gone.
        if (Rename(inCalls, inRetry, dir, held.c_str(), inFromDir, inFrom, 0) == 0)
        {
            ::unlinkat(dir, aside.c_str(), AT_REMOVEDIR);
        }
        return 0;
    }
    // Put back; where even that fails, the old item stays aside (with its marker and journal)
    // until the clean-up of leftovers, once this process is gone, puts it back.
    if (UndoExchange(inCalls, journal, inFromDir, inFrom, dir, name, held) == 0)
    {
        ::unlinkat(dir, aside.c_str(), AT_REMOVEDIR);
    }
    return failure;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Markers
// ---------------------------------------------------------------------------------------------

std::string XLinuxStaging::FormatMarker(const Owner& inOwner)
{
    return XLinuxStagingMarker::Format(inOwner);
}

bool XLinuxStaging::ParseMarker(std::string_view inText, Owner& outOwner)
{
    return XLinuxStagingMarker::Parse(inText, outOwner);
}

XLinuxStaging::Owner XLinuxStaging::GetOwnIdentity(const std::string& inItem)
{
    Owner owner = ReadOwnIdentity();
    owner.fItem = inItem;
    return owner;
}

bool XLinuxStaging::IsOwnerGone(const Owner& inOwner)
{
    const Owner self = ReadOwnIdentity();
    const bool bootKnown = inOwner.fBoot != "-" && self.fBoot != "-";
    if (bootKnown && inOwner.fBoot != self.fBoot)
    {
        // Another boot: of this machine (then every process of it is gone), or of another one
        // sharing the folder (then nothing is known).
        return self.fMachine != "-" && inOwner.fMachine == self.fMachine && inOwner.fHost == self.fHost;
    }
    if (!bootKnown || inOwner.fPidNamespace == 0 || inOwner.fPidNamespace != self.fPidNamespace)
    {
        // A pid of another namespace (a container) names nothing here.
        return false;
    }
    uint64_t start = 0;
    if (!XLinuxSystem::GetProcessStartTime(inOwner.fPid, start))
    {
        return ::kill(inOwner.fPid, 0) != 0 && errno == ESRCH;
    }
    if (inOwner.fStart == 0)
    {
        // Its start was unknown when it wrote the marker: a process with its pid may be itself.
        return false;
    }
    return start != inOwner.fStart || XLinuxSystem::IsProcessZombie(inOwner.fPid);
}

// ---------------------------------------------------------------------------------------------
// Claims
// ---------------------------------------------------------------------------------------------

int XLinuxStaging::Claim(const XLinuxCopyCalls& inCalls, int inDir, Kind inKind, std::string& outName,
                         const std::string& inDisposed)
{
    const std::string prefix = std::string(Marker::PrefixOf(inKind)) + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt)
    {
        std::string name = prefix + std::to_string(NextCounter());
        struct stat status = {};
        if (::fstatat(inDir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
        {
            // Another container or host with the same pid, or an item whose marker proves nothing.
            continue;
        }
        if (errno != ENOENT)
        {
            return errno;
        }
        const std::string marker = Marker::NameOf(name);
        Owner owner = GetOwnIdentity(name);
        owner.fRoom = Marker::kRoom;
        if (inKind == Kind::kDisposal)
        {
            Move disposal;
            disposal.fKind = Move::Kind::kDispose;
            disposal.fFrom = name;
            disposal.fTo = inDisposed;
            owner.fJournal.push_back(std::move(disposal));
        }
        const int failure = Marker::Write(inCalls, inDir, marker, FormatMarker(owner));
        if (failure == EEXIST)
        {
            continue;
        }
        if (failure == 0 && Exists(inDir, name))
        {
            // Taken between the look and the marker.
            inCalls.fUnlinkat(inDir, marker.c_str(), 0);
            continue;
        }
        if (failure == 0)
        {
            outName = std::move(name);
        }
        return failure;
    }
    return EEXIST;
}

bool XLinuxStaging::ReadOwnClaim(int inDir, const std::string& inName, XLinuxFd& outMarker, Owner& outOwner)
{
    const Owner self = GetOwnIdentity(inName);
    return Marker::Read(inDir, Marker::NameOf(inName), outMarker, outOwner) && outOwner.fItem == self.fItem &&
           outOwner.fPid == self.fPid && outOwner.fStart == self.fStart && outOwner.fBoot == self.fBoot &&
           outOwner.fPidNamespace == self.fPidNamespace;
}

int XLinuxStaging::Release(const XLinuxCopyCalls& inCalls, int inDir, const std::string& inName)
{
    if (Exists(inDir, inName))
    {
        return EEXIST;
    }
    const std::string marker = Marker::NameOf(inName);
    return inCalls.fUnlinkat(inDir, marker.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
}

int XLinuxStaging::RecordReplacement(const XLinuxCopyCalls& inCalls, int inDir, const std::string& inStaging,
                                     const std::string& inKeepPrefix, const std::string& inKeepSuffix)
{
    // Names the journal holds, so that the record can be read back.
    if (!Marker::IsName(inKeepPrefix) || (!inKeepSuffix.empty() && !Marker::IsName(inKeepSuffix)))
    {
        return EINVAL;
    }
    XLinuxFd marker;
    Owner owner;
    if (!ReadOwnClaim(inDir, inStaging, marker, owner))
    {
        return EPERM;
    }
    Move replacement;
    replacement.fKind = Move::Kind::kReplace;
    if (const int failure = ReadRecordedIdentity(inDir, inStaging.c_str(), replacement); failure != 0)
    {
        return failure;
    }
    replacement.fFrom = inKeepPrefix;
    replacement.fTo = inKeepSuffix;
    if (!owner.fJournal.empty())
    {
        // Recorded already (an exchange tried again), or the claim serves something else.
        const Move& recorded = owner.fJournal.front();
        return Marker::FormatRecord(recorded) == Marker::FormatRecord(replacement) ? 0 : EEXIST;
    }
    return Marker::Append(inCalls, inDir, Marker::NameOf(inStaging), marker.Get(),
                          Marker::FormatRecord(replacement));
}

XLinuxStaging::Identity XLinuxStaging::JudgeRecorded(const Move& inRecord, const std::string& inBoot,
                                                     int inItem)
{
    // A number ties to one item's life only with the birth time and the file system's identity; a
    // FUSE server makes numbers and times as it likes (some from the path).
    Move now;
    if (inRecord.fKind != Move::Kind::kReplace || inRecord.fProof != Move::Proof::kBirth ||
        inRecord.fBirth == 0 || inRecord.fFileSystem == kFuseType ||
        ReadRecordedIdentity(inItem, "", now) != 0 || now.fDevice != inRecord.fDevice ||
        now.fFileSystem != inRecord.fFileSystem || now.fFileSystemID != inRecord.fFileSystemID)
    {
        return Identity::kUnproven;
    }
    const bool same = now.fInode == inRecord.fInode;
    const Identity ifSame = now.fBirth == inRecord.fBirth ? Identity::kRecorded : Identity::kUnproven;
    // Another number is the replaced item only where that item was there before the copy was made:
    // born earlier. A copy of the copy made since (the folder copied file by file and put back, a
    // restore) has another number too, and was born later.
    const Identity ifOther =
        now.fBirth != 0 && now.fBirth < inRecord.fBirth ? Identity::kOther : Identity::kUnproven;
    if (KeepsInodeNumbersOnDisk(inRecord.fFileSystem))
    {
        // The identity tells a file system made anew on the same partition from the one recorded.
        if (inRecord.fFileSystemID == 0)
        {
            return Identity::kUnproven;
        }
        return same ? ifSame : ifOther;
    }
    // Elsewhere a number proves something only on the mount it was read on, in the boot it was read
    // in: the same number there, born at the same time, is the same item; another number is another
    // item only where the file system never numbers an item afresh while mounted.
    const std::string boot = Marker::Text(XLinuxSystem::GetBootID());
    if (inRecord.fMount == 0 || now.fMount != inRecord.fMount || boot == "-" || inBoot != boot)
    {
        return Identity::kUnproven;
    }
    if (same)
    {
        return ifSame;
    }
    return KeepsInodeNumbersWhileMounted(now.fFileSystem) ? ifOther : Identity::kUnproven;
}

int XLinuxStaging::Discard(const XLinuxCopyCalls& inCalls, int inDir, const std::string& inName)
{
    if (!IsOwnClaim(inDir, inName))
    {
        return EPERM;
    }
    if (const VError code = XLinuxCopyEngine::RemoveTreeAt(inDir, inName.c_str()); code != VE_OK)
    {
        return NumberOfVError(code);
    }
    return Release(inCalls, inDir, inName);
}

int XLinuxStaging::Keep(const XLinuxCopyCalls& inCalls, int inDir, const std::string& inName)
{
    if (!IsOwnClaim(inDir, inName))
    {
        return EPERM;
    }
    const std::string marker = Marker::NameOf(inName);
    return inCalls.fUnlinkat(inDir, marker.c_str(), 0) == 0 ? 0 : errno;
}

StStagingClaim::~StStagingClaim()
{
    if (!fName.empty())
    {
        XLinuxStaging::Release(fCalls, fDir, fName);
    }
}

int StStagingClaim::Make(XLinuxStaging::Kind inKind)
{
    return XLinuxStaging::Claim(fCalls, fDir, inKind, fName);
}

// ---------------------------------------------------------------------------------------------
// Placing
// ---------------------------------------------------------------------------------------------

int XLinuxStaging::Place(const XLinuxCopyCalls& inCalls, int inFromDir, const char* inFrom, int inToDir,
                         const char* inTo, Placement inPlacement, const Retry* inRetry)
{
    const Retry standard;
    const Retry& retry = inRetry != nullptr ? *inRetry : standard;
    switch (inPlacement)
    {
    case Placement::kNoReplace:
        return PlaceWithoutReplacing(inCalls, retry, inFromDir, inFrom, inToDir, inTo);
    case Placement::kReplace:
        return Rename(inCalls, retry, inFromDir, inFrom, inToDir, inTo, 0);
    case Placement::kExchange:
        return Exchange(inCalls, retry, inFromDir, inFrom, inToDir, inTo);
    }
    return EINVAL;
}

int XLinuxStaging::MoveIfThere(const XLinuxCopyCalls& inCalls, int inFromDir, const char* inFrom, int inToDir,
                               const char* inTo)
{
    struct stat status = {};
    if (::fstatat(inFromDir, inFrom, &status, AT_SYMLINK_NOFOLLOW) != 0)
    {
        return errno == ENOENT ? 0 : errno;
    }
    return PlaceWithoutReplacing(inCalls, Retry(), inFromDir, inFrom, inToDir, inTo);
}

} // namespace zorn
