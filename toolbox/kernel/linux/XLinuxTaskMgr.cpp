// Linux back end of the kernel, its only folder that calls the system: portable kernel files use
// the C and C++ libraries and ICU only; system calls, /proc, glibc extensions and ABI calls live here.

#include "toolbox/kernel/linux/XLinuxTaskMgr.h"

#include "toolbox/kernel/linux/XLinuxFiber.h"
#include "toolbox/kernel/linux/XLinuxTask.h"
#include "toolbox/kernel/strings/StStringConverter.h"
#include "toolbox/kernel/strings/VString.h"

#include <memory>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace zorn
{

namespace
{

// GetCurrentFreeStackSizeStatic answers this when RLIMIT_STACK is unlimited: 1 MiB (1024 × 1024
// bytes).
constexpr size_t kStackSizeWithoutLimit = 1048576;

// Each thread's own slot, written only through SetCurrentTask. It is null on a thread that runs no
// task, and null again once a task's run has ended on it.
thread_local VTask* tCurrentTask = nullptr;

// A process's main thread has a kernel thread id equal to the process id; every other thread's id
// differs.
bool IsMainThread()
{
    return ::gettid() == ::getpid();
}

} // namespace

XLinuxTask* XLinuxTaskMgr::CreateMain(VTask* inTask)
{
    // The calling thread becomes the task's runner only on success; on failure the current task is
    // left as it was.
    XLinuxTask* task = XLinuxTask_preemptive::CreateForCurrentThread(inTask);
    if (task != nullptr)
    {
        SetCurrentTask(inTask);
    }
    return task;
}

XLinuxTask* XLinuxTaskMgr::Create(VTask* inTask, ETaskStyle inStyle)
{
    if (inStyle == eTaskStylePreemptive)
    {
        // The task's stack size is passed on as asked; the thread creation raises it to at least
        // PTHREAD_STACK_MIN and rounds it up to whole pages. The result is null when the semaphore
        // or the thread cannot be made.
        return XLinuxTask_preemptive::CreateWithThread(inTask, inTask->GetStackSize());
    }
    // A fiber task is made only while fibers are enabled; a disabled setting or any other style
    // gives null.
    if (inStyle == eTaskStyleFiber && IsFibersEnabled())
    {
        return new XLinuxTask_fiber(inTask);
    }
    return nullptr;
}

bool XLinuxTaskMgr::YieldToFiber(VTask* inTask)
{
    VTask* current = GetCurrentTask();
    // Refuses a yield to the calling task itself, a yield from a thread that runs no task, and a
    // yield where either side has no platform task.
    if (inTask == nullptr || current == nullptr || inTask == current ||
        current->GetPlatformTask() == nullptr || inTask->GetPlatformTask() == nullptr)
    {
        return false;
    }
    XLinuxTask* from = current->GetPlatformTask();
    XLinuxTask* to = inTask->GetPlatformTask();
    XLinuxFiber* fromFiber = from->GetFiber();
    XLinuxFiber* toFiber = to->GetFiber();
    // A finished fiber's thread is gone: nothing would ever yield back.
    if (fromFiber == nullptr || toFiber == nullptr || toFiber->IsFinished())
    {
        return false;
    }
    // The shared parent must be non-null: two tasks that both have no parent would otherwise
    // compare equal on null and count as siblings.
    const bool siblings = from->GetParentFiber() != nullptr && from->GetParentFiber() == to->GetParentFiber();
    // A fiber task's Run records the caller's fiber as its parent, so after A starts B, a yield
    // from A to B finds B's parent equal to A's fiber.
    const bool parentAndChild = from->GetParentFiber() == toFiber || to->GetParentFiber() == fromFiber;
    if (!siblings && !parentAndChild)
    {
        return false;
    }
    // Returns only when some fiber yields back to fromFiber.
    fromFiber->YieldTo(toFiber);
    return true;
}

XLinuxFiber* XLinuxTaskMgr::GetThreadFiber()
{
    // Lives as long as the thread; destroyed when the thread exits.
    thread_local std::unique_ptr<XLinuxFiber> tFiber;
    if (tFiber == nullptr)
    {
        tFiber.reset(XLinuxFiber::CreateFiberForThread());
    }
    return tFiber.get();
}

VTask* XLinuxTaskMgr::GetCurrentTask()
{
    return tCurrentTask;
}

void XLinuxTaskMgr::SetCurrentTask(VTask* inTask)
{
    tCurrentTask = inTask;
}

int32_t XLinuxTaskMgr::GetCurrentForeignTaskID()
{
    // Cached: locks ask for it on every acquire.
    thread_local const int32_t tForeignID = static_cast<int32_t>(::gettid()) | kForeignIDBit;
    return tForeignID;
}

bool XLinuxTaskMgr::GetCurrentThreadStack(uintptr_t& outLow, size_t& outSize)
{
    struct Stack
    {
        bool fKnown = false;
        uintptr_t fLow = 0;
        size_t fSize = 0;
    };
    // pthread_getattr_np gives the stack's lowest address and its size. When either call fails,
    // fKnown stays false and the caller's outputs are not touched.
    auto read = []
    {
        Stack stack;
        pthread_attr_t attributes;
        if (::pthread_getattr_np(::pthread_self(), &attributes) == 0)
        {
            void* address = nullptr;
            stack.fKnown = ::pthread_attr_getstack(&attributes, &address, &stack.fSize) == 0;
            stack.fLow = reinterpret_cast<uintptr_t>(address);
            ::pthread_attr_destroy(&attributes);
        }
        return stack;
    };
    Stack stack;
    if (IsMainThread())
    {
        // A function-local static, so it is read once for the whole process, and C++ makes that
        // first read thread-safe.
        static const Stack sMain = read();
        stack = sMain;
    }
    else
    {
        stack = read();
    }
    if (stack.fKnown)
    {
        outLow = stack.fLow;
        outSize = stack.fSize;
    }
    return stack.fKnown;
}

size_t XLinuxTaskMgr::ComputeMainTaskStackSize()
{
    if (IsMainThread())
    {
        uintptr_t low = 0;
        size_t size = 0;
        return GetCurrentThreadStack(low, size) ? size : 0;
    }
    // Another thread: the main thread's stack grows up to the stack limit.
    struct rlimit limit;
    // Only for a thread other than the main one. An unlimited limit gives 0, as the header
    // promises when the system gives no size.
    if (::getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    {
        return static_cast<size_t>(limit.rlim_cur);
    }
    return 0;
}

size_t XLinuxTaskMgr::GetCurrentFreeStackSize()
{
    VTask* current = GetCurrentTask();
    if (current != nullptr && current->GetPlatformTask() != nullptr)
    {
        // The task's recorded stack bounds measure free space from the caller's own position.
        return current->GetPlatformTask()->GetFreeStackSize();
    }
    return GetCurrentFreeStackSizeStatic();
}

size_t XLinuxTaskMgr::GetCurrentFreeStackSizeStatic()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    {
        return static_cast<size_t>(limit.rlim_cur);
    }
    return kStackSizeWithoutLimit;
}

std::string XLinuxTaskMgr::BuildThreadName(const VString& inName, int32_t inTaskID)
{
    // UTF-8 for the system; an unpaired surrogate becomes U+FFFD.
    StStringConverter<char> converter(CharSet::VTC_UTF_8);
    const char* utf8 = converter.ConvertString(inName);
    // A failed conversion (null) leaves the name part empty; the id suffix is still appended after
    // it.
    std::string name(utf8 != nullptr ? utf8 : "", utf8 != nullptr ? converter.GetSize() : 0);
    // Example: "Worker" with id 42 becomes "Worker (id = 42)", 16 bytes, which
    // CutToSystemThreadName shortens to "Worker (id = 42".
    name += " (id = " + std::to_string(inTaskID) + ")";
    return name;
}

std::string XLinuxTaskMgr::CutToSystemThreadName(const std::string& inName)
{
    if (inName.size() <= kSystemThreadNameBytes)
    {
        return inName;
    }
    // Because inName is longer than 15 bytes, inName[15] exists. When it is a UTF-8 continuation
    // byte (10xxxxxx), end steps back to that character's lead byte, which is then excluded. For
    // example, an "é" in bytes 14 and 15 leaves a 14-byte name.
    size_t end = kSystemThreadNameBytes;
    // Back to the start of the character that does not fit whole.
    while (end > 0 && (static_cast<unsigned char>(inName[end]) & 0xC0) == 0x80)
    {
        --end;
    }
    return inName.substr(0, end);
}

void XLinuxTaskMgr::SetCurrentThreadName(const VString& inName, int32_t inTaskID)
{
    if (IsMainThread())
    {
        return;
    }
    // pthread_setname_np rejects a name longer than 15 bytes (ERANGE), so the name is cut first.
    std::string name = CutToSystemThreadName(BuildThreadName(inName, inTaskID));
    ::pthread_setname_np(::pthread_self(), name.c_str());
}

} // namespace zorn
