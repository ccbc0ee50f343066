// Decoding and re-encoding a typical certificate untyped, beside libcrypto's
// d2i_X509/i2d_X509 in the same run; prints the ratio of their speeds.
#include <benchmark/benchmark.h>
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "asn1/Asn1.h"

namespace {

std::string Certificate() {
    std::ifstream f(MARAVEL_BENCH_DIR "/certificate.der", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

const std::string& Cert() {
    static const std::string c = Certificate();
    return c;
}

void BM_Maravel_DecodeEncode(benchmark::State& state) {
    const std::string& der = Cert();
    for (auto _ : state) {
        asn1::TASN1Struct* n = nullptr;
        asn1::ASN1DecodeDER(der, n);
        std::string out = n->ToDER();
        benchmark::DoNotOptimize(out.data());
        if (out.size() != der.size()) state.SkipWithError("round trip changed the size");
        asn1::ASN1FreeAndNil(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * der.size()));
}

void BM_Maravel_DecodeEncodeKept(benchmark::State& state) {
    const std::string& der = Cert();
    for (auto _ : state) {
        asn1::TASN1Struct* n = asn1::TASN1Struct::Create();
        n->SetKeepEncoding(true);
        asn1::ASN1DecodeDER(der, n);
        std::string out = n->ToDER();
        benchmark::DoNotOptimize(out.data());
        asn1::ASN1FreeAndNil(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * der.size()));
}

void BM_OpenSSL_DecodeEncode(benchmark::State& state) {
    const std::string& der = Cert();
    for (auto _ : state) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        unsigned char* out = nullptr;
        int len = i2d_X509(x, &out);
        benchmark::DoNotOptimize(out);
        if (len != static_cast<int>(der.size())) state.SkipWithError("libcrypto round trip changed the size");
        OPENSSL_free(out);
        X509_free(x);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * der.size()));
}

BENCHMARK(BM_Maravel_DecodeEncode);
BENCHMARK(BM_Maravel_DecodeEncodeKept);
BENCHMARK(BM_OpenSSL_DecodeEncode);

// Remembers the time per iteration of every run so that main can print ratios.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> Times;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.iterations > 0) Times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    asn1::InitASN1();
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double ours = reporter.Times["BM_Maravel_DecodeEncode"];
    double kept = reporter.Times["BM_Maravel_DecodeEncodeKept"];
    double theirs = reporter.Times["BM_OpenSSL_DecodeEncode"];
    std::printf("\ncertificate of %zu octets, decode and re-encode untyped\n", Cert().size());
    std::printf("%-40s %10s\n", "peer", "speed vs OpenSSL (goal >= 0.5)");
    if (ours > 0 && theirs > 0) std::printf("%-40s %10.2f\n", "Maravel, full re-encode", theirs / ours);
    if (kept > 0 && theirs > 0) std::printf("%-40s %10.2f\n", "Maravel, kept encoding", theirs / kept);
    benchmark::Shutdown();
    asn1::DoneASN1();
    return 0;
}
