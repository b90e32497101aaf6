// Reference resolution throughout a document: a chain of n references
// {"r0":{"$ref":"#/r1"},...,"r(n-1)":{"$ref":"#/end"},"end":1}, where every member is a link, and
// the same chain with n more references into it ("q<i>" to the link 7i mod n), resolved with patch
// off and on. Each link is followed once and remembered with what a holder gets through it, so the
// work is linear in n (items per second is links per second; at 100,000 links the allocator's own
// costs begin to show); 10,000 links and 10,000 references must take well under a second in both
// modes (it took about 20 minutes when every member walked the rest of the chain, and with patch
// every link was merged and walked again from each holder). The last case gives every link a member
// of its own, so that with patch each link's result is a merged object one member larger than the
// next one's: the copies are quadratic in the chain, and the run stops merging at its allowance.
#include "toolbox/json/VJSONPointerResolver.h"
#include "toolbox/json/VJSONValue.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace zorn;

namespace
{

VString ChainText(int inLinks, int inReferences, bool inOwnMembers)
{
    std::string text = "{";
    for (int i = 0; i < inLinks; ++i)
    {
        text += "\"r" + std::to_string(i) + "\":{\"$ref\":\"#/" +
                (i + 1 < inLinks ? "r" + std::to_string(i + 1) : std::string("end")) + "\"" +
                (inOwnMembers ? ",\"m" + std::to_string(i) + "\":" + std::to_string(i) : std::string()) +
                "},";
    }
    for (int i = 0; i < inReferences; ++i)
    {
        text += "\"q" + std::to_string(i) + "\":{\"$ref\":\"#/r" +
                std::to_string(static_cast<int64_t>(i) * 7 % inLinks) + "\"},";
    }
    text += "\"end\":{\"value\":1}}";
    return VString(text.c_str());
}

void Resolve(benchmark::State& ioState, const VString& inText, bool inPatch)
{
    for (auto _ : ioState)
    {
        ioState.PauseTiming();
        VJSONValue document;
        document.ParseFromString(inText);
        ioState.ResumeTiming();
        VJSONPointerResolver resolver(document, nullptr, nullptr, nullptr);
        resolver.ResolveRecursively(document, inPatch, nullptr);
        benchmark::DoNotOptimize(resolver.GetErrors());
    }
}

void BM_ResolveChain(benchmark::State& ioState)
{
    const int links = static_cast<int>(ioState.range(0));
    Resolve(ioState, ChainText(links, 0, false), false);
    ioState.SetItemsProcessed(static_cast<int64_t>(ioState.iterations()) * links);
}
BENCHMARK(BM_ResolveChain)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Arguments: links (as many references), patch.
void BM_ResolveChainAndReferences(benchmark::State& ioState)
{
    const int links = static_cast<int>(ioState.range(0));
    Resolve(ioState, ChainText(links, links, false), ioState.range(1) != 0);
    ioState.SetItemsProcessed(static_cast<int64_t>(ioState.iterations()) * links * 2);
}
BENCHMARK(BM_ResolveChainAndReferences)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// Arguments: links with a member each (as many references), patch.
void BM_ResolveChainWithOwnMembers(benchmark::State& ioState)
{
    const int links = static_cast<int>(ioState.range(0));
    Resolve(ioState, ChainText(links, links, true), ioState.range(1) != 0);
    ioState.SetItemsProcessed(static_cast<int64_t>(ioState.iterations()) * links * 2);
}
BENCHMARK(BM_ResolveChainWithOwnMembers)->ArgsProduct({{1000, 10000}, {0, 1}})->Unit(benchmark::kMillisecond);

} // namespace
