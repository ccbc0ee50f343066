// CRLs in the trusted store: which lists are accepted and which stored list
// each replaces (full and delta lists per issuer and scope), whether a
// certificate is revoked (directly, or through an indirect list), the lists
// a certificate issued, and lists issued here when a certificate is revoked.
#include <algorithm>

#include "platform/Clock.h"
#include "x509/PkixCrl.h"
#include "x509/TrustedCertificates.h"
#include "x509/X509BaseInternal.h"

namespace x509 {

using namespace detail;

namespace {

constexpr const char* kCertificateIssuer = "2.5.29.29";
constexpr const char* kReasonCode = "2.5.29.21";

// A delta list names a base below its own number; absent numbers read -1.
bool IsDelta(int64_t Number, int64_t Base) { return Base >= 0 && Base < Number; }

// The ReasonFlags bits (first octet in the low byte) of a reason code.
uint16_t ReasonMask(uint8_t Reason) {
    switch (Reason) {
        case 1: return 0x40;
        case 2: return 0x20;
        case 3: return 0x10;
        case 4: return 0x08;
        case 5: return 0x04;
        case 6: return 0x02;
        case 8: return kAllReasons;
        default: return 0;
    }
}

// Does the entry Entry of CRL, issued by the stored CrlIssuer for a
// certificate whose issuer is Issuer, revoke Cert as an indirect list? The
// entry must name Cert's issuer in its certificateIssuer (the last
// directoryName decides), and a distribution point of Cert (or, when it has
// none, of Issuer) must name CrlIssuer as its cRLIssuer.
bool RevokesIndirectly(TASN1Struct* Cert, TASN1Struct* Issuer, TASN1Struct* CrlIssuer, TASN1Struct* CRL,
                       int32_t Entry) {
    TX509RevokedCertificate e;
    TX501Name certIssuer;
    if (ExtractRevokedEntry(CRL, Entry, e) != E_OK || ExtractIssuerName(Cert, certIssuer) < 0) return false;
    bool named = false;
    for (int32_t i = 0; i < e.ExtensionCount(); ++i) {
        if (e.Extensions(i).ExtnID != kCertificateIssuer) continue;
        TX509GeneralNames names;
        if (InterpretGeneralNames(e.Extensions(i).ExtnValue.Get(), names) < 0) return false;
        for (const TX509GeneralName& g : names)
            if (g.kind == gnDirectoryName) named = SameX501Name(g.directoryName, certIssuer);
    }
    if (!named) return false;
    TX509CRLDistPoints points;
    ExtractCRLDistributionPoints(Cert, points);
    if (points.empty()) ExtractCRLDistributionPoints(Issuer, points);
    TX501Name crlIssuer;
    if (ExtractSubjectName(CrlIssuer, crlIssuer, true, 13) < 0) return false;
    for (const TX509DistributionPoint& p : points)
        for (const TX509GeneralName& g : p.cRLIssuer)
            if (g.kind == gnDirectoryName && SameX501Name(g.directoryName, crlIssuer)) return true;
    return false;
}

// Does entry Entry of CRL carry the reason removeFromCRL? Such an entry
// (of a delta list) tells that a certificate left the base list: it never
// revokes.
bool RemovesFromList(TASN1Struct* CRL, int32_t Entry) {
    TX509RevokedCertificate e;
    if (ExtractRevokedEntry(CRL, Entry, e) != E_OK) return false;
    for (int32_t i = 0; i < e.ExtensionCount(); ++i) {
        const TX509Extension& x = e.Extensions(i);
        TASN1Struct* v = x.ExtnValue.Get();
        if (x.ExtnID == kReasonCode && IsUniversal(v, 10, false) && v->Contents() == std::string_view("\x08", 1))
            return true;
    }
    return false;
}

// The stored list that revokes Cert and the index of its entry; false when
// no stored list does. Both queries of revocation take this one rule, so
// that the entry is found for every certificate that counts as revoked.
bool RevokingList(TX509TrustedCertificates& Store, TASN1Struct* Cert, TASN1Struct*& CRL, int32_t& Entry) {
    TASN1Struct* issuer = nullptr;
    if (!Cert || Store.CRLCount() == 0 || !Store.FindIssuer(Cert, issuer) || !issuer) return false;
    for (int32_t i = 0; i < Store.CRLCount(); ++i) {
        TASN1Struct* s = Store.CRLs(i);
        int32_t e = FindRevokedEntry(Cert, s);
        if (e < 0 || RemovesFromList(s, e)) continue;
        TASN1Struct* c = Store.FindCRLIssuer(s);
        if (!c) continue;
        if (ASN1StructEquals(c, issuer) || RevokesIndirectly(Cert, issuer, c, s, e)) {
            CRL = s;
            Entry = e;
            return true;
        }
    }
    return false;
}

// The position of the first stored list of CA whose scope equals IDP; -1 when none.
int32_t FindStoredCRLForDistPoint(TX509TrustedCertificates& Store, TASN1Struct* CA,
                                  const TX509issuingDistributionPoint& IDP) {
    for (int32_t i = 0; i < Store.CRLCount(); ++i) {
        TASN1Struct* s = Store.CRLs(i);
        TX509issuingDistributionPoint idp;
        if (!IsCRLIssuerOf(s, CA) || ExtractIssuingDistributionPoint(s, idp) < 0) continue;
        if (CompareIssuingDistPoints(idp, IDP) == 0) return i;
    }
    return -1;
}

}  // namespace

int32_t TX509TrustedCertificates::AddCRL(TASN1Struct* CRL, TCertStatusCode& Status) {
    TStoreLockGuard lock(FLock);
    Status = crcSyntax;
    TASN1Struct* sequence = CRLSequence();
    if (!CRL || !sequence) return -1;
    // 1: already stored.
    if (int32_t i = IndexOfCRL(CRL); i >= 0) {
        Status = crcOK;
        return i;
    }
    // 2: the issuing CA: stored, not revoked, valid now, on a sound path.
    TASN1Struct* ca = FindCRLIssuer(CRL);
    if (!ca) {
        Status = crcCANotTrusted;
        return -1;
    }
    if (IsRevoked(ca)) {
        Status = crcRevoked;
        return -1;
    }
    if (!CheckValidityNow(ca, FHoursOffsetFromGMT)) {
        Status = crcExpired;
        return -1;
    }
    TCertStatusCode path = crcOK;
    ValidatePath(ca, path, false);
    if (path != crcOK && path != crcCANotTrusted) {
        Status = path;
        return -1;
    }
    // A list that its issuer did not sign would let anyone revoke, or
    // replace the issuer's own list by one with fewer entries.
    const std::string der = CRL->ToDER();
    if (!VerifyCRLSignatureWith(CRL, ca, StoredRSAKeyOf(ca), der)) {
        Status = crcInvalidSignature;
        return -1;
    }
    // 3: its scope and numbers.
    int32_t position = CRLCount();
    TX509issuingDistributionPoint idp;
    if (ExtractIssuingDistributionPoint(CRL, idp) < 0) return -1;
    const int64_t number = ExtractCRLNumber(CRL), base = ExtractDeltaCRLIndicator(CRL);
    if (base > number) return position;
    // 4, 5: the stored lists of the same CA that it supersedes or that supersede it.
    Status = crcOK;
    const bool delta = IsDelta(number, base);
    bool baseFound = !delta;
    for (int32_t i = 0; i < CRLCount(); ++i) {
        TASN1Struct* s = CRLs(i);
        if (!IsCRLIssuerOf(s, ca)) continue;
        const int64_t n = ExtractCRLNumber(s), b = ExtractDeltaCRLIndicator(s);
        const bool storedDelta = IsDelta(n, b);
        TX509issuingDistributionPoint stored;
        ExtractIssuingDistributionPoint(s, stored);
        // Only a list of the same scope supersedes: one of another scope
        // holds other entries, and both are kept.
        const bool sameScope = CompareIssuingDistPoints(stored, idp) == 0;
        if (!storedDelta) {
            baseFound = baseFound || n == base;
            if (sameScope && n >= number) {
                Status = crcSuperseeded;
                position = i;
                break;
            }
        } else if (sameScope && delta && n >= number) {
            Status = crcSuperseeded;
            position = i;
            break;
        }
        if (storedDelta == delta && n < number && CompareIssuingDistPoints(stored, idp) >= 0) {
            position = i;
            break;
        }
    }
    // 6: a delta list needs its base.
    if (delta && Status != crcSuperseeded && !baseFound) {
        Status = crcBaseNotFound;
        return -1;
    }
    // 7: stored, appended or in place of the list it replaces.
    if (Status == crcOK) {
        if (position == CRLCount()) {
            // An untyped copy, decoded straight into its place.
            asn1::PASN1Struct slot = ASN1AddNewItem(sequence, asn1::clsUniversal, true, 16);
            bool whole = false;
            try {
                whole = ASN1DecodeDER(der, *slot) == static_cast<int32_t>(der.size());
            } catch (const platform::Exception&) {
            }
            if (!whole) {
                sequence->DeleteItem(sequence->ItemCount() - 1);
                Status = crcSyntax;
                return -1;
            }
        } else {
            TASN1NodeRef copy(DecodeWhole(der));
            if (!copy) {
                Status = crcSyntax;
                return -1;
            }
            if (!ASN1StructEquals(CRLs(position), copy.Get())) CRLs(position)->AssignStruct(copy.Get());
        }
        sequence->CalculateLength();
        FModified = true;
        if (!Updating()) {
            UpdateCertList();
            NotifyConsumers();
        }
    }
    return position;
}

bool TX509TrustedCertificates::IsRevoked(TASN1Struct* Cert) {
    TASN1Struct* crl;
    int32_t entry;
    return RevokingList(*this, Cert, crl, entry);
}

bool TX509TrustedCertificates::FindRevocation(TASN1Struct* Cert, TX509RevokedCertificate& Entry) {
    TASN1Struct* crl;
    int32_t entry;
    if (!RevokingList(*this, Cert, crl, entry)) return false;
    ExtractRevokedEntry(crl, entry, Entry);
    return true;
}

int32_t TX509TrustedCertificates::CollectCRLs(TASN1Struct* Cert, TASN1NodeRef& List) {
    TASN1Struct* list = nullptr;
    asn1::ASN1NewNode(list, asn1::clsUniversal, true, 16);
    int32_t count = 0;
    for (int32_t i = 0; i < CRLCount(); ++i)
        if (Cert && IsCRLIssuerOf(CRLs(i), Cert)) {
            asn1::ASN1AddItemCopy(list, CRLs(i));
            ++count;
        }
    list->CalculateLength();
    List = list;
    return count;
}

bool TX509TrustedCertificates::RevokeCertificate(TASN1Struct* Cert, uint8_t Reason, TASN1Struct* CACert,
                                                 pubkey::IMPPrivateKey* PrivateKey, double NextUpdate,
                                                 double InvalidityDate, const std::string& HoldInstruction) {
    TStoreLockGuard lock(FLock);
    // 1: the certificate's serial and its CA; a refresh names the CA.
    std::string serial;
    TASN1Struct* ca = CACert;
    if (Cert) {
        platform::Assert(ExtractSerialNumber(Cert, serial) == E_OK, "Assertion failure", "TrustedCertificatesCrl");
        if (!ca) FindIssuer(Cert, ca);
    }
    platform::Assert(ca != nullptr, "Assertion failure", "TrustedCertificatesCrl");
    // 2, 3: the CA's distribution points that cover the reason.
    TX509issuingDistributionPoints points;
    if (ExtractDistPointsForReasons(ca, ReasonMask(Reason), points) == 0) return false;
    // 4: numbers go on from the CA's highest.
    int64_t number = 1;
    for (int32_t i = 0; i < CRLCount(); ++i)
        if (IsCRLIssuerOf(CRLs(i), ca)) number = std::max(number, ExtractCRLNumber(CRLs(i)) + 1);
    const double offset = FHoursOffsetFromGMT / 24;
    const double now = platform::Now() - offset;
    // 5: one list per distribution point.
    bool ok = true;
    for (const TX509issuingDistributionPoint& point : points) {
        TX509RevokedCertificates entries;
        int64_t base = number;
        const int32_t at = FindStoredCRLForDistPoint(*this, ca, point);
        if (at >= 0) {
            // Its entries stay; a delta list keeps its base, a full one stays full.
            ExtractRevokedCertificates(CRLs(at), entries);
            const int64_t b = ExtractDeltaCRLIndicator(CRLs(at));
            if (IsDelta(ExtractCRLNumber(CRLs(at)), b)) base = b;
        }
        if (Cert) {
            int32_t k = 0;
            while (k < entries.Count() && entries.Items(k).UserCertificate != serial) ++k;
            if (k == entries.Count()) entries.Add();
            TX509RevokedCertificate& e = entries.Items(k);
            e = TX509RevokedCertificate();
            e.UserCertificate = serial;
            e.RevocationDate = now;
            e.SetReason(Reason);
            if (InvalidityDate != 0) e.SetInvalidityDate(InvalidityDate - offset);
            e.SetHoldInstruction(HoldInstruction);
        }
        TASN1Struct* crl = nullptr;
        ComposeCRL(crl, ca, entries, point, base, number, NextUpdate == 0 ? 0 : NextUpdate - offset, now);
        ++number;
        if (!SignCertificateList(crl, PrivateKey, ca)) {
            ASN1FreeAndNil(crl);
            ok = false;
            continue;
        }
        if (at >= 0) {
            CRLs(at)->AssignStruct(crl);
            CRLSequence()->CalculateLength();
            FModified = true;
            if (!Updating()) {
                UpdateCertList();
                NotifyConsumers();
            }
        } else {
            TCertStatusCode status;
            AddCRL(crl, status);
            ok = ok && status == crcOK;
        }
        ASN1FreeAndNil(crl);
    }
    return ok;
}

int32_t TX509TrustedCertificates::IndexOfCRL(TASN1Struct* CRL) {
    for (int32_t i = 0; i < CRLCount(); ++i)
        if (asn1::ASN1StructEquals(CRLs(i), CRL)) return i;
    return -1;
}

TASN1Struct* TX509TrustedCertificates::FindCRLIssuer(TASN1Struct* CRL) {
    for (int32_t i = 0; i < CertCount(); ++i)
        if (IsCRLIssuerOf(CRL, Certs(i))) return Certs(i);
    return nullptr;
}

}  // namespace x509
