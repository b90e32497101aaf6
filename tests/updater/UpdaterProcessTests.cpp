// The updater run as a process, the way an application starts it: Hello.app 1.0 installed in a
// scratch folder is replaced by Hello.app 2.0. Each case checks the exit status, what the caller
// reads on the updater's standard output, the log file's lines, the installed bundle, where the
// backup went and what the (fake) dialog program and xdg-open were given.
//
// The scratch folder holds: Apps/Hello.app (installed), New/Hello.app (the update), logs/ (the log
// folder), data/ (XDG_DATA_HOME, so data/Trash is the Trash), bin/ (fake zenity, kdialog and
// xdg-open, first on PATH) and records/ (what they were started with). The caller is a
// "sleep" process the test ends once the updater has said "waitquit".
#include "tests/FakeProgramSupport.h"
#include "tests/FuseStallSupport.h"
#include "tests/SandboxSupport.h"
#include "tests/TestTime.h"
#include "tests/updater/TreeManifest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zorn::test
{
namespace
{

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Every line the updater's own logging functions write.
const std::regex
    kUpdaterLine(R"(^\d+ \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} \[Updater\.ZqUP\] (INFO|ERROR) - .* \(\)$)");

std::string BundleVersion(const std::string& inBundle)
{
    const std::string plist = ReadWholeFile(inBundle + "/Contents/Info.plist");
    const size_t key = plist.find("CFBundleShortVersionString");
    const size_t start = plist.find("<string>", key);
    if (key == std::string::npos || start == std::string::npos)
    {
        return {};
    }
    const size_t end = plist.find("</string>", start);
    return plist.substr(start + 8, end - start - 8);
}

bool WaitForExit(pid_t inPid, int& outStatus, std::chrono::seconds inTimeout)
{
    const auto deadline = DeadlineIn(inTimeout);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (::waitpid(inPid, &outStatus, WNOHANG) == inPid)
        {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct UpdaterResult
{
    int fExitCode = -1;
    std::string fOut;                    // the updater's standard output, to its end
    bool fOutEndedEarly = false;         // end of file came while the caller was still running
    std::vector<std::string> fFdTargets; // /proc/<pid>/fd/0..2 while it waited for the caller
    std::vector<std::string> fLog;       // the log file's lines (empty: no file)
    std::string fLogFile;
};

class UpdaterProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fRoot = MakeTemporaryFolder();
        ASSERT_FALSE(fRoot.empty());
        ::chmod(fRoot.c_str(), 0755);
        for (const char* folder : {"Apps", "New", "data", "bin", "records", "home"})
        {
            fs::create_directory(fRoot + "/" + folder);
        }
        fs::copy(HELLO_1_BUNDLE, fRoot + "/Apps/Hello.app", fs::copy_options::recursive);
        fs::copy(HELLO_2_BUNDLE, fRoot + "/New/Hello.app", fs::copy_options::recursive);
        const std::string dialog = FakeDialogScript(fRoot + "/records");
        WriteScript(fRoot + "/bin/zenity", dialog);
        WriteScript(fRoot + "/bin/kdialog", dialog);
        WriteScript(fRoot + "/bin/xdg-open",
                    "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + fRoot + "/records/xdg-open.args'\n");
        fUpdater = std::string(UPDATER_BUNDLE) + "/Contents/MacOS/updater";
    }

    void TearDown() override
    {
        // A failed case shows what its last updater run printed and logged.
        if (HasFailure())
        {
            std::string log;
            for (const std::string& line : fLastRun.fLog)
            {
                log += line + "\n";
            }
            std::cout << "Last updater run: exit " << fLastRun.fExitCode << "\n-- standard output:\n"
                      << fLastRun.fOut << "\n-- standard error:\n"
                      << ReadWholeFile(fRoot + "/records/stderr.txt") << "\n-- log " << fLastRun.fLogFile
                      << ":\n"
                      << log;
        }
        // The restarted application runs until told to stop.
        EndStartedHellos();
        std::error_code ignored;
        fs::remove_all(fRoot, ignored);
    }

    std::string Installed() const { return fRoot + "/Apps/Hello.app"; }
    std::string Update() const { return fRoot + "/New/Hello.app"; }
    std::string Logs() const { return fRoot + "/logs"; }
    std::string Trashed(const std::string& inName) const { return fRoot + "/data/Trash/files/" + inName; }

    // The pids that the restarted applications wrote to inMarker (the install location's marker
    // when empty).
    std::vector<pid_t> StartedHelloPids(const std::string& inMarker = {}) const
    {
        std::vector<pid_t> pids;
        std::ifstream marker(inMarker.empty() ? fRoot + "/Apps/hello-marker.txt" : inMarker);
        std::string version;
        std::string started;
        int pid = 0;
        while (marker >> version >> started >> pid)
        {
            pids.push_back(pid);
        }
        return pids;
    }

    // Ends the applications that the runs restarted (their pids in inMarker, as StartedHelloPids
    // reads it), each only where it is shown to be one still: an application ended before may
    // have left its pid to another program. A pidfd is taken first; the process is the test's
    // application where its executable lies under this test's folder, read while the pidfd says
    // that the process has not ended (so that what was read was that process's); the signal goes
    // through the pidfd, which never reaches another process.
    void EndStartedHellos(const std::string& inMarker = {}) const
    {
        for (pid_t pid : StartedHelloPids(inMarker))
        {
            const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
            if (pidFd < 0)
            {
                continue;
            }
            std::error_code error;
            const std::string executable =
                fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
            pollfd ended{pidFd, POLLIN, 0};
            if (!error && executable.rfind(fRoot + "/", 0) == 0 && ::poll(&ended, 1, 0) == 0)
            {
                ::syscall(SYS_pidfd_send_signal, pidFd, SIGTERM, nullptr, 0);
            }
            ::close(pidFd);
        }
    }

    // A copy of Updater.app (made once) whose opener fails; its updater's path.
    std::string FailingOpenerCopy() const
    {
        return OpenerCopy("#!/bin/sh\necho 'zq-open: cannot start' >&2\nexit 1\n");
    }

    // A copy of Updater.app (made once) whose opener is the script inScript; its updater's path.
    std::string OpenerCopy(const std::string& inScript) const
    {
        const std::string copy = fRoot + "/Updater.app";
        if (!fs::exists(copy))
        {
            fs::copy(UPDATER_BUNDLE, copy, fs::copy_options::recursive);
        }
        fs::remove(copy + "/Contents/MacOS/zq-open");
        WriteScript(copy + "/Contents/MacOS/zq-open", inScript);
        return copy + "/Contents/MacOS/updater";
    }

    // The fake dialog program's arguments (its name first); empty when no dialog ran.
    std::vector<std::string> DialogArguments() const
    {
        return ReadRecordedArguments(fRoot + "/records/last.args");
    }

    // The updater's environment: the sanitizers' settings, a fake desktop under the test's root,
    // then inSettings, which replace the defaults of the same name (a shell keeps the last of two
    // same names, the C library the first). The dialog answers No unless a setting says otherwise.
    std::vector<std::string> Environment(const std::vector<std::string>& inSettings = {}) const
    {
        std::vector<std::string> environment;
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
        {
            if (const char* value = std::getenv(name))
            {
                environment.push_back(std::string(name) + "=" + value);
            }
        }
        environment.insert(environment.end(), {"PATH=" + fRoot + "/bin:/usr/bin:/bin", "DISPLAY=:99",
                                               "XDG_DATA_HOME=" + fRoot + "/data", "HOME=" + fRoot + "/home",
                                               "LANG=C.UTF-8", "FAKE_DIALOG_EXIT=1"});
        for (const std::string& setting : inSettings)
        {
            const std::string name = setting.substr(0, setting.find('=') + 1);
            std::erase_if(environment, [&](const std::string& entry) { return entry.rfind(name, 0) == 0; });
            environment.push_back(setting);
        }
        return environment;
    }

    // Starts the updater with no caller to wait for and its standard streams as the test's own,
    // but for standard output on inOutput when given.
    pid_t Spawn(std::vector<std::string> inArguments, int inOutput = -1) const
    {
        std::vector<std::string> environment = Environment();
        std::vector<char*> envp;
        for (std::string& entry : environment)
        {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        std::string program = fUpdater;
        std::vector<char*> argv{program.data()};
        for (std::string& argument : inArguments)
        {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        if (inOutput >= 0)
        {
            ::posix_spawn_file_actions_adddup2(&actions, inOutput, STDOUT_FILENO);
        }
        pid_t pid = -1;
        EXPECT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
        ::posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // Runs the updater with the arguments ("{pid}" stands for the caller's pid) and the extra
    // environment, as the caller: reads its output, ends the caller once it said "waitquit"
    // (unless inCallerQuits is false), and waits for the updater's end. inOnStart, when given, is
    // called with the updater's pid as soon as it runs.
    UpdaterResult Run(std::vector<std::string> inArguments,
                      const std::vector<std::string>& inEnvironment = {}, uid_t inUser = 0,
                      bool inCallerQuits = true, const std::function<void(pid_t)>& inOnStart = nullptr)
    {
        UpdaterResult result;
        // The caller: a process that would run for long.
        pid_t caller = -1;
        const char* sleepArgs[] = {"/bin/sleep", "600", nullptr};
        EXPECT_EQ(
            ::posix_spawn(&caller, "/bin/sleep", nullptr, nullptr, const_cast<char**>(sleepArgs), environ),
            0);
        for (std::string& argument : inArguments)
        {
            if (const size_t at = argument.find("{pid}"); at != std::string::npos)
            {
                argument.replace(at, 5, std::to_string(caller));
            }
        }
        std::vector<std::string> environment = Environment(inEnvironment);
        std::vector<char*> envp;
        for (std::string& entry : environment)
        {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        const std::string program = fUpdater;
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (std::string& argument : inArguments)
        {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);

        int out[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        const std::string errFile = fRoot + "/records/stderr.txt";
        const pid_t updater = ::fork();
        if (updater == 0)
        {
            ::dup2(out[1], STDOUT_FILENO);
            const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(err, STDERR_FILENO);
            // The bind mounts asked for, in a mount namespace of the updater's own; 77 where the
            // kernel refuses.
            if (!fBindMounts.empty() && (::unshare(CLONE_NEWNS) != 0 ||
                                         ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0))
            {
                ::_exit(77);
            }
            for (const auto& [from, onto] : fBindMounts)
            {
                if (::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0)
                {
                    ::_exit(77);
                }
            }
            // Root's supplementary groups go too: the run is that user's alone.
            const gid_t group = inUser;
            if (inUser != 0 &&
                (::setgroups(1, &group) != 0 || ::setgid(inUser) != 0 || ::setuid(inUser) != 0))
            {
                ::_exit(126);
            }
            if (!fWorkingFolder.empty() && ::chdir(fWorkingFolder.c_str()) != 0)
            {
                ::_exit(125);
            }
            for (const int fd : fClosedDescriptors)
            {
                ::close(fd);
            }
            if (fRefuseMemoryFiles && !RefuseMemoryFiles())
            {
                ::_exit(kSandboxUnavailable);
            }
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        if (inOnStart)
        {
            inOnStart(updater);
        }

        // Read until end of file; once "waitquit" came, look at the updater's descriptors, then
        // end the caller so that the updater goes on.
        bool callerEnded = false;
        bool ended = false;
        char buffer[512];
        const auto deadline = DeadlineIn(std::chrono::seconds(90));
        while (std::chrono::steady_clock::now() < deadline)
        {
            pollfd poller{out[0], POLLIN, 0};
            const int ready = ::poll(&poller, 1, 200);
            if (ready > 0)
            {
                const ssize_t got = ::read(out[0], buffer, sizeof(buffer));
                if (got <= 0)
                {
                    ended = true;
                    result.fOutEndedEarly = !callerEnded;
                }
                else
                {
                    result.fOut.append(buffer, static_cast<size_t>(got));
                }
            }
            if (!callerEnded && result.fFdTargets.empty() &&
                result.fOut.find("waitquit,") != std::string::npos && ended)
            {
                // The pipe ended after the handshake: the updater has let go of its standard
                // streams (output last) and waits for the caller.
                for (int fd = 0; fd <= 2; ++fd)
                {
                    std::error_code error;
                    result.fFdTargets.push_back(
                        fs::read_symlink("/proc/" + std::to_string(updater) + "/fd/" + std::to_string(fd),
                                         error)
                            .string());
                }
                if (inCallerQuits)
                {
                    ::kill(caller, SIGTERM);
                    callerEnded = true;
                }
            }
            if (ended)
            {
                break;
            }
        }
        ::close(out[0]);
        int status = 0;
        if (!callerEnded && inCallerQuits)
        {
            ::kill(caller, SIGTERM);
        }
        if (WaitForExit(updater, status, std::chrono::seconds(90)))
        {
            result.fExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        else
        {
            ::kill(updater, SIGKILL);
            ::waitpid(updater, &status, 0);
        }
        ::kill(caller, SIGTERM);
        ::waitpid(caller, &status, 0);
        ReadLog(result);
        fLastRun = result;
        return result;
    }

    // The environment that preloads the fault shim with these settings.
    static std::vector<std::string> Shim(const std::vector<std::string>& inSettings)
    {
        const char* asan = std::getenv("ASAN_OPTIONS");
        std::vector<std::string> environment{std::string("LD_PRELOAD=") + FAULTSHIM_LIBRARY,
                                             std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                                                 ":verify_asan_link_order=0"};
        environment.insert(environment.end(), inSettings.begin(), inSettings.end());
        return environment;
    }

    void ReadLog(UpdaterResult& ioResult) const
    {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(Logs(), error))
        {
            const std::string name = entry.path().filename().string();
            if (name.size() > 10 && name.compare(name.size() - 10, 10, "_log_1.txt") == 0)
            {
                ioResult.fLogFile = entry.path().string();
            }
        }
        if (ioResult.fLogFile.empty())
        {
            return;
        }
        std::ifstream file(ioResult.fLogFile);
        for (std::string line; std::getline(file, line);)
        {
            ioResult.fLog.push_back(line);
        }
    }

    std::string fRoot;
    std::string fUpdater;
    std::string fWorkingFolder; // the updater's working folder (empty: the test's own)
    // Folders bind-mounted (first onto second) in a mount namespace that the updater alone runs in.
    std::vector<std::pair<std::string, std::string>> fBindMounts;
    // Standard descriptors the updater is started without.
    std::vector<int> fClosedDescriptors;
    // memfd_create refused to the updater and all it starts (a seccomp filter).
    bool fRefuseMemoryFiles = false;
    UpdaterResult fLastRun; // what TearDown shows when the case failed
};

// The updater's own lines, in order, each checked against the line format; the lines logged by
// the debug manager for errors passed on to the main task (after "Update failed") are skipped.
std::vector<std::string> UpdaterMessages(const std::vector<std::string>& inLog)
{
    std::vector<std::string> messages;
    for (const std::string& line : inLog)
    {
        if (line.find("[Updater.ZqUP]") == std::string::npos)
        {
            continue;
        }
        EXPECT_TRUE(std::regex_match(line, kUpdaterLine)) << line;
        const size_t dash = line.find(" - ");
        messages.push_back(line.substr(dash + 3, line.size() - dash - 3 - 3));
    }
    return messages;
}

bool StartsWith(const std::string& inText, const std::string& inPrefix)
{
    return inText.compare(0, inPrefix.size(), inPrefix) == 0;
}

// The index of the first message starting with inPrefix, or -1.
int FindMessage(const std::vector<std::string>& inMessages, const std::string& inPrefix)
{
    for (size_t i = 0; i < inMessages.size(); ++i)
    {
        if (StartsWith(inMessages[i], inPrefix))
        {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Waits until a staging folder appears in the watched folder; false at the timeout.
bool WaitForStaging(int inWatch, std::chrono::milliseconds inTimeout)
{
    const auto deadline = DeadlineIn(inTimeout);
    alignas(inotify_event) char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline)
    {
        pollfd poller{inWatch, POLLIN, 0};
        if (::poll(&poller, 1, 50) <= 0)
        {
            continue;
        }
        const ssize_t got = ::read(inWatch, buffer, sizeof(buffer));
        for (ssize_t at = 0; at < got;)
        {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && std::string(event->name).find(".partial-") != std::string::npos)
            {
                return true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return false;
}

TEST_F(UpdaterProcess, SuccessReplacesRestartsAndTrashes)
{
    const UpdaterResult result =
        Run({"--pid={pid}", "--caller-log=1", "--log-dir=" + Logs(), Installed(), Update()});
    EXPECT_EQ(result.fExitCode, 0);
    EXPECT_NE(result.fOut.find("waitquit,-1\n"), std::string::npos) << result.fOut;
    EXPECT_EQ(BundleVersion(Installed()), "2.0");
    EXPECT_TRUE(fs::is_directory(Trashed("Hello_old0001.app")));
    EXPECT_EQ(BundleVersion(Trashed("Hello_old0001.app")), "1.0");
    EXPECT_FALSE(fs::exists(fRoot + "/Apps/Hello_old0001.app"));
    EXPECT_NE(ReadWholeFile(fRoot + "/data/Trash/info/Hello_old0001.app.trashinfo")
                  .find("Path=" + fRoot + "/Apps/Hello_old0001.app\n"),
              std::string::npos);
    ASSERT_TRUE(WaitForLine(fRoot + "/Apps/hello-marker.txt"));
    EXPECT_NE(ReadWholeFile(fRoot + "/Apps/hello-marker.txt").find("2.0 started "), std::string::npos);
    const std::vector<std::string> messages = UpdaterMessages(result.fLog);
    ASSERT_FALSE(messages.empty()) << "no log file in " << Logs();
    EXPECT_TRUE(StartsWith(messages.front(), "Updater starting - ")) << messages.front();
    EXPECT_TRUE(StartsWith(messages.back(), "Update successful - ")) << messages.back();
    EXPECT_TRUE(DialogArguments().empty());
    // Standard streams: the caller's pipe ended while the updater waited for it, and the updater
    // waited with 0-2 on /dev/null.
    EXPECT_TRUE(result.fOutEndedEarly);
    EXPECT_EQ(result.fFdTargets, (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}));
}

// Failures before anything is touched: the installed bundle stays, nothing is trashed, and the
// notification shows unless asked not to (or the log could not be opened).
TEST_F(UpdaterProcess, FailuresLogAndNotify)
{
    struct Row
    {
        const char* fWhat;
        std::vector<std::string> fArguments; // after --pid and --caller-log
        int fExitCode;
        bool fDialog;          // the fake dialog program ran
        bool fLogLineInDialog; // its text names the log file
        bool fLogFile;         // a log file was written
        const char* fError;    // a part of the newest error's text (in the log and the dialog)
    };
    const std::string missing = fRoot + "/New/Missing.app";
    const std::vector<Row> rows = {
        {"up-to-date bundle missing",
         {"--log-dir=" + Logs(), Installed(), missing},
         2,
         true,
         true,
         true,
         "Missing.app"},
        {"outdated bundle missing",
         {"--log-dir=" + Logs(), fRoot + "/Apps/Gone.app", Update()},
         2,
         true,
         true,
         true,
         "Gone.app"},
        {"silent: logged, no dialog",
         {"--silent", "--log-dir=" + Logs(), Installed(), missing},
         2,
         false,
         false,
         true,
         "Missing.app"},
        {"no log folder: no file, no log line in the dialog",
         {Installed(), missing},
         2,
         true,
         false,
         false,
         "Missing.app"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        std::error_code ignored;
        fs::remove_all(Logs(), ignored);
        fs::remove(fRoot + "/records/last.args", ignored);
        std::vector<std::string> arguments{"--pid={pid}", "--caller-log=1"};
        arguments.insert(arguments.end(), row.fArguments.begin(), row.fArguments.end());
        const UpdaterResult result = Run(arguments);
        EXPECT_EQ(result.fExitCode, row.fExitCode);
        // The handshake comes only after the checks.
        EXPECT_EQ(result.fOut.find("waitquit"), std::string::npos) << result.fOut;
        EXPECT_EQ(BundleVersion(Installed()), "1.0");
        EXPECT_FALSE(fs::exists(fRoot + "/data/Trash/files"));
        EXPECT_EQ(!result.fLogFile.empty(), row.fLogFile);
        if (row.fLogFile)
        {
            const std::vector<std::string> messages = UpdaterMessages(result.fLog);
            ASSERT_GE(messages.size(), 3u);
            EXPECT_TRUE(StartsWith(messages.front(), "Updater starting - "));
            const int failed = FindMessage(messages, "Update failed - ");
            ASSERT_GE(failed, 2);
            EXPECT_NE(messages[static_cast<size_t>(failed) - 1].find(row.fError), std::string::npos);
            EXPECT_NE(result.fLog.front().find("] INFO - Updater starting"), std::string::npos);
        }
        const std::vector<std::string> dialog = DialogArguments();
        EXPECT_EQ(!dialog.empty(), row.fDialog);
        std::string text;
        for (const std::string& argument : dialog)
        {
            text += argument + "\n";
        }
        if (row.fDialog)
        {
            EXPECT_NE(text.find(row.fError), std::string::npos) << text;
            EXPECT_NE(text.find("--question"), std::string::npos) << text;
        }
        const std::string hint = "More information is available in the log file '" + result.fLogFile + "'";
        EXPECT_EQ(text.find("More information is available in the log file") != std::string::npos,
                  row.fLogLineInDialog)
            << text;
        if (row.fLogLineInDialog)
        {
            EXPECT_NE(text.find(hint), std::string::npos) << text;
        }
        EXPECT_FALSE(fs::exists(fRoot + "/records/xdg-open.args"));
    }
}

TEST_F(UpdaterProcess, LogFolderThatCannotBeMadeDoesNotStopTheUpdate)
{
    std::ofstream(fRoot + "/a-file") << "not a folder";
    const UpdaterResult result =
        Run({"--pid={pid}", "--caller-log=1", "--log-dir=" + fRoot + "/a-file/logs", Installed(), Update()});
    EXPECT_EQ(result.fExitCode, 0);
    EXPECT_EQ(BundleVersion(Installed()), "2.0");
    EXPECT_TRUE(fs::is_directory(Trashed("Hello_old0001.app")));
    EXPECT_TRUE(DialogArguments().empty());
    EXPECT_EQ(ReadWholeFile(fRoot + "/records/stderr.txt"),
              "updater: no log file: the log folder " + fRoot +
                  "/a-file/logs/ could not be opened or made (not a directory); the update goes on without a "
                  "log file\n");
}

TEST_F(UpdaterProcess, UnwritableLogFolderFailsBeforeTouchingAnythingAndNotifiesDespiteSilent)
{
    fs::create_directory(Logs());
    ::chmod(Logs().c_str(), 0555);
    // Root writes anywhere: the updater then runs as "nobody", for whom the folder is read-only.
    // That user may not reach the build tree (a checkout in a private folder): it runs a copy of
    // Updater.app in the scratch folder.
    const uid_t user = ::geteuid() == 0 ? 65534 : 0;
    ::chmod((fRoot + "/records").c_str(), 0777);
    fs::copy(UPDATER_BUNDLE, fRoot + "/Updater.app", fs::copy_options::recursive);
    fUpdater = fRoot + "/Updater.app/Contents/MacOS/updater";
    const UpdaterResult result =
        Run({"--pid={pid}", "--caller-log=1", "--silent", "--log-dir=" + Logs(), Installed(), Update()}, {},
            user);
    EXPECT_EQ(result.fExitCode, 2) << ReadWholeFile(fRoot + "/records/stderr.txt");
    EXPECT_EQ(result.fOut.find("waitquit"), std::string::npos);
    EXPECT_TRUE(result.fLogFile.empty());
    EXPECT_EQ(BundleVersion(Installed()), "1.0");
    EXPECT_FALSE(fs::exists(fRoot + "/data/Trash/files"));
    const std::vector<std::string> dialog = DialogArguments();
    ASSERT_FALSE(dialog.empty());
    std::string text;
    for (const std::string& argument : dialog)
    {
        text += argument + "\n";
    }
    EXPECT_EQ(text.find("More information"), std::string::npos) << text;
    // Why there is no log, then the alert's line, also where the alert was shown.
    EXPECT_EQ(ReadWholeFile(fRoot + "/records/stderr.txt"),
              "updater: no log file: none could be opened in " + Logs() +
                  "/ (permission denied); the run stops with nothing changed\n"
                  "updater: The log file could not be started.\n");
}

// What a person at a terminal learns, whether or not a log file or an alert says it too: why the
// log file is missing (whatever the cause, when a log folder was given), and the alert's lines of
// every failed run, silent or not, whether or not an alert could be shown (no display, no dialog
// program, a display variable naming no display). Each is one line on standard error, and
// nothing else is written there.
TEST_F(UpdaterProcess, WhatNoLogFileOrAlertCanSayGoesToStandardError)
{
    const std::string missing = fRoot + "/New/Missing.app";
    const std::string notFound = "updater: The updated application was not found at '" + missing + "/'.";
    const std::string hint = "updater: More information is available in the log file '{log}'";
    // A log folder reached through a loop of the run's own links.
    const std::string loop = fRoot + "/loop";
    fs::create_directory(loop);
    ASSERT_EQ(::symlink("b", (loop + "/a").c_str()), 0);
    ASSERT_EQ(::symlink("a", (loop + "/b").c_str()), 0);
    const std::string info = fRoot + "/client.json";
    std::ofstream(info) << R"({"ServerPlatform": )";
    const std::string noDisplay = "DISPLAY=";
    struct Row
    {
        const char* fWhat;
        std::vector<std::string> fArguments; // after --pid and --caller-log (but see fOpenerFails)
        std::vector<std::string> fEnvironment;
        int fExitCode;
        std::vector<std::string> fSaid; // the lines on standard error; "{log}" is the log file
        bool fShim = false;             // the fault shim is preloaded
        bool fDialogRan = false;        // the dialog program was started (and could show nothing)
        bool fOpenerFails = false;      // a copy of the updater whose opener fails: installed, not
                                        // restarted; run without a caller, whose hand-shake would
                                        // put standard error on /dev/null before the install
        bool fNotExecutable = false;    // the new executable lacks its execute bits: installed, and
                                        // the real opener refuses it; run without a caller too
        bool fAlertSaysIt = false;      // the alert shows each line said (the dialog program ran)
    };
    // The dialog program's toolkit where the display variable names no display.
    const std::string cannotOpen =
        "FAKE_DIALOG_ERROR=(zenity:4242): Gtk-WARNING **: cannot open display: :99";
    const std::string kept = ". The previous version is kept at '" + fRoot + "/Apps/Hello_old0001.app'.";
    const std::string restartFailed =
        "updater: The updated application could not be restarted: cannot start" + kept;
    const std::string notExecutable =
        "updater: The updated application could not be restarted: not an executable "
        "file: " +
        Installed() + "/Contents/MacOS/hello" + kept;
    const std::vector<Row> rows = {
        {"no display: the alert's lines",
         {"--log-dir=" + Logs(), Installed(), missing},
         {noDisplay},
         2,
         {notFound, hint}},
        {"no dialog program: the alert's lines",
         {"--log-dir=" + Logs(), Installed(), missing},
         {"PATH=" + fRoot + "/records"},
         2,
         {notFound, hint}},
        {"a line feed in a path: still one line",
         {"--log-dir=" + Logs(), Installed(), fRoot + "/New/Miss\ning.app"},
         {noDisplay},
         2,
         {"updater: The updated application was not found at '" + fRoot + "/New/Miss?ing.app/'.", hint}},
        {"no display and silent: the alert's lines still",
         {"--silent", "--log-dir=" + Logs(), Installed(), missing},
         {noDisplay},
         2,
         {notFound, hint}},
        {"no log folder given: the error alone", {Installed(), missing}, {noDisplay}, 2, {notFound}},
        {"silent with a display, no log folder given: the error, no alert",
         {"--silent", Installed(), missing},
         {},
         2,
         {notFound}},
        {"silent, no log folder given, installed and then not restarted: the error",
         {"--silent", Installed(), Update()},
         {},
         2,
         {restartFailed},
         false,
         false,
         true},
        {"no log folder given, the new executable without execute bits: installed and not restarted, the "
         "opener's reason and the backup, in the alert too",
         {Installed(), Update()},
         {},
         2,
         {notExecutable},
         false,
         true,
         false,
         true,
         true},
        {"silent, the log folder cannot be made: why, then the error",
         {"--silent", "--log-dir=" + loop + "/a/logs", Installed(), missing},
         {},
         2,
         {"updater: no log file: the log folder " + loop +
              "/a/logs/ could not be opened or made (too many levels of symbolic links); the update goes on "
              "without a log file",
          notFound}},
        {"DISPLAY names no X server: the dialog program's failure is no answer",
         {"--log-dir=" + Logs(), Installed(), missing},
         {cannotOpen},
         2,
         {notFound, hint},
         false,
         true},
        {"WAYLAND_DISPLAY names no compositor: the same",
         {Installed(), missing},
         {noDisplay, "WAYLAND_DISPLAY=wayland-9", cannotOpen},
         2,
         {notFound},
         false,
         true},
        {"a log folder through a loop of links, client information that is no JSON",
         {"--log-dir=" + loop + "/a/logs", "--client-info=" + info, Installed(), Update()},
         {noDisplay},
         2,
         {"updater: no log file: the log folder " + loop +
              "/a/logs/ could not be opened or made (too many levels of symbolic links); the update goes on "
              "without a log file",
          "updater: The client information file is not valid. '" + info +
              "' is not JSON (line 1, position 20)."}},
        {"no space to make the log folder: the update goes on",
         {"--log-dir=" + Logs(), Installed(), Update()},
         Shim({"FAULTSHIM_FUNCTION=mkdirat", "FAULTSHIM_CALL=1", "FAULTSHIM_ACTION=ENOSPC", noDisplay}),
         0,
         {"updater: no log file: the log folder " + Logs() +
          "/ could not be opened or made (no space left on device); the update goes on without a log file"},
         true},
        {"a termination signal as the log folder is made: no alert, the failure's lines",
         {"--log-dir=" + Logs(), Installed(), Update()},
         Shim({"FAULTSHIM_FUNCTION=mkdirat", "FAULTSHIM_CALL=1", "FAULTSHIM_ACTION=SIGTERM"}),
         2,
         {"updater: The update was interrupted.", hint},
         true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
#if defined(__SANITIZE_THREAD__)
        if (row.fShim)
        {
            continue; // the shim's runs are too slow under ThreadSanitizer
        }
#endif
        std::error_code ignored;
        fs::remove_all(Logs(), ignored);
        fs::remove_all(Installed(), ignored);
        fs::remove_all(Update(), ignored);
        fs::remove_all(fRoot + "/Apps/Hello_old0001.app", ignored);
        fs::remove(fRoot + "/records/last.args", ignored);
        fs::copy(HELLO_1_BUNDLE, Installed(), fs::copy_options::recursive);
        fs::copy(HELLO_2_BUNDLE, Update(), fs::copy_options::recursive);
        if (row.fNotExecutable)
        {
            ::chmod((Update() + "/Contents/MacOS/hello").c_str(), 0644);
        }
        const std::string updater = fUpdater;
        if (row.fOpenerFails)
        {
            fUpdater = FailingOpenerCopy();
        }
        std::vector<std::string> arguments;
        if (!row.fOpenerFails && !row.fNotExecutable)
        {
            arguments = {"--pid={pid}", "--caller-log=1"};
        }
        arguments.insert(arguments.end(), row.fArguments.begin(), row.fArguments.end());
        const UpdaterResult result = Run(arguments, row.fEnvironment);
        fUpdater = updater;
        const std::string errors = ReadWholeFile(fRoot + "/records/stderr.txt");
        EXPECT_EQ(result.fExitCode, row.fExitCode) << errors;
        const bool installed = row.fExitCode == 0 || row.fOpenerFails || row.fNotExecutable;
        EXPECT_EQ(BundleVersion(Installed()), installed ? "2.0" : "1.0");
        if (installed && row.fExitCode != 0)
        {
            EXPECT_EQ(BundleVersion(fRoot + "/Apps/Hello_old0001.app"), "1.0") << "the backup kept";
        }
        EXPECT_EQ(DialogArguments().empty(), !row.fDialogRan);
        std::string said;
        for (std::string line : row.fSaid)
        {
            if (const size_t at = line.find("{log}"); at != std::string::npos)
            {
                ASSERT_FALSE(result.fLogFile.empty()) << "no log file in " << Logs();
                line.replace(at, 5, result.fLogFile);
            }
            said += line + "\n";
        }
        EXPECT_EQ(errors, said);
        if (row.fAlertSaysIt)
        {
            std::string alert;
            for (const std::string& argument : DialogArguments())
            {
                alert += argument + "\n";
            }
            for (const std::string& line : row.fSaid)
            {
                EXPECT_NE(alert.find(line.substr(std::string("updater: ").size())), std::string::npos)
                    << alert;
            }
        }
    }
}

// Without /proc (a chroot or sandbox without it) the mount table cannot be read, so the run is
// refused before it makes anything; its own path is then found from how it was started, so that
// its texts load and standard error says the cause in words, also silent and without a log.
TEST_F(UpdaterProcess, WithoutProcTheRefusalSaysItsCauseOnStandardError)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "hiding /proc needs root (a mount namespace and a bind mount)";
    }
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's runtime cannot start without /proc";
#endif
    fs::create_directory(fRoot + "/empty");
    fBindMounts = {{fRoot + "/empty", "/proc"}};
    const std::string before = Manifest(fRoot + "/Apps");
    const UpdaterResult result = Run({"--silent", Installed(), Update()});
    if (result.fExitCode == 77)
    {
        GTEST_SKIP() << "the kernel refuses a mount namespace or a bind mount here";
    }
    // AddressSanitizer's runtime reads its settings and the process's threads through /proc: it
    // warns on standard error ("==<pid>==...") and its leak check at the exit fails, its status
    // replacing the updater's.
    std::string said;
    std::istringstream errors(ReadWholeFile(fRoot + "/records/stderr.txt"));
    for (std::string line; std::getline(errors, line);)
    {
        if (!kSanitized || line.rfind("==", 0) != 0)
        {
            said += line + "\n";
        }
    }
    if (!kSanitized)
    {
        EXPECT_EQ(result.fExitCode, 2);
    }
    EXPECT_EQ(said,
              "updater: Whether the folder '" + fRoot +
                  "/Apps/' is on a FAT volume mounted through FUSE (fusefat), which loses entries when it "
                  "renames or removes them, cannot be told, so the application is not updated there: "
                  "/proc/self/mountinfo could not be read: no such file or directory.\n");
    EXPECT_EQ(Manifest(fRoot + "/Apps"), before) << "nothing made beside the bundle";
    EXPECT_EQ(BundleVersion(Installed()), "1.0");
    EXPECT_TRUE(DialogArguments().empty());
}

// The alert waits for its program's answer, never for a helper that program left behind holding
// its standard output and error: the run ends once the answer came.
TEST_F(UpdaterProcess, TheAlertEndsWithItsAnswerWhateverTheDialogLeftBehind)
{
    const auto helperLife =
        std::chrono::duration_cast<std::chrono::seconds>(Scaled(std::chrono::seconds(40)));
    const auto start = std::chrono::steady_clock::now();
    const UpdaterResult result =
        Run({"--pid={pid}", "--log-dir=" + Logs(), Installed(), fRoot + "/New/Missing.app"},
            {"FAKE_DIALOG_HELPER=" + std::to_string(helperLife.count())});
    const auto took = std::chrono::steady_clock::now() - start;
    EndFakeDialogHelper(fRoot + "/records");
    EXPECT_EQ(result.fExitCode, 2);
    ASSERT_FALSE(DialogArguments().empty());
    EXPECT_TRUE(fs::exists(fRoot + "/records/helper.pid")) << "no helper was left behind";
    EXPECT_LT(took, Scaled(std::chrono::seconds(15)));
    EXPECT_FALSE(fs::exists(fRoot + "/records/xdg-open.args")) << "the answer was No";
}

// The answer to the notification: Yes opens the log file with xdg-open; No, or a dialog closed
// without an answer, opens nothing.
TEST_F(UpdaterProcess, AnswerYesOpensTheLogFile)
{
    struct Row
    {
        const char* fWhat;
        const char* fDialogExit;
        bool fOpened;
    };
    const std::vector<Row> rows = {
        {"Yes", "0", true},
        {"No", "1", false},
        {"the dialog killed: no answer", "kill", false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        std::error_code ignored;
        fs::remove_all(Logs(), ignored);
        fs::remove(fRoot + "/records/xdg-open.args", ignored);
        const UpdaterResult result =
            Run({"--pid={pid}", "--log-dir=" + Logs(), Installed(), fRoot + "/New/Missing.app"},
                {std::string("FAKE_DIALOG_EXIT=") + row.fDialogExit});
        EXPECT_EQ(result.fExitCode, 2);
        ASSERT_FALSE(DialogArguments().empty());
        if (row.fOpened)
        {
            // Detached: the opener may still be on its way.
            ASSERT_TRUE(WaitForFile(fRoot + "/records/xdg-open.args"));
            std::vector<std::string> opened;
            for (int i = 0; i < 100 && opened.empty(); ++i)
            {
                opened = ReadRecordedArguments(fRoot + "/records/xdg-open.args");
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_EQ(opened, std::vector<std::string>{result.fLogFile});
        }
        else
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_FALSE(fs::exists(fRoot + "/records/xdg-open.args"));
        }
    }
}

// A copy of Updater.app whose opener fails: the new bundle is in place but not restarted, the run
// fails, the backup is kept where it is, and the log's error says why and where.
TEST_F(UpdaterProcess, OpenerFailureKeepsTheBackup)
{
    fUpdater = FailingOpenerCopy();
    const UpdaterResult result =
        Run({"--pid={pid}", "--caller-log=1", "--silent", "--log-dir=" + Logs(), Installed(), Update()});
    EXPECT_EQ(result.fExitCode, 2);
    EXPECT_EQ(BundleVersion(Installed()), "2.0");
    EXPECT_TRUE(fs::is_directory(fRoot + "/Apps/Hello_old0001.app"));
    EXPECT_EQ(BundleVersion(fRoot + "/Apps/Hello_old0001.app"), "1.0");
    EXPECT_FALSE(fs::exists(Trashed("Hello_old0001.app")));
    EXPECT_FALSE(fs::exists(fRoot + "/Apps/hello-marker.txt"));
    const std::vector<std::string> messages = UpdaterMessages(result.fLog);
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(StartsWith(messages.back(), "Update failed - ")) << messages.back();
    EXPECT_GE(
        FindMessage(messages, "The updated application could not be restarted: cannot start. The previous "
                              "version is kept at '" +
                                  fRoot + "/Apps/Hello_old0001.app'."),
        0)
        << ::testing::PrintToString(messages);
}

// An opener that moves the backup away once the new bundle is installed, and puts a folder under
// its name or leaves the name empty: the run, which has succeeded, disposes of nothing, and says
// that the previous version was moved and not disposed of in its log and on standard error (it
// runs without a caller, whose hand-shake would put standard error on /dev/null).
TEST_F(UpdaterProcess, ABackupMovedDuringTheRestartIsNotDisposedOf)
{
    const std::string backup = fRoot + "/Apps/Hello_old0001.app";
    const std::string moved = fRoot + "/Moved.app";
    const std::string said = "The previous version was kept as '" + backup +
                             "', which no longer names it: it or its folder was moved during the update. It "
                             "was neither moved to the Trash nor deleted.";
    const struct
    {
        const char* fWhat;
        std::string fPut; // what the opener puts under the backup's name
    } rows[] = {
        {"a folder put under its name", "mkdir '" + backup + "' && echo kept > '" + backup + "/note'\n"},
        {"its name left empty", ""},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        std::error_code ignored;
        fs::remove_all(Installed(), ignored);
        fs::remove_all(backup, ignored);
        fs::remove_all(moved, ignored);
        fs::remove_all(Logs(), ignored);
        fs::copy(HELLO_1_BUNDLE, Installed(), fs::copy_options::recursive);
        fUpdater =
            OpenerCopy("#!/bin/sh\nmv '" + backup + "' '" + moved + "' || exit 1\n" + row.fPut + "exit 0\n");
        const UpdaterResult result = Run({"--log-dir=" + Logs(), Installed(), Update()});
        EXPECT_EQ(result.fExitCode, 0);
        EXPECT_EQ(ReadWholeFile(fRoot + "/records/stderr.txt"), "updater: " + said + "\n");
        const std::vector<std::string> messages = UpdaterMessages(result.fLog);
        EXPECT_NE(FindMessage(messages, said), -1) << ::testing::PrintToString(messages);
        ASSERT_FALSE(messages.empty());
        EXPECT_TRUE(StartsWith(messages.back(), "Update successful - ")) << messages.back();
        EXPECT_EQ(BundleVersion(Installed()), "2.0");
        EXPECT_EQ(BundleVersion(moved), "1.0");
        if (row.fPut.empty())
        {
            EXPECT_FALSE(fs::exists(backup));
        }
        else
        {
            EXPECT_EQ(ReadWholeFile(backup + "/note"), "kept\n");
        }
        EXPECT_TRUE(!fs::exists(Trashed("")) || fs::is_empty(Trashed("")));
        EXPECT_TRUE(DialogArguments().empty());
    }
}

TEST_F(UpdaterProcess, ClientInformationCustomizesTheInstalledBundle)
{
    const std::string info = fRoot + "/client.json";
    std::ofstream(info)
        << R"({"ServerPlatform": "Linux", "BuildIPAdress": "10.0.0.5", "BuildIPPort": "19813",)"
        << R"( "PublishName": "Sales"})";
    const UpdaterResult result = Run({"--pid={pid}", "--caller-log=1", "--log-dir=" + Logs(),
                                      "--client-info=" + info, Installed(), Update()});
    EXPECT_EQ(result.fExitCode, 0);
    EXPECT_EQ(BundleVersion(Installed()), "2.0");
    const std::string link = ReadWholeFile(Installed() + "/Contents/Database/EnginedServer.Zqlink");
    EXPECT_NE(link.find("server_path=\"10.0.0.5:19813\""), std::string::npos) << link;
    EXPECT_NE(link.find("server_database_name=\"Sales\""), std::string::npos) << link;
}

// Errors are dumped newest first, and the notification shows the newest.
TEST_F(UpdaterProcess, SeveralErrorsAreLoggedNewestFirst)
{
    const UpdaterResult result =
        Run({"--log-dir=" + Logs(), fRoot + "/Apps/Gone.app", fRoot + "/New/Missing.app"});
    EXPECT_EQ(result.fExitCode, 2);
    const std::vector<std::string> messages = UpdaterMessages(result.fLog);
    const int failed = FindMessage(messages, "Update failed - ");
    ASSERT_GE(failed, 3);
    // "Updater starting", the up-to-date bundle's error (raised last), the outdated one's.
    EXPECT_NE(messages[1].find("Missing.app"), std::string::npos) << messages[1];
    EXPECT_NE(messages[2].find("Gone.app"), std::string::npos) << messages[2];
    std::string text;
    for (const std::string& argument : DialogArguments())
    {
        text += argument + "\n";
    }
    EXPECT_NE(text.find("Missing.app"), std::string::npos) << text;
    EXPECT_EQ(text.find("Gone.app"), std::string::npos) << text;
}

// Command lines that stop before the run end with their status and nothing else: no log file, no
// handshake, nothing touched, and no report of a sanitizer (whose own status would take the
// place of the expected one): the process's tasks stop before the engine is destroyed.
TEST_F(UpdaterProcess, CommandLinesThatStopBeforeTheRunEndCleanly)
{
    struct Row
    {
        const char* fWhat;
        std::vector<std::string> fArguments;
        int fExitCode;
    };
    const std::vector<Row> rows = {
        {"an unknown option", {"--bogus", "--log-dir=" + Logs(), Installed(), Update()}, 1},
        {"one bundle", {"--log-dir=" + Logs(), Installed()}, 1},
        {"an empty bundle path", {"--log-dir=" + Logs(), "--outdated-app=", Update()}, 1},
        {"the version", {"--version", "--log-dir=" + Logs()}, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        const UpdaterResult result = Run(row.fArguments);
        EXPECT_EQ(result.fExitCode, row.fExitCode) << ReadWholeFile(fRoot + "/records/stderr.txt");
        EXPECT_TRUE(result.fLogFile.empty());
        EXPECT_EQ(result.fOut.find("waitquit"), std::string::npos);
        EXPECT_EQ(BundleVersion(Installed()), "1.0");
        EXPECT_EQ(ReadWholeFile(fRoot + "/records/stderr.txt").find("Sanitizer"), std::string::npos);
    }
}

// A Trash that cannot be made: the backup is deleted instead, and the update, installed and
// restarted, still succeeds, with the backup's fate in the log.
TEST_F(UpdaterProcess, UnusableTrashDeletesTheBackupAndSucceeds)
{
    struct Row
    {
        const char* fWhat;
        std::function<void()> fSetUp;
        bool fNeedsRoot;
    };
    const std::string trash = fRoot + "/data/Trash";
    const Row rows[] = {
        {"the Trash is a file", [&] { std::ofstream(trash) << "not a folder"; }, false},
        // Root's backup never goes into a Trash another user made, even one open to all.
        {"the Trash is another user's, open to all",
         [&]
         {
             for (const std::string& folder : {trash, trash + "/files", trash + "/info"})
             {
                 fs::create_directory(folder);
                 ::chmod(folder.c_str(), 0777);
                 ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
             }
         },
         true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        if (row.fNeedsRoot && ::geteuid() != 0)
        {
            continue;
        }
        std::error_code ignored;
        fs::remove_all(Installed(), ignored);
        fs::copy(HELLO_1_BUNDLE, Installed(), fs::copy_options::recursive);
        fs::remove_all(trash, ignored);
        fs::remove_all(Logs(), ignored);
        fs::remove(fRoot + "/Apps/hello-marker.txt", ignored);
        row.fSetUp();
        const UpdaterResult result =
            Run({"--pid={pid}", "--caller-log=1", "--log-dir=" + Logs(), Installed(), Update()});
        EXPECT_EQ(result.fExitCode, 0);
        EXPECT_EQ(BundleVersion(Installed()), "2.0");
        EXPECT_FALSE(fs::exists(fRoot + "/Apps/Hello_old0001.app"));
        if (fs::is_directory(trash + "/files"))
        {
            EXPECT_TRUE(fs::is_empty(trash + "/files"));
            EXPECT_TRUE(fs::is_empty(trash + "/info"));
        }
        ASSERT_TRUE(WaitForLine(fRoot + "/Apps/hello-marker.txt"));
        EndStartedHellos();
        const std::vector<std::string> messages = UpdaterMessages(result.fLog);
        const int restarted = FindMessage(messages, "Up-to-date application restarted");
        const std::string backup = fRoot + "/Apps/Hello_old0001.app";
        const int refused =
            FindMessage(messages, "The backup " + backup + " could not be moved to the Trash");
        const int deleted = FindMessage(messages, "Backup " + backup + " deleted");
        EXPECT_NE(restarted, -1);
        EXPECT_GT(refused, restarted);
        EXPECT_GT(deleted, refused) << ::testing::PrintToString(messages);
        EXPECT_NE(FindMessage(messages, "Update successful - "), -1);
        EXPECT_TRUE(DialogArguments().empty());
    }
}

// A Trash that cannot be made and a backup that cannot be deleted either: the failed delete is
// logged, and the update, installed and restarted, still succeeds. What is left of the backup
// stays under the hidden name it was claimed as, never under its own, and the next run deletes it.
// The delete fails at the removal of the backup's folder itself, the last unlinkat() of a run but
// one (the claim's marker goes last; counted first).
TEST_F(UpdaterProcess, AFailedDeleteOfTheBackupIsLoggedAndTheUpdateStillSucceeds)
{
    std::ofstream(fRoot + "/data/Trash") << "not a folder";
    const std::vector<std::string> arguments{"--pid={pid}", "--caller-log=1", "--log-dir=" + Logs(),
                                             Installed(), Update()};
    const std::string counts = fRoot + "/records/counts.txt";
    ASSERT_EQ(Run(arguments, Shim({"FAULTSHIM_COUNT_FILE=" + counts})).fExitCode, 0);
    int removals = 0;
    {
        std::ifstream countFile(counts);
        std::string name;
        int count = 0;
        while (countFile >> name >> count)
        {
            removals = name == "unlinkat" ? count : removals;
        }
    }
    ASSERT_GT(removals, 0) << ReadWholeFile(counts);
    ASSERT_TRUE(WaitForLine(fRoot + "/Apps/hello-marker.txt"));
    EndStartedHellos();
    std::error_code ignored;
    fs::remove(fRoot + "/Apps/hello-marker.txt", ignored);
    fs::remove_all(Logs(), ignored);
    fs::remove_all(Installed(), ignored);
    fs::copy(HELLO_1_BUNDLE, Installed(), fs::copy_options::recursive);

    const UpdaterResult result =
        Run(arguments, Shim({"FAULTSHIM_FUNCTION=unlinkat", "FAULTSHIM_CALL=" + std::to_string(removals - 1),
                             "FAULTSHIM_ACTION=EACCES"}));
    EXPECT_EQ(result.fExitCode, 0);
    EXPECT_EQ(BundleVersion(Installed()), "2.0");
    ASSERT_TRUE(WaitForLine(fRoot + "/Apps/hello-marker.txt"));
    EXPECT_NE(ReadWholeFile(fRoot + "/Apps/hello-marker.txt").find("2.0 started "), std::string::npos);
    const std::string apps = fRoot + "/Apps";
    const std::string backup = apps + "/Hello_old0001.app";
    EXPECT_FALSE(fs::exists(backup));
    std::vector<std::string> claimed = StagingLeftIn(apps);
    std::sort(claimed.begin(), claimed.end());
    ASSERT_EQ(claimed.size(), 2u) << ::testing::PrintToString(claimed);
    const std::string left = apps + "/" + claimed[0];
    EXPECT_EQ(claimed[1], claimed[0] + ".owner");
    EXPECT_TRUE(fs::is_empty(left)) << "all but the backup's folder itself was deleted";
    const std::vector<std::string> messages = UpdaterMessages(result.fLog);
    const int restarted = FindMessage(messages, "Up-to-date application restarted");
    const int refused = FindMessage(messages, "The backup " + backup + " could not be moved to the Trash");
    const int failed =
        FindMessage(messages, "The backup " + backup + " could not be deleted; what is left of it stays at " +
                                  left + " until the next update in " + apps);
    EXPECT_NE(restarted, -1);
    EXPECT_GT(refused, restarted);
    EXPECT_GT(failed, refused) << ::testing::PrintToString(messages);
    EXPECT_EQ(FindMessage(messages, "Backup " + backup + " deleted"), -1);
    EXPECT_TRUE(StartsWith(messages.back(), "Update successful - ")) << messages.back();
    EXPECT_TRUE(DialogArguments().empty());

    // The next run (with no caller to wait for) finishes the deletion, and says so.
    EndStartedHellos();
    fs::remove_all(Logs(), ignored);
    const UpdaterResult next = Run({"--log-dir=" + Logs(), Installed(), Update()});
    EXPECT_EQ(next.fExitCode, 0);
    EXPECT_TRUE(StagingLeftIn(apps).empty());
    EXPECT_NE(FindMessage(UpdaterMessages(next.fLog),
                          "Deleted what was left of " + backup + " at " + left + ", which process "),
              -1);
}

// A folder of the same file system bind-mounted inside the installed bundle, and the Trash
// refused: the backup's deletion never enters the mount point, which stays with every file it
// holds; the rest of the backup is deleted, and the log says so, naming the mount point.
TEST_F(UpdaterProcess, ABindMountInsideTheDeletedBackupKeepsItsFilesAndIsNamed)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "bind mounts need root";
    }
    std::ofstream(fRoot + "/data/Trash") << "not a folder";
    const std::string shared = fRoot + "/shared";
    fs::create_directories(shared + "/deeper");
    std::ofstream(shared + "/kept") << "kept";
    std::ofstream(shared + "/deeper/also") << "also";
    const std::string before = Manifest(shared);
    fs::create_directories(Installed() + "/Contents/Resources/data");
    fBindMounts = {{shared, Installed() + "/Contents/Resources/data"}};

    const UpdaterResult result =
        Run({"--pid={pid}", "--caller-log=1", "--log-dir=" + Logs(), Installed(), Update()});
    if (result.fExitCode == 77)
    {
        GTEST_SKIP() << "the kernel refuses a mount namespace or a bind mount here";
    }
    EXPECT_EQ(result.fExitCode, 0);
    EXPECT_EQ(BundleVersion(Installed()), "2.0");
    EXPECT_EQ(Manifest(shared), before) << "the mounted folder's files are all there";
    // What is left stays under the hidden name the backup was claimed as, never under its own.
    const std::string backup = fRoot + "/Apps/Hello_old0001.app";
    EXPECT_FALSE(fs::exists(backup));
    std::vector<std::string> claimed = StagingLeftIn(fRoot + "/Apps");
    std::sort(claimed.begin(), claimed.end());
    ASSERT_EQ(claimed.size(), 2u) << ::testing::PrintToString(claimed);
    const std::string left = fRoot + "/Apps/" + claimed[0];
    const std::vector<std::string> messages = UpdaterMessages(result.fLog);
    const int refused = FindMessage(messages, "The backup " + backup + " could not be moved to the Trash");
    const int partly = FindMessage(messages, "The backup " + backup + " is partly deleted: " + left +
                                                 "/Contents/Resources/data is a mount point and stays");
    EXPECT_NE(refused, -1);
    EXPECT_GT(partly, refused) << ::testing::PrintToString(messages);
    EXPECT_EQ(FindMessage(messages, "The backup " + backup + " could not be deleted"), -1);
    EXPECT_EQ(FindMessage(messages, "Backup " + backup + " deleted"), -1);
    EXPECT_TRUE(StartsWith(messages.back(), "Update successful - ")) << messages.back();
    // Outside the updater's namespace the mount point is an empty folder: it and the folders above
    // it are all that is left of the backup.
    std::vector<std::string> kept;
    for (const auto& entry : fs::recursive_directory_iterator(left))
    {
        kept.push_back(entry.path().string().substr(left.size()));
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept,
              (std::vector<std::string>{"/Contents", "/Contents/Resources", "/Contents/Resources/data"}));
}

// A regular user's bundle on a mount whose top folder the user cannot write: no Trash can be made
// there, and the home Trash, on another mount, cannot take it. The backup is deleted, the run
// succeeds with the new bundle running, and the log says what became of the backup.
TEST_F(UpdaterProcess, NoTrashOnAMountWithAReadOnlyTopFolderDeletesTheBackupAndSucceeds)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    const std::string mount = fRoot + "/mnt";
    fs::create_directory(mount);
    if (std::system(("mount -t tmpfs -o size=16m,mode=0755 tmpfs '" + mount + "' 2>/dev/null").c_str()) != 0)
    {
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    }
    struct Unmount
    {
        std::string fMount;
        ~Unmount() { (void)std::system(("umount -l '" + fMount + "'").c_str()); }
    } unmount{mount};
    // "nobody" owns the folder of the installed bundle and the bundle; the mount's top folder
    // stays root's, read-only for the user.
    const uid_t user = 65534;
    const std::string apps = mount + "/Apps";
    const std::string installed = apps + "/Hello.app";
    fs::create_directory(apps);
    fs::copy(HELLO_1_BUNDLE, installed, fs::copy_options::recursive);
    ASSERT_EQ(std::system(("chown -R 65534:65534 '" + apps + "'").c_str()), 0);
    for (const char* folder : {"records", "data", "home"})
    {
        ::chmod((fRoot + "/" + folder).c_str(), 0777);
    }
    fs::create_directory(Logs());
    ::chmod(Logs().c_str(), 0777);
    // That user may not reach the build tree (a checkout in a private folder): it runs a copy of
    // Updater.app in the scratch folder.
    fs::copy(UPDATER_BUNDLE, fRoot + "/Updater.app", fs::copy_options::recursive);
    fUpdater = fRoot + "/Updater.app/Contents/MacOS/updater";

    const UpdaterResult result =
        Run({"--pid={pid}", "--caller-log=1", "--log-dir=" + Logs(), installed, Update()}, {}, user);
    EXPECT_EQ(result.fExitCode, 0) << ReadWholeFile(fRoot + "/records/stderr.txt");
    EXPECT_EQ(BundleVersion(installed), "2.0");
    const std::string backup = apps + "/Hello_old0001.app";
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_FALSE(fs::exists(mount + "/.Trash-65534"));
    ASSERT_TRUE(WaitForLine(apps + "/hello-marker.txt"));
    EXPECT_NE(ReadWholeFile(apps + "/hello-marker.txt").find("2.0 started "), std::string::npos);
    EndStartedHellos(apps + "/hello-marker.txt");
    const std::vector<std::string> messages = UpdaterMessages(result.fLog);
    const int restarted = FindMessage(messages, "Up-to-date application restarted");
    const int refused = FindMessage(messages, "The backup " + backup + " could not be moved to the Trash");
    const int deleted = FindMessage(messages, "Backup " + backup + " deleted");
    EXPECT_NE(restarted, -1);
    EXPECT_GT(refused, restarted) << ::testing::PrintToString(messages);
    EXPECT_GT(deleted, refused);
    EXPECT_TRUE(StartsWith(messages.back(), "Update successful - ")) << messages.back();
    EXPECT_TRUE(DialogArguments().empty());
}

// An item that cannot be copied fails the update with the old bundle in place, and the log
// names the item.
TEST_F(UpdaterProcess, AnItemThatCannotBeCopiedIsNamedInTheLog)
{
    const std::string socketPath = Update() + "/Contents/socket";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(listener);
    const std::string oldManifest = Manifest(Installed());

    const UpdaterResult result =
        Run({"--pid={pid}", "--caller-log=1", "--silent", "--log-dir=" + Logs(), Installed(), Update()});
    EXPECT_EQ(result.fExitCode, 2);
    EXPECT_EQ(Manifest(Installed()), oldManifest);
    const std::vector<std::string> messages = UpdaterMessages(result.fLog);
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                            [&](const std::string& message) {
                                return message.find("'" + socketPath + "' could not be copied") !=
                                       std::string::npos;
                            }))
        << ::testing::PrintToString(messages);
    // Every error line is a sentence, not a bare code.
    for (const std::string& message : messages)
    {
        EXPECT_EQ(message.find("Error code:"), std::string::npos) << message;
    }
}

// Relative paths are taken from the updater's working folder, not the caller's (an empty one is
// refused by the command line: see the command-line tests).
TEST_F(UpdaterProcess, RelativePathsResolveAgainstTheWorkingFolder)
{
    fWorkingFolder = fRoot + "/home";
    const UpdaterResult result = Run({"--pid={pid}", "--caller-log=1", "--log-dir=../logs",
                                      "../Apps/./Hello.app", "../data/../New/Hello.app/"});
    EXPECT_EQ(result.fExitCode, 0) << ReadWholeFile(fRoot + "/records/stderr.txt");
    EXPECT_EQ(BundleVersion(Installed()), "2.0");
    EXPECT_EQ(BundleVersion(Trashed("Hello_old0001.app")), "1.0");
    ASSERT_TRUE(WaitForLine(fRoot + "/Apps/hello-marker.txt"));
    EXPECT_FALSE(result.fLog.empty()) << "no log file in " << Logs();
}

// A bundle path that is not UTF-8 names that bundle, through the command line, the checks, the
// swap, the restart and the Trash; the look-alike that a lossy decoding would name ("?" for each
// such byte) is left as it was. The log and the alert show the name readably (U+FFFD for each
// such byte) and stay UTF-8.
TEST_F(UpdaterProcess, ANameThatIsNotUtf8NamesThatBundle)
{
    const std::string odd = fRoot + "/Apps/My\xff\xfe.app";
    const std::string oddShown = fRoot + "/Apps/My\xEF\xBF\xBD\xEF\xBF\xBD.app";
    const std::string lookAlike = fRoot + "/Apps/My??.app";
    fs::rename(Installed(), odd);
    fs::copy(HELLO_1_BUNDLE, lookAlike, fs::copy_options::recursive);
    const std::string lookAlikeManifest = Manifest(lookAlike);

    // A missing new bundle of such a name: refused before anything is touched, and named
    // readably in the alert.
    const UpdaterResult failed =
        Run({"--pid={pid}", "--caller-log=1", "--log-dir=" + Logs(), odd, fRoot + "/New/Gone\xff.app"});
    EXPECT_EQ(failed.fExitCode, 2);
    EXPECT_EQ(BundleVersion(odd), "1.0");
    const std::vector<std::string> dialog = DialogArguments();
    EXPECT_TRUE(std::any_of(dialog.begin(), dialog.end(),
                            [&](const std::string& argument)
                            { return argument.find("/New/Gone\xEF\xBF\xBD.app") != std::string::npos; }))
        << ::testing::PrintToString(dialog);

    std::error_code ignored;
    fs::remove_all(Logs(), ignored);
    const UpdaterResult result = Run({"--pid={pid}", "--caller-log=1", "--log-dir=" + Logs(), odd, Update()});
    EXPECT_EQ(result.fExitCode, 0);
    EXPECT_EQ(BundleVersion(odd), "2.0");
    EXPECT_EQ(BundleVersion(Trashed("My\xff\xfe_old0001.app")), "1.0");
    EXPECT_EQ(Manifest(lookAlike), lookAlikeManifest) << "the look-alike is untouched";
    EXPECT_FALSE(fs::exists(fRoot + "/Apps/My??_old0001.app"));
    ASSERT_TRUE(WaitForLine(fRoot + "/Apps/hello-marker.txt"));
    EXPECT_NE(ReadWholeFile(fRoot + "/Apps/hello-marker.txt").find("2.0 started "), std::string::npos);
    const std::vector<std::string> messages = UpdaterMessages(result.fLog);
    EXPECT_GE(FindMessage(messages, "Restarting installed application (open -a \"" + oddShown + "/\")"), 0)
        << ::testing::PrintToString(messages);
    for (const std::string& line : result.fLog)
    {
        EXPECT_EQ(line.find('\xff'), std::string::npos) << line;
    }
}

// Two runs started together on one installed bundle: exactly one installs and restarts, the other
// finds the install location taken and fails having changed nothing, for the same new bundle and
// for two different ones. Twenty rounds, shared out among shards of two, one test each, so that
// each stays short on a slow machine and the shards run side by side.
constexpr int kTwoRunsShards = 10;
constexpr int kTwoRunsRoundsPerShard = 2;

class UpdaterTwoRuns : public UpdaterProcess, public ::testing::WithParamInterface<int>
{
};

TEST_P(UpdaterTwoRuns, AtOnceOnOneBundleLetOneWin)
{
    fs::copy(HELLO_2_BUNDLE, fRoot + "/New/Other.app", fs::copy_options::recursive);
    {
        const std::string plistPath = fRoot + "/New/Other.app/Contents/Info.plist";
        std::string plist = ReadWholeFile(plistPath);
        const size_t key = plist.find("CFBundleShortVersionString");
        const size_t at = plist.find("2.0", key);
        ASSERT_NE(at, std::string::npos);
        plist.replace(at, 3, "3.0");
        std::ofstream(plistPath, std::ios::trunc) << plist;
    }
    const std::string newBundles[2][2] = {{Update(), Update()}, {Update(), fRoot + "/New/Other.app"}};
    for (int round = GetParam() * kTwoRunsRoundsPerShard; round < (GetParam() + 1) * kTwoRunsRoundsPerShard;
         ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string* bundles = newBundles[round % 2];
        const std::string oldManifest = Manifest(fRoot + "/Apps/Hello.app");
        std::error_code ignored;
        fs::remove(fRoot + "/Apps/hello-marker.txt", ignored);
        fs::remove_all(Logs(), ignored);

        // Both wait for one caller; the run that holds the lock waits for it, the other must end
        // on its own, and only then does the caller quit: the two runs overlap however slow the
        // machine.
        pid_t caller = -1;
        const char* sleepArgs[] = {"/bin/sleep", "600", nullptr};
        ASSERT_EQ(
            ::posix_spawn(&caller, "/bin/sleep", nullptr, nullptr, const_cast<char**>(sleepArgs), environ),
            0);
        pid_t pids[2];
        for (int i = 0; i < 2; ++i)
        {
            pids[i] = Spawn({"--silent", "--pid=" + std::to_string(caller),
                             "--log-dir=" + Logs() + "/" + std::to_string(i), Installed(), bundles[i]});
        }
        int codes[2] = {-1, -1};
        int first = -1;
        const auto deadline = DeadlineIn(std::chrono::seconds(50));
        while (first < 0 && std::chrono::steady_clock::now() < deadline)
        {
            for (int i = 0; i < 2 && first < 0; ++i)
            {
                int status = 0;
                if (::waitpid(pids[i], &status, WNOHANG) == pids[i])
                {
                    codes[i] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                    first = i;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(caller, SIGTERM);
        int callerStatus = 0;
        ::waitpid(caller, &callerStatus, 0);
        ASSERT_GE(first, 0) << "neither run ended while the caller ran";
        {
            int status = 0;
            ASSERT_TRUE(WaitForExit(pids[1 - first], status, std::chrono::seconds(50)));
            codes[1 - first] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        ASSERT_EQ(std::count(codes, codes + 2, 0), 1) << codes[0] << " " << codes[1];
        const int winner = codes[0] == 0 ? 0 : 1;
        EXPECT_EQ(codes[1 - winner], 2);
        EXPECT_EQ(Manifest(Installed()), Manifest(bundles[winner]));
        EXPECT_TRUE(StagingLeftIn(fRoot + "/Apps").empty());
        ASSERT_TRUE(WaitForLine(fRoot + "/Apps/hello-marker.txt"));
        EXPECT_EQ(StartedHelloPids().size(), 1U);
        EndStartedHellos();

        UpdaterResult loser;
        const std::string loserLogs = Logs() + "/" + std::to_string(1 - winner);
        for (const auto& entry : fs::directory_iterator(loserLogs, ignored))
        {
            std::ifstream file(entry.path());
            for (std::string line; std::getline(file, line);)
            {
                loser.fLog.push_back(line);
            }
        }
        const std::vector<std::string> messages = UpdaterMessages(loser.fLog);
        EXPECT_NE(FindMessage(messages, "Another update of " + Installed() + " is running"), -1)
            << "exit codes " << codes[0] << " " << codes[1] << ", the other run's log:\n"
            << ::testing::PrintToString(loser.fLog);
        EXPECT_EQ(FindMessage(messages, "Proceeding with"), -1);

        // The next round starts from the old bundle again.
        fs::remove_all(Installed(), ignored);
        fs::copy(HELLO_1_BUNDLE, Installed(), fs::copy_options::recursive);
        ASSERT_EQ(Manifest(Installed()), oldManifest);
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, UpdaterTwoRuns, ::testing::Range(0, kTwoRunsShards));

// Bundles side by side update at once, one bundle only once: while a run on Hello.app waits for
// its caller (held alive), a run on Other.app beside it completes, and a second run on Hello.app
// fails at once, touching nothing, and names the first run; once its caller quits, the first run
// completes. All along another user, who may only read the folder, holds every lock that user can
// take on it (its flock, and a read lock on all of it): no run waits for them or skips its lock.
TEST_F(UpdaterProcess, BundlesSideBySideUpdateAtOnceButOneBundleOnlyOnce)
{
    fs::copy(HELLO_1_BUNDLE, fRoot + "/Apps/Other.app", fs::copy_options::recursive);
    fs::copy(HELLO_2_BUNDLE, fRoot + "/New/Other.app", fs::copy_options::recursive);
    int held[2];
    ASSERT_EQ(::pipe2(held, O_CLOEXEC), 0);
    const pid_t reader = ::fork();
    if (reader == 0)
    {
        const gid_t groups[] = {65534};
        if (::geteuid() == 0 && (::setgroups(1, groups) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
        {
            ::_exit(1);
        }
        const int apps = ::open((fRoot + "/Apps").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct flock whole = {};
        whole.l_type = F_RDLCK;
        whole.l_whence = SEEK_SET;
        const char holding =
            apps >= 0 && ::flock(apps, LOCK_EX | LOCK_NB) == 0 && ::fcntl(apps, F_OFD_SETLK, &whole) == 0
                ? 'y'
                : 'n';
        (void)::write(held[1], &holding, 1);
        for (;;)
        {
            ::pause();
        }
    }
    ::close(held[1]);
    char holds = 0;
    ASSERT_EQ(::read(held[0], &holds, 1), 1);
    ::close(held[0]);
    struct Reader
    {
        pid_t fPid;
        ~Reader()
        {
            ::kill(fPid, SIGKILL);
            ::waitpid(fPid, nullptr, 0);
        }
    } readerEnds{reader};
    ASSERT_EQ(holds, 'y') << "the reader holds the folder's locks";
    pid_t caller = -1;
    const char* sleepArgs[] = {"/bin/sleep", "600", nullptr};
    ASSERT_EQ(::posix_spawn(&caller, "/bin/sleep", nullptr, nullptr, const_cast<char**>(sleepArgs), environ),
              0);

    // The first run on Hello.app, its standard output read here: it holds its lock once it says
    // "waitquit", and then waits.
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> environment = Environment();
    std::vector<char*> envp;
    for (std::string& entry : environment)
    {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> arguments = {fUpdater,   "--pid=" + std::to_string(caller),    "--caller-log=1",
                                          "--silent", "--log-dir=" + fRoot + "/first-logs", Installed(),
                                          Update()};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
    {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t first = -1;
    ASSERT_EQ(::posix_spawn(&first, fUpdater.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string said;
    char buffer[256];
    for (ssize_t got;
         said.find("waitquit,") == std::string::npos && (got = ::read(out[0], buffer, sizeof(buffer))) > 0;)
    {
        said.append(buffer, static_cast<size_t>(got));
    }
    ::close(out[0]);
    ASSERT_NE(said.find("waitquit,"), std::string::npos) << said;

    // Another bundle of the folder meanwhile: updated.
    const UpdaterResult other = Run({"--pid={pid}", "--caller-log=1", "--silent", "--log-dir=" + Logs(),
                                     fRoot + "/Apps/Other.app", fRoot + "/New/Other.app"});
    EXPECT_EQ(other.fExitCode, 0) << ReadWholeFile(fRoot + "/records/stderr.txt");
    EXPECT_EQ(BundleVersion(fRoot + "/Apps/Other.app"), "2.0");
    // The same bundle again: refused at once, while the first run's caller still runs.
    std::error_code ignored;
    fs::remove_all(Logs(), ignored);
    const UpdaterResult again =
        Run({"--pid={pid}", "--caller-log=1", "--silent", "--log-dir=" + Logs(), Installed(), Update()});
    EXPECT_EQ(again.fExitCode, 2);
    const std::vector<std::string> messages = UpdaterMessages(again.fLog);
    const int refused =
        FindMessage(messages, "Another update of " + Installed() + " is running: its lock file '" + fRoot +
                                  "/Apps/.Hello.app.lock' (owner ");
    ASSERT_NE(refused, -1) << ::testing::PrintToString(messages);
    const std::string holder = ") is held by process " + std::to_string(first);
    EXPECT_EQ(messages[refused].substr(messages[refused].size() -
                                       std::min(messages[refused].size(), holder.size())),
              holder);
    EXPECT_EQ(FindMessage(messages, "Proceeding with"), -1);
    EXPECT_EQ(BundleVersion(Installed()), "1.0");

    int status = 0;
    EXPECT_EQ(::waitpid(first, &status, WNOHANG), 0) << "the first run no longer waits for its caller";
    ::kill(caller, SIGTERM);
    ::waitpid(caller, &status, 0);
    ASSERT_TRUE(WaitForExit(first, status, std::chrono::seconds(60)));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(BundleVersion(Installed()), "2.0");
    EXPECT_EQ(StagingLeftIn(fRoot + "/Apps"), std::vector<std::string>{});
}

// The designed minute of waiting, seen from outside: a caller that quits after 45 s is waited for,
// and the update then completes. A shorter limit in the program fails this case. Giving up at the
// limit with nothing touched is checked on the engine (ApplyTests), whose designed limit is checked
// there too; a whole minute here would make this the one case over a minute.
TEST_F(UpdaterProcess, SlowACallerThatQuitsLateIsWaitedFor)
{
    pid_t caller = -1;
    const char* sleepArgs[] = {"/bin/sleep", "45", nullptr};
    ASSERT_EQ(::posix_spawn(&caller, "/bin/sleep", nullptr, nullptr, const_cast<char**>(sleepArgs), environ),
              0);
    const auto start = std::chrono::steady_clock::now();
    const UpdaterResult result =
        Run({"--pid=" + std::to_string(caller), "--silent", "--log-dir=" + Logs(), Installed(), Update()});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    int status = 0;
    ::waitpid(caller, &status, 0);
    EXPECT_GE(elapsed, std::chrono::seconds(45));
    EXPECT_EQ(result.fExitCode, 0) << ReadWholeFile(fRoot + "/records/stderr.txt");
    EXPECT_EQ(BundleVersion(Installed()), "2.0");
    const std::vector<std::string> messages = UpdaterMessages(result.fLog);
    EXPECT_NE(FindMessage(messages, "Process " + std::to_string(caller) + " has quit. Proceeding."), -1)
        << ::testing::PrintToString(messages);
    EXPECT_EQ(FindMessage(messages, "External process wait failed"), -1);
    ASSERT_TRUE(WaitForLine(fRoot + "/Apps/hello-marker.txt"));
}

// The log lines that hold inText, of every log file of the run.
std::string LogLinesWith(const std::string& inFolder, const std::string& inText)
{
    std::string found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(inFolder, error))
    {
        std::ifstream file(entry.path());
        for (std::string line; std::getline(file, line);)
        {
            if (line.find(inText) != std::string::npos)
            {
                found += line + "\n";
            }
        }
    }
    return found;
}

// Polls the run's log until a line holds inText or inDeadline passes; whether one does.
bool AwaitLogLine(const std::string& inFolder, const std::string& inText,
                  std::chrono::steady_clock::time_point inDeadline)
{
    while (LogLinesWith(inFolder, inText).empty())
    {
        if (std::chrono::steady_clock::now() >= inDeadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A termination signal while the updater waits for its caller wakes the wait at once and ends the
// run: nothing changed, nothing restarted, no alert, the log says why, exit status 2.
TEST_F(UpdaterProcess, SignalsDuringTheWaitEndTheRunWithNothingChanged)
{
    struct Row
    {
        const char* fWhat;
        int fSignal;
        bool fCtrlCLine;
    };
    // Without --caller-log the caller is never told to quit: a SIGHUP (a closed terminal) ends the
    // run as a SIGTERM does.
    const Row rows[] = {{"SIGINT", SIGINT, true}, {"SIGTERM", SIGTERM, false}, {"SIGHUP", SIGHUP, false}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        std::error_code ignored;
        fs::remove_all(Logs(), ignored);
        std::thread signaller;
        std::chrono::steady_clock::time_point sent;
        const UpdaterResult result =
            Run({"--pid={pid}", "--log-dir=" + Logs(), Installed(), Update()}, {}, 0, false,
                [&](pid_t inUpdater)
                {
                    signaller = std::thread(
                        [&, inUpdater]
                        {
                            const auto deadline = DeadlineIn(std::chrono::seconds(30));
                            AwaitLogLine(Logs(), "Waiting for process ", deadline);
                            sent = std::chrono::steady_clock::now();
                            ::kill(inUpdater, row.fSignal);
                        });
                });
        signaller.join();
        // The caller never quits: only the signal ends the wait, well before its minute.
        EXPECT_LT(std::chrono::steady_clock::now() - sent, Scaled(std::chrono::seconds(15)));
        EXPECT_EQ(result.fExitCode, 2);
        EXPECT_EQ(result.fOut.find("(ctrl-c has been received - quit)") != std::string::npos, row.fCtrlCLine)
            << result.fOut;
        EXPECT_EQ(Manifest(Installed()), Manifest(HELLO_1_BUNDLE));
        EXPECT_EQ(StagingLeftIn(fRoot + "/Apps"), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(fRoot + "/Apps/Hello_old0001.app"));
        EXPECT_FALSE(fs::exists(fRoot + "/Apps/hello-marker.txt")) << "nothing restarted";
        EXPECT_TRUE(DialogArguments().empty());
        const std::vector<std::string> messages = UpdaterMessages(result.fLog);
        EXPECT_NE(FindMessage(messages, std::string("Update interrupted by ") + row.fWhat +
                                            " before the install: nothing was changed or restarted"),
                  -1)
            << ::testing::PrintToString(messages);
        EXPECT_EQ(FindMessage(messages, "External process wait failed"), -1);
        EXPECT_EQ(FindMessage(messages, "Proceeding with up-to-date application install"), -1);
    }
}

// The processor time of a process so far (user and system, all its threads), in clock ticks; -1
// when it cannot be read.
long ProcessorTicks(pid_t inPid)
{
    const std::string stat = ReadWholeFile("/proc/" + std::to_string(inPid) + "/stat");
    const size_t end = stat.rfind(')');
    if (end == std::string::npos)
    {
        return -1;
    }
    // After the name: state (3) ... utime (14), stime (15).
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    long ticks = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number)
    {
        if (number >= 14)
        {
            ticks += std::stol(field);
        }
    }
    return ticks;
}

// A termination signal while the alert waits for an answer ends its program and then the run, as
// an interrupted run: exit status 2, the interrupted run's lines on standard error after the
// failure's, the log saying so. The dialog program writes on its standard error as its handler
// ends it, and ends by that handler (its .term record), never by SIGPIPE: its pipes are read until
// it is reaped. Once the caller was told to quit, a SIGHUP is no termination signal: it is logged,
// and the alert stays until answered.
TEST_F(UpdaterProcess, ATerminationSignalWhileTheAlertWaitsEndsItAndTheRun)
{
    const std::string missing = fRoot + "/New/Missing.app";
    const std::string notFound = "updater: The updated application was not found at '" + missing + "/'.\n";
    const std::string hupLogged =
        "SIGHUP came after the caller was told to quit: ignored, the update goes on";
    struct Row
    {
        const char* fWhat;
        const char* fName;
        int fSignal;
        bool fAfterTheHandShake; // a failed restart after the caller was told to quit
    };
    const Row rows[] = {
        {"SIGTERM", "SIGTERM", SIGTERM, false},
        {"SIGINT", "SIGINT", SIGINT, false},
        {"SIGQUIT", "SIGQUIT", SIGQUIT, false},
        {"SIGHUP before the hand-shake", "SIGHUP", SIGHUP, false},
        {"SIGHUP after the hand-shake", "SIGHUP", SIGHUP, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        std::error_code ignored;
        fs::remove_all(Logs(), ignored);
        fs::remove_all(fRoot + "/records", ignored);
        fs::create_directory(fRoot + "/records");
        fs::remove_all(Installed(), ignored);
        fs::remove_all(fRoot + "/Apps/Hello_old0001.app", ignored);
        fs::copy(HELLO_1_BUNDLE, Installed(), fs::copy_options::recursive);
        const std::string updater = fUpdater;
        std::vector<std::string> arguments{"--pid={pid}", "--log-dir=" + Logs(), Installed(), missing};
        if (row.fAfterTheHandShake)
        {
            fUpdater = FailingOpenerCopy();
            arguments = {"--pid={pid}", "--caller-log=1", "--log-dir=" + Logs(), Installed(), Update()};
        }
        pid_t dialog = -1;
        bool stayed = false; // the alert outlived the SIGHUP
        std::thread signaller;
        const UpdaterResult result =
            Run(arguments, {"FAKE_DIALOG_WAIT=1"}, 0, true,
                [&](pid_t inUpdater)
                {
                    signaller = std::thread(
                        [&, inUpdater]
                        {
                            const auto deadline = DeadlineIn(std::chrono::seconds(60));
                            dialog = AwaitFakeDialog(fRoot + "/records", std::chrono::seconds(60));
                            if (dialog < 0)
                            {
                                return;
                            }
                            ::kill(inUpdater, row.fSignal);
                            if (!row.fAfterTheHandShake)
                            {
                                return;
                            }
                            // Logged, and the alert still there: then it is answered (its program,
                            // which leads its process group, ends without a button: no answer).
                            AwaitLogLine(Logs(), hupLogged, deadline);
                            stayed = ::kill(dialog, 0) == 0 &&
                                     !fs::exists(fRoot + "/records/" + std::to_string(dialog) + ".term");
                            ::kill(-dialog, SIGTERM);
                        });
                });
        signaller.join();
        fUpdater = updater;
        ASSERT_GT(dialog, 0) << "the alert never came up";
        EXPECT_EQ(result.fExitCode, 2);
        EXPECT_TRUE(fs::exists(fRoot + "/records/" + std::to_string(dialog) + ".term"));
        EXPECT_EQ(::kill(dialog, 0), -1) << "the dialog program is gone";
        const std::vector<std::string> messages = UpdaterMessages(result.fLog);
        const std::string interrupted = std::string("Update interrupted by ") + row.fName +
                                        " while the failure alert waited for an answer: the alert was closed";
        if (row.fAfterTheHandShake)
        {
            EXPECT_TRUE(stayed);
            EXPECT_EQ(std::count(messages.begin(), messages.end(), hupLogged), 1)
                << ::testing::PrintToString(messages);
            EXPECT_EQ(FindMessage(messages, "Update interrupted"), -1) << ::testing::PrintToString(messages);
            EXPECT_EQ(BundleVersion(Installed()), "2.0");
            continue;
        }
        const std::string hint =
            "updater: More information is available in the log file '" + result.fLogFile + "'\n";
        EXPECT_EQ(ReadWholeFile(fRoot + "/records/stderr.txt"),
                  notFound + hint + "updater: The update was interrupted.\n" + hint);
        EXPECT_NE(FindMessage(messages, interrupted), -1) << ::testing::PrintToString(messages);
        EXPECT_EQ(BundleVersion(Installed()), "1.0");
    }
}

// A termination signal while the alert waits ends the alert's whole process group, and never waits
// past its bound for the dialog program: a helper there that ignores SIGTERM is gone when the run
// ends, and a program that no signal ends (its read of a file whose server does not answer) keeps
// the run no longer than the grace for SIGTERM and the one for SIGKILL; the run ends as
// interrupted, exit status 2.
TEST_F(UpdaterProcess, ATerminationSignalEndsTheAlertsGroupAndNeverWaitsPastItsBound)
{
    const std::string missing = fRoot + "/New/Missing.app";
    StFuseStall stall(fRoot + "/stall");
    struct Row
    {
        const char* fWhat;
        std::vector<std::string> fEnvironment;
        bool fStalls; // the dialog program reads the stalled file
    };
    const Row rows[] = {
        {"a helper that ignores SIGTERM in the dialog's group",
         {"FAKE_DIALOG_WAIT=1", "FAKE_DIALOG_STUBBORN_HELPER=1"},
         false},
        {"a dialog program that no signal ends", {"FAKE_DIALOG_STALL=" + stall.GetStallFile()}, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        if (row.fStalls && !stall.IsMounted())
        {
            std::cout << row.fWhat << ": skipped, " << stall.GetReason() << "\n";
            continue;
        }
        std::error_code ignored;
        fs::remove_all(Logs(), ignored);
        fs::remove_all(fRoot + "/records", ignored);
        fs::create_directory(fRoot + "/records");
        pid_t dialog = -1;
        std::chrono::steady_clock::time_point signalled;
        std::thread signaller;
        const UpdaterResult result =
            Run({"--pid={pid}", "--log-dir=" + Logs(), Installed(), missing}, row.fEnvironment, 0, true,
                [&](pid_t inUpdater)
                {
                    signaller = std::thread(
                        [&, inUpdater]
                        {
                            dialog = AwaitFakeDialog(fRoot + "/records", std::chrono::seconds(60));
                            const bool ready =
                                dialog > 0 &&
                                (row.fStalls ? stall.WaitForHeldRead(dialog, std::chrono::seconds(30))
                                             : WaitForLine(fRoot + "/records/stubborn.pid"));
                            signalled = std::chrono::steady_clock::now();
                            ::kill(inUpdater, SIGTERM);
                            if (!ready)
                            {
                                dialog = -1;
                            }
                        });
                });
        const auto took = std::chrono::steady_clock::now() - signalled;
        signaller.join();
        if (row.fStalls)
        {
            stall.Release();
        }
        ASSERT_GT(dialog, 0) << "the alert never came up";
        EXPECT_EQ(result.fExitCode, 2);
        const std::vector<std::string> messages = UpdaterMessages(result.fLog);
        EXPECT_NE(FindMessage(messages, "Update interrupted by SIGTERM while the failure alert waited for an "
                                        "answer: the alert was closed"),
                  -1)
            << ::testing::PrintToString(messages);
        if (row.fStalls)
        {
            // Three seconds for SIGTERM, two for SIGKILL, and the run's end.
            EXPECT_LT(took, std::chrono::seconds(5) + Scaled(std::chrono::seconds(5)));
            EXPECT_TRUE(WaitUntilGone(dialog)) << "released, the dialog program ended by the SIGKILL pending";
        }
        else
        {
            const pid_t helper = std::atoi(ReadWholeFile(fRoot + "/records/stubborn.pid").c_str());
            ASSERT_GT(helper, 0);
            const bool gone = WaitUntilGone(helper, std::chrono::seconds(2));
            EXPECT_TRUE(gone) << "the helper outlived the run";
            if (!gone && ReadWholeFile("/proc/" + std::to_string(helper) + "/comm") == "sleep\n")
            {
                ::kill(helper, SIGKILL);
            }
        }
    }
}

// Started with standard descriptors closed, as launchers and services may start it, the updater
// waits for its caller as any run does and completes the update: none of its own pipes takes
// those numbers, where the hand-shake's line or the standard streams' move to /dev/null would
// reach them (a wait that then returns at once, again and again, takes a whole core). The
// processor time of a few seconds of the wait is measured against a bound that an idle wait
// stays far below (it polls twice a second) and a spinning one far exceeds, even on a busy
// machine that gives it a fraction of a core. In a sandbox without /dev (an empty folder mounted
// over it, in a mount namespace of the run's own) the numbers are held all the same, and the
// application it restarts gets the same stand-in for its standard streams.
TEST_F(UpdaterProcess, AClosedStandardDescriptorLeavesTheWaitIdle)
{
    const auto kMeasured = std::chrono::seconds(3);
    const double kTicksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
    struct Row
    {
        const char* fWhat;
        std::vector<int> fClosed;
        bool fWithoutDev;
    };
    const Row rows[] = {
        {"0 closed", {0}, false},
        {"2 closed", {2}, false},
        {"0, 1 and 2 closed", {0, 1, 2}, false},
        {"0, 1 and 2 closed, no /dev/null", {0, 1, 2}, true},
    };
    fs::create_directory(fRoot + "/empty");
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        if (row.fWithoutDev && ::geteuid() != 0)
        {
            std::cout << row.fWhat << ": skipped, hiding /dev needs root\n";
            continue;
        }
        fBindMounts.clear();
        if (row.fWithoutDev)
        {
            fBindMounts = {{fRoot + "/empty", "/dev"}};
        }
        std::error_code ignored;
        fs::remove_all(Logs(), ignored);
        fs::remove_all(fRoot + "/data", ignored);
        fs::remove_all(Installed(), ignored);
        fs::copy(HELLO_1_BUNDLE, Installed(), fs::copy_options::recursive);
        fs::remove(fRoot + "/Apps/hello-marker.txt", ignored);
        fs::remove(fRoot + "/records/stderr.txt", ignored);
        fClosedDescriptors = row.fClosed;
        double used = -1; // processor seconds over the measured stretch of the wait
        std::thread measurer;
        const UpdaterResult result =
            Run({"--pid={pid}", "--caller-log=1", "--log-dir=" + Logs(), Installed(), Update()}, {}, 0, false,
                [&](pid_t inUpdater)
                {
                    measurer = std::thread(
                        [&, inUpdater]
                        {
                            const auto deadline = DeadlineIn(std::chrono::seconds(30));
                            const std::string waiting = "Waiting for process ";
                            if (!AwaitLogLine(Logs(), waiting, deadline))
                            {
                                return;
                            }
                            const std::string line = LogLinesWith(Logs(), waiting);
                            const pid_t caller =
                                std::atoi(line.c_str() + line.find(waiting) + waiting.size());
                            const long before = ProcessorTicks(inUpdater);
                            // The stretch measured, not a synchronisation: the caller lives on
                            // through it.
                            std::this_thread::sleep_for(kMeasured);
                            const long after = ProcessorTicks(inUpdater);
                            if (before >= 0 && after >= before)
                            {
                                used = static_cast<double>(after - before) / kTicksPerSecond;
                            }
                            ::kill(caller, SIGTERM);
                        });
                });
        measurer.join();
        fClosedDescriptors.clear();
        fBindMounts.clear();
        if (row.fWithoutDev && result.fExitCode == 77)
        {
            std::cout << row.fWhat
                      << ": skipped, the kernel refuses a mount namespace or a bind mount here\n";
            continue;
        }
        EXPECT_EQ(result.fExitCode, 0);
        ASSERT_GE(used, 0.0) << "the wait was not measured";
        // An idle wait takes a few hundredths of a second here; a spinning one, the whole stretch.
        EXPECT_LT(used, 0.2 * static_cast<double>(kMeasured.count())) << "processor seconds over the wait";
        std::cout << row.fWhat << ": " << used << " processor seconds over " << kMeasured.count()
                  << " s of the wait\n";
        EXPECT_EQ(BundleVersion(Installed()), "2.0");
        EXPECT_EQ(BundleVersion(Trashed("Hello_old0001.app")), "1.0");
        ASSERT_TRUE(WaitForLine(fRoot + "/Apps/hello-marker.txt"));
        const std::vector<std::string> messages = UpdaterMessages(result.fLog);
        ASSERT_FALSE(messages.empty());
        EXPECT_TRUE(StartsWith(messages.back(), "Update successful - ")) << messages.back();
        const bool outputOpen =
            std::find(row.fClosed.begin(), row.fClosed.end(), STDOUT_FILENO) == row.fClosed.end();
        EXPECT_EQ(result.fOut, outputOpen ? "waitquit,-1\n" : "");
        EXPECT_EQ(ReadWholeFile(fRoot + "/records/stderr.txt"), "");
        if (row.fWithoutDev)
        {
            // The application's standard streams lead nowhere: never a folder of the updater's.
            for (pid_t pid : StartedHelloPids())
            {
                for (int fd = 0; fd <= 2; ++fd)
                {
                    std::error_code error;
                    EXPECT_EQ(
                        fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error),
                        "/memfd:zq-null (deleted)")
                        << fd;
                }
            }
        }
        EndStartedHellos();
    }
}

// In a sandbox without /dev/null where no memory file can stand in for it either, nothing can be
// given to the application as its standard streams that leads nowhere: the restart fails and says
// why, the update stays installed and the previous version is kept (exit status 2).
TEST_F(UpdaterProcess, WithoutAnyNullStreamTheRestartFailsAndKeepsTheBackup)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "hiding /dev needs root";
    }
    fs::create_directory(fRoot + "/empty");
    fBindMounts = {{fRoot + "/empty", "/dev"}};
    fRefuseMemoryFiles = true;
    // No caller to wait for: the standard streams stay the test's, and the failure is said there.
    const UpdaterResult result = Run({"--log-dir=" + Logs(), Installed(), Update()});
    fBindMounts.clear();
    fRefuseMemoryFiles = false;
    if (result.fExitCode == kSandboxUnavailable)
    {
        GTEST_SKIP() << "no mount namespace or seccomp filter here";
    }
    EXPECT_EQ(result.fExitCode, 2);
    EXPECT_EQ(BundleVersion(Installed()), "2.0");
    EXPECT_EQ(BundleVersion(fRoot + "/Apps/Hello_old0001.app"), "1.0") << "the previous version is kept";
    EXPECT_FALSE(fs::exists(fRoot + "/Apps/hello-marker.txt")) << "nothing was started";
    const std::string said = ReadWholeFile(fRoot + "/records/stderr.txt");
    EXPECT_NE(
        said.find("updater: The updated application could not be restarted: cannot start: no /dev/null for "
                  "its standard streams, and no empty memory file could stand in for it"),
        std::string::npos)
        << said;
    EXPECT_NE(said.find("'" + fRoot + "/Apps/Hello_old0001.app"), std::string::npos) << said;
}

// The log's names are predictable (the local time of the run): items planted under them, in a
// log folder anybody may write, are never written through. The run writes its log under the next
// free number, and the alert names that file, not the planted one. Each row plants an item under
// the first name of every second the run may start in.
TEST_F(UpdaterProcess, ALinkPlantedAtTheLogsNameIsNotWrittenThrough)
{
    const std::string victim = fRoot + "/records/victim";
    struct Row
    {
        const char* fWhat;
        bool fLink;  // a link to the victim; else another user's file open to all
        uid_t fUser; // who runs the updater
    };
    const bool root = ::geteuid() == 0;
    std::vector<Row> rows = {{"links to a file elsewhere", true, 0}};
    if (root)
    {
        // The owner check holds for every user, not only for root.
        rows.push_back({"another user's files open to all, for a run of another user", false, 65534});
        ::chmod((fRoot + "/records").c_str(), 0777);
        for (const char* folder : {"data", "home"})
        {
            ::chmod((fRoot + "/" + folder).c_str(), 0777);
        }
        fs::copy(UPDATER_BUNDLE, fRoot + "/Updater.app", fs::copy_options::recursive);
    }
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        std::error_code ignored;
        fs::remove_all(Logs(), ignored);
        fs::remove(fRoot + "/records/last.args", ignored);
        fs::create_directory(Logs());
        ::chmod(Logs().c_str(), 01777);
        std::ofstream(victim) << "victim\n";
        std::vector<std::string> planted;
        const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        for (std::time_t second = now; second < now + 60; ++second)
        {
            std::tm local = {};
            ::localtime_r(&second, &local);
            char name[64];
            std::strftime(name, sizeof(name), "%Y-%m-%d_%H-%M-%S_log_1.txt", &local);
            const std::string at = Logs() + "/" + name;
            if (row.fLink)
            {
                ASSERT_EQ(::symlink(victim.c_str(), at.c_str()), 0);
            }
            else
            {
                std::ofstream(at) << "theirs\n";
                ASSERT_EQ(::chown(at.c_str(), 4242, 4242), 0);
                ASSERT_EQ(::chmod(at.c_str(), 0666), 0);
            }
            planted.push_back(at);
        }
        fUpdater = row.fUser == 0 ? std::string(UPDATER_BUNDLE) + "/Contents/MacOS/updater"
                                  : fRoot + "/Updater.app/Contents/MacOS/updater";
        const UpdaterResult result =
            Run({"--log-dir=" + Logs(), Installed(), fRoot + "/New/Missing.app"}, {}, row.fUser);
        EXPECT_EQ(result.fExitCode, 2);
        EXPECT_EQ(ReadWholeFile(victim), "victim\n");
        for (const std::string& at : planted)
        {
            if (!row.fLink)
            {
                EXPECT_EQ(ReadWholeFile(at), "theirs\n") << at;
            }
        }
        std::string written;
        for (const auto& entry : fs::directory_iterator(Logs()))
        {
            if (std::find(planted.begin(), planted.end(), entry.path().string()) == planted.end())
            {
                EXPECT_TRUE(written.empty()) << "one log file";
                written = entry.path().string();
            }
        }
        ASSERT_FALSE(written.empty());
        EXPECT_EQ(written.substr(written.size() - 10), "_log_2.txt");
        EXPECT_NE(ReadWholeFile(written).find("] INFO - Updater starting - "), std::string::npos);
        std::string text;
        for (const std::string& argument : DialogArguments())
        {
            text += argument + "\n";
        }
        EXPECT_NE(text.find("More information is available in the log file '" + written + "'"),
                  std::string::npos)
            << text;
    }
}

// A bundle's name comes from outside: a line feed in it is written as an escape, so it cannot end
// its record early and make the rest of the name pass for a record of its own.
TEST_F(UpdaterProcess, ALineFeedInABundleNameStaysInsideOneRecord)
{
    const std::string forged =
        "1 2024-01-01T00:00:00.000 [Updater.ZqUP] INFO - Update successful - forged ()";
    const std::string installed = fRoot + "/Apps/Hello\n" + forged + ".app";
    fs::rename(Installed(), installed);
    const UpdaterResult result = Run({"--log-dir=" + Logs(), installed, Update()});
    EXPECT_EQ(result.fExitCode, 0) << ReadWholeFile(fRoot + "/records/stderr.txt");
    EXPECT_EQ(BundleVersion(installed), "2.0");
    ASSERT_FALSE(result.fLog.empty());
    for (const std::string& line : result.fLog)
    {
        EXPECT_FALSE(StartsWith(line, forged)) << line;
    }
    EXPECT_NE(LogLinesWith(Logs(), "/Apps/Hello\\n" + forged + ".app"), "");
    UpdaterMessages(result.fLog); // every record of the updater is one well-formed line
}

// The log folder is named on the command line, in a folder others may write: a link there is
// followed only where it belongs to root or to the user the run is. Another user's link gets no
// log file where it leads, and the run goes on (the same exit status) saying so on standard
// error. Each row puts "logs", a link to a folder only the run's user may write, in a sticky
// folder open to all; the refused row for root runs a whole update, the others one that fails
// at the bundle check.
TEST_F(UpdaterProcess, ALogFolderBehindAnotherUsersLinkGetsNoLogAndTheRunGoesOn)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "links of other users, and runs as another user, need root";
    }
    struct Row
    {
        const char* fWhat;
        uid_t fLinkOwner;
        uid_t fUser; // who runs the updater
        bool fLogged;
        bool fWholeUpdate;
    };
    const std::vector<Row> rows = {
        {"another user's link, for root", 4242, 0, false, true},
        {"root's link, for root", 0, 0, true, false},
        {"the user's own link, for that user", 65534, 65534, true, false},
        {"a third user's link, for that user", 4242, 65534, false, false},
    };
    // Runs as another user use a copy of the updater that user may reach.
    for (const char* folder : {"records", "data", "home"})
    {
        ::chmod((fRoot + "/" + folder).c_str(), 0777);
    }
    fs::copy(UPDATER_BUNDLE, fRoot + "/Updater.app", fs::copy_options::recursive);
    const std::string shared = fRoot + "/shared";
    const std::string target = fRoot + "/private";
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        std::error_code ignored;
        fs::remove_all(shared, ignored);
        fs::remove_all(target, ignored);
        fs::create_directory(shared);
        ::chmod(shared.c_str(), 01777);
        fs::create_directory(target);
        ASSERT_EQ(::chown(target.c_str(), row.fUser, row.fUser), 0);
        ::chmod(target.c_str(), 0700);
        ASSERT_EQ(::symlink(target.c_str(), (shared + "/logs").c_str()), 0);
        ASSERT_EQ(::lchown((shared + "/logs").c_str(), row.fLinkOwner, row.fLinkOwner), 0);
        fUpdater = row.fUser == 0 ? std::string(UPDATER_BUNDLE) + "/Contents/MacOS/updater"
                                  : fRoot + "/Updater.app/Contents/MacOS/updater";

        const std::string update = row.fWholeUpdate ? Update() : fRoot + "/New/Missing.app";
        const UpdaterResult result = Run({"--pid={pid}", "--caller-log=1", "--silent",
                                          "--log-dir=" + shared + "/logs", Installed(), update},
                                         {}, row.fUser);
        const std::string errors = ReadWholeFile(fRoot + "/records/stderr.txt");
        EXPECT_EQ(result.fExitCode, row.fWholeUpdate ? 0 : 2) << errors;
        if (row.fWholeUpdate)
        {
            EXPECT_EQ(BundleVersion(Installed()), "2.0");
        }
        std::vector<std::string> written;
        for (const auto& entry : fs::directory_iterator(target))
        {
            written.push_back(entry.path().string());
        }
        const std::string said = "updater: no log file: the log folder is reached through " + shared +
                                 "/logs, a symbolic link of another user (uid " +
                                 std::to_string(row.fLinkOwner) + "), which is not followed";
        if (row.fLogged)
        {
            ASSERT_EQ(written.size(), 1u);
            EXPECT_NE(ReadWholeFile(written[0]).find("] INFO - Updater starting - "), std::string::npos);
            EXPECT_EQ(errors.find("no log file"), std::string::npos) << errors;
        }
        else
        {
            EXPECT_EQ(written, std::vector<std::string>{});
            EXPECT_NE(errors.find(said), std::string::npos) << errors;
            EXPECT_EQ(errors.find("no log file"), errors.rfind("no log file")) << "said once: " << errors;
        }
    }
}

// A log folder on a full file system: the run says once on standard error that its log is lost
// (before the hand-shake, whose streams then go to /dev/null), the outcome and exit status are
// those of the update, and the failure alert says what the log lacks.
TEST_F(UpdaterProcess, ALostLogIsSaidAndTheOutcomeStands)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    fs::create_directory(Logs());
    if (std::system(("mount -t tmpfs -o size=64k tmpfs '" + Logs() + "' 2>/dev/null").c_str()) != 0)
    {
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    }
    struct Unmount
    {
        std::string fMount;
        ~Unmount() { (void)std::system(("umount -l '" + fMount + "'").c_str()); }
    } unmount{Logs()};
    {
        std::ofstream filler(Logs() + "/filler", std::ios::binary);
        const std::string block(4096, 'f');
        for (int i = 0; i < 32 && filler; ++i)
        {
            filler << block << std::flush;
        }
    }
    struct Row
    {
        const char* fWhat;
        std::string fUpdate;
        int fExitCode;
    };
    const std::vector<Row> rows = {
        {"an update that succeeds", Update(), 0},
        {"an update that fails", fRoot + "/New/Missing.app", 2},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        std::error_code ignored;
        fs::remove(fRoot + "/records/last.args", ignored);
        const UpdaterResult result =
            Run({"--pid={pid}", "--caller-log=1", "--log-dir=" + Logs(), Installed(), row.fUpdate});
        const std::string errors = ReadWholeFile(fRoot + "/records/stderr.txt");
        EXPECT_EQ(result.fExitCode, row.fExitCode) << errors;
        const std::string said = "updater: the log file in " + Logs() +
                                 "/ could not be written (no space left on device): its records are lost";
        EXPECT_NE(errors.find(said), std::string::npos) << errors;
        EXPECT_EQ(errors.find(said), errors.rfind(said)) << "said once: " << errors;
        std::string alert;
        for (const std::string& argument : DialogArguments())
        {
            alert += argument + "\n";
        }
        if (row.fExitCode == 0)
        {
            EXPECT_EQ(BundleVersion(Installed()), "2.0");
            EXPECT_EQ(alert, "");
        }
        else
        {
            EXPECT_NE(alert.find("which could not be written to it: no space left on device."),
                      std::string::npos)
                << alert;
        }
    }
}

// A client-information file far larger than a few strings (a sparse one: it costs its owner no
// room) is refused unread before anything is waited for or changed, and the alert says why.
TEST_F(UpdaterProcess, AnOversizedClientInformationFileIsRefusedBeforeTheWait)
{
    const std::string info = fRoot + "/client.json";
    std::ofstream(info) << R"({"ServerPlatform": "Linux", "BuildIPAdress": "10.0.0.5"})";
    ASSERT_EQ(::truncate(info.c_str(), 512LL << 20), 0);
    const UpdaterResult result = Run({"--pid={pid}", "--caller-log=1", "--log-dir=" + Logs(),
                                      "--client-info=" + info, Installed(), Update()});
    EXPECT_EQ(result.fExitCode, 2);
    EXPECT_EQ(result.fOut.find("waitquit"), std::string::npos) << result.fOut;
    EXPECT_EQ(BundleVersion(Installed()), "1.0");
    EXPECT_FALSE(fs::exists(Update() + "/Contents/Database"));
    std::string alert;
    for (const std::string& argument : DialogArguments())
    {
        alert += argument + "\n";
    }
    EXPECT_NE(
        alert.find("The client information file is not valid. '" + info + "' holds more than 1048576 bytes"),
        std::string::npos)
        << alert;
}

// ---------------------------------------------------------------------------------------------
// Data at stake: runs cut short or starved at every step that touches the disk
// ---------------------------------------------------------------------------------------------

// The updater copy's opener only records that it ran, so that no application is left running.
// After each cut the installed bundle must be whole (version 1.0 or 2.0, byte for byte), the old
// tree must still exist somewhere (in place, as a backup, as a staging folder or in the Trash),
// and a second run with the same arguments must complete the update.
class UpdaterCrash : public UpdaterProcess
{
protected:
    void SetUp() override
    {
        UpdaterProcess::SetUp();
        const std::string copy = fRoot + "/Updater.app";
        fs::copy(UPDATER_BUNDLE, copy, fs::copy_options::recursive);
        fs::remove(copy + "/Contents/MacOS/zq-open");
        WriteScript(copy + "/Contents/MacOS/zq-open", "#!/bin/sh\ntouch '" + fRoot + "/records/opened'\n");
        fUpdater = copy + "/Contents/MacOS/updater";
        fOld = Manifest(Installed());
        fNew = Manifest(Update());
        MakeTheUsersLookAlikes();
    }

    // The user's own hidden folders beside the bundle, named like what a run stages.
    static const std::vector<std::string>& LookAlikes()
    {
        // Of a live pid (1) and of one that no process is likely to have.
        static const std::vector<std::string> sNames = {".aside-2024-06", ".aside-4194302-1", ".partial-1-1",
                                                        ".photos.partial-2023-11"};
        return sNames;
    }
    // Nothing staged beside the bundle but the user's look-alikes, untouched.
    void ExpectOnlyTheLookAlikesBeside() const
    {
        std::vector<std::string> left = StagingLeftIn(fRoot + "/Apps");
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, LookAlikes());
        for (const std::string& name : LookAlikes())
        {
            EXPECT_EQ(ReadWholeFile(fRoot + "/Apps/" + name + "/holiday.jpg"), name);
        }
    }
    void MakeTheUsersLookAlikes() const
    {
        for (const std::string& name : LookAlikes())
        {
            fs::create_directories(fRoot + "/Apps/" + name);
            std::ofstream(fRoot + "/Apps/" + name + "/holiday.jpg") << name;
        }
    }

    std::vector<std::string> Arguments() const
    {
        return {"--silent", "--log-dir=" + Logs(), Installed(), Update()};
    }

    // Where each item beside the installed bundle and in the Trash holds the old tree.
    bool OldTreeExistsSomewhere() const
    {
        std::vector<std::string> places{Installed()};
        std::error_code error;
        for (const std::string& folder : {fRoot + "/Apps", fRoot + "/data/Trash/files"})
        {
            for (const auto& entry : fs::directory_iterator(folder, error))
            {
                places.push_back(entry.path().string());
            }
        }
        return std::any_of(places.begin(), places.end(),
                           [&](const std::string& place) { return Manifest(place) == fOld; });
    }

    // No Trash entry names nothing or holds part of a bundle, and no backup beside the installed
    // bundle is partial.
    void ExpectNoPartialBackupNorOrphanedTrashEntry() const
    {
        const std::string trash = fRoot + "/data/Trash";
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(trash + "/files", error))
        {
            const std::string name = entry.path().filename().string();
            const std::string tree = Manifest(entry.path().string());
            EXPECT_TRUE(tree == fOld || tree == fNew) << "partial in the Trash: " << name;
            EXPECT_TRUE(fs::exists(trash + "/info/" + name + ".trashinfo")) << "no info: " << name;
        }
        for (const auto& entry : fs::directory_iterator(trash + "/info", error))
        {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(fs::exists(trash + "/files/" + name.substr(0, name.size() - 10), error))
                << "a Trash entry that names nothing: " << name;
        }
        for (const auto& entry : fs::directory_iterator(fRoot + "/Apps", error))
        {
            if (entry.path().filename().string().rfind("Hello_old", 0) == 0)
            {
                const std::string tree = Manifest(entry.path().string());
                EXPECT_TRUE(tree == fOld || tree == fNew) << "a partial backup: " << entry.path();
            }
        }
    }

    // The checks after a cut run, then the second run, then version 1.0 back in place. The old
    // bundle outlives both runs, whole, beside the installed one or in the Trash: the Trash here
    // takes every backup, so no run may delete it, the cut one's clean-up included.
    void ExpectWholeAndCompletedByASecondRun()
    {
        const std::string installed = Manifest(Installed());
        EXPECT_TRUE(installed == fOld || installed == fNew) << "the installed bundle is partial or missing";
        EXPECT_TRUE(OldTreeExistsSomewhere()) << "the old bundle is lost";
        const UpdaterResult second = Run(Arguments());
        EXPECT_EQ(second.fExitCode, 0) << ReadWholeFile(fRoot + "/records/stderr.txt");
        EXPECT_EQ(Manifest(Installed()), fNew);
        EXPECT_TRUE(OldTreeExistsSomewhere()) << "the second run deleted the old bundle";
        // What the cut run left is gone; the user's look-alikes are not.
        ExpectOnlyTheLookAlikesBeside();
        ExpectNoPartialBackupNorOrphanedTrashEntry();
        ReinstallTheOldBundle();
    }

    // How many calls of each function the fault shim counted in a whole run.
    std::map<std::string, int> CountCalls()
    {
        const std::string counts = fRoot + "/records/counts.txt";
        EXPECT_EQ(Run(Arguments(), Shim({"FAULTSHIM_COUNT_FILE=" + counts})).fExitCode, 0);
        std::map<std::string, int> calls;
        std::ifstream countFile(counts);
        std::string name;
        int count = 0;
        while (countFile >> name >> count)
        {
            calls[name] = count;
        }
        return calls;
    }

    // Version 1.0 alone in place again, with an empty Trash and no log.
    void ReinstallTheOldBundle()
    {
        std::error_code ignored;
        fs::remove_all(fRoot + "/Apps", ignored);
        fs::remove_all(fRoot + "/data", ignored);
        fs::remove_all(Logs(), ignored);
        fs::create_directories(fRoot + "/Apps");
        fs::create_directories(fRoot + "/data");
        fs::copy(HELLO_1_BUNDLE, Installed(), fs::copy_options::recursive);
        MakeTheUsersLookAlikes();
    }

    std::string fOld;
    std::string fNew;
};

#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_THREAD_SANITIZER() GTEST_SKIP() << "a data test, with runs too slow under ThreadSanitizer"
#else
#define SKIP_UNDER_THREAD_SANITIZER() (void)0
#endif

// The cuts at every call are shared out among shards, one test each, so that each shard stays
// short on a slow machine and the shards run side by side: shard k takes the k-th cut of every
// kCutShards. Each shard counts the calls of a whole run; the first also checks that run. Every
// cut is two sanitized runs of the updater, so a shard's time is mostly processor time: on a
// machine whose cores are all taken by other work it stretches several times over, and the
// shards are small enough that even then each ends well inside the test limit.
constexpr int kCutShards = 32;

class UpdaterCrashCuts : public UpdaterCrash, public ::testing::WithParamInterface<int>
{
};

TEST_P(UpdaterCrashCuts, KilledBeforeAndAfterEveryCallThatTouchesTheDisk)
{
    SKIP_UNDER_THREAD_SANITIZER();
    const int shard = GetParam();
    // How many calls of each function a whole run makes.
    std::map<std::string, int> calls = CountCalls();
    ASSERT_GT(calls["renameat2"], 0);
    if (shard == 0)
    {
        ExpectWholeAndCompletedByASecondRun();
    }
    else
    {
        ReinstallTheOldBundle();
    }

    int index = 0;
    int cuts = 0;
    for (const auto& [function, total] : calls)
    {
        if (function == "exchange")
        {
            continue; // its calls are cut as renameat2
        }
        for (const char* when : {"before", "after"})
        {
            for (int call = 1; call <= total; ++call)
            {
                if (index++ % kCutShards != shard)
                {
                    continue;
                }
                SCOPED_TRACE(function + " #" + std::to_string(call) + " " + when);
                const UpdaterResult cut =
                    Run(Arguments(),
                        Shim({"FAULTSHIM_FUNCTION=" + function, "FAULTSHIM_CALL=" + std::to_string(call),
                              std::string("FAULTSHIM_WHEN=") + when, "FAULTSHIM_ACTION=kill"}));
                EXPECT_EQ(cut.fExitCode, 128 + SIGKILL);
                ExpectWholeAndCompletedByASecondRun();
                ++cuts;
                if (HasFailure())
                {
                    return;
                }
            }
        }
    }
    EXPECT_GT(index, 10) << "fewer calls than a whole run makes";
    EXPECT_GE(cuts, index / kCutShards);
}

INSTANTIATE_TEST_SUITE_P(Shards, UpdaterCrashCuts, ::testing::Range(0, kCutShards));

// A run killed right after the exchange put the new bundle in place, before the old one took its
// backup name, leaves the old bundle under the staging name. The next run keeps it under the
// first free backup name and says so, never removes it as a leftover, and completes its own
// update (its own backup, the copy it replaced, goes to the Trash).
TEST_F(UpdaterCrash, AKillRightAfterTheExchangeKeepsTheOldBundleAsABackup)
{
    const UpdaterResult cut = Run(Arguments(), Shim({"FAULTSHIM_FUNCTION=exchange", "FAULTSHIM_CALL=1",
                                                     "FAULTSHIM_WHEN=after", "FAULTSHIM_ACTION=kill"}));
    EXPECT_EQ(cut.fExitCode, 128 + SIGKILL);
    EXPECT_EQ(Manifest(Installed()), fNew);
    // The next run's log alone: both runs may name theirs after the same second.
    fs::remove_all(Logs());
    const UpdaterResult next = Run(Arguments());
    EXPECT_EQ(next.fExitCode, 0) << ReadWholeFile(fRoot + "/records/stderr.txt");
    EXPECT_EQ(Manifest(Installed()), fNew);
    const std::string backup = fRoot + "/Apps/Hello_old0001.app";
    EXPECT_EQ(Manifest(backup), fOld);
    const std::vector<std::string> messages = UpdaterMessages(next.fLog);
    const int kept = FindMessage(messages, "Kept " + fRoot + "/Apps/.partial-");
    ASSERT_NE(kept, -1) << ::testing::PrintToString(messages);
    EXPECT_NE(
        messages[static_cast<size_t>(kept)].find("had replaced before it ended, as the backup " + backup),
        std::string::npos)
        << messages[static_cast<size_t>(kept)];
    EXPECT_EQ(Manifest(fRoot + "/data/Trash/files/Hello_old0002.app"), fNew);
    ExpectOnlyTheLookAlikesBeside();
}

// SIGKILL at a random moment shortly after the copy into the staging folder began.
// Five shards of six rounds, run side by side, so that each stays short on a slow machine.
class UpdaterCrashRandomKills : public UpdaterCrash, public ::testing::WithParamInterface<int>
{
};

TEST_P(UpdaterCrashRandomKills, KilledAtRandomDuringTheSwap)
{
    SKIP_UNDER_THREAD_SANITIZER();
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        const int delayMs = std::uniform_int_distribution<int>(0, 50)(random);
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, (fRoot + "/Apps").c_str(), IN_CREATE | IN_MOVED_TO), 0);
        std::thread killer;
        const UpdaterResult cut =
            Run(Arguments(), {}, 0, true,
                [&](pid_t inUpdater)
                {
                    killer = std::thread(
                        [=]
                        {
                            WaitForStaging(watch, std::chrono::seconds(20));
                            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                            ::kill(inUpdater, SIGKILL);
                        });
                });
        killer.join();
        ::close(watch);
        ExpectWholeAndCompletedByASecondRun();
        if (HasFailure())
        {
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, UpdaterCrashRandomKills, ::testing::Range(0, 5));

class UpdaterCrashDisposalCuts : public UpdaterCrash, public ::testing::WithParamInterface<int>
{
};

// A run killed at each step of its disposal of the backup, then a plain run. The steps are found
// by counting a whole run's calls: the claim's rename and the move into the Trash are its last two
// renames; the backup's removal ends with its own folder, then the claim's marker goes, its last
// two removals. After the plain run the first run's backup is whole in the Trash with its entry,
// whole beside the bundle under its backup name and named in that run's log, or, once its
// deletion began, gone: never partial, and no Trash entry names nothing. The installed bundle holds
// a few dozen files, so that its deletion can be cut midway.
TEST_P(UpdaterCrashDisposalCuts, AKilledDisposalOfTheBackupIsFinishedOrUndoneByTheNextRun)
{
    SKIP_UNDER_THREAD_SANITIZER();
    auto reinstall = [&]
    {
        ReinstallTheOldBundle();
        fs::create_directories(Installed() + "/Contents/Resources");
        for (int index = 0; index < 30; ++index)
        {
            std::ofstream(Installed() + "/Contents/Resources/r" + std::to_string(index)) << index;
        }
    };
    reinstall();
    fOld = Manifest(Installed());
    enum class EOutcome
    {
        kInTrash,
        kBeside,
        kGone
    };
    struct Row
    {
        const char* fWhat;
        bool fTrashUsable;
        const char* fFunction;
        int fFromLast; // 0: the last call of the run
        const char* fWhen;
        EOutcome fOutcome;
        std::vector<std::string> fLogged; // what the plain run's messages begin with
    };
    const std::string apps = fRoot + "/Apps";
    const std::string backup = apps + "/Hello_old0001.app";
    const std::string trash = fRoot + "/data/Trash";
    const std::string finished = "Deleted what was left of " + backup + " at " + apps + "/.dispose-";
    const Row rows[] = {
        {"before the claim",
         true,
         "renameat2",
         1,
         "before",
         EOutcome::kBeside,
         {"Kept " + backup + ": process "}},
        {"once claimed",
         true,
         "renameat2",
         1,
         "after",
         EOutcome::kBeside,
         {"Put " + backup + " back from " + apps + "/.dispose-"}},
        {"its Trash entry begun",
         true,
         "renameat2",
         0,
         "before",
         EOutcome::kBeside,
         {"Removed " + trash + "/info/Hello_old0001.app.trashinfo, a Trash entry that process ",
          "Put " + backup + " back from " + apps + "/.dispose-"}},
        {"in the Trash", true, "renameat2", 0, "after", EOutcome::kInTrash, {}},
        {"midway through its deletion", false, "unlinkat", 16, "before", EOutcome::kGone, {finished}},
        {"all deleted but its folder", false, "unlinkat", 1, "before", EOutcome::kGone, {finished}},
        {"deleted, its marker not yet", false, "unlinkat", 0, "before", EOutcome::kGone, {}},
    };
    auto setTrash = [&](bool inUsable)
    {
        std::error_code ignored;
        fs::remove_all(trash, ignored);
        if (!inUsable)
        {
            std::ofstream(trash) << "not a folder";
        }
    };
    static_assert(sizeof(rows) / sizeof(rows[0]) == 7);
    const Row& row = rows[GetParam()];
    SCOPED_TRACE(row.fWhat);
    setTrash(row.fTrashUsable);
    std::map<std::string, int> counted = CountCalls();
    reinstall();
    setTrash(row.fTrashUsable);
    const int call = counted[row.fFunction] - row.fFromLast;
    const UpdaterResult cut =
        Run(Arguments(), Shim({std::string("FAULTSHIM_FUNCTION=") + row.fFunction,
                               "FAULTSHIM_CALL=" + std::to_string(call),
                               std::string("FAULTSHIM_WHEN=") + row.fWhen, "FAULTSHIM_ACTION=kill"}));
    EXPECT_EQ(cut.fExitCode, 128 + SIGKILL);
    EXPECT_EQ(Manifest(Installed()), fNew);
    std::error_code ignored;
    fs::remove_all(Logs(), ignored);
    const UpdaterResult second = Run(Arguments());
    EXPECT_EQ(second.fExitCode, 0);
    EXPECT_EQ(Manifest(Installed()), fNew);
    bool inTrash = false;
    for (const auto& entry : fs::directory_iterator(trash + "/files", ignored))
    {
        inTrash = inTrash || Manifest(entry.path().string()) == fOld;
    }
    const bool beside = Manifest(backup) == fOld;
    EXPECT_EQ(inTrash, row.fOutcome == EOutcome::kInTrash);
    EXPECT_EQ(beside, row.fOutcome == EOutcome::kBeside);
    const std::vector<std::string> messages = UpdaterMessages(second.fLog);
    for (const std::string& logged : row.fLogged)
    {
        EXPECT_NE(FindMessage(messages, logged), -1) << logged << "\n" << ::testing::PrintToString(messages);
    }
    ExpectOnlyTheLookAlikesBeside();
    ExpectNoPartialBackupNorOrphanedTrashEntry();
}

INSTANTIATE_TEST_SUITE_P(Rows, UpdaterCrashDisposalCuts, ::testing::Range(0, 7));

// Quit signals during the copy: a SIGTERM, and two SIGQUITs (the second of which ends the process
// at once).
TEST_F(UpdaterCrash, QuitSignalsDuringTheCopy)
{
    struct Row
    {
        const char* fWhat;
        std::vector<int> fSignals;
    };
    const std::vector<Row> rows = {{"SIGTERM", {SIGTERM}}, {"SIGQUIT twice", {SIGQUIT, SIGQUIT}}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, (fRoot + "/Apps").c_str(), IN_CREATE | IN_MOVED_TO), 0);
        std::thread signaller;
        Run(Arguments(), {}, 0, true,
            [&](pid_t inUpdater)
            {
                signaller = std::thread(
                    [=, signals = row.fSignals]
                    {
                        WaitForStaging(watch, std::chrono::seconds(20));
                        for (int signal : signals)
                        {
                            ::kill(inUpdater, signal);
                        }
                    });
            });
        signaller.join();
        ::close(watch);
        ExpectWholeAndCompletedByASecondRun();
    }
}

class UpdaterCrashInstallSignals : public UpdaterCrash, public ::testing::WithParamInterface<int>
{
};

// A termination signal during the install, raised by the fault shim at a chosen call: up to the
// exchange the install is undone (the copy stops, its staging folder goes) and the outdated bundle
// stays installed; from the exchange on it is completed, the backup kept. Either way nothing is
// restarted, the run fails with exit status 2 and the log says which bundle is installed.
TEST_P(UpdaterCrashInstallSignals, SignalsDuringTheInstallUndoOrCompleteItAndSayWhich)
{
    SKIP_UNDER_THREAD_SANITIZER();
    struct Row
    {
        const char* fWhat;
        const char* fSignal;
        std::vector<std::string> fAt; // the shim's settings
        bool fCompleted;
    };
    const Row rows[] = {
        {"SIGTERM while the copy writes its first file",
         "SIGTERM",
         {"FAULTSHIM_FUNCTION=copy_file_range", "FAULTSHIM_CALL=1"},
         false},
        {"SIGINT once the copy is whole and durable, before the exchange",
         "SIGINT",
         {"FAULTSHIM_FUNCTION=syncfs", "FAULTSHIM_CALL=1", "FAULTSHIM_WHEN=after"},
         false},
        {"SIGTERM as the exchange is made",
         "SIGTERM",
         {"FAULTSHIM_FUNCTION=renameat2", "FAULTSHIM_CALL=1"},
         true},
        {"SIGQUIT as the backup is renamed",
         "SIGQUIT",
         {"FAULTSHIM_FUNCTION=renameat2", "FAULTSHIM_CALL=2"},
         true},
    };
    static_assert(sizeof(rows) / sizeof(rows[0]) == 4);
    const Row& row = rows[GetParam()];
    SCOPED_TRACE(row.fWhat);
    fs::remove(fRoot + "/records/opened");
    std::vector<std::string> settings = row.fAt;
    settings.push_back(std::string("FAULTSHIM_ACTION=") + row.fSignal);
    const UpdaterResult result = Run(Arguments(), Shim(settings));
    EXPECT_EQ(result.fExitCode, 2);
    const std::vector<std::string> messages = UpdaterMessages(result.fLog);
    const std::string said = std::string("Update interrupted by ") + row.fSignal + " during the install: ";
    if (row.fCompleted)
    {
        EXPECT_NE(FindMessage(messages, said +
                                            "it was completed, the up-to-date application is installed at " +
                                            Installed() + " and the outdated one kept at " + fRoot +
                                            "/Apps/Hello_old0001.app; nothing was restarted"),
                  -1)
            << ::testing::PrintToString(messages);
        EXPECT_EQ(Manifest(Installed()), fNew);
        EXPECT_EQ(Manifest(fRoot + "/Apps/Hello_old0001.app"), fOld);
    }
    else
    {
        EXPECT_NE(FindMessage(messages, said +
                                            "it was undone, the outdated application is still installed at " +
                                            Installed()),
                  -1)
            << ::testing::PrintToString(messages);
        EXPECT_EQ(Manifest(Installed()), fOld);
        EXPECT_FALSE(fs::exists(fRoot + "/Apps/Hello_old0001.app"));
    }
    ExpectOnlyTheLookAlikesBeside();
    EXPECT_FALSE(fs::exists(fRoot + "/records/opened")) << "nothing restarted";
    EXPECT_EQ(FindMessage(messages, "Up-to-date application install failed"), -1);
    ExpectWholeAndCompletedByASecondRun();
}

INSTANTIATE_TEST_SUITE_P(Rows, UpdaterCrashInstallSignals, ::testing::Range(0, 4));

// The caller quit before reading the handshake line, closing its end of the pipe: the write fails
// instead of ending the run (SIGPIPE is ignored), the log says so, and the run goes on as for a
// caller that quit. The opener starts with no signal ignored: the updater's SIGPIPE stays its own.
TEST_F(UpdaterCrash, ACallerThatClosedItsEndBeforeReadingIsTakenAsGone)
{
    WriteScript(fRoot + "/Updater.app/Contents/MacOS/zq-open",
                "#!/bin/sh\ngrep SigIgn /proc/$$/status > '" + fRoot + "/records/opened'\n");
    pid_t caller = -1;
    const char* trueArgs[] = {"/bin/true", nullptr};
    ASSERT_EQ(::posix_spawn(&caller, "/bin/true", nullptr, nullptr, const_cast<char**>(trueArgs), environ),
              0);
    int status = 0;
    ASSERT_EQ(::waitpid(caller, &status, 0), caller);
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ::close(out[0]);
    std::vector<std::string> arguments{"--pid=" + std::to_string(caller), "--caller-log=1"};
    for (const std::string& argument : Arguments())
    {
        arguments.push_back(argument);
    }
    const pid_t updater = Spawn(arguments, out[1]);
    ::close(out[1]);
    ASSERT_TRUE(WaitForExit(updater, status, std::chrono::seconds(90)));
    fLastRun = UpdaterResult();
    fLastRun.fExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ReadLog(fLastRun);
    EXPECT_EQ(fLastRun.fExitCode, 0);
    EXPECT_EQ(Manifest(Installed()), fNew);
    // Signals 1-31 (the C library's own, above them, are set apart by posix_spawn).
    const std::string ignored = ReadWholeFile(fRoot + "/records/opened");
    ASSERT_EQ(ignored.rfind("SigIgn:\t", 0), 0u) << ignored;
    EXPECT_EQ(std::stoull(ignored.substr(8), nullptr, 16) & 0x7fffffffu, 0u) << ignored;
    const std::vector<std::string> messages = UpdaterMessages(fLastRun.fLog);
    EXPECT_NE(FindMessage(messages,
                          "Could not tell the caller \"waitquit\": the caller closed its end before "
                          "reading; going on as for a caller that quit"),
              -1)
        << ::testing::PrintToString(messages);
    EXPECT_NE(FindMessage(messages, "Process " + std::to_string(caller) + " has quit. Proceeding."), -1);
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(StartsWith(messages.back(), "Update successful")) << messages.back();
}

// Once the caller is told to quit, the updater outlives it and the terminal it may close: a
// SIGHUP is ignored and logged once, and the run completes, whether it comes while the updater
// waits for the caller (sent more than once) or as the exchange is made. Before that, a SIGHUP
// ends the run like a SIGTERM (SignalsDuringTheWaitEndTheRunWithNothingChanged).
TEST_F(UpdaterCrash, SIGHUPAfterTheCallerIsToldToQuitIsLoggedAndTheRunCompletes)
{
    const std::string said = "SIGHUP came after the caller was told to quit: ignored, the update goes on";
    struct Row
    {
        const char* fWhat;
        std::vector<std::string> fShim; // empty: sent from outside during the wait
    };
    const Row rows[] = {
        {"during the wait for the caller", {}},
        {"as the exchange is made",
         {"FAULTSHIM_FUNCTION=renameat2", "FAULTSHIM_CALL=1", "FAULTSHIM_ACTION=SIGHUP"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        const bool fromOutside = row.fShim.empty();
        fs::remove(fRoot + "/records/opened");
        std::vector<std::string> arguments{"--caller-log=1"};
        pid_t caller = -1;
        if (fromOutside)
        {
            const char* sleepArgs[] = {"/bin/sleep", "600", nullptr};
            ASSERT_EQ(::posix_spawn(&caller, "/bin/sleep", nullptr, nullptr, const_cast<char**>(sleepArgs),
                                    environ),
                      0);
            arguments.push_back("--pid=" + std::to_string(caller));
        }
        for (const std::string& argument : Arguments())
        {
            arguments.push_back(argument);
        }
        std::thread signaller;
        const UpdaterResult result =
            Run(arguments, fromOutside ? std::vector<std::string>{} : Shim(row.fShim), 0, true,
                [&](pid_t inUpdater)
                {
                    if (!fromOutside)
                    {
                        return;
                    }
                    signaller = std::thread(
                        [&, inUpdater]
                        {
                            const auto deadline = DeadlineIn(std::chrono::seconds(30));
                            AwaitLogLine(Logs(), "Waiting for process ", deadline);
                            // Sent again until logged: a sanitizer's runtime may lose one. Then once
                            // more, before the caller quits.
                            while (LogLinesWith(Logs(), said).empty() &&
                                   std::chrono::steady_clock::now() < deadline)
                            {
                                ::kill(inUpdater, SIGHUP);
                                AwaitLogLine(Logs(), said, DeadlineIn(std::chrono::seconds(2)));
                            }
                            ::kill(inUpdater, SIGHUP);
                            ::kill(caller, SIGTERM);
                        });
                });
        if (signaller.joinable())
        {
            signaller.join();
        }
        if (caller > 0)
        {
            int status = 0;
            ::kill(caller, SIGKILL);
            ::waitpid(caller, &status, 0);
        }
        EXPECT_EQ(result.fExitCode, 0);
        EXPECT_EQ(Manifest(Installed()), fNew);
        EXPECT_TRUE(fs::exists(fRoot + "/records/opened")) << "restarted";
        EXPECT_EQ(Manifest(Trashed("Hello_old0001.app")), fOld);
        const std::vector<std::string> messages = UpdaterMessages(result.fLog);
        const auto logged = std::count(messages.begin(), messages.end(), said);
        // Raised during the swap, the report may come as the run ends, too late for the log.
        EXPECT_TRUE(fromOutside ? logged == 1 : logged <= 1) << ::testing::PrintToString(messages);
        ASSERT_FALSE(messages.empty());
        EXPECT_TRUE(StartsWith(messages.back(), "Update successful")) << messages.back();
        ReinstallTheOldBundle();
    }
}

// No room, or no right, to write beside the installed bundle: the run fails before the swap with
// the old bundle intact and no staging folder left.
TEST_F(UpdaterCrash, NoSpaceLeftFailsWithTheOldBundleIntact)
{
    SKIP_UNDER_THREAD_SANITIZER();
    const UpdaterResult result =
        Run(Arguments(),
            Shim({"FAULTSHIM_FUNCTION=copy_file_range", "FAULTSHIM_CALL=1", "FAULTSHIM_ACTION=ENOSPC"}));
    EXPECT_EQ(result.fExitCode, 2);
    EXPECT_EQ(Manifest(Installed()), fOld);
    ExpectOnlyTheLookAlikesBeside();
    ExpectWholeAndCompletedByASecondRun();
}

// The log's first line is on disk as soon as it is logged: a run killed as the swap begins (its
// first folder made, the log folder being there already) has logged its start.
TEST_F(UpdaterCrash, ARunKilledAsTheSwapBeginsHasLoggedItsStart)
{
    SKIP_UNDER_THREAD_SANITIZER();
    fs::create_directory(Logs());
    const UpdaterResult cut = Run(Arguments(), Shim({"FAULTSHIM_FUNCTION=mkdirat", "FAULTSHIM_CALL=1",
                                                     "FAULTSHIM_WHEN=before", "FAULTSHIM_ACTION=kill"}));
    EXPECT_EQ(cut.fExitCode, 128 + SIGKILL);
    ASSERT_FALSE(cut.fLog.empty()) << "no log line in '" << cut.fLogFile << "'";
    EXPECT_NE(cut.fLog.front().find("] INFO - Updater starting - "), std::string::npos) << cut.fLog.front();
    ExpectWholeAndCompletedByASecondRun();
}

TEST_F(UpdaterCrash, AFullFileSystemFailsWithTheOldBundleIntact)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    // A tmpfs holding the installed bundle with 1 MiB to spare, then filled up but for 64 KiB.
    const std::string mount = fRoot + "/small";
    fs::create_directory(mount);
    uintmax_t bundleBytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(HELLO_1_BUNDLE))
    {
        bundleBytes += entry.is_regular_file() ? (entry.file_size() + 4095) / 4096 * 4096 + 4096 : 4096;
    }
    const std::string size = "size=" + std::to_string(bundleBytes / 1024 + 1024) + "k";
    const std::string command = "mount -t tmpfs -o " + size + " tmpfs '" + mount + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
    {
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    }
    struct Unmount
    {
        std::string fMount;
        ~Unmount() { (void)std::system(("umount '" + fMount + "'").c_str()); }
    } unmount{mount};
    const std::string installed = mount + "/Hello.app";
    fs::copy(HELLO_1_BUNDLE, installed, fs::copy_options::recursive);
    const fs::space_info space = fs::space(mount);
    {
        std::ofstream filler(mount + "/filler", std::ios::binary);
        const std::string block(4096, 'x');
        for (uintmax_t written = 0; written + 65536 < space.available; written += block.size())
        {
            filler << block;
        }
    }
    const std::string old = Manifest(installed);
    const UpdaterResult result = Run({"--silent", "--log-dir=" + Logs(), installed, Update()});
    EXPECT_EQ(result.fExitCode, 2);
    EXPECT_EQ(Manifest(installed), old);
    EXPECT_EQ(StagingLeftIn(mount), std::vector<std::string>{});
    // Room for both versions: the second run completes the update.
    fs::remove(mount + "/filler");
    const std::string grow =
        "mount -o remount,size=" + std::to_string(bundleBytes * 3 / 1024 + 1024) + "k '" + mount + "'";
    ASSERT_EQ(std::system(grow.c_str()), 0);
    const UpdaterResult second = Run({"--silent", "--log-dir=" + Logs(), installed, Update()});
    EXPECT_EQ(second.fExitCode, 0);
    EXPECT_EQ(Manifest(installed), fNew);
}

// Failures of the install, each in real conditions: the alert (the newest error) and the log name
// the item or folder concerned and the system's cause, the installed bundle stays as it was, and
// "Rolling back" is logged only where something was renamed and put back. Runs as another user
// where root would be allowed anything; the rows that mount are left out where the test may not.
TEST_F(UpdaterCrash, EachFailedInstallSaysWhatAndWhy)
{
    SKIP_UNDER_THREAD_SANITIZER();
    const bool root = ::geteuid() == 0;
    const uid_t user = root ? 65534 : 0;
    const std::string apps = fRoot + "/Apps";
    const std::string secret = Update() + "/Contents/secret.dat";
    const std::string readOnly = fRoot + "/ro";
    const std::string overlay = fRoot + "/overlay";
    auto mount = [](const std::string& inCommand)
    { return std::system((inCommand + " 2>/dev/null").c_str()) == 0; };
    struct Row
    {
        const char* fWhat;
        // Prepares the case; the installed bundle's path, or empty when the case cannot be made here.
        std::function<std::string()> fSetUp;
        std::function<void()> fTearDown;
        bool fAsUser;
        std::vector<std::string> fSaid; // parts of the alert's text, also logged
        std::string fUnsaid;            // a path the alert's text must not hold
        bool fRolledBack;
        int fRenameErrors; // 'UPZq' 11 logged (-1: not counted)
        // What the alert says before each part of fSaid.
        std::string fAlertPrefix = "The updated application could not be installed. ";
    };
    // A name of inBytes bytes: its backup name, 8 bytes longer, is one the system refuses from 248.
    auto tooLongForABackup = [&](const char* inWhat, size_t inBytes)
    {
        const std::string stem(inBytes - 4, 'B');
        const std::string path = apps + "/" + stem + ".app";
        return Row{inWhat,
                   [this, path]
                   {
                       fs::rename(Installed(), path);
                       return path;
                   },
                   [this, path] { fs::rename(path, Installed()); },
                   false,
                   {"The application '" + path + "/' could not be renamed to '" + apps + "/" + stem +
                    "_old0001.app/': file name too long."},
                   "",
                   true,
                   1};
    };
    const std::vector<Row> rows = {
        {"an unreadable file in the new bundle",
         [&]
         {
             std::ofstream(secret) << "secret";
             ::chmod(secret.c_str(), 0);
             ::chmod(apps.c_str(), 0777);
             return Installed();
         },
         [&]
         {
             fs::remove(secret);
             ::chmod(apps.c_str(), 0755);
         },
         true,
         {"Access to '" + secret + "' was denied: permission denied."},
         "",
         false,
         0},
        {"an install folder the user cannot write",
         [&]
         {
             // The lock file the first row's run made there lets this run reach the swap.
             ::chmod(apps.c_str(), 0555);
             return Installed();
         },
         [&] { ::chmod(apps.c_str(), 0755); },
         true,
         {"Access to '" + apps + "' was denied: permission denied."},
         "",
         false,
         0},
        {"a read-only file system: the destination named, not the source (its lock file cannot be made)",
         [&]
         {
             fs::create_directory(readOnly);
             if (!root || !mount("mount -t tmpfs tmpfs '" + readOnly + "'"))
             {
                 return std::string();
             }
             fs::copy(HELLO_1_BUNDLE, readOnly + "/Hello.app", fs::copy_options::recursive);
             return mount("mount -o remount,ro '" + readOnly + "'") ? readOnly + "/Hello.app" : std::string();
         },
         [&] { mount("umount '" + readOnly + "'"); },
         false,
         {"The update of the application at '" + readOnly +
          "/Hello.app/' cannot be kept apart from other updates: its lock file '" + readOnly +
          "/.Hello.app.lock' cannot be made: read-only file system."},
         Update(),
         false,
         0,
         ""},
        {"a bind-mounted install location: busy, and not tried again",
         [&]
         {
             return root && mount("mount --bind '" + Installed() + "' '" + Installed() + "'") ? Installed()
                                                                                              : std::string();
         },
         [&] { mount("umount '" + Installed() + "'"); },
         false,
         {"The application '" + Installed() + "/' could not be renamed to '" + apps +
          "/Hello_old0001.app/': device or resource busy."},
         "",
         false,
         1},
        tooLongForABackup("a name of 248 bytes, the shortest whose backup name is too long", 248),
        {"a name of 255 bytes, the longest a file system allows: its lock file's name is too long",
         [&]
         {
             fs::rename(Installed(), apps + "/" + std::string(251, 'B') + ".app");
             return apps + "/" + std::string(251, 'B') + ".app";
         },
         [&] { fs::rename(apps + "/" + std::string(251, 'B') + ".app", Installed()); },
         false,
         {"The update of the application at '" + apps + "/" + std::string(251, 'B') +
          ".app/' cannot be kept apart from other updates"},
         "",
         false,
         0,
         ""},
        // Where the overlay does not redirect folder renames (its default), a folder of the lower
        // layer cannot be renamed: a bundle of a container's image cannot be replaced.
        {"a bundle in the read-only lower layer of an overlay",
         [&]
         {
             for (const char* folder : {"lower", "upper", "work", "merged"})
             {
                 fs::create_directories(overlay + "/" + folder);
             }
             fs::copy(HELLO_1_BUNDLE, overlay + "/lower/Hello.app", fs::copy_options::recursive);
             return root && mount("mount -t overlay overlay -o lowerdir='" + overlay + "/lower',upperdir='" +
                                  overlay + "/upper',workdir='" + overlay + "/work' '" + overlay + "/merged'")
                        ? overlay + "/merged/Hello.app"
                        : std::string();
         },
         [&] { mount("umount '" + overlay + "/merged'"); },
         false,
         {"The folder '" + overlay +
          "/merged/Hello.app/' could not be renamed or moved: invalid cross-device link."},
         "",
         false,
         0},
    };
    for (const char* folder : {"records", "data"})
    {
        ::chmod((fRoot + "/" + folder).c_str(), 0777);
    }
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        fs::create_directory(Logs());
        ::chmod(Logs().c_str(), 0777);
        std::error_code ignored;
        fs::remove(fRoot + "/records/last.args", ignored);
        const std::string installed = row.fSetUp();
        if (installed.empty())
        {
            std::cout << "[ SKIPPED  ] " << row.fWhat << ": cannot mount here\n";
            row.fTearDown();
            continue;
        }
        const std::string before = Manifest(installed);
        const UpdaterResult result =
            Run({"--log-dir=" + Logs(), installed, Update()}, {}, row.fAsUser ? user : 0);
        EXPECT_EQ(result.fExitCode, 2) << ReadWholeFile(fRoot + "/records/stderr.txt");
        EXPECT_EQ(Manifest(installed), before);
        std::vector<std::string> left = StagingLeftIn(installed.substr(0, installed.rfind('/')));
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, installed.substr(0, installed.rfind('/')) == apps ? LookAlikes()
                                                                          : std::vector<std::string>{});
        std::string alert;
        for (const std::string& argument : DialogArguments())
        {
            alert += argument + "\n";
        }
        const std::vector<std::string> messages = UpdaterMessages(result.fLog);
        for (const std::string& said : row.fSaid)
        {
            EXPECT_NE(alert.find(row.fAlertPrefix + said), std::string::npos) << alert;
            EXPECT_NE(FindMessage(messages, said), -1) << ::testing::PrintToString(messages);
        }
        if (!row.fUnsaid.empty())
        {
            EXPECT_EQ(alert.find(row.fUnsaid), std::string::npos) << alert;
        }
        EXPECT_EQ(FindMessage(messages, "Rolling back up-to-date application install") != -1,
                  row.fRolledBack);
        if (row.fRenameErrors >= 0)
        {
            EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                                    [](const std::string& message)
                                    { return StartsWith(message, "The application '"); }),
                      row.fRenameErrors);
        }
        row.fTearDown();
        fs::remove_all(Logs(), ignored);
    }
}

TEST_F(UpdaterCrash, AReadOnlyParentFailsWithTheOldBundleIntact)
{
    // Root writes anywhere whatever the modes: the updater then runs as "nobody", for whom the
    // folder of the installed bundle is read-only.
    const uid_t user = ::geteuid() == 0 ? 65534 : 0;
    ::chmod((fRoot + "/Apps").c_str(), 0555);
    for (const char* folder : {"records", "data"})
    {
        ::chmod((fRoot + "/" + folder).c_str(), 0777);
    }
    fs::create_directory(Logs());
    ::chmod(Logs().c_str(), 0777);
    const UpdaterResult result = Run(Arguments(), {}, user);
    EXPECT_EQ(result.fExitCode, 2) << ReadWholeFile(fRoot + "/records/stderr.txt");
    EXPECT_EQ(Manifest(Installed()), fOld);
    ExpectOnlyTheLookAlikesBeside();
    ::chmod((fRoot + "/Apps").c_str(), 0755);
    ExpectWholeAndCompletedByASecondRun();
}

} // namespace
} // namespace zorn::test
