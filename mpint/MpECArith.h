#pragma once
// Elliptic-curve arithmetic over prime fields: y^2 = x^3 + Ax + B mod P.
#include "mpint/MpArith.h"

namespace mpint {

// A point: affine when Z is nil, Jacobian (x = X / Z^2, y = Y / Z^3) otherwise.
// The affine point at infinity is (0, 0), or (0, 1) on a curve whose B is 0;
// a Jacobian point with Z = 0 is at infinity.
struct TECPoint {
    PMPInteger X = nullptr;
    PMPInteger Y = nullptr;
    PMPInteger Z = nullptr;
};

// X := a value congruent to X modulo P that later operations accept.
using TECReduceProc = void (*)(PMPInteger& X, PMPInteger P);
// W := U x V reduced modulo P.
using TECMulModProc = void (*)(PMPInteger U, PMPInteger V, PMPInteger P, PMPInteger& W);

// A curve. ReduceProc nil means MPMod; MulModProc nil means MPMul2 followed
// by the reduction.
struct TECCurve {
    PMPInteger A = nullptr;
    PMPInteger B = nullptr;
    PMPInteger P = nullptr;
    PMPInteger N = nullptr;
    PMPInteger H = nullptr;
    TECPoint G;
    TECReduceProc ReduceProc = nullptr;
    TECMulModProc MulModProc = nullptr;
};

void ECDeallocPoint(TECPoint& Point);
void ECDeallocCurve(TECCurve& Curve);
void ECCopyPoint(const TECPoint& Src, TECPoint& Dst);
void ECCopyCurve(const TECCurve& Src, TECCurve& Dst);
bool ECCurvesEqual(const TECCurve& C1, const TECCurve& C2);

bool ECIsInfinity(const TECPoint& Point, const TECCurve& Curve);
void ECSetInfinity(TECPoint& Point, const TECCurve& Curve);
bool ECIsOnCurve(const TECPoint& Point, const TECCurve& Curve);
uint32_t ECGetYBit(const TECPoint& Point);
bool ECDecompressPoint(uint32_t YBit, TECPoint& Point, const TECCurve& Curve);
void ECAffineAdd(TECPoint& P1, const TECPoint& P2, const TECCurve& Curve);
void ECScalarMul(const TECPoint& Point, PMPInteger K, const TECCurve& Curve, TECPoint& R);
// R := K1 P1 + K2 P2 (affine points); on the NIST curves with one final inversion.
void ECScalarMul2(const TECPoint& P1, PMPInteger K1, const TECPoint& P2, PMPInteger K2, const TECCurve& Curve,
                  TECPoint& R);

bool ECIsJacobianInfinity(const TECPoint& Point);
void ECSetJacobianInfinity(TECPoint& Point);
void ECToJacobian(TECPoint& Point, const TECCurve& Curve);
void ECToAffine(TECPoint& Point, const TECCurve& Curve);
void ECJacobianDouble(TECPoint& Point, const TECCurve& Curve);
bool ECJacobianAddDistinct(TECPoint& P1, const TECPoint& P2, const TECCurve& Curve);
void ECJacobianAdd(TECPoint& P1, const TECPoint& P2, const TECCurve& Curve);

}  // namespace mpint
