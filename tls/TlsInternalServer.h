#pragma once
// The TLS internal server: the component TLS sockets are attached to. It owns
// a security component with its options, the certificates it trusts and a
// registry of its sockets; it loads trust from streams and files, keeps the
// security component's options in step with its own, and turns alerts into
// exceptions when nobody handles them. The simple server adds the default
// options and the choice between client and server side.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "tls/CorvexII.h"

namespace tls {

// An alert raised as an exception: its message is the alert's text.
class ETLSAlert : public platform::Exception {
public:
    ETLSAlert(int32_t Code, bool IsFatal);
    int32_t AlertCode;
    bool Fatal;
};
class EIncomingTLSAlert : public ETLSAlert {
public:
    using ETLSAlert::ETLSAlert;
};
class EOutgoingTLSAlert : public ETLSAlert {
public:
    using ETLSAlert::ETLSAlert;
};

class TCustomTLSInternalServer;

// What a server knows of a socket attached to it.
class ITLSSocket {
public:
    virtual ~ITLSSocket() = default;
    virtual TCustomTLSInternalServer* GetTLSServer() = 0;
    virtual void SetSocketID(uint32_t ID) = 0;
    virtual void SetTLSServer(TCustomTLSInternalServer* Server) = 0;
};

enum TClientOrServer : uint8_t { cosServerSide, cosClientSide };
enum TPublicKeyAlg : uint8_t { pkaRSA, pkaDSA, pkaECDSA, pkaDH, pkaECDH, pkaOther };
using TPublicKeyAlgs = uint8_t;  // bit a = TPublicKeyAlg a

// The certificates (DER) of a DER PKCS#7 SignedData bag; false when the
// bytes are no such bag.
bool CertificatesOfPKCS7(std::string_view Der, std::vector<std::string>& Certificates);

class TCustomTLSInternalServer {
public:
    TCustomTLSInternalServer();
    virtual ~TCustomTLSInternalServer();
    TCustomTLSInternalServer(const TCustomTLSInternalServer&) = delete;
    TCustomTLSInternalServer& operator=(const TCustomTLSInternalServer&) = delete;

    TCorvexII& CorvexII() { return *FCorvexII; }
    TTLSOptions& Options() { return FTLSOptions; }
    // Copies the values of Source.
    void SetOptions(const TTLSOptions& Source);

    // Trusted certificates: a PKCS#7 bag (DER) or one DER certificate, from
    // the stream's position or a file (".cer"/".crt" one certificate,
    // ".p7b"/".p7c" a bag). Every certificate becomes explicitly trusted.
    // Failure: "TTLSInternalServer.LoadTrustedCertsFromStream: Failure".
    void LoadTrustedCertsFromStream(platform::TStream& Stream);
    void LoadTrustedCertsFromFile(const std::string& FileName);
    const std::vector<std::string>& TrustedCertificates() const { return FCorvexII->TrustedCertificates(); }

    // Forwarders to the security component, by the socket's connection key.
    int32_t TLSConnect(uint32_t Key, TSecret& Response, int32_t& AlertCode);
    int32_t TLSConnectResume(uint32_t Key, const std::string& SessionID, int32_t& AlertCode, TSecret& Response,
                             const TCipherSuites& Suites);
    int32_t TLSDecodeData(uint32_t Key, const uint8_t* Source, int32_t Count, int32_t& AlertCode, TSecret& Response,
                          TSecret& Data);
    int32_t TLSEncodeData(uint32_t Key, const uint8_t* Source, int32_t Count, int32_t& AlertCode, TSecret& Response);
    int32_t TLSClose(uint32_t Key, TSecret* Response, int32_t& AlertCode);

    // Attaches a socket: it gets the next connection key.
    void RegisterSocket(ITLSSocket* Socket);
    void UnregisterSocket(ITLSSocket* Socket);
    int32_t SocketCount() const;

    TClientOrServer ClientOrServer() const { return FClientOrServer; }
    virtual void SetClientOrServer(TClientOrServer Value);
    TPublicKeyAlgs PublicKeyAlgorithms() const { return FPublicKeyAlgorithms; }
    // Brings the options in line with the public-key algorithms and copies
    // them into the security component.
    virtual void UpdateTLSOptions();
    void UpdatePublicKeyAlgorithms();

    // The process-wide server that plug-ins without a server of their own use.
    bool IsGlobalServer() const;
    void SetIsGlobalServer(bool Value);
    static TCustomTLSInternalServer* GlobalServer();

    // Alerts: without a handler every nonzero code raises EIncomingTLSAlert
    // or EOutgoingTLSAlert.
    TTLSAlertEvent OnTLSIncomingAlert;
    TTLSAlertEvent OnTLSOutgoingAlert;
    // Asked when a certificate has no trusted issuer.
    x509::TCertNotTrustedEvent OnCertNotTrusted;

protected:
    TClientOrServer FClientOrServer = cosServerSide;
    TPublicKeyAlgs FPublicKeyAlgorithms = 0;
    bool FKeyRingLoaded = false;
    bool FMyCertsPresent = false;

private:
    void DoTLSIncomingAlert(void* Sender, TTLS_ContentLayer* Client, bool& Fatal, int32_t AlertCode);
    void DoTLSOutgoingAlert(void* Sender, TTLS_ContentLayer* Client, bool& Fatal, int32_t AlertCode);

    std::unique_ptr<TCorvexII> FCorvexII;
    TTLSOptions FTLSOptions;
    mutable std::mutex FSocketsLock;
    std::vector<ITLSSocket*> FSockets;
    std::atomic<uint32_t> FNextSocketID{0};

    // ---- PKCS#12 files (TlsInternalServerPkcs12.cpp) ----
public:
    // The server's own certificates (their keys in the key ring) and its roots.
    x509::TX509TrustedCertificates& MyCertificates() { return *FMyCerts; }
    x509::TX509TrustedCertificates& RootCertificates() { return *FRootCerts; }
    // Key, certificates and CRLs of a file (Password in the PKCS #12 form;
    // without one the password dialog asks, and a cancelled dialog imports
    // nothing). A file that does not open changes nothing.
    void ImportFromPKCS12(const std::string& FileName, const crypto::ISecretKey* Password);
    // An RSA certificate (by default the own store's first serverAuth, then
    // clientAuth one), its key and its chain written to FileName.
    void ExportCertificateToPKCS12(const std::string& FileName, const crypto::ISecretKey* Password,
                                   std::u16string_view CSPName, std::u16string_view FriendlyName,
                                   asn1::TASN1Struct* Certificate);

private:
    // The own store finds issuers among the roots too; the roots ask
    // OnCertNotTrusted.
    void LinkPKCS12Stores();
    // The roots first: the own store looks up issuers there and goes first.
    std::unique_ptr<x509::TX509TrustedCertificates> FRootCerts = std::make_unique<x509::TX509TrustedCertificates>();
    std::unique_ptr<x509::TX509TrustedCertificates> FMyCerts = std::make_unique<x509::TX509TrustedCertificates>();
};

class TCustomSimpleTLSInternalServer : public TCustomTLSInternalServer {
public:
    TCustomSimpleTLSInternalServer();
    void SetClientOrServer(TClientOrServer Value) override;
    void UpdateTLSOptions() override;
    int32_t KeyDerivationBits = 10;
};

class TSimpleTLSInternalServer : public TCustomSimpleTLSInternalServer {
public:
    using TCustomSimpleTLSInternalServer::TCustomSimpleTLSInternalServer;
};

}  // namespace tls
