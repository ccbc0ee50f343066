// The toolkit's extensions: the Extension structure, locating the extensions
// of certificates and CRLs, critical extensions, and the readers of key
// usage, key identifiers, basic constraints, CRL distribution points and the
// subject alternative names.
#include <cstdio>

#include "x509/X509Base.h"
#include "x509/X509BaseInternal.h"

namespace x509 {

using namespace asn1;
using namespace detail;

namespace {

// Reads and writes the Extension entries of certificates and CRLs and turns the common ones into
// plain values. CertExtensionList finds a certificate's SEQUENCE OF Extension. ReadExtension turns
// one entry into a TX509Extension whose value is decoded into a separate node tree.
// FindCertExtension scans the list for one OID. The readers and the alternative-name matchers all
// start from FindCertExtension and treat E_NOT_PRESENT and E_NOT_SUPPORTED as absence; other
// failures throw EX509Base or give E_SYNTAX or false. kNoVersion is kept apart from
// E_NOT_SUPPORTED so that each caller decides how a version-less certificate counts.
constexpr int32_t kNoVersion = -2;

// The SEQUENCE OF Extension of a certificate: 0, 8 (not version 3), -1
// (malformed or missing) or kNoVersion.
int32_t CertExtensionList(TASN1Struct* Cert, TASN1Struct*& List) {
    // List is cleared first, so every failure path leaves it nil.
    List = nullptr;
    bool hasVersion;
    TASN1Struct* tbs = TBSOf(Cert, hasVersion);
    if (!tbs) return E_SYNTAX;
    if (!hasVersion) return kNoVersion;
    TASN1Struct* v = ItemOf(tbs->Item(0), 0);
    // The [0] version wrapper's inner item must be a primitive universal INTEGER.
    if (!v || v->Constructed || v->Cls != clsUniversal || v->Tag != 2) return E_SYNTAX;
    std::string_view c = v->Contents();
    // Only the single content octet 2 is accepted; any other version value, a longer encoding of 2
    // included, gives E_NOT_SUPPORTED.
    if (c.size() != 1 || c[0] != 2) return E_NOT_SUPPORTED;
    TASN1Struct* holder = nullptr;
    // With the version at item 0, items 1 to 6 are serial number through subjectPublicKeyInfo. The
    // optional [1] and [2] unique identifiers can push the [3] extensions wrapper to item 7, 8 or
    // 9, and the first constructed [3] found wins.
    for (int32_t i = 7; i <= 9 && !holder; ++i) {
        TASN1Struct* it = ItemOf(tbs, i);
        if (IsContext(it, 3) && it->Constructed) holder = it;
    }
    // No constructed [3] sits at items 7 to 9, so whatever node lands here fails the next check
    // and the result is E_SYNTAX; a version 3 certificate without extensions is reported this way.
    if (!holder) holder = ItemOf(tbs, 8) ? ItemOf(tbs, 8) : ItemOf(tbs, 7);
    // The [3] wrapper must hold exactly one item, the SEQUENCE OF Extension.
    if (!IsContext(holder, 3) || !holder->Constructed || CountOf(holder) != 1) return E_SYNTAX;
    TASN1Struct* list = holder->Item(0);
    if (!IsUniversal(list, 16, true)) return E_SYNTAX;
    List = list;
    return E_OK;
}

// Only for extensions that ReadExtension filled; it sets the value on every E_OK return.
TASN1Struct* Value(const TX509Extension& Ext) { return Ext.ExtnValue.Get(); }

// A critical extension whose dotted OID is in this list counts as handled by
// CheckCriticalExtensions; any other critical one makes it fail.
const char* const kHandledCritical[] = {
    "2.5.29.15", "2.5.29.37", "2.5.29.4",  "2.5.29.19", "2.5.29.31", "2.5.29.17", "2.5.29.18",
    "2.5.29.35", "2.5.29.14", "2.5.29.30", "2.5.29.33", "2.5.29.36", "2.16.840.1.113730.1.1",
};

// The key-usage bits of a BIT STRING's content octets (unused-bits octet first).
TKeyUsage KeyUsageOctets(std::string_view c) {
    // An empty string, or one holding only the unused-bits octet, has no bits and yields 0.
    if (c.size() < 2) return 0;
    // The first value octet goes over unchanged, so the first named bit of the BIT STRING lands at
    // 0x80 of the result.
    TKeyUsage u = static_cast<uint8_t>(c[1]);
    // Of the second value octet only its top bit, the ninth named bit, is read; its other bits and
    // any further octets are ignored.
    if (c.size() >= 3 && (static_cast<uint8_t>(c[2]) & 0x80)) u |= KeyUsageBit(decipherOnly);
    return u;
}

[[noreturn]] void SyntaxError(const std::string& Text) { throw EX509Base(Text); }

}  // namespace

// ---------------------------------------------------------------- the Extension structure

int32_t ComposeExtension(const TX509Extension& Ext, TASN1Struct*& Node) {
    // Node is reused or created empty, so whatever it held before is dropped.
    ResetNode(Node, clsUniversal, true, 16);
    AddPrimitive(Node, clsUniversal, 6, DottedToOID(Ext.ExtnID));
    // The BOOLEAN is written only when true; a non-critical extension leaves it out.
    if (Ext.Critical) AddPrimitive(Node, clsUniversal, 1, std::string(1, '\xFF'));
    // The value is stored as the DER of its node inside an OCTET STRING; a nil value gives an
    // empty OCTET STRING.
    std::string der = Ext.ExtnValue ? Ext.ExtnValue->ToDER() : std::string();
    AddPrimitive(Node, clsUniversal, 4, der);
    return Node->CalculateLength();
}

namespace {

int32_t ReadExtension(TASN1Struct* Node, std::string_view WantedOID, bool CheckID, TX509Extension& Ext) {
    // Ext is reset first, so on any failure the caller sees an empty extension.
    Ext = TX509Extension();
    if (!IsUniversal(Node, 16, true) || CountOf(Node) < 2) return E_SYNTAX;
    TASN1Struct* id = Node->Item(0);
    if (!IsUniversal(id, 6, false)) return E_SYNTAX;
    // WantedOID holds encoded OID content octets, not dotted text, and is compared octet for
    // octet.
    if (CheckID && id->Contents() != WantedOID) return E_NOT_SUPPORTED;
    TASN1Struct* second = Node->Item(1);
    TASN1Struct* octets;
    bool critical = false;
    // The criticality BOOLEAN is optional; when it is present the OCTET STRING must follow it as
    // item 2.
    if (IsUniversal(second, 1, false)) {
        if (second->Contents().size() != 1) return E_SYNTAX;
        // Any nonzero octet counts as critical, not only 0xFF.
        critical = second->Contents()[0] != 0;
        octets = ItemOf(Node, 2);
        if (!IsUniversal(octets, 4, false)) return E_SYNTAX;
    } else if (IsUniversal(second, 4, false)) {
        octets = second;
    } else {
        return E_SYNTAX;
    }
    // An OID that cannot be turned into dotted form makes the whole extension malformed.
    std::string dotted = OIDStrToDotted(id->Contents());
    if (dotted.empty()) return E_SYNTAX;
    // The value must be exactly one element.
    TASN1Struct* value = DecodeWhole(octets->Contents());
    if (!value) return E_SYNTAX;
    Ext.ExtnID = dotted;
    Ext.ExtnIDName = OIDToName(dotted);
    Ext.Critical = critical;
    Ext.ExtnValue = value;
    return E_OK;
}

}  // namespace

int32_t InterpretExtension(TASN1Struct* Node, TX509Extension& Ext) { return ReadExtension(Node, {}, false, Ext); }

// A different identifier gives E_NOT_SUPPORTED, which FindCertExtension takes as a reason to keep
// scanning.
int32_t InterpretExtensionWithID(TASN1Struct* Node, std::string_view OIDOctets, TX509Extension& Ext) {
    return ReadExtension(Node, OIDOctets, true, Ext);
}

// ---------------------------------------------------------------- locating extensions

int32_t ExtractCertExtension(TASN1Struct* Cert, int32_t Index, TX509Extension& Ext) {
    Ext = TX509Extension();
    TASN1Struct* list;
    int32_t r = CertExtensionList(Cert, list);
    // A certificate with no [0] version has no extensions to index, so it counts as malformed
    // here.
    if (r == kNoVersion) return E_SYNTAX;
    if (r != E_OK) return r;
    // A present but empty extension list is malformed for indexed access.
    if (CountOf(list) <= 0) return E_SYNTAX;
    // An index past the end gives E_NOT_PRESENT, which ends the walk in CheckCriticalExtensions.
    if (Index < 0 || Index >= CountOf(list)) return E_NOT_PRESENT;
    return InterpretExtension(list->Item(Index), Ext);
}

// The crlExtensions are a constructed [0] somewhere among TBSCertList items 3 to 6, because
// version, nextUpdate and revokedCertificates are each optional.
int32_t ExtractCRLExtension(TASN1Struct* CRL, int32_t Index, TX509Extension& Ext) {
    Ext = TX509Extension();
    if (!IsUniversal(CRL, 16, true)) return E_SYNTAX;
    TASN1Struct* tbs = ItemOf(CRL, 0);
    if (!IsUniversal(tbs, 16, true)) return E_SYNTAX;
    TASN1Struct* holder = nullptr;
    for (int32_t i = 3; i <= 6 && !holder; ++i) {
        TASN1Struct* it = ItemOf(tbs, i);
        if (IsContext(it, 0) && it->Constructed) holder = it;
    }
    // A CRL without the [0] wrapper reports E_NOT_SUPPORTED, not E_NOT_PRESENT; IsCRLIssuerOf
    // stops its loop on either.
    if (!holder) return E_NOT_SUPPORTED;
    TASN1Struct* list = ItemOf(holder, 0);
    if (CountOf(holder) != 1 || !IsUniversal(list, 16, true)) return E_SYNTAX;
    // Unlike a certificate's, an empty CRL list is not malformed: every index just reports
    // E_NOT_PRESENT.
    if (Index < 0 || Index >= CountOf(list)) return E_NOT_PRESENT;
    return InterpretExtension(list->Item(Index), Ext);
}

int32_t FindCertExtension(TASN1Struct* Cert, std::string_view OID, TX509Extension& Ext) {
    Ext = TX509Extension();
    TASN1Struct* list;
    int32_t r = CertExtensionList(Cert, list);
    // A version-less certificate and one of another version than 3 both count as lacking the
    // extension.
    if (r == kNoVersion || r == E_NOT_SUPPORTED) return E_NOT_SUPPORTED;
    if (r != E_OK) return E_SYNTAX;
    std::string wanted = DottedToOID(OID);
    // An empty list holds no extension of the kind.
    r = E_NOT_SUPPORTED;
    // On a miss r holds only the last entry's result: E_NOT_SUPPORTED when it read but differed,
    // E_SYNTAX when it could not be read. Every attempt resets Ext, so Ext is filled only on E_OK.
    for (int32_t i = 0; i < CountOf(list); ++i) {
        r = InterpretExtensionWithID(list->Item(i), wanted, Ext);
        if (r == E_OK) break;
    }
    return r;
}

int32_t CheckCriticalExtensions(TASN1Struct* Cert, TX509Extension& Ext) {
    int32_t r;
    // Walks the extensions by index until one fails to read or the list ends.
    for (int32_t i = 0;; ++i) {
        r = ExtractCertExtension(Cert, i, Ext);
        if (r != E_OK) break;
        if (!Ext.Critical) continue;
        bool handled = false;
        // A name beginning with "{" skips the list lookup, so that extension always counts as
        // unhandled.
        if (!Ext.ExtnIDName.starts_with("{"))
            for (const char* oid : kHandledCritical) handled = handled || Ext.ExtnID == oid;
        if (!handled) {
            // The offending extension's identifier goes back, not its value.
            Ext.ExtnValue = nullptr;
            return E_NOT_SUPPORTED;
        }
    }
    Ext = TX509Extension();
    // Running off the end gives E_NOT_PRESENT, meaning every critical extension is handled. A
    // certificate of another version than 3 reports E_NOT_SUPPORTED, which is mapped to the same.
    // E_SYNTAX, a version-less certificate included, is passed on.
    return r == E_NOT_SUPPORTED ? E_NOT_PRESENT : r;
}

// ---------------------------------------------------------------- readers

TKeyUsage ExtractKeyUsage(TASN1Struct* Cert) {
    TX509Extension ext;
    int32_t r = FindCertExtension(Cert, "2.5.29.15", ext);
    if (r == E_OK) {
        // The value must be primitive; its contents are read as BIT STRING content octets, and
        // zero bits come back as 0.
        if (Value(ext)->Constructed) SyntaxError("ExtractKeyUsage: Syntax error");
        return KeyUsageOctets(Value(ext)->Contents());
    }
    // Any failure other than absence throws.
    if (r != E_NOT_PRESENT && r != E_NOT_SUPPORTED) SyntaxError("ExtractKeyUsage: Syntax error");
    TKeyUsage u = 0;
    if (FindCertExtension(Cert, "2.5.29.4", ext) == E_OK) {
        TASN1Struct* v = Value(ext);
        TASN1Struct* bits = nullptr;
        if (CountOf(v) == 1 && v->Item(0)->EffectiveTag() == 3) bits = v->Item(0);
        else if (ItemOf(v, 1) && v->Item(1)->EffectiveTag() == 3) bits = v->Item(1);
        if (bits && !bits->Constructed) u = KeyUsageOctets(bits->Contents());
    }
    // Reached only without keyUsage. When the other extension gives no nonzero bits, the result is
    // 511 (0x1FF), with all of the low nine bits set.
    return u ? u : TKeyUsage(511);
}

void ExtractSubjectKeyIdentifier(TASN1Struct* Cert, std::string& KeyID) {
    KeyID.clear();
    TX509Extension ext;
    int32_t r = FindCertExtension(Cert, "2.5.29.14", ext);
    if (r == E_OK) {
        // A constructed value is accepted silently and leaves KeyID empty.
        if (!Value(ext)->Constructed) KeyID.assign(Value(ext)->Contents());
        return;
    }
    // The error code becomes part of the exception text.
    if (r != E_NOT_PRESENT && r != E_NOT_SUPPORTED) SyntaxError("Syntax error: " + std::to_string(r));
}

std::string detail::AuthorityKeyID(TASN1Struct* Value) {
    TASN1Struct* id = ItemOf(Value, 0);
    // Only the first item is looked at, and it must be [0]; otherwise the result is empty.
    if (!IsUniversal(Value, 16, true) || !IsContext(id, 0)) return {};
    // The usual implicitly tagged [0] is primitive, and its contents are the identifier itself.
    if (!id->Constructed) return std::string(id->Contents());
    TASN1Struct* o = ItemOf(id, 0);
    // A constructed [0] is accepted only when it wraps exactly one OCTET STRING.
    if (CountOf(id) == 1 && IsUniversal(o, 4, false)) return std::string(o->Contents());
    return {};
}

void ExtractAuthorityKeyIdentifier(TASN1Struct* Cert, std::string& KeyID) {
    KeyID.clear();
    TX509Extension ext;
    int32_t r = FindCertExtension(Cert, "2.5.29.35", ext);
    if (r == E_NOT_PRESENT || r == E_NOT_SUPPORTED) r = FindCertExtension(Cert, "2.5.29.1", ext);
    if (r == E_OK) {
        KeyID = AuthorityKeyID(Value(ext));
        return;
    }
    if (r != E_NOT_PRESENT && r != E_NOT_SUPPORTED) SyntaxError("Syntax error");
}

// Gives -1 for a non-CA (no keyCertSign usage, or cA not TRUE) and -2 for a certificate that may
// sign certificates but lacks the extension. Otherwise it gives the path length limit, 2147483647
// when there is none. ExtractKeyUsage's exceptions pass through.
int32_t ExtractBasicConstraints(TASN1Struct* Cert) {
    if (!(ExtractKeyUsage(Cert) & KeyUsageBit(keyCertSign))) return -1;
    TX509Extension ext;
    int32_t r = FindCertExtension(Cert, "2.5.29.19", ext);
    if (r == E_NOT_PRESENT || r == E_NOT_SUPPORTED) return -2;
    if (r != E_OK) SyntaxError("Syntax error");
    TASN1Struct* v = Value(ext);
    // An empty or non-SEQUENCE value counts as not a CA rather than as an error.
    if (!IsUniversal(v, 16, true) || CountOf(v) <= 0) return -1;
    TASN1Struct* ca = v->Item(0);
    // An INTEGER first means cA was left at its FALSE default while a path length is given, and
    // this throws.
    if (IsUniversal(ca, 2, false)) SyntaxError("Syntax error: End entity must not have pathLenConstraints");
    if (!IsUniversal(ca, 1, false)) SyntaxError("Syntax error: Illegal syntax for basicConstraints");
    // cA must be the single octet 0xFF; any other true value, such as 0x01, reads as not a CA.
    if (ca->Contents().size() != 1 || static_cast<uint8_t>(ca->Contents()[0]) != 0xFF) return -1;
    // A CA without a path length constraint may have a path of any length.
    TASN1Struct* len = ItemOf(v, 1);
    if (!len) return 2147483647;
    std::string_view c = len->Contents();
    // A negative or empty INTEGER throws.
    if (!IsUniversal(len, 2, false) || c.empty() || (static_cast<uint8_t>(c[0]) & 0x80))
        SyntaxError("Syntax error: Illegal syntax for basicConstraints");
    while (c.size() > 1 && c[0] == '\0') c.remove_prefix(1);
    // After leading zeros are stripped, anything needing more than 31 bits is clamped. For
    // example, 00 80 00 00 00 leaves four octets with the top bit set and gives 2147483647, while
    // 01 00 gives 256.
    if (c.size() > 4 || (c.size() == 4 && (static_cast<uint8_t>(c[0]) & 0x80))) return 2147483647;
    int32_t n = 0;
    // Big-endian accumulation of at most four octets with the top bit clear, so it cannot
    // overflow.
    for (char o : c) n = n << 8 | static_cast<uint8_t>(o);
    return n;
}

// nameRelativeToCRLIssuer: the [1] node holds the AttributeTypeAndValues of
// one RDN (or, written explicitly, the RDN's SET).
int32_t detail::RelativeName(TASN1Struct* Node, TX501Name& Name) {
    // When the items are already SETs, Node itself is read as a list of RDNs.
    if (IsUniversal(ItemOf(Node, 0), 17, true)) return InterpretRDNs(Node, Name, true, 13);
    TASN1Struct* rdns = nullptr;
    // Otherwise the loose attributes are copied into a temporary SEQUENCE holding one SET. That is
    // read as a one-RDN name and then freed.
    ASN1NewNode(rdns, clsUniversal, true, 16);
    TASN1Struct* set = AddConstructed(rdns, clsUniversal, 17);
    for (int32_t i = 0; i < CountOf(Node); ++i) ASN1AddItemCopy(set, Node->Item(i));
    int32_t r = InterpretRDNs(rdns, Name, true, 13);
    ASN1FreeAndNil(rdns);
    return r;
}

int32_t ExtractCRLDistributionPoints(TASN1Struct* Cert, TX509CRLDistPoints& Points) {
    Points.clear();
    TX509Extension ext;
    int32_t r = FindCertExtension(Cert, "2.5.29.31", ext);
    // Lookup failures come back unchanged, so a missing extension is E_NOT_SUPPORTED here.
    if (r != E_OK) return r;
    TASN1Struct* v = Value(ext);
    if (!IsUniversal(v, 16, true)) return E_SYNTAX;
    for (int32_t i = 0; i < CountOf(v); ++i) {
        TASN1Struct* dp = v->Item(i);
        if (!IsUniversal(dp, 16, true)) return E_SYNTAX;
        TX509DistributionPoint p;
        for (int32_t k = 0; k < CountOf(dp); ++k) {
            TASN1Struct* f = dp->Item(k);
            // Every DistributionPoint field must be context-specific [0], [1] or [2]. Anything
            // else ends the walk with E_SYNTAX, and points already appended stay in Points.
            if (f->Cls != clsContextSpecific) return E_SYNTAX;
            int32_t s = 0;
            switch (f->Tag) {
                case 0: {
                    TASN1Struct* name = ItemOf(f, 0);
                    // [0] distributionPoint is an explicit wrapper around one name: [0] fullName,
                    // or a constructed [1] nameRelativeToCRLIssuer.
                    if (!f->Constructed || CountOf(f) != 1 || name->Cls != clsContextSpecific) return E_SYNTAX;
                    if (name->Tag == 0) {
                        p.distributionPoint.kind = 0;
                        s = InterpretGeneralNames(name, p.distributionPoint.fullName);
                    } else if (name->Tag == 1 && name->Constructed) {
                        p.distributionPoint.kind = 1;
                        s = RelativeName(name, p.distributionPoint.nameRelativeToCRLIssuer);
                    } else {
                        return E_SYNTAX;
                    }
                    break;
                }
                case 1: {
                    std::string_view c = f->Contents();
                    if (f->Constructed || c.size() < 2) return E_SYNTAX;
                    // The first value octet of the reasons BIT STRING goes to the low byte and the
                    // second to the high byte; contents 07 60 80 give 0x8060.
                    p.reasons = static_cast<uint8_t>(c[1]);
                    if (c.size() >= 3) p.reasons |= static_cast<uint16_t>(static_cast<uint8_t>(c[2]) << 8);
                    break;
                }
                case 2:
                    if (!f->Constructed) return E_SYNTAX;
                    s = InterpretGeneralNames(f, p.cRLIssuer);
                    break;
                default: return E_SYNTAX;
            }
            if (s < 0) return E_SYNTAX;
            // r starts at E_OK and collects the non-negative flags of the name readers, so the
            // result is the union over all points.
            r |= s;
        }
        Points.push_back(std::move(p));
    }
    return r;
}

// ---------------------------------------------------------------- subject alternative names

namespace {

// The subjectAltName of a certificate: 0 with its value, 1 when there is
// none, -1 when it (or the certificate's extensions) is malformed.
int32_t AltNames(TASN1Struct* Cert, TX509Extension& Ext, TX509GeneralNames& Names) {
    Names.clear();
    int32_t r = FindCertExtension(Cert, "2.5.29.17", Ext);
    // Both absence codes become E_NOT_PRESENT for the matchers.
    if (r == E_NOT_PRESENT || r == E_NOT_SUPPORTED) return E_NOT_PRESENT;
    // Ext keeps the extension, so that MatchIPAltName can walk its raw nodes.
    if (r != E_OK || InterpretGeneralNames(Value(Ext), Names) < 0) return E_SYNTAX;
    return E_OK;
}

// The host of a URI: after "://", before the path, query or fragment, and
// without user information and port.
std::string_view HostOf(std::string_view URI) {
    size_t p = URI.find("://");
    // Without "://", the whole text is taken as the host part.
    std::string_view h = p == std::string_view::npos ? URI : URI.substr(p + 3);
    h = h.substr(0, h.find_first_of("/?#"));
    size_t at = h.rfind('@');
    // rfind makes the last '@' the end of the user information.
    if (at != std::string_view::npos) h.remove_prefix(at + 1);
    if (!h.starts_with("[")) h = h.substr(0, h.find(':'));
    return h;
}

}  // namespace

bool MatchDNSAltName(TASN1Struct* Cert, std::string_view HostName) {
    TX509Extension ext;
    TX509GeneralNames names;
    int32_t r = AltNames(Cert, ext, names);
    // A certificate without subjectAltName matches any host.
    if (r == E_NOT_PRESENT) return true;
    if (r != E_OK) return false;
    bool any = false;
    for (const TX509GeneralName& g : names) {
        if (g.kind != gnDNSName) continue;
        // Once a dNSName has been seen, one of them must equal HostName as SameIgnoringCase
        // compares.
        any = true;
        if (SameIgnoringCase(g.dNSName, HostName)) return true;
    }
    // Entries of other kinds alone do not restrict the host.
    return !any;
}

bool MatchURIAltName(TASN1Struct* Cert, std::string_view URI) {
    TX509Extension ext;
    TX509GeneralNames names;
    int32_t r = AltNames(Cert, ext, names);
    // A missing subjectAltName goes on with an empty list and so falls through to the common name.
    if (r == E_SYNTAX) return false;
    bool any = false;
    for (const TX509GeneralName& g : names) {
        if (g.kind != gnURI) continue;
        any = true;
        // The whole URI, not only its host, is compared with each URI entry.
        if (SameIgnoringCase(g.uniformResourceIdentifier, URI)) return true;
    }
    // Once any URI entry exists, the common name is not consulted.
    if (any) return false;
    TX501Name subject;
    int32_t s = ExtractSubjectName(Cert, subject, false, 13);
    // An unreadable subject, or one with an empty or multi-valued RDN, does not restrict the URI.
    if (s < 0 || (s & (nfEmptyRDN | nfMultiValuedRDN))) return true;
    std::string_view host = HostOf(URI);
    const std::u16string& cn = subject.commonName.Str;
    bool lines = false;
    for (size_t i = 0; i < cn.size();) {
        size_t e = cn.find(u"\r\n", i);
        if (e == std::u16string::npos) e = cn.size();
        std::u16string_view line(cn.data() + i, e - i);
        // Past the last line, i exceeds the size and the loop ends.
        i = e + 2;
        if (line.empty()) continue;
        lines = true;
        bool same = line.size() == host.size();
        for (size_t k = 0; same && k < line.size(); ++k)
            same = line[k] < 128 && AsciiLower(static_cast<char>(line[k])) == AsciiLower(host[k]);
        if (same) return true;
    }
    // A common name with no non-empty line does not restrict the URI.
    return !lines;
}

namespace {

std::string AddressOctets(std::string_view Text) {
    std::string out;
    // A colon anywhere selects hexadecimal groups, colon-separated, of two octets each; otherwise
    // the groups are decimal, dot-separated, of one octet each.
    bool colon = Text.find(':') != std::string_view::npos;
    char sep = colon ? ':' : '.';
    size_t i = 0;
    while (true) {
        size_t e = Text.find(sep, i);
        std::string_view g = Text.substr(i, e == std::string_view::npos ? std::string_view::npos : e - i);
        uint32_t v = 0;
        // An empty decimal group is invalid, while an empty hexadecimal group stays valid as 0.
        bool ok = !g.empty() || colon;
        for (char c : g) {
            int d = c >= '0' && c <= '9' ? c - '0'
                    : colon && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : colon && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                    : -1;
            // Stopping once v passes 0xFFFF keeps the next multiplication from overflowing on a
            // long run of digits.
            if (d < 0 || v > 0xFFFF) {
                ok = false;
                break;
            }
            v = v * (colon ? 16 : 10) + static_cast<uint32_t>(d);
        }
        if (!ok || v > (colon ? 0xFFFFu : 0xFFu)) v = 0;
        if (colon) out.push_back(static_cast<char>(v >> 8));
        out.push_back(static_cast<char>(v & 0xFF));
        if (e == std::string_view::npos) break;
        i = e + 1;
    }
    return out;
}

}  // namespace

bool MatchIPAltName(TASN1Struct* Cert, std::string_view Address) {
    TX509Extension ext;
    TX509GeneralNames names;
    int32_t r = AltNames(Cert, ext, names);
    // As with host names, a certificate without subjectAltName matches any address.
    if (r == E_NOT_PRESENT) return true;
    if (r != E_OK) return false;
    // The text is turned into octets once; each iPAddress entry's contents must equal them
    // exactly.
    std::string want = AddressOctets(Address);
    bool any = false;
    TASN1Struct* v = Value(ext);
    for (int32_t i = 0; i < CountOf(v); ++i) {
        TASN1Struct* g = v->Item(i);
        if (!IsContext(g, gnIPAddress)) continue;
        any = true;
        // An explicitly tagged entry is read through its first item.
        TASN1Struct* o = g->Constructed ? ItemOf(g, 0) : g;
        if (o && !o->Constructed && o->Contents() == want) return true;
    }
    // The address passes unchecked only when no iPAddress entry exists.
    return !any;
}

}  // namespace x509
