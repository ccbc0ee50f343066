#pragma once
// The TLS internal server: the component TLS sockets are attached to. It owns
// a security component with its options, the certificates it trusts and a
// registry of its sockets; it loads trust from streams and files, keeps the
// security component's options in step with its own, and turns alerts into
// exceptions when nobody handles them. The simple server adds the default
// options and the choice between client and server side.
#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "crypto/MpYarrow.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "tls/CorvexII.h"
#include "x509/Pkcs10.h"
#include "x509/PkixSigned.h"
#include "x509/ResourceFile.h"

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

// A trusted bundle parsed once and shared by every connection that trusts
// the same bundle. Its store is never changed after parsing: whatever a
// validation adds goes into the connection's own collected store. Readers
// from several threads hold the store's lock while they read it.
class TSharedTrustedBundle {
public:
    ~TSharedTrustedBundle();
    // The bundle of these bytes, read as LoadTrustedCertsFromStream reads
    // them, or of this file, read as LoadTrustedCertsFromFile reads it
    // (without root certificates to check them against). Parsed on first
    // use, and again when the bytes, or the file's size or modification
    // time, differ. A bundle that does not load raises as the loader does.
    static std::shared_ptr<const TSharedTrustedBundle> FromBytes(const std::string& Bytes);
    static std::shared_ptr<const TSharedTrustedBundle> FromFile(const std::string& FileName);
    x509::TX509TrustedCertificates& Store() const { return *FStore; }

private:
    TSharedTrustedBundle();
    // The bundle kept under Key, else one Parse fills, kept under Key.
    static std::shared_ptr<const TSharedTrustedBundle> Cached(
        const std::string& Key, const std::function<void(x509::TX509TrustedCertificates&)>& Parse);
    std::unique_ptr<x509::TX509TrustedCertificates> FStore;
};

// What a server knows of a socket attached to it.
class ITLSSocket {
public:
    virtual ~ITLSSocket() = default;
    virtual TCustomTLSInternalServer* GetTLSServer() = 0;
    virtual void SetSocketID(uint32_t ID) = 0;
    virtual void SetTLSServer(TCustomTLSInternalServer* Server) = 0;
};

// The key ring's file encryption: AES-256 key wrap.
inline constexpr const char* kKeyRingWrapOID = "2.16.840.1.101.3.4.1.45";

enum TClientOrServer : uint8_t { cosServerSide, cosClientSide };
enum TPublicKeyAlg : uint8_t { pkaRSA, pkaDSA, pkaECDSA, pkaDH, pkaECDH, pkaOther };
using TPublicKeyAlgs = uint8_t;  // bit a = TPublicKeyAlg a

class TCustomTLSInternalServer : public x509::TCustomX509TrustedCertificates {
public:
    TCustomTLSInternalServer();
    ~TCustomTLSInternalServer() override;
    TCustomTLSInternalServer(const TCustomTLSInternalServer&) = delete;
    TCustomTLSInternalServer& operator=(const TCustomTLSInternalServer&) = delete;

    TCorvexII& CorvexII() { return *FCorvexII; }
    TTLSOptions& Options() { return FTLSOptions; }
    // Copies the values of Source.
    void SetOptions(const TTLSOptions& Source);

    // The named steps of destruction ("StopEphemeralKeyGen", "FreeSocketList");
    // a step that raises is reported as "TCustomTLSInternalServer.Destroy: "
    // + step + line break + its message, after every step has run. The
    // destructor runs it too, where nothing can be raised any more.
    void Destroy();

    // ---- the three stores ----
    // Own certificates (their keys in the key ring), roots (the CA store of
    // the other two) and certificates trusted explicitly.
    x509::TX509TrustedCertificates& MyCertificates() { return *FMyCerts; }
    x509::TX509TrustedCertificates& RootCertificates() { return *FRootCerts; }
    x509::TX509TrustedCertificates& TrustedCertificates() { return *FTrustedCerts; }

    // ---- loaders ----
    // From the stream's position: a signed certificate list, else a PKCS#7
    // bag (DER or Base64), else one DER certificate. Root and trusted
    // certificates are trusted explicitly; an own certificate enters only
    // with its key in the ring. Failure of the last step raises
    // "TTLSInternalServer.Load...FromStream: Failure" and leaves the store empty.
    void LoadMyCertsFromStream(platform::TStream& Stream);
    void LoadRootCertsFromStream(platform::TStream& Stream);
    void LoadTrustedCertsFromStream(platform::TStream& Stream);
    // By extension: ".cer"/".crt" one DER certificate, ".p7b"/".p7c" a bag,
    // anything else a signed certificate list.
    void LoadMyCertsFromFile(const std::string& FileName);
    void LoadRootCertsFromFile(const std::string& FileName);
    void LoadTrustedCertsFromFile(const std::string& FileName);
    // Trusts a shared bundle in place of the trusted store: its certificates
    // and revocation lists reach the security component's collected store,
    // the bundle stays as it is. Nil returns to the trusted store.
    void TrustSharedBundle(std::shared_ptr<const TSharedTrustedBundle> Bundle);
    // "Unable to load private key ring" on failure.
    void LoadPrivateKeyRingFromStream(platform::TStream& Stream, const crypto::ISecretKey* Password);
    void LoadPrivateKeyRingFromFile(const std::string& FileName, const crypto::ISecretKey* Password);
    // The ring, encrypted with AES-256 key wrap under the ring password and
    // 2^KeyDerivationBits iterations; a name without extension gets ".pkr".
    // "Unable to save private key ring to file %s" on failure.
    virtual void SavePrivateKeyRing(const std::string& FileName);
    virtual void SavePrivateKeyRingToStream(platform::TStream& Stream);

    // ---- the store the server is ----
    void UpdateCertList() override {}
    void Clear() override {}
    int32_t CollectionCount() override { return 3; }
    x509::TCertificateCollection* GetCollection(int32_t Index) override;
    void SetCollection(int32_t Index, const x509::TCertificateCollection& Value) override;
    bool IsConsumerOf(x509::TCustomX509TrustedCertificates* Store) override;
    void CopyToConsumer(x509::TCustomX509TrustedCertificates* Consumer) override;
    // Own certificate (key in the ring), CA certificate, or with ExplicitTrust
    // a trusted one (also collected); otherwise status crcInvalidKeyUsage and -1.
    int32_t AddCertificate(asn1::TASN1Struct* Cert, bool ExplicitTrust, bool AllowExpired,
                           x509::TCertStatusCode& Status) override;
    int32_t AddCRL(asn1::TASN1Struct* CRL, x509::TCertStatusCode& Status) override;
    int32_t CollectCRLs(asn1::TASN1Struct* Cert, x509::TASN1NodeRef& List) override;
    bool FindRevocation(asn1::TASN1Struct* Cert, x509::TX509RevokedCertificate& Entry) override;
    bool GetSMIMECapabilities(asn1::TASN1Struct* Cert, asn1::TASN1Struct*& Caps) override;
    bool RevokeCertificate(asn1::TASN1Struct* Cert, uint8_t Reason, asn1::TASN1Struct* CACert,
                           pubkey::IMPPrivateKey* PrivateKey, double NextUpdate, double InvalidityDate,
                           const std::string& HoldInstruction) override;

    // An own certificate with keyCertSign (CA) or digitalSignature (signing)
    // whose key is in the ring, copied into Cert (created when empty).
    bool HasPrivateCACert(x509::TASN1NodeRef& Cert);
    bool HasPrivateSignCert(x509::TASN1NodeRef& Cert);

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
    void SetPublicKeyAlgorithms(TPublicKeyAlgs Value) { FPublicKeyAlgorithms = Value; }
    // Brings the options in line with the public-key algorithms and copies
    // them into the security component.
    virtual void UpdateTLSOptions();
    // Client side: every algorithm; server side: those of the own serverAuth
    // certificates whose keys are in the ring.
    void UpdatePublicKeyAlgorithms();
    // Set-up for serving: ephemeral key generators and server credentials.
    void ApplyTLSOptions();
    bool Serving() const { return FServing; }
    void StopEphemeralKeyGen();
    bool KeyRingLoaded() const { return FKeyRingLoaded; }
    bool MyCertsPresent() const { return FMyCertsPresent; }

    // Written to the own, root, trusted and collected stores.
    int32_t LeastKeyBitSize() const { return FLeastKeyBitSize; }
    void SetLeastKeyBitSize(int32_t Value);
    int32_t KeyDerivationBits() const { return FKeyDerivationBits; }
    // 0 to 30 (2^30 iterations at the most); another value is refused.
    void SetKeyDerivationBits(int32_t Value);

    // Design state: the certificate manager's registered paths name the
    // files. A design-time property: at run time a name is refused.
    bool Designing() const { return FDesigning; }
    void SetDesigning(bool Value) { FDesigning = Value; }
    bool Loading() const { return IsLoading(); }
    const std::string& RegisteredPathName() const { return FRegisteredPathName; }
    void SetRegisteredPathName(const std::string& Value);
    const std::string& MyCertsFileName() const { return FMyCertsFileName; }
    const std::string& RootCertsFileName() const { return FRootCertsFileName; }
    const std::string& TrustedCertsFileName() const { return FTrustedCertsFileName; }
    void SetMyCertsFileName(const std::string& Value) { FMyCertsFileName = Value; }

    // Ends loading from a form: the options follow every change, the
    // trusted certificates reach the security component, and a server sets
    // up for serving.
    void Loaded() override;

    // The process-wide server that plug-ins without a server of their own use.
    bool IsGlobalServer() const;
    void SetIsGlobalServer(bool Value);
    static TCustomTLSInternalServer* GlobalServer();

    // Alerts: without a handler every nonzero code raises EIncomingTLSAlert
    // or EOutgoingTLSAlert.
    TTLSAlertEvent OnTLSIncomingAlert;
    TTLSAlertEvent OnTLSOutgoingAlert;
    // The security component's events, passed on with its arguments: a
    // connection switched to new keys; record compression and the choice of
    // its method; a session about to be resumed (Allow may refuse it).
    TTLSChangeCipherSpec OnTLSChangeCipherSpec;
    TTLSCompressEvent OnTLSCompress;
    TTLSDecompressEvent OnTLSDecompress;
    TTLSSelectCompressionEvent OnTLSSelectCompression;
    TTLSRenegotiateEvent OnTLSRenegotiate;
    // The server's view of the process-wide random generator (its settings
    // and reseed events); nil when no global generator runs.
    crypto::TMPYarrow* Yarrow() const { return FYarrow.get(); }
    // The stores' questions and reports, forwarded.
    x509::TCertNotTrustedEvent OnCertNotTrusted;
    x509::TCertNotAcceptedEvent OnCertNotAccepted;
    x509::TPolicyEvent OnCertPolicy;
    // The key ring's password source (the security component's event).
    void SetOnPassword(TPasswordEvent Event) { FCorvexII->OnPassword = std::move(Event); }

    // ---- PKCS#12 files (TlsInternalServerPkcs12.cpp) ----
    // Key, certificates and CRLs of a file (Password in the PKCS #12 form;
    // without one the password dialog asks, and a cancelled dialog imports
    // nothing). A file that does not open changes nothing.
    void ImportFromPKCS12(const std::string& FileName, const crypto::ISecretKey* Password);
    // An RSA certificate (by default the own store's first serverAuth, then
    // clientAuth one), its key and its chain written to FileName.
    void ExportCertificateToPKCS12(const std::string& FileName, const crypto::ISecretKey* Password,
                                   std::u16string_view CSPName, std::u16string_view FriendlyName,
                                   asn1::TASN1Struct* Certificate);

protected:
    // Loaded's set-up and the step that hands the trusted certificates to
    // the security component.
    virtual void LoadedSetup();
    virtual void PassTrustedCertificates();
    // Loads own certificates (with their keys) from the file of that name.
    void LoadMyCertsFromNamedFile();
    // Runs one named step of Destroy: a failure becomes Prefix + Step + line
    // break + its message (kept in FDestroyFailure, the first one).
    void DestroyStep(const char* Prefix, const char* Step, const std::function<void()>& Run);
    std::string FDestroyFailure;

    TClientOrServer FClientOrServer = cosServerSide;
    TPublicKeyAlgs FPublicKeyAlgorithms = 0;
    bool FKeyRingLoaded = false;
    bool FMyCertsPresent = false;
    bool FDesigning = false;
    int32_t FKeyDerivationBits = 10;

private:
    enum TStoreKind { skMy, skRoot, skTrusted };
    void LoadCertsFromStream(TStoreKind Kind, platform::TStream& Stream);
    void LoadCertsFromFile(TStoreKind Kind, const std::string& FileName);
    x509::TX509TrustedCertificates& StoreOf(TStoreKind Kind);
    // Adds a certificate node to a store as its loader does: an own one only
    // with its key in the ring; the store's result.
    int32_t AddLoadedCertificate(TStoreKind Kind, asn1::TASN1Struct* Cert);
    void AfterLoad(TStoreKind Kind);
    bool HasPrivateCert(asn1::TKeyUsage Usage, x509::TASN1NodeRef& Cert);
    void DoTLSIncomingAlert(void* Sender, TTLS_ContentLayer* Client, bool& Fatal, int32_t AlertCode);
    void DoTLSOutgoingAlert(void* Sender, TTLS_ContentLayer* Client, bool& Fatal, int32_t AlertCode);
    void HookStoreEvents(x509::TX509TrustedCertificates& Store);
    void FreeSocketList();

    // Outlives the security component, which reads it.
    std::shared_ptr<const TSharedTrustedBundle> FSharedTrust;
    std::unique_ptr<TCorvexII> FCorvexII;
    TTLSOptions FTLSOptions;
    std::unique_ptr<crypto::TMPYarrow> FYarrow;
    // The roots first: the other two look up issuers there.
    std::unique_ptr<x509::TX509TrustedCertificates> FRootCerts = std::make_unique<x509::TX509TrustedCertificates>();
    std::unique_ptr<x509::TX509TrustedCertificates> FMyCerts = std::make_unique<x509::TX509TrustedCertificates>();
    std::unique_ptr<x509::TX509TrustedCertificates> FTrustedCerts =
        std::make_unique<x509::TX509TrustedCertificates>();
    mutable std::mutex FSocketsLock;
    std::unique_ptr<std::vector<ITLSSocket*>> FSockets = std::make_unique<std::vector<ITLSSocket*>>();
    std::atomic<uint32_t> FNextSocketID{0};
    int32_t FLeastKeyBitSize = 1024;
    std::string FRegisteredPathName;
    std::string FMyCertsFileName, FRootCertsFileName, FTrustedCertsFileName;
    bool FServing = false;
    bool FLoadedOnce = false;
};

// What a new-certificate dialog gives CreateNewCertificate.
enum TNewCertCreateEnum : uint8_t { nccRoot, nccCert, nccCertReq, nccCertFromReq, nccTemplate };

class INewCertDlg {
public:
    virtual ~INewCertDlg() = default;
    // The store of issued certificates, or nil.
    virtual x509::TX509TrustedCertificates* IssuedCertificates() = 0;
    // Where the new object's DER goes, or nil (then the export form shows it).
    virtual platform::TStream* OutputStream() = 0;
    // The certificate that signs; for a root, the new certificate itself.
    virtual x509::TCertificate* IssuingCertificate() = 0;
    // Filled in by the dialog (subject, validity, extensions) and completed here.
    virtual x509::TCertificate* Certificate() = 0;
    virtual x509::TSignedCertificationRequest* CertificateRequest() = 0;
    virtual TNewCertCreateEnum CreateType() = 0;
    virtual crypto::THashAlgorithm HashAlgorithm() = 0;
    virtual std::string PublicKeyAlgorithm() = 0;
    virtual int32_t KeySize() = 0;
    virtual bool RSAPrimeFormat() = 0;
    // The key of the request being certified.
    virtual x509::TSubjectPublicKeyInfo* RequestPublicKeyInfo() = 0;
    // Receives the node of a new root certificate.
    virtual void SetRootCertificate(asn1::TASN1Struct* Cert) = 0;
};

using TGetNewCertDlgEvent = std::function<void(void* Sender, TNewCertCreateEnum CreateType, INewCertDlg*& Dialog)>;

// The issued-certificates interface a UserList must implement.
class IIssuedCertificates {
public:
    virtual ~IIssuedCertificates() = default;
    virtual x509::TX509TrustedCertificates* IssuedCertificates() = 0;
};

// The certificate manager's view of a simple server.
class ICertMgrServer {
public:
    virtual ~ICertMgrServer() = default;
    virtual void ExportCertificateToPKCS12(const std::string& FileName, const crypto::ISecretKey* Password,
                                           std::u16string_view CSPName, std::u16string_view FriendlyName,
                                           asn1::TASN1Struct* Certificate) = 0;
    virtual void CreateNewCertificate(INewCertDlg* Dialog) = 0;
    virtual bool SaveMyCertsToFile(const std::string& FileName) = 0;
    virtual bool SaveMyCertsToStream(platform::TStream& Stream) = 0;
    virtual void SavePrivateKeyRing(const std::string& FileName) = 0;
    virtual bool SaveRootCertsToFile(const std::string& FileName) = 0;
    virtual bool SaveRootCertsToStream(platform::TStream& Stream) = 0;
    virtual bool SaveTrustedCertsToFile(const std::string& FileName) = 0;
    virtual bool SaveTrustedCertsToStream(platform::TStream& Stream) = 0;
};

// The simple server: default options, client or server side, and the key
// ring and the three stores persisted in resource files.
class TCustomSimpleTLSInternalServer : public TCustomTLSInternalServer, public ICertMgrServer {
public:
    TCustomSimpleTLSInternalServer();
    ~TCustomSimpleTLSInternalServer() override;
    void SetClientOrServer(TClientOrServer Value) override;
    void UpdateTLSOptions() override;
    void SavePrivateKeyRing(const std::string& FileName) override;

    x509::TResourceFile& MyCertsFile() { return *FMyCertsFile; }
    x509::TResourceFile& RootCertsFile() { return *FRootCertsFile; }
    x509::TResourceFile& TrustedCertsFile() { return *FTrustedCertsFile; }
    x509::TResourceFile& PrivateKeyRingFile() { return *FPrivateKeyRingFile; }

    // The stores and the ring brought into their files, then copied out;
    // false when that failed (no signing certificate or key) or there is no
    // data. A file is written only when all of it is ready.
    bool SaveMyCertsToFile(const std::string& FileName) override;
    bool SaveMyCertsToStream(platform::TStream& Stream) override;
    bool SaveRootCertsToFile(const std::string& FileName) override;
    bool SaveRootCertsToStream(platform::TStream& Stream) override;
    bool SaveTrustedCertsToFile(const std::string& FileName) override;
    bool SaveTrustedCertsToStream(platform::TStream& Stream) override;

    // The component's binary properties "InternalRootCerts",
    // "InternalPrivateKeyRing", "InternalMyCerts", "InternalTrustedCerts":
    // those stored now (a property whose source is set elsewhere is not),
    // written and read as a form would.
    std::vector<std::string> StoredBinaryProperties();
    void WriteBinaryProperty(const std::string& Name, platform::TStream& Form);
    void ReadBinaryProperty(const std::string& Name, platform::TStream& Form);

    // Kept only when it implements IIssuedCertificates.
    void* UserList() const { return FUserList; }
    template <class T>
    void SetUserList(T* Component) {
        FUserList = dynamic_cast<IIssuedCertificates*>(Component);
    }

    // A root, certificate, request, certificate from a request or template
    // as the dialog describes it; see TlsSimpleInternalServer.cpp.
    void CreateNewCertificate(INewCertDlg* Dialog) override;
    void ExportCertificateToPKCS12(const std::string& FileName, const crypto::ISecretKey* Password,
                                   std::u16string_view CSPName, std::u16string_view FriendlyName,
                                   asn1::TASN1Struct* Certificate) override {
        TCustomTLSInternalServer::ExportCertificateToPKCS12(FileName, Password, CSPName, FriendlyName, Certificate);
    }

    TGetNewCertDlgEvent BeforeCreateNewCertDlg;
    TGetNewCertDlgEvent OnGetNewCertDlg;

protected:
    void LoadedSetup() override;
    void PassTrustedCertificates() override;

private:
    // Writes the ring and the modified stores into their files; false when a
    // store had no signer.
    bool UpdateMyCertsAndKeyRing();
    bool UpdateStoreFile(x509::TX509TrustedCertificates& Store, x509::TResourceFile& File);
    bool SignerOfLists(x509::TASN1NodeRef& Cert, platform::TRef<pubkey::TMPPrivateKey>& Key);
    bool SaveFileData(bool Updated, x509::TResourceFile& File, const std::string& FileName);
    bool SaveStreamData(bool Updated, x509::TResourceFile& File, platform::TStream& Stream);
    void AttachStoreFile(x509::TX509TrustedCertificates& Store, x509::TResourceFile& File);

    std::unique_ptr<x509::TResourceFile> FMyCertsFile, FRootCertsFile, FTrustedCertsFile, FPrivateKeyRingFile;
    IIssuedCertificates* FUserList = nullptr;
};

class TSimpleTLSInternalServer : public TCustomSimpleTLSInternalServer {
public:
    using TCustomSimpleTLSInternalServer::TCustomSimpleTLSInternalServer;
};

}  // namespace tls
