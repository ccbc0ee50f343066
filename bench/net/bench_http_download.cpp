// Downloads 100 MB over loopback through THTTPSend and through curl, from the
// same local server in the same run: one body by length and one chunked in
// 8 KiB chunks over HTTP, and one file over HTTPS (TLS 1.0, AES128-SHA, our
// TLS against curl's, from openssl s_server). Prints the best throughput of
// each as a ratio table, and the memory the client held for the body.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "crypto/SecUtils.h"
#include "mpint/MpArith.h"
#include "net/kesthttp.h"
#include "platform/Startup.h"
#include "tests/net/NetTestUtil.h"
#include "tests/tls/https/HttpsPeers.h"
#include "tls/SslCorvex.h"

namespace {

// Decimal megabytes: the table divides bytes per second by 1e6, so a full body in one second
// prints as 100.0 MB/s.
constexpr int64_t kBodySize = 100 * 1000 * 1000;
constexpr int64_t kChunk = 8192;
// The chunked row therefore expects 12207 * 8192 = 99,999,744 bytes, which is why its Size is
// kChunks * kChunk rather than kBodySize.
constexpr int64_t kChunks = kBodySize / kChunk;  // 12207 chunks, just under 100 MB
// Both servers are set by main before any benchmark runs; TRow::Url dereferences them, so no URL
// can be built before that.
nettest::HttpPeer* Server = nullptr;
httpstest::TlsServer* TlsServer = nullptr;

// One download case; Size is the exact body length the client must report for an iteration to
// count.
struct TRow {
    const char* Name;
    std::string Path;
    int64_t Size;
    bool Https = false;
    std::string Url() const {
        return Https ? "https://127.0.0.1:" + TlsServer->PortText() + Path : Server->Url(Path);
    }
};
// Benchmarks receive pointers into this array, which lives for the whole program.
const TRow Rows[] = {
    {"download", "/big?n=" + std::to_string(kBodySize), kBodySize},
    {"chunked", "/chunks?n=" + std::to_string(kChunks) + "&size=" + std::to_string(kChunk), kChunks * kChunk},
    {"HTTPS", "/big.bin", kBodySize, true},
};
// An absent key reads as 0, so the first successful iteration always becomes the best, and a row
// that never succeeds stays 0 and is left out of the table.
std::map<std::string, double> BestOurs, BestCurl;  // bytes per second by row
// Buffer capacity after the last successful download of each row, for the memory lines.
std::map<std::string, size_t> Held;

double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A fresh THTTPSend per iteration, so each download starts with no connection or buffer, and its
// construction falls inside the measured time.
void BM_Ours(benchmark::State& state, const TRow* row) {
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        net::THTTPSend http;
        http.Protocol = "1.1";
        bool ok = http.PerformRequest("GET", row->Url());
        double s = Seconds(t0);
        // A failed request or a body of any other length ends this benchmark; the loop must be
        // left after SkipWithError.
        if (!ok || http.Document().Size() != row->Size) {
            std::fprintf(stderr, "%s: %s (%d), %lld bytes\n", row->Name, http.Sock().TlsPlugin->LastErrorDesc.c_str(),
                         http.Sock().LastError, static_cast<long long>(http.Document().Size()));
            state.SkipWithError("download failed");
            return;
        }
        // Capacity over Size is the ratio main prints, e.g. 134,217,728 held for a
        // 100,000,000-byte body prints 1.34.
        Held[row->Name] = http.Document().Capacity();
        // E.g. 100,000,000 bytes in 0.5 s keeps 2e8 bytes per second, shown as 200.0 MB/s.
        BestOurs[row->Name] = std::max(BestOurs[row->Name], row->Size / s);
        state.SetIterationTime(s);
    }
    state.SetBytesProcessed(state.iterations() * row->Size);
}

// curl starts as a new process through the shell each iteration, so its start-up is in the time;
// the body goes to /dev/null and only the exit status is checked.
void BM_Curl(benchmark::State& state, const TRow* row) {
    // For HTTPS, -k skips certificate checks and curl is held to TLS 1.0 and AES128-SHA, the
    // cipher string the TLS server is started with.
    const std::string tls = row->Https ? "-k --tlsv1.0 --tls-max 1.0 --ciphers 'AES128-SHA:@SECLEVEL=0' " : "";
    // -f turns an HTTP error status into a nonzero exit; the URL is single-quoted for the shell.
    const std::string cmd = "curl -s -f " + tls + "-o /dev/null '" + row->Url() + "'";
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int rc = std::system(cmd.c_str());
        double s = Seconds(t0);
        if (rc != 0) {
            state.SkipWithError("curl failed");
            return;
        }
        BestCurl[row->Name] = std::max(BestCurl[row->Name], row->Size / s);
        state.SetIterationTime(s);
    }
    state.SetBytesProcessed(state.iterations() * row->Size);
}

}  // namespace

// Startup registration and Initialize come first, then both servers, which Url needs, then the
// benchmark registrations.
int main(int argc, char** argv) {
    platform::TStartupList startup;
    crypto::RegisterStartup(startup);
    mpint::RegisterStartup(startup);
    tls::RegisterTlsPluginStartup(startup);
    net::RegisterStartup(startup);
    startup.Initialize();
    nettest::HttpPeer server;
    if (!server.Ready()) {
        std::fprintf(stderr, "the local HTTP server did not start\n");
        return 1;
    }
    Server = &server;
    auto tlsServer = httpstest::TlsServer::Standin(true, "AES128-SHA:@SECLEVEL=0");
    if (!tlsServer->Ready()) {
        std::fprintf(stderr, "openssl s_server did not start\n");
        return 1;
    }
    // The HTTPS row expects exactly kBodySize bytes from this file.
    tlsServer->AddFile("big.bin", size_t(kBodySize));
    TlsServer = tlsServer.get();
    // Five fixed iterations on manual time, so only the seconds each benchmark measures itself are
    // counted.
    for (const TRow& row : Rows) {
        benchmark::RegisterBenchmark((std::string("ours/") + row.Name).c_str(), BM_Ours, &row)
            ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("curl/") + row.Name).c_str(), BM_Curl, &row)
            ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
    }
    // Called after registration so command-line filters apply to these benchmarks.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%-12s %12s %12s %8s\n", "row", "ours MB/s", "peer MB/s", "ratio");
    for (const TRow& row : Rows) {
        const double o = BestOurs[row.Name], p = BestCurl[row.Name];
        // A row that failed or was filtered out on either side has no ratio.
        if (o <= 0 || p <= 0) continue;
        // The ratio is ours over curl; e.g. 150 against 200 MB/s gives 0.75 and is marked below
        // 0.8.
        std::printf("%-12s %12.1f %12.1f %8.2f%s\n", row.Name, o / 1e6, p / 1e6, o / p, o / p < 0.8 ? "  (below 0.8)" : "");
    }
    for (const TRow& row : Rows)
        if (Held[row.Name])
            std::printf("body memory held / body size, %s: %.2f\n", row.Name, static_cast<double>(Held[row.Name]) / row.Size);
    startup.Finalize();
    return 0;
}
