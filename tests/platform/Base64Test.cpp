// Base64 with a caller's table: the standard table's padding, a table without
// a padding character, and appending to text already there.
#include <gtest/gtest.h>

#include <string>

#include "platform/Base64.h"

namespace {

TEST(Base64, EncodesEveryTailLengthWithTheTableGiven) {
    const std::string noPad(platform::kBase64Table.substr(0, 64));
    struct Case {
        std::string in, padded, unpadded;
    };
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {std::string("\xFF\xFE\xFD\x00", 4), "//79AA==", "//79AA"},
    };
    for (const auto& c : cases) {
        std::string out;
        platform::Base64EncodeWithTable(c.in, platform::kBase64Table, out);
        EXPECT_EQ(out, c.padded) << c.in;
        out.clear();
        platform::Base64EncodeWithTable(c.in, noPad, out);
        EXPECT_EQ(out, c.unpadded) << c.in;
    }
    std::string out = "x:";
    platform::Base64EncodeWithTable("ab", platform::kBase64Table, out);
    EXPECT_EQ(out, "x:YWI=");
}

}  // namespace
