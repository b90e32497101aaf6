#include "platform/NameLock.h"

#include "platform/StDescriptor.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace zorn::platform
{

namespace
{

// How often the lock file is looked for again when it was made, removed or replaced between two
// looks of one attempt (only a process bent on it does that repeatedly).
constexpr int kAttempts = 8;

// The byte that keeps runs apart (a lock per open file description) and the byte that tells
// which process holds it (a lock per process, which F_GETLK reports with its pid).
constexpr off_t kExclusionByte = 0;
constexpr off_t kProcessByte = 1;

struct flock WriteLockOn(off_t inByte)
{
    struct flock range = {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = inByte;
    range.l_len = 1;
    return range;
}

bool SameFile(const struct stat& inOne, const struct stat& inOther)
{
    return inOne.st_dev == inOther.st_dev && inOne.st_ino == inOther.st_ino;
}

// Why an item found at the lock file's name cannot serve as one; 0 when it can.
int RefusalOf(const struct stat& inStatus)
{
    if (S_ISLNK(inStatus.st_mode))
    {
        return ELOOP;
    }
    if (!S_ISREG(inStatus.st_mode))
    {
        return EINVAL;
    }
    return inStatus.st_nlink == 1 ? 0 : EMLINK;
}

// Gives a new lock file its mode and owner: 0600 whatever the umask, and made by root in a
// folder another user owns, that user's. A file system that keeps no modes or owners (FAT)
// refuses both changes, which are then left out.
void Prepare(int inFolder, int inFile)
{
    struct stat folder = {};
    (void)::fchmod(inFile, 0600);
    if (::geteuid() == 0 && ::fstat(inFolder, &folder) == 0 && folder.st_uid != 0)
    {
        (void)::fchown(inFile, folder.st_uid, static_cast<gid_t>(-1));
    }
}

// Makes the lock file inName in the folder open at inFolder, read-write in ioFile; EEXIST when the
// name is taken. Where the file system has unnamed files, the file gets its name only once its
// mode and owner are set, so that a run killed meanwhile leaves no file it did not finish.
int MakeLockFile(int inFolder, const std::string& inName, StDescriptor& ioFile)
{
    ioFile.Reset(::openat(inFolder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (ioFile.Get() >= 0)
    {
        Prepare(inFolder, ioFile.Get());
        const std::string self = "/proc/self/fd/" + std::to_string(ioFile.Get());
        if (::linkat(AT_FDCWD, self.c_str(), inFolder, inName.c_str(), AT_SYMLINK_FOLLOW) == 0)
        {
            return 0;
        }
        const int failure = errno;
        ioFile.Reset(-1);
        if (failure != ENOENT && failure != EPERM && failure != EOPNOTSUPP)
        {
            return failure;
        }
        // No /proc to name it through, or a file system that links nothing: made by name below.
    }
    else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    {
        return errno;
    }
    ioFile.Reset(
        ::openat(inFolder, inName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (ioFile.Get() < 0)
    {
        return errno;
    }
    Prepare(inFolder, ioFile.Get());
    return 0;
}

} // namespace

NameLock::~NameLock()
{
    Unlock();
}

std::string NameLock::LockFileName(const std::string& inName)
{
    return "." + inName + ".lock";
}

std::string NameLock::UserText(uid_t inUid)
{
    std::vector<char> buffer(4096);
    struct passwd entry = {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(inUid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && found->pw_name[0] != '\0')
    {
        return found->pw_name;
    }
    return "uid " + std::to_string(inUid);
}

std::string NameLock::Problem() const
{
    if (fHeld)
    {
        return fHolder > 0 ? "is held by process " + std::to_string(fHolder) : "is held by another process";
    }
    if (fOwner != static_cast<uid_t>(-1))
    {
        switch (fErrno)
        {
        case ELOOP:
            return "is a symbolic link";
        case EINVAL:
            return "is not a regular file";
        case EMLINK:
            return "has more than one name";
        case EACCES:
            return "cannot be opened by this user";
        case EAGAIN:
            return "was replaced each time it was locked";
        default:
            break;
        }
    }
    if (fErrno == 0)
    {
        return {};
    }
    // The system's text ends the sentence: its capital goes.
    std::string cause = std::strerror(fErrno);
    if (cause.size() > 1 && cause[0] >= 'A' && cause[0] <= 'Z' && !(cause[1] >= 'A' && cause[1] <= 'Z'))
    {
        cause[0] = static_cast<char>(cause[0] - 'A' + 'a');
    }
    return std::string(fOwner != static_cast<uid_t>(-1) ? "cannot be used: " : "cannot be made: ") + cause;
}

NameLock::Outcome NameLock::_Fail(int inErrno)
{
    fErrno = inErrno;
    return Outcome::kFailed;
}

NameLock::Outcome NameLock::TryLock(const std::string& inFolder, const std::string& inName)
{
    Unlock();
    const StDescriptor folder(::open(inFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0)
    {
        return _Fail(errno);
    }
    return TryLock(folder.Get(), inName);
}

NameLock::Outcome NameLock::TryLock(int inFolder, const std::string& inName)
{
    Unlock();
    if (inName.empty() || inName == "." || inName == ".." || inName.find('/') != std::string::npos ||
        inName.find('\0') != std::string::npos)
    {
        return _Fail(EINVAL);
    }
    const std::string file = LockFileName(inName);
    if (file.size() > NAME_MAX)
    {
        return _Fail(ENAMETOOLONG);
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt)
    {
        // The name, opened as it is: nothing followed, nothing read or written yet.
        StDescriptor found(::openat(inFolder, file.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        StDescriptor lockFile;
        struct stat status = {};
        if (found.Get() >= 0)
        {
            if (::fstat(found.Get(), &status) != 0)
            {
                return _Fail(errno);
            }
            fOwner = status.st_uid;
            if (const int refusal = RefusalOf(status); refusal != 0)
            {
                return _Fail(refusal);
            }
            // Reopened through the checked descriptor: the very file looked at, or nothing.
            const std::string self = "/proc/self/fd/" + std::to_string(found.Get());
            lockFile.Reset(::open(self.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
            if (lockFile.Get() < 0)
            {
                return _Fail(errno);
            }
        }
        else if (errno == ENOENT)
        {
            const int made = MakeLockFile(inFolder, file, lockFile);
            if (made == EEXIST)
            {
                continue; // made by another run meanwhile: open that one
            }
            if (made != 0 || ::fstat(lockFile.Get(), &status) != 0)
            {
                return _Fail(made != 0 ? made : errno);
            }
            fOwner = status.st_uid;
        }
        else
        {
            return _Fail(errno);
        }

        struct flock exclusion = WriteLockOn(kExclusionByte);
        if (::fcntl(lockFile.Get(), F_OFD_SETLK, &exclusion) != 0)
        {
            if (errno != EAGAIN && errno != EACCES)
            {
                return _Fail(errno);
            }
            struct flock holder = WriteLockOn(kProcessByte);
            if (::fcntl(lockFile.Get(), F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK &&
                holder.l_pid > 0)
            {
                fHolder = holder.l_pid;
            }
            fHeld = true;
            return Outcome::kHeld;
        }
        // Locked: the name must still lead to this file, or another run may lock what it holds.
        struct stat named = {};
        if (::fstatat(inFolder, file.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(named, status) ||
            RefusalOf(named) != 0)
        {
            continue;
        }
        struct flock process = WriteLockOn(kProcessByte);
        (void)::fcntl(lockFile.Get(), F_SETLK, &process);
        fDescriptor = lockFile.Release();
        return Outcome::kLocked;
    }
    return _Fail(EAGAIN);
}

void NameLock::Unlock()
{
    if (fDescriptor >= 0)
    {
        ::close(fDescriptor);
        fDescriptor = -1;
    }
    fErrno = 0;
    fOwner = static_cast<uid_t>(-1);
    fHolder = 0;
    fHeld = false;
}

} // namespace zorn::platform
