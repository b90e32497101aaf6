// POSIX back end of the process framework: the termination signals (see the header).
#include "toolbox/process/posix/XPosixProcessIPC.h"

#include "toolbox/kernel/linux/XLinuxSystem.h"
#include "toolbox/process/VProcess.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace zorn
{

namespace
{

// The write end of the self-pipe, -1 until the watcher runs. Read by the handler.
std::atomic<int> sSignalPipe{-1};

// The first termination signal received, 0 before any; set once by the handler.
std::atomic<int> sInterruptSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler sets it");

// Set by IgnoreHangUp: SIGHUP is then no termination signal. The handler sends the watcher this
// byte for it instead of the signal's number, and the watcher calls the report once.
std::atomic<bool> sHangUpIgnored{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler reads it");
std::atomic<void (*)()> sHangUpReport{nullptr};
constexpr unsigned char kIgnoredHangUp = 0;

// The signals the handler takes; each blocks the others while it runs.
constexpr int kHandledSignals[] = {SIGTERM, SIGINT, SIGQUIT, SIGHUP};

// The interrupt latch: a pipe that the handler writes one byte into and nobody reads, so that its
// read end stays readable once a termination signal has come. Waits poll it.
struct Latch
{
    int fRead = -1;
    int fWrite = -1;
};
std::atomic<int> sLatchWrite{-1}; // the write end, for the handler

const Latch& InterruptLatch()
{
    static const Latch sLatch = []
    {
        Latch latch;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0)
        {
            latch.fRead = ends[0];
            latch.fWrite = ends[1];
            sLatchWrite.store(ends[1]);
        }
        return latch;
    }();
    return sLatch;
}

constexpr char kInterruptText[] = "\n (ctrl-c has been received - quit)\n\n";

void HandleSignal(int inSignal)
{
    const int savedErrno = errno;
    if (VProcess::Get() != nullptr)
    {
        if (inSignal == SIGINT)
        {
            [[maybe_unused]] ssize_t written = ::write(1, kInterruptText, sizeof(kInterruptText) - 1);
        }
        if (inSignal == SIGHUP && sHangUpIgnored.load())
        {
            [[maybe_unused]] ssize_t written =
                ::write(sSignalPipe.load(std::memory_order_relaxed), &kIgnoredHangUp, 1);
        }
        else if (inSignal == SIGTERM || inSignal == SIGINT || inSignal == SIGQUIT || inSignal == SIGHUP)
        {
            int none = 0;
            sInterruptSignal.compare_exchange_strong(none, inSignal);
            const unsigned char one = 1;
            [[maybe_unused]] ssize_t latched = ::write(sLatchWrite.load(std::memory_order_relaxed), &one, 1);
            const unsigned char number = static_cast<unsigned char>(inSignal);
            [[maybe_unused]] ssize_t written =
                ::write(sSignalPipe.load(std::memory_order_relaxed), &number, 1);
        }
    }
    errno = savedErrno;
}

// Held by the watcher while it asks for a quit or reports a hang-up, and by an object's
// destruction: the quit's task references are released, and the report has returned, before the
// process goes on shutting down.
std::mutex sQuitLock;
int sArmed = 0;               // live objects whose Init succeeded; the watcher acts only then
bool sHangUpReported = false; // the report was called

void WatchSignals(int inReadEnd)
{
    unsigned char number;
    for (;;)
    {
        ssize_t count = ::read(inReadEnd, &number, 1);
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count <= 0)
        {
            return;
        }
        std::lock_guard<std::mutex> lock(sQuitLock);
        if (sArmed == 0)
        {
            continue;
        }
        if (number == kIgnoredHangUp)
        {
            void (*report)() = sHangUpReport.load();
            if (!sHangUpReported && report != nullptr)
            {
                sHangUpReported = true;
                report();
            }
            continue;
        }
        if (VProcess* process = VProcess::Get())
        {
            process->QuitAsynchronously(nullptr);
        }
    }
}

// Makes the pipe and starts the watcher once; whether they run.
bool StartWatcher()
{
    static std::once_flag sOnce;
    static bool sRunning = false;
    std::call_once(sOnce,
                   []
                   {
                       int ends[2];
                       if (::pipe2(ends, O_CLOEXEC) != 0)
                       {
                           return;
                       }
                       // A full pipe drops the signal rather than block the handler.
                       ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
                       // The watcher is born with the handled signals blocked, so the kernel
                       // never hands one to it: a handler that ran on the watcher's own thread
                       // would be fine, but a sanitizer's runtime defers handlers until the
                       // thread leaves its next call, and the watcher's read never returns.
                       sigset_t handled;
                       sigemptyset(&handled);
                       for (int signal : kHandledSignals)
                       {
                           sigaddset(&handled, signal);
                       }
                       sigset_t previous;
                       ::pthread_sigmask(SIG_BLOCK, &handled, &previous);
                       bool started = true;
                       try
                       {
                           std::thread(WatchSignals, ends[0]).detach();
                       }
                       catch (const std::system_error&)
                       {
                           started = false;
                       }
                       ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
                       if (!started)
                       {
                           ::close(ends[0]);
                           ::close(ends[1]);
                           return;
                       }
                       sSignalPipe.store(ends[1]);
                       sRunning = true;
                   });
    return sRunning;
}

} // namespace

XPosixProcessIPC::~XPosixProcessIPC()
{
    Disarm();
}

void XPosixProcessIPC::Disarm()
{
    if (fArmed)
    {
        std::lock_guard<std::mutex> lock(sQuitLock);
        --sArmed;
        fArmed = false;
    }
}

bool XPosixProcessIPC::Init()
{
    InterruptLatch();
    if (!StartWatcher())
    {
        return false;
    }
    for (int signal : kHandledSignals)
    {
        struct sigaction action = {};
        action.sa_handler = HandleSignal;
        sigemptyset(&action.sa_mask);
        for (int other : kHandledSignals)
        {
            if (other != signal)
            {
                sigaddset(&action.sa_mask, other);
            }
        }
        action.sa_flags = SA_RESTART | (signal == SIGQUIT ? SA_RESETHAND : 0);
        if (::sigaction(signal, &action, nullptr) != 0)
        {
            return false;
        }
    }
    if (!fArmed)
    {
        std::lock_guard<std::mutex> lock(sQuitLock);
        ++sArmed;
        fArmed = true;
    }
    return true;
}

int XPosixProcessIPC::GetInterruptSignal()
{
    return sInterruptSignal.load();
}

const char* XPosixProcessIPC::GetSignalName(int inSignal)
{
    switch (inSignal)
    {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGQUIT:
        return "SIGQUIT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "";
    }
}

void XPosixProcessIPC::IgnoreHangUp(void (*inReport)())
{
    // The report first: the handler reads the flag, and the watcher the report, once it is set.
    void (*none)() = nullptr;
    sHangUpReport.compare_exchange_strong(none, inReport);
    sHangUpIgnored.store(true);
}

bool XPosixProcessIPC::WaitForInterrupt(int32_t inMs)
{
    const Latch& latch = InterruptLatch();
    timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t deadline = int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000 + (inMs > 0 ? inMs : 0);
    for (;;)
    {
        if (GetInterruptSignal() != 0)
        {
            return true;
        }
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t left = deadline - (int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000);
        if (left <= 0)
        {
            return false;
        }
        // Without a latch (no pipe could be made) the wait still lasts, and the flag is read after.
        pollfd poller{latch.fRead, POLLIN, 0};
        ::poll(&poller, latch.fRead >= 0 ? 1 : 0, static_cast<int>(left));
    }
}

int XPosixProcessIPC::GetInterruptDescriptor()
{
    return InterruptLatch().fRead;
}

bool XPosixProcessIPC::WriteLineToStandardOutput(const std::string& inLine, bool& outCallerGone,
                                                 std::string& outCause)
{
    outCallerGone = false;
    outCause.clear();
    if (std::fwrite(inLine.data(), 1, inLine.size(), stdout) == inLine.size() &&
        std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0)
    {
        return true;
    }
    const int error = errno;
    std::clearerr(stdout);
    outCallerGone = error == EPIPE;
    outCause = XLinuxSystem::GetErrnoText(error);
    return false;
}

int32_t XPosixProcessIPC::GetSystemID()
{
    return static_cast<int32_t>(::getpid());
}

bool XPosixProcessIPC::IsProcessRunning(int32_t inProcessID)
{
    return ::kill(static_cast<pid_t>(inProcessID), 0) == 0 || errno != ESRCH;
}

} // namespace zorn
