#pragma once
// The security component: a key-ring component that also runs TLS. It keeps
// the live connection objects of its sockets under their connection keys,
// creates them with its options, feeds them data on behalf of an internal
// server, keeps the master secret of every completed session in the key ring
// and resumes sessions from it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Lock.h"
#include "tls/TlsKeyRingComponent.h"
#include "tls/TlsLayer.h"
#include "tls/TlsOptions.h"
#include "tls/TlsServerCredentials.h"
#include "x509/TrustedCertificates.h"

namespace tls {

using TTLSLayerRef = std::unique_ptr<TTLS_ContentLayer>;

// Sender, connection, in/out Fatal, AlertCode.
using TTLSAlertEvent = std::function<void(void* Sender, TTLS_ContentLayer* Client, bool& Fatal, int32_t AlertCode)>;
// Sender, connection, session id, in/out Allow.
using TTLSRenegotiateEvent =
    std::function<void(void* Sender, TTLS_ContentLayer* Client, const std::string& SessionID, bool& Allow)>;
using TTLSChangeCipherSpec = std::function<void(void* Sender, TTLS_ContentLayer* Client)>;

// True when the DER certificate is issued to Host: an IPv4 address must be
// among its IP addresses; a name must match one of the DNS names of its
// subject alternative names or, when it has none, its common name. A "*"
// stands for one whole left-most label, never for a public suffix alone.
bool CertificateIssuedToHost(const std::string& Der, const std::string& Host);

class TCorvexII : public TCxPrivateKeyRingComponent, public TTLSOptionsOwner {
public:
    TCorvexII();
    ~TCorvexII() override;
    TCorvexII(const TCorvexII&) = delete;
    TCorvexII& operator=(const TCorvexII&) = delete;

    bool IsLoading() const override { return false; }

    TTLSOptions& TLSOptions() { return FTLSOptions; }
    // Copies the values of Source.
    void SetTLSOptions(const TTLSOptions& Source);

    // Connection operations, each by connection key. AlertCode receives the
    // connection object's alert code; the result is the object's result.
    int32_t TLSConnect(uint32_t Key, TSecret& Response, int32_t& AlertCode);
    int32_t TLSConnectResume(uint32_t Key, const std::string& SessionID, int32_t& AlertCode, TSecret& Response,
                             const TCipherSuites& Suites);
    int32_t TLSDecodeData(uint32_t Key, const uint8_t* Source, int32_t Count, int32_t& AlertCode, TSecret& Response,
                          TSecret& Data);
    int32_t TLSAccept(uint32_t Key, const uint8_t* Source, int32_t Count, int32_t& AlertCode, TSecret& Response,
                      TSecret& Data);
    int32_t TLSEncodeData(uint32_t Key, const uint8_t* Source, int32_t Count, int32_t& AlertCode, TSecret& Response);
    int32_t TLSClose(uint32_t Key, TSecret* Response, int32_t& AlertCode);

    // The index of the object under Key (-1: none) and the object. With
    // Remove the object leaves the lists and Taken receives it.
    int32_t FindTLSClient(uint32_t Key, TTLS_ContentLayer*& Client);
    int32_t FindTLSClient(uint32_t Key, TTLSLayerRef& Taken);
    // Releases every connection object.
    void ClearTLSSessions();
    int32_t SessionCount() const { return int32_t(FTLSSessionsUD.size()); }
    int32_t EstablishedCount() const { return int32_t(FTLSSessionsID.size()); }

    // The handshake of Client has completed: its master secret goes into the
    // key ring under its session id, and an object still in the lists is
    // filed by session id.
    void SessionEstablished(TTLS_ContentLayer& Client);

    // The thread rule: calls from the creating thread run unlocked; from
    // another thread, under the lock when the creator is the main thread,
    // refused otherwise.
    void LockTLSSessions();
    void UnlockTLSSessions();

    // Certificates trusted explicitly (DER). Setting them adds each to the
    // collected store with explicit trust.
    const std::vector<std::string>& TrustedCertificates() const { return FTrustedCertificates; }
    void SetTrustedCertificates(std::vector<std::string> Certificates);
    // The store a server's chain is imported into and verified by.
    x509::TX509TrustedCertificates& CollectedCertificates() { return *FCollected; }
    // Imports Chain (leaf first) into the collected store and verifies the
    // leaf: -1, or the alert its status calls for (42 bad signature, 45
    // expired, 44 revoked, 48 no trusted issuer, 46 otherwise).
    int32_t VerifyServerChain(const std::vector<std::string>& Chain);
    // Asked by the collected store when no trusted issuer exists.
    x509::TCertNotTrustedEvent OnCertNotTrusted;
    // The credentials a server-side connection serves with.
    std::shared_ptr<TServerCredentials> ServerCredentials;
    // Names the server certificate of a client connection must carry
    // (mismatches are warnings).
    TServerNameChecks NamesToCheck;
    // With a name, the server certificate must be issued to it
    // (CertificateIssuedToHost), or the handshake ends with the fatal alert
    // 0x3002E (0x1002E for an address).
    std::string ServerHostName;

    TTLSAlertEvent OnTLSIncomingAlert;
    TTLSAlertEvent OnTLSOutgoingAlert;
    TTLSRenegotiateEvent OnTLSRenegotiate;
    TTLSChangeCipherSpec OnTLSChangeCipherSpec;

private:
    struct TEntry {
        uint32_t Key;
        TTLSLayerRef Layer;
    };
    TTLS_ContentLayer* NewClientLayer(uint32_t Key);
    TTLS_ContentLayer* NewServerLayer(uint32_t Key);
    void SetupLayer(TTLS_ContentLayer& L);
    size_t LowerBound(uint32_t Key) const;
    // Drops the object under Key when it is no longer active.
    void ReleaseInactive(uint32_t Key);
    bool ResumeSession(TTLS_ContentLayer& Client, const std::string& SessionID, TSecret& MasterSecret);
    int32_t CheckChain(TTLS_ContentLayer& Client, const std::vector<std::string>& Chain);

    std::unique_ptr<x509::TX509TrustedCertificates> FCollected;
    std::vector<std::string> FTrustedCertificates;
    platform::TCriticalSection FTLSLock;
    uint32_t FCreatorThread;
    bool FCreatedOnMainThread;
    TTLSOptions FTLSOptions{this};
    std::vector<TEntry> FTLSSessionsUD;                // sorted by key
    std::vector<TTLS_ContentLayer*> FTLSSessionsID;  // completed, sorted by session id
};

// Scoped LockTLSSessions / UnlockTLSSessions.
class TTLSSessionsLock {
public:
    explicit TTLSSessionsLock(TCorvexII& C) : FC(C) { FC.LockTLSSessions(); }
    ~TTLSSessionsLock() { FC.UnlockTLSSessions(); }
    TTLSSessionsLock(const TTLSSessionsLock&) = delete;
    TTLSSessionsLock& operator=(const TTLSSessionsLock&) = delete;

private:
    TCorvexII& FC;
};

}  // namespace tls
