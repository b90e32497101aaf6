// VJSONContainerExtras: the state of a JSON container that most containers never need, kept in a
// block of its own that the container makes on first need, so that the containers a reader or a
// cloner makes by the thousand stay small. Plain trees of data have none; a container has one once
// it joins an object graph (VJSONGraph), takes a storage locker or a tree stamp, and an object also
// once it has a native implementation, an index, a removal, a construction level or leaves the task
// counter.
//
// The block is made once and kept until its container dies: a reader that finds it keeps using it.
// It is published with one compare-and-swap, so that tasks that read a shared container while
// another gives it a locker or a graph see either no block or a whole one; its fields keep the
// atomics and the locking rules they have in their container's comment.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>

namespace zorn
{

class VJSONGraph;
class VJSONStamp;
class VStorageLocker;

struct VJSONContainerExtras
{
    std::atomic<VJSONGraph*> fGraph{nullptr};      // retained; see VJSONGraph
    std::atomic<VStorageLocker*> fLocker{nullptr}; // retained
    VJSONStamp* fStamp = nullptr;                  // retained
};

// The container's pointer to its block of TExtras (a VJSONContainerExtras or a larger kind), null
// until Make.
template <class TExtras>
class VJSONExtrasPointer
{
public:
    VJSONExtrasPointer() = default;
    VJSONExtrasPointer(const VJSONExtrasPointer&) = delete;
    VJSONExtrasPointer& operator=(const VJSONExtrasPointer&) = delete;
    ~VJSONExtrasPointer() { delete fExtras.load(std::memory_order_relaxed); }

    // The block, or null when the container has none.
    TExtras* Get() const { return fExtras.load(std::memory_order_acquire); }
    // The block, made when missing; throws std::bad_alloc as new does.
    TExtras& Make()
    {
        TExtras* extras = Get();
        if (extras != nullptr)
        {
            return *extras;
        }
        auto* made = new TExtras();
        if (fExtras.compare_exchange_strong(extras, made, std::memory_order_acq_rel,
                                            std::memory_order_acquire))
        {
            return *made;
        }
        // Another task made it first: its block is the one.
        delete made;
        return *extras;
    }

private:
    std::atomic<TExtras*> fExtras{nullptr};
};

} // namespace zorn
