// The client customization of the up-to-date bundle, done before anything is waited for or
// changed: the server link file "EnginedServer.Zqlink" from the client-information file, and the
// execute bits of the bundle's executable. Also the progress line for the caller.
//
// Choices and limits:
// - The client-information file is a JSON object; only string values count. "ServerPlatform"
//   must be a string, though nothing uses it; without a string "BuildIPAdress" no link file is
//   written and the update goes on.
// - The new bundle may belong to anybody, who may change it while the updater (often root) works
//   in it. The customization works only below the bundle's folder as the run's check opened it
//   (VFolderDesc), never through the bundle's path again, and follows no symbolic link below it
//   (the file library's operations below a held folder): Info.plist is read, Contents/Database
//   made and the link file written, and the executable's mode changed, each through it. A bundle
//   whose path no longer leads to that folder (moved, or replaced by a link to another bundle,
//   since the check) is refused with VE_UPDATER_UPTODATE_MISSING naming it, before anything is
//   written, and stops the update.
// - A linked Contents, Contents/Database, Contents/MacOS or Contents/Info.plist is refused with
//   VE_UPDATER_LINKED_FOLDER naming the link, before anything is written, and stops the update:
//   nothing a link leads to is read, so a property list elsewhere never reaches the log.
// - The link file is the value-bag XML of five attributes under the root "database_shortcut",
//   one UTF-8 line without a byte-order mark or final line end. A text that XML 1.0 cannot carry
//   (control characters other than tab, LF and CR, U+FFFE, U+FFFF, lone surrogates) is refused
//   with VE_UPDATER_BAD_CLIENT_INFO before anything is written; tab, LF and CR become character
//   references. The file is written whole, through a staging item in the Database folder opened
//   below the bundle, renamed over its name: whatever the name held (a symbolic link among them)
//   is replaced, never followed. A failed write stays on the context and stops the update:
//   _SetIPAdressOnClientPref then answers false, and the executable is not touched.
// - The executable is the bundle's "CFBundleExecutable", read from Contents/Info.plist as the
//   run's check before the install reads it (ReadBundleExecutableName, UpdaterBundle.h: a regular
//   file of at most platform::kMaxPropertyListSize bytes, opened without waiting, parsed by the
//   opener's reader), so that the two never disagree on it, and taken only as a plain name (no
//   '/', not "." or "..") of a regular file (not a link) in Contents/MacOS: the update supplies
//   it, and it must not lead the mode change out of the bundle. Its mode is changed through a
//   descriptor of the checked file. The run's check has refused a bundle without such an
//   executable before the customization ('UPZq' 4); a bundle changed since, or one customized on
//   its own, is left alone, without error, and the log says why. The mode changes only when an
//   execute bit is missing, so a correct file keeps its times.
// - A progress line the caller does not take (it closed its end of the pipe before reading) is
//   logged, and the run goes on as for a caller that quit (VProcessIPC::WriteLineToCaller).
#include "updater/VUpdateEngine.h"

#include "toolbox/files/VFile.h"
#include "toolbox/files/VFileError.h"
#include "toolbox/files/VFolderDesc.h"
#include "toolbox/intl/VValueBagXML.h"
#include "toolbox/json/VJSONObject.h"
#include "toolbox/json/VJSONValue.h"
#include "toolbox/kernel/errors/VErrorContext.h"
#include "toolbox/kernel/strings/StStringConverter.h"
#include "toolbox/kernel/values/StPackedDictionaryKey.h"
#include "toolbox/kernel/values/VValueBag.h"
#include "updater/FileFailure.h"
#include "updater/UpdaterBundle.h"
#include "updater/UpdaterErrors.h"
#include "updater/UpdaterFiles.h"
#include "updater/UpdaterLog.h"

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

// The folders the customization writes in or reads from, below the bundle.
const char* const kBundleFolders[] = {"Contents", "Contents/Database", "Contents/MacOS"};

// The failure kind of the errors on inStep, and the item its file error names in outItem.
EFileFailure FailureOf(const StErrorContextInstaller& inStep, VFilePath& outItem)
{
    const FileFailure failure(inStep);
    if (const VFileError* file = failure.File(); file != nullptr)
    {
        outItem = file->GetFilePath();
    }
    return failure.fKind;
}

// A symbolic link met below the bundle: VE_UPDATER_LINKED_FOLDER naming it, and the log says so.
// The step that met it drops its own errors first.
void RefuseLink(const VFilePath& inLink)
{
    const VString text = PlainPosixText(inLink);
    LogError("The client customization refuses %S: it is a symbolic link, which it does not follow", &text);
    ThrowErrorWithPath(VE_UPDATER_LINKED_FOLDER, inLink);
}

// The plain name of the bundle's executable (CFBundleExecutable) in outName, read below the bundle
// held as the run's check before the install reads it (UpdaterBundle.h); empty, with the reason
// logged, when the bundle has none the customization may use. False, with the error on the
// context, when the bundle is refused (a linked Contents or Info.plist).
bool ReadExecutableName(const VFolderDesc& inBundle, std::string& outName)
{
    VString reason;
    VFilePath link;
    if (ReadBundleExecutableName(inBundle, outName, reason, link))
    {
        return true;
    }
    if (link.IsValid())
    {
        RefuseLink(link);
        return false;
    }
    LogInfo("The executable of the client bundle is left as it is: %S", &reason);
    return true;
}

// Refuses, before anything is written, a bundle whose path no longer leads to the folder held,
// or whose folders the customization works in, or Info.plist, are symbolic links. A folder that
// is missing (or a file in its place) passes: it is made, or the executable is left alone, or
// the step that needs it fails. The executable's name in outExecutable (empty: none to change).
bool CheckClientBundle(const VFolderDesc& inBundle, std::string& outExecutable)
{
    if (!inBundle.IsAtItsPath())
    {
        const VString text = PlainPosixText(inBundle.GetPath());
        LogError(
            "Refusing to customize %S: the path no longer leads to the application checked (it was moved or "
            "replaced since); nothing is written",
            &text);
        ThrowErrorWithPath(VE_UPDATER_UPTODATE_MISSING, inBundle.GetPath());
        return false;
    }
    for (const char* relative : kBundleFolders)
    {
        StErrorContextInstaller step(true);
        VFolderDesc folder;
        if (folder.OpenBelow(inBundle, VString(relative), false) == VE_OK)
        {
            continue;
        }
        VFilePath item;
        const EFileFailure failure = FailureOf(step, item);
        if (failure == EFileFailure::kMissing)
        {
            step.Flush();
            continue;
        }
        if (failure == EFileFailure::kLink)
        {
            step.Flush();
            RefuseLink(item);
        }
        return false;
    }
    return ReadExecutableName(inBundle, outExecutable);
}

} // namespace

bool VUpdateEngine::_FinishClientCustomization(const VFolderDesc& inBundle)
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
        RefuseClientInformation(fClientInfoFile, "has no \"ServerPlatform\" string.");
        return false;
    }
    if (fCustomizationStartHook)
    {
        fCustomizationStartHook();
    }
    std::string executable;
    if (!CheckClientBundle(inBundle, executable))
    {
        return false;
    }
    if (!_SetIPAdressOnClientPref(*object, inBundle))
    {
        // The bundle is not customized: its executable is left as it came.
        return false;
    }
    platform.ToLowerCase();
    _FinishMacClientCustomization(*object, inBundle, executable);
    return context.GetLastError() == VE_OK;
}

bool VUpdateEngine::_SetIPAdressOnClientPref(const VJSONObject& inInfo, const VFolderDesc& inBundle)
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
        RefuseClientInformation(fClientInfoFile, "holds a text that the link file cannot hold.");
        return false;
    }

    // The file's bytes: the declaration, then the XML the writer checked above, in UTF-8.
    VString xml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    xml.AppendString(probe);
    StStringConverter<char> converter(CharSet::VTC_UTF_8, eCRM_NONE);
    converter.ConvertString(xml);
    const std::string text(converter.GetCPointer(), converter.GetSize());
    // Contents and Database are made where missing, each in the one before, below the bundle
    // held, never through a link.
    VFolderDesc database;
    {
        StErrorContextInstaller step(true);
        if (database.OpenBelow(inBundle, VString("Contents/Database"), true) != VE_OK)
        {
            if (VFilePath item; FailureOf(step, item) == EFileFailure::kLink)
            {
                step.Flush();
                RefuseLink(item);
            }
            return false;
        }
    }
    database.WriteFile(VString(kLinkFileName), text.data(), text.size());
    return context.GetLastError() == VE_OK;
}

bool VUpdateEngine::_FinishMacClientCustomization(const VJSONObject& /*inInfo*/, const VFolderDesc& inBundle,
                                                  const std::string& inExecutable)
{
    StErrorContextInstaller context(true);
    if (inExecutable.empty())
    {
        return true; // said when the name was read
    }
    VString relative("Contents/MacOS/");
    VString name;
    name.FromBlock(inExecutable.data(), inExecutable.size(), CharSet::VTC_UTF_8);
    relative.AppendString(name);
    if (inBundle.AddModeBitsBelow(relative, 0111) == VE_OK)
    {
        return true;
    }
    VFilePath item;
    const EFileFailure failure = FailureOf(context, item);
    if (failure == EFileFailure::kMissing || failure == EFileFailure::kNotAFile ||
        failure == EFileFailure::kLink)
    {
        // Changed since it was checked, or never was: no regular file of the bundle.
        context.Flush();
        const VString text = PlainPosixText(item);
        LogInfo("The executable of the client bundle is left as it is: %S is no regular file%s", &text,
                failure == EFileFailure::kLink ? " (a symbolic link, which is not followed)" : "");
    }
    return context.GetLastError() == VE_OK;
}

void VUpdateEngine::_LogProgressToCaller(const char* inStep, int inValue)
{
    if (!fReportToCaller)
    {
        return;
    }
    std::string cause;
    switch (WriteLineToCaller(std::string(inStep) + "," + std::to_string(inValue), &cause))
    {
    case ECallerLine::kWritten:
        break;
    case ECallerLine::kCallerGone:
        LogInfo(
            "Could not tell the caller \"%s\": the caller closed its end before reading; going on as for a "
            "caller that quit",
            inStep);
        break;
    case ECallerLine::kFailed:
        LogError("Could not tell the caller \"%s\": %s", inStep, cause.c_str());
        break;
    }
}

} // namespace zorn
