#pragma once
// Constant-time helpers: masks from comparisons, selection, equality and
// conditional copies whose running time and memory accesses do not depend on
// the values compared. A mask is all ones (true) or all zeros (false).
// Padding checks of RSA, CBC padding and MAC checks and scalar
// multiplication use these so that a failure looks like any other.
#include <cstddef>
#include <cstdint>

namespace crypto {

using TCTMask = uint32_t;

// Hides a value from the optimiser so that it cannot turn masks into branches.
inline uint32_t CTBarrier(uint32_t x) noexcept {
    __asm__("" : "+r"(x));
    return x;
}

// All ones when the top bit of x is set.
inline TCTMask CTMsbMask(uint32_t x) noexcept { return TCTMask(0) - (CTBarrier(x) >> 31); }
// All ones when x = 0.
inline TCTMask CTIsZero(uint32_t x) noexcept { return CTMsbMask(~x & (x - 1)); }
inline TCTMask CTEq(uint32_t a, uint32_t b) noexcept { return CTIsZero(a ^ b); }
// All ones when a < b (unsigned).
inline TCTMask CTLt(uint32_t a, uint32_t b) noexcept { return CTMsbMask(a ^ ((a ^ b) | ((a - b) ^ a))); }
inline TCTMask CTGe(uint32_t a, uint32_t b) noexcept { return ~CTLt(a, b); }
// Mask from a 0/1 value.
inline TCTMask CTFromBit(uint32_t bit) noexcept { return TCTMask(0) - (CTBarrier(bit) & 1); }
// a when the mask is set, else b.
inline uint32_t CTSelect(TCTMask mask, uint32_t a, uint32_t b) noexcept { return (mask & a) | (~mask & b); }
inline uint8_t CTSelect8(TCTMask mask, uint8_t a, uint8_t b) noexcept {
    return uint8_t((mask & a) | (~mask & b));
}

// All ones when the n octets at a and b are equal; every octet is read.
inline TCTMask CTMemEq(const void* a, const void* b, size_t n) noexcept {
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    uint32_t acc = 0;
    for (size_t i = 0; i < n; ++i) acc |= uint32_t(x[i] ^ y[i]);
    return CTIsZero(acc);
}

// dst := src where the mask is set; dst unchanged otherwise. Every octet is
// read and written either way.
inline void CTCondCopy(TCTMask mask, void* dst, const void* src, size_t n) noexcept {
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const uint8_t*>(src);
    for (size_t i = 0; i < n; ++i) d[i] = CTSelect8(mask, s[i], d[i]);
}

// Moves the n octets at buf left by shift octets (0 <= shift < n), filling
// the freed end with zeros, in time that depends only on n: log2(n) passes,
// each moving by one power of two or not.
inline void CTShiftLeft(void* buf, size_t n, uint32_t shift) noexcept {
    auto* b = static_cast<uint8_t*>(buf);
    uint32_t bit = 0;
    for (size_t step = 1; step < n; step <<= 1, ++bit) {
        TCTMask m = CTFromBit(shift >> bit);
        for (size_t i = 0; i < n; ++i) {
            uint8_t moved = i + step < n ? b[i + step] : 0;
            b[i] = CTSelect8(m, moved, b[i]);
        }
    }
}

}  // namespace crypto
