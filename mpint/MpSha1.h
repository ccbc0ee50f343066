#pragma once
// SHA-1 for the DSA parameter generation (mpint sits below the crypto
// library, so it carries this one digest itself).
#include <array>
#include <cstdint>
#include <string>

namespace mpint::detail {

std::array<uint8_t, 20> Sha1(const void* Data, size_t Len);

}  // namespace mpint::detail
