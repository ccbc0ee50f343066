// The NIST prime curves and their reductions.
#include "mpint/MpEC_NISTCurves.h"

#include <cstring>

#include "mpint/MpInternal.h"

namespace mpint {
using namespace detail;

namespace {
// prime192v1
constexpr uint32_t P192_P[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFF};
constexpr uint32_t P192_B[] = {0x64210519, 0xE59C80E7, 0x0FA7E9AB, 0x72243049, 0xFEB8DEEC, 0xC146B9B1};
constexpr uint32_t P192_N[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x99DEF836, 0x146BC9B1, 0xB4D22831};
constexpr uint32_t P192_Gx[] = {0x188DA80E, 0xB03090F6, 0x7CBF20EB, 0x43A18800, 0xF4FF0AFD, 0x82FF1012};
constexpr uint32_t P192_Gy[] = {0x07192B95, 0xFFC8DA78, 0x631011ED, 0x6B24CDD5, 0x73F977A1, 0x1E794811};
// secp224r1
constexpr uint32_t P224_P[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000000, 0x00000000, 0x00000001};
constexpr uint32_t P224_B[] = {0xB4050A85, 0x0C04B3AB, 0xF5413256, 0x5044B0B7, 0xD7BFD8BA, 0x270B3943, 0x2355FFB4};
constexpr uint32_t P224_N[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF16A2, 0xE0B8F03E, 0x13DD2945, 0x5C5C2A3D};
constexpr uint32_t P224_Gx[] = {0xB70E0CBD, 0x6BB4BF7F, 0x321390B9, 0x4A03C1D3, 0x56C21122, 0x343280D6, 0x115C1D21};
constexpr uint32_t P224_Gy[] = {0xBD376388, 0xB5F723FB, 0x4C22DFE6, 0xCD4375A0, 0x5A074764, 0x44D58199, 0x85007E34};
// prime256v1
constexpr uint32_t P256_P[] = {0xFFFFFFFF, 0x00000001, 0x00000000, 0x00000000, 0x00000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
constexpr uint32_t P256_B[] = {0x5AC635D8, 0xAA3A93E7, 0xB3EBBD55, 0x769886BC, 0x651D06B0, 0xCC53B0F6, 0x3BCE3C3E, 0x27D2604B};
constexpr uint32_t P256_N[] = {0xFFFFFFFF, 0x00000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xBCE6FAAD, 0xA7179E84, 0xF3B9CAC2, 0xFC632551};
constexpr uint32_t P256_Gx[] = {0x6B17D1F2, 0xE12C4247, 0xF8BCE6E5, 0x63A440F2, 0x77037D81, 0x2DEB33A0, 0xF4A13945, 0xD898C296};
constexpr uint32_t P256_Gy[] = {0x4FE342E2, 0xFE1A7F9B, 0x8EE7EB4A, 0x7C0F9E16, 0x2BCE3357, 0x6B315ECE, 0xCBB64068, 0x37BF51F5};
// secp384r1
constexpr uint32_t P384_P[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF, 0x00000000, 0x00000000, 0xFFFFFFFF};
constexpr uint32_t P384_B[] = {0xB3312FA7, 0xE23EE7E4, 0x988E056B, 0xE3F82D19, 0x181D9C6E, 0xFE814112, 0x0314088F, 0x5013875A, 0xC656398D, 0x8A2ED19D, 0x2A85C8ED, 0xD3EC2AEF};
constexpr uint32_t P384_N[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xC7634D81, 0xF4372DDF, 0x581A0DB2, 0x48B0A77A, 0xECEC196A, 0xCCC52973};
constexpr uint32_t P384_Gx[] = {0xAA87CA22, 0xBE8B0537, 0x8EB1C71E, 0xF320AD74, 0x6E1D3B62, 0x8BA79B98, 0x59F741E0, 0x82542A38, 0x5502F25D, 0xBF55296C, 0x3A545E38, 0x72760AB7};
constexpr uint32_t P384_Gy[] = {0x3617DE4A, 0x96262C6F, 0x5D9E98BF, 0x9292DC29, 0xF8F41DBD, 0x289A147C, 0xE9DA3113, 0xB5F0B8C0, 0x0A60B1CE, 0x1D7E819D, 0x7A431D7C, 0x90EA0E5F};
// secp521r1
constexpr uint32_t P521_P[] = {0x000001FF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
constexpr uint32_t P521_B[] = {0x00000051, 0x953EB961, 0x8E1C9A1F, 0x929A21A0, 0xB68540EE, 0xA2DA725B, 0x99B315F3, 0xB8B48991, 0x8EF109E1, 0x56193951, 0xEC7E937B, 0x1652C0BD, 0x3BB1BF07, 0x3573DF88, 0x3D2C34F1, 0xEF451FD4, 0x6B503F00};
constexpr uint32_t P521_N[] = {0x000001FF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFA, 0x51868783, 0xBF2F966B, 0x7FCC0148, 0xF709A5D0, 0x3BB5C9B8, 0x899C47AE, 0xBB6FB71E, 0x91386409};
constexpr uint32_t P521_Gx[] = {0x000000C6, 0x858E06B7, 0x0404E9CD, 0x9E3ECB66, 0x2395B442, 0x9C648139, 0x053FB521, 0xF828AF60, 0x6B4D3DBA, 0xA14B5E77, 0xEFE75928, 0xFE1DC127, 0xA2FFA8DE, 0x3348B3C1, 0x856A429B, 0xF97E7E31, 0xC2E5BD66};
constexpr uint32_t P521_Gy[] = {0x00000118, 0x39296A78, 0x9A3BC004, 0x5C8A5FB4, 0x2C7D1BD9, 0x98F54449, 0x579B4468, 0x17AFBD17, 0x273E662C, 0x97EE7299, 0x5EF42640, 0xC550B901, 0x3FAD0761, 0x353C7086, 0xA272C240, 0x88BE9476, 0x9FD16650};

// Reduction for a prime of k limbs: records shorter than k limbs are left
// alone; anything else becomes its residue in [0, P), held in k limbs.
void GenericReduce(PMPInteger& X, PMPInteger P, uint32_t k) {
    if (X->Size < k) return;
    if (X->Size == k && X->Sign >= 0) {
        while (MPCompare(X, P) >= 0) MPSub(X, P);
        return;
    }
    MPMod(X, P);
    if (X->Size < k) MPRealloc(X, k);
}

void GenericMulMod(PMPInteger U, PMPInteger V, PMPInteger P, PMPInteger& W, TECReduceProc Reduce) {
    MPMul2(U, V, W);
    Reduce(W, P);
}
}  // namespace

void P192Reduce(PMPInteger& X, PMPInteger P) { GenericReduce(X, P, 6); }
void P224Reduce(PMPInteger& X, PMPInteger P) { GenericReduce(X, P, 7); }
void P256Reduce(PMPInteger& X, PMPInteger P) { GenericReduce(X, P, 8); }
void P384Reduce(PMPInteger& X, PMPInteger P) { GenericReduce(X, P, 12); }

void P521Reduce(PMPInteger& X, PMPInteger P) {
    // P = 2^521 - 1: the high part folds onto the low part.
    uint32_t bits = MPMSB(X);
    if (X->Sign < 0 || bits >= 1043) {
        MPMod(X, P);
        if (X->Size < 17) MPRealloc(X, 17);
        return;
    }
    if (X->Size < 17) return;
    TNum hi = TNum::Copy(X);
    MPShr(hi.P, 521);
    TNum lo = TNum::Copy(X);
    for (uint32_t i = 17; i < lo.P->Size; ++i) LE(lo.P, i) = 0;
    LE(lo.P, 16) &= 0x1FF;
    TNum r = lo + hi;
    while (MPMSB(r.P) > 521) {
        TNum h = Shr(r, 521);
        for (uint32_t i = 17; i < r.P->Size; ++i) LE(r.P, i) = 0;
        LE(r.P, 16) &= 0x1FF;
        r = r + h;
    }
    if (MPCompare(r.P, P) >= 0) MPSub(r.P, P);
    int32_t sign = MPMSB(r.P) ? 1 : 0;
    MPRealloc(r.P, 17);
    r.P->Sign = sign;
    PMPInteger old = X;
    X = r.Release();
    MPDealloc(old);
}

void P192MulMod(PMPInteger U, PMPInteger V, PMPInteger P, PMPInteger& W) { GenericMulMod(U, V, P, W, P192Reduce); }
void P224MulMod(PMPInteger U, PMPInteger V, PMPInteger P, PMPInteger& W) { GenericMulMod(U, V, P, W, P224Reduce); }
void P256MulMod(PMPInteger U, PMPInteger V, PMPInteger P, PMPInteger& W) { GenericMulMod(U, V, P, W, P256Reduce); }

namespace detail {

void BuildCurve(TECCurve& Curve, const uint32_t* P, const uint32_t* B, const uint32_t* N, const uint32_t* Gx,
                const uint32_t* Gy, uint32_t Words, bool AAsMinus3, TECReduceProc Reduce, TECMulModProc MulMod) {
    ECDeallocCurve(Curve);
    Curve.P = MPIntFromWords(P, Words);
    Curve.N = MPIntFromWords(N, Words);
    Curve.H = MPIntFromInt(1);
    Curve.A = MPIntFromInt(-3);
    if (!AAsMinus3) MPMod(Curve.A, Curve.P);
    Curve.B = MPIntFromWords(B, Words);
    Curve.G.X = MPIntFromWords(Gx, Words);
    Curve.G.Y = MPIntFromWords(Gy, Words);
    Curve.ReduceProc = Reduce;
    Curve.MulModProc = MulMod;
}

bool MatchCurve(TECCurve& Curve, void (*Build)(TECCurve&), bool Adopt) {
    TECCurve named;
    bool result = false;
    try {
        Build(named);
        if (Curve.P && MPCompare(named.P, Curve.P) == 0) {
            if (Adopt) Curve.ReduceProc = named.ReduceProc;
            result = ECCurvesEqual(Curve, named);
        }
    } catch (...) {
        ECDeallocCurve(named);
        throw;
    }
    ECDeallocCurve(named);
    return result;
}

}  // namespace detail

#define MP_CURVE(Name, Words, Minus3, Reduce, MulMod)                                                          \
    void ECCurve##Name(TECCurve& Curve) {                                                                      \
        BuildCurve(Curve, Name##_P, Name##_B, Name##_N, Name##_Gx, Name##_Gy, Words, Minus3, Reduce, MulMod); \
    }

MP_CURVE(P192, 6, false, P192Reduce, P192MulMod)
MP_CURVE(P224, 7, false, P224Reduce, P224MulMod)
MP_CURVE(P256, 8, false, P256Reduce, P256MulMod)
MP_CURVE(P384, 12, false, P384Reduce, nullptr)
MP_CURVE(P521, 17, false, P521Reduce, nullptr)

bool ECIsCurveP224(const TECCurve& Curve) { return MatchCurve(const_cast<TECCurve&>(Curve), ECCurveP224, false); }
bool ECIsCurveP384(const TECCurve& Curve) { return MatchCurve(const_cast<TECCurve&>(Curve), ECCurveP384, false); }
bool ECIsCurveP521(const TECCurve& Curve) { return MatchCurve(const_cast<TECCurve&>(Curve), ECCurveP521, false); }
bool ECMatchCurveP224(TECCurve& Curve) { return MatchCurve(Curve, ECCurveP224, true); }
bool ECMatchCurveP384(TECCurve& Curve) { return MatchCurve(Curve, ECCurveP384, true); }
bool ECMatchCurveP521(TECCurve& Curve) { return MatchCurve(Curve, ECCurveP521, true); }

}  // namespace mpint
