// VMemMgrLock: the memory manager's lock in own-allocator mode: a recursive mutex owned by a
// thread, so that a purge handler may allocate and free from within the manager's own call, under
// the names the toolbox's scoped locker (StLocker) calls.
//
// Choices and limits:
//  - The C library's recursive mutex, not a lock of our own. Both pay for their atomic
//    read-modify-write operations, which dominate when the lock is free: on the machines measured
//    one uncontended exchange or compare-and-swap costs about 10 ns, and a lock and unlock of this
//    mutex about 11 to 12 ns against 10 to 11 for a compare-and-swap lock freed by a plain store.
//    The recursion bookkeeping is not worth a lock of our own; the allocator's small-block paths
//    avoid the lock instead (VMemSmallBlockCache).
//  - Owned by a thread, not by a task: fibers that share a thread share it (the manager never
//    switches tasks while it holds it). Unlock does not check that the caller is the owner.
#pragma once

#include <mutex>

namespace zorn
{

class VMemMgrLock
{
public:
    VMemMgrLock() = default;
    VMemMgrLock(const VMemMgrLock&) = delete;
    VMemMgrLock& operator=(const VMemMgrLock&) = delete;

    void Lock() { fMutex.lock(); }
    // Takes the lock when it is free or already the caller's; false at once otherwise.
    bool TryToLock() { return fMutex.try_lock(); }
    // Drops one level; the last one frees the lock.
    void Unlock() { fMutex.unlock(); }

private:
    std::recursive_mutex fMutex;
};

} // namespace zorn
