// The hash family: SHA-1, SHA-224/256, SHA-384/512, MD5, RIPEMD-160 and MD2.
// SHA-1 and SHA-256 use the processor's SHA instructions when present.
#include <cpuid.h>
#include <immintrin.h>

#include <atomic>
#include <cstring>

#include "crypto/SecUtils.h"
#include "platform/SecureBytes.h"

namespace crypto {

namespace {

// Rotations for 32-bit and 64-bit words; the amount must lie strictly between 0 and the word
// width, because a shift by the full width is undefined. Every rotation amount used in this file
// is within that range.
inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t Ror(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint64_t Ror64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }
// Big-endian load: p[0] is the most significant byte, so the bytes 01 02 03 04 give 0x01020304.
// The SHA family reads message words and keeps its state bytes in this order.
inline uint32_t LoadBE32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void StoreBE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
// Little-endian load: the same bytes 01 02 03 04 give 0x04030201. MD5 and RIPEMD-160 use this
// order for message words and state bytes.
inline uint32_t LoadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void StoreLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
// Two big-endian halves make one 64-bit word, with the first four bytes as the high half.
inline uint64_t LoadBE64(const uint8_t* p) { return uint64_t(LoadBE32(p)) << 32 | LoadBE32(p + 4); }
inline void StoreBE64(uint8_t* p, uint64_t v) {
    StoreBE32(p, uint32_t(v >> 32));
    StoreBE32(p + 4, uint32_t(v));
}

// Writes n words as 4 * n bytes. p must have room for all of them.
void StoreWordsBE(uint8_t* p, const uint32_t* w, int n) {
    for (int i = 0; i < n; ++i) StoreBE32(p + 4 * i, w[i]);
}
void StoreWordsLE(uint8_t* p, const uint32_t* w, int n) {
    for (int i = 0; i < n; ++i) StoreLE32(p + 4 * i, w[i]);
}

// Reports whether the processor has the SHA extensions together with SSE4.1 and SSSE3, which the
// Sha1Ni and Sha256Ni paths also use. On non-x86-64 builds it is always false.
bool HasShaInstructions() {
#if defined(__x86_64__)
    // The CPUID query runs once, on the first call. C++ makes the initialisation of a
    // function-local static thread-safe, so concurrent first callers all see the same value.
    static const bool has = [] {
        unsigned a, b, c, d;
        // If the processor does not report leaf 7, the SHA bit cannot be read and the answer is
        // false. Leaf 1 then supplies the two SSE feature bits.
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
        bool sha = (b >> 29) & 1;
        if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
        return sha && ((c >> 19) & 1) && ((c >> 9) & 1);  // SSE4.1, SSSE3
    }();
    return has;
#else
    return false;
#endif
}

// Both conditions must hold: the program-wide switch from CpuCryptoEnabled and the processor
// support detected above. Clearing the switch forces the portable code even on capable hardware.
bool UseSha() { return CpuCryptoEnabled() && HasShaInstructions(); }

// --- SHA-1 -----------------------------------------------------------------

// Rounds written out, the variables' names rotating instead of their
// values, and the message schedule made sixteen words at a time in place.
#define SHA1_W(t)                                                                                   \
    ((t) < 16 ? w[(t)]                                                                             \
              : (w[(t) & 15] = Rol(w[((t) - 3) & 15] ^ w[((t) - 8) & 15] ^ w[((t) - 14) & 15] ^ w[(t) & 15], 1)))
// The round function changes every 20 rounds. Rounds 0–19 choose between c and d by b, written as
// d ^ (b & (c ^ d)) to save an operation. Rounds 20–39 and 60–79 use parity, and rounds 40–59 use
// the majority of b, c and d.
#define SHA1_F(t, b, c, d)                   \
    ((t) < 20   ? ((d) ^ ((b) & ((c) ^ (d)))) \
     : (t) < 40 ? ((b) ^ (c) ^ (d))           \
     : (t) < 60 ? (((b) & (c)) | ((d) & ((b) | (c)))) : ((b) ^ (c) ^ (d)))
// One additive constant per band of 20 rounds, chosen by the same thresholds as SHA1_F.
#define SHA1_K(t) ((t) < 20 ? 0x5A827999u : (t) < 40 ? 0x6ED9EBA1u : (t) < 60 ? 0x8F1BBCDCu : 0xCA62C1D6u)
// The new value goes into e in place. SHA1_FIVE then passes the names shifted by one place, so e
// acts as a in the next round and the rotated b acts as c. After five rounds every name is back in
// its role, so no values are ever moved.
#define SHA1_ROUND(a, b, c, d, e, t)                                   \
    {                                                                  \
        e += Rol(a, 5) + SHA1_F((t), b, c, d) + SHA1_K((t)) + SHA1_W((t)); \
        b = Rol(b, 30);                                                \
    }
// Five rounds bring the rotating names back to their starting order. That is why the 80 rounds are
// written as sixteen calls of this macro.
#define SHA1_FIVE(t)                  \
    SHA1_ROUND(a, b, c, d, e, (t))     \
    SHA1_ROUND(e, a, b, c, d, (t) + 1) \
    SHA1_ROUND(d, e, a, b, c, (t) + 2) \
    SHA1_ROUND(c, d, e, a, b, (t) + 3) \
    SHA1_ROUND(b, c, d, e, a, (t) + 4)

// Compresses n consecutive 64-byte blocks into the five state words h, updating them in place.
// When n is 0, h is left unchanged.
void Sha1Portable(uint32_t h[5], const uint8_t* p, size_t n) {
    uint32_t w[16];
    for (; n; --n, p += 64) {
        for (int i = 0; i < 16; ++i) w[i] = LoadBE32(p + 4 * i);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        // For t >= 16, SHA1_W overwrites w[t & 15], the word from 16 rounds earlier, which is no
        // longer needed. At t = 16, for example, w[0] becomes rol(w[13] ^ w[8] ^ w[2] ^ w[0], 1).
        SHA1_FIVE(0) SHA1_FIVE(5) SHA1_FIVE(10) SHA1_FIVE(15) SHA1_FIVE(20) SHA1_FIVE(25) SHA1_FIVE(30)
        SHA1_FIVE(35) SHA1_FIVE(40) SHA1_FIVE(45) SHA1_FIVE(50) SHA1_FIVE(55) SHA1_FIVE(60) SHA1_FIVE(65)
        SHA1_FIVE(70) SHA1_FIVE(75)
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    // Clears the message schedule so that no words derived from the message stay on the stack.
    platform::SecureZero(w, sizeof w);
}
#undef SHA1_FIVE
#undef SHA1_ROUND
#undef SHA1_K
#undef SHA1_F
#undef SHA1_W

#if defined(__x86_64__)
// Same contract as Sha1Portable, using the SHA-1 instructions. Only call it when
// HasShaInstructions is true, because the target attribute allows these instructions without any
// run-time check.
__attribute__((target("sha,sse4.1,ssse3"))) void Sha1Ni(uint32_t h[5], const uint8_t* p, size_t n) {
    // The mask reverses all 16 bytes of a load. Each word becomes big-endian, and the first
    // message word lands in the highest lane, which is where the SHA-1 instructions expect it.
    const __m128i mask = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
    // The shuffle reverses the word order so that a sits in lane 3 and d in lane 0. The final
    // store reverses it back.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
    // e lives alone in the top lane, because the instructions read and produce the e word there.
    __m128i e0 = _mm_set_epi32(int(h[4]), 0, 0, 0);
    // abcd and e0 stay in registers across all n blocks. The state array is written only once,
    // after the loop.
    for (; n; --n, p += 64) {
        // These copies are the block's input state, added back after the 80 rounds as the
        // feed-forward.
        const __m128i abcdSave = abcd, e0Save = e0;
        __m128i m0, m1, m2, m3, e1;
        m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), mask);
        m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), mask);
        m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), mask);
        m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), mask);
        // Group 0.
        e0 = _mm_add_epi32(e0, m0);
        // The first four rounds take the state's own e, so m0 is simply added to it above instead
        // of going through sha1nexte. The abcd saved here lets the next group derive its e from
        // this group's a.
        e1 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
        // Group g >= 1: Ein takes the message words, Eout saves abcd.
#define SHA1_GROUP(Ein, Eout, Mg, F, Msg2Dst, Msg1Dst, XorDst)          \
    Ein = _mm_sha1nexte_epu32(Ein, Mg);                                  \
    Eout = abcd;                                                         \
    Msg2Dst;                                                             \
    abcd = _mm_sha1rnds4_epu32(abcd, Ein, F);                            \
    Msg1Dst;                                                             \
    XorDst;
// NOP fills the schedule slots of a group: msg1, msg2 and the XOR start in the first groups only
// as their inputs become available, and they stop in the last groups once no more words are
// needed.
#define NOP (void)0
        // The 20 groups of four rounds make 80 rounds. e0 and e1 trade roles each group, one
        // receiving the message words while the other saves abcd. The function selector rises from
        // 0 to 3 every five groups, which is every 20 rounds.
        SHA1_GROUP(e1, e0, m1, 0, NOP, m0 = _mm_sha1msg1_epu32(m0, m1), NOP)
        SHA1_GROUP(e0, e1, m2, 0, NOP, m1 = _mm_sha1msg1_epu32(m1, m2), m0 = _mm_xor_si128(m0, m2))
        SHA1_GROUP(e1, e0, m3, 0, m0 = _mm_sha1msg2_epu32(m0, m3), m2 = _mm_sha1msg1_epu32(m2, m3),
                   m1 = _mm_xor_si128(m1, m3))
        SHA1_GROUP(e0, e1, m0, 0, m1 = _mm_sha1msg2_epu32(m1, m0), m3 = _mm_sha1msg1_epu32(m3, m0),
                   m2 = _mm_xor_si128(m2, m0))
        SHA1_GROUP(e1, e0, m1, 1, m2 = _mm_sha1msg2_epu32(m2, m1), m0 = _mm_sha1msg1_epu32(m0, m1),
                   m3 = _mm_xor_si128(m3, m1))
        SHA1_GROUP(e0, e1, m2, 1, m3 = _mm_sha1msg2_epu32(m3, m2), m1 = _mm_sha1msg1_epu32(m1, m2),
                   m0 = _mm_xor_si128(m0, m2))
        SHA1_GROUP(e1, e0, m3, 1, m0 = _mm_sha1msg2_epu32(m0, m3), m2 = _mm_sha1msg1_epu32(m2, m3),
                   m1 = _mm_xor_si128(m1, m3))
        SHA1_GROUP(e0, e1, m0, 1, m1 = _mm_sha1msg2_epu32(m1, m0), m3 = _mm_sha1msg1_epu32(m3, m0),
                   m2 = _mm_xor_si128(m2, m0))
        SHA1_GROUP(e1, e0, m1, 1, m2 = _mm_sha1msg2_epu32(m2, m1), m0 = _mm_sha1msg1_epu32(m0, m1),
                   m3 = _mm_xor_si128(m3, m1))
        SHA1_GROUP(e0, e1, m2, 2, m3 = _mm_sha1msg2_epu32(m3, m2), m1 = _mm_sha1msg1_epu32(m1, m2),
                   m0 = _mm_xor_si128(m0, m2))
        SHA1_GROUP(e1, e0, m3, 2, m0 = _mm_sha1msg2_epu32(m0, m3), m2 = _mm_sha1msg1_epu32(m2, m3),
                   m1 = _mm_xor_si128(m1, m3))
        SHA1_GROUP(e0, e1, m0, 2, m1 = _mm_sha1msg2_epu32(m1, m0), m3 = _mm_sha1msg1_epu32(m3, m0),
                   m2 = _mm_xor_si128(m2, m0))
        SHA1_GROUP(e1, e0, m1, 2, m2 = _mm_sha1msg2_epu32(m2, m1), m0 = _mm_sha1msg1_epu32(m0, m1),
                   m3 = _mm_xor_si128(m3, m1))
        SHA1_GROUP(e0, e1, m2, 2, m3 = _mm_sha1msg2_epu32(m3, m2), m1 = _mm_sha1msg1_epu32(m1, m2),
                   m0 = _mm_xor_si128(m0, m2))
        SHA1_GROUP(e1, e0, m3, 3, m0 = _mm_sha1msg2_epu32(m0, m3), m2 = _mm_sha1msg1_epu32(m2, m3),
                   m1 = _mm_xor_si128(m1, m3))
        SHA1_GROUP(e0, e1, m0, 3, m1 = _mm_sha1msg2_epu32(m1, m0), m3 = _mm_sha1msg1_epu32(m3, m0),
                   m2 = _mm_xor_si128(m2, m0))
        SHA1_GROUP(e1, e0, m1, 3, m2 = _mm_sha1msg2_epu32(m2, m1), NOP, m3 = _mm_xor_si128(m3, m1))
        SHA1_GROUP(e0, e1, m2, 3, m3 = _mm_sha1msg2_epu32(m3, m2), NOP, NOP)
        SHA1_GROUP(e1, e0, m3, 3, NOP, NOP, NOP)
#undef SHA1_GROUP
#undef NOP
        e0 = _mm_sha1nexte_epu32(e0, e0Save);
        // The e feed-forward happens just above: sha1nexte rotates the last saved a by 30 and adds
        // the saved input e. Here a to d get their feed-forward by plain lane-wise addition.
        abcd = _mm_add_epi32(abcd, abcdSave);
    }
    // Undoes the word reversal of the load and takes e back out of lane 3.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = uint32_t(_mm_extract_epi32(e0, 3));
}
#endif

// --- SHA-256 ---------------------------------------------------------------

alignas(16) const uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// As SHA-1: rounds written out over rotating names, the schedule in place.
#define SHA256_W(t)                                                                                      \
    ((t) < 16 ? w[(t)]                                                                                  \
              : (w[(t) & 15] += (Ror(w[((t) - 2) & 15], 17) ^ Ror(w[((t) - 2) & 15], 19) ^ (w[((t) - 2) & 15] >> 10)) + \
                                w[((t) - 7) & 15] +                                                     \
                                (Ror(w[((t) - 15) & 15], 7) ^ Ror(w[((t) - 15) & 15], 18) ^ (w[((t) - 15) & 15] >> 3))))
// One SHA-256 round. d receives t1, and h is overwritten with the new a. Choice is written as g ^
// (e & (f ^ g)) and majority as (a & b) | (c & (a | b)). As in SHA-1, the caller rotates the names
// instead of moving any values.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, t)                                                                 \
    {                                                                                                           \
        uint32_t t1 = h + (Ror(e, 6) ^ Ror(e, 11) ^ Ror(e, 25)) + (g ^ (e & (f ^ g))) + kSha256K[(t)] + SHA256_W((t)); \
        d += t1;                                                                                                \
        h = t1 + (Ror(a, 2) ^ Ror(a, 13) ^ Ror(a, 22)) + ((a & b) | (c & (a | b)));                            \
    }
// Eight rounds return the names to their starting order, so eight calls of this macro cover the 64
// rounds.
#define SHA256_EIGHT(t)                              \
    SHA256_ROUND(a, b, c, d, e, f, g, hh, (t))       \
    SHA256_ROUND(hh, a, b, c, d, e, f, g, (t) + 1)   \
    SHA256_ROUND(g, hh, a, b, c, d, e, f, (t) + 2)   \
    SHA256_ROUND(f, g, hh, a, b, c, d, e, (t) + 3)   \
    SHA256_ROUND(e, f, g, hh, a, b, c, d, (t) + 4)   \
    SHA256_ROUND(d, e, f, g, hh, a, b, c, (t) + 5)   \
    SHA256_ROUND(c, d, e, f, g, hh, a, b, (t) + 6)   \
    SHA256_ROUND(b, c, d, e, f, g, hh, a, (t) + 7)

// Compresses n 64-byte blocks into eight state words. The message schedule uses the same 16-word
// ring as SHA-1, where round t >= 16 replaces w[t & 15].
void Sha256Portable(uint32_t h[8], const uint8_t* p, size_t n) {
    uint32_t w[16];
    for (; n; --n, p += 64) {
        for (int i = 0; i < 16; ++i) w[i] = LoadBE32(p + 4 * i);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        // At t = 16, for example, w[0] gains σ1(w[14]) + w[9] + σ0(w[1]), which gives the schedule
        // word for round 16 while w[0] is freed.
        SHA256_EIGHT(0) SHA256_EIGHT(8) SHA256_EIGHT(16) SHA256_EIGHT(24)
        SHA256_EIGHT(32) SHA256_EIGHT(40) SHA256_EIGHT(48) SHA256_EIGHT(56)
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += hh;
    }
    platform::SecureZero(w, sizeof w);
}
#undef SHA256_EIGHT
#undef SHA256_ROUND
#undef SHA256_W

#if defined(__x86_64__)
// Same contract as Sha256Portable, using the SHA-256 instructions. The instructions need the state
// split as ABEF and CDGH, so it is rearranged on entry and restored on exit.
__attribute__((target("sha,sse4.1,ssse3"))) void Sha256Ni(uint32_t h[8], const uint8_t* p, size_t n) {
    // Unlike the SHA-1 mask, this one reverses bytes only within each 32-bit word and keeps the
    // word order, because sha256rnds2 takes message words in their natural lane order.
    const __m128i mask = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4));
    tmp = _mm_shuffle_epi32(tmp, 0xB1);                // CDAB
    state1 = _mm_shuffle_epi32(state1, 0x1B);          // EFGH
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);       // CDGH
    // Each block runs 16 groups of four rounds. Only four vectors of message words are live at
    // once, in the slot m[g & 3].
    for (; n; --n, p += 64) {
        const __m128i abefSave = state0, cdghSave = state1;
        __m128i m[4];
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            __m128i& w = m[g & 3];
            if (g < 4) w = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)), mask);
            // An aligned load is allowed here because kSha256K is 16-byte aligned and 4 * g words
            // is exactly 16 * g bytes.
            __m128i msg = _mm_add_epi32(w, _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * g)));
            // Each sha256rnds2 performs two rounds with the low two words of msg. State1 and
            // state0 swap the roles of new and old state between the two calls.
            state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
            // For g from 3 to 14, this finishes the words of group g + 1: it adds W[t-7], spliced
            // from groups g-1 and g, then applies msg2 with group g. This produces groups 4 to 15,
            // so g = 15 has nothing left to build.
            if (g >= 3 && g < 15) {
                __m128i& next = m[(g + 1) & 3];
                next = _mm_add_epi32(next, _mm_alignr_epi8(w, m[(g + 3) & 3], 4));
                next = _mm_sha256msg2_epu32(next, w);
            }
            // Moves the upper two words of msg into the low lanes for the second pair of rounds of
            // the group.
            msg = _mm_shuffle_epi32(msg, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
            // msg1 starts group g + 3 in the slot of group g - 1. It has to come after the splice
            // above, which still reads that slot's raw words. For g from 1 to 12 this covers
            // groups 4 to 15.
            if (g >= 1 && g < 13) m[(g + 3) & 3] = _mm_sha256msg1_epu32(m[(g + 3) & 3], w);
        }
        // The feed-forward is done in the ABEF and CDGH layout, before the layout is undone after
        // the loop.
        state0 = _mm_add_epi32(state0, abefSave);
        state1 = _mm_add_epi32(state1, cdghSave);
    }
    // The comments give the lane order from highest to lowest. After these four steps, the low
    // vector holds A to D and the high vector holds E to H, ready to store as h[0..7].
    tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
    state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
    state1 = _mm_alignr_epi8(state1, tmp, 8);     // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), state1);
}
#endif

// --- SHA-512 ---------------------------------------------------------------

const uint64_t kSha512K[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

// One round; Wk is the message word plus the round constant. The majority
// is b ^ ((a ^ b) & (b ^ c)): bc is the previous round's a ^ b, and ab
// receives this round's for the next. Eight rounds from t = i rotate the
// variables' names (and the two majority words'); Wk(t) gives the word plus
// constant of round t, and After(t) runs after rounds t and t + 1.
#define SHA512_ROUND(a, b, c, d, e, f, g, h, Wk, bc, ab)                                              \
    {                                                                                                 \
        uint64_t t1 = h + (Ror64(e, 14) ^ Ror64(e, 18) ^ Ror64(e, 41)) + (g ^ (e & (f ^ g))) + (Wk); \
        d += t1;                                                                                      \
        ab = a ^ b;                                                                                   \
        h = t1 + (Ror64(a, 28) ^ Ror64(a, 34) ^ Ror64(a, 39)) + (b ^ (ab & bc));                      \
    }
// Eight rounds with the names rotating. mbc and mab trade roles each round, so the a ^ b computed
// by one round is the b ^ c the next round needs. After is a hook that runs after every pair of
// rounds.
#define SHA512_EIGHT(i, Wk, After)                              \
    SHA512_ROUND(a, b, c, d, e, f, g, hh, Wk((i)), mbc, mab)     \
    SHA512_ROUND(hh, a, b, c, d, e, f, g, Wk((i) + 1), mab, mbc) \
    After((i))                                                  \
    SHA512_ROUND(g, hh, a, b, c, d, e, f, Wk((i) + 2), mbc, mab) \
    SHA512_ROUND(f, g, hh, a, b, c, d, e, Wk((i) + 3), mab, mbc) \
    After((i) + 2)                                              \
    SHA512_ROUND(e, f, g, hh, a, b, c, d, Wk((i) + 4), mbc, mab) \
    SHA512_ROUND(d, e, f, g, hh, a, b, c, Wk((i) + 5), mab, mbc) \
    After((i) + 4)                                              \
    SHA512_ROUND(c, d, e, f, g, hh, a, b, Wk((i) + 6), mbc, mab) \
    SHA512_ROUND(b, c, d, e, f, g, hh, a, Wk((i) + 7), mab, mbc) \
    After((i) + 6)
// Ten groups of eight make the 80 rounds of SHA-512.
#define SHA512_EIGHTY(Wk, After)  \
    SHA512_EIGHT(0, Wk, After)    \
    SHA512_EIGHT(8, Wk, After)    \
    SHA512_EIGHT(16, Wk, After)   \
    SHA512_EIGHT(24, Wk, After)   \
    SHA512_EIGHT(32, Wk, After)   \
    SHA512_EIGHT(40, Wk, After)   \
    SHA512_EIGHT(48, Wk, After)   \
    SHA512_EIGHT(56, Wk, After)   \
    SHA512_EIGHT(64, Wk, After)   \
    SHA512_EIGHT(72, Wk, After)
// The portable path has no work to do between rounds, so its After hook expands to nothing.
#define SHA512_NOTHING(t)

// One block through the rounds: the working variables from h and back.
#define SHA512_BLOCK(Wk, After)                                                                    \
    {                                                                                              \
        uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7]; \
        uint64_t mbc = b ^ c, mab;                                                                 \
        SHA512_EIGHTY(Wk, After)                                                                   \
        h[0] += a;                                                                                 \
        h[1] += b;                                                                                 \
        h[2] += c;                                                                                 \
        h[3] += d;                                                                                 \
        h[4] += e;                                                                                 \
        h[5] += f;                                                                                 \
        h[6] += g;                                                                                 \
        h[7] += hh;                                                                                \
    }

// Compresses n 128-byte blocks into eight 64-bit state words, in place.
void Sha512Portable(uint64_t h[8], const uint8_t* p, size_t n) {
    uint64_t w[16];
    for (; n; --n, p += 128) {
        // The memcpy makes the unaligned read well defined, and the byte swap turns the big-endian
        // message into native words.
        for (int i = 0; i < 16; ++i) {
            uint64_t v;
            std::memcpy(&v, p + 8 * i, 8);
            w[i] = __builtin_bswap64(v);
        }
        // Rounds 16 to 79 make their word from the sixteen before it in place.
#define SHA512_WK(t)                                                                                           \
    (kSha512K[(t)] + ((t) < 16 ? w[(t) & 15]                                                                   \
                               : (w[(t) & 15] += (Ror64(w[((t) - 2) & 15], 19) ^ Ror64(w[((t) - 2) & 15], 61) ^ \
                                                  (w[((t) - 2) & 15] >> 6)) +                                  \
                                                 w[((t) - 7) & 15] +                                           \
                                                 (Ror64(w[((t) - 15) & 15], 1) ^ Ror64(w[((t) - 15) & 15], 8) ^ \
                                                  (w[((t) - 15) & 15] >> 7)))))
        // Here SHA512_WK builds the schedule inside the rounds, adding the round constant as each
        // word is read.
        SHA512_BLOCK(SHA512_WK, SHA512_NOTHING)
#undef SHA512_WK
    }
    // Clears the message schedule so that no words derived from the message stay on the stack.
    platform::SecureZero(w, sizeof w);
}

#if defined(__x86_64__)
// Words t and t + 1 (t even, 16 <= t < 80) from the sixteen before them, in
// x (x[j] holds the words 2j and 2j + 1 modulo 16); wk receives them plus
// their round constants.
__attribute__((target("avx2,bmi2"), always_inline)) inline void Sha512Step(__m128i x[8], uint64_t wk[16], int t) {
    // x[j] holds the words t-16 and t-15. For t = 16, for example, j = 0, so w15 takes words 1 and
    // 2 from x[1]:x[0], w7 takes words 9 and 10 from x[5]:x[4], and w2 is x[7], which holds words
    // 14 and 15.
    const int j = (t / 2) & 7;
    const __m128i w15 = _mm_alignr_epi8(x[(j + 1) & 7], x[j], 8);
    const __m128i w7 = _mm_alignr_epi8(x[(j + 5) & 7], x[(j + 4) & 7], 8);
    const __m128i w2 = x[(j + 7) & 7];
    // There is no 64-bit vector rotate in AVX2. Rotating right by 1 and by 8 is built as a right
    // shift combined with a left shift by 63 and by 56. Because the two parts of each rotation
    // share no bits, XOR-ing all five terms equals the σ0 result.
    const __m128i s0 = _mm_xor_si128(
        _mm_xor_si128(_mm_xor_si128(_mm_srli_epi64(w15, 1), _mm_srli_epi64(w15, 7)), _mm_srli_epi64(w15, 8)),
        _mm_xor_si128(_mm_slli_epi64(w15, 56), _mm_slli_epi64(w15, 63)));
    // σ1 is built the same way: right rotations by 19 and 61 come from the left shifts by 45 and
    // 3, plus the plain right shift by 6.
    const __m128i s1 = _mm_xor_si128(
        _mm_xor_si128(_mm_xor_si128(_mm_srli_epi64(w2, 19), _mm_srli_epi64(w2, 61)), _mm_srli_epi64(w2, 6)),
        _mm_xor_si128(_mm_slli_epi64(w2, 45), _mm_slli_epi64(w2, 3)));
    // The new words overwrite x[j], since words t-16 and t-15 are not read again after this step.
    x[j] = _mm_add_epi64(_mm_add_epi64(x[j], s0), _mm_add_epi64(w7, s1));
    // wk + (t & 15) is 16-byte aligned because wk is aligned and t is even. The round constants
    // need an unaligned load, because kSha512K carries no alignment.
    _mm_store_si128(reinterpret_cast<__m128i*>(wk + (t & 15)),
                    _mm_add_epi64(x[j], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSha512K + t))));
}

// The same step with AVX-512's rotates and three-way exclusive or: the two
// sigma functions take four instructions each instead of nine.
__attribute__((target("avx512f,avx512vl,avx2,bmi2"), always_inline)) inline void Sha512StepWide(__m128i x[8],
                                                                                               uint64_t wk[16],
                                                                                               int t) {
    // Indexing matches Sha512Step. Only the construction of σ0 and σ1 differs.
    const int j = (t / 2) & 7;
    const __m128i w15 = _mm_alignr_epi8(x[(j + 1) & 7], x[j], 8);
    const __m128i w7 = _mm_alignr_epi8(x[(j + 5) & 7], x[(j + 4) & 7], 8);
    const __m128i w2 = x[(j + 7) & 7];
    const __m128i s0 = _mm_ternarylogic_epi64(_mm_ror_epi64(w15, 1), _mm_ror_epi64(w15, 8), _mm_srli_epi64(w15, 7), 0x96);
    const __m128i s1 = _mm_ternarylogic_epi64(_mm_ror_epi64(w2, 19), _mm_ror_epi64(w2, 61), _mm_srli_epi64(w2, 6), 0x96);
    x[j] = _mm_add_epi64(_mm_add_epi64(x[j], s0), _mm_add_epi64(w7, s1));
    _mm_store_si128(reinterpret_cast<__m128i*>(wk + (t & 15)),
                    _mm_add_epi64(x[j], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSha512K + t))));
}

// The message schedule runs in vector registers, two words per step, beside
// the rounds: each pair of rounds is followed by the step that makes the
// words sixteen rounds ahead, so the vector and the integer units work at
// once. The rounds use the rotate instructions that leave their source alone.
#define SHA512_VECTOR_BODY(Step)                                                                                     \
    const __m128i swap = _mm_set_epi64x(0x08090a0b0c0d0e0fLL, 0x0001020304050607LL);                                \
    alignas(16) uint64_t wk[16]; /* message word plus round constant, sixteen rounds ahead */                       \
    for (; n; --n, p += 128) {                                                                                       \
        __m128i x[8];                                                                                                \
        for (int j = 0; j < 8; ++j) {                                                                                \
            x[j] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j)), swap);            \
            _mm_store_si128(reinterpret_cast<__m128i*>(wk + 2 * j),                                                  \
                            _mm_add_epi64(x[j], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSha512K + 2 * j)))); \
        }                                                                                                            \
        /* The rounds read the words back from memory, each as the operand of  */                                 \
        /* an addition, rather than have them pulled out of vector registers.   */                                 \
        const uint64_t* wkr = wk;                                                                                    \
        __asm__("" : "+r"(wkr));                                                                                     \
        SHA512_BLOCK(SHA512_WK, Step)                                                                                \
    }                                                                                                                \
    platform::SecureZero(wk, sizeof wk);
// In the vector paths, the word read by each round already includes its round constant, added when
// the schedule step stored it.
#define SHA512_WK(t) wkr[(t) & 15]
// Runs after rounds t and t + 1 and writes the words for rounds t + 16 and t + 17 into wk[t & 15].
// Those slots were just read by rounds t and t + 1, so they are free. From t = 64 on, no later
// words exist.
#define SHA512_STEP(t) \
    if ((t) + 16 < 80) Sha512Step(x, wk, (t) + 16);
#define SHA512_STEP_WIDE(t) \
    if ((t) + 16 < 80) Sha512StepWide(x, wk, (t) + 16);

// Sha512Vector and Sha512VectorWide share the contract of Sha512Portable. They may only be called
// when HasVectorSchedule, or HasWideSchedule for the wide form, reports support.
__attribute__((target("avx2,bmi2"))) void Sha512Vector(uint64_t h[8], const uint8_t* p, size_t n) {
    SHA512_VECTOR_BODY(SHA512_STEP)
}

__attribute__((target("avx512f,avx512vl,avx2,bmi2"))) void Sha512VectorWide(uint64_t h[8], const uint8_t* p,
                                                                             size_t n) {
    SHA512_VECTOR_BODY(SHA512_STEP_WIDE)
}
#undef SHA512_STEP_WIDE
#undef SHA512_STEP
#undef SHA512_WK
#undef SHA512_VECTOR_BODY
#endif
#undef SHA512_BLOCK
#undef SHA512_NOTHING
#undef SHA512_EIGHTY
#undef SHA512_EIGHT
#undef SHA512_ROUND

// Off only while the tests compare it with the AVX2 schedule.
std::atomic<bool> GWideSha512Enabled{true};

#if defined(__x86_64__)
// The result is cached after the first call. HasWideSchedule also requires this result, since the
// wide step uses the AVX2 body as well.
bool HasVectorSchedule() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    return has;
}

bool HasWideSchedule() {
    static const bool has =
        HasVectorSchedule() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
    return has;
}
#endif

// --- MD5 -------------------------------------------------------------------

void Md5Blocks(uint32_t h[4], const uint8_t* p, size_t n) {
    // Compresses n 64-byte blocks into four little-endian state words, in place.
    uint32_t x[16];
    for (; n; --n, p += 64) {
        for (int i = 0; i < 16; ++i) x[i] = LoadLE32(p + 4 * i);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
// Each step is a dependency chain through b, the word the step before
// produced; the forms below keep b's part of it short. The message word and
// constant are added to a first, off the chain. G is split into two disjoint
// halves (so they add) and the half without b is added before it; H pairs c
// and d first; F and I take b in their outermost operation but one.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// H is parity. It pairs y and z first, so that x, which is the chain word b, enters last.
#define MD5_H(x, y, z) ((x) ^ ((y) ^ (z)))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// The names rotate through a, d, c, b across the calls, so every step updates its first argument
// in place and no values are moved.
#define MD5_STEP(f, a, b, c, d, k, s, t) \
    a += x[k] + (t);                     \
    a += f(b, c, d);                     \
    a = b + Rol(a, s);
// (c & ~d) and (b & d) never share a set bit, so adding them equals OR-ing them. The half without
// b is added first.
#define MD5_STEPG(a, b, c, d, k, s, t) \
    a += x[k] + (t);                   \
    a += (c) & ~(d);                   \
    a += (b) & (d);                    \
    a = b + Rol(a, s);
        MD5_STEP(MD5_F, a, b, c, d, 0, 7, 0xd76aa478u)
        MD5_STEP(MD5_F, d, a, b, c, 1, 12, 0xe8c7b756u)
        MD5_STEP(MD5_F, c, d, a, b, 2, 17, 0x242070dbu)
        MD5_STEP(MD5_F, b, c, d, a, 3, 22, 0xc1bdceeeu)
        MD5_STEP(MD5_F, a, b, c, d, 4, 7, 0xf57c0fafu)
        MD5_STEP(MD5_F, d, a, b, c, 5, 12, 0x4787c62au)
        MD5_STEP(MD5_F, c, d, a, b, 6, 17, 0xa8304613u)
        MD5_STEP(MD5_F, b, c, d, a, 7, 22, 0xfd469501u)
        MD5_STEP(MD5_F, a, b, c, d, 8, 7, 0x698098d8u)
        MD5_STEP(MD5_F, d, a, b, c, 9, 12, 0x8b44f7afu)
        MD5_STEP(MD5_F, c, d, a, b, 10, 17, 0xffff5bb1u)
        MD5_STEP(MD5_F, b, c, d, a, 11, 22, 0x895cd7beu)
        MD5_STEP(MD5_F, a, b, c, d, 12, 7, 0x6b901122u)
        MD5_STEP(MD5_F, d, a, b, c, 13, 12, 0xfd987193u)
        MD5_STEP(MD5_F, c, d, a, b, 14, 17, 0xa679438eu)
        MD5_STEP(MD5_F, b, c, d, a, 15, 22, 0x49b40821u)
        MD5_STEPG(a, b, c, d, 1, 5, 0xf61e2562u)
        MD5_STEPG(d, a, b, c, 6, 9, 0xc040b340u)
        MD5_STEPG(c, d, a, b, 11, 14, 0x265e5a51u)
        MD5_STEPG(b, c, d, a, 0, 20, 0xe9b6c7aau)
        MD5_STEPG(a, b, c, d, 5, 5, 0xd62f105du)
        MD5_STEPG(d, a, b, c, 10, 9, 0x02441453u)
        MD5_STEPG(c, d, a, b, 15, 14, 0xd8a1e681u)
        MD5_STEPG(b, c, d, a, 4, 20, 0xe7d3fbc8u)
        MD5_STEPG(a, b, c, d, 9, 5, 0x21e1cde6u)
        MD5_STEPG(d, a, b, c, 14, 9, 0xc33707d6u)
        MD5_STEPG(c, d, a, b, 3, 14, 0xf4d50d87u)
        MD5_STEPG(b, c, d, a, 8, 20, 0x455a14edu)
        MD5_STEPG(a, b, c, d, 13, 5, 0xa9e3e905u)
        MD5_STEPG(d, a, b, c, 2, 9, 0xfcefa3f8u)
        MD5_STEPG(c, d, a, b, 7, 14, 0x676f02d9u)
        MD5_STEPG(b, c, d, a, 12, 20, 0x8d2a4c8au)
        MD5_STEP(MD5_H, a, b, c, d, 5, 4, 0xfffa3942u)
        MD5_STEP(MD5_H, d, a, b, c, 8, 11, 0x8771f681u)
        MD5_STEP(MD5_H, c, d, a, b, 11, 16, 0x6d9d6122u)
        MD5_STEP(MD5_H, b, c, d, a, 14, 23, 0xfde5380cu)
        MD5_STEP(MD5_H, a, b, c, d, 1, 4, 0xa4beea44u)
        MD5_STEP(MD5_H, d, a, b, c, 4, 11, 0x4bdecfa9u)
        MD5_STEP(MD5_H, c, d, a, b, 7, 16, 0xf6bb4b60u)
        MD5_STEP(MD5_H, b, c, d, a, 10, 23, 0xbebfbc70u)
        MD5_STEP(MD5_H, a, b, c, d, 13, 4, 0x289b7ec6u)
        MD5_STEP(MD5_H, d, a, b, c, 0, 11, 0xeaa127fau)
        MD5_STEP(MD5_H, c, d, a, b, 3, 16, 0xd4ef3085u)
        MD5_STEP(MD5_H, b, c, d, a, 6, 23, 0x04881d05u)
        MD5_STEP(MD5_H, a, b, c, d, 9, 4, 0xd9d4d039u)
        MD5_STEP(MD5_H, d, a, b, c, 12, 11, 0xe6db99e5u)
        MD5_STEP(MD5_H, c, d, a, b, 15, 16, 0x1fa27cf8u)
        MD5_STEP(MD5_H, b, c, d, a, 2, 23, 0xc4ac5665u)
        MD5_STEP(MD5_I, a, b, c, d, 0, 6, 0xf4292244u)
        MD5_STEP(MD5_I, d, a, b, c, 7, 10, 0x432aff97u)
        MD5_STEP(MD5_I, c, d, a, b, 14, 15, 0xab9423a7u)
        MD5_STEP(MD5_I, b, c, d, a, 5, 21, 0xfc93a039u)
        MD5_STEP(MD5_I, a, b, c, d, 12, 6, 0x655b59c3u)
        MD5_STEP(MD5_I, d, a, b, c, 3, 10, 0x8f0ccc92u)
        MD5_STEP(MD5_I, c, d, a, b, 10, 15, 0xffeff47du)
        MD5_STEP(MD5_I, b, c, d, a, 1, 21, 0x85845dd1u)
        MD5_STEP(MD5_I, a, b, c, d, 8, 6, 0x6fa87e4fu)
        MD5_STEP(MD5_I, d, a, b, c, 15, 10, 0xfe2ce6e0u)
        MD5_STEP(MD5_I, c, d, a, b, 6, 15, 0xa3014314u)
        MD5_STEP(MD5_I, b, c, d, a, 13, 21, 0x4e0811a1u)
        MD5_STEP(MD5_I, a, b, c, d, 4, 6, 0xf7537e82u)
        MD5_STEP(MD5_I, d, a, b, c, 11, 10, 0xbd3af235u)
        MD5_STEP(MD5_I, c, d, a, b, 2, 15, 0x2ad7d2bbu)
        MD5_STEP(MD5_I, b, c, d, a, 9, 21, 0xeb86d391u)
#undef MD5_STEP
#undef MD5_STEPG
#undef MD5_F
#undef MD5_H
#undef MD5_I
        h[0] += a;
        // The four working words are added into the chaining state at the end of each block.
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    // Clears the message words so that they do not stay on the stack.
    platform::SecureZero(x, sizeof x);
}

// --- RIPEMD-160 ------------------------------------------------------------

const uint8_t kRmdR[80] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 7,  4,  13, 1,
                           10, 6,  15, 3,  12, 0,  9,  5,  2,  14, 11, 8,  3,  10, 14, 4,  9,  15, 8,  1,
                           2,  7,  0,  6,  13, 11, 5,  12, 1,  9,  11, 10, 0,  8,  12, 4,  13, 3,  7,  15,
                           14, 5,  6,  2,  4,  0,  5,  9,  7,  12, 2,  10, 14, 1,  3,  8,  11, 6,  15, 13};
// Message-word order and rotation amounts for the left and right lines, one entry per round for 80
// rounds.
const uint8_t kRmdR2[80] = {5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12, 6,  11, 3,  7,
                            0,  13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,  15, 5,  1,  3,  7,  14, 6,  9,
                            11, 8,  12, 2,  10, 0,  4,  13, 8,  6,  4,  1,  3,  11, 15, 0,  5,  12, 2,  13,
                            9,  7,  10, 14, 12, 15, 10, 4,  1,  5,  8,  7,  6,  2,  13, 14, 0,  3,  9,  11};
const uint8_t kRmdS[80] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,  7,  6,  8,  13,
                           11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12, 11, 13, 6,  7,  14, 9,  13, 15,
                           14, 8,  13, 6,  5,  12, 7,  5,  11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,
                           8,  6,  5,  12, 9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
const uint8_t kRmdS2[80] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,  9,  13, 15, 7,
                            12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11, 9,  7,  15, 11, 8,  6,  6,  14,
                            12, 13, 5,  14, 13, 13, 7,  5,  15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,
                            12, 5,  15, 8,  8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};
// Additive constants for each band of 16 rounds, indexed by j >> 4 in the left and right lines.
const uint32_t kRmdK[5] = {0x00000000u, 0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xA953FD4Eu};
const uint32_t kRmdK2[5] = {0x50A28BE6u, 0x5C4DD124u, 0x6D703EF3u, 0x7A6D76E9u, 0x00000000u};

// j >> 4 picks one of five functions for each band of 16 rounds. The default case serves band 4,
// which is rounds 64 to 79.
inline uint32_t RmdF(int j, uint32_t x, uint32_t y, uint32_t z) {
    switch (j >> 4) {
        case 0: return x ^ y ^ z;
        case 1: return (x & y) | (~x & z);
        case 2: return (x | ~y) ^ z;
        case 3: return (x & z) | (y & ~z);
        default: return x ^ (y | ~z);
    }
}

// Compresses n 64-byte blocks into five little-endian state words, in place.
void RipeMD160Blocks(uint32_t h[5], const uint8_t* p, size_t n) {
    uint32_t x[16];
    uint32_t saved[5];
    for (; n; --n, p += 64) {
        for (int i = 0; i < 16; ++i) x[i] = LoadLE32(p + 4 * i);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        // The two lines start from the same state and run side by side without ever reading each
        // other.
        uint32_t a2 = a, b2 = b, c2 = c, d2 = d, e2 = e;
        for (int j = 0; j < 80; ++j) {
            // Left line: every round rotates the names by hand, with the old e becoming a and c
            // rotated by 10 becoming d.
            uint32_t t = Rol(a + RmdF(j, b, c, d) + x[kRmdR[j]] + kRmdK[j >> 4], kRmdS[j]) + e;
            a = e;
            e = d;
            d = Rol(c, 10);
            c = b;
            b = t;
            // The right line calls RmdF with 79 - j, so it uses the five functions in reverse
            // order. At j = 0, for example, 79 >> 4 = 4 picks the last function.
            t = Rol(a2 + RmdF(79 - j, b2, c2, d2) + x[kRmdR2[j]] + kRmdK2[j >> 4], kRmdS2[j]) + e2;
            a2 = e2;
            e2 = d2;
            d2 = Rol(c2, 10);
            c2 = b2;
            b2 = t;
        }
        // Every new state word reads the old h values, so the results collect in saved and only
        // overwrite h once all five are done.
        saved[0] = h[1] + c + d2;
        saved[1] = h[2] + d + e2;
        saved[2] = h[3] + e + a2;
        saved[3] = h[4] + a + b2;
        saved[4] = h[0] + b + c2;
        std::memcpy(h, saved, sizeof saved);
    }
    // Clears the message words and the temporary state from the stack.
    platform::SecureZero(x, sizeof x);
    platform::SecureZero(saved, sizeof saved);
}

// --- MD2 -------------------------------------------------------------------

const uint8_t kMd2S[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,   243, 192, 199,
    115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212, 224, 22,  103, 66,  111, 24,
    138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142, 187, 47,  238, 122, 169, 104,
    121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,  128, 127, 93,  154, 90,  144, 50,  39,
    53,  62,  204, 231, 191, 247, 151, 3,   255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,
    170, 198, 79,  184, 56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,
    100, 113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246, 28,  70,
    97,  105, 52,  64,  126, 15,  85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,
    44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,  106, 220, 55,  200, 108, 193,
    171, 250, 36,  225, 123, 8,   12,  189, 177, 74,  120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254,
    59,  0,   29,  57,  242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,  49,  68,
    80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20};

// --- Prefixes and class records ------------------------------------------------

const uint8_t kPrefixSHA1[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
// Each prefix is stored in its class record together with its byte count: 15, 18 or 19 bytes,
// depending on the algorithm.
const uint8_t kPrefixMD5[18] = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                0x86, 0xF7, 0x0D, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
const uint8_t kPrefixMD2[18] = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                0x86, 0xF7, 0x0D, 0x02, 0x02, 0x05, 0x00, 0x04, 0x10};
const uint8_t kPrefixRipeMD160[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x24,
                                      0x03, 0x02, 0x01, 0x05, 0x00, 0x04, 0x14};
const uint8_t kPrefixSHA256[19] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                   0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
const uint8_t kPrefixSHA384[19] = {0x30, 0x41, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                   0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
const uint8_t kPrefixSHA512[19] = {0x30, 0x51, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                   0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};

// Factories for the class records below, returning a new object owned by the caller.
THash* NewSHA1() { return new TSHA1(); }
THash* NewMD5() { return new TMD5(); }
THash* NewRipeMD160() { return new TRipeMD160(); }
THash* NewSHA256() { return new TSHA256(); }
THash* NewSHA384() { return new TSHA384(); }
THash* NewSHA512() { return new TSHA512(); }
THash* NewMD2() { return new TMD2(); }
THash* NewSHA224() { return new TSHA224(); }

// The base record has a digest size of -1 and no factory, so calling Create on it throws.
// SHA-224's record is the only concrete one without a prefix.
const THashClassRec kTHash = {"THash", haNull, -1, nullptr, 0, nullptr};
const THashClassRec kTSHA1 = {"TSHA1", haSHA1, 20, kPrefixSHA1, 15, NewSHA1};
const THashClassRec kTMD5 = {"TMD5", haMD5, 16, kPrefixMD5, 18, NewMD5};
const THashClassRec kTRipeMD160 = {"TRipeMD160", haRipeMD160, 20, kPrefixRipeMD160, 15, NewRipeMD160};
const THashClassRec kTSHA256 = {"TSHA256", haSHA256, 32, kPrefixSHA256, 19, NewSHA256};
const THashClassRec kTSHA384 = {"TSHA384", haSHA384, 48, kPrefixSHA384, 19, NewSHA384};
const THashClassRec kTSHA512 = {"TSHA512", haSHA512, 64, kPrefixSHA512, 19, NewSHA512};
const THashClassRec kTMD2 = {"TMD2", haMD2, 16, kPrefixMD2, 18, NewMD2};
const THashClassRec kTSHA224 = {"TSHA224", haSHA224, 28, nullptr, 0, NewSHA224};

// Reads n big-endian words, which is 4 * n bytes from p.
void LoadWordsBE(uint32_t* w, const uint8_t* p, int n) {
    for (int i = 0; i < n; ++i) w[i] = LoadBE32(p + 4 * i);
}

// A compression over big-endian 32-bit state words.
using TWordCompress = void (*)(uint32_t*, const uint8_t*, size_t);

#if defined(__x86_64__)
// On other architectures the fast paths are null pointers, so CompressWordsBE always takes the
// portable one.
constexpr TWordCompress Sha1Fast = Sha1Ni;
constexpr TWordCompress Sha256Fast = Sha256Ni;
#else
constexpr TWordCompress Sha1Fast = nullptr;
constexpr TWordCompress Sha256Fast = nullptr;
#endif

// Runs N blocks through the compression, with the processor's instructions
// (Fast) where they may be used; the working copy of the state is wiped.
template <int W>
void CompressWordsBE(uint8_t* State, const uint8_t* P, size_t N, TWordCompress Fast, TWordCompress Portable) {
    // W is the number of state words: 5 for SHA-1 and 8 for SHA-256. The state bytes in State are
    // big-endian and are converted to words here and back after compression.
    uint32_t h[W];
    LoadWordsBE(h, State, W);
    // The null check comes first, so a missing fast path never leads to a call. UseSha then
    // decides between the two paths every time the function is called.
    if (Fast && UseSha())
        Fast(h, P, N);
    else
        Portable(h, P, N);
    StoreWordsBE(State, h, W);
    // Clears the working copy of the state words from the stack.
    platform::SecureZero(h, sizeof h);
}

}  // namespace

// Builds an object through the record's factory and feeds it Data only when Count is positive.
// Zero or negative counts return the object without touching Data.
std::unique_ptr<THash> THashClassRec::Create(const void* Data, int64_t Count) const {
    if (!FNewInstance) throw platform::Exception("Abstract error");
    std::unique_ptr<THash> h(FNewInstance());
    if (Count > 0) h->HashData(Data, Count);
    return h;
}

// Each class returns its own record, which links it to its name, digest size, prefix and factory.
THashClass THash::ClassRef() { return &kTHash; }
THashClass TSHA1::ClassRef() { return &kTSHA1; }
THashClass TMD5::ClassRef() { return &kTMD5; }
THashClass TRipeMD160::ClassRef() { return &kTRipeMD160; }
THashClass TSHA256::ClassRef() { return &kTSHA256; }
THashClass TSHA384::ClassRef() { return &kTSHA384; }
THashClass TSHA512::ClassRef() { return &kTSHA512; }
THashClass TMD2::ClassRef() { return &kTMD2; }
THashClass TSHA224::ClassRef() { return &kTSHA224; }

// Maps an algorithm value to its record. haNull and any value not listed here give nullptr.
THashClass HashClassOf(THashAlgorithm A) noexcept {
    switch (A) {
        case haSHA1: return &kTSHA1;
        case haMD5: return &kTMD5;
        case haRipeMD160: return &kTRipeMD160;
        case haSHA256: return &kTSHA256;
        case haSHA384: return &kTSHA384;
        case haSHA512: return &kTSHA512;
        case haMD2: return &kTMD2;
        case haSHA224: return &kTSHA224;
        default: return nullptr;
    }
}

// --- TBaseHash -------------------------------------------------------------

TBaseHash::~TBaseHash() { TBaseHash::CleanUp(); }

// Returns the first DigestSize() bytes of the chaining state, so it gives the digest only after
// Done has run.
std::string TBaseHash::GetDigestStr() const {
    return std::string(reinterpret_cast<const char*>(FState), size_t(DigestSize()));
}

// Resets the byte count and wipes the state and the buffer.
void TBaseHash::CleanUp() {
    FCount = 0;
    SecureWipe(FState, sizeof FState);
    SecureWipe(FBuffer, sizeof FBuffer);
}

// Copies DigestSize() bytes, so the caller's buffer must hold at least that many.
void TBaseHash::GetChainingState(void* State) const { std::memcpy(State, FState, size_t(DigestSize())); }

void TBaseHash::SetChainingState(const void* State) { std::memcpy(FState, State, size_t(DigestSize())); }

// Tops up a partly filled buffer, compresses whole blocks straight from Data, and keeps the rest
// in the buffer. With a block length of 64, FCount = 60 and Count = 100, for example, 4 bytes
// complete the buffer, 64 bytes go to CompressBlocks, and 32 bytes stay buffered.
void TBaseHash::HashData(const void* Data, int64_t Count) {
    if (Count <= 0) return;
    const int64_t b = BlockLen();
    auto* p = static_cast<const uint8_t*>(Data);
    // FCount counts every byte hashed, so its remainder modulo the block length is how many bytes
    // are buffered.
    int64_t i = FCount % b;
    if (i > 0) {
        if (Count >= b - i) {
            std::memcpy(FBuffer + i, p, size_t(b - i));
            Compress();
            p += b - i;
            FCount += b - i;
            Count -= b - i;
        } else {
            std::memcpy(FBuffer + i, p, size_t(Count));
            FCount += Count;
            return;
        }
    }
    if (Count >= b) {
        int64_t blocks = Count / b;
        // Whole blocks are compressed from the caller's memory without passing through FBuffer.
        CompressBlocks(p, size_t(blocks));
        p += blocks * b;
        FCount += blocks * b;
        Count -= blocks * b;
    }
    if (Count > 0) {
        std::memcpy(FBuffer, p, size_t(Count));
        FCount += Count;
    }
}

// Pads a 64-byte block: 0x80, then zeros up to byte 56, then the bit count in eight bytes. If
// FCount % 64 is 56, then i becomes 57, which leaves no room for the length, so a block of zeros
// and a second block follow. If it is 55, i becomes 56, no zeros are needed, and one block
// suffices.
void TBaseHash::FinishMD(void* Digest, bool BigEndianLength) {
    int i = int(FCount % 64);
    FBuffer[i++] = 0x80;
    if (i > 56) {
        std::memset(FBuffer + i, 0, size_t(64 - i));
        Compress();
        i = 0;
    }
    std::memset(FBuffer + i, 0, size_t(56 - i));
    // Multiplying by 8 turns bytes into bits. BigEndianLength picks the byte order of the length
    // field, which must match the order the algorithm uses.
    uint64_t bits = uint64_t(FCount) * 8;
    for (int k = 0; k < 8; ++k)
        FBuffer[56 + k] = uint8_t(BigEndianLength ? bits >> (8 * (7 - k)) : bits >> (8 * k));
    Compress();
    // A null Digest skips the copy, leaving the result readable through FState. FCount is reset,
    // but the state is not re-initialised.
    if (Digest) std::memcpy(Digest, FState, size_t(DigestSize()));
    FCount = 0;
}

// --- SHA-1 -----------------------------------------------------------------

void TSHA1::Init() {
    // The initial values are stored as big-endian bytes, which is the layout CompressWordsBE
    // expects in FState.
    static const uint32_t iv[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    StoreWordsBE(FState, iv, 5);
}

void TSHA1::CompressBlocks(const uint8_t* P, size_t N) {
    CompressWordsBE<5>(FState, P, N, Sha1Fast, Sha1Portable);
}

// --- SHA-256 / SHA-224 -------------------------------------------------------

void TSHA256::Init() {
    static const uint32_t iv[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                   0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
    StoreWordsBE(FState, iv, 8);
}

// SHA-224 differs from TSHA256::Init only in its initial values.
void TSHA224::Init() {
    static const uint32_t iv[8] = {0xc1059ed8u, 0x367cd507u, 0x3070dd17u, 0xf70e5939u,
                                   0xffc00b31u, 0x68581511u, 0x64f98fa7u, 0xbefa4fa4u};
    StoreWordsBE(FState, iv, 8);
}

void TSHA256::CompressBlocks(const uint8_t* P, size_t N) {
    CompressWordsBE<8>(FState, P, N, Sha256Fast, Sha256Portable);
}

// --- SHA-512 / SHA-384 -------------------------------------------------------

void TSHA512::Init() {
    static const uint64_t iv[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                                   0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                                   0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};
    for (int i = 0; i < 8; ++i) StoreBE64(FState + 8 * i, iv[i]);
}

// SHA-384 differs from TSHA512::Init only in its initial values.
void TSHA384::Init() {
    static const uint64_t iv[8] = {0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL,
                                   0x152fecd8f70e5939ULL, 0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL,
                                   0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};
    for (int i = 0; i < 8; ++i) StoreBE64(FState + 8 * i, iv[i]);
}

namespace detail {
// Reports whether the AVX-512 schedule could run on this processor. The second function switches
// it on or off for all threads. A relaxed store is enough, because the flag only chooses between
// two paths that give the same result.
bool WideSha512Supported() noexcept {
#if defined(__x86_64__)
    return HasWideSchedule();
#else
    return false;
#endif
}
void SetWideSha512Enabled(bool Enabled) noexcept { GWideSha512Enabled.store(Enabled, std::memory_order_relaxed); }
}  // namespace detail

// Picks the fastest path available: the AVX-512 schedule if it is supported and enabled, then
// AVX2, then portable. If CpuCryptoEnabled is false, both vector paths are skipped.
void TSHA512::CompressBlocks(const uint8_t* P, size_t N) {
    uint64_t h[8];
    for (int i = 0; i < 8; ++i) h[i] = LoadBE64(FState + 8 * i);
#if defined(__x86_64__)
    if (CpuCryptoEnabled() && HasWideSchedule() && GWideSha512Enabled.load(std::memory_order_relaxed))
        Sha512VectorWide(h, P, N);
    else if (CpuCryptoEnabled() && HasVectorSchedule())
        Sha512Vector(h, P, N);
    else
#endif
        Sha512Portable(h, P, N);
    for (int i = 0; i < 8; ++i) StoreBE64(FState + 8 * i, h[i]);
    // Clears the working copy of the state words from the stack.
    platform::SecureZero(h, sizeof h);
}

// Pads like FinishMD but over 128-byte blocks. Only the low eight bytes of the 16-byte length
// field are written. The memset up to byte 120 leaves the high eight bytes at zero.
void TSHA512::Done(void* Digest) {
    int i = int(FCount % 128);
    FBuffer[i++] = 0x80;
    // i > 112 means the 16-byte length no longer fits. FCount % 128 = 112, for example, gives i =
    // 113 and needs an extra block.
    if (i > 112) {
        std::memset(FBuffer + i, 0, size_t(128 - i));
        Compress();
        i = 0;
    }
    std::memset(FBuffer + i, 0, size_t(120 - i));
    StoreBE64(FBuffer + 120, uint64_t(FCount) * 8);
    Compress();
    if (Digest) std::memcpy(Digest, FState, size_t(DigestSize()));
    FCount = 0;
}

// --- MD5 and RIPEMD-160 --------------------------------------------------------

void TMD5::Init() {
    static const uint32_t iv[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
    StoreWordsLE(FState, iv, 4);
}

// Unlike the other CompressBlocks functions, this one passes the state through Md5Compress, the
// same entry that callers of the public MD5 functions use.
void TMD5::CompressBlocks(const uint8_t* P, size_t N) {
    uint32_t h[4];
    for (int i = 0; i < 4; ++i) h[i] = LoadLE32(FState + 4 * i);
    Md5Compress(h, P, N);
    StoreWordsLE(FState, h, 4);
}

void TRipeMD160::Init() {
    static const uint32_t iv[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    StoreWordsLE(FState, iv, 5);
}

// Converts the little-endian state to words, compresses the blocks, stores the words back and
// clears the copy.
void TRipeMD160::CompressBlocks(const uint8_t* P, size_t N) {
    uint32_t h[5];
    for (int i = 0; i < 5; ++i) h[i] = LoadLE32(FState + 4 * i);
    RipeMD160Blocks(h, P, N);
    StoreWordsLE(FState, h, 5);
    platform::SecureZero(h, sizeof h);
}

// --- MD2 -------------------------------------------------------------------

TMD2::~TMD2() { TMD2::CleanUp(); }

// FX[0..15] holds the MD2 state, and after Done it holds the digest.
std::string TMD2::GetDigestStr() const { return std::string(reinterpret_cast<const char*>(FX), 16); }

// Resets the fill index and wipes the checksum and all 48 bytes of FX.
void TMD2::CleanUp() {
    FIndex = 0;
    SecureWipe(FChecksum, sizeof FChecksum);
    SecureWipe(FX, sizeof FX);
}

void TMD2::Init() { CleanUp(); }

// Updates the checksum with the block in FX[16..31], chaining through the last checksum byte. It
// then builds FX[32..47] as the block XOR the state and runs 18 passes over all 48 bytes through
// kMd2S. The counter t carries over between passes and gains the pass number each time.
void TMD2::Compress() {
    uint8_t l = FChecksum[15];
    for (int j = 0; j < 16; ++j) {
        FChecksum[j] ^= kMd2S[FX[16 + j] ^ l];
        l = FChecksum[j];
    }
    for (int j = 0; j < 16; ++j) FX[32 + j] = FX[16 + j] ^ FX[j];
    unsigned t = 0;
    for (int j = 0; j < 18; ++j) {
        for (int k = 0; k < 48; ++k) {
            FX[k] ^= kMd2S[t];
            t = FX[k];
        }
        t = (t + unsigned(j)) & 0xFF;
    }
}

// Bytes go straight into FX[16..31]. FIndex wraps at 16, and each time it returns to 0 the full
// block is compressed.
void TMD2::HashData(const void* Data, int64_t Count) {
    auto* p = static_cast<const uint8_t*>(Data);
    for (int64_t i = 0; i < Count; ++i) {
        FX[16 + FIndex] = p[i];
        FIndex = uint8_t((FIndex + 1) & 15);
        if (FIndex == 0) Compress();
    }
}

// Pads with n bytes, each of value n. If FIndex is 0, n is 16 and a whole block of 16s is added.
// The checksum is then hashed as a final block, and the digest is FX[0..15].
void TMD2::Done(void* Digest) {
    uint8_t n = uint8_t(16 - FIndex);
    for (int i = FIndex; i < 16; ++i) FX[16 + i] = n;
    Compress();
    std::memcpy(FX + 16, FChecksum, 16);
    Compress();
    if (Digest) std::memcpy(Digest, FX, 16);
}

// MD2's state is more than its digest bytes, so it cannot be read out or set through these calls.
// Both calls throw.
void TMD2::GetChainingState(void*) const { throw platform::EAssertionFailed("Not supported", "SecUtils"); }

void TMD2::SetChainingState(const void*) { throw platform::EAssertionFailed("Not supported", "SecUtils"); }

// --- MD5 over a caller's state ------------------------------------------------

void Md5Compress(uint32_t State[4], const uint8_t* P, size_t N) { Md5Blocks(State, P, N); }

// Sets the standard starting state and clears the count and the buffer, so a state can be reused
// after Md5Finish.
void Md5Start(TMd5State& S) {
    S.State[0] = 0x67452301u;
    S.State[1] = 0xEFCDAB89u;
    S.State[2] = 0x98BADCFEu;
    S.State[3] = 0x10325476u;
    S.Count = 0;
    std::memset(S.Buffer, 0, sizeof S.Buffer);
}

// Count is advanced at the start, while used still reflects the old fill. With used = 60 and
// Length = 10, for example, 4 bytes complete the buffer, the buffer is compressed, and 6 bytes are
// kept.
void Md5Add(TMd5State& S, const void* Data, size_t Length) {
    const auto* p = static_cast<const uint8_t*>(Data);
    const size_t used = size_t(S.Count & 63);
    S.Count += Length;
    if (used) {
        const size_t take = 64 - used < Length ? 64 - used : Length;
        std::memcpy(S.Buffer + used, p, take);
        p += take;
        Length -= take;
        // The input ended before the buffer filled, so nothing more is compressed.
        if (used + take < 64) return;
        Md5Blocks(S.State, S.Buffer, 1);
    }
    if (Length >= 64) {
        Md5Blocks(S.State, p, Length / 64);
        p += Length / 64 * 64;
        Length %= 64;
    }
    if (Length) std::memcpy(S.Buffer, p, Length);
}

void Md5Finish(TMd5State& S, uint8_t Digest[16]) {
    // The bit length is taken before padding, because Md5Add advances Count.
    const uint64_t bits = S.Count * 8;
    static const uint8_t pad[64] = {0x80};
    const size_t used = size_t(S.Count & 63);
    // The padding brings the fill to 56 modulo 64. used = 50 gives 6 bytes, and used = 60 gives 60
    // bytes, which spill into another block. The most ever needed is 64 bytes, at used = 56, which
    // is the size of pad.
    Md5Add(S, pad, used < 56 ? 56 - used : 120 - used);
    uint8_t len[8];
    for (int i = 0; i < 8; ++i) len[i] = uint8_t(bits >> (8 * i));
    Md5Add(S, len, 8);
    // The state words are written little-endian as the 16-byte digest, and then the whole state,
    // including the buffer, is wiped.
    StoreWordsLE(Digest, S.State, 4);
    platform::SecureZero(&S, sizeof S);
}

}  // namespace crypto
