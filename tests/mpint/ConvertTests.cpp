// Text, word-table and octet conversions, and their round trips.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "mpint/MpArith.h"
#include "platform/Exceptions.h"

using namespace mpint;
using namespace mptest;

namespace {

// Builds a string from integer octet values. Each value is cast to char, so 0x80 to 0xFF stay
// single octets.
std::string Octets(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s.push_back(char(b));
    return s;
}

// Upper-case hex of each octet, high nibble first. It is used for comparisons and failure
// messages, where raw octets would not print.
std::string HexOf(const std::string& s) {
    static const char* d = "0123456789ABCDEF";
    std::string r;
    for (unsigned char c : s) {
        r.push_back(d[c >> 4]);
        r.push_back(d[c & 15]);
    }
    return r;
}

// "-0" parses as true with value zero but keeps Sign -1. "12a" returns false after reading 12. The
// empty string and "-" return false with no digits read.
TEST(DecimalText, ParsesSignsStopsAtForeignCharacters) {
    struct Case {
        const char* text;
        bool ok;
        const char* value;
        int32_t sign;
    } cases[] = {
        {"-0", true, "0", -1},       {"", false, "0", 0},      {"12a", false, "12", 1},
        {"-", false, "0", -1},       {"123456789012345678901234567890", true, "123456789012345678901234567890", 1},
        {"-4294967296", true, "-4294967296", -1}, {"007", true, "7", 1},
    };
    for (auto c : cases) {
        TMP x;
        EXPECT_EQ(DecStrToMPInt(x.P, c.text), c.ok) << c.text;
        EXPECT_EQ(ToDec(x), c.value) << c.text;
        EXPECT_EQ(x->Sign, c.sign) << c.text;
    }
}

TEST(DecimalText, WritesMinimalDigits) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"-9", "-9"}, {"-1", "-1"}, {"0", "0"}, {"-0", "0"},
                 {"100000000000000000000", "100000000000000000000"}};
    for (auto c : cases) {
        TMP x(Dec(c.in));
        EXPECT_EQ(ToDec(x), c.out);
    }
}

TEST(BaseText, RejectsBadDigitAlphabets) {
    TMP x(0);
    std::string s;
    // Alphabets are checked before any digit is read or written. Ten digits for base 16 and a
    // 256-character alphabet for base 256 both fail, and '-' is refused as a digit.
    EXPECT_EQ(MessageOf([&] { BaseStrToMPInt(x.P, 16, "0123456789", "1"); }), "Not enough digits for base conversion.");
    EXPECT_EQ(MessageOf([&] { MPIntToBaseStr(x.P, 256, std::string(256, 'a'), s); }),
              "Not enough digits for base conversion.");
    EXPECT_EQ(MessageOf([&] { MPIntToBaseStr(x.P, 3, "01-", s); }), "Minus sign \"-\" cannot be specified as a digit.");
}

TEST(BaseText, DigitAtOrAboveBaseEndsTheNumber) {
    TMP x;
    EXPECT_TRUE(BaseStrToMPInt(x.P, 8, "0123456789", "1792"));
    EXPECT_EQ(ToDec(x), "15");  // "17" in octal, then 9 >= 8 ends it
}

// Random values of up to 100 octets with random sign go to text in a base from 2 to 36 and back.
// digits has 36 characters, so base 36 uses all of them.
TEST(BaseText, RoundTripsRandomValuesInSeveralBases) {
    const std::string digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    auto& rng = TestRng();
    for (int i = 0; i < 200; ++i) {
        std::string bytes(1 + rng() % 100, '\0');
        for (auto& c : bytes) c = char(rng());
        TMP x;
        UBase256ToMPInt(x.P, bytes.data(), uint32_t(bytes.size()));
        if (rng() % 2) x->Sign = -1;
        uint32_t base = 2 + rng() % 35;
        std::string s;
        MPIntToBaseStr(x, base, digits, s);
        TMP y;
        EXPECT_TRUE(BaseStrToMPInt(y.P, base, digits, s));
        EXPECT_EQ(MPCompare(x, y), 0) << s << " base " << base << " start " << TestRngStart();
    }
}

// A first octet of 80 or above makes the value negative. FF 7F is 0xFF7F - 0x10000 = -129, while
// 00 FF stays 255.
TEST(Octets, SignedOctetsReadAsTwosComplement) {
    struct Case {
        std::string in;
        const char* value;
    } cases[] = {{Octets({0x00, 0xFF}), "255"}, {Octets({0xFF}), "-1"},      {Octets({0x80}), "-128"},
                 {Octets({0xFF, 0x7F}), "-129"}, {Octets({0x01, 0x00}), "256"}, {Octets({0x80, 0, 0, 0, 0}), "-549755813888"},
                 {Octets({0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "-1"}};
    for (auto& c : cases) {
        TMP x;
        Base256StrToMPInt(x.P, c.in);
        EXPECT_EQ(ToDec(x), c.value) << HexOf(c.in);
    }
}

// Only the low 16 bits survive: 01 02 03 04 05 keeps 04 05, which is hex 405. An unsigned read of
// length 0 leaves u's pointer null, even though it held 65535 before.
TEST(Octets, BitLimitKeepsLowBits) {
    TMP x;
    Base256StrToMPIntBits(x.P, Octets({1, 2, 3, 4, 5}), 16);
    EXPECT_EQ(ToHex(x), "405");
    TMP u;
    std::string ff = Octets({0xFF, 0xFF});
    UBase256ToMPInt(u.P, ff.data(), 2);
    EXPECT_EQ(ToDec(u), "65535");
    EXPECT_EQ(u->Sign, 1);
    UBase256ToMPInt(u.P, ff.data(), 0);
    EXPECT_EQ(u.P, nullptr);
}

// Output uses the fewest octets whose two's complement reads back the value. 128 needs 00 80
// because 80 alone is -128, and -32769 needs FF 7F FF. Each output must also parse back to its
// value.
TEST(Octets, WritesMinimalTwosComplement) {
    struct Case {
        const char* value;
        std::string out;
    } cases[] = {{"0", Octets({0})},           {"127", Octets({0x7F})},        {"128", Octets({0, 0x80})},
                 {"-1", Octets({0xFF})},       {"-128", Octets({0x80})},       {"-129", Octets({0xFF, 0x7F})},
                 {"256", Octets({1, 0})},      {"-32768", Octets({0x80, 0})},  {"-32769", Octets({0xFF, 0x7F, 0xFF})},
                 {"-256", Octets({0xFF, 0})}};
    for (auto& c : cases) {
        TMP x(Dec(c.value));
        std::string s;
        MPIntToBase256Str(x, s);
        EXPECT_EQ(HexOf(s), HexOf(c.out)) << c.value;
        TMP back;
        Base256StrToMPInt(back.P, s);
        EXPECT_EQ(ToDec(back), c.value);
    }
}

// A fixed length pads with 00 for positive values and FF for negative ones: -128 in 3 octets is FF
// FF 80. A nil value with length 0 gives an empty string.
TEST(Octets, FixedLengthChecksSignAndMagnitude) {
    TMP x(255);
    std::string s;
    MPIntToBase256(x, 4, s);
    EXPECT_EQ(HexOf(s), "000000FF");
    // FF alone would read back as -1.
    EXPECT_EQ(MessageOf([&] { MPIntToBase256(x, 1, s); }), "MPIntToBase256: Integer too large for FixedOutputLen");
    TMP y(256);
    EXPECT_EQ(MessageOf([&] { MPIntToBase256(y, 1, s); }), "MPIntToBase256: Integer too large for FixedOutputLen");
    TMP m(-128);
    MPIntToBase256(m, 1, s);
    EXPECT_EQ(HexOf(s), "80");
    MPIntToBase256(m, 3, s);
    EXPECT_EQ(HexOf(s), "FFFF80");
    std::string nil;
    MPIntToBase256(nullptr, 0, nil);
    EXPECT_TRUE(nil.empty());
}

// With a 2-octet buffer for a 3-octet value, both the signed and unsigned buffer forms must raise
// an exception instead of returning quietly. Larger buffers are filled on the left: 00 for
// positive and zero values, FF for negative ones.
TEST(Octets, BufferFormsRefuseValuesTooLongInsteadOfDroppingOctets) {
    TMP x(Hex("10203"));
    unsigned char buf[5];
    MPIntToUBase256Buf(x, buf, 5);
    EXPECT_EQ(HexOf(std::string(reinterpret_cast<char*>(buf), 5)), "0000010203");
    EXPECT_NE(MessageOf([&] { MPIntToUBase256Buf(x, buf, 2); }), "(no exception)");
    EXPECT_NE(MessageOf([&] { MPIntToBase256Buf(x, buf, 2); }), "(no exception)");
    TMP n(-2);
    MPIntToBase256Buf(n, buf, 3);
    EXPECT_EQ(HexOf(std::string(reinterpret_cast<char*>(buf), 3)), "FFFFFE");
    TMP z(0);
    MPIntToUBase256Buf(z, buf, 4);
    EXPECT_EQ(HexOf(std::string(reinterpret_cast<char*>(buf), 4)), "00000000");
}

TEST(Octets, RandomValuesRoundTripSignedAndUnsigned) {
    auto& rng = TestRng();
    for (int i = 0; i < 300; ++i) {
        std::string bytes(1 + rng() % 70, '\0');
        for (auto& c : bytes) c = char(rng());
        TMP x;
        UBase256ToMPInt(x.P, bytes.data(), uint32_t(bytes.size()));
        if (rng() % 2) x->Sign = -1;
        std::string s;
        MPIntToBase256Str(x, s);
        TMP y;
        Base256StrToMPInt(y.P, s);
        ASSERT_EQ(MPCompare(x, y), 0) << HexOf(bytes) << " start " << TestRngStart();
        if (s.size() > 1) {  // minimal: the first octet is not a redundant sign octet
            unsigned char a = s[0], b = s[1];
            EXPECT_FALSE((a == 0 && b < 0x80) || (a == 0xFF && b >= 0x80)) << HexOf(s);
        }
        std::string u(bytes.size(), '\0');
        // The unsigned form, with the original length, must return the original octets, leading
        // zeros included, and it ignores the sign x may have been given.
        MPIntToUBase256Buf(x, u.data(), uint32_t(u.size()));
        EXPECT_EQ(HexOf(u), HexOf(bytes));
    }
}

TEST(Octets, OctetsFirstFormsAgree) {
    std::string in = Octets({0xFF, 0x7F});
    TMP a, b;
    Base256StrToMPInt(in, a.P);
    Base256StrToMPIntBits(in, 4, b.P);
    EXPECT_EQ(ToDec(a), "-129");
    EXPECT_EQ(ToDec(b), "-1");  // |-129| mod 16 with its sign
    EXPECT_EQ(HexOf(MPIntToBase256Str(a)), "FF7F");
}

TEST(Words, TablesAndSwaps) {
    // MPIntFromWords({1, 0}) gives 2^32, so the first word is the high one. The true flag gives
    // Sign -1, even for a zero value.
    TMP x(MPIntFromWords({1, 0}));
    EXPECT_EQ(ToDec(x), "4294967296");
    TMP n(MPIntFromWords({0, 0}, true));
    EXPECT_EQ(n->Sign, -1);
    EXPECT_EQ(ByteSwap32(0x01020304u), 0x04030201u);
    EXPECT_EQ(ByteSwap64(0x0102030405060708ull), 0x0807060504030201ull);
}

}  // namespace
