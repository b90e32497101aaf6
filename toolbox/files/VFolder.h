// VFolder: the reference-counted handle on one folder named by a path ending with ':'. Through it
// the toolbox tests, creates, deletes, renames, moves, copies and trashes folders, lists their
// contents and derives related files and folders. Every operation goes to the Linux back end
// (XLinuxFolder, held in place and named here only by declaration); native failures become pushed VFileErrors
// by the file layer's rule (PushFileErrorForCode) with a default code per operation:
//   652 Create; 655 MakeWritableByAll and permission writes; 653 Delete and DeleteForced (651 a
//   folder not empty); 661 MoveToTrash; 657 Rename ("newname") and Move; 656 RevealInFinder; 608
//   SetTimeAttributes; 654 reads of times, volume space, permissions and owner. 650 is a missing
//   source, 660 a destination that is the source or lies inside it ("destination"), 618 an alias
//   that leads to no folder and 611 one that cannot be resolved.
//
// Choices made where several were possible:
// - Option bits of the listing and copying operations: 1 recursive; 2 folders, 4 files, 8
//   invisible items, 16 links resolved (the walker's, see VFSObjectIterator); for copies 4
//   replaces an existing target, 8 goes on after an error, 16 skips invisible items.
// - CopyTo refuses a destination that is the source or lies inside it by path and also by its
//   real path (a destination reached through a link into the source).
// - CopyTo with option 4 over an existing target copies into a hidden staging sibling and
//   exchanges it with the target (renameat2 RENAME_EXCHANGE) once whole; the old tree is then
//   deleted. A failed copy removes the staging sibling and leaves the old target as it was.
//   Without an existing target, the staged native copy is tried, then an item-by-item copy.
// - No deletion enters a mount point (a bind mount of the same file system too): Delete(true),
//   DeleteContents(true) and DeleteForced leave each with what it holds (and the folders above
//   it), delete the rest, and push for each a file error 662 (VE_FILE_MOUNT_POINT_KEPT) naming it,
//   whose failure kind is EFileFailure::kMountPoint; that code is then the result.
// - IsSameFolder and the containment tests compare paths exactly.
// - GetURL gives the file URL of the path (VURL::GetAbsoluteURL).
#pragma once

#include "toolbox/files/IFile.h"
#include "toolbox/files/VBackEndStorage.h"
#include "toolbox/files/VFileError.h"
#include "toolbox/files/VFilePath.h"
#include "toolbox/files/VSystemFolderKind.h"
#include "toolbox/kernel/base/VObject.h"
#include "toolbox/kernel/base/VRefPtr.h"

#include <functional>
#include <string>
#include <vector>

namespace zorn
{

struct VCopyControl;
class VFile;
class VFolderTrail;
class VFSObjectWalk;
class XLinuxFolder;

constexpr VError VE_FOLDER_NOT_EMPTY = MakeVError(kCOMPONENT_ZORN, 651);
constexpr VError VE_FOLDER_CANNOT_CREATE = MakeVError(kCOMPONENT_ZORN, 652);
constexpr VError VE_FOLDER_CANNOT_DELETE = MakeVError(kCOMPONENT_ZORN, 653);
constexpr VError VE_FOLDER_CANNOT_GET_ATTRIBUTES = MakeVError(kCOMPONENT_ZORN, 654);
constexpr VError VE_FOLDER_CANNOT_SET_ATTRIBUTES = MakeVError(kCOMPONENT_ZORN, 655);
constexpr VError VE_FOLDER_CANNOT_REVEAL = MakeVError(kCOMPONENT_ZORN, 656);
constexpr VError VE_FOLDER_CANNOT_RENAME = MakeVError(kCOMPONENT_ZORN, 657);
constexpr VError VE_FOLDER_DESTINATION_IN_SOURCE = MakeVError(kCOMPONENT_ZORN, 660);
constexpr VError VE_FOLDER_CANNOT_TRASH = MakeVError(kCOMPONENT_ZORN, 661);
constexpr VError VE_FOLDER_ALIAS_NOT_FOLDER = MakeVError(kCOMPONENT_ZORN, 618);

// What the clean-up of staging leftovers did with one item that a process that is gone had left
// (VFolder::SetStagingCleanupObserver).
struct VStagingCleanup
{
    enum class EAction
    {
        kRemoved,           // a staging item, removed
        kPutBack,           // an item an exchange had set aside, back under its name at fPlace
        kRemovedSetAside,   // an item set aside whose name (fPlace) the item that replaced it took, removed
        kMoveCompleted,     // the move of fItem, set aside by an exchange, to fPlace, finished
        kKeptSplit,         // fItem and fPlace kept as they are: the exchange between them that its
                            // process began can be neither finished nor undone
        kLeftByAnotherUser, // fItem kept: its marker or the item itself is another user's (fOwnerUid);
                            // reported once per process
        kDisposalUndone,    // fItem, claimed for its disposal (VFolderDesc::ClaimForDisposal) and not
                            // in the Trash, back under its name at fPlace
        kDisposalFinished,  // what was left of fItem, claimed and being deleted (fPlace: its name
                            // before), deleted
        kDisposalNotBegun,  // fItem kept under its name: its process ended before it claimed it
        kTrashEntryRemoved, // fItem, the info file of a Trash entry that a claimed item never reached,
                            // removed
        kKeptReplaced,      // fItem, the item an exchange replaced (VFolderDesc::ExchangeItems with a
                            // name to keep it under), kept: renamed to fPlace
        kKeptUnproven,      // fItem, under the staging name of such an exchange: either the copy made
                            // to go in or the item it replaced, which its identity does not prove (the
                            // volume was mounted again or made anew since, or its file system is FUSE
                            // or gives no birth times); kept the same way, never removed
    };
    EAction fAction = EAction::kRemoved;
    VFilePath fItem;
    VFilePath fPlace;
    int32_t fOwnerPid = 0;  // the process that left it
    uint32_t fOwnerUid = 0; // kLeftByAnotherUser: the user whose marker or item it is
    VError fError = VE_OK;  // the native failure that kept it in place, or VE_OK
};
using VStagingCleanupObserver = std::function<void(const VStagingCleanup&)>;

class VFolder : public VObject, public IFolder
{
public:
    // Copy options.
    static constexpr uint32_t kCopyReplace = 4;
    static constexpr uint32_t kCopyGoOnAfterError = 8;
    static constexpr uint32_t kCopySkipInvisible = 16;

    explicit VFolder(const VFilePath& inPath, VFileSystem* inFileSystem = nullptr);
    VFolder(const VString& inFullPath, FilePathStyle inStyle = FPS_NATIVE);
    // Relative to the parent, with its file system unless the result leaves the system's root; the
    // style's separator is appended to a relative text that lacks it.
    VFolder(const VFolder& inParent, const VString& inRelativePath, FilePathStyle inStyle);
    // The back end uses this POSIX path as it is instead of computing one from inPath.
    VFolder(const char* inPosixPath, const VFilePath& inPath, VFileSystem* inFileSystem);
    VFolder(const VFolder& inOther);
    VFolder& operator=(const VFolder&) = delete;
    ~VFolder() override;

    // IFileSystemObject
    VFilePath GetPath() const override { return fPath; }
    VFileSystem* GetFileSystem() const override { return fFileSystem; }
    void GetPlatformPath(VString& outPath, FilePathStyle inStyle) const override;
    VString GetPathWithFileSystem() const override;
    IFolder* RetainParentFolder(bool inStayInFileSystem) const override;
    bool Exists() const override;
    VError GetTimeAttributes(VTime* outModified, VTime* outCreated, VTime* outAccessed) const override;

    // IFolder
    VFolder* RetainRelativeFolder(const VString& inRelativePath, FilePathStyle inStyle,
                                  VFileSystem* inFileSystem = nullptr) const override;
    void GetElements(std::vector<VRefPtr<IFile>>* outFiles, std::vector<VRefPtr<IFolder>>* outFolders,
                     bool inIncludeInvisible) const override;
    bool IterateFiles(const FileCallback& inCallback, uint32_t inOptions) const override;
    bool IterateFolders(const FolderCallback& inCallback, uint32_t inOptions) const override;
    IFile* _RetainRelativeIFile(const VString& inRelativePath, FilePathStyle inStyle) const override;

    const VFilePath& GetPathRef() const { return fPath; }

    // What files and folders share: a path's platform form (FPS_POSIX, FPS_NATIVE, else empty);
    // "/" + the file system's name + "/" + the path below its root, else inPosixPath; a new folder
    // for the parent: bound to the file system when it authorises it, else null with
    // inStayInFileSystem, else without file system.
    static void GetPlatformPathOf(const VFilePath& inPath, FilePathStyle inStyle, VString& outPath);
    static VString PathWithFileSystem(const VFilePath& inPath, const VFileSystem* inFileSystem,
                                      const VString& inPosixPath);
    static IFolder* RetainParentOf(const VFilePath& inPath, VFileSystem* inFileSystem,
                                   bool inStayInFileSystem);

    // Creation and deletion.
    VError Create() const;
    // The missing ancestors first; with inMakeWritableByAll each created level is made so.
    VError CreateRecursive(bool inMakeWritableByAll = false) const;
    VError MakeWritableByAll() const;
    // True when the folder is missing or holds nothing, invisible items included.
    bool IsEmpty() const;
    VError DeleteContents(bool inRecursive) const;
    VError Delete(bool inRecursive) const;
    VError DeleteForced() const;
    // 0 without doing anything when the folder is missing.
    VError MoveToTrash() const;

    // Names and places. outNew, when given, receives the new folder, else null.
    VError Rename(const VString& inNewName, VFolder** outNew = nullptr) const;
    VError Move(const VFolder& inDestination, VFolder** outNew = nullptr) const;
    VError Move(const VFolder& inDestination, const VString& inNewName, VFolder** outNew = nullptr) const;
    VError CopyTo(const VFolder& inDestination, VFolder** outNew = nullptr, uint32_t inOptions = 0) const;
    VError CopyTo(const VFolder& inDestination, const VString& inNewName, VFolder** outNew = nullptr,
                  uint32_t inOptions = 0) const;
    VError CopyContentsTo(const VFolder& inDestination, uint32_t inOptions = 0) const;
    // Swaps this folder and inOther in one step (renameat2 RENAME_EXCHANGE): each path names the
    // other's tree afterwards and neither is ever missing. Both must exist on one file system. A
    // failure pushes the native code and a 657 for inOther, the item in place that this one was to
    // replace (this one is mostly a staging item, whose name tells its user nothing).
    // Busy items are tried again as inRetry says (the file layer's own short retries when null).
    // Where the file system cannot exchange (FAT, exFAT, some FUSE and network file systems), two
    // renames do it, inOther's path briefly naming nothing between them.
    VError ExchangeWith(const VFolder& inOther, const VBusyRetry* inRetry = nullptr) const;
    // A copy of this tree made whole beside inTarget (in its parent folder) under a staging name,
    // for putting in place with ExchangeWith or Move: a new folder for it in *outStaging (one
    // reference). The name is claimed by a hidden marker beside it that names this process; call
    // DiscardStaging on the staging folder once done with it (after moving it away too), so that
    // the marker goes. What killed processes left there is removed first; a failed copy leaves
    // nothing and pushes the file error of the item it failed on. ioControl, when given, may stop
    // the copy (ECANCELED) and learns what the destination could not keep (VCopyControl.h).
    VError StageCopyBeside(const VFolder& inTarget, VFolder** outStaging,
                           VCopyControl* ioControl = nullptr) const;
    // For a folder that StageCopyBeside made: removes whatever its name now holds, then the marker
    // that claimed it. A folder that is no staging item of this process is left alone (a pushed
    // error). When the removal fails the marker stays, so that the item is removed once this
    // process is gone.
    VError DiscardStaging() const;
    // For a folder that StageCopyBeside made: keeps what its name holds, as a hidden item that no
    // clean-up removes, and lets go of the marker. A folder that is no staging item of this
    // process is left alone (a pushed error).
    VError KeepStaging() const;
    // Removes from this folder what killed processes left while putting items in place, and puts
    // back an item that an exchange by two renames (above) had set aside when its process died
    // between them, or finishes that exchange; an item that an exchange replaced and was to keep
    // (VFolderDesc::ExchangeItems) is kept under its own name, never removed. Only items whose marker proves
    // them made by a process that is gone, and whose marker and item are the running user's own, are touched;
    // an item without one, whatever its name, never is. Staging does this itself; a caller that must find
    // such an item before it stages calls it first. What cannot be cleaned up stays for a later call.
    void RemoveStagingLeftovers() const;
    // Sets the process's one observer of that clean-up (here and in every staging), called on the
    // thread that cleans for each item removed or put back, also when that failed; an empty
    // function sets none. Returns the observer it replaces.
    static VStagingCleanupObserver SetStagingCleanupObserver(VStagingCleanupObserver inObserver);
    bool RevealInFinder(bool inSelectContent = false) const;

    // Attributes.
    VError SetTimeAttributes(const VTime* inModified, const VTime* inCreated, const VTime* inAccessed) const;
    VError GetVolumeCapacity(int64_t* outTotal) const;
    VError GetVolumeFreeSpace(int64_t* outFree, bool inWithQuotas = true) const;
    VError MAC_SetPermissions(uint16_t inMode) const;
    VError MAC_GetPermissions(uint16_t* outMode) const;
    VError Mac_GetOwner(uint32_t& outUid, uint32_t& outGid) const;
    // The back end's codes as they stand, pushing nothing.
    VError GetFolderAttributes(uint32_t& outAttributes) const;
    VError SetFolderAttributes(uint32_t inAttributes) const;
    VError IsHidden(bool& outHidden) const;
    bool IsWritableByAll() const;
    bool MAC_IsPackage() const;

    // The folder of a system kind (one reference), or null; where each kind lies is
    // XLinuxFolder's.
    static VFolder* RetainSystemFolder(ESystemFolderKind inKind, bool inCreate = false);

    // Contents, appended to the vectors (never cleared), in the walkers' order.
    void GetContents(std::vector<VRefPtr<VFile>>* outFiles, std::vector<VRefPtr<VFolder>>* outFolders) const;
    VFile* RetainRelativeFile(const VString& inRelativePath, FilePathStyle inStyle = FPS_NATIVE) const;

    // The file URL of the path (VURL::GetAbsoluteURL); always 0.
    VError GetURL(VString& outURL, bool inEncoded) const;
    // The same, less inBase's URL when it begins with it.
    VError GetRelativeURL(const VFolder* inBase, VString& outURL, bool inEncoded) const;

    // Aliases are symbolic links. Replaces *ioFolder, when its path is a link, by the folder the
    // link leads to.
    static VError ResolveAliasFolder(VFolder** ioFolder, bool inDeleteIfBroken);
    static VFolder* CreateAndResolveAlias(const VFolder& inParent, const VString& inName);

private:
    // A recursive walk's trail asks each folder its identity (device, inode); a listing starts
    // from the folder's POSIX path.
    friend class VFolderTrail;
    friend class VFSObjectWalk;

    // Gives the back end the POSIX path of fPath.
    void _BindPath();
    // The path of inName (this folder's name when empty) in inDestination; false for a bad name.
    bool _TargetIn(const VFolder& inDestination, const VString& inName, VFilePath& outTarget) const;
    // A staged copy of the tree as inDestination:inName, which must not exist.
    VError _CopyInto(const VFolder& inDestination, const VString& inName) const;
    // The file layer's rule for this folder.
    VError _Report(VError inCode, VError inDefault) const;
    // Pushes a plain folder error with no native code; returns it.
    VError _Push(VError inCode) const;
    // 660 when inDestination is this folder or inside it (by path or real path), else 0.
    VError _CheckDestination(const VFolder& inDestination, VFolder** outNew) const;
    VError _DeleteBackEnd() const;
    VError _ReplaceTarget(const VFolder& inDestination, const VFolder& inTarget, uint32_t inOptions) const;
    // A folder (one reference) for a staging item of the back end, in this folder's file system.
    VFolder* _MakeStagingFolder(const std::string& inPosixPath) const;

    VBackEndStorage<XLinuxFolder, 32, alignof(void*)> fImpl;
    VFilePath fPath;
    VFileSystem* fFileSystem = nullptr;
};

} // namespace zorn
