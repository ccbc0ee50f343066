// P-384 on six words (MpECFastCurve.h).
#include "mpint/MpECFastCurve.h"

namespace mpint::ecfast {

const TFastCurve FastP384 = TFastCurveOf<6, TForm::Montgomery, ECCurveP384>::Entries;

}  // namespace mpint::ecfast
