/*
 * Implements VFolderDesc by forwarding each operation to the XLinuxFolderDesc back end held in
 * fImpl, turning names and relative paths from VString into POSIX bytes on the way in and returned
 * codes into pushed file-layer errors on the way out. fPath, set by Open, OpenBelow and
 * OpenGuarded, serves only to name the folder and its items in those errors and reports. Single
 * names go through _NameBytes and are reported by _Report under GetItemPath. Relative paths below
 * the folder are reported by _ReportBelow through _PathBelow, which name a link the back end met
 * instead of the path asked for.
 */
#include "toolbox/files/VFolderDesc.h"

#include "toolbox/files/VFolder.h"
#include "toolbox/files/VGuardedPath.h"
#include "toolbox/files/linux/XLinuxErrno.h"
#include "toolbox/files/linux/XLinuxFile.h"
#include "toolbox/files/linux/XLinuxFolder.h"
#include "toolbox/files/linux/XLinuxFolderDesc.h"
#include "toolbox/files/linux/XLinuxGuardedPath.h"
#include "toolbox/kernel/strings/VString.h"

#include <cerrno>
#include <utility>
#include <vector>

namespace zorn
{

VFolderDesc::VFolderDesc() = default;

VFolderDesc::~VFolderDesc() = default;

VError VFolderDesc::Open(const VFilePath& inPath, bool inFollowLink)
{
    // fPath is set before the attempt and stays set when opening fails, so the error names the
    // path asked for.
    fPath = inPath;
    const std::string path = XLinuxFile::AllocatePosixPathFromFilePath(inPath);
    // A path that gives no POSIX bytes is refused as EINVAL without calling the back end, and goes
    // through the same push as a system failure.
    const VError code = path.empty() ? xlinux::Errno(EINVAL) : fImpl->Open(path, inFollowLink);
    return PushFileErrorForCode(fPath, code, VE_FOLDER_NOT_FOUND);
}

bool VFolderDesc::IsOpen() const
{
    return fImpl->IsOpen();
}

VFilePath VFolderDesc::GetItemPath(const VString& inName) const
{
    // Built from the kept path, so the result names the item as the caller's path does, not where
    // the folder is now.
    VFilePath path(fPath);
    path.ToSubFolder(inName);
    return path;
}

std::string VFolderDesc::_NameBytes(const VString& inName) const
{
    // The last component of the item's POSIX path: a name's '/' stands for a ':' on disk, as in
    // every colon path.
    VFilePath item(fPath);
    // An empty name, or one ToSubFolder refuses, gives empty bytes, which GetItemIdentity and
    // GetPresentItemPath take as no item.
    if (inName.IsEmpty() || !item.ToSubFolder(inName))
    {
        return {};
    }
    std::string path = XLinuxFile::AllocatePosixPathFromFilePath(item);
    // The item path is a folder path and may end in '/', so trailing slashes go first for rfind to
    // find the one before the last name; size > 1 keeps a lone "/". Example: "/a/b/" becomes
    // "/a/b" and the name is "b".
    while (path.size() > 1 && path.back() == '/')
    {
        path.pop_back();
    }
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

std::string VFolderDesc::_PlainPathBytes() const
{
    // Example: "/a/b/" gives "/a/b", while "/" stays "/".
    std::string path = XLinuxFile::AllocatePosixPathFromFilePath(fPath);
    while (path.size() > 1 && path.back() == '/')
    {
        path.pop_back();
    }
    return path;
}

VError VFolderDesc::_Report(const VString& inName, VError inCode, VError inDefault) const
{
    return PushFileErrorForCode(GetItemPath(inName), inCode, inDefault);
}

VFilePath VFolderDesc::_PathBelow(const std::string& inRelative, bool inFolder) const
{
    // Example: a kept "/a/b" gets a '/' and then "c/d", giving "/a/b/c/d"; a kept "/a/b/" gets no
    // second slash. inFolder says whether FromSystemPathBytes makes a folder path.
    std::string path = fPath.GetSystemPathBytes();
    if (path.empty() || path.back() != '/')
    {
        path += '/';
    }
    path += inRelative;
    return VFilePath::FromSystemPathBytes(path.c_str(), inFolder);
}

VError VFolderDesc::_ReportBelow(const std::string& inRelative, bool inFolder, const std::string& inLinked,
                                 VError inCode, VError inDefault) const
{
    // A met link that the back end named is reported as a file path under its own relative path;
    // every other failure names inRelative.
    if (GetFileFailure(inCode) == EFileFailure::kLink && !inLinked.empty())
    {
        return PushFileErrorForCode(_PathBelow(inLinked, false), inCode, inDefault);
    }
    return PushFileErrorForCode(_PathBelow(inRelative, inFolder), inCode, inDefault);
}

bool VFolderDesc::IsAtItsPath() const
{
    VFileIdentity identity;
    // False when the open folder's identity cannot be read; otherwise the identity is compared
    // with what the kept path's bytes name now.
    return GetIdentity(identity) &&
           XLinuxFolderDesc::PathHasIdentity(XLinuxFile::AllocatePosixPathFromFilePath(fPath), identity);
}

VError VFolderDesc::OpenBelow(const VFolderDesc& inParent, const VString& inRelativePath, bool inCreate)
{
    const std::string relative = XLinuxFile::AllocatePosixPathFromString(inRelativePath);
    std::string item;
    // On failure the back end may fill item. It is then both the path reported and the link named
    // when the failure kind is kLink; otherwise relative is reported.
    const VError code = fImpl->OpenBelow(inParent.fImpl.Get(), relative, inCreate, item);
    // The parent's path is read before this one changes: the two may be the same object.
    const VFilePath path = inParent._PathBelow(relative, true);
    if (code == VE_OK)
    {
        fPath = path;
        return VE_OK;
    }
    const VError pushed = inParent._ReportBelow(item.empty() ? relative : item, true, item, code,
                                                inCreate ? VE_FOLDER_CANNOT_CREATE : VE_FOLDER_NOT_FOUND);
    // As in Open, fPath takes the new path on failure too, after the report was made from the
    // parent.
    fPath = path;
    return pushed;
}

VError VFolderDesc::ReadFileBelow(const VString& inRelativePath, size_t inMaxSize,
                                  std::string& outBytes) const
{
    const std::string relative = XLinuxFile::AllocatePosixPathFromString(inRelativePath);
    std::string linked;
    // linked is filled by the back end when it meets a link on the way, so the error can name that
    // link.
    const VError code = fImpl->ReadFileBelow(relative, inMaxSize, outBytes, linked);
    return _ReportBelow(relative, false, linked, code, VE_FILE_CANNOT_OPEN);
}

VError VFolderDesc::AddModeBitsBelow(const VString& inRelativePath, uint32_t inBits) const
{
    const std::string relative = XLinuxFile::AllocatePosixPathFromString(inRelativePath);
    std::string linked;
    const VError code = fImpl->AddModeBitsBelow(relative, inBits, linked);
    return _ReportBelow(relative, false, linked, code, VE_FILE_CANNOT_SET_ATTRIBUTES);
}

VError VFolderDesc::CheckFileBelow(const VString& inRelativePath) const
{
    const std::string relative = XLinuxFile::AllocatePosixPathFromString(inRelativePath);
    std::string linked;
    const VError code = fImpl->CheckFileBelow(relative, linked);
    return _ReportBelow(relative, false, linked, code, VE_FILE_CANNOT_GET_ATTRIBUTES);
}

VError VFolderDesc::WriteFile(const VString& inName, const void* inData, size_t inSize) const
{
    const std::string name = _NameBytes(inName);
    // An empty name from _NameBytes is passed on as it is; the folder's plain path goes with it
    // for the back end's reports.
    const VError code = fImpl->WriteFile(name, _PlainPathBytes(), inData, inSize);
    return PushFileErrorForCode(_PathBelow(name, false), code, VE_FILE_CANNOT_CREATE);
}

bool VFolderDesc::GetIdentity(VFileIdentity& outIdentity) const
{
    // An empty name asks the back end for the folder itself.
    return fImpl->GetIdentity(std::string(), outIdentity);
}

bool VFolderDesc::GetItemIdentity(const VString& inName, VFileIdentity& outIdentity) const
{
    const std::string name = _NameBytes(inName);
    // An empty name is false without asking the back end.
    return !name.empty() && fImpl->GetIdentity(name, outIdentity);
}

bool VFolderDesc::HasItem(const VString& inName) const
{
    VFileIdentity unused;
    return GetItemIdentity(inName, unused);
}

bool VFolderDesc::HoldsFile(const VString& inRelativePath) const
{
    return fImpl->HoldsFile(XLinuxFile::AllocatePosixPathFromString(inRelativePath));
}

VError VFolderDesc::LosesEntries(bool& outLoses) const
{
    std::string unreadable;
    const VError code = fImpl->LosesEntries(outLoses, unreadable);
    // On success, or when the back end names no unreadable file, the code is pushed under the
    // folder. Otherwise it is pushed under that file's path (converted as a file path) with the
    // file default.
    if (code == VE_OK || unreadable.empty())
    {
        return PushFileErrorForCode(fPath, code, VE_FOLDER_CANNOT_GET_ATTRIBUTES);
    }
    VFilePath table;
    XLinuxFile::GetFilePathFromPosixPath(unreadable.c_str(), false, table);
    return PushFileErrorForCode(table, code, VE_FILE_CANNOT_GET_ATTRIBUTES);
}

VError VFolderDesc::StageCopyOf(const VFolderDesc& inSource, const VString& inTargetName, VString& outStaging,
                                VCopyControl* ioControl) const
{
    // Cleared first, so a failure leaves no staging name behind.
    outStaging.Clear();
    std::string staging;
    std::string failedItem;
    const VError code =
        fImpl->StageCopyOf(inSource.fImpl.Get(), XLinuxFile::AllocatePosixPathFromFilePath(inSource.fPath),
                           XLinuxFile::AllocatePosixPathFromFilePath(GetItemPath(inTargetName)), staging,
                           &failedItem, ioControl);
    if (code != VE_OK)
    {
        VFilePath failed;
        XLinuxFile::GetFilePathFromPosixPath(failedItem.c_str(), false, failed);
        // When the back end names no failed item, the source's kept path is named.
        return PushFileErrorForCode(failedItem.empty() ? inSource.fPath : failed, code, VE_FILE_CANNOT_COPY);
    }
    // A staging name is ASCII without ':' or '/': its text is its bytes.
    XLinuxFile::DecodeNameBytes(staging.data(), staging.size(), outStaging);
    return VE_OK;
}

VError VFolderDesc::ExchangeItems(const VString& inFirst, const VString& inSecond, const VBusyRetry* inRetry,
                                  const VKeptName* inKeep) const
{
    const VBusyRetry standard;
    // Without inRetry, a default-constructed VBusyRetry supplies the attempts and the wait before
    // each retry.
    const VBusyRetry& retry = inRetry != nullptr ? *inRetry : standard;
    std::pair<std::string, std::string> keep;
    if (inKeep != nullptr)
    {
        // An empty fSuffix becomes empty bytes, since _NameBytes returns empty for an empty name.
        keep = {_NameBytes(inKeep->fPrefix), _NameBytes(inKeep->fSuffix)};
    }
    // Failures are named under inSecond, the item in place.
    return _Report(inSecond,
                   fImpl->Exchange(_NameBytes(inFirst), _NameBytes(inSecond), retry.fAttempts,
                                   retry.fBeforeRetry, inKeep != nullptr ? &keep : nullptr),
                   VE_FOLDER_CANNOT_RENAME);
}

VError VFolderDesc::RenameItem(const VString& inFrom, const VString& inTo) const
{
    return _Report(inFrom, fImpl->Rename(_NameBytes(inFrom), _NameBytes(inTo)), VE_FOLDER_CANNOT_RENAME);
}

VError VFolderDesc::DiscardStaging(const VString& inStaging) const
{
    return _Report(inStaging, fImpl->DiscardStaging(_NameBytes(inStaging)), VE_FOLDER_CANNOT_DELETE);
}

VError VFolderDesc::KeepStaging(const VString& inStaging) const
{
    return _Report(inStaging, fImpl->KeepStaging(_NameBytes(inStaging)), VE_FOLDER_CANNOT_DELETE);
}

VError VFolderDesc::MoveItemToTrash(const VString& inName) const
{
    // Any name GetItemIdentity cannot reach, an empty one included, returns VE_OK with no push and
    // no call to the back end.
    if (!HasItem(inName))
    {
        return VE_OK;
    }
    return _Report(inName, fImpl->MoveToTrash(_NameBytes(inName)), VE_FOLDER_CANNOT_TRASH);
}

VError VFolderDesc::DeleteItem(const VString& inName) const
{
    // restore and mountPoints are filled by the back end: the failure to put the folder's flags
    // and mode back, and each mount point left.
    VError restore = VE_OK;
    std::vector<std::string> mountPoints;
    const VError code = fImpl->DeleteItem(_NameBytes(inName), &restore, &mountPoints);
    // This folder's flags and mode, opened up for the walk, could not be put back.
    PushFileErrorForCode(fPath, restore, VE_FOLDER_CANNOT_SET_ATTRIBUTES);
    // Each mount point left in place, with what it holds, named under the item's path (as
    // VFolder::DeleteForced names them).
    const std::string item = XLinuxFile::AllocatePosixPathFromFilePath(GetItemPath(inName));
    // kept ends as the last mount point's pushed error. When mount points were left and the
    // failure is EBUSY, it is returned without a folder-delete error; any other outcome is
    // reported under inName.
    VError kept = VE_OK;
    for (const std::string& relative : mountPoints)
    {
        // An empty relative path names the item itself; any other is appended to the item's bytes
        // as the back end gave it.
        const std::string posix = relative.empty() ? item : item + relative;
        VFilePath path;
        // The path is made a folder path only when a folder exists there now.
        XLinuxFile::GetFilePathFromPosixPath(posix.c_str(), XLinuxFolder(posix).Exists(false), path);
        kept = PushFileErrorForCode(path, MakeVErrorFromErrno(EBUSY), VE_FILE_MOUNT_POINT_KEPT);
    }
    // Mount points alone: their errors say what stayed.
    return mountPoints.empty() || code != MakeVErrorFromErrno(EBUSY)
               ? _Report(inName, code, VE_FOLDER_CANNOT_DELETE)
               : kept;
}

EDisposalClaim VFolderDesc::ClaimForDisposal(const VString& inName, const VFileIdentity& inIdentity,
                                             VString& outClaimed) const
{
    outClaimed.Clear();
    std::string claimed;
    bool other = false;
    const VError code = fImpl->ClaimForDisposal(_NameBytes(inName), inIdentity, claimed, other);
    // A claimed name is ASCII without ':' or '/': its text is its bytes.
    XLinuxFile::DecodeNameBytes(claimed.data(), claimed.size(), outClaimed);
    // other: the name held another item than the one of inIdentity.
    if (other)
    {
        if (code == VE_OK)
        {
            return EDisposalClaim::kPutBack;
        }
        // The other item could not go back, so the error names the claimed name where it stays.
        _Report(outClaimed, code, VE_FOLDER_CANNOT_RENAME);
        return EDisposalClaim::kKept;
    }
    if (code == VE_OK)
    {
        return EDisposalClaim::kClaimed;
    }
    // A missing item pushes nothing.
    if (GetFileFailure(code) == EFileFailure::kMissing)
    {
        return EDisposalClaim::kMissing;
    }
    _Report(inName, code, VE_FOLDER_CANNOT_RENAME);
    return EDisposalClaim::kFailed;
}

VError VFolderDesc::TrashClaimed(const VString& inClaimed, const VString& inName) const
{
    return _Report(inName, fImpl->TrashClaimed(_NameBytes(inClaimed)), VE_FOLDER_CANNOT_TRASH);
}

VError VFolderDesc::DeleteClaimed(const VString& inClaimed) const
{
    const std::string claimed = _NameBytes(inClaimed);
    // The deletion is recorded before anything is removed; when that fails nothing is deleted and
    // the error names the claimed name.
    if (const VError begun = fImpl->BeginDeletion(claimed); begun != VE_OK)
    {
        return _Report(inClaimed, begun, VE_FOLDER_CANNOT_DELETE);
    }
    const VError code = DeleteItem(inClaimed);
    // The claim is let go whatever DeleteItem returned.
    fImpl->ReleaseClaim(claimed);
    return code;
}

void VFolderDesc::RemoveStagingLeftovers() const
{
    fImpl->RemoveStagingLeftovers(_PlainPathBytes());
}

bool VFolderDesc::GetPresentItemPath(const VString& inName, const VFileIdentity& inIdentity,
                                     const VFilePath& inShown, VFilePath& outPath) const
{
    // The caller's path is tried first and is kept only when it names the item of inIdentity now.
    if (XLinuxFolderDesc::PathHasIdentity(XLinuxFile::AllocatePosixPathFromFilePath(inShown), inIdentity))
    {
        outPath = inShown;
        return true;
    }
    std::string present;
    const std::string name = _NameBytes(inName);
    if (name.empty() || fImpl->GetPresentPath(present) != VE_OK)
    {
        return false;
    }
    // Example: present "/x" with name "y" gives "/x/y"; present "/" gives "/y".
    present += (present == "/" ? "" : "/") + name;
    if (!XLinuxFolderDesc::PathHasIdentity(present, inIdentity))
    {
        return false;
    }
    XLinuxFile::GetFilePathFromPosixPath(present.c_str(), true, outPath);
    return true;
}

std::string VFolderDesc::GetAccessPath(const VString& inName) const
{
    // An empty name passes empty bytes, which reaches the folder itself.
    return fImpl->GetAccessPath(inName.IsEmpty() ? std::string() : _NameBytes(inName));
}

VError VFolderDesc::OpenGuarded(const VFilePath& inPath, bool inCreate, VGuardedRefusal* outRefusal)
{
    fPath = inPath;
    // Cleared first, so a caller reading it after any return sees no stale refusal.
    if (outRefusal != nullptr)
    {
        *outRefusal = {};
    }
    const std::string path = XLinuxFile::AllocatePosixPathFromFilePath(inPath);
    XLinuxRefusedLink link;
    const VError code = path.empty() ? xlinux::Errno(EINVAL) : fImpl->OpenGuarded(path, inCreate, &link);
    // A refused link takes precedence over the code: VE_FOLDER_NOT_FOUND is returned without a
    // push, outRefusal or not.
    if (!link.fPath.empty())
    {
        if (outRefusal != nullptr)
        {
            outRefusal->fKind = VGuardedRefusal::EKind::kLink;
            outRefusal->fItem = VFilePath::FromSystemPathBytes(link.fPath.c_str(), false);
            outRefusal->fOwner = link.fOwner;
        }
        return VE_FOLDER_NOT_FOUND;
    }
    return PushFileErrorForCode(fPath, code, VE_FOLDER_NOT_FOUND);
}

int VFolderDesc::GetSystemDescriptor() const
{
    // The descriptor stays the back end's: callers must not close it.
    return fImpl->GetFd();
}

} // namespace zorn
