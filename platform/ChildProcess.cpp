#include "platform/ChildProcess.h"

#include "platform/ProcessSelf.h"
#include "platform/StDescriptor.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <linux/close_range.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zorn::platform
{

namespace
{

constexpr size_t kMaxCandidateLength = 1024;

bool IsExecutableStatus(const struct stat& inInfo)
{
    if (!S_ISREG(inInfo.st_mode))
    {
        return false;
    }
    if (inInfo.st_uid == ::geteuid())
    {
        return (inInfo.st_mode & S_IXUSR) != 0;
    }
    if (inInfo.st_gid == ::getegid())
    {
        return (inInfo.st_mode & S_IXGRP) != 0;
    }
    return (inInfo.st_mode & S_IXOTH) != 0;
}

bool IsExecutableFile(const std::string& inPath)
{
    struct stat info;
    return ::stat(inPath.c_str(), &info) == 0 && IsExecutableStatus(info);
}

// What SpawnProgramAt starts, made before the fork so that the child only reads it.
struct ProgramAt
{
    int fFolder;
    const char* fName;
    const char* fShownPath;    // "" when none was given
    const char* fRelativeName; // "./<name>", for a script started from its folder
    char* const* fArgv;
    int fNull; // what the standard numbers not given are put on (OpenNullStream)
};

// Starts a script whose interpreter could not open it through the folder's descriptor: by the
// path that shows it, else (none given, or one longer than the system takes) from its folder, the
// working folder then, by a name relative to it. The exec's errno when neither runs.
int ExecScript(const ProgramAt& inProgram)
{
    if (inProgram.fShownPath[0] != '\0')
    {
        ::execve(inProgram.fShownPath, inProgram.fArgv, environ);
        if (errno != ENAMETOOLONG)
        {
            return errno;
        }
    }
    if (::fchdir(inProgram.fFolder) != 0)
    {
        return errno;
    }
    ::syscall(SYS_execveat, AT_FDCWD, inProgram.fRelativeName, inProgram.fArgv, environ, AT_SYMLINK_NOFOLLOW);
    return errno;
}

// The child's side of SpawnProgramAt, between fork and exec: only calls that are safe in a child
// of a process with threads. Never returns: the exec's failure goes to inStatus as an errno value.
[[noreturn]] void ExecInChild(const ProgramAt& inProgram, const SpawnSettings& inSettings, int inStatus)
{
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (int number = 1; number < NSIG; ++number)
    {
        if (number != SIGKILL && number != SIGSTOP)
        {
            ::sigaction(number, &standard, nullptr); // those the C library keeps fail, and stay as they are
        }
    }
    if (inSettings.fNewSession)
    {
        ::setsid();
    }
    else if (inSettings.fNewProcessGroup)
    {
        ::setpgid(0, 0);
    }
    sigset_t noSignals;
    sigemptyset(&noSignals);
    ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
    int failure = 0;
    // The given descriptors first (output, then error), so that one among 0-2 is taken before it is
    // replaced.
    if (inSettings.fStandardOutput >= 0 && ::dup2(inSettings.fStandardOutput, STDOUT_FILENO) < 0)
    {
        failure = errno;
    }
    if (inSettings.fStandardError >= 0 && ::dup2(inSettings.fStandardError, STDERR_FILENO) < 0)
    {
        failure = errno;
    }
    const int null = inProgram.fNull;
    if (::dup2(null, STDIN_FILENO) < 0 ||
        (inSettings.fStandardError < 0 && ::dup2(null, STDERR_FILENO) < 0) ||
        (inSettings.fStandardOutput < 0 && ::dup2(null, STDOUT_FILENO) < 0))
    {
        failure = errno;
    }
    // Every other descriptor goes at the exec (the folder and the status pipe are needed until then).
    if (failure == 0 && ::syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
    {
        rlimit limit = {};
        const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 65536;
        for (rlim_t fd = STDERR_FILENO + 1; fd < last && fd < INT_MAX; ++fd)
        {
            ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        }
    }
    if (failure == 0)
    {
        ::syscall(SYS_execveat, inProgram.fFolder, inProgram.fName, inProgram.fArgv, environ,
                  AT_SYMLINK_NOFOLLOW);
        failure = errno;
        // A script: its interpreter could not open it through a descriptor that the exec closes.
        if (failure == ENOENT)
        {
            failure = ExecScript(inProgram);
        }
    }
    while (::write(inStatus, &failure, sizeof(failure)) < 0 && errno == EINTR)
    {
    }
    ::_exit(127);
}

// Owns the attributes and file actions of one spawn.
class SpawnPlan
{
public:
    SpawnPlan()
    {
        fAttributesReady = ::posix_spawnattr_init(&fAttributes) == 0;
        fActionsReady = ::posix_spawn_file_actions_init(&fActions) == 0;
    }
    ~SpawnPlan()
    {
        if (fAttributesReady)
        {
            ::posix_spawnattr_destroy(&fAttributes);
        }
        if (fActionsReady)
        {
            ::posix_spawn_file_actions_destroy(&fActions);
        }
    }
    SpawnPlan(const SpawnPlan&) = delete;
    SpawnPlan& operator=(const SpawnPlan&) = delete;

    // 0, or the errno that keeps the program from starting.
    int Prepare(const SpawnSettings& inSettings)
    {
        if (!fAttributesReady || !fActionsReady)
        {
            return ENOMEM;
        }
        sigset_t noSignals;
        sigemptyset(&noSignals);
        sigset_t allSignals;
        sigfillset(&allSignals);
        sigdelset(&allSignals, SIGKILL);
        sigdelset(&allSignals, SIGSTOP);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (inSettings.fNewSession)
        {
            flags |= POSIX_SPAWN_SETSID;
        }
        else if (inSettings.fNewProcessGroup)
        {
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        bool ok = ::posix_spawnattr_setsigmask(&fAttributes, &noSignals) == 0 &&
                  ::posix_spawnattr_setsigdefault(&fAttributes, &allSignals) == 0 &&
                  ::posix_spawnattr_setpgroup(&fAttributes, 0) == 0 &&
                  ::posix_spawnattr_setflags(&fAttributes, flags) == 0;
        // The given descriptors first (output, then error), as in ExecInChild; /dev/null or its
        // stand-in is opened here, unless given, and closes at the exec.
        int null = inSettings.fNullStream;
        if (null < 0)
        {
            fNull.Reset(OpenNullStream(O_CLOEXEC));
            if (!fNull.IsOpen())
            {
                return errno;
            }
            null = fNull.Get();
        }
        const int output = inSettings.fStandardOutput >= 0 ? inSettings.fStandardOutput : null;
        const int error = inSettings.fStandardError >= 0 ? inSettings.fStandardError : null;
        ok = ok && ::posix_spawn_file_actions_adddup2(&fActions, output, STDOUT_FILENO) == 0 &&
             ::posix_spawn_file_actions_adddup2(&fActions, error, STDERR_FILENO) == 0 &&
             ::posix_spawn_file_actions_adddup2(&fActions, null, STDIN_FILENO) == 0;
        // Descriptors opened without close-on-exec by any thread (ours or a library's) stay out.
        ok = ok && ::posix_spawn_file_actions_addclosefrom_np(&fActions, STDERR_FILENO + 1) == 0;
        return ok ? 0 : ENOMEM;
    }

    // glibc's posix_spawn returns only once the child's exec has succeeded or failed, and then
    // returns the exec's error: a pid means the program runs.
    pid_t Spawn(const std::string& inProgram, const std::vector<std::string>& inArguments, int& outError)
    {
        std::vector<char*> argv;
        argv.reserve(inArguments.size() + 2);
        argv.push_back(const_cast<char*>(inProgram.c_str()));
        for (const std::string& argument : inArguments)
        {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        pid_t pid = -1;
        outError = ::posix_spawn(&pid, inProgram.c_str(), &fActions, &fAttributes, argv.data(), environ);
        return outError == 0 ? pid : -1;
    }

private:
    posix_spawnattr_t fAttributes;
    posix_spawn_file_actions_t fActions;
    bool fAttributesReady = false;
    bool fActionsReady = false;
    StDescriptor fNull; // what the child's standard descriptors not given are put on, when opened here
};

} // namespace

std::string SearchExecutable(std::string_view inName)
{
    if (inName.empty())
    {
        return {};
    }
    std::string name(inName);
    if (name.find('\0') != std::string::npos)
    {
        return {};
    }
    if (name.find('/') != std::string::npos)
    {
        char resolved[PATH_MAX];
        if (::realpath(name.c_str(), resolved) == nullptr || !IsExecutableFile(resolved))
        {
            return {};
        }
        return resolved;
    }
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "";
    while (!folders.empty())
    {
        size_t colon = folders.find(':');
        std::string_view folder = folders.substr(0, colon);
        folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
        if (folder.empty())
        {
            continue;
        }
        std::string candidate(folder);
        if (candidate.back() != '/')
        {
            candidate += '/';
        }
        candidate += name;
        if (candidate.size() <= kMaxCandidateLength && IsExecutableFile(candidate))
        {
            return candidate;
        }
    }
    return {};
}

pid_t SpawnProgram(const std::string& inProgram, const std::vector<std::string>& inArguments,
                   const SpawnSettings& inSettings, int* outError)
{
    int failure = 0;
    SpawnPlan plan;
    pid_t pid = -1;
    if (inProgram.empty())
    {
        failure = ENOENT;
    }
    else
    {
        failure = plan.Prepare(inSettings);
        if (failure == 0)
        {
            pid = plan.Spawn(inProgram, inArguments, failure);
        }
    }
    if (outError != nullptr)
    {
        *outError = failure;
    }
    return pid;
}

bool IsExecutableFileAt(int inFolder, const std::string& inName)
{
    struct stat info;
    return ::fstatat(inFolder, inName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && IsExecutableStatus(info);
}

pid_t SpawnProgramAt(int inFolder, const std::string& inName, const std::string& inShownPath,
                     const std::vector<std::string>& inArguments, const SpawnSettings& inSettings,
                     int* outError)
{
    int failure = 0;
    pid_t pid = -1;
    std::vector<char*> argv;
    argv.reserve(inArguments.size() + 2);
    argv.push_back(const_cast<char*>(inShownPath.empty() ? inName.c_str() : inShownPath.c_str()));
    for (const std::string& argument : inArguments)
    {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const std::string relativeName = "./" + inName;
    // Made before the fork: the child only puts it in place.
    StDescriptor ownNull(inSettings.fNullStream < 0 ? OpenNullStream(O_CLOEXEC) : -1);
    const int nullError = errno;
    const int null = inSettings.fNullStream >= 0 ? inSettings.fNullStream : ownNull.Get();
    const ProgramAt program{inFolder, inName.c_str(), inShownPath.c_str(), relativeName.c_str(), argv.data(),
                            null};
    int status[2] = {-1, -1};
    if (inName.empty() || inName.find('/') != std::string::npos)
    {
        failure = EINVAL;
    }
    else if (null < 0)
    {
        failure = nullError;
    }
    else if (::pipe2(status, O_CLOEXEC) != 0)
    {
        failure = errno;
    }
    else
    {
        pid = ::fork();
        if (pid == 0)
        {
            ExecInChild(program, inSettings, status[1]);
        }
        failure = pid < 0 ? errno : 0;
        ::close(status[1]);
        // The write end closes at the child's exec: the end of file confirms the start.
        ssize_t count = -1;
        while (pid > 0 && (count = ::read(status[0], &failure, sizeof(failure))) < 0 && errno == EINTR)
        {
        }
        ::close(status[0]);
        if (pid > 0 && count != 0)
        {
            failure = count == static_cast<ssize_t>(sizeof(failure)) && failure != 0 ? failure : ECHILD;
            WaitForChild(pid);
            pid = -1;
        }
    }
    if (outError != nullptr)
    {
        *outError = failure;
    }
    return pid;
}

int WaitForChild(pid_t inPid)
{
    int status = 0;
    pid_t result;
    do
    {
        result = ::waitpid(inPid, &status, 0);
    } while (result < 0 && errno == EINTR);
    return result == inPid ? status : -1;
}

void ReapChildInBackground(pid_t inPid)
{
    try
    {
        std::thread([inPid] { WaitForChild(inPid); }).detach();
    }
    catch (...)
    {
        // Without a thread the child is reaped when it has ended already; otherwise it stays a
        // zombie until this process ends, which is all that is lost.
        ::waitpid(inPid, nullptr, WNOHANG);
    }
}

} // namespace zorn::platform
