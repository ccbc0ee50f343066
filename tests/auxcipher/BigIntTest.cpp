// Big integers: the library's own behaviours, and random differential runs
// against OpenSSL's BIGNUM for the arithmetic.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/err.h>

#include <algorithm>
#include <memory>

#include "OracleTools.h"
#include "auxcipher/AxBigInt.h"
#include "auxcipher/AxErrors.h"
#include "auxcipher/AxRandom.h"

using namespace auxcipher;
using namespace axtest;

namespace {

using TBn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

// Big-endian magnitude bytes into our number (least significant first).
void Load(TAxBigInt& n, std::string be) {
    std::reverse(be.begin(), be.end());
    n.LoadBytes(be.data(), int32_t(be.size()));
}

TBn ToBn(const std::string& be) {
    // BN_bin2bn reads big-endian bytes, which is the order the byte strings use here.
    return TBn(BN_bin2bn(reinterpret_cast<const unsigned char*>(be.data()), int(be.size()), nullptr), BN_free);
}

std::string BnHex(const BIGNUM* b) {
    // The BN_bn2hex output is lowercased, its sign is taken off and it is padded to an even digit
    // count. Zero, printed as 0, becomes 00, the same form OurHex gives.
    char* h = BN_bn2hex(b);
    std::string s(h);
    OPENSSL_free(h);
    std::transform(s.begin(), s.end(), s.begin(), ::tolower);
    const bool negative = !s.empty() && s[0] == '-';
    if (negative) s.erase(0, 1);
    if (s.size() % 2) s = "0" + s;
    return (negative ? "-" : "") + s;
}

std::string OurHex(const TAxBigInt& n) {
    // Trims a copy of the record, reverses its least-significant-first buffer into big-endian
    // order and adds a minus sign when the number is negative.
    TAxIntRecord r = n.Record();
    AxIntTrim(r);
    std::string s(reinterpret_cast<const char*>(r.Buffer.data()), size_t(r.Length));
    std::reverse(s.begin(), s.end());
    return (n.Negative() ? "-" : "") + Hex(s);
}

// Leading zero bytes are removed but one byte always remains, so zero stays the single byte 00 on
// both sides.
std::string Trimmed(std::string be) {
    while (be.size() > 1 && be[0] == 0) be.erase(be.begin());
    if (be.empty()) be = std::string(1, '\0');
    return be;
}

}  // namespace

TEST(AxBigInt, LoadStoreAndBytePositions) {
    std::mt19937 rng(3);
    std::string block = RandomBytes(rng, 16);
    block[15] = 0;  // a zero top byte stays until an operation trims it
    TAxBigInt n(16);
    // ByteCount keeps the zero top byte until MultiplyBy(one) trims it, from 16 to 15.
    n.LoadBytes(block.data(), 16);
    EXPECT_EQ(n.ByteCount(), 16);
    std::string back(16, '\0');
    EXPECT_EQ(n.StoreBytes(back.data(), 16), 16);
    EXPECT_EQ(back, block);
    TAxBigInt one(4);
    AxIntSetSmall(one.Record(), 1);
    n.MultiplyBy(one);
    EXPECT_EQ(n.ByteCount(), 15);

    TAxBigInt x(4);
    const uint8_t v[] = {0x34, 0x12};
    x.LoadBytes(v, 2);
    // ByteAt counts from 1 at the least significant byte, and a position past the value reads as
    // 0.
    EXPECT_EQ(x.ByteAt(1), 0x34);
    EXPECT_EQ(x.ByteAt(2), 0x12);
    EXPECT_EQ(x.ByteAt(3), 0);
    // The buffer grows to what is needed.
    x.AppendNumber(n);
    // x holds 2 bytes and n holds 15, so appending gives 17, beyond x's initial size of 4.
    EXPECT_EQ(x.ByteCount(), 17);
    EXPECT_GE(x.Record().Capacity, 17);
}

TEST(AxBigInt, PowModAndInverseEdgeCases) {
    TAxBigInt base(8), e(8), m(8);
    AxIntSetSmall(base.Record(), 12345);
    AxIntSetSmall(e.Record(), 0);
    AxIntSetSmall(m.Record(), 1000003);
    // Any base to the power 0 gives 1, and 0 to a positive power gives 0.
    base.PowMod(e, m);
    EXPECT_EQ(OurHex(base), "01");
    AxIntSetSmall(base.Record(), 0);
    AxIntSetSmall(e.Record(), 5);
    base.PowMod(e, m);
    EXPECT_EQ(OurHex(base), "00");

    const struct {
        uint32_t Value, Modulus;
        bool Ok;
        uint32_t Inverse;
    } inv[] = {{3, 7, true, 5}, {2, 4, false, 0}, {10, 17, true, 12}, {65537, 3120, true, 2753}, {6, 9, false, 0}};
    // Worked values: 3 times 5 is 15, which is 1 mod 7; 10 times 12 is 120, which is 1 mod 17;
    // 65537 times 2753 is 180423361, one more than 57828 times 3120. 2 mod 4 and 6 mod 9 share a
    // factor with the modulus, so no inverse exists.
    for (const auto& c : inv) {
        TAxBigInt a(8), mod(8);
        AxIntSetSmall(a.Record(), c.Value);
        AxIntSetSmall(mod.Record(), c.Modulus);
        EXPECT_EQ(a.InvertModulo(mod), c.Ok) << c.Value << " mod " << c.Modulus;
        if (c.Ok) {
            TAxBigInt expect(8);
            AxIntSetSmall(expect.Record(), c.Inverse);
            EXPECT_EQ(a.CompareWith(expect), 0) << c.Value << " mod " << c.Modulus;
        }
    }
}

TEST(AxBigInt, FailuresCarryTheLibraryTexts) {
    // Returns the failure text, or "no failure" when f returns normally, so each check names what
    // happened.
    auto message = [](auto&& f) -> std::string {
        try {
            f();
        } catch (const EAxError& e) {
            return e.what();
        }
        return "no failure";
    };
    TAxBigInt a(8), zero(8), big(8), empty(8);
    AxIntSetSmall(a.Record(), 5);
    AxIntSetSmall(zero.Record(), 0);
    AxIntSetSmall(big.Record(), 70000);
    EXPECT_EQ(message([&] {
                  TAxIntRecord q, r;
                  AxIntInit(q, 1);
                  AxIntInit(r, 1);
                  AxIntDivide(a.Record(), zero.Record(), q, r);
              }),
              "Division by zero");
    EXPECT_EQ(message([&] {
                  TAxIntRecord q;
                  AxIntInit(q, 1);
                  uint8_t rem;
                  AxIntDivideByte(a.Record(), 0, q, rem);
              }),
              "Division by zero");
    EXPECT_EQ(message([&] {
                  TAxIntRecord r;
                  AxIntInit(r, 1);
                  // Subtracting magnitudes needs the first to be at least the second, so 5 minus
                  // 70000 is refused.
                  AxIntSubtractMagnitude(a.Record(), big.Record(), r);
              }),
              "Subtraction error");
    // empty was never given a value.
    EXPECT_EQ(message([&] { a.MultiplyBy(empty); }), "No Number");
    // PowMod with a zero modulus fails like a division by zero.
    EXPECT_EQ(message([&] { a.PowMod(a, zero); }), "Division by zero");
}

TEST(AxBigInt, ComparisonPutsPositiveAboveNegativeAndOtherwiseComparesMagnitudes) {
    TAxBigInt p(4), n(4), small(4);
    AxIntSetSmall(p.Record(), 3);
    AxIntSetSmall(n.Record(), 300);
    // Sign 0 marks a number as negative here, which makes n -300 and small -2.
    n.Record().Sign = 0;
    AxIntSetSmall(small.Record(), 2);
    small.Record().Sign = 0;
    EXPECT_EQ(p.CompareWith(n), 1);
    EXPECT_EQ(n.CompareWith(p), -1);
    EXPECT_EQ(n.CompareWith(small), 1);  // magnitudes decide among negatives
}

TEST(AxBigInt, ArithmeticAgreesWithOpenSsl) {
    const unsigned start = 90210;
    std::mt19937 rng(start);
    BN_CTX* ctx = BN_CTX_new();
    for (int round = 0; round < 300; ++round) {
        // a has 1 to 40 bytes and b has 1 to 24; both are trimmed so that neither starts with a
        // zero byte.
        const std::string ab = Trimmed(RandomBytes(rng, 1 + rng() % 40));
        std::string bb = Trimmed(RandomBytes(rng, 1 + rng() % 24));
        // b is the divisor, so a zero value is replaced by 7.
        if (bb == std::string(1, '\0')) bb = "\x07";
        SCOPED_TRACE("start " + std::to_string(start) + " round " + std::to_string(round) + " a=" + Hex(ab) +
                     " b=" + Hex(bb));
        // r and q receive OpenSSL's results, and each TBn frees itself.
        TBn a = ToBn(ab), b = ToBn(bb), r(BN_new(), BN_free), q(BN_new(), BN_free);

        TAxBigInt x(8), y(8);
        Load(x, ab);
        Load(y, bb);
        TAxIntRecord res, rem;
        AxIntInit(res, 1);
        AxIntInit(rem, 1);

        AxIntAdd(x.Record(), y.Record(), res);
        BN_add(r.get(), a.get(), b.get());
        // tmp takes each result record so that OurHex can format it.
        TAxBigInt tmp(1);
        tmp.Record() = res;
        EXPECT_EQ(OurHex(tmp), BnHex(r.get())) << "add";

        // Both operands are non-negative, so whenever b exceeds a this checks the sign of the
        // result.
        AxIntSubtract(x.Record(), y.Record(), res);
        BN_sub(r.get(), a.get(), b.get());
        tmp.Record() = res;
        EXPECT_EQ(OurHex(tmp), BnHex(r.get())) << "subtract";

        AxIntMultiply(x.Record(), y.Record(), res);
        BN_mul(r.get(), a.get(), b.get(), ctx);
        tmp.Record() = res;
        EXPECT_EQ(OurHex(tmp), BnHex(r.get())) << "multiply";

        // Both operands are non-negative, so the quotient and remainder agree without depending on
        // a rounding rule for negatives.
        AxIntDivide(x.Record(), y.Record(), res, rem);
        BN_div(q.get(), r.get(), a.get(), b.get(), ctx);
        tmp.Record() = res;
        EXPECT_EQ(OurHex(tmp), BnHex(q.get())) << "quotient";
        tmp.Record() = rem;
        EXPECT_EQ(OurHex(tmp), BnHex(r.get())) << "remainder";

        // Shifts of 0 to 69 bits, each run on a fresh copy of x's record.
        const uint32_t bits = rng() % 70;
        TAxIntRecord s = x.Record();
        AxIntShiftRight(s, bits);
        BN_rshift(r.get(), a.get(), int(bits));
        tmp.Record() = s;
        EXPECT_EQ(OurHex(tmp), BnHex(r.get())) << "shift right " << bits;
        s = x.Record();
        AxIntShiftLeft(s, bits);
        BN_lshift(r.get(), a.get(), int(bits));
        tmp.Record() = s;
        EXPECT_EQ(OurHex(tmp), BnHex(r.get())) << "shift left " << bits;

        // Every tenth round also checks modular power and inverse against an odd modulus of at
        // least 3; setting the low bit of the last big-endian byte makes the modulus odd.
        if (round % 10 == 0) {
            std::string mb = Trimmed(RandomBytes(rng, 1 + rng() % 32));
            mb.back() |= 1;
            if (mb.size() == 1 && uint8_t(mb[0]) < 3) mb[0] = 3;
            const std::string eb = Trimmed(RandomBytes(rng, 1 + rng() % 16));
            TBn m = ToBn(mb), e = ToBn(eb);
            TAxBigInt base(8), ex(8), mod(8);
            Load(base, ab);
            Load(ex, eb);
            Load(mod, mb);
            base.PowMod(ex, mod);
            BN_mod_exp(r.get(), a.get(), e.get(), m.get(), ctx);
            EXPECT_EQ(OurHex(base), BnHex(r.get())) << "powmod m=" << Hex(mb) << " e=" << Hex(eb);

            TAxBigInt v(8);
            Load(v, ab);
            // BN_mod_inverse returns null when no inverse exists, which must match InvertModulo
            // returning false; ERR_clear_error empties the error queue that failure leaves.
            BIGNUM* bi = BN_mod_inverse(nullptr, a.get(), m.get(), ctx);
            EXPECT_EQ(v.InvertModulo(mod), bi != nullptr) << "inverse m=" << Hex(mb);
            if (bi) {
                EXPECT_EQ(OurHex(v), BnHex(bi)) << "inverse m=" << Hex(mb);
            }
            BN_free(bi);
            ERR_clear_error();
        }
    }
    BN_CTX_free(ctx);
}

TEST(AxBigInt, PrimalityAgreesWithOpenSsl) {
    const unsigned start = 1618;
    std::mt19937 rng(start);
    BN_CTX* ctx = BN_CTX_new();
    TAxRandomGenerator gen;
    // 0, 1, 4 and 65535 are not prime. 2047 is 23 times 89, and 561 and 1105 are Carmichael
    // numbers. The rest are prime, and 17989 is the last entry of the small-prime table.
    const uint32_t known[] = {0, 1, 2, 3, 4, 2003, 2011, 2047, 17989, 65521, 65535, 561, 1105};
    for (uint32_t k : known) {
        TAxIntRecord r;
        AxIntInit(r, 4);
        AxIntSetSmall(r, k);
        TBn b(BN_new(), BN_free);
        BN_set_word(b.get(), k);
        EXPECT_EQ(AxIsProbablePrime(r, 20, gen), BN_check_prime(b.get(), ctx, nullptr) == 1) << k;
    }
    int primes = 0;
    for (int i = 0; i < 200; ++i) {
        std::string be = RandomBytes(rng, 8);
        // The numbers are odd and 64 bits long with the top bit set; at least one prime must turn
        // up among them, so both answers get exercised.
        be.back() |= 1;
        be[0] |= char(0x80);
        TAxBigInt n(8);
        Load(n, be);
        TBn b = ToBn(be);
        const bool oracle = BN_check_prime(b.get(), ctx, nullptr) == 1;
        primes += oracle;
        EXPECT_EQ(AxIsProbablePrime(n.Record(), 20, gen), oracle) << "start " << start << " n=" << Hex(be);
    }
    EXPECT_GT(primes, 0);
    BN_CTX_free(ctx);
}

TEST(AxBigInt, RandomPrimesFillTheirPrecision) {
    BN_CTX* ctx = BN_CTX_new();
    for (int32_t size : {2, 8}) {
        TAxBigInt p(size);
        // The prime fills all size bytes, with the top byte at least 0x80.
        p.MakeRandomPrime(20);
        EXPECT_EQ(p.ByteCount(), size);
        EXPECT_GE(p.ByteAt(size), 0x80);
        std::string le(size_t(size), '\0');
        // StoreBytes writes the least significant byte first, so the bytes are reversed for
        // BN_bin2bn.
        p.StoreBytes(le.data(), size);
        std::reverse(le.begin(), le.end());
        TBn b = ToBn(le);
        EXPECT_EQ(BN_check_prime(b.get(), ctx, nullptr), 1) << Hex(le);
    }
    const auto& table = SmallPrimes();
    ASSERT_EQ(table.size(), 2064u);
    EXPECT_EQ(table.front(), 2);
    // Index 303 is the 304th prime, 2003.
    EXPECT_EQ(table[303], 2003);
    EXPECT_EQ(table.back(), 17989);
    for (int i = 0; i < 20; ++i) {
        TAxBigInt s(4);
        s.MakeRandomSmallPrime();
        // The value is read from the two low bytes.
        const uint32_t v = uint32_t(s.ByteAt(1)) | uint32_t(s.ByteAt(2)) << 8;
        // The search skips the first four entries, so a result among them fails; binary_search
        // relies on the table being ascending.
        EXPECT_TRUE(std::binary_search(table.begin() + 4, table.end(), uint16_t(v))) << v;
    }
    BN_CTX_free(ctx);
}
