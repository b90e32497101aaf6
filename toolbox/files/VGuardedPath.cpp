#include "toolbox/files/VGuardedPath.h"

#include "toolbox/files/VFileError.h"
#include "toolbox/files/linux/XLinuxErrno.h"
#include "toolbox/files/linux/XLinuxFile.h"
#include "toolbox/files/linux/XLinuxGuardedPath.h"

#include <cerrno>

namespace zorn
{

VError VGuardedPath::ReadFile(const VFilePath& inPath, size_t inMaxBytes, std::string& outBytes,
                              VGuardedRefusal& outRefusal)
{
    outBytes.clear();
    outRefusal = {};
    const std::string path = XLinuxFile::AllocatePosixPathFromFilePath(inPath);
    XLinuxRefusedLink link;
    XLinuxGuardedPath::ERead read = XLinuxGuardedPath::ERead::kRead;
    const int failure =
        path.empty() ? EINVAL : XLinuxGuardedPath::ReadFile(path, inMaxBytes, outBytes, read, &link);
    if (failure == ELOOP && !link.fPath.empty())
    {
        outRefusal.fKind = VGuardedRefusal::EKind::kLink;
        outRefusal.fItem = VFilePath::FromSystemPathBytes(link.fPath.c_str(), false);
        outRefusal.fOwner = link.fOwner;
        return VE_FILE_CANNOT_OPEN;
    }
    if (failure != 0)
    {
        return PushFileErrorForCode(inPath, xlinux::Errno(failure), VE_FILE_CANNOT_OPEN);
    }
    if (read != XLinuxGuardedPath::ERead::kRead)
    {
        outRefusal.fKind = read == XLinuxGuardedPath::ERead::kTooLarge
                               ? VGuardedRefusal::EKind::kTooLarge
                               : VGuardedRefusal::EKind::kNotRegularFile;
        outRefusal.fItem = inPath;
        return VE_FILE_CANNOT_OPEN;
    }
    return VE_OK;
}

} // namespace zorn
