#pragma once
// The cipher-OID catalogue of the key ring (cipher identifiers to cipher
// classes, key lengths and the key-and-IV flag, and back) and the password
// derivations that turn a ring password into a key under one of fourteen
// schemes, recorded in and re-derived from a KEKIdentifier or KeyValidation
// record of the key-ring file.
#include <cstdint>
#include <string>

#include "asn1/Asn1.h"
#include "crypto/SecUtils.h"

namespace tls {

// Algorithm ordinals of the cipher registry that the catalogue uses.
enum : uint8_t { caAES = 1, caDES = 2, caTwoFish = 3, caARC4 = 4, caBlowFish = 5 };

// Key type OIDs of symmetric ring entries by cipher family, and of a TLS
// master secret. The DES and ARC4 values lie under the key-ring module's own
// ansi-X9-42 and pkcs-3 arcs and are compared as text.
inline constexpr const char* idAesOID = "2.16.840.1.101.3.4.1";
inline constexpr const char* idTwofishOID = "1.3.6.1.4.1.12847.2.2";
inline constexpr const char* idBlowfishOID = "1.3.6.1.4.1.12847.2.3";
inline constexpr const char* tripleDESOID = "1.2.840.10046.1.2";
inline constexpr const char* arcfourOID = "1.2.840.113549.1.3.4";
inline constexpr const char* idTlsOID = "1.3.6.1.4.1.12847.5";
// The arc of the key-and-IV cipher OIDs.
inline constexpr const char* idKivCiphersOID = "1.3.6.1.4.1.12847.1";
inline constexpr const char* hMACSHA1OID = "1.3.6.1.5.5.8.1.2";

// The family key type OID of a cipher class, decided by ancestry (AES,
// Twofish, Blowfish, triple-DES ECB classes, the ARC4 class); empty for any
// other class.
std::string CipherFamilyOID(crypto::TCipherClass CipherClass);

// The class of a cipher OID with its key length (for key-and-IV OIDs the IV
// octets are counted too) and whether the key material carries the IV.
// False, with the outputs untouched but KeyAndIV cleared, when the OID names
// no registered class.
bool CipherClassFromOID(const std::string& OID, bool& KeyAndIV, int32_t& KeyLength,
                        crypto::TCipherClass& CipherClass);
// The other way: with KeyAndIV the class's private OID for KeyLength less its
// IV octets, else its standard OID for KeyLength. False when there is none.
bool CipherOIDFromClass(int32_t KeyLength, crypto::TCipherClass CipherClass, bool KeyAndIV, std::string& OID);

// Derives KeyLength octets from the password into a new Key by Scheme 0..13:
// 0/3 PasswordKDFSHA1/256; 1/4 KDF2 over the salt, iterated on its output;
// 2/5 the OID OtherInfo form; 6/7 the DER OtherInfo form (SHA-1 for the first
// of each pair, SHA-256 for the second); 8..13 WeakPasswordKDFv2 over SHA-1,
// MD5, RIPEMD-160, SHA-256, SHA-384, SHA-512. False (Key left alone) for a
// scheme out of range. An OtherInfo over 129 octets raises "Too large
// paramater for key derivation function".
bool KDFByScheme(const crypto::ISecretKey* Password, int32_t Scheme, int32_t Iterations, crypto::ISecretKeyRef& Key,
                 int32_t KeyLength, const std::string& SuppPubInfo, const crypto::ISecretKey* Salt,
                 const std::string& OIDText);

// A fresh random salt (KeyLength octets for schemes 1, 2, 4, 5, 6, 7, else
// 32), the derivation, and, with a Record (KEKIdentifier or KeyValidation),
// its kdfScheme, kdfIterations and kdfParameter written.
void DeriveContentKey(const crypto::ISecretKey* Password, int32_t Scheme, int32_t Iterations,
                      crypto::ISecretKeyRef& Key, int32_t KeyLength, asn1::TASN1Struct* Record,
                      const std::string& SuppPubInfo, const std::string& OIDText);
// The same key again from a stored record. False for a scheme out of range,
// an empty salt, a DER-OtherInfo salt whose length is not KeyLength, an
// iteration count below 1 or a record that cannot be read.
bool DeriveContentKeyFromInfo(const crypto::ISecretKey* Password, const std::string& OIDText,
                              const std::string& SuppPubInfo, crypto::ISecretKeyRef& Key, int32_t KeyLength,
                              asn1::TASN1Struct* Record);

}  // namespace tls
