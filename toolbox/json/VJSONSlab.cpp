/*
 * Hands out JSON container blocks carved one after another from growing slabs, or taken from the
 * heap, each preceded by a header naming its slab (null for the heap) so that Free can tell the
 * two kinds apart. A cursor owns the current slab. Each slab's live count starts at kReserve, and
 * every dead block takes one off it. When the cursor leaves, it gives back the part of the reserve
 * it never carved, so the count reaches zero only after the cursor has left and every carved block
 * has died. Frees of slab blocks are gathered through VJSONReleaseQueue and applied by
 * _ApplyFrees.
 */
#include "toolbox/json/VJSONSlab.h"

#include "toolbox/json/VJSONReleaseQueue.h"

#include <algorithm>
#include <cstddef>
#include <new>

namespace zorn
{

namespace
{

// The header holds one pointer, the owning slab or null.
constexpr size_t kHeader = sizeof(void*);

// Rounds up to a multiple of 8, e.g. 13 becomes 16 and 16 stays 16, which keeps every carved block
// 8-byte aligned.
constexpr size_t RoundUp(size_t inSize)
{
    return (inSize + 7) & ~size_t{7};
}

// The block after its header, which names its slab (null: the heap).
void* Place(void* inMemory, void* inSlab)
{
    *static_cast<void**>(inMemory) = inSlab;
    return static_cast<char*>(inMemory) + kHeader;
}

} // namespace

VJSONSlabCursor::~VJSONSlabCursor()
{
    _Leave();
}

void VJSONSlabCursor::_Leave() noexcept
{
    if (fSlab == nullptr)
    {
        return;
    }
    // Example: kReserve is 2^48, 3 blocks carved and 1 already freed leaves 2^48 - 1. Subtracting
    // 2^48 - 3 returns that old value, which does not equal the amount taken, so 2 blocks keep the
    // slab alive.
    uint64_t unused = kReserve - fCarved;
    if (fSlab->fLive.fetch_sub(unused, std::memory_order_acq_rel) == unused)
    {
        // Every block carved from it has died already.
        ::operator delete(fSlab);
    }
    fSlab = nullptr;
    fNext = nullptr;
    fEnd = nullptr;
    fCarved = 0;
}

void* VJSONSlabCursor::Allocate(size_t inSize) noexcept
{
    if (inSize > kMaxSlabBlock)
    {
        return AllocateOnHeap(inSize, std::nothrow);
    }
    // The header travels with the block, e.g. inSize 20 plus 8 gives 28, rounded to 32.
    size_t size = RoundUp(inSize + kHeader);
    if (fSlab == nullptr || static_cast<size_t>(fEnd - fNext) < size)
    {
        // The old slab's reserve must be given back before fSlab is replaced, or its count could
        // never reach zero.
        _Leave();
        size_t slabSize = std::max(fNextSlabSize, RoundUp(sizeof(Slab)) + size);
        void* memory = ::operator new(slabSize, std::nothrow);
        if (memory == nullptr)
        {
            return nullptr;
        }
        fSlab = ::new (memory) Slab{kReserve};
        fNext = static_cast<char*>(memory) + RoundUp(sizeof(Slab));
        fEnd = static_cast<char*>(memory) + slabSize;
        // Slab sizes grow 2, 4, 8 and so on up to 64 KiB, but a single large block still gets a
        // slab big enough for it.
        fNextSlabSize = std::min(2 * fNextSlabSize, kLastSlab);
    }
    void* block = fNext;
    fNext += size;
    ++fCarved;
    return Place(block, fSlab);
}

void* VJSONSlabCursor::AllocateOnHeap(size_t inSize)
{
    return Place(::operator new(inSize + kHeader), nullptr);
}

void* VJSONSlabCursor::AllocateOnHeap(size_t inSize, const std::nothrow_t&) noexcept
{
    void* memory = ::operator new(inSize + kHeader, std::nothrow);
    return memory == nullptr ? nullptr : Place(memory, nullptr);
}

void VJSONSlabCursor::Free(void* inBlock) noexcept
{
    if (inBlock == nullptr)
    {
        return;
    }
    void* memory = static_cast<char*>(inBlock) - kHeader;
    auto* slab = static_cast<Slab*>(*static_cast<void**>(memory));
    // A heap block's memory starts at its header, not at the block.
    if (slab == nullptr)
    {
        ::operator delete(memory);
    }
    // The blocks of a dying document die one after the other in a few slabs: their decrements
    // are gathered per slab (VJSONReleaseQueue).
    else
    {
        VJSONReleaseQueue::DecrementShared(&slab->fLive, &_ApplyFrees);
    }
}

void VJSONSlabCursor::_ApplyFrees(void* inCounter, uint64_t inCount)
{
    auto* live = static_cast<std::atomic<uint64_t>*>(inCounter);
    // inCounter is the slab's fLive, so subtracting its offset recovers the slab's start for the
    // delete.
    if (live->fetch_sub(inCount, std::memory_order_acq_rel) == inCount)
    {
        ::operator delete(reinterpret_cast<char*>(live) - offsetof(Slab, fLive));
    }
}

} // namespace zorn
