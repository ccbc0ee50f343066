#pragma once
// Point formulas on the curves with a = -3 over the fixed-size fields:
// Jacobian doubling, addition of a Jacobian or affine point, and the
// conversion of many points to affine form with one inversion. Included
// only by the curve code.
#include <cstring>
#include <vector>

#include "mpint/MpECField.h"

namespace mpint::ecfast {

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
    // products that carry them (4 X Y^2 = 2 X (2 Y^2), 8 Y^4 = 2 (2 Y^2)^2). On the narrow
    // fields the doublings and the tripling that follow a product are the product's own last
    // step (in registers, where the field has such products).
    u64 *delta = S.W[0], *gamma = S.W[1], *beta = S.W[2], *alpha = S.W[3], *t = S.W[4], *u = S.W[5];
    F.Sqr(P.Z, delta);
    if constexpr (N >= 6) {  // 2 Y Z as (Y + Z)^2 - Y^2 - Z^2, the cheaper way on wide fields
        u64* yz2 = S.W[6];
        F.Sqr(P.Y, gamma);
        F.Add(P.Y, P.Z, t);
        F.Sqr(t, t);
        F.Sub(t, gamma, t);
        F.Sub(t, delta, yz2);
        F.Add(gamma, gamma, gamma);  // 2 Y^2
        F.Mul(P.X, gamma, beta);
        F.Add(beta, beta, beta);  // 4 X Y^2
        F.Sub(P.X, delta, t);
        F.Add(P.X, delta, u);
        F.Mul(t, u, alpha);
        F.Add(alpha, alpha, t);
        F.Add(t, alpha, alpha);  // 3 (X - Z^2)(X + Z^2)
        std::memcpy(P.Z, yz2, sizeof(u64) * N);
    } else {
        F.template MulTimes<2>(P.Y, P.Y, gamma);  // 2 Y^2
        F.template MulTimes<2>(P.Y, P.Z, P.Z);    // 2 Y Z, Z's last use
        F.template MulTimes<2>(P.X, gamma, beta); // 4 X Y^2
        F.Sub(P.X, delta, t);
        F.Add(P.X, delta, u);
        F.template MulTimes<3>(t, u, alpha);  // 3 (X - Z^2)(X + Z^2)
    }
    if constexpr (N >= 6) {
        F.Sqr(alpha, P.X);
        F.Add(beta, beta, t);
        F.Sub(P.X, t, P.X);  // alpha^2 - 8 X Y^2
    } else {
        F.SqrLessTwice(alpha, beta, P.X);  // alpha^2 - 8 X Y^2
    }
    F.Sub(beta, P.X, t);
    F.Mul(alpha, t, t);
    if constexpr (N >= 6) {
        F.Sqr(gamma, u);
        F.Add(u, u, u);  // 8 Y^4
    } else {
        F.template MulTimes<2>(gamma, gamma, u);  // 8 Y^4
    }
    F.Sub(t, u, P.Y);
}

// P1 := P1 + P2 (P2 affine when Z2 is nil, else Jacobian). Infinity on either
// side is handled by selection (an affine P2 is infinity where Absent2 is all
// ones); equal points (which a proper scalar reaches only with negligible
// chance) take the doubling.
template <int N, TForm Form>
void Add(const TField<N, Form>& F, TJac<N>& P1, const u64* X2, const u64* Y2, const u64* Z2,
         TPointScratch<N>& S, u64 Absent2 = 0) {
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
    u64 inf1 = F.IsZeroMask(P1.Z), inf2 = Z2 ? F.IsZeroMask(Z2) : Absent2;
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

}  // namespace mpint::ecfast
