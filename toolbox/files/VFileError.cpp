#include "toolbox/files/VFileError.h"

#include "toolbox/kernel/errors/ILocalizer.h"
#include "toolbox/kernel/hooks/IProcessServices.h"
#include "toolbox/kernel/strings/VString.h"

namespace zorn
{

namespace
{

const char16_t kCause[] = u"cause";

// The text of a localization key of the toolbox's texts, or inDefault.
VString LocalizeToolboxKey(const char* inKey, const char* inDefault)
{
    ILocalizer* localizer = VErrorBase::GetLocalizer(kCOMPONENT_ZORN);
    if (localizer == nullptr)
    {
        IProcessServices* process = IProcessServices::Get();
        localizer = process == nullptr ? nullptr : process->GetLocalizer();
    }
    VString text;
    if (localizer == nullptr || !localizer->LocalizeStringWithKey(VString(inKey), text) || text.IsEmpty())
    {
        text = VString(inDefault);
    }
    return text;
}

} // namespace

VFileError::VFileError(const VFilePath& inPath, VError inError) : VErrorBase(inError), fPath(inPath)
{
    VString pathText;
    fPath.GetPath(pathText);
    VString name("n/a");
    if (pathText.GetLength() > 0)
    {
        fPath.GetName(name);
    }
    else
    {
        pathText = name;
    }
    SetString(VString("name"), name);
    SetString(VString("path"), pathText);
    // The path as users of this system write it, for messages shown to them.
    SetString(VString("posixPath"), pathText.GetLength() > 0 ? fPath.GetPath(FPS_POSIX) : pathText);
}

void VFileError::GetErrorDescription(VString& outText) const
{
    if (_GetParameterString(u"message", outText))
    {
        return;
    }
    if (GetError() == VE_ACCESS_DENIED)
    {
        outText = LocalizeToolboxKey("FileAccessDenied", "Access to '{posixPath}' was denied.");
        outText.Format(GetParameters(), true);
    }
    else
    {
        VErrorBase::GetErrorDescription(outText);
    }
    VString cause;
    if (!_GetParameterString(kCause, cause) || cause.IsEmpty())
    {
        return;
    }
    // "<text>: <cause>.", the cause ending the sentence.
    if (outText.GetLength() > 0 && outText.GetUniChar(outText.GetLength()) == u'.')
    {
        outText.Truncate(outText.GetLength() - 1);
    }
    outText.AppendCString(": ");
    outText.AppendString(cause);
    outText.AppendUniChar(u'.');
}

VError PushFileErrorForCode(const VFilePath& inPath, VError inCode, VError inDefault,
                            const std::function<void(VFileError&)>& inAddParameters)
{
    if ((inCode & 0xFFFFFFFFU) == 0)
    {
        return VE_OK;
    }
    const auto family = static_cast<OsType>(inCode >> 32);
    if (family != kNATIVE_POSIX && family != kNATIVE_MACH && family != kNATIVE_CARBON &&
        family != kNATIVE_COCOA)
    {
        return inCode;
    }
    auto* error = new VFileError(inPath, GetFileErrorCode(inCode, inDefault));
    if (const VString cause = GetNativeCause(inCode); !cause.IsEmpty())
    {
        error->SetString(VString("cause"), cause);
    }
    if (inAddParameters)
    {
        inAddParameters(*error);
    }
    VError code = error->GetError();
    _PushRetainedError(error, inCode);
    return code;
}

} // namespace zorn
