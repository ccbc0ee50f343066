// Secret expansion of TLS 1.0 and SSL 3.0: the pseudo-random function, the
// master secret, the key block (export keys included), the SSL 3.0 MAC pads
// and the Finished messages.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "crypto/SecUtils.h"
#include "tls/TlsTypes.h"

namespace tls {

// P_hash of TLS 1.0 with HMAC over Hash (SHA-1 or MD5); OutLen bytes.
void TlsPHash(const uint8_t* Secret, int32_t SecretLen, const uint8_t* Seed, int32_t SeedLen,
              crypto::THashAlgorithm Hash, uint8_t* Out, int32_t OutLen);

// PRF(secret, label, seed) = P_MD5(S1, label + seed) xor P_SHA1(S2, label + seed).
// Negative lengths count as 0.
void TlsPRF(const uint8_t* Secret, int32_t SecretLen, std::string_view Label, const uint8_t* Seed, int32_t SeedLen,
            uint8_t* Out, int32_t OutLen);

// The 48-byte master secret from a premaster secret and the two randoms.
void TlsMasterSecret(SecurityParameters& Params, const uint8_t* Premaster, int32_t PremasterLen);
void Ssl3MasterSecret(SecurityParameters& Params, const uint8_t* Premaster, int32_t PremasterLen);

// The key block for the parameters' bulk cipher and MAC; also stores key
// material length, cipher type and export flag in the parameters. False for
// a bulk cipher or MAC the version cannot run (nothing usable is written).
bool TlsKeyExpansion(SecurityParameters& Params, KeyBlock& Keys);
bool Ssl3KeyMaterial(SecurityParameters& Params, KeyBlock& Keys);

// SSL 3.0 MAC pads: 48 bytes for MD5, 40 for SHA-1; false for other hashes.
bool Ssl3HashPad1(const uint8_t* Secret, int32_t SecretLen, crypto::THash& Hash, bool KeepState);
bool Ssl3HashPad2(const uint8_t* Secret, int32_t SecretLen, crypto::THash& Hash, uint8_t* Out, int32_t OutLen);

// SSL 3.0 expansion: MD5(secret + SHA-1('A' + secret + seed)) + MD5(secret +
// SHA-1('BB' + ...)) ...; at most 26 rounds (416 bytes).
void Ssl3HashRounds(const uint8_t* Secret, int32_t SecretLen, const uint8_t* Seed, int32_t SeedLen, uint8_t* Out,
                    int32_t OutLen);

// The handshake messages a Finished covers: an SSL 2.0-format hello (header
// included, or empty) and each recorded message with its header.
struct THandshakeTranscript {
    std::vector<uint8_t> Ssl2Hello;
    std::vector<TSecret> Messages;
};

// The whole Finished message (header and body): 16 bytes for TLS 1.0, 40 for SSL 3.0.
TSecret TlsFinished(const SecurityParameters& Params, const THandshakeTranscript& Transcript, bool IsClientFinished);
TSecret Ssl3Finished(const SecurityParameters& Params, const THandshakeTranscript& Transcript, bool IsClientFinished);

// The transcript hashes a CertificateVerify signs: MD5 then SHA-1 (36 bytes);
// for SSL 3.0 each finished with the master secret's pads.
void CertificateVerifyHashes(const SecurityParameters& Params, const THandshakeTranscript& Transcript,
                             uint8_t VersionMinor, uint8_t* Out36);

}  // namespace tls
