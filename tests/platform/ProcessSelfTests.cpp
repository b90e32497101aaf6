// Holding the standard descriptors a program was started without.
#include "platform/ProcessSelf.h"

#include "tests/FakeProgramSupport.h"
#include "tests/SandboxSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zorn::platform
{
namespace
{

// A child closes the row's descriptors, lowers its descriptor limit as the row says (0: as it
// is) and fills them: its exit status carries whether the call said it filled them (bit 3) and
// which of 0-2 are open afterwards (bits 0-2).
TEST(ProcessSelf, ClosedStandardDescriptorsAreHeldOrTheCallSaysTheyCannotBe)
{
    struct Row
    {
        const char* fWhat;
        std::vector<int> fClosed;
        rlim_t fLimit;
        int fExpected;
    };
    const Row rows[] = {
        {"1 closed", {1}, 0, 8 | 7},
        {"0, 1 and 2 closed", {0, 1, 2}, 0, 8 | 7},
        // Numbers from 2 on cannot be opened: 0 and 1 are held, 2 stays free, and the call says so.
        {"0, 1 and 2 closed, room for two descriptors", {0, 1, 2}, 2, 1 | 2},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            for (const int fd : row.fClosed)
            {
                ::close(fd);
            }
            if (row.fLimit != 0)
            {
                const rlimit limit{row.fLimit, row.fLimit};
                if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                {
                    ::_exit(99);
                }
            }
            int said = FillClosedStandardDescriptors() ? 8 : 0;
            for (int fd = 0; fd <= 2; ++fd)
            {
                said |= ::fcntl(fd, F_GETFD) >= 0 ? 1 << fd : 0;
            }
            ::_exit(said);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), row.fExpected);
    }
}

// What OpenNullStream gives a started program, and what stands in for it in sandboxes: in a child
// that hides /dev (and refuses memory files, as the row says), each descriptor is described by
// what it is and lets a program do, written on a pipe as one line.
TEST(ProcessSelf, ANullStreamLeadsNowhereWithOrWithoutDevNull)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "hiding /dev needs root";
    }
    const std::string empty = test::MakeTemporaryFolder();
    ASSERT_FALSE(empty.empty());
    struct Row
    {
        const char* fWhat;
        bool fHideDevices;
        bool fRefuseMemoryFiles;
        const char* fNullStream; // what OpenNullStream gives
        const char* fInert;      // what OpenInertDescriptor gives
    };
    const Row rows[] = {
        {"/dev as it is: /dev/null", false, false, "char read=eof write=ok", "char read=eof write=ok"},
        {"no /dev: an empty sealed memory file, no folder", true, false,
         "file fchdir=refused openat=refused read=eof write=refused:EPERM",
         "file fchdir=refused openat=refused read=eof write=refused:EPERM"},
        {"no /dev, no memory files: nothing for a program; the process's own last stand-in", true, true,
         "none", "path-only"},
    };
    // One line: the descriptor's kind, and what a program could do through it.
    auto describe = [](int inFd) -> std::string
    {
        if (inFd < 0)
        {
            return "none";
        }
        if (IsPathOnlyDescriptor(inFd))
        {
            return "path-only";
        }
        struct stat status = {};
        ::fstat(inFd, &status);
        std::string text = S_ISCHR(status.st_mode) ? "char" : S_ISREG(status.st_mode) ? "file" : "other";
        if (!S_ISCHR(status.st_mode))
        {
            text += ::fchdir(inFd) == 0 ? " fchdir=ok" : " fchdir=refused";
            const int opened = ::openat(inFd, ".", O_RDONLY | O_CLOEXEC);
            text += opened >= 0 ? " openat=ok" : " openat=refused";
        }
        char byte = 0;
        const ssize_t got = ::read(inFd, &byte, 1);
        text += got == 0 ? " read=eof" : got > 0 ? " read=data" : " read=refused";
        const ssize_t put = ::write(inFd, "x", 1);
        text += put == 1 ? " write=ok" : errno == EPERM ? " write=refused:EPERM" : " write=refused";
        return text;
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        int report[2];
        ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            if ((row.fHideDevices && !test::HideDevices(empty.c_str())) ||
                (row.fRefuseMemoryFiles && !test::RefuseMemoryFiles()))
            {
                ::_exit(test::kSandboxUnavailable);
            }
            const std::string line =
                describe(OpenNullStream(O_CLOEXEC)) + "|" + describe(OpenInertDescriptor(O_CLOEXEC)) + "\n";
            ::_exit(::write(report[1], line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0
                                                                                                      : 1);
        }
        ::close(report[1]);
        std::string line;
        char buffer[256];
        for (ssize_t got; (got = ::read(report[0], buffer, sizeof(buffer))) > 0;)
        {
            line.append(buffer, static_cast<size_t>(got));
        }
        ::close(report[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == test::kSandboxUnavailable)
        {
            GTEST_SKIP() << "no mount namespace or seccomp filter here";
        }
        EXPECT_EQ(line, std::string(row.fNullStream) + "|" + row.fInert + "\n");
    }
    std::filesystem::remove_all(empty);
}

} // namespace
} // namespace zorn::platform
