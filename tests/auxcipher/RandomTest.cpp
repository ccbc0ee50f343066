// The shift register, the MD5-based generator and the general generator.
#include <gtest/gtest.h>

#include <set>

#include "auxcipher/AxRandom.h"

using namespace auxcipher;

TEST(RanLFS, StepsFeedTheTopBitAndBytesTakeTheFirstBitHighest) {
    // Register 1: taps 31,6,4,2,1,0 give 1, so the register becomes
    // 0x80000000 and the result (new low bit) is 0; then taps give 1 again.
    TAxRanLFS r(1);
    EXPECT_EQ(r.LfsrBit(), 0);
    EXPECT_EQ(r.Register(), 0x80000000u);
    EXPECT_EQ(r.LfsrBit(), 0);
    EXPECT_EQ(r.Register(), 0xC0000000u);
    // Register 3: taps 1 and 0 cancel; the low bit shifted in is 1.
    TAxRanLFS s(3);
    EXPECT_EQ(s.LfsrBit(), 1);
    EXPECT_EQ(s.Register(), 1u);
    // A byte of register 0x000000FF: each step's low bit in order, first highest.
    TAxRanLFS bits(0xFF), byte(0xFF);
    uint8_t expected = 0;
    for (int i = 0; i < 8; ++i) expected = uint8_t(expected << 1 | bits.LfsrBit());
    EXPECT_EQ(byte.LfsrByte(), expected);
}

TEST(RanLFS, RegistersMadeTogetherStartApart) {
    std::set<uint32_t> starts;
    for (int i = 0; i < 50; ++i) starts.insert(TAxRanLFS().Register());
    EXPECT_EQ(starts.size(), 50u);
    EXPECT_EQ(starts.count(0), 0u);
}

TEST(RandomGenerator, GeneratorsDifferAndBlocksDoNotRepeat) {
    TAxRandomGenerator a, b;
    uint8_t x[16], y[16];
    a.RandomBytes(x, 16);
    b.RandomBytes(y, 16);
    EXPECT_NE(std::string(reinterpret_cast<char*>(x), 16), std::string(reinterpret_cast<char*>(y), 16));
    std::set<std::string> blocks;
    for (int i = 0; i < 2000; ++i) {
        uint8_t block[16];
        a.RandomBytes(block, 16);
        blocks.insert(std::string(reinterpret_cast<char*>(block), 16));
    }
    EXPECT_EQ(blocks.size(), 2000u);
    // A short request takes the first bytes of the next block.
    uint8_t buf[21] = {};
    b.RandomBytes(buf, 21);
    EXPECT_NE(std::string(reinterpret_cast<char*>(buf + 16), 5), std::string(5, '\0'));
}

TEST(GeneralRandom, StaysInRangeAndFollowsAnInstalledSource) {
    for (int i = 0; i < 1000; ++i) {
        const int32_t v = GeneralRandom(253);
        ASSERT_GE(v, 0);
        ASSERT_LT(v, 253);
    }
    EXPECT_EQ(GeneralRandom(0), 0);
    SetGeneralRandom([](int32_t range) { return range - 1; });
    EXPECT_EQ(GeneralRandom(253), 252);
    SetGeneralRandom([](int32_t) { return 999; });  // out of range: refused
    EXPECT_EQ(GeneralRandom(253), 0);
    SetGeneralRandom({});
}
