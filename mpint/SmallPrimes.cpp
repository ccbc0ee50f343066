/*
 * Fills SmallPrimeTable with the odd primes in increasing order, in two passes. The first pass
 * finds the first 171 odd primes by trial division. The second pass tests every later odd number
 * against those 171 primes, keeping a running residue for each. SmallPrimeCount marks the table
 * complete, and the start-up list builds it and clears it.
 */
#include "mpint/SmallPrimes.h"

#include "mpint/MpInternal.h"

namespace mpint {

uint32_t SmallPrimeTable[SmallPrimeTableSize];
uint32_t SmallPrimeCount = 0;

void BuildSmallPrimes() {
    // Already complete: nothing is redone. After ClearSmallPrimes the whole table is computed
    // again.
    if (SmallPrimeCount == SmallPrimeTableSize) return;
    // The first 171 odd primes by trial division, keeping their squares.
    uint32_t squares[171];
    uint32_t count = 0;
    uint32_t c = 3;
    for (; count < 171; c += 2) {
        bool prime = true;
        // The test stops at the first prime whose square exceeds c. For c = 25: 3 leaves 1, then 5
        // (square 25) divides it, so 25 is rejected.
        for (uint32_t i = 0; i < count && squares[i] <= c; ++i)
            if (c % SmallPrimeTable[i] == 0) {
                prime = false;
                break;
            }
        if (prime) {
            SmallPrimeTable[count] = c;
            squares[count] = c * c;
            ++count;
        }
    }
    // The loop's increment ran once more after the 171st prime was stored.
    c -= 2;  // 1021, the last prime found
    // From there, residues advanced by 2 with one subtraction each.
    uint32_t residues[171];
    for (uint32_t i = 0; i < 171; ++i) residues[i] = c % SmallPrimeTable[i];
    // Any odd number below 65536 with no factor among these 171 primes is prime, because the last
    // of them squared is far above 65536.
    while (count < SmallPrimeTableSize) {
        c += 2;
        bool prime = true;
        for (uint32_t i = 0; i < 171; ++i) {
            uint32_t r = residues[i] + 2;
            // Adding 2 to a residue below p gives at most p + 1, so one subtraction brings it back
            // into range.
            if (r >= SmallPrimeTable[i]) r -= SmallPrimeTable[i];
            residues[i] = r;
            if (r == 0) prime = false;
        }
        if (prime) SmallPrimeTable[count++] = c;
    }
    SmallPrimeCount = SmallPrimeTableSize;
}

namespace detail {
void BuildSmallPrimesIfNeeded() { BuildSmallPrimes(); }
void ClearSmallPrimes() { SmallPrimeCount = 0; }
}  // namespace detail

void RegisterStartup(platform::TStartupList& List) {
    // Each entry pairs a start step with a stop step; clearing only resets the count.
    List.Add("small-primes", [] { BuildSmallPrimes(); }, [] { detail::ClearSmallPrimes(); });
    List.Add("mp-pool", [] { detail::StartPool(); }, [] { detail::StopPool(); });
}

}  // namespace mpint
