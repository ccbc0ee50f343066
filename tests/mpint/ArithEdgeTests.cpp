// Sizes, signs and zero forms of the arithmetic routines at their edges.
#include <gtest/gtest.h>

#include <thread>

#include "TestSupport.h"
#include "mpint/MpArith.h"
#include "platform/Exceptions.h"

using namespace mpint;
using namespace mptest;

namespace {

// FFFFFFFF + 1 carries into a second limb. Then x + (-x) cancels to zero with Sign 0 and keeps x's
// Size. Doubling 80000000 through one record gives 100000000, and a record minus itself is zero.
TEST(AddEdges, CarriesGrowAndCancellationKeepsSize) {
    TMP a(Hex("FFFFFFFF")), one(1);
    MPAdd(a.P, one);
    EXPECT_EQ(ToHex(a), "100000000");
    EXPECT_EQ(a->Size, 2u);
    TMP x(Hex("123456789ABCDEF")), neg(Hex("123456789ABCDEF"));
    neg->Sign = -1;
    uint32_t size = x->Size;
    MPAdd(x.P, neg);
    EXPECT_EQ(MPMSB(x), 0u);
    EXPECT_EQ(x->Sign, 0);
    EXPECT_EQ(x->Size, size);
    TMP d(Hex("80000000"));
    MPAdd2(d.P, d.P, d.P);
    EXPECT_EQ(ToHex(d), "100000000");
    TMP s(Hex("5"));
    MPSub(s.P, s.P);  // a record minus itself
    EXPECT_EQ(MPMSB(s), 0u);
}

// Covers sign changes and growth: -1 + 1 must give zero with Sign 0, 0 - 1 drops below zero, and
// -FFFFFFFF - 1 grows to two limbs.
TEST(IncDecEdges, SignChangesAndGrowth) {
    struct Case {
        const char* in;
        const char* inc;
        const char* dec;
    } cases[] = {{"FFFFFFFF", "100000000", "FFFFFFFE"}, {"-1", "0", "-2"}, {"0", "1", "-1"},
                 {"1", "2", "0"},                       {"-FFFFFFFF", "-FFFFFFFE", "-100000000"}};
    for (auto c : cases) {
        TMP a(Hex(c.in)), b(Hex(c.in));
        MPInc(a.P);
        MPDec(b.P);
        EXPECT_EQ(ToHex(a), c.inc) << c.in;
        EXPECT_EQ(ToHex(b), c.dec) << c.in;
        if (std::string(c.inc) == "0") {
            EXPECT_EQ(a->Sign, 0);
        }
    }
}

TEST(MulEdges, ZeroOfAnySignGivesOneLimbZero) {
    TMP z(Hex("0")), big(Hex("123456789ABCDEF0123"));
    // z is grown to 5 limbs first. Multiplying zero by anything must still give a one-limb record
    // with Sign 0.
    MPRealloc(z.P, 5);
    MPMul(z.P, big);
    EXPECT_EQ(z->Size, 1u);
    EXPECT_EQ(z->Sign, 0);
    TMP w(Hex("-123456789")), r;
    // -123456789 times -3 is the positive 369D0369B. The product record gets one limb more than w,
    // here 3, even though the value fits in two.
    MPMulInt2(w, -3, r.P);
    EXPECT_EQ(ToHex(r), "369D0369B");
    EXPECT_EQ(r->Size, w->Size + 1);
}

TEST(ShiftEdges, TruncateTowardZeroAndRefuseUnsignedNonZero) {
    // -5 shifted right by 1 truncates toward zero to -2, not -3. A further shift by 3 gives zero,
    // and the sign becomes 0.
    TMP a(-5);
    MPShr(a.P, 1);
    EXPECT_EQ(ToDec(a), "-2");
    MPShr(a.P, 3);
    EXPECT_EQ(MPMSB(a), 0u);
    EXPECT_EQ(a->Sign, 0);
    TMP bad(7);
    // A record with Sign 0 and a non-zero limb is refused by the shift. After the exception the
    // limb still holds 7.
    bad->Sign = 0;
    EXPECT_THROW(MPShr(bad.P, 1), platform::Exception);
    EXPECT_EQ(bad->Limbs[0], 7u);
}

TEST(CompareEdges, ZeroSignsAndNil) {
    // z has zero magnitude with Sign -1. It compares as zero, and MPCompare resets its sign to 0.
    // A nil second argument returns 0x7FFFFFFF instead of -1, 0 or 1.
    TMP seven(7), z(0);
    z->Sign = -1;
    EXPECT_EQ(MPCompare(seven, z), 1);
    EXPECT_EQ(z->Sign, 0);
    EXPECT_EQ(MPCompare(seven, nullptr), 0x7FFFFFFF);
    TMP big(Hex("500000000")), five(5);
    EXPECT_EQ(MPCompare(big, five, 1), 0);  // floor(big / 2^32) = 5
    EXPECT_EQ(MPCompare(five, big, 1), -1);
}

TEST(DivisionEdges, FloorQuotientsAndSizes) {
    struct Case {
        const char* a;
        const char* b;
        const char* r;
        const char* q;
    } cases[] = {
        {"-7", "3", "2", "-3"},
        {"-6", "3", "0", "-2"},
        {"7", "3", "1", "2"},
        {"-1", "18446744073709551616", "18446744073709551615", "-1"},
        {"0", "5", "0", "0"},
    };
    // Remainders are never negative, and quotients round down. For -7 / 3, r is 2 and q is -3,
    // since -3 x 3 + 2 = -7. For -1 / 2^64, r is 2^64 - 1 and q is -1.
    for (auto c : cases) {
        TMP a(Dec(c.a)), b(Dec(c.b)), q;
        LargeDiv(a.P, b, q.P);
        EXPECT_EQ(ToDec(a), c.r) << c.a << "/" << c.b;
        EXPECT_EQ(ToDec(q), c.q) << c.a << "/" << c.b;
    }
    // B x 2^32 (+ 5) by a multi-limb B with its top bit set
    TMP b(Hex("80000000FFFFFFFF12345678"));
    // b's top limb has its top bit set. a = b x 2^32 + extra must divide to the quotient 100000000
    // hex, with extra as the remainder.
    for (int extra : {0, 5}) {
        TMP a(MPCopy(b)), q;
        MPShl(a.P, 32);
        TMP e(extra);
        MPAdd(a.P, e);
        LargeDiv(a.P, b, q.P);
        EXPECT_EQ(ToDec(a), std::to_string(extra));
        EXPECT_EQ(ToHex(q), "100000000");
    }
    TMP z(0), one(1), q;
    // Division by zero throws and leaves the dividend at 1.
    EXPECT_THROW(LargeDiv(one.P, z, q.P), platform::Exception);
    EXPECT_EQ(ToDec(one), "1");
    // divisors whose top limbs are all ones, as the field primes
    TMP p(Hex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFFFFFFFFFF"));
    // Since 2x mod 2p = 2(x mod p), reducing 2x by 2p and shifting back must give the same
    // remainder as reducing x by p directly. This uses each random 384-bit x.
    for (int i = 0; i < 50; ++i) {
        TMP x;
        RandomMPInt(x.P, 384);
        TMP r1, r2;
        MPMod2(x, p, r1.P);
        // the same remainder through a shifted divisor: (x x 2) mod (2p) / 2
        TMP x2(MPCopy(x)), p2(MPCopy(p));
        MPShl(x2.P, 1);
        MPShl(p2.P, 1);
        MPMod2(x2, p2, r2.P);
        MPShr(r2.P, 1);
        EXPECT_EQ(MPCompare(r1, r2), 0) << TestRngStart();
    }
}

TEST(DivisionEdges, UntrimmedSizes) {
    TMP a(Hex("00000000123456789ABCDEF0")), b(Hex("10001"));
    MPRealloc(a.P, 6);
    TMP q;
    LargeDiv(a.P, b, q.P, false);
    EXPECT_EQ(a->Size, 6u);  // one-limb divisor: remainder keeps A's size without trimming
    EXPECT_EQ(q->Size, 6u);
}

TEST(ModWord, SmallDivisors) {
    TMP x(Dec("1000000000000000000007"));
    EXPECT_EQ(MPModWord(x, 10), 7u);
    // Any value mod 1 is 0.
    EXPECT_EQ(MPModWord(x, 1), 0u);
}

// Two threads run the same 4096-bit modular exponentiation at once. An exception or a result that
// differs from the single-thread run counts as a failure.
TEST(PoolCapacity, TwoWorkersChecking4096BitParametersDoNotExhaustIt) {
    TMP m, e, base;
    RandomMPInt(m.P, 4096);
    m->Limbs[0] |= 0x80000000u;
    m->Limbs[m->Size - 1] |= 1;
    RandomMPInt(e.P, 4096);
    MPRandomBound(base.P, nullptr, m);
    std::string want;
    {
        TMP r;
        MPExpMod(base, e, m, r.P);
        want = ToHex(r);
    }
    std::atomic<int> failures{0};
    auto worker = [&] {
        try {
            TMP r;
            MPExpMod(base, e, m, r.P);  // window of 128 odd powers of 4096 bits
            if (ToHex(r) != want) ++failures;
        } catch (const platform::Exception&) {
            ++failures;
        }
    };
    std::thread t1(worker), t2(worker);
    t1.join();
    t2.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(PoolCapacity, RemovingAnAbsentThreadPoolLeavesTheCountAlone) {
    // The count starts at 0, and setting size 0 with no pool leaves it at 0. Two non-zero sizes in
    // a row replace the pool, so the count stays at 1; size 0 then removes it.
    EXPECT_EQ(ThreadPoolCount.load(), 0);
    MPSetPoolSize(0, 0);
    EXPECT_EQ(ThreadPoolCount.load(), 0);
    MPSetPoolSize(64, 0);
    MPSetPoolSize(128, 0);  // replaces the pool
    EXPECT_EQ(ThreadPoolCount.load(), 1);
    MPSetPoolSize(0, 0);
    EXPECT_EQ(ThreadPoolCount.load(), 0);
}

}  // namespace
