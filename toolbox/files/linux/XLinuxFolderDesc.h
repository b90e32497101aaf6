// Portable files use the C and C++ libraries and ICU only; system calls, /proc and glibc
// extensions live in this linux/ back end.
//
// XLinuxFolderDesc: the Linux part of an open folder (VFolderDesc, which holds it in place): one
// O_PATH descriptor of the folder, opened once, and the operations on the names in it, each made
// relative to that descriptor (fstatat, renameat2, the staging's and the copy engine's entries
// that take a folder descriptor), so that none looks the folder's path up again. It returns
// 'POSX' + errno codes and plain values and pushes nothing.
//
// Choices and limits:
// - Open takes a path as it stands then: links on the way are followed, the last name only when
//   asked (else a link there fails with ENOTDIR or ELOOP). A path too long for one call is opened
//   a component at a time (XLinuxFolder::OpenPath). OpenGuarded instead walks it from "/" and
//   follows only the links of root and of the process's effective user (XLinuxGuardedPath).
// - What an O_PATH descriptor cannot do (list the folder, read its ACLs, syncfs) is done on "."
//   opened from it: the same folder.
// - Names are single components (no '/', not "." or ".."); anything else is EINVAL. The
//   exceptions take a relative path: HoldsFile follows it below the folder as stat does; the
//   operations below the folder (OpenBelow, ReadFileBelow, AddModeBitsBelow) follow it without
//   following any link (XLinuxBeneath), and a link met fails with ELOOP and its relative path.
// - Identities are device, inode number and birth time (XLinuxIdentity), of the item itself (a
//   final link not followed).
// - Two things have no call that takes a descriptor, and reach the item through the path
//   "/proc/self/fd/<n>/<name>" instead, which goes through the descriptor all the same:
//   DeleteItem (XLinuxFolder::DeleteForced, which never enters a mount point) and the readers
//   that take only a path (GetAccessPath). The folder's present place (GetPresentPath) is what
//   /proc/self/fd says; without /proc these fail.
#pragma once

#include "toolbox/files/VFileIdentity.h"
#include "toolbox/files/linux/XLinuxFd.h"
#include "toolbox/kernel/errors/VError.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zorn
{

struct VCopyControl;
struct XLinuxRefusedLink;

class XLinuxFolderDesc
{
public:
    XLinuxFolderDesc() = default;
    ~XLinuxFolderDesc() = default;
    XLinuxFolderDesc(const XLinuxFolderDesc&) = delete;
    XLinuxFolderDesc& operator=(const XLinuxFolderDesc&) = delete;

    // Opens the folder at the POSIX path inPath (above), closing one held before.
    VError Open(const std::string& inPath, bool inFollowLink);
    bool IsOpen() const { return fFd.IsOpen(); }

    // The folder inRelative below inParent, opened as this folder (XLinuxBeneath::OpenFolder, the
    // missing folders made with mode 0755 when inCreate); outItem: the relative path of the item
    // a failure concerns (the link for ELOOP).
    VError OpenBelow(const XLinuxFolderDesc& inParent, const std::string& inRelative, bool inCreate,
                     std::string& outItem);
    // XLinuxBeneath::ReadSmallFile, AddModeBits and CheckRegularFile below this folder;
    // outLinked: the link's relative path for ELOOP.
    VError ReadFileBelow(const std::string& inRelative, size_t inMaxSize, std::string& outBytes,
                         std::string& outLinked) const;
    VError AddModeBitsBelow(const std::string& inRelative, uint32_t inBits, std::string& outLinked) const;
    VError CheckFileBelow(const std::string& inRelative, std::string& outLinked) const;
    // XLinuxBeneath::WriteWhole of the item inName in this folder (leftovers reported under
    // inShownPath).
    VError WriteFile(const std::string& inName, const std::string& inShownPath, const void* inData,
                     size_t inSize) const;

    // The identity of the folder itself (inName empty) or of the item inName in it; false when it
    // cannot be reached.
    bool GetIdentity(const std::string& inName, VFileIdentity& outIdentity) const;
    // Whether inRelativePath below the folder, links followed, is a regular file.
    bool HoldsFile(const std::string& inRelativePath) const;
    // Whether the folder lies on a file system that loses entries (XLinuxVolumes::LosesEntries):
    // VE_OK and outLoses, or where that cannot be told, the system's error (outUnreadable: the
    // mount table's path when it was the table that could not be read, else empty).
    VError LosesEntries(bool& outLoses, std::string& outUnreadable) const;

    // A staged copy of the folder inSource holds, in a new staging item of this folder
    // (XLinuxCopyEngine::CopyToStagingAt); its name in outStagingName.
    VError StageCopyOf(const XLinuxFolderDesc& inSource, const std::string& inSourceShown,
                       const std::string& inTargetShown, std::string& outStagingName,
                       std::string* outFailedItem, VCopyControl* ioControl) const;
    // Exchanges two items of the folder (XLinuxStaging::Place kExchange), busy items tried again
    // inAttempts times in all with inBeforeRetry between two attempts; with inKeep (a prefix and a
    // suffix), what inSecond holds is to be kept, recorded first in the marker of the staging name
    // inFirst (XLinuxStaging::RecordReplacement), the exchange refused where that fails.
    VError Exchange(const std::string& inFirst, const std::string& inSecond, int inAttempts,
                    const std::function<void(int)>& inBeforeRetry,
                    const std::pair<std::string, std::string>* inKeep = nullptr) const;
    // Renames inFrom to inTo in the folder, never replacing (XLinuxStaging::Place kNoReplace).
    VError Rename(const std::string& inFrom, const std::string& inTo) const;
    // XLinuxStaging::Discard and Keep of a staging name of the folder.
    VError DiscardStaging(const std::string& inName) const;
    VError KeepStaging(const std::string& inName) const;
    // XLinuxCopyEngine::MoveToTrashAt.
    VError MoveToTrash(const std::string& inName) const;
    // XLinuxFolder::DeleteForced of the item (above); outRestoreFailure as it gives it, and the
    // mount points left in place as paths relative to the item (empty: the item itself).
    VError DeleteItem(const std::string& inName, VError* outRestoreFailure,
                      std::vector<std::string>* outMountPoints) const;
    // A disposal (XLinuxStaging): ClaimForDisposal of the item of inIdentity under inName (outOther:
    // the name held another item), TrashClaimed and BeginDeletion of an item of the folder, and the
    // claim let go of once nothing is under it (ReleaseClaim).
    VError ClaimForDisposal(const std::string& inName, const VFileIdentity& inIdentity,
                            std::string& outClaimed, bool& outOther) const;
    VError TrashClaimed(const std::string& inClaimed) const;
    VError BeginDeletion(const std::string& inClaimed) const;
    void ReleaseClaim(const std::string& inClaimed) const;
    // XLinuxStaging::RemoveLeftovers, the items reported under inShownPath.
    void RemoveStagingLeftovers(const std::string& inShownPath) const;

    // The folder's path now, as the system gives it (no final '/').
    VError GetPresentPath(std::string& outPath) const;
    // Whether the item at the POSIX path inPath (a final link not followed) has that identity.
    static bool PathHasIdentity(const std::string& inPath, const VFileIdentity& inIdentity);
    // A path that reaches inName through the descriptor, for what takes only a path; never shown.
    std::string GetAccessPath(const std::string& inName) const;

    // Opens the folder at inPath through XLinuxGuardedPath::OpenFolder, closing one held before.
    VError OpenGuarded(const std::string& inPath, bool inCreate, XLinuxRefusedLink* outRefused);
    int GetFd() const { return fFd.Get(); }

private:
    XLinuxFd fFd;
};

} // namespace zorn
