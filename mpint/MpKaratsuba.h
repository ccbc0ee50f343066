#pragma once
// Karatsuba products on little-endian limb arrays and Montgomery
// exponentiation for odd moduli.
#include <cstdint>
#include <vector>

#include "mpint/MpArith.h"
#include "platform/SecureBytes.h"

namespace mpint {

// Limbs, least significant first; wiped when released.
using TLittleEndianInteger = std::vector<uint32_t, platform::TWipingAllocator<uint32_t>>;

// Array of n limbs: limb i of X counted from the least significant end, zero
// above X's limbs; limbs above n are dropped; the sign is ignored.
void MPIntToLittleEndian(PMPInteger X, uint32_t n, TLittleEndianInteger& Out);
// Array size for a modulus record of m limbs: 4, 6, 8, 12, 16, 17, 24, 32, ...
uint32_t MontgomeryArraySize(uint32_t m);

// Products of two n-limb arrays into 2n limbs (Result must not overlap).
void KaratsubaMul4(const uint32_t* A, const uint32_t* B, uint32_t* Result);
void KaratsubaSqr4(const uint32_t* A, uint32_t* Result);
void KaratsubaMul6(const uint32_t* A, const uint32_t* B, uint32_t* Result);
void KaratsubaMul8(const uint32_t* A, const uint32_t* B, uint32_t* Result);
void KaratsubaSqr8(const uint32_t* A, uint32_t* Result);
void KaratsubaMul12(const uint32_t* A, const uint32_t* B, uint32_t* Result);
void KaratsubaMul16(const uint32_t* A, const uint32_t* B, uint32_t* Result);
void KaratsubaSqr16(const uint32_t* A, uint32_t* Result);
void KaratsubaMul17(const uint32_t* A, const uint32_t* B, uint32_t* Result);
void KaratsubaSqr17(const uint32_t* A, uint32_t* Result);
// Any array size: L is the half length in bytes (2n for n-limb operands).
void KaratsubaMul(const uint32_t* A, const uint32_t* B, uint32_t* Result, uint32_t L);
void KaratsubaSqr(const uint32_t* A, uint32_t* Result, uint32_t L);

// Montgomery reduction of the product area T (2m + 1 limbs) by M (m limbs):
// afterwards limbs 0 .. m of T hold T x 2^(-32m) mod M plus at most one M.
void MontgomeryReduce(uint32_t* T, const uint32_t* M, uint32_t m, uint32_t N0);
// R1 = 2^(32 M.Size) mod M, R2 = R1^2 mod M as n-limb arrays, N0 = -M^-1 mod 2^32.
void MontgomerySetup(PMPInteger M, TLittleEndianInteger& R1LE, TLittleEndianInteger& R2LE, uint32_t n, uint32_t& N0);
// Result := A x B x 2^(-32m) mod M (n-limb arrays, m = M's record limbs), in [0, M).
void MontgomeryProduct(const TLittleEndianInteger& A, const TLittleEndianInteger& B, PMPInteger M,
                       TLittleEndianInteger& Result, uint32_t N0);

// R := Base^|Exp| mod M for an odd M, in M.Size limbs with Sign +1.
void MPMontgomeryExpMod(PMPInteger Base, PMPInteger Exp, PMPInteger M, PMPInteger& R);
// The same for a public M (a public key's modulus): M's Montgomery constants
// are kept for the last few such moduli on this thread and reused. Never for
// a secret modulus (a prime of a private key, a candidate prime).
void MPPublicExpMod(PMPInteger Base, PMPInteger Exp, PMPInteger M, PMPInteger& R);
// R := Base^|Exp| mod M with a secret exponent: for an odd M of two limbs or
// more, fixed windows over every limb of Exp's record with masked table reads
// and masked final subtractions, so the sequence of operations depends on the
// record sizes only; other moduli take MPExpMod. The result is trimmed to its
// significant limbs, as MPExpMod's.
void MPSecretExpMod(PMPInteger Base, PMPInteger Exp, PMPInteger M, PMPInteger& R);
// R := 2^|E| mod N for an odd N.
void MPMontgomeryPow2Mod(PMPInteger E, PMPInteger N, PMPInteger& R);
// R := W^|D| mod N for an odd N.
void MPMontgomeryWordExpMod(uint32_t W, PMPInteger D, PMPInteger N, PMPInteger& R);

namespace detail {
// Whether the Montgomery exponentiation takes its product-scanning products
// (on by default) or the row-by-row ones; the tests run both.
void SetProductScanningEnabled(bool Enabled);
}  // namespace detail

}  // namespace mpint
