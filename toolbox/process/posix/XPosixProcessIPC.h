// POSIX back end of the process framework: the termination signals of a command-line process,
// and the line it writes to a caller that reads its standard output.
//
// XPosixProcessIPC turns SIGTERM, SIGINT, SIGQUIT and SIGHUP into an orderly quit of the process
// object (VProcess::QuitAsynchronously), so that its main loop ends and the normal shut-down runs.
// Choices and limits:
// - Init installs one handler for the four signals, in that order, and stops at the first
//   failure: each blocks the three others while it runs; all restart interrupted calls, and
//   SIGQUIT is reset to its default action on delivery, so a second SIGQUIT ends the process.
// - The handler does only async-signal-safe work: with no process object it does nothing; for
//   SIGINT it writes "\n (ctrl-c has been received - quit)\n\n" to standard output with write(2);
//   then it writes the signal number to a self-pipe. A watcher thread, started by the first Init,
//   reads the pipe and asks the process object to quit, so the message always comes first.
// - The handler also records the first termination signal (GetInterruptSignal) and writes a byte
//   into an interrupt latch, a pipe nobody reads: WaitForInterrupt polls its read end, so a wait
//   ends the moment a signal comes, whichever thread takes it, and every later wait at once. A
//   long operation asks GetInterruptSignal between its steps, and a wait on other things too
//   watches the latch (GetInterruptDescriptor). The record is kept for the life of the process;
//   the latch is made by Init or by the first wait.
// - A program that means to outlive its terminal says so with IgnoreHangUp: from then on SIGHUP
//   is no termination signal (no record, no latch, no quit) and the first one is reported once,
//   through the function given, on the watcher thread. The handler stays installed, so that a
//   program started later inherits SIGHUP at its default action, not ignored; a call it
//   interrupts that does not restart (poll, a timed sleep) returns early, as for any handled
//   signal. A SIGHUP that comes as the process ends may go unreported. There is no way back.
// - Not signalfd: that needs the signals blocked in every thread, threads exist before Init.
// - The handlers, the pipe and the watcher stay for the life of the process. The watcher asks for
//   a quit, or reports a hang-up, only while an object whose Init succeeded is armed: Disarm (or
//   the destructor) waits for a quit or report in progress and none starts after it, so a signal
//   that comes while the process shuts down (a second SIGTERM, say) never reaches a process object
//   or a task being destroyed. The process object's owner disarms before the process object's
//   destruction begins: a destructor of a class derived from VProcess would otherwise run while
//   the watcher calls the object.
#pragma once

#include "toolbox/kernel/base/VObject.h"

#include <cstdint>
#include <string>

namespace zorn
{

class XPosixProcessIPC : public VObject
{
public:
    XPosixProcessIPC() = default;
    ~XPosixProcessIPC() override;
    XPosixProcessIPC(const XPosixProcessIPC&) = delete;
    XPosixProcessIPC& operator=(const XPosixProcessIPC&) = delete;

    // Whether all four handlers are installed; the object is then armed.
    bool Init();
    // The watcher no longer acts for this object; it waits for a quit request or report in
    // progress. The handlers stay, and still record a termination signal.
    void Disarm();

    // The first termination signal (SIGTERM, SIGINT, SIGQUIT, or SIGHUP before IgnoreHangUp) the
    // process received while a process object existed; 0 before any. It stays set for the life of
    // the process.
    static int GetInterruptSignal();
    // "SIGTERM", "SIGINT", "SIGQUIT" or "SIGHUP"; empty for any other number.
    static const char* GetSignalName(int inSignal);
    // From now on, for the life of the process, SIGHUP is ignored; the first one that comes
    // afterwards calls inReport (unless null) once, on the watcher thread, while an object whose
    // Init succeeded is alive. A report given before is kept.
    static void IgnoreHangUp(void (*inReport)());
    // Sleeps up to inMs milliseconds, returning as soon as a termination signal has come (at once
    // when one came before); whether one has.
    static bool WaitForInterrupt(int32_t inMs);
    // The interrupt latch's read end (made on first use), readable once a termination signal has
    // come; -1 when no pipe could be made. Nobody reads it.
    static int GetInterruptDescriptor();

    // Writes inLine and "\n" on standard output (stdio) and flushes; false when that failed, with
    // outCallerGone set for a reader that closed its end (EPIPE) and the system's text in
    // outCause. The stream's error state is cleared either way.
    static bool WriteLineToStandardOutput(const std::string& inLine, bool& outCallerGone,
                                          std::string& outCause);

    // The calling process's ID.
    static int32_t GetSystemID();
    // Whether a process of that ID exists: a signal 0 reaches it or fails for another reason than
    // its absence (a process of another user).
    static bool IsProcessRunning(int32_t inProcessID);

private:
    bool fArmed = false; // counted among the objects the watcher serves
};

} // namespace zorn
