// Speed of the big-integer and curve arithmetic beside libcrypto's, measured
// in the same run; prints the speed ratios (ours relative to libcrypto).
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "bench/common/BenchGeneric.h"
#include "mpint/MpArith.h"
#include "mpint/MpEC_NISTCurves.h"
#include "mpint/MpKaratsuba.h"
#include "platform/MainThreadQueue.h"
#include "platform/Startup.h"

using namespace mpint;

namespace {

// The fixed seed gives the same operands on every run. main installs BenchSource as
// MPRandomSource, so our random numbers come from this generator.
std::mt19937_64 Rng(20261212);
// Fills (bits+7)/8 bytes: 1 byte for 1 to 8 bits, 2 for 9. Each byte is the low 8 bits of one
// draw.
void BenchSource(void* buf, uint32_t bits) {
    auto* p = static_cast<unsigned char*>(buf);
    for (uint32_t i = 0; i < (bits + 7) / 8; ++i) p[i] = uint8_t(Rng());
}

// x starts null and is filled by MPRandomHighBit, then 1 is ORed into the limb at Size-1. The
// results serve as moduli and exponents below, and Montgomery reduction in both libraries needs an
// odd modulus.
PMPInteger RandomOdd(uint32_t bits) {
    PMPInteger x = nullptr;
    MPRandomHighBit(x, bits);
    x->Limbs[x->Size - 1] |= 1;
    return x;
}

// Moves a value to libcrypto through its hexadecimal text, so both sides work on equal operands.
// The caller frees the BIGNUM.
BIGNUM* ToBN(PMPInteger x) {
    BIGNUM* b = nullptr;
    BN_hex2bn(&b, MPIntToHexStr(x).c_str());
    return b;
}

void MulOurs(benchmark::State& st) {
    uint32_t bits = uint32_t(st.range(0));
    PMPInteger a = RandomOdd(bits), b = RandomOdd(bits), c = nullptr;
    // c is reused as the output on every iteration, so only the multiplication is timed.
    for (auto _ : st) MPMul2(a, b, c);
    MPDealloc(a), MPDealloc(b), MPDealloc(c);
}
void MulOpenSSL(benchmark::State& st) {
    uint32_t bits = uint32_t(st.range(0));
    PMPInteger a = RandomOdd(bits), b = RandomOdd(bits);
    BIGNUM *x = ToBN(a), *y = ToBN(b), *r = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    for (auto _ : st) BN_mul(r, x, y, ctx);
    BN_free(x), BN_free(y), BN_free(r), BN_CTX_free(ctx);
    MPDealloc(a), MPDealloc(b);
}

void ExpOurs(benchmark::State& st) {
    uint32_t bits = uint32_t(st.range(0));
    PMPInteger m = RandomOdd(bits), e = RandomOdd(bits), b = nullptr, r = nullptr;
    // The base is drawn below m, and the same base, exponent and modulus then go to libcrypto in
    // ExpOpenSSL.
    MPRandomBound(b, nullptr, m);
    for (auto _ : st) MPMontgomeryExpMod(b, e, m, r);
    MPDealloc(m), MPDealloc(e), MPDealloc(b), MPDealloc(r);
}
void ExpOpenSSL(benchmark::State& st) {
    uint32_t bits = uint32_t(st.range(0));
    PMPInteger m = RandomOdd(bits), e = RandomOdd(bits), b = nullptr;
    MPRandomBound(b, nullptr, m);
    BIGNUM *bm = ToBN(m), *be = ToBN(e), *bb = ToBN(b), *r = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    BN_MONT_CTX* mont = BN_MONT_CTX_new();
    // The Montgomery context for m is built once outside the loop and passed in, so libcrypto's
    // timed calls leave out per-modulus set-up.
    BN_MONT_CTX_set(mont, bm, ctx);
    for (auto _ : st) BN_mod_exp_mont(r, bb, be, bm, ctx, mont);
    BN_free(bm), BN_free(be), BN_free(bb), BN_free(r), BN_CTX_free(ctx), BN_MONT_CTX_free(mont);
    MPDealloc(m), MPDealloc(e), MPDealloc(b);
}

void PrimeOurs(benchmark::State& st) {
    PMPInteger p = nullptr;
    // Registered with 20 fixed iterations, because each search takes a random time. p is reused as
    // the output.
    for (auto _ : st) MPRandomPrime(p, 1024, 1, nullptr);
    MPDealloc(p);
}
void PrimeOpenSSL(benchmark::State& st) {
    BIGNUM* p = BN_new();
    for (auto _ : st) BN_generate_prime_ex(p, 1024, 0, nullptr, nullptr, nullptr);
    BN_free(p);
}

// Scalar multiplication on a named curve: k G (range 0) or k Q for a point
// other than the base point (range 1), as in signing and in key agreement.
struct TNamedCurve {
    // Build fills our curve, and Nid names the same curve for libcrypto. The index in BenchCurves
    // is range 0.
    void (*Build)(TECCurve&);
    int Nid;
};
const TNamedCurve BenchCurves[] = {{ECCurveP256, NID_X9_62_prime256v1},
                                   {ECCurveP384, NID_secp384r1},
                                   {ECCurveP521, NID_secp521r1}};

void CurveOurs(benchmark::State& st) {
    const TNamedCurve& nc = BenchCurves[st.range(0)];
    // Range 1 = 0 times the base point G; any other value times q.
    bool base = st.range(1) == 0;
    TECCurve c;
    nc.Build(c);
    PMPInteger k = nullptr;
    MPRandomBound(k, nullptr, c.N);
    TECPoint q, r;
    // q = kG gives a point other than G for the kQ rows.
    ECScalarMul(c.G, k, c, q);
    ECScalarMul(c.G, k, c, r);  // builds any table kept for the base point
    for (auto _ : st) ECScalarMul(base ? c.G : q, k, c, r);
    ECDeallocPoint(q), ECDeallocPoint(r), MPDealloc(k), ECDeallocCurve(c);
}
void CurveOpenSSL(benchmark::State& st) {
    const TNamedCurve& nc = BenchCurves[st.range(0)];
    bool base = st.range(1) == 0;
    EC_GROUP* g = EC_GROUP_new_by_curve_name(nc.Nid);
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* k = BN_new();
    BN_rand_range(k, EC_GROUP_get0_order(g));
    EC_POINT *q = EC_POINT_new(g), *r = EC_POINT_new(g);
    // q = kG on libcrypto's side too, for the kQ rows.
    EC_POINT_mul(g, q, k, nullptr, nullptr, ctx);
    BIGNUM *x = BN_new(), *y = BN_new();
    for (auto _ : st) {
        if (base)
            EC_POINT_mul(g, r, k, nullptr, nullptr, ctx);
        else
            EC_POINT_mul(g, r, nullptr, q, k, ctx);
        EC_POINT_get_affine_coordinates(g, r, x, y, ctx);  // ours returns affine points
    }
    BN_free(x), BN_free(y);
    EC_POINT_free(q), EC_POINT_free(r), BN_free(k), BN_CTX_free(ctx), EC_GROUP_free(g);
}

// Collects the processor time per iteration (less disturbed by a busy machine) of every run for the ratio table.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> Times;
    void ReportRuns(const std::vector<Run>& runs) override {
        // cpu_accumulated_time is in seconds, so dividing by the iterations gives seconds per
        // operation whatever unit is displayed. Zero iterations store 0, and main skips that row.
        for (const auto& r : runs) Times[r.benchmark_name()] = r.iterations ? r.cpu_accumulated_time / double(r.iterations) : 0;
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

// The fixed iteration count becomes part of the name, PrimeOurs/iterations:20, which main looks
// up.
BENCHMARK(PrimeOurs)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(PrimeOpenSSL)->Unit(benchmark::kMillisecond)->Iterations(20);
// ArgsProduct gives six runs each, curve 0 to 2 by point 0 to 1. CurveOurs/1/0, for example, is
// P-384 times G.
BENCHMARK(CurveOurs)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(CurveOpenSSL)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    bench::ApplyProcessorChoice(argv);
    // Our library's start-up runs before any benchmark uses it, and list.Finalize undoes it after
    // the run.
    platform::SetMainThread();
    platform::TStartupList list;
    RegisterStartup(list);
    list.Initialize();
    // Set after start-up, so every random value on our side comes from the seeded generator.
    MPRandomSource = &BenchSource;
    // Ours and the peer's of one size run one after the other, so that a
    // change in the machine's load between them stays small.
    for (int bits : {1024, 2048, 4096}) {
        benchmark::RegisterBenchmark("MulOurs", MulOurs)->Arg(bits);
        benchmark::RegisterBenchmark("MulOpenSSL", MulOpenSSL)->Arg(bits);
    }
    for (int bits : {1024, 2048, 4096}) {
        benchmark::RegisterBenchmark("ExpOurs", ExpOurs)->Arg(bits)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("ExpOpenSSL", ExpOpenSSL)->Arg(bits)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // row, ours, libcrypto
    const char* const rows[][3] = {
        {"Mul-1024", "MulOurs/1024", "MulOpenSSL/1024"},
        {"Mul-2048", "MulOurs/2048", "MulOpenSSL/2048"},
        {"Mul-4096", "MulOurs/4096", "MulOpenSSL/4096"},
        {"ExpMod-1024", "ExpOurs/1024", "ExpOpenSSL/1024"},
        {"ExpMod-2048", "ExpOurs/2048", "ExpOpenSSL/2048"},
        {"ExpMod-4096", "ExpOurs/4096", "ExpOpenSSL/4096"},
        {"Prime-1024", "PrimeOurs/iterations:20", "PrimeOpenSSL/iterations:20"},
        {"P256-kG", "CurveOurs/0/0", "CurveOpenSSL/0/0"},
        {"P256-kQ", "CurveOurs/0/1", "CurveOpenSSL/0/1"},
        {"P384-kG", "CurveOurs/1/0", "CurveOpenSSL/1/0"},
        {"P384-kQ", "CurveOurs/1/1", "CurveOpenSSL/1/1"},
        {"P521-kG", "CurveOurs/2/0", "CurveOpenSSL/2/0"},
        {"P521-kQ", "CurveOurs/2/1", "CurveOpenSSL/2/1"},
    };
    // Times are processor microseconds per operation; ratio = libcrypto's time / ours (above 1: faster).
    std::printf("\npaths: %s", bench::ProcessorChoiceLabel());
    std::printf("\n%-14s %12s %12s %8s\n", "row", "ours", "peer", "ratio");
    for (const auto& row : rows) {
        auto a = reporter.Times.find(row[1]), b = reporter.Times.find(row[2]);
        // Rows with a missing side or no time on our side are skipped. For example, ours at 2.0e-5
        // s and peer at 3.0e-5 s print 20.00, 30.00 and 1.50.
        if (a == reporter.Times.end() || b == reporter.Times.end() || a->second <= 0) continue;
        std::printf("%-14s %12.2f %12.2f %8.2f\n", row[0], a->second * 1e6, b->second * 1e6, b->second / a->second);
    }
    benchmark::Shutdown();
    list.Finalize();
    return 0;
}
