/*
 * Builds a shared, reference-counted block for a property name, holding its UTF-16 units, with the
 * hash and length kept in the key itself. The block also records whether the name is plain: no
 * control character, DEL, quote, backslash, ampersand, apostrophe or surrogate. An empty name has
 * no block. On release, the only holder frees the block directly; otherwise the decrements go to
 * VJSONReleaseQueue, whose batched count _ApplyReleases subtracts, freeing the block when it
 * reaches zero.
 */
#include "toolbox/json/VJSONKey.h"

#include "toolbox/json/VJSONReleaseQueue.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace zorn
{

VJSONKey::VJSONKey(std::u16string_view inUnits)
    : fBlock(nullptr), fHash(HashOf(inUnits)), fLength(static_cast<uint32_t>(inUnits.size()))
{
    if (inUnits.empty())
    {
        return;
    }
    size_t bytes = offsetof(Block, fUnits) + inUnits.size() * sizeof(char16_t);
    // At least sizeof(Block) is allocated, even when the units need less.
    void* memory = ::operator new(bytes < sizeof(Block) ? sizeof(Block) : bytes);
    const bool plain = std::none_of(inUnits.begin(), inUnits.end(),
                                    [](char16_t inUnit)
                                    {
                                        return inUnit < 0x20 || inUnit == 0x7F || inUnit == u'"' ||
                                               inUnit == u'\\' || inUnit == u'&' || inUnit == u'\'' ||
                                               (inUnit >= 0xD800 && inUnit <= 0xDFFF);
                                    });
    // The count starts at 1 for this key, the block's first holder.
    fBlock = new (memory) Block{{1}, plain, {}};
    std::memcpy(fBlock->fUnits, inUnits.data(), inUnits.size() * sizeof(char16_t));
}

void VJSONKey::_Release() noexcept
{
    if (fBlock == nullptr)
    {
        return;
    }
    // The only holder frees the block without an atomic read-modify-write (blocks are reached
    // through holders alone, so no other can change the count); the holders of a name shared
    // across a dying document gather their decrements (VJSONReleaseQueue).
    if (fBlock->fReferences.load(std::memory_order_acquire) == 1)
    {
        _Free(fBlock);
    }
    else
    {
        VJSONReleaseQueue::DecrementShared(&fBlock->fReferences, &_ApplyReleases);
    }
    fBlock = nullptr;
}

void VJSONKey::_ApplyReleases(void* inCounter, uint64_t inCount)
{
    auto* references = static_cast<std::atomic<uint32_t>*>(inCounter);
    const auto count = static_cast<uint32_t>(inCount);
    // fetch_sub returns the old count, so equality with count means this batch dropped it to zero.
    if (references->fetch_sub(count, std::memory_order_acq_rel) == count)
    {
        // The block is found again from its counter's address by subtracting the counter's offset.
        _Free(reinterpret_cast<Block*>(reinterpret_cast<char*>(references) - offsetof(Block, fReferences)));
    }
}

void VJSONKey::_Free(Block* inBlock) noexcept
{
    inBlock->~Block();
    ::operator delete(inBlock);
}

} // namespace zorn
