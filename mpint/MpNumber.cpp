// Modular arithmetic and number theory: powers, inverses, GCD, Jacobi
// symbols, square roots, Chinese remaindering, random integers.
#include <cstring>

#include "mpint/MpArith.h"
#include "mpint/MpInternal.h"
#include "mpint/MpKaratsuba.h"
#include "platform/Exceptions.h"

namespace mpint {
using namespace detail;

// Null until a source is installed; RandomMPInt throws while it is null and otherwise hands it a
// limb buffer together with the number of bits wanted.
TMPRandomSource MPRandomSource = nullptr;

// Window width for an exponent of Bits bits; MPExpMod builds a table of 2^(w-1) odd powers from
// it. For example, a 1024-bit exponent gives w = 6, which means 32 table entries.
uint32_t MPWindowWidth(uint32_t Bits) {
    if (Bits <= 18) return 1;
    if (Bits <= 48) return 3;
    if (Bits <= 160) return 4;
    if (Bits <= 480) return 5;
    if (Bits <= 1344) return 6;
    if (Bits <= 3584) return 7;
    return 8;
}

namespace {
// Every residue modulo 1 is 0 (an empty exponent included).
bool ModulusIsOne(PMPInteger M) { return MPMSB(M) == 1; }
}  // namespace

// Takes the Montgomery path only for exponents over 18 bits and positive odd moduli with at least
// 4 significant limbs. Every other case uses the plain windowed path below. A modulus of 1 returns
// 0 in both cases.
void MPExpMod(PMPInteger Base, PMPInteger Exp, PMPInteger M, PMPInteger& R) {
    if (ModulusIsOne(M)) {
        PMPInteger old = R;
        R = MPIntFromInt(0);
        MPDealloc(old);
        return;
    }
    uint32_t expBits = MPMSB(Exp);
    if (expBits > 18 && SigLimbs(M) >= 4 && M->Sign > 0 && (LE(M, 0) & 1)) {
        // Odd moduli of some size: the same value through Montgomery
        // arithmetic, trimmed to its significant limbs as below.
        TNum r;
        MPMontgomeryExpMod(Base, Exp, M, r.P);
        // Significant limbs, but at least one: a result whose top bit is bit 33 keeps 2 limbs, and
        // a zero result keeps 1.
        uint32_t want = std::max<uint32_t>((MPMSB(r.P) + 31) / 32, 1);
        if (r.P->Size != want) MPRealloc(r.P, want);
        PMPInteger old = R;
        R = r.Release();
        MPDealloc(old);
        return;
    }
    uint32_t w = MPWindowWidth(expBits);
    // Entry i holds Base^(2i+1) mod M, because each entry is the one before multiplied by s =
    // Base^2. With w = 4 the 8 entries run from Base^1 to Base^15.
    std::vector<TNum> table(size_t(1) << (w - 1));
    table[0] = Mod(TNum::Copy(Base), M);
    if (table.size() > 1) {
        TNum s = Mod(table[0] * table[0], M);
        for (size_t i = 1; i < table.size(); ++i) table[i] = Mod(table[i - 1] * s, M);
    }
    TNum acc(1);
    auto sq = [&] {
        // Squaring 1 gives 1, so the leading squarings before the first multiplication are skipped
        // without changing the result.
        if (acc.P->Size == 1 && acc.P->Limbs[0] == 1 && acc.P->Sign > 0) return;
        TNum t;
        MPSqr2(acc.P, t.P);
        MPMod(t.P, M);
        acc = std::move(t);
    };
    auto mul = [&](uint32_t i) { MPMulMod(acc.P, table[i].P, M); };
    WindowWalk(Exp, w, sq, mul);
    // R is replaced only after the whole computation, so an R that aliases Base, Exp or M stays
    // valid while it is read.
    PMPInteger old = R;
    R = acc.Release();
    MPDealloc(old);
}

// The result always has exactly N.Size limbs, zero-padded. This holds for a modulus of 1 and for
// the Montgomery path.
void MPPow2Mod(PMPInteger E, PMPInteger N, PMPInteger& R) {
    uint32_t n = N->Size;
    if (ModulusIsOne(N)) {
        TNum zero(0);
        MPRealloc(zero.P, n);
        PMPInteger old = R;
        R = zero.Release();
        MPDealloc(old);
        return;
    }
    if (MPMSB(E) > 18 && SigLimbs(N) >= 4 && N->Sign > 0 && (LE(N, 0) & 1)) {
        // The same value (in N.Size limbs) through Montgomery arithmetic.
        MPMontgomeryPow2Mod(E, N, R);
        return;
    }
    TNum acc(1);
    MPRealloc(acc.P, n);
    uint32_t li = 0;
    while (li < E->Size && E->Limbs[li] == 0) ++li;
    for (; li < E->Size; ++li) {
        for (int bit = 31; bit >= 0; --bit) {
            TNum t;
            MPSqr2(acc.P, t.P);
            MPMod(t.P, N);
            acc = std::move(t);
            if ((E->Limbs[li] >> bit) & 1) {
                // Doubling a value below N gives less than 2N, so one subtraction brings it back
                // into [0, N).
                MPAdd(acc.P, acc.P);
                if (MPCompare(acc.P, N) >= 0) MPSub(acc.P, N);
            }
            // acc is below N here, so it fits in n limbs; these two calls pad or cut its record to
            // exactly n.
            MPRealloc(acc.P, std::max(n, SigLimbs(acc.P)));
            if (acc.P->Size > n) MPRealloc(acc.P, n);
        }
    }
    if (acc.P->Size != n) MPRealloc(acc.P, n);
    PMPInteger old = R;
    R = acc.Release();
    MPDealloc(old);
}

// Both arguments must be positive and nonzero. The shared power of two 2^k is divided out first
// and restored by the final shift. For example, gcd(18, 12): k = 1, then u = 9 and v = 6 go down
// to v = 3, and shifting back gives 6.
void MPBinaryGCD(PMPInteger A, PMPInteger B, PMPInteger& G) {
    if (MPMSB(A) == 0 || MPMSB(B) == 0 || A->Sign != 1 || B->Sign != 1)
        throw platform::Exception("Invalid argument for MPBinaryGCD");
    TNum u, v;
    if (MPCompare(A, B) >= 0) {
        u = TNum::Copy(A);
        v = TNum::Copy(B);
    } else {
        u = TNum::Copy(B);
        v = TNum::Copy(A);
    }
    uint32_t k = std::min(TrailingZeros(u.P), TrailingZeros(v.P));
    MPShr(u.P, k);
    MPShr(v.P, k);
    // Each pass makes both values odd. Their difference is then even, so halving it loses no
    // common odd factor. The loop ends with u at zero and v holding the odd part of the gcd.
    while (!u.IsZero()) {
        MPShr(u.P, TrailingZeros(u.P));
        if (!v.IsZero()) MPShr(v.P, TrailingZeros(v.P));
        if (Cmp(u, v) < 0) {
            MPSub(v.P, u.P);
            MPShr(v.P, 1);
        } else {
            MPSub(u.P, v.P);
            MPShr(u.P, 1);
        }
    }
    MPShl(v.P, k);
    PMPInteger old = G;
    G = v.Release();
    MPDealloc(old);
}

namespace {
// Clears the value but keeps the record's Size.
void SetZeroInPlace(PMPInteger R) {
    std::memset(R->Limbs, 0, size_t(R->Size) * 4);
    R->Sign = 0;
}
void Trim(PMPInteger& X) {
    uint32_t w = std::max<uint32_t>((MPMSB(X) + 31) / 32, 1);
    if (X->Size != w) MPRealloc(X, w);
}
}  // namespace

// Keeps x ≡ u1·A and y ≡ u2·A (mod M), starting from x = M, u1 = 0 and y = A, u2 = 1. Halving a
// coefficient first subtracts the odd M when the coefficient is odd, which makes the halving exact
// modulo M.
void MPBinaryInvMod(PMPInteger A, PMPInteger M, PMPInteger& R) {
    // The halving steps need an odd modulus; an even one would give a wrong
    // "inverse" without notice (MPInvMod serves any modulus).
    if (!M || M->Size == 0 || (LE(M, 0) & 1) == 0)
        throw platform::EAssertionFailed("MPBinaryInvMod: even modulus", "MpArith");
    TNum y = TNum::Copy(A);
    // M is added only once, so an A below −M stays negative and is rejected just below.
    if (y.P->Sign < 0) MPAdd(y.P, M);
    if (y.P->Sign <= 0 || y.IsZero())
        throw platform::EAssertionFailed("MPBinaryInvMod: argument not positive", "MpArith");
    TNum x = TNum::Copy(M);
    TNum a = TNum::Copy(A);  // kept to check the gcd at the end
    TNum u1(0), u2(1);
    auto halve = [&](TNum& z, TNum& u) {
        while (!z.IsZero() && !z.IsOdd()) {
            MPShr(z.P, 1);
            if (u.IsOdd()) MPSub(u.P, M);
            MPShr(u.P, 1);
        }
    };
    while (!x.IsZero()) {
        halve(x, u1);
        halve(y, u2);
        if (Cmp(x, y) < 0) {
            MPSub(y.P, x.P);
            MPSub(u2.P, u1.P);
        } else {
            MPSub(x.P, y.P);
            MPSub(u1.P, u2.P);
        }
    }
    // y now holds gcd(A, M); without an inverse the result is zero.
    bool invertible = y.Bits() == 1;
    if (u2.P->Sign < 0 && !u2.IsZero()) MPAdd(u2.P, M);
    u2 = Mod(u2, M);
    // When A has no inverse the result is a single zero limb, not an error.
    if (!invertible) SetZeroInPlace(u2.P);
    Trim(u2.P);
    PMPInteger old = R;
    R = u2.Release();
    MPDealloc(old);
}

// Extended Euclid with t0·A ≡ v and t1·A ≡ u (mod M). A is reduced first only when it exceeds M or
// is negative.
void MPInvMod(PMPInteger A, PMPInteger M, PMPInteger& R) {
    TNum u = TNum::Copy(A);
    if (MPCompare(u.P, M) > 0 || u.P->Sign < 0) u = Mod(u, M);
    TNum v = TNum::Copy(M);
    TNum t1(1), t0(0);
    while (!u.IsZero()) {
        TNum q;
        TNum rem = v;
        LargeDiv(rem.P, u.P, q.P, true);
        v = std::move(u);
        u = std::move(rem);
        TNum t = q * t1;
        MPMod(t.P, M);
        t = t0 - t;
        while (t.P->Sign < 0 && !t.IsZero()) MPAdd(t.P, M);
        t0 = std::move(t1);
        t1 = std::move(t);
    }
    if (v.Bits() == 1) {
        if (t0.P->Sign < 0 && !t0.IsZero()) MPAdd(t0.P, M);
        t0 = Mod(t0, M);
        PMPInteger old = R;
        R = t0.Release();
        MPDealloc(old);
    } else if (R) {
        SetZeroInPlace(R);
    }
}

// A := A·B^(−1) mod M through the binary inverse. M must therefore be odd, and a B with no inverse
// leaves A multiplied by zero.
void MPMulInvMod(PMPInteger& A, PMPInteger B, PMPInteger M) {
    TNum inv;
    MPBinaryInvMod(B, M, inv.P);
    MPMulMod(A, inv.P, M);
}

// Reduces a mod n and folds it to min(a, n − a). Taking the negative flips the sign when n ≡ 3
// (mod 4). Factors of 4 are squares and are dropped. A single factor 2 flips the sign when n ≡ 3
// or 5 (mod 8). Reciprocity flips it when both are 3 (mod 4), and then a and n swap.
int32_t MPJacobi(PMPInteger A, PMPInteger N) {
    TNum a = TNum::Copy(A), n = TNum::Copy(N);
    int32_t s = 1;
    for (;;) {
        if (n.Bits() < 2) return s;
        a = Mod(a, n.P);
        TNum t = n - a;
        uint32_t n4 = LE(n.P, 0) & 3, n8 = LE(n.P, 0) & 7;
        if (Cmp(a, t) > 0) {
            a = std::move(t);
            if (n4 == 3) s = -s;
        }
        if (a.IsZero()) return 0;
        while ((LE(a.P, 0) & 3) == 0) MPShr(a.P, 2);
        if ((LE(a.P, 0) & 1) == 0) {
            MPShr(a.P, 1);
            if (n8 == 3 || n8 == 5) s = -s;
        }
        if ((LE(a.P, 0) & 3) == 3 && n4 == 3) s = -s;
        std::swap(a, n);
    }
}

// Ladder over K's bits from the top that keeps v0 = V_k, v1 = V_(k+1) and q0 = Q^(k/2) with the
// half rounded down. Tracing K = 2 gives VK = P² − 2Q and QK = Q.
void MPLucasSequence(PMPInteger N, PMPInteger P, PMPInteger Q, PMPInteger& QK, PMPInteger& VK, PMPInteger K) {
    uint32_t bits = MPMSB(K);
    if (bits == 0) throw platform::Exception("K must be non-zero");
    TNum v0(2), v1 = TNum::Copy(P), q0(1), q1(1);
    TNum p = TNum::Copy(P), q = TNum::Copy(Q);
    TNum two(2);
    for (uint32_t i = bits; i-- > 0;) {
        q0 = Mod(q0 * q1, N);
        if ((LE(K, i / 32) >> (i % 32)) & 1) {
            q1 = Mod(q0 * q, N);
            v0 = Mod(v0 * v1 - p * q0, N);
            v1 = Mod(v1 * v1 - two * q1, N);
        } else {
            q1 = q0;
            v1 = Mod(v0 * v1 - p * q0, N);
            v0 = Mod(v0 * v0 - two * q0, N);
        }
    }
    PMPInteger o1 = VK, o2 = QK;
    VK = v0.Release();
    QK = q0.Release();
    MPDealloc(o1);
    MPDealloc(o2);
}

bool MPSqrtModPrime2(PMPInteger A, PMPInteger P, PMPInteger& R) {
    if (P->Size == 0 || (LE(P, 0) & 1) == 0)
        throw platform::Exception("MPSqrtModPrime2: An even integer cannot be a prime.");
    uint32_t p8 = LE(P, 0) & 7;
    auto setR = [&](TNum& v) {
        PMPInteger old = R;
        R = v.Release();
        MPDealloc(old);
    };
    // For P ≡ 3 (mod 4) the exponent is (P >> 2) + 1 = (P + 1)/4, and true is returned at once.
    if ((p8 & 3) == 3) {
        TNum e = Shr(TNum::Copy(P), 2);
        MPInc(e.P);
        TNum r;
        MPExpMod(A, e.P, P, r.P);
        setR(r);
        return true;
    }
    TNum a = Mod(TNum::Copy(A), P);
    if (a.IsZero()) {  // the Lucas search below never ends well for 0
        TNum zero(0);
        setR(zero);
        return true;
    }
    // For P ≡ 5 (mod 8): g = (2a)^((P−5)/8), i = 2a·g², r = a·g·(i − 1). For P = 13 and a = 10: g
    // = 7, i = 5, r = 7, and 7² = 49 ≡ 10.
    if (p8 == 5) {
        TNum e = Shr(TNum::Copy(P), 3);
        TNum a2 = Mod(Shl(a, 1), P);
        TNum g;
        MPExpMod(a2.P, e.P, P, g.P);
        TNum i = Mod(Mod(g * g, P) * a2, P);
        MPDec(i.P);
        TNum r = Mod(Mod(i * g, P) * a, P);
        setR(r);
        return true;
    }
    // P = 1 mod 8: Lucas sequences with h = 2, 3, 4, ...
    TNum k = Shr(TNum::Copy(P), 1);
    MPInc(k.P);
    TNum pm1 = TNum::Copy(P);
    MPDec(pm1.P);
    for (int32_t h = 2;; ++h) {
        TNum hh(h);
        TNum q0, v;
        // With k = (P+1)/2, v = V_k(h, a). Halving v modulo P (adding the odd P first when v is
        // odd) gives the candidate root z, which is checked by squaring. q0 is a^((P−1)/4), and a
        // q0 in [2, P−1) ends the search with false.
        MPLucasSequence(P, hh.P, a.P, q0.P, v.P, k.P);
        if (v.IsOdd()) MPAdd(v.P, P);
        MPShr(v.P, 1);
        TNum z = Mod(v, P);
        TNum chk = Mod(z * z - a, P);
        if (chk.IsZero()) {
            setR(z);
            return true;
        }
        TNum two(2);
        if (Cmp(q0, two) >= 0 && Cmp(q0, pm1) < 0) {
            if (R) R->Sign = 0;
            return false;
        }
        if (h > 100000) {  // a composite P can keep this from ending
            if (R) R->Sign = 0;
            return false;
        }
    }
}

// c[i] is the inverse of m0·…·m(i−1) modulo m(i). Each step adds t·p, with p the product of the
// earlier moduli, so that x also matches residue i. For moduli 3 and 5 with residues 2 and 3: c1 =
// 2, t = 2, x = 8.
void MPGarnerCRT(PMPInteger& X, const std::vector<PMPInteger>& Moduli, const std::vector<PMPInteger>& Residues) {
    if (Moduli.size() != Residues.size()) throw platform::Exception("MPGarnerCRT: Operand size mismatch");
    size_t k = Moduli.size();
    if (k == 0) return;
    std::vector<TNum> c(k);
    for (size_t i = 1; i < k; ++i) {
        c[i] = TNum(1);
        for (size_t j = 0; j < i; ++j) {
            TNum inv;
            MPInvMod(Moduli[j], Moduli[i], inv.P);
            // MPInvMod signals a missing inverse by a zero or a null result.
            if (!inv.P || inv.IsZero()) {
                char msg[128];
                std::snprintf(msg, sizeof msg, "MPGarnerCRT: Residue number %d and %d have a divisor in common",
                              int(i), int(j));
                throw platform::Exception(msg);
            }
            c[i] = Mod(c[i] * inv, Moduli[i]);
        }
    }
    TNum x = TNum::Copy(Residues[0]);
    TNum p(1);
    for (size_t i = 1; i < k; ++i) {
        TNum t = Mod((TNum::Copy(Residues[i]) - x) * c[i], Moduli[i]);
        p = p * TNum::Copy(Moduli[i - 1]);
        x = x + t * p;
    }
    PMPInteger old = X;
    X = x.Release();
    MPDealloc(old);
}

void RandomMPInt(PMPInteger& X, uint32_t Bits) {
    if (Bits == 0) throw platform::Exception("HighBit must be non-zero.");
    if (!MPRandomSource) throw platform::Exception("The random source has not been started.");
    // Buffer of ceil(Bits/8) bytes, rounded up to whole limbs. Bits = 33 gives 5 bytes in 2 limbs,
    // and the result is resized to 2 limbs.
    uint32_t len = (Bits + 7) / 8;
    TLimbs buf((len + 3) / 4);
    MPRandomSource(buf.data(), Bits);
    UBase256ToMPInt(X, buf.data(), len, Bits);
    uint32_t want = (Bits + 31) / 32;
    if (X->Size != want) MPRealloc(X, want);
}

// Exactly HighBit bits: HighBit − 1 random bits, then bit HighBit − 1 is set. HighBit = 64 sets
// bit 31 of the 2-limb record's limb at LE index 1.
void MPRandomHighBit(PMPInteger& X, uint32_t HighBit) {
    if (HighBit <= 1) throw platform::Exception("HighBit must be non-zero.");
    RandomMPInt(X, HighBit - 1);
    uint32_t want = (HighBit + 31) / 32;
    if (X->Size != want) MPRealloc(X, want);
    LE(X, (HighBit - 1) / 32) |= 1u << ((HighBit - 1) % 32);
    X->Sign = 1;
}

void MPRandomBound(PMPInteger& X, PMPInteger XMin, PMPInteger XUBound) {
    if (XMin) {
        if (MPCompare(XMin, XUBound) >= 0)
            throw platform::EAssertionFailed("XMin must be less than XUBound", "MpArith");
        // Draws from [0, XUBound − XMin) and shifts by XMin, which gives [XMin, XUBound).
        TNum range = TNum::Copy(XUBound) - TNum::Copy(XMin);
        MPRandomBound(X, nullptr, range.P);
        MPAdd(X, XMin);
        return;
    }
    if (MPMSB(XUBound) == 0 || XUBound->Sign < 0)
        throw platform::EAssertionFailed("XMin must be less than XUBound", "MpArith");
    uint32_t b = MPMSB(XUBound);
    TNum r;
    // floor(r·XUBound / 2^(2b)) with r uniform over 2b bits lies in [0, XUBound). The doubled bit
    // length keeps the uneven weighting of values small.
    RandomMPInt(r.P, 2 * b);
    MPMul(r.P, XUBound);
    MPShr(r.P, 2 * b);
    MPRealloc(r.P, (b + 31) / 32);
    if (r.P->Sign == 0) r.P->Sign = 0;
    PMPInteger old = X;
    X = r.Release();
    MPDealloc(old);
}

uint32_t MPWordInverse(uint32_t X) {
    if ((X & 1) == 0) throw platform::EAssertionFailed("MPWordInverse: even argument", "MpArith");
    // Any odd X satisfies X·X ≡ 1 (mod 8). Each Newton step doubles the correct low bits (3, 6,
    // 12, 24, 48), so five steps cover all 32.
    uint32_t y = X;  // correct to 3 bits
    for (int i = 0; i < 5; ++i) y *= 2 - X * y;
    return y;
}

void MPMontgomeryConstants(PMPInteger M, PMPInteger& R1, PMPInteger& R2, uint32_t& N0) {
    if (MPMSB(M) == 0) throw platform::Exception("Division by zero in LargeDiv.");
    // With Limbs index 0 the most significant limb, a record of Size + 1 limbs with 1 there equals
    // 2^(32·Size), so r1 becomes R mod M.
    TNum r1 = TNum::Take(nullptr);
    MPRealloc(r1.P, M->Size + 1);
    r1.P->Limbs[0] = 1;
    r1.P->Sign = 1;
    MPMod(r1.P, M);
    TNum r2 = Mod(r1 * r1, M);
    // −M^(−1) mod 2^32. MPWordInverse throws for an even M.
    N0 = 0u - MPWordInverse(LE(M, 0));
    PMPInteger o1 = R1, o2 = R2;
    R1 = r1.Release();
    R2 = r2.Release();
    MPDealloc(o1);
    MPDealloc(o2);
}

}  // namespace mpint
