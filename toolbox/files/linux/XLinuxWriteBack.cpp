// Portable files use the C and C++ libraries and ICU only; system calls, /proc and glibc
// extensions live in this linux/ back end.
#include "toolbox/files/linux/XLinuxWriteBack.h"

#include <fcntl.h>
#include <pthread.h>

#include <cerrno>
#include <system_error>

namespace zorn
{

XLinuxWriteBack::XLinuxWriteBack(const XLinuxCopyCalls& inCalls, int inDir, uint64_t inStep)
    : fCalls(inCalls), fDir(inDir), fStep(inStep == 0 ? 1 : inStep)
{
}

XLinuxWriteBack::~XLinuxWriteBack()
{
    _Stop();
}

void XLinuxWriteBack::Add(uint64_t inBytes)
{
    fPending += inBytes;
    if (fPending < fStep || fUnavailable)
    {
        return;
    }
    fPending = 0;
    if (!fHelper.joinable())
    {
        _Start();
        if (fUnavailable)
        {
            return;
        }
    }
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fRequested = true;
    }
    fWake.notify_one();
}

int XLinuxWriteBack::Barrier()
{
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fStopping = true;
    }
    fWake.notify_one();
    // Not waiting for the helper first: a call of its under way and this one share the writing.
    const int failure = fCalls.fSyncfs(fDir) == 0 ? 0 : errno;
    _Stop();
    return failure;
}

void XLinuxWriteBack::_Start()
{
    fHelperDir.Reset(fCalls.fOpenat(fDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!fHelperDir.IsOpen())
    {
        fUnavailable = true;
        return;
    }
    try
    {
        fHelper = std::thread([this] { _Run(); });
        ::pthread_setname_np(fHelper.native_handle(), "Write-back");
    }
    catch (const std::system_error&)
    {
        fUnavailable = true;
        fHelperDir.Reset();
    }
}

void XLinuxWriteBack::_Run()
{
    std::unique_lock<std::mutex> lock(fMutex);
    for (;;)
    {
        fWake.wait(lock, [this] { return fRequested || fStopping; });
        if (fStopping)
        {
            return;
        }
        fRequested = false;
        lock.unlock();
        // What it returns does not matter here: the barrier reports through its own descriptor.
        (void)fCalls.fSyncfs(fHelperDir.Get());
        lock.lock();
    }
}

void XLinuxWriteBack::_Stop()
{
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fStopping = true;
    }
    fWake.notify_one();
    if (fHelper.joinable())
    {
        fHelper.join();
    }
    fHelperDir.Reset();
}

} // namespace zorn
