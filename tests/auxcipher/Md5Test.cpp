// MD5 against the published suite, OpenSSL's digest, and fed in pieces.
#include <gtest/gtest.h>

#include "OracleTools.h"
#include "auxcipher/AxMd5.h"

using namespace auxcipher;
using namespace axtest;

namespace {
// Lowercase hex of all 16 digest bytes, the form the published vectors and the openssl output use.
std::string DigestHex(const TMd5Digest& d) { return Hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size())); }
}  // namespace

TEST(Md5, PublishedSuite) {
    const struct {
        const char* In;
        const char* Out;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(DigestHex(Md5String(c.In)), c.Out) << c.In;
}

TEST(Md5, PiecesGiveTheSameDigestAsTheWhole) {
    const unsigned start = 5150;
    std::mt19937 rng(start);
    // Lengths sit on MD5's padding edges: 55 bytes plus the 0x80 byte and the 8-byte length fill
    // one 64-byte block, while 56 need a second; 119 and 120 repeat this one block later.
    for (size_t len : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
        const std::string data = RandomBytes(rng, len);
        TMd5Context c;
        Md5Init(c);
        for (size_t at = 0; at < data.size();) {
            // Piece sizes run from 0 to 69, so empty updates and pieces crossing block edges both
            // occur; clamping to the remainder makes the last piece end exactly at the data's end.
            const size_t n = std::min<size_t>(rng() % 70, data.size() - at);
            Md5Update(c, data.data() + at, n);
            at += n;
        }
        TMd5Digest pieces;
        Md5Final(c, pieces);
        EXPECT_EQ(DigestHex(pieces), DigestHex(Md5String(data))) << "start " << start << " len " << len;
    }
}

TEST(Md5, AgreesWithOpenSslDigest) {
    if (!HaveCommand("openssl")) GTEST_SKIP() << "openssl command not installed";
    TTempDir dir;
    const unsigned start = 77;
    std::mt19937 rng(start);
    // From the empty input up to 4097 bytes, one past a multiple of 64.
    for (size_t len : {0u, 3u, 64u, 200u, 4097u}) {
        const std::string data = RandomBytes(rng, len);
        WriteFile(dir.File("d"), data);
        std::string out;
        ASSERT_EQ(axtest::Run("openssl dgst -md5 -r " + dir.File("d"), &out), 0);
        // With -r openssl prints the digest before the file name, so the first 32 characters are
        // the hex digest.
        EXPECT_EQ(out.substr(0, 32), DigestHex(Md5String(data))) << "start " << start << " len " << len;
    }
}
