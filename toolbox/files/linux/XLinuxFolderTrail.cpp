// Portable files use the C and C++ libraries and ICU only; system calls, /proc and glibc
// extensions live in this linux/ back end.
#include "toolbox/files/linux/XLinuxFolderTrail.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zorn
{

int XLinuxFolderTrail::Enter(const std::string& inName, int inFlags, OpenCall inOpen)
{
    const int parent = Current();
    if (parent < 0 && parent != AT_FDCWD)
    {
        return errno;
    }
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | inFlags;
    XLinuxFd fd(inOpen != nullptr ? inOpen(parent, inName.c_str(), flags, 0)
                                  : ::openat(parent, inName.c_str(), flags));
    if (!fd.IsOpen())
    {
        return errno;
    }
    struct stat status = {};
    if (::fstat(fd.Get(), &status) != 0)
    {
        return errno;
    }
    fLevels.push_back(Level{inName, inFlags, std::move(fd), status.st_dev, status.st_ino});
    _CloseOldest();
    return 0;
}

void XLinuxFolderTrail::Leave()
{
    if (fLevels.empty())
    {
        return;
    }
    const size_t depth = fLevels.size();
    Level& leaving = fLevels.back();
    if (depth >= 2 && fFirstOpen == depth - 1 && leaving.fFd.IsOpen())
    {
        // The parent was closed to make room: its child's ".." opens it in one step, where the
        // names from the start would take as many as the depth.
        Level& parent = fLevels[depth - 2];
        XLinuxFd fd(::openat(leaving.fFd.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat status = {};
        if (fd.IsOpen() && ::fstat(fd.Get(), &status) == 0 && status.st_dev == parent.fDevice &&
            status.st_ino == parent.fInode)
        {
            parent.fFd = std::move(fd);
            fFirstOpen = depth - 2;
        }
    }
    fLevels.pop_back();
    fFirstOpen = std::min(fFirstOpen, fLevels.size());
}

int XLinuxFolderTrail::Current()
{
    if (fLevels.empty())
    {
        return fStart;
    }
    if (fLevels.back().fFd.IsOpen())
    {
        return fLevels.back().fFd.Get();
    }
    const int failure = _Reopen();
    if (failure != 0)
    {
        errno = failure;
        return -1;
    }
    return fLevels.back().fFd.Get();
}

std::string XLinuxFolderTrail::PathOf(const std::string& inName) const
{
    std::string path;
    auto append = [&path](const std::string& inPart)
    {
        if (!path.empty() && path.back() != '/')
        {
            path += '/';
        }
        path += inPart;
    };
    for (const Level& level : fLevels)
    {
        append(level.fName);
    }
    if (!inName.empty())
    {
        append(inName);
    }
    return path;
}

int XLinuxFolderTrail::ListNames(int inFd, std::vector<std::string>& outNames)
{
    outNames.clear();
    if (::lseek(inFd, 0, SEEK_SET) < 0)
    {
        return errno;
    }
    // The entries straight from the kernel into a buffer on the stack: a walk lists every folder
    // it meets, and a directory stream would allocate its own buffer for each.
    alignas(struct dirent64) char buffer[8192];
    for (;;)
    {
        const ssize_t count = ::getdents64(inFd, buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count <= 0)
        {
            return count == 0 ? 0 : errno;
        }
        for (ssize_t offset = 0; offset < count;)
        {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            {
                outNames.emplace_back(entry->d_name);
            }
            offset += entry->d_reclen;
        }
    }
}

bool XLinuxFolderTrail::Holds(dev_t inDevice, ino_t inInode) const
{
    for (const Level& level : fLevels)
    {
        if (level.fDevice == inDevice && level.fInode == inInode)
        {
            return true;
        }
    }
    return false;
}

int XLinuxFolderTrail::_Reopen()
{
    // Every level is closed (the open ones are always the deepest, and the deepest is not): each
    // is opened again by name, down from the start, and the deepest ones stay open.
    size_t firstOpen = 0;
    for (size_t index = 0; index < fLevels.size(); ++index)
    {
        const int parent = index == 0 ? fStart : fLevels[index - 1].fFd.Get();
        Level& level = fLevels[index];
        XLinuxFd fd(::openat(parent, level.fName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | level.fFlags));
        struct stat status = {};
        int failure = !fd.IsOpen() || ::fstat(fd.Get(), &status) != 0 ? errno : 0;
        if (failure == 0 && (status.st_dev != level.fDevice || status.st_ino != level.fInode))
        {
            failure = ESTALE;
        }
        if (failure != 0)
        {
            for (size_t opened = firstOpen; opened < index; ++opened)
            {
                fLevels[opened].fFd.Reset();
            }
            return failure;
        }
        level.fFd = std::move(fd);
        if (index + 1 - firstOpen > kOpenLevels)
        {
            fLevels[firstOpen++].fFd.Reset();
        }
    }
    fFirstOpen = firstOpen;
    return 0;
}

void XLinuxFolderTrail::_CloseOldest()
{
    // The deepest levels are the ones in use: the oldest open ones make room.
    while (fLevels.size() - fFirstOpen > kOpenLevels)
    {
        fLevels[fFirstOpen++].fFd.Reset();
    }
}

} // namespace zorn
