/*
 * Implements the process logger. Producers stamp records and swap them into a ring whose slots are
 * constructed as they are first reached, under fRingLock. Flush swaps that ring for an empty
 * spare, hands the taken records to every listener under fListenerLock, and then empties them so
 * the spare is ready for the next take-out. The "Logger" task is made by the first AddLogListener
 * and calls Flush in a loop. Filing wakes it early when the ring wraps or first reaches
 * kWakeCount. Stop kills the task and waits for it.
 */
#include "toolbox/process/VLogger.h"

#include "toolbox/kernel/hooks/IProcessServices.h"
#include "toolbox/kernel/strings/VString.h"
#include "toolbox/kernel/tasks/VTask.h"
#include "toolbox/kernel/values/ILoggerBagKeys.h"
#include "toolbox/kernel/values/VTime.h"
#include "toolbox/kernel/values/VValueBag.h"

#include <algorithm>

namespace zorn
{

// ---- Life ----

// Made without value-initialisation: the slots' memory is left untouched until filed.
VLogger::VLogger() : fRing(new Ring), fSpare(new Ring) {}

VLogger::Ring::~Ring()
{
    // Only the first fMade slots were constructed with placement new, so only those are destroyed;
    // the rest of fSlots is raw memory.
    for (size_t i = 0; i < fMade; ++i)
    {
        (*this)[i].~VLogRecord();
    }
}

VLogRecord& VLogger::Ring::Slot(size_t inIndex)
{
    // Filing moves one index at a time from 0, so the first time a ring reaches index fMade, that
    // slot is constructed. For example, with fMade 3, Slot(3) builds slot 3 and fMade becomes 4.
    // Later passes reuse the slot as it is.
    if (inIndex == fMade)
    {
        new (fSlots + inIndex * sizeof(VLogRecord)) VLogRecord();
        ++fMade;
    }
    return (*this)[inIndex];
}

VLogger::~VLogger()
{
    {
        // The listener list is emptied first, so any flush the still-running task makes from here
        // on delivers to nobody.
        StLocker<VCriticalSection> lock(&fListenerLock);
        for (ILogListener* listener : fListeners)
        {
            listener->Release();
        }
        fListeners.clear();
    }
    {
        StLocker<VCriticalSection> lock(&fRingLock);
        // Pending records are taken out and emptied without being delivered.
        std::vector<const VLogRecord*> pending;
        _TakePending(pending);
        _ClearTaken(pending);
    }
    // Stop waits up to kStopWaitMs for the task to die; exchange then leaves fTask null before the
    // logger's own reference is released.
    Stop();
    if (VTask* task = fTask.exchange(nullptr))
    {
        task->Release();
    }
}

void VLogger::Start()
{
    fStarted.store(true, std::memory_order_release);
}

void VLogger::Stop()
{
    if (VTask* task = fTask.load(std::memory_order_acquire))
    {
        task->Kill();
        task->WaitForDeath(kStopWaitMs);
    }
}

bool VLogger::IsStarted() const
{
    return fStarted.load(std::memory_order_acquire);
}

// ---- Levels ----

bool VLogger::ShouldLog(EMessageLevel inLevel) const
{
    // Before Start no level passes. Otherwise bit (level modulo 32) of the mask decides: with the
    // default 0xF0, levels 4 to 7 pass and 0 to 3 do not.
    if (!fStarted.load(std::memory_order_relaxed))
    {
        return false;
    }
    return ((fLevelMask.load(std::memory_order_relaxed) >> (static_cast<uint32_t>(inLevel) % 32)) & 1u) != 0;
}

bool VLogger::WithTag(uint32_t inBit, bool inOn)
{
    const uint32_t bit = 1u << (inBit % 32);
    // fetch_or and fetch_and return the mask as it was before the change. For example, with mask
    // 0xF0, WithTag(4, false) leaves 0xE0 and returns true.
    const uint32_t old = inOn ? fLevelMask.fetch_or(bit) : fLevelMask.fetch_and(~bit);
    return (old & bit) != 0;
}

// ---- Filing ----

void VLogger::LogBag(VValueBag* ioRecord)
{
    // A bag without a level counts as EML_Information. Time and sequence are added only when
    // absent, so stamps already in the bag are kept.
    int32_t level = EML_Information;
    ioRecord->GetLong(ILoggerBagKeys::level(), level);
    if (!ShouldLog(static_cast<EMessageLevel>(level)))
    {
        return;
    }
    if (!ioRecord->AttributeExists(ILoggerBagKeys::time()))
    {
        ioRecord->SetTime(ILoggerBagKeys::time(), VTime(eInitWithCurrentTime));
    }
    if (!ioRecord->AttributeExists(ILoggerBagKeys::sequence()))
    {
        ioRecord->SetLong8(ILoggerBagKeys::sequence(), GetSequenceNumber());
    }
    VLogRecord record;
    record.SetBag(ioRecord);
    _FileLocked(record);
}

void VLogger::LogMessage(EMessageLevel inLevel, const VString& inMessage, const VString& inSource)
{
    if (!ShouldLog(inLevel))
    {
        return;
    }
    // The record a bag would carry (source, level, message, time, sequence), kept as fields: the
    // bag is made at delivery only for a listener that asks for one.
    VLogRecord record;
    // An empty source becomes the process's log source identifier, or an empty text when there are
    // no process services.
    if (!inSource.IsEmpty())
    {
        record.SetFields(inLevel, inSource, inMessage, VLogRecord::NowMilliseconds(), GetSequenceNumber());
    }
    else
    {
        IProcessServices* process = IProcessServices::Get();
        record.SetFields(inLevel, process != nullptr ? process->GetLogSourceIdentifier() : VString(),
                         inMessage, VLogRecord::NowMilliseconds(), GetSequenceNumber());
    }
    _FileLocked(record);
}

void VLogger::_FileLocked(VLogRecord& ioRecord)
{
    bool wake = false;
    {
        StLocker<VCriticalSection> lock(&fRingLock);
        // After _File, the record holds the slot's previous content. The task is woken outside the
        // lock.
        wake = _File(ioRecord);
    }
    // ioRecord now holds what the slot held: a dropped record, released here, outside the lock.
    if (wake)
    {
        if (VTask* task = fTask.load(std::memory_order_acquire))
        {
            task->WakeUp();
        }
    }
}

void VLogger::AddLogBag(VValueBag* inRecord)
{
    VLogRecord record;
    record.SetBag(inRecord);
    // The wake result is ignored here, so a record added this way waits for the next periodic
    // flush.
    _File(record);
}

bool VLogger::_File(VLogRecord& ioRecord)
{
    bool wrapped = false;
    // At kRingSize the index goes back to 0 and fWrapped stays set until the next take-out, so the
    // oldest slots are overwritten.
    if (fCount >= kRingSize)
    {
        fWrapped = true;
        fCount = 0;
        wrapped = true;
    }
    VLogRecord& slot = fRing->Slot(static_cast<size_t>(fCount));
    // A slot that is still filled means an undelivered record is being overwritten.
    if (!slot.IsEmpty())
    {
        fDropped.fetch_add(1, std::memory_order_relaxed);
    }
    slot.Swap(ioRecord);
    ++fCount;
    // Wakes at each wrap, and at kWakeCount only on the first pass. After a wrap, reaching 750
    // again does not wake the task; the wrap already did.
    return wrapped || (!fWrapped && fCount == kWakeCount);
}

void VLogger::GetRingState(int32_t& outCount, bool& outWrapped)
{
    StLocker<VCriticalSection> lock(&fRingLock);
    outCount = fCount;
    outWrapped = fWrapped;
}

// ---- Delivery ----

void VLogger::_TakePending(std::vector<const VLogRecord*>& ioRecords)
{
    // With nothing filed, the rings are not swapped, so the spare stays empty.
    if (fCount == 0)
    {
        return;
    }
    // Producers now file into the empty ring while the taken records stay in fSpare. After a wrap
    // with fCount 10, the order is slots 10 to 999 and then 0 to 9.
    fRing.swap(fSpare);
    Ring& taken = *fSpare;
    auto take = [&](int32_t inFrom, int32_t inTo)
    {
        for (int32_t i = inFrom; i < inTo; ++i)
        {
            ioRecords.push_back(&taken[static_cast<size_t>(i)]);
        }
    };
    if (fWrapped)
    {
        take(fCount, kRingSize);
    }
    take(0, fCount);
    fCount = 0;
    fWrapped = false;
}

void VLogger::_ClearTaken(const std::vector<const VLogRecord*>& inRecords)
{
    for (const VLogRecord* record : inRecords)
    {
        // Clear empties each record in place, which readies the spare ring for the next swap.
        const_cast<VLogRecord*>(record)->Clear();
    }
}

std::vector<const VValueBag*> VLogger::Read()
{
    std::vector<const VLogRecord*> taken;
    _TakePending(taken);
    std::vector<const VValueBag*> records;
    records.reserve(taken.size());
    for (const VLogRecord* record : taken)
    {
        const VValueBag* bag = record->GetBag();
        // Each bag gets one extra reference, owned by the caller, before its record is emptied.
        bag->Retain();
        records.push_back(bag);
    }
    _ClearTaken(taken);
    return records;
}

void VLogger::Flush()
{
    // Whole flushes are serialised, so batches are delivered in take order and the spare is not
    // swapped in again before _ClearTaken empties it.
    StLocker<VCriticalSection> order(&fFlushLock);
    std::vector<const VLogRecord*> records;
    {
        StLocker<VCriticalSection> lock(&fRingLock);
        records.reserve(static_cast<size_t>(fWrapped ? kRingSize : fCount));
        _TakePending(records);
    }
    if (records.empty())
    {
        return;
    }
    {
        StLocker<VCriticalSection> lock(&fListenerLock);
        // Every listener gets the same batch of pointers, newest listener first.
        for (ILogListener* listener : fListeners)
        {
            listener->PutRecords(records);
        }
    }
    // The spare ring is this flush's alone until its records are emptied (the flush lock).
    _ClearTaken(records);
}

// ---- Listeners ----

bool VLogger::AddLogListener(ILogListener* inListener)
{
    if (inListener == nullptr)
    {
        return false;
    }
    {
        StLocker<VCriticalSection> lock(&fListenerLock);
        if (std::find(fListeners.begin(), fListeners.end(), inListener) != fListeners.end())
        {
            return false;
        }
        // The reference taken here is released by RemoveLogListener or the destructor.
        inListener->Retain();
        fListeners.insert(fListeners.begin(), inListener);
    }
    if (fTask.load(std::memory_order_acquire) == nullptr)
    {
        auto* task = new VTask(kTaskStackSize, eTaskStylePreemptive, [this] { _Run(); });
        VTask* expected = nullptr;
        // Two callers may both make a task; only the one that sets fTask runs it.
        if (fTask.compare_exchange_strong(expected, task, std::memory_order_acq_rel))
        {
            task->SetName(VString("Logger"));
            task->SetKind(0x4C4F4747); // 'LOGG'
            task->Run();
        }
        else
        {
            task->Release(); // another task made it meanwhile
        }
    }
    return true;
}

bool VLogger::RemoveLogListener(ILogListener* inListener)
{
    // The pending records reach the listeners before one is withdrawn, even when inListener is
    // null.
    Flush();
    if (inListener == nullptr)
    {
        return false;
    }
    StLocker<VCriticalSection> lock(&fListenerLock);
    auto found = std::find(fListeners.begin(), fListeners.end(), inListener);
    if (found == fListeners.end())
    {
        return false;
    }
    fListeners.erase(found);
    inListener->Release();
    return true;
}

void VLogger::_Run()
{
    VTask::ReleaseCurrentActivityToken();
    while (!VTask::IsDying(VTask::GetCurrent()))
    {
        Flush();
        // The period is read at each sleep, so a change applies from the next one.
        VTask::Sleep(fFlushPeriodMs.load(std::memory_order_relaxed));
    }
}

} // namespace zorn
