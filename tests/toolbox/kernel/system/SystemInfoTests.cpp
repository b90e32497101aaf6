/*
 * Checks VSystem's system and process queries on Linux against what shell tools report (uname, id,
 * hostname, readlink) and checks XLinuxSystem's text parsers against hand-made /proc and
 * os-release texts. CommandOutput gives the first line a command prints, and Contains searches a
 * process list. One test spawns a /bin/sleep child and follows it from the process list through
 * kill and zombie state to reaping. After reaping, the same pid must no longer answer any query.
 */
#include "tests/TestTime.h"
#include "toolbox/kernel/linux/XLinuxSystem.h"
#include "toolbox/kernel/strings/VString.h"
#include "toolbox/kernel/system/VSystem.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// Passed to posix_spawn so the sleep child inherits this process's environment.
extern char** environ;

namespace zorn
{
namespace
{

// The first line a command prints.
std::string CommandOutput(const char* inCommand)
{
    std::string output;
    if (FILE* pipe = ::popen(inCommand, "r"))
    {
        char buffer[256];
        // fgets reads at most 255 characters per call, so a longer line arrives in pieces that are
        // joined here before the cut below.
        while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr)
        {
            output += buffer;
        }
        ::pclose(pipe);
    }
    // With no newline, find gives npos and substr keeps the whole text; when popen fails the
    // result is empty.
    return output.substr(0, output.find('\n'));
}

bool Contains(const std::vector<int32_t>& inPIDs, pid_t inPID)
{
    return std::find(inPIDs.begin(), inPIDs.end(), inPID) != inPIDs.end();
}

TEST(SystemInfoTests, EveryMacOSVersionIsReached)
{
    // Every value, from 0 up to 1000, must count as reached on this system.
    for (int32_t version : {0, 10, 11, 22, 23, 1000})
    {
        EXPECT_TRUE(VSystem::IsSystemVersionOrAbove(version)) << version;
    }
}

TEST(SystemInfoTests, OSTextsComeFromTheSystem)
{
    VString version;
    VSystem::GetOSVersionString(version);
    std::string versionText = to_string(version);
    EXPECT_FALSE(versionText.empty());
    EXPECT_EQ(versionText.find("macOS"), std::string::npos);
    VString full;
    VSystem::GetFullOSName(full);
    std::string release = CommandOutput("uname -r");
    // rfind at position 0 is a prefix test: the full name must start with "<version> <release> (".
    EXPECT_EQ(to_string(full).rfind(versionText + " " + release + " (", 0), 0u) << to_string(full);
    VString build;
    VSystem::GetSystemBuildNumber(build);
    EXPECT_EQ(to_string(build), CommandOutput("uname -v"));
    EXPECT_GE(VSystem::MAC_GetSystemVersionDecimal(), 20000); // a kernel 2.x or later
}

TEST(SystemInfoTests, ProcessorTextIsCompactAndKept)
{
    VString text;
    VSystem::GetProcessorTypeString(text, true);
    std::string compact = to_string(text);
    ASSERT_FALSE(compact.empty());
    // The compacted text has no run of two blanks and no blank at either end.
    EXPECT_EQ(compact.find("  "), std::string::npos) << compact;
    EXPECT_NE(compact.front(), ' ');
    EXPECT_NE(compact.back(), ' ');
    // The first call's text serves every later call.
    VSystem::GetProcessorTypeString(text, false);
    EXPECT_EQ(to_string(text), compact);
    EXPECT_GE(VSystem::GetNumberOfPhysicalProcessors(), 1);
    EXPECT_LE(VSystem::GetNumberOfPhysicalProcessors(), VSystem::GetNumberOfLogicalProcessors());
}

TEST(SystemInfoTests, CPUInfoReaders)
{
    // Processors 2 and 3 repeat core ids 0 and 1 of package 0, so four entries give two cores. The
    // model name comes from the first entry, trimmed at both ends, while its inner double blank is
    // kept.
    const std::string twoCoresFourThreads =
        "processor\t: 0\nmodel name\t:   Some  CPU @ 2.0GHz  \nphysical id\t: 0\n"
        "core id\t\t: 0\n\n"
        "processor\t: 1\nmodel name\t: other\nphysical id\t: 0\ncore id\t\t: 1\n\n"
        "processor\t: 2\nphysical id\t: 0\ncore id\t\t: 0\n\n"
        "processor\t: 3\nphysical id\t: 0\ncore id\t\t: 1\n";
    EXPECT_EQ(XLinuxSystem::ParseCPUModelName(twoCoresFourThreads), "Some  CPU @ 2.0GHz");
    EXPECT_EQ(XLinuxSystem::CountPhysicalCores(twoCoresFourThreads), 2);
    // Core 0 of a second package is another core.
    EXPECT_EQ(
        XLinuxSystem::CountPhysicalCores("physical id : 0\ncore id : 0\n\nphysical id : 1\ncore id : 0\n"),
        2);
    // Files that do not say.
    EXPECT_EQ(XLinuxSystem::ParseCPUModelName("processor : 0\nmodel name_x : no\nBogoMIPS : 50\n"), "");
    // Without physical id and core id lines nothing can be paired, so the count is 0.
    EXPECT_EQ(XLinuxSystem::CountPhysicalCores("processor : 0\nprocessor : 1\n"), 0);
}

TEST(SystemInfoTests, OSReleaseReader)
{
    struct Case
    {
        const char* fText;
        const char* fValue;
    };
    const Case cases[] = {
        {"NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='single quoted \\n as is'", "single quoted \\n as is"},
        {"PRETTY_NAME=Plain", "Plain"},
        {"PRETTY_NAME=\"say \\\"hi\\\" \\\\ \\$HOME\"", "say \"hi\" \\ $HOME"},
        {"# PRETTY_NAME=comment\nPRETTY_NAME_X=other\nXPRETTY_NAME=other\n", ""},
        {"PRETTY_NAME=\"unterminated", "\"unterminated"},
        {"PRETTY_NAME=", ""},
        {"", ""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(XLinuxSystem::ParseOSReleaseValue(c.fText, "PRETTY_NAME"), c.fValue) << c.fText;
    }
}

TEST(SystemInfoTests, ProcessStateIsReadAfterTheLastParenthesis)
{
    struct Case
    {
        const char* fLine;
        char fState;
    };
    // The state is the one letter after the last ')' and a blank, so parentheses inside the
    // command name cannot mislead the parser.
    const Case cases[] = {
        {"42 (sleep) S 1 42 42 0 -1", 'S'},
        {"42 (a) Z (b) R 1 42", 'R'}, // the command name holds ") Z ("
        {"42 (x)) Z) S 1", 'S'},      // and parentheses of its own
        {"42 (a b) Z", 'Z'},          // the line may end after the state
        {"42 (sleep)", 0},            // no state
        {"42 (sleep)S 1", 0},         // no blank before it
        {"42 (sleep) SS 1", 0},       // not one letter
        {"42 sleep S 1", 0},          // no parenthesis
        {"", 0},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(XLinuxSystem::ParseProcessState(c.fLine), c.fState) << c.fLine;
    }
}

TEST(SystemInfoTests, ProcessStartTimeIsTheTwentySecondField)
{
    // Fields 4 to 21 of a real line, then the start time and what follows it.
    const std::string middle = " 1 42 42 0 -1 4194560 120 0 0 0 3 1 0 0 20 0 1 0 ";
    // The middle string holds 18 values, fields 4 to 21, so the number after it is field 22, the
    // start time.
    struct Case
    {
        std::string fLine;
        bool fRead;
        uint64_t fStart;
    };
    const Case cases[] = {
        {"42 (sleep) S" + middle + "8731 8691712 198 18446744073709551615 1", true, 8731},
        {"42 (a) 1 2 3) S" + middle + "17\n", true, 17},               // the name holds blanks and ')'
        {"42 (sleep) S" + middle + "8731", true, 8731},                // the line may end after it
        {"42 (sleep) S" + middle, false, 0},                           // cut before it
        {"42 (sleep) S" + middle + "87x1 0", false, 0},                // not a number
        {"42 (sleep) S" + middle + "123456789012345678901", false, 0}, // too long for 64 bits
        {"42 sleep S" + middle + "8731", false, 0},                    // no parenthesis
    };
    for (const Case& c : cases)
    {
        // Reset for each case, because failing cases must leave the out-parameter at 0.
        uint64_t start = 0;
        EXPECT_EQ(XLinuxSystem::ParseProcessStartTime(c.fLine, start), c.fRead) << c.fLine;
        EXPECT_EQ(start, c.fStart) << c.fLine;
    }
}

TEST(SystemInfoTests, ProcessesFromListToReaping)
{
    pid_t child = -1;
    char sleepPath[] = "/bin/sleep";
    char seconds[] = "30";
    char* argv[] = {sleepPath, seconds, nullptr};
    ASSERT_EQ(::posix_spawn(&child, sleepPath, nullptr, nullptr, argv, environ), 0);

    // The two preset entries must survive, showing that the list is appended to rather than
    // replaced.
    std::vector<int32_t> pids{-5, -6};
    VSystem::GetProcessList(pids);
    ASSERT_GE(pids.size(), 4u);
    EXPECT_EQ(pids[0], -5);
    EXPECT_EQ(pids[1], -6);
    EXPECT_TRUE(Contains(pids, ::getpid()));
    EXPECT_TRUE(Contains(pids, child));

    VString name;
    EXPECT_TRUE(VSystem::GetProcessName(child, name));
    EXPECT_EQ(to_string(name), "sleep");
    VString path;
    EXPECT_TRUE(VSystem::GetProcessPath(child, path));
    EXPECT_EQ(to_string(path), CommandOutput("readlink -f /bin/sleep"));

    VSystem::EWFP_Reason reason{};
    // A timeout of 0 only polls, so a running child gives false with EWFP_NotEnded.
    EXPECT_FALSE(VSystem::WaitForProcess(child, 0, &reason));
    EXPECT_EQ(reason, VSystem::EWFP_NotEnded);
    EXPECT_FALSE(VSystem::IsProcessZombie(child));
    // A child starts no earlier than its parent.
    uint64_t ownStart = 0;
    uint64_t childStart = 0;
    ASSERT_TRUE(VSystem::GetProcessStartTime(::getpid(), ownStart));
    ASSERT_TRUE(VSystem::GetProcessStartTime(child, childStart));
    EXPECT_GE(childStart, ownStart);

    EXPECT_FALSE(VSystem::KillProcess(0));
    EXPECT_TRUE(VSystem::KillProcess(child));
    auto deadline = test::DeadlineIn(std::chrono::seconds(10));
    // Polls every 5 ms for up to 10 s until the killed child shows as a zombie; it stays one
    // because nobody has waited on it yet.
    while (!VSystem::IsProcessZombie(child) && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Ended and not reaped: still listed, as a zombie.
    EXPECT_TRUE(VSystem::IsProcessZombie(child));
    pids.clear();
    VSystem::GetProcessList(pids);
    EXPECT_TRUE(Contains(pids, child));

    // A timeout of -1 waits until the child ends and reaps it, after which its pid is gone from
    // the list and from every query below.
    EXPECT_TRUE(VSystem::WaitForProcess(child, -1, &reason));
    pids.clear();
    VSystem::GetProcessList(pids);
    EXPECT_FALSE(Contains(pids, child));
    EXPECT_FALSE(VSystem::IsProcessZombie(child));
    EXPECT_FALSE(VSystem::GetProcessName(child, name));
    EXPECT_FALSE(VSystem::GetProcessStartTime(child, childStart));

    // Process 1 is nobody's child here.
    reason = {};
    // Only a child of this process can be waited on; pid 1 gives EWFP_NotAChild.
    EXPECT_FALSE(VSystem::WaitForProcess(1, 0, &reason));
    EXPECT_EQ(reason, VSystem::EWFP_NotAChild);
}

TEST(SystemInfoTests, UserAndHostNamesMatchTheSystemTools)
{
    VString user;
    VSystem::GetCurrentUserName(user);
    EXPECT_EQ(to_string(user), CommandOutput("id -un"));
    VString host;
    VSystem::GetHostName(host);
    EXPECT_EQ(to_string(host), CommandOutput("hostname"));
    VString fullName;
    VSystem::GetLoginUserName(fullName);
    // The login user's full name has no system tool to compare with, so it only has to be
    // non-empty.
    EXPECT_FALSE(fullName.IsEmpty());
}

TEST(SystemInfoTests, ClocksMoveForward)
{
    EXPECT_GT(VSystem::GetUptime(), 0.0);
    uint64_t stored = 0;
    // The counter is both returned and stored through the pointer, so the two must match.
    uint64_t before = VSystem::GetProfilingCounter(&stored);
    EXPECT_EQ(stored, before);
    VSystem::Delay(20);
    uint64_t after = VSystem::GetProfilingCounter();
    // The expected count is 20 ms worth of ticks; at 1,000,000,000 ticks per second that is
    // 20,000,000.
    EXPECT_GE(after - before, 20u * VSystem::GetProfilingFrequency() / 1000);
    VSystem::SetCenturyPivotYear(1950);
    EXPECT_EQ(VSystem::GetCenturyPivotYear(), 1950);
    // Passing 0 afterwards keeps the 1950 setting from carrying into later tests.
    VSystem::SetCenturyPivotYear(0);
}

} // namespace
} // namespace zorn
