#include "toolbox/kernel/memory/VMemSmallBlockCache.h"

#include "toolbox/kernel/linux/XLinuxSystem.h"
#include "toolbox/kernel/memory/VMemCppImpl.h"
#include "toolbox/kernel/system/VSystem.h"

#include <algorithm>
#include <thread>

namespace zorn
{

constinit thread_local int tSmallBlockCacheSlot = -1;

namespace
{

constexpr int kStepCount = VMemThreadImpl::kStepCount;

constexpr int kNoSlot = -2;

std::atomic<uint64_t> sClaimedSlots{0};

// Gives the thread's slot back when the thread ends. Calls after that take the lock.
struct SlotRelease
{
    ~SlotRelease()
    {
        if (tSmallBlockCacheSlot >= 0)
        {
            sClaimedSlots.fetch_and(~(uint64_t{1} << tSmallBlockCacheSlot), std::memory_order_release);
        }
        tSmallBlockCacheSlot = kNoSlot;
    }
    bool fArmed = false;
};
thread_local SlotRelease tSmallBlockCacheSlotRelease;

bool UseProcessWideBarrier()
{
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer does not see the order the barrier gives: both sides use atomics.
    return false;
#else
    static const bool sRegistered = XLinuxSystem::RegisterProcessWideBarrier();
    return sRegistered;
#endif
}

void RunProcessWideBarrier()
{
#if !defined(__SANITIZE_THREAD__)
    std::atomic_thread_fence(std::memory_order_seq_cst);
    XLinuxSystem::ProcessWideBarrier();
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

} // namespace

int detail::ClaimSmallBlockCacheSlot()
{
    static_assert(VMemSmallBlockCache::kSlotCount == 64, "one bit per slot");
    uint64_t claimed = sClaimedSlots.load(std::memory_order_relaxed);
    while (claimed != ~uint64_t{0})
    {
        int index = __builtin_ctzll(~claimed);
        if (sClaimedSlots.compare_exchange_weak(claimed, claimed | uint64_t{1} << index,
                                                std::memory_order_acquire, std::memory_order_relaxed))
        {
            tSmallBlockCacheSlotRelease.fArmed = true; // makes the thread run the release when it ends
            tSmallBlockCacheSlot = index;
            return index;
        }
    }
    tSmallBlockCacheSlot = kNoSlot;
    return kNoSlot;
}

VMemSmallBlockCache::VMemSmallBlockCache(int inBackEndCount)
    : fBarrier(UseProcessWideBarrier()), fBackEndCount(std::max(inBackEndCount, 1))
{
    for (int i = 0; i < kSlotCount; ++i)
    {
        fSlots[i].fBackEnd = i % fBackEndCount;
    }
}

void* VMemSmallBlockCache::operator new(size_t inSize) noexcept
{
    static_assert(alignof(VMemSmallBlockCache) <= 64);
    // Whole pages from virtual memory: the alignment of the slots holds, and the size is known
    // again from the type when the cache is deleted.
    return VSystem::VirtualAlloc(inSize, nullptr);
}

void VMemSmallBlockCache::operator delete(void* inBlock) noexcept
{
    if (inBlock != nullptr)
    {
        VSystem::VirtualFree(inBlock, sizeof(VMemSmallBlockCache), false);
    }
}

void VMemSmallBlockCache::_Flush(Slot& ioSlot, int inStep, uint32_t inKeep)
{
    StepList& list = ioSlot.fSteps[inStep];
    if (list.fCount <= inKeep)
    {
        return;
    }
    // The blocks past the newest inKeep, turned around so that the oldest goes first: a page then
    // serves its blocks again last freed first, as if they had never been cached.
    VMemImplSmallBlock** link = &list.fHead;
    for (uint32_t i = 0; i < inKeep; ++i)
    {
        link = &(*link)->NextFree();
    }
    VMemImplSmallBlock* oldest = nullptr;
    for (VMemImplSmallBlock* block = *link; block != nullptr;)
    {
        VMemImplSmallBlock* next = block->NextFree();
        block->NextFree() = oldest;
        oldest = block;
        block = next;
    }
    *link = nullptr;
    list.fCount = inKeep;
    while (oldest != nullptr)
    {
        VMemImplSmallBlock* block = oldest;
        oldest = block->NextFree();
        const uint64_t header = block->LoadHeader();
        uint32_t offset =
            static_cast<uint32_t>(-static_cast<int64_t>(VMemImplSmallBlock::OffsetWordOf(header))) -
            detail::kSmallBlockCacheMark;
        auto* page = reinterpret_cast<VPageAllocationImpl*>(reinterpret_cast<char*>(block) - offset);
        // Read first: the free may release the page. A cached block is this slot's alone (every
        // other free refuses it), so the free from its cached header cannot fail.
        ioSlot.fBytes -= page->fBlockSize;
        page->fAllocator->Free(page, block, header);
    }
}

void VMemSmallBlockCache::Stop()
{
    if (fStopDepth++ != 0)
    {
        return;
    }
    for (Slot& slot : fSlots)
    {
        slot.fStopped.store(1, fBarrier ? std::memory_order_relaxed : std::memory_order_seq_cst);
    }
    if (fBarrier)
    {
        RunProcessWideBarrier();
    }
    for (Slot& slot : fSlots)
    {
        // A busy slot is in a fast path of a few dozen instructions.
        for (int spins = 0;
             slot.fBusy.load(fBarrier ? std::memory_order_acquire : std::memory_order_seq_cst) != 0; ++spins)
        {
            if (spins < 100)
            {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
            else
            {
                std::this_thread::yield();
            }
        }
    }
}

void VMemSmallBlockCache::Resume()
{
    if (--fStopDepth != 0)
    {
        return;
    }
    for (Slot& slot : fSlots)
    {
        slot.fStopped.store(0, std::memory_order_release);
    }
}

bool VMemSmallBlockCache::FlushAll()
{
    bool any = false;
    for (Slot& slot : fSlots)
    {
        if (slot.fBytes == 0)
        {
            continue;
        }
        any = true;
        for (int step = 0; step < kStepCount; ++step)
        {
            _Flush(slot, step, 0);
        }
    }
    return any;
}

void VMemSmallBlockCache::Trim(int inStep)
{
    int index = tSmallBlockCacheSlot;
    if (index < 0 || inStep < 0 || inStep > kEveryStep)
    {
        return;
    }
    Slot& slot = fSlots[index];
    for (int step = inStep == kEveryStep ? 0 : inStep; step <= inStep && step < kStepCount; ++step)
    {
        _Flush(slot, step, step == 0 ? 0 : slot.fSteps[step].fCount / 2);
    }
}

void VMemSmallBlockCache::RegionAdded(const VMemImplAllocation* inRegion)
{
    int count = fRegionCount.load(std::memory_order_relaxed);
    if (count == kDirectorySize)
    {
        return; // its blocks take the lock
    }
    const char* first = reinterpret_cast<const char*>(inRegion->GetFirstBlock());
    fRegions[count] = {first, first + inRegion->fUsableSize, &inRegion->fOwner->GetSmallBlocks(),
                       inRegion->fOwner->GetIndex()};
    fRegionCount.store(count + 1, std::memory_order_release);
}

void VMemSmallBlockCache::RegionReleasing(const VMemImplAllocation* inRegion)
{
    const char* first = reinterpret_cast<const char*>(inRegion->GetFirstBlock());
    int count = fRegionCount.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i)
    {
        if (fRegions[i].fFirst == first)
        {
            // No fast path may be reading the region when it goes.
            Stop();
            fRegions[i] = fRegions[count - 1];
            fRegionCount.store(count - 1, std::memory_order_release);
            Resume();
            return;
        }
    }
}

} // namespace zorn
