/*
 * Helix stream cipher with its MAC, over 32-bit little-endian words. SetUp expands up to 32 key
 * bytes into eight working key words. SetVector derives eight nonce words and the five-word state
 * Z, then runs eight blank blocks. Encrypt, Decrypt and AuthenticateData then pass plaintext words
 * through Block, which returns a keystream word and mixes the plaintext into Z, and GetMac closes
 * the message. FTail is the shared guard: 0 while words are whole, 1 to 3 after a partial final
 * word, kMacTaken after GetMac; any nonzero value stops further data until SetVector.
 */
#include "crypto/CxHelix.h"

#include <cstdio>
#include <cstring>

namespace crypto {

namespace {

const char* const kModule = "CxHelix";
// FTail value after GetMac; a partial word only ever leaves 1 to 3, so 255 cannot be mistaken for
// a tail.
constexpr uint8_t kMacTaken = 255;

const TCipherClassRec kTHelix = {"THelix", TCipherMAC::ClassRef(), false, 4, cmPCFB, 8, "Helix", -1, -1, -1,
                                 nullptr, nullptr, detail::NewCipher<THelix>, sizeof(THelix)};



// Half of a block: ten steps over the five state words. Two words come in
// from outside: In is XORed into Z3 as it is added to Z0 in the first step
// (the plaintext word in the second half, zero in the first), Add is added
// to Z3 as it is XORed into Z0 in the sixth step (the key words X0, X1).
inline void Half(uint32_t* z, uint32_t In, uint32_t Add) {
    z[0] += z[3] ^ In;
    z[3] = detail::Rol32(z[3], 15);
    z[1] += z[4];
    z[4] = detail::Rol32(z[4], 25);
    z[2] ^= z[0];
    z[0] = detail::Rol32(z[0], 9);
    z[3] ^= z[1];
    z[1] = detail::Rol32(z[1], 10);
    z[4] += z[2];
    z[2] = detail::Rol32(z[2], 17);
    z[0] ^= z[3] + Add;
    z[3] = detail::Rol32(z[3], 30);
    z[1] ^= z[4];
    z[4] = detail::Rol32(z[4], 13);
    z[2] += z[0];
    z[0] = detail::Rol32(z[0], 20);
    z[3] += z[1];
    z[1] = detail::Rol32(z[1], 11);
    z[4] ^= z[2];
    z[2] = detail::Rol32(z[2], 5);
}

// The key-mixing function of four words: a whole block without key or
// plaintext words, the key length plus 64 in the fifth state word.
void MixF(const uint32_t* In, uint32_t KeyLen, uint32_t* Out) {
    // Example: a 16-byte key puts 80 in Z4. Two halves with zero inputs make the whole block, and
    // its first four words are the output.
    uint32_t z[5] = {In[0], In[1], In[2], In[3], KeyLen + 64};
    Half(z, 0, 0);
    Half(z, 0, 0);
    std::memcpy(Out, z, 16);
    SecureWipe(z, sizeof z);
}

// Reached after a partial final word or after GetMac, both of which leave FTail nonzero.
[[noreturn]] void CannotResume(bool Decrypting) {
    throw platform::EAssertionFailed(Decrypting ? "Cannot resume decryption after an incomplete block"
                                                : "Cannot resume encryption after an incomplete block",
                                     kModule);
}

}  // namespace

TCipherClass THelix::ClassRef() { return &kTHelix; }

void RegisterHelix() { RegisterCipherClass(THelix::ClassRef()); }

THelix::~THelix() { THelix::CleanUp(); }

// Leaves no usable key or nonce: SetUp and then SetVector must follow before any data.
void THelix::CleanUp() {
    SecureWipe(&FState, sizeof FState);
    FTail = 0;
    SecureWipe(FMac.data(), int32_t(FMac.size()));
    FMac.clear();
}

void THelix::SetUp(const void* Key, int32_t Count, int32_t) {
    CleanUp();
    // Key length clamped to 0..32 bytes: 40 gives 32, and a negative count gives 0 and copies
    // nothing.
    const uint32_t l = Count <= 0 ? 0 : Count > 32 ? 32 : uint32_t(Count);
    uint8_t k[32] = {};
    if (l) std::memcpy(k, Key, l);
    uint32_t* K = FState.K;
    for (int i = 0; i < 8; ++i) K[i] = detail::LoadLE32(k + 4 * i);
    uint32_t f[4];
    // Four rounds, each mixing the low four key words into the high four and then the new high
    // four back into the low four; both MixF calls see the byte length l.
    for (int r = 0; r < 4; ++r) {
        MixF(K, l, f);
        for (int i = 0; i < 4; ++i) K[4 + i] ^= f[i];
        MixF(K + 4, l, f);
        for (int i = 0; i < 4; ++i) K[i] ^= f[i];
    }
    // Kept in bytes; Block adds four times it into x1 whenever the counter is 1 mod 4.
    FState.KeyLen = l;
    SecureWipe(k, sizeof k);
    SecureWipe(f, sizeof f);
}

uint32_t THelix::Block(uint32_t Plain) {
    TState& s = FState;
    const uint64_t c = s.Counter;
    // Key words are chosen by counter: at c = 5, x0 = K[5] and x1 = K[1] + N[5] + 5 + 4·KeyLen.
    const uint32_t x0 = s.K[c % 8];
    uint32_t x1 = s.K[(c + 4) % 8] + s.N[c % 8] + uint32_t(c);
    if (c % 4 == 1) x1 += 4 * s.KeyLen;
    // c >> 31 stays 0 until the counter passes 2^31 - 1.
    if (c % 4 == 3) x1 += uint32_t(c >> 31);
    // The keystream word is Z0 before the block runs, so Decrypt can read it from FState.Z[0]
    // ahead of calling Block.
    const uint32_t ks = s.Z[0];
    Half(s.Z, 0, x0);
    Half(s.Z, Plain, x1);
    ++s.Counter;
    return ks;
}

void THelix::SetVector(const std::string& Value) {
    // A nonce of another length would leave the previous message's state
    // in use: refused.
    if (Value.size() != 16) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "Helix: Invalid nonce size - %d", int(Value.size()));
        throw platform::Exception(msg);
    }
    TState& s = FState;
    const auto* n = reinterpret_cast<const uint8_t*>(Value.data());
    for (int i = 0; i < 4; ++i) s.N[i] = detail::LoadLE32(n + 4 * i);
    // Upper nonce words from the lower ones: N[4] = 0 - N[0] and N[5] = 1 - N[1], modulo 2^32.
    for (int k = 4; k < 8; ++k) s.N[k] = uint32_t(k - 4) - s.N[k - 4];
    // Z0..Z3 come from key words 3..6 XOR nonce words 0..3, and Z4 from key word 7.
    for (int j = 0; j < 4; ++j) s.Z[j] = s.K[j + 3] ^ s.N[j];
    s.Z[4] = s.K[7];
    s.Counter = 0;
    // Eight blocks with zero plaintext mix the nonce in before the first keystream word; Counter
    // is 8 afterwards.
    for (int i = 0; i < 8; ++i) Block(0);
    // Clears the tail and any stored MAC so the new message accepts data again.
    FTail = 0;
    SecureWipe(FMac.data(), int32_t(FMac.size()));
    FMac.clear();
}

std::string THelix::GetVector() const {
    std::string v(16, '\0');
    // Only the four nonce words given to SetVector; the other four are derived from them.
    for (int i = 0; i < 4; ++i) detail::StoreLE32(reinterpret_cast<uint8_t*>(v.data()) + 4 * i, FState.N[i]);
    return v;
}

void THelix::CryptWords(uint8_t* P, int32_t Count, bool Decrypting) {
    if (FTail != 0) CannotResume(Decrypting);
    if (Count <= 0) return;
    int32_t i = 0;
    for (; i + 4 <= Count; i += 4) {
        const uint32_t in = detail::LoadLE32(P + i);
        if (Decrypting) {
            // Both directions feed the plaintext word to Block, so sender and receiver mix
            // identical words into the state.
            const uint32_t plain = in ^ FState.Z[0];
            Block(plain);
            detail::StoreLE32(P + i, plain);
        } else {
            detail::StoreLE32(P + i, in ^ Block(in));
        }
    }
    const int32_t t = Count - i;
    if (t > 0) {
        uint8_t w[4] = {};
        std::memcpy(w, P + i, size_t(t));
        // t is 1 to 3: the mask is 0xFF for one byte and 0xFFFFFF for three, and the shift never
        // reaches 32.
        const uint32_t mask = (1u << (8 * t)) - 1;
        const uint32_t in = detail::LoadLE32(w);
        uint32_t out;
        if (Decrypting) {
            // Masking zeros the keystream bytes beyond the message, so Block receives the same
            // zero-padded word that encryption fed in.
            out = (in ^ FState.Z[0]) & mask;
            Block(out);
        } else {
            out = in ^ Block(in);
        }
        detail::StoreLE32(w, out);
        std::memcpy(P + i, w, size_t(t));
        SecureWipe(w, sizeof w);
        // Records the partial word; the next data call throws.
        FTail = uint8_t(t);
    }
}

void THelix::Encrypt(void* Buf, int32_t Count) { CryptWords(static_cast<uint8_t*>(Buf), Count, false); }

void THelix::Decrypt(void* Buf, int32_t Count) { CryptWords(static_cast<uint8_t*>(Buf), Count, true); }

void THelix::AuthenticateData(const void* Data, int32_t Count) {
    if (FTail != 0) CannotResume(false);
    if (Count <= 0) return;
    // Zero-padded to whole words: 5 bytes make two words. FTail is not set here, so more data may
    // follow.
    std::string w(size_t((Count + 3) / 4 * 4), '\0');
    std::memcpy(w.data(), Data, size_t(Count));
    for (size_t i = 0; i < w.size(); i += 4) Block(detail::LoadLE32(reinterpret_cast<const uint8_t*>(w.data()) + i));
    SecureWipe(w.data(), int32_t(w.size()));
}

std::string THelix::GetMac() {
    // Repeated calls return the stored MAC without touching the state.
    if (FTail == kMacTaken) return FMac;
    FState.Z[0] ^= 0x912D94F1u;
    // The tail count 0..3 is the plaintext word of all twelve blocks; the first eight keystream
    // words are dropped and the last four form the 16-byte MAC.
    const uint32_t tail = FTail;
    std::string mac(16, '\0');
    for (int i = 0; i < 12; ++i) {
        const uint32_t ks = Block(tail);
        if (i >= 8) detail::StoreLE32(reinterpret_cast<uint8_t*>(mac.data()) + 4 * (i - 8), ks);
    }
    // With FTail at kMacTaken, data calls throw until SetVector starts another message.
    FState.Counter = 0;
    FTail = kMacTaken;
    FMac = mac;
    return mac;
}

void THelix::DoCreateClone(const TCipher& Source) {
    LockInstance();
    auto* src = dynamic_cast<const THelix*>(&Source);
    if (!src) {
        TCipher::DoCreateClone(Source);
        return;
    }
    // Copies the key, nonce, state and tail, so the clone continues the same message.
    FState = src->FState;
    FTail = src->FTail;
}

}  // namespace crypto
