#pragma once
// What the PKCS #12 tests share: passwords in both forms, hex, a fixed-seed
// generator, and libcrypto with its legacy schemes loaded.
#include <cstdint>
#include <random>
#include <string>

#include "crypto/SecUtils.h"
#include "tests/asn1/Asn1TestUtil.h"

namespace p12test {

using asn1test::Bin;
using asn1test::Hex;

// The PKCS #12 form of an ASCII password (BMP and two zero bytes).
crypto::ISecretKeyRef Password(const std::string& Ascii);
std::string Octets(const crypto::ISecretKey* K);
// The generator of the random cases; its seed is printed at start-up.
std::mt19937_64& Rng();
std::string RandomBytes(size_t N);
// DER of one element (short and two-byte lengths), and of an identifier.
std::string Tlv(uint8_t Tag, const std::string& Content);
std::string Oid(const char* Dotted);
// Loads libcrypto's default and legacy providers (RC2, RC4) once.
bool LoadLegacyProviders();

}  // namespace p12test
