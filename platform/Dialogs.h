// Alerts shown through a desktop dialog program, for a process that has no user interface of its
// own: zenity when a display is set, else kdialog, each found on PATH and started with an argument
// vector (never a shell). VSystem::DisplayNotification is built on these.
//
// Choices and limits:
// - Without DISPLAY and WAYLAND_DISPLAY, or with neither program installed, nothing is shown: the
//   call returns false and a given answer place gets kDialogAnswerCancelled.
// - Flags: the button set is flags & 15, the default button is chosen by flags 16 and 32, flag 512
//   asks for the warning icon. Sets 1 (OK/Cancel), 2 (Yes/No), 4 (Yes/No/Cancel) and 5
//   (Retry/Ignore/Abort) ask a question; every other set shows one button answering
//   kDialogAnswerOK.
// - zenity has two buttons that can be the default (the OK- and the cancel-labelled one) and an
//   extra button that prints its label and exits 1. Three-button sets place the default button on
//   one of the first two. A closed window cannot be told from the cancel-labelled button, so it
//   answers as that button; an information window that is closed answers kDialogAnswerCancelled.
//   kdialog's yes/no/cancel buttons exit 0, 1 and 2; it cannot choose a default button.
// - Texts: the title is the window title; with an empty title the message alone is shown. Each
//   text is one argument of the form --text=<message>, and zenity gets --no-markup, so "&", "<"
//   and a leading "-" show as typed. kdialog has no switch to turn rich text off: a message that
//   looks like HTML is rendered as such there.
// - The icon is the main bundle's "CFBundleIconFile" in Contents/Resources, when that file exists.
// - A program that ended without showing its dialog is no answer: the call returns false, as
//   where no program is found, and the answer is kDialogAnswerCancelled. zenity documents exit 0
//   (the OK-labelled button), 1 (the cancel-labelled or extra button, a closed window), 5 (its
//   time-out, never asked for here) and -1 (an error); kdialog 0, 1 and 2 for its yes, no and cancel
//   buttons. A program that cannot reach the display named by DISPLAY or WAYLAND_DISPLAY (a stale
//   variable after ssh or sudo, a cron job) says so on its standard error and exits 1 (GTK: "cannot
//   open display") or aborts (Qt: "could not connect to display"). The rule, kept narrow so that a
//   real "No" is never lost: exit 0, and kdialog's exit 2, are answers; exit 1 is an answer unless
//   the program's standard error (its first 4 KiB) says that a display could not be opened or
//   connected to; any other exit (zenity's -1 and 5, a signal) is no answer, the dialog taken as
//   not shown. What the program writes on standard error is read for this alone and not passed on.
// - A synchronous dialog (an answer place given) blocks the calling thread until the program ends;
//   its pipes are read until then, and once it ended only what they hold at that moment (without
//   waiting), so that a process it left behind holding them (a helper of its toolkit) does not
//   keep the call waiting. With a wake descriptor (one the caller makes readable to stop waiting:
//   a process's interrupt latch), the program leads a process group of its own, and the call
//   also ends once the descriptor is readable: SIGTERM to the group, then SIGKILL to the whole
//   group once the program has ended or a few seconds have passed (a helper there that ignores
//   SIGTERM goes too), the program reaped only after that, and the answer
//   kDialogAnswerCancelled, as for an alert the system cancelled; a descriptor readable before
//   the call shows nothing. A program that SIGKILL does not end within two seconds (uninterruptible
//   sleep: a read of a file system whose server does not answer) is not waited for: a thread reaps
//   it once it ends, and the call returns. Its pipes are read until it
//   is reaped and only then closed, so that a program that writes as its handler ends it ends by
//   that handler, never by SIGPIPE. An asynchronous one runs in its own
//   process group and stays on the pending list until it ends (a reaper thread per dialog reaps it) or
//   CancelAllDialogs ends it; it counts as shown once its program started, since nobody waits for its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorn::platform
{

// The answers, as VSystem's ENotificationResponse numbers them.
constexpr int32_t kDialogAnswerNone = 0;
constexpr int32_t kDialogAnswerOK = 1;
constexpr int32_t kDialogAnswerCancel = 2;
constexpr int32_t kDialogAnswerYes = 3;
constexpr int32_t kDialogAnswerNo = 4;
constexpr int32_t kDialogAnswerAbort = 5;
constexpr int32_t kDialogAnswerRetry = 6;
constexpr int32_t kDialogAnswerIgnore = 7;
constexpr int32_t kDialogAnswerCancelled = 8;

enum class DialogProgram
{
    kZenity,
    kKDialog
};

// The arguments of one dialog and how the program's end reads as an answer.
struct DialogCommand
{
    DialogProgram fProgram = DialogProgram::kZenity;
    std::vector<std::string> fArguments; // after argv[0]
    int32_t fAnswerForExit[3] = {kDialogAnswerCancelled, kDialogAnswerCancelled, kDialogAnswerCancelled};
    std::string fExtraLabel; // zenity's extra button, empty when there is none
    int32_t fExtraAnswer = kDialogAnswerCancelled;
};

DialogCommand BuildDialogCommand(DialogProgram inProgram, std::string_view inTitle,
                                 std::string_view inMessage, uint32_t inFlags, std::string_view inIconPath);

// The answer of a program that ended: inExitCode is its exit status (0-255), or -1 when a signal
// ended it; inOutput is what it wrote on its standard output.
int32_t ReadDialogAnswer(const DialogCommand& inCommand, int inExitCode, std::string_view inOutput);

// Whether a program that ended had shown its dialog (above): inExitCode as for ReadDialogAnswer,
// inErrorOutput what it wrote on its standard error.
bool DialogWasShown(const DialogCommand& inCommand, int inExitCode, std::string_view inErrorOutput);

// Shows a dialog (UTF-8 texts). With an answer place the call waits and writes the answer there
// (0 first); without, it returns once the program started. True when a dialog program started
// and, with an answer place, had shown the dialog (also when inWake closed it unanswered). inWake:
// a descriptor whose readability ends a synchronous dialog (above), -1 for none; it is only
// watched, never read.
bool ShowDialog(std::string_view inTitle, std::string_view inMessage, uint32_t inFlags, int32_t* outAnswer,
                int inWake = -1);

// Ends every asynchronous dialog still open: SIGTERM to its process group, then SIGKILL to the
// group once its program ended or after a few seconds, before the program is reaped; returns once
// each is reaped, or, for one that SIGKILL does not end within two seconds, leaves it to its
// reaper thread.
void CancelAllDialogs();

// The asynchronous dialogs still open.
size_t CountPendingDialogs();

} // namespace zorn::platform
