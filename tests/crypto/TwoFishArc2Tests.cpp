// Twofish and RC2: published known answers, nettle as a second opinion over
// random keys and data, key forms and the refused RC2 keys.
#include <gtest/gtest.h>

#include <random>

#include "crypto/CxArc2.h"
#include "crypto/CxTwoFish.h"
#include "tests/crypto/CipherVectorRunner.h"

#ifdef MARAVEL_HAVE_NETTLE
#include <nettle/arctwo.h>
#include <nettle/twofish.h>
#endif

using namespace crypto;
using cryptotest::Bytes;
using cryptotest::Hex;
using cryptotest::ToHex;

namespace {


// Twofish classes for all eight modes, walked by index with the length taken from std::size.
const TCipherClass kTwoFishClasses[] = {
    TTwoFish_ECB::ClassRef(),  TTwoFish_CBC::ClassRef(),       TTwoFish_CFB::ClassRef(),
    TTwoFish_OFB::ClassRef(),  TTwoFish_PCFB::ClassRef(),      TTwoFish_PipedPCFB::ClassRef(),
    TTwoFish_ABC::ClassRef(),  TTwoFish_CTR::ClassRef()};
// RC2 classes in six modes; there is no PCFB class among them, which matches FindCipherClass(7,
// cmPCFB) returning null further down.
const TCipherClass kArc2Classes[] = {TARC2_ECB::ClassRef(), TARC2_CBC::ClassRef(), TARC2_ABC::ClassRef(),
                                     TARC2_CFB::ClassRef(), TARC2_OFB::ClassRef(), TARC2_CTR::ClassRef()};

// Every class: decryption undoes encryption, and one call equals random
// pieces (whole blocks for the block modes).
void RoundTripsAndPieces(const TCipherClass* Classes, size_t N, size_t KeyLen, unsigned Seed) {
    // A fixed seed gives the same keys, IVs and messages on every run, so a failure can be
    // replayed from the seed printed with it.
    std::mt19937 rng(Seed);
    for (size_t i = 0; i < N; ++i) {
        const TCipherClass cls = Classes[i];
        const Bytes key = cryptotest::RandomBytes(rng, KeyLen);
        // The IV length is the block size times the vector size, both taken from the class, so
        // each mode gets the length it expects.
        const Bytes iv = cryptotest::RandomBytes(rng, size_t(cls->BlockSize() * cls->VectorSize()));
        // 333 is not a multiple of 8 or 16, so the message does not end on a block boundary for
        // either cipher.
        const Bytes msg = cryptotest::RandomBytes(rng, 333);
        const Bytes ct = cryptotest::Enc(*cryptotest::Make(cls, key, iv), msg);
        // A ciphertext equal to the message would mean the mode passed the data through unchanged.
        EXPECT_NE(ct, msg) << cls->ClassName();
        // Decryption needs a fresh instance with the same key and IV because the first instance's
        // chaining state has moved on.
        EXPECT_EQ(cryptotest::Dec(*cryptotest::Make(cls, key, iv), ct), msg) << cls->ClassName();
        const uint8_t m = cls->Mode();
        auto c = cryptotest::Make(cls, key, iv);
        // Calls continue each other at block bounds, and PCFB at its
        // segment bounds.
        const int32_t unit = m == cmPCFB ? static_cast<TBlockCipher*>(c.get())->ModeRatio()
                             : (m == cmECB || m == cmCBC || m == cmABC || m == cmPipedPCFB) ? cls->BlockSize()
                                                                                             : 1;
        // The message is cut to a whole number of units. For example, 333 bytes keep 320 with a
        // 16-byte unit, 328 with an 8-byte unit and all 333 with a unit of 1.
        const Bytes whole(msg.begin(), msg.begin() + long(msg.size() / size_t(unit) * size_t(unit)));
        Bytes pieces = whole;
        // The same instance takes the buffer in several calls, so its chaining state must carry
        // across calls for the result to match one call on a fresh instance.
        cryptotest::InPieces(rng, pieces, unit, [&](uint8_t* p, int32_t n) { c->Encrypt(p, n); });
        EXPECT_EQ(pieces, cryptotest::Enc(*cryptotest::Make(cls, key, iv), whole))
            << cls->ClassName() << " seed " << Seed;
        // Three units of 0x01 move this instance past its IV, so a clone made now has to copy
        // mid-stream state.
        auto a = cryptotest::Make(cls, key, iv);
        cryptotest::Enc(*a, Bytes(unit * 3, 1));
        // Only algorithm 3 is cloned. FindCipherClass maps 3 to the Twofish classes, and cloning
        // an RC2 CBC instance throws in the RC2 test.
        if (cls->Algorithm() == 3) {
            auto b = cls->CreateClone(*a);
            // The original and its clone must give identical output from here on, which holds only
            // if the clone copied the running register.
            EXPECT_EQ(cryptotest::Enc(*a, msg), cryptotest::Enc(*b, msg)) << cls->ClassName();
        }
    }
}

}  // namespace

// There is one case for each Twofish key length: 16, 24 and 32 bytes (32, 48 and 64 hex digits).
TEST(TwoFish, KnownAnswersForEachKeySize) {
    struct Case {
        const char* Key;
        const char* Plain;
        const char* Cipher;
    };
    const Case cases[] = {
        {"00000000000000000000000000000000", "00000000000000000000000000000000", "9f589f5cf6122c32b6bfec2f2ae8c35a"},
        {"0123456789abcdeffedcba98765432100011223344556677", "00000000000000000000000000000000",
         "cfd1d2e5a9be9cdf501f13b892bd2248"},
        {"0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff", "00000000000000000000000000000000",
         "37527be0052334b89f0cfccae87cfa20"},
    };
    for (const Case& c : cases) {
        auto e = cryptotest::Make(TTwoFish_ECB::ClassRef(), Hex(c.Key));
        EXPECT_EQ(ToHex(cryptotest::Enc(*e, Hex(c.Plain))), c.Cipher) << c.Key;
        // Decrypting on the instance that just encrypted works because ECB keeps no state between
        // calls.
        EXPECT_EQ(ToHex(cryptotest::Dec(*e, Hex(c.Cipher))), c.Plain) << c.Key;
    }
}

TEST(TwoFish, AgreesWithNettleOnRandomKeysAndBlocks) {
#ifndef MARAVEL_HAVE_NETTLE
    GTEST_SKIP() << "nettle is not installed";
#else
    const unsigned seed = 3122;
    std::mt19937 rng(seed);
    for (int round = 0; round < 60; ++round) {
        // Key lengths cycle 16, 24, 32 by round number, so each length is used in 20 of the 60
        // rounds.
        const size_t kl = std::vector<size_t>{16, 24, 32}[size_t(round) % 3];
        const Bytes key = cryptotest::RandomBytes(rng, kl);
        // The data is 1 to 8 whole 16-byte blocks, as nettle's ECB call takes whole blocks only.
        const Bytes data = cryptotest::RandomBytes(rng, 16 * (1 + rng() % 8));
        twofish_ctx ctx;
        twofish_set_key(&ctx, key.size(), key.data());
        Bytes theirs(data.size());
        twofish_encrypt(&ctx, data.size(), theirs.data(), data.data());
        auto c = cryptotest::Make(TTwoFish_ECB::ClassRef(), key);
        // Hex strings make a mismatch readable, and the seed and round identify the failing case.
        EXPECT_EQ(ToHex(cryptotest::Enc(*c, data)), ToHex(theirs)) << "seed " << seed << " round " << round;
    }
#endif
}

TEST(TwoFish, KeyFormsModesAndDescriptions) {
    std::mt19937 rng(5122);
    // 40 bytes leave room for a key longer than the 32 bytes Twofish uses.
    const Bytes k = cryptotest::RandomBytes(rng, 40);
    const Bytes block = cryptotest::RandomBytes(rng, 48);
    auto enc = [&](const Bytes& key) { return cryptotest::Enc(*cryptotest::Make(TTwoFish_ECB::ClassRef(), key), block); };
    auto cut = [&](size_t n) { return Bytes(k.begin(), k.begin() + long(n)); };
    Bytes k20 = cut(20);
    k20.resize(24, 0);
    // A 20-byte key must encrypt exactly as the same bytes padded with zeros to 24.
    EXPECT_EQ(enc(cut(20)), enc(k20));
    // Key bytes past 32 are ignored: the 40-byte key equals its first 32 bytes.
    EXPECT_EQ(enc(cut(40)), enc(cut(32)));
    auto empty = TTwoFish_ECB::ClassRef()->Create(nullptr, 0, 0);
    // A null key of length zero behaves as a 16-byte key of zeros.
    EXPECT_EQ(cryptotest::Enc(*empty, block), enc(Bytes(16, 0)));

    RoundTripsAndPieces(kTwoFishClasses, std::size(kTwoFishClasses), 32, 77);
    auto pcfb = cryptotest::Make(TTwoFish_PCFB::ClassRef(), cut(16), Bytes(16, 0));
    EXPECT_EQ(static_cast<TBlockCipher*>(pcfb.get())->ModeRatio(), 8);
    // Eight bytes take one block encryption of the register.
    auto ecb = cryptotest::Make(TTwoFish_ECB::ClassRef(), cut(16));
    const Bytes ks = cryptotest::Enc(*ecb, Bytes(16, 0));
    const Bytes eight = cryptotest::Enc(*pcfb, Bytes(8, 0));
    // With a zero IV the register starts as the zero block. XOR with zero plaintext leaves only
    // keystream, so the eight bytes are the first half of that block's ECB encryption.
    EXPECT_EQ(eight, Bytes(ks.begin(), ks.begin() + 8));

    EXPECT_STREQ(TTwoFish_CTR::ClassRef()->PrivateOID(16), "1.3.6.1.4.1.12847.1.31");
    EXPECT_STREQ(TTwoFish_CFB::ClassRef()->PrivateOID(32), "1.3.6.1.4.1.12847.1.54");
    // Only some mode and key-length pairs have an OID: ECB has no private OID and CBC has no
    // public OID at 16 bytes.
    EXPECT_EQ(TTwoFish_ECB::ClassRef()->PrivateOID(16), nullptr);
    EXPECT_EQ(TTwoFish_CBC::ClassRef()->OID(16), nullptr);
    EXPECT_EQ(FindCipherClass(3, cmCTR), TTwoFish_CTR::ClassRef());
}

// The three keys are 8, 8 and 16 bytes long, and the effective key bits follow the key length: 64,
// 64 and 128.
TEST(Arc2, Rfc2268VectorsWithEffectiveBitsOfTheKeyLength) {
    struct Case {
        const char* Key;
        const char* Plain;
        const char* Cipher;
    };
    const Case cases[] = {
        {"ffffffffffffffff", "ffffffffffffffff", "278b27e42e2f0d49"},
        {"3000000000000000", "1000000000000001", "30649edf9be7d2c2"},
        {"88bca90e90875a7f0f79c384627bafb2", "0000000000000000", "2269552ab0f85ca6"},
    };
    for (const Case& c : cases) {
        auto e = cryptotest::Make(TARC2_ECB::ClassRef(), Hex(c.Key));
        EXPECT_EQ(ToHex(cryptotest::Enc(*e, Hex(c.Plain))), c.Cipher) << c.Key;
        EXPECT_EQ(ToHex(cryptotest::Dec(*e, Hex(c.Cipher))), c.Plain) << c.Key;
    }
}

TEST(Arc2, AgreesWithNettleForEveryKeyLength) {
#ifndef MARAVEL_HAVE_NETTLE
    GTEST_SKIP() << "nettle is not installed";
#else
    const unsigned seed = 2268;
    std::mt19937 rng(seed);
    for (size_t kl = 1; kl <= 128; ++kl) {
        const Bytes key = cryptotest::RandomBytes(rng, kl);
        const Bytes data = cryptotest::RandomBytes(rng, 32);
        arctwo_ctx ctx;
        // nettle gets effective bits of 8 × key length, for example 40 for a 5-byte key, so
        // agreement shows the class derives effective bits the same way for lengths 1 to 128.
        arctwo_set_key_ekb(&ctx, key.size(), key.data(), unsigned(8 * kl));
        Bytes theirs(data.size());
        arctwo_encrypt(&ctx, data.size(), theirs.data(), data.data());
        auto c = cryptotest::Make(TARC2_ECB::ClassRef(), key);
        EXPECT_EQ(ToHex(cryptotest::Enc(*c, data)), ToHex(theirs)) << "seed " << seed << " key length " << kl;
    }
#endif
}

TEST(Arc2, KeysOutsideOneTo128BytesAreRefusedAndModesRoundTrip) {
    uint8_t k[130] = {};
    // Zero, negative and 129-byte lengths fall outside 1 to 128; the message repeats the length as
    // given, including "-1".
    for (int32_t n : {0, -1, 129}) {
        for (TCipherClass cls : {TARC2_ECB::ClassRef(), TARC2_CBC::ClassRef()})
            EXPECT_EQ(cryptotest::FailureText([&] { cls->Create(k, n, 0); }), "ARC2: Invalid key size - " + std::to_string(n))
                << n;
    }
    // 128 bytes is the upper bound and is accepted.
    EXPECT_NO_THROW(TARC2_CBC::ClassRef()->Create(k, 128, 0));
    RoundTripsAndPieces(kArc2Classes, std::size(kArc2Classes), 16, 99);
    // A 5-byte key covers a short key length as well as the 16-byte case, each with its own seed.
    RoundTripsAndPieces(kArc2Classes, std::size(kArc2Classes), 5, 98);
    EXPECT_STREQ(TARC2_CBC::ClassRef()->OID(5), "1.2.840.113549.3.2");
    // RC2 CBC reports the same OID whatever the key length.
    EXPECT_STREQ(TARC2_CBC::ClassRef()->OID(16), TARC2_CBC::ClassRef()->OID(5));
    EXPECT_EQ(FindCipherClass(7, cmCBC), TARC2_CBC::ClassRef());
    EXPECT_EQ(FindCipherClass(7, cmPCFB), nullptr);
    auto ctr = cryptotest::Make(TARC2_CTR::ClassRef(), Bytes(5, 1));
    EXPECT_EQ(static_cast<TBlockCipher*>(ctr.get())->ModeRatio(), 8);
    auto a = cryptotest::Make(TARC2_CBC::ClassRef(), Bytes(5, 1));
    // Cloning an RC2 instance throws, which is why the round-trip helper clones only algorithm 3.
    EXPECT_THROW(TARC2_CBC::ClassRef()->CreateClone(*a), platform::Exception);
}
