/*
 * Tests how dialogs are shown through zenity or kdialog, and how files open in the default
 * application. The first group tests the parts that run no program: BuildDialogCommand turns a
 * title, message, flag word and icon into program arguments; ReadDialogAnswer maps an exit code
 * and standard output to an answer; DialogWasShown tells a button press from a failure to show
 * anything. The second group runs ShowDialog against fake programs from FakeDialogFolder, steered
 * by FAKE_DIALOG_* variables set through ScopedEnvironmentVariable. It covers asynchronous
 * dialogs, CancelAllDialogs, wake descriptors, process groups and a program stuck in a FUSE read.
 * The last group runs a fake xdg-open through OpenInDefaultApplication.
 */
#include "platform/Bundle.h"
#include "platform/DefaultApplication.h"
#include "platform/Dialogs.h"

#include "tests/FakeProgramSupport.h"
#include "tests/FuseStallSupport.h"
#include "tests/TestTime.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zorn::platform
{
namespace
{

using Args = std::vector<std::string>;
using test::FakeDialogFolder;
using test::ScopedEnvironmentVariable;

// The arguments after --text and --no-markup, which every zenity dialog begins with.
Args ZenityButtons(const DialogCommand& inCommand)
{
    // Skips the first three arguments: the dialog kind (such as --question), --text=... and
    // --no-markup.
    return Args(inCommand.fArguments.begin() + 3, inCommand.fArguments.end());
}

TEST(DialogCommandTests, ZenityButtonSetsGiveTheirLabelsDefaultsAndAnswers)
{
    struct Case
    {
        const char* fWhat;
        uint32_t fFlags;
        Args fButtons;
        int32_t fOnOK, fOnCancel, fOnExtra;
    };
    // For sets 1, 2 and 4, the first button stays the default only when 16 is given without 32;
    // every other combination adds --default-cancel. With three buttons, whichever of No and
    // Cancel is the default becomes zenity's cancel button and the other becomes the extra button,
    // so 32 alone makes No the default. Set 5 never gets --default-cancel, and 512 adds the
    // warning icon.
    const Case cases[] = {
        {"OK/Cancel, OK default", 1 | 16, {"--ok-label=OK", "--cancel-label=Cancel"}, 1, 2, 8},
        {"OK/Cancel, Cancel default",
         1,
         {"--ok-label=OK", "--cancel-label=Cancel", "--default-cancel"},
         1,
         2,
         8},
        {"OK/Cancel, flag 32 alone is Cancel default",
         1 | 32,
         {"--ok-label=OK", "--cancel-label=Cancel", "--default-cancel"},
         1,
         2,
         8},
        {"Yes/No, Yes default", 2 | 16, {"--ok-label=Yes", "--cancel-label=No"}, 3, 4, 8},
        {"Yes/No, No default", 2, {"--ok-label=Yes", "--cancel-label=No", "--default-cancel"}, 3, 4, 8},
        {"Yes/No with the warning icon",
         2 | 512,
         {"--ok-label=Yes", "--cancel-label=No", "--default-cancel", "--icon-name=dialog-warning"},
         3,
         4,
         8},
        {"Yes/No/Cancel, Yes default",
         4 | 16,
         {"--ok-label=Yes", "--cancel-label=Cancel", "--extra-button=No"},
         3,
         2,
         4},
        {"Yes/No/Cancel, No default",
         4 | 32,
         {"--ok-label=Yes", "--cancel-label=No", "--extra-button=Cancel", "--default-cancel"},
         3,
         4,
         2},
        {"Yes/No/Cancel, Cancel default",
         4,
         {"--ok-label=Yes", "--cancel-label=Cancel", "--extra-button=No", "--default-cancel"},
         3,
         2,
         4},
        {"Yes/No/Cancel, both default flags is Cancel default",
         4 | 48 | 512,
         {"--ok-label=Yes", "--cancel-label=Cancel", "--extra-button=No", "--default-cancel",
          "--icon-name=dialog-warning"},
         3,
         2,
         4},
        {"Retry/Ignore/Abort",
         5,
         {"--ok-label=Retry", "--cancel-label=Abort", "--extra-button=Ignore"},
         6,
         5,
         7},
        {"Retry/Ignore/Abort ignores the default flags",
         5 | 16 | 32,
         {"--ok-label=Retry", "--cancel-label=Abort", "--extra-button=Ignore"},
         6,
         5,
         7},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fWhat);
        DialogCommand command = BuildDialogCommand(DialogProgram::kZenity, "", "m", c.fFlags, "");
        EXPECT_EQ(command.fArguments[0], "--question");
        EXPECT_EQ(ZenityButtons(command), c.fButtons);
        EXPECT_EQ(ReadDialogAnswer(command, 0, ""), c.fOnOK);
        EXPECT_EQ(ReadDialogAnswer(command, 1, ""), c.fOnCancel);
        // Only three-button sets have an extra label; zenity reports a press of it as exit 1 with
        // the label on standard output.
        if (!command.fExtraLabel.empty())
        {
            EXPECT_EQ(ReadDialogAnswer(command, 1, command.fExtraLabel + "\n"), c.fOnExtra);
        }
        // Exit 5, and -1 for a signal, are answers of no button.
        EXPECT_EQ(ReadDialogAnswer(command, 5, ""), kDialogAnswerCancelled);
        EXPECT_EQ(ReadDialogAnswer(command, -1, ""), kDialogAnswerCancelled);
    }
}

TEST(DialogCommandTests, OtherButtonSetsShowOneButtonAnsweringOK)
{
    // Every set value other than 1, 2, 4 and 5 gives a single button. 16 and 32 change nothing for
    // it, and 512 alone adds zenity's warning icon or turns kdialog's --msgbox into --sorry.
    for (uint32_t set : {0u, 3u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u})
    {
        for (uint32_t flags : {0u, 16u, 32u, 512u})
        {
            SCOPED_TRACE(set | flags);
            DialogCommand zenity = BuildDialogCommand(DialogProgram::kZenity, "", "m", set | flags, "");
            Args expected{"--info", "--text=m", "--no-markup"};
            if (flags == 512)
            {
                expected.push_back("--icon-name=dialog-warning");
            }
            EXPECT_EQ(zenity.fArguments, expected);
            EXPECT_EQ(ReadDialogAnswer(zenity, 0, ""), kDialogAnswerOK);
            // A closed window is no press of the one button.
            EXPECT_EQ(ReadDialogAnswer(zenity, 1, ""), kDialogAnswerCancelled);

            DialogCommand kdialog = BuildDialogCommand(DialogProgram::kKDialog, "", "m", set | flags, "");
            EXPECT_EQ(kdialog.fArguments, Args{flags == 512 ? "--sorry=m" : "--msgbox=m"});
            EXPECT_EQ(ReadDialogAnswer(kdialog, 0, ""), kDialogAnswerOK);
        }
    }
}

TEST(DialogCommandTests, KDialogButtonSetsMapItsThreeExitCodes)
{
    struct Case
    {
        uint32_t fFlags;
        Args fArguments;
        int32_t fOnExit[3];
    };
    // kdialog's exits 0, 1 and 2 map in order to the three answers in fOnExit. 512 selects the
    // warning variants, and 32 adds no argument, since kdialog's arguments carry no default
    // button.
    const Case cases[] = {
        {1, {"--yesno=m", "--yes-label=OK", "--no-label=Cancel"}, {1, 2, 8}},
        {2 | 16, {"--yesno=m", "--yes-label=Yes", "--no-label=No"}, {3, 4, 8}},
        {2 | 512, {"--warningyesno=m", "--yes-label=Yes", "--no-label=No"}, {3, 4, 8}},
        {4 | 32, {"--yesnocancel=m", "--yes-label=Yes", "--no-label=No", "--cancel-label=Cancel"}, {3, 4, 2}},
        {4 | 512,
         {"--warningyesnocancel=m", "--yes-label=Yes", "--no-label=No", "--cancel-label=Cancel"},
         {3, 4, 2}},
        {5, {"--yesnocancel=m", "--yes-label=Retry", "--no-label=Ignore", "--cancel-label=Abort"}, {6, 7, 5}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fFlags);
        DialogCommand command = BuildDialogCommand(DialogProgram::kKDialog, "", "m", c.fFlags, "");
        EXPECT_EQ(command.fArguments, c.fArguments);
        for (int code = 0; code < 3; ++code)
        {
            EXPECT_EQ(ReadDialogAnswer(command, code, ""), c.fOnExit[code]);
        }
        EXPECT_EQ(ReadDialogAnswer(command, -1, ""), kDialogAnswerCancelled);
    }
}

TEST(DialogCommandTests, TitleAndIconAreSingleArguments)
{
    // The title and icon arrive as single arguments after the text, the title's & and < unchanged.
    // zenity takes the icon as --window-icon and kdialog as --icon.
    DialogCommand zenity =
        BuildDialogCommand(DialogProgram::kZenity, "T & <i>", "m", 3, "/b/Contents/Resources/i.png");
    EXPECT_EQ(zenity.fArguments, (Args{"--info", "--text=m", "--no-markup", "--title=T & <i>",
                                       "--window-icon=/b/Contents/Resources/i.png"}));
    DialogCommand kdialog = BuildDialogCommand(DialogProgram::kKDialog, "T", "m", 3, "/i.png");
    EXPECT_EQ(kdialog.fArguments, (Args{"--msgbox=m", "--title=T", "--icon=/i.png"}));
}

TEST(DialogCommandTests, OnlyTheWholeFirstLineSelectsTheExtraButton)
{
    // In this set No is the extra button. Standard output selects it only when its first line is
    // exactly "No", with or without the line feed, and only together with exit 1.
    DialogCommand command = BuildDialogCommand(DialogProgram::kZenity, "", "m", 4 | 16, "");
    EXPECT_EQ(ReadDialogAnswer(command, 1, "No"), kDialogAnswerNo);
    EXPECT_EQ(ReadDialogAnswer(command, 1, "No\n"), kDialogAnswerNo);
    EXPECT_EQ(ReadDialogAnswer(command, 1, "Nope\n"), kDialogAnswerCancel);
    EXPECT_EQ(ReadDialogAnswer(command, 1, "\nNo\n"), kDialogAnswerCancel);
    // The label printed with another exit code is not a press of the extra button.
    EXPECT_EQ(ReadDialogAnswer(command, 0, "No\n"), kDialogAnswerYes);
}

TEST(DialogCommandTests, AnExitThatIsNoAnswerOrADisplayFailureShowedNothing)
{
    const char* const gtk = "(zenity:4242): Gtk-WARNING **: 10:00:00.000: cannot open display: :99";
    const char* const qt = "qt.qpa.xcb: could not connect to display :99";
    struct Case
    {
        const char* fWhat;
        DialogProgram fProgram;
        int fExit;
        const char* fErrors;
        bool fShown;
    };
    // Exit 0 counts as shown whatever standard error says. Exit 1 counts as not shown when
    // standard error reports a display that cannot be opened or connected to, including
    // differently worded and capitalised messages. A toolkit message of another kind does not
    // count. Exits that are no answer of that program, and signals, count as not shown.
    const Case cases[] = {
        {"OK", DialogProgram::kZenity, 0, "", true},
        {"OK after a display complaint: a button was pressed", DialogProgram::kZenity, 0, gtk, true},
        {"No", DialogProgram::kZenity, 1, "", true},
        {"No with a toolkit's message", DialogProgram::kZenity, 1,
         "Gtk-Message: 10:00:00.000: GtkDialog mapped without a transient parent. This is discouraged.",
         true},
        {"GTK cannot open the display", DialogProgram::kZenity, 1, gtk, false},
        {"another case and wording", DialogProgram::kZenity, 1, "Failed to open DISPLAY", false},
        {"zenity's error", DialogProgram::kZenity, 255, "", false},
        {"zenity's time-out", DialogProgram::kZenity, 5, "", false},
        {"zenity has no exit 2", DialogProgram::kZenity, 2, "", false},
        {"a signal", DialogProgram::kZenity, -1, "", false},
        {"kdialog's cancel", DialogProgram::kKDialog, 2, "", true},
        {"kdialog's no", DialogProgram::kKDialog, 1, "", true},
        {"Qt cannot connect to the display", DialogProgram::kKDialog, 1, qt, false},
        {"Qt's abort", DialogProgram::kKDialog, -1, qt, false},
        {"kdialog's other exit", DialogProgram::kKDialog, 3, "", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fWhat);
        // Set 4 throughout, so zenity has an extra button and both programs have three answers.
        DialogCommand command = BuildDialogCommand(c.fProgram, "", "m", 4, "");
        EXPECT_EQ(DialogWasShown(command, c.fExit, c.fErrors), c.fShown);
    }
}

// ---- Running the dialog program ----

TEST(DialogRunTests, TheAnswerFollowsTheProgramsExit)
{
    // PATH on /both leads to zenity being run, and PATH on /kdialog to kdialog, as the recorded
    // program name shows.
    FakeDialogFolder fake;
    struct Case
    {
        const char* fWhat;
        bool fKDialogOnly;
        uint32_t fFlags;
        const char* fExit;
        const char* fOutput;
        int32_t fAnswer;
        const char* fErrors = nullptr; // on its standard error
        bool fShown = true;
    };
    // The exit "kill" is used by the row that expects a killed program; FAKE_DIALOG_ERROR puts
    // fErrors on the fake's standard error.
    const Case cases[] = {
        {"Yes/No without 16: the default No", false, 2, "1", nullptr, kDialogAnswerNo},
        {"Yes/No without 16: Yes", false, 2, "0", nullptr, kDialogAnswerYes},
        {"Yes/No/Cancel with 32: the alternate Yes", false, 4 | 32, "0", nullptr, kDialogAnswerYes},
        {"Yes/No/Cancel with 32: the other Cancel", false, 4 | 32, "1", "Cancel", kDialogAnswerCancel},
        {"one button", false, 3, "0", nullptr, kDialogAnswerOK},
        {"No with a toolkit's message", false, 2, "1", nullptr, kDialogAnswerNo, "Gtk-Message: mapped"},
        {"zenity's time-out: not shown", false, 2, "5", nullptr, kDialogAnswerCancelled, nullptr, false},
        {"zenity's error: not shown", false, 2, "255", nullptr, kDialogAnswerCancelled, nullptr, false},
        {"killed: not shown", false, 2, "kill", nullptr, kDialogAnswerCancelled, nullptr, false},
        {"no X server at DISPLAY: not shown, no No", false, 2, "1", nullptr, kDialogAnswerCancelled,
         "(zenity:1): Gtk-WARNING **: cannot open display: :99", false},
        {"kdialog's cancel", true, 4, "2", nullptr, kDialogAnswerCancel},
        {"kdialog's Ignore", true, 5, "1", nullptr, kDialogAnswerIgnore},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fWhat);
        ScopedEnvironmentVariable path("PATH", fake.Folder() + (c.fKDialogOnly ? "/kdialog" : "/both"));
        ScopedEnvironmentVariable exitCode("FAKE_DIALOG_EXIT", std::string(c.fExit));
        ScopedEnvironmentVariable output("FAKE_DIALOG_OUTPUT",
                                         c.fOutput ? std::optional<std::string>(c.fOutput) : std::nullopt);
        ScopedEnvironmentVariable errors("FAKE_DIALOG_ERROR",
                                         c.fErrors ? std::optional<std::string>(c.fErrors) : std::nullopt);
        // answer starts at -7, which no case expects, so every case checks that ShowDialog writes
        // it, also when nothing is shown.
        int32_t answer = -7;
        EXPECT_EQ(ShowDialog("Title", "Message", c.fFlags, &answer), c.fShown);
        EXPECT_EQ(answer, c.fAnswer);
        DialogProgram program = c.fKDialogOnly ? DialogProgram::kKDialog : DialogProgram::kZenity;
        Args expected{c.fKDialogOnly ? "kdialog" : "zenity"};
        // The fake records its own name and arguments; they must equal the program name followed
        // by BuildDialogCommand's output for the same inputs with no icon.
        Args built = BuildDialogCommand(program, "Title", "Message", c.fFlags, "").fArguments;
        expected.insert(expected.end(), built.begin(), built.end());
        EXPECT_EQ(fake.LastArguments(), expected);
    }
}

TEST(DialogRunTests, TextsArriveAsOneUnchangedArgument)
{
    FakeDialogFolder fake;
    // A leading dash, shell and markup characters and a line feed: any quoting, splitting or
    // interpretation on the way would change the argument.
    const std::string message = "-rf & <b>bold</b>\nsecond line";
    int32_t answer = -1;
    ASSERT_TRUE(ShowDialog("", message, 1, &answer));
    Args recorded = fake.LastArguments();
    ASSERT_GE(recorded.size(), 4u);
    // recorded[0] is the program name, so the dialog's own arguments start at index 1; flag 1
    // makes an OK/Cancel --question dialog.
    EXPECT_EQ(recorded[1], "--question");
    EXPECT_EQ(recorded[2], "--text=" + message);
    EXPECT_EQ(recorded[3], "--no-markup");
    // An empty title: the message alone, no window title.
    for (const std::string& argument : recorded)
    {
        EXPECT_NE(argument.rfind("--title", 0), 0u) << argument;
    }
}

TEST(DialogRunTests, TheBundleIconIsShownWhenItsFileExists)
{
    FakeDialogFolder fake;
    const std::string bundle = fake.Folder() + "/App.app";
    std::filesystem::create_directories(bundle + "/Contents/Resources");
    test::WriteScript(bundle + "/Contents/Info.plist",
                      "<plist><dict><key>CFBundleIconFile</key><string>app.png</string></dict></plist>");
    SetMainBundleFolderForTests(bundle);
    int32_t answer = 0;
    ASSERT_TRUE(ShowDialog("T", "M", 0, &answer));
    // Info.plist names app.png as the icon, but with no such file in Resources the title stays the
    // last argument.
    EXPECT_EQ(fake.LastArguments().back(), "--title=T"); // the named file is missing: no icon
    test::WriteScript(bundle + "/Contents/Resources/app.png", "png");
    ASSERT_TRUE(ShowDialog("T", "M", 0, &answer));
    // Once the file exists, its full path is added after the title.
    EXPECT_EQ(fake.LastArguments().back(), "--window-icon=" + bundle + "/Contents/Resources/app.png");
    // Clears the override so later tests use the running program's bundle again.
    SetMainBundleFolderForTests("");
}

TEST(DialogRunTests, NothingToShowWithAnswersCancelled)
{
    FakeDialogFolder fake;
    struct Case
    {
        const char* fWhat;
        std::optional<std::string> fDisplay, fWayland, fPath;
    };
    // Each row expects false, kDialogAnswerCancelled and no program started: DISPLAY unset or
    // empty with no WAYLAND_DISPLAY, PATH without a dialog program, or no PATH at all.
    const Case cases[] = {
        {"no display", std::nullopt, std::nullopt, fake.Folder() + "/both"},
        {"empty display", std::string(), std::nullopt, fake.Folder() + "/both"},
        {"no dialog program", std::string(":1"), std::string("wayland-0"), fake.Folder()},
        {"no PATH", std::string(":1"), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fWhat);
        ScopedEnvironmentVariable display("DISPLAY", c.fDisplay);
        ScopedEnvironmentVariable wayland("WAYLAND_DISPLAY", c.fWayland);
        ScopedEnvironmentVariable path("PATH", c.fPath);
        int32_t answer = -1;
        EXPECT_FALSE(ShowDialog("T", "M", 2, &answer));
        EXPECT_EQ(answer, kDialogAnswerCancelled);
        // A null answer pointer is accepted here as well.
        EXPECT_FALSE(ShowDialog("T", "M", 0, nullptr));
        EXPECT_TRUE(fake.LastArguments().empty());
    }
    // A Wayland display alone is a display.
    ScopedEnvironmentVariable display("DISPLAY", std::nullopt);
    // These stay set for the rest of the test, so this differs from the first case only in
    // WAYLAND_DISPLAY.
    ScopedEnvironmentVariable wayland("WAYLAND_DISPLAY", std::string("wayland-0"));
    int32_t answer = -1;
    EXPECT_TRUE(ShowDialog("T", "M", 2 | 16, &answer));
    EXPECT_EQ(answer, kDialogAnswerYes);
}

TEST(DialogRunTests, AsynchronousDialogsLeaveTheListWhenTheyEnd)
{
    FakeDialogFolder fake;
    CancelAllDialogs(); // nothing pending: returns at once
    // With a null answer pointer the call returns at once and leaves the dialog pending until its
    // program ends.
    ASSERT_TRUE(ShowDialog("T", "M", 0, nullptr));
    auto deadline = test::DeadlineIn(std::chrono::seconds(10));
    // Polled for up to ten scaled seconds, since the fake ends on its own.
    while (CountPendingDialogs() != 0 && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(CountPendingDialogs(), 0u);
}

TEST(DialogRunTests, CancelAllEndsAndReapsEveryOpenDialog)
{
    FakeDialogFolder fake;
    // Each fake then stays open, writing <pid>.ready when it is ready for SIGTERM and <pid>.term
    // when it takes it.
    ScopedEnvironmentVariable wait("FAKE_DIALOG_WAIT", std::string("1"));
    constexpr int kDialogs = 3;
    for (int i = 0; i < kDialogs; ++i)
    {
        ASSERT_TRUE(ShowDialog("T", "M", 2, nullptr));
    }
    // All three are pending together, since each asynchronous call returned without waiting.
    EXPECT_EQ(CountPendingDialogs(), static_cast<size_t>(kDialogs));
    // Each fake's pid, once it is ready for SIGTERM.
    std::vector<pid_t> pids;
    auto deadline = test::DeadlineIn(std::chrono::seconds(10));
    while (pids.size() < kDialogs && std::chrono::steady_clock::now() < deadline)
    {
        // The folder is listed anew on each pass, so pids holds exactly the ready fakes of the
        // latest listing.
        pids.clear();
        for (const auto& entry : std::filesystem::directory_iterator(fake.Folder()))
        {
            if (entry.path().extension() == ".ready")
            {
                pids.push_back(std::stoi(entry.path().stem().string()));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(pids.size(), static_cast<size_t>(kDialogs));

    // The checks below do not wait, so CancelAllDialogs must already have ended and reaped every
    // program when it returns.
    CancelAllDialogs();
    EXPECT_EQ(CountPendingDialogs(), 0u);
    for (pid_t pid : pids)
    {
        EXPECT_TRUE(std::filesystem::exists(fake.Folder() + "/" + std::to_string(pid) + ".term")) << pid;
        // Reaped: not even a zombie answers a signal.
        EXPECT_EQ(::kill(pid, 0), -1) << pid;
    }
}

// What the dialog program wrote before it ended is read, and nothing waits for a helper it left
// behind holding its standard output and error for far longer than the test's bound.
TEST(DialogRunTests, TheAnswerComesWhenTheProgramEndsWhateverItLeftBehind)
{
    FakeDialogFolder fake;
    // 30 scaled seconds, in whole seconds: how long the helper that the fake leaves holding its
    // standard output and error stays alive. The call must return within 10 scaled seconds, well
    // before that.
    const auto helperLife =
        std::chrono::duration_cast<std::chrono::seconds>(test::Scaled(std::chrono::seconds(30)));
    ScopedEnvironmentVariable helper("FAKE_DIALOG_HELPER", std::to_string(helperLife.count()));
    struct Case
    {
        const char* fWhat;
        uint32_t fFlags;
        const char* fExit;
        const char* fOutput;
        const char* fErrors;
        bool fShown;
        int32_t fAnswer;
    };
    const Case cases[] = {
        {"No", 2, "1", nullptr, nullptr, true, kDialogAnswerNo},
        {"the extra button's label on standard output", 4 | 32, "1", "Cancel", nullptr, true,
         kDialogAnswerCancel},
        {"a display that cannot be opened, on standard error", 2, "1", nullptr,
         "(zenity:1): Gtk-WARNING **: cannot open display: :99", false, kDialogAnswerCancelled},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fWhat);
        ScopedEnvironmentVariable exitCode("FAKE_DIALOG_EXIT", std::string(c.fExit));
        ScopedEnvironmentVariable output("FAKE_DIALOG_OUTPUT",
                                         c.fOutput ? std::optional<std::string>(c.fOutput) : std::nullopt);
        ScopedEnvironmentVariable errors("FAKE_DIALOG_ERROR",
                                         c.fErrors ? std::optional<std::string>(c.fErrors) : std::nullopt);
        const auto start = std::chrono::steady_clock::now();
        int32_t answer = -7;
        EXPECT_EQ(ShowDialog("T", "M", c.fFlags, &answer), c.fShown);
        EXPECT_LT(std::chrono::steady_clock::now() - start, test::Scaled(std::chrono::seconds(10)));
        EXPECT_EQ(answer, c.fAnswer);
        // Each case ends its helper and removes helper.pid, so the next case's check sees only a
        // helper of its own.
        EXPECT_TRUE(std::filesystem::exists(fake.Folder() + "/helper.pid")) << "no helper was left behind";
        test::EndFakeDialogHelper(fake.Folder());
        std::filesystem::remove(fake.Folder() + "/helper.pid");
    }
}

// A synchronous dialog given a wake descriptor ends when the descriptor becomes readable: the
// program gets SIGTERM, then SIGKILL where it ignores that, is reaped, and the dialog counts as
// shown and closed unanswered. One readable from the start shows nothing.
TEST(DialogRunTests, AWakeDescriptorClosesTheDialogUnanswered)
{
    FakeDialogFolder fake;
    struct Case
    {
        const char* fWhat;
        const char* fWait;
        bool fTermSeen; // the program took the SIGTERM and wrote so
    };
    const Case cases[] = {
        {"the program ends at SIGTERM", "1", true},
        {"the program ignores SIGTERM: SIGKILL after the grace", "stubborn", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fWhat);
        ScopedEnvironmentVariable wait("FAKE_DIALOG_WAIT", std::string(c.fWait));
        int wake[2];
        // O_CLOEXEC keeps the pipe's ends out of the dialog program that ShowDialog starts.
        ASSERT_EQ(::pipe2(wake, O_CLOEXEC), 0);
        // Once the dialog is up (its program wrote <pid>.ready), the wake descriptor is made readable.
        pid_t dialog = -1;
        // The byte is written only after AwaitFakeDialog returns the program's pid, so the wake
        // reaches a dialog that is already up rather than one not yet started.
        std::thread waker(
            [&]
            {
                dialog = test::AwaitFakeDialog(fake.Folder());
                [[maybe_unused]] ssize_t written = ::write(wake[1], "x", 1);
            });
        int32_t answer = -7;
        const bool shown = ShowDialog("T", "M", 2, &answer, wake[0]);
        waker.join();
        ASSERT_GT(dialog, 0) << "the dialog never came up";
        EXPECT_TRUE(shown);
        EXPECT_EQ(answer, kDialogAnswerCancelled);
        // .term exists only where the fake took SIGTERM; the stubborn fake ignores it and must
        // have been ended by SIGKILL.
        EXPECT_EQ(std::filesystem::exists(fake.Folder() + "/" + std::to_string(dialog) + ".term"),
                  c.fTermSeen);
        // Reaped: not even a zombie answers a signal.
        EXPECT_EQ(::kill(dialog, 0), -1);
        // This dialog's ready marker is removed before the next case runs.
        std::filesystem::remove(fake.Folder() + "/" + std::to_string(dialog) + ".ready");

        // Readable already: no dialog program starts.
        std::filesystem::remove(fake.Folder() + "/last.args");
        answer = -7;
        // The byte written above is still in the pipe, so the descriptor is readable before the
        // call starts.
        EXPECT_FALSE(ShowDialog("T", "M", 2, &answer, wake[0]));
        EXPECT_EQ(answer, kDialogAnswerCancelled);
        EXPECT_TRUE(fake.LastArguments().empty());
        ::close(wake[0]);
        ::close(wake[1]);
    }
}

// Ending a dialog ends its whole process group: a helper there that ignores SIGTERM gets SIGKILL
// before the dialog program is reaped, also where the program itself ended on SIGTERM at once.
TEST(DialogRunTests, AnEndedDialogTakesItsWholeProcessGroupWithIt)
{
    FakeDialogFolder fake;
    ScopedEnvironmentVariable wait("FAKE_DIALOG_WAIT", std::string("1"));
    // The fake then leaves a helper that ignores SIGTERM, with its pid in stubborn.pid.
    ScopedEnvironmentVariable stubborn("FAKE_DIALOG_STUBBORN_HELPER", std::string("1"));
    struct Case
    {
        const char* fWhat;
        bool fSynchronous; // closed by its wake descriptor; else by CancelAllDialogs
    };
    const Case cases[] = {
        {"a synchronous dialog closed by its wake descriptor", true},
        {"an asynchronous dialog ended by CancelAllDialogs", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fWhat);
        int wake[2];
        ASSERT_EQ(::pipe2(wake, O_CLOEXEC), 0);
        pid_t dialog = -1;
        // The closer thread waits for the dialog. Only in the synchronous case does it wake it;
        // the asynchronous dialog is ended below with CancelAllDialogs, once the helper's pid is
        // known.
        std::thread closer(
            [&]
            {
                dialog = test::AwaitFakeDialog(fake.Folder());
                if (c.fSynchronous)
                {
                    [[maybe_unused]] ssize_t written = ::write(wake[1], "x", 1);
                }
            });
        int32_t answer = -7;
        EXPECT_TRUE(c.fSynchronous ? ShowDialog("T", "M", 2, &answer, wake[0])
                                   : ShowDialog("T", "M", 2, nullptr));
        closer.join();
        ASSERT_GT(dialog, 0) << "the dialog never came up";
        // Waits until the helper's pid has been written before reading it.
        ASSERT_TRUE(test::WaitForLine(fake.Folder() + "/stubborn.pid"));
        const pid_t helper = std::atoi(test::ReadWholeFile(fake.Folder() + "/stubborn.pid").c_str());
        ASSERT_GT(helper, 0);
        if (!c.fSynchronous)
        {
            CancelAllDialogs();
        }
        EXPECT_TRUE(std::filesystem::exists(fake.Folder() + "/" + std::to_string(dialog) + ".term"))
            << "the program ended by its own handler";
        EXPECT_TRUE(test::WaitUntilGone(helper)) << "the helper that ignores SIGTERM outlived its dialog";
        // A helper that outlived the check is killed here so it does not survive the test.
        // ProcessState 0 means no such process and 'Z' a zombie.
        if (test::ProcessState(helper) != 0 && test::ProcessState(helper) != 'Z')
        {
            ::kill(helper, SIGKILL);
        }
        // The records are removed so the next case reads only its own helper and arguments.
        for (const char* record : {"/stubborn.pid", "/last.args"})
        {
            std::filesystem::remove(fake.Folder() + record);
        }
        std::filesystem::remove(fake.Folder() + "/" + std::to_string(dialog) + ".ready");
        ::close(wake[0]);
        ::close(wake[1]);
    }
}

// A dialog program that no signal ends (its read of a file whose server does not answer: an
// uninterruptible sleep) keeps nobody waiting once the wake descriptor asks the dialog to close:
// the call returns after the grace for SIGTERM and the one for SIGKILL, and the program is reaped
// once it ends, by nobody waiting for it.
TEST(DialogRunTests, ADialogProgramThatNoSignalEndsKeepsNobodyWaiting)
{
    FakeDialogFolder fake;
    // The mount point lies inside the fake folder; without root and /dev/fuse the test is skipped
    // with the reason.
    test::StFuseStall stall(fake.Folder() + "/stall");
    if (!stall.IsMounted())
    {
        GTEST_SKIP() << stall.GetReason();
    }
    // The fake reads this file, where the read is held until Release.
    ScopedEnvironmentVariable reader("FAKE_DIALOG_STALL", stall.GetStallFile());
    int wake[2];
    ASSERT_EQ(::pipe2(wake, O_CLOEXEC), 0);
    pid_t dialog = -1;
    std::atomic<bool> returned = false;
    std::thread waker(
        [&]
        {
            dialog = test::AwaitFakeDialog(fake.Folder());
            // The wake is written only once the server reports this pid's read as held, so the
            // signals reach a program that cannot end yet.
            if (dialog > 0 && stall.WaitForHeldRead(dialog, std::chrono::seconds(10)))
            {
                [[maybe_unused]] ssize_t written = ::write(wake[1], "x", 1);
            }
            // Where the call waits for the program's end, it would wait for ever: let it go late,
            // so that the test fails instead of hanging.
            const auto lateRelease = test::DeadlineIn(std::chrono::seconds(30));
            while (!returned && std::chrono::steady_clock::now() < lateRelease)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // Reached once the call has returned or after 30 seconds; after Release the held read
            // ends and the pending SIGKILL can end the program.
            stall.Release();
        });
    int32_t answer = -7;
    const auto start = std::chrono::steady_clock::now();
    const bool shown = ShowDialog("T", "M", 2, &answer, wake[0]);
    const auto took = std::chrono::steady_clock::now() - start;
    // Set before join so that the waker stops waiting and releases the read at once.
    returned = true;
    waker.join();
    ASSERT_GT(dialog, 0) << "the dialog never came up";
    EXPECT_TRUE(shown);
    EXPECT_EQ(answer, kDialogAnswerCancelled);
    // Three seconds for SIGTERM, two for SIGKILL, from the wake on.
    EXPECT_LT(took, std::chrono::seconds(5) + test::Scaled(std::chrono::seconds(5)));
    // Released, it ends by the SIGKILL pending since, and its reaper reaps it: no zombie stays.
    const auto deadline = test::DeadlineIn(std::chrono::seconds(10));
    // Polled because the program can end only after Release; ProcessState 0 means that neither a
    // process nor a zombie remains.
    while (test::ProcessState(dialog) != 0 && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(test::ProcessState(dialog), 0) << "the program was not reaped";
    ::close(wake[0]);
    ::close(wake[1]);
}

// ---- Opening in the default application ----

TEST(DefaultApplicationTests, XdgOpenRunsDetachedWithThePathAlone)
{
    std::string folder = test::MakeTemporaryFolder();
    // PATH holds only this folder, so the script calls readlink and sleep by absolute path. It
    // records where descriptors 0 to 2 lead, its arguments ended by NUL bytes, and its pid. It
    // then waits up to 400 × 0.05 = 20 seconds for a release file before writing exited.
    test::WriteScript(folder + "/xdg-open",
                      "#!/bin/sh\n"
                      "dir='" +
                          folder +
                          "'\n"
                          "a=$(/bin/readlink /proc/$$/fd/0); b=$(/bin/readlink /proc/$$/fd/1)\n"
                          "c=$(/bin/readlink /proc/$$/fd/2)\n"
                          "printf '%s\\n' \"$a\" \"$b\" \"$c\" > \"$dir/fds\"\n"
                          "printf '%s\\0' \"$@\" > \"$dir/args\"\n"
                          "echo $$ > \"$dir/pid\"\n"
                          "i=0\n"
                          "while [ ! -e \"$dir/release\" ] && [ $i -lt 400 ]; do\n"
                          "  /bin/sleep 0.05; i=$((i+1))\n"
                          "done\n"
                          "echo done > \"$dir/exited\"\n");
    ScopedEnvironmentVariable path("PATH", folder);
    // Spaces, & and < in the path must all arrive in the one argument.
    const std::string file = "/tmp/a log & <x>.txt";
    ASSERT_TRUE(OpenInDefaultApplication(file));
    ASSERT_TRUE(test::WaitForFile(folder + "/pid"));
    // The fake waits for the release file: the call came back while it still ran.
    EXPECT_FALSE(std::filesystem::exists(folder + "/exited"));
    EXPECT_EQ(test::ReadRecordedArguments(folder + "/args"), Args{file});
    EXPECT_EQ(test::ReadWholeFile(folder + "/fds"), "/dev/null\n/dev/null\n/dev/null\n");
    // It leads its own session: field 6 of its stat line is its pid.
    pid_t pid = std::stoi(test::ReadWholeFile(folder + "/pid"));
    std::string stat = test::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    int session = 0;
    // Parsing starts after the last ')' because the command name in parentheses may itself hold
    // spaces or ')'. Then state, parent and process group are skipped, and the session is read.
    ASSERT_EQ(std::sscanf(stat.c_str() + stat.rfind(')') + 1, " %*c %*d %*d %d", &session), 1);
    EXPECT_EQ(session, pid);
    // The release file lets the fake end, so it is gone before its folder is removed.
    test::WriteScript(folder + "/release", "");
    EXPECT_TRUE(test::WaitForFile(folder + "/exited"));
    std::filesystem::remove_all(folder);
}

TEST(DefaultApplicationTests, WithoutXdgOpenNothingStarts)
{
    std::string folder = test::MakeTemporaryFolder();
    // PATH holds only an empty folder, so no xdg-open is found.
    ScopedEnvironmentVariable path("PATH", folder);
    EXPECT_FALSE(OpenInDefaultApplication("/tmp/x"));
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace zorn::platform
