// Downloads a 100 MB body over loopback through THTTPSend and through curl,
// from the same local server in the same run, and prints the throughput ratio
// and the memory the client held for the body.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "net/kesthttp.h"
#include "platform/Startup.h"
#include "tests/net/NetTestUtil.h"

namespace {

constexpr int64_t kBodySize = 100 * 1000 * 1000;
nettest::HttpPeer* Server = nullptr;
double BestOurs = 0, BestCurl = 0;  // bytes per second
size_t HeldBytes = 0;

std::string Url() { return Server->Url("/big?n=" + std::to_string(kBodySize)); }

void BM_DownloadThroughTHTTPSend(benchmark::State& state) {
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        net::THTTPSend http;
        bool ok = http.PerformRequest("GET", Url());
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!ok || http.Document().Size() != kBodySize) {
            state.SkipWithError("download failed");
            return;
        }
        HeldBytes = http.Document().Capacity();
        BestOurs = std::max(BestOurs, kBodySize / s);
        state.SetIterationTime(s);
    }
    state.SetBytesProcessed(state.iterations() * kBodySize);
}

void BM_DownloadThroughCurl(benchmark::State& state) {
    const std::string cmd = "curl -s -f -o /dev/null '" + Url() + "'";
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int rc = std::system(cmd.c_str());
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (rc != 0) {
            state.SkipWithError("curl failed");
            return;
        }
        BestCurl = std::max(BestCurl, kBodySize / s);
        state.SetIterationTime(s);
    }
    state.SetBytesProcessed(state.iterations() * kBodySize);
}

BENCHMARK(BM_DownloadThroughTHTTPSend)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadThroughCurl)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    platform::TStartupList startup;
    net::RegisterStartup(startup);
    startup.Initialize();
    nettest::HttpPeer server;
    if (!server.Ready()) {
        std::fprintf(stderr, "the local HTTP server did not start\n");
        return 1;
    }
    Server = &server;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (BestOurs > 0 && BestCurl > 0)
        std::printf("throughput THTTPSend / curl: %.2f (goal at least 0.80); best %.0f MB/s vs %.0f MB/s\n",
                    BestOurs / BestCurl, BestOurs / 1e6, BestCurl / 1e6);
    if (HeldBytes)
        std::printf("body memory held / body size: %.2f (goal 1.00)\n", static_cast<double>(HeldBytes) / kBodySize);
    startup.Finalize();
    return 0;
}
