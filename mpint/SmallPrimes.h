#pragma once
// The table of the odd primes below 65536 and trial division against it.
#include <cstdint>

#include "mpint/MpArith.h"

namespace mpint {

constexpr uint32_t SmallPrimeTableSize = 6541;
// The odd primes 3, 5, ..., 65521 in increasing order (filled at start-up).
extern uint32_t SmallPrimeTable[SmallPrimeTableSize];
// 6541 after start-up, 0 before.
extern uint32_t SmallPrimeCount;

void BuildSmallPrimes();

}  // namespace mpint
