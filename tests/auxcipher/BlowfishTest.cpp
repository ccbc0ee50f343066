// Blowfish: the stream format, its refusals, and agreement with OpenSSL's
// Blowfish once our word order is converted in the test.
#include <gtest/gtest.h>

#include <algorithm>

#include "OracleTools.h"
#include "auxcipher/AxBlowfish.h"
#include "auxcipher/AxErrors.h"

using namespace auxcipher;
using namespace axtest;

namespace {

// Copies the first 16 bytes into the key, so the caller must pass at least 16; any further bytes
// are ignored.
TBlowfishKey KeyOf(std::string_view bytes) {
    TBlowfishKey k{};
    std::copy(bytes.begin(), bytes.begin() + 16, k.begin());
    return k;
}

// Our block (x, y little-endian) to the published byte order (L, R big-endian).
std::string ToPublished(std::string_view ours, bool output) {
    std::string out;
    // Each 8-byte block splits into words x and y, each reversed to big-endian: for bytes 01..08
    // the input form gives 04030201 08070605 and the output form 08070605 04030201. Callers pass
    // whole blocks only.
    for (size_t b = 0; b < ours.size(); b += 8) {
        std::string x(ours.substr(b, 4)), y(ours.substr(b + 4, 4));
        std::reverse(x.begin(), x.end());
        std::reverse(y.begin(), y.end());
        // Encryption hands the halves back swapped.
        out += output ? y + x : x + y;
    }
    return out;
}

}  // namespace

TEST(BlowfishStream, OutputIsOneBlockLongerThanTheWholeBlocksAndDecryptsBack) {
    std::mt19937 rng(7);
    const TBlowfishKey key = KeyOf(RandomBytes(rng, 16));
    const struct {
        size_t In, Out;
    } cases[] = {{0, 8}, {1, 8}, {7, 8}, {8, 16}, {13, 16}, {16, 24}, {100, 104}};
    for (const auto& c : cases) {
        const std::string plain = RandomBytes(rng, c.In);
        std::string cipher, back;
        BlowfishStream(plain, cipher, key, true);
        EXPECT_EQ(cipher.size(), c.Out) << c.In;
        BlowfishStream(cipher, back, key, false);
        EXPECT_EQ(back, plain) << c.In;
    }
}

TEST(BlowfishStream, RefusesCipherTextThatDoesNotFitItsBlocks) {
    std::mt19937 rng(11);
    const TBlowfishKey key = KeyOf(RandomBytes(rng, 16));
    std::string good;
    // Eleven bytes give a 16-byte text, so its first 8 bytes are one valid block for the last case
    // below.
    BlowfishStream("hello world", good, key, true);
    // A block whose count byte decrypts above 7: encrypt such a block raw.
    TBlowfishContext ctx;
    BlowfishInit(key, ctx);
    TBlowfishBlock block{1, 2, 3, 4, 5, 6, 7, 9};
    BlowfishBlock(ctx, block, true);
    const std::string badCount(reinterpret_cast<const char*>(block.data()), 8);
    // Refused inputs: empty, 12 bytes that are not whole blocks, one byte too many, and a valid
    // block followed by the raw block whose last byte is 9; the output must stay as it was.
    for (const std::string& bad : {std::string(), good.substr(0, 12), good + "x", good.substr(0, 8) + badCount}) {
        std::string out = "kept";
        EXPECT_THROW(BlowfishStream(bad, out, key, false), ECipherException) << bad.size();
        EXPECT_EQ(out, "kept");
        // A second run reads the message; EXPECT_THROW above already fails the test if nothing is
        // thrown.
        try {
            BlowfishStream(bad, out, key, false);
        } catch (const ECipherException& e) {
            EXPECT_STREQ(e.what(), "Invalid file format");
        }
    }
}

TEST(BlowfishBlock, MatchesOpenSslAfterConvertingWordOrder) {
    if (!HaveCommand("openssl")) GTEST_SKIP() << "openssl command not installed";
    TTempDir dir;
    const unsigned start = 20260101;
    std::mt19937 rng(start);
    for (int round = 0; round < 4; ++round) {
        const std::string key = RandomBytes(rng, 16);
        // Lengths of 8, 32, 56 and 80 bytes; ECB without padding lets both sides match block for
        // block.
        const std::string plain = RandomBytes(rng, 8 * (1 + round * 3));
        TBlowfishContext ctx;
        BlowfishInit(KeyOf(key), ctx);
        std::string ours;
        for (size_t b = 0; b < plain.size(); b += 8) {
            TBlowfishBlock block;
            std::copy(plain.begin() + b, plain.begin() + b + 8, block.begin());
            BlowfishBlock(ctx, block, true);
            ours.append(reinterpret_cast<const char*>(block.data()), 8);
            // Decrypting in place with the same context must restore the plain block.
            BlowfishBlock(ctx, block, false);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data()), 8), plain.substr(b, 8));
        }
        WriteFile(dir.File("in"), ToPublished(plain, false));
        const int rc = axtest::Run("openssl enc -bf-ecb -nopad -provider legacy -provider default -K " + Hex(key) +
                           " -in " + dir.File("in") + " -out " + dir.File("out") + " 2>/dev/null");
        // A nonzero status here means this openssl lacks Blowfish, so the test is skipped instead
        // of failed.
        if (rc != 0) GTEST_SKIP() << "openssl has no legacy provider with Blowfish";
        EXPECT_EQ(Hex(ToPublished(ours, true)), Hex(ReadFile(dir.File("out"))))
            << "start " << start << " round " << round;
    }
}
