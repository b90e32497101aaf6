// Portable files use the C and C++ libraries and ICU only; system calls, /proc and glibc
// extensions live in this linux/ back end.
#include "toolbox/files/linux/XLinuxFolderDesc.h"

#include "toolbox/files/linux/XLinuxBeneath.h"
#include "toolbox/files/linux/XLinuxCopyEngine.h"
#include "toolbox/files/linux/XLinuxErrno.h"
#include "toolbox/files/linux/XLinuxFolder.h"
#include "toolbox/files/linux/XLinuxGuardedPath.h"
#include "toolbox/files/linux/XLinuxIdentity.h"
#include "toolbox/files/linux/XLinuxStaging.h"
#include "toolbox/files/linux/XLinuxVolumes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace zorn
{

namespace
{

using xlinux::Errno;
using xlinux::LastErrno;

// A name must be a single component. Empty, "." and ".." would name the folder itself or its
// parent, and a '/' would reach elsewhere. The name-taking operations below return EINVAL for
// anything this refuses.
bool IsPlainName(const std::string& inName)
{
    return !inName.empty() && inName != "." && inName != ".." && inName.find('/') == std::string::npos;
}

} // namespace

VError XLinuxFolderDesc::Open(const std::string& inPath, bool inFollowLink)
{
    // The held descriptor is let go first, so a failed open leaves this object closed rather than
    // still on the folder it held before.
    fFd.Reset();
    std::string path = inPath;
    // The loop stops at one character so that the root "/" stays whole; "/a/b//" becomes "/a/b".
    while (path.size() > 1 && path.back() == '/')
    {
        path.pop_back(); // a final '/' would follow a final link
    }
    // O_PATH gives a descriptor that serves as the base of the *at calls without read access.
    // O_DIRECTORY fails for anything that is not a folder, and O_NOFOLLOW, when inFollowLink is
    // false, refuses a final link.
    fFd.Reset(XLinuxFolder::OpenPath(path, O_PATH | O_DIRECTORY | (inFollowLink ? 0 : O_NOFOLLOW)));
    return fFd.IsOpen() ? VE_OK : LastErrno();
}

VError XLinuxFolderDesc::OpenBelow(const XLinuxFolderDesc& inParent, const std::string& inRelative,
                                   bool inCreate, std::string& outItem)
{
    // inParent may be this folder: its descriptor is let go only once the new one is open.
    XLinuxFd opened;
    const int failure =
        XLinuxBeneath::OpenFolder(inParent.fFd.Get(), inRelative, inCreate, 0755, opened, &outItem);
    // The assignment is made whether or not the open succeeded, so the descriptor held before is
    // let go in both cases.
    fFd = std::move(opened);
    return Errno(failure);
}

VError XLinuxFolderDesc::ReadFileBelow(const std::string& inRelative, size_t inMaxSize, std::string& outBytes,
                                       std::string& outLinked) const
{
    return Errno(XLinuxBeneath::ReadSmallFile(fFd.Get(), inRelative, inMaxSize, outBytes, &outLinked));
}

VError XLinuxFolderDesc::AddModeBitsBelow(const std::string& inRelative, uint32_t inBits,
                                          std::string& outLinked) const
{
    // Only permission, set-id and sticky bits can be added: 0100644 becomes 0644 and the file-type
    // bits are dropped.
    return Errno(
        XLinuxBeneath::AddModeBits(fFd.Get(), inRelative, static_cast<mode_t>(inBits & 07777), &outLinked));
}

VError XLinuxFolderDesc::CheckFileBelow(const std::string& inRelative, std::string& outLinked) const
{
    return Errno(XLinuxBeneath::CheckRegularFile(fFd.Get(), inRelative, &outLinked));
}

VError XLinuxFolderDesc::WriteFile(const std::string& inName, const std::string& inShownPath,
                                   const void* inData, size_t inSize) const
{
    if (!IsPlainName(inName))
    {
        return Errno(EINVAL);
    }
    // The staging lists the folder (for what gone runs left) and syncs it: "." opened from the
    // O_PATH descriptor is the same folder, readable.
    const XLinuxFd readable(::openat(fFd.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!readable.IsOpen())
    {
        return LastErrno();
    }
    // WriteWhole gets the readable descriptor, not the O_PATH one; inShownPath serves only to name
    // items in what it reports.
    return Errno(XLinuxBeneath::WriteWhole(readable.Get(), inShownPath, inName, inData, inSize));
}

VError XLinuxFolderDesc::OpenGuarded(const std::string& inPath, bool inCreate, XLinuxRefusedLink* outRefused)
{
    fFd.Reset();
    return Errno(XLinuxGuardedPath::OpenFolder(inPath, inCreate, fFd, outRefused));
}

bool XLinuxFolderDesc::GetIdentity(const std::string& inName, VFileIdentity& outIdentity) const
{
    // An empty name is allowed and means the folder itself. Read is then given "" relative to the
    // descriptor.
    if (!inName.empty() && !IsPlainName(inName))
    {
        return false;
    }
    return XLinuxIdentity::Read(fFd.Get(), inName.c_str(), outIdentity) == 0;
}

bool XLinuxFolderDesc::HoldsFile(const std::string& inRelativePath) const
{
    struct stat status = {};
    // An absolute path is refused because fstatat would ignore the descriptor for it. Flags 0
    // follow links, so a link to a regular file counts as a file.
    return !inRelativePath.empty() && inRelativePath[0] != '/' &&
           ::fstatat(fFd.Get(), inRelativePath.c_str(), &status, 0) == 0 && S_ISREG(status.st_mode);
}

VError XLinuxFolderDesc::StageCopyOf(const XLinuxFolderDesc& inSource, const std::string& inSourceShown,
                                     const std::string& inTargetShown, std::string& outStagingName,
                                     std::string* outFailedItem, VCopyControl* ioControl) const
{
    VError code = VE_OK;
    // The copy is run through RunBlockingOffFiber, which keeps it off the fibers' thread for a
    // fiber caller. The lambda writes its result into code by reference.
    XLinuxCopyEngine::RunBlockingOffFiber(
        [&]
        {
            code = XLinuxCopyEngine::CopyToStagingAt(inSource.fFd.Get(), inSourceShown, fFd.Get(),
                                                     inTargetShown, outStagingName, outFailedItem, ioControl);
        });
    return code;
}

VError XLinuxFolderDesc::Exchange(const std::string& inFirst, const std::string& inSecond, int inAttempts,
                                  const std::function<void(int)>& inBeforeRetry,
                                  const std::pair<std::string, std::string>* inKeep) const
{
    // Both names must be single components, so the exchange stays within this folder.
    if (!IsPlainName(inFirst) || !IsPlainName(inSecond))
    {
        return Errno(EINVAL);
    }
    const XLinuxCopyCalls& calls = XLinuxCopyEngine::GetCalls();
    // With inKeep, the replacement is recorded before anything moves. A recording failure returns
    // before Place, so the two items are never swapped without the record.
    if (inKeep != nullptr)
    {
        if (const int failure =
                XLinuxStaging::RecordReplacement(calls, fFd.Get(), inFirst, inKeep->first, inKeep->second);
            failure != 0)
        {
            return Errno(failure);
        }
    }
    // Only the exchange gets a retry policy; Rename below calls Place without one.
    const XLinuxStaging::Retry retry{inAttempts, inBeforeRetry};
    return Errno(XLinuxStaging::Place(calls, fFd.Get(), inFirst.c_str(), fFd.Get(), inSecond.c_str(),
                                      XLinuxStaging::Placement::kExchange, &retry));
}

VError XLinuxFolderDesc::LosesEntries(bool& outLoses, std::string& outUnreadable) const
{
    int failure = 0;
    const XLinuxVolumes::EEntryLoss loss =
        XLinuxVolumes::LosesEntries(fFd.Get(), "", &failure, &outUnreadable);
    // kUnknown also sets outLoses. kNone gives false and VE_OK, kUnknown gives true and an error,
    // and any other value gives true and VE_OK.
    outLoses = loss != XLinuxVolumes::EEntryLoss::kNone;
    // When the answer is unknown but no errno came back, EIO is used, so an unknown answer is
    // never reported as VE_OK.
    return loss == XLinuxVolumes::EEntryLoss::kUnknown ? Errno(failure != 0 ? failure : EIO) : VE_OK;
}

VError XLinuxFolderDesc::Rename(const std::string& inFrom, const std::string& inTo) const
{
    if (!IsPlainName(inFrom) || !IsPlainName(inTo))
    {
        return Errno(EINVAL);
    }
    return Errno(XLinuxStaging::Place(XLinuxCopyEngine::GetCalls(), fFd.Get(), inFrom.c_str(), fFd.Get(),
                                      inTo.c_str(), XLinuxStaging::Placement::kNoReplace));
}

VError XLinuxFolderDesc::DiscardStaging(const std::string& inName) const
{
    return IsPlainName(inName)
               ? Errno(XLinuxStaging::Discard(XLinuxCopyEngine::GetCalls(), fFd.Get(), inName))
               : Errno(EINVAL);
}

VError XLinuxFolderDesc::KeepStaging(const std::string& inName) const
{
    return IsPlainName(inName) ? Errno(XLinuxStaging::Keep(XLinuxCopyEngine::GetCalls(), fFd.Get(), inName))
                               : Errno(EINVAL);
}

VError XLinuxFolderDesc::MoveToTrash(const std::string& inName) const
{
    VError code = VE_OK;
    XLinuxCopyEngine::RunBlockingOffFiber([&] { code = XLinuxCopyEngine::MoveToTrashAt(fFd.Get(), inName); });
    return code;
}

VError XLinuxFolderDesc::DeleteItem(const std::string& inName, VError* outRestoreFailure,
                                    std::vector<std::string>* outMountPoints) const
{
    // This is cleared before the name is checked, so it reads 0 even when the call ends with
    // EINVAL.
    if (outRestoreFailure != nullptr)
    {
        *outRestoreFailure = VE_OK;
    }
    if (!IsPlainName(inName))
    {
        return Errno(EINVAL);
    }
    // DeleteForced takes only a path, so the item is reached through /proc/self/fd and this
    // folder's descriptor rather than by its shown path.
    const std::string item = GetAccessPath(inName);
    const VError code = XLinuxFolder(item).DeleteForced(outRestoreFailure, outMountPoints);
    if (outMountPoints != nullptr)
    {
        // Below the item, not below this process's descriptor table.
        for (std::string& mountPoint : *outMountPoints)
        {
            // Strips the item's path and its '/'. With item "/proc/self/fd/7/x",
            // "/proc/self/fd/7/x/a/b" becomes "a/b", and "/proc/self/fd/7/x" itself becomes empty.
            mountPoint =
                mountPoint.size() > item.size() + 1 ? mountPoint.substr(item.size() + 1) : std::string();
        }
    }
    return code;
}

VError XLinuxFolderDesc::ClaimForDisposal(const std::string& inName, const VFileIdentity& inIdentity,
                                          std::string& outClaimed, bool& outOther) const
{
    return Errno(XLinuxStaging::ClaimForDisposal(XLinuxCopyEngine::GetCalls(), fFd.Get(), inName, inIdentity,
                                                 outClaimed, outOther));
}

VError XLinuxFolderDesc::TrashClaimed(const std::string& inClaimed) const
{
    if (!IsPlainName(inClaimed))
    {
        return Errno(EINVAL);
    }
    int failure = 0;
    XLinuxCopyEngine::RunBlockingOffFiber(
        [&] { failure = XLinuxStaging::TrashClaimed(XLinuxCopyEngine::GetCalls(), fFd.Get(), inClaimed); });
    return Errno(failure);
}

VError XLinuxFolderDesc::BeginDeletion(const std::string& inClaimed) const
{
    return IsPlainName(inClaimed)
               ? Errno(XLinuxStaging::BeginDeletion(XLinuxCopyEngine::GetCalls(), fFd.Get(), inClaimed))
               : Errno(EINVAL);
}

void XLinuxFolderDesc::ReleaseClaim(const std::string& inClaimed) const
{
    // A name that is not a single component is passed over silently; there is no result to report
    // it in.
    if (IsPlainName(inClaimed))
    {
        XLinuxStaging::Release(XLinuxCopyEngine::GetCalls(), fFd.Get(), inClaimed);
    }
}

void XLinuxFolderDesc::RemoveStagingLeftovers(const std::string& inShownPath) const
{
    // RemoveLeftovers lists the folder, which the O_PATH descriptor cannot do. When "." cannot be
    // opened readable, nothing is removed and nothing is reported.
    const XLinuxFd readable(::openat(fFd.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (readable.IsOpen())
    {
        XLinuxStaging::RemoveLeftovers(readable.Get(), inShownPath);
    }
}

VError XLinuxFolderDesc::GetPresentPath(std::string& outPath) const
{
    // PresentPathOf returns an errno value, with 0 for success, which is mapped to VE_OK.
    const int error = XLinuxFd::PresentPathOf(fFd.Get(), outPath);
    return error != 0 ? Errno(error) : VE_OK;
}

bool XLinuxFolderDesc::PathHasIdentity(const std::string& inPath, const VFileIdentity& inIdentity)
{
    std::string path = inPath;
    // The same trimming as in Open, so that a final '/' does not make the lookup follow a final
    // link.
    while (path.size() > 1 && path.back() == '/')
    {
        path.pop_back();
    }
    VFileIdentity identity;
    // The path is resolved from the current directory (AT_FDCWD), not from any descriptor, so a
    // relative inPath depends on where the process stands. An empty path, which only an empty
    // inPath gives, is false.
    return !path.empty() && XLinuxIdentity::Read(AT_FDCWD, path.c_str(), identity) == 0 &&
           identity == inIdentity;
}

std::string XLinuxFolderDesc::GetAccessPath(const std::string& inName) const
{
    // The path is valid only while this descriptor stays open, and only within this process.
    // Descriptor 7 and the name "a" give "/proc/self/fd/7/a"; an empty name gives the folder
    // itself.
    std::string path = "/proc/self/fd/" + std::to_string(fFd.Get());
    if (!inName.empty())
    {
        path += "/" + inName;
    }
    return path;
}

} // namespace zorn
