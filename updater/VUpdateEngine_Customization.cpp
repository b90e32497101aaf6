// The client customization of the up-to-date bundle, done before anything is waited for or
// changed: the server link file "EnginedServer.Zqlink" from the client-information file, and the
// execute bits of the bundle's executable. Also the progress line for the caller.
//
// Choices and limits:
// - The client-information file is a JSON object; only string values count. "ServerPlatform"
//   must be a string, though nothing uses it; without a string "BuildIPAdress" no link file is
//   written and the update goes on.
// - The new bundle may belong to anybody: nothing below it is reached through a symbolic link.
//   Contents, Contents/Database and Contents/MacOS are opened below the bundle's folder without
//   following any link (linux/XLinuxBeneath); a linked one is refused with VE_UPDATER_LINKED_FOLDER
//   naming it, before anything is written, and stops the update.
// - The link file is the value-bag XML of five attributes under the root "database_shortcut",
//   one UTF-8 line without a byte-order mark or final line end. A text that XML 1.0 cannot carry
//   (control characters other than tab, LF and CR, U+FFFE, U+FFFF, lone surrogates) is refused
//   with VE_UPDATER_BAD_CLIENT_INFO before anything is written; tab, LF and CR become character
//   references. The file is written whole, through a staging item in the Database folder opened
//   at the check, renamed over its name: whatever the name held (a symbolic link among them) is
//   replaced, never followed. A failed write stays on the context and stops the update:
//   _SetIPAdressOnClientPref then answers false, and the executable is not touched.
// - The executable is the bundle's "CFBundleExecutable", taken only as a plain name of a regular
//   file (not a link) in Contents/MacOS: the update supplies it, and it must not lead the mode
//   change out of the bundle. Its mode is changed through a descriptor of the checked file, never
//   by path. Any other bundle is left alone, without error. The mode changes only when an execute
//   bit is missing, so a correct file keeps its times.
// - A progress line the caller does not take (it closed its end of the pipe before reading: the
//   write fails with EPIPE, SIGPIPE being ignored) is logged, and the run goes on as for a caller
//   that quit.
#include "updater/VUpdateEngine.h"

#include "platform/Bundle.h"
#include "toolbox/files/VFile.h"
#include "toolbox/files/VFileError.h"
#include "toolbox/files/VFolder.h"
#include "toolbox/files/linux/XLinuxBeneath.h"
#include "toolbox/files/linux/XLinuxErrno.h"
#include "toolbox/files/linux/XLinuxFolder.h"
#include "toolbox/intl/VValueBagXML.h"
#include "toolbox/json/VJSONObject.h"
#include "toolbox/json/VJSONValue.h"
#include "toolbox/kernel/errors/VErrorContext.h"
#include "toolbox/kernel/strings/StStringConverter.h"
#include "toolbox/kernel/values/StPackedDictionaryKey.h"
#include "toolbox/kernel/values/VValueBag.h"
#include "updater/UpdaterErrors.h"
#include "updater/UpdaterFiles.h"
#include "updater/UpdaterLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>

namespace zorn
{

namespace
{

// The attribute names of the link file, in the order they are written.
struct StartupParametersBagKeys
{
    // Each key is named as the attribute it stands for.
    // NOLINTBEGIN(readability-identifier-naming)
    static const StPackedDictionaryKey& database_shortcut()
    {
        static const StPackedDictionaryKey sKey("database_shortcut");
        return sKey;
    }
    static const StPackedDictionaryKey& is_remote()
    {
        static const StPackedDictionaryKey sKey("is_remote");
        return sKey;
    }
    static const StPackedDictionaryKey& server_database_name()
    {
        static const StPackedDictionaryKey sKey("server_database_name");
        return sKey;
    }
    static const StPackedDictionaryKey& server_path()
    {
        static const StPackedDictionaryKey sKey("server_path");
        return sKey;
    }
    static const StPackedDictionaryKey& cache_folder_name()
    {
        static const StPackedDictionaryKey sKey("cache_folder_name");
        return sKey;
    }
    static const StPackedDictionaryKey& remote_shared_resources()
    {
        static const StPackedDictionaryKey sKey("remote_shared_resources");
        return sKey;
    }
    // NOLINTEND(readability-identifier-naming)
};

const char* const kLinkFileName = "EnginedServer.Zqlink";

// The property's text when it is a JSON string.
bool GetStringProperty(const VJSONObject& inObject, const char* inName, VString& outText)
{
    const VJSONValue value = inObject.GetProperty(VString(inName));
    if (!value.IsString())
    {
        return false;
    }
    value.GetString(outText);
    return true;
}

// The bundle's folder, as given (the up-to-date bundle's real folder), for the folders below it.
int OpenBundle(const VFilePath& inBundle, XLinuxFd& outFolder)
{
    outFolder.Reset(XLinuxFolder::OpenPath(inBundle.GetSystemPathBytes(), O_RDONLY | O_DIRECTORY));
    return outFolder.IsOpen() ? 0 : errno;
}

// The path below the bundle (relative, '/' between components) as a file path.
VFilePath PathBelow(const VFilePath& inBundle, const std::string& inRelative, bool inFolder)
{
    std::string path = inBundle.GetSystemPathBytes();
    if (path.empty() || path.back() != '/')
    {
        path += '/';
    }
    path += inRelative;
    return VFilePath::FromSystemPathBytes(path.c_str(), inFolder);
}

// Pushes the error of a failed step below the bundle: a symbolic link met on the way
// (VE_UPDATER_LINKED_FOLDER, naming it, and logged), or the system's error for the item.
void PushBelowBundleFailure(const VFilePath& inBundle, const std::string& inRelative, int inErrno,
                            const std::string& inLinked, VError inDefault)
{
    if (inErrno == ELOOP && !inLinked.empty())
    {
        const VFilePath linked = PathBelow(inBundle, inLinked, false);
        const VString text = linked.GetPath(FPS_POSIX);
        LogError("The client customization refuses %S: it is a symbolic link, which it does not follow",
                 &text);
        ThrowErrorWithPath(VE_UPDATER_LINKED_FOLDER, linked);
        return;
    }
    PushFileErrorForCode(PathBelow(inBundle, inRelative, false), xlinux::Errno(inErrno), inDefault);
}

// Opens the folder inRelative below the bundle open at inBundleFolder; a missing one gives
// ENOENT. Any failure but a missing folder is pushed.
int OpenBundleFolder(const VFilePath& inBundle, int inBundleFolder, const std::string& inRelative,
                     XLinuxFd& outFolder)
{
    std::string linked;
    const int failure =
        XLinuxBeneath::Open(inBundleFolder, inRelative, O_RDONLY | O_DIRECTORY, outFolder, &linked);
    if (failure != 0 && failure != ENOENT)
    {
        PushBelowBundleFailure(inBundle, inRelative, failure, linked, VE_FILE_CANNOT_OPEN);
    }
    return failure;
}

// Makes the folder inRelative below the bundle where it is missing (in its parent, open at
// inParent) and opens it; false, with the error pushed, when it cannot be had.
bool MakeBundleFolder(const VFilePath& inBundle, int inBundleFolder, int inParent,
                      const std::string& inRelative, XLinuxFd& outFolder)
{
    const std::string name = inRelative.substr(inRelative.rfind('/') + 1);
    if (const int failure = XLinuxBeneath::MakeFolder(inParent, name.c_str(), 0755); failure != 0)
    {
        PushBelowBundleFailure(inBundle, inRelative, failure, {}, VE_FOLDER_CANNOT_CREATE);
        return false;
    }
    std::string linked;
    const int failure =
        XLinuxBeneath::Open(inBundleFolder, inRelative, O_RDONLY | O_DIRECTORY, outFolder, &linked);
    if (failure != 0)
    {
        PushBelowBundleFailure(inBundle, inRelative, failure, linked, VE_FILE_CANNOT_OPEN);
        return false;
    }
    return true;
}

// Refuses, before anything is written, a bundle whose folders the customization writes in are
// symbolic links (or anything but folders); missing ones are fine (they are made, or the
// executable is left alone).
bool CheckBundleFolders(const VFilePath& inBundle)
{
    XLinuxFd bundle;
    if (const int failure = OpenBundle(inBundle, bundle); failure != 0)
    {
        PushFileErrorForCode(inBundle, xlinux::Errno(failure), VE_FILE_CANNOT_OPEN);
        return false;
    }
    for (const char* relative : {"Contents", "Contents/Database", "Contents/MacOS"})
    {
        XLinuxFd folder;
        const int failure = OpenBundleFolder(inBundle, bundle.Get(), relative, folder);
        if (failure != 0 && failure != ENOENT)
        {
            return false;
        }
    }
    return true;
}

} // namespace

bool VUpdateEngine::_FinishClientCustomization()
{
    StErrorContextInstaller context(true);
    // Read bounded, without following another user's link (UpdaterFiles.h).
    VRefPtr<VJSONObject> object;
    if (!LoadClientInformation(fClientInfoFile, object))
    {
        return false;
    }
    VString platform;
    if (!GetStringProperty(*object, "ServerPlatform", platform))
    {
        _ThrowError(VE_UPDATER_BAD_CLIENT_INFO);
        return false;
    }
    if (!CheckBundleFolders(fUpToDateBundle))
    {
        return false;
    }
    if (!_SetIPAdressOnClientPref(*object, fUpToDateBundle))
    {
        // The bundle is not customized: its executable is left as it came.
        return false;
    }
    platform.ToLowerCase();
    _FinishMacClientCustomization(*object);
    return context.GetLastError() == VE_OK;
}

bool VUpdateEngine::_SetIPAdressOnClientPref(const VJSONObject& inInfo, const VFilePath& inBundle)
{
    StErrorContextInstaller context(true);
    VString address;
    if (!GetStringProperty(inInfo, "BuildIPAdress", address))
    {
        return true;
    }
    VString port;
    if (GetStringProperty(inInfo, "BuildIPPort", port))
    {
        address.AppendUniChar(':');
        address.AppendString(port);
    }
    VString name;
    GetStringProperty(inInfo, "PublishName", name);
    VString cacheName;
    GetStringProperty(inInfo, "BuildCacheFolderNameClient", cacheName);

    VRefPtr<VValueBag> bag(new VValueBag(), true);
    bag->SetBool(StartupParametersBagKeys::is_remote(), true);
    bag->SetString(StartupParametersBagKeys::server_database_name(), name);
    bag->SetString(StartupParametersBagKeys::server_path(), address);
    bag->SetString(StartupParametersBagKeys::cache_folder_name(), cacheName);
    bag->SetBool(StartupParametersBagKeys::remote_shared_resources(), false);

    // The texts are checked by the XML writer before the bundle is touched: a text it refuses
    // would give a link file that no reader accepts.
    const VString rootName(StartupParametersBagKeys::database_shortcut().GetKey());
    VString probe;
    if (bag->DumpXML(probe, rootName, false) != VE_OK)
    {
        _ThrowError(VE_UPDATER_BAD_CLIENT_INFO);
        return false;
    }

    // The file's bytes: the declaration, then the XML the writer checked above, in UTF-8.
    VString xml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    xml.AppendString(probe);
    StStringConverter<char> converter(CharSet::VTC_UTF_8, eCRM_NONE);
    converter.ConvertString(xml);
    const std::string text(converter.GetCPointer(), converter.GetSize());
    // Contents and Database are made where missing, each opened below the bundle, never through
    // a link.
    XLinuxFd bundle;
    XLinuxFd contents;
    XLinuxFd database;
    if (const int failure = OpenBundle(inBundle, bundle); failure != 0)
    {
        PushFileErrorForCode(inBundle, xlinux::Errno(failure), VE_FILE_CANNOT_OPEN);
        return false;
    }
    if (!MakeBundleFolder(inBundle, bundle.Get(), bundle.Get(), "Contents", contents) ||
        !MakeBundleFolder(inBundle, bundle.Get(), contents.Get(), "Contents/Database", database))
    {
        return false;
    }
    const VFilePath filePath = PathBelow(inBundle, std::string("Contents/Database/") + kLinkFileName, false);
    const std::string folderPath = PathBelow(inBundle, "Contents/Database", true).GetSystemPathBytes();
    if (const int failure =
            XLinuxBeneath::WriteWhole(database.Get(), folderPath, kLinkFileName, text.data(), text.size());
        failure != 0)
    {
        PushFileErrorForCode(filePath, xlinux::Errno(failure), VE_FILE_CANNOT_CREATE);
    }
    return context.GetLastError() == VE_OK;
}

bool VUpdateEngine::_FinishMacClientCustomization(const VJSONObject& /*inInfo*/)
{
    StErrorContextInstaller context(true);
    const std::string bundle = fUpToDateBundle.GetSystemPathBytes();
    std::string reason;
    const std::string executable = platform::GetBundleExecutablePath(bundle, &reason);
    if (executable.empty())
    {
        LogInfo("The executable of the client bundle is left as it is: %s", reason.c_str());
        return true;
    }
    // The name was checked as a plain one; the file is reached below the bundle's MacOS folder.
    const std::string name = executable.substr(executable.rfind('/') + 1);
    XLinuxFd bundleFolder;
    XLinuxFd macos;
    if (const int failure = OpenBundle(fUpToDateBundle, bundleFolder); failure != 0)
    {
        PushFileErrorForCode(fUpToDateBundle, xlinux::Errno(failure), VE_FILE_CANNOT_OPEN);
        return false;
    }
    if (OpenBundleFolder(fUpToDateBundle, bundleFolder.Get(), "Contents/MacOS", macos) != 0)
    {
        if (context.GetLastError() == VE_OK)
        {
            LogInfo("The executable of the client bundle is left as it is: no Contents/MacOS");
        }
        return context.GetLastError() == VE_OK;
    }
    const int failure = XLinuxBeneath::AddModeBits(macos.Get(), name, 0111);
    if (failure == ELOOP || failure == EINVAL || failure == ENOENT)
    {
        // Changed since it was checked: no longer a regular file of the bundle.
        LogInfo("The executable of the client bundle is left as it is: %s is no regular file",
                executable.c_str());
    }
    else if (failure != 0)
    {
        PushFileErrorForCode(VFilePath::FromSystemPathBytes(executable.c_str(), false),
                             xlinux::Errno(failure), VE_FILE_CANNOT_SET_ATTRIBUTES);
    }
    return context.GetLastError() == VE_OK;
}

void VUpdateEngine::_LogProgressToCaller(const char* inStep, int inValue)
{
    if (!fReportToCaller)
    {
        return;
    }
    // A caller that quit early closed its end of the pipe: the write fails (SIGPIPE is ignored)
    // and the run goes on as for a caller that quit.
    if (std::fprintf(stdout, "%s,%d\n", inStep, inValue) < 0 || std::fflush(stdout) != 0)
    {
        const int error = errno;
        std::clearerr(stdout);
        if (error == EPIPE)
        {
            LogInfo("Could not tell the caller \"%s\": the caller closed its end before reading; going on as "
                    "for a caller that quit",
                    inStep);
        }
        else
        {
            LogError("Could not tell the caller \"%s\": %s", inStep, std::strerror(error));
        }
    }
}

} // namespace zorn
