#pragma once
// What the key-ring tests share: hex helpers, the compiled key-ring module
// texts, and libcrypto's X9.63 and X9.42 derivations as oracles.
#include <cstdint>
#include <string>

#include "asn1/Asn1.h"
#include "crypto/SecUtils.h"

namespace krtest {

std::string Hex(const std::string& S);
std::string Hex(const crypto::ISecretKey* K);
std::string Bin(const std::string& H);
std::string Octets(const crypto::ISecretKey* K);
crypto::ISecretKeyRef Key(const std::string& S);
// Bytes from a fixed-seed generator (the seed is printed at start-up).
std::string RandomBytes(size_t N);

// libcrypto's ANSI X9.63 derivation: Hash(Secret || counter || Info) ...
std::string X963(const std::string& Secret, const std::string& Info, const char* Digest, size_t N);
// libcrypto's X9.42 derivation over a DER OtherInfo whose key-wrap
// algorithm is CekAlg (an OpenSSL name such as "AES-256-WRAP").
std::string X942(const std::string& Secret, const char* CekAlg, const std::string& PartyUInfo,
                 const std::string& SuppPubInfo, const char* Digest, size_t N);

// A fresh value of a type of the PrivateContentInfo module ("KEKIdentifier",
// "KeyValidation"); released by the holder.
struct TValue {
    explicit TValue(const char* TypeName);
    ~TValue();
    TValue(const TValue&) = delete;
    TValue& operator=(const TValue&) = delete;
    asn1::TASN1Struct* Node = nullptr;
};

}  // namespace krtest
