// Portable files use the C and C++ libraries and ICU only; system calls, /proc and glibc
// extensions live in this linux/ back end.
#include "toolbox/files/linux/XLinuxStaging.h"

#include "toolbox/files/linux/XLinuxCopyEngine.h"
#include "toolbox/files/linux/XLinuxFd.h"
#include "toolbox/files/linux/XLinuxFolderMove.h"
#include "toolbox/files/linux/XLinuxFolderTrail.h"
#include "toolbox/files/linux/XLinuxVolumes.h"
#include "toolbox/kernel/linux/XLinuxSystem.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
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

constexpr std::string_view kStagingPrefix = ".partial-";
constexpr std::string_view kAsidePrefix = ".aside-";
constexpr std::string_view kMarkerSuffix = ".owner";
constexpr std::string_view kMarkerHeading = "zorn-staging-marker 1\n";
constexpr size_t kMarkerLimit = 4096;
// Names tried by one claim before it gives up (each taken by another process's marker or item).
constexpr int kClaimAttempts = 100;

std::string_view PrefixOf(XLinuxStaging::Kind inKind)
{
    return inKind == XLinuxStaging::Kind::kAside ? kAsidePrefix : kStagingPrefix;
}

// Digits only, no leading zero (but "0" itself), at most inMaxDigits.
bool ReadDecimal(std::string_view inText, size_t inMaxDigits, uint64_t& outValue)
{
    if (inText.empty() || inText.size() > inMaxDigits || (inText.size() > 1 && inText[0] == '0'))
    {
        return false;
    }
    uint64_t value = 0;
    for (char digit : inText)
    {
        if (digit < '0' || digit > '9')
        {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(digit - '0');
    }
    outValue = value;
    return true;
}

// "<prefix><pid>-<n>", both decimal: a name a claim of the kind makes.
bool IsClaimableName(std::string_view inName, XLinuxStaging::Kind inKind)
{
    const std::string_view prefix = PrefixOf(inKind);
    if (inName.substr(0, prefix.size()) != prefix)
    {
        return false;
    }
    const std::string_view rest = inName.substr(prefix.size());
    const size_t dash = rest.find('-');
    uint64_t pid = 0;
    uint64_t counter = 0;
    return dash != std::string_view::npos && ReadDecimal(rest.substr(0, dash), 10, pid) && pid > 0 &&
           ReadDecimal(rest.substr(dash + 1), 10, counter);
}

// Whether inName is the marker of a claimable name; that name and its kind.
bool IsMarkerName(const std::string& inName, std::string& outItem, XLinuxStaging::Kind& outKind)
{
    if (inName.size() <= kMarkerSuffix.size() ||
        inName.compare(inName.size() - kMarkerSuffix.size(), kMarkerSuffix.size(), kMarkerSuffix) != 0)
    {
        return false;
    }
    outItem = inName.substr(0, inName.size() - kMarkerSuffix.size());
    for (XLinuxStaging::Kind kind : {XLinuxStaging::Kind::kStaging, XLinuxStaging::Kind::kAside})
    {
        if (IsClaimableName(outItem, kind))
        {
            outKind = kind;
            return true;
        }
    }
    return false;
}

std::string MarkerName(const std::string& inItem)
{
    return inItem + std::string(kMarkerSuffix);
}

// A text value of the marker: printable ASCII without blanks, "-" when empty.
std::string MarkerText(const std::string& inText)
{
    std::string text;
    for (char c : inText)
    {
        text += c > ' ' && c < 127 ? c : '?';
    }
    return text.empty() ? "-" : text;
}

bool IsMarkerText(std::string_view inText)
{
    if (inText.empty())
    {
        return false;
    }
    for (char c : inText)
    {
        if (c <= ' ' || c >= 127)
        {
            return false;
        }
    }
    return true;
}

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
        owner.fBoot = MarkerText(XLinuxSystem::GetBootID());
        owner.fMachine = MarkerText(XLinuxSystem::GetMachineID());
        std::string host;
        XLinuxSystem::GetHostName(host);
        owner.fHost = MarkerText(host);
        sIdentity.fPid = pid;
    }
    return sIdentity.fOwner;
}

// The reports of the clean-up.
struct Observer
{
    std::mutex fMutex;
    XLinuxStaging::CleanupObserver fObserver;
};

Observer& TheObserver()
{
    static Observer sObserver;
    return sObserver;
}

void Report(const XLinuxStaging::Cleanup& inCleanup)
{
    XLinuxStaging::CleanupObserver observer;
    {
        std::lock_guard<std::mutex> lock(TheObserver().fMutex);
        observer = TheObserver().fObserver;
    }
    if (observer)
    {
        observer(inCleanup);
    }
}

// A folder is known by device, inode and birth time (an inode number is reused once a folder is
// gone); "unchanged" means the same modification time as when it was last noted. A leftover made
// within the same clock tick as this process's own last change can be missed until the folder
// changes again; it is only a hidden leftover, never the destination.
class LeftoverWatch
{
public:
    static bool ChangedSinceNoted(int inDir)
    {
        Key key;
        Stamp stamp;
        if (!_Read(inDir, key, stamp))
        {
            return true;
        }
        std::lock_guard<std::mutex> lock(sMutex);
        auto found = sNoted.find(key);
        return found == sNoted.end() || found->second != stamp;
    }

    static void Note(int inDir)
    {
        Key key;
        Stamp stamp;
        if (_Read(inDir, key, stamp))
        {
            std::lock_guard<std::mutex> lock(sMutex);
            sNoted[key] = stamp;
        }
    }

private:
    using Key = std::tuple<uint32_t, uint32_t, uint64_t, int64_t, uint32_t>;
    using Stamp = std::pair<int64_t, uint32_t>;

    static bool _Read(int inDir, Key& outKey, Stamp& outStamp)
    {
        struct statx status = {};
        if (::statx(inDir, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME | STATX_MTIME, &status) != 0 ||
            (status.stx_mask & (STATX_BTIME | STATX_MTIME)) != (STATX_BTIME | STATX_MTIME))
        {
            return false;
        }
        outKey = Key(status.stx_dev_major, status.stx_dev_minor, status.stx_ino, status.stx_btime.tv_sec,
                     status.stx_btime.tv_nsec);
        outStamp = Stamp(status.stx_mtime.tv_sec, status.stx_mtime.tv_nsec);
        return true;
    }

    static inline std::mutex sMutex;
    static inline std::map<Key, Stamp> sNoted;
};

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

int WriteAll(const XLinuxCopyCalls& inCalls, int inFd, std::string_view inText)
{
    while (!inText.empty())
    {
        const ssize_t written = inCalls.fWrite(inFd, inText.data(), inText.size());
        if (written < 0 && errno == EINTR)
        {
            continue;
        }
        if (written <= 0)
        {
            return written < 0 ? errno : EIO;
        }
        inText.remove_prefix(static_cast<size_t>(written));
    }
    return 0;
}

// Writes the marker inName in the folder open at inDir, never over an existing item (EEXIST).
int WriteMarker(const XLinuxCopyCalls& inCalls, int inDir, const std::string& inName, std::string_view inText)
{
    // Where the file system has unnamed files, the marker is written whole before it has a name.
    XLinuxFd unnamed(inCalls.fOpenat(inDir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
    if (unnamed.IsOpen())
    {
        if (const int failure = WriteAll(inCalls, unnamed.Get(), inText); failure != 0)
        {
            return failure;
        }
        const std::string self = "/proc/self/fd/" + std::to_string(unnamed.Get());
        if (inCalls.fLinkat(AT_FDCWD, self.c_str(), inDir, inName.c_str(), AT_SYMLINK_FOLLOW) == 0)
        {
            return 0;
        }
        if (errno == EEXIST)
        {
            return EEXIST;
        }
        // No /proc to name it through, or a file system that links nothing: made by name below.
    }
    else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
    {
        return errno;
    }
    XLinuxFd named(
        inCalls.fOpenat(inDir, inName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!named.IsOpen())
    {
        return errno;
    }
    int failure = WriteAll(inCalls, named.Get(), inText);
    if (const int closing = named.Close(); failure == 0)
    {
        failure = closing;
    }
    if (failure != 0)
    {
        inCalls.fUnlinkat(inDir, inName.c_str(), 0);
    }
    return failure;
}

// The marker inName in the folder open at inDir, read (at most kMarkerLimit bytes of a regular
// file, never through a link) into outOwner; the open marker in outFd. False when it is no marker
// this layer wrote.
bool ReadMarker(int inDir, const std::string& inName, XLinuxFd& outFd, XLinuxStaging::Owner& outOwner)
{
    // Looked at before it is opened: opening a device may do something.
    struct stat named = {};
    if (::fstatat(inDir, inName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode))
    {
        return false;
    }
    outFd.Reset(::openat(inDir, inName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status = {};
    if (!outFd.IsOpen() || ::fstat(outFd.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > static_cast<off_t>(kMarkerLimit))
    {
        return false;
    }
    std::string text(kMarkerLimit + 1, '\0');
    size_t length = 0;
    while (length < text.size())
    {
        const ssize_t got =
            ::pread(outFd.Get(), text.data() + length, text.size() - length, static_cast<off_t>(length));
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got < 0)
        {
            return false;
        }
        if (got == 0)
        {
            break;
        }
        length += static_cast<size_t>(got);
    }
    text.resize(length);
    return XLinuxStaging::ParseMarker(text, outOwner);
}

using Retry = XLinuxStaging::Retry;

// One rename, tried again while the item is busy (XLinuxStaging::Retry), unless it is busy because
// it is a mount point.
int Rename(const XLinuxCopyCalls& inCalls, const Retry& inRetry, int inFromDir, const char* inFrom,
           int inToDir, const char* inTo, unsigned int inFlags)
{
    if (inFlags == 0 && XLinuxFolderMove::RenameLosesContents(inFromDir, inFrom))
    {
        return XLinuxFolderMove::MoveByEntries(inCalls, inFromDir, inFrom, inToDir, inTo);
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

int Exchange(const XLinuxCopyCalls& inCalls, const Retry& inRetry, int inFromDir, const char* inFrom,
             int inToDir, const char* inTo)
{
    int failure = Rename(inCalls, inRetry, inFromDir, inFrom, inToDir, inTo, RENAME_EXCHANGE);
    if (!IsFlagRefused(failure))
    {
        return failure;
    }
    // Two renames: the old item aside, the new one in, then the old one to the staging name. The
    // old item waits under its own name in a claimed folder ".aside-<pid>-<n>" beside inTo, so
    // that when this process dies between the renames the clean-up of leftovers puts it back
    // instead of removing it.
    const std::string to = inTo;
    const size_t slash = to.rfind('/');
    const std::string folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash);
    const std::string name = slash == std::string::npos ? to : to.substr(slash + 1);
    const XLinuxFd folder(::openat(inToDir, folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.IsOpen())
    {
        return errno;
    }
    const int dir = folder.Get();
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
    failure = Rename(inCalls, inRetry, dir, name.c_str(), dir, held.c_str(), 0);
    if (failure != 0)
    {
        ::unlinkat(dir, aside.c_str(), AT_REMOVEDIR);
        return failure;
    }
    failure = Rename(inCalls, inRetry, inFromDir, inFrom, dir, name.c_str(), 0);
    if (failure != 0)
    {
        // Put back; where even that fails, the old item stays aside (with its marker) until the
        // clean-up of leftovers, once this process is gone, puts it back.
        if (Rename(inCalls, inRetry, dir, held.c_str(), dir, name.c_str(), 0) == 0)
        {
            ::unlinkat(dir, aside.c_str(), AT_REMOVEDIR);
        }
        return failure;
    }
    // The new item is in place. An old item that cannot go to the staging name stays aside, and
    // the clean-up, finding the name taken, removes it as it would remove a staging leftover.
    if (Rename(inCalls, inRetry, dir, held.c_str(), inFromDir, inFrom, 0) == 0)
    {
        ::unlinkat(dir, aside.c_str(), AT_REMOVEDIR);
    }
    return 0;
}

std::string ChildPath(const std::string& inFolder, const std::string& inName)
{
    std::string path = inFolder;
    while (path.size() > 1 && path.back() == '/')
    {
        path.pop_back();
    }
    return path == "/" ? path + inName : path + "/" + inName;
}

bool IsFolderAt(int inDir, const std::string& inName)
{
    struct stat status = {};
    return ::fstatat(inDir, inName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

// What a gone process's exchange set aside in the folder inAside (of the folder open at inDir):
// each item back under its name where that is free, else removed; then the folder itself.
void PutBackSetAside(int inDir, const std::string& inFolder, const std::string& inAside, int32_t inOwner)
{
    const XLinuxFd aside(::openat(inDir, inAside.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::vector<std::string> names;
    if (!aside.IsOpen() || XLinuxFolderTrail::ListNames(aside.Get(), names) != 0)
    {
        return;
    }
    const XLinuxCopyCalls calls = XLinuxCopyEngine::GetCalls();
    const Retry standard;
    for (const std::string& name : names)
    {
        XLinuxStaging::Cleanup cleanup;
        cleanup.fItem = ChildPath(ChildPath(inFolder, inAside), name);
        cleanup.fPlace = ChildPath(inFolder, name);
        cleanup.fIsFolder = IsFolderAt(aside.Get(), name);
        cleanup.fOwnerPid = inOwner;
        cleanup.fAction = XLinuxStaging::Cleanup::Action::kPutBack;
        cleanup.fErrno =
            PlaceWithoutReplacing(calls, standard, aside.Get(), name.c_str(), inDir, name.c_str());
        if (cleanup.fErrno == EEXIST)
        {
            cleanup.fAction = XLinuxStaging::Cleanup::Action::kRemovedSetAside;
            cleanup.fErrno = 0;
            if (const VError code = XLinuxCopyEngine::RemoveTreeAt(aside.Get(), name.c_str()); code != VE_OK)
            {
                cleanup.fErrno = NumberOfVError(code);
            }
        }
        Report(cleanup);
    }
    calls.fUnlinkat(inDir, inAside.c_str(), AT_REMOVEDIR);
}

// One leftover: the item inItem of the kind, whose marker is inMarker, in the folder open at inDir.
void HandleLeftover(int inDir, const std::string& inFolder, const std::string& inMarker,
                    const std::string& inItem, XLinuxStaging::Kind inKind)
{
    XLinuxFd marker;
    XLinuxStaging::Owner owner;
    if (!ReadMarker(inDir, inMarker, marker, owner) || owner.fItem != inItem ||
        !XLinuxStaging::IsOwnerGone(owner))
    {
        return;
    }
    // One process at a time handles it: the first to lock the marker, which must still be the
    // marker under that name (a process that handled it before has removed it).
    struct stat held = {};
    struct stat named = {};
    if (::flock(marker.Get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(marker.Get(), &held) != 0 ||
        ::fstatat(inDir, inMarker.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino)
    {
        return;
    }
    const XLinuxCopyCalls calls = XLinuxCopyEngine::GetCalls();
    if (inKind == XLinuxStaging::Kind::kAside)
    {
        PutBackSetAside(inDir, inFolder, inItem, owner.fPid);
    }
    else if (Exists(inDir, inItem))
    {
        XLinuxStaging::Cleanup cleanup;
        cleanup.fItem = ChildPath(inFolder, inItem);
        cleanup.fIsFolder = IsFolderAt(inDir, inItem);
        cleanup.fOwnerPid = owner.fPid;
        if (const VError code = XLinuxCopyEngine::RemoveTreeAt(inDir, inItem.c_str()); code != VE_OK)
        {
            cleanup.fErrno = NumberOfVError(code);
        }
        Report(cleanup);
    }
    if (!Exists(inDir, inItem))
    {
        calls.fUnlinkat(inDir, inMarker.c_str(), 0);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Markers
// ---------------------------------------------------------------------------------------------

std::string XLinuxStaging::FormatMarker(const Owner& inOwner)
{
    std::string text(kMarkerHeading);
    text += "item " + MarkerText(inOwner.fItem) + "\n";
    text += "pid " + std::to_string(inOwner.fPid) + "\n";
    text += "start " + std::to_string(inOwner.fStart) + "\n";
    text += "pidns " + std::to_string(inOwner.fPidNamespace) + "\n";
    text += "boot " + MarkerText(inOwner.fBoot) + "\n";
    text += "machine " + MarkerText(inOwner.fMachine) + "\n";
    text += "host " + MarkerText(inOwner.fHost) + "\n";
    return text;
}

bool XLinuxStaging::ParseMarker(std::string_view inText, Owner& outOwner)
{
    if (inText.size() > kMarkerLimit || inText.substr(0, kMarkerHeading.size()) != kMarkerHeading)
    {
        return false;
    }
    inText.remove_prefix(kMarkerHeading.size());
    // Each line "<key> <value>\n", in this order.
    std::string_view values[7];
    const char* const keys[7] = {"item", "pid", "start", "pidns", "boot", "machine", "host"};
    for (size_t index = 0; index < 7; ++index)
    {
        const size_t end = inText.find('\n');
        if (end == std::string_view::npos)
        {
            return false;
        }
        const std::string_view line = inText.substr(0, end);
        const std::string_view key(keys[index]);
        if (line.size() <= key.size() + 1 || line.substr(0, key.size()) != key || line[key.size()] != ' ')
        {
            return false;
        }
        values[index] = line.substr(key.size() + 1);
        if (!IsMarkerText(values[index]))
        {
            return false;
        }
        inText.remove_prefix(end + 1);
    }
    uint64_t pid = 0;
    Owner owner;
    if (!inText.empty() || !ReadDecimal(values[1], 10, pid) || pid == 0 || pid > INT32_MAX ||
        !ReadDecimal(values[2], 20, owner.fStart) || !ReadDecimal(values[3], 20, owner.fPidNamespace) ||
        std::to_string(owner.fStart) != values[2] || std::to_string(owner.fPidNamespace) != values[3])
    {
        return false;
    }
    owner.fItem = values[0];
    owner.fPid = static_cast<int32_t>(pid);
    owner.fBoot = values[4];
    owner.fMachine = values[5];
    owner.fHost = values[6];
    outOwner = std::move(owner);
    return true;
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

int XLinuxStaging::Claim(const XLinuxCopyCalls& inCalls, int inDir, Kind inKind, std::string& outName)
{
    const std::string prefix = std::string(PrefixOf(inKind)) + std::to_string(::getpid()) + "-";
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
        const int failure = WriteMarker(inCalls, inDir, MarkerName(name), FormatMarker(GetOwnIdentity(name)));
        if (failure == EEXIST)
        {
            continue;
        }
        if (failure == 0 && Exists(inDir, name))
        {
            // Taken between the look and the marker.
            inCalls.fUnlinkat(inDir, MarkerName(name).c_str(), 0);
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

int XLinuxStaging::Release(const XLinuxCopyCalls& inCalls, int inDir, const std::string& inName)
{
    if (Exists(inDir, inName))
    {
        return EEXIST;
    }
    const std::string marker = MarkerName(inName);
    return inCalls.fUnlinkat(inDir, marker.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
}

namespace
{

// Whether the marker of inName in the folder open at inDir is this process's.
bool IsOwnClaim(int inDir, const std::string& inName)
{
    XLinuxFd marker;
    XLinuxStaging::Owner owner;
    const XLinuxStaging::Owner self = XLinuxStaging::GetOwnIdentity(inName);
    return ReadMarker(inDir, MarkerName(inName), marker, owner) && owner.fItem == self.fItem &&
           owner.fPid == self.fPid && owner.fStart == self.fStart && owner.fBoot == self.fBoot &&
           owner.fPidNamespace == self.fPidNamespace;
}

} // namespace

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
    const std::string marker = MarkerName(inName);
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
// Leftovers
// ---------------------------------------------------------------------------------------------

void XLinuxStaging::RemoveLeftovers(int inDir, const std::string& inFolder)
{
    if (!LeftoverWatch::ChangedSinceNoted(inDir))
    {
        return;
    }
    std::vector<std::string> names;
    if (XLinuxFolderTrail::ListNames(inDir, names) != 0)
    {
        return;
    }
    for (const std::string& name : names)
    {
        std::string item;
        Kind kind = Kind::kStaging;
        if (IsMarkerName(name, item, kind))
        {
            HandleLeftover(inDir, inFolder, name, item, kind);
        }
    }
    LeftoverWatch::Note(inDir);
}

XLinuxStaging::CleanupObserver XLinuxStaging::SetCleanupObserver(CleanupObserver inObserver)
{
    std::lock_guard<std::mutex> lock(TheObserver().fMutex);
    return std::exchange(TheObserver().fObserver, std::move(inObserver));
}

void XLinuxStaging::NoteChanged(int inDir)
{
    LeftoverWatch::Note(inDir);
}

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

} // namespace zorn
