#pragma once
// Portable arithmetic on fixed-size 64-bit words for the prime-curve fields:
// carry steps, schoolbook products and squares of N words, and the limbs of
// the 2^521 - 1 field. Used by the field forms of MpECField.h; included only
// by the curve code.
#include <cstdint>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace mpint::ecfast {

using u64 = uint64_t;
using u128 = unsigned __int128;

// The field operations are forced inline into the point formulas, where the
// speed is made. Not under AddressSanitizer: there the compiler's own choice
// holds, since every forced copy is instrumented again (several minutes of
// compiling and over a gigabyte of memory per curve file); the instrumented
// code is the same, called instead of inlined.
#if defined(__SANITIZE_ADDRESS__)
#define MP_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MP_SANITIZED_BUILD 1
#endif
#endif
#if defined(MP_SANITIZED_BUILD)
#define MP_INLINE inline
#else
#define MP_INLINE inline __attribute__((always_inline))
#endif

// All ones when x is zero, else zero; no branch.
inline u64 ZeroMask(u64 x) { return u64(0) - (u64(1) ^ ((x | (u64(0) - x)) >> 63)); }
inline u64 EqualMask(u64 a, u64 b) { return ZeroMask(a ^ b); }

// Word additions and subtractions with carry, as single adc/sbb steps.
#if defined(__x86_64__)
MP_INLINE u64 AddC(u64 a, u64 b, unsigned char& c) {
    unsigned long long r;
    c = _addcarry_u64(c, a, b, &r);
    return r;
}
MP_INLINE u64 SubB(u64 a, u64 b, unsigned char& c) {
    unsigned long long r;
    c = _subborrow_u64(c, a, b, &r);
    return r;
}
#else
MP_INLINE u64 AddC(u64 a, u64 b, unsigned char& c) {
    u128 s = u128(a) + b + c;
    c = (unsigned char)(s >> 64);
    return u64(s);
}
MP_INLINE u64 SubB(u64 a, u64 b, unsigned char& c) {
    u128 d = u128(a) - b - c;
    c = (unsigned char)(d >> 64) & 1;
    return u64(d);
}
#endif

// row (k + 1 words) := a (k words) b; k is a constant after unrolling.
MP_INLINE void MulRow(const u64* a, u64 b, u64* row, int k) {
    u64 hi[16];
    for (int j = 0; j < k; ++j) {
        u128 p = u128(a[j]) * b;
        row[j] = u64(p);
        hi[j] = u64(p >> 64);
    }
    unsigned char c = 0;
    for (int j = 1; j < k; ++j) row[j] = AddC(row[j], hi[j - 1], c);
    row[k] = hi[k - 1] + c;  // the product fits in k + 1 words
}
template <int K>
MP_INLINE void MulRow(const u64* a, u64 b, u64* row) {
    MulRow(a, b, row, K);
}

// t[0..K] := t[0..K-1] + row (K + 1 words); t[K] is not read.
template <int K>
MP_INLINE void AddRow(u64* t, const u64* row) {
    unsigned char c = 0;
    for (int j = 0; j < K; ++j) t[j] = AddC(t[j], row[j], c);
    t[K] = row[K] + c;  // no carry out: the sum is a partial product
}

// t (2N words) := a b.
template <int N>
MP_INLINE void Product(const u64* a, const u64* b, u64* t) {
    MulRow<N>(a, b[0], t);
    for (int i = 1; i < N; ++i) {
        u64 row[N + 1];
        MulRow<N>(a, b[i], row);
        AddRow<N>(t + i, row);
    }
}

// t (2N words) := a^2: the products below the diagonal once, doubled, then the squares.
template <int N>
MP_INLINE void Square(const u64* a, u64* t) {
    t[0] = 0;
    MulRow<N - 1>(a + 1, a[0], t + 1);
    for (int i = 1; i < N - 1; ++i) {
        const int k = N - 1 - i;
        u64 row[N];
        MulRow(a + i + 1, a[i], row, k);
        unsigned char c = 0;
        for (int j = 0; j < k; ++j) t[2 * i + 1 + j] = AddC(t[2 * i + 1 + j], row[j], c);
        t[N + i] = row[k] + c;
    }
    t[2 * N - 1] = 0;
    unsigned char c = 0;
    for (int i = 1; i < 2 * N; ++i) t[i] = AddC(t[i], t[i], c);  // t[0] is zero
    c = 0;
    for (int i = 0; i < N; ++i) {
        u128 sq = u128(a[i]) * a[i];
        t[2 * i] = AddC(t[2 * i], u64(sq), c);
        t[2 * i + 1] = AddC(t[2 * i + 1], u64(sq >> 64), c);
    }
}

// Arithmetic modulo 2^521 - 1 on nine limbs of 58 bits (the top one 57
// bits wide), limb k weighing 2^(58 k). Products gather in 128-bit sums with
// no carry chains; 2^522 is 2 modulo the prime, so the upper half of a product
// folds down doubled. Results are "loose": limbs below 2^58 + 2^7 (the top one
// below 2^57 + 2^7), the value any residue below 2^522; Canonical gives the
// residue in [0, P).
struct TP521 {
    static constexpr u64 M58 = (u64(1) << 58) - 1, M57 = (u64(1) << 57) - 1;

    // One carry pass from the 128-bit sums, the overflow above 2^521 folded into limb 0.
    static MP_INLINE void Carry(u128* t, u64* r) {
        for (int i = 0; i < 8; ++i) {
            t[i + 1] += t[i] >> 58;
            r[i] = u64(t[i]) & M58;
        }
        u64 top = u64(t[8] >> 57);  // below 2^64: every sum is below 2^121
        r[8] = u64(t[8]) & M57;
        r[0] += top;
        r[1] += r[0] >> 58;
        r[0] &= M58;
    }
    // Loose limbs from limbs below 2^62: one carry pass, the top folded.
    static MP_INLINE void Loose(u64* r) {
        for (int i = 0; i < 8; ++i) {
            r[i + 1] += r[i] >> 58;
            r[i] &= M58;
        }
        u64 top = r[8] >> 57;
        r[8] &= M57;
        r[0] += top;
        r[1] += r[0] >> 58;
        r[0] &= M58;
    }
    static MP_INLINE void Mul(const u64* a, const u64* b, u64* r) {
        u64 b2[9];
        for (int i = 0; i < 9; ++i) b2[i] = b[i] << 1;
        u128 t[9] = {};
#pragma GCC unroll 9
        for (int i = 0; i < 9; ++i)
#pragma GCC unroll 9
            for (int j = 0; j < 9; ++j) {
                if (i + j < 9) t[i + j] += u128(a[i]) * b[j];
                else t[i + j - 9] += u128(a[i]) * b2[j];
            }
        Carry(t, r);
    }
    static MP_INLINE void Sqr(const u64* a, u64* r) {
        u64 a2[9], a4[9];
        for (int i = 0; i < 9; ++i) {
            a2[i] = a[i] << 1;
            a4[i] = a[i] << 2;
        }
        u128 t[9] = {};
#pragma GCC unroll 9
        for (int i = 0; i < 9; ++i)
#pragma GCC unroll 9
            for (int j = i; j < 9; ++j) {
                // off the diagonal twice; above 2^522 twice more
                const u64* m = i == j ? (i + j < 9 ? a : a2) : (i + j < 9 ? a2 : a4);
                t[(i + j) % 9] += u128(m[i]) * a[j];
            }
        Carry(t, r);
    }
    static MP_INLINE void Add(const u64* a, const u64* b, u64* r) {
        for (int i = 0; i < 9; ++i) r[i] = a[i] + b[i];
        Loose(r);
    }
    // a - b as a + (2P - b): every limb of 2P exceeds the loose limbs of b.
    static MP_INLINE void Sub(const u64* a, const u64* b, u64* r) {
        for (int i = 0; i < 8; ++i) r[i] = a[i] + ((M58 << 1) - b[i]);
        r[8] = a[8] + ((M57 << 1) - b[8]);
        Loose(r);
    }
    // r := the residue of loose a in [0, P), limbs exact.
    static MP_INLINE void Canonical(const u64* a, u64* r) {
        for (int i = 0; i < 9; ++i) r[i] = a[i];
        Loose(r);  // now below 2^521 + 2^7
        Loose(r);  // below 2^521, or P itself: P maps to 0
        u64 all = r[8] ^ M57;
        for (int i = 0; i < 8; ++i) all |= r[i] ^ M58;
        u64 keep = ~ZeroMask(all);
        for (int i = 0; i < 9; ++i) r[i] &= keep;
    }
    // limbs from the nine words of a residue, and back
    static void FromWords(const u64* w, u64* r) {
        for (int k = 0; k < 9; ++k) {
            uint32_t bit = 58 * k, i = bit / 64, sh = bit % 64;
            u64 v = w[i] >> sh;
            if (sh > 6 && i + 1 < 9) v |= w[i + 1] << (64 - sh);
            r[k] = v & (k == 8 ? M57 : M58);
        }
    }
    static void ToWords(const u64* a, u64* w) {
        for (int i = 0; i < 9; ++i) w[i] = 0;
        for (int k = 0; k < 9; ++k) {
            uint32_t bit = 58 * k, i = bit / 64, sh = bit % 64;
            w[i] |= a[k] << sh;
            if (sh > 6 && i + 1 < 9) w[i + 1] |= a[k] >> (64 - sh);
        }
    }
};

}  // namespace mpint::ecfast
