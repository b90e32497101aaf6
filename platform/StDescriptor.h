// StDescriptor: owns one open file descriptor of the platform layer and closes it when it goes.
// Move-only; -1 holds nothing.
#pragma once

#include <unistd.h>

#include <utility>

namespace zorn::platform
{

class StDescriptor
{
public:
    explicit StDescriptor(int inFd = -1) : fFd(inFd) {}
    ~StDescriptor() { Reset(-1); }
    StDescriptor(const StDescriptor&) = delete;
    StDescriptor& operator=(const StDescriptor&) = delete;
    StDescriptor(StDescriptor&& ioOther) noexcept : fFd(std::exchange(ioOther.fFd, -1)) {}
    StDescriptor& operator=(StDescriptor&& ioOther) noexcept
    {
        Reset(std::exchange(ioOther.fFd, -1));
        return *this;
    }

    int Get() const { return fFd; }
    bool IsOpen() const { return fFd >= 0; }
    // Closes what it holds and takes inFd.
    void Reset(int inFd)
    {
        if (fFd >= 0 && fFd != inFd)
        {
            ::close(fFd);
        }
        fFd = inFd;
    }
    // Gives the descriptor up without closing it.
    int Release() { return std::exchange(fFd, -1); }

private:
    int fFd;
};

} // namespace zorn::platform
