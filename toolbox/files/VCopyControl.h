// VCopyControl: what the caller of a long copy tells it, and what the copy tells back.
//
// Choices and limits:
// - fShouldStop, when set, is asked before each item of the tree and between the pieces of a large
//   file's data (at most 256 MiB, or 256 KiB where the kernel cannot copy); true stops the copy,
//   which then fails with ECANCELED and, like any failed copy, leaves nothing behind. It is asked
//   on the thread that copies.
// - fUnkept gets a bit for each kind of metadata the destination's file system refused to hold
//   while the copy went on without it: where setting it fails with ENOSYS, ENOTSUP or EOPNOTSUPP
//   (a FUSE driver without chmod, a file system without extended attributes), or with EPERM on a
//   FAT-like file system (FAT, exFAT, FUSE), whose modes and owners are fixed by the mount. A copy
//   that meets such a refusal goes on; any other failure to set metadata still fails it. Bits are
//   only added, so one control may serve several copies.
#pragma once

#include <cstdint>
#include <functional>

namespace zorn
{

struct VCopyControl
{
    enum EUnkept : uint32_t
    {
        kUnkeptModes = 1,
        kUnkeptOwners = 2,
        kUnkeptExtendedAttributes = 4
    };

    std::function<bool()> fShouldStop;
    uint32_t fUnkept = 0;
};

} // namespace zorn
