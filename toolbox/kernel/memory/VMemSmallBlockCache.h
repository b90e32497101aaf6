// VMemSmallBlockCache: per-thread caches of freed small blocks in front of the own back ends of a
// memory manager (VCppMemMgr in own-allocator mode), so that a thread's small requests and frees
// mostly run without the manager's lock.
//
// How it works:
//  - Each thread that uses a manager takes one of 64 slots, by a process-wide index it claims at
//    its first request and gives back when it ends (threads beyond 64 always take the lock). The
//    index also names the thread's own back end (index modulo the back-end count), where the
//    manager serves the thread's requests first, so that threads carve their blocks from pages
//    of their own and do not write to the cache lines of one another's blocks.
//  - Freeing a live small block of the thread's own back end puts it on its slot's list of its
//    size step instead of on its page: the back end still counts it as used. Its header keeps its
//    offset with a cache mark (bit 1 of the negated header word, which no live block sets), so
//    that Free, GetPtrSize, CheckPtr and CheckVObject refuse it as any freed block. A small
//    request takes the block cached last in its step. A block of another back end goes on a list
//    of its own, never served again from the slot, and back to its page in batches of 64 under
//    the lock. A request the slot cannot serve, and a free past its list's bound, take the lock;
//    only blocks a thread freed are cached, none are taken from the pages ahead of need.
//  - Before anything reads the back ends' state as a whole (statistics, checks, figures, the
//    leak report, a request that no back end can serve), the manager stops the fast paths, waits
//    for those under way, and gives every cached block back to its page: the walk finds them
//    freed, as without a cache. The fast paths stay stopped until the walk ends.
//  - A fast path reads its own slot, the block's header, the page header's fields that do not
//    change while the page lives (its tail offset atomically), and a directory of the back ends'
//    regions, which tells that a pointer lies in mapped memory of the manager before its header
//    is read. The directory grows under the lock and shrinks only while the fast paths are
//    stopped, before a region is unmapped. A pointer the fast path cannot vouch for (outside the
//    directory, a large block, a block that may be on its page's free list) is left to the
//    locked path, which checks it in full.
//  - A free takes a block by compare-and-swap on its header (live to cached here, live to freed
//    under the lock), so that when two threads free one block at the same moment, only one of
//    them gets it and the other is refused, as a repeated free one after the other is.
//
// Synchronisation: a fast path marks its slot busy with a plain store, then reads the slot's stop
// flag; a thread that stops them sets every stop flag, runs a process-wide barrier
// (XLinuxSystem::ProcessWideBarrier) and waits until no slot is busy. The barrier orders the
// fast path's store before its load without a fence on the fast path. Where the kernel offers no
// such barrier, and under ThreadSanitizer, both sides use sequentially consistent atomics.
//
// Limits: a step keeps at most 32 blocks (fewer for blocks above 512 bytes), the list of other
// back ends' blocks 64, and a slot at most 256 KiB. Cached blocks keep their pages, and so their
// regions, from being released until a walk or a bound gives them back. A slot of a thread that
// ended keeps its blocks for the next thread that claims it. Blocks of the regions past the
// directory's 64 take the lock. Not for signal handlers: a fast path is not reentrant.
#pragma once

#include "toolbox/kernel/memory/VMemCppImpl.h"
#include "toolbox/kernel/memory/VMemThreadImpl.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zorn
{

class VMemImplAllocation;

namespace detail
{
// The small blocks' steps as the cache uses them: per step, the block size, the most blocks a slot
// keeps (32 up to 512 bytes, then 16 KiB's worth, at least 4) and the factor of the exact-division
// test (x is a multiple of the block size exactly when x * factor <= factor - 1 modulo 2^64, for
// any 32-bit x, so that a free multiplies instead of dividing); per block size / 16, its step, 0
// for a size no step has.
struct SmallBlockSteps
{
    struct Step
    {
        uint64_t fFactor = 0;
        uint32_t fBlockSize = 0;
        uint32_t fBound = 0;
    };
    static constexpr uint32_t kLargestBlock = 8448;

    Step fSteps[VMemThreadImpl::kStepCount] = {};
    uint8_t fStepOfSize[kLargestBlock / 16 + 1] = {};
};

constexpr SmallBlockSteps MakeSmallBlockSteps()
{
    SmallBlockSteps steps;
    for (int step = 1; step < VMemThreadImpl::kStepCount; ++step)
    {
        // Steps 65 and 114 serve no request; they take the size of the step before them.
        uint32_t size = step <= 64    ? 16 * static_cast<uint32_t>(step)
                        : step <= 113 ? 1024 + 64 * static_cast<uint32_t>(step - 65)
                                      : 4096 + 256 * static_cast<uint32_t>(step - 114);
        steps.fSteps[step] = {UINT64_MAX / size + 1, size,
                              size <= 512 ? 32 : std::max<uint32_t>(4, 16384 / size)};
        if (step != 65 && step != 114)
        {
            steps.fStepOfSize[size / 16] = static_cast<uint8_t>(step);
        }
    }
    return steps;
}

inline constexpr SmallBlockSteps kSmallBlockSteps = MakeSmallBlockSteps();
static_assert(kSmallBlockSteps.fSteps[VMemThreadImpl::kStepCount - 1].fBlockSize ==
              SmallBlockSteps::kLargestBlock);
// A cached block's negated header word is its offset plus this mark, which no live block has.
inline constexpr uint32_t kSmallBlockCacheMark = 2;

// Claims a slot for the calling thread: its index, or -2 when all are taken.
int ClaimSmallBlockCacheSlot();
} // namespace detail

// The calling thread's slot index: -1 until it claims one, -2 when it has none.
extern constinit thread_local int tSmallBlockCacheSlot;

class VMemSmallBlockCache
{
public:
    static constexpr int kSlotCount = 64;
    static constexpr int kDirectorySize = 64;
    static constexpr size_t kSlotBytes = 256 * 1024;
    static constexpr uint32_t kForeignBound = 64;
    static constexpr int kEveryStep = VMemThreadImpl::kStepCount;

    // inBackEndCount: the manager's number of back ends, 1 to 4.
    explicit VMemSmallBlockCache(int inBackEndCount);
    ~VMemSmallBlockCache() = default;
    VMemSmallBlockCache(const VMemSmallBlockCache&) = delete;
    VMemSmallBlockCache& operator=(const VMemSmallBlockCache&) = delete;

    // Its memory comes from virtual memory, as the manager's own, not from the heap it serves.
    static void* operator new(size_t inSize) noexcept;
    static void operator delete(void* inBlock) noexcept;

    // ---- without the manager's lock (inline: every small request passes here) ----
    // A cached block for a request of inSize bytes (below 8192), or null: the locked path serves.
    void* TryToMalloc(size_t inSize, bool inVirtual, int inTag);
    // True when the block was cached, or was a cached block already (a repeated free, refused).
    // False when the locked path must free it; outFullStep is then the step whose list was full
    // (to be trimmed under the lock; 0 for the other back ends' list), kEveryStep when the slot
    // holds its most bytes, or -1.
    bool TryToFree(void* inBlock, int& outFullStep);

    // The calling thread's own back end: its slot index modulo the back-end count, 0 for a thread
    // without a slot.
    int GetThreadBackEnd() const;

    // ---- with the manager's lock held ----
    // Stops the fast paths of every thread and waits for those under way. Calls nest; the last
    // Resume lets them go on.
    void Stop();
    void Resume();
    // Gives every slot's blocks back to their pages; only while stopped. Whether there were any.
    bool FlushAll();
    // Gives the older half of the calling thread's blocks of the step back to their pages, all its
    // blocks of other back ends for step 0, or both for every step for kEveryStep.
    void Trim(int inStep);
    // A back end added a region, or is about to release one.
    void RegionAdded(const VMemImplAllocation* inRegion);
    void RegionReleasing(const VMemImplAllocation* inRegion);

private:
    // A step's cached blocks, linked through their first 8 bytes, last freed first. Step 0, which
    // no request uses, holds the blocks of other back ends.
    struct StepList
    {
        VMemImplSmallBlock* fHead = nullptr;
        uint32_t fCount = 0;
    };
    struct alignas(64) Slot
    {
        std::atomic<uint32_t> fBusy{0};
        std::atomic<uint32_t> fStopped{0};
        uint32_t fBytes = 0;
        int fBackEnd = 0;
        // The directory entry that held the block freed last.
        int fLastRegion = 0;
        StepList fSteps[VMemThreadImpl::kStepCount] = {};
    };
    struct Region
    {
        const char* fFirst;
        const char* fEnd;
        const VMemThreadImpl* fSmallBlocks;
        int fBackEnd;
    };

    // The calling thread's slot; null for a thread without one.
    Slot* _GetSlot();
    // Marks the slot busy; false (and not busy) when the fast paths are stopped.
    bool _Enter(Slot& ioSlot);
    void _Leave(Slot& ioSlot) { ioSlot.fBusy.store(0, std::memory_order_release); }
    bool _Cache(Slot& ioSlot, void* inBlock, int& outFullStep);
    // Gives the step's blocks back to their pages, all but the newest inKeep.
    void _Flush(Slot& ioSlot, int inStep, uint32_t inKeep);

    const bool fBarrier;
    const int fBackEndCount;
    int fStopDepth = 0;
    std::atomic<int> fRegionCount{0};
    Region fRegions[kDirectorySize] = {};
    Slot fSlots[kSlotCount];
};

inline int VMemSmallBlockCache::GetThreadBackEnd() const
{
    int index = tSmallBlockCacheSlot;
    return index >= 0 ? fSlots[index].fBackEnd : 0;
}

inline VMemSmallBlockCache::Slot* VMemSmallBlockCache::_GetSlot()
{
    int index = tSmallBlockCacheSlot;
    if (index < 0)
    {
        if (index != -1 || (index = detail::ClaimSmallBlockCacheSlot()) < 0)
        {
            return nullptr;
        }
    }
    return &fSlots[index];
}

inline bool VMemSmallBlockCache::_Enter(Slot& ioSlot)
{
    if (fBarrier)
    {
        ioSlot.fBusy.store(1, std::memory_order_relaxed);
        // Only the compiler is kept from moving the load above the store; the processor is
        // ordered by the stopping thread's barrier.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (ioSlot.fStopped.load(std::memory_order_acquire) == 0)
        {
            return true;
        }
    }
    else
    {
        ioSlot.fBusy.store(1, std::memory_order_seq_cst);
        if (ioSlot.fStopped.load(std::memory_order_seq_cst) == 0)
        {
            return true;
        }
    }
    _Leave(ioSlot);
    return false;
}

inline void* VMemSmallBlockCache::TryToMalloc(size_t inSize, bool inVirtual, int inTag)
{
    Slot* slot = _GetSlot();
    if (slot == nullptr)
    {
        return nullptr;
    }
    size_t granularity = 0;
    int step = VMemThreadImpl::GetStepFromSize(inSize + sizeof(VMemImplSmallBlock), granularity);
    if (!_Enter(*slot))
    {
        return nullptr;
    }
    StepList& list = slot->fSteps[step];
    VMemImplSmallBlock* block = list.fHead;
    if (block == nullptr)
    {
        _Leave(*slot);
        return nullptr;
    }
    list.fHead = block->NextFree();
    --list.fCount;
    slot->fBytes -= detail::kSmallBlockSteps.fSteps[step].fBlockSize;
    // From minus (offset + mark) to minus the offset, less 1 for a virtual block.
    const int32_t cached = VMemImplSmallBlock::OffsetWordOf(block->LoadHeader());
    block->StoreHeader(cached + static_cast<int32_t>(detail::kSmallBlockCacheMark) - (inVirtual ? 1 : 0),
                       inTag);
    _Leave(*slot);
    return block->GetData();
}

inline bool VMemSmallBlockCache::TryToFree(void* inBlock, int& outFullStep)
{
    outFullStep = -1;
    Slot* slot = _GetSlot();
    if (slot == nullptr || !_Enter(*slot))
    {
        return false;
    }
    bool done = _Cache(*slot, inBlock, outFullStep);
    _Leave(*slot);
    return done;
}

inline bool VMemSmallBlockCache::_Cache(Slot& ioSlot, void* inBlock, int& outFullStep)
{
    if (reinterpret_cast<uintptr_t>(inBlock) % 8 != 0)
    {
        return false;
    }
    // The header's 8 bytes must lie in a region before they are read.
    const char* word = static_cast<const char*>(inBlock) - sizeof(VMemImplSmallBlock);
    // The region of the thread's last free first: a thread's blocks mostly share a few regions.
    int count = fRegionCount.load(std::memory_order_acquire);
    int index = ioSlot.fLastRegion;
    if (index >= count || word < fRegions[index].fFirst || word >= fRegions[index].fEnd)
    {
        for (index = 0; index < count && (word < fRegions[index].fFirst || word >= fRegions[index].fEnd);
             ++index)
        {
        }
        if (index == count)
        {
            return false;
        }
        ioSlot.fLastRegion = index;
    }
    const Region* region = &fRegions[index];
    auto* block = reinterpret_cast<VMemImplSmallBlock*>(const_cast<char*>(word));
    // Read once, as a whole: what is checked is what the exchange below expects.
    const uint64_t header = block->LoadHeader();
    int32_t value = VMemImplSmallBlock::OffsetWordOf(header);
    if (value >= 0)
    {
        return false; // a large block's header
    }
    uint32_t negated = static_cast<uint32_t>(-static_cast<int64_t>(value));
    if ((negated & detail::kSmallBlockCacheMark) != 0)
    {
        return true; // cached already: a repeated free, refused
    }
    if (VMemImplSmallBlock::TagOf(header) == VMemImplSmallBlock::kFreeTag)
    {
        return false; // maybe on its page's free list, which only the lock lets one read
    }
    uint32_t offset = negated & ~1u;
    if (offset < VPageAllocationImpl::kHeaderSize || offset >= 131048 ||
        static_cast<size_t>(word - region->fFirst) < offset + sizeof(VMemImplBlock))
    {
        return false;
    }
    const auto* page = reinterpret_cast<const VPageAllocationImpl*>(word - offset);
    // The back end's checks, on the fields a live page keeps unchanged, and its tail offset,
    // which carving from the page changes under the lock.
    uint32_t blockSize = page->fBlockSize;
    if (page->fAllocator != region->fSmallBlocks || blockSize % 16 != 0 ||
        blockSize > detail::SmallBlockSteps::kLargestBlock)
    {
        return false;
    }
    int step = detail::kSmallBlockSteps.fStepOfSize[blockSize / 16];
    uint64_t factor = detail::kSmallBlockSteps.fSteps[step].fFactor;
    size_t tail =
        std::atomic_ref<size_t>(const_cast<size_t&>(page->fTailOffset)).load(std::memory_order_relaxed);
    if (step == 0 || (offset - VPageAllocationImpl::kHeaderSize) * factor > factor - 1 ||
        offset + blockSize > tail || tail > page->fSize)
    {
        return false;
    }
    int listIndex = region->fBackEnd == ioSlot.fBackEnd ? step : 0;
    StepList& list = ioSlot.fSteps[listIndex];
    if (ioSlot.fBytes + blockSize > kSlotBytes)
    {
        outFullStep = kEveryStep;
        return false;
    }
    if (list.fCount >= (listIndex != 0 ? detail::kSmallBlockSteps.fSteps[step].fBound : kForeignBound))
    {
        outFullStep = listIndex;
        return false;
    }
    // The live header turns into a cached one in one step: of two frees of the block at the same
    // moment (on two threads, or one of them under the lock) only one gets it; the other is left
    // to the locked path, which refuses the block.
    if (!block->ReplaceHeader(header, -static_cast<int32_t>(offset + detail::kSmallBlockCacheMark),
                              VMemImplSmallBlock::TagOf(header)))
    {
        return false;
    }
    block->NextFree() = list.fHead;
    list.fHead = block;
    ++list.fCount;
    ioSlot.fBytes += blockSize;
    return true;
}

} // namespace zorn
