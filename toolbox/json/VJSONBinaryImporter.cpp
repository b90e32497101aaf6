/*
 * Rebuilds a value tree from compact stream bytes held in memory, moving fPosition through fData
 * and checking each length against the bytes left before using it. GetValue reads the top record
 * with _GetValue, then _GetContents recurses through _GetObjectContents and _GetArrayContents,
 * which call _GetValue for each member or element. Members and elements are gathered in fMembers
 * and fElements, with fOpen marking where each open container's share begins, and _Settle moves
 * them into the container when it ends. A reference record first forces _SettleAll so the pointer
 * resolver sees everything read so far. An object's trailer may then attach a class or native
 * implementation through _ApplySignature.
 */
#include "toolbox/json/VJSONBinaryImporter.h"

#include "toolbox/json/IJSONObject.h"
#include "toolbox/json/StJSONNestingGuard.h"
#include "toolbox/json/VJSONArray.h"
#include "toolbox/json/VJSONBinaryWriter.h"
#include "toolbox/json/VJSONClass.h"
#include "toolbox/json/VJSONKey.h"
#include "toolbox/json/VJSONObject.h"
#include "toolbox/json/VJSONObjectFactory.h"
#include "toolbox/json/VJSONPointerResolver.h"
#include "toolbox/json/VJSONStamp.h"
#include "toolbox/json/VJSONValue.h"
#include "toolbox/kernel/strings/VString.h"
#include "toolbox/kernel/values/VTime.h"

#include <bit>
#include <cstring>
#include <span>

namespace zorn
{

// Lengths, doubles, dates and UTF-16 units are all copied straight from the bytes with memcpy, so
// the host's byte order must be the stream's.
static_assert(std::endian::native == std::endian::little, "the compact form is read as it lies in memory");

namespace
{

// The UTF-16 units at inData: in place when aligned, else copied into ioScratch (records follow
// one another without padding).
std::u16string_view Units(const uint8_t* inData, size_t inCount, std::u16string& ioScratch)
{
    // Records follow one another with no padding, so units may start at an odd address. The
    // returned view then points into ioScratch and stays valid only until the next call that uses
    // the same scratch.
    if (reinterpret_cast<uintptr_t>(inData) % alignof(char16_t) == 0)
    {
        return {reinterpret_cast<const char16_t*>(inData), inCount};
    }
    ioScratch.resize(inCount);
    // Callers have already checked that inCount does not exceed _Left() / 2, so these inCount * 2
    // bytes lie inside the data.
    std::memcpy(ioScratch.data(), inData, inCount * 2);
    return ioScratch;
}

} // namespace

// A null inData forces fSize to 0, so _Left is 0 and GetValue returns undefined without touching
// the pointer.
VJSONBinaryImporter::VJSONBinaryImporter(const void* inData, size_t inSize, VJSONStamp* inStamp)
    : fData(static_cast<const uint8_t*>(inData)), fSize(inData != nullptr ? inSize : 0), fStamp(inStamp)
{
    if (fStamp != nullptr)
    {
        fStamp->Retain();
    }
}

// fResolver is only made by GetValue, so it may still be null here.
VJSONBinaryImporter::~VJSONBinaryImporter()
{
    if (fResolver != nullptr)
    {
        fResolver->Release();
    }
    if (fStamp != nullptr)
    {
        fStamp->Release();
    }
}

// A one-shot importer with no stamp; its resolver and gathered state end with it.
VError VJSONBinaryImporter::ReadValue(const void* inData, size_t inSize, VJSONValue& outValue)
{
    VJSONBinaryImporter importer(inData, inSize);
    return importer.GetValue(outValue);
}

bool VJSONBinaryImporter::_Read(void* outData, size_t inSize)
{
    // Comparing with fSize - fPosition cannot overflow, because fPosition is only advanced after a
    // check like this one and so never passes fSize.
    if (inSize > _Left())
    {
        return false;
    }
    std::memcpy(outData, fData + fPosition, inSize);
    fPosition += inSize;
    return true;
}

// Only objects and arrays take the stamp; scalars are left as they are.
void VJSONBinaryImporter::_Stamp(VJSONValue& ioValue) const
{
    if (fStamp == nullptr)
    {
        return;
    }
    if (VJSONObject* object = ioValue.GetObject())
    {
        object->SetJSONStamp(fStamp);
    }
    else if (VJSONArray* array = ioValue.GetArray())
    {
        array->SetJSONStamp(fStamp);
    }
}

VError VJSONBinaryImporter::GetValue(VJSONValue& outValue)
{
    outValue.SetUndefined();
    if (fSize == 0)
    {
        return VE_OK;
    }
    bool container = false;
    uint32_t count = 0;
    VError error = _GetValue(outValue, container, count);
    // The resolver is made after the top record, so it is rooted at outValue, which already holds
    // the top object or array whose contents are then filled in place. A reference as the top
    // record meets no resolver and reads as undefined.
    if (fResolver == nullptr)
    {
        // Pointer texts reach only this value: no folder, so no other document.
        fResolver = new VJSONPointerResolver(outValue, nullptr, nullptr, nullptr);
    }
    // Contents are read only after the resolver exists, so any reference inside them can be
    // resolved.
    if (error == VE_OK && container)
    {
        error = _GetContents(outValue.GetObject(), outValue.GetArray(), count);
    }
    return error;
}

VError VJSONBinaryImporter::_GetValue(VJSONValue& outValue, bool& outContainer, uint32_t& outCount)
{
    outContainer = false;
    outCount = 0;
    // Reset for each record, so the content readers can tell whether the value they just got came
    // from a reference.
    fReferenceRead = false;
    // The loop repeats only after a reserved record has been skipped; every other tag returns.
    while (true)
    {
        uint8_t tag = 0;
        if (!_Read(&tag, 1))
        {
            return _ThrowError(VE_STREAM_EOF);
        }
        switch (tag)
        {
        case json_compact::kNull:
            outValue = fBuilder.Null();
            return VE_OK;
        case json_compact::kFalse:
            outValue = fBuilder.Bool(false);
            return VE_OK;
        case json_compact::kTrue:
            outValue = fBuilder.Bool(true);
            return VE_OK;
        case json_compact::kUndefined:
            outValue.SetUndefined();
            return VE_OK;
        case json_compact::kString:
        {
            uint32_t length = 0;
            // Dividing the bytes left by 2 avoids multiplying length. For example, with 5 bytes
            // left a length of 3 is rejected, since 3 > 2.
            if (!_Read(&length, 4) || length > _Left() / 2)
            {
                return _ThrowError(VE_STREAM_EOF);
            }
            outValue = fBuilder.String(Units(fData + fPosition, length, fScratch));
            fPosition += static_cast<size_t>(length) * 2;
            return VE_OK;
        }
        case json_compact::kNumber:
        {
            double number = 0;
            if (!_Read(&number, 8))
            {
                // A number cut short moves the position to the end and returns no error. Any
                // record read after it then fails with end of data.
                fPosition = fSize;
                return VE_OK;
            }
            outValue = fBuilder.Number(number);
            return VE_OK;
        }
        case json_compact::kDate:
        {
            int64_t milliseconds = 0;
            if (!_Read(&milliseconds, 8))
            {
                fPosition = fSize;
                return VE_OK;
            }
            VTime time;
            time.FromMilliseconds(milliseconds);
            outValue.SetTime(time);
            return VE_OK;
        }
        case json_compact::kObject:
        {
            // This peeks without advancing. If the next two bytes are the marker, the object tag
            // stands for an undefined value.
            uint16_t next = 0;
            if (_Left() >= 2 &&
                (std::memcpy(&next, fData + fPosition, 2), next == json_compact::kSkippedMarker))
            {
                // Undefined, the marker left to be read next.
                outValue.SetUndefined();
                return VE_OK;
            }
            outValue = fBuilder.Object();
            _Stamp(outValue);
            // An object tag carries no count; its contents run until a trailer header.
            outContainer = true;
            return VE_OK;
        }
        case json_compact::kArray:
        {
            uint32_t count = 0;
            if (!_Read(&count, 4))
            {
                return _ThrowError(VE_STREAM_EOF);
            }
            if (count == json_compact::kUndefinedArrayCount)
            {
                outValue.SetUndefined();
                return VE_OK;
            }
            // Every element takes at least one byte.
            if (count > _Left())
            {
                return _ThrowError(VE_STREAM_EOF);
            }
            outValue = fBuilder.Array();
            _Stamp(outValue);
            outContainer = true;
            outCount = count;
            return VE_OK;
        }
        case json_compact::kReference:
            // The flag tells the content readers that an object or array came from a reference and
            // is already in the tree.
            fReferenceRead = true;
            return _GetReference(outValue);
        default:
        {
            // A reserved record: its size word counts itself.
            uint32_t size = 0;
            // The size counts its own 4 bytes, so a size below 4 is refused before size - 4 could
            // wrap. A size of 4 is an empty body.
            if (!_Read(&size, 4) || size < 4 || size - 4 > _Left())
            {
                return _ThrowError(VE_STREAM_EOF);
            }
            fPosition += size - 4;
            break;
        }
        }
    }
}

VError VJSONBinaryImporter::_GetContents(VJSONObject* ioObject, VJSONArray* ioArray, uint32_t inCount)
{
    // The guard lives for the whole content read, so each nested container adds one level.
    StJSONNestingGuard guard;
    if (guard.Failed())
    {
        return guard.GetError();
    }
    if (ioObject != nullptr)
    {
        return _GetObjectContents(ioObject);
    }
    if (ioArray != nullptr)
    {
        return _GetArrayContents(ioArray, inCount);
    }
    return _ThrowError(VE_STREAM_EOF);
}

VError VJSONBinaryImporter::_GetArrayContents(VJSONArray* ioArray, uint32_t inCount)
{
    // fFirst records where this array's elements begin in fElements; nested containers open above
    // it.
    fOpen.push_back({nullptr, ioArray, fElements.size()});
    VError error = VE_OK;
    for (uint32_t i = 0; i < inCount && error == VE_OK; ++i)
    {
        VJSONValue element;
        bool container = false;
        uint32_t count = 0;
        error = _GetValue(element, container, count);
        // Pushed before recursing, so the nested container's own elements land after it in
        // fElements.
        if (container)
        {
            // Gathered before its contents, which may refer to it; the gathered value holds it.
            VJSONObject* object = element.GetObject();
            VJSONArray* array = element.GetArray();
            fElements.push_back(std::move(element));
            error = _GetContents(object, array, count);
        }
        else if (fReferenceRead && (element.IsObject() || element.IsArray()))
        {
            // A container met again is stored by the setter, which links a cycle into the graph.
            if (!_SettleAll() || !ioArray->Push(element))
            {
                error = _ThrowError(VE_MEMORY_FULL);
            }
        }
        else
        {
            fElements.push_back(std::move(element));
        }
    }
    // fFirst is read only after the loop because _SettleAll may have reset it to 0 in the
    // meantime.
    const size_t first = fOpen.back().fFirst;
    fOpen.pop_back();
    // Settling runs even after an error, so what was read stays in the array.
    if (!_Settle(ioArray, first, fElements.size()) && error == VE_OK)
    {
        error = _ThrowError(VE_MEMORY_FULL);
    }
    // This drops the moved-from entries and leaves fElements at the parent's share.
    fElements.resize(first);
    return error;
}

VError VJSONBinaryImporter::_GetObjectContents(VJSONObject* ioObject)
{
    fOpen.push_back({ioObject, nullptr, fMembers.size()});
    VError error = VE_OK;
    // The signature is held until the members are settled, because _ApplySignature examines the
    // object's own properties.
    bool signature = false;
    uint32_t signatureCode = 0;
    const uint8_t* payload = nullptr;
    size_t payloadSize = 0;
    while (error == VE_OK)
    {
        uint16_t header = 0;
        if (!_Read(&header, 2))
        {
            error = _ThrowError(VE_STREAM_EOF);
            break;
        }
        // A header no greater than kMaxNameLength is a name length in UTF-16 units; larger values
        // are markers.
        if (header <= json_compact::kMaxNameLength)
        {
            if (header > _Left() / 2)
            {
                error = _ThrowError(VE_STREAM_EOF);
                break;
            }
            VJSONKey name = fBuilder.Key(Units(fData + fPosition, header, fScratch));
            fPosition += static_cast<size_t>(header) * 2;
            VJSONValue value;
            bool container = false;
            uint32_t count = 0;
            error = _GetValue(value, container, count);
            if (container)
            {
                // Gathered before its contents, which may refer to it; the gathered value holds it.
                VJSONObject* object = value.GetObject();
                VJSONArray* array = value.GetArray();
                fMembers.push_back({std::move(name), std::move(value)});
                error = _GetContents(object, array, count);
            }
            else if (value.IsUndefined() || (fReferenceRead && (value.IsObject() || value.IsArray())))
            {
                // The setter removes a member set to undefined, and links a container met again
                // (a cycle) into the graph.
                if (!_SettleAll())
                {
                    error = _ThrowError(VE_MEMORY_FULL);
                    break;
                }
                ioObject->SetProperty(name.GetString(), value);
            }
            else
            {
                fMembers.push_back({std::move(name), std::move(value)});
            }
        }
        else if (header == json_compact::kPlainTrailer)
        {
            break;
        }
        else if (header == json_compact::kSignatureTrailer)
        {
            uint64_t length = 0;
            // The header is followed by a 4-byte signature code and an 8-byte payload length. The
            // payload is used in place inside fData.
            if (!_Read(&signatureCode, 4) || !_Read(&length, 8) || length > _Left())
            {
                error = _ThrowError(VE_STREAM_EOF);
                break;
            }
            payload = fData + fPosition;
            payloadSize = static_cast<size_t>(length);
            fPosition += payloadSize;
            signature = true;
            break;
        }
        // Any other marker is skipped.
    }
    const size_t first = fOpen.back().fFirst;
    fOpen.pop_back();
    // Members are moved in even after an error, so a partial object keeps what was read.
    if (!_Settle(ioObject, first, fMembers.size()) && error == VE_OK)
    {
        error = _ThrowError(VE_MEMORY_FULL);
    }
    fMembers.resize(first);
    // The signature is applied only once the members are in the object.
    if (error == VE_OK && signature)
    {
        error = _ApplySignature(ioObject, signatureCode, payload, payloadSize);
    }
    return error;
}

bool VJSONBinaryImporter::_Settle(VJSONObject* ioObject, size_t inFirst, size_t inEnd)
{
    if (inFirst == inEnd)
    {
        return true;
    }
    std::span<VJSONObject::OwnProperty> members = std::span(fMembers).subspan(inFirst, inEnd - inFirst);
    // An empty object is filled by AssignOwn in one step. A non-empty one already took earlier
    // members through _SettleAll, so the rest are appended. For example, if a reference follows
    // two members, those two are assigned and the later members are appended.
    if (ioObject->GetOwnCount() == 0)
    {
        ioObject->AssignOwn(members);
        return true;
    }
    for (VJSONObject::OwnProperty& member : members)
    {
        ioObject->AppendOwn(std::move(member.fKey), std::move(member.fValue));
    }
    return true;
}

bool VJSONBinaryImporter::_Settle(VJSONArray* ioArray, size_t inFirst, size_t inEnd)
{
    if (inFirst == inEnd)
    {
        return true;
    }
    std::span<VJSONValue> elements = std::span(fElements).subspan(inFirst, inEnd - inFirst);
    if (ioArray->GetCount() == 0)
    {
        // AssignValues can fail; its result is passed on, and _GetArrayContents reports it as out
        // of memory.
        return ioArray->AssignValues(elements);
    }
    for (VJSONValue& element : elements)
    {
        if (!ioArray->AppendOwn(std::move(element)))
        {
            return false;
        }
    }
    return true;
}

bool VJSONBinaryImporter::_SettleAll()
{
    bool settled = true;
    size_t membersEnd = fMembers.size();
    size_t elementsEnd = fElements.size();
    // The walk goes from the innermost container out. Each container takes the entries from its
    // fFirst to where the next inner one began, with separate ends for members and elements. For
    // example, with open objects A (first 0) and C (first 2) and 5 members, C takes 2 to 5 and A
    // takes 0 to 2.
    for (auto open = fOpen.rbegin(); open != fOpen.rend(); ++open)
    {
        if (open->fObject != nullptr)
        {
            settled = _Settle(open->fObject, open->fFirst, membersEnd) && settled;
            membersEnd = open->fFirst;
        }
        else
        {
            settled = _Settle(open->fArray, open->fFirst, elementsEnd) && settled;
            elementsEnd = open->fFirst;
        }
        // The vectors are emptied below, so every open container's share now begins at 0.
        open->fFirst = 0;
    }
    fMembers.clear();
    fElements.clear();
    return settled;
}

namespace
{

// A uint16 length and its units within the payload; empty when they do not fit.
VString PayloadString(const uint8_t* inPayload, size_t inSize, size_t& ioPosition)
{
    uint16_t length = 0;
    // ioPosition never passes inSize, because each failure sets it to inSize. After one short
    // string, every later call also returns empty.
    if (inSize - ioPosition < 2)
    {
        ioPosition = inSize;
        return VString();
    }
    std::memcpy(&length, inPayload + ioPosition, 2);
    ioPosition += 2;
    // For example, with a 7-byte payload, a length word of 3 at offset 0 needs 6 bytes after it
    // but finds only 5, so the string is empty.
    if (static_cast<size_t>(length) * 2 > inSize - ioPosition)
    {
        ioPosition = inSize;
        return VString();
    }
    std::u16string scratch;
    std::u16string_view units = Units(inPayload + ioPosition, length, scratch);
    VString text(reinterpret_cast<const UniChar*>(units.data()), static_cast<int32_t>(units.size()));
    ioPosition += static_cast<size_t>(length) * 2;
    return text;
}

} // namespace

VError VJSONBinaryImporter::_ApplySignature(VJSONObject* ioObject, uint32_t inSignature,
                                            const uint8_t* inPayload, size_t inPayloadSize)
{
    if (inSignature == json_compact::kClassSignature)
    {
        // The class payload holds the store name and then the class name.
        size_t position = 0;
        VString storeName = PayloadString(inPayload, inPayloadSize, position);
        VString className = PayloadString(inPayload, inPayloadSize, position);
        // The process's class store is the one store a class can be found in.
        VJSONClassStore* store = VJSONClassStore::GetProcessStore();
        // The class is applied only when the process store's name equals the stored name exactly.
        // Otherwise the object stays plain, and no error is returned.
        if (store != nullptr && store->GetName().EqualToStringRaw(storeName))
        {
            VRefPtr<VJSONObject> classObject = store->GetClassObject(className);
            if (VJSONClass* objectClass = VJSONClass::CastClassObject(classObject.Get()))
            {
                ioObject->_SetClass(objectClass, static_cast<uint32_t>(objectClass->GetDepth()));
            }
        }
        return VE_OK;
    }
    VRefPtr<VJSONObject> classObject;
    VError error = VE_OK;
    // The factory can return an implementation, a class object, both or neither; when it returns
    // no implementation, its error is what this method returns.
    IJSONObject* implementation = VJSONObjectFactory::Get().CreateForSignature(
        ioObject, inSignature, inPayload, inPayloadSize, classObject, &error);
    if (implementation != nullptr)
    {
        ioObject->_AdoptImplementation(implementation);
        implementation->IJSON_DoConnectDependencies(ioObject);
        // A member the implementation answers for itself (a blob's "size") could never be seen:
        // no writer makes one, and the object would then not equal itself written and read back.
        VJSONValue shadowed;
        // Each own member name is put to the implementation; any answer other than not-handled
        // rejects the whole object.
        for (const VJSONObject::OwnProperty& member : ioObject->GetOwnProperties())
        {
            if (implementation->IJSON_GetProperty(ioObject, member.fKey.GetString(), shadowed, nullptr) !=
                eJSONStatusNotHandled)
            {
                return _ThrowError(VE_INVALID_PARAMETER);
            }
        }
    }
    // Any class the factory gave is set even when there is no implementation.
    if (VJSONClass* objectClass = VJSONClass::CastClassObject(classObject.Get()))
    {
        ioObject->_SetClass(objectClass, static_cast<uint32_t>(objectClass->GetDepth()));
    }
    return implementation == nullptr ? error : VE_OK;
}

VError VJSONBinaryImporter::_GetReference(VJSONValue& outValue)
{
    uint32_t length = 0;
    // The length is checked before settling, so a record cut short stops reading with nothing
    // stored early.
    if (!_Read(&length, 4) || length > _Left() / 2)
    {
        return _ThrowError(VE_STREAM_EOF);
    }
    // The pointer walks the tree: it must hold everything read so far.
    if (!_SettleAll())
    {
        return _ThrowError(VE_MEMORY_FULL);
    }
    std::u16string_view units = Units(fData + fPosition, length, fScratch);
    VString text(reinterpret_cast<const UniChar*>(units.data()), static_cast<int32_t>(units.size()));
    fPosition += static_cast<size_t>(length) * 2;
    // The result is undefined unless the pointer resolves.
    outValue.SetUndefined();
    // Only pointers into this value: a document part would name a file.
    if (fResolver == nullptr || text.IsEmpty() || text.GetCPointer()[0] != u'#')
    {
        return VE_OK;
    }
    // The resolver works on a reference object, so a temporary one is made to hold the pointer
    // text under the resolver's reference property name.
    VRefPtr<VJSONObject> reference(new VJSONObject(), true);
    reference->SetProperty(VString(reinterpret_cast<const UniChar*>(VJSONPointerResolver::sRefPropertyName)),
                           VJSONValue(text));
    VJSONValue target;
    // A target that is the temporary object itself is refused, so the result never holds that
    // throwaway object.
    if (fResolver->ResolveOnePointer(reference.Get(), false, target) && target.GetObject() != reference.Get())
    {
        outValue = target;
    }
    return VE_OK;
}

} // namespace zorn
