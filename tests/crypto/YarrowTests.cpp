// The Yarrow generator, its entropy pools and reseeds, and the global random
// source. Before its first reseed the generator is AES-128 in counter mode
// under its fixed key, which libcrypto reproduces.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <random>

#include "crypto/CxRijndael.h"
#include "crypto/MpYarrow.h"
#include "crypto/RandomHook.h"
#include "crypto/Yarrow.h"
#include "platform/Clock.h"
#include "platform/MainThreadQueue.h"
#include "tests/crypto/CipherVectorRunner.h"
#include "tests/crypto/CryptoTestSupport.h"
#include "tests/crypto/OracleSupport.h"

using namespace crypto;
using cryptotest::Bytes;

namespace {

// AES-128-CTR keystream of n bytes whose first block uses the counter
// block's value First (big-endian in the last four bytes).
Bytes CtrKeystream(const Bytes& key, uint32_t First, size_t n) {
    uint8_t iv[16] = {};
    iv[12] = uint8_t(First >> 24);
    iv[13] = uint8_t(First >> 16);
    iv[14] = uint8_t(First >> 8);
    iv[15] = uint8_t(First);
    Bytes out(n), zero(n, 0);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(c, EVP_aes_128_ctr(), nullptr, key.data(), iv);
    EVP_EncryptUpdate(c, out.data(), &len, zero.data(), int(n));
    EVP_CIPHER_CTX_free(c);
    return out;
}

const Bytes kInitialKey(reinterpret_cast<const uint8_t*>("d4a7c19e02b85f36"),
                        reinterpret_cast<const uint8_t*>("d4a7c19e02b85f36") + 16);

Bytes Draw(TGenerator& g, size_t n) {
    Bytes b(n, 0xEE);
    g.Generate(b.data(), int32_t(n));
    return b;
}

Bytes KeyOf(TGenerator& g) { return Bytes(g.KeyCopy().begin(), g.KeyCopy().end()); }

// An entropy that keeps a copy of each job as it reaches the generator.
class TWatchedEntropy : public TBlockingEntropy {
public:
    using TBlockingEntropy::TBlockingEntropy;
    void ReseedGenerator(const TReseedJobRef& Job) override {
        Seen = Job->Data;
        TBlockingEntropy::ReseedGenerator(Job);
    }
    TReseedJobData Seen{};
};

}  // namespace

TEST(YarrowGenerator, BeforeItsFirstReseedItIsAesCounterModeUnderTheFixedKeyAndRekeysAtTheGate) {
    TYarrow y(true);
    // Gate 10: 160 bytes, then 16 more keystream bytes become the next key,
    // and the counter runs on from block 12 under it.
    const Bytes first = CtrKeystream(kInitialKey, 1, 176);
    const Bytes k1(first.begin() + 160, first.end());
    Bytes expected(first.begin(), first.begin() + 160);
    const Bytes second = CtrKeystream(k1, 12, 40);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(cryptotest::ToHex(Draw(y.Generator(), 200)), cryptotest::ToHex(expected));
    EXPECT_EQ(KeyOf(y.Generator()), k1);
    EXPECT_EQ(y.Generator().BlockCount(), 3u);

    // Two new generators agree until they are reseeded.
    TYarrow a(true), b(true);
    EXPECT_EQ(Draw(a.Generator(), 333), Draw(b.Generator(), 333));
}

TEST(YarrowGenerator, GateCountsBlocksPerCallAndRekeysExactlyAtIt) {
    struct Case {
        std::vector<int32_t> Calls;
        uint32_t Count;   // blocks counted afterwards
        bool Rekeyed;     // the key changed
    };
    const Case cases[] = {
        {{160}, 0, true},
        {{161}, 1, true},
        {{159}, 0, true},       // the tenth block is reached: rekey
        {{144}, 9, false},
        {{5, 5}, 2, false},     // the second call continues the block, yet counts one
        {{16, 16, 16}, 3, false},
    };
    for (const Case& c : cases) {
        TYarrow y(true);
        for (int32_t n : c.Calls) Draw(y.Generator(), size_t(n));
        EXPECT_EQ(y.Generator().BlockCount(), c.Count) << c.Calls.size() << " calls, first " << c.Calls[0];
        EXPECT_EQ(KeyOf(y.Generator()) != kInitialKey, c.Rekeyed) << c.Calls[0];
    }
    // 5 + 5 bytes are the first 10 bytes of the keystream.
    TYarrow y(true);
    Bytes two = Draw(y.Generator(), 5), rest = Draw(y.Generator(), 5);
    two.insert(two.end(), rest.begin(), rest.end());
    EXPECT_EQ(two, CtrKeystream(kInitialKey, 1, 10));

    // A gate lowered below the blocks produced rekeys before the next output.
    TYarrow z(true);
    Draw(z.Generator(), 16 * 5);
    z.Generator().SetGateThreshold(2);
    Draw(z.Generator(), 1);
    EXPECT_NE(KeyOf(z.Generator()), kInitialKey);
    z.Generator().SetGateThreshold(0);
    EXPECT_EQ(Draw(z.Generator(), 100).size(), 100u);
}

TEST(YarrowGenerator, RefusesCiphersOutsideCounterModeAndOutputWithoutAKey) {
    try {
        TGenerator g(TRijndael_CBC::ClassRef());
        FAIL() << "a CBC class was accepted";
    } catch (const platform::Exception& e) {
        EXPECT_STREQ(e.what(), "TGenerator.Create: Cipher mode must be cmCTR.");
    }
    TGenerator g;
    uint8_t b[4];
    try {
        g.Generate(b, 4);
        FAIL() << "an unkeyed generator gave output";
    } catch (const platform::Exception& e) {
        EXPECT_STREQ(e.what(), "Yarrow has not been reseeded");
    }
}

TEST(YarrowReseed, EveryReseedMixesTheSystemsRandomnessIntoTheNextKey) {
    TYarrow y(true);
    auto* watched = new TWatchedEntropy(&y);
    // The watched entropy stands in for the Yarrow's own for this reseed.
    std::unique_ptr<TEntropy> keep(watched);
    bool slowSeen = false;
    watched->OnReseeded = [&](const void*, bool Slow) { slowSeen = Slow; };
    const Bytes before = KeyOf(y.Generator());
    watched->SlowReseed("entropy", 7, 1);
    const Bytes after = KeyOf(y.Generator());
    EXPECT_TRUE(slowSeen);
    ASSERT_EQ(after.size(), 16u);
    EXPECT_NE(after, before);
    EXPECT_GE(watched->Seen.Samples, 16u);
    // Timer readings and the old key alone would have given this key.
    uint8_t d[20];
    TSHA1 h;
    h.HashData(&watched->Seen, sizeof watched->Seen);
    h.HashData(before.data(), int64_t(before.size()));
    h.Done(d);
    EXPECT_NE(Bytes(d, d + 16), after);
    EXPECT_EQ(watched->JobCount(), 0u);
}

TEST(YarrowReseed, ABackgroundReseedRekeysOnlyWhenTheMainThreadRunsItsCompletion) {
    TYarrow y(false);
    int reseeding = 0, reseeded = 0;
    y.OnReseeding = [&](const void* Sender, bool Slow) {
        EXPECT_EQ(Sender, &y);
        EXPECT_TRUE(Slow);
        ++reseeding;
    };
    y.OnReseeded = [&](const void*, bool) { ++reseeded; };
    const Bytes before = KeyOf(y.Generator());
    y.Entropy().SlowReseed(nullptr, 0, 5);
    EXPECT_EQ(reseeding, 1);
    platform::Sleep(30);
    EXPECT_EQ(KeyOf(y.Generator()), before);
    EXPECT_EQ(y.Entropy().JobCount(), 1u);
    ASSERT_TRUE(platform::PumpUntilSettled(10000));
    EXPECT_EQ(reseeded, 1);
    EXPECT_NE(KeyOf(y.Generator()), before);
    EXPECT_EQ(y.Entropy().JobCount(), 0u);

    // Stopped jobs never rekey, even when their completion runs later.
    const Bytes now = KeyOf(y.Generator());
    y.Entropy().SlowReseed(nullptr, 0, 5);
    y.Entropy().StopReseeds();
    ASSERT_TRUE(platform::PumpUntilSettled(10000));
    EXPECT_EQ(KeyOf(y.Generator()), now);
    EXPECT_EQ(reseeded, 1);
}

TEST(YarrowSeedFile, ShortFilesAreKeptAndRewrittenWithFreshOutputAfterTheNextReseed) {
    cryptotest::TTempFolder dir;
    const std::string path = dir.File("seed.bin");
    std::string contents(31, 'a');
    cryptotest::WriteWholeFile(path, contents);
    {
        TYarrow y(true);
        const Bytes before = KeyOf(y.Generator());
        y.SetSeedFilePath(path);
        EXPECT_EQ(KeyOf(y.Generator()), before) << "31 bytes must not reseed";
        EXPECT_EQ(cryptotest::ReadWholeFile(path), contents);
        y.Entropy().SlowReseed(nullptr, 0, 1);
    }
    const std::string written = cryptotest::ReadWholeFile(path);
    ASSERT_EQ(written.size(), 32u);
    EXPECT_NE(written.substr(0, 31), contents);

    // A file of 40 bytes reseeds at once; its bytes after 32 stay.
    cryptotest::WriteWholeFile(path, written + "01234567");
    TYarrow y(true);
    const Bytes before = KeyOf(y.Generator());
    y.SetSeedFilePath(path);
    EXPECT_NE(KeyOf(y.Generator()), before);
    const std::string again = cryptotest::ReadWholeFile(path);
    ASSERT_EQ(again.size(), 40u);
    EXPECT_EQ(again.substr(32), "01234567");
    EXPECT_NE(again.substr(0, 32), written);

    // A missing file is made, empty, and filled by the next reseed.
    const std::string fresh = dir.File("new.bin");
    y.SetSeedFilePath(fresh);
    EXPECT_EQ(cryptotest::ReadWholeFile(fresh).size(), 0u);
    y.Entropy().SlowReseed(nullptr, 0, 1);
    EXPECT_EQ(cryptotest::ReadWholeFile(fresh).size(), 32u);
}

// The global source, started with the test program.
TEST(GlobalRandom, IsReadyAfterStartUpAndServesTheHookAndBigIntegers) {
    ASSERT_NE(GlobalYarrow(), nullptr);
    EXPECT_TRUE(GlobalYarrowReseeded());
    EXPECT_EQ(RandomHook, &RawRandom);
    ASSERT_NE(mpint::MPRandomSource, nullptr);
    mpint::PMPInteger p = nullptr;
    mpint::MPRandomPrime(p, 96, 0, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(mpint::MPMSB(p), 96u);
    EXPECT_TRUE(mpint::MPIsProbablePrime(p, 20));
    mpint::MPDealloc(p);
}

TEST(GlobalRandom, BitCountsMaskTheLeadingByteOrLimb) {
    bool high12 = false, high16 = false;
    for (int i = 0; i < 64; ++i) {
        uint8_t b[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        RawRandom(b, 12);
        EXPECT_LT(b[0], 16);
        EXPECT_EQ(b[2], 0xEE) << "wrote beyond (12 + 7) div 8 bytes";
        high12 |= b[0] >= 8;
        RandomHook(b, 16);
        high16 |= b[0] >= 16;
        EXPECT_EQ(b[2], 0xEE);
    }
    EXPECT_TRUE(high12 && high16);

    mpint::PMPInteger x = nullptr;
    for (int i = 0; i < 16; ++i) {
        RandomMPInt(x, 33);
        ASSERT_EQ(x->Size, 2u);
        EXPECT_LE(x->Limbs[0], 1u);
        EXPECT_EQ(x->Sign, 1);
    }
    RandomMPInt(x, 64);
    EXPECT_EQ(x->Size, 2u);
    mpint::MPDealloc(x);

    ISecretKeyRef k;
    RandomSecretKey(k, 20);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->KeyLen(), 3);
    EXPECT_LT(k->KeyBytes()[0], 16);
}

TEST(GlobalRandom, ChecksComeInTheirOrderAndNothingIsWrittenOnFailure) {
    const auto message = cryptotest::FailureText;
    uint8_t b[2] = {7, 7};
    EXPECT_EQ(message([&] { RawRandom(b, 0); }), "HighBit must be non-zero.");
    mpint::PMPInteger x = nullptr;
    EXPECT_EQ(message([&] { RandomMPInt(x, 0); }), "HighBit must be non-zero.");
    EXPECT_EQ(x, nullptr);

    FreeGlobalYarrow();
    EXPECT_EQ(message([&] { RawRandom(b, 8); }), "Must call CreateGlobalYarrow.");
    EXPECT_EQ(message([&] { RandomMPInt(x, 8); }), "Must call CreateGlobalYarrow.");
    EXPECT_EQ(message([&] { TMPYarrow c; }), "Must call CreateGlobalYarrow.");
    EXPECT_EQ(b[0], 7);
    EXPECT_EQ(x, nullptr);
    CreateGlobalYarrow(false);
    GlobalYarrow()->Entropy().SlowReseed(nullptr, 0, 1000);
    ASSERT_TRUE(platform::PumpUntilSettled(10000));
    EXPECT_NO_THROW(RawRandom(b, 8));
}

TEST(GlobalRandom, ComponentsShareTheOneGeneratorAndHearItsReseeds) {
    TMPYarrow a, b;
    EXPECT_EQ(a.GateThreshold(), 10u);
    EXPECT_EQ(a.SlowReseedTime(), 500u);
    EXPECT_EQ(a.FastReseedTime(), 1u);
    EXPECT_EQ(a.SourceCount(), 1u);
    a.SetGateThreshold(25);
    EXPECT_EQ(b.GateThreshold(), 25u);
    b.SetGateThreshold(10);

    std::string log;
    a.OnReseeding = [&](const void* s, bool slow) { log += s == &a && slow ? "a<" : "?"; };
    a.OnReseeded = [&](const void* s, bool) { log += s == &a ? "a>" : "?"; };
    b.OnReseeded = [&](const void* s, bool) { log += s == &b ? "b>" : "?"; };
    b.SlowReseed("x", 1, 2);
    EXPECT_EQ(log, "a<");
    ASSERT_TRUE(platform::PumpUntilSettled(10000));
    EXPECT_EQ(log, "a<a>b>");
}

// Components are made and freed on many threads at once (an internal server
// per HTTPS request), while reseeds are being told.
TEST(GlobalRandom, ComponentsMadeAndFreedOnManyThreadsAtOnce) {
    std::atomic<bool> go{false};
    std::atomic<int> heard{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < 300; ++i) {
                std::vector<std::unique_ptr<TMPYarrow>> made;
                for (int k = 0; k < 1 + i % 5; ++k) {
                    made.push_back(std::make_unique<TMPYarrow>());
                    made.back()->OnReseeded = [&](const void*, bool) { ++heard; };
                }
            }
        });
    go = true;
    TMPYarrow teller;
    teller.SlowReseed("y", 1, 2);
    for (std::thread& t : threads) t.join();
    ASSERT_TRUE(platform::PumpUntilSettled(10000));
    EXPECT_EQ(GlobalYarrow()->Listeners.size(), 1u);
}
