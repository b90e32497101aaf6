#include "platform/Dialogs.h"

#include "platform/Bundle.h"
#include "platform/ChildProcess.h"
#include "platform/StDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zorn::platform
{

namespace
{

constexpr uint32_t kButtonSetMask = 15;
constexpr uint32_t kDefaultFirst = 16;
constexpr uint32_t kDefaultSecond = 32;
constexpr uint32_t kWarningIcon = 512;
// What is kept of a dialog program's standard output (enough for any button label) and of its
// standard error (a toolkit says that it cannot open the display before anything else).
constexpr size_t kMaxOutput = 4096;
// What a dialog program's toolkit says on standard error when it cannot reach the display (GTK:
// "cannot open display: :99"; Qt: "could not connect to display :99"), compared in lower case.
constexpr std::string_view kDisplayFailures[] = {"cannot open display",          "can't open display",
                                                 "unable to open display",       "failed to open display",
                                                 "could not connect to display", "cannot connect to display"};
// How long a dialog program has to end after SIGTERM, before SIGKILL goes to its group.
constexpr auto kTerminationGrace = std::chrono::seconds(3);
// How long its end is awaited after SIGKILL. The kernel ends a process at once on SIGKILL unless
// it sleeps uninterruptibly (a read of a file system whose server does not answer): such a one is
// left to a reaper thread instead of keeping the caller waiting until the sleep ends.
constexpr auto kKillGrace = std::chrono::seconds(2);
// How often a running dialog's end is checked where the kernel gives no pidfd.
constexpr std::chrono::milliseconds kEndCheck(100);

struct Button
{
    const char* fLabel = nullptr;
    int32_t fAnswer = 0;
};

// zenity's question: the OK-labelled button (exit 0), the cancel-labelled one (exit 1, also a
// closed window) and an optional extra button.
struct ZenityLayout
{
    Button fOK;
    Button fCancel;
    Button fExtra; // null label: none
    bool fDefaultCancel = false;
};

const Button kOK{"OK", kDialogAnswerOK};
const Button kCancel{"Cancel", kDialogAnswerCancel};
const Button kYes{"Yes", kDialogAnswerYes};
const Button kNo{"No", kDialogAnswerNo};
const Button kRetry{"Retry", kDialogAnswerRetry};
const Button kIgnore{"Ignore", kDialogAnswerIgnore};
const Button kAbort{"Abort", kDialogAnswerAbort};
const Button kNoButton{nullptr, kDialogAnswerNone};

// The question layouts of the button sets; false for the sets that show one button.
bool GetZenityLayout(uint32_t inFlags, ZenityLayout& outLayout)
{
    bool defaultFirst = (inFlags & kDefaultFirst) != 0;
    switch (inFlags & kButtonSetMask)
    {
    case 1:
        outLayout = {kOK, kCancel, kNoButton, !defaultFirst};
        return true;
    case 2:
        outLayout = {kYes, kNo, kNoButton, !defaultFirst};
        return true;
    case 4:
        switch (inFlags & (kDefaultFirst | kDefaultSecond))
        {
        case kDefaultFirst: // default Yes
            outLayout = {kYes, kCancel, kNo, false};
            break;
        case kDefaultSecond: // default No: it takes the cancel slot, Cancel the extra one
            outLayout = {kYes, kNo, kCancel, true};
            break;
        default: // default Cancel
            outLayout = {kYes, kCancel, kNo, true};
            break;
        }
        return true;
    case 5:
        outLayout = {kRetry, kAbort, kIgnore, false};
        return true;
    default:
        return false;
    }
}

void AddTitleAndIcon(DialogProgram inProgram, std::string_view inTitle, std::string_view inIconPath,
                     DialogCommand& ioCommand)
{
    if (!inTitle.empty())
    {
        ioCommand.fArguments.push_back("--title=" + std::string(inTitle));
    }
    if (!inIconPath.empty())
    {
        const char* option = inProgram == DialogProgram::kZenity ? "--window-icon=" : "--icon=";
        ioCommand.fArguments.push_back(option + std::string(inIconPath));
    }
}

DialogCommand BuildZenityCommand(std::string_view inMessage, uint32_t inFlags)
{
    DialogCommand command;
    std::vector<std::string>& args = command.fArguments;
    ZenityLayout layout;
    bool question = GetZenityLayout(inFlags, layout);
    args.emplace_back(question ? "--question" : "--info");
    args.push_back("--text=" + std::string(inMessage));
    args.emplace_back("--no-markup");
    if (question)
    {
        args.push_back(std::string("--ok-label=") + layout.fOK.fLabel);
        args.push_back(std::string("--cancel-label=") + layout.fCancel.fLabel);
        command.fAnswerForExit[0] = layout.fOK.fAnswer;
        command.fAnswerForExit[1] = layout.fCancel.fAnswer;
        if (layout.fExtra.fLabel != nullptr)
        {
            args.push_back(std::string("--extra-button=") + layout.fExtra.fLabel);
            command.fExtraLabel = layout.fExtra.fLabel;
            command.fExtraAnswer = layout.fExtra.fAnswer;
        }
        if (layout.fDefaultCancel)
        {
            args.emplace_back("--default-cancel");
        }
    }
    else
    {
        command.fAnswerForExit[0] = kDialogAnswerOK;
    }
    if ((inFlags & kWarningIcon) != 0)
    {
        args.emplace_back("--icon-name=dialog-warning");
    }
    return command;
}

DialogCommand BuildKDialogCommand(std::string_view inMessage, uint32_t inFlags)
{
    DialogCommand command;
    std::vector<std::string>& args = command.fArguments;
    bool warning = (inFlags & kWarningIcon) != 0;
    Button yes;
    Button no;
    Button cancel = kNoButton;
    switch (inFlags & kButtonSetMask)
    {
    case 1:
        yes = kOK;
        no = kCancel;
        break;
    case 2:
        yes = kYes;
        no = kNo;
        break;
    case 4:
        yes = kYes;
        no = kNo;
        cancel = kCancel;
        break;
    case 5:
        yes = kRetry;
        no = kIgnore;
        cancel = kAbort;
        break;
    default:
        args.push_back((warning ? "--sorry=" : "--msgbox=") + std::string(inMessage));
        command.fAnswerForExit[0] = kDialogAnswerOK;
        return command;
    }
    const char* kind = cancel.fLabel != nullptr ? (warning ? "--warningyesnocancel=" : "--yesnocancel=")
                                                : (warning ? "--warningyesno=" : "--yesno=");
    args.push_back(kind + std::string(inMessage));
    args.push_back(std::string("--yes-label=") + yes.fLabel);
    args.push_back(std::string("--no-label=") + no.fLabel);
    command.fAnswerForExit[0] = yes.fAnswer;
    command.fAnswerForExit[1] = no.fAnswer;
    if (cancel.fLabel != nullptr)
    {
        args.push_back(std::string("--cancel-label=") + cancel.fLabel);
        command.fAnswerForExit[2] = cancel.fAnswer;
    }
    return command;
}

bool HasDisplay()
{
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != 0) || (wayland != nullptr && *wayland != 0);
}

// The main bundle's icon file, or empty.
std::string FindBundleIcon()
{
    if (!IsMainBundleInsideBundle())
    {
        return {};
    }
    std::optional<std::string> name = GetMainBundleInfoString("CFBundleIconFile");
    if (!name || name->empty() || name->find('/') != std::string::npos)
    {
        return {};
    }
    std::string path = GetMainBundleFolder() + "/Contents/Resources/" + *name;
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? path : std::string();
}

// Whether the child inPid has ended; it is not reaped (a zombie has ended), and one that is no
// child of this process any more (reaped elsewhere) has ended too.
bool HasEnded(pid_t inPid)
{
    siginfo_t info = {};
    if (::waitid(P_PID, static_cast<id_t>(inPid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    {
        return errno == ECHILD;
    }
    return info.si_pid == inPid;
}

// A descriptor that becomes readable when the child inPid ends (a pidfd, close-on-exec), or -1
// where the kernel has none (before Linux 5.3): its end is then checked every kEndCheck.
int OpenEndDescriptor(pid_t inPid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, inPid, 0));
}

// Reads one chunk from the pipe at ioEnd into ioKept (keeping at most kMaxOutput bytes); at its end
// of file, or a failure, ioEnd becomes -1. The bytes read: 0 when nothing was (also for EAGAIN).
size_t ReadChunk(int& ioEnd, std::string& ioKept)
{
    char buffer[1024];
    const ssize_t count = ::read(ioEnd, buffer, sizeof(buffer));
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
    {
        return 0;
    }
    if (count <= 0)
    {
        ioEnd = -1;
        return 0;
    }
    ioKept.append(buffer, std::min(static_cast<size_t>(count), kMaxOutput - ioKept.size()));
    return static_cast<size_t>(count);
}

// A running dialog program's output and error pipes (read ends; -1 once at their end), with what is
// kept of each.
struct DialogPipes
{
    int fEnds[2] = {-1, -1};
    std::string* fKept[2] = {nullptr, nullptr};
};

// Reads what the pipes hold now, and no more (a process still writing into them never keeps this
// reading), without waiting: they are made non-blocking first.
void DrainPipes(DialogPipes& ioPipes)
{
    for (int i = 0; i < 2; ++i)
    {
        int& end = ioPipes.fEnds[i];
        if (end < 0 || ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK) != 0)
        {
            continue;
        }
        int held = 0;
        if (::ioctl(end, FIONREAD, &held) != 0)
        {
            held = 0;
        }
        // One read at least, which also finds the end of file.
        size_t left = static_cast<size_t>(std::max(held, 0));
        size_t got = 0;
        do
        {
            got = ReadChunk(end, *ioPipes.fKept[i]);
            left -= std::min(left, got);
        } while (end >= 0 && got > 0 && left > 0);
    }
}

// Waits up to inLimit for the child inPid to end (inEnd: its OpenEndDescriptor); whether it did.
// Its pipes are read meanwhile, so that it never blocks on a full one, nor meets a closed one (and
// dies of SIGPIPE) while its own handling ends it.
bool AwaitEnd(pid_t inPid, int inEnd, std::chrono::milliseconds inLimit, DialogPipes& ioPipes)
{
    const auto deadline = std::chrono::steady_clock::now() + inLimit;
    for (;;)
    {
        DrainPipes(ioPipes);
        if (HasEnded(inPid))
        {
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
        {
            return false;
        }
        // Negative descriptors are skipped: the pipes at their end, no pidfd.
        pollfd watched[3] = {
            {inEnd, POLLIN, 0}, {ioPipes.fEnds[0], POLLIN, 0}, {ioPipes.fEnds[1], POLLIN, 0}};
        const auto pause = inEnd >= 0 ? left : std::min(left, kEndCheck);
        ::poll(watched, 3, static_cast<int>(pause.count()));
    }
}

enum class DialogWaitEnd
{
    kEnded, // the program ended: reap it
    kWoken, // the wake descriptor became readable first
    kFailed // the pipes could not be watched: nothing more is read
};

// Reads a running dialog program's two pipes (inOutput, inError), keeping the first kMaxOutput
// bytes of each; both are read as they fill, so that a program writing much on one never waits on
// it while the other is read. Once the program has ended, what the pipes hold is read without
// waiting, and no more: a process it left behind may hold them open for as long as it lives. A
// readable inWake (-1: none) ends the wait first.
DialogWaitEnd ReadWhileRunning(pid_t inPid, int inOutput, int inError, int inWake, std::string& outOutput,
                               std::string& outError)
{
    const StDescriptor ended(OpenEndDescriptor(inPid));
    pollfd watched[4] = {
        {inOutput, POLLIN, 0}, {inError, POLLIN, 0}, {ended.Get(), POLLIN, 0}, {inWake, POLLIN, 0}};
    std::string* kept[2] = {&outOutput, &outError};
    for (;;)
    {
        // Negative descriptors are skipped: the pipes at their end, no pidfd, no wake.
        const int timeout = ended.IsOpen() ? -1 : static_cast<int>(kEndCheck.count());
        if (::poll(watched, 4, timeout) < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return DialogWaitEnd::kFailed;
        }
        if (watched[3].fd >= 0 && watched[3].revents != 0)
        {
            return DialogWaitEnd::kWoken;
        }
        for (int i = 0; i < 2; ++i)
        {
            if (watched[i].fd >= 0 && watched[i].revents != 0)
            {
                ReadChunk(watched[i].fd, *kept[i]);
            }
        }
        if ((!ended.IsOpen() || watched[2].revents != 0) && HasEnded(inPid))
        {
            break;
        }
    }
    // What the program wrote before it ended is in the pipes now; reading stops when they are
    // empty, whoever else still holds them.
    DialogPipes pipes{{watched[0].fd, watched[1].fd}, {&outOutput, &outError}};
    DrainPipes(pipes);
    return DialogWaitEnd::kEnded;
}

// Ends a synchronous dialog's program that leads its own process group, and all it started there:
// SIGTERM to the group; once the program ended, or past kTerminationGrace, SIGKILL to the group,
// so that a helper there that ignores SIGTERM goes too. The program is reaped only after that: its
// pid, and so its group's, cannot be reused until then. Its pipes stay open and are read until
// then: a program that writes while its handler ends it (a toolkit's last words on standard error)
// ends as it means to, not by SIGPIPE before its handler is done. One that SIGKILL does not end
// within kKillGrace is reaped in the background once it ends.
void EndDialogProgram(pid_t inPid, DialogPipes& ioPipes)
{
    const StDescriptor ended(OpenEndDescriptor(inPid));
    ::kill(-inPid, SIGTERM);
    AwaitEnd(inPid, ended.Get(), kTerminationGrace, ioPipes);
    ::kill(-inPid, SIGKILL);
    if (AwaitEnd(inPid, ended.Get(), kKillGrace, ioPipes))
    {
        WaitForChild(inPid);
    }
    else
    {
        ReapChildInBackground(inPid);
    }
}

// Whether inWake (-1: none) is readable now.
bool IsReadable(int inWake)
{
    pollfd wake{inWake, POLLIN, 0};
    return inWake >= 0 && ::poll(&wake, 1, 0) > 0 && wake.revents != 0;
}

int ExitCodeOf(int inWaitStatus)
{
    return inWaitStatus >= 0 && WIFEXITED(inWaitStatus) ? WEXITSTATUS(inWaitStatus) : -1;
}

// The asynchronous dialogs still open. A pid stays here until its reaper has seen it end, and the
// reaper takes it out (under the mutex) before it reaps it: while listed, the pid and its process
// group cannot have been reused, so signalling a listed pid reaches the dialog and nothing else.
// While a cancellation runs, a reaper that saw its program end keeps it listed and unreaped (in
// fEnded) until the cancellation has sent its group SIGKILL.
struct PendingDialogs
{
    std::mutex fMutex;
    std::condition_variable fChanged;
    std::vector<pid_t> fPids;
    std::vector<pid_t> fEnded; // listed, ended and not yet reaped
    int fCancellations = 0;

    bool IsPending(pid_t inPid) const { return std::find(fPids.begin(), fPids.end(), inPid) != fPids.end(); }
    bool HasEnded(pid_t inPid) const
    {
        return std::find(fEnded.begin(), fEnded.end(), inPid) != fEnded.end();
    }
};

// Never destroyed: reaper threads may still run while the program exits.
PendingDialogs& ThePendingDialogs()
{
    static auto* sPending = new PendingDialogs;
    return *sPending;
}

void ReapPendingDialog(pid_t inPid)
{
    siginfo_t info;
    // WNOWAIT: the child stays a zombie, its pid reserved, until it is off the list.
    while (::waitid(P_PID, static_cast<id_t>(inPid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR)
    {
    }
    PendingDialogs& pending = ThePendingDialogs();
    std::unique_lock lock(pending.fMutex);
    pending.fEnded.push_back(inPid);
    pending.fChanged.notify_all();
    pending.fChanged.wait(lock, [&] { return pending.fCancellations == 0; });
    std::erase(pending.fEnded, inPid);
    std::erase(pending.fPids, inPid);
    WaitForChild(inPid);
    pending.fChanged.notify_all();
}

bool ShowAsynchronously(const std::string& inProgram, const DialogCommand& inCommand)
{
    SpawnSettings settings;
    settings.fNewProcessGroup = true;
    PendingDialogs& pending = ThePendingDialogs();
    std::lock_guard lock(pending.fMutex);
    pid_t pid = SpawnProgram(inProgram, inCommand.fArguments, settings);
    if (pid < 0)
    {
        return false;
    }
    pending.fPids.push_back(pid);
    try
    {
        std::thread(ReapPendingDialog, pid).detach();
    }
    catch (...)
    {
        // Nothing would ever reap it: end it now rather than leave it untracked.
        std::erase(pending.fPids, pid);
        ::kill(-pid, SIGKILL);
        WaitForChild(pid);
        return false;
    }
    return true;
}

bool ShowSynchronously(const std::string& inProgram, const DialogCommand& inCommand, int inWake,
                       int32_t& outAnswer)
{
    int outputEnds[2];
    if (::pipe2(outputEnds, O_CLOEXEC) != 0)
    {
        return false;
    }
    int errorEnds[2];
    if (::pipe2(errorEnds, O_CLOEXEC) != 0)
    {
        ::close(outputEnds[0]);
        ::close(outputEnds[1]);
        return false;
    }
    SpawnSettings settings;
    settings.fStandardOutput = outputEnds[1];
    settings.fStandardError = errorEnds[1];
    // A dialog that may be ended leads a process group, so that what it started ends with it.
    settings.fNewProcessGroup = inWake >= 0;
    pid_t pid = SpawnProgram(inProgram, inCommand.fArguments, settings);
    ::close(outputEnds[1]);
    ::close(errorEnds[1]);
    // The read ends close only once the program is reaped (below), never while it may still write.
    StDescriptor output(outputEnds[0]);
    StDescriptor errors(errorEnds[0]);
    if (pid < 0)
    {
        return false;
    }
    std::string said;
    std::string errorSaid;
    const DialogWaitEnd end = ReadWhileRunning(pid, output.Get(), errors.Get(), inWake, said, errorSaid);
    if (end == DialogWaitEnd::kWoken)
    {
        // Shown, and closed unanswered.
        DialogPipes pipes{{output.Get(), errors.Get()}, {&said, &errorSaid}};
        EndDialogProgram(pid, pipes);
        outAnswer = kDialogAnswerCancelled;
        return true;
    }
    if (end == DialogWaitEnd::kFailed)
    {
        // Nothing reads the pipes while the program is awaited: closed, a write fails rather than
        // blocking it for ever.
        output.Reset(-1);
        errors.Reset(-1);
    }
    const int exitCode = ExitCodeOf(WaitForChild(pid));
    if (!DialogWasShown(inCommand, exitCode, errorSaid))
    {
        return false;
    }
    outAnswer = ReadDialogAnswer(inCommand, exitCode, said);
    return true;
}

} // namespace

DialogCommand BuildDialogCommand(DialogProgram inProgram, std::string_view inTitle,
                                 std::string_view inMessage, uint32_t inFlags, std::string_view inIconPath)
{
    DialogCommand command = inProgram == DialogProgram::kZenity ? BuildZenityCommand(inMessage, inFlags)
                                                                : BuildKDialogCommand(inMessage, inFlags);
    command.fProgram = inProgram;
    AddTitleAndIcon(inProgram, inTitle, inIconPath, command);
    return command;
}

int32_t ReadDialogAnswer(const DialogCommand& inCommand, int inExitCode, std::string_view inOutput)
{
    if (inExitCode == 1 && !inCommand.fExtraLabel.empty())
    {
        std::string_view firstLine = inOutput.substr(0, inOutput.find('\n'));
        if (firstLine == inCommand.fExtraLabel)
        {
            return inCommand.fExtraAnswer;
        }
    }
    if (inExitCode >= 0 && inExitCode <= 2)
    {
        return inCommand.fAnswerForExit[inExitCode];
    }
    return kDialogAnswerCancelled;
}

bool DialogWasShown(const DialogCommand& inCommand, int inExitCode, std::string_view inErrorOutput)
{
    if (inExitCode == 0 || (inExitCode == 2 && inCommand.fProgram == DialogProgram::kKDialog))
    {
        return true;
    }
    if (inExitCode != 1)
    {
        return false;
    }
    std::string lower(inErrorOutput);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char inByte) { return inByte >= 'A' && inByte <= 'Z' ? inByte - 'A' + 'a' : inByte; });
    return std::none_of(std::begin(kDisplayFailures), std::end(kDisplayFailures),
                        [&](std::string_view inFailure)
                        { return lower.find(inFailure) != std::string::npos; });
}

bool ShowDialog(std::string_view inTitle, std::string_view inMessage, uint32_t inFlags, int32_t* outAnswer,
                int inWake)
{
    if (outAnswer != nullptr)
    {
        *outAnswer = kDialogAnswerNone;
    }
    else
    {
        inWake = -1; // nothing waits for an asynchronous dialog
    }
    std::string program;
    DialogProgram kind = DialogProgram::kZenity;
    if (HasDisplay() && !IsReadable(inWake))
    {
        program = SearchExecutable("zenity");
        if (program.empty())
        {
            kind = DialogProgram::kKDialog;
            program = SearchExecutable("kdialog");
        }
    }
    bool shown = false;
    if (!program.empty())
    {
        DialogCommand command = BuildDialogCommand(kind, inTitle, inMessage, inFlags, FindBundleIcon());
        shown = outAnswer != nullptr ? ShowSynchronously(program, command, inWake, *outAnswer)
                                     : ShowAsynchronously(program, command);
    }
    if (!shown && outAnswer != nullptr)
    {
        // Nothing was shown: the caller reads "cancelled", never an answer left unwritten.
        *outAnswer = kDialogAnswerCancelled;
    }
    return shown;
}

void CancelAllDialogs()
{
    PendingDialogs& pending = ThePendingDialogs();
    std::unique_lock lock(pending.fMutex);
    ++pending.fCancellations;
    const std::vector<pid_t> signalled = pending.fPids;
    auto allEnded = [&]
    {
        return std::all_of(signalled.begin(), signalled.end(),
                           [&](pid_t pid) { return !pending.IsPending(pid) || pending.HasEnded(pid); });
    };
    for (pid_t pid : signalled)
    {
        ::kill(-pid, SIGTERM);
    }
    pending.fChanged.wait_for(lock, kTerminationGrace, allEnded);
    // Every group goes, also where its program ended on SIGTERM and left a helper that ignores it:
    // the programs are listed and unreaped until the reapers go on below.
    for (pid_t pid : signalled)
    {
        if (pending.IsPending(pid))
        {
            ::kill(-pid, SIGKILL);
        }
    }
    pending.fChanged.wait_for(lock, kKillGrace, allEnded);
    --pending.fCancellations;
    pending.fChanged.notify_all();
    // The reapers reap what has ended; a program that SIGKILL did not end (uninterruptible sleep)
    // stays with its reaper, which reaps it once it ends.
    pending.fChanged.wait_for(lock, kKillGrace,
                              [&]
                              {
                                  return std::none_of(signalled.begin(), signalled.end(),
                                                      [&](pid_t pid) { return pending.HasEnded(pid); });
                              });
}

size_t CountPendingDialogs()
{
    PendingDialogs& pending = ThePendingDialogs();
    std::lock_guard lock(pending.fMutex);
    return pending.fPids.size();
}

} // namespace zorn::platform
