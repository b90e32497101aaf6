// Portable files use the C and C++ libraries and ICU only; system calls, /proc and glibc
// extensions live in this linux/ back end.
//
// XLinuxFd: owns one descriptor and closes it when it goes, so that no path of the back ends can
// leak one. Moving hands the descriptor on; Release gives it up without closing it.
//
// Choices and limits:
// - PresentPathOf reads /proc/self/fd: without /proc, it answers with readlink's errno.
// - close(2) is called once and its result ignored: on Linux the descriptor is gone whatever
//   close says, and a second close could hit a descriptor another thread has just been given.
//   Where the result matters (a written file), call Close and look at its errno.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <utility>

namespace zorn
{

class XLinuxFd
{
public:
    XLinuxFd() = default;
    explicit XLinuxFd(int inFd) : fFd(inFd) {}
    ~XLinuxFd() { Reset(); }
    XLinuxFd(const XLinuxFd&) = delete;
    XLinuxFd& operator=(const XLinuxFd&) = delete;
    XLinuxFd(XLinuxFd&& ioOther) noexcept : fFd(ioOther.Release()) {}
    XLinuxFd& operator=(XLinuxFd&& ioOther) noexcept
    {
        if (this != &ioOther)
        {
            Reset(ioOther.Release());
        }
        return *this;
    }

    int Get() const { return fFd; }
    bool IsOpen() const { return fFd >= 0; }
    // Closes the descriptor held (if any), then holds inFd; errno is kept as it was.
    void Reset(int inFd = -1)
    {
        if (fFd >= 0)
        {
            const int saved = errno;
            ::close(fFd);
            errno = saved;
        }
        fFd = inFd;
    }
    int Release() { return std::exchange(fFd, -1); }
    // The path the kernel gives the item open at inFd now, in outPath: 0, or the errno (ENOENT
    // where the kernel gives no absolute path of at most PATH_MAX bytes); outPath is then empty.
    static int PresentPathOf(int inFd, std::string& outPath)
    {
        outPath.assign(PATH_MAX, '\0');
        const std::string self = "/proc/self/fd/" + std::to_string(inFd);
        const ssize_t length = ::readlink(self.c_str(), outPath.data(), outPath.size());
        if (length <= 0 || static_cast<size_t>(length) >= outPath.size() || outPath[0] != '/')
        {
            const int error = length < 0 ? errno : ENOENT;
            outPath.clear();
            return error;
        }
        outPath.resize(static_cast<size_t>(length));
        return 0;
    }
    // Closes now; the errno of a failed close, else 0.
    int Close()
    {
        const int fd = Release();
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    int fFd = -1;
};

} // namespace zorn
