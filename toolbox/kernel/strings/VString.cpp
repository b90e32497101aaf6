/*
 * Implements VString's storage: construction, assignment, copy-on-write sharing and the stored
 * value form. Text sits in one of four kinds of buffer, told apart by the kBorrowed, kUncounted
 * and kCallerWritable bits: the object's inline units, a counted heap buffer whose atomic count
 * lies in the same block after the terminator, an uncounted owned block, or borrowed storage.
 * Writers go through _EnsureWritable, which keeps the present buffer when _IsWritable allows it
 * and otherwise has _ReallocBuffer make an own copy. Buffer changes go through _ReleaseBuffer,
 * which drops a reference or frees. Slab buffers carry a mark in the count's top bit and go back
 * to a kernel hook instead of the memory manager.
 */
#include "toolbox/kernel/strings/VString.h"

#include "toolbox/kernel/hooks/VKernelHooks.h"
#include "toolbox/kernel/memory/VCppMemMgr.h"
#include "toolbox/kernel/values/VUUID.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

namespace zorn
{

namespace
{

// Memory-manager tags: the first for buffers grown by _ReallocBuffer, the second for the copies
// RetainBuffer hands out.
constexpr OsType kTagString = MakeOsType('s', 't', 'r', ' ');
constexpr OsType kTagStringRetained = MakeOsType('s', 't', 'r', 'X');
// Allocation sizes (in units) above this fail: the capacity must stay a positive int32.
constexpr int64_t kMaxAllocUnits = 0x80000002LL;
// At most this many spare units when a string grows.
constexpr int32_t kMaxExtraUnits = 0xA00000;

// A counted buffer keeps its 32-bit count at the first even unit index after the terminator
// slot, so that the count is 4-byte aligned.
int64_t CountIndex(int32_t inCapacity)
{
    // Rounds the index after the terminator up to even. Capacity 8 puts the terminator at 8 and
    // the count at units 10 and 11; capacity 9 puts the terminator at 9 and the count at 10 and
    // 11.
    return (static_cast<int64_t>(inCapacity) | 1) + 1;
}

std::atomic_ref<uint32_t> BufferCount(UniChar* inBuffer, int32_t inCapacity)
{
    // The two units at the count index are read as one uint32. This needs the buffer itself 4-byte
    // aligned, which the even index then preserves.
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(inBuffer + CountIndex(inCapacity)));
}

// The mark of a buffer made in a slab block (MakeSlabBuffer), in the count's top bit: counts never
// reach it, and a marked count is never below 2, so no holder takes the buffer for its own.
constexpr uint32_t kSlabBufferMark = uint32_t{1} << 31;

void RetainCountedBuffer(UniChar* inBuffer, int32_t inCapacity)
{
    // Relaxed suffices: the new holder got the buffer from a holder that already keeps it alive.
    BufferCount(inBuffer, inCapacity).fetch_add(1, std::memory_order_relaxed);
}

void ReleaseCountedBuffer(UniChar* inBuffer, int32_t inCapacity)
{
    // A holder that finds itself the only one frees the buffer without an atomic read-modify-write:
    // no other holder exists to change the count (buffers are reached through holders alone). The
    // others decrement; acq_rel, so that the thread that frees the buffer sees every other holder's
    // last reads done.
    std::atomic_ref<uint32_t> counter = BufferCount(inBuffer, inCapacity);
    uint32_t count = counter.load(std::memory_order_acquire);
    if ((count & ~kSlabBufferMark) != 1)
    {
        // fetch_sub gives the count before the decrement. When two holders release a count of 2
        // together, the one that gets 1 back frees and the other returns.
        count = counter.fetch_sub(1, std::memory_order_acq_rel);
    }
    if ((count & ~kSlabBufferMark) != 1)
    {
        return;
    }
    // A slab buffer's marked count still ends at 1 on its last release; its block goes to the hook
    // when one is installed.
    if ((count & kSlabBufferMark) != 0)
    {
        if (auto freeBlock = detail::KernelHooks().fFreeSlabBlock.load(std::memory_order_relaxed))
        {
            freeBlock(inBuffer);
        }
    }
    // A buffer outliving the memory manager (strings destroyed at exit) is not freed.
    else if (VCppMemMgr* manager = VObject::sCppMemMgr)
    {
        manager->Free(inBuffer);
    }
}

// memmove allows overlapping ranges. A count of 0 or less touches neither pointer, so a null
// source with no units is never read.
void CopyUnitsRaw(UniChar* outDest, const UniChar* inSource, int32_t inCount)
{
    if (inCount > 0)
    {
        std::memmove(outDest, inSource, static_cast<size_t>(inCount) * sizeof(UniChar));
    }
}

// A heap string with inline room chosen at run time: the units follow the object.
class VDynamicInlineString final : public VString
{
public:
    // The units start just past the object (this + 1), in the extra room that the matching
    // operator new allocates.
    explicit VDynamicInlineString(int32_t inInlineCapacity)
        : VString(InlineStorage{}, reinterpret_cast<UniChar*>(this + 1), inInlineCapacity)
    {
        // The base constructor writes nothing, so the terminator is set here to make the empty
        // string valid.
        reinterpret_cast<UniChar*>(this + 1)[0] = 0;
    }
    // Room for the object plus capacity + 1 units (the terminator). Because it is noexcept, a null
    // return makes the new-expression give null without running the constructor.
    static void* operator new(size_t inSize, int32_t inInlineCapacity) noexcept
    {
        return std::malloc(inSize + (static_cast<size_t>(inInlineCapacity) + 1) * sizeof(UniChar));
    }
    static void operator delete(void* inBlock) { std::free(inBlock); }
    // Matches the placement form above; it releases the block if the constructor throws.
    static void operator delete(void* inBlock, int32_t) { std::free(inBlock); }
};

} // namespace

int32_t VString::UniCStringLength(const UniChar* inString)
{
    if (inString == nullptr)
    {
        return 0;
    }
    int32_t length = 0;
    // Stops at INT32_MAX so that the count stays an int32.
    while (inString[length] != 0 && length < INT32_MAX)
    {
        ++length;
    }
    return length;
}

// Construction

VString::VString() : fString(fOwnInline), fMaxLength(0), fInlineCapacity(0), fInlineBuffer(fOwnInline) {}

VString::VString(InlineStorage, UniChar* inInlineBuffer, int32_t inInlineCapacity)
    : fString(inInlineBuffer), fMaxLength(inInlineCapacity), fInlineCapacity(inInlineCapacity),
      fInlineBuffer(inInlineBuffer)
{
    // The owner of the inline storage zero-fills it; nothing is written here before it exists.
}

VString::VString(bool inIsNull) : VString()
{
    if (inIsNull)
    {
        fFlags |= kNull;
    }
}

VString::VString(const VString& inOther) : VString()
{
    // A counted buffer is shared, even one the source only borrows from a VInlineString: the copy
    // takes its own reference and keeps buffer bits 0, so it releases that reference later.
    // Inline, uncounted and borrowed literal buffers are copied.
    if (inOther._HasCountedBuffer())
    {
        RetainCountedBuffer(inOther.fString, inOther.fMaxLength);
        fString = inOther.fString;
        fLength = inOther.fLength;
        fMaxLength = inOther.fMaxLength;
    }
    else
    {
        _CopyUnits(inOther.fString, inOther.fLength);
    }
    if (inOther.IsNull())
    {
        fFlags |= kNull;
    }
}

VString::VString(VString&& inOther) noexcept : VString()
{
    // Own heap buffers, counted or not, change hands with their kUncounted bit, and the source
    // falls back to its inline buffer. Inline text and borrowed storage go through FromString,
    // which shares or copies.
    if (!inOther.IsInline() && (inOther.fFlags & kBorrowed) == 0)
    {
        _TakeBuffer(inOther, inOther.fFlags & kUncounted);
    }
    else
    {
        FromString(inOther);
    }
    fFlags = static_cast<uint8_t>((fFlags & ~kNull) | (inOther.fFlags & kNull));
}

VString::VString(UniChar inUniChar) : VString()
{
    FromUniChar(inUniChar);
}

VString::VString(const UniChar* inUniCString, int32_t inLength) : VString()
{
    FromUniCString(inUniCString, inLength);
}

VString::VString(const UniChar* inUniCString) : VString()
{
    FromUniCString(inUniCString, -1);
}

VString::VString(const wchar_t* inWideCString) : VString()
{
    static_assert(sizeof(wchar_t) == 4, "wide strings are UTF-32 here");
    if (inWideCString != nullptr)
    {
        FromBlock(inWideCString, std::wcslen(inWideCString) * sizeof(wchar_t), CharSet::VTC_UTF_32);
    }
}

VString::VString(const char* inCString) : VString()
{
    FromCString(inCString);
}

VString::VString(const void* inBuffer, size_t inNbBytes, CharSet inCharSet) : VString()
{
    FromBlock(inBuffer, inNbBytes, inCharSet);
}

VString::VString(UniChar* inBuffer, int32_t inLength, size_t inBufferSize) : VString()
{
    if (inBuffer == nullptr)
    {
        fFlags |= kNull;
        return;
    }
    // Bytes become units, less one for the terminator: 20 bytes give capacity 9. Without a size
    // the capacity is the length, so a negative length gives a capacity below 0.
    int64_t capacity = inBufferSize == SIZE_MAX ? inLength : static_cast<int64_t>(inBufferSize / 2) - 1;
    if (capacity < 0)
    {
        return; // no room even for the terminator: stay empty on the inline buffer
    }
    int32_t maxLength = static_cast<int32_t>(std::min<int64_t>(capacity, INT32_MAX));
    // A length outside the buffer would break every later operation: keep it within.
    _SetBuffer(inBuffer, std::clamp(inLength, 0, maxLength), maxLength,
               kBorrowed | kUncounted | kCallerWritable);
    // With no size given, the buffer's end is unknown, so no terminator is written past the
    // length.
    if (inBufferSize != SIZE_MAX)
    {
        fString[fLength] = 0;
    }
}

VString::VString(const VInlineString& inInlineString) : VString()
{
    FromString(inInlineString);
}

VString::VString(const VInlineString& inInlineString, bool /*inBorrow*/) : VString()
{
    UniChar* buffer = inInlineString.fString;
    if (buffer != nullptr)
    {
        // kBorrowed without kUncounted: the buffer counts as counted, so copies share it, but this
        // string holds no reference and never releases it.
        _SetBuffer(buffer, inInlineString.fLength, inInlineString.fMaxLength, kBorrowed);
    }
}

void VString::_TakeBuffer(VString& ioOther, uint8_t inBits)
{
    // _SetBuffer releases this string's old buffer first. ioOther is then reset without a release,
    // so its reference moves rather than being dropped.
    _SetBuffer(ioOther.fString, ioOther.fLength, ioOther.fMaxLength, inBits);
    ioOther._ResetToInline();
}

void VString::_SetBuffer(UniChar* inBuffer, int32_t inLength, int32_t inCapacity, uint8_t inBits)
{
    // The release comes before the fields are overwritten, because it reads the old flags, pointer
    // and capacity.
    _ReleaseBuffer();
    fString = inBuffer;
    fLength = inLength;
    fMaxLength = inCapacity;
    _SetBufferBits(inBits);
}

VString::~VString()
{
    _ReleaseBuffer();
}

CVSTR_struct::CVSTR_struct(const char16_t* inLiteral)
{
    // The literal is never written: borrowed without kCallerWritable, so a write copies first.
    const UniChar* units = reinterpret_cast<const UniChar*>(inLiteral);
    int32_t length = UniCStringLength(units);
    if (length > 0)
    {
        // Capacity equals length, so any growth reallocates; an empty literal stays on the inline
        // buffer.
        _SetBuffer(const_cast<UniChar*>(units), length, length, kBorrowed | kUncounted);
    }
}

VString* VString::NewString(int32_t inInlineCapacity)
{
    if (inInlineCapacity < 0)
    {
        inInlineCapacity = 0;
    }
    // Null when malloc fails (see the noexcept operator new).
    return new (inInlineCapacity) VDynamicInlineString(inInlineCapacity);
}

VString* VString::Clone() const
{
    return new VString(*this);
}

const VString_info& VString::Info()
{
    // A function-local static is built once, even with concurrent first calls.
    static const VString_info sInfo;
    return sInfo;
}

const VValueInfo* VString::GetValueInfo() const
{
    return &Info();
}

const VString& VString::GetEmptyString()
{
    static const VString sEmpty;
    return sEmpty;
}

// Assignment

VString& VString::operator=(VString&& inOther) noexcept
{
    if (this == &inOther)
    {
        return *this;
    }
    // Same split as the move constructor, but a taken buffer leaves this string not null whatever
    // the source's flag.
    if (!inOther.IsInline() && (inOther.fFlags & kBorrowed) == 0)
    {
        _TakeBuffer(inOther, inOther.fFlags & kUncounted);
        fFlags &= static_cast<uint8_t>(~kNull);
        SetDirty(true);
    }
    else
    {
        FromString(inOther);
    }
    return *this;
}

void VString::FromString(const VString& inString)
{
    if (inString.IsNull())
    {
        SetNull(true);
        return;
    }
    // The same buffer (a shared counted one, or self-assignment) needs no reference change: only
    // the length is taken.
    if (inString.fString == fString)
    {
        fLength = inString.fLength;
    }
    else if (inString._HasCountedBuffer())
    {
        RetainCountedBuffer(inString.fString, inString.fMaxLength);
        _ReleaseBuffer();
        fString = inString.fString;
        fLength = inString.fLength;
        fMaxLength = inString.fMaxLength;
        // Bits 0: this string now holds a reference of its own, whether or not the source held
        // one.
        _SetBufferBits(0);
    }
    else
    {
        _CopyUnits(inString.fString, inString.fLength);
    }
    fFlags &= static_cast<uint8_t>(~kNull);
    SetDirty(true);
}

void VString::FromString(const VInlineString& inInlineString)
{
    UniChar* buffer = inInlineString.fString;
    if (buffer != fString || IsInline())
    {
        if (buffer != nullptr)
        {
            RetainCountedBuffer(buffer, inInlineString.fMaxLength);
            _ReleaseBuffer();
            fString = buffer;
            fLength = inInlineString.fLength;
            fMaxLength = inInlineString.fMaxLength;
            _SetBufferBits(0);
        }
        else
        {
            // A null record buffer stands for the empty string.
            _Clear();
        }
    }
    else
    {
        // The record's buffer is already this string's: only the length changes, and no extra
        // reference is taken.
        fLength = inInlineString.fLength;
    }
    fFlags &= static_cast<uint8_t>(~kNull);
    SetDirty(true);
}

void VString::FromUniChar(UniChar inUniChar)
{
    if (inUniChar == 0)
    {
        Clear(); // a 0 unit names no character: the empty string
        return;
    }
    FromUniCString(&inUniChar, 1);
}

void VString::FromUniCString(const UniChar* inUniCString, int32_t inLength)
{
    if (inUniCString == nullptr)
    {
        inLength = 0;
    }
    else if (inLength < 0)
    {
        inLength = UniCStringLength(inUniCString);
    }
    _CopyUnits(inUniCString, inLength);
    fFlags &= static_cast<uint8_t>(~kNull);
    SetDirty(true);
}

UniChar* VString::RetainBuffer(int32_t& outLength, int32_t& outCapacity) const
{
    outLength = 0;
    outCapacity = 0;
    if (IsNull() || fLength == 0)
    {
        return nullptr;
    }
    if (_HasCountedBuffer())
    {
        RetainCountedBuffer(fString, fMaxLength);
        outLength = fLength;
        outCapacity = fMaxLength;
        return fString;
    }
    // An exact fit. Length 5 gives CountIndex 6 and 8 units: text at 0 to 4, terminator at 5,
    // count at 6 and 7. Capacity equals the length, so a holder that writes must grow.
    int64_t units = CountIndex(fLength) + 2;
    VCppMemMgr* manager = sCppMemMgr;
    UniChar* buffer = manager == nullptr
                          ? nullptr
                          : static_cast<UniChar*>(manager->Malloc(
                                static_cast<size_t>(units) * sizeof(UniChar), false, kTagStringRetained));
    if (buffer == nullptr)
    {
        return nullptr;
    }
    CopyUnitsRaw(buffer, fString, fLength);
    buffer[fLength] = 0;
    // One reference, owned by the caller.
    BufferCount(buffer, fLength).store(1, std::memory_order_relaxed);
    outLength = fLength;
    outCapacity = fLength;
    return buffer;
}

bool VString::AdoptBlock(UniChar* inBlock, int32_t inLength, int64_t inBlockUnits)
{
    constexpr int32_t kMaxCapacity = 0x7FFFFFFC;
    if (inBlock == nullptr || sCppMemMgr == nullptr || inLength < 0 || inLength > kMaxCapacity ||
        inBlockUnits < static_cast<int64_t>(inLength) + kAdoptedBlockExtraUnits)
    {
        return false;
    }
    // The count's two units lie at CountIndex(capacity) <= capacity + 2, within the block.
    const auto capacity =
        static_cast<int32_t>(std::min<int64_t>(inBlockUnits - kAdoptedBlockExtraUnits, kMaxCapacity));
    // Capacity is the block size less four. A block of 16 units with length 10 gives capacity 12
    // and CountIndex 14, so the count fills units 14 and 15, the last two of the block.
    _SetBuffer(inBlock, inLength, capacity, 0);
    fString[inLength] = 0;
    // The string holds the only reference; from here the block is released through
    // ReleaseCountedBuffer like any counted buffer.
    BufferCount(inBlock, capacity).store(1, std::memory_order_relaxed);
    fFlags &= static_cast<uint8_t>(~kNull);
    SetDirty(true);
    return true;
}

void VInlineString::Retain() const
{
    if (fString != nullptr)
    {
        RetainCountedBuffer(fString, fMaxLength);
    }
}

void VInlineString::Release()
{
    UniChar* buffer = fString;
    if (buffer != nullptr)
    {
        ReleaseCountedBuffer(buffer, fMaxLength);
    }
    // The record is emptied so that a second Release finds nothing to drop.
    fString = nullptr;
    fLength = 0;
    fMaxLength = 0;
}

void VString::Swap(VString& ioOther)
{
    if (this == &ioOther)
    {
        return;
    }
    // Three moves through a temporary. Only moving inline text copies and can fail, so each step
    // is checked.
    VString holder;
    if (!holder._TakeContent(*this))
    {
        // Nothing has moved yet, so both strings are as they were.
        return;
    }
    if (!_TakeContent(ioOther))
    {
        _TakeContent(holder); // holder has a heap buffer or nothing: this cannot fail
        return;
    }
    ioOther._TakeContent(holder);
    // _TakeContent moves no null bit, so the null flags are exchanged here.
    uint8_t thisNull = fFlags & kNull;
    fFlags = static_cast<uint8_t>((fFlags & ~kNull) | (ioOther.fFlags & kNull));
    ioOther.fFlags = static_cast<uint8_t>((ioOther.fFlags & ~kNull) | thisNull);
    SetDirty(true);
    ioOther.SetDirty(true);
}

bool VString::_TakeContent(VString& ioOther)
{
    if (!ioOther.IsInline())
    {
        // The buffer bits go along, so a borrowed or uncounted buffer keeps its rules in the new
        // holder.
        _TakeBuffer(ioOther, ioOther.fFlags & kBufferBits);
        return true;
    }
    // Inline text lives inside ioOther's object and cannot be moved: it is copied into this
    // string's buffer.
    if (!_CopyUnits(ioOther.fString, ioOther.fLength))
    {
        return false;
    }
    ioOther._ResetToInline();
    return true;
}

void VString::Clear()
{
    _Clear();
    fFlags &= static_cast<uint8_t>(~kNull);
    SetDirty(true);
}

void VString::_Clear()
{
    _ReleaseBuffer();
    _ResetToInline();
}

void VString::DoNullChanged()
{
    if (IsNull())
    {
        // A null string keeps no text.
        _Clear();
    }
}

// Buffers

void VString::_ReleaseBuffer()
{
    // Inline units and borrowed storage are never freed here. That includes the C-library blocks
    // made before the memory manager existed, which carry kBorrowed.
    if (IsInline() || (fFlags & kBorrowed) != 0)
    {
        return;
    }
    if ((fFlags & kUncounted) != 0)
    {
        // An uncounted own block has no other holder, so it is freed directly.
        if (VCppMemMgr* manager = sCppMemMgr)
        {
            manager->Free(fString);
        }
    }
    else
    {
        ReleaseCountedBuffer(fString, fMaxLength);
    }
}

void VString::_ResetToInline()
{
    // No release here: callers have either released the buffer (_Clear) or handed it on
    // (_TakeBuffer).
    fString = fInlineBuffer;
    fString[0] = 0;
    fLength = 0;
    fMaxLength = fInlineCapacity;
    _SetBufferBits(0);
}

bool VString::_IsWritable(int32_t inNewLength) const
{
    // Room is checked first. Then inline storage is always the object's own, a borrowed buffer
    // depends on the lender, an uncounted one is owned, and a counted one depends on its count.
    if (fMaxLength < inNewLength)
    {
        return false;
    }
    if (IsInline())
    {
        return true;
    }
    if ((fFlags & kBorrowed) != 0)
    {
        // Literals and other holders' buffers are read-only; only a caller's lent buffer is not.
        return (fFlags & kCallerWritable) != 0;
    }
    if ((fFlags & kUncounted) != 0)
    {
        return true;
    }
    // A slab buffer's mark keeps its count above 1: it is copied before a change.
    return BufferCount(fString, fMaxLength).load(std::memory_order_acquire) < 2;
}

bool VString::_EnsureWritable(int32_t inNewLength, bool inKeepContent)
{
    if (inNewLength < 0)
    {
        _ThrowError(VE_STRING_ALLOC_FAILED);
        return false;
    }
    // A new buffer is made only when the present one cannot take the length in place.
    return _IsWritable(inNewLength) || _ReallocBuffer(inNewLength, inKeepContent);
}

bool VString::_CopyUnits(const UniChar* inUnits, int32_t inLength)
{
    if (inLength < 0)
    {
        _ThrowError(VE_STRING_ALLOC_FAILED);
        return false;
    }
    if (!_IsWritable(inLength))
    {
        // The source may live in the buffer that the reallocation gives up: copy it out first.
        if (inUnits >= fString && inUnits < fString + fMaxLength + 1)
        {
            // The temporary holds a copy outside this buffer, so the recursive call takes the
            // reallocation path and ends. A shorter temporary means its allocation failed.
            VString source(inUnits, inLength);
            return source.fLength == inLength && _CopyUnits(source.fString, inLength);
        }
        if (!_ReallocBuffer(inLength, false))
        {
            return false;
        }
    }
    CopyUnitsRaw(fString, inUnits, inLength);
    fString[inLength] = 0;
    fLength = inLength;
    return true;
}

int64_t VString::ComputeProgressiveResize(int32_t inOldLength, int32_t inNewLength)
{
    // Short strings get 8 units: capacity 5.
    if (inNewLength < 6)
    {
        return 8;
    }
    // About a fifth extra. Growing from 50 to 100 units gives extra 20 and size (100 + 20 + 8)
    // rounded down to 128, capacity 125. A first allocation or a same-length copy gets only 2
    // extra: 100 from 0 gives 104.
    int64_t extra = std::min<int64_t>((static_cast<int64_t>(inNewLength) + 1) / 5, kMaxExtraUnits);
    if (extra < 3 || inOldLength == 0 || inOldLength == inNewLength)
    {
        extra = 2;
    }
    // Sizes are multiples of 8, so the capacity (size - 3) is odd and CountIndex(capacity) is size
    // - 2: the count fills the last two units.
    int64_t size = (static_cast<int64_t>(inNewLength) + extra + 8) & ~int64_t{7};
    if (size > kMaxAllocUnits && inNewLength < 0x7FFFFFFD)
    {
        // Near the limit the spare room is dropped for an exact fit: 0x7FFFFFF0 units give size
        // 0x7FFFFFF4, capacity 0x7FFFFFF1.
        size = CountIndex(inNewLength) + 2;
    }
    return size > kMaxAllocUnits ? 0 : size;
}

bool VString::_ReallocBuffer(int32_t inNewLength, bool inKeepContent)
{
    if (inNewLength < 0)
    {
        _ThrowError(VE_STRING_ALLOC_FAILED);
        return false;
    }
    // The units that survive the move; 0 when the caller will overwrite them.
    int32_t keep = inKeepContent ? std::min(fLength, inNewLength) : 0;

    // A length that the inline buffer holds moves the text back there and gives up the heap
    // buffer.
    if (fInlineCapacity >= inNewLength)
    {
        if (!IsInline())
        {
            CopyUnitsRaw(fInlineBuffer, fString, keep);
            _ReleaseBuffer();
            fString = fInlineBuffer;
            _SetBufferBits(0);
            fString[keep] = 0;
            fLength = keep;
            fMaxLength = fInlineCapacity;
        }
        return true;
    }

    VCppMemMgr* manager = sCppMemMgr;
    UniChar* buffer = nullptr;
    int32_t capacity = 0;
    uint8_t bits = 0;
    if (manager != nullptr)
    {
        int64_t size = ComputeProgressiveResize(fLength, inNewLength);
        if (size == 0)
        {
            _ThrowError(VE_STRING_ALLOC_FAILED);
            return fMaxLength >= inNewLength;
        }
        buffer = static_cast<UniChar*>(
            manager->Malloc(static_cast<size_t>(size) * sizeof(UniChar), false, kTagString));
        // Three units beyond the capacity: the terminator and the two of the count.
        capacity = static_cast<int32_t>(size - 3);
    }
    else
    {
        // Before the memory manager exists (static initialisation): an exact fit from the C
        // library, never freed, and so never shared either.
        buffer = static_cast<UniChar*>(std::malloc((static_cast<size_t>(inNewLength) + 1) * sizeof(UniChar)));
        capacity = inNewLength;
        bits = kBorrowed | kUncounted | kCallerWritable;
    }
    if (buffer == nullptr)
    {
        _ThrowError(VE_STRING_ALLOC_FAILED);
        return false;
    }
    // The kept units are copied before the old buffer is released, since they come from it.
    CopyUnitsRaw(buffer, fString, keep);
    _ReleaseBuffer();
    fString = buffer;
    fLength = keep;
    fMaxLength = capacity;
    fString[keep] = 0;
    _SetBufferBits(bits);
    if (bits == 0)
    {
        // Only a manager buffer gets a count; the C-library block is marked borrowed and uncounted
        // instead.
        BufferCount(buffer, capacity).store(1, std::memory_order_relaxed);
    }
    return fMaxLength >= inNewLength;
}

bool VString::EnsureSize(int32_t inLength, bool inKeepContent)
{
    return _EnsureWritable(inLength, inKeepContent);
}

UniChar* VString::GetCPointerForWrite(int32_t inLength)
{
    // The larger of the two lengths, so that asking for less never cuts the present text.
    return _EnsureWritable(std::max(inLength, fLength), true) ? fString : nullptr;
}

bool VString::Validate(int32_t inLength)
{
    if (inLength < 0 || inLength > fMaxLength)
    {
        return false;
    }
    // Writing the terminator must not reach a literal or a shared buffer.
    if (!_EnsureWritable(fLength > inLength ? fLength : inLength, true))
    {
        return false;
    }
    fLength = inLength;
    fString[fLength] = 0;
    fFlags &= static_cast<uint8_t>(~kNull);
    SetDirty(true);
    return true;
}

UniChar VString::GetUniChar(int32_t inPos) const
{
    if (inPos < 1 || inPos > fLength || IsNull())
    {
        return 0;
    }
    // Positions are 1-based.
    return fString[inPos - 1];
}

bool VString::SetUniChar(int32_t inPos, UniChar inUniChar)
{
    if (inPos < 1 || inPos > fLength || IsNull())
    {
        return false;
    }
    // A shared or borrowed buffer is copied first, so that no other holder sees the change.
    if (!_EnsureWritable(fLength, true))
    {
        return false;
    }
    fString[inPos - 1] = inUniChar;
    SetDirty(true);
    return true;
}

bool VString::IsStringValid() const
{
    // Only own heap blocks come from the memory manager and can be checked by it.
    if (!IsInline() && (fFlags & kBorrowed) == 0)
    {
        VCppMemMgr* manager = sCppMemMgr;
        if (manager != nullptr && !manager->CheckPtr(fString))
        {
            return false;
        }
    }
    return fLength == 0 || fString[fLength] == 0;
}

uint32_t VString::GetBufferRefCount() const
{
    // The slab mark is masked off, so a fresh slab buffer reports 1.
    return _HasCountedBuffer()
               ? BufferCount(fString, fMaxLength).load(std::memory_order_acquire) & ~kSlabBufferMark
               : 0;
}

size_t VString::SlabBufferBytes(int32_t inLength)
{
    // Length 5: CountIndex 6 plus the 2 count units gives 8 units, or 16 bytes.
    return static_cast<size_t>(CountIndex(inLength) + 2) * sizeof(UniChar);
}

UniChar* VString::MakeSlabBuffer(void* inBlock, const UniChar* inUnits, int32_t inLength)
{
    auto* buffer = static_cast<UniChar*>(inBlock);
    CopyUnitsRaw(buffer, inUnits, inLength);
    buffer[inLength] = 0;
    // Raw value 2^31 + 1: one reference, and as a number it stays at 2^31 or more, so _IsWritable
    // always refuses it.
    BufferCount(buffer, inLength).store(kSlabBufferMark | 1, std::memory_order_relaxed);
    return buffer;
}

CharSet VString::DebugDump(char* ioBuffer, int& ioSize) const
{
    // ioSize 9 and length 10 give min(20, 7) = 7 bytes, cut to 6 (three units).
    int64_t bytes = std::min<int64_t>(2 * static_cast<int64_t>(fLength), static_cast<int64_t>(ioSize) - 2);
    if (bytes < 0)
    {
        bytes = 0;
    }
    bytes &= ~int64_t{1}; // whole units only
    std::memcpy(ioBuffer, fString, static_cast<size_t>(bytes));
    ioSize = static_cast<int>(bytes);
    return CharSet::VTC_UTF_16;
}

// Value model

void VString::FromValue(const VValueSingle& inValue)
{
    if (inValue.IsNull())
    {
        // A null source makes this string null; any other source writes its text here through its
        // GetString.
        SetNull(true);
        return;
    }
    inValue.GetString(*this);
}

void VString::GetVUUID(VUUID& outValue) const
{
    outValue.FromString(*this);
}

void VString::FromVUUID(const VUUID& inValue)
{
    inValue.GetString(*this);
}

bool VString::FromValueSameKind(const VValue* inValue)
{
    // The cast relies on inValue being a VString.
    FromString(*static_cast<const VString*>(inValue));
    return true;
}

const void* VString::LoadFromPtr(const void* inData, bool /*inRefOnly*/)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(inData);
    int32_t length;
    // The stored form is an int32 length in native order followed by the units, with no alignment,
    // hence memcpy.
    std::memcpy(&length, bytes, sizeof(length));
    // A negative length reads as 0.
    length = std::max(length, 0);
    if (_EnsureWritable(length, false))
    {
        std::memcpy(fString, bytes + 4, static_cast<size_t>(length) * sizeof(UniChar));
        fLength = length;
        fString[length] = 0;
    }
    fFlags &= static_cast<uint8_t>(~kNull);
    SetDirty(true);
    // The end of the record is returned even when the string could not grow, so the reader keeps
    // its place.
    return bytes + 4 + static_cast<size_t>(length) * sizeof(UniChar);
}

void* VString::WriteToPtr(void* ioData, bool /*inRefOnly*/, size_t inMax) const
{
    int32_t length = fLength;
    if (inMax != 0 && 4 + 2 * static_cast<size_t>(length) > inMax)
    {
        // inMax 0 means no limit. A record that does not fit keeps as many units as do: inMax 10
        // with length 5 (14 bytes) keeps 3 units.
        length = inMax < 4 ? 0 : static_cast<int32_t>((inMax - 4) / 2);
    }
    unsigned char* bytes = static_cast<unsigned char*>(ioData);
    std::memcpy(bytes, &length, sizeof(length));
    std::memcpy(bytes + 4, fString, static_cast<size_t>(length) * sizeof(UniChar));
    return bytes + 4 + static_cast<size_t>(length) * sizeof(UniChar);
}

size_t VString::GetSpace(size_t inMax) const
{
    size_t size = 4 + 2 * static_cast<size_t>(fLength);
    // Capped at inMax when one is given.
    return inMax != 0 && size >= inMax ? inMax : size;
}

// Descriptor of kind 10

VValue* VString_info::Generate() const
{
    return new VString();
}

VValue* VString_info::Generate(VBlob* /*inBlob*/) const
{
    return new VString();
}

VValue* VString_info::LoadFromPtr(const void* inData, bool inRefOnly) const
{
    // A new string holding the record, owned by the caller.
    VString* text = new VString();
    text->LoadFromPtr(inData, inRefOnly);
    return text;
}

void* VString_info::ByteSwapPtr(void* inData, bool inFromHost) const
{
    unsigned char* bytes = static_cast<unsigned char*>(inData);
    uint32_t stored;
    std::memcpy(&stored, bytes, 4);
    uint32_t swapped = __builtin_bswap32(stored);
    // The length must be read in host order: as stored when swapping from the host, after the swap
    // otherwise.
    int32_t length = static_cast<int32_t>(inFromHost ? stored : swapped);
    length = std::max(length, 0);
    std::memcpy(bytes, &swapped, 4);
    UniChar* units = reinterpret_cast<UniChar*>(bytes + 4);
    for (int32_t i = 0; i < length; ++i)
    {
        UniChar unit;
        std::memcpy(&unit, units + i, 2);
        // Each unit's two bytes are exchanged; memcpy is used because the units may be unaligned.
        unit = static_cast<UniChar>((unit >> 8) | (unit << 8));
        std::memcpy(units + i, &unit, 2);
    }
    return bytes + 4 + static_cast<size_t>(length) * sizeof(UniChar);
}

size_t VString_info::GetSizeOfValueDataPtr(const void* inPtr) const
{
    int32_t length;
    std::memcpy(&length, inPtr, sizeof(length));
    // A negative stored length counts as 0, as LoadFromPtr reads it.
    return 4 + 2 * static_cast<size_t>(std::max(length, 0));
}

} // namespace zorn
