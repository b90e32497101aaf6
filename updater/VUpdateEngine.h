// VUpdateEngine: the updater's application object, one per run. Its start-up parses the command
// line into the fields below; its run writes the log's first line, installs a localization manager
// in the user's language, performs one whole update on the main task (check the bundles, customize
// a client bundle, let the caller quit, wait for it, swap the bundles, restart the application,
// dispose of the backup) and logs it; its quit flushes the log.
//
// The member functions live in one source per stage: VUpdateEngine.cpp (life cycle and
// localization), VUpdateEngine_CommandLine.cpp, VUpdateEngine_Customization.cpp,
// VUpdateEngine_Apply.cpp and VUpdateEngine_Run.cpp.
//
// Choices and limits:
// - The engine is built, initialised and run once, on the main thread; nothing in it is shared
//   with other threads.
// - The fields are protected so that tests can drive a stage with the fields set directly.
#pragma once

#include "toolbox/files/VFilePath.h"
#include "toolbox/files/VFolderDesc.h"
#include "toolbox/kernel/errors/VError.h"
#include "toolbox/kernel/strings/VString.h"
#include "toolbox/process/VProcessIPC.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zorn
{

class VErrorBase;
class VFolder;
class VJSONObject;
class VLocalizationManager;
class VLog4jMsgFileLogger;

class VUpdateEngine : public VProcessIPC
{
public:
    VUpdateEngine();
    // Releases the localization manager. The file logger is deleted by DoQuit.
    ~VUpdateEngine() override;
    VUpdateEngine(const VUpdateEngine&) = delete;
    VUpdateEngine& operator=(const VUpdateEngine&) = delete;

    // A path text as a folder path: "/" is appended when missing; an empty text clears the path.
    static void FixFolderPathSpec(const VString& inText, FilePathStyle inStyle, VFilePath& outPath);

protected:
    // Registers the updater's options, parses, reconciles the two positional bundles with the
    // bundle options and fills the fields: 0 go on, 2 the version was printed, 1 refused (its
    // message printed on standard error).
    int32_t DoParseCommandLine(VCommandLineParser& ioParser) override;
    // Flushes the process logger, then stops and deletes the file logger.
    void DoQuit() override;

    // The user's language's localization manager over the bundle's localization folders: the
    // process localizer, the type registry's, and the localizer of the toolbox's, the XML
    // layer's, the platform's and the updater's errors. Made once, by the run, after the log's
    // first line: reading its XLIFF files starts the XML library, which a run that logs nothing
    // yet has no use for. Always true.
    bool _InitLocalizationManager();

    // One whole update on the main task: the log file, the update, its log lines, and the
    // notification of a failure; the run's errors pass on to the main task.
    void DoRun() override;

    // The run's log file in the log folder; false without one (see the run's source).
    bool _InitLog();
    // The failure's lines (the newest error's text, the log file's path) on standard error, then,
    // with inShowAlert, the alert (Yes/No) that shows them; Yes opens the log file. A termination
    // signal while the alert waits closes it and ends the run as an interrupted one ('UPZq' 130
    // pushed, logged, and its lines on standard error).
    void _NotifyFailure(VErrorBase* inNewest, bool inShowAlert);
    // The lines of a failure whose newest error is inNewest: its text (DescribeFailure), the log
    // file's path, the records the log file lacks; the log file's path as the system takes it in
    // outLogFile (empty without a log file).
    std::vector<VString> _FailureLines(VErrorBase* inNewest, std::string& outLogFile);
    // What DoQuit does to the file logger.
    void _DeInitLog();

    // What a run checked, held open from its checks to its end (VUpdateEngine_Apply.cpp).
    struct CheckedItems;
    // An item the swap left: a name in a folder the run holds, and the identity of what the run
    // put under that name (a name can be given to another item since); no folder, no item.
    struct KeptItem
    {
        const VFolderDesc* fFolder = nullptr;
        VString fName;
        VFileIdentity fIdentity;
    };

    // The update itself, on the run's error context; false on failure.
    bool _ApplyUpdate();
    // Opens what the checks are about, for the rest of the run: the up-to-date bundle (which
    // must hold the executable its Info.plist names, UpdaterBundle.h) and the folders of the install location
    // and of the outdated bundle, noting what their names hold. False (and an error) when that cannot be
    // done.
    bool _HoldCheckedItems(CheckedItems& ioChecked);
    // Waits for the caller's process to end; false (and an error) when it did not in time.
    bool _WaitForPidToQuit();
    // Puts the up-to-date bundle in place of the outdated one; the backup of the outdated one, or
    // none on failure with the errors on the context. With errors and an item: the up-to-date
    // bundle stayed installed, and the item is where the replaced one was left (it could be
    // neither renamed to its backup name nor put back).
    KeptItem _SwapApplications(CheckedItems& ioChecked);
    // The swap when nothing is at the install location: the staged copy inStaging goes there.
    KeptItem _PlaceIntoEmptyLocation(CheckedItems& ioChecked, const VString& inStaging);
    // The first free backup path beside inFolder: its name, "_" + inPrefix and a four-digit
    // counter. False when every counter is taken (the last one is given anyway).
    static bool _ComputeTempFolderPath(const VFilePath& inFolder, VFilePath& outPath,
                                       const VString& inPrefix);
    // Restarts the installed application through the opener, waiting for it at most the opener's
    // limit (past it the opener is killed); false (and an error) when that failed, the opener's
    // message logged. The log shows inInstall; the opener is given inOpened when set, else
    // inInstall; with inHeld, the name of that item, started in its folder. inBackup: where the
    // swap kept the previous version, which the error of a failed restart names.
    bool _LaunchApplication(const VFilePath& inInstall, const KeptItem& inBackup,
                            const VFilePath* inOpened = nullptr, const KeptItem* inHeld = nullptr);
    // Restarts the copy the swap installed, from a path checked to name it just before, else (no
    // path the system takes names it) from the folder held, where its name still holds it; false
    // (and an error naming inBackup, the previous version) when neither names it or the restart
    // failed.
    bool _RestartInstalled(const CheckedItems& inChecked, const KeptItem& inBackup);
    // Sends the backup to the Trash, or deletes it where the Trash refuses it, once claimed under a
    // hidden name that the next run's clean-up puts back or finishes deleting where this run is
    // killed on the way; logs the outcome.
    void _DisposeOfBackup(const KeptItem& inBackup);
    // Refuses ('UPZq' 4) bundle arguments that are no bundles, before anything is touched.
    bool _CheckBundleArguments();
    // Whether a termination signal has come; then logs that the run stops with nothing changed and
    // pushes 'UPZq' 130.
    bool _StopIfInterrupted();
    // Logs how the install ended when a termination signal came during it, and pushes 'UPZq' 130:
    // undone (the outdated bundle installed) or completed (inBackup holds the outdated bundle).
    void _LogInterruptedInstall(const VFilePath& inInstall, const VFilePath* inBackup);
    // Logs once what the install location's file system could not keep (VCopyControl's bits).
    static void _LogUnkeptMetadata(uint32_t inUnkept, const VFilePath& inFolder);

    // Test-only: the program that restarts the application (by default zq-open in the running
    // executable's folder) and the waits of applying, in milliseconds: the caller wait's poll,
    // limit and settling pause, and the pause between exchange attempts.
    void _SetOpenerPathForTest(const VString& inPath) { fOpenerPath = inPath; }
    void _SetApplyWaitsForTest(int32_t inPollMs, int32_t inLimitMs, int32_t inSettleMs, int32_t inRetryMs)
    {
        fWaitPollMs = inPollMs;
        fWaitLimitMs = inLimitMs;
        fWaitSettleMs = inSettleMs;
        fRetryPauseMs = inRetryMs;
    }
    // Test-only: how long the restart waits for the opener, in milliseconds.
    void _SetOpenerLimitForTest(int32_t inLimitMs) { fOpenerLimitMs = inLimitMs; }

    // The client bundle's server link file and executable mode, from the client-information file:
    // all of it below inBundle, the up-to-date bundle as the run's check opened it (never through
    // its path, which must still lead there). _FinishMacClientCustomization adds the execute bits
    // to inExecutable (a plain name in Contents/MacOS; empty: nothing to do).
    bool _FinishClientCustomization(const VFolderDesc& inBundle);
    bool _SetIPAdressOnClientPref(const VJSONObject& inInfo, const VFolderDesc& inBundle);
    bool _FinishMacClientCustomization(const VJSONObject& inInfo, const VFolderDesc& inBundle,
                                       const std::string& inExecutable);
    // Test-only: called as the customization starts, once the client information is read.
    void _SetCustomizationStartHookForTest(std::function<void()> inHook)
    {
        fCustomizationStartHook = std::move(inHook);
    }
    // "<step>,<value>\n" on standard output, flushed, when the caller asked for reports
    // (VProcessIPC::WriteLineToCaller); a write that fails is logged (also when the caller closed
    // its end), and the run goes on.
    void _LogProgressToCaller(const char* inStep, int inValue);

    VFilePath fLogFolder;
    VFilePath fClientInfoFile;
    VFilePath fOutdatedBundle;
    VFilePath fUpToDateBundle;
    VFilePath fInstallLocation;
    VLog4jMsgFileLogger* fFileLogger = nullptr;           // owned
    VLocalizationManager* fLocalizationManager = nullptr; // one reference
    int32_t fCallerPid = -1;
    bool fReportToCaller = false;
    bool fSilent = false;
    VFilePath fRestartParametersFile;
    bool fRestartHeadless = false;

    // Applying the update (see the setters above).
    VString fOpenerPath;
    int32_t fWaitPollMs = 500;
    int32_t fWaitLimitMs = 60000;
    int32_t fWaitSettleMs = 1000;
    int32_t fRetryPauseMs = 3000;
    std::function<void()> fCustomizationStartHook;
    // The opener's wait: it needs milliseconds; a busy machine gets ample room.
    int32_t fOpenerLimitMs = 30000;
};

} // namespace zorn
