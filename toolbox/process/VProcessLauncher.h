// VProcessLauncher: starts a child program without a shell, feeds its standard input, collects
// its standard output and error, waits for it or kills it (alone or with its process group) and
// reports its exit status. A facade over the POSIX back end (XPosixProcessLauncher.h, which lists
// the system choices); the static ExecuteCommandLine and ExecuteArguments do a whole run in one call.
//
// Splitting a command line (CreateArgumentsFromFullCommandLine, ExecuteCommandLine), on its UTF-8
// form, with no fixed-size buffer:
// - Blanks (spaces only; a tab is an ordinary character) separate arguments.
// - An argument starting with '"' or '\'' runs to the next unescaped same quote or to the end of
//   the text; the quotes are dropped, the other quote and blanks inside are ordinary. The character
//   right after a closing quote is dropped too (normally the separating blank), so one glued to it
//   is lost. '' gives an empty argument.
// - A backslash escapes the next character (it is removed, the character kept as it is), but only
//   from an argument's third character on (inside the quotes for a quoted one): "a\ b" gives "a\"
//   and "b", "ab\ c" gives "ab c". An escaping backslash at the end of the text is removed.
// - The first argument is the program: a name without '/' is searched on PATH only.
//
// Exit status: the exit code (0-255), -127 when a signal ended the child, -1 when its status was
// lost (reaped elsewhere), kStatusNotEnded when SIGKILL has not ended it (below).
//
// Reading a child's output never outlasts the child by more than a short grace (the back end's
// kOutputGraceMs, a second): what a process it left behind holds open (a program in a session of
// its own, a daemon) keeps nobody waiting, and the child is reported with its own status.
//
// A time limit (SetWaitClosingChildProcess, or VProcessRunLimits for ExecuteArguments) counts from
// the start: past it the child's process group is killed (SIGKILL), the reading of its output ends
// and Shutdown waits at most a few seconds more for the child's end (the back end's kKillGraceMs),
// reaps it and raises VE_PROCESS_TIMED_OUT. A program the child started in a session or group of
// its own is not killed. A child that ended within its limit is never timed out, also where the
// limit passes before Shutdown: nothing is killed then.
//
// Every wait for a child is bounded once it was sent SIGKILL: a child that SIGKILL does not end
// (held by the kernel in an uninterruptible wait) gets kStatusNotEnded, Shutdown raises
// VE_PROCESS_TIMED_OUT, and the child is reaped once it ends, by a later IsRunning, Shutdown or
// Start, or by a later start of any launcher once this one is gone.
#pragma once

#include "toolbox/kernel/base/VObject.h"
#include "toolbox/kernel/memory/VMemoryBuffer.h"
#include "toolbox/process/posix/XPosixProcessLauncher.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zorn
{

class VFilePath;

// Raised by Shutdown when the time limit killed the child.
constexpr VError VE_PROCESS_TIMED_OUT = MakeVError(kCOMPONENT_ZORN, 8);

// Bounds of one run of ExecuteArguments.
struct VProcessRunLimits
{
    // Milliseconds from the start after which the child's group is killed (above);
    // kNoTimeLimit: none.
    int32_t fTimeLimitMs = XPosixProcessLauncher::kNoTimeLimit;
    // Bytes kept of each of the child's output and error: the rest is read and dropped, so the
    // child never blocks on a full pipe.
    size_t fKeptBytes = SIZE_MAX;
};

class VProcessLauncher : public VObject
{
public:
    // Option of ExecuteCommandLine and ExecuteArguments: return once the child started, without
    // waiting for it or reading its output (a child still running is reaped by a later start).
    static constexpr uint32_t kDontWait = 2;
    // The exit status of a child that SIGKILL has not ended.
    static constexpr int32_t kStatusNotEnded = XPosixProcessLauncher::kStatusNotEnded;

    VProcessLauncher();
    ~VProcessLauncher() override;
    VProcessLauncher(const VProcessLauncher&) = delete;
    VProcessLauncher& operator=(const VProcessLauncher&) = delete;

    void SetDefaultDirectory(const VFilePath& inFolder);
    void SetEnvironmentVariable(const VString& inName, const VString& inValue);
    void SetEnvironmentVariables(const EnvVarNamesAndValuesMap& inVariables);
    void SetBinaryPath(const VString& inBinaryPath);
    void CreateArgumentsFromFullCommandLine(const VString& inCommandLine);
    // With inQuote the argument is wrapped in double quotes, which reach the child as they are.
    void AddArgument(const VString& inArgument, bool inQuote = false);
    void ClearArguments();
    const std::vector<VString>& GetArguments() const;
    void SetWaitClosingChildProcess(int32_t inMilliseconds);
    void SetRedirectStandardInput(bool inRedirect);
    void SetRedirectStandardOutput(bool inRedirect);
    void SetQuoteArgumentsIfNeeded(bool inQuote);
    void EnableProcessTreeKill();

    int32_t Start();
    int32_t Start(const EnvVarNamesAndValuesMap& inEnvironment);
    void CloseStandardInput();
    int32_t WriteToChild(const void* inData, uint32_t inLength, bool inCloseAfter = false);
    int32_t WaitForData();
    int32_t ReadFromChild(char* outBuffer, uint32_t inLength);
    int32_t ReadErrorFromChild(char* outBuffer, uint32_t inLength);
    int32_t ReadFromChildAndShutdown(ProcessReadCallback inOutput, ProcessReadCallback inError);
    // Appends the child's output and error, read in pieces of up to 4096 bytes, until both end, the
    // time limit passes, or the grace after the child's end does. Both pipes are drained together, so a child
    // writing much to one never blocks; the bytes of a stream without a buffer are dropped, and so are a
    // piece that a buffer cannot take and what comes after the first inKeptBytes bytes of a stream.
    void ReadStd(VMemoryBuffer<>* outOutput, VMemoryBuffer<>* outError, size_t inKeptBytes = SIZE_MAX);

    int32_t GetPid() const;
    bool IsRunning();
    int32_t Shutdown(bool inKill = false, bool inTreeKill = false);
    int32_t GetExitStatus() const;
    static bool KillProcess(int32_t inPid);

    // Runs a command line: split, started, fed with inInput (its standard input is then closed),
    // output and error read into the buffers given, then Shutdown without kill. Every pointer may
    // be null. *outExitStatus is 0 at once and the child's status once the run succeeded.
    // *outLauncher receives the launcher (also after a failed start), else it is deleted. 0, or
    // the error of Start.
    static int32_t ExecuteCommandLine(const VString& inCommandLine, uint32_t inOptions,
                                      const VMemoryBuffer<>* inInput, VMemoryBuffer<>* outOutput,
                                      VMemoryBuffer<>* outError, const EnvVarNamesAndValuesMap* inEnvironment,
                                      const VFilePath* inWorkingDirectory, int32_t* outExitStatus,
                                      VProcessLauncher** outLauncher,
                                      const std::vector<VString>* inExtraArguments = nullptr,
                                      bool inQuoteArguments = true, bool inTreeKill = false);
    // The same for a program and its arguments (after argument 0) as they stand: nothing is split,
    // quoted or dropped, empty arguments included; within inLimits (unless kDontWait), so that a
    // run that waits never waits longer than its time limit (and the grace after it), and its
    // buffers never hold more than the bytes kept. The working folder may be given as the path the
    // system gives a folder this process holds open (/proc/self/fd/<n>, VFolderDesc's access
    // path): the child changes to it before its descriptors are closed.
    static int32_t ExecuteArguments(const VString& inBinaryPath, const std::vector<VString>& inArguments,
                                    uint32_t inOptions, const VMemoryBuffer<>* inInput,
                                    VMemoryBuffer<>* outOutput, VMemoryBuffer<>* outError,
                                    const EnvVarNamesAndValuesMap* inEnvironment,
                                    const VFilePath* inWorkingDirectory, int32_t* outExitStatus,
                                    VProcessLauncher** outLauncher, bool inTreeKill = false,
                                    const VProcessRunLimits& inLimits = {});

private:
    // The steps of a run after the arguments are set.
    static int32_t _Execute(std::unique_ptr<VProcessLauncher> inLauncher, uint32_t inOptions,
                            const VMemoryBuffer<>* inInput, VMemoryBuffer<>* outOutput,
                            VMemoryBuffer<>* outError, const EnvVarNamesAndValuesMap* inEnvironment,
                            const VFilePath* inWorkingDirectory, int32_t* outExitStatus,
                            VProcessLauncher** outLauncher, bool inTreeKill,
                            const VProcessRunLimits& inLimits);

    std::unique_ptr<XPosixProcessLauncher> fLauncher;
};

} // namespace zorn
