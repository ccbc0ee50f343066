/*
 * Declares builders that fill a curve record with one named X9.62 prime curve, plus two checks per
 * curve. The ECIsCurve forms only compare a record with the built curve. The ECMatchCurve forms
 * also copy the curve's reduction routine into the record once the primes agree. prime192v1 and
 * prime256v1 are built as the NIST P-192 and P-256 records.
 */
#pragma once
// The X9.62 prime curves prime192v1 to prime192v3, prime239v1 to prime239v3
// and prime256v1.
#include "mpint/MpECArith.h"

namespace mpint {

void ECCurvePrime192v1(TECCurve& Curve);
void ECCurvePrime192v2(TECCurve& Curve);
void ECCurvePrime192v3(TECCurve& Curve);
void ECCurvePrime239v1(TECCurve& Curve);
void ECCurvePrime239v2(TECCurve& Curve);
void ECCurvePrime239v3(TECCurve& Curve);
void ECCurvePrime256v1(TECCurve& Curve);

bool ECIsCurvePrime192v1(const TECCurve& Curve);
bool ECIsCurvePrime192v2(const TECCurve& Curve);
bool ECIsCurvePrime192v3(const TECCurve& Curve);
bool ECIsCurvePrime239v1(const TECCurve& Curve);
bool ECIsCurvePrime239v2(const TECCurve& Curve);
bool ECIsCurvePrime239v3(const TECCurve& Curve);
bool ECIsCurvePrime256v1(const TECCurve& Curve);

bool ECMatchCurvePrime192v1(TECCurve& Curve);
bool ECMatchCurvePrime192v2(TECCurve& Curve);
bool ECMatchCurvePrime192v3(TECCurve& Curve);
bool ECMatchCurvePrime239v1(TECCurve& Curve);
bool ECMatchCurvePrime239v2(TECCurve& Curve);
bool ECMatchCurvePrime239v3(TECCurve& Curve);
bool ECMatchCurvePrime256v1(TECCurve& Curve);

}  // namespace mpint
