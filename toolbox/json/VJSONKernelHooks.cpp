// The kernel's entries into the JSON layer: error parameters live in VJSONObjects, strings fill
// placeholders from them, and the scalar kinds and strings read and write VJSONValues. They are
// installed before main in every program linked with this library (the library's link options pull
// this file in even when the program names nothing of it), and again, to the same effect, by the
// first JSON object.
#include "toolbox/json/StJSONNestingGuard.h"
#include "toolbox/json/VJSONArray.h"
#include "toolbox/json/VJSONBinaryObject.h"
#include "toolbox/json/VJSONBlob.h"
#include "toolbox/json/VJSONCloner.h"
#include "toolbox/json/VJSONErrors.h"
#include "toolbox/json/VJSONImporter.h"
#include "toolbox/json/VJSONObject.h"
#include "toolbox/json/VJSONSlab.h"
#include "toolbox/kernel/errors/VErrorContext.h"
#include "toolbox/kernel/hooks/VKernelHooks.h"
#include "toolbox/kernel/values/VBlob.h"
#include "toolbox/kernel/values/VTime.h"
#include "toolbox/kernel/values/VValueBag.h"

#include <cmath>
#include <unordered_set>
#include <vector>

namespace zorn
{

namespace
{

// Hands out a new empty object; the tables below give the kernel the object calls through these
// plain functions.
VJSONObject* CreateObject()
{
    return new VJSONObject();
}

// A null object clones to null. The cloner fills the local value with a deep copy, and
// RetainObject hands the object out with a reference of its own, so it outlives that local value.
VJSONObject* CloneDeep(const VJSONObject* inObject)
{
    if (inObject == nullptr)
    {
        return nullptr;
    }
    VJSONCloner cloner;
    VJSONValue clone;
    cloner.CloneObject(inObject, clone);
    return clone.RetainObject();
}

void RetainObject(const VJSONObject* inObject)
{
    inObject->Retain();
}

void ReleaseObject(const VJSONObject* inObject)
{
    inObject->Release();
}

void SetString(VJSONObject* ioObject, const VString& inName, const VString& inValue)
{
    ioObject->SetProperty(inName, VJSONValue(inValue));
}

void SetNumber(VJSONObject* ioObject, const VString& inName, double inValue)
{
    ioObject->SetProperty(inName, VJSONValue(inValue));
}

// False, with outValue untouched, when the property is absent or holds anything but a string;
// GetNumber and GetBool below follow the same rule for their kinds.
bool GetString(const VJSONObject* inObject, const VString& inName, VString& outValue)
{
    VJSONValue value = inObject->GetProperty(inName);
    if (!value.IsString())
    {
        return false;
    }
    value.GetString(outValue);
    return true;
}

bool GetNumber(const VJSONObject* inObject, const VString& inName, double& outValue)
{
    VJSONValue value = inObject->GetProperty(inName);
    if (!value.IsNumber())
    {
        return false;
    }
    outValue = value.GetNumber();
    return true;
}

// The text of a value that is neither undefined nor null.
bool TextOf(const VJSONValue& inValue, VString& outText)
{
    // Any other kind, such as a number, a bool or an object, is turned into text by GetString, so
    // a property need not be a string to give text.
    if (inValue.IsUndefined() || inValue.IsNull())
    {
        return false;
    }
    inValue.GetString(outText);
    return true;
}

bool GetText(const VJSONObject* inObject, const VString& inName, VString& outText)
{
    return TextOf(inObject->GetProperty(inName), outText);
}

// Only an undefined (absent) property is skipped; a null one is copied as null.
bool CopyProperty(const VJSONObject* inFrom, VJSONObject* ioTo, const VString& inName)
{
    VJSONValue value = inFrom->GetProperty(inName);
    if (value.IsUndefined())
    {
        return false;
    }
    ioTo->SetProperty(inName, value);
    return true;
}

bool IsEmpty(const VJSONObject* inObject)
{
    return inObject->IsEmpty();
}

bool GetTextWithPath(const VJSONObject* inObject, const VString& inPath, VString& outText)
{
    return TextOf(inObject->GetPropertyWithPath(inPath), outText);
}

void SetBool(VJSONObject* ioObject, const VString& inName, bool inValue)
{
    // The shared true and false constants are stored rather than a value built from the bool.
    ioObject->SetProperty(inName, inValue ? VJSONValue::sTrue : VJSONValue::sFalse);
}

bool GetBool(const VJSONObject* inObject, const VString& inName, bool& outValue)
{
    VJSONValue value = inObject->GetProperty(inName);
    if (!value.IsBool())
    {
        return false;
    }
    outValue = value.GetBool();
    return true;
}

void SetObject(VJSONObject* ioObject, const VString& inName, VJSONObject* inValue)
{
    ioObject->SetProperty(inName, VJSONValue(inValue));
}

// Declared ahead because its definition sits among the value hooks below, while the object table
// needs it here.
void SetObjectArray(VJSONValue& ioValue, VJSONObject* const* inObjects, size_t inCount);

void SetObjectArrayProperty(VJSONObject* ioObject, const VString& inName, VJSONObject* const* inValues,
                            size_t inCount)
{
    VJSONValue array;
    SetObjectArray(array, inValues, inCount);
    ioObject->SetProperty(inName, array);
}

// Positional aggregate initialization: the entries must stay in the order of VJSONObjectAccess's
// members.
constexpr detail::VJSONObjectAccess kObjectAccess = {
    CreateObject, CloneDeep, RetainObject, ReleaseObject,          SetString, SetNumber,
    GetString,    GetNumber, GetText,      CopyProperty,           IsEmpty,   GetTextWithPath,
    SetBool,      GetBool,   SetObject,    SetObjectArrayProperty,
};

// Each field is filled whatever the value's kind, with whatever the getters return for that kind;
// the kernel side picks the field it needs.
void GetScalar(const VJSONValue& inValue, detail::JSONScalar& outScalar)
{
    outScalar.fIsNull = inValue.IsNull();
    outScalar.fNumber = inValue.GetNumber();
    outScalar.fBool = inValue.GetBool();
}

void SetObjectArray(VJSONValue& ioValue, VJSONObject* const* inObjects, size_t inCount)
{
    // The array is filled before it is set into the value. SetArray takes its own reference, so
    // Release then drops the one made here; ListToArray instead adopts its array.
    VJSONArray* array = new VJSONArray();
    for (size_t i = 0; i < inCount; ++i)
    {
        array->Push(VJSONValue(inObjects[i]));
    }
    ioValue.SetArray(array);
    array->Release();
}

// A JSON null becomes a null VString, so the kernel can tell it from an empty string.
void GetStringOrNull(const VJSONValue& inValue, VString& outString)
{
    if (inValue.IsNull())
    {
        outString.SetNull(true);
    }
    else
    {
        inValue.GetString(outString);
    }
}

VError TextToBag(const VString& inText, VValueBag& ioBag, uint32_t inImporterOptions)
{
    VJSONImporter importer(inText, inImporterOptions);
    return importer.JSONObjectToBag(ioBag);
}

VJSONObject* ParseObject(const VString& inText, VError& outError)
{
    VJSONValue value;
    outError = value.ParseFromString(inText);
    // On a parse error the caller gets null, and outError holds the error.
    return outError == VE_OK ? value.RetainObject() : nullptr;
}

// A null object becomes undefined, not JSON null.
void SetObjectOrUndefined(VJSONValue& ioValue, VJSONObject* inObject)
{
    if (inObject == nullptr)
    {
        ioValue.SetUndefined();
    }
    else
    {
        ioValue.SetObject(inObject);
    }
}

// Declared ahead because ArrayToBag and ObjectToBag call each other.
VError ObjectToBag(const VJSONObject* inObject, VValueBag& ioBag);

// A value is a blob only when it is an object that VJSONBlob::CastJSONObject recognizes; any other
// object is a plain object.
bool IsBlob(const VJSONValue& inValue)
{
    return inValue.IsObject() && VJSONBlob::CastJSONObject(inValue.GetObject()) != nullptr;
}

// One scalar as JSONObjectToBag stores it, but without reading dates out of strings: a string
// stays a string, a number is a VLong8 when integral within 64 bits, a JSON date a VTime, a
// "Blob" object a blob.
void ScalarToBag(const VJSONValue& inValue, const VValueBag::StKey& inKey, VValueBag& ioBag)
{
    if (IsBlob(inValue))
    {
        VBlobWithPtr blob;
        blob.FromJSONValue(inValue);
        ioBag.SetValue(inKey, blob);
    }
    else if (inValue.IsString())
    {
        VString text;
        inValue.GetString(text);
        ioBag.SetString(inKey, text);
    }
    else if (inValue.IsNumber())
    {
        // Worked cases: 3.0 stores as VLong8 3; 2.5 and 1e19 (not below 2^63) as reals; NaN fails
        // the trunc test and infinity fails the bound, so both stay reals. The bounds [-2^63,
        // 2^63) keep the cast to int64_t defined.
        const double number = inValue.GetNumber();
        // -0 stays a real: as an integer it would lose its sign.
        if (std::trunc(number) == number && number >= -0x1p63 && number < 0x1p63 &&
            !(number == 0 && std::signbit(number)))
        {
            ioBag.SetLong8(inKey, static_cast<int64_t>(number));
        }
        else
        {
            ioBag.SetReal(inKey, number);
        }
    }
    else if (inValue.IsBool())
    {
        ioBag.SetBool(inKey, inValue.GetBool());
    }
    else if (inValue.IsDate())
    {
        VTime time;
        inValue.GetTime(time);
        ioBag.SetTime(inKey, time);
    }
    else if (inValue.IsNull())
    {
        // A JSON null is stored as a null string. Undefined, or any kind not tested above, stores
        // nothing.
        ioBag.SetString(inKey, VString(true));
    }
}

// An array as a list of the name: objects as bags, scalars as "____FakeArrayElement" bags, an
// array inside the array as a bag marked with the name, holding its elements under that name.
VError ArrayToBag(const VJSONArray& inArray, const VString& inName, VValueBag& ioBag)
{
    // The keys are built once and reused by every call.
    static const VValueBag::StKey sFakeElement("____FakeArrayElement");
    static const VValueBag::StKey sArrayMarker(VValueBag::kJSONArrayMarker);
    // The guard counts the depth of these recursive calls, and Failed reports that the nesting
    // limit is passed. Each recursive function below makes one on entry.
    StJSONNestingGuard guard;
    if (guard.Failed())
    {
        return VE_JSON_NESTING_TOO_DEEP;
    }
    const VValueBag::StKey key(inName);
    for (size_t i = 0; i < inArray.GetCount(); ++i)
    {
        const VJSONValue element = inArray.GetAt(i);
        // Each element gets a child bag of its own, which is added only once it is filled; on an
        // error the partly filled child is never added.
        VRefPtr<VValueBag> child(new VValueBag(), true);
        if (element.IsObject() && !IsBlob(element))
        {
            if (VError err = ObjectToBag(element.GetObject(), *child); err != VE_OK)
            {
                return err;
            }
        }
        else if (element.IsArray())
        {
            // The marker holds the list name, so BagToValue turns this child back into an array by
            // reading its elements under that name.
            child->SetString(sArrayMarker, inName);
            if (VError err = ArrayToBag(*element.GetArray(), inName, *child); err != VE_OK)
            {
                return err;
            }
        }
        else
        {
            // A scalar element is written under the fake key, which BagToValue checks first and
            // returns as a plain value.
            ScalarToBag(element, sFakeElement, *child);
        }
        ioBag.AddElement(key, child.Get());
    }
    return VE_OK;
}

// The object as JSONObjectToBag reads its text ("__CDATA" as the character data, objects as
// single elements marked "____objectunic"), walked directly so that nothing is re-read.
VError ObjectToBag(const VJSONObject* inObject, VValueBag& ioBag)
{
    StJSONNestingGuard guard;
    if (guard.Failed())
    {
        return VE_JSON_NESTING_TOO_DEEP;
    }
    // Properties are walked in the object's own order, and each one's bag entry is written as it
    // is reached.
    for (const VJSONObject::OwnProperty& property : inObject->GetOwnProperties())
    {
        const VString name = property.fKey.GetString();
        const VValueBag::StKey key(name);
        const VJSONValue& value = property.fValue;
        VError err = VE_OK;
        if (value.IsObject() && !IsBlob(value))
        {
            VRefPtr<VValueBag> child(new VValueBag(), true);
            // The marker lets BagToValue tell a single object from an array holding one object,
            // since both become a one-element list under the name.
            child->SetBool(VValueBag::StKey("____objectunic"), true);
            err = ObjectToBag(value.GetObject(), *child);
            if (err == VE_OK)
            {
                ioBag.AddElement(key, child.Get());
            }
        }
        else if (value.IsArray())
        {
            // An array adds its elements directly to this bag under the property's name, with no
            // child bag for the array itself.
            err = ArrayToBag(*value.GetArray(), name, ioBag);
        }
        else
        {
            // A "__CDATA" property becomes the bag's character data; BagToValue maps the "<>"
            // attribute back to "__CDATA".
            ScalarToBag(value, name.EqualToUSASCIICString("__CDATA") ? VValueBag::CDataAttributeName() : key,
                        ioBag);
        }
        if (err != VE_OK)
        {
            return err;
        }
    }
    return VE_OK;
}

// The bag read back as the JSON value its text stands for (VValueBag::_GetJSONString), without
// the text: scalars that the text would round (reals) or re-read come across directly.
VError BagToValue(const VValueBag& inBag, bool inListElement, VJSONValue& outValue);

// One attribute value as the JSON value its text stands for.
VJSONValue ScalarFromBag(const VValueSingle* inValue)
{
    // A missing attribute or a null value reads back as JSON null.
    if (inValue == nullptr || inValue->IsNull())
    {
        return VJSONValue(JSON_null);
    }
    switch (inValue->GetValueKind())
    {
    case VK_STRING:
    {
        VString text;
        inValue->GetString(text);
        return VJSONValue(text);
    }
    case VK_BOOLEAN:
        return VJSONValue(inValue->GetBoolean() ? JSON_true : JSON_false);
    case VK_BYTE:
    case VK_WORD:
    case VK_LONG:
    case VK_LONG8:
    case VK_REAL:
        // Every numeric kind becomes a double, so a VLong8 beyond 2^53 may round.
        return VJSONValue(inValue->GetReal());
    case VK_BLOB:
    {
        VJSONValue value;
        inValue->GetJSONValue(value);
        return value;
    }
    default:
    {
        // Other kinds (times, UUIDs, durations...) as their text reads.
        VString text;
        // The value's JSON text is parsed back under an installed error context. Text that does
        // not parse is kept as a JSON string.
        inValue->GetJSONString(text, 513);
        VJSONValue value;
        StErrorContextInstaller quiet(false, true);
        if (value.ParseFromString(text) != VE_OK)
        {
            value = VJSONValue(text);
        }
        return value;
    }
    }
}

VError ListToArray(const VBagArray* inList, VJSONValue& outValue)
{
    VJSONArray* array = new VJSONArray();
    // The array is adopted before it is filled, so after an error outValue still holds the
    // elements made so far. A null list gives an empty array, and the bag list counts from 1.
    outValue.AdoptArray(array);
    for (int32_t i = 1; inList != nullptr && i <= inList->GetCount(); ++i)
    {
        VJSONValue element;
        if (VError err = BagToValue(*inList->GetNth(i), true, element); err != VE_OK)
        {
            return err;
        }
        array->Push(std::move(element));
    }
    return VE_OK;
}

VError BagToValue(const VValueBag& inBag, bool inListElement, VJSONValue& outValue)
{
    static const VValueBag::StKey sFakeElement("____FakeArrayElement");
    static const VValueBag::StKey sObjectMarker("____objectunic");
    static const VValueBag::StKey sArrayMarker(VValueBag::kJSONArrayMarker);
    StJSONNestingGuard guard;
    if (guard.Failed())
    {
        return VE_JSON_NESTING_TOO_DEEP;
    }
    VString name;
    // A fake-element bag stands for a scalar array element; the first attribute with that name
    // gives the value.
    if (inBag.AttributeExists(sFakeElement))
    {
        for (int32_t i = 1; i <= inBag.GetAttributesCount(); ++i)
        {
            const VValueSingle* value = inBag.GetNthAttribute(i, &name);
            if (name.EqualToUSASCIICString("____FakeArrayElement"))
            {
                outValue = ScalarFromBag(value);
                return VE_OK;
            }
        }
    }
    // The array marker counts only for a list element, where ArrayToBag put it. At the top level,
    // or for a marked single object, the bag is read as an object, and the marker attribute is
    // skipped below.
    if (VString listName; inListElement && inBag.GetString(sArrayMarker, listName))
    {
        return ListToArray(inBag.GetElements(VValueBag::StKey(listName)), outValue);
    }
    VJSONObject* object = new VJSONObject();
    outValue.AdoptObject(object);
    for (int32_t i = 1; i <= inBag.GetAttributesCount(); ++i)
    {
        const VValueSingle* value = inBag.GetNthAttribute(i, &name);
        if (name.EqualToUSASCIICString("____objectunic") ||
            name.EqualToUSASCIICString(VValueBag::kJSONArrayMarker))
        {
            continue;
        }
        // The "<>" attribute is read back as the "__CDATA" property, undoing ObjectToBag.
        // Attributes are set first, then element lists.
        object->SetProperty(name.EqualToUSASCIICString("<>") ? VString("__CDATA") : name,
                            ScalarFromBag(value));
    }
    for (int32_t i = 1; i <= inBag.GetElementNamesCount(); ++i)
    {
        const VBagArray* list = inBag.GetNthElementName(i, &name);
        // Example: {"a":{...}} was stored as one marked element, so it reads back as an object;
        // {"a":[{...}]} was stored as one unmarked element, so it reads back as an array of one.
        const VValueBag* only = list != nullptr && list->GetCount() == 1 ? list->GetNth(1) : nullptr;
        VJSONValue value;
        VError err = only != nullptr && only->AttributeExists(sObjectMarker) ? BagToValue(*only, false, value)
                                                                             : ListToArray(list, value);
        if (err != VE_OK)
        {
            return err;
        }
        object->SetProperty(name, value);
    }
    return VE_OK;
}

// Like ParseObject: null on error, otherwise an object the caller holds a reference to.
VJSONObject* BagToObject(const VValueBag& inBag, VError& outError)
{
    VJSONValue value;
    outError = BagToValue(inBag, false, value);
    return outError == VE_OK ? value.RetainObject() : nullptr;
}

// Calls inVisit on each object or array the value holds (itself included), each once, through
// own members and elements, until inVisit returns true; whether it did. Too deep a value is walked
// down to the nesting limit (its text fails there anyway).
template <class Visit>
bool AnyContainer(const VJSONValue& inValue, std::unordered_set<const void*>& ioSeen, const Visit& inVisit)
{
    // The guard is made before any check, so a walk past the nesting limit ends that branch with
    // false.
    StJSONNestingGuard guard;
    // The container's address is its identity. A scalar gives null and is not visited.
    const void* container = inValue.IsObject() ? static_cast<const void*>(inValue.GetObject())
                                               : static_cast<const void*>(inValue.GetArray());
    // The seen set makes a container reached twice, through sharing or a cycle, visited only once.
    if (guard.Failed() || container == nullptr || !ioSeen.insert(container).second)
    {
        return false;
    }
    if (inVisit(inValue))
    {
        return true;
    }
    // An array walks its elements; otherwise the value is an object, and its own properties are
    // walked.
    if (const VJSONArray* array = inValue.GetArray())
    {
        for (const VJSONValue& element : array->GetElements())
        {
            if (AnyContainer(element, ioSeen, inVisit))
            {
                return true;
            }
        }
        return false;
    }
    for (const VJSONObject::OwnProperty& property : inValue.GetObject()->GetOwnProperties())
    {
        if (AnyContainer(property.fValue, ioSeen, inVisit))
        {
            return true;
        }
    }
    return false;
}

// The value's text for VValueBag::FromJSONValue: the text of VJSONValue::Stringify, but with
// every "Blob" object written as the "__PRIVATE_BINARY_OBJECT" object that carries it (in a
// copy of the value), so that the bag's reader makes a blob of it instead of a child bag.
VError StringifyForBag(const VJSONValue& inValue, VString& outText, uint32_t inOptions)
{
    // A first walk only looks for a blob. Without one, the value is written as is, with no copy
    // made.
    std::unordered_set<const void*> seen;
    if (!AnyContainer(inValue, seen, IsBlob))
    {
        return inValue.Stringify(outText, inOptions);
    }
    VError error = VE_OK;
    // carry records the first encoding error only; after that it does nothing, and the error is
    // returned at the end.
    const auto carry = [&error](const VJSONValue& inBlob, VJSONValue& outCarrier)
    {
        if (error == VE_OK)
        {
            error = VJSONBinaryObject::EncodeValue(inBlob, outCarrier);
        }
    };
    // copy starts out sharing inValue's containers. A root blob is replaced by its carrier;
    // otherwise the cloner gives copy containers of its own, so the replacements below never touch
    // inValue.
    VJSONValue copy = inValue;
    if (IsBlob(inValue))
    {
        carry(inValue, copy);
    }
    else if (VJSONCloner cloner; (error = cloner.CloneValue(copy)) != VE_OK)
    {
        return error;
    }
    // The set still holds the first walk's containers, so it is emptied before the copy is walked.
    seen.clear();
    AnyContainer(copy, seen,
                 [&carry](const VJSONValue& inContainer)
                 {
                     // Blob elements are replaced in the array before the walk goes down into its
                     // elements, so the walk reaches the carriers, not the blobs.
                     if (VJSONArray* array = inContainer.GetArray())
                     {
                         for (size_t i = 0; i < array->GetCount(); ++i)
                         {
                             if (const VJSONValue element = array->GetAt(i); IsBlob(element))
                             {
                                 VJSONValue carrier;
                                 carry(element, carrier);
                                 array->SetAt(i, carrier, false);
                             }
                         }
                     }
                     else if (!IsBlob(inContainer))
                     {
                         VJSONObject* object = inContainer.GetObject();
                         // Names are gathered first and replaced afterward, so the property list
                         // is not changed while it is being iterated.
                         std::vector<VString> names;
                         for (const VJSONObject::OwnProperty& property : object->GetOwnProperties())
                         {
                             if (IsBlob(property.fValue))
                             {
                                 names.push_back(property.fKey.GetString());
                             }
                         }
                         for (const VString& name : names)
                         {
                             VJSONValue carrier;
                             carry(object->GetOwnProperty(name), carrier);
                             object->SetOwnProperty(name, carrier);
                         }
                     }
                     // Returning false keeps the walk going through every container.
                     return false;
                 });
    // An encoding error takes precedence over writing the text.
    return error != VE_OK ? error : copy.Stringify(outText, inOptions);
}

constexpr detail::VBagJSONAccess kBagJSONAccess = {
    TextToBag, StringifyForBag, ParseObject, SetObjectOrUndefined, ObjectToBag, BagToObject,
};

// Runs before main in every program linked with the library.
[[maybe_unused]] const bool sInstalledBeforeMain = (VJSONValue::InstallKernelHooks(), true);

} // namespace

// Each hook is stored in the kernel's table; a second call stores the same functions again.
// Captureless lambdas convert to plain function pointers.
void VJSONValue::InstallKernelHooks()
{
    detail::VKernelHooks& hooks = detail::KernelHooks();
    hooks.fSetJSONUndefined.store([](VJSONValue& ioValue) { ioValue.SetUndefined(); });
    hooks.fSetJSONNull.store([](VJSONValue& ioValue) { ioValue.SetNull(); });
    hooks.fSetJSONNumber.store([](VJSONValue& ioValue, double inNumber) { ioValue.SetNumber(inNumber); });
    hooks.fSetJSONBool.store([](VJSONValue& ioValue, bool inBool) { ioValue.SetBool(inBool); });
    hooks.fGetJSONScalar.store(GetScalar);
    hooks.fSetJSONObjectArray.store(SetObjectArray);
    hooks.fSetJSONString.store([](VJSONValue& ioValue, const VString& inString)
                               { ioValue.SetString(inString); });
    hooks.fGetJSONString.store(GetStringOrNull);
    hooks.fBlobToJSON.store(VJSONBlob::BlobToJSON);
    hooks.fBlobFromJSON.store(VJSONBlob::BlobFromJSON);
    hooks.fBlobToJSONText.store(VJSONBlob::BlobToJSONText);
    hooks.fSetJSONTime.store([](VJSONValue& ioValue, const VTime& inTime) { ioValue.SetTime(inTime); });
    hooks.fFreeSlabBlock.store(&VJSONSlabCursor::Free);
    // The two tables are stored last with release order, so a thread that loads either one with
    // acquire also sees the hooks stored before it.
    hooks.fJSONObjectAccess.store(&kObjectAccess, std::memory_order_release);
    hooks.fBagJSONAccess.store(&kBagJSONAccess, std::memory_order_release);
}

} // namespace zorn

// Named by the library's link options, so that the linker takes this file into every program.
extern "C" const bool zorn_json_kernel_hooks_anchor = true;
