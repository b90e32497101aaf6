// Tests that need a folder on a file system of a given kind, for the life of an object: on ext4,
// which hands the inode number of an item just gone to the next one made; or on a tmpfs of its own,
// another volume to move items to. Mounting needs root; where the folder cannot be had, IsReady is
// false and GetReason says why, for the test to skip with.
#pragma once

#include <sys/statfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace zorn::test
{

inline bool IsOnExt4(const std::string& inPath)
{
    constexpr long kExt4Magic = 0xEF53; // ext2, ext3 and ext4 share it
    struct statfs fileSystem = {};
    return ::statfs(inPath.c_str(), &fileSystem) == 0 && fileSystem.f_type == kExt4Magic;
}

// inFolder (made when missing) on ext4: a fresh ext4 image of 32 MiB (beside it, inFolder +
// ".ext4") mounted on it through a loop device, where nothing else makes or removes items, so that
// the lowest number free, which ext4 hands out next, is that of the item gone last; where no image
// can be mounted, inFolder as it is where it lies on ext4 (which other processes may share).
class StExt4Folder
{
public:
    explicit StExt4Folder(const std::string& inFolder) : fFolder(inFolder)
    {
        std::filesystem::create_directories(inFolder);
        fReason = _MountImage();
        fReady = fReason.empty() || IsOnExt4(inFolder);
    }
    ~StExt4Folder()
    {
        if (fMounted)
        {
            (void)std::system(
                ("umount '" + fFolder + "' 2>/dev/null || umount -l '" + fFolder + "'").c_str());
        }
        if (!fImage.empty())
        {
            std::error_code ignored;
            std::filesystem::remove(fImage, ignored);
        }
    }
    StExt4Folder(const StExt4Folder&) = delete;
    StExt4Folder& operator=(const StExt4Folder&) = delete;

    bool IsReady() const { return fReady; }
    const std::string& GetReason() const { return fReason; }

private:
    // Empty once the image is mounted, else why not.
    std::string _MountImage()
    {
        if (::geteuid() != 0)
        {
            return "mounting an ext4 image needs root";
        }
        fImage = fFolder + ".ext4";
        if (std::system(("truncate -s 32M '" + fImage + "' && mkfs.ext4 -q -F -I 256 '" + fImage +
                         "' >/dev/null 2>&1")
                            .c_str()) != 0)
        {
            return "no ext4 image could be made (mkfs.ext4)";
        }
        if (std::system(("mount -o loop '" + fImage + "' '" + fFolder + "' >/dev/null 2>&1").c_str()) != 0)
        {
            return "the ext4 image could not be mounted (no loop device?)";
        }
        fMounted = true;
        return IsOnExt4(fFolder) ? std::string() : "the image mounted is not ext4";
    }

    std::string fFolder;
    std::string fImage;
    std::string fReason;
    bool fMounted = false;
    bool fReady = false;
};

// A tmpfs of 16 MiB mounted on inMountPoint (made when missing).
class StTmpfsMount
{
public:
    explicit StTmpfsMount(const std::string& inMountPoint) : fMountPoint(inMountPoint)
    {
        if (::geteuid() != 0)
        {
            fReason = "mounting a tmpfs needs root";
            return;
        }
        std::filesystem::create_directories(inMountPoint);
        if (std::system(
                ("mount -t tmpfs -o size=16m,mode=0755 tmpfs '" + inMountPoint + "' 2>/dev/null").c_str()) !=
            0)
        {
            fReason = "a tmpfs cannot be mounted here";
            return;
        }
        fMounted = true;
    }
    ~StTmpfsMount()
    {
        if (fMounted)
        {
            (void)std::system(("umount -l '" + fMountPoint + "'").c_str());
        }
    }
    StTmpfsMount(const StTmpfsMount&) = delete;
    StTmpfsMount& operator=(const StTmpfsMount&) = delete;

    bool IsMounted() const { return fMounted; }
    const std::string& GetReason() const { return fReason; }

private:
    std::string fMountPoint;
    std::string fReason;
    bool fMounted = false;
};

} // namespace zorn::test
