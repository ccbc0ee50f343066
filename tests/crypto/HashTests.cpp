// The hash family: the published vector files, the buffering at block
// boundaries, pieces of any size, the class answers and the chaining state.
// Every test runs with the processor's SHA instructions and without them.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "crypto/SecUtils.h"
#include "tests/crypto/CryptoTestSupport.h"

using namespace crypto;
using cryptotest::Bytes;
using cryptotest::Hex;
using cryptotest::ToHex;

namespace {

// Each test of this fixture runs twice: with the processor's instructions switched on and with
// them off. The "Cpu" run is skipped where they are unsupported. TearDown switches them back on so
// later tests start with them enabled.
class HashPaths : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam() && !CpuCryptoSupported()) GTEST_SKIP() << "processor has no AES/SHA instructions";
        SetCpuCryptoEnabled(GetParam());
    }
    void TearDown() override { SetCpuCryptoEnabled(true); }
};

// Create with data hashes p at once, and Done writes DigestSize bytes, which are returned as hex.
std::string Digest(THashClass c, const void* p, size_t n) {
    auto h = c->Create(p, int64_t(n));
    std::string d(size_t(c->DigestSize()), '\0');
    h->Done(d.data());
    return ToHex(d);
}

// MD2 has no case here, so it falls to nullptr and OracleDigest returns an empty string.
const EVP_MD* OracleOf(THashAlgorithm a) {
    switch (a) {
        case haSHA1: return EVP_sha1();
        case haMD5: return EVP_md5();
        case haRipeMD160: return EVP_ripemd160();
        case haSHA256: return EVP_sha256();
        case haSHA384: return EVP_sha384();
        case haSHA512: return EVP_sha512();
        case haSHA224: return EVP_sha224();
        default: return nullptr;
    }
}

std::string OracleDigest(THashAlgorithm a, const Bytes& m) {
    const EVP_MD* md = OracleOf(a);
    if (!md) return "";
    // 64 bytes holds the largest digest, that of SHA-512.
    unsigned char out[64];
    unsigned len = 0;
    if (EVP_Digest(m.data(), m.size(), out, &len, md, nullptr) != 1) return "";
    return ToHex(out, len);
}

// kMerkleDamgard is kAll without MD2, and it is used where a libcrypto oracle or a chaining state
// is needed.
const THashAlgorithm kMerkleDamgard[] = {haSHA1, haMD5, haRipeMD160, haSHA256, haSHA384, haSHA512, haSHA224};
const THashAlgorithm kAll[] = {haSHA1, haMD5, haRipeMD160, haSHA256, haSHA384, haSHA512, haMD2, haSHA224};

}  // namespace

INSTANTIATE_TEST_SUITE_P(CpuAndPortable, HashPaths, ::testing::Values(true, false),
                         [](const auto& i) { return i.param ? "Cpu" : "Portable"; });

// Only records that have both LEN and MD are checked. Each file must give at least one record, so
// a file that is not found also fails.
TEST_P(HashPaths, PublishedVectorFilesPassInFull) {
    if (!cryptotest::HaveVectors()) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
    struct File {
        const char* Path;
        THashClass Class;
    } files[] = {
        {"hashes/SHA1/SHA1ShortMsg.rsp", TSHA1::ClassRef()},     {"hashes/SHA1/SHA1LongMsg.rsp", TSHA1::ClassRef()},
        {"hashes/SHA2/SHA224ShortMsg.rsp", TSHA224::ClassRef()}, {"hashes/SHA2/SHA224LongMsg.rsp", TSHA224::ClassRef()},
        {"hashes/SHA2/SHA256ShortMsg.rsp", TSHA256::ClassRef()}, {"hashes/SHA2/SHA256LongMsg.rsp", TSHA256::ClassRef()},
        {"hashes/SHA2/SHA384ShortMsg.rsp", TSHA384::ClassRef()}, {"hashes/SHA2/SHA384LongMsg.rsp", TSHA384::ClassRef()},
        {"hashes/SHA2/SHA512ShortMsg.rsp", TSHA512::ClassRef()}, {"hashes/SHA2/SHA512LongMsg.rsp", TSHA512::ClassRef()},
        {"hashes/MD5/rfc-1321.txt", TMD5::ClassRef()},           {"hashes/ripemd160/ripevectors.txt", TRipeMD160::ClassRef()},
    };
    for (const auto& f : files) {
        const std::string path = cryptotest::VectorsDir() + "/" + f.Path;
        auto recs = cryptotest::ReadRecords(path);
        int run = 0;
        for (const auto& r : recs) {
            if (!r.Has("LEN") || !r.Has("MD")) continue;
            Bytes msg = r.Bin("MSG");
            // LEN counts bits, and MSG holds one byte even for the empty message, so LEN = 0 with
            // MSG "00" resizes to no bytes.
            msg.resize(size_t(std::stoi(r.Get("LEN")) / 8));
            EXPECT_EQ(Digest(f.Class, msg.data(), msg.size()), ToHex(r.Bin("MD"))) << path << ":" << r.Line;
            ++run;
        }
        EXPECT_GT(run, 0) << "no records read from " << path;
    }
}

// A SEED record starts a chain, and every later record with MD is a checkpoint reached from the
// previous one.
TEST_P(HashPaths, MonteCarloChainsOfTheShaFamily) {
    if (!cryptotest::HaveVectors()) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
    struct File {
        const char* Path;
        THashClass Class;
    } files[] = {
        {"hashes/SHA1/SHA1Monte.rsp", TSHA1::ClassRef()},     {"hashes/SHA2/SHA224Monte.rsp", TSHA224::ClassRef()},
        {"hashes/SHA2/SHA256Monte.rsp", TSHA256::ClassRef()}, {"hashes/SHA2/SHA384Monte.rsp", TSHA384::ClassRef()},
        {"hashes/SHA2/SHA512Monte.rsp", TSHA512::ClassRef()},
    };
    for (const auto& f : files) {
        const std::string path = cryptotest::VectorsDir() + "/" + f.Path;
        auto recs = cryptotest::ReadRecords(path);
        Bytes seedValue;
        int checkpoints = 0;
        for (const auto& r : recs) {
            if (r.Has("SEED")) {
                seedValue = r.Bin("SEED");
                continue;
            }
            if (!r.Has("MD") || seedValue.empty()) continue;
            // The three-message window starts as three copies of the current seed. Each of the
            // 1000 rounds hashes the window and shifts the new digest in.
            Bytes m0 = seedValue, m1 = seedValue, m2 = seedValue;
            auto h = f.Class->Create();
            Bytes md(size_t(f.Class->DigestSize()));
            for (int i = 0; i < 1000; ++i) {
                // SetUp restarts the same object for each round instead of creating a new one.
                h->SetUp();
                h->HashData(m0.data(), int64_t(m0.size()));
                h->HashData(m1.data(), int64_t(m1.size()));
                h->HashData(m2.data(), int64_t(m2.size()));
                h->Done(md.data());
                m0 = m1;
                m1 = m2;
                m2 = md;
            }
            EXPECT_EQ(ToHex(md), ToHex(r.Bin("MD"))) << path << ":" << r.Line;
            // The next checkpoint starts from this digest, so one wrong digest also fails every
            // later checkpoint.
            seedValue = md;
            ++checkpoints;
        }
        // Each file must give exactly 100 checkpoints after its seed.
        EXPECT_EQ(checkpoints, 100) << path;
    }
}

// MD2 is checked against fixed digests, because OracleDigest gives none for it.
TEST_P(HashPaths, MD2ReproducesItsStandardSuite) {
    struct Case {
        const char *Msg, *Want;
    } cases[] = {
        {"", "8350e5a3e24c153df2275c9f80692773"},
        {"a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
        {"abc", "da853b0d3f88d99b30283a69e6ded6bb"},
        {"message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
        {"abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "da33def2a42df13975352846c30338cd"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "d5976f79d83d3a0dc9806c3c66f3efd8"},
    };
    for (const auto& c : cases) EXPECT_EQ(Digest(TMD2::ClassRef(), c.Msg, strlen(c.Msg)), c.Want) << c.Msg;
}

// A million bytes in one call runs through many whole blocks in a single HashData.
TEST_P(HashPaths, OneMillionAOfTheShaFamilyAndRipeMD) {
    const std::string m(1000000, 'a');
    struct Case {
        THashClass Class;
        const char* Want;
    } cases[] = {
        {TSHA1::ClassRef(), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {TSHA256::ClassRef(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {TSHA512::ClassRef(),
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
        {TRipeMD160::ClassRef(), "52783243c1697bdbe16d37f97f68f08325dc1528"},
    };
    for (const auto& c : cases) EXPECT_EQ(Digest(c.Class, m.data(), m.size()), c.Want) << c.Class->ClassName();
}

TEST_P(HashPaths, MessagesAroundThePaddingBoundariesMatchLibcrypto) {
    std::mt19937 rng(20261212);
    for (THashAlgorithm a : kMerkleDamgard) {
        THashClass c = HashClassOf(a);
        const bool wide = a == haSHA384 || a == haSHA512;
        // 55 and 56 lie on each side of the point where the 0x80 byte and the 8-byte length stop
        // fitting in one 64-byte block, and 119 and 120 do the same for two blocks. The wide
        // hashes add 111/112 and 239/240 for their 128-byte blocks and 16-byte length.
        std::vector<size_t> lens = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000};
        if (wide) lens.insert(lens.end(), {111, 112, 113, 239, 240, 255, 256});
        for (size_t n : lens) {
            Bytes m = cryptotest::RandomBytes(rng, n);
            EXPECT_EQ(Digest(c, m.data(), m.size()), OracleDigest(a, m)) << c->ClassName() << " length " << n;
        }
    }
}

TEST_P(HashPaths, PiecesOfAnySizeGiveTheWholeMessageDigest) {
    const unsigned start = 4242;
    std::mt19937 rng(start);
    for (THashAlgorithm a : kAll) {
        THashClass c = HashClassOf(a);
        Bytes m = cryptotest::RandomBytes(rng, 1500);
        const std::string whole = Digest(c, m.data(), m.size());
        // Piece sizes just below, at and just above 64 and 128 make pieces end inside the buffer
        // and exactly on block edges.
        for (size_t piece : {size_t(1), size_t(63), size_t(64), size_t(65), size_t(127), size_t(128), size_t(129)}) {
            auto h = c->Create();
            for (size_t i = 0; i < m.size(); i += piece) h->HashData(m.data() + i, int64_t(std::min(piece, m.size() - i)));
            // A zero-length call must leave the state unchanged.
            h->HashData(m.data(), 0);
            // Done(nullptr) still stores the digest that GetDigestStr returns.
            h->Done(nullptr);
            EXPECT_EQ(ToHex(h->GetDigestStr()), whole) << c->ClassName() << " pieces of " << piece;
        }
        auto h = c->Create();
        for (size_t i = 0; i < m.size();) {
            // Sizes from 0 to 199 include empty calls. The starting value is printed so that a
            // failure can be replayed.
            size_t n = std::min<size_t>(rng() % 200, m.size() - i);
            h->HashData(m.data() + i, int64_t(n));
            i += n;
        }
        std::string d(size_t(c->DigestSize()), '\0');
        h->Done(d.data());
        EXPECT_EQ(ToHex(d), whole) << c->ClassName() << " random pieces, starting value " << start;
    }
}

// SHA-384/512 have three schedules (AVX-512, AVX2, portable): each runs on
// the same messages, of one to many blocks, and all give libcrypto's digest.
TEST(HashSchedules, Sha512SchedulesAgreeOnTheSameMessages) {
    // The global switches chosen here are not undone by a fixture, so the end of this test
    // restores them itself.
    std::mt19937 rng(20261213);
    struct Path {
        const char* Name;
        bool Cpu, Wide;
    } paths[] = {{"AVX-512", true, true}, {"AVX2", true, false}, {"portable", false, false}};
    for (size_t len : {0u, 1u, 111u, 112u, 127u, 128u, 129u, 255u, 256u, 1000u, 4096u, 65537u}) {
        const Bytes m = cryptotest::RandomBytes(rng, len);
        for (THashAlgorithm a : {haSHA384, haSHA512}) {
            THashClass c = a == haSHA384 ? TSHA384::ClassRef() : TSHA512::ClassRef();
            const std::string want = OracleDigest(a, m);
            for (const Path& p : paths) {
                // The AVX-512 path is skipped where detail::WideSha512Supported is false.
                if (p.Wide && !detail::WideSha512Supported()) continue;
                SetCpuCryptoEnabled(p.Cpu);
                detail::SetWideSha512Enabled(p.Wide);
                EXPECT_EQ(Digest(c, m.data(), m.size()), want) << p.Name << " length " << len;
            }
        }
    }
    // Both switches are turned back on so that later tests run with them enabled.
    SetCpuCryptoEnabled(true);
    detail::SetWideSha512Enabled(true);
}

// Checks each class's name, algorithm, digest size and DigestInfo prefix, and that an instance
// reports the same class and size.
TEST(HashClasses, AnswerAlgorithmSizesAndDigestInfoPrefixes) {
    struct Case {
        THashAlgorithm A;
        const char* Name;
        int32_t Size;
        const char* Prefix;
    } cases[] = {
        {haSHA1, "TSHA1", 20, "3021300906052b0e03021a05000414"},
        {haMD5, "TMD5", 16, "3020300c06082a864886f70d020505000410"},
        {haRipeMD160, "TRipeMD160", 20, "3021300906052b2403020105000414"},
        {haSHA256, "TSHA256", 32, "3031300d060960864801650304020105000420"},
        {haSHA384, "TSHA384", 48, "3041300d060960864801650304020205000430"},
        {haSHA512, "TSHA512", 64, "3051300d060960864801650304020305000440"},
        {haMD2, "TMD2", 16, "3020300c06082a864886f70d020205000410"},
        {haSHA224, "TSHA224", 28, ""},
    };
    for (const auto& c : cases) {
        THashClass k = HashClassOf(c.A);
        ASSERT_NE(k, nullptr);
        EXPECT_STREQ(k->ClassName(), c.Name);
        EXPECT_EQ(k->Algorithm(), c.A);
        EXPECT_EQ(k->DigestSize(), c.Size);
        // SHA-224 has no prefix: the expected empty string needs a zero length, since ToHex writes
        // nothing for a zero length.
        EXPECT_EQ(ToHex(k->DigestInfoPrefix(), size_t(k->DigestInfoPrefixLen())), c.Prefix) << c.Name;
        auto h = k->Create();
        EXPECT_EQ(h->ClassType(), k);
        EXPECT_EQ(h->DigestSize(), c.Size);
    }
    EXPECT_EQ(TSHA224::ClassRef()->DigestInfoPrefix(), nullptr);
    // haNull, haDefault and an out-of-range value have no class. The base THash class reports size
    // -1 and no prefix.
    EXPECT_EQ(HashClassOf(haNull), nullptr);
    EXPECT_EQ(HashClassOf(haDefault), nullptr);
    EXPECT_EQ(HashClassOf(THashAlgorithm(200)), nullptr);
    EXPECT_EQ(THash::ClassRef()->DigestSize(), -1);
    EXPECT_EQ(THash::ClassRef()->DigestInfoPrefix(), nullptr);
}

// Runs each algorithm in kAll, MD2 included.
TEST(HashLifecycle, DoneDoesNotRestartTheMessageButSetUpDoes) {
    for (THashAlgorithm a : kAll) {
        THashClass c = HashClassOf(a);
        const std::string abc = Digest(c, "abc", 3);
        auto h = c->Create("xyz", 3);
        h->Done(nullptr);
        h->HashData("abc", 3);
        h->Done(nullptr);
        // The digest after the second Done must differ from that of "abc" alone, so Done does not
        // restart the message. SetUp does, which is checked next.
        EXPECT_NE(ToHex(h->GetDigestStr()), abc) << c->ClassName();
        h->SetUp();
        h->HashData("abc", 3);
        std::string d(size_t(c->DigestSize()), '\0');
        h->Done(d.data());
        EXPECT_EQ(ToHex(d), abc) << c->ClassName();
        EXPECT_EQ(ToHex(h->GetDigestStr()), abc) << c->ClassName();
    }
}

TEST(HashLifecycle, ChainingStateRoundTripsAndContinuesAMessage) {
    for (THashAlgorithm a : kMerkleDamgard) {
        THashClass c = HashClassOf(a);
        // The block size is 128 bytes for SHA-384 and SHA-512 and 64 for the rest, so m is three
        // blocks of 'a'.
        const int32_t b = (a == haSHA384 || a == haSHA512) ? 128 : 64;
        Bytes m(size_t(3 * b), 0x61);
        auto ref = c->Create(m.data(), b);  // one block absorbed
        Bytes state(size_t(c->DigestSize()));
        ref->GetChainingState(state.data());
        // A second object given that state continues from it, as the first would.
        auto other = c->Create(m.data(), b);
        // Other has also absorbed one block, so its byte count matches ref's. SetChainingState
        // then gives it ref's chaining values.
        other->SetChainingState(state.data());
        ref->HashData(m.data(), 2 * b);
        other->HashData(m.data(), 2 * b);
        ref->Done(nullptr);
        other->Done(nullptr);
        EXPECT_EQ(ToHex(ref->GetDigestStr()), ToHex(other->GetDigestStr())) << c->ClassName();
    }
    TMD2 md2;
    uint8_t st[16];
    // MD2 supports neither call, and both raise EAssertionFailed. The second call also checks the
    // message and the module.
    EXPECT_THROW(md2.GetChainingState(st), platform::EAssertionFailed);
    try {
        md2.SetChainingState(st);
        ADD_FAILURE();
    } catch (const platform::EAssertionFailed& e) {
        EXPECT_EQ(e.AssertMessage(), "Not supported");
        EXPECT_EQ(e.Module(), "SecUtils");
    }
}

TEST(HashLifecycle, CleanUpWipesTheStateAndCount) {
    TSHA256 h("abc", 3);
    h.Done(nullptr);
    h.CleanUp();
    // After CleanUp the stored digest reads as 32 zero bytes, that is 64 hex zeros.
    EXPECT_EQ(ToHex(h.GetDigestStr()), std::string(64, '0'));
}

// Runs nettle-hash through the shell on a 777-byte file and skips the test when the tool is not
// found.
TEST(HashSecondOpinion, MD2AndRipeMDAgreeWithNettleHash) {
    if (std::system("command -v nettle-hash >/dev/null 2>&1") != 0) GTEST_SKIP() << "nettle-hash is not installed";
    const std::string file = ::testing::TempDir() + "/maravel-hash-input.bin";
    std::mt19937 rng(99);
    Bytes m = cryptotest::RandomBytes(rng, 777);
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(m.data(), 1, m.size(), f);
    std::fclose(f);
    for (auto [name, cls] : {std::pair{"md2", TMD2::ClassRef()}, std::pair{"ripemd160", TRipeMD160::ClassRef()}}) {
        // od prints the raw digest as hex bytes and tr removes spaces and newlines, which gives
        // the same lower-case form as ToHex.
        std::string cmd = std::string("nettle-hash -a ") + name + " --raw < " + file + " | od -An -tx1 | tr -d ' \\n'";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buf[256] = {};
        // The 256-byte buffer holds the 32 hex characters of MD2 and the 40 of RIPEMD-160.
        size_t n = fread(buf, 1, sizeof buf - 1, p);
        pclose(p);
        EXPECT_EQ(std::string(buf, n), Digest(cls, m.data(), m.size())) << name;
    }
    // Removes the temporary input file.
    std::remove(file.c_str());
}
