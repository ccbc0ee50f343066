// The byte layouts of the handshake messages: encoders that return a whole
// message (4-byte header included) and decoders of message bodies that refuse
// every length that does not hold with an alert code. The framing of messages
// across records and the collection of the handshake transcript.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tls/TlsCipherSuites.h"
#include "tls/TlsKeyDerivation.h"
#include "tls/TlsTypes.h"

namespace tls {

// Handshake message types.
enum : uint8_t {
    htHelloRequest = 0,
    htClientHello = 1,
    htServerHello = 2,
    htCertificate = 11,
    htServerKeyExchange = 12,
    htCertificateRequest = 13,
    htServerHelloDone = 14,
    htCertificateVerify = 15,
    htClientKeyExchange = 16,
    htFinished = 20,
};

constexpr int32_t kHandshakeHeaderSize = 4;
// The largest handshake message taken from a peer: a certificate chain of a
// few certificates fits many times over; nothing is buffered above it.
constexpr int32_t kMaxHandshakeMessage = 0x20000;

struct TSessionID {
    uint8_t Length = 0;
    uint8_t Bytes[32] = {};
};

using TCompressionMethods = std::vector<uint8_t>;

struct THelloExtension {
    uint16_t Type = 0;
    std::string Data;
};

// ClientHello and ServerHello (the latter with one suite and one method).
struct TInternalClientHello {
    uint8_t VersionMajor = verMajor;
    uint8_t VersionMinor = verTls10;
    uint8_t Random[32] = {};
    TSessionID SessionID;
    TCipherSuites CipherSuites;
    TCompressionMethods CompressionMethods;
    std::vector<THelloExtension> Extensions;  // as received; none are written
};

// ServerKeyExchange parameters as the big-endian values of the wire.
struct TInternalServerKeyExchange {
    uint8_t KeyExchange = kxNone;
    // RSA: modulus, exponent.
    std::string RSAModulus, RSAExponent;
    // DH: p, g, Ys.
    std::string DHP, DHG, DHYs;
    // EC: curve type 3 (named, CurveID) or 1 (explicit prime).
    uint8_t CurveType = 0;
    uint8_t CurveID = 0;
    std::string ECPrime, ECA, ECB, ECBasePoint, ECOrder, ECCofactor;
    std::string PublicPoint;
    // The parameter bytes as they were signed, and the signature.
    std::string Params;
    std::string Signature;
};

struct TInternalCertificateRequest {
    std::vector<uint8_t> CertificateTypes;
    std::vector<std::string> CANames;  // DER distinguished names
};

// The 32-byte hello random: Unix time (4 bytes) and 28 random bytes.
void FillHelloRandom(uint8_t* Random);

// A whole message of Type around Body.
TSecret EncodeHandshake(uint8_t Type, const uint8_t* Body, int32_t Length);

TSecret EncodeClientHello(const TInternalClientHello& Hello);
TSecret EncodeServerHello(const TInternalClientHello& Hello);
// Bodies without their header. Each returns -1 or an alert code.
int32_t DecodeClientHello(const uint8_t* Body, int32_t Length, TInternalClientHello& Hello);
int32_t DecodeServerHello(const uint8_t* Body, int32_t Length, TInternalClientHello& Hello);
// A whole SSL 2.0-format hello with its two header bytes.
int32_t DecodeSSLv2ClientHello(const uint8_t* Record, int32_t Length, TInternalClientHello& Hello);

// Certificate: each DER certificate of the chain in order.
TSecret EncodeCertificateList(const std::vector<std::string>& Chain);
// -1 when fewer than 3 bytes are available or the length read exceeds the
// bytes that follow; else that length.
int32_t DecodeCertificateListLength(const uint8_t* Buffer, int32_t Available);
int32_t DecodeCertificateList(const uint8_t* Body, int32_t Length, std::vector<std::string>& Chain);

// ServerKeyExchange: parameters for the key exchange id, then the signature.
// ParamsLength receives the bytes of the parameters.
int32_t ParseServerKeyExchangeParams(uint8_t Kx, const uint8_t* Body, int32_t Length, int32_t& ParamsLength);
int32_t DecodeServerKeyExchange(uint8_t Kx, const uint8_t* Body, int32_t Length, TInternalServerKeyExchange& Ske);
// The parameter bytes of a record (as EncodeServerKeyExchange writes them).
std::string EncodeServerKeyExchangeParams(const TInternalServerKeyExchange& Ske);
TSecret EncodeServerKeyExchange(const TInternalServerKeyExchange& Ske);

TSecret EncodeCertificateRequest(const TInternalCertificateRequest& Request);
int32_t DecodeCertificateRequest(const uint8_t* Body, int32_t Length, TInternalCertificateRequest& Request);

// A 2-byte length and its bytes (CertificateVerify, RSA and DH key exchange).
TSecret EncodeVector16(uint8_t Type, const uint8_t* Data, int32_t Length);
int32_t DecodeVector16(const uint8_t* Body, int32_t Length, std::string& Data);
// A 1-byte length and its bytes (EC key exchange).
TSecret EncodeVector8(uint8_t Type, const uint8_t* Data, int32_t Length);
int32_t DecodeVector8(const uint8_t* Body, int32_t Length, std::string& Data);

// Collects handshake messages from the fragments of handshake records: a
// message may span records and a record may carry several messages. A
// message above kMaxHandshakeMessage is refused once its header is known,
// before any of its body is kept.
class THandshakeAssembler {
public:
    // Takes all of Data; -1 or an alert code.
    int32_t Feed(const uint8_t* Data, int32_t Count);
    // The next whole message (header and body), if one is complete.
    bool Next(TSecret& Message);
    // A message has begun and is not yet whole (a record of another type must
    // not come in between).
    bool Partial() const { return !FBuffer.empty(); }
    void Clear();

private:
    TSecret FBuffer;  // bytes of messages not yet taken
    std::vector<TSecret> FReady;
};

}  // namespace tls
