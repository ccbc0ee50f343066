// MD5 over a caller-held state: pieces of any size around the block and
// padding boundaries give libcrypto's digest, and finishing wipes the state.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>

#include "crypto/SecUtils.h"
#include "tests/crypto/CryptoTestSupport.h"

using namespace crypto;
using cryptotest::ToHex;

namespace {

// EVP_Digest with EVP_md5 hashes the whole string in one call and gives the reference digest; the
// 16 raw bytes are hex-encoded so a mismatch prints readably.
std::string OracleMd5(const std::string& data) {
    unsigned char out[16];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out, &len, EVP_md5(), nullptr);
    return ToHex(std::string(reinterpret_cast<char*>(out), len));
}

TEST(Md5State, PiecesAroundTheBoundariesGiveTheOracleDigest) {
    const unsigned start = 4242;
    std::mt19937 rng(start);
    // Lengths sit around MD5's 64-byte block: 55 is the longest message whose padding and 8-byte
    // length fit in one block, 56 and 57 need a second block, 63 to 65 straddle the block edge,
    // and 119 and 120 repeat the padding edge one block later.
    for (size_t len : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
        std::string data(len, '\0');
        for (char& c : data) c = char(rng());
        TMd5State s;
        Md5Start(s);
        for (size_t at = 0; at < len;) {
            // Piece sizes are random in 0..149 and clipped to what is left, so zero-length adds
            // and pieces longer than two blocks both occur; for length 0 the loop never runs and
            // only padding is hashed.
            const size_t n = std::min<size_t>(rng() % 150, len - at);
            Md5Add(s, data.data() + at, n);
            at += n;
        }
        std::string digest(16, '\0');
        Md5Finish(s, reinterpret_cast<uint8_t*>(digest.data()));
        EXPECT_EQ(ToHex(digest), OracleMd5(data)) << "start " << start << " len " << len;
        // TMD5 built over the whole buffer at once must agree byte for byte with the piecewise
        // state.
        TMD5 whole(data.data(), int64_t(len));
        std::string classDigest(16, '\0');
        whole.Done(classDigest.data());
        EXPECT_EQ(classDigest, digest) << "len " << len;
    }
}

TEST(Md5State, FinishWipesTheState) {
    TMd5State s;
    Md5Start(s);
    Md5Add(s, "abc", 3);
    uint8_t digest[16];
    Md5Finish(s, digest);
    // Every byte of the state object is read, so any field left unwiped fails the test.
    const auto* p = reinterpret_cast<const uint8_t*>(&s);
    for (size_t i = 0; i < sizeof s; ++i) ASSERT_EQ(p[i], 0) << "byte " << i;
}

}  // namespace
