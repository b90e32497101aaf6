/*
 * Wraps one file path for the toolbox: fPath holds the portable path, fFileSystem an optional
 * retained file system, and fImpl a Linux back end bound to the POSIX bytes of that path. Every
 * constructor except the one given raw POSIX bytes ends in _BindPath, so fImpl always works on the
 * bytes of fPath. Each operation delegates to fImpl and passes the resulting code through _Report
 * or PushFileErrorForCode, which push a VFileError naming the concerned path and extra parameters.
 * Queries try the file system's attributes cache before the disk. Copy and move first derive a
 * target path, and volume space is cached per object in the atomic fVolumeInfo.
 */
#include "toolbox/files/VFile.h"

#include "toolbox/files/VFileKindManager.h"

#include "toolbox/files/VFileError.h"
#include "toolbox/files/VFileSystem.h"
#include "toolbox/files/VFolder.h"
#include "toolbox/files/VURL.h"
#include "toolbox/files/linux/XLinuxFile.h"
#include "toolbox/files/linux/XLinuxFileDesc.h"
#include "toolbox/kernel/errors/VErrorContext.h"
#include "toolbox/kernel/system/VSystem.h"
#include "toolbox/kernel/values/VTime.h"
#include "toolbox/kernel/values/VUUID.h"

#include <cstdlib>
#include <memory>

namespace zorn
{

// The option passes to the back end as it stands.
static_assert(VFile::kCopyReplace == XLinuxFile::kCopyReplace);

namespace
{

// Pushed by GetContent when the file's size cannot be held in one memory block.
constexpr VError kMemoryFull = MakeVError(kCOMPONENT_ZORN, 100);

// The unsigned value is stored by a plain cast, so 0x80000000 is recorded as -2147483648.
void AddInteger(VFileError& ioError, const char* inName, uint32_t inValue)
{
    ioError.SetLong(VString(inName), static_cast<int32_t>(inValue));
}

// Marks each given time as null, so a failed query leaves no stale values in the caller's
// variables.
void ResetTimes(VTime* outModified, VTime* outCreated, VTime* outAccessed)
{
    for (VTime* time : {outModified, outCreated, outAccessed})
    {
        if (time != nullptr)
        {
            time->SetNull(true);
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------------------------

VFile::VFile(const VFilePath& inPath, VFileSystem* inFileSystem)
    : fPath(inPath), fFileSystem(RetainRefCountable(inFileSystem))
{
    // Gives fImpl the POSIX bytes of fPath; later calls on fImpl rely on this binding.
    _BindPath();
}

VFile::VFile(const VString& inFullPath, FilePathStyle inStyle) : fPath(inFullPath, inStyle)
{
    _BindPath();
}

// The folder's file system is kept only when the new path lies inside its root; a relative path
// such as "../x" that leaves it yields a file with no file system.
VFile::VFile(const VFolder& inFolder, const VString& inRelativePath, FilePathStyle inStyle)
{
    fPath.FromRelativePath(inFolder.GetPathRef(), inRelativePath, inStyle);
    VFileSystem* fileSystem = inFolder.GetFileSystem();
    if (fileSystem != nullptr && fPath.IsChildOf(fileSystem->GetRoot()))
    {
        fFileSystem = RetainRefCountable(fileSystem);
    }
    _BindPath();
}

VFile::VFile(const VFilePath& inBase, const VString& inRelativePath, FilePathStyle inStyle)
    : fPath(inBase, inRelativePath, inStyle)
{
    _BindPath();
}

// Given POSIX bytes are used as they stand and _BindPath is skipped; only a null pointer falls
// back to deriving the bytes from fPath.
VFile::VFile(const char* inPosixPath, const VFilePath& inPath, VFileSystem* inFileSystem)
    : fImpl(std::string(inPosixPath != nullptr ? inPosixPath : "")), fPath(inPath),
      fFileSystem(RetainRefCountable(inFileSystem))
{
    if (inPosixPath == nullptr)
    {
        _BindPath();
    }
}

VFile::VFile(const VURL& inURL)
{
    inURL.GetFilePath(fPath);
    _BindPath();
}

// The copy retains its own reference to the file system and rebinds fImpl; the other object's
// cached volume info is not taken over.
VFile::VFile(const VFile& inOther)
    : VObject(inOther), IFile(inOther), fPath(inOther.fPath),
      fFileSystem(RetainRefCountable(inOther.fFileSystem))
{
    _BindPath();
}

void VFile::_BindPath()
{
    fImpl->SetPosixPathBytes(XLinuxFile::AllocatePosixPathFromFilePath(fPath));
}

// The cached volume record is taken out with exchange, so its reference is released exactly once.
VFile::~VFile()
{
    if (VVolumeInfo* info = fVolumeInfo.exchange(nullptr); info != nullptr)
    {
        info->Release();
    }
    ReleaseRefCountable(&fFileSystem);
}

VError VFile::GetURL(VString& outURL, bool inEncoded) const
{
    VURL(fPath).GetAbsoluteURL(outURL, inEncoded);
    return VE_OK;
}

VError VFile::GetRelativeURL(const VFolder* inBase, VString& outURL, bool inEncoded) const
{
    VURL::GetURLRelativeTo(fPath, inBase, outURL, inEncoded);
    return VE_OK;
}

// Uses TMPDIR unless it is unset or empty, and ensures a trailing slash so a name can be appended
// directly, e.g. TMPDIR=/var/tmp gives "/var/tmp/".
VString VFile::GetTemporaryFolderPosixPath()
{
    const char* folder = std::getenv("TMPDIR");
    VString path(folder != nullptr && folder[0] != 0 ? folder : "/tmp/");
    if (path.GetUniChar(path.GetLength()) != u'/')
    {
        path.AppendUniChar(u'/');
    }
    return path;
}

// Returns a new file the caller owns, named "zrn_" plus a fresh UUID in the temporary folder; on a
// failed Create the reference is released and nullptr returned.
VFile* VFile::CreateTemporaryFile()
{
    VString name;
    VUUID(true).GetString(name);
    VString posix = GetTemporaryFolderPosixPath() + VString("zrn_") + name;
    auto* file = new VFile(posix, FPS_POSIX);
    if (file->Create(0) != VE_OK)
    {
        file->Release();
        return nullptr;
    }
    return file;
}

// ---------------------------------------------------------------------------------------------
// Reporting
// ---------------------------------------------------------------------------------------------

VError VFile::_Report(VError inCode, VError inDefault, const std::function<void(VFileError&)>& inAdd) const
{
    // Every report is charged to this object's own path.
    return PushFileErrorForCode(fPath, inCode, inDefault, inAdd);
}

// Pushes an error for inCode whatever its value and hands the code back, for failures found before
// any back-end call.
VError VFile::_Push(VError inCode) const
{
    _PushRetainedError(new VFileError(fPath, inCode));
    return inCode;
}

// ---------------------------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------------------------

void VFile::GetPlatformPath(VString& outPath, FilePathStyle inStyle) const
{
    // The POSIX form comes from the bytes bound in fImpl; every other style is computed from
    // fPath.
    if (inStyle == FPS_POSIX)
    {
        fImpl->GetPosixPath(outPath);
    }
    else
    {
        VFolder::GetPlatformPathOf(fPath, inStyle, outPath);
    }
}

VString VFile::GetPathWithFileSystem() const
{
    VString posix;
    fImpl->GetPosixPath(posix);
    return VFolder::PathWithFileSystem(fPath, fFileSystem, posix);
}

IFolder* VFile::RetainParentFolder(bool inCheckAccess) const
{
    return VFolder::RetainParentOf(fPath, fFileSystem, inCheckAccess);
}

// A path that is not a file path answers false without touching the disk.
bool VFile::Exists() const
{
    if (!fPath.IsFile())
    {
        return false;
    }
    // A cache hit proves the file exists; a miss proves nothing, so the disk is asked next.
    if (fFileSystem != nullptr && fFileSystem->GetAttributesCache() != nullptr &&
        fFileSystem->GetAttributesCache()->FileExists(fPath))
    {
        return true;
    }
    return fImpl->Exists();
}

bool VFile::IsAliasFile() const
{
    return fImpl->IsAliasFile();
}

bool VFile::MAC_IsSymbolicLink() const
{
    return fImpl->IsSymbolicLink();
}

bool VFile::MAC_IsWritableByAll() const
{
    return fImpl->IsWritableByAll();
}

bool VFile::HasResourceFork() const
{
    return fImpl->HasResourceFork();
}

void VFile::MAC_SetExtensionVisible(bool inVisible) const
{
    fImpl->SetExtensionVisible(inVisible);
}

// Only the path texts are compared, with no disk access, so two different paths that reach one
// file through a link compare unequal.
bool VFile::IsSameFile(const VFile* inOther) const
{
    if (inOther == nullptr)
    {
        return false;
    }
    VString mine;
    VString theirs;
    fPath.GetPath(mine);
    inOther->fPath.GetPath(theirs);
    return mine.EqualToString(theirs, false);
}

// A cache hit answers without the disk; otherwise a failure also resets every given time to null.
VError VFile::GetTimeAttributes(VTime* outModified, VTime* outCreated, VTime* outAccessed) const
{
    if (fFileSystem != nullptr && fFileSystem->GetAttributesCache() != nullptr &&
        fFileSystem->GetAttributesCache()->GetTimeAttributes(fPath, outModified, outCreated, outAccessed))
    {
        return VE_OK;
    }
    VError code = _Report(fImpl->GetTimeAttributes(outModified, outCreated, outAccessed),
                          VE_FILE_CANNOT_GET_ATTRIBUTES);
    if (code != VE_OK)
    {
        ResetTimes(outModified, outCreated, outAccessed);
    }
    return code;
}

VError VFile::GetSize(int64_t* outSize) const
{
    // On failure the size is set to 0 rather than left as it was.
    VError code = _Report(fImpl->GetSize(outSize), VE_FILE_CANNOT_GET_ATTRIBUTES);
    if (code != VE_OK && outSize != nullptr)
    {
        *outSize = 0;
    }
    return code;
}

VError VFile::GetResourceForkSize(int64_t* outSize) const
{
    VError code = _Report(fImpl->GetResourceForkSize(outSize), VE_FILE_CANNOT_GET_ATTRIBUTES);
    if (code != VE_OK && outSize != nullptr)
    {
        *outSize = 0;
    }
    return code;
}

VError VFile::SetTimeAttributes(const VTime* inModified, const VTime* inCreated,
                                const VTime* inAccessed) const
{
    return _Report(fImpl->SetTimeAttributes(inModified, inCreated, inAccessed),
                   VE_FILE_CANNOT_GET_ATTRIBUTES);
}

VError VFile::GetFileAttributes(uint32_t& outAttributes) const
{
    VError code = _Report(fImpl->GetFileAttributes(outAttributes), VE_FILE_CANNOT_GET_ATTRIBUTES);
    if (code != VE_OK)
    {
        outAttributes = 0;
    }
    return code;
}

VError VFile::SetFileAttributes(uint32_t inAttributes) const
{
    return _Report(fImpl->SetFileAttributes(inAttributes), VE_FILE_CANNOT_GET_ATTRIBUTES);
}

bool VFile::ConformsTo(const VFileKind& inKind) const
{
    bool result = false;
    // False both when the back end fails and when it answers that the file does not conform.
    return fImpl->ConformsTo(inKind, &result) == VE_OK && result;
}

bool VFile::ConformsTo(const VString& inKindID) const
{
    // The kind is adopted with its reference; an unknown kind ID gives a null pointer and false.
    VRefPtr<VFileKind> kind(VFileKindManager::Get()->RetainFileKind(inKindID), true);
    return kind && ConformsTo(*kind);
}

VError VFile::GetVolumeFreeSpace(int64_t* outFree, int64_t* outTotal, bool inWithQuotas, uint32_t inCacheMs,
                                 const VFileDesc* inDesc) const
{
    // Asks the back end, through the given descriptor's fd when one is passed and by path
    // otherwise (fd -1).
    auto ask = [&](int64_t* outAskedFree, int64_t* outAskedTotal)
    {
        VError code =
            XLinuxFile::GetVolumeFreeSpace(fImpl->GetPosixPathBytes().c_str(), outAskedFree, outAskedTotal,
                                           inWithQuotas, inDesc != nullptr ? inDesc->fImpl->GetFd() : -1);
        return _Report(code, VE_FILE_CANNOT_GET_ATTRIBUTES);
    };
    int64_t freeBytes = 0;
    int64_t totalBytes = 0;
    VError code = VE_OK;
    // With no cache time every call asks the volume.
    if (inCacheMs == 0)
    {
        code = ask(&freeBytes, &totalBytes);
    }
    else
    {
        const uint32_t now = VSystem::GetCurrentTime();
        // The record is taken out of the cache, so while this thread checks it other threads find
        // the cache empty and ask the volume themselves.
        VRefPtr<VVolumeInfo> info(fVolumeInfo.exchange(nullptr), true);
        if (info)
        {
            // Wrap-safe distance either way.
            const uint32_t stamp = info->GetStamp();
            // The smaller of the two unsigned differences is the age even after the millisecond
            // clock wraps: stamp 4294967000 and now 200 give now - stamp = 496, the other
            // difference is huge, so the age is 496.
            const uint32_t age = now - stamp < stamp - now ? now - stamp : stamp - now;
            // A record older than inCacheMs, or made with the other quota choice, is dropped and
            // the volume asked again.
            if (age > inCacheMs || info->IsWithQuotas() != inWithQuotas)
            {
                info = nullptr;
            }
        }
        if (!info)
        {
            code = ask(&freeBytes, &totalBytes);
            if (code == VE_OK)
            {
                // Only a successful answer is cached, stamped with the time taken before asking.
                info = VRefPtr<VVolumeInfo>(new VVolumeInfo(now, inWithQuotas, freeBytes, totalBytes), true);
            }
        }
        if (info)
        {
            freeBytes = info->GetFree();
            totalBytes = info->GetTotal();
            // The cache keeps this record's reference; whatever another thread put there goes.
            if (VVolumeInfo* previous = fVolumeInfo.exchange(info.Forget()); previous != nullptr)
            {
                previous->Release();
            }
        }
    }
    // A failed ask never leaves a cached record, so the outputs are zeroed.
    if (code != VE_OK)
    {
        freeBytes = 0;
        totalBytes = 0;
    }
    if (outFree != nullptr)
    {
        *outFree = freeBytes;
    }
    if (outTotal != nullptr)
    {
        *outTotal = totalBytes;
    }
    return code;
}

VError VFile::MAC_GetKind(uint32_t* outKind) const
{
    return _Report(fImpl->GetKind(outKind), VE_FILE_CANNOT_GET_ATTRIBUTES);
}

VError VFile::MAC_GetCreator(uint32_t* outCreator) const
{
    return _Report(fImpl->GetKind(outCreator), VE_FILE_CANNOT_GET_ATTRIBUTES);
}

VError VFile::Mac_GetOwner(uint32_t& outUid, uint32_t& outGid) const
{
    return _Report(fImpl->GetOwner(outUid, outGid), VE_FILE_CANNOT_GET_ATTRIBUTES);
}

VError VFile::MAC_GetPermissions(uint16_t* outMode) const
{
    return _Report(fImpl->GetPermissions(outMode), VE_FILE_CANNOT_GET_ATTRIBUTES);
}

VError VFile::MAC_SetPermissions(uint16_t inMode) const
{
    return _Report(fImpl->SetPermissions(inMode), VE_FILE_CANNOT_SET_ATTRIBUTES);
}

VError VFile::MAC_MakeWritableByAll() const
{
    return _Report(fImpl->MakeWritableByAll(), VE_FILE_CANNOT_SET_ATTRIBUTES);
}

VError VFile::Unlock() const
{
    return _Report(fImpl->Unlock(), VE_FILE_CANNOT_SET_ATTRIBUTES);
}

// ---------------------------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------------------------

VError VFile::Open(FileAccess inAccess, VFileDesc** outDesc, uint32_t inOptions) const
{
    *outDesc = nullptr;
    int fd = -1;
    // The back end opens and returns a raw fd; the descriptor object takes it only on success, and
    // *outDesc stays null otherwise.
    const VError code = fImpl->Open(inAccess, inOptions, &fd);
    if (code == VE_OK)
    {
        *outDesc = new VFileDesc(this, fd, inAccess);
        return VE_OK;
    }
    // The error records the requested access and options as integers.
    return _Report(code, VE_FILE_CANNOT_OPEN,
                   [&](VFileError& ioError)
                   {
                       AddInteger(ioError, "access", static_cast<uint32_t>(inAccess));
                       AddInteger(ioError, "options", inOptions);
                   });
}

VError VFile::Create(uint32_t inOptions) const
{
    return _Report(fImpl->Create(inOptions), VE_FILE_CANNOT_CREATE,
                   [&](VFileError& ioError) { AddInteger(ioError, "options", inOptions); });
}

VError VFile::Rename(const VString& inNewName, VFile** outNew) const
{
    if (outNew != nullptr)
    {
        *outNew = nullptr;
    }
    VFilePath newPath(fPath);
    // A name containing ':' or one SetName refuses returns VE_FILE_BAD_NAME without pushing an
    // error.
    if (inNewName.FindUniChar(u':') > 0 || !newPath.SetName(inNewName))
    {
        return VE_FILE_BAD_NAME;
    }
    // The renamed file keeps this object's file system.
    const VError code = fImpl->RenameTo(XLinuxFile::AllocatePosixPathFromFilePath(newPath));
    if (code == VE_OK && outNew != nullptr)
    {
        *outNew = new VFile(newPath, fFileSystem);
    }
    return _Report(code, VE_FILE_CANNOT_RENAME,
                   [&](VFileError& ioError) { ioError.SetString(VString("newname"), inNewName); });
}

// An invalid path fails with a pushed error; a file that does not exist counts as deleted.
VError VFile::Delete() const
{
    if (!fPath.IsValid())
    {
        return _Push(VE_FILE_CANNOT_DELETE);
    }
    if (!fImpl->Exists())
    {
        return VE_OK;
    }
    return _Report(fImpl->Delete(), VE_FILE_CANNOT_DELETE);
}

// ---------------------------------------------------------------------------------------------
// Copy, move, trash
// ---------------------------------------------------------------------------------------------

namespace
{

// The lambda holds references to the destination and failed item, so it must run while both still
// live; _Copy and _Move use it within the same call.
std::function<void(VFileError&)> CopyParameters(const VFilePath& inDestination, uint32_t inOptions,
                                                const std::string& inFailedItem)
{
    return [&inDestination, inOptions, &inFailedItem](VFileError& ioError)
    {
        VString destination;
        VFolder::GetPlatformPathOf(inDestination, FPS_NATIVE, destination);
        ioError.SetString(VString("destination"), destination);
        AddInteger(ioError, "options", inOptions);
        if (!inFailedItem.empty())
        {
            VString item;
            XLinuxFile::DecodeNameBytes(inFailedItem.data(), inFailedItem.size(), item);
            ioError.SetString(VString("item"), item);
        }
    };
}

// The item a copy's or move's failure concerns: this file, unless the failed item is another one
// (an item of the copy, or the folder that refused it), which is then named.
VFilePath ConcernedItem(const VFilePath& inSource, const std::string& inFailedItem)
{
    // An empty failed item, or one equal to this file's POSIX path, charges the failure to this
    // file.
    if (inFailedItem.empty() || inFailedItem == XLinuxFile::AllocatePosixPathFromFilePath(inSource))
    {
        return inSource;
    }
    VFilePath item;
    XLinuxFile::GetFilePathFromPosixPath(inFailedItem.c_str(), false, item);
    // A failed item whose POSIX path does not convert to a valid path falls back to this file.
    return item.IsValid() ? item : inSource;
}

} // namespace

// A folder destination gets this file's name appended: source /a/b.txt into folder /c/ gives
// /c/b.txt. Returns the target's POSIX bytes for the back end.
std::string VFile::_TargetOf(const VFilePath& inDestination, VFilePath& outTarget) const
{
    outTarget = inDestination;
    if (!outTarget.IsFile())
    {
        VString name;
        fPath.GetName(name);
        outTarget.ToSubFile(name);
    }
    return XLinuxFile::AllocatePosixPathFromFilePath(outTarget);
}

// The new file keeps the file system only when the destination lies within its root.
VFileSystem* VFile::_FileSystemFor(const VFilePath& inDestination) const
{
    if (fFileSystem != nullptr && inDestination.IsSameOrChildOf(fFileSystem->GetRoot()))
    {
        return fFileSystem;
    }
    return nullptr;
}

VError VFile::_Copy(const VFilePath& inDestination, VFileSystem* inFileSystem, VFile** outNew,
                    uint32_t inOptions) const
{
    if (outNew != nullptr)
    {
        *outNew = nullptr;
    }
    // Both paths must be valid, otherwise the copy fails with a pushed error before touching the
    // disk.
    if (!fPath.IsValid() || !inDestination.IsValid())
    {
        return _Push(VE_FILE_CANNOT_COPY);
    }
    std::string failedItem;
    VFilePath target;
    const VError code = fImpl->Copy(_TargetOf(inDestination, target), inOptions, &failedItem);
    if (code == VE_OK && outNew != nullptr)
    {
        *outNew = new VFile(target, inFileSystem);
    }
    // The error names the item that actually failed, with the destination, options and failed item
    // as parameters.
    return PushFileErrorForCode(ConcernedItem(fPath, failedItem), code, VE_FILE_CANNOT_COPY,
                                CopyParameters(inDestination, inOptions, failedItem));
}

VError VFile::_Move(const VFilePath& inDestination, VFileSystem* inFileSystem, VFile** outNew,
                    uint32_t inOptions) const
{
    if (outNew != nullptr)
    {
        *outNew = nullptr;
    }
    // Unlike _Copy, only the destination's validity is checked here.
    if (!inDestination.IsValid())
    {
        return _Push(VE_FILE_CANNOT_MOVE);
    }
    std::string failedItem;
    VFilePath target;
    const VError code = fImpl->Move(_TargetOf(inDestination, target), inOptions, &failedItem);
    if (code == VE_OK && outNew != nullptr)
    {
        *outNew = new VFile(target, inFileSystem);
    }
    return PushFileErrorForCode(ConcernedItem(fPath, failedItem), code, VE_FILE_CANNOT_MOVE,
                                CopyParameters(inDestination, inOptions, failedItem));
}

VError VFile::CopyTo(const VFilePath& inDestination, VFile** outNew, uint32_t inOptions) const
{
    return _Copy(inDestination, _FileSystemFor(inDestination), outNew, inOptions);
}

VError VFile::CopyTo(const VFile& inDestination, uint32_t inOptions) const
{
    // Copying onto a file returns no new object, so no file system is needed.
    return _Copy(inDestination.GetPathRef(), nullptr, nullptr, inOptions);
}

VError VFile::CopyTo(const VFolder& inDestination, VFile** outNew, uint32_t inOptions) const
{
    return _Copy(inDestination.GetPathRef(), inDestination.GetFileSystem(), outNew, inOptions);
}

VError VFile::CopyFrom(const VFile& inSource, uint32_t inOptions) const
{
    // The roles swap: inSource copies itself onto this file's path.
    return inSource._Copy(fPath, nullptr, nullptr, inOptions);
}

VError VFile::Move(const VFilePath& inDestination, VFile** outNew, uint32_t inOptions) const
{
    return _Move(inDestination, _FileSystemFor(inDestination), outNew, inOptions);
}

VError VFile::Move(const VFolder& inDestination, VFile** outNew, uint32_t inOptions) const
{
    return _Move(inDestination.GetPathRef(), inDestination.GetFileSystem(), outNew, inOptions);
}

VError VFile::Move(const VFile& inDestination, uint32_t inOptions) const
{
    return _Move(inDestination.GetPathRef(), inDestination.GetFileSystem(), nullptr, inOptions);
}

VError VFile::MoveToTrash() const
{
    // Same rules as Delete: an invalid path pushes an error, a missing file succeeds.
    if (!fPath.IsValid())
    {
        return _Push(VE_FILE_CANNOT_DELETE);
    }
    if (!fImpl->Exists())
    {
        return VE_OK;
    }
    return _Report(fImpl->MoveToTrash(), VE_FILE_CANNOT_DELETE);
}

VError VFile::MAC_CreateSymbolicLink(const VFilePath& inTarget, bool inAbsolute) const
{
    VFilePath folder;
    // A relative link is made only when asked for and this file has a parent, whose path the back
    // end needs to compute it.
    const bool relative = !inAbsolute && fPath.GetParent(folder);
    VError code = fImpl->CreateSymbolicLink(inTarget, relative ? &folder : nullptr);
    if (code != VE_OK)
    {
        // The error is pushed with the back end's code only, without a default code.
        _PushRetainedError(new VFileError(fPath, code));
    }
    return code;
}

VError VFile::CreateAlias(const VFilePath& inTarget, const VFilePath* inRelativeTo) const
{
    return _Report(fImpl->CreateAlias(inTarget, inRelativeTo), VE_FILE_CANNOT_CREATE_ALIAS);
}

VError VFile::ResolveAlias(VFilePath& outTarget) const
{
    VError code = fImpl->ResolveAlias(outTarget);
    // A file that is not an alias gets that code pushed on its own before the general report
    // below.
    if (code == XLinuxFile::kNotAnAlias)
    {
        _Push(code);
    }
    code = _Report(code, VE_FILE_CANNOT_RESOLVE_ALIAS);
    if (code != VE_OK)
    {
        // A failed resolution clears the target rather than leaving a partial path.
        outTarget.Clear();
    }
    return code;
}

bool VFile::RevealInFinder() const
{
    return _Report(fImpl->RevealInFinder(), VE_FILE_CANNOT_REVEAL) == VE_OK;
}

VError VFile::ResolveAliasFile(VFile** ioFile, bool inDeleteIfUnresolved)
{
    // A null pointer, a null file or a file that is not an alias is left as it is and succeeds.
    if (ioFile == nullptr || *ioFile == nullptr || !(*ioFile)->IsAliasFile())
    {
        return VE_OK;
    }
    VFile* alias = *ioFile;
    VFilePath target;
    VError code = VE_OK;
    {
        // The failure is reported below, as 611 or by deleting the alias.
        StErrorContextInstaller quiet(false, true);
        code = alias->fImpl->ResolveAlias(target);
    }
    // On success the caller's reference moves from the alias to a new file for the target, and the
    // alias reference is released.
    if (code == VE_OK && target.IsFile())
    {
        *ioFile = new VFile(target);
        alias->Release();
        return VE_OK;
    }
    // An unresolved alias, or one to a folder, is deleted when asked; *ioFile still names the now
    // deleted alias and the result is Delete's.
    if (inDeleteIfUnresolved)
    {
        return alias->Delete();
    }
    if (code != VE_OK)
    {
        return alias->_Report(code, VE_FILE_CANNOT_RESOLVE_ALIAS);
    }
    return alias->_Push(VE_FILE_ALIAS_TO_FOLDER);
}

VError VFile::ResolveAliasFile(VRefPtr<VFile>& ioFile, bool inDeleteIfUnresolved)
{
    // The reference is passed through the raw-pointer overload and adopted back, whether it now
    // names the alias or its target.
    VFile* file = ioFile.Forget();
    VError code = ResolveAliasFile(&file, inDeleteIfUnresolved);
    ioFile.Adopt(file);
    return code;
}

VFile* VFile::CreateAndResolveAlias(const VFolder& inFolder, const VString& inRelativePath,
                                    FilePathStyle inStyle)
{
    auto* file = new VFile(inFolder, inRelativePath, inStyle);
    // On any failure the file is released and nullptr returned.
    if (ResolveAliasFile(&file, true) != VE_OK)
    {
        ReleaseRefCountable(&file);
    }
    return file;
}

// ---------------------------------------------------------------------------------------------
// Whole content
// ---------------------------------------------------------------------------------------------

VError VFile::GetContent(VFileContentBuffer& outContent) const
{
    VFileDesc* desc = nullptr;
    // Links are followed, so the content read is that of the file a link points to.
    VError code = Open(FA_READ, &desc, XLinuxFile::kOpenFollowLink);
    if (code != VE_OK)
    {
        return code;
    }
    std::unique_ptr<VFileDesc> owned(desc);
    const int64_t size = desc->GetSize();
    // A negative size, one above SIZE_MAX, or a failed allocation all report kMemoryFull.
    if (size < 0 || static_cast<uint64_t>(size) > SIZE_MAX ||
        !outContent.SetAllocatedSize(static_cast<size_t>(size)))
    {
        _PushRetainedError(new VFileError(fPath, kMemoryFull));
        return kMemoryFull;
    }
    outContent.SetDataSize(0);
    size_t read = 0;
    // Reads from offset 0; the data size is set to what was actually read, even when the read
    // fails.
    code = desc->GetData(outContent.GetDataPtr(), static_cast<size_t>(size), 0, &read);
    outContent.SetDataSize(read);
    return code;
}

VError VFile::GetData(void* outBuffer, size_t inCount, size_t* outRead) const
{
    if (outRead != nullptr)
    {
        *outRead = 0;
    }
    VFileDesc* desc = nullptr;
    VError code = Open(FA_READ, &desc, XLinuxFile::kOpenFollowLink);
    if (code != VE_OK)
    {
        return code;
    }
    std::unique_ptr<VFileDesc> owned(desc);
    // The descriptor is owned by unique_ptr, so it is closed on every return.
    return desc->GetData(outBuffer, inCount, 0, outRead);
}

VError VFile::_CreateParentFolders() const
{
    VFilePath parent;
    // A path with no parent needs no folders.
    if (!fPath.GetParent(parent))
    {
        return VE_OK;
    }
    return VFolder(parent, fFileSystem).CreateRecursive();
}

VError VFile::SetContent(const void* inData, size_t inSize) const
{
    // Missing parent folders are made first, so writing into a new tree works.
    VError code = _CreateParentFolders();
    if (code != VE_OK)
    {
        return code;
    }
    return _Report(fImpl->SetContent(inData, inSize), VE_FILE_CANNOT_WRITE,
                   [&](VFileError& ioError)
                   {
                       ioError.SetLong(VString("count"),
                                       static_cast<int32_t>(std::min<size_t>(inSize, INT32_MAX)));
                       ioError.SetLong8(VString("offset"), 0);
                   });
}

VError VFile::AppendContent(const void* inData, size_t inSize) const
{
    VError code = _CreateParentFolders();
    if (code != VE_OK)
    {
        return code;
    }
    VFileDesc* desc = nullptr;
    code = Open(FA_READ_WRITE, &desc, XLinuxFile::kOpenFollowLink | XLinuxFile::kOpenCreate);
    if (code != VE_OK)
    {
        return code;
    }
    std::unique_ptr<VFileDesc> owned(desc);
    // The write starts at the size seen now, so anything another writer appends between GetSize
    // and PutData may be overwritten.
    const int64_t end = desc->GetSize();
    return desc->PutData(inData, inSize, end);
}

bool VFile::IsWritable() const
{
    // The quiet context keeps a failed Open from reporting; a file is writable exactly when a
    // read-write open succeeds.
    StErrorContextInstaller quiet(false, true);
    VFileDesc* desc = nullptr;
    if (Open(FA_READ_WRITE, &desc, XLinuxFile::kOpenFollowLink) != VE_OK)
    {
        return false;
    }
    delete desc;
    return true;
}

} // namespace zorn
