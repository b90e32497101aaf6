// Portable files use the C and C++ libraries and ICU only; system calls, /proc and glibc
// extensions live in this linux/ back end.
#include "toolbox/files/linux/XLinuxFolder.h"

#include "toolbox/files/linux/XLinuxCopyEngine.h"
#include "toolbox/files/linux/XLinuxErrno.h"
#include "toolbox/files/linux/XLinuxFd.h"
#include "toolbox/files/linux/XLinuxFile.h"
#include "toolbox/files/linux/XLinuxStaging.h"
#include "toolbox/files/linux/XLinuxVolumes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zorn
{

namespace
{

using xlinux::Errno;
using xlinux::LastErrno;

// The path without its final '/' (the root stays "/").
std::string WithoutFinalSlash(const std::string& inPath)
{
    // Takes off every trailing slash but keeps one character, so "a//" gives "a" while "/" and
    // "//" both give "/".
    std::string path = inPath;
    while (path.size() > 1 && path.back() == '/')
    {
        path.pop_back();
    }
    return path;
}

// The folder a path lives in: "/a/b/" gives "/a", "/a" gives "/", and a bare name such as "a" has
// no slash and gives ".".
std::string ParentOf(const std::string& inPath)
{
    const std::string path = WithoutFinalSlash(inPath);
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
    {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The last component after trailing slashes go: "/a/b/" gives "b"; for "/" the slash is at 0, so
// the name is empty.
std::string NameOf(const std::string& inPath)
{
    const std::string path = WithoutFinalSlash(inPath);
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Compares byte by byte, folding only 'A' to 'Z' by adding 32; the final check makes a prefix
// fail, so "ap" against "app" is false.
bool EqualsIgnoringAsciiCase(const std::string& inLeft, const char* inRight)
{
    size_t i = 0;
    for (; i < inLeft.size() && inRight[i] != 0; ++i)
    {
        const auto lower = [](char inChar)
        { return inChar >= 'A' && inChar <= 'Z' ? char(inChar + 32) : inChar; };
        if (lower(inLeft[i]) != lower(inRight[i]))
        {
            return false;
        }
    }
    return i == inLeft.size() && inRight[i] == 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The object
// ---------------------------------------------------------------------------------------------

XLinuxFolder::XLinuxFolder(std::string inPosixPath) : fPosixPath(std::move(inPosixPath))
{
    // Every non-empty path is kept with one final '/', so members that append a name, such as
    // IsPackage adding "Contents/Info.plist", get a separator; the helpers that need the bare path
    // strip it again. An empty path stays empty.
    if (!fPosixPath.empty() && fPosixPath.back() != '/')
    {
        fPosixPath += '/';
    }
}

// ---------------------------------------------------------------------------------------------
// Creation, deletion, names
// ---------------------------------------------------------------------------------------------

VError XLinuxFolder::Create() const
{
    // mkdir takes the trailing '/' as it stands; the 0755 mode is further reduced by the process
    // umask.
    return ::mkdir(fPosixPath.c_str(), 0755) == 0 ? VE_OK : LastErrno();
}

VError XLinuxFolder::Delete() const
{
    return ::rmdir(fPosixPath.c_str()) == 0 ? VE_OK : LastErrno();
}

// Opens a path whose length the kernel refuses by walking it one folder at a time from "/". Only
// an absolute path that failed with ENAMETOOLONG takes the walk; any other outcome is returned as
// open gave it.
int XLinuxFolder::OpenPath(const std::string& inPath, int inFlags)
{
    int fd = ::open(inPath.c_str(), inFlags | O_CLOEXEC);
    if (fd >= 0 || errno != ENAMETOOLONG || inPath.empty() || inPath[0] != '/')
    {
        return fd;
    }
    const std::string path = WithoutFinalSlash(inPath);
    const size_t last = path.find_last_of('/');
    XLinuxFd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    // Each component up to the last slash is opened relative to the one before. For "/a/b/c" the
    // last slash is at 4: start 1 opens "a", start 3 opens "b", start 5 ends the loop, and "c" is
    // opened below.
    for (size_t start = 1; folder.IsOpen() && start <= last;)
    {
        const size_t slash = path.find('/', start);
        // An empty component, as between the two slashes of "a//b", is skipped instead of opening
        // an empty name.
        if (slash > start)
        {
            folder = XLinuxFd(::openat(folder.Get(), path.substr(start, slash - start).c_str(),
                                       O_PATH | O_DIRECTORY | O_CLOEXEC));
        }
        // If an openat failed, IsOpen turns false and the loop stops; the failure is then reported
        // as -1 with errno from that openat.
        start = slash + 1;
    }
    if (!folder.IsOpen())
    {
        return -1;
    }
    // The folder's descriptor closes with errno kept, as the caller reads it.
    return ::openat(folder.Get(), last + 1 < path.size() ? path.c_str() + last + 1 : ".",
                    inFlags | O_CLOEXEC);
}

bool XLinuxFolder::Exists(bool inFollowLinks) const
{
    if (fPosixPath.empty())
    {
        return false;
    }
    struct stat status = {};
    // The final '/' would make lstat follow a final link: it is taken off.
    const std::string path = WithoutFinalSlash(fPosixPath);
    int result = inFollowLinks ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status);
    if (result != 0 && errno == ENAMETOOLONG)
    {
        // With O_PATH and O_NOFOLLOW a final link is opened as the link itself, so fstat reports a
        // link, not a folder, and Exists gives false.
        const XLinuxFd fd(OpenPath(path, O_PATH | (inFollowLinks ? 0 : O_NOFOLLOW)));
        result = fd.IsOpen() ? ::fstat(fd.Get(), &status) : -1;
    }
    return result == 0 && S_ISDIR(status.st_mode);
}

bool XLinuxFolder::GetIdentity(uint64_t& outDevice, uint64_t& outInode) const
{
    struct stat status = {};
    // stat follows links, so the device and inode are those of the folder a link points to. Long
    // paths fall back to OpenPath as in Exists.
    int result = ::stat(fPosixPath.c_str(), &status);
    if (result != 0 && errno == ENAMETOOLONG)
    {
        XLinuxFd fd(OpenPath(fPosixPath, O_PATH));
        result = fd.IsOpen() ? ::fstat(fd.Get(), &status) : -1;
    }
    if (result != 0)
    {
        return false;
    }
    outDevice = status.st_dev;
    outInode = status.st_ino;
    return true;
}

VError XLinuxFolder::IsHidden(bool& outHidden) const
{
    outHidden = false;
    struct stat status = {};
    if (::stat(fPosixPath.c_str(), &status) != 0)
    {
        return LastErrno();
    }
    // A folder that can't be stat'ed reports the error and stays not hidden; otherwise only the
    // leading dot of the name decides.
    outHidden = XLinuxFile::PosixNameBeginsWithDot(fPosixPath.c_str());
    return VE_OK;
}

VError XLinuxFolder::RenameTo(const std::string& inTo) const
{
    // Both paths lose their final '/' before the rename.
    return XLinuxFile::RenamePath(WithoutFinalSlash(fPosixPath).c_str(), WithoutFinalSlash(inTo).c_str());
}

VError XLinuxFolder::Move(const std::string& inTo) const
{
    VError code = VE_OK;
    // The lambda writes the engine's result into code by reference, and code is returned once
    // RunBlockingOffFiber has come back. CopyTo, MoveToTrash and StageCopy use the same pattern.
    XLinuxCopyEngine::RunBlockingOffFiber(
        [&]
        { code = XLinuxCopyEngine::Move(WithoutFinalSlash(fPosixPath), WithoutFinalSlash(inTo), false); });
    return code;
}

VError XLinuxFolder::CopyTo(const std::string& inTo, std::string* outFailedItem) const
{
    VError code = VE_OK;
    XLinuxCopyEngine::RunBlockingOffFiber(
        [&]
        {
            code = XLinuxCopyEngine::Copy(WithoutFinalSlash(fPosixPath), WithoutFinalSlash(inTo), false,
                                          outFailedItem);
        });
    return code;
}

VError XLinuxFolder::MoveToTrash() const
{
    VError code = VE_OK;
    XLinuxCopyEngine::RunBlockingOffFiber(
        [&] { code = XLinuxCopyEngine::MoveToTrash(WithoutFinalSlash(fPosixPath)); });
    return code;
}

VError XLinuxFolder::RevealInFinder() const
{
    // Returns VE_OK whatever OpenDetached does.
    XLinuxFile::OpenDetached(fPosixPath);
    return VE_OK;
}

// ---------------------------------------------------------------------------------------------
// Times, volume, permissions, attributes
// ---------------------------------------------------------------------------------------------

VError XLinuxFolder::SetTimeAttributes(const VTime* inModified, const VTime* inCreated,
                                       const VTime* inAccessed) const
{
    return XLinuxFile::SetTimeAttributes(fPosixPath.c_str(), inModified, inCreated, inAccessed);
}

VError XLinuxFolder::GetTimeAttributes(VTime* outModified, VTime* outCreated, VTime* outAccessed) const
{
    // The true argument is passed the same way by GetFolderAttributes and SetFolderAttributes,
    // which pass this folder path to XLinuxFile.
    return XLinuxFile::GetTimeAttributes(fPosixPath.c_str(), true, outModified, outCreated, outAccessed);
}

VError XLinuxFolder::GetVolumeCapacity(int64_t* outTotal) const
{
    // The output not wanted, here the free space, is passed as nullptr. GetVolumeFreeSpace below
    // does the same with the total.
    return XLinuxFile::GetVolumeFreeSpace(fPosixPath.c_str(), nullptr, outTotal, false, -1);
}

VError XLinuxFolder::GetVolumeFreeSpace(int64_t* outFree, bool inWithQuotas) const
{
    return XLinuxFile::GetVolumeFreeSpace(fPosixPath.c_str(), outFree, nullptr, inWithQuotas, -1);
}

VError XLinuxFolder::GetPosixPath(VString& outPath) const
{
    // The decoded path keeps the final '/' that the constructor added.
    XLinuxFile::DecodeNameBytes(fPosixPath.data(), fPosixPath.size(), outPath);
    return VE_OK;
}

VError XLinuxFolder::MakeWritableByAll() const
{
    // chmod is not reduced by the umask, so the folder becomes rwx for owner, group and others.
    return ::chmod(fPosixPath.c_str(), 0777) == 0 ? VE_OK : LastErrno();
}

VError XLinuxFolder::GetPermissions(uint16_t* outMode) const
{
    struct stat status = {};
    const bool ok = ::stat(fPosixPath.c_str(), &status) == 0;
    // errno is saved right after stat, so the error code reflects the stat call.
    const int failure = errno;
    if (outMode != nullptr)
    {
        *outMode = ok ? static_cast<uint16_t>(status.st_mode & 0777) : 0;
    }
    return ok ? VE_OK : Errno(failure);
}

VError XLinuxFolder::SetPermissions(uint16_t inMode) const
{
    // Because the mode is masked to 0777, any setuid, setgid or sticky bit on the folder is
    // cleared.
    return ::chmod(fPosixPath.c_str(), inMode & 0777) == 0 ? VE_OK : LastErrno();
}

bool XLinuxFolder::IsWritableByAll() const
{
    struct stat status = {};
    // Checks only the others-write bit, after following links; a failed stat counts as not
    // writable.
    return ::stat(fPosixPath.c_str(), &status) == 0 && (status.st_mode & S_IWOTH) != 0;
}

bool XLinuxFolder::IsTraversable() const
{
    uint32_t permission = 0;
    // Only the lowest bit of the effective permission is tested, and any failure to get it counts
    // as not traversable.
    return XLinuxFile::GetEffectivePermission(fPosixPath.c_str(), permission) == VE_OK &&
           (permission & 1) != 0;
}

VError XLinuxFolder::GetFolderAttributes(uint32_t& outAttributes) const
{
    return XLinuxFile::GetPathAttributes(fPosixPath.c_str(), true, outAttributes);
}

VError XLinuxFolder::SetFolderAttributes(uint32_t inAttributes) const
{
    return XLinuxFile::SetPathAttributes(fPosixPath.c_str(), true, inAttributes);
}

bool XLinuxFolder::IsPackage() const
{
    const std::string name = NameOf(fPosixPath);
    const size_t dot = name.find_last_of('.');
    // A dot at 0 marks a hidden name, not an extension, so ".app" is not a package by name.
    if (dot != std::string::npos && dot > 0)
    {
        const std::string extension = name.substr(dot + 1);
        for (const char* package : {"app", "bundle", "framework", "plugin"})
        {
            if (EqualsIgnoringAsciiCase(extension, package))
            {
                return true;
            }
        }
    }
    struct stat status = {};
    // A folder with no package extension still counts as one when a regular file
    // "Contents/Info.plist" sits inside it.
    return ::stat((fPosixPath + "Contents/Info.plist").c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

VError XLinuxFolder::GetOwner(uint32_t& outUid, uint32_t& outGid) const
{
    struct stat status = {};
    if (::stat(fPosixPath.c_str(), &status) != 0)
    {
        // On failure both ids are set to zero before the error is returned.
        outUid = 0;
        outGid = 0;
        return LastErrno();
    }
    outUid = status.st_uid;
    outGid = status.st_gid;
    return VE_OK;
}

// ---------------------------------------------------------------------------------------------
// Forced deletion
// ---------------------------------------------------------------------------------------------

namespace
{

// The walk of DeleteForced, from the folder's parent; the mount points it left, as full paths.
VError RemoveForced(const std::string& inParent, const std::string& inName,
                    std::vector<std::string>* outMountPoints)
{
    // The parent is opened as a real descriptor, so the tree walk works relative to it and
    // OpenPath's long-path fallback applies.
    const XLinuxFd parent(XLinuxFolder::OpenPath(inParent, O_RDONLY | O_DIRECTORY));
    if (!parent.IsOpen())
    {
        return LastErrno();
    }
    std::vector<std::string> mountPoints;
    const VError code = XLinuxCopyEngine::RemoveTreeAt(parent.Get(), inName.c_str(), &mountPoints,
                                                       XLinuxCopyEngine::RemoveMode::kForced);
    if (outMountPoints != nullptr)
    {
        for (const std::string& mountPoint : mountPoints)
        {
            // The engine's mount points are joined to the parent with one slash: parent "/tmp" and
            // "x/mnt" give "/tmp/x/mnt", and parent "/" gives "/x/mnt".
            outMountPoints->push_back(inParent + (inParent.back() == '/' ? "" : "/") + mountPoint);
        }
    }
    return code;
}

} // namespace

// Removes the folder after loosening its parent, then puts the parent back. The removal's own
// result is returned; a failure to restore the parent is reported apart through outRestoreFailure.
VError XLinuxFolder::DeleteForced(VError* outRestoreFailure, std::vector<std::string>* outMountPoints) const
{
    const std::string parent = ParentOf(fPosixPath);
    uint32_t attributes = 0;
    VError code = XLinuxFile::GetPathAttributes(parent.c_str(), true, attributes);
    if (code != VE_OK)
    {
        return code;
    }
    // Bit 0 of the parent's attributes is cleared before the removal and set again afterwards.
    const bool unlockParent = (attributes & 1) != 0;
    if (unlockParent)
    {
        code = XLinuxFile::SetPathAttributes(parent.c_str(), true, attributes & ~1U);
        if (code != VE_OK)
        {
            return code;
        }
    }
    struct stat status = {};
    bool widened = false;
    if (::stat(parent.c_str(), &status) != 0)
    {
        code = LastErrno();
    }
    else if ((status.st_mode & 0700) != 0700 && ::geteuid() == status.st_uid && ::geteuid() != 0)
    {
        widened = ::chmod(parent.c_str(), (status.st_mode | 0700) & 07777) == 0;
        if (!widened)
        {
            code = LastErrno();
        }
    }
    // The walk runs only if reading and widening the parent both worked; a chmod failure becomes
    // the returned code.
    if (code == VE_OK)
    {
        code = RemoveForced(parent, NameOf(fPosixPath), outMountPoints);
    }
    // The parent is restored whatever became of the walk.
    VError restore = VE_OK;
    // The original mode goes back only if it was widened, and the attribute bit is set again only
    // if that chmod worked.
    if (widened && ::chmod(parent.c_str(), status.st_mode & 07777) != 0)
    {
        restore = LastErrno();
    }
    if (unlockParent && restore == VE_OK)
    {
        restore = XLinuxFile::SetPathAttributes(parent.c_str(), true, attributes);
    }
    if (outRestoreFailure != nullptr)
    {
        *outRestoreFailure = restore;
    }
    return code;
}

bool XLinuxFolder::IsMountRoot(const std::string& inPosixPath)
{
    // AT_FDCWD makes a relative path resolve against the current directory.
    return XLinuxVolumes::IsMountRoot(AT_FDCWD, WithoutFinalSlash(inPosixPath).c_str());
}

bool XLinuxFolder::ContainsRealPath(const std::string& inPosixPath) const
{
    std::string mine;
    std::string theirs;
    // Both paths are resolved before comparing, so links and ".." don't break the prefix test.
    if (!XLinuxFile::RealPath(WithoutFinalSlash(fPosixPath), true, mine) ||
        !XLinuxFile::RealPath(WithoutFinalSlash(inPosixPath), false, theirs))
    {
        return false;
    }
    mine = WithoutFinalSlash(mine);
    theirs = WithoutFinalSlash(theirs);
    // The root contains every resolved path.
    if (mine == "/")
    {
        return true;
    }
    // The prefix must end at a component boundary: "/a/b" contains "/a/b" and "/a/b/c" but not
    // "/a/bc".
    return theirs.compare(0, mine.size(), mine) == 0 &&
           (theirs.size() == mine.size() || theirs[mine.size()] == '/');
}

VError XLinuxFolder::ExchangePaths(const std::string& inFirst, const std::string& inSecond, int inAttempts,
                                   const std::function<void(int)>& inBeforeRetry)
{
    // Through the copy engine's calls, so that tests can make the exchange fail as its copies do.
    const XLinuxStaging::Retry retry{inAttempts, inBeforeRetry};
    // Both paths are taken relative to the current directory and without their final '/'; the
    // engine's int result becomes a VError through Errno.
    return Errno(XLinuxStaging::Place(
        XLinuxCopyEngine::GetCalls(), AT_FDCWD, WithoutFinalSlash(inFirst).c_str(), AT_FDCWD,
        WithoutFinalSlash(inSecond).c_str(), XLinuxStaging::Placement::kExchange, &retry));
}

void XLinuxFolder::RemoveStagingLeftovers(const std::string& inFolder)
{
    // If the folder can't be opened, nothing is removed and no error is reported.
    const XLinuxFd folder(OpenPath(inFolder, O_RDONLY | O_DIRECTORY));
    if (folder.IsOpen())
    {
        XLinuxStaging::RemoveLeftovers(folder.Get(), WithoutFinalSlash(inFolder));
    }
}

VError XLinuxFolder::StageCopy(const std::string& inSource, const std::string& inTarget,
                               std::string& outStaging, std::string* outFailedItem, VCopyControl* ioControl)
{
    VError code = VE_OK;
    XLinuxCopyEngine::RunBlockingOffFiber(
        [&]
        {
            code = XLinuxCopyEngine::CopyToStaging(WithoutFinalSlash(inSource), WithoutFinalSlash(inTarget),
                                                   outStaging, outFailedItem, ioControl);
        });
    return code;
}

VError XLinuxFolder::ClaimStaging(const std::string& inFolder, std::string& outStaging)
{
    // Cleared first, so outStaging is empty on every failure.
    outStaging.clear();
    const XLinuxFd folder(OpenPath(inFolder, O_RDONLY | O_DIRECTORY));
    if (!folder.IsOpen())
    {
        return LastErrno();
    }
    std::string name;
    const int failure =
        XLinuxStaging::Claim(XLinuxCopyEngine::GetCalls(), folder.Get(), XLinuxStaging::Kind::kStaging, name);
    if (failure == 0)
    {
        // The claimed name is joined to the folder with one slash.
        outStaging = WithoutFinalSlash(inFolder) + "/" + name;
    }
    return Errno(failure);
}

namespace
{

// Runs inStep on the folder of the staging path inStaging and the name in it.
VError OnStagingName(const std::string& inStaging,
                     int (*inStep)(const XLinuxCopyCalls&, int, const std::string&))
{
    const std::string staging = WithoutFinalSlash(inStaging);
    const size_t slash = staging.rfind('/');
    if (slash == std::string::npos)
    {
        // A bare name with no slash has no folder to open and is refused with EINVAL.
        return Errno(EINVAL);
    }
    const XLinuxFd folder(
        XLinuxFolder::OpenPath(slash == 0 ? "/" : staging.substr(0, slash), O_RDONLY | O_DIRECTORY));
    if (!folder.IsOpen())
    {
        return LastErrno();
    }
    return Errno(inStep(XLinuxCopyEngine::GetCalls(), folder.Get(), staging.substr(slash + 1)));
}

} // namespace

VError XLinuxFolder::DiscardStaging(const std::string& inStaging)
{
    // The staging entry is handed to XLinuxStaging::Discard through OnStagingName; KeepStaging
    // below hands it to Keep the same way.
    return OnStagingName(inStaging, &XLinuxStaging::Discard);
}

VError XLinuxFolder::KeepStaging(const std::string& inStaging)
{
    return OnStagingName(inStaging, &XLinuxStaging::Keep);
}

VError XLinuxFolder::RemoveTree(const std::string& inPosixPath)
{
    // The path loses its final '/' before the engine removes the tree.
    return XLinuxCopyEngine::RemoveTree(WithoutFinalSlash(inPosixPath));
}

// ---------------------------------------------------------------------------------------------
// Symbolic links
// ---------------------------------------------------------------------------------------------

VError XBSDSystem::CreateSymbolicLink(const char* inTarget, const char* inLinkPath)
{
    if (::symlink(inTarget, inLinkPath) == 0 || errno == 0)
    {
        return VE_OK;
    }
    // A failed symlink goes to _ThrowError with the errno-based code, and its result is what the
    // caller gets.
    return _ThrowError(LastErrno());
}

} // namespace zorn
