// The history window with 100,000 rows in the cache: sorting the cache list
// by a column (each of the 15 in turn), rebuilding the filter tree from the
// whole cache into an empty tree, and refreshing the list ("Show": filter
// and refill), each with the repaint that follows; measured against the
// plain parse pass of the history benchmark over the same export. The
// window runs on Qt's offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "app/core/HistoryFunctions.h"
#include "app/core/Variables.h"
#include "app/windows/UnitHistory.h"
#include "bench/app/HistoryExportText.h"

namespace {

app::TFormHistory* Window() {
    static app::TFormHistory* form = [] {
        app::Settings.SetValue("CacheEnabled", "1");
        app::Settings.SetValue("CacheAutoCheck", "1");
        app::ReadHistoryRows(ExportText(), app::CacheHistory);
        auto* f = new app::TFormHistory;
        app::FormHistory = f;
        f->resize(1000, 620);
        f->show();
        f->PageControl->setCurrentIndex(1);
        f->TimerRebuilderTimer();
        f->ButtonShowClick();
        QApplication::processEvents();
        return f;
    }();
    return form;
}

void BM_PlainParse(benchmark::State& state) {
    const std::string& text = ExportText();
    for (auto _ : state) benchmark::DoNotOptimize(PlainSplit(text));
}

void BM_SortColumn(benchmark::State& state) {
    app::TFormHistory* f = Window();
    int column = 0;
    for (auto _ : state) {
        f->ListViewColumnClick(f->ListViewCache, column);
        QApplication::processEvents();
        column = (column + 1) % 15;
    }
}

void BM_RebuildFilterTree(benchmark::State& state) {
    app::TFormHistory* f = Window();
    app::THistory spare;
    for (auto _ : state) {
        state.PauseTiming();
        // An empty tree first, so every value node is made again.
        std::swap(app::CacheHistory, spare);
        f->TimerRebuilderTimer();
        std::swap(app::CacheHistory, spare);
        QApplication::processEvents();
        state.ResumeTiming();
        f->TimerRebuilderTimer();
        QApplication::processEvents();
    }
}

void BM_RefreshList(benchmark::State& state) {
    app::TFormHistory* f = Window();
    for (auto _ : state) {
        f->ButtonShowClick();
        QApplication::processEvents();
    }
}

BENCHMARK(BM_PlainParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortColumn)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_RebuildFilterTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshList)->Unit(benchmark::kMillisecond);

class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) Times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    double Time(const std::string& prefix) const {
        for (const auto& [name, t] : Times)
            if (name.rfind(prefix, 0) == 0) return t;
        return 0;
    }
    std::map<std::string, double> Times;
};

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double peer = reporter.Time("BM_PlainParse");
    std::printf("\n%-26s %10s %10s %8s\n", "row", "ours", "peer", "ratio");
    const std::pair<const char*, const char*> rows[] = {{"sort a column", "BM_SortColumn"},
                                                        {"rebuild the filter tree", "BM_RebuildFilterTree"},
                                                        {"refresh the list", "BM_RefreshList"}};
    for (const auto& [row, name] : rows) {
        const double ours = reporter.Time(name);
        std::printf("%-26s %8.2fms %8.2fms %7.2fx\n", row, ours, peer, peer > 0 ? ours / peer : 0.0);
    }
    std::printf("(peer: the plain parse pass over the 100,000-row export; ours: the window's step with 100,000 "
                "rows in the cache, repaint included)\n");
    delete app::FormHistory;
    app::FormHistory = nullptr;
    benchmark::Shutdown();
    return 0;
}
