// Portable files use the C and C++ libraries and ICU only; system calls, /proc and glibc
// extensions live in this linux/ back end.
//
// The failure kinds of the file layer (VFileError.h) from errno values, the toolbox code and the
// system's text of a file error: the one place that sorts system codes for the layer's callers.
#include "toolbox/files/VFileError.h"
#include "toolbox/files/VFileSystem.h"
#include "toolbox/kernel/linux/XLinuxSystem.h"

#include <cctype>
#include <cerrno>
#include <string>
#include <vector>

namespace zorn
{

EFileFailure GetFileFailure(VError inNativeCode)
{
    if (inNativeCode == VE_OK)
    {
        return EFileFailure::kNone;
    }
    if (ComponentOfVError(inNativeCode) != kNATIVE_POSIX)
    {
        return EFileFailure::kOther;
    }
    switch (static_cast<int>(NumberOfVError(inNativeCode)))
    {
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
    case EINTR:
        return EFileFailure::kBusy;
    case ENOSPC:
    case EDQUOT:
        return EFileFailure::kNoSpace;
    case EACCES:
    case EPERM:
    case EROFS:
        return EFileFailure::kNotPermitted;
    case EINVAL:
    case ENOTSUP:
    case ENOSYS:
    case EXDEV:
        return EFileFailure::kUnsupported;
    case EEXIST:
    case ENOTEMPTY:
        return EFileFailure::kExists;
    case ENOENT:
    case ENOTDIR:
        return EFileFailure::kMissing;
    case ELOOP:
        return EFileFailure::kLink;
    // The back ends give EBADFD for an item that is neither a regular file nor a folder where they
    // want a regular file (XLinuxBeneath).
    case EISDIR:
    case EBADFD:
        return EFileFailure::kNotAFile;
    default:
        return EFileFailure::kOther;
    }
}

VError GetFileErrorCode(VError inNativeCode, VError inDefault)
{
    if (inNativeCode == MakeVErrorFromErrno(EROFS))
    {
        return VE_FS_NOT_WRITABLE;
    }
    return EncodedNativeErrorToVError(inNativeCode, inDefault);
}

VString GetNativeCause(VError inNativeCode)
{
    if (ComponentOfVError(inNativeCode) != kNATIVE_POSIX || NumberOfVError(inNativeCode) == 0)
    {
        return VString();
    }
    const int number = static_cast<int>(NumberOfVError(inNativeCode));
    if (number == EBADFD)
    {
        // What the back ends mean by it (above), rather than the system's "file descriptor in bad
        // state".
        return VString("not a regular file");
    }
    if (number == ESTALE)
    {
        // The copy and the folder walks give it for an item changed or replaced between its listing
        // and its open; an NFS handle gone stale means as much.
        return VString("changed or replaced while it was read (stale file handle)");
    }
    std::string text = XLinuxSystem::GetErrnoText(number);
    // "Permission denied" ends a sentence as "permission denied"; a word in capitals stays.
    if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) != 0 &&
        std::islower(static_cast<unsigned char>(text[1])) != 0)
    {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return VString(text.c_str());
}

EFileFailure GetFileFailure(const VErrorContext& inContext)
{
    const std::vector<VErrorBase*>& errors = inContext.GetErrorList();
    bool kept = false;
    for (size_t index = 0; index < errors.size(); ++index)
    {
        const VError code = errors[index]->GetError();
        if (code == VE_FILE_MOUNT_POINT_KEPT)
        {
            kept = true;
        }
        // The system's code goes just before the file error it comes with (PushFileErrorForCode):
        // a mount point's is no failure of its own.
        else if (ComponentOfVError(code) == kNATIVE_POSIX &&
                 (index + 1 == errors.size() || errors[index + 1]->GetError() != VE_FILE_MOUNT_POINT_KEPT))
        {
            return GetFileFailure(code);
        }
    }
    return kept ? EFileFailure::kMountPoint : EFileFailure::kNone;
}

} // namespace zorn
