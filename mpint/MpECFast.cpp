// Scalar multiplication on the NIST prime curves (a = -3) on fixed-size
// 64-bit words: Montgomery field arithmetic, signed fixed windows of five
// bits with table lookups that touch every entry, and a table of multiples of
// the base point built once per curve. The sequence of field operations does
// not depend on the scalar's value, only on its window count. Four-word
// products (P-256's with its own reduction) are assembly on processors with
// BMI2 and ADX.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#if defined(__x86_64__)
#include <cpuid.h>
#include <x86intrin.h>
#endif
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "mpint/MpEC_NISTCurves.h"
#include "mpint/MpInternal.h"

namespace mpint {
using namespace detail;

namespace {

using u64 = uint64_t;
using u128 = unsigned __int128;

constexpr uint32_t WindowBits = 5;
constexpr uint32_t TableSize = 1u << (WindowBits - 1);  // multiples 1..16

// All ones when x is zero, else zero; no branch.
inline u64 ZeroMask(u64 x) { return u64(0) - (u64(1) ^ ((x | (u64(0) - x)) >> 63)); }
inline u64 EqualMask(u64 a, u64 b) { return ZeroMask(a ^ b); }

// How a field keeps its elements and reduces a double-width product.
enum class TForm {
    Montgomery,     // a R mod P, word-by-word Montgomery reduction
    MontgomeryP256, // the same, with the P-256 prime's words folded in
    P256Assembly,   // P-256's elements as above, every operation in assembly
                    // (chosen only where the processor has BMI2 and ADX)
    Mersenne521     // residues modulo 2^521 - 1 on 58-bit limbs (TP521)
};

// Digit width over the base point's table: seven bits for P-256 (64 affine
// multiples a window, 38 additions for a 256-bit scalar, a table of 152 KB),
// five for the other fields.
constexpr uint32_t BaseWindowBits(TForm Form) {
    return Form == TForm::MontgomeryP256 || Form == TForm::P256Assembly ? 7 : WindowBits;
}

#define MP_INLINE inline __attribute__((always_inline))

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

#if defined(__x86_64__)
// The processor's flag-free multiply and its two independent carry chains
// (BMI2 and ADX), which the four-word products below need.
std::atomic<bool> GFieldAssemblyEnabled{true};
bool CpuHasMulxAdx() {
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
        return ((b >> 8) & 1) != 0 && ((b >> 19) & 1) != 0;  // BMI2, ADX
    }();
    return has;
}
MP_INLINE bool UseFieldAssembly() { return CpuHasMulxAdx() && GFieldAssemblyEnabled.load(std::memory_order_relaxed); }

// 256-bit integer vectors, with the system saving their registers.
bool CpuHasAvx2() {
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d) || !((c >> 27) & 1)) return false;  // OSXSAVE
        unsigned lo, hi;
        __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        if ((lo & 6) != 6) return false;  // SSE and AVX state
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
        return ((b >> 5) & 1) != 0;
    }();
    return has;
}

// xy (8 words) := the affine entry mag of count four-word entries (1-based;
// 0 gives zeros), every entry read, in two 256-bit lanes.
__attribute__((target("avx2"))) void LookupAffine4Avx2(const u64* table, uint32_t count, uint32_t mag, u64* xy) {
    __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    const __m256i want = _mm256_set1_epi32(int(mag)), one = _mm256_set1_epi32(1);
    __m256i j = one;
    for (uint32_t i = 0; i < count; ++i, table += 8) {
        const __m256i m = _mm256_cmpeq_epi32(j, want);
        lo = _mm256_or_si256(lo, _mm256_and_si256(m, _mm256_loadu_si256((const __m256i*)table)));
        hi = _mm256_or_si256(hi, _mm256_and_si256(m, _mm256_loadu_si256((const __m256i*)(table + 4))));
        j = _mm256_add_epi32(j, one);
    }
    _mm256_storeu_si256((__m256i*)xy, lo);
    _mm256_storeu_si256((__m256i*)(xy + 4), hi);
    _mm256_zeroupper();
}

// The four-word products below are written from a few pieces of assembly
// text; register names are passed without their prefix.
//
// A0..A5 += rdx * SRC[0..3]: low halves on one carry chain (adcx), high
// halves on the other (adox), both chains then closed into A4 and A5. The
// flags must be clear on entry.
#define MP_MULADD_ROW(SRC, A0, A1, A2, A3, A4, A5)                                  \
    "mulxq 0(" SRC "), %%rax, %%rcx\n\t"                                            \
    "adcxq %%rax, %%" A0 "\n\t"                                                     \
    "adoxq %%rcx, %%" A1 "\n\t"                                                     \
    "mulxq 8(" SRC "), %%rax, %%rcx\n\t"                                            \
    "adcxq %%rax, %%" A1 "\n\t"                                                     \
    "adoxq %%rcx, %%" A2 "\n\t"                                                     \
    "mulxq 16(" SRC "), %%rax, %%rcx\n\t"                                           \
    "adcxq %%rax, %%" A2 "\n\t"                                                     \
    "adoxq %%rcx, %%" A3 "\n\t"                                                     \
    "mulxq 24(" SRC "), %%rax, %%rcx\n\t"                                           \
    "adcxq %%rax, %%" A3 "\n\t"                                                     \
    "adoxq %%rcx, %%" A4 "\n\t"                                                     \
    "movl $0, %%eax\n\t"                                                            \
    "adcxq %%rax, %%" A4 "\n\t"                                                     \
    "adoxq %%rax, %%" A5 "\n\t"                                                     \
    "adcxq %%rax, %%" A5 "\n\t"
// One word of b: A0..A5 := A0..A4 + a b[OFF / 8] (A5 starts at zero).
#define MP_PRODUCT_ROUND(OFF, A0, A1, A2, A3, A4, A5)                               \
    "movq " OFF "(%[b]), %%rdx\n\t"                                                 \
    "xorl %%" A5 "d, %%" A5 "d\n\t" MP_MULADD_ROW("%[a]", A0, A1, A2, A3, A4, A5)
// A0..A5 += m n with m = A0 (-n^-1 mod 2^64), the words of n at %[n] and
// -n^-1 right after them: A0 becomes zero.
#define MP_REDUCE_ROUND(A0, A1, A2, A3, A4, A5)                                     \
    "movq %%" A0 ", %%rdx\n\t"                                                      \
    "imulq 32(%[n]), %%rdx\n\t"                                                     \
    "xorl %%eax, %%eax\n\t" MP_MULADD_ROW("%[n]", A0, A1, A2, A3, A4, A5)
// For P-256 (-P^-1 = 1, so m = A0): m P = m 2^96 - m + m (2^64 - 2^32 + 1)
// 2^192. A0 - m is zero; m 2^96 goes into A1 and A2, the low word of
// m (2^64 - 2^32 + 1) into A3, and THEN adds its high word (rcx) and the
// carry above A3.
#define MP_REDUCE_ROUND_P256(A0, A1, A2, A3, THEN)                                 \
    "movq %%" A0 ", %%rdx\n\t"                                                      \
    "mulxq %[p3], %%rax, %%rcx\n\t"                                                 \
    "shlq $32, %%" A0 "\n\t"                                                        \
    "shrq $32, %%rdx\n\t"                                                           \
    "addq %%" A0 ", %%" A1 "\n\t"                                                   \
    "adcq %%rdx, %%" A2 "\n\t"                                                      \
    "adcq %%rax, %%" A3 "\n\t" THEN
// ... into A4 with the carry on into A5 (the product's rounds)
#define MP_INTO(A4, A5) "adcq %%rcx, %%" A4 "\n\tadcq $0, %%" A5 "\n\t"
// ... as the window's new top word, in W (the square's rounds)
#define MP_AS_TOP(W) "adcq $0, %%rcx\n\tmovq %%rcx, %%" W "\n\t"
// r := TOP:A3..A0 less the modulus P0..P3 when that does not borrow, else
// A3..A0, by conditional moves; T0..T3 are scratch.
#define MP_SUBTRACT_ONCE(A0, A1, A2, A3, TOP, T0, T1, T2, T3, P0, P1, P2, P3)      \
    "movq %%" A0 ", %%" T0 "\n\t"                                                   \
    "movq %%" A1 ", %%" T1 "\n\t"                                                   \
    "movq %%" A2 ", %%" T2 "\n\t"                                                   \
    "movq %%" A3 ", %%" T3 "\n\t"                                                   \
    "subq " P0 ", %%" T0 "\n\t"                                                     \
    "sbbq " P1 ", %%" T1 "\n\t"                                                     \
    "sbbq " P2 ", %%" T2 "\n\t"                                                     \
    "sbbq " P3 ", %%" T3 "\n\t"                                                     \
    "sbbq $0, %%" TOP "\n\t"                                                        \
    "cmovcq %%" A0 ", %%" T0 "\n\t"                                                 \
    "cmovcq %%" A1 ", %%" T1 "\n\t"                                                 \
    "cmovcq %%" A2 ", %%" T2 "\n\t"                                                 \
    "cmovcq %%" A3 ", %%" T3 "\n\t"                                                 \
    "movq %%" T0 ", 0(%[r])\n\t"                                                    \
    "movq %%" T1 ", 8(%[r])\n\t"                                                    \
    "movq %%" T2 ", 16(%[r])\n\t"                                                   \
    "movq %%" T3 ", 24(%[r])\n\t"
#define MP_ZERO_WORDS                                                                \
    "xorl %%r8d, %%r8d\n\t"                                                         \
    "xorl %%r9d, %%r9d\n\t"                                                         \
    "xorl %%r10d, %%r10d\n\t"                                                       \
    "xorl %%r11d, %%r11d\n\t"                                                       \
    "xorl %%r12d, %%r12d\n\t"

// r := a b / 2^256 mod P-256 (a, b below P; r may alias either). Four rounds
// of one word of b, each adding a b[i] and then clearing the lowest word m by
// adding m P (the Montgomery factor -P^-1 mod 2^64 is 1); the registers
// holding the sum turn by one word a round. The sum stays below 2 P: one
// subtraction, kept or not by conditional moves, ends it.
void MulP256(const u64* a, const u64* b, u64* r) {
    static const u64 kP1 = 0x00000000FFFFFFFFull, kP3 = 0xFFFFFFFF00000001ull;
    __asm__ volatile(
        MP_ZERO_WORDS
        MP_PRODUCT_ROUND("0", "r8", "r9", "r10", "r11", "r12", "r13")
        MP_REDUCE_ROUND_P256("r8", "r9", "r10", "r11", MP_INTO("r12", "r13"))
        MP_PRODUCT_ROUND("8", "r9", "r10", "r11", "r12", "r13", "r8")
        MP_REDUCE_ROUND_P256("r9", "r10", "r11", "r12", MP_INTO("r13", "r8"))
        MP_PRODUCT_ROUND("16", "r10", "r11", "r12", "r13", "r8", "r9")
        MP_REDUCE_ROUND_P256("r10", "r11", "r12", "r13", MP_INTO("r8", "r9"))
        MP_PRODUCT_ROUND("24", "r11", "r12", "r13", "r8", "r9", "r10")
        MP_REDUCE_ROUND_P256("r11", "r12", "r13", "r8", MP_INTO("r9", "r10"))
        MP_SUBTRACT_ONCE("r12", "r13", "r8", "r9", "r10", "rax", "rcx", "rdx", "r14", "$-1", "%[p1]", "$0", "%[p3]")
        :
        : [a] "r"(a), [b] "r"(b), [r] "r"(r), [p1] "m"(kP1), [p3] "m"(kP3)
        : "rax", "rcx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "cc", "memory");
}

// r := a^2 / 2^256 mod P-256 (a below P; r may alias a): the products off the
// diagonal once, doubled, the squares added; then the low half cleared word
// by word in a window of four registers (each round's top word is the
// product's high word and its carry) and the high half added.
void SqrP256(const u64* a, u64* r) {
    static const u64 kP1 = 0x00000000FFFFFFFFull, kP3 = 0xFFFFFFFF00000001ull;
    __asm__ volatile(
        // a0 (a1 a2 a3) into r9..r12, a1 (a2 a3) and a2 a3 added: r9..r14
        "movq 0(%[a]), %%rdx\n\t"
        "mulxq 8(%[a]), %%r9, %%r10\n\t"
        "mulxq 16(%[a]), %%rax, %%r11\n\t"
        "addq %%rax, %%r10\n\t"
        "mulxq 24(%[a]), %%rax, %%r12\n\t"
        "adcq %%rax, %%r11\n\t"
        "adcq $0, %%r12\n\t"
        "movq 8(%[a]), %%rdx\n\t"
        "mulxq 16(%[a]), %%rax, %%rcx\n\t"
        "mulxq 24(%[a]), %%r14, %%r13\n\t"
        "addq %%rax, %%r11\n\t"
        "adcq %%rcx, %%r12\n\t"
        "adcq $0, %%r13\n\t"
        "addq %%r14, %%r12\n\t"
        "adcq $0, %%r13\n\t"
        "movq 16(%[a]), %%rdx\n\t"
        "mulxq 24(%[a]), %%rax, %%r14\n\t"
        "addq %%rax, %%r13\n\t"
        "adcq $0, %%r14\n\t"
        // doubled into r9..r15
        "xorl %%r15d, %%r15d\n\t"
        "addq %%r9, %%r9\n\t"
        "adcq %%r10, %%r10\n\t"
        "adcq %%r11, %%r11\n\t"
        "adcq %%r12, %%r12\n\t"
        "adcq %%r13, %%r13\n\t"
        "adcq %%r14, %%r14\n\t"
        "adcq $0, %%r15\n\t"
        // the squares: the whole square in r8..r15
        "movq 0(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %%r8, %%rax\n\t"
        "addq %%rax, %%r9\n\t"
        "movq 8(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %%rax, %%rcx\n\t"
        "adcq %%rax, %%r10\n\t"
        "adcq %%rcx, %%r11\n\t"
        "movq 16(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %%rax, %%rcx\n\t"
        "adcq %%rax, %%r12\n\t"
        "adcq %%rcx, %%r13\n\t"
        "movq 24(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %%rax, %%rcx\n\t"
        "adcq %%rax, %%r14\n\t"
        "adcq %%rcx, %%r15\n\t"
        MP_REDUCE_ROUND_P256("r8", "r9", "r10", "r11", MP_AS_TOP("r8"))
        MP_REDUCE_ROUND_P256("r9", "r10", "r11", "r8", MP_AS_TOP("r9"))
        MP_REDUCE_ROUND_P256("r10", "r11", "r8", "r9", MP_AS_TOP("r10"))
        MP_REDUCE_ROUND_P256("r11", "r8", "r9", "r10", MP_AS_TOP("r11"))
        // the high half added, its carry in rax
        "movl $0, %%eax\n\t"
        "addq %%r12, %%r8\n\t"
        "adcq %%r13, %%r9\n\t"
        "adcq %%r14, %%r10\n\t"
        "adcq %%r15, %%r11\n\t"
        "adcq $0, %%rax\n\t"
        MP_SUBTRACT_ONCE("r8", "r9", "r10", "r11", "rax", "rcx", "rdx", "r12", "r13", "$-1", "%[p1]", "$0", "%[p3]")
        :
        : [a] "r"(a), [r] "r"(r), [p1] "m"(kP1), [p3] "m"(kP3)
        : "rax", "rcx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory");
}

// r := a + b mod P-256 (a, b below P; r may alias either): one carry chain,
// then the subtraction of P kept or not by conditional moves.
MP_INLINE void AddP256(const u64* a, const u64* b, u64* r) {
    static const u64 kP1 = 0x00000000FFFFFFFFull, kP3 = 0xFFFFFFFF00000001ull;
    __asm__ volatile(
        "xorl %%eax, %%eax\n\t"
        "movq 0(%[a]), %%r8\n\t"
        "movq 8(%[a]), %%r9\n\t"
        "movq 16(%[a]), %%r10\n\t"
        "movq 24(%[a]), %%r11\n\t"
        "addq 0(%[b]), %%r8\n\t"
        "adcq 8(%[b]), %%r9\n\t"
        "adcq 16(%[b]), %%r10\n\t"
        "adcq 24(%[b]), %%r11\n\t"
        "adcq $0, %%rax\n\t"
        MP_SUBTRACT_ONCE("r8", "r9", "r10", "r11", "rax", "rcx", "rdx", "rsi", "rdi", "$-1", "%[p1]", "$0", "%[p3]")
        :
        : [a] "r"(a), [b] "r"(b), [r] "r"(r), [p1] "m"(kP1), [p3] "m"(kP3)
        : "rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "cc", "memory");
}

// r := a - b mod P-256 (a, b below P; r may alias either): the borrow as a
// mask, and P masked by it added back.
MP_INLINE void SubP256(const u64* a, const u64* b, u64* r) {
    static const u64 kP3 = 0xFFFFFFFF00000001ull;
    __asm__ volatile(
        "movq 0(%[a]), %%r8\n\t"
        "movq 8(%[a]), %%r9\n\t"
        "movq 16(%[a]), %%r10\n\t"
        "movq 24(%[a]), %%r11\n\t"
        "subq 0(%[b]), %%r8\n\t"
        "sbbq 8(%[b]), %%r9\n\t"
        "sbbq 16(%[b]), %%r10\n\t"
        "sbbq 24(%[b]), %%r11\n\t"
        "sbbq %%rax, %%rax\n\t"      // all ones when it borrowed
        "movl %%eax, %%ecx\n\t"      // P's second word, masked
        "movq %%rax, %%rdx\n\t"
        "andq %[p3], %%rdx\n\t"      // P's fourth word, masked
        "addq %%rax, %%r8\n\t"
        "adcq %%rcx, %%r9\n\t"
        "adcq $0, %%r10\n\t"
        "adcq %%rdx, %%r11\n\t"
        "movq %%r8, 0(%[r])\n\t"
        "movq %%r9, 8(%[r])\n\t"
        "movq %%r10, 16(%[r])\n\t"
        "movq %%r11, 24(%[r])\n\t"
        :
        : [a] "r"(a), [b] "r"(b), [r] "r"(r), [p3] "m"(kP3)
        : "rax", "rcx", "rdx", "r8", "r9", "r10", "r11", "cc", "memory");
}

// r := a b / 2^256 mod n for any odd n of four words (a, b below n; r may
// alias either), the words of n at n and -n^-1 mod 2^64 right after them:
// the same rounds, each clearing its lowest word by adding m n with
// m = (lowest word) (-n^-1).
void MulMont4(const u64* a, const u64* b, u64* r, const u64* n) {
    __asm__ volatile(
        MP_ZERO_WORDS
        MP_PRODUCT_ROUND("0", "r8", "r9", "r10", "r11", "r12", "r13")
        MP_REDUCE_ROUND("r8", "r9", "r10", "r11", "r12", "r13")
        MP_PRODUCT_ROUND("8", "r9", "r10", "r11", "r12", "r13", "r8")
        MP_REDUCE_ROUND("r9", "r10", "r11", "r12", "r13", "r8")
        MP_PRODUCT_ROUND("16", "r10", "r11", "r12", "r13", "r8", "r9")
        MP_REDUCE_ROUND("r10", "r11", "r12", "r13", "r8", "r9")
        MP_PRODUCT_ROUND("24", "r11", "r12", "r13", "r8", "r9", "r10")
        MP_REDUCE_ROUND("r11", "r12", "r13", "r8", "r9", "r10")
        MP_SUBTRACT_ONCE("r12", "r13", "r8", "r9", "r10", "rax", "rcx", "rdx", "r14", "0(%[n])", "8(%[n])",
                         "16(%[n])", "24(%[n])")
        :
        : [a] "r"(a), [b] "r"(b), [r] "r"(r), [n] "r"(n)
        : "rax", "rcx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "cc", "memory");
}

#undef MP_MULADD_ROW
#undef MP_PRODUCT_ROUND
#undef MP_REDUCE_ROUND
#undef MP_REDUCE_ROUND_P256
#undef MP_INTO
#undef MP_AS_TOP
#undef MP_SUBTRACT_ONCE
#undef MP_ZERO_WORDS
#endif

template <int N, TForm Form>
struct TField {
    u64 P[N];
    u64 N0;     // -P^-1 mod 2^64
    u64 One[N]; // the element 1 (R mod P in Montgomery form)
    u64 RR[N];  // R^2 mod P
    u64 PM2[N]; // P - 2, the inversion exponent
    static constexpr bool IsP256 = Form == TForm::MontgomeryP256 || Form == TForm::P256Assembly;

    // r := a b (Montgomery: a b / R) mod P; inputs below P, r may alias either.
    // r := a b by the assembly of a four-word field (a square when a is b),
    // where the processor has the instructions; false when it has not run.
    // P-256's portable form never takes it (its assembly is a form of its own).
    MP_INLINE bool AssemblyProduct(const u64* a, const u64* b, u64* r) const {
#if defined(__x86_64__)
        if constexpr (Form == TForm::P256Assembly) {
            a == b ? SqrP256(a, r) : MulP256(a, b, r);
            return true;
        } else if constexpr (N == 4 && Form == TForm::Montgomery) {
            if (UseFieldAssembly()) {
                MulMont4(a, b, r, P);
                return true;
            }
        }
#endif
        (void)a, (void)b, (void)r;
        return false;
    }
    MP_INLINE void Mul(const u64* a, const u64* b, u64* r) const {
        if (AssemblyProduct(a, b, r)) return;
        if constexpr (Form == TForm::Mersenne521) {
            TP521::Mul(a, b, r);
        } else {
            u64 t[2 * N];
            Product<N>(a, b, t);
            Reduce2(t, r);
        }
    }
    MP_INLINE void Sqr(const u64* a, u64* r) const {
        if (AssemblyProduct(a, a, r)) return;
        if constexpr (Form == TForm::Mersenne521) {
            TP521::Sqr(a, r);
        } else {
            u64 t[2 * N];
            Square<N>(a, t);
            Reduce2(t, r);
        }
    }
    // r := the double-width t reduced (t below P^2; t is destroyed); Montgomery forms.
    MP_INLINE void Reduce2(u64* t, u64* r) const {
        if constexpr (IsP256) {
            // P = 2^256 - 2^224 + 2^192 + 2^96 - 1, N0 = 1: with m the low word,
            // t + m P has a zero low word, m 2^32 in the next word and m P[3]
            // in the fourth. Reduce the low half in a window of four words,
            // then add the high half: both below P, so one subtraction.
            static_assert(N == 4);
            constexpr u64 P3 = 0xFFFFFFFF00000001ull;
            u64 w0 = t[0], w1 = t[1], w2 = t[2], w3 = t[3];
            for (int i = 0; i < 4; ++i) {
                u64 m = w0;
                u128 q = u128(m) * P3;
                unsigned char c = 0;
                u64 n0 = AddC(w1, m << 32, c);
                u64 n1 = AddC(w2, m >> 32, c);
                u64 n2 = AddC(w3, u64(q), c);
                u64 n3 = u64(q >> 64) + c;
                w0 = n0;
                w1 = n1;
                w2 = n2;
                w3 = n3;
            }
            unsigned char c = 0;
            u64 s[4];
            s[0] = AddC(w0, t[4], c);
            s[1] = AddC(w1, t[5], c);
            s[2] = AddC(w2, t[6], c);
            s[3] = AddC(w3, t[7], c);
            Reduce(s, c, r);
        } else {
            u64 carry = 0;
            for (int i = 0; i < N; ++i) {
                u64 row[N + 1];
                MulRow<N>(P, t[i] * N0, row);
                unsigned char c = 0;
                for (int j = 0; j < N; ++j) t[i + j] = AddC(t[i + j], row[j], c);
                u128 s = u128(t[i + N]) + row[N] + c + carry;
                t[i + N] = u64(s);
                carry = u64(s >> 64);
            }
            Reduce(t + N, carry, r);
        }
    }
    // r := (hi:t) - P when that is not negative, else t.
    MP_INLINE void Reduce(const u64* t, u64 hi, u64* r) const {
        u64 s[N];
        unsigned char borrow = 0;
        for (int i = 0; i < N; ++i) s[i] = SubB(t[i], P[i], borrow);
        // keep t when the subtraction borrowed past the high word
        unsigned char b2 = borrow;
        (void)SubB(hi, 0, b2);
        u64 keep = u64(0) - u64(b2);
        for (int i = 0; i < N; ++i) r[i] = (t[i] & keep) | (s[i] & ~keep);
    }
    MP_INLINE void Add(const u64* a, const u64* b, u64* r) const {
#if defined(__x86_64__)
        if constexpr (Form == TForm::P256Assembly) {
            AddP256(a, b, r);
            return;
        }
#endif
        if constexpr (Form == TForm::Mersenne521) {
            TP521::Add(a, b, r);
        } else {
            u64 t[N];
            unsigned char c = 0;
            for (int i = 0; i < N; ++i) t[i] = AddC(a[i], b[i], c);
            Reduce(t, c, r);
        }
    }
    MP_INLINE void Sub(const u64* a, const u64* b, u64* r) const {
#if defined(__x86_64__)
        if constexpr (Form == TForm::P256Assembly) {
            SubP256(a, b, r);
            return;
        }
#endif
        if constexpr (Form == TForm::Mersenne521) {
            TP521::Sub(a, b, r);
        } else {
            u64 t[N];
            unsigned char borrow = 0;
            for (int i = 0; i < N; ++i) t[i] = SubB(a[i], b[i], borrow);
            u64 mask = u64(0) - u64(borrow);
            unsigned char c = 0;
            for (int i = 0; i < N; ++i) r[i] = AddC(t[i], P[i] & mask, c);
        }
    }
    u64 IsZeroMask(const u64* a) const {
        u64 x = 0, c[N];
        if constexpr (Form == TForm::Mersenne521) {
            TP521::Canonical(a, c);
            a = c;
        }
        for (int i = 0; i < N; ++i) x |= a[i];
        return ZeroMask(x);
    }
    // r := a^-1 as a^(P-2), four exponent bits at a time: the exponent is
    // public, so the steps are the same for every a.
    void Inverse(const u64* a, u64* r) const {
        if constexpr (IsP256) {
            InverseP256(a, r);
            return;
        }
        u64 pow[16][N], acc[N];
        std::memcpy(pow[0], One, sizeof pow[0]);
        std::memcpy(pow[1], a, sizeof pow[1]);
        for (int i = 2; i < 16; ++i) Mul(pow[i - 1], a, pow[i]);
        std::memcpy(acc, One, sizeof acc);
        bool started = false;
        for (int i = N * 16; i-- > 0;) {
            uint32_t nibble = uint32_t(PM2[i / 16] >> (4 * (i % 16))) & 15;
            if (started)
                for (int k = 0; k < 4; ++k) Sqr(acc, acc);
            if (nibble) {
                Mul(acc, pow[nibble], acc);
                started = true;
            }
        }
        std::memcpy(r, acc, sizeof acc);
        Wipe(acc, sizeof acc);
        Wipe(pow, sizeof pow);
    }
    // r := a (2^n times squared) b
    void SqrMul(const u64* a, int n, const u64* b, u64* r) const {
        u64 t[N];
        std::memcpy(t, a, sizeof t);
        for (int i = 0; i < n; ++i) Sqr(t, t);
        Mul(t, b, r);
        Wipe(t, sizeof t);
    }
    // a^(P-2) for P-256 by a chain of 255 squarings and 12 products:
    // P - 2 is 32 ones, 31 zeros and a one, 96 zeros, 94 ones, a zero, a one.
    void InverseP256(const u64* a, u64* r) const {
        u64 x2[N], x4[N], x8[N], x16[N], x32[N], t[N];  // xk: a^(2^k - 1)
        SqrMul(a, 1, a, x2);
        SqrMul(x2, 2, x2, x4);
        SqrMul(x4, 4, x4, x8);
        SqrMul(x8, 8, x8, x16);
        SqrMul(x16, 16, x16, x32);
        SqrMul(x32, 32, a, t);
        SqrMul(t, 128, x32, t);
        SqrMul(t, 32, x32, t);
        SqrMul(t, 16, x16, t);
        SqrMul(t, 8, x8, t);
        SqrMul(t, 4, x4, t);
        SqrMul(t, 2, x2, t);
        SqrMul(t, 2, a, r);
        for (u64* w : {x2, x4, x8, x16, x32, t}) Wipe(w, sizeof(u64) * N);
    }
    void ToMont(const u64* a, u64* r) const {
        if constexpr (Form == TForm::Mersenne521)
            TP521::FromWords(a, r);
        else
            Mul(a, RR, r);
    }
    void FromMont(const u64* a, u64* r) const {
        if constexpr (Form == TForm::Mersenne521) {
            u64 c[N];
            TP521::Canonical(a, c);
            TP521::ToWords(c, r);
            Wipe(c, sizeof c);
        } else {
            u64 one[N] = {1};
            Mul(a, one, r);
        }
    }
};
#if defined(__x86_64__)
// MulMont4 finds -n^-1 right after the modulus's words.
using TField4 = TField<4, TForm::Montgomery>;
static_assert(offsetof(TField4, N0) == offsetof(TField4, P) + 32);
#endif

// P-256's field with every operation in assembly, where the processor has
// the instructions and they are not switched off; the portable form otherwise.
bool P256AssemblyChosen() {
#if defined(__x86_64__)
    return UseFieldAssembly();
#else
    return false;
#endif
}
TField<4, TForm::P256Assembly> AssemblyForm(const TField<4, TForm::MontgomeryP256>& F) {
    TField<4, TForm::P256Assembly> A;
    std::memcpy(A.P, F.P, sizeof A.P);
    A.N0 = F.N0;
    std::memcpy(A.One, F.One, sizeof A.One);
    std::memcpy(A.RR, F.RR, sizeof A.RR);
    std::memcpy(A.PM2, F.PM2, sizeof A.PM2);
    return A;
}

template <int N>
struct TJac {
    u64 X[N], Y[N], Z[N];
};
template <int N>
struct TAff {
    u64 X[N], Y[N];
};

// The temporaries of the point formulas, kept by the caller of a whole
// scalar multiplication and wiped once at its end instead of per operation.
template <int N>
struct TPointScratch {
    u64 W[13][N];
    TJac<N> Out;
    ~TPointScratch() { Wipe(this, sizeof *this); }
};

template <int N>
void Select(u64* dst, const u64* src, u64 mask) {
    for (int i = 0; i < N; ++i) dst[i] = (dst[i] & ~mask) | (src[i] & mask);
}

// P := 2P for a = -3; a point at infinity (Z = 0) stays there.
template <int N, TForm Form>
void Double(const TField<N, Form>& F, TJac<N>& P, TPointScratch<N>& S) {
    // 4M + 4S (3M + 5S on wide fields) and 12 additions: the doubled terms are formed before the
    // products that carry them (4 X Y^2 = 2 X (2 Y^2), 8 Y^4 = 2 (2 Y^2)^2).
    u64 *delta = S.W[0], *gamma = S.W[1], *beta = S.W[2], *alpha = S.W[3], *t = S.W[4], *u = S.W[5];
    F.Sqr(P.Z, delta);
    F.Sqr(P.Y, gamma);
    u64* yz2 = S.W[6];  // 2 Y Z; on wide fields a squaring is the cheaper way there
    if constexpr (N >= 6) {
        F.Add(P.Y, P.Z, t);
        F.Sqr(t, t);
        F.Sub(t, gamma, t);
        F.Sub(t, delta, yz2);
    } else {
        F.Mul(P.Y, P.Z, t);
        F.Add(t, t, yz2);
    }
    F.Add(gamma, gamma, gamma);  // 2 Y^2
    F.Mul(P.X, gamma, beta);
    F.Add(beta, beta, beta);  // 4 X Y^2
    F.Sub(P.X, delta, t);
    F.Add(P.X, delta, u);
    F.Mul(t, u, alpha);
    F.Add(alpha, alpha, t);
    F.Add(t, alpha, alpha);  // 3 (X - Z^2)(X + Z^2)
    std::memcpy(P.Z, yz2, sizeof(u64) * N);
    F.Sqr(alpha, P.X);
    F.Add(beta, beta, t);
    F.Sub(P.X, t, P.X);  // alpha^2 - 8 X Y^2
    F.Sub(beta, P.X, t);
    F.Mul(alpha, t, t);
    F.Sqr(gamma, u);
    F.Add(u, u, u);  // 8 Y^4
    F.Sub(t, u, P.Y);
}

// P1 := P1 + P2 (P2 affine when Z2 is nil, else Jacobian). Infinity on either
// side is handled by selection; equal points (which a proper scalar reaches
// only with negligible chance) take the doubling.
template <int N, TForm Form>
void Add(const TField<N, Form>& F, TJac<N>& P1, const u64* X2, const u64* Y2, const u64* Z2,
         TPointScratch<N>& S) {
    u64 *z1z1 = S.W[0], *u1 = S.W[1], *u2 = S.W[2], *s1 = S.W[3], *s2 = S.W[4], *h = S.W[5], *r = S.W[6],
        *hh = S.W[7], *hhh = S.W[8], *v = S.W[9], *t = S.W[10];
    TJac<N>& out = S.Out;
    F.Sqr(P1.Z, z1z1);
    F.Mul(X2, z1z1, u2);
    F.Mul(P1.Z, z1z1, t);
    F.Mul(Y2, t, s2);
    if (Z2) {
        u64* z2z2 = S.W[11];
        F.Sqr(Z2, z2z2);
        F.Mul(P1.X, z2z2, u1);
        F.Mul(Z2, z2z2, t);
        F.Mul(P1.Y, t, s1);
    } else {
        std::memcpy(u1, P1.X, sizeof(u64) * N);
        std::memcpy(s1, P1.Y, sizeof(u64) * N);
    }
    F.Sub(u2, u1, h);
    F.Sub(s2, s1, r);
    u64 inf1 = F.IsZeroMask(P1.Z), inf2 = Z2 ? F.IsZeroMask(Z2) : 0;
    if (F.IsZeroMask(h) & F.IsZeroMask(r) & ~inf1 & ~inf2) {
        Double(F, P1, S);  // the temporaries above are not needed any more
    } else {
        F.Sqr(h, hh);
        F.Mul(h, hh, hhh);
        F.Mul(u1, hh, v);
        F.Sqr(r, out.X);
        F.Sub(out.X, hhh, out.X);
        F.Sub(out.X, v, out.X);
        F.Sub(out.X, v, out.X);
        F.Sub(v, out.X, t);
        F.Mul(r, t, t);
        F.Mul(s1, hhh, out.Y);
        F.Sub(t, out.Y, out.Y);
        if (Z2) {
            F.Mul(P1.Z, Z2, t);
            F.Mul(t, h, out.Z);
        } else {
            F.Mul(P1.Z, h, out.Z);
        }
        // P1 at infinity: the result is P2; P2 at infinity: P1 stays.
        Select<N>(out.X, X2, inf1);
        Select<N>(out.Y, Y2, inf1);
        Select<N>(out.Z, Z2 ? Z2 : F.One, inf1);
        Select<N>(P1.X, out.X, ~inf2);
        Select<N>(P1.Y, out.Y, ~inf2);
        Select<N>(P1.Z, out.Z, ~inf2);
    }
}

// Signed digits of |K| in [-2^(w-1), 2^(w-1)], least significant first:
// |K| = sum d_i 2^(w i) for w = width.
void Recode(PMPInteger K, uint32_t windows, uint32_t width, std::vector<int32_t>& digits) {
    digits.assign(windows, 0);
    uint32_t n = K->Size, carry = 0;
    const uint32_t half = 1u << (width - 1);
    for (uint32_t i = 0; i < windows; ++i) {
        uint32_t bit = i * width, v = 0;
        for (uint32_t b = 0; b < width; ++b) {
            uint32_t pos = bit + b, li = pos / 32;
            uint32_t limb = li < n ? K->Limbs[n - 1 - li] : 0;
            v |= ((limb >> (pos % 32)) & 1) << b;
        }
        v += carry;                           // 0..2^w
        carry = (half - v) >> 31;             // 1 when v > 2^(w-1)
        digits[i] = int32_t(v) - int32_t(carry << width);
    }
}

#if defined(__x86_64__)
// xy (2N words) := the affine entry mag of count entries stride words apart
// (1-based; 0 gives zeros), every entry read: 256-bit lanes for P-256's
// entries in its assembly form where the processor has them, else 128-bit.
template <int N, TForm Form>
void SelectAffine(const u64* table, uint32_t stride, uint32_t count, uint32_t mag, u64* xy) {
    if constexpr (Form == TForm::P256Assembly) {
        if (CpuHasAvx2() && stride == 8) {
            LookupAffine4Avx2(table, count, mag, xy);
            return;
        }
    }
    __m128i acc[N];
    for (int k = 0; k < N; ++k) acc[k] = _mm_setzero_si128();
    for (uint32_t j = 1; j <= count; ++j) {
        const __m128i m = _mm_set1_epi64x((long long)EqualMask(j, mag));
        const u64* e = table + (j - 1) * stride;
        for (int k = 0; k < N; ++k)
            acc[k] = _mm_or_si128(acc[k], _mm_and_si128(m, _mm_loadu_si128((const __m128i*)(e + 2 * k))));
    }
    for (int k = 0; k < N; ++k) _mm_storeu_si128((__m128i*)(xy + 2 * k), acc[k]);
}
#endif

// dst := the entry |d| of table (count entries, 1-based multiples; d = 0
// leaves zeros), negated for d < 0. Every entry is read.
template <int N, TForm Form>
void Lookup(const TField<N, Form>& F, const u64* table, uint32_t stride, uint32_t count, int32_t d, u64* X, u64* Y,
            u64* Z) {
    uint32_t s = uint32_t(d >> 31), mag = (uint32_t(d) ^ s) - s;
#if defined(__x86_64__)
    if (!Z) {  // affine entries, X and Y adjacent
        u64 xy[2 * N];
        SelectAffine<N, Form>(table, stride, count, mag, xy);
        std::memcpy(X, xy, sizeof(u64) * N);
        std::memcpy(Y, xy + N, sizeof(u64) * N);
        Wipe(xy, sizeof xy);
    } else
#endif
    {
        std::memset(X, 0, sizeof(u64) * N);
        std::memset(Y, 0, sizeof(u64) * N);
        if (Z) std::memset(Z, 0, sizeof(u64) * N);
        for (uint32_t j = 1; j <= count; ++j) {
            u64 m = EqualMask(j, mag);
            const u64* e = table + (j - 1) * stride;
            Select<N>(X, e, m);
            Select<N>(Y, e + N, m);
            if (Z) Select<N>(Z, e + 2 * N, m);
        }
    }
    u64 zero[N] = {}, ny[N];
    F.Sub(zero, Y, ny);
    Select<N>(Y, ny, u64(0) - u64(s & 1));
    Wipe(ny, sizeof ny);
}

template <int N, TForm Form>
void InitField(TField<N, Form>& F, PMPInteger P) {
    std::memset(&F, 0, sizeof F);
    uint32_t k = SigLimbs(P);
    for (uint32_t i = 0; i < k; ++i) F.P[i / 2] |= u64(LE(P, i)) << (32 * (i % 2));
    u64 inv = 1;  // P^-1 mod 2^64 by Newton steps
    for (int i = 0; i < 6; ++i) inv *= 2 - F.P[0] * inv;
    F.N0 = u64(0) - inv;
    TNum r(1);
    if (Form != TForm::Mersenne521) MPShl(r.P, 64 * N);  // else R = 1: elements are plain residues
    r = Mod(r, P);
    TNum rr = Mod(r * r, P);
    for (uint32_t i = 0; i < SigLimbs(r.P); ++i) F.One[i / 2] |= u64(LE(r.P, i)) << (32 * (i % 2));
    for (uint32_t i = 0; i < SigLimbs(rr.P); ++i) F.RR[i / 2] |= u64(LE(rr.P, i)) << (32 * (i % 2));
    u64 borrow = 2;
    for (int i = 0; i < N; ++i) {
        F.PM2[i] = F.P[i] - borrow;
        borrow = F.P[i] < borrow ? 1 : 0;
    }
}

template <int N, TForm Form>
void Load(const TField<N, Form>& F, PMPInteger X, PMPInteger P, u64* out) {
    TNum x = Mod(TNum::Copy(X), P);
    u64 w[N] = {};
    for (uint32_t i = 0; i < SigLimbs(x.P) && i < 2 * N; ++i) w[i / 2] |= u64(LE(x.P, i)) << (32 * (i % 2));
    F.ToMont(w, out);
    Wipe(w, sizeof w);
}

// The record for a field element, as the reduction routines leave it.
template <int N, TForm Form>
PMPInteger Store(const TField<N, Form>& F, const u64* a, PMPInteger P) {
    u64 w[N];
    F.FromMont(a, w);
    uint32_t k = SigLimbs(P);
    PMPInteger x = nullptr;
    MPRealloc(x, k);
    for (uint32_t i = 0; i < k; ++i) LE(x, i) = uint32_t(w[i / 2] >> (32 * (i % 2)));
    x->Sign = MPMSB(x) ? 1 : 0;
    Wipe(w, sizeof w);
    return x;
}

// The multiples d 2^(w i) G (d = 1..2^(w-1), w = Width) of a base point,
// affine in Montgomery form.
template <int N>
struct TBaseTable {
    uint32_t Windows = 0, Width = WindowBits;
    u64 GX[N], GY[N];  // the base point it was built for
    std::vector<u64> Entries;  // window i, multiple d: 2N words at (i 2^(w-1) + d - 1) 2N
};

// entries (2N words per point: X, Y) := the points of jac in affine form,
// with one inversion for all (prefix products of the Z values). No point may
// be at infinity.
template <int N, TForm Form>
void ToAffine(const TField<N, Form>& F, const std::vector<TJac<N>>& jac, std::vector<u64>& entries) {
    const size_t count = jac.size();
    std::vector<u64> prefix(count * N);
    u64 acc[N], inv[N], zi[N], zi2[N];
    std::memcpy(acc, F.One, sizeof acc);
    for (size_t j = 0; j < count; ++j) {
        std::memcpy(&prefix[j * N], acc, sizeof acc);
        F.Mul(acc, jac[j].Z, acc);
    }
    F.Inverse(acc, inv);
    entries.assign(count * 2 * N, 0);
    for (size_t j = count; j-- > 0;) {
        F.Mul(inv, &prefix[j * N], zi);
        F.Mul(inv, jac[j].Z, inv);
        F.Sqr(zi, zi2);
        F.Mul(jac[j].X, zi2, &entries[j * 2 * N]);
        F.Mul(zi2, zi, zi2);
        F.Mul(jac[j].Y, zi2, &entries[j * 2 * N + N]);
    }
}

template <int N, TForm Form>
void BuildBaseTable(const TField<N, Form>& F, const u64* gx, const u64* gy, uint32_t windows, uint32_t width,
                    TBaseTable<N>& T) {
    TPointScratch<N> S;
    const uint32_t perWindow = 1u << (width - 1);
    T.Windows = windows;
    T.Width = width;
    std::memcpy(T.GX, gx, sizeof T.GX);
    std::memcpy(T.GY, gy, sizeof T.GY);
    size_t count = size_t(windows) * perWindow;
    std::vector<TJac<N>> jac(count);
    TJac<N> base;
    std::memcpy(base.X, gx, sizeof base.X);
    std::memcpy(base.Y, gy, sizeof base.Y);
    std::memcpy(base.Z, F.One, sizeof base.Z);
    for (uint32_t i = 0; i < windows; ++i) {
        TJac<N>* row = &jac[size_t(i) * perWindow];
        row[0] = base;
        for (uint32_t d = 1; d < perWindow; ++d) {
            row[d] = row[d - 1];
            Add<N, Form>(F, row[d], base.X, base.Y, base.Z, S);
        }
        for (uint32_t b = 0; b < width; ++b) Double(F, base, S);
    }
    ToAffine<N, Form>(F, jac, T.Entries);
}

// Q := K P (P on the curve with a = -3 over the field); Q's coordinates in
// Montgomery form, Z = 0 for infinity.
template <int N, TForm Form>
void VariableMul(const TField<N, Form>& F, const u64* px, const u64* py, const std::vector<int32_t>& digits,
                 TJac<N>& acc) {
    TPointScratch<N> S;
    std::vector<TJac<N>> table(TableSize);
    std::memcpy(table[0].X, px, sizeof table[0].X);
    std::memcpy(table[0].Y, py, sizeof table[0].Y);
    std::memcpy(table[0].Z, F.One, sizeof table[0].Z);
    for (uint32_t d = 1; d < TableSize; ++d) {
        table[d] = table[d - 1];
        Add<N, Form>(F, table[d], px, py, nullptr, S);
    }
    std::memset(&acc, 0, sizeof acc);
    u64 x[N], y[N], z[N];
    for (size_t i = digits.size(); i-- > 0;) {
        for (uint32_t b = 0; b < WindowBits; ++b) Double(F, acc, S);
        Lookup<N, Form>(F, &table[0].X[0], 3 * N, TableSize, digits[i], x, y, z);
        Add<N, Form>(F, acc, x, y, z, S);
    }
    Wipe(table.data(), table.size() * sizeof(TJac<N>));
    Wipe(x, sizeof x);
    Wipe(y, sizeof y);
    Wipe(z, sizeof z);
}

template <int N, TForm Form>
void FixedMul(const TField<N, Form>& F, const TBaseTable<N>& T, const std::vector<int32_t>& digits, TJac<N>& acc) {
    TPointScratch<N> S;
    std::memset(&acc, 0, sizeof acc);
    u64 x[N], y[N];
    for (size_t i = 0; i < digits.size(); ++i) {
        const uint32_t perWindow = 1u << (T.Width - 1);
        Lookup<N, Form>(F, &T.Entries[i * perWindow * 2 * N], 2 * N, perWindow, digits[i], x, y, nullptr);
        TJac<N> before = acc;
        Add<N, Form>(F, acc, x, y, nullptr, S);
        // a zero digit adds nothing
        u64 zero = EqualMask(uint64_t(uint32_t(digits[i])), 0);
        Select<N>(acc.X, before.X, zero);
        Select<N>(acc.Y, before.Y, zero);
        Select<N>(acc.Z, before.Z, zero);
        Wipe(&before, sizeof before);
    }
    Wipe(x, sizeof x);
    Wipe(y, sizeof y);
}

// Width of the digits of public scalars: over the base point's affine odd
// multiples (built once), and over another point's (built per product).
constexpr uint32_t PublicBaseWidth = 7, PublicPointWidth = 5;

// The odd multiples 1, 3, ..., 2^(PublicBaseWidth - 1) - 1 of a base point,
// affine in Montgomery form (2N words each).
template <int N>
struct TOddTable {
    u64 GX[N], GY[N];  // the base point it was built for
    std::vector<u64> Entries;
};

template <int N, TForm Form>
struct TCurveFast {
    TField<N, Form> F;
    std::once_flag Once;
    TBaseTable<N> Base;
    std::once_flag OddOnce;
    TOddTable<N> Odd;
};

// The odd multiples P, 3P, ..., (2 Count - 1) P in Jacobian form.
template <int N, TForm Form>
std::vector<TJac<N>> OddMultiples(const TField<N, Form>& F, const u64* px, const u64* py, uint32_t Count) {
    TPointScratch<N> S;
    std::vector<TJac<N>> t(Count);
    std::memcpy(t[0].X, px, sizeof t[0].X);
    std::memcpy(t[0].Y, py, sizeof t[0].Y);
    std::memcpy(t[0].Z, F.One, sizeof t[0].Z);
    TJac<N> twice = t[0];
    Double(F, twice, S);
    for (uint32_t i = 1; i < Count; ++i) {
        t[i] = t[i - 1];
        Add<N, Form>(F, t[i], twice.X, twice.Y, twice.Z, S);
    }
    return t;
}

// Width-W non-adjacent form of |K|, least significant first: every digit is
// zero or odd and below 2^(W - 1) in magnitude, and a non-zero digit is
// followed by at least W - 1 zeros. For public scalars: its length and
// pattern follow the value.
void PublicDigits(PMPInteger K, uint32_t W, std::vector<int32_t>& digits) {
    digits.clear();
    const uint32_t n = SigLimbs(K);
    std::vector<uint32_t> k(size_t(n) + 1, 0);
    for (uint32_t i = 0; i < n; ++i) k[i] = LE(K, i);
    const int32_t full = 1 << W, half = 1 << (W - 1);
    auto nonZero = [&] {
        for (uint32_t x : k)
            if (x) return true;
        return false;
    };
    while (nonZero()) {
        int32_t d = 0;
        if (k[0] & 1) {
            d = int32_t(k[0] & uint32_t(full - 1));
            if (d >= half) d -= full;
            // k -= d, which clears the low W bits
            uint64_t c = d > 0 ? uint64_t(d) : 0, a = d < 0 ? uint64_t(-d) : 0;
            for (size_t i = 0; i < k.size() && (c || a); ++i) {
                uint64_t v = uint64_t(k[i]) + a - c;
                k[i] = uint32_t(v);
                a = (v >> 32) == 1 ? 1 : 0;        // carry out of an addition
                c = (v >> 32) > 1 ? 1 : 0;         // borrow out of a subtraction
            }
        }
        digits.push_back(d);
        for (size_t i = 0; i < k.size(); ++i) k[i] = k[i] >> 1 | (i + 1 < k.size() ? k[i + 1] << 31 : 0);
    }
}

// acc := K1 P1 + K2 P2 for public scalars and points (signature
// verification): one chain of doublings for both, each scalar's non-adjacent
// digits adding odd multiples. The base point takes its affine table of
// width PublicBaseWidth (built once), any other point a Jacobian table of
// width PublicPointWidth. The time taken follows the scalars' values.
template <int N, TForm Form, TForm Kept>
void PublicMul2(TCurveFast<N, Kept>& C, const TField<N, Form>& F, const TECPoint& P1, PMPInteger K1,
                const TECPoint& P2, PMPInteger K2, const TECCurve& Curve, TJac<N>& acc) {
    struct TSide {
        std::vector<int32_t> Digits;
        std::vector<TJac<N>> Jac;        // odd multiples in Jacobian form, or
        const std::vector<u64>* Affine = nullptr;  // the base point's affine ones
    } sides[2];
    const TECPoint* points[2] = {&P1, &P2};
    PMPInteger scalars[2] = {K1, K2};
    for (int s = 0; s < 2; ++s) {
        TSide& side = sides[s];
        if (ECIsInfinity(*points[s], Curve) || MPMSB(scalars[s]) == 0) continue;
        u64 px[N], py[N];
        Load<N, Form>(F, points[s]->X, Curve.P, px);
        Load<N, Form>(F, points[s]->Y, Curve.P, py);
        bool isBase = Curve.G.X && Curve.G.Y && MPCompare(points[s]->X, Curve.G.X) == 0 &&
                      MPCompare(points[s]->Y, Curve.G.Y) == 0;
        if (isBase) {
            std::call_once(C.OddOnce, [&] {
                std::memcpy(C.Odd.GX, px, sizeof px);
                std::memcpy(C.Odd.GY, py, sizeof py);
                ToAffine<N, Form>(F, OddMultiples<N, Form>(F, px, py, 1u << (PublicBaseWidth - 2)), C.Odd.Entries);
            });
            isBase = std::memcmp(C.Odd.GX, px, sizeof px) == 0 && std::memcmp(C.Odd.GY, py, sizeof py) == 0;
        }
        if (isBase) {
            side.Affine = &C.Odd.Entries;
            PublicDigits(scalars[s], PublicBaseWidth, side.Digits);
        } else {
            side.Jac = OddMultiples<N, Form>(F, px, py, 1u << (PublicPointWidth - 2));
            PublicDigits(scalars[s], PublicPointWidth, side.Digits);
        }
    }
    std::memset(&acc, 0, sizeof acc);
    const size_t length = std::max(sides[0].Digits.size(), sides[1].Digits.size());
    bool started = false;  // doubling infinity is skipped
    TPointScratch<N> S;
    u64 zero[N] = {}, ny[N];
    for (size_t i = length; i-- > 0;) {
        if (started) Double(F, acc, S);
        for (const TSide& side : sides) {
            const int32_t d = i < side.Digits.size() ? side.Digits[i] : 0;
            if (d == 0) continue;
            const uint32_t at = uint32_t(d < 0 ? -d : d) / 2;
            const u64 *x, *y, *z;
            if (side.Affine) {
                x = &(*side.Affine)[size_t(at) * 2 * N];
                y = x + N;
                z = nullptr;
            } else {
                x = side.Jac[at].X;
                y = side.Jac[at].Y;
                z = side.Jac[at].Z;
            }
            if (d < 0) {
                F.Sub(zero, y, ny);
                y = ny;
            }
            Add<N, Form>(F, acc, x, y, z, S);
            started = true;
        }
    }
}

// acc := K Point in Jacobian form (Z = 0 for infinity).
template <int N, TForm Form, TForm Kept>
void MulJac(TCurveFast<N, Kept>& C, const TField<N, Form>& F, const TECPoint& Point, PMPInteger K,
            const TECCurve& Curve, TJac<N>& acc) {
    std::memset(&acc, 0, sizeof acc);
    if (ECIsInfinity(Point, Curve) || MPMSB(K) == 0) return;
    u64 px[N], py[N];
    Load<N, Form>(F, Point.X, Curve.P, px);
    Load<N, Form>(F, Point.Y, Curve.P, py);
    // the window count follows the group order's length, not the scalar's value
    uint32_t orderBits = Curve.N && MPMSB(Curve.N) ? MPMSB(Curve.N) : MPMSB(Curve.P) + 1;
    uint32_t bits = std::max(orderBits, MPMSB(K));
    auto windowsOf = [](uint32_t b, uint32_t width) { return (b + 1 + width - 1) / width; };
    std::vector<int32_t> digits;
    bool isBase = Curve.G.X && Curve.G.Y && MPCompare(Point.X, Curve.G.X) == 0 && MPCompare(Point.Y, Curve.G.Y) == 0;
    if (isBase) {
        std::call_once(C.Once, [&] {
            const uint32_t width = BaseWindowBits(Form);
            BuildBaseTable<N, Form>(F, px, py, windowsOf(orderBits, width), width, C.Base);
        });
        isBase = windowsOf(bits, C.Base.Width) <= C.Base.Windows && std::memcmp(C.Base.GX, px, sizeof px) == 0 &&
                 std::memcmp(C.Base.GY, py, sizeof py) == 0;
    }
    if (isBase) {
        Recode(K, C.Base.Windows, C.Base.Width, digits);
        FixedMul<N, Form>(F, C.Base, digits, acc);
    } else {
        Recode(K, windowsOf(bits, WindowBits), WindowBits, digits);
        VariableMul<N, Form>(F, px, py, digits, acc);
    }
    Wipe(digits.data(), digits.size() * sizeof(int32_t));
    Wipe(px, sizeof px);
    Wipe(py, sizeof py);
}

// R := acc in affine form; acc is wiped.
template <int N, TForm Form>
void StoreAffine(const TField<N, Form>& F, TJac<N>& acc, const TECCurve& Curve, TECPoint& R) {
    TECPoint out;
    try {
        if (F.IsZeroMask(acc.Z)) {
            ECSetInfinity(out, Curve);
        } else {
            u64 zi[N], zi2[N], x[N], y[N];
            F.Inverse(acc.Z, zi);
            F.Sqr(zi, zi2);
            F.Mul(acc.X, zi2, x);
            F.Mul(zi2, zi, zi2);
            F.Mul(acc.Y, zi2, y);
            out.X = Store<N, Form>(F, x, Curve.P);
            out.Y = Store<N, Form>(F, y, Curve.P);
            for (u64* w : {zi, zi2, x, y}) Wipe(w, sizeof(u64) * N);
        }
    } catch (...) {
        Wipe(&acc, sizeof acc);
        ECDeallocPoint(out);
        throw;
    }
    Wipe(&acc, sizeof acc);
    ECDeallocPoint(R);
    R = out;
}

// R := K1 P1 (+ K2 P2 when P2 is given): the sum is taken in Jacobian form,
// so a double product costs one inversion.
template <int N, TForm Form>
bool MulOn(TCurveFast<N, Form>& C, std::once_flag& fieldOnce, const TECPoint& P1, PMPInteger K1,
           const TECPoint* P2, PMPInteger K2, const TECCurve& Curve, TECPoint& R) {
    std::call_once(fieldOnce, [&] { InitField<N, Form>(C.F, Curve.P); });
    auto run = [&](const auto& F) {
        TJac<N> acc;
        if (P2)
            PublicMul2(C, F, P1, K1, *P2, K2, Curve, acc);
        else
            MulJac(C, F, P1, K1, Curve, acc);
        StoreAffine(F, acc, Curve, R);
    };
    if constexpr (Form == TForm::MontgomeryP256) {
        if (P256AssemblyChosen()) {
            run(AssemblyForm(C.F));
            return true;
        }
    }
    run(C.F);
    return true;
}

template <int N, TForm Form>
struct TSlot {
    std::once_flag FieldOnce;
    TCurveFast<N, Form> Fast;
};

// The order of a curve as a Montgomery field of its own, set up from the
// first order seen with that prime.
template <int N>
struct TOrderField {
    std::once_flag Once;
    TField<N, TForm::Montgomery> F;
};

// R := X^-1 mod M as X^(M-2) when M is the order the slot was made for.
template <int N>
bool InvOnOrder(TOrderField<N>& O, PMPInteger X, PMPInteger M, PMPInteger& R) {
    if (!M || M->Sign <= 0 || !M->Size || !(LE(M, 0) & 1) || SigLimbs(M) > 2 * N || SigLimbs(M) <= 2 * (N - 1)) return false;
    std::call_once(O.Once, [&] { InitField<N, TForm::Montgomery>(O.F, M); });
    u64 m[N] = {};
    for (uint32_t i = 0; i < SigLimbs(M); ++i) m[i / 2] |= u64(LE(M, i)) << (32 * (i % 2));
    if (std::memcmp(m, O.F.P, sizeof m) != 0) return false;
    u64 x[N], y[N];
    Load<N, TForm::Montgomery>(O.F, X, M, x);
    O.F.Inverse(x, y);
    PMPInteger r = Store<N, TForm::Montgomery>(O.F, y, M);
    Wipe(x, sizeof x);
    Wipe(y, sizeof y);
    MPDealloc(R);
    R = r;
    return true;
}

// 0..4 for a curve whose record carries the reduction routine of the
// P-192, P-224, P-256, P-384 or P-521 prime and has that prime; else -1.
int FastCurveIndex(const TECCurve& Curve) {
    int which = -1;
    if (Curve.ReduceProc == P192Reduce) which = 0;
    else if (Curve.ReduceProc == P224Reduce) which = 1;
    else if (Curve.ReduceProc == P256Reduce) which = 2;
    else if (Curve.ReduceProc == P384Reduce) which = 3;
    else if (Curve.ReduceProc == P521Reduce) which = 4;
    if (which < 0 || !Curve.P || !IsNISTPrime(which, Curve.P)) return -1;
    return which;
}

template <int N, TForm Form>
PMPInteger FieldRepeat(void (*Build)(TECCurve&), char Op, PMPInteger A, PMPInteger B, uint32_t Times) {
    TECCurve c;
    Build(c);
    TField<N, Form> F;
    InitField(F, c.P);
    u64 a[N], b[N];
    Load(F, A, c.P, a);
    Load(F, B, c.P, b);
    for (uint32_t i = 0; i < (Op == 'i' ? 1 : Times); ++i) {
        if (Op == '*') F.Mul(a, b, a);
        else if (Op == 's') F.Sqr(a, a);
        else if (Op == '+') F.Add(a, b, a);
        else if (Op == '-') F.Sub(a, b, a);
        else F.Inverse(a, a);
    }
    PMPInteger r = Store(F, a, c.P);
    ECDeallocCurve(c);
    return r;
}

}  // namespace

namespace detail {

PMPInteger FastFieldRepeat(int Which, char Op, PMPInteger A, PMPInteger B, uint32_t Times) {
    using F = TForm;
    switch (Which) {
        case 0: return FieldRepeat<3, F::Montgomery>(ECCurveP192, Op, A, B, Times);
        case 1: return FieldRepeat<4, F::Montgomery>(ECCurveP224, Op, A, B, Times);
        case 2:
            return P256AssemblyChosen() ? FieldRepeat<4, F::P256Assembly>(ECCurveP256, Op, A, B, Times)
                                        : FieldRepeat<4, F::MontgomeryP256>(ECCurveP256, Op, A, B, Times);
        case 3: return FieldRepeat<6, F::Montgomery>(ECCurveP384, Op, A, B, Times);
        case 4: return FieldRepeat<9, F::Mersenne521>(ECCurveP521, Op, A, B, Times);
        default: return nullptr;
    }
}

void SetFieldAssemblyEnabled(bool Enabled) {
#if defined(__x86_64__)
    GFieldAssemblyEnabled = Enabled;
#else
    (void)Enabled;
#endif
}

bool FastInvModOrder(PMPInteger X, const TECCurve& Curve, PMPInteger& R) {
    static TOrderField<3> o192;
    static TOrderField<4> o224, o256;
    static TOrderField<6> o384;
    static TOrderField<9> o521;
    switch (FastCurveIndex(Curve)) {
        case 0: return InvOnOrder(o192, X, Curve.N, R);
        case 1: return InvOnOrder(o224, X, Curve.N, R);
        case 2: return InvOnOrder(o256, X, Curve.N, R);
        case 3: return InvOnOrder(o384, X, Curve.N, R);
        case 4: return InvOnOrder(o521, X, Curve.N, R);
        default: return false;
    }
}

bool FastScalarMul(const TECPoint& Point, PMPInteger K, const TECCurve& Curve, TECPoint& R) {
    return FastScalarMul2(Point, K, nullptr, nullptr, Curve, R);
}

bool FastScalarMul2(const TECPoint& Point, PMPInteger K, const TECPoint* Point2, PMPInteger K2, const TECCurve& Curve,
                    TECPoint& R) {
    int which = FastCurveIndex(Curve);
    if (which < 0 || !Curve.A || !Point.X || !Point.Y) return false;
    if (Point2 && (!Point2->X || !Point2->Y)) return false;
    {  // the doubling takes a = -3
        TNum a = Mod(TNum::Copy(Curve.A), Curve.P), pm3 = TNum::Copy(Curve.P);
        MPSubWord(pm3.P, 3);
        if (MPCompare(a.P, pm3.P) != 0) return false;
    }
    using F = TForm;
    static TSlot<3, F::Montgomery> s192;
    static TSlot<4, F::Montgomery> s224;
    static TSlot<4, F::MontgomeryP256> s256;
    static TSlot<6, F::Montgomery> s384;
    static TSlot<9, F::Mersenne521> s521;
    switch (which) {
        case 0: return MulOn(s192.Fast, s192.FieldOnce, Point, K, Point2, K2, Curve, R);
        case 1: return MulOn(s224.Fast, s224.FieldOnce, Point, K, Point2, K2, Curve, R);
        case 2: return MulOn(s256.Fast, s256.FieldOnce, Point, K, Point2, K2, Curve, R);
        case 3: return MulOn(s384.Fast, s384.FieldOnce, Point, K, Point2, K2, Curve, R);
        default: return MulOn(s521.Fast, s521.FieldOnce, Point, K, Point2, K2, Curve, R);
    }
}

}  // namespace detail

}  // namespace mpint
