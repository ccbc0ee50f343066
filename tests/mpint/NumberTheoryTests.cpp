// Modular powers, inverses, GCD, Jacobi symbols, square roots, Chinese
// remaindering and random integers: known answers and libcrypto as oracle.
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include "TestSupport.h"
#include "mpint/MpArith.h"
#include "platform/Exceptions.h"

using namespace mpint;
using namespace mptest;

namespace {

// Converts a libcrypto number by way of hex text. The string from BN_bn2hex is freed with
// OPENSSL_free once Hex has parsed it, so the result holds nothing that points into it.
PMPInteger FromBN(const BIGNUM* b) {
    char* h = BN_bn2hex(b);
    PMPInteger x = Hex(h);
    OPENSSL_free(h);
    return x;
}

// Builds a random number of exactly the given bit length. The bytes come from the test generator
// and are masked down to bits, then the top bit is forced so the length is exact. With odd set,
// bit 0 is forced as well, as the odd moduli below need. For bits = 31: 4 bytes are drawn, masked
// to 31 bits, and bit 30 is set.
BNPtr RandomBN(int bits, bool odd = false) {
    BNPtr b(BN_new());
    // (bits + 7) / 8 rounds up to whole bytes, e.g. 521 bits gives 66 bytes; the mask on the next
    // lines drops the 7 surplus bits.
    std::string bytes((bits + 7) / 8, '\0');
    for (auto& c : bytes) c = char(TestRng()());
    BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()), b.get());
    BN_mask_bits(b.get(), bits);
    BN_set_bit(b.get(), bits - 1);
    if (odd) BN_set_bit(b.get(), 0);
    return b;
}

// Each pair sits at an edge of a width step, so both sides of every step are checked. For example,
// 18 bits still gives width 1 and 19 bits switches to 3, and so on up to width 8 from 3585 bits.
TEST(WindowWidth, FollowsExponentLength) {
    struct Case {
        uint32_t bits, w;
    } cases[] = {{0, 1}, {18, 1}, {19, 3}, {48, 3}, {49, 4}, {160, 4}, {161, 5}, {480, 5},
                 {481, 6}, {1344, 6}, {1345, 7}, {3584, 7}, {3585, 8}};
    for (auto c : cases) EXPECT_EQ(MPWindowWidth(c.bits), c.w) << c.bits;
}

TEST(ExpMod, KnownAnswers) {
    // 3^5 = 243 = 34 x 7 + 5, so the first answer is 5. Any base to the power 0 is 1 modulo 7.
    // Every value modulo 1 is 0.
    TMP three(3), five(5), seven(7), zero(0), one(1);
    TMP r;
    MPExpMod(three, five, seven, r.P);
    EXPECT_EQ(ToDec(r), "5");
    MPExpMod(three, zero, seven, r.P);
    EXPECT_EQ(ToDec(r), "1");
    MPExpMod(three, five, one, r.P);
    EXPECT_EQ(ToDec(r), "0");
    // 3^5 mod 7 with exponents padded to reach each window width
    for (uint32_t pad : {0u, 20u, 50u, 170u, 500u, 1400u, 3600u}) {
        // The pads push the exponent past each width boundary of the table above. The exponent 5
        // has 3 bits (width 1); pad 20 gives 23 bits (width 3), and 50, 170, 500, 1400 and 3600
        // give widths 4 to 8. So every window width meets libcrypto's BN_mod_exp on the same
        // exponent.
        TMP e(Dec("5"));
        MPShl(e.P, pad);  // 5 x 2^pad: 3^(5 x 2^pad) mod 7 against the oracle below
        BNPtr be(BN_new()), bm(BN_new()), bb(BN_new()), br(BN_new());
        BN_set_word(be.get(), 5);
        BN_lshift(be.get(), be.get(), int(pad));
        BN_set_word(bm.get(), 7);
        BN_set_word(bb.get(), 3);
        BN_CTX* ctx = BN_CTX_new();
        BN_mod_exp(br.get(), bb.get(), be.get(), bm.get(), ctx);
        BN_CTX_free(ctx);
        MPExpMod(three, e, seven, r.P);
        EXPECT_EQ(ToHex(r), BNHex(br.get())) << pad;
    }
}

TEST(ExpMod, BaseAboveModulusOrNegativeIsReduced) {
    TMP base(Dec("-1000003")), e(Dec("3")), m(Dec("1000"));
    TMP r;
    MPExpMod(base, e, m, r.P);
    EXPECT_EQ(ToDec(r), "973");  // (-3)^3 mod 1000 = -27 mod 1000
}

TEST(ExpMod, AgreesWithOracleOnRandomOperands) {
    BN_CTX* ctx = BN_CTX_new();
    for (int bits : {31, 64, 200, 521, 1024}) {
        for (int i = 0; i < 3; ++i) {
            // The modulus is odd for i = 0 and 2 and may be even for i = 1, so both parities are
            // compared. The base is 7 bits longer than the modulus, which forces a reduction
            // before exponentiation.
            BNPtr m = RandomBN(bits, i % 2 == 0), b = RandomBN(bits + 7), e = RandomBN(bits);
            BNPtr want(BN_new());
            BN_mod_exp(want.get(), b.get(), e.get(), m.get(), ctx);
            TMP mm(FromBN(m.get())), bb(FromBN(b.get())), ee(FromBN(e.get())), r;
            MPExpMod(bb, ee, mm, r.P);
            EXPECT_EQ(ToHex(r), BNHex(want.get())) << bits << " start " << TestRngStart();
            // R may be the base's own variable
            MPExpMod(bb, ee, mm, bb.P);
            EXPECT_EQ(ToHex(bb), BNHex(want.get()));
            TMP p2;
            // 2^e mod m is checked against BN_mod_exp with base 2, reusing want.
            MPPow2Mod(ee, mm, p2.P);
            BNPtr two(BN_new());
            BN_set_word(two.get(), 2);
            BN_mod_exp(want.get(), two.get(), e.get(), m.get(), ctx);
            EXPECT_EQ(ToHex(p2), BNHex(want.get()));
            // The result keeps as many limbs as the modulus, not the fewest its value needs.
            EXPECT_EQ(p2->Size, mm->Size);
        }
    }
    BN_CTX_free(ctx);
}

TEST(Pow2Mod, KnownAnswer) {
    // 2^10 = 1024, and 1024 mod 1000 = 24.
    TMP e(10), n(1000), r;
    MPPow2Mod(e, n, r.P);
    EXPECT_EQ(ToDec(r), "24");
}

TEST(ExpMod, EveryPowerModuloOneIsZero) {
    // an empty exponent too: 1 is no residue modulo 1
    for (const char* exp : {"0", "1", "5", "123456789012345678901234567890"}) {
        // The exponent "0" is included: modulo 1 even x^0 must come out 0, not 1.
        for (const char* base : {"0", "1", "3", "-7"}) {
            // r starts at 5, so a call that left r untouched would fail the check.
            TMP b(Dec(base)), e(Dec(exp)), one(1), r(5);
            MPExpMod(b, e, one, r.P);
            EXPECT_EQ(ToDec(r), "0") << base << "^" << exp;
        }
        TMP e(Dec(exp)), one(1), r(5);
        MPPow2Mod(e, one, r.P);
        EXPECT_EQ(ToDec(r), "0") << "2^" << exp;
        // Modulo 1 the result still has the modulus's limb count.
        EXPECT_EQ(r.P->Size, one.P->Size);
    }
}

TEST(GCD, KnownAnswersAndRefusals) {
    TMP a(12), b(18), g;
    // gcd(12, 18) = 6.
    MPBinaryGCD(a, b, g.P);
    EXPECT_EQ(ToDec(g), "6");
    TMP z(0), five(5), neg(-4);
    // Zero and negative operands are refused with an assertion instead of being answered.
    EXPECT_EQ(AssertMessageOf([&] { MPBinaryGCD(z, five, g.P); }), "Invalid argument for MPBinaryGCD");
    EXPECT_EQ(AssertMessageOf([&] { MPBinaryGCD(neg, five, g.P); }), "Invalid argument for MPBinaryGCD");
    BN_CTX* ctx = BN_CTX_new();
    for (int i = 0; i < 50; ++i) {
        // Both numbers, 20 to 619 bits long, are multiplied by a common 40-bit factor k. So the
        // gcd is at least k, and the binary method has a large shared part to find.
        BNPtr x = RandomBN(20 + int(TestRng()() % 600)), y = RandomBN(20 + int(TestRng()() % 600)), k = RandomBN(40);
        BN_mul(x.get(), x.get(), k.get(), ctx);
        BN_mul(y.get(), y.get(), k.get(), ctx);
        BNPtr want(BN_new());
        BN_gcd(want.get(), x.get(), y.get(), ctx);
        TMP xx(FromBN(x.get())), yy(FromBN(y.get())), gg;
        MPBinaryGCD(xx, yy, gg.P);
        EXPECT_EQ(ToHex(gg), BNHex(want.get())) << TestRngStart();
    }
    BN_CTX_free(ctx);
}

TEST(Inverse, KnownAnswersAndNonInvertibleGivesZero) {
    struct Case {
        int32_t a, m;
        const char* inv;
    } cases[] = {{3, 7, "5"}, {2, 4, "0"}, {10, 7, "5"}, {-3, 7, "2"}, {6, 9, "0"}, {1, 2, "1"}};
    // Case (3, 7): 3 x 5 = 15 ≡ 1. Case (10, 7): 10 reduces to 3. Case (-3, 7): -3 ≡ 4, and 4 x 2
    // = 8 ≡ 1. Cases (2, 4) and (6, 9) share a factor (2 and 3), so the expected answer is "0".
    // Case (1, 2) uses the smallest modulus.
    for (auto c : cases) {
        TMP a(c.a), m(c.m), r(0);
        MPInvMod(a, m, r.P);
        EXPECT_EQ(ToDec(r), c.inv) << c.a << " mod " << c.m;
        TMP rb;
        // Only odd moduli go to the binary method; 4 and 2 are the even moduli in the table.
        if (c.m % 2) {
            MPBinaryInvMod(a, m, rb.P);
            EXPECT_EQ(ToDec(rb), c.inv) << "binary " << c.a << " mod " << c.m;
        } else {  // the binary method needs an odd modulus: refused, never a wrong inverse
            EXPECT_EQ(AssertMessageOf([&] { MPBinaryInvMod(a, m, rb.P); }), "MPBinaryInvMod: even modulus")
                << c.a << " mod " << c.m;
        }
    }
    {  // 3 is invertible modulo 10 (its inverse is 7), yet the binary method still refuses
        TMP a(3), m(10), r;
        EXPECT_EQ(AssertMessageOf([&] { MPBinaryInvMod(a, m, r.P); }), "MPBinaryInvMod: even modulus");
        MPInvMod(a, m, r.P);
        EXPECT_EQ(ToDec(r), "7");
    }
    // With a nil result variable and the non-invertible pair (2, 4), the variable is expected to
    // stay nil, so no zero record is allocated for it.
    TMP a(2), m(4);
    PMPInteger nil = nullptr;
    MPInvMod(a, m, nil);
    EXPECT_EQ(nil, nullptr);
}

TEST(Inverse, AgreesWithOracle) {
    BN_CTX* ctx = BN_CTX_new();
    for (int i = 0; i < 60; ++i) {
        int bits = 33 + int(TestRng()() % 1000);
        // The modulus is odd, as the binary method requires. a is one bit shorter, so it is
        // already below m. Pairs with no inverse are skipped.
        BNPtr m = RandomBN(bits, true), a = RandomBN(bits - 1);
        BNPtr want(BN_new());
        if (!BN_mod_inverse(want.get(), a.get(), m.get(), ctx)) continue;
        TMP mm(FromBN(m.get())), aa(FromBN(a.get())), r1, r2;
        MPInvMod(aa, mm, r1.P);
        MPBinaryInvMod(aa, mm, r2.P);
        EXPECT_EQ(ToHex(r1), BNHex(want.get())) << TestRngStart();
        EXPECT_EQ(ToHex(r2), BNHex(want.get())) << TestRngStart();
        // MPMulInvMod multiplies x in place by the inverse of aa modulo mm. Starting from a copy
        // of aa, the product must be 1.
        TMP x(MPCopy(aa));
        MPMulInvMod(x.P, aa, mm);
        EXPECT_EQ(ToDec(x), "1");
    }
    BN_CTX_free(ctx);
}

TEST(Jacobi, KnownAnswersAndOracle) {
    struct Case {
        int32_t a, n, j;
    } cases[] = {{2, 7, 1}, {3, 7, -1}, {7, 7, 0}, {5, 1, 1}, {-1, 7, -1}, {1001, 9907, -1}, {19, 45, 1}};
    // Case (2, 7) is 1 because 3^2 = 9 ≡ 2. Case (3, 7) is -1 because 3 is no square modulo 7.
    // Case (7, 7) shares a factor, giving 0. Modulus 1 gives 1 for any a. Case (-1, 7) is -1 since
    // 7 ≡ 3 mod 4. Case (19, 45) has a composite denominator: (19/9)(19/5) = 1 x (4/5) = 1.
    for (auto c : cases) {
        TMP a(c.a), n(c.n);
        EXPECT_EQ(MPJacobi(a, n), c.j) << c.a << "/" << c.n;
    }
    BN_CTX* ctx = BN_CTX_new();
    for (int i = 0; i < 100; ++i) {
        // Denominators are odd and at least 3 bits. For odd n, BN_kronecker equals the Jacobi
        // symbol, so it serves as the oracle.
        BNPtr n = RandomBN(3 + int(TestRng()() % 300), true), a = RandomBN(2 + int(TestRng()() % 300));
        TMP nn(FromBN(n.get())), aa(FromBN(a.get()));
        EXPECT_EQ(MPJacobi(aa, nn), BN_kronecker(a.get(), n.get(), ctx)) << TestRngStart();
    }
    BN_CTX_free(ctx);
}

TEST(SquareRoot, EachClassOfPrime) {
    struct Case {
        int32_t a, p;
        bool found;
        int32_t r1, r2;
    } cases[] = {{2, 7, true, 3, 4}, {3, 13, true, 4, 9}, {2, 17, true, 6, 11}, {3, 17, false, 0, 0},
                 {0, 17, true, 0, 0}};
    // 7 ≡ 3 mod 4, 13 ≡ 5 mod 8 and 17 ≡ 1 mod 8 cover every prime class. The roots check out: 3^2
    // = 9 ≡ 2 (mod 7), 4^2 = 16 ≡ 3 (mod 13), 6^2 = 36 ≡ 2 (mod 17). 3 is no square modulo 17, and
    // 0's root is 0. Either root of a pair is accepted.
    for (auto c : cases) {
        TMP a(c.a), p(c.p), r;
        bool ok = MPSqrtModPrime2(a, p, r.P);
        EXPECT_EQ(ok, c.found) << c.a << " mod " << c.p;
        if (ok) {
            std::string v = ToDec(r);
            EXPECT_TRUE(v == std::to_string(c.r1) || v == std::to_string(c.r2)) << v;
        }
    }
    TMP a(2), even(16), r;
    // 16 is even and is refused before any root is sought.
    EXPECT_EQ(AssertMessageOf([&] { MPSqrtModPrime2(a, even, r.P); }), "MPSqrtModPrime2: An even integer cannot be a prime.");
}

TEST(SquareRoot, ZeroHasTheRootZeroForEveryClassOfPrime) {
    // 3 mod 4, 5 mod 8 and 1 mod 8 (the last one took the Lucas search, which fails on 0)
    for (const char* ph : {"7", "13", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF000000000000000000000001",
                           "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFED"}) {
        // Besides 0 itself, p and 8p are also zero modulo p. So the value must be reduced first,
        // and the answer must be 0 in every class.
        TMP p(Hex(ph));
        TMP zero(0), multiple(MPCopy(p));
        MPShl(multiple.P, 3);
        for (PMPInteger a : {zero.P, p.P, multiple.P}) {
            // r starts at 5, so the result has to be written.
            TMP r(5);
            EXPECT_TRUE(MPSqrtModPrime2(a, p, r.P)) << ph;
            EXPECT_EQ(ToDec(r), "0") << ph;
        }
    }
}

TEST(SquareRoot, LargePrimesOfEveryClass) {
    // primes = 3 mod 4, 5 mod 8 and 1 mod 8
    const char* primes[] = {
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFF0000000000000000FFFFFFFF",
        "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFED",
        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF000000000000000000000001"};
    for (const char* ph : primes) {
        TMP p(Hex(ph));
        for (int i = 0; i < 5; ++i) {
            TMP x;
            // x is drawn below p with no lower bound, and a = x^2 mod p is a square by
            // construction, so a root must exist. The root found may be x or p - x, so the check
            // squares it instead of comparing it with x.
            MPRandomBound(x.P, nullptr, p);
            TMP a;
            MPMulMod2(x, x, p, a.P);
            TMP r;
            ASSERT_TRUE(MPSqrtModPrime2(a, p, r.P)) << ph;
            TMP sq;
            MPMulMod2(r, r, p, sq.P);
            EXPECT_EQ(MPCompare(sq, a), 0) << ph << " start " << TestRngStart();
        }
    }
}

TEST(LucasSequence, RefusesZeroIndex) {
    TMP n(17), p(3), q(1), k(0), qk, vk;
    EXPECT_EQ(AssertMessageOf([&] { MPLucasSequence(n, p, q, qk.P, vk.P, k); }), "K must be non-zero");
    TMP k5(5);
    MPLucasSequence(n, p, q, qk.P, vk.P, k5);
    // V(3,1): 2, 3, 7, 18, 47, 123 -> 123 mod 17 = 4
    EXPECT_EQ(ToDec(vk), "4");
}

TEST(GarnerCRT, CombinesResiduesAndReportsCommonDivisors) {
    TMP m3(3), m5(5), m7(7), r2(2), r3(3), r2b(2);
    TMP x;
    // 23 ≡ 2 (mod 3), 23 ≡ 3 (mod 5) and 23 ≡ 2 (mod 7). Since 23 < 105, the product of the
    // moduli, it is the one solution in range.
    MPGarnerCRT(x.P, {m3, m5, m7}, {r2, r3, r2b});
    EXPECT_EQ(ToDec(x), "23");
    TMP m6(6), m9(9), a(1), b(2);
    TMP y;
    // 6 and 9 share the factor 3; the message names the pair by index, the later one first.
    EXPECT_EQ(AssertMessageOf([&] { MPGarnerCRT(y.P, {m6, m9}, {a, b}); }),
              "MPGarnerCRT: Residue number 1 and 0 have a divisor in common");
    // Two moduli with one residue are refused.
    EXPECT_EQ(AssertMessageOf([&] { MPGarnerCRT(y.P, {m6, m9}, {a}); }), "MPGarnerCRT: Operand size mismatch");
}

TEST(RandomIntegers, BoundsAndHighBit) {
    TMP ten(10), eleven(11), x;
    for (int i = 0; i < 20; ++i) {
        // The lower bound is inclusive and the upper bound exclusive, so [10, 11) allows only 10
        // on every draw.
        MPRandomBound(x.P, ten, eleven);
        EXPECT_EQ(ToDec(x), "10");
    }
    TMP ub(Dec("1000000000000000000000"));
    for (int i = 0; i < 200; ++i) {
        // With a nil lower bound the results are non-negative and below the upper bound.
        MPRandomBound(x.P, nullptr, ub);
        EXPECT_LT(MPCompare(x, ub), 0);
        EXPECT_GE(x->Sign, 0);
    }
    for (uint32_t bits : {2u, 31u, 32u, 33u, 100u}) {
        // MPMSB counts bits from 1, so 32 bits fill one limb and 33 bits need (33 + 31) / 32 = 2
        // limbs.
        MPRandomHighBit(x.P, bits);
        EXPECT_EQ(MPMSB(x), bits);
        EXPECT_EQ(x->Size, (bits + 31) / 32);
    }
    EXPECT_EQ(AssertMessageOf([&] { MPRandomHighBit(x.P, 0); }), "HighBit must be non-zero.");
    EXPECT_EQ(AssertMessageOf([&] { MPRandomBound(x.P, eleven, ten); }), "XMin must be less than XUBound");
}

TEST(MontgomeryConstants, WordInverseAndRadixPowers) {
    // 3 x 0xAAAAAAAB = 0x200000001, which is 1 modulo 2^32.
    EXPECT_EQ(MPWordInverse(3), 0xAAAAAAABu);
    // The inverse is taken modulo 2^32, so the wrapped 32-bit product is 1; 0xFFFFFFFF is its own
    // inverse, as (-1)(-1) = 1.
    for (uint32_t v : {1u, 0xFFFFFFFFu, 12345677u}) EXPECT_EQ(v * MPWordInverse(v), 1u);
    // 4 is even and has no inverse modulo 2^32, so an exception of some kind is expected.
    EXPECT_NE(AssertMessageOf([] { MPWordInverse(4); }), "(no exception)");
    TMP m(Hex("FFFFFFFFFFFFFFC5")), r1, r2;
    uint32_t n0 = 0;
    // 2^64 ≡ 59 (0x3B) modulo this m, and r2 = 59^2 = 3481. n0 must satisfy n0 x m ≡ -1 mod 2^32;
    // m's low word is 0xFFFFFFC5, and 0xFFFFFFFF is -1.
    MPMontgomeryConstants(m, r1.P, r2.P, n0);
    EXPECT_EQ(ToHex(r1), "3B");  // 2^64 mod (2^64 - 59)
    EXPECT_EQ(ToDec(r2), "3481");
    EXPECT_EQ(n0 * 0xFFFFFFC5u, 0xFFFFFFFFu);
}

}  // namespace
