// The process launcher: splitting command lines, and running the small child program of
// programs/launcher_child.cpp (its path comes from the build as LAUNCHER_CHILD).
#include "tests/FakeProgramSupport.h"
#include "tests/FuseStallSupport.h"
#include "tests/toolbox/kernel/TaskTestSupport.h"
#include "toolbox/files/VFilePath.h"
#include "toolbox/kernel/errors/VErrorContext.h"
#include "toolbox/process/VProcessLauncher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace zorn
{
namespace
{

using test::ProcessState;
using test::ReadWholeFile;
using test::WaitFor;

const std::string kChild = LAUNCHER_CHILD;

std::string Text(const VMemoryBuffer<>& inBuffer)
{
    return std::string(static_cast<const char*>(inBuffer.GetDataPtr()), inBuffer.GetDataSize());
}

std::vector<std::string> Utf8(const std::vector<VString>& inStrings)
{
    std::vector<std::string> result;
    for (const VString& item : inStrings)
    {
        result.push_back(to_string(item));
    }
    return result;
}

// The processor time this process has used, all its threads together.
std::chrono::nanoseconds ProcessorTime()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The pid that a child wrote to inPath (0 when there is none).
pid_t PidIn(const std::string& inPath)
{
    return static_cast<pid_t>(std::atoi(ReadWholeFile(inPath).c_str()));
}

// Whether the process has ended: gone, or a zombie that its parent has not reaped yet.
bool HasEnded(pid_t inPid)
{
    const char state = ProcessState(inPid);
    return state == 0 || state == 'Z';
}

// Kills a process the test left behind and waits (scaled) until it has ended.
bool KillAndAwait(pid_t inPid)
{
    if (inPid <= 0)
    {
        return true;
    }
    ::kill(inPid, SIGKILL);
    return WaitFor([&] { return HasEnded(inPid); });
}

int CountOpenDescriptors()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    {
        ++count;
    }
    return count;
}

// Reads output until it holds inText (the child announces it is ready).
bool ReadUntil(VProcessLauncher& ioLauncher, const std::string& inText)
{
    std::string seen;
    char buffer[256];
    while (seen.find(inText) == std::string::npos)
    {
        int32_t count = ioLauncher.ReadFromChild(buffer, sizeof(buffer));
        if (count < 0)
        {
            return false;
        }
        if (count == 0)
        {
            ioLauncher.WaitForData();
        }
        seen.append(buffer, static_cast<size_t>(std::max(count, 0)));
    }
    return true;
}

TEST(LauncherSplit, CommandLines)
{
    struct Case
    {
        const char* fWhat;
        const char* fLine;
        std::vector<std::string> fArguments;
    };
    const Case cases[] = {
        {"plain words", "ls -l", {"ls", "-l"}},
        {"blanks only", "   ", {}},
        {"tabs are ordinary", "a\tb c", {"a\tb", "c"}},
        {"unterminated quote runs to the end", "x \"a b", {"x", "a b"}},
        {"second character never escapes", "a\\ b", {"a\\", "b"}},
        {"escaped blank from the third character on", "ab\\ c", {"ab c"}},
        {"single-quoted path with a blank", "open -a '/Apps/My App.app'", {"open", "-a", "/Apps/My App.app"}},
        {"escaped blank in a path", "open -a /Apps/My\\ App.app", {"open", "-a", "/Apps/My App.app"}},
        {"other quote inside quotes", "\"it's\" x", {"it's", "x"}},
        {"character glued to a closing quote is lost", "'ab'cd e", {"ab", "d", "e"}},
        {"closing quote at the very end", "'ab'", {"ab"}},
        {"empty quotes", "'' x", {"", "x"}},
        {"escaped quote inside quotes", "\"ab\\\"c\" d", {"ab\"c", "d"}},
        {"trailing backslash removed", "abc\\", {"abc"}},
        {"quotes inside a word are ordinary", "a'b\"c", {"a'b\"c"}},
        {"euro signs, an escape from the third one on",
         "\xE2\x82\xAC\xE2\x82\xAC\\ x",
         {"\xE2\x82\xAC\xE2\x82\xAC x"}},
        {"CJK, second character literal", "\xE6\xBC\xA2\\ \xE5\xAD\x97", {"\xE6\xBC\xA2\\", "\xE5\xAD\x97"}},
        {"glued multibyte character is lost whole",
         "'a'\xE2\x82\xAC"
         "b",
         {"a", "b"}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(XPosixProcessLauncher::SplitCommandLine(c.fLine), c.fArguments) << c.fWhat;
        // The same through the launcher's own strings (UTF-16 and back).
        VProcessLauncher launcher;
        VString line;
        line.FromBlock(c.fLine, std::strlen(c.fLine), CharSet::VTC_UTF_8);
        launcher.CreateArgumentsFromFullCommandLine(line);
        EXPECT_EQ(Utf8(launcher.GetArguments()), c.fArguments) << c.fWhat;
    }
}

TEST(LauncherSplit, QuotedAddArgumentReachesTheChildWithItsQuotes)
{
    VProcessLauncher launcher;
    launcher.SetBinaryPath(VString(kChild.c_str()));
    launcher.AddArgument(VString("args"));
    launcher.AddArgument(VString("x y"), true);
    launcher.AddArgument(VString(""));
    ASSERT_EQ(launcher.Start(), 0);
    VMemoryBuffer<> output;
    launcher.ReadStd(&output, nullptr);
    EXPECT_EQ(launcher.Shutdown(), 0);
    EXPECT_EQ(Text(output), std::string("\"x y\"\0", 6)) << "the empty argument is dropped";
}

TEST(Launcher, FindsTheProgramOnPathAndPassesTheArguments)
{
    VProcessLauncher launcher;
    launcher.CreateArgumentsFromFullCommandLine(VString("ls -l"));
    ASSERT_EQ(launcher.Start(), 0);
    VMemoryBuffer<> output;
    launcher.ReadStd(&output, nullptr);
    launcher.Shutdown();
    EXPECT_EQ(launcher.GetExitStatus(), 0);
    EXPECT_EQ(Utf8(launcher.GetArguments()), (std::vector<std::string>{"ls", "-l"}));
    EXPECT_NE(Text(output).find("total"), std::string::npos) << Text(output);
}

TEST(Launcher, ExitStatusEncoding)
{
    struct Case
    {
        const char* fWhat;
        std::vector<VString> fArguments;
        int fSignal; // sent after the start, 0 for none
        int32_t fStatus;
    };
    const Case cases[] = {
        {"exit 0", {VString("exit"), VString("0")}, 0, 0},
        {"exit 3", {VString("exit"), VString("3")}, 0, 3},
        {"exit 255", {VString("exit"), VString("255")}, 0, 255},
        {"killed", {VString("pidfile"), VString("/dev/null"), VString("30000")}, SIGKILL, -127},
    };
    for (const Case& c : cases)
    {
        VProcessLauncher* launcher = nullptr;
        int32_t status = 77;
        ASSERT_EQ(VProcessLauncher::ExecuteArguments(VString(kChild.c_str()), c.fArguments, 0, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr, &status, &launcher),
                  0);
        std::unique_ptr<VProcessLauncher> owned(launcher);
        if (c.fSignal != 0)
        {
            ::kill(launcher->GetPid(), c.fSignal);
        }
        EXPECT_EQ(launcher->Shutdown(), 0);
        EXPECT_EQ(launcher->GetExitStatus(), c.fStatus) << c.fWhat;
    }
}

TEST(Launcher, ExecuteCommandLineReportsStatusAndClearsItOnFailure)
{
    int32_t status = 77;
    EXPECT_EQ(VProcessLauncher::ExecuteCommandLine(VString((kChild + " exit 3").c_str()), 0, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr, &status, nullptr),
              0);
    EXPECT_EQ(status, 3);
    status = 77;
    EXPECT_EQ(VProcessLauncher::ExecuteCommandLine(VString("/nonexistent/program"), 0, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr, &status, nullptr),
              ENOENT);
    EXPECT_EQ(status, 0) << "set on entry, not left stale";
}

TEST(Launcher, ArgumentVectorAndInputReachTheChildAsTheyStand)
{
    VMemoryBuffer<> output;
    int32_t status = 1;
    std::vector<VString> arguments = {VString("args"), VString("a b"), VString(""), VString("'q'"),
                                      VString("\xE2\x82\xAC \xE6\xBC\xA2")};
    // The euro sign and CJK reach the child in UTF-8; empty arguments stay.
    arguments[4].FromBlock("\xE2\x82\xAC \xE6\xBC\xA2", 7, CharSet::VTC_UTF_8);
    ASSERT_EQ(VProcessLauncher::ExecuteArguments(VString(kChild.c_str()), arguments, 0, nullptr, &output,
                                                 nullptr, nullptr, nullptr, &status, nullptr),
              0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Text(output), std::string("a b\0\0'q'\0\xE2\x82\xAC \xE6\xBC\xA2\0", 17));

    // Input is written, then standard input closed, so cat ends.
    VMemoryBuffer<> input;
    input.AddData("fed to cat", 10);
    VMemoryBuffer<> echoed;
    ASSERT_EQ(VProcessLauncher::ExecuteCommandLine(VString("cat"), 0, &input, &echoed, nullptr, nullptr,
                                                   nullptr, &status, nullptr),
              0);
    EXPECT_EQ(Text(echoed), "fed to cat");
}

TEST(Launcher, WorkingFolderAndEnvironmentReachTheChild)
{
    std::string folder = test::MakeTemporaryFolder();
    VFilePath where(VString((folder + "/").c_str()), FPS_POSIX);
    EnvVarNamesAndValuesMap environment = {{VString("ZORN_ONLY"), VString("\xE2\x82\xAC")}};
    environment.begin()->second.FromBlock("\xE2\x82\xAC", 3, CharSet::VTC_UTF_8);
    VMemoryBuffer<> output;
    int32_t status = 1;
    ASSERT_EQ(VProcessLauncher::ExecuteCommandLine(VString("sh -c 'pwd;env'"), 0, nullptr, &output, nullptr,
                                                   &environment, &where, &status, nullptr),
              0);
    EXPECT_EQ(status, 0);
    std::string text = Text(output);
    EXPECT_EQ(text.substr(0, folder.size() + 1), folder + "\n");
    EXPECT_NE(text.find("ZORN_ONLY=\xE2\x82\xAC\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("HOME="), std::string::npos) << "the map replaces the process's environment";
    std::filesystem::remove_all(folder);
}

TEST(Launcher, OneMebibyteOnEachStreamIsReadWithoutDeadlock)
{
    VProcessLauncher launcher;
    launcher.SetBinaryPath(VString(kChild.c_str()));
    launcher.AddArgument(VString("write"));
    launcher.AddArgument(VString("1048576"));
    // The watchdog: a deadlock would end in the time limit's kill, with short buffers.
    launcher.SetWaitClosingChildProcess(60000);
    ASSERT_EQ(launcher.Start(), 0);
    VMemoryBuffer<> output;
    VMemoryBuffer<> error;
    launcher.ReadStd(&output, &error);
    launcher.Shutdown();
    EXPECT_EQ(output.GetDataSize(), 1048576u);
    EXPECT_EQ(error.GetDataSize(), 1048576u);
    EXPECT_EQ(launcher.GetExitStatus(), 0);

    // With only one buffer the other stream is drained too.
    VMemoryBuffer<> alone;
    int32_t status = 1;
    ASSERT_EQ(VProcessLauncher::ExecuteCommandLine(VString((kChild + " write 200000").c_str()), 0, nullptr,
                                                   &alone, nullptr, nullptr, nullptr, &status, nullptr),
              0);
    EXPECT_EQ(alone.GetDataSize(), 200000u);
    EXPECT_EQ(status, 0);
}

TEST(Launcher, ReadFromChildAndShutdownDeliversBothStreams)
{
    VProcessLauncher launcher;
    launcher.CreateArgumentsFromFullCommandLine(VString((kChild + " write 100000").c_str()));
    ASSERT_EQ(launcher.Start(), 0);
    size_t outputBytes = 0;
    size_t errorBytes = 0;
    EXPECT_EQ(
        launcher.ReadFromChildAndShutdown([&](const char*, size_t inLength) { outputBytes += inLength; },
                                          [&](const char*, size_t inLength) { errorBytes += inLength; }),
        0);
    EXPECT_EQ(outputBytes, 100000u);
    EXPECT_EQ(errorBytes, 100000u);
    EXPECT_EQ(launcher.GetExitStatus(), 0);
}

TEST(Launcher, WritingToAChildThatClosedItsInputFailsWithEPIPE)
{
    VProcessLauncher launcher;
    launcher.CreateArgumentsFromFullCommandLine(VString((kChild + " closein").c_str()));
    ASSERT_EQ(launcher.Start(), 0);
    ASSERT_TRUE(ReadUntil(launcher, "closed\n"));
    errno = 0;
    EXPECT_EQ(launcher.WriteToChild("data", 4), -1);
    EXPECT_EQ(errno, EPIPE);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "no SIGPIPE left for later";
    launcher.SetWaitClosingChildProcess(0);
    launcher.Shutdown(true);
    EXPECT_EQ(launcher.GetExitStatus(), -127);
}

TEST(Launcher, DontWaitReturnsAtOnceAndALaterStartReapsTheChild)
{
    std::string folder = test::MakeTemporaryFolder();
    std::string pidFile = folder + "/pid";
    int32_t status = 77;
    ASSERT_EQ(VProcessLauncher::ExecuteCommandLine(VString((kChild + " pidfile " + pidFile + " 300").c_str()),
                                                   VProcessLauncher::kDontWait, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, &status, nullptr),
              0);
    ASSERT_TRUE(test::WaitForFile(pidFile));
    pid_t pid = 0;
    ASSERT_TRUE(WaitFor([&] { return (pid = std::atoi(ReadWholeFile(pidFile).c_str())) > 0; }));
    EXPECT_NE(ProcessState(pid), 'Z') << "returned before the child ended";
    ASSERT_TRUE(WaitFor([&] { return ProcessState(pid) == 'Z'; })) << "ended, left to be reaped";
    EXPECT_EQ(VProcessLauncher::ExecuteCommandLine(VString((kChild + " exit 0").c_str()), 0, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(ProcessState(pid), 0) << "reaped by the later start";
    std::filesystem::remove_all(folder);
}

class LauncherWithTasks : public test::TaskManagerTest
{
};

// The limit counts from the start: a child that a busy machine starts late may be killed before
// its grandchild wrote its pid, which shows nothing of the group. Such a run is made again with
// twice the limit, each run still checked against its own.
TEST_F(LauncherWithTasks, TimeLimitKillsTheGroupAndShutdownRaises)
{
    const std::string folder = test::MakeTemporaryFolder();
    pid_t grandchild = 0;
    for (int32_t limitMs = 500; grandchild <= 0 && limitMs <= 8000; limitMs *= 2)
    {
        const std::string pidFile = folder + "/grandchild-" + std::to_string(limitMs);
        VProcessLauncher launcher;
        launcher.CreateArgumentsFromFullCommandLine(VString((kChild + " grandchild " + pidFile).c_str()));
        launcher.SetWaitClosingChildProcess(limitMs);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(launcher.Start(), 0);
        StErrorContextInstaller errors;
        EXPECT_EQ(launcher.Shutdown(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start,
                  test::Scaled(std::chrono::milliseconds(limitMs + 4000)));
        EXPECT_EQ(errors.GetLastError(), VE_PROCESS_TIMED_OUT);
        EXPECT_EQ(launcher.GetExitStatus(), -127);
        grandchild = PidIn(pidFile);
    }
    ASSERT_GT(grandchild, 0) << "no run found the grandchild started";
    EXPECT_TRUE(WaitFor([&] { return HasEnded(grandchild); })) << "the grandchild died with the group";
    std::filesystem::remove_all(folder);
}

// A run within limits keeps at most the bytes asked of each stream, draining the rest, and never
// waits past its time limit: a child that hangs is killed and reaped at the limit, although a
// process of its own session still holds its pipes open.
TEST_F(LauncherWithTasks, ExecuteArgumentsKeepsItsLimits)
{
    VProcessRunLimits limits;
    limits.fKeptBytes = 1000;
    VMemoryBuffer<> output;
    VMemoryBuffer<> error;
    int32_t status = 1;
    ASSERT_EQ(VProcessLauncher::ExecuteArguments(VString(kChild.c_str()),
                                                 {VString("write"), VString("300000")}, 0, nullptr, &output,
                                                 &error, nullptr, nullptr, &status, nullptr, false, limits),
              0);
    EXPECT_EQ(Text(output), std::string(1000, 'o'));
    EXPECT_EQ(Text(error), std::string(1000, 'e'));
    EXPECT_EQ(status, 0) << "the rest was drained: the child never blocked";

    // The limit shows something only where it finds the child holding its pipes: a child that a
    // busy machine starts late is ended before it wrote a byte. Such a run is made again with
    // twice the limit; the limit is kept in every run.
    const std::string folder = test::MakeTemporaryFolder();
    std::string pids;
    std::string held;
    std::vector<std::string> unheld; // the pids files of the runs ended too soon
    for (int32_t limitMs = 500; held.empty() && limitMs <= 8000; limitMs *= 2)
    {
        if (!pids.empty())
        {
            unheld.push_back(pids);
        }
        pids = folder + "/pids-" + std::to_string(limitMs);
        limits.fTimeLimitMs = limitMs;
        VMemoryBuffer<> kept;
        StErrorContextInstaller errors(false, true);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(VProcessLauncher::ExecuteArguments(
                      VString(kChild.c_str()), {VString("holdpipes"), VString("5000"), VString(pids.c_str())},
                      0, nullptr, nullptr, &kept, nullptr, nullptr, &status, nullptr, false, limits),
                  0);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_LT(elapsed, test::Scaled(std::chrono::milliseconds(limitMs + 4000)));
        EXPECT_EQ(errors.GetLastError(), VE_PROCESS_TIMED_OUT);
        EXPECT_EQ(status, -127);
        held = Text(kept);
    }
    EXPECT_EQ(held, std::string(1000, 'e'));
    ASSERT_TRUE(test::WaitForFile(pids));
    pid_t child = 0;
    pid_t outsider = 0;
    std::istringstream(ReadWholeFile(pids)) >> child >> outsider;
    EXPECT_EQ(ProcessState(child), 0) << "killed and reaped";
    ASSERT_GT(outsider, 0);
    EXPECT_NE(ProcessState(outsider), 0) << "its own session was not the child's group";
    ::kill(outsider, SIGKILL);
    for (const std::string& path : unheld)
    {
        // A run ended between the child's fork and its first write left an outsider (asleep).
        pid_t left = 0;
        std::istringstream(ReadWholeFile(path)) >> child >> left;
        if (left > 0)
        {
            ::kill(left, SIGKILL);
        }
    }
    std::filesystem::remove_all(folder);
}

// A child that closes one of its streams and leaves a process of its own session holding the
// other: once the child has ended, the launcher reads on for the grace only, without spinning on
// the pipe at its end, and reports the child's own status. The holder is never waited for.
TEST_F(LauncherWithTasks, AStreamHeldByAnotherProcessKeepsNobodyPastTheGrace)
{
    enum class Way
    {
        kExecute,      // ExecuteArguments: Start, ReadStd, Shutdown
        kExecuteLimit, // the same within a time limit far above the grace
        kCallbacks,    // ReadFromChildAndShutdown
        kWaitForData,  // ReadFromChild and ReadErrorFromChild until both end, WaitForData between
    };
    struct Row
    {
        const char* fWhat;
        const char* fClosed; // the stream the child's holder closes: it reaches its end
        const char* fStatus;
        Way fWay;
    } rows[] = {
        {"output closed, error held", "out", "0", Way::kExecute},
        {"error closed, output held", "err", "3", Way::kExecute},
        {"output closed, error held, within a limit", "out", "3", Way::kExecuteLimit},
        {"error closed, output held, within a limit", "err", "0", Way::kExecuteLimit},
        {"output closed, error held, read by callbacks", "out", "3", Way::kCallbacks},
        {"error closed, output held, read by callbacks", "err", "0", Way::kCallbacks},
        {"output closed, error held, read between WaitForData", "out", "0", Way::kWaitForData},
        {"error closed, output held, read between WaitForData", "err", "3", Way::kWaitForData},
    };
    const std::string folder = test::MakeTemporaryFolder();
    int n = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        const std::string holderFile = folder + "/holder-" + std::to_string(++n);
        const std::vector<VString> arguments = {VString("heldpipe"), VString(row.fClosed),
                                                VString(row.fStatus), VString(holderFile.c_str())};
        std::string output;
        std::string error;
        int32_t status = 77;
        StErrorContextInstaller errors(false, true);
        const auto cpuStart = ProcessorTime();
        const auto start = std::chrono::steady_clock::now();
        if (row.fWay == Way::kCallbacks || row.fWay == Way::kWaitForData)
        {
            VProcessLauncher launcher;
            launcher.SetBinaryPath(VString(kChild.c_str()));
            for (const VString& argument : arguments)
            {
                launcher.AddArgument(argument);
            }
            ASSERT_EQ(launcher.Start(), 0);
            if (row.fWay == Way::kCallbacks)
            {
                EXPECT_EQ(launcher.ReadFromChildAndShutdown(
                              [&](const char* inData, size_t inLength) { output.append(inData, inLength); },
                              [&](const char* inData, size_t inLength) { error.append(inData, inLength); }),
                          0);
            }
            else
            {
                char buffer[256];
                int32_t outputCount = 0;
                int32_t errorCount = 0;
                while (outputCount >= 0 || errorCount >= 0)
                {
                    outputCount = launcher.ReadFromChild(buffer, sizeof(buffer));
                    output.append(buffer, static_cast<size_t>(std::max(outputCount, 0)));
                    errorCount = launcher.ReadErrorFromChild(buffer, sizeof(buffer));
                    error.append(buffer, static_cast<size_t>(std::max(errorCount, 0)));
                    if (outputCount <= 0 && errorCount <= 0 && (outputCount == 0 || errorCount == 0))
                    {
                        launcher.WaitForData();
                    }
                }
                EXPECT_EQ(launcher.Shutdown(), 0);
            }
            status = launcher.GetExitStatus();
        }
        else
        {
            VProcessRunLimits limits;
            if (row.fWay == Way::kExecuteLimit)
            {
                limits.fTimeLimitMs = static_cast<int32_t>(test::Scaled(std::chrono::seconds(20)).count());
            }
            VMemoryBuffer<> outputBuffer;
            VMemoryBuffer<> errorBuffer;
            EXPECT_EQ(VProcessLauncher::ExecuteArguments(VString(kChild.c_str()), arguments, 0, nullptr,
                                                         &outputBuffer, &errorBuffer, nullptr, nullptr,
                                                         &status, nullptr, false, limits),
                      0);
            output = Text(outputBuffer);
            error = Text(errorBuffer);
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const auto cpu = ProcessorTime() - cpuStart;
        const pid_t holder = PidIn(holderFile);
        EXPECT_GT(holder, 0);
        EXPECT_NE(ProcessState(holder), 0) << "the holder still runs: the launcher did not wait for it";
        EXPECT_LT(elapsed, std::chrono::milliseconds(XPosixProcessLauncher::kOutputGraceMs) +
                               test::Scaled(std::chrono::milliseconds(3000)));
        // A loop on the pipe at its end takes most of a processor for as long as it lasts.
        EXPECT_LT(cpu, std::chrono::milliseconds(150)) << "no busy wait";
        EXPECT_EQ(status, std::atoi(row.fStatus));
        EXPECT_EQ(errors.GetLastError(), VE_OK) << "not timed out";
        EXPECT_EQ(output, "out\n") << "the child's own words, on both streams";
        EXPECT_EQ(error, "err\n");
        EXPECT_TRUE(KillAndAwait(holder));
    }
    std::filesystem::remove_all(folder);
}

// A child that ended within its time limit is never counted as timed out, also where the limit
// passes before Shutdown looks; nothing of its group is killed by the limit then, and a tree kill
// at Shutdown still ends the group before the leader is reaped.
TEST_F(LauncherWithTasks, TheLimitPassingAfterTheChildEndedEndsNothing)
{
    struct Row
    {
        const char* fWhat;
        const char* fMode;
        bool fTreeKill;
        int32_t fStatus;
    } rows[] = {
        {"a child that exited", "exit 3", false, 3},
        {"a leader that left a grandchild in its group, tree kill", "leavegrandchild", true, 0},
    };
    const std::string folder = test::MakeTemporaryFolder();
    constexpr int32_t kLimitMs = 200;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        const std::string pidFile = folder + "/grandchild";
        std::filesystem::remove(pidFile);
        const std::string line =
            kChild + " " + row.fMode + (std::strcmp(row.fMode, "leavegrandchild") == 0 ? " " + pidFile : "");
        VProcessLauncher launcher;
        launcher.CreateArgumentsFromFullCommandLine(VString(line.c_str()));
        launcher.SetWaitClosingChildProcess(kLimitMs);
        if (row.fTreeKill)
        {
            launcher.EnableProcessTreeKill();
        }
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(launcher.Start(), 0);
        const pid_t child = launcher.GetPid();
        ASSERT_TRUE(WaitFor([&] { return ProcessState(child) == 'Z'; })) << "ended, not yet reaped";
        // Past the limit, for the limit's thread to have fired.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(kLimitMs + 500));
        const pid_t grandchild = row.fTreeKill ? PidIn(pidFile) : 0;
        if (row.fTreeKill)
        {
            ASSERT_GT(grandchild, 0);
            EXPECT_FALSE(HasEnded(grandchild)) << "the limit killed nothing";
        }
        StErrorContextInstaller errors(false, true);
        EXPECT_EQ(launcher.Shutdown(false, row.fTreeKill), 0);
        EXPECT_EQ(errors.GetLastError(), VE_OK) << "not timed out";
        EXPECT_EQ(launcher.GetExitStatus(), row.fStatus);
        EXPECT_EQ(ProcessState(child), 0) << "reaped";
        if (row.fTreeKill)
        {
            EXPECT_TRUE(WaitFor([&] { return HasEnded(grandchild); })) << "the tree kill ended the group";
            KillAndAwait(grandchild);
        }
    }
    std::filesystem::remove_all(folder);
}

// A child that no signal ends (its read held in the kernel by a FUSE server that does not answer)
// keeps no wait past its bound: Shutdown reports it as not ended and raises the time-out, and the
// launcher keeps it, so that it is reaped once it ends; through a later wait, or through the watch
// set when the launcher is gone (the time limit of ExecuteArguments).
TEST_F(LauncherWithTasks, AChildThatSIGKILLDoesNotEndIsNeverWaitedForWithoutLimitNorLeftAZombie)
{
    const std::string folder = test::MakeTemporaryFolder();
    {
        // Shutdown with kill: SIGTERM, SIGQUIT and SIGKILL, each with its wait.
        test::StFuseStall stall(folder + "/killed");
        if (!stall.IsMounted())
        {
            std::filesystem::remove_all(folder);
            GTEST_SKIP() << "no FUSE mount: " << stall.GetReason();
        }
        const std::string pidFile = folder + "/killed.pid";
        VProcessLauncher launcher;
        launcher.SetBinaryPath(VString(kChild.c_str()));
        launcher.AddArgument(VString("readfile"));
        launcher.AddArgument(VString(stall.GetStallFile().c_str()));
        launcher.AddArgument(VString(pidFile.c_str()));
        ASSERT_EQ(launcher.Start(), 0);
        const pid_t pid = launcher.GetPid();
        ASSERT_TRUE(stall.WaitForHeldRead(pid, std::chrono::seconds(10)));
        launcher.SetWaitClosingChildProcess(0);
        StErrorContextInstaller errors(false, true);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(launcher.Shutdown(true), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start,
                  test::Scaled(std::chrono::milliseconds(3 * 5000 + 3000)));
        EXPECT_EQ(errors.GetLastError(), VE_PROCESS_TIMED_OUT);
        EXPECT_EQ(launcher.GetExitStatus(), VProcessLauncher::kStatusNotEnded);
        EXPECT_EQ(launcher.GetPid(), pid) << "kept";
        EXPECT_TRUE(launcher.IsRunning());
        stall.Release();
        EXPECT_TRUE(WaitFor([&] { return !launcher.IsRunning(); })) << "the later wait reaps it";
        EXPECT_EQ(launcher.GetExitStatus(), -127) << "ended by the SIGKILL it held";
        EXPECT_EQ(ProcessState(pid), 0) << "no zombie";
    }
    {
        // The time limit of ExecuteArguments: the group killed at the limit, the launcher gone with
        // the run. A child that the limit killed before its read was held shows nothing here: the
        // run is made again with twice the limit.
        test::StFuseStall stall(folder + "/limited");
        ASSERT_TRUE(stall.IsMounted()) << stall.GetReason();
        pid_t held = 0;
        for (int32_t limitMs = 500; held == 0 && limitMs <= 8000; limitMs *= 2)
        {
            const std::string pidFile = folder + "/limited-" + std::to_string(limitMs) + ".pid";
            VProcessRunLimits limits;
            limits.fTimeLimitMs = limitMs;
            int32_t status = 77;
            StErrorContextInstaller errors(false, true);
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(
                VProcessLauncher::ExecuteArguments(
                    VString(kChild.c_str()),
                    {VString("readfile"), VString(stall.GetStallFile().c_str()), VString(pidFile.c_str())}, 0,
                    nullptr, nullptr, nullptr, nullptr, nullptr, &status, nullptr, false, limits),
                0);
            EXPECT_LT(std::chrono::steady_clock::now() - start,
                      std::chrono::milliseconds(limitMs + XPosixProcessLauncher::kKillGraceMs) +
                          test::Scaled(std::chrono::milliseconds(3000)));
            EXPECT_EQ(errors.GetLastError(), VE_PROCESS_TIMED_OUT);
            const pid_t pid = PidIn(pidFile);
            if (pid > 0 && stall.WaitForHeldRead(pid, std::chrono::milliseconds(200)))
            {
                held = pid;
                EXPECT_EQ(status, VProcessLauncher::kStatusNotEnded);
            }
            else
            {
                EXPECT_EQ(status, -127) << "killed before its read";
            }
        }
        ASSERT_GT(held, 0) << "no run found the child's read held";
        stall.Release();
        EXPECT_TRUE(WaitFor([&] { return ProcessState(held) == 'Z'; })) << "ended, waiting to be reaped";
        EXPECT_EQ(VProcessLauncher::ExecuteArguments(VString(kChild.c_str()), {VString("exit"), VString("0")},
                                                     0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr),
                  0);
        EXPECT_EQ(ProcessState(held), 0) << "reaped by the later start";
    }
    std::filesystem::remove_all(folder);
}

TEST(Launcher, KillEscalatesPastAnIgnoredSIGTERM)
{
    VProcessLauncher launcher;
    launcher.CreateArgumentsFromFullCommandLine(VString((kChild + " ignoreterm").c_str()));
    ASSERT_EQ(launcher.Start(), 0);
    ASSERT_TRUE(ReadUntil(launcher, "ready\n"));
    launcher.SetWaitClosingChildProcess(0);
    EXPECT_EQ(launcher.Shutdown(true), 0);
    EXPECT_EQ(launcher.GetExitStatus(), -127) << "ended by SIGQUIT";
    EXPECT_FALSE(launcher.IsRunning());
}

// A child that writes as its SIGTERM handler ends it, more than a pipe holds and on both streams,
// ends by that handler: its pipes stay open and are drained until it has ended.
TEST(Launcher, AKilledChildEndsByItsOwnHandlerWhateverItWritesMeanwhile)
{
    VProcessLauncher launcher;
    launcher.CreateArgumentsFromFullCommandLine(VString((kChild + " termwrites").c_str()));
    ASSERT_EQ(launcher.Start(), 0);
    ASSERT_TRUE(ReadUntil(launcher, "ready\n"));
    launcher.SetWaitClosingChildProcess(0);
    EXPECT_EQ(launcher.Shutdown(true), 0);
    EXPECT_EQ(launcher.GetExitStatus(), 7) << "ended by its handler (-127: by SIGPIPE or SIGQUIT)";
    EXPECT_FALSE(launcher.IsRunning());
}

TEST(Launcher, AStoppedChildIsStillRunning)
{
    VProcessLauncher launcher;
    launcher.CreateArgumentsFromFullCommandLine(VString((kChild + " stop").c_str()));
    ASSERT_EQ(launcher.Start(), 0);
    pid_t pid = launcher.GetPid();
    ASSERT_TRUE(WaitFor([&] { return ProcessState(pid) == 'T'; }));
    EXPECT_TRUE(launcher.IsRunning());
    EXPECT_EQ(launcher.GetPid(), pid);
    ::kill(pid, SIGCONT);
    launcher.Shutdown();
    EXPECT_EQ(launcher.GetExitStatus(), 0);
    EXPECT_EQ(ProcessState(pid), 0) << "reaped";
}

TEST(Launcher, ChildInheritsOnlyTheStandardDescriptors)
{
    int leaky = ::open("/dev/null", O_RDONLY); // not close-on-exec
    ASSERT_GE(leaky, 3);
    VMemoryBuffer<> output;
    int32_t status = 1;
    ASSERT_EQ(VProcessLauncher::ExecuteCommandLine(VString((kChild + " fds").c_str()), 0, nullptr, &output,
                                                   nullptr, nullptr, nullptr, &status, nullptr),
              0);
    ::close(leaky);
    EXPECT_EQ(Text(output), "0 1 2");
}

// A standard stream the child inherits is never an O_PATH descriptor of this process's (the last
// stand-in for a missing /dev/null), through which it could reach every file: it gets /dev/null
// there instead. This process's own standard input is such a descriptor for the test.
TEST(Launcher, AnInheritedStandardStreamIsNeverAPathOnlyDescriptor)
{
    const int saved = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    ASSERT_GE(saved, 3);
    const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
    ASSERT_EQ(::dup2(root, STDIN_FILENO), STDIN_FILENO);
    ::close(root);
    VProcessLauncher launcher;
    launcher.CreateArgumentsFromFullCommandLine(VString("readlink /proc/self/fd/0"));
    launcher.SetRedirectStandardInput(false);
    const int32_t started = launcher.Start();
    VMemoryBuffer<> output;
    if (started == 0)
    {
        launcher.ReadStd(&output, nullptr);
        launcher.Shutdown();
    }
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    ASSERT_EQ(started, 0);
    EXPECT_EQ(Text(output), "/dev/null\n");
}

// What this process ignores (a program that ignores SIGPIPE to see EPIPE, say) is not passed on.
TEST(Launcher, AChildStartsWithEverySignalAtItsDefaultAction)
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousPipe = {};
    struct sigaction previousHangUp = {};
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previousPipe), 0);
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &previousHangUp), 0);
    VMemoryBuffer<> output;
    int32_t status = 1;
    const int32_t started =
        VProcessLauncher::ExecuteCommandLine(VString("grep SigIgn /proc/self/status"), 0, nullptr, &output,
                                             nullptr, nullptr, nullptr, &status, nullptr);
    ::sigaction(SIGPIPE, &previousPipe, nullptr);
    ::sigaction(SIGHUP, &previousHangUp, nullptr);
    ASSERT_EQ(started, 0);
    EXPECT_EQ(status, 0);
    // Signals 1-31; above them the C library's own, which posix_spawn sets apart for the child
    // until the new program's C library takes them.
    const std::string text = Text(output);
    ASSERT_EQ(text.rfind("SigIgn:\t", 0), 0u) << text;
    EXPECT_EQ(std::stoull(text.substr(8), nullptr, 16) & 0x7fffffffu, 0u) << text;
}

TEST(Launcher, AProgramInTheWorkingFolderButNotOnPathIsNotRun)
{
    std::string folder = test::MakeTemporaryFolder();
    test::WriteScript(folder + "/zorn-only-here", "#!/bin/sh\nexit 0\n");
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(::chdir(folder.c_str()), 0);
    int32_t bare = VProcessLauncher::ExecuteCommandLine(VString("zorn-only-here"), 0, nullptr, nullptr,
                                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    int32_t dotted = VProcessLauncher::ExecuteCommandLine(VString("./zorn-only-here"), 0, nullptr, nullptr,
                                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_EQ(bare, ENOENT);
    EXPECT_EQ(dotted, 0) << "a relative path with '/' is the caller's choice";
    std::filesystem::remove_all(folder);
}

TEST_F(LauncherWithTasks, ManyTasksLaunchingLeakNoDescriptorAndNoZombie)
{
    int before = CountOpenDescriptors();
    std::atomic<int> failures{0};
    std::vector<VRefPtr<VTask>> tasks;
    for (int t = 0; t < 8; ++t)
    {
        tasks.push_back(NewTask(
            [&failures, t]
            {
                for (int i = 0; i < 200; ++i)
                {
                    VMemoryBuffer<> output;
                    int32_t status = -1;
                    std::string line = kChild + " exit " + std::to_string((t + i) % 7);
                    if (VProcessLauncher::ExecuteCommandLine(VString(line.c_str()), 0, nullptr, &output,
                                                             &output, nullptr, nullptr, &status,
                                                             nullptr) != 0 ||
                        status != (t + i) % 7)
                    {
                        ++failures;
                    }
                }
            }));
        ASSERT_TRUE(tasks.back()->Run());
    }
    for (auto& task : tasks)
    {
        EXPECT_TRUE(task->WaitForDeath(300000));
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(CountOpenDescriptors(), before);
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "no child left, zombie or not";
    EXPECT_EQ(errno, ECHILD);
}

} // namespace
} // namespace zorn
