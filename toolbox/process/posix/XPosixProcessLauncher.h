// POSIX back end of the process launcher, the only folder of the process layer that calls the
// system for it: the portable facade (VProcessLauncher) uses the C and C++ libraries only.
//
// XPosixProcessLauncher starts one child program at a time without a shell, with posix_spawn, and
// talks to it through pipes. Choices and limits:
// - The child leads a new process group, starts with an empty signal mask and every signal at its
//   default action (what this process blocks or ignores, SIGPIPE say, does not leak into it) and
//   inherits no descriptor beyond 0-2. Every pipe is made close-on-exec; the parent's read ends are
//   non-blocking, its write end to the child's input is blocking. A standard stream that is not
//   redirected is inherited, unless it is an O_PATH descriptor (this process's last stand-in for a
//   missing /dev/null, ProcessSelf.h, through which every file could be reached): the child then
//   gets a null stream there (platform::OpenNullStream), and is not started where none can be made.
// - A program name without '/' is searched on PATH only (empty entries skipped: never the current
//   folder); when it is not there Start gives ENOENT. A name with '/' is used as it stands, a
//   relative one from the working folder.
// - The program path and the arguments go to the system as file names do (XLinuxFile's name
//   bytes): a path holding bytes that are not UTF-8 reaches the child as those bytes.
// - The exit is watched through a pidfd, in the same poll as the pipes (without one, where the
//   kernel refuses it, the end is looked for every 30 ms); no wait spins. Reaping asks for ended
//   children only (a stopped child is still running). Exit status: the exit code (0-255), -127 for
//   a child ended by a signal, -1 when the child was reaped elsewhere (SIGCHLD ignored) and its
//   status is lost, kStatusNotEnded for a child that SIGKILL has not ended (below).
// - A pipe at its end is closed at once and never watched again (poll would report it for ever).
//   Once the child has ended, its output is read for kOutputGraceMs more at most: what a process
//   it left behind (a daemon, a program in a session of its own) holds open keeps nobody waiting.
//   WaitForPipes then gives up and closes both pipes; WaitForData closes what has nothing to read.
// - Group signals (tree kill, time limit) go to the stored group only while the child is unreaped,
//   so a reused group is never hit. With tree kill enabled an ended child stays unreaped until
//   Shutdown (or destruction), so that the group's SIGKILL of a tree kill reaches every member
//   before the leader is reaped, whether the leader ended before or not.
// - The time limit runs on a thread of its own that waits on a condition variable; Shutdown and
//   the destructor cancel it. At the limit it kills the child's group (SIGKILL) and marks the run
//   timed out only where the child still runs: a child that ended within its limit is reported with
//   its own status, and the limit then kills nothing (its group is the tree kill's to end).
//   Under a time limit the waits of a whole run end with it: WaitForPipes gives up at the limit
//   (output that a process outside the killed group holds open keeps nobody waiting), and
//   Shutdown waits for the killed child's end and for the asynchronous reading at most
//   kKillGraceMs more. WaitForData waits for the child's end, which the kill brings.
// - Shutdown with kill sends SIGTERM, then SIGQUIT, then SIGKILL, each followed by up to 5 s of
//   waiting, while the output and error pipes stay open and are read (what they bring is
//   dropped); they close once the child has ended, so that a child writing as its handler ends it
//   is not ended by SIGPIPE first.
// - A child that SIGKILL (of the time limit, or of Shutdown with kill) has not ended within its
//   grace is held by the kernel (an uninterruptible wait). Shutdown then reports kStatusNotEnded,
//   raises VE_PROCESS_TIMED_OUT and keeps the child: IsRunning, a later Shutdown (which does not
//   wait for it again) or Start reaps it once it ends; Start and the destructor, where it still
//   runs, hand it to the watch set, which later starts reap. No wait for such a child is unbounded
//   and none is left a zombie for good.
// - Asynchronous reading runs on one thread that calls both callbacks. Shutdown waits for it until
//   the grace after the child's end (and the kill grace after a time limit), then stops it; the
//   destructor stops one still running at once.
// - Writing to a child that closed its input returns -1 with EPIPE; SIGPIPE is held back in the
//   calling thread only, the process's disposition is not changed.
// Used by one task at a time; the watch set of children to reap later is process-wide.
#pragma once

#include "toolbox/kernel/base/VObject.h"
#include "toolbox/kernel/strings/VString.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zorn
{

// Orders strings by their UTF-16 units (no collation): environment names are compared as bytes.
struct VStringLessCompareStrict
{
    bool operator()(const VString& inA, const VString& inB) const
    {
        return inA.CompareToStringRaw(inB) == CR_SMALLER;
    }
};

using EnvVarNamesAndValuesMap = std::map<VString, VString, VStringLessCompareStrict>;

// Receives each chunk read from a child's output or error stream.
using ProcessReadCallback = std::function<void(const char* inData, size_t inLength)>;

class XPosixProcessLauncher : public VObject
{
public:
    static constexpr int32_t kNoTimeLimit = 0x7FFFFFFF;
    // How long Shutdown waits for the end of a child that the time limit killed.
    static constexpr int32_t kKillGraceMs = 5000;
    // How long the reading of a child's output goes on once the child has ended. Its own last
    // bytes are in the pipes already, and what it started that ends with it (a pipeline's last
    // stage, a helper flushing its output) writes within milliseconds, also on a loaded machine;
    // a process that keeps the pipes open beyond that (a daemon the child left running) is not
    // part of the child's run, and a second is a delay that the caller (the updater's restart,
    // say) does not notice.
    static constexpr int32_t kOutputGraceMs = 1000;
    // The exit status of a child that SIGKILL has not ended: no exit code, nor -127 (ended by a
    // signal), nor -1 (status lost).
    static constexpr int32_t kStatusNotEnded = -2;
    // WaitForData's bits.
    static constexpr int32_t kOutputReadable = 1;
    static constexpr int32_t kErrorReadable = 2;
    static constexpr int32_t kChildGone = 4;

    XPosixProcessLauncher();
    ~XPosixProcessLauncher() override;
    XPosixProcessLauncher(const XPosixProcessLauncher&) = delete;
    XPosixProcessLauncher& operator=(const XPosixProcessLauncher&) = delete;

    // A UTF-8 POSIX path; empty keeps the parent's folder.
    void SetDefaultDirectory(const std::string& inPosixPath);
    // Empty names are ignored.
    void SetEnvironmentVariable(const VString& inName, const VString& inValue);
    void SetEnvironmentVariables(const EnvVarNamesAndValuesMap& inVariables);
    // Stores the path and makes it argument 0.
    void SetBinaryPath(const VString& inBinaryPath);
    // Splits the text (SplitCommandLine) into the arguments; the first becomes the binary path.
    void CreateArgumentsFromFullCommandLine(const VString& inCommandLine);
    // Appends an argument; an empty one is ignored.
    void AddArgument(const VString& inArgument);
    // The binary path and every argument as given, empty ones included (argument vectors).
    void SetArgumentVector(const VString& inBinaryPath, const std::vector<VString>& inArguments);
    void ClearArguments();
    const std::vector<VString>& GetArguments() const { return fArguments; }
    const std::string& GetBinaryPath() const { return fBinaryPath; }

    // Milliseconds: 0 does not wait for the child in Shutdown; kNoTimeLimit waits without limit;
    // anything else kills the child's group that long after Start.
    void SetWaitClosingChildProcess(int32_t inMilliseconds) { fWaitTime = inMilliseconds; }
    void SetRedirectStandardInput(bool inRedirect) { fRedirectStandardInput = inRedirect; }
    // Covers standard output and standard error together.
    void SetRedirectStandardOutput(bool inRedirect) { fRedirectStandardOutput = inRedirect; }
    // Stored only: no shell runs, so arguments are never quoted here.
    void SetQuoteArgumentsIfNeeded(bool inQuote) { fQuoteArguments = inQuote; }
    void EnableProcessTreeKill() { fTreeKill = true; }

    // Spawns the child with the launcher's environment (empty: the process's own), or with
    // inEnvironment. 0, -1 when a pipe cannot be made or the start is not confirmed, else the
    // error number of the spawn.
    int32_t Start();
    int32_t Start(const EnvVarNamesAndValuesMap& inEnvironment);

    void CloseStandardInput();
    // One write; -1 without data, child or input pipe (errno EPIPE once the child closed it).
    int32_t WriteToChild(const void* inData, uint32_t inLength, bool inCloseAfter);
    // Waits until output or error is readable or the child is gone: kOutputReadable,
    // kErrorReadable, kChildGone (the child ended; its status is recorded; also once the grace
    // after its end has passed, the pipes with nothing to read then closed). 0 on failure.
    int32_t WaitForData();
    // Waits until the output or error pipe is readable or at its end; false when both are closed,
    // once the time limit has passed, or once the grace after the child's end has (both pipes are
    // then closed).
    bool WaitForPipes();
    // One non-blocking read: the byte count, 0 when nothing is ready, -1 at the end, on error, or
    // for a closed pipe, a null buffer or a 0 length. A pipe at its end or failing is closed.
    int32_t ReadFromChild(char* outBuffer, uint32_t inLength);
    int32_t ReadErrorFromChild(char* outBuffer, uint32_t inLength);
    // Reads output and error on a thread that calls the callbacks (an empty one drops its bytes),
    // then Shutdown without kill.
    int32_t ReadFromChildAndShutdown(ProcessReadCallback inOutput, ProcessReadCallback inError);

    int32_t GetPid() const { return fPid; }
    int32_t GetExitStatus() const { return fExitStatus; }
    // Reaps the child without blocking when it has ended.
    bool IsRunning();
    // Ends the work with the child (waiting, then closing, then killing with inKill or leaving it
    // to be reaped later); raises ('zorn', 8) when the time limit killed it, or when SIGKILL has
    // not ended it (kStatusNotEnded, the child kept). 0.
    int32_t Shutdown(bool inKill, bool inTreeKill);

    // SIGTERM to the pid; false when it cannot be sent or the pid is not positive (0 and -1
    // would signal a whole group).
    static bool KillProcess(int32_t inPid);

    // Splits a UTF-8 command line as the launcher does (see VProcessLauncher.h for the rules).
    static std::vector<std::string> SplitCommandLine(const std::string& inText);

private:
    class TimeLimit;
    class Reader;
    class WaitGroup;

    // Finds a name without '/' on PATH; false when it is not there (nothing is started then).
    bool _ResolveBinaryPath();
    int32_t _Spawn(const EnvVarNamesAndValuesMap& inEnvironment);
    void _CloseAllPipes();
    // Records the exit of the unreaped child when it has ended, and when its end was first seen;
    // reaps it unless tree kill keeps it. Whether it has ended. Never blocks.
    bool _CheckEnded();
    // Reaps a child kept unreaped (tree kill), and forgets it.
    void _ReapKept();
    // Gives the unreaped child to the watch set, which later starts reap.
    void _HandOver();
    // The time limit's expiry, on its thread: kills the group of a child that still runs.
    void _OnTimeLimit();
    // SIGKILL or another signal to the stored group, while the child is unreaped.
    void _SignalGroup(int inSignal);
    // Sends the signal (to the group in tree mode) and waits up to inLimitMs for the end, reading
    // and dropping the child's output and error meanwhile (_DropOutput).
    bool _TerminateWithSignal(int inSignal, int inLimitMs, bool inTreeMode);
    // One read of what the output and error pipes hold, dropped; a pipe at its end is closed.
    void _DropOutput();
    // Waits for the child's exit (recording it): under a time limit until kKillGraceMs after it,
    // else without limit; not at all for a child that SIGKILL did not end.
    void _WaitForExit();
    // Milliseconds left before inExtraMs after the time limit, for poll: -1 without a time limit,
    // 0 once it has passed.
    int _LimitTimeout(int32_t inExtraMs) const;
    // Milliseconds left of the grace after the child's end: -1 before its end is seen.
    int _GraceTimeout() const;
    void _CancelTimeLimit();
    void _CloseChannels(bool inStopAtOnce);
    void _EndRun();

    std::string fWorkingDirectory;
    EnvVarNamesAndValuesMap fEnvironment;
    std::string fBinaryPath;
    std::vector<VString> fArguments;
    bool fIsRunning = false;
    int32_t fExitStatus = 0;
    int32_t fPid = 0;
    int32_t fWaitTime = kNoTimeLimit;
    int fInput[2] = {-1, -1};
    int fOutput[2] = {-1, -1};
    int fError[2] = {-1, -1};
    int fPidFd = -1;
    bool fRedirectStandardInput = true;
    bool fRedirectStandardOutput = true;
    bool fQuoteArguments = true;
    bool fTreeKill = false;
    // Shared with the time-limit thread: the unreaped child (0 once reaped) and its group target.
    std::mutex fReapMutex;
    int32_t fUnreapedPid = 0;
    int32_t fNegatedPid = 0;
    std::shared_ptr<std::atomic<bool>> fTimedOut;
    std::unique_ptr<TimeLimit> fTimeLimit;
    bool fHasDeadline = false; // the time limit of the running child, when it has one
    std::chrono::steady_clock::time_point fDeadline;
    bool fEndSeen = false; // the child's end, when first seen: the grace counts from it
    std::chrono::steady_clock::time_point fEndSeenAt;
    bool fGaveUp = false;              // SIGKILL did not end the child within its grace; it is kept
    std::unique_ptr<WaitGroup> fGroup; // made on first need
    std::unique_ptr<Reader> fReader;
};

} // namespace zorn
