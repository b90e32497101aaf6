/*
 * Reads CFBundleExecutable from a bundle's Contents/Info.plist and checks that Contents/MacOS
 * holds that file below the bundle. ReadBundleExecutableName reads and parses the list, then
 * rejects any name that is not a single path component. CheckBundleExecutable builds on it. Each
 * failure yields a reason that names items by their path below the bundle, and FailureReason
 * derives that reason from the file layer's errors on the failed step's scope.
 */
#include "updater/UpdaterBundle.h"

#include "platform/MessageText.h"
#include "platform/PropertyList.h"
#include "toolbox/files/VFolderDesc.h"
#include "toolbox/kernel/errors/VErrorContext.h"
#include "toolbox/kernel/strings/VString.h"
#include "updater/FileFailure.h"

#include <string>
#include <string_view>

namespace zorn
{

namespace
{

const char* const kInfoPlist = "Contents/Info.plist";

// Bytes below the bundle as a reason shows them (MessageText.h).
VString Shown(std::string_view inBytes)
{
    const std::string shown = platform::ShownPath(inBytes);
    VString text;
    text.FromBlock(shown.data(), shown.size(), CharSet::VTC_UTF_8);
    return text;
}

// inItem (a path below inBundle) as its path below the bundle.
VString BelowBundle(const VFolderDesc& inBundle, const VFilePath& inItem)
{
    // The added '/' makes the prefix match whole components only. For bundle "/x/App/" (7 units)
    // and item "/x/App/Contents/Info.plist" (26), the substring starts at unit 8 and has 19 units,
    // giving "Contents/Info.plist". An item outside the bundle, or the bundle itself, is shown
    // whole.
    const VString bundle = PlainPosixText(inBundle.GetPath()) + VString("/");
    VString item = PlainPosixText(inItem);
    if (item.BeginsWithRawString(bundle) && item.GetLength() > bundle.GetLength())
    {
        VString below;
        item.GetSubString(bundle.GetLength() + 1, item.GetLength() - bundle.GetLength(), below);
        item = below;
    }
    return Shown(to_string(item));
}

// Why an operation on inRelative below inBundle failed, from the file layer's errors on inStep;
// outLink (when given) gets the link that stood on the way, if that was the fault.
VString FailureReason(const VFolderDesc& inBundle, const StErrorContextInstaller& inStep,
                      const VString& inRelative, VFilePath* outLink)
{
    // Without a context there are no errors to read, so only a generic reason is given.
    if (inStep.GetContext() == nullptr)
    {
        return Shown(to_string(inRelative)) + VString(" cannot be read");
    }
    const FileFailure failure(inStep);
    const VFileError* fileError = failure.File();
    const VString item = Shown(to_string(inRelative));
    switch (failure.fKind)
    {
    case EFileFailure::kLink:
        // The file error names the link that was met, which is shown below the bundle and handed
        // to the caller.
        if (fileError != nullptr)
        {
            if (outLink != nullptr)
            {
                *outLink = fileError->GetFilePath();
            }
            return BelowBundle(inBundle, fileError->GetFilePath()) + VString(" is a symbolic link");
        }
        return item + VString(" is reached through a symbolic link");
    case EFileFailure::kMissing:
        return item + VString(" does not exist");
    case EFileFailure::kNotAFile:
    {
        // A folder, or anything else that is no regular file (a FIFO, a device, a socket).
        StErrorContextInstaller dropped(false, true);
        VFolderDesc folder;
        const bool isFolder = folder.OpenBelow(inBundle, inRelative, false) == VE_OK;
        return item + VString(isFolder ? " is a folder" : " is not a regular file");
    }
    default:
        return item + VString(" cannot be read (") + failure.Cause() + VString(")");
    }
}

} // namespace

bool ReadBundleExecutableName(const VFolderDesc& inBundle, std::string& outName, VString& outReason,
                              VFilePath& outLink)
{
    outName.clear();
    outReason.Clear();
    outLink.Clear();
    const VString infoPlist(kInfoPlist);
    std::string bytes;
    {
        // The scope collects the read's errors for FailureReason, and it ends before parsing
        // starts.
        StErrorContextInstaller step(false, true);
        // The read is capped at the property list size limit.
        if (inBundle.ReadFileBelow(infoPlist, platform::kMaxPropertyListSize, bytes) != VE_OK)
        {
            outReason = FailureReason(inBundle, step, infoPlist, &outLink);
            return false;
        }
    }
    platform::PlistValue root;
    std::string why;
    if (!platform::ParsePropertyList(bytes, root, &why))
    {
        outReason = infoPlist + VString(" is not a property list (") + Shown(why) + VString(")");
        return false;
    }
    if (root.GetType() != platform::PlistValue::Type::Dict)
    {
        outReason = infoPlist + VString(" is a property list whose root is not a dict");
        return false;
    }
    const platform::PlistValue* name = root.Find("CFBundleExecutable");
    // A missing, non-string or empty value is rejected alike.
    if (name == nullptr || !name->IsString() || name->GetText().empty())
    {
        outReason = infoPlist + VString(" has no CFBundleExecutable");
        return false;
    }
    const std::string& text = name->GetText();
    // The name must be one component. A '/' would reach outside Contents/MacOS, "." and ".." name
    // the folder or its parent, and a NUL would cut the name short for the system.
    if (text.find('/') != std::string::npos || text == "." || text == ".." ||
        text.find('\0') != std::string::npos)
    {
        outReason = VString("CFBundleExecutable in ") + infoPlist + VString(" is not a plain file name: ") +
                    Shown(text);
        return false;
    }
    outName = text;
    return true;
}

bool CheckBundleExecutable(const VFolderDesc& inBundle, VString& outReason)
{
    std::string name;
    VFilePath link;
    if (!ReadBundleExecutableName(inBundle, name, outReason, link))
    {
        return false;
    }
    VString decoded;
    // The UTF-8 bytes are decoded so that the name can join the relative path.
    decoded.FromBlock(name.data(), name.size(), CharSet::VTC_UTF_8);
    const VString relative = VString("Contents/MacOS/") + decoded;
    StErrorContextInstaller step(false, true);
    if (inBundle.CheckFileBelow(relative) == VE_OK)
    {
        return true;
    }
    // No link is asked for here, so a link fault is only described.
    outReason = FailureReason(inBundle, step, relative, nullptr);
    return false;
}

} // namespace zorn
