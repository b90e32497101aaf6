/*
 * Tests the folder class against a real Linux file system, each test in a fresh temporary folder
 * made by the fixture. Trees are built with plain system calls and the support helpers, changed
 * through VFolder, and then compared with tree descriptions or raw reads. Failures are injected by
 * swapping the copy engine's system calls for ones that fail with EIO after a set number of
 * data-copy calls; TearDown always puts the real calls back. Several tests fork children, to race
 * folder creation or to kill a replacing copy at random moments. Expected errors are caught in a
 * StErrorContextInstaller scope and read back from its error list.
 */
#include "tests/toolbox/files/TreeTestSupport.h"
#include "tests/toolbox/kernel/TaskTestSupport.h"
#include "toolbox/files/VFSObjectIterator.h"
#include "toolbox/files/VFileError.h"
#include "toolbox/files/VFileSystem.h"
#include "toolbox/files/VFolder.h"
#include "toolbox/files/linux/XLinuxCopyEngine.h"
#include "toolbox/files/linux/XLinuxStaging.h"
#include "toolbox/json/VJSONObject.h"
#include "toolbox/json/VJSONValue.h"
#include "toolbox/kernel/errors/VErrorContext.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace zorn;
using namespace zorn::test;

namespace
{

// The caller owns the new folder's reference; the tests wrap it in a VRefPtr that takes it over,
// or release it themselves.
VFolder* FolderAt(const std::string& inPosixPath)
{
    // A trailing slash is added when the path lacks one, e.g. "/tmp/x" becomes "/tmp/x/", while
    // "/tmp/x/" is kept as it is.
    return new VFolder(VString((inPosixPath.back() == '/' ? inPosixPath : inPosixPath + "/").c_str()),
                       FPS_POSIX);
}

// The copy engine's calls failing from the inNth call of copy_file_range on with EIO (reflinks
// refused so that data goes through it).
int sFailAt = 0;
// The lambdas below capture nothing, so the failure point and the running count live in these
// globals; FailingCalls resets the count each time it is called.
int sCalls = 0;
// Starts from the engine's real calls and overrides two of them. With inNth 2, the first
// copy_file_range call goes through and the second and every later one fail; with inNth 1, every
// call fails.
XLinuxCopyCalls FailingCalls(int inNth)
{
    sFailAt = inNth;
    sCalls = 0;
    XLinuxCopyCalls calls = XLinuxCopyEngine::GetSystemCalls();
    calls.fFiclone = [](int, int)
    {
        errno = EOPNOTSUPP;
        return -1;
    };
    calls.fCopyFileRange = [](int inIn, loff_t* inInOff, int inOut, loff_t* inOutOff, size_t inSize,
                              unsigned inFlags) -> ssize_t
    {
        // The count is taken before the comparison, so sCalls is the number of this call, counting
        // from 1, and failure persists from the nth call on.
        if (++sCalls >= sFailAt)
        {
            errno = EIO;
            return -1;
        }
        // Below the failure point the real system call does the copy, so data written before the
        // failure is genuine.
        return ::copy_file_range(inIn, inInOff, inOut, inOutOff, inSize, inFlags);
    };
    return calls;
}

// The folder errors pushed in a scope, by code.
std::vector<VError> Codes(const StErrorContextInstaller& inScope)
{
    // Codes are kept in the error list's order and with duplicates, so a comparison with a
    // one-element vector also proves that exactly one error was pushed.
    std::vector<VError> codes;
    for (const VErrorBase* error : inScope.GetContext()->GetErrorList())
    {
        codes.push_back(error->GetError());
    }
    return codes;
}

// A fresh mkdtemp folder per test, holding an "outside" folder with one file. Each bundle links to
// "outside", so tests can check that copies, deletes and rollbacks never reach through that link.
class Folder : public TaskManagerTest
{
protected:
    void SetUp() override
    {
        TaskManagerTest::SetUp();
        // mkdtemp overwrites the X's in place, so the template must be a writable array rather
        // than a string literal.
        char folder[] = "/tmp/zorn-vfolder-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        fFolder = folder;
        ASSERT_EQ(::mkdir(PathOf("outside").c_str(), 0755), 0);
        Write(PathOf("outside/shared"), "shared");
    }
    void TearDown() override
    {
        // The calls are reset here as well, so that a test ending on a failed ASSERT while failing
        // calls are installed does not pass them on to the next test.
        XLinuxCopyEngine::ResetCalls();
        // Write and search permission is restored first, so that rm can empty any folder a test
        // left unwritable. Errors of both commands are ignored.
        std::system(("chmod -R u+rwx " + fFolder + " 2>/dev/null; rm -rf " + fFolder).c_str());
        TaskManagerTest::TearDown();
    }
    std::string PathOf(const std::string& inName) const { return fFolder + "/" + inName; }

    // An application bundle as the updater meets it.
    void MakeBundle(const std::string& inRoot, const std::string& inVersion)
    {
        // Makes only the parent, e.g. ".../new" for ".../new/My.app". The bundle root itself comes
        // from the loop's "" entry, whose mkdir fails if the root already exists.
        ASSERT_EQ(std::system(("mkdir -p " + inRoot.substr(0, inRoot.find_last_of('/'))).c_str()), 0);
        // The list runs from parent to child, because mkdir makes one level at a time.
        for (const char* folder :
             {"", "/Contents", "/Contents/MacOS", "/Contents/Resources", "/Contents/Resources/en.lproj",
              "/Contents/Frameworks", "/Contents/Frameworks/F.framework",
              "/Contents/Frameworks/F.framework/Versions", "/Contents/Frameworks/F.framework/Versions/A"})
        {
            ASSERT_EQ(::mkdir((inRoot + folder).c_str(), 0755), 0);
        }
        // The version is written into every file, so two bundles of different versions differ in
        // content but not in layout.
        Write(inRoot + "/Contents/Info.plist",
              "<plist><dict><key>V</key><string>" + inVersion + "</string></dict>");
        Write(inRoot + "/Contents/MacOS/my", "#!/bin/sh\necho " + inVersion + "\n");
        ASSERT_EQ(::chmod((inRoot + "/Contents/MacOS/my").c_str(), 0755), 0);
        // The large files end with the version, so two versions differ only after their first
        // 200000 or 100000 bytes.
        Write(inRoot + "/Contents/Resources/en.lproj/Localizable.strings",
              std::string(200000, 's') + inVersion);
        Write(inRoot + "/Contents/Frameworks/F.framework/Versions/A/F", std::string(100000, 'f') + inVersion);
        // Relative framework-style links: Current points to "A", and F points through Current, a
        // chain a copy must keep as links.
        ASSERT_EQ(::symlink("A", (inRoot + "/Contents/Frameworks/F.framework/Versions/Current").c_str()), 0);
        ASSERT_EQ(::symlink("Versions/Current/F", (inRoot + "/Contents/Frameworks/F.framework/F").c_str()),
                  0);
        // A hidden entry, a read-only file (mode 0444) and an absolute link out of the bundle
        // complete what a copy must keep.
        Write(inRoot + "/Contents/.hidden", "h" + inVersion);
        Write(inRoot + "/Contents/readonly", "r" + inVersion);
        ASSERT_EQ(::chmod((inRoot + "/Contents/readonly").c_str(), 0444), 0);
        ASSERT_EQ(::symlink(PathOf("outside").c_str(), (inRoot + "/Contents/outside").c_str()), 0);
    }

    // The absolute path of this test's temporary folder, with no trailing slash.
    std::string fFolder;
};

// ---------------------------------------------------------------------------------------------
// The updater's sequences
// ---------------------------------------------------------------------------------------------

TEST_F(Folder, BackupRenameNeverReplaces)
{
    MakeBundle(PathOf("My.app"), "1");
    const std::vector<std::string> before = Describe(PathOf("My.app"), false);
    VRefPtr<VFolder> app(FolderAt(PathOf("My.app")), true);

    // SetFolderName with false keeps the extension, so "My.app" becomes "My_old0001.app", as the
    // next check shows.
    VFilePath backupPath(app->GetPath());
    ASSERT_TRUE(backupPath.SetFolderName(VString("My_old0001"), false));
    VString backupName;
    backupPath.GetName(backupName);
    EXPECT_TRUE(backupName.EqualToStringRaw(VString("My_old0001.app")));

    // The name is taken: refused, reported with the name, nothing moved.
    ASSERT_EQ(::mkdir(PathOf("My_old0001.app").c_str(), 0755), 0);
    {
        StErrorContextInstaller scope;
        // A non-null sentinel, so the check below proves that Rename writes nullptr on failure
        // rather than leaving the pointer untouched.
        VFolder* renamed = reinterpret_cast<VFolder*>(1);
        EXPECT_EQ(app->Rename(backupName, &renamed), VE_FOLDER_CANNOT_RENAME);
        EXPECT_EQ(renamed, nullptr);
        const auto& errors = scope.GetContext()->GetErrorList();
        ASSERT_FALSE(errors.empty());
        // The refusal carries the new name as its "newname" parameter.
        EXPECT_EQ(Parameter(errors.back(), "newname"), "My_old0001.app");
    }
    EXPECT_EQ(Describe(PathOf("My.app"), false), before);
    ASSERT_EQ(::rmdir(PathOf("My_old0001.app").c_str()), 0);

    VFolder* backup = nullptr;
    // Once the name is free the rename succeeds; the returned folder carries a reference that is
    // released at the end.
    EXPECT_EQ(app->Rename(backupName, &backup), VE_OK);
    ASSERT_NE(backup, nullptr);
    EXPECT_FALSE(app->Exists());
    EXPECT_TRUE(backup->Exists());
    EXPECT_EQ(Describe(PathOf("My_old0001.app"), false), before);
    // Released by hand, since this raw pointer is not held by a VRefPtr.
    backup->Release();
}

TEST_F(Folder, InstallCopyMatchesTheSourceAndCpArchive)
{
    MakeBundle(PathOf("new/My.app"), "2");
    // A hard link, an extended attribute and an old modification time are added, all things an
    // archive copy keeps; cp -a then makes the reference to compare against.
    ASSERT_EQ(
        ::link(PathOf("new/My.app/Contents/MacOS/my").c_str(), PathOf("new/My.app/Contents/my-too").c_str()),
        0);
    ASSERT_EQ(::setxattr(PathOf("new/My.app/Contents/Info.plist").c_str(), "user.note", "kept", 4, 0), 0);
    SetMtime(PathOf("new/My.app/Contents/Info.plist"), 1000000000);
    ASSERT_EQ(std::system(("cp -a " + PathOf("new/My.app") + " " + PathOf("reference")).c_str()), 0);

    VRefPtr<VFolder> source(FolderAt(PathOf("new/My.app")), true);
    // None of the three levels exists yet; CreateRecursive makes them all before the copy.
    VRefPtr<VFolder> parent(FolderAt(PathOf("Applications/Tools/Mine")), true);
    EXPECT_EQ(parent->CreateRecursive(), VE_OK);
    VFolder* installed = nullptr;
    EXPECT_EQ(source->CopyTo(*parent, VString("My.app"), &installed, VFolder::kCopyReplace), VE_OK);
    ASSERT_NE(installed, nullptr);
    EXPECT_TRUE(installed->Exists());
    installed->Release();

    // The flag passed to Describe is true only when the effective uid is 0, because only root can
    // give a copy another user's owner.
    const bool owners = ::geteuid() == 0;
    const std::string copy = PathOf("Applications/Tools/Mine/My.app");
    EXPECT_EQ(Describe(copy, owners), Describe(PathOf("new/My.app"), owners));
    EXPECT_EQ(Describe(copy, owners), Describe(PathOf("reference"), owners));
    // --no-dereference makes diff compare links as links, so a link copied as its target's
    // contents would show up as a difference.
    EXPECT_EQ(std::system(("diff -r --no-dereference " + copy + " " + PathOf("reference")).c_str()), 0);
    // The parent holds the copy alone, so no staging item was left beside it.
    EXPECT_EQ(List(PathOf("Applications/Tools/Mine")), std::vector<std::string>{"My.app"})
        << "no staging left";
}

TEST_F(Folder, FailedInstallRollsBackToTheOriginal)
{
    MakeBundle(PathOf("Apps/My.app"), "1");
    MakeBundle(PathOf("new/My.app"), "2");
    // Snapshots taken before anything changes; "outside" is snapshotted too, to prove that no step
    // followed the bundle's link into it.
    const std::vector<std::string> original = Describe(PathOf("Apps/My.app"), true);
    const std::vector<std::string> outside = Describe(PathOf("outside"), true);

    VRefPtr<VFolder> installed(FolderAt(PathOf("Apps/My.app")), true);
    VRefPtr<VFolder> apps(FolderAt(PathOf("Apps")), true);
    VRefPtr<VFolder> source(FolderAt(PathOf("new/My.app")), true);
    VFolder* backup = nullptr;
    // As in an update, the installed bundle is first renamed to the backup name, so the copy below
    // lands on a free name.
    ASSERT_EQ(installed->Rename(VString("My_old0001.app"), &backup), VE_OK);
    VRefPtr<VFolder> backupFolder(backup, true);

    // The copy fails half-way, both the native copy and the item-by-item one.
    XLinuxCopyEngine::SetCalls(FailingCalls(2));
    {
        StErrorContextInstaller scope;
        EXPECT_NE(source->CopyTo(*apps, VString("My.app"), nullptr, VFolder::kCopyReplace), VE_OK);
    }
    // Reset before the rollback, so that the rollback's own calls are real ones.
    XLinuxCopyEngine::ResetCalls();
    // Roll back: the install location goes, the backup takes its name again.
    if (installed->Exists())
    {
        EXPECT_EQ(installed->Delete(true), VE_OK);
    }
    // The backup takes back the original name, leaving the tree as it was at the start.
    EXPECT_EQ(backupFolder->Rename(VString("My.app")), VE_OK);

    EXPECT_EQ(Describe(PathOf("Apps/My.app"), true), original);
    EXPECT_EQ(Describe(PathOf("outside"), true), outside);
    EXPECT_EQ(List(PathOf("Apps")), std::vector<std::string>{"My.app"});
}

TEST_F(Folder, ReplacingCopyKeepsTheOldTargetWhenItFails)
{
    MakeBundle(PathOf("Apps/My.app"), "1");
    MakeBundle(PathOf("new/My.app"), "2");
    const std::vector<std::string> original = Describe(PathOf("Apps/My.app"), true);
    VRefPtr<VFolder> apps(FolderAt(PathOf("Apps")), true);
    VRefPtr<VFolder> source(FolderAt(PathOf("new/My.app")), true);

    // With 1, the very first data-copy call fails; with 3, the failure comes after some data has
    // been copied. Both must leave the old target whole.
    for (int nth : {1, 3})
    {
        SCOPED_TRACE(nth);
        XLinuxCopyEngine::SetCalls(FailingCalls(nth));
        // One error scope per round, so each failed copy's errors are collected apart from the
        // other round's.
        StErrorContextInstaller scope;
        EXPECT_NE(source->CopyTo(*apps, VString("My.app"), nullptr, VFolder::kCopyReplace), VE_OK);
        XLinuxCopyEngine::ResetCalls();
        EXPECT_EQ(Describe(PathOf("Apps/My.app"), true), original);
        EXPECT_EQ(List(PathOf("Apps")), std::vector<std::string>{"My.app"}) << "no staging left";
    }
    // Without a failure the old tree is replaced whole (no merge): an item only the old one has
    // is gone.
    Write(PathOf("Apps/My.app/Contents/only-old"), "o");
    // kCopyReplace over an existing target gives exactly the source tree, so only-old disappears.
    EXPECT_EQ(source->CopyTo(*apps, VString("My.app"), nullptr, VFolder::kCopyReplace), VE_OK);
    EXPECT_EQ(Describe(PathOf("Apps/My.app"), true), Describe(PathOf("new/My.app"), true));
    EXPECT_EQ(List(PathOf("Apps")), std::vector<std::string>{"My.app"});
    // Without option 4 the contents are merged into the existing target.
    Write(PathOf("Apps/My.app/Contents/only-old"), "o");
    ASSERT_EQ(std::system(("rm -rf " + PathOf("Apps/My.app/Contents/Resources")).c_str()), 0);
    {
        StErrorContextInstaller scope;
        // The result is ignored; only the merged tree is checked.
        source->CopyTo(*apps, VString("My.app"), nullptr, VFolder::kCopyGoOnAfterError);
    }
    // The old item survives, which a whole replacement would not allow.
    EXPECT_EQ(Read(PathOf("Apps/My.app/Contents/only-old")), "o");
    EXPECT_TRUE(Exists(PathOf("Apps/My.app/Contents/Resources/en.lproj/Localizable.strings")));
}

TEST_F(Folder, KilledReplacingCopyLeavesTheOldTargetOrTheNew)
{
    // A bundle of some 300 files, so that a random kill lands before, inside or after the copy.
    MakeBundle(PathOf("new/My.app"), "2");
    // 10 folders of 30 files each, sized file*512 bytes, from 0 up to 29*512 = 14848 bytes.
    for (int folder = 0; folder < 10; ++folder)
    {
        const std::string sub = PathOf("new/My.app/Contents/Resources/r" + std::to_string(folder));
        ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
        for (int file = 0; file < 30; ++file)
        {
            Write(sub + "/" + std::to_string(file), std::string(static_cast<size_t>(file) * 512, 'r'));
        }
    }
    MakeBundle(PathOf("old/My.app"), "1");
    const std::vector<std::string> oldTree = Describe(PathOf("old/My.app"), false);
    const std::vector<std::string> newTree = Describe(PathOf("new/My.app"), false);
    ASSERT_EQ(::mkdir(PathOf("Apps").c_str(), 0755), 0);
    const std::string target = PathOf("Apps/My.app");
    VRefPtr<VFolder> apps(FolderAt(PathOf("Apps")), true);
    VRefPtr<VFolder> source(FolderAt(PathOf("new/My.app")), true);
    // Puts the old bundle back in place of whatever the target holds.
    const std::string restore =
        "rm -rf '" + target + "' && cp -a '" + PathOf("old/My.app") + "' '" + target + "'";
    ASSERT_EQ(std::system(restore.c_str()), 0);
    // A child that makes the replacing copy; it says when it begins, since a fork of this
    // process is slow to get going and the kills are to fall inside the copy itself.
    auto startCopy = [&]
    {
        // The child writes one byte just before the copy begins, so the parent's timing starts at
        // the copy and not at the slow start of the fork.
        int ready[2] = {-1, -1};
        EXPECT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        if (child == 0)
        {
            ::close(ready[0]);
            // If the byte cannot be written the child still copies but exits with 1, so a first
            // run that was never timed right fails its check.
            const bool told = ::write(ready[1], "r", 1) == 1;
            // The child uses the parent's source and apps objects, which it inherits through fork.
            // It leaves through _exit, so no exit handlers of the test process run in the child.
            const VError code = source->CopyTo(*apps, VString("My.app"), nullptr, VFolder::kCopyReplace);
            ::_exit(told && code == VE_OK ? 0 : 1);
        }
        ::close(ready[1]);
        char byte = 0;
        // Blocks until the child has sent its byte.
        EXPECT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        return child;
    };
    // One whole copy gives the span over which the kills are spread (and a quarter beyond).
    pid_t child = startCopy();
    // The span runs from the child's signal to its reaping, i.e. one full replacing copy plus the
    // child's exit.
    const auto started = std::chrono::steady_clock::now();
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const auto span =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    // The timed run must succeed and produce the new tree, or the span would not measure a real
    // copy.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(Describe(target, false), newTree);
    ASSERT_EQ(std::system(restore.c_str()), 0);
    // A fixed seed makes the sequence of kill delays the same on every run.
    std::mt19937 random(4242);
    for (int round = 0; round < 15; ++round)
    {
        child = startCopy();
        // The delay is drawn from 0 up to five quarters of the span; e.g. a span of 8000 µs gives
        // random() % 10001, i.e. 0 to 10000 µs, so some kills land after the copy is done.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (span.count() * 5 / 4 + 1)));
        ::kill(child, SIGKILL);
        ASSERT_EQ(::waitpid(child, nullptr, 0), child);
        const std::vector<std::string> found = Describe(target, false);
        // Killed at any moment, the target is the whole old tree or the whole new one, never a mix
        // or nothing.
        EXPECT_TRUE(found == oldTree || found == newTree)
            << "round " << round << ": a mixed or missing target";
        // Any target other than the old tree is restored, so every round starts from the old
        // bundle.
        if (found != oldTree)
        {
            ASSERT_EQ(std::system(restore.c_str()), 0);
        }
    }
    // The next replacing copy takes away what the killed ones left beside the target.
    EXPECT_EQ(source->CopyTo(*apps, VString("My.app"), nullptr, VFolder::kCopyReplace), VE_OK);
    EXPECT_EQ(Describe(target, false), newTree);
    EXPECT_EQ(List(PathOf("Apps")), std::vector<std::string>{"My.app"}) << "no staging left";
}

// A pid that no process has (any more).
pid_t GonePid()
{
    // The child exits at once and is reaped before returning, so its pid no longer names a running
    // process.
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return child;
}

// Hidden items beside a bundle, some named like staging items, each with or without a marker:
// the clean-up touches only what a marker proves left by a process that is gone, and reports
// each item it removes or puts back.
TEST_F(Folder, StagingLeftoversAreTouchedOnlyWithProofOfADeadOwner)
{
    using Owner = XLinuxStaging::Owner;
    MakeBundle(PathOf("Apps/My.app"), "2");
    const std::string gone = std::to_string(GonePid());
    const std::string self = std::to_string(::getpid());
    // Markers for an item: of this process, of a gone one, of this pid started at another time
    // (a pid taken over), of another boot (of this machine or another) or pid namespace.
    auto own = [](const std::string& inItem) { return XLinuxStaging::GetOwnIdentity(inItem); };
    auto dead = [&](const std::string& inItem)
    {
        Owner owner = own(inItem);
        owner.fPid = std::stoi(gone);
        return owner;
    };
    // Same pid, with a start time off by one: the marker of a process whose pid now belongs to
    // another.
    auto reused = [&](const std::string& inItem)
    {
        Owner owner = own(inItem);
        owner.fStart += 1;
        return owner;
    };
    // Based on a dead owner with another boot; with inSameMachine true the machine is kept,
    // otherwise it is replaced as well.
    auto otherBoot = [&](const std::string& inItem, bool inSameMachine)
    {
        Owner owner = dead(inItem);
        owner.fBoot = "another-boot";
        owner.fMachine = inSameMachine ? owner.fMachine : "another-machine";
        return owner;
    };
    // A dead owner seen from another pid namespace, where this process cannot judge the pid.
    auto otherNamespace = [&](const std::string& inItem)
    {
        Owner owner = dead(inItem);
        owner.fPidNamespace += 1;
        return owner;
    };
    auto marker = [](const Owner& inOwner) { return XLinuxStaging::FormatMarker(inOwner); };
    enum class Fate
    {
        kUntouched,
        kRemoved,
        kPutBack,
    };
    struct Row
    {
        const char* fWhat;
        std::string fName;
        std::string fMarker; // the marker's text, empty for none
        // For a set-aside item the held name is where it goes back: "Put.app" is free and is
        // restored, while "My.app" is taken and so that row is removed instead.
        std::string fHeld;   // the folder the item holds (for an item set aside, its name to go back to)
        Fate fFate;
    };
    // Staging names of the gone pid, e.g. ".partial-12345-7" for gone pid 12345 and row suffix 7.
    const std::string p = ".partial-" + gone + "-";
    // Only rows whose marker is real, names its own item, comes from this machine and pid
    // namespace, and shows a dead or replaced owner are touched. Row 3's marker names item 30, so
    // its item stays.
    const std::vector<Row> rows = {
        {"a user's folder named like an old staging item", ".x.partial-2023-11", "", "holiday",
         Fate::kUntouched},
        {"a user's folder named like an item set aside", ".aside-2024-06", "", "Photos.app",
         Fate::kUntouched},
        {"a staging name of a gone pid without a marker", p + "1", "", "holiday", Fate::kUntouched},
        {"a marker that is no marker", p + "2", "pid " + gone + "\n", "holiday", Fate::kUntouched},
        {"a marker naming another item", p + "3", marker(dead(p + "30")), "holiday", Fate::kUntouched},
        {"a marker of this running process", ".partial-" + self + "-9001",
         marker(own(".partial-" + self + "-9001")), "holiday", Fate::kUntouched},
        {"a marker of another machine's boot", p + "4", marker(otherBoot(p + "4", false)), "holiday",
         Fate::kUntouched},
        {"a marker of another pid namespace", p + "6", marker(otherNamespace(p + "6")), "holiday",
         Fate::kUntouched},
        {"a marker of a gone process", p + "7", marker(dead(p + "7")), "holiday", Fate::kRemoved},
        {"a marker of a pid now another process's", ".partial-" + self + "-9002",
         marker(reused(".partial-" + self + "-9002")), "holiday", Fate::kRemoved},
        {"a marker of an earlier boot of this machine", p + "8", marker(otherBoot(p + "8", true)), "holiday",
         Fate::kRemoved},
        {"set aside by a pid now another process's", ".aside-" + self + "-9003",
         marker(reused(".aside-" + self + "-9003")), "Put.app", Fate::kPutBack},
        {"set aside by a gone process, its name taken since", ".aside-" + gone + "-9",
         marker(dead(".aside-" + gone + "-9")), "My.app", Fate::kRemoved},
    };
    // Each item holds a folder with a photo whose text is the row's description, so a moved or
    // kept item can be recognised later; its marker, when given, lies beside it as "<item>.owner".
    for (const Row& row : rows)
    {
        const std::string item = PathOf("Apps/" + row.fName);
        ASSERT_EQ(::mkdir(item.c_str(), 0755), 0) << row.fWhat;
        ASSERT_EQ(::mkdir((item + "/" + row.fHeld).c_str(), 0755), 0) << row.fWhat;
        Write(item + "/" + row.fHeld + "/photo.jpg", row.fWhat);
        if (!row.fMarker.empty())
        {
            Write(item + ".owner", row.fMarker);
        }
    }
    // A marker planted as a link to a real marker proves nothing either.
    ASSERT_EQ(::mkdir(PathOf("Apps/" + p + "5").c_str(), 0755), 0);
    Write(PathOf("proof"), marker(dead(p + "5")));
    // A link to a valid dead-owner marker; the item must stay, since a marker proves nothing
    // unless it is the item's own file.
    ASSERT_EQ(::symlink(PathOf("proof").c_str(), PathOf("Apps/" + p + "5.owner").c_str()), 0);
    // A marker whose item is gone already goes too, reporting nothing.
    Write(PathOf("Apps/" + p + "10.owner"), marker(dead(p + "10")));
    // Snapshot of the real bundle, to prove that the last row, held as "My.app", was not put back
    // over it.
    const std::vector<std::string> bundle = Describe(PathOf("Apps/My.app"), false);

    std::vector<VStagingCleanup> reports;
    // The observer gathers every report; the previous one is put back right after the clean-up, so
    // other code sees it unchanged.
    VStagingCleanupObserver previous = VFolder::SetStagingCleanupObserver(
        [&](const VStagingCleanup& inCleanup) { reports.push_back(inCleanup); });
    VRefPtr<VFolder> apps(FolderAt(PathOf("Apps")), true);
    apps->RemoveStagingLeftovers();
    VFolder::SetStagingCleanupObserver(std::move(previous));

    // What each report says: action, item, place and owner, as one text.
    std::set<std::string> expected;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        const std::string item = PathOf("Apps/" + row.fName);
        // The owner pid is this process for names containing "<self>-", e.g.
        // ".partial-<self>-9002", and the gone pid for all others.
        const std::string owner = row.fName.find(self + "-") != std::string::npos ? self : gone;
        switch (row.fFate)
        {
        case Fate::kUntouched:
            EXPECT_EQ(Read(item + "/" + row.fHeld + "/photo.jpg"), row.fWhat);
            EXPECT_EQ(Exists(item + ".owner"), !row.fMarker.empty());
            break;
        case Fate::kRemoved:
            EXPECT_FALSE(Exists(item));
            EXPECT_FALSE(Exists(item + ".owner"));
            // A plain removal has no place, so its text holds two spaces between the item and the
            // owner; a set-aside removal names the bundle it would have gone back to.
            expected.insert(row.fName.rfind(".aside-", 0) == 0
                                ? "set aside removed " + item + "/" + row.fHeld + "/ " +
                                      PathOf("Apps/My.app/") + " " + owner
                                : "removed " + item + "/  " + owner);
            break;
        case Fate::kPutBack:
            EXPECT_FALSE(Exists(item));
            EXPECT_FALSE(Exists(item + ".owner"));
            EXPECT_EQ(Read(PathOf("Apps/" + row.fHeld + "/photo.jpg")), row.fWhat);
            expected.insert("put back " + item + "/" + row.fHeld + "/ " + PathOf("Apps/" + row.fHeld + "/") +
                            " " + owner);
            break;
        }
    }
    EXPECT_TRUE(Exists(PathOf("Apps/" + p + "5/")));
    EXPECT_TRUE(Exists(PathOf("Apps/" + p + "5.owner")));
    EXPECT_FALSE(Exists(PathOf("Apps/" + p + "10.owner")));
    EXPECT_EQ(Describe(PathOf("Apps/My.app"), false), bundle) << "the bundle whose name was taken again";

    std::set<std::string> said;
    for (const VStagingCleanup& report : reports)
    {
        EXPECT_EQ(report.fError, VE_OK);
        const VString item = report.fItem.GetPath(FPS_POSIX);
        // An invalid place becomes empty text, matching the two spaces expected for a plain
        // removal.
        const VString place = report.fPlace.IsValid() ? report.fPlace.GetPath(FPS_POSIX) : VString();
        // Any action other than kRemoved or kPutBack is taken as a set-aside removal.
        const char* action = report.fAction == VStagingCleanup::EAction::kRemoved   ? "removed "
                             : report.fAction == VStagingCleanup::EAction::kPutBack ? "put back "
                                                                                    : "set aside removed ";
        said.insert(action + to_string(item) + " " + to_string(place) + " " +
                    std::to_string(report.fOwnerPid));
    }
    // Set equality: every report is expected and every expected outcome is reported, with
    // duplicate reports collapsed.
    EXPECT_EQ(said, expected);
}

TEST_F(Folder, BackupGoesToTheTrashOrIsDeletedByForce)
{
    // The home trash, on this device.
    const std::string data = PathOf("data");
    ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
    // The old value is saved and XDG_DATA_HOME is pointed at a folder on the test's device, so the
    // home trash is data/Trash with its files and info folders, as the freedesktop trash layout
    // gives.
    const char* oldData = ::getenv("XDG_DATA_HOME");
    const std::string savedData = oldData != nullptr ? oldData : "";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    MakeBundle(PathOf("My_old0001.app"), "1");
    const std::vector<std::string> original = Describe(PathOf("My_old0001.app"), false);
    VRefPtr<VFolder> backup(FolderAt(PathOf("My_old0001.app")), true);
    EXPECT_EQ(backup->MoveToTrash(), VE_OK);
    EXPECT_FALSE(backup->Exists());
    EXPECT_EQ(Describe(data + "/Trash/files/My_old0001.app", false), original);
    EXPECT_TRUE(Exists(data + "/Trash/info/My_old0001.app.trashinfo"));
    // A second call, when the folder is already gone, still returns VE_OK.
    EXPECT_EQ(backup->MoveToTrash(), VE_OK) << "a missing folder is no error";
    // The environment is restored, or the variable removed if it was unset before.
    if (oldData != nullptr)
    {
        ::setenv("XDG_DATA_HOME", savedData.c_str(), 1);
    }
    else
    {
        ::unsetenv("XDG_DATA_HOME");
    }

    // On another device: its topdir trash; where that cannot be made, the updater deletes.
    const std::string mount = PathOf("mnt");
    ASSERT_EQ(::mkdir(mount.c_str(), 0755), 0);
    // Runs the lambda with a 4 MB tmpfs at mount, so the bundle lies on another device. The lambda
    // sums failure bits, so a result of 6 means the steps worth 2 and 4 failed; 77 marks an
    // unusable mount namespace.
    const int result = RunWithTmpfsMounted(
        mount, "4m",
        [&]
        {
            int failures = 0;
            // The uid names the per-user topdir trash ".Trash-<uid>" of the freedesktop layout.
            const std::string uid = std::to_string(::getuid());
            MakeBundle(mount + "/My_old0001.app", "1");
            VRefPtr<VFolder> onDevice(FolderAt(mount + "/My_old0001.app"), true);
            failures += onDevice->MoveToTrash() == VE_OK ? 0 : 1;
            failures +=
                Exists(mount + "/.Trash-" + uid + "/files/My_old0001.app/Contents/Info.plist") ? 0 : 2;
            // No usable trash: .Trash-<uid> is a file.
            std::system(("rm -rf " + mount + "/.Trash-" + uid).c_str());
            // A plain file where the trash folder should be, so no trash can be made on this
            // device.
            Write(mount + "/.Trash-" + uid, "not a folder");
            MakeBundle(mount + "/My_old0002.app", "1");
            VRefPtr<VFolder> second(FolderAt(mount + "/My_old0002.app"), true);
            {
                StErrorContextInstaller scope;
                failures += second->MoveToTrash() == VE_FOLDER_CANNOT_TRASH ? 0 : 4;
            }
            // The forced delete must succeed where the trash failed, and leave no bundle behind.
            failures += second->DeleteForced() == VE_OK && !Exists(mount + "/My_old0002.app") ? 0 : 8;
            return failures;
        });
    if (result == 77)
    {
        GTEST_SKIP() << "the kernel refuses a mount namespace here";
    }
    EXPECT_EQ(result, 0) << "1, 2: the topdir trash; 4: the failed trash; 8: the forced delete";
}

// ---------------------------------------------------------------------------------------------
// Edge cases
// ---------------------------------------------------------------------------------------------

TEST_F(Folder, CreateAndDelete)
{
    VRefPtr<VFolder> one(FolderAt(PathOf("one")), true);
    EXPECT_EQ(one->Create(), VE_OK);
    // Create on an existing folder is no error.
    EXPECT_EQ(one->Create(), VE_OK) << "an existing folder";
    VRefPtr<VFolder> three(FolderAt(PathOf("one/two/three")), true);
    EXPECT_EQ(three->CreateRecursive(), VE_OK);
    EXPECT_TRUE(three->Exists());

    Write(PathOf("one/two/three/.hidden"), "h");
    EXPECT_FALSE(three->IsEmpty());
    {
        StErrorContextInstaller scope;
        // A non-recursive delete of a folder holding only a hidden file refuses with exactly one
        // error and removes nothing.
        EXPECT_EQ(three->Delete(false), VE_FOLDER_NOT_EMPTY);
        EXPECT_EQ(Codes(scope), std::vector<VError>{VE_FOLDER_NOT_EMPTY});
    }
    EXPECT_TRUE(Exists(PathOf("one/two/three/.hidden")));
    // Delete(true) removes the whole tree, with the hidden file.
    EXPECT_EQ(one->Delete(true), VE_OK);
    EXPECT_FALSE(one->Exists());
    {
        StErrorContextInstaller scope;
        // Deleting again reports VE_FILE_NOT_FOUND.
        EXPECT_EQ(one->Delete(true), VE_FILE_NOT_FOUND) << "a missing folder";
    }

    // A file path is no folder: not there, nothing to trash.
    Write(PathOf("file"), "f");
    // Built from the path with no trailing slash, naming a regular file: it does not exist as a
    // folder, and trashing it is a no-op that leaves the file as it was.
    VFolder asFile(VString(PathOf("file").c_str()), FPS_POSIX);
    EXPECT_FALSE(asFile.Exists());
    EXPECT_EQ(asFile.MoveToTrash(), VE_OK);
    EXPECT_EQ(Read(PathOf("file")), "f");
}

// Programs that make folders below one missing parent at once (two runs making their log folders
// under one new folder) all succeed: a parent made by another between the look and the creation is
// there, as asked. Children released together by closing one pipe; many rounds, since each
// crossing is a matter of timing.
TEST_F(Folder, CreateRecursiveByManyProcessesAtOnce)
{
    // 6 children per round for 20 rounds, each child making its own leaf under a shared chain that
    // is missing at first.
    constexpr int kChildren = 6;
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        // read on the gate returns 0 (end of file) only once every write end is closed, so all
        // children wake together when the parent closes its own.
        int gate[2] = {-1, -1};
        ASSERT_EQ(::pipe(gate), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < kChildren; ++i)
        {
            // Every child in a round makes race<round>/a/b/c/<i>, so all of them contend for the
            // same three missing parents.
            const std::string path = PathOf("race" + std::to_string(round) + "/a/b/c/" + std::to_string(i));
            const pid_t child = ::fork();
            // The child first closes its inherited write end; while it kept one open, its own read
            // could never see end of file.
            if (child == 0)
            {
                ::close(gate[1]);
                char byte = 0;
                // Only end of file counts as the release; data or a read error makes the child
                // fail.
                const bool released = ::read(gate[0], &byte, 1) == 0;
                VRefPtr<VFolder> folder(FolderAt(path), true);
                ::_exit(released && folder->CreateRecursive() == VE_OK && folder->Exists() ? 0 : 1);
            }
            ASSERT_GT(child, 0);
            children.push_back(child);
        }
        ::close(gate[0]);
        ::close(gate[1]);
        int failed = 0;
        for (pid_t child : children)
        {
            int status = -1;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            // A child that died by a signal or exited non-zero counts as one failure.
            failed += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
        }
        ASSERT_EQ(failed, 0);
    }
}

TEST_F(Folder, CopyRefusesADestinationInsideTheSource)
{
    ASSERT_EQ(::mkdir(PathOf("src").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(PathOf("src/sub").c_str(), 0755), 0);
    Write(PathOf("src/sub/f"), "f");
    // A link from outside the source into its sub-folder, to test that the check sees through
    // links.
    ASSERT_EQ(::symlink(PathOf("src/sub").c_str(), PathOf("into-source").c_str()), 0);
    VRefPtr<VFolder> source(FolderAt(PathOf("src")), true);

    struct Case
    {
        const char* fWhat;
        std::string fDestination;
        uint32_t fOptions;
    };
    // Each destination lies in the source, one of them missing and reached only through
    // kCopyReplace; all must be refused with one error and no copy.
    const std::vector<Case> cases = {
        {"itself", PathOf("src"), 0},
        {"a descendant", PathOf("src/sub"), 0},
        {"a missing descendant", PathOf("src/sub/new"), VFolder::kCopyReplace},
        {"through a link", PathOf("into-source"), 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fWhat);
        VRefPtr<VFolder> destination(FolderAt(c.fDestination), true);
        StErrorContextInstaller scope;
        // A non-null sentinel, so the check proves the out pointer is set to nullptr.
        VFolder* copied = reinterpret_cast<VFolder*>(1);
        EXPECT_EQ(source->CopyTo(*destination, &copied, c.fOptions), VE_FOLDER_DESTINATION_IN_SOURCE);
        EXPECT_EQ(copied, nullptr);
        const auto& errors = scope.GetContext()->GetErrorList();
        ASSERT_EQ(errors.size(), 1U);
        VString expected;
        destination->GetPath().GetPath(expected);
        std::string expectedBytes;
        // The expected "destination" parameter is the destination path in the file layer's byte
        // encoding.
        XLinuxFile::EncodeNameBytes(expected, expectedBytes);
        EXPECT_EQ(Parameter(errors[0], "destination"), expectedBytes);
    }
    // src/sub still holds only its own file, so none of the refused copies wrote anything.
    EXPECT_EQ(List(PathOf("src/sub")), std::vector<std::string>{"f"});

    // A missing source.
    VRefPtr<VFolder> missing(FolderAt(PathOf("missing")), true);
    StErrorContextInstaller scope;
    // A missing source gives VE_FOLDER_NOT_FOUND, pushed once.
    EXPECT_EQ(missing->CopyContentsTo(*source), VE_FOLDER_NOT_FOUND);
    EXPECT_EQ(Codes(scope), std::vector<VError>{VE_FOLDER_NOT_FOUND});
}

TEST_F(Folder, IterationRecursesOnlyWhereAsked)
{
    ASSERT_EQ(::mkdir(PathOf("t").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(PathOf("t/a").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(PathOf("t/a/b").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(PathOf("t/c").c_str(), 0755), 0);
    Write(PathOf("t/top"), "1");
    Write(PathOf("t/a/mid"), "2");
    Write(PathOf("t/a/b/deep"), "3");
    VRefPtr<VFolder> root(FolderAt(PathOf("t")), true);

    // Collects file names into a set, so order is ignored; every call also checks that the
    // accessor can read the file's times, and returns true to go on.
    auto files = [&](uint32_t inOptions)
    {
        std::set<std::string> names;
        root->IterateFiles(
            [&](IFile* inFile, IFileAttributeAccessor* inAccessor)
            {
                VString name;
                inFile->GetName(name);
                names.insert(to_string(name));
                EXPECT_EQ(inAccessor->GetTime(nullptr, nullptr, nullptr), VE_OK);
                return true;
            },
            inOptions);
        return names;
    };
    // Option 1 alone gives only "top"; option 3 also reaches "mid" and "deep" in the sub-folders.
    EXPECT_EQ(files(1), (std::set<std::string>{"top"})) << "1 alone lists no sub-folders";
    EXPECT_EQ(files(3), (std::set<std::string>{"top", "mid", "deep"}));

    // Folders in pre-order; a false answer stops everything.
    std::vector<std::string> order;
    // With option 1 the folder walk reaches a, b and c: three folders.
    root->IterateFolders(
        [&](IFolder* inFolder, IFileAttributeAccessor*)
        {
            VString name;
            inFolder->GetName(name);
            order.push_back(to_string(name));
            return true;
        },
        1);
    ASSERT_EQ(order.size(), 3U);
    const auto a = std::find(order.begin(), order.end(), "a");
    ASSERT_NE(a, order.end());
    // b directly after a shows that a folder is reported before its contents.
    EXPECT_EQ(*(a + 1), "b") << "a folder comes right before its contents";
    int calls = 0;
    // ++calls > 5 is false on the first call, which stops the walk at once, so exactly one call is
    // made and IterateFolders returns false.
    EXPECT_FALSE(root->IterateFolders([&](IFolder*, IFileAttributeAccessor*) { return ++calls > 5; }, 1));
    EXPECT_EQ(calls, 1);

    std::vector<VRefPtr<VFile>> fileList;
    std::vector<VRefPtr<VFolder>> folderList;
    // Only direct children are returned: the file "top" and the folders a and c.
    root->GetContents(&fileList, &folderList);
    EXPECT_EQ(fileList.size(), 1U);
    EXPECT_EQ(folderList.size(), 2U);
}

// Links resolved (option 16) can make a folder its own descendant: the walk skips a folder it is
// already inside. A tree deeper than the descriptors allowed is walked whole.
TEST_F(Folder, RecursiveWalksSkipCyclesAndGoToAnyDepth)
{
    ASSERT_EQ(::mkdir(PathOf("t").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(PathOf("t/a").c_str(), 0755), 0);
    Write(PathOf("t/a/file"), "f");
    // "self" and "up" lead to ancestors of the walk, while "other" leads to "a", which is a
    // sibling and not an ancestor.
    ASSERT_EQ(::symlink(".", PathOf("t/self").c_str()), 0);
    ASSERT_EQ(::symlink("..", PathOf("t/a/up").c_str()), 0);
    ASSERT_EQ(::symlink("a", PathOf("t/other").c_str()), 0); // no cycle: "a" once more, by its real path
    std::string deep = PathOf("t/deep");
    ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
    // 599 more levels below "deep", 600 folders in all, far more than the descriptor limit set
    // below.
    for (int level = 1; level < 600; ++level)
    {
        deep += "/d";
        ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0) << level;
    }
    Write(deep + "/bottom", "b");
    VRefPtr<VFolder> root(FolderAt(PathOf("t")), true);

    struct rlimit old = {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    struct rlimit lowered = old;
    lowered.rlim_cur = 128;
    // A soft limit of 128 descriptors, so a walk holding one descriptor per level could not reach
    // the bottom.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    int folders = 0;
    std::multiset<std::string> files;
    const bool foldersDone = root->IterateFolders(
        [&](IFolder*, IFileAttributeAccessor*)
        {
            ++folders;
            // The 10000 cap stops a walk caught in a loop; reaching it would return false and fail
            // the checks below.
            return folders < 10000;
        },
        1 | 2 | 8 | 16);
    const bool filesDone = root->IterateFiles(
        [&](IFile* inFile, IFileAttributeAccessor*)
        {
            VString name;
            inFile->GetName(name);
            files.insert(to_string(name));
            return files.size() < 10000;
        },
        1 | 2 | 8 | 16);
    ::setrlimit(RLIMIT_NOFILE, &old);

    EXPECT_TRUE(foldersDone);
    EXPECT_TRUE(filesDone);
    // "a", "other" (a again), the 600 levels; "self" and "up" are the walk's own ancestors.
    EXPECT_EQ(folders, 602);
    // "file" is found twice: once through "a" and once through "other".
    EXPECT_EQ(files, (std::multiset<std::string>{"bottom", "file", "file"}));
}

TEST_F(Folder, RelativesStayInTheirFileSystem)
{
    ASSERT_EQ(::mkdir(PathOf("fs").c_str(), 0755), 0);
    VRefPtr<VFolder> rootFolder(FolderAt(PathOf("fs")), true);
    // A file system named "data" whose root is the fs folder; folders below it report it and give
    // paths starting with "/data/".
    VRefPtr<VFileSystem> fileSystem(VFileSystem::Create(VString("data"), rootFolder.Get(), 0), true);
    ASSERT_NE(fileSystem.Get(), nullptr);
    VRefPtr<VFolder> root(new VFolder(rootFolder->GetPath(), fileSystem.Get()), true);

    // At the file system's root, RetainParentFolder(true) gives nothing, while false gives the
    // real parent, which belongs to no file system.
    EXPECT_EQ(root->RetainParentFolder(true), nullptr);
    VRefPtr<IFolder> parent(root->RetainParentFolder(false), true);
    ASSERT_NE(parent.Get(), nullptr);
    EXPECT_EQ(parent->GetFileSystem(), nullptr);

    VRefPtr<VFolder> sub(root->RetainRelativeFolder(VString("a/b"), FPS_POSIX), true);
    ASSERT_NE(sub.Get(), nullptr);
    EXPECT_EQ(sub->GetFileSystem(), fileSystem.Get());
    EXPECT_TRUE(sub->GetPathWithFileSystem().EqualToStringRaw(VString("/data/a/b/")));
    // Retaining a folder outside the root is refused, yet the constructor still builds it, with no
    // file system.
    EXPECT_EQ(root->RetainRelativeFolder(VString("../x"), FPS_POSIX), nullptr) << "outside the root";
    VFolder outside(*root, VString("../x"), FPS_POSIX);
    EXPECT_EQ(outside.GetFileSystem(), nullptr);
    VFolder inside(*root, VString("in"), FPS_POSIX);
    EXPECT_EQ(inside.GetFileSystem(), fileSystem.Get());
    EXPECT_EQ(PosixPathOf(inside), PathOf("fs/in/"));

    // Identity is exact: Linux file systems tell case apart.
    VFolder same(VString(PathOf("fs/").c_str()), FPS_POSIX);
    VFolder upper(VString(PathOf("FS/").c_str()), FPS_POSIX);
    EXPECT_TRUE(root->IsSameFolder(&same));
    EXPECT_FALSE(root->IsSameFolder(&upper));
    EXPECT_FALSE(root->IsSameFolder(nullptr));

    VString text;
    // With style value 2 the platform path comes back empty.
    root->GetPlatformPath(text, static_cast<FilePathStyle>(2));
    EXPECT_TRUE(text.IsEmpty());
    ASSERT_EQ(::mkdir(PathOf("fs/sp ace").c_str(), 0755), 0);
    VFolder spaced(*root, VString("sp ace"), FPS_POSIX);
    // The space is percent-encoded: "sp ace" becomes "sp%20ace" in both the full and the relative
    // URL.
    spaced.GetURL(text, true);
    EXPECT_TRUE(text.EqualToStringRaw(VString(("file://" + PathOf("fs/sp%20ace/")).c_str())));
    spaced.GetRelativeURL(root.Get(), text, true);
    EXPECT_TRUE(text.EqualToStringRaw(VString("sp%20ace/")));

    // A link to a folder stands for the folder.
    ASSERT_EQ(::symlink(PathOf("fs/sp ace").c_str(), PathOf("fs/alias").c_str()), 0);
    // The folder made for the link "alias" has the link target's path, "fs/sp ace/".
    VRefPtr<VFolder> resolved(VFolder::CreateAndResolveAlias(*root, VString("alias")), true);
    ASSERT_NE(resolved.Get(), nullptr);
    EXPECT_EQ(PosixPathOf(*resolved), PathOf("fs/sp ace/"));
}

} // namespace
