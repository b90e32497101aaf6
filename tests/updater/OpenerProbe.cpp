// A stand-in application for the opener's tests. In the folder named by $ZQ_PROBE_DIR it writes
// "report" (its pid and session id, then each open descriptor and what it points to, then what
// each standard descriptor lets it do: "stdio <n> <kind> fchdir=… openat=… read=… write=…"), "argv"
// (its arguments after argv[0], each followed by a NUL) and "cwd" (the device and inode of its
// working folder, whose path may be too long to read), then "ready". It then keeps running until
// the test creates "release" (at most 20 s), and writes "done" before it ends.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace
{

std::string DescribeDescriptors()
{
    std::string text;
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr)
    {
        return "unreadable\n";
    }
    while (const dirent* entry = ::readdir(folder))
    {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || std::atoi(name.c_str()) == ::dirfd(folder))
        {
            continue;
        }
        char target[4096] = {};
        const ssize_t length = ::readlink(("/proc/self/fd/" + name).c_str(), target, sizeof(target) - 1);
        text += "fd " + name + " " + std::string(target, length > 0 ? static_cast<size_t>(length) : 0) + "\n";
    }
    ::closedir(folder);
    return text;
}

void OnAlarm(int) {}

// What the standard descriptor inFd is and lets this program do: its kind (fstat), whether a
// folder is reached through it (fchdir, openat), what a read gives and whether a write goes
// through, blocks (an alarm ends it) or raises SIGPIPE.
std::string DescribeStandardDescriptor(int inFd, int inHome)
{
    struct stat status = {};
    const char* kind = "closed";
    if (::fstat(inFd, &status) == 0)
    {
        kind = S_ISDIR(status.st_mode)    ? "folder"
               : S_ISREG(status.st_mode)  ? "file"
               : S_ISCHR(status.st_mode)  ? "char"
               : S_ISFIFO(status.st_mode) ? "fifo"
                                          : "other";
    }
    const bool entered = ::fchdir(inFd) == 0;
    if (entered)
    {
        [[maybe_unused]] const int back = ::fchdir(inHome);
    }
    const int opened = ::openat(inFd, ".", O_RDONLY | O_CLOEXEC);
    if (opened >= 0)
    {
        ::close(opened);
    }
    struct sigaction alarm = {};
    alarm.sa_handler = OnAlarm; // no SA_RESTART: a blocked call ends with EINTR
    ::sigaction(SIGALRM, &alarm, nullptr);
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::sigprocmask(SIG_BLOCK, &pipeSignal, nullptr);
    char byte = 0;
    ::alarm(2);
    const ssize_t got = ::read(inFd, &byte, 1);
    const int readError = errno;
    const ssize_t put = ::write(inFd, "x", 1);
    const int writeError = errno;
    ::alarm(0);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    const bool raised = sigismember(&pending, SIGPIPE) == 1;
    std::string text = "stdio " + std::to_string(inFd) + " " + kind;
    text += entered ? " fchdir=ok" : " fchdir=refused";
    text += opened >= 0 ? " openat=ok" : " openat=refused";
    text += got == 0             ? " read=eof"
            : got > 0            ? " read=data"
            : readError == EINTR ? " read=blocked"
                                 : " read=refused";
    text += raised                ? " write=signal"
            : put == 1            ? " write=ok"
            : writeError == EINTR ? " write=blocked"
                                  : " write=refused";
    return text + "\n";
}

bool Exists(const std::string& inPath)
{
    return ::access(inPath.c_str(), F_OK) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* folder = std::getenv("ZQ_PROBE_DIR");
    if (folder == nullptr)
    {
        return 2;
    }
    const std::string base = folder;
    std::string descriptors = DescribeDescriptors();
    const int home = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int fd = 0; fd <= 2; ++fd)
    {
        descriptors += DescribeStandardDescriptor(fd, home);
    }
    std::ofstream(base + "/report") << "pid " << ::getpid() << "\nsid " << ::getsid(0) << "\n" << descriptors;
    struct stat here = {};
    if (::stat(".", &here) == 0)
    {
        std::ofstream(base + "/cwd") << here.st_dev << " " << here.st_ino;
    }
    {
        std::ofstream arguments(base + "/argv", std::ios::binary);
        for (int index = 1; index < argc; ++index)
        {
            arguments << argv[index] << '\0';
        }
    }
    std::ofstream(base + "/ready.tmp") << "ready";
    std::rename((base + "/ready.tmp").c_str(), (base + "/ready").c_str());
    for (int wait = 0; wait < 2000 && !Exists(base + "/release"); ++wait)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ofstream(base + "/done") << "done";
    return 0;
}
