// The toolkit's algorithm identifiers, public keys, issuer relation and
// signature checks.
#include <cmath>

#include "mpint/MpEC_NISTCurves.h"
#include "pubkey/PkInternal.h"
#include "x509/X509Base.h"
#include "x509/X509BaseInternal.h"

namespace x509 {

using namespace asn1;
using namespace detail;
using crypto::THashAlgorithm;
using mpint::PMPInteger;

namespace {

// Converts between the SubjectPublicKeyInfo and AlgorithmIdentifier trees of certificates and the
// pubkey key records for RSA, discrete-log and elliptic-curve keys. It also decides who issued a
// certificate or CRL and checks its signature. InterpretSubjectPublicKeyInfo turns a certificate's
// key into a TX509PublicKey, the Extract functions turn that into key records, and the Compose
// functions build it back. The issuer checks use names, keyUsage and key identifiers. VerifySigned
// picks the verifier by the kind of key it can read from the issuer (RSA, then DSA-style, then EC)
// and requires the signature algorithm to fit it.
constexpr const char* kRSAEncryption = "1.2.840.113549.1.1.1";
constexpr const char* kRSAESOAEP = "1.2.840.113549.1.1.7";
constexpr const char* kRSASSAPSS = "1.2.840.113549.1.1.10";
constexpr const char* kMGF1 = "1.2.840.113549.1.1.8";
constexpr const char* kPSpecified = "1.2.840.113549.1.1.9";
constexpr const char* kRWKey = "1.3.6.1.4.1.12847.4.1.1";
constexpr const char* kDHPublicNumber = "1.2.840.10046.2.1";
constexpr const char* kDSA = "1.2.840.10040.4.1";
constexpr const char* kNRKey = "1.3.6.1.4.1.12847.4.1.2";
constexpr const char* kECPublicKey = "1.2.840.10045.2.1";
constexpr const char* kECKey = "1.3.6.1.4.1.12847.4.1.3";
constexpr const char* kPrimeField = "1.2.840.10045.1.1";
constexpr const char* kDSAWithSHA1 = "1.2.840.10040.4.3";
constexpr const char* kECDSAWithSHA1 = "1.2.840.10045.4.1";
constexpr const char* kNRWithSHA1 = "1.3.6.1.4.1.12847.4.1.2.1";
constexpr const char* kECNRWithSHA1 = "1.3.6.1.4.1.12847.4.1.3.1";
constexpr const char* kX962Curves = "1.2.840.10045.3.1";  // prime192v1 .. prime256v1 below it

// Keys wider than this are refused as received data (no scheme makes them).
constexpr uint32_t kMaxKeyBits = 16384;
// Explicit curves beyond the largest standard field are not supported.
constexpr uint32_t kMaxFieldBits = 1024;

// An integer field of a received key: primitive universal INTEGER, positive,
// of at most kMaxKeyBits.
bool ReadUInt(TASN1Struct* Node, PMPInteger& X) {
    if (!IsUniversal(Node, 2, false)) return false;
    std::string_view c = Node->Contents();
    // Empty or negative contents are refused before any conversion.
    if (c.empty() || (static_cast<uint8_t>(c[0]) & 0x80) || c.size() > kMaxKeyBits / 8 + 1) return false;
    Node->ContentAsUMPInt(X);
    return X != nullptr;
}

void SetAlgorithm(TX509AlgorithmIdentifier& AlgId, std::string_view OID, TASN1Struct* Parameters) {
    AlgId.Algorithm = std::string(OID);
    AlgId.AlgorithmName = OIDToName(OID);
    // Parameters may be nil, meaning the field is absent.
    AlgId.Parameters = Parameters;
}

TASN1Struct* NewNull() {
    TASN1Struct* n = nullptr;
    ASN1NewNode(n, clsUniversal, false, 5);
    return n;
}

void AddInteger(TASN1Struct* Parent, PMPInteger X) { (*ASN1AddNewItem(Parent, clsUniversal, false, 2))->SetContentAsMPInt(X); }

TASN1Struct* IntegerNode(PMPInteger X) {
    TASN1Struct* n = nullptr;
    ASN1NewNode(n, clsUniversal, false, 2);
    n->SetContentAsMPInt(X);
    return n;
}

// An AlgorithmIdentifier of a hash with NULL parameters.
void AddHashAlgorithm(TASN1Struct* Parent, THashAlgorithm Hash) {
    TASN1Struct* a = AddConstructed(Parent, clsUniversal, 16);
    AddPrimitive(a, clsUniversal, 6, DottedToOID(HashAlgorithmToOID(Hash)));
    // The NULL parameters are written as an empty primitive.
    AddPrimitive(a, clsUniversal, 5, {});
}

std::string FieldOctets(PMPInteger X, const mpint::TECCurve& Curve) {
    // The width is the byte length of the prime: with MPMSB(P) = 256 it is (256 + 7) / 8 = 32, so
    // A = 3 is written as 31 zero octets and then 03.
    uint32_t n = (mpint::MPMSB(Curve.P) + 7) / 8;
    std::string o(n, '\0');
    if (n) mpint::MPIntToUBase256Buf(X, o.data(), n);
    return o;
}

// Content past the unused-bits octet of a primitive BIT STRING; false for
// anything else.
bool BitStringValue(TASN1Struct* Node, std::string_view& Value) {
    if (!IsUniversal(Node, 3, false)) return false;
    std::string_view c = Node->Contents();
    if (c.empty()) return false;
    // The unused-bits octet is dropped without being checked.
    Value = c.substr(1);
    return true;
}

// Explicitly tagged components are read through their single item.
TASN1Struct* Unwrapped(TASN1Struct* Node) {
    // A constructed context-specific node with one item is taken as an explicit tag and its item
    // returned; anything else, nil included, comes back as given.
    if (Node && Node->Cls == clsContextSpecific && Node->Constructed && CountOf(Node) == 1) return Node->Item(0);
    return Node;
}

}  // namespace

// ---------------------------------------------------------------- algorithm identifiers

int32_t InterpretAlgorithmIdentifier(TASN1Struct* Node, TX509AlgorithmIdentifier& AlgId) {
    AlgId = TX509AlgorithmIdentifier();
    TASN1Struct* id = ItemOf(Node, 0);
    // Only item 1 is taken as the parameters; any items after it are ignored.
    if (!IsUniversal(Node, 16, true) || !IsUniversal(id, 6, false)) return E_SYNTAX;
    std::string dotted = OIDStrToDotted(id->Contents());
    if (dotted.empty()) return E_SYNTAX;
    TASN1Struct* copy = nullptr;
    // The parameters are passed through ASN1CopyViaDER into a separate node before AlgId stores
    // them.
    if (TASN1Struct* p = ItemOf(Node, 1)) ASN1CopyViaDER(copy, p);
    SetAlgorithm(AlgId, dotted, copy);
    return E_OK;
}

int32_t ExtractOuterSignatureAlgorithm(TASN1Struct* Signed, TX509AlgorithmIdentifier& AlgId) {
    if (!IsUniversal(Signed, 16, true)) {
        AlgId = TX509AlgorithmIdentifier();
        return E_SYNTAX;
    }
    // The outer signatureAlgorithm is item 1 of the signed SEQUENCE.
    return InterpretAlgorithmIdentifier(ItemOf(Signed, 1), AlgId);
}

int32_t ExtractSignatureAlgorithm(TASN1Struct* Signed, TX509AlgorithmIdentifier& AlgId) {
    AlgId = TX509AlgorithmIdentifier();
    TASN1Struct* tbs = ItemOf(Signed, 0);
    if (!IsUniversal(Signed, 16, true) || !IsUniversal(tbs, 16, true) || CountOf(tbs) < 3) return E_SYNTAX;
    TASN1Struct* inner = tbs->Item(0);
    // The inner algorithm is the first SEQUENCE among TBS items 0 to 2. That is item 0 for a CRL
    // without version; item 1 for a CRL with an INTEGER version or a certificate without one; and
    // item 2 for a certificate whose [0] version and serial come first. If none fits,
    // InterpretAlgorithmIdentifier rejects item 2.
    if (!IsUniversal(inner, 16, true)) inner = IsUniversal(tbs->Item(1), 16, true) ? tbs->Item(1) : tbs->Item(2);
    TX509AlgorithmIdentifier in;
    if (InterpretAlgorithmIdentifier(inner, in) != E_OK) return E_SYNTAX;
    if (ExtractOuterSignatureAlgorithm(Signed, AlgId) != E_OK) return E_SYNTAX;
    // Inner and outer must name the same algorithm, else the result is E_NO_MATCH.
    if (in.Algorithm != AlgId.Algorithm) return E_NO_MATCH;
    // Parameters are compared only when both sides have them, so a missing side agrees with
    // anything.
    if (in.Parameters && AlgId.Parameters && !ASN1StructEquals(in.Parameters.Get(), AlgId.Parameters.Get()))
        return E_NO_MATCH;
    return E_OK;
}

bool ExtractRSASignatureParams(const TX509AlgorithmIdentifier& AlgId, THashAlgorithm& Hash, THashAlgorithm& MGFHash,
                               int32_t& Kind) {
    // MD5 keeps the value given here, so that it reaches the verifier as MD5.
    THashAlgorithm h = crypto::haMD5;
    // Kind 1 means an OID that HashFromRSASignatureOID maps to a hash; VerifySigned then verifies
    // with EMSA3.
    if (pubkey::HashFromRSASignatureOID(AlgId.Algorithm, h)) {
        Kind = 1;
        Hash = h;
        return true;
    }
    // Kind 2 is RSASSA-PSS; any other OID is no RSA signature algorithm here.
    if (AlgId.Algorithm != kRSASSAPSS) return false;
    Kind = 2;
    TASN1Struct* p = AlgId.Parameters.Get();
    // Absent or empty parameters mean SHA-1 for both the message and the mask.
    if (!p || (p->Constructed && CountOf(p) <= 0)) {
        Hash = MGFHash = crypto::haSHA1;
        return true;
    }
    TX509AlgorithmIdentifier hashId, mgfId;
    // Present parameters need a [0] hash that OIDToHashAlgorithm knows, and a [1] mask generation
    // item as well; a hash alone is refused. Hash may already be set when false is returned. The
    // salt length and trailer items are never read.
    if (!IsUniversal(p, 16, true) || InterpretAlgorithmIdentifier(Unwrapped(ItemOf(p, 0)), hashId) != E_OK ||
        !OIDToHashAlgorithm(hashId.Algorithm, Hash) || CountOf(p) < 2)
        return false;
    if (InterpretAlgorithmIdentifier(Unwrapped(p->Item(1)), mgfId) != E_OK) return false;
    TASN1Struct* mp = mgfId.Parameters.Get();
    // MGF1 with non-NULL parameters reads them as the mask hash's AlgorithmIdentifier. If they do
    // not parse, SHA-1 is used and the call still succeeds.
    if (mgfId.Algorithm == kMGF1 && mp && !IsUniversal(mp, 5, false)) {
        TX509AlgorithmIdentifier mgfHash;
        if (InterpretAlgorithmIdentifier(mp, mgfHash) != E_OK) {
            MGFHash = crypto::haSHA1;
            return true;
        }
        return OIDToHashAlgorithm(mgfHash.Algorithm, MGFHash);
    }
    // MGF1 with absent or NULL parameters gives SHA-1 for the mask; any other mask algorithm makes
    // the call fail.
    MGFHash = crypto::haSHA1;
    return mgfId.Algorithm == kMGF1;
}

// ---------------------------------------------------------------- public keys

int32_t KeyFamilyOf(std::string_view OID) {
    // Encryption, OAEP, PSS and kRWKey keys share the integer-factorization family, though
    // ExtractRSAPublicKey accepts only the first two.
    if (OID == kRSAEncryption || OID == kRSAESOAEP || OID == kRSASSAPSS || OID == kRWKey) return kfIF;
    if (OID == kDHPublicNumber || OID == kDSA || OID == kNRKey) return kfDL;
    if (OID == kECPublicKey || OID == kECKey) return kfEC;
    return kfUnknown;
}

// The family follows the algorithm OID alone; the key contents are not looked at.
int32_t TX509PublicKey::KeyFamily() const { return KeyFamilyOf(AlgorithmIdentifier.Algorithm); }

TX509PublicKey TX509PublicKey::CreateRSA(const pubkey::TIFPublicKey& Key, bool OAEP,
                                         std::optional<THashAlgorithm> Hash, std::optional<THashAlgorithm> MGFHash,
                                         std::string_view Label) {
    TX509PublicKey k;
    // With OAEP the algorithm becomes kRSAESOAEP, and any hash, mask hash or label not given is
    // left out of the parameters.
    if (OAEP) ComposeOAEPPublicKeyInfo(Key, Hash, MGFHash, Label, k);
    else ComposeRSAPublicKeyInfo(Key, k);
    return k;
}

TX509PublicKey TX509PublicKey::CreateDL(const pubkey::TDLPublicKeyRecord& Key, bool DSA) {
    TX509PublicKey k;
    if (DSA) ComposeDSAPublicKeyInfo(Key, k);
    else ComposeDHPublicKeyInfo(Key, k);
    return k;
}

TX509PublicKey TX509PublicKey::CreateEC(const pubkey::TECPublicKeyRecord& Key) {
    TX509PublicKey k;
    ComposeECPublicKeyInfo(Key, k);
    return k;
}

int32_t TX509PublicKey::GetRSAKey(pubkey::TIFPublicKey& Key) const {
    // A PSS or kRWKey key passes the assertion, but ExtractRSAPublicKey then reports
    // E_NOT_SUPPORTED for it.
    platform::Assert(KeyFamily() == kfIF, "Assertion failure", "X509Base");
    return ExtractRSAPublicKey(*this, Key, true);
}

int32_t TX509PublicKey::GetDLKey(pubkey::TDLPublicKeyRecord& Key) const {
    platform::Assert(KeyFamily() == kfDL, "Assertion failure", "X509Base");
    // DH keys go to ExtractDHPublicKey; the other DL OIDs, DSA and kNRKey, go to
    // ExtractDSAPublicKey.
    return AlgorithmIdentifier.Algorithm == kDHPublicNumber ? ExtractDHPublicKey(*this, Key)
                                                            : ExtractDSAPublicKey(*this, Key);
}

int32_t TX509PublicKey::GetECKey(pubkey::TECPublicKeyRecord& Key) const {
    platform::Assert(KeyFamily() == kfEC, "Assertion failure", "X509Base");
    return ExtractECPublicKey(*this, Key);
}

int32_t LocateSubjectPublicKeyInfo(TASN1Struct* Cert, TASN1Struct*& Field) {
    // Index 5 counts fields without the version, so this is subjectPublicKeyInfo whether or not a
    // version is present.
    Field = TBSField(Cert, 5);
    TASN1Struct* alg = ItemOf(Field, 0);
    // The shape is checked once here (exactly algorithm and key, with an OID first in the
    // algorithm), so callers can index into Field directly.
    if (!IsUniversal(Field, 16, true) || CountOf(Field) != 2 || !IsUniversal(alg, 16, true) ||
        !IsUniversal(ItemOf(alg, 0), 6, false)) {
        Field = nullptr;
        return E_SYNTAX;
    }
    return E_OK;
}

int32_t InterpretSubjectPublicKeyInfo(TASN1Struct* Cert, TX509PublicKey& Key) {
    Key = TX509PublicKey();
    TASN1Struct* spki;
    if (LocateSubjectPublicKeyInfo(Cert, spki) != E_OK) return E_SYNTAX;
    TX509AlgorithmIdentifier alg;
    std::string_view bits;
    if (InterpretAlgorithmIdentifier(spki->Item(0), alg) != E_OK || !BitStringValue(spki->Item(1), bits))
        return E_SYNTAX;
    TASN1Struct* value = nullptr;
    // An EC key's BIT STRING contents are the point octets, so they are kept as the contents of an
    // OCTET STRING node rather than decoded.
    if (KeyFamilyOf(alg.Algorithm) == kfEC) {
        ASN1NewNode(value, clsUniversal, false, 4);
        value->SetContents(bits);
    } else if (!(value = DecodeWhole(bits))) {
        return E_SYNTAX;
    }
    Key.AlgorithmIdentifier = std::move(alg);
    Key.PublicKey = value;
    return E_OK;
}

int32_t ExtractPublicKeyAlgorithm(TASN1Struct* Cert, std::string& OID) {
    OID.clear();
    TASN1Struct* spki;
    if (LocateSubjectPublicKeyInfo(Cert, spki) != E_OK) return E_SYNTAX;
    // Both levels exist here, because LocateSubjectPublicKeyInfo checked them.
    OID = OIDStrToDotted(spki->Item(0)->Item(0)->Contents());
    return OID.empty() ? E_SYNTAX : E_OK;
}

// ---------------------------------------------------------------- composing

void ComposeRSAPublicKeyInfo(const pubkey::TIFPublicKey& Key, TX509PublicKey& Info) {
    // Modulus and exponent must be set, and the key must not be of the RW type.
    platform::Assert(Key.N && Key.E && Key.PType != pubkey::ifRW, "Assertion failure", "X509Base");
    SetAlgorithm(Info.AlgorithmIdentifier, kRSAEncryption, NewNull());
    TASN1Struct* k = nullptr;
    ASN1NewNode(k, clsUniversal, true, 16);
    AddInteger(k, Key.N);
    AddInteger(k, Key.E);
    k->CalculateLength();
    Info.PublicKey = k;
}

void ComposeOAEPPublicKeyInfo(const pubkey::TIFPublicKey& Key, std::optional<THashAlgorithm> Hash,
                              std::optional<THashAlgorithm> MGFHash, std::string_view Label, TX509PublicKey& Info) {
    // The plain RSA form is built first; its algorithm identifier is then replaced by the OAEP one
    // with its parameters.
    ComposeRSAPublicKeyInfo(Key, Info);
    TASN1Struct* p = nullptr;
    ASN1NewNode(p, clsUniversal, true, 16);
    // Parameters are written in [0] hash, [1] mask generation (always MGF1), [2] label order, each
    // only when given. An empty label counts as none, and with nothing given the parameters are an
    // empty SEQUENCE.
    if (Hash) AddHashAlgorithm(AddConstructed(p, clsContextSpecific, 0), *Hash);
    if (MGFHash) {
        TASN1Struct* m = AddConstructed(AddConstructed(p, clsContextSpecific, 1), clsUniversal, 16);
        AddPrimitive(m, clsUniversal, 6, DottedToOID(kMGF1));
        AddHashAlgorithm(m, *MGFHash);
    }
    if (!Label.empty()) {
        TASN1Struct* s = AddConstructed(AddConstructed(p, clsContextSpecific, 2), clsUniversal, 16);
        AddPrimitive(s, clsUniversal, 6, DottedToOID(kPSpecified));
        AddPrimitive(s, clsUniversal, 4, Label);
    }
    p->CalculateLength();
    SetAlgorithm(Info.AlgorithmIdentifier, kRSAESOAEP, p);
}

namespace {

void ComposeDL(const pubkey::TDLPublicKeyRecord& Key, bool DSA, TX509PublicKey& Info) {
    const pubkey::TDLDomain& d = Key.Domain;
    platform::Assert(Key.Y && d.P && d.Q && d.G, "Assertion failure", "X509Base");
    TASN1Struct* p = nullptr;
    ASN1NewNode(p, clsUniversal, true, 16);
    AddInteger(p, d.P);
    // DSA parameters go in the order p, q, g; DH ones go p, g, q, followed by j when the domain
    // has one.
    AddInteger(p, DSA ? d.Q : d.G);
    AddInteger(p, DSA ? d.G : d.Q);
    if (!DSA && d.J) AddInteger(p, d.J);
    p->CalculateLength();
    SetAlgorithm(Info.AlgorithmIdentifier, DSA ? kDSA : kDHPublicNumber, p);
    // The public value y becomes a bare INTEGER as the key.
    Info.PublicKey = IntegerNode(Key.Y);
}

}  // namespace

void ComposeDHPublicKeyInfo(const pubkey::TDLPublicKeyRecord& Key, TX509PublicKey& Info) { ComposeDL(Key, false, Info); }

void ComposeDSAPublicKeyInfo(const pubkey::TDLPublicKeyRecord& Key, TX509PublicKey& Info) { ComposeDL(Key, true, Info); }

void ComposeECPublicKeyInfo(const pubkey::TECPublicKeyRecord& Key, TX509PublicKey& Info) {
    const mpint::TECCurve& c = Key.Curve;
    platform::Assert(c.P && c.A && c.B && c.N && c.G.X && Key.W.X, "Assertion failure", "X509Base");
    TASN1Struct* p = nullptr;
    std::string named = pubkey::ECCurveToOID(c);
    // Curves whose OID lies under the kX962Curves arc are written by name. Every other curve,
    // whatever ECCurveToOID returns for it, is written with explicit prime-field parameters.
    if (OIDHasPrefix(named, kX962Curves)) {
        ASN1NewNode(p, clsUniversal, false, 6);
        p->SetContents(DottedToOID(named));
    } else {
        ASN1NewNode(p, clsUniversal, true, 16);
        (*ASN1AddNewItem(p, clsUniversal, false, 2))->SetContentAsInteger(1);
        TASN1Struct* field = AddConstructed(p, clsUniversal, 16);
        AddPrimitive(field, clsUniversal, 6, DottedToOID(kPrimeField));
        AddInteger(field, c.P);
        TASN1Struct* curve = AddConstructed(p, clsUniversal, 16);
        AddPrimitive(curve, clsUniversal, 4, FieldOctets(c.A, c));
        AddPrimitive(curve, clsUniversal, 4, FieldOctets(c.B, c));
        (*ASN1AddNewItem(p, clsUniversal, false, 4))->SetContentAsECPoint(c.G, c, 1);
        AddInteger(p, c.N);
        p->CalculateLength();
    }
    SetAlgorithm(Info.AlgorithmIdentifier, kECPublicKey, p);
    TASN1Struct* k = nullptr;
    ASN1NewNode(k, clsUniversal, false, 4);
    // The public point goes into an OCTET STRING node, the same shape
    // InterpretSubjectPublicKeyInfo makes from the BIT STRING contents.
    k->SetContentAsECPoint(Key.W, c, 1);
    Info.PublicKey = k;
}

// ---------------------------------------------------------------- extracting

int32_t ExtractRSAPublicKey(const TX509PublicKey& Info, pubkey::TIFPublicKey& Key, bool AllowOAEP) {
    const std::string& alg = Info.AlgorithmIdentifier.Algorithm;
    // PSS and kRWKey keys, and OAEP keys when AllowOAEP is false, report E_NOT_SUPPORTED with Key
    // untouched.
    if (alg != kRSAEncryption && !(AllowOAEP && alg == kRSAESOAEP)) return E_NOT_SUPPORTED;
    TASN1Struct* k = Info.PublicKey.Get();
    // A malformed key also leaves Key untouched; only after this check is the old key freed.
    if (!IsUniversal(k, 16, true) || CountOf(k) != 2) return E_SYNTAX;
    pubkey::IFDeallocPublicKey(Key);
    Key.PType = pubkey::ifRSA1;
    // On a bad integer the partly read key is freed again, so Key is empty on E_SYNTAX.
    if (!ReadUInt(k->Item(0), Key.N) || !ReadUInt(k->Item(1), Key.E)) {
        pubkey::IFDeallocPublicKey(Key);
        return E_SYNTAX;
    }
    return E_OK;
}

namespace {

// p div q, or nil when q is zero.
PMPInteger Quotient(PMPInteger P, PMPInteger Q) {
    // A nil Q, or one with no set bit, gives nil instead of dividing.
    if (!Q || mpint::MPMSB(Q) == 0) return nullptr;
    pubkey::detail::TMP rest(mpint::MPCopy(P)), j;
    // LargeDiv works on a copy of P, and j receives the quotient (p = 23, q = 11 gives 2). Take
    // hands j to the caller, while the copy is freed with rest.
    mpint::LargeDiv(rest.P, Q, j.P);
    return j.Take();
}

int32_t ExtractDL(const TX509PublicKey& Info, pubkey::TDLPublicKeyRecord& Key, bool DSA) {
    TASN1Struct* y = Info.PublicKey.Get();
    // The old contents are freed before the record is reset, so every failure leaves it empty.
    pubkey::DLDeallocPublicKey(Key);
    Key = pubkey::TDLPublicKeyRecord();
    if (!ReadUInt(y, Key.Y)) return E_SYNTAX;
    TASN1Struct* p = Info.AlgorithmIdentifier.Parameters.Get();
    // With fewer than three parameter items, or none at all, the domain stays empty and E_OK is
    // still returned; ExtractKeyStrength then reports E_SYNTAX.
    if (CountOf(p) >= 3) {
        pubkey::TDLDomain& d = Key.Domain;
        // DSA items are read as p, q, g and DH items as p, g, q, matching ComposeDL. Without a j
        // INTEGER, and for every DSA domain, j is computed as p div q.
        bool ok = ReadUInt(p->Item(0), d.P) && ReadUInt(p->Item(1), DSA ? d.Q : d.G) &&
                  ReadUInt(p->Item(2), DSA ? d.G : d.Q);
        // X9.42 domains: j is optional; a SEQUENCE in its place is the
        // validation parameters (seed and counter), which the key needs not.
        if (ok && !DSA && CountOf(p) >= 4 && IsUniversal(p->Item(3), 2, false)) ok = ReadUInt(p->Item(3), d.J);
        else if (ok) ok = (d.J = Quotient(d.P, d.Q)) != nullptr;
        if (!ok) {
            pubkey::DLDeallocPublicKey(Key);
            return E_SYNTAX;
        }
    }
    return E_OK;
}

}  // namespace

int32_t ExtractDHPublicKey(const TX509PublicKey& Info, pubkey::TDLPublicKeyRecord& Key) {
    if (Info.AlgorithmIdentifier.Algorithm != kDHPublicNumber) return E_NOT_SUPPORTED;
    return ExtractDL(Info, Key, false);
}

int32_t ExtractDSAPublicKey(const TX509PublicKey& Info, pubkey::TDLPublicKeyRecord& Key) {
    const std::string& alg = Info.AlgorithmIdentifier.Algorithm;
    // The NR key OID is read like DSA; only the scheme flag set afterwards differs.
    if (alg != kDSA && alg != kNRKey) return E_NOT_SUPPORTED;
    int32_t r = ExtractDL(Info, Key, true);
    if (r == E_OK) Key.Flags = pubkey::DLWithScheme(Key.Flags, alg == kNRKey ? pubkey::dlsNR : pubkey::dlsDSA);
    return r;
}

namespace {

// Explicit prime-field parameters into Curve: 0, 8 (another form) or -1.
int32_t ExplicitCurve(TASN1Struct* p, mpint::TECCurve& Curve) {
    // The caller has checked for at least five items, so items 0 to 4 exist; item 5, the cofactor,
    // is optional.
    TASN1Struct* version = p->Item(0);
    TASN1Struct* field = p->Item(1);
    TASN1Struct* curve = p->Item(2);
    // Only version 1 with a two-item prime field and a curve of at least two items is understood.
    // Any other form is E_NOT_SUPPORTED rather than a syntax error, and the curve's optional seed
    // is ignored.
    if (!IsUniversal(version, 2, false) || version->Contents() != std::string_view("\x01", 1) ||
        !IsUniversal(field, 16, true) || CountOf(field) != 2 || !IsUniversal(curve, 16, true) ||
        CountOf(curve) < 2 || !IsUniversal(field->Item(0), 6, false) ||
        OIDStrToDotted(field->Item(0)->Contents()) != kPrimeField)
        return E_NOT_SUPPORTED;
    mpint::TECCurve c;
    auto octets = [](TASN1Struct* n, PMPInteger& X) {
        // a and b are OCTET STRINGs read as unsigned big-endian numbers of at most 2048 octets.
        if (!IsUniversal(n, 4, false) || n->Contents().size() > kMaxKeyBits / 8) return false;
        mpint::UBase256ToMPInt(X, n->Contents().data(), static_cast<uint32_t>(n->Contents().size()));
        return true;
    };
    TASN1Struct* cofactor = ItemOf(p, 5);
    bool ok = ReadUInt(field->Item(1), c.P) && octets(curve->Item(0), c.A) && octets(curve->Item(1), c.B) &&
              ReadUInt(p->Item(4), c.N);
    if (ok) {
        // Without an INTEGER cofactor, h defaults to 1.
        if (IsUniversal(cofactor, 2, false)) ok = ReadUInt(cofactor, c.H);
        else c.H = mpint::MPIntFromInt(1);
    }
    // An oversized prime is refused before the primality tests and reported as not supported.
    if (ok && mpint::MPMSB(c.P) > kMaxFieldBits) {
        mpint::ECDeallocCurve(c);
        return E_NOT_SUPPORTED;
    }
    // Received parameters must make a curve the arithmetic can work on.
    ok = ok && IsUniversal(p->Item(3), 4, false) && mpint::MPMSB(c.P) >= 3 && mpint::MPMSB(c.N) >= 2 &&
         mpint::MPIsProbablePrime(c.P, 4) && mpint::MPIsProbablePrime(c.N, 4) &&
         p->Item(3)->ContentAsECPoint(c.G, c) && mpint::ECIsOnCurve(c.G, c);
    if (!ok) {
        mpint::ECDeallocCurve(c);
        return E_SYNTAX;
    }
    // The NIST curves get their fast reduction.
    if (!mpint::ECMatchCurveP224(c) && !mpint::ECMatchCurveP384(c)) mpint::ECMatchCurveP521(c);
    // Curve's old contents are freed and replaced only on success; on any failure Curve stays as
    // it was.
    mpint::ECDeallocCurve(Curve);
    Curve = c;
    return E_OK;
}

}  // namespace

int32_t ExtractECPublicKey(const TX509PublicKey& Info, pubkey::TECPublicKeyRecord& Key) {
    const std::string& alg = Info.AlgorithmIdentifier.Algorithm;
    if (alg != kECPublicKey && alg != kECKey) return E_NOT_SUPPORTED;
    TASN1Struct* k = Info.PublicKey.Get();
    // The point must sit in an OCTET STRING node, the shape InterpretSubjectPublicKeyInfo makes.
    if (!IsUniversal(k, 4, false)) return E_SYNTAX;
    TASN1Struct* p = Info.AlgorithmIdentifier.Parameters.Get();
    // The old point is freed first, so on any failure Key.W is empty.
    mpint::ECDeallocPoint(Key.W);
    if (!p || (p->Constructed && CountOf(p) <= 0)) {
        // Absent or empty parameters need a curve already present in Key; without one the result
        // is E_NO_PARAMETERS.
        if (!Key.Curve.P) return E_NO_PARAMETERS;
    } else if (IsUniversal(p, 6, false)) {
        std::string oid = OIDStrToDotted(p->Contents());
        // A named curve must be under the X9.62 arc or be one of the two listed OIDs, and
        // ECCurveFromOID then fills the curve.
        bool known = OIDHasPrefix(oid, kX962Curves) || oid == "1.3.132.0.34" || oid == "1.3.132.0.35";
        if (!known || !pubkey::ECCurveFromOID(oid, Key.Curve)) return E_NOT_SUPPORTED;
    } else if (IsUniversal(p, 16, true)) {
        // Fewer than five items cannot hold version, field, curve, base point and order.
        if (CountOf(p) < 5) return E_NOT_SUPPORTED;
        int32_t r = ExplicitCurve(p, Key.Curve);
        if (r != E_OK) return r;
    } else {
        return E_SYNTAX;
    }
    // The point must decode against the curve and lie on it.
    if (!k->ContentAsECPoint(Key.W, Key.Curve) || !mpint::ECIsOnCurve(Key.W, Key.Curve)) {
        mpint::ECDeallocPoint(Key.W);
        return E_SYNTAX;
    }
    return E_OK;
}

int32_t ExtractCertRSAKey(TASN1Struct* Cert, pubkey::TIFPublicKey& Key, bool AllowOAEP) {
    TX509PublicKey info;
    int32_t r = InterpretSubjectPublicKeyInfo(Cert, info);
    // An unreadable key info returns its E_SYNTAX before any key type is tried.
    return r == E_OK ? ExtractRSAPublicKey(info, Key, AllowOAEP) : r;
}

int32_t ExtractCertDHKey(TASN1Struct* Cert, pubkey::TDLPublicKeyRecord& Key) {
    TX509PublicKey info;
    int32_t r = InterpretSubjectPublicKeyInfo(Cert, info);
    return r == E_OK ? ExtractDHPublicKey(info, Key) : r;
}

int32_t ExtractCertDLKey(TASN1Struct* Cert, pubkey::TDLPublicKeyRecord& Key) {
    TX509PublicKey info;
    int32_t r = InterpretSubjectPublicKeyInfo(Cert, info);
    return r == E_OK ? ExtractDSAPublicKey(info, Key) : r;
}

int32_t ExtractCertECKey(TASN1Struct* Cert, pubkey::TECPublicKeyRecord& Key) {
    TX509PublicKey info;
    int32_t r = InterpretSubjectPublicKeyInfo(Cert, info);
    return r == E_OK ? ExtractECPublicKey(info, Key) : r;
}

namespace {

// The owned key records of the toolkit's own walks.
struct TDLKey : pubkey::TDLPublicKeyRecord {
    // Frees the record's numbers when a walk's local key goes out of scope.
    ~TDLKey() { pubkey::DLDeallocPublicKey(*this); }
};
struct TECKey : pubkey::TECPublicKeyRecord {
    ~TECKey() { pubkey::ECDeallocPublicKey(*this); }
};

// Maps a field size in bits to a strength figure, piecewise linearly; below 163 and from 571 on,
// the size is returned as it is. For n = 256, (93 × 2048) / 120 + 1024 = 2611.2, truncated to
// 2611, and n = 283 starts the next piece at 3072.
int32_t ECStrength(uint32_t n) {
    auto step = [n](uint32_t from, double mul, double div, uint32_t base) {
        // The product is formed in uint32_t before the division, so only the division is done in
        // floating point.
        return static_cast<int32_t>(static_cast<double>((n - from) * static_cast<uint32_t>(mul)) / div + base);
    };
    if (n < 163) return static_cast<int32_t>(n);
    if (n < 283) return step(163, 2048, 120, 1024);
    if (n < 409) return step(283, 4608, 126, 3072);
    if (n < 571) return step(409, 7680, 162, 7680);
    return static_cast<int32_t>(n);
}

}  // namespace

int32_t ExtractKeyStrength(TASN1Struct* Cert, int32_t& Bits) {
    Bits = 0;
    pubkey::TIFPublicKey rsa;
    // RSA is tried first, OAEP keys included, and its strength is the modulus bit length.
    int32_t r = ExtractCertRSAKey(Cert, rsa, true);
    if (r == E_OK) {
        Bits = static_cast<int32_t>(mpint::MPMSB(rsa.N));
        return E_OK;
    }
    TDLKey dl;
    r = ExtractCertDHKey(Cert, dl);
    // DH is tried before DSA and NR; both give the bit length of p.
    if (r != E_OK) r = ExtractCertDLKey(Cert, dl);
    if (r == E_OK) {
        // A DL key read without domain parameters has no p to measure and is reported as
        // malformed.
        if (!dl.Domain.P) return E_SYNTAX;
        Bits = static_cast<int32_t>(mpint::MPMSB(dl.Domain.P));
        return E_OK;
    }
    TECKey ec;
    r = ExtractCertECKey(Cert, ec);
    // EC comes last, and its result code is returned as the overall one.
    if (r == E_OK) Bits = ECStrength(mpint::MPMSB(ec.Curve.P));
    return r;
}

// ---------------------------------------------------------------- issuer relation

namespace {

// Whether the certificate's keyUsage (when it has a readable one) holds Bit
// in its first value octet.
bool KeyUsageAllows(TASN1Struct* Cert, uint8_t Bit) {
    TX509Extension ku;
    // Absence or any read failure of keyUsage allows the bit; unlike ExtractKeyUsage, no second
    // extension is consulted.
    if (FindCertExtension(Cert, "2.5.29.15", ku) != E_OK) return true;
    TASN1Struct* v = ku.ExtnValue.Get();
    if (!IsUniversal(v, 3, false) || v->Contents().size() < 2) return true;
    // Bit is tested against the first value octet, where the first named bit sits at 0x80.
    return (static_cast<uint8_t>(v->Contents()[1]) & Bit) != 0;
}

std::string SubjectKeyID(TASN1Struct* Cert) {
    TX509Extension ski;
    // A constructed value counts as no identifier.
    if (FindCertExtension(Cert, "2.5.29.14", ski) != E_OK || ski.ExtnValue->Constructed) return {};
    return std::string(ski.ExtnValue->Contents());
}

// Key identifiers of both sides: 1 they agree, 0 they differ, -1 one is missing.
int32_t KeyIDsAgree(const TX509Extension& AKI, TASN1Struct* Issuer) {
    if (!AKI.ExtnValue) return -1;
    std::string a = AuthorityKeyID(AKI.ExtnValue.Get());
    TASN1Struct* id = ItemOf(AKI.ExtnValue.Get(), 0);
    // An authority identifier without a [0] keyIdentifier first counts as missing, not as
    // differing.
    if (!IsContext(id, 0)) return -1;
    std::string s = SubjectKeyID(Issuer);
    // An issuer without a subjectKeyIdentifier also counts as missing.
    if (s.empty()) return -1;
    return a == s ? 1 : 0;
}

}  // namespace

TIssuerSide detail::ReadIssuerSide(TASN1Struct* Issuer) {
    // 0x04 is keyCertSign's place in the first keyUsage octet, which is what TIssuerSide's
    // MayCertSign records.
    return {KeyUsageAllows(Issuer, 0x04), SubjectKeyID(Issuer)};
}

TSubjectSide detail::ReadSubjectSide(TASN1Struct* Cert) {
    TSubjectSide side;
    TX509Extension aki;
    // The return code is ignored; only a filled value counts, so an absent, unreadable or
    // version-less extension list leaves HasKeyID false.
    FindCertExtension(Cert, "2.5.29.35", aki);
    // HasKeyID needs a [0] as the value's first item; KeyID can still come back empty when that
    // [0] has a shape AuthorityKeyID does not read.
    if (!aki.ExtnValue || !IsContext(ItemOf(aki.ExtnValue.Get(), 0), 0)) return side;
    side.HasKeyID = true;
    side.KeyID = AuthorityKeyID(aki.ExtnValue.Get());
    return side;
}

bool detail::SidesAgree(const TSubjectSide& Cert, const TIssuerSide& Issuer) {
    // An issuer whose keyUsage lacks keyCertSign issues nothing.
    if (!Issuer.MayCertSign) return false;
    // Identifiers are compared only where both sides have one.
    return !Cert.HasKeyID || Issuer.KeyID.empty() || Cert.KeyID == Issuer.KeyID;
}

bool IsIssuerOf(TASN1Struct* Cert, TASN1Struct* Issuer) {
    // The names first: they are read without decoding anything.
    TASN1Struct *issuerName, *subjectName;
    // Either side without a locatable name field is not a match.
    if (LocateIssuerField(Cert, issuerName) != E_OK || LocateSubjectField(Issuer, subjectName) != E_OK) return false;
    // Names are compared as ASN.1 node trees, unlike IsCRLIssuerOf, which compares decoded names
    // with SameX501Name. For identifiers "ab" on the certificate and "cd" on the issuer the result
    // is false; an issuer without one would agree.
    return ASN1StructEquals(issuerName, subjectName) && SidesAgree(ReadSubjectSide(Cert), ReadIssuerSide(Issuer));
}

bool IsCRLIssuerOf(TASN1Struct* CRL, TASN1Struct* Cert) {
    // The candidate needs bit 0x02 of its first keyUsage octet, or no readable keyUsage.
    if (!KeyUsageAllows(Cert, 0x02)) return false;
    TX509Extension ext, aki;
    // The walk ends at the first extension that fails to read, or at the end; a CRL without
    // extensions leaves aki empty.
    for (int32_t i = 0; ExtractCRLExtension(CRL, i, ext) == E_OK; ++i)
        if (ext.ExtnID == "2.5.29.35") {
            aki = ext;
            break;
        }
    // Only differing identifiers reject; a missing one on either side leaves the decision to the
    // names.
    if (KeyIDsAgree(aki, Cert) == 0) return false;
    TX501Name a, b;
    // Both names are decoded; a negative read result on either side rejects.
    if (ExtractCRLIssuerName(CRL, a) < 0 || ExtractSubjectName(Cert, b, true, 13) < 0) return false;
    return SameX501Name(a, b);
}

// ---------------------------------------------------------------- signatures

namespace {

// Verifies the signature of a signed node (item 0 signed with the
// algorithm, item 2 the BIT STRING) with the issuer's key.
// The first element inside the outer SEQUENCE of a DER encoding; empty when
// the octets do not have that shape.
std::string_view FirstInner(std::string_view Der) {
    // element returns the content length of the element at the front of D and sets Header to its
    // header size. It gives npos for input under two octets, a high tag number, an indefinite
    // length or more than four length octets, or a length that runs past D.
    auto element = [](std::string_view D, size_t& Header) -> size_t {
        if (D.size() < 2 || (static_cast<uint8_t>(D[0]) & 0x1F) == 0x1F) return std::string_view::npos;
        size_t len = static_cast<uint8_t>(D[1]);
        Header = 2;
        if (len & 0x80) {
            const size_t count = len & 0x7F;
            if (count == 0 || count > 4 || D.size() < 2 + count) return std::string_view::npos;
            len = 0;
            for (size_t i = 0; i < count; ++i) len = (len << 8) | static_cast<uint8_t>(D[2 + i]);
            Header += count;
        }
        // D.size() is at least Header here, so the subtraction cannot wrap.
        return len <= D.size() - Header ? len : std::string_view::npos;
    };
    size_t header = 0;
    const size_t outer = element(Der, header);
    // The outer element must be a SEQUENCE, tag 0x30.
    if (outer == std::string_view::npos || Der[0] != '\x30') return {};
    std::string_view inside = Der.substr(header, outer);
    const size_t first = element(inside, header);
    if (first == std::string_view::npos) return {};
    // The result is the first inner element with its header. For 30 82 01 0A 30 81 F0 …, the outer
    // header is 4 octets, the inner header 3 and its length 0xF0, giving 0xF3 octets.
    return inside.substr(0, header + first);
}

bool VerifySigned(TASN1Struct* Signed, TASN1Struct* Issuer, const TX509AlgorithmIdentifier& AlgId, bool AllowNR,
                  const pubkey::TIFPublicKey* IssuerRSAKey = nullptr, std::string_view SignedDer = {}) {
    const std::string& alg = AlgId.Algorithm;
    // DSA and EC signatures are recognized only by their SHA-1 OIDs, and the NR variants only when
    // AllowNR is set.
    bool dl = alg == kDSAWithSHA1 || (AllowNR && alg == kNRWithSHA1);
    bool ec = alg == kECDSAWithSHA1 || (AllowNR && alg == kECNRWithSHA1);
    THashAlgorithm hash = crypto::haSHA1, mgfHash = crypto::haSHA1;
    int32_t kind = 0;
    // Anything else must be an RSA scheme, which also sets hash, mask hash and kind; DSA and EC
    // signatures keep the SHA-1 defaults.
    if (!dl && !ec && !ExtractRSASignatureParams(AlgId, hash, mgfHash, kind)) return false;
    std::string_view sig;
    if (!BitStringValue(ItemOf(Signed, 2), sig)) return false;
    // When the caller supplied the signed structure's DER, its first inner element is used as it
    // stands. An empty or unparsable DER falls back to encoding item 0.
    std::string_view known = FirstInner(SignedDer);
    std::string data = known.empty() ? Signed->Item(0)->ToDER() : std::string(known);
    int32_t sigLen = static_cast<int32_t>(sig.size());
    int32_t dataLen = static_cast<int32_t>(data.size());
    pubkey::TIFPublicKey rsa;
    // The issuer's key kind picks the verifier: a supplied RSA key or one read from the issuer
    // (OAEP allowed) comes first, then DSA or NR, then EC. A signature algorithm that does not fit
    // that key gives false.
    if (IssuerRSAKey || ExtractCertRSAKey(Issuer, rsa, true) == E_OK) {
        if (dl || ec) return false;
        // Kind 2 verifies with EMSA4; every other RSA kind uses EMSA3.
        return pubkey::IFSSASignatureVerification(IssuerRSAKey ? *IssuerRSAKey : rsa, data.data(), dataLen,
                                                  kind == 2 ? pubkey::ssEMSA4 : pubkey::ssEMSA3, mgfHash, hash,
                                                  sigLen, sig.data());
    }
    TDLKey dlKey;
    if (ExtractCertDLKey(Issuer, dlKey) == E_OK) {
        // A domain read from a certificate is checked before it is computed with.
        if (!dl || !pubkey::DLValidatePublicKey(dlKey)) return false;
        // The scheme flag follows the signature algorithm, not the key's OID.
        dlKey.Flags = pubkey::DLWithScheme(dlKey.Flags, alg == kNRWithSHA1 ? pubkey::dlsNR : pubkey::dlsDSA);
        return pubkey::DLSSASignatureVerification(dlKey, data.data(), dataLen, hash, true, sigLen, sig.data());
    }
    TECKey ecKey;
    if (ExtractCertECKey(Issuer, ecKey) == E_OK) {
        if (!ec) return false;
        // As with DL, the signature algorithm chooses between ECNR and ECDSA.
        ecKey.Scheme = alg == kECNRWithSHA1 ? pubkey::ecsECNR : pubkey::ecsECDSA;
        return pubkey::ECSSASignatureVerification(ecKey, data.data(), dataLen, hash, true, sigLen, sig.data());
    }
    // An issuer whose key reads as none of the three kinds verifies nothing.
    return false;
}

}  // namespace

bool VerifyCertSignature(TASN1Struct* Cert, TASN1Struct* Issuer) {
    return detail::VerifyCertSignatureWith(Cert, Issuer, nullptr);
}

bool detail::VerifyCertSignatureWith(TASN1Struct* Cert, TASN1Struct* Issuer, const pubkey::TIFPublicKey* IssuerRSAKey,
                                     std::string_view CertDer) {
    TX509AlgorithmIdentifier alg;
    // For certificates, the inner and outer algorithm identifiers must agree before anything is
    // verified.
    if (ExtractSignatureAlgorithm(Cert, alg) != E_OK) return false;
    // A hash without class (MD2, MD5) raises in the scheme: not verified.
    try {
        // NR signatures are accepted for certificates.
        return VerifySigned(Cert, Issuer, alg, true, IssuerRSAKey, CertDer);
    } catch (const platform::Exception&) {
        return false;
    }
}

bool VerifyIssuedBy(TASN1Struct* Cert, TASN1Struct* Issuer) {
    // The name and identifier checks run first; the signature is checked only when they pass.
    return IsIssuerOf(Cert, Issuer) && VerifyCertSignature(Cert, Issuer);
}

bool VerifyCRLSignature(TASN1Struct* Signed, TASN1Struct* Issuer, bool ReRaise) {
    return detail::VerifyCRLSignatureWith(Signed, Issuer, nullptr, {}, ReRaise);
}

bool detail::VerifyCRLSignatureWith(TASN1Struct* Signed, TASN1Struct* Issuer,
                                    const pubkey::TIFPublicKey* IssuerRSAKey, std::string_view SignedDer,
                                    bool ReRaise) {
    TX509AlgorithmIdentifier alg;
    // Only the outer algorithm is read here, without comparing an inner one, and item 0 must be a
    // SEQUENCE.
    if (ExtractOuterSignatureAlgorithm(Signed, alg) != E_OK || !IsUniversal(ItemOf(Signed, 0), 16, true))
        return false;
    try {
        // NR signatures are not accepted here.
        return VerifySigned(Signed, Issuer, alg, false, IssuerRSAKey, SignedDer);
    } catch (const platform::Exception&) {
        // With ReRaise, the scheme's exception reaches the caller instead of becoming false.
        if (ReRaise) throw;
        return false;
    }
}

}  // namespace x509
