#include "platform/ReadBounded.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace zorn::platform
{

int ReadBounded(int inFd, size_t inMaxSize, std::string& outBytes)
{
    outBytes.clear();
    struct stat status = {};
    if (::fstat(inFd, &status) != 0)
    {
        return errno;
    }
    const uint64_t size = status.st_size > 0 ? static_cast<uint64_t>(status.st_size) : 0;
    if (size > inMaxSize)
    {
        return EFBIG;
    }
    // One byte more than allowed tells a file that grew past the limit (or whose size said less
    // than it holds, as some file systems' do) from one that fits.
    const size_t limit = inMaxSize < SIZE_MAX ? inMaxSize + 1 : SIZE_MAX;
    outBytes.resize(std::min(limit, std::max<size_t>(static_cast<size_t>(size) + 1, 4096)));
    size_t used = 0;
    for (;;)
    {
        if (used == outBytes.size())
        {
            if (used == limit)
            {
                break;
            }
            outBytes.resize(std::min(limit, 2 * used));
        }
        const ssize_t got = ::read(inFd, outBytes.data() + used, outBytes.size() - used);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got < 0)
        {
            const int failure = errno;
            outBytes.clear();
            return failure;
        }
        if (got == 0)
        {
            break;
        }
        used += static_cast<size_t>(got);
    }
    if (used > inMaxSize)
    {
        outBytes.clear();
        return EFBIG;
    }
    outBytes.resize(used);
    return 0;
}

} // namespace zorn::platform
