#pragma once
// Base64 text of binary data and back, and PEM-style armour: the text between
// a "-----BEGIN ...-----" and an "-----END ...-----" line.
#include <string>

namespace crypto {

// Standard Base64 with "=" padding and no line breaks.
std::string Base64Encode(const std::string& Data);
// Skips every byte that is not an alphabet character ("=", white space,
// dashes, ...); a final group of 2 or 3 characters gives 1 or 2 bytes, a
// single leftover character is dropped. Never fails.
std::string Base64Decode(const std::string& Text);
// Header, CR LF, the Base64 body broken into lines of 76 characters (CR LF
// between them, none after the last), CR LF, Footer.
std::string Base64Armour(const std::string& Header, const std::string& Footer, const std::string& Data);
// Splits an armoured text into its header and footer dash lines and decodes
// the body between them, skipping header fields (Proc-Type, DEK-Info, ...).
// Data is empty when the text has no dash before or after the body.
void Base64Unarmour(std::string& Header, std::string& Footer, const std::string& Text, std::string& Data);

}  // namespace crypto
