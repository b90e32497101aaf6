// VJSONReleaseQueue: releases the children of a JSON container that is being destroyed without
// recursing. A container's destructor opens a scope and defers its object and array values to
// the thread's pending list; the outermost scope on the thread drains that list, so a child whose
// last reference goes there is destroyed from the drain loop, not from inside its parent's
// destructor, and the stack stays flat whatever the depth of the tree. Scalars and strings are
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
    // For a container's destructor: defers the object and array values of [inBegin, inEnd)
    // (inValueOf gives a member's value) inside a scope, opened only when there is such a value:
    // scalars and strings hold nothing further, so dropping a container of them costs no scope.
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
        StScope scope;
        for (; first != inEnd; ++first)
        {
            Defer(inValueOf(*first));
        }
    }
};

} // namespace zorn
