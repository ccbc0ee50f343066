#pragma once
// Blowfish with a 16-byte key, and a stream format over it.
//
// A block is two 32-bit words read little-endian, the first word the left
// half; the halves leave encryption in the opposite order to the published
// description, so the cipher text does not match published test vectors,
// while decryption inverts encryption exactly.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace auxcipher {

struct TBlowfishContext {
    uint32_t P[18];
    uint32_t S[4][256];
};

using TBlowfishKey = std::array<uint8_t, 16>;
using TBlowfishBlock = std::array<uint8_t, 8>;

void BlowfishInit(const TBlowfishKey& key, TBlowfishContext& context);
void BlowfishBlock(const TBlowfishContext& context, TBlowfishBlock& block, bool encrypt);
// Wipes a context that held a key schedule.
void BlowfishWipe(TBlowfishContext& context);

// Encrypting: every whole 8-byte block of `in`, then one last block holding
// the remaining 0 to 7 bytes with their count in its eighth byte; the output
// is one block longer than the input's whole blocks. Decrypting reverses
// that. A cipher stream that is empty, not a multiple of 8 bytes, or whose
// last block counts more than 7 bytes raises ECipherException("Invalid file
// format"); nothing is written to `out` then.
void BlowfishStream(std::string_view in, std::string& out, const TBlowfishKey& key, bool encrypt);

}  // namespace auxcipher
