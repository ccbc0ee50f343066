// P-256's products and field in its two assembly forms, with BMI2 and ADX
// and on the base x86-64 instruction set (MpECFastCurve.h).
#include "mpint/MpECFastCurve.h"

namespace mpint::ecfast {

template void MulP256In<TForm::P256Assembly>(TCurveFast<4, TForm::MontgomeryP256>&, const TECPoint&, PMPInteger,
                                             const TECPoint*, PMPInteger, const TECCurve&, TECPoint&);
template PMPInteger RepeatP256In<TForm::P256Assembly>(char, PMPInteger, PMPInteger, uint32_t);
template void MulP256In<TForm::P256BaseAssembly>(TCurveFast<4, TForm::MontgomeryP256>&, const TECPoint&, PMPInteger,
                                                 const TECPoint*, PMPInteger, const TECCurve&, TECPoint&);
template PMPInteger RepeatP256In<TForm::P256BaseAssembly>(char, PMPInteger, PMPInteger, uint32_t);

}  // namespace mpint::ecfast
