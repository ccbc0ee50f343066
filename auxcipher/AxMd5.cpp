#include "auxcipher/AxMd5.h"

#include <algorithm>
#include <cstring>

#include "platform/SecureBytes.h"

namespace auxcipher {

namespace {

constexpr uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// Sines table of the algorithm: floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int R[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                       5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                       4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                       6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

void Transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 |
               uint32_t(block[4 * i + 2]) << 16 | uint32_t(block[4 * i + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const uint32_t t = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + K[i] + m[g], R[i]);
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    platform::SecureZero(m, sizeof m);
}

}  // namespace

void Md5Init(TMd5Context& c) {
    c.Count[0] = c.Count[1] = 0;
    std::memset(c.Buffer, 0, sizeof c.Buffer);
    c.State[0] = 0x67452301;
    c.State[1] = 0xefcdab89;
    c.State[2] = 0x98badcfe;
    c.State[3] = 0x10325476;
}

void Md5Update(TMd5Context& c, const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t index = (c.Count[0] >> 3) & 63;
    const uint64_t bits = (uint64_t(c.Count[1]) << 32 | c.Count[0]) + uint64_t(length) * 8;
    c.Count[0] = uint32_t(bits);
    c.Count[1] = uint32_t(bits >> 32);
    while (length > 0) {
        const size_t take = std::min(length, 64 - index);
        std::memcpy(c.Buffer + index, p, take);
        index += take;
        p += take;
        length -= take;
        if (index == 64) {
            Transform(c.State, c.Buffer);
            index = 0;
        }
    }
}

void Md5Final(TMd5Context& c, TMd5Digest& digest) {
    uint8_t bits[8];
    for (int i = 0; i < 4; ++i) {
        bits[i] = uint8_t(c.Count[0] >> (8 * i));
        bits[4 + i] = uint8_t(c.Count[1] >> (8 * i));
    }
    const size_t index = (c.Count[0] >> 3) & 63;
    static const uint8_t padding[64] = {0x80};
    Md5Update(c, padding, index < 56 ? 56 - index : 120 - index);
    Md5Update(c, bits, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = uint8_t(c.State[i] >> (8 * j));
    platform::SecureZero(&c, sizeof c);
}

void Md5Buffer(TMd5Digest& digest, const void* buffer, size_t length) {
    TMd5Context c;
    Md5Init(c);
    Md5Update(c, buffer, length);
    Md5Final(c, digest);
}

TMd5Digest Md5String(std::string_view text) {
    TMd5Digest d;
    Md5Buffer(d, text.data(), text.size());
    return d;
}

}  // namespace auxcipher
