// Very deep trees: a chain of 1,000 and of 10,000 nested folders (one small file at the bottom;
// 10,000 levels name a path five times longer than PATH_MAX) copied by the copy engine
// (XLinuxCopyEngine::Copy, the staged copy the updater makes of a new bundle) against `cp -a`, and
// deleted by the forced deletion (XLinuxFolder::DeleteForced, what the updater does with a backup
// the Trash refused) against `rm -rf`. Each operation runs in a child process, ours forked from
// this program and the peer's spawned, so that its time (from the start of the child to its end),
// its processor time (user and system, which a loaded machine disturbs less) and its peak
// resident memory (ru_maxrss, from wait4) are its own; the forked child's peak counts the pages of
// this program it touched. The four sides alternate in random order, five repetitions of each
// (the bench library's interleaving); each copy goes to a new name and is removed untimed, each
// deletion gets a new tree made untimed. The smoke run (ZORN_BENCH_SMOKE) takes 1,000 levels only. The engine
// also makes its copy durable (syncfs) before putting it in place, which cp does not; ZORN_BENCH_NO_SYNC=1
// replaces that call by nothing, as in bench_tree_copy.
//
// `cp -a` gives up on a tree whose paths grow past PATH_MAX: the table says so, with its reason,
// instead of a ratio. Trees are made under $ZORN_BENCH_DIR, else $TMPDIR, else /tmp, and removed
// at the end. The aim: 10,000 levels copied in under 3 s with under 50 MB peak, deleted in under
// 3 s.
#include "bench/BenchFolders.h"
#include "bench/BenchRunTimes.h"
#include "toolbox/files/linux/XLinuxCopyEngine.h"
#include "toolbox/files/linux/XLinuxFolder.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace
{

using namespace zorn;
using Clock = std::chrono::steady_clock;

constexpr int kDepths[] = {1000, 10000};

// The folder that holds every tree of the run, made on first use.
const std::string& Scratch()
{
    static const std::string folder = []
    {
        std::string pattern = bench::BaseFolder() + "/zorn-bench-depth-XXXXXX";
        return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }();
    return folder;
}

// A chain of inLevels folders "d" under inRoot, made by descriptors, a small file at the bottom.
bool MakeChain(const std::string& inRoot, int inLevels)
{
    if (::mkdir(inRoot.c_str(), 0755) != 0)
    {
        return false;
    }
    int folder = ::open(inRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; folder >= 0 && level < inLevels; ++level)
    {
        const int child = ::mkdirat(folder, "d", 0755) == 0
                              ? ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                              : -1;
        ::close(folder);
        folder = child;
    }
    if (folder < 0)
    {
        return false;
    }
    const int file = ::openat(folder, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const bool written = file >= 0 && ::write(file, "bottom\n", 7) == 7;
    ::close(file);
    ::close(folder);
    return written;
}

// The source tree of a depth, made once.
const std::string& SourceOf(int inLevels)
{
    static std::map<int, std::string> sSources;
    auto [entry, added] = sSources.emplace(inLevels, Scratch() + "/source-" + std::to_string(inLevels));
    if (added && !MakeChain(entry->second, inLevels))
    {
        entry->second.clear();
    }
    return entry->second;
}

// How one run of a child went.
struct ChildRun
{
    bool fOK = false;
    double fSeconds = 0;
    double fPeakMiB = 0;
    double fCpuSeconds = 0; // user and system time of the child
    std::string fError;     // the first line the child wrote on its standard error
};

// Waits for the child; its standard error, when inErrors is open, is read to its end first.
ChildRun Finish(pid_t inChild, Clock::time_point inStart, int inErrors)
{
    ChildRun run;
    if (inErrors >= 0)
    {
        char text[4096];
        ssize_t count = 0;
        while ((count = ::read(inErrors, text, sizeof(text))) > 0 || (count < 0 && errno == EINTR))
        {
            run.fError.append(text, static_cast<size_t>(std::max<ssize_t>(count, 0)));
        }
        run.fError = run.fError.substr(0, run.fError.find('\n'));
        ::close(inErrors);
    }
    int status = 0;
    struct rusage usage = {};
    if (inChild > 0 && ::wait4(inChild, &status, 0, &usage) == inChild)
    {
        run.fSeconds = std::chrono::duration<double>(Clock::now() - inStart).count();
        run.fPeakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
        auto seconds = [](const timeval& inTime)
        { return static_cast<double>(inTime.tv_sec) + static_cast<double>(inTime.tv_usec) / 1e6; };
        run.fCpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
        run.fOK = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return run;
}

// Runs inWork in a forked child, whose exit status is 0 when it returns true.
template <typename Work>
ChildRun RunForked(const Work& inWork)
{
    const Clock::time_point start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::_exit(inWork() ? 0 : 1);
    }
    return Finish(child, start, -1);
}

// Runs a program with its arguments, its standard error kept for the report.
ChildRun RunProgram(std::vector<std::string> inArguments)
{
    std::vector<char*> argv;
    for (std::string& argument : inArguments)
    {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    int errors[2];
    if (::pipe2(errors, O_CLOEXEC) != 0)
    {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    const Clock::time_point start = Clock::now();
    pid_t child = -1;
    const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(errors[1]);
    return Finish(spawned == 0 ? child : -1, start, errors[0]);
}

// What the sides did, for the tables printed at the end: the largest peak of each benchmark, and
// why a peer gave up.
std::map<std::string, double>& Peaks()
{
    static std::map<std::string, double> sPeaks;
    return sPeaks;
}

std::map<std::string, std::string>& GaveUp()
{
    static std::map<std::string, std::string> sGaveUp;
    return sGaveUp;
}

std::string Key(const char* inSide, int inLevels)
{
    return std::string(inSide) + "/" + std::to_string(inLevels);
}

void Report(benchmark::State& ioState, const char* inSide, const ChildRun& inRun, bool inMayGiveUp)
{
    const std::string key = Key(inSide, static_cast<int>(ioState.range(0)));
    if (!inRun.fOK && inMayGiveUp)
    {
        // The peer's own limit, part of what is measured: reported, not an error of the program.
        // Its message without the path it names ("cp: cannot stat '...': File name too long").
        const size_t colon = inRun.fError.rfind(": ");
        char text[160];
        std::snprintf(text, sizeof(text), "%s after %.0f ms",
                      colon == std::string::npos ? "failed" : inRun.fError.c_str() + colon + 2,
                      inRun.fSeconds * 1000);
        GaveUp()[key] = text;
        ioState.SetLabel(std::string("gave up: ") + text);
    }
    else if (!inRun.fOK)
    {
        ioState.SkipWithError(("failed: " + inRun.fError).c_str());
        return;
    }
    ioState.SetIterationTime(inRun.fSeconds);
    ioState.counters["peak_MiB"] = inRun.fPeakMiB;
    ioState.counters["child_cpu_ms"] = inRun.fCpuSeconds * 1000;
    double& peak = Peaks()[key];
    peak = std::max(peak, inRun.fPeakMiB);
}

void BM_Copy_Engine(benchmark::State& ioState)
{
    const std::string& source = SourceOf(static_cast<int>(ioState.range(0)));
    const std::string target = Scratch() + "/copy";
    for (auto _ : ioState)
    {
        const ChildRun run =
            RunForked([&] { return XLinuxCopyEngine::Copy(source, target, false) == VE_OK; });
        Report(ioState, "engine copy", run, false);
        XLinuxCopyEngine::RemoveTree(target);
    }
}

void BM_Copy_Cp(benchmark::State& ioState)
{
    const std::string& source = SourceOf(static_cast<int>(ioState.range(0)));
    const std::string target = Scratch() + "/copy";
    for (auto _ : ioState)
    {
        const ChildRun run = RunProgram({"cp", "-a", source, target});
        Report(ioState, "cp -a", run, true);
        XLinuxCopyEngine::RemoveTree(target);
    }
}

void BM_Delete_Engine(benchmark::State& ioState)
{
    const std::string tree = Scratch() + "/doomed";
    for (auto _ : ioState)
    {
        const bool made = MakeChain(tree, static_cast<int>(ioState.range(0)));
        const ChildRun run = RunForked([&] { return made && XLinuxFolder(tree).DeleteForced() == VE_OK; });
        Report(ioState, "engine delete", run, false);
        XLinuxCopyEngine::RemoveTree(tree);
    }
}

void BM_Delete_Rm(benchmark::State& ioState)
{
    const std::string tree = Scratch() + "/doomed";
    for (auto _ : ioState)
    {
        MakeChain(tree, static_cast<int>(ioState.range(0)));
        const ChildRun run = RunProgram({"rm", "-rf", tree});
        Report(ioState, "rm -rf", run, true);
        XLinuxCopyEngine::RemoveTree(tree);
    }
}

// The smoke run ($ZORN_BENCH_SMOKE) takes the shallower tree alone: the deeper one's deletions
// wait on the disk for seconds where other work writes to it.
void Depths(benchmark::internal::Benchmark* ioBenchmark)
{
    for (const int levels : kDepths)
    {
        if (levels == kDepths[0] || std::getenv("ZORN_BENCH_SMOKE") == nullptr)
        {
            ioBenchmark->Arg(levels);
        }
    }
    ioBenchmark->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Copy_Engine)->Apply(Depths);
BENCHMARK(BM_Copy_Cp)->Apply(Depths);
BENCHMARK(BM_Delete_Engine)->Apply(Depths);
BENCHMARK(BM_Delete_Rm)->Apply(Depths);

std::string RunName(const char* inBenchmark, int inLevels)
{
    return std::string(inBenchmark) + "/" + std::to_string(inLevels) + "/iterations:1/manual_time";
}

// Peer time over ours, or why the peer gave up.
void PrintRatio(const bench::BenchRunTimes& inTimes, const char* inWhat, const char* inPeer, int inLevels,
                const char* inOurs, const char* inTheirs)
{
    char label[96];
    std::snprintf(label, sizeof(label), "%s, %d levels (%s / engine)", inWhat, inLevels, inPeer);
    const auto gaveUp = GaveUp().find(Key(inPeer, inLevels));
    if (gaveUp != GaveUp().end())
    {
        std::printf("  %-56s %s gave up: %s\n", label, inPeer, gaveUp->second.c_str());
        return;
    }
    bench::PrintSpeed(inTimes, label, RunName(inOurs, inLevels).c_str(), RunName(inTheirs, inLevels).c_str());
}

void PrintTables(const bench::BenchRunTimes& inTimes)
{
    for (const int levels : kDepths)
    {
        PrintRatio(inTimes, "copy", "cp -a", levels, "BM_Copy_Engine", "BM_Copy_Cp");
        PrintRatio(inTimes, "delete", "rm -rf", levels, "BM_Delete_Engine", "BM_Delete_Rm");
    }
    if (inTimes.GetBasis() != bench::BenchRunTimes::Basis::kFastest)
    {
        return;
    }
    // Printed once, after the first ratio table.
    std::printf("\n== Peak resident memory of the process that does the work (MiB, largest run) ==\n");
    std::printf("  (the engine's side, a fork of this program, counts the program's pages it touched)\n");
    std::printf("  %-8s %12s %12s %14s %12s\n", "levels", "engine copy", "cp -a", "engine delete", "rm -rf");
    for (const int levels : kDepths)
    {
        std::printf("  %-8d", levels);
        for (const char* side : {"engine copy", "cp -a", "engine delete", "rm -rf"})
        {
            const auto peak = Peaks().find(Key(side, levels));
            const bool gaveUp = GaveUp().count(Key(side, levels)) != 0;
            if (peak == Peaks().end())
            {
                std::printf(" %12s", "-");
            }
            else
            {
                std::printf(" %11.1f%s", peak->second, gaveUp ? "*" : " ");
            }
        }
        std::printf("\n");
    }
    if (!GaveUp().empty())
    {
        std::printf("  * gave up before the end\n");
    }
}

} // namespace

int main(int argc, char** argv)
{
    const char* noSync = std::getenv("ZORN_BENCH_NO_SYNC");
    if (noSync != nullptr && std::strcmp(noSync, "1") == 0)
    {
        XLinuxCopyCalls calls = XLinuxCopyEngine::GetSystemCalls();
        calls.fSyncfs = [](int) { return 0; };
        XLinuxCopyEngine::SetCalls(calls);
    }
    if (Scratch().empty())
    {
        std::fprintf(stderr, "no temporary folder under %s\n", bench::BaseFolder().c_str());
        return 1;
    }
    const int status = bench::RunWithRatios(argc, argv, PrintTables);
    XLinuxCopyEngine::RemoveTree(Scratch());
    return status;
}
