// The hang-up signal in this process, with the handlers installed: a termination signal until the
// program ignores it, then reported once. The signals are sent to a thread of this process with
// pthread_kill, whose handler runs before the call returns (also under ThreadSanitizer, which
// delays a signal sent from outside), and the watcher thread acts on them: these tests run under
// ThreadSanitizer too. Ignoring is for the life of the process: one test does both in turn.
#include "tests/TestTime.h"
#include "toolbox/process/VProcess.h"
#include "toolbox/process/VProcessIPC.h"
#include "toolbox/process/posix/XPosixProcessIPC.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace zorn
{
namespace
{

// A process object without start-up, which counts the quits the watcher asks for and the hang-up
// reports, and lets a test wait for them.
class CountingProcess : public VProcess
{
public:
    void QuitAsynchronously(const VString*) override { Count(fQuits); }
    static void Report() { sCurrent->Count(sCurrent->fReports); }

    // Waits (with a deadline) until the counter reaches inValue; its value then.
    int WaitFor(const int& inCounter, int inValue)
    {
        std::unique_lock lock(fMutex);
        fChanged.wait_until(lock, test::DeadlineIn(std::chrono::seconds(20)),
                            [&] { return inCounter >= inValue; });
        return inCounter;
    }
    int Get(const int& inCounter)
    {
        std::lock_guard lock(fMutex);
        return inCounter;
    }

    int fQuits = 0;
    int fReports = 0;
    static inline CountingProcess* sCurrent = nullptr;

private:
    void Count(int& ioCounter)
    {
        std::lock_guard lock(fMutex);
        ++ioCounter;
        fChanged.notify_all();
    }

    std::mutex fMutex;
    std::condition_variable fChanged;
};

// The signal, taken by this thread (inOnAnotherThread: by a thread of its own).
void Send(int inSignal, bool inOnAnotherThread = false)
{
    if (inOnAnotherThread)
    {
        std::thread([inSignal] { ::pthread_kill(::pthread_self(), inSignal); }).join();
    }
    else
    {
        ::pthread_kill(::pthread_self(), inSignal);
    }
}

TEST(SignalHangUp, ATerminationSignalUntilIgnoredThenReportedOnce)
{
    CountingProcess process;
    CountingProcess::sCurrent = &process;
    XPosixProcessIPC signals;
    ASSERT_TRUE(signals.Init());

    // Before: like SIGTERM, recorded, waking waits, asking for a quit.
    Send(SIGHUP);
    EXPECT_EQ(VProcessIPC::GetInterruptSignal(), SIGHUP);
    EXPECT_STREQ(VProcessIPC::GetInterruptSignalName(), "SIGHUP");
    EXPECT_TRUE(VProcessIPC::SleepUnlessInterrupted(0));
    EXPECT_EQ(process.WaitFor(process.fQuits, 1), 1);

    // After: two hang-ups, on two threads, give one report and no quit. The SIGTERM sent last
    // reaches the watcher after them, so once its quit is asked for, both were seen.
    VProcessIPC::IgnoreHangUp(&CountingProcess::Report);
    Send(SIGHUP);
    EXPECT_EQ(process.WaitFor(process.fReports, 1), 1);
    Send(SIGHUP, true);
    Send(SIGTERM);
    EXPECT_EQ(process.WaitFor(process.fQuits, 2), 2);
    EXPECT_EQ(process.Get(process.fReports), 1);
    EXPECT_EQ(VProcessIPC::GetInterruptSignal(), SIGHUP) << "the first termination signal stays";
}

} // namespace
} // namespace zorn
