// Blowfish and ARC4: the published vectors (read from their files), key
// forms, the refused empty keys, vectors and clones.
#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/CxArc4.h"
#include "crypto/CxBlowFish.h"
#include "tests/crypto/CipherVectorRunner.h"

using namespace crypto;
using cryptotest::Bytes;
using cryptotest::ToHex;


// Runs the ECB, CBC, CFB and OFB vector files against the matching Blowfish classes, taking each
// record's key from its KEY field. RunVectorFile returns a count that must be above zero, so a
// file whose records all go unread fails instead of passing silently. The value 125 is passed to
// RunVectorFile as it stands.
TEST(BlowFish, PublishedVectorsPassInEveryModeWholeAndInPieces) {
    // Without the vector package there is nothing to read, so the test is skipped rather than
    // failed.
    if (!cryptotest::HaveVectors()) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
    const std::string d = cryptotest::VectorsDir() + "/ciphers/Blowfish/";
    const cryptotest::TVectorFile files[] = {
        {d + "bf-ecb.txt", TBlowFish_ECB::ClassRef()},
        {d + "bf-cbc.txt", TBlowFish_CBC::ClassRef()},
        {d + "bf-cfb.txt", TBlowFish_CFB::ClassRef()},
        {d + "bf-ofb.txt", TBlowFish_OFB::ClassRef()},
    };
    // The path is streamed into the failure so that the file which ran no records is named.
    for (const auto& f : files)
        EXPECT_GT(cryptotest::RunVectorFile(f, [](const cryptotest::Record& r) { return r.Bin("KEY"); }, 125), 0)
            << f.Path;
}

// The fixed seed draws the same key and block on every run, so a failure repeats.
TEST(BlowFish, KeyBytesAreUsedCyclicallyAndEmptyKeysRefused) {
    std::mt19937 rng(1255);
    const Bytes k = cryptotest::RandomBytes(rng, 80);
    const Bytes block = cryptotest::RandomBytes(rng, 32);
    auto enc = [&](Bytes key) { return cryptotest::Enc(*cryptotest::Make(TBlowFish_ECB::ClassRef(), key), block); };
    // A 4-byte key and the same 4 bytes written twice must give one schedule. Key bytes are used
    // cyclically, so the 8-byte key repeats exactly what the 4-byte key wraps to.
    const Bytes k4(k.begin(), k.begin() + 4);
    Bytes k8 = k4;
    k8.insert(k8.end(), k4.begin(), k4.end());
    EXPECT_EQ(enc(k4), enc(k8));
    // The 80-byte key and its first 72 bytes encrypt alike, so bytes past the 72nd are ignored.
    // The next check shows that byte 72 itself still counts, because dropping it changes the
    // ciphertext.
    EXPECT_EQ(enc(k), enc(Bytes(k.begin(), k.begin() + 72)));
    EXPECT_NE(enc(Bytes(k.begin(), k.begin() + 71)), enc(Bytes(k.begin(), k.begin() + 72)));
    // The one-byte array gives Create a real pointer, while the count of 0 makes the key empty;
    // the refusal text names the size.
    uint8_t none[1] = {};
    EXPECT_EQ(cryptotest::FailureText([&] { TBlowFish_CBC::ClassRef()->Create(none, 0, 0); }), "BlowFish: Invalid key size - 0");

    // All eight Blowfish mode classes go through the same round trip and clone checks.
    for (TCipherClass cls : {TBlowFish_ECB::ClassRef(), TBlowFish_CBC::ClassRef(), TBlowFish_CFB::ClassRef(),
                             TBlowFish_OFB::ClassRef(), TBlowFish_PCFB::ClassRef(),
                             TBlowFish_PipedPCFB::ClassRef(), TBlowFish_ABC::ClassRef(), TBlowFish_CTR::ClassRef()}) {
        // The vector size counts 8-byte Blowfish blocks, so the IV is sized to what each class
        // takes.
        const Bytes iv = cryptotest::RandomBytes(rng, size_t(8 * cls->VectorSize()));
        // 77 bytes are nine whole blocks and a 5-byte tail, so each mode's handling of a partial
        // block runs.
        const Bytes msg = cryptotest::RandomBytes(rng, 77);
        const Bytes ct = cryptotest::Enc(*cryptotest::Make(cls, k8, iv), msg);
        EXPECT_NE(ct, msg) << cls->ClassName();
        // A fresh instance with the same key and IV must undo the encryption, which checks each
        // mode's Decrypt against its Encrypt.
        EXPECT_EQ(cryptotest::Dec(*cryptotest::Make(cls, k8, iv), ct), msg) << cls->ClassName();
        auto a = cryptotest::Make(cls, k8, iv);
        // Encrypting 13 bytes first leaves the instance part way into its second block. The clone
        // must therefore copy the running chaining value and position, not just the key, for both
        // to give the same next output.
        cryptotest::Enc(*a, Bytes(13, 1));
        auto b = cls->CreateClone(*a);
        EXPECT_EQ(cryptotest::Enc(*a, msg), cryptotest::Enc(*b, msg)) << cls->ClassName();
    }
}

// CBC runs its own loop over whole blocks; it must chain exactly as the
// frame's block-by-block chaining over the ECB class does, tails and calls
// that stop inside a block included, both ways.
TEST(BlowFish, CbcLoopAgreesWithChainingOverSingleBlocks) {
    // The key and IV are drawn once from a fixed seed and used for every length.
    std::mt19937 rng(8080);
    const Bytes key = cryptotest::RandomBytes(rng, 16), iv = cryptotest::RandomBytes(rng, 8);
    auto ecb = cryptotest::Make(TBlowFish_ECB::ClassRef(), key);
    // The ECB instance is reached as a TBlockCipher so that EncryptBlock can build the CBC
    // reference one block at a time.
    auto* block = static_cast<TBlockCipher*>(ecb.get());
    // 8 and 64 are whole blocks. 13 is one block and a 5-byte tail, and 1029 is 128 blocks and a
    // 5-byte tail.
    for (size_t len : {size_t(8), size_t(13), size_t(64), size_t(1029)}) {
        const Bytes msg = cryptotest::RandomBytes(rng, len);
        Bytes want = msg, chain = iv;
        size_t at = 0;
        // Each whole block is XORed into the chaining value, encrypted in place and copied out, so
        // chain ends each pass holding the ciphertext that the next block chains on.
        for (; at + 8 <= len; at += 8) {
            for (int b = 0; b < 8; ++b) chain[size_t(b)] ^= want[at + size_t(b)];
            block->EncryptBlock(chain.data());
            std::copy(chain.begin(), chain.end(), want.begin() + long(at));
        }
        // This also runs for 8 and 64, where the tail loop below then does nothing.
        block->EncryptBlock(chain.data());  // a tail takes the encrypted chaining value as keystream
        // For 13 bytes, at is 8 after the loop, and the 5 tail bytes are XORed with the first 5
        // bytes of E(C1).
        for (size_t b = 0; at + b < len; ++b) want[at + b] ^= chain[b];

        EXPECT_EQ(ToHex(cryptotest::Enc(*cryptotest::Make(TBlowFish_CBC::ClassRef(), key, iv), msg)), ToHex(want))
            << "length " << len;
        Bytes pieces = msg;
        auto enc = cryptotest::Make(TBlowFish_CBC::ClassRef(), key, iv);
        // The same message is fed in pieces that InPieces draws from rng, so calls that stop
        // inside a block must continue it on the next call.
        cryptotest::InPieces(rng, pieces, 8, [&](uint8_t* p, int32_t n) { enc->Encrypt(p, n); });
        EXPECT_EQ(pieces, want) << "length " << len;
        auto dec = cryptotest::Make(TBlowFish_CBC::ClassRef(), key, iv);
        // The pieces buffer now holds ciphertext and is decrypted in place, again in random
        // pieces, back to the message.
        cryptotest::InPieces(rng, pieces, 8, [&](uint8_t* p, int32_t n) { dec->Decrypt(p, n); });
        EXPECT_EQ(pieces, msg) << "length " << len;
        EXPECT_EQ(cryptotest::Dec(*cryptotest::Make(TBlowFish_CBC::ClassRef(), key, iv), want), msg);
    }
}

TEST(BlowFish, ClassesDescribeThemselves) {
    // PrivateOID gives no identifier for 8 or 20 and a fixed string for 56. The CTR class has its
    // own string for 16.
    EXPECT_EQ(TBlowFish_CBC::ClassRef()->PrivateOID(8), nullptr);
    EXPECT_EQ(TBlowFish_CBC::ClassRef()->PrivateOID(20), nullptr);
    EXPECT_STREQ(TBlowFish_CBC::ClassRef()->PrivateOID(56), "1.3.6.1.4.1.12847.1.120");
    EXPECT_STREQ(TBlowFish_CTR::ClassRef()->PrivateOID(16), "1.3.6.1.4.1.12847.1.91");
    EXPECT_EQ(TBlowFish_ECB::ClassRef()->OID(16), nullptr);
    // The lookup by algorithm number 5 and the piped PCFB mode must return that class's own
    // record.
    EXPECT_EQ(FindCipherClass(5, cmPipedPCFB), TBlowFish_PipedPCFB::ClassRef());
    auto p = cryptotest::Make(TBlowFish_PCFB::ClassRef(), Bytes(8, 2));
    // Blowfish PCFB is created with a mode ratio of 1.
    EXPECT_EQ(static_cast<TBlockCipher*>(p.get())->ModeRatio(), 1);
}

TEST(Arc4, Rfc6229AndPublishedKeystreamsFromTheirFiles) {
    if (!cryptotest::HaveVectors()) GTEST_SKIP() << "python3-cryptography-vectors is not installed";
    const std::string d = cryptotest::VectorsDir() + "/ciphers/ARC4/";
    // rng only cuts the buffers into pieces; the vectors fix everything else.
    std::mt19937 rng(6229);
    for (const char* f : {"rfc-6229-40.txt", "rfc-6229-56.txt", "rfc-6229-64.txt", "rfc-6229-80.txt",
                          "rfc-6229-128.txt", "rfc-6229-192.txt", "rfc-6229-256.txt", "arc4.txt"}) {
        int run = 0;
        for (const auto& r : cryptotest::ReadRecords(d + f)) {
            // Records without both a key and an offset carry no test case and are passed over.
            if (!r.Has("KEY") || !r.Has("OFFSET")) continue;
            // The plaintext is placed after OFFSET zero bytes, so that many keystream bytes are
            // used up first. With OFFSET 16 and 16 plaintext bytes, the buffer is 32 bytes long
            // and only its last 16 are compared with CIPHERTEXT.
            const size_t off = size_t(std::stoul(r.Get("OFFSET")));
            const Bytes pt = r.Bin("PLAINTEXT");
            Bytes whole(off, 0);
            whole.insert(whole.end(), pt.begin(), pt.end());
            Bytes pieces = whole;
            auto a = cryptotest::Make(TARC4::ClassRef(), r.Bin("KEY"));
            a->Encrypt(whole.data(), int32_t(whole.size()));
            auto b = cryptotest::Make(TARC4::ClassRef(), r.Bin("KEY"));
            // The second instance encrypts the same buffer in random pieces of at least unit 1,
            // which checks that both ARC4 indexes carry over between calls.
            cryptotest::InPieces(rng, pieces, 1, [&](uint8_t* p, int32_t n) { b->Encrypt(p, n); });
            EXPECT_EQ(ToHex(Bytes(whole.begin() + long(off), whole.end())), ToHex(r.Bin("CIPHERTEXT")))
                << f << " line " << r.Line;
            // The whole buffers are compared, zero prefix included, so the keystream must agree at
            // every position and not just at the offset.
            EXPECT_EQ(whole, pieces) << f << " line " << r.Line;
            ++run;
        }
        // Each file must yield at least one record, or a misread file would pass.
        EXPECT_GT(run, 0) << f;
    }
}

TEST(Arc4, KeyFormsVectorsClonesAndRefusals) {
    std::mt19937 rng(4);
    // 300 key bytes, more than the 256 that the permutation has entries for.
    const Bytes k = cryptotest::RandomBytes(rng, 300);
    const Bytes zeros(1000, 0);
    // Encrypting 1000 zero bytes returns the raw keystream, so ks compares keys by what they
    // generate.
    auto ks = [&](const Bytes& key) { return cryptotest::Enc(*cryptotest::Make(TARC4::ClassRef(), key), zeros); };
    // Key bytes past the 256th are ignored: the 300-byte key and its first 256 bytes generate the
    // same keystream.
    EXPECT_EQ(ks(k), ks(Bytes(k.begin(), k.begin() + 256)));
    uint8_t none[1] = {};
    EXPECT_EQ(cryptotest::FailureText([&] { TARC4::ClassRef()->Create(none, 0, 0); }), "ARC4: Invalid key size - 0");

    // The permutation carries over, the indexes do not.
    auto a = cryptotest::Make(TARC4::ClassRef(), Bytes(k.begin(), k.begin() + 16));
    // b starts from an unrelated key, so any agreement afterwards comes from the copied vector.
    auto b = cryptotest::Make(TARC4::ClassRef(), Bytes(5, 9));
    // Both instances are fresh, so copying a's permutation into b makes their next 1000 bytes
    // equal.
    b->SetVector(a->GetVector());
    EXPECT_EQ(cryptotest::Enc(*a, zeros), cryptotest::Enc(*b, zeros));
    // Both now hold the same permutation again, yet their output differs, so the indexes that a
    // reached are not part of what GetVector and SetVector carry.
    b->SetVector(a->GetVector());
    EXPECT_NE(cryptotest::Enc(*a, zeros), cryptotest::Enc(*b, zeros));
    const std::string before = b->GetVector();
    // A 255-byte vector is refused with a message, and the check below shows b's state is left as
    // it was.
    EXPECT_EQ(cryptotest::FailureText([&] { b->SetVector(std::string(255, 'x')); }),
              "The vector for ARC4 must be a 256 byte permutation.");
    EXPECT_EQ(b->GetVector(), before);
    // A longer string is accepted and cut to its first 256 bytes.
    b->SetVector(std::string(300, 'x'));
    EXPECT_EQ(b->GetVector(), std::string(256, 'x'));

    // The clone must continue a's stream exactly, including the indexes that the vector does not
    // carry.
    auto c = TARC4::ClassRef()->CreateClone(*a);
    EXPECT_EQ(cryptotest::Enc(*a, zeros), cryptotest::Enc(*c, zeros));
    Bytes empty;
    // A zero-length call, whose pointer may be null for an empty vector, must leave the state
    // unchanged, so a and its clone still agree.
    a->Encrypt(empty.data(), 0);
    EXPECT_EQ(cryptotest::Enc(*a, zeros), cryptotest::Enc(*c, zeros));
    EXPECT_STREQ(TARC4::ClassRef()->OID(5), "1.2.840.113549.1.3.4");
    // ARC4 is found under algorithm number 4 together with the OFB mode.
    EXPECT_EQ(FindCipherClass(4, cmOFB), TARC4::ClassRef());
}

// The machine-specific generator beside the portable one, on the same states:
// keyed permutations and arbitrary 256-byte vectors (repeated entries too),
// fed in pieces of every length so that i wraps inside and across calls.
TEST(Arc4, FastGeneratorMatchesPortableOneOnSameStates) {
    // The seed is streamed into failures so that a failing round can be rerun.
    const uint32_t seed = 0x4A7C15u;
    std::mt19937 rng(seed);
    for (int round = 0; round < 40; ++round) {
        // The key length is between 1 and 40 bytes.
        auto c = cryptotest::Make(TARC4::ClassRef(), cryptotest::RandomBytes(rng, 1 + rng() % 40));
        // Every fourth round replaces the keyed permutation with 256 random bytes that may repeat
        // entries, so the generators are also compared on states no key would produce.
        if (round % 4 == 3) {
            const Bytes v = cryptotest::RandomBytes(rng, 256);
            c->SetVector(std::string(v.begin(), v.end()));
        }
        // The model is seeded from the instance's vector, with both indexes at 0, so it must start
        // where the instance does.
        const std::string v = c->GetVector();
        uint8_t s[256];
        for (int k = 0; k < 256; ++k) s[k] = uint8_t(v[size_t(k)]);
        uint32_t i = 0, j = 0;
        // 3000 to 3199 bytes; fast and slow start as the same random data.
        Bytes fast = cryptotest::RandomBytes(rng, 3000 + rng() % 200), slow = fast;
        for (size_t at = 0; at < fast.size();) {
            // Pieces run from 0 to 299 bytes, zero-length calls included, and the last is cut to
            // what remains.
            const size_t n = std::min(size_t(rng() % 300), fast.size() - at);
            c->Encrypt(fast.data() + at, int32_t(n));
            at += n;
        }
        // The portable generator runs over the whole buffer in one call and updates s, i and j in
        // place.
        detail::Arc4Portable(s, i, j, slow.data(), slow.size());
        ASSERT_EQ(ToHex(fast), ToHex(slow)) << "seed " << seed << " round " << round;
        std::string after(256, '\0');
        for (int k = 0; k < 256; ++k) after[size_t(k)] = char(s[k]);
        // After the stream, the permutation that the instance reports must equal the model's, not
        // just its output.
        ASSERT_EQ(c->GetVector(), after) << "seed " << seed << " round " << round;
    }
}
