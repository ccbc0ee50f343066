// The connection object: the protocol state of one TLS connection, bytes to
// bytes. It owns the record layer and the handshake (client or server side), routes each
// received record by content type, checks every handshake message against
// the state of the handshake before it is parsed, and sends alerts. It never
// touches a socket: received bytes come in through Decode, and the bytes to
// send go out into a caller's buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tls/TlsHandshakeMessages.h"
#include "tls/TlsKeyExchange.h"
#include "tls/TlsRecordLayer.h"
#include "tls/TlsServerCertificate.h"
#include "tls/TlsSessionKeys.h"

namespace tls {

class TTLS_ContentLayer;
class TServerHandshake;
class TServerCredentials;

// The handshake of one connection: the client side here, the server side in
// TServerHandshake (TlsServerHandshake), both over the state kept here.
class TTLS_HandshakeProtocol {
public:
    explicit TTLS_HandshakeProtocol(TTLS_ContentLayer& Connection);
    ~TTLS_HandshakeProtocol();

    // Starts a handshake: a ClientHello into Response.
    void ClientSendClientHello(TSecret& Response);
    // One whole message (header and body) from the peer.
    void ProcessHandshakeMessage(const TSecret& Message, TSecret& Response);
    // Server: a hello in SSL 2.0 format (the whole record with its header).
    void ProcessSsl2Hello(const TSecret& Record, TSecret& Response);
    uint8_t LastType() const { return FLastType; }
    // A ChangeCipherSpec is allowed now: after the own Finished of a full
    // handshake, or after the ServerHello of a resumed one.
    bool ChangeCipherSpecExpected() const { return FExpectCCS; }
    void ChangeCipherSpecReceived() { FExpectCCS = false, FCCSReceived = true; }
    bool Complete() const { return FComplete; }
    bool Running() const { return FLastType != 0 && !FComplete; }
    const SecurityParameters& Params() const { return FParams; }
    uint8_t VersionMinor() const { return FVersionMinor; }
    uint8_t Kx() const { return FKx; }
    // The suite this handshake negotiated; 0,0 before the hellos.
    TCipherSuite Suite() const { return FSuite; }
    const std::vector<std::string>& ServerChain() const { return FServerChain; }
    void ResetHandshake();

private:
    friend class TServerHandshake;
    bool IsUnexpected(uint8_t Type) const;
    void ProcessServerHello(const uint8_t* Body, int32_t Length, TSecret& Response);
    void ProcessServerCertificate(const uint8_t* Body, int32_t Length, TSecret& Response);
    void ProcessServerKeyExchange(const uint8_t* Body, int32_t Length, TSecret& Response);
    void ProcessCertificateRequest(const uint8_t* Body, int32_t Length, TSecret& Response);
    void ProcessServerHelloDone(int32_t Length, TSecret& Response);
    void ProcessFinished(const TSecret& Message, TSecret& Response);
    void SendChangeCipherSpecAndFinished(TSecret& Response);
    bool Fail(int32_t Code, TSecret& Response);

    TTLS_ContentLayer& FConnection;
    SecurityParameters FParams;
    THandshakeTranscript FTranscript;
    uint8_t FLastType = 0;
    uint8_t FVersionMinor = verTls10;
    uint8_t FKx = 0;
    uint8_t FSig = 0;
    TCipherSuite FSuite{0, 0};
    bool FResumed = false;
    bool FExpectCCS = false;
    bool FCCSReceived = false;
    bool FComplete = false;
    bool FCertificateRequested = false;
    bool FHaveServerKey = false;
    bool FHaveSkeKey = false;
    std::vector<std::string> FServerChain;
    // The own certificate chosen for a CertificateRequest (leaf first) and its key.
    std::vector<std::string> FClientChain;
    std::unique_ptr<TTLSPrivateKey> FClientKey;
    TTLSPublicKey FServerKey;  // from the certificate
    TTLSPublicKey FSkeKey;     // from ServerKeyExchange
    std::unique_ptr<TServerHandshake> FServer;
};

class TTLS_ContentLayer {
public:
    explicit TTLS_ContentLayer(bool IsServer);
    ~TTLS_ContentLayer();
    TTLS_ContentLayer(const TTLS_ContentLayer&) = delete;
    TTLS_ContentLayer& operator=(const TTLS_ContentLayer&) = delete;

    // Client: starts the handshake; the ClientHello goes into Response.
    // Result: the bytes written, or -1 on a server-side object.
    int32_t Connect(TSecret& Response);
    // Server: asks the client for a new handshake (a HelloRequest into
    // Response). Result: the bytes written, or -1 on a client-side object.
    // Under TLS 1.0 nothing binds a second handshake to the first; this
    // program's own client and server decline one, and nothing here calls
    // this on a live connection.
    int32_t Accept(TSecret& Response);
    // Takes the received bytes; application data goes to Data, answers
    // (handshake messages, alerts) to Response. Result: bytes produced.
    int32_t Decode(const uint8_t* Source, int32_t Count, TSecret& Data, TSecret& Response);
    // Application data as records; -1 before the write state is protected.
    int32_t Encode(const uint8_t* Source, int32_t Count, TSecret& Response);
    // Sends close_notify (a warning) and ends the connection.
    int32_t Close(TSecret& Response);
    // Writes the alert; close_notify and the warnings keep their level 1.
    int32_t SendAlert(int32_t Code, TSecret& Response, bool Fatal);

    bool Encrypted() const { return FRecordLayer.ReadProtected() && FRecordLayer.WriteProtected(); }
    bool HandshakeComplete() const { return FHandshake && FHandshake->Complete(); }
    // The server's certificates as received (leaf first); empty before them.
    std::vector<std::string> ServerChain() const {
        return FHandshake ? FHandshake->ServerChain() : std::vector<std::string>();
    }
    const SecurityParameters& SecurityParams() const { return FRecordLayer.Current(); }
    TTLS_RecordLayer& RecordLayer() { return FRecordLayer; }

    bool Active = false;
    int32_t LastAlertCode = 0;
    bool IsServer() const { return FIsServer; }
    // A server connection that receives a HelloRequest before its first
    // handshake has finished becomes the client of that connection (and
    // answers with a ClientHello of CipherSuites); without it the
    // HelloRequest is an unexpected message.
    bool AllowDualSockets = false;
    // Both directions have switched to the keys of a new handshake.
    std::function<void(TTLS_ContentLayer&)> OnChangeCipherSpec;
    // Fired once as the object goes.
    std::function<void(TTLS_ContentLayer&)> OnRelease;
    // Record compression for a method other than 0 (see TTLS_RecordLayer).
    std::function<bool(TTLS_ContentLayer&, const uint8_t* In, int32_t Count, TSecret& Out)> OnCompress;
    std::function<bool(TTLS_ContentLayer&, const uint8_t* In, int32_t Count, TSecret& Out)> OnDecompress;
    TCipherSuites CipherSuites;
    TCompressionMethods CompressionMethods{0};
    std::string SessionID;
    // Either may change Fatal; the outgoing one runs before the alert is written.
    std::function<void(TTLS_ContentLayer&, bool& Fatal, int32_t Code)> OnIncomingAlert;
    std::function<void(TTLS_ContentLayer&, bool& Fatal, int32_t Code)> OnOutgoingAlert;
    // The master secret of a session to resume (48 bytes), or false.
    std::function<bool(const std::string& SessionID, TSecret& MasterSecret)> OnResumeSession;
    // Server: the suite, version and compression a session was made with;
    // when assigned, a session is resumed only when they equal the newly
    // negotiated ones (false, unknown, is a full handshake).
    std::function<bool(const std::string& SessionID, TTLSSessionParams& Params)> OnSessionParams;
    // What the last handshake negotiated, as a session keeps it.
    TTLSSessionParams SessionParams() const;
    // Checks the server's chain (leaf first); -1 or the alert to send.
    std::function<int32_t(const std::vector<std::string>& Chain)> OnCheckServerChain;
    // The public key of the server's certificate (the certificate's own key
    // info unless replaced).
    TCertificateKeyReader CertificateKeyReader = ReadCertificateKey;
    // Names the server certificate must carry (mismatches are warnings).
    TServerNameChecks NamesToCheck;
    // Off: the certificate's usage extensions are not checked (for callers
    // that supply stand-in certificates through CertificateKeyReader).
    bool CheckCertificateUsage = true;

    // Server side. A server connection is ready for the client's hello from
    // its creation. CipherSuites are the suites it accepts (the client's order
    // decides); OnResumeSession finds the master secret of an offered id.
    std::shared_ptr<TServerCredentials> ServerCredentials;
    // Chooses among the client's methods (asked when it offers two or more).
    std::function<uint8_t(const TCompressionMethods& Offered)> OnSelectCompression;
    bool RequestClientCertificate = false;
    bool RequireClientCertificate = false;
    // The DER names a CertificateRequest lists.
    std::vector<std::string> CANames;
    // The client's chain as received (leaf first), when it sent one.
    std::vector<std::string> ClientCertificates;
    // Client side: answers a CertificateRequest. Types are the requested
    // types that fit the suite, CANames the DER names the server lists. Fills
    // Chain (DER, leaf first) and the certificate's private key and answers
    // true; false when no own certificate fits (none is sent then).
    using TClientCertificateSelector = std::function<bool(const std::vector<uint8_t>& Types,
                                                          const std::vector<std::string>& CANames,
                                                          std::vector<std::string>& Chain, TTLSPrivateKey& Key)>;
    TClientCertificateSelector OnSelectClientCertificate;
    // Client side: the version the ClientHello offers (3.1 or 3.0).
    uint8_t OfferedVersionMinor = verTls10;

private:
    friend class TTLS_HandshakeProtocol;
    friend class TServerHandshake;
    void ProcessIncomingAlert(const TSecret& Fragment, TSecret& Response);
    // The role switch of AllowDualSockets: from here on a client.
    void BecomeClient();
    void ProcessHandshakeRecord(const TSecret& Fragment, TSecret& Response);

    bool FIsServer;
    TTLS_RecordLayer FRecordLayer;
    THandshakeAssembler FAssembler;
    std::unique_ptr<TTLS_HandshakeProtocol> FHandshake;
    int32_t FWarnings = 0;  // warning alerts received during the handshake
};

}  // namespace tls
