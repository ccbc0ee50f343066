// P-521 on 58-bit limbs (MpECFastCurve.h).
#include "mpint/MpECFastCurve.h"

namespace mpint::ecfast {

const TFastCurve FastP521 = TFastCurveOf<9, TForm::Mersenne521, ECCurveP521>::Entries;

}  // namespace mpint::ecfast
