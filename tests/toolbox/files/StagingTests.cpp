#include "tests/BirthTime.h"
#include "tests/FuseImageSupport.h"
#include "tests/toolbox/files/TreeTestSupport.h"
#include "tests/toolbox/kernel/TaskTestSupport.h"
#include "toolbox/files/VFile.h"
#include "toolbox/files/VFolder.h"
#include "toolbox/files/VFolderDesc.h"
#include "toolbox/files/linux/XLinuxCopyEngine.h"
#include "toolbox/files/linux/XLinuxFd.h"
#include "toolbox/files/linux/XLinuxStaging.h"
#include "toolbox/files/linux/XLinuxVolumes.h"
#include "toolbox/kernel/errors/VErrorContext.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace zorn;
using namespace zorn::test;

namespace
{

VFolder* FolderAt(const std::string& inPosixPath)
{
    return new VFolder(VString((inPosixPath.back() == '/' ? inPosixPath : inPosixPath + "/").c_str()),
                       FPS_POSIX);
}

// A pid that no process has (any more).
pid_t GonePid()
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return child;
}

// The back ends' table of calls, each call counted; the one numbered sSignalAt is preceded by the
// signal sSignal to the process itself (0: none).
int sSignalAt = 0;
int sSignal = 0;
int sCallsMade = 0;
XLinuxCopyCalls sSystem;

void CountCall()
{
    if (++sCallsMade == sSignalAt)
    {
        ::kill(::getpid(), sSignal);
    }
}

XLinuxCopyCalls SignallingCalls(int inNth, int inSignal)
{
    sSignalAt = inNth;
    sSignal = inSignal;
    sCallsMade = 0;
    sSystem = XLinuxCopyEngine::GetSystemCalls();
    XLinuxCopyCalls calls = {};
    calls.fFiclone = [](int a, int b) { return CountCall(), sSystem.fFiclone(a, b); };
    calls.fCopyFileRange = [](int a, loff_t* b, int c, loff_t* d, size_t e, unsigned f)
    { return CountCall(), sSystem.fCopyFileRange(a, b, c, d, e, f); };
    calls.fRead = [](int a, void* b, size_t c) { return CountCall(), sSystem.fRead(a, b, c); };
    calls.fWrite = [](int a, const void* b, size_t c) { return CountCall(), sSystem.fWrite(a, b, c); };
    calls.fMkdirat = [](int a, const char* b, mode_t c) { return CountCall(), sSystem.fMkdirat(a, b, c); };
    calls.fFsetxattr = [](int a, const char* b, const void* c, size_t d, int e)
    { return CountCall(), sSystem.fFsetxattr(a, b, c, d, e); };
    calls.fRenameat2 = [](int a, const char* b, int c, const char* d, unsigned e)
    { return CountCall(), sSystem.fRenameat2(a, b, c, d, e); };
    calls.fSyncfs = [](int a) { return CountCall(), sSystem.fSyncfs(a); };
    calls.fLinkat = [](int a, const char* b, int c, const char* d, int e)
    { return CountCall(), sSystem.fLinkat(a, b, c, d, e); };
    calls.fSymlinkat = [](const char* a, int b, const char* c)
    { return CountCall(), sSystem.fSymlinkat(a, b, c); };
    calls.fOpenat = [](int a, const char* b, int c, mode_t d)
    { return CountCall(), sSystem.fOpenat(a, b, c, d); };
    calls.fUnlinkat = [](int a, const char* b, int c) { return CountCall(), sSystem.fUnlinkat(a, b, c); };
    calls.fPread = [](int a, void* b, size_t c, off_t d) { return CountCall(), sSystem.fPread(a, b, c, d); };
    calls.fPwrite = [](int a, const void* b, size_t c, off_t d)
    { return CountCall(), sSystem.fPwrite(a, b, c, d); };
    return calls;
}

// The names in inFolder that a claim of the process inPid made (items and markers).
std::vector<std::string> ClaimedBy(const std::string& inFolder, pid_t inPid)
{
    std::vector<std::string> names;
    for (const std::string& name : List(inFolder))
    {
        if (name.find("-" + std::to_string(inPid) + "-") != std::string::npos)
        {
            names.push_back(name);
        }
    }
    return names;
}

// A small application bundle: folders two deep, a few files that name the version.
void MakeBundle(const std::string& inRoot, const std::string& inVersion)
{
    ASSERT_EQ(
        std::system(("mkdir -p '" + inRoot + "/Contents/MacOS' '" + inRoot + "/Contents/Resources/en.lproj'")
                        .c_str()),
        0);
    Write(inRoot + "/Contents/Info.plist", "<plist>" + inVersion + "</plist>");
    Write(inRoot + "/Contents/MacOS/my", "#!/bin/sh\necho " + inVersion + "\n");
    Write(inRoot + "/Contents/Resources/a", "a" + inVersion);
    Write(inRoot + "/Contents/Resources/b", "b" + inVersion);
    Write(inRoot + "/Contents/Resources/en.lproj/L.strings", "l" + inVersion);
}

// What a tree holds: each item's path below inRoot, its type, and a file's bytes. Not its modes
// or times, which a file system of the FAT family does not keep.
std::vector<std::string> Contents(const std::string& inRoot)
{
    std::vector<std::string> lines;
    std::function<void(const std::string&)> walk = [&](const std::string& inRelative)
    {
        for (const std::string& name : List(inRoot + inRelative))
        {
            const std::string relative = inRelative + "/" + name;
            struct stat status = {};
            ::lstat((inRoot + relative).c_str(), &status);
            if (S_ISDIR(status.st_mode))
            {
                lines.push_back(relative + "/");
                walk(relative);
            }
            else
            {
                lines.push_back(relative + " " + Read(inRoot + relative));
            }
        }
    };
    if (Exists(inRoot))
    {
        walk("");
    }
    return lines;
}

class Staging : public TaskManagerTest
{
protected:
    void SetUp() override
    {
        TaskManagerTest::SetUp();
        char folder[] = "/tmp/zorn-staging-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        fFolder = folder;
    }
    void TearDown() override
    {
        XLinuxCopyEngine::ResetCalls();
        std::system(("rm -rf " + fFolder).c_str());
        TaskManagerTest::TearDown();
    }
    std::string PathOf(const std::string& inName) const { return fFolder + "/" + inName; }

    std::string fFolder;
};

// ---------------------------------------------------------------------------------------------
// The marker's journal
// ---------------------------------------------------------------------------------------------

// The journal lines a marker may end with: what the reader takes is exactly what the writer makes
// of it; anything else (a line out of order or place, a name that is not one component, a name
// written two ways) makes the whole marker prove nothing.
TEST(StagingMarker, AJournalIsReadOnlyInTheFormItsWriterGivesIt)
{
    auto marker = [](const std::string& inItem, const std::string& inJournal)
    {
        XLinuxStaging::Owner owner;
        owner.fItem = inItem;
        owner.fPid = 4242;
        owner.fStart = 17;
        owner.fPidNamespace = 4026531836;
        owner.fBoot = "boot";
        owner.fMachine = "machine";
        owner.fHost = "host";
        return XLinuxStaging::FormatMarker(owner) + inJournal;
    };
    const std::string partial = ".partial-4242-3";
    const std::string aside = ".aside-4242-4";
    const std::string dispose = ".dispose-4242-5";
    const std::string disposal = "dispose " + dispose + " My_old0001.app\n";
    struct Row
    {
        const char* fWhat;
        std::string fText;
        bool fRead;
    };
    const std::string longName(255, 'n');
    const std::vector<Row> rows = {
        {"no journal (a marker of before)", marker(partial, ""), true},
        {"a replacement to keep (of before: no mount, no file system)",
         marker(partial, "replaces 2049 1234 My_old .app\n"), true},
        {"a replacement to keep, with its mount and file system (of before: no birth time)",
         marker(partial, "replaces 2049 1234 312 61267 My_old .app\n"), true},
        {"a replacement to keep, with its birth time and file system's identity",
         marker(partial,
                "replaces 2049 1234 312 61267 1797223033704161745 8295464536547477714 My_old .app\n"),
         true},
        {"a replacement without birth time or file system's identity",
         marker(partial, "replaces 2049 1234 0 61267 0 0 My_old -\n"), true},
        {"a replacement with the largest numbers",
         marker(partial, "replaces 18446744073709551615 18446744073709551615 18446744073709551615 "
                         "18446744073709551615 18446744073709551615 18446744073709551615 My_old .app\n"),
         true},
        {"a replacement's birth time past 64 bits",
         marker(partial,
                "replaces 2049 1234 312 61267 18446744073709551616 8295464536547477714 My_old .app\n"),
         false},
        {"a replacement's file system's identity past 64 bits",
         marker(partial,
                "replaces 2049 1234 312 61267 1797223033704161745 99999999999999999999 My_old .app\n"),
         false},
        {"a replacement's birth time with a leading zero",
         marker(partial,
                "replaces 2049 1234 312 61267 01797223033704161745 8295464536547477714 My_old .app\n"),
         false},
        {"a replacement's file system's identity with a leading zero",
         marker(partial, "replaces 2049 1234 312 61267 1797223033704161745 00 My_old .app\n"), false},
        {"a replacement's birth time with a sign",
         marker(partial, "replaces 2049 1234 312 61267 -1 8295464536547477714 My_old .app\n"), false},
        {"a replacement's birth time in seconds and nanoseconds",
         marker(partial,
                "replaces 2049 1234 312 61267 1797223033.704161745 8295464536547477714 My_old .app\n"),
         false},
        {"a replacement with its birth time and no file system's identity",
         marker(partial, "replaces 2049 1234 312 61267 1797223033704161745 My_old .app\n"), false},
        {"a replacement with its file system's identity as two words",
         marker(partial,
                "replaces 2049 1234 312 61267 1797223033704161745 1931829114 3600923858 My_old .app\n"),
         false},
        {"a replacement with its birth time and a word too many",
         marker(partial,
                "replaces 2049 1234 312 61267 1797223033704161745 8295464536547477714 My_old .app x\n"),
         false},
        {"a replacement with its birth time, without its suffix",
         marker(partial, "replaces 2049 1234 312 61267 1797223033704161745 8295464536547477714 My_old\n"),
         false},
        {"a replacement on a mount without a unique ID",
         marker(partial, "replaces 2049 1234 0 61267 My_old -\n"), true},
        {"a replacement's mount past 64 bits",
         marker(partial, "replaces 2049 1234 18446744073709551616 61267 My_old .app\n"), false},
        {"a replacement's file system with a leading zero",
         marker(partial, "replaces 2049 1234 312 061267 My_old .app\n"), false},
        {"a replacement with its mount and no file system",
         marker(partial, "replaces 2049 1234 312 My_old .app\n"), false},
        {"a replacement to keep under names without a suffix", marker(partial, "replaces 0 1 My_old -\n"),
         true},
        {"a replacement to keep under escaped names",
         marker(partial, "replaces 2049 1234 Mon%20Appli%C3%A9_old .app\n"), true},
        {"a replacement's identity with a leading zero", marker(partial, "replaces 2049 01234 My_old .app\n"),
         false},
        {"a replacement's identity that is no number", marker(partial, "replaces 2049 12a4 My_old .app\n"),
         false},
        {"a replacement without its suffix", marker(partial, "replaces 2049 1234 My_old\n"), false},
        {"a replacement of before with a word too many",
         marker(partial, "replaces 2049 1234 My_old .app x\n"), false},
        {"a replacement with a word too many", marker(partial, "replaces 2049 1234 1 2 My_old .app x\n"),
         false},
        {"a replacement whose names are no name", marker(partial, "replaces 2049 1234 My%2Fold .app\n"),
         false},
        {"a phase after a replacement", marker(partial, "replaces 2049 1234 My_old .app\nphase done\n"),
         false},
        {"two replacements", marker(partial, "replaces 1 2 A .app\nreplaces 1 3 B .app\n"), false},
        {"a replacement in the marker of a folder set aside", marker(aside, "replaces 1 2 A .app\n"), false},
        {"a replacement in a disposal's marker", marker(dispose, disposal + "replaces 1 2 A .app\n"), false},
        {"an exchange through every phase",
         marker(aside, "exchange My.app " + partial + "\nphase aside\nphase in\nphase out\n"), true},
        {"an exchange with its staging item elsewhere", marker(aside, "exchange My.app -\nphase aside\n"),
         true},
        {"a name with blanks and UTF-8, escaped", marker(aside, "exchange Mon%20Appli%C3%A9.app -\n"), true},
        {"a name that is just a dash", marker(aside, "exchange %2D -\n"), true},
        {"a name of 255 bytes", marker(aside, "exchange " + longName + " -\n"), true},
        {"a name of 256 bytes", marker(aside, "exchange " + longName + "n -\n"), false},
        {"a move (no longer written)", marker(partial, "move " + partial + " My.app\n"), false},
        {"a second record while one is under way", marker(aside, "exchange A -\nexchange B -\n"), false},
        {"a phase before any record", marker(partial, "phase done\n"), false},
        {"a phase after done", marker(aside, "exchange My.app -\nphase done\nphase in\n"), false},
        {"an exchange in a staging marker", marker(partial, "exchange My.app -\n"), false},
        {"two exchanges in one folder set aside", marker(aside, "exchange A -\nphase done\nexchange B -\n"),
         false},
        {"a journal beside an item no claim names", marker("holiday", "replaces 1 2 A .app\n"), false},
        {"an unknown phase", marker(aside, "exchange My.app -\nphase sideways\n"), false},
        {"a slash, escaped", marker(aside, "exchange My%2Fapp -\n"), false},
        {"a parent folder", marker(aside, "exchange .. -\n"), false},
        {"an escaped dot-dot", marker(aside, "exchange %2E%2E -\n"), false},
        {"a NUL byte", marker(aside, "exchange My%00.app -\n"), false},
        {"lower-case hex", marker(aside, "exchange Mon%c3%a9 -\n"), false},
        {"a printable byte escaped", marker(aside, "exchange My%2Eapp -\n"), false},
        {"a dash written bare as a name", marker(aside, "exchange - -\n"), false},
        {"a cut escape", marker(aside, "exchange My.app% -\n"), false},
        {"two spaces", marker(aside, "exchange My.app  -\n"), false},
        {"a trailing space", marker(aside, "exchange A - \n"), false},
        {"a last line without its newline", marker(aside, "exchange A -"), false},
        {"a disposal claimed", marker(dispose, disposal), true},
        {"a disposal on its way to two Trash entries, then deleted",
         marker(dispose,
                disposal + "phase trash My_old0001.app\nphase trash My_old0001.app.2\nphase delete\n"),
         true},
        {"a disposal's marker without its record", marker(dispose, ""), false},
        {"a disposal of another claimed item", marker(dispose, "dispose .dispose-4242-9 My_old0001.app\n"),
         false},
        {"a second disposal record", marker(dispose, disposal + disposal), false},
        {"a line after the deletion began", marker(dispose, disposal + "phase delete\nphase trash A\n"),
         false},
        {"a disposal done", marker(dispose, disposal + "phase done\n"), false},
        {"a Trash entry that is no name", marker(dispose, disposal + "phase trash A%2FB\n"), false},
        {"a Trash phase without its entry", marker(dispose, disposal + "phase trash\n"), false},
        {"a disposal in a staging marker", marker(partial, "dispose " + partial + " My_old0001.app\n"),
         false},
        {"an exchange in a disposal's marker", marker(dispose, "exchange My.app -\n"), false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        XLinuxStaging::Owner owner;
        ASSERT_EQ(XLinuxStaging::ParseMarker(row.fText, owner), row.fRead);
        if (row.fRead)
        {
            EXPECT_EQ(XLinuxStaging::FormatMarker(owner), row.fText);
        }
    }
    XLinuxStaging::Owner owner;
    ASSERT_TRUE(XLinuxStaging::ParseMarker(marker(aside, "exchange Mon%20Appli%C3%A9.app -\n"), owner));
    ASSERT_EQ(owner.fJournal.size(), 1u);
    EXPECT_EQ(owner.fJournal[0].fTo, "Mon Appli\xC3\xA9.app");
    EXPECT_EQ(owner.fJournal[0].fFrom, "");
}

// ---------------------------------------------------------------------------------------------
// A process that lives on
// ---------------------------------------------------------------------------------------------

// A child does a piece of staging work and is stopped before each call of the back ends in turn;
// this process cleans the folder while the child is stopped (the child's claims are of a running
// process then, and stay), kills the child, and cleans again: what the dead child claimed is
// gone after that clean-up, however often this process cleaned the folder before. The work: an
// application swap as the updater makes it (staged copy, exchange, the old tree removed), whose
// bundle in place stays whole throughout; and a file's content written whole, the clean-up
// being this process's own writes of another file in the folder.
TEST_F(Staging, WhatAKilledProcessClaimedGoesAtTheNextCleanUp)
{
    ASSERT_EQ(::mkdir(PathOf("Apps").c_str(), 0755), 0);
    MakeBundle(PathOf("old/My.app"), "1");
    MakeBundle(PathOf("new/My.app"), "2");
    const std::string restore = "rm -rf '" + PathOf("Apps/My.app") + "' && cp -a '" + PathOf("old/My.app") +
                                "' '" + PathOf("Apps/My.app") + "'";
    ASSERT_EQ(std::system(restore.c_str()), 0);
    const std::vector<std::string> oldTree = Contents(PathOf("old/My.app"));
    const std::vector<std::string> newTree = Contents(PathOf("new/My.app"));
    VRefPtr<VFolder> apps(FolderAt(PathOf("Apps")), true);
    VRefPtr<VFolder> source(FolderAt(PathOf("new/My.app")), true);
    VRefPtr<VFolder> installed(FolderAt(PathOf("Apps/My.app")), true);
    VFile data(VString(PathOf("Apps/data").c_str()), FPS_POSIX);
    VFile mine(VString(PathOf("Apps/mine").c_str()), FPS_POSIX);
    struct Work
    {
        const char* fWhat;
        std::function<bool()> fInChild;
        std::function<void()> fCleanUp;
    };
    const Work works[] = {
        {"a swap",
         [&]
         {
             VFolder* made = nullptr;
             if (source->StageCopyBeside(*installed, &made) != VE_OK)
             {
                 return false;
             }
             VRefPtr<VFolder> staging(made, true);
             return staging->ExchangeWith(*installed) == VE_OK && staging->DiscardStaging() == VE_OK;
         },
         [&] { apps->RemoveStagingLeftovers(); }},
        {"a file written whole", [&] { return data.SetContent("child", 5) == VE_OK; },
         [&] { ASSERT_EQ(mine.SetContent("parent", 6), VE_OK); }},
    };
    for (const Work& work : works)
    {
        work.fCleanUp();
        bool completed = false;
        for (int nth = 1; nth < 400 && !completed; ++nth)
        {
            SCOPED_TRACE(std::string(work.fWhat) + ", stopped before call " + std::to_string(nth));
            const pid_t child = ::fork();
            if (child == 0)
            {
                XLinuxCopyEngine::SetCalls(SignallingCalls(nth, SIGSTOP));
                StErrorContextInstaller quiet(false);
                ::_exit(work.fInChild() ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
            completed = WIFEXITED(status);
            if (!completed)
            {
                ASSERT_TRUE(WIFSTOPPED(status));
                work.fCleanUp();
                ::kill(child, SIGKILL);
                ASSERT_EQ(::waitpid(child, &status, 0), child);
            }
            work.fCleanUp();
            EXPECT_EQ(ClaimedBy(PathOf("Apps"), child), std::vector<std::string>{});
            const std::vector<std::string> found = Contents(PathOf("Apps/My.app"));
            ASSERT_TRUE(found == oldTree || found == newTree);
            if (found == newTree)
            {
                ASSERT_EQ(std::system(restore.c_str()), 0);
            }
        }
        EXPECT_TRUE(completed) << work.fWhat << " never ran to its end";
    }
}

// ---------------------------------------------------------------------------------------------
// What a replacement record proves
// ---------------------------------------------------------------------------------------------

std::vector<std::string> Sorted(std::vector<std::string> inNames)
{
    std::sort(inNames.begin(), inNames.end());
    return inNames;
}

// Whether the kernel tells mounts apart by a unique ID (statx's STATX_MNT_ID_UNIQUE, Linux 6.8).
bool HasUniqueMountIDs(const std::string& inPath)
{
    struct statx status = {};
    return ::statx(AT_FDCWD, inPath.c_str(), 0, 0x4000U, &status) == 0 && (status.stx_mask & 0x4000U) != 0;
}

// Whether the file system of the folder inFolder gives the items made in it a birth time.
bool GivesBirthTimes(const std::string& inFolder)
{
    const std::string probe = inFolder + "/born";
    Write(probe, "");
    struct statx status = {};
    const bool born = ::statx(AT_FDCWD, probe.c_str(), 0, STATX_BTIME, &status) == 0 &&
                      (status.stx_mask & STATX_BTIME) != 0 && status.stx_btime.tv_sec > 0;
    ::unlink(probe.c_str());
    return born;
}

// A process records that its staging copy is to replace the installed item, exchanges them or not,
// and is gone (its marker rewritten as an earlier holder of this pid left it, its record changed as
// the row says): the next clean-up removes what the staging name holds only where the record proves
// it the copy (its number, birth time and file system's identity all the same), keeps it as the
// replaced item where it proves it another (another number on the same file system, where numbers
// are never handed out again while the copy lives, born before the copy), and otherwise keeps it
// too, as either (a copy of either item made since has another number, born later). A number
// read on another mount or in another boot proves nothing where inode numbers are handed out afresh
// (here a tmpfs, which only root can mount), and still proves on a file system that keeps them on
// disk (the test's folder on ext4 with birth times; the rows are skipped elsewhere); a birth time
// or a file system's identity not the record's (a number handed out again, a volume made anew), no
// birth time (a file system that gives none), a record of before birth times were kept, and any
// FUSE file system (here mergerfs over the test's folder, passing ext4's numbers through, or
// numbering items by a hash of their path) never prove.
TEST_F(Staging, ARecordedExchangeIsJudgedOnlyByWhatItsIdentityProves)
{
    using Identity = XLinuxStaging::Identity;
    using Proof = XLinuxStaging::Move::Proof;
    struct statfs folderSystem = {};
    ASSERT_EQ(::statfs(fFolder.c_str(), &folderSystem), 0);
    const bool onExt4 = folderSystem.f_type == 0xEF53 && GivesBirthTimes(fFolder);
    const std::string tmpfs = PathOf("tmpfs");
    ASSERT_EQ(::mkdir(tmpfs.c_str(), 0755), 0);
    const bool onTmpfs =
        ::geteuid() == 0 &&
        std::system(("mount -t tmpfs -o size=4m tmpfs '" + tmpfs + "' 2>/dev/null").c_str()) == 0;
    // Where the kernel tells mounts apart and the tmpfs gives birth times (6.1 has no unique IDs).
    const bool tmpfsProves = onTmpfs && HasUniqueMountIDs(tmpfs) && GivesBirthTimes(tmpfs);
    // Numbers of ext4 passed through; numbers made from the path, always asked of the server.
    const StMergerfsMount passing(PathOf("branch1"), PathOf("fuse1"), "use_ino,inodecalc=passthrough");
    const StMergerfsMount hashing(PathOf("branch2"), PathOf("fuse2"),
                                  "use_ino,inodecalc=path-hash,cache.attr=0");
    enum class Where
    {
        kExt4,
        kTmpfs,
        kFusePassing,
        kFuseHashing,
    };
    enum class Change
    {
        kNone,
        kBoot,        // the marker written in another boot of this machine
        kMount,       // the record read on another mount
        kBirth,       // the record's birth time another (a number handed out again)
        kNoBirth,     // no birth time in the record (a file system that gives none)
        kIdentity,    // the record's file system's identity another (a volume made anew)
        kMountForm,   // a record of before birth times were kept: mount and type, no more
        kOldestForm,  // a record of before: device and inode only
        kCopiedSince, // the item under the staging name copied file by file and put back since
    };
    struct Row
    {
        const char* fWhat;
        Where fWhere;
        bool fExchanged;
        Change fChange;
        Identity fJudged;
    };
    const Identity tmpfsSame = tmpfsProves ? Identity::kRecorded : Identity::kUnproven;
    const Identity tmpfsOther = tmpfsProves ? Identity::kOther : Identity::kUnproven;
    const std::vector<Row> rows = {
        {"ext4, not exchanged", Where::kExt4, false, Change::kNone, Identity::kRecorded},
        {"ext4, exchanged", Where::kExt4, true, Change::kNone, Identity::kOther},
        {"ext4, not exchanged, another boot", Where::kExt4, false, Change::kBoot, Identity::kRecorded},
        {"ext4, exchanged, another mount", Where::kExt4, true, Change::kMount, Identity::kOther},
        {"ext4, not exchanged, born at another time", Where::kExt4, false, Change::kBirth,
         Identity::kUnproven},
        {"ext4, exchanged, born at another time", Where::kExt4, true, Change::kBirth, Identity::kOther},
        {"ext4, not exchanged, no birth time", Where::kExt4, false, Change::kNoBirth, Identity::kUnproven},
        {"ext4, exchanged, no birth time", Where::kExt4, true, Change::kNoBirth, Identity::kUnproven},
        {"ext4, not exchanged, a volume made anew", Where::kExt4, false, Change::kIdentity,
         Identity::kUnproven},
        {"ext4, exchanged, a volume made anew", Where::kExt4, true, Change::kIdentity, Identity::kUnproven},
        {"ext4, not exchanged, a record with mount and type only", Where::kExt4, false, Change::kMountForm,
         Identity::kUnproven},
        {"ext4, exchanged, a record with mount and type only", Where::kExt4, true, Change::kMountForm,
         Identity::kUnproven},
        {"ext4, not exchanged, a record of before", Where::kExt4, false, Change::kOldestForm,
         Identity::kUnproven},
        {"ext4, exchanged, a record of before", Where::kExt4, true, Change::kOldestForm, Identity::kUnproven},
        // Another number, born after the record: a copy of either item, never proven the replaced one.
        {"ext4, not exchanged, copied since", Where::kExt4, false, Change::kCopiedSince, Identity::kUnproven},
        {"ext4, exchanged, copied since", Where::kExt4, true, Change::kCopiedSince, Identity::kUnproven},
        {"tmpfs, not exchanged", Where::kTmpfs, false, Change::kNone, tmpfsSame},
        {"tmpfs, exchanged", Where::kTmpfs, true, Change::kNone, tmpfsOther},
        {"tmpfs, not exchanged, another boot", Where::kTmpfs, false, Change::kBoot, Identity::kUnproven},
        {"tmpfs, exchanged, another boot", Where::kTmpfs, true, Change::kBoot, Identity::kUnproven},
        {"tmpfs, not exchanged, another mount", Where::kTmpfs, false, Change::kMount, Identity::kUnproven},
        {"tmpfs, exchanged, another mount", Where::kTmpfs, true, Change::kMount, Identity::kUnproven},
        {"tmpfs, not exchanged, born at another time", Where::kTmpfs, false, Change::kBirth,
         Identity::kUnproven},
        {"tmpfs, not exchanged, no birth time", Where::kTmpfs, false, Change::kNoBirth, Identity::kUnproven},
        {"tmpfs, exchanged, no birth time", Where::kTmpfs, true, Change::kNoBirth, Identity::kUnproven},
        {"tmpfs, not exchanged, another file system's identity", Where::kTmpfs, false, Change::kIdentity,
         Identity::kUnproven},
        {"tmpfs, not exchanged, copied since", Where::kTmpfs, false, Change::kCopiedSince,
         Identity::kUnproven},
        {"FUSE passing ext4's numbers, not exchanged", Where::kFusePassing, false, Change::kNone,
         Identity::kUnproven},
        {"FUSE passing ext4's numbers, exchanged", Where::kFusePassing, true, Change::kNone,
         Identity::kUnproven},
        {"FUSE numbering by path, not exchanged", Where::kFuseHashing, false, Change::kNone,
         Identity::kUnproven},
        // The replaced item under the staging name shows the number the copy had there.
        {"FUSE numbering by path, exchanged", Where::kFuseHashing, true, Change::kNone, Identity::kUnproven},
    };
    const XLinuxCopyCalls calls = XLinuxCopyEngine::GetSystemCalls();
    int made = 0;
    std::vector<std::string> skipped;
    for (const Row& row : rows)
    {
        const bool fuse = row.fWhere == Where::kFusePassing || row.fWhere == Where::kFuseHashing;
        const StMergerfsMount& mount = row.fWhere == Where::kFusePassing ? passing : hashing;
        if ((row.fWhere == Where::kExt4 && !onExt4) || (row.fWhere == Where::kTmpfs && !onTmpfs) ||
            (fuse && !mount.IsMounted()))
        {
            skipped.push_back(std::string(row.fWhat) + (fuse ? ": " + mount.GetReason() : std::string()));
            continue;
        }
        SCOPED_TRACE(row.fWhat);
        // A folder of its own: never listed before.
        const std::string root = row.fWhere == Where::kExt4          ? fFolder
                                 : row.fWhere == Where::kTmpfs       ? tmpfs
                                 : row.fWhere == Where::kFusePassing ? PathOf("fuse1")
                                                                     : PathOf("fuse2");
        const std::string folder = root + "/apps" + std::to_string(++made);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        Write(folder + "/My.app", "1");
        // Installed before the copy is made, as a real bundle is.
        ASSERT_TRUE(test::AwaitLaterBirthTime(folder + "/My.app"));
        const XLinuxFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        std::string staging;
        ASSERT_EQ(XLinuxStaging::Claim(calls, dir.Get(), XLinuxStaging::Kind::kStaging, staging), 0);
        Write(folder + "/" + staging, "2");
        ASSERT_EQ(XLinuxStaging::RecordReplacement(calls, dir.Get(), staging, "My_old", ".app"), 0);
        if (row.fExchanged)
        {
            ASSERT_EQ(XLinuxStaging::Place(calls, dir.Get(), staging.c_str(), dir.Get(), "My.app",
                                           XLinuxStaging::Placement::kExchange),
                      0);
        }
        XLinuxStaging::Owner owner;
        ASSERT_TRUE(XLinuxStaging::ParseMarker(Read(folder + "/" + staging + ".owner"), owner));
        ASSERT_EQ(owner.fJournal.size(), 1u);
        XLinuxStaging::Move& record = owner.fJournal[0];
        ASSERT_EQ(record.fProof, Proof::kBirth);
        if (row.fWhere == Where::kFuseHashing)
        {
            struct stat now = {};
            ASSERT_EQ(::lstat((folder + "/" + staging).c_str(), &now), 0);
            EXPECT_EQ(now.st_ino, record.fInode) << "the mount does not number items by their path";
        }
        owner.fStart += 1;
        switch (row.fChange)
        {
        case Change::kNone:
            break;
        case Change::kBoot:
            owner.fBoot = "a-boot-before";
            break;
        case Change::kMount:
            record.fMount += 1;
            break;
        case Change::kBirth:
            record.fBirth += 1;
            break;
        case Change::kNoBirth:
            record.fBirth = 0;
            break;
        case Change::kIdentity:
            record.fFileSystemID ^= 1;
            break;
        case Change::kMountForm:
            record.fProof = Proof::kMount;
            break;
        case Change::kOldestForm:
            record.fProof = Proof::kNone;
            break;
        case Change::kCopiedSince:
            Write(folder + "/copy", Read(folder + "/" + staging));
            ASSERT_EQ(::rename((folder + "/copy").c_str(), (folder + "/" + staging).c_str()), 0);
            break;
        }
        ASSERT_EQ(::unlink((folder + "/" + staging + ".owner").c_str()), 0);
        Write(folder + "/" + staging + ".owner", XLinuxStaging::FormatMarker(owner));

        std::vector<XLinuxStaging::Cleanup> reports;
        XLinuxStaging::CleanupObserver previous = XLinuxStaging::SetCleanupObserver(
            [&reports](const XLinuxStaging::Cleanup& inCleanup) { reports.push_back(inCleanup); });
        XLinuxStaging::RemoveLeftovers(dir.Get(), folder);
        XLinuxStaging::SetCleanupObserver(std::move(previous));

        ASSERT_EQ(reports.size(), 1u);
        const XLinuxStaging::Cleanup& report = reports[0];
        EXPECT_EQ(report.fItem, folder + "/" + staging);
        EXPECT_EQ(report.fErrno, 0);
        const std::string installed = row.fExchanged ? "2" : "1";
        const std::string other = row.fExchanged ? "1" : "2";
        switch (row.fJudged)
        {
        case Identity::kRecorded:
            EXPECT_EQ(report.fAction, XLinuxStaging::Cleanup::Action::kRemoved);
            EXPECT_EQ(Sorted(List(folder)), std::vector<std::string>{"My.app"});
            break;
        case Identity::kOther:
        case Identity::kUnproven:
            EXPECT_EQ(report.fAction, row.fJudged == Identity::kOther
                                          ? XLinuxStaging::Cleanup::Action::kKeptReplaced
                                          : XLinuxStaging::Cleanup::Action::kKeptUnproven);
            EXPECT_EQ(report.fPlace, folder + "/My_old0001.app");
            EXPECT_EQ(Sorted(List(folder)), (std::vector<std::string>{"My.app", "My_old0001.app"}));
            EXPECT_EQ(Read(folder + "/My_old0001.app"), other);
            break;
        }
        EXPECT_EQ(Read(folder + "/My.app"), installed);
    }
    if (onTmpfs)
    {
        ASSERT_EQ(std::system(("umount -l '" + tmpfs + "'").c_str()), 0);
    }
    if (skipped.size() == rows.size())
    {
        GTEST_SKIP() << "neither ext4 with birth times, nor a tmpfs, nor FUSE here";
    }
    if (!skipped.empty())
    {
        std::printf("skipped: %s\n", ::testing::PrintToString(skipped).c_str());
    }
}

// ---------------------------------------------------------------------------------------------
// Disposals
// ---------------------------------------------------------------------------------------------

// A child disposes of a backup as the updater does (claimed, then to the Trash, or deleted where
// the Trash is refused) and is killed before each call of the back ends in turn; the clean-up of
// its folder then finishes or undoes what the child began. After it nothing is left under the
// claimed name, and no Trash entry names nothing; the backup is whole in the Trash (under its own
// name, "Path=" naming where it was), whole under its name (reported, once anything was claimed),
// or, once its deletion began, gone. The backup holds inExtraFiles files besides a small bundle's.
class Disposal : public Staging
{
protected:
    void KillEachStep(const std::string& inRoot, int inExtraFiles)
    {
        const std::string data = PathOf("data");
        const char* oldDataHome = std::getenv("XDG_DATA_HOME");
        const std::string savedDataHome = oldDataHome != nullptr ? oldDataHome : "";
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
        const std::string name = "My_old0001.app";
        const std::string source = inRoot + "/old/" + name;
        MakeBundle(source, "1");
        for (int index = 0; index < inExtraFiles; ++index)
        {
            Write(source + "/Contents/Resources/r" + std::to_string(index), std::to_string(index));
        }
        const std::vector<std::string> whole = Contents(source);
        KillEachStepOf(inRoot, source, whole, data + "/Trash", true);
        KillEachStepOf(inRoot, source, whole, data + "/Trash", false);
        if (oldDataHome != nullptr)
        {
            ::setenv("XDG_DATA_HOME", savedDataHome.c_str(), 1);
        }
        else
        {
            ::unsetenv("XDG_DATA_HOME");
        }
    }

    void KillEachStepOf(const std::string& inRoot, const std::string& inSource,
                        const std::vector<std::string>& inWhole, const std::string& inHomeTrash,
                        bool inTrashUsable)
    {
        const std::string name = "My_old0001.app";
        // Whichever Trash takes it: the home Trash, or the one of the backup's mount.
        const std::string topTrash = inRoot + "/.Trash-" + std::to_string(::getuid());
        std::system(("rm -rf '" + inHomeTrash + "' '" + topTrash + "'").c_str());
        if (!inTrashUsable)
        {
            Write(inHomeTrash, "not a folder");
            Write(topTrash, "not a folder");
        }
        bool completed = false;
        for (int nth = 1; nth < 400 && !completed; ++nth)
        {
            SCOPED_TRACE(std::string(inTrashUsable ? "to the Trash" : "deleted, the Trash refused") +
                         ", killed before call " + std::to_string(nth));
            // A folder of its own each time, which no clean-up has listed yet.
            const std::string apps = inRoot + "/Apps" + std::to_string(++fRound);
            const std::string backup = apps + "/" + name;
            ASSERT_EQ(
                std::system(("mkdir '" + apps + "' && cp -r '" + inSource + "' '" + backup + "'").c_str()),
                0);
            const pid_t child = ::fork();
            if (child == 0)
            {
                StErrorContextInstaller quiet(false);
                VFolderDesc folder;
                VString claimed;
                if (folder.Open(VFilePath(VString((apps + "/").c_str()), FPS_POSIX), false) != VE_OK)
                {
                    ::_exit(2);
                }
                VFileIdentity backupIdentity;
                if (!folder.GetItemIdentity(VString(name.c_str()), backupIdentity))
                {
                    ::_exit(2);
                }
                XLinuxCopyEngine::SetCalls(SignallingCalls(nth, SIGKILL));
                const bool disposed = folder.ClaimForDisposal(VString(name.c_str()), backupIdentity,
                                                              claimed) == EDisposalClaim::kClaimed &&
                                      (folder.TrashClaimed(claimed, VString(name.c_str())) == VE_OK ||
                                       folder.DeleteClaimed(claimed) == VE_OK);
                ::_exit(disposed ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            completed = WIFEXITED(status);
            ASSERT_TRUE(completed ? WEXITSTATUS(status) == 0
                                  : WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            // Where files cannot be made unnamed, a kill between making a marker and writing it
            // leaves a marker that proves nothing, alone, which stays.
            auto isCutMarker = [&](const std::string& inName)
            {
                XLinuxStaging::Owner owner;
                return inName.size() > 6 && inName.compare(inName.size() - 6, 6, ".owner") == 0 &&
                       !XLinuxStaging::ParseMarker(Read(apps + "/" + inName), owner) &&
                       !Exists(apps + "/" + inName.substr(0, inName.size() - 6));
            };
            bool claimed = false;
            for (const std::string& left : List(apps))
            {
                claimed = claimed || (left.rfind(".dispose-", 0) == 0 && !isCutMarker(left));
            }

            std::vector<VStagingCleanup> reports;
            VStagingCleanupObserver previous = VFolder::SetStagingCleanupObserver(
                [&](const VStagingCleanup& inCleanup) { reports.push_back(inCleanup); });
            VRefPtr<VFolder>(FolderAt(apps), true)->RemoveStagingLeftovers();
            VFolder::SetStagingCleanupObserver(std::move(previous));

            std::vector<std::string> left = List(apps);
            std::erase_if(left, isCutMarker);
            EXPECT_EQ(left, Exists(backup) ? std::vector<std::string>{name} : std::vector<std::string>{});
            bool named = false;
            for (const VStagingCleanup& report : reports)
            {
                EXPECT_EQ(report.fError, VE_OK) << to_string(report.fItem.GetPath(FPS_POSIX));
                named = named || to_string(report.fItem.GetPath(FPS_POSIX)) == backup + "/" ||
                        to_string(report.fPlace.GetPath(FPS_POSIX)) == backup + "/";
            }
            const std::string trash = Exists(topTrash) ? topTrash : inHomeTrash;
            const std::vector<std::string> entries = List(trash + "/files");
            std::vector<std::string> infos;
            for (const std::string& entry : entries)
            {
                infos.push_back(entry + ".trashinfo");
                EXPECT_EQ(Contents(trash + "/files/" + entry), inWhole);
                const std::string path = trash == inHomeTrash ? backup : backup.substr(inRoot.size() + 1);
                EXPECT_EQ(Read(trash + "/info/" + entry + ".trashinfo")
                              .rfind("[Trash Info]\nPath=" + path + "\n", 0),
                          0u);
            }
            EXPECT_EQ(List(trash + "/info"), infos) << "each Trash entry with its info, and no other";
            if (Exists(backup))
            {
                EXPECT_EQ(Contents(backup), inWhole);
                EXPECT_TRUE(entries.empty());
                EXPECT_EQ(named, claimed) << "the backup left under its name is reported";
            }
            else
            {
                EXPECT_EQ(entries.size(), inTrashUsable ? 1u : 0u);
            }
            std::system(("rm -rf '" + apps + "' '" + trash + "/files' '" + trash + "/info'").c_str());
            if (HasFailure())
            {
                break;
            }
        }
        EXPECT_TRUE(completed) << "the disposal never ran to its end";
    }

    int fRound = 0;
};

TEST_F(Disposal, AKilledDisposalIsFinishedOrUndoneByTheNextCleanUp)
{
    KillEachStep(fFolder, 24);
}

// Only the item the caller names by identity is claimed for its disposal. Whatever else holds its
// name when it is claimed (the item moved away meanwhile) is left under that name as it was, with
// nothing claimed, and no claim's marker stays; where it cannot go back (the name taken again
// before it does), it stays claimed, marker and all, for the clean-up to put back, and the failed
// rename names the claimed item.
TEST_F(Disposal, OnlyTheItemOfTheIdentityGivenIsClaimed)
{
    const std::string name = "My_old0001.app";
    // Where set, a folder is made there right before the rename that puts an item back.
    static std::string sRetaken;
    struct Row
    {
        const char* fWhat;
        std::function<void(const std::string& inFolder)> fChange; // what happens to the name
        bool fOtherBirth; // the identity given has another birth time than the item's
        bool fRetaken;    // the name is taken again before what was claimed can go back
        EDisposalClaim fClaim;
        std::vector<std::string> fUnderName; // what the name holds after (Contents), {} when nothing
        const char* fFile = nullptr;         // or the text of the file it holds
    };
    MakeBundle(PathOf("bundle"), "1");
    const std::vector<std::string> bundle = Contents(PathOf("bundle"));
    const auto moveAway = [&](const std::string& inFolder)
    { ASSERT_EQ(::rename((inFolder + "/" + name).c_str(), (inFolder + "/Moved.app").c_str()), 0); };
    const auto putFolder = [&](const std::string& inFolder)
    {
        moveAway(inFolder);
        ASSERT_EQ(::mkdir((inFolder + "/" + name).c_str(), 0755), 0);
        Write(inFolder + "/" + name + "/note", "another");
    };
    const std::vector<Row> rows = {
        {"the item itself", [](const std::string&) {}, false, false, EDisposalClaim::kClaimed, {}},
        {"the item, given with another birth time: another item that took its number",
         [](const std::string&) {}, true, false, EDisposalClaim::kPutBack, bundle},
        {"nothing under the name", moveAway, false, false, EDisposalClaim::kMissing, {}},
        {"another folder under the name",
         putFolder,
         false,
         false,
         EDisposalClaim::kPutBack,
         {"/note another"}},
        {"a file under the name",
         [&](const std::string& inFolder)
         {
             moveAway(inFolder);
             Write(inFolder + "/" + name, "a file");
         },
         false,
         false,
         EDisposalClaim::kPutBack,
         {},
         "a file"},
        {"another folder, and the name taken again before it can go back",
         putFolder,
         false,
         true,
         EDisposalClaim::kKept,
         {}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        const std::string folder = PathOf("claims-" + std::to_string(&row - rows.data()));
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        MakeBundle(folder + "/" + name, "1");
        VFolderDesc held;
        ASSERT_EQ(held.Open(VFilePath(VString((folder + "/").c_str()), FPS_POSIX), false), VE_OK);
        VFileIdentity identity;
        ASSERT_TRUE(held.GetItemIdentity(VString(name.c_str()), identity));
        identity.fBirth += row.fOtherBirth ? 1 : 0;
        row.fChange(folder);
        const std::vector<std::string> before = List(folder);
        sRetaken = row.fRetaken ? folder + "/" + name : std::string();
        if (row.fRetaken)
        {
            XLinuxCopyCalls calls = XLinuxCopyEngine::GetSystemCalls();
            calls.fRenameat2 =
                [](int inFromDir, const char* inFrom, int inToDir, const char* inTo, unsigned inFlags)
            {
                if (std::string(inFrom).rfind(".dispose-", 0) == 0 && !sRetaken.empty())
                {
                    ::mkdir(sRetaken.c_str(), 0755);
                    Write(sRetaken + "/note", "retaken");
                }
                return XLinuxCopyEngine::GetSystemCalls().fRenameat2(inFromDir, inFrom, inToDir, inTo,
                                                                     inFlags);
            };
            XLinuxCopyEngine::SetCalls(calls);
        }
        VString claimed;
        EDisposalClaim claim = EDisposalClaim::kFailed;
        {
            StErrorContextInstaller context(false);
            claim = held.ClaimForDisposal(VString(name.c_str()), identity, claimed);
            for (const VErrorBase* error : context.GetContext()->GetErrorList())
            {
                if (const auto* file = dynamic_cast<const VFileError*>(error); file != nullptr)
                {
                    EXPECT_EQ(to_string(file->GetFilePath().GetPath(FPS_POSIX)),
                              folder + "/" + to_string(claimed) + "/");
                }
            }
            EXPECT_EQ(GetFileFailure(*context.GetContext()),
                      row.fRetaken ? EFileFailure::kExists : EFileFailure::kNone);
        }
        XLinuxCopyEngine::ResetCalls();
        EXPECT_EQ(claim, row.fClaim);
        const std::string claimedName = to_string(claimed);
        switch (row.fClaim)
        {
        case EDisposalClaim::kClaimed:
            EXPECT_EQ(Contents(folder + "/" + claimedName), bundle);
            EXPECT_EQ(List(folder), (std::vector<std::string>{claimedName, claimedName + ".owner"}));
            EXPECT_EQ(held.DeleteClaimed(claimed), VE_OK);
            EXPECT_EQ(List(folder), std::vector<std::string>{});
            break;
        case EDisposalClaim::kKept:
            EXPECT_EQ(Contents(folder + "/" + claimedName), (std::vector<std::string>{"/note another"}));
            EXPECT_EQ(Contents(folder + "/" + name), (std::vector<std::string>{"/note retaken"}));
            EXPECT_EQ(List(folder),
                      (std::vector<std::string>{claimedName, claimedName + ".owner", "Moved.app", name}));
            break;
        default:
            EXPECT_TRUE(claimed.IsEmpty());
            EXPECT_EQ(List(folder), before) << "nothing claimed, nothing left beside";
            EXPECT_EQ(Contents(folder + "/" + name), row.fUnderName);
            if (row.fFile != nullptr)
            {
                EXPECT_EQ(Read(folder + "/" + name), row.fFile);
            }
            break;
        }
        if (Exists(folder + "/Moved.app"))
        {
            EXPECT_EQ(Contents(folder + "/Moved.app"), bundle) << "the item moved away is untouched";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Other users
// ---------------------------------------------------------------------------------------------

// In a sticky folder that every user may write, leftovers of gone processes whose marker or item
// belongs to another user than the one cleaning are kept, and reported once: a user's folder named
// like a staging item with another user's well-formed marker beside it (naming a gone process of
// this boot) is not removed by root's clean-up, nor by that other user's; a user's own leftovers
// are removed by that user's clean-up only.
TEST_F(Staging, LeftoversOfAnotherUserAreKeptAndReportedOnce)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "needs root to act as other users";
    }
    constexpr uid_t kUserA = 4711;
    constexpr uid_t kUserB = 4712;
    ASSERT_EQ(::chmod(fFolder.c_str(), 0755), 0);
    const std::string shared = PathOf("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const pid_t gone = GonePid();
    struct Row
    {
        const char* fWhat;
        uid_t fMarkerOwner;
        uid_t fItemOwner;
        bool fRemovedByRoot;
        bool fRemovedByB;
    };
    const Row rows[] = {
        {"user B's marker beside user A's folder", kUserB, kUserA, false, false},
        {"root's marker beside user A's folder", 0, kUserA, false, false},
        {"user B's marker and folder", kUserB, kUserB, false, true},
        {"root's marker and folder", 0, 0, true, false},
    };
    std::vector<std::string> items;
    for (const Row& row : rows)
    {
        const std::string name = ".partial-" + std::to_string(gone) + "-" + std::to_string(items.size() + 1);
        const std::string item = shared + "/" + name;
        items.push_back(item);
        ASSERT_EQ(::mkdir(item.c_str(), 0755), 0);
        Write(item + "/photo.jpg", row.fWhat);
        ASSERT_EQ(::chown((item + "/photo.jpg").c_str(), row.fItemOwner, row.fItemOwner), 0);
        ASSERT_EQ(::chown(item.c_str(), row.fItemOwner, row.fItemOwner), 0);
        XLinuxStaging::Owner owner = XLinuxStaging::GetOwnIdentity(name);
        owner.fPid = gone;
        Write(item + ".owner", XLinuxStaging::FormatMarker(owner));
        ASSERT_EQ(::chown((item + ".owner").c_str(), row.fMarkerOwner, row.fMarkerOwner), 0);
    }
    auto expectLeft = [&](const char* inAfter, bool Row::*inRemoved)
    {
        for (size_t index = 0; index < std::size(rows); ++index)
        {
            const Row& row = rows[index];
            SCOPED_TRACE(std::string(row.fWhat) + ", after " + inAfter);
            const bool removed = row.fRemovedByRoot || (inRemoved == &Row::fRemovedByB && row.fRemovedByB);
            EXPECT_EQ(Exists(items[index] + ".owner"), !removed);
            EXPECT_EQ(Exists(items[index]), !removed);
            if (!removed)
            {
                EXPECT_EQ(Read(items[index] + "/photo.jpg"), row.fWhat);
            }
        }
    };

    // Root's clean-up, twice (the folder changed in between, so that it is listed again).
    std::vector<VStagingCleanup> reports;
    VStagingCleanupObserver previous = VFolder::SetStagingCleanupObserver(
        [&](const VStagingCleanup& inCleanup) { reports.push_back(inCleanup); });
    VRefPtr<VFolder> folder(FolderAt(shared), true);
    folder->RemoveStagingLeftovers();
    Write(shared + "/changed", "c");
    folder->RemoveStagingLeftovers();
    VFolder::SetStagingCleanupObserver(std::move(previous));
    expectLeft("root's clean-up", &Row::fRemovedByRoot);
    std::multiset<std::string> said;
    for (const VStagingCleanup& report : reports)
    {
        const std::string action = report.fAction == VStagingCleanup::EAction::kLeftByAnotherUser ? "kept "
                                   : report.fAction == VStagingCleanup::EAction::kRemoved         ? "removed "
                                                                                                  : "other ";
        said.insert(action + to_string(report.fItem.GetPath(FPS_POSIX)) + " " +
                    std::to_string(report.fOwnerUid));
    }
    std::multiset<std::string> expected;
    for (size_t index = 0; index < std::size(rows); ++index)
    {
        const Row& row = rows[index];
        expected.insert(row.fRemovedByRoot
                            ? "removed " + items[index] + "/ 0"
                            : "kept " + items[index] + "/ " +
                                  std::to_string(row.fMarkerOwner != 0 ? row.fMarkerOwner : row.fItemOwner));
    }
    EXPECT_EQ(said, expected);

    // User B's clean-up.
    const pid_t child = ::fork();
    if (child == 0)
    {
        if (::setgid(kUserB) != 0 || ::setuid(kUserB) != 0)
        {
            ::_exit(77);
        }
        VRefPtr<VFolder>(FolderAt(shared), true)->RemoveStagingLeftovers();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    expectLeft("user B's clean-up", &Row::fRemovedByB);
}

// ---------------------------------------------------------------------------------------------
// A file system that loses entries
// ---------------------------------------------------------------------------------------------

// Whether a folder lies on fusefat, whose rename of a folder leaves what it holds behind, is told
// by its mount's type in the table read afresh: a mount ID and an anonymous device number are both
// handed out again as soon as their mount is gone. A fusefat mount that takes the place of a tmpfs
// just read is known for what it is, and a folder there is never renamed (emptied): each placing
// is refused with nothing moved.
TEST_F(Staging, AFatMountInThePlaceOfAnotherIsKnownAndNoFolderIsRenamedThere)
{
    const std::string point = PathOf("mount");
    const std::string image = PathOf("fat.img");
    ASSERT_EQ(::mkdir(point.c_str(), 0755), 0);
    ASSERT_EQ(
        std::system(("truncate -s 2M '" + image + "' && mkfs.fat '" + image + "' >/dev/null 2>&1").c_str()),
        0);
    const int result = RunInMountNamespace(
        [&]
        {
            const std::string folder = point + "/folder";
            if (::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=1m") != 0 ||
                ::mkdir(folder.c_str(), 0755) != 0)
            {
                return 77;
            }
            const bool tmpfsLoses =
                XLinuxVolumes::LosesEntries(AT_FDCWD, folder.c_str()) != XLinuxVolumes::EEntryLoss::kNone;
            ::umount(point.c_str());
            if (::geteuid() != 0 || std::system("command -v fusefat >/dev/null") != 0 ||
                std::system(("fusefat -o rw+ '" + image + "' '" + point + "' >/dev/null 2>&1").c_str()) != 0)
            {
                return 77;
            }
            int failures = 0;
            const bool fatLoses =
                ::mkdir(folder.c_str(), 0755) == 0 &&
                XLinuxVolumes::LosesEntries(AT_FDCWD, folder.c_str()) == XLinuxVolumes::EEntryLoss::kLoses;
            failures += !tmpfsLoses && fatLoses ? 0 : 1;
            Write(folder + "/kept", "kept");
            ::mkdir((point + "/other").c_str(), 0755);
            for (const XLinuxStaging::Placement placement :
                 {XLinuxStaging::Placement::kNoReplace, XLinuxStaging::Placement::kReplace,
                  XLinuxStaging::Placement::kExchange})
            {
                const std::string to =
                    point + (placement == XLinuxStaging::Placement::kExchange ? "/other" : "/to");
                failures += XLinuxStaging::Place(XLinuxCopyEngine::GetSystemCalls(), AT_FDCWD, folder.c_str(),
                                                 AT_FDCWD, to.c_str(), placement) == ENOTSUP
                                ? 0
                                : 1;
                failures += Read(folder + "/kept") == "kept" && !Exists(point + "/to") ? 0 : 1;
            }
            (void)std::system(("fusermount -u '" + point + "'").c_str());
            return failures == 0 ? 0 : 1;
        });
    if (result == 77)
    {
        GTEST_SKIP() << "needs root, mount namespaces and fusefat";
    }
    EXPECT_EQ(result, 0);
}

// Where the mount table cannot be read, whether a folder's rename would empty it cannot be told:
// the rename is refused as on fusefat, with nothing moved, and the question says why.
TEST_F(Staging, NoFolderIsRenamedWhereTheMountTableCannotBeRead)
{
    const std::string folder = PathOf("folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    Write(folder + "/kept", "kept");
    const std::string missing = PathOf("no-mountinfo");
    XLinuxVolumes::SetMountTablePathForTests(missing.c_str());
    int failure = 0;
    std::string unreadable;
    const XLinuxVolumes::EEntryLoss loss =
        XLinuxVolumes::LosesEntries(AT_FDCWD, folder.c_str(), &failure, &unreadable);
    const int placed =
        XLinuxStaging::Place(XLinuxCopyEngine::GetSystemCalls(), AT_FDCWD, folder.c_str(), AT_FDCWD,
                             PathOf("to").c_str(), XLinuxStaging::Placement::kReplace);
    XLinuxVolumes::SetMountTablePathForTests(nullptr);
    EXPECT_EQ(loss, XLinuxVolumes::EEntryLoss::kUnknown);
    EXPECT_EQ(failure, ENOENT);
    EXPECT_EQ(unreadable, missing);
    EXPECT_EQ(placed, ENOTSUP);
    EXPECT_EQ(Read(folder + "/kept"), "kept");
    EXPECT_FALSE(Exists(PathOf("to")));
    // With the table readable again, the same rename is made.
    EXPECT_EQ(XLinuxVolumes::LosesEntries(AT_FDCWD, folder.c_str()), XLinuxVolumes::EEntryLoss::kNone);
    EXPECT_EQ(XLinuxStaging::Place(XLinuxCopyEngine::GetSystemCalls(), AT_FDCWD, folder.c_str(), AT_FDCWD,
                                   PathOf("to").c_str(), XLinuxStaging::Placement::kReplace),
              0);
    EXPECT_EQ(Read(PathOf("to/kept")), "kept");
}

} // namespace
