// VJSONReleaseQueue: releases the children of a JSON container that is being destroyed without
// unbounded recursion. The first kDirectDepth nested destructions on a thread release their object
// and array values in place (one destructor frame per level); a deeper one opens a scope and
// defers them to the thread's pending list, which the outermost scope drains, so a child whose
// last reference goes there is destroyed from the drain loop, not from inside its parent's
// destructor, and the stack stays bounded whatever the depth of the tree. Scalars and strings are
// released in place (they hold no further values).
#pragma once

#include "toolbox/json/VJSONValue.h"

#include <algorithm>
#include <vector>

namespace zorn
{

class VJSONReleaseQueue
{
public:
    // Open while a container releases its values.
    class StScope
    {
    public:
        StScope();
        ~StScope();
        StScope(const StScope&) = delete;
        StScope& operator=(const StScope&) = delete;

    private:
        std::vector<VJSONValue> fPending; // the thread's list, when this scope is the outermost
        bool fOuter;
    };

    // Moves an object or array value to the pending list of the open scope (the value becomes
    // null); other values are left as they are. Called only inside a scope.
    static void Defer(VJSONValue& ioValue);

    // Takes one off a count that a document's members share (a name's key block, a slab).
    // inApply(inCounter, n) takes n off the count at inCounter and frees what it counts when that
    // was the last. While a container releases its members on this thread, these decrements are
    // gathered per count and applied once, when the outermost release ends: one atomic operation
    // per count instead of one per member; otherwise, or for a count that finds its slot of the
    // gathering table held by another gathered more than once, the decrement is applied at once. A
    // gathered decrement only delays a free (the count stays above its true value meanwhile, so no
    // holder ever finds itself the only one too early).
    using ApplyDecrement = void (*)(void* inCounter, uint64_t inCount);
    static void DecrementShared(void* inCounter, ApplyDecrement inApply);

private:
    // One more level of in-place release on this thread, when below kDirectDepth (true).
    static bool _EnterDirect();
    static void _LeaveDirect();

public:
    // For a container's destructor: defers the object and array values of [inBegin, inEnd)
    // (inValueOf gives a member's value) inside a scope, opened only when there is such a value:
    // scalars and strings hold nothing further, so dropping a container of them costs no scope.
    // Up to this depth of nested destructions, children are released in place.
    static constexpr int kDirectDepth = 32;

    template <class TIterator, class TValueOf>
    static void DeferAll(TIterator inBegin, TIterator inEnd, TValueOf&& inValueOf)
    {
        TIterator first = std::find_if(inBegin, inEnd,
                                       [&](auto& inMember)
                                       {
                                           const VJSONValue& value = inValueOf(inMember);
                                           return value.IsObject() || value.IsArray();
                                       });
        if (first == inEnd)
        {
            return;
        }
        if (_EnterDirect())
        {
            for (; first != inEnd; ++first)
            {
                VJSONValue& value = inValueOf(*first);
                if (value.IsObject() || value.IsArray())
                {
                    VJSONValue released(std::move(value));
                }
            }
            _LeaveDirect();
            return;
        }
        StScope scope;
        for (; first != inEnd; ++first)
        {
            Defer(inValueOf(*first));
        }
    }
};

} // namespace zorn
