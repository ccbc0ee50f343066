// The server side of the handshake: answers a ClientHello (also one in SSL
// 2.0 format) with a full or a resumed handshake, requests and checks a
// client certificate, processes ClientKeyExchange and CertificateVerify, and
// checks the client's Finished. It works on the state of its
// TTLS_HandshakeProtocol and the settings of the connection object.
#pragma once

#include <cstdint>
#include <vector>

#include "tls/TlsLayer.h"
#include "tls/TlsServerCredentials.h"

namespace tls {

// Alert codes of the server handshake: the low byte goes on the wire, the
// detail says which step refused.
enum : int32_t {
    alServerHelloUndecodable = 0x12F,
    alServerCompression = 0x228,
    alServerNoCommonSuite = 0x328,
    alServerSuiteUndecodable = 0x428,
    alServerNoCertificate = 0x528,
    alServerNoKeyExchangeKey = 0x628,
    alServerKeyExchangeFailed = 0x72F,
    alServerNoExchangeKey = 0x750,
};

class TServerHandshake {
public:
    explicit TServerHandshake(TTLS_HandshakeProtocol& Handshake);
    ~TServerHandshake();
    TServerHandshake(const TServerHandshake&) = delete;
    TServerHandshake& operator=(const TServerHandshake&) = delete;

    // One whole message (header and body) from the client.
    void ProcessMessage(const TSecret& Message, TSecret& Response);
    // A hello in SSL 2.0 format: the whole record with its two header bytes.
    void ProcessSsl2Hello(const TSecret& Record, TSecret& Response);
    void Reset();

private:
    bool IsUnexpected(uint8_t Type) const;
    void ProcessClientHello(const TInternalClientHello& Hello, TSecret& Response);
    bool FindResumableSession(const TSessionID& ID);
    TSecret BuildCertificateRequest() const;
    void ProcessClientCertificate(const uint8_t* Body, int32_t Length, TSecret& Response);
    void ProcessClientKeyExchange(const uint8_t* Body, int32_t Length, TSecret& Response);
    void ProcessCertificateVerify(const TSecret& Message, TSecret& Response);
    void ProcessFinished(const TSecret& Message, TSecret& Response);
    bool Fail(int32_t Code, TSecret& Response);
    bool Write(const TSecret& Messages, TSecret& Response);

    TTLS_HandshakeProtocol& H;
    TTLS_ContentLayer& C;
    uint8_t FClientMajor = 0;
    uint8_t FClientMinor = 0;
    bool FRequested = false;      // a CertificateRequest went out
    bool FNeedVerify = false;     // a client certificate must be proven
    bool FHaveClientKey = false;
    TServerCredential FOwn;
    TTLSPrivateKey FEphemeral;    // set with ServerKeyExchange
    TTLSPublicKey FClientKey;
};

}  // namespace tls
