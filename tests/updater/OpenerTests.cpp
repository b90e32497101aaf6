// The opener program, run as a process: its failures, and how the program it starts runs.
#include "platform/MessageText.h"
#include "tests/ChildOutput.h"
#include "tests/FakeProgramSupport.h"
#include "tests/LongPathSupport.h"
#include "tests/SandboxSupport.h"
#include "tests/TestTime.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zorn::test
{
namespace
{

struct RunResult
{
    int fExitCode = -1;
    std::string fOut;
    std::string fErr;
    bool fReachedEnd = false; // both pipes reached end of file
};

// The sandbox an opener runs in (SandboxSupport.h): none by default.
struct Sandbox
{
    std::string fEmptyDevices; // an empty folder put over /dev; empty: /dev as it is
    bool fRefuseMemoryFiles = false;
};

// Runs the opener with inArguments (in the folder open at inWorkingFolder when given, started
// without the standard descriptors inClosed, in inSandbox), reading its standard output and error
// until both reach end of file, then reaps it; an opener that hangs is killed once its pipes stay
// quiet. Exit code kSandboxUnavailable: the sandbox could not be made.
RunResult RunOpener(const std::vector<std::string>& inArguments, int inWorkingFolder = -1,
                    const std::vector<int>& inClosed = {}, const Sandbox& inSandbox = {})
{
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    {
        return {};
    }
    std::vector<char*> argv{const_cast<char*>(ZQ_OPEN_PROGRAM)};
    for (const std::string& argument : inArguments)
    {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        if (inWorkingFolder >= 0 && ::fchdir(inWorkingFolder) != 0)
        {
            ::_exit(126);
        }
        if ((!inSandbox.fEmptyDevices.empty() && !HideDevices(inSandbox.fEmptyDevices.c_str())) ||
            (inSandbox.fRefuseMemoryFiles && !RefuseMemoryFiles()))
        {
            ::_exit(kSandboxUnavailable);
        }
        for (const int fd : inClosed)
        {
            ::close(fd);
        }
        ::execv(ZQ_OPEN_PROGRAM, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    RunResult result;
    // Five quiet seconds mean a pipe held open by another process.
    result.fReachedEnd =
        ReadChildOutput(out[0], err[0], result.fOut, result.fErr, test::DeadlineIn(std::chrono::minutes(5)),
                        test::Scaled(std::chrono::seconds(5)));
    int status = 0;
    if (!result.fReachedEnd && ::waitpid(child, &status, WNOHANG) == 0)
    {
        ::kill(child, SIGKILL);
    }
    ::waitpid(child, &status, 0);
    result.fExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The lines of the probe's report at inReport that begin with inPrefix: "fd " for each descriptor
// it found open ("fd <n> <target>"), "stdio " for what each standard one let it do.
std::vector<std::string> ReportedLines(const std::string& inReport, const std::string& inPrefix)
{
    std::ifstream report(inReport);
    std::vector<std::string> lines;
    for (std::string line; std::getline(report, line);)
    {
        if (line.rfind(inPrefix, 0) == 0)
        {
            lines.push_back(line);
        }
    }
    return lines;
}

// The descriptors the probe found open in the report at inReport, one "fd <n> <target>" each.
std::vector<std::string> ReportedDescriptors(const std::string& inReport)
{
    return ReportedLines(inReport, "fd ");
}

// "<device> <inode>" of inName below the folder open at inFolder, as the probe writes its working
// folder.
std::string IdentityOf(int inFolder, const char* inName)
{
    struct stat status = {};
    if (::fstatat(inFolder, inName, &status, 0) != 0)
    {
        return "none";
    }
    return std::to_string(status.st_dev) + " " + std::to_string(status.st_ino);
}

// Writes the file inName below the folder open at inFolder, whatever the length of its path.
bool WriteAt(int inFolder, const std::string& inName, const std::string& inText, mode_t inMode)
{
    const int file = ::openat(inFolder, inName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, inMode);
    const bool written =
        file >= 0 && ::write(file, inText.data(), inText.size()) == static_cast<ssize_t>(inText.size());
    if (file >= 0)
    {
        ::close(file);
    }
    return written;
}

// An Info.plist whose CFBundleExecutable is inExecutable.
std::string InfoNaming(const std::string& inExecutable)
{
    return "<plist><dict><key>CFBundleExecutable</key><string>" + inExecutable + "</string></dict></plist>";
}

// Makes Probe.app in the folder open at inFolder, its Info.plist naming inExecutable, and the
// files inExecutables (name, content) in Contents/MacOS, executable.
bool MakeBundleAt(int inFolder, const std::string& inExecutable,
                  const std::vector<std::pair<std::string, std::string>>& inExecutables)
{
    bool made = true;
    for (const char* folder : {"Probe.app", "Probe.app/Contents", "Probe.app/Contents/MacOS"})
    {
        made = made && ::mkdirat(inFolder, folder, 0755) == 0;
    }
    made = made && WriteAt(inFolder, "Probe.app/Contents/Info.plist", InfoNaming(inExecutable), 0644);
    for (const auto& [name, text] : inExecutables)
    {
        made = made && WriteAt(inFolder, "Probe.app/Contents/MacOS/" + name, text, 0755);
    }
    return made;
}

class Opener : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fFolder = MakeTemporaryFolder();
        ASSERT_FALSE(fFolder.empty());
        fBundle = fFolder + "/Probe.app";
        std::filesystem::create_directories(fBundle + "/Contents/MacOS");
        std::filesystem::copy_file(ZQ_PROBE_PROGRAM, fBundle + "/Contents/MacOS/probe");
    }
    void TearDown() override
    {
        if (std::filesystem::exists(fFolder + "/ready"))
        {
            std::ofstream(fFolder + "/release") << "go";
            WaitForFile(fFolder + "/done");
        }
        std::filesystem::remove_all(fFolder);
    }

    void WriteInfo(const std::string& inExecutableEntry)
    {
        std::ofstream(fBundle + "/Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            << inExecutableEntry << "</dict></plist>\n";
    }

    std::string fFolder;
    std::string fBundle;
};

TEST_F(Opener, FailuresExitOneWithOneLine)
{
    const std::string bundle = "@"; // stands for the fixture's bundle
    struct Row
    {
        const char* fWhat;
        std::vector<std::string> fArguments;
        const char* fInfo; // Info.plist's content; nullptr for no file
        const char* fExpected;
    } rows[] = {
        {"no arguments", {}, "<key>CFBundleExecutable</key><string>probe</string>", "usage: "},
        {"not -a", {"-b", bundle}, "<key>CFBundleExecutable</key><string>probe</string>", "usage: "},
        {"-a without a bundle", {"-a"}, "<key>CFBundleExecutable</key><string>probe</string>", "usage: "},
        {"something else than --args",
         {"-a", bundle, "x"},
         "<key>CFBundleExecutable</key><string>probe</string>",
         "usage: "},
        {"no Info.plist", {"-a", bundle}, nullptr, "cannot read (No such file or directory): "},
        {"Info.plist malformed", {"-a", bundle}, "<key>CFBundleExecutable</key>", "without a value"},
        {"no executable key",
         {"-a", bundle},
         "<key>CFBundleName</key><string>probe</string>",
         "no CFBundleExecutable: "},
        {"a key of another type",
         {"-a", bundle},
         "<key>CFBundleExecutable</key><integer>1</integer>",
         "no CFBundleExecutable: "},
        {"a name that climbs out",
         {"-a", bundle},
         "<key>CFBundleExecutable</key><string>../../x</string>",
         "CFBundleExecutable is not a plain file name"},
        {"a dot-dot name",
         {"-a", bundle},
         "<key>CFBundleExecutable</key><string>..</string>",
         "CFBundleExecutable is not a plain file name"},
        {"a symbolic link",
         {"-a", bundle},
         "<key>CFBundleExecutable</key><string>link</string>",
         "not a regular file: "},
        {"a missing file",
         {"-a", bundle},
         "<key>CFBundleExecutable</key><string>gone</string>",
         "not a regular file: "},
        {"no execute permission",
         {"-a", bundle},
         "<key>CFBundleExecutable</key><string>plain</string>",
         "not an executable file: "},
        {"not a program the system runs",
         {"-a", bundle},
         "<key>CFBundleExecutable</key><string>garbage</string>",
         "cannot start (Exec format error): "},
    };
    ::symlink((fBundle + "/Contents/MacOS/probe").c_str(), (fBundle + "/Contents/MacOS/link").c_str());
    std::ofstream(fBundle + "/Contents/MacOS/plain") << "#!/bin/sh\n";
    std::ofstream(fBundle + "/Contents/MacOS/garbage") << "\x7f\x45\x4c\x46 not really";
    ::chmod((fBundle + "/Contents/MacOS/garbage").c_str(), 0755);
    for (const Row& row : rows)
    {
        std::filesystem::remove(fBundle + "/Contents/Info.plist");
        if (row.fInfo != nullptr)
        {
            WriteInfo(row.fInfo);
        }
        std::vector<std::string> arguments = row.fArguments;
        for (std::string& argument : arguments)
        {
            argument = argument == bundle ? fBundle : argument;
        }
        const RunResult result = RunOpener(arguments);
        EXPECT_EQ(result.fExitCode, 1) << row.fWhat;
        EXPECT_EQ(result.fOut, "") << row.fWhat;
        EXPECT_EQ(result.fErr.rfind("zq-open: ", 0), 0u) << row.fWhat << ": " << result.fErr;
        EXPECT_NE(result.fErr.find(row.fExpected), std::string::npos) << row.fWhat << ": " << result.fErr;
        EXPECT_TRUE(!result.fErr.empty() && result.fErr.find('\n') == result.fErr.size() - 1)
            << row.fWhat << ": " << result.fErr;
    }
    EXPECT_FALSE(std::filesystem::exists(fFolder + "/ready")) << "nothing was started";
}

const std::vector<std::string> kStandardOnly = {"fd 0 /dev/null", "fd 1 /dev/null", "fd 2 /dev/null"};

TEST_F(Opener, StartsTheProgramDetachedWithItsArgumentsAsGiven)
{
    WriteInfo("<key>CFBundleExecutable</key><string>probe</string>");
    ScopedEnvironmentVariable probeFolder("ZQ_PROBE_DIR", fFolder);
    const std::vector<std::string> given = {"two words", "\"quoted\"", "'single'",           "back\\slash",
                                            "",          "--args",     "\xff\xfe not UTF-8", "-a"};
    std::vector<std::string> arguments = {"-a", fBundle, "--args"};
    arguments.insert(arguments.end(), given.begin(), given.end());

    // The pipes reach end of file although the program keeps running: it holds none of them.
    const RunResult result = RunOpener(arguments);
    EXPECT_EQ(result.fExitCode, 0) << result.fErr;
    EXPECT_TRUE(result.fReachedEnd);
    EXPECT_EQ(result.fOut, "");
    EXPECT_EQ(result.fErr, "");
    ASSERT_TRUE(WaitForFile(fFolder + "/ready"));
    EXPECT_FALSE(std::filesystem::exists(fFolder + "/done")) << "the opener waited for the program";

    EXPECT_EQ(ReadRecordedArguments(fFolder + "/argv"), given);
    std::ifstream report(fFolder + "/report");
    std::string word;
    long pid = 0;
    long sid = 0;
    report >> word >> pid >> word >> sid;
    EXPECT_EQ(sid, pid) << "the program leads a session of its own";
    EXPECT_EQ(ReportedDescriptors(fFolder + "/report"), kStandardOnly);
}

// Started without standard descriptors, as a launcher may start it, the opener still starts the
// program with its standard streams on /dev/null and nothing else (no folder or pipe of the
// opener's took those numbers), and still says on standard error, when that is open, why it
// cannot.
TEST_F(Opener, StartsTheProgramWhenStartedWithoutStandardDescriptors)
{
    ScopedEnvironmentVariable probeFolder("ZQ_PROBE_DIR", fFolder);
    struct Row
    {
        const char* fWhat;
        std::vector<int> fClosed;
        bool fInfo; // Info.plist names the probe; without it the opener fails
    };
    const Row rows[] = {
        {"1 closed", {1}, true},
        {"0 and 1 closed", {0, 1}, true},
        {"0, 1 and 2 closed", {0, 1, 2}, true},
        {"1 closed, no Info.plist: the failure said", {1}, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        std::filesystem::remove(fBundle + "/Contents/Info.plist");
        if (row.fInfo)
        {
            WriteInfo("<key>CFBundleExecutable</key><string>probe</string>");
        }
        const RunResult result = RunOpener({"-a", fBundle}, -1, row.fClosed);
        if (!row.fInfo)
        {
            EXPECT_EQ(result.fExitCode, 1);
            EXPECT_EQ(result.fErr.rfind("zq-open: cannot read (No such file or directory): ", 0), 0u)
                << result.fErr;
            EXPECT_FALSE(std::filesystem::exists(fFolder + "/ready")) << "nothing was started";
            continue;
        }
        EXPECT_EQ(result.fExitCode, 0) << result.fErr;
        ASSERT_TRUE(WaitForFile(fFolder + "/ready"));
        EXPECT_EQ(ReportedDescriptors(fFolder + "/report"), kStandardOnly);
        std::ofstream(fFolder + "/release") << "go";
        ASSERT_TRUE(WaitForFile(fFolder + "/done"));
        for (const char* name : {"ready", "release", "done", "report"})
        {
            std::filesystem::remove(fFolder + "/" + name);
        }
    }
}

// In a sandbox without /dev/null, the program's standard streams still lead nowhere: an empty
// sealed memory file, no folder (fchdir and openat through it fail), a read at its end, a write
// refused at once without a signal; also where the opener itself was started without them (its
// own stand-ins never reach the program). Where no such file can be made either, nothing is
// started and the opener says why.
TEST_F(Opener, WithoutDevNullTheProgramsStandardStreamsLeadNowhere)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "hiding /dev needs root";
    }
    ScopedEnvironmentVariable probeFolder("ZQ_PROBE_DIR", fFolder);
    WriteInfo("<key>CFBundleExecutable</key><string>probe</string>");
    std::filesystem::create_directory(fFolder + "/empty");
    const std::vector<std::string> nowhere = {
        "stdio 0 file fchdir=refused openat=refused read=eof write=refused",
        "stdio 1 file fchdir=refused openat=refused read=eof write=refused",
        "stdio 2 file fchdir=refused openat=refused read=eof write=refused"};
    const std::vector<std::string> memoryFile = {
        "fd 0 /memfd:zq-null (deleted)", "fd 1 /memfd:zq-null (deleted)", "fd 2 /memfd:zq-null (deleted)"};
    struct Row
    {
        const char* fWhat;
        std::vector<int> fClosed;
        bool fRefuseMemoryFiles;
        bool fStarts;
    };
    const Row rows[] = {
        {"no /dev", {}, false, true},
        {"no /dev, the opener started without 0, 1 and 2", {0, 1, 2}, false, true},
        {"no /dev, no memory files: nothing starts, and why is said", {}, true, false},
        {"no /dev, no memory files, the opener without 0, 1 and 2: nothing starts", {0, 1, 2}, true, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        const RunResult result =
            RunOpener({"-a", fBundle}, -1, row.fClosed, Sandbox{fFolder + "/empty", row.fRefuseMemoryFiles});
        if (result.fExitCode == kSandboxUnavailable)
        {
            GTEST_SKIP() << "no mount namespace or seccomp filter here";
        }
        if (!row.fStarts)
        {
            EXPECT_EQ(result.fExitCode, 1);
            if (row.fClosed.empty())
            {
                EXPECT_EQ(
                    result.fErr.rfind("zq-open: cannot start: no /dev/null for its standard streams, and no "
                                      "empty memory file could stand in for it (No such file or directory): ",
                                      0),
                    0u)
                    << result.fErr;
            }
            EXPECT_FALSE(std::filesystem::exists(fFolder + "/ready")) << "nothing was started";
            continue;
        }
        EXPECT_EQ(result.fExitCode, 0) << result.fErr;
        ASSERT_TRUE(WaitForFile(fFolder + "/ready"));
        EXPECT_EQ(ReportedDescriptors(fFolder + "/report"), memoryFile);
        EXPECT_EQ(ReportedLines(fFolder + "/report", "stdio "), nowhere);
        std::ofstream(fFolder + "/release") << "go";
        ASSERT_TRUE(WaitForFile(fFolder + "/done"));
        for (const char* name : {"ready", "release", "done", "report"})
        {
            std::filesystem::remove(fFolder + "/" + name);
        }
    }
}

// What stands for Info.plist is refused at once, before anything is started: a FIFO (which would
// hold a reader that waits for a writer), or a link out of the bundle, to a FIFO or to a property
// list that names the executable, whose text then shows nowhere.
TEST_F(Opener, ALinkedOrFifoInfoPlistIsRefusedAtOnce)
{
    const std::string info = fBundle + "/Contents/Info.plist";
    ASSERT_EQ(::mkfifo((fFolder + "/fifo").c_str(), 0644), 0);
    std::ofstream(fFolder + "/secret.plist")
        << "<plist><dict><key>CFBundleExecutable</key><string>probe</string>"
           "<key>Secret</key><string>SECRET-VALUE</string></dict></plist>";
    struct Row
    {
        const char* fWhat;
        const char* fLinkTo; // nullptr: a FIFO in its place
        const char* fExpected;
    } rows[] = {
        {"a FIFO", nullptr, "not a regular file: "},
        {"a link to a FIFO", "/fifo", "a symbolic link, which is not followed: "},
        {"a link to a property list elsewhere", "/secret.plist", "a symbolic link, which is not followed: "},
    };
    ScopedEnvironmentVariable probeFolder("ZQ_PROBE_DIR", fFolder);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        std::filesystem::remove(info);
        if (row.fLinkTo == nullptr)
        {
            ASSERT_EQ(::mkfifo(info.c_str(), 0644), 0);
        }
        else
        {
            std::filesystem::create_symlink(fFolder + row.fLinkTo, info);
        }
        const auto start = std::chrono::steady_clock::now();
        const RunResult result = RunOpener({"-a", fBundle});
        EXPECT_LT(std::chrono::steady_clock::now() - start, test::Scaled(std::chrono::seconds(3)));
        EXPECT_EQ(result.fExitCode, 1);
        EXPECT_EQ(result.fErr, std::string("zq-open: ") + row.fExpected + info + "\n");
        EXPECT_EQ(result.fErr.find("SECRET"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(fFolder + "/ready")) << "nothing was started";
}

// Only the bundle's own path must fit PATH_MAX: a bundle whose Info.plist and executable paths are
// longer is started, and so is one whose own path is longer, given by its name from its folder. A
// binary runs in the opener's working folder at any depth, and so does a script whose path as
// given fits; a script whose path does not fit runs in its own folder and sees "./run" as its
// path, from where it reaches the program beside it. Each holds descriptors 0-2 only.
TEST_F(Opener, StartsABundleWhosePathsPassPathMax)
{
    std::string top;
    std::string shortPath;
    std::string deepTop;
    std::string longPath;
    const int shallow = MakeFoldersToLength(fFolder, PATH_MAX - 20, top, shortPath);
    ASSERT_GE(shallow, 0);
    const int deep = MakeFoldersToLength(shortPath, PATH_MAX + 300, deepTop, longPath);
    ASSERT_GE(deep, 0);
    // The script records the path it sees, then hands over to the probe beside it.
    const std::vector<std::pair<std::string, std::string>> executables = {
        {"probe", ReadWholeFile(ZQ_PROBE_PROGRAM)},
        {"run", "#!/bin/sh\nprintf '%s' \"$0\" > \"$ZQ_PROBE_DIR/script0\"\n"
                "exec \"$(dirname \"$0\")/probe\" \"$@\"\n"}};
    ASSERT_TRUE(MakeBundleAt(shallow, "probe", executables));
    ASSERT_TRUE(MakeBundleAt(deep, "probe", executables));
    ASSERT_LT(shortPath.size() + std::string("/Probe.app").size(), static_cast<size_t>(PATH_MAX));
    ASSERT_GT(shortPath.size() + std::string("/Probe.app/Contents/MacOS/run").size(),
              static_cast<size_t>(PATH_MAX));
    ScopedEnvironmentVariable probeFolder("ZQ_PROBE_DIR", fFolder);
    const std::string here = IdentityOf(AT_FDCWD, ".");
    struct Row
    {
        const char* fWhat;
        const char* fExecutable;
        std::string fBundle;
        int fWorkingFolder;      // the opener's; -1 for the test's
        std::string fRunsIn;     // the program's working folder (IdentityOf)
        std::string fScriptPath; // the path the script sees; empty for the binary
    } rows[] = {
        {"a binary by its path", "probe", shortPath + "/Probe.app", -1, here, ""},
        {"a binary by its name from its folder", "probe", "Probe.app", deep, IdentityOf(deep, "."), ""},
        {"a script by its path", "run", shortPath + "/Probe.app", -1,
         IdentityOf(shallow, "Probe.app/Contents/MacOS"), "./run"},
        {"a script by its name from its folder", "run", "Probe.app", deep, IdentityOf(deep, "."),
         "Probe.app/Contents/MacOS/run"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        const int folder = row.fWorkingFolder < 0 ? shallow : row.fWorkingFolder;
        ASSERT_TRUE(WriteAt(folder, "Probe.app/Contents/Info.plist", InfoNaming(row.fExecutable), 0644));
        const RunResult result = RunOpener({"-a", row.fBundle, "--args", "x"}, row.fWorkingFolder);
        EXPECT_EQ(result.fExitCode, 0) << result.fErr;
        ASSERT_TRUE(WaitForFile(fFolder + "/ready"));
        EXPECT_EQ(ReadRecordedArguments(fFolder + "/argv"), std::vector<std::string>{"x"});
        EXPECT_EQ(ReportedDescriptors(fFolder + "/report"), kStandardOnly);
        EXPECT_EQ(ReadWholeFile(fFolder + "/cwd"), row.fRunsIn);
        if (!row.fScriptPath.empty())
        {
            EXPECT_EQ(ReadWholeFile(fFolder + "/script0"), row.fScriptPath);
        }
        std::ofstream(fFolder + "/release") << "go";
        ASSERT_TRUE(WaitForFile(fFolder + "/done"));
        for (const char* name : {"ready", "release", "done", "argv", "report", "cwd", "script0"})
        {
            std::filesystem::remove(fFolder + "/" + name);
        }
    }
    ::close(shallow);
    ::close(deep);
    const int root = ::open(fFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_TRUE(RemoveTreeAt(root, top));
    ::close(root);
}

// What cannot start deep in the tree is said cause first, the item last with its path shortened in
// the middle, so that the line stays short and a reader that keeps its first few KiB reads it all.
TEST_F(Opener, AFailureDeepInTheTreeSaysTheCauseBeforeTheShortenedPath)
{
    std::string top;
    std::string path;
    const int folder =
        MakeFoldersToLength(fFolder, PATH_MAX - 6 - std::string("/Probe.app").size(), top, path);
    ASSERT_GE(folder, 0);
    ASSERT_TRUE(
        MakeBundleAt(folder, "garbage",
                     {{"garbage", "\x7f\x45\x4c\x46 not really"}, {"lost", "#!/no/such/interpreter\n"}}));
    const std::string bundle = path + "/Probe.app";
    struct Row
    {
        const char* fWhat;
        const char* fExecutable; // nullptr: no Info.plist
        const char* fCause;
        std::string fItem;
    } rows[] = {
        {"a file the system cannot run", "garbage",
         "cannot start (Exec format error): ", bundle + "/Contents/MacOS/garbage"},
        {"a script whose interpreter is missing", "lost",
         "cannot start (No such file or directory): ", bundle + "/Contents/MacOS/lost"},
        {"no Info.plist", nullptr,
         "cannot read (No such file or directory): ", bundle + "/Contents/Info.plist"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        if (row.fExecutable != nullptr)
        {
            ASSERT_TRUE(WriteAt(folder, "Probe.app/Contents/Info.plist", InfoNaming(row.fExecutable), 0644));
        }
        else
        {
            ASSERT_EQ(::unlinkat(folder, "Probe.app/Contents/Info.plist", 0), 0);
        }
        const RunResult result = RunOpener({"-a", bundle});
        EXPECT_EQ(result.fExitCode, 1);
        const std::string& item = row.fItem;
        EXPECT_EQ(result.fErr, "zq-open: " + std::string(row.fCause) +
                                   item.substr(0, platform::kShownPathEnd) + "[..." +
                                   std::to_string(item.size() - 2 * platform::kShownPathEnd) + " bytes...]" +
                                   item.substr(item.size() - platform::kShownPathEnd) + "\n");
        EXPECT_LT(result.fErr.size(), 1200u);
    }
    ::close(folder);
    const int root = ::open(fFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_TRUE(RemoveTreeAt(root, top));
    ::close(root);
}

// A script is started too, by its path: its interpreter cannot open it through the folder's
// descriptor, which the program does not inherit.
TEST_F(Opener, StartsAScriptExecutable)
{
    WriteInfo("<key>CFBundleExecutable</key><string>run</string>");
    WriteScript(fBundle + "/Contents/MacOS/run", "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > '" + fFolder +
                                                     "/script.tmp'\nmv '" + fFolder + "/script.tmp' '" +
                                                     fFolder + "/script.args'\n");
    const RunResult result = RunOpener({"-a", fBundle, "--args", "one", "two words"});
    EXPECT_EQ(result.fExitCode, 0) << result.fErr;
    ASSERT_TRUE(WaitForFile(fFolder + "/script.args"));
    EXPECT_EQ(ReadRecordedArguments(fFolder + "/script.args"),
              (std::vector<std::string>{fBundle + "/Contents/MacOS/run", "one", "two words"}));
}

} // namespace
} // namespace zorn::test