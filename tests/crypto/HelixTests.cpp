// Helix: one pass of encryption and authentication. The three test vectors
// published with the cipher, then the message rules, the round trip and the
// MAC's sensitivity to every input.
#include <gtest/gtest.h>

#include <random>

#include "crypto/CxHelix.h"
#include "tests/crypto/CipherVectorRunner.h"

using namespace crypto;
using cryptotest::Bytes;

namespace {

// Result of one Seal call: the encrypted bytes and the MAC, which the round-trip test asserts is
// 16 bytes.
struct TSealed {
    Bytes Data;
    std::string Mac;
};

// Runs one whole message through a fresh Helix: nonce by buffer, optional authenticated data, then
// one Encrypt call over a by-value copy, so the caller's message is not changed.
TSealed Seal(const Bytes& key, const Bytes& nonce, const Bytes& aad, Bytes msg) {
    auto h = cryptotest::Make(THelix::ClassRef(), key);
    auto* m = static_cast<TCipherMAC*>(h.get());
    m->SetVectorBuf(nonce.data(), int32_t(nonce.size()));
    // Authenticated data is fed only when present, and it is fed before any message bytes.
    if (!aad.empty()) m->AuthenticateData(aad.data(), int32_t(aad.size()));
    m->Encrypt(msg.data(), int32_t(msg.size()));
    return {msg, m->GetMac()};
}


// One published vector, every field as a hex string; Mac is 16 bytes, so 32 hex digits.
struct THelixVector {
    const char* Key;
    const char* Nonce;
    const char* Plain;
    const char* Cipher;
    const char* Mac;
};

// The vectors published with the cipher: an empty key, a 32-byte key and
// nonce of counting words, and a short key with an odd-length text.
const THelixVector kHelixVectors[] = {
    {"", "00000000000000000000000000000000", "00000000000000000000", "7044c9be48ae892266e4",
     "65be7a60fd3b8a5e316180805632d810"},
    {"0000000001000000020000000300000004000000050000000600000007000000", "00000000010000000200000003000000",
     "0000000001000000020000000300000004000000050000000600000007000000",
     "7a72a75b6250380b69751cd128308d9a0c7446a3bf3f99e66556b9c118ca7d87", "e4e54901c50b34e780c09c39b109a117"},
    {"48656c6978", "30313233343536373839616263646566", "48656c6c6f2c20776f726c6421", "6c4c27b97a82a0c5802c23f20d",
     "6c82d1aa3b905f12f1443fa7f6a101d2"},
};

}  // namespace

// Each vector runs four ways: encrypt or decrypt, in one call or in pieces. All four must give the
// same MAC, so the MAC comes out the same whichever direction processed the data.
TEST(Helix, PublishedVectorsEncryptDecryptAndAuthenticate) {
    // A fixed seed keeps the random piece sizes the same on every run.
    std::mt19937 rng(127);
    for (const THelixVector& v : kHelixVectors) {
        const Bytes key = cryptotest::Hex(v.Key), nonce = cryptotest::Hex(v.Nonce);
        const Bytes plain = cryptotest::Hex(v.Plain), cipher = cryptotest::Hex(v.Cipher);
        for (bool decrypting : {false, true}) {
            for (bool pieces : {false, true}) {
                // This form of Make also sets the nonce, so no SetVector call follows.
                auto h = cryptotest::Make(THelix::ClassRef(), key, nonce);
                Bytes d = decrypting ? cipher : plain;
                // Picks the direction once so that both branches below share the same call.
                auto step = [&](uint8_t* p, int32_t n) { decrypting ? h->Decrypt(p, n) : h->Encrypt(p, n); };
                if (pieces) {
                    // Whole words in random calls; an incomplete word only last.
                    Bytes head(d.begin(), d.begin() + long(d.size() / 4 * 4)), tail(d.begin() + long(head.size()), d.end());
                    // The length is rounded down to whole words: the 10-byte vector gives a head
                    // of 8 and a tail of 2, the 32-byte one a head of 32 and an empty tail, and
                    // the 13-byte one a head of 12 and a tail of 1.
                    cryptotest::InPieces(rng, head, 4, step);
                    // The tail may be empty, so this also checks that a zero-length call after
                    // whole words changes nothing.
                    step(tail.data(), int32_t(tail.size()));
                    // Head and tail are joined again so that the result can be compared with the
                    // whole vector.
                    head.insert(head.end(), tail.begin(), tail.end());
                    d = head;
                } else {
                    step(d.data(), int32_t(d.size()));
                }
                const std::string what = std::string("key '") + v.Key + "'" + (decrypting ? " decrypting" : "") +
                                         (pieces ? " in pieces" : "");
                EXPECT_EQ(cryptotest::ToHex(d), decrypting ? v.Plain : v.Cipher) << what;
                // The MAC is read from the same object after the last call.
                EXPECT_EQ(cryptotest::ToHex(static_cast<TCipherMAC*>(h.get())->GetMac()), v.Mac) << what;
            }
        }
    }
}

// Round trip: decrypting with the same key, nonce and data must restore the message and reproduce
// the sender's MAC, and encrypting in pieces of whole words must match one call.
TEST(Helix, DecryptionRestoresTheMessageWithTheSameMacAndPiecesOfWholeWordsAgree) {
    const unsigned seed = 5127;
    std::mt19937 rng(seed);
    // Lengths cover an empty message, less than one word, exactly one word, one past it, and 1001,
    // which leaves a 1-byte tail after 1000.
    for (size_t len : {0u, 1u, 3u, 4u, 5u, 64u, 1001u}) {
        // Keys of 1 to 32 bytes and authenticated data of 0 to 8 bytes.
        const Bytes key = cryptotest::RandomBytes(rng, 1 + rng() % 32);
        const Bytes nonce = cryptotest::RandomBytes(rng, 16);
        const Bytes aad = cryptotest::RandomBytes(rng, rng() % 9);
        const Bytes msg = cryptotest::RandomBytes(rng, len);
        const TSealed s = Seal(key, nonce, aad, msg);
        ASSERT_EQ(s.Mac.size(), 16u);
        // An empty message has an empty ciphertext, so only nonempty ones must differ.
        if (len) {
            EXPECT_NE(s.Data, msg);
        }

        auto h = cryptotest::Make(THelix::ClassRef(), key);
        auto* m = static_cast<TCipherMAC*>(h.get());
        // The string form of the nonce setter must act like the buffer form used by Seal.
        m->SetVector(std::string(nonce.begin(), nonce.end()));
        if (!aad.empty()) m->AuthenticateData(aad.data(), int32_t(aad.size()));
        Bytes back = s.Data;
        m->Decrypt(back.data(), int32_t(back.size()));
        EXPECT_EQ(back, msg) << "seed " << seed << " length " << len;
        // The receiver computes the MAC over what it decrypts; equality with the sender's is what
        // the check relies on.
        EXPECT_EQ(m->GetMac(), s.Mac);

        // Whole words in random pieces, the rest in the last call.
        auto p = cryptotest::Make(THelix::ClassRef(), key);
        p->SetVectorBuf(nonce.data(), 16);
        if (!aad.empty()) static_cast<TCipherMAC*>(p.get())->AuthenticateData(aad.data(), int32_t(aad.size()));
        Bytes pieces = msg;
        // For example, 1001 gives 1000 and 3 gives 0, so the whole message is the tail.
        const size_t words = len / 4 * 4;
        Bytes head(pieces.begin(), pieces.begin() + long(words));
        cryptotest::InPieces(rng, head, 4, [&](uint8_t* q, int32_t n) { p->Encrypt(q, n); });
        Bytes tail(pieces.begin() + long(words), pieces.end());
        // An empty tail still produces a zero-length call.
        p->Encrypt(tail.data(), int32_t(tail.size()));
        head.insert(head.end(), tail.begin(), tail.end());
        EXPECT_EQ(head, s.Data) << "seed " << seed << " length " << len;
        EXPECT_EQ(static_cast<TCipherMAC*>(p.get())->GetMac(), s.Mac);
    }
}

// Flipping one byte of the key, nonce, data or message must change the MAC. Length must count as
// well, and keys differ from 32 bytes upward only in length.
TEST(Helix, TheMacDependsOnKeyNonceDataAndLength) {
    std::mt19937 rng(8);
    const Bytes key = cryptotest::RandomBytes(rng, 32), nonce = cryptotest::RandomBytes(rng, 16);
    const Bytes msg = cryptotest::RandomBytes(rng, 40), aad = cryptotest::RandomBytes(rng, 7);
    const TSealed base = Seal(key, nonce, aad, msg);
    // Works on a copy and toggles bit 0x20 of one byte.
    auto flip = [](Bytes b, size_t i) {
        b[i] ^= 0x20;
        return b;
    };
    // Each flip hits the last byte of its input: key[31], nonce[15], aad[6] and msg[39].
    EXPECT_NE(Seal(flip(key, 31), nonce, aad, msg).Mac, base.Mac);
    EXPECT_NE(Seal(key, flip(nonce, 15), aad, msg).Mac, base.Mac);
    EXPECT_NE(Seal(key, nonce, flip(aad, 6), msg).Mac, base.Mac);
    EXPECT_NE(Seal(key, nonce, aad, flip(msg, 39)).Mac, base.Mac);
    // Plaintext and ciphertext differ by a keystream, so the same toggle in the plaintext appears
    // in the same ciphertext byte.
    EXPECT_EQ(Seal(key, nonce, aad, flip(msg, 39)).Data, flip(base.Data, 39)) << "a stream cipher";
    Bytes shorter(msg.begin(), msg.end() - 1), zeroPadded = shorter;
    zeroPadded.push_back(0);
    // A message with a trailing zero byte must not get the MAC of the shorter message.
    EXPECT_NE(Seal(key, nonce, aad, shorter).Mac, Seal(key, nonce, aad, zeroPadded).Mac);
    // Key material beyond 32 bytes is ignored; shorter keys count their length.
    Bytes longKey = key;
    // Eight 0x77 bytes are appended past byte 32; the MAC must match the 32-byte key's.
    longKey.resize(40, 0x77);
    EXPECT_EQ(Seal(longKey, nonce, aad, msg).Mac, base.Mac);
    Bytes k16(key.begin(), key.begin() + 16), k16z = k16;
    k16z.resize(17, 0);
    // The 16-byte key and the same key with one zero byte added (17 bytes) must give different
    // MACs.
    EXPECT_NE(Seal(k16, nonce, aad, msg).Mac, Seal(k16z, nonce, aad, msg).Mac);
}

// After a call that leaves an incomplete word, or after the MAC has been read, further data is
// refused until a new nonce is set.
TEST(Helix, MessageRulesAfterAnIncompleteWordOrTheMac) {
    const Bytes key(16, 3), nonce(16, 4);
    std::mt19937 rng(9);
    const Bytes six = cryptotest::RandomBytes(rng, 6);
    auto h = cryptotest::Make(THelix::ClassRef(), key);
    auto* m = static_cast<TCipherMAC*>(h.get());
    m->SetVectorBuf(nonce.data(), 16);
    Bytes five(six.begin(), six.begin() + 5);
    // Five bytes is one word and one byte, so the message now ends mid-word.
    m->Encrypt(five.data(), 5);
    Bytes one(1, six[5]);
    EXPECT_EQ(cryptotest::FailureText([&] { m->Encrypt(one.data(), 1); }),
              "Cannot resume encryption after an incomplete block (CxHelix)");
    EXPECT_EQ(one[0], six[5]) << "the buffer is unchanged";
    EXPECT_EQ(cryptotest::FailureText([&] { m->Decrypt(one.data(), 1); }),
              "Cannot resume decryption after an incomplete block (CxHelix)");
    // Authenticated data is refused too, with the encryption message.
    EXPECT_EQ(cryptotest::FailureText([&] { m->AuthenticateData(one.data(), 1); }),
              "Cannot resume encryption after an incomplete block (CxHelix)");
    const TSealed alone = Seal(key, nonce, {}, Bytes(six.begin(), six.begin() + 5));
    // The five bytes match a fresh seal of the same five bytes, and so does the MAC below. The
    // refused calls did not disturb the state.
    EXPECT_EQ(five, alone.Data);
    const std::string mac = m->GetMac();
    EXPECT_EQ(mac, alone.Mac);
    // Reading the MAC twice gives the same value.
    EXPECT_EQ(m->GetMac(), mac) << "the MAC is kept";
    uint8_t buf[20] = {};
    m->GetMacBuf(buf, 20);
    // Only the first 16 of the 20 bytes are compared.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 16), mac);
    // Once the MAC has been read, even a zero-length call is refused.
    EXPECT_EQ(cryptotest::FailureText([&] { m->Encrypt(one.data(), 0); }),
              "Cannot resume encryption after an incomplete block (CxHelix)");

    // A new nonce opens a new message with its own MAC.
    m->SetVectorBuf(nonce.data(), 16);
    Bytes again = six;
    m->Encrypt(again.data(), 6);
    // The same nonce with a 6-byte message gives a new MAC.
    EXPECT_NE(m->GetMac(), mac);
    EXPECT_EQ(m->GetVector(), std::string(nonce.begin(), nonce.end()));

    // Authenticated data of odd length does not close the message.
    m->SetVectorBuf(nonce.data(), 16);
    // Five bytes of authenticated data still allow message bytes to follow.
    m->AuthenticateData(six.data(), 5);
    Bytes more = six;
    EXPECT_NO_THROW(m->Encrypt(more.data(), 6));
}

// A nonce of any length other than 16 bytes is refused, and the refusal must leave a message in
// progress untouched.
TEST(Helix, NoncesOfAnotherLengthAreRefusedAndLeaveTheMessageAsItWas) {
    const Bytes key(32, 1), nonce(16, 2);
    auto h = cryptotest::Make(THelix::ClassRef(), key);
    h->SetVectorBuf(nonce.data(), 16);
    Bytes a(8, 0);
    h->Encrypt(a.data(), 8);
    // The clone is taken after 8 bytes, before the refused nonces, to show what untouched state
    // looks like.
    auto twin = THelix::ClassRef()->CreateClone(*h);
    // Sizes 0, 15, 17 and 32 each raise a message naming the size.
    for (size_t n : {0u, 15u, 17u, 32u}) {
        EXPECT_EQ(cryptotest::FailureText([&] { h->SetVector(std::string(n, 'n')); }),
                  "Helix: Invalid nonce size - " + std::to_string(n));
    }
    Bytes b(12, 5), c = b;
    h->Encrypt(b.data(), 12);
    twin->Encrypt(c.data(), 12);
    // Both objects continue identically, so the refused SetVector calls changed nothing.
    EXPECT_EQ(b, c);
    EXPECT_EQ(static_cast<TCipherMAC*>(h.get())->GetMac(), static_cast<TCipherMAC*>(twin.get())->GetMac());
    EXPECT_EQ(static_cast<TCipherMAC*>(h.get())->MacSize(), 16);
    // The registry lookup with these arguments resolves to Helix.
    EXPECT_EQ(FindCipherClass(8, cmPCFB), THelix::ClassRef());
    // This inheritance is what makes the static_casts to TCipherMAC in these tests valid.
    EXPECT_TRUE(THelix::ClassRef()->InheritsFrom(TCipherMAC::ClassRef()));
}
