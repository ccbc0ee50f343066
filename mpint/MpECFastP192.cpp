// P-192 on three words (MpECFastCurve.h).
#include "mpint/MpECFastCurve.h"

namespace mpint::ecfast {

const TFastCurve FastP192 = TFastCurveOf<3, TForm::Montgomery, ECCurveP192>::Entries;

}  // namespace mpint::ecfast
