#pragma once
// The NIST prime curves P-192, P-224, P-256, P-384 and P-521 and the
// reductions modulo their primes.
#include "mpint/MpECArith.h"

namespace mpint {

void ECCurveP192(TECCurve& Curve);
void ECCurveP224(TECCurve& Curve);
void ECCurveP256(TECCurve& Curve);
void ECCurveP384(TECCurve& Curve);
void ECCurveP521(TECCurve& Curve);

// X := a value congruent to X modulo P (the curve's prime), below 2^B.
void P192Reduce(PMPInteger& X, PMPInteger P);
void P224Reduce(PMPInteger& X, PMPInteger P);
void P256Reduce(PMPInteger& X, PMPInteger P);
void P384Reduce(PMPInteger& X, PMPInteger P);
void P521Reduce(PMPInteger& X, PMPInteger P);

// W := U x V reduced modulo P.
void P192MulMod(PMPInteger U, PMPInteger V, PMPInteger P, PMPInteger& W);
void P224MulMod(PMPInteger U, PMPInteger V, PMPInteger P, PMPInteger& W);
void P256MulMod(PMPInteger U, PMPInteger V, PMPInteger P, PMPInteger& W);

// Whether a record holds the named curve (the match forms also give it the
// curve's reduction routine when its prime is the curve's).
bool ECIsCurveP224(const TECCurve& Curve);
bool ECIsCurveP384(const TECCurve& Curve);
bool ECIsCurveP521(const TECCurve& Curve);
bool ECMatchCurveP224(TECCurve& Curve);
bool ECMatchCurveP384(TECCurve& Curve);
bool ECMatchCurveP521(TECCurve& Curve);

namespace detail {
// Fills a cleared record from word tables; A stored as P - 3 or as -3.
void BuildCurve(TECCurve& Curve, const uint32_t* P, const uint32_t* B, const uint32_t* N, const uint32_t* Gx,
                const uint32_t* Gy, uint32_t Words, bool AAsMinus3, TECReduceProc Reduce, TECMulModProc MulMod);
bool MatchCurve(TECCurve& Curve, void (*Build)(TECCurve&), bool Adopt);
// Whether P is the prime of P-192, P-224, P-256, P-384 or P-521 (Which 0..4).
bool IsNISTPrime(int Which, PMPInteger P);
// Scalar multiplication on fixed-size words for a curve over the P-192,
// P-224, P-256, P-384 or P-521 prime with a = -3 whose record carries that
// prime's reduction routine; false (R untouched) for any other.
bool FastScalarMul(const TECPoint& Point, PMPInteger K, const TECCurve& Curve, TECPoint& R);
// The same for K Point + K2 Point2 (Point2 nil: K Point alone).
bool FastScalarMul2(const TECPoint& Point, PMPInteger K, const TECPoint* Point2, PMPInteger K2, const TECCurve& Curve,
                    TECPoint& R);
// Whether Point (coordinates below P) lies on such a curve, on its
// fixed-size field: 1 or 0, or -1 for any other curve.
int FastIsOnCurve(const TECPoint& Point, const TECCurve& Curve);
// R := X^-1 modulo the order of such a curve, as X^(N-2) on fixed-size words
// (the same steps for every X; 0 gives 0); false (R untouched) for another
// curve or an order the fast path was not set up for.
bool FastInvModOrder(PMPInteger X, const TECCurve& Curve, PMPInteger& R);
// Test access to the fixed-size field of the prime Which (0..4 as above): A
// and B reduced into the field, then A := A op B (op '*', '+', '-'; 's'
// squares A; '2' and '3' take 2 A B and 3 A B, 'd' and 't' 2 A^2 and 3 A^2,
// 'x' A^2 - 2 B)
// Times over without leaving the field's form, or A^-1 for 'i';
// the result in [0, P) as a new record, nil for another Which.
PMPInteger FastFieldRepeat(int Which, char Op, PMPInteger A, PMPInteger B, uint32_t Times);
// Whether the four-word fields (P-224, P-256 and the orders of both) take
// their assembly products where the processor has the instructions for them
// (on by default; tests run both ways).
void SetFieldAssemblyEnabled(bool Enabled);
// Whether P-256's field takes its assembly on the base x86-64 instruction
// set where the one above is not taken (on by default; off leaves the
// portable form, which tests run beside it).
void SetBaseAssemblyEnabled(bool Enabled);
}  // namespace detail

}  // namespace mpint
