// Prime-field elliptic-curve arithmetic: affine and Jacobian addition and
// doubling, scalar multiplication by a sliding window, decompression.
#include "mpint/MpECArith.h"

#include <vector>

#include "mpint/MpEC_NISTCurves.h"
#include "mpint/MpInternal.h"
#include "platform/Exceptions.h"

namespace mpint {
using namespace detail;

namespace {

// Installs v's record in Field before freeing the previous one, so Field never refers to a freed
// record.
void Put(PMPInteger& Field, TNum&& v) {
    PMPInteger old = Field;
    Field = v.Release();
    MPDealloc(old);
}

// Field operations through the curve's own routines.
struct TField {
    const TECCurve& C;
    // Uses the curve's own reduction when it is set and MPMod by P otherwise; Mul likewise prefers
    // the curve's combined multiply-reduce routine.
    TNum Reduce(TNum v) const {
        if (C.ReduceProc)
            C.ReduceProc(v.P, C.P);
        else
            MPMod(v.P, C.P);
        return v;
    }
    TNum Mul(const TNum& a, const TNum& b) const {
        TNum w;
        if (C.MulModProc) {
            C.MulModProc(a.P, b.P, C.P, w.P);
            return w;
        }
        MPMul2(a.P, b.P, w.P);
        return Reduce(std::move(w));
    }
    TNum Add(const TNum& a, const TNum& b) const { return Reduce(a + b); }
    TNum Sub(const TNum& a, const TNum& b) const { return Reduce(a - b); }
    // Multiplies by a small signed constant, such as 2, 3, 4 or 8 in the point formulas, then
    // reduces.
    TNum Small(int32_t k, const TNum& a) const {
        TNum r;
        MPMulInt2(a.P, k, r.P);
        return Reduce(std::move(r));
    }
};

bool AIsMinus3(const TECCurve& C) {
    // True only when A is exactly -3: negative with one significant limb holding 3. It selects the
    // cheaper doubling formula.
    return C.A && C.A->Sign == -1 && SigLimbs(C.A) == 1 && LE(C.A, 0) == 3;
}

TNum Copy(PMPInteger p) { return TNum::Copy(p); }

}  // namespace

void ECDeallocPoint(TECPoint& Point) {
    // The fields are cleared before the frees, so the point never holds a freed record.
    PMPInteger x = Point.X, y = Point.Y, z = Point.Z;
    Point.X = Point.Y = Point.Z = nullptr;
    MPDealloc(x);
    MPDealloc(y);
    MPDealloc(z);
}

void ECDeallocCurve(TECCurve& Curve) {
    for (PMPInteger* f : {&Curve.A, &Curve.B, &Curve.P, &Curve.N, &Curve.H}) {
        MPDealloc(*f);
        *f = nullptr;
    }
    // The routines are cleared too, so field operations on this curve fall back to MPMod.
    Curve.ReduceProc = nullptr;
    Curve.MulModProc = nullptr;
    ECDeallocPoint(Curve.G);
}

void ECCopyPoint(const TECPoint& Src, TECPoint& Dst) {
    MPAssign(Src.X, Dst.X);
    MPAssign(Src.Y, Dst.Y);
    // A source without Z makes the destination affine as well, freeing any Z it had.
    if (!Src.Z) {
        MPDealloc(Dst.Z);
        Dst.Z = nullptr;
    } else {
        MPAssign(Src.Z, Dst.Z);
    }
}

void ECCopyCurve(const TECCurve& Src, TECCurve& Dst) {
    MPAssign(Src.P, Dst.P);
    MPAssign(Src.N, Dst.N);
    MPAssign(Src.H, Dst.H);
    MPAssign(Src.A, Dst.A);
    MPAssign(Src.B, Dst.B);
    // The base point is copied only when both coordinates exist; otherwise the destination's base
    // point is freed.
    if (Src.G.X && Src.G.Y)
        ECCopyPoint(Src.G, Dst.G);
    else
        ECDeallocPoint(Dst.G);
    Dst.ReduceProc = Src.ReduceProc;
}

bool ECCurvesEqual(const TECCurve& C1, const TECCurve& C2) {
    // A nil field on either side counts as unequal, even when both are nil; H and the routines are
    // not compared.
    auto eq = [](PMPInteger a, PMPInteger b) { return a && b && MPCompare(a, b) == 0; };
    return eq(C1.A, C2.A) && eq(C1.B, C2.B) && eq(C1.P, C2.P) && eq(C1.N, C2.N) && eq(C1.G.X, C2.G.X) &&
           eq(C1.G.Y, C2.G.Y);
}

bool ECIsInfinity(const TECPoint& Point, const TECCurve& Curve) {
    // Affine infinity is stored as x = 0 with y = 0, or with y = 1 when B is zero, since (0, 0)
    // then satisfies y^2 = x^3 + Ax and is a real point.
    if (MPMSB(Point.X) != 0) return false;
    uint32_t y = MPMSB(Point.Y);
    return y == 0 || (y == 1 && MPMSB(Curve.B) == 0);
}

void ECSetInfinity(TECPoint& Point, const TECCurve& Curve) {
    Put(Point.X, TNum(0));
    Put(Point.Y, TNum(MPMSB(Curve.B) == 0 ? 1 : 0));
}

namespace {
// x^3 + Ax + B, reduced with the curve's reduction routine.
TNum RightSide(const TNum& x, const TECCurve& C) {
    TField f{C};
    TNum t1 = f.Reduce(x * x);
    t1 = f.Reduce(t1 * x);
    TNum t2 = f.Reduce(x * Copy(C.A));
    t1 = f.Reduce(t1 + t2 + Copy(C.B));
    return Mod(t1, C.P);
}
}  // namespace

bool ECIsOnCurve(const TECPoint& Point, const TECCurve& Curve) {
    // Infinity is reported as off the curve. Each coordinate must lie in 0..P-1, a negative zero
    // being accepted.
    if (!Point.X || !Point.Y || ECIsInfinity(Point, Curve)) return false;
    for (PMPInteger v : {Point.X, Point.Y})
        if ((v->Sign < 0 && MPMSB(v) != 0) || MPCompare(v, Curve.P) >= 0) return false;
    // The fast test answers 1 or 0 when it handles the curve; a negative answer falls through to
    // the general check y^2 = x^3 + Ax + B mod P.
    if (const int fast = detail::FastIsOnCurve(Point, Curve); fast >= 0) return fast == 1;
    TField f{Curve};
    TNum x = Copy(Point.X), y = Copy(Point.Y);
    TNum rhs = RightSide(x, Curve);
    TNum lhs = Mod(f.Reduce(y * y), Curve.P);
    return Cmp(lhs, rhs) == 0;
}

uint32_t ECGetYBit(const TECPoint& Point) {
    if (!Point.Y || Point.Y->Size == 0) return 0;
    return LE(Point.Y, 0) & 1;
}

bool ECDecompressPoint(uint32_t YBit, TECPoint& Point, const TECCurve& Curve) {
    if (!Point.X || (Point.X->Sign < 0 && MPMSB(Point.X) != 0) || MPCompare(Point.X, Curve.P) >= 0) return false;
    // Solves y^2 = x^3 + Ax + B for the given x, failing when x is out of range or the right side
    // has no root.
    TNum t = RightSide(Copy(Point.X), Curve);
    TNum root;
    if (!MPSqrtModPrime2(t.P, Curve.P, root.P)) return false;
    root = Mod(root, Curve.P);
    // The square root is not verified for every class of prime: check it.
    TNum sq = Mod(root * root, Curve.P);
    if (Cmp(sq, t) != 0) return false;
    // A root of the wrong parity is replaced by P - root; a zero root is kept, as P - 0 would be
    // out of range. With P = 7 and y^2 = 2, root 3 and YBit 0 give 4.
    if ((root.Bit(0) ? 1u : 0u) != (YBit & 1) && !root.IsZero()) root = Copy(Curve.P) - root;
    Put(Point.Y, std::move(root));
    return true;
}

void ECAffineAdd(TECPoint& P1, const TECPoint& P2, const TECCurve& Curve) {
    if (ECIsInfinity(P1, Curve)) {
        ECCopyPoint(P2, P1);
        return;
    }
    if (ECIsInfinity(P2, Curve)) return;
    PMPInteger p = Curve.P;
    TNum x1 = Copy(P1.X), y1 = Copy(P1.Y), x2 = Copy(P2.X), y2 = Copy(P2.Y);
    TNum lambda;
    // Three cases: distinct x uses the chord slope (y1 - y2) / (x1 - x2); equal points with
    // non-zero y use the tangent slope (3x^2 + A) / 2y; otherwise the points are negatives of each
    // other, or a point with y = 0 is doubled, and the sum is infinity.
    if (Cmp(x1, x2) != 0) {
        lambda = Mod(y1 - y2, p);
        TNum d = Mod(x1 - x2, p);
        MPMulInvMod(lambda.P, d.P, p);
    } else if (Cmp(y1, y2) == 0 && !y1.IsZero()) {
        TNum num = Mod(TNum(3) * x2 * x2 + Copy(Curve.A), p);
        TNum den = Mod(TNum(2) * y2, p);
        lambda = std::move(num);
        MPMulInvMod(lambda.P, den.P, p);
    } else {
        ECSetInfinity(P1, Curve);
        return;
    }
    // x3 = lambda^2 - x1 - x2 and y3 = lambda (x2 - x3) - y2, each reduced mod P.
    TNum x3 = Mod(lambda * lambda - x1 - x2, p);
    TNum y3 = Mod(lambda * (x2 - x3) - y2, p);
    Put(P1.X, std::move(x3));
    Put(P1.Y, std::move(y3));
}

bool ECIsJacobianInfinity(const TECPoint& Point) { return MPMSB(Point.Z) == 0; }

void ECSetJacobianInfinity(TECPoint& Point) {
    // Jacobian infinity is any point with Z = 0; (1, 1, 0) is the form written here.
    Put(Point.X, TNum(1));
    Put(Point.Y, TNum(1));
    Put(Point.Z, TNum(0));
}

void ECToJacobian(TECPoint& Point, const TECCurve& Curve) {
    // An affine point gets Z = 1; affine infinity becomes (1, 1, 0).
    if (ECIsInfinity(Point, Curve))
        ECSetJacobianInfinity(Point);
    else
        Put(Point.Z, TNum(1));
}

void ECToAffine(TECPoint& Point, const TECCurve& Curve) {
    PMPInteger p = Curve.P;
    // A nil or zero Z (mod P) gives affine infinity; otherwise x = X / Z^2 and y = Y / Z^3, each
    // by one modular inversion, and Z is freed so the point is affine again.
    TNum z = Point.Z ? Mod(Copy(Point.Z), p) : TNum(0);
    if (z.IsZero()) {
        ECSetInfinity(Point, Curve);
        if (!Point.Z) Point.Z = nullptr;
        return;
    }
    TNum t = Mod(z * z, p);
    TNum x = Mod(Copy(Point.X), p);
    MPMulInvMod(x.P, t.P, p);
    t = Mod(t * z, p);
    TNum y = Mod(Copy(Point.Y), p);
    MPMulInvMod(y.P, t.P, p);
    Put(Point.X, std::move(x));
    Put(Point.Y, std::move(y));
    MPDealloc(Point.Z);
    Point.Z = nullptr;
}

void ECJacobianDouble(TECPoint& Point, const TECCurve& Curve) {
    if (!Point.Z) throw platform::EAssertionFailed("ECJacobianDouble: affine point", "MpECArith");
    // Y = 0 or Z = 0 doubles to infinity. Otherwise M = 3X^2 + A Z^4, or 3 (X - Z^2)(X + Z^2) when
    // A = -3, which saves multiplications; then Z3 = 2YZ, S = 4XY^2, X3 = M^2 - 2S and Y3 = M (S -
    // X3) - 8Y^4.
    if (MPMSB(Point.Y) == 0 || MPMSB(Point.Z) == 0) {
        ECSetJacobianInfinity(Point);
        return;
    }
    TField f{Curve};
    TNum x = Copy(Point.X), y = Copy(Point.Y), z = Copy(Point.Z);
    TNum m;
    if (AIsMinus3(Curve)) {
        TNum t = f.Mul(z, z);
        m = f.Small(3, f.Mul(f.Sub(x, t), f.Add(x, t)));
    } else {
        TNum z2 = f.Mul(z, z);
        TNum z4 = f.Mul(z2, z2);
        m = f.Add(f.Small(3, f.Mul(x, x)), f.Mul(Copy(Curve.A), z4));
    }
    TNum z3 = f.Small(2, f.Mul(y, z));
    TNum y2 = f.Mul(y, y);
    TNum s = f.Small(4, f.Mul(x, y2));
    TNum x3 = f.Sub(f.Mul(m, m), f.Small(2, s));
    TNum t = f.Small(8, f.Mul(y2, y2));
    TNum y3 = f.Mul(m, f.Sub(s, x3)) - t;
    Put(Point.X, std::move(x3));
    Put(Point.Y, std::move(y3));
    Put(Point.Z, std::move(z3));
}

bool ECJacobianAddDistinct(TECPoint& P1, const TECPoint& P2, const TECCurve& Curve) {
    TField f{Curve};
    TNum x0 = Copy(P1.X), y0 = Copy(P1.Y), z0 = Copy(P1.Z);
    TNum x1 = Copy(P2.X), y1 = Copy(P2.Y), z1 = Copy(P2.Z);
    // When P2's Z is exactly 1 the products by Z1^2 and Z1^3 are skipped, as they change nothing.
    bool z1One = MPMSB(z1.P) == 1 && z1.P->Sign > 0;
    TNum u0, s0;
    if (z1One) {
        u0 = x0;
        s0 = y0;
    } else {
        TNum z1s = f.Mul(z1, z1);
        u0 = f.Mul(x0, z1s);
        s0 = f.Mul(y0, f.Mul(z1s, z1));
    }
    TNum z0s = f.Mul(z0, z0);
    TNum u1 = f.Mul(x1, z0s);
    TNum s1 = f.Mul(y1, f.Mul(z0s, z0));
    // W and R compare the two points at a common scale: W = 0 means equal x, and with R = 0 too
    // the points are equal, so false is returned and the caller doubles; W = 0 with R non-zero
    // means P2 = -P1, giving infinity.
    TNum w = f.Sub(u0, u1);
    TNum r = f.Sub(s0, s1);
    if (Mod(w, Curve.P).IsZero()) {
        if (Mod(r, Curve.P).IsZero()) return false;
        ECSetJacobianInfinity(P1);
        return true;
    }
    // T = U0 + U1 and M = S0 + S1 are formed as 2U0 - W and 2S0 - R. The formula yields 2 Y2 = V R
    // - M W^3, so the value is halved mod P: an odd value gets P (odd) added before the shift.
    // With P = 7, 3 becomes 10, then 5, and 2 x 5 = 3 mod 7.
    TNum t = f.Sub(f.Small(2, u0), w);
    TNum m = f.Sub(f.Small(2, s0), r);
    TNum z2 = z1One ? f.Mul(z0, w) : f.Mul(f.Mul(z0, z1), w);
    TNum w2 = f.Mul(w, w);
    TNum tw2 = f.Mul(t, w2);
    TNum x2 = f.Sub(f.Mul(r, r), tw2);
    TNum v = f.Sub(tw2, f.Small(2, x2));
    TNum w3 = f.Mul(w2, w);
    TNum y2 = Mod(f.Sub(f.Mul(v, r), f.Mul(m, w3)), Curve.P);
    if (y2.IsOdd()) y2 = y2 + Copy(Curve.P);
    MPShr(y2.P, 1);
    Put(P1.X, std::move(x2));
    Put(P1.Y, std::move(y2));
    Put(P1.Z, std::move(z2));
    return true;
}

void ECJacobianAdd(TECPoint& P1, const TECPoint& P2, const TECCurve& Curve) {
    // Both points must be Jacobian; an infinite operand yields the other, and a false from the
    // distinct addition means the points are equal, so P1 is doubled.
    if (!P1.Z || !P2.Z) throw platform::EAssertionFailed("ECJacobianAdd: affine point", "MpECArith");
    if (ECIsJacobianInfinity(P1)) {
        ECCopyPoint(P2, P1);
        return;
    }
    if (ECIsJacobianInfinity(P2)) return;
    if (!ECJacobianAddDistinct(P1, P2, Curve)) ECJacobianDouble(P1, Curve);
}

void ECScalarMul2(const TECPoint& P1, PMPInteger K1, const TECPoint& P2, PMPInteger K2, const TECCurve& Curve,
                  TECPoint& R) {
    // When the fast path declines, each product is computed alone and the two affine results are
    // added; t is freed on success and on a raise.
    if (detail::FastScalarMul2(P1, K1, &P2, K2, Curve, R)) return;
    TECPoint t;
    try {
        ECScalarMul(P1, K1, Curve, R);
        ECScalarMul(P2, K2, Curve, t);
        ECAffineAdd(R, t, Curve);
    } catch (...) {
        ECDeallocPoint(t);
        throw;
    }
    ECDeallocPoint(t);
}

void ECScalarMul(const TECPoint& Point, PMPInteger K, const TECCurve& Curve, TECPoint& R) {
    if (detail::FastScalarMul(Point, K, Curve, R)) return;
    // Precomputes 2^(w-1) odd multiples: T[0] = P and T[i] = T[i-1] + 2P = (2i + 1)P, so width 4
    // gives P, 3P, ..., 15P. The table's destructor frees every entry on any exit.
    uint32_t w = MPWindowWidth(MPMSB(K));
    struct TTable {
        std::vector<TECPoint> T;
        ~TTable() {
            for (auto& p : T) ECDeallocPoint(p);
        }
    } table;
    table.T.resize(size_t(1) << (w - 1));
    ECCopyPoint(Point, table.T[0]);
    ECToJacobian(table.T[0], Curve);
    if (table.T.size() > 1) {
        TECPoint d;
        try {
            ECCopyPoint(table.T[0], d);
            ECJacobianDouble(d, Curve);
            for (size_t i = 1; i < table.T.size(); ++i) {
                ECCopyPoint(table.T[i - 1], table.T[i]);
                ECJacobianAdd(table.T[i], d, Curve);
            }
        } catch (...) {
            ECDeallocPoint(d);
            throw;
        }
        ECDeallocPoint(d);
    }
    TECPoint acc;
    try {
        // The accumulator starts at Jacobian infinity; WindowWalk, given K and w, drives its
        // doublings and its additions of table entries by index.
        ECSetJacobianInfinity(acc);
        WindowWalk(
            K, w, [&] { ECJacobianDouble(acc, Curve); },
            [&](uint32_t i) { ECJacobianAdd(acc, table.T[i], Curve); });
        ECToAffine(acc, Curve);
    } catch (...) {
        ECDeallocPoint(acc);
        throw;
    }
    // R's old records are freed only after success, then R takes over acc's records, so a raise
    // leaves R unchanged and acc is not freed again.
    ECDeallocPoint(R);
    R = acc;
}

}  // namespace mpint
