// Base64 stream codec: lengths, round trips and refusal of bad text.
#include <gtest/gtest.h>

#include "OracleTools.h"
#include "auxcipher/AxBase64.h"
#include "auxcipher/AxErrors.h"

using namespace auxcipher;
using namespace axtest;

TEST(Base64, EncodesWithPaddingAndNoLineBreaks) {
    const struct {
        std::string In, Out;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                 {std::string("\xff\xfe\x00", 3), "//4A"}};
    // Each case must also decode back to its input.
    for (const auto& c : cases) {
        std::string out;
        Base64EncodeStream(c.In, out);
        EXPECT_EQ(out, c.Out);
        std::string back;
        Base64DecodeStream(out, back);
        EXPECT_EQ(back, c.In);
    }
    // 45 bytes make 15 full groups, which is 60 characters. 46 bytes add a group holding one byte,
    // 4 more characters ending in ==, and no line break is inserted at either length.
    std::string t45, t46;
    Base64EncodeStream(std::string(45, 'x'), t45);
    Base64EncodeStream(std::string(46, 'x'), t46);
    EXPECT_EQ(t45.size(), 60u);
    EXPECT_EQ(t46.size(), 64u);
    EXPECT_EQ(t46.substr(62), "==");
}

TEST(Base64, RandomRoundTrips) {
    const unsigned start = 4242;
    std::mt19937 rng(start);
    // Lengths step by 7 from 0 to 294, so they cycle through every remainder mod 3 and thus every
    // padding case; the seed is printed so a failure can be reproduced.
    for (size_t len = 0; len < 300; len += 7) {
        const std::string data = RandomBytes(rng, len);
        std::string text, back;
        Base64EncodeStream(data, text);
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
        Base64DecodeStream(text, back);
        EXPECT_EQ(back, data) << "start " << start << " len " << len;
    }
}

TEST(Base64, RefusesTextOutsideTheAlphabetOrOfBrokenLength) {
    // The cases cover a line break, lengths that are not a multiple of 4, characters outside the
    // alphabet, '=' before data or in mid group, data after padding, and a space.
    const char* bad[] = {"Zm9v\r\nZm9v", "Zm9vY", "Zm9", "Zm,v", "Zm[v", "=m9v", "Z=9v", "Zg=v", "Zg==Zm9v", "Zm 9"};
    for (const char* text : bad) {
        // out must come back unchanged, so a refused text leaves no partial output; every refusal
        // carries the same message.
        std::string out = "kept";
        try {
            Base64DecodeStream(text, out);
            ADD_FAILURE() << "accepted " << text;
        } catch (const EAxError& e) {
            EXPECT_STREQ(e.what(), "Invalid Base64 Character") << text;
        }
        EXPECT_EQ(out, "kept") << text;
    }
}
