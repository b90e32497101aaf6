#include "toolbox/json/VJSONCloner.h"

#include "toolbox/json/StJSONNestingGuard.h"
#include "toolbox/json/VJSONArray.h"
#include "toolbox/json/VJSONObject.h"
#include "toolbox/json/VStorageLocker.h"

#include <cstdint>
#include <new>

namespace zorn
{

VJSONCloner::~VJSONCloner()
{
    ReleaseRefCountable(&fLocker);
}

VStorageLocker* VJSONCloner::GetStorageLockerAndAssignIfNecessary()
{
    if (fLocker == nullptr)
    {
        fLocker = new VStorageLocker();
    }
    return fLocker;
}

void VJSONCloner::SetStorageLocker(VStorageLocker* inLocker)
{
    if (inLocker != fLocker)
    {
        RetainRefCountable(inLocker);
        ReleaseRefCountable(&fLocker);
        fLocker = inLocker;
    }
}

VError VJSONCloner::CloneValue(VJSONValue& ioValue)
{
    if (!ioValue.IsObject() && !ioValue.IsArray())
    {
        return VE_OK;
    }
    // The copy takes the value's place before the source's members are copied, and the value may
    // hold the source's last reference: the source is held here until it has been copied. The
    // moved-from value keeps its stamp, which the copy takes.
    const VJSONValue source(std::move(ioValue));
    if (const VJSONObject* object = source.GetObject())
    {
        return CloneObject(object, ioValue);
    }
    return CloneArray(source.GetArray(), ioValue);
}

VError VJSONCloner::CloneObject(const VJSONObject* inSource, VJSONValue& outValue)
{
    return _CloneContainer(inSource, outValue);
}

VError VJSONCloner::CloneArray(const VJSONArray* inSource, VJSONValue& outValue)
{
    return _CloneContainer(inSource, outValue);
}

uint32_t VJSONCloner::TakeStamps(uint32_t inCount)
{
    if (inCount > fStampsLeft)
    {
        if (inCount >= kStampBlock)
        {
            return VJSONValue::NextStamps(inCount);
        }
        fNextStamp = VJSONValue::NextStamps(kStampBlock);
        fStampsLeft = kStampBlock;
    }
    uint32_t first = fNextStamp;
    fNextStamp += inCount;
    fStampsLeft -= inCount;
    return first;
}

VJSONKey VJSONCloner::LendKey(const VJSONKey& inKey)
{
    if (inKey.GetLength() == 0)
    {
        return inKey; // no block to count
    }
    if (fLoans == nullptr)
    {
        fLoans = std::make_unique<LoanSlot[]>(size_t{1} << kLoanBits);
    }
    const char16_t* units = inKey.GetUnits().data();
    const size_t slot = static_cast<size_t>(
        (reinterpret_cast<uintptr_t>(units) >> 3) * 0x9E3779B97F4A7C15ULL >> (64 - kLoanBits));
    LoanSlot& home = fLoans[slot];
    LoanSlot& other = fLoans[slot ^ 1];
    if (home.fLoan.GetKey().GetUnits().data() == units)
    {
        return home.fLoan.Lend();
    }
    if (other.fLoan.GetKey().GetUnits().data() == units)
    {
        return other.fLoan.Lend();
    }
    if (home.fSeen != units)
    {
        // Met once so far: an ordinary copy, as a name used once gains nothing from a loan.
        home.fSeen = units;
        return inKey;
    }
    // Met again: lent from now on, in place of the loan of the two that lent less.
    home.fSeen = nullptr;
    LoanSlot& place = home.fLoan.GetLentCount() <= other.fLoan.GetLentCount() ? home : other;
    place.fLoan.Restart(inKey);
    return place.fLoan.Lend();
}

VError VJSONCloner::CloneMember(const VJSONValue& inSource, VJSONValue& outValue)
{
    fTookCopyAgain = false;
    if (const VJSONObject* object = inSource.GetObject())
    {
        return CloneObject(object, outValue);
    }
    if (const VJSONArray* array = inSource.GetArray())
    {
        return CloneArray(array, outValue);
    }
    outValue = VJSONValue(inSource, outValue.GetStamp());
    return VE_OK;
}

template <class T>
VError VJSONCloner::_CloneContainer(const T* inSource, VJSONValue& outValue)
{
    if (inSource == nullptr)
    {
        outValue.SetUndefined();
        return VE_OK;
    }
    try
    {
        if (inSource->GetRefCount() == 1)
        {
            StJSONNestingGuard guard;
            if (guard.Failed())
            {
                outValue.SetUndefined();
                return guard.GetError();
            }
            VError error = inSource->Clone(outValue, *this);
            fTookCopyAgain = false; // the members' copies set it meanwhile
            return error;
        }
        auto found = fCopies.find(inSource);
        if (found != fCopies.end())
        {
            fTookCopyAgain = true;
            outValue = found->second.fCopy;
            return VE_OK;
        }
        StJSONNestingGuard guard;
        if (guard.Failed())
        {
            outValue.SetUndefined();
            return guard.GetError();
        }
        // The entry exists (undefined) while the source is copied, and the copy is put in it before
        // the source's members are, so that members leading back to the source meet the copy. The
        // map's nodes stay in place while it grows.
        Copy& entry = fCopies
                          .try_emplace(inSource, Copy{VJSONValue(JSON_undefined),
                                                      VRefPtr<const IRefCountable>(inSource)})
                          .first->second;
        VError error = inSource->Clone(entry.fCopy, *this);
        fTookCopyAgain = false;
        outValue = entry.fCopy;
        return error;
    }
    catch (const std::bad_alloc&)
    {
        outValue.SetUndefined();
        return _ThrowError(VE_MEMORY_FULL);
    }
}

} // namespace zorn
