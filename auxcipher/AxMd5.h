#pragma once
// MD5 digest (RFC 1321).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crypto/SecUtils.h"

namespace auxcipher {

using TMd5Digest = std::array<uint8_t, 16>;

// The running state of a digest: four chaining words, the byte count and
// the unfinished block.
using TMd5Context = crypto::TMd5State;

void Md5Init(TMd5Context& context);
void Md5Update(TMd5Context& context, const void* data, size_t length);
// Writes the digest (state words least significant byte first) and wipes
// the context.
void Md5Final(TMd5Context& context, TMd5Digest& digest);

void Md5Buffer(TMd5Digest& digest, const void* buffer, size_t length);
// The digest of a text's bytes.
TMd5Digest Md5String(std::string_view text);

}  // namespace auxcipher
