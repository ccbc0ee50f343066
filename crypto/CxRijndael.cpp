// AES: key schedule, block functions (processor instructions where present,
// 32-bit tables otherwise) and the mode loops of the nine classes.
#include "crypto/CxRijndael.h"

#include <cpuid.h>
#include <immintrin.h>

#include <cstdio>
#include <cstring>

#include "platform/SecureBytes.h"

namespace crypto {

namespace {

// --- Tables, computed by the compiler ---------------------------------------

constexpr uint8_t GMul(uint8_t a, uint8_t b) {
    // Multiplication in the AES field: shifts a left, folding a bit shifted out back in with 0x1B,
    // and XORs a into r for each set bit of b. Example: GMul(0x80, 2) = 0x1B.
    uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = uint8_t((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
        b >>= 1;
    }
    return r;
}

constexpr uint8_t Rotl8(uint8_t x, int n) { return uint8_t((x << n) | (x >> (8 - n))); }
constexpr uint32_t Rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// S and IS are the S-box and its inverse; Te[k] and Td[k] are the k-byte rotations of Te[0] and
// Td[0].
struct TAesTables {
    uint8_t S[256];
    uint8_t IS[256];
    uint32_t Te[4][256];
    uint32_t Td[4][256];
};

constexpr TAesTables MakeTables() {
    TAesTables t{};
    // Field inverse by search over every nonzero y, with 0 keeping inverse 0. The affine step of
    // the S-box follows, and IS is filled as its inverse map.
    for (int x = 0; x < 256; ++x) {
        uint8_t inv = 0;
        if (x)
            for (int y = 1; y < 256; ++y)
                if (GMul(uint8_t(x), uint8_t(y)) == 1) {
                    inv = uint8_t(y);
                    break;
                }
        uint8_t s = uint8_t(inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^ Rotl8(inv, 3) ^ Rotl8(inv, 4) ^ 0x63);
        t.S[x] = s;
        t.IS[s] = uint8_t(x);
    }
    for (int x = 0; x < 256; ++x) {
        uint8_t s = t.S[x];
        // Te[0][x] holds bytes 2·S[x], S[x], S[x], 3·S[x] from lowest up, which is the MixColumns
        // column of a byte in row 0. Td[0][x] likewise holds 14, 9, 13 and 11 times IS[x].
        uint32_t e = uint32_t(GMul(s, 2)) | uint32_t(s) << 8 | uint32_t(s) << 16 | uint32_t(GMul(s, 3)) << 24;
        uint8_t is = t.IS[x];
        uint32_t d = uint32_t(GMul(is, 14)) | uint32_t(GMul(is, 9)) << 8 | uint32_t(GMul(is, 13)) << 16 |
                     uint32_t(GMul(is, 11)) << 24;
        for (int k = 0; k < 4; ++k) {
            // Rotating by 8·k bits puts the same column in position for a byte in row k.
            t.Te[k][x] = k ? Rotl32(e, 8 * k) : e;
            t.Td[k][x] = k ? Rotl32(d, 8 * k) : d;
        }
    }
    return t;
}

// constexpr: the inverse search and the tables are computed at compile time, adding no start-up
// cost.
constexpr TAesTables kT = MakeTables();

// Words are read with byte 0 lowest, which makes B0..B3 rows 0..3 of a column.
inline uint32_t Ld(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;  // little-endian machine words: byte 0 lowest
}
inline void St(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

inline uint32_t B0(uint32_t x) { return x & 0xFF; }
inline uint32_t B1(uint32_t x) { return (x >> 8) & 0xFF; }
inline uint32_t B2(uint32_t x) { return (x >> 16) & 0xFF; }
inline uint32_t B3(uint32_t x) { return x >> 24; }

// Round keys sit in the first four words of each 8-word row. The function applies the initial key
// XOR, then nr - 1 full rounds through Te, then a last round with S alone and no mixing. Output
// column c takes row r from column c + r, which is ShiftRows. In and out may be the same block,
// since every input is read before the first store.
void TableEncrypt(const uint32_t (*rk)[8], int nr, const uint8_t* in, uint8_t* out) {
    uint32_t s0 = Ld(in) ^ rk[0][0], s1 = Ld(in + 4) ^ rk[0][1], s2 = Ld(in + 8) ^ rk[0][2],
             s3 = Ld(in + 12) ^ rk[0][3];
    for (int r = 1; r < nr; ++r) {
        uint32_t t0 = kT.Te[0][B0(s0)] ^ kT.Te[1][B1(s1)] ^ kT.Te[2][B2(s2)] ^ kT.Te[3][B3(s3)] ^ rk[r][0];
        uint32_t t1 = kT.Te[0][B0(s1)] ^ kT.Te[1][B1(s2)] ^ kT.Te[2][B2(s3)] ^ kT.Te[3][B3(s0)] ^ rk[r][1];
        uint32_t t2 = kT.Te[0][B0(s2)] ^ kT.Te[1][B1(s3)] ^ kT.Te[2][B2(s0)] ^ kT.Te[3][B3(s1)] ^ rk[r][2];
        uint32_t t3 = kT.Te[0][B0(s3)] ^ kT.Te[1][B1(s0)] ^ kT.Te[2][B2(s1)] ^ kT.Te[3][B3(s2)] ^ rk[r][3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
        return (uint32_t(kT.S[B0(a)]) | uint32_t(kT.S[B1(b)]) << 8 | uint32_t(kT.S[B2(c)]) << 16 |
                uint32_t(kT.S[B3(d)]) << 24) ^
               k;
    };
    uint32_t o0 = last(s0, s1, s2, s3, rk[nr][0]);
    uint32_t o1 = last(s1, s2, s3, s0, rk[nr][1]);
    uint32_t o2 = last(s2, s3, s0, s1, rk[nr][2]);
    uint32_t o3 = last(s3, s0, s1, s2, rk[nr][3]);
    St(out, o0);
    St(out + 4, o1);
    St(out + 8, o2);
    St(out + 12, o3);
}

// CBC encryption of n whole blocks in place: the chaining value stays in
// registers from one block to the next, and only the ciphertext is stored.
void TableCbcEncrypt(const uint32_t (*rk)[8], int nr, uint8_t* iv, uint8_t* p, size_t n) {
    // Example: with n = 3 the loop encrypts block 1 XOR iv, then block 2 XOR the first ciphertext,
    // and so on. The final ciphertext goes back to iv as the next call's chaining value.
    uint32_t c0 = Ld(iv), c1 = Ld(iv + 4), c2 = Ld(iv + 8), c3 = Ld(iv + 12);
    for (; n; --n, p += 16) {
        uint32_t s0 = Ld(p) ^ c0 ^ rk[0][0], s1 = Ld(p + 4) ^ c1 ^ rk[0][1], s2 = Ld(p + 8) ^ c2 ^ rk[0][2],
                 s3 = Ld(p + 12) ^ c3 ^ rk[0][3];
        for (int r = 1; r < nr; ++r) {
            const uint32_t* k = rk[r];
            uint32_t t0 = kT.Te[0][B0(s0)] ^ kT.Te[1][B1(s1)] ^ kT.Te[2][B2(s2)] ^ kT.Te[3][B3(s3)] ^ k[0];
            uint32_t t1 = kT.Te[0][B0(s1)] ^ kT.Te[1][B1(s2)] ^ kT.Te[2][B2(s3)] ^ kT.Te[3][B3(s0)] ^ k[1];
            uint32_t t2 = kT.Te[0][B0(s2)] ^ kT.Te[1][B1(s3)] ^ kT.Te[2][B2(s0)] ^ kT.Te[3][B3(s1)] ^ k[2];
            uint32_t t3 = kT.Te[0][B0(s3)] ^ kT.Te[1][B1(s0)] ^ kT.Te[2][B2(s1)] ^ kT.Te[3][B3(s2)] ^ k[3];
            s0 = t0;
            s1 = t1;
            s2 = t2;
            s3 = t3;
        }
        // The last round reads the S-box bytes out of the Te tables (byte 1
        // of Te[0] is S), which are already in the cache.
        auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
            return ((kT.Te[2][B0(a)] & 0xFFu) | (kT.Te[3][B1(b)] & 0xFF00u) | (kT.Te[0][B2(c)] & 0xFF0000u) |
                    (kT.Te[1][B3(d)] & 0xFF000000u)) ^
                   k;
        };
        c0 = last(s0, s1, s2, s3, rk[nr][0]);
        c1 = last(s1, s2, s3, s0, rk[nr][1]);
        c2 = last(s2, s3, s0, s1, rk[nr][2]);
        c3 = last(s3, s0, s1, s2, rk[nr][3]);
        St(p, c0);
        St(p + 4, c1);
        St(p + 8, c2);
        St(p + 12, c3);
    }
    St(iv, c0);
    St(iv + 4, c1);
    St(iv + 8, c2);
    St(iv + 12, c3);
}

// Uses the inverse key schedule built by SetUp. Output column c takes row r from column c - r: t0
// reads rows 1, 2 and 3 from s3, s2 and s1, which undoes ShiftRows. In and out may alias, as in
// TableEncrypt.
void TableDecrypt(const uint32_t (*dk)[8], int nr, const uint8_t* in, uint8_t* out) {
    uint32_t s0 = Ld(in) ^ dk[0][0], s1 = Ld(in + 4) ^ dk[0][1], s2 = Ld(in + 8) ^ dk[0][2],
             s3 = Ld(in + 12) ^ dk[0][3];
    for (int r = 1; r < nr; ++r) {
        uint32_t t0 = kT.Td[0][B0(s0)] ^ kT.Td[1][B1(s3)] ^ kT.Td[2][B2(s2)] ^ kT.Td[3][B3(s1)] ^ dk[r][0];
        uint32_t t1 = kT.Td[0][B0(s1)] ^ kT.Td[1][B1(s0)] ^ kT.Td[2][B2(s3)] ^ kT.Td[3][B3(s2)] ^ dk[r][1];
        uint32_t t2 = kT.Td[0][B0(s2)] ^ kT.Td[1][B1(s1)] ^ kT.Td[2][B2(s0)] ^ kT.Td[3][B3(s3)] ^ dk[r][2];
        uint32_t t3 = kT.Td[0][B0(s3)] ^ kT.Td[1][B1(s2)] ^ kT.Td[2][B2(s1)] ^ kT.Td[3][B3(s0)] ^ dk[r][3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
        return (uint32_t(kT.IS[B0(a)]) | uint32_t(kT.IS[B1(b)]) << 8 | uint32_t(kT.IS[B2(c)]) << 16 |
                uint32_t(kT.IS[B3(d)]) << 24) ^
               k;
    };
    uint32_t o0 = last(s0, s3, s2, s1, dk[nr][0]);
    uint32_t o1 = last(s1, s0, s3, s2, dk[nr][1]);
    uint32_t o2 = last(s2, s1, s0, s3, dk[nr][2]);
    uint32_t o3 = last(s3, s2, s1, s0, dk[nr][3]);
    St(out, o0);
    St(out + 4, o1);
    St(out + 8, o2);
    St(out + 12, o3);
}

// --- Processor instructions ------------------------------------------------------

bool UseAesNi() {
    // Processor support is probed once and kept in a static; CpuCryptoEnabled is asked again on
    // every call.
    static const bool supported = CpuCryptoSupported();
    return supported && CpuCryptoEnabled();
}

#if defined(__x86_64__)
// Enables these instruction sets only for the functions marked with it; those functions may run
// only where UseAesNi or HasWideAes has reported the processor has them.
#define AESNI __attribute__((target("aes,sse4.1,ssse3")))

// Aligned loads: each 32-byte key row must start on a 16-byte boundary. The nr + 1 keys, at most
// 15, fill k.
AESNI inline void LoadKeys(__m128i* k, const uint32_t (*rk)[8], int nr) {
    for (int i = 0; i <= nr; ++i) k[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(rk[i]));
}

// One block: key XOR, then nr - 1 aesenc rounds, then aesenclast. DecOne does the same with the
// inverse schedule.
AESNI inline __m128i EncOne(const __m128i* k, int nr, __m128i b) {
    b = _mm_xor_si128(b, k[0]);
    for (int r = 1; r < nr; ++r) b = _mm_aesenc_si128(b, k[r]);
    return _mm_aesenclast_si128(b, k[nr]);
}

AESNI inline __m128i DecOne(const __m128i* k, int nr, __m128i b) {
    b = _mm_xor_si128(b, k[0]);
    for (int r = 1; r < nr; ++r) b = _mm_aesdec_si128(b, k[r]);
    return _mm_aesdeclast_si128(b, k[nr]);
}

// Runs eight independent blocks through each round key in turn, so the instructions of different
// blocks overlap in the pipeline. Expects b0..b7, k and nr in scope.
#define AES_8(op, lastop)                                        \
    {                                                            \
        b0 = _mm_xor_si128(b0, k[0]);                            \
        b1 = _mm_xor_si128(b1, k[0]);                            \
        b2 = _mm_xor_si128(b2, k[0]);                            \
        b3 = _mm_xor_si128(b3, k[0]);                            \
        b4 = _mm_xor_si128(b4, k[0]);                            \
        b5 = _mm_xor_si128(b5, k[0]);                            \
        b6 = _mm_xor_si128(b6, k[0]);                            \
        b7 = _mm_xor_si128(b7, k[0]);                            \
        for (int r = 1; r < nr; ++r) {                           \
            const __m128i kr = k[r];                             \
            b0 = op(b0, kr);                                     \
            b1 = op(b1, kr);                                     \
            b2 = op(b2, kr);                                     \
            b3 = op(b3, kr);                                     \
            b4 = op(b4, kr);                                     \
            b5 = op(b5, kr);                                     \
            b6 = op(b6, kr);                                     \
            b7 = op(b7, kr);                                     \
        }                                                        \
        const __m128i kl = k[nr];                                \
        b0 = lastop(b0, kl);                                     \
        b1 = lastop(b1, kl);                                     \
        b2 = lastop(b2, kl);                                     \
        b3 = lastop(b3, kl);                                     \
        b4 = lastop(b4, kl);                                     \
        b5 = lastop(b5, kl);                                     \
        b6 = lastop(b6, kl);                                     \
        b7 = lastop(b7, kl);                                     \
    }

inline __m128i LoadU(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreU(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Works in groups of eight blocks, then one block at a time. dec picks the instruction, and the
// caller passes the matching key schedule. In and out may be identical, because each group is
// loaded before it is stored.
AESNI void NiEcb(const uint32_t (*rk)[8], int nr, bool dec, const uint8_t* in, uint8_t* out, size_t n) {
    __m128i k[15];
    LoadKeys(k, rk, nr);
    for (; n >= 8; n -= 8, in += 128, out += 128) {
        __m128i b0 = LoadU(in), b1 = LoadU(in + 16), b2 = LoadU(in + 32), b3 = LoadU(in + 48), b4 = LoadU(in + 64),
                b5 = LoadU(in + 80), b6 = LoadU(in + 96), b7 = LoadU(in + 112);
        if (dec)
            AES_8(_mm_aesdec_si128, _mm_aesdeclast_si128)
        else
            AES_8(_mm_aesenc_si128, _mm_aesenclast_si128)
        StoreU(out, b0);
        StoreU(out + 16, b1);
        StoreU(out + 32, b2);
        StoreU(out + 48, b3);
        StoreU(out + 64, b4);
        StoreU(out + 80, b5);
        StoreU(out + 96, b6);
        StoreU(out + 112, b7);
    }
    for (; n; --n, in += 16, out += 16) StoreU(out, dec ? DecOne(k, nr, LoadU(in)) : EncOne(k, nr, LoadU(in)));
    // The round keys copied to the stack are wiped.
    platform::SecureZero(k, sizeof k);
}

// Each block needs the previous ciphertext, so CBC encryption runs one block at a time; the
// ten-round case is unrolled.
AESNI void NiCbcEncrypt(const uint32_t (*rk)[8], int nr, uint8_t* iv, uint8_t* p, size_t n) {
    __m128i k[15];
    LoadKeys(k, rk, nr);
    __m128i c = LoadU(iv);
    if (nr == 10) {
        for (; n; --n, p += 16) {
            c = _mm_xor_si128(_mm_xor_si128(LoadU(p), c), k[0]);
            c = _mm_aesenc_si128(c, k[1]);
            c = _mm_aesenc_si128(c, k[2]);
            c = _mm_aesenc_si128(c, k[3]);
            c = _mm_aesenc_si128(c, k[4]);
            c = _mm_aesenc_si128(c, k[5]);
            c = _mm_aesenc_si128(c, k[6]);
            c = _mm_aesenc_si128(c, k[7]);
            c = _mm_aesenc_si128(c, k[8]);
            c = _mm_aesenc_si128(c, k[9]);
            c = _mm_aesenclast_si128(c, k[10]);
            StoreU(p, c);
        }
    } else {
        for (; n; --n, p += 16) {
            c = EncOne(k, nr, _mm_xor_si128(LoadU(p), c));
            StoreU(p, c);
        }
    }
    // The last ciphertext becomes the chaining value for the next call.
    StoreU(iv, c);
    platform::SecureZero(k, sizeof k);
}

AESNI void NiCbcDecrypt(const uint32_t (*dk)[8], int nr, uint8_t* iv, uint8_t* p, size_t n) {
    __m128i k[15];
    LoadKeys(k, dk, nr);
    __m128i prev = LoadU(iv);
    // Decryption blocks are independent, so eight go at once. The ciphertexts c0..c7 stay in
    // registers because the in-place stores overwrite them before they serve as the next block's
    // chaining value.
    for (; n >= 8; n -= 8, p += 128) {
        const __m128i c0 = LoadU(p), c1 = LoadU(p + 16), c2 = LoadU(p + 32), c3 = LoadU(p + 48),
                      c4 = LoadU(p + 64), c5 = LoadU(p + 80), c6 = LoadU(p + 96), c7 = LoadU(p + 112);
        __m128i b0 = c0, b1 = c1, b2 = c2, b3 = c3, b4 = c4, b5 = c5, b6 = c6, b7 = c7;
        AES_8(_mm_aesdec_si128, _mm_aesdeclast_si128)
        StoreU(p, _mm_xor_si128(b0, prev));
        StoreU(p + 16, _mm_xor_si128(b1, c0));
        StoreU(p + 32, _mm_xor_si128(b2, c1));
        StoreU(p + 48, _mm_xor_si128(b3, c2));
        StoreU(p + 64, _mm_xor_si128(b4, c3));
        StoreU(p + 80, _mm_xor_si128(b5, c4));
        StoreU(p + 96, _mm_xor_si128(b6, c5));
        StoreU(p + 112, _mm_xor_si128(b7, c6));
        // The last ciphertext of the group chains into the next group.
        prev = c7;
    }
    for (; n; --n, p += 16) {
        const __m128i c = LoadU(p);
        StoreU(p, _mm_xor_si128(DecOne(k, nr, c), prev));
        prev = c;
    }
    StoreU(iv, prev);
    platform::SecureZero(k, sizeof k);
}

// Counter blocks from a 128-bit big-endian counter held as two halves.
struct TCounter {
    // Hi and Lo are host integers, and big-endian byte order is applied only when a block is
    // built. Inc carries from Lo into Hi.
    uint64_t Hi, Lo;
    void Inc() {
        if (++Lo == 0) ++Hi;
    }
};

AESNI inline __m128i CounterBlock(const TCounter& c) {
    // _mm_set_epi64x takes the high lane first: bytes 0..7 are Hi and bytes 8..15 are Lo, each
    // byte-swapped into big-endian order.
    return _mm_set_epi64x(int64_t(__builtin_bswap64(c.Lo)), int64_t(__builtin_bswap64(c.Hi)));
}

bool HasWideAes() {
    // VAES is read from the processor's feature bits (leaf 7, ECX bit 9):
    // not every compiler's feature test knows its name.
    static const bool has = [] {
        unsigned a, b, c, d;
        // Computed once into a static; the AVX-512 tests also require the foundation and byte/word
        // subsets.
        const bool vaes = __get_cpuid_count(7, 0, &a, &b, &c, &d) && ((c >> 9) & 1);
        return vaes && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    }();
    return has;
}

// Sixteen counter blocks at a time in 512-bit registers, while the low half
// of the counter cannot carry; returns the blocks left for the caller.
__attribute__((target("avx512f,avx512bw,vaes,aes,sse4.1"))) size_t WideCtr(const uint32_t (*rk)[8], int nr,
                                                                           TCounter& c, uint8_t*& p, size_t n) {
    // Each round key is broadcast into all four 128-bit lanes.
    __m512i k[15];
    for (int i = 0; i <= nr; ++i)
        k[i] = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_load_si128(reinterpret_cast<const __m128i*>(rk[i])));
    // Reverses the 16 bytes of each lane, turning the little-endian counter halves into a
    // big-endian block.
    const __m512i swap = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    // Lane j of x0 gets counter Lo + j + 1, and x1..x3 each add four more, so one pass covers Lo +
    // 1 to Lo + 16. The counter is incremented before each use, as in NiCtr.
    const __m512i inc0 = _mm512_set_epi64(0, 4, 0, 3, 0, 2, 0, 1);
    const __m512i four = _mm512_set_epi64(0, 4, 0, 4, 0, 4, 0, 4);
    // The 64-bit adds do not carry into Hi, so the loop stops whenever Lo + 16 could wrap. At Lo =
    // 2^64 - 17 a pass still runs; at 2^64 - 16 it does not, and the caller's loops handle the
    // carry.
    while (n >= 16 && c.Lo <= UINT64_MAX - 16) {
        const __m512i base = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_set_epi64x(int64_t(c.Hi), int64_t(c.Lo)));
        __m512i x0 = _mm512_add_epi64(base, inc0);
        __m512i x1 = _mm512_add_epi64(x0, four);
        __m512i x2 = _mm512_add_epi64(x1, four);
        __m512i x3 = _mm512_add_epi64(x2, four);
        x0 = _mm512_xor_si512(_mm512_shuffle_epi8(x0, swap), k[0]);
        x1 = _mm512_xor_si512(_mm512_shuffle_epi8(x1, swap), k[0]);
        x2 = _mm512_xor_si512(_mm512_shuffle_epi8(x2, swap), k[0]);
        x3 = _mm512_xor_si512(_mm512_shuffle_epi8(x3, swap), k[0]);
        for (int r = 1; r < nr; ++r) {
            x0 = _mm512_aesenc_epi128(x0, k[r]);
            x1 = _mm512_aesenc_epi128(x1, k[r]);
            x2 = _mm512_aesenc_epi128(x2, k[r]);
            x3 = _mm512_aesenc_epi128(x3, k[r]);
        }
        x0 = _mm512_aesenclast_epi128(x0, k[nr]);
        x1 = _mm512_aesenclast_epi128(x1, k[nr]);
        x2 = _mm512_aesenclast_epi128(x2, k[nr]);
        x3 = _mm512_aesenclast_epi128(x3, k[nr]);
        _mm512_storeu_si512(p, _mm512_xor_si512(_mm512_loadu_si512(p), x0));
        _mm512_storeu_si512(p + 64, _mm512_xor_si512(_mm512_loadu_si512(p + 64), x1));
        _mm512_storeu_si512(p + 128, _mm512_xor_si512(_mm512_loadu_si512(p + 128), x2));
        _mm512_storeu_si512(p + 192, _mm512_xor_si512(_mm512_loadu_si512(p + 192), x3));
        // One pass used counters up to Lo + 16, which becomes the new Lo.
        c.Lo += 16;
        p += 256;
        n -= 16;
    }
    platform::SecureZero(k, sizeof k);
    return n;
}

// Whole counter blocks; the counter is incremented before each use and the
// last keystream block is left in Ks.
AESNI void NiCtr(const uint32_t (*rk)[8], int nr, uint8_t* ctr, uint8_t* ks, uint8_t* p, size_t n) {
    __m128i k[15];
    LoadKeys(k, rk, nr);
    uint64_t hi, lo;
    // The 16-byte counter block is read as two big-endian halves.
    std::memcpy(&hi, ctr, 8);
    std::memcpy(&lo, ctr + 8, 8);
    TCounter c{__builtin_bswap64(hi), __builtin_bswap64(lo)};
    __m128i last = _mm_setzero_si128();
    // The wide path leaves at least one block for the loops below, which
    // keep the last keystream block.
    if (n > 16 && HasWideAes()) n = WideCtr(rk, nr, c, p, n - 1) + 1;
    for (; n >= 8; n -= 8, p += 128) {
        __m128i b0, b1, b2, b3, b4, b5, b6, b7;
        c.Inc();
        b0 = CounterBlock(c);
        c.Inc();
        b1 = CounterBlock(c);
        c.Inc();
        b2 = CounterBlock(c);
        c.Inc();
        b3 = CounterBlock(c);
        c.Inc();
        b4 = CounterBlock(c);
        c.Inc();
        b5 = CounterBlock(c);
        c.Inc();
        b6 = CounterBlock(c);
        c.Inc();
        b7 = CounterBlock(c);
        AES_8(_mm_aesenc_si128, _mm_aesenclast_si128)
        StoreU(p, _mm_xor_si128(LoadU(p), b0));
        StoreU(p + 16, _mm_xor_si128(LoadU(p + 16), b1));
        StoreU(p + 32, _mm_xor_si128(LoadU(p + 32), b2));
        StoreU(p + 48, _mm_xor_si128(LoadU(p + 48), b3));
        StoreU(p + 64, _mm_xor_si128(LoadU(p + 64), b4));
        StoreU(p + 80, _mm_xor_si128(LoadU(p + 80), b5));
        StoreU(p + 96, _mm_xor_si128(LoadU(p + 96), b6));
        StoreU(p + 112, _mm_xor_si128(LoadU(p + 112), b7));
        // Only the last block's keystream is kept; earlier ones are overwritten.
        last = b7;
    }
    for (; n; --n, p += 16) {
        c.Inc();
        last = EncOne(k, nr, CounterBlock(c));
        StoreU(p, _mm_xor_si128(LoadU(p), last));
    }
    // The counter is written back big-endian, so the next call resumes after the last counter
    // used.
    StoreU(ks, last);
    hi = __builtin_bswap64(c.Hi);
    lo = __builtin_bswap64(c.Lo);
    std::memcpy(ctr, &hi, 8);
    std::memcpy(ctr + 8, &lo, 8);
    platform::SecureZero(k, sizeof k);
}

// Encrypts a single block, reading keys straight from the rows without a stack copy that would
// need wiping.
AESNI void NiEncryptOne(const uint32_t (*rk)[8], int nr, const uint8_t* in, uint8_t* out) {
    __m128i b = _mm_xor_si128(LoadU(in), _mm_load_si128(reinterpret_cast<const __m128i*>(rk[0])));
    for (int r = 1; r < nr; ++r) b = _mm_aesenc_si128(b, _mm_load_si128(reinterpret_cast<const __m128i*>(rk[r])));
    StoreU(out, _mm_aesenclast_si128(b, _mm_load_si128(reinterpret_cast<const __m128i*>(rk[nr]))));
}

AESNI void NiDecryptOne(const uint32_t (*dk)[8], int nr, const uint8_t* in, uint8_t* out) {
    __m128i b = _mm_xor_si128(LoadU(in), _mm_load_si128(reinterpret_cast<const __m128i*>(dk[0])));
    for (int r = 1; r < nr; ++r) b = _mm_aesdec_si128(b, _mm_load_si128(reinterpret_cast<const __m128i*>(dk[r])));
    StoreU(out, _mm_aesdeclast_si128(b, _mm_load_si128(reinterpret_cast<const __m128i*>(dk[nr]))));
}
#undef AES_8
#endif

// --- OIDs ------------------------------------------------------------------------

const char* Pick(int32_t KeySize, const char* a, const char* b, const char* c) {
    // Key sizes other than 16, 24 and 32 bytes have no identifier and give nullptr.
    switch (KeySize) {
        case 16: return a;
        case 24: return b;
        case 32: return c;
        default: return nullptr;
    }
}

const char* OidECB(int32_t k) {
    return Pick(k, "2.16.840.1.101.3.4.1.1", "2.16.840.1.101.3.4.1.21", "2.16.840.1.101.3.4.1.41");
}
const char* OidCBC(int32_t k) {
    return Pick(k, "2.16.840.1.101.3.4.1.2", "2.16.840.1.101.3.4.1.22", "2.16.840.1.101.3.4.1.42");
}
const char* OidOFB(int32_t k) {
    return Pick(k, "2.16.840.1.101.3.4.1.3", "2.16.840.1.101.3.4.1.23", "2.16.840.1.101.3.4.1.43");
}
const char* OidCFB(int32_t k) {
    return Pick(k, "2.16.840.1.101.3.4.1.4", "2.16.840.1.101.3.4.1.24", "2.16.840.1.101.3.4.1.44");
}
const char* OidWrap(int32_t k) {
    return Pick(k, "2.16.840.1.101.3.4.1.5", "2.16.840.1.101.3.4.1.25", "2.16.840.1.101.3.4.1.45");
}
// These strings lie on the same private arc that PrivateOid builds.
const char* POidCBC(int32_t k) {
    return Pick(k, "1.3.6.1.4.1.12847.1.16", "1.3.6.1.4.1.12847.1.17", "1.3.6.1.4.1.12847.1.18");
}
const char* POidOFB(int32_t k) {
    return Pick(k, "1.3.6.1.4.1.12847.1.19", "1.3.6.1.4.1.12847.1.20", "1.3.6.1.4.1.12847.1.21");
}
const char* POidCFB(int32_t k) {
    return Pick(k, "1.3.6.1.4.1.12847.1.22", "1.3.6.1.4.1.12847.1.23", "1.3.6.1.4.1.12847.1.24");
}
const char* POidCTR(int32_t k) {
    return Pick(k, "1.3.6.1.4.1.12847.1.1", "1.3.6.1.4.1.12847.1.2", "1.3.6.1.4.1.12847.1.3");
}
const char* POidABC(int32_t k) {
    return Pick(k, "1.3.6.1.4.1.12847.1.4", "1.3.6.1.4.1.12847.1.5", "1.3.6.1.4.1.12847.1.6");
}
const char* POidPCFB(int32_t k) {
    return Pick(k, "1.3.6.1.4.1.12847.1.7", "1.3.6.1.4.1.12847.1.8", "1.3.6.1.4.1.12847.1.9");
}
const char* POidPiped(int32_t k) {
    return Pick(k, "1.3.6.1.4.1.12847.1.10", "1.3.6.1.4.1.12847.1.11", "1.3.6.1.4.1.12847.1.12");
}

template <class T>
TCipher* New() {
    return new T();
}

// Builds a class record named after the class and linked to its parent's record, so the records
// form the same tree as the classes. TAES_Wrap's record gives block size 8.
#define AES_CLASS(Name, Parent, Bs, Mode, Vs, Oid, POid) \
    const TCipherClassRec k##Name = {#Name, Parent, true, Bs, Mode, 1, "Rijndael", Vs, 32, 16, Oid, POid, New<Name>, sizeof(Name)};

AES_CLASS(TRijndael_ECB, TBlockCipher::ClassRef(), 16, cmECB, 0, OidECB, nullptr)
AES_CLASS(TRijndael_CFB, &kTRijndael_ECB, 16, cmCFB, 1, OidCFB, POidCFB)
AES_CLASS(TRijndael_OFB, &kTRijndael_CFB, 16, cmOFB, 1, OidOFB, POidOFB)
AES_CLASS(TRijndael_PCFB, &kTRijndael_CFB, 16, cmPCFB, 1, nullptr, POidPCFB)
AES_CLASS(TRijndael_PipedPCFB, &kTRijndael_ECB, 16, cmPipedPCFB, 2, nullptr, POidPiped)
AES_CLASS(TRijndael_ABC, &kTRijndael_ECB, 16, cmABC, 2, nullptr, POidABC)
AES_CLASS(TRijndael_CTR, &kTRijndael_ECB, 16, cmCTR, 1, nullptr, POidCTR)
AES_CLASS(TRijndael_CBC, &kTRijndael_ECB, 16, cmCBC, 1, OidCBC, POidCBC)
AES_CLASS(TAES_Wrap, &kTRijndael_ECB, 8, cmKeyWrap, 1, OidWrap, nullptr)
#undef AES_CLASS

}  // namespace

TCipherClass TRijndael_ECB::ClassRef() { return &kTRijndael_ECB; }
TCipherClass TRijndael_CFB::ClassRef() { return &kTRijndael_CFB; }
TCipherClass TRijndael_OFB::ClassRef() { return &kTRijndael_OFB; }
TCipherClass TRijndael_PCFB::ClassRef() { return &kTRijndael_PCFB; }
TCipherClass TRijndael_PipedPCFB::ClassRef() { return &kTRijndael_PipedPCFB; }
TCipherClass TRijndael_ABC::ClassRef() { return &kTRijndael_ABC; }
TCipherClass TRijndael_CTR::ClassRef() { return &kTRijndael_CTR; }
TCipherClass TRijndael_CBC::ClassRef() { return &kTRijndael_CBC; }
TCipherClass TAES_Wrap::ClassRef() { return &kTAES_Wrap; }

// Same order as MARAVEL_CX_REGISTER_FAMILY, with TAES_Wrap added last.
void RegisterRijndael() {
    RegisterCipherClass(TRijndael_ECB::ClassRef());
    RegisterCipherClass(TRijndael_ABC::ClassRef());
    RegisterCipherClass(TRijndael_CBC::ClassRef());
    RegisterCipherClass(TRijndael_CFB::ClassRef());
    RegisterCipherClass(TRijndael_CTR::ClassRef());
    RegisterCipherClass(TRijndael_OFB::ClassRef());
    RegisterCipherClass(TRijndael_PCFB::ClassRef());
    RegisterCipherClass(TRijndael_PipedPCFB::ClassRef());
    RegisterCipherClass(TAES_Wrap::ClassRef());
}

// --- TRijndael_ECB ----------------------------------------------------------------

TRijndael_ECB::~TRijndael_ECB() { TRijndael_ECB::CleanUp(); }

// FNr 0 marks that no key is set; the IV area is cleared together with the keys.
void TRijndael_ECB::CleanUp() {
    SecureWipe(FEncKey, sizeof FEncKey);
    SecureWipe(FDecKey, sizeof FDecKey);
    SecureWipe(FIVArea, sizeof FIVArea);
    FNr = 0;
}

void TRijndael_ECB::SetUp(const void* Key, int32_t Count, int32_t) {
    CleanUp();
    // Longer material than the largest key is refused like an empty one.
    if (Count <= 0 || Count > 32) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "Rijndael: Invalid key size - %d", int(Count));
        throw platform::Exception(msg);
    }
    // Material shorter than a key size is zero-padded up to it: 20 bytes give a 24-byte key with
    // four zero bytes, nk 6 and nr 12.
    uint8_t key[32] = {};
    std::memcpy(key, Key, size_t(Count));
    int nk, nr;
    if (Count <= 16) {
        nk = 4;
        nr = 10;
    } else if (Count <= 24) {
        nk = 6;
        nr = 12;
    } else {
        nk = 8;
        nr = 14;
    }
    uint32_t w[60];
    for (int i = 0; i < nk; ++i) w[i] = Ld(key + 4 * i);
    uint8_t rcon = 1;
    // Words needed: 4·(nr + 1), which is 44 for a 16-byte key and 60 for a 32-byte key, the size
    // of w.
    const int total = 4 * (nr + 1);
    auto subWord = [](uint32_t x) {
        return uint32_t(kT.S[B0(x)]) | uint32_t(kT.S[B1(x)]) << 8 | uint32_t(kT.S[B2(x)]) << 16 |
               uint32_t(kT.S[B3(x)]) << 24;
    };
    for (int i = nk; i < total; ++i) {
        uint32_t t = w[i - 1];
        if (i % nk == 0) {
            // With little-endian words, the right rotation by 8 bits is RotWord, moving byte 1 to
            // byte 0. rcon goes into byte 0 and doubles in the field each time.
            t = subWord((t >> 8) | (t << 24)) ^ rcon;
            rcon = GMul(rcon, 2);
        } else if (nk > 6 && i % nk == 4) {
            t = subWord(t);
        }
        w[i] = w[i - nk] ^ t;
    }
    for (int r = 0; r <= nr; ++r)
        for (int c = 0; c < 4; ++c) FEncKey[r][c] = w[4 * r + c];
    SecureWipe(key, sizeof key);
    // Decryption keys are stored in reverse order; the first and last are used unchanged.
    for (int c = 0; c < 4; ++c) {
        FDecKey[0][c] = FEncKey[nr][c];
        FDecKey[nr][c] = FEncKey[0][c];
    }
    for (int r = 1; r < nr; ++r)
        for (int c = 0; c < 4; ++c) {
            uint32_t x = FEncKey[nr - r][c];
            // InvMixColumns of each inner key: Td already includes IS, so feeding it S of each
            // byte leaves only the mixing. The result is the equivalent inverse schedule that both
            // TableDecrypt and aesdec expect.
            FDecKey[r][c] = kT.Td[0][kT.S[B0(x)]] ^ kT.Td[1][kT.S[B1(x)]] ^ kT.Td[2][kT.S[B2(x)]] ^
                            kT.Td[3][kT.S[B3(x)]];
        }
    SecureWipe(w, sizeof w);
    // Set last, so FNr is 0 whenever SetUp threw.
    FNr = nr;
}

void TRijndael_ECB::EncryptBlockToDst(void* Dst, const void* Src) {
#if defined(__x86_64__)
    // The path is chosen on each call; both paths read the same key arrays.
    if (UseAesNi()) {
        NiEncryptOne(FEncKey, FNr, static_cast<const uint8_t*>(Src), static_cast<uint8_t*>(Dst));
        return;
    }
#endif
    TableEncrypt(FEncKey, FNr, static_cast<const uint8_t*>(Src), static_cast<uint8_t*>(Dst));
}

void TRijndael_ECB::DecryptBlockToDst(void* Dst, const void* Src) {
#if defined(__x86_64__)
    if (UseAesNi()) {
        NiDecryptOne(FDecKey, FNr, static_cast<const uint8_t*>(Src), static_cast<uint8_t*>(Dst));
        return;
    }
#endif
    TableDecrypt(FDecKey, FNr, static_cast<const uint8_t*>(Src), static_cast<uint8_t*>(Dst));
}

// The qualified call bypasses any override of EncryptBlockToDst.
void TRijndael_ECB::EncryptBlock(void* Block) { TRijndael_ECB::EncryptBlockToDst(Block, Block); }

void TRijndael_ECB::DecryptBlock(void* Block) { TRijndael_ECB::DecryptBlockToDst(Block, Block); }

void TRijndael_ECB::EncryptBlocks(const uint8_t* In, uint8_t* Out, size_t N) {
#if defined(__x86_64__)
    if (UseAesNi()) {
        // The whole run goes to NiEcb, which batches eight blocks at a time.
        NiEcb(FEncKey, FNr, false, In, Out, N);
        return;
    }
#endif
    for (; N; --N, In += 16, Out += 16) TableEncrypt(FEncKey, FNr, In, Out);
}

void TRijndael_ECB::DecryptBlocks(const uint8_t* In, uint8_t* Out, size_t N) {
#if defined(__x86_64__)
    if (UseAesNi()) {
        NiEcb(FDecKey, FNr, true, In, Out, N);
        return;
    }
#endif
    for (; N; --N, In += 16, Out += 16) TableDecrypt(FDecKey, FNr, In, Out);
}

// Only whole blocks are processed: 40 bytes encrypt two blocks and leave the last 8 untouched, and
// fewer than 16 bytes do nothing.
void TRijndael_ECB::Encrypt(void* Buf, int32_t Count) {
    if (Count < 16) return;
    auto* p = static_cast<uint8_t*>(Buf);
    EncryptBlocks(p, p, size_t(Count / 16));
}

void TRijndael_ECB::Decrypt(void* Buf, int32_t Count) {
    if (Count < 16) return;
    auto* p = static_cast<uint8_t*>(Buf);
    DecryptBlocks(p, p, size_t(Count / 16));
}

void TRijndael_ECB::DoCreateClone(const TCipher& Source) {
    LockInstance();
    auto* src = dynamic_cast<const TRijndael_ECB*>(&Source);
    if (!src) {
        TCipher::DoCreateClone(Source);
        return;
    }
    // Copies keys, round count, keystream position, IV area and ratio, so the clone continues the
    // source's stream. A source of another class falls back to the base clone.
    FNr = src->FNr;
    std::memcpy(FEncKey, src->FEncKey, sizeof FEncKey);
    std::memcpy(FDecKey, src->FDecKey, sizeof FDecKey);
    FPos = src->FPos;
    std::memcpy(FIVArea, src->FIVArea, sizeof FIVArea);
    SetModeRatio(src->FModeRatio);
}

// --- CFB, OFB, PCFB -------------------------------------------------------------------

void TRijndael_CFB::DoCreate(const void* Key, int32_t Count, int32_t VectorSize) {
    // Sets ratio 16 before the ECB creation runs.
    SetModeRatio(16);
    TRijndael_ECB::DoCreate(Key, Count, VectorSize);
}

void TRijndael_PCFB::DoCreate(const void* Key, int32_t Count, int32_t VectorSize) {
    // Runs CFB's creation first, then lowers the ratio to 1, so PCFB encrypts one byte per block
    // encryption unless the ratio is changed later.
    TRijndael_CFB::DoCreate(Key, Count, VectorSize);
    SetModeRatio(1);
}

void TRijndael_PCFB::Encrypt(void* Buf, int32_t Count) { Crypt(static_cast<uint8_t*>(Buf), Count, false); }

void TRijndael_PCFB::Decrypt(void* Buf, int32_t Count) { Crypt(static_cast<uint8_t*>(Buf), Count, true); }

void TRijndael_PCFB::Crypt(uint8_t* P, int32_t Count, bool Decrypting) {
    // Ratios outside 1..15 fall back to 8. Example: ratio 1 and Count 3 cost three block
    // encryptions, each shifting the register left by one byte and appending one ciphertext byte.
    const int32_t r = (FModeRatio >= 1 && FModeRatio < 16) ? FModeRatio : 8;
    uint8_t* reg = FIVArea;
    uint8_t c[16];
    for (int32_t i = 0; i < Count;) {
        const int32_t seg = std::min(r, Count - i);
        EncryptBlock(reg);
        for (int32_t j = 0; j < seg; ++j) {
            uint8_t in = P[i + j];
            uint8_t out = in ^ reg[j];
            // The register takes the ciphertext in both directions: the output when encrypting,
            // the input when decrypting.
            c[j] = Decrypting ? in : out;
            P[i + j] = out;
        }
        std::memmove(reg, reg + seg, size_t(16 - seg));
        std::memcpy(reg + 16 - seg, c, size_t(seg));
        i += seg;
    }
    SecureWipe(c, sizeof c);
}

// --- PipedPCFB ------------------------------------------------------------------------

void TRijndael_PipedPCFB::Crypt(uint8_t* P, int32_t Count, bool Decrypting) {
    // The IV area holds three blocks: registers r1 and r2 at offsets 0 and 16, and scratch t at
    // 32.
    uint8_t* r1 = FIVArea;
    uint8_t* r2 = FIVArea + 16;
    uint8_t* t = FIVArea + 32;
    uint8_t k[16];
    // For each block, t = E(r1 + r2) and k = E(r1 + t), using 128-bit little-endian sums. The data
    // is XORed with k, r2 takes the ciphertext and r1 takes t. The return value serves as the
    // offset of the leftover bytes.
    const int32_t i = ForEachWholeBlock(Count, 16, [&](int32_t at) {
        std::memcpy(k, r1, 16);
        Add128(k, r2);
        EncryptBlockToDst(t, k);
        std::memcpy(k, r1, 16);
        Add128(k, t);
        EncryptBlock(k);
        if (Decrypting) {
            // Decrypting saves the ciphertext before the XOR replaces it; encrypting saves it
            // after.
            std::memcpy(r2, P + at, 16);
            XorBytes(P + at, k, 16);
        } else {
            XorBytes(P + at, k, 16);
            std::memcpy(r2, P + at, 16);
        }
        std::memcpy(r1, t, 16);
    });
    // For a tail under 16 bytes, the keystream E(r1 + t) is built in r1 itself, and r2 is not
    // updated.
    if (i < Count) {
        std::memcpy(k, r1, 16);
        Add128(k, r2);
        EncryptBlockToDst(t, k);
        Add128(r1, t);
        EncryptBlock(r1);
        XorBytes(P + i, r1, Count - i);
    }
    SecureWipe(k, sizeof k);
}

// --- ABC -------------------------------------------------------------------------------

void TRijndael_ABC::Encrypt(void* Buf, int32_t Count) {
    // Empty and negative counts are skipped.
    if (Count > 0) EncryptABC(static_cast<uint8_t*>(Buf), Count);
}

void TRijndael_ABC::Decrypt(void* Buf, int32_t Count) {
    if (Count > 0) DecryptABC(static_cast<uint8_t*>(Buf), Count);
}

// --- CTR -------------------------------------------------------------------------------

void TRijndael_CTR::Crypt(uint8_t* P, int32_t Count) {
    if (Count <= 0) return;
    uint8_t* ctr = FIVArea;
    uint8_t* ks = FIVArea + 16;
    int32_t i = 0;
    // FPos counts the bytes of Ks already used. Example: FPos 10 and Count 20 use Ks bytes 10..15
    // for the first 6 bytes and FPos wraps to 0. The remaining 14 bytes then take a new counter
    // block, leaving FPos at 14.
    if (FPos > 0 && FPos < 16) {
        const int32_t n = std::min(FPos + Count, 16) - FPos;
        XorBytes(P, ks + FPos, n);
        i = n;
        FPos += n;
        if (FPos == 16) FPos = 0;
    } else {
        // Any FPos outside 1..15 starts at a block boundary.
        FPos = 0;
    }
    const size_t blocks = size_t((Count - i) / 16);
    if (blocks) {
#if defined(__x86_64__)
        if (UseAesNi()) {
            NiCtr(FEncKey, FNr, ctr, ks, P + i, blocks);
        } else
#endif
        {
            for (size_t b = 0; b < blocks; ++b) {
                // The counter is incremented before each use, as in NiCtr, so both paths produce
                // the same keystream.
                IncCounterBE(ctr, 4);
                TableEncrypt(FEncKey, FNr, ctr, ks);
                XorBytes(P + i + 16 * int32_t(b), ks, 16);
            }
        }
        i += int32_t(blocks * 16);
    }
    // A partial block uses a fresh counter block, and its unused bytes stay in Ks for the next
    // call.
    if (i < Count) {
        IncCounterBE(ctr, 4);
        EncryptBlockToDst(ks, ctr);
        XorBytes(P + i, ks, Count - i);
        FPos = Count - i;
    }
}

// --- CBC -------------------------------------------------------------------------------

void TRijndael_CBC::Encrypt(void* Buf, int32_t Count) {
    if (Count <= 0) return;
    auto* p = static_cast<uint8_t*>(Buf);
    const size_t blocks = size_t(Count / 16);
#if defined(__x86_64__)
    // Calls with no whole block go straight to the tail.
    if (UseAesNi() && blocks) {
        NiCbcEncrypt(FEncKey, FNr, FIVArea, p, blocks);
    } else
#endif
    {
        if (blocks) TableCbcEncrypt(FEncKey, FNr, FIVArea, p, blocks);
    }
    // Leftover bytes go to CryptTail with the chaining value in FIVArea.
    if (Count % 16) CryptTail(p + 16 * blocks, Count % 16, FIVArea);
}

void TRijndael_CBC::Decrypt(void* Buf, int32_t Count) {
    if (Count <= 0) return;
    auto* p = static_cast<uint8_t*>(Buf);
    const size_t blocks = size_t(Count / 16);
#if defined(__x86_64__)
    if (UseAesNi() && blocks) {
        NiCbcDecrypt(FDecKey, FNr, FIVArea, p, blocks);
    } else
#endif
    {
        // Each ciphertext is saved before in-place decryption so it can become the next chaining
        // value.
        uint8_t saved[16];
        for (size_t b = 0; b < blocks; ++b) {
            std::memcpy(saved, p + 16 * b, 16);
            TableDecrypt(FDecKey, FNr, p + 16 * b, p + 16 * b);
            XorBytes(p + 16 * b, FIVArea, 16);
            std::memcpy(FIVArea, saved, 16);
        }
        SecureWipe(saved, sizeof saved);
    }
    if (Count % 16) CryptTail(p + 16 * blocks, Count % 16, FIVArea);
}

// --- Key wrap --------------------------------------------------------------------------

void TAES_Wrap::CleanUp() {
    // After the base wipe, the IV is reset to the fixed 8-byte initial value.
    TRijndael_ECB::CleanUp();
    static const uint8_t iv[8] = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};
    SetVectorBuf(iv, 8);
}

void TAES_Wrap::Encrypt(void* Buf, int32_t Count) {
    if (Count < 8) return;
    auto* r = static_cast<uint8_t*>(Buf);
    // Only whole 8-byte units are processed and trailing bytes are ignored. Example: 24 bytes give
    // n = 3, so six passes make 18 block encryptions.
    const uint32_t n = uint32_t(Count / 8);
    uint8_t b[16];
    std::memcpy(b, FIVArea, 8);  // A
    for (uint32_t j = 0; j <= 5; ++j) {
        for (uint32_t i = 1; i <= n; ++i) {
            // b[0..7] carries A from step to step, and b[8..15] takes the current unit.
            std::memcpy(b + 8, r + 8 * (i - 1), 8);
            EncryptBlock(b);
            // The step number t = n·j + i is XORed big-endian into A: n = 3, j = 1, i = 2 gives t
            // = 5 in the last byte.
            const uint64_t t = uint64_t(n) * j + i;
            for (int k = 0; k < 8; ++k) b[k] ^= uint8_t(t >> (8 * (7 - k)));
            std::memcpy(r + 8 * (i - 1), b + 8, 8);
        }
    }
    // The final A is left in FIVArea, not in the buffer.
    std::memcpy(FIVArea, b, 8);
    SecureWipe(b, sizeof b);
}

void TAES_Wrap::Decrypt(void* Buf, int32_t Count) {
    if (Count < 8) return;
    auto* r = static_cast<uint8_t*>(Buf);
    const uint32_t n = uint32_t(Count / 8);
    uint8_t b[16];
    std::memcpy(b, FIVArea, 8);
    // Undoes the passes in reverse: each step number is removed from A before that block is
    // decrypted.
    for (int j = 5; j >= 0; --j) {
        for (uint32_t i = n; i >= 1; --i) {
            const uint64_t t = uint64_t(n) * uint32_t(j) + i;
            for (int k = 0; k < 8; ++k) b[k] ^= uint8_t(t >> (8 * (7 - k)));
            std::memcpy(b + 8, r + 8 * (i - 1), 8);
            DecryptBlock(b);
            std::memcpy(r + 8 * (i - 1), b + 8, 8);
        }
    }
    // After unwrapping, FIVArea holds the recovered A.
    std::memcpy(FIVArea, b, 8);
    SecureWipe(b, sizeof b);
}

}  // namespace crypto
