// An exclusive lock on one name in a folder, held for as long as the object lives, that tells two
// processes working on the same item apart (two updates of one bundle) while letting work on
// other names of the folder go on (updates of other bundles beside it). Only processes that may
// write the folder can take it: a user who can merely read the folder can neither hold it nor
// keep it from being taken.
//
// Choices and limits:
// - The lock is an open-file-description write lock (F_OFD_SETLK) on a hidden lock file beside
//   the name, ".<name>.lock", opened read-write. The file is made on first need, mode 0600 and
//   owner set before it gets its name (an unnamed file linked in; where the file system has
//   none, O_EXCL, so no link is followed), never written, and kept between runs, so that a lock
//   held on it is never lost to a removal. A name of up to NAME_MAX - 6 bytes gets one (a bundle name of 247
//   bytes among them); a longer one fails with ENAMETOOLONG.
// - A lock file is used only when it is a regular file with one name (no symbolic link, no hard
//   link to a file elsewhere): the name is opened without following anything (O_PATH), checked
//   on that descriptor, and reopened for writing through it, so what was checked is what is
//   locked. Once locked, the name must still lead to that file; where it was replaced meanwhile,
//   the lock is taken again on what the name now holds (a few times, then kFailed with EAGAIN).
// - Whose file it is: made by a run, it belongs to that run's user; made by root in a folder that
//   another user owns, it is handed to the folder's owner (who could replace it anyway), so that
//   the owner's own runs can still open it. Root uses a lock file of any owner as it finds it
//   (it locks it, and neither writes nor changes it): the only power that gives its owner is to
//   hold it, and whoever may create files in the folder could replace the bundle itself. A run
//   that cannot open a lock file (another user's, 0600) fails with EACCES and names its owner:
//   between users other than root, the first user whose run made a bundle's lock file keeps the
//   other users' runs on that bundle out until the file is removed.
// - Never waits for another holder: a lock held elsewhere is reported at once (kHeld), with the
//   lock file's owner and, where the kernel tells it, the holding process. That process is known
//   from a second, process-owned lock (F_SETLK) on another byte of the file, taken after the
//   first; a holder that takes only the first leaves its process unknown (0).
// - The lock belongs to the descriptor: the kernel lets it go when the process ends, however it
//   ends, so a killed holder never leaves it held. The descriptor is close-on-exec, so programs
//   started while it is held do not keep it.
// - Advisory: only processes that take the same lock are kept out. File systems whose locks are
//   local to one host (most network file systems) keep out only processes of this host. On a file
//   system without owners or modes (FAT), the file is as open to others as the mount makes it.
// - Needs /proc (the checked descriptor is reopened through /proc/self/fd).
#pragma once

#include <sys/types.h>

#include <string>

namespace zorn::platform
{

class NameLock
{
public:
    enum class Outcome
    {
        kLocked, // this object holds the lock
        kHeld,   // another open file description (another run) holds it; see HolderPid()
        kFailed  // the lock file could not be made, opened or locked; see Errno() and Problem()
    };

    NameLock() = default;
    ~NameLock();
    NameLock(const NameLock&) = delete;
    NameLock& operator=(const NameLock&) = delete;

    // Opens the folder and tries once to lock inName in it; a lock this object already holds is
    // let go first.
    Outcome TryLock(const std::string& inFolder, const std::string& inName);
    // The same in the folder open at inFolder (any descriptor of it, O_PATH too), which the call
    // neither keeps nor closes.
    Outcome TryLock(int inFolder, const std::string& inName);
    void Unlock();

    // After kFailed: the errno (EACCES: a lock file this user may not open; ELOOP: a symbolic
    // link at its name; EMLINK: a file with more than one name; EINVAL: not a regular file).
    int Errno() const { return fErrno; }
    // After kHeld or kFailed: what stood in the way, as words that follow the lock file's path in
    // a sentence ("is held by process 4242", "is a symbolic link", "cannot be opened by this
    // user", "cannot be made: permission denied"...).
    std::string Problem() const;
    // The owner of the lock file found (kHeld, and kFailed once an item was found at its name);
    // -1 when there is none.
    uid_t OwnerUid() const { return fOwner; }
    // The process that holds the lock (kHeld), as the kernel tells it; 0 when unknown.
    pid_t HolderPid() const { return fHolder; }

    // The lock file's name for inName.
    static std::string LockFileName(const std::string& inName);
    // A user's name for messages: the account name, else "uid <n>".
    static std::string UserText(uid_t inUid);

private:
    Outcome _Fail(int inErrno);

    int fDescriptor = -1;
    int fErrno = 0;
    uid_t fOwner = static_cast<uid_t>(-1);
    pid_t fHolder = 0;
    bool fHeld = false;
};

} // namespace zorn::platform
