// Trees whose paths are longer than the system takes whole (PATH_MAX), made and removed through
// descriptors, for the tests of what reaches items below a folder it holds open.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace zorn::test
{

// Makes nested folders in the existing folder inRoot, so that the deepest one's path (outPath) is
// exactly inLength bytes long (names of up to 200 bytes; the first is outTop). The deepest
// folder's descriptor (read-only, close-on-exec), or -1 when the folders could not be made.
inline int MakeFoldersToLength(const std::string& inRoot, size_t inLength, std::string& outTop,
                               std::string& outPath)
{
    int folder = ::open(inRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t length = inRoot.size();
    outTop.clear();
    outPath = inRoot;
    while (folder >= 0 && length < inLength)
    {
        // A name of at least one byte, never leaving less than two bytes ("/" and one) at the end.
        size_t size = std::min<size_t>(200, inLength - length - 1);
        if (inLength - length - 1 - size == 1)
        {
            --size;
        }
        const std::string name(size, 'p');
        if (outTop.empty())
        {
            outTop = name;
        }
        const int child = ::mkdirat(folder, name.c_str(), 0755) == 0
                              ? ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                              : -1;
        ::close(folder);
        folder = child;
        length += 1 + size;
        outPath += "/" + name;
    }
    return folder;
}

// Removes inName in the folder open at inFolder with all it holds, through descriptors, so that
// no path length limits it; links are removed, never followed. Whether nothing is left.
inline bool RemoveTreeAt(int inFolder, const std::string& inName)
{
    struct stat status = {};
    if (::fstatat(inFolder, inName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    {
        return true;
    }
    if (S_ISDIR(status.st_mode))
    {
        const int child = ::openat(inFolder, inName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR* listing = child >= 0 ? ::fdopendir(child) : nullptr;
        if (listing == nullptr)
        {
            if (child >= 0)
            {
                ::close(child);
            }
            return false;
        }
        while (const dirent* entry = ::readdir(listing))
        {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            {
                RemoveTreeAt(::dirfd(listing), entry->d_name);
            }
        }
        ::closedir(listing);
        return ::unlinkat(inFolder, inName.c_str(), AT_REMOVEDIR) == 0;
    }
    return ::unlinkat(inFolder, inName.c_str(), 0) == 0;
}

} // namespace zorn::test
