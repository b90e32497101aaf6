// Paths walked so that a symbolic link is followed only where it belongs to root or to the user
// the process is (VFolderDesc::OpenGuarded, VGuardedPath::ReadFile): what each link leads to,
// which are refused and why, the folders made on the way, and a file read without blocking and
// within its limit. Each walk of the tables runs in a child process as the row's user.
#include "tests/toolbox/files/TreeTestSupport.h"
#include "tests/toolbox/kernel/TaskTestSupport.h"
#include "toolbox/files/VFolderDesc.h"
#include "toolbox/files/VGuardedPath.h"
#include "toolbox/kernel/errors/VErrorContext.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace zorn;
using namespace zorn::test;

namespace
{

constexpr uid_t kUser = 65534;     // the user a row may run as, besides root
constexpr uid_t kOtherUser = 4242; // a user who owns links and nothing else

class GuardedPath : public TaskManagerTest
{
protected:
    void SetUp() override
    {
        TaskManagerTest::SetUp();
        char folder[] = "/tmp/zorn-guarded-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        fFolder = folder;
        // Other users walk through it.
        ASSERT_EQ(::chmod(fFolder.c_str(), 0755), 0);
    }
    void TearDown() override
    {
        std::system(("rm -rf " + fFolder).c_str());
        TaskManagerTest::TearDown();
    }

public:
    std::string PathOf(const std::string& inName) const { return fFolder + "/" + inName; }

    void Folder(const std::string& inName) const { ASSERT_EQ(::mkdir(PathOf(inName).c_str(), 0755), 0); }
    void Link(const std::string& inName, const std::string& inTarget, uid_t inOwner) const
    {
        ASSERT_EQ(::symlink(inTarget.c_str(), PathOf(inName).c_str()), 0);
        ASSERT_EQ(::lchown(PathOf(inName).c_str(), inOwner, inOwner), 0);
    }

    // Runs inWalk in a child process as inUser and gives back what it wrote on its pipe.
    static std::string RunAs(uid_t inUser, const std::function<std::string()>& inWalk)
    {
        int pipes[2];
        if (::pipe(pipes) != 0)
        {
            return "no pipe";
        }
        const pid_t child = ::fork();
        if (child == 0)
        {
            ::close(pipes[0]);
            const gid_t groups[] = {inUser};
            std::string result = "cannot become the user";
            if (inUser == ::geteuid() ||
                (::setgroups(1, groups) == 0 && ::setgid(inUser) == 0 && ::setuid(inUser) == 0))
            {
                result = inWalk();
            }
            (void)!::write(pipes[1], result.data(), result.size());
            ::_exit(0);
        }
        ::close(pipes[1]);
        std::string result;
        char buffer[512];
        for (ssize_t got = 0; (got = ::read(pipes[0], buffer, sizeof(buffer))) > 0;)
        {
            result.append(buffer, static_cast<size_t>(got));
        }
        ::close(pipes[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        return result;
    }

    // "<device>:<inode>" of the item at inPath, links followed.
    static std::string Identity(const std::string& inPath)
    {
        struct stat status = {};
        return ::stat(inPath.c_str(), &status) == 0
                   ? std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino)
                   : "missing " + inPath;
    }

    std::string fFolder;
};

// Each row lays out folders and links (links owned by root, the user the walk runs as, or
// another), opens a path with OpenGuarded as a user, and expects the folder it names, a refused
// link (its path and owner), or nothing.
TEST_F(GuardedPath, LinksAreFollowedOnlyWhereRootOrTheUserOwnsThem)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "links of other users, and walks as another user, need root";
    }
    struct Row
    {
        const char* fWhat;
        uid_t fUser;                                  // who walks
        std::function<void(const GuardedPath&)> fLay; // below the scratch folder "real/logs" exists
        std::string fPath;                            // below the scratch folder
        bool fCreate;
        std::string fExpected; // "folder <name>", "refused <name> <owner>" or "errno <n>"
    };
    auto link = [](std::string inName, std::string inTarget, uid_t inOwner)
    { return [=](const GuardedPath& inTest) { inTest.Link(inName, inTarget, inOwner); }; };
    const std::string real = PathOf("real");
    const std::vector<Row> rows = {
        {"no link", 0, nullptr, "real/logs", false, "folder real/logs"},
        {"root's link on the way", 0, link("l", "real", 0), "l/logs", false, "folder real/logs"},
        {"another user's link on the way, for root", 0, link("l", "real", kOtherUser), "l/logs", false,
         "refused l " + std::to_string(kOtherUser)},
        {"another user's link as the folder itself", 0, link("l", "real/logs", kOtherUser), "l", false,
         "refused l " + std::to_string(kOtherUser)},
        {"root's link to another user's link", 0,
         [&](const GuardedPath& inTest)
         {
             inTest.Link("a", "b", 0);
             inTest.Link("b", real, kOtherUser);
         },
         "a/logs", false, "refused b " + std::to_string(kOtherUser)},
        {"a relative link through '..'", 0,
         [](const GuardedPath& inTest)
         {
             inTest.Folder("real/sub");
             inTest.Link("real/sub/up", "../logs", 0);
         },
         "real/sub/up", false, "folder real/logs"},
        {"an absolute link", 0, link("abs", real + "/logs", 0), "abs", false, "folder real/logs"},
        {"a loop of links ends", 0,
         [](const GuardedPath& inTest)
         {
             inTest.Link("x", "y", 0);
             inTest.Link("y", "x", 0);
         },
         "x", false, "errno " + std::to_string(ELOOP)},
        {"missing folders made through root's link", 0, link("l", "real", 0), "l/new/deeper", true,
         "folder real/new/deeper"},
        {"missing folders not made unless asked", 0, nullptr, "real/new", false,
         "errno " + std::to_string(ENOENT)},
        {"nothing made behind another user's link", 0, link("l", "real", kOtherUser), "l/new", true,
         "refused l " + std::to_string(kOtherUser)},
        {"the user's own link, for that user", kUser, link("l", "real", kUser), "l/logs", false,
         "folder real/logs"},
        {"root's link, for another user", kUser, link("l", "real", 0), "l/logs", false, "folder real/logs"},
        {"a third user's link, for another user", kUser, link("l", "real", kOtherUser), "l/logs", false,
         "refused l " + std::to_string(kOtherUser)},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        std::system(("rm -rf " + fFolder + "/*").c_str());
        Folder("real");
        Folder("real/logs");
        if (row.fUser != 0)
        {
            ASSERT_EQ(::chown(real.c_str(), row.fUser, row.fUser), 0); // where it may make folders
        }
        if (row.fLay)
        {
            row.fLay(*this);
        }
        const std::string path = PathOf(row.fPath);
        const std::string result =
            RunAs(row.fUser,
                  [&]() -> std::string
                  {
                      VFolderDesc folder;
                      VGuardedRefusal refusal;
                      StErrorContextInstaller errors(false);
                      const VError code = folder.OpenGuarded(
                          VFilePath::FromSystemPathBytes(path.c_str(), true), row.fCreate, &refusal);
                      if (refusal.fKind == VGuardedRefusal::EKind::kLink)
                      {
                          return "refused " + refusal.fItem.GetSystemPathBytes() + " " +
                                 std::to_string(refusal.fOwner);
                      }
                      VFileIdentity identity;
                      if (code == VE_OK && folder.GetIdentity(identity))
                      {
                          return std::to_string(identity.fDevice) + ":" + std::to_string(identity.fInode);
                      }
                      // The system's code pushed with the folder's error.
                      for (const VErrorBase* error : errors.GetContext()->GetErrorList())
                      {
                          if (ComponentOfVError(error->GetError()) == kNATIVE_POSIX)
                          {
                              return "errno " + std::to_string(NumberOfVError(error->GetError()));
                          }
                      }
                      return std::string("no error");
                  });
        std::string expected = row.fExpected;
        if (expected.rfind("folder ", 0) == 0)
        {
            expected = Identity(PathOf(expected.substr(7)));
        }
        else if (expected.rfind("refused ", 0) == 0)
        {
            expected = "refused " + PathOf(expected.substr(8));
        }
        EXPECT_EQ(result, expected);
    }
}

// A link on /proc names what its text cannot reach (here a folder removed while the process holds
// it, whose link text "<path> (deleted)" names another folder): judged by its owner, it is
// followed by the kernel.
TEST_F(GuardedPath, AProcessesOwnDescriptorLinkLeadsToTheOpenFolder)
{
    Folder("held");
    const int held = ::open(PathOf("held").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    struct stat status = {};
    ASSERT_EQ(::fstat(held, &status), 0);
    ASSERT_EQ(::rmdir(PathOf("held").c_str()), 0);
    Folder("held (deleted)");
    VFolderDesc folder;
    const std::string path = "/dev/fd/" + std::to_string(held) + "/";
    const VError code = folder.OpenGuarded(VFilePath::FromSystemPathBytes(path.c_str(), true), false);
    VFileIdentity identity;
    const bool known = folder.GetIdentity(identity);
    ::close(held);
    ASSERT_EQ(code, VE_OK);
    ASSERT_TRUE(known);
    EXPECT_EQ(identity.fDevice, status.st_dev);
    EXPECT_EQ(identity.fInode, status.st_ino);
}

// A file read through a guarded path: only a regular file, never more than the limit whatever its
// size says, without blocking on a FIFO; what it refuses and the system's failures apart.
TEST_F(GuardedPath, ReadFileIsBoundedAndTakesOnlyRegularFiles)
{
    using EKind = VGuardedRefusal::EKind;
    struct Row
    {
        const char* fWhat;
        std::function<void(const GuardedPath&)> fLay;
        std::string fPath; // below the scratch folder, or absolute
        size_t fLimit;
        EKind fRefusal;
        std::string fBytes; // what is read; for "*" anything not empty
        bool fNeedsRoot = false;
    };
    auto file = [](std::string inName, std::string inBytes)
    { return [=](const GuardedPath& inTest) { Write(inTest.PathOf(inName), inBytes); }; };
    const std::vector<Row> rows = {
        {"a file within the limit", file("f", "{}"), "f", 16, EKind::kNone, "{}"},
        {"a file of the limit exactly", file("f", std::string(16, 'x')), "f", 16, EKind::kNone,
         std::string(16, 'x')},
        {"a byte over the limit", file("f", std::string(17, 'x')), "f", 16, EKind::kTooLarge, ""},
        {"a sparse file of 4 GiB",
         [](const GuardedPath& inTest)
         {
             Write(inTest.PathOf("f"), "");
             ASSERT_EQ(::truncate(inTest.PathOf("f").c_str(), 4LL << 30), 0);
         },
         "f", 1 << 20, EKind::kTooLarge, ""},
        {"a file whose size says 0 but holds more (read up to the limit)", nullptr, "/proc/self/status", 16,
         EKind::kTooLarge, ""},
        {"the same within a larger limit", nullptr, "/proc/self/status", 1 << 20, EKind::kNone, "*"},
        {"a FIFO without writer (no wait)",
         [](const GuardedPath& inTest) { ASSERT_EQ(::mkfifo(inTest.PathOf("f").c_str(), 0644), 0); }, "f", 16,
         EKind::kNotRegularFile, ""},
        {"a folder", [](const GuardedPath& inTest) { inTest.Folder("f"); }, "f", 16, EKind::kNotRegularFile,
         ""},
        {"the user's own link to a file",
         [](const GuardedPath& inTest)
         {
             Write(inTest.PathOf("target"), "linked");
             inTest.Link("f", "target", ::geteuid());
         },
         "f", 16, EKind::kNone, "linked"},
        {"another user's link to a file",
         [](const GuardedPath& inTest)
         {
             Write(inTest.PathOf("target"), "secret");
             inTest.Link("f", "target", kOtherUser);
         },
         "f", 16, EKind::kLink, "", true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        if (row.fNeedsRoot && ::geteuid() != 0)
        {
            continue;
        }
        std::system(("rm -rf " + fFolder + "/*").c_str());
        if (row.fLay)
        {
            row.fLay(*this);
        }
        const std::string path = row.fPath[0] == '/' ? row.fPath : PathOf(row.fPath);
        std::string bytes;
        VGuardedRefusal refusal;
        StErrorContextInstaller errors(false);
        const VError code = VGuardedPath::ReadFile(VFilePath::FromSystemPathBytes(path.c_str(), false),
                                                   row.fLimit, bytes, refusal);
        EXPECT_EQ(refusal.fKind, row.fRefusal);
        EXPECT_EQ(code == VE_OK, row.fRefusal == EKind::kNone);
        EXPECT_TRUE(errors.GetContext()->IsEmpty()) << "a refusal is no failure of the system";
        if (row.fBytes == "*")
        {
            EXPECT_FALSE(bytes.empty());
        }
        else
        {
            EXPECT_EQ(bytes, row.fBytes);
        }
        if (row.fRefusal == EKind::kLink)
        {
            EXPECT_EQ(refusal.fItem.GetSystemPathBytes(), path);
            EXPECT_EQ(refusal.fOwner, kOtherUser);
        }
    }

    // A missing file is the system's failure: its error names the file.
    StErrorContextInstaller errors(false);
    std::string bytes;
    VGuardedRefusal refusal;
    EXPECT_NE(VGuardedPath::ReadFile(VFilePath::FromSystemPathBytes(PathOf("missing").c_str(), false), 16,
                                     bytes, refusal),
              VE_OK);
    EXPECT_EQ(refusal.fKind, EKind::kNone);
    ASSERT_FALSE(errors.GetContext()->IsEmpty());
    EXPECT_EQ(Parameter(errors.GetContext()->GetLast(), "posixPath"), PathOf("missing"));
}

} // namespace
