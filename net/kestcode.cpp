#include "net/kestcode.h"

#include <cstring>

#include "platform/SecureBytes.h"

namespace net {

std::string Base64EncodeWithTable(const std::string& Text, const std::string& Table) {
    std::string out;
    out.reserve((Text.size() + 2) / 3 * 4);
    auto put = [&](uint32_t index) {
        if (index < Table.size()) out.push_back(Table[index]);
    };
    const auto* p = reinterpret_cast<const uint8_t*>(Text.data());
    size_t n = Text.size(), i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
        put(v >> 18);
        put((v >> 12) & 63);
        put((v >> 6) & 63);
        put(v & 63);
    }
    if (n - i == 1) {
        uint32_t v = uint32_t(p[i]) << 16;
        put(v >> 18);
        put((v >> 12) & 63);
        put(64);
        put(64);
    } else if (n - i == 2) {
        uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8);
        put(v >> 18);
        put((v >> 12) & 63);
        put((v >> 6) & 63);
        put(64);
    }
    return out;
}

std::string Base64EncodeText(const std::string& Text) {
    return Base64EncodeWithTable(Text, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=");
}

namespace {

inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

const uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
const int S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                   14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                   4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

}  // namespace

void Md5Transform(uint32_t State[4], const uint8_t Block[64]) {
    uint32_t M[16];
    for (int i = 0; i < 16; ++i)
        M[i] = uint32_t(Block[i * 4]) | (uint32_t(Block[i * 4 + 1]) << 8) | (uint32_t(Block[i * 4 + 2]) << 16) |
               (uint32_t(Block[i * 4 + 3]) << 24);
    uint32_t a = State[0], b = State[1], c = State[2], d = State[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        uint32_t t = d;
        d = c;
        c = b;
        b = b + Rol(a + f + K[i] + M[g], S[i]);
        a = t;
    }
    State[0] += a;
    State[1] += b;
    State[2] += c;
    State[3] += d;
    platform::SecureZero(M, sizeof M);
}

void Md5Init(TMd5Context& Context) {
    Context.State[0] = 0x67452301;
    Context.State[1] = 0xefcdab89;
    Context.State[2] = 0x98badcfe;
    Context.State[3] = 0x10325476;
    Context.Count = 0;
    std::memset(Context.Buffer, 0, sizeof Context.Buffer);
}

void Md5Update(TMd5Context& Context, const void* Data, size_t Length) {
    const auto* p = static_cast<const uint8_t*>(Data);
    size_t used = static_cast<size_t>(Context.Count & 63);
    Context.Count += Length;
    if (used) {
        size_t take = 64 - used < Length ? 64 - used : Length;
        std::memcpy(Context.Buffer + used, p, take);
        p += take;
        Length -= take;
        if (used + take < 64) return;
        Md5Transform(Context.State, Context.Buffer);
    }
    while (Length >= 64) {
        Md5Transform(Context.State, p);
        p += 64;
        Length -= 64;
    }
    if (Length) std::memcpy(Context.Buffer, p, Length);
}

std::string Md5Final(TMd5Context& Context) {
    uint64_t bits = Context.Count * 8;
    uint8_t pad[72] = {0x80};
    size_t used = static_cast<size_t>(Context.Count & 63);
    size_t padLen = used < 56 ? 56 - used : 120 - used;
    Md5Update(Context, pad, padLen);
    uint8_t len[8];
    for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(bits >> (8 * i));
    Md5Update(Context, len, 8);
    std::string out(16, '\0');
    for (int i = 0; i < 16; ++i) out[i] = static_cast<char>(Context.State[i / 4] >> (8 * (i % 4)));
    platform::SecureZero(&Context, sizeof Context);
    return out;
}

std::string Md5OfText(const std::string& Text) {
    TMd5Context c;
    Md5Init(c);
    Md5Update(c, Text.data(), Text.size());
    return Md5Final(c);
}

}  // namespace net
