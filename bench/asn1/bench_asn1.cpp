// The engine beside libcrypto in the same run: a typical certificate decoded
// and re-encoded untyped (d2i_X509/i2d_X509), a revocation list of 10,000
// entries decoded and freed (d2i_X509_CRL/X509_CRL_free), and lists of
// 1,000 to 1,000,000 entries to show that the time per node stays flat.
// The lists are built here as DER. Prints one summary table at the end.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "asn1/Asn1.h"

namespace {

std::string Certificate() {
    // The path is joined to MARAVEL_BENCH_DIR at compile time; an unreadable file leaves nothing
    // to copy and the result is an empty string.
    std::ifstream f(MARAVEL_BENCH_DIR "/certificate.der", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

const std::string& Cert() {
    // Read once at first use, outside every timed loop, and shared by the three certificate
    // benchmarks.
    static const std::string c = Certificate();
    return c;
}

// ---- revocation lists in DER ----

std::string Tlv(uint8_t Tag, const std::string& Value) {
    std::string out(1, static_cast<char>(Tag));
    size_t n = Value.size();
    // Short form below 128 content bytes; otherwise 0x80 plus the count of big-endian length
    // bytes, so 300 bytes give 82 01 2C and empty content gives 00.
    if (n < 0x80) {
        out += static_cast<char>(n);
    } else {
        std::string len;
        for (size_t v = n; v; v >>= 8) len.insert(len.begin(), static_cast<char>(v & 0xFF));
        out += static_cast<char>(0x80 | len.size());
        out += len;
    }
    return out + Value;
}

std::string Serial(uint32_t v) {
    std::string s;
    for (; v; v >>= 8) s.insert(s.begin(), static_cast<char>(v & 0xFF));
    // Minimal big-endian INTEGER content: zero becomes one 00 byte and a set top bit gets a
    // leading 00 to stay positive, so 0x10000 encodes as 02 03 01 00 00.
    if (s.empty() || (static_cast<uint8_t>(s[0]) & 0x80)) s.insert(s.begin(), '\0');
    return Tlv(0x02, s);
}

// A version 2 list of Entries revoked certificates (serial and date each),
// as a certificate authority writes one without entry extensions.
std::string MakeCRL(int32_t Entries) {
    // One AlgorithmIdentifier (an OID with a NULL parameter) serves both inside the signed part
    // and after it, where the list repeats it.
    const std::string algorithm =
        Tlv(0x30, Tlv(0x06, std::string("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0B", 9)) + Tlv(0x05, ""));
    const std::string issuer =
        Tlv(0x30, Tlv(0x31, Tlv(0x30, Tlv(0x06, std::string("\x55\x04\x03", 3)) + Tlv(0x13, "Bench CA"))));
    std::string revoked;
    // Every entry here is 22 bytes (a 5-byte serial, a 15-byte UTCTime and a 2-byte header), so
    // reserving 24 a piece avoids regrowth even for the largest list.
    revoked.reserve(static_cast<size_t>(Entries) * 24);
    for (int32_t i = 0; i < Entries; ++i)
        revoked += Tlv(0x30, Serial(0x10000u + static_cast<uint32_t>(i) * 7u) + Tlv(0x17, "250301120000Z"));
    // Version INTEGER 1 marks a version 2 list; no list extensions follow the revoked entries.
    std::string tbs = Tlv(0x30, Tlv(0x02, std::string(1, '\x01')) + algorithm + issuer + Tlv(0x17, "250301000000Z") +
                                    Tlv(0x17, "250401000000Z") + Tlv(0x30, revoked));
    // A BIT STRING with zero unused bits and 256 filler bytes; the benchmarks only decode, so no
    // signature is checked.
    std::string signature = Tlv(0x03, std::string(1, '\0') + std::string(256, '\x5A'));
    return Tlv(0x30, tbs + algorithm + signature);
}

const std::string& CRL(int32_t Entries) {
    // Each size is built once and kept; std::map keeps earlier references valid as later sizes are
    // added, and callers fetch before their timed loops.
    static std::map<int32_t, std::string> made;
    auto it = made.find(Entries);
    if (it == made.end()) it = made.emplace(Entries, MakeCRL(Entries)).first;
    return it->second;
}

int32_t NodesOf(const std::string& Der) {
    // Nodes are counted as the growth of the pool's live count across one decode, freed straight
    // after.
    int32_t before = asn1::ASN1PoolStats().Live;
    asn1::TASN1Struct* n = nullptr;
    asn1::ASN1DecodeDER(Der, n);
    int32_t nodes = asn1::ASN1PoolStats().Live - before;
    asn1::ASN1FreeAndNil(n);
    return nodes;
}

// ---- certificate ----

void BM_Maravel_DecodeEncode(benchmark::State& state) {
    const std::string& der = Cert();
    for (auto _ : state) {
        asn1::TASN1Struct* n = nullptr;
        asn1::ASN1DecodeDER(der, n);
        // An untyped round trip is expected to give back as many bytes as it read; any other size
        // marks the run as errored.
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
        // The Kept variants differ only in decoding into a node created beforehand with
        // SetKeepEncoding(true); their output size is not checked.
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
        // d2i moves p past what it read, so each iteration starts from a fresh pointer.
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

// ---- revocation lists: decode and free ----

void BM_Maravel_CRL(benchmark::State& state) {
    const std::string& der = CRL(static_cast<int32_t>(state.range(0)));
    int32_t nodes = NodesOf(der);
    for (auto _ : state) {
        asn1::TASN1Struct* n = nullptr;
        asn1::ASN1DecodeDER(der, n);
        benchmark::DoNotOptimize(n);
        asn1::ASN1FreeAndNil(n);
    }
    state.counters["nodes"] = nodes;
    // Rate counters divide value times iterations by seconds and kInvert flips that, giving ns per
    // node: 30,000 nodes at 3 ms an iteration give 0.003 / 30,000e-9 = 100.
    state.counters["ns_per_node"] = benchmark::Counter(static_cast<double>(nodes) * 1e-9,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void BM_Maravel_CRLKept(benchmark::State& state) {
    const std::string& der = CRL(static_cast<int32_t>(state.range(0)));
    for (auto _ : state) {
        asn1::TASN1Struct* n = asn1::TASN1Struct::Create();
        n->SetKeepEncoding(true);
        asn1::ASN1DecodeDER(der, n);
        benchmark::DoNotOptimize(n);
        asn1::ASN1FreeAndNil(n);
    }
}

void BM_OpenSSL_CRL(benchmark::State& state) {
    const std::string& der = CRL(static_cast<int32_t>(state.range(0)));
    int32_t nodes = NodesOf(der);
    for (auto _ : state) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
        X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
        // A null result or a different entry count marks the run as errored; X509_CRL_free accepts
        // null.
        if (!crl || sk_X509_REVOKED_num(X509_CRL_get_REVOKED(crl)) != state.range(0))
            state.SkipWithError("libcrypto did not read the list");
        X509_CRL_free(crl);
    }
    state.counters["ns_per_node"] = benchmark::Counter(static_cast<double>(nodes) * 1e-9,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

BENCHMARK(BM_Maravel_DecodeEncode);
BENCHMARK(BM_Maravel_DecodeEncodeKept);
BENCHMARK(BM_OpenSSL_DecodeEncode);
BENCHMARK(BM_Maravel_CRL)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Maravel_CRLKept)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSSL_CRL)->Arg(10000)->Unit(benchmark::kMillisecond);
// The time per node from 3,000 to 1,000,000 nodes (333,333 entries), and on
// to the 3,000,000 nodes of the 1,000,000-entry list; libcrypto's beside it.
BENCHMARK(BM_Maravel_CRL)->Arg(1000)->Arg(100000)->Arg(333333)->Unit(benchmark::kMillisecond);
// Fixed at three iterations; the run is then named with an /iterations:3 suffix, which the summary
// looks up.
BENCHMARK(BM_Maravel_CRL)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSSL_CRL)->Arg(1000)->Arg(333333)->Unit(benchmark::kMillisecond);

// Remembers the time per iteration and the counters of every run so that main
// can print the summary.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> Times;
    std::map<std::string, double> PerNode;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // Runs with no iterations are left out, so their summary rows print nothing.
            if (r.iterations <= 0) continue;
            // Times are in each benchmark's unit, nanoseconds for the certificate rows and
            // milliseconds for the lists; each ratio compares two rows of the same unit.
            Times[r.benchmark_name()] = r.GetAdjustedRealTime();
            auto it = r.counters.find("ns_per_node");
            if (it != r.counters.end()) PerNode[r.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Heap octets per node of the 10,000-entry list while it is decoded: the pool
// blocks it needs and every buffer its nodes hold.
double HeapPerNode() {
    const std::string& der = CRL(10000);
    int32_t nodes = NodesOf(der);
    asn1::DoneASN1();  // a fresh pool, so that its blocks are counted too
    asn1::InitASN1();
    // mallinfo2's uordblks counts bytes in use on the heap, so the difference covers the fresh
    // pool's blocks and the nodes' buffers.
    size_t before = mallinfo2().uordblks;
    asn1::TASN1Struct* n = nullptr;
    asn1::ASN1DecodeDER(der, n);
    size_t after = mallinfo2().uordblks;
    asn1::ASN1FreeAndNil(n);
    return static_cast<double>(after - before) / nodes;
}

}  // namespace

int main(int argc, char** argv) {
    // The pool is set up before any decode and torn down only after Shutdown.
    asn1::InitASN1();
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.Times;
    auto& pn = reporter.PerNode;
    double heap = HeapPerNode();

    std::printf("\nspeed rows (ms or ns per run): ratio = peer time / our time (goal >= 0.5)\n"
                "ns/node rows: ns per node at the row's size beside the same at 3,000 nodes (goal: flat, near 1;\n"
                "  the peer row is libcrypto's own)\n"
                "node octets: one node in the pool beside the 904 of before (goal: ratio >= 3)\n");
    std::printf("%-24s %12s %12s %8s\n", "row", "ours", "peer", "ratio");
    auto row = [](const char* name, double ours, double peer, double ratio) {
        if (ours > 0 && peer > 0) std::printf("%-24s %12.3f %12.3f %8.2f\n", name, ours, peer, ratio);
    };
    auto speed = [&](const char* name, const std::string& o, const std::string& p) {
        // A name with no run, such as one left out by a filter, reads as 0 and its row stays
        // silent.
        double ours = t[o], peer = t[p];
        // Peer over ours: ours at 2 ms beside peer at 1 ms gives 0.5, the goal's edge.
        row(name, ours, peer, ours > 0 ? peer / ours : 0);
    };
    speed("certificate", "BM_Maravel_DecodeEncode", "BM_OpenSSL_DecodeEncode");
    speed("certificate kept", "BM_Maravel_DecodeEncodeKept", "BM_OpenSSL_DecodeEncode");
    speed("CRL", "BM_Maravel_CRL/10000", "BM_OpenSSL_CRL/10000");
    speed("CRL kept", "BM_Maravel_CRLKept/10000", "BM_OpenSSL_CRL/10000");
    auto flat = [&](const char* name, const std::string& at, const std::string& small) {
        // Per-node time at 3,000 nodes over that at the row's size: 100 ns against 125 ns gives
        // 0.8, and 1 means flat.
        row(name, pn[at], pn[small], pn[at] > 0 ? pn[small] / pn[at] : 0);
    };
    flat("ns/node 30k", "BM_Maravel_CRL/10000", "BM_Maravel_CRL/1000");
    flat("ns/node 300k", "BM_Maravel_CRL/100000", "BM_Maravel_CRL/1000");
    flat("ns/node 1M", "BM_Maravel_CRL/333333", "BM_Maravel_CRL/1000");
    flat("ns/node 3M", "BM_Maravel_CRL/1000000/iterations:3", "BM_Maravel_CRL/1000");
    flat("peer ns/node 1M", "BM_OpenSSL_CRL/333333", "BM_OpenSSL_CRL/1000");
    // The ratio is 904 over the pool's per-node size, so a smaller node raises it.
    row("node octets", static_cast<double>(asn1::ASN1InstanceSize()), 904.0,
        904.0 / static_cast<double>(asn1::ASN1InstanceSize()));
    std::printf("heap octets per node of the 10,000-entry list, buffers included: %.0f\n", heap);
    benchmark::Shutdown();
    asn1::DoneASN1();
    return 0;
}
