// Key derivations: the X9.63 vector file of python3-cryptography-vectors for
// the counter form, and the OtherInfo forms against the counter form they
// are built on.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "PubkeyTestSupport.h"
#include "pubkey/MpKDF.h"

using namespace pubkey;
using namespace pktest;

namespace {

// The vector file is read line by line. When the file is absent, the counter-form test is skipped
// rather than failed.
const char* kVectors = "/usr/lib/python3/dist-packages/cryptography_vectors/KDF/ansx963_2001.txt";

// Runs any KDF function with this signature over string inputs and returns exactly n derived
// octets. The int32_t casts assume inputs shorter than 2^31 octets.
std::string Derive(void (*kdf)(const void*, int32_t, const void*, int32_t, crypto::THashAlgorithm, void*, int32_t),
                const std::string& z, const std::string& p, crypto::THashAlgorithm h, size_t n) {
    std::string out(n, '\0');
    kdf(z.data(), int32_t(z.size()), p.data(), int32_t(p.size()), h, out.data(), int32_t(n));
    return out;
}

TEST(Kdf, CounterFormMatchesTheX963Vectors) {
    std::ifstream in(kVectors);
    if (!in) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
    // Section header lines name the hash that applies to every vector after them, up to the next
    // header.
    const std::map<std::string, crypto::THashAlgorithm> hashes = {{"[SHA-1]", crypto::haSHA1},
                                                                   {"[SHA-224]", crypto::haSHA224},
                                                                   {"[SHA-256]", crypto::haSHA256},
                                                                   {"[SHA-384]", crypto::haSHA384},
                                                                   {"[SHA-512]", crypto::haSHA512}};
    // SHA-1 applies until the first header is seen.
    crypto::THashAlgorithm h = crypto::haSHA1;
    std::string line, z, info;
    bool any = false;
    while (std::getline(in, line)) {
        // Strips a trailing carriage return, so CRLF files compare the same as LF files.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (hashes.count(line)) h = hashes.at(line);
        // Returns the text after "key = " when the line starts with it, and otherwise a one-octet
        // sentinel, so an empty value can still be told apart from a line holding another key.
        auto value = [&](const char* key) {
            std::string k = std::string(key) + " = ";
            return line.rfind(k, 0) == 0 ? line.substr(k.size()) : std::string("\x01");
        };
        if (std::string v = value("Z"); v != "\x01") z = Bin(v);
        // Matched by hand because the value can be empty: "SharedInfo = " is 13 characters, so a
        // line of 12 or 13 characters yields empty shared info.
        if (line.rfind("SharedInfo =", 0) == 0) info = Bin(line.size() > 13 ? line.substr(13) : "");
        // A key_data line closes one vector. The inputs are the Z and SharedInfo seen before it
        // plus the current hash, and the output length comes from the expected value.
        if (std::string v = value("key_data"); v != "\x01") {
            SCOPED_TRACE(v);
            std::string expect = Bin(v);
            EXPECT_EQ(Hex(Derive(KDF2, z, info, h, expect.size())), Hex(expect));
            any = true;
        }
    }
    // Fails when no vector was found, so a file in another layout cannot pass unnoticed.
    EXPECT_TRUE(any);
}

TEST(Kdf, SingleBlockAndCounterBlocks) {
    std::string z = RandomBytes(33), p = RandomBytes(7);
    // KDF1 hashes Z || P once.
    EXPECT_EQ(Hex(Derive(KDF1, z, p, crypto::haSHA1, 20)), Hex(Digest(crypto::haSHA1, z + p)));
    // A shorter request takes the leading octets of the same single digest: here 10 of SHA-256's
    // 32.
    EXPECT_EQ(Hex(Derive(KDF1, z, p, crypto::haSHA256, 10)), Hex(Digest(crypto::haSHA256, z + p).substr(0, 10)));
    // KDF2 of 48 octets over a 20-octet hash: counters 1, 2 and 3, 8 octets of the third.
    std::string expect;
    // The counter goes in as four big-endian octets between Z and P, not after P.
    for (char c = 1; c <= 3; ++c) expect += Digest(crypto::haSHA1, z + std::string("\0\0\0", 3) + c + p);
    EXPECT_EQ(Hex(Derive(KDF2, z, p, crypto::haSHA1, 48)), Hex(expect.substr(0, 48)));
    // KDF1 cannot give more than one digest, so asking for 21 octets over SHA-1's 20 is an
    // assertion.
    EXPECT_NE(AssertionOf([&] { Derive(KDF1, z, p, crypto::haSHA1, 21); }), "");
    // An unknown hash raises an error with a message rather than an assertion; MessageOf reports
    // either kind.
    EXPECT_EQ(MessageOf([&] { Derive(KDF1, z, p, crypto::haNull, 4); }), "KDF1: Unsupported hash algorithm");
    EXPECT_EQ(MessageOf([&] { Derive(KDF2, z, p, crypto::haNull, 4); }), "KDF2: Unsupported hash algorithm");
}

TEST(Kdf, OtherInfoFormsRunTheCounterInPlace) {
    std::string z = RandomBytes(24);
    const std::string oid = Bin("06082a864886f70d0303");  // an OBJECT IDENTIFIER TLV of 8 content octets
    // These octets follow the inner SEQUENCE in both forms; this test does not examine their
    // content.
    const std::string rest = Bin("a2060404000000c0");
    // DER OtherInfo: SEQUENCE { SEQUENCE { OID, OCTET STRING counter }, rest }
    auto der = [&](const std::string& counter) {
        std::string inner = oid + Bin("0404") + counter;
        // Only single-octet lengths are written, which holds because every piece here is under 128
        // octets (the whole record is 26).
        std::string seq = "\x30" + std::string(1, char(inner.size())) + inner;
        std::string all = seq + rest;
        return "\x30" + std::string(1, char(all.size())) + all;
    };
    // The two parameters differ only in their four counter octets.
    std::string p1 = der(Bin("00000001")), p2 = der(Bin("deadbeef"));
    // Offset just past the counter: 2 octets of outer SEQUENCE header, 2 of inner header, the
    // 10-octet OID TLV, 2 of OCTET STRING header and 4 of counter make 20, written here as 8 OID
    // content octets plus 12.
    size_t L = oid.size() - 2 + 12;
    // KDF2 puts its counter between Z and P. Moving the 16 octets before the counter slot into Z,
    // and passing the 8 octets after it as P, reproduces a counter running in the DER's own slot.
    std::string expect = Derive(KDF2, z + p1.substr(0, L - 4), p1.substr(L), crypto::haSHA256, 50);
    EXPECT_EQ(Hex(Derive(KDFDEROtherInfo, z, p1, crypto::haSHA256, 50)), Hex(expect));
    // The caller's counter octets do not matter.
    EXPECT_EQ(Hex(Derive(KDFDEROtherInfo, z, p2, crypto::haSHA256, 50)), Hex(expect));
    // The OID form: the counter follows the OID TLV in place of four octets.
    std::string p3 = oid + Bin("cafef00d") + rest;
    // The expected value is KDF2 with the OID TLV appended to Z and the rest passed as P.
    EXPECT_EQ(Hex(Derive(KDFOIDOtherInfo, z, p3, crypto::haSHA1, 30)),
              Hex(Derive(KDF2, z + oid, rest, crypto::haSHA1, 30)));
    // Malformed parameters come from the caller: assertions, never reads past the end.
    for (const std::string& bad : {std::string("\x30\x02\x30\x00", 4), p1.substr(0, 12), Bin("3010300e06")}) {
        EXPECT_NE(AssertionOf([&] { Derive(KDFDEROtherInfo, z, bad, crypto::haSHA1, 20); }), "") << Hex(bad);
    }
    // Same header as the test OID, but with only two content octets.
    EXPECT_NE(AssertionOf([&] { Derive(KDFOIDOtherInfo, z, Bin("0608aabb"), crypto::haSHA1, 20); }), "");
    // The key forms hold the same octets.
    crypto::ISecretKeyRef zk = crypto::TSecretKey::CreateStr(z.data(), int32_t(z.size()));
    crypto::ISecretKeyRef pk = crypto::TSecretKey::CreateStr(p1.data(), int32_t(p1.size()));
    crypto::ISecretKeyRef k = KDFDEROtherInfoKeyToKey(zk.Get(), pk.Get(), 50, crypto::haSHA256);
    ASSERT_EQ(k->KeyLen(), 50);
    EXPECT_EQ(Hex(std::string(static_cast<const char*>(k->Key()), 50)), Hex(expect));
    // 7 octets is less than one SHA-1 block, so only the leading octets of the first block are
    // compared.
    k = KDF2ToKey(z.data(), int32_t(z.size()), rest.data(), int32_t(rest.size()), 7, crypto::haSHA1);
    EXPECT_EQ(Hex(std::string(static_cast<const char*>(k->Key()), 7)), Hex(Derive(KDF2, z, rest, crypto::haSHA1, 7)));
}

TEST(Kdf, SelectorsAndRawOutput) {
    std::string z = Bin("0000ab12"), p = "p";
    char out[4];
    // Raw selection copies Z unchanged, so the requested length must equal Z's 4 octets.
    EXPECT_TRUE(DeriveAgreedKey(kdfRaw, z.data(), 4, nullptr, 4, out, crypto::haSHA1, 0, nullptr));
    EXPECT_EQ(Hex(std::string(out, 4)), "0000AB12");
    // A 3-octet request fails instead of truncating Z.
    EXPECT_FALSE(DeriveAgreedKey(kdfRaw, z.data(), 4, nullptr, 3, out, crypto::haSHA1, 0, nullptr));
    // Selecting KDF2 with a one-octet P must match calling KDF2 directly.
    EXPECT_TRUE(DeriveAgreedKey(kdfKDF2, z.data(), 4, nullptr, 4, out, crypto::haSHA1, 1, p.data()));
    EXPECT_EQ(Hex(std::string(out, 4)), Hex(Derive(KDF2, z, p, crypto::haSHA1, 4)));
    // An unknown selector value is an assertion, not a false return.
    EXPECT_NE(AssertionOf([&] { DeriveAgreedKey(5, z.data(), 4, nullptr, 4, out, crypto::haSHA1, 0, nullptr); }),
              "");
}

TEST(Kdf, ConfirmationMacIsHmacUnderTheDerivedKey) {
    std::string z = RandomBytes(20), oid = Bin("06032a0304"), t1 = "alice", t2 = "bob";
    uint8_t mac[12];
    TAgreementData data;
    data.OID = reinterpret_cast<const uint8_t*>(oid.data());
    data.OIDLen = int32_t(oid.size());
    data.Number = 0x01020304;
    data.Text1 = reinterpret_cast<const uint8_t*>(t1.data());
    data.Text1Len = int32_t(t1.size());
    data.Text2 = reinterpret_cast<const uint8_t*>(t2.data());
    data.Text2Len = int32_t(t2.size());
    TInt seven(mpint::MPIntFromInt(0x107));
    data.Ints[1] = seven.P;
    data.Mac = mac;
    data.MacLen = 12;
    KeyAgreementMAC(z.data(), int32_t(z.size()), data);
    // Expected HMAC key: 44 zero octets followed by the 20-octet KDF2 output over Z || OID with an
    // empty P, 64 octets in all.
    std::string key = std::string(44, '\0') + Derive(KDF2, z + oid, "", crypto::haSHA1, 20);
    std::string text = t1 + t2 + std::string("\0\x01\x07\0\0", 5) +
                       "This is an implementation validation message from DUT to KMVS to validate DUT\x92s "
                       "implementation.";
    std::string expect(12, '\0');
    // HMAC-SHA1 keyed with all 64 octets and cut to the 12 octets given by MacLen.
    crypto::HMACBuf(key.data(), 64, text.data(), int32_t(text.size()), crypto::haSHA1, expect.data(), 12);
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(mac), 12)), Hex(expect));
}

}  // namespace
