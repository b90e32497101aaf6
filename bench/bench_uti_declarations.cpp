// Loading type declarations whose conformances form long chains: a file of n types, each declared
// to conform to the one before it, read into a fresh registry by LoadXMLFile (parse, linking,
// file kinds). Linking searches from both ends of each new link, so a chain costs about n log n
// steps whatever the order of its identifiers (items per second is types per second):
// - "ascending": each type's identifier sorts after its parent's, so every link is made under
//   the end of the chain linked so far;
// - "descending": the reverse, every link made above the chain's start;
// - "crossed": two chains of n/2 types, the second linked first, and the second's root declared to
//   conform to every type of the first: each of those links asks whether the first chain's type,
//   below all the types linked before it, descends from the second chain's root, above its whole
//   chain, and even the search from both ends costs the smaller side, which grows with the link's
//   place in the chain (quadratic in n: 190 s for 30,000 types). Linking has a budget of steps
//   linear in the registry's size, so such a file is refused once it is spent; the time is that
//   of the refusal.
// The 30,000-type chain must load well under a second; it did not load in two minutes when every
// link walked the whole ancestry with a collated comparison per step.
//
// BM_TagLookUpChain asks a loaded chain, whose root alone carries the extension "c0", for every
// type of that extension (UTTypeCreateAllIdentifiersForTag) and for the preferred one: each type's
// holder of the tag is its parent's, so the whole chain answers in about its own length. It took
// over two minutes under the sanitizers when each type walked its own chain to the root.
#include "bench/BenchProcess.h"
#include "toolbox/files/VFile.h"
#include "toolbox/intl/VUTIManager.h"
#include "toolbox/intl/VXMLParser.h"
#include "toolbox/kernel/errors/VErrorContext.h"
#include "toolbox/kernel/locale/VIntlMgr.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace zorn;

namespace
{

enum EShape
{
    kAscending,
    kDescending,
    kCrossed
};

std::string Declaration(const std::string& inIdentifier, const std::vector<std::string>& inParents,
                        const char* inExtension = nullptr)
{
    std::string text = "<dict><key>UTTypeIdentifier</key><string>" + inIdentifier + "</string>";
    if (inExtension != nullptr)
    {
        text += std::string("<key>UTTypeTagSpecification</key><dict><key>public.filename-extension</key>"
                            "<string>") +
                inExtension + "</string></dict>";
    }
    if (!inParents.empty())
    {
        text += "<key>UTTypeConformsTo</key><array>";
        for (const std::string& parent : inParents)
        {
            text += "<string>" + parent + "</string>";
        }
        text += "</array>";
    }
    return text + "</dict>\n";
}

// Identifiers of fixed width, so that their order is that of their numbers.
std::string Name(const char* inPrefix, int inNumber)
{
    char name[64];
    std::snprintf(name, sizeof(name), "com.example.%s%06d", inPrefix, inNumber);
    return name;
}

// A chain of inCount types: each conforms to the one before it in identifier order (inAscending)
// or to the one after it. Its root carries inRootExtension when given.
void Chain(const char* inPrefix, int inCount, bool inAscending, std::string& ioBody,
           const char* inRootExtension = nullptr)
{
    for (int i = 0; i < inCount; ++i)
    {
        std::vector<std::string> parents;
        if (i > 0)
        {
            parents.push_back(Name(inPrefix, inAscending ? i - 1 : inCount - i));
        }
        ioBody += Declaration(Name(inPrefix, inAscending ? i : inCount - 1 - i), parents,
                              i == 0 ? inRootExtension : nullptr);
    }
}

std::string Plist(EShape inShape, int inTypes, const char* inRootExtension = nullptr)
{
    std::string body;
    if (inShape == kCrossed)
    {
        // "b" chain (linked first: its identifiers sort before "t"), whose root conforms to every
        // type of the "t" chain.
        const int half = inTypes / 2;
        std::vector<std::string> all;
        for (int i = 0; i < half; ++i)
        {
            all.push_back(Name("t", i));
        }
        body += Declaration(Name("b", 0), all);
        std::string rest;
        Chain("b", inTypes - half, true, rest);
        body += rest.substr(rest.find("</dict>") + 8); // its root is declared above
        Chain("t", half, true, body);
    }
    else
    {
        Chain("t", inTypes, inShape == kAscending, body, inRootExtension);
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
           "<key>UTExportedTypeDeclarations</key><array>\n" +
           body + "</array></dict></plist>\n";
}

void BM_LoadChain(benchmark::State& ioState)
{
    static VIntlMgr* const sManager = VIntlMgr::Create(1033, 1033);
    bench::BenchProcess process(sManager);
    IProcessServices* previous = IProcessServices::Set(&process);
    StXMLParserInit xml;
    const auto shape = static_cast<EShape>(ioState.range(0));
    const int types = static_cast<int>(ioState.range(1));
    const std::string path = "/tmp/zorn-bench-uti-" + std::to_string(::getpid()) + ".plist";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << Plist(shape, types);
    VRefPtr<VFile> file(new VFile(VString(path.c_str()), FPS_POSIX), true);
    for (auto _ : ioState)
    {
        ioState.PauseTiming();
        VUTIManager::DeInit();
        VUTIManager* manager = VUTIManager::GetUTIManager();
        manager->SetSystemTypesFile(nullptr);
        ioState.ResumeTiming();
        // The crossed chains are refused once linking has spent its budget.
        StErrorContextInstaller errors(false, true);
        const bool loaded = manager->LoadXMLFile(file.Get());
        if (loaded != (shape != kCrossed) ||
            manager->GetUTICount() != (loaded ? static_cast<size_t>(types) : 0))
        {
            ioState.SkipWithError("the declarations did not load as expected");
            break;
        }
    }
    VUTIManager::DeInit();
    ::unlink(path.c_str());
    IProcessServices::Set(previous);
    ioState.SetItemsProcessed(static_cast<int64_t>(ioState.iterations()) * types);
}
BENCHMARK(BM_LoadChain)
    ->ArgNames({"shape", "types"})
    ->ArgsProduct({{kAscending, kDescending, kCrossed}, {4000, 30000}})
    ->Unit(benchmark::kMillisecond);

void BM_TagLookUpChain(benchmark::State& ioState)
{
    static VIntlMgr* const sManager = VIntlMgr::Create(1033, 1033);
    bench::BenchProcess process(sManager);
    IProcessServices* previous = IProcessServices::Set(&process);
    StXMLParserInit xml;
    const auto shape = static_cast<EShape>(ioState.range(0));
    const int types = static_cast<int>(ioState.range(1));
    const std::string path = "/tmp/zorn-bench-uti-tags-" + std::to_string(::getpid()) + ".plist";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << Plist(shape, types, "c0");
    VRefPtr<VFile> file(new VFile(VString(path.c_str()), FPS_POSIX), true);
    VUTIManager::DeInit();
    VUTIManager* manager = VUTIManager::GetUTIManager();
    manager->SetSystemTypesFile(nullptr);
    StErrorContextInstaller errors(false, true);
    const bool loaded = manager->LoadXMLFile(file.Get());
    const VString tag("c0");
    const VString root(Name("t", shape == kAscending ? 0 : types - 1).c_str());
    for (auto _ : ioState)
    {
        if (!loaded)
        {
            ioState.SkipWithError("the declarations did not load");
            break;
        }
        auto all =
            manager->UTTypeCreateAllIdentifiersForTag(VUTIManager::GetExtensionTagClass(), tag, VString());
        VRefPtr<VUTI> preferred(manager->UTTypeCreatePreferredIdentifierForTag(
                                    VUTIManager::GetExtensionTagClass(), tag, VString()),
                                true);
        if (!all || all->size() != static_cast<size_t>(types) || !preferred ||
            !preferred->GetIdentifier().EqualToStringRaw(root))
        {
            ioState.SkipWithError("the look-ups did not answer the whole chain and its root");
            break;
        }
    }
    VUTIManager::DeInit();
    ::unlink(path.c_str());
    IProcessServices::Set(previous);
    ioState.SetItemsProcessed(static_cast<int64_t>(ioState.iterations()) * types);
}
BENCHMARK(BM_TagLookUpChain)
    ->ArgNames({"shape", "types"})
    ->ArgsProduct({{kAscending, kDescending}, {4000, 30000}})
    ->Unit(benchmark::kMillisecond);

} // namespace
