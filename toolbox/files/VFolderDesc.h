// VFolderDesc: an open folder, held from the moment a caller checked it, so that what the caller
// later changes is what it checked: the items in it are copied into, exchanged, renamed, trashed
// and deleted by name relative to the open folder, never through its path looked up again,
// whatever has been renamed or put in the path's place meanwhile. Destroying it closes it.
//
// Choices made where several were possible:
// - Opening takes the path as it stands at that moment: links on the way are followed, and the
//   folder's own name too unless the caller refuses a link there; OpenGuarded follows only the
//   links of root and of the process's effective user (VGuardedPath). The path is kept to name
//   the folder and its items in errors and messages (the path the user gave, not the system's).
// - Items are single names in the folder, as a colon path names them (a '/' in a name is a ':'
//   on disk; ':' is refused). Identities (device, inode number and birth time, VFileIdentity) are
//   those of the item itself, a final link not followed, so that a caller can tell that a name
//   still holds what it checked before it changes it.
// - Failures push the file layer's errors (PushFileErrorForCode) naming the item under the kept
//   path, with the defaults of VFolder's operations: 650 Open, 657 ExchangeItems (for the second
//   item, the one in place), RenameItem and ClaimForDisposal, 661 MoveItemToTrash and
//   TrashClaimed, 653 DeleteItem, DeleteClaimed, DiscardStaging and KeepStaging;
//   StageCopyOf pushes the error of the item it failed on, named as VFolder's StageCopyBeside
//   names it.
// - A disposal claims an item by its identity, not by its name: ClaimForDisposal claims only the
//   item the caller names by identity, and leaves anything else that took the name under it.
// - GetPresentItemPath answers the one question a path must answer (for a program started on the
//   item): a path that names the item now, checked by identity, the kept one first.
// - Below the folder, items are named by a path relative to it ('/' between names; no empty, "."
//   or ".." name) and reached without following any symbolic link, the last name included, for
//   a caller that works in a tree another user may change (an update's bundle): a link met fails
//   with the failure kind EFileFailure::kLink, and its error names the link itself, not the path
//   asked for; anything but a regular file where one is wanted fails with kNotAFile. A file is
//   read, or given mode bits, through a descriptor opened without waiting (a FIFO) and checked to
//   be a regular file; a file is written whole or not at all, staged in the folder and renamed
//   over its name, which replaces whatever the name held (a link among them), never following it.
//   Defaults: 650 OpenBelow (652 when it makes folders), 602 ReadFileBelow, 609
//   AddModeBitsBelow, 608 CheckFileBelow, 607 WriteFile.
// - The back end (XLinuxFolderDesc, held in place and named here by declaration only) reaches a
//   few operations through a path that the system gives the open folder; its header says which,
//   and where they fail. Its descriptor number is given out (GetSystemDescriptor) only for the
//   back ends of other libraries, which make items in the folder by name.
#pragma once

#include "toolbox/files/VBackEndStorage.h"
#include "toolbox/files/VFileError.h"
#include "toolbox/files/VFileIdentity.h"
#include "toolbox/files/VFilePath.h"
#include "toolbox/kernel/base/VObject.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zorn
{

struct VCopyControl;
struct VGuardedRefusal;
class VString;
class XLinuxFolderDesc;

// The names under which an item is kept: the first free one of fPrefix, a four-digit counter (0001
// to 9999) and fSuffix (which may be empty).
struct VKeptName
{
    VString fPrefix;
    VString fSuffix;
};

// What ClaimForDisposal found under the name it was given.
enum class EDisposalClaim : uint8_t
{
    kClaimed, // the item of the identity given, now under the claimed name
    kFailed,  // nothing claimed (the marker could not be written, the name could not be renamed):
              // the error is pushed, and the item stays under its name
    kMissing, // the name holds nothing: nothing claimed
    kPutBack, // the name held another item, which is back under it: nothing claimed
    kKept     // the name held another item, which could not go back (its error is pushed): it stays
              // under the claimed name, which the next clean-up of leftovers in the folder puts back
};

class VFolderDesc : public VObject
{
public:
    VFolderDesc();
    ~VFolderDesc() override;
    VFolderDesc(const VFolderDesc&) = delete;
    VFolderDesc& operator=(const VFolderDesc&) = delete;

    // Opens the folder at inPath (above), closing one held before; inFollowLink: a link as the
    // folder's own name is followed too.
    VError Open(const VFilePath& inPath, bool inFollowLink);
    bool IsOpen() const;
    // The path it was opened with.
    const VFilePath& GetPath() const { return fPath; }
    // The folder path of inName under GetPath().
    VFilePath GetItemPath(const VString& inName) const;

    // The identity of the folder itself, or of the item inName in it; false when it cannot be
    // reached (nothing under that name).
    bool GetIdentity(VFileIdentity& outIdentity) const;
    bool GetItemIdentity(const VString& inName, VFileIdentity& outIdentity) const;
    bool HasItem(const VString& inName) const;
    // Whether inRelativePath ('/' between names, links followed) is a regular file below it.
    bool HoldsFile(const VString& inRelativePath) const;
    // Whether the folder lies on a file system known to lose entries when it renames or removes
    // them, whatever its callers do (FAT through FUSE, fusefat: a folder it renames arrives empty,
    // and an entry whose long name spans two clusters takes another entry with it). The file layer
    // refuses to rename a folder there; a caller that must lose nothing refuses to work there at
    // all. The mount table is read afresh for each question. Returns VE_OK with outLoses; where it
    // cannot be told (the folder or the mount table cannot be read), outLoses is true and the error
    // is pushed and returned: 608 naming the mount table's file, or 654 naming the folder, with
    // the system's cause. fusefat mounted under another subtype ("fuse.NAME") is not recognised.
    VError LosesEntries(bool& outLoses) const;

    // A copy of the folder inSource holds, made whole in this folder under a staging name (its
    // name in outStaging), for putting in place as inTargetName, the item whose name failures
    // inside the copy are given (as VFolder::StageCopyBeside). Let go of it with DiscardStaging.
    // ioControl as VFolder::StageCopyBeside takes it.
    VError StageCopyOf(const VFolderDesc& inSource, const VString& inTargetName, VString& outStaging,
                       VCopyControl* ioControl = nullptr) const;
    // Swaps the items inFirst and inSecond in one step (VFolder::ExchangeWith, busy items tried
    // again as inRetry says, two renames where the file system cannot exchange). With inKeep,
    // inFirst is a staging name that StageCopyOf gave, and the item inSecond holds is to be kept
    // (an application's backup): before anything moves, the staging name's marker records it, with
    // the identity of the item under inFirst, so that where this process is killed before it moved
    // the replaced item on from the staging name, the next clean-up of leftovers in this folder
    // keeps it under the first free name inKeep gives (VStagingCleanup kKeptReplaced) instead of
    // removing it with the staging name; where the recorded identity does not prove which item the
    // staging name holds (a volume mounted again or made anew, a FUSE file system, one without
    // birth times), it is kept the same way (kKeptUnproven). Nothing
    // is exchanged where that cannot be recorded.
    VError ExchangeItems(const VString& inFirst, const VString& inSecond, const VBusyRetry* inRetry = nullptr,
                         const VKeptName* inKeep = nullptr) const;
    // Renames inFrom to inTo, never replacing an item (the file layer's kExists when inTo is taken).
    VError RenameItem(const VString& inFrom, const VString& inTo) const;
    // VFolder::DiscardStaging and KeepStaging of a staging name StageCopyOf gave.
    VError DiscardStaging(const VString& inStaging) const;
    VError KeepStaging(const VString& inStaging) const;
    // The item to the Trash (VFolder::MoveToTrash); 0 without doing anything when it is missing.
    VError MoveItemToTrash(const VString& inName) const;
    // Deletes the item and all it holds (VFolder::DeleteForced).
    VError DeleteItem(const VString& inName) const;
    // The disposal of an item that a process killed on the way leaves to the next clean-up of
    // leftovers in this folder to finish or undo (RemoveStagingLeftovers; XLinuxStaging): the item
    // never stays partly deleted under its name, and no Trash entry is left naming nothing.
    // ClaimForDisposal renames inName to a hidden name claimed by a marker that records inName
    // (outClaimed), then looks at what it holds there: only the item of inIdentity is claimed;
    // anything else goes back under inName, never replacing what has taken the name since
    // (EDisposalClaim says which; errors name inName, or for kKept, the claimed name).
    // TrashClaimed moves the claimed item to the Trash as inName: the Trash entry takes inName's
    // name and "Path=" names it, so that a restore puts it back there; errors name inName.
    // DeleteClaimed deletes it as DeleteItem does, once the deletion is recorded; errors name what
    // stays under the claimed name. Each lets go of the claim once nothing is under it.
    EDisposalClaim ClaimForDisposal(const VString& inName, const VFileIdentity& inIdentity,
                                    VString& outClaimed) const;
    VError TrashClaimed(const VString& inClaimed, const VString& inName) const;
    VError DeleteClaimed(const VString& inClaimed) const;
    // VFolder::RemoveStagingLeftovers of this folder, reported under its kept path.
    void RemoveStagingLeftovers() const;

    // Whether the path it was opened with names this folder now (a final link not followed):
    // false once the folder was moved away or something else was put under its name.
    bool IsAtItsPath() const;

    // Opens the folder inRelativePath below inParent (above) as this one, closing one held
    // before; its path is inParent's followed by inRelativePath. inCreate: the folders missing on
    // the way are made first (mode 0755 less the umask), each in the folder opened before it.
    VError OpenBelow(const VFolderDesc& inParent, const VString& inRelativePath, bool inCreate);
    // The whole content of the regular file at inRelativePath in outBytes; a file of more than
    // inMaxSize bytes is refused (the system's EFBIG) without reading more than one byte past it.
    VError ReadFileBelow(const VString& inRelativePath, size_t inMaxSize, std::string& outBytes) const;
    // Adds inBits (of 07777) to the mode of the regular file at inRelativePath; a file that has
    // them already is left untouched, its change time with it.
    VError AddModeBitsBelow(const VString& inRelativePath, uint32_t inBits) const;
    // VE_OK when inRelativePath is a regular file; nothing is read, changed or waited for (the
    // item is looked at, not opened for reading: a FIFO or a device is refused untouched).
    VError CheckFileBelow(const VString& inRelativePath) const;
    // Puts a file holding the bytes (mode 0644 less the umask) under inName in the folder, whole
    // or not at all (above); what gone runs left staged in the folder goes first.
    VError WriteFile(const VString& inName, const void* inData, size_t inSize) const;

    // A folder path that names the item of that identity now: inShown (the caller's path of it)
    // when it does, else inName in the folder's present place; false when neither does.
    bool GetPresentItemPath(const VString& inName, const VFileIdentity& inIdentity, const VFilePath& inShown,
                            VFilePath& outPath) const;
    // The bytes of a path that reaches inName (the folder itself when empty) through this open
    // folder, for readers that take only a path; never to be shown.
    std::string GetAccessPath(const VString& inName) const;

    // Opens the folder at inPath as VGuardedPath walks a path (a link on the way followed only
    // where it belongs to root or to the process's effective user), closing one held before; with
    // inCreate the missing folders on the way are made. Another user's link: outRefusal says
    // which, and VE_FOLDER_NOT_FOUND is returned without a push; a failure of the system pushes.
    VError OpenGuarded(const VFilePath& inPath, bool inCreate, VGuardedRefusal* outRefusal = nullptr);
    // The open folder's descriptor, for another library's back end that makes and removes items
    // in it by name (the log files' XPosixLogFile); -1 when closed. It stays this object's.
    int GetSystemDescriptor() const;

private:
    // The bytes of a name as the system names it; empty for a text that names no item (the back
    // end then refuses it).
    std::string _NameBytes(const VString& inName) const;
    // The bytes of the kept path without a final '/', to name the folder in reports.
    std::string _PlainPathBytes() const;
    VError _Report(const VString& inName, VError inCode, VError inDefault) const;
    // The path of inRelative (bytes, '/' between names) below the kept path.
    VFilePath _PathBelow(const std::string& inRelative, bool inFolder) const;
    // Pushes the error of a failed operation below the folder: for a link met (ELOOP with its
    // relative path in inLinked), naming the link; else naming inRelative.
    VError _ReportBelow(const std::string& inRelative, bool inFolder, const std::string& inLinked,
                        VError inCode, VError inDefault) const;

    VFilePath fPath;
    VBackEndStorage<XLinuxFolderDesc, 8, alignof(int)> fImpl;
};

} // namespace zorn
