// DES and triple DES: the NIST files, key-length forms, parity, identifiers.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "crypto/CxDes.h"
#include "tests/crypto/CipherVectorRunner.h"

using namespace crypto;
using cryptotest::Bytes;
using cryptotest::Hex;
using cryptotest::ToHex;

namespace {

// A file gives either one KEYS value or the three parts KEY1, KEY2 and KEY3, which are joined in
// that order. A record with neither makes Fields.at throw.
Bytes TripleKey(const cryptotest::Record& r) {
    if (r.Has("KEYS")) return r.Bin("KEYS");
    Bytes k = r.Bin("KEY1");
    for (const char* n : {"KEY2", "KEY3"}) {
        const Bytes p = r.Bin(n);
        k.insert(k.end(), p.begin(), p.end());
    }
    return k;
}

}  // namespace

// Each mode prefix is joined with each kind to name a file, 40 files in all. RunVectorFile checks
// every record both whole and in pieces with seed 46, and it must find at least one record, so a
// renamed or empty file fails.
TEST(TripleDes, NistFilesPassInEveryModeWholeAndInPieces) {
    if (!cryptotest::HaveVectors()) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
    const std::string d = cryptotest::VectorsDir() + "/ciphers/3DES/";
    const char* kinds[] = {"MMT1", "MMT2", "MMT3", "invperm", "permop", "subtab", "varkey", "vartext"};
    struct Mode {
        const char* Prefix;
        TCipherClass Class;
        int32_t Ratio;
    };
    // The TCFB8 files run the CFB class with mode ratio 1. Ratio 0 keeps the ratio the class sets
    // itself.
    const Mode modes[] = {
        {"ECB/TECB", T3DES_ECB::ClassRef(), 0},  {"CBC/TCBC", T3DES_CBC::ClassRef(), 0},
        {"OFB/TOFB", T3DES_OFB::ClassRef(), 0},  {"CFB/TCFB64", T3DES_CFB::ClassRef(), 0},
        {"CFB/TCFB8", T3DES_CFB::ClassRef(), 1},
    };
    for (const Mode& m : modes)
        for (const char* k : kinds) {
            const cryptotest::TVectorFile f{d + m.Prefix + k + ".rsp", m.Class, m.Ratio};
            EXPECT_GT(cryptotest::RunVectorFile(f, TripleKey, 46), 0) << f.Path;
        }
}

// A fixed seed makes the 64-byte block and the 30 key bytes the same on every run. Each case below
// compares ECB outputs under two key forms.
TEST(TripleDes, KeyLengthsChooseSingleTwoKeyOrThreeKeyForms) {
    std::mt19937 rng(1234);
    const Bytes block = cryptotest::RandomBytes(rng, 64);
    const Bytes k = cryptotest::RandomBytes(rng, 30);
    auto enc = [&](const Bytes& key) {
        auto c = cryptotest::Make(T3DES_ECB::ClassRef(), key);
        return cryptotest::Enc(*c, block);
    };
    auto cut = [&](size_t n) { return Bytes(k.begin(), k.begin() + long(n)); };
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes r;
        for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
        return r;
    };
    const Bytes k1 = cut(8), k2(k.begin() + 8, k.begin() + 16);
    // Three equal 8-byte parts must act as single DES, and two parts K1,K2 must act as K1,K2,K1.
    EXPECT_EQ(enc(join({k1, k1, k1})), enc(k1)) << "three equal parts are single DES";
    EXPECT_EQ(enc(join({k1, k2})), enc(join({k1, k2, k1}))) << "two-key form";
    // Short keys act as if padded with zeros: 12 bytes act as those 12 plus four zeros, and 5
    // bytes as 5 plus three zeros. Bytes past the 24th are ignored.
    EXPECT_EQ(enc(cut(12)), enc(join({cut(12), Bytes(4, 0)})));
    EXPECT_EQ(enc(cut(30)), enc(cut(24)));
    EXPECT_EQ(enc(cut(5)), enc(join({cut(5), Bytes(3, 0)})));
    // Sixteen distinct bytes must not collapse to single DES on the first eight.
    EXPECT_NE(enc(cut(16)), enc(cut(8)));
    // Parity bits have no effect.
    Bytes flipped = cut(24);
    // Flips the low bit of bytes 0, 5, 10, 15 and 20. DES uses that bit only for parity, so the
    // output must not change.
    for (size_t i = 0; i < flipped.size(); i += 5) flipped[i] ^= 1;
    EXPECT_EQ(enc(flipped), enc(cut(24)));
    // Two-key triple DES as libcrypto computes it.
    const Bytes key16 = cut(16);
    Bytes theirs(block.size());
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(c, EVP_des_ede_ecb(), nullptr, key16.data(), nullptr);
    // Padding is turned off so that libcrypto writes exactly the 64 input bytes and adds no block.
    EVP_CIPHER_CTX_set_padding(c, 0);
    EVP_EncryptUpdate(c, theirs.data(), &len, block.data(), int(block.size()));
    EVP_CIPHER_CTX_free(c);
    EXPECT_EQ(ToHex(enc(key16)), ToHex(theirs));

    // Round trips in every mode, one of them single DES.
    for (TCipherClass cls : {T3DES_ECB::ClassRef(), T3DES_CBC::ClassRef(), T3DES_CFB::ClassRef(),
                             T3DES_OFB::ClassRef(), T3DES_PCFB::ClassRef(), T3DES_PipedPCFB::ClassRef(),
                             T3DES_ABC::ClassRef(), T3DES_CTR::ClassRef()})
        for (size_t kl : {8u, 16u, 24u}) {
            // The vector is 8 × VectorSize() bytes. The decryptor gets the same key and vector, so
            // both start from the same state.
            const Bytes iv = cryptotest::RandomBytes(rng, size_t(8 * cls->VectorSize()));
            auto e = cryptotest::Make(cls, cut(kl), iv);
            auto dcp = cryptotest::Make(cls, cut(kl), iv);
            // 61 is not a multiple of 8, so every mode is also given a final partial piece.
            const Bytes msg = cryptotest::RandomBytes(rng, 61);
            const Bytes ct = cryptotest::Enc(*e, msg);
            EXPECT_NE(ct, msg) << cls->ClassName();
            EXPECT_EQ(cryptotest::Dec(*dcp, ct), msg) << cls->ClassName() << " key " << kl;
        }
}

TEST(TripleDes, EmptyKeysAreRefusedAndParityIsSetOnRequest) {
    // A zero or negative key length must raise an exception whose message ends with that length.
    for (int32_t n : {0, -3}) {
        try {
            uint8_t k[1] = {};
            T3DES_CBC::ClassRef()->Create(k, n, 0);
            FAIL() << n;
        } catch (const platform::Exception& e) {
            EXPECT_EQ(std::string(e.what()), "3DES: Invalid key size - " + std::to_string(n));
        }
    }
    uint8_t p[] = {0x00, 0x01, 0xFE, 0xFF, 0x10};
    // Only the first four bytes get odd parity through their low bit. 0x00 becomes 0x01 and 0xFF
    // becomes 0xFE, while 0x01 and 0xFE already have odd parity. 0x10 lies past the count and
    // stays unchanged, and a count of 0 changes nothing.
    SetDESParity(p, 4);
    EXPECT_EQ(ToHex(p, 5), "0101fefe10");
    SetDESParity(p, 0);
    EXPECT_EQ(ToHex(p, 5), "0101fefe10");
}

TEST(TripleDes, ClassesDescribeThemselvesAndRegisterInOrder) {
    // The identifier depends on the key length, and a 16-byte CBC key has none.
    EXPECT_STREQ(T3DES_CBC::ClassRef()->OID(8), "1.3.14.3.2.7");
    EXPECT_STREQ(T3DES_CBC::ClassRef()->OID(24), "1.2.840.113549.3.7");
    EXPECT_EQ(T3DES_CBC::ClassRef()->OID(16), nullptr);
    EXPECT_STREQ(T3DES_ECB::ClassRef()->OID(24), "1.3.36.3.1.3.1.1");
    EXPECT_STREQ(T3DES_CTR::ClassRef()->PrivateOID(16), "1.3.6.1.4.1.12847.1.62");
    EXPECT_STREQ(T3DES_PipedPCFB::ClassRef()->PrivateOID(24), "1.3.6.1.4.1.12847.1.72");
    EXPECT_EQ(T3DES_ECB::ClassRef()->PrivateOID(24), nullptr);
    EXPECT_TRUE(T3DES_PCFB::ClassRef()->InheritsFrom(T3DES_CFB::ClassRef()));
    EXPECT_EQ(FindCipherClass(2, cmCBC), T3DES_CBC::ClassRef());
    auto pcfb = cryptotest::Make(T3DES_PCFB::ClassRef(), Bytes(24, 1));
    // PCFB reports mode ratio 1, while CFB, the class it inherits from, reports 8.
    EXPECT_EQ(static_cast<TBlockCipher*>(pcfb.get())->ModeRatio(), 1);
    auto cfb = cryptotest::Make(T3DES_CFB::ClassRef(), Bytes(24, 1));
    EXPECT_EQ(static_cast<TBlockCipher*>(cfb.get())->ModeRatio(), 8);

    // A clone continues where its source stands, single DES included.
    for (size_t kl : {8u, 24u}) {
        // The source first encrypts 16 bytes, so the clone must copy the chaining state at that
        // point and not the starting vector.
        auto a = cryptotest::Make(T3DES_CBC::ClassRef(), Bytes(kl, 7), Bytes(8, 3));
        cryptotest::Enc(*a, Bytes(16, 9));
        auto b = T3DES_CBC::ClassRef()->CreateClone(*a);
        EXPECT_EQ(cryptotest::Enc(*a, Bytes(24, 5)), cryptotest::Enc(*b, Bytes(24, 5)));
    }
}
