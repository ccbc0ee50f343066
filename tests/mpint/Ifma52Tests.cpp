// The 52-bit-limb Montgomery products (AVX-512 IFMA) against libcrypto, and
// the exponentiations that run on them against the 64-bit word forms and
// libcrypto's, on carry-heavy moduli, bases and exponents.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "mpint/MpIfma.h"
#include "mpint/MpKaratsuba.h"
#include "mpint/MpWords.h"

using namespace mpint;
using namespace mptest;

namespace {

BNPtr FromHex(const std::string& h) {
    BIGNUM* b = nullptr;
    BN_hex2bn(&b, h.c_str());
    return BNPtr(b);
}
BNPtr FromWords(const std::vector<uint64_t>& w) {
    return BNPtr(
        BN_lebin2bn(reinterpret_cast<const unsigned char*>(w.data()), int(w.size() * 8), nullptr));
}
std::vector<uint64_t> ToWords(const BIGNUM* b, size_t n) {
    std::vector<uint64_t> w(n);
    EXPECT_EQ(BN_bn2lebinpad(b, reinterpret_cast<unsigned char*>(w.data()), int(n * 8)),
              int(n * 8));
    return w;
}
std::string RandomHex(uint32_t bits) {
    std::string s;
    for (uint32_t i = 0; i < (bits + 3) / 4; ++i) s += "0123456789ABCDEF"[TestRng()() & 15];
    if (bits % 4)
        s[0] = "0123456789ABCDEF"[(s[0] <= '9' ? s[0] - '0' : s[0] - 'A' + 10) &
                                  ((1 << (bits % 4)) - 1)];
    return s;
}

// Moduli of a given bit length that stress carries: all ones, a power of two
// plus one, just below a power of two, and a random odd one with the top bit.
std::vector<std::string> Moduli(uint32_t bits) {
    BNPtr one(BN_new()), p(BN_new()), x(BN_new());
    BN_one(one.get());
    BN_lshift(p.get(), one.get(), int(bits - 1));  // 2^(bits-1)
    std::vector<std::string> out;
    BN_lshift1(x.get(), p.get());
    BN_sub_word(x.get(), 1);
    out.push_back(BNHex(x.get()));  // 2^bits - 1
    BN_copy(x.get(), p.get());
    BN_add_word(x.get(), 1);
    out.push_back(BNHex(x.get()));  // 2^(bits-1) + 1
    BN_lshift1(x.get(), p.get());
    BN_sub_word(x.get(), 189);
    out.push_back(BNHex(x.get()));  // 2^bits - 189
    BNPtr r = FromHex(RandomHex(bits));
    BN_set_bit(r.get(), int(bits - 1));
    BN_set_bit(r.get(), 0);
    out.push_back(BNHex(r.get()));
    return out;
}

class Ifma52 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!detail::CpuHasMulxAdx64() || !detail::CpuHasIfma52())
            GTEST_SKIP() << "no AVX-512 IFMA";
    }
    void TearDown() override {
        detail::SetWordAssemblyEnabled(true);
        detail::SetIfma52Enabled(true);
    }
};

// The product of operands up to 2 m - 1 (0, 1, m - 1, m, 2 m - 1, random)
// has 52-bit limbs, stays below 2 m and is a b / 2^(52 k) modulo m, and the
// square form gives the product's limbs; moduli of 8 to 64 words, 4 m up to
// just below 2^(52 k).
TEST_F(Ifma52, AlmostMontgomeryProductAgreesWithOracle) {
    BN_CTX* ctx = BN_CTX_new();
    for (uint32_t n : {8u, 12u, 16u, 17u, 32u, 40u, 48u, 57u, 64u}) {
        const uint32_t k = detail::Ifma52Limbs(n), stride = detail::Ifma52Stride(k);
        ASSERT_GE(52 * k, 64 * n + 2);
        for (const std::string& mh : Moduli(64 * n)) {
            BNPtr m = FromHex(mh), m2(BN_new()), binv(BN_new()), radix(BN_new());
            BN_lshift1(m2.get(), m.get());
            BN_set_bit(radix.get(), int(52 * k));
            BN_mod_inverse(binv.get(), radix.get(), m.get(), ctx);
            const std::vector<uint64_t> mw = ToWords(m.get(), n);
            std::vector<uint64_t> ml(stride);
            detail::ToLimbs52(mw.data(), n, ml.data(), stride);
            // -m^-1 mod 2^52 by Newton's iteration on the lowest word
            uint64_t y = mw[0];
            for (int i = 0; i < 6; ++i) y *= 2 - mw[0] * y;
            const uint64_t inv = (0 - y) & ((uint64_t(1) << 52) - 1);
            std::vector<std::string> ops = {"0", "1", RandomHex(64 * n - 1)};
            BNPtr x(BN_new());
            BN_sub(x.get(), m.get(), BN_value_one());
            ops.push_back(BNHex(x.get()));  // m - 1
            ops.push_back(mh);              // m
            BN_sub(x.get(), m2.get(), BN_value_one());
            ops.push_back(BNHex(x.get()));  // 2 m - 1
            for (const std::string& ah : ops)
                for (const std::string& bh : ops) {
                    BNPtr a = FromHex(ah), b = FromHex(bh);
                    std::vector<uint64_t> al(stride), bl(stride), rl(stride), rw(n + 1);
                    const auto aw = ToWords(a.get(), n + 1), bw = ToWords(b.get(), n + 1);
                    detail::ToLimbs52(aw.data(), n + 1, al.data(), stride);
                    detail::ToLimbs52(bw.data(), n + 1, bl.data(), stride);
                    detail::AmmIfma52(al.data(), bl.data(), ml.data(), inv, k, rl.data());
                    for (uint64_t l : rl) ASSERT_LT(l, uint64_t(1) << 52) << n << " " << mh;
                    for (uint32_t j = k; j < stride; ++j) ASSERT_EQ(rl[j], 0u);
                    detail::FromLimbs52(rl.data(), k, rw.data(), n + 1);
                    BNPtr r = FromWords(rw), want(BN_new()), got(BN_new());
                    EXPECT_LT(BN_cmp(r.get(), m2.get()), 0)
                        << "n " << n << " m " << mh << " a " << ah << " b " << bh;
                    BN_mod_mul(want.get(), a.get(), b.get(), m.get(), ctx);
                    BN_mod_mul(want.get(), want.get(), binv.get(), m.get(), ctx);
                    BN_nnmod(got.get(), r.get(), m.get(), ctx);
                    EXPECT_EQ(BN_cmp(got.get(), want.get()), 0)
                        << "n " << n << " m " << mh << " a " << ah << " b " << bh;
                    // the square form, on a
                    std::vector<uint64_t> sl(stride), pl(stride);
                    detail::AmsIfma52(al.data(), ml.data(), inv, k, sl.data());
                    detail::AmmIfma52(al.data(), al.data(), ml.data(), inv, k, pl.data());
                    EXPECT_EQ(sl, pl) << "n " << n << " m " << mh << " a " << ah;
                    // the output may be an operand
                    detail::AmmIfma52(al.data(), bl.data(), ml.data(), inv, k, al.data());
                    EXPECT_EQ(al, rl);
                    detail::AmmIfma52(bl.data(), bl.data(), ml.data(), inv, k, pl.data());
                    detail::AmsIfma52(bl.data(), ml.data(), inv, k, bl.data());
                    EXPECT_EQ(bl, pl);
                }
        }
    }
    BN_CTX_free(ctx);
}

// Exponentiations of 512 to 4096 bits (and lengths between) with the 52-bit
// limbs on, with them off (the mulx/adx words) and by libcrypto agree, for
// the public and the secret walk; bases 0, 1, m - 1, all-ones words and
// random, exponents 0, 1, all ones and random.
TEST_F(Ifma52, ExponentiationAgreesWithWordFormsAndOracle) {
    BN_CTX* ctx = BN_CTX_new();
    for (uint32_t bits : {512u, 544u, 1000u, 1024u, 1536u, 2048u, 3072u, 4095u, 4096u}) {
        for (const std::string& mh : Moduli(bits)) {
            TMP mod(Hex(mh)), mMinus1;
            MPDec2(mod, mMinus1.P);
            const std::vector<std::string> bases = {
                "0", "1", ToHex(mMinus1), std::string((bits - 1) / 4, 'F'), RandomHex(bits - 1)};
            const std::vector<std::string> exps = {"0", "1",
                                                   std::string(bits >= 2048 ? 64 : bits / 4, 'F'),
                                                   RandomHex(bits >= 2048 ? 512 : bits)};
            for (const std::string& bh : bases)
                for (const std::string& eh : exps) {
                    TMP base(Hex(bh)), e(Hex(eh)), fast, words, secret;
                    BNPtr r(BN_new()), bb = FromHex(bh), be = FromHex(eh), bm = FromHex(mh);
                    BN_mod_exp(r.get(), bb.get(), be.get(), bm.get(), ctx);
                    detail::SetIfma52Enabled(true);
                    MPMontgomeryExpMod(base, e, mod, fast.P);
                    MPSecretExpMod(base, e, mod, secret.P);
                    detail::SetIfma52Enabled(false);
                    MPMontgomeryExpMod(base, e, mod, words.P);
                    const std::string want = BNHex(r.get());
                    EXPECT_EQ(ToHex(fast), want)
                        << bits << " m " << mh << " b " << bh << " e " << eh;
                    EXPECT_EQ(ToHex(secret), want)
                        << bits << " m " << mh << " b " << bh << " e " << eh;
                    EXPECT_EQ(ToHex(words), want)
                        << bits << " m " << mh << " b " << bh << " e " << eh;
                }
        }
    }
    BN_CTX_free(ctx);
    // The generic switch turns the 52-bit limbs off with the other word forms.
    detail::SetIfma52Enabled(true);
    EXPECT_TRUE(detail::Ifma52Chosen());
    detail::SetWordAssemblyEnabled(false);
    EXPECT_FALSE(detail::Ifma52Chosen());
}

}  // namespace
