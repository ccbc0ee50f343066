#pragma once
// Base64 of a text (for Basic credentials) and the MD5 digest of a text.
#include <cstdint>
#include <string>

#include "crypto/SecUtils.h"
#include "platform/SecureBytes.h"

namespace net {

// Base64 with the standard alphabet and "=" padding, on one line.
std::string Base64EncodeText(const std::string& Text);
// The Base64 of "User:Password" for a Basic credentials line, built and kept
// in wiping memory only.
platform::TSecureBytes BasicCredentials(std::string_view User, std::string_view Password);
// Base64 with the given table; index 64 stands for padding, and an index
// beyond the table's length produces no character.
std::string Base64EncodeWithTable(const std::string& Text, const std::string& Table);

// The running state of a digest: four chaining words, the byte count and
// the unfinished block.
using TMd5Context = crypto::TMd5State;

void Md5Init(TMd5Context& Context);
void Md5Update(TMd5Context& Context, const void* Data, size_t Length);
// The 16-byte digest; the context is wiped.
std::string Md5Final(TMd5Context& Context);
void Md5Transform(uint32_t State[4], const uint8_t Block[64]);
// The 16 raw digest bytes of Text.
std::string Md5OfText(const std::string& Text);

}  // namespace net
