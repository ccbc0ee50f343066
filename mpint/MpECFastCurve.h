#pragma once
// Scalar multiplication on the NIST prime curves (a = -3) on fixed-size
// 64-bit words: signed fixed windows with table lookups that touch every
// entry, a table of multiples of the base point built once per curve, and a
// variable-time double product for public scalars. The sequence of field
// operations for a secret scalar does not depend on its value, only on its
// window count. The fields are in MpECField.h (their assembly and portable
// forms in MpECFieldAsm.h and MpECFieldPortable.h, the four-word inversion
// in MpECInverse.h), the point formulas in MpECPoint.h.
//
// Each curve is compiled in a file of its own (MpECFastP192.cpp and so on,
// P-256's two assembly forms in one more), and MpECFast.cpp picks the curve:
// the compiler then holds one field's inlined code at a time, which keeps the
// sanitizer build of this code from growing past its budgets, and the files
// build side by side. Included only by those files.
#include <algorithm>
#include <cstddef>
#include <cstring>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif
#include <mutex>
#include <vector>

#include "mpint/MpECPoint.h"
#include "mpint/MpEC_NISTCurves.h"
#include "mpint/MpInternal.h"

namespace mpint::ecfast {

using namespace detail;

constexpr uint32_t WindowBits = 5;
constexpr uint32_t TableSize = 1u << (WindowBits - 1);  // multiples 1..16

// Digit width over the base point's table: seven bits for P-256 (64 affine
// multiples a window, 38 additions for a 256-bit scalar, a table of 152 KB),
// five for the other fields.
constexpr uint32_t BaseWindowBits(TForm Form) {
    return IsP256Form(Form) ? 7 : WindowBits;
}

// Signed digits of |K| in [-2^(w-1), 2^(w-1)], least significant first:
// |K| = sum d_i 2^(w i) for w = width.
void Recode(PMPInteger K, uint32_t windows, uint32_t width, std::vector<int32_t>& digits);

// out (W words) := the entry mag of count entries of W words, stride words
// apart (1-based; 0 gives zeros). Every entry is read whole, whichever is
// wanted, and the wanted one is kept by masks.
#if defined(__x86_64__)
template <int W>
__attribute__((target("avx512f"))) void SelectWordsAvx512(const u64* table, uint32_t stride, uint32_t count,
                                                           uint32_t mag, u64* out) {
    constexpr int C = (W + 7) / 8;
    constexpr __mmask8 Tail = W % 8 ? __mmask8((1u << (W % 8)) - 1) : __mmask8(0xFF);
    __m512i acc[C];
    for (int c = 0; c < C; ++c) acc[c] = _mm512_setzero_si512();
    const __m512i want = _mm512_set1_epi64((long long)mag), one = _mm512_set1_epi64(1);
    __m512i j = one;
    for (uint32_t i = 0; i < count; ++i, table += stride) {
        const __mmask8 m = _mm512_cmpeq_epi64_mask(j, want);
        for (int c = 0; c < C; ++c) {
            __m512i e = c + 1 < C || W % 8 == 0 ? _mm512_loadu_si512(table + 8 * c)
                                                : _mm512_maskz_loadu_epi64(Tail, table + 8 * c);
            __asm__("" : "+v"(e));  // loaded whole into a register, never as a masked operand
            acc[c] = _mm512_mask_mov_epi64(acc[c], m, e);
        }
        j = _mm512_add_epi64(j, one);
    }
    for (int c = 0; c < C; ++c) {
        if (c + 1 < C || W % 8 == 0)
            _mm512_storeu_si512(out + 8 * c, acc[c]);
        else
            _mm512_mask_storeu_epi64(out + 8 * c, Tail, acc[c]);
    }
}
#endif

template <int W, TForm Form>
void SelectWords(const u64* table, uint32_t stride, uint32_t count, uint32_t mag, u64* out) {
#if defined(__x86_64__)
    if constexpr (Form == TForm::P256Assembly) {  // wide lanes go with the assembly field
        if (CpuHasAvx512()) {
            SelectWordsAvx512<W>(table, stride, count, mag, out);
            return;
        }
    }
    constexpr int V = W / 2;  // 128-bit lanes, and a word left over for odd W
    __m128i acc[V];
    for (int k = 0; k < V; ++k) acc[k] = _mm_setzero_si128();
    u64 last = 0;
    const __m128i want = _mm_set1_epi32(int(mag)), one = _mm_set1_epi32(1);
    __m128i jv = one;  // the entry's multiple in every lane: the mask is a comparison
    for (uint32_t j = 1; j <= count; ++j, table += stride) {
        const __m128i mv = _mm_cmpeq_epi32(jv, want);
        for (int k = 0; k < V; ++k)
            acc[k] = _mm_or_si128(acc[k], _mm_and_si128(mv, _mm_loadu_si128((const __m128i*)(table + 2 * k))));
        if constexpr (W % 2 != 0) last |= table[W - 1] & EqualMask(j, mag);
        jv = _mm_add_epi32(jv, one);
    }
    for (int k = 0; k < V; ++k) _mm_storeu_si128((__m128i*)(out + 2 * k), acc[k]);
    if constexpr (W % 2 != 0) out[W - 1] = last;
#else
    std::memset(out, 0, sizeof(u64) * W);
    for (uint32_t j = 1; j <= count; ++j, table += stride) Select<W>(out, table, EqualMask(j, mag));
#endif
}

// X, Y (and Z when given) := the entry |d| of table (count entries of
// affine or Jacobian points, 1-based multiples; d = 0 gives zeros), negated
// for d < 0. Every entry is read.
template <int N, TForm Form>
void Lookup(const TField<N, Form>& F, const u64* table, uint32_t stride, uint32_t count, int32_t d, u64* X, u64* Y,
            u64* Z) {
    const uint32_t s = uint32_t(d >> 31), mag = (uint32_t(d) ^ s) - s;
    u64 w[3 * N];
    if (Z) {
        SelectWords<3 * N, Form>(table, stride, count, mag, w);
        std::memcpy(Z, w + 2 * N, sizeof(u64) * N);
    } else {
        SelectWords<2 * N, Form>(table, stride, count, mag, w);
    }
    std::memcpy(X, w, sizeof(u64) * N);
    u64 zero[N] = {};
    F.Sub(zero, w + N, Y);
    Select<N>(Y, w + N, ~(u64(0) - u64(s & 1)));
    Wipe(w, sizeof w);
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
    if constexpr (N == 4) {
        F.Mul(F.RR, F.RR, F.R3);
        F.Inv = InverseModulus(F.P);
    }
}

template <int N, TForm Form>
void Load(const TField<N, Form>& F, PMPInteger X, PMPInteger P, u64* out) {
    u64 w[N] = {};
    const uint32_t k = SigLimbs(X);
    bool below = X->Sign >= 0 && k <= 2 * N;  // as the words stand: X in [0, P)
    if (below) {
        for (uint32_t i = 0; i < k; ++i) w[i / 2] |= u64(LE(X, i)) << (32 * (i % 2));
        unsigned char borrow = 0;
        for (int i = 0; i < N; ++i) (void)SubB(w[i], F.P[i], borrow);
        below = borrow != 0;
    }
    if (!below) {  // reduced first
        TNum x = Mod(TNum::Copy(X), P);
        std::memset(w, 0, sizeof w);
        for (uint32_t i = 0; i < SigLimbs(x.P) && i < 2 * N; ++i) w[i / 2] |= u64(LE(x.P, i)) << (32 * (i % 2));
    }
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
    // the top window's entry is the start (Z = 0, infinity, for a zero digit)
    Lookup<N, Form>(F, &table[0].X[0], 3 * N, TableSize, digits.back(), acc.X, acc.Y, acc.Z);
    u64 x[N], y[N], z[N];
    for (size_t i = digits.size() - 1; i-- > 0;) {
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
    const uint32_t perWindow = 1u << (T.Width - 1);
    // the first window's entry is the start: Z = 1, or 0 (infinity) for a zero digit
    Lookup<N, Form>(F, &T.Entries[0], 2 * N, perWindow, digits[0], acc.X, acc.Y, nullptr);
    const u64 none = EqualMask(uint32_t(digits[0]), 0);
    for (int k = 0; k < N; ++k) acc.Z[k] = F.One[k] & ~none;
    u64 x[N], y[N];
    const size_t windowWords = size_t(perWindow) * 2 * N;
    for (size_t i = 1; i < digits.size(); ++i) {
        const u64* window = &T.Entries[i * windowWords];
        Lookup<N, Form>(F, window, 2 * N, perWindow, digits[i], x, y, nullptr);
        Add<N, Form>(F, acc, x, y, nullptr, S, EqualMask(uint32_t(digits[i]), 0));  // a zero digit adds nothing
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
void PublicDigits(PMPInteger K, uint32_t W, std::vector<int32_t>& digits);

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

// R := K1 P1 (+ K2 P2 when P2 is given) over the field F, with the curve's
// tables kept in the form Kept: the sum is taken in Jacobian form, so a
// double product costs one inversion.
template <int N, TForm Form, TForm Kept>
void MulIn(TCurveFast<N, Kept>& C, const TField<N, Form>& F, const TECPoint& P1, PMPInteger K1, const TECPoint* P2,
           PMPInteger K2, const TECCurve& Curve, TECPoint& R) {
    TJac<N> acc;
    if (P2)
        PublicMul2(C, F, P1, K1, *P2, K2, Curve, acc);
    else
        MulJac(C, F, P1, K1, Curve, acc);
    StoreAffine(F, acc, Curve, R);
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


// 1 when Y^2 = X^3 - 3 X + B on the field F (X, Y below P), else 0.
template <int N, TForm Form>
int OnCurve(const TField<N, Form>& F, const TECPoint& Point, const TECCurve& Curve) {
    u64 x[N], y[N], b[N], lhs[N], rhs[N];
    Load<N, Form>(F, Point.X, Curve.P, x);
    Load<N, Form>(F, Point.Y, Curve.P, y);
    Load<N, Form>(F, Curve.B, Curve.P, b);
    F.Sqr(y, lhs);
    F.Sqr(x, rhs);
    F.Mul(rhs, x, rhs);
    for (int i = 0; i < 3; ++i) F.Sub(rhs, x, rhs);
    F.Add(rhs, b, rhs);
    F.Sub(lhs, rhs, lhs);
    return F.IsZeroMask(lhs) ? 1 : 0;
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
        else if (Op == '2') F.template MulTimes<2>(a, b, a);
        else if (Op == '3') F.template MulTimes<3>(a, b, a);
        else if (Op == 'd') F.template MulTimes<2>(a, a, a);
        else if (Op == 't') F.template MulTimes<3>(a, a, a);
        else if (Op == 'x') F.SqrLessTwice(a, b, a);
        else if (Op == '+') F.Add(a, b, a);
        else if (Op == '-') F.Sub(a, b, a);
        else F.Inverse(a, a);
    }
    PMPInteger r = Store(F, a, c.P);
    ECDeallocCurve(c);
    return r;
}


// A fast curve's entry points.
struct TFastCurve {
    // R := K1 P1 (+ K2 P2 when P2 is given); the points are on the curve.
    bool (*Mul)(const TECPoint& P1, PMPInteger K1, const TECPoint* P2, PMPInteger K2, const TECCurve& Curve,
                TECPoint& R);
    int (*IsOnCurve)(const TECPoint& Point, const TECCurve& Curve);
    // R := X^-1 mod M when M is the curve's order (as first seen), else false.
    bool (*InvOrder)(PMPInteger X, PMPInteger M, PMPInteger& R);
    PMPInteger (*Repeat)(char Op, PMPInteger A, PMPInteger B, uint32_t Times);  // FastFieldRepeat
};
extern const TFastCurve FastP192, FastP224, FastP256, FastP384, FastP521;

// The entry points of the curve that Build makes, over its field in the form
// Form, with its tables and the field of its order set up on first use.
template <int N, TForm Form, void (*Build)(TECCurve&)>
struct TFastCurveOf {
    static TCurveFast<N, Form>& Fast(const TECCurve& Curve) {
        static TSlot<N, Form> slot;
        std::call_once(slot.FieldOnce, [&] { InitField<N, Form>(slot.Fast.F, Curve.P); });
        return slot.Fast;
    }
    static bool Mul(const TECPoint& P1, PMPInteger K1, const TECPoint* P2, PMPInteger K2, const TECCurve& Curve,
                    TECPoint& R) {
        TCurveFast<N, Form>& C = Fast(Curve);
        MulIn(C, C.F, P1, K1, P2, K2, Curve, R);
        return true;
    }
    static int IsOnCurve(const TECPoint& Point, const TECCurve& Curve) {
        return OnCurve<N, Form>(Fast(Curve).F, Point, Curve);
    }
    static bool InvOrder(PMPInteger X, PMPInteger M, PMPInteger& R) {
        static TOrderField<N> order;
        return InvOnOrder(order, X, M, R);
    }
    static PMPInteger Repeat(char Op, PMPInteger A, PMPInteger B, uint32_t Times) {
        return FieldRepeat<N, Form>(Build, Op, A, B, Times);
    }
    static constexpr TFastCurve Entries{&Mul, &IsOnCurve, &InvOrder, &Repeat};
};

// P-256 keeps its tables in the portable form; its products in the other
// forms (P256FormChosen) are made in files of their own.
template <TForm Form>
void MulP256In(TCurveFast<4, TForm::MontgomeryP256>& C, const TECPoint& P1, PMPInteger K1, const TECPoint* P2,
               PMPInteger K2, const TECCurve& Curve, TECPoint& R) {
    MulIn(C, InForm<Form>(C.F), P1, K1, P2, K2, Curve, R);
}
template <TForm Form>
PMPInteger RepeatP256In(char Op, PMPInteger A, PMPInteger B, uint32_t Times) {
    return FieldRepeat<4, Form>(ECCurveP256, Op, A, B, Times);
}
// Both forms in MpECFastP256Asm.cpp
extern template void MulP256In<TForm::P256Assembly>(TCurveFast<4, TForm::MontgomeryP256>&, const TECPoint&,
                                                     PMPInteger, const TECPoint*, PMPInteger, const TECCurve&,
                                                     TECPoint&);
extern template PMPInteger RepeatP256In<TForm::P256Assembly>(char, PMPInteger, PMPInteger, uint32_t);
extern template void MulP256In<TForm::P256BaseAssembly>(TCurveFast<4, TForm::MontgomeryP256>&, const TECPoint&,
                                                         PMPInteger, const TECPoint*, PMPInteger, const TECCurve&,
                                                         TECPoint&);
extern template PMPInteger RepeatP256In<TForm::P256BaseAssembly>(char, PMPInteger, PMPInteger, uint32_t);

}  // namespace mpint::ecfast
