// Constant-time helpers: masks from comparisons, selection, equality and
// conditional copies whose timing and memory access do not depend on secret
// values. A mask is all ones (true) or all zeros (false).
#pragma once

#include <cstddef>
#include <cstdint>

namespace crypto {

// All ones when X is zero.
inline uint32_t CtIsZero(uint32_t X) noexcept { return uint32_t(0) - ((~X & (X - 1)) >> 31); }
// All ones when A equals B.
inline uint32_t CtEq(uint32_t A, uint32_t B) noexcept { return CtIsZero(A ^ B); }
// All ones when A < B (both below 2^31).
inline uint32_t CtLess(uint32_t A, uint32_t B) noexcept { return uint32_t(0) - ((A - B) >> 31); }
// A where Mask is all ones, B where it is zero.
inline uint32_t CtSelect(uint32_t Mask, uint32_t A, uint32_t B) noexcept { return (A & Mask) | (B & ~Mask); }

// All ones when the N bytes at A and B are equal; reads all of them.
inline uint32_t CtEqualBytes(const void* A, const void* B, size_t N) noexcept {
    const uint8_t* a = static_cast<const uint8_t*>(A);
    const uint8_t* b = static_cast<const uint8_t*>(B);
    uint32_t Diff = 0;
    for (size_t i = 0; i < N; ++i) Diff |= uint32_t(a[i] ^ b[i]);
    return CtIsZero(Diff);
}

// Copies N bytes from Src to Dst where Mask is all ones; touches Dst either way.
inline void CtCopyIf(uint32_t Mask, void* Dst, const void* Src, size_t N) noexcept {
    uint8_t* d = static_cast<uint8_t*>(Dst);
    const uint8_t* s = static_cast<const uint8_t*>(Src);
    const uint8_t m = uint8_t(Mask);
    for (size_t i = 0; i < N; ++i) d[i] = uint8_t((s[i] & m) | (d[i] & ~m));
}

}  // namespace crypto
