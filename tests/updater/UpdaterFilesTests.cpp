// The updater's file helpers: copies that make their destination and report failures with their
// paths, the search by extension, and the debugging alert.
#include "tests/FakeProgramSupport.h"
#include "toolbox/files/VFilePath.h"
#include "toolbox/files/VFolder.h"
#include "toolbox/json/VJSONValue.h"
#include "toolbox/kernel/errors/VErrorBase.h"
#include "toolbox/kernel/errors/VErrorContext.h"
#include "toolbox/kernel/strings/VString.h"
#include "toolbox/kernel/system/VSystem.h"
#include "toolbox/process/VProcess.h"
#include "updater/UpdaterErrors.h"
#include "updater/UpdaterFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zorn
{
namespace
{

namespace fs = std::filesystem;

// Folder paths in the rows end with "/", the form in which the helpers also name folders in their
// error parameters.
VFilePath PosixPath(const std::string& inPath)
{
    return VFilePath(VString(inPath.c_str()), FPS_POSIX);
}

// Reads one string parameter of the error, by name, through the error's parameters taken as JSON;
// the rows compare these with the paths they expect.
std::string Parameter(const VErrorBase* inError, const char* inName)
{
    VString text;
    VJSONValue(inError->GetParameters()).GetProperty(VString(inName)).GetString(text);
    return to_string(text);
}

// A started process for the program (errors need a task to go to); each test gets a folder.
class UpdaterFiles : public ::testing::Test
{
protected:
    // One VProcess serves the whole suite and is deleted in TearDownTestSuite, so every helper
    // call in every test has a started process behind it.
    static void SetUpTestSuite()
    {
        sProcess = new VProcess();
        ASSERT_TRUE(sProcess->Init(0));
    }
    static void TearDownTestSuite()
    {
        delete sProcess;
        sProcess = nullptr;
    }
    // Each test gets a fresh temporary folder; an empty path means none could be made, and the
    // test stops there.
    void SetUp() override
    {
        fFolder = test::MakeTemporaryFolder();
        ASSERT_FALSE(fFolder.empty());
    }
    // Removes the folder with everything the rows made in it, whatever a failed row left behind.
    void TearDown() override { fs::remove_all(fFolder); }

    static VProcess* sProcess;
    std::string fFolder;
};

VProcess* UpdaterFiles::sProcess = nullptr;

// What the boolean copy answers, as a code the table can hold.
constexpr VError kFalse = MakeVError(kCOMPONENT_ZORN, -1);

// Lets the rows of the boolean RobustCopyFolderContent sit in the same VError table: true gives
// VE_OK, false gives kFalse.
VError Code(bool inDone)
{
    return inDone ? VE_OK : kFalse;
}

// The rows run in order on one folder: a row may rely on what an earlier one made. Each checks
// the result, the newest error of the helper's own context (none on success) with its path
// parameters, and the files the row names afterwards.
TEST_F(UpdaterFiles, CopiesAndSearch)
{
    // The contents differ ("new", "old") so that a row can tell which source reached a
    // destination.
    const std::string& f = fFolder;
    fs::create_directories(f + "/src/inner");
    fs::create_directories(f + "/sub");
    std::ofstream(f + "/src/inner/f") << "f";
    std::ofstream(f + "/a.txt") << "new";
    std::ofstream(f + "/taken.txt") << "old";
    // A regular file, so that no folder can be made at any path under it, such as "/file/sub/".
    std::ofstream(f + "/file") << "a file where a folder is wanted";
    // The upper-case extension must match "zqlink"; the hidden file with the same extension must
    // not be picked.
    std::ofstream(f + "/Data.ZQLINK") << "";
    std::ofstream(f + "/.hidden.zqlink") << "";
    // A plist only in a sub-folder: a search of the top folder alone finds none.
    std::ofstream(f + "/sub/deep.plist") << "";

    // Shared by the search rows; the last row sets it to a stale value first.
    VFilePath found;
    struct Row
    {
        const char* fWhat;
        std::function<VError()> fCall;
        // When empty, the loop checks instead that the result equals the newest error and is
        // neither VE_OK nor VE_UPDATER_FILE_COPY_FAILED.
        std::optional<VError> fResult; // none: the error the helper pushed, which is not its own
        // VE_OK here leaves the pushed code unchecked; only the parameters are compared.
        VError fPushed;                // the newest error, VE_OK for none
        std::map<std::string, std::string> fParameters;
        std::map<std::string, std::string> fFiles; // path -> content ("-": absent)
        std::string fFound = {};                   // FindFileByExt: the path found (POSIX; "-": none)
    };
    // Order matters: "and replaced with it" overwrites taken.txt, which the row before left as
    // "old", and the failing folder copy fails because the earlier row already made
    // dst/new/inner/f.
    const std::vector<Row> rows = {
        {"a file copy makes its destination's folders",
         [&] { return RobustCopyFile(PosixPath(f + "/a.txt"), PosixPath(f + "/x/y/b.txt"), 0); },
         VE_OK,
         VE_OK,
         {},
         {{f + "/x/y/b.txt", "new"}}},
        {"a missing source file: the updater's copy error with both paths",
         [&] { return RobustCopyFile(PosixPath(f + "/none"), PosixPath(f + "/b.txt"), 0); },
         VE_UPDATER_FILE_COPY_FAILED,
         VE_UPDATER_FILE_COPY_FAILED,
         {{"srcPath", f + "/none"}, {"dstPath", f + "/b.txt"}},
         {{f + "/b.txt", "-"}}},
        {"an existing file is kept without the replace option",
         [&] { return RobustCopyFile(PosixPath(f + "/a.txt"), PosixPath(f + "/taken.txt"), 0); },
         VE_UPDATER_FILE_COPY_FAILED,
         VE_UPDATER_FILE_COPY_FAILED,
         {{"srcPath", f + "/a.txt"}, {"dstPath", f + "/taken.txt"}},
         {{f + "/taken.txt", "old"}}},
        {"and replaced with it",
         [&] {
             // kCopyReplace is what lets the copy overwrite taken.txt, which the row before it
             // kept without this option.
             return RobustCopyFile(PosixPath(f + "/a.txt"), PosixPath(f + "/taken.txt"),
                                   VFolder::kCopyReplace);
         },
         VE_OK,
         VE_OK,
         {},
         {{f + "/taken.txt", "new"}}},
        {"a destination folder that cannot be made: its own error, with that folder",
         [&] { return RobustCopyFile(PosixPath(f + "/a.txt"), PosixPath(f + "/file/sub/b.txt"), 0); },
         std::nullopt,
         VE_OK,
         {{"path", f + "/file/sub/"}},
         {{f + "/file", "a file where a folder is wanted"}}},
        {"folder content into a destination that is made (paths)",
         [&] { return Code(RobustCopyFolderContent(PosixPath(f + "/src/"), PosixPath(f + "/dst/new/"), 0)); },
         VE_OK,
         VE_OK,
         {},
         {{f + "/dst/new/inner/f", "f"}}},
        {"a missing source folder (folders): nothing made",
         [&]
         {
             // The VFolder overload, which should push VE_FOLDER_NOT_FOUND naming the source and
             // make no destination.
             return Code(RobustCopyFolderContent(VFolder(PosixPath(f + "/none/")),
                                                 VFolder(PosixPath(f + "/dst2/")), 0));
         },
         kFalse,
         VE_FOLDER_NOT_FOUND,
         {{"path", f + "/none/"}},
         {{f + "/dst2", "-"}}},
        {"a destination folder that cannot be made",
         [&] { return Code(RobustCopyFolderContent(PosixPath(f + "/src/"), PosixPath(f + "/file/d/"), 0)); },
         kFalse,
         VE_OK,
         {{"path", f + "/file/d/"}},
         {}},
        {"a copy that fails on an item already there names the destination",
         [&] { return Code(RobustCopyFolderContent(PosixPath(f + "/src/"), PosixPath(f + "/dst/new/"), 0)); },
         kFalse,
         VE_OK,
         {{"path", f + "/dst/new/"}},
         {{f + "/dst/new/inner/f", "f"}}},
        {"an extension found, case ignored; hidden files are not looked at",
         [&] { return FindFileByExt(PosixPath(f + "/"), VString("zqlink"), found); },
         VE_OK,
         VE_OK,
         {},
         {},
         f + "/Data.ZQLINK"},
        {"only files directly in the folder",
         [&] { return FindFileByExt(PosixPath(f + "/"), VString("plist"), found); },
         VE_FILE_NOT_FOUND,
         VE_OK,
         {},
         {},
         "-"},
        {"a missing folder (folder form)",
         [&] { return FindFileByExt(VFolder(PosixPath(f + "/none/")), VString("txt"), found); },
         VE_FILE_NOT_FOUND,
         VE_OK,
         {},
         {},
         "-"},
        {"a file path is no folder path: what was found stays",
         [&]
         {
             // Set before the call so that the row can show that a refused call leaves the output
             // untouched.
             found = PosixPath(f + "/stale");
             return FindFileByExt(PosixPath(f + "/a.txt"), VString("txt"), found);
         },
         VE_INVALID_PARAMETER,
         VE_OK,
         {},
         {},
         f + "/stale"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        // A fresh error context for each row, so that its newest error can only come from this
        // row's call.
        StErrorContextInstaller context(false);
        const VError result = row.fCall();
        // Null when the call pushed nothing.
        const VErrorBase* newest = context.GetContext()->GetLast();
        if (row.fResult.has_value())
        {
            EXPECT_EQ(result, *row.fResult);
        }
        else
        {
            // An ASSERT here returns from the whole test, so the rows after it do not run.
            ASSERT_NE(newest, nullptr);
            EXPECT_EQ(result, newest->GetError());
            EXPECT_NE(result, VE_OK);
            EXPECT_NE(result, VE_UPDATER_FILE_COPY_FAILED);
        }
        // No expected parameters means the context must hold no error at all, which also covers
        // searches that fail without pushing anything.
        if (row.fParameters.empty())
        {
            EXPECT_TRUE(context.GetContext()->IsEmpty());
        }
        else
        {
            ASSERT_NE(newest, nullptr);
            if (row.fPushed != VE_OK)
            {
                EXPECT_EQ(newest->GetError(), row.fPushed);
            }
            for (const auto& [name, value] : row.fParameters)
            {
                EXPECT_EQ(Parameter(newest, name.c_str()), value) << name;
            }
        }
        for (const auto& [path, content] : row.fFiles)
        {
            // A missing file is read as "-", which matches the rows' mark for an absent file.
            EXPECT_EQ(fs::exists(path) ? test::ReadWholeFile(path) : "-", content) << path;
        }
        // Rows that leave fFound empty skip this check; "-" expects an invalid path.
        if (!row.fFound.empty())
        {
            EXPECT_EQ(found.IsValid() ? to_string(found.GetPath(FPS_POSIX)) : "-", row.fFound);
        }
    }
}

TEST_F(UpdaterFiles, DisplayMessageShowsADebugAlert)
{
    test::FakeDialogFolder fake;
    // The text holds a UTF-8 "é" and an ampersand, and both must reach the dialog's --text
    // argument unchanged.
    DisplayMessage("caf\xc3\xa9 & more");
    // The fake dialog program writes its arguments to last.args, and this waits until that file
    // exists.
    ASSERT_TRUE(test::WaitForFile(fake.Folder() + "/last.args"));
    // The record may still be being written: wait until it names the title, its last argument.
    std::vector<std::string> arguments;
    // Up to 1000 tries, 10 ms apart, so the wait lasts about ten seconds at most.
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        arguments = fake.LastArguments();
        if (std::find(arguments.begin(), arguments.end(), "--title=Debug") != arguments.end())
        {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), "--text=caf\xc3\xa9 & more"), arguments.end());
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), "--title=Debug"), arguments.end());
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), "--info"), arguments.end()) << "one OK button";
    // Clears what the alert left pending, so that it does not carry over into later tests.
    VSystem::CancelAllPendingUserNotifications();
}

} // namespace
} // namespace zorn
