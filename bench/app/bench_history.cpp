// The history road on a 100,000-row export: read, merged into the cache,
// filter tree built and the tab-separated export written; measured against a
// plain pass that only splits the same text into lines and fields with the
// program's general splitters. Prints both, their ratio, and the peak memory
// of the road against the size of the export text.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>

#include "app/core/CommonFunctions.h"
#include "app/core/HistoryFunctions.h"
#include "bench/app/HistoryExportText.h"

// ---- allocation accounting ----------------------------------------------------

namespace {
std::atomic<long long> gLive{0}, gPeak{0};

void Account(long long delta) {
    const long long now = gLive.fetch_add(delta) + delta;
    long long peak = gPeak.load();
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
    }
}
}  // namespace

void* operator new(std::size_t n) {
    void* p = std::malloc(n + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = n;
    Account(static_cast<long long>(n));
    return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    char* base = static_cast<char*>(p) - 16;
    Account(-static_cast<long long>(*reinterpret_cast<std::size_t*>(base)));
    std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

void BM_PlainSplit(benchmark::State& state) {
    const std::string& text = ExportText();
    for (auto _ : state) {
        benchmark::DoNotOptimize(PlainSplit(text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Road(const std::string& text) {
    app::THistory online, cache;
    app::ReadHistoryRows(text, online);
    app::MergeHistoryCache(cache, online, true);
    app::THistoryFilterTree tree;
    app::RebuildCacheFilterTree(tree, cache, true);
    // The export goes out piece by piece, as ExportHistory hands it to the
    // file; the sink only reads the pieces.
    size_t written = 0;
    unsigned char last = 0;
    app::WriteHistoryExport(cache, 3 * 3600, [&](std::string_view piece) {
        written += piece.size();
        last ^= static_cast<unsigned char>(piece.back());
        return true;
    });
    benchmark::DoNotOptimize(written);
    benchmark::DoNotOptimize(last);
}

void BM_HistoryRoad(benchmark::State& state) {
    const std::string& text = ExportText();
    for (auto _ : state) Road(text);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_PlainSplit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryRoad)->Unit(benchmark::kMillisecond);

// Keeps the time per iteration of every run, by name.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) Times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> Times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::string& text = ExportText();
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double plain = reporter.Times["BM_PlainSplit"], road = reporter.Times["BM_HistoryRoad"];
    if (plain > 0 && road > 0)
        std::printf("history road / plain split: %.2fx (goal: within 5x)\n", road / plain);

    // Peak memory of one road above what was live before it.
    const long long before = gLive.load();
    gPeak.store(before);
    Road(text);
    const double peak = static_cast<double>(gPeak.load() - before);
    std::printf("export text %.1f MB, peak memory of the road %.1f MB: %.2fx the text (goal: "
                "under 3x)\n",
                static_cast<double>(text.size()) / 1e6, peak / 1e6,
                peak / static_cast<double>(text.size()));
    // What the answer's rows cost, for reading the figure above: the road
    // holds them, the cache's copies of them (records only, the texts are
    // shared) and one piece of the export at a time.
    app::THistory rows;
    const long long beforeRows = gLive.load();
    app::ReadHistoryRows(text, rows);
    const double oneCopy = static_cast<double>(gLive.load() - beforeRows);
    std::printf("one copy of the rows: %.1f MB (%zu bytes a record): %.2fx the text\n",
                oneCopy / 1e6, sizeof(app::THistoryItem),
                oneCopy / static_cast<double>(text.size()));
    app::THistory cache;
    const long long beforeCache = gLive.load();
    app::MergeHistoryCache(cache, rows, true);
    const double cacheCopy = static_cast<double>(gLive.load() - beforeCache);
    std::printf("the cache's copy of them: %.1f MB: %.2fx the text\n", cacheCopy / 1e6,
                cacheCopy / static_cast<double>(text.size()));
    benchmark::Shutdown();
    return 0;
}
