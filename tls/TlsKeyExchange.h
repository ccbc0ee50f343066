// Key exchange and the signatures of the handshake: ClientKeyExchange by RSA,
// Diffie-Hellman and elliptic-curve keys (ephemeral and static) turned into
// the master secret of the pending parameters, ServerKeyExchange signed and
// checked, CertificateVerify signed and checked. Results are -1 or an alert
// code.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "pubkey/MpDL.h"
#include "pubkey/MpEC.h"
#include "pubkey/MpIF.h"
#include "tls/TlsHandshakeMessages.h"
#include "tls/TlsKeyDerivation.h"
#include "tls/TlsTypes.h"

namespace tls {

// Key families (as a certificate's key info names them).
enum : uint8_t { kfNone = 0, kfIF = 1, kfDL = 2, kfEC = 3 };

// A peer's public key: from its certificate or from ServerKeyExchange.
struct TTLSPublicKey {
    uint8_t Family = kfNone;
    pubkey::TIFPublicKey RSA;
    pubkey::TDLPublicKeyRecord DL;
    pubkey::TECPublicKeyRecord EC;

    TTLSPublicKey() = default;
    ~TTLSPublicKey();
    TTLSPublicKey(const TTLSPublicKey&) = delete;
    TTLSPublicKey& operator=(const TTLSPublicKey&) = delete;
};

// An own private key (long-term or ephemeral). The EC record carries its curve.
struct TTLSPrivateKey {
    uint8_t Family = kfNone;
    pubkey::TIFPrivateKey RSA;
    pubkey::TDLPrivateKeyRecord DL;
    pubkey::TECPrivateKeyRecord EC;

    TTLSPrivateKey() = default;
    ~TTLSPrivateKey();
    TTLSPrivateKey(const TTLSPrivateKey&) = delete;
    TTLSPrivateKey& operator=(const TTLSPrivateKey&) = delete;
};

// Produces the public key of a DER certificate; false when it has none this
// engine can use. The certificate classes supply it.
using TCertificateKeyReader = std::function<bool(const std::string& Der, TTLSPublicKey& Key)>;

// The curve of a named-curve id (19, 21, 23, 24, 25); false for any other.
bool TlsNamedCurve(uint8_t CurveID, mpint::TECCurve& Curve);
// Octets of a point (uncompressed 04, compressed 02/03, hybrid 06/07) read on
// the curve; false when they are malformed or not a point of the curve.
bool TlsDecodePoint(const std::string& Octets, const mpint::TECCurve& Curve, mpint::TECPoint& Point);
// A point written uncompressed (Compressed false) or compressed.
std::string TlsEncodePoint(const mpint::TECPoint& Point, const mpint::TECCurve& Curve, bool Compressed);
// The octet length of a curve's field elements: its prime's bits rounded up.
int32_t TlsFieldLength(const mpint::TECCurve& Curve);

// The key a client encrypts to or agrees with, from the parameters of a
// ServerKeyExchange (RSA export key, DH value, EC point).
int32_t ServerKeyFromKeyExchange(const TInternalServerKeyExchange& Ske, TTLSPublicKey& Key);

// ------------------------------------------------------------- client side

// The ClientKeyExchange for the server's key (RSA: encrypted premaster; DL:
// ephemeral Yc; EC: ephemeral compressed point); sets the master secret of
// Params for the version. An RSA premaster carries the version the hello
// offered (OfferedMinor).
int32_t ClientKeyExchange(const TTLSPublicKey& ServerKey, SecurityParameters& Params, uint8_t VersionMinor,
                          TSecret& Message, uint8_t OfferedMinor = verTls10);
// Static client keys from a client certificate: an empty exchange value.
int32_t ClientStaticKeyExchange(const TTLSPrivateKey& ClientKey, const TTLSPublicKey& ServerKey,
                                SecurityParameters& Params, uint8_t VersionMinor, TSecret& Message);

// Checks the signature of a decoded ServerKeyExchange with the certificate's
// key for the suite's signature id. An unsigned message where the suite signs
// is unexpected_message (10); a signature on an anonymous one decode_error;
// a wrong signature decrypt_error (51).
int32_t VerifyServerKeyExchange(const TInternalServerKeyExchange& Ske, uint8_t Sig, const TTLSPublicKey& CertKey,
                                const SecurityParameters& Params);

// ------------------------------------------------------------- server side

// Signs the parameters of Ske with Key for the signature id (or none when
// anonymous) and returns the whole message.
int32_t SignServerKeyExchange(TInternalServerKeyExchange& Ske, uint8_t Sig, TTLSPrivateKey& Key,
                              const SecurityParameters& Params, TSecret& Message);

// RSA: decrypts the premaster secret. A failed decryption, a wrong length or
// a version other than the client's offered one all continue, in one path,
// with a random premaster secret, so the handshake fails at Finished only.
// A malformed message (lengths that do not hold) is decode_error.
int32_t ServerRSAKeyExchange(const uint8_t* Body, int32_t Length, TTLSPrivateKey& Key, SecurityParameters& Params,
                             uint8_t VersionMinor, uint8_t ClientMajor, uint8_t ClientMinor);
// DH and EC: the client's value (or, empty, the client certificate's key).
int32_t ServerDHKeyExchange(const uint8_t* Body, int32_t Length, const TTLSPublicKey* ClientCertKey,
                            TTLSPrivateKey& Key, SecurityParameters& Params, uint8_t VersionMinor);
int32_t ServerECDHKeyExchange(const uint8_t* Body, int32_t Length, const TTLSPublicKey* ClientCertKey,
                              TTLSPrivateKey& Key, SecurityParameters& Params);

// ------------------------------------------------------------- CertificateVerify

int32_t SignCertificateVerify(TTLSPrivateKey& Key, const SecurityParameters& Params,
                              const THandshakeTranscript& Transcript, uint8_t VersionMinor, TSecret& Message);
// Transcript: the messages before the CertificateVerify.
int32_t VerifyCertificateVerify(const uint8_t* Body, int32_t Length, const TTLSPublicKey& Key,
                                const SecurityParameters& Params, const THandshakeTranscript& Transcript,
                                uint8_t VersionMinor);

// The premaster secret of an elliptic-curve exchange from the shared x value:
// the x value in the field length, or, for fields of at most 24 octets, its
// 20-byte KDF1 over SHA-1.
TSecret EcPremaster(mpint::PMPInteger SharedX, const mpint::TECCurve& Curve);

}  // namespace tls
