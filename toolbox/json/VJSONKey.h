// VJSONKey: the name of an object's own property, kept compact: one pointer to a shared, counted
// block of UTF-16 units (immutable once made), with the units' hash and count cached beside it,
// 16 bytes in all. Copies share the block (an atomic count, since trees of JSON containers may
// move between tasks); the empty name has no block. Keys compare by their exact units, as the
// property names of an object do: no collation, no case folding.
#pragma once

#include "toolbox/kernel/base/ZornTypes.h"
#include "toolbox/kernel/strings/VString.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace zorn
{

class VJSONKey
{
public:
    VJSONKey() : fBlock(nullptr), fHash(EmptyHash()), fLength(0) {}
    // A new block holding a copy of the units; with no units, the empty name.
    explicit VJSONKey(std::u16string_view inUnits);
    explicit VJSONKey(const VString& inName) : VJSONKey(Units(inName)) {}
    VJSONKey(const VJSONKey& inOther) noexcept
        : fBlock(inOther.fBlock), fHash(inOther.fHash), fLength(inOther.fLength)
    {
        if (fBlock != nullptr)
        {
            fBlock->fReferences.fetch_add(1, std::memory_order_relaxed);
        }
    }
    VJSONKey(VJSONKey&& inOther) noexcept
        : fBlock(inOther.fBlock), fHash(inOther.fHash), fLength(inOther.fLength)
    {
        inOther.fBlock = nullptr;
        inOther.fLength = 0;
        inOther.fHash = EmptyHash();
    }
    VJSONKey& operator=(const VJSONKey& inOther) noexcept
    {
        VJSONKey copy(inOther);
        Swap(copy);
        return *this;
    }
    VJSONKey& operator=(VJSONKey&& inOther) noexcept
    {
        VJSONKey moved(std::move(inOther));
        Swap(moved);
        return *this;
    }
    ~VJSONKey() { _Release(); }

    void Swap(VJSONKey& ioOther) noexcept
    {
        std::swap(fBlock, ioOther.fBlock);
        std::swap(fHash, ioOther.fHash);
        std::swap(fLength, ioOther.fLength);
    }

    std::u16string_view GetUnits() const { return {fBlock != nullptr ? fBlock->fUnits : u"", fLength}; }
    uint32_t GetHash() const { return fHash; }
    uint32_t GetLength() const { return fLength; }
    // Whether the name is its own JSON string text: no unit that a JSON writer escapes under any
    // of its options (controls, U+007F, quote, backslash, ampersand, apostrophe), and no surrogate
    // (a lone one is escaped; a name with pairs is rare enough to be looked at). Known when the
    // key is made, so that writers copy such a name (most are) without looking at its units.
    bool IsPlainJSONText() const { return fBlock == nullptr || fBlock->fPlain; }
    // A new string with a copy of the units.
    VString GetString() const
    {
        return VString(reinterpret_cast<const UniChar*>(GetUnits().data()), static_cast<int32_t>(fLength));
    }

    // Whether the key holds exactly these units, whose hash is inHash.
    bool Equals(std::u16string_view inUnits, uint32_t inHash) const
    {
        return fHash == inHash && HasUnits(inUnits);
    }
    // Whether the key holds exactly these units (a byte comparison, not a unit loop). Names are
    // mostly short: up to 16 units they are compared by two or four overlapping words in place,
    // without the library call.
    bool HasUnits(std::u16string_view inUnits) const
    {
        if (fLength != inUnits.size())
        {
            return false;
        }
        const size_t bytes = fLength * sizeof(char16_t);
        const auto* mine = reinterpret_cast<const char*>(fBlock != nullptr ? fBlock->fUnits : nullptr);
        const auto* theirs = reinterpret_cast<const char*>(inUnits.data());
        if (bytes == 0)
        {
            return true;
        }
        if (bytes < 4)
        {
            return _Differ<uint16_t>(mine, theirs, 0) == 0;
        }
        if (bytes < 8)
        {
            return (_Differ<uint32_t>(mine, theirs, 0) | _Differ<uint32_t>(mine, theirs, bytes - 4)) == 0;
        }
        if (bytes <= 16)
        {
            return (_Differ<uint64_t>(mine, theirs, 0) | _Differ<uint64_t>(mine, theirs, bytes - 8)) == 0;
        }
        if (bytes <= 32)
        {
            return (_Differ<uint64_t>(mine, theirs, 0) | _Differ<uint64_t>(mine, theirs, 8) |
                    _Differ<uint64_t>(mine, theirs, bytes - 16) |
                    _Differ<uint64_t>(mine, theirs, bytes - 8)) == 0;
        }
        return std::memcmp(mine, theirs, bytes) == 0;
    }
    bool operator==(const VJSONKey& inOther) const
    {
        return fBlock == inOther.fBlock ? fLength == inOther.fLength
                                        : Equals(inOther.GetUnits(), inOther.fHash);
    }

    static uint32_t HashOf(std::u16string_view inUnits)
    {
        size_t hash = std::hash<std::u16string_view>()(inUnits);
        return static_cast<uint32_t>(hash ^ (hash >> 32));
    }
    // The hash of the empty name, computed once: moves and empty keys take it without hashing.
    static uint32_t EmptyHash()
    {
        static const uint32_t sEmptyHash = HashOf({});
        return sEmptyHash;
    }
    static std::u16string_view Units(const VString& inName)
    {
        return {reinterpret_cast<const char16_t*>(inName.GetCPointer()),
                static_cast<size_t>(inName.GetLength())};
    }

private:
    friend class VJSONKeyLoan;

    // The bits that differ between the words at inOffset of two unit runs.
    template <class TWord>
    static TWord _Differ(const char* inA, const char* inB, size_t inOffset)
    {
        TWord a;
        TWord b;
        std::memcpy(&a, inA + inOffset, sizeof(TWord));
        std::memcpy(&b, inB + inOffset, sizeof(TWord));
        return static_cast<TWord>(a ^ b);
    }

    struct Block
    {
        std::atomic<uint32_t> fReferences;
        bool fPlain;        // see IsPlainJSONText
        char16_t fUnits[1]; // the allocation extends past the declared unit
    };
    void _Release() noexcept;
    // Takes inCount references off the block whose count is at inCounter, freeing it with the last.
    static void _ApplyReleases(void* inCounter, uint64_t inCount);
    static void _Free(Block* inBlock) noexcept;
    // For a loan (VJSONKeyLoan): a copy that takes no reference, the loan accounting for it; and a change of
    // the reference count by a whole lot of such copies at once.
    struct Lent
    {
    };
    VJSONKey(Lent, const VJSONKey& inOther) noexcept
        : fBlock(inOther.fBlock), fHash(inOther.fHash), fLength(inOther.fLength)
    {
    }
    void _AddReferences(uint32_t inCount) const noexcept
    {
        if (fBlock != nullptr)
        {
            fBlock->fReferences.fetch_add(inCount, std::memory_order_relaxed);
        }
    }
    // Never takes the count to zero: the caller holds a reference of its own.
    void _RemoveReferences(uint32_t inCount) const noexcept
    {
        if (fBlock != nullptr)
        {
            fBlock->fReferences.fetch_sub(inCount, std::memory_order_release);
        }
    }

    Block* fBlock;
    uint32_t fHash;
    uint32_t fLength;
};

// Lends copies of one key without an atomic operation per copy, for the readers and cloners
// that copy a document's few names many times: a loan takes kReserve references at once when
// it starts, counts the copies it lends, and gives the unused part back when it ends, so the
// count never falls below the number of holders. A lent copy is an ordinary key, released by
// its holder on any task; the loan's own copy keeps the block alive until the loan ends. Past
// kReserve copies it lends ordinary copies. A loan belongs to one task at a time.
class VJSONKeyLoan
{
public:
    VJSONKeyLoan() = default;
    explicit VJSONKeyLoan(VJSONKey inKey) : fKey(std::move(inKey)) { fKey._AddReferences(kReserve); }
    VJSONKeyLoan(const VJSONKeyLoan&) = delete;
    VJSONKeyLoan& operator=(const VJSONKeyLoan&) = delete;
    ~VJSONKeyLoan() { _Settle(); }

    const VJSONKey& GetKey() const { return fKey; }
    // The copies lent so far.
    uint32_t GetLentCount() const { return fLent; }
    VJSONKey Lend() const
    {
        if (fLent == kReserve)
        {
            return fKey; // the reserve is spent: an ordinary copy
        }
        ++fLent;
        return VJSONKey(VJSONKey::Lent{}, fKey);
    }
    // Ends this loan and starts one of inKey.
    void Restart(const VJSONKey& inKey)
    {
        _Settle();
        fKey = inKey;
        fLent = 0;
        fKey._AddReferences(kReserve);
    }

private:
    // Far above the copies one document can take, far below the count's limit.
    static constexpr uint32_t kReserve = uint32_t{1} << 30;
    void _Settle() noexcept { fKey._RemoveReferences(kReserve - fLent); }

    VJSONKey fKey;
    mutable uint32_t fLent = 0;
};

} // namespace zorn
