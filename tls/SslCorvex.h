#pragma once
// The socket library's TLS: for each session of a TCP socket the plug-in
// opens a session socket on the socket's handle, attaches it to an internal
// server that holds trust and options, and runs the client (or server)
// handshake; afterwards the socket's sends, receives and pending-byte
// queries go through the session socket. With VerifyCert the server's chain
// must verify against TrustCertificate and its certificate must be issued to
// the host the socket connected to.
#include <memory>
#include <string>

#include "crypto/SecUtils.h"
#include "net/kestblock.h"
#include "platform/Startup.h"
#include "tls/TlsInternalServer.h"
#include "tls/TlsKestSock.h"

namespace tls {

class TSSLCorvex : public net::TCustomSSL {
public:
    explicit TSSLCorvex(net::TTCPBlockSocket* Owner);
    ~TSSLCorvex() override;

    std::string LibraryVersion() override;
    std::string LibraryName() override;
    bool Connect() override;
    bool Accept() override;
    bool Shutdown() override;
    bool CloseBothWays() override;
    // The bytes sent: Length, or 0 when the session could not send them.
    int32_t SendBuffer(const void* Buffer, int32_t Length) override;
    int32_t ReceiveBuffer(void* Buffer, int32_t Length) override;
    // Decrypted bytes waiting, waiting at most Timeout for the first.
    int32_t PendingByteCount() override;
    std::string ProtocolVersion() override;
    std::string PeerSubject() override;
    std::string PeerIssuer() override;
    std::string PeerCommonName() override;
    std::string PeerFingerprint() override;
    std::string PeerCertificateText() override;

    // The internal server to use; none: the global one, else one per session.
    TCustomTLSInternalServer* TLSServer = nullptr;
    TMyTLSKestSockSlave* Session() const { return FSession.get(); }
    // KeyPassword as the key loaders take it: UTF-16 big-endian with the
    // terminating zero (an empty text gives the two zero bytes alone).
    static crypto::ISecretKeyRef PasswordKey(const std::string& Text);

private:
    bool OpenTlsSession(bool ServerSide);
    bool RestartTlsSession(bool ServerSide);
    bool CloseTlsSession();
    // The settings' trust, roots, key ring and own certificates, each only
    // when set, in that order; a loader's failure passes to the caller.
    void LoadCredentials(TCustomTLSInternalServer& Server);
    void FetchTlsError();
    bool Handshake(bool ServerSide);
    // The server's certificate on a client-side session, the client's on a
    // server-side one (DER); empty when there is none.
    std::string PeerCertificate() const;

    std::unique_ptr<TMyTLSKestSockSlave> FSession;
    bool FServerSide = false;
    std::unique_ptr<TSimpleTLSInternalServer> FSessionServer;
};

// Adds "tls-plugin": makes TSSLCorvex the socket library's TLS at start-up.
void RegisterTlsPluginStartup(platform::TStartupList& List);

}  // namespace tls
