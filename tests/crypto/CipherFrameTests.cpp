// The cipher frame: the generic mode loops (checked against the AES
// family's own loops), vectors and mode ratios, string padding, creation
// from secret keys, key and vector derivation, the defaults of the base
// classes, and ciphers made from raw key bytes.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>
#include <fstream>
#include <random>

#include "crypto/CxRijndael.h"
#include "tests/crypto/CipherTestSupport.h"
#include "tests/crypto/CryptoTestSupport.h"

using namespace crypto;
using cryptotest::Bytes;
using cryptotest::Dec;
using cryptotest::Enc;
using cryptotest::Hex;
using cryptotest::Make;
using cryptotest::ToHex;

namespace {

// A factory that the class records below point to for making an instance of T.
template <class T>
TCipher* NewOf() {
    // The caller owns the returned instance.
    return new T();
}

// AES driven by the frame's own mode loops, one class per mode.
template <uint8_t M, int32_t VS>
class TFrameAes : public TRijndael_ECB {
public:
    // One static record per template instance, naming TRijndael_ECB as parent, mode M and vector
    // size VS. Its address is what ClassType returns and what the tests compare.
    static TCipherClass ClassRef() {
        static const TCipherClassRec rec = {"TFrameAes", TRijndael_ECB::ClassRef(), true, 16, M, 1, "Rijndael", VS, 32,
                                            16, nullptr, nullptr, NewOf<TFrameAes>, sizeof(TFrameAes)};
        return &rec;
    }
    TCipherClass ClassType() const override { return ClassRef(); }
    // Routing both directions to TBlockCipher's versions sidesteps the Rijndael family's own mode
    // loops, so the frame's generic loop runs with mode M over the AES block operations.
    void Encrypt(void* Buf, int32_t Count) override { TBlockCipher::Encrypt(Buf, Count); }
    void Decrypt(void* Buf, int32_t Count) override { TBlockCipher::Decrypt(Buf, Count); }
};

// A byte-wise stream cipher that overrides only the ToBuf operations.
class TTestStream : public TCipherMAC {
public:
    static TCipherClass ClassRef() {
        // A record with block size -1 under TCipherMAC, so the frame treats the class as a stream
        // cipher with a MAC.
        static const TCipherClassRec rec = {"TTestStream", TCipherMAC::ClassRef(), false, -1, 0, 99, "Test", -1, -1,
                                            -1, nullptr, nullptr, NewOf<TTestStream>, sizeof(TTestStream)};
        return &rec;
    }
    TCipherClass ClassType() const override { return ClassRef(); }
    // Only the key is cleared; FSum and FVector are kept.
    void CleanUp() override { FKey = 0; }
    std::string GetVector() const override { return FVector; }
    void SetVector(const std::string& Value) override { FVector = Value; }
    // The key is the byte sum of the key bytes modulo 256: the key {1, 2} gives FKey 3.
    void SetUp(const void* Key, int32_t Count, int32_t) override {
        FKey = 0;
        for (int32_t i = 0; i < Count; ++i) FKey = uint8_t(FKey + static_cast<const uint8_t*>(Key)[i]);
    }
    // Each byte is XORed with the key, and the plaintext byte is added to FSum, which is the whole
    // of the MAC.
    void EncryptToBuf(const void* Src, void* Dst, int32_t Count) override {
        for (int32_t i = 0; i < Count; ++i) {
            uint8_t b = static_cast<const uint8_t*>(Src)[i];
            FSum = uint8_t(FSum + b);
            static_cast<uint8_t*>(Dst)[i] = b ^ FKey;
        }
    }
    // Decryption leaves FSum alone, so only encrypted or authenticated data counts towards the
    // MAC.
    void DecryptToBuf(const void* Src, void* Dst, int32_t Count) override {
        for (int32_t i = 0; i < Count; ++i) static_cast<uint8_t*>(Dst)[i] = static_cast<const uint8_t*>(Src)[i] ^ FKey;
    }
    // The MAC is 20 copies of the running sum byte.
    std::string GetMac() override { return std::string(20, char(FSum)); }

    uint8_t FKey = 0, FSum = 0;
    std::string FVector;
};

// The caller must pass an instance whose class derives from TBlockCipher; nothing checks it.
TBlockCipher& Blk(const std::unique_ptr<TCipher>& c) { return static_cast<TBlockCipher&>(*c); }

// Reference AES-CBC from libcrypto, named by key size: a 16-byte key gives aes-128-cbc. Padding is
// off and no final call is made, so only whole blocks come out, and the output is cut to the count
// written: 40 input bytes give 32.
Bytes EvpCbc(const Bytes& key, const Bytes& iv, const Bytes& in) {
    std::string name = "aes-" + std::to_string(key.size() * 8) + "-cbc";
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_get_cipherbyname(name.c_str()), nullptr, key.data(), iv.data());
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(in.size() + 16);
    int n = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n));
    return out;
}

// Runs f and returns what it raised as text. Assertion failures become assert:, the message, @ and
// the module; other platform exceptions give what(); "(nothing raised)" means f returned normally.
// Any other exception type passes through.
template <class F>
std::string MessageOf(F f) {
    try {
        f();
    } catch (const platform::EAssertionFailed& e) {
        return "assert:" + e.AssertMessage() + "@" + e.Module();
    } catch (const platform::Exception& e) {
        return e.what();
    }
    return "(nothing raised)";
}

}  // namespace

TEST(CipherFrame, GenericLoopsMatchTheFamilyLoopsOnAwkwardLengthsAndPieces) {
    // The starting value is reported with each failure so that the run can be repeated.
    const unsigned start = 2026;
    std::mt19937 rng(start);
    struct Pair {
        TCipherClass Frame, Family;
    } pairs[] = {
        {TFrameAes<cmECB, 0>::ClassRef(), TRijndael_ECB::ClassRef()},
        {TFrameAes<cmCBC, 1>::ClassRef(), TRijndael_CBC::ClassRef()},
        {TFrameAes<cmCTR, 1>::ClassRef(), TRijndael_CTR::ClassRef()},
        {TFrameAes<cmABC, 2>::ClassRef(), TRijndael_ABC::ClassRef()},
    };
    // Every pair runs once with processor instructions enabled and once with the portable code.
    for (bool cpu : {true, false}) {
        SetCpuCryptoEnabled(cpu);
        for (const auto& p : pairs) {
            // Empty, shorter than a block, one block, block plus one, and longer tails at 40, 100
            // and 257 bytes.
            for (size_t len : {0, 1, 15, 16, 17, 40, 100, 257}) {
                // 48 IV bytes are more than the largest vector here, two 16-byte blocks for ABC.
                Bytes key = cryptotest::RandomBytes(rng, 16), iv = cryptotest::RandomBytes(rng, 48),
                      pt = cryptotest::RandomBytes(rng, len);
                auto frame = Make(p.Frame, key, iv), family = Make(p.Family, key, iv);
                Bytes a = Enc(*frame, pt), b = Enc(*family, pt);
                EXPECT_EQ(ToHex(a), ToHex(b)) << p.Family->ClassName() << " length " << len << " starting value " << start;
                // The vectors must match after encryption too, so that a following call on either
                // instance would chain the same way.
                EXPECT_EQ(ToHex(frame->GetVector()), ToHex(family->GetVector())) << p.Family->ClassName() << " " << len;
                auto frameBack = Make(p.Frame, key, iv), familyBack = Make(p.Family, key, iv);
                EXPECT_EQ(ToHex(Dec(*frameBack, a)), ToHex(Dec(*familyBack, a))) << p.Family->ClassName() << " " << len;
                EXPECT_EQ(ToHex(frameBack->GetVector()), ToHex(familyBack->GetVector()));
                // For these three modes, decryption through the frame must also give back the
                // original plaintext.
                if (p.Family->Mode() == cmABC || p.Family->Mode() == cmECB || p.Family->Mode() == cmCBC) {
                    EXPECT_EQ(ToHex(Dec(*Make(p.Frame, key, iv), a)), ToHex(pt));
                }
            }
        }
    }
    // Processor instructions are enabled again so that the switch does not carry into later tests.
    SetCpuCryptoEnabled(true);
}

TEST(CipherFrame, CbcTailIsXoredWithTheEncryptedRegister) {
    std::mt19937 rng(1);
    // 40 bytes are two whole AES blocks and an 8-byte tail.
    Bytes key = cryptotest::RandomBytes(rng, 16), iv = cryptotest::RandomBytes(rng, 16), pt = cryptotest::RandomBytes(rng, 40);
    auto c = Make(TFrameAes<cmCBC, 1>::ClassRef(), key, iv);
    Bytes ct = Enc(*c, pt);
    // libcrypto gives the ciphertext of the two whole blocks, which must match the first 32 bytes.
    Bytes whole = EvpCbc(key, iv, Bytes(pt.begin(), pt.begin() + 32));
    EXPECT_EQ(ToHex(Bytes(ct.begin(), ct.begin() + 32)), ToHex(whole));
    auto ecb = Make(TRijndael_ECB::ClassRef(), key);
    // Encrypting the last whole ciphertext block with ECB gives the register that the tail is
    // XORed with.
    Bytes reg = Enc(*ecb, Bytes(whole.begin() + 16, whole.end()));
    EXPECT_EQ(ToHex(c->GetVector()), ToHex(reg)) << "the vector holds E(last ciphertext block)";
    // Each of the 8 tail bytes is the plaintext byte XORed with the matching register byte.
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(ct[32 + i], pt[32 + i] ^ reg[i]);
    auto d = Make(TFrameAes<cmCBC, 1>::ClassRef(), key, iv);
    EXPECT_EQ(ToHex(Dec(*d, ct)), ToHex(pt));
}

TEST(CipherFrame, CounterSegmentsShorterThanABlockUseTheFrontOfEachKeystreamBlock) {
    std::mt19937 rng(2);
    Bytes key = cryptotest::RandomBytes(rng, 16), iv = cryptotest::RandomBytes(rng, 16), pt = cryptotest::RandomBytes(rng, 23);
    auto c = Make(TFrameAes<cmCTR, 1>::ClassRef(), key, iv);
    // A ratio of 5 makes each counter block supply only 5 bytes of keystream before the counter
    // moves on.
    Blk(c).SetModeRatio(5);
    Bytes got = pt;
    // Splitting 23 bytes as 7 and 16 puts the cut inside the second segment, so the position must
    // carry across the call.
    c->Encrypt(got.data(), 7);
    c->Encrypt(got.data() + 7, 16);
    auto ecb = Make(TRijndael_ECB::ClassRef(), key);
    // The model steps the counter before each use and keeps the first 5 bytes of each encrypted
    // counter. 23 bytes use segments at 0, 5, 10, 15 and 20; the last uses 3 bytes.
    Bytes ctr = iv, want = pt;
    for (size_t i = 0; i < pt.size(); i += 5) {
        IncCounterBE(ctr.data(), 4);
        Bytes k = Enc(*ecb, ctr);
        for (size_t j = 0; j < 5 && i + j < pt.size(); ++j) want[i + j] ^= k[j];
    }
    EXPECT_EQ(ToHex(got), ToHex(want));
}

TEST(CipherFrame, SetVectorCutsPadsAndRestartsTheSegment) {
    const Bytes key(16, 7);
    struct Case {
        const char *Value, *Want;
    } cases[] = {
        {"616263", "61626300000000000000000000000000"},
        {"000102030405060708090a0b0c0d0e0f1011", "000102030405060708090a0b0c0d0e0f"},
        {"", "00000000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        // The 0xEE IV would show through if SetVector left old bytes in place.
        auto cbc = Make(TRijndael_CBC::ClassRef(), key, Bytes(16, 0xEE));
        // A 3-byte value is padded with zeros, an 18-byte value is cut to 16, and an empty value
        // gives all zeros.
        Bytes v = Hex(c.Value);
        cbc->SetVector(std::string(v.begin(), v.end()));
        EXPECT_EQ(ToHex(cbc->GetVector()), c.Want);
        // Refilling with 0xEE before SetVectorBuf shows that the padding is written as zeros and
        // not left over.
        cbc->SetVectorBuf(Bytes(16, 0xEE).data(), 16);
        cbc->SetVectorBuf(v.data(), int32_t(v.size()));
        EXPECT_EQ(ToHex(cbc->GetVector()), c.Want);
        Bytes out(4, 0x99);
        // Asking for 2 bytes writes only those 2; the rest of the buffer keeps its 0x99.
        cbc->GetVectorBuf(out.data(), 2);
        EXPECT_EQ(ToHex(out), std::string(c.Want).substr(0, 4) + "9999");
    }
    // A new vector in the middle of a segment: the next call starts afresh.
    Bytes iv(16, 3), pt(10, 0x41);
    auto cfb = Make(TRijndael_CFB::ClassRef(), key, iv);
    Bytes scratch(5, 0);
    // Five bytes leave the CFB position five bytes into the block.
    cfb->Encrypt(scratch.data(), 5);
    EXPECT_EQ(Blk(cfb).Pos(), 5);
    // Setting a vector returns the position to 0, so the next call matches a fresh instance with
    // the same IV.
    cfb->SetVectorBuf(iv.data(), 16);
    EXPECT_EQ(Blk(cfb).Pos(), 0);
    EXPECT_EQ(ToHex(Enc(*cfb, pt)), ToHex(Enc(*Make(TRijndael_CFB::ClassRef(), key, iv), pt)));
}

// For PCFB the values 1 and 15 are kept while 16, 0 and -3 become 8. For CFB 1 and 16 are kept
// while 0 and 17 become 16.
TEST(CipherFrame, ModeRatioKeepsInRangeValuesAndDefaultsTheRest) {
    const Bytes key(16, 1);
    struct Case {
        TCipherClass C;
        int32_t Value, Want;
    } cases[] = {
        {TRijndael_PCFB::ClassRef(), 16, 8}, {TRijndael_PCFB::ClassRef(), 0, 8},   {TRijndael_PCFB::ClassRef(), -3, 8},
        {TRijndael_PCFB::ClassRef(), 1, 1},  {TRijndael_PCFB::ClassRef(), 15, 15}, {TRijndael_CFB::ClassRef(), 16, 16},
        {TRijndael_CFB::ClassRef(), 1, 1},   {TRijndael_CFB::ClassRef(), 0, 16},   {TRijndael_CFB::ClassRef(), 17, 16},
        {TRijndael_OFB::ClassRef(), 8, 8},
    };
    for (const auto& c : cases) {
        auto k = Make(c.C, key);
        Blk(k).SetModeRatio(c.Value);
        EXPECT_EQ(Blk(k).ModeRatio(), c.Want) << c.C->ClassName() << " " << c.Value;
    }
    // AES PCFB is created with ratio 1, unlike the 8 that out-of-range values are replaced with.
    EXPECT_EQ(Blk(Make(TRijndael_PCFB::ClassRef(), key)).ModeRatio(), 1) << "AES PCFB runs byte by byte";
    EXPECT_EQ(Blk(Make(TRijndael_CFB::ClassRef(), key)).ModeRatio(), 16);
    EXPECT_EQ(Blk(Make(TRijndael_OFB::ClassRef(), key)).ModeRatio(), 16);
}

TEST(CipherFrame, StringPaddingAddsAWholeBlockAndRemovesOnlyValidPadding) {
    const Bytes key(16, 9), iv(16, 4);
    // Block modes pad strings: the output is always a whole block longer than the largest multiple
    // of 16 not above the length, so 16 bytes give 32 and 0 bytes give 16.
    for (TCipherClass cls : {TRijndael_CBC::ClassRef(), TRijndael_ECB::ClassRef(), TRijndael_ABC::ClassRef(),
                             TRijndael_PipedPCFB::ClassRef()}) {
        for (size_t len : {0, 1, 15, 16, 17, 32}) {
            std::string s(len, 'x');
            std::string ct = Make(cls, key, iv)->EncryptString(s);
            EXPECT_EQ(ct.size(), (len / 16 + 1) * 16) << cls->ClassName() << " " << len;
            EXPECT_EQ(Make(cls, key, iv)->DecryptString(ct), s) << cls->ClassName() << " " << len;
        }
    }
    // These modes add no padding: 3 bytes stay 3, and an empty string stays empty.
    for (TCipherClass cls : {TRijndael_CTR::ClassRef(), TRijndael_CFB::ClassRef(), TRijndael_OFB::ClassRef(),
                             TRijndael_PCFB::ClassRef()}) {
        std::string ct = Make(cls, key, iv)->EncryptString("abc");
        EXPECT_EQ(ct.size(), 3u) << cls->ClassName();
        EXPECT_EQ(Make(cls, key, iv)->DecryptString(ct), "abc");
        EXPECT_EQ(Make(cls, key, iv)->EncryptString(""), "");
    }
    // Each case encrypts a chosen last block without padding and checks how much DecryptString
    // keeps. Four 04 bytes are stripped, keeping 12. 03 preceded by 04 03, a zero last byte, and
    // 0x11, which is above 16, are left whole. Sixteen 0x10 bytes are all stripped, and a final 01
    // keeps 15.
    struct Tail {
        const char* Plain;
        size_t Kept;
    } tails[] = {
        {"000000000000000000000005 04040404", 12},
        {"00000000000000000000000003040303", 16},
        {"00000000000000000000000000000000", 16},
        {"11111111111111111111111111111111", 16},
        {"10101010101010101010101010101010", 0},
        {"000000000000000000000000000000 01", 15},
    };
    for (const auto& t : tails) {
        Bytes plain = Hex(t.Plain);
        // Enc encrypts without padding, so the chosen plaintext, padding bytes included, is what
        // DecryptString will see.
        Bytes raw = Enc(*Make(TRijndael_ECB::ClassRef(), key), plain);
        std::string out = Make(TRijndael_ECB::ClassRef(), key)->DecryptString(std::string(raw.begin(), raw.end()));
        EXPECT_EQ(out.size(), t.Kept) << t.Plain;
        EXPECT_EQ(ToHex(out), ToHex(Bytes(plain.begin(), plain.begin() + long(t.Kept))));
    }
    // A length that is not a multiple of the block is decrypted whole.
    Bytes pt(17, 0x20);
    Bytes ct = Enc(*Make(TRijndael_CBC::ClassRef(), key, iv), pt);
    std::string back = Make(TRijndael_CBC::ClassRef(), key, iv)->DecryptString(std::string(ct.begin(), ct.end()));
    EXPECT_EQ(ToHex(back), ToHex(pt));
    EXPECT_EQ(Make(TRijndael_CBC::ClassRef(), key, iv)->DecryptString(""), "");
}

// libcrypto's default block padding is applied by the final call, so the string methods must
// produce and accept the same bytes.
TEST(CipherFrame, StringPaddingMatchesLibcryptoBlockPadding) {
    const unsigned start = 1212;
    std::mt19937 rng(start);
    for (const char* mode : {"cbc", "ecb"}) {
        for (size_t keyLen : {size_t(16), size_t(32)}) {
            for (size_t len : {0, 1, 15, 16, 17, 31, 1000, 4096}) {
                Bytes key = cryptotest::RandomBytes(rng, keyLen), iv = cryptotest::RandomBytes(rng, 16);
                Bytes pt = cryptotest::RandomBytes(rng, len);
                std::string name = "aes-" + std::to_string(keyLen * 8) + "-" + mode;
                EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
                EVP_EncryptInit_ex(ctx, EVP_get_cipherbyname(name.c_str()), nullptr, key.data(), iv.data());
                // len plus 32 leaves room for the one padding block added by the final call.
                Bytes peer(len + 32);
                int n = 0, m = 0;
                EVP_EncryptUpdate(ctx, peer.data(), &n, pt.data(), int(len));
                EVP_EncryptFinal_ex(ctx, peer.data() + n, &m);
                EVP_CIPHER_CTX_free(ctx);
                peer.resize(size_t(n + m));
                TCipherClass cls = std::string(mode) == "cbc" ? TRijndael_CBC::ClassRef() : TRijndael_ECB::ClassRef();
                std::string ours = Make(cls, key, iv)->EncryptString(std::string(pt.begin(), pt.end()));
                EXPECT_EQ(ToHex(ours), ToHex(peer)) << name << " length " << len << " starting value " << start;
                std::string back = Make(cls, key, iv)->DecryptString(std::string(peer.begin(), peer.end()));
                EXPECT_EQ(ToHex(back), ToHex(pt)) << name << " length " << len;
            }
        }
    }
}

TEST(CipherFrame, CreationFromSecretKeysFollowsTheKeyName) {
    std::mt19937 rng(4);
    Bytes material = cryptotest::RandomBytes(rng, 32);
    // The first 16 material bytes are the IV and the last 16 the key when a vector is carried in
    // front of the key.
    Bytes ivPart(material.begin(), material.begin() + 16), keyPart(material.begin() + 16, material.end());
    Bytes pt = cryptotest::RandomBytes(rng, 32);
    auto keyOf = [&](const std::string& name, int32_t vs) {
        ISecretKeyRef k(new TSecretKey(name));
        k->SetKey(material.data(), 32, vs);
        return k;
    };
    const Bytes zeroIv(16, 0);
    struct Case {
        const char* Name;
        int32_t Vs;
        Bytes Key, Iv;
    } cases[] = {
        {"", 1, keyPart, ivPart},
        {"", 0, material, zeroIv},
        {"2.16.840.1.101.3.4.1.42", 1, material, zeroIv},  // the standard name: the key's vector size is ignored
        {"1.3.6.1.4.1.12847.1.16", 1, keyPart, ivPart},    // the private name of a 16-byte key with its vector
    };
    for (const auto& c : cases) {
        auto k = keyOf(c.Name, c.Vs);
        auto cbc = TRijndael_CBC::ClassRef()->CreateIntf(k.Get());
        EXPECT_EQ(ToHex(Enc(*cbc, pt)), ToHex(EvpCbc(c.Key, c.Iv, pt))) << "'" << c.Name << "' " << c.Vs;
    }
    // An unknown name is refused as an algorithm mismatch.
    EXPECT_EQ(MessageOf([&] { TRijndael_CBC::ClassRef()->CreateIntf(keyOf("1.2.3", 0).Get()); }),
              "assert:TCipher.CreateIntf: Algorithm mismatch@SecUtils");
    // The private name that works with a vector size of 1 is refused with a size of 0.
    EXPECT_EQ(MessageOf([&] { TRijndael_CBC::ClassRef()->CreateIntf(keyOf("1.3.6.1.4.1.12847.1.16", 0).Get()); }),
              "assert:TCipher.CreateIntf: Algorithm mismatch@SecUtils");
    // CBC takes one vector block, so a key claiming two is refused.
    EXPECT_EQ(MessageOf([&] { TRijndael_CBC::ClassRef()->CreateIntf(keyOf("", 2).Get()); }),
              "assert:TBlockCipher.CreateIntf: Wrong VectorSize@SecUtils");
    ISecretKeyRef held = keyOf("", 1);
    // The reference count after creation must equal the one before, so CreateIntf keeps no
    // reference to the key.
    const int32_t before = held->RefCount();
    TRijndael_CBC::ClassRef()->CreateIntf(held.Get());
    EXPECT_EQ(held->RefCount(), before) << "the key is held only while the cipher is made";
    // A key on the stack is not reference-counted, and creating a cipher from it must not release
    // or wipe it.
    TSecretKey onStack("");
    onStack.SetKey(material.data(), 16, 0);
    auto fromStack = TRijndael_ECB::ClassRef()->CreateIntf(&onStack);
    EXPECT_EQ(onStack.KeyLen(), 16) << "a key that nobody counts is left alone";
}

// Material for CBC with one vector block must cover the 16-byte IV and at least a 16-byte key. 17
// or 31 bytes are refused, and 32 works. Sixteen bytes leave no key, and two vector blocks exceed
// what CBC takes.
TEST(CipherFrame, KeyAndVectorFromMaterialAreCheckedBeforeUse) {
    Bytes k(64, 5);
    struct Case {
        int32_t Count, Vs;
        const char* Message;
    } cases[] = {
        {32, 2, "The vector for TRijndael_CBC is 1 blocks. Cannot initialize with a 2 block vector."},
        {16, 1,
         "The block size for TRijndael_CBC is 16 bytes and the key is 16 bytes. Cannot initialize with a 1 block vector."},
        {17, 1, "The minimum key and IV size for TRijndael_CBC is 32 bytes."},
        {31, 1, "The minimum key and IV size for TRijndael_CBC is 32 bytes."},
        {32, 1, "(nothing raised)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MessageOf([&] { TRijndael_CBC::ClassRef()->Create(k.data(), c.Count, c.Vs); }), c.Message);
}

TEST(CipherFrame, NegativeVectorSizesDeriveKeyAndVectorFromAnyMaterial) {
    const std::string material = "any length of material, longer than a key";
    // The model: a SHA-1 chain fills 40 bytes from the end, its first 32 key
    // a helper that encrypts numbered blocks from the end of the output.
    Bytes a(40);
    // The model's SHA-1 chain hashes the previous digest, starting from 20 zero bytes, followed by
    // the material. The first digest fills bytes 20 to 39 and the second bytes 0 to 19.
    Bytes h(20, 0);
    for (int pos = 40; pos > 0; pos -= 20) {
        Bytes in = h;
        in.insert(in.end(), material.begin(), material.end());
        SHA1(in.data(), in.size(), h.data());
        std::copy(h.begin(), h.end(), a.begin() + pos - 20);
    }
    auto helper = Make(TRijndael_ECB::ClassRef(), Bytes(a.begin(), a.begin() + 32));
    // The output is built from the end in 16-byte steps. Each step writes a counter into its first
    // byte and encrypts that block in place, and the final step is clamped to offset 0. For n of
    // 20, step 1 encrypts bytes 4 to 19 and step 2 encrypts bytes 0 to 15, overlapping the first.
    // The 16 extra bytes keep a block in bounds when n is under 16.
    auto derive = [&](int n) {
        Bytes b(size_t(n) + 16, 0);
        uint8_t counter = 1;
        int p = n;
        do {
            p -= 16;
            if (p < 0) p = 0;
            b[size_t(p)] = counter++;
            Blk(helper).EncryptBlock(b.data() + p);
        } while (p != 0);
        b.resize(size_t(n));
        return b;
    };
    const Bytes pt(32, 0x33);
    struct Case {
        int32_t V;
        int N;
        bool WithIV;
    } cases[] = {{-1, 32, true},  {-20, 20, false}, {-16, 16, false},       {-32, 32, false},
                 {-40, 48, true}, {-5, 48, true},   {INT32_MIN, 48, true}, {INT32_MIN + 1, 48, true}};
    for (const auto& c : cases) {
        Bytes b = derive(c.N);
        Bytes key = c.WithIV ? Bytes(b.begin() + 16, b.end()) : b;
        Bytes iv = c.WithIV ? Bytes(b.begin(), b.begin() + 16) : Bytes(16, 0);
        // A 20-byte derived key matches an AES-192 key with four zero bytes after it.
        if (key.size() == 20) key.resize(24, 0);
        auto cbc = TRijndael_CBC::ClassRef()->Create(material.data(), int32_t(material.size()), c.V);
        EXPECT_EQ(ToHex(Enc(*cbc, pt)), ToHex(EvpCbc(key, iv, pt))) << "vector size " << c.V;
    }
    // Key wrap reports 8-byte blocks but runs a 16-byte cipher: the
    // derivation stays inside its buffers and is repeatable.
    auto w1 = TAES_Wrap::ClassRef()->Create(material.data(), int32_t(material.size()), -1);
    auto w2 = TAES_Wrap::ClassRef()->Create(material.data(), int32_t(material.size()), -1);
    EXPECT_EQ(ToHex(Enc(*w1, Bytes(16, 1))), ToHex(Enc(*w2, Bytes(16, 1))));
}

// A 32-byte block cipher that only notes where its blocks start; it never
// touches the data, so a loop may be given any count over a small buffer.
class TCountingBlocks : public TBlockCipher {
public:
    static TCipherClass ClassRef() {
        // The record declares 32-byte blocks in ECB mode, so the frame loop steps through the
        // buffer in 32-byte blocks.
        static const TCipherClassRec rec = {"TCountingBlocks", TBlockCipher::ClassRef(), true, 32, cmECB, 0, "", 0, 32,
                                            32, nullptr, nullptr, NewOf<TCountingBlocks>, sizeof(TCountingBlocks)};
        return &rec;
    }
    TCipherClass ClassType() const override { return ClassRef(); }
    // There is no key to schedule, so creating the class with a null key and count 0 works.
    void SetUp(const void*, int32_t, int32_t) override {}
    void EncryptBlock(void* Block) override { Note(Block); }
    void DecryptBlock(void* Block) override { Note(Block); }
    // Records each block's offset from Base. Last starts at -32, so the first block must be at 0
    // and each later one 32 bytes after the one before it.
    void Note(const void* Block) {
        const auto at = static_cast<const uint8_t*>(Block) - Base;
        InOrder = InOrder && at == Last + 32;
        Last = at;
        ++Blocks;
    }
    const uint8_t* Base = nullptr;
    int64_t Last = -32, Blocks = 0;
    bool InOrder = true;
};

// Counts at and near INT32_MAX check that the block loop stops at the last whole block and that
// stepping past it does not go wrong.
TEST(CipherFrame, BlockLoopsEndAtTheLastWholeBlockForCountsNearTheLargestInteger) {
    struct Case {
        int32_t Count, BlockSize;
    } cases[] = {{0, 16}, {15, 16}, {40, 16}, {INT32_MAX - 15, 16}, {INT32_MAX - 31, 32}, {INT32_MAX, 32}};
    for (const auto& c : cases) {
        int64_t blocks = 0, next = 0;
        bool inOrder = true;
        const int32_t covered = ForEachWholeBlock(c.Count, c.BlockSize, [&](int32_t at) {
            inOrder = inOrder && at == next;
            // next is kept in 64 bits so that the expected offset cannot itself overflow.
            next = int64_t(at) + c.BlockSize;
            ++blocks;
        });
        EXPECT_TRUE(inOrder) << c.Count;
        EXPECT_EQ(blocks, int64_t(c.Count) / c.BlockSize) << c.Count;
        EXPECT_EQ(covered, c.Count - c.Count % c.BlockSize) << c.Count;
    }
    // The frame's own loop, both ways, over the largest count of whole blocks.
    uint8_t buf[32] = {};
    for (bool decrypt : {false, true}) {
        auto owner = TCountingBlocks::ClassRef()->Create(nullptr, 0, 0);
        auto& c = static_cast<TCountingBlocks&>(*owner);
        c.Base = buf;
        if (decrypt)
            c.Decrypt(buf, INT32_MAX);
        else
            c.Encrypt(buf, INT32_MAX);
        EXPECT_TRUE(c.InOrder);
        EXPECT_EQ(c.Blocks, int64_t(INT32_MAX) / 32);
        // The last block starts at 67108862 times 32, which is 2147483584.
        EXPECT_EQ(c.Last, int64_t(INT32_MAX) / 32 * 32 - 32);
    }
}

TEST(CipherFrame, LengthsBeyondA32BitCountAreRefusedBeforeAnythingIsRead) {
    // A key and its vector key derived together need twice the key length.
    const Bytes small(16, 7);
    ISecretKeyRef ivKey(new TSecretKey());
    EXPECT_EQ(MessageOf([&] {
                  // A length of 0x40000000 doubled for key and vector key is 0x80000000, above
                  // INT32_MAX. It must be refused before the 16-byte buffer would be read past.
                  CreateCipherFromKey(small.data(), 0x40000000, TRijndael_CBC::ClassRef(), true, "iv", ivKey.Get());
              }),
              "CreateCipherFromKey: Length out of range");
    // A key named by a private identifier with the most negative vector size
    // names no key length.
    ISecretKeyRef k(new TSecretKey(TRijndael_CBC::ClassRef()->PrivateOID(16)));
    k->SetKey(small.data(), 16, 0);
    // The most negative vector size with the private name is refused as an algorithm mismatch.
    k->SetVectorSize(INT32_MIN);
    EXPECT_EQ(MessageOf([&] { TRijndael_CBC::ClassRef()->CreateIntf(k.Get()); }),
              "assert:TCipher.CreateIntf: Algorithm mismatch@SecUtils");
}

TEST(CipherFrame, ModesWithoutAGenericLoopAreAssertionFailures) {
    const Bytes key(16, 2);
    // Through the frame's own loop, PCFB and key wrap raise assertion failures instead of running.
    auto c = Make(TFrameAes<cmPCFB, 1>::ClassRef(), key);
    Bytes d(16);
    EXPECT_EQ(MessageOf([&] { c->Encrypt(d.data(), 16); }), "assert:Cipher mode not supported@SecUtils");
    auto w = Make(TFrameAes<cmKeyWrap, 1>::ClassRef(), key);
    EXPECT_EQ(MessageOf([&] { w->Decrypt(d.data(), 16); }), "assert:Cipher mode not supported@SecUtils");
}

TEST(CipherFrame, BaseClassDefaultsRouteThroughTheOverriddenOperations) {
    const Bytes key = {1, 2};
    // The key {1, 2} gives FKey 3 through SetUp.
    auto s = Make(TTestStream::ClassRef(), key);
    auto& t = static_cast<TTestStream&>(*s);
    EXPECT_EQ(s->BlockSize(), -1);
    EXPECT_EQ(t.FKey, 3);
    Bytes d = {0x10, 0x20};
    // 0x10 and 0x20 XORed with 3 give 0x13 and 0x23; decryption restores them.
    s->Encrypt(d.data(), 2);  // through EncryptToBuf
    EXPECT_EQ(ToHex(d), "1323");
    s->Decrypt(d.data(), 2);
    EXPECT_EQ(ToHex(d), "1020");
    Bytes src = {0xAA}, dst = {0};
    // The source byte is left alone, and 0xAA XOR 3 gives 0xA9 in the destination.
    s->EncryptDataTo(src.data(), dst.data(), 1);
    EXPECT_EQ(src[0], 0xAA);
    EXPECT_EQ(dst[0], 0xA9);
    s->DecryptDataTo(dst.data(), src.data(), 1);
    EXPECT_EQ(src[0], 0xAA);
    // 'a' XOR 3 is 'b' and 'b' XOR 3 is 'a', and no padding is added.
    EXPECT_EQ(s->EncryptString("ab"), "ba") << "no padding for a stream cipher";
    ISecretKeyRef k = TSecretKey::CreateStr("\x01\x02", 2);
    // The key bytes 01 02 are encrypted in place to 02 01.
    s->EncryptKey(k.Get());
    EXPECT_EQ(ToHex(k->Key(), 2), "0201");

    // The buffer forms of the vector go through the string overrides, and asking for 3 bytes gives
    // "non".
    s->SetVectorBuf("nonce", 5);
    EXPECT_EQ(t.FVector, "nonce");
    char out[8] = {};
    s->GetVectorBuf(out, 3);
    EXPECT_EQ(std::string(out), "non");

    // FSum is reset so that only the associated data counts: 5 + 6 + 7 gives 18, which is 0x12.
    t.FSum = 0;
    Bytes ad = {5, 6, 7};
    t.AuthenticateData(ad.data(), 3);
    EXPECT_EQ(ToHex(ad), "050607") << "associated data is only absorbed";
    EXPECT_EQ(t.FSum, 18);
    uint8_t mac[32];
    std::memset(mac, 0xEE, sizeof mac);
    // 32 bytes are asked for but GetMac supplies 20, so only 20 are written and the 21st byte
    // keeps its 0xEE.
    t.GetMacBuf(mac, 32);
    EXPECT_EQ(ToHex(mac, 21), std::string("1212121212121212121212121212121212121212") + "ee");

    // Cloning across unrelated classes is refused both ways, and an abstract class cannot be
    // created.
    EXPECT_EQ(MessageOf([&] { TTestStream::ClassRef()->CreateClone(*Make(TRijndael_ECB::ClassRef(), Bytes(16, 0))); }),
              "CreateClone not implemented for class TTestStream with source TRijndael_ECB");
    EXPECT_EQ(MessageOf([&] { TRijndael_ECB::ClassRef()->CreateClone(*s); }),
              "CreateClone not implemented for class TRijndael_ECB with source TTestStream");
    EXPECT_EQ(MessageOf([&] { TBlockCipher::ClassRef()->Create(key.data(), 2, 0); }),
              "Cannot create an instance of abstract class TBlockCipher");
}

TEST(CipherFromKey, KeyVectorAndVectorKeyComeFromTheDerivationWhenAsked) {
    std::mt19937 rng(6);
    Bytes raw = cryptotest::RandomBytes(rng, 32), pt = cryptotest::RandomBytes(rng, 32);
    const std::string ivText = "0123456789abcdef";
    // Neither salt nor vector key: the bytes are the key; an IV text is the vector.
    {
        // Without derivation the 16 characters of the IV text are the IV bytes, and an empty text
        // gives a zero IV.
        auto c = CreateCipherFromKey(raw.data(), 32, TRijndael_CBC::ClassRef(), false, ivText, nullptr);
        EXPECT_EQ(ToHex(Enc(*c, pt)), ToHex(EvpCbc(raw, Bytes(ivText.begin(), ivText.end()), pt)));
        auto z = CreateCipherFromKey(raw.data(), 32, TRijndael_CBC::ClassRef(), false, "", nullptr);
        EXPECT_EQ(ToHex(Enc(*z, pt)), ToHex(EvpCbc(raw, Bytes(16, 0), pt)));
    }
    // Derived vector: the salt is the IV text, the vector the front of the output.
    {
        Bytes m(32);
        // One SHA-256 round salted with the IV text gives 32 bytes: the first 16 are the IV and
        // the last 16 the key, so AES-128 is used.
        WeakPasswordKDFv2(raw.data(), 32, ivText.data(), int32_t(ivText.size()), 1, haSHA256, m.data(), 32);
        auto c = CreateCipherFromKey(raw.data(), 32, TRijndael_CBC::ClassRef(), true, ivText, nullptr);
        EXPECT_EQ(ToHex(Enc(*c, pt)), ToHex(EvpCbc(Bytes(m.begin() + 16, m.end()), Bytes(m.begin(), m.begin() + 16), pt)));
    }
    // A vector key receives the second half of a double-length output.
    {
        Bytes m(64);
        // A 64-byte output is split into IV, key and, in its second half, the vector key. The
        // vector key's earlier one-byte key is replaced, and its vector size becomes 0.
        WeakPasswordKDFv2(raw.data(), 32, ivText.data(), int32_t(ivText.size()), 1, haSHA256, m.data(), 64);
        ISecretKeyRef ivKey(new TSecretKey());
        ivKey->SetKey("x", 1, 1);
        auto c = CreateCipherFromKey(raw.data(), 32, TRijndael_CBC::ClassRef(), true, ivText, ivKey.Get());
        EXPECT_EQ(ToHex(ivKey->Key(), size_t(ivKey->KeyLen())), ToHex(Bytes(m.begin() + 32, m.end())));
        EXPECT_EQ(ivKey->VectorSize(), 0);
        EXPECT_EQ(ToHex(Enc(*c, pt)), ToHex(EvpCbc(Bytes(m.begin() + 16, m.begin() + 32), Bytes(m.begin(), m.begin() + 16), pt)));
        // Without DeriveIV the salt is empty, but the vector key is still filled.
        Bytes m2(64);
        // With no derived IV the salt is empty. The CTR cipher takes the first 32 bytes whole as
        // its key, while the vector key still receives bytes 32 to 63.
        WeakPasswordKDFv2(raw.data(), 32, "", 0, 1, haSHA256, m2.data(), 64);
        auto c2 = CreateCipherFromKey(raw.data(), 32, TRijndael_CTR::ClassRef(), false, "", ivKey.Get());
        EXPECT_EQ(ToHex(ivKey->Key(), 32), ToHex(Bytes(m2.begin() + 32, m2.end())));
        auto direct = Make(TRijndael_CTR::ClassRef(), Bytes(m2.begin(), m2.begin() + 32));
        EXPECT_EQ(ToHex(Enc(*c2, pt)), ToHex(Enc(*direct, pt)));
    }
}

namespace {
// Reads the VmLck field in KiB from the process status file, or -1 when the file or field is
// missing.
long LockedKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmLck:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}
}  // namespace

TEST(CipherFrame, StreamCipherInstancesAreLockedWhileTheyLive) {
    // When locked memory cannot be read, or does not grow, the test is skipped rather than failed.
    const long before = LockedKiB();
    if (before < 0) GTEST_SKIP() << "no /proc/self/status";
    auto s = Make(TTestStream::ClassRef(), Bytes{1});
    const long during = LockedKiB();
    if (during <= before) GTEST_SKIP() << "memory was not locked (refused by the system, or a sanitizer stands in for the lock)";
    s.reset();
    // Releasing the stream cipher must lower the locked amount again.
    EXPECT_LT(LockedKiB(), during);
    auto b = Make(TRijndael_CBC::ClassRef(), Bytes(16, 1));
    // Creating a CBC instance leaves the amount where it was before the stream cipher existed.
    EXPECT_EQ(LockedKiB(), before) << "block-cipher instances are not locked";
}

TEST(CipherFrame, CleanUpWipesScheduleAndVector) {
    auto c = Make(TRijndael_CBC::ClassRef(), Bytes(16, 1), Bytes(16, 0xCC));
    // CleanUp zeroes the 16-byte vector and sets the round count to 0.
    c->CleanUp();
    EXPECT_EQ(ToHex(c->GetVector()), std::string(32, '0'));
    EXPECT_EQ(static_cast<TRijndael_ECB&>(*c).Rounds(), 0);
    auto w = Make(TAES_Wrap::ClassRef(), Bytes(16, 1));
    // For key wrap, CleanUp puts back its fixed vector instead of zeros.
    w->SetVectorBuf("12345678", 8);
    w->CleanUp();
    EXPECT_EQ(ToHex(w->GetVector()), "a6a6a6a6a6a6a6a6");
}

namespace {
// A vector each class takes: IV blocks for block ciphers, a nonce for a MAC
// cipher, none for a stream cipher whose vector is its state.
Bytes VectorFor(TCipherClass cls, std::mt19937& rng) {
    // Block ciphers get 64 bytes, enough for several 16-byte vector blocks. Ciphers with a MAC get
    // a 16-byte nonce, and others get no vector.
    if (cls->InheritsFrom(TBlockCipher::ClassRef())) return cryptotest::RandomBytes(rng, 64);
    if (cls->InheritsFrom(TCipherMAC::ClassRef())) return cryptotest::RandomBytes(rng, 16);
    return {};
}
}  // namespace

TEST(CipherRegistry, EveryRegisteredClassRoundTripsDataAndStrings) {
    const unsigned start = 4711;
    std::mt19937 rng(start);
    // An empty registry would make the loop below pass without testing anything.
    ASSERT_GT(CipherClassCount(), 0u);
    for (size_t i = 0; i < CipherClassCount(); ++i) {
        TCipherClass cls = CipherClassAt(i);
        // Each class must be reachable by its own algorithm and mode.
        EXPECT_NE(FindCipherClass(cls->Algorithm(), cls->Mode()), nullptr) << cls->ClassName();
        std::vector<int32_t> keyLens = {cls->MinKeySize(), cls->MaxKeySize()};
        // When a class reports no positive minimum key size, one 16-byte key is used instead.
        if (cls->MinKeySize() <= 0) keyLens = {16};
        for (int32_t keyLen : keyLens) {
            Bytes key = cryptotest::RandomBytes(rng, size_t(keyLen));
            Bytes iv = VectorFor(cls, rng);
            for (size_t len : {0, 1, 7, 8, 15, 16, 17, 24, 100, 1000}) {
                auto enc = Make(cls, key, iv), dec = Make(cls, key, iv);
                Bytes pt = cryptotest::RandomBytes(rng, len);
                Bytes ct = Enc(*enc, pt);
                // Key wrap decryption needs the vector that encryption left behind, so it is
                // copied across first.
                if (cls->Mode() == cmKeyWrap) dec->SetVector(enc->GetVector());
                EXPECT_EQ(ToHex(Dec(*dec, ct)), ToHex(pt))
                    << cls->ClassName() << " key " << keyLen << " length " << len << " starting value " << start;
                auto senc = Make(cls, key, iv), sdec = Make(cls, key, iv);
                std::string s(pt.begin(), pt.end());
                std::string sct = senc->EncryptString(s);
                if (cls->Mode() == cmKeyWrap) sdec->SetVector(senc->GetVector());
                EXPECT_EQ(sdec->DecryptString(sct), s) << cls->ClassName() << " string of " << len;
            }
        }
    }
}

// The unit in which a class's data may be cut into calls with the same
// result as one call: any length where a position carries over (feedback
// and counter modes, plain stream ciphers), whole segments for PCFB, whole
// words for a stream cipher with a MAC, whole blocks for the block modes; 0
// for key wrap, which takes a message in one call only.
int32_t PieceUnit(const TCipher& c) {
    // The checks run in order, so a MAC cipher gets 4 even when it is also a block cipher.
    TCipherClass cls = c.ClassType();
    if (cls->InheritsFrom(TCipherMAC::ClassRef())) return 4;
    if (cls->BlockSize() <= 1 || !cls->InheritsFrom(TBlockCipher::ClassRef())) return 1;
    switch (cls->Mode()) {
        case cmCFB:
        case cmOFB:
        case cmCTR: return 1;
        // For PCFB the unit is the instance's own mode ratio, not the block size.
        case cmPCFB: return static_cast<const TBlockCipher&>(c).ModeRatio();
        case cmKeyWrap: return 0;
        default: return cls->BlockSize();
    }
}

// Cuts n bytes into random pieces that are whole units, but for the last;
// pieces of 0 bytes are among them.
std::vector<size_t> RandomPieces(std::mt19937& rng, size_t n, size_t unit) {
    std::vector<size_t> pieces;
    while (n > 0) {
        // Piece sizes are multiples of unit from 0 to 160/unit + 1 units, so zero-length pieces
        // occur. With a unit of 16 that is 0 to 176 bytes, and the last piece is cut to what
        // remains.
        size_t p = unit * (rng() % (160 / unit + 2));
        if (p > n) p = n;
        pieces.push_back(p);
        n -= p;
    }
    return pieces;
}

TEST(CipherRegistry, EveryModeGivesTheSameResultForDataFedInRandomPieces) {
    const unsigned start = 2718;
    std::mt19937 rng(start);
    ASSERT_GT(CipherClassCount(), 0u);
    for (bool cpu : {true, false}) {
        SetCpuCryptoEnabled(cpu);
        for (size_t i = 0; i < CipherClassCount(); ++i) {
            TCipherClass cls = CipherClassAt(i);
            // Each class runs at its largest key size, or 16 bytes when it reports none.
            const Bytes key = cryptotest::RandomBytes(rng, size_t(cls->MaxKeySize() > 0 ? cls->MaxKeySize() : 16));
            const Bytes iv = VectorFor(cls, rng);
            auto whole = Make(cls, key, iv);
            const int32_t unit = PieceUnit(*whole);
            // Key wrap has no unit and is left out.
            if (unit == 0) continue;
            for (int round = 0; round < 4; ++round) {
                const std::string where = std::string(cls->ClassName()) + (cpu ? " (processor)" : " (portable)") +
                                          " round " + std::to_string(round) + ", starting value " +
                                          std::to_string(start);
                // The instance made only to find the unit is replaced each round so that every
                // round starts fresh.
                whole = Make(cls, key, iv);
                auto parts = Make(cls, key, iv), back = Make(cls, key, iv);
                // 0 to 699 bytes of plaintext per round.
                const Bytes pt = cryptotest::RandomBytes(rng, rng() % 700);
                const Bytes ct = Enc(*whole, pt);
                Bytes got = pt;
                size_t at = 0;
                for (size_t n : RandomPieces(rng, got.size(), size_t(unit))) {
                    parts->Encrypt(got.data() + at, int32_t(n));
                    at += n;
                }
                EXPECT_EQ(ToHex(got), ToHex(ct)) << where;
                at = 0;
                for (size_t n : RandomPieces(rng, got.size(), size_t(unit))) {
                    back->Decrypt(got.data() + at, int32_t(n));
                    at += n;
                }
                EXPECT_EQ(ToHex(got), ToHex(pt)) << where;
                // For a MAC cipher, the MAC over pieces must equal the MAC over the whole message.
                if (auto* mac = dynamic_cast<TCipherMAC*>(whole.get())) {
                    EXPECT_EQ(ToHex(dynamic_cast<TCipherMAC&>(*parts).GetMac()), ToHex(mac->GetMac())) << where;
                }
            }
        }
    }
    // Processor instructions are enabled again for the tests that follow.
    SetCpuCryptoEnabled(true);
}

TEST(CipherRegistry, DecryptStringTakesArbitraryBytesWithoutFault) {
    const unsigned start = 1337;
    std::mt19937 rng(start);
    for (size_t i = 0; i < CipherClassCount(); ++i) {
        TCipherClass cls = CipherClassAt(i);
        auto c = Make(cls, cryptotest::RandomBytes(rng, 16), VectorFor(cls, rng));
        // The block size is taken as at least 1 so that stream ciphers with block size -1 still
        // give a usable bound.
        const size_t bs = size_t(std::max(cls->BlockSize(), 1));
        for (int round = 0; round < 200; ++round) {
            // A MAC cipher's message ends with an incomplete word: one each.
            if (cls->InheritsFrom(TCipherMAC::ClassRef())) c = Make(cls, Bytes(16, 1), VectorFor(cls, rng));
            // 0 to 69 random bytes are treated as ciphertext.
            Bytes junk = cryptotest::RandomBytes(rng, rng() % 70);
            std::string out = c->DecryptString(std::string(junk.begin(), junk.end()));
            // The output is never longer than the input and at most one block shorter, so at most
            // one block of padding is removed. With 16-byte blocks and 30 input bytes, between 14
            // and 30 bytes come back.
            EXPECT_LE(out.size(), junk.size()) << cls->ClassName() << " starting value " << start;
            EXPECT_GE(out.size() + bs, junk.size()) << cls->ClassName() << " starting value " << start;
        }
    }
}
