/*
 * Checks how the bundle code finds a program's bundle folder, reads its Info.plist and locates its
 * executable. FolderOfExecutable runs a table through BundleFolderOfExecutable. The BundleOverride
 * fixture builds a temporary .app folder and points the main bundle at it with
 * SetMainBundleFolderForTests; TearDown clears that override again, so later tests see the running
 * program. The BundleReader fixture builds another bundle beside an outside folder. Its tests
 * check that ReadBundleInfo, BundleExecutable and GetBundleExecutablePath refuse links, FIFOs and
 * oversized files, with openat2 and without it. They also check that items whose full paths pass
 * PATH_MAX are still reached through descriptors.
 */
#include "platform/Beneath.h"
#include "platform/Bundle.h"
#include "tests/LongPathSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

using namespace zorn::platform;
namespace fs = std::filesystem;

namespace
{

TEST(Bundle, FolderOfExecutable)
{
    struct Row
    {
        const char* fWhat;
        const char* fExecutable;
        const char* fFolder;
        bool fInside;
    };
    // Only an executable in a folder named exactly MacOS, inside one named exactly Contents,
    // counts as inside a bundle. The bundle folder is then two levels above MacOS:
    // /opt/Tools/Updater.app/Contents/MacOS/Updater gives /opt/Tools/Updater.app, and
    // /Contents/MacOS/tool gives /. In every other row the folder is the executable's own parent.
    const Row rows[] = {
        {"inside an app", "/opt/Tools/Updater.app/Contents/MacOS/Updater", "/opt/Tools/Updater.app", true},
        {"bundle at the root", "/Contents/MacOS/tool", "/", true},
        {"plain program", "/usr/local/bin/tool", "/usr/local/bin", false},
        {"MacOS without Contents", "/opt/X.app/Other/MacOS/tool", "/opt/X.app/Other/MacOS", false},
        {"names compare exactly", "/opt/X.app/contents/macos/tool", "/opt/X.app/contents/macos", false},
        {"program at the root", "/tool", "/", false},
    };
    for (const Row& row : rows)
    {
        // inside starts as the opposite of the expected value, so a call that never writes it
        // fails the second check.
        bool inside = !row.fInside;
        EXPECT_EQ(BundleFolderOfExecutable(row.fExecutable, inside), row.fFolder) << row.fWhat;
        EXPECT_EQ(inside, row.fInside) << row.fWhat;
    }
}

class BundleOverride : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and test name make the folder unique to this test in this run, so tests
        // running side by side never share a bundle.
        fFolder = fs::temp_directory_path() /
                  ("zorn-bundle-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".app");
        fs::create_directories(fFolder / "Contents" / "MacOS");
    }
    void TearDown() override
    {
        // The override is cleared before the folder is removed, so later tests go back to the
        // running program's own bundle.
        SetMainBundleFolderForTests("");
        fs::remove_all(fFolder);
    }
    void WriteInfoPlist(const std::string& inText)
    {
        // The text is written as is, replacing any earlier Info.plist; the temporary stream is
        // flushed and closed at the end of the statement.
        std::ofstream(fFolder / "Contents" / "Info.plist", std::ios::binary) << inText;
    }

    fs::path fFolder;
};

TEST_F(BundleOverride, ReadsInfoPlistOfTheTestBundle)
{
    WriteInfoPlist("<plist><dict><key>CFBundleName</key><string>Updater</string>"
                   "<key>Flag</key><true/></dict></plist>");
    SetMainBundleFolderForTests(fFolder.string() + "/");
    EXPECT_EQ(GetMainBundleFolder(), fFolder.string()) << "trailing '/' dropped";
    EXPECT_TRUE(IsMainBundleInsideBundle());
    EXPECT_EQ(GetMainBundleInfoString("CFBundleName"), "Updater");
    // A <true/> value is no string, so the string getter gives nothing, while the value getter
    // still returns it as a boolean.
    EXPECT_EQ(GetMainBundleInfoString("Flag"), std::nullopt) << "not a string";
    ASSERT_TRUE(GetMainBundleInfoValue("Flag").has_value());
    EXPECT_TRUE(GetMainBundleInfoValue("Flag")->GetBoolean());
    EXPECT_EQ(GetMainBundleInfoString("Missing"), std::nullopt);

    // The file is read once: a change shows only after the bundle is set again.
    WriteInfoPlist("<plist><dict><key>CFBundleName</key><string>Other</string></dict></plist>");
    EXPECT_EQ(GetMainBundleInfoString("CFBundleName"), "Updater");
    // Setting the folder again reads the file anew, even when only the trailing slash differs from
    // before.
    SetMainBundleFolderForTests(fFolder.string());
    EXPECT_EQ(GetMainBundleInfoString("CFBundleName"), "Other");
}

TEST_F(BundleOverride, MissingMalformedOrNonDictInfoPlistGivesNoValues)
{
    // The first case writes no file and relies on SetUp making no Info.plist. Each later case
    // overwrites the previous text: a key with no value, then an array at the top instead of a
    // dict.
    const char* const texts[] = {nullptr, "<plist><dict><key>A</key></dict></plist>",
                                 "<plist><array><string>A</string></array></plist>"};
    for (const char* text : texts)
    {
        if (text != nullptr)
        {
            WriteInfoPlist(text);
        }
        SetMainBundleFolderForTests(fFolder.string());
        EXPECT_EQ(GetMainBundleInfoValue("A"), std::nullopt) << (text ? text : "no file");
        // Whatever Info.plist holds, the folder is still taken from the override.
        EXPECT_EQ(GetMainBundleFolder(), fFolder.string());
    }
}

TEST_F(BundleOverride, RunningProgramOutsideABundleUsesItsFolder)
{
    // With the override empty, the main bundle comes from the running test program, which lies in
    // no bundle. Its folder is therefore the executable's parent, and no Info.plist value is
    // found.
    std::string executable = GetMainExecutablePath();
    ASSERT_FALSE(executable.empty());
    // equivalent compares the files themselves, not how their paths are spelled.
    EXPECT_TRUE(fs::equivalent(executable, "/proc/self/exe"));
    SetMainBundleFolderForTests("");
    EXPECT_EQ(GetMainBundleFolder(), fs::path(executable).parent_path().string());
    EXPECT_FALSE(IsMainBundleInsideBundle());
    EXPECT_EQ(GetMainBundleInfoString("CFBundleName"), std::nullopt);
}

// Another bundle, as an update brings it: <root>/My.app with its Info.plist (CFBundleExecutable
// "tool") and executable, beside <root>/outside.
class BundleReader : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fRoot = fs::temp_directory_path() / ("zorn-reader-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears whatever an earlier run with the same process id and test name left behind.
        fs::remove_all(fRoot);
        fs::create_directories(fRoot / "outside");
        fBundle = (fRoot / "My.app").string();
    }
    void TearDown() override
    {
        // Turns openat2 back on for later tests, because RefusesWhatIsNoPlainItemBelowTheBundle
        // switches it off.
        SetOpenBeneathUsesOpenat2ForTests(true);
        fs::remove_all(fRoot);
    }
    // A whole bundle at inBundle.
    static void MakeBundle(const fs::path& inBundle)
    {
        // The bundle is rebuilt from nothing, so each row starts from a whole bundle, whatever the
        // previous row changed.
        fs::remove_all(inBundle);
        fs::create_directories(inBundle / "Contents" / "MacOS");
        fs::create_directories(inBundle / "Contents" / "Resources");
        std::ofstream(inBundle / "Contents" / "Info.plist")
            << "<plist><dict><key>CFBundleExecutable</key><string>tool</string></dict></plist>";
        std::ofstream(inBundle / "Contents" / "MacOS" / "tool") << "#!/bin/sh\n";
    }

    fs::path fRoot;
    std::string fBundle;
};

// Info.plist and the executable are reached below the bundle's folder only: a FIFO is refused at
// once, a symbolic link anywhere inside (even one that stays inside) is refused and named, never
// followed whatever it leads to, and a file larger than a property list may be is not read. Every
// row runs with openat2 and without it (component by component).
TEST_F(BundleReader, RefusesWhatIsNoPlainItemBelowTheBundle)
{
    const fs::path bundle = fBundle;
    const fs::path contents = bundle / "Contents";
    const fs::path info = contents / "Info.plist";
    const fs::path outside = fRoot / "outside";
    // One FIFO outside serves both the FIFO row and the row with a link to a FIFO.
    ASSERT_EQ(::mkfifo((outside / "fifo").c_str(), 0644), 0);
    // A readable property list outside the bundle, with a key of its own; the row that links
    // Info.plist to it still expects a refusal.
    std::ofstream(outside / "secret.plist")
        << "<plist><dict><key>CFBundleExecutable</key><string>tool</string>"
           "<key>Secret</key><string>SECRET-VALUE</string></dict></plist>";
    struct Row
    {
        const char* fWhat;
        std::function<void()> fMake;
        std::string fCause;      // the reason given, before the item
        std::string fItem;       // the item, after the bundle's path
        // True only in the MacOS row: there Info.plist is still a plain file, so only finding the
        // executable fails.
        bool fInfoReads = false; // only the executable is refused
    } rows[] = {
        {"Info.plist a FIFO",
         [&]
         {
             fs::remove(info);
             ::mkfifo(info.c_str(), 0644);
         },
         "not a regular file", "/Contents/Info.plist"},
        {"Info.plist a link to a FIFO elsewhere",
         [&]
         {
             fs::remove(info);
             fs::create_symlink(outside / "fifo", info);
         },
         "a symbolic link, which is not followed", "/Contents/Info.plist"},
        {"Info.plist a link to another user's property list",
         [&]
         {
             fs::remove(info);
             fs::create_symlink(outside / "secret.plist", info);
         },
         "a symbolic link, which is not followed", "/Contents/Info.plist"},
        {"Info.plist a link that stays inside",
         [&]
         {
             // The link is relative and stays inside Contents, yet it is refused like the links
             // that lead out.
             fs::rename(info, contents / "Resources" / "Info.plist");
             fs::create_symlink("Resources/Info.plist", info);
         },
         "a symbolic link, which is not followed", "/Contents/Info.plist"},
        {"Contents a link to another bundle's",
         [&]
         {
             MakeBundle(outside / "Other.app");
             fs::remove_all(contents);
             fs::create_directory_symlink(outside / "Other.app" / "Contents", contents);
         },
         "a symbolic link, which is not followed", "/Contents"},
        {"Info.plist a folder",
         [&]
         {
             fs::remove(info);
             fs::create_directory(info);
         },
         "not a regular file", "/Contents/Info.plist"},
        {"Info.plist larger than a property list may be",
         [&] { fs::resize_file(info, kMaxPropertyListSize + 1); }, "cannot read (File too large)",
         "/Contents/Info.plist"},
        {"MacOS a link",
         [&]
         {
             // The first pass leaves outside/MacOS behind and MakeBundle does not touch it;
             // removing it lets the rename succeed in the second pass.
             fs::remove_all(outside / "MacOS");
             fs::rename(contents / "MacOS", outside / "MacOS");
             fs::create_directory_symlink(outside / "MacOS", contents / "MacOS");
         },
         "a symbolic link, which is not followed", "/Contents/MacOS", true},
    };
    // Every row runs twice: first with openat2, then with the path walked component by component.
    for (const bool openat2 : {true, false})
    {
        SetOpenBeneathUsesOpenat2ForTests(openat2);
        for (const Row& row : rows)
        {
            SCOPED_TRACE(std::string(row.fWhat) + (openat2 ? "" : ", without openat2"));
            MakeBundle(bundle);
            row.fMake();
            // For example "not a regular file: <root>/My.app/Contents/Info.plist": the cause, a
            // colon and space, then the full path of the refused item.
            const std::string expected = row.fCause + ": " + fBundle + row.fItem;
            PlistValue values;
            std::string reason;
            EXPECT_EQ(ReadBundleInfo(fBundle, values, &reason), row.fInfoReads);
            if (!row.fInfoReads)
            {
                EXPECT_EQ(reason, expected);
            }
            BundleExecutable executable;
            // Cleared so that the executable lookup's own reason is the one checked.
            reason.clear();
            EXPECT_FALSE(executable.Find(fBundle, &reason));
            EXPECT_EQ(reason, expected);
            // A failed Find leaves no folder descriptor, and the path getter gives an empty string
            // for the same bundle.
            EXPECT_EQ(executable.GetFolder(), -1);
            EXPECT_EQ(GetBundleExecutablePath(fBundle), "");
        }
    }
}

// Only the bundle's own path must fit PATH_MAX: what lies below it is reached through its folder,
// and so is a bundle given by its name from its folder (the working folder).
TEST_F(BundleReader, ItemsWhosePathsPassPathMaxAreRead)
{
    std::string top;
    std::string path;
    const std::string root = fRoot.string();
    // The folders are sized so that the bundle path fits PATH_MAX and the executable's does not.
    // With PATH_MAX 4096, path is 4079 bytes and the bundle path 4086. Adding
    // "/Contents/MacOS/tool" (20 bytes) gives 4106.
    const int bottom =
        zorn::test::MakeFoldersToLength(root, PATH_MAX - 10 - std::string("/My.app").size(), top, path);
    ASSERT_GE(bottom, 0);
    // Everything below bottom is made with descriptors and relative names, so no call here uses
    // the long path.
    ASSERT_EQ(::mkdirat(bottom, "My.app", 0755), 0);
    const int bundleFolder = ::openat(bottom, "My.app", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::mkdirat(bundleFolder, "Contents", 0755), 0);
    ASSERT_EQ(::mkdirat(bundleFolder, "Contents/MacOS", 0755), 0);
    const std::string text = "<plist><dict><key>CFBundleExecutable</key><string>tool</string></dict></plist>";
    const int file = ::openat(bundleFolder, "Contents/Info.plist", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(::write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(file);
    ::close(::openat(bundleFolder, "Contents/MacOS/tool", O_WRONLY | O_CREAT | O_CLOEXEC, 0755));
    ::close(bundleFolder);

    const std::string bundle = path + "/My.app";
    ASSERT_LT(bundle.size(), static_cast<size_t>(PATH_MAX));

    PlistValue values;
    std::string reason;
    EXPECT_TRUE(ReadBundleInfo(bundle, values, &reason)) << reason;
    BundleExecutable executable;
    ASSERT_TRUE(executable.Find(bundle, &reason)) << reason;
    EXPECT_EQ(executable.GetPath(), bundle + "/Contents/MacOS/tool");
    // The full path passes PATH_MAX, so the item can only be reached through GetFolder and
    // GetName; the fstatat checks that this pair names a real item.
    EXPECT_GT(executable.GetPath().size(), static_cast<size_t>(PATH_MAX));
    struct stat status = {};
    EXPECT_EQ(::fstatat(executable.GetFolder(), executable.GetName().c_str(), &status, AT_SYMLINK_NOFOLLOW),
              0);

    // An O_PATH descriptor of the working folder, used to return to it with fchdir after the calls
    // with relative names.
    const int here = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::fchdir(bottom), 0);
    // A bundle given by a relative name is resolved from the working folder, which is now bottom.
    EXPECT_TRUE(ReadBundleInfo("My.app", values, &reason)) << reason;
    // The trailing slash of the name does not appear doubled in the returned path.
    EXPECT_EQ(GetBundleExecutablePath("My.app/", &reason), "My.app/Contents/MacOS/tool") << reason;
    ASSERT_EQ(::fchdir(here), 0);
    ::close(here);
    ::close(bottom);

    const int rootFolder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // RemoveTreeAt works only through descriptors, so no path it uses passes PATH_MAX.
    EXPECT_TRUE(zorn::test::RemoveTreeAt(rootFolder, top));
    ::close(rootFolder);
}

} // namespace
