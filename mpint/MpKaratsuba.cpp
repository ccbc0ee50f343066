// Karatsuba products and Montgomery exponentiation.
#include "mpint/MpKaratsuba.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>

#include "mpint/MpIfma.h"
#include "mpint/MpInternal.h"
#include "mpint/MpWords.h"
#include "platform/Exceptions.h"

namespace mpint {
using namespace detail;

namespace {

using TWords64 = std::vector<uint64_t, platform::TWipingAllocator<uint64_t>>;

void School(const uint32_t* a, const uint32_t* b, uint32_t* r, uint32_t n) {
    std::memset(r, 0, size_t(n) * 2 * 4);
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t carry = 0, ai = a[i];
        for (uint32_t j = 0; j < n; ++j) {
            uint64_t t = ai * b[j] + r[i + j] + carry;
            r[i + j] = uint32_t(t);
            carry = t >> 32;
        }
        r[i + n] = uint32_t(carry);
    }
}

// r (2n limbs) := a x b by one Karatsuba level per call (n even above 3),
// the half products by recursion; temporaries are wiped.
void Karatsuba(const uint32_t* a, const uint32_t* b, uint32_t* r, uint32_t n) {
    if (n <= 3 || (n & 1)) {
        School(a, b, r, n);
        return;
    }
    uint32_t h = n / 2;
    std::vector<uint32_t> tmp(size_t(h) * 4 + 4, 0);
    uint32_t* sa = tmp.data();
    uint32_t* sb = sa + h;
    uint32_t* mid = sb + h;  // 2h limbs
    uint64_t ca = 0, cb = 0;
    for (uint32_t i = 0; i < h; ++i) {
        uint64_t t = uint64_t(a[i]) + a[i + h] + ca;
        sa[i] = uint32_t(t);
        ca = t >> 32;
        t = uint64_t(b[i]) + b[i + h] + cb;
        sb[i] = uint32_t(t);
        cb = t >> 32;
    }
    Karatsuba(a, b, r, h);              // low
    Karatsuba(a + h, b + h, r + n, h);  // high
    Karatsuba(sa, sb, mid, h);
    // mid (2h + 1 limbs, extra in midTop) += carries' terms
    uint64_t midTop = ca & cb;
    auto addToMidHigh = [&](const uint32_t* x) {
        uint64_t c = 0;
        for (uint32_t i = 0; i < h; ++i) {
            uint64_t t = uint64_t(mid[i + h]) + x[i] + c;
            mid[i + h] = uint32_t(t);
            c = t >> 32;
        }
        midTop += c;
    };
    if (cb) addToMidHigh(sa);
    if (ca) addToMidHigh(sb);
    // mid -= low + high
    int64_t borrow = 0;
    for (uint32_t i = 0; i < n; ++i) {
        int64_t t = int64_t(mid[i]) - r[i] - r[i + n] + borrow;
        mid[i] = uint32_t(t);
        borrow = t >> 32;  // arithmetic: -2, -1 or 0
    }
    int64_t top = int64_t(midTop) + borrow;
    // r += mid x B^h
    uint64_t c = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t t = uint64_t(r[i + h]) + mid[i] + c;
        r[i + h] = uint32_t(t);
        c = t >> 32;
    }
    uint64_t add = c + uint64_t(top);
    for (uint32_t i = n + h; i < 2 * n && add; ++i) {
        uint64_t t = uint64_t(r[i]) + add;
        r[i] = uint32_t(t);
        add = t >> 32;
    }
    detail::Wipe(tmp.data(), tmp.size() * 4);
}

}  // namespace

void KaratsubaMul4(const uint32_t* A, const uint32_t* B, uint32_t* Result) { Karatsuba(A, B, Result, 4); }
void KaratsubaSqr4(const uint32_t* A, uint32_t* Result) { Karatsuba(A, A, Result, 4); }
void KaratsubaMul6(const uint32_t* A, const uint32_t* B, uint32_t* Result) { Karatsuba(A, B, Result, 6); }
void KaratsubaMul8(const uint32_t* A, const uint32_t* B, uint32_t* Result) { Karatsuba(A, B, Result, 8); }
void KaratsubaSqr8(const uint32_t* A, uint32_t* Result) { Karatsuba(A, A, Result, 8); }
void KaratsubaMul12(const uint32_t* A, const uint32_t* B, uint32_t* Result) { Karatsuba(A, B, Result, 12); }
void KaratsubaMul16(const uint32_t* A, const uint32_t* B, uint32_t* Result) { Karatsuba(A, B, Result, 16); }
void KaratsubaSqr16(const uint32_t* A, uint32_t* Result) { Karatsuba(A, A, Result, 16); }

void KaratsubaMul17(const uint32_t* A, const uint32_t* B, uint32_t* Result) {
    Karatsuba(A, B, Result, 16);
    Result[32] = Result[33] = 0;
    // + A[16] x B (17 limbs) and B[16] x A[0..15], at limb 16
    uint64_t c = 0;
    for (uint32_t j = 0; j < 17; ++j) {
        uint64_t t = uint64_t(A[16]) * B[j] + Result[16 + j] + c;
        Result[16 + j] = uint32_t(t);
        c = t >> 32;
    }
    Result[33] = uint32_t(c);
    c = 0;
    for (uint32_t j = 0; j < 16; ++j) {
        uint64_t t = uint64_t(B[16]) * A[j] + Result[16 + j] + c;
        Result[16 + j] = uint32_t(t);
        c = t >> 32;
    }
    for (uint32_t i = 32; i < 34 && c; ++i) {
        uint64_t t = uint64_t(Result[i]) + c;
        Result[i] = uint32_t(t);
        c = t >> 32;
    }
}

void KaratsubaSqr17(const uint32_t* A, uint32_t* Result) { KaratsubaMul17(A, A, Result); }

void KaratsubaMul(const uint32_t* A, const uint32_t* B, uint32_t* Result, uint32_t L) { Karatsuba(A, B, Result, L / 2); }
void KaratsubaSqr(const uint32_t* A, uint32_t* Result, uint32_t L) { Karatsuba(A, A, Result, L / 2); }

void MPIntToLittleEndian(PMPInteger X, uint32_t n, TLittleEndianInteger& Out) {
    Out.assign(n, 0);
    for (uint32_t i = 0; i < n && i < X->Size; ++i) Out[i] = LE(X, i);
}

uint32_t MontgomeryArraySize(uint32_t m) {
    if (m == 17) return 17;
    uint32_t n = 4;
    while (n < m) n *= 2;
    if (n > 4 && n - n / 4 >= m) n -= n / 4;
    return n;
}

void MontgomeryReduce(uint32_t* T, const uint32_t* M, uint32_t m, uint32_t N0) {
    for (uint32_t i = 0; i < m; ++i) {
        uint32_t u = T[i] * N0;
        if (!u) continue;
        uint64_t c = 0;
        for (uint32_t j = 0; j < m; ++j) {
            uint64_t t = uint64_t(u) * M[j] + T[i + j] + c;
            T[i + j] = uint32_t(t);
            c = t >> 32;
        }
        for (uint32_t k = i + m; c && k <= 2 * m; ++k) {
            uint64_t t = uint64_t(T[k]) + c;
            T[k] = uint32_t(t);
            c = t >> 32;
        }
    }
    std::memmove(T, T + m, (size_t(m) + 1) * 4);
}

void MontgomerySetup(PMPInteger M, TLittleEndianInteger& R1LE, TLittleEndianInteger& R2LE, uint32_t n, uint32_t& N0) {
    TTemp r1, r2;
    MPMontgomeryConstants(M, r1.P, r2.P, N0);
    MPIntToLittleEndian(r1, n, R1LE);
    MPIntToLittleEndian(r2, n, R2LE);
}

void MontgomeryProduct(const TLittleEndianInteger& A, const TLittleEndianInteger& B, PMPInteger M,
                       TLittleEndianInteger& Result, uint32_t N0) {
    uint32_t n = uint32_t(A.size());
    uint32_t m = M->Size;
    TLittleEndianInteger t(2 * size_t(n) + 1, 0), mm;
    MPIntToLittleEndian(M, n, mm);
    Karatsuba(A.data(), B.data(), t.data(), n);
    MontgomeryReduce(t.data(), mm.data(), m, N0);
    for (uint32_t i = m + 1; i < n; ++i) t[i] = 0;
    bool subtract = m < t.size() && t[m] != 0;
    if (!subtract) subtract = CmpMag(t.data(), n, mm.data(), n) >= 0;
    if (subtract) {
        int64_t b = 0;
        for (uint32_t i = 0; i < n; ++i) {
            int64_t d = int64_t(t[i]) - mm[i] + b;
            t[i] = uint32_t(d);
            b = d >> 32;
        }
    }
    Result.assign(t.begin(), t.begin() + n);
}

// ---------------------------------------------------------------- exponentiation

namespace {

// Montgomery kernels; TN is a compile-time size for the common sizes (fully
// unrolled) or a plain run-time count.
template <class TN>
void MontMulK(TN n, const uint64_t* a, const uint64_t* b, const uint64_t* M, uint64_t m0inv, uint64_t* T) {
    std::memset(T, 0, (size_t(n) + 2) * 8);
    for (uint32_t i = 0; i < n; ++i) {
        unsigned __int128 c = 0;
        uint64_t bi = b[i];
        for (uint32_t j = 0; j < n; ++j) {
            c += (unsigned __int128)a[j] * bi + T[j];
            T[j] = uint64_t(c);
            c >>= 64;
        }
        c += T[n];
        T[n] = uint64_t(c);
        T[n + 1] = uint64_t(c >> 64);
        uint64_t q = T[0] * m0inv;
        c = (unsigned __int128)q * M[0] + T[0];
        c >>= 64;
        for (uint32_t j = 1; j < n; ++j) {
            c += (unsigned __int128)q * M[j] + T[j];
            T[j - 1] = uint64_t(c);
            c >>= 64;
        }
        c += T[n];
        T[n - 1] = uint64_t(c);
        T[n] = T[n + 1] + uint64_t(c >> 64);
    }
}

// T (2n + 2 words): a^2 reduced; the result is T[n .. 2n - 1] plus the returned top word.
template <class TN>
uint64_t MontSqrK(TN n, const uint64_t* a, const uint64_t* M, uint64_t m0inv, uint64_t* T) {
    std::memset(T, 0, (2 * size_t(n) + 2) * 8);
    SquareWords(n, a, T);
    uint64_t extra = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t q = T[i] * m0inv;
        unsigned __int128 cc = 0;
        for (uint32_t j = 0; j < n; ++j) {
            cc += (unsigned __int128)q * M[j] + T[i + j];
            T[i + j] = uint64_t(cc);
            cc >>= 64;
        }
        cc += (unsigned __int128)T[i + n] + extra;
        T[i + n] = uint64_t(cc);
        extra = uint64_t(cc >> 64);
    }
    return extra;
}

// Product scanning (the finely integrated form): column by column, the
// products of the factors and of the quotient words with the modulus
// gathered in a three-word sum (MP_MULACC).
std::atomic<bool> GProductScanning{true};

// out (n words) and the returned top word := a x b / 2^(64n) mod m, below
// 2m; q receives the n quotient words. out is neither a nor b.
template <class TN>
uint64_t MontMulScan(TN n, const uint64_t* a, const uint64_t* b, const uint64_t* M, uint64_t m0inv, uint64_t* q,
                     uint64_t* out) {
    uint64_t t0 = 0, t1 = 0, t2 = 0;
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t j = 0; j < i; ++j) {
            MP_MULACC(t0, t1, t2, a[j], b[i - j])
            MP_MULACC(t0, t1, t2, q[j], M[i - j])
        }
        MP_MULACC(t0, t1, t2, a[i], b[0])
        q[i] = t0 * m0inv;
        MP_MULACC(t0, t1, t2, q[i], M[0])
        t0 = t1, t1 = t2, t2 = 0;
    }
    for (uint32_t i = n; i < 2 * n - 1; ++i) {
        for (uint32_t j = i - n + 1; j < n; ++j) {
            MP_MULACC(t0, t1, t2, a[j], b[i - j])
            MP_MULACC(t0, t1, t2, q[j], M[i - j])
        }
        out[i - n] = t0;
        t0 = t1, t1 = t2, t2 = 0;
    }
    out[n - 1] = t0;
    return t1;
}

// As MontMulScan for a^2: each column's cross products once, doubled.
template <class TN>
uint64_t MontSqrScan(TN n, const uint64_t* a, const uint64_t* M, uint64_t m0inv, uint64_t* q, uint64_t* out) {
    uint64_t t0 = 0, t1 = 0, t2 = 0;
    // Column i: twice the cross products a[j] a[i - j] (j < i - j), the
    // square a[i/2]^2 of an even column, the quotient products.
    auto column = [&](uint32_t i, uint32_t lo, uint32_t hi) {  // j from lo below hi for the quotient products
        uint64_t u0 = 0, u1 = 0, u2 = 0;
        for (uint32_t j = lo; j < i - j; ++j) MP_MULACC(u0, u1, u2, a[j], a[i - j])
        u2 = u2 << 1 | u1 >> 63;
        u1 = u1 << 1 | u0 >> 63;
        u0 <<= 1;
        if ((i & 1) == 0) MP_MULACC(u0, u1, u2, a[i / 2], a[i / 2])
        unsigned __int128 s = (unsigned __int128)t0 + u0;
        t0 = uint64_t(s);
        s = (unsigned __int128)t1 + u1 + uint64_t(s >> 64);
        t1 = uint64_t(s);
        t2 += u2 + uint64_t(s >> 64);
        for (uint32_t j = lo; j < hi; ++j) MP_MULACC(t0, t1, t2, q[j], M[i - j])
    };
    for (uint32_t i = 0; i < n; ++i) {
        column(i, 0, i);
        q[i] = t0 * m0inv;
        MP_MULACC(t0, t1, t2, q[i], M[0])
        t0 = t1, t1 = t2, t2 = 0;
    }
    for (uint32_t i = n; i < 2 * n - 1; ++i) {
        column(i, i - n + 1, n);
        out[i - n] = t0;
        t0 = t1, t1 = t2, t2 = 0;
    }
    out[n - 1] = t0;
    return t1;
}

template <uint32_t K>
using TSize = std::integral_constant<uint32_t, K>;

// Montgomery arithmetic on 64-bit words with radix 2^(64 n).
struct TMont64 {
    uint32_t n = 0;
    TWords64 m;
    uint64_t m0inv = 0;  // -m^-1 mod 2^64
    bool wordAsm = WordAssemblyChosen();  // the mulx/adx forms, chosen once per exponentiation
    mutable TWords64 t;

    explicit TMont64(PMPInteger M) {
        n = std::max<uint32_t>((SigLimbs(M) + 1) / 2, 1);  // leading zero limbs do not count
        m = ToWords(M);
        uint64_t x = m[0];  // inverse by Newton's iteration
        uint64_t y = x;
        for (int i = 0; i < 6; ++i) y *= 2 - x * y;
        m0inv = 0 - y;
        t.assign(2 * size_t(n) + 4, 0);
    }
    TWords64 ToWords(PMPInteger X) const {
        TWords64 w(n, 0);
        for (uint32_t i = 0; i < X->Size && i / 2 < n; ++i) w[i / 2] |= uint64_t(LE(X, i)) << (32 * (i % 2));
        return w;
    }
    // out := a x b / 2^(64n) mod m (out may be a or b)
    void Mul(const uint64_t* a, const uint64_t* b, uint64_t* out) const {
        uint64_t* T = t.data();
        if (wordAsm && n % 8 == 0) {
            Product64(a, n, b, n, T);  // Karatsuba down to 8 x 8 blocks
            return Final(T + n, RedcBlocksX(T, m.data(), n, m0inv), out);
        }
        if (wordAsm && n % 4 == 0) {
            uint64_t top = MontMulFused<true>(a, b, m.data(), n, m0inv, T, T + n + 3);
            return Final(T + n + 3, top, out);
        }
        if (wordAsm) {
            MulRows<true>(a, n, b, n, T);
            return Final(T + n, RedcRows<true>(T, m.data(), n, m0inv), out);
        }
        if (GProductScanning.load(std::memory_order_relaxed)) {
#if defined(__x86_64__)
            if (n == 8) return MontMulScan8(a, b, m.data(), m0inv, T, out);
#endif
            uint64_t top;
            switch (n) {
                case 16: top = MontMulScan(TSize<16>(), a, b, m.data(), m0inv, T, T + n); break;
                case 32: top = MontMulScan(TSize<32>(), a, b, m.data(), m0inv, T, T + n); break;
                default: top = MontMulScan(n, a, b, m.data(), m0inv, T, T + n); break;
            }
            return Final(T + n, top, out);
        }
        // the row-by-row form (a reference for the tests)
        MontMulK(n, a, b, m.data(), m0inv, T);
        Final(T, T[n], out);
    }
    // out := a^2 / 2^(64n) mod m.
    void Sqr(const uint64_t* a, uint64_t* out) const {
        uint64_t* T = t.data();
        if (wordAsm && n % 8 == 0) {
            SqrBlocksX(a, n, T);
            return Final(T + n, RedcBlocksX(T, m.data(), n, m0inv), out);
        }
        if (wordAsm) {
            SqrRows<true>(a, n, T);
            return Final(T + n, RedcRows<true>(T, m.data(), n, m0inv), out);
        }
        uint64_t top;
        if (GProductScanning.load(std::memory_order_relaxed)) {
#if defined(__x86_64__)
            if (n == 8) return MontSqrScan8(a, m.data(), m0inv, T, out);
#endif
            switch (n) {
                case 16: top = MontSqrScan(TSize<16>(), a, m.data(), m0inv, T, T + n); break;
                case 32: top = MontSqrScan(TSize<32>(), a, m.data(), m0inv, T, T + n); break;
                default: top = MontSqrScan(n, a, m.data(), m0inv, T, T + n); break;
            }
            return Final(T + n, top, out);
        }
        // the square, then word-by-word reduction (a reference for the tests)
        top = MontSqrK(n, a, m.data(), m0inv, T);
        Final(T + n, top, out);
    }
    // x := 2 x mod m, for x below m.
    void Double(uint64_t* x) const {
        uint64_t* v = t.data();
        for (uint32_t j = n; j-- > 0;) v[j] = x[j] << 1 | (j ? x[j - 1] >> 63 : 0);
        Final(v, x[n - 1] >> 63, x);
    }
    // out := v (n words plus a top word) reduced below m by one subtraction,
    // chosen by a mask rather than a branch (the values may be secret). out
    // is not v.
    void Final(const uint64_t* v, uint64_t topWord, uint64_t* out) const {
        const uint64_t bw = AddSubWords<true>(out, v, m.data(), n);
        // v is kept when it is below m: a borrow out and no top word.
        const uint64_t keep = 0 - (bw & uint64_t(topWord == 0));
        for (uint32_t j = 0; j < n; ++j) out[j] = (v[j] & keep) | (out[j] & ~keep);
    }
};

// out := the n words of entry Index of a table of Count entries, reading
// every entry and keeping one by mask.
// Eight words at a time, gathered in registers over the whole table, so that
// out is written once instead of once per entry.
void SelectWords(const uint64_t* Table, uint32_t Count, uint32_t n, uint32_t Index, uint64_t* out) {
    uint32_t j0 = 0;
    for (; j0 + 8 <= n; j0 += 8) {
        uint64_t acc[8] = {};
        for (uint32_t i = 0; i < Count; ++i) {
            const uint64_t mask = 0 - (((uint64_t(i ^ Index)) - 1) >> 63);
            const uint64_t* e = Table + size_t(i) * n + j0;
            for (uint32_t k = 0; k < 8; ++k) acc[k] |= e[k] & mask;
        }
        std::memcpy(out + j0, acc, sizeof acc);
    }
    if (j0 == n) return;
    std::memset(out + j0, 0, size_t(n - j0) * 8);
    for (uint32_t i = 0; i < Count; ++i) {
        const uint64_t mask = 0 - (((uint64_t(i ^ Index)) - 1) >> 63);
        const uint64_t* e = Table + size_t(i) * n;
        for (uint32_t j = j0; j < n; ++j) out[j] |= e[j] & mask;
    }
}

// Width of the fixed windows of a secret exponent.
constexpr uint32_t SecretWindow = 5;

// One in Montgomery form (2^(64n) mod M) and R2 = 2^(128n) mod M.
void MontConstants(const TMont64& mont, PMPInteger M, TWords64& one, TWords64& rr) {
    const uint32_t n = mont.n;
    TTemp r1;
    MPRealloc(r1.P, 2 * n + 1);
    r1->Limbs[0] = 1;
    r1->Sign = 1;
    MPMod(r1.P, M);
    one = mont.ToWords(r1);
    // R2 without a long division: with 64 n = d 2^s, one doubled d times
    // stands for 2^d in Montgomery form, and each Montgomery square doubles
    // that power of two. About 64 doublings cost less than the squares they
    // replace.
    rr = one;
    uint32_t s = 0;
    while (((64 * n) >> s) > 64 && (((64 * n) >> s) & 1) == 0) ++s;
    const uint32_t d = (64 * n) >> s;
    for (uint32_t i = 0; i < d; ++i) mont.Double(rr.data());
    for (uint32_t i = 0; i < s; ++i) mont.Sqr(rr.data(), rr.data());
}

// The Montgomery constants of the public moduli met last on this thread: one
// key checks many signatures (an issuer's every certificate), and the
// constants cost a long division and some seventy products. Only moduli that
// the caller declares public come here.
struct TKeptConstants {
    TWords64 m, one, rr;
};
constexpr size_t KeptModuli = 8;

void PublicConstants(const TMont64& mont, PMPInteger M, TWords64& one, TWords64& rr) {
    thread_local std::vector<TKeptConstants> kept;
    for (size_t i = 0; i < kept.size(); ++i)
        if (kept[i].m == mont.m) {
            one = kept[i].one;
            rr = kept[i].rr;
            if (i + 1 != kept.size()) std::rotate(kept.begin() + i, kept.begin() + i + 1, kept.end());  // latest last
            return;
        }
    MontConstants(mont, M, one, rr);
    if (kept.size() >= KeptModuli) kept.erase(kept.begin());
    kept.push_back({mont.m, one, rr});
}

// The 52-bit-limb Montgomery arithmetic (see MpIfma.h) for a modulus given
// as TMont64: values of k limbs in arrays of n words (k's whole vectors), kept
// below 2 m, radix B = 2^(52 k).
struct TMont52 {
    uint32_t k = 0, n = 0;
    TWords64 m;
    uint64_t m0inv = 0;

    explicit TMont52(const TMont64& mont) : k(Ifma52Limbs(mont.n)), n(Ifma52Stride(k)), m(n) {
        ToLimbs52(mont.m.data(), mont.n, m.data(), n);
        m0inv = mont.m0inv & ((uint64_t(1) << 52) - 1);
    }
    void Mul(const uint64_t* a, const uint64_t* b, uint64_t* out) const { AmmIfma52(a, b, m.data(), m0inv, k, out); }
    void Sqr(const uint64_t* a, uint64_t* out) const { AmsIfma52(a, m.data(), m0inv, k, out); }
};

// Whether an exponentiation modulo a modulus of n words takes the 52-bit
// limbs: above 512 bits and up to 4096. At 512 bits the mulx/adx 8 x 8 blocks
// are a little quicker (measured), so the 512-bit halves of 1024-bit keys keep
// them.
bool UseIfma52(uint32_t n) { return n > 8 && Ifma52Limbs(n) <= Ifma52MaxLimbs && Ifma52Chosen(); }

// acc := Base^|Exp| in the Montgomery form of mont, which has n words a value
// (Mul, Sqr), given one and the base in that form. A public exponent walks
// sliding windows; a secret one (Secret) walks fixed windows over every limb
// of its record, each window's power read from the whole table by mask, so
// the sequence of products depends on the exponent's record size only.
template <class TM>
void MontWalk(const TM& mont, uint32_t n, const uint64_t* one, const uint64_t* base, PMPInteger Exp, bool Secret,
              uint64_t* acc) {
    std::memcpy(acc, one, size_t(n) * 8);
    if (Secret) {
        // table[i] = Base^i in Montgomery form, i < 2^SecretWindow
        const uint32_t count = 1u << SecretWindow;
        TWords64 table(size_t(n) * count), pick(n);
        std::memcpy(table.data(), one, size_t(n) * 8);
        std::memcpy(table.data() + n, base, size_t(n) * 8);
        for (uint32_t i = 2; i < count; ++i)
            if (i % 2 == 0)
                mont.Sqr(table.data() + size_t(i / 2) * n, table.data() + size_t(i) * n);
            else
                mont.Mul(table.data() + size_t(i - 1) * n, table.data() + n, table.data() + size_t(i) * n);
        const uint32_t bits = Exp->Size * 32;
        const uint32_t windows = (bits + SecretWindow - 1) / SecretWindow;
        auto windowAt = [&](uint32_t w) {  // bits w*5 .. w*5+4, least significant first
            uint32_t v = 0;
            for (uint32_t k = 0; k < SecretWindow; ++k) {
                uint32_t bit = w * SecretWindow + k;
                if (bit < bits) v |= ((LE(Exp, bit / 32) >> (bit % 32)) & 1) << k;
            }
            return v;
        };
        SelectWords(table.data(), count, n, windowAt(windows - 1), acc);
        for (uint32_t w = windows - 1; w-- > 0;) {
            for (uint32_t k = 0; k < SecretWindow; ++k) mont.Sqr(acc, acc);
            SelectWords(table.data(), count, n, windowAt(w), pick.data());
            mont.Mul(acc, pick.data(), acc);
        }
        return;
    }
    uint32_t w = MPWindowWidth(MPMSB(Exp));
    TWords64 table(size_t(n) << (w - 1));
    std::memcpy(table.data(), base, size_t(n) * 8);
    if (w > 1) {
        TWords64 s(n);
        mont.Sqr(table.data(), s.data());
        for (size_t i = 1; i < (size_t(1) << (w - 1)); ++i)
            mont.Mul(table.data() + (i - 1) * n, s.data(), table.data() + i * n);
    }
    // Until the first window the accumulator is one: squaring it is
    // skipped and the first product is a copy.
    bool accIsOne = true;
    WindowWalk(
        Exp, w,
        [&] {
            if (!accIsOne) mont.Sqr(acc, acc);
        },
        [&](uint32_t i) {
            if (accIsOne)
                std::memcpy(acc, table.data() + size_t(i) * n, size_t(n) * 8);
            else
                mont.Mul(acc, table.data() + size_t(i) * n, acc);
            accIsOne = false;
        });
}

// R := Base^|Exp| mod M, Base already in [0, M); Secret as for MontWalk.
// PublicModulus: M's constants may be kept (see PublicConstants).
void MontExp(PMPInteger Base, PMPInteger Exp, PMPInteger M, PMPInteger& R, bool Secret, bool PublicModulus = false) {
    if (M->Size == 0 || (LE(M, 0) & 1) == 0) MPWordInverse(M->Size ? LE(M, 0) : 0);  // fails its assertion
    TMont64 mont(M);
    uint32_t n = mont.n;
    TWords64 one, rr, b = mont.ToWords(Base), acc(n), unit(n, 0);
    if (PublicModulus)
        PublicConstants(mont, M, one, rr);
    else
        MontConstants(mont, M, one, rr);
    unit[0] = 1;
    if (UseIfma52(n)) {
        // With B = 2^(52 k) >= 2^(64 n): B^2 mod m from R^2 = 2^(128 n) mod m
        // by doublings, the base times B and one as B mod m by 52-bit
        // products. The walk's result, multiplied by 1, lies in [0, m]: one
        // masked subtraction brings it below m.
        TMont52 m52(mont);
        const uint32_t w = m52.n;
        for (uint32_t i = 0; i < 104 * m52.k - 128 * n; ++i) mont.Double(rr.data());
        TWords64 rr52(w), b52(w), one52(w), unit52(w, 0), acc52(w);
        ToLimbs52(rr.data(), n, rr52.data(), w);
        ToLimbs52(b.data(), n, b52.data(), w);
        unit52[0] = 1;
        m52.Mul(rr52.data(), unit52.data(), one52.data());
        m52.Mul(b52.data(), rr52.data(), b52.data());
        MontWalk(m52, w, one52.data(), b52.data(), Exp, Secret, acc52.data());
        m52.Mul(acc52.data(), unit52.data(), acc52.data());
        FromLimbs52(acc52.data(), m52.k, b.data(), n);
        mont.Final(b.data(), 0, acc.data());
    } else {
        mont.Mul(b.data(), rr.data(), b.data());
        MontWalk(mont, n, one.data(), b.data(), Exp, Secret, acc.data());
        mont.Mul(acc.data(), unit.data(), acc.data());
    }
    MPRealloc(R, M->Size);
    for (uint32_t i = 0; i < M->Size; ++i) LE(R, i) = i / 2 < n ? uint32_t(acc[i / 2] >> (32 * (i % 2))) : 0;
    R->Sign = 1;
}

}  // namespace

namespace {

void MontgomeryExpMod(PMPInteger Base, PMPInteger Exp, PMPInteger M, PMPInteger& R, bool Secret,
                      bool PublicModulus = false) {
    // A base that is negative or not below the modulus is reduced first.
    TNum b = TNum::Copy(Base);
    if (b.P->Sign < 0 || MPCompare(b.P, M) >= 0) {
        if (MPMSB(M) == 0) throw platform::Exception("Division by zero in LargeDiv.");
        b = Mod(b, M);
    }
    TNum e = TNum::Copy(Exp);
    PMPInteger out = nullptr;
    try {
        MontExp(b.P, e.P, M, out, Secret, PublicModulus);
    } catch (...) {
        MPDealloc(out);
        throw;
    }
    PMPInteger old = R;
    R = out;
    MPDealloc(old);
}

}  // namespace

void MPMontgomeryExpMod(PMPInteger Base, PMPInteger Exp, PMPInteger M, PMPInteger& R) {
    MontgomeryExpMod(Base, Exp, M, R, false);
}

void MPPublicExpMod(PMPInteger Base, PMPInteger Exp, PMPInteger M, PMPInteger& R) {
    MontgomeryExpMod(Base, Exp, M, R, false, true);
}

void MPSecretExpMod(PMPInteger Base, PMPInteger Exp, PMPInteger M, PMPInteger& R) {
    if (!M || M->Sign <= 0 || SigLimbs(M) < 2 || (LE(M, 0) & 1) == 0 || MPMSB(M) <= 1) return MPExpMod(Base, Exp, M, R);
    TNum r;
    MontgomeryExpMod(Base, Exp, M, r.P, true);
    uint32_t want = std::max<uint32_t>((MPMSB(r.P) + 31) / 32, 1);
    if (r.P->Size != want) MPRealloc(r.P, want);
    PMPInteger old = R;
    R = r.Release();
    MPDealloc(old);
}

namespace detail {
void SetProductScanningEnabled(bool Enabled) { GProductScanning.store(Enabled, std::memory_order_relaxed); }
}  // namespace detail

void MPMontgomeryPow2Mod(PMPInteger E, PMPInteger N, PMPInteger& R) {
    TNum two(2);
    MPMontgomeryExpMod(two.P, E, N, R);
}

void MPMontgomeryWordExpMod(uint32_t W, PMPInteger D, PMPInteger N, PMPInteger& R) {
    TNum w = TNum::Take(MPIntFromWords(&W, 1));
    MPMontgomeryExpMod(w.P, D, N, R);
}

}  // namespace mpint
