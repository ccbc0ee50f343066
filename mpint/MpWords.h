#pragma once
// Products, squares and Montgomery reductions of 64-bit word arrays (least
// significant word first), the working form of the big-integer routines.
// Each comes in two forms: the processor's flag-free multiply with its two
// independent carry chains (BMI2 mulx, ADX adcx/adox), and a portable one.
// The form is chosen once per operation (WordAssemblyChosen) and passed down
// as the template argument X; the tests run both on the same inputs.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mpint::detail {

// Clears n words in a way the optimiser keeps.
inline void Wipe64(uint64_t* p, size_t n) {
    std::memset(p, 0, n * 8);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

// Whether the processor has mulx, adcx and adox.
bool CpuHasMulxAdx64();
// Whether the system saves the 512-bit vector and mask registers and the
// processor has every extension of Leaf7Ebx (bits of cpuid leaf 7's ebx:
// 16 AVX-512F, 21 IFMA, 31 VL).
bool CpuHasAvx512(uint32_t Leaf7Ebx);
// Switches the processor-specific word products off (false) or back on; the
// generic benchmark runs and the tests use it.
void SetWordAssemblyEnabled(bool Enabled);
// True when the processor has the instructions and they are enabled.
bool WordAssemblyChosen();

// t[0..n) += a[0..n) x b; returns the carry word.
template <bool X>
inline uint64_t MulAddRow(uint64_t* t, const uint64_t* a, size_t n, uint64_t b) {
    const size_t head = X ? n % 8 : n;
    unsigned __int128 c = 0;
    for (size_t j = 0; j < head; ++j) {
        c += (unsigned __int128)a[j] * b + t[j];
        t[j] = uint64_t(c);
        c >>= 64;
    }
    uint64_t hi = uint64_t(c);
#if defined(__x86_64__)
    if (X && n >= 8) {
        // Eight words a step: each low half joins its word through the carry
        // flag (adcx), the previous high half through the overflow flag
        // (adox); neither chain waits for the other. The counter is stepped
        // with lea and tested with jrcxz, which leave both flags alone.
        uint64_t* tp = t + head;
        const uint64_t* ap = a + head;
        size_t blocks = n / 8;
        uint64_t lo, h1;
#define MP_ROW_STEP(off, hnew, hold)                 \
    "mulx " #off "(%[a]), %[lo], %[" #hnew "]\n\t" \
    "adcx " #off "(%[t]), %[lo]\n\t"               \
    "adox %[" #hold "], %[lo]\n\t"                 \
    "movq %[lo], " #off "(%[t])\n\t"
        __asm__ volatile(
            "xorl %k[lo], %k[lo]\n\t"
            "1:\n\t"
            MP_ROW_STEP(0, h1, hi) MP_ROW_STEP(8, hi, h1) MP_ROW_STEP(16, h1, hi) MP_ROW_STEP(24, hi, h1)
            MP_ROW_STEP(32, h1, hi) MP_ROW_STEP(40, hi, h1) MP_ROW_STEP(48, h1, hi) MP_ROW_STEP(56, hi, h1)
            "leaq 64(%[a]), %[a]\n\t"
            "leaq 64(%[t]), %[t]\n\t"
            "leaq -1(%[n]), %[n]\n\t"
            "jrcxz 2f\n\t"
            "jmp 1b\n"
            "2:\n\t"
            "movl $0, %k[lo]\n\t"
            "adcx %[lo], %[hi]\n\t"
            "adox %[lo], %[hi]\n\t"
            : [t] "+r"(tp), [a] "+r"(ap), [n] "+c"(blocks), [hi] "+r"(hi), [lo] "=&r"(lo), [h1] "=&r"(h1)
            : "d"(b)
            : "cc", "memory");
#undef MP_ROW_STEP
    }
#endif
    return hi;
}

// r[0 .. n) := a + b (Sub: a - b); returns the carry (borrow) out. r may be
// a or b. On x86-64 one add-with-carry chain over four words a step (the
// loop counters are stepped with instructions that leave the carry alone).
template <bool Sub>
inline uint64_t AddSubWords(uint64_t* r, const uint64_t* a, const uint64_t* b, size_t n) {
#if defined(__x86_64__)
    size_t k1 = n % 4, k4 = n / 4;
    uint64_t c, t;
#define MP_ADDSUB_STEP(off)                         \
    "movq " #off "(%[a]), %[t]\n\t" MP_ADDSUB_OP " " #off "(%[b]), %[t]\n\t" \
    "movq %[t], " #off "(%[r])\n\t"
#define MP_ADDSUB_LOOP                                                                        \
    "testq %[k1], %[k1]\n\t"                                                                 \
    "jz 3f\n\t"                                                                              \
    "1:\n\t" MP_ADDSUB_STEP(0)                                                               \
    "leaq 8(%[a]), %[a]\n\tleaq 8(%[b]), %[b]\n\tleaq 8(%[r]), %[r]\n\t"                      \
    "decq %[k1]\n\t"                                                                         \
    "jnz 1b\n\t"                                                                             \
    "3:\n\t"                                                                                 \
    "jrcxz 5f\n\t"                                                                           \
    "4:\n\t" MP_ADDSUB_STEP(0) MP_ADDSUB_STEP(8) MP_ADDSUB_STEP(16) MP_ADDSUB_STEP(24)            \
    "leaq 32(%[a]), %[a]\n\tleaq 32(%[b]), %[b]\n\tleaq 32(%[r]), %[r]\n\t"                   \
    "leaq -1(%[k4]), %[k4]\n\t"                                                              \
    "jrcxz 5f\n\t"                                                                           \
    "jmp 4b\n\t"                                                                             \
    "5:\n\t"                                                                                 \
    "movl $0, %k[c]\n\t"                                                                     \
    "setc %b[c]\n\t"
    if (Sub) {
#define MP_ADDSUB_OP "sbbq"
        __asm__ volatile(MP_ADDSUB_LOOP
                         : [r] "+r"(r), [a] "+r"(a), [b] "+r"(b), [k1] "+r"(k1), [k4] "+c"(k4), [c] "=&r"(c),
                           [t] "=&r"(t)
                         :
                         : "cc", "memory");
#undef MP_ADDSUB_OP
    } else {
#define MP_ADDSUB_OP "adcq"
        __asm__ volatile(MP_ADDSUB_LOOP
                         : [r] "+r"(r), [a] "+r"(a), [b] "+r"(b), [k1] "+r"(k1), [k4] "+c"(k4), [c] "=&r"(c),
                           [t] "=&r"(t)
                         :
                         : "cc", "memory");
#undef MP_ADDSUB_OP
    }
#undef MP_ADDSUB_LOOP
#undef MP_ADDSUB_STEP
    return c;
#else
    unsigned __int128 c = 0;
    for (size_t i = 0; i < n; ++i) {
        c = Sub ? (unsigned __int128)a[i] - b[i] - c : (unsigned __int128)a[i] + b[i] + c;
        r[i] = uint64_t(c);
        c = (c >> 64) & 1;
    }
    return uint64_t(c);
#endif
}

// r (na + nb words, not overlapping a or b) := a x b, row by row.
template <bool X>
inline void MulRows(const uint64_t* a, size_t na, const uint64_t* b, size_t nb, uint64_t* r) {
    std::memset(r, 0, (na + nb) * 8);
    for (size_t i = 0; i < nb; ++i) r[i + na] = MulAddRow<X>(r + i, a, na, b[i]);
}

// r (2n words) := 2 r + the squares of the n words at a, word i's at word 2i
// (the cross products of a square, doubled, with the squares added).
inline void DoubleAddSquares(const uint64_t* a, size_t n, uint64_t* r) {
    uint64_t top = 0;
    unsigned __int128 c = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned __int128 sq = (unsigned __int128)a[i] * a[i];
        const uint64_t v0 = r[2 * i], v1 = r[2 * i + 1];
        c += (unsigned __int128)((v0 << 1) | top) + uint64_t(sq);
        r[2 * i] = uint64_t(c);
        c >>= 64;
        c += (unsigned __int128)((v1 << 1) | (v0 >> 63)) + uint64_t(sq >> 64);
        r[2 * i + 1] = uint64_t(c);
        c >>= 64;
        top = v1 >> 63;
    }
}

// r (2n words, not overlapping a) := a^2: the cross products once, doubled,
// then the squares of the words.
template <bool X>
inline void SqrRows(const uint64_t* a, size_t n, uint64_t* r) {
    std::memset(r, 0, 2 * n * 8);
    for (size_t i = 0; i + 1 < n; ++i) r[i + n] = MulAddRow<X>(r + 2 * i + 1, a + i + 1, n - 1 - i, a[i]);
    DoubleAddSquares(a, n, r);
}

// Montgomery reduction of T (2n words) by the odd M (n words), m0inv =
// -M^-1 mod 2^64: afterwards T[n .. 2n) plus the returned top word (0 or 1)
// times 2^(64n) is T / 2^(64n) mod M, below 2M when T was below M 2^(64n).
template <bool X>
inline uint64_t RedcRows(uint64_t* T, const uint64_t* M, size_t n, uint64_t m0inv) {
    uint64_t extra = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t q = T[i] * m0inv;
        const uint64_t c = MulAddRow<X>(T + i, M, n, q);
        unsigned __int128 s = (unsigned __int128)T[i + n] + c + extra;
        T[i + n] = uint64_t(s);
        extra = uint64_t(s >> 64);
    }
    return extra;
}

}  // namespace mpint::detail

namespace mpint::detail {

// Montgomery product in one pass per word of b (the coarsely integrated
// operand scanning form): out (n words) plus the returned top word := a x b
// / 2^(64n) mod M, below 2M, for a and b below M. T is scratch of n + 3
// words; out may be a or b. With X and n a multiple of four, four words of
// the running sum stay in registers while both products are added to them,
// each through its own pair of carry chains.
template <bool X>
inline uint64_t MontMulFused(const uint64_t* a, const uint64_t* b, const uint64_t* M, size_t n, uint64_t m0inv,
                             uint64_t* T, uint64_t* out) {
    uint64_t* t = T + 1;  // t[-1] takes the word shifted out
    std::memset(T, 0, (n + 3) * 8);
#if defined(__x86_64__)
    if (X && n % 4 == 0) {
        for (size_t i = 0; i < n; ++i) {
            uint64_t bi = b[i];
            uint64_t q = (t[0] + a[0] * bi) * m0inv;
            uint64_t* tp = t;
            const uint64_t* ap = a;
            const uint64_t* mp = M;
            size_t blocks = n / 4;
            uint64_t hA = 0, hM = 0, r0, r1, r2, r3, lo, ht;
            __asm__ volatile(
                "1:\n\t"
                "movq %[bi], %%rdx\n\t"
                "mulx 0(%[a]), %[r0], %[ht]\n\t"
                "adcx 0(%[t]), %[r0]\n\t"
                "adox %[hA], %[r0]\n\t"
                "mulx 8(%[a]), %[r1], %[hA]\n\t"
                "adcx 8(%[t]), %[r1]\n\t"
                "adox %[ht], %[r1]\n\t"
                "mulx 16(%[a]), %[r2], %[ht]\n\t"
                "adcx 16(%[t]), %[r2]\n\t"
                "adox %[hA], %[r2]\n\t"
                "mulx 24(%[a]), %[r3], %[hA]\n\t"
                "adcx 24(%[t]), %[r3]\n\t"
                "adox %[ht], %[r3]\n\t"
                "movl $0, %k[lo]\n\t"
                "adcx %[lo], %[hA]\n\t"
                "adox %[lo], %[hA]\n\t"
                "movq %[q], %%rdx\n\t"
                "mulx 0(%[m]), %[lo], %[ht]\n\t"
                "adcx %[lo], %[r0]\n\t"
                "adox %[hM], %[r0]\n\t"
                "mulx 8(%[m]), %[lo], %[hM]\n\t"
                "adcx %[lo], %[r1]\n\t"
                "adox %[ht], %[r1]\n\t"
                "mulx 16(%[m]), %[lo], %[ht]\n\t"
                "adcx %[lo], %[r2]\n\t"
                "adox %[hM], %[r2]\n\t"
                "mulx 24(%[m]), %[lo], %[hM]\n\t"
                "adcx %[lo], %[r3]\n\t"
                "adox %[ht], %[r3]\n\t"
                "movl $0, %k[lo]\n\t"
                "adcx %[lo], %[hM]\n\t"
                "adox %[lo], %[hM]\n\t"
                "movq %[r0], -8(%[t])\n\t"
                "movq %[r1], 0(%[t])\n\t"
                "movq %[r2], 8(%[t])\n\t"
                "movq %[r3], 16(%[t])\n\t"
                "leaq 32(%[a]), %[a]\n\t"
                "leaq 32(%[m]), %[m]\n\t"
                "leaq 32(%[t]), %[t]\n\t"
                "decq %[n]\n\t"
                "jnz 1b\n\t"
                : [t] "+r"(tp), [a] "+r"(ap), [m] "+r"(mp), [n] "+r"(blocks), [hA] "+r"(hA), [hM] "+r"(hM),
                  [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [lo] "=&r"(lo), [ht] "=&r"(ht)
                : [bi] "m"(bi), [q] "m"(q)
                : "rdx", "cc", "memory");
            unsigned __int128 s = (unsigned __int128)t[n] + hA + hM;
            t[n - 1] = uint64_t(s);
            t[n] = uint64_t(s >> 64);
        }
        std::memcpy(out, t, n * 8);
        return t[n];
    }
#endif
    for (size_t i = 0; i < n; ++i) {
        const uint64_t bi = b[i];
        unsigned __int128 c = (unsigned __int128)a[0] * bi + t[0];
        const uint64_t q = uint64_t(c) * m0inv;
        unsigned __int128 d = (unsigned __int128)q * M[0] + uint64_t(c);
        c >>= 64;
        d >>= 64;
        for (size_t j = 1; j < n; ++j) {
            c += (unsigned __int128)a[j] * bi + t[j];
            d += (unsigned __int128)q * M[j] + uint64_t(c);
            c >>= 64;
            t[j - 1] = uint64_t(d);
            d >>= 64;
        }
        unsigned __int128 s = (unsigned __int128)t[n] + uint64_t(c) + uint64_t(d);
        t[n - 1] = uint64_t(s);
        t[n] = uint64_t(s >> 64);
    }
    std::memcpy(out, t, n * 8);
    return t[n];
}

}  // namespace mpint::detail

// ---------------------------------------------------------------- eight-word blocks
// The forms below (MpWordBlocks.cpp, generated by MpWordBlocks.py) keep eight
// running words of the result in registers while an 8 x 8 block of word
// products is added to them (each row of the block through the two carry
// chains, both closed at the row's end), so that the result in memory is
// read and written once per eight products. They need the processor's
// mulx/adx and a length that is a multiple of eight.

namespace mpint::detail {

// r (16 words) := a x b (8 words each; r overlaps neither).
void Mul8x8X(const uint64_t* a, const uint64_t* b, uint64_t* r);
// r (16 words) := the cross products a[j] a[k] (j < k) of the eight words
// at a, each once, at word j + k.
void CrossProducts8X(const uint64_t* a, uint64_t* r);
// t[0 .. len + 8) += Q[0] A + Q[1] A 2^64 + ... + Q[7] A 2^448 + cin
// 2^(64 len), for the len words at A (a positive multiple of eight); returns
// the carry word at t[len + 8].
uint64_t MulAddBlocks8X(uint64_t* t, const uint64_t* Q, const uint64_t* A, size_t len, uint64_t cin);
// RedcRows<true> for n a multiple of eight: the quotients of eight words of
// T are found with the first eight words of M, then the rest of M is added
// in 8 x 8 blocks with those quotients. The words of T below n are left as
// they were (RedcRows clears them).
uint64_t RedcBlocksX(uint64_t* T, const uint64_t* M, size_t n, uint64_t m0inv);
// DoubleAddSquares for n a positive multiple of four: the doubling and the
// squares run on the two carry chains.
void DoubleAddSquaresX(const uint64_t* a, size_t n, uint64_t* r);
// SqrRows<true> for sixteen words, in one piece.
void Sqr16X(const uint64_t* a, uint64_t* r);
// SqrRows<true> for n a multiple of eight: the cross products within each
// eight words, then those between them in blocks, then doubled with the
// squares of the words added.
void SqrBlocksX(const uint64_t* a, size_t n, uint64_t* r);

}  // namespace mpint::detail

namespace mpint::detail {

#if defined(__x86_64__)
// Montgomery product (and square) of eight words by product scanning on the
// base instruction set (mulq), unrolled: out := a b / 2^512 mod M for a and b
// below M, m0inv = -M^-1 mod 2^64; the last subtraction is chosen by a
// conditional move. T is scratch of 16 words; out may be a or b.
void MontMulScan8(const uint64_t* a, const uint64_t* b, const uint64_t* M, uint64_t m0inv, uint64_t* T,
                  uint64_t* out);
void MontSqrScan8(const uint64_t* a, const uint64_t* M, uint64_t m0inv, uint64_t* T, uint64_t* out);
#endif

// r (na + nb words, overlapping neither) := a x b for na and nb multiples of
// eight, eight words of b at a time in register blocks.
inline void MulBlocksX(const uint64_t* a, size_t na, const uint64_t* b, size_t nb, uint64_t* r) {
    std::memset(r, 0, (na + nb) * 8);
    uint64_t cin = 0;
    for (size_t i = 0; i < nb; i += 8) cin = MulAddBlocks8X(r + i, b + i, a, na, cin);
}

}  // namespace mpint::detail
