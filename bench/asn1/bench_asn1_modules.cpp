// The start-up cost of the module texts: compiling every text the system
// carries, in the order their imports need, as each start-up pays it. There
// is no peer for this dialect, so the summary gives our time alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "asn1/Asn1.h"
#include "asn1/Asn1Module.h"
#include "asn1/Pkix.h"
#include "asn1/modules/CertStore.h"
#include "asn1/modules/Cms.h"
#include "asn1/modules/KeyRing.h"
#include "asn1/modules/Pkcs10.h"
#include "asn1/modules/PkixCert.h"
#include "asn1/modules/PkixCrl.h"
#include "asn1/modules/PkixCrmf.h"
#include "asn1/modules/PrivateContentInfo.h"

namespace {

// One module text to compile. Row names it in the summary table and in BM_CompileOne's label, and
// Strict is copied into the new root's StrictImplicit before the text is compiled.
struct TText {
    const char* Row;
    std::string_view Text;
    bool Strict;
};

// Each text comes after the texts it imports from. BM_CompileOne depends on this order, because it
// compiles entries 0 to k-1 before timing entry k. Main's summary rows use the same indices.
const TText kTexts[] = {
    {"PKIX-Cert", asn1::modules::PkixCert, false},
    {"PKIX-CRL", asn1::modules::PkixCrl, false},
    {"CMS", asn1::modules::Cms, false},
    {"CertStore", asn1::modules::CertStore, false},
    {"PKCS-10", asn1::modules::Pkcs10, false},
    {"PKIX-CRMF", asn1::modules::PkixCrmf, false},
    {"key ring", asn1::modules::KeyRing, true},
    {"PrivateContentInfo", asn1::modules::PrivateContentInfo, false},
};

// Returns the root with one reference held by the caller, who gives it back with Release.
// StrictImplicit is set before CompileModuleText, so the text is compiled under that setting.
asn1::TASN1Struct* Compile(const TText& t) {
    asn1::TASN1Struct* n = asn1::TASN1Struct::Create();
    n->AddRef();
    n->StrictImplicit = t.Strict;
    asn1::CompileModuleText(n, t.Text);
    return n;
}

// Everything a start-up compiles, then what its shut-down frees.
void BM_CompileAll(benchmark::State& state) {
    for (auto _ : state) {
        // All roots stay alive until the last text is compiled, so later texts find the ones they
        // import. After that the references are released and the registry is cleared, so each
        // iteration starts from the same empty registry.
        asn1::TASN1Struct* roots[std::size(kTexts)];
        for (size_t i = 0; i < std::size(kTexts); ++i) roots[i] = Compile(kTexts[i]);
        for (auto* r : roots) r->Release();
        asn1::ClearModuleRegistry();
    }
}
BENCHMARK(BM_CompileAll)->Unit(benchmark::kMillisecond);

// One text, with the texts it imports from already compiled.
void BM_CompileOne(benchmark::State& state) {
    // Range k indexes kTexts. The k earlier texts are compiled once outside the timed loop, so
    // only compiling and releasing text k is timed. For k = 0 nothing is compiled first.
    size_t k = static_cast<size_t>(state.range(0));
    std::vector<asn1::TASN1Struct*> before;
    for (size_t i = 0; i < k; ++i) before.push_back(Compile(kTexts[i]));
    for (auto _ : state) Compile(kTexts[k])->Release();
    for (auto* r : before) r->Release();
    // Cleared after timing, so the next range value starts from an empty registry too.
    asn1::ClearModuleRegistry();
    state.SetLabel(kTexts[k].Row);
}
// One run per text, named BM_CompileOne/0 to BM_CompileOne/7 for the eight entries; main looks
// rows up by these names.
BENCHMARK(BM_CompileOne)->DenseRange(0, std::size(kTexts) - 1)->Unit(benchmark::kMillisecond);

class TTimeReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> Times;  // milliseconds per iteration
    // Keeps the real time per iteration, in the run's own unit (milliseconds here). Runs with no
    // iterations leave no entry, so main prints no row for them.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.iterations > 0) Times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // The ASN.1 and OID set-up happens before any benchmark compiles a text. It is torn down in
    // reverse order after the run.
    asn1::InitASN1();
    asn1::InitOIDRegistry();
    benchmark::Initialize(&argc, argv);
    TTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nstart-up compilation of the module texts (milliseconds; no peer)\n");
    std::printf("%-20s %10s %10s %10s\n", "row", "ours", "peer", "ratio");
    // Prints a row only for a recorded time, so runs left out by a benchmark filter print nothing.
    // The peer and ratio columns are always dashes.
    auto row = [&](const char* name, const std::string& key) {
        auto it = reporter.Times.find(key);
        if (it != reporter.Times.end()) std::printf("%-20s %10.3f %10s %10s\n", name, it->second, "-", "-");
    };
    row("modules", "BM_CompileAll");
    // The keys match the names DenseRange gives: index 6 gives BM_CompileOne/6, the key ring row.
    for (size_t i = 0; i < std::size(kTexts); ++i) row(kTexts[i].Row, "BM_CompileOne/" + std::to_string(i));
    benchmark::Shutdown();
    asn1::ClearModuleRegistry();
    asn1::DoneOIDRegistry();
    asn1::DoneASN1();
    return 0;
}
