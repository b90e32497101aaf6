/*
 * Builds lists of an object's property names and walks them for the const, ordered const and
 * writable iterators. The implementation's names come first, with those that are also own
 * properties dropped. Own properties follow, as copied names for a shared object or as stored
 * positions with their keys otherwise, and then the class's getter names that no own property
 * hides. A removal count, snapshot at construction, tells whether a stored position still holds
 * its key or must be looked up again. The cursor moves through the name list, then the entries,
 * then the getter names, and skips entries whose property is gone.
 */
#include "toolbox/json/VJSONPropertyIterator.h"

#include "toolbox/json/StJSONChangeLock.h"
#include "toolbox/json/VJSONClass.h"

#include <algorithm>

namespace zorn
{

// The shared walk

VJSONPropertyIteratorBase::VJSONPropertyIteratorBase(const VJSONObject* inObject)
    : fObject(inObject), fRemovals(0)
{
    if (fObject != nullptr)
    {
        // The object counts its removals once it has extras: they are made before the count is
        // read. A shared object's count changes under its lock.
        const_cast<VJSONObject*>(fObject)->fExtras.Make();
        StJSONChangeLock lock(fObject, StJSONChangeLock::ReadOnly());
        // The snapshot lets _Resolve use stored positions directly until the object records a
        // removal.
        fRemovals = fObject->_GetRemovals();
    }
}

const VString* VJSONPropertyIteratorBase::_CurrentListedName() const
{
    // The three lists are visited in this order, so a getter name is current only once the entries
    // are exhausted as well.
    if (fNamePosition < fNames.size())
    {
        return &fNames[fNamePosition];
    }
    if (fEntryPosition >= fEntries.size() && fGetterPosition < fGetterNames.size())
    {
        return &fGetterNames[fGetterPosition];
    }
    return nullptr;
}

const VString& VJSONPropertyIteratorBase::GetName() const
{
    if (const VString* name = _CurrentListedName())
    {
        return *name;
    }
    if (fEntryPosition < fEntries.size())
    {
        // The entry's key is converted to a VString only when the cursor has moved since the last
        // call, so the returned reference stays valid until the cursor reaches another entry.
        if (fEntryNamePosition != fEntryPosition)
        {
            std::u16string_view units = fEntries[fEntryPosition].fKey.GetUnits();
            fEntryName.FromUniCString(reinterpret_cast<const UniChar*>(units.data()),
                                      static_cast<int32_t>(units.size()));
            fEntryNamePosition = fEntryPosition;
        }
        return fEntryName;
    }
    return VString::GetEmptyString();
}

std::u16string_view VJSONPropertyIteratorBase::GetNameUnits() const
{
    if (const VString* name = _CurrentListedName())
    {
        return {reinterpret_cast<const char16_t*>(name->GetCPointer()),
                static_cast<size_t>(name->GetLength())};
    }
    if (fEntryPosition < fEntries.size())
    {
        // The key's units are returned directly, without building the VString that GetName caches.
        return fEntries[fEntryPosition].fKey.GetUnits();
    }
    return {};
}

const VJSONValue* VJSONPropertyIteratorBase::GetOwnValue() const
{
    if (!_IsOnEntry())
    {
        return nullptr;
    }
    // Null when the entry's property has been removed since the lists were built.
    const OwnProperty* property = _Resolve(fEntries[fEntryPosition]);
    return property != nullptr ? &property->fValue : nullptr;
}

void VJSONPropertyIteratorBase::_AddClassGetterNames()
{
    if (VJSONClass* theClass = fObject->GetClass(); theClass != nullptr && theClass->HasGetters())
    {
        theClass->GetGetterNames(fGetterNames);
        // Getters hidden by an own property of the same name are dropped, so each name is visited
        // once, as an own property.
        std::erase_if(fGetterNames,
                      [this](const VString& inName) { return fObject->HasOwnProperty(inName); });
    }
}

bool VJSONPropertyIteratorBase::_AddImplementationNames()
{
    IJSONObject* implementation = fObject != nullptr ? fObject->GetImplementation() : nullptr;
    // True only when the implementation handled the request. A reply of eJSONStatusNotHandled
    // counts as no answer, and the callers then list the class getters.
    return implementation != nullptr &&
           implementation->IJSON_GetPropertyNames(fNames) != eJSONStatusNotHandled;
}

void VJSONPropertyIteratorBase::_RemoveOwnNamesFromList()
{
    std::erase_if(fNames, [this](const VString& inName) { return fObject->HasOwnProperty(inName); });
}

bool VJSONPropertyIteratorBase::_ListsOwnPropertiesByName() const
{
    // A shared object's properties are read under its lock (by GetProperty), never held.
    return fObject->IsShared();
}

void VJSONPropertyIteratorBase::_AddEntry(size_t inPosition)
{
    fEntries.push_back(Entry{inPosition, fObject->fProperties[inPosition].fKey});
}

// Storage order is insertion order: both orders walk the entries as stored.
void VJSONPropertyIteratorBase::_AddOwnNames(bool /*inOrdered*/)
{
    StJSONChangeLock lock(fObject, StJSONChangeLock::ReadOnly());
    fNames.reserve(fNames.size() + fObject->fProperties.size());
    for (const OwnProperty& property : fObject->fProperties)
    {
        fNames.push_back(property.fKey.GetString());
    }
}

void VJSONPropertyIteratorBase::_AddOwnEntries(bool /*inOrdered*/)
{
    fEntries.reserve(fEntries.size() + fObject->fProperties.size());
    for (size_t i = 0; i < fObject->fProperties.size(); ++i)
    {
        _AddEntry(i);
    }
}

const VJSONObject::OwnProperty* VJSONPropertyIteratorBase::_Resolve(const Entry& inEntry) const
{
    // While the removal count equals the snapshot, positions have not shifted. For example, after
    // one removal the key stored at position 3 may now sit at 2, so it is found by key, and a
    // missing key gives null.
    if (fObject->_GetRemovals() == fRemovals)
    {
        return &fObject->fProperties[inEntry.fPosition];
    }
    size_t position = fObject->_Find(inEntry.fKey);
    return position < fObject->fProperties.size() ? &fObject->fProperties[position] : nullptr;
}

void VJSONPropertyIteratorBase::_SkipRemovedEntries()
{
    // Entries come after names, so nothing is skipped while a name is still current.
    if (fNamePosition < fNames.size())
    {
        return;
    }
    while (fEntryPosition < fEntries.size() && _Resolve(fEntries[fEntryPosition]) == nullptr)
    {
        ++fEntryPosition;
    }
}

void VJSONPropertyIteratorBase::_Start()
{
    fNamePosition = 0;
    fEntryPosition = 0;
    fGetterPosition = 0;
    _SkipRemovedEntries();
}

void VJSONPropertyIteratorBase::_Next()
{
    // Only the list currently being visited advances, and the next one is entered once that list
    // is exhausted.
    if (fNamePosition < fNames.size())
    {
        ++fNamePosition;
    }
    else if (fEntryPosition < fEntries.size())
    {
        ++fEntryPosition;
    }
    else if (fGetterPosition < fGetterNames.size())
    {
        ++fGetterPosition;
    }
    _SkipRemovedEntries();
}

VJSONValue VJSONPropertyIteratorBase::_GetValue(VDBLanguageContext* inContext) const
{
    if (const VString* name = _CurrentListedName())
    {
        // Listed names (implementation, shared own properties, getters) are read through
        // GetProperty, which takes the object's lock and runs getters.
        return fObject->GetProperty(*name, inContext);
    }
    if (fEntryPosition < fEntries.size())
    {
        // The entry is read without the object's lock: entries exist only for objects that are
        // never locked.
        if (const OwnProperty* property = _Resolve(fEntries[fEntryPosition]))
        {
            return property->fValue;
        }
    }
    return VJSONValue(JSON_undefined);
}

// The iterators

VJSONPropertyConstOrderedIterator::VJSONPropertyConstOrderedIterator(const VJSONObject* inObject,
                                                                     uint32_t inOptions)
    : VJSONPropertyIteratorBase(inObject)
{
    if (fObject == nullptr)
    {
        return;
    }
    // With eNoImplementationNames the implementation is not asked, so answered stays false and
    // getters can still be listed.
    bool answered = (inOptions & eNoImplementationNames) == 0 && _AddImplementationNames();
    // The implementation's names come first, those of own properties are visited once, as own
    // properties.
    _RemoveOwnNamesFromList();
    if (_ListsOwnPropertiesByName())
    {
        _AddOwnNames(true);
    }
    else
    {
        _AddOwnEntries(true);
    }
    // Unless the implementation answered (or eNoClassGetters), the class's getters are listed.
    if (!answered && (inOptions & eNoClassGetters) == 0)
    {
        _AddClassGetterNames();
    }
    _Start();
}

VJSONPropertyConstIterator::VJSONPropertyConstIterator(const VJSONObject* inObject)
    : VJSONPropertyIteratorBase(inObject)
{
    if (fObject == nullptr)
    {
        return;
    }
    // Unlike the ordered iterator, this one takes no options: implementation names are always
    // asked for, and getters are listed whenever the implementation does not answer.
    bool answered = _AddImplementationNames();
    _RemoveOwnNamesFromList();
    if (_ListsOwnPropertiesByName())
    {
        _AddOwnNames(false);
    }
    else
    {
        _AddOwnEntries(false);
    }
    if (!answered)
    {
        _AddClassGetterNames();
    }
    _Start();
}

VJSONPropertyIterator::VJSONPropertyIterator(VJSONObject* inObject)
    : VJSONPropertyIteratorBase(inObject), fUser(inObject), fWritableObject(inObject)
{
    if (fObject == nullptr)
    {
        return;
    }
    // Without the implementation's names, the class's getter names are listed. A shared object is
    // walked by name, as by the other iterators.
    bool answered = _AddImplementationNames();
    _RemoveOwnNamesFromList();
    if (_ListsOwnPropertiesByName())
    {
        _AddOwnNames(false);
    }
    else
    {
        _AddOwnEntries(false);
    }
    if (!answered)
    {
        _AddClassGetterNames();
    }
    _Start();
}

bool VJSONPropertyIterator::SetValue(const VJSONValue& inValue, VDBLanguageContext* inContext)
{
    if (!IsValid())
    {
        return false;
    }
    if (_IsOnEntry() && inValue.IsUndefined())
    {
        return true;
    }
    // Every name, listed or entry, is written through SetProperty on the writable object, under
    // the name the cursor is on.
    return fWritableObject->SetProperty(GetName(), inValue, inContext);
}

} // namespace zorn
