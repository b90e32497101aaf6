// File systems stamp an item's birth with the kernel's coarse clock, which moves a few milliseconds
// at a time: items a test makes one after the other are often born in the same tick. A test that
// needs one item born before another (an installed bundle, born long before an update copies it,
// as the staging clean-up assumes where it tells the two apart) waits here for the next tick.
#pragma once

#include "tests/TestTime.h"

#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zorn::test
{

// Waits until an item made now beside inItem is born later than inItem (at once where the file
// system gives no birth times); false past a few seconds (scaled), which no clock tick comes near.
inline bool AwaitLaterBirthTime(const std::string& inItem)
{
    const auto bornAt = [](const std::string& inPath, struct statx_timestamp& outBirth)
    {
        struct statx status = {};
        if (::statx(AT_FDCWD, inPath.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &status) != 0 ||
            (status.stx_mask & STATX_BTIME) == 0)
        {
            return false;
        }
        outBirth = status.stx_btime;
        return true;
    };
    struct statx_timestamp item = {};
    if (!bornAt(inItem, item))
    {
        return true;
    }
    const std::string probe = inItem.substr(0, inItem.find_last_of('/') + 1) + ".birth-probe";
    const auto deadline = DeadlineIn(std::chrono::seconds(5));
    while (std::chrono::steady_clock::now() < deadline)
    {
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        struct statx_timestamp now = {};
        const bool born = fd >= 0 && bornAt(probe, now);
        if (fd >= 0)
        {
            ::close(fd);
        }
        ::unlink(probe.c_str());
        if (born && (now.tv_sec > item.tv_sec || (now.tv_sec == item.tv_sec && now.tv_nsec > item.tv_nsec)))
        {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace zorn::test
