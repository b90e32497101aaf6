// The engine's run: one whole update on the main task, its log file, and the notification that
// tells the user about a failure.
//
// Choices and limits:
// - Every error of the run is kept on one context that outlives the run (the entry point reads
//   its newest error for the exit status); the context is silent, so the errors reach the
//   process logger only through this run's own lines.
// - A log folder that cannot be had (made, opened, reached through a loop of links) costs the
//   file log, never the update: the folder's errors are dropped. A log file that cannot be opened
//   in an existing folder fails the run before anything is touched, and the alert is then shown
//   even under "silent".
// - The log folder is held open from the start of the run (VFolderDesc::OpenGuarded), its path
//   walked from "/": a symbolic link on the way is followed only where it belongs to root or to
//   the user the run is. Another user's link costs the file log, never the update.
// - A run given a log folder that gets no log file says so once on standard error, and why:
//   another user's link, or the system's cause that the folder's or the file's open gave. A run
//   given no log folder says nothing: it asked for no log.
// - A log record that cannot be written (no space, an I/O error) is lost; the outcome and the
//   exit status do not change. The first loss is said once on standard error (from the task that
//   wrote; once the caller's hand-shake put the standard streams on /dev/null it goes nowhere),
//   and the failure alert says how many records the log file lacks and why. A later record that
//   can be written goes to the file again.
// - The notification names the log file only when the file logger really started, and always
//   by its first file ("_1.txt"), also when the log has rolled over since; where the log passed over
//   an item somebody put under that name (never written through), by the piece it began in.
// - Every failed run writes the alert's lines (the newest error, the log file's path where there
//   is one, the records the log file lacks) on standard error, each as one line, before any alert
//   is shown: under "silent" too, and also where the alert is then shown, so that a failure is
//   said where the log file, the alert or both are missing (no log folder given, no display, a
//   display variable naming no display). Once the caller's hand-shake put the standard streams on
//   /dev/null they go nowhere. "silent" keeps the alert alone away.
// - A run ended by a termination signal fails (exit status 2) without the alert. One that comes
//   while the alert waits for its answer (or just before it shows) closes it, its program ended,
//   and the run ends as an interrupted run: it logs so, pushes 'UPZq' 130 and writes that
//   error's lines on standard error after the failure's. A SIGHUP once the caller was told to
//   quit is no termination signal (VProcessIPC::IgnoreHangUp): the alert stays.
// - An error whose text could not be loaded (the bundle's texts not found) is said by the newest
//   sentence the run logged, which says the cause in words (DescribeFailure), never by its bare
//   code alone where the run logged one.
// - Answering Yes opens the log file in the desktop's default application (xdg-open, detached).
// - The first line is written to the file as soon as it is logged; the later lines go with the
//   process logger's batches and its last flush.
#include "platform/DefaultApplication.h"
#include "toolbox/files/VFileError.h"
#include "toolbox/files/VFolderDesc.h"
#include "toolbox/files/VGuardedPath.h"
#include "toolbox/files/linux/XLinuxFile.h"
#include "toolbox/intl/VLocalizationManager.h"
#include "toolbox/kernel/errors/VErrorBase.h"
#include "toolbox/kernel/errors/VErrorContext.h"
#include "toolbox/kernel/system/VSystem.h"
#include "toolbox/kernel/values/VTime.h"
#include "toolbox/kernel/values/VValueBag.h"
#include "toolbox/process/VLog4jMsgFileLogger.h"
#include "updater/UpdaterErrors.h"
#include "updater/UpdaterLog.h"
#include "updater/VUpdateEngine.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace zorn
{

namespace
{

// The current local date and time in the international manager's short styles.
void FormatNow(VString& outDate, VString& outTime)
{
    VTime now;
    VTime::Now(now);
    now.FormatByOS(outDate, outTime, false);
}

// The text of the first system failure on the context ("too many levels of symbolic links"), as
// the file layer's errors give it with their "cause"; empty when it holds none.
VString SystemCause(const VErrorContext* inContext)
{
    if (inContext != nullptr)
    {
        for (VErrorBase* error : inContext->GetErrorList())
        {
            if (VString cause = GetNativeCause(error->GetError()); !cause.IsEmpty())
            {
                return cause;
            }
        }
    }
    return {};
}

// Says why the run has no log file: inFormat's two %S take the log folder's path and
// " (<cause>)", or nothing without a cause.
void SayNoLogFile(const char* inFormat, const VString& inFolder, const VString& inCause)
{
    VString cause;
    if (!inCause.IsEmpty())
    {
        cause.Printf(" (%S)", &inCause);
    }
    VString text;
    text.Printf(inFormat, &inFolder, &cause);
    SayOnStandardError(text);
}

} // namespace

bool VUpdateEngine::_InitLog()
{
    if (!fLogFolder.IsValid() || !fLogFolder.IsFolder())
    {
        return false;
    }
    // Held from here on: the log files are made in this folder by name, whatever its path names
    // later. A folder that cannot be had (nor made) leaves the run without a file log, not failed:
    // its errors are dropped here instead of reaching the run's context, their system cause said.
    auto folder = std::make_shared<VFolderDesc>();
    VGuardedRefusal refusal;
    VError opened = VE_OK;
    VString folderCause; // the system's, of a folder that cannot be had
    {
        StErrorContextInstaller dropped(false, true);
        opened = folder->OpenGuarded(fLogFolder, true, &refusal);
        folderCause = SystemCause(dropped.GetContext());
    }
    const VString shown = fLogFolder.GetPath(FPS_POSIX);
    if (refusal.fKind == VGuardedRefusal::EKind::kLink)
    {
        VString text;
        const VString link = refusal.fItem.GetPath(FPS_POSIX);
        text.Printf("no log file: the log folder is reached through %S, a symbolic link of another user (uid "
                    "%u), which is not followed; the update goes on without a log file",
                    &link, static_cast<unsigned>(refusal.fOwner));
        SayOnStandardError(text);
        return false;
    }
    if (opened != VE_OK || !folder->IsOpen())
    {
        SayNoLogFile(
            "no log file: the log folder %S could not be opened or made%S; the update goes on without a "
            "log file",
            shown, folderCause);
        return false;
    }

    VTime now;
    VTime::Now(now);
    int16_t year = 0;
    int16_t month = 0;
    int16_t day = 0;
    int16_t hour = 0;
    int16_t minute = 0;
    int16_t second = 0;
    int16_t millisecond = 0;
    now.GetLocalTime(year, month, day, hour, minute, second, millisecond);
    char name[64];
    std::snprintf(name, sizeof(name), "%04d-%02d-%02d_%02d-%02d-%02d_log", year, month, day, hour, minute,
                  second);

    _DeInitLog();
    fFileLogger =
        new VLog4jMsgFileLogger(std::shared_ptr<const VFolderDesc>(std::move(folder)), VString(name));
    // On the task that wrote: it only writes a line.
    fFileLogger->SetLossObserver(
        [shown](VError inCause)
        {
            const VString cause = GetNativeCause(inCause);
            VString text;
            text.Printf("the log file in %S could not be written (%S): its records are lost until it can be "
                        "written again; the update does not depend on its log",
                        &shown, &cause);
            SayOnStandardError(text);
        });
    fFileLogger->Start();
    const bool started = fFileLogger->IsStarted();
    if (!started)
    {
        SayNoLogFile("no log file: none could be opened in %S%S; the run stops with nothing changed", shown,
                     GetNativeCause(fFileLogger->GetStartFailure()));
        _PushRetainedError(new VErrorBase(VE_UPDATER_LOG_NOT_STARTED));
    }
    return started;
}

void VUpdateEngine::DoRun()
{
    StErrorContextInstaller run(true, true);
    VErrorContext* context = run.GetContext();
    auto failed = [context] { return context != nullptr && !context->IsEmpty(); };
    ForgetLoggedError();

    _InitLog();
    if (failed())
    {
        // The user must learn that nothing was done, whatever the caller asked.
        fSilent = false;
    }

    VString date;
    VString time;
    FormatNow(date, time);
    LogInfo("Updater starting - %S - %S", &date, &time);
    // The first line goes to the file at once, not with the logger's next batch: it tells that the
    // updater started, also when the run is then killed or hangs before the batch.
    if (ILogger* logger = GetLogger(); logger != nullptr)
    {
        logger->Flush();
    }
    // The texts of the run's errors and alert; every error so far is described after this.
    _InitLocalizationManager();

    if (!failed())
    {
        _ApplyUpdate();
    }

    DumpErrorStack(context, true);

    FormatNow(date, time);
    if (!failed())
    {
        LogInfo("Update successful - %S - %S", &date, &time);
        return;
    }
    LogInfo("Update failed - %S - %S", &date, &time);
    // Whoever stopped the run with a signal knows it: no alert then.
    _NotifyFailure(context->GetLast(), !fSilent && context->Find(VE_UPDATER_INTERRUPTED) == nullptr);
}

std::vector<VString> VUpdateEngine::_FailureLines(VErrorBase* inNewest, std::string& outLogFile)
{
    // The newest error, then what the log file adds.
    std::vector<VString> lines{DescribeFailure(inNewest)};

    VString logPath; // shown
    outLogFile.clear();
    if (fFileLogger != nullptr && fFileLogger->IsStarted())
    {
        VFilePath path;
        fFileLogger->GetLogFolderPath(path);
        VString logName;
        fFileLogger->GetLogName(logName);
        VLog4jMsgFileLogger::BuildLogFileName(VString(logName), std::max(1, fFileLogger->GetFirstLogNumber()),
                                              logName);
        if (path.ToSubFile(logName))
        {
            path.GetPosixPath(logPath);
            outLogFile = XLinuxFile::AllocatePosixPathFromFilePath(path);
        }
    }
    if (!logPath.IsEmpty())
    {
        VString hint = LocalizeString(VString("MoreInformationsAvailableInLogFile"),
                                      "More information is available in the log file '{LogFilePath}'");
        if (!hint.IsEmpty())
        {
            VRefPtr<VValueBag> values(new VValueBag(), true);
            values->SetString(VValueBag::StKey("LogFilePath"), logPath);
            hint.Format(values.Get(), true);
            lines.push_back(hint);
        }
    }

    // The records logged so far reach the file, or are known lost, before the log is judged.
    if (ILogger* logger = GetLogger(); logger != nullptr && !logPath.IsEmpty())
    {
        logger->Flush();
    }
    if (const uint64_t lost = !logPath.IsEmpty() ? fFileLogger->GetLostRecords() : 0; lost > 0)
    {
        VString lack =
            LocalizeString(VString("LogFileLostRecords"),
                           "The log file lacks {count} records, which could not be written to it: {cause}.");
        if (!lack.IsEmpty())
        {
            VRefPtr<VValueBag> values(new VValueBag(), true);
            VString count;
            count.FromLong8(static_cast<int64_t>(lost));
            values->SetString(VValueBag::StKey("count"), count);
            values->SetString(VValueBag::StKey("cause"), GetNativeCause(fFileLogger->GetLossCause()));
            lack.Format(values.Get(), true);
            lines.push_back(lack);
        }
    }
    return lines;
}

void VUpdateEngine::_NotifyFailure(VErrorBase* inNewest, bool inShowAlert)
{
    std::string logFile; // opened: the bytes the file has, also where they are not UTF-8
    const std::vector<VString> lines = _FailureLines(inNewest, logFile);

    // Whoever started the run may be at a terminal or read a cron job's mail, where no alert
    // reaches: the lines go there first, also before an alert that waits for its answer.
    for (const VString& line : lines)
    {
        SayOnStandardError(line);
    }
    if (!inShowAlert)
    {
        return;
    }
    VString message = lines.front();
    for (size_t i = 1; i < lines.size(); ++i)
    {
        message.AppendPrintf("\r\n%S", &lines[i]);
    }
    // A termination signal closes the alert (its program ended) instead of waiting for an answer
    // that nobody may give.
    ENotificationResponse response = eNotificationResponse_None;
    const bool shown =
        VSystem::DisplayNotification(VString(), message, 2, &response, GetInterruptDescriptor());
    if (GetInterruptSignal() != 0)
    {
        LogError(
            "Update interrupted by %s while the failure alert waited for an answer: the alert was closed",
            GetInterruptSignalName());
        VRefPtr<VErrorBase> interrupted(new VErrorBase(VE_UPDATER_INTERRUPTED), true);
        _PushRetainedError(RetainRefCountable(interrupted.Get()));
        for (const VString& line : _FailureLines(interrupted.Get(), logFile))
        {
            SayOnStandardError(line);
        }
        return;
    }
    if (shown && response == eNotificationResponse_Yes && !logFile.empty())
    {
        platform::OpenInDefaultApplication(logFile);
    }
}

} // namespace zorn
