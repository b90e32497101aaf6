#include "toolbox/json/VJSONReleaseQueue.h"

#include <bit>
#include <cstdint>
#include <utility>

namespace zorn
{

namespace
{

// The pending list of the thread's outermost scope; null outside any scope. A plain pointer, so
// that it needs no destruction at the thread's end.
thread_local std::vector<VJSONValue>* tPending = nullptr;
// The nested destructions releasing their children in place on this thread.
thread_local int tDirectDepth = 0;

// The decrements gathered while tDirectDepth is above 0 (DecrementShared): a table indexed by the
// count's address, large enough for the names and slabs of a document, and the mask of its slots in
// use, so that closing the outermost release visits only those.
struct Gathered
{
    void* fCounter;
    VJSONReleaseQueue::ApplyDecrement fApply;
    uint64_t fCount;
};
constexpr int kGatherBits = 8;
constexpr size_t kGatherSlots = size_t{1} << kGatherBits;
thread_local Gathered tGathered[kGatherSlots] = {};
thread_local uint64_t tGatheredSlots[kGatherSlots / 64] = {};
thread_local bool tGatheredAny = false;

size_t GatherSlot(const void* inCounter)
{
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(inCounter) >> 3) * 0x9E3779B97F4A7C15ULL >>
                               (64 - kGatherBits));
}

void ApplyGathered()
{
    for (size_t word = 0; word < kGatherSlots / 64; ++word)
    {
        for (uint64_t slots = tGatheredSlots[word]; slots != 0; slots &= slots - 1)
        {
            Gathered& gathered = tGathered[word * 64 + static_cast<size_t>(std::countr_zero(slots))];
            gathered.fApply(gathered.fCounter, gathered.fCount);
            gathered.fCounter = nullptr;
        }
        tGatheredSlots[word] = 0;
    }
    tGatheredAny = false;
}

} // namespace

VJSONReleaseQueue::StScope::StScope() : fOuter(tPending == nullptr)
{
    if (fOuter)
    {
        tPending = &fPending;
    }
}

VJSONReleaseQueue::StScope::~StScope()
{
    if (!fOuter)
    {
        return;
    }
    // Each value is moved out before it is released: its release may defer more values, which
    // can grow (and move) the list.
    while (!fPending.empty())
    {
        VJSONValue value(std::move(fPending.back()));
        fPending.pop_back();
    }
    tPending = nullptr;
}

bool VJSONReleaseQueue::_EnterDirect()
{
    if (tDirectDepth >= kDirectDepth)
    {
        return false;
    }
    ++tDirectDepth;
    return true;
}

void VJSONReleaseQueue::_LeaveDirect()
{
    if (--tDirectDepth == 0 && tGatheredAny)
    {
        ApplyGathered();
    }
}

void VJSONReleaseQueue::DecrementShared(void* inCounter, ApplyDecrement inApply)
{
    if (tDirectDepth == 0)
    {
        inApply(inCounter, 1);
        return;
    }
    const size_t slot = GatherSlot(inCounter);
    Gathered& gathered = tGathered[slot];
    if (gathered.fCounter == inCounter)
    {
        ++gathered.fCount;
        return;
    }
    if (gathered.fCounter != nullptr)
    {
        // A count gathered more than once keeps its slot: the newcomer, perhaps met only once
        // (names used as ids), is decremented at once. One met once gives the slot up, its one
        // decrement applied (it frees nothing that gathers again, so the slot is not met again
        // before it is refilled).
        if (gathered.fCount > 1)
        {
            inApply(inCounter, 1);
            return;
        }
        gathered.fApply(gathered.fCounter, gathered.fCount);
    }
    gathered = {inCounter, inApply, 1};
    tGatheredSlots[slot / 64] |= uint64_t{1} << (slot % 64);
    tGatheredAny = true;
}

void VJSONReleaseQueue::Defer(VJSONValue& ioValue)
{
    if ((ioValue.IsObject() || ioValue.IsArray()) && tPending != nullptr)
    {
        tPending->push_back(std::move(ioValue));
    }
}

} // namespace zorn
