// The fault shim on a tiny program: a kill before a call leaves no trace of it, a kill after it
// leaves its effect, an errno fails just that call, and the counts of a whole run are written.
#include "tests/FakeProgramSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

// Result of one probe run: its raw wait status and everything it wrote to standard output.
struct ProbeRun
{
    // Decoded with WIFSIGNALED, WTERMSIG, WIFEXITED and WEXITSTATUS; -1 until waitpid fills it.
    int fStatus = -1;
    // Holds only what the probe wrote before it ended, so a killed run shows the steps it
    // finished.
    std::string fOutput;
};

// Runs the probe in inFolder with the shim preloaded and the given FAULTSHIM_* settings.
ProbeRun RunProbe(const std::string& inFolder, const std::vector<std::string>& inSettings)
{
    // The pipe carries the child's standard output back to the parent.
    int pipeEnds[2];
    EXPECT_EQ(::pipe(pipeEnds), 0);
    // The child redirects its output, sets the preload and the settings, then replaces itself with
    // the probe; _exit(127) marks a failed exec.
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::dup2(pipeEnds[1], 1);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        ::setenv("LD_PRELOAD", FAULTSHIM_LIBRARY, 1);
        ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
        // putenv keeps the given strings; they stay valid because the child execs before
        // inSettings could change. The shim reads them when it loads into the probe.
        for (const std::string& setting : inSettings)
        {
            ::putenv(const_cast<char*>(setting.c_str()));
        }
        ::execl(FAULTSHIM_PROBE, FAULTSHIM_PROBE, inFolder.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    ProbeRun run;
    char buffer[512];
    // EOF arrives only once the child ends, since the parent closed its own write end first; this
    // also reads to the end before waiting.
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof(buffer))) > 0;)
    {
        run.fOutput.append(buffer, static_cast<size_t>(got));
    }
    ::close(pipeEnds[0]);
    ::waitpid(child, &run.fStatus, 0);
    return run;
}

// Each row runs the probe in a fresh folder with its settings and checks how it ended, what it
// printed and which items remain.
TEST(FaultShim, FiresAtTheChosenCall)
{
    struct Row
    {
        const char* fWhat;
        std::vector<std::string> fSettings;
        // Compared with WTERMSIG, or with 0 for a normal exit.
        int fKilledBy;       // the signal that ends the probe, 0 when it exits
        // Compared exactly: a run cut short prints only the lines of the steps before the fault.
        std::string fOutput; // what the probe printed
        // Names relative to the run's folder that must exist afterwards.
        std::vector<const char*> fPresent;
        // Names that must not exist afterwards.
        std::vector<const char*> fAbsent;
    };
    const std::vector<Row> rows = {
        {"no fault: the shim only counts",
         {},
         0,
         "mkdirat 0 0\nopenat 0 0\nopenat 0 0\ncopy_file_range 5 0\nrenameat2 0 0\nunlinkat 0 0\ndone\n",
         {"made", "source"},
         {"target", "renamed"}},
        {"kill before the first mkdirat: the folder is never made",
         {"FAULTSHIM_FUNCTION=mkdirat"},
         SIGKILL,
         "",
         {},
         {"made"}},
        {"kill after the first mkdirat: the folder is there",
         {"FAULTSHIM_FUNCTION=mkdirat", "FAULTSHIM_WHEN=after"},
         SIGKILL,
         "",
         {"made"},
         {"source"}},
        {"kill before the second openat: the first file only",
         {"FAULTSHIM_FUNCTION=openat", "FAULTSHIM_CALL=2"},
         SIGKILL,
         "mkdirat 0 0\nopenat 0 0\n",
         {"source"},
         {"target"}},
        {"ENOSPC on the second openat: that call alone fails",
         {"FAULTSHIM_FUNCTION=openat", "FAULTSHIM_CALL=2", "FAULTSHIM_ACTION=ENOSPC"},
         0,
         "mkdirat 0 0\nopenat 0 0\nopenat -1 28\ncopy_file_range -1 9\nrenameat2 -1 2\nunlinkat -1 2\ndone\n",
         {"source"},
         {"target"}},
        {"EIO by number from copy_file_range",
         {"FAULTSHIM_FUNCTION=copy_file_range", "FAULTSHIM_ACTION=5"},
         0,
         "mkdirat 0 0\nopenat 0 0\nopenat 0 0\ncopy_file_range -1 5\nrenameat2 0 0\nunlinkat 0 0\ndone\n",
         {"source"},
         {"renamed"}},
        {"kill after renameat2: renamed, not yet removed",
         {"FAULTSHIM_FUNCTION=renameat2", "FAULTSHIM_WHEN=after"},
         SIGKILL,
         "mkdirat 0 0\nopenat 0 0\nopenat 0 0\ncopy_file_range 5 0\n",
         {"renamed"},
         {"target"}},
        {"SIGTERM raised before renameat2: the probe's default action ends it before the call",
         {"FAULTSHIM_FUNCTION=renameat2", "FAULTSHIM_ACTION=SIGTERM"},
         SIGTERM,
         "mkdirat 0 0\nopenat 0 0\nopenat 0 0\ncopy_file_range 5 0\n",
         {"target"},
         {"renamed"}},
        {"kill before unlinkat: the renamed file stays",
         {"FAULTSHIM_FUNCTION=unlinkat"},
         SIGKILL,
         "mkdirat 0 0\nopenat 0 0\nopenat 0 0\ncopy_file_range 5 0\nrenameat2 0 0\n",
         {"renamed"},
         {}},
    };
    for (const Row& row : rows)
    {
        // Names the row in any failure message from this iteration.
        SCOPED_TRACE(row.fWhat);
        // A fresh folder per row keeps one row's leftovers from changing another's results.
        const std::string folder = zorn::test::MakeTemporaryFolder();
        const ProbeRun run = RunProbe(folder, row.fSettings);
        // A normal exit maps to 0, so one comparison covers both killed and exiting rows.
        EXPECT_EQ(WIFSIGNALED(run.fStatus) ? WTERMSIG(run.fStatus) : 0, row.fKilledBy);
        if (row.fKilledBy == 0)
        {
            // A row expected to exit must also exit with status 0.
            EXPECT_TRUE(WIFEXITED(run.fStatus) && WEXITSTATUS(run.fStatus) == 0);
        }
        EXPECT_EQ(run.fOutput, row.fOutput);
        for (const char* name : row.fPresent)
        {
            EXPECT_TRUE(std::filesystem::exists(folder + "/" + name)) << name;
        }
        for (const char* name : row.fAbsent)
        {
            EXPECT_FALSE(std::filesystem::exists(folder + "/" + name)) << name;
        }
        // Removed after each row so runs leave nothing behind.
        std::filesystem::remove_all(folder);
    }
}

// Checks the per-function counts the shim writes at exit.
TEST(FaultShim, WritesTheCountsOfAWholeRun)
{
    const std::string folder = zorn::test::MakeTemporaryFolder();
    // The counts file lies outside the probe's work folder, so it is not among the items the probe
    // touches.
    const std::string counts = folder + "/counts";
    const std::string work = folder + "/work";
    std::filesystem::create_directory(work);
    // A fault far beyond the run's calls never fires; the counts cover the probe's own calls.
    const ProbeRun run = RunProbe(
        work, {"FAULTSHIM_FUNCTION=openat", "FAULTSHIM_CALL=1000", "FAULTSHIM_COUNT_FILE=" + counts});
    // Call 1000 is never reached, so the run must end normally.
    EXPECT_TRUE(WIFEXITED(run.fStatus) && WEXITSTATUS(run.fStatus) == 0);
    const std::string text = zorn::test::ReadWholeFile(counts);
    // The probe calls these functions once each, so their counts are exact.
    EXPECT_NE(text.find("mkdirat 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("copy_file_range 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("renameat2 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("unlinkat 1\n"), std::string::npos) << text;
    // openat counts include the runtime's own opens; the probe made two at least.
    EXPECT_NE(text.find("openat "), std::string::npos) << text;
    std::filesystem::remove_all(folder);
}

} // namespace
