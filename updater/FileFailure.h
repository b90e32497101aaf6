// What a step of the update's file operations failed with, kept once the step's own errors are
// dropped, and the text of a path as the updater's messages show it. The swap, the clean-up and
// the check of the up-to-date bundle say why a step failed from the same reading of its errors.
#pragma once

#include "toolbox/files/VFileError.h"
#include "toolbox/kernel/base/VRefPtr.h"
#include "toolbox/kernel/errors/VError.h"
#include "toolbox/kernel/strings/VString.h"

namespace zorn
{

class StErrorContextInstaller;
class VErrorBase;
class VFilePath;

// The file layer's kind of failure on a scope's context, the first system error and the first file
// error (the item concerned and the cause); empty for a scope without a context.
struct FileFailure
{
    EFileFailure fKind = EFileFailure::kNone;
    VError fNative = VE_OK;
    VRefPtr<VErrorBase> fFileError;

    explicit FileFailure(const StErrorContextInstaller& inScope);
    FileFailure() = default;

    // The file error, as such; null without one.
    const VFileError* File() const;
    // The system's error and the file error, on the current context.
    void Push() const;
    // The system's text of the failure ("device or resource busy"), else the file error's
    // description, else a plain word.
    VString Cause() const;
};

// The POSIX text of a path as stored (a folder's with its final '/').
VString PosixText(const VFilePath& inPath);
// The POSIX text without a final '/' (except for the root).
VString PlainPosixText(const VFilePath& inPath);

} // namespace zorn
