// Portable files use the C and C++ libraries and ICU only; system calls, /proc and glibc
// extensions live in this linux/ back end.
#include "toolbox/files/linux/XLinuxIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

namespace zorn
{

int XLinuxIdentity::Read(int inDir, const char* inName, VFileIdentity& outIdentity)
{
    struct statx item = {};
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*inName == '\0' ? AT_EMPTY_PATH : 0);
    if (::statx(inDir, inName, flags, STATX_INO | STATX_BTIME, &item) != 0)
    {
        return errno;
    }
    outIdentity.fDevice = makedev(item.stx_dev_major, item.stx_dev_minor);
    outIdentity.fInode = item.stx_ino;
    outIdentity.fBirth = BirthOf(item);
    return 0;
}

uint64_t XLinuxIdentity::BirthOf(const struct statx& inItem)
{
    constexpr uint64_t kBillion = 1000000000;
    if ((inItem.stx_mask & STATX_BTIME) == 0 || inItem.stx_btime.tv_sec < 0 ||
        inItem.stx_btime.tv_nsec >= kBillion ||
        static_cast<uint64_t>(inItem.stx_btime.tv_sec) > (UINT64_MAX - inItem.stx_btime.tv_nsec) / kBillion)
    {
        return 0;
    }
    return static_cast<uint64_t>(inItem.stx_btime.tv_sec) * kBillion + inItem.stx_btime.tv_nsec;
}

} // namespace zorn
