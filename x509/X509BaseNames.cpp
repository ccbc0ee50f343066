// The toolkit's shape helpers, names, general names, serial numbers and
// validity.
#include <cmath>
#include <cstring>

#include "platform/Clock.h"
#include "x509/X509Base.h"
#include "x509/X509BaseInternal.h"

namespace x509 {

using namespace asn1;

namespace detail {

// Reads and builds X.509 pieces held in TASN1Struct trees: distinguished names, GeneralNames, the
// serial number and the validity period. The detail helpers at the top check a node's class, tag
// and constructed flag and fetch children by index, yielding null or -1 instead of failing, so the
// readers can walk malformed trees with plain null checks. Names go through the kAttributes table
// in both directions: ComposeName writes each non-empty field as single-valued RDNs in table
// order, and InterpretRDNs maps each attribute's OID back to its TX501Name field, joining repeated
// values with a separator. Certificate fields are found through TBSField, which skips the optional
// explicit version so field indices stay fixed; CountOf itself returns -1 for a null or primitive
// node.
int32_t CountOf(TASN1Struct* Node) { return Node && Node->Constructed ? Node->ItemCount() : -1; }

TASN1Struct* ItemOf(TASN1Struct* Node, int32_t Index) {
    // A primitive or null Node gives CountOf -1, so every Index fails this test and the result is
    // null rather than a bad access.
    if (Index < 0 || Index >= CountOf(Node)) return nullptr;
    return Node->Item(Index);
}

bool IsUniversal(TASN1Struct* Node, uint32_t Tag, bool Constructed) {
    return Node && Node->Cls == clsUniversal && Node->Tag == Tag && Node->Constructed == Constructed;
}

bool IsContext(TASN1Struct* Node, uint32_t Tag) { return Node && Node->Cls == clsContextSpecific && Node->Tag == Tag; }

// Requires Cert to be a SEQUENCE whose first item is the TBS SEQUENCE; HasVersion tells whether
// that TBS opens with a constructed [0] version, and stays false on every failure path.
TASN1Struct* TBSOf(TASN1Struct* Cert, bool& HasVersion) {
    HasVersion = false;
    if (!IsUniversal(Cert, 16, true)) return nullptr;
    TASN1Struct* tbs = ItemOf(Cert, 0);
    if (!IsUniversal(tbs, 16, true)) return nullptr;
    TASN1Struct* v = ItemOf(tbs, 0);
    HasVersion = IsContext(v, 0) && v->Constructed;
    return tbs;
}

TASN1Struct* TBSField(TASN1Struct* Cert, int32_t Index) {
    bool hasVersion;
    TASN1Struct* tbs = TBSOf(Cert, hasVersion);
    // Index counts fields after the version, so 0 is serialNumber, 2 issuer, 3 validity and 4
    // subject whether or not a version is present; with a version, Index 2 reads item 3.
    return tbs ? ItemOf(tbs, Index + (hasVersion ? 1 : 0)) : nullptr;
}

TASN1Struct* DecodeWhole(std::string_view Octets) {
    TASN1Struct* value = nullptr;
    try {
        // Only a decode that consumes every octet counts; trailing bytes or an exception from the
        // decoder both fall through to the cleanup.
        if (!Octets.empty() && ASN1DecodeDER(Octets, value) == static_cast<int32_t>(Octets.size())) return value;
    } catch (const platform::Exception&) {
    }
    // A tree left by a failed or short decode is freed here, so the caller gets null and owns
    // nothing.
    if (value) ASN1FreeAndNil(value);
    return nullptr;
}

void ResetNode(TASN1Struct*& Node, uint8_t Cls, bool Constructed, uint32_t Tag) {
    if (!Node) {
        ASN1NewNode(Node, Cls, Constructed, Tag);
        return;
    }
    // An existing node is reused in place: its content is dropped and its class, tag and
    // constructed flag are rewritten, so the caller's pointer stays the same.
    Node->DisposeContent();
    Node->SetImplicit(false);
    Node->SetClass(Cls);
    Node->SetTag(Tag);
    Node->SetConstructed(Constructed);
    if (Constructed) Node->FHasItems = true;
}

TASN1Struct* AddPrimitive(TASN1Struct* Parent, uint8_t Cls, uint32_t Tag, std::string_view Contents) {
    TASN1Struct* n = *ASN1AddNewItem(Parent, Cls, false, Tag);
    n->SetContents(Contents);
    return n;
}

TASN1Struct* AddConstructed(TASN1Struct* Parent, uint8_t Cls, uint32_t Tag) {
    return *ASN1AddNewItem(Parent, Cls, true, Tag);
}

bool SameIgnoringCase(std::string_view A, std::string_view B) {
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i)
        if (AsciiLower(A[i]) != AsciiLower(B[i])) return false;
    return true;
}

}  // namespace detail

using namespace detail;

namespace {

// The attributes of a TX501Name in field order.
struct TAttribute {
    const char* OID;
    TX500String TX501Name::*Field;
    // Marks attributes whose text may hold several lines; ComposeName writes each line as its own
    // RDN.
    bool Lines;
};
// Order matters: ComposeName emits attributes in this order, and SameX501Name compares every entry
// but the last field by field and handles the final entry, emailAddress, on its own.
const TAttribute kAttributes[] = {
    {"2.5.4.3", &TX501Name::commonName, true},
    {"2.5.4.4", &TX501Name::surname, false},
    {"2.5.4.6", &TX501Name::countryName, false},
    {"2.5.4.7", &TX501Name::localityName, false},
    {"2.5.4.8", &TX501Name::stateOrProvinceName, false},
    {"2.5.4.10", &TX501Name::organizationName, true},
    {"2.5.4.11", &TX501Name::organizationalUnitName, true},
    {"2.5.4.12", &TX501Name::title, false},
    {"2.5.4.41", &TX501Name::name, false},
    {"2.5.4.42", &TX501Name::givenName, false},
    {"2.5.4.43", &TX501Name::initials, false},
    {"2.5.4.44", &TX501Name::generationQualifier, false},
    {"2.5.4.46", &TX501Name::dnQualifier, false},
    {"1.2.840.113549.1.9.1", &TX501Name::emailAddress, false},
};

// Linear scan by exact dotted text; an unknown OID gives null, which InterpretRDNs treats as a
// syntax error.
const TAttribute* AttributeOf(std::string_view Dotted) {
    for (const TAttribute& a : kAttributes)
        if (Dotted == a.OID) return &a;
    return nullptr;
}

std::u16string Latin1(std::string_view Octets) {
    std::u16string r;
    r.reserve(Octets.size());
    // Each octet becomes one code unit of the same value, e.g. 0xE9 becomes U+00E9; no multi-byte
    // decoding is done.
    for (char c : Octets) r.push_back(static_cast<char16_t>(static_cast<uint8_t>(c)));
    return r;
}

// A name attribute's value as text; Flags gains 2 for string types other
// than PrintableString, UTF8String and BMPString.
std::u16string ValueText(TASN1Struct* Value, bool UpperCase, int32_t& Flags) {
    std::string_view c = Value->Contents();
    switch (Value->Tag) {
        case 19: {
            std::u16string t = Latin1(c);
            // Only tag 19 values are upper-cased, and only ASCII a..z; UTF8 and BMP text keeps its
            // case.
            if (UpperCase)
                for (auto& ch : t)
                    if (ch >= u'a' && ch <= u'z') ch = static_cast<char16_t>(ch - 32);
            return t;
        }
        case 12: return UTF8ToWideString(c);
        case 30: return BMPToWideString(c);
        default: Flags |= nfOtherStringType; return Latin1(c);
    }
}

std::u16string LowerText(std::u16string_view s) {
    // Only ASCII A..Z are lowered; other characters pass through unchanged.
    std::u16string r(s);
    for (auto& c : r)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return r;
}

}  // namespace

// ---------------------------------------------------------------- names

void AddNameAttribute(std::u16string_view Value, std::string_view OID, int32_t Tag, TASN1Struct* RDNSequence) {
    // Every call makes a new single-valued RDN, a SET holding one SEQUENCE of OID and value, added
    // to RDNSequence.
    TASN1Struct* set = AddConstructed(RDNSequence, clsUniversal, 17);
    TASN1Struct* atv = AddConstructed(set, clsUniversal, 16);
    AddPrimitive(atv, clsUniversal, 6, DottedToOID(OID));
    // A Tag of 0 or less selects tag 12, the UTF8String type.
    TASN1Struct* v = *ASN1AddNewItem(atv, clsUniversal, false, Tag > 0 ? static_cast<uint32_t>(Tag) : 12u);
    v->SetContentAsText(Value);
}

void AddNameAttributeLines(std::u16string_view Value, std::string_view OID, int32_t Tag, TASN1Struct* RDNSequence) {
    size_t i = 0;
    while (i < Value.size()) {
        while (i < Value.size() && Value[i] < 32) ++i;
        size_t s = i;
        while (i < Value.size() && Value[i] >= 32) ++i;
        if (i > s) AddNameAttribute(Value.substr(s, i - s), OID, Tag, RDNSequence);
    }
}

int32_t ComposeName(const TX501Name& Name, TASN1Struct*& Node) {
    // Node becomes an empty SEQUENCE first, so any earlier content is lost.
    ResetNode(Node, clsUniversal, true, 16);
    for (const TAttribute& a : kAttributes) {
        const TX500String& s = Name.*a.Field;
        if (s.Str.empty()) continue;
        if (a.Lines) AddNameAttributeLines(s.Str, a.OID, s.Tag, Node);
        else AddNameAttribute(s.Str, a.OID, s.Tag, Node);
    }
    // Returns the computed length of the whole Name tree.
    return Node->CalculateLength();
}

void AppendNameValue(TX500String& Dest, const TX500String& Source, char16_t Separator) {
    // The first value also sets Dest's Tag; later values only append text, so the stored tag stays
    // that of the first value.
    if (Dest.Str.empty()) {
        Dest = Source;
        return;
    }
    // Separator 13 stands for a line break and is written as CR LF, which AddNameAttributeLines
    // splits apart again when composing.
    if (Separator == 13) Dest.Str += u"\r\n";
    else Dest.Str += Separator;
    Dest.Str += Source.Str;
}

int32_t InterpretName(TASN1Struct* Name, TX501Name& Result, bool UpperCase, char16_t Separator) {
    // Anything but a SEQUENCE clears Result before failing, so no stale fields are left.
    if (!IsUniversal(Name, 16, true)) {
        Result = TX501Name();
        return E_SYNTAX;
    }
    return InterpretRDNs(Name, Result, UpperCase, Separator);
}

namespace detail {

// Returns E_SYNTAX or a set of nf flags; syntax problems do not stop the walk, so later attributes
// are still stored into Result before the error is returned.
int32_t InterpretRDNs(TASN1Struct* Name, TX501Name& Result, bool UpperCase, char16_t Separator) {
    Result = TX501Name();
    int32_t flags = 0;
    bool bad = false;
    for (int32_t r = 0; r < CountOf(Name); ++r) {
        TASN1Struct* rdn = Name->Item(r);
        if (!IsUniversal(rdn, 17, true)) {
            bad = true;
            continue;
        }
        int32_t n = CountOf(rdn);
        // An empty SET or one with several values is accepted but noted in the flags.
        if (n <= 0) flags |= nfEmptyRDN;
        if (n > 1) flags |= nfMultiValuedRDN;
        std::string firstType;
        int32_t lastStoredTag = -1;
        for (int32_t k = 0; k < n; ++k) {
            TASN1Struct* atv = rdn->Item(k);
            TASN1Struct* type = ItemOf(atv, 0);
            TASN1Struct* value = ItemOf(atv, 1);
            if (!IsUniversal(atv, 16, true) || CountOf(atv) != 2 || !value || value->Constructed ||
                !IsUniversal(type, 6, false)) {
                bad = true;
                continue;
            }
            // ValueText runs before the OID checks, so a value rejected below can still have added
            // nfOtherStringType.
            std::u16string text = ValueText(value, UpperCase, flags);
            std::string oid = type->ContentAsOID();
            // All values in one RDN must share the first value's attribute type; a mismatch marks
            // the name bad and skips that value.
            if (k == 0) firstType = oid;
            else if (oid != firstType) {
                bad = true;
                continue;
            }
            // Once a UTF8String or BMPString value of this RDN has been stored, the RDN's later
            // values are ignored; after a value of another type they are appended with Separator.
            if (lastStoredTag == 12 || lastStoredTag == 30) continue;
            const TAttribute* a = AttributeOf(oid);
            if (!a) {
                bad = true;
                continue;
            }
            // The value's own tag is passed so the field records which string type the first value
            // came from.
            AppendNameValue(Result.*a->Field, TX500String{std::move(text), static_cast<int32_t>(value->Tag)},
                            Separator);
            lastStoredTag = static_cast<int32_t>(value->Tag);
        }
    }
    return bad ? E_SYNTAX : flags;
}

}  // namespace detail

// The issuer is field 2 after the optional version; a null or malformed Cert gives E_SYNTAX and a
// null Field.
int32_t LocateIssuerField(TASN1Struct* Cert, TASN1Struct*& Field) {
    Field = TBSField(Cert, 2);
    return Field ? E_OK : E_SYNTAX;
}

int32_t LocateSubjectField(TASN1Struct* Cert, TASN1Struct*& Field) {
    Field = TBSField(Cert, 4);
    return Field ? E_OK : E_SYNTAX;
}

int32_t ExtractIssuerName(TASN1Struct* Cert, TX501Name& Name, bool UpperCase, char16_t Separator) {
    TASN1Struct* f;
    if (LocateIssuerField(Cert, f) != E_OK) {
        Name = TX501Name();
        return E_SYNTAX;
    }
    return InterpretName(f, Name, UpperCase, Separator);
}

int32_t ExtractSubjectName(TASN1Struct* Cert, TX501Name& Name, bool UpperCase, char16_t Separator) {
    // Unlike ExtractIssuerName, a null Cert fails this assertion instead of giving E_SYNTAX.
    platform::Assert(Cert != nullptr, "Assertion failure", "X509Base");
    TASN1Struct* f;
    if (LocateSubjectField(Cert, f) != E_OK) {
        Name = TX501Name();
        return E_SYNTAX;
    }
    return InterpretName(f, Name, UpperCase, Separator);
}

TASN1Struct* detail::CRLIssuerField(TASN1Struct* CRL) {
    if (!IsUniversal(CRL, 16, true)) return nullptr;
    TASN1Struct* tbs = ItemOf(CRL, 0);
    if (!IsUniversal(tbs, 16, true)) return nullptr;
    // A CRL's TBS may open with a version INTEGER before the signature AlgorithmIdentifier
    // SEQUENCE; whichever of items 0 and 1 is that first SEQUENCE, the issuer follows it.
    if (IsUniversal(ItemOf(tbs, 0), 16, true)) return ItemOf(tbs, 1);
    if (IsUniversal(ItemOf(tbs, 1), 16, true)) return ItemOf(tbs, 2);
    return nullptr;
}

int32_t ExtractCRLIssuerName(TASN1Struct* CRL, TX501Name& Name) {
    TASN1Struct* f = CRLIssuerField(CRL);
    if (!f) {
        Name = TX501Name();
        return E_SYNTAX;
    }
    // CRL issuers are read with UpperCase set and CR LF between repeated values.
    return InterpretName(f, Name, true, 13);
}

bool SameX501Name(const TX501Name& A, const TX501Name& B) {
    // Every attribute but the last, emailAddress, must match exactly in both text and tag.
    for (size_t i = 0; i + 1 < std::size(kAttributes); ++i) {
        const TX500String& a = A.*kAttributes[i].Field;
        const TX500String& b = B.*kAttributes[i].Field;
        if (a.Str != b.Str || a.Tag != b.Tag) return false;
    }
    const TX500String& a = A.emailAddress;
    const TX500String& b = B.emailAddress;
    // Email addresses compare ASCII case-insensitively; e.g. "a@b" equals "<mailto:A@B>" when only
    // one side carries the wrapper, and in that case the tags need not match.
    std::u16string la = LowerText(a.Str), lb = LowerText(b.Str);
    if (a.Tag == b.Tag && la == lb) return true;
    if (la.find(u"<mailto:") == std::u16string::npos) return u"<mailto:" + la + u">" == lb;
    return u"<mailto:" + lb + u">" == la;
}

// ---------------------------------------------------------------- general names

int32_t ComposeGeneralNames(const TX509GeneralNames& Names, TASN1Struct*& Node) {
    ResetNode(Node, clsUniversal, true, 16);
    for (const TX509GeneralName& g : Names) {
        switch (g.kind) {
            // Text alternatives are written implicitly tagged with their raw octets.
            case gnRfc822Name: AddPrimitive(Node, clsContextSpecific, 1, g.rfc822Name); break;
            case gnDNSName: AddPrimitive(Node, clsContextSpecific, 2, g.dNSName); break;
            case gnURI: AddPrimitive(Node, clsContextSpecific, 6, g.uniformResourceIdentifier); break;
            case gnDirectoryName: {
                TASN1Struct* h = AddConstructed(Node, clsContextSpecific, 4);
                // A directoryName is written explicitly: [4] holds a full Name SEQUENCE that
                // ComposeName builds in a new child node.
                ComposeName(g.directoryName, *ASN1AddNewItem(h, clsUniversal, true, 16));
                break;
            }
            case gnEdiPartyName: {
                TASN1Struct* h = AddConstructed(Node, clsContextSpecific, 5);
                ComposeName(g.nameAssigner,
                            *ASN1AddNewItem(AddConstructed(h, clsContextSpecific, 0), clsUniversal, true, 16));
                ComposeName(g.partyName,
                            *ASN1AddNewItem(AddConstructed(h, clsContextSpecific, 1), clsUniversal, true, 16));
                break;
            }
            case gnIPAddress: {
                // Four address octets, then for ipMask 1..4 a mask of that many 0xFF octets padded
                // with zeros; e.g. ipMask 2 gives FF FF 00 00. Any other ipMask writes a 4-octet
                // entry.
                std::string o(reinterpret_cast<const char*>(g.iPAddress), 4);
                if (g.ipMask >= 1 && g.ipMask <= 4)
                    for (int i = 0; i < 4; ++i) o.push_back(i < g.ipMask ? '\xFF' : '\0');
                AddPrimitive(Node, clsContextSpecific, 7, o);
                break;
            }
            case gnRegisteredID: AddPrimitive(Node, clsContextSpecific, 8, DottedToOID(g.registeredID)); break;
            // Kinds without a case here are left out of the output without any error.
            default: break;
        }
    }
    return Node->CalculateLength();
}

namespace {

// The mask of an 8-octet iPAddress entry: 1..4, or 0 when it is not one of
// 255.0.0.0 .. 255.255.255.255.
uint8_t MaskOf(std::string_view Mask) {
    // Mask must hold at least 4 octets; leading 0xFF octets are counted and any 0xFF after a zero,
    // or any other value, rejects it; e.g. FF FF 00 00 gives 2, FF 00 FF 00 gives 0.
    if (static_cast<uint8_t>(Mask[0]) != 0xFF) return 0;
    uint8_t n = 1;
    bool zero = false;
    for (size_t i = 1; i < 4; ++i) {
        uint8_t m = static_cast<uint8_t>(Mask[i]);
        if (m == 0xFF && !zero) ++n;
        else if (m == 0) zero = true;
        else return 0;
    }
    return n;
}

// One explicit Name inside a context-tagged holder.
int32_t HeldName(TASN1Struct* Holder, TX501Name& Name) {
    // The holder must wrap exactly one item, read as a Name with upper-casing and CR LF
    // separators.
    if (!Holder->Constructed || CountOf(Holder) != 1) return E_SYNTAX;
    return InterpretName(Holder->Item(0), Name, true, 13);
}

}  // namespace

int32_t InterpretGeneralNames(TASN1Struct* Node, TX509GeneralNames& Names) {
    Names.clear();
    // Besides a universal SEQUENCE, any constructed non-universal node is accepted, so an
    // implicitly tagged GeneralNames can be passed directly.
    if (!Node || !Node->Constructed || (Node->Cls == clsUniversal && Node->Tag != 16)) return E_SYNTAX;
    int32_t n = CountOf(Node);
    // No entries gives E_NOT_PRESENT rather than E_SYNTAX.
    if (n <= 0) return E_NOT_PRESENT;
    int32_t result = 0;
    for (int32_t i = 0; i < n; ++i) {
        TASN1Struct* item = Node->Item(i);
        // Every entry must be context-specific; on an error the entries pushed so far remain in
        // Names.
        if (item->Cls != clsContextSpecific) return E_SYNTAX;
        uint32_t tag = item->Tag;
        if (tag == gnOtherName || tag == gnX400Address) {
            // otherName and x400Address entries are skipped but reported through the flag, not as
            // errors.
            result |= nfSkippedName;
            continue;
        }
        TX509GeneralName g;
        g.kind = static_cast<uint8_t>(tag);
        // An explicitly wrapped alternative is read through its first item.
        TASN1Struct* v = item;
        if (item->Constructed && tag != gnDirectoryName && tag != gnEdiPartyName) {
            v = ItemOf(item, 0);
            if (!v || v->Constructed) return E_SYNTAX;
        }
        switch (tag) {
            case gnRfc822Name:
            case gnDNSName:
            case gnURI: {
                // An explicitly wrapped text name must carry tag 22; an implicit one is taken as
                // is, with no tag or character check.
                if (v != item && v->Tag != 22) return E_SYNTAX;
                std::string s(v->Contents());
                if (tag == gnRfc822Name) g.rfc822Name = s;
                else if (tag == gnDNSName) g.dNSName = s;
                else g.uniformResourceIdentifier = s;
                break;
            }
            case gnDirectoryName: {
                if (!item->Constructed) return E_SYNTAX;
                TASN1Struct* first = ItemOf(item, 0);
                // An implicitly tagged Name (its first item a SET) is the [4] node itself.
                int32_t r = IsUniversal(first, 17, true) ? InterpretRDNs(item, g.directoryName, true, 13)
                                                         : HeldName(item, g.directoryName);
                // Negative results from the name readers count as errors; other results are flags
                // merged into result.
                if (r < 0) return E_SYNTAX;
                result |= r;
                break;
            }
            case gnEdiPartyName: {
                if (!item->Constructed) return E_SYNTAX;
                bool party = false;
                // Each item must be [0] nameAssigner or [1] partyName; partyName is required and
                // nameAssigner optional.
                for (int32_t k = 0; k < CountOf(item); ++k) {
                    TASN1Struct* p = item->Item(k);
                    int32_t r;
                    if (IsContext(p, 0)) r = HeldName(p, g.nameAssigner);
                    else if (IsContext(p, 1)) {
                        r = HeldName(p, g.partyName);
                        party = true;
                    } else return E_SYNTAX;
                    if (r < 0) return E_SYNTAX;
                    result |= r;
                }
                if (!party) return E_SYNTAX;
                break;
            }
            case gnIPAddress: {
                if (v != item && v->Tag != 4) return E_SYNTAX;
                std::string_view o = v->Contents();
                // Only 4 octets of address, or 8 octets of address plus mask, are accepted.
                if (o.size() != 4 && o.size() != 8) return E_SYNTAX;
                std::memcpy(g.iPAddress, o.data(), 4);
                if (o.size() == 8) {
                    g.ipMask = MaskOf(o.substr(4));
                    if (!g.ipMask) return E_SYNTAX;
                }
                break;
            }
            case gnRegisteredID: {
                if (v != item && v->Tag != 6) return E_SYNTAX;
                // An OID that does not convert gives an empty dotted string and is rejected.
                g.registeredID = OIDStrToDotted(v->Contents());
                if (g.registeredID.empty()) return E_SYNTAX;
                break;
            }
            default: return E_SYNTAX;
        }
        Names.push_back(std::move(g));
    }
    return result;
}

// ---------------------------------------------------------------- other fields

bool SameEncoding(TASN1Struct* A, TASN1Struct* B) {
    // Compares full DER encodings; a null on either side gives false, even when both are null.
    if (!A || !B) return false;
    return A->ToDER() == B->ToDER();
}

int32_t ExtractSerialNumber(TASN1Struct* Cert, std::string& Serial) {
    Serial.clear();
    TASN1Struct* s = TBSField(Cert, 0);
    if (!IsUniversal(s, 2, false)) return E_SYNTAX;
    std::string_view c = s->Contents();
    if (c.empty()) return E_SYNTAX;
    while (c.size() > 1 && c[0] == '\0') c.remove_prefix(1);
    Serial.assign(c);
    return E_OK;
}

int32_t ExtractValidity(TASN1Struct* Cert, double& NotBefore, double& NotAfter) {
    TASN1Struct* v = TBSField(Cert, 3);
    // Validity must be a SEQUENCE of exactly two times.
    if (!IsUniversal(v, 16, true) || CountOf(v) != 2) return E_SYNTAX;
    // Both ends must convert: a certificate with an unreadable notAfter is
    // not valid for ever.
    return ReadTime(v->Item(0), NotBefore) && ReadTime(v->Item(1), NotAfter) ? E_OK : E_SYNTAX;
}

bool detail::ReadTime(TASN1Struct* Time, double& Out) {
    if (!Time || Time->Cls != clsUniversal || Time->Constructed) return false;
    std::string_view c = Time->Contents();
    int32_t len = static_cast<int32_t>(c.size());
    // Tag 23 is UTCTime and 24 GeneralizedTime; other tags, and constructed or non-universal
    // nodes, fail.
    if (Time->Tag == 23) return UTCTimeToDateTime(c.data(), len, Out);
    if (Time->Tag == 24) return GeneralizedTimeToDateTime(c.data(), len, Out);
    return false;
}

bool CheckValidityNow(TASN1Struct* Cert, double Offset) {
    // Offset is divided by 24 before being subtracted from the current time, and its magnitude
    // must stay under 24.
    platform::Assert(std::fabs(Offset) < 24, "Assertion failure", "X509Base");
    double from, to;
    if (ExtractValidity(Cert, from, to) != E_OK) return false;
    double now = platform::Now() - Offset / 24;
    // Both bounds are strict, so a time exactly at notBefore or notAfter counts as outside; an
    // unreadable validity also gives false.
    return from < now && now < to;
}

}  // namespace x509
