// Portable files use the C and C++ libraries and ICU only; system calls, /proc and glibc
// extensions live in this linux/ back end.
#include "toolbox/files/linux/XLinuxStaging.h"

#include "toolbox/files/linux/XLinuxCopyEngine.h"
#include "toolbox/files/linux/XLinuxFd.h"
#include "toolbox/files/linux/XLinuxFolderMove.h"
#include "toolbox/files/linux/XLinuxFolderTrail.h"

#include <fcntl.h>
#include <signal.h>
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

constexpr const char* kMarker = ".partial-";
constexpr size_t kMarkerLength = 9;
constexpr const char* kAsideMarker = ".aside-";
constexpr size_t kAsideMarkerLength = 7;

// "<pid>-<n>" at inText, both decimal, nothing after them; the pid in outPid.
bool ReadPidAndCounter(const char* inText, pid_t& outPid)
{
    if (!std::isdigit(static_cast<unsigned char>(*inText)))
    {
        return false;
    }
    char* end = nullptr;
    const long pid = std::strtol(inText, &end, 10);
    if (pid <= 0 || end == nullptr || *end != '-' || end[1] == '\0' ||
        std::strspn(end + 1, "0123456789") != std::strlen(end + 1))
    {
        return false;
    }
    outPid = static_cast<pid_t>(pid);
    return true;
}

// Whether inName is the folder ".aside-<pid>-<n>" in which an exchange without a native one keeps
// the old item while the new one goes in; its process in outPid.
bool IsAsideName(const std::string& inName, pid_t& outPid)
{
    return inName.compare(0, kAsideMarkerLength, kAsideMarker) == 0 &&
           ReadPidAndCounter(inName.c_str() + kAsideMarkerLength, outPid);
}

// "<pid>-<n>", unique in this process.
std::string PidAndCounter()
{
    static std::atomic<uint32_t> sCounter{0};
    return std::to_string(::getpid()) + "-" + std::to_string(++sCounter);
}

bool IsGone(pid_t inPid)
{
    return ::kill(inPid, 0) != 0 && errno == ESRCH;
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

using Retry = XLinuxStaging::Retry;

// Whether the item is the root of a mount (a mount point, a bind mount among them): a rename of it
// fails with EBUSY for as long as it stays mounted.
bool IsMountRoot(int inDir, const char* inName)
{
    struct statx status = {};
    return ::statx(inDir, inName, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &status) == 0 &&
           (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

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
            (failure == EBUSY && (IsMountRoot(inFromDir, inFrom) || IsMountRoot(inToDir, inTo))))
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
    // old item waits under its own name in a folder ".aside-<pid>-<n>" beside inTo (in inTo's
    // folder when inTo is a path, else in inToDir), so that when this process dies between the
    // renames the clean-up of leftovers puts it back instead of removing it.
    const std::string to = inTo;
    const size_t slash = to.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : to.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? to : to.substr(slash + 1);
    const std::string aside = folder + kAsideMarker + PidAndCounter();
    const std::string held = aside + "/" + name;
    if (inCalls.fMkdirat(inToDir, aside.c_str(), 0700) != 0)
    {
        return errno;
    }
    failure = Rename(inCalls, inRetry, inToDir, inTo, inToDir, held.c_str(), 0);
    if (failure != 0)
    {
        ::unlinkat(inToDir, aside.c_str(), AT_REMOVEDIR);
        return failure;
    }
    failure = Rename(inCalls, inRetry, inFromDir, inFrom, inToDir, inTo, 0);
    if (failure != 0)
    {
        // Put back; where even that fails, the old item stays aside until the clean-up of
        // leftovers, once this process is gone, puts it back.
        if (Rename(inCalls, inRetry, inToDir, held.c_str(), inToDir, inTo, 0) == 0)
        {
            ::unlinkat(inToDir, aside.c_str(), AT_REMOVEDIR);
        }
        return failure;
    }
    // The new item is in place. An old item that cannot go to the staging name stays aside, and
    // the clean-up, finding inTo taken, removes it as it would remove a staging leftover.
    if (Rename(inCalls, inRetry, inToDir, held.c_str(), inFromDir, inFrom, 0) == 0)
    {
        ::unlinkat(inToDir, aside.c_str(), AT_REMOVEDIR);
    }
    return 0;
}

// What a killed exchange set aside in the folder inAside (of the folder open at inDir): each item
// back under its name where that is free, else removed; then the folder itself.
void PutBackSetAside(int inDir, const std::string& inAside)
{
    const XLinuxFd aside(::openat(inDir, inAside.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::vector<std::string> names;
    if (!aside.IsOpen() || XLinuxFolderTrail::ListNames(aside.Get(), names) != 0)
    {
        return;
    }
    const Retry standard;
    for (const std::string& name : names)
    {
        const int failure = PlaceWithoutReplacing(XLinuxCopyEngine::GetCalls(), standard, aside.Get(),
                                                  name.c_str(), inDir, name.c_str());
        if (failure == EEXIST)
        {
            XLinuxCopyEngine::RemoveTreeAt(aside.Get(), name.c_str());
        }
    }
    ::unlinkat(inDir, inAside.c_str(), AT_REMOVEDIR);
}

} // namespace

std::string XLinuxStaging::MakeName()
{
    return kMarker + PidAndCounter();
}

bool XLinuxStaging::IsStagingName(const std::string& inName, pid_t& outPid)
{
    // ".partial-<pid>-<n>", or the older ".<name>.partial-<pid>-<n>".
    const size_t marker = inName.rfind(kMarker);
    return !inName.empty() && inName[0] == '.' && marker != std::string::npos &&
           ReadPidAndCounter(inName.c_str() + marker + kMarkerLength, outPid);
}

void XLinuxStaging::RemoveLeftovers(int inDir)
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
        pid_t pid = 0;
        if (IsStagingName(name, pid) && IsGone(pid))
        {
            XLinuxCopyEngine::RemoveTreeAt(inDir, name.c_str());
        }
        else if (IsAsideName(name, pid) && IsGone(pid))
        {
            PutBackSetAside(inDir, name);
        }
    }
    LeftoverWatch::Note(inDir);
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
