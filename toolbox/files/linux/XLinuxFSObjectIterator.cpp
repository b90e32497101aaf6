// Portable files use the C and C++ libraries and ICU only; system calls, /proc and glibc
// extensions live in this linux/ back end.
#include "toolbox/files/linux/XLinuxFSObjectIterator.h"
#include "toolbox/files/linux/XLinuxFd.h"

#include "toolbox/files/linux/XLinuxFile.h"
#include "toolbox/files/linux/XLinuxFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace zorn
{

namespace
{

// Read by _Accept for every entry. When it is set, each entry's d_type is taken as DT_UNKNOWN, so
// every entry goes through the fstatat branch. It is atomic so that a setter on another thread
// does not race the iterators reading it.
std::atomic<bool> sIgnoreEntryTypes{false};

// Gives the dirent type code for a stat mode. Anything other than a folder, a regular file or a
// link (a FIFO, socket or device, for instance) becomes DT_UNKNOWN, and _Accept rejects
// DT_UNKNOWN.
unsigned char TypeOfMode(mode_t inMode)
{
    if (S_ISDIR(inMode))
    {
        return DT_DIR;
    }
    if (S_ISREG(inMode))
    {
        return DT_REG;
    }
    return S_ISLNK(inMode) ? DT_LNK : DT_UNKNOWN;
}

// Looks only at the last component: "/a/.b" gives true, "/a/b" gives false, and "/a/b/" gives
// false because the name after the final slash is empty.
bool NameIsInvisible(const std::string& inPath)
{
    const size_t slash = inPath.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    return start < inPath.size() && inPath[start] == '.';
}

} // namespace

void XLinuxFSObjectIterator::SetIgnoreEntryTypesForTests(bool inIgnore)
{
    sIgnoreEntryTypes = inIgnore;
}

XLinuxFSObjectIterator::XLinuxFSObjectIterator(const std::string& inPosixPath, const VFilePath& inPath,
                                               const VFilePath* inRoot, uint32_t inOptions)
    : fOptions(inOptions), fConfined(inRoot != nullptr)
{
    if (fConfined)
    {
        fRoot = *inRoot;
    }
    // Only a folder path opens a stream. Otherwise fStream stays null and GetNextPath returns
    // false on its first call.
    if (!inPath.IsFolder())
    {
        return;
    }
    const std::string& given = inPosixPath;
    // The descriptor stays owned by opened until fdopendir succeeds, so each early return closes
    // it. After Release, the destructor's closedir closes it.
    XLinuxFd opened(XLinuxFolder::OpenPath(given, O_RDONLY | O_DIRECTORY));
    if (!opened.IsOpen())
    {
        return;
    }
    fStream = ::fdopendir(opened.Get());
    if (fStream == nullptr)
    {
        return;
    }
    const int fd = opened.Release(); // the stream owns it now
    // The real path, unless the system does not tell (a path longer than a page, for instance).
    if (XLinuxFd::PresentPathOf(fd, fRealPath) != 0)
    {
        // The fallback keeps the caller's own path and VFilePath, so the children are named from
        // the given path rather than the resolved one.
        fRealPath = given;
        fFolderPath = inPath;
    }
    else
    {
        // fFolderPath is rebuilt from the real path, so each child that _Accept names by appending
        // to fFolderPath starts from the resolved folder.
        XLinuxFile::GetFilePathFromPosixPath(fRealPath.c_str(), true, fFolderPath);
    }
    // With a final '/', _Accept can form a child's POSIX path by appending the entry name
    // directly.
    if (fRealPath.back() != '/')
    {
        fRealPath += '/';
    }
    if (fConfined)
    {
        std::string root;
        // The root is compared by its real path, with trailing slashes trimmed: "/data//" becomes
        // "/data", and "/" becomes "" so that the prefix test in _IsConfined accepts every
        // absolute path. If the root cannot be resolved, fHasRootPath stays false and only the
        // VFilePath check at the end of _Accept confines entries.
        if (XLinuxFile::RealPath(XLinuxFile::AllocatePosixPathFromFilePath(fRoot), true, root) &&
            !root.empty())
        {
            while (root.size() > 1 && root.back() == '/')
            {
                root.pop_back();
            }
            fRootRealPath = root == "/" ? std::string() : root;
            fHasRootPath = true;
        }
    }
}

XLinuxFSObjectIterator::~XLinuxFSObjectIterator()
{
    if (fStream != nullptr)
    {
        ::closedir(fStream);
    }
}

bool XLinuxFSObjectIterator::_IsConfined(const std::string& inRealPath) const
{
    // The root's real path is kept without its final '/' ("" for "/"): an item lies inside when it
    // is the root, or the root followed by '/' begins its path.
    const size_t length = fRootRealPath.size();
    // With root "/data", "/data" and "/data/x" pass, while "/database" fails because the character
    // at index 5 is 'b', not '/'.
    if (inRealPath.compare(0, length, fRootRealPath) != 0)
    {
        return false;
    }
    return inRealPath.size() == length || inRealPath[length] == '/';
}

bool XLinuxFSObjectIterator::GetNextPath(VFilePath& outPath, std::string& outPosixPath, bool& outIsFolder)
{
    if (fStream == nullptr)
    {
        return false;
    }
    for (;;)
    {
        // errno is cleared so that the end of the stream (null with errno 0) could be told from a
        // failed read. Here both end the walk alike.
        errno = 0;
        const dirent* entry = ::readdir(fStream);
        if (entry == nullptr)
        {
            return false;
        }
        // A rejected entry is skipped and the loop reads on, so a call returns true only with an
        // accepted entry in the outputs.
        if (_Accept(*entry, outPath, outPosixPath, outIsFolder))
        {
            return true;
        }
    }
}

bool XLinuxFSObjectIterator::_Accept(const dirent& inEntry, VFilePath& outPath, std::string& outPosixPath,
                                     bool& outIsFolder)
{
    const char* name = inEntry.d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
    {
        return false;
    }
    unsigned char type = sIgnoreEntryTypes ? static_cast<unsigned char>(DT_UNKNOWN) : inEntry.d_type;
    // FIFOs, sockets and devices reported by d_type are dropped without any system call.
    if (type != DT_UNKNOWN && type != DT_DIR && type != DT_REG && type != DT_LNK)
    {
        return false;
    }
    const bool invisibleAllowed = (fOptions & kInvisible) != 0;
    // Hidden names are dropped here, before any stat, unless kInvisible is set.
    if (!invisibleAllowed && name[0] == '.')
    {
        return false;
    }
    struct stat status = {};
    if (type == DT_UNKNOWN)
    {
        // The stat is relative to the stream's own descriptor and does not follow links, so the
        // type found is that of the entry itself, as d_type would give.
        if (::fstatat(::dirfd(fStream), name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        {
            return false;
        }
        type = TypeOfMode(status.st_mode);
        if (type == DT_UNKNOWN)
        {
            return false;
        }
    }
    // Built from the folder's real path, so only the last component can still be a link.
    outPosixPath = fRealPath + name;
    bool resolved = false;
    if ((fOptions & kResolveLinks) != 0 && type == DT_LNK)
    {
        // realpath follows the whole chain without opening anything: a loop or a dangling link
        // fails, and a FIFO at the end is never opened.
        std::unique_ptr<char, decltype(&std::free)> target(::realpath(outPosixPath.c_str(), nullptr),
                                                           &std::free);
        if (target == nullptr || ::lstat(target.get(), &status) != 0)
        {
            return false;
        }
        outPosixPath = target.get();
        type = TypeOfMode(status.st_mode);
        // A link whose final target is neither a folder nor a regular file is dropped.
        if (type != DT_DIR && type != DT_REG)
        {
            return false;
        }
        // The target's name is tested, so without kInvisible a visible link to a hidden item is
        // dropped too.
        if (!invisibleAllowed && NameIsInvisible(outPosixPath))
        {
            return false;
        }
        resolved = true;
    }
    outIsFolder = type == DT_DIR;
    if ((outIsFolder && (fOptions & kFolders) == 0) || (!outIsFolder && (fOptions & kFiles) == 0))
    {
        return false;
    }
    // With a resolved root, a link that leads outside the root is dropped here.
    if (fHasRootPath && !_IsConfined(outPosixPath))
    {
        return false;
    }
    if (resolved)
    {
        // A resolved link is named by its target's real path, not as a child of the iterated
        // folder.
        XLinuxFile::GetFilePathFromPosixPath(outPosixPath.c_str(), outIsFolder, outPath);
    }
    else
    {
        VString text;
        // The name's raw bytes are decoded into text and appended to fFolderPath as a child.
        XLinuxFile::DecodeNameBytes(name, std::strlen(name), text);
        // The colon form holds a name's ':' as '/'.
        text.Exchange(u':', u'/');
        outPath = fFolderPath;
        if (!(outIsFolder ? outPath.ToSubFolder(text) : outPath.ToSubFile(text)))
        {
            return false;
        }
    }
    if (!outPath.IsValid())
    {
        return false;
    }
    if (outIsFolder)
    {
        // A folder's POSIX path ends with '/', like the folder form of its VFilePath.
        outPosixPath += '/';
    }
    // When the walk is confined but the root's real path was never found, the VFilePath
    // containment test against fRoot decides instead.
    return !fConfined || fHasRootPath || outPath.IsChildOf(fRoot);
}

} // namespace zorn
