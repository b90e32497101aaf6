// VJSONBuilder: makes the values of documents read by the JSON readers (the text importer, the
// compact stream reader) at the lowest cost the object model allows. Each value takes one stamp,
// from blocks of kStampBlock consecutive stamps taken with one increment of the process-wide
// counter; names are interned, so the objects of one document share one
// key block per distinct name; containers are carved from the document's slabs (VJSONSlab) and
// filled by move (VJSONObject::AppendOwn and
// AssignOwn, VJSONArray::AppendOwn and AssignValues). A builder belongs to one task at a time;
// the values it makes are ordinary values and outlive it.
//
// Use, for a reader that gathers a container's members before making it:
//     VJSONBuilder builder;
//     std::vector<VJSONObject::OwnProperty> members; // key, value pairs read so far
//     members.push_back({builder.Key(u"name"), builder.String(u"zorn")});
//     VJSONValue object = builder.Object(members.size());
//     object.GetObject()->AssignOwn(members);
#pragma once

#include "toolbox/json/VJSONKey.h"
#include "toolbox/json/VJSONSlab.h"
#include "toolbox/json/VJSONValue.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_set>

namespace zorn
{

class VJSONBuilder
{
public:
    static constexpr uint32_t kStampBlock = 256;

    VJSONBuilder();
    // Settles the references of the keys it lent.
    ~VJSONBuilder();
    VJSONBuilder(const VJSONBuilder&) = delete;
    VJSONBuilder& operator=(const VJSONBuilder&) = delete;

    // The key for the units: a copy of the builder's interned key, made on first use and lent
    // (VJSONKeyLoan), so that a name met n times costs two atomic operations instead of n.
    VJSONKey Key(std::u16string_view inUnits);

    VJSONValue Null() { return _Make(JSON_null); }
    VJSONValue Bool(bool inValue) { return _Make(inValue ? JSON_true : JSON_false); }
    VJSONValue Number(double inNumber)
    {
        VJSONValue value = _Make(JSON_number);
        value.fPayload.fNumber = inNumber;
        return value;
    }
    // A string holding a copy of the units in a counted buffer carved from the document's slabs
    // (VString::MakeSlabBuffer; it keeps its slab alive while any holder keeps it); the empty
    // string has no buffer. Null when the buffer cannot be allocated.
    VJSONValue String(std::u16string_view inUnits);
    // A new empty object or array, held by the returned value alone. With inRoom, the container is
    // made with room for that many members in its own block, which AssignOwn / AssignValues then
    // fill without another allocation. Null when memory runs out.
    VJSONValue Object(size_t inRoom = 0);
    VJSONValue Array(size_t inRoom = 0);

    // The number of distinct names interned.
    size_t GetKeyCount() const { return fKeys.size(); }

private:
    // The interned keys, each with its loan.
    using Entry = VJSONKeyLoan;
    struct KeyHash
    {
        using is_transparent = void;
        size_t operator()(const Entry& inEntry) const { return inEntry.GetKey().GetHash(); }
        size_t operator()(std::u16string_view inUnits) const { return VJSONKey::HashOf(inUnits); }
    };
    struct KeyEqual
    {
        using is_transparent = void;
        bool operator()(const Entry& inA, const Entry& inB) const { return inA.GetKey() == inB.GetKey(); }
        bool operator()(std::u16string_view inA, const Entry& inB) const
        {
            return inB.GetKey().GetUnits() == inA;
        }
        bool operator()(const Entry& inA, std::u16string_view inB) const
        {
            return inA.GetKey().GetUnits() == inB;
        }
    };
    // Key's way past its recent slots (kept out of line, so that the common way stays short): the
    // interned key, made on first use, lent and made the slot's newest.
    [[gnu::noinline]] VJSONKey _LendInterned(std::u16string_view inUnits, size_t inSlot);

    // Inline: readers make a value per scalar.
    VJSONValue _Make(JSONType inType) { return VJSONValue(VJSONValue::Constant{}, inType, _NextStamp()); }
    static size_t _RecentSlot(std::u16string_view inUnits);
    uint32_t _NextStamp()
    {
        if (fStampsLeft == 0)
        {
            fNextStamp = VJSONValue::NextStamps(kStampBlock);
            fStampsLeft = kStampBlock;
        }
        --fStampsLeft;
        return fNextStamp++;
    }

    // The containers of the document are carved from its slabs.
    VJSONSlabCursor fSlabs;
    uint32_t fNextStamp = 0;
    uint32_t fStampsLeft = 0;
    std::unordered_set<Entry, KeyHash, KeyEqual> fKeys;
    // Documents repeat their names: the last two keys met in each pair of 2^kRecentBits slots,
    // chosen by a cheap mix of the name's length and first and last four units, answer most
    // lookups with one or two comparisons and no full hash (made on the first name).
    static constexpr int kRecentBits = 10;
    std::unique_ptr<const Entry*[]> fRecent;
};

} // namespace zorn
