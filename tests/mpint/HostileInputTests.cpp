// Outside bytes and text fed to the decoders: random and malformed input
// never crashes and always gives a well-formed record.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "mpint/MpEC_NISTCurves.h"
#include "platform/Exceptions.h"

using namespace mpint;
using namespace mptest;

namespace {

TEST(HostileInput, RandomOctetsDecodeToWellFormedRecords) {
    auto& rng = TestRng();
    for (int i = 0; i < 2000; ++i) {
        std::string bytes(rng() % 90, '\0');
        // About a third of the bytes are 0xFF and about two ninths are zero, so inputs often hold
        // runs of all-ones and zero limbs.
        for (auto& c : bytes) c = char(rng() % 3 == 0 ? 0xFF : rng() % 3 == 0 ? 0 : rng());
        // About a third of rounds get a bit limit below 800; zero counts as no limit here.
        uint32_t limit = rng() % 3 == 0 ? uint32_t(rng() % 800) : 0;
        TMP x, u;
        if (!bytes.empty()) {
            Base256StrToMPIntBits(x.P, bytes, limit);
            ASSERT_NE(x.P, nullptr);
            // The record holds the byte count rounded up to 32-bit limbs, so 5 bytes give 2 limbs,
            // whatever the limit.
            EXPECT_EQ(x->Size, (bytes.size() + 3) / 4);
            if (limit) {
                EXPECT_LE(MPMSB(x), limit);
            }
        }
        UBase256ToMPInt(u.P, bytes.data(), uint32_t(bytes.size()), limit);
        if (bytes.empty()) {
            EXPECT_EQ(u.P, nullptr);
        } else if (limit == 0) {
            // The round trip is checked only without a limit, into a buffer of the input's length,
            // so leading zero bytes must come back too.
            std::string back(bytes.size(), '\0');
            MPIntToUBase256Buf(u, back.data(), uint32_t(back.size()));
            EXPECT_EQ(back, bytes);
        }
    }
}

TEST(HostileInput, RandomTextStopsAtTheFirstForeignCharacter) {
    auto& rng = TestRng();
    const std::string alphabet = "0123456789-+ x\t9";
    for (int i = 0; i < 2000; ++i) {
        std::string text(rng() % 40, ' ');
        for (auto& c : text) c = alphabet[rng() % alphabet.size()];
        TMP x;
        bool ok = DecStrToMPInt(x.P, text);
        ASSERT_NE(x.P, nullptr);
        // A leading minus is skipped, and success is expected only when what follows is nonempty
        // and all digits.
        size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
        size_t end = text.find_first_not_of("0123456789", start);
        bool whole = end == std::string::npos && text.size() > start;
        EXPECT_EQ(ok, whole) << text;
        std::string digits = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t nz = digits.find_first_not_of('0');
        // The expected value is the digit run before the first foreign character without leading
        // zeros, or "0" if none is left, so "-007x5" expects "7".
        std::string want = nz == std::string::npos ? "0" : digits.substr(nz);
        std::string got = ToDec(x);
        if (got[0] == '-') got = got.substr(1);
        EXPECT_EQ(got, want) << text;
    }
}

TEST(HostileInput, DecompressingArbitraryCoordinatesGivesOnlyCurvePoints) {
    TECCurve c;
    ECCurveP256(c);
    auto& rng = TestRng();
    int found = 0;
    for (int i = 0; i < 60; ++i) {
        TECPoint p;
        RandomMPInt(p.X, 1 + uint32_t(rng() % 270));  // sometimes above P
        // A failed decompression must leave Y null.
        if (ECDecompressPoint(uint32_t(rng() % 2), p, c)) {
            ++found;
            EXPECT_TRUE(ECIsOnCurve(p, c));
        } else {
            EXPECT_EQ(p.Y, nullptr);
        }
        ECDeallocPoint(p);
    }
    // At least one success proves the on-curve check ran.
    EXPECT_GT(found, 0);
    ECDeallocCurve(c);
}

}  // namespace
