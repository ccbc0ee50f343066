/*
 * Blowfish over 16-byte keys, and a stream format of 8-byte blocks ending in a block that carries
 * a byte count. BlowfishInit builds the key schedule from the fixed tables, and BlowfishBlock runs
 * one block either way. BlowfishStream wraps both and wipes its context, its last block and its
 * result buffer once done.
 */
#include "auxcipher/AxBlowfish.h"

#include <cstring>

#include "auxcipher/AxErrors.h"
#include "crypto/BlowfishTables.h"
#include "platform/SecureBytes.h"

namespace auxcipher {

namespace {

// Round function: the bytes of x, highest first, index the four S-boxes, and the lookups are
// combined by add, xor, add modulo 2^32.
inline uint32_t F(const TBlowfishContext& c, uint32_t x) {
    return ((c.S[0][x >> 24] + c.S[1][(x >> 16) & 0xFF]) ^ c.S[2][(x >> 8) & 0xFF]) + c.S[3][x & 0xFF];
}

inline uint32_t GetLE(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void PutLE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Each pass is two rounds using P[1] to P[16]; P[0] is mixed into x first and P[17] into y last,
// which DecryptWords undoes in reverse order.
void EncryptWords(const TBlowfishContext& c, uint32_t& x, uint32_t& y) {
    x ^= c.P[0];
    for (int i = 1; i <= 15; i += 2) {
        y ^= F(c, x) ^ c.P[i];
        x ^= F(c, y) ^ c.P[i + 1];
    }
    y ^= c.P[17];
}

void DecryptWords(const TBlowfishContext& c, uint32_t& x, uint32_t& y) {
    y ^= c.P[17];
    for (int i = 16; i >= 2; i -= 2) {
        x ^= F(c, y) ^ c.P[i];
        y ^= F(c, x) ^ c.P[i - 1];
    }
    x ^= c.P[0];
}

}  // namespace

void BlowfishInit(const TBlowfishKey& key, TBlowfishContext& c) {
    std::memcpy(c.P, crypto::detail::BlowfishInitP, sizeof c.P);
    std::memcpy(c.S, crypto::detail::BlowfishInitS, sizeof c.S);
    // The 16 key bytes are read cyclically, four per word, highest first, so the 18 words take 72
    // bytes.
    size_t k = 0;
    for (uint32_t& p : c.P) {
        uint32_t w = 0;
        for (int j = 0; j < 4; ++j) {
            w = (w << 8) | key[k];
            k = (k + 1) % key.size();
        }
        p ^= w;
    }
    // The usual schedule: the running block is kept in the published order
    // (left word, right word), which is our (y, x) after encryption.
    uint32_t left = 0, right = 0;
    // Each call encrypts the running block under the schedule as filled so far and writes it into
    // the next two entries.
    auto next = [&](uint32_t& a, uint32_t& b) {
        uint32_t x = left, y = right;
        EncryptWords(c, x, y);
        left = y;
        right = x;
        a = left;
        b = right;
    };
    for (int i = 0; i < 18; i += 2) next(c.P[i], c.P[i + 1]);
    for (auto& box : c.S)
        for (int i = 0; i < 256; i += 2) next(box[i], box[i + 1]);
    left = right = 0;
}

void BlowfishBlock(const TBlowfishContext& c, TBlowfishBlock& block, bool encrypt) {
    uint32_t x = GetLE(block.data()), y = GetLE(block.data() + 4);
    if (encrypt)
        EncryptWords(c, x, y);
    else
        DecryptWords(c, x, y);
    PutLE(block.data(), x);
    PutLE(block.data() + 4, y);
}

void BlowfishWipe(TBlowfishContext& c) { platform::SecureZero(&c, sizeof c); }

void BlowfishStream(std::string_view in, std::string& out, const TBlowfishKey& key, bool encrypt) {
    if (!encrypt && (in.empty() || in.size() % 8 != 0))
        throw ECipherException("Invalid file format");
    TBlowfishContext c;
    BlowfishInit(key, c);
    std::string result;
    result.reserve(in.size() + 8);
    TBlowfishBlock block{};
    const size_t whole = in.size() / 8;
    // Encrypting adds a final block: 13 bytes give n = 2 with a count of 5, and 16 bytes give n =
    // 3 with a count of 0.
    const size_t n = encrypt ? whole + 1 : whole;
    for (size_t i = 0; i + 1 < n; ++i) {
        std::memcpy(block.data(), in.data() + i * 8, 8);
        BlowfishBlock(c, block, encrypt);
        result.append(reinterpret_cast<const char*>(block.data()), 8);
    }
    if (encrypt) {
        const size_t rest = in.size() % 8;
        block.fill(0);
        std::memcpy(block.data(), in.data() + whole * 8, rest);
        block[7] = static_cast<uint8_t>(rest);
        BlowfishBlock(c, block, true);
        result.append(reinterpret_cast<const char*>(block.data()), 8);
    } else {
        std::memcpy(block.data(), in.data() + (n - 1) * 8, 8);
        BlowfishBlock(c, block, false);
        // A count above 7 means a wrong key or bad data; the partial plain text is wiped and out
        // is left untouched.
        if (block[7] > 7) {
            platform::SecureZero(block.data(), block.size());
            platform::SecureZero(result.data(), result.size());
            BlowfishWipe(c);
            throw ECipherException("Invalid file format");
        }
        result.append(reinterpret_cast<const char*>(block.data()), block[7]);
    }
    platform::SecureZero(block.data(), block.size());
    BlowfishWipe(c);
    // out grows only after every block has passed.
    out.append(result);
    platform::SecureZero(result.data(), result.size());
}

}  // namespace auxcipher
