// Tests that need a FUSE file system: an image of the FAT family, or a folder seen through
// mergerfs, mounted for the life of an object (root and /dev/fuse needed; the test skips with the
// reason where it cannot be done).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace zorn::test
{

// An image of a FAT-family file system mounted through FUSE for the life of the object: exFAT
// (exfat-fuse, on a loop device) or FAT (fusefat, on the image file itself). IsMounted false, with
// the reason in GetReason, where that cannot be done here.
class StFuseImage
{
public:
    enum class EKind
    {
        kExfat,
        kFat
    };

    // inSize and inMakeOptions (as truncate and mkfs take them) shape the image; with an empty
    // inSize, the image inImage that a mount before made is mounted as it is.
    StFuseImage(EKind inKind, const std::string& inImage, const std::string& inMountPoint,
                const std::string& inSize = "32M", const std::string& inMakeOptions = "")
        : fMountPoint(inMountPoint)
    {
        if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0)
        {
            fReason = "needs root and /dev/fuse";
            return;
        }
        const bool exfat = inKind == EKind::kExfat;
        const char* tools = exfat ? "mkfs.exfat mount.exfat-fuse losetup" : "mkfs.fat fusefat";
        if (std::system(("command -v " + std::string(tools) + " >/dev/null 2>&1").c_str()) != 0)
        {
            fReason = std::string(tools) + ": not all installed";
            return;
        }
        std::filesystem::create_directories(inMountPoint);
        const std::string make = inSize.empty() ? std::string("true")
                                                : "truncate -s " + inSize + " '" + inImage + "' && " +
                                                      (exfat ? "mkfs.exfat " : "mkfs.fat ") + inMakeOptions +
                                                      " '" + inImage + "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0)
        {
            fReason = "the image could not be made";
            return;
        }
        std::string mount;
        if (exfat)
        {
            FILE* loop = ::popen(("losetup -f --show '" + inImage + "' 2>/dev/null").c_str(), "r");
            char device[64] = {};
            const bool found = loop != nullptr && std::fgets(device, sizeof device, loop) != nullptr;
            if (loop != nullptr)
            {
                ::pclose(loop);
            }
            if (!found)
            {
                fReason = "no loop device for the image";
                return;
            }
            fDevice = device;
            fDevice.erase(fDevice.find_last_not_of("\n") + 1);
            // Folders closed to others' writes (the default opens all to all), so that the Trash
            // on the mount is one the update may use.
            mount = "mount.exfat-fuse -o umask=022 '" + fDevice + "' '" + inMountPoint + "'";
        }
        else
        {
            // fusefat mounts read-only unless told.
            mount = "fusefat -o rw+ '" + inImage + "' '" + inMountPoint + "'";
        }
        if (std::system((mount + " >/dev/null 2>&1").c_str()) != 0)
        {
            fReason = mount + ": failed";
            return;
        }
        fMounted = true;
    }
    ~StFuseImage()
    {
        if (fMounted)
        {
            (void)std::system(("umount '" + fMountPoint + "'").c_str());
        }
        if (!fDevice.empty())
        {
            (void)std::system(("losetup -d '" + fDevice + "'").c_str());
        }
    }
    StFuseImage(const StFuseImage&) = delete;
    StFuseImage& operator=(const StFuseImage&) = delete;

    bool IsMounted() const { return fMounted; }
    const std::string& GetReason() const { return fReason; }

private:
    std::string fMountPoint;
    std::string fDevice;
    std::string fReason;
    bool fMounted = false;
};

// A folder seen through mergerfs (a FUSE server passing a folder's items through, the branch) for
// the life of the object, mounted with inOptions as its -o takes them: with "use_ino", the numbers
// its items show are mergerfs's own ("inodecalc=path-hash": a hash of the item's path).
// IsMounted false, with the reason in GetReason, where that cannot be done here. The unmount waits
// at most 20 s, then detaches the mount.
class StMergerfsMount
{
public:
    StMergerfsMount(const std::string& inBranch, const std::string& inMountPoint,
                    const std::string& inOptions)
        : fMountPoint(inMountPoint)
    {
        if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0)
        {
            fReason = "needs root and /dev/fuse";
            return;
        }
        if (std::system("command -v mergerfs >/dev/null 2>&1") != 0)
        {
            fReason = "mergerfs: not installed";
            return;
        }
        std::filesystem::create_directories(inBranch);
        std::filesystem::create_directories(inMountPoint);
        // Returns once the mount is made, its server gone to the background.
        const std::string mount = "mergerfs -o " + inOptions + " '" + inBranch + "' '" + inMountPoint + "'";
        if (std::system((mount + " >/dev/null 2>&1").c_str()) != 0)
        {
            fReason = mount + ": failed";
            return;
        }
        fMounted = true;
    }
    ~StMergerfsMount()
    {
        if (fMounted)
        {
            (void)std::system(
                ("timeout 20 umount '" + fMountPoint + "' >/dev/null 2>&1 || umount -l '" + fMountPoint + "'")
                    .c_str());
        }
    }
    StMergerfsMount(const StMergerfsMount&) = delete;
    StMergerfsMount& operator=(const StMergerfsMount&) = delete;

    bool IsMounted() const { return fMounted; }
    const std::string& GetReason() const { return fReason; }

private:
    std::string fMountPoint;
    std::string fReason;
    bool fMounted = false;
};

// What `fsck.fat -n` finds wrong in a FAT image, one finding a line (empty: nothing); only for an
// image that is not mounted.
inline std::string FatFindings(const std::string& inImage)
{
    FILE* check = ::popen(("fsck.fat -n '" + inImage + "' 2>&1").c_str(), "r");
    if (check == nullptr)
    {
        return "fsck.fat could not be run";
    }
    std::string findings;
    char line[512];
    while (std::fgets(line, sizeof line, check) != nullptr)
    {
        const std::string text(line);
        // Its heading, its summary ("<image>: 12 files, 40/4039 clusters") and blank lines.
        if (text.rfind("fsck.fat ", 0) != 0 && text.find(" clusters") == std::string::npos &&
            text.find_first_not_of(" \n") != std::string::npos && text.rfind("Leaving ", 0) != 0)
        {
            findings += text;
        }
    }
    ::pclose(check);
    return findings;
}

} // namespace zorn::test
