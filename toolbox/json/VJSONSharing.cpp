// The sharing members of VJSONObject and VJSONArray: their storage locker pointer, which is read
// and changed under StGraphLocker::sMutex only, spreading a locker over a tree, and the checks of
// StJSONChangeLock.
#include "toolbox/json/StJSONChangeLock.h"
#include "toolbox/json/VJSONArray.h"
#include "toolbox/json/VJSONErrors.h"
#include "toolbox/json/VJSONGraph.h"
#include "toolbox/json/VJSONObject.h"
#include "toolbox/json/VStorageLocker.h"

#include <vector>

namespace zorn
{

namespace
{

// Returns a reference to the container's locker, or null when it has none. The cheap unlocked load
// avoids the graph mutex for plain containers.
template <class TExtras>
VRefPtr<VStorageLocker> RetainLocker(const VJSONExtrasPointer<TExtras>& inExtras)
{
    // A plain container has no locker, and never gets one while another task reads it.
    const TExtras* extras = inExtras.Get();
    if (extras == nullptr || extras->fLocker.load(std::memory_order_relaxed) == nullptr)
    {
        return nullptr;
    }
    // This second read happens under the same lock that ReplaceLocker holds while it swaps the
    // slot, so the locker read here cannot be released by a concurrent replacement before this
    // reference is taken.
    StGraphLocker lock;
    return VRefPtr<VStorageLocker>(extras->fLocker.load(std::memory_order_relaxed));
}

// Sets a container's locker (null clears it). The extras block is created only when there is a
// locker to store, or when one already exists.
template <class TExtras>
void ReplaceLocker(VJSONExtrasPointer<TExtras>& ioExtras, VStorageLocker* inLocker)
{
    if (inLocker == nullptr && ioExtras.Get() == nullptr)
    {
        return; // no locker to drop, and no block to make for none
    }
    std::atomic<VStorageLocker*>& slot = ioExtras.Make().fLocker;
    VStorageLocker* old = nullptr;
    {
        StGraphLocker lock;
        if (slot.load(std::memory_order_relaxed) == inLocker)
        {
            // Already holding this locker: no reference is taken or dropped.
            return;
        }
        // The slot keeps a reference of its own to the new locker. The reference held on the
        // previous one comes back in old.
        old = slot.exchange(RetainRefCountable(inLocker), std::memory_order_relaxed);
    }
    // Released outside the graph lock: a locker's last release frees it, which needs no lock.
    ReleaseRefCountable(&old);
}

// 0 without a locker, otherwise the locker's ID, negated when the locker is class-internal or
// unbound (e.g. ID 7 unbound gives -7).
template <class TExtras>
int32_t SharedIDOf(const VJSONExtrasPointer<TExtras>& inExtras)
{
    VRefPtr<VStorageLocker> locker = RetainLocker(inExtras);
    if (!locker)
    {
        return 0;
    }
    const auto id = static_cast<int32_t>(locker->GetID());
    return locker->IsClassInternal() || locker->IsUnbound() ? -id : id;
}

// A plain object, with no implementation, is never a sharable native. Otherwise the answer is what
// IJSON_IsSharable returns.
bool IsSharableNative(const VJSONObject* inObject)
{
    IJSONObject* implementation = inObject->GetImplementation();
    bool sharable = false;
    return implementation != nullptr && implementation->IJSON_IsSharable(inObject, sharable);
}

VStorageLocker::Container ContainerOf(const VJSONValue& inValue)
{
    if (VJSONObject* object = inValue.GetObject())
    {
        return object;
    }
    return inValue.GetArray();
}

// Whether every container of the tree can take inLocker (see MakeValueSharedIfNecessary).
bool CanMakeShared(const VJSONValue& inRoot, const VStorageLocker* inLocker)
{
    // An explicit stack instead of recursion keeps deep trees off the call stack. The seen set,
    // keyed by container address, visits a container reached twice only once.
    std::vector<VJSONValue> pending{inRoot};
    std::unordered_set<const void*> seen;
    while (!pending.empty())
    {
        VJSONValue value = std::move(pending.back());
        pending.pop_back();
        const void* key = value.GetObject() != nullptr ? static_cast<const void*>(value.GetObject())
                                                       : static_cast<const void*>(value.GetArray());
        // Null key: a scalar or string, which has nothing to check.
        if (key == nullptr || !seen.insert(key).second)
        {
            continue;
        }
        VRefPtr<VStorageLocker> locker = StorageLockerOf(value);
        if (locker)
        {
            // A container that already has a locker is accepted only if it holds inLocker or an
            // unbound one. Its members are not walked.
            if (locker.Get() != inLocker && !locker->IsUnbound())
            {
                return false;
            }
            continue;
        }
        if (const VJSONObject* object = value.GetObject())
        {
            // A native object decides for itself; its members are not walked.
            if (object->GetImplementation() != nullptr)
            {
                if (!IsSharableNative(object))
                {
                    return false;
                }
                continue;
            }
            for (const VJSONObject::OwnProperty& property : object->GetOwnProperties())
            {
                pending.push_back(property.fValue);
            }
        }
        else
        {
            for (const VJSONValue& element : value.GetArray()->GetElements())
            {
                pending.push_back(element);
            }
        }
    }
    return true;
}

// Gives every plain container of the tree inLocker (and a container with an unbound locker too).
void SetLockerDeep(const VJSONValue& inRoot, VStorageLocker* inLocker)
{
    // No seen set is needed: a container is given inLocker before its members are pushed, so
    // reaching it again stops at the equality check above.
    std::vector<VJSONValue> pending{inRoot};
    while (!pending.empty())
    {
        VJSONValue value = std::move(pending.back());
        pending.pop_back();
        VRefPtr<VStorageLocker> locker = StorageLockerOf(value);
        if (locker.Get() == inLocker)
        {
            continue;
        }
        if (VJSONObject* object = value.GetObject())
        {
            // A native object that already had a locker (unbound, as CanMakeShared allows) is
            // given inLocker and its properties are walked.
            if (object->GetImplementation() != nullptr && !locker)
            {
                continue; // a sharable native object goes in as it is
            }
            object->SetStorageLocker(inLocker);
            for (const VJSONObject::OwnProperty& property : object->GetOwnProperties())
            {
                pending.push_back(property.fValue);
            }
        }
        else if (VJSONArray* array = value.GetArray())
        {
            array->SetStorageLocker(inLocker);
            for (const VJSONValue& element : array->GetElements())
            {
                pending.push_back(element);
            }
        }
    }
}

// MakeValueSharedIfNecessary of objects and arrays.
template <class TContainer>
void ShareValueTree(const TContainer* inContainer, const VJSONValue& inValue)
{
    // Cheap unlocked check, repeated under the graph lock below.
    if (!inContainer->HasStorageLocker() || !(inValue.IsObject() || inValue.IsArray()))
    {
        return;
    }
    StGraphLocker lock;
    VRefPtr<VStorageLocker> locker = inContainer->GetStorageLocker();
    if (!locker)
    {
        return;
    }
    // The whole tree is checked before anything changes, so a tree that cannot take the locker is
    // left unchanged. Bind runs either way.
    if (CanMakeShared(inValue, locker.Get()))
    {
        SetLockerDeep(inValue, locker.Get());
    }
    locker->Bind();
}

// Under the graph lock, marks the container's graph shared. Nothing happens when it belongs to no
// graph.
template <class TContainer>
void MakeGraphSharedOf(const TContainer* inContainer)
{
    StGraphLocker lock;
    if (VJSONGraph* graph = inContainer->GetGraph())
    {
        graph->MakeShared();
    }
}

} // namespace

// Null for scalars and strings.
VRefPtr<VStorageLocker> StorageLockerOf(const VJSONValue& inValue)
{
    if (const VJSONObject* object = inValue.GetObject())
    {
        return object->GetStorageLocker();
    }
    if (const VJSONArray* array = inValue.GetArray())
    {
        return array->GetStorageLocker();
    }
    return nullptr;
}

// An object counts as shared through its graph or as a sharable native; an array only through its
// graph.
bool IsSharedContainerValue(const VJSONValue& inValue)
{
    if (const VJSONObject* object = inValue.GetObject())
    {
        return object->IsSharedGraph() || IsSharableNative(object);
    }
    if (const VJSONArray* array = inValue.GetArray())
    {
        return array->IsSharedGraph();
    }
    return false;
}

// True only when the locker is held by the current task. Otherwise inError is reported through
// _ThrowError.
bool StJSONChangeLock::_MayChange(VError inError) const
{
    if (fLocker->IsInUseByCurrentTask())
    {
        return true;
    }
    _ThrowError(inError);
    return false;
}

// VStorageLocker::Assign decides from both containers and both lockers. For a scalar or string
// value, both the container and the locker are null.
bool StJSONChangeLock::_MayStore(VStorageLocker::Container inTarget, const VJSONValue& inValue) const
{
    VRefPtr<VStorageLocker> valueLocker = StorageLockerOf(inValue);
    return VStorageLocker::Assign(inTarget, fLocker.Get(), ContainerOf(inValue), valueLocker.Get());
}

// Objects

VRefPtr<VStorageLocker> VJSONObject::GetStorageLocker() const
{
    return RetainLocker(fExtras);
}

void VJSONObject::SetStorageLocker(VStorageLocker* inLocker)
{
    ReplaceLocker(fExtras, inLocker);
}

int32_t VJSONObject::GetSharedID() const
{
    return SharedIDOf(fExtras);
}

bool VJSONObject::IsShared() const
{
    // Shared when it has a locker, even without a graph, or when it is a sharable native.
    return HasStorageLocker() || IsSharableNative(this);
}

void VJSONObject::MakeGraphShared()
{
    MakeGraphSharedOf(this);
}

void VJSONObject::MakeValueSharedIfNecessary(VJSONValue& ioValue)
{
    ShareValueTree(this, ioValue);
}

VRefPtr<VStorageLocker> VJSONArray::GetStorageLocker() const
{
    return RetainLocker(fExtras);
}

void VJSONArray::SetStorageLocker(VStorageLocker* inLocker)
{
    ReplaceLocker(fExtras, inLocker);
}

int32_t VJSONArray::GetSharedID() const
{
    return SharedIDOf(fExtras);
}

void VJSONArray::MakeGraphShared()
{
    MakeGraphSharedOf(this);
}

void VJSONArray::MakeValueSharedIfNecessary(VJSONValue& ioValue)
{
    ShareValueTree(this, ioValue);
}

} // namespace zorn
