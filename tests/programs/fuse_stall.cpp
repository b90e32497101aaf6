// fuse_stall: a FUSE file system of one file whose reads are answered only when the tests say so,
// so that a process reading it waits in the kernel, where no signal ends it (uninterruptible
// sleep). It talks the kernel's FUSE protocol on /dev/fuse itself, with no library.
//
//   fuse_stall <mount point>
//
// Mounts an empty-named root holding the file "stall" (4096 bytes, mode 0444) and writes "ready"
// on standard output once the mount is in place; then, for every read of the file, a line
// "held <pid>" naming the reading process. A read is held (never answered, its interruption
// ignored) until SIGUSR1, which answers every held read and every later one at once (with end of
// file). SIGTERM or SIGINT answers what is held, unmounts and exits 0. Needs root and /dev/fuse;
// exits 1 with a line on standard error where the mount cannot be made.
#include <linux/fuse.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/mount.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr uint64_t kFileNode = 2;
constexpr uint64_t kFileSize = 4096;
constexpr uint32_t kMaxWrite = 128 * 1024;

int gFuse = -1;

void Reply(uint64_t inUnique, int inError, const void* inData = nullptr, size_t inSize = 0)
{
    fuse_out_header header{};
    header.len = static_cast<uint32_t>(sizeof(header) + inSize);
    header.error = -inError;
    header.unique = inUnique;
    std::vector<char> message(sizeof(header) + inSize);
    std::memcpy(message.data(), &header, sizeof(header));
    if (inSize > 0)
    {
        std::memcpy(message.data() + sizeof(header), inData, inSize);
    }
    // A request whose process has gone is answered with ENOENT by the kernel: nothing to do then.
    while (::write(gFuse, message.data(), message.size()) < 0 && errno == EINTR)
    {
    }
}

fuse_attr AttributesOf(uint64_t inNode)
{
    fuse_attr attr{};
    attr.ino = inNode;
    attr.nlink = inNode == FUSE_ROOT_ID ? 2 : 1;
    attr.mode = inNode == FUSE_ROOT_ID ? (S_IFDIR | 0755) : (S_IFREG | 0444);
    attr.size = inNode == FUSE_ROOT_ID ? 0 : kFileSize;
    attr.blksize = 4096;
    return attr;
}

void ReplyInit(uint64_t inUnique, const fuse_init_in& inInit)
{
    fuse_init_out out{};
    out.major = FUSE_KERNEL_VERSION;
    out.minor = std::min<uint32_t>(inInit.minor, FUSE_KERNEL_MINOR_VERSION);
    out.max_readahead = inInit.max_readahead;
    out.max_write = kMaxWrite;
    out.max_background = 16;
    out.congestion_threshold = 12;
    out.time_gran = 1;
    Reply(inUnique, 0, &out, sizeof(out));
}

void ReplyRead(uint64_t inUnique)
{
    Reply(inUnique, 0); // no bytes: end of file
}

// Handles one request; a read is held in ioHeld unless inReleased.
void Handle(const char* inRequest, size_t inSize, bool inReleased, std::vector<uint64_t>& ioHeld)
{
    if (inSize < sizeof(fuse_in_header))
    {
        return;
    }
    fuse_in_header header;
    std::memcpy(&header, inRequest, sizeof(header));
    const char* body = inRequest + sizeof(header);
    switch (header.opcode)
    {
    case FUSE_INIT:
    {
        fuse_init_in init{};
        std::memcpy(&init, body, std::min(sizeof(init), inSize - sizeof(header)));
        ReplyInit(header.unique, init);
        break;
    }
    case FUSE_LOOKUP:
    {
        if (header.nodeid != FUSE_ROOT_ID || std::strcmp(body, "stall") != 0)
        {
            Reply(header.unique, ENOENT);
            break;
        }
        fuse_entry_out entry{};
        entry.nodeid = kFileNode;
        entry.attr = AttributesOf(kFileNode);
        Reply(header.unique, 0, &entry, sizeof(entry));
        break;
    }
    case FUSE_GETATTR:
    {
        fuse_attr_out out{};
        out.attr = AttributesOf(header.nodeid == kFileNode ? kFileNode : FUSE_ROOT_ID);
        Reply(header.unique, 0, &out, sizeof(out));
        break;
    }
    case FUSE_OPEN:
    case FUSE_OPENDIR:
    {
        fuse_open_out out{};
        // Direct I/O: every read reaches this server, none is served from the page cache.
        out.open_flags = header.opcode == FUSE_OPEN ? FOPEN_DIRECT_IO : 0;
        Reply(header.unique, 0, &out, sizeof(out));
        break;
    }
    case FUSE_READ:
    {
        char line[64];
        const int length = std::snprintf(line, sizeof(line), "held %u\n", header.pid);
        if (inReleased)
        {
            ReplyRead(header.unique);
        }
        else
        {
            ioHeld.push_back(header.unique);
            [[maybe_unused]] ssize_t written = ::write(STDOUT_FILENO, line, static_cast<size_t>(length));
        }
        break;
    }
    case FUSE_READDIR:
        Reply(header.unique, 0); // an empty listing
        break;
    case FUSE_STATFS:
    {
        fuse_statfs_out out{};
        out.st.bsize = 4096;
        out.st.namelen = 255;
        Reply(header.unique, 0, &out, sizeof(out));
        break;
    }
    case FUSE_RELEASE:
    case FUSE_RELEASEDIR:
    case FUSE_FLUSH:
    case FUSE_ACCESS:
        Reply(header.unique, 0);
        break;
    case FUSE_FORGET:
    case FUSE_BATCH_FORGET:
    case FUSE_INTERRUPT: // ignored: the interrupted read stays held
        break;
    default:
        Reply(header.unique, ENOSYS);
        break;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: fuse_stall <mount point>\n");
        return 2;
    }
    const std::string mountPoint = argv[1];
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int signalEnd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    gFuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (gFuse < 0 || signalEnd < 0)
    {
        std::fprintf(stderr, "fuse_stall: /dev/fuse: %s\n", std::strerror(errno));
        return 1;
    }
    const std::string options =
        "fd=" + std::to_string(gFuse) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
    if (::mount("zq-stall", mountPoint.c_str(), "fuse.zq-stall", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    {
        std::fprintf(stderr, "fuse_stall: mount %s: %s\n", mountPoint.c_str(), std::strerror(errno));
        return 1;
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);

    std::vector<char> request(kMaxWrite + 64 * 1024);
    std::vector<uint64_t> held;
    bool released = false;
    for (;;)
    {
        pollfd watched[2] = {{gFuse, POLLIN, 0}, {signalEnd, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            break;
        }
        if (watched[1].revents != 0)
        {
            signalfd_siginfo info{};
            if (::read(signalEnd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info)))
            {
                released = true;
                for (uint64_t unique : held)
                {
                    ReplyRead(unique);
                }
                held.clear();
                if (info.ssi_signo != SIGUSR1)
                {
                    break;
                }
            }
        }
        if (watched[0].revents != 0)
        {
            const ssize_t got = ::read(gFuse, request.data(), request.size());
            if (got < 0)
            {
                if (errno == EINTR || errno == EAGAIN || errno == ENOENT)
                {
                    continue;
                }
                break; // ENODEV: unmounted
            }
            Handle(request.data(), static_cast<size_t>(got), released, held);
        }
    }
    ::umount2(mountPoint.c_str(), MNT_DETACH);
    ::close(gFuse);
    return 0;
}
