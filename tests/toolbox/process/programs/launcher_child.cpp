// A child program for the launcher tests. The first argument picks what it does:
//   exit N            exits with N
//   write N           writes N bytes to standard error, then N to standard output
//   pidfile PATH MS   writes its pid to PATH, then sleeps MS milliseconds
//   closein           closes standard input, prints "closed", sleeps 10 s
//   stop              stops itself (SIGSTOP), then exits 0
//   grandchild PATH   forks a child that writes its pid to PATH; both sleep 30 s
//   holdpipes N PATH  forks a child that leaves the process group (a session of its own) and
//                     writes "<parent pid> <its pid>" to PATH; both keep the standard streams open
//                     and sleep 30 s, the parent after writing N bytes to standard error
//   heldpipe S N PATH forks a child that leaves the process group (a session of its own), closes
//                     its stream S ("out" or "err") and sleeps 30 s holding the other; writes that
//                     child's pid to PATH, "out" and "err" lines on its own streams, and exits N
//   leavegrandchild PATH  forks a child of its group that closes the standard streams and sleeps
//                     30 s; writes that child's pid to PATH and exits 0
//   readfile PATH PIDFILE  writes its pid to PIDFILE, reads PATH (a file whose reads the tests
//                     hold), then exits 0
//   fds               prints its open descriptors, blank-separated
//   ignoreterm        ignores SIGTERM, prints "ready", sleeps 30 s
//   termwrites        prints "ready" and sleeps 30 s; on SIGTERM it writes 200,000 bytes to standard
//                     output and a line to standard error, then exits 7
//   args ...          prints each following argument followed by a NUL byte
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
void WriteAll(int inFd, const std::string& inText)
{
    size_t done = 0;
    while (done < inText.size())
    {
        ssize_t count = ::write(inFd, inText.data() + done, inText.size() - done);
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count <= 0)
        {
            std::_Exit(9);
        }
        done += static_cast<size_t>(count);
    }
}

void SleepMs(long inMs)
{
    ::usleep(static_cast<useconds_t>(inMs) * 1000);
}

// Written whole under a temporary name, then renamed: a reader never sees the file half made.
void WriteWholeFile(const std::string& inPath, const std::string& inText)
{
    std::ofstream(inPath + ".tmp") << inText;
    std::rename((inPath + ".tmp").c_str(), inPath.c_str());
}

// More than a pipe holds, then a last word: a program that says goodbye as it ends.
void WriteAndEnd(int)
{
    WriteAll(1, std::string(200000, 'o'));
    WriteAll(2, "ending\n");
    ::_exit(7);
}
} // namespace

int main(int argc, char** argv)
{
    rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "exit" && argc > 2)
    {
        return std::atoi(argv[2]);
    }
    if (mode == "write" && argc > 2)
    {
        size_t count = std::strtoul(argv[2], nullptr, 10);
        WriteAll(2, std::string(count, 'e'));
        WriteAll(1, std::string(count, 'o'));
        return 0;
    }
    if (mode == "pidfile" && argc > 3)
    {
        std::ofstream(argv[2]) << ::getpid() << '\n';
        SleepMs(std::atol(argv[3]));
        return 0;
    }
    if (mode == "closein")
    {
        ::close(0);
        WriteAll(1, "closed\n");
        SleepMs(10000);
        return 0;
    }
    if (mode == "stop")
    {
        ::raise(SIGSTOP);
        return 0;
    }
    if (mode == "grandchild" && argc > 2)
    {
        if (::fork() == 0)
        {
            std::ofstream(argv[2]) << ::getpid() << '\n';
            SleepMs(30000);
            return 0;
        }
        SleepMs(30000);
        return 0;
    }
    if (mode == "holdpipes" && argc > 3)
    {
        const pid_t parent = ::getpid();
        if (::fork() == 0)
        {
            ::setsid();
            WriteWholeFile(argv[3], std::to_string(parent) + ' ' + std::to_string(::getpid()) + '\n');
            SleepMs(30000);
            return 0;
        }
        WriteAll(2, std::string(std::strtoul(argv[2], nullptr, 10), 'e'));
        SleepMs(30000);
        return 0;
    }
    if (mode == "heldpipe" && argc > 4)
    {
        const int closed = std::strcmp(argv[2], "out") == 0 ? 1 : 2;
        const pid_t holder = ::fork();
        if (holder == 0)
        {
            ::setsid();
            ::close(closed);
            SleepMs(30000);
            return 0;
        }
        WriteWholeFile(argv[4], std::to_string(holder) + '\n');
        WriteAll(1, "out\n");
        WriteAll(2, "err\n");
        return std::atoi(argv[3]);
    }
    if (mode == "leavegrandchild" && argc > 2)
    {
        const pid_t grandchild = ::fork();
        if (grandchild == 0)
        {
            ::close(1);
            ::close(2);
            SleepMs(30000);
            return 0;
        }
        WriteWholeFile(argv[2], std::to_string(grandchild) + '\n');
        return 0;
    }
    if (mode == "readfile" && argc > 3)
    {
        WriteWholeFile(argv[3], std::to_string(::getpid()) + '\n');
        const int file = ::open(argv[2], O_RDONLY);
        char buffer[16];
        return file >= 0 && ::read(file, buffer, sizeof(buffer)) >= 0 ? 0 : 1;
    }
    if (mode == "fds")
    {
        DIR* folder = ::opendir("/proc/self/fd");
        std::string list;
        while (dirent* entry = ::readdir(folder))
        {
            if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != ::dirfd(folder))
            {
                list += (list.empty() ? "" : " ") + std::string(entry->d_name);
            }
        }
        ::closedir(folder);
        WriteAll(1, list);
        return 0;
    }
    if (mode == "ignoreterm")
    {
        ::signal(SIGTERM, SIG_IGN);
        WriteAll(1, "ready\n");
        SleepMs(30000);
        return 0;
    }
    if (mode == "termwrites")
    {
        ::signal(SIGTERM, WriteAndEnd);
        WriteAll(1, "ready\n");
        SleepMs(30000);
        return 0;
    }
    if (mode == "args")
    {
        for (int i = 2; i < argc; ++i)
        {
            WriteAll(1, std::string(argv[i]) + '\0');
        }
        return 0;
    }
    return 100;
}
