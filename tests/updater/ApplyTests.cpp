// Applying the update in-process, on a test engine whose fields are set directly and whose waits
// are short: the backup names, the bundle guard, the caller's wait, the swap with faults injected
// into the copy engine's system calls, the restart through a fake opener and the Trash.
//
// Each test works in a scratch folder: Apps/My.app (installed, version 1), New/My.app (the
// update, version 2), bin/zq-open (a fake opener that records its arguments and exits with the
// code in records/opener.exit, 0 without it), data/ (XDG_DATA_HOME, so data/Trash is the Trash)
// and home/ (HOME). Trees are compared as manifests: every path with its type, mode, link text
// and content hash.
#include "platform/MessageText.h"
#include "tests/BirthTime.h"
#include "tests/FakeProgramSupport.h"
#include "tests/FileSystemSupport.h"
#include "tests/FuseImageSupport.h"
#include "tests/LongPathSupport.h"
#include "tests/TestTime.h"
#include "tests/updater/TreeManifest.h"
#include "toolbox/files/VFilePath.h"
#include "toolbox/files/VFolder.h"
#include "toolbox/files/VFolderDesc.h"
#include "toolbox/files/linux/XLinuxCopyEngine.h"
#include "toolbox/files/linux/XLinuxFd.h"
#include "toolbox/files/linux/XLinuxFile.h"
#include "toolbox/files/linux/XLinuxStaging.h"
#include "toolbox/files/linux/XLinuxVolumes.h"
#include "toolbox/json/VJSONValue.h"
#include "toolbox/kernel/errors/ILogger.h"
#include "toolbox/kernel/errors/VErrorBase.h"
#include "toolbox/kernel/errors/VErrorContext.h"
#include "toolbox/kernel/strings/VString.h"
#include "toolbox/kernel/system/VSystem.h"
#include "toolbox/kernel/values/ILoggerBagKeys.h"
#include "toolbox/kernel/values/VValueBag.h"
#include "toolbox/process/VProcessLauncher.h"
#include "updater/UpdaterErrors.h"
#include "updater/UpdaterLog.h"
#include "updater/VUpdateEngine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zorn
{
namespace
{

namespace fs = std::filesystem;
using test::FatFindings;
using test::Manifest;
using test::ManifestWithoutLockFiles;
using test::ReadRecordedArguments;
using test::ReadWholeFile;
using test::ScopedEnvironmentVariable;
using test::StagingLeftIn;
using test::StFuseImage;
using test::StMergerfsMount;
using test::WriteScript;

class TestEngine : public VUpdateEngine
{
public:
    using VUpdateEngine::_ApplyUpdate;
    using VUpdateEngine::_ComputeTempFolderPath;
    using VUpdateEngine::_LaunchApplication;
    using VUpdateEngine::_SetApplyWaitsForTest;
    using VUpdateEngine::_SetCustomizationStartHookForTest;
    using VUpdateEngine::_SetOpenerLimitForTest;
    using VUpdateEngine::_SetOpenerPathForTest;
    using VUpdateEngine::_WaitForPidToQuit;
    using VUpdateEngine::fCallerPid;
    using VUpdateEngine::fClientInfoFile;
    using VUpdateEngine::fInstallLocation;
    using VUpdateEngine::fOutdatedBundle;
    using VUpdateEngine::fReportToCaller;
    using VUpdateEngine::fRestartHeadless;
    using VUpdateEngine::fRestartParametersFile;
    using VUpdateEngine::fUpToDateBundle;
    using VUpdateEngine::fWaitLimitMs;
    using VUpdateEngine::fWaitPollMs;
    using VUpdateEngine::fWaitSettleMs;
    using VUpdateEngine::KeptItem;
};

// ---------------------------------------------------------------------------------------------
// The updater's log lines
// ---------------------------------------------------------------------------------------------

struct LogLine
{
    int32_t fLevel = EML_Information;
    std::string fMessage;
};

// Keeps the updater's own records (those signed 'ZqUP') as level and message.
class RecordingListener : public ILogListener
{
public:
    void Put(const std::vector<const VValueBag*>& inRecords) override
    {
        std::lock_guard lock(fMutex);
        for (const VValueBag* record : inRecords)
        {
            int32_t signature = 0;
            if (!record->GetLong(ILoggerBagKeys::component_signature(), signature) ||
                signature != static_cast<int32_t>(kUpdaterLogSignature))
            {
                continue;
            }
            LogLine line;
            record->GetLong(ILoggerBagKeys::level(), line.fLevel);
            VString message;
            record->GetString(ILoggerBagKeys::message(), message);
            line.fMessage = to_string(message);
            fLines.push_back(line);
        }
        fDelivered.notify_all();
    }
    std::vector<LogLine> Take()
    {
        std::lock_guard lock(fMutex);
        return std::move(fLines);
    }
    // Waits until a line with the message has been delivered (and not taken); false at the deadline.
    bool WaitFor(const std::string& inMessage, std::chrono::steady_clock::time_point inDeadline)
    {
        std::unique_lock lock(fMutex);
        return fDelivered.wait_until(lock, inDeadline,
                                     [&]
                                     {
                                         return std::any_of(fLines.begin(), fLines.end(),
                                                            [&](const LogLine& inLine)
                                                            { return inLine.fMessage == inMessage; });
                                     });
    }

private:
    std::mutex fMutex;
    std::condition_variable fDelivered;
    std::vector<LogLine> fLines;
};

std::vector<std::string> Messages(const std::vector<LogLine>& inLines)
{
    std::vector<std::string> messages;
    for (const LogLine& line : inLines)
    {
        messages.push_back(line.fMessage);
    }
    return messages;
}

bool HasLine(const std::vector<LogLine>& inLines, int32_t inLevel, const std::string& inMessage)
{
    return std::any_of(inLines.begin(), inLines.end(),
                       [&](const LogLine& line)
                       { return line.fLevel == inLevel && line.fMessage == inMessage; });
}

// ---------------------------------------------------------------------------------------------
// Trees
// ---------------------------------------------------------------------------------------------

// A small bundle of the version: its property list (which names the executable "my"), that
// executable, a read-only data file, an empty folder and a relative link.
void MakeBundle(const std::string& inPath, const std::string& inVersion, bool inWithLink = true)
{
    fs::create_directories(inPath + "/Contents/MacOS");
    fs::create_directories(inPath + "/Contents/Resources/empty");
    std::ofstream(inPath + "/Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        << "<key>CFBundleShortVersionString</key><string>" << inVersion << "</string>"
        << "<key>CFBundleExecutable</key><string>my</string></dict></plist>\n";
    WriteScript(inPath + "/Contents/MacOS/my", "#!/bin/sh\necho " + inVersion + "\n");
    const std::string data = inPath + "/Contents/Resources/data.bin";
    std::ofstream(data, std::ios::binary)
        << std::string(70000, static_cast<char>('a' + inVersion.size())) << inVersion;
    ::chmod(data.c_str(), 0440);
    if (inWithLink)
    {
        fs::create_directory_symlink("MacOS", inPath + "/Contents/Current");
    }
}

VFilePath PathFromPosix(const std::string& inPath, bool inIsFolder)
{
    VFilePath path;
    XLinuxFile::GetFilePathFromPosixPath(inPath.c_str(), inIsFolder, path);
    return path;
}

// ---------------------------------------------------------------------------------------------
// Faults in the copy engine's system calls
// ---------------------------------------------------------------------------------------------

// Calls numbered fFirst to fLast (from 1) of the named call fail with fErrno. "exchange" names the
// calls of renameat2 with RENAME_EXCHANGE, which also count as "renameat2".
struct Fault
{
    std::string fCall;
    int fFirst = 0;
    int fLast = 0;
    int fErrno = 0;
};

std::vector<Fault> sFaults;
std::map<std::string, int> sCallCounts;

bool Fails(const char* inCall)
{
    const int number = ++sCallCounts[inCall];
    for (const Fault& fault : sFaults)
    {
        if (fault.fCall == inCall && number >= fault.fFirst && number <= fault.fLast)
        {
            errno = fault.fErrno;
            return true;
        }
    }
    return false;
}

XLinuxCopyCalls FaultyCalls()
{
    static const XLinuxCopyCalls sSystem = XLinuxCopyEngine::GetSystemCalls();
    XLinuxCopyCalls calls = sSystem;
    // Without reflinks the data goes through copy_file_range on every file system.
    calls.fFiclone = [](int, int)
    {
        errno = EOPNOTSUPP;
        return -1;
    };
    calls.fMkdirat = [](int inDir, const char* inPath, mode_t inMode)
    { return Fails("mkdirat") ? -1 : sSystem.fMkdirat(inDir, inPath, inMode); };
    calls.fOpenat = [](int inDir, const char* inPath, int inFlags, mode_t inMode)
    { return Fails("openat") ? -1 : sSystem.fOpenat(inDir, inPath, inFlags, inMode); };
    calls.fCopyFileRange = [](int inIn, loff_t* inInOffset, int inOut, loff_t* inOutOffset, size_t inSize,
                              unsigned inFlags) -> ssize_t
    {
        return Fails("copy_file_range")
                   ? -1
                   : sSystem.fCopyFileRange(inIn, inInOffset, inOut, inOutOffset, inSize, inFlags);
    };
    calls.fRenameat2 = [](int inFromDir, const char* inFrom, int inToDir, const char* inTo, unsigned inFlags)
    {
        if ((inFlags & RENAME_EXCHANGE) != 0 && Fails("exchange"))
        {
            return -1;
        }
        return Fails("renameat2") ? -1 : sSystem.fRenameat2(inFromDir, inFrom, inToDir, inTo, inFlags);
    };
    calls.fUnlinkat = [](int inDir, const char* inPath, int inFlags)
    { return Fails("unlinkat") ? -1 : sSystem.fUnlinkat(inDir, inPath, inFlags); };
    return calls;
}

// Injects the faults for the life of the object, counting every call from zero.
class StFaults
{
public:
    explicit StFaults(std::vector<Fault> inFaults)
    {
        sFaults = std::move(inFaults);
        sCallCounts.clear();
        XLinuxCopyEngine::SetCalls(FaultyCalls());
    }
    ~StFaults()
    {
        XLinuxCopyEngine::ResetCalls();
        sFaults.clear();
    }
    StFaults(const StFaults&) = delete;
    StFaults& operator=(const StFaults&) = delete;
    static int Count(const std::string& inCall) { return sCallCounts[inCall]; }
};

// ---------------------------------------------------------------------------------------------
// The fixture
// ---------------------------------------------------------------------------------------------

struct Outcome
{
    bool fResult = false;
    std::vector<VError> fErrors;       // oldest first
    std::vector<std::string> fPaths;   // each error's "path" parameter (empty when it has none)
    std::vector<std::string> fReasons; // each error's "reason" parameter (empty when it has none)
    std::vector<std::string> fBackups; // each error's "backup" parameter (empty when it has none)
    std::vector<std::string> fDescriptions;
    std::string fSaid; // what the failure says for its newest error (DescribeFailure)
    std::vector<LogLine> fLines;
};

// One engine (a started process with its logger) for the whole program.
class ApplyUpdate : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        sEngine = new TestEngine();
        sDesignedWait = {sEngine->fWaitPollMs, sEngine->fWaitLimitMs, sEngine->fWaitSettleMs};
        // 16: the process logger, which the updater's lines go to.
        ASSERT_TRUE(sEngine->VProcess::Init(16));
        sListener = new RecordingListener();
        ASSERT_TRUE(sEngine->GetLogger()->AddLogListener(sListener));
    }
    static void TearDownTestSuite()
    {
        sEngine->GetLogger()->RemoveLogListener(sListener);
        sListener->Release();
        delete sEngine;
        sEngine = nullptr;
    }

    void SetUp() override
    {
        fRoot = test::MakeTemporaryFolder();
        ASSERT_FALSE(fRoot.empty());
        for (const char* folder : {"Apps", "New", "bin", "records", "data", "home"})
        {
            fs::create_directory(fRoot + "/" + folder);
        }
        fData.emplace("XDG_DATA_HOME", fRoot + "/data");
        fHome.emplace("HOME", fRoot + "/home");
        MakeBundle(Installed(), "1.0");
        MakeBundle(Update(), "2.0");
        fOldManifest = Manifest(Installed());
        fNewManifest = Manifest(Update());
        WriteScript(fRoot + "/bin/zq-open", "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + fRoot +
                                                "/records/opener.args'\nexit $(cat '" + fRoot +
                                                "/records/opener.exit' 2>/dev/null || echo 0)\n");
        sEngine->_SetOpenerPathForTest(VString((fRoot + "/bin/zq-open").c_str()));
        sEngine->_SetApplyWaitsForTest(20, 2000, 10, 10);
        sEngine->_SetOpenerLimitForTest(30000);
        SetBundles(Installed(), Update());
        sEngine->fCallerPid = -1;
        sEngine->fReportToCaller = false;
        sEngine->fClientInfoFile = VFilePath();
        sEngine->fRestartParametersFile = VFilePath();
        sEngine->fRestartHeadless = false;
        sEngine->_SetCustomizationStartHookForTest(nullptr);
        sListener->Take();
    }

    void TearDown() override
    {
        fData.reset();
        fHome.reset();
        std::error_code ignored;
        fs::permissions(fRoot, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(fRoot, ignored);
    }

    std::string Installed() const { return fRoot + "/Apps/My.app"; }
    std::string Update() const { return fRoot + "/New/My.app"; }
    std::string Backup() const { return fRoot + "/Apps/My_old0001.app"; }
    std::string Trashed() const { return fRoot + "/data/Trash/files/My_old0001.app"; }

    // The outdated bundle (also the install location) and the up-to-date one.
    static void SetBundles(const std::string& inOutdated, const std::string& inUpToDate)
    {
        sEngine->fOutdatedBundle = PathFromPosix(inOutdated, true);
        sEngine->fInstallLocation = sEngine->fOutdatedBundle;
        sEngine->fUpToDateBundle = PathFromPosix(inUpToDate, true);
    }

    // Runs inStep in a context of its own and gathers its result, errors and log lines.
    template <class Step>
    static Outcome Run(Step inStep)
    {
        Outcome outcome;
        {
            StErrorContextInstaller context(false);
            outcome.fResult = inStep();
            for (const VErrorBase* error : context.GetContext()->GetErrorList())
            {
                outcome.fErrors.push_back(error->GetError());
                VString path;
                VJSONValue(error->GetParameters()).GetProperty(VString("path")).GetString(path);
                outcome.fPaths.push_back(to_string(path));
                VString reason;
                VJSONValue(error->GetParameters()).GetProperty(VString("reason")).GetString(reason);
                outcome.fReasons.push_back(to_string(reason));
                VString backup;
                VJSONValue(error->GetParameters()).GetProperty(VString("backup")).GetString(backup);
                outcome.fBackups.push_back(to_string(backup));
                VString description;
                error->GetErrorDescription(description);
                outcome.fDescriptions.push_back(to_string(description));
            }
            outcome.fSaid = to_string(DescribeFailure(context.GetContext()->GetLast()));
        }
        sEngine->GetLogger()->Flush();
        outcome.fLines = sListener->Take();
        return outcome;
    }
    static Outcome Apply()
    {
        return Run([] { return sEngine->_ApplyUpdate(); });
    }

    // A fresh outdated bundle, version 1.0, in inApps (made anew), for an update by the up-to-date
    // one; nothing is left at inMoved, where the opener may move its backup. Its path.
    std::string InstallAfresh(const std::string& inApps, const std::string& inMoved) const
    {
        fs::remove_all(inApps);
        fs::remove_all(inMoved);
        fs::create_directories(inApps);
        MakeBundle(inApps + "/My.app", "1.0");
        SetBundles(inApps + "/My.app", Update());
        return inApps + "/My.app";
    }

    // The old bundle is in place and nothing else is left beside it.
    void ExpectOldInPlace() const
    {
        EXPECT_EQ(Manifest(Installed()), fOldManifest);
        EXPECT_FALSE(fs::exists(Backup()));
        EXPECT_EQ(StagingLeftIn(fRoot + "/Apps"), std::vector<std::string>{});
    }

    static TestEngine* sEngine;
    static RecordingListener* sListener;
    // The caller wait's poll, limit and settling pause of the engine as made.
    static inline std::array<int32_t, 3> sDesignedWait{};
    std::string fRoot;
    std::string fOldManifest;
    std::string fNewManifest;
    std::optional<ScopedEnvironmentVariable> fData;
    std::optional<ScopedEnvironmentVariable> fHome;
};

TestEngine* ApplyUpdate::sEngine = nullptr;
RecordingListener* ApplyUpdate::sListener = nullptr;

const std::vector<VError> kInstallFailed{VE_UPDATER_COPY_FAILED, VE_UPDATER_INSTALL_FAILED};

// The 'UPZq' errors of an outcome, in order (native errors left out).
std::vector<VError> UpdaterErrors(const Outcome& inOutcome)
{
    std::vector<VError> errors;
    for (VError error : inOutcome.fErrors)
    {
        if (ComponentOfVError(error) == kUpdaterErrorComponent)
        {
            errors.push_back(error);
        }
    }
    return errors;
}

// ---------------------------------------------------------------------------------------------
// Success, the backup's name and the Trash
// ---------------------------------------------------------------------------------------------

TEST_F(ApplyUpdate, SuccessInstallsRestartsAndTrashesTheBackup)
{
    const Outcome outcome = Apply();
    EXPECT_TRUE(outcome.fResult);
    EXPECT_EQ(outcome.fErrors, std::vector<VError>{});
    EXPECT_EQ(Manifest(Installed()), fNewManifest);
    EXPECT_EQ(Manifest(Update()), fNewManifest) << "the update is copied, not moved";
    EXPECT_EQ(Manifest(Trashed()), fOldManifest);
    EXPECT_NE(ReadWholeFile(fRoot + "/data/Trash/info/My_old0001.app.trashinfo")
                  .find("Path=" + fRoot + "/Apps/My_old0001.app\n"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(Backup()));
    EXPECT_EQ(StagingLeftIn(fRoot + "/Apps"), std::vector<std::string>{});
    EXPECT_EQ(ReadRecordedArguments(fRoot + "/records/opener.args"),
              (std::vector<std::string>{"-a", Installed() + "/"}));
    const std::vector<std::string> expected = {
        "Waiting for external process to quit",
        "Skipping process wait (negative pid)",
        "Proceeding with up-to-date application install...",
        "Proceeding with up-to-date application restart...",
        "Restarting installed application (open -a \"" + Installed() + "/\")...",
        "Updated application restarted, returned 0",
        "Up-to-date application restarted",
    };
    EXPECT_EQ(Messages(outcome.fLines), expected);
}

TEST_F(ApplyUpdate, BackupNameIsTheFirstFreeCounter)
{
    struct Row
    {
        const char* fWhat;
        const char* fBundle;
        std::vector<std::string> fTaken;
        const char* fExpected;
        bool fFree;
    };
    const std::vector<Row> rows = {
        {"none taken", "My.app", {}, "My_old0001.app", true},
        {"_old0001 taken", "My.app", {"My_old0001.app"}, "My_old0002.app", true},
        {"1-3 and 5 taken: the gap",
         "My.app",
         {"My_old0001.app", "My_old0002.app", "My_old0003.app", "My_old0005.app"},
         "My_old0004.app",
         true},
        {"a bundle without extension", "My", {}, "My_old0001", true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        const std::string folder = fRoot + "/names-" + std::to_string(&row - rows.data());
        fs::create_directory(folder);
        for (const std::string& taken : row.fTaken)
        {
            fs::create_directory(folder + "/" + taken);
        }
        VFilePath backup;
        EXPECT_EQ(TestEngine::_ComputeTempFolderPath(PathFromPosix(folder + "/" + row.fBundle, true), backup,
                                                     VString("old")),
                  row.fFree);
        EXPECT_EQ(to_string(backup.GetPath(FPS_POSIX)), folder + "/" + row.fExpected + "/");
    }

    // Every counter taken: the last one is given anyway. Each name is a link to one folder, which
    // takes it as a folder would: 9,999 folders would cost a block each to make and to free, which
    // takes tens of seconds on some disks.
    const std::string full = fRoot + "/full";
    fs::create_directory(full);
    fs::create_directory(full + "/taken");
    for (int counter = 1; counter <= 9999; ++counter)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "/My_old%04d.app", counter);
        fs::create_directory_symlink("taken", full + name);
    }
    VFilePath backup;
    EXPECT_FALSE(
        TestEngine::_ComputeTempFolderPath(PathFromPosix(full + "/My.app", true), backup, VString("old")));
    EXPECT_EQ(to_string(backup.GetPath(FPS_POSIX)), full + "/My_old9999.app/");
}

// A name taken by a folder is skipped at once; one taken by a file, or taken between the choice and
// the rename, is refused by the rename, which moves on to the next counter.
TEST_F(ApplyUpdate, ABackupNameTakenMovesOn)
{
    fs::create_directory(Backup());
    std::ofstream(fRoot + "/Apps/My_old0002.app") << "a file";
    const Outcome outcome = Apply();
    EXPECT_TRUE(outcome.fResult);
    EXPECT_EQ(Manifest(fRoot + "/data/Trash/files/My_old0003.app"), fOldManifest);
    EXPECT_TRUE(fs::is_directory(Backup()));
    EXPECT_EQ(ReadWholeFile(fRoot + "/Apps/My_old0002.app"), "a file");
}

// The new bundle is installed and restarted: a Trash that refuses the backup costs the backup,
// logged, and not the update.
TEST_F(ApplyUpdate, UnusableTrashDeletesTheBackupAndSucceeds)
{
    // A file where the Trash folder should be.
    std::ofstream(fRoot + "/data/Trash") << "not a folder";
    const Outcome outcome = Apply();
    EXPECT_TRUE(outcome.fResult);
    EXPECT_TRUE(outcome.fErrors.empty());
    EXPECT_EQ(Manifest(Installed()), fNewManifest);
    EXPECT_FALSE(fs::exists(Backup()));
    EXPECT_EQ(StagingLeftIn(fRoot + "/Apps"), std::vector<std::string>{});
    EXPECT_TRUE(HasLine(outcome.fLines, EML_Information, "Up-to-date application restarted"));
    EXPECT_TRUE(
        HasLine(outcome.fLines, EML_Error,
                "The backup " + Backup() + " could not be moved to the Trash; it is deleted instead"));
    EXPECT_TRUE(HasLine(outcome.fLines, EML_Information, "Backup " + Backup() + " deleted"));
}

// inText with each mark replaced by its text wherever it stands.
std::string Replaced(std::string inText, const std::vector<std::pair<std::string, std::string>>& inMarks)
{
    for (const auto& [mark, text] : inMarks)
    {
        for (size_t at = inText.find(mark); at != std::string::npos; at = inText.find(mark, at + text.size()))
        {
            inText.replace(at, mark.size(), text);
        }
    }
    return inText;
}

// Says so where the kernel did not give the folder the opener made under the backup's name
// (number.after in inRecords) the backup's number (number.before): the row then does not show
// that the birth time tells the two apart, and still checks the outcome.
void NoteANumberNotReused(const std::string& inWhat, const std::string& inRecords)
{
    std::string before = ReadWholeFile(inRecords + "/number.before");
    std::string after = ReadWholeFile(inRecords + "/number.after");
    before = before.substr(0, before.find('\n'));
    after = after.substr(0, after.find('\n'));
    EXPECT_FALSE(before.empty() || after.empty()) << "the opener recorded both numbers";
    if (before != after)
    {
        std::cout << "[   NOTE   ] " << inWhat << ": the kernel gave the folder another number (" << after
                  << ", not " << before << ")\n";
    }
}

// The sentence that says the backup was moved during the update, so that nothing was disposed of.
std::string BackupMovedText(const std::string& inBackup)
{
    return "The previous version was kept as '" + inBackup +
           "', which no longer names it: it or its folder was moved during the update. It was neither moved "
           "to the Trash nor deleted.";
}

// Once the restart succeeded, only the folder the swap renamed to the backup name is disposed of.
// Where the opener moves the backup away (within its file system, or to another one) and puts
// something else under its name, or nothing, what the name holds is left as it is (neither trashed
// nor, where the Trash refuses it, deleted), the backup where it went is whole, the log says that
// the previous version was moved and not disposed of, and the update has succeeded. On ext4 an
// empty folder made under the name once the backup went to another volume takes the backup's
// number: its birth time tells it apart. Where what the name held cannot go back under it (the
// name taken again meanwhile), it stays claimed for the next run, and the log says where.
TEST_F(ApplyUpdate, OnlyTheBackupItselfIsDisposedOf)
{
    const test::StTmpfsMount tmpfs(fRoot + "/tmpfs");
    const test::StExt4Folder ext4(fRoot + "/ext4");
    struct Row
    {
        const char* fWhat;
        bool fToTmpfs;      // the backup is moved to the tmpfs, else beside the scratch folder
        bool fOnExt4;       // the bundles lie on ext4 (the scratch folder, or an image)
        std::string fPut;   // what the opener puts under the backup's name ({b}: its path)
        bool fTrashRefused; // the Trash is a file: a delete would follow the Trash
        bool fRetaken;      // the name is taken again before what held it can go back
    };
    const std::string folderWithNote = "mkdir '{b}' && echo kept > '{b}/note'\n";
    const std::vector<Row> rows = {
        {"moved beside, a folder put under its name", false, false, folderWithNote, false, false},
        {"moved beside, a folder put under its name, the Trash refused", false, false, folderWithNote, true,
         false},
        {"moved to another file system, a folder put under its name", true, false, folderWithNote, false,
         false},
        {"moved beside, its name left empty", false, false, "", true, false},
        {"moved to another file system from ext4, an empty folder made under its name (its number)", true,
         true, "mkdir '{b}'\n", false, false},
        {"moved beside, a folder put under its name, the name taken again before it can go back", false,
         false, folderWithNote, false, true},
    };
    static std::string sRetaken;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        if ((row.fToTmpfs && !tmpfs.IsMounted()) || (row.fOnExt4 && !ext4.IsReady()))
        {
            std::cout << "[ SKIPPED  ] " << row.fWhat << ": "
                      << (row.fOnExt4 && !ext4.IsReady() ? ext4.GetReason() : tmpfs.GetReason()) << "\n";
            continue;
        }
        const std::string apps = row.fOnExt4 ? fRoot + "/ext4/Apps" : fRoot + "/Apps";
        const std::string backup = apps + "/My_old0001.app";
        const std::string moved = (row.fToTmpfs ? fRoot + "/tmpfs" : fRoot) + "/Moved.app";
        const std::string installed = InstallAfresh(apps, moved);
        fs::remove_all(fRoot + "/data/Trash");
        fs::remove_all(fRoot + "/records");
        fs::create_directories(fRoot + "/records");
        if (row.fTrashRefused)
        {
            std::ofstream(fRoot + "/data/Trash") << "not a folder";
        }
        const std::string put = Replaced(row.fPut, {{"{b}", backup}});
        WriteScript(fRoot + "/bin/zq-open", "#!/bin/sh\nstat -c %i '" + backup + "' > '" + fRoot +
                                                "/records/number.before'\nmv '" + backup + "' '" + moved +
                                                "' || exit 1\n" + put + "stat -c %i '" + backup + "' > '" +
                                                fRoot + "/records/number.after'\nexit 0\n");
        // Whatever the opener makes is born after the backup.
        ASSERT_TRUE(test::AwaitLaterBirthTime(installed));

        sRetaken = row.fRetaken ? backup : std::string();
        XLinuxCopyCalls calls = XLinuxCopyEngine::GetSystemCalls();
        // What the name held going back from the claimed name finds it taken.
        calls.fRenameat2 =
            [](int inFromDir, const char* inFrom, int inToDir, const char* inTo, unsigned inFlags)
        {
            if (!sRetaken.empty() && std::string(inFrom).rfind(".dispose-", 0) == 0)
            {
                fs::create_directory(sRetaken);
                std::ofstream(sRetaken + "/note") << "retaken\n";
            }
            return XLinuxCopyEngine::GetSystemCalls().fRenameat2(inFromDir, inFrom, inToDir, inTo, inFlags);
        };
        struct StCalls
        {
            ~StCalls() { XLinuxCopyEngine::ResetCalls(); }
        } reset;
        XLinuxCopyEngine::SetCalls(calls);
        const Outcome outcome = Apply();

        EXPECT_TRUE(outcome.fResult);
        EXPECT_EQ(outcome.fErrors, std::vector<VError>{});
        EXPECT_EQ(Manifest(installed), fNewManifest);
        EXPECT_EQ(Manifest(moved), fOldManifest) << "the backup where it went";
        EXPECT_TRUE(HasLine(outcome.fLines, EML_Error, BackupMovedText(backup)))
            << ::testing::PrintToString(Messages(outcome.fLines));
        EXPECT_FALSE(HasLine(outcome.fLines, EML_Information, "Backup " + backup + " deleted"));
        if (!row.fTrashRefused)
        {
            EXPECT_FALSE(fs::exists(fRoot + "/data/Trash/files") &&
                         !fs::is_empty(fRoot + "/data/Trash/files"))
                << "nothing in the Trash";
        }
        std::vector<std::string> claimed = StagingLeftIn(apps);
        if (row.fRetaken)
        {
            ASSERT_EQ(claimed.size(), 2u) << "the claimed folder and its marker";
            std::sort(claimed.begin(), claimed.end());
            EXPECT_EQ(ReadWholeFile(apps + "/" + claimed[0] + "/note"), "kept\n");
            EXPECT_EQ(ReadWholeFile(backup + "/note"), "retaken\n");
            EXPECT_TRUE(
                HasLine(outcome.fLines, EML_Error,
                        backup +
                            " holds an item other than the backup, which could not be put back under that "
                            "name: it stays at " +
                            apps + "/" + claimed[0] + " until the next update in " + apps + " puts it back"))
                << ::testing::PrintToString(Messages(outcome.fLines));
            continue;
        }
        EXPECT_EQ(claimed, std::vector<std::string>{}) << "nothing claimed";
        if (row.fPut.empty())
        {
            EXPECT_FALSE(fs::exists(backup));
        }
        else if (row.fPut == folderWithNote)
        {
            EXPECT_EQ(ReadWholeFile(backup + "/note"), "kept\n");
        }
        else
        {
            EXPECT_TRUE(fs::is_directory(backup) && fs::is_empty(backup));
        }
        if (row.fOnExt4)
        {
            NoteANumberNotReused(row.fWhat, fRoot + "/records");
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Checks before anything is touched
// ---------------------------------------------------------------------------------------------

// Bundles that cannot be updated are refused before anything is waited for or changed: paths that
// name no bundle, and new bundles that the opener could not start, whatever the path the client
// customization would take (the check comes first). Each refusal is 'UPZq' 4 with its reason,
// one log line, no hand-shake, and nothing changed anywhere (no backup, no staging item, no
// customization).
TEST_F(ApplyUpdate, BundleGuardRefusesWhatIsNoBundle)
{
    fs::create_directories(fRoot + "/x/App/Contents");
    fs::create_directories(fRoot + "/New/Bare.app/Contents/MacOS");
    std::ofstream(fRoot + "/client.json") << R"({"ServerPlatform": "Linux", "BuildIPAdress": "10.0.0.5"})";
    const std::string broken = fRoot + "/New/Broken.app";
    const auto writeInfo = [&](const std::string& inText)
    { std::ofstream(broken + "/Contents/Info.plist", std::ios::trunc) << inText; };
    const std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                              "<key>CFBundleExecutable</key><string>my</string></dict></plist>\n";
    struct Row
    {
        const char* fWhat;
        std::string fOutdated;
        std::string fUpToDate;
        std::string fRefused;                   // the "path" of the error, without its final '/'
        std::string fReason;                    // the "reason" of the error
        std::function<void()> fBreak = nullptr; // makes Broken.app, a copy of the update, what it is
        bool fClient = false;                   // with client information to customize the bundle
    };
    const std::string home = fRoot + "/home";
    const std::vector<Row> rows = {
        {"the root folder", "/", Update(), "/", "it is the root folder"},
        {"the home folder", home, Update(), home, "it is the home folder or one of its ancestors"},
        {"an ancestor of the home folder", fRoot, Update(), fRoot,
         "it is the home folder or one of its ancestors"},
        {"a name without .app", fRoot + "/x/App", Update(), fRoot + "/x/App",
         "its name does not end in \".app\""},
        {"an up-to-date bundle without Contents/Info.plist", Installed(), fRoot + "/New/Bare.app",
         fRoot + "/New/Bare.app", "Contents/Info.plist does not exist"},
        {"a folder in place of Info.plist", Installed(), broken, broken, "Contents/Info.plist is a folder",
         [&]
         {
             fs::remove(broken + "/Contents/Info.plist");
             fs::create_directory(broken + "/Contents/Info.plist");
         }},
        {"Info.plist not a property list (a download that went wrong)", Installed(), broken, broken,
         "Contents/Info.plist is not a property list (expected an element at byte 0)",
         [&] { writeInfo("404 Not Found\n"); }},
        {"Info.plist cut short", Installed(), broken, broken,
         "Contents/Info.plist is not a property list (unexpected end of input at byte " +
             std::to_string(plist.find("<key>")) + ")",
         [&] { writeInfo(plist.substr(0, plist.find("<key>"))); }},
        {"Info.plist whose root is no dict", Installed(), broken, broken,
         "Contents/Info.plist is a property list whose root is not a dict",
         [&] { writeInfo("<plist><array><string>my</string></array></plist>"); }},
        {"Info.plist without CFBundleExecutable", Installed(), broken, broken,
         "Contents/Info.plist has no CFBundleExecutable",
         [&] { writeInfo("<plist><dict><key>CFBundleName</key><string>My</string></dict></plist>"); }},
        {"Info.plist a symbolic link, even to a property list inside the bundle", Installed(), broken, broken,
         "Contents/Info.plist is a symbolic link",
         [&]
         {
             fs::rename(broken + "/Contents/Info.plist", broken + "/Contents/Resources/Info.plist");
             fs::create_symlink("Resources/Info.plist", broken + "/Contents/Info.plist");
         }},
        {"CFBundleExecutable naming a missing file", Installed(), broken, broken,
         "Contents/MacOS/my does not exist", [&] { fs::remove(broken + "/Contents/MacOS/my"); }},
        {"CFBundleExecutable naming a symbolic link", Installed(), broken, broken,
         "Contents/MacOS/my is a symbolic link",
         [&]
         {
             fs::rename(broken + "/Contents/MacOS/my", broken + "/Contents/MacOS/my-real");
             fs::create_symlink("my-real", broken + "/Contents/MacOS/my");
         }},
        {"CFBundleExecutable naming a folder", Installed(), broken, broken, "Contents/MacOS/my is a folder",
         [&]
         {
             fs::remove(broken + "/Contents/MacOS/my");
             fs::create_directory(broken + "/Contents/MacOS/my");
         }},
        {"CFBundleExecutable naming a socket", Installed(), broken, broken,
         "Contents/MacOS/my is not a regular file",
         [&]
         {
             fs::remove(broken + "/Contents/MacOS/my");
             const std::string path = broken + "/Contents/MacOS/my";
             sockaddr_un address = {};
             address.sun_family = AF_UNIX;
             ASSERT_LT(path.size(), sizeof(address.sun_path));
             std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
             const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
             ::close(socket);
         }},
        {"Contents/MacOS a symbolic link", Installed(), broken, broken, "Contents/MacOS is a symbolic link",
         [&]
         {
             fs::rename(broken + "/Contents/MacOS", broken + "/Contents/Bin");
             fs::create_directory_symlink("Bin", broken + "/Contents/MacOS");
         }},
        {"CFBundleExecutable not a plain name", Installed(), broken, broken,
         "CFBundleExecutable in Contents/Info.plist is not a plain file name: ../x",
         [&]
         { writeInfo("<plist><dict><key>CFBundleExecutable</key><string>../x</string></dict></plist>"); }},
        {"a missing executable, with client information: refused before the customization", Installed(),
         broken, broken, "Contents/MacOS/my does not exist",
         [&]
         {
             fs::remove(broken + "/Contents/MacOS/my");
             std::ofstream(broken + "/Contents/MacOS/other") << "#!/bin/sh\n";
         },
         true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        fs::remove_all(broken);
        MakeBundle(broken, "2.0");
        if (row.fBreak)
        {
            row.fBreak();
        }
        const std::string before = ManifestWithoutLockFiles(fRoot);
        SetBundles(row.fOutdated, row.fUpToDate);
        sEngine->fClientInfoFile = row.fClient ? PathFromPosix(fRoot + "/client.json", false) : VFilePath();
        sEngine->fReportToCaller = true;
        const Outcome outcome = Apply();
        EXPECT_FALSE(outcome.fResult);
        ASSERT_EQ(outcome.fErrors, std::vector<VError>{VE_UPDATER_NOT_A_BUNDLE});
        std::string refused = outcome.fPaths.front();
        if (refused.size() > 1 && refused.back() == '/')
        {
            refused.pop_back();
        }
        EXPECT_EQ(refused, row.fRefused);
        EXPECT_EQ(outcome.fReasons.front(), row.fReason);
        ASSERT_EQ(outcome.fLines.size(), 1u);
        EXPECT_EQ(outcome.fLines.front().fLevel, EML_Error);
        if (row.fUpToDate == row.fRefused)
        {
            EXPECT_EQ(outcome.fLines.front().fMessage,
                      "Refusing to install " + row.fRefused + ": " + row.fReason);
        }
        else
        {
            EXPECT_EQ(outcome.fLines.front().fMessage,
                      "Refusing to replace " + row.fRefused + ": " + row.fReason);
        }
        EXPECT_TRUE(sEngine->fReportToCaller) << "no handshake";
        EXPECT_EQ(ManifestWithoutLockFiles(fRoot), before) << "nothing touched";
        sEngine->fReportToCaller = false;
    }
}

// The executable's mode is not the check's business: one without execute bits is installed, the
// opener then fails to start it, and the restart's failure says why and where the previous
// version is kept.
TEST_F(ApplyUpdate, AnExecutableWithoutExecuteBitsIsInstalledAndOnlyItsRestartFails)
{
    sEngine->_SetOpenerPathForTest(VString(ZQ_OPEN_PROGRAM));
    ::chmod((Update() + "/Contents/MacOS/my").c_str(), 0644);
    const std::string updated = Manifest(Update());
    const Outcome outcome = Apply();
    EXPECT_FALSE(outcome.fResult);
    ASSERT_EQ(outcome.fErrors, std::vector<VError>{VE_UPDATER_RESTART_FAILED});
    EXPECT_EQ(outcome.fReasons.front(), "not an executable file: " + Installed() + "/Contents/MacOS/my");
    EXPECT_EQ(outcome.fBackups.front(), Backup());
    EXPECT_EQ(Manifest(Installed()), updated);
    EXPECT_EQ(Manifest(Backup()), fOldManifest);
}

TEST_F(ApplyUpdate, TheSameBundleOrOneInsideTheOtherIsRefused)
{
    MakeBundle(Installed() + "/Contents/Update.app", "2.0");
    const std::string before = ManifestWithoutLockFiles(fRoot);
    struct Row
    {
        const char* fWhat;
        std::string fUpToDate;
    };
    const std::vector<Row> rows = {
        {"the same folder", Installed()},
        {"the same folder, another spelling", fRoot + "/Apps/../Apps/My.app"},
        {"a folder inside the installed bundle", Installed() + "/Contents/Update.app"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        SetBundles(Installed(), row.fUpToDate);
        const Outcome outcome = Apply();
        EXPECT_FALSE(outcome.fResult);
        EXPECT_EQ(outcome.fErrors, (std::vector<VError>{VE_UPDATER_SAME_BUNDLE, VE_UPDATER_INSTALL_FAILED}));
        EXPECT_TRUE(HasLine(outcome.fLines, EML_Error, "Up-to-date application install failed"));
        EXPECT_EQ(ManifestWithoutLockFiles(fRoot), before);
    }
}

// An up-to-date bundle given as a symbolic link (as a caller that downloads into a "Current" link
// gives it) is installed as the real bundle the link names, its inner link still a link: the
// install location is no link and survives the download's removal. A link that leads nowhere, or
// to the installed bundle itself, is refused with nothing changed.
TEST_F(ApplyUpdate, ALinkedUpToDateBundleInstallsTheBundleItNames)
{
    const std::string downloads = fRoot + "/dl";
    const std::string link = downloads + "/Current.app";
    struct Row
    {
        const char* fWhat;
        std::string fLinkText;
        VError fRefusal; // 0: installed
    };
    const std::vector<Row> rows = {
        {"an absolute link", downloads + "/2.0/My.app", VE_OK},
        {"a relative link", "2.0/My.app", VE_OK},
        {"a link to a link", "Latest.app", VE_OK},
        {"a link that leads nowhere", "2.0/Gone.app", VE_UPDATER_UPTODATE_MISSING},
        {"a link to the installed bundle", "../Apps/My.app", VE_UPDATER_SAME_BUNDLE},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        fs::remove_all(downloads);
        fs::remove_all(fRoot + "/data/Trash");
        fs::remove_all(Installed());
        MakeBundle(Installed(), "1.0");
        MakeBundle(downloads + "/2.0/My.app", "2.0");
        fs::create_directory_symlink("2.0/My.app", downloads + "/Latest.app");
        fs::create_directory_symlink(row.fLinkText, link);
        SetBundles(Installed(), link);
        const std::string before = ManifestWithoutLockFiles(fRoot);

        const Outcome outcome = Apply();
        if (row.fRefusal != VE_OK)
        {
            EXPECT_FALSE(outcome.fResult);
            ASSERT_FALSE(UpdaterErrors(outcome).empty());
            EXPECT_EQ(UpdaterErrors(outcome).front(), row.fRefusal);
            EXPECT_EQ(ManifestWithoutLockFiles(fRoot), before) << "nothing touched";
            EXPECT_FALSE(fs::is_symlink(Installed()));
            continue;
        }
        EXPECT_TRUE(outcome.fResult);
        EXPECT_EQ(outcome.fErrors, std::vector<VError>{});
        EXPECT_TRUE(HasLine(outcome.fLines, EML_Information,
                            "The up-to-date application " + link +
                                " is a symbolic link: the application it names, " + downloads +
                                "/2.0/My.app, is installed"));
        EXPECT_FALSE(fs::is_symlink(Installed()));
        fs::remove_all(downloads);
        EXPECT_EQ(Manifest(Installed()), fNewManifest) << "a real bundle, its inner link a link";
        EXPECT_EQ(Manifest(Trashed()), fOldManifest);
    }
}

TEST_F(ApplyUpdate, NamesDifferingOnlyInCaseAreTwoBundles)
{
    fs::rename(Update(), fRoot + "/Apps/my.app");
    SetBundles(Installed(), fRoot + "/Apps/my.app");
    const Outcome outcome = Apply();
    EXPECT_TRUE(outcome.fResult);
    EXPECT_EQ(outcome.fErrors, std::vector<VError>{});
    EXPECT_EQ(Manifest(Installed()), fNewManifest);
    EXPECT_EQ(Manifest(fRoot + "/Apps/my.app"), fNewManifest);
}

TEST_F(ApplyUpdate, MissingBundlesAreReportedBeforeAnythingElse)
{
    const std::string before = ManifestWithoutLockFiles(fRoot);
    SetBundles(fRoot + "/Apps/Gone.app", fRoot + "/New/Gone.app");
    const Outcome outcome = Apply();
    EXPECT_FALSE(outcome.fResult);
    EXPECT_EQ(outcome.fErrors,
              (std::vector<VError>{VE_UPDATER_OUTDATED_MISSING, VE_UPDATER_UPTODATE_MISSING}));
    EXPECT_EQ(outcome.fPaths,
              (std::vector<std::string>{fRoot + "/Apps/Gone.app/", fRoot + "/New/Gone.app/"}));
    EXPECT_TRUE(outcome.fLines.empty());
    EXPECT_EQ(ManifestWithoutLockFiles(fRoot), before);
}

// ---------------------------------------------------------------------------------------------
// The caller's process
// ---------------------------------------------------------------------------------------------

pid_t Spawn(std::vector<const char*> inArguments)
{
    pid_t pid = -1;
    inArguments.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid, inArguments.front(), nullptr, nullptr,
                            const_cast<char**>(inArguments.data()), environ),
              0);
    return pid;
}

// The designed waits: a poll every 500 ms, a limit of a minute, a settling pause of 1 s.
TEST_F(ApplyUpdate, WaitForTheCaller)
{
    // The waits in milliseconds: poll, limit and settling pause. The limit is never reached here
    // (ACallerThatNeverQuitsStopsTheUpdate reaches it): a minute keeps it out of the race with a
    // caller whose start and quit a busy machine delays.
    struct Waits
    {
        int32_t fPoll;
        int32_t fLimit;
        int32_t fSettle;
    };
    constexpr Waits kPolled = {500, 60000, 1000};
    // Waits of a minute each: a row that must not wait at all shows it by ending far sooner than
    // any wait would, without a tight bound that a busy machine's scheduling could cross.
    constexpr Waits kMinutes = {60000, 60000, 60000};
    struct Row
    {
        const char* fWhat;
        std::function<pid_t()> fStart; // the caller; -1 for none
        Waits fWaits;
        bool fQuits;
        int fMinMs;
        int fMaxMs;
    };
    const std::vector<Row> rows = {
        {"a negative pid: no wait", [] { return -1; }, kMinutes, true, 0, 30000},
        {"a pid already gone",
         []
         {
             const pid_t pid = Spawn({"/bin/true"});
             int status = 0;
             ::waitpid(pid, &status, 0);
             return pid;
         },
         kPolled, true, 900, 2500},
        {"a zombie child, not yet reaped",
         []
         {
             const pid_t pid = Spawn({"/bin/true"});
             for (int i = 0; i < 500 && !VSystem::IsProcessZombie(pid); ++i)
             {
                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
             }
             return pid;
         },
         kPolled, true, 900, 2500},
        // Ends at the first poll after the quit and the settling pause: soon after 3 s, and at
        // any rate long before the limit.
        {"a caller quitting after 2 s",
         [] {
             return Spawn({"/bin/sleep", "2"});
         },
         kPolled, true, 2400, 30000},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        sEngine->_SetApplyWaitsForTest(row.fWaits.fPoll, row.fWaits.fLimit, row.fWaits.fSettle, 10);
        const pid_t pid = row.fStart();
        sEngine->fCallerPid = pid;
        const auto start = std::chrono::steady_clock::now();
        const Outcome outcome = Run([] { return sEngine->_WaitForPidToQuit(); });
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        if (pid > 0)
        {
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        EXPECT_EQ(outcome.fResult, row.fQuits);
        EXPECT_EQ(outcome.fErrors, std::vector<VError>{});
        EXPECT_GE(elapsed, row.fMinMs);
        EXPECT_LE(elapsed, row.fMaxMs);
        const std::string id = std::to_string(pid);
        const std::vector<std::string> expected =
            pid < 0 ? std::vector<std::string>{"Skipping process wait (negative pid)"}
                    : std::vector<std::string>{"Waiting for process " + id + " to quit",
                                               "Process " + id + " has quit. Proceeding."};
        EXPECT_EQ(Messages(outcome.fLines), expected);
    }
}

TEST_F(ApplyUpdate, ACallerThatNeverQuitsStopsTheUpdate)
{
    sEngine->_SetApplyWaitsForTest(100, 1000, 10, 10);
    const pid_t caller = Spawn({"/bin/sleep", "600"});
    sEngine->fCallerPid = caller;
    const std::string before = ManifestWithoutLockFiles(fRoot);
    const Outcome outcome = Apply();
    ::kill(caller, SIGKILL);
    int status = 0;
    ::waitpid(caller, &status, 0);
    EXPECT_FALSE(outcome.fResult);
    EXPECT_EQ(outcome.fErrors, (std::vector<VError>{VE_UPDATER_WAIT_TIMED_OUT, VE_UPDATER_WAIT_TIMED_OUT}));
    const std::string id = std::to_string(caller);
    EXPECT_TRUE(HasLine(outcome.fLines, EML_Error,
                        "Process " + id + " still exists after maximum wait time. Giving up."));
    EXPECT_TRUE(HasLine(outcome.fLines, EML_Error, "External process wait failed"));
    EXPECT_EQ(ManifestWithoutLockFiles(fRoot), before);
}

// A pid that no process has (any more).
pid_t GonePid()
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// Starts "/bin/sleep 600" as the process of the free pid inPid (clone3 with set_tid, which needs
// CAP_SYS_ADMIN or CAP_CHECKPOINT_RESTORE); -1 with errno when the system refuses.
pid_t SpawnSleepWithPid(pid_t inPid)
{
    pid_t wanted = inPid;
    clone_args arguments = {};
    arguments.exit_signal = SIGCHLD;
    arguments.set_tid = reinterpret_cast<uintptr_t>(&wanted);
    arguments.set_tid_size = 1;
    const long child = ::syscall(SYS_clone3, &arguments, sizeof(arguments));
    if (child == 0)
    {
        char program[] = "/bin/sleep";
        char seconds[] = "600";
        char* argv[] = {program, seconds, nullptr};
        ::execve(program, argv, environ);
        ::_exit(127);
    }
    return static_cast<pid_t>(child);
}

void EndAndReap(pid_t inPid)
{
    ::kill(inPid, SIGKILL);
    int status = 0;
    ::waitpid(inPid, &status, 0);
}

// The caller quits during the wait and another process takes its pid at once: the caller is gone
// all the same, and the update goes on without waiting for the newcomer.
TEST_F(ApplyUpdate, ACallerWhosePidIsTakenOverDuringTheWaitCountsAsGone)
{
    {
        const pid_t probe = SpawnSleepWithPid(GonePid());
        if (probe < 0)
        {
            GTEST_SKIP() << "no process can be given a chosen pid here: " << std::strerror(errno);
        }
        EndAndReap(probe);
    }
    // A limit the case must stay well below: the takeover is seen at the next poll.
    sEngine->_SetApplyWaitsForTest(20, 30000, 10, 10);
    const pid_t caller = Spawn({"/bin/sleep", "600"});
    sEngine->fCallerPid = caller;
    const std::string id = std::to_string(caller);
    pid_t newcomer = -1;
    std::thread takeover(
        [&]
        {
            // Once the wait has begun (it has then noted who the caller is), the caller quits and
            // a new process gets its pid.
            if (sListener->WaitFor("Waiting for process " + id + " to quit",
                                   test::DeadlineIn(std::chrono::seconds(20))))
            {
                EndAndReap(caller);
                newcomer = SpawnSleepWithPid(caller);
            }
        });
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = Apply();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    takeover.join();
    if (newcomer > 0)
    {
        EndAndReap(newcomer);
    }
    else
    {
        EndAndReap(caller);
    }
    ASSERT_EQ(newcomer, caller) << "the pid was not taken over";
    EXPECT_TRUE(outcome.fResult);
    EXPECT_EQ(outcome.fErrors, std::vector<VError>{});
    EXPECT_TRUE(HasLine(outcome.fLines, EML_Information, "Process " + id + " has quit. Proceeding."));
    EXPECT_LT(elapsed, std::chrono::seconds(25)) << "the run waited for the newcomer";
    EXPECT_EQ(Manifest(Installed()), fNewManifest);
}

// ---------------------------------------------------------------------------------------------
// What was checked is what is changed
// ---------------------------------------------------------------------------------------------

// While the run waits for its caller, the new bundle or the install folder is renamed and
// something else put at its path; or the installed bundle itself is. The run copies the bundle it
// checked, into the folder it checked, or changes nothing: never a link installed, never the
// bundle of another folder replaced, and the log and the result say what happened.
TEST_F(ApplyUpdate, ItemsSwappedDuringTheWaitChangeOnlyWhatWasChecked)
{
    const std::string other = fRoot + "/other";
    struct Row
    {
        const char* fWhat;
        std::function<void()> fSwap;
        bool fUpdated;        // else nothing changed, 'UPZq' fRefusal and 100
        VError fRefusal;      // when not updated
        std::string fChecked; // where the installed bundle that was checked is after the swap
        std::string fSaid;    // a line of the log (at error level when not updated)
        std::vector<std::pair<std::string, std::string>> fUntouched; // other bundles and their versions
    };
    const std::string real = fRoot + "/Apps-real";
    const std::string movedFolder = Installed() +
                                    " no longer names the application installed: its folder was "
                                    "moved or replaced during the update, and the application "
                                    "was installed in the folder that was checked, now at " +
                                    real + "/My.app";
    const std::string movedBundle = Installed() +
                                    " is no longer the application that was checked (it was moved "
                                    "or replaced during the wait): nothing was changed";
    const std::vector<Row> rows = {
        {"the new bundle renamed, a relative link to it in its place",
         [&]
         {
             fs::rename(Update(), fRoot + "/New/Real.app");
             fs::create_directory_symlink("Real.app", Update());
         },
         true,
         VE_OK,
         Installed(),
         "Up-to-date application restarted",
         {}},
        {"the new bundle renamed, a link to another bundle in its place",
         [&]
         {
             fs::rename(Update(), fRoot + "/New/Real.app");
             fs::create_directory_symlink("Other.app", Update());
         },
         true,
         VE_OK,
         Installed(),
         "Up-to-date application restarted",
         {{fRoot + "/New/Other.app", "3.0"}}},
        {"the new bundle emptied and removed (a download cleaned away)",
         [&] { fs::remove_all(Update()); },
         false,
         VE_UPDATER_NOT_A_BUNDLE,
         Installed(),
         "Refusing to install " + Update() + ": Contents/Info.plist does not exist",
         {}},
        {"the install folder renamed, a link to another folder with a bundle of that name in its place",
         [&]
         {
             fs::rename(fRoot + "/Apps", real);
             fs::create_directory_symlink(other, fRoot + "/Apps");
         },
         true,
         VE_OK,
         real + "/My.app",
         movedFolder,
         {{other + "/My.app", "9.9"}}},
        {"the installed bundle renamed, another bundle in its place",
         [&]
         {
             fs::rename(Installed(), fRoot + "/Apps/Mine.app");
             fs::rename(other + "/My.app", Installed());
         },
         false,
         VE_UPDATER_OUTDATED_MISSING,
         fRoot + "/Apps/Mine.app",
         movedBundle,
         {{Installed(), "9.9"}}},
    };
    // A bundle of the version as MakeBundle makes it.
    const auto manifestOf = [this](const std::string& inVersion)
    {
        const std::string bundle = fRoot + "/versions/" + inVersion + "/My.app";
        fs::remove_all(bundle);
        MakeBundle(bundle, inVersion);
        return Manifest(bundle);
    };
    // The designed poll would make each row last a second; the limit is far beyond what a row needs.
    sEngine->_SetApplyWaitsForTest(20, 30000, 10, 10);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        for (const std::string& folder :
             {fRoot + "/Apps", real, other, fRoot + "/New", fRoot + "/data/Trash"})
        {
            fs::remove_all(folder);
        }
        fs::remove(fRoot + "/records/opener.args");
        MakeBundle(Installed(), "1.0");
        MakeBundle(Update(), "2.0");
        MakeBundle(fRoot + "/New/Other.app", "3.0");
        MakeBundle(other + "/My.app", "9.9");
        const pid_t caller = Spawn({"/bin/sleep", "600"});
        sEngine->fCallerPid = caller;
        const std::string id = std::to_string(caller);
        bool swapped = false;
        std::thread swapper(
            [&]
            {
                if (sListener->WaitFor("Waiting for process " + id + " to quit",
                                       test::DeadlineIn(std::chrono::seconds(20))))
                {
                    row.fSwap();
                    swapped = true;
                }
                EndAndReap(caller);
            });
        const Outcome outcome = Apply();
        swapper.join();
        ASSERT_TRUE(swapped);
        for (const auto& [bundle, version] : row.fUntouched)
        {
            EXPECT_EQ(Manifest(bundle), manifestOf(version)) << bundle;
        }
        EXPECT_FALSE(fs::is_symlink(row.fChecked));
        EXPECT_EQ(outcome.fResult, row.fUpdated);
        EXPECT_EQ(StagingLeftIn(fs::path(row.fChecked).parent_path()), std::vector<std::string>{});
        EXPECT_TRUE(HasLine(outcome.fLines, row.fUpdated ? EML_Information : EML_Error, row.fSaid))
            << ::testing::PrintToString(Messages(outcome.fLines));
        if (row.fUpdated)
        {
            EXPECT_EQ(outcome.fErrors, std::vector<VError>{});
            EXPECT_EQ(Manifest(row.fChecked), fNewManifest);
            EXPECT_EQ(Manifest(Trashed()), fOldManifest);
            const std::string backup = fs::path(row.fChecked).parent_path().string() + "/My_old0001.app";
            EXPECT_NE(ReadWholeFile(fRoot + "/data/Trash/info/My_old0001.app.trashinfo")
                          .find("Path=" + backup + "\n"),
                      std::string::npos);
            EXPECT_EQ(ReadRecordedArguments(fRoot + "/records/opener.args"),
                      (std::vector<std::string>{"-a", row.fChecked + "/"}));
        }
        else
        {
            EXPECT_EQ(UpdaterErrors(outcome), (std::vector<VError>{row.fRefusal, VE_UPDATER_INSTALL_FAILED}));
            EXPECT_EQ(Manifest(row.fChecked), fOldManifest);
            EXPECT_FALSE(fs::exists(fRoot + "/records/opener.args"));
            EXPECT_FALSE(fs::exists(fRoot + "/data/Trash/files"));
        }
    }
}

// The new bundle's owner changes it, once it was checked, as root starts to customize it: the
// bundle swapped for a link to another bundle, or its Info.plist for a link to a property list
// elsewhere (which may be one only root can read). Either is refused before anything is written
// anywhere (no link file, no execute bit), the run stops before the caller's wait, and the refusal
// names the bundle or the link; what the linked property list holds reaches neither the log nor
// the errors.
TEST_F(ApplyUpdate, TheClientCustomizationWorksOnlyInTheBundleChecked)
{
    const std::string other = fRoot + "/Other/My.app";
    const std::string secret = "Secret-Executable-Name";
    struct Row
    {
        const char* fWhat;
        std::function<void()> fBefore;  // before the run
        std::function<void()> fAtStart; // as the customization starts
        VError fRefusal;
        std::string fNamed;
    };
    const std::vector<Row> rows = {
        {"the bundle swapped for a link to another bundle", [] {},
         [&]
         {
             fs::rename(Update(), fRoot + "/New/Checked.app");
             fs::create_directory_symlink(other, Update());
         },
         VE_UPDATER_UPTODATE_MISSING, Update()},
        {"Info.plist a link out of the bundle",
         [&]
         {
             std::ofstream(fRoot + "/secret.plist")
                 << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                 << "<key>CFBundleExecutable</key><string>../../../" << secret
                 << "</string></dict></plist>\n";
             ::chmod((fRoot + "/secret.plist").c_str(), 0600);
         },
         [&]
         {
             fs::remove(Update() + "/Contents/Info.plist");
             fs::create_symlink(fRoot + "/secret.plist", Update() + "/Contents/Info.plist");
         },
         VE_UPDATER_LINKED_FOLDER, Update() + "/Contents/Info.plist"},
    };
    // Both bundles name an executable that lacks its execute bits.
    const auto makeClientBundle = [](const std::string& inPath, const std::string& inVersion)
    {
        fs::remove_all(inPath);
        MakeBundle(inPath, inVersion);
        std::ofstream(inPath + "/Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            << "<key>CFBundleShortVersionString</key><string>" << inVersion << "</string>"
            << "<key>CFBundleExecutable</key><string>my</string></dict></plist>\n";
        ::chmod((inPath + "/Contents/MacOS/my").c_str(), 0644);
    };
    std::ofstream(fRoot + "/client.json") << R"({"ServerPlatform": "Linux", "BuildIPAdress": "10.0.0.5"})";
    sEngine->fClientInfoFile = PathFromPosix(fRoot + "/client.json", false);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        fs::remove_all(fRoot + "/New");
        makeClientBundle(Update(), "2.0");
        makeClientBundle(other, "9.0");
        row.fBefore();
        // The bundle checked, as the change left it: nothing is written into it from then on.
        const auto checkedPath = [&]
        { return fs::exists(fRoot + "/New/Checked.app") ? fRoot + "/New/Checked.app" : Update(); };
        std::string updateBefore;
        const std::string otherBefore = Manifest(other);
        sEngine->_SetCustomizationStartHookForTest(
            [&]
            {
                row.fAtStart();
                updateBefore = Manifest(checkedPath());
            });

        const Outcome outcome = Apply();
        sEngine->_SetCustomizationStartHookForTest(nullptr);
        EXPECT_FALSE(outcome.fResult);
        ASSERT_FALSE(outcome.fErrors.empty());
        EXPECT_EQ(outcome.fErrors.back(), row.fRefusal);
        std::string named = outcome.fPaths.back();
        if (named.size() > 1 && named.back() == '/')
        {
            named.pop_back();
        }
        EXPECT_EQ(named, row.fNamed);
        const std::vector<std::string> messages = Messages(outcome.fLines);
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                                [&](const std::string& inMessage)
                                { return inMessage.find(row.fNamed) != std::string::npos; }))
            << ::testing::PrintToString(messages);
        EXPECT_EQ(std::find(messages.begin(), messages.end(), "Waiting for external process to quit"),
                  messages.end());
        for (const std::string& text : messages)
        {
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
        }
        for (const std::string& text : outcome.fDescriptions)
        {
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
        }
        ASSERT_FALSE(updateBefore.empty()) << "the customization started";
        EXPECT_EQ(Manifest(checkedPath()), updateBefore);
        EXPECT_EQ(Manifest(other), otherBefore);
        EXPECT_EQ(Manifest(Installed()), fOldManifest);
    }
}

// Between the swap and the restart the copy installed is moved away and another bundle put at
// its name: no path names what was installed any more, so nothing is started, the backup stays,
// and the run says why it failed.
TEST_F(ApplyUpdate, NothingIsRestartedWhenNoPathNamesTheCopyInstalled)
{
    static std::string sApps;
    sApps = fRoot + "/Apps";
    XLinuxCopyCalls calls = XLinuxCopyEngine::GetSystemCalls();
    // The rename to the backup name comes right after the exchange.
    calls.fRenameat2 = [](int inFromDir, const char* inFrom, int inToDir, const char* inTo, unsigned inFlags)
    {
        const int result =
            XLinuxCopyEngine::GetSystemCalls().fRenameat2(inFromDir, inFrom, inToDir, inTo, inFlags);
        if (result == 0 && std::strcmp(inTo, "My_old0001.app") == 0)
        {
            fs::rename(sApps + "/My.app", sApps + "/Moved.app");
            MakeBundle(sApps + "/My.app", "9.9");
        }
        return result;
    };
    struct StCalls
    {
        ~StCalls() { XLinuxCopyEngine::ResetCalls(); }
    } reset;
    XLinuxCopyEngine::SetCalls(calls);
    const Outcome outcome = Apply();
    EXPECT_FALSE(outcome.fResult);
    EXPECT_EQ(UpdaterErrors(outcome), std::vector<VError>{VE_UPDATER_RESTART_FAILED});
    EXPECT_TRUE(HasLine(outcome.fLines, EML_Error,
                        "Failed to restart updated application (no path names the application installed at " +
                            Installed() + " any more: it was moved or replaced)"));
    EXPECT_EQ(outcome.fReasons.back(), "no path names the application installed at " + Installed() +
                                           " any more: it was moved or replaced");
    EXPECT_EQ(outcome.fBackups.back(), Backup());
    EXPECT_FALSE(fs::exists(fRoot + "/records/opener.args"));
    EXPECT_EQ(Manifest(fRoot + "/Apps/Moved.app"), fNewManifest);
    EXPECT_EQ(Manifest(Backup()), fOldManifest);
}

// ---------------------------------------------------------------------------------------------
// The restart
// ---------------------------------------------------------------------------------------------

TEST_F(ApplyUpdate, RestartRunsTheOpenerWithTheArgumentVector)
{
    // Quotes, a backslash, a space and a byte that is not UTF-8 must reach the opener unchanged;
    // the log, which is UTF-8 text, shows that byte as U+FFFD.
    const std::string odd = fRoot + "/Odd \"q\" \\b \xff";
    const std::string oddLogged = fRoot + "/Odd \"q\" \\b \xEF\xBF\xBD";
    struct Row
    {
        const char* fWhat;
        std::string fInstall;
        std::string fParameters; // empty: none
        bool fHeadless;
        std::string fLogged; // what follows "open -a "
        std::vector<std::string> fArguments;
    };
    const std::string app = fRoot + "/Apps/My.app/";
    const std::string params = fRoot + "/params.json";
    VFolderDesc apps;
    ASSERT_EQ(apps.Open(PathFromPosix(fRoot + "/Apps", true), false), VE_OK);
    const TestEngine::KeptItem backup{&apps, VString("My_old0001.app"), {}};
    const std::vector<Row> rows = {
        {"plain", app, "", false, "\"" + app + "\"", {"-a", app}},
        {"headless", app, "", true, "\"" + app + "\" --args --headless", {"-a", app, "--args", "--headless"}},
        {"parameters",
         app,
         params,
         false,
         "\"" + app + "\" --args \"" + params + "\"",
         {"-a", app, "--args", params}},
        {"parameters, headless",
         app,
         params,
         true,
         "\"" + app + "\" --args \"" + params + "\" --headless",
         {"-a", app, "--args", params, "--headless"}},
        {"odd paths",
         odd + "/My.app/",
         odd + "/p.json",
         true,
         "\"" + oddLogged + "/My.app/\" --args \"" + oddLogged + "/p.json\" --headless",
         {"-a", odd + "/My.app/", "--args", odd + "/p.json", "--headless"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        fs::remove(fRoot + "/records/opener.args");
        sEngine->fRestartParametersFile =
            row.fParameters.empty() ? VFilePath() : PathFromPosix(row.fParameters, false);
        sEngine->fRestartHeadless = row.fHeadless;
        const VFilePath install = PathFromPosix(row.fInstall, true);
        const Outcome outcome = Run([&] { return sEngine->_LaunchApplication(install, backup); });
        EXPECT_TRUE(outcome.fResult);
        EXPECT_EQ(outcome.fErrors, std::vector<VError>{});
        EXPECT_EQ(ReadRecordedArguments(fRoot + "/records/opener.args"), row.fArguments);
        EXPECT_EQ(
            Messages(outcome.fLines),
            (std::vector<std::string>{"Restarting installed application (open -a " + row.fLogged + ")...",
                                      "Updated application restarted, returned 0"}));
    }
}

// A failed restart keeps the backup, and its error names where only while that name holds the
// folder the swap left there: where something replaced it while the opener ran (the backup moved
// away, an empty folder put in its place), the error says that the name no longer leads to it. On
// ext4 an empty folder made there once the backup went to another volume takes the backup's
// number: its birth time tells it apart.
TEST_F(ApplyUpdate, AnOpenerThatFailsKeepsTheBackup)
{
    const test::StTmpfsMount tmpfs(fRoot + "/tmpfs");
    const test::StExt4Folder ext4(fRoot + "/ext4");
    struct Row
    {
        const char* fWhat;
        std::string fOpener;  // what the opener does before it fails ({b}: the backup, {m}: where it goes)
        bool fOnExt4 = false; // the bundles on ext4 (the scratch folder, or an image), the backup moved
                              // to a tmpfs
    } rows[] = {
        {"the backup left alone", ""},
        {"the backup replaced by an empty folder", "mv '{b}' '{m}' && mkdir '{b}'\n"},
        {"on ext4, the backup moved to another file system and an empty folder made in its place, which "
         "takes its number",
         "stat -c %i '{b}' > '{r}/number.before' && mv '{b}' '{m}' && mkdir '{b}' && stat -c %i '{b}' > "
         "'{r}/number.after'\n",
         true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        if (row.fOnExt4 && (!ext4.IsReady() || !tmpfs.IsMounted()))
        {
            std::cout << "[ SKIPPED  ] " << row.fWhat << ": "
                      << (ext4.IsReady() ? tmpfs.GetReason() : ext4.GetReason()) << "\n";
            continue;
        }
        const std::string apps = row.fOnExt4 ? fRoot + "/ext4/Apps" : fRoot + "/Apps";
        const std::string backup = apps + "/My_old0001.app";
        const std::string moved = (row.fOnExt4 ? fRoot + "/tmpfs" : fRoot) + "/Moved.app";
        const std::string installed = InstallAfresh(apps, moved);
        const std::string opener =
            Replaced(row.fOpener, {{"{b}", backup}, {"{m}", moved}, {"{r}", fRoot + "/records"}});
        WriteScript(fRoot + "/bin/zq-open", "#!/bin/sh\n" + opener + "exit 1\n");
        // Whatever the opener makes is born after the backup.
        ASSERT_TRUE(test::AwaitLaterBirthTime(installed));
        const Outcome outcome = Apply();
        EXPECT_FALSE(outcome.fResult);
        EXPECT_EQ(outcome.fErrors, std::vector<VError>{VE_UPDATER_RESTART_FAILED});
        EXPECT_TRUE(HasLine(outcome.fLines, EML_Error,
                            "Failed to restart updated application (returned error 0 - exit status 1)"));
        EXPECT_TRUE(HasLine(outcome.fLines, EML_Error, "Up-to-date application restart failed"));
        EXPECT_EQ(outcome.fReasons, std::vector<std::string>{"the opener returned error 0 - exit status 1"});
        EXPECT_EQ(outcome.fBackups, std::vector<std::string>{backup});
        ASSERT_EQ(outcome.fDescriptions.size(), 1u);
        if (row.fOpener.empty())
        {
            EXPECT_EQ(outcome.fDescriptions.front().find("no longer names it"), std::string::npos);
        }
        else
        {
            EXPECT_EQ(outcome.fDescriptions.front(),
                      "The updated application could not be restarted: the opener returned error 0 - exit "
                      "status 1. The previous version was kept as '" +
                          backup +
                          "', which no longer names it: it or its folder was moved during the update.");
        }
        EXPECT_EQ(Manifest(installed), fNewManifest);
        EXPECT_EQ(Manifest(row.fOpener.empty() ? backup : moved), fOldManifest);
        EXPECT_FALSE(fs::exists(fRoot + "/data/Trash/files"));
        if (row.fOnExt4)
        {
            NoteANumberNotReused(row.fWhat, fRoot + "/records");
        }
    }
}

TEST_F(ApplyUpdate, AMissingOpenerIsAFailedRestart)
{
    sEngine->_SetOpenerPathForTest(VString((fRoot + "/bin/no-such-opener").c_str()));
    const Outcome outcome = Apply();
    EXPECT_FALSE(outcome.fResult);
    EXPECT_EQ(UpdaterErrors(outcome), std::vector<VError>{VE_UPDATER_RESTART_FAILED});
    EXPECT_EQ(outcome.fBackups.back(), Backup());
    EXPECT_EQ(Manifest(Backup()), fOldManifest);
}

// Runs an action once, right after the swap renamed the old bundle to its backup name (the new one
// is installed, the restart comes next), for the life of the object.
class StAfterBackupRename
{
public:
    explicit StAfterBackupRename(std::function<void()> inAction)
    {
        sAction = std::move(inAction);
        XLinuxCopyCalls calls = XLinuxCopyEngine::GetSystemCalls();
        calls.fRenameat2 =
            [](int inFromDir, const char* inFrom, int inToDir, const char* inTo, unsigned inFlags)
        {
            const int result =
                XLinuxCopyEngine::GetSystemCalls().fRenameat2(inFromDir, inFrom, inToDir, inTo, inFlags);
            if (result == 0 && std::strcmp(inTo, "My_old0001.app") == 0 && sAction)
            {
                std::exchange(sAction, nullptr)();
            }
            return result;
        };
        XLinuxCopyEngine::SetCalls(calls);
    }
    ~StAfterBackupRename()
    {
        XLinuxCopyEngine::ResetCalls();
        sAction = nullptr;
    }
    StAfterBackupRename(const StAfterBackupRename&) = delete;
    StAfterBackupRename& operator=(const StAfterBackupRename&) = delete;

private:
    static inline std::function<void()> sAction;
};

// An opener that never returns is killed and reaped at the limit: the restart has failed, the new
// bundle stays installed and the backup is kept; the launcher's own time-out gives way to 'UPZq' 120.
// The limit counts from the opener's start: one that a busy machine starts late is killed before it
// wrote its pid, which shows nothing of the kill. Such a run is made again with twice the limit,
// each run checked against its own.
TEST_F(ApplyUpdate, AnOpenerThatNeverReturnsIsEndedAtTheLimit)
{
    const std::string pidFile = fRoot + "/records/opener.pid";
    WriteScript(fRoot + "/bin/zq-open", "#!/bin/sh\necho $$ > '" + pidFile + "'\nexec sleep 60\n");
    std::string pid;
    for (int32_t limitMs = 500; pid.empty() && limitMs <= 8000; limitMs *= 2)
    {
        SCOPED_TRACE(limitMs);
        fs::remove_all(Installed());
        fs::remove_all(Backup());
        fs::remove(pidFile);
        MakeBundle(Installed(), "1.0");
        sEngine->_SetOpenerLimitForTest(limitMs);
        const std::string limit =
            limitMs % 1000 == 0 ? std::to_string(limitMs / 1000) + " s" : std::to_string(limitMs) + " ms";
        const std::string reason = "the opener did not finish within " + limit + " and was ended";
        const auto start = std::chrono::steady_clock::now();
        const Outcome outcome = Apply();
        EXPECT_LT(std::chrono::steady_clock::now() - start,
                  test::Scaled(std::chrono::milliseconds(limitMs + 4000)));
        EXPECT_FALSE(outcome.fResult);
        EXPECT_EQ(outcome.fErrors, std::vector<VError>{VE_UPDATER_RESTART_FAILED});
        EXPECT_TRUE(
            HasLine(outcome.fLines, EML_Error, "Failed to restart updated application (" + reason + ")"));
        EXPECT_EQ(outcome.fReasons.back(), reason);
        EXPECT_EQ(outcome.fBackups.back(), Backup());
        EXPECT_TRUE(HasLine(outcome.fLines, EML_Error, "Up-to-date application restart failed"));
        EXPECT_EQ(Manifest(Installed()), fNewManifest);
        EXPECT_EQ(Manifest(Backup()), fOldManifest);
        pid = ReadWholeFile(pidFile);
    }
    ASSERT_FALSE(pid.empty()) << "no run found the opener started";
    EXPECT_FALSE(fs::exists("/proc/" + pid.substr(0, pid.find('\n')))) << "killed and reaped";
}

// An opener that exits at once but leaves a process behind holding its standard error or output
// (a program it started in the background): the restart has succeeded at once, far inside the
// opener's limit, and the run goes on to the Trash.
TEST_F(ApplyUpdate, AnOpenerThatLeavesItsOutputHeldRestartsAtOnce)
{
    struct Row
    {
        const char* fWhat;
        const char* fHolderRedirection; // the stream the holder does not hold
    } rows[] = {
        {"standard error held", ">/dev/null"},
        {"standard output held", "2>/dev/null"},
    };
    const std::string holderFile = fRoot + "/records/holder.pid";
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        fs::remove_all(Installed());
        fs::remove_all(fRoot + "/data/Trash");
        fs::remove(holderFile);
        MakeBundle(Installed(), "1.0");
        WriteScript(fRoot + "/bin/zq-open", std::string("#!/bin/sh\nsleep 60 ") + row.fHolderRedirection +
                                                " &\necho $! > '" + holderFile + "'\nexit 0\n");
        const auto start = std::chrono::steady_clock::now();
        const Outcome outcome = Apply();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_LT(elapsed, std::chrono::milliseconds(XPosixProcessLauncher::kOutputGraceMs) +
                               test::Scaled(std::chrono::seconds(5)))
            << "the opener's limit is 30 s";
        EXPECT_TRUE(outcome.fResult);
        EXPECT_EQ(outcome.fErrors, std::vector<VError>{});
        EXPECT_TRUE(HasLine(outcome.fLines, EML_Information, "Updated application restarted, returned 0"));
        EXPECT_TRUE(std::none_of(outcome.fLines.begin(), outcome.fLines.end(),
                                 [](const LogLine& inLine)
                                 { return inLine.fMessage.find("did not finish") != std::string::npos; }));
        EXPECT_EQ(Manifest(Installed()), fNewManifest);
        EXPECT_EQ(Manifest(Trashed()), fOldManifest);
        const pid_t holder = std::atoi(ReadWholeFile(holderFile).c_str());
        ASSERT_GT(holder, 0);
        ::kill(holder, SIGKILL);
    }
}

// What the opener says on its standard error goes into the failed restart's line: on one line, and
// only its first few KiB.
TEST_F(ApplyUpdate, AFailedRestartLogsTheOpenersMessage)
{
    WriteScript(fRoot + "/bin/zq-open", "#!/bin/sh\ncat '" + fRoot + "/records/opener.said' >&2\nexit 1\n");
    const std::string prefix = "Failed to restart updated application (returned error 0 - exit status 1): ";
    std::string flood;
    while (flood.size() < 20000)
    {
        flood += "zq-open: line\tof text\r\n";
    }
    struct Row
    {
        const char* fWhat;
        std::string fSaid;
    } rows[] = {
        {"one line", "zq-open: cannot read (File name too long): /x/My.app/Contents/Info.plist\n"},
        {"many lines", flood},
    };
    // Where the previous version would be kept.
    fs::create_directory(Backup());
    VFolderDesc apps;
    ASSERT_EQ(apps.Open(PathFromPosix(fRoot + "/Apps", true), false), VE_OK);
    TestEngine::KeptItem backup{&apps, VString("My_old0001.app"), {}};
    ASSERT_TRUE(apps.GetItemIdentity(backup.fName, backup.fIdentity));
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        std::ofstream(fRoot + "/records/opener.said") << row.fSaid;
        const VFilePath install = PathFromPosix(Installed(), true);
        const Outcome outcome = Run([&] { return sEngine->_LaunchApplication(install, backup); });
        EXPECT_FALSE(outcome.fResult);
        EXPECT_EQ(outcome.fErrors, std::vector<VError>{VE_UPDATER_RESTART_FAILED});
        ASSERT_EQ(outcome.fLines.size(), 2u);
        const std::string& line = outcome.fLines[1].fMessage;
        EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
        EXPECT_TRUE(
            std::none_of(line.begin(), line.end(), [](char inByte) { return inByte >= 0 && inByte < 0x20; }))
            << "one line";
        EXPECT_EQ(outcome.fBackups.front(), Backup());
        if (row.fSaid.size() < 100)
        {
            EXPECT_EQ(line, prefix + row.fSaid.substr(0, row.fSaid.size() - 1));
            EXPECT_EQ(outcome.fReasons.front(),
                      "cannot read (File name too long): /x/My.app/Contents/Info.plist")
                << "the opener's message without the program's name";
        }
        else
        {
            EXPECT_LE(line.size(), prefix.size() + 4096 + 20);
            EXPECT_EQ(line.substr(prefix.size(), 28), "zq-open: line of text  zq-op");
            EXPECT_EQ(line.substr(line.size() - 12), " [cut short]");
        }
    }
}

// The real opener meets an installed Info.plist that is a link out of the bundle (put there once
// the bundle was installed, before its restart): to a file swapped for a FIFO, or to a property
// list of somebody else's. The restart fails at once, its line gives the opener's message naming
// the link, and what the link leads to shows in no line.
TEST_F(ApplyUpdate, AnInfoPlistLinkedOutOfTheBundleFailsTheRestartAtOnce)
{
    sEngine->_SetOpenerPathForTest(VString(ZQ_OPEN_PROGRAM));
    const std::string target = fRoot + "/target.plist";
    struct Row
    {
        const char* fWhat;
        bool fFifoLater;
    } rows[] = {{"swapped for a FIFO", true}, {"another's property list", false}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        fs::remove_all(Installed());
        fs::remove_all(Backup());
        fs::remove(target);
        MakeBundle(Installed(), "1.0");
        std::ofstream(target)
            << "<plist><dict><key>CFBundleExecutable</key><string>my</string>"
               "<key>CFBundleShortVersionString</key><string>SECRET-2.0</string></dict></plist>";
        StAfterBackupRename swap(
            [&]
            {
                fs::remove(Installed() + "/Contents/Info.plist");
                fs::create_symlink(target, Installed() + "/Contents/Info.plist");
                if (row.fFifoLater)
                {
                    fs::remove(target);
                    ::mkfifo(target.c_str(), 0644);
                }
            });
        const auto start = std::chrono::steady_clock::now();
        const Outcome outcome = Apply();
        EXPECT_LT(std::chrono::steady_clock::now() - start, test::Scaled(std::chrono::seconds(5)));
        EXPECT_FALSE(outcome.fResult);
        EXPECT_EQ(UpdaterErrors(outcome), std::vector<VError>{VE_UPDATER_RESTART_FAILED});
        EXPECT_TRUE(
            HasLine(outcome.fLines, EML_Error,
                    "Failed to restart updated application (returned error 0 - exit status 1): zq-open: a "
                    "symbolic link, which is not followed: " +
                        Installed() + "/Contents/Info.plist"))
            << ::testing::PrintToString(Messages(outcome.fLines));
        for (const LogLine& line : outcome.fLines)
        {
            EXPECT_EQ(line.fMessage.find("SECRET"), std::string::npos) << line.fMessage;
        }
        EXPECT_EQ(outcome.fReasons.back(),
                  "a symbolic link, which is not followed: " + Installed() + "/Contents/Info.plist");
        EXPECT_EQ(outcome.fBackups.back(), Backup());
        EXPECT_TRUE(fs::is_symlink(Installed() + "/Contents/Info.plist"));
        EXPECT_EQ(Manifest(Backup()), fOldManifest);
    }
}

// When no path the system takes whole names the bundle installed (its folder was moved, during the
// update, where its path passes PATH_MAX), the opener starts in the folder held and is given the
// bundle's name there. Where it then fails, no path names the backup either: the error says so
// rather than send the user to a path that no longer leads to it.
TEST_F(ApplyUpdate, ABundleNoWholePathNamesIsRestartedFromItsFolder)
{
    ASSERT_EQ(::mkdir((fRoot + "/deep").c_str(), 0755), 0);
    std::string top;
    std::string deepPath;
    const int deep = test::MakeFoldersToLength(fRoot + "/deep", PATH_MAX - 8, top, deepPath);
    ASSERT_GE(deep, 0);
    const std::string apps = fRoot + "/Apps";
    for (const bool fails : {false, true})
    {
        SCOPED_TRACE(fails ? "the opener fails" : "the opener starts it");
        test::RemoveTreeAt(deep, "Apps");
        fs::remove_all(apps);
        fs::remove_all(fRoot + "/records");
        MakeBundle(Installed(), "1.0");
        WriteScript(fRoot + "/bin/zq-open",
                    "#!/bin/sh\nmkdir -p '" + fRoot + "/records'\nprintf '%s\\0' \"$@\" > '" + fRoot +
                        "/records/opener.args'\n[ -f \"$2/Contents/Info.plist\" ] && echo found > '" + fRoot +
                        "/records/opener.found'\nexit " + (fails ? "1" : "0") + "\n");
        const Outcome outcome = [&]
        {
            StAfterBackupRename move([&] { ASSERT_EQ(::renameat(AT_FDCWD, apps.c_str(), deep, "Apps"), 0); });
            return Apply();
        }();
        EXPECT_EQ(outcome.fResult, !fails);
        EXPECT_TRUE(HasLine(outcome.fLines, EML_Information,
                            "No path the system takes whole names the application installed at " +
                                Installed() + ": the opener is started in its folder"))
            << ::testing::PrintToString(Messages(outcome.fLines));
        EXPECT_TRUE(HasLine(outcome.fLines, EML_Information,
                            "Restarting installed application (open -a \"" + Installed() + "/\")..."));
        EXPECT_EQ(ReadRecordedArguments(fRoot + "/records/opener.args"),
                  (std::vector<std::string>{"-a", "My.app"}));
        EXPECT_TRUE(fs::exists(fRoot + "/records/opener.found")) << "the name leads to the bundle from there";
        if (!fails)
        {
            EXPECT_TRUE(HasLine(outcome.fLines, EML_Information, "Up-to-date application restarted"));
            continue;
        }
        ASSERT_EQ(outcome.fErrors, std::vector<VError>{VE_UPDATER_RESTART_FAILED});
        EXPECT_EQ(outcome.fBackups.front(), Backup());
        EXPECT_EQ(outcome.fDescriptions.front(),
                  "The updated application could not be restarted: the opener returned error 0 - exit status "
                  "1. The previous version was kept as '" +
                      Backup() +
                      "', which no longer names it: it or its folder was moved during the update.");
    }
    ::close(deep);
    const int root = ::open(fRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_TRUE(test::RemoveTreeAt(root, "deep"));
    ::close(root);
}

// The real opener restarts a bundle installed at a 4,090-byte path, so that its executable's path
// passes PATH_MAX: a script starts (from its own folder, as "./my"); one that cannot start fails
// the restart, and the line gives the opener's cause whole, before the path shortened in the middle.
TEST_F(ApplyUpdate, AScriptDeepInTheTreeIsRestartedOrTheLineSaysWhy)
{
    sEngine->_SetOpenerPathForTest(VString(ZQ_OPEN_PROGRAM));
    ASSERT_EQ(::mkdir((fRoot + "/deep").c_str(), 0755), 0);
    std::string top;
    std::string apps;
    const int deep =
        test::MakeFoldersToLength(fRoot + "/deep", 4090 - std::string("/My.app").size(), top, apps);
    ASSERT_GE(deep, 0);
    const std::string installed = apps + "/My.app";
    const std::string executable = installed + "/Contents/MacOS/my";
    std::ofstream(Update() + "/Contents/Info.plist")
        << "<plist><dict><key>CFBundleExecutable</key><string>my</string>"
           "<key>CFBundleShortVersionString</key><string>2.0</string></dict></plist>";
    const std::string started = fRoot + "/records/started";
    struct Row
    {
        const char* fWhat;
        std::string fScript;
        std::string fCause; // the opener's; empty when it starts
    } rows[] = {
        {"a script",
         "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > '" + started + ".tmp'\nmv '" + started + ".tmp' '" +
             started + "'\n",
         ""},
        {"a script whose interpreter is missing", "#!/no/such/interpreter\n",
         "cannot start (No such file or directory): "},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        // The installed version, made through its folder.
        test::RemoveTreeAt(deep, "My.app");
        test::RemoveTreeAt(deep, "My_old0001.app");
        for (const char* folder : {"My.app", "My.app/Contents", "My.app/Contents/MacOS"})
        {
            ASSERT_EQ(::mkdirat(deep, folder, 0755), 0);
        }
        const std::string info =
            "<plist><dict><key>CFBundleShortVersionString</key><string>1.0</string></dict></plist>";
        const int file = ::openat(deep, "My.app/Contents/Info.plist", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_EQ(::write(file, info.data(), info.size()), static_cast<ssize_t>(info.size()));
        ::close(file);
        WriteScript(Update() + "/Contents/MacOS/my", row.fScript);
        SetBundles(installed, Update());

        const Outcome outcome = Apply();
        if (row.fCause.empty())
        {
            EXPECT_TRUE(outcome.fResult) << ::testing::PrintToString(Messages(outcome.fLines));
            ASSERT_TRUE(test::WaitForFile(started));
            EXPECT_EQ(ReadRecordedArguments(started), std::vector<std::string>{"./my"});
            continue;
        }
        EXPECT_FALSE(outcome.fResult);
        EXPECT_EQ(UpdaterErrors(outcome), std::vector<VError>{VE_UPDATER_RESTART_FAILED});
        const size_t end = platform::kShownPathEnd;
        EXPECT_TRUE(
            HasLine(outcome.fLines, EML_Error,
                    "Failed to restart updated application (returned error 0 - exit status 1): zq-open: " +
                        row.fCause + executable.substr(0, end) + "[..." +
                        std::to_string(executable.size() - 2 * end) + " bytes...]" +
                        executable.substr(executable.size() - end)))
            << ::testing::PrintToString(Messages(outcome.fLines));
    }
    ::close(deep);
    const int root = ::open(fRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_TRUE(test::RemoveTreeAt(root, "deep"));
    ::close(root);
}

// ---------------------------------------------------------------------------------------------
// Faults during the swap
// ---------------------------------------------------------------------------------------------

// Every call of each system call the swap makes fails in turn. A failure before the exchange
// leaves the old bundle in place, with 13 and 100 and nothing beside it; one in the rename to the
// backup name (after the exchange) exchanges back; a failure once the swap is done concerns the
// backup's disposal, and the update succeeds: a failed Trash is replaced by a forced delete, and a
// backup that cannot be claimed for its disposal (its marker not written) stays whole, logged. A
// second run always completes the update.
TEST_F(ApplyUpdate, EveryFailingCallOfTheSwapLeavesAWholeBundle)
{
    for (const char* call : {"mkdirat", "openat", "copy_file_range", "renameat2"})
    {
        for (int error : {ENOSPC, EIO})
        {
            for (int nth = 1;; ++nth)
            {
                SCOPED_TRACE(std::string(call) + " #" + std::to_string(nth) + ": " + std::strerror(error));
                Outcome outcome;
                bool reached = false;
                {
                    StFaults faults({{call, nth, nth, error}});
                    outcome = Apply();
                    reached = StFaults::Count(call) >= nth;
                }
                if (!reached)
                {
                    EXPECT_TRUE(outcome.fResult);
                    fs::remove_all(Installed());
                    fs::remove_all(fRoot + "/data/Trash");
                    MakeBundle(Installed(), "1.0");
                    break;
                }
                EXPECT_EQ(StagingLeftIn(fRoot + "/Apps"), std::vector<std::string>{});
                const std::vector<VError> errors = UpdaterErrors(outcome);
                if (Manifest(Installed()) == fOldManifest)
                {
                    EXPECT_FALSE(outcome.fResult);
                    ExpectOldInPlace();
                    ASSERT_GE(errors.size(), 2u);
                    EXPECT_EQ(errors.back(), VE_UPDATER_INSTALL_FAILED);
                    // The copy or the exchange failed (13): nothing was renamed, nothing rolled
                    // back. Or the rename to the backup name did (11), after the exchange, which
                    // was rolled back.
                    const VError cause = errors[errors.size() - 2];
                    EXPECT_TRUE(cause == VE_UPDATER_COPY_FAILED || cause == VE_UPDATER_RENAME_FAILED);
                    EXPECT_EQ(HasLine(outcome.fLines, EML_Information,
                                      "Rolling back up-to-date application install"),
                              cause == VE_UPDATER_RENAME_FAILED);
                }
                else
                {
                    // Swapped and restarted, so a success; the Trash failed and the backup was
                    // deleted, or it could not be claimed and stays.
                    EXPECT_TRUE(outcome.fResult);
                    EXPECT_EQ(Manifest(Installed()), fNewManifest);
                    EXPECT_EQ(errors, std::vector<VError>{});
                    EXPECT_TRUE(HasLine(outcome.fLines, EML_Information, "Up-to-date application restarted"));
                    if (fs::exists(Backup()))
                    {
                        EXPECT_EQ(Manifest(Backup()), fOldManifest);
                        EXPECT_TRUE(
                            HasLine(outcome.fLines, EML_Error,
                                    "The backup " + Backup() +
                                        " could not be moved to the Trash nor deleted; it stays in place"));
                    }
                    // Back to version 1 for the second run.
                    fs::remove_all(Installed());
                    fs::remove_all(Backup());
                    MakeBundle(Installed(), "1.0");
                }
                const Outcome second = Apply();
                EXPECT_TRUE(second.fResult);
                EXPECT_EQ(Manifest(Installed()), fNewManifest);
                // Back to version 1 for the next call number.
                fs::remove_all(Installed());
                fs::remove_all(fRoot + "/data/Trash");
                MakeBundle(Installed(), "1.0");
                if (HasFailure())
                {
                    return;
                }
            }
        }
    }
}

// A copy that fails and a partial copy that cannot be removed afterwards: the old bundle stays in
// place and the next run completes the update. (The copy engine removes the partial copies of
// processes that are gone; this one's process is still running.)
TEST_F(ApplyUpdate, APartialCopyThatCouldNotBeRemovedDoesNotStopTheNextRun)
{
    {
        StFaults faults({{"copy_file_range", 2, 2, ENOSPC}, {"unlinkat", 1, INT_MAX, EIO}});
        const Outcome outcome = Apply();
        EXPECT_FALSE(outcome.fResult);
        EXPECT_EQ(UpdaterErrors(outcome), kInstallFailed);
        EXPECT_GT(StFaults::Count("unlinkat"), 0);
    }
    EXPECT_EQ(Manifest(Installed()), fOldManifest);
    EXPECT_FALSE(fs::exists(Backup()));
    // The partial copy, and the marker beside it that lets a later run remove it.
    ASSERT_EQ(StagingLeftIn(fRoot + "/Apps").size(), 2u);
    const Outcome second = Apply();
    EXPECT_TRUE(second.fResult);
    EXPECT_EQ(Manifest(Installed()), fNewManifest);
    EXPECT_EQ(Manifest(Trashed()), fOldManifest);
}

TEST_F(ApplyUpdate, ABusyInstallLocationIsTriedAgain)
{
    {
        StFaults faults({{"exchange", 1, 2, EBUSY}});
        const Outcome outcome = Apply();
        EXPECT_EQ(StFaults::Count("exchange"), 3);
        EXPECT_TRUE(outcome.fResult);
        EXPECT_EQ(outcome.fErrors, std::vector<VError>{});
    }
    EXPECT_EQ(Manifest(Installed()), fNewManifest);
    EXPECT_EQ(Manifest(Trashed()), fOldManifest);
}

TEST_F(ApplyUpdate, AnInstallLocationAlwaysBusyGivesUpAfterFiveAttempts)
{
    StFaults faults({{"exchange", 1, INT_MAX, EBUSY}});
    const Outcome outcome = Apply();
    EXPECT_EQ(StFaults::Count("exchange"), 5);
    EXPECT_FALSE(outcome.fResult);
    EXPECT_EQ(UpdaterErrors(outcome), (std::vector<VError>{VE_UPDATER_RENAME_FAILED, VE_UPDATER_RENAME_FAILED,
                                                           VE_UPDATER_RENAME_FAILED, VE_UPDATER_RENAME_FAILED,
                                                           VE_UPDATER_INSTALL_FAILED}));
    ExpectOldInPlace();
}

TEST_F(ApplyUpdate, AReadOnlyParentFailsAtTheCopyWithoutRetries)
{
    StFaults faults({{"mkdirat", 1, INT_MAX, EROFS}});
    const Outcome outcome = Apply();
    EXPECT_EQ(StFaults::Count("exchange"), 0);
    EXPECT_FALSE(outcome.fResult);
    EXPECT_EQ(UpdaterErrors(outcome), kInstallFailed);
    ExpectOldInPlace();
}

// The new bundle's executable, exchanged with the FIFO at sFifo by its first open: its owner swaps
// it while the update copies the bundle.
std::string sExecutable;
std::string sFifo;
bool sSwappedForFifo = false;

int SwappingForFifo(int inDir, const char* inName, int inFlags, mode_t inMode)
{
    if (!sSwappedForFifo && std::strcmp(inName, "my") == 0)
    {
        sSwappedForFifo = true;
        EXPECT_EQ(::renameat2(AT_FDCWD, sFifo.c_str(), AT_FDCWD, sExecutable.c_str(), RENAME_EXCHANGE), 0);
    }
    return ::openat(inDir, inName, inFlags, inMode);
}

// A file of the new bundle swapped for a FIFO during the copy: the copy does not wait for a writer
// but fails at once, naming the file, and the installed bundle stays as it was.
TEST_F(ApplyUpdate, AFileSwappedForAFIFODuringTheCopyFailsItAtOnce)
{
    sExecutable = Update() + "/Contents/MacOS/my";
    sFifo = fRoot + "/fifo";
    sSwappedForFifo = false;
    ASSERT_EQ(::mkfifo(sFifo.c_str(), 0644), 0);
    XLinuxCopyCalls calls = XLinuxCopyEngine::GetSystemCalls();
    calls.fOpenat = &SwappingForFifo;
    XLinuxCopyEngine::SetCalls(calls);
    // Should the copy wait in the FIFO's open after all, a writer that comes and goes lets it go on.
    std::promise<void> applied;
    bool released = false;
    std::thread watchdog(
        [&, done = applied.get_future()]
        {
            if (done.wait_for(test::Scaled(std::chrono::seconds(10))) != std::future_status::ready)
            {
                released = true;
                ::close(::open(sExecutable.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            }
        });
    const Outcome outcome = Apply();
    applied.set_value();
    watchdog.join();
    XLinuxCopyEngine::ResetCalls();
    EXPECT_TRUE(sSwappedForFifo);
    EXPECT_FALSE(released) << "the copy waited in an open";
    EXPECT_FALSE(outcome.fResult);
    EXPECT_EQ(UpdaterErrors(outcome), kInstallFailed);
    const std::string named = to_string(PathFromPosix(sExecutable, false).GetPath(FPS_NATIVE));
    EXPECT_NE(std::find(outcome.fPaths.begin(), outcome.fPaths.end(), named), outcome.fPaths.end())
        << ::testing::PrintToString(outcome.fPaths) << ::testing::PrintToString(Messages(outcome.fLines));
    ExpectOldInPlace();
}

// A file system that cannot exchange: the two renames, the old bundle under the backup name
// between them.
TEST_F(ApplyUpdate, WithoutExchangeTheTwoRenamesRun)
{
    {
        StFaults faults({{"exchange", 1, INT_MAX, EINVAL}});
        const Outcome outcome = Apply();
        EXPECT_TRUE(outcome.fResult);
        EXPECT_EQ(outcome.fErrors, std::vector<VError>{});
    }
    EXPECT_EQ(Manifest(Installed()), fNewManifest);
    EXPECT_EQ(Manifest(Trashed()), fOldManifest);
    EXPECT_EQ(StagingLeftIn(fRoot + "/Apps"), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------
// A file system without rename flags, hard links or links
// ---------------------------------------------------------------------------------------------

// exFAT refuses RENAME_NOREPLACE and RENAME_EXCHANGE (EINVAL), hard links and symbolic links. The
// update still completes, through the file library's fallbacks, with every file of both bundles.
TEST_F(ApplyUpdate, AnUpdateOnExfatThroughFuseCompletes)
{
    const std::string mount = fRoot + "/fuse";
    StFuseImage image(StFuseImage::EKind::kExfat, fRoot + "/fuse.img", mount);
    if (!image.IsMounted())
    {
        GTEST_SKIP() << "no FUSE exFAT here: " << image.GetReason();
    }
    const std::string installed = mount + "/Apps/My.app";
    const std::string update = fRoot + "/New/Plain.app";
    MakeBundle(installed, "1.0", false);
    MakeBundle(update, "2.0", false);
    SetBundles(installed, update);
    const Outcome outcome = Apply();
    EXPECT_TRUE(outcome.fResult);
    EXPECT_EQ(UpdaterErrors(outcome), std::vector<VError>{});
    EXPECT_NE(ReadWholeFile(installed + "/Contents/MacOS/my").find("2.0"), std::string::npos);
    // The backup went, whole, to the mount's own Trash.
    EXPECT_FALSE(fs::exists(mount + "/Apps/My_old0001.app"));
    EXPECT_NE(ReadWholeFile(mount + "/.Trash-" + std::to_string(::getuid()) +
                            "/files/My_old0001.app/Contents/MacOS/my")
                  .find("1.0"),
              std::string::npos);
    EXPECT_EQ(StagingLeftIn(mount + "/Apps"), std::vector<std::string>{});
}

// FAT through FUSE (fusefat) loses entries whatever a run does: a folder it renames arrives empty,
// and removing or renaming an entry whose long name spans two clusters of its folder takes another
// entry with it. A run that would write there, whether the installed bundle, only the outdated one
// (where its backup would be made), or the new bundle that the client customization writes into
// lies on it, is refused before it makes anything on the volume, its lock file included: the
// volume's tree and what fsck.fat finds are the same before and after, and the log and the error
// say why and what to do.
TEST_F(ApplyUpdate, ARunOnFusefatIsRefusedWithNothingChanged)
{
    const std::string image = fRoot + "/fat.img";
    const std::string mount = fRoot + "/fat";
    const std::string onFat = mount + "/Apps/My.app";
    const std::string newOnFat = mount + "/New/My.app";
    {
        StFuseImage fat(StFuseImage::EKind::kFat, image, mount);
        if (!fat.IsMounted())
        {
            GTEST_SKIP() << "no FUSE FAT here: " << fat.GetReason();
        }
        MakeBundle(onFat, "1.0", false);
        // A bundle the customization takes (it names its executable), made elsewhere and copied
        // there: a file rewritten on fusefat may already damage the volume.
        const std::string made = fRoot + "/made/My.app";
        MakeBundle(made, "2.0", false);
        std::ofstream(made + "/Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            << "<key>CFBundleShortVersionString</key><string>2.0</string>"
            << "<key>CFBundleExecutable</key><string>my</string></dict></plist>\n";
        fs::create_directories(newOnFat);
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(made))
        {
            const std::string to = newOnFat + entry.path().string().substr(made.size());
            if (entry.is_directory())
            {
                fs::create_directory(to);
            }
            else
            {
                std::ofstream(to, std::ios::binary) << ReadWholeFile(entry.path().string());
            }
        }
    }
    const std::string findings = FatFindings(image);
    EXPECT_EQ(findings, "");
    const std::string clientInfo = fRoot + "/client.json";
    std::ofstream(clientInfo) << R"({"ServerPlatform": "Linux", "BuildIPAdress": "10.0.0.5"})";
    struct Row
    {
        const char* fWhat;
        std::string fInstall;  // the install location
        std::string fOutdated; // the outdated bundle
        std::string fUpToDate; // the new bundle
        bool fCustomized;      // with --client-info
        std::string fRefused;  // the folder named
    };
    const std::vector<Row> rows = {
        {"the installed bundle on it", onFat, onFat, Update(), false, mount + "/Apps"},
        {"the outdated bundle on it, installed elsewhere", Installed(), onFat, Update(), false,
         mount + "/Apps"},
        {"the new bundle on it, customized", Installed(), Installed(), newOnFat, true, newOnFat}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        Outcome outcome;
        std::string before;
        std::string after;
        {
            StFuseImage fat(StFuseImage::EKind::kFat, image, mount, "");
            ASSERT_TRUE(fat.IsMounted()) << fat.GetReason();
            before = Manifest(mount);
            SetBundles(row.fOutdated, row.fUpToDate);
            sEngine->fInstallLocation = PathFromPosix(row.fInstall, true);
            sEngine->fClientInfoFile = row.fCustomized ? PathFromPosix(clientInfo, false) : VFilePath();
            outcome = Apply();
            after = Manifest(mount);
        }
        EXPECT_FALSE(outcome.fResult);
        EXPECT_EQ(UpdaterErrors(outcome), std::vector<VError>{VE_UPDATER_LOSES_ENTRIES});
        EXPECT_EQ(after, before);
        EXPECT_EQ(FatFindings(image), findings);
        EXPECT_EQ(Manifest(Installed()), fOldManifest);
        EXPECT_TRUE(
            HasLine(outcome.fLines, EML_Error,
                    "Refusing to update in " + row.fRefused +
                        ": it is on a FAT volume mounted through FUSE (fusefat), which loses entries when "
                        "it renames or removes them; mount the volume with the kernel's vfat driver "
                        "(mount -t vfat) and update again"))
            << ::testing::PrintToString(Messages(outcome.fLines));
        EXPECT_EQ(outcome.fPaths, std::vector<std::string>{row.fRefused + "/"});
    }
}

// Where the mount table cannot be read, whether a folder the run writes into lies on fusefat cannot
// be told: the run is refused before it makes anything, and the log and the error say what could
// not be read and why. Nothing is changed, no lock file made.
TEST_F(ApplyUpdate, ARunThatCannotTellWhetherItIsOnFusefatIsRefusedWithNothingChanged)
{
    const std::string table = fRoot + "/no-mountinfo";
    const std::string apps = fRoot + "/Apps";
    const std::string appsBefore = Manifest(apps);
    XLinuxVolumes::SetMountTablePathForTests(table.c_str());
    const Outcome outcome = Apply();
    XLinuxVolumes::SetMountTablePathForTests(nullptr);
    EXPECT_FALSE(outcome.fResult);
    EXPECT_EQ(UpdaterErrors(outcome), std::vector<VError>{VE_UPDATER_VOLUME_UNKNOWN});
    EXPECT_EQ(outcome.fPaths.back(), apps + "/");
    EXPECT_EQ(outcome.fReasons.back(), table + " could not be read: no such file or directory");
    const std::vector<std::string> messages = Messages(outcome.fLines);
    const auto refusal =
        std::find_if(messages.begin(), messages.end(),
                     [&](const std::string& inMessage)
                     {
                         return inMessage.rfind("Refusing to update in " + apps +
                                                    ": it cannot be told whether it is on a FAT volume "
                                                    "mounted through FUSE (fusefat)",
                                                0) == 0 &&
                                inMessage.find(table) != std::string::npos &&
                                inMessage.find("no such file or directory") != std::string::npos;
                     });
    ASSERT_NE(refusal, messages.end()) << ::testing::PrintToString(messages);
    // This program is no bundle: no text loads for the error, whose description is its bare code.
    // What the failure says is then the sentence logged for it.
    EXPECT_EQ(outcome.fDescriptions.back(), "Error code: 18 (UPZq)");
    EXPECT_EQ(outcome.fSaid, *refusal);
    EXPECT_EQ(Manifest(apps), appsBefore);
    EXPECT_EQ(Manifest(Installed()), fOldManifest);
    EXPECT_EQ(Manifest(Update()), fNewManifest);
}

// Where the file system cannot exchange, the swap is two renames: the installed bundle aside, the
// new one in. A run cut between them (here: the second rename and its undo fail, as if the process
// had died there) must not lose the installed bundle: once that run's process is gone, the next
// run puts it back before its checks, logs it, and completes the update. Here the pid that set it
// aside belongs to another process by then (its marker names this test's pid with another start).
// Hidden folders of the user's named like staging items, without a marker, are never touched. An
// item set aside whose name was taken again (the cut came after the second rename) is removed.
XLinuxCopyCalls NoExchangeAndNothingRenamedOnto()
{
    XLinuxCopyCalls calls = XLinuxCopyEngine::GetSystemCalls();
    calls.fRenameat2 = [](int inFromDir, const char* inFrom, int inToDir, const char* inTo, unsigned inFlags)
    {
        if ((inFlags & RENAME_EXCHANGE) != 0 || std::strcmp(inTo, "My.app") == 0)
        {
            errno = (inFlags & RENAME_EXCHANGE) != 0 ? EINVAL : EIO;
            return -1;
        }
        return ::renameat2(inFromDir, inFrom, inToDir, inTo, inFlags);
    };
    return calls;
}

std::vector<std::string> Sorted(std::vector<std::string> inNames)
{
    std::sort(inNames.begin(), inNames.end());
    return inNames;
}

// Rewrites the marker of a staging item as a process of this pid that started at another time
// would have written it: its pid now belongs to another process.
void MarkAsLeftByAnEarlierHolderOfThisPid(const std::string& inItem)
{
    XLinuxStaging::Owner owner;
    ASSERT_TRUE(XLinuxStaging::ParseMarker(ReadWholeFile(inItem + ".owner"), owner));
    owner.fStart += 1;
    std::ofstream(inItem + ".owner", std::ios::trunc) << XLinuxStaging::FormatMarker(owner);
}

// What a run leaves in inApps when it is killed once it recorded the exchange of its staging copy of
// inUpdate with the installed My.app (to be kept as My_old<NNNN>.app), before the exchange or, with
// inExchanged, after it: made with the library's own calls. The staging name.
std::string StageAndRecordExchange(const std::string& inApps, const std::string& inUpdate, bool inExchanged)
{
    VFolderDesc folder;
    VFolderDesc source;
    VString name;
    EXPECT_EQ(folder.Open(PathFromPosix(inApps, true), true), VE_OK);
    EXPECT_EQ(source.Open(PathFromPosix(inUpdate, true), false), VE_OK);
    EXPECT_EQ(folder.StageCopyOf(source, VString("My.app"), name), VE_OK);
    if (inExchanged)
    {
        const VKeptName keep{VString("My_old"), VString(".app")};
        EXPECT_EQ(folder.ExchangeItems(name, VString("My.app"), nullptr, &keep), VE_OK);
    }
    else
    {
        const XLinuxFd dir(::open(inApps.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        EXPECT_EQ(XLinuxStaging::RecordReplacement(XLinuxCopyEngine::GetSystemCalls(), dir.Get(),
                                                   to_string(name), "My_old", ".app"),
                  0);
    }
    return to_string(name);
}

// Rewrites the marker of every name claimed in inFolder so (above); the staging item's path.
std::string MarkClaimsAsLeftByAnEarlierHolderOfThisPid(const std::string& inFolder)
{
    std::string staging;
    for (const std::string& name : StagingLeftIn(inFolder))
    {
        if (name.size() > 6 && name.compare(name.size() - 6, 6, ".owner") == 0)
        {
            const std::string item = inFolder + "/" + name.substr(0, name.size() - 6);
            MarkAsLeftByAnEarlierHolderOfThisPid(item);
            if (name.rfind(".partial-", 0) == 0)
            {
                staging = item;
            }
        }
    }
    return staging;
}

// The version a test bundle's executable names: "1.0", "2.0" or "none".
std::string VersionOf(const std::string& inBundle)
{
    const std::string text = ReadWholeFile(inBundle + "/Contents/MacOS/my");
    return text.find("2.0") != std::string::npos   ? std::string("2.0")
           : text.find("1.0") != std::string::npos ? std::string("1.0")
                                                   : std::string("none");
}

// The line that says the item inItem, kept as inBackup, may be either bundle (a process of this
// pid left it).
std::string KeptAsEitherLine(const std::string& inItem, const std::string& inBackup,
                             const std::string& inVersion, const std::string& inInstalledVersion,
                             const std::string& inInstalled)
{
    return "Kept " + inItem + " as the backup " + inBackup +
           ": it is either the copy of the up-to-date application that process " +
           std::to_string(::getpid()) +
           " made or the application that copy replaced, which nothing left proves (its file system keeps no "
           "lasting proof of an item, or the volume was mounted again or made anew, or the system "
           "restarted, or the item was copied since); "
           "it holds version " +
           inVersion + ", and version " + inInstalledVersion + " is installed at " + inInstalled;
}

TEST_F(ApplyUpdate, AnUpdateCutBetweenTheRenamesOfAnExchangeLosesNothing)
{
    const std::string apps = fRoot + "/Apps";
    XLinuxCopyEngine::SetCalls(NoExchangeAndNothingRenamedOnto());
    const Outcome cut = Apply();
    XLinuxCopyEngine::ResetCalls();
    EXPECT_FALSE(cut.fResult);
    ASSERT_FALSE(fs::exists(Installed()));
    // The folder set aside and its marker.
    const std::vector<std::string> left = StagingLeftIn(apps);
    ASSERT_EQ(left.size(), 2u);
    const std::string aside = apps + "/" + (left[0].find(".owner") == std::string::npos ? left[0] : left[1]);
    EXPECT_EQ(Manifest(aside + "/My.app"), fOldManifest);
    MarkAsLeftByAnEarlierHolderOfThisPid(aside);
    // A half-made copy that an earlier holder of this pid left.
    const std::string partial = apps + "/.partial-" + std::to_string(::getpid()) + "-999999";
    fs::create_directories(partial + "/Contents");
    std::ofstream(partial + ".owner")
        << XLinuxStaging::FormatMarker(XLinuxStaging::GetOwnIdentity(fs::path(partial).filename().string()));
    MarkAsLeftByAnEarlierHolderOfThisPid(partial);
    // The user's own hidden folders, named like staging items.
    const std::vector<std::string> users = {".aside-2024-06", ".partial-" + std::to_string(GonePid()) + "-1",
                                            ".x.partial-2023-11"};
    for (const std::string& name : users)
    {
        fs::create_directories(apps + "/" + name + "/Photos");
        std::ofstream(apps + "/" + name + "/Photos/holiday.jpg") << name;
    }

    const Outcome next = Apply();
    EXPECT_TRUE(next.fResult);
    EXPECT_EQ(UpdaterErrors(next), std::vector<VError>{});
    EXPECT_EQ(Manifest(Installed()), fNewManifest);
    EXPECT_EQ(Manifest(Trashed()), fOldManifest);
    EXPECT_TRUE(HasLine(next.fLines, EML_Information,
                        "Put " + Installed() + " back from " + aside + "/My.app, where process " +
                            std::to_string(::getpid()) + " had set it aside before it ended"))
        << ::testing::PrintToString(Messages(next.fLines));
    EXPECT_TRUE(HasLine(next.fLines, EML_Information,
                        "Removed " + partial + ", left by process " + std::to_string(::getpid()) +
                            ", which has ended"))
        << ::testing::PrintToString(Messages(next.fLines));
    EXPECT_EQ(Sorted(StagingLeftIn(apps)), users);
    for (const std::string& name : users)
    {
        EXPECT_EQ(ReadWholeFile(apps + "/" + name + "/Photos/holiday.jpg"), name);
    }

    // Cut after the new bundle went in: what was set aside goes, the installed bundle stays.
    fs::create_directory(aside);
    MakeBundle(aside + "/My.app", "1.0");
    XLinuxStaging::Owner owner = XLinuxStaging::GetOwnIdentity(fs::path(aside).filename().string());
    owner.fStart += 1;
    std::ofstream(aside + ".owner") << XLinuxStaging::FormatMarker(owner);
    VRefPtr<VFolder>(new VFolder(PathFromPosix(apps, true)), true)->RemoveStagingLeftovers();
    EXPECT_EQ(Manifest(Installed()), fNewManifest);
    EXPECT_EQ(Sorted(StagingLeftIn(apps)), users);
}

// A run killed once the exchange put the new bundle in place, before the old one took its backup
// name, leaves the old bundle under the staging name (or, where the swap is two renames, still in
// the folder set aside). The exchange was recorded in the staging name's marker first: once that
// run's process is gone, the next run keeps the old bundle under the first free backup name and
// logs it, never removes it as a leftover copy, and completes its own update. The state a kill
// leaves is made here by the file library's own calls, the markers then rewritten as a process
// that held this pid before would have left them.
TEST_F(ApplyUpdate, AnUpdateCutAfterTheExchangeKeepsTheOldBundleAsItsBackup)
{
    struct Row
    {
        const char* fWhat;
        std::vector<Fault> fFaults;
    };
    const std::vector<Row> rows = {
        {"exchanged in one step", {}},
        {"two renames, the old bundle under the staging name", {{"exchange", 1, 1, EINVAL}}},
        // Its third rename takes the old bundle from the folder set aside to the staging name.
        {"two renames, the old bundle still set aside",
         {{"exchange", 1, 1, EINVAL}, {"renameat2", 3, 3, EIO}}},
    };
    const std::string apps = fRoot + "/Apps";
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        // Installed before the copy is made, as a real bundle is.
        ASSERT_TRUE(test::AwaitLaterBirthTime(Installed()));
        VFolderDesc folder;
        VFolderDesc source;
        ASSERT_EQ(folder.Open(PathFromPosix(apps, true), true), VE_OK);
        ASSERT_EQ(source.Open(PathFromPosix(Update(), true), false), VE_OK);
        VString staging;
        ASSERT_EQ(folder.StageCopyOf(source, VString("My.app"), staging), VE_OK);
        const VKeptName keep{VString("My_old"), VString(".app")};
        {
            StFaults faults(row.fFaults);
            ASSERT_EQ(folder.ExchangeItems(staging, VString("My.app"), nullptr, &keep), VE_OK);
        }
        ASSERT_EQ(Manifest(Installed()), fNewManifest);
        const std::string claimed = MarkClaimsAsLeftByAnEarlierHolderOfThisPid(apps);
        // The markers changed in place: the folder's own time shows a change too.
        fs::create_directory(apps + "/touched");
        fs::remove(apps + "/touched");

        const Outcome next = Apply();
        EXPECT_TRUE(next.fResult);
        EXPECT_EQ(UpdaterErrors(next), std::vector<VError>{});
        EXPECT_EQ(Manifest(Installed()), fNewManifest);
        EXPECT_EQ(Manifest(Backup()), fOldManifest);
        const std::string said = "Kept " + claimed + ", the application that process " +
                                 std::to_string(::getpid()) +
                                 " had replaced before it ended, as the backup " + Backup();
        EXPECT_TRUE(HasLine(next.fLines, EML_Information, said))
            << said << "\n"
            << ::testing::PrintToString(Messages(next.fLines));
        // The run's own backup (the copy it replaced) went to the Trash under the next name.
        EXPECT_EQ(Manifest(fRoot + "/data/Trash/files/My_old0002.app"), fNewManifest);
        EXPECT_EQ(StagingLeftIn(apps), std::vector<std::string>{});

        fs::remove_all(fRoot + "/data/Trash");
        fs::remove_all(Backup());
        fs::remove_all(Installed());
        MakeBundle(Installed(), "1.0");
        ASSERT_EQ(Manifest(Installed()), fOldManifest);
    }
}

// A run recorded the exchange of its staging copy with the installed bundle and was killed before it
// (the state made with the library's own calls, the markers rewritten as an earlier holder of this
// pid left them); the install folder was then copied file by file on the same file system and put
// back in its place (a restore from a backup), so that the copy under the staging name has another
// number, as the replaced bundle would. Nothing proves which bundle it is: the next run keeps it
// under the first free backup name with the line that says it may be either, never as the
// application replaced, and its own backup (the version it replaces) goes to the Trash.
TEST_F(ApplyUpdate, AStagingCopyCopiedSinceItsRecordIsKeptAsEither)
{
    const std::string apps = fRoot + "/Apps";
    const std::string staging = StageAndRecordExchange(apps, Update(), false);
    ASSERT_FALSE(HasFailure());
    MarkClaimsAsLeftByAnEarlierHolderOfThisPid(apps);
    ASSERT_EQ(std::system(("cp -a '" + apps + "' '" + apps + ".restored' && rm -r '" + apps + "' && mv '" +
                           apps + ".restored' '" + apps + "'")
                              .c_str()),
              0);

    const Outcome next = Apply();
    EXPECT_TRUE(next.fResult) << ::testing::PrintToString(Messages(next.fLines));
    EXPECT_EQ(UpdaterErrors(next), std::vector<VError>{});
    EXPECT_EQ(Manifest(Installed()), fNewManifest);
    const std::string said =
        KeptAsEitherLine(apps + "/" + staging, apps + "/My_old0001.app", "2.0", "1.0", Installed());
    EXPECT_TRUE(HasLine(next.fLines, EML_Information, said))
        << said << "\n"
        << ::testing::PrintToString(Messages(next.fLines));
    EXPECT_EQ(Manifest(apps + "/My_old0001.app"), fNewManifest) << "the copy, kept";
    EXPECT_EQ(Manifest(fRoot + "/data/Trash/files/My_old0002.app"), fOldManifest) << "the run's own backup";
    EXPECT_EQ(StagingLeftIn(apps), std::vector<std::string>{});
}

// On exFAT through FUSE an inode number is a FUSE node ID, handed out afresh in lookup order at
// each mount (and again within a mount once an item left the kernel's cache), and on any FUSE
// mount the numbers are the server's to make. A run recorded the exchange of its staging copy with
// the installed bundle and was killed after it (the staging name holds the old bundle) or before it
// (the staging name holds the copy); the state is made with the library's own calls, the markers
// rewritten as an earlier holder of this pid left them. Whether the volume is then mounted again
// and 0 to 3 of its items are looked up before the next run, or stays mounted, the recorded number
// proves nothing, whatever the staging name holds now: the item is kept under the first free backup
// name, and the line says that it may be either bundle, with both versions. The old version is
// never removed.
TEST_F(ApplyUpdate, OnExfatThroughFuseAnItemAStagingRecordNoLongerProvesIsKept)
{
    struct Row
    {
        const char* fWhat;
        bool fExchanged;
        bool fMountedAgain;
        int fLookups;
    };
    const std::vector<Row> rows = {
        {"exchanged, mounted again, nothing looked up", true, true, 0},
        {"exchanged, mounted again, one item looked up", true, true, 1},
        {"exchanged, mounted again, two items looked up", true, true, 2},
        {"exchanged, mounted again, three items looked up", true, true, 3},
        {"exchanged, on the same mount", true, false, 0},
        {"not exchanged, mounted again, one item looked up", false, true, 1},
        {"not exchanged, on the same mount", false, false, 0},
    };
    const std::string update = fRoot + "/New/Plain.app";
    MakeBundle(update, "2.0", false);
    int made = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        const std::string image = fRoot + "/exfat" + std::to_string(++made) + ".img";
        const std::string mount = fRoot + "/fuse" + std::to_string(made);
        const std::string apps = mount + "/Apps";
        const std::string installed = apps + "/My.app";
        auto first = std::make_unique<StFuseImage>(StFuseImage::EKind::kExfat, image, mount);
        if (!first->IsMounted())
        {
            GTEST_SKIP() << "no FUSE exFAT here: " << first->GetReason();
        }
        MakeBundle(installed, "1.0", false);
        // Mounted again before the run that is cut, so that its copy gets one of the first node IDs
        // (after the bundle's and two of its items', looked up as a run's checks do), which a later
        // mount hands out again to the item the lookups there reach at the same count.
        first.reset();
        first = std::make_unique<StFuseImage>(StFuseImage::EKind::kExfat, image, mount, "");
        ASSERT_TRUE(first->IsMounted()) << first->GetReason();
        for (const std::string& item : {installed, installed + "/Contents"})
        {
            struct stat status = {};
            ASSERT_EQ(::stat(item.c_str(), &status), 0);
        }
        const std::string staging = StageAndRecordExchange(apps, update, row.fExchanged);
        ASSERT_FALSE(HasFailure());
        ASSERT_EQ(VersionOf(apps + "/" + staging), row.fExchanged ? "1.0" : "2.0");
        MarkClaimsAsLeftByAnEarlierHolderOfThisPid(apps);
        std::unique_ptr<StFuseImage> second;
        if (row.fMountedAgain)
        {
            first.reset();
            second = std::make_unique<StFuseImage>(StFuseImage::EKind::kExfat, image, mount, "");
            ASSERT_TRUE(second->IsMounted()) << second->GetReason();
            const std::vector<std::string> looked = {apps, installed, installed + "/Contents"};
            for (int index = 0; index < row.fLookups; ++index)
            {
                struct stat status = {};
                ASSERT_EQ(::stat(looked[static_cast<size_t>(index)].c_str(), &status), 0);
            }
        }
        SetBundles(installed, update);
        const Outcome next = Apply();
        EXPECT_TRUE(next.fResult) << ::testing::PrintToString(Messages(next.fLines));
        EXPECT_EQ(UpdaterErrors(next), std::vector<VError>{});
        EXPECT_EQ(VersionOf(installed), "2.0");
        const std::string kept = row.fExchanged ? "1.0" : "2.0";
        const std::string said = KeptAsEitherLine(apps + "/" + staging, apps + "/My_old0001.app", kept,
                                                  row.fExchanged ? "2.0" : "1.0", installed);
        EXPECT_TRUE(HasLine(next.fLines, EML_Information, said))
            << said << "\n"
            << ::testing::PrintToString(Messages(next.fLines));
        EXPECT_EQ(VersionOf(apps + "/My_old0001.app"), kept);
        // The run's own backup: what it replaced.
        EXPECT_EQ(VersionOf(mount + "/.Trash-" + std::to_string(::getuid()) + "/files/My_old0002.app"),
                  row.fExchanged ? "2.0" : "1.0");
        EXPECT_EQ(StagingLeftIn(apps), std::vector<std::string>{});
        second.reset();
        first.reset();
        fs::remove(image);
    }
}

// mergerfs mounted with use_ino numbers items as it likes; with inodecalc=path-hash, by a hash of
// their path (so does its default, hybrid-hash, for folders). A run killed between the exchange and
// the backup rename leaves the old bundle under the staging name, where it shows the number the
// copy had there, which the staging marker recorded (the state is made with the library's own
// calls, the markers rewritten as an earlier holder of this pid left them; the attribute cache is
// off, so that the numbers are the server's at once, as they are for any run a second later). The
// next run on the same mount keeps the old bundle under the first free backup name, with the line
// that says it may be either bundle, and never removes it.
TEST_F(ApplyUpdate, OnAFuseMountNumberingByPathTheOldBundleUnderTheStagingNameIsKept)
{
    const std::string mount = fRoot + "/pool";
    const StMergerfsMount pool(fRoot + "/branch", mount, "use_ino,inodecalc=path-hash,cache.attr=0");
    if (!pool.IsMounted())
    {
        GTEST_SKIP() << "no mergerfs mount here: " << pool.GetReason();
    }
    const std::string apps = mount + "/Apps";
    const std::string installed = apps + "/My.app";
    MakeBundle(installed, "1.0");
    const std::string staging = StageAndRecordExchange(apps, Update(), true);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(VersionOf(apps + "/" + staging), "1.0");
    ASSERT_EQ(VersionOf(installed), "2.0");
    XLinuxStaging::Owner owner;
    ASSERT_TRUE(XLinuxStaging::ParseMarker(ReadWholeFile(apps + "/" + staging + ".owner"), owner));
    ASSERT_EQ(owner.fJournal.size(), 1u);
    struct stat now = {};
    ASSERT_EQ(::lstat((apps + "/" + staging).c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, owner.fJournal[0].fInode) << "the mount does not number items by their path";
    MarkClaimsAsLeftByAnEarlierHolderOfThisPid(apps);

    SetBundles(installed, Update());
    const Outcome next = Apply();
    EXPECT_TRUE(next.fResult) << ::testing::PrintToString(Messages(next.fLines));
    EXPECT_EQ(UpdaterErrors(next), std::vector<VError>{});
    EXPECT_EQ(VersionOf(installed), "2.0");
    EXPECT_EQ(VersionOf(apps + "/My_old0001.app"), "1.0");
    const std::string said =
        KeptAsEitherLine(apps + "/" + staging, apps + "/My_old0001.app", "1.0", "2.0", installed);
    EXPECT_TRUE(HasLine(next.fLines, EML_Information, said))
        << said << "\n"
        << ::testing::PrintToString(Messages(next.fLines));
    EXPECT_EQ(StagingLeftIn(apps), std::vector<std::string>{});
}

// Leftovers of gone runs that a run does not remove are logged, each once per process: another
// user's (kept), and an exchange that can be neither completed nor undone (both sides kept, where
// they are).
TEST_F(ApplyUpdate, LeftoversARunDoesNotRemoveAreLoggedOnce)
{
    const std::string apps = fRoot + "/Apps";
    const pid_t gone = GonePid();
    const std::string prefix = std::to_string(gone) + "-";
    auto leave = [&](const std::string& inItem, const std::vector<XLinuxStaging::Move>& inJournal)
    {
        fs::create_directories(apps + "/" + inItem + "/My.app/Contents");
        std::ofstream(apps + "/" + inItem + "/My.app/Contents/kept") << inItem;
        XLinuxStaging::Owner owner = XLinuxStaging::GetOwnIdentity(inItem);
        owner.fPid = gone;
        owner.fJournal = inJournal;
        std::ofstream(apps + "/" + inItem + ".owner") << XLinuxStaging::FormatMarker(owner);
    };
    // An exchange cut while the new item went in, its staging item not beside it.
    XLinuxStaging::Move exchange;
    exchange.fKind = XLinuxStaging::Move::Kind::kExchange;
    exchange.fTo = "My.app";
    exchange.fPhases = {XLinuxStaging::Move::Phase::kAside, XLinuxStaging::Move::Phase::kIn};
    leave(".aside-" + prefix + "1", {exchange});
    // Another user's.
    const bool root = ::geteuid() == 0;
    const std::string others = apps + "/.partial-" + prefix + "3";
    if (root)
    {
        leave(".partial-" + prefix + "3", {});
        ASSERT_EQ(std::system(("chown -R 4711:4711 '" + others + "' '" + others + ".owner'").c_str()), 0);
    }

    const Outcome first = Apply();
    EXPECT_TRUE(first.fResult);
    const Outcome second = Apply();
    EXPECT_TRUE(second.fResult);
    const std::string aside = apps + "/.aside-" + prefix + "1";
    const std::vector<std::pair<int32_t, std::string>> lines = {
        {EML_Error, "Kept " + aside + "/My.app and " + Installed() + " as they are: process " +
                        std::to_string(gone) +
                        " ended while exchanging them, and the exchange can be neither completed nor undone"},
        {EML_Information, "Kept " + others + ", left by another user (uid 4711)"},
    };
    for (const auto& [level, line] : lines)
    {
        if (!root && line.find("another user") != std::string::npos)
        {
            continue;
        }
        EXPECT_TRUE(HasLine(first.fLines, level, line)) << line << "\n"
                                                        << ::testing::PrintToString(Messages(first.fLines));
        EXPECT_FALSE(HasLine(second.fLines, level, line)) << line;
    }
    EXPECT_EQ(ReadWholeFile(aside + "/My.app/Contents/kept"), ".aside-" + prefix + "1");
    if (root)
    {
        EXPECT_EQ(ReadWholeFile(others + "/My.app/Contents/kept"), ".partial-" + prefix + "3");
    }
    EXPECT_EQ(Manifest(Installed()), fNewManifest);
}

// The rename of the replaced bundle to its backup name fails, and so does the exchange back: the
// up-to-date bundle stays installed. It is restarted, the replaced one is kept where the exchange
// left it (not trashed), and the log says which version is installed and where the other one is.
// The run fails with the rename's error last, which the alert shows.
int sExchanges = 0;

XLinuxCopyCalls NoBackupNameAndNoWayBack()
{
    XLinuxCopyCalls calls = XLinuxCopyEngine::GetSystemCalls();
    calls.fRenameat2 = [](int inFromDir, const char* inFrom, int inToDir, const char* inTo, unsigned inFlags)
    {
        const bool exchange = (inFlags & RENAME_EXCHANGE) != 0;
        if ((exchange && ++sExchanges > 1) || (!exchange && std::strstr(inTo, "_old0") != nullptr))
        {
            errno = EIO;
            return -1;
        }
        return ::renameat2(inFromDir, inFrom, inToDir, inTo, inFlags);
    };
    return calls;
}

TEST_F(ApplyUpdate, WhenNeitherBackupNorWayBackWorksTheInstalledBundleIsRestarted)
{
    sExchanges = 0;
    XLinuxCopyEngine::SetCalls(NoBackupNameAndNoWayBack());
    const Outcome outcome = Apply();
    XLinuxCopyEngine::ResetCalls();
    EXPECT_EQ(sExchanges, 2);
    EXPECT_FALSE(outcome.fResult);
    EXPECT_EQ(UpdaterErrors(outcome), std::vector<VError>{VE_UPDATER_RENAME_FAILED});
    ASSERT_FALSE(outcome.fErrors.empty());
    EXPECT_EQ(outcome.fErrors.back(), VE_UPDATER_RENAME_FAILED);

    EXPECT_EQ(Manifest(Installed()), fNewManifest);
    EXPECT_EQ(ReadRecordedArguments(fRoot + "/records/opener.args"),
              (std::vector<std::string>{"-a", Installed() + "/"}));
    EXPECT_TRUE(HasLine(outcome.fLines, EML_Information, "Up-to-date application restarted"));
    // Kept alone, without the marker that would let a later run's clean-up remove it.
    const std::vector<std::string> kept = StagingLeftIn(fRoot + "/Apps");
    ASSERT_EQ(kept.size(), 1u);
    const std::string keptPath = fRoot + "/Apps/" + kept[0];
    EXPECT_EQ(Manifest(keptPath), fOldManifest);
    EXPECT_TRUE(HasLine(outcome.fLines, EML_Error,
                        "Version 2.0 is installed at " + Installed() +
                            "; the other version, 1.0, is kept at " + keptPath))
        << ::testing::PrintToString(Messages(outcome.fLines));
    EXPECT_FALSE(fs::exists(fRoot + "/data/Trash/files"));
    fs::remove_all(keptPath);
}

// ---------------------------------------------------------------------------------------------
// The designed waits (slow)
// ---------------------------------------------------------------------------------------------

// The designed waits: a rename that stays busy is tried five times, 3 s apart.
TEST_F(ApplyUpdate, SlowBusyRenameIsTriedFiveTimes)
{
    sEngine->_SetApplyWaitsForTest(500, 60000, 1000, 3000);
    // Four pauses of 3 s between five attempts.
    StFaults faults({{"exchange", 1, INT_MAX, EBUSY}});
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = Apply();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(UpdaterErrors(outcome).size(), 5u);
    EXPECT_GE(elapsed, std::chrono::seconds(12));
    EXPECT_LT(elapsed, test::Scaled(std::chrono::seconds(20)));
    ExpectOldInPlace();
}

// A caller that never quits: the engine gives up once the wait's limit has passed, polling the
// process list, and changes nothing. The limit is the designed minute (checked on an engine as
// made, before any test shortened it); the wait itself runs with a limit of 6 s, so that the case stays
// short.
TEST_F(ApplyUpdate, ACallerThatNeverQuitsIsGivenUpOnAtTheLimit)
{
    EXPECT_EQ(sDesignedWait, (std::array<int32_t, 3>{500, 60000, 1000})) << "poll, limit, settling pause";
    sEngine->_SetApplyWaitsForTest(500, 6000, 1000, 3000);
    const pid_t caller = Spawn({"/bin/sleep", "600"});
    sEngine->fCallerPid = caller;
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = Apply();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ::kill(caller, SIGKILL);
    int status = 0;
    ::waitpid(caller, &status, 0);
    EXPECT_EQ(outcome.fErrors, (std::vector<VError>{VE_UPDATER_WAIT_TIMED_OUT, VE_UPDATER_WAIT_TIMED_OUT}));
    EXPECT_GE(elapsed, std::chrono::seconds(6));
    EXPECT_LT(elapsed, test::Scaled(std::chrono::seconds(11)));
    ExpectOldInPlace();
}

} // namespace
} // namespace zorn
