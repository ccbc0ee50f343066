// The padding check of a decrypted CBC fragment, in one timing path.
#pragma once

#include <cstdint>

namespace tls {

// Fragment: the L decrypted bytes (plaintext, MAC of M bytes, padding).
// Returns the padding length P (1..256) when every one of the last P bytes
// equals P - 1 and P <= L - M, and sets Good to all ones; otherwise Good is 0
// and the result is 0 (the caller then checks a MAC over L - M bytes, so that a
// bad padding and a bad MAC take the same path). The time taken depends on L
// only, never on the padding bytes.
int32_t CheckCbcPadding(const uint8_t* Fragment, int32_t L, int32_t M, uint32_t& Good) noexcept;

}  // namespace tls
