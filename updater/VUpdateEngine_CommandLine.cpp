// The engine's command line: its options, the two positional bundles reconciled with the bundle
// options, and the fields they fill.
//
// Choices and limits:
// - Options and the positional collector exist only when there is at least one argument, so that
//   a bare start prints both bundle lines rather than nothing. The help's two paragraphs are
//   always there.
// - Bundle paths given both ways must be the same text, unit for unit: Linux file systems tell
//   "A.app" from "a.app", so a comparison that folds case could accept two different bundles.
// - Paths are POSIX paths and keep their bytes: the argument's text carries the bytes that are
//   not UTF-8 (VProcessIPC), and they go back to the system as they came, so that "My\xff.app"
//   never names "My?.app". A relative path is resolved against the working folder when the
//   command line is read, before any check, and "." and ".." steps are folded lexically (not
//   through symbolic links, as a shell's "cd" would).
// - A path is refused with the option it came from when it is empty, when its text is no file
//   name's bytes (a NUL, an unpaired surrogate: only a text not read from the argument vector
//   holds them), when it is relative while the working folder cannot be known, or when it climbs
//   above "/" ("/.." or too many ".." steps): a path that names nothing is never left for a later
//   step to drop silently.
// - "install-path" is read and not used: the install location is always the outdated bundle.
#include "platform/ProcessSelf.h"
#include "toolbox/files/linux/XLinuxFile.h"
#include "toolbox/process/VArgOption.h"
#include "toolbox/process/VCommandLineParser.h"
#include "updater/VUpdateEngine.h"

#include <string>
#include <vector>

namespace zorn
{

namespace
{
// Texts of the help, as the updater has always shown them.
constexpr const char* kHeadParagraph =
    "\nZq Updater\n\t\tUpdates an existing Zq application residing at <path of app to update> using "
    "\t\tnewer versions tored <path of update>\n\n";
constexpr const char* kHelpParagraph = "\nHelp:\n";

constexpr const char* kNotEnoughArguments =
    "not enough arguments from the command line (required <dest> <src>)\n";
constexpr const char* kTooManyArguments = "two many arguments from the command line";
constexpr const char* kOutdatedMismatch = "mismatched value for option --outdated-app\n";
constexpr const char* kUpToDateMismatch = "mismatched value for option --uptodate-app\n";

template <class T>
void RegisterValue(StOptionsInfos& ioInfos, const char* inName, const char* inDescription, T* inVariable)
{
    ioInfos.RegisterOption(true, new VArgOption<T>(VOptionBase::kNoShortName, VString(inName),
                                                   VString(inDescription), inVariable));
}

// The path an option's text names, as a folder path with inFolder (FixFolderPathSpec), else as a
// full path; a relative text is taken from the working folder. False, with a message naming the
// option, when the text names no path (see the choices above).
bool ResolvePathArgument(VCommandLineParser& ioParser, const char* inOption, const VString& inText,
                         bool inFolder, VFilePath& outPath)
{
    VString message;
    const VString shown = VCommandLineParser::ShownText(inText);
    std::string bytes;
    if (inText.IsEmpty())
    {
        message.Printf("empty path for %s\n", inOption);
    }
    else if (!XLinuxFile::EncodeNameBytes(inText, bytes))
    {
        message.Printf("the path '%S' for %s cannot be a file name\n", &shown, inOption);
    }
    else if (bytes.front() != '/')
    {
        const std::string folder = platform::CurrentWorkingFolder();
        if (folder.empty())
        {
            message.Printf("cannot resolve the relative path '%S' for %s: the working folder is unknown\n",
                           &shown, inOption);
        }
        else
        {
            bytes.insert(0, folder + "/");
        }
    }
    if (message.IsEmpty())
    {
        VString absolute;
        XLinuxFile::DecodeNameBytes(bytes.data(), bytes.size(), absolute);
        if (inFolder)
        {
            VUpdateEngine::FixFolderPathSpec(absolute, FPS_POSIX, outPath);
        }
        else
        {
            outPath.FromFullPath(absolute, FPS_POSIX, false);
        }
        if (outPath.IsValid())
        {
            return true;
        }
        message.Printf("the path '%S' for %s climbs above the root folder\n", &shown, inOption);
    }
    outPath.Clear();
    ioParser.PrintArgumentError(message);
    return false;
}

void RegisterFlag(StOptionsInfos& ioInfos, const char* inName, const char* inDescription, bool* inVariable)
{
    ioInfos.RegisterOption(false, new VArgOption<bool>(VOptionBase::kNoShortName, VString(inName),
                                                       VString(inDescription), inVariable));
}
} // namespace

int32_t VUpdateEngine::DoParseCommandLine(VCommandLineParser& ioParser)
{
    fCallerPid = -1;
    fSilent = false;
    fRestartHeadless = false;

    VString installPath;
    VString restartParams;
    VString callerLog;
    VString logDir;
    VString clientInfo;
    VString outdatedApp;
    VString upToDateApp;
    std::vector<VString> positionals;
    bool version = false;

    StOptionsInfos& infos = ioParser.GetOptionsInfos();
    const bool withOptions = infos.HasEnoughArguments();
    ioParser.AddParagraph(VString(kHeadParagraph));
    if (withOptions)
    {
        RegisterValue<int>(infos, "pid", "Wait for the caller's pid", &fCallerPid);
        RegisterFlag(infos, "silent",
                     "ensure that no message is displayed in case of error. Errors are still logged though",
                     &fSilent);
        RegisterValue(
            infos, "install-path",
            "indicates where the updated app should be installed instead of <path of app to update>.",
            &installPath);
        RegisterValue(
            infos, "restart-params",
            "indicates the full path to the ZqLink \t\tfile that will be passed back to the restarted "
            "application. This does not \t\tapply if the application is started as a service",
            &restartParams);
        RegisterValue(infos, "caller-log", "Restart params", &callerLog);
        RegisterValue(infos, "log-dir", "specifies a folder for the updater where log file should be written",
                      &logDir);
        RegisterValue(
            infos, "client-info",
            "path of the client customization file. Using this \t\toption IMPLIES that application is "
            "a Zq-based client, which incurs special processing.",
            &clientInfo);
        RegisterValue(infos, "outdated-app", "Outdated application bundle path", &outdatedApp);
        RegisterValue(infos, "uptodate-app", "Up-to-date application bundle path", &upToDateApp);
        infos.SetPositionalCollector(new VArgOption<std::vector<VString>>(
            VOptionBase::kNoShortName, VString(), VString(), &positionals));
        RegisterFlag(infos, "restart-headless", "Restart the application in headless mode.",
                     &fRestartHeadless);
    }
    ioParser.AddParagraph(VString(kHelpParagraph));
    if (withOptions)
    {
        RegisterFlag(infos, "version", "Print the version and exits", &version);
    }

    const int32_t parsed = ioParser.Parse();
    if (parsed == 0 && version)
    {
        ioParser.Print(GetProductVersion());
        return 2;
    }
    if (parsed != 0)
    {
        return parsed;
    }

    bool failed = false;
    if (positionals.size() == 1)
    {
        return ioParser.PrintArgumentError(VString(kNotEnoughArguments));
    }
    if (positionals.size() > 2)
    {
        return ioParser.PrintArgumentError(VString(kTooManyArguments));
    }
    if (positionals.size() == 2)
    {
        if (outdatedApp.IsEmpty())
        {
            outdatedApp.FromString(positionals[0]);
        }
        else if (!outdatedApp.EqualToStringRaw(positionals[0]))
        {
            ioParser.PrintArgumentError(VString(kOutdatedMismatch));
            failed = true;
        }
        if (upToDateApp.IsEmpty())
        {
            upToDateApp.FromString(positionals[1]);
        }
        else if (!upToDateApp.EqualToStringRaw(positionals[1]))
        {
            return ioParser.PrintArgumentError(VString(kUpToDateMismatch));
        }
    }
    if (upToDateApp.IsEmpty())
    {
        ioParser.PrintArgumentError(VString(kUpToDateMismatch));
        failed = true;
    }
    if (outdatedApp.IsEmpty())
    {
        return ioParser.PrintArgumentError(VString(kOutdatedMismatch));
    }
    if (failed)
    {
        return 1;
    }
    // Every path first, the fields only once all of them name a path.
    VFilePath outdated;
    VFilePath upToDate;
    VFilePath logFolder;
    VFilePath restartParameters;
    VFilePath clientInfoFile;
    if (!ResolvePathArgument(ioParser, "--outdated-app", outdatedApp, true, outdated) ||
        !ResolvePathArgument(ioParser, "--uptodate-app", upToDateApp, true, upToDate) ||
        (!logDir.IsEmpty() && !ResolvePathArgument(ioParser, "--log-dir", logDir, true, logFolder)) ||
        (!restartParams.IsEmpty() &&
         !ResolvePathArgument(ioParser, "--restart-params", restartParams, false, restartParameters)) ||
        (!clientInfo.IsEmpty() &&
         !ResolvePathArgument(ioParser, "--client-info", clientInfo, false, clientInfoFile)))
    {
        return 1;
    }

    fOutdatedBundle = outdated;
    fUpToDateBundle = upToDate;
    fInstallLocation = fOutdatedBundle;
    fRestartParametersFile = restartParameters;
    fReportToCaller = !callerLog.IsEmpty();
    fLogFolder = logFolder;
    if (!clientInfo.IsEmpty())
    {
        fClientInfoFile = clientInfoFile;
    }
    return 0;
}

void VUpdateEngine::FixFolderPathSpec(const VString& inText, FilePathStyle inStyle, VFilePath& outPath)
{
    if (inText.IsEmpty())
    {
        outPath.Clear();
        return;
    }
    VString text(inText);
    if (text.GetUniChar(text.GetLength()) != u'/')
    {
        text.AppendUniChar(u'/');
    }
    outPath.FromFullPath(text, inStyle, false);
}

} // namespace zorn
