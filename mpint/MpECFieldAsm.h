#pragma once
// The P-256 field and four-word Montgomery products in x86-64 assembly: with
// BMI2 mulx and the two ADX carry chains, and P-256's also on the base
// instruction set (mulq); the processor checks that choose them and the
// switches that turn them off. Included only by the curve code.
#include <atomic>
#include <cstdint>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "mpint/MpECFieldPortable.h"
#include "mpint/MpWords.h"

namespace mpint::ecfast {

#if defined(__x86_64__)
// The processor's flag-free multiply and its two independent carry chains
// (BMI2 and ADX), which the four-word products below need.
inline std::atomic<bool> GFieldAssemblyEnabled{true};
inline bool CpuHasMulxAdx() {
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
        return ((b >> 8) & 1) != 0 && ((b >> 19) & 1) != 0;  // BMI2, ADX
    }();
    return has;
}
MP_INLINE bool UseFieldAssembly() { return CpuHasMulxAdx() && GFieldAssemblyEnabled.load(std::memory_order_relaxed); }

// The P-256 products on the base instruction set (mulq and one carry chain),
// for processors without BMI2 and ADX; switched off only to run the portable
// form in its place.
inline std::atomic<bool> GBaseAssemblyEnabled{true};
MP_INLINE bool UseBaseAssembly() { return GBaseAssemblyEnabled.load(std::memory_order_relaxed); }

// 512-bit integer vectors (AVX-512F), with the system saving their registers
// and the mask registers.
inline bool CpuHasAvx512() {
    static const bool has = detail::CpuHasAvx512(1u << 16);
    return has;
}

// The second and fourth words of the P-256 prime (the others are all ones
// and zero), as memory operands; internal, so that position-independent code
// reaches them without a register.
static const u64 kP1 = 0x00000000FFFFFFFFull, kP3 = 0xFFFFFFFF00000001ull;

// The four-word products below are written from a few pieces of assembly
// text; register names are passed without their prefix.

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
#define MP_SUBTRACT_KEEP(A0, A1, A2, A3, TOP, T0, T1, T2, T3, P0, P1, P2, P3)      \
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
    "cmovcq %%" A3 ", %%" T3 "\n\t"
#define MP_STORE4(T0, T1, T2, T3)                                                   \
    "movq %%" T0 ", 0(%[r])\n\t"                                                    \
    "movq %%" T1 ", 8(%[r])\n\t"                                                    \
    "movq %%" T2 ", 16(%[r])\n\t"                                                   \
    "movq %%" T3 ", 24(%[r])\n\t"
// ... and the result stored at %[r]
#define MP_SUBTRACT_ONCE(A0, A1, A2, A3, TOP, T0, T1, T2, T3, P0, P1, P2, P3)      \
    MP_SUBTRACT_KEEP(A0, A1, A2, A3, TOP, T0, T1, T2, T3, P0, P1, P2, P3)          \
    MP_STORE4(T0, T1, T2, T3)
// The ends of the P-256 product and square: their reduced result in rcx,
// rdx, r12, r13 (rax, r8..r11, r14 and r15 free) stored as it is (K = 1),
// doubled or tripled modulo P first. A tripled value below 3 P takes two
// subtractions; after the first, a borrow (the value was below P, its top
// word gone to all ones) sets the top word back to zero.
#define MP_P256_END_1 MP_STORE4("rcx", "rdx", "r12", "r13")
#define MP_P256_END_2                                                               \
    "xorl %%eax, %%eax\n\t"                                                         \
    "addq %%rcx, %%rcx\n\t"                                                         \
    "adcq %%rdx, %%rdx\n\t"                                                         \
    "adcq %%r12, %%r12\n\t"                                                         \
    "adcq %%r13, %%r13\n\t"                                                         \
    "adcq $0, %%rax\n\t"                                                            \
    MP_SUBTRACT_ONCE("rcx", "rdx", "r12", "r13", "rax", "r8", "r9", "r10", "r11", "$-1", "%[p1]", "$0", "%[p3]")
#define MP_P256_END_3                                                               \
    "movq %%rcx, %%r8\n\t"                                                          \
    "movq %%rdx, %%r9\n\t"                                                          \
    "movq %%r12, %%r10\n\t"                                                         \
    "movq %%r13, %%r11\n\t"                                                         \
    "xorl %%eax, %%eax\n\t"                                                         \
    "addq %%rcx, %%r8\n\t"                                                          \
    "adcq %%rdx, %%r9\n\t"                                                          \
    "adcq %%r12, %%r10\n\t"                                                         \
    "adcq %%r13, %%r11\n\t"                                                         \
    "adcq $0, %%rax\n\t"                                                            \
    "addq %%rcx, %%r8\n\t"                                                          \
    "adcq %%rdx, %%r9\n\t"                                                          \
    "adcq %%r12, %%r10\n\t"                                                         \
    "adcq %%r13, %%r11\n\t"                                                         \
    "adcq $0, %%rax\n\t"                                                            \
    MP_SUBTRACT_KEEP("r8", "r9", "r10", "r11", "rax", "rcx", "rdx", "r12", "r13", "$-1", "%[p1]", "$0", "%[p3]") \
    "adcq $0, %%rax\n\t"                                                            \
    MP_SUBTRACT_ONCE("rcx", "rdx", "r12", "r13", "rax", "r8", "r9", "r10", "r11", "$-1", "%[p1]", "$0", "%[p3]")
#define MP_ZERO_WORDS                                                                \
    "xorl %%r8d, %%r8d\n\t"                                                         \
    "xorl %%r9d, %%r9d\n\t"                                                         \
    "xorl %%r10d, %%r10d\n\t"                                                       \
    "xorl %%r11d, %%r11d\n\t"                                                       \
    "xorl %%r12d, %%r12d\n\t"

// r := a b / 2^256 mod P-256 (a, b below P; r may alias either). The whole
// product first, one word of b a round on two carry chains; then, as in
// SqrP256, the low half cleared word by word in a window of four registers
// (the Montgomery factor -P^-1 mod 2^64 is 1) and the high half added. The
// sum stays below 2 P: one subtraction, kept or not by conditional moves,
// ends it. Clearing after the product keeps the reduction off the rounds'
// chain of dependent carries. MulP256<K> gives K a b (K = 1, 2, 3) with the
// doubling or tripling done in registers.
#define MP_MUL_P256_BODY \
    /* a b[0] into r8..r12 */ \
    "movq 0(%[b]), %%rdx\n\t" \
    "mulxq 0(%[a]), %%r8, %%r9\n\t" \
    "mulxq 8(%[a]), %%rax, %%r10\n\t" \
    "addq %%rax, %%r9\n\t" \
    "mulxq 16(%[a]), %%rax, %%r11\n\t" \
    "adcq %%rax, %%r10\n\t" \
    "mulxq 24(%[a]), %%rax, %%r12\n\t" \
    "adcq %%rax, %%r11\n\t" \
    "adcq $0, %%r12\n\t" \
    "xorl %%r13d, %%r13d\n\t" \
    MP_PRODUCT_ROUND("8", "r9", "r10", "r11", "r12", "r13", "r14") \
    MP_PRODUCT_ROUND("16", "r10", "r11", "r12", "r13", "r14", "r15") \
    /* the last word of b: the product fits r8..r15, so nothing carries above r15 */ \
    "movq 24(%[b]), %%rdx\n\t" \
    "xorl %%eax, %%eax\n\t" \
    "mulxq 0(%[a]), %%rax, %%rcx\n\t" \
    "adcxq %%rax, %%r11\n\t" \
    "adoxq %%rcx, %%r12\n\t" \
    "mulxq 8(%[a]), %%rax, %%rcx\n\t" \
    "adcxq %%rax, %%r12\n\t" \
    "adoxq %%rcx, %%r13\n\t" \
    "mulxq 16(%[a]), %%rax, %%rcx\n\t" \
    "adcxq %%rax, %%r13\n\t" \
    "adoxq %%rcx, %%r14\n\t" \
    "mulxq 24(%[a]), %%rax, %%rcx\n\t" \
    "adcxq %%rax, %%r14\n\t" \
    "adoxq %%rcx, %%r15\n\t" \
    "movl $0, %%eax\n\t" \
    "adcxq %%rax, %%r15\n\t" \
    MP_REDUCE_ROUND_P256("r8", "r9", "r10", "r11", MP_AS_TOP("r8")) \
    MP_REDUCE_ROUND_P256("r9", "r10", "r11", "r8", MP_AS_TOP("r9")) \
    MP_REDUCE_ROUND_P256("r10", "r11", "r8", "r9", MP_AS_TOP("r10")) \
    MP_REDUCE_ROUND_P256("r11", "r8", "r9", "r10", MP_AS_TOP("r11")) \
    /* the high half added, its carry in rax */ \
    "movl $0, %%eax\n\t" \
    "addq %%r12, %%r8\n\t" \
    "adcq %%r13, %%r9\n\t" \
    "adcq %%r14, %%r10\n\t" \
    "adcq %%r15, %%r11\n\t" \
    "adcq $0, %%rax\n\t"
#define MP_MUL_P256(END)                                                            \
    __asm__ volatile(MP_MUL_P256_BODY                                               \
                     MP_SUBTRACT_KEEP("r8", "r9", "r10", "r11", "rax", "rcx", "rdx", "r12", "r13", "$-1", "%[p1]", "$0", "%[p3]") END \
                     :                                                              \
                     : [a] "r"(a), [b] "r"(b), [r] "r"(r), [p1] "m"(kP1), [p3] "m"(kP3) \
                     : "rax", "rcx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory")
template <int K = 1>
inline void MulP256(const u64* a, const u64* b, u64* r) {
    static_assert(K >= 1 && K <= 3);
    if constexpr (K == 1) MP_MUL_P256(MP_P256_END_1);
    else if constexpr (K == 2) MP_MUL_P256(MP_P256_END_2);
    else MP_MUL_P256(MP_P256_END_3);
}

// r := a^2 / 2^256 mod P-256 (a below P; r may alias a): the products off the
// diagonal once, doubled, the squares added; then the low half cleared word
// by word in a window of four registers (each round's top word is the
// product's high word and its carry) and the high half added. SqrP256<K>
// gives K a^2.
#define MP_SQR_P256_BODY \
    /* a0 (a1 a2 a3) into r9..r12, a1 (a2 a3) and a2 a3 added: r9..r14 */ \
    "movq 0(%[a]), %%rdx\n\t" \
    "mulxq 8(%[a]), %%r9, %%r10\n\t" \
    "mulxq 16(%[a]), %%rax, %%r11\n\t" \
    "addq %%rax, %%r10\n\t" \
    "mulxq 24(%[a]), %%rax, %%r12\n\t" \
    "adcq %%rax, %%r11\n\t" \
    "adcq $0, %%r12\n\t" \
    "movq 8(%[a]), %%rdx\n\t" \
    "mulxq 16(%[a]), %%rax, %%rcx\n\t" \
    "mulxq 24(%[a]), %%r14, %%r13\n\t" \
    "addq %%rax, %%r11\n\t" \
    "adcq %%rcx, %%r12\n\t" \
    "adcq $0, %%r13\n\t" \
    "addq %%r14, %%r12\n\t" \
    "adcq $0, %%r13\n\t" \
    "movq 16(%[a]), %%rdx\n\t" \
    "mulxq 24(%[a]), %%rax, %%r14\n\t" \
    "addq %%rax, %%r13\n\t" \
    "adcq $0, %%r14\n\t" \
    /* doubled into r9..r15 */ \
    "xorl %%r15d, %%r15d\n\t" \
    "addq %%r9, %%r9\n\t" \
    "adcq %%r10, %%r10\n\t" \
    "adcq %%r11, %%r11\n\t" \
    "adcq %%r12, %%r12\n\t" \
    "adcq %%r13, %%r13\n\t" \
    "adcq %%r14, %%r14\n\t" \
    "adcq $0, %%r15\n\t" \
    /* the squares: the whole square in r8..r15 */ \
    "movq 0(%[a]), %%rdx\n\t" \
    "mulxq %%rdx, %%r8, %%rax\n\t" \
    "addq %%rax, %%r9\n\t" \
    "movq 8(%[a]), %%rdx\n\t" \
    "mulxq %%rdx, %%rax, %%rcx\n\t" \
    "adcq %%rax, %%r10\n\t" \
    "adcq %%rcx, %%r11\n\t" \
    "movq 16(%[a]), %%rdx\n\t" \
    "mulxq %%rdx, %%rax, %%rcx\n\t" \
    "adcq %%rax, %%r12\n\t" \
    "adcq %%rcx, %%r13\n\t" \
    "movq 24(%[a]), %%rdx\n\t" \
    "mulxq %%rdx, %%rax, %%rcx\n\t" \
    "adcq %%rax, %%r14\n\t" \
    "adcq %%rcx, %%r15\n\t" \
    MP_REDUCE_ROUND_P256("r8", "r9", "r10", "r11", MP_AS_TOP("r8")) \
    MP_REDUCE_ROUND_P256("r9", "r10", "r11", "r8", MP_AS_TOP("r9")) \
    MP_REDUCE_ROUND_P256("r10", "r11", "r8", "r9", MP_AS_TOP("r10")) \
    MP_REDUCE_ROUND_P256("r11", "r8", "r9", "r10", MP_AS_TOP("r11")) \
    /* the high half added, its carry in rax */ \
    "movl $0, %%eax\n\t" \
    "addq %%r12, %%r8\n\t" \
    "adcq %%r13, %%r9\n\t" \
    "adcq %%r14, %%r10\n\t" \
    "adcq %%r15, %%r11\n\t" \
    "adcq $0, %%rax\n\t"
#define MP_SQR_P256(END)                                                            \
    __asm__ volatile(MP_SQR_P256_BODY                                               \
                     MP_SUBTRACT_KEEP("r8", "r9", "r10", "r11", "rax", "rcx", "rdx", "r12", "r13", "$-1", "%[p1]", "$0", "%[p3]") END \
                     :                                                              \
                     : [a] "r"(a), [r] "r"(r), [p1] "m"(kP1), [p3] "m"(kP3)        \
                     : "rax", "rcx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory")
template <int K = 1>
inline void SqrP256(const u64* a, u64* r) {
    static_assert(K >= 1 && K <= 3);
    if constexpr (K == 1) MP_SQR_P256(MP_P256_END_1);
    else if constexpr (K == 2) MP_SQR_P256(MP_P256_END_2);
    else MP_SQR_P256(MP_P256_END_3);
}

// The result (rcx, rdx, r12, r13) less b (below P) modulo P: the borrow as a
// mask, and P masked by it added back (r8..r10 scratch).
#define MP_P256_LESS_B                                                              \
    "subq 0(%[b]), %%rcx\n\t"                                                       \
    "sbbq 8(%[b]), %%rdx\n\t"                                                       \
    "sbbq 16(%[b]), %%r12\n\t"                                                      \
    "sbbq 24(%[b]), %%r13\n\t"                                                      \
    "sbbq %%r8, %%r8\n\t"                                                           \
    "movl %%r8d, %%r9d\n\t"                                                         \
    "movq %%r8, %%r10\n\t"                                                          \
    "andq %[p3], %%r10\n\t"                                                         \
    "addq %%r8, %%rcx\n\t"                                                          \
    "adcq %%r9, %%rdx\n\t"                                                          \
    "adcq $0, %%r12\n\t"                                                            \
    "adcq %%r10, %%r13\n\t"
// r := a^2 / 2^256 - 2 b mod P-256 (a, b below P; r may alias a, not b): the
// point doubling's X, the subtractions done on the square's registers.
inline void SqrLessTwiceP256(const u64* a, const u64* b, u64* r) {
    __asm__ volatile(MP_SQR_P256_BODY
                     MP_SUBTRACT_KEEP("r8", "r9", "r10", "r11", "rax", "rcx", "rdx", "r12", "r13", "$-1", "%[p1]", "$0", "%[p3]")
                     MP_P256_LESS_B MP_P256_LESS_B MP_P256_END_1
                     :
                     : [a] "r"(a), [b] "r"(b), [r] "r"(r), [p1] "m"(kP1), [p3] "m"(kP3)
                     : "rax", "rcx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory");
}

// r := a + b mod P-256 (a, b below P; r may alias either): one carry chain,
// then the subtraction of P kept or not by conditional moves.
MP_INLINE void AddP256(const u64* a, const u64* b, u64* r) {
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
inline void MulMont4(const u64* a, const u64* b, u64* r, const u64* n) {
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

// The reduction round of a square's low half with mulq: m = A0 cleared,
// the window of four registers turned, the new top word (the high word of
// m (2^64 - 2^32 + 1) and the carry) in A0's register.
#define MP_REDUCE_WINDOW_P256_Q(A0, A1, A2, A3)                                     \
    "movq %%" A0 ", %%rax\n\t"                                                      \
    "mulq %[p3]\n\t"                                                                \
    "movq %%" A0 ", %%rcx\n\t"                                                      \
    "shlq $32, %%" A0 "\n\t"                                                        \
    "shrq $32, %%rcx\n\t"                                                           \
    "addq %%" A0 ", %%" A1 "\n\t"                                                   \
    "adcq %%rcx, %%" A2 "\n\t"                                                      \
    "adcq %%rax, %%" A3 "\n\t"                                                      \
    "adcq $0, %%rdx\n\t"                                                            \
    "movq %%rdx, %%" A0 "\n\t"

// r := a b / 2^256 mod P-256 on the base instruction set (a, b below P; r
// may alias either): the whole product first, a word of b a round (mulq sets
// the flags, so each word product's carry waits in its high word), then the
// reduction and ends of SqrP256Base. MulP256Base<K> gives K a b.
#define MP_MUL_P256_BASE_BODY \
    /* a b[0] into r8..r12 */ \
    "movq 0(%[a]), %%rax\n\t" \
    "mulq 0(%[b])\n\t" \
    "movq %%rax, %%r8\n\t" \
    "movq %%rdx, %%r9\n\t" \
    "movq 8(%[a]), %%rax\n\t" \
    "mulq 0(%[b])\n\t" \
    "addq %%rax, %%r9\n\t" \
    "adcq $0, %%rdx\n\t" \
    "movq %%rdx, %%r10\n\t" \
    "movq 16(%[a]), %%rax\n\t" \
    "mulq 0(%[b])\n\t" \
    "addq %%rax, %%r10\n\t" \
    "adcq $0, %%rdx\n\t" \
    "movq %%rdx, %%r11\n\t" \
    "movq 24(%[a]), %%rax\n\t" \
    "mulq 0(%[b])\n\t" \
    "addq %%rax, %%r11\n\t" \
    "adcq $0, %%rdx\n\t" \
    "movq %%rdx, %%r12\n\t" \
    /* the other words of b, each round's top word new */ \
    "movq 0(%[a]), %%rax\n\t" \
    "mulq 8(%[b])\n\t" \
    "addq %%rax, %%r9\n\t" \
    "adcq $0, %%rdx\n\t" \
    "movq %%rdx, %%rcx\n\t" \
    "movq 8(%[a]), %%rax\n\t" \
    "mulq 8(%[b])\n\t" \
    "addq %%rcx, %%r10\n\t" \
    "adcq $0, %%rdx\n\t" \
    "addq %%rax, %%r10\n\t" \
    "adcq $0, %%rdx\n\t" \
    "movq %%rdx, %%rcx\n\t" \
    "movq 16(%[a]), %%rax\n\t" \
    "mulq 8(%[b])\n\t" \
    "addq %%rcx, %%r11\n\t" \
    "adcq $0, %%rdx\n\t" \
    "addq %%rax, %%r11\n\t" \
    "adcq $0, %%rdx\n\t" \
    "movq %%rdx, %%rcx\n\t" \
    "movq 24(%[a]), %%rax\n\t" \
    "mulq 8(%[b])\n\t" \
    "addq %%rcx, %%r12\n\t" \
    "adcq $0, %%rdx\n\t" \
    "addq %%rax, %%r12\n\t" \
    "adcq $0, %%rdx\n\t" \
    "movq %%rdx, %%r13\n\t" \
    "movq 0(%[a]), %%rax\n\t" \
    "mulq 16(%[b])\n\t" \
    "addq %%rax, %%r10\n\t" \
    "adcq $0, %%rdx\n\t" \
    "movq %%rdx, %%rcx\n\t" \
    "movq 8(%[a]), %%rax\n\t" \
    "mulq 16(%[b])\n\t" \
    "addq %%rcx, %%r11\n\t" \
    "adcq $0, %%rdx\n\t" \
    "addq %%rax, %%r11\n\t" \
    "adcq $0, %%rdx\n\t" \
    "movq %%rdx, %%rcx\n\t" \
    "movq 16(%[a]), %%rax\n\t" \
    "mulq 16(%[b])\n\t" \
    "addq %%rcx, %%r12\n\t" \
    "adcq $0, %%rdx\n\t" \
    "addq %%rax, %%r12\n\t" \
    "adcq $0, %%rdx\n\t" \
    "movq %%rdx, %%rcx\n\t" \
    "movq 24(%[a]), %%rax\n\t" \
    "mulq 16(%[b])\n\t" \
    "addq %%rcx, %%r13\n\t" \
    "adcq $0, %%rdx\n\t" \
    "addq %%rax, %%r13\n\t" \
    "adcq $0, %%rdx\n\t" \
    "movq %%rdx, %%r14\n\t" \
    "movq 0(%[a]), %%rax\n\t" \
    "mulq 24(%[b])\n\t" \
    "addq %%rax, %%r11\n\t" \
    "adcq $0, %%rdx\n\t" \
    "movq %%rdx, %%rcx\n\t" \
    "movq 8(%[a]), %%rax\n\t" \
    "mulq 24(%[b])\n\t" \
    "addq %%rcx, %%r12\n\t" \
    "adcq $0, %%rdx\n\t" \
    "addq %%rax, %%r12\n\t" \
    "adcq $0, %%rdx\n\t" \
    "movq %%rdx, %%rcx\n\t" \
    "movq 16(%[a]), %%rax\n\t" \
    "mulq 24(%[b])\n\t" \
    "addq %%rcx, %%r13\n\t" \
    "adcq $0, %%rdx\n\t" \
    "addq %%rax, %%r13\n\t" \
    "adcq $0, %%rdx\n\t" \
    "movq %%rdx, %%rcx\n\t" \
    "movq 24(%[a]), %%rax\n\t" \
    "mulq 24(%[b])\n\t" \
    "addq %%rcx, %%r14\n\t" \
    "adcq $0, %%rdx\n\t" \
    "addq %%rax, %%r14\n\t" \
    "adcq $0, %%rdx\n\t" \
    "movq %%rdx, %%r15\n\t" \
    MP_REDUCE_WINDOW_P256_Q("r8", "r9", "r10", "r11") \
    MP_REDUCE_WINDOW_P256_Q("r9", "r10", "r11", "r8") \
    MP_REDUCE_WINDOW_P256_Q("r10", "r11", "r8", "r9") \
    MP_REDUCE_WINDOW_P256_Q("r11", "r8", "r9", "r10") \
    /* the high half added, its carry in rax */ \
    "movl $0, %%eax\n\t" \
    "addq %%r12, %%r8\n\t" \
    "adcq %%r13, %%r9\n\t" \
    "adcq %%r14, %%r10\n\t" \
    "adcq %%r15, %%r11\n\t" \
    "adcq $0, %%rax\n\t"
#define MP_MUL_P256_BASE(END) \
    __asm__ volatile(MP_MUL_P256_BASE_BODY \
                     MP_SUBTRACT_KEEP("r8", "r9", "r10", "r11", "rax", "rcx", "rdx", "r12", "r13", "$-1", "%[p1]", "$0", "%[p3]") END \
                     : \
                     : [a] "r"(a), [b] "r"(b), [r] "r"(r), [p1] "m"(kP1), [p3] "m"(kP3) \
                     : "rax", "rcx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory")
template <int K = 1>
inline void MulP256Base(const u64* a, const u64* b, u64* r) {
    static_assert(K >= 1 && K <= 3);
    if constexpr (K == 1) MP_MUL_P256_BASE(MP_P256_END_1);
    else if constexpr (K == 2) MP_MUL_P256_BASE(MP_P256_END_2);
    else MP_MUL_P256_BASE(MP_P256_END_3);
}


// r := a^2 / 2^256 mod P-256 on the base instruction set (a below P; r may
// alias a): the steps of SqrP256 with mulq products. mulq sets the flags, so
// a carry that crosses a product waits in the product's high word.
// SqrP256Base<K> gives K a^2.
#define MP_SQR_P256_BASE_BODY \
    /* a0 (a1 a2 a3) into r9..r12 */ \
    "movq 0(%[a]), %%rcx\n\t" \
    "movq 8(%[a]), %%rax\n\t" \
    "mulq %%rcx\n\t" \
    "movq %%rax, %%r9\n\t" \
    "movq %%rdx, %%r10\n\t" \
    "movq 16(%[a]), %%rax\n\t" \
    "mulq %%rcx\n\t" \
    "addq %%rax, %%r10\n\t" \
    "adcq $0, %%rdx\n\t" \
    "movq %%rdx, %%r11\n\t" \
    "movq 24(%[a]), %%rax\n\t" \
    "mulq %%rcx\n\t" \
    "addq %%rax, %%r11\n\t" \
    "adcq $0, %%rdx\n\t" \
    "movq %%rdx, %%r12\n\t" \
    /* a1 (a2 a3) added: r9..r13 */ \
    "movq 8(%[a]), %%rcx\n\t" \
    "movq 16(%[a]), %%rax\n\t" \
    "mulq %%rcx\n\t" \
    "addq %%rax, %%r11\n\t" \
    "adcq $0, %%rdx\n\t" \
    "movq %%rdx, %%r14\n\t" \
    "movq 24(%[a]), %%rax\n\t" \
    "mulq %%rcx\n\t" \
    "addq %%r14, %%r12\n\t" \
    "adcq $0, %%rdx\n\t" \
    "addq %%rax, %%r12\n\t" \
    "adcq $0, %%rdx\n\t" \
    "movq %%rdx, %%r13\n\t" \
    /* a2 a3 added: r9..r14 */ \
    "movq 16(%[a]), %%rax\n\t" \
    "mulq 24(%[a])\n\t" \
    "addq %%rax, %%r13\n\t" \
    "adcq $0, %%rdx\n\t" \
    "movq %%rdx, %%r14\n\t" \
    /* doubled into r9..r15 */ \
    "xorl %%r15d, %%r15d\n\t" \
    "addq %%r9, %%r9\n\t" \
    "adcq %%r10, %%r10\n\t" \
    "adcq %%r11, %%r11\n\t" \
    "adcq %%r12, %%r12\n\t" \
    "adcq %%r13, %%r13\n\t" \
    "adcq %%r14, %%r14\n\t" \
    "adcq $0, %%r15\n\t" \
    /* the squares: the whole square in r8..r15 */ \
    "movq 0(%[a]), %%rax\n\t" \
    "mulq %%rax\n\t" \
    "movq %%rax, %%r8\n\t" \
    "movq %%rdx, %%rcx\n\t" \
    "movq 8(%[a]), %%rax\n\t" \
    "mulq %%rax\n\t" \
    "addq %%rcx, %%r9\n\t" \
    "adcq %%rax, %%r10\n\t" \
    "adcq $0, %%rdx\n\t" \
    "movq %%rdx, %%rcx\n\t" \
    "movq 16(%[a]), %%rax\n\t" \
    "mulq %%rax\n\t" \
    "addq %%rcx, %%r11\n\t" \
    "adcq %%rax, %%r12\n\t" \
    "adcq $0, %%rdx\n\t" \
    "movq %%rdx, %%rcx\n\t" \
    "movq 24(%[a]), %%rax\n\t" \
    "mulq %%rax\n\t" \
    "addq %%rcx, %%r13\n\t" \
    "adcq %%rax, %%r14\n\t" \
    "adcq %%rdx, %%r15\n\t" \
    MP_REDUCE_WINDOW_P256_Q("r8", "r9", "r10", "r11") \
    MP_REDUCE_WINDOW_P256_Q("r9", "r10", "r11", "r8") \
    MP_REDUCE_WINDOW_P256_Q("r10", "r11", "r8", "r9") \
    MP_REDUCE_WINDOW_P256_Q("r11", "r8", "r9", "r10") \
    /* the high half added, its carry in rax */ \
    "movl $0, %%eax\n\t" \
    "addq %%r12, %%r8\n\t" \
    "adcq %%r13, %%r9\n\t" \
    "adcq %%r14, %%r10\n\t" \
    "adcq %%r15, %%r11\n\t" \
    "adcq $0, %%rax\n\t"
#define MP_SQR_P256_BASE(END) \
    __asm__ volatile(MP_SQR_P256_BASE_BODY \
                     MP_SUBTRACT_KEEP("r8", "r9", "r10", "r11", "rax", "rcx", "rdx", "r12", "r13", "$-1", "%[p1]", "$0", "%[p3]") END \
                     : \
                     : [a] "r"(a), [r] "r"(r), [p1] "m"(kP1), [p3] "m"(kP3) \
                     : "rax", "rcx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory")
template <int K = 1>
inline void SqrP256Base(const u64* a, u64* r) {
    static_assert(K >= 1 && K <= 3);
    if constexpr (K == 1) MP_SQR_P256_BASE(MP_P256_END_1);
    else if constexpr (K == 2) MP_SQR_P256_BASE(MP_P256_END_2);
    else MP_SQR_P256_BASE(MP_P256_END_3);
}

#undef MP_REDUCE_WINDOW_P256_Q
#undef MP_MULADD_ROW
#undef MP_PRODUCT_ROUND
#undef MP_REDUCE_ROUND
#undef MP_REDUCE_ROUND_P256
#undef MP_INTO
#undef MP_AS_TOP
#undef MP_SUBTRACT_ONCE
#undef MP_SUBTRACT_KEEP
#undef MP_STORE4
#undef MP_P256_END_1
#undef MP_P256_END_2
#undef MP_P256_END_3
#undef MP_MUL_P256_BODY
#undef MP_MUL_P256
#undef MP_SQR_P256_BODY
#undef MP_SQR_P256
#undef MP_P256_LESS_B
#undef MP_MUL_P256_BASE_BODY
#undef MP_MUL_P256_BASE
#undef MP_SQR_P256_BASE_BODY
#undef MP_SQR_P256_BASE
#undef MP_ZERO_WORDS
#endif

}  // namespace mpint::ecfast
