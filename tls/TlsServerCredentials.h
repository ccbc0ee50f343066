// What a server needs for the key exchange and signature of a suite: the
// certificate chain to send with its private key (six records, by the kind of
// exchange and signature they serve), the ephemeral keys stored by the key
// generators, and the ServerKeyExchange built from them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tls/TlsKeyExchange.h"

namespace x509 {
class TX509TrustedCertificates;
}

namespace tls {

// The credential records.
enum : int32_t {
    scRSA = 0,           // RSA key exchange; ephemeral exchanges signed by RSA
    scDSA = 1,           // ephemeral exchanges signed by DSS
    scDHSignedRSA = 2,   // fixed DH, certificate signed by RSA
    scDHSignedDSS = 3,   // fixed DH, certificate signed by DSA
    scECDHSignedRSA = 4, // fixed ECDH, certificate signed by RSA
    scECDH = 5,          // fixed ECDH signed by ECDSA; ephemeral exchanges signed by ECDSA
    scCount = 6,
};

// The record serving a key exchange with a signature id, or -1.
int32_t ServerCredentialRecord(uint8_t Kx, uint8_t Sig) noexcept;

// A certificate chain (DER, leaf first) and the private key of its leaf.
struct TServerCredential {
    std::vector<std::string> Chain;
    std::shared_ptr<TTLSPrivateKey> Key;
    bool Present() const { return !Chain.empty() && Key; }
};

// The credentials a server hands to its connections. The records are filled
// by their owner (later from the certificate store and key ring); ephemeral
// keys come through EphemeralKey under their identifiers ("RSA key 512",
// "DH key 1024 160").
class TServerCredentials {
public:
    // A copy of the record for (Kx, Sig); false when none fits. Anonymous
    // suites need none.
    bool Select(uint8_t Kx, uint8_t Sig, TServerCredential& Credential) const;
    void Set(int32_t Record, std::vector<std::string> Chain, std::shared_ptr<TTLSPrivateKey> Key);
    // A copy of record Index (scRSA .. scECDH); false when it is empty.
    bool Get(int32_t Index, TServerCredential& Credential) const;

    // The private key of a certificate (its DER), or nullptr.
    using TPrivateKeyFor = std::function<std::shared_ptr<TTLSPrivateKey>(const std::string& CertificateDer)>;
    // Fills the records from an own-certificate store, in the order RSA, DH
    // signed by RSA, ECDH signed by RSA, DH signed by DSA, DSA, ECDH: each
    // takes the first certificate of the store that is valid now, not
    // revoked and fits its row (key algorithm, signature algorithm, key
    // usage), and whose private key KeyFor gives in the right family (for
    // the RSA record, the certificate's own modulus). The chain sent is the
    // certificate and its issuers as the store finds them. A record without
    // such a certificate is left empty.
    void Setup(x509::TX509TrustedCertificates& Store, const TPrivateKeyFor& KeyFor);

    // Fills Key with a copy of the ephemeral key stored under Identifier.
    std::function<bool(const std::string& Identifier, TTLSPrivateKey& Key)> EphemeralKey;
    // Bits of p and q of the ephemeral DH key of non-export suites; bits of
    // the ECDHE curve (0: chosen by the bulk cipher).
    uint32_t DHKeySize = 1024;
    uint32_t DHQSize = 160;
    uint32_t ECDHKeySize = 0;

private:
    mutable std::mutex FLock;
    TServerCredential FRecords[scCount];
};

// "RSA key %d" and "DH key %d %d": the identifiers of the ephemeral keys.
std::string EphemeralRSAKeyName(uint32_t Bits);
std::string EphemeralDHKeyName(uint32_t PBits, uint32_t QBits);

// The curve size an ECDHE exchange uses for a bulk cipher when no size is set.
uint32_t ECDHCurveBitsForBulk(uint8_t Bulk) noexcept;

// The ServerKeyExchange of the suite (kx, sig) for the pending parameters
// (randoms and bulk cipher set). Own: the credential of the suite (empty for
// anonymous suites). On true Message holds the whole message, or nothing when
// the suite sends none, and Ephemeral the key the ClientKeyExchange is to be
// processed with (Family kfNone when the certificate's own key serves). False
// when a needed ephemeral key or the signing key is missing.
bool BuildServerKeyExchange(const TServerCredentials& Credentials, const TServerCredential& Own, uint8_t Kx,
                            uint8_t Sig, const SecurityParameters& Params, TSecret& Message,
                            TTLSPrivateKey& Ephemeral);

// Whether the suite (kx, sig) can be served now: the certificate and key of
// its record are there, and so is any ephemeral key its exchange needs (the
// generators make those in the background, so a new server may not have them
// yet). A server picks the client's first suite it can serve.
bool ServerSuiteReady(const TServerCredentials& Credentials, uint8_t Kx, uint8_t Sig);

}  // namespace tls
