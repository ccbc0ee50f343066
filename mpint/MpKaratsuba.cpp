// Karatsuba products and Montgomery exponentiation.
#include "mpint/MpKaratsuba.h"

#include <cstring>
#include <type_traits>

#include "mpint/MpInternal.h"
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

template <uint32_t K>
using TSize = std::integral_constant<uint32_t, K>;

// Montgomery arithmetic on 64-bit words with radix 2^(64 n).
struct TMont64 {
    uint32_t n = 0;
    TWords64 m;
    uint64_t m0inv = 0;  // -m^-1 mod 2^64
    mutable TWords64 t;

    explicit TMont64(PMPInteger M) {
        n = std::max<uint32_t>((SigLimbs(M) + 1) / 2, 1);  // leading zero limbs do not count
        m = ToWords(M);
        uint64_t x = m[0];  // inverse by Newton's iteration
        uint64_t y = x;
        for (int i = 0; i < 6; ++i) y *= 2 - x * y;
        m0inv = 0 - y;
        t.assign(2 * size_t(n) + 2, 0);
    }
    TWords64 ToWords(PMPInteger X) const {
        TWords64 w(n, 0);
        for (uint32_t i = 0; i < X->Size && i / 2 < n; ++i) w[i / 2] |= uint64_t(LE(X, i)) << (32 * (i % 2));
        return w;
    }
    // out := a x b / 2^(64n) mod m (out may be a or b)
    void Mul(const uint64_t* a, const uint64_t* b, uint64_t* out) const {
        uint64_t* T = t.data();
        switch (n) {
            case 4: MontMulK(TSize<4>(), a, b, m.data(), m0inv, T); break;
            case 8: MontMulK(TSize<8>(), a, b, m.data(), m0inv, T); break;
            case 16: MontMulK(TSize<16>(), a, b, m.data(), m0inv, T); break;
            case 32: MontMulK(TSize<32>(), a, b, m.data(), m0inv, T); break;
            case 64: MontMulK(TSize<64>(), a, b, m.data(), m0inv, T); break;
            default: MontMulK(n, a, b, m.data(), m0inv, T); break;
        }
        Final(T, T[n], out);
    }
    // out := a^2 / 2^(64n) mod m: the square, then word-by-word reduction.
    void Sqr(const uint64_t* a, uint64_t* out) const {
        uint64_t* T = t.data();
        uint64_t top;
        switch (n) {
            case 4: top = MontSqrK(TSize<4>(), a, m.data(), m0inv, T); break;
            case 8: top = MontSqrK(TSize<8>(), a, m.data(), m0inv, T); break;
            case 16: top = MontSqrK(TSize<16>(), a, m.data(), m0inv, T); break;
            case 32: top = MontSqrK(TSize<32>(), a, m.data(), m0inv, T); break;
            case 64: top = MontSqrK(TSize<64>(), a, m.data(), m0inv, T); break;
            default: top = MontSqrK(n, a, m.data(), m0inv, T); break;
        }
        Final(T + n, top, out);
    }
    // out := v (n words plus a top word) reduced below m by one subtraction.
    void Final(const uint64_t* v, uint64_t topWord, uint64_t* out) const {
        const uint64_t* M = m.data();
        bool sub = topWord != 0;
        if (!sub) {
            sub = true;  // equal counts as not below
            for (uint32_t j = n; j-- > 0;)
                if (v[j] != M[j]) {
                    sub = v[j] > M[j];
                    break;
                }
        }
        if (sub) {
            unsigned __int128 bw = 0;
            for (uint32_t j = 0; j < n; ++j) {
                unsigned __int128 d = (unsigned __int128)v[j] - M[j] - bw;
                out[j] = uint64_t(d);
                bw = (d >> 64) & 1;
            }
        } else {
            std::memmove(out, v, n * 8);
        }
    }
};

// R := Base^|Exp| mod M, Base already in [0, M).
void MontExp(PMPInteger Base, PMPInteger Exp, PMPInteger M, PMPInteger& R) {
    if (M->Size == 0 || (LE(M, 0) & 1) == 0) MPWordInverse(M->Size ? LE(M, 0) : 0);  // fails its assertion
    TMont64 mont(M);
    uint32_t n = mont.n;
    // R2 = 2^(128 n) mod M; one in Montgomery form = 2^(64 n) mod M
    TTemp r1, r2;
    MPRealloc(r1.P, 2 * n + 1);
    r1->Limbs[0] = 1;
    r1->Sign = 1;
    MPMod(r1.P, M);
    MPMulMod2(r1, r1, M, r2.P);
    TWords64 one = mont.ToWords(r1), rr = mont.ToWords(r2), b = mont.ToWords(Base);
    uint32_t w = MPWindowWidth(MPMSB(Exp));
    TWords64 table(size_t(n) << (w - 1));
    mont.Mul(b.data(), rr.data(), table.data());
    if (w > 1) {
        TWords64 s(n);
        mont.Sqr(table.data(), s.data());
        for (size_t i = 1; i < (size_t(1) << (w - 1)); ++i)
            mont.Mul(table.data() + (i - 1) * n, s.data(), table.data() + i * n);
    }
    TWords64 acc = one;
    WindowWalk(
        Exp, w, [&] { mont.Mul(acc.data(), acc.data(), acc.data()); },
        [&](uint32_t i) { mont.Mul(acc.data(), table.data() + size_t(i) * n, acc.data()); });
    TWords64 unit(n, 0);
    unit[0] = 1;
    mont.Mul(acc.data(), unit.data(), acc.data());
    MPRealloc(R, M->Size);
    for (uint32_t i = 0; i < M->Size; ++i) LE(R, i) = i / 2 < n ? uint32_t(acc[i / 2] >> (32 * (i % 2))) : 0;
    R->Sign = 1;
}

}  // namespace

void MPMontgomeryExpMod(PMPInteger Base, PMPInteger Exp, PMPInteger M, PMPInteger& R) {
    // A base that is negative or not below the modulus is reduced first.
    TNum b = TNum::Copy(Base);
    if (b.P->Sign < 0 || MPCompare(b.P, M) >= 0) {
        if (MPMSB(M) == 0) throw platform::Exception("Division by zero in LargeDiv.");
        b = Mod(b, M);
    }
    TNum e = TNum::Copy(Exp);
    PMPInteger out = nullptr;
    try {
        MontExp(b.P, e.P, M, out);
    } catch (...) {
        MPDealloc(out);
        throw;
    }
    PMPInteger old = R;
    R = out;
    MPDealloc(old);
}

void MPMontgomeryPow2Mod(PMPInteger E, PMPInteger N, PMPInteger& R) {
    TNum two(2);
    MPMontgomeryExpMod(two.P, E, N, R);
}

void MPMontgomeryWordExpMod(uint32_t W, PMPInteger D, PMPInteger N, PMPInteger& R) {
    TNum w = TNum::Take(MPIntFromWords(&W, 1));
    MPMontgomeryExpMod(w.P, D, N, R);
}

}  // namespace mpint
