#include "platform/NameLock.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace zorn::platform
{

namespace
{

constexpr auto kFolderLockPatience = std::chrono::seconds(2);
constexpr auto kFolderLockPause = std::chrono::milliseconds(1);

// The folder's flock, held for one look-and-lock.
class StFolderFlock
{
public:
    explicit StFolderFlock(int inDescriptor) : fDescriptor(inDescriptor) {}
    ~StFolderFlock()
    {
        if (fHeld)
        {
            ::flock(fDescriptor, LOCK_UN);
        }
    }
    StFolderFlock(const StFolderFlock&) = delete;
    StFolderFlock& operator=(const StFolderFlock&) = delete;

    // 0, or the errno of the last attempt once the patience ran out.
    int Take()
    {
        const auto deadline = std::chrono::steady_clock::now() + kFolderLockPatience;
        for (;;)
        {
            if (::flock(fDescriptor, LOCK_EX | LOCK_NB) == 0)
            {
                fHeld = true;
                return 0;
            }
            const int failure = errno;
            if ((failure != EWOULDBLOCK && failure != EINTR) || std::chrono::steady_clock::now() >= deadline)
            {
                return failure;
            }
            std::this_thread::sleep_for(kFolderLockPause);
        }
    }

private:
    int fDescriptor;
    bool fHeld = false;
};

struct flock ByteOf(int64_t inOffset, short inType)
{
    struct flock range = {};
    range.l_type = inType;
    range.l_whence = SEEK_SET;
    range.l_start = inOffset;
    range.l_len = 1;
    return range;
}

} // namespace

NameLock::~NameLock()
{
    Unlock();
}

int64_t NameLock::OffsetOf(const std::string& inName)
{
    uint64_t hash = 14695981039346656037ULL;
    for (char byte : inName)
    {
        hash = (hash ^ static_cast<unsigned char>(byte)) * 1099511628211ULL;
    }
    return static_cast<int64_t>(hash & 0x3FFFFFFFFFFFFFFFULL);
}

NameLock::Outcome NameLock::TryLock(const std::string& inFolder, const std::string& inName)
{
    Unlock();
    fErrno = 0;
    const int descriptor = ::open(inFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
    {
        fErrno = errno;
        return Outcome::kFailed;
    }
    const int64_t offset = OffsetOf(inName);
    Outcome outcome = Outcome::kFailed;
    {
        StFolderFlock folder(descriptor);
        fErrno = folder.Take();
        struct flock other = ByteOf(offset, F_WRLCK);
        struct flock mine = ByteOf(offset, F_RDLCK);
        if (fErrno != 0)
        {
            outcome = Outcome::kFailed;
        }
        else if (::fcntl(descriptor, F_OFD_GETLK, &other) != 0)
        {
            fErrno = errno;
        }
        else if (other.l_type != F_UNLCK)
        {
            // Another description's lock on the byte: a run on the same name.
            outcome = Outcome::kHeld;
        }
        else if (::fcntl(descriptor, F_OFD_SETLK, &mine) != 0)
        {
            fErrno = errno;
        }
        else
        {
            outcome = Outcome::kLocked;
        }
    }
    if (outcome == Outcome::kLocked)
    {
        fDescriptor = descriptor;
    }
    else
    {
        ::close(descriptor);
    }
    return outcome;
}

void NameLock::Unlock()
{
    if (fDescriptor >= 0)
    {
        ::close(fDescriptor);
        fDescriptor = -1;
    }
}

} // namespace zorn::platform
