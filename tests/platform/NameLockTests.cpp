// The per-name lock on a folder: which attempts find it held, and that it outlives no holder.
#include "platform/NameLock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace zorn::platform;
namespace fs = std::filesystem;

namespace
{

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
    NameLock missing;
    missing.TryLock(fFolder + "/missing", "A.app");
    EXPECT_EQ(missing.Errno(), ENOENT);

    // Let go, the name is free again.
    first.Unlock();
    NameLock again;
    EXPECT_EQ(again.TryLock(fFolder, "A.app"), NameLock::Outcome::kLocked);
}

TEST_F(NameLockTest, AKilledHolderLeavesNothingHeldAndNothingInTheFolder)
{
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t holder = ::fork();
    if (holder == 0)
    {
        NameLock lock;
        const char answer = lock.TryLock(fFolder, "A.app") == NameLock::Outcome::kLocked ? 'y' : 'n';
        (void)::write(ready[1], &answer, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(answer, 'y');
    NameLock during;
    EXPECT_EQ(during.TryLock(fFolder, "A.app"), NameLock::Outcome::kHeld);

    ::kill(holder, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    NameLock after;
    EXPECT_EQ(after.TryLock(fFolder, "A.app"), NameLock::Outcome::kLocked);
    EXPECT_TRUE(fs::is_empty(fFolder));
}

} // namespace
