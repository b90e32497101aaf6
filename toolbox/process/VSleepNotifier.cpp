/*
 * Passes sleep and wake events from the Linux back end to every registered handler, logging each
 * event first. Init makes this object the back end's owner only once the back end's own Init
 * succeeded, and the destructor clears that ownership after releasing all handlers. fLock guards
 * only the handler set: registration changes it under the lock, while _Notify copies it under the
 * lock and then runs the hooks unlocked.
 */
#include "toolbox/process/VSleepNotifier.h"

#include "toolbox/kernel/errors/ILogger.h"
#include "toolbox/kernel/hooks/IProcessServices.h"
#include "toolbox/kernel/tasks/IFiberScheduler.h"
#include "toolbox/kernel/tasks/VTaskMgr.h"
#include "toolbox/kernel/values/VValueBag.h"
#include "toolbox/process/VProcessIPC.h"
#include "toolbox/process/linux/XLinuxSleepNotifier.h"

#include <vector>

namespace zorn
{

// The back end is created here but initialised only by Init, so handlers can be registered before
// Init or without it.
VSleepNotifier::VSleepNotifier() : fBackEnd(std::make_unique<XLinuxSleepNotifier>()) {}

VSleepNotifier::~VSleepNotifier()
{
    // Handlers are released first; the owner link is cleared next, and fBackEnd itself is
    // destroyed after this body.
    UnregisterSleepHandlers();
    if (fBackEnd != nullptr)
    {
        fBackEnd->SetOwner(nullptr);
    }
}

VSleepNotifier* VSleepNotifier::Instance()
{
    VProcessIPC* process = VProcessIPC::GetIPC();
    return process != nullptr ? process->GetSleepNotifier() : nullptr;
}

VError VSleepNotifier::Init()
{
    if (fBackEnd == nullptr)
    {
        return VE_INVALID_PARAMETER;
    }
    VError error = fBackEnd->Init();
    if (error != VE_OK)
    {
        // On failure the owner is never set, so the back end is left without a link to this
        // object.
        return _ThrowError(error);
    }
    fBackEnd->SetOwner(this);
    return VE_OK;
}

VError VSleepNotifier::RegisterSleepHandler(ISleepHandler* inHandler)
{
    if (inHandler == nullptr)
    {
        return VE_INVALID_PARAMETER;
    }
    StLocker<VCriticalSection> lock(&fLock);
    // insert reports false for a duplicate, so a handler registered twice holds one reference and
    // a single unregister removes it.
    if (fHandlers.insert(inHandler).second)
    {
        inHandler->Retain();
    }
    return VE_OK;
}

VError VSleepNotifier::UnregisterSleepHandler(ISleepHandler* inHandler)
{
    if (inHandler == nullptr)
    {
        return VE_INVALID_PARAMETER;
    }
    StLocker<VCriticalSection> lock(&fLock);
    // An unknown handler erases nothing and is not released, but still gives VE_OK.
    if (fHandlers.erase(inHandler) != 0)
    {
        inHandler->Release();
    }
    return VE_OK;
}

VError VSleepNotifier::UnregisterSleepHandlers()
{
    StLocker<VCriticalSection> lock(&fLock);
    for (ISleepHandler* handler : fHandlers)
    {
        handler->Release();
    }
    fHandlers.clear();
    return VE_OK;
}

size_t VSleepNotifier::CountSleepHandlers() const
{
    StLocker<VCriticalSection> lock(&fLock);
    return fHandlers.size();
}

void VSleepNotifier::HaveSleepNotification()
{
    _Notify(true);
}

void VSleepNotifier::HaveWakeupNotification()
{
    _Notify(false);
}

void VSleepNotifier::_Notify(bool inSleep)
{
    // An information record, as the process logger's LogMessage builds one: level 4 is the
    // default level, so the record carries no "level".
    IProcessServices* process = IProcessServices::Get();
    ILogger* logger = process != nullptr ? process->GetLogger() : nullptr;
    // The record is built only when the logger takes information messages.
    if (logger != nullptr && logger->ShouldLog(EML_Information))
    {
        VRefPtr<VValueBag> record(new VValueBag(), true);
        record->SetString(VValueBag::StKey("source"), VString("sleepNotifications"));
        record->SetString(VValueBag::StKey("message"),
                          VString(inSleep ? "System is going to sleep" : "System woke up from sleep"));
        logger->LogBag(record.Get());
    }
    // Like the record above, the second argument takes over the reference the call returns; the
    // run-loop flag is set before any hook runs.
    VRefPtr<IFiberScheduler> scheduler(VTaskMgr::Get()->RetainFiberScheduler(), true);
    if (scheduler)
    {
        scheduler->SetSystemCallCFRunloop(true);
    }
    std::vector<VRefPtr<ISleepHandler>> handlers;
    {
        StLocker<VCriticalSection> lock(&fLock);
        for (ISleepHandler* handler : fHandlers)
        {
            handlers.emplace_back(handler);
        }
    }
    // Hooks run in the set's order, by handler address, on whichever thread called
    // HaveSleepNotification or HaveWakeupNotification.
    for (const auto& handler : handlers)
    {
        (void)handler->GetName();
        if (inSleep)
        {
            handler->WillSleep();
        }
        else
        {
            handler->DidWakeUp();
        }
    }
}

} // namespace zorn
