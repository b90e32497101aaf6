// VProcessIPC: the process object of a command-line program. On top of VProcess it parses the
// command line through a hook, keeps the exit code for main, installs the termination-signal
// handlers, the sleep notifier and (flag 64) the file-system change notifier, and its DoRun
// serves the main task's messages until the process is asked to quit (a signal, for one). It also
// writes the hand-shake line to a caller that reads the program's standard output.
//
// Choices and limits:
// - The command line is the one main hands to SetCommandLine, kept by pointer: call it first
//   thing in main. Without it the argument list is empty.
// - Arguments whose first five bytes are "-psn_" (a process serial number some launchers add) are
//   left out; the others, the program path first, are decoded as the file layer decodes a file
//   name's bytes (XLinuxFile::DecodeNameBytes): UTF-8, each byte that is not part of well-formed
//   UTF-8 carried as U+DC80 + byte. A path argument therefore names, once encoded back, the very
//   file it named (two names that differ only in such bytes stay two names); shown as text, those
//   units read as U+FFFD.
// - The exit code starts at 1 and becomes 0 after a parse that returns 0 or 2 (2: help or version
//   shown, the program ends successfully without running); anything else leaves 1.
// - Destruction order: change notifier, sleep notifier, signal handling, then the VProcess part.
//   The signal watcher's quit requests stop at the end of Run (DoStopQuitRequests), before any
//   destructor; a process that is destroyed without running stops them only in its own destructor.
#pragma once

#include "toolbox/process/VProcess.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zorn
{

class VCommandLineParser;
class VFileSystemNotifier;
class VSleepNotifier;
class XPosixProcessIPC;

class VProcessIPC : public VProcess
{
public:
    VProcessIPC();
    ~VProcessIPC() override;
    VProcessIPC(const VProcessIPC&) = delete;
    VProcessIPC& operator=(const VProcessIPC&) = delete;

    // The IPC process, or null.
    static VProcessIPC* GetIPC();
    // Stores the command line main received in VProcess::sProcessCommandLineArgc and
    // sProcessCommandLineArgv (a null vector counts 0 arguments); the pointers must stay valid for
    // the process's life.
    static void SetCommandLine(int inArgc, char** inArgv);

    // Once: VProcess start-up, the command line's parse, the signal handlers, with flag 64 the
    // change notifier, the sleep notifier. Later calls return the first result. When a step after
    // the VProcess start-up fails (the process will not run), the logger's task is stopped before
    // returning, so that the destruction that follows races with no task of the process.
    bool Init(uint32_t inFlags) override;
    int32_t GetExitCode() const { return fExitCode; }

    // The first termination signal (SIGTERM, SIGINT, SIGQUIT, or SIGHUP before IgnoreHangUp) the
    // process received, 0 while none, and its name ("SIGTERM", ...; empty while none). A signal
    // also asks the process to quit; a run that does its work inside DoRun asks these between its
    // steps and ends early.
    static int32_t GetInterruptSignal();
    static const char* GetInterruptSignalName();
    // From now on, for the life of the process, a hang-up (SIGHUP: the terminal was closed) no
    // longer ends it: the first one that comes afterwards calls inReport once (unless null), on
    // another thread, so that the program can log it. For a program that means to outlive the
    // terminal it was started from.
    static void IgnoreHangUp(void (*inReport)());
    // What became of a line written to the caller.
    enum class ECallerLine
    {
        kWritten,
        kCallerGone, // the caller closed its end of the pipe before reading
        kFailed
    };
    // The hand-shake with a caller that reads the program's progress on its standard output:
    // writes inLine and a line end there and flushes them. kCallerGone when the caller closed its
    // end before reading (SIGPIPE must be ignored, else it ends the process first), kFailed for
    // any other failure, with the system's text in outCause when given. After a failure the
    // stream takes later writes again.
    static ECallerLine WriteLineToCaller(const std::string& inLine, std::string* outCause = nullptr);
    // Sleeps up to inMs milliseconds, or until a termination signal comes (at once when one came
    // before): whether one has. The handler itself wakes it, whichever thread takes the signal.
    static bool SleepUnlessInterrupted(int32_t inMs);
    // A descriptor that becomes readable when a termination signal comes and stays so, for a wait
    // on other things too to watch (the alert's, VSystem::DisplayNotification); -1 when none
    // could be made. It is the process's: never read or close it.
    static int GetInterruptDescriptor();

    VFileSystemNotifier* GetFileSystemNotifier() const { return fFileSystemNotifier.get(); }
    VSleepNotifier* GetSleepNotifier() const { return fSleepNotifier.get(); }

protected:
    // Registers the program's options and parses: 0 go on, 2 stop without error, anything else
    // an error (the parser has printed its message). Here: 0.
    virtual int32_t DoParseCommandLine(VCommandLineParser& ioParser);
    // Serves the main task's messages, 100 ms at a time, while the process runs.
    void DoRun() override;
    // The signal watcher asks for no quit from now on (a signal still records its interrupt): a
    // derived destructor would otherwise run while the watcher calls QuitAsynchronously.
    void DoStopQuitRequests() override;

private:
    bool fInitDone = false;
    bool fInitResult = false;
    std::unique_ptr<XPosixProcessIPC> fSignals;
    std::unique_ptr<VFileSystemNotifier> fFileSystemNotifier;
    std::unique_ptr<VSleepNotifier> fSleepNotifier;
    int32_t fExitCode = 1;
};

} // namespace zorn
