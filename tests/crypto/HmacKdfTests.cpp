// Digest of a string, HMAC in its streaming and one-call forms, and the
// password-based key derivations, against the RFC vector files and models
// built on libcrypto's own hashes and HMAC.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstring>
#include <functional>
#include <random>

#include "crypto/SecUtils.h"
#include "tests/crypto/CryptoTestSupport.h"

using namespace crypto;
using cryptotest::Bytes;
using cryptotest::Hex;
using cryptotest::ToHex;

namespace {

// Concatenates the parts in the order given.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes r;
    for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}
// The string's bytes, without a terminator.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Big-endian counter bytes: 1 becomes 00 00 00 01.
Bytes Be32(uint32_t c) { return {uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)}; }

// 64 bytes holds the largest digest used here (SHA-512); n gives the real length.
Bytes EvpHash(const EVP_MD* md, const Bytes& m) {
    unsigned char out[64];
    unsigned n = 0;
    EVP_Digest(m.data(), m.size(), out, &n, md, nullptr);
    return Bytes(out, out + n);
}

// Same buffer rule as EvpHash, with libcrypto's one-call HMAC.
Bytes EvpHmac(const EVP_MD* md, const Bytes& k, const Bytes& m) {
    unsigned char out[64];
    unsigned n = 0;
    HMAC(md, k.data(), int(k.size()), m.data(), m.size(), out, &n);
    return Bytes(out, out + n);
}

// The compression of the padding block of an empty message over a digest
// taken as the chaining value.
Bytes FinishAgain(bool sha256, const Bytes& digest) {
    // 32 bytes for SHA-256, otherwise 20 for SHA-1.
    Bytes out(sha256 ? 32 : 20);
    if (sha256) {
        SHA256_CTX c;
        SHA256_Init(&c);
        // Init leaves the length at zero, and the loop then replaces the chaining words with the
        // digest read big-endian (bytes 01 02 03 04 become 0x01020304), so Final compresses only
        // the padding of an empty message.
        for (int i = 0; i < 8; ++i)
            c.h[i] = uint32_t(digest[4 * i]) << 24 | uint32_t(digest[4 * i + 1]) << 16 |
                     uint32_t(digest[4 * i + 2]) << 8 | digest[4 * i + 3];
        SHA256_Final(out.data(), &c);
    } else {
        SHA_CTX c;
        SHA1_Init(&c);
        // SHA_CTX keeps its five words in separate fields, so the pointers let one loop fill them.
        uint32_t* h[5] = {&c.h0, &c.h1, &c.h2, &c.h3, &c.h4};
        for (int i = 0; i < 5; ++i)
            *h[i] = uint32_t(digest[4 * i]) << 24 | uint32_t(digest[4 * i + 1]) << 16 |
                    uint32_t(digest[4 * i + 2]) << 8 | digest[4 * i + 3];
        SHA1_Final(out.data(), &c);
    }
    return out;
}

// Model of the iterated SHA-1 / SHA-256 password derivation.
Bytes ModelPasswordKDF(bool sha256, const Bytes& pw, const Bytes& salt, int iters, int outLen) {
    const EVP_MD* md = sha256 ? EVP_sha256() : EVP_sha1();
    const size_t n = sha256 ? 32 : 20;
    // A negative length counts as zero.
    const size_t len = size_t(std::max(outLen, 0));
    std::vector<Bytes> t;
    // One block per digest started: 21 bytes of SHA-1 need 2 blocks, and 0 bytes need none.
    for (size_t off = 0; off < len; off += n) t.push_back(Bytes());
    uint32_t c = 0;
    // The counter is never reset. With 2 blocks and 2 iterations, blocks use 0 and 1, then 2 and
    // 3.
    for (auto& tj : t) tj = EvpHash(md, Cat({salt, pw, Be32(c++)}));
    // Iteration counts of 0 and 1 both stop after the first pass.
    for (int it = 1; it < iters; ++it)
        for (auto& tj : t) tj = EvpHash(md, Cat({tj, salt, pw, Be32(c++)}));
    if (t.empty()) return {};
    // Only the first block is replaced, by the finishing step applied to the last block; with one
    // block that is the same block.
    t[0] = FinishAgain(sha256, t.back());
    // Output longer than one digest gets a keyed pass. Exactly n bytes skips it, which is why the
    // cases include 20/21 for SHA-1 and 32/33 for SHA-256.
    if (len > n) {
        Bytes flat;
        for (auto& tj : t) flat.insert(flat.end(), tj.begin(), tj.end());
        // The key is the first min(len, 64) bytes of the blocks, after t[0] has been replaced,
        // zero-padded to 64.
        Bytes k(flat.begin(), flat.begin() + long(std::min<size_t>(len, 64)));
        k.resize(64, 0);
        Bytes ki = k, ko = k;
        for (auto& x : ki) x ^= 0x36;
        for (auto& x : ko) x ^= 0x5C;
        // The inner hash covers the padded key, the block, the salt and the password; the outer
        // hash covers only the key and the inner result.
        for (auto& tj : t) tj = EvpHash(md, Cat({ki, tj, salt, pw}));
        for (auto& tj : t) tj = EvpHash(md, Cat({ko, tj}));
    }
    Bytes out;
    for (auto& tj : t) out.insert(out.end(), tj.begin(), tj.end());
    // The last block is cut to the requested length.
    out.resize(len);
    return out;
}

// Model of the HMAC-based derivation with libcrypto's HMAC.
Bytes ModelWeakKDF(const EVP_MD* md, const Bytes& pw, const Bytes& salt, int iters, int outLen) {
    const size_t n = size_t(EVP_MD_size(md));
    // Unlike the model above, the length is taken as given, and every shape passes a positive one.
    const size_t len = size_t(outLen);
    std::vector<Bytes> t;
    for (size_t off = 0; off < len; off += n) t.push_back(Bytes());
    uint32_t c = 0;
    // First pass: HMAC keyed by the password over the salt and the counter.
    for (auto& tj : t) tj = EvpHmac(md, pw, Cat({salt, Be32(c++)}));
    for (int it = 1; it < iters; ++it)
        for (auto& tj : t) {
            // Later passes XOR a new HMAC of the current block, salt and counter into the block.
            // The counter runs on across blocks as before.
            Bytes m = EvpHmac(md, pw, Cat({tj, salt, Be32(c++)}));
            for (size_t i = 0; i < n; ++i) tj[i] ^= m[i];
        }
    Bytes flat;
    for (auto& tj : t) flat.insert(flat.end(), tj.begin(), tj.end());
    // k1 is the digest of exactly the first len bytes of the joined blocks.
    Bytes k1 = EvpHash(md, Bytes(flat.begin(), flat.begin() + long(len)));
    // The final pass uses HMAC keyed by k1 over each block, the salt and the password.
    for (auto& tj : t) tj = EvpHmac(md, k1, Cat({tj, salt, pw}));
    Bytes out;
    for (auto& tj : t) out.insert(out.end(), tj.begin(), tj.end());
    out.resize(len);
    return out;
}

// The key's bytes up to KeyLen, as hex.
std::string KeyHex(const ISecretKeyRef& k) { return ToHex(k->Key(), size_t(k->KeyLen())); }

}  // namespace

// These are the standard SHA-1 digest of "abc" and MD5 digest of the empty string. Null and
// default classes give an empty string rather than raising, unlike HMAC below.
TEST(DigestString, DigestsTheBytesOrGivesEmptyForNoClass) {
    EXPECT_EQ(ToHex(DigestString(haSHA1, "abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(ToHex(DigestString(haMD5, "")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(DigestString(haNull, "abc"), "");
    EXPECT_EQ(DigestString(haDefault, "abc"), "");
}

TEST(Hmac, RfcVectorFilesPassInFull) {
    // Skipped when the vector files are not installed.
    if (!cryptotest::HaveVectors()) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
    struct File {
        const char* Path;
        THashAlgorithm A;
    } files[] = {
        {"HMAC/rfc-2202-md5.txt", haMD5},          {"HMAC/rfc-2202-sha1.txt", haSHA1},
        {"HMAC/rfc-2286-ripemd160.txt", haRipeMD160}, {"HMAC/rfc-4231-sha224.txt", haSHA224},
        {"HMAC/rfc-4231-sha256.txt", haSHA256},    {"HMAC/rfc-4231-sha384.txt", haSHA384},
        {"HMAC/rfc-4231-sha512.txt", haSHA512},
    };
    for (const auto& f : files) {
        const std::string path = cryptotest::VectorsDir() + "/" + f.Path;
        int run = 0;
        for (const auto& r : cryptotest::ReadRecords(path)) {
            // Records without a KEY or an MD are not cases and are passed over.
            if (!r.Has("KEY") || !r.Has("MD")) continue;
            Bytes key = r.Bin("KEY"), msg = r.Bin("MSG"), want = r.Bin("MD");
            // The output is sized to the expected MAC, so the RFC 4231 case with a shortened MAC
            // is compared at its own length.
            Bytes mac(want.size());
            HMACBuf(key.data(), int32_t(key.size()), msg.data(), int32_t(msg.size()), f.A, mac.data(),
                    int32_t(mac.size()));
            EXPECT_EQ(ToHex(mac), ToHex(want)) << path << ":" << r.Line;
            ++run;
        }
        // Each file must have run at least one record, so an unreadable file cannot pass with no
        // checks.
        EXPECT_GT(run, 0) << path;
    }
}

// HMACBegin, chunked HashData, then HMACEnd with the same key must equal libcrypto's one-call
// HMAC.
TEST(Hmac, StreamingFormInPiecesEqualsOneCallAndLibcrypto) {
    const unsigned start = 77;
    std::mt19937 rng(start);
    struct Case {
        THashAlgorithm A;
        const EVP_MD* Md;
    } cases[] = {{haSHA1, EVP_sha1()},     {haSHA256, EVP_sha256()}, {haSHA512, EVP_sha512()},
                 {haSHA384, EVP_sha384()}, {haMD5, EVP_md5()},       {haRipeMD160, EVP_ripemd160()},
                 {haSHA224, EVP_sha224()}};
    for (const auto& c : cases) {
        // Key lengths sit around the 64-byte block (64, 65) and the 128-byte SHA-384/512 block
        // (128, 129), plus an empty key and one longer than any block.
        for (size_t keyLen : {size_t(0), size_t(20), size_t(64), size_t(65), size_t(128), size_t(129), size_t(300)}) {
            Bytes key = cryptotest::RandomBytes(rng, keyLen), msg = cryptotest::RandomBytes(rng, rng() % 500);
            auto h = HashClassOf(c.A)->Create();
            HMACBegin(key.data(), int32_t(key.size()), *h);
            for (size_t i = 0; i < msg.size();) {
                // Chunks of 1 to 70 bytes; the last is cut to what remains.
                size_t n = std::min<size_t>(1 + rng() % 70, msg.size() - i);
                h->HashData(msg.data() + i, int64_t(n));
                i += n;
            }
            Bytes mac(size_t(h->DigestSize()));
            // HMACEnd takes the key again along with the hash object that Begin prepared.
            HMACEnd(key.data(), int32_t(key.size()), *h, mac.data(), int32_t(mac.size()));
            EXPECT_EQ(ToHex(mac), ToHex(EvpHmac(c.Md, key, msg)))
                << HashClassOf(c.A)->ClassName() << " key " << keyLen << " starting value " << start;
        }
    }
}

TEST(Hmac, MacLengthCutsOrZeroFills) {
    const Bytes key = Hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
    const std::string full = "b617318655057264e28bc0b6fb378c8ef146be00";
    // 12 bytes keeps 24 hex digits, and 20 is the full MAC. 24 gives the 20-byte MAC plus 4 zero
    // bytes (8 '0' digits), which replace the 0xEE fill.
    for (int32_t len : {12, 20, 24}) {
        Bytes mac(size_t(len), 0xEE);
        HMACBuf(key.data(), 20, "Hi There", 8, haSHA1, mac.data(), len);
        std::string want = full.substr(0, size_t(std::min(len, 20)) * 2) + std::string(size_t(len > 20 ? (len - 20) * 2 : 0), '0');
        EXPECT_EQ(ToHex(mac), want) << len;
    }
}

// The model of MD2 HMAC uses 16-byte key blocks: keys over 16 bytes are hashed first, and all keys
// are zero-padded to 16.
TEST(Hmac, MD2UsesSixteenByteKeyBlocks) {
    auto md2 = [](const Bytes& m) {
        TMD2 h(m.data(), int64_t(m.size()));
        Bytes d(16);
        h.Done(d.data());
        return d;
    };
    // 16 and 17 are the boundary: 16 is used as is, 17 is hashed.
    for (size_t keyLen : {size_t(5), size_t(16), size_t(17), size_t(40)}) {
        Bytes key(keyLen);
        // Key bytes 1, 8, 15 and on, wrapping at 256.
        for (size_t i = 0; i < keyLen; ++i) key[i] = uint8_t(i * 7 + 1);
        Bytes k = keyLen > 16 ? md2(key) : key;
        k.resize(16, 0);
        Bytes ki = k, ko = k;
        for (auto& x : ki) x ^= 0x36;
        for (auto& x : ko) x ^= 0x5C;
        const Bytes msg = B("what do ya want for nothing?");
        Bytes want = md2(Cat({ko, md2(Cat({ki, msg}))}));
        Bytes mac(16);
        HMACBuf(key.data(), int32_t(key.size()), msg.data(), int32_t(msg.size()), haMD2, mac.data(), 16);
        EXPECT_EQ(ToHex(mac), ToHex(want)) << keyLen;
    }
}

TEST(Hmac, SecretKeyFormReusesOrCreatesItsResult) {
    ISecretKeyRef key = TSecretKey::CreateStr("Jefe", 4);
    ISecretKeyRef result;
    // This is RFC 2202's "Jefe" case; result starts empty and is created by the call.
    HMACKey(key.Get(), "what do ya want for nothing?", 28, haSHA1, 20, result);
    ASSERT_TRUE(result);
    EXPECT_EQ(KeyHex(result), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    ISecretKey* same = result.Get();
    // A second call with a different algorithm and length refills the same key object instead of
    // making a new one.
    HMACKey(key.Get(), "what do ya want for nothing?", 28, haMD5, 16, result);
    EXPECT_EQ(result.Get(), same);
    EXPECT_EQ(KeyHex(result), "750c783e6ab0b503eaa86e310a5db738");
    // The key may receive its own MAC.
    ISecretKeyRef self = TSecretKey::CreateStr("Jefe", 4);
    // Key and result are the same reference; the MAC must still come from the original key bytes.
    HMACKey(self.Get(), "what do ya want for nothing?", 28, haMD5, 16, self);
    EXPECT_EQ(KeyHex(self), "750c783e6ab0b503eaa86e310a5db738");
}

// Null and default algorithms raise a platform exception from both the buffer and key forms; the
// key form raises even with a null key.
TEST(Hmac, UnknownAlgorithmsAreRefused) {
    uint8_t mac[20];
    ISecretKeyRef r;
    for (THashAlgorithm a : {haNull, haDefault}) {
        try {
            HMACBuf("k", 1, "m", 1, a, mac, 20);
            ADD_FAILURE();
        } catch (const platform::Exception& e) {
            EXPECT_STREQ(e.what(), "Algorithm not supported");
        }
        EXPECT_THROW(HMACKey(nullptr, "m", 1, a, 20, r), platform::Exception);
    }
}

TEST(PasswordKDF, MatchesTheModelOverOutputLengthsAndIterations) {
    const Bytes pw = B("correct horse"), salt = Hex("0011223344556677");
    struct Case {
        int Iters, OutLen;
    } cases[] = {{1, 20}, {1, 21}, {3, 1}, {2, 40}, {2, 64}, {1, 65}, {5, 100}, {1, 32}, {2, 33}, {0, 7}};
    for (bool sha256 : {false, true}) {
        for (const auto& c : cases) {
            ISecretKeyRef k;
            if (sha256)
                PasswordKDFSHA256(pw.data(), int32_t(pw.size()), salt.data(), int32_t(salt.size()), c.Iters, c.OutLen, k);
            else
                PasswordKDFSHA1(pw.data(), int32_t(pw.size()), salt.data(), int32_t(salt.size()), c.Iters, c.OutLen, k);
            ASSERT_TRUE(k);
            // The derived key has no vector.
            EXPECT_EQ(k->VectorSize(), 0);
            EXPECT_EQ(KeyHex(k), ToHex(ModelPasswordKDF(sha256, pw, salt, c.Iters, c.OutLen)))
                << (sha256 ? "SHA-256" : "SHA-1") << " iterations " << c.Iters << " length " << c.OutLen;
        }
    }
}

TEST(PasswordKDF, ZeroAndOneIterationAgreeAndTheThreeFormsAgree) {
    const std::string pw = "pass", salt = "NaCl";
    ISecretKeyRef a, b, c;
    // 0 and 1 iterations must give the same key; the FromKeys and ToBuf forms must give the same
    // bytes.
    PasswordKDFSHA1(pw.data(), 4, salt.data(), 4, 0, 30, a);
    PasswordKDFSHA1(pw.data(), 4, salt.data(), 4, 1, 30, b);
    EXPECT_EQ(KeyHex(a), KeyHex(b));
    PasswordKDFSHA1FromKeys(TSecretKey::CreateStr(pw.data(), 4).Get(), TSecretKey::CreateStr(salt.data(), 4).Get(), 1,
                            30, c);
    EXPECT_EQ(KeyHex(c), KeyHex(b));
    Bytes buf(30);
    PasswordKDFSHA1ToBuf(pw.data(), 4, salt.data(), 4, 1, buf.data(), 30);
    EXPECT_EQ(ToHex(buf), KeyHex(b));

    ISecretKeyRef d, e;
    PasswordKDFSHA256(pw.data(), 4, salt.data(), 4, 9, 50, d);
    PasswordKDFSHA256FromKeys(TSecretKey::CreateStr(pw.data(), 4).Get(), TSecretKey::CreateStr(salt.data(), 4).Get(),
                              9, 50, e);
    EXPECT_EQ(KeyHex(d), KeyHex(e));
    Bytes buf50(50);
    PasswordKDFSHA256ToBuf(pw.data(), 4, salt.data(), 4, 9, buf50.data(), 50);
    EXPECT_EQ(ToHex(buf50), KeyHex(d));
}

TEST(PasswordKDF, EmptyAndNegativeLengthsGiveAnEmptyKey) {
    ISecretKeyRef k;
    // A length of zero, or a negative one, still yields a key object, with KeyLen 0.
    PasswordKDFSHA1("p", 1, "s", 1, 2, 0, k);
    EXPECT_EQ(k->KeyLen(), 0);
    PasswordKDFSHA256("p", 1, "s", 1, 2, -40, k);
    EXPECT_EQ(k->KeyLen(), 0);
}

TEST(PasswordKDF, OutputLengthsWhoseWorkBufferPassesA32BitCountAreRefused) {
    // The work buffer holds the output and one more digest block.
    auto message = [](auto f) -> std::string {
        try {
            f();
        } catch (const platform::Exception& e) {
            return e.what();
        }
        return "(nothing raised)";
    };
    uint8_t out[1];
    ISecretKeyRef k;
    struct Case {
        const char* Name;
        std::function<void()> Run;
        const char* Message;
    } cases[] = {
        {"SHA-1 to a key", [&] { PasswordKDFSHA1("p", 1, "s", 1, 1, INT32_MAX - 19, k); },
         "PasswordKDFSHA1: Length out of range"},
        {"SHA-1 to a buffer", [&] { PasswordKDFSHA1ToBuf("p", 1, "s", 1, 1, out, INT32_MAX); },
         "PasswordKDFSHA1: Length out of range"},
        {"SHA-256 to a key", [&] { PasswordKDFSHA256("p", 1, "s", 1, 1, INT32_MAX - 31, k); },
         "PasswordKDFSHA256: Length out of range"},
        {"HMAC-SHA-512 to a key", [&] { WeakPasswordKDFv2ToKey("p", 1, "s", 1, 1, haSHA512, INT32_MAX - 63, k); },
         "WeakPasswordKDFv2: Length out of range"},
        {"HMAC-MD5 to a buffer", [&] { WeakPasswordKDFv2("p", 1, "s", 1, 1, haMD5, out, INT32_MAX - 15); },
         "WeakPasswordKDFv2: Length out of range"},
    };
    // Each length plus one digest passes INT32_MAX: SHA-1 (INT32_MAX-19)+20, SHA-256
    // (INT32_MAX-31)+32, SHA-512 (INT32_MAX-63)+64 and MD5 (INT32_MAX-15)+16 are all 2^31; the
    // buffer case INT32_MAX+20 is beyond it.
    for (const auto& c : cases) EXPECT_EQ(message(c.Run), c.Message) << c.Name;
    // The refused key calls leave the result reference empty.
    EXPECT_FALSE(k) << "no key was made";
}

TEST(WeakPasswordKDFv2, MatchesTheHmacModelForEveryHash) {
    const std::string start = "fixed";
    struct Case {
        THashAlgorithm A;
        const EVP_MD* Md;
    } algs[] = {{haSHA1, EVP_sha1()}, {haSHA256, EVP_sha256()}, {haSHA512, EVP_sha512()}, {haMD5, EVP_md5()},
                {haSHA384, EVP_sha384()}, {haRipeMD160, EVP_ripemd160()}, {haSHA224, EVP_sha224()}};
    struct Shape {
        size_t PwLen;
        int Iters, OutLen;
    } shapes[] = {{8, 1, 40}, {8, 2, 40}, {70, 3, 17}, {130, 2, 64}, {0, 1, 1}, {20, 4, 100}};
    for (const auto& a : algs) {
        for (const auto& s : shapes) {
            Bytes pw(s.PwLen);
            // Password bytes repeat 'a' to 'z'.
            for (size_t i = 0; i < pw.size(); ++i) pw[i] = uint8_t('a' + i % 26);
            const Bytes salt = B("salt-value");
            Bytes out(size_t(s.OutLen));
            WeakPasswordKDFv2(pw.data(), int32_t(pw.size()), salt.data(), int32_t(salt.size()), s.Iters, a.A,
                              out.data(), s.OutLen);
            EXPECT_EQ(ToHex(out), ToHex(ModelWeakKDF(a.Md, pw, salt, s.Iters, s.OutLen)))
                << HashClassOf(a.A)->ClassName() << " password " << s.PwLen << " iterations " << s.Iters
                << " length " << s.OutLen;
        }
    }
}

TEST(WeakPasswordKDFv2, KeyFormsAgreeAndUnknownAlgorithmsWriteNothing) {
    ISecretKeyRef a, b;
    WeakPasswordKDFv2ToKey("pw", 2, "salt", 4, 2, haSHA256, 48, a);
    WeakPasswordKDFv2FromKeys(TSecretKey::CreateStr("pw", 2).Get(), TSecretKey::CreateStr("salt", 4).Get(), 2, haSHA256,
                              48, b);
    // 48 bytes is more than one SHA-256 digest, so both forms must agree across two blocks.
    EXPECT_EQ(a->KeyLen(), 48);
    EXPECT_EQ(KeyHex(a), KeyHex(b));
    // The 0x5A fill shows that the refused call writes no output byte.
    Bytes out(16, 0x5A);
    try {
        WeakPasswordKDFv2("pw", 2, "salt", 4, 1, haDefault, out.data(), 16);
        ADD_FAILURE();
    } catch (const platform::Exception& e) {
        // This message carries the function's name, unlike HMACBuf's plain one.
        EXPECT_STREQ(e.what(), "WeakPasswordKDFv2: Algorithm not supported");
    }
    EXPECT_EQ(ToHex(out), "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a");
}
