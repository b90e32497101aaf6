#include "updater/UpdaterFiles.h"

#include "toolbox/files/VFile.h"
#include "toolbox/files/VFilePath.h"
#include "toolbox/files/VFolder.h"
#include "toolbox/files/VGuardedPath.h"
#include "toolbox/json/VJSONImporter.h"
#include "toolbox/json/VJSONObject.h"
#include "toolbox/json/VJSONValue.h"
#include "toolbox/kernel/errors/VErrorBase.h"
#include "toolbox/kernel/errors/VErrorContext.h"
#include "toolbox/kernel/strings/VString.h"
#include "toolbox/kernel/system/VSystem.h"
#include "updater/UpdaterErrors.h"

#include <cstring>
#include <string>

namespace zorn
{

namespace
{
// Walker option: files only.
constexpr uint32_t kListFiles = 4;

// Refuses the client information, saying why when inReason is not empty.
bool PushRefusal(const VString& inReason)
{
    auto* error = new VErrorBase(VE_UPDATER_BAD_CLIENT_INFO);
    if (!inReason.IsEmpty())
    {
        error->SetString(VString("reason"), inReason);
    }
    _PushRetainedError(error);
    return false;
}
} // namespace

bool RefuseClientInformation(const VFilePath& inPath, const char* inWhy)
{
    const VString path = inPath.GetPath(FPS_POSIX);
    VString reason;
    reason.Printf("'%S' %s", &path, inWhy);
    return PushRefusal(reason);
}

bool LoadClientInformation(const VFilePath& inPath, VRefPtr<VJSONObject>& outInfo)
{
    outInfo = VRefPtr<VJSONObject>();
    std::string bytes;
    VGuardedRefusal refusal;
    const VError read = VGuardedPath::ReadFile(inPath, kMaxClientInformationBytes, bytes, refusal);
    const VString path = inPath.GetPath(FPS_POSIX);
    VString reason;
    switch (refusal.fKind)
    {
    case VGuardedRefusal::EKind::kLink:
    {
        const VString link = refusal.fItem.GetPath(FPS_POSIX);
        reason.Printf("'%S' is reached through %S, a symbolic link of another user (uid %u), which is not "
                      "followed.",
                      &path, &link, static_cast<unsigned>(refusal.fOwner));
        return PushRefusal(reason);
    }
    case VGuardedRefusal::EKind::kNotRegularFile:
        reason.Printf("'%S' is not a regular file.", &path);
        return PushRefusal(reason);
    case VGuardedRefusal::EKind::kTooLarge:
        reason.Printf(
            "'%S' holds more than %u bytes, where a JSON object of a few short strings is expected.", &path,
            static_cast<unsigned>(kMaxClientInformationBytes));
        return PushRefusal(reason);
    case VGuardedRefusal::EKind::kNone:
        break;
    }
    if (read != VE_OK)
    {
        return PushRefusal(VString()); // the file layer's error says why
    }
    VString text;
    VJSONValue info;
    VError parsed = VE_OK;
    int32_t line = 0;
    int32_t position = 0;
    {
        StErrorContextInstaller parsing(true);
        parsed = VJSONImporter::DecodeUTF8(bytes.data(), bytes.size(), 0, path, text);
        if (parsed == VE_OK)
        {
            VJSONImporter importer(text, 0);
            importer.SetSourceName(path);
            parsed = importer.Parse(info);
        }
        if (const VErrorBase* malformed = parsing.Find(VE_JSON_MALFORMED); malformed != nullptr)
        {
            const VJSONValue where(malformed->GetParameters());
            line = static_cast<int32_t>(where.GetProperty(VString("line")).GetNumber());
            position = static_cast<int32_t>(where.GetProperty(VString("position")).GetNumber());
        }
    }
    // The lenient reader may hand out what it read before an error: a file that is not whole JSON
    // is refused all the same.
    VRefPtr<VJSONObject> object(info.RetainObject(), true);
    if (parsed != VE_OK)
    {
        reason.Printf("'%S' is not JSON (line %d, position %d).", &path, line, position);
        return PushRefusal(reason);
    }
    if (!object)
    {
        reason.Printf("'%S' holds no JSON object.", &path);
        return PushRefusal(reason);
    }
    outInfo = object;
    return true;
}

VError RobustCopyFile(const VFilePath& inSource, const VFilePath& inDestination, uint32_t inOptions)
{
    VFilePath folderPath(inDestination);
    folderPath.ToFolder();
    VFolder folder(folderPath);
    if (!folder.Exists())
    {
        VError error = folder.CreateRecursive(false);
        if (error != VE_OK)
        {
            return ThrowErrorWithPath(error, folderPath);
        }
    }
    VFile source(inSource);
    if (source.CopyTo(inDestination, nullptr, inOptions) != VE_OK)
    {
        return ThrowErrorWithPaths(VE_UPDATER_FILE_COPY_FAILED, inSource, inDestination);
    }
    return VE_OK;
}

bool RobustCopyFolderContent(const VFolder& inSource, const VFolder& inDestination, uint32_t inOptions)
{
    if (!inSource.Exists())
    {
        ThrowErrorWithPath(VE_FOLDER_NOT_FOUND, inSource.GetPathRef());
        return false;
    }
    if (!inDestination.Exists())
    {
        VError error = inDestination.CreateRecursive(false);
        if (error != VE_OK)
        {
            ThrowErrorWithPath(error, inDestination.GetPathRef());
            return false;
        }
    }
    VError error = inSource.CopyContentsTo(inDestination, inOptions);
    if (error != VE_OK)
    {
        ThrowErrorWithPath(error, inDestination.GetPathRef());
        return false;
    }
    return true;
}

bool RobustCopyFolderContent(const VFilePath& inSource, const VFilePath& inDestination, uint32_t inOptions)
{
    VFolder source(inSource);
    VFolder destination(inDestination);
    return RobustCopyFolderContent(source, destination, inOptions);
}

VError FindFileByExt(const VFilePath& inFolder, const VString& inExtension, VFilePath& outFound)
{
    if (!inFolder.IsValid() || !inFolder.IsFolder())
    {
        return VE_INVALID_PARAMETER;
    }
    VFolder folder(inFolder);
    return FindFileByExt(folder, inExtension, outFound);
}

VError FindFileByExt(const VFolder& inFolder, const VString& inExtension, VFilePath& outFound)
{
    outFound.Clear();
    bool found = false;
    inFolder.IterateFiles(
        [&](IFile* inFile, IFileAttributeAccessor*)
        {
            VString extension;
            inFile->GetExtension(extension);
            if (extension.EqualToString(inExtension, false))
            {
                outFound = inFile->GetPath();
                found = true;
            }
            return !found;
        },
        kListFiles);
    return found ? VE_OK : VE_FILE_NOT_FOUND;
}

void DisplayMessage(const char* inText)
{
    const VString text(inText, inText != nullptr ? std::strlen(inText) : 0, CharSet::VTC_UTF_8);
    VSystem::DisplayNotification(VString("Debug"), text, 0);
}

} // namespace zorn
