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
#include "tls/TlsEphemeralKeys.h"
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
// Sender, connection, the record's bytes (In, Count) into Out; false when
// they cannot be (de)compressed. Asked only for a compression method other
// than 0, which a connection runs only when OnSelectCompression chose one.
using TTLSCompressEvent = std::function<bool(void* Sender, TTLS_ContentLayer* Client, const uint8_t* In,
                                             int32_t Count, TSecret& Out)>;
using TTLSDecompressEvent = TTLSCompressEvent;
// Sender, server connection, the methods its client offered: the method the
// connection runs, one of them (0, none, when unsure). Asked only when the
// client offered two or more.
using TTLSSelectCompressionEvent =
    std::function<uint8_t(void* Sender, TTLS_ContentLayer* Client, const TCompressionMethods& Offered)>;

// Stored for the component's users; nothing in the TLS engine reads them.
enum TKeyAgreement : uint8_t { kaOnePassDH, kaStaticDH, kaHybridOnePass, kaMQV1 };
using TCipherAlgorithm = uint8_t;  // a cipher registry ordinal (caAES, ...)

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

    // ---- certificate stores ----
    // The store of certificates trusted explicitly (not owned). Setting it
    // copies each of its certificates into the collected store with explicit
    // trust (expired ones are refused) and gives the key ring the store's
    // offset from GMT; nil forgets the trusted certificates.
    void SetTrustedCertificates(x509::TX509TrustedCertificates* Store);
    x509::TX509TrustedCertificates* TrustedCertificatesStore() const { return FTrustedStore; }
    // The trusted certificates as DER; setting them this way adds each to
    // the collected store with explicit trust.
    const std::vector<std::string>& TrustedCertificates() const { return FTrustedCertificates; }
    void SetTrustedCertificates(std::vector<std::string> Certificates);
    // The store a server's chain is imported into and verified by: the
    // component's own unless another is assigned (nil: a new own one). Its
    // CA store and CACertificates are kept linked, and the trusted
    // certificates are copied into a newly assigned store.
    x509::TX509TrustedCertificates& CollectedCertificates() { return *FCollected; }
    void SetCollectedCertificates(x509::TX509TrustedCertificates* Store);
    // The own certificates (not owned): the chains a server sends and a
    // client answers a CertificateRequest with.
    x509::TX509TrustedCertificates* MyCertificates() const { return FMyCertificates; }
    void SetMyCertificates(x509::TX509TrustedCertificates* Store) { FMyCertificates = Store; }
    // The CA certificates (not owned): the collected store's CA store, and
    // the names of a server's CertificateRequest.
    x509::TX509TrustedCertificates* CACertificates() const { return FCACertificates; }
    void SetCACertificates(x509::TX509TrustedCertificates* Store);
    // A store that goes away: every reference to it is dropped.
    void Notification(const void* AComponent, TOperation Operation) override;

    // Imports Chain (leaf first) into the collected store and verifies the
    // leaf: -1, or the alert its status calls for (44 revoked, 45 expired or
    // not yet valid, 42 bad signature or syntax, 48 no trusted issuer, 46
    // otherwise).
    int32_t VerifyServerChain(const std::vector<std::string>& Chain);

    // ---- serving ----
    // Fills ServerCredentials from MyCertificates and the key ring, and the
    // CertificateRequest names from CACertificates. Raises Name +
    // ".TLSSetupServer: All signatures schemes are disabled." or "... All key
    // agreement schemes are disabled." when the options leave nothing.
    void TLSSetupServer();
    // The private key of an own certificate: the key of the credential
    // record holding it, else the key ring's; nullptr when there is none.
    std::shared_ptr<TTLSPrivateKey> PrivateKeyForCertificate(asn1::TASN1Struct* Certificate);
    std::shared_ptr<TTLSPrivateKey> PrivateKeyForCertificate(const std::string& CertificateDer);
    // The CertificateRequest of a key exchange: the certificate types (1, 2,
    // 3, 4 for fixed DH; 5, 6, 7 for fixed ECDH; 1, 2 otherwise) and the DER
    // subject names of the CA certificates; false before TLSSetupServer
    // found a CA store.
    bool SelectCertificateRequestNames(uint8_t Kx, std::vector<uint8_t>& Types, std::vector<std::string>& Names);
    // Client side: the own certificate that answers a CertificateRequest
    // (issued under one of CANames, of a requested type, its private key in
    // the key ring): its chain (leaf first) and key. False when none fits.
    bool SelectClientCertificate(const std::vector<uint8_t>& Types, const std::vector<std::string>& CANames,
                                 std::vector<std::string>& Chain, TTLSPrivateKey& Key);

    // ---- ephemeral keys ----
    // One RSA generator per RSA size and one DH generator per (DH size, Q
    // size) pair (the two lists must be as long as each other), each making
    // a new key every 95 % of SessionKeyLifeSpan (once with RunOnce) and
    // storing it in the key ring as "RSA key %d" / "DH key %d %d".
    void StartEphemeralKeyGen(const std::vector<int32_t>& RSASizes, bool RunOnce, const std::vector<int32_t>& DHSizes,
                              const std::vector<int32_t>& QSizes);
    void StopEphemeralKeyGen();
    const std::vector<std::unique_ptr<TKeyGenThread>>& EphemeralKeyGenerators() const { return FKeyGenerators; }
    // The generators' handlers: the new key into the key ring, under the
    // ring's lock.
    void StoreEphemeralRSAKey(TKeyGenThread& Sender, const std::string& Identifier);
    void StoreEphemeralDHKey(TKeyGenThread& Sender, const std::string& Identifier);
    // A copy of the key stored under Identifier; false when there is none.
    bool EphemeralKey(const std::string& Identifier, TTLSPrivateKey& Key);

    // Runs the steps of destruction ("StopEphemeralKeyGen",
    // "ClearTLSSessions"); a step that raises is reported as
    // "TCorvexII.Destroy: " + step + line break + its message. The destructor
    // runs it too, where nothing can be raised any more.
    void Destroy();

    // The component's name (in the messages of TLSSetupServer).
    std::string Name;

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
    TTLSCompressEvent OnTLSCompress;
    TTLSDecompressEvent OnTLSDecompress;
    TTLSSelectCompressionEvent OnTLSSelectCompression;
    TKeyAgreement DefaultKeyAgreement = kaOnePassDH;
    TCipherAlgorithm DefaultCipherAlgorithm = 0;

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
    // The trusted certificates (store or DER list) into the collected store.
    void CopyTrustedIntoCollected();
    // Files a connection whose handshake has completed since the last call.
    void NoteEstablished(TTLS_ContentLayer& Client);
    void HookOwnCollected();
    // The private key the key ring holds for a certificate, copied into Key.
    bool RingKeyForCertificate(asn1::TASN1Struct* Certificate, TTLSPrivateKey& Key);

    std::unique_ptr<x509::TX509TrustedCertificates> FOwnedCollected;
    x509::TX509TrustedCertificates* FCollected;
    x509::TX509TrustedCertificates* FTrustedStore = nullptr;
    x509::TX509TrustedCertificates* FMyCertificates = nullptr;
    x509::TX509TrustedCertificates* FCACertificates = nullptr;
    std::vector<std::string> FTrustedCertificates;
    // The subjects (DER) of the CA certificates, for CertificateRequests.
    std::vector<std::string> FCANames;
    bool FHaveCANames = false;
    std::vector<std::unique_ptr<TKeyGenThread>> FKeyGenerators;
    // Held while the component lives: the credentials it made (which
    // connections taken over by sockets share) ask it only meanwhile.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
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
