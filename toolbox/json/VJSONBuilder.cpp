#include "toolbox/json/VJSONBuilder.h"

#include "toolbox/json/VJSONArray.h"
#include "toolbox/json/VJSONObject.h"

#include <cstring>

namespace zorn
{

size_t VJSONBuilder::_RecentSlot(std::u16string_view inUnits)
{
    const size_t length = inUnits.size();
    uint64_t head = 0;
    uint64_t tail = 0;
    if (length >= 4)
    {
        std::memcpy(&head, inUnits.data(), sizeof(head));
        std::memcpy(&tail, inUnits.data() + length - 4, sizeof(tail));
    }
    else
    {
        std::memcpy(&head, inUnits.data(), length * sizeof(char16_t));
    }
    uint64_t mix = (head * 0x9E3779B97F4A7C15ULL) ^ (tail * 0xC2B2AE3D27D4EB4FULL) ^ length;
    return static_cast<size_t>((mix ^ (mix >> 29)) * 0x94D049BB133111EBULL >> (64 - kRecentBits));
}

VJSONBuilder::VJSONBuilder()
{
    // Strings are carved from the slabs: the kernel must know how to give them back, also in code
    // that runs before the library's static initialiser.
    static const bool sHooksInstalled = (VJSONValue::InstallKernelHooks(), true);
    (void)sHooksInstalled;
}

VJSONBuilder::~VJSONBuilder() = default;

VJSONKey VJSONBuilder::Key(std::u16string_view inUnits)
{
    if (inUnits.empty())
    {
        return VJSONKey();
    }
    if (fRecent == nullptr)
    {
        fRecent = std::make_unique<const Entry*[]>(size_t{1} << kRecentBits);
    }
    // Two slots per mix, so that two names of a document that share one do not evict each other
    // at every use: the newest goes first, the one it displaces second.
    const size_t slot = _RecentSlot(inUnits);
    const Entry*& recent = fRecent[slot];
    if (recent != nullptr && recent->GetKey().HasUnits(inUnits))
    {
        return recent->Lend();
    }
    const Entry*& second = fRecent[slot ^ 1];
    if (second != nullptr && second->GetKey().HasUnits(inUnits))
    {
        return second->Lend();
    }
    return _LendInterned(inUnits, slot);
}

VJSONKey VJSONBuilder::_LendInterned(std::u16string_view inUnits, size_t inSlot)
{
    auto found = fKeys.find(inUnits);
    if (found == fKeys.end())
    {
        found = fKeys.emplace(VJSONKey(inUnits)).first;
    }
    // Set elements stay in place when the set grows.
    fRecent[inSlot ^ 1] = fRecent[inSlot];
    fRecent[inSlot] = &*found;
    return found->Lend();
}

VJSONValue VJSONBuilder::String(std::u16string_view inUnits)
{
    VJSONValue value = _Make(JSON_null);
    UniChar* buffer = nullptr;
    const auto length = static_cast<int32_t>(inUnits.size());
    if (length > 0)
    {
        // A counted buffer carved from the document's slabs, freed through the kernel hook.
        void* block = fSlabs.Allocate(VString::SlabBufferBytes(length));
        if (block == nullptr)
        {
            return value;
        }
        buffer = VString::MakeSlabBuffer(block, reinterpret_cast<const UniChar*>(inUnits.data()), length);
    }
    value.fPayload.fText = {buffer, length, length};
    value.fType = JSON_string;
    return value;
}

VJSONValue VJSONBuilder::Object(size_t inRoom)
{
    VJSONValue value = _Make(JSON_null);
    VJSONObject* object = VJSONObject::NewWithRoom(inRoom, &fSlabs);
    if (object != nullptr)
    {
        value.fPayload.fObject = object;
        value.fType = JSON_object;
    }
    return value;
}

VJSONValue VJSONBuilder::Array(size_t inRoom)
{
    VJSONValue value = _Make(JSON_null);
    VJSONArray* array = VJSONArray::NewWithRoom(inRoom, &fSlabs);
    if (array != nullptr)
    {
        value.fPayload.fArray = array;
        value.fType = JSON_array;
    }
    return value;
}

} // namespace zorn
