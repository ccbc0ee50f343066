#pragma once
// The trusted certificate store: certificates and CRLs kept in one signed
// certificate-list node, indexed by fingerprint and by subject name; the
// verdict on a certificate (its issuer chain up to a stored certificate, or
// explicit trust) as a TCertStatusCode; sharing of content with consumer
// stores; the queries that pick a certificate of the store.
//
//   store, indexes, verification      TrustedCertificates.cpp
//   path validation, issuer search    TrustedCertificatesPath.cpp
//   CRLs and revocation               TrustedCertificatesCrl.cpp
//   lookup and selection              TrustedCertificatesLookup.cpp
//   sharing and maintenance           TrustedCertificatesShare.cpp
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "asn1/Asn1.h"
#include "asn1/Pkix.h"
#include "platform/Lock.h"
#include "platform/Stream.h"
#include "pubkey/MpPK.h"
#include "x509/CertificateCollection.h"
#include "x509/PkixSigned.h"
#include "x509/ResourceFile.h"
#include "x509/X509Base.h"

namespace x509 {

class TX509RevokedCertificate;  // x509/PkixCrl.h
struct TIssuerFacts;             // TrustedCertificatesPath.cpp

enum TCertStatusCode : uint8_t {
    crcOK = 0,
    crcExpired = 1,
    crcInvalidSignature = 2,
    crcCANotTrusted = 3,
    crcRevoked = 4,
    crcCAExpiredOrRevoked = 5,
    crcConstraintFault = 6,
    crcInvalidKeyUsage = 7,
    crcUnsupportedExtension = 8,
    crcSuperseeded = 9,
    crcSyntax = 10,
    crcBaseNotFound = 11,
    crcTrusted = 12,
    crcTooSmallKey = 13,
    crcPolicyNotAccepted = 14,
    crcDuplicateKeyIdentifier = 15,
};
// A set of status codes: bit n for the code of ordinal n.
using TCertStatusCodes = uint16_t;
constexpr TCertStatusCodes CertStatusBit(TCertStatusCode c) { return static_cast<TCertStatusCodes>(1u << c); }
// The name of a code ("crcOK", ...).
const char* CertStatusCodeName(TCertStatusCode c);

constexpr const char* kAnyPolicy = "2.5.29.32.0";

// The certificate types of a TLS CertificateRequest (codes 1 to 7 are known).
using TCertificateTypes = std::vector<uint8_t>;

// Policy OIDs (dotted), in order.
using TPolicyList = std::vector<std::string>;
// subjectDomainPolicy -> issuerDomainPolicy, as collected along a path.
using TPolicyMappings = std::map<std::string, std::string>;

// The name constraints met along a certification path: every constraining
// CA's extension is kept and the certificate must satisfy each of them
// (which is the intersection of the permitted subtrees and the union of the
// excluded ones, without folding them into one value).
class TPathNameConstraints {
public:
    TPathNameConstraints();
    ~TPathNameConstraints();
    TPathNameConstraints(const TPathNameConstraints&) = delete;
    TPathNameConstraints& operator=(const TPathNameConstraints&) = delete;
    // Takes the nameConstraints of the CA certificate Issuer (it has one).
    void Add(TASN1Struct* Issuer);
    bool Empty() const { return FIssuers.empty(); }
    // Do the subject name and subjectAltName of Cert satisfy every constraint,
    // each CA's as a path applies it? AsIssuer: Cert is a CA certificate
    // being stored to issue below it, not the end of the path: a self-issued
    // one (its CA's new key) is exempt, and its common names name no host.
    // Otherwise, without a dNSName, the common names that read as host names
    // are judged as DNS names, since the host check falls back to them.
    bool Check(TASN1Struct* Cert, bool AsIssuer = false) const;

private:
    std::vector<TASN1NodeRef> FIssuers;  // typed copies of the constraining CAs
};

class TCustomX509TrustedCertificates;
class TX509TrustedCertificates;

// A store's lock, taken after the ASN.1 engine's global lock and given back
// before it. Every path that holds both takes them in this order: a store's
// work makes and frees nodes (which takes the engine's lock), and the bulk
// imports hold the engine's lock throughout. Between two stores, a store
// read from (a trusted one) is locked before the store written into.
class TStoreLockGuard {
public:
    explicit TStoreLockGuard(platform::TCriticalSection& StoreLock) : FLock(StoreLock) {
        asn1::ASN1Lock();
        FLock.Enter();
    }
    ~TStoreLockGuard() {
        FLock.Leave();
        asn1::ASN1Unlock();
    }
    TStoreLockGuard(const TStoreLockGuard&) = delete;
    TStoreLockGuard& operator=(const TStoreLockGuard&) = delete;

private:
    platform::TCriticalSection& FLock;
};

// Asked when no trusted issuer exists; setting ExplicitTrust accepts the certificate.
using TCertNotTrustedEvent =
    std::function<void(TCustomX509TrustedCertificates* Sender, TASN1Struct* Cert, bool& ExplicitTrust)>;
// Told about every rejection.
using TCertNotAcceptedEvent =
    std::function<void(TCustomX509TrustedCertificates* Sender, TASN1Struct* Cert, TCertStatusCode Status)>;
// The last word on a certificate that carries certificatePolicies.
using TPolicyEvent = std::function<void(TCustomX509TrustedCertificates* Sender, TASN1Struct* Cert,
                                        const TPolicyMappings& AcceptedPolicy, bool& Accept)>;
// Before a certificate of a TLS certificate list is imported.
using TBeforeImportTLSCertEvent = std::function<void(TCustomX509TrustedCertificates* Sender, TASN1Struct* Cert,
                                                     bool& ExplicitTrust, bool& AllowExpired)>;

// The sharing relation between stores: a consumer mirrors one group of the
// certificates of its CertSource (and all of its CRLs).
class TCustomX509TrustedCertificates {
public:
    TCustomX509TrustedCertificates();
    virtual ~TCustomX509TrustedCertificates();
    TCustomX509TrustedCertificates(const TCustomX509TrustedCertificates&) = delete;
    TCustomX509TrustedCertificates& operator=(const TCustomX509TrustedCertificates&) = delete;

    TCustomX509TrustedCertificates* CertSource() const { return FCertSource; }
    void SetCertSource(TCustomX509TrustedCertificates* Value);
    int32_t GroupIndex() const { return FGroupIndex; }
    void SetGroupIndex(int32_t Value);
    const std::vector<TCustomX509TrustedCertificates*>& Consumers() const { return FConsumers; }

    virtual void UpdateCertList() = 0;
    virtual void Clear() = 0;
    virtual int32_t CollectionCount() { return 0; }
    virtual TCertificateCollection* GetCollection(int32_t) { return nullptr; }
    virtual void SetCollection(int32_t, const TCertificateCollection&) {}
    virtual bool IsConsumerOf(TCustomX509TrustedCertificates* Store) {
        return Store == FCertSource && FGroupIndex >= 0;
    }
    virtual void CopyToConsumer(TCustomX509TrustedCertificates* Consumer) = 0;
    virtual int32_t AddCertificate(TASN1Struct* Cert, bool ExplicitTrust, bool AllowExpired,
                                   TCertStatusCode& Status) = 0;
    virtual int32_t AddCRL(TASN1Struct* CRL, TCertStatusCode& Status) = 0;
    // List is replaced by a new SEQUENCE of copies; the count.
    virtual int32_t CollectCRLs(TASN1Struct* Cert, TASN1NodeRef& List) = 0;
    virtual bool FindRevocation(TASN1Struct* Cert, TX509RevokedCertificate& Entry) = 0;
    virtual bool GetSMIMECapabilities(TASN1Struct* Cert, TASN1Struct*& Caps) = 0;
    virtual bool RevokeCertificate(TASN1Struct* Cert, uint8_t Reason, TASN1Struct* CACert,
                                   pubkey::IMPPrivateKey* PrivateKey, double NextUpdate, double InvalidityDate,
                                   const std::string& HoldInstruction) = 0;

    void AddConsumer(TCustomX509TrustedCertificates* Consumer);
    void RemoveConsumer(TCustomX509TrustedCertificates* Consumer);
    // Clears Consumer keeping its group; the group.
    int32_t ClearConsumer(TCustomX509TrustedCertificates* Consumer);
    bool HasConsumer(TCustomX509TrustedCertificates* Store);
    virtual void NotifyConsumers();

    // Loading from a form: between BeginLoading and Loaded.
    bool IsLoading() const { return FLoading; }
    void BeginLoading() { FLoading = true; }
    virtual void Loaded() { FLoading = false; }

    // Asks to be told (Notification with Removing) when Other goes away.
    void FreeNotification(TCustomX509TrustedCertificates* Other);
    void RemoveFreeNotification(TCustomX509TrustedCertificates* Other);
    virtual void Notification(TCustomX509TrustedCertificates* Component, bool Removing);

protected:
    // Sets the group without refilling (Clear uses it).
    void ResetGroupIndex() { FGroupIndex = -1; }

private:
    TCustomX509TrustedCertificates* FCertSource = nullptr;
    int32_t FGroupIndex = -1;
    std::vector<TCustomX509TrustedCertificates*> FConsumers;
    std::vector<TCustomX509TrustedCertificates*> FFreeNotifies;
    bool FLoading = false;
};

// The store's local offset from UTC in hours.
double HoursOffsetFromGMTDefault();

// The CertStore module (the signed certificate list), compiled at start-up.
extern TASN1Struct* ModuleCertStore;
void InitDOR509();
void FinalDOR509();
// Adds the module (and the certificate module it imports from).
void RegisterCertStoreStartup(platform::TStartupList& List);

// The signed certificate list as a signed object: certList (no wrapper of
// its own), the signature's algorithm and value. It is signed by whatever
// key its caller gives, over the DER of certList; the issuer is not
// examined, and nothing of the list is set up for it.
class TCertStore : public TSigned {
    ASN_WRAPPER_CLASS(TCertStore)
public:
    TCertStore(TASNCustomWrapper* AOwner = nullptr, TASN1Struct* ATemplate = nullptr, TASN1Struct* AData = nullptr);

    bool PrepareForIssuer(TSigned*& IssuerCert, const std::string& SignatureOID,
                          TAlgorithmID*& SignatureParams) override;
    bool SignatureAlgorithmsAgree() override { return true; }
    bool CheckIssuer(TSigned*) override { return true; }
};

class TX509TrustedCertificates : public TCustomX509TrustedCertificates, public ICertificateCollectionOwner {
public:
    TX509TrustedCertificates();
    ~TX509TrustedCertificates() override;

    // ---- certificates ----
    // The index of the certificate in the store (already stored, or added), or -1.
    int32_t AddCertificate(TASN1Struct* Cert, bool ExplicitTrust, bool AllowExpired,
                           TCertStatusCode& Status) override;
    // The index of an identical stored certificate, or -1; Status is the verdict.
    int32_t VerifyCertificate(TASN1Struct* Cert, bool ExplicitTrust, bool AllowExpired, TCertStatusCode& Status);
    int32_t IndexOfCert(TASN1Struct* Cert) override;
    int32_t CertCount() override;
    // The stored node (slot), nil outside 0 .. CertCount - 1.
    TASN1Struct* Certs(int32_t Index) override;
    int32_t IndexOfFingerprint(const std::string& Digest) override;
    bool LoadingFromForm() override { return IsLoading(); }
    void IndexCertificate(int32_t Index);
    void UnindexCertificate(int32_t Index);
    bool FindIssuer(TASN1Struct* Cert, TASN1Struct*& IssuerSlot);
    bool ValidatePath(TASN1Struct* Cert, TCertStatusCode& Status, bool AllowExpired,
                      TPathNameConstraints* NameConstraints = nullptr, TPolicyList* PolicySet = nullptr,
                      TPolicyMappings* PolicyMappings = nullptr);
    bool CheckSignedBy(TASN1Struct* Cert, TASN1Struct* Issuer);
    bool CheckPolicies(TASN1Struct* Cert, const TPolicyMappings& PolicyMappings, const TPolicyList& PolicySet);
    bool FindSubjectKeyIdentifier(const std::string& KeyId, TASN1Struct*& Slot);
    bool CheckThreadID();

    // ---- CRLs and revocation ----
    int32_t AddCRL(TASN1Struct* CRL, TCertStatusCode& Status) override;
    bool IsRevoked(TASN1Struct* Cert);
    bool FindRevocation(TASN1Struct* Cert, TX509RevokedCertificate& Entry) override;
    int32_t CollectCRLs(TASN1Struct* Cert, TASN1NodeRef& List) override;
    bool RevokeCertificate(TASN1Struct* Cert, uint8_t Reason, TASN1Struct* CACert, pubkey::IMPPrivateKey* PrivateKey,
                           double NextUpdate, double InvalidityDate, const std::string& HoldInstruction) override;
    int32_t CRLCount();
    TASN1Struct* CRLs(int32_t Index);
    int32_t IndexOfCRL(TASN1Struct* CRL);
    // The first stored certificate that issued CRL; nil when none.
    TASN1Struct* FindCRLIssuer(TASN1Struct* CRL);

    // ---- lookup ----
    bool FindCertificate(const std::vector<std::string>& SignatureAlgorithms, bool Backward, TASN1Struct*& Slot,
                         int32_t& Index, const std::vector<std::string>& ExtKeyUsages, asn1::TKeyUsage KeyUsage,
                         const std::vector<std::string>& KeyAlgorithms);
    bool FindCertificateNoExtKeyUsage(const std::vector<std::string>& SignatureAlgorithms, TASN1Struct*& Slot,
                                      int32_t& Index, asn1::TKeyUsage KeyUsage,
                                      const std::vector<std::string>& KeyAlgorithms);
    bool FindServerCertificate(const std::vector<std::string>& SignatureAlgorithms, TASN1Struct*& Slot,
                               int32_t& Index, const std::string& HostName, const std::string& IPAddress,
                               const std::string& URI, asn1::TKeyUsage KeyUsage,
                               const std::vector<std::string>& KeyAlgorithms);
    // Buffer gets the chosen certificate's chain as a Certificate handshake message.
    bool SelectCertificateForRequest(std::string& Buffer, const TX501Names& CANames,
                                     const TCertificateTypes& CertTypes, TASN1Struct*& Slot);
    // Serial: the next unused serial number of CACert, big-endian octets.
    void HighestIssuedSerial(TASN1Struct* CACert, std::string& Serial);

    // ---- TLS form ----
    // The certificate Index and its stored issuers up to the root, as a whole
    // Certificate handshake message (type 11, 3-octet length, then the list);
    // false for an index outside the store.
    bool ExportTLSCertificateList(std::string& Buffer, int32_t Index);

    // ---- exchange forms (TrustedCertificatesFile.cpp) ----
    // A PKCS#7 / CMS certificate bag (signedData or signedAndEnvelopedData),
    // DER or Base64 with or without armour: its certificates are added,
    // issuers first (a certificate whose issuer is not stored yet waits for
    // the next pass), then its CRLs. Statuses collects every verdict,
    // crcCANotTrusted when certificates were left over. False for input that
    // is not such a bag (the store is then untouched).
    bool ImportPKCS7File(const std::string& FileName, bool ExplicitTrust, bool AllowExpired,
                         TCertStatusCodes& Statuses);
    bool ImportPKCS7Stream(platform::TStream& Stream, bool ExplicitTrust, bool AllowExpired,
                           TCertStatusCodes& Statuses);
    bool ImportPKCS7(TASN1Struct* ContentInfo, bool ExplicitTrust, bool AllowExpired, TCertStatusCodes& Statuses);
    // Fills ContentInfo (a new signedData bag when empty) with the certificate
    // Index and its stored issuers (the top one only with IncludeRoot) and the
    // CRLs those issuers issued; Sort puts both in DER SET OF order. The
    // encoded length of the bag.
    int32_t ExportPKCS7Chain(TASN1NodeRef& ContentInfo, int32_t Index, bool IncludeRoot, bool Sort);
    // The body of a TLS Certificate message (3-octet list length, then each
    // certificate after its 3-octet length), the peer's certificate first.
    // True when the peer's certificate is stored (already, or now with its
    // issuers from the list); PeerSlot is then its stored node.
    bool ImportTLSCertificateList(const uint8_t* Data, int32_t Length, TCertStatusCodes& Statuses,
                                  TASN1Struct*& PeerSlot);
    // The signed certificate list: the store node signed over its certList
    // by the key of the certificate in its signer field. Loading decodes
    // and verifies aside and replaces the store's content only when the
    // signature holds (else it raises "Invalid format / ..." and the store
    // is as it was); the policies it names are added to the store's.
    void LoadSCLFile(const std::string& FileName);
    void LoadSCLStream(platform::TStream& Stream);
    // False (nothing written) when the key cannot sign.
    bool SaveSCLStream(platform::TStream& Stream, TASN1Struct* SignerCert, pubkey::IMPPrivateKey* PrivateKey);
    TASN1Struct* SignerCertificate() const;
    // The list's policy items from RequiredPolicies and AcceptedPolicies.
    void UpdateListAttributes();

    // ---- sharing and maintenance ----
    void UpdateCertList() override;
    void Clear() override;
    bool RemoveCertificate(TASN1Struct* Cert);
    void CopyToConsumer(TCustomX509TrustedCertificates* Consumer) override;
    void NotifyConsumers() override { TCustomX509TrustedCertificates::NotifyConsumers(); }
    int32_t CollectionCount() override { return 1; }
    TCertificateCollection* GetCollection(int32_t Index) override { return Index == 0 ? &FCertList : nullptr; }
    void SetCollection(int32_t Index, const TCertificateCollection& Value) override {
        if (Index == 0) FCertList.Assign(Value);
    }
    bool GetSMIMECapabilities(TASN1Struct* Cert, TASN1Struct*& Caps) override;
    void Notification(TCustomX509TrustedCertificates* Component, bool Removing) override;

    // A bulk import: additions between BeginUpdate and EndUpdate neither
    // refresh CertList nor notify the consumers (EndUpdate does both once).
    void BeginUpdate() { ++FUpdating; }
    void EndUpdate();
    bool Updating() const { return FUpdating > 0; }

    // ---- the store node (the signed certificate list) ----
    TASN1Struct* StoreNode() const { return FStore.Get(); }
    // Item 0 of the store node, and its certificate and CRL sequences.
    TASN1Struct* CertListNode() const;
    TASN1Struct* CertSequence() const;
    TASN1Struct* CRLSequence() const;
    // Puts Node (of the store node's shape) in place of the store's content
    // and indexes its certificates again.
    void ReplaceStoreNode(TASN1NodeRef Node);
    void RebuildIndexes();
    // Taken through TStoreLockGuard, after the engine's lock.
    platform::TCriticalSection& Lock() { return FLock; }

    // ---- properties ----
    bool Modified() const { return FModified; }
    void SetModified(bool Value) { FModified = Value; }
    double HoursOffsetFromGMT() const { return FHoursOffsetFromGMT; }
    void SetHoursOffsetFromGMT(double Value) { FHoursOffsetFromGMT = Value; }
    TX509TrustedCertificates* TrustedCACertificates() const { return FTrustedCACertificates; }
    void SetTrustedCACertificates(TX509TrustedCertificates* Value);
    int32_t LeastKeyBitSize() const { return FLeastKeyBitSize; }
    void SetLeastKeyBitSize(int32_t Value) { FLeastKeyBitSize = Value; }
    const TPolicyList& RequiredPolicies() const { return FRequiredPolicies; }
    void SetRequiredPolicies(const TPolicyList& Value) { FRequiredPolicies = Value; }
    const TPolicyList& AcceptedPolicies() const { return FAcceptedPolicies; }
    void SetAcceptedPolicies(const TPolicyList& Value) { FAcceptedPolicies = Value; }
    TCertificateCollection& CertList() { return FCertList; }
    // The three sources of the store's content exclude each other: a
    // resource file holding a signed list (loaded at once and again on each
    // of its load notifications), a signed-list file, or a CertSource.
    // Setting one loads it (a list that fails raises and leaves the store,
    // and the sources, as they were) and lets go of the other two.
    const std::string& SCLFileName() const { return FSCLFileName; }
    void SetSCLFileName(const std::string& Value);
    TResourceFile* SCLFile() const { return FSCLFile; }
    void SetSCLFile(TResourceFile* Value);
    // After loading from a form: the named file, else the resource file's
    // data, else the CertSource's certificates bound to the CertList items.
    void Loaded() override;
    uint32_t CreatorThreadID() const { return FCreatorThreadID; }

    TCertNotTrustedEvent OnCertNotTrusted;
    TCertNotAcceptedEvent OnCertNotAccepted;
    TPolicyEvent OnCertPolicy;
    TBeforeImportTLSCertEvent BeforeImportTLSCert;

private:
    // The resource file's notifications.
    static void SCLFileLoaded(void* Self, TResourceFile* Sender);
    static void SCLFileFreed(void* Self, TResourceFile* Sender);
    // Loads the signed list held by the resource file (nothing when it has no data).
    void LoadSCLResource(TResourceFile* File);
    void DetachSCLFile();

    // An early rejection: told to OnCertNotAccepted, the status set.
    void Reject(TASN1Struct* Cert, TCertStatusCode Code, TCertStatusCode& Status);
    // The position of the stored certificate of this DER and digest; -1 when none.
    int32_t IndexOfEncoding(const std::string& Digest, const std::string& Der);
    // IndexCertificate for the stored certificate of this DER.
    void IndexCertificateAs(int32_t Index, const std::string& Der);
    bool AskNotTrusted(TASN1Struct* Cert);
    // The walks keep the stores they passed through, so that stores that
    // name each other as further anchors end.
    bool FindIssuerIn(TASN1Struct* Cert, TASN1Struct*& IssuerSlot, std::vector<const void*>& Stores);
    // Issuer: Cert's issuer when the caller found it already, else nil.
    bool ValidatePathIn(TASN1Struct* Cert, TASN1Struct* Issuer, TCertStatusCode& Status, bool AllowExpired,
                        TPathNameConstraints* NameConstraints, TPolicyList* PolicySet,
                        TPolicyMappings* PolicyMappings, std::vector<const void*>& Stores);
    // The extensions that path validation reads of a stored issuer, read
    // once when it is indexed (here or in a further anchor store).
    void HighestIssuedSerialIn(TASN1Struct* CACert, std::string& Serial, std::vector<const void*>& Stores);
    const TIssuerFacts* StoredFactsOf(TASN1Struct* Slot, std::vector<const void*>& Stores);
    // CheckSignedBy for an issuer that FindIssuer gave (the issuer relation holds).
    // Der: Cert's DER when the caller has it (the signed part is taken from it).
    // Pair: as for store::VerifySignatureOnce.
    bool CheckSignedByFound(TASN1Struct* Cert, TASN1Struct* Issuer, std::string_view Der = {},
                            std::string* Pair = nullptr);
    // The RSA key of a stored certificate, read once (nil: not stored, or no RSA key).
    const pubkey::TIFPublicKey* StoredRSAKeyOf(TASN1Struct* Issuer);
    // IndexOfCert and VerifyCertificate for a certificate whose DER is known.
    int32_t IndexOfDer(TASN1Struct* Cert, const std::string& Der);
    // Storing: Cert is to be stored (AddCertificate), so that a CA
    // certificate among them is judged as an issuer, not as the end of a path.
    int32_t VerifyCertificateAs(TASN1Struct* Cert, const std::string& Der, bool ExplicitTrust, bool AllowExpired,
                                TCertStatusCode& Status, bool Storing = false);
    // The name constraints of Cert's path (collected in Constraints) hold for it.
    bool ConstraintsHold(TASN1Struct* Cert, const TPathNameConstraints& Constraints, bool Storing);

    std::string FSCLFileName;
    TResourceFile* FSCLFile = nullptr;
    TASN1NodeRef FStore;
    bool FModified = false;
    double FHoursOffsetFromGMT = 0;
    TX509TrustedCertificates* FTrustedCACertificates = nullptr;
    int32_t FLeastKeyBitSize = 1024;
    platform::TCriticalSection FLock;
    TPolicyList FRequiredPolicies, FAcceptedPolicies;
    TCertificateCollection FCertList{this};
    uint32_t FCreatorThreadID = 0;
    bool FCreatedOnMainThread = false;
    int32_t FUpdating = 0;
    // Sorted, duplicates accepted; values are positions in the certificate sequence.
    std::multimap<std::string, int32_t> FFingerprints;  // MD5 of the DER (16 octets)
    std::multimap<std::string, int32_t> FSubjects;      // DER of the subject Name
    std::vector<std::string> FKeyIds;  // subjectKeyIdentifier by position, for the duplicate scan
    std::unordered_map<const TASN1Struct*, std::shared_ptr<const TIssuerFacts>> FFacts;  // by slot
};

}  // namespace x509
