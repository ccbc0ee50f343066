// P-256 in its portable form, which keeps the curve's tables; the products
// in the assembly forms are in MpECFastP256Asm.cpp.
#include "mpint/MpECFastCurve.h"

namespace mpint::ecfast {

namespace {

using TP256 = TFastCurveOf<4, TForm::MontgomeryP256, ECCurveP256>;

// Reads P256FormChosen on every call, so clearing the assembly switches takes effect on the next
// product. Each form works from the same portable-form curve C. Returns true on every path.
bool Mul(const TECPoint& P1, PMPInteger K1, const TECPoint* P2, PMPInteger K2, const TECCurve& Curve, TECPoint& R) {
    TCurveFast<4, TForm::MontgomeryP256>& C = TP256::Fast(Curve);
    switch (P256FormChosen()) {
        case TForm::P256Assembly: MulP256In<TForm::P256Assembly>(C, P1, K1, P2, K2, Curve, R); break;
        case TForm::P256BaseAssembly: MulP256In<TForm::P256BaseAssembly>(C, P1, K1, P2, K2, Curve, R); break;
        default: MulIn(C, C.F, P1, K1, P2, K2, Curve, R); break;
    }
    return true;
}

// Chooses the form by the same per-call check as Mul, so both entries follow the same switches.
PMPInteger Repeat(char Op, PMPInteger A, PMPInteger B, uint32_t Times) {
    switch (P256FormChosen()) {
        case TForm::P256Assembly: return RepeatP256In<TForm::P256Assembly>(Op, A, B, Times);
        case TForm::P256BaseAssembly: return RepeatP256In<TForm::P256BaseAssembly>(Op, A, B, Times);
        default: return TP256::Repeat(Op, A, B, Times);
    }
}

}  // namespace

// Only Mul and Repeat choose an assembly form; the curve check and the order inversion always run
// in the portable form.
const TFastCurve FastP256{&Mul, &TP256::IsOnCurve, &TP256::InvOrder, &Repeat};

}  // namespace mpint::ecfast
