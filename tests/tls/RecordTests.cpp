// Record protection against records built and opened with libcrypto's
// ciphers and MACs, tampered records, and record assembly from pieces.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>
#include <openssl/provider.h>
#include <openssl/sha.h>

#include <cstring>
#include <random>
#include <vector>

#include "crypto/RandomHook.h"
#include "tls/TlsAlerts.h"
#include "tls/TlsCipherSuites.h"
#include "tls/TlsRecord.h"

using namespace tls;
using Bytes = std::vector<uint8_t>;

namespace {

// Concatenates the parts in order; used to build MAC inputs and records byte for byte.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes r;
    for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}

// MD5 gives 16 bytes and SHA-1 gives 20. Only the SSL 3.0 MAC uses this helper, so no other digest
// is offered.
Bytes Hash(bool md5, const Bytes& b) {
    Bytes d(md5 ? 16 : 20);
    if (md5)
        MD5(b.data(), b.size(), d.data());
    else
        SHA1(b.data(), b.size(), d.data());
    return d;
}

// Ssl3 selects the SSL 3.0 MAC and a version minor byte of 0 instead of 1.
struct Suite {
    const char* Name;
    uint8_t Bulk, Mac;
    bool Ssl3;
    const char* Evp;  // libcrypto's cipher, or null where it has none
};

// Rows with a null Evp are still round-tripped through the record code's own writer and reader;
// only the libcrypto comparison is left out for them.
const Suite kSuites[] = {
    {"AES128-SHA tls", bcAES128, macSHA1, false, "AES-128-CBC"},
    {"AES256-SHA tls", bcAES256, macSHA1, false, "AES-256-CBC"},
    {"AES192-SHA256 tls", bcAES192, macSHA256, false, "AES-192-CBC"},
    {"3DES-SHA tls", bc3DES, macSHA1, false, "DES-EDE3-CBC"},
    {"3DES-SHA ssl3", bc3DES, macSHA1, true, "DES-EDE3-CBC"},
    {"DES-SHA ssl3", bcDES, macSHA1, true, "DES-CBC"},
    {"RC4-MD5 ssl3", bcRC4_128, macMD5, true, "RC4"},
    {"RC4-SHA tls", bcRC4_128, macSHA1, false, "RC4"},
    {"RC4-40 export tls", bcRC4_40, macMD5, false, "RC4"},
    {"AES128-CTR RIPEMD tls", bcAES128CTR, macRipeMD160, false, nullptr},
    {"Twofish256-SHA512 tls", bcTwoFish256, macSHA512, false, nullptr},
    {"Twofish128-CTR tls", bcTwoFish128CTR, macSHA1, false, nullptr},
    {"Blowfish-SHA tls", bcBlowFish128, macSHA1, false, nullptr},
    {"Blowfish-CTR tls", bcBlowFish128CTR, macSHA384, false, nullptr},
};

// Lengths come from the suite's cipher info, and an exportable cipher takes FinalLength as its key
// length. The secret, key and IV arrays are filled with random bytes (64 or 32 each), whatever
// length the suite then uses.
KeyBlock RandomKeys(std::mt19937& g, const Suite& s) {
    KeyBlock k;
    const TBulkCipherInfo* I = BulkCipherInfo(s.Bulk);
    k.MacSecretLength = uint8_t(MacLength(s.Mac));
    k.KeyLength = I->Exportable ? I->FinalLength : I->KeyLength;
    k.IVLength = I->IVLength;
    for (uint8_t* p : {k.ClientWriteMacSecret, k.ServerWriteMacSecret}) for (int i = 0; i < 64; ++i) p[i] = uint8_t(g());
    for (uint8_t* p : {k.ClientWriteKey, k.ServerWriteKey, k.ClientWriteIV, k.ServerWriteIV})
        for (int i = 0; i < 32; ++i) p[i] = uint8_t(g());
    return k;
}

// libcrypto's side of one direction.
struct Oracle {
    // Enc and Dec both run on the client write key and IV, so the oracle seals and opens records
    // of the client-to-server direction. Only the Update calls are used, so the CBC chain carries
    // from one record to the next, the last ciphertext block acting as the next IV.
    EVP_CIPHER_CTX* Enc = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* Dec = EVP_CIPHER_CTX_new();
    EVP_CIPHER* Cipher = nullptr;
    Bytes MacKey;
    const Suite& S;
    // Separate counters for sealing and opening, each starting at 0 like a fresh connection state;
    // each record sealed or opened takes the next number.
    uint64_t WriteSeq = 0, ReadSeq = 0;
    int Block = 0;
    Oracle(const Suite& s, const KeyBlock& k) : S(s) {
        Cipher = EVP_CIPHER_fetch(nullptr, s.Evp, nullptr);
        if (!Cipher) return;
        EVP_EncryptInit_ex(Enc, Cipher, nullptr, k.ClientWriteKey, k.ClientWriteIV);
        EVP_DecryptInit_ex(Dec, Cipher, nullptr, k.ClientWriteKey, k.ClientWriteIV);
        // libcrypto's own padding is off; TLS padding is added and checked by hand in Seal and
        // Open.
        EVP_CIPHER_CTX_set_padding(Enc, 0);
        EVP_CIPHER_CTX_set_padding(Dec, 0);
        MacKey.assign(k.ClientWriteMacSecret, k.ClientWriteMacSecret + k.MacSecretLength);
        // Stream ciphers report a block size of 1, which becomes 0 here and turns padding off.
        Block = EVP_CIPHER_get_block_size(Cipher) > 1 ? EVP_CIPHER_get_block_size(Cipher) : 0;
    }
    ~Oracle() {
        EVP_CIPHER_CTX_free(Enc);
        EVP_CIPHER_CTX_free(Dec);
        EVP_CIPHER_free(Cipher);
    }
    // The sequence number is written big-endian in 8 bytes (seq 1 gives 00 00 00 00 00 00 00 01),
    // and the length in 2 bytes.
    Bytes Mac(uint64_t seq, uint8_t type, const Bytes& frag) {
        Bytes s(8);
        for (int i = 7; i >= 0; --i, seq >>= 8) s[size_t(i)] = uint8_t(seq);
        Bytes len{uint8_t(frag.size() >> 8), uint8_t(frag.size())};
        // SSL 3.0: hash(key, pad2, hash(key, pad1, seq, type, length, fragment)), with 48 pad
        // bytes for MD5 and 40 for SHA-1, and no version in the input.
        if (S.Ssl3) {
            const bool md5 = S.Mac == macMD5;
            const size_t pad = md5 ? 48 : 40;
            return Hash(md5, Cat({MacKey, Bytes(pad, 0x5C),
                                  Hash(md5, Cat({MacKey, Bytes(pad, 0x36), s, Bytes{type}, len, frag}))}));
        }
        // TLS 1.0: HMAC over seq, type, version 3.1, length and fragment. SHA-256 is taken for any
        // MAC other than MD5 and SHA-1.
        Bytes in = Cat({s, Bytes{type, 3, 1}, len, frag}), out(64);
        unsigned int n = 0;
        HMAC(S.Mac == macMD5 ? EVP_md5() : S.Mac == macSHA1 ? EVP_sha1() : EVP_sha256(), MacKey.data(),
             int(MacKey.size()), in.data(), in.size(), out.data(), &n);
        out.resize(n);
        return out;
    }
    Bytes Seal(uint8_t type, const Bytes& frag, int padLen = -1) {
        // MAC first, then padding: p bytes each of value p - 1, the last one being the padding
        // length. For 37 bytes plus a 20-byte MAC under a 16-byte block, minimal padding is 16 -
        // 57 % 16 = 7 bytes, giving 64.
        Bytes body = Cat({frag, Mac(WriteSeq++, type, frag)});
        if (Block) {
            const int p = padLen >= 0 ? padLen : Block - int(body.size()) % Block;
            body.insert(body.end(), size_t(p), uint8_t(p - 1));
        }
        Bytes out(body.size() + 32);
        int n = 0;
        EVP_EncryptUpdate(Enc, out.data(), &n, body.data(), int(body.size()));
        out.resize(size_t(n));
        // Header: type, version 3.0 or 3.1, then the 2-byte length of the ciphertext.
        return Cat({Bytes{type, 3, uint8_t(S.Ssl3 ? 0 : 1), uint8_t(out.size() >> 8), uint8_t(out.size())}, out});
    }
    // The plaintext of a record, checked in full.
    Bytes Open(const Bytes& rec) {
        // The extra 32 bytes leave room beyond the input length for what EVP_DecryptUpdate may
        // write.
        Bytes body(rec.size() - 5 + 32);
        int n = 0;
        EVP_DecryptUpdate(Dec, body.data(), &n, rec.data() + 5, int(rec.size() - 5));
        body.resize(size_t(n));
        size_t end = body.size();
        if (Block) {
            // The last byte is the padding length p. The p + 1 trailing bytes must all equal p,
            // and a record written by this code is expected to pad by no more than one block.
            const uint8_t p = body.back();
            for (size_t i = 0; i <= p; ++i) EXPECT_EQ(body[end - 1 - i], p) << S.Name;
            EXPECT_LE(size_t(p) + 1, size_t(Block)) << S.Name;  // minimal padding when we write
            end -= p + 1u;
        }
        // MacKey is MacLength bytes, the same as the MAC output, so its size splits the fragment
        // from the MAC.
        const size_t m = MacKey.size();
        Bytes frag(body.begin(), body.begin() + std::ptrdiff_t(end - m));
        EXPECT_EQ(Bytes(body.begin() + std::ptrdiff_t(end - m), body.begin() + std::ptrdiff_t(end)),
                  Mac(ReadSeq++, rec[0], frag))
            << S.Name;
        return frag;
    }
};

// Loading legacy explicitly stops libcrypto from loading the default provider on its own, so both
// are loaded for the whole suite and unloaded after it.
class RecordTest : public ::testing::Test {
protected:
    // RC4 and single DES live in libcrypto's legacy provider.
    static void SetUpTestSuite() {
        Default = OSSL_PROVIDER_load(nullptr, "default");
        Legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    }
    static void TearDownTestSuite() {
        if (Legacy) OSSL_PROVIDER_unload(Legacy);
        if (Default) OSSL_PROVIDER_unload(Default);
    }
    static inline OSSL_PROVIDER* Default = nullptr;
    static inline OSSL_PROVIDER* Legacy = nullptr;
};

Bytes RandomBytes(std::mt19937& g, size_t n) {
    Bytes b(n);
    for (auto& x : b) x = uint8_t(g());
    return b;
}

TEST_F(RecordTest, ProtectedRecordsMatchLibcryptoBothWays) {
    std::mt19937 g(21);
    for (const Suite& s : kSuites) {
        KeyBlock k = RandomKeys(g, s);
        TRecordCipherState writer, reader;
        // SetUp returns -1 on success; minor 0 selects SSL 3.0 and minor 1 selects TLS 1.0.
        ASSERT_EQ(writer.SetUp(s.Bulk, s.Mac, s.Ssl3 ? 0 : 1, k, true), -1) << s.Name;
        ASSERT_EQ(reader.SetUp(s.Bulk, s.Mac, s.Ssl3 ? 0 : 1, k, true), -1) << s.Name;
        // Fetching the cipher once tells whether this libcrypto offers it (RC4 and DES need the
        // legacy provider). Where it does not, only the round trip runs.
        EVP_CIPHER* probe = s.Evp ? EVP_CIPHER_fetch(nullptr, s.Evp, nullptr) : nullptr;
        const bool oracle = probe != nullptr;
        EVP_CIPHER_free(probe);
        std::unique_ptr<Oracle> o(oracle ? new Oracle(s, k) : nullptr);
        // The lengths cover the empty fragment, sizes around one block, and the 2^14 maximum.
        for (size_t len : {0u, 1u, 3u, 15u, 16u, 1000u, 16384u}) {
            Bytes frag = RandomBytes(g, len);
            TSecret rec;
            ASSERT_EQ(writer.Protect(ctApplicationData, frag.data(), int32_t(len), rec), -1);
            Bytes r(rec.begin(), rec.end());
            if (o) {
                // The oracle opens every record in turn, so its chain and read sequence number
                // move in step with the writer.
                EXPECT_EQ(o->Open(r), frag) << s.Name << " " << len;
            }
            // Our own reader opens what we wrote.
            int32_t plain = -1;
            // plain is the fragment length; the plaintext is left in place after the 5-byte
            // header.
            ASSERT_EQ(reader.Unprotect(r.data(), int32_t(r.size()), plain), -1) << s.Name << " " << len;
            EXPECT_EQ(Bytes(r.begin() + 5, r.begin() + 5 + plain), frag) << s.Name;
        }
        if (!o) continue;
        // Records sealed by libcrypto, with the longest padding too, open here.
        TRecordCipherState reader2;
        ASSERT_EQ(reader2.SetUp(s.Bulk, s.Mac, s.Ssl3 ? 0 : 1, k, true), -1);
        for (int pad : {-1, 0}) {
            Bytes frag = RandomBytes(g, 37);
            int padLen = -1;
            // Padding well past the minimum. For AES with SHA-1, 57 % 16 = 9, so 64 - 9 = 55 bytes
            // of padding make a 112-byte body. For 3DES, 32 - 57 % 8 = 31.
            if (pad == 0 && o->Block) padLen = o->Block * 4 - int(37 + MacLength(s.Mac)) % o->Block;
            Bytes rec = o->Seal(ctHandshake, frag, padLen);
            int32_t plain = -1;
            ASSERT_EQ(reader2.Unprotect(rec.data(), int32_t(rec.size()), plain), -1) << s.Name;
            EXPECT_EQ(Bytes(rec.begin() + 5, rec.begin() + 5 + plain), frag) << s.Name;
        }
    }
}

// Every protection failure of a CBC record is the same alert: a bad padding
// byte, a bad MAC, a length that is no multiple of the block, padding eating
// the MAC.
TEST_F(RecordTest, CbcFailuresAreOneAlert) {
    std::mt19937 g(22);
    const Suite& s = kSuites[0];
    struct Case {
        const char* Name;
        int PadLen;        // -1 minimal
        int FlipFromEnd;   // byte of the plaintext to spoil before sealing, 0 none
        int CutBytes;      // bytes removed from the ciphertext
        bool SpoilMac;
    } Cases[] = {
        {"good", -1, 0, 0, false},
        {"one padding byte wrong", 20, 3, 0, false},
        {"mac wrong", -1, 0, 0, true},
        {"not a multiple of the block", -1, 0, 1, false},
    };
    // Each case gets fresh keys, oracle and reader, so every record is sequence 0 under the
    // initial IV.
    for (const Case& c : Cases) {
        KeyBlock k = RandomKeys(g, s);
        Oracle o(s, k);
        TRecordCipherState reader;
        ASSERT_EQ(reader.SetUp(s.Bulk, s.Mac, 1, k, true), -1);
        Bytes frag = RandomBytes(g, 40);
        // Seal by hand so that the padding can be spoiled before encryption.
        Bytes body = Cat({frag, o.Mac(0, ctApplicationData, frag)});
        if (c.SpoilMac) body[45] ^= 1;
        // Minimal padding here is 16 - 60 % 16 = 4 bytes. The 20-byte case makes 80 bytes, already
        // a block multiple, and its flip at three from the end spoils one padding byte.
        const int p = c.PadLen >= 0 ? c.PadLen : 16 - int(body.size()) % 16;
        body.insert(body.end(), size_t(p), uint8_t(p - 1));
        while (body.size() % 16) body.push_back(uint8_t(p - 1));
        if (c.FlipFromEnd) body[body.size() - size_t(c.FlipFromEnd)] ^= 0x01;
        Bytes ct(body.size() + 16);
        int n = 0;
        EVP_EncryptUpdate(o.Enc, ct.data(), &n, body.data(), int(body.size()));
        // Dropping one ciphertext byte leaves 63, which is not a multiple of 16.
        ct.resize(size_t(n) - size_t(c.CutBytes));
        Bytes rec = Cat({Bytes{ctApplicationData, 3, 1, uint8_t(ct.size() >> 8), uint8_t(ct.size())}, ct});
        int32_t plain = 0;
        // Only the untouched record opens; every spoiled one must give the same bad_record_mac.
        const int32_t want = std::string(c.Name) == "good" ? -1 : alBadRecordMac;
        EXPECT_EQ(reader.Unprotect(rec.data(), int32_t(rec.size()), plain), want) << c.Name;
    }
    // Padding longer than what follows the MAC.
    KeyBlock k = RandomKeys(g, s);
    Oracle o(s, k);
    TRecordCipherState reader;
    ASSERT_EQ(reader.SetUp(s.Bulk, s.Mac, 1, k, true), -1);
    // Every byte is 31, so the padding length claims 32 bytes: the whole plaintext, leaving
    // nothing for the 20-byte MAC.
    Bytes body(32, 31);  // 32 bytes claiming 32 bytes of padding: no room for a MAC
    Bytes ct(48);
    int n = 0;
    EVP_EncryptUpdate(o.Enc, ct.data(), &n, body.data(), 32);
    ct.resize(size_t(n));
    Bytes rec = Cat({Bytes{ctApplicationData, 3, 1, 0, 32}, ct});
    int32_t plain = 0;
    EXPECT_EQ(reader.Unprotect(rec.data(), int32_t(rec.size()), plain), alBadRecordMac);
}

TEST_F(RecordTest, SuitesThatCannotRunAreRefused) {
    std::mt19937 g(23);
    struct Case {
        uint8_t Bulk, Mac, Minor;
    } Cases[] = {{bcAES128, macSHA256, 0}, {bcCount, macSHA1, 1}};
    // A SHA-256 MAC at version minor 0, and bcCount as the bulk cipher, must both be refused with
    // internal_error instead of the -1 of success.
    for (const Case& c : Cases) {
        KeyBlock k;
        k.MacSecretLength = uint8_t(MacLength(c.Mac));
        k.KeyLength = 16;
        TRecordCipherState st;
        EXPECT_EQ(st.SetUp(c.Bulk, c.Mac, c.Minor, k, true), alInternalError) << int(c.Bulk);
    }
}

// Gives bytes 1, 2, 3 and onward, carrying on across calls and wrapping after 255. Each record
// therefore draws different random bytes, and a run repeats exactly.
void CountingRandom(void* Buf, int32_t Bits) {
    static uint8_t next = 1;
    for (int32_t i = 0; i < (Bits + 7) / 8; ++i) static_cast<uint8_t*>(Buf)[i] = next++;
}

// Helix records: nonce and MAC behind the ciphertext, sequence numbers bound
// in, any spoiled byte refused, short fragments a decode error.
TEST_F(RecordTest, HelixRecords) {
    const crypto::TRandomHook saved = crypto::RandomHook;
    crypto::RandomHook = CountingRandom;
    std::mt19937 g(25);
    const Suite s{"Helix", bcHelix, macSHA1, false, nullptr};
    KeyBlock k = RandomKeys(g, s);
    // Helix is given no MAC secret; its records carry their own MAC in the 32 bytes behind the
    // ciphertext.
    k.MacSecretLength = 0;
    TRecordCipherState writer, reader;
    ASSERT_EQ(writer.SetUp(bcHelix, macSHA1, 1, k, false), -1);
    ASSERT_EQ(reader.SetUp(bcHelix, macSHA1, 1, k, false), -1);
    std::vector<Bytes> sent;
    for (size_t len : {0u, 5u, 100u, 16384u}) {
        Bytes frag = RandomBytes(g, len);
        TSecret rec;
        ASSERT_EQ(writer.Protect(ctApplicationData, frag.data(), int32_t(len), rec), -1);
        // Header, ciphertext as long as the fragment, and 32 trailing bytes: 100 bytes of data
        // make 137.
        ASSERT_EQ(rec.size(), len + 5 + 32);
        Bytes r(rec.begin(), rec.end());
        if (len) {
            EXPECT_NE(Bytes(r.begin() + 5, r.begin() + 5 + std::ptrdiff_t(len)), frag);  // encrypted
        }
        sent.push_back(r);
        int32_t plain = -1;
        ASSERT_EQ(reader.Unprotect(r.data(), int32_t(r.size()), plain), -1) << len;
        EXPECT_EQ(Bytes(r.begin() + 5, r.begin() + 5 + plain), frag);
    }
    // Replayed (wrong sequence number), spoiled in body, nonce or MAC.
    for (size_t at : {size_t(0), size_t(5), size_t(sent[2].size() - 20), sent[2].size() - 1}) {
        Bytes r = sent[2];
        if (at) r[at] ^= 0x40;
        int32_t plain = 0;
        EXPECT_EQ(reader.Unprotect(r.data(), int32_t(r.size()), plain), alBadRecordMac) << at;
    }
    // A body of 31 bytes is shorter than the 32-byte trailer, which is a decode error rather than
    // a MAC failure.
    Bytes shortRec{ctApplicationData, 3, 1, 0, 31};
    shortRec.resize(36);
    int32_t plain = 0;
    EXPECT_EQ(reader.Unprotect(shortRec.data(), int32_t(shortRec.size()), plain), alDecodeError);
    // With no random hook, Protect has no source for the nonce and refuses with internal_error.
    crypto::RandomHook = nullptr;
    TSecret rec;
    EXPECT_EQ(writer.Protect(ctApplicationData, nullptr, 0, rec), alInternalError);
    crypto::RandomHook = saved;
}

TEST(RecordReader, AssemblesRecordsFromAnyPieces) {
    // Five records, the largest allowed among them, with version minor len % 2. The reader must
    // take 3.0 and 3.1 alike when no version is required.
    std::mt19937 g(24);
    Bytes stream;
    std::vector<Bytes> records;
    for (size_t len : {0u, 1u, 300u, 18432u, 7u}) {
        Bytes r = Cat({Bytes{ctHandshake, 3, uint8_t(len % 2), uint8_t(len >> 8), uint8_t(len)}, RandomBytes(g, len)});
        records.push_back(r);
        stream = Cat({stream, r});
    }
    // Mode 0 offers the whole rest at once, mode 1 one byte at a time, mode 2 random pieces of 1
    // to 700 bytes. Only the bytes Feed reports as used are skipped, so matching the records
    // relies on Feed taking nothing past a complete record.
    for (int mode = 0; mode < 3; ++mode) {
        TRecordReader reader;
        std::vector<Bytes> got;
        size_t pos = 0;
        while (pos < stream.size()) {
            size_t piece = mode == 0 ? stream.size() : mode == 1 ? 1 : 1 + g() % 700;
            piece = std::min(piece, stream.size() - pos);
            int32_t used = reader.Feed(stream.data() + pos, int32_t(piece));
            pos += size_t(used);
            ASSERT_EQ(reader.Alert(), -1);
            if (reader.Ready()) {
                // Record() spans header and body, and RecordLength() is their total; Next()
                // releases the record before more is fed.
                got.emplace_back(reader.Record(), reader.Record() + reader.RecordLength());
                reader.Next();
            }
        }
        EXPECT_EQ(got, records) << mode;
    }
}

TEST(RecordReader, HeaderChecksBeforeTheBody) {
    // Each header is fed alone. 0x4800 = 18432 is the largest fragment and 0x4801 is one over.
    // Versions other than 3.0 and 3.1 are refused, and 3.0 is refused too once RequireVersion(1)
    // is set.
    struct Case {
        const char* Name;
        Bytes Header;
        int Required;
        int32_t Alert;
    } Cases[] = {
        {"largest fragment", {22, 3, 1, 0x48, 0x00}, -1, -1},
        {"one byte over", {22, 3, 1, 0x48, 0x01}, -1, alRecordOverflow},
        {"huge", {22, 3, 1, 0xFF, 0xFF}, -1, alRecordOverflow},
        {"version 3.2", {22, 3, 2, 0, 1}, -1, alProtocolVersion},
        {"version 2.0", {22, 2, 0, 0, 1}, -1, alProtocolVersion},
        {"3.0 before the cipher runs", {22, 3, 0, 0, 1}, -1, -1},
        {"3.0 once 3.1 is required", {22, 3, 0, 0, 1}, 1, alProtocolVersion},
    };
    for (const Case& c : Cases) {
        TRecordReader reader;
        if (c.Required >= 0) reader.RequireVersion(uint8_t(c.Required));
        EXPECT_EQ(reader.Feed(c.Header.data(), 5), 5) << c.Name;
        EXPECT_EQ(reader.Alert(), c.Alert) << c.Name;
        // No body has been given, so even an accepted header leaves no record ready.
        EXPECT_FALSE(reader.Ready()) << c.Name;
        if (c.Alert >= 0) {
            uint8_t more = 0;
            // After an alert the reader takes no further byte.
            EXPECT_EQ(reader.Feed(&more, 1), 0) << c.Name;  // nothing more is taken
        }
    }
}

}  // namespace
