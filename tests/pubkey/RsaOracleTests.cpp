// Our RSA schemes against libcrypto, both ways: signatures made on one side
// verify on the other for every encoding, hash and size, and ciphertexts of
// either side decrypt on the other.
#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include "PubkeyTestSupport.h"

using namespace pubkey;
using namespace pktest;
using crypto::THashAlgorithm;

namespace {

struct TSigRow {
    const char* Name;
    uint8_t Scheme;
    int Padding;
    std::vector<THashAlgorithm> Hashes;
};

// The hashes each encoding signs with that libcrypto shares with us (SHA-224
// has no DigestInfo prefix in our hash classes, so its v1.5 block is not the
// standard one).
const TSigRow SigRows[] = {
    {"PKCS1v15", ssEMSA3, RSA_PKCS1_PADDING,
     {crypto::haSHA1, crypto::haSHA256, crypto::haSHA384, crypto::haSHA512, crypto::haRipeMD160}},
    {"PSS", ssEMSA4, RSA_PKCS1_PSS_PADDING,
     {crypto::haSHA224, crypto::haSHA256, crypto::haSHA384, crypto::haSHA512}},
    {"TLS", ssTLS, RSA_PKCS1_PADDING, {crypto::haSHA1}},
};

// Whether the encoding fits the key (PSS needs room for digest and salt).
bool Fits(uint8_t scheme, THashAlgorithm h, uint32_t bits) {
    if (scheme != ssEMSA4) return true;
    uint32_t hLen = uint32_t(crypto::HashClassOf(h)->DigestSize());
    return bits - 1 >= 8 * (2 * hLen) + 9;
}

std::string DigestFor(uint8_t scheme, THashAlgorithm h, const std::string& msg) {
    if (scheme == ssTLS) return Digest(crypto::haMD5, msg) + Digest(crypto::haSHA1, msg);
    return Digest(h, msg);
}

std::vector<TKeyPair*> Keys() {
    return {&OpenSSLKey(1024), &OpenSSLKey(2048), &OpenSSLKey(3072), &OpenSSLKey(4096), &OurKey(1024),
            &OurKey(2048)};
}

}  // namespace

TEST(RsaOracle, SignaturesVerifyOnBothSidesForEveryEncodingHashAndSize) {
    for (TKeyPair* k : Keys()) {
        ASSERT_NE(k->Evp, nullptr);
        for (const auto& row : SigRows) {
            for (THashAlgorithm h : row.Hashes) {
                if (!Fits(row.Scheme, h, k->Bits)) continue;
                SCOPED_TRACE(std::string(row.Name) + " hash " + std::to_string(h) + " key " +
                             std::to_string(k->Bits));
                std::string msg = RandomBytes(1 + Rng()() % 200);
                std::string digest = DigestFor(row.Scheme, h, msg);
                const EVP_MD* md = row.Scheme == ssTLS ? nullptr : EvpMd(h);
                std::string ours = Sign(k->Priv, row.Scheme, h, digest);
                EXPECT_EQ(ours.size(), (k->Bits + 7) / 8);
                EXPECT_TRUE(OsslVerify(k->Evp, row.Padding, md, digest, ours));
                std::string theirs = OsslSign(k->Evp, row.Padding, md, digest);
                ASSERT_FALSE(theirs.empty());
                EXPECT_TRUE(Verify(k->Pub, row.Scheme, h, digest, theirs));
                // The deterministic encodings give the very same octets.
                if (row.Scheme != ssEMSA4) {
                    EXPECT_EQ(Hex(ours), Hex(theirs));
                }
                // A signature over another digest is refused on our side.
                std::string other = digest;
                other[0] ^= 1;
                EXPECT_FALSE(Verify(k->Pub, row.Scheme, h, other, theirs));
                // And the data forms hash as the digest forms expect.
                EXPECT_TRUE(IFSSASignatureVerification(k->Pub, msg.data(), int32_t(msg.size()), row.Scheme, h, h,
                                                       int32_t(theirs.size()), theirs.data()));
            }
        }
    }
}

TEST(RsaOracle, X931SignaturesOfRsa2KeysMatchLibcrypto) {
    // The X9.31 block with the RSA2 primitive (min(s, n - s)) is what libcrypto's X9.31 mode makes.
    TKeyPair& k = OpenSSLKey(2048);
    TIFPrivateKey priv;
    IFCopyPrivateKey(k.Priv, priv);
    priv.PType = ifRSA2;
    TIFPublicKey pub;
    IFPublicKeyFromPrivate(priv, pub, false);
    for (int i = 0; i < 4; ++i) {
        std::string digest = Digest(crypto::haSHA1, RandomBytes(40));
        std::string ours = Sign(priv, ssEMSA2, crypto::haSHA1, digest);
        std::string theirs = OsslSign(k.Evp, RSA_X931_PADDING, EVP_sha1(), digest);
        ASSERT_FALSE(theirs.empty());
        EXPECT_EQ(Hex(ours), Hex(theirs));
        EXPECT_TRUE(OsslVerify(k.Evp, RSA_X931_PADDING, EVP_sha1(), digest, ours));
        EXPECT_TRUE(Verify(pub, ssEMSA2, crypto::haSHA1, digest, theirs));
    }
}

TEST(RsaOracle, CiphertextsDecryptOnBothSides) {
    struct TRow {
        const char* Name;
        uint8_t Scheme;
        int Padding;
        THashAlgorithm Hash;
        const char* Label;
    } rows[] = {
        {"PKCS1v15", esPKCS1v15, RSA_PKCS1_PADDING, crypto::haSHA1, ""},
        {"OAEP-SHA1", esEME1, RSA_PKCS1_OAEP_PADDING, crypto::haSHA1, ""},
        {"OAEP-SHA256 with label", esEME1, RSA_PKCS1_OAEP_PADDING, crypto::haSHA256, "label octets"},
        {"OAEP-SHA384", esEME1, RSA_PKCS1_OAEP_PADDING, crypto::haSHA384, ""},
        {"OAEP-SHA512", esEME1, RSA_PKCS1_OAEP_PADDING, crypto::haSHA512, ""},
    };
    for (TKeyPair* k : Keys()) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.Name) + " key " + std::to_string(k->Bits));
            uint32_t kn = (k->Bits + 7) / 8;
            uint32_t hLen = uint32_t(crypto::HashClassOf(row.Hash)->DigestSize());
            uint32_t room = row.Scheme == esEME1 ? kn - 2 * hLen - 2 : kn - 11;
            if (row.Scheme == esEME1 && kn <= 2 * hLen + 2) continue;
            for (uint32_t len : {0u, 1u, std::min(47u, room), room}) {
                std::string msg = RandomBytes(len);
                const EVP_MD* md = row.Scheme == esEME1 ? EvpMd(row.Hash) : nullptr;
                std::string ours = Encrypt(k->Pub, row.Scheme, row.Hash, row.Label, msg);
                EXPECT_EQ(ours.size(), kn);
                std::string back;
                EXPECT_TRUE(OsslDecrypt(k->Evp, row.Padding, md, row.Label, ours, back)) << len;
                EXPECT_EQ(Hex(back), Hex(msg));
                std::string theirs = OsslEncrypt(k->Evp, row.Padding, md, row.Label, msg);
                ASSERT_EQ(theirs.size(), kn);
                std::string out(len + 3, '\x5a');
                int32_t outLen = int32_t(out.size());
                EXPECT_TRUE(IFESDecryption(k->Priv, theirs.data(), int32_t(theirs.size()), row.Label,
                                           int32_t(strlen(row.Label)), row.Hash, row.Hash, row.Scheme, out.data(),
                                           outLen));
                EXPECT_EQ(Hex(out.substr(0, size_t(outLen))), Hex(msg));
            }
        }
    }
}

TEST(RsaOracle, ShortResultsKeepTheModulusLength) {
    // About one signature and one ciphertext in 256 begins with a zero octet:
    // both still have the modulus length, and libcrypto takes them.
    TKeyPair& k = OpenSSLKey(1024);
    bool signedOne = false, encryptedOne = false;
    for (int i = 0; i < 5000 && !(signedOne && encryptedOne); ++i) {
        std::string digest = Digest(crypto::haSHA256, std::to_string(i));
        if (!signedOne) {
            std::string sig = Sign(k.Priv, ssEMSA3, crypto::haSHA256, digest);
            ASSERT_EQ(sig.size(), 128u);
            if (sig[0] == 0) {
                signedOne = true;
                EXPECT_TRUE(OsslVerify(k.Evp, RSA_PKCS1_PADDING, EVP_sha256(), digest, sig));
                EXPECT_TRUE(Verify(k.Pub, ssEMSA3, crypto::haSHA256, digest, sig));
            }
        }
        if (!encryptedOne) {
            std::string ct = Encrypt(k.Pub, esPKCS1v15, crypto::haSHA1, "", digest);
            ASSERT_EQ(ct.size(), 128u);
            if (ct[0] == 0) {
                encryptedOne = true;
                std::string back;
                EXPECT_TRUE(OsslDecrypt(k.Evp, RSA_PKCS1_PADDING, nullptr, "", ct, back));
                EXPECT_EQ(Hex(back), Hex(digest));
            }
        }
    }
    EXPECT_TRUE(signedOne);
    EXPECT_TRUE(encryptedOne);
}
