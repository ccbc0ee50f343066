// The processor's word products (mulx/adcx/adox) beside the portable ones on
// the same inputs: the word routines themselves, then the record operations
// that use them, with the assembly switched on and off.
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <vector>

#include "TestSupport.h"
#include "mpint/MpKaratsuba.h"
#include "mpint/MpWords.h"

using namespace mpint;
using namespace mpint::detail;
using namespace mptest;

namespace {

using TWords = std::vector<uint64_t>;

// Word patterns: random; every bit set (the longest carry chains); words of
// all ones or zero at random; random with the top word all ones.
TWords Words(size_t n, int pattern) {
    TWords w(n);
    for (auto& x : w) {
        uint64_t r = TestRng()();
        x = pattern == 1 ? ~uint64_t(0) : pattern == 2 ? (r & 1 ? ~uint64_t(0) : 0) : r;
    }
    if (pattern == 3 && n) w[n - 1] = ~uint64_t(0);
    return w;
}

std::string Where(size_t n, int pattern) {
    return "n=" + std::to_string(n) + " pattern " + std::to_string(pattern) + " start " +
           std::to_string(TestRngStart());
}

const size_t Sizes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 16, 17, 20, 24, 31, 32, 33, 40, 48, 56, 63, 64, 65, 72};

class WordForms : public ::testing::Test {
protected:
    void SetUp() override {
        if (!CpuHasMulxAdx64()) GTEST_SKIP() << "the processor has no mulx/adx";
    }
};

TEST_F(WordForms, ProductsAndSquaresEqualPortable) {
    for (size_t n : Sizes)
        for (int pattern = 0; pattern < 4; ++pattern) {
            TWords a = Words(n, pattern), b = Words(n, pattern == 1 ? 1 : 0);
            TWords want(2 * n), got(2 * n);
            MulRows<false>(a.data(), n, b.data(), n, want.data());
            MulRows<true>(a.data(), n, b.data(), n, got.data());
            EXPECT_EQ(got, want) << "product " << Where(n, pattern);
            if (n == 8) {
                std::fill(got.begin(), got.end(), 0x5555);
                Mul8x8X(a.data(), b.data(), got.data());
                EXPECT_EQ(got, want) << "8x8 block " << Where(n, pattern);
            }
            if (n % 8 == 0) {
                std::fill(got.begin(), got.end(), 0x5555);
                MulBlocksX(a.data(), n, b.data(), n, got.data());
                EXPECT_EQ(got, want) << "blocks " << Where(n, pattern);
                if (n >= 16) {  // eight words of b, and a longer b than a
                    TWords u(n + 8), v(n + 8), w(n + 8), x(n + 8);
                    MulRows<false>(a.data(), n, b.data(), 8, u.data());
                    MulBlocksX(a.data(), n, b.data(), 8, v.data());
                    EXPECT_EQ(v, u) << "blocks, 8 words of b " << Where(n, pattern);
                    MulRows<false>(a.data(), 8, b.data(), n, w.data());
                    MulBlocksX(a.data(), 8, b.data(), n, x.data());
                    EXPECT_EQ(x, w) << "blocks, 8 words of a " << Where(n, pattern);
                }
            }
            MulRows<false>(a.data(), n, a.data(), n, want.data());
            SqrRows<true>(a.data(), n, got.data());
            EXPECT_EQ(got, want) << "square " << Where(n, pattern);
            SqrRows<false>(a.data(), n, got.data());
            EXPECT_EQ(got, want) << "portable square " << Where(n, pattern);
            if (n % 8 == 0) {
                std::fill(got.begin(), got.end(), 0x5555);
                SqrBlocksX(a.data(), n, got.data());
                EXPECT_EQ(got, want) << "square in blocks " << Where(n, pattern);
            }
            if (n % 4 == 0) {  // doubling with the squares added, any words below
                TWords r = Words(2 * n, pattern), s = r;
                DoubleAddSquares(a.data(), n, r.data());
                DoubleAddSquaresX(a.data(), n, s.data());
                EXPECT_EQ(s, r) << "doubled, squares added " << Where(n, pattern);
            }
            // unequal lengths
            if (n > 2) {
                TWords u(n + n / 2), v(n + n / 2);
                MulRows<false>(a.data(), n, b.data(), n / 2, u.data());
                MulRows<true>(a.data(), n, b.data(), n / 2, v.data());
                EXPECT_EQ(v, u) << "unequal " << Where(n, pattern);
            }
        }
}

// The 1024-bit square in one piece: many words of all ones or zero, so that
// its carries run far (the cross products of the halves into the top quarter).
TEST_F(WordForms, SixteenWordSquaresEqualPortable) {
    for (int round = 0; round < 4000; ++round) {
        TWords a = Words(16, 2 + round % 2);
        for (size_t i = 8; i < 16; ++i)
            if (TestRng()() % 4 == 0) a[i] = ~uint64_t(0) - (TestRng()() % 3);
        TWords want(32), got(32, 0x5555);
        MulRows<false>(a.data(), 16, a.data(), 16, want.data());
        Sqr16X(a.data(), got.data());
        ASSERT_EQ(got, want) << Where(16, 2 + round % 2) << " round " << round;
    }
}

// a reduced below M by one subtraction when top is set or a >= M.
TWords Below(TWords a, uint64_t top, const TWords& M) {
    bool ge = top != 0;
    if (!ge) {
        ge = true;
        for (size_t i = a.size(); i-- > 0;)
            if (a[i] != M[i]) {
                ge = a[i] > M[i];
                break;
            }
    }
    if (ge) {
        unsigned __int128 bw = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            unsigned __int128 d = (unsigned __int128)a[i] - M[i] - bw;
            a[i] = uint64_t(d);
            bw = (d >> 64) & 1;
        }
    }
    return a;
}

TEST_F(WordForms, MontgomeryProductsAndReductionsEqualPortable) {
    for (size_t n : Sizes)
        for (int pattern = 0; pattern < 4; ++pattern) {
            // odd moduli with the top bit set; all ones is the largest
            TWords M = Words(n, pattern);
            M[0] |= 1;
            M[n - 1] |= uint64_t(1) << 63;
            TWords a = Words(n, pattern), b = Words(n, 0);
            a[n - 1] &= M[n - 1] >> 1;  // below M
            b[n - 1] &= M[n - 1] >> 1;
            uint64_t y = M[0];
            for (int i = 0; i < 6; ++i) y *= 2 - M[0] * y;
            const uint64_t m0inv = 0 - y;
            // one pass per word of b, both forms: the same quotients, the same words
            TWords T(n + 3), want(n), got(n);
            uint64_t topWant = MontMulFused<false>(a.data(), b.data(), M.data(), n, m0inv, T.data(), want.data());
            uint64_t topGot = MontMulFused<true>(a.data(), b.data(), M.data(), n, m0inv, T.data(), got.data());
            EXPECT_EQ(got, want) << "one-pass product " << Where(n, pattern);
            EXPECT_EQ(topGot, topWant) << Where(n, pattern);
            // the product, then the reduction, both forms
            TWords P(2 * n), Q(2 * n);
            MulRows<false>(a.data(), n, b.data(), n, P.data());
            Q = P;
            uint64_t e1 = RedcRows<false>(P.data(), M.data(), n, m0inv);
            uint64_t e2 = RedcRows<true>(Q.data(), M.data(), n, m0inv);
            EXPECT_EQ(Q, P) << "reduction " << Where(n, pattern);
            EXPECT_EQ(e2, e1) << Where(n, pattern);
            if (n % 8 == 0) {  // the words below n are left as they were
                TWords B(2 * n);
                MulRows<false>(a.data(), n, b.data(), n, B.data());
                uint64_t e3 = RedcBlocksX(B.data(), M.data(), n, m0inv);
                EXPECT_EQ(TWords(B.begin() + n, B.end()), TWords(P.begin() + n, P.end()))
                    << "reduction in blocks " << Where(n, pattern);
                EXPECT_EQ(e3, e1) << Where(n, pattern);
            }
            // both ways give the same residue
            TWords r1 = Below(TWords(P.begin() + n, P.end()), e1, M);
            TWords r2 = Below(want, topWant, M);
            EXPECT_EQ(r2, r1) << "residues " << Where(n, pattern);
        }
}

// The add and subtract chains of the Karatsuba steps beside a plain loop, for
// every length up to a few blocks (the head words and the four-word steps),
// in place and not, on carry-heavy words.
TEST(BaseWordForms, AddAndSubtractChainsEqualPlainLoop) {
    for (size_t n = 0; n <= 13; ++n)
        for (int pattern = 0; pattern < 4; ++pattern)
            for (bool sub : {false, true}) {
                const TWords a = Words(n, pattern), b = Words(n, pattern == 0 ? 0 : 3 - pattern);
                TWords want(n);
                unsigned __int128 c = 0;
                for (size_t i = 0; i < n; ++i) {
                    c = sub ? (unsigned __int128)a[i] - b[i] - c : (unsigned __int128)a[i] + b[i] + c;
                    want[i] = uint64_t(c);
                    c = (c >> 64) & 1;
                }
                TWords got(n, 0x5555), inPlace = a;
                const uint64_t out = sub ? AddSubWords<true>(got.data(), a.data(), b.data(), n)
                                         : AddSubWords<false>(got.data(), a.data(), b.data(), n);
                const uint64_t out2 = sub ? AddSubWords<true>(inPlace.data(), inPlace.data(), b.data(), n)
                                          : AddSubWords<false>(inPlace.data(), inPlace.data(), b.data(), n);
                const std::string at = (sub ? "subtract " : "add ") + Where(n, pattern);
                EXPECT_EQ(got, want) << at;
                EXPECT_EQ(inPlace, want) << at;
                EXPECT_EQ(out, uint64_t(c)) << at;
                EXPECT_EQ(out2, uint64_t(c)) << at;
            }
}

#if defined(__x86_64__)
// The eight-word Montgomery product and square on the base instruction set
// beside the row-by-row product and reduction (any x86-64 processor).
TEST(BaseWordForms, EightWordMontgomeryEqualsRows) {
    const size_t n = 8;
    for (int round = 0; round < 64; ++round)
        for (int pattern = 0; pattern < 4; ++pattern) {
            TWords M = Words(n, pattern);
            M[0] |= 1;
            M[n - 1] |= uint64_t(1) << 63;
            TWords a = Words(n, pattern), b = Words(n, round % 2 ? pattern : 0);
            a[n - 1] &= M[n - 1] >> 1;
            b[n - 1] &= M[n - 1] >> 1;
            uint64_t y = M[0];
            for (int i = 0; i < 6; ++i) y *= 2 - M[0] * y;
            const uint64_t m0inv = 0 - y;
            for (bool square : {false, true}) {
                const TWords& f = square ? a : b;
                TWords P(2 * n), T(2 * n, 0x5555), got(n, 0x5555);
                MulRows<false>(a.data(), n, f.data(), n, P.data());
                const uint64_t e = RedcRows<false>(P.data(), M.data(), n, m0inv);
                if (square)
                    MontSqrScan8(a.data(), M.data(), m0inv, T.data(), got.data());
                else
                    MontMulScan8(a.data(), b.data(), M.data(), m0inv, T.data(), got.data());
                EXPECT_EQ(got, Below(TWords(P.begin() + n, P.end()), e, M))
                    << (square ? "square " : "product ") << Where(n, pattern) << " round " << round;
            }
            // the result may replace a factor
            TWords want(n), T(2 * n);
            MontMulScan8(a.data(), b.data(), M.data(), m0inv, T.data(), want.data());
            MontMulScan8(a.data(), b.data(), M.data(), m0inv, T.data(), b.data());
            EXPECT_EQ(b, want) << "in place " << Where(n, pattern);
        }
}
#endif

// Records through both forms, and libcrypto as the oracle of the products.
TEST_F(WordForms, RecordOperationsAgreeWithAssemblyOnAndOff) {
    BN_CTX* ctx = BN_CTX_new();
    for (uint32_t bits : {130u, 512u, 1000u, 1024u, 1536u, 2048u, 2050u, 3072u, 4096u}) {
        TMP a, b, m, e;
        MPRandomHighBit(a.P, bits);
        MPRandomHighBit(b.P, bits - 37);
        MPRandomHighBit(m.P, bits);
        m->Limbs[m->Size - 1] |= 1;
        RandomMPInt(e.P, bits);
        TMP base;
        MPRandomBound(base.P, nullptr, m);
        std::string prod[2], sqr[2], pub[2], sec[2];
        for (int on = 0; on < 2; ++on) {
            SetWordAssemblyEnabled(on == 1);
            TMP p, s, x, y;
            MPMul2(a, b, p.P);
            MPSqr2(a, s.P);
            MPMontgomeryExpMod(base, e, m, x.P);
            MPSecretExpMod(base, e, m, y.P);
            prod[on] = ToHex(p), sqr[on] = ToHex(s), pub[on] = ToHex(x), sec[on] = ToHex(y);
        }
        SetWordAssemblyEnabled(true);
        const std::string at = "bits=" + std::to_string(bits) + " start " + std::to_string(TestRngStart());
        EXPECT_EQ(prod[1], prod[0]) << at;
        EXPECT_EQ(sqr[1], sqr[0]) << at;
        EXPECT_EQ(pub[1], pub[0]) << at;
        EXPECT_EQ(sec[1], sec[0]) << at;
        BNPtr ba(BN_new()), bb(BN_new()), br(BN_new());
        BIGNUM* p = ba.get();
        BN_hex2bn(&p, ToHex(a).c_str());
        p = bb.get();
        BN_hex2bn(&p, ToHex(b).c_str());
        BN_mul(br.get(), ba.get(), bb.get(), ctx);
        EXPECT_EQ(prod[1], BNHex(br.get())) << at;
        BN_sqr(br.get(), ba.get(), ctx);
        EXPECT_EQ(sqr[1], BNHex(br.get())) << at;
    }
    BN_CTX_free(ctx);
}

// Every bit set: the sums of the Karatsuba halves carry out at every level.
TEST_F(WordForms, AllOnesProductsAgreeWithAssemblyOnAndOff) {
    for (uint32_t limbs : {32u, 48u, 64u, 96u, 128u}) {
        std::vector<uint32_t> ones(limbs, 0xFFFFFFFFu);
        TMP a(MPIntFromWords(ones)), want;
        // (2^k - 1)^2 = 2^2k - 2^(k+1) + 1
        TMP one(1);
        MPShl2(one, 64 * limbs, want.P);
        TMP twice;
        MPShl2(one, 32 * limbs + 1, twice.P);
        MPSub(want.P, twice);
        MPInc(want.P);
        for (int on = 0; on < 2; ++on) {
            SetWordAssemblyEnabled(on == 1);
            TMP p;
            MPMul2(a, a, p.P);
            EXPECT_EQ(MPCompare(p, want), 0) << "limbs=" << limbs << " assembly " << on;
            TMP c(MPCopy(a));
            MPMul(c.P, a);
            EXPECT_EQ(MPCompare(c, want), 0) << "limbs=" << limbs << " assembly " << on;
        }
        SetWordAssemblyEnabled(true);
    }
}

}  // namespace
