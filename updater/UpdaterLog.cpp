#include "updater/UpdaterLog.h"

#include "toolbox/kernel/errors/VErrorBase.h"
#include "toolbox/kernel/errors/VErrorContext.h"
#include "toolbox/kernel/hooks/IProcessServices.h"
#include "toolbox/kernel/strings/VString.h"
#include "toolbox/kernel/values/ILoggerBagKeys.h"
#include "toolbox/kernel/values/VValueBag.h"
#include "updater/UpdaterErrors.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace zorn
{

namespace
{

// The newest sentence LogError logged; the watcher thread logs too, so it is kept under a mutex.
struct LoggedError
{
    std::mutex fMutex;
    VString fText;
};

LoggedError& TheLoggedError()
{
    static LoggedError sLogged;
    return sLogged;
}

void LogMessage(EMessageLevel inLevel, const VString& inMessage)
{
    IProcessServices* process = IProcessServices::Get();
    ILogger* logger = process != nullptr ? process->GetLogger() : nullptr;
    if (logger == nullptr)
    {
        return;
    }
    VRefPtr<VValueBag> record(new VValueBag(), true);
    record->SetString(ILoggerBagKeys::message(), inMessage);
    // The level is left out when it is the key's default (information), as the logger reads it.
    if (inLevel != ILoggerBagKeys::level().Get_Default())
    {
        record->SetLong(ILoggerBagKeys::level(), inLevel);
    }
    record->SetLong(ILoggerBagKeys::component_signature(), static_cast<int32_t>(kUpdaterLogSignature));
    logger->LogBag(record.Get());
}

} // namespace

void SayOnStandardError(const VString& inText)
{
    std::string line = "updater: " + to_string(inText);
    for (char& byte : line)
    {
        if (static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F)
        {
            byte = '?';
        }
    }
    line += '\n';
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void Log(EMessageLevel inLevel, const char* inFormat, va_list inArgs)
{
    VString message;
    message.VPrintf(inFormat, inArgs);
    LogMessage(inLevel, message);
}

void LogError(const char* inFormat, ...)
{
    va_list args;
    va_start(args, inFormat);
    VString message;
    message.VPrintf(inFormat, args);
    va_end(args);
    {
        LoggedError& logged = TheLoggedError();
        std::lock_guard lock(logged.fMutex);
        logged.fText = message;
    }
    LogMessage(EML_Error, message);
}

void LogInfo(const char* inFormat, ...)
{
    va_list args;
    va_start(args, inFormat);
    Log(EML_Information, inFormat, args);
    va_end(args);
}

void LogDebug(const char* inFormat, ...)
{
    va_list args;
    va_start(args, inFormat);
    Log(EML_Debug, inFormat, args);
    va_end(args);
}

VString DescribeError(const VErrorBase* inError)
{
    VString text;
    if (inError != nullptr)
    {
        inError->GetErrorDescription(text);
        if (text.IsEmpty())
        {
            inError->GetErrorString(text);
        }
    }
    return text;
}

VString DescribeFailure(const VErrorBase* inError)
{
    VString text = DescribeError(inError);
    if (inError == nullptr)
    {
        return text;
    }
    VString bare;
    inError->GetErrorString(bare);
    if (!text.EqualToStringRaw(bare))
    {
        return text;
    }
    LoggedError& logged = TheLoggedError();
    std::lock_guard lock(logged.fMutex);
    return logged.fText.IsEmpty() ? text : logged.fText;
}

void ForgetLoggedError()
{
    LoggedError& logged = TheLoggedError();
    std::lock_guard lock(logged.fMutex);
    logged.fText.Clear();
}

void _LogError(const VRefPtr<VErrorBase>& inError)
{
    if (inError)
    {
        LogMessage(EML_Error, DescribeError(inError.Get()));
    }
}

void DumpErrorStack(const VErrorContext* inContext, bool inNewestFirst)
{
    if (inContext == nullptr || inContext->IsEmpty())
    {
        return;
    }
    // A copy of the list, each error retained: logging may run code that raises errors.
    std::vector<VRefPtr<VErrorBase>> errors;
    for (VErrorBase* error : inContext->GetErrorList())
    {
        errors.emplace_back(error);
    }
    if (inNewestFirst)
    {
        std::reverse(errors.begin(), errors.end());
    }
    for (const auto& error : errors)
    {
        _LogError(error);
    }
}

} // namespace zorn
