#pragma once
// Montgomery products on 52-bit limbs with the processor's 52-bit vector
// multiply-add (AVX-512 IFMA: eight 52 x 52-bit products per instruction,
// the low or the high 52 bits of each added to a 64-bit lane).
//
// A value of k limbs is an array of at least Ifma52Stride(k) 64-bit words,
// limb j (bits 52 j .. 52 j + 51) in word j, each below 2^52, the words past
// k zero. With radix B = 2^(52 k) and 4 m < B the product is the "almost"
// Montgomery one: for a, b below 2 m it gives a b / B modulo m, below 2 m,
// without a final subtraction, so a whole exponentiation runs with no
// comparison and one reduction at its end.
#include <cstdint>

namespace mpint::detail {

// Whether the processor has AVX-512F, VL and IFMA and the system saves the
// 512-bit registers.
bool CpuHasIfma52();
// Switches the 52-bit products off (false) or back on, apart from the other
// word forms; the tests use it to run the exponentiation both ways.
void SetIfma52Enabled(bool Enabled);
// True when the processor has the instructions and both this switch and the
// word assembly (SetWordAssemblyEnabled) are on.
bool Ifma52Chosen();

// Limbs of a modulus of n 64-bit words: the least k with 52 k >= 64 n + 2, so
// that 4 m < 2^(52 k) and 2^(52 k) >= 2^(64 n).
constexpr uint32_t Ifma52Limbs(uint32_t n) { return (64 * n + 2 + 51) / 52; }
// Words of a value's array: k rounded up to whole vectors of eight lanes.
constexpr uint32_t Ifma52Stride(uint32_t k) { return (k + 7) / 8 * 8; }
// Largest k the product takes.
constexpr uint32_t Ifma52MaxLimbs = 80;

// out := (a b + q m) / 2^(52 k) for the q below 2^(52 k) that makes it
// whole (the almost Montgomery product), in 52-bit limbs; a, b below 2 m, m
// odd with 4 m < 2^(52 k), m0inv = -m^-1 mod 2^52; out may be a or b. Only
// where CpuHasIfma52().
void AmmIfma52(const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t m0inv, uint32_t k,
               uint64_t* out);

// out := the same for a^2, in fewer products (each cross product once).
void AmsIfma52(const uint64_t* a, const uint64_t* m, uint64_t m0inv, uint32_t k, uint64_t* out);

// l[0..stride) := the 52-bit limbs of w[0..n) (words past the value zero).
void ToLimbs52(const uint64_t* w, uint32_t n, uint64_t* l, uint32_t stride);
// w[0..n) := the value of the limbs l[0..k), each below 2^52, truncated to n
// words.
void FromLimbs52(const uint64_t* l, uint32_t k, uint64_t* w, uint32_t n);

}  // namespace mpint::detail
