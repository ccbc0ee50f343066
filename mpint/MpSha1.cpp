/*
 * Computes the SHA-1 digest of a byte buffer in one call. Sha1 feeds each whole 64-byte block to
 * Block, which expands it into an 80-word schedule and runs four 20-step rounds into the five-word
 * state. The remainder is then padded with 0x80 and the 64-bit big-endian bit count, filling one
 * or two final blocks. The digest is written out big-endian, and the schedule and tail buffers are
 * wiped before returning.
 */
#include "mpint/MpSha1.h"

#include <cstring>

#include "platform/SecureBytes.h"

namespace mpint::detail {

namespace {
// Called only with 1, 5 and 30; n = 0 would shift by 32 bits.
inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Block(uint32_t h[5], const uint8_t* p) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
    for (int i = 16; i < 80; ++i) w[i] = Rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        uint32_t t = Rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = Rol(b, 30);
        b = a;
        a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    platform::SecureZero(w, sizeof w);
}
}  // namespace

std::array<uint8_t, 20> Sha1(const void* Data, size_t Len) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const uint8_t* p = static_cast<const uint8_t*>(Data);
    size_t full = Len / 64 * 64;
    for (size_t i = 0; i < full; i += 64) Block(h, p + i);
    uint8_t tail[128] = {};
    size_t rest = Len - full;
    if (rest) std::memcpy(tail, p + full, rest);
    tail[rest] = 0x80;
    // A remainder of 55 bytes, plus the 0x80 byte and 8 length bytes, fills exactly 64 bytes; a
    // remainder of 56 needs a second block.
    size_t tl = rest + 9 <= 64 ? 64 : 128;
    uint64_t bits = uint64_t(Len) * 8;
    for (int i = 0; i < 8; ++i) tail[tl - 1 - i] = uint8_t(bits >> (8 * i));
    Block(h, tail);
    if (tl == 128) Block(h, tail + 64);
    std::array<uint8_t, 20> out;
    for (int i = 0; i < 5; ++i)
        for (int k = 0; k < 4; ++k) out[4 * i + k] = uint8_t(h[i] >> (24 - 8 * k));
    platform::SecureZero(tail, sizeof tail);
    return out;
}

}  // namespace mpint::detail
