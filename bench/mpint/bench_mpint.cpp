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

#include "mpint/MpArith.h"
#include "mpint/MpEC_NISTCurves.h"
#include "mpint/MpKaratsuba.h"
#include "platform/MainThreadQueue.h"
#include "platform/Startup.h"

using namespace mpint;

namespace {

std::mt19937_64 Rng(20261212);
void BenchSource(void* buf, uint32_t bits) {
    auto* p = static_cast<unsigned char*>(buf);
    for (uint32_t i = 0; i < (bits + 7) / 8; ++i) p[i] = uint8_t(Rng());
}

PMPInteger RandomOdd(uint32_t bits) {
    PMPInteger x = nullptr;
    MPRandomHighBit(x, bits);
    x->Limbs[x->Size - 1] |= 1;
    return x;
}

BIGNUM* ToBN(PMPInteger x) {
    BIGNUM* b = nullptr;
    BN_hex2bn(&b, MPIntToHexStr(x).c_str());
    return b;
}

void MulOurs(benchmark::State& st) {
    uint32_t bits = uint32_t(st.range(0));
    PMPInteger a = RandomOdd(bits), b = RandomOdd(bits), c = nullptr;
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
    BN_MONT_CTX_set(mont, bm, ctx);
    for (auto _ : st) BN_mod_exp_mont(r, bb, be, bm, ctx, mont);
    BN_free(bm), BN_free(be), BN_free(bb), BN_free(r), BN_CTX_free(ctx), BN_MONT_CTX_free(mont);
    MPDealloc(m), MPDealloc(e), MPDealloc(b);
}

void PrimeOurs(benchmark::State& st) {
    PMPInteger p = nullptr;
    for (auto _ : st) MPRandomPrime(p, 1024, 1, nullptr);
    MPDealloc(p);
}
void PrimeOpenSSL(benchmark::State& st) {
    BIGNUM* p = BN_new();
    for (auto _ : st) BN_generate_prime_ex(p, 1024, 0, nullptr, nullptr, nullptr);
    BN_free(p);
}

void P256Ours(benchmark::State& st) {
    TECCurve c;
    ECCurveP256(c);
    PMPInteger k = nullptr;
    MPRandomBound(k, nullptr, c.N);
    TECPoint q, r;
    ECScalarMul(c.G, k, c, q);  // a point other than G, as in key agreement
    for (auto _ : st) ECScalarMul(q, k, c, r);
    ECDeallocPoint(q), ECDeallocPoint(r), MPDealloc(k), ECDeallocCurve(c);
}
void P256OpenSSL(benchmark::State& st) {
    EC_GROUP* g = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* k = BN_new();
    BN_rand_range(k, EC_GROUP_get0_order(g));
    EC_POINT *q = EC_POINT_new(g), *r = EC_POINT_new(g);
    EC_POINT_mul(g, q, k, nullptr, nullptr, ctx);
    for (auto _ : st) EC_POINT_mul(g, r, nullptr, q, k, ctx);
    EC_POINT_free(q), EC_POINT_free(r), BN_free(k), BN_CTX_free(ctx), EC_GROUP_free(g);
}

// Collects the time per iteration of every run for the ratio table.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> Times;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) Times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

BENCHMARK(MulOurs)->Arg(1024)->Arg(2048)->Arg(4096);
BENCHMARK(MulOpenSSL)->Arg(1024)->Arg(2048)->Arg(4096);
BENCHMARK(ExpOurs)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(ExpOpenSSL)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(PrimeOurs)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(PrimeOpenSSL)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(P256Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(P256OpenSSL)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    platform::SetMainThread();
    platform::TStartupList list;
    RegisterStartup(list);
    list.Initialize();
    MPRandomSource = &BenchSource;
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nSpeed relative to libcrypto (1.00 = as fast; above 1 = faster):\n");
    const std::pair<const char*, const char*> pairs[] = {
        {"MulOurs/1024", "MulOpenSSL/1024"}, {"MulOurs/2048", "MulOpenSSL/2048"}, {"MulOurs/4096", "MulOpenSSL/4096"},
        {"ExpOurs/1024", "ExpOpenSSL/1024"}, {"ExpOurs/2048", "ExpOpenSSL/2048"}, {"ExpOurs/4096", "ExpOpenSSL/4096"},
        {"PrimeOurs/iterations:20", "PrimeOpenSSL/iterations:20"}, {"P256Ours", "P256OpenSSL"}};
    for (auto [ours, theirs] : pairs) {
        auto a = reporter.Times.find(ours), b = reporter.Times.find(theirs);
        if (a == reporter.Times.end() || b == reporter.Times.end() || a->second <= 0) continue;
        std::printf("  %-28s %6.2f\n", ours, b->second / a->second);
    }
    benchmark::Shutdown();
    list.Finalize();
    return 0;
}
