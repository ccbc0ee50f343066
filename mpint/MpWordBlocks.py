#!/usr/bin/env python3
# Writes MpWordBlocks.cpp: the eight-word register blocks of the big-integer
# word products, whose fully unrolled assembly is easier to generate than to
# write by hand. Run from this folder after changing it: python3 MpWordBlocks.py
import os
import sys

def q(s): return '"'+s+'\\n\\t"'
def rows_block(out, acc, phase1, Qreg="Q", Areg="M", treg="t"):
    # 8 rows over 8 words of A with multipliers Q[k] (or computed quotients)
    for k in range(8):
        low=acc[0]
        if phase1:
            out.append(q(f"movq %[{low}], %%rdx"))
            out.append(q(f"imulq %[m0], %%rdx"))
            out.append(q(f"movq %%rdx, {8*k}(%[{Qreg}])"))
            out.append(q(f"xorl %k[lo], %k[lo]"))
        else:
            out.append(q(f"movq {8*k}(%[{Qreg}]), %%rdx"))
        for j in range(8):
            out.append(q(f"mulx {8*j}(%[{Areg}]), %[lo], %[hi]"))
            out.append(q(f"adcx %[lo], %[{acc[j]}]"))
            if j<7: out.append(q(f"adox %[hi], %[{acc[j+1]}]"))
            if j==0 and not phase1: out.append(q(f"movq %[{low}], {8*k}(%[{treg}])"))
        out.append(q(f"movl $0, %k[{low}]"))
        out.append(q(f"adox %[hi], %[{low}]"))
        out.append(q(f"movl $0, %k[lo]"))
        out.append(q(f"adcx %[lo], %[{low}]"))
        acc[:]=acc[1:]+[low]
def chunk_loop(out, acc, Qreg, Areg):
    out.append('"2:\\n\\t"')
    out.append(q("btq $0, %[c]"))
    for k in range(8): out.append(q(f"adcq {8*k}(%[t]), %[{acc[k]}]"))
    out.append(q("setc %[c]"))
    out.append(q("xorl %k[lo], %k[lo]"))
    rows_block(out, acc, False, Qreg, Areg)
    out.append(q("leaq 64(%[t]), %[t]"))
    out.append(q(f"leaq 64(%[{Areg}]), %[{Areg}]"))
    out.append(q("decq %[cnt]"))
    out.append(q("jnz 2b"))
    out.append('"3:\\n\\t"')
    out.append(q("btq $0, %[c]"))
    for k in range(8): out.append(q(f"adcq {8*k}(%[t]), %[{acc[k]}]"))
    out.append(q("movl $0, %k[lo]"))
    out.append(q("setc %b[lo]"))
    out.append(q(f"addq %[cin], %[{acc[0]}]"))
    for k in range(1,8): out.append(q(f"adcq $0, %[{acc[k]}]"))
    out.append(q("adcq $0, %[lo]"))
    for k in range(8): out.append(q(f"movq %[{acc[k]}], {8*k}(%[t])"))
def redc():
    out=[]; acc=[f"A{i}" for i in range(8)]
    for k in range(8): out.append(q(f"movq {8*k}(%[t]), %[{acc[k]}]"))
    rows_block(out, acc, True, "Q", "M")
    out.append(q("leaq 64(%[t]), %[t]"))
    out.append(q("leaq 64(%[M]), %[M]"))
    out.append(q("cmpq $0, %[cnt]"))
    out.append(q("je 3f"))
    chunk_loop(out, acc, "Q", "M")
    return out
def muladd():
    out=[]; acc=[f"A{i}" for i in range(8)]
    for k in range(8): out.append(q(f"xorl %k[{acc[k]}], %k[{acc[k]}]"))
    chunk_loop(out, acc, "Q", "M")
    return out
def tri(a_at=0, r_at=0):
    # the sum of the cross products a_i a_j (i < j) of the eight words at a's
    # byte a_at, written as fifteen words at r's byte r_at (the sixteenth,
    # always zero, is left to the caller)
    out=[]; acc=[f"A{i}" for i in range(8)]
    for k in range(8): out.append(q(f"xorl %k[{acc[k]}], %k[{acc[k]}]"))
    for k in range(7):
        low=acc[0]
        out.append(q(f"movq {a_at+8*k}(%[a]), %%rdx"))
        out.append(q(f"movq %[{low}], {r_at+8*k}(%[r])"))
        out.append(q(f"movl $0, %k[{low}]"))
        for j in range(k+1,8):
            out.append(q(f"mulx {a_at+8*j}(%[a]), %[lo], %[hi]"))
            out.append(q(f"adcx %[lo], %[{acc[j]}]"))
            if j<7: out.append(q(f"adox %[hi], %[{acc[j+1]}]"))
        out.append(q(f"adox %[hi], %[{low}]"))
        out.append(q(f"movl $0, %k[lo]"))
        out.append(q(f"adcx %[lo], %[{low}]"))
        acc[:]=acc[1:]+[low]
    for k in range(8): out.append(q(f"movq %[{acc[k]}], {r_at+8*(7+k)}(%[r])"))
    return out
def mul8():
    out=[]; acc=[f"A{i}" for i in range(8)]
    for k in range(8): out.append(q(f"xorl %k[{acc[k]}], %k[{acc[k]}]"))
    for i in range(8):
        out.append(q(f"movq {8*i}(%[b]), %%rdx"))
        for j in range(8):
            out.append(q(f"mulx {8*j}(%[a]), %[lo], %[hi]"))
            out.append(q(f"adcx %[lo], %[{acc[j]}]"))
            if j<7: out.append(q(f"adox %[hi], %[{acc[j+1]}]"))
            if j==0: out.append(q(f"movq %[{acc[0]}], {8*i}(%[r])"))
        top=acc[0]
        out.append(q(f"movl $0, %k[{top}]"))
        out.append(q(f"adox %[hi], %[{top}]"))
        out.append(q(f"movl $0, %k[lo]"))
        out.append(q(f"adcx %[lo], %[{top}]"))
        acc=acc[1:]+[top]
    for k in range(8): out.append(q(f"movq %[{acc[k]}], {64+8*k}(%[r])"))
    return out

def dbl_square_word(k, t0, t1):
    # word k of a: its square added (overflow chain) to the doubled words
    # 2k and 2k+1 of r (carry chain), through the registers t0 and t1
    return [q(f"movq {8*k}(%[a]), %%rdx"),
            q("mulx %%rdx, %[lo], %[hi]"),
            q(f"movq {16*k}(%[r]), %[{t0}]"),
            q(f"movq {16*k+8}(%[r]), %[{t1}]"),
            q(f"adcx %[{t0}], %[{t0}]"),
            q(f"adcx %[{t1}], %[{t1}]"),
            q(f"adox %[lo], %[{t0}]"),
            q(f"adox %[hi], %[{t1}]"),
            q(f"movq %[{t0}], {16*k}(%[r])"),
            q(f"movq %[{t1}], {16*k+8}(%[r])")]

def dbl_squares():
    # four words of a (eight of r) a step: the doubling through the carry
    # flag (adcx x, x shifts the top bit on), the squares through overflow
    out=[q("xorl %k[lo], %k[lo]"), '"1:\\n\\t"']
    for k in range(4): out += dbl_square_word(k, "t0", "t1")
    out.append(q("leaq 32(%[a]), %[a]"))
    out.append(q("leaq 64(%[r]), %[r]"))
    out.append(q("leaq -1(%[n]), %[n]"))
    out.append(q("jrcxz 2f"))
    out.append(q("jmp 1b"))
    out.append('"2:\\n\\t"')
    return out


# ---- base instruction set: Montgomery product and square of eight words by
# product scanning (columns gathered in three registers, mulq only)
def mulacc(out, x, y, t):
    out.append(q(f"movq {x}, %%rax"))
    out.append(q(f"mulq {y}"))
    out.append(q(f"addq %%rax, %[{t[0]}]"))
    out.append(q(f"adcq %%rdx, %[{t[1]}]"))
    out.append(q(f"adcq $0, %[{t[2]}]"))
def mem(reg, k): return f"{8*k}(%[{reg}])"
def quotient(out, i, t):
    # q[i] := t0 m0inv, stored at T[i]; then t += q[i] M[0], which clears t0
    out.append(q(f"movq %[{t[0]}], %%rax"))
    out.append(q("imulq %[m0], %%rax"))
    out.append(q(f"movq %%rax, {mem('T', i)}"))
    out.append(q(f"mulq {mem('M', 0)}"))
    out.append(q(f"addq %%rax, %[{t[0]}]"))
    out.append(q(f"adcq %%rdx, %[{t[1]}]"))
    out.append(q(f"adcq $0, %[{t[2]}]"))
def mont_scan(square, N=8):
    out=[]; t=["t0","t1","t2"]
    for r in t: out.append(q(f"xorl %k[{r}], %k[{r}]"))
    for i in range(2*N-1):
        lo = max(0, i-N+1); hi = min(i, N-1)
        if square:
            pairs=[(j, i-j) for j in range(lo, hi+1) if j < i-j]
            if pairs:
                u=["u0","u1","u2"]
                for r in u: out.append(q(f"xorl %k[{r}], %k[{r}]"))
                for j,k in pairs: mulacc(out, mem('a', j), mem('a', k), u)
                out.append(q("addq %[u0], %[u0]")); out.append(q("adcq %[u1], %[u1]")); out.append(q("adcq %[u2], %[u2]"))
                out.append(q(f"addq %[u0], %[{t[0]}]")); out.append(q(f"adcq %[u1], %[{t[1]}]")); out.append(q(f"adcq %[u2], %[{t[2]}]"))
            if i % 2 == 0: mulacc(out, mem('a', i//2), mem('a', i//2), t)
        else:
            for j in range(lo, hi+1):
                if i < N and j == i: continue
                mulacc(out, mem('a', j), mem('b', i-j), t)
        # the quotient words' products of this column
        for j in range(lo, min(i, N-1)+1):
            if i < N and j == i: continue
            mulacc(out, mem('T', j), mem('M', i-j), t)
        if i < N:
            if not square: mulacc(out, mem('a', i), mem('b', 0), t)
            quotient(out, i, t)
            t = t[1:] + t[:1]   # the cleared low word becomes the new top
        else:
            out.append(q(f"movq %[{t[0]}], {mem('T', i)}"))
            t = t[1:] + t[:1]
            out.append(q(f"xorl %k[{t[2]}], %k[{t[2]}]"))
    out.append(q(f"movq %[{t[0]}], {mem('T', 2*N-1)}"))
    # the result less M into T[0 .. N), then the one below M to out, chosen
    # by the borrow (conditional moves, whatever the values)
    for k in range(N):
        out.append(q(f"movq {mem('T', N+k)}, %%rax"))
        out.append(q(f"{'subq' if k == 0 else 'sbbq'} {mem('M', k)}, %%rax"))
        out.append(q(f"movq %%rax, {mem('T', k)}"))
    out.append(q(f"sbbq $0, %[{t[1]}]"))
    for k in range(N):
        out.append(q(f"movq {mem('T', k)}, %%rax"))
        out.append(q(f"cmovcq {mem('T', N+k)}, %%rax"))
        out.append(q(f"movq %%rax, {mem('out', k)}"))
    return out
def mont_mul8(): return mont_scan(False)
def mont_sqr8(): return mont_scan(True)


def sqr16():
    # the square of sixteen words whole: the cross products within each half
    # (triangles), those between the halves (one 8 x 8 block added at word
    # 8), then doubled with the squares added
    out=[]
    for half in (0, 1):
        out += tri(64*half, 128*half)
        out.append(q(f"movq $0, {128*half+120}(%[r])"))
    # r[8 .. 24) += a[0 .. 8) x a[8 .. 16), the carry into r[24 .. 32)
    acc=[f"A{i}" for i in range(8)]
    for k in range(8): out.append(q(f"movq {64+8*k}(%[r]), %[{acc[k]}]"))
    out.append(q("xorl %k[lo], %k[lo]"))
    for k in range(8):
        low=acc[0]
        out.append(q(f"movq {8*k}(%[a]), %%rdx"))
        for j in range(8):
            out.append(q(f"mulx {64+8*j}(%[a]), %[lo], %[hi]"))
            out.append(q(f"adcx %[lo], %[{acc[j]}]"))
            if j<7: out.append(q(f"adox %[hi], %[{acc[j+1]}]"))
            if j==0: out.append(q(f"movq %[{low}], {64+8*k}(%[r])"))
        out.append(q(f"movl $0, %k[{low}]"))
        out.append(q(f"adox %[hi], %[{low}]"))
        out.append(q(f"movl $0, %k[lo]"))
        out.append(q(f"adcx %[lo], %[{low}]"))
        acc[:]=acc[1:]+[low]
    out.append(q(f"addq 128(%[r]), %[{acc[0]}]"))
    for k in range(1,8): out.append(q(f"adcq {128+8*k}(%[r]), %[{acc[k]}]"))
    for k in range(8): out.append(q(f"movq %[{acc[k]}], {128+8*k}(%[r])"))
    for k in range(8): out.append(q(f"adcq $0, {192+8*k}(%[r])"))
    # doubled, with the squares of the words added
    out.append(q("xorl %k[lo], %k[lo]"))
    for k in range(16): out += dbl_square_word(k, "A0", "A1")
    return out

TEMPLATE = r'''// Generated by MpWordBlocks.py: edit that and run it again.
// The eight-word register blocks of the word products (see MpWords.h).
#include "mpint/MpWords.h"

namespace mpint::detail {

// r (16 words) := a x b (8 words each; r overlaps neither), with the eight
// running words of the product in registers: each word of b adds a row
// through the two carry chains, the lowest word leaves for r and its register
// takes the new top word. Both chains are closed at the end of every row.
void Mul8x8X(const uint64_t* a, const uint64_t* b, uint64_t* r) {
#if defined(__x86_64__)
    uint64_t A0, A1, A2, A3, A4, A5, A6, A7, lo, hi;
    __asm__ volatile(
        @@MUL8@@
        : [A0] "=&r"(A0), [A1] "=&r"(A1), [A2] "=&r"(A2), [A3] "=&r"(A3), [A4] "=&r"(A4), [A5] "=&r"(A5),
          [A6] "=&r"(A6), [A7] "=&r"(A7), [lo] "=&r"(lo), [hi] "=&r"(hi)
        : [a] "r"(a), [b] "r"(b), [r] "r"(r)
        : "rdx", "cc", "memory");
#else
    MulRows<false>(a, 8, b, 8, r);
#endif
}

}  // namespace mpint::detail

// ---------------------------------------------------------------- eight-word blocks
// The forms below keep eight running words of the result in registers while
// an 8 x 8 block of word products is added to them (each row of the block
// through the two carry chains, both closed at the row's end), so that the
// result in memory is read and written once per eight products. They need
// the processor's mulx/adx and a length that is a multiple of eight.

namespace mpint::detail {

// The block loops' state, at fixed offsets for the assembly: the eight
// multipliers (or quotients), the blocks left, the carry bit between blocks,
// the carry word in, -M^-1 mod 2^64.
struct TBlockState {
    uint64_t q[8];
    uint64_t cnt, c, cin, m0;
};
static_assert(sizeof(TBlockState) == 96);

// r (16 words) := the cross products a[j] a[k] (j < k) of the eight words
// at a, each once, at word j + k.
void CrossProducts8X(const uint64_t* a, uint64_t* r) {
#if defined(__x86_64__)
    uint64_t A0, A1, A2, A3, A4, A5, A6, A7, lo, hi;
    __asm__ volatile(
        @@TRI@@
        : [A0] "=&r"(A0), [A1] "=&r"(A1), [A2] "=&r"(A2), [A3] "=&r"(A3), [A4] "=&r"(A4), [A5] "=&r"(A5),
          [A6] "=&r"(A6), [A7] "=&r"(A7), [lo] "=&r"(lo), [hi] "=&r"(hi)
        : [a] "r"(a), [r] "r"(r)
        : "rdx", "cc", "memory");
    r[15] = 0;
#else
    (void)a, (void)r;
#endif
}

// t[0 .. len + 8) += Q[0] A + Q[1] A 2^64 + ... + Q[7] A 2^448 + cin
// 2^(64 len), for the len words at A (a positive multiple of eight); returns
// the carry word at t[len + 8].
uint64_t MulAddBlocks8X(uint64_t* t, const uint64_t* Q, const uint64_t* A, size_t len, uint64_t cin) {
    uint64_t lo = 0;
#if defined(__x86_64__)
    const uint64_t* mp = A;
    TBlockState s;
    std::memcpy(s.q, Q, sizeof s.q);
    s.cnt = len / 8, s.c = 0, s.cin = cin, s.m0 = 0;
    uint64_t A0, A1, A2, A3, A4, A5, A6, A7, hi;
    __asm__ volatile(
        @@MULADD@@
        : [A0] "=&r"(A0), [A1] "=&r"(A1), [A2] "=&r"(A2), [A3] "=&r"(A3), [A4] "=&r"(A4), [A5] "=&r"(A5),
          [A6] "=&r"(A6), [A7] "=&r"(A7), [lo] "=&r"(lo), [hi] "=&r"(hi), [t] "+r"(t), [M] "+r"(mp)
        : [s] "r"(&s)
        : "rdx", "cc", "memory");
    Wipe64(s.q, 8);
#else
    (void)t, (void)Q, (void)A, (void)len, (void)cin;
#endif
    return lo;
}

// RedcRows<true> for n a multiple of eight: the quotients of eight words of
// T are found with the first eight words of M, then the rest of M is added
// in 8 x 8 blocks with those quotients.
uint64_t RedcBlocksX(uint64_t* T, const uint64_t* M, size_t n, uint64_t m0inv) {
    uint64_t extra = 0;
#if defined(__x86_64__)
    TBlockState s;
    // One copy of the block code: unrolled, it would not fit the
    // instruction cache.
#pragma GCC unroll 1
    for (size_t i = 0; i < n; i += 8) {
        uint64_t* t = T + i;
        const uint64_t* mp = M;
        s.cnt = n / 8 - 1, s.c = 0, s.cin = extra, s.m0 = m0inv;
        uint64_t A0, A1, A2, A3, A4, A5, A6, A7, lo, hi;
        __asm__ volatile(
            @@REDC@@
            : [A0] "=&r"(A0), [A1] "=&r"(A1), [A2] "=&r"(A2), [A3] "=&r"(A3), [A4] "=&r"(A4), [A5] "=&r"(A5),
              [A6] "=&r"(A6), [A7] "=&r"(A7), [lo] "=&r"(lo), [hi] "=&r"(hi), [t] "+r"(t), [M] "+r"(mp)
            : [s] "r"(&s)
            : "rdx", "cc", "memory");
        extra = lo;
    }
    Wipe64(s.q, 8);
#else
    (void)T, (void)M, (void)n, (void)m0inv;
#endif
    return extra;
}

// DoubleAddSquares for n a positive multiple of four.
void DoubleAddSquaresX(const uint64_t* a, size_t n, uint64_t* r) {
#if defined(__x86_64__)
    size_t cnt = n / 4;
    uint64_t lo, hi, t0, t1;
    __asm__ volatile(
        @@DBLSQ@@
        : [a] "+r"(a), [r] "+r"(r), [n] "+c"(cnt), [lo] "=&r"(lo), [hi] "=&r"(hi), [t0] "=&r"(t0), [t1] "=&r"(t1)
        :
        : "rdx", "cc", "memory");
#else
    DoubleAddSquares(a, n, r);
#endif
}

// r (32 words) := a^2 for sixteen words at a (r does not overlap a), in one
// piece of straight-line code: the 1024-bit square.
void Sqr16X(const uint64_t* a, uint64_t* r) {
#if defined(__x86_64__)
    uint64_t A0, A1, A2, A3, A4, A5, A6, A7, lo, hi;
    __asm__ volatile(
        @@SQR16@@
        : [A0] "=&r"(A0), [A1] "=&r"(A1), [A2] "=&r"(A2), [A3] "=&r"(A3), [A4] "=&r"(A4), [A5] "=&r"(A5),
          [A6] "=&r"(A6), [A7] "=&r"(A7), [lo] "=&r"(lo), [hi] "=&r"(hi)
        : [a] "r"(a), [r] "r"(r)
        : "rdx", "cc", "memory");
#else
    SqrRows<false>(a, 16, r);
#endif
}

// SqrRows<true> for n a multiple of eight: the cross products within each
// eight words, then those between them in blocks, then doubled with the
// squares of the words added.
void SqrBlocksX(const uint64_t* a, size_t n, uint64_t* r) {
    if (n == 16) return Sqr16X(a, r);
    for (size_t i = 0; i < n; i += 8) CrossProducts8X(a + i, r + 2 * i);
    uint64_t cin = 0;
    for (size_t i = 0; i + 8 < n; i += 8) cin = MulAddBlocks8X(r + 2 * i + 8, a + i, a + i + 8, n - i - 8, cin);
    unsigned __int128 c = cin;  // at word 2n - 8
    for (size_t k = 2 * n - 8; k < 2 * n; ++k) {
        c += r[k];
        r[k] = uint64_t(c);
        c >>= 64;
    }
    DoubleAddSquaresX(a, n, r);
}

}  // namespace mpint::detail

// ---------------------------------------------------------------- base instruction set
// Montgomery products of eight words on mulq alone (any x86-64 processor):
// the column-by-column form of MontMulScan in MpKaratsuba.cpp, each column's
// sum in three registers, fully unrolled.

namespace mpint::detail {

#if defined(__x86_64__)
// out := a b / 2^512 mod M; T is scratch of 16 words; out may be a or b.
void MontMulScan8(const uint64_t* a, const uint64_t* b, const uint64_t* M, uint64_t m0inv, uint64_t* T,
                  uint64_t* out) {
    uint64_t t0, t1, t2;
    __asm__ volatile(
        @@MONTMUL8@@
        : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2)
        : [a] "r"(a), [b] "r"(b), [M] "r"(M), [T] "r"(T), [out] "r"(out), [m0] "m"(m0inv)
        : "rax", "rdx", "cc", "memory");
}

// As MontMulScan8 for a^2: each column's cross products once, doubled.
void MontSqrScan8(const uint64_t* a, const uint64_t* M, uint64_t m0inv, uint64_t* T, uint64_t* out) {
    uint64_t t0, t1, t2, u0, u1, u2;
    __asm__ volatile(
        @@MONTSQR8@@
        : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [u0] "=&r"(u0), [u1] "=&r"(u1), [u2] "=&r"(u2)
        : [a] "r"(a), [M] "r"(M), [T] "r"(T), [out] "r"(out), [m0] "m"(m0inv)
        : "rax", "rdx", "cc", "memory");
}
#endif

}  // namespace mpint::detail
'''


def body(lines, indent):
    return ("\n" + " " * indent).join(lines)


def through_state(lines):
    # The multipliers, counters and carries of the block loops live in one
    # state record (TBlockState) reached through one register.
    out = []
    for l in lines:
        for a, b in (("%[cnt]", "64(%[s])"), ("%[cin]", "80(%[s])"), ("%[m0]", "88(%[s])"), ("%[c]", "72(%[s])"),
                     ("(%[Q])", "(%[s])")):
            l = l.replace(a, b)
        out.append(l)
    return out


def main():
    text = TEMPLATE
    for key, fn, indent in (("MUL8", mul8, 8), ("TRI", tri, 8), ("MULADD", muladd, 8), ("REDC", redc, 12), ("DBLSQ", dbl_squares, 8),
                             ("MONTMUL8", mont_mul8, 8), ("SQR16", sqr16, 8), ("MONTSQR8", mont_sqr8, 8)):
        lines = fn()
        if key in ("MULADD", "REDC"):
            lines = through_state(lines)
        text = text.replace("@@" + key + "@@", body(lines, indent))
    path = os.path.join(os.path.dirname(os.path.abspath(sys.argv[0])), "MpWordBlocks.cpp")
    with open(path, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
