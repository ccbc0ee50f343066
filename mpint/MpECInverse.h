#pragma once
// Inversion modulo an odd number below 2^256 by a constant-time extended
// GCD on "divsteps": 590 steps in ten batches of 59, each batch a 2x2 matrix
// found from the low words alone and then applied to the whole numbers
// (f, g) and to the Bezout coefficients (d, e). The same steps run for every
// input, so it serves secret values; it is several times quicker than
// raising to the power P - 2. Numbers are held as five signed limbs of 62
// bits. Included only by the curve code.
#include <cstdint>

#include "mpint/MpInternal.h"

namespace mpint::ecfast {

struct TSigned62 {
    int64_t V[5];
};

// The modulus in limbs and its inverse modulo 2^62.
struct TInverseModulus {
    TSigned62 M;
    uint64_t MInv62;
};

namespace inverse62 {

constexpr uint64_t M62 = UINT64_MAX >> 2;
using i128 = __int128;

struct TMatrix {
    int64_t U, V, Q, R;
};

// 59 divsteps on the low bits of f and g: the matrix, scaled by 2^62, that
// takes (f, g) to their state after them; zeta is -(delta + 1/2).
inline int64_t DivSteps59(int64_t zeta, uint64_t f0, uint64_t g0, TMatrix& t) {
    uint64_t u = 8, v = 0, q = 0, r = 8;  // 2^3: the 59 steps double u and v to 2^62
    uint64_t f = f0, g = g0;
    for (int i = 3; i < 62; ++i) {
        uint64_t c1 = uint64_t(zeta >> 63);  // all ones when zeta < 0
        const uint64_t c2 = uint64_t(0) - (g & 1);
        const uint64_t x = (f ^ c1) - c1, y = (u ^ c1) - c1, z = (v ^ c1) - c1;
        g += x & c2;
        q += y & c2;
        r += z & c2;
        c1 &= c2;  // swap and negate only when g is odd and zeta negative
        zeta = int64_t((uint64_t(zeta) ^ c1) - 1);
        f += g & c1;
        u += q & c1;
        v += r & c1;
        g >>= 1;
        u <<= 1;
        v <<= 1;
    }
    t = {int64_t(u), int64_t(v), int64_t(q), int64_t(r)};
    return zeta;
}

// (d, e) := t (d, e) / 2^62 modulo M, with the multiple of M added that
// clears the low 62 bits; d and e stay in (-2 M, M).
inline void UpdateDE(TSigned62& d, TSigned62& e, const TMatrix& t, const TInverseModulus& m) {
    const int64_t u = t.U, v = t.V, q = t.Q, r = t.R;
    const int64_t sd = d.V[4] >> 63, se = e.V[4] >> 63;
    int64_t md = (u & sd) + (v & se), me = (q & sd) + (r & se);
    i128 cd = i128(u) * d.V[0] + i128(v) * e.V[0];
    i128 ce = i128(q) * d.V[0] + i128(r) * e.V[0];
    md -= int64_t((m.MInv62 * uint64_t(cd) + uint64_t(md)) & M62);
    me -= int64_t((m.MInv62 * uint64_t(ce) + uint64_t(me)) & M62);
    cd += i128(m.M.V[0]) * md;
    ce += i128(m.M.V[0]) * me;
    cd >>= 62;
    ce >>= 62;
    for (int k = 1; k < 5; ++k) {
        cd += i128(u) * d.V[k] + i128(v) * e.V[k] + i128(m.M.V[k]) * md;
        ce += i128(q) * d.V[k] + i128(r) * e.V[k] + i128(m.M.V[k]) * me;
        d.V[k - 1] = int64_t(uint64_t(cd) & M62);
        e.V[k - 1] = int64_t(uint64_t(ce) & M62);
        cd >>= 62;
        ce >>= 62;
    }
    d.V[4] = int64_t(cd);
    e.V[4] = int64_t(ce);
}

// (f, g) := t (f, g) / 2^62 (exact).
inline void UpdateFG(TSigned62& f, TSigned62& g, const TMatrix& t) {
    const int64_t u = t.U, v = t.V, q = t.Q, r = t.R;
    i128 cf = i128(u) * f.V[0] + i128(v) * g.V[0];
    i128 cg = i128(q) * f.V[0] + i128(r) * g.V[0];
    cf >>= 62;
    cg >>= 62;
    for (int k = 1; k < 5; ++k) {
        cf += i128(u) * f.V[k] + i128(v) * g.V[k];
        cg += i128(q) * f.V[k] + i128(r) * g.V[k];
        f.V[k - 1] = int64_t(uint64_t(cf) & M62);
        g.V[k - 1] = int64_t(uint64_t(cg) & M62);
        cf >>= 62;
        cg >>= 62;
    }
    f.V[4] = int64_t(cf);
    g.V[4] = int64_t(cg);
}

// r (in (-2 M, M)) negated when sign is negative, then brought into [0, M).
inline void Normalize(TSigned62& r, int64_t sign, const TInverseModulus& m) {
    auto carry = [&r] {
        for (int k = 0; k < 4; ++k) {
            r.V[k + 1] += r.V[k] >> 62;
            r.V[k] = int64_t(uint64_t(r.V[k]) & M62);
        }
    };
    int64_t add = r.V[4] >> 63;
    for (int k = 0; k < 5; ++k) r.V[k] += m.M.V[k] & add;
    const int64_t neg = sign >> 63;
    for (int k = 0; k < 5; ++k) r.V[k] = (r.V[k] ^ neg) - neg;
    carry();
    add = r.V[4] >> 63;
    for (int k = 0; k < 5; ++k) r.V[k] += m.M.V[k] & add;
    carry();
}

}  // namespace inverse62

// Limbs of 62 bits from four 64-bit words, and back.
inline TSigned62 ToSigned62(const uint64_t* w) {
    using inverse62::M62;
    return {{int64_t(w[0] & M62), int64_t((w[0] >> 62 | w[1] << 2) & M62), int64_t((w[1] >> 60 | w[2] << 4) & M62),
             int64_t((w[2] >> 58 | w[3] << 6) & M62), int64_t(w[3] >> 56)}};
}
inline void FromSigned62(const TSigned62& s, uint64_t* w) {
    const uint64_t v0 = uint64_t(s.V[0]), v1 = uint64_t(s.V[1]), v2 = uint64_t(s.V[2]), v3 = uint64_t(s.V[3]),
                   v4 = uint64_t(s.V[4]);
    w[0] = v0 | v1 << 62;
    w[1] = v1 >> 2 | v2 << 60;
    w[2] = v2 >> 4 | v3 << 58;
    w[3] = v3 >> 6 | v4 << 56;
}

// The modulus record of an odd modulus below 2^256.
inline TInverseModulus InverseModulus(const uint64_t* m) {
    uint64_t inv = 1;  // m^-1 mod 2^64 by Newton steps
    for (int i = 0; i < 6; ++i) inv *= 2 - m[0] * inv;
    return {ToSigned62(m), inv & inverse62::M62};
}

// r := a^-1 mod M for a in [0, M) (0 gives 0), in the same steps for every a.
inline void InverseMod(const uint64_t* a, const TInverseModulus& m, uint64_t* r) {
    using namespace inverse62;
    TSigned62 d = {{0, 0, 0, 0, 0}}, e = {{1, 0, 0, 0, 0}}, f = m.M, g = ToSigned62(a);
    int64_t zeta = -1;
    for (int i = 0; i < 10; ++i) {
        TMatrix t;
        zeta = DivSteps59(zeta, uint64_t(f.V[0]), uint64_t(g.V[0]), t);
        UpdateDE(d, e, t, m);
        UpdateFG(f, g, t);
    }
    // g is 0 and f is +-1 (the gcd); d is +-a^-1
    Normalize(d, f.V[4], m);
    FromSigned62(d, r);
    detail::Wipe(&d, sizeof d);
    detail::Wipe(&e, sizeof e);
    detail::Wipe(&f, sizeof f);
    detail::Wipe(&g, sizeof g);
}

}  // namespace mpint::ecfast
