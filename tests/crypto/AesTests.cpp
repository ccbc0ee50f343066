// AES in every mode: the NIST vector files, key wrap, libcrypto as the peer
// for every standard mode on awkward lengths, models on libcrypto's block
// function for the program's own modes, and the class answers. The mode
// tests run with the processor's AES instructions and without them.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <filesystem>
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

class AesPaths : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam() && !CpuCryptoSupported()) GTEST_SKIP() << "processor has no AES instructions";
        SetCpuCryptoEnabled(GetParam());
    }
    void TearDown() override { SetCpuCryptoEnabled(true); }
};

const EVP_CIPHER* EvpOf(const char* mode, size_t keyLen) {
    std::string name = "aes-" + std::to_string(keyLen * 8) + "-" + mode;
    return EVP_get_cipherbyname(name.c_str());
}

// libcrypto in streaming form: one context fed the pieces in order.
Bytes EvpRun(const char* mode, const Bytes& key, const Bytes& iv, const Bytes& in, bool enc) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EvpOf(mode, key.size()), nullptr, key.data(), iv.empty() ? nullptr : iv.data(), enc ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(in.size() + 32);
    int n = 0, m = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n + m));
    return out;
}

// One AES block with libcrypto.
Bytes EvpBlock(const Bytes& key, const Bytes& block, bool enc = true) {
    return EvpRun("ecb", key, {}, Bytes(block.begin(), block.begin() + 16), enc);
}

void XorInto(Bytes& d, size_t at, const Bytes& s, size_t n) {
    for (size_t i = 0; i < n; ++i) d[at + i] ^= s[i];
}

Bytes AddLE(const Bytes& a, const Bytes& b) {
    Bytes r(16);
    unsigned carry = 0;
    for (int i = 0; i < 16; ++i) {
        unsigned s = a[size_t(i)] + b[size_t(i)] + carry;
        r[size_t(i)] = uint8_t(s);
        carry = s >> 8;
    }
    return r;
}

Bytes CounterPlus(Bytes c, int delta) {
    for (int k = 0; k < std::abs(delta); ++k) {
        for (int i = 15; i >= 0; --i) {
            if (delta > 0) {
                if (++c[size_t(i)] != 0) break;
            } else {
                if (c[size_t(i)]-- != 0) break;
            }
        }
    }
    return c;
}

const size_t kAwkward[] = {0, 1, 15, 16, 17, 31, 32, 33, 100, 127, 128, 129, 4099};

}  // namespace

INSTANTIATE_TEST_SUITE_P(CpuAndPortable, AesPaths, ::testing::Values(true, false),
                         [](const auto& i) { return i.param ? "Cpu" : "Portable"; });

TEST_P(AesPaths, NistFilesForEcbCbcCfbAndOfbPassInFull) {
    if (!cryptotest::HaveVectors()) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
    struct Family {
        const char* Dir;
        const char* Prefix;
        TCipherClass Class;
        int32_t Ratio;
    } families[] = {
        {"ECB", "ECB", TRijndael_ECB::ClassRef(), 0},        {"CBC", "CBC", TRijndael_CBC::ClassRef(), 0},
        {"CFB", "CFB128", TRijndael_CFB::ClassRef(), 16},    {"CFB", "CFB8", TRijndael_CFB::ClassRef(), 1},
        {"OFB", "OFB", TRijndael_OFB::ClassRef(), 0},
    };
    for (const auto& f : families) {
        const std::string dir = cryptotest::VectorsDir() + "/ciphers/AES/" + f.Dir;
        int run = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            if (name.rfind(f.Prefix, 0) != 0 || name.find(".rsp") == std::string::npos) continue;
            for (const auto& r : cryptotest::ReadRecords(e.path().string())) {
                if (!r.Has("KEY") || !r.Has("PLAINTEXT")) continue;
                Bytes key = r.Bin("KEY"), iv = r.Has("IV") ? r.Bin("IV") : Bytes();
                Bytes pt = r.Bin("PLAINTEXT"), ct = r.Bin("CIPHERTEXT");
                auto c = Make(f.Class, key, iv);
                if (f.Ratio) static_cast<TBlockCipher&>(*c).SetModeRatio(f.Ratio);
                if (r.Section == "[DECRYPT]")
                    EXPECT_EQ(ToHex(Dec(*c, ct)), ToHex(pt)) << name << ":" << r.Line;
                else
                    EXPECT_EQ(ToHex(Enc(*c, pt)), ToHex(ct)) << name << ":" << r.Line;
                ++run;
            }
        }
        EXPECT_GT(run, 100) << f.Prefix;
    }
}

TEST_P(AesPaths, CounterModeVectorsWithTheCounterRaisedBeforeUse) {
    if (!cryptotest::HaveVectors()) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
    int run = 0;
    for (const char* f : {"aes-128-ctr.txt", "aes-192-ctr.txt", "aes-256-ctr.txt"}) {
        for (const auto& r : cryptotest::ReadRecords(cryptotest::VectorsDir() + "/ciphers/AES/CTR/" + f)) {
            if (!r.Has("KEY")) continue;
            // The first keystream block is E(vector + 1).
            auto c = Make(TRijndael_CTR::ClassRef(), r.Bin("KEY"), CounterPlus(r.Bin("IV"), -1));
            EXPECT_EQ(ToHex(Enc(*c, r.Bin("PLAINTEXT"))), ToHex(r.Bin("CIPHERTEXT"))) << f << ":" << r.Line;
            ++run;
        }
    }
    EXPECT_GT(run, 0);
}

TEST_P(AesPaths, KeyWrapFilesWrapAndUnwrapWithTheRegisterInTheVector) {
    if (!cryptotest::HaveVectors()) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
    const std::string dir = cryptotest::VectorsDir() + "/keywrap/kwtestvectors/";
    int wraps = 0, unwraps = 0, refusals = 0;
    for (const char* f : {"KW_AE_128.txt", "KW_AE_192.txt", "KW_AE_256.txt"}) {
        for (const auto& r : cryptotest::ReadRecords(dir + f)) {
            if (!r.Has("K") || !r.Has("P")) continue;
            auto c = Make(TAES_Wrap::ClassRef(), r.Bin("K"));
            EXPECT_EQ(ToHex(c->GetVector()), "a6a6a6a6a6a6a6a6");
            Bytes out = Enc(*c, r.Bin("P"));
            EXPECT_EQ(ToHex(c->GetVector()) + ToHex(out), ToHex(r.Bin("C"))) << f << ":" << r.Line;
            ++wraps;
        }
    }
    for (const char* f : {"KW_AD_128.txt", "KW_AD_192.txt", "KW_AD_256.txt"}) {
        for (const auto& r : cryptotest::ReadRecords(dir + f)) {
            if (!r.Has("K") || !r.Has("C")) continue;
            Bytes ct = r.Bin("C");
            auto c = Make(TAES_Wrap::ClassRef(), r.Bin("K"));
            c->SetVectorBuf(ct.data(), 8);
            Bytes out = Dec(*c, Bytes(ct.begin() + 8, ct.end()));
            const bool accepted = ToHex(c->GetVector()) == "a6a6a6a6a6a6a6a6";
            if (r.Has("FAIL")) {
                EXPECT_FALSE(accepted) << f << ":" << r.Line;
                ++refusals;
            } else {
                EXPECT_TRUE(accepted) << f << ":" << r.Line;
                EXPECT_EQ(ToHex(out), ToHex(r.Bin("P"))) << f << ":" << r.Line;
                ++unwraps;
            }
        }
    }
    EXPECT_GT(wraps, 0);
    EXPECT_GT(unwraps, 0);
    EXPECT_GT(refusals, 0);
}

TEST_P(AesPaths, KeyWrapReproducesTheRfcExample) {
    auto c = Make(TAES_Wrap::ClassRef(), Hex("000102030405060708090A0B0C0D0E0F"));
    Bytes out = Enc(*c, Hex("00112233445566778899AABBCCDDEEFF"));
    EXPECT_EQ(ToHex(c->GetVector()) + ToHex(out), "1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5");
    c->SetVectorBuf(Hex("1fa68b0a8112b447").data(), 8);
    EXPECT_EQ(ToHex(Dec(*c, out)), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(ToHex(c->GetVector()), "a6a6a6a6a6a6a6a6");
}

TEST_P(AesPaths, StandardModesMatchLibcryptoOnAwkwardLengths) {
    const unsigned start = 31337;
    std::mt19937 rng(start);
    for (size_t keyLen : {size_t(16), size_t(24), size_t(32)}) {
        Bytes key = cryptotest::RandomBytes(rng, keyLen), iv = cryptotest::RandomBytes(rng, 16);
        for (size_t len : kAwkward) {
            Bytes pt = cryptotest::RandomBytes(rng, len);
            const size_t whole = len / 16 * 16, tail = len - whole;
            std::string where = "key " + std::to_string(keyLen) + " length " + std::to_string(len) +
                                " starting value " + std::to_string(start);
            // ECB: whole blocks as libcrypto, a trailing partial block untouched.
            {
                auto c = Make(TRijndael_ECB::ClassRef(), key);
                Bytes want = EvpRun("ecb", key, {}, Bytes(pt.begin(), pt.begin() + long(whole)), true);
                want.insert(want.end(), pt.begin() + long(whole), pt.end());
                Bytes got = Enc(*c, pt);
                EXPECT_EQ(ToHex(got), ToHex(want)) << "ECB " << where;
                EXPECT_EQ(ToHex(Dec(*c, got)), ToHex(pt)) << "ECB " << where;
            }
            // CBC: whole blocks as libcrypto, the tail XORed with E(last ciphertext block).
            {
                auto c = Make(TRijndael_CBC::ClassRef(), key, iv);
                Bytes want = EvpRun("cbc", key, iv, Bytes(pt.begin(), pt.begin() + long(whole)), true);
                Bytes last = whole ? Bytes(want.end() - 16, want.end()) : iv;
                Bytes reg = EvpBlock(key, last);
                want.insert(want.end(), pt.begin() + long(whole), pt.end());
                XorInto(want, whole, reg, tail);
                Bytes got = Enc(*c, pt);
                EXPECT_EQ(ToHex(got), ToHex(want)) << "CBC " << where;
                EXPECT_EQ(ToHex(c->GetVector()), ToHex(tail ? reg : last)) << "CBC register " << where;
                auto d = Make(TRijndael_CBC::ClassRef(), key, iv);
                EXPECT_EQ(ToHex(Dec(*d, got)), ToHex(pt)) << "CBC " << where;
            }
            // Stream modes: exactly libcrypto's, whatever the length.
            struct Stream {
                const char* Name;
                TCipherClass Class;
                int32_t Ratio;
            } streams[] = {{"cfb", TRijndael_CFB::ClassRef(), 0},
                           {"cfb8", TRijndael_CFB::ClassRef(), 1},
                           {"ofb", TRijndael_OFB::ClassRef(), 0},
                           {"ctr", TRijndael_CTR::ClassRef(), 0}};
            for (const auto& s : streams) {
                auto c = Make(s.Class, key, iv);
                if (s.Ratio) static_cast<TBlockCipher&>(*c).SetModeRatio(s.Ratio);
                Bytes evpIv = std::string(s.Name) == "ctr" ? CounterPlus(iv, 1) : iv;
                Bytes got = Enc(*c, pt);
                EXPECT_EQ(ToHex(got), ToHex(EvpRun(s.Name, key, evpIv, pt, true))) << s.Name << " " << where;
                auto d = Make(s.Class, key, iv);
                if (s.Ratio) static_cast<TBlockCipher&>(*d).SetModeRatio(s.Ratio);
                EXPECT_EQ(ToHex(Dec(*d, got)), ToHex(pt)) << s.Name << " " << where;
            }
        }
    }
}

TEST_P(AesPaths, StreamModesGiveTheSameOutputWhateverTheSplit) {
    const unsigned start = 8;
    std::mt19937 rng(start);
    Bytes key = cryptotest::RandomBytes(rng, 16), iv = cryptotest::RandomBytes(rng, 16);
    const std::vector<std::vector<size_t>> splits = {{5, 16, 16}, {1, 15, 17, 67}, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 70}};
    for (TCipherClass cls : {TRijndael_CFB::ClassRef(), TRijndael_OFB::ClassRef(), TRijndael_CTR::ClassRef()}) {
        for (int32_t ratio : {0, 1, 5}) {
            if (cls == TRijndael_CTR::ClassRef() && ratio) continue;  // AES counter mode always uses whole blocks
            for (const auto& split : splits) {
                size_t total = 0;
                for (size_t n : split) total += n;
                Bytes pt = cryptotest::RandomBytes(rng, total);
                auto one = Make(cls, key, iv);
                if (ratio) static_cast<TBlockCipher&>(*one).SetModeRatio(ratio);
                Bytes whole = Enc(*one, pt);
                auto parts = Make(cls, key, iv);
                auto back = Make(cls, key, iv);
                if (ratio) {
                    static_cast<TBlockCipher&>(*parts).SetModeRatio(ratio);
                    static_cast<TBlockCipher&>(*back).SetModeRatio(ratio);
                }
                Bytes got = pt, plain;
                size_t at = 0;
                for (size_t n : split) {
                    parts->Encrypt(got.data() + at, int32_t(n));
                    at += n;
                }
                EXPECT_EQ(ToHex(got), ToHex(whole)) << cls->ClassName() << " ratio " << ratio;
                plain = got;
                at = 0;
                for (size_t n : split) {
                    back->Decrypt(plain.data() + at, int32_t(n));
                    at += n;
                }
                EXPECT_EQ(ToHex(plain), ToHex(pt)) << cls->ClassName() << " ratio " << ratio;
            }
        }
    }
}

TEST_P(AesPaths, CounterStartsAtVectorPlusOneAndWraps) {
    const Bytes key = Hex("000102030405060708090a0b0c0d0e0f");
    struct Case {
        const char *Iv, *FirstCounter;
    } cases[] = {
        {"00000000000000000000000000000000", "00000000000000000000000000000001"},
        {"ffffffffffffffffffffffffffffffff", "00000000000000000000000000000000"},
        {"000000000000000000000000ffffffff", "00000000000000000000000100000000"},
    };
    for (const auto& c : cases) {
        auto ctr = Make(TRijndael_CTR::ClassRef(), key, Hex(c.Iv));
        Bytes zeros(16, 0);
        EXPECT_EQ(ToHex(Enc(*ctr, zeros)), ToHex(EvpBlock(key, Hex(c.FirstCounter)))) << c.Iv;
        EXPECT_EQ(ToHex(ctr->GetVector().substr(0, 16)), c.FirstCounter);
    }
}

TEST_P(AesPaths, LongCounterRunsCarryAcrossEveryWordBoundary) {
    std::mt19937 rng(64);
    Bytes key = cryptotest::RandomBytes(rng, 32), pt = cryptotest::RandomBytes(rng, 16 * 100 + 5);
    for (const char* iv : {"0000000000000000fffffffffffffff0", "00000000000000ffffffffffffffffe0",
                           "000000000000000000000000fffffff8", "fffffffffffffffffffffffffffffffa"}) {
        auto c = Make(TRijndael_CTR::ClassRef(), key, Hex(iv));
        EXPECT_EQ(ToHex(Enc(*c, pt)), ToHex(EvpRun("ctr", key, CounterPlus(Hex(iv), 1), pt, true))) << iv;
        EXPECT_EQ(ToHex(c->GetVector().substr(0, 16)), ToHex(CounterPlus(Hex(iv), 101))) << iv;
    }
}

TEST_P(AesPaths, FeedbackModesOfTheProgramFollowTheirDefinitions) {
    const unsigned start = 555;
    std::mt19937 rng(start);
    Bytes key = cryptotest::RandomBytes(rng, 32);
    for (size_t len : {size_t(1), size_t(15), size_t(16), size_t(17), size_t(40), size_t(100)}) {
        Bytes pt = cryptotest::RandomBytes(rng, len);
        // PCFB, byte by byte by default, and with a ratio of 5.
        for (int32_t ratio : {0, 5}) {
            Bytes iv = cryptotest::RandomBytes(rng, 16);
            Bytes want = pt, reg = iv;
            const size_t r = ratio ? size_t(ratio) : 1;
            for (size_t i = 0; i < len; i += r) {
                const size_t seg = std::min(r, len - i);
                reg = EvpBlock(key, reg);
                XorInto(want, i, reg, seg);
                Bytes next(reg.begin() + long(seg), reg.end());
                next.insert(next.end(), want.begin() + long(i), want.begin() + long(i + seg));
                reg = next;
            }
            auto c = Make(TRijndael_PCFB::ClassRef(), key, iv);
            auto d = Make(TRijndael_PCFB::ClassRef(), key, iv);
            if (ratio) {
                static_cast<TBlockCipher&>(*c).SetModeRatio(ratio);
                static_cast<TBlockCipher&>(*d).SetModeRatio(ratio);
            }
            Bytes got = Enc(*c, pt);
            EXPECT_EQ(ToHex(got), ToHex(want)) << "PCFB ratio " << ratio << " length " << len;
            EXPECT_EQ(ToHex(Dec(*d, got)), ToHex(pt)) << "PCFB ratio " << ratio << " length " << len;
        }
        // PipedPCFB: sums of little-endian 128-bit numbers.
        {
            Bytes r1 = cryptotest::RandomBytes(rng, 16), r2 = cryptotest::RandomBytes(rng, 16);
            Bytes iv = r1;
            iv.insert(iv.end(), r2.begin(), r2.end());
            Bytes want = pt;
            size_t i = 0;
            for (; i + 16 <= len; i += 16) {
                Bytes t = EvpBlock(key, AddLE(r1, r2));
                Bytes k = EvpBlock(key, AddLE(r1, t));
                XorInto(want, i, k, 16);
                r2.assign(want.begin() + long(i), want.begin() + long(i + 16));
                r1 = t;
            }
            if (i < len) {
                Bytes t = EvpBlock(key, AddLE(r1, r2));
                r1 = EvpBlock(key, AddLE(r1, t));
                XorInto(want, i, r1, len - i);
            }
            auto c = Make(TRijndael_PipedPCFB::ClassRef(), key, iv);
            auto d = Make(TRijndael_PipedPCFB::ClassRef(), key, iv);
            Bytes got = Enc(*c, pt);
            EXPECT_EQ(ToHex(got), ToHex(want)) << "PipedPCFB length " << len;
            EXPECT_EQ(ToHex(Dec(*d, got)), ToHex(pt)) << "PipedPCFB length " << len;
        }
        // ABC.
        {
            Bytes h = cryptotest::RandomBytes(rng, 16), cc = cryptotest::RandomBytes(rng, 16);
            Bytes iv = h;
            iv.insert(iv.end(), cc.begin(), cc.end());
            Bytes want = pt;
            size_t i = 0;
            for (; i + 16 <= len; i += 16) {
                Bytes t = h;
                XorInto(h, 0, Bytes(pt.begin() + long(i), pt.begin() + long(i + 16)), 16);
                Bytes x = cc;
                XorInto(x, 0, h, 16);
                cc = EvpBlock(key, x);
                XorInto(cc, 0, t, 16);
                std::copy(cc.begin(), cc.end(), want.begin() + long(i));
            }
            if (i < len) {
                XorInto(h, 0, cc, 16);
                h = EvpBlock(key, h);
                XorInto(want, i, h, len - i);
            }
            auto c = Make(TRijndael_ABC::ClassRef(), key, iv);
            auto d = Make(TRijndael_ABC::ClassRef(), key, iv);
            Bytes got = Enc(*c, pt);
            EXPECT_EQ(ToHex(got), ToHex(want)) << "ABC length " << len;
            EXPECT_EQ(ToHex(Dec(*d, got)), ToHex(pt)) << "ABC length " << len;
        }
    }
}

TEST_P(AesPaths, WholeBlockPiecesChainLikeOneCallInBlockModes) {
    std::mt19937 rng(3);
    Bytes key = cryptotest::RandomBytes(rng, 16), pt = cryptotest::RandomBytes(rng, 160);
    for (TCipherClass cls : {TRijndael_CBC::ClassRef(), TRijndael_ABC::ClassRef(), TRijndael_PipedPCFB::ClassRef(),
                             TRijndael_ECB::ClassRef()}) {
        Bytes iv = cryptotest::RandomBytes(rng, 32);
        auto one = Make(cls, key, iv);
        auto parts = Make(cls, key, iv);
        Bytes whole = Enc(*one, pt), got = pt;
        parts->Encrypt(got.data(), 16);
        parts->Encrypt(got.data() + 16, 96);
        parts->Encrypt(got.data() + 112, 48);
        EXPECT_EQ(ToHex(got), ToHex(whole)) << cls->ClassName();
    }
}

TEST(Aes, ShortKeysArePaddedWithZerosAndBadLengthsRefused) {
    const Bytes block = Hex("00112233445566778899aabbccddeeff");
    struct Case {
        const char* Key;
        const char* Padded;
        int32_t Rounds;
    } cases[] = {
        {"2b", "2b000000000000000000000000000000", 10},
        {"000102030405060708090a0b0c0d0e0f10111213", "000102030405060708090a0b0c0d0e0f1011121300000000", 12},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "000102030405060708090a0b0c0d0e0f1011121314151617", 12},
        {"000102030405060708090a0b0c0d0e0f1011121314151617181a", "000102030405060708090a0b0c0d0e0f1011121314151617181a000000000000", 14},
    };
    for (const auto& c : cases) {
        auto aes = Make(TRijndael_ECB::ClassRef(), Hex(c.Key));
        EXPECT_EQ(static_cast<TRijndael_ECB&>(*aes).Rounds(), c.Rounds);
        EXPECT_EQ(ToHex(Enc(*aes, block)), ToHex(EvpBlock(Hex(c.Padded), block))) << c.Key;
    }
    for (int32_t n : {0, -4, 33}) {
        Bytes k(40, 1);
        try {
            TRijndael_ECB::ClassRef()->Create(k.data(), n, 0);
            ADD_FAILURE() << n;
        } catch (const platform::Exception& e) {
            EXPECT_EQ(std::string(e.what()), "Rijndael: Invalid key size - " + std::to_string(n));
        }
    }
}

TEST(Aes, FipsExampleVectors) {
    const Bytes pt = Hex("00112233445566778899aabbccddeeff");
    struct Case {
        const char *Key, *Ct;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (bool cpu : {true, false}) {
        SetCpuCryptoEnabled(cpu);
        for (const auto& c : cases) {
            auto aes = Make(TRijndael_ECB::ClassRef(), Hex(c.Key));
            Bytes b = pt;
            static_cast<TBlockCipher&>(*aes).EncryptBlock(b.data());
            EXPECT_EQ(ToHex(b), c.Ct);
            static_cast<TBlockCipher&>(*aes).DecryptBlock(b.data());
            EXPECT_EQ(ToHex(b), ToHex(pt));
        }
    }
    SetCpuCryptoEnabled(true);
}

TEST(Aes, ClassesDescribeThemselves) {
    struct Case {
        TCipherClass C;
        const char* Name;
        uint8_t Mode;
        int32_t Bs, Vs;
        const char *Oid16, *Oid24, *Oid32, *POid16, *POid32;
    } cases[] = {
        {TRijndael_ECB::ClassRef(), "TRijndael_ECB", 0, 16, 0, "2.16.840.1.101.3.4.1.1", "2.16.840.1.101.3.4.1.21",
         "2.16.840.1.101.3.4.1.41", nullptr, nullptr},
        {TRijndael_CFB::ClassRef(), "TRijndael_CFB", 1, 16, 1, "2.16.840.1.101.3.4.1.4", "2.16.840.1.101.3.4.1.24",
         "2.16.840.1.101.3.4.1.44", "1.3.6.1.4.1.12847.1.22", "1.3.6.1.4.1.12847.1.24"},
        {TRijndael_CBC::ClassRef(), "TRijndael_CBC", 2, 16, 1, "2.16.840.1.101.3.4.1.2", "2.16.840.1.101.3.4.1.22",
         "2.16.840.1.101.3.4.1.42", "1.3.6.1.4.1.12847.1.16", "1.3.6.1.4.1.12847.1.18"},
        {TRijndael_OFB::ClassRef(), "TRijndael_OFB", 3, 16, 1, "2.16.840.1.101.3.4.1.3", "2.16.840.1.101.3.4.1.23",
         "2.16.840.1.101.3.4.1.43", "1.3.6.1.4.1.12847.1.19", "1.3.6.1.4.1.12847.1.21"},
        {TRijndael_PCFB::ClassRef(), "TRijndael_PCFB", 4, 16, 1, nullptr, nullptr, nullptr, "1.3.6.1.4.1.12847.1.7",
         "1.3.6.1.4.1.12847.1.9"},
        {TRijndael_PipedPCFB::ClassRef(), "TRijndael_PipedPCFB", 5, 16, 2, nullptr, nullptr, nullptr,
         "1.3.6.1.4.1.12847.1.10", "1.3.6.1.4.1.12847.1.12"},
        {TRijndael_ABC::ClassRef(), "TRijndael_ABC", 6, 16, 2, nullptr, nullptr, nullptr, "1.3.6.1.4.1.12847.1.4",
         "1.3.6.1.4.1.12847.1.6"},
        {TRijndael_CTR::ClassRef(), "TRijndael_CTR", 7, 16, 1, nullptr, nullptr, nullptr, "1.3.6.1.4.1.12847.1.1",
         "1.3.6.1.4.1.12847.1.3"},
        {TAES_Wrap::ClassRef(), "TAES_Wrap", 8, 8, 1, "2.16.840.1.101.3.4.1.5", "2.16.840.1.101.3.4.1.25",
         "2.16.840.1.101.3.4.1.45", nullptr, nullptr},
    };
    auto same = [](const char* a, const char* b) { return (!a && !b) || (a && b && std::strcmp(a, b) == 0); };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.C->ClassName(), c.Name);
        EXPECT_EQ(c.C->Mode(), c.Mode) << c.Name;
        EXPECT_EQ(c.C->Algorithm(), 1) << c.Name;
        EXPECT_STREQ(c.C->AlgorithmName(), "Rijndael");
        EXPECT_EQ(c.C->BlockSize(), c.Bs) << c.Name;
        EXPECT_EQ(c.C->VectorSize(), c.Vs) << c.Name;
        EXPECT_EQ(c.C->MinKeySize(), 16);
        EXPECT_EQ(c.C->MaxKeySize(), 32);
        EXPECT_TRUE(same(c.C->OID(16), c.Oid16)) << c.Name;
        EXPECT_TRUE(same(c.C->OID(24), c.Oid24)) << c.Name;
        EXPECT_TRUE(same(c.C->OID(32), c.Oid32)) << c.Name;
        EXPECT_TRUE(same(c.C->PrivateOID(16), c.POid16)) << c.Name;
        EXPECT_TRUE(same(c.C->PrivateOID(32), c.POid32)) << c.Name;
        EXPECT_EQ(c.C->OID(20), nullptr) << c.Name;
        EXPECT_EQ(c.C->PrivateOID(20), nullptr) << c.Name;
        EXPECT_TRUE(c.C->InheritsFrom(TRijndael_ECB::ClassRef())) << c.Name;
        EXPECT_TRUE(c.C->InheritsFrom(TBlockCipher::ClassRef())) << c.Name;
        EXPECT_FALSE(c.C->InheritsFrom(TCipherMAC::ClassRef())) << c.Name;
    }
    EXPECT_TRUE(TRijndael_PCFB::ClassRef()->InheritsFrom(TRijndael_CFB::ClassRef()));
    EXPECT_FALSE(TRijndael_CBC::ClassRef()->InheritsFrom(TRijndael_CFB::ClassRef()));
}

TEST(Aes, RegisteredInOrderAndFoundByAlgorithmAndMode) {
    const char* order[] = {"TRijndael_ECB", "TRijndael_ABC", "TRijndael_CBC", "TRijndael_CFB", "TRijndael_CTR",
                           "TRijndael_OFB", "TRijndael_PCFB", "TRijndael_PipedPCFB", "TAES_Wrap"};
    ASSERT_GE(CipherClassCount(), 9u);
    for (size_t i = 0; i < 9; ++i) EXPECT_STREQ(CipherClassAt(i)->ClassName(), order[i]);
    for (uint8_t mode = 0; mode <= 8; ++mode) {
        TCipherClass c = FindCipherClass(1, mode);
        ASSERT_NE(c, nullptr) << int(mode);
        EXPECT_EQ(c->Mode(), mode);
        EXPECT_EQ(c->Algorithm(), 1);
    }
    EXPECT_EQ(FindCipherClass(1, 7), TRijndael_CTR::ClassRef());
    EXPECT_EQ(FindCipherClass(6, 0), nullptr);
    EXPECT_EQ(FindCipherClass(1, 9), nullptr);
}

TEST(Aes, CloneContinuesExactlyWhereTheSourceStood) {
    std::mt19937 rng(17);
    Bytes key = cryptotest::RandomBytes(rng, 24), iv = cryptotest::RandomBytes(rng, 32),
          pt = cryptotest::RandomBytes(rng, 77);
    for (TCipherClass cls : {TRijndael_CTR::ClassRef(), TRijndael_CFB::ClassRef(), TRijndael_PCFB::ClassRef(),
                             TRijndael_CBC::ClassRef(), TRijndael_ABC::ClassRef()}) {
        auto src = Make(cls, key, iv);
        if (cls == TRijndael_PCFB::ClassRef()) static_cast<TBlockCipher&>(*src).SetModeRatio(3);
        Bytes head = pt;
        src->Encrypt(head.data(), 21);
        auto clone = cls->CreateClone(*src);
        if (static_cast<TBlockCipher&>(*src).ModeRatio() != 0) {
            EXPECT_EQ(static_cast<TBlockCipher&>(*clone).ModeRatio(), static_cast<TBlockCipher&>(*src).ModeRatio());
        }
        Bytes a(pt.begin() + 21, pt.end()), b = a;
        src->Encrypt(a.data(), int32_t(a.size()));
        clone->Encrypt(b.data(), int32_t(b.size()));
        EXPECT_EQ(ToHex(a), ToHex(b)) << cls->ClassName();
    }
    // An ECB clone of a CTR instance is keyed like it.
    auto ctr = Make(TRijndael_CTR::ClassRef(), key, iv);
    auto ecb = TRijndael_ECB::ClassRef()->CreateClone(*ctr);
    EXPECT_EQ(ToHex(Enc(*ecb, Bytes(16, 0))), ToHex(EvpBlock(key, Bytes(16, 0))));
}
