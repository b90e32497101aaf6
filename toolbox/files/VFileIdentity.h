// VFileIdentity: what an item is, whatever its name, so that a caller can tell that a name still
// holds the item it checked, or that a path names it.
//
// Choices and limits:
// - An item is its device, its inode number and its birth time. A number alone does not tell: once
//   its item is gone a file system hands it out again (ext4 gives a folder made right after
//   another was removed or moved to another volume the number that one had), and only the birth
//   time tells the two apart.
// - The birth time is what the file system gives (statx's STATX_BTIME), as nanoseconds since the
//   epoch, 0 where it gives none (many network and FUSE file systems). Two identities match only
//   where all three are equal: items whose file system gives no birth time are told by device and
//   number alone, and an identity with a birth time never matches one without. A birth before 1970
//   or past the year 2554 counts as none (one number cannot hold it), as the staging's records
//   keep it.
// - A birth time is kept by renames and moves within a file system, never by a copy. A file system
//   that copies an item up as it renames it (an overlay, for a folder of its lower layer) gives it
//   a new birth time then and keeps its number: a caller that renamed an item reads its identity
//   again (VFolderDesc::GetItemIdentity).
#pragma once

#include <cstdint>

namespace zorn
{

struct VFileIdentity
{
    uint64_t fDevice = 0;
    uint64_t fInode = 0;
    uint64_t fBirth = 0; // nanoseconds since the epoch; 0 where the file system gives none
    bool operator==(const VFileIdentity&) const = default;
};

} // namespace zorn
