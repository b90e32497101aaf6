// The updater's command line in-process: which engine fields each accepted command line fills,
// how the bundle options and the positional bundles are reconciled, and which paths are refused.
// Arguments are given as main receives them, bytes, and decoded as the process decodes them.
#include "toolbox/files/linux/XLinuxFile.h"
#include "toolbox/process/VCommandLineParser.h"
#include "updater/VUpdateEngine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zorn
{
namespace
{

// TestEngine re-exports protected members of VUpdateEngine through using-declarations. This lets
// the tests call DoParseCommandLine and read the fields it fills without changing the engine's own
// interface. Each test builds a fresh engine, so its fields start from the engine's construction,
// except where a test presets them on purpose.
class TestEngine : public VUpdateEngine
{
public:
    using VUpdateEngine::DoParseCommandLine;
    using VUpdateEngine::fCallerPid;
    using VUpdateEngine::fClientInfoFile;
    using VUpdateEngine::fInstallLocation;
    using VUpdateEngine::fLogFolder;
    using VUpdateEngine::fOutdatedBundle;
    using VUpdateEngine::fReportToCaller;
    using VUpdateEngine::fRestartHeadless;
    using VUpdateEngine::fRestartParametersFile;
    using VUpdateEngine::fSilent;
    using VUpdateEngine::fUpToDateBundle;

    // The process start-up without the IPC part's own parse of the (empty) command line: the
    // international manager, so that text comparisons run as in the program.
    bool StartToolbox() { return VProcess::Init(0); }
};

// A path as the bytes of its POSIX form, as the system receives it; "-" for an invalid one.
std::string Posix(const VFilePath& inPath)
{
    // Mapping an invalid path to "-" lets every path field be compared as one string. A valid
    // folder path keeps its trailing slash here, which the rows use to tell bundle folders from
    // file paths.
    return inPath.IsValid() ? XLinuxFile::AllocatePosixPathFromFilePath(inPath) : "-";
}

// An argument's bytes as the process hands them to the parse.
VString Argument(const std::string& inBytes)
{
    // Decoding through XLinuxFile gives the same text the process derives from its arguments. Rows
    // with bytes outside UTF-8 therefore go through the program's own decoding, not a VString
    // constructor's.
    VString text;
    XLinuxFile::DecodeNameBytes(inBytes.data(), inBytes.size(), text);
    return text;
}

// The result and captured text of one parse. The default -1 in fResult is overwritten by every
// call to Parse.
struct Parsed
{
    int32_t fResult = -1;
    std::string fOut;
    std::string fErr;
};

// Parses inArguments (after the program path) with inEngine's command line, capturing what the
// parse prints.
Parsed Parse(TestEngine& inEngine, const std::vector<VString>& inArguments)
{
    // The first element stands where argv[0] would, so callers pass only the real arguments. No
    // test checks this path's value.
    std::vector<VString> arguments{VString("/opt/Updater.app/Contents/MacOS/updater")};
    arguments.insert(arguments.end(), inArguments.begin(), inArguments.end());
    VCommandLineParser parser(arguments);
    VCommandLineParser::Streams streams;
    // The streams are installed before the parse so that everything it prints lands in these
    // strings and can be compared exactly.
    parser.SetStreamsForTesting(&streams);
    Parsed parsed;
    // The rows treat 0 as accepted and 1 as refused.
    parsed.fResult = inEngine.DoParseCommandLine(parser);
    parsed.fOut = streams.fOutput;
    parsed.fErr = streams.fError;
    return parsed;
}

// Decodes each byte argument with Argument and keeps their order, for the tables written as bytes.
std::vector<VString> Arguments(const std::vector<std::string>& inBytes)
{
    std::vector<VString> arguments;
    for (const std::string& argument : inBytes)
    {
        arguments.push_back(Argument(argument));
    }
    return arguments;
}

// The byte-based overload, used by the accepted-lines table.
Parsed Parse(TestEngine& inEngine, const std::vector<std::string>& inArguments)
{
    return Parse(inEngine, Arguments(inArguments));
}

// A refused command line: result 1, exactly inErr on standard error, and no path field filled.
void ExpectRefused(const std::vector<VString>& inArguments, const std::string& inErr)
{
    // Each refusal gets its own started engine, so fields filled by an earlier case cannot leak
    // in. An ASSERT in this helper returns only from the helper; the calling test continues with
    // its next row.
    TestEngine engine;
    ASSERT_TRUE(engine.StartToolbox());
    const Parsed parsed = Parse(engine, inArguments);
    EXPECT_EQ(parsed.fResult, 1);
    // A refusal writes nothing to standard output; all of its text goes to standard error.
    EXPECT_EQ(parsed.fOut, "");
    EXPECT_EQ(parsed.fErr, inErr);
    // All six path fields must be invalid after a refusal. This also covers rows where the bundles
    // were good and only a later path was refused. The pid and the flags are not checked here.
    for (const VFilePath* field :
         {&engine.fOutdatedBundle, &engine.fUpToDateBundle, &engine.fInstallLocation, &engine.fLogFolder,
          &engine.fClientInfoFile, &engine.fRestartParametersFile})
    {
        // Streaming the field's POSIX form shows what was left behind when a check fails.
        EXPECT_FALSE(field->IsValid()) << Posix(*field);
    }
}

TEST(UpdaterCommandLine, AcceptedCommandLinesFillTheFields)
{
    // Taken from the working folder so the relative-path row holds wherever the tests run. For
    // example, with /w/t as the working folder, "Apps/./My.app" gives /w/t/Apps/My.app/ and
    // "../New.app/" gives /w/New.app/.
    const std::string here = std::filesystem::current_path().string();
    const std::string above = std::filesystem::current_path().parent_path().string();
    struct Row
    {
        const char* fWhat;
        std::vector<std::string> fArguments;
        std::string fOutdated;
        std::string fUpToDate;
        std::string fLogFolder;  // "-": invalid
        std::string fClientInfo; // "-": not given
        std::string fRestartParameters;
        // Rows without --pid expect -1. Since the loop presets 99, this shows the value the parse
        // resets the pid to.
        int32_t fPid;
        bool fReport;
        bool fSilent;
        bool fHeadless;
    } rows[] = {
        {"two positionals alone: folder paths with a trailing slash",
         {"/x/Old.app", "/x/New.app"},
         "/x/Old.app/",
         "/x/New.app/",
         "-",
         "-",
         "-",
         -1,
         false,
         false,
         false},
        {"the bundle options alone; a trailing slash is not doubled",
         {"--outdated-app=/x/Old.app/", "--uptodate-app", "/x/New.app"},
         "/x/Old.app/",
         "/x/New.app/",
         "-",
         "-",
         "-",
         -1,
         false,
         false,
         false},
        {"an option equal to its positional is accepted",
         {"--outdated-app=/x/A.app", "--uptodate-app=/x/B.app", "/x/A.app", "/x/B.app"},
         "/x/A.app/",
         "/x/B.app/",
         "-",
         "-",
         "-",
         -1,
         false,
         false,
         false},
        {"one bundle by option, the other by the second positional",
         {"--outdated-app=/x/A.app", "/x/A.app", "/x/B.app"},
         "/x/A.app/",
         "/x/B.app/",
         "-",
         "-",
         "-",
         -1,
         false,
         false,
         false},
        {"every option",
         {"--pid=4242", "--silent", "--restart-headless", "--log-dir=/var/log/zq",
          "--client-info=/etc/client.json", "--restart-params=/tmp/params.Zqlink", "--caller-log=yes",
          "--install-path=/elsewhere/App.app", "/x/Old.app", "/x/New.app"},
         "/x/Old.app/",
         "/x/New.app/",
         "/var/log/zq/",
         "/etc/client.json",
         "/tmp/params.Zqlink",
         4242,
         true,
         true,
         true},
        {"bytes that are not UTF-8 stay those bytes: no look-alike is named",
         {"--outdated-app=/x/My\xff\xfe.app", "/x/My\xff\xfe.app", "/x/N\xe9w.app"},
         "/x/My\xff\xfe.app/",
         "/x/N\xe9w.app/",
         "-",
         "-",
         "-",
         -1,
         false,
         false,
         false},
        {"relative paths from the working folder, steps folded, bytes kept",
         {"--log-dir=logs/../l\xff", "--client-info=./c.json", "Apps/./My\xff.app", "../New.app/"},
         here + "/Apps/My\xff.app/",
         above + "/New.app/",
         here + "/l\xff/",
         here + "/c.json",
         "-",
         -1,
         false,
         false,
         false},
        {"a negative pid is a number like any other",
         {"--pid=-7", "/x/Old.app", "/x/New.app"},
         "/x/Old.app/",
         "/x/New.app/",
         "-",
         "-",
         "-",
         -7,
         false,
         false,
         false},
    };
    // Each row runs on its own engine, and SCOPED_TRACE names the row in any failure message.
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        TestEngine engine;
        ASSERT_TRUE(engine.StartToolbox());
        // Left over from an earlier parse: the parse resets them.
        engine.fCallerPid = 99;
        engine.fSilent = true;
        engine.fRestartHeadless = true;
        const Parsed parsed = Parse(engine, row.fArguments);
        // An ASSERT in the test body ends the whole test, so the remaining rows are skipped; the
        // streamed fErr shows why the line was refused.
        ASSERT_EQ(parsed.fResult, 0) << parsed.fErr;
        EXPECT_EQ(parsed.fOut, "");
        EXPECT_EQ(parsed.fErr, "");
        EXPECT_EQ(Posix(engine.fOutdatedBundle), row.fOutdated);
        EXPECT_EQ(Posix(engine.fUpToDateBundle), row.fUpToDate);
        // In the "every option" row, --install-path names /elsewhere/App.app, yet the field still
        // equals the outdated bundle, so that option does not set this field.
        EXPECT_EQ(Posix(engine.fInstallLocation), row.fOutdated) << "always the outdated bundle";
        EXPECT_EQ(Posix(engine.fLogFolder), row.fLogFolder);
        EXPECT_EQ(Posix(engine.fClientInfoFile), row.fClientInfo);
        EXPECT_EQ(Posix(engine.fRestartParametersFile), row.fRestartParameters);
        EXPECT_EQ(engine.fCallerPid, row.fPid);
        EXPECT_EQ(engine.fReportToCaller, row.fReport);
        EXPECT_EQ(engine.fSilent, row.fSilent);
        EXPECT_EQ(engine.fRestartHeadless, row.fHeadless);
    }
}

// Refused command lines: the result, the exact lines, and no path field filled.
TEST(UpdaterCommandLine, MismatchedBundlesAreRefused)
{
    // Every refusal line is followed by an empty line, so two refusals join as line, blank, line,
    // blank.
    const std::string outdated = "mismatched value for option --outdated-app\n\n";
    const std::string upToDate = "mismatched value for option --uptodate-app\n\n";
    // The rows pin down the order of the lines. Contradicted options print the outdated line
    // first, while missing bundles from empty positionals print the up-to-date line first.
    // Comparison is exact text: case and a trailing slash both count.
    struct Row
    {
        const char* fWhat;
        std::vector<std::string> fArguments;
        std::string fErr;
    } rows[] = {
        {"names differing only in case are different bundles",
         {"--outdated-app=/x/A.app", "/x/a.app", "/x/B.app"},
         outdated},
        {"an up-to-date option contradicting the second positional",
         {"--uptodate-app=/x/B.app", "/x/A.app", "/x/b.app"},
         upToDate},
        {"both contradicted: both lines, the outdated one first",
         {"--outdated-app=/x/A.app", "--uptodate-app=/x/B.app", "/x/C.app", "/x/D.app"},
         outdated + upToDate},
        {"a trailing slash makes another text",
         {"--outdated-app=/x/A.app/", "/x/A.app", "/x/B.app"},
         outdated},
        {"empty positionals leave both bundles missing", {"", ""}, upToDate + outdated},
        {"only the up-to-date option", {"--uptodate-app=/x/B.app"}, outdated},
        {"an empty option value counts as missing", {"--outdated-app=", "--uptodate-app=/x/B.app"}, outdated},
        {"a byte that is not UTF-8 is not its look-alike",
         {"--outdated-app=/x/My\xff.app", "/x/My?.app", "/x/B.app"},
         outdated},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        // The byte arguments are decoded first, so the refusal compares the same text the process
        // would see.
        ExpectRefused(Arguments(row.fArguments), row.fErr);
    }
}

// A path that names nothing is refused with the option it came from, and no field is filled,
// also when the bundles themselves were good.
TEST(UpdaterCommandLine, PathsThatNameNothingAreRefused)
{
    // 64 steps of "../" go past the root as long as the working folder is fewer than 64 levels
    // deep.
    std::string climbing;
    for (int i = 0; i < 64; ++i)
    {
        climbing += "../";
    }
    // These texts are built from UniChar because no decoded argument bytes produce them. 0xD800 is
    // a high surrogate with no low surrogate after it. The explicit length 9 keeps the NUL at
    // index 4 inside the VString instead of ending it.
    const UniChar unpaired[] = {'/', 'x', '/', 'A', 0xD800, '.', 'a', 'p', 'p'};
    const UniChar withNul[] = {'/', 'x', '/', 'B', 0, '.', 'a', 'p', 'p'};
    // A good pair of bundles is reused, so each refusal in these rows comes from the other
    // argument alone.
    const VString bundles[] = {Argument("/x/A.app"), Argument("/x/B.app")};
    struct Row
    {
        const char* fWhat;
        std::vector<VString> fArguments;
        std::string fErr;
    } rows[] = {
        {"a positional above the root (the arguments \"-\" and \"/..\")",
         {Argument("-"), Argument("/..")},
         "the path '/..' for --uptodate-app climbs above the root folder\n\n"},
        {"an option above the root",
         {Argument("--outdated-app=/../A.app"), Argument("--uptodate-app=/x/B.app")},
         "the path '/../A.app' for --outdated-app climbs above the root folder\n\n"},
        {"a relative path that climbs past the root",
         {Argument(climbing + "A.app"), bundles[1]},
         "the path '" + climbing + "A.app' for --outdated-app climbs above the root folder\n\n"},
        {"the log folder",
         {Argument("--log-dir=/var/../../log"), bundles[0], bundles[1]},
         "the path '/var/../../log' for --log-dir climbs above the root folder\n\n"},
        {"the client information",
         {Argument("--client-info=/.."), bundles[0], bundles[1]},
         "the path '/..' for --client-info climbs above the root folder\n\n"},
        {"the restart parameters",
         {Argument("--restart-params=/a/../../p"), bundles[0], bundles[1]},
         "the path '/a/../../p' for --restart-params climbs above the root folder\n\n"},
        {"a text no file name's bytes give: an unpaired surrogate",
         {VString(unpaired, 9), bundles[1]},
         "the path '/x/A\xEF\xBF\xBD.app' for --outdated-app cannot be a file name\n\n"},
        {"a text no file name's bytes give: a NUL",
         {bundles[0], VString(withNul, 9)},
         "the path '/x/B?.app' for --uptodate-app cannot be a file name\n\n"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        // The VString arguments go straight to the parse, skipping byte decoding, because some of
        // them have no byte form.
        ExpectRefused(row.fArguments, row.fErr);
    }
}

// FixFolderPathSpec turns a POSIX text into a folder path. It adds a slash when one is missing,
// and it leaves the output invalid for empty or relative text.
TEST(UpdaterCommandLine, FixFolderPathSpec)
{
    struct Row
    {
        const char* fWhat;
        const char* fText;
        std::string fExpected; // "-": invalid
    } rows[] = {
        {"a slash is added", "/x/A.app", "/x/A.app/"},
        {"an existing slash is kept, not doubled", "/x/A.app/", "/x/A.app/"},
        {"the root stays the root", "/", "/"},
        {"an empty text clears the path", "", "-"},
        {"a relative text is no full path", "x/A.app", "-"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fWhat);
        // The output starts as a valid "/before/". Rows expecting "-" thus show that the function
        // clears the path rather than leaving it untouched, and the others show that it replaces
        // it.
        VFilePath path(VString("/before/"), FPS_POSIX);
        VUpdateEngine::FixFolderPathSpec(VString(row.fText), FPS_POSIX, path);
        EXPECT_EQ(Posix(path), row.fExpected);
        // Every valid result, the root included, must be marked as a folder; invalid results carry
        // no folder mark to check.
        if (path.IsValid())
        {
            EXPECT_TRUE(path.IsFolder());
        }
    }
}

} // namespace
} // namespace zorn
