// Running a piece of work of a hostile size in a child process, so that a test can tell a hang or a
// runaway allocation from a slow run without ever waiting on it or exhausting the machine: the
// child is killed at its deadline (scaled by ZQ_TEST_TIME_FACTOR, TestTime.h), and a watchdog
// thread in the child ends it as soon as its resident memory has grown by more than the cap.
// The child reports one line of text back; it ends with _exit, so neither leak checks nor the
// parent's exit handlers run in it.
#pragma once

#include "tests/TestTime.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace zorn::test
{

struct BoundedChildOutcome
{
    enum class EEnd
    {
        kFinished,   // the work returned; fReport holds its line
        kTimedOut,   // killed at the deadline
        kOverMemory, // ended by the watchdog
        kCrashed     // any other end (a signal, a sanitizer report)
    };
    EEnd fEnd = EEnd::kCrashed;
    std::string fReport;
    // Growth of the child's resident memory while it worked (its high-water mark less what it
    // held at the start), in MiB; 0 when not known.
    size_t fGrowthMiB = 0;
};

inline const char* ToString(BoundedChildOutcome::EEnd inEnd)
{
    switch (inEnd)
    {
    case BoundedChildOutcome::EEnd::kFinished:
        return "finished";
    case BoundedChildOutcome::EEnd::kTimedOut:
        return "timed out";
    case BoundedChildOutcome::EEnd::kOverMemory:
        return "over its memory cap";
    case BoundedChildOutcome::EEnd::kCrashed:
        break;
    }
    return "crashed";
}

namespace bounded_child_detail
{

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); 0 when not found.
inline size_t StatusKiB(const char* inField)
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
    {
        return 0;
    }
    char line[256];
    size_t value = 0;
    const std::string prefix = std::string(inField) + ":";
    while (std::fgets(line, sizeof(line), status) != nullptr)
    {
        if (std::string(line).rfind(prefix, 0) == 0)
        {
            value = std::strtoul(line + prefix.size(), nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return value;
}

constexpr int kOverMemoryStatus = 86;

} // namespace bounded_child_detail

// Runs inWork in a forked child. inDeadline is scaled; inMemoryCapMiB 0 means no cap. Only the
// calling thread exists in the child: the work must not wait on the parent's other threads.
inline BoundedChildOutcome RunBoundedChild(const std::function<std::string()>& inWork,
                                           std::chrono::milliseconds inDeadline, size_t inMemoryCapMiB = 0)
{
    namespace detail = bounded_child_detail;
    BoundedChildOutcome outcome;
    int channel[2];
    if (::pipe(channel) != 0)
    {
        outcome.fReport = "pipe failed";
        return outcome;
    }
    const auto deadline = DeadlineIn(inDeadline);
    const pid_t child = ::fork();
    if (child < 0)
    {
        ::close(channel[0]);
        ::close(channel[1]);
        outcome.fReport = "fork failed";
        return outcome;
    }
    if (child == 0)
    {
        ::close(channel[0]);
        const size_t startKiB = detail::StatusKiB("VmRSS");
        if (inMemoryCapMiB != 0)
        {
            std::thread(
                [startKiB, capKiB = inMemoryCapMiB * 1024]
                {
                    for (;;)
                    {
                        if (detail::StatusKiB("VmRSS") > startKiB + capKiB)
                        {
                            ::_exit(detail::kOverMemoryStatus);
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    }
                })
                .detach();
        }
        std::string report = inWork();
        const size_t peakKiB = detail::StatusKiB("VmHWM");
        report = std::to_string(peakKiB > startKiB ? (peakKiB - startKiB) / 1024 : 0) + " " + report;
        [[maybe_unused]] ssize_t written = ::write(channel[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string text;
    pollfd fd = {channel[0], POLLIN, 0};
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline)
    {
        if (::poll(&fd, 1, 100) <= 0)
        {
            continue;
        }
        char buffer[1024];
        const ssize_t count = ::read(channel[0], buffer, sizeof(buffer));
        if (count > 0)
        {
            text.append(buffer, static_cast<size_t>(count));
        }
        else if (count == 0 || errno != EINTR)
        {
            ended = true;
        }
    }
    ::close(channel[0]);
    if (!ended)
    {
        ::kill(child, SIGKILL);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (!ended)
    {
        outcome.fEnd = BoundedChildOutcome::EEnd::kTimedOut;
    }
    else if (WIFEXITED(status) && WEXITSTATUS(status) == detail::kOverMemoryStatus)
    {
        outcome.fEnd = BoundedChildOutcome::EEnd::kOverMemory;
    }
    else if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
    {
        outcome.fEnd = BoundedChildOutcome::EEnd::kFinished;
        const size_t space = text.find(' ');
        outcome.fGrowthMiB = std::strtoul(text.c_str(), nullptr, 10);
        outcome.fReport = space == std::string::npos ? std::string() : text.substr(space + 1);
    }
    else
    {
        outcome.fReport = text;
    }
    return outcome;
}

} // namespace zorn::test
