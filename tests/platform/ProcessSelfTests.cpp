// Holding the standard descriptors a program was started without.
#include "platform/ProcessSelf.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

} // namespace
} // namespace zorn::platform
