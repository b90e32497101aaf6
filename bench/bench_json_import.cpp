// The JSON text importer against its peers, on twitter.json, citm_catalog.json and canada.json
// (the test data of the Debian package golang-github-valyala-fastjson-dev; the cases are left out
// when it is not installed). Inputs are prepared before the timing: UTF-16 for ours and for
// RapidJSON's GenericDocument<UTF16<char16_t>> (the like-for-like peer), UTF-8 for nlohmann
// ordered_json and for simdjson's DOM (the scale; built only when libsimdjson-dev is installed).
//   - parse+free: a document read and dropped, each iteration (the targets are on this one);
//   - parse and free alone, the other half paused;
//   - our options 8 (paths), 192 (dates) and 0x100 (storage locker) against 0;
//   - utf8_to_utf16: the decoding that a file read adds before the importer, on its own;
//   - parse+free from the UTF-8 bytes: that decoding and the parse, as a file is read (the row
//     compared with simdjson, which reads the same bytes).
// Throughput is in MB/s of the UTF-8 text; "allocs/KB" counts heap allocations (malloc, calloc,
// realloc, and operator new through them) per KB of UTF-8 text, for one parse+free.
// Before the benchmarks the program prints the peak memory of reading one array of 200 MB of
// numbers (its UTF-8 size; 2 MB under the smoke run, $ZORN_BENCH_SMOKE set) from UTF-16 text, ours
// against RapidJSON's UTF-16 DOM, both reading the same VString's units: each side runs in a child
// process of its own that makes the text, resets its peak resident size (Linux's
// /proc/self/clear_refs) and reads it; the table gives the resident size before the read, the peak
// during it (text, tree and every transient) and their difference.
#include "bench/BenchRunTimes.h"
#include "tests/toolbox/json/JSONTape.h"
#include "toolbox/json/VJSONImporter.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#if defined(ZORN_BENCH_SIMDJSON)
#include <simdjson.h>
#endif

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

using namespace zorn;
using namespace zorn::test;

// Allocation counting: the C library's allocator, counted. Not under the sanitizers, which bring
// their own allocator.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZORN_COUNT_ALLOCATIONS 0
#else
#define ZORN_COUNT_ALLOCATIONS 1
#endif

namespace
{
std::atomic<uint64_t> sAllocations{0};
}

#if ZORN_COUNT_ALLOCATIONS
extern "C"
{
    void* __libc_malloc(size_t);
    void* __libc_calloc(size_t, size_t);
    void* __libc_realloc(void*, size_t);
    void* malloc(size_t inSize)
    {
        sAllocations.fetch_add(1, std::memory_order_relaxed);
        return __libc_malloc(inSize);
    }
    void* calloc(size_t inCount, size_t inSize)
    {
        sAllocations.fetch_add(1, std::memory_order_relaxed);
        return __libc_calloc(inCount, inSize);
    }
    void* realloc(void* inBlock, size_t inSize)
    {
        sAllocations.fetch_add(1, std::memory_order_relaxed);
        return __libc_realloc(inBlock, inSize);
    }
}
#endif

namespace
{

using Document16 = rapidjson::GenericDocument<rapidjson::UTF16<char16_t>>;

struct Inputs
{
    std::string fUTF8;
    std::u16string fUTF16;
    VString fText;
};

// Runs inParse (which reads and drops one document) in the loop, with the throughput and the
// allocations of one run.
template <class TParse>
void ParseAndFree(benchmark::State& ioState, const Inputs& inInputs, TParse&& inParse)
{
    uint64_t before = sAllocations.load(std::memory_order_relaxed);
    inParse();
    uint64_t allocations = sAllocations.load(std::memory_order_relaxed) - before;
    for (auto _ : ioState)
    {
        inParse();
    }
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations() * inInputs.fUTF8.size()));
    ioState.counters["allocs/KB"] = ZORN_COUNT_ALLOCATIONS ? static_cast<double>(allocations) * 1024.0 /
                                                                 static_cast<double>(inInputs.fUTF8.size())
                                                           : 0.0;
}

// The parse or the free alone: inMake builds a document into a holder that the loop drops.
template <class THolder, class TMake>
void ParseOnly(benchmark::State& ioState, const Inputs& inInputs, bool inTimeFree, TMake&& inMake)
{
    for (auto _ : ioState)
    {
        if (inTimeFree)
        {
            ioState.PauseTiming();
        }
        auto holder = std::make_unique<THolder>();
        inMake(*holder);
        if (inTimeFree)
        {
            ioState.ResumeTiming();
        }
        else
        {
            ioState.PauseTiming();
        }
        holder.reset();
        if (!inTimeFree)
        {
            ioState.ResumeTiming();
        }
    }
    ioState.SetBytesProcessed(static_cast<int64_t>(ioState.iterations() * inInputs.fUTF8.size()));
}

void RegisterDocument(const char* inName, const std::string& inUTF8)
{
    auto inputs = std::make_shared<Inputs>();
    inputs->fUTF8 = inUTF8;
    inputs->fText.FromBlock(inUTF8.data(), inUTF8.size(), CharSet::VTC_UTF_8);
    inputs->fUTF16.assign(reinterpret_cast<const char16_t*>(inputs->fText.GetCPointer()),
                          static_cast<size_t>(inputs->fText.GetLength()));
    {
        VJSONValue check;
        if (VJSONImporter::ParseString(inputs->fText, check, VJSONImporter::kStrict) != VE_OK)
        {
            std::fprintf(stderr, "bench_json_import: %s.json does not read\n", inName);
            return;
        }
    }
    const std::string suffix = std::string("/") + inName;
    auto ours = [inputs](uint32_t inOptions)
    {
        return [inputs, inOptions](benchmark::State& ioState)
        {
            ParseAndFree(ioState, *inputs,
                         [&]
                         {
                             VJSONValue value;
                             VJSONImporter::ParseString(inputs->fText, value, inOptions);
                             benchmark::DoNotOptimize(value.GetType());
                         });
        };
    };
    benchmark::RegisterBenchmark(("parse+free/zorn::VJSONImporter" + suffix).c_str(), ours(0));
    // As ParseFile reads a file's bytes: decoded, then parsed.
    benchmark::RegisterBenchmark(("parse+free/zorn::VJSONImporter(UTF-8)" + suffix).c_str(),
                                 [inputs](benchmark::State& ioState)
                                 {
                                     ParseAndFree(ioState, *inputs,
                                                  [&]
                                                  {
                                                      VString text;
                                                      VJSONImporter::DecodeUTF8(inputs->fUTF8.data(),
                                                                                inputs->fUTF8.size(), 0,
                                                                                VString(), text);
                                                      VJSONValue value;
                                                      VJSONImporter importer(text, 0);
                                                      importer.Parse(value);
                                                      benchmark::DoNotOptimize(value.GetType());
                                                  });
                                 });
    benchmark::RegisterBenchmark(("parse+free/rapidjson::Document16" + suffix).c_str(),
                                 [inputs](benchmark::State& ioState)
                                 {
                                     ParseAndFree(ioState, *inputs,
                                                  [&]
                                                  {
                                                      Document16 document;
                                                      document.Parse(inputs->fUTF16.c_str());
                                                      benchmark::DoNotOptimize(document.IsObject());
                                                  });
                                 });
    benchmark::RegisterBenchmark(("parse+free/nlohmann::ordered_json" + suffix).c_str(),
                                 [inputs](benchmark::State& ioState)
                                 {
                                     ParseAndFree(ioState, *inputs,
                                                  [&]
                                                  {
                                                      auto document =
                                                          nlohmann::ordered_json::parse(inputs->fUTF8);
                                                      benchmark::DoNotOptimize(document.is_object());
                                                  });
                                 });
#if defined(ZORN_BENCH_SIMDJSON)
    benchmark::RegisterBenchmark(("parse+free/simdjson::dom" + suffix).c_str(),
                                 [inputs](benchmark::State& ioState)
                                 {
                                     simdjson::padded_string padded(inputs->fUTF8);
                                     simdjson::dom::parser parser;
                                     ParseAndFree(ioState, *inputs,
                                                  [&]
                                                  {
                                                      auto document = parser.parse(padded);
                                                      benchmark::DoNotOptimize(document.error());
                                                  });
                                 });
#endif

    for (bool timeFree : {false, true})
    {
        const std::string kind = timeFree ? "free" : "parse";
        benchmark::RegisterBenchmark((kind + "/zorn::VJSONImporter" + suffix).c_str(),
                                     [inputs, timeFree](benchmark::State& ioState)
                                     {
                                         ParseOnly<VJSONValue>(
                                             ioState, *inputs, timeFree,
                                             [&](VJSONValue& outValue)
                                             { VJSONImporter::ParseString(inputs->fText, outValue, 0); });
                                     });
        benchmark::RegisterBenchmark((kind + "/rapidjson::Document16" + suffix).c_str(),
                                     [inputs, timeFree](benchmark::State& ioState)
                                     {
                                         ParseOnly<Document16>(ioState, *inputs, timeFree,
                                                               [&](Document16& outDocument) {
                                                                   outDocument.Parse(inputs->fUTF16.c_str());
                                                               });
                                     });
        benchmark::RegisterBenchmark((kind + "/nlohmann::ordered_json" + suffix).c_str(),
                                     [inputs, timeFree](benchmark::State& ioState)
                                     {
                                         ParseOnly<nlohmann::ordered_json>(
                                             ioState, *inputs, timeFree,
                                             [&](nlohmann::ordered_json& outDocument)
                                             { outDocument = nlohmann::ordered_json::parse(inputs->fUTF8); });
                                     });
    }

    benchmark::RegisterBenchmark(("options/zorn::VJSONImporter/0x8" + suffix).c_str(),
                                 ours(VJSONImporter::kPathsAndLines));
    benchmark::RegisterBenchmark(("options/zorn::VJSONImporter/192" + suffix).c_str(),
                                 ours(VJSONImporter::kMarkedDates | VJSONImporter::kISODates));
    benchmark::RegisterBenchmark(("options/zorn::VJSONImporter/0x100" + suffix).c_str(),
                                 ours(VJSONImporter::kStorageLocker));
    benchmark::RegisterBenchmark(
        ("utf8_to_utf16/VString::FromBlock" + suffix).c_str(),
        [inputs](benchmark::State& ioState)
        {
            ParseAndFree(ioState, *inputs,
                         [&]
                         {
                             VString text;
                             text.FromBlock(inputs->fUTF8.data(), inputs->fUTF8.size(), CharSet::VTC_UTF_8);
                             benchmark::DoNotOptimize(text.GetCPointer());
                         });
        });
    // What reading a file costs before the parse.
    benchmark::RegisterBenchmark(("utf8_to_utf16/VJSONImporter::DecodeUTF8" + suffix).c_str(),
                                 [inputs](benchmark::State& ioState)
                                 {
                                     ParseAndFree(ioState, *inputs,
                                                  [&]
                                                  {
                                                      VString text;
                                                      VJSONImporter::DecodeUTF8(inputs->fUTF8.data(),
                                                                                inputs->fUTF8.size(), 0,
                                                                                VString(), text);
                                                      benchmark::DoNotOptimize(text.GetCPointer());
                                                  });
                                 });
}

const char* const kDocuments[] = {"twitter", "citm_catalog", "canada"};

// An array of numbers (coordinates with up to 17 significant digits) of about inBytes UTF-8 bytes;
// the same text every time.
std::string NumbersArrayText(size_t inBytes)
{
    std::string text;
    text.reserve(inBytes + 32);
    text += '[';
    std::mt19937_64 random(2026);
    std::uniform_real_distribution<double> coordinate(-180.0, 180.0);
    char number[32];
    while (text.size() < inBytes)
    {
        if (text.size() > 1)
        {
            text += ',';
        }
        text.append(number, std::to_chars(number, number + sizeof(number), coordinate(random)).ptr);
    }
    text += ']';
    return text;
}

// A field of /proc/self/status in KB ("VmRSS:" now, "VmHWM:" the peak), -1 when unknown.
long StatusKilobytes(const char* inField)
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
    {
        return -1;
    }
    long value = -1;
    char line[256];
    while (std::fgets(line, sizeof(line), status) != nullptr)
    {
        if (std::strncmp(line, inField, std::strlen(inField)) == 0)
        {
            value = std::strtol(line + std::strlen(inField), nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return value;
}

// The resident size before inRead and its peak during it, in KB, measured in a child process of
// its own: the child makes the UTF-16 text, resets its peak (/proc/self/clear_refs) and reads.
// Both -1 when that could not be done.
struct PeakUse
{
    long fBefore = -1;
    long fPeak = -1;
};
template <class TRead>
PeakUse ChildPeak(size_t inBytes, TRead&& inRead)
{
    PeakUse use;
    int pipe[2];
    if (::pipe(pipe) != 0)
    {
        return use;
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(pipe[0]);
        VString text;
        {
            const std::string bytes = NumbersArrayText(inBytes);
            text.FromBlock(bytes.data(), bytes.size(), CharSet::VTC_UTF_8);
        }
        PeakUse measured;
        measured.fBefore = StatusKilobytes("VmRSS:");
        std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");
        bool reset = clear != nullptr && std::fputs("5", clear) >= 0;
        reset = clear != nullptr && std::fclose(clear) == 0 && reset;
        const bool read = inRead(text);
        measured.fPeak = StatusKilobytes("VmHWM:");
        const bool sent = reset && read && ::write(pipe[1], &measured, sizeof(measured)) == sizeof(measured);
        std::_Exit(sent ? 0 : 1);
    }
    ::close(pipe[1]);
    int status = 0;
    if (child > 0 && ::read(pipe[0], &use, sizeof(use)) != sizeof(use))
    {
        use = PeakUse();
    }
    ::close(pipe[0]);
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        use = PeakUse();
    }
    return use;
}

void PrintPeakMemory()
{
    const size_t bytes = std::getenv("ZORN_BENCH_SMOKE") != nullptr ? size_t{2} << 20 : size_t{200} << 20;
    const PeakUse ours =
        ChildPeak(bytes,
                  [](const VString& inText)
                  {
                      VJSONValue value;
                      return VJSONImporter::ParseString(inText, value, 0) == VE_OK && value.IsArray();
                  });
    const PeakUse rapid =
        ChildPeak(bytes,
                  [](const VString& inText)
                  {
                      Document16 document;
                      document.Parse(reinterpret_cast<const char16_t*>(inText.GetCPointer()));
                      return !document.HasParseError() && document.IsArray();
                  });
    std::printf("peak memory, an array of %zu MB of numbers (UTF-8 size), read from UTF-16 text\n",
                bytes >> 20);
    std::printf("%-28s %16s %16s %16s\n", "", "before MB", "peak MB", "added MB");
    auto row = [](const char* inName, const PeakUse& inUse)
    {
        inUse.fPeak < 0
            ? std::printf("%-28s %16s %16s %16s\n", inName, "-", "-", "-")
            : std::printf("%-28s %16.1f %16.1f %16.1f\n", inName, static_cast<double>(inUse.fBefore) / 1024,
                          static_cast<double>(inUse.fPeak) / 1024,
                          static_cast<double>(inUse.fPeak - inUse.fBefore) / 1024);
    };
    row("zorn::VJSONImporter", ours);
    row("rapidjson::Document16", rapid);
    if (ours.fPeak > 0 && rapid.fPeak > rapid.fBefore)
    {
        std::printf("%-28s %16s %16.2f %16.2f\n\n", "ours / rapidjson", "",
                    static_cast<double>(ours.fPeak) / static_cast<double>(rapid.fPeak),
                    static_cast<double>(ours.fPeak - ours.fBefore) /
                        static_cast<double>(rapid.fPeak - rapid.fBefore));
    }
}

// Each peer's time over ours, per document, for the whole parse+free and its two halves, and each
// option's time over none.
void PrintRatios(const bench::BenchRunTimes& inTimes)
{
    std::printf("%-28s %-14s %10s %10s %10s\n", "peer time / ours", "document", "parse+free", "parse",
                "free");
    for (const char* peer : {"rapidjson::Document16", "nlohmann::ordered_json", "simdjson::dom"})
    {
        for (const char* document : kDocuments)
        {
            const std::string suffix = std::string("/") + document;
            std::printf("%-28s %-14s", peer, document);
            for (const char* kind : {"parse+free", "parse", "free"})
            {
                double ratio = inTimes.Ratio(std::string(kind) + "/" + peer + suffix,
                                             std::string(kind) + "/zorn::VJSONImporter" + suffix);
                ratio >= 0 ? std::printf(" %10.2f", ratio) : std::printf(" %10s", "-");
            }
            std::printf("\n");
        }
    }
    // The scale for reading a file: simdjson on the UTF-8 bytes against our decoding and parse.
    for (const char* document : kDocuments)
    {
        const std::string suffix = std::string("/") + document;
        double ratio = inTimes.Ratio("parse+free/simdjson::dom" + suffix,
                                     "parse+free/zorn::VJSONImporter(UTF-8)" + suffix);
        std::printf("%-28s %-14s", "simdjson::dom, from UTF-8", document);
        ratio >= 0 ? std::printf(" %10.2f\n", ratio) : std::printf(" %10s\n", "-");
    }
    std::printf("%-28s %-14s %10s %10s %10s\n", "option time / none", "document", "0x8", "192", "0x100");
    for (const char* document : kDocuments)
    {
        const std::string suffix = std::string("/") + document;
        std::printf("%-28s %-14s", "zorn::VJSONImporter", document);
        for (const char* option : {"0x8", "192", "0x100"})
        {
            double ratio = inTimes.Ratio(std::string("options/zorn::VJSONImporter/") + option + suffix,
                                         "parse+free/zorn::VJSONImporter" + suffix);
            ratio >= 0 ? std::printf(" %10.2f", ratio) : std::printf(" %10s", "-");
        }
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char** argv)
{
    for (const char* name : kDocuments)
    {
        if (std::optional<std::string> text = ReadJSONTestDocument(name))
        {
            RegisterDocument(name, *text);
        }
        else
        {
            std::fprintf(stderr, "bench_json_import: %s.json not found in %s; its cases are left out\n", name,
                         ZORN_JSON_TESTDATA);
        }
    }
    PrintPeakMemory();
    return bench::RunWithRatios(argc, argv, PrintRatios);
}
