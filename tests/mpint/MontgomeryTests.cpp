// Karatsuba products against the schoolbook product, and Montgomery
// exponentiation against the general one and libcrypto.
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <string>

#include "TestSupport.h"
#include "mpint/MpIfma.h"
#include "mpint/MpInternal.h"
#include "mpint/MpKaratsuba.h"
#include "mpint/MpWords.h"
#include "platform/Exceptions.h"

using namespace mpint;
using namespace mptest;

namespace {

std::vector<uint32_t> RandomLimbs(uint32_t n, int pattern) {
    std::vector<uint32_t> v(n);
    for (auto& x : v) x = pattern == 1 ? 0xFFFFFFFFu : pattern == 2 ? 0u : uint32_t(TestRng()());
    if (pattern == 2 && n) v[n - 1] = 1;
    return v;
}

TEST(Karatsuba, FixedAndRecursiveProductsEqualSchoolbook) {
    using TMul = void (*)(const uint32_t*, const uint32_t*, uint32_t*);
    using TSqr = void (*)(const uint32_t*, uint32_t*);
    struct Case {
        uint32_t n;
        TMul mul;
        TSqr sqr;
    } cases[] = {{4, KaratsubaMul4, KaratsubaSqr4}, {6, KaratsubaMul6, nullptr},     {8, KaratsubaMul8, KaratsubaSqr8},
                 {12, KaratsubaMul12, nullptr},    {16, KaratsubaMul16, KaratsubaSqr16}, {17, KaratsubaMul17, KaratsubaSqr17},
                 {24, nullptr, nullptr},           {32, nullptr, nullptr},           {48, nullptr, nullptr},
                 {96, nullptr, nullptr}};
    for (const auto& c : cases) {
        for (int pattern = 0; pattern < 3; ++pattern) {
            for (int round = 0; round < 5; ++round) {
                auto a = RandomLimbs(c.n, pattern), b = RandomLimbs(c.n, round == 0 ? 1 : 0);
                std::vector<uint32_t> want(2 * c.n), got(2 * c.n + 1, 0xDEADBEEF), sq(2 * c.n + 1, 0xDEADBEEF),
                    wantSq(2 * c.n);
                detail::MulMag(a.data(), c.n, b.data(), c.n, want.data());
                detail::MulMag(a.data(), c.n, a.data(), c.n, wantSq.data());
                if (c.mul)
                    c.mul(a.data(), b.data(), got.data());
                else
                    KaratsubaMul(a.data(), b.data(), got.data(), 2 * c.n);
                if (c.sqr)
                    c.sqr(a.data(), sq.data());
                else
                    KaratsubaSqr(a.data(), sq.data(), 2 * c.n);
                got.resize(2 * c.n);
                sq.resize(2 * c.n);
                EXPECT_EQ(got, want) << "n=" << c.n << " pattern " << pattern << " start " << TestRngStart();
                EXPECT_EQ(sq, wantSq) << "n=" << c.n << " pattern " << pattern;
            }
        }
    }
}

TEST(Montgomery, ArraySizes) {
    struct Case {
        uint32_t m, n;
    } cases[] = {{1, 4}, {4, 4}, {5, 6}, {6, 6}, {7, 8}, {8, 8}, {9, 12}, {12, 12}, {13, 16}, {16, 16},
                 {17, 17}, {18, 24}, {24, 24}, {25, 32}, {32, 32}, {33, 48}, {48, 48}, {49, 64}, {65, 96}};
    for (auto c : cases) EXPECT_EQ(MontgomeryArraySize(c.m), c.n) << c.m;
}

TEST(Montgomery, ProductIsReducedProductTimesInverseRadix) {
    for (uint32_t m : {1u, 5u, 8u, 17u, 24u}) {
        TMP mod;
        RandomMPInt(mod.P, 32 * m);
        mod->Limbs[mod->Size - 1] |= 1;
        mod->Limbs[0] |= 0x80000000u;
        uint32_t n = MontgomeryArraySize(m);
        TLittleEndianInteger r1, r2, a, b, out;
        uint32_t n0;
        MontgomerySetup(mod, r1, r2, n, n0);
        TMP x, y;
        MPRandomBound(x.P, nullptr, mod);
        MPRandomBound(y.P, nullptr, mod);
        MPIntToLittleEndian(x, n, a);
        MPIntToLittleEndian(y, n, b);
        // x R x y R / R = x y R: convert both into Montgomery form first
        TLittleEndianInteger am, bm, prod, back;
        MontgomeryProduct(a, r2, mod, am, n0);
        MontgomeryProduct(b, r2, mod, bm, n0);
        MontgomeryProduct(am, bm, mod, prod, n0);
        TLittleEndianInteger one(n, 0);
        one[0] = 1;
        MontgomeryProduct(prod, one, mod, back, n0);
        TMP want;
        MPMulMod2(x, y, mod, want.P);
        TLittleEndianInteger w;
        MPIntToLittleEndian(want, n, w);
        EXPECT_EQ(back, w) << "m=" << m << " start " << TestRngStart();
    }
}

// Each form of the Montgomery products in turn, on the same inputs: the
// 52-bit vector limbs and the processor's mulx/adx words (where it has them),
// and the portable product scanning and row-by-row products.
enum class TKernel { Ifma52, Assembly, ProductScanning, Rows };
class MontgomeryKernels : public ::testing::TestWithParam<TKernel> {
protected:
    void SetUp() override {
        const bool x = GetParam() == TKernel::Ifma52 || GetParam() == TKernel::Assembly;
        if (x && !detail::CpuHasMulxAdx64()) GTEST_SKIP() << "no mulx/adx";
        if (GetParam() == TKernel::Ifma52 && !detail::CpuHasIfma52()) GTEST_SKIP() << "no AVX-512 IFMA";
        detail::SetWordAssemblyEnabled(x);
        detail::SetIfma52Enabled(GetParam() == TKernel::Ifma52);
        detail::SetProductScanningEnabled(GetParam() != TKernel::Rows);
    }
    void TearDown() override {
        detail::SetWordAssemblyEnabled(true);
        detail::SetIfma52Enabled(true);
        detail::SetProductScanningEnabled(true);
    }
};
INSTANTIATE_TEST_SUITE_P(Products, MontgomeryKernels,
                         ::testing::Values(TKernel::Ifma52, TKernel::Assembly, TKernel::ProductScanning,
                                           TKernel::Rows),
                         [](const auto& info) {
                             return info.param == TKernel::Ifma52            ? "Ifma52"
                                    : info.param == TKernel::Assembly        ? "Assembly"
                                    : info.param == TKernel::ProductScanning ? "ProductScanning"
                                                                             : "Rows";
                         });

TEST_P(MontgomeryKernels, ExponentiationAgreesWithGeneralAndOracle) {
    BN_CTX* ctx = BN_CTX_new();
    for (uint32_t m : {1u, 3u, 4u, 5u, 6u, 7u, 8u, 12u, 16u, 17u, 24u, 32u, 33u, 64u}) {
        TMP mod;
        RandomMPInt(mod.P, 32 * m);
        mod->Limbs[0] |= 0x80000000u;
        mod->Limbs[mod->Size - 1] |= 1;
        TMP base, e, r1, r2;
        MPRandomBound(base.P, nullptr, mod);
        RandomMPInt(e.P, m == 64 ? 300 : 32 * m);
        MPMontgomeryExpMod(base, e, mod, r1.P);
        MPExpMod(base, e, mod, r2.P);
        EXPECT_EQ(MPCompare(r1, r2), 0) << "m=" << m << " start " << TestRngStart();
        EXPECT_EQ(r1->Size, mod->Size);
        EXPECT_EQ(r1->Sign, 1);
        BNPtr bb(BN_new()), be(BN_new()), bm(BN_new()), br(BN_new());
        BIGNUM* p = bb.get();
        BN_hex2bn(&p, ToHex(base).c_str());
        p = be.get();
        BN_hex2bn(&p, ToHex(e).c_str());
        p = bm.get();
        BN_hex2bn(&p, ToHex(mod).c_str());
        BN_mod_exp(br.get(), bb.get(), be.get(), bm.get(), ctx);
        EXPECT_EQ(ToHex(r1), BNHex(br.get())) << "m=" << m;
        // the fixed-window walk for secret exponents, on the same inputs
        TMP secret;
        MPSecretExpMod(base, e, mod, secret.P);
        EXPECT_EQ(ToHex(secret), BNHex(br.get())) << "m=" << m << " start " << TestRngStart();
        // the other forms
        TMP p2a, p2b, wa, wb, seven(7);
        MPMontgomeryPow2Mod(e, mod, p2a.P);
        MPPow2Mod(e, mod, p2b.P);
        EXPECT_EQ(MPCompare(p2a, p2b), 0) << "m=" << m;
        MPMontgomeryWordExpMod(7, e, mod, wa.P);
        MPExpMod(seven, e, mod, wb.P);
        EXPECT_EQ(MPCompare(wa, wb), 0) << "m=" << m;
        // R may be the base's or the exponent's variable
        TMP alias(MPCopy(base));
        MPMontgomeryExpMod(alias, e, mod, alias.P);
        EXPECT_EQ(MPCompare(alias, r2), 0);
    }
    BN_CTX_free(ctx);
}

// The secret walk reads every limb of the exponent's record, five bits at a
// time: exponents whose length is no multiple of five, records with leading
// zero limbs, zero, one, all ones, and bases at the ends of the range.
TEST_P(MontgomeryKernels, SecretExponentWalkAgreesWithThePublicOne) {
    TMP mod(Hex("C7970CEEDCC3B0754490201A7AA613CD73911081C790F5F1A8726F463550BB5B7FF0DB8E1EA1189EC72F93D1650011BD721AEEACC2ACDE32A04107F0648C2813A31F5B0B7765FF8B44B4B6FFC93384B646EB09C7CF5E8592D40EA33C80039F35B4F14A04B51F7BFD781BE4D1673164BA8EB991C2C4D730BBBE35F592BDEF524AF7E8DAEFD26C66FC02C479AF89D64D373F442709439DE66CEB955F3EA37D5159F6135809F85334B5CB1813ADDC80CD05609F10AC6A95AD65872C909525BDAD32BC729592642920F24C61DC5B3C3B7923E56B16A4D9D373D8721F24A3FC0F1B3131F55615172866BCCC30F95054C824E733A5EB6817F7BC16399D48C6361CC7E5"));
    TMP mMinus1, two(2);
    MPDec2(mod, mMinus1.P);
    const std::string exps[] = {"0", "1", "2", "1F", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "10001",
                                "8000000000000000000000000000000000000000000000000000000000000001"};
    for (const std::string& ex : exps) {
        for (int padding : {0, 3}) {
            TMP e(Hex(ex));
            if (padding) MPRealloc(e.P, e->Size + uint32_t(padding));
            for (PMPInteger base : {mMinus1.P, two.P, mod.P}) {
                TMP want, got;
                MPMontgomeryExpMod(base, e, mod, want.P);
                MPSecretExpMod(base, e, mod, got.P);
                EXPECT_EQ(MPCompare(got, want), 0) << "exponent " << ex << " padding " << padding;
            }
        }
    }
    // moduli without the Montgomery walk: one limb, even, one
    for (const char* m : {"FFFFFFFB", "1000000008", "1"}) {
        TMP mm(Hex(m)), base(Hex("123457")), e(Hex("FEDCBA987")), want, got;
        MPExpMod(base, e, mm, want.P);
        MPSecretExpMod(base, e, mm, got.P);
        EXPECT_EQ(MPCompare(got, want), 0) << m;
    }
}

// The secret walk's table reads gather eight words at a time, then the words
// left over: moduli of 8, 17, 20, 32 and 64 words, near powers of two (all ones;
// just above a power of two), bases of all-ones words, and exponents whose
// windows pick the first and the last table entries and every other one.
TEST_P(MontgomeryKernels, SecretWalkOnCarryHeavyModuliAgreesWithOracle) {
    BN_CTX* ctx = BN_CTX_new();
    auto bn = [](PMPInteger x) {
        BIGNUM* b = nullptr;
        BN_hex2bn(&b, ToHex(x).c_str());
        return BNPtr(b);
    };
    // every window from 31 down to 0 (least significant last), as hex
    std::string bits;
    for (int v = 31; v >= 0; --v)
        for (int k = 4; k >= 0; --k) bits += char('0' + ((v >> k) & 1));
    std::string everyEntry;
    for (size_t i = 0; i < bits.size(); i += 4) everyEntry += "0123456789ABCDEF"[std::stoi(bits.substr(i, 4), nullptr, 2)];
    const std::string exps[] = {std::string(96, 'F'), "F83E0F83E0F83E0F83E0F83E0F", everyEntry};
    for (uint32_t limbs : {16u, 34u, 40u, 64u, 128u}) {
        TMP ones, above;
        ones.P = Hex(std::string(limbs * 8, 'F'));                                 // 2^(32 limbs) - 1
        above.P = Hex("8" + std::string(limbs * 8 - 2, '0') + "1");                  // 2^(32 limbs - 1) + 1
        for (PMPInteger mod : {ones.P, above.P}) {
            TMP mMinus1, allOnesWords, two(2);
            MPDec2(mod, mMinus1.P);
            allOnesWords.P = Hex(std::string(limbs * 8 - 1, 'F'));  // below either modulus
            for (PMPInteger base : {mMinus1.P, allOnesWords.P, two.P})
                for (const std::string& ex : exps) {
                    TMP e(Hex(ex)), got;
                    MPSecretExpMod(base, e, mod, got.P);
                    BNPtr r(BN_new()), bb = bn(base), be = bn(e), bm = bn(mod);
                    BN_mod_exp(r.get(), bb.get(), be.get(), bm.get(), ctx);
                    EXPECT_EQ(ToHex(got), BNHex(r.get())) << "limbs " << limbs << " exponent " << ex;
                }
        }
    }
    BN_CTX_free(ctx);
}

TEST(Montgomery, EdgeCases) {
    TMP mod(Dec("1000000007")), zero(0), base(Dec("5"));
    TMP r;
    MPMontgomeryExpMod(base, zero, mod, r.P);
    EXPECT_EQ(ToDec(r), "1");
    EXPECT_EQ(r->Size, mod->Size);
    TMP multiple(Dec("2000000014")), e(3);
    MPMontgomeryExpMod(multiple, e, mod, r.P);  // base above the modulus: reduced first
    EXPECT_EQ(ToDec(r), "0");
    EXPECT_EQ(r->Sign, 1);
    TMP big(Dec("1000000012"));
    MPMontgomeryExpMod(big, e, mod, r.P);
    EXPECT_EQ(ToDec(r), "125");
    // a modulus record with many leading zero limbs
    TMP padded(Hex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF61"));
    MPRealloc(padded.P, 40);
    TMP x(Hex("123456789ABCDEF")), e2(Hex("10001")), want, got;
    MPRealloc(x.P, 35);
    MPMontgomeryExpMod(x, e2, padded, got.P);
    TMP trimmed(Hex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF61"));
    MPExpMod(x, e2, trimmed, want.P);
    EXPECT_EQ(MPCompare(got, want), 0);
    EXPECT_EQ(got->Size, 40u);
    TMP even(Dec("1000000008"));
    EXPECT_THROW(MPMontgomeryExpMod(base, e, even, r.P), platform::EAssertionFailed);
}

}  // namespace

// Public moduli keep their constants per thread: more moduli than are kept,
// met in turn and again, of equal and of different lengths, each answer
// checked against the exponentiation that keeps nothing.
TEST(PublicModulusExponentiation, KeptConstantsGiveTheSameResults) {
    std::vector<TMP> moduli(11);
    for (size_t i = 0; i < moduli.size(); ++i) {
        uint32_t bits = i % 3 == 0 ? 1024 : i % 3 == 1 ? 2048 : 520;
        MPRandomHighBit(moduli[i].P, bits);
        moduli[i]->Limbs[moduli[i]->Size - 1] |= 1;
    }
    // two moduli that differ in their top limb only
    MPAssign(moduli[0], moduli[1].P);
    moduli[1]->Limbs[0] ^= 0x40000000u;
    TMP e(65537);
    for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < moduli.size(); ++i) {
            size_t k = round == 1 ? moduli.size() - 1 - i : i;
            TMP base, want, got;
            MPRandomBound(base.P, nullptr, moduli[k]);
            TMP exp;
            if (round == 2)
                RandomMPInt(exp.P, 300);
            else
                MPAssign(e, exp.P);
            MPMontgomeryExpMod(base, exp, moduli[k], want.P);
            MPPublicExpMod(base, exp, moduli[k], got.P);
            EXPECT_EQ(MPCompare(got, want), 0) << "modulus " << k << " round " << round << " start " << TestRngStart();
            EXPECT_EQ(got->Size, want->Size);
        }
}
