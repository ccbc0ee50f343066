// P-224 on four words (MpECFastCurve.h).
#include "mpint/MpECFastCurve.h"

namespace mpint::ecfast {

const TFastCurve FastP224 = TFastCurveOf<4, TForm::Montgomery, ECCurveP224>::Entries;

}  // namespace mpint::ecfast
