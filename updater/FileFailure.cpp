/*
 * Reads a failed step's error context once into a FileFailure, so that its errors can be dropped
 * while the failure is still reported. The constructor keeps the file layer's kind of failure, the
 * first POSIX error and the first file error; Push puts them back on the current context, and
 * Cause turns them into text. Two helpers give a path's POSIX text, with or without a final '/'.
 */
#include "updater/FileFailure.h"

#include "toolbox/files/VFilePath.h"
#include "toolbox/kernel/errors/VErrorBase.h"
#include "toolbox/kernel/errors/VErrorContext.h"

namespace zorn
{

FileFailure::FileFailure(const StErrorContextInstaller& inScope)
{
    if (inScope.GetContext() == nullptr)
    {
        return;
    }
    fKind = GetFileFailure(*inScope.GetContext());
    for (VErrorBase* error : inScope.GetContext()->GetErrorList())
    {
        // Only the first error of the POSIX component fills fNative; any later one falls through
        // to the file-error test.
        if (fNative == VE_OK && ComponentOfVError(error->GetError()) == kNATIVE_POSIX)
        {
            fNative = error->GetError();
        }
        else if (!fFileError && dynamic_cast<VFileError*>(error) != nullptr)
        {
            fFileError = VRefPtr<VErrorBase>(error);
        }
    }
}

const VFileError* FileFailure::File() const
{
    return static_cast<const VFileError*>(fFileError.Get());
}

void FileFailure::Push() const
{
    if (fNative != VE_OK)
    {
        _PushRetainedError(new VErrorBase(fNative));
    }
    if (fFileError)
    {
        // The pushed error takes a reference of its own, while fFileError keeps its own.
        fFileError->Retain();
        _PushRetainedError(fFileError.Get());
    }
}

VString FileFailure::Cause() const
{
    VString cause = GetNativeCause(fNative);
    if (cause.IsEmpty() && fFileError)
    {
        fFileError->GetErrorDescription(cause);
    }
    return cause.IsEmpty() ? VString("unknown error") : cause;
}

VString PosixText(const VFilePath& inPath)
{
    return inPath.GetPath(FPS_POSIX);
}

VString PlainPosixText(const VFilePath& inPath)
{
    VString text = PosixText(inPath);
    // GetUniChar counts from 1, so this tests the last character. "/a/b/" becomes "/a/b", and a
    // lone "/" stays because the length must exceed 1.
    while (text.GetLength() > 1 && text.GetUniChar(text.GetLength()) == '/')
    {
        text.Truncate(text.GetLength() - 1);
    }
    return text;
}

} // namespace zorn
