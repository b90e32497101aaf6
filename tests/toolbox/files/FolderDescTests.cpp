// An open folder's operations below it (VFolderDesc): a relative path followed from the folder held,
// never through a symbolic link, to a regular file only where one is wanted; each failure told by
// its kind and naming the item concerned (the link itself, not the path asked for).
#include "tests/BirthTime.h"
#include "tests/FileSystemSupport.h"
#include "tests/toolbox/files/TreeTestSupport.h"
#include "tests/toolbox/kernel/TaskTestSupport.h"
#include "toolbox/files/VFileError.h"
#include "toolbox/files/VFolderDesc.h"
#include "toolbox/files/linux/XLinuxBeneath.h"
#include "toolbox/kernel/errors/VErrorContext.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

using namespace zorn;
using namespace zorn::test;

namespace
{

mode_t ModeOf(const std::string& inPath)
{
    struct stat status = {};
    return ::lstat(inPath.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

class FolderDesc : public TaskManagerTest
{
protected:
    void SetUp() override
    {
        TaskManagerTest::SetUp();
        char folder[] = "/tmp/zorn-folder-desc-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        fFolder = folder;
    }
    void TearDown() override
    {
        XLinuxBeneath::SetOpenat2ForTests(true);
        std::system(("rm -rf " + fFolder).c_str());
        TaskManagerTest::TearDown();
    }

    std::string fFolder;
};

// Every row on a fresh tree "held" (opened as a VFolderDesc) beside "outside", with openat2 and
// without it: what the operation gives, the item its error names, and that nothing outside the
// held folder is read or changed.
TEST_F(FolderDesc, OperationsBelowRefuseLinksFifosAndWhatIsNoRegularFile)
{
    enum class EOperation
    {
        kRead,
        kAddModeBits,
        kCheck,
        kOpenFolder,
        kMakeFolders,
        kWrite
    };
    struct Row
    {
        const char* fWhat;
        EOperation fOperation;
        const char* fRelative;
        EFileFailure fKind;
        const char* fNamed; // the item the error names, below "held" (null: not looked at)
    };
    const Row rows[] = {
        {"a file", EOperation::kRead, "file", EFileFailure::kNone, ""},
        {"a file in a folder", EOperation::kRead, "folder/file", EFileFailure::kNone, ""},
        {"a file of the size limit", EOperation::kRead, "limit", EFileFailure::kNone, ""},
        {"a file past the size limit", EOperation::kRead, "big", EFileFailure::kOther, "big"},
        {"a link to a file outside", EOperation::kRead, "linked-file", EFileFailure::kLink, "linked-file"},
        {"a link on the way", EOperation::kRead, "linked-folder/file", EFileFailure::kLink, "linked-folder"},
        {"a FIFO, without waiting for a writer", EOperation::kRead, "fifo", EFileFailure::kNotAFile, "fifo"},
        {"a folder", EOperation::kRead, "folder", EFileFailure::kNotAFile, "folder"},
        {"nothing", EOperation::kRead, "missing", EFileFailure::kMissing, "missing"},
        {"a path that leaves the folder", EOperation::kRead, "../outside/file", EFileFailure::kUnsupported,
         nullptr},
        {"mode: a file", EOperation::kAddModeBits, "file", EFileFailure::kNone, ""},
        {"mode: a link to a file outside", EOperation::kAddModeBits, "linked-file", EFileFailure::kLink,
         "linked-file"},
        {"mode: a link on the way", EOperation::kAddModeBits, "linked-folder/file", EFileFailure::kLink,
         "linked-folder"},
        {"mode: a FIFO", EOperation::kAddModeBits, "fifo", EFileFailure::kNotAFile, "fifo"},
        {"mode: a folder", EOperation::kAddModeBits, "folder", EFileFailure::kNotAFile, "folder"},
        {"check: a file", EOperation::kCheck, "file", EFileFailure::kNone, ""},
        {"check: a link to a file outside", EOperation::kCheck, "linked-file", EFileFailure::kLink,
         "linked-file"},
        {"check: a link on the way", EOperation::kCheck, "linked-folder/file", EFileFailure::kLink,
         "linked-folder"},
        {"check: a FIFO, without waiting for a writer", EOperation::kCheck, "fifo", EFileFailure::kNotAFile,
         "fifo"},
        {"check: a folder", EOperation::kCheck, "folder", EFileFailure::kNotAFile, "folder"},
        {"check: nothing", EOperation::kCheck, "missing", EFileFailure::kMissing, "missing"},
        {"folder: a folder", EOperation::kOpenFolder, "folder", EFileFailure::kNone, ""},
        {"folder: a link to a folder outside", EOperation::kOpenFolder, "linked-folder", EFileFailure::kLink,
         "linked-folder"},
        {"folder: a file", EOperation::kOpenFolder, "file", EFileFailure::kMissing, "file/"},
        {"folders made: new ones", EOperation::kMakeFolders, "new/newer", EFileFailure::kNone, ""},
        {"folders made: through a link", EOperation::kMakeFolders, "linked-folder/new", EFileFailure::kLink,
         "linked-folder"},
        {"write: over a link to a file outside, which it replaces", EOperation::kWrite, "linked-file",
         EFileFailure::kNone, ""},
    };
    const std::string held = fFolder + "/held";
    const std::string outside = fFolder + "/outside";
    constexpr size_t kLimit = 16;
    for (const bool openat2 : {true, false})
    {
        XLinuxBeneath::SetOpenat2ForTests(openat2);
        for (const Row& row : rows)
        {
            SCOPED_TRACE(std::string(row.fWhat) + (openat2 ? "" : ", without openat2"));
            std::system(("rm -rf " + held + " " + outside).c_str());
            ASSERT_EQ(::mkdir(held.c_str(), 0755), 0);
            ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
            ASSERT_EQ(::mkdir((held + "/folder").c_str(), 0755), 0);
            Write(held + "/file", "inside");
            ::chmod((held + "/file").c_str(), 0644);
            Write(held + "/folder/file", "inside too");
            Write(held + "/limit", std::string(kLimit, 'l'));
            Write(held + "/big", std::string(kLimit + 1, 'b'));
            Write(outside + "/file", "secret");
            ::chmod((outside + "/file").c_str(), 0644);
            ASSERT_EQ(::symlink((outside + "/file").c_str(), (held + "/linked-file").c_str()), 0);
            ASSERT_EQ(::symlink(outside.c_str(), (held + "/linked-folder").c_str()), 0);
            ASSERT_EQ(::mkfifo((held + "/fifo").c_str(), 0644), 0);
            const std::vector<std::string> outsideBefore = Describe(outside, true);

            StErrorContextInstaller errors(false, true);
            VFolderDesc folder;
            ASSERT_EQ(folder.Open(VFilePath::FromSystemPathBytes(held.c_str(), true), false), VE_OK);
            const VString relative(row.fRelative);
            std::string bytes;
            VFolderDesc below;
            switch (row.fOperation)
            {
            case EOperation::kRead:
                folder.ReadFileBelow(relative, kLimit, bytes);
                break;
            case EOperation::kAddModeBits:
                folder.AddModeBitsBelow(relative, 0111);
                break;
            case EOperation::kCheck:
                folder.CheckFileBelow(relative);
                break;
            case EOperation::kOpenFolder:
            case EOperation::kMakeFolders:
                below.OpenBelow(folder, relative, row.fOperation == EOperation::kMakeFolders);
                break;
            case EOperation::kWrite:
                folder.WriteFile(relative, "new", 3);
                break;
            }

            EXPECT_EQ(GetFileFailure(*errors.GetContext()), row.fKind);
            if (row.fKind == EFileFailure::kNone)
            {
                EXPECT_TRUE(errors.GetContext()->IsEmpty());
            }
            else
            {
                const auto* error = dynamic_cast<const VFileError*>(errors.GetContext()->GetLast());
                ASSERT_NE(error, nullptr);
                if (row.fNamed != nullptr)
                {
                    EXPECT_EQ(Parameter(error, "posixPath"), held + "/" + row.fNamed);
                }
                EXPECT_TRUE(bytes.empty());
            }
            EXPECT_EQ(Describe(outside, true), outsideBefore) << "nothing outside read into or changed";
            if (row.fKind != EFileFailure::kNone)
            {
                continue;
            }
            switch (row.fOperation)
            {
            case EOperation::kRead:
                EXPECT_EQ(bytes, Read(held + "/" + row.fRelative));
                break;
            case EOperation::kAddModeBits:
                EXPECT_EQ(ModeOf(held + "/file"), 0755u);
                break;
            case EOperation::kCheck:
                EXPECT_EQ(ModeOf(held + "/file"), 0644u) << "nothing changed";
                break;
            case EOperation::kOpenFolder:
            case EOperation::kMakeFolders:
                // Its path is the held folder's followed by the relative path.
                EXPECT_TRUE(below.IsOpen());
                EXPECT_TRUE(below.IsAtItsPath());
                break;
            case EOperation::kWrite:
                EXPECT_EQ(Read(held + "/linked-file"), "new");
                EXPECT_EQ(List(held).size(), 7u) << "no staging item left";
                break;
            }
        }
    }
}

// The path a folder was opened with names it until the folder is moved away or something else,
// a link among them, takes its name.
TEST_F(FolderDesc, IsAtItsPathUntilMovedOrReplaced)
{
    const std::string held = fFolder + "/My.app";
    ASSERT_EQ(::mkdir(held.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((fFolder + "/Other.app").c_str(), 0755), 0);
    VFolderDesc folder;
    ASSERT_EQ(folder.Open(VFilePath::FromSystemPathBytes(held.c_str(), true), false), VE_OK);
    EXPECT_TRUE(folder.IsAtItsPath());
    ASSERT_EQ(::rename(held.c_str(), (fFolder + "/Moved.app").c_str()), 0);
    EXPECT_FALSE(folder.IsAtItsPath());
    ASSERT_EQ(::symlink((fFolder + "/Other.app").c_str(), held.c_str()), 0);
    EXPECT_FALSE(folder.IsAtItsPath());
    ASSERT_EQ(::unlink(held.c_str()), 0);
    ASSERT_EQ(::rename((fFolder + "/Moved.app").c_str(), held.c_str()), 0);
    EXPECT_TRUE(folder.IsAtItsPath());
}

// An item is its device, its inode number and its birth time: on ext4 a folder made under a name
// right after the folder there went to another volume takes the number that one had, and is
// another item all the same, for the identity of what the name holds and for a path checked to
// name the item that went.
TEST_F(FolderDesc, AFolderGivenTheNumberOfOneGoneIsAnotherItem)
{
    const test::StExt4Folder ext4(fFolder + "/ext4");
    if (!ext4.IsReady())
    {
        GTEST_SKIP() << ext4.GetReason();
    }
    const test::StTmpfsMount tmpfs(fFolder + "/tmpfs");
    const std::string name = "My_old0001.app";
    const std::string item = fFolder + "/ext4/" + name;
    ASSERT_EQ(::mkdir(item.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((item + "/Contents").c_str(), 0755), 0);
    VFolderDesc folder;
    ASSERT_EQ(folder.Open(VFilePath::FromSystemPathBytes((fFolder + "/ext4").c_str(), true), false), VE_OK);
    VFileIdentity gone;
    ASSERT_TRUE(folder.GetItemIdentity(VString(name.c_str()), gone));
    EXPECT_NE(gone.fBirth, 0u) << "ext4 gives birth times";
    ASSERT_TRUE(test::AwaitLaterBirthTime(item));

    // Moved to the tmpfs (copied, then removed here), or where none can be mounted, removed.
    if (tmpfs.IsMounted())
    {
        ASSERT_EQ(std::system(("mv '" + item + "' '" + fFolder + "/tmpfs/moved'").c_str()), 0);
    }
    else
    {
        std::cout << "[   NOTE   ] " << tmpfs.GetReason() << ": the folder is removed instead of moved\n";
        ASSERT_EQ(std::system(("rm -r '" + item + "'").c_str()), 0);
    }
    ASSERT_EQ(::mkdir(item.c_str(), 0755), 0);
    VFileIdentity made;
    ASSERT_TRUE(folder.GetItemIdentity(VString(name.c_str()), made));
    if (made.fInode != gone.fInode)
    {
        std::cout << "[   NOTE   ] the kernel gave the new folder another number (" << made.fInode << ", not "
                  << gone.fInode << "): the birth time was not needed to tell them apart\n";
    }
    EXPECT_EQ(made.fDevice, gone.fDevice);
    EXPECT_NE(made, gone);
    const VFilePath shown = folder.GetItemPath(VString(name.c_str()));
    VFilePath present;
    EXPECT_FALSE(folder.GetPresentItemPath(VString(name.c_str()), gone, shown, present));
    EXPECT_TRUE(folder.GetPresentItemPath(VString(name.c_str()), made, shown, present));
}

} // namespace
