// A file whose reads wait in the kernel until the test lets them go, for tests of what a process
// does with a child that no signal ends: a reader of StFuseStall's file, once its read reached the
// server, sleeps uninterruptibly (SIGKILL stays pending) until Release. The server is the
// fuse_stall program (tests/programs/fuse_stall.cpp), run for the life of the object; its path
// comes from FUSE_STALL_PROGRAM, which the test target defines. Needs root and /dev/fuse: IsMounted
// is false, with the reason in GetReason, where the mount cannot be made.
#pragma once

#include "tests/TestTime.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

extern char** environ;

namespace zorn::test
{

class StFuseStall
{
public:
    // Mounts the file system at inMountPoint (made when missing).
    explicit StFuseStall(const std::string& inMountPoint) : fMountPoint(inMountPoint)
    {
        if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0)
        {
            fReason = "needs root and /dev/fuse";
            return;
        }
        std::error_code ignored;
        std::filesystem::create_directories(inMountPoint, ignored);
        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0)
        {
            fReason = "no pipe";
            return;
        }
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        const char* argv[] = {FUSE_STALL_PROGRAM, fMountPoint.c_str(), nullptr};
        if (::posix_spawn(&fServer, FUSE_STALL_PROGRAM, &actions, nullptr, const_cast<char**>(argv),
                          environ) != 0)
        {
            fServer = -1;
        }
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        fLines = output[0];
        if (fServer < 0)
        {
            fReason = "fuse_stall could not be started";
            return;
        }
        if (_ReadLine(std::chrono::seconds(20)) != "ready")
        {
            fReason = "the FUSE mount could not be made here";
            _Stop();
        }
    }
    ~StFuseStall()
    {
        _Stop();
        if (fLines >= 0)
        {
            ::close(fLines);
        }
    }
    StFuseStall(const StFuseStall&) = delete;
    StFuseStall& operator=(const StFuseStall&) = delete;

    bool IsMounted() const { return fServer > 0; }
    const std::string& GetReason() const { return fReason; }
    // The file whose reads are held.
    std::string GetStallFile() const { return fMountPoint + "/stall"; }

    // Waits (inTimeout scaled) until a read of the file by inPid (any process when 0) is held;
    // whether one is.
    bool WaitForHeldRead(pid_t inPid, std::chrono::milliseconds inTimeout)
    {
        const auto deadline = DeadlineIn(inTimeout);
        for (;;)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
            {
                return false;
            }
            const std::string line = _ReadLine(left, false);
            if (line.rfind("held ", 0) == 0 && (inPid == 0 || line == "held " + std::to_string(inPid)))
            {
                return true;
            }
            if (line.empty() && fLines < 0)
            {
                return false;
            }
        }
    }

    // Answers every held read and every later one at once.
    void Release()
    {
        if (fServer > 0)
        {
            ::kill(fServer, SIGUSR1);
        }
    }

private:
    // The next line the server wrote, without its line feed; empty at the deadline or at its end.
    std::string _ReadLine(std::chrono::milliseconds inTimeout, bool inScale = true)
    {
        const auto deadline = std::chrono::steady_clock::now() + (inScale ? Scaled(inTimeout) : inTimeout);
        std::string line;
        while (fLines >= 0)
        {
            if (const size_t end = fPending.find('\n'); end != std::string::npos)
            {
                line = fPending.substr(0, end);
                fPending.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd watched{fLines, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0)
            {
                return {};
            }
            char buffer[256];
            const ssize_t got = ::read(fLines, buffer, sizeof(buffer));
            if (got <= 0)
            {
                ::close(fLines);
                fLines = -1;
                return {};
            }
            fPending.append(buffer, static_cast<size_t>(got));
        }
        return line;
    }

    // Lets every held read go, unmounts and reaps the server (which only answers and leaves).
    void _Stop()
    {
        if (fServer > 0)
        {
            ::kill(fServer, SIGTERM);
            // It answers what it holds and leaves at once; a server that does not is killed.
            int status = 0;
            const auto deadline = DeadlineIn(std::chrono::seconds(10));
            while (::waitpid(fServer, &status, WNOHANG) == 0)
            {
                if (std::chrono::steady_clock::now() > deadline)
                {
                    ::kill(fServer, SIGKILL);
                    ::waitpid(fServer, &status, 0);
                    break;
                }
                ::poll(nullptr, 0, 10);
            }
            fServer = -1;
        }
        ::umount2(fMountPoint.c_str(), MNT_DETACH);
    }

    std::string fMountPoint;
    std::string fReason;
    pid_t fServer = -1;
    int fLines = -1;
    std::string fPending;
};

} // namespace zorn::test
