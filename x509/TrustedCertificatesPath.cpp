// The issuer search and the validation of a certification path from a
// certificate towards the certificates of the store.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "crypto/SecUtils.h"
#include "x509/PkixExtensions.h"
#include "x509/PkixNameConstraints.h"
#include "x509/TrustedCertificates.h"
#include "x509/TrustedCertificatesInternal.h"
#include "x509/X509BaseInternal.h"

namespace x509 {

using namespace detail;
using namespace store;

namespace {

// The private Nyberg-Rueppel signature algorithms, which certificates of the store may not use.
const char* const kNRWithSHA1 = "1.3.6.1.4.1.12847.4.1.2.1";
const char* const kECNRWithSHA1 = "1.3.6.1.4.1.12847.4.1.3.1";

// Is the certificate's inner signature algorithm one of them?
bool SignedWithNR(TASN1Struct* Cert) {
    // The two OIDs are encoded once, on the first call. The test compares their content octets
    // with item 0 of to-be-signed field 1, and only when that item is an OBJECT IDENTIFIER.
    static const std::string nr = asn1::DottedToOID(kNRWithSHA1), ecnr = asn1::DottedToOID(kECNRWithSHA1);
    TASN1Struct* oid = ItemOf(TBSField(Cert, 1), 0);
    return IsUniversal(oid, 6, false) && (oid->Contents() == nr || oid->Contents() == ecnr);
}

// Compares by pointer identity. The store and path walks below use it on their visited lists, so
// chained stores and certificate loops are entered only once.
bool Contains(const std::vector<const void*>& List, const void* Item) {
    return std::find(List.begin(), List.end(), Item) != List.end();
}

// A copy of a certificate typed from the certificate module, with its
// to-be-signed part wrapped; Tbs is nil when the bytes do not decode so.
struct TTypedCert {
    // Node is declared before Tbs, so it is destroyed after it. The decoded tree therefore
    // outlives the wrapper built over its item 0.
    TASN1NodeRef Node;
    std::unique_ptr<TTbscertificate> Tbs;
    explicit TTypedCert(TASN1Struct* Cert) {
        TASN1Struct* n = TASN1Struct::Create();
        Node = n;
        n->CopyTypeInfo(ModulePKIXCert);
        std::string der = Cert->ToDER();
        try {
            // The decode must use up exactly the whole DER. A shorter or failed decode leaves Tbs
            // empty, and every user tests Tbs before reading it.
            if (asn1::ASN1DecodeDER(der, n) != static_cast<int32_t>(der.size())) return;
            Tbs = std::make_unique<TTbscertificate>(nullptr, nullptr, n->Item(0));
            Tbs->RefreshFields();
        } catch (const platform::Exception&) {
            Tbs.reset();
        }
    }
    TExtension* Find(int32_t Kind) const {
        // Yields null both for an undecodable copy and for a certificate without extensions, so
        // callers cannot tell these apart.
        TExtensions* exts = Tbs ? Tbs->Extensions() : nullptr;
        return exts ? exts->FindExtension(Kind) : nullptr;
    }
};

// The policy OIDs of a certificatePolicies value; false when it is malformed.
bool PolicyOIDs(TASN1Struct* Value, TPolicyList& OIDs) {
    // The list is cleared first, so after a false result it holds only the OIDs read before the
    // bad item.
    OIDs.clear();
    if (!IsUniversal(Value, 16, true)) return false;
    for (int32_t i = 0; i < CountOf(Value); ++i) {
        // Each policy entry is a SEQUENCE whose item 0 is the OID. Qualifiers after it are not
        // read.
        TASN1Struct* oid = ItemOf(ItemOf(Value, i), 0);
        if (!IsUniversal(oid, 6, false)) return false;
        OIDs.push_back(oid->ContentAsOID());
    }
    return true;
}

bool Has(const TPolicyList& List, const std::string& OID) {
    return std::find(List.begin(), List.end(), OID) != List.end();
}

// Follows the mappings from P until Accept holds for a value; each mapping
// is used at most once, so cyclic mappings end.
template <class F>
bool FollowMappings(std::string P, const TPolicyMappings& Mappings, F&& Accept, std::string* Reached = nullptr) {
    // A chain of n mappings reaches at most n+1 distinct values, so the bound stops only cycles.
    // With {A→B, B→A} and Accept never true, the loop tries A, B and A again, then returns false.
    for (size_t steps = 0; steps <= Mappings.size(); ++steps) {
        if (Accept(P)) {
            if (Reached) *Reached = P;
            return true;
        }
        auto it = Mappings.find(P);
        if (it == Mappings.end()) return false;
        P = it->second;
    }
    return false;
}

// The first value octet of a BIT STRING value (0 when it has none).
uint8_t FirstBits(TASN1Struct* Value) {
    // Content octet 0 of a BIT STRING is its unused-bit count, so the first value octet is at
    // index 1. A value shorter than two octets reads as no bits set.
    if (!IsUniversal(Value, 3, false) || Value->Contents().size() < 2) return 0;
    return static_cast<uint8_t>(Value->Contents()[1]);
}

// The version field of a certificate: 0 for version 1 (no field), 2 for
// version 3; a field that is not a one-octet INTEGER reads as version 3.
int32_t VersionOf(TASN1Struct* Cert) {
    bool hasVersion;
    TASN1Struct* tbs = TBSOf(Cert, hasVersion);
    if (!hasVersion) return 0;
    TASN1Struct* v = ItemOf(ItemOf(tbs, 0), 0);
    // Only a one-octet INTEGER is read as given. For example, content 0x02 gives 2, while a
    // two-octet or non-INTEGER field gives 2 as well.
    if (!IsUniversal(v, 2, false) || v->Contents().size() != 1) return 2;
    return static_cast<uint8_t>(v->Contents()[0]);
}

// basicConstraints of an issuer at the given depth: true when it allows
// certificates that far below it.
bool BasicConstraintsAllow(TASN1Struct* Value, int32_t Depth) {
    // A value that is not a non-empty SEQUENCE refuses every depth.
    if (!IsUniversal(Value, 16, true) || CountOf(Value) <= 0) return false;
    TASN1Struct* first = ItemOf(Value, 0);
    TASN1Struct* length = nullptr;
    if (IsUniversal(first, 1, false)) {
        // An explicit cA BOOLEAN must be 0xFF. Any other content, such as 0x00, refuses the issuer
        // outright.
        if (first->Contents() != std::string_view("\xFF", 1)) return false;
        TASN1Struct* second = ItemOf(Value, 1);
        if (IsUniversal(second, 2, false)) length = second;
    } else if (IsUniversal(first, 2, false)) {
        length = first;
    }
    // With no INTEGER after the BOOLEAN, or a first item that is neither BOOLEAN nor INTEGER, no
    // length limit applies.
    if (!length) return true;
    std::string_view c = length->Contents();
    // An empty length, or one longer than four octets, is not parsed and allows any depth.
    if (c.empty() || c.size() > 4) return true;
    uint32_t allowed = 0;
    for (char o : c) allowed = (allowed << 8) | static_cast<uint8_t>(o);
    // The octets are read big-endian and unsigned. For example, pathLen 0x01 allows depth 0 and
    // depth 1 but refuses depth 2. Depth 0 is the issuer of the certificate being validated.
    return static_cast<int64_t>(allowed) >= Depth;
}

// The common names of a certificate without a dNSName that read as host
// names (a dot inside; letters, digits, '-', '_', '*' and dots only), the
// trailing dot taken off as the host check does.
std::vector<std::string> CommonNameHosts(TName* Subject, TGeneralNames* AltNames) {
    std::vector<std::string> hosts;
    // Any dNSName in the alternative names means common names are never used as hosts.
    for (int32_t i = 0; AltNames && i < AltNames->FieldCount(); ++i)
        if (AltNames->Items(i)->GetChoice() == gneDNSName) return hosts;
    TRdnsequence* rdns = Subject ? Subject->RdnSequence() : nullptr;
    for (int32_t i = 0; rdns && i < rdns->FieldCount(); ++i)
        for (int32_t k = 0; k < rdns->Items(i)->FieldCount(); ++k) {
            TAttributeTypeAndValue* a = rdns->Items(i)->Items(k);
            if (!a->IsAttrType(aveIdAtCommonName)) continue;
            std::string cn = Narrow8(a->AttrValue()->GetValue());
            // For example, "a.b.c." becomes "a.b.c". "localhost" has no dot and is skipped, and a
            // name with a space or '@' is skipped too.
            if (!cn.empty() && cn.back() == '.') cn.pop_back();
            const bool hostLike = cn.find('.') != std::string::npos &&
                                  std::all_of(cn.begin(), cn.end(), [](char c) {
                                      return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
                                             c == '*' || c == '.';
                                  });
            if (hostLike) hosts.push_back(cn);
        }
    return hosts;
}

}  // namespace

// ---------------------------------------------------------------- name constraints

TPathNameConstraints::TPathNameConstraints() = default;
TPathNameConstraints::~TPathNameConstraints() = default;

// Issuers are appended in path order, from the certificate's issuer upward, and kept by reference
// until Check runs.
void TPathNameConstraints::Add(TASN1Struct* Issuer) { FIssuers.emplace_back(Issuer); }

bool TPathNameConstraints::Check(TASN1Struct* Cert, bool AsIssuer) const {
    // When checked as an issuer, a self-issued certificate (issuer and subject names encode to the
    // same DER) passes without consulting any constraint.
    if (AsIssuer) {
        TASN1Struct *issuer, *subject;
        if (LocateIssuerField(Cert, issuer) == E_OK && LocateSubjectField(Cert, subject) == E_OK &&
            issuer->ToDER() == subject->ToDER())
            return true;
    }
    TTypedCert subject(Cert);
    // A certificate that does not decode through the certificate module cannot be matched against
    // constraints and fails.
    if (!subject.Tbs) return false;
    TExtension* alt = subject.Find(eveIdCeSubjectAltName);
    TGeneralNames* altNames = alt ? alt->ExtnValue()->AsSubjectAltName() : nullptr;
    std::vector<std::string> hosts;
    // Common-name hosts are gathered only for the end certificate, not when Cert is checked as an
    // issuer.
    if (!AsIssuer) hosts = CommonNameHosts(subject.Tbs->Subject(), altNames);
    for (const TASN1NodeRef& ca : FIssuers) {
        TTypedCert issuer(ca.Get());
        TExtension* e = issuer.Find(eveIdCeNameConstraints);
        TNameConstraintsSyntax* nc = e ? e->ExtnValue()->AsNameConstraints() : nullptr;
        // Every collected issuer must both carry a decodable nameConstraints extension and admit
        // the subject. An issuer whose typed copy lacks it fails the whole check.
        if (!nc || !nc->Admits(subject.Tbs->Subject(), altNames, hosts)) return false;
    }
    return true;
}

// ---------------------------------------------------------------- issuer facts

std::shared_ptr<const TIssuerFacts> store::ReadIssuerFacts(TASN1Struct* Cert) {
    // Every extension is looked up once here and kept as its value node, so path validation reads
    // these facts instead of searching the certificate again.
    auto facts = std::make_shared<TIssuerFacts>();
    facts->BasicConstraints = ExtensionValue(Cert, "2.5.29.19");
    facts->NameConstraints = ExtensionValue(Cert, "2.5.29.30");
    facts->KeyUsage = ExtensionValue(Cert, "2.5.29.15");
    facts->NetscapeCertType = ExtensionValue(Cert, "2.16.840.1.113730.1.1");
    facts->PolicyMappings = ExtensionValue(Cert, "2.5.29.33");
    facts->Policies = ExtensionValue(Cert, "2.5.29.32");
    // Criticality is kept only for policyConstraints. Path validation accepts a malformed one that
    // is not critical.
    facts->PolicyConstraints = ExtensionValue(Cert, "2.5.29.36", &facts->PolicyConstraintsCritical);
    facts->Side = ReadIssuerSide(Cert);
    // ActsAsCA is set only for certificates whose version field reads 2 or more. Version 1
    // certificates leave it as constructed.
    if (VersionOf(Cert) >= 2) {
        if (TASN1Struct* bc = facts->BasicConstraints.Get()) {
            TASN1Struct* ca = ItemOf(bc, 0);
            facts->ActsAsCA = IsUniversal(bc, 16, true) && IsUniversal(ca, 1, false) &&
                              ca->Contents() == std::string_view("\xFF", 1);
        } else {
            // Without basicConstraints, the keyCertSign bit (0x04 of the first keyUsage octet)
            // decides.
            facts->ActsAsCA = facts->KeyUsage && (FirstBits(facts->KeyUsage.Get()) & 0x04);
        }
    }
    return facts;
}

const TIssuerFacts* TX509TrustedCertificates::StoredFactsOf(TASN1Struct* Slot, std::vector<const void*>& Stores) {
    // Stores lists the stores already asked, so a cycle of chained stores ends with null.
    if (Contains(Stores, this)) return nullptr;
    Stores.push_back(this);
    auto it = FFacts.find(Slot);
    if (it != FFacts.end()) {
        // Entries are created empty and filled on first use. The read happens once per stored
        // certificate, and later calls return the cached facts.
        if (!it->second) it->second = ReadIssuerFacts(Slot);
        return it->second.get();
    }
    // A certificate not held here is looked up in the chained store.
    return FTrustedCACertificates ? FTrustedCACertificates->StoredFactsOf(Slot, Stores) : nullptr;
}

// ---------------------------------------------------------------- remembered signatures

namespace {

constexpr size_t kPairDigestSize = 32;  // SHA-256
using TPairDigest = std::array<uint8_t, kPairDigestSize>;

// The digests of the remembered pairs: a fixed table of sets of a few ways,
// a set chosen by a digest's first octets; a full set gives up its oldest
// entry. Nothing else is kept, and nothing is allocated.
struct TVerifiedPairs {
    static constexpr size_t kWays = 8;
    // Each set holds kWays digests of 32 octets. For example, 64 KiB of memory would give 65536 /
    // 256 = 256 sets.
    static constexpr size_t kSets = kSignatureMemoryBytes / (kWays * kPairDigestSize);
    std::mutex Lock;
    TPairDigest Slots[kSets][kWays] = {};
    uint8_t Used[kSets] = {};    // ways filled, from way 0 on
    uint8_t Oldest[kSets] = {};  // the way a full set gives up next
    size_t Held = 0;

    static size_t SetOf(const TPairDigest& D) {
        // The first two digest octets are read as a big-endian 16-bit number. For example,
        // 0x01,0x02 gives 258, reduced modulo kSets.
        return (static_cast<size_t>(D[0]) << 8 | D[1]) % kSets;
    }
    bool Holds(const TPairDigest& D) const {
        const size_t set = SetOf(D);
        for (size_t way = 0; way < Used[set]; ++way)
            if (Slots[set][way] == D) return true;
        return false;
    }
    void Add(const TPairDigest& D) {
        if (Holds(D)) return;
        const size_t set = SetOf(D);
        // Ways fill in order from 0, so the first overwrite in a full set hits way 0, the oldest
        // entry.
        if (Used[set] < kWays) {
            Slots[set][Used[set]++] = D;
            ++Held;
            return;
        }
        // Held is not raised on overwrite, so it never exceeds kSets × kWays.
        Slots[set][Oldest[set]] = D;
        // Oldest advances round-robin. After way 7 is replaced, way 0 is next again, which keeps
        // the order first in, first out.
        Oldest[set] = static_cast<uint8_t>((Oldest[set] + 1) % kWays);
    }
};
// This also requires kSignatureMemoryBytes to be an exact multiple of kWays × kPairDigestSize.
static_assert(sizeof(TVerifiedPairs::Slots) == kSignatureMemoryBytes);

TVerifiedPairs& VerifiedPairs() {
    // One table, created on first use, is shared by every store in the process.
    static TVerifiedPairs pairs;
    return pairs;
}

// The SHA-256 of both lengths (8 octets each) and both DERs.
TPairDigest PairDigest(std::string_view Cert, std::string_view Issuer) {
    crypto::TSHA256 hash;
    for (const uint64_t size : {uint64_t(Cert.size()), uint64_t(Issuer.size())}) {
        uint8_t octets[8];
        // Each length is written as 8 big-endian octets ahead of the DERs, so the split between
        // them is fixed. ("ab","c") and ("a","bc") therefore hash differently.
        for (size_t i = 0; i < 8; ++i) octets[i] = static_cast<uint8_t>(size >> (56 - 8 * i));
        hash.HashData(octets, sizeof octets);
    }
    hash.HashData(Cert.data(), static_cast<int64_t>(Cert.size()));
    hash.HashData(Issuer.data(), static_cast<int64_t>(Issuer.size()));
    TPairDigest digest;
    hash.Done(digest.data());
    return digest;
}

}  // namespace

bool store::VerifySignatureOnce(TASN1Struct* Cert, TASN1Struct* Issuer, const pubkey::TIFPublicKey* IssuerRSAKey,
                                std::string_view Der, std::string* Pair) {
    if (Pair) Pair->clear();
    // Without both certificates nothing is hashed or remembered, and the signature is simply
    // verified.
    if (!Cert || !Issuer) return VerifyCertSignatureWith(Cert, Issuer, IssuerRSAKey, Der);
    TPairDigest digest;
    try {
        // A caller-supplied DER is hashed as the certificate's encoding, which saves re-encoding
        // it. It must therefore be the same bytes Cert encodes to.
        const std::string certDer = Der.empty() ? Cert->ToDER() : std::string();
        const std::string_view cert = Der.empty() ? std::string_view(certDer) : Der;
        // A certificate that issued itself: the issuer's part is the certificate again.
        const std::string issuerDer = Issuer == Cert ? std::string() : Issuer->ToDER();
        digest = PairDigest(cert, Issuer == Cert ? cert : std::string_view(issuerDer));
    } catch (const platform::Exception&) {
        // An encoding failure falls back to an unremembered verification.
        return VerifyCertSignatureWith(Cert, Issuer, IssuerRSAKey, Der);
    }
    TVerifiedPairs& pairs = VerifiedPairs();
    {
        std::lock_guard<std::mutex> g(pairs.Lock);
        // The lock covers only the lookup. Two threads may verify the same pair at once, and a hit
        // returns true with Pair left empty.
        if (pairs.Holds(digest)) return true;
    }
    // A fresh success is not stored here. Its digest goes back through Pair, and the pair is
    // remembered only when the caller passes it to RememberSignature.
    if (!VerifyCertSignatureWith(Cert, Issuer, IssuerRSAKey, Der)) return false;
    if (Pair) Pair->assign(digest.begin(), digest.end());
    return true;
}

void store::RememberSignature(const std::string& Pair) {
    // An empty Pair, left by a hit, a failure or a null argument, is ignored, as is any other
    // length.
    if (Pair.size() != kPairDigestSize) return;
    TPairDigest digest;
    std::memcpy(digest.data(), Pair.data(), kPairDigestSize);
    TVerifiedPairs& pairs = VerifiedPairs();
    std::lock_guard<std::mutex> g(pairs.Lock);
    pairs.Add(digest);
}

TSignatureMemoryUse store::SignatureMemoryUse() {
    TVerifiedPairs& pairs = VerifiedPairs();
    std::lock_guard<std::mutex> g(pairs.Lock);
    // Reports the number of held digests and their bytes. Overwritten entries are not counted
    // twice.
    return {pairs.Held, pairs.Held * kPairDigestSize};
}

bool store::SignatureRemembered(std::string_view CertDer, std::string_view IssuerDer) {
    // The DERs must be the same bytes hashed at remembering time, or the lookup misses.
    const TPairDigest digest = PairDigest(CertDer, IssuerDer);
    TVerifiedPairs& pairs = VerifiedPairs();
    std::lock_guard<std::mutex> g(pairs.Lock);
    return pairs.Holds(digest);
}

// ---------------------------------------------------------------- issuer search

bool TX509TrustedCertificates::FindIssuer(TASN1Struct* Cert, TASN1Struct*& IssuerSlot) {
    // Each top-level search starts with an empty store list, so every chained store may be asked
    // once.
    std::vector<const void*> stores;
    return FindIssuerIn(Cert, IssuerSlot, stores);
}

bool TX509TrustedCertificates::FindIssuerIn(TASN1Struct* Cert, TASN1Struct*& IssuerSlot,
                                            std::vector<const void*>& Stores) {
    IssuerSlot = nullptr;
    if (Contains(Stores, this)) return false;
    Stores.push_back(this);
    TASN1Struct* issuerName;
    if (LocateIssuerField(Cert, issuerName) != E_OK) return false;
    // FSubjects indexes stored certificates by the DER of their subject name, so only certificates
    // named as Cert's issuer are tried.
    auto [from, to] = FSubjects.equal_range(issuerName->ToDER());
    std::optional<TSubjectSide> subjectSide;
    for (auto it = from; it != to; ++it) {
        // An index entry whose certificate is gone yields null and is skipped.
        TASN1Struct* candidate = Certs(it->second);
        if (!candidate) continue;
        // The candidate's subject is Cert's issuer name (the index's key):
        // the issuer relation asks only the key usage and identifiers,
        // which the candidate's facts keep.
        std::vector<const void*> here{FTrustedCACertificates};
        const TIssuerFacts* facts = StoredFactsOf(candidate, here);
        bool issued;
        if (!facts) {
            // Without stored facts, the full issuer relation is evaluated.
            issued = IsIssuerOf(Cert, candidate);
        } else if (candidate == Cert) {
            // A stored certificate met as its own candidate.
            if (facts->SelfIssued < 0) facts->SelfIssued = IsIssuerOf(Cert, Cert) ? 1 : 0;
            issued = facts->SelfIssued == 1;
        } else {
            if (!subjectSide) subjectSide = ReadSubjectSide(Cert);
            issued = SidesAgree(*subjectSide, facts->Side);
        }
        if (!issued) continue;
        // A candidate equal to Cert ends the search with no issuer. The chained store is not asked
        // then.
        if (ASN1StructEquals(candidate, Cert)) return false;
        IssuerSlot = candidate;
        return true;
    }
    // After no local candidate issued Cert, the chained store searches with the same list, so a
    // store cycle ends.
    return FTrustedCACertificates && FTrustedCACertificates->FindIssuerIn(Cert, IssuerSlot, Stores);
}

// ---------------------------------------------------------------- path validation

bool TX509TrustedCertificates::ValidatePath(TASN1Struct* Cert, TCertStatusCode& Status, bool AllowExpired,
                                            TPathNameConstraints* NameConstraints, TPolicyList* PolicySet,
                                            TPolicyMappings* PolicyMappings) {
    std::vector<const void*> stores;
    // The walk begins with no preset issuer and an empty store list.
    return ValidatePathIn(Cert, nullptr, Status, AllowExpired, NameConstraints, PolicySet, PolicyMappings, stores);
}

bool TX509TrustedCertificates::ValidatePathIn(TASN1Struct* Cert, TASN1Struct* Issuer, TCertStatusCode& Status,
                                              bool AllowExpired,
                                              TPathNameConstraints* NameConstraints, TPolicyList* PolicySet,
                                              TPolicyMappings* PolicyMappings, std::vector<const void*>& Stores) {
    // Adding this store before the walk keeps the recursive call to the chained store from coming
    // back here.
    Stores.push_back(this);
    auto fail = [&](TCertStatusCode Code) {
        Status = Code;
        return false;
    };
    // depth counts issuers accepted so far; 0 is Cert's direct issuer. mappingDepth is the depth
    // of the first issuer with policy mappings, or -1 while none has been seen.
    int32_t depth = 0, mappingDepth = -1;
    TASN1Struct* current = Cert;
    // Certificates already on the path: cross-certified pairs and loops end.
    std::vector<const void*> visited{Cert};
    // The netscape-cert-type of the current certificate.
    TASN1NodeRef currentType = ExtensionValue(Cert, "2.16.840.1.113730.1.1");
    // The current certificate is no CA: it may stand on the path only as its
    // top, a certificate trusted for itself (nothing in reach issued it).
    bool currentNotCA = false;
    for (;;) {
        // A preset Issuer is used only for the first step. Later steps search the stores.
        TASN1Struct* issuer = std::exchange(Issuer, nullptr);
        std::vector<const void*> searched;
        // No issuer in reach means current is the top of the path in this store.
        if (!issuer && !FindIssuerIn(current, issuer, searched)) break;
        // A certificate that is its own issuer is a trust anchor, and the path is accepted at
        // once.
        if (ASN1StructEquals(issuer, current)) {
            Status = crcOK;
            return true;
        }
        // Meeting a certificate already on the path ends the walk as if the top were reached.
        if (Contains(visited, issuer)) break;
        visited.push_back(issuer);
        // The previous issuer was no CA, yet it has an issuer of its own, so it cannot stand
        // inside the path.
        if (currentNotCA) return fail(crcConstraintFault);

        // Validity is checked against the current time adjusted by the store's offset from GMT.
        // AllowExpired skips only that check, never revocation.
        if (IsRevoked(issuer) || (!AllowExpired && !CheckValidityNow(issuer, FHoursOffsetFromGMT)))
            return fail(crcCAExpiredOrRevoked);

        std::vector<const void*> owners;
        std::shared_ptr<const TIssuerFacts> read;
        const TIssuerFacts* facts = StoredFactsOf(issuer, owners);
        // Facts of a certificate not held in any store are read here, and `read` keeps them alive
        // for this step.
        if (!facts) facts = (read = ReadIssuerFacts(issuer)).get();

        if (facts->BasicConstraints && !BasicConstraintsAllow(facts->BasicConstraints.Get(), depth))
            return fail(crcConstraintFault);

        // Name constraints are only collected here. The caller checks them later through Check.
        if (NameConstraints && facts->NameConstraints) NameConstraints->Add(issuer);

        // A keyUsage without keyCertSign refuses the issuer. A missing keyUsage does not.
        if (facts->KeyUsage && !(FirstBits(facts->KeyUsage.Get()) & 0x04)) return fail(crcInvalidKeyUsage);

        if (currentType) {
            uint8_t type = FirstBits(currentType.Get());
            // Only a type with a bit above the low four is checked, and only when the issuer has a
            // type too. 0xC0 needs 0x04 in the issuer, 0x20 needs 0x02, and 0x10 needs 0x01.
            if (type > 15 && facts->NetscapeCertType) {
                uint8_t ca = FirstBits(facts->NetscapeCertType.Get());
                if (((type & 0xC0) && !(ca & 0x04)) || ((type & 0x20) && !(ca & 0x02)) ||
                    ((type & 0x10) && !(ca & 0x01)))
                    return fail(crcInvalidKeyUsage);
            }
        }

        // Policies and mappings are processed only when the caller passes both lists.
        if (PolicyMappings && PolicySet) {
            if (const TASN1NodeRef& maps = facts->PolicyMappings) {
                if (!IsUniversal(maps.Get(), 16, true)) return fail(crcSyntax);
                for (int32_t i = 0; i < CountOf(maps.Get()); ++i) {
                    TASN1Struct* m = ItemOf(maps.Get(), i);
                    TASN1Struct *from = ItemOf(m, 0), *to = ItemOf(m, 1);
                    if (CountOf(m) != 2 || !IsUniversal(from, 6, false) || !IsUniversal(to, 6, false))
                        return fail(crcSyntax);
                    (*PolicyMappings)[to->ContentAsOID()] = from->ContentAsOID();
                    if (mappingDepth < 0) mappingDepth = depth;
                }
            }
            if (const TASN1NodeRef& policies = facts->Policies) {
                TPolicyList own;
                // The result is not tested: own holds whatever OIDs were read before any malformed
                // entry.
                PolicyOIDs(policies.Get(), own);
                // A set that is only anyPolicy adopts this issuer's policies in full.
                if (PolicySet->size() == 1 && PolicySet->front() == kAnyPolicy) {
                    *PolicySet = own;
                } else {
                    // Walking from the end lets erase remove entries without shifting those still
                    // to visit. For example, with set {A}, mapping A→B and own {B}, A becomes B;
                    // an entry reaching nothing in own is dropped.
                    for (size_t i = PolicySet->size(); i-- > 0;) {
                        std::string reached;
                        if (FollowMappings((*PolicySet)[i], *PolicyMappings,
                                           [&](const std::string& p) { return Has(own, p); }, &reached))
                            (*PolicySet)[i] = reached;
                        else
                            PolicySet->erase(PolicySet->begin() + static_cast<std::ptrdiff_t>(i));
                    }
                }
                // An issuer listing policies that leaves no acceptable policy fails the path. An
                // issuer without a policies extension leaves the set as it is.
                if (PolicySet->empty()) return fail(crcPolicyNotAccepted);
            }
            const bool critical = facts->PolicyConstraintsCritical;
            if (const TASN1NodeRef& pc = facts->PolicyConstraints) {
                int32_t n = CountOf(pc.Get());
                TASN1Struct* inhibit = nullptr;
                bool malformed = false;
                // A single item is read as inhibitPolicyMapping only when it has context tag 1.
                // Otherwise it is ignored.
                if (n == 1) {
                    if (IsContext(ItemOf(pc.Get(), 0), 1)) inhibit = ItemOf(pc.Get(), 0);
                } else if (n == 2) {
                    if (IsContext(ItemOf(pc.Get(), 1), 1)) inhibit = ItemOf(pc.Get(), 1);
                    else malformed = true;
                } else {
                    malformed = true;
                }
                // An unexpected shape fails only a critical extension. A non-critical one is
                // passed over.
                if (malformed && critical) return fail(crcSyntax);
                // The inhibit count matters only once some issuer has mapped policies.
                if (inhibit && mappingDepth >= 0) {
                    std::string_view c = inhibit->Contents();
                    int64_t skip = 0;
                    for (char o : c.substr(0, std::min<size_t>(c.size(), 4)))
                        skip = (skip << 8) | static_cast<uint8_t>(o);
                    // The first four octets are read big-endian. For example, with mappings first
                    // at depth 1, an issuer at depth 3 with count 1 fails, because 1 < 3 − 1.
                    if (skip < depth - mappingDepth) return fail(crcConstraintFault);
                }
            }
        }
        current = issuer;
        currentType = facts->NetscapeCertType;
        // The issuer just accepted becomes current. Its type and CA status are checked against the
        // next issuer found above it.
        currentNotCA = !facts->ActsAsCA;
        ++depth;
    }
    // From the top reached here, the chained store may continue the path. It never accepts expired
    // issuers and gathers no constraints or policies.
    if (FTrustedCACertificates && !Contains(Stores, FTrustedCACertificates) &&
        FTrustedCACertificates->ValidatePathIn(current, nullptr, Status, false, nullptr, nullptr, nullptr, Stores))
        return true;
    // This also replaces any status left by a failed chained attempt. Accepting at least one
    // issuer here is enough for crcOK.
    Status = depth > 0 ? crcOK : crcCANotTrusted;
    return depth > 0;
}

// ---------------------------------------------------------------- signatures and policies

bool TX509TrustedCertificates::CheckSignedBy(TASN1Struct* Cert, TASN1Struct* Issuer) {
    // The cheaper issuer relation is checked first, and the signature is verified only when it
    // holds.
    return IsIssuerOf(Cert, Issuer) && CheckSignedByFound(Cert, Issuer);
}

bool TX509TrustedCertificates::CheckSignedByFound(TASN1Struct* Cert, TASN1Struct* Issuer, std::string_view Der,
                                                  std::string* Pair) {
    double notBefore, notAfter, issuerBefore, issuerAfter;
    // An issuer whose validity ended before the certificate's began cannot have signed it, and
    // unreadable validity also refuses.
    if (ExtractValidity(Cert, notBefore, notAfter) != E_OK ||
        ExtractValidity(Issuer, issuerBefore, issuerAfter) != E_OK || notBefore > issuerAfter)
        return false;
    // The signature check reads the algorithm (SHA-1 DSA and ECDSA, or RSA
    // with readable parameters) and the issuer's key; an issuer whose key no
    // extractor reads verifies nothing.
    if (SignedWithNR(Cert)) return false;
    // The RSA key comes from the stored facts when the issuer is held in a store, so it is parsed
    // once per issuer.
    return VerifySignatureOnce(Cert, Issuer, StoredRSAKeyOf(Issuer), Der, Pair);
}

const pubkey::TIFPublicKey* TX509TrustedCertificates::StoredRSAKeyOf(TASN1Struct* Issuer) {
    std::vector<const void*> owners;
    const TIssuerFacts* facts = StoredFactsOf(Issuer, owners);
    if (!facts) return nullptr;
    // The flag is set before the attempt, so a key that fails to extract is never retried and
    // stays null.
    if (!facts->RSAKeyRead) {
        facts->RSAKeyRead = true;
        auto key = std::make_unique<pubkey::TIFPublicKey>();
        if (Guarded([&] { return ExtractCertRSAKey(Issuer, *key, true); }, E_SYNTAX) == E_OK)
            facts->RSAKey = std::move(key);
    }
    return facts->RSAKey.get();
}

bool TX509TrustedCertificates::CheckPolicies(TASN1Struct* Cert, const TPolicyMappings& PolicyMappings,
                                             const TPolicyList& PolicySet) {
    TX509Extension ext;
    int32_t r = FindCertExtension(Cert, "2.5.29.32", ext);
    // A version 3 certificate without extensions carries no policies, as a version 1 one.
    if (r == E_NOT_SUPPORTED || r == E_NOT_PRESENT || (r == E_SYNTAX && LacksExtensionsField(Cert)))
        return FRequiredPolicies.empty();
    TPolicyList own;
    // Any other lookup error, or a malformed policy list, rejects the certificate.
    if (r != E_OK || !PolicyOIDs(ext.ExtnValue.Get(), own)) return false;
    for (const std::string& required : FRequiredPolicies) {
        bool found = std::any_of(own.begin(), own.end(), [&](const std::string& p) {
            // Each required policy must be reached from one of the certificate's policies through
            // the mappings.
            return FollowMappings(p, PolicyMappings, [&](const std::string& q) { return q == required; });
        });
        if (!found) return false;
    }
    // A set other than the single anyPolicy also needs one of the certificate's policies to map
    // into it.
    if (!(PolicySet.size() == 1 && PolicySet.front() == kAnyPolicy)) {
        bool inSet = std::any_of(own.begin(), own.end(), [&](const std::string& p) {
            return FollowMappings(p, PolicyMappings, [&](const std::string& q) { return Has(PolicySet, q); });
        });
        if (!inSet) return false;
    }
    // A critical policies extension is refused unless OnCertPolicy sets accept. The handler may
    // also refuse a non-critical one.
    bool accept = !ext.Critical;
    if (OnCertPolicy) OnCertPolicy(this, Cert, PolicyMappings, accept);
    return accept;
}

}  // namespace x509
