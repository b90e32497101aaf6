// Portable files use the C and C++ libraries and ICU only; system calls, /proc and glibc
// extensions live in this linux/ back end.
//
// XLinuxIdentity: an item's identity (VFileIdentity: device, inode number, birth time) as statx
// gives it, for every back end that tells items apart: the open folder's names (XLinuxFolderDesc)
// and the staging's claims and records (XLinuxStaging).
//
// Choices and limits:
// - One statx, a final link not followed and no automount triggered: the item itself, as lstat
//   sees it.
// - The inode number is taken as statx gives it, as fstat would (a file system that leaves it out
//   of the mask still fills it); the birth time only where STATX_BTIME is in the mask.
// - Results are errno values (0 for success).
#pragma once

#include "toolbox/files/VFileIdentity.h"

#include <cstdint>

struct statx;

namespace zorn
{

class XLinuxIdentity
{
public:
    XLinuxIdentity() = delete;

    // The identity of the item inName in the folder open at inDir; "" names the item open at
    // inDir, and AT_FDCWD with a path the item at that path.
    static int Read(int inDir, const char* inName, VFileIdentity& outIdentity);
    // A birth time as one number: nanoseconds since the epoch; 0 where statx gave none, and where it
    // is before 1970 or past what 64 bits hold (the year 2554), which one number cannot tell apart.
    static uint64_t BirthOf(const struct statx& inItem);
};

} // namespace zorn
