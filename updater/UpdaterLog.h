// The updater's logging functions. Each formats a C format (with "%S" taking a VString*, as
// VString::VPrintf does) into a record {message, level, component 'ZqUP'} for the process
// logger, which files it (and a started file logger writes it). Without a process logger the
// text is dropped; the logger filters levels, not these functions.
//
// The newest sentence LogError logged is kept (process-wide, until ForgetLoggedError): the run
// logs the cause of each refusal and failure in words, and that sentence stands in for an error
// whose text could not be loaded (DescribeFailure). It is the newest error the run logged, which
// is the cause of its newest error where the run logged one for it. The lines that describe
// errors (DumpErrorStack, _LogError) are not kept.
//
// What the run says on standard error goes through SayOnStandardError, one line each.
#pragma once

#include "toolbox/kernel/base/VRefPtr.h"
#include "toolbox/kernel/errors/ILogger.h"
#include "toolbox/kernel/strings/VString.h"

#include <cstdarg>

namespace zorn
{

class VErrorBase;
class VErrorContext;

void Log(EMessageLevel inLevel, const char* inFormat, va_list inArgs);
void LogError(const char* inFormat, ...);
void LogInfo(const char* inFormat, ...);
void LogDebug(const char* inFormat, ...);

// An error's description, or its error string when it has none (null: empty).
VString DescribeError(const VErrorBase* inError);
// What a failure says: the error's description, but where no text could be loaded for it (the
// description is its bare error string, "Error code: 18 (UPZq)") the newest sentence LogError
// logged, when there is one (above).
VString DescribeFailure(const VErrorBase* inError);
// Forgets the sentence LogError logged last: a run starts with none.
void ForgetLoggedError();

// Writes "updater: " and the text as one line on standard error (for whoever started the run, at a
// terminal or reading a job's mail); control characters (a path may hold any) are shown as '?', so
// that the line stays one line. Once the caller's hand-shake put the standard streams on /dev/null
// it goes nowhere.
void SayOnStandardError(const VString& inText);

// Logs each error of the context as an error line: its description, or its error string when the
// description is empty; newest first when asked. A null or empty context logs nothing.
void DumpErrorStack(const VErrorContext* inContext, bool inNewestFirst);
// Logs one error the same way.
void _LogError(const VRefPtr<VErrorBase>& inError);

} // namespace zorn
