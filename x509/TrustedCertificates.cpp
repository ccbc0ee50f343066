// The trusted store: its node, its two indexes, the verdict on a certificate
// and the adding of certificates.
#include "x509/TrustedCertificates.h"

#include <ctime>

#include "crypto/SecUtils.h"
#include "platform/MainThreadQueue.h"
#include "x509/TrustedCertificatesInternal.h"
#include "x509/X509BaseInternal.h"

namespace x509 {

using namespace detail;

// ---------------------------------------------------------------- shared readers

namespace store {

// The 16 raw digest octets as a string, the key type of FFingerprints.
std::string Md5Of(std::string_view Der) {
    crypto::TMd5State s;
    crypto::Md5Start(s);
    crypto::Md5Add(s, Der.data(), Der.size());
    uint8_t digest[16];
    crypto::Md5Finish(s, digest);
    return std::string(reinterpret_cast<const char*>(digest), 16);
}

// True only for a tbsCertificate with an explicit version and no [3] item. With the version at 0,
// serial through subjectPublicKeyInfo fill positions 1 to 6, so the optional unique IDs and
// extensions can only start at 7.
bool LacksExtensionsField(TASN1Struct* Cert) {
    bool hasVersion;
    TASN1Struct* tbs = TBSOf(Cert, hasVersion);
    if (!tbs || !hasVersion) return false;
    for (int32_t i = 7; i < CountOf(tbs); ++i)
        if (IsContext(ItemOf(tbs, i), 3)) return false;
    return true;
}

// Nil when the extension is absent, the lookup fails, or it has no value; Critical is written only
// when asked for and found.
TASN1NodeRef ExtensionValue(TASN1Struct* Cert, std::string_view OID, bool* Critical) {
    TX509Extension ext;
    if (FindCertExtension(Cert, OID, ext) != E_OK || !ext.ExtnValue) return nullptr;
    if (Critical) *Critical = ext.Critical;
    return ext.ExtnValue;
}

// Accepts only a primitive universal OCTET STRING (tag 4) and returns its contents. Any other
// shape gives an empty string, which FindSubjectKeyIdentifier treats as no key identifier.
std::string SubjectKeyIdOf(TASN1Struct* Cert) {
    TASN1NodeRef v = ExtensionValue(Cert, "2.5.29.14");
    if (!v || v->Constructed || v->Cls != 0 || v->Tag != 4) return {};
    return std::string(v->Contents());
}

}  // namespace store

using namespace store;

// The table follows the enum's ordinals 0 to 15, so crcSyntax (10) gives "crcSyntax"; ordinals 16
// and above give "?".
const char* CertStatusCodeName(TCertStatusCode c) {
    static const char* const names[] = {
        "crcOK",          "crcExpired",        "crcInvalidSignature",    "crcCANotTrusted",
        "crcRevoked",     "crcCAExpiredOrRevoked", "crcConstraintFault", "crcInvalidKeyUsage",
        "crcUnsupportedExtension", "crcSuperseeded", "crcSyntax",        "crcBaseNotFound",
        "crcTrusted",     "crcTooSmallKey",    "crcPolicyNotAccepted",   "crcDuplicateKeyIdentifier",
    };
    return c < 16 ? names[c] : "?";
}

// tm_gmtoff is in seconds east of UTC: 7200 gives 2.0 and -16200 gives -4.5. It is read once, at
// the current time.
double HoursOffsetFromGMTDefault() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<double>(local.tm_gmtoff) / 3600.0;
}

// ---------------------------------------------------------------- the store node

namespace {

// certList: [0] signer, certificates, CRLs, [1] required and [2] accepted
// policies, [3] S/MIME capabilities; then the signature's algorithm and value.
TASN1NodeRef NewStoreNode() {
    // Builds the shape the accessors index: the root SEQUENCE holds certList, an algorithm
    // SEQUENCE and a BIT STRING whose single zero octet is only the unused-bits count.
    TASN1Struct* root = nullptr;
    ASN1NewNode(root, asn1::clsUniversal, true, 16);
    TASN1NodeRef holder(root);
    TASN1Struct* list = AddConstructed(root, asn1::clsUniversal, 16);
    AddConstructed(list, asn1::clsContextSpecific, 0);
    AddConstructed(list, asn1::clsUniversal, 16);
    AddConstructed(list, asn1::clsUniversal, 16);
    AddConstructed(list, asn1::clsContextSpecific, 1);
    AddConstructed(list, asn1::clsContextSpecific, 2);
    AddConstructed(list, asn1::clsContextSpecific, 3);
    AddConstructed(root, asn1::clsUniversal, 16);
    AddPrimitive(root, asn1::clsUniversal, 3, std::string(1, '\0'));
    return holder;
}

// A nil node or a negative count both give 0, so the loops over certificates and CRLs do nothing.
int32_t ItemsOf(TASN1Struct* Node) { return Node ? std::max(CountOf(Node), 0) : 0; }

}  // namespace

// The comma operator runs the assertion before NewStoreNode inside FStore's initializer. The
// offset, creator thread and main-thread flag are fixed here for CheckThreadID and the validity
// checks.
TX509TrustedCertificates::TX509TrustedCertificates()
    // The store's lists are read and written as the CertStore module types
    // them: a store made before the module is compiled could not save or
    // load them, so it is refused at once.
    : FStore((platform::Assert(ModuleCertStore != nullptr,
                               "DOR509 not initialized: Call CorvexInit.InitDOR509 to correct.", "TrustedCertificates"),
              NewStoreNode())),
      FHoursOffsetFromGMT(HoursOffsetFromGMTDefault()),
      FCreatorThreadID(platform::GetCurrentThreadId()),
      FCreatedOnMainThread(platform::IsMainThread()) {}

// Lets go of the resource file, the source store and the trusted CA store before the members go.
TX509TrustedCertificates::~TX509TrustedCertificates() {
    DetachSCLFile();
    SetCertSource(nullptr);
    SetTrustedCACertificates(nullptr);
}

// Item 0 of the store node is certList; within it, position 1 holds the certificate SEQUENCE and
// position 2 the CRL SEQUENCE, in the order NewStoreNode builds them.
TASN1Struct* TX509TrustedCertificates::CertListNode() const { return ItemOf(FStore.Get(), 0); }
TASN1Struct* TX509TrustedCertificates::CertSequence() const { return ItemOf(CertListNode(), 1); }
TASN1Struct* TX509TrustedCertificates::CRLSequence() const { return ItemOf(CertListNode(), 2); }

int32_t TX509TrustedCertificates::CertCount() { return ItemsOf(CertSequence()); }

// Any index outside 0 .. CertCount - 1 gives nil; the same rule applies to CRLs.
TASN1Struct* TX509TrustedCertificates::Certs(int32_t Index) {
    return Index >= 0 && Index < CertCount() ? CertSequence()->Item(Index) : nullptr;
}

int32_t TX509TrustedCertificates::CRLCount() { return ItemsOf(CRLSequence()); }

TASN1Struct* TX509TrustedCertificates::CRLs(int32_t Index) {
    return Index >= 0 && Index < CRLCount() ? CRLSequence()->Item(Index) : nullptr;
}

// The indexes hold positions in the certificate sequence, so they are rebuilt under the same lock
// that swaps the node.
void TX509TrustedCertificates::ReplaceStoreNode(TASN1NodeRef Node) {
    TStoreLockGuard lock(FLock);
    FStore = std::move(Node);
    RebuildIndexes();
}

// Every index is cleared, then positions 0 .. n-1 are indexed in order, so the FKeyIds positions
// match the sequence.
void TX509TrustedCertificates::RebuildIndexes() {
    FFingerprints.clear();
    FSubjects.clear();
    FKeyIds.clear();
    FFacts.clear();
    for (int32_t i = 0; i < CertCount(); ++i) IndexCertificate(i);
}

// Nested BeginUpdate calls count up; only the outermost EndUpdate refreshes CertList and notifies
// consumers. An EndUpdate at 0 does nothing.
void TX509TrustedCertificates::EndUpdate() {
    if (FUpdating > 0 && --FUpdating == 0) {
        UpdateCertList();
        NotifyConsumers();
    }
}

// Registers for a free notification so this store hears when the trusted CA store goes away.
void TX509TrustedCertificates::SetTrustedCACertificates(TX509TrustedCertificates* Value) {
    if (Value == FTrustedCACertificates) return;
    FTrustedCACertificates = Value;
    if (Value) Value->FreeNotification(this);
}

// A call from another thread returns false when the store was made on the main thread, and throws
// otherwise.
bool TX509TrustedCertificates::CheckThreadID() {
    if (platform::GetCurrentThreadId() == FCreatorThreadID) return true;
    if (FCreatedOnMainThread) return false;
    throw platform::Exception("TX509TrustedCertificates.CheckThreadID: Called from the wrong thread.");
}

// ---------------------------------------------------------------- indexes

int32_t TX509TrustedCertificates::IndexOfCert(TASN1Struct* Cert) {
    // An empty fingerprint index means nothing is stored, so the DER is not encoded.
    if (!Cert || FFingerprints.empty()) return -1;
    return IndexOfDer(Cert, Cert->ToDER());
}

// Entries that share a digest are each compared structurally, so a digest collision cannot match a
// different certificate.
int32_t TX509TrustedCertificates::IndexOfDer(TASN1Struct* Cert, const std::string& Der) {
    if (FFingerprints.empty()) return -1;
    auto [from, to] = FFingerprints.equal_range(Md5Of(Der));
    for (auto it = from; it != to; ++it)
        if (ASN1StructEquals(Certs(it->second), Cert)) return it->second;
    return -1;
}

// Any entry with that digest, without comparing the certificate itself.
int32_t TX509TrustedCertificates::IndexOfFingerprint(const std::string& Digest) {
    auto it = FFingerprints.find(Digest);
    return it == FFingerprints.end() ? -1 : it->second;
}

void TX509TrustedCertificates::IndexCertificate(int32_t Index) {
    if (TASN1Struct* cert = Certs(Index)) IndexCertificateAs(Index, cert->ToDER());
}

// Der is the caller's encoding of the stored slot, which saves encoding it again. FKeyIds grows to
// Index + 1, so a position past the end is padded with empty identifiers.
void TX509TrustedCertificates::IndexCertificateAs(int32_t Index, const std::string& Der) {
    TASN1Struct* cert = Certs(Index);
    TASN1Struct* subject;
    if (LocateSubjectField(cert, subject) == E_OK) FSubjects.emplace(subject->ToDER(), Index);
    FFingerprints.emplace(Md5Of(Der), Index);
    FFacts[cert] = nullptr;  // read when the certificate first serves as an issuer
    if (FKeyIds.size() <= static_cast<size_t>(Index)) FKeyIds.resize(static_cast<size_t>(Index) + 1);
    FKeyIds[static_cast<size_t>(Index)] = SubjectKeyIdOf(cert);
}

// Compares the exact DER octets, not the structures.
int32_t TX509TrustedCertificates::IndexOfEncoding(const std::string& Digest, const std::string& Der) {
    auto [from, to] = FFingerprints.equal_range(Digest);
    for (auto it = from; it != to; ++it)
        if (Certs(it->second)->ToDER() == Der) return it->second;
    return -1;
}

void TX509TrustedCertificates::UnindexCertificate(int32_t Index) {
    for (auto* index : {&FFingerprints, &FSubjects})
        for (auto it = index->begin(); it != index->end();) {
            if (it->second == Index) {
                it = index->erase(it);
                continue;
            }
            if (it->second > Index) --it->second;
            ++it;
        }
    if (static_cast<size_t>(Index) < FKeyIds.size()) FKeyIds.erase(FKeyIds.begin() + Index);
    FFacts.erase(Certs(Index));
}

// A linear scan; an empty key never matches, and Slot is nil unless a match is found.
bool TX509TrustedCertificates::FindSubjectKeyIdentifier(const std::string& KeyId, TASN1Struct*& Slot) {
    Slot = nullptr;
    if (KeyId.empty()) return false;
    for (size_t i = 0; i < FKeyIds.size(); ++i)
        if (FKeyIds[i] == KeyId) {
            Slot = Certs(static_cast<int32_t>(i));
            return true;
        }
    return false;
}

// ---------------------------------------------------------------- verification

void TX509TrustedCertificates::Reject(TASN1Struct* Cert, TCertStatusCode Code, TCertStatusCode& Status) {
    Status = Code;
    if (OnCertNotAccepted) OnCertNotAccepted(this, Cert, Status);
}

// Without a handler the answer is false, so the certificate stays untrusted.
bool TX509TrustedCertificates::AskNotTrusted(TASN1Struct* Cert) {
    bool trust = false;
    if (OnCertNotTrusted) OnCertNotTrusted(this, Cert, trust);
    return trust;
}

int32_t TX509TrustedCertificates::VerifyCertificate(TASN1Struct* Cert, bool ExplicitTrust, bool AllowExpired,
                                                    TCertStatusCode& Status) {
    return VerifyCertificateAs(Cert, Cert ? Cert->ToDER() : std::string(), ExplicitTrust, AllowExpired, Status);
}

// An empty set of constraints always holds. The CA exemption applies only when storing and the
// certificate's issuer facts mark it as a CA.
bool TX509TrustedCertificates::ConstraintsHold(TASN1Struct* Cert, const TPathNameConstraints& Constraints,
                                               bool Storing) {
    return Constraints.Empty() || Constraints.Check(Cert, Storing && ReadIssuerFacts(Cert)->ActsAsCA);
}

int32_t TX509TrustedCertificates::VerifyCertificateAs(TASN1Struct* Cert, const std::string& Der, bool ExplicitTrust,
                                                      bool AllowExpired, TCertStatusCode& Status, bool Storing) {
    // An identical stored certificate is judged again on validity, revocation and its path; the
    // stored index is returned whatever the status.
    const int32_t index = Cert ? IndexOfDer(Cert, Der) : -1;
    if (index >= 0) {
        Status = CheckValidityNow(Cert, FHoursOffsetFromGMT) ? crcOK : crcExpired;
        if (IsRevoked(Cert)) {
            Status = crcRevoked;
        } else if (AllowExpired || Status == crcOK) {
            if (!IsIssuerOf(Cert, Cert)) {
                // A stored certificate meets the name constraints of its path
                // again: stored as an issuer, it may be judged here as the end.
                TPathNameConstraints constraints;
                std::vector<const void*> stores;
                if (ValidatePathIn(Cert, nullptr, Status, AllowExpired, &constraints, nullptr, nullptr, stores) &&
                    !ConstraintsHold(Cert, constraints, Storing))
                    Status = crcConstraintFault;
                // A stored certificate whose path ends at an untrusted CA becomes OK through
                // explicit trust or the handler.
                if (Status == crcCANotTrusted && (ExplicitTrust || AskNotTrusted(Cert))) Status = crcOK;
            } else {
                Status = crcOK;
            }
        }
        return index;
    }

    TASN1Struct* slot;
    // A new certificate whose subjectKeyIdentifier matches a stored one is refused before anything
    // else.
    if (FindSubjectKeyIdentifier(SubjectKeyIdOf(Cert), slot)) {
        Reject(Cert, crcDuplicateKeyIdentifier, Status);
        return -1;
    }
    int32_t bits = 0;
    // A key that cannot be read counts as a syntax error, as does a failure inside the extraction,
    // which Guarded reports as E_SYNTAX.
    if (Guarded([&] { return ExtractKeyStrength(Cert, bits); }, E_SYNTAX) != E_OK) {
        Reject(Cert, crcSyntax, Status);
        return -1;
    }
    // With the default of 1024, a 512-bit key gives crcTooSmallKey.
    if (bits < FLeastKeyBitSize) {
        Reject(Cert, crcTooSmallKey, Status);
        return -1;
    }
    TX509Extension unhandled;
    if (CheckCriticalExtensions(Cert, unhandled) == E_NOT_SUPPORTED) {
        Reject(Cert, crcUnsupportedExtension, Status);
        return -1;
    }
    TPolicyMappings mappings;
    // The policy set starts as anyPolicy and is narrowed by the path.
    TPolicyList policySet{kAnyPolicy};
    TPathNameConstraints constraints;

    Status = CheckValidityNow(Cert, FHoursOffsetFromGMT) ? crcOK : crcExpired;
    // An expired certificate is refused only when AllowExpired is false, and then without a
    // rejection event.
    if (Status == crcExpired && !AllowExpired) return -1;

    // A signature that verified anew, remembered only when the certificate
    // is accepted by a path the caller trusts: what a server may choose
    // freely (a certificate that fails, or one that only the not-trusted
    // question accepts) never enters the memory.
    std::string verifiedPair;
    if (!IsIssuerOf(Cert, Cert)) {
        TASN1Struct* issuer;
        if (IsRevoked(Cert)) {
            Status = crcRevoked;
        } else if (!FindIssuer(Cert, issuer)) {
            // With no stored issuer, only explicit trust or the handler makes the certificate OK.
            Status = ExplicitTrust || AskNotTrusted(Cert) ? crcOK : crcCANotTrusted;
        } else {
            std::vector<const void*> stores;
            // A failed path keeps its status; only a sound path reaches the signature.
            if (ValidatePathIn(Cert, issuer, Status, false, &constraints, &policySet, &mappings, stores))
                Status = CheckSignedByFound(Cert, issuer, Der, &verifiedPair) ? crcOK : crcInvalidSignature;
        }
    } else if (!VerifySignatureOnce(Cert, Cert, nullptr, Der, &verifiedPair)) {  // it issued itself (above)
        Status = crcInvalidSignature;
    } else if (ExplicitTrust || (FTrustedCACertificates && FTrustedCACertificates->IndexOfCert(Cert) >= 0)) {
        Status = crcOK;
    } else {
        Status = AskNotTrusted(Cert) ? crcOK : crcCANotTrusted;
        // Trust given by the handler alone does not enter the signature memory.
        verifiedPair.clear();
    }

    // Permitted subtrees count as well as excluded ones.
    if (Status == crcOK && !ConstraintsHold(Cert, constraints, Storing)) Status = crcConstraintFault;
    // With accepted policies A and B and a path set of {B, C}, C is dropped and B remains; a set
    // left empty gives crcPolicyNotAccepted. An empty list, or one that starts with anyPolicy,
    // accepts all.
    if (Status == crcOK && !FAcceptedPolicies.empty() && FAcceptedPolicies.front() != kAnyPolicy) {
        std::erase_if(policySet, [&](const std::string& p) {
            return std::find(FAcceptedPolicies.begin(), FAcceptedPolicies.end(), p) == FAcceptedPolicies.end();
        });
        if (policySet.empty()) Status = crcPolicyNotAccepted;
    }
    if (Status == crcOK && !CheckPolicies(Cert, mappings, policySet)) Status = crcPolicyNotAccepted;
    if (Status == crcOK && !verifiedPair.empty()) RememberSignature(verifiedPair);
    // A certificate that is not stored always gives -1; only Status carries the verdict.
    return -1;
}

// The whole check and the append happen under the store's lock. The DER is encoded once and reused
// for the digest, verification and decoding.
int32_t TX509TrustedCertificates::AddCertificate(TASN1Struct* Cert, bool ExplicitTrust, bool AllowExpired,
                                                 TCertStatusCode& Status) {
    TStoreLockGuard lock(FLock);
    const std::string der = Cert ? Cert->ToDER() : std::string();
    int32_t index = VerifyCertificateAs(Cert, der, ExplicitTrust, AllowExpired, Status, true);
    if (index < 0 && Status == crcOK) {
        TASN1Struct* certs = CertSequence();
        // The new certificate goes at the end, so its index is the old count.
        index = CertCount();
        asn1::PASN1Struct slot = asn1::ASN1AddNewItem(certs, asn1::clsUniversal, true, 16);
        ASN1DecodeDER(der, *slot);
        IndexCertificateAs(index, der);
        FModified = true;
        // Inside BeginUpdate/EndUpdate the refresh and notification wait for the outermost
        // EndUpdate.
        if (!Updating()) {
            UpdateCertList();
            NotifyConsumers();
        }
    }
    // Runs for every non-OK outcome, including statuses set without Reject.
    if (Status != crcOK && OnCertNotAccepted) OnCertNotAccepted(this, Cert, Status);
    return index;
}

}  // namespace x509
