/*
 * Keeps a JSON object's own properties as name and value pairs in insertion order and answers
 * reads and writes, after first offering each one to an optional native implementation and, where
 * it applies, to the object's class. Up to kLinearLimit names are found by scanning; past that, an
 * open-addressing table of positions, kept in the lazily made Extras with the implementation,
 * storage locker and stamp, finds them. Writes on shared objects go through StJSONChangeLock,
 * count tree changes on the stamp, and link values into or out of the object's graph. A removed
 * value is dropped only after the object no longer holds it. Readers and cloners fill fresh
 * objects through faster paths that skip the graph and locker checks.
 */
#include "toolbox/json/VJSONObject.h"

#include "toolbox/json/StJSONChangeLock.h"
#include "toolbox/json/StJSONNestingGuard.h"
#include "toolbox/json/VJSONArray.h"
#include "toolbox/json/VJSONClass.h"
#include "toolbox/json/VJSONCloner.h"
#include "toolbox/json/VJSONErrors.h"
#include "toolbox/json/VJSONGraph.h"
#include "toolbox/json/VJSONReleaseQueue.h"
#include "toolbox/json/VJSONStamp.h"
#include "toolbox/json/VStorageLocker.h"
#include "toolbox/kernel/tasks/VTaskMgr.h"

#include <algorithm>
#include <new>
#include <optional>

namespace zorn
{

// Zero means no task is watched; otherwise the watched task's ID, against which construction and
// destruction are counted.
std::atomic<uint32_t> VJSONObject::sTaskToMonitor{0};
// Rises for each monitored object made on the watched task and falls for each one destroyed there.
std::atomic<uint32_t> VJSONObject::sTaskCounter{0};

namespace
{

// True only for the exact name "__LockerID", which shared objects reserve for their locker's ID.
bool IsLockerIDName(const VString& inName)
{
    // The length test is cheap and rejects most names before the character comparison runs; the
    // reserved name is ten units long.
    return inName.GetLength() == 10 && inName.EqualToUSASCIICString("__LockerID");
}

bool IsMonitoredTask()
{
    // A relaxed load is enough: the value only selects which task's objects are counted.
    uint32_t task = VJSONObject::sTaskToMonitor.load(std::memory_order_relaxed);
    return task != 0 && static_cast<uint32_t>(VTaskMgr::GetCurrentTaskID()) == task;
}

} // namespace

// Construction

VJSONObject::VJSONObject(IJSONObject* inImplementation)
    : VJSONObject(inImplementation, static_cast<VStorageLocker*>(nullptr), false)
{
}

// A shared object gets a new locker; the temporary pointer keeps it alive until the delegated
// constructor has retained the object's own reference, and then drops its own.
VJSONObject::VJSONObject(IJSONObject* inImplementation, bool inShared)
    : VJSONObject(inImplementation,
                  inShared ? VRefPtr<VStorageLocker>(new VStorageLocker(), true).Get() : nullptr, false)
{
}

VJSONObject::VJSONObject(IJSONObject* inImplementation, VStorageLocker* inLocker, bool inUnmonitored)
    : VJSONObject(nullptr, inImplementation, inLocker, inUnmonitored)
{
}

VJSONObject::VJSONObject(VJSONObject* inClassObject, IJSONObject* inImplementation, bool inShared)
    : VJSONObject(inClassObject, inImplementation,
                  inShared ? VRefPtr<VStorageLocker>(new VStorageLocker(), true).Get() : nullptr, false)
{
}

// Sets up the optional parts, binds the class, and counts the object on the watched task; the
// implementation is told of the object only at the end, once everything else is in place.
VJSONObject::VJSONObject(VJSONObject* inClassObject, IJSONObject* inImplementation, VStorageLocker* inLocker,
                         bool inUnmonitored)
{
    // Extras are made only when one of their parts is needed, so a plain object carries none.
    if (inImplementation != nullptr || inLocker != nullptr || inUnmonitored)
    {
        Extras& extras = fExtras.Make();
        // Both references taken here are released in the destructor.
        extras.fImplementation = RetainRefCountable(inImplementation);
        extras.fLocker.store(RetainRefCountable(inLocker), std::memory_order_relaxed);
        extras.fUnmonitored = inUnmonitored;
    }
    // The root "Object" class is cached by the store: a plain object pays one relaxed counter.
    fClass = inClassObject != nullptr ? VJSONClass::CastClassObject(inClassObject)
                                      : VJSONClassStore::GetProcessObjectClass();
    if (fClass != nullptr)
    {
        // Balanced by UnuseClassObject in the destructor.
        fClass->UseClassObject();
    }
    // The first object of a program that reached no other JSON code yet connects the kernel.
    static const bool sHooksInstalled = (VJSONValue::InstallKernelHooks(), true);
    (void)sHooksInstalled;
    // The same test as in the destructor, so each counted construction is matched by one counted
    // destruction.
    if (!inUnmonitored && IsMonitoredTask())
    {
        sTaskCounter.fetch_add(1, std::memory_order_relaxed);
    }
    if (inImplementation != nullptr)
    {
        inImplementation->IJSON_DoConnectDependencies(this);
    }
}

// Takes over a reference the caller already holds: unlike the constructor, it retains nothing, and
// it releases the previous implementation after the new one is stored.
void VJSONObject::_AdoptImplementation(IJSONObject* inImplementation)
{
    // Storing null in an object with no implementation would make Extras for nothing.
    if (inImplementation == nullptr && GetImplementation() == nullptr)
    {
        return;
    }
    Extras& extras = fExtras.Make();
    IJSONObject* old = extras.fImplementation;
    extras.fImplementation = inImplementation;
    ReleaseRefCountable(&old);
}

// Makes an empty object with inline room for inCount properties placed right after it, from the
// cursor's slabs or the heap; null when the count exceeds what the inline vector can hold or no
// memory is available.
VJSONObject* VJSONObject::NewWithRoom(size_t inCount, VJSONSlabCursor* ioSlabs)
{
    if (inCount > VJSONInlineVector<OwnProperty>::kMaxSize)
    {
        return nullptr;
    }
    // For three properties: sizeof(VJSONObject) plus three times sizeof(OwnProperty), one block.
    size_t bytes = sizeof(VJSONObject) + inCount * sizeof(OwnProperty);
    void* memory =
        ioSlabs != nullptr ? ioSlabs->Allocate(bytes) : VJSONSlabCursor::AllocateOnHeap(bytes, std::nothrow);
    if (memory == nullptr)
    {
        return nullptr;
    }
    // Placement new: the object lives at the start of the block, and the inline capacity set next
    // tells the property vector how much room follows it.
    VJSONObject* object = new (memory) VJSONObject();
    object->fProperties.SetInlineCapacity(static_cast<uint32_t>(inCount));
    return object;
}

// Undoes construction in reverse: the implementation lets go first, then the class, graph, locker,
// implementation and stamp; the property values are handed to the release queue last.
VJSONObject::~VJSONObject()
{
    Extras* extras = fExtras.Get();
    if (extras != nullptr && extras->fImplementation != nullptr)
    {
        // Done while the object is still whole, so the implementation sees its properties.
        extras->fImplementation->IJSON_DoDisconnectDependencies(this);
    }
    if (fClass != nullptr)
    {
        fClass->UnuseClassObject();
    }
    // The references of the properties are no longer counted in the graph, and the object leaves
    // it; the values themselves are released below.
    if (GetGraph() != nullptr)
    {
        VJSONGraph::Leave(this);
    }
    if (extras != nullptr)
    {
        // A shared container's locker goes with it; no other container can reach this one now.
        if (VStorageLocker* locker = extras->fLocker.load(std::memory_order_relaxed))
        {
            locker->Release();
        }
        ReleaseRefCountable(&extras->fImplementation);
        ReleaseRefCountable(&extras->fStamp);
    }
    // Mirrors the counting test in the constructor.
    if ((extras == nullptr || !extras->fUnmonitored) && IsMonitoredTask())
    {
        sTaskCounter.fetch_sub(1, std::memory_order_relaxed);
    }
    VJSONReleaseQueue::DeferAll(fProperties.begin(), fProperties.end(),
                                [](OwnProperty& ioProperty) -> VJSONValue& { return ioProperty.fValue; });
}

// The count is kept by the graph, so an object that is a member of a graph is retained through it.
uint32_t VJSONObject::Retain(const char* inDebugInfo) const
{
    return VJSONGraph::RetainMember(this, inDebugInfo);
}

uint32_t VJSONObject::Release(const char* inDebugInfo) const
{
    return VJSONGraph::ReleaseMember(this, inDebugInfo);
}

// Links a value that the implementation holds, not the property list, into this object's graph.
void VJSONObject::ConnectImplementationProperty(const VJSONValue& inValue)
{
    VJSONGraph::Connect(this, nullptr, inValue, false);
}

void VJSONObject::DisconnectImplementationProperty(const VJSONValue& inValue)
{
    VJSONGraph::Disconnect(GetGraph(), inValue);
}

// Removes the graph's counts for every property value but keeps the values in place; on a shared
// graph, it does so under the graph's lock.
void VJSONObject::DisconnectAll()
{
    StGraphLockerIf lock(IsSharedGraph());
    if (VJSONGraph* graph = GetGraph())
    {
        for (const OwnProperty& property : fProperties)
        {
            VJSONGraph::Uncount(graph, property.fValue);
        }
    }
}

// Uncounts before emptying, so the graph never counts references to values already released.
void VJSONObject::ClearFromGraph()
{
    DisconnectAll();
    _EmptyForGraph();
}

// Drops every property without uncounting them in the graph; the caller must already have done so,
// as ClearFromGraph does.
void VJSONObject::_EmptyForGraph()
{
    std::vector<OwnProperty> old;
    fProperties.swap(old);
    _ClearIndex();
    // The removal and the tree change are counted while the object is already empty.
    _CountRemoval();
    _CountTreeChange();
    // old goes last: the values are released after the object no longer holds them.
}

// Storage

size_t VJSONObject::_Find(std::u16string_view inUnits, uint32_t inHash) const
{
    // Returns the position of the name, or the property count when it is absent. The hash is
    // compared before any unit, so most mismatches cost one integer test.
    size_t count = fProperties.size();
    const SlotTable* index = _IndexTable();
    if (index == nullptr)
    {
        for (size_t i = 0; i < count; ++i)
        {
            if (fProperties[i].fKey.Equals(inUnits, inHash))
            {
                return i;
            }
        }
        return count;
    }
    // The table size is a power of two, so the mask keeps every slot in range: with 64 slots the
    // mask is 63, and a hash of 0x1234 starts at slot 0x34 (52).
    size_t mask = index->size() - 1;
    for (size_t slot = inHash & mask;; slot = (slot + 1) & mask)
    {
        uint32_t position = (*index)[slot];
        // A free slot ends the probe: names are never removed from the table itself, which is
        // rebuilt on removal, and it is at most half full, so a free slot always comes.
        if (position == kNoEntry)
        {
            return count;
        }
        if (fProperties[position].fKey.Equals(inUnits, inHash))
        {
            return position;
        }
    }
}

size_t VJSONObject::_Find(const VString& inName) const
{
    // Hashes the name on every call; callers that already know the hash use the other overload.
    std::u16string_view units = VJSONKey::Units(inName);
    return _Find(units, VJSONKey::HashOf(units));
}

// Enters the property at inPosition into the table. Small objects keep no table, and the first
// append past kLinearLimit builds one.
void VJSONObject::_Index(size_t inPosition)
{
    size_t count = fProperties.size();
    if (_IndexTable() == nullptr && count <= kLinearLimit)
    {
        return;
    }
    SlotTable& index = fExtras.Make().fIndex;
    // At most half full, so that probes stay short and always end on a free slot.
    if (index.size() < 2 * count)
    {
        _RebuildIndex(count);
        return;
    }
    size_t mask = index.size() - 1;
    size_t slot = fProperties[inPosition].fKey.GetHash() & mask;
    while (index[slot] != kNoEntry)
    {
        slot = (slot + 1) & mask;
    }
    index[slot] = static_cast<uint32_t>(inPosition);
}

// Sizes the table for inRoomFor names, which may exceed the current count so later appends fit
// without a rebuild, and re-enters every property. At kLinearLimit names or fewer it drops the
// table, and lookups scan again.
void VJSONObject::_RebuildIndex(size_t inRoomFor)
{
    size_t count = fProperties.size();
    if (inRoomFor <= kLinearLimit)
    {
        _ClearIndex();
        return;
    }
    // The smallest power of two that is at least 64 and at least twice inRoomFor: room for 40
    // gives 128, since 64 is less than 80.
    size_t size = 64;
    while (size < 2 * inRoomFor)
    {
        size *= 2;
    }
    SlotTable& index = fExtras.Make().fIndex;
    index.assign(size, kNoEntry);
    size_t mask = size - 1;
    for (size_t i = 0; i < count; ++i)
    {
        size_t slot = fProperties[i].fKey.GetHash() & mask;
        while (index[slot] != kNoEntry)
        {
            slot = (slot + 1) & mask;
        }
        index[slot] = static_cast<uint32_t>(i);
    }
}

// Checks no names: the caller must already have found the name absent, or a second property with
// it would be shadowed.
void VJSONObject::_Append(VJSONKey&& inKey, VJSONValue&& inValue)
{
    fProperties.push_back(OwnProperty{std::move(inKey), std::move(inValue)});
    _Index(fProperties.size() - 1);
}

// The pointer lasts only until the next change to the properties; this function takes no lock, and
// its callers here take a read lock around it.
const VJSONValue* VJSONObject::FindOwnProperty(const VString& inName) const
{
    size_t position = _Find(inName);
    return position < fProperties.size() ? &fProperties[position].fValue : nullptr;
}

// For objects a reader is filling. A repeated name replaces the earlier value in its first
// position, so the last value read wins and the order of first appearance is kept.
void VJSONObject::AppendOwn(VJSONKey&& inKey, VJSONValue&& inValue)
{
    if (GetGraph() != nullptr || HasStorageLocker())
    {
        // Not a fresh object of a reader: the store links the value and checks the locker.
        _SetOwnProperty(inKey.GetString(), std::move(inValue));
        return;
    }
    // Without a stamp, no stamp bookkeeping is needed.
    if (VJSONStamp* stamp = GetJSONStamp())
    {
        VJSONValue::CheckAndUpdateJsonStamp(inValue, stamp);
    }
    size_t position = _Find(inKey);
    if (position < fProperties.size())
    {
        fProperties[position].fValue = std::move(inValue);
        return;
    }
    _Append(std::move(inKey), std::move(inValue));
}

// Replaces all own properties with the given ones, moving out of them; repeated names collapse as
// in AppendOwn.
void VJSONObject::AssignOwn(std::span<OwnProperty> inProperties)
{
    // A reader's fresh object has nothing to clear and no tree to tell.
    if (!fProperties.empty() || _HasTreeState())
    {
        ClearInternalProperties();
    }
    // With the vector's capacity and the table's size set for the final count, the appends below
    // neither reallocate nor rebuild the table.
    fProperties.reserve(inProperties.size());
    // The index is made once, with room for every member.
    _RebuildIndex(inProperties.size());
    for (OwnProperty& property : inProperties)
    {
        AppendOwn(std::move(property.fKey), std::move(property.fValue));
    }
}

// Equal hashes mean a name may repeat, not that it does; distinct hashes prove every name
// distinct. Quadratic, so used only for small counts.
bool VJSONObject::_MayRepeatName(std::span<const OwnProperty> inProperties)
{
    for (size_t i = 1; i < inProperties.size(); ++i)
    {
        for (size_t j = 0; j < i; ++j)
        {
            if (inProperties[i].fKey.GetHash() == inProperties[j].fKey.GetHash())
            {
                return true;
            }
        }
    }
    return false;
}

// Builds the table from scratch and fails at the first repeated name. A repeat starts at the same
// slot as its earlier twin, and slots only fill up, so its probe always passes over that twin.
bool VJSONObject::_IndexDistinct()
{
    const size_t count = fProperties.size();
    size_t size = 64;
    while (size < 2 * count)
    {
        size *= 2;
    }
    SlotTable& index = fExtras.Make().fIndex;
    index.assign(size, kNoEntry);
    const size_t mask = size - 1;
    for (size_t i = 0; i < count; ++i)
    {
        const VJSONKey& key = fProperties[i].fKey;
        size_t slot = key.GetHash() & mask;
        for (; index[slot] != kNoEntry; slot = (slot + 1) & mask)
        {
            if (fProperties[index[slot]].fKey == key)
            {
                // The table is left half built; the caller discards it.
                return false;
            }
        }
        index[slot] = static_cast<uint32_t>(i);
    }
    return true;
}

// Moves the members from inFirst to the end of the reader's stack into this object. A fresh object
// with provably distinct names takes them bitwise, with no per-name lookup.
void VJSONObject::TakeOwn(VJSONInlineVector<OwnProperty>& ioStack, size_t inFirst)
{
    const std::span<OwnProperty> members(ioStack.begin() + inFirst, ioStack.end());
    if (!fProperties.empty() || _HasTreeState() ||
        (members.size() <= kLinearLimit && _MayRepeatName(members)))
    {
        _AssignFromStack(ioStack, inFirst);
        return;
    }
    // A reader's fresh object: the members move in bitwise; a larger one finds a repeated name
    // while it makes its index.
    fProperties.AppendRelocated(ioStack, inFirst);
    // Only lists past kLinearLimit need a table, and building it finds any repeat.
    if (fProperties.size() > kLinearLimit && !_IndexDistinct())
    {
        // On a repeat, the members are taken back out and assigned one by one, which collapses the
        // repeats.
        std::vector<OwnProperty> taken;
        fProperties.swap(taken);
        _ClearIndex();
        AssignOwn(taken);
    }
}

// Assigns the stack members, then cuts the stack back to inFirst, dropping the moved-from entries.
void VJSONObject::_AssignFromStack(VJSONInlineVector<OwnProperty>& ioStack, size_t inFirst)
{
    AssignOwn(std::span<OwnProperty>(ioStack.begin() + inFirst, ioStack.end()));
    ioStack.resize(inFirst);
}

// Properties

VJSONValue VJSONObject::GetProperty(const VString& inName, VDBLanguageContext* inContext) const
{
    // The implementation answers first; only when it reports NotHandled do the locker ID, own
    // properties and class get a turn.
    if (IJSONObject* implementation = GetImplementation())
    {
        VJSONValue result(JSON_undefined);
        if (implementation->IJSON_GetProperty(this, inName, result, inContext) != eJSONStatusNotHandled)
        {
            return result;
        }
    }
    // A shared object answers its locker's id under this name, which no property can take.
    if (IsLockerIDName(inName))
    {
        // With no ID (0), the reserved name is looked up like any other, so an unshared object can
        // hold a property by that name.
        if (int32_t id = GetSharedID(); id != 0)
        {
            return VJSONValue(static_cast<double>(id));
        }
    }
    VJSONValue value = GetOwnProperty(inName);
    // Only an absent own property, read as undefined, sends the lookup to the class.
    if (value.IsUndefined() && fClass != nullptr)
    {
        _GetClassProperty(inName, value, inContext);
    }
    return value;
}

VJSONValue VJSONObject::GetOwnProperty(const VString& inName) const
{
    // The value is copied out under the read lock, so the result stays valid after the lock ends.
    StJSONChangeLock lock(this, StJSONChangeLock::ReadOnly());
    const VJSONValue* found = FindOwnProperty(inName);
    return found != nullptr ? *found : VJSONValue(JSON_undefined);
}

bool VJSONObject::HasProperty(const VString& inName, VDBLanguageContext* inContext) const
{
    if (IJSONObject* implementation = GetImplementation())
    {
        VJSONValue scratch(JSON_undefined);
        EJSONStatus status = implementation->IJSON_GetProperty(this, inName, scratch, inContext);
        if (status == eJSONStatusDone && !scratch.IsUndefined())
        {
            return true;
        }
        if (status == eJSONStatusNotHandled && HasOwnProperty(inName))
        {
            return true;
        }
        // Status done with undefined, or failed: the question goes to the class's prototype.
    }
    else if (HasOwnProperty(inName))
    {
        return true;
    }
    // The class's functions and getters include its superclasses', which its prototype lacks.
    if (fClass != nullptr &&
        (fClass->FindFunction(inName) != nullptr || fClass->FindGetter(inName) != nullptr))
    {
        return true;
    }
    // An object that is its own prototype would recurse forever; the prototype is asked without a
    // language context.
    VJSONObject* prototype = _GetPrototype();
    return prototype != nullptr && prototype != this && prototype->HasProperty(inName);
}

bool VJSONObject::HasOwnProperty(const VString& inName) const
{
    // On a shared object, the reserved name counts as an own property although it is never stored.
    if (HasStorageLocker() && IsLockerIDName(inName))
    {
        return true;
    }
    StJSONChangeLock lock(this, StJSONChangeLock::ReadOnly());
    return _Find(inName) < fProperties.size();
}

// Returns whether the value was stored: undefined removes the name and always succeeds; an
// implementation's answer decides unless it is NotHandled, and only Done counts as success; then
// class setters, then own storage.
bool VJSONObject::SetProperty(const VString& inName, const VJSONValue& inValue, VDBLanguageContext* inContext)
{
    if (inValue.IsUndefined())
    {
        RemoveProperty(inName);
        return true;
    }
    if (IJSONObject* implementation = GetImplementation())
    {
        EJSONStatus status = implementation->IJSON_SetProperty(this, inName, inValue, inContext);
        if (status != eJSONStatusNotHandled)
        {
            return status == eJSONStatusDone;
        }
    }
    // _CallClassSetter reports whether a setter handled the name, and done receives that setter's
    // result.
    if (bool done = false; _CallClassSetter(inName, inValue, done))
    {
        return done;
    }
    return _SetOwnProperty(inName, inValue);
}

bool VJSONObject::SetProperty(const VString& inName, VJSONValue&& inValue, VDBLanguageContext* inContext)
{
    // Any case that may involve an implementation or a setter goes to the copying overload, so the
    // moving path runs only when the value goes straight into storage.
    if (inValue.IsUndefined() || GetImplementation() != nullptr ||
        (fClass != nullptr && fClass->HasSetters()))
    {
        return SetProperty(inName, static_cast<const VJSONValue&>(inValue), inContext);
    }
    // The moved value takes a fresh stamp of its own before it is stored.
    inValue.TakeNewStamp();
    return _SetOwnProperty(inName, std::move(inValue));
}

// Skips the implementation and class setters; undefined removes the name.
bool VJSONObject::SetOwnProperty(const VString& inName, const VJSONValue& inValue)
{
    if (inValue.IsUndefined())
    {
        RemoveOwnProperty(inName);
        return true;
    }
    return _SetOwnProperty(inName, inValue);
}

template <class TValue>
bool VJSONObject::_SetOwnProperty(const VString& inName, TValue&& inValue)
{
    // The hash is computed before the lock is taken, keeping the locked section short.
    std::u16string_view units = VJSONKey::Units(inName);
    uint32_t hash = VJSONKey::HashOf(units);
    StJSONChangeLock lock(this, &inValue);
    // Unshared objects have no locker and skip every check below.
    if (VStorageLocker* locker = lock.GetLocker())
    {
        if (IsLockerIDName(inName))
        {
            // The reserved name cannot be written on a shared object.
            return false;
        }
        if (!lock.MayChange(VE_JSON_OBJECT_NOT_IN_USE) || !lock.MayStore(this, inValue))
        {
            return false;
        }
        // A class-internal locker accepts only containers and null: a scalar raises an error and
        // is not stored.
        if (locker->IsClassInternal() && !inValue.IsObject() && !inValue.IsArray() && !inValue.IsNull() &&
            !inValue.IsUndefined())
        {
            _ThrowError(VE_JSON_SCALAR_IN_CLASS_INTERNAL);
            return false;
        }
    }
    _StoreOwnProperty(units, hash, std::forward<TValue>(inValue));
    return true;
}

// Stores the value under the name and links it into the graph. The old value, if any, stays held
// until the new one is in place.
template <class TValue>
void VJSONObject::_StoreOwnProperty(std::u16string_view inUnits, uint32_t inHash, TValue&& inValue)
{
    VJSONValue::CheckAndUpdateJsonStamp(inValue, GetJSONStamp());
    size_t position = _Find(inUnits, inHash);
    VJSONGraph* graph = GetGraph();
    // A new name goes at the end, so properties keep their insertion order, and the key copies the
    // units.
    if (position >= fProperties.size())
    {
        _Append(VJSONKey(inUnits), VJSONValue(std::forward<TValue>(inValue)));
        // Linked once it sits in its final place in the vector.
        VJSONGraph::Connect(this, nullptr, fProperties.back().fValue);
    }
    else if (graph == nullptr && !fProperties[position].fValue.IsObject() &&
             !fProperties[position].fValue.IsArray())
    {
        // Assignment releases the old value only once the new one is stored.
        fProperties[position].fValue = std::forward<TValue>(inValue);
        VJSONGraph::Connect(this, nullptr, fProperties[position].fValue);
    }
    else
    {
        // The value is taken first: it may be the very value it replaces. The old value is unlinked
        // once the new one is linked, and released last.
        VJSONValue value(std::forward<TValue>(inValue));
        VJSONValue old(std::move(fProperties[position].fValue));
        fProperties[position].fValue = std::move(value);
        VJSONGraph::Connect(this, nullptr, fProperties[position].fValue);
        VJSONGraph::Disconnect(graph, old);
    }
}

// Sets each pair through SetProperty, inside the implementation's Begin and End calls, and returns
// false if any step failed. An empty list touches nothing, not even the implementation.
bool VJSONObject::SetProperties(const NamedValues& inValues, VDBLanguageContext* inContext)
{
    if (inValues.empty())
    {
        return true;
    }
    bool ok = true;
    if (IJSONObject* implementation = GetImplementation();
        implementation != nullptr && implementation->IJSON_BeginChangeProperties() == eJSONStatusFailed)
    {
        // A failed Begin marks the result but does not stop the changes.
        ok = false;
    }
    for (const auto& [name, value] : inValues)
    {
        if (!SetProperty(name, value, inContext))
        {
            ok = false;
            // The first failed set stops the rest; End is still called.
            break;
        }
    }
    if (IJSONObject* implementation = GetImplementation();
        implementation != nullptr && implementation->IJSON_EndChangeProperties() == eJSONStatusFailed)
    {
        ok = false;
    }
    return ok;
}

// Leaves the object as it is when the implementation handles the removal, even if it failed.
void VJSONObject::RemoveProperty(const VString& inName)
{
    if (IJSONObject* implementation = GetImplementation();
        implementation != nullptr &&
        implementation->IJSON_RemoveProperty(this, inName) != eJSONStatusNotHandled)
    {
        return;
    }
    RemoveOwnProperty(inName);
}

void VJSONObject::RemoveOwnProperty(const VString& inName)
{
    StJSONChangeLock lock(this, nullptr);
    if (!lock.MayChange(VE_JSON_OBJECT_NOT_IN_USE))
    {
        return;
    }
    // Counted even when the name is absent, so a removal attempt always changes the tree's stamp.
    _CountTreeChange();
    size_t position = _Find(inName);
    if (position < fProperties.size())
    {
        _RemoveInternalProperty(position);
    }
}

// Removing a property shifts every later one down by one position, so the table's positions are
// stale and are rebuilt in full, or dropped if the count falls to kLinearLimit or below.
void VJSONObject::_RemoveInternalProperty(size_t inPosition)
{
    // The value is released after the object no longer holds it, so that a container it frees
    // never sees this object half changed.
    OwnProperty removed(std::move(fProperties[inPosition]));
    fProperties.erase(fProperties.begin() + inPosition);
    _CountRemoval();
    _RebuildIndex(fProperties.size());
    VJSONGraph::Disconnect(GetGraph(), removed.fValue);
}

// Reads the property, clears that value, and writes it back through SetProperty, so setters and
// the implementation take part. An absent property succeeds without a write.
bool VJSONObject::ClearProperty(const VString& inName, VDBLanguageContext* inContext)
{
    VJSONValue value = GetProperty(inName, inContext);
    if (value.IsUndefined())
    {
        return true;
    }
    value.Clear();
    return SetProperty(inName, value, inContext);
}

// The implementation is told first; the own properties are cleared whatever it does.
void VJSONObject::Clear()
{
    if (IJSONObject* implementation = GetImplementation())
    {
        implementation->IJSON_Clear(this);
    }
    ClearInternalProperties();
}

// Removes the graph's counts for every value before dropping them, and counts a removal only when
// something was removed; the tree change is counted even for an empty object.
void VJSONObject::ClearInternalProperties()
{
    StJSONChangeLock lock(this, nullptr);
    if (!lock.MayChange(VE_JSON_OBJECT_NOT_IN_USE))
    {
        return;
    }
    if (VJSONGraph* graph = GetGraph())
    {
        for (const OwnProperty& property : fProperties)
        {
            VJSONGraph::Uncount(graph, property.fValue);
        }
    }
    std::vector<OwnProperty> old;
    fProperties.swap(old);
    _ClearIndex();
    if (!old.empty())
    {
        _CountRemoval();
    }
    _CountTreeChange();
    // old goes last, for the same reason as in _RemoveInternalProperty.
}

// Empty only if there are no own properties, the implementation reports empty, and the class has
// no getters.
bool VJSONObject::IsEmpty() const
{
    StJSONChangeLock lock(this, StJSONChangeLock::ReadOnly());
    if (!fProperties.empty())
    {
        return false;
    }
    if (IJSONObject* implementation = GetImplementation();
        implementation != nullptr && !implementation->IJSON_IsEmpty(this))
    {
        return false;
    }
    // An object whose class has getters is not empty.
    return fClass == nullptr || !fClass->HasGetters();
}

// Copies the own properties, in storage order, into a list of names as strings and values;
// implementation and class properties are left out.
VJSONObject::NamedValues VJSONObject::GetInternalProperties() const
{
    StJSONChangeLock lock(this, StJSONChangeLock::ReadOnly());
    NamedValues values;
    values.reserve(fProperties.size());
    for (const OwnProperty& property : fProperties)
    {
        values.emplace_back(property.fKey.GetString(), property.fValue);
    }
    return values;
}

// Only an implementation answers by index; without one the result is undefined and the status
// NotHandled.
VJSONValue VJSONObject::GetPropertyByIndex(size_t inIndex, EJSONStatus* outStatus) const
{
    VJSONValue result(JSON_undefined);
    EJSONStatus status = eJSONStatusNotHandled;
    if (IJSONObject* implementation = GetImplementation())
    {
        status = implementation->IJSON_GetPropertyByIndex(this, inIndex, result);
    }
    if (outStatus != nullptr)
    {
        *outStatus = status;
    }
    return result;
}

// A NotHandled answer counts as zero, whatever the implementation wrote into the count.
size_t VJSONObject::GetCountPropertiesByIndex(EJSONStatus* outStatus) const
{
    size_t count = 0;
    EJSONStatus status = eJSONStatusNotHandled;
    if (IJSONObject* implementation = GetImplementation())
    {
        status = implementation->IJSON_GetCountPropertiesByIndex(this, &count);
        if (status == eJSONStatusNotHandled)
        {
            count = 0;
        }
    }
    if (outStatus != nullptr)
    {
        *outStatus = status;
    }
    return count;
}

void VJSONObject::GetClassName(VString& outName) const
{
    // Cleared first, so a name that the implementation leaves unset falls through to the fallbacks
    // below.
    outName.Clear();
    if (IJSONObject* implementation = GetImplementation())
    {
        implementation->IJSON_GetClassName(this, outName);
    }
    // A class other than the root "Object" names the object; a plain shared object stays a
    // "Shared Object".
    if ((outName.IsNull() || outName.IsEmpty()) && fClass != nullptr && fClass->GetDepth() > 0)
    {
        outName = fClass->GetName();
    }
    if ((outName.IsNull() || outName.IsEmpty()) && GetStorageLocker())
    {
        outName = VString("Shared Object");
    }
    if (outName.IsNull() || outName.IsEmpty())
    {
        outName = VString("Object");
    }
}

void VJSONObject::GetString(VString& outString) const
{
    // The same text for every object, whatever its properties.
    outString = VJSONValue::ObjectString();
}

// Stamps

void VJSONObject::_CountTreeChange()
{
    // An object without a stamp counts nothing.
    if (VJSONStamp* stamp = GetJSONStamp())
    {
        stamp->Increment();
    }
}

// A property's change stamp: the implementation's if it answers, the tree stamp for a class
// getter, else the stored value's stamp, and 0 for an absent name.
uint32_t VJSONObject::GetPropertyStamp(const VString& inName) const
{
    if (IJSONObject* implementation = GetImplementation())
    {
        uint32_t stamp = 0;
        if (implementation->IJSON_GetPropertyStamp(inName, &stamp) != eJSONStatusNotHandled)
        {
            return stamp;
        }
    }
    if (fClass != nullptr && fClass->HasGetters() && fClass->FindGetter(inName) != nullptr)
    {
        // A computed property changes with anything in the tree: the tree's change counter.
        StJSONChangeLock lock(this, nullptr);
        if (GetJSONStamp() == nullptr)
        {
            VRefPtr<VJSONStamp> created(new VJSONStamp, true);
            const_cast<VJSONObject*>(this)->SetJSONStamp(created.Get());
        }
        return GetJSONStamp()->GetValue();
    }
    StJSONChangeLock lock(this, StJSONChangeLock::ReadOnly());
    const VJSONValue* found = FindOwnProperty(inName);
    return found == nullptr ? 0 : found->GetStamp();
}

void VJSONObject::TouchPropertyStamp(const VString& inName)
{
    // The tree stamp is counted even when the name is absent; a present property also takes a
    // fresh stamp.
    StJSONChangeLock lock(this, StJSONChangeLock::ReadOnly());
    if (IJSONObject* implementation = GetImplementation();
        implementation != nullptr &&
        implementation->IJSON_TouchPropertyStamp(inName) != eJSONStatusNotHandled)
    {
        return;
    }
    _CountTreeChange();
    size_t position = _Find(inName);
    if (position < fProperties.size())
    {
        fProperties[position].fValue.TakeNewStamp();
    }
}

void VJSONObject::SetJSONStamp(VJSONStamp* inStamp)
{
    // Retains the new stamp before releasing the old one; setting the same stamp again does not
    // change its count.
    if (inStamp != GetJSONStamp())
    {
        Extras& extras = fExtras.Make();
        RetainRefCountable(inStamp);
        ReleaseRefCountable(&extras.fStamp);
        extras.fStamp = inStamp;
    }
    // The implementation is told on every call, even when the stamp is unchanged.
    if (IJSONObject* implementation = GetImplementation())
    {
        implementation->IJSON_SetJSONStamp(inStamp);
    }
}

// Copying and comparing

void VJSONObject::MergeWith(const VJSONObject* inOther, bool inOnlyMissing)
{
    // A null source merges nothing.
    if (inOther == nullptr)
    {
        return;
    }
    // The names and values are gathered first and set afterwards, so the sets never run while the
    // source's property vector is being walked, even when the source is this object.
    NamedValues values;
    for (const OwnProperty& property : inOther->fProperties)
    {
        // With inOnlyMissing, names this object already has are kept as they are.
        if (!inOnlyMissing || _Find(property.fKey) >= fProperties.size())
        {
            values.emplace_back(property.fKey.GetString(), property.fValue);
        }
    }
    for (const auto& [name, value] : values)
    {
        // Goes through SetProperty, so the implementation and class setters apply, and an
        // undefined value removes the name.
        SetProperty(name, value);
    }
}

// Produces the clone in outClone: in eShareShared mode, a shared or sharable object is returned
// itself. Otherwise the implementation may clone itself or the whole object; failing that, a plain
// copy with room for every property is made and filled.
VError VJSONObject::Clone(VJSONValue& outClone, VJSONCloner& ioCloner) const
{
    if (ioCloner.GetMode() == VJSONCloner::eShareShared)
    {
        bool sharable = false;
        IJSONObject* implementation = GetImplementation();
        if (GetStorageLocker() ||
            (implementation != nullptr && implementation->IJSON_IsSharable(this, sharable)))
        {
            outClone.SetObject(const_cast<VJSONObject*>(this));
            return VE_OK;
        }
    }
    VRefPtr<VJSONObject> clone;
    if (IJSONObject* source = GetImplementation())
    {
        VRefPtr<IJSONObject> implementation;
        bool shared = false;
        VError error = VE_OK;
        EJSONStatus status = source->IJSON_CloneImpl(this, ioCloner, implementation, &shared, &error);
        if (status == eJSONStatusDone)
        {
            // The clone keeps the class (a native class's functions); one asked to be shared gets a
            // storage locker of its own once lockers exist.
            clone.Adopt(new VJSONObject(GetClassObject(), implementation.Get(), nullptr, false));
        }
        else if (status == eJSONStatusNotHandled)
        {
            // The implementation may build the whole clone itself; a second NotHandled falls
            // through to a plain copy without it.
            status = source->IJSON_Clone(this, ioCloner, outClone, &error);
            if (status != eJSONStatusNotHandled)
            {
                return error;
            }
        }
        else
        {
            // The implementation failed to copy itself: a copy without it would pass for a
            // success.
            outClone.SetUndefined();
            // A failure that reports no error still returns one.
            return error != VE_OK ? error : VE_UNKNOWN_ERROR;
        }
    }
    if (!clone)
    {
        // The copies of the properties go into the room the clone is made with.
        clone.Adopt(NewWithRoom(fProperties.size(), ioCloner.GetSlabs()));
        if (!clone)
        {
            outClone.SetUndefined();
            return _ThrowError(VE_MEMORY_FULL);
        }
    }
    // The construction level is carried over to the clone.
    clone->_SetConstructionLevel(GetConstructionLevel());
    if (ioCloner.GetMode() == VJSONCloner::eAssignLocker)
    {
        clone->SetStorageLocker(ioCloner.GetStorageLockerAndAssignIfNecessary());
    }
    // The clone is in place before its properties are copied, so that a property leading back to
    // this object finds it.
    VJSONObject* target = clone.Get();
    outClone.AdoptObject(clone.Forget());
    // A clone with the cloner's locker is filled while this task holds that locker.
    std::optional<VJSONUser> user;
    if (target->HasStorageLocker())
    {
        user.emplace(target);
    }
    return CloneProperties(ioCloner, target);
}

// Copies this object's properties into ioTarget. Scalars are copied with a new stamp, and
// containers are cloned through the cloner. The direct path appends without lookups, while others
// go through SetOwnProperty and its checks.
VError VJSONObject::CloneProperties(VJSONCloner& ioCloner, VJSONObject* ioTarget) const
{
    if (ioTarget == nullptr)
    {
        return VE_OK;
    }
    // A target that is not this object and that nothing else watches (the new clone) takes the
    // copies directly: the names are this object's, so they are distinct, and the index is built
    // once at the end.
    bool direct = ioTarget != this && ioTarget->GetJSONStamp() == nullptr &&
                  ioTarget->GetImplementation() == nullptr && ioTarget->GetGraph() == nullptr &&
                  !ioTarget->HasStorageLocker();
    // A non-direct target is always cleared, which tells its graph and stamp; a direct one only
    // when it has something to clear.
    if (!direct || !ioTarget->fProperties.empty())
    {
        ioTarget->ClearInternalProperties();
    }
    size_t count = fProperties.size();
    if (direct)
    {
        ioTarget->fProperties.reserve(count);
    }
    // The copies take their stamps at once.
    uint32_t stamp = ioCloner.TakeStamps(static_cast<uint32_t>(count));
    VError error = VE_OK;
    // By position up to the count taken first: a property's clone may lead back to this object.
    for (size_t i = 0; i < count && i < fProperties.size() && error == VE_OK; ++i)
    {
        const VJSONValue& source = fProperties[i].fValue;
        bool container = source.IsObject() || source.IsArray();
        // A container starts as null with its stamp, and CloneMember fills it in.
        VJSONValue value(container ? VJSONValue::sNull : source, stamp + static_cast<uint32_t>(i));
        if (container)
        {
            error = ioCloner.CloneMember(source, value);
        }
        // An error stops the loop at its test; an undefined result is skipped and not stored.
        if (error != VE_OK || value.IsUndefined())
        {
            continue;
        }
        if (direct)
        {
            // A copy met before (the source is held twice, or in a cycle) links the clone into a
            // graph; from then on the clone's other members are linked as they come.
            bool link = ioCloner.TookCopyAgain() || ioTarget->GetGraph() != nullptr;
            // The key is lent by the cloner, which shares the name's block across clones.
            ioTarget->fProperties.emplace_back(ioCloner.LendKey(fProperties[i].fKey), std::move(value));
            if (link)
            {
                VJSONGraph::Connect(ioTarget, nullptr, ioTarget->fProperties.back().fValue);
            }
        }
        else
        {
            ioTarget->SetOwnProperty(fProperties[i].fKey.GetString(), value);
        }
    }
    if (direct)
    {
        // Also drops the table when the clone has kLinearLimit names or fewer.
        ioTarget->_RebuildIndex(ioTarget->fProperties.size());
    }
    return error;
}

bool VJSONObject::DeepEqualTo(const VJSONObject* inOther, const VCompareOptions& inOptions) const
{
    // Each top-level comparison starts with an empty path.
    VJSONVisitedPairs path;
    return DeepEqualTo(inOther, inOptions, path);
}

// Counts must match and each name must be found in the other object with a deeply equal value;
// since names are distinct in each, this means the same set of names, whatever the order.
bool VJSONObject::DeepEqualTo(const VJSONObject* inOther, const VCompareOptions& inOptions,
                              VJSONVisitedPairs& ioPath) const
{
    if (inOther == this)
    {
        return true;
    }
    if (inOther == nullptr)
    {
        return false;
    }
    // Both read locks, this object's first, for the whole comparison (the locks are recursive).
    StJSONChangeLock lock(this, StJSONChangeLock::ReadOnly());
    StJSONChangeLock otherLock(inOther, StJSONChangeLock::ReadOnly());
    if (IJSONObject* implementation = GetImplementation())
    {
        bool equal = false;
        if (implementation->IJSON_DeepEqualTo(this, inOther, &equal) != eJSONStatusNotHandled)
        {
            return equal;
        }
    }
    // Comparing counts first answers most differing objects without walking any property.
    if (fProperties.size() != inOther->fProperties.size())
    {
        return false;
    }
    StJSONNestingGuard guard;
    if (guard.Failed())
    {
        // Nesting past the guard's limit counts as unequal.
        return false;
    }
    // A pair met again on the current path is a cycle: the comparison in progress decides it.
    auto pair = ioPath.emplace(this, inOther);
    if (!pair.second)
    {
        return true;
    }
    bool equal = true;
    for (const OwnProperty& property : fProperties)
    {
        size_t other = inOther->_Find(property.fKey);
        if (other >= inOther->fProperties.size() ||
            !property.fValue.DeepEqualTo(inOther->fProperties[other].fValue, inOptions, ioPath))
        {
            equal = false;
            break;
        }
    }
    // Only the current path is kept: the pair is removed on the way out, so a pair reached again
    // along another branch is compared again rather than assumed equal.
    ioPath.erase(pair.first);
    return equal;
}

} // namespace zorn
