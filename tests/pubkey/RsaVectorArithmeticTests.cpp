// The private and public operations on the processor's vector multiply-add
// instructions give what the general big-integer routines give, for every
// size, representation and edge operand (run only where the processor has them).
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "PubkeyTestSupport.h"
#include "mpint/MpArith.h"
#include "pubkey/PkInternal.h"

using namespace pubkey;
using namespace pktest;
using mpint::PMPInteger;

namespace {

// While one of these lives, the private and public operations take the general big-integer
// routines. Its destructor turns the vector path back on whatever the setting was before, so the
// scope alone decides which path runs.
struct TVectorOff {
    TVectorOff() { SetIFVectorArithmeticEnabled(false); }
    ~TVectorOff() { SetIFVectorArithmeticEnabled(true); }
};

// Returns a random odd number with the top bit of its leading octet set. For example, 100 bits
// gives 13 octets, the first at least 0x80 and the last odd. Oddness matters because the vector
// path declines even moduli, as the first test checks.
PMPInteger RandomOdd(uint32_t bits) {
    std::string b = RandomBytes((bits + 7) / 8);
    b[0] = char(uint8_t(b[0]) | 0x80);
    b.back() = char(b.back() | 1);
    PMPInteger x = nullptr;
    mpint::UBase256ToMPInt(x, b.data(), uint32_t(b.size()), bits);
    return x;
}

}  // namespace

// Twelve sizes, each with three rounds. Round 0 pairs a full-size base with a 3-octet exponent.
// Round 1 uses a base 8 octets longer than the modulus. Round 2 uses a zero base with a full-size
// exponent. Every result is compared with MPExpMod.
TEST(RsaVectorArithmetic, ExponentiationsAgreeWithTheGeneralRoutine) {
    if (!IFVectorArithmeticSupported()) GTEST_SKIP() << "the processor lacks the vector multiply-add instructions";
    // Moduli around every register boundary, bases above and below them, exponents of every kind.
    for (uint32_t bits : {64u, 100u, 415u, 416u, 417u, 1023u, 1024u, 1031u, 2048u, 3072u, 4096u, 4158u}) {
        SCOPED_TRACE(bits);
        TInt m, r1, r2;
        m.P = RandomOdd(bits);
        for (int round = 0; round < 3; ++round) {
            TInt base, exp;
            std::string bb = RandomBytes((bits + 7) / 8 + (round == 1 ? 8 : 0));
            mpint::UBase256ToMPInt(base.P, bb.data(), uint32_t(bb.size()));
            // The comma expression frees the random base before putting zero in its place.
            if (round == 2) base.P = (mpint::MPDealloc(base.P), mpint::MPIntFromInt(0));
            std::string eb = RandomBytes(round == 0 ? 3 : (bits + 7) / 8);
            mpint::UBase256ToMPInt(exp.P, eb.data(), uint32_t(eb.size()));
            mpint::MPExpMod(base.P, exp.P, m.P, r1.P);
            for (bool secret : {true, false}) {
                // Both settings of the secret flag must reproduce the general result.
                ASSERT_TRUE(detail::VectorExpMod(base.P, exp.P, m.P, secret, r2.P));
                EXPECT_EQ(mpint::MPIntToHexStr(r2.P), mpint::MPIntToHexStr(r1.P)) << round << secret;
            }
        }
        // Exponents 0 and 1.
        for (int32_t e : {0, 1}) {
            // A base of 12345 with exponents 0 and 1 checks the results 1 and 12345 mod m, without
            // the ladder looping.
            TInt exp, base;
            exp.P = mpint::MPIntFromInt(e);
            base.P = mpint::MPIntFromInt(12345);
            mpint::MPExpMod(base.P, exp.P, m.P, r1.P);
            ASSERT_TRUE(detail::VectorExpMod(base.P, exp.P, m.P, true, r2.P));
            EXPECT_EQ(mpint::MPIntToHexStr(r2.P), mpint::MPIntToHexStr(r1.P)) << e;
        }
    }
    // Even and oversized moduli are left to the general routine.
    TInt even, big, base, exp, r;
    // 2^20 is even, and 4200 bits is above the largest size accepted earlier (4158). A false
    // return means the vector routine declined, and the general routine should be used.
    even.P = mpint::MPIntFromInt(1 << 20);
    big.P = RandomOdd(4200);
    base.P = mpint::MPIntFromInt(3);
    exp.P = mpint::MPIntFromInt(5);
    EXPECT_FALSE(detail::VectorExpMod(base.P, exp.P, even.P, true, r.P));
    EXPECT_FALSE(detail::VectorExpMod(base.P, exp.P, big.P, true, r.P));
}

// VectorExpMod2 raises one base to two exponents under two moduli in one pass. Pairs such as
// 520/4100 make the shorter modulus run on the longer one's limb count.
TEST(RsaVectorArithmetic, SideBySidePairsOfUnequalModuliAgreeWithTheGeneralRoutine) {
    if (!IFVectorArithmeticSupported()) GTEST_SKIP() << "the processor lacks the vector multiply-add instructions";
    // Pairs whose moduli need different limb counts run on the longer one's.
    const std::pair<uint32_t, uint32_t> pairs[] = {{1024, 1024}, {1024, 1036}, {1000, 1100}, {2047, 1024}, {520, 4100}};
    for (auto [bits1, bits2] : pairs) {
        SCOPED_TRACE(std::to_string(bits1) + "/" + std::to_string(bits2));
        TInt m1, m2, base, e1, e2, want1, want2, got1, got2;
        m1.P = RandomOdd(bits1);
        m2.P = RandomOdd(bits2);
        // The base is 4 octets longer than the larger modulus, so both exponentiations must reduce
        // it first.
        std::string bb = RandomBytes(std::max(bits1, bits2) / 8 + 4);
        std::string eb1 = RandomBytes(bits1 / 8), eb2 = RandomBytes(bits2 / 8);
        mpint::UBase256ToMPInt(base.P, bb.data(), uint32_t(bb.size()));
        mpint::UBase256ToMPInt(e1.P, eb1.data(), uint32_t(eb1.size()));
        mpint::UBase256ToMPInt(e2.P, eb2.data(), uint32_t(eb2.size()));
        mpint::MPExpMod(base.P, e1.P, m1.P, want1.P);
        mpint::MPExpMod(base.P, e2.P, m2.P, want2.P);
        ASSERT_TRUE(detail::VectorExpMod2(base.P, e1.P, m1.P, e2.P, m2.P, got1.P, got2.P));
        EXPECT_EQ(mpint::MPIntToHexStr(got1.P), mpint::MPIntToHexStr(want1.P));
        EXPECT_EQ(mpint::MPIntToHexStr(got2.P), mpint::MPIntToHexStr(want2.P));
    }
}

// Eleven 2048-bit moduli, each raised to 65537 three times in turn. A modulus met again must find
// its own kept constants, not those of another one that took its place.
TEST(RsaVectorArithmetic, PublicModuliMetAgainAndAgainKeepTheirOwnConstants) {
    if (!IFVectorArithmeticSupported()) GTEST_SKIP() << "the processor lacks the vector multiply-add instructions";
    // More moduli than are kept, two of them alike but for their top octet,
    // each met several times in turns.
    std::vector<TInt> moduli(11);
    for (TInt& m : moduli) m.P = RandomOdd(2048);
    std::string top(256, '\0');
    // moduli[1] is moduli[0] with bit 0x40 of its top octet flipped. Bit 0x80 stays set, so it is
    // still 2048 bits and odd. A lookup that looked only at lower octets would mix the two up.
    mpint::MPIntToUBase256Buf(moduli[0].P, reinterpret_cast<uint8_t*>(top.data()), 256);
    top[0] = char(uint8_t(top[0]) ^ 0x40);
    // The old value is freed and the pointer nulled before the conversion writes a fresh integer.
    // RandomOdd follows the same pattern.
    mpint::MPDealloc(moduli[1].P);
    moduli[1].P = nullptr;
    mpint::UBase256ToMPInt(moduli[1].P, top.data(), 256);
    TInt e;
    e.P = mpint::MPIntFromInt(65537);
    for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < moduli.size(); ++i) {
            TInt base, r1, r2;
            std::string bb = RandomBytes(255);
            mpint::UBase256ToMPInt(base.P, bb.data(), uint32_t(bb.size()));
            mpint::MPExpMod(base.P, e.P, moduli[i].P, r1.P);
            ASSERT_TRUE(detail::VectorExpMod(base.P, e.P, moduli[i].P, false, r2.P));
            EXPECT_EQ(mpint::MPIntToHexStr(r2.P), mpint::MPIntToHexStr(r1.P)) << round << " " << i;
        }
}

// This test runs even without the vector instructions, and then both modes use the general path.
// Mode 0 leaves the vector path on and mode 1 turns it off. PKCS#1 v1.5 signing is deterministic,
// so both signatures must match octet for octet.
TEST(RsaVectorArithmetic, SignaturesAndDecryptionAreTheSameBothWays) {
    for (uint32_t bits : {1024u, 2048u, 3072u, 4096u}) {
        SCOPED_TRACE(bits);
        TKeyPair& k = OpenSSLKey(bits);
        std::string digest = Digest(crypto::haSHA256, "both ways " + std::to_string(bits));
        std::string msg = RandomBytes(40);
        std::string ct = OsslEncrypt(k.Evp, 1 /* RSA_PKCS1_PADDING */, nullptr, "", msg);
        std::string sigs[2];
        for (int mode = 0; mode < 2; ++mode) {
            // The switch is held only in mode 1, and it lasts for that iteration's signing and
            // decryption.
            std::unique_ptr<TVectorOff> off(mode ? new TVectorOff : nullptr);
            sigs[mode] = Sign(k.Priv, ssEMSA3, crypto::haSHA256, digest);
            EXPECT_TRUE(Verify(k.Pub, ssEMSA3, crypto::haSHA256, digest, sigs[mode]));
            std::string out(40, '\0');
            EXPECT_TRUE(IFESDecryptionExpecting(k.Priv, ct.data(), int32_t(ct.size()), nullptr, 0, crypto::haSHA1,
                                                crypto::haSHA1, esPKCS1v15, out.data(), 40));
            EXPECT_EQ(out, msg);
        }
        EXPECT_EQ(Hex(sigs[0]), Hex(sigs[1]));
        EXPECT_TRUE(OsslVerify(k.Evp, 1, EVP_sha256(), digest, sigs[0]));
    }
}

namespace {

// A number below n of n's size, from the tests' seeded generator.
PMPInteger RandomBelow(PMPInteger n) {
    // Uses n's octet length and halves the leading octet. For a 2048-bit n that gives 256 octets
    // with the first at most 0x7F. The result is then below 2^2047, which is at most n.
    uint32_t bytes = (mpint::MPMSB(n) + 7) / 8;
    std::string b = RandomBytes(bytes);
    b[0] = char(uint8_t(b[0]) >> 1);
    PMPInteger x = nullptr;
    mpint::UBase256ToMPInt(x, b.data(), uint32_t(b.size()));
    return x;
}

// A failed IFDP_RSA is recorded by EXPECT_TRUE, but the hex of whatever m holds is still returned.
std::string PrivateHex(TIFPrivateKey& key, PMPInteger c) {
    TInt m;
    EXPECT_TRUE(IFDP_RSA(key, c, m.P));
    return mpint::MPIntToHexStr(m.P);
}

}  // namespace

// Two records are loaded from the same DER. slow is always run with the vector path off, to give
// the expected value. fast is run with it on, and in rounds 2 and 5 also with it off. This checks
// that kept State does not disturb the general path.
TEST(RsaVectorArithmetic, RunsOfPrivateOperationsAgreeWithTheGeneralPath) {
    if (!IFVectorArithmeticSupported()) GTEST_SKIP() << "the processor lacks the vector multiply-add instructions";
    // Every register layout the primes and moduli take (256-bit registers for
    // 512- and 1024-bit primes, 512-bit ones for 1536 and 2048), with the kept
    // constants and blinding pair carried through a run of calls, and the
    // general path switched on and off between calls on the same record.
    for (uint32_t bits : {1024u, 2048u, 3072u, 4096u}) {
        SCOPED_TRACE(bits);
        TKeyPair& k = OpenSSLKey(bits);
        TIFPrivateKey fast, slow;
        ASSERT_TRUE(LoadPKCS1(k.Der, fast));
        ASSERT_TRUE(LoadPKCS1(k.Der, slow));
        for (int round = 0; round < 8; ++round) {
            TInt c(RandomBelow(k.Pub.N));
            std::string want;
            {
                TVectorOff off;
                want = PrivateHex(slow, c.P);
            }
            EXPECT_EQ(PrivateHex(fast, c.P), want) << round;
            // After a vector private operation the record's State must be non-null. After
            // IFDeallocPrivateKey it must be null.
            EXPECT_TRUE(fast.State) << "the vector path keeps its constants in the record";
            if (round % 3 == 2) {
                TVectorOff off;
                EXPECT_EQ(PrivateHex(fast, c.P), want) << round << " general path on the same record";
            }
        }
        IFDeallocPrivateKey(fast);
        EXPECT_FALSE(fast.State) << "released with the key";
    }
}

// The record is first used with key a, so it holds a's constants. Then P, Q, DP, DQ, QInv and E
// are overwritten in place with b's values. Results must then match b's general-path answer, which
// only holds if the stale constants are noticed and dropped.
TEST(RsaVectorArithmetic, ARecordWhoseIntegersChangeDropsWhatItKept) {
    if (!IFVectorArithmeticSupported()) GTEST_SKIP() << "the processor lacks the vector multiply-add instructions";
    // Same-sized keys: the kept constants of the first must not serve the
    // second, whose integers are put into the record in place.
    TKeyPair& a = OpenSSLKey(2048);
    TKeyPair& b = OurKey(2048);
    TIFPrivateKey key;
    ASSERT_TRUE(LoadPKCS1(a.Der, key));
    TInt c(RandomBelow(a.Pub.N));
    EXPECT_EQ(PrivateHex(key, c.P), PrivateHex(a.Priv, c.P));
    for (auto [from, to] : {std::pair{b.Priv.P, &key.P}, {b.Priv.Q, &key.Q}, {b.Priv.DP, &key.DP},
                            {b.Priv.DQ, &key.DQ}, {b.Priv.QInv, &key.QInv}, {b.Priv.E, &key.E}})
        mpint::MPAssign(from, *to);
    for (int round = 0; round < 3; ++round) {
        TInt d(RandomBelow(b.Pub.N));
        std::string want;
        {
            TVectorOff off;
            want = PrivateHex(b.Priv, d.P);
        }
        EXPECT_EQ(PrivateHex(key, d.P), want) << round;
    }
}

TEST(RsaVectorArithmetic, CarriesRippleThroughEveryLane) {
    if (!IFVectorArithmeticSupported()) GTEST_SKIP() << "the processor lacks the vector multiply-add instructions";
    // Moduli and bases of all-ones limbs make the products' limbs land on
    // 2^52 - 1 and carry through long runs of lanes.
    auto ones = [](uint32_t bits) {
        std::string b((bits + 7) / 8, char(0xFF));
        if (bits % 8) b[0] = char((1u << (bits % 8)) - 1);
        PMPInteger x = nullptr;
        mpint::UBase256ToMPInt(x, b.data(), uint32_t(b.size()));
        return x;
    };
    for (uint32_t bits : {511u, 512u, 1023u, 1024u, 1040u, 1536u, 2047u, 2048u, 4095u}) {
        SCOPED_TRACE(bits);
        TInt m(ones(bits)), m2(RandomOdd(bits)), one(mpint::MPIntFromInt(1));
        TInt bases[3];
        // m - 1, which is -1 mod m, so even powers give 1 and odd ones give m - 1.
        mpint::MPSub2(m.P, one.P, bases[0].P);  // -1
        // Besides -1, the bases are an all-ones number of about half the modulus's size plus 13
        // bits, and one a single bit shorter than m.
        bases[1].P = ones(bits / 2 + 13);
        bases[2].P = ones(bits - 1);
        for (TInt& base : bases) {
            // The exponent is min(bits - 3, 300) one-bits, for example 300 ones at 512 bits and
            // 508 at 511.
            TInt exp(ones(std::min(bits - 3, 300u))), want, got, want2, got2;
            mpint::MPExpMod(base.P, exp.P, m.P, want.P);
            mpint::MPExpMod(base.P, exp.P, m2.P, want2.P);
            for (bool secret : {true, false}) {
                ASSERT_TRUE(detail::VectorExpMod(base.P, exp.P, m.P, secret, got.P));
                EXPECT_EQ(mpint::MPIntToHexStr(got.P), mpint::MPIntToHexStr(want.P)) << secret;
            }
            // The all-ones modulus is paired with a random odd one of the same size, so the
            // carries run alongside an ordinary lane.
            ASSERT_TRUE(detail::VectorExpMod2(base.P, exp.P, m.P, exp.P, m2.P, got.P, got2.P));
            EXPECT_EQ(mpint::MPIntToHexStr(got.P), mpint::MPIntToHexStr(want.P));
            EXPECT_EQ(mpint::MPIntToHexStr(got2.P), mpint::MPIntToHexStr(want2.P));
        }
    }
}
