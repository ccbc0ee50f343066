#include "tls/TlsCbcPadding.h"

#include "crypto/ConstTime.h"

namespace tls {

using crypto::CTEq;
using crypto::CTLt;
using crypto::CTSelect;

int32_t CheckCbcPadding(const uint8_t* Fragment, int32_t L, int32_t M, uint32_t& Good) noexcept {
    Good = 0;
    if (L <= 0 || M < 0 || L < M + 1) return 0;  // public lengths only
    const uint32_t P = uint32_t(Fragment[L - 1]) + 1;
    // The padding must fit behind the MAC.
    uint32_t Ok = ~CTLt(uint32_t(L - M), P);
    // Scan the largest possible padding (256 bytes, or what the fragment
    // holds behind the MAC); only the bytes inside the claimed padding count.
    const uint32_t Span = uint32_t(L - M) < 256u ? uint32_t(L - M) : 256u;
    for (uint32_t i = 1; i <= Span; ++i) {
        const uint32_t InPad = CTLt(i - 1, P);
        const uint32_t Same = CTEq(Fragment[uint32_t(L) - i], P - 1);
        Ok &= ~InPad | Same;
    }
    Good = Ok;
    return int32_t(CTSelect(Ok, P, 0));
}

}  // namespace tls
