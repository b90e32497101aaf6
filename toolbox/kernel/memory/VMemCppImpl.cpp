/*
 * Implements one back end of the own block allocator: a chain of regions taken from virtual
 * memory, each carved from its start into blocks laid end to end, whose headers hold the size in
 * fState (negative when free) and the size of the block before. Freed blocks go on free lists
 * indexed by 1 KiB steps, with a bitmap of non-empty lists; small requests are served by
 * fSmallBlocks from pages that sit in large blocks. A large request tries the list of its step,
 * then region tails, then the hint or a higher list, then maps a new region when auto-allocation
 * is on. A freed block merges with free neighbours and, at the end of the carved part, goes back
 * to the tail, which can release its region. _Locate resolves a pointer across this back end and
 * its sibling back ends, so any of them can free, size or check a block of another through the
 * block's owner.
 */
#include "toolbox/kernel/memory/VMemCppImpl.h"

#include "toolbox/kernel/memory/VCppMemMgr.h"
#include "toolbox/kernel/memory/VMemStats.h"
#include "toolbox/kernel/system/VSystem.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

namespace zorn
{

// ---- regions ----

void VMemImplAllocation::Init(VMemCppImpl* inOwner, size_t inSize, bool inPhysical)
{
    fOwner = inOwner;
    fNext = nullptr;
    fPrevious = nullptr;
    // The region header takes the first kHeaderSize bytes of the mapping; blocks are carved in the
    // rest from fUsedOffset onwards.
    fUsableSize = inSize - kHeaderSize;
    fUsedOffset = 0;
    // The size of the last carved block, written as fPreviousSize into the next one carved; 0
    // marks the first block.
    fLastBlockSize = 0;
    fPhysical = inPhysical;
    fReserved = 0;
}

VMemImplBlock* VMemImplAllocation::AllocateAtTheEnd(size_t inSize, size_t& ioUsedTotal,
                                                    unsigned char inVirtual, unsigned char inFlag, int inTag)
{
    // inSize is the whole block, header included; the tail is the uncarved part of the usable
    // size.
    if (GetTailSize() < inSize)
    {
        return nullptr;
    }
    VMemImplBlock* block = reinterpret_cast<VMemImplBlock*>(GetCarvedEnd());
    block->fRegion = this;
    // A used block's state is its size plus the flag bits; a free block's is minus its size.
    block->fState = static_cast<int32_t>(inSize + (inVirtual != 0 ? VMemImplBlock::kStateVirtual : 0) +
                                         (inFlag != 0 ? VMemImplBlock::kStatePage : 0));
    block->fPreviousSize = static_cast<uint32_t>(fLastBlockSize);
    block->fTag = inTag;
    fLastBlockSize = inSize;
    fUsedOffset += inSize;
    ioUsedTotal += inSize;
    return block;
}

bool VMemImplAllocation::IsLastBlock(const VMemImplBlock* inBlock) const
{
    // True when the block ends exactly where carving stopped, so only the tail follows it.
    return reinterpret_cast<const char*>(inBlock) + inBlock->GetSize() == GetCarvedEnd();
}

bool VMemImplAllocation::Contains(const void* inAddress) const
{
    const char* address = static_cast<const char*>(inAddress);
    const char* first = reinterpret_cast<const char*>(GetFirstBlock());
    // The range covers the uncarved tail too, so callers compare with GetCarvedEnd before reading
    // a header.
    return address >= first && address < first + fUsableSize;
}

void VMemImplAllocation::ReduceFrom(const VMemImplBlock* inBlock)
{
    const char* first = reinterpret_cast<const char*>(GetFirstBlock());
    const char* block = reinterpret_cast<const char*>(inBlock);
    // Lowering the carved end to inBlock hands it and everything after it back to the tail; its
    // previous size becomes the size the next carved block will record.
    if (block < first)
    {
        return;
    }
    fUsedOffset = static_cast<size_t>(block - first);
    fLastBlockSize = inBlock->fPreviousSize;
}

// ---- the back end ----

VMemCppImpl::VMemCppImpl(int inIndex) : IMemCppImpl(inIndex), fSmallBlocks(*this, fUsedTotal)
{
    // Until Init, pointers are looked up only in this back end's own regions.
    fSiblings[0] = this;
    fSiblingCount = 1;
}

VMemCppImpl::~VMemCppImpl()
{
    // Each release unlinks the head, so the loop ends when the chain is empty; regions given with
    // AddAlreadyAllocatedMem are also handed to VirtualFree.
    while (fRegions != nullptr)
    {
        _ReleaseRegion(fRegions);
    }
}

int VMemCppImpl::GetStepFromSize(size_t inSize, size_t& outStepSize)
{
    // Up to 1 MiB the step rounds up to whole KiB: 3000 bytes gives step 3 of 1024 bytes; any
    // larger size shares the last step and has no step size.
    if (inSize <= 1048576)
    {
        outStepSize = 1024;
        return static_cast<int>((inSize + 1023) / 1024);
    }
    outStepSize = 0;
    return kStepCount - 1;
}

int VMemCppImpl::GetExactStepFromSize(size_t inSize)
{
    // Rounds down instead, so a free block lands on a list whose step it fully covers: 3000 bytes
    // goes to list 2 while GetStepFromSize gives 3.
    return inSize <= 1048576 ? static_cast<int>(inSize / 1024) : kStepCount - 1;
}

size_t VMemCppImpl::GetBlockSizeForRequest(size_t inSize, int& outStep)
{
    // The step comes from inSize plus 1047: 5000 gives 6047 / 1024 = 5, and its block, inSize plus
    // the block header rounded up to 1 KiB, is 5120 when the header fits in the 120 bytes left.
    // Larger requests take the last step with a block rounded to 8 bytes only.
    if (inSize < 1048553)
    {
        outStep = static_cast<int>((inSize + 1047) / 1024);
        return (inSize + sizeof(VMemImplBlock) + 1023) & ~size_t{1023};
    }
    outStep = kStepCount - 1;
    return (inSize + sizeof(VMemImplBlock) + 7) & ~size_t{7};
}

void VMemCppImpl::Init(VCppMemMgr* inManager)
{
    fManager = inManager;
    fSiblings[0] = this;
    fSiblingCount = 1;
    if (inManager == nullptr)
    {
        return;
    }
    // The sibling list is a snapshot: back ends the manager adds after this call are not seen by
    // _FindRegion, and at most four, this one first, are kept.
    for (int i = 0; i < inManager->GetBackEndCount() && fSiblingCount < 4; ++i)
    {
        // Only back ends of this class have the region layout _Locate reads; others are skipped.
        auto* sibling = dynamic_cast<VMemCppImpl*>(inManager->GetBackEnd(i));
        if (sibling != nullptr && sibling != this)
        {
            fSiblings[fSiblingCount++] = sibling;
        }
    }
}

void VMemCppImpl::_AddRegion(void* inMemory, size_t inSize, bool inPhysical)
{
    auto* region = static_cast<VMemImplAllocation*>(inMemory);
    region->Init(this, inSize, inPhysical);
    // The header is written into the memory itself and the region goes to the front of the chain,
    // which is where the auto-allocation path of _MallocLarge looks for it.
    region->fNext = fRegions;
    if (fRegions != nullptr)
    {
        fRegions->fPrevious = region;
    }
    fRegions = region;
    fRegionTotal += inSize;
    if (fManager != nullptr)
    {
        // The manager is told only once the region is initialised and linked.
        fManager->RegionAdded(region);
    }
}

void VMemCppImpl::_ReleaseRegion(VMemImplAllocation* inRegion)
{
    if (fManager != nullptr)
    {
        // The manager hears of the release while the region is still mapped and linked.
        fManager->RegionReleasing(inRegion);
    }
    if (inRegion->fPrevious != nullptr)
    {
        inRegion->fPrevious->fNext = inRegion->fNext;
    }
    else
    {
        fRegions = inRegion->fNext;
    }
    if (inRegion->fNext != nullptr)
    {
        inRegion->fNext->fPrevious = inRegion->fPrevious;
    }
    // The mapping's full size is the usable size plus the header, the size the region was added
    // with.
    size_t size = inRegion->fUsableSize + VMemImplAllocation::kHeaderSize;
    fRegionTotal -= size;
    VSystem::VirtualFree(inRegion, size, inRegion->fPhysical);
}

bool VMemCppImpl::_KeepsEmptyRegion(const VMemImplAllocation* inRegion) const
{
    // A region larger than an automatic one is never kept; a small one is kept only when no other
    // region of this back end is empty.
    if (inRegion->fUsableSize + VMemImplAllocation::kHeaderSize > kAutoRegionBlock + kAutoRegionExtra)
    {
        return false;
    }
    for (const VMemImplAllocation* region = fRegions; region != nullptr; region = region->fNext)
    {
        if (region != inRegion && region->fUsedOffset == 0)
        {
            return false;
        }
    }
    return true;
}

bool VMemCppImpl::AddAllocation(size_t inSize, const void* inAddress, unsigned char inPhysical)
{
    // Too small a size is refused before anything is mapped.
    if (inSize < kMinAllocation)
    {
        return false;
    }
    // A non-zero inPhysical asks for physical memory and is remembered in the region, so that it
    // is released the same way.
    void* memory = inPhysical != 0 ? VSystem::VirtualAllocPhysicalMemory(inSize, inAddress, nullptr)
                                   : VSystem::VirtualAlloc(inSize, inAddress);
    if (memory == nullptr)
    {
        return false;
    }
    _AddRegion(memory, inSize, inPhysical != 0);
    return true;
}

bool VMemCppImpl::AddAlreadyAllocatedMem(void* inBlock, size_t inSize, bool inPhysical)
{
    if (inBlock == nullptr || inSize < kMinAllocation)
    {
        return false;
    }
    // The caller's memory becomes a region like a mapped one and is later given to VirtualFree on
    // release.
    _AddRegion(inBlock, inSize, inPhysical);
    return true;
}

int32_t VMemCppImpl::CountAllocations()
{
    int32_t count = 0;
    for (VMemImplAllocation* region = fRegions; region != nullptr; region = region->fNext)
    {
        ++count;
    }
    return count;
}

void VMemCppImpl::GetMemUsageInfo(size_t& outTotal, size_t& outUsed)
{
    // Region sizes include their headers and the used total includes block headers.
    outTotal = fRegionTotal;
    outUsed = fUsedTotal;
}

// ---- free lists ----

void VMemCppImpl::_PushFree(VMemImplBlock* inBlock, uint32_t inSize)
{
    // The negative state marks the block free with its size; the list is chosen by the
    // rounded-down step and its bit set, so searches can skip empty lists.
    inBlock->fState = -static_cast<int32_t>(inSize);
    int step = GetExactStepFromSize(inSize);
    VMemImplBlock*& head = fFreeLists[step];
    fNonEmptySteps[step / 64] |= uint64_t{1} << (step % 64);
    inBlock->NextFree() = head;
    inBlock->PreviousFree() = nullptr;
    if (head != nullptr)
    {
        head->PreviousFree() = inBlock;
    }
    head = inBlock;
}

void VMemCppImpl::RemoveBlockFromChainList(VMemImplBlock* inBlock)
{
    VMemImplBlock* next = inBlock->NextFree();
    VMemImplBlock* previous = inBlock->PreviousFree();
    // A null previous link is taken to mean the block heads its list, so this must only be called
    // for a block that is on a list; the step's bit is cleared when the list empties.
    if (previous != nullptr)
    {
        previous->NextFree() = next;
    }
    else
    {
        int step = GetExactStepFromSize(inBlock->GetSize());
        fFreeLists[step] = next;
        if (next == nullptr)
        {
            fNonEmptySteps[step / 64] &= ~(uint64_t{1} << (step % 64));
        }
    }
    if (next != nullptr)
    {
        next->PreviousFree() = previous;
    }
    // The hint must never name a block that is no longer listed.
    if (fHint == inBlock)
    {
        fHint = nullptr;
    }
}

void VMemCppImpl::_UpdateNextPreviousSize(VMemImplBlock* inBlock)
{
    VMemImplAllocation* region = inBlock->fRegion;
    VMemImplBlock* next = inBlock->GetNext();
    // The last carved block has no successor header, so its size is kept in the region for the
    // next carve.
    if (reinterpret_cast<char*>(next) < region->GetCarvedEnd())
    {
        next->fPreviousSize = inBlock->GetSize();
    }
    else
    {
        region->fLastBlockSize = inBlock->GetSize();
    }
}

VMemImplBlock* VMemCppImpl::MergeContiguousFreeBlock(VMemImplBlock* inBlock)
{
    VMemImplAllocation* region = inBlock->fRegion;
    VMemImplBlock* block = inBlock;
    uint64_t size = block->GetSize();
    // The first block has no left neighbour; a merge is skipped whenever the joined size would
    // exceed kMaxBlockSize. inBlock itself must not be on a list.
    if (block != region->GetFirstBlock() && block->fPreviousSize != 0)
    {
        VMemImplBlock* previous = block->GetPrevious();
        if (!previous->IsUsed() && previous->GetSize() + size <= kMaxBlockSize)
        {
            RemoveBlockFromChainList(previous);
            size += previous->GetSize();
            block = previous;
            // The merged block starts at the previous header; inBlock's header becomes plain data
            // inside it.
            block->fState = -static_cast<int32_t>(size);
        }
    }
    VMemImplBlock* next = block->GetNext();
    // The next block is looked at only below the carved end, since the tail holds no header.
    if (reinterpret_cast<char*>(next) < region->GetCarvedEnd() && !next->IsUsed() &&
        next->GetSize() + size <= kMaxBlockSize)
    {
        RemoveBlockFromChainList(next);
        size += next->GetSize();
        block->fState = -static_cast<int32_t>(size);
    }
    // Whatever was merged, the block after the result must learn its new previous size.
    _UpdateNextPreviousSize(block);
    return block;
}

// ---- allocation ----

void VMemCppImpl::_MarkUsed(VMemImplBlock* inBlock, uint32_t inSize, unsigned char inVirtual,
                            unsigned char inFlag, int inTag)
{
    // inSize is the whole block with its header, so fUsedTotal counts headers too.
    inBlock->fState = static_cast<int32_t>(inSize + (inVirtual != 0 ? VMemImplBlock::kStateVirtual : 0) +
                                           (inFlag != 0 ? VMemImplBlock::kStatePage : 0));
    inBlock->fTag = inTag;
    fUsedTotal += inSize;
}

int VMemCppImpl::_HighestNonEmptyStepAbove(int inStep) const
{
    // Bitmap words are scanned from the highest down, stopping at the first word holding no step
    // above inStep. For inStep 70, the word of steps 64 to 127 is masked from bit 7 up, dropping
    // steps 64 to 70, and word 0 is never read.
    for (int word = (kStepCount - 1) / 64; word >= 0 && (word + 1) * 64 - 1 > inStep; --word)
    {
        uint64_t bits = fNonEmptySteps[word];
        int low = inStep + 1 - word * 64; // the lowest bit of this word that counts
        if (low > 0)
        {
            bits &= ~uint64_t{0} << low;
        }
        if (bits != 0)
        {
            // 63 minus the leading zero count is the highest set bit, so the largest non-empty
            // step wins.
            return word * 64 + 63 - __builtin_clzll(bits);
        }
    }
    return -1;
}

VMemImplBlock* VMemCppImpl::_TakeFromList(VMemImplBlock* inBlock, size_t inBlockSize)
{
    // The block leaves its list first; it is split only when the rest is at least kMinSplitRest,
    // otherwise the caller gets the whole larger block.
    RemoveBlockFromChainList(inBlock);
    uint32_t size = inBlock->GetSize();
    if (size >= inBlockSize + kMinSplitRest)
    {
        auto* rest = reinterpret_cast<VMemImplBlock*>(reinterpret_cast<char*>(inBlock) + inBlockSize);
        uint32_t restSize = size - static_cast<uint32_t>(inBlockSize);
        rest->fRegion = inBlock->fRegion;
        rest->fPreviousSize = static_cast<uint32_t>(inBlockSize);
        rest->fTag = 0;
        rest->fState = -static_cast<int32_t>(restSize);
        // The rest gets its own header right after the taken part; its successor learns its size,
        // it goes onto the list of its own step and becomes the hint.
        _UpdateNextPreviousSize(rest);
        _PushFree(rest, restSize);
        fHint = rest;
        // The taken part is still marked free here; the caller marks it used.
        inBlock->fState = -static_cast<int32_t>(inBlockSize);
    }
    return inBlock;
}

VMemImplBlock* VMemCppImpl::_CarveFromTails(size_t inBlockSize, unsigned char inVirtual, unsigned char inFlag,
                                            int inTag)
{
    // First fit over the regions, newest first, each asked to carve at its tail.
    for (VMemImplAllocation* region = fRegions; region != nullptr; region = region->fNext)
    {
        if (VMemImplBlock* block =
                region->AllocateAtTheEnd(inBlockSize, fUsedTotal, inVirtual, inFlag, inTag))
        {
            return block;
        }
    }
    return nullptr;
}

VMemImplBlock* VMemCppImpl::_MallocLarge(size_t inSize, unsigned char inFlag, unsigned char inVirtual,
                                         int inTag)
{
    // A request above kMaxRequest gives null before any size arithmetic.
    if (inSize > kMaxRequest)
    {
        return nullptr;
    }
    int step = 0;
    size_t blockSize = GetBlockSizeForRequest(inSize, step);

    VMemImplBlock* taken = nullptr;
    // Below the last step only the head of the step's own list is taken.
    if (step < kStepCount - 1 && fFreeLists[step] != nullptr)
    {
        taken = _TakeFromList(fFreeLists[step], blockSize);
    }
    else if (step == kStepCount - 1)
    {
        // The last step's list mixes every large size, so it is searched for the smallest block
        // that fits, stopping early on an exact fit.
        VMemImplBlock* best = nullptr;
        for (VMemImplBlock* block = fFreeLists[step]; block != nullptr; block = block->NextFree())
        {
            uint32_t size = block->GetSize();
            if (size >= blockSize && (best == nullptr || size < best->GetSize()))
            {
                best = block;
                if (size == blockSize)
                {
                    break;
                }
            }
        }
        if (best != nullptr)
        {
            taken = _TakeFromList(best, blockSize);
        }
    }
    if (taken == nullptr)
    {
        // Failing the step's list, a region tail comes first, then the hint, then the head of the
        // highest non-empty list above the step when it is big enough.
        if (VMemImplBlock* carved = _CarveFromTails(blockSize, inVirtual, inFlag, inTag))
        {
            return carved;
        }
        // The hint is the block last freed or split off; it is used whatever its step, as long as
        // it is large enough.
        if (fHint != nullptr && fHint->GetSize() >= blockSize)
        {
            taken = _TakeFromList(fHint, blockSize);
        }
        else
        {
            int higher = _HighestNonEmptyStepAbove(step);
            if (higher != -1 && fFreeLists[higher]->GetSize() >= blockSize)
            {
                taken = _TakeFromList(fFreeLists[higher], blockSize);
            }
        }
    }
    if (taken == nullptr)
    {
        // Only with auto-allocation is a new region mapped: the block size, at least
        // kAutoRegionBlock, plus kAutoRegionExtra. It heads fRegions, so its tail serves the
        // block.
        if (!fAutoAllocation ||
            !AddAllocation(std::max(blockSize, kAutoRegionBlock) + kAutoRegionExtra, nullptr, 0))
        {
            return nullptr;
        }
        return fRegions->AllocateAtTheEnd(blockSize, fUsedTotal, inVirtual, inFlag, inTag);
    }
    // A listed block counts with its full size, which exceeds blockSize when it was not split;
    // carved blocks were already marked and counted by AllocateAtTheEnd.
    _MarkUsed(taken, taken->GetSize(), inVirtual, inFlag, inTag);
    return taken;
}

// ---- freeing and finding blocks ----

VMemImplAllocation* VMemCppImpl::_FindRegion(const void* inAddress) const
{
    // Regions of every sibling are searched, own first, so a pointer into any of them resolves to
    // its region and through it to its owning back end.
    for (int i = 0; i < fSiblingCount; ++i)
    {
        for (VMemImplAllocation* region = fSiblings[i]->fRegions; region != nullptr; region = region->fNext)
        {
            if (region->Contains(inAddress))
            {
                return region;
            }
        }
    }
    return nullptr;
}

bool VMemCppImpl::_Locate(const void* inPointer, Located& outWhere, bool inWalkFreeList)
{
    uintptr_t address = reinterpret_cast<uintptr_t>(inPointer);
    // Blocks are 8-byte aligned and preceded by a header; anything else is refused at once.
    if (address % 8 != 0 || address < sizeof(VMemImplBlock))
    {
        return false;
    }
    // Both kinds of header end with a 32-bit word and the tag; the word is negative in a small
    // block (minus its offset) and a previous size below 2^31 in a large one.
    const char* word = reinterpret_cast<const char*>(inPointer) - sizeof(VMemImplSmallBlock);
    // The region is searched for the header word, not the pointer; a header lying in the uncarved
    // tail names no block.
    VMemImplAllocation* region = _FindRegion(word);
    if (region == nullptr || word >= region->GetCarvedEnd())
    {
        return false;
    }
    const char* first = reinterpret_cast<const char*>(region->GetFirstBlock());
    // The header read once, atomically: a free on another thread may be changing a small block's
    // header without the lock (the manager's cache), and a free here only goes through when the
    // header still reads this.
    auto* small = reinterpret_cast<VMemImplSmallBlock*>(const_cast<char*>(word));
    const uint64_t header = small->LoadHeader();
    const int32_t value = VMemImplSmallBlock::OffsetWordOf(header);
    if (value < 0)
    {
        // The low bit carries the virtual flag (Realloc reads it there), so it is masked off
        // before the offset is used.
        uint32_t offset = static_cast<uint32_t>(-static_cast<int64_t>(value)) & ~1u;
        // Blocks lie at multiples of 8 from their page: another offset is a block waiting in a
        // thread's cache (its mark) or no block at all, and names no page.
        if (offset % 8 != 0 || offset < VPageAllocationImpl::kHeaderSize || offset >= 131048 ||
            static_cast<size_t>(word - first) < offset + sizeof(VMemImplBlock))
        {
            return false;
        }
        // The page lies inside the region, so its header can be read; naming this back end's
        // small-block allocator is what tells a page from other bytes.
        auto* page = reinterpret_cast<VPageAllocationImpl*>(const_cast<char*>(word) - offset);
        VMemCppImpl* owner = region->fOwner;
        // The block must also sit on a block boundary of the page, inside its carved part: 72
        // bytes past the page header with 32-byte blocks leaves 72 % 32 = 8 and is refused.
        if (page->fAllocator != &owner->fSmallBlocks || page->fBlockSize == 0 ||
            (offset - VPageAllocationImpl::kHeaderSize) % page->fBlockSize != 0 ||
            offset + page->fBlockSize > page->fTailOffset || page->fTailOffset > page->fSize)
        {
            return false;
        }
        // Free trusts the header unless it carries the free tag, and only then walks the page's
        // free list; CheckPtr and IsLiveVirtualBlock always walk it.
        if ((inWalkFreeList || VMemImplSmallBlock::TagOf(header) == VMemImplSmallBlock::kFreeTag) &&
            page->IsBlockFree(small))
        {
            return false;
        }
        // The header snapshot goes back to the caller so that the small-block free can refuse when
        // it has changed since.
        outWhere.fOwner = owner;
        outWhere.fSmall = small;
        outWhere.fPage = page;
        outWhere.fHeader = header;
        return true;
    }
    auto* block = reinterpret_cast<VMemImplBlock*>(
        const_cast<char*>(reinterpret_cast<const char*>(inPointer)) - sizeof(VMemImplBlock));
    const char* start = reinterpret_cast<const char*>(block);
    // A large block must lie in the carved part of its region, be used, and not be a page of small
    // blocks.
    if (start < first || block->fRegion != region || !block->IsUsed() ||
        (block->fState & VMemImplBlock::kStatePage) != 0)
    {
        return false;
    }
    uint32_t size = block->GetSize();
    // Size and previous size must fit the room around the header, and only the region's first
    // block may have a previous size of 0.
    if (size < sizeof(VMemImplBlock) || size > static_cast<size_t>(region->GetCarvedEnd() - start) ||
        block->fPreviousSize > static_cast<size_t>(start - first) ||
        (block->fPreviousSize == 0) != (start == first))
    {
        return false;
    }
    outWhere.fOwner = region->fOwner;
    outWhere.fLarge = block;
    return true;
}

void VMemCppImpl::_FreeLarge(VMemImplBlock* inBlock)
{
    VMemImplAllocation* region = inBlock->fRegion;
    uint32_t size = inBlock->GetSize();
    fUsedTotal -= size;
    inBlock->fState = -static_cast<int32_t>(size);
    // The block is marked free but not listed; the merge unlists the neighbours it absorbs and
    // returns the joined block.
    VMemImplBlock* block = MergeContiguousFreeBlock(inBlock);
    if (region->IsLastBlock(block))
    {
        // Back to the tail, with every free block just before it.
        VMemImplBlock* first = region->GetFirstBlock();
        // Free blocks still before it are ones the merge left because of kMaxBlockSize; they are
        // unlisted and returned to the tail too, stopping at a used block or the region start.
        while (block != first)
        {
            VMemImplBlock* previous = block->GetPrevious();
            if (previous->IsUsed())
            {
                break;
            }
            RemoveBlockFromChainList(previous);
            block = previous;
        }
        region->ReduceFrom(block);
        // An emptied region is released only under auto-allocation and when it is not kept as the
        // spare.
        if (region->fUsedOffset == 0 && fAutoAllocation && !_KeepsEmptyRegion(region))
        {
            _ReleaseRegion(region);
        }
        return;
    }
    // Elsewhere the block goes on its step's list and becomes the hint for a later request that
    // misses its own list.
    _PushFree(block, block->GetSize());
    fHint = block;
}

void VMemCppImpl::Free(void* inBlock)
{
    Located where;
    if (!_Locate(inBlock, where, false))
    {
        return; // not a live block of this manager: refused
    }
    if (where.fSmall != nullptr)
    {
        // Refused when a free on another thread took the block since it was found.
        (void)where.fOwner->fSmallBlocks.Free(where.fPage, where.fSmall, where.fHeader);
    }
    else
    {
        where.fOwner->_FreeLarge(where.fLarge);
    }
}

void* VMemCppImpl::Realloc(void* inBlock, size_t inSize)
{
    Located where;
    if (!_Locate(inBlock, where, false))
    {
        return nullptr;
    }
    // The new block keeps the old one's virtual flag and tag; for a small block both come from the
    // header snapshot.
    bool isVirtual = where.fSmall != nullptr ? (VMemImplSmallBlock::OffsetWordOf(where.fHeader) & 1) != 0
                                             : (where.fLarge->fState & VMemImplBlock::kStateVirtual) != 0;
    int tag = where.fSmall != nullptr ? VMemImplSmallBlock::TagOf(where.fHeader) : where.fLarge->fTag;
    // The usable size bounds the copy together with the new size: growing 100 usable bytes to 300
    // copies 100, shrinking to 40 copies 40.
    size_t oldSize = GetPtrSize(inBlock);
    void* block = Malloc(inSize, 0, isVirtual ? 1 : 0, tag);
    if (block == nullptr)
    {
        return nullptr;
    }
    std::memcpy(block, inBlock, std::min(oldSize, inSize));
    // The old block is freed only once copied; when the allocation fails it stays valid.
    Free(inBlock);
    return block;
}

size_t VMemCppImpl::GetPtrSize(const void* inBlock)
{
    Located where;
    if (!_Locate(inBlock, where, false))
    {
        return 0;
    }
    if (where.fSmall != nullptr)
    {
        // Usable size is the page's block size less the small header, or the block size less the
        // large header, so rounding shows as extra room.
        return where.fPage->fBlockSize - sizeof(VMemImplSmallBlock);
    }
    return where.fLarge->GetSize() - sizeof(VMemImplBlock);
}

bool VMemCppImpl::CheckPtr(const void* inBlock)
{
    Located where;
    // The page's free list is walked, so a freed small block is refused even without the free tag.
    return _Locate(inBlock, where, true);
}

bool VMemCppImpl::IsLiveVirtualBlock(const void* inObject)
{
    Located where;
    if (!_Locate(inObject, where, true))
    {
        return false;
    }
    return where.fSmall != nullptr ? where.fSmall->IsVirtual()
                                   : (where.fLarge->fState & VMemImplBlock::kStateVirtual) != 0;
}

int32_t VMemCppImpl::GetAllocationBlockNumber(const void* inBlock)
{
    Located where;
    // The owner's index, possibly a sibling's; -1 when the pointer is not a live block.
    return _Locate(inBlock, where, false) ? where.fOwner->GetIndex() : -1;
}

// ---- checks and statistics ----

bool VMemCppImpl::Check(void*)
{
    size_t freeBlocks = 0;
    for (VMemImplAllocation* region = fRegions; region != nullptr; region = region->fNext)
    {
        // Each region must belong to this back end and not be carved past its usable size; its
        // blocks are then walked end to end, each naming its region, recording the size before it
        // and staying inside the carved part.
        if (region->fOwner != this || region->fUsedOffset > region->fUsableSize)
        {
            return false;
        }
        char* end = region->GetCarvedEnd();
        uint32_t previousSize = 0;
        VMemImplBlock* block = region->GetFirstBlock();
        while (reinterpret_cast<char*>(block) < end)
        {
            uint32_t size = block->GetSize();
            if (block->fRegion != region || block->fPreviousSize != previousSize ||
                size < sizeof(VMemImplBlock) || size % 8 != 0 ||
                size > static_cast<size_t>(end - reinterpret_cast<char*>(block)))
            {
                return false;
            }
            if (!block->IsUsed())
            {
                ++freeBlocks;
            }
            else if ((block->fState & VMemImplBlock::kStatePage) != 0 &&
                     !reinterpret_cast<VPageAllocationImpl*>(block->GetData())->Check(nullptr))
            {
                return false;
            }
            previousSize = size;
            block = block->GetNext();
        }
        // The walk must end exactly at the carved end, and the region must hold the last block's
        // size.
        if (reinterpret_cast<char*>(block) != end || region->fLastBlockSize != previousSize)
        {
            return false;
        }
    }
    // Every free block is on the list of its step, and only free blocks are.
    size_t listed = 0;
    for (int step = 0; step < kStepCount; ++step)
    {
        // Each step's bit must match whether its list is empty.
        if (((fNonEmptySteps[step / 64] >> (step % 64)) & 1) != (fFreeLists[step] != nullptr ? 1 : 0))
        {
            return false;
        }
        VMemImplBlock* previous = nullptr;
        for (VMemImplBlock* block = fFreeLists[step]; block != nullptr; block = block->NextFree())
        {
            // Counting listed blocks against the free blocks found also stops on a list that loops
            // back on itself.
            if (block->IsUsed() || GetExactStepFromSize(block->GetSize()) != step ||
                block->PreviousFree() != previous || ++listed > freeBlocks)
            {
                return false;
            }
            previous = block;
        }
    }
    // Equal counts mean no free block is missing from the lists; the small blocks are checked
    // last.
    return listed == freeBlocks && fSmallBlocks.Check(nullptr);
}

void VMemCppImpl::CountUsedBlock(VMemStats& ioStats, const char* inData, uint32_t inSize, bool inVirtual,
                                 int inTag)
{
    if (inVirtual)
    {
        // A block asked for as virtual is taken as an object whose first word is its virtual table
        // pointer.
        ++ioStats.fNbObjects;
        const void* table = nullptr;
        std::memcpy(&table, inData, sizeof(table));
        if (table != nullptr)
        {
            // The type information of a class sits in the word just before its virtual table.
            const std::type_info* type = nullptr;
            std::memcpy(&type, static_cast<const char*>(table) - sizeof(void*), sizeof(type));
            VObjectInfo& info = ioStats.fClassMap[type];
            ++info.fCount;
            info.fTotalSize += inSize;
            ioStats.fVirtualTableMap[table] = type;
            return;
        }
    }
    // Other blocks, and objects whose first word is null, are counted under their tag.
    VObjectInfo& info = ioStats.fTagMap[inTag];
    ++info.fCount;
    info.fTotalSize += inSize;
}

void VMemCppImpl::GetStats(VMemStats& ioStats, short inIndex)
{
    for (VMemImplAllocation* region = fRegions; region != nullptr; region = region->fNext)
    {
        // Each region opens with its start address and -2; then each block adds one entry: free
        // {size, 0, 0}, page {size, block size, used count}, other used block {size, -1, 0}.
        ioStats.fBlockMap.push_back({reinterpret_cast<uint64_t>(region->GetFirstBlock()), -2, inIndex});
        char* end = region->GetCarvedEnd();
        for (VMemImplBlock* block = region->GetFirstBlock(); reinterpret_cast<char*>(block) < end;
             block = block->GetNext())
        {
            uint32_t size = block->GetSize();
            if (size == 0)
            {
                break; // a damaged header: the walk cannot go on
            }
            ioStats.fBiggestBlock = std::max<uint64_t>(ioStats.fBiggestBlock, size);
            // Every carved block counts as a big block, pages included.
            ++ioStats.fNbBigBlocks;
            if (!block->IsUsed())
            {
                ioStats.fBiggestFreeBlock = std::max<uint64_t>(ioStats.fBiggestFreeBlock, size);
                ++ioStats.fNbFreeBigBlocks;
                ioStats.fFreeMem += size;
                ++ioStats.fBigBlockMap[size].fFreeOrPartial;
                ioStats.fBlockMap.push_back({size, 0, 0});
                continue;
            }
            ++ioStats.fNbUsedBigBlocks;
            ioStats.fUsedMem += size;
            if ((block->fState & VMemImplBlock::kStatePage) != 0)
            {
                ++ioStats.fNbPages;
                auto* page = reinterpret_cast<VPageAllocationImpl*>(block->GetData());
                bool full = false;
                // The page adds its small blocks and reports whether it is full, which chooses its
                // column in fPageMap.
                page->GetStats(ioStats, full);
                VMemBlockCounts& pages = ioStats.fPageMap[size];
                ++(full ? pages.fUsedOrFull : pages.fFreeOrPartial);
                ioStats.fBlockMap.push_back(
                    {size, static_cast<int16_t>(page->fBlockSize), static_cast<int16_t>(page->fUsedCount)});
            }
            else
            {
                ++ioStats.fBigBlockMap[size].fUsedOrFull;
                ioStats.fBlockMap.push_back({size, -1, 0});
                CountUsedBlock(ioStats, block->GetData(), size,
                               (block->fState & VMemImplBlock::kStateVirtual) != 0, block->fTag);
            }
        }
        // The uncarved tail counts as free memory and may be the biggest block, but not as a
        // block.
        size_t tail = region->GetTailSize();
        if (tail != 0)
        {
            ioStats.fBlockMap.push_back({tail, 0, 0});
            ioStats.fBiggestBlock = std::max<uint64_t>(ioStats.fBiggestBlock, tail);
            ioStats.fBiggestFreeBlock = std::max<uint64_t>(ioStats.fBiggestFreeBlock, tail);
            ioStats.fFreeMem += tail;
        }
    }
}

} // namespace zorn
