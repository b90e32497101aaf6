// VFolderDesc: an open folder, held from the moment a caller checked it, so that what the caller
// later changes is what it checked: the items in it are copied into, exchanged, renamed, trashed
// and deleted by name relative to the open folder, never through its path looked up again,
// whatever has been renamed or put in the path's place meanwhile. Destroying it closes it.
//
// Choices made where several were possible:
// - Opening takes the path as it stands at that moment: links on the way are followed, and the
//   folder's own name too unless the caller refuses a link there. The path is kept to name the
//   folder and its items in errors and messages (the path the user gave, not the system's).
// - Items are single names in the folder, as a colon path names them (a '/' in a name is a ':'
//   on disk; ':' is refused). Identities (device and inode, VFileIdentity) are those of the item
//   itself, a final link not followed, so that a caller can tell that a name still holds what it
//   checked before it changes it.
// - Failures push the file layer's errors (PushFileErrorForCode) naming the item under the kept
//   path, with the defaults of VFolder's operations: 650 Open, 657 ExchangeItems (for the second
//   item, the one in place) and RenameItem, 661 MoveItemToTrash, 653 DeleteItem, DiscardStaging
//   and KeepStaging, 650 ListItemTree; StageCopyOf pushes the error of the item it failed on, named as
//   VFolder's StageCopyBeside names it.
// - GetPresentItemPath answers the one question a path must answer (for a program started on the
//   item): a path that names the item now, checked by identity, the kept one first.
// - The back end (XLinuxFolderDesc, held in place and named here by declaration only) reaches a
//   few operations through a path that the system gives the open folder; its header says which,
//   and where they fail.
#pragma once

#include "toolbox/files/VBackEndStorage.h"
#include "toolbox/files/VFileError.h"
#include "toolbox/files/VFilePath.h"
#include "toolbox/files/VTreeItem.h"
#include "toolbox/kernel/base/VObject.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zorn
{

struct VCopyControl;
class VString;
class XLinuxFolderDesc;

// What an item is, whatever its name: its device and inode.
struct VFileIdentity
{
    uint64_t fDevice = 0;
    uint64_t fInode = 0;
    bool operator==(const VFileIdentity&) const = default;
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
    // Whether the folder inName is moved item by item when it is renamed, exchanged or trashed:
    // its file system's own rename of a folder would lose what it holds (fusefat). There a move
    // fails with the file layer's kItemsLost where what arrived lacks items (moved all the same),
    // and a caller that needs a tree whole checks it (ListItemTree).
    bool MovesItemByItem(const VString& inName) const;
    // Every item below the folder inName, sorted by path (VTreeItem), links not followed.
    VError ListItemTree(const VString& inName, std::vector<VTreeItem>& outItems) const;

    // A copy of the folder inSource holds, made whole in this folder under a staging name (its
    // name in outStaging), for putting in place as inTargetName, the item whose name failures
    // inside the copy are given (as VFolder::StageCopyBeside). Let go of it with DiscardStaging.
    // ioControl as VFolder::StageCopyBeside takes it.
    VError StageCopyOf(const VFolderDesc& inSource, const VString& inTargetName, VString& outStaging,
                       VCopyControl* ioControl = nullptr) const;
    // Swaps the items inFirst and inSecond in one step (VFolder::ExchangeWith, busy items tried
    // again as inRetry says, two renames where the file system cannot exchange).
    VError ExchangeItems(const VString& inFirst, const VString& inSecond,
                         const VBusyRetry* inRetry = nullptr) const;
    // Renames inFrom to inTo, never replacing an item (the file layer's kExists when inTo is taken).
    VError RenameItem(const VString& inFrom, const VString& inTo) const;
    // VFolder::DiscardStaging and KeepStaging of a staging name StageCopyOf gave.
    VError DiscardStaging(const VString& inStaging) const;
    VError KeepStaging(const VString& inStaging) const;
    // The item to the Trash (VFolder::MoveToTrash); 0 without doing anything when it is missing.
    VError MoveItemToTrash(const VString& inName) const;
    // Deletes the item and all it holds (VFolder::DeleteForced).
    VError DeleteItem(const VString& inName) const;
    // VFolder::RemoveStagingLeftovers of this folder, reported under its kept path.
    void RemoveStagingLeftovers() const;

    // A folder path that names the item of that identity now: inShown (the caller's path of it)
    // when it does, else inName in the folder's present place; false when neither does.
    bool GetPresentItemPath(const VString& inName, const VFileIdentity& inIdentity, const VFilePath& inShown,
                            VFilePath& outPath) const;
    // The bytes of a path that reaches inName (the folder itself when empty) through this open
    // folder, for readers that take only a path; never to be shown.
    std::string GetAccessPath(const VString& inName) const;

private:
    // The bytes of a name as the system names it; empty for a text that names no item (the back
    // end then refuses it).
    std::string _NameBytes(const VString& inName) const;
    VError _Report(const VString& inName, VError inCode, VError inDefault) const;

    VFilePath fPath;
    VBackEndStorage<XLinuxFolderDesc, 8, alignof(int)> fImpl;
};

} // namespace zorn
