// The toolkit's revocation lists: their extensions and numbers, issuing
// distribution points, the entries of a certificate, and a new list composed
// for an issuer.
#include <algorithm>
#include <limits>

#include "x509/X509Base.h"
#include "x509/X509BaseInternal.h"

namespace x509 {

using namespace asn1;
using namespace detail;

namespace {

// Dotted identifiers of the standard CRL and entry extensions handled here; the authority key
// identifier and issuer alternative name are written with inline identifiers in ComposeCRL.
constexpr const char* kReasonCode = "2.5.29.21";
constexpr const char* kHoldInstruction = "2.5.29.23";
constexpr const char* kInvalidityDate = "2.5.29.24";
constexpr const char* kCRLNumber = "2.5.29.20";
constexpr const char* kDeltaCRLIndicator = "2.5.29.27";
constexpr const char* kIssuingDistributionPoint = "2.5.29.28";

// Drops zero octets from the front but keeps the last one, so 00 00 85 gives 85 and 00 00 gives
// 00; serials then compare equal whatever sign padding they carry.
std::string_view WithoutLeadingZeros(std::string_view c) {
    while (c.size() > 1 && c[0] == '\0') c.remove_prefix(1);
    return c;
}

// The revokedCertificates of a list: the universal SEQUENCE among the
// TBSCertList items 3 to 5; nil when there is none.
TASN1Struct* RevokedList(TASN1Struct* CRL) {
    // Items 3 to 5 are searched because the optional version and nextUpdate shift the list: a v2
    // list with nextUpdate has it at 5, a v1 list without nextUpdate at 3; the issuer never lies
    // in this range and the [0] extensions are not universal.
    if (!IsUniversal(CRL, 16, true)) return nullptr;
    TASN1Struct* tbs = ItemOf(CRL, 0);
    if (!IsUniversal(tbs, 16, true)) return nullptr;
    for (int32_t i = 3; i <= 5; ++i)
        if (TASN1Struct* it = ItemOf(tbs, i); IsUniversal(it, 16, true)) return it;
    return nullptr;
}

// UTCTime for the years 1950 to 2049, GeneralizedTime otherwise.
void AddTime(TASN1Struct* Parent, double Time) {
    TASN1Struct* t = nullptr;
    ASN1NewTime(t, Time);
    ASN1AddItemCopy(Parent, t);
    ASN1FreeAndNil(t);
}

// The content octets of a non-negative INTEGER: big-endian, minimal, with a
// leading zero octet when the first would be 0x80 or more.
std::string IntegerOctets(uint64_t Value) {
    // The do-while writes one octet even for 0, giving 00; 200 gives C8, then 00 C8 since the high
    // bit is set; 0x1234 gives 12 34.
    std::string out;
    do {
        out.insert(out.begin(), static_cast<char>(Value & 0xFF));
        Value >>= 8;
    } while (Value);
    if (static_cast<uint8_t>(out[0]) & 0x80) out.insert(out.begin(), '\0');
    return out;
}

std::string SerialOctets(std::string_view Serial) {
    std::string out(WithoutLeadingZeros(Serial));
    // Empty or high-bit serials get a zero octet so the INTEGER stays non-negative: 00 00 85
    // becomes 85, then 00 85.
    if (out.empty() || (static_cast<uint8_t>(out[0]) & 0x80)) out.insert(out.begin(), '\0');
    return out;
}

// A BIT STRING's content octets for 16 reason bits (first octet in the low
// byte), trailing zero bits left out as DER asks.
std::string ReasonBits(uint16_t Reasons) {
    uint8_t first = static_cast<uint8_t>(Reasons & 0xFF), second = static_cast<uint8_t>(Reasons >> 8);
    // Counts an octet's trailing zero bits; the tests below pass it only nonzero octets.
    auto unused = [](uint8_t o) {
        char n = 0;
        while (!(o & 1)) {
            o >>= 1;
            ++n;
        }
        return n;
    };
    // The first octet counts the unused bits, the trailing zeros of the last octet: 0x0006 gives
    // 01 06, and a nonzero high byte serves as the last octet instead.
    if (second) return std::string{unused(second), static_cast<char>(first), static_cast<char>(second)};
    if (first) return std::string{unused(first), static_cast<char>(first)};
    return std::string(1, '\0');
}

int64_t NumberExtension(TASN1Struct* CRL, const char* OID) {
    TX509Extension ext;
    if (FindCRLExtension(CRL, OID, ext) != E_OK) return -1;
    TASN1Struct* v = ext.ExtnValue.Get();
    if (!IsUniversal(v, 2, false)) return -1;
    std::string_view c = v->Contents();
    if (c.empty() || (static_cast<uint8_t>(c[0]) & 0x80)) return -1;
    c = WithoutLeadingZeros(c);
    // After stripping, more than 8 octets, or 8 with the top bit set, do not fit in 63 bits: 01 00
    // gives 256, while 00 80 00 00 00 00 00 00 00 saturates.
    if (c.size() > 8 || (c.size() == 8 && (static_cast<uint8_t>(c[0]) & 0x80)))
        return std::numeric_limits<int64_t>::max();
    uint64_t n = 0;
    for (char o : c) n = n << 8 | static_cast<uint8_t>(o);
    return static_cast<int64_t>(n);
}

TX509Extension NewExtension(std::string_view OID, bool Critical, TASN1Struct* Value) {
    TX509Extension e;
    e.ExtnID = std::string(OID);
    e.ExtnIDName = OIDToName(e.ExtnID);
    e.Critical = Critical;
    e.ExtnValue = Value;
    return e;
}

void AddExtension(TASN1Struct* List, const TX509Extension& Ext) {
    TASN1Struct* n = *ASN1AddNewItem(List, clsUniversal, true, 16);
    ComposeExtension(Ext, n);
}

}  // namespace

// ---------------------------------------------------------------- entries

TX509Extension& TX509RevokedCertificate::Replace(std::string_view OID, const char* Name) {
    // The last extension with this identifier is reused while earlier duplicates stay, and a miss
    // appends one; the reused entry is reset, dropping its old value.
    TX509Extension* e = nullptr;
    for (TX509Extension& x : FExtensions)
        if (x.ExtnID == OID) e = &x;
    if (!e) e = &AddExtension();
    *e = TX509Extension();
    e->ExtnID = std::string(OID);
    e->ExtnIDName = Name;
    // Entry extensions stay non-critical, as other verifiers refuse a list
    // with a critical one they do not handle.
    e->Critical = false;
    return *e;
}

void TX509RevokedCertificate::SetReason(uint8_t Code) {
    TASN1Struct* v = nullptr;
    ASN1NewNode(v, clsUniversal, false, 10);
    v->SetContents(std::string(1, static_cast<char>(Code)));
    Replace(kReasonCode, "id-ce-cRLReason").ExtnValue = v;
}

void TX509RevokedCertificate::SetInvalidityDate(double Date) {
    TASN1Struct* v = nullptr;
    ASN1NewNode(v, clsUniversal, false, 24);
    v->SetContents(FormatGeneralizedTime(Date));
    Replace(kInvalidityDate, "id-ce-invalidityDate").ExtnValue = v;
}

void TX509RevokedCertificate::SetHoldInstruction(std::string_view OID) {
    if (OID.empty()) {
        // Every extension of this identifier is removed, not only the last one that Replace would
        // reuse.
        std::erase_if(FExtensions, [](const TX509Extension& e) { return e.ExtnID == kHoldInstruction; });
        return;
    }
    TASN1Struct* v = nullptr;
    ASN1NewNode(v, clsUniversal, false, 6);
    v->SetContents(DottedToOID(OID));
    Replace(kHoldInstruction, "id-ce-holdInstructionCode").ExtnValue = v;
}

// ---------------------------------------------------------------- list extensions

int32_t FindCRLExtension(TASN1Struct* CRL, std::string_view OID, TX509Extension& Ext) {
    // Returns the first extension with the identifier; any other status from ExtractCRLExtension,
    // such as the list ending or being malformed, ends the search and is passed on unchanged.
    for (int32_t i = 0;; ++i) {
        int32_t r = ExtractCRLExtension(CRL, i, Ext);
        if (r != E_OK) return r;
        if (Ext.ExtnID == OID) return E_OK;
    }
}

int64_t ExtractCRLNumber(TASN1Struct* CRL) { return NumberExtension(CRL, kCRLNumber); }
int64_t ExtractDeltaCRLIndicator(TASN1Struct* CRL) { return NumberExtension(CRL, kDeltaCRLIndicator); }

int32_t ExtractIssuingDistributionPoint(TASN1Struct* CRL, TX509issuingDistributionPoint& IDP) {
    // IDP is reset first and filled only at the end from p, so every failure leaves the defaults:
    // no name, all reasons, all flags false.
    IDP = TX509issuingDistributionPoint();
    TX509Extension ext;
    int32_t r = FindCRLExtension(CRL, kIssuingDistributionPoint, ext);
    if (r != E_OK) return r;
    TASN1Struct* v = ext.ExtnValue.Get();
    if (!IsUniversal(v, 16, true)) return E_SYNTAX;
    TX509issuingDistributionPoint p;
    for (int32_t i = 0; i < CountOf(v); ++i) {
        TASN1Struct* f = v->Item(i);
        if (f->Cls != clsContextSpecific) return E_SYNTAX;
        switch (f->Tag) {
            case 0: {
                TASN1Struct* name = ItemOf(f, 0);
                // The count is tested before name is used, so an empty [0] fails rather than
                // reaching a missing item; its single item is a [0] fullName or a non-empty [1]
                // relative name.
                if (!f->Constructed || CountOf(f) != 1 || name->Cls != clsContextSpecific || !name->Constructed)
                    return E_SYNTAX;
                if (name->Tag == 0) {
                    p.distributionPoint.kind = 0;
                    if (InterpretGeneralNames(name, p.distributionPoint.fullName) < 0) return E_SYNTAX;
                } else if (name->Tag == 1 && CountOf(name) >= 1) {
                    p.distributionPoint.kind = 1;
                    if (RelativeName(name, p.distributionPoint.nameRelativeToCRLIssuer) < 0) return E_SYNTAX;
                } else {
                    return E_SYNTAX;
                }
                break;
            }
            case 1:
            case 2:
            case 4: {
                // These BOOLEANs are implicitly tagged: primitive, one octet, and any nonzero
                // octet counts as true.
                if (f->Constructed || f->Contents().size() != 1) return E_SYNTAX;
                bool set = f->Contents()[0] != 0;
                (f->Tag == 1 ? p.onlyContainsUserCerts : f->Tag == 2 ? p.onlyContainsCACerts : p.indirectCRL) = set;
                break;
            }
            case 3: {
                std::string_view c = f->Contents();
                if (f->Constructed || c.empty()) return E_SYNTAX;
                // Octet 0 is the unused-bit count and is skipped; octets 1 and 2 go to the low and
                // high byte, so 07 80 gives 0x0080 and a lone count octet gives 0.
                p.onlySomeReasons = c.size() >= 2 ? static_cast<uint8_t>(c[1]) : 0;
                if (c.size() >= 3) p.onlySomeReasons |= static_cast<uint16_t>(static_cast<uint8_t>(c[2]) << 8);
                break;
            }
            default: return E_SYNTAX;
        }
    }
    IDP = std::move(p);
    return E_OK;
}

namespace {

// Every field is compared, not only the one chosen by kind, so fields outside the kind must match
// as well.
bool SameGeneralName(const TX509GeneralName& A, const TX509GeneralName& B) {
    return A.kind == B.kind && A.rfc822Name == B.rfc822Name && A.dNSName == B.dNSName &&
           SameX501Name(A.directoryName, B.directoryName) && SameX501Name(A.nameAssigner, B.nameAssigner) &&
           SameX501Name(A.partyName, B.partyName) && A.uniformResourceIdentifier == B.uniformResourceIdentifier &&
           std::equal(A.iPAddress, A.iPAddress + 4, B.iPAddress) && A.ipMask == B.ipMask &&
           A.registeredID == B.registeredID;
}

// Do two distribution points have the same name (or both none)?
bool SamePointName(const TX509DistributionPointName& A, const TX509DistributionPointName& B) {
    // Kinds must match; kind 1 compares relative names, kinds other than 0 and 1 (such as -1, no
    // name) count as equal, and kind 0 needs the same general names in the same order.
    if (A.kind != B.kind) return false;
    if (A.kind == 1) return SameX501Name(A.nameRelativeToCRLIssuer, B.nameRelativeToCRLIssuer);
    if (A.kind != 0) return true;
    return std::equal(A.fullName.begin(), A.fullName.end(), B.fullName.begin(), B.fullName.end(), SameGeneralName);
}

}  // namespace

int32_t CompareIssuingDistPoints(const TX509issuingDistributionPoint& A, const TX509issuingDistributionPoint& B) {
    // Lists of differently named points cover different certificates.
    if (!SamePointName(A.distributionPoint, B.distributionPoint)) return -1;
    if (A.onlyContainsUserCerts != B.onlyContainsUserCerts || A.onlyContainsCACerts != B.onlyContainsCACerts)
        return -1;
    // indirectCRL takes no part in the comparison. For reasons, A 0x0006 against B 0x0086 gives 1;
    // swapped, A has 0x0080 that B lacks, giving -1.
    if (A.onlySomeReasons == B.onlySomeReasons) return 0;
    if (A.onlySomeReasons & ~B.onlySomeReasons) return -1;
    return 1;
}

int32_t ExtractDistPointsForReasons(TASN1Struct* Cert, uint16_t Mask, TX509issuingDistributionPoints& Points) {
    Points.clear();
    TX509CRLDistPoints dps;
    if (ExtractCRLDistributionPoints(Cert, dps) < 0) return 0;
    for (const TX509DistributionPoint& dp : dps) {
        // A point is kept when its reasons include every bit of Mask; one without a reasons field
        // carries 0xFFFE and so passes any Mask within it.
        if ((dp.reasons & Mask) != Mask) continue;
        TX509issuingDistributionPoint p;
        p.distributionPoint = dp.distributionPoint;
        // A point named only by its CRL issuer has no name of its own.
        if (p.distributionPoint.kind == 0 && p.distributionPoint.fullName.empty()) p.distributionPoint.kind = -1;
        // The point takes the issuing-point shape so CompareIssuingDistPoints can weigh it against
        // a list's own point; the other flags stay false.
        p.onlySomeReasons = dp.reasons;
        Points.push_back(std::move(p));
    }
    return static_cast<int32_t>(Points.size());
}

// ---------------------------------------------------------------- entries

int32_t FindRevokedEntry(TASN1Struct* Cert, TASN1Struct* CRL) {
    std::string serial;
    if (ExtractSerialNumber(Cert, serial) != E_OK) return -1;
    TASN1Struct* list = RevokedList(CRL);
    const int32_t n = CountOf(list);
    for (int32_t i = 0; i < n; ++i) {
        // Entries whose first item is not a primitive universal INTEGER are skipped, not failed;
        // the stored serial is compared without its leading zero octets.
        TASN1Struct* s = ItemOf(list->Item(i), 0);
        if (s && s->Cls == clsUniversal && s->Tag == 2 && !s->Constructed &&
            WithoutLeadingZeros(s->Contents()) == serial)
            return i;
    }
    return -1;
}

int32_t ExtractRevokedEntry(TASN1Struct* CRL, int32_t Index, TX509RevokedCertificate& Entry) {
    // Entry is reset first and replaced only on success, so each error return leaves an empty
    // entry.
    Entry = TX509RevokedCertificate();
    TASN1Struct* list = RevokedList(CRL);
    if (!list || Index < 0 || Index >= CountOf(list)) return E_NOT_PRESENT;
    TASN1Struct* e = list->Item(Index);
    TASN1Struct* serial = ItemOf(e, 0);
    if (!IsUniversal(e, 16, true) || CountOf(e) < 2 || CountOf(e) > 3 || !IsUniversal(serial, 2, false) ||
        serial->Contents().empty())
        return E_SYNTAX;
    TX509RevokedCertificate out;
    out.UserCertificate.assign(WithoutLeadingZeros(serial->Contents()));
    if (!ReadTime(e->Item(1), out.RevocationDate)) return E_SYNTAX;
    if (TASN1Struct* exts = ItemOf(e, 2)) {
        if (!IsUniversal(exts, 16, true)) return E_SYNTAX;
        for (int32_t i = 0; i < CountOf(exts); ++i)
            if (InterpretExtension(exts->Item(i), out.AddExtension()) != E_OK) return E_SYNTAX;
    }
    Entry = std::move(out);
    return E_OK;
}

int32_t ExtractRevokedCertificates(TASN1Struct* CRL, TX509RevokedCertificates& List) {
    List.SetCount(0);
    TASN1Struct* list = RevokedList(CRL);
    // No revoked list in a well-formed TBSCertList means a list without entries, E_NOT_PRESENT; a
    // malformed TBSCertList is E_SYNTAX.
    if (!list) return IsUniversal(ItemOf(CRL, 0), 16, true) ? E_NOT_PRESENT : E_SYNTAX;
    TX509RevokedCertificates out;
    for (int32_t i = 0; i < CountOf(list); ++i)
        if (ExtractRevokedEntry(CRL, i, out.Add()) != E_OK) return E_SYNTAX;
    List = std::move(out);
    return E_OK;
}

// ---------------------------------------------------------------- composing

void ComposeCRL(TASN1Struct*& CRL, TASN1Struct* Issuer, const TX509RevokedCertificates& Entries,
                const TX509issuingDistributionPoint& IDP, int64_t BaseNumber, int64_t Number, double NextUpdate,
                double ThisUpdate) {
    // Required: an issuer certificate, 0 <= BaseNumber <= Number, and a readable subject, which
    // becomes the list's issuer name.
    platform::Assert(Issuer != nullptr && BaseNumber >= 0 && Number >= BaseNumber, "Assertion failure", "X509Base");
    TASN1Struct* subject;
    platform::Assert(LocateSubjectField(Issuer, subject) == E_OK, "Assertion failure", "X509Base");
    if (IDP.distributionPoint.kind == 1) throw EX509Base("Not supported");

    // CRL is rebuilt as a SEQUENCE of TBSCertList, signature algorithm and a BIT STRING whose
    // single zero octet means zero unused bits and no signature yet.
    ResetNode(CRL, clsUniversal, true, 16);
    TASN1Struct* tbs = AddConstructed(CRL, clsUniversal, 16);
    AddConstructed(CRL, clsUniversal, 16);             // signatureAlgorithm, set when signing
    AddPrimitive(CRL, clsUniversal, 3, std::string(1, '\0'));  // signature

    // Version 1 (v2) is written because the list always gets extensions; the empty SEQUENCE after
    // it takes the signature position.
    AddPrimitive(tbs, clsUniversal, 2, std::string(1, '\1'));  // v2
    AddConstructed(tbs, clsUniversal, 16);
    ASN1AddItemCopy(tbs, subject);
    AddTime(tbs, ThisUpdate);
    if (NextUpdate != 0) AddTime(tbs, NextUpdate);

    // With no entries the revokedCertificates field is left out rather than written empty.
    if (Entries.Count() > 0) {
        TASN1Struct* list = AddConstructed(tbs, clsUniversal, 16);
        for (int32_t i = 0; i < Entries.Count(); ++i) {
            const TX509RevokedCertificate& e = Entries.Items(i);
            TASN1Struct* entry = AddConstructed(list, clsUniversal, 16);
            AddPrimitive(entry, clsUniversal, 2, SerialOctets(e.UserCertificate));
            AddTime(entry, e.RevocationDate);
            if (e.ExtensionCount() > 0) {
                TASN1Struct* exts = AddConstructed(entry, clsUniversal, 16);
                for (int32_t k = 0; k < e.ExtensionCount(); ++k) AddExtension(exts, e.Extensions(k));
            }
        }
    }

    // The [0] extensions wrapper is always written, as the CRL number always goes into it.
    TASN1Struct* exts = AddConstructed(AddConstructed(tbs, clsContextSpecific, 0), clsUniversal, 16);
    TASN1Struct* v = nullptr;
    std::string keyID;
    // The authority key identifier reuses the issuer's subject key identifier as [0]
    // keyIdentifier; this reader may raise EX509Base, which then leaves ComposeCRL.
    ExtractSubjectKeyIdentifier(Issuer, keyID);
    if (!keyID.empty()) {
        ASN1NewNode(v, clsUniversal, true, 16);
        AddPrimitive(v, clsContextSpecific, 0, keyID);
        AddExtension(exts, NewExtension("2.5.29.35", false, v));
    }
    TX509Extension san;
    // The issuer's subject alternative names become the list's issuer alternative names when there
    // is at least one.
    if (FindCertExtension(Issuer, "2.5.29.17", san) == E_OK && CountOf(san.ExtnValue.Get()) > 0)
        AddExtension(exts, NewExtension("2.5.29.18", false, san.ExtnValue.Get()));
    v = nullptr;
    ASN1NewNode(v, clsUniversal, false, 2);
    // Number 300 is written as 01 2C, in a non-critical cRLNumber.
    v->SetContents(IntegerOctets(static_cast<uint64_t>(Number)));
    AddExtension(exts, NewExtension(kCRLNumber, false, v));
    // A Number above BaseNumber makes this a delta list whose critical deltaCRLIndicator names
    // BaseNumber; equal numbers give a full list.
    if (BaseNumber < Number) {
        v = nullptr;
        ASN1NewNode(v, clsUniversal, false, 2);
        v->SetContents(IntegerOctets(static_cast<uint64_t>(BaseNumber)));
        AddExtension(exts, NewExtension(kDeltaCRLIndicator, true, v));
    }
    // An issuing distribution point that would say nothing is left out: its
    // empty SEQUENCE is not allowed.
    v = nullptr;
    ASN1NewNode(v, clsUniversal, true, 16);
    if (IDP.distributionPoint.kind == 0) {
        TASN1Struct* names = nullptr;
        // The general names are retagged as implicit [0] fullName and placed inside the [0]
        // distributionPoint; kind -1 writes no name.
        ComposeGeneralNames(IDP.distributionPoint.fullName, names);
        names->SetClass(clsContextSpecific);
        names->SetTag(0);
        ASN1AddItemCopy(AddConstructed(v, clsContextSpecific, 0), names);
        ASN1FreeAndNil(names);
    }
    const std::string yes(1, '\xFF');
    // Only one of the two scope flags is written; when both are set, the user-certificates flag
    // wins.
    if (IDP.onlyContainsUserCerts) AddPrimitive(v, clsContextSpecific, 1, yes);
    else if (IDP.onlyContainsCACerts) AddPrimitive(v, clsContextSpecific, 2, yes);
    // Reasons are written only when narrower than kAllReasons, so 0x0006 becomes 01 06.
    if (IDP.onlySomeReasons != kAllReasons) AddPrimitive(v, clsContextSpecific, 3, ReasonBits(IDP.onlySomeReasons));
    if (IDP.indirectCRL) AddPrimitive(v, clsContextSpecific, 4, yes);
    if (CountOf(v) > 0) AddExtension(exts, NewExtension(kIssuingDistributionPoint, true, v));
    else ASN1FreeAndNil(v);
    // Lengths are computed last, after every item has been added.
    CRL->CalculateLength();
}

}  // namespace x509
