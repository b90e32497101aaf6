// The per-name lock on a folder: which attempts find it held, what its lock file may be, who can
// hold it, and that it outlives no holder.
#include "platform/NameLock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace zorn::platform;
namespace fs = std::filesystem;

namespace
{

constexpr uid_t kOtherUser = 65534;
constexpr uid_t kThirdUser = 4242;

// A child process that runs a body (as another user when asked), tells the test its answer, a
// character, through a pipe, and then stays, holding what it took, until the test kills it.
class HoldingChild
{
public:
    HoldingChild(uid_t inUser, const std::function<char()>& inBody)
    {
        int answer[2];
        if (::pipe2(answer, O_CLOEXEC) != 0)
        {
            return;
        }
        fPid = ::fork();
        if (fPid == 0)
        {
            ::close(answer[0]);
            char said = '!';
            const gid_t groups[] = {static_cast<gid_t>(inUser)};
            if (inUser == 0 ||
                (::setgroups(1, groups) == 0 && ::setgid(inUser) == 0 && ::setuid(inUser) == 0))
            {
                said = inBody();
            }
            (void)::write(answer[1], &said, 1);
            for (;;)
            {
                ::pause();
            }
        }
        ::close(answer[1]);
        if (::read(answer[0], &fAnswer, 1) != 1)
        {
            fAnswer = 0;
        }
        ::close(answer[0]);
    }
    ~HoldingChild() { End(); }
    HoldingChild(const HoldingChild&) = delete;
    HoldingChild& operator=(const HoldingChild&) = delete;

    pid_t Pid() const { return fPid; }
    char Answer() const { return fAnswer; }
    // Kills the child (what it held goes with it) and reaps it.
    void End()
    {
        if (fPid > 0)
        {
            ::kill(fPid, SIGKILL);
            int status = 0;
            ::waitpid(fPid, &status, 0);
            fPid = -1;
        }
    }

private:
    pid_t fPid = -1;
    char fAnswer = 0;
};

char AnswerOf(NameLock::Outcome inOutcome)
{
    switch (inOutcome)
    {
    case NameLock::Outcome::kLocked:
        return 'L';
    case NameLock::Outcome::kHeld:
        return 'H';
    default:
        return 'F';
    }
}

class NameLockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "zorn-lock-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        fFolder = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(fFolder, ignored);
    }

    std::string LockFile(const std::string& inName = "A.app") const
    {
        return fFolder + "/" + NameLock::LockFileName(inName);
    }

    static std::vector<std::string> Names(const std::string& inFolder)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(inFolder))
        {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    std::string fFolder;
};

// Each row: a second lock tried while the first holds "A.app" in the folder.
TEST_F(NameLockTest, OnlyTheSameNameInTheSameFolderIsHeld)
{
    fs::create_directory(fFolder + "/other");
    fs::create_directory_symlink(fFolder, fFolder + "/link");
    NameLock first;
    ASSERT_EQ(first.TryLock(fFolder, "A.app"), NameLock::Outcome::kLocked);
    struct Row
    {
        const char* fWhat;
        std::string fFolder;
        std::string fName;
        NameLock::Outcome fOutcome;
    };
    const Row rows[] = {
        {"the same name", fFolder, "A.app", NameLock::Outcome::kHeld},
        {"the same folder through a link", fFolder + "/link/", "A.app", NameLock::Outcome::kHeld},
        {"another name beside it", fFolder, "B.app", NameLock::Outcome::kLocked},
        {"a name differing in case", fFolder, "a.app", NameLock::Outcome::kLocked},
        {"the same name in another folder", fFolder + "/other", "A.app", NameLock::Outcome::kLocked},
        {"a folder that does not exist", fFolder + "/missing", "A.app", NameLock::Outcome::kFailed},
    };
    for (const Row& row : rows)
    {
        NameLock second;
        EXPECT_EQ(second.TryLock(row.fFolder, row.fName), row.fOutcome) << row.fWhat;
    }
    // Through a descriptor of the folder (O_PATH will do) as through its path.
    const int folder = ::open(fFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    NameLock byDescriptor;
    EXPECT_EQ(byDescriptor.TryLock(folder, "A.app"), NameLock::Outcome::kHeld);
    EXPECT_EQ(byDescriptor.TryLock(folder, "C.app"), NameLock::Outcome::kLocked);
    ::close(folder);
    NameLock missing;
    missing.TryLock(fFolder + "/missing", "A.app");
    EXPECT_EQ(missing.Errno(), ENOENT);
    EXPECT_EQ(missing.OwnerUid(), static_cast<uid_t>(-1));
    EXPECT_EQ(missing.Problem(), "cannot be made: no such file or directory");

    // The lock file: the maker's own, 0600, and kept once let go; the name is free again.
    struct stat made = {};
    ASSERT_EQ(::lstat(LockFile().c_str(), &made), 0);
    EXPECT_TRUE(S_ISREG(made.st_mode));
    EXPECT_EQ(made.st_mode & 07777, 0600u);
    EXPECT_EQ(made.st_uid, ::geteuid());
    first.Unlock();
    struct stat kept = {};
    ASSERT_EQ(::lstat(LockFile().c_str(), &kept), 0);
    EXPECT_EQ(kept.st_ino, made.st_ino);
    NameLock again;
    EXPECT_EQ(again.TryLock(fFolder, "A.app"), NameLock::Outcome::kLocked);
}

TEST_F(NameLockTest, AKilledHolderLeavesNothingHeld)
{
    // The child's lock lives on (never deleted) until the child is killed.
    HoldingChild keeper(0, [&] { return AnswerOf((new NameLock())->TryLock(fFolder, "A.app")); });
    ASSERT_EQ(keeper.Answer(), 'L');
    NameLock during;
    EXPECT_EQ(during.TryLock(fFolder, "A.app"), NameLock::Outcome::kHeld);
    EXPECT_EQ(during.HolderPid(), keeper.Pid()) << "the kernel names the holding process";
    EXPECT_EQ(during.Problem(), "is held by process " + std::to_string(keeper.Pid()));
    EXPECT_EQ(during.OwnerUid(), ::geteuid());

    keeper.End();
    NameLock after;
    EXPECT_EQ(after.TryLock(fFolder, "A.app"), NameLock::Outcome::kLocked);
    EXPECT_EQ(Names(fFolder), std::vector<std::string>{".A.app.lock"}) << "only the lock file is left";
}

// Runs that start together: one takes the lock, whoever made the file, the others find it held.
TEST_F(NameLockTest, RunsStartedTogetherTakeItOnce)
{
    constexpr int kRuns = 6;
    int start[2];
    ASSERT_EQ(::pipe2(start, O_CLOEXEC), 0);
    // Each child waits for the start pipe to close, so that all try at nearly the same moment;
    // the answers are read only once the pipe closed.
    std::vector<pid_t> pids;
    std::vector<int> answers;
    for (int run = 0; run < kRuns; ++run)
    {
        int answer[2];
        ASSERT_EQ(::pipe2(answer, O_CLOEXEC), 0);
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            ::close(start[1]);
            char ignored = 0;
            (void)::read(start[0], &ignored, 1);
            NameLock lock;
            const char said = AnswerOf(lock.TryLock(fFolder, "A.app"));
            (void)::write(answer[1], &said, 1);
            // Held until the test has every answer and kills it.
            for (;;)
            {
                ::pause();
            }
        }
        ::close(answer[1]);
        pids.push_back(pid);
        answers.push_back(answer[0]);
    }
    ::close(start[0]);
    ::close(start[1]);
    std::string said;
    for (int fd : answers)
    {
        char answer = '?';
        EXPECT_EQ(::read(fd, &answer, 1), 1);
        said += answer;
        ::close(fd);
    }
    for (pid_t pid : pids)
    {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    EXPECT_EQ(std::count(said.begin(), said.end(), 'L'), 1) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), 'H'), kRuns - 1) << said;
}

// What somebody planted at the lock file's name is never used, changed or followed: the run
// fails and says what it found.
TEST_F(NameLockTest, APlantedItemAtTheLockFilesNameFailsTheLock)
{
    const std::string victim = fFolder + "/victim";
    struct Row
    {
        const char* fWhat;
        std::function<void(const std::string&)> fPlant;
        int fErrno;
        const char* fProblem;
    };
    const Row rows[] = {
        {"a symbolic link to a file", [&](const std::string& inAt) { fs::create_symlink(victim, inAt); },
         ELOOP, "is a symbolic link"},
        {"a dangling symbolic link (nothing made where it leads)",
         [&](const std::string& inAt) { fs::create_symlink(victim + ".missing", inAt); }, ELOOP,
         "is a symbolic link"},
        {"a hard link to a file elsewhere",
         [&](const std::string& inAt) { fs::create_hard_link(victim, inAt); }, EMLINK,
         "has more than one name"},
        {"a folder", [](const std::string& inAt) { fs::create_directory(inAt); }, EINVAL,
         "is not a regular file"},
        {"a FIFO (the open does not wait)",
         [](const std::string& inAt) { ASSERT_EQ(::mkfifo(inAt.c_str(), 0666), 0); }, EINVAL,
         "is not a regular file"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        std::error_code ignored;
        fs::remove_all(LockFile(), ignored);
        std::ofstream(victim) << "victim";
        ::chmod(victim.c_str(), 0644);
        row.fPlant(LockFile());
        NameLock lock;
        EXPECT_EQ(lock.TryLock(fFolder, "A.app"), NameLock::Outcome::kFailed);
        EXPECT_EQ(lock.Errno(), row.fErrno);
        EXPECT_EQ(lock.Problem(), row.fProblem);
        EXPECT_EQ(lock.OwnerUid(), ::geteuid());
        std::ifstream in(victim);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "victim");
        EXPECT_EQ(fs::status(victim).permissions(), fs::perms(0644));
        EXPECT_FALSE(fs::exists(victim + ".missing"));
    }
}

TEST_F(NameLockTest, NamesUpToTheLongestBundleNameGetALockFile)
{
    const std::string longest(247 - 4, 'n');
    NameLock lock;
    EXPECT_EQ(lock.TryLock(fFolder, longest + ".app"), NameLock::Outcome::kLocked);
    EXPECT_TRUE(fs::exists(LockFile(longest + ".app")));
    NameLock tooLong;
    EXPECT_EQ(tooLong.TryLock(fFolder, std::string(NAME_MAX - 5, 'n')), NameLock::Outcome::kFailed);
    EXPECT_EQ(tooLong.Errno(), ENAMETOOLONG);
    for (const char* name : {"", ".", "..", "a/b"})
    {
        NameLock odd;
        EXPECT_EQ(odd.TryLock(fFolder, name), NameLock::Outcome::kFailed) << name;
        EXPECT_EQ(odd.Errno(), EINVAL) << name;
    }
}

// Who can take and hold it, among users who share the folder.
TEST_F(NameLockTest, OnlyUsersWhoMayWriteTheFolderHoldIt)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "needs root to act as other users";
    }
    ASSERT_EQ(::chmod(fFolder.c_str(), 0755), 0);

    // A user who can only read the folder takes every lock it can on it, and tries the lock
    // file: the lock is root's all the same.
    {
        NameLock made;
        ASSERT_EQ(made.TryLock(fFolder, "A.app"), NameLock::Outcome::kLocked);
    }
    HoldingChild reader(kOtherUser,
                        [&]
                        {
                            const int folder = ::open(fFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                            struct flock whole = {};
                            whole.l_type = F_RDLCK;
                            whole.l_whence = SEEK_SET;
                            const bool folderLocked = folder >= 0 &&
                                                      ::flock(folder, LOCK_EX | LOCK_NB) == 0 &&
                                                      ::fcntl(folder, F_OFD_SETLK, &whole) == 0;
                            const bool fileOpened = ::open(LockFile().c_str(), O_RDONLY | O_CLOEXEC) >= 0;
                            NameLock lock;
                            const char said = AnswerOf(lock.TryLock(fFolder, "A.app"));
                            return folderLocked && !fileOpened && lock.Errno() == EACCES ? said : '?';
                        });
    ASSERT_EQ(reader.Answer(), 'F') << "the reader locks the folder, cannot open the lock file nor take it";
    NameLock root;
    EXPECT_EQ(root.TryLock(fFolder, "A.app"), NameLock::Outcome::kLocked);
    root.Unlock();
    reader.End();

    // In a folder two users may write: the first user's run holds it; root finds it held by that
    // run, and a third user cannot open that user's lock file at all, and says whose it is.
    ASSERT_EQ(::chmod(fFolder.c_str(), 01777), 0);
    HoldingChild writer(kOtherUser, [&] { return AnswerOf(NameLock().TryLock(fFolder, "B.app")); });
    ASSERT_EQ(writer.Answer(), 'L') << "the lock object went: nothing held";
    writer.End();
    HoldingChild holder(kOtherUser, [&] { return AnswerOf((new NameLock())->TryLock(fFolder, "B.app")); });
    ASSERT_EQ(holder.Answer(), 'L');
    NameLock blocked;
    EXPECT_EQ(blocked.TryLock(fFolder, "B.app"), NameLock::Outcome::kHeld);
    EXPECT_EQ(blocked.OwnerUid(), kOtherUser);
    EXPECT_EQ(blocked.HolderPid(), holder.Pid());
    HoldingChild third(kThirdUser,
                       [&]
                       {
                           NameLock lock;
                           const char said = AnswerOf(lock.TryLock(fFolder, "B.app"));
                           return lock.Errno() == EACCES && lock.OwnerUid() == kOtherUser &&
                                          lock.Problem() == "cannot be opened by this user"
                                      ? said
                                      : '?';
                       });
    EXPECT_EQ(third.Answer(), 'F');
    holder.End();
    // Once that run ended, root uses the user's lock file as it is.
    NameLock after;
    EXPECT_EQ(after.TryLock(fFolder, "B.app"), NameLock::Outcome::kLocked);
    struct stat status = {};
    ASSERT_EQ(::lstat(LockFile("B.app").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, kOtherUser);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// Root's lock file in a folder another user owns goes to that user, whose own runs then take it.
TEST_F(NameLockTest, RootsLockFileInAnotherUsersFolderIsThatUsers)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "needs root to act as other users";
    }
    ASSERT_EQ(::chown(fFolder.c_str(), kOtherUser, kOtherUser), 0);
    {
        NameLock root;
        ASSERT_EQ(root.TryLock(fFolder, "A.app"), NameLock::Outcome::kLocked);
    }
    struct stat status = {};
    ASSERT_EQ(::lstat(LockFile().c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, kOtherUser);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    HoldingChild owner(kOtherUser, [&] { return AnswerOf(NameLock().TryLock(fFolder, "A.app")); });
    EXPECT_EQ(owner.Answer(), 'L');
}

} // namespace
