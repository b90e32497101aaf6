// Splittable log files on real files: naming, opening, the roll at 10 MiB plus one byte and the
// pieces it keeps.
#include "tests/toolbox/process/LogTestSupport.h"
#include "toolbox/process/VSplitableLogFile.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

using namespace zorn;
using namespace zorn::test;

namespace
{

constexpr uintmax_t kLimit = 10485761; // 10 MiB plus one byte

class SplitableLogFileTest : public TaskManagerTest
{
protected:
    // A log file "log_<n>.txt" in the scratch folder.
    std::unique_ptr<VSplitableLogFile> NewLog(int32_t inNumber = 1)
    {
        VRefPtr<VFolder> folder(fScratch.NewFolder(), true);
        return std::make_unique<VSplitableLogFile>(folder.Get(), VString("log"), inNumber, false);
    }

    static std::string Name(int inNumber) { return "log_" + std::to_string(inNumber) + ".txt"; }

    ScratchFolder fScratch;
};

TEST_F(SplitableLogFileTest, NamesArePlainNumbered)
{
    VString name;
    VSplitableLogFile::BuildLogFileName(VString("update"), 10, name);
    EXPECT_EQ(to_string(name), "update_10.txt");
    VSplitableLogFile::BuildLogFileNameWithExt(VString("update"), 7, VString(".log"), name);
    EXPECT_EQ(to_string(name), "update_7.log");
    VSplitableLogFile::BuildLogFileNameWithExt(VString("update"), 7, VString(), name);
    EXPECT_EQ(to_string(name), "update_7.txt");

    auto log = NewLog(3);
    log->SetExtension(VString(".log"));
    log->GetCurrentFileName(name);
    EXPECT_EQ(to_string(name), "log_3.log");
    ASSERT_TRUE(log->Open(false, false));
    log->AppendString("x");
    log->Close();
    EXPECT_EQ(fScratch.Read("log_3.log"), "x");
}

TEST_F(SplitableLogFileTest, HeaderSeparatorAndFooterFrameEachOpening)
{
    auto log = NewLog();
    log->SetHeader(VString("<"));
    log->SetSeparator(VString("|"));
    log->SetFooter(VString(">"));
    ASSERT_TRUE(log->Open(false, false));
    log->AppendString(VString("a"));
    log->AppendString("b");
    log->AppendFormattedString("%d", 3);
    log->Close();
    ASSERT_TRUE(log->Open(false, false)) << "reopening appends";
    log->AppendString(VString("é"));
    log->Close();
    EXPECT_EQ(fScratch.Read(Name(1)), "<a|b|3><\xC3\xA9>");
}

TEST_F(SplitableLogFileTest, OpeningAppendsTruncatesOrSkipsToAFreeNumber)
{
    fScratch.Write(Name(1), "old");
    fScratch.Write(Name(3), "three");
    fScratch.Write(Name(4), "four");

    auto log = NewLog(1);
    ASSERT_TRUE(log->Open(false, false));
    log->AppendString("+new");
    log->Close();
    EXPECT_EQ(fScratch.Read(Name(1)), "old+new");

    ASSERT_TRUE(log->Open(1, true));
    log->AppendString("fresh");
    log->Close();
    EXPECT_EQ(fScratch.Read(Name(1)), "fresh");

    log->SetLogNumber(3, false);
    ASSERT_TRUE(log->Open(false, true));
    EXPECT_EQ(log->GetLogNumber(), 5) << "3 and 4 exist";
    log->Close();
}

TEST_F(SplitableLogFileTest, AnUnreadablePieceIsAppendedToNotEmptied)
{
    fScratch.Write(Name(1), "kept");
    ASSERT_EQ(::chmod(fScratch.File(Name(1)).c_str(), 0200), 0);
    auto log = NewLog();
    ASSERT_TRUE(log->Open(false, false));
    log->AppendString("+more");
    log->Close();
    ASSERT_EQ(::chmod(fScratch.File(Name(1)).c_str(), 0600), 0);
    EXPECT_EQ(fScratch.Read(Name(1)), "kept+more");
}

// What somebody else put under a piece's name (the log folder may be writable by others while the
// process runs as root) is never written through, emptied or followed: the piece moves on to the
// next free number, also at the roll-over. Each row plants items, opens piece inNumber and appends
// "new"; the text must land in the expected piece and the victim outside the folder stay as it was.
TEST_F(SplitableLogFileTest, PlantedItemsAreNeverWrittenThrough)
{
    struct Case
    {
        const char* description;
        std::function<void(const ScratchFolder&, const std::string& victim)> plant;
        int32_t number;
        bool truncate;
        int expected;
        bool needsRoot = false;
    };
    auto link = [](const ScratchFolder& inScratch, int inNumber, const std::string& inTarget)
    { ASSERT_EQ(::symlink(inTarget.c_str(), inScratch.File(Name(inNumber)).c_str()), 0); };
    const Case cases[] = {
        {"a link at the piece to append to", [&](auto& f, auto& v) { link(f, 1, v); }, 1, false, 2},
        {"a link at the piece to empty", [&](auto& f, auto& v) { link(f, 1, v); }, 1, true, 2},
        {"a dangling link (nothing is created where it points)",
         [&](auto& f, auto& v) { link(f, 1, v + ".missing"); }, 1, false, 2},
        {"a hard link to a file elsewhere",
         [](auto& f, auto& v) { ASSERT_EQ(::link(v.c_str(), f.File(Name(1)).c_str()), 0); }, 1, false, 2},
        {"a FIFO (the open does not block)",
         [](auto& f, auto&) { ASSERT_EQ(::mkfifo(f.File(Name(1)).c_str(), 0666), 0); }, 1, false, 2},
        {"a folder", [](auto& f, auto&) { ASSERT_EQ(::mkdir(f.File(Name(1)).c_str(), 0755), 0); }, 1, false,
         2},
        {"another user's file, as root",
         [](auto& f, auto&)
         {
             f.Write(Name(1), "theirs");
             ASSERT_EQ(::chown(f.File(Name(1)).c_str(), 65534, 65534), 0);
         },
         1, false, 2, true},
        {"a link at the next piece of a roll-over",
         [&](auto& f, auto& v)
         {
             f.MakeSized(Name(1), kLimit);
             link(f, 2, v);
         },
         1, false, 3},
        {"links at the next pieces of a roll-over: the next free number",
         [&](auto& f, auto& v)
         {
             f.MakeSized(Name(1), kLimit);
             link(f, 2, v);
             link(f, 3, v);
         },
         1, false, 4},
    };
    for (const Case& c : cases)
    {
        if (c.needsRoot && ::geteuid() != 0)
        {
            continue;
        }
        ScratchFolder scratch;
        ScratchFolder elsewhere;
        const std::string victim = elsewhere.File("victim");
        elsewhere.Write("victim", "victim");
        c.plant(scratch, victim);
        struct stat planted = {};
        ASSERT_EQ(::lstat(scratch.File(Name(c.expected - 1)).c_str(), &planted), 0) << c.description;

        VRefPtr<VFolder> folder(scratch.NewFolder(), true);
        VSplitableLogFile log(folder.Get(), VString("log"), c.number, false);
        ASSERT_TRUE(log.Open(c.number, c.truncate)) << c.description;
        log.AppendString("new");
        log.Close();
        EXPECT_EQ(log.GetLogNumber(), c.expected) << c.description;
        EXPECT_EQ(scratch.Read(Name(c.expected)), "new") << c.description;
        EXPECT_EQ(elsewhere.Read("victim"), "victim") << c.description;
        EXPECT_FALSE(elsewhere.Exists("victim.missing")) << c.description;
        struct stat after = {};
        ASSERT_EQ(::lstat(scratch.File(Name(c.expected - 1)).c_str(), &after), 0) << c.description;
        EXPECT_EQ(after.st_mode, planted.st_mode) << c.description << ": the planted item stays as it was";
        EXPECT_EQ(after.st_size, planted.st_size) << c.description;
    }
}

// The same for a process that is not root: a piece under the name that belongs to another user
// is not written, whether that user left it open to all or not; the user's own piece is. Each
// row plants piece 1 in a folder every user may write, then a process of uid 65534 opens piece 1
// and appends "new".
TEST_F(SplitableLogFileTest, AnotherUsersPieceIsNotWrittenByAnyUser)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "needs root to act as two other users";
    }
    constexpr uid_t kUser = 65534;
    constexpr uid_t kOtherUser = 4242;
    struct Case
    {
        const char* description;
        uid_t owner; // of the planted piece 1
        mode_t mode;
        int expected;      // the piece "new" lands in
        const char* first; // piece 1 afterwards
    };
    const Case cases[] = {
        {"another user's piece open to all", kOtherUser, 0666, 2, "theirs"},
        {"another user's piece this user may not write", kOtherUser, 0644, 2, "theirs"},
        {"the user's own piece", kUser, 0644, 1, "theirsnew"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.description);
        ScratchFolder scratch;
        ASSERT_EQ(::chmod(scratch.Path().c_str(), 01777), 0);
        scratch.Write(Name(1), "theirs");
        ASSERT_EQ(::chown(scratch.File(Name(1)).c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(scratch.File(Name(1)).c_str(), c.mode), 0);

        const pid_t child = ::fork();
        if (child == 0)
        {
            const gid_t groups[] = {kUser};
            if (::setgroups(1, groups) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0)
            {
                ::_exit(2);
            }
            VRefPtr<VFolder> folder(scratch.NewFolder(), true);
            VSplitableLogFile log(folder.Get(), VString("log"), 1, false);
            if (!log.Open(1, false))
            {
                ::_exit(3);
            }
            log.AppendString("new");
            log.Close();
            ::_exit(log.GetLogNumber() == c.expected ? 0 : 4);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(scratch.Read(Name(1)), c.first);
        if (c.expected != 1)
        {
            EXPECT_EQ(scratch.Read(Name(c.expected)), "new");
        }
        struct stat planted = {};
        ASSERT_EQ(::stat(scratch.File(Name(1)).c_str(), &planted), 0);
        EXPECT_EQ(planted.st_mode & 07777, c.mode);
        EXPECT_EQ(planted.st_uid, c.owner);
    }
}

// The folder is held from the first Open: pieces made later (at a roll-over) go into that folder
// even when its path has since been given to a link to a folder elsewhere.
TEST_F(SplitableLogFileTest, PiecesGoToTheFolderHeldNotWhereItsPathLeadsLater)
{
    ScratchFolder scratch;
    ScratchFolder elsewhere;
    const std::string logs = scratch.File("logs");
    ASSERT_EQ(::mkdir(logs.c_str(), 0755), 0);
    VRefPtr<VFolder> folder(new VFolder(VString((logs + "/").c_str()), FPS_POSIX), true);
    VSplitableLogFile log(folder.Get(), VString("log"), 1, false);
    ASSERT_TRUE(log.Open(false, false));
    log.AppendString("first");
    log.Close();
    ASSERT_EQ(::rename(logs.c_str(), scratch.File("moved").c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.Path().c_str(), logs.c_str()), 0);
    ASSERT_EQ(::truncate(scratch.File("moved/" + Name(1)).c_str(), kLimit), 0);
    ASSERT_TRUE(log.Open(false, false));
    log.AppendString("second"); // piece 1 is full: rolls to piece 2
    log.Close();
    EXPECT_EQ(log.GetLogNumber(), 2);
    EXPECT_EQ(scratch.Read("moved/" + Name(2)), "second");
    EXPECT_FALSE(elsewhere.Exists(Name(1)));
    EXPECT_FALSE(elsewhere.Exists(Name(2)));
}

TEST_F(SplitableLogFileTest, AFailedOpenDropsAppends)
{
    VSplitableLogFile noFolder(nullptr, VString("log"), 1, false);
    EXPECT_FALSE(noFolder.Open(false, false));
    noFolder.AppendString("dropped");
    EXPECT_FALSE(noFolder.IsOpen());

    // The folder's place is taken by a file: it cannot be made, and nothing is reported.
    fScratch.Write("blocker", "");
    VRefPtr<VFolder> blocked(new VFolder(VString((fScratch.File("blocker") + "/").c_str()), FPS_POSIX), true);
    VSplitableLogFile log(blocked.Get(), VString("log"), 1, false);
    EXPECT_FALSE(log.Open(false, false));
    log.AppendString("dropped");
}

TEST_F(SplitableLogFileTest, RollsOnceThePieceHoldsTheLimit)
{
    // Exactly 10 MiB: one more append goes in; the piece then holds the limit and the next rolls.
    fScratch.MakeSized(Name(1), kLimit - 1);
    auto log = NewLog();
    ASSERT_TRUE(log->Open(false, false));
    EXPECT_EQ(log->CheckLogSize(), 0);
    log->AppendString("a");
    log->Flush();
    EXPECT_EQ(fScratch.Size(Name(1)), kLimit);
    EXPECT_FALSE(fScratch.Exists(Name(2)));
    log->AppendString("b");
    log->Close();
    EXPECT_EQ(fScratch.Size(Name(1)), kLimit);
    EXPECT_EQ(fScratch.Read(Name(2)), "b");

    // A full piece reopened for appending rolls on its first append (the append-mode position is
    // the end of the file).
    fScratch.MakeSized(Name(7), kLimit);
    fScratch.Write(Name(8), "stale");
    ASSERT_TRUE(log->Open(7, false));
    log->AppendString("c");
    log->Close();
    EXPECT_EQ(fScratch.Size(Name(7)), kLimit);
    EXPECT_EQ(fScratch.Read(Name(8)), "c") << "rolling into an existing piece empties it";

    // Filled by its own appends (the position is counted between asks), a piece still rolls on the
    // first append after it holds the limit, not one earlier or later.
    ASSERT_TRUE(log->Open(20, true));
    const std::string mebibyte(1 << 20, 'm');
    for (int index = 0; index < 10; ++index)
    {
        log->AppendString(mebibyte.c_str());
    }
    log->AppendFormattedString("%c", 'x');
    EXPECT_EQ(log->GetLogNumber(), 20);
    log->AppendString(VString("y"));
    log->Close();
    EXPECT_EQ(fScratch.Size(Name(20)), kLimit);
    EXPECT_EQ(fScratch.Read(Name(21)), "y");

    // The number is not padded: 10 follows 9.
    fScratch.MakeSized(Name(9), kLimit);
    ASSERT_TRUE(log->Open(9, false));
    EXPECT_EQ(log->CheckLogSize(), 10);
    VString name;
    log->GetCurrentFileName(name);
    EXPECT_EQ(to_string(name), "log_10.txt");
}

TEST_F(SplitableLogFileTest, EachRollDeletesThePieceBeyondTheNumberKept)
{
    struct Case
    {
        const char* description;
        int32_t keep;
        int32_t from;
        std::vector<int> gone;
        std::vector<int> kept;
    };
    const Case cases[] = {
        {"50 to 51 deletes piece 1", 50, 50, {1}, {2, 50, 51}},
        {"49 to 50 deletes nothing", 50, 49, {}, {1, 2, 49, 50}},
        {"keeping 0 keeps all", 0, 60, {}, {1, 2, 10, 60, 61}},
        {"keeping 3 from 10 deletes piece 8 only", 3, 10, {8}, {1, 2, 9, 10, 11}},
    };
    for (const Case& c : cases)
    {
        ScratchFolder scratch;
        for (int n : {1, 2, 8, 9, 10})
        {
            scratch.Write(Name(n), "x");
        }
        scratch.MakeSized(Name(c.from), kLimit);
        VRefPtr<VFolder> folder(scratch.NewFolder(), true);
        VSplitableLogFile log(folder.Get(), VString("log"), c.from, false);
        log.SetMaxLogsToKeep(c.keep);
        ASSERT_TRUE(log.Open(false, false)) << c.description;
        log.AppendString("next");
        log.Close();
        for (int n : c.gone)
        {
            EXPECT_FALSE(scratch.Exists(Name(n))) << c.description << ": " << n;
        }
        for (int n : c.kept)
        {
            EXPECT_TRUE(scratch.Exists(Name(n))) << c.description << ": " << n;
        }
        EXPECT_EQ(scratch.Read(Name(c.from + 1)), "next") << c.description;
    }
    EXPECT_EQ(VSplitableLogFile::sDefaultMaxLogsToKeep, 50);
}

} // namespace
