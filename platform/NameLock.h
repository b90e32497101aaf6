// An exclusive lock on one name in a folder, held for as long as the object lives, that tells two
// processes working on the same item apart (two updates of one bundle) while letting work on
// other names of the folder go on (updates of other bundles beside it). Nothing is written
// anywhere: the lock is a byte-range lock on the folder itself.
//
// Choices and limits:
// - The lock is an open-file-description lock (F_OFD_SETLK) taken for reading on one byte of a
//   read-only descriptor of the folder; the byte's offset is a 62-bit hash (FNV-1a) of the
//   name's bytes. Holders of one name see each other's lock (F_OFD_GETLK); two names whose
//   hashes meet would count as one, which 62 bits make negligible.
// - Looking and locking are one step under a brief flock on the folder, tried for at most 2 s
//   (another process holds it only for its own look); past that, kFailed.
// - The lock belongs to the descriptor: the kernel lets it go when the process ends, however it
//   ends, so a killed holder never leaves it held. The descriptor is close-on-exec, so programs
//   started while it is held do not keep it.
// - Never waits for another holder: a lock held elsewhere is reported at once.
// - Advisory: only processes that take the same lock are kept out. The folder is known by its
//   inode, whatever path leads to it; file systems whose locks are local to one host (most
//   network file systems) keep out only processes of this host.
#pragma once

#include <cstdint>
#include <string>

namespace zorn::platform
{

class NameLock
{
public:
    enum class Outcome
    {
        kLocked, // this object holds the lock
        kHeld,   // another open descriptor (another process) holds it
        kFailed  // the folder could not be opened or locked; see Errno()
    };

    NameLock() = default;
    ~NameLock();
    NameLock(const NameLock&) = delete;
    NameLock& operator=(const NameLock&) = delete;

    // Opens the folder and tries once to lock inName in it; a lock this object already holds is
    // let go first.
    Outcome TryLock(const std::string& inFolder, const std::string& inName);
    void Unlock();
    int Errno() const { return fErrno; }

    // The byte that stands for inName (exposed for tests).
    static int64_t OffsetOf(const std::string& inName);

private:
    int fDescriptor = -1;
    int fErrno = 0;
};

} // namespace zorn::platform
