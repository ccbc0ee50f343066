// Every arithmetic operation against libcrypto's BIGNUM over random operands
// of many size classes, with every aliasing of operands and result.
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <functional>
#include <vector>

#include "TestSupport.h"
#include "mpint/MpArith.h"

using namespace mpint;
using namespace mptest;

namespace {

// An operand known to both sides.
struct TOperand {
    // Our record and libcrypto's BIGNUM, built from the same octets. TearDown frees Mine, while
    // Theirs is held by BNPtr.
    PMPInteger Mine = nullptr;
    BNPtr Theirs;
};

// Random operand of a size class: zero, small, random length up to 8192
// bits, powers of two, all-ones limbs; random sign; sometimes with leading
// zero limbs in the record.
void MakeOperand(TOperand& o, int sizeClass, bool allowNegative = true) {
    // The size class picks how the octets are made. Case 2 sets one bit of a big-endian string:
    // for bit = 10 the string is two octets, 04 00, which is 2^10.
    auto& rng = TestRng();
    std::string bytes;
    switch (sizeClass) {
        case 0:  // zero
            bytes = std::string(1 + rng() % 5, '\0');
            break;
        case 1:  // one limb
            for (int i = 0; i < 4; ++i) bytes.push_back(char(rng()));
            break;
        case 2: {  // power of two
            uint32_t bit = rng() % 2048;
            bytes.assign(bit / 8 + 1, '\0');
            bytes[0] = char(1u << (bit % 8));
            break;
        }
        // Makes 1 to 40 limbs of FF octets. If the first octet is 7F instead, the top bit of the
        // top limb is clear, which tests carries just below a limb boundary.
        case 3: {  // all-ones limbs
            uint32_t limbs = 1 + rng() % 40;
            bytes.assign(limbs * 4, char(0xFF));
            if (rng() % 2) bytes[0] = 0x7F;
            break;
        }
        case 4: {  // anything up to 8192 bits
            uint32_t len = 1 + rng() % 1024;
            for (uint32_t i = 0; i < len; ++i) bytes.push_back(char(rng()));
            break;
        }
        // rng() % 6 reaches this branch only with 5. It gives up to 160 octets, which is 1280
        // bits.
        default: {  // medium, the most common in key code
            uint32_t len = 1 + rng() % 160;
            for (uint32_t i = 0; i < len; ++i) bytes.push_back(char(rng()));
            break;
        }
    }
    // Both sides read the same octets as an unsigned big-endian value, so they agree before any
    // sign is applied.
    UBase256ToMPInt(o.Mine, bytes.data(), uint32_t(bytes.size()));
    o.Theirs.reset(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()), nullptr));
    if (allowNegative && rng() % 2) {
        o.Mine->Sign = -1;
        BN_set_negative(o.Theirs.get(), 1);
    }
    // A zero may have been given Sign -1 just above. Mine keeps that negative zero as input, while
    // the libcrypto side is reset to plain zero, the form every expected result uses.
    if (MPMSB(o.Mine) == 0) BN_zero(o.Theirs.get());
    // In one draw out of four, the record grows by 1 to 3 limbs, so routines also see operands
    // whose top limbs are zero.
    if (rng() % 4 == 0) MPRealloc(o.Mine, o.Mine->Size + 1 + rng() % 3);  // leading zero limbs
}

// Compares by hex text. The random starting value in the message lets a failing run be repeated.
// ASSERT_EQ in a void helper returns only from Expect, so the round goes on.
void Expect(PMPInteger mine, const BIGNUM* theirs, const std::string& what) {
    ASSERT_EQ(ToHex(mine), BNHex(theirs)) << what << " (random starting value " << TestRngStart() << ")";
}

class ArithDifferential : public ::testing::Test {
protected:
    void TearDown() override {
        for (auto* o : {&A, &B}) {
            MPDealloc(o->Mine);
            o->Mine = nullptr;
        }
    }
    // bPositive keeps B from being negative, which the floor-division test relies on; A may still
    // be negative.
    void Draw(bool bPositive = false) {
        auto& rng = TestRng();
        MakeOperand(A, int(rng() % 6));
        MakeOperand(B, int(rng() % 6), !bPositive);
    }
    TOperand A, B;
    // Scratch space for BN_mul and BN_div, created with the fixture and freed in its destructor.
    BN_CTX* Ctx = BN_CTX_new();
    ~ArithDifferential() override { BN_CTX_free(Ctx); }
};

constexpr int Rounds = 400;

TEST_F(ArithDifferential, AddAndSubtractAgreeInEveryAliasing) {
    for (int i = 0; i < Rounds; ++i) {
        Draw();
        BNPtr sum(BN_new()), diff(BN_new()), dbl(BN_new());
        BN_add(sum.get(), A.Theirs.get(), B.Theirs.get());
        BN_sub(diff.get(), A.Theirs.get(), B.Theirs.get());
        BN_add(dbl.get(), A.Theirs.get(), A.Theirs.get());
        {
            TMP c;  // separate result
            MPAdd2(A.Mine, B.Mine, c.P);
            Expect(c, sum.get(), "A + B");
            MPSub2(A.Mine, B.Mine, c.P);
            Expect(c, diff.get(), "A - B");
        }
        {
            // After the sum is written into A's own record, subtracting B in place must give back
            // A. This checks that the add read A fully before overwriting it.
            TMP c(MPCopy(A.Mine));  // result holds A
            MPAdd2(c.P, B.Mine, c.P);
            Expect(c, sum.get(), "A + B into A");
            MPSub2(c.P, B.Mine, c.P);
            Expect(c, A.Theirs.get(), "(A + B) - B into A");
        }
        {
            TMP c(MPCopy(B.Mine));  // result holds B
            MPAdd2(A.Mine, c.P, c.P);
            Expect(c, sum.get(), "A + B into B");
            TMP d(MPCopy(B.Mine));
            MPSub2(A.Mine, d.P, d.P);
            Expect(d, diff.get(), "A - B into B");
        }
        {
            // All three arguments are one record, so the result must equal 2A as computed by
            // BN_add of A with itself.
            TMP c(MPCopy(A.Mine));  // all three the same record
            MPAdd2(c.P, c.P, c.P);
            Expect(c, dbl.get(), "A + A into A");
            TMP d;
            MPAdd2(A.Mine, A.Mine, d.P);
            Expect(d, dbl.get(), "A + A");
        }
        // After every aliasing, the inputs must still match their BIGNUMs. So no routine wrote to
        // an operand that was not also the result.
        Expect(A.Mine, A.Theirs.get(), "A unchanged");
        Expect(B.Mine, B.Theirs.get(), "B unchanged");
    }
}

TEST_F(ArithDifferential, MultiplyAgreesInEveryAliasing) {
    for (int i = 0; i < Rounds; ++i) {
        Draw();
        BNPtr prod(BN_new()), sq(BN_new());
        BN_mul(prod.get(), A.Theirs.get(), B.Theirs.get(), Ctx);
        BN_mul(sq.get(), A.Theirs.get(), A.Theirs.get(), Ctx);
        TMP c;
        MPMul2(A.Mine, B.Mine, c.P);
        Expect(c, prod.get(), "A x B");
        TMP d(MPCopy(A.Mine));
        MPMul2(d.P, B.Mine, d.P);
        Expect(d, prod.get(), "A x B into A");
        TMP e(MPCopy(B.Mine));
        MPMul2(A.Mine, e.P, e.P);
        Expect(e, prod.get(), "A x B into B");
        TMP f(MPCopy(A.Mine));
        MPMul(f.P, f.P);
        Expect(f, sq.get(), "A x A in place");
        TMP g;
        MPSqr2(A.Mine, g.P);
        BN_set_negative(sq.get(), 0);
        Expect(g, sq.get(), "square");
        int32_t w = int32_t(TestRng()());
        BNPtr bw(BN_new());
        // BN_set_word takes an unsigned magnitude, so a negative w is passed as 0 - uint32_t(w)
        // with the sign set apart. For w = -3, the word is 3 and the flag is 1; for INT32_MIN, the
        // word is 0x80000000.
        BN_set_word(bw.get(), w < 0 ? 0u - uint32_t(w) : uint32_t(w));
        BN_set_negative(bw.get(), w < 0);
        BN_mul(prod.get(), A.Theirs.get(), bw.get(), Ctx);
        TMP h;
        MPMulInt2(A.Mine, w, h.P);
        Expect(h, prod.get(), "A x word");
    }
}

TEST_F(ArithDifferential, DivisionGivesFloorQuotientAndNonNegativeRemainder) {
    for (int i = 0; i < Rounds; ++i) {
        Draw(true);
        // A zero divisor is skipped here; dividing by zero is covered by the edge tests.
        if (MPMSB(B.Mine) == 0) continue;
        // floor division for positive B: 0 <= R < B
        BNPtr q(BN_new()), r(BN_new());
        BN_div(q.get(), r.get(), A.Theirs.get(), B.Theirs.get(), Ctx);
        // BN_div truncates toward zero: for A = -7 and B = 3 it gives q = -2 and r = -1. Adding B
        // to r and subtracting 1 from q turns this into the floor pair q = -3, r = 2, which
        // LargeDiv must produce.
        if (BN_is_negative(r.get()) && !BN_is_zero(r.get())) {
            BN_add(r.get(), r.get(), B.Theirs.get());
            BN_sub_word(q.get(), 1);
        }
        // LargeDiv runs both with and without trimming. When trimmed, the remainder's Size must be
        // the fewest limbs that hold it, at least one: a 33-bit remainder needs (33 + 31) / 32 =
        // 2.
        for (bool trim : {true, false}) {
            // rr starts as a copy of A because LargeDiv leaves the remainder in its first
            // argument, as the check below shows.
            TMP rr(MPCopy(A.Mine)), qq;
            LargeDiv(rr.P, B.Mine, qq.P, trim);
            Expect(rr, r.get(), "remainder");
            Expect(qq, q.get(), "quotient");
            if (trim) {
                EXPECT_EQ(rr->Size, std::max(1u, (MPMSB(rr) + 31) / 32));
            }
        }
        TMP m;
        MPMod2(A.Mine, B.Mine, m.P);
        Expect(m, r.get(), "MPMod2");
        // The OR with 1 makes d odd, so it is never zero.
        uint32_t d = uint32_t(TestRng()()) | 1;
        EXPECT_EQ(MPModWord(A.Mine, d), BN_mod_word(A.Theirs.get(), d)) << TestRngStart();
    }
}

TEST_F(ArithDifferential, ShiftsAgree) {
    for (int i = 0; i < Rounds; ++i) {
        Draw();
        uint32_t n = uint32_t(TestRng()() % 300);
        BNPtr l(BN_new()), r(BN_new());
        BN_lshift(l.get(), A.Theirs.get(), int(n));
        BN_rshift(r.get(), A.Theirs.get(), int(n));  // truncates toward zero
        TMP x(MPCopy(A.Mine));
        MPShl(x.P, n);
        Expect(x, l.get(), "shl");
        TMP y;
        MPShl2(A.Mine, n, y.P);
        Expect(y, l.get(), "shl2");
        TMP z(MPCopy(A.Mine));
        uint32_t size = z->Size;
        MPShr(z.P, n);
        Expect(z, r.get(), "shr");
        // The value may shrink, even to zero, but MPShr keeps the record's limb count.
        EXPECT_EQ(z->Size, size);
    }
}

TEST_F(ArithDifferential, CompareAgrees) {
    for (int i = 0; i < Rounds; ++i) {
        Draw();
        int theirs = BN_cmp(A.Theirs.get(), B.Theirs.get());
        EXPECT_EQ(MPCompare(A.Mine, B.Mine), theirs) << TestRngStart();
        // A record compared with itself must give 0. MPMSB must equal libcrypto's bit count, which
        // is 0 for zero.
        EXPECT_EQ(MPCompare(A.Mine, A.Mine), 0);
        EXPECT_EQ(MPMSB(A.Mine), uint32_t(BN_num_bits(A.Theirs.get())));
    }
}

TEST_F(ArithDifferential, IncrementAndDecrementAgree) {
    for (int i = 0; i < Rounds; ++i) {
        Draw();
        // Both copies start from A. When A is 0 or ±1, the increment or decrement crosses zero and
        // must change the sign.
        BNPtr inc(BN_dup(A.Theirs.get())), dec(BN_dup(A.Theirs.get()));
        BN_add_word(inc.get(), 1);
        BN_sub_word(dec.get(), 1);
        TMP x, y;
        MPInc2(A.Mine, x.P);
        MPDec2(A.Mine, y.P);
        Expect(x, inc.get(), "inc");
        Expect(y, dec.get(), "dec");
    }
}

}  // namespace
