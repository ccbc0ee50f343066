// Secure wipe and the byte and word helpers of the cipher loops.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "crypto/SecUtils.h"
#include "tests/crypto/CryptoTestSupport.h"

using namespace crypto;
using cryptotest::Bytes;
using cryptotest::Hex;
using cryptotest::ToHex;

// Zero and negative counts write nothing; 1, 7 and 33 end partway through a word, and the bytes
// after them must keep 0x3C, so nothing is written past the count.
TEST(SecureWipe, ZeroesExactlyCountBytesAndLeavesNonPositiveCountsAlone) {
    struct Case {
        int32_t Count;
        int Changed;
    } cases[] = {{0, 0}, {-5, 0}, {1, 1}, {7, 7}, {33, 33}};
    for (const auto& c : cases) {
        uint8_t buf[40];
        std::memset(buf, 0x3C, sizeof buf);
        SecureWipe(buf, c.Count);
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(buf[i], i < c.Changed ? 0x00 : 0x3C) << "count " << c.Count << " byte " << i;
    }
}

TEST(XorHelpers, XorBytesChangesOnlyTheGivenRunForEveryTailLength) {
    std::mt19937 rng(11);
    // Every length from 0 to 21 is tried on 24-byte buffers, so each remainder modulo 4 and 8
    // appears, and bytes past the count must keep their values because want starts as a copy of a.
    for (int32_t n = 0; n <= 21; ++n) {
        Bytes a = cryptotest::RandomBytes(rng, 24), b = cryptotest::RandomBytes(rng, 24), want = a;
        for (int32_t i = 0; i < n; ++i) want[size_t(i)] ^= b[size_t(i)];
        XorBytes(a.data(), b.data(), n);
        EXPECT_EQ(ToHex(a), ToHex(want)) << "count " << n;
    }
}

// With the save pointer equal to b, a becomes a^b and b becomes the old a; this holds only if each
// byte of b is read before it is overwritten.
TEST(XorHelpers, XorBytesSaveWithSaveAliasingBSwapsInTheOldA) {
    for (int32_t n : {1, 4, 7, 16, 19}) {
        Bytes a(n), b(n);
        for (int32_t i = 0; i < n; ++i) {
            a[size_t(i)] = uint8_t(0x10 + i);
            b[size_t(i)] = uint8_t(0xA0 + 3 * i);
        }
        Bytes oldA = a, oldB = b;
        XorBytesSave(a.data(), b.data(), b.data(), n);
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(a[size_t(i)], oldA[size_t(i)] ^ oldB[size_t(i)]);
            EXPECT_EQ(b[size_t(i)], oldA[size_t(i)]);
        }
    }
}

TEST(XorHelpers, XorBytesCopyWritesTheSumToBothBuffers) {
    Bytes a = Hex("00112233445566"), b = Hex("ffeeddccbbaa99"), d(7, 0x77);
    // b is the complement of a byte by byte, so each sum is ff, and it must replace the 0x77
    // filler in d.
    XorBytesCopy(a.data(), b.data(), d.data(), 7);
    EXPECT_EQ(ToHex(a), "ffffffffffffff");
    EXPECT_EQ(ToHex(d), "ffffffffffffff");
}

TEST(XorHelpers, XorAbcUnchainFollowsItsThreeAssignments) {
    std::mt19937 rng(5);
    for (int32_t n : {3, 8, 13}) {
        Bytes a = cryptotest::RandomBytes(rng, size_t(n)), b = cryptotest::RandomBytes(rng, size_t(n)),
              c = cryptotest::RandomBytes(rng, size_t(n)), d = cryptotest::RandomBytes(rng, size_t(n));
        Bytes wa(n), wb(n), wd(n);
        // Expected values follow the three steps in order: b ^= d, then a = the new b ^ c, then d
        // = the old a.
        for (size_t i = 0; i < size_t(n); ++i) {
            wb[i] = b[i] ^ d[i];
            wa[i] = wb[i] ^ c[i];
            wd[i] = a[i];
        }
        XorAbcUnchain(a.data(), b.data(), c.data(), d.data(), n);
        EXPECT_EQ(a, wa);
        EXPECT_EQ(b, wb);
        EXPECT_EQ(d, wd);
    }
}

TEST(XorHelpers, BlockXorsCoverTheirWholeBlockAndNoMore) {
    Bytes d(20, 0x0F), s(20, 0xF0);
    // Xor64 changes 8 bytes, and Xor128 and XorDWordPairs with 4 change 16; the remaining 0x0F
    // bytes show nothing past the block is touched.
    Xor64(d.data(), s.data());
    EXPECT_EQ(ToHex(d), std::string(16, 'f') + "0f0f0f0f0f0f0f0f0f0f0f0f");
    Bytes d2(20, 0x0F);
    Xor128(d2.data(), s.data());
    EXPECT_EQ(ToHex(d2), std::string(32, 'f') + "0f0f0f0f");
    Bytes d3(20, 0x0F);
    XorDWordPairs(d3.data(), s.data(), 4);
    EXPECT_EQ(ToHex(d3), std::string(32, 'f') + "0f0f0f0f");
}

// Each group of four bytes is a little-endian 32-bit word, so ff ff ff ff is word 0 and 01 00 00
// 00 is 1; the last case is 0x12345678 + 0x11111111 = 0x23456789, stored as 89 67 45 23.
TEST(WordArithmetic, AddCarriesUpwardThroughLittleEndianWordsAndDropsTheTopCarry) {
    struct Case {
        const char *Dst, *Src, *Want;
        bool Wide;
    } cases[] = {
        // word 0 all ones plus one: word 0 becomes zero, word 1 gets the carry
        {"ffffffff000000000000000000000000", "01000000000000000000000000000000", "00000000010000000000000000000000",
         true},
        {"ffffffffffffffffffffffffffffffff", "01000000000000000000000000000000", "00000000000000000000000000000000",
         true},
        {"ffffffff00000000", "0100000000000000", "0000000001000000", false},
        {"ffffffffffffffff", "0200000000000000", "0100000000000000", false},
        {"78563412f0debc9a", "11111111", "89674523f0debc9a", false},
    };
    for (const auto& c : cases) {
        Bytes d = Hex(c.Dst), s = Hex(c.Src);
        // The source is padded with zero bytes to the destination length, so a short hex string is
        // a whole value.
        s.resize(d.size(), 0);
        if (c.Wide)
            Add128(d.data(), s.data());
        else
            Add64(d.data(), s.data());
        EXPECT_EQ(ToHex(d), c.Want) << c.Dst << " + " << c.Src;
    }
}

// The last word is incremented first and a carry moves toward the first; 00ff...ff + 1 becomes
// 0100...00, and all ones wraps to zero.
TEST(WordArithmetic, IncCounterBECarriesTowardTheFirstWordAndWraps) {
    struct Case {
        const char *In, *Want;
        int Words;
    } cases[] = {
        {"000000000000000000000000ffffffff", "00000000000000000000000100000000", 4},
        {"ffffffffffffffffffffffffffffffff", "00000000000000000000000000000000", 4},
        {"00000000000000000000000000000000", "00000000000000000000000000000001", 4},
        {"00ffffffffffffff", "0100000000000000", 2},
        {"12345678000000ff", "1234567800000100", 2},
    };
    for (const auto& c : cases) {
        Bytes v = Hex(c.In);
        IncCounterBE(v.data(), c.Words);
        EXPECT_EQ(ToHex(v), c.Want) << c.In;
    }
}

TEST(PageLocking, LockingIsBestEffortAndUnlockingIsSafe) {
    std::vector<uint8_t> buf(4096, 1);
    // The first result is ignored; only a null pointer with a nonzero length must give false.
    bool locked = LockMemory(buf.data(), buf.size());
    UnlockMemory(buf.data(), buf.size());
    EXPECT_FALSE(LockMemory(nullptr, 10));
    (void)locked;  // the system may refuse; nothing else is promised
}
