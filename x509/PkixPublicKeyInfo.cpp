/*
 * Wraps a certificate's SubjectPublicKeyInfo and converts it to and from the key records for RSA,
 * Rabin-Williams, DH, DSA, NR and elliptic-curve keys. The readers check the key choice and its
 * matching algorithm parameters, and read the integers or the curve point into temporaries. They
 * require positive values, or a point on the curve, and only then move them into the caller's
 * record, so a failed read leaves it untouched. The writers first call Changing so the old
 * encoding is not reused, then set the algorithm OID, the parameters and the key fields.
 * PublicKeyIdentifier hashes the key's bit-string octets with SHA-1.
 */
#include "x509/PkixPublicKeyInfo.h"

#include "asn1/Pkix.h"
#include "crypto/SecUtils.h"
#include "platform/Exceptions.h"
#include "x509/X509Base.h"

namespace x509 {

using namespace asn1;
using mpint::PMPInteger;
using pubkey::TDLPublicKeyRecord;
using pubkey::TECPublicKeyRecord;
using pubkey::TIFPublicKey;

namespace {

const char* const OidRsaesOaep = "1.2.840.113549.1.1.7";
const char* const OidPSpecified = "1.2.840.113549.1.1.9";
const char* const OidDh = "1.2.840.10046.2.1";

// The curves SetECKey can name, in the order they are tried.
const char* const WritableCurves[] = {"1.2.840.10045.3.1.1", "1.2.840.10045.3.1.2", "1.2.840.10045.3.1.3",
                                      "1.3.132.0.33",        "1.2.840.10045.3.1.4", "1.2.840.10045.3.1.5",
                                      "1.2.840.10045.3.1.6", "1.2.840.10045.3.1.7", "1.3.132.0.34",
                                      "1.3.132.0.35"};

// A universal, constructed node with tag 16 is a SEQUENCE.
bool IsSequence(TASN1Struct* n) { return n && n->Cls == 0 && n->Constructed && n->EffectiveTag() == 16; }

// A value of an integer field; nil when the field has no contents.
PMPInteger IntegerOf(TIntegerWrapper* w) {
    // A field without contents reads as absent (nil), not as zero.
    if (!w || w->DataLength() == 0) return nullptr;
    PMPInteger x = nullptr;
    w->GetMPInt(x);
    return x;
}

void SetInteger(TIntegerWrapper* w, PMPInteger x) {
    if (x) w->SetMPInt(x);
    else w->DataNode->Clear();  // absent
}

// A value equal to zero is rejected even when its sign is positive.
bool Positive(PMPInteger x) { return x && x->Sign > 0 && !mpint::MPIsZero(x); }

// Replaces Dst by Src (taken over).
void Put(PMPInteger& Dst, PMPInteger Src) {
    mpint::MPDealloc(Dst);
    Dst = Src;
}

// The digest named by an OID; SHA-1 when the OID is empty or names none.
THashAlgorithm HashOf(const std::string& Oid) {
    THashAlgorithm h = crypto::haSHA1;
    // An OID that names no digest falls back to SHA-1 instead of failing.
    if (Oid.empty() || !OIDToHashAlgorithm(Oid, h)) return crypto::haSHA1;
    return h;
}

std::string OidOf(TASN1Struct* Node) {
    // Only a universal primitive OBJECT IDENTIFIER (tag 6) gives an OID; anything else gives empty
    // text, which HashOf reads as SHA-1.
    return Node && Node->Cls == 0 && !Node->Constructed && Node->EffectiveTag() == 6 ? Node->ContentAsOID()
                                                                                       : std::string();
}

// The digest OID inside a mask generation function's parameters (a
// DigestAlgorithmIdentifier); empty when absent.
std::string MgfDigestOid(TMgfAlgorithmIdentifier* Mgf) {
    TASN1Struct* p = Mgf->Parameters()->DataNode;
    return IsSequence(p) && p->ItemCount() >= 1 ? OidOf(p->Item(0)) : std::string();
}

// n and e of an RSAKey into Key (a Rabin-Williams key without an exponent
// has e = 2); false, Key untouched, unless both are positive.
bool ReadRsaKey(TRsakey* k, uint8_t PType, TIFPublicKey& Key) {
    if (!k || k->FieldCount() < 2) return false;
    PMPInteger n = IntegerOf(k->Modulus()), e = IntegerOf(k->PublicExponent());
    // An exponent of 2 is supplied only for a Rabin-Williams key that has none.
    if (!e && PType == pubkey::ifRW) e = mpint::MPIntFromInt(2);
    // Both are freed here, since Key does not take them on failure.
    if (!Positive(n) || !Positive(e)) {
        mpint::MPDealloc(n);
        mpint::MPDealloc(e);
        return false;
    }
    // Put frees Key's previous values before taking the new ones.
    Put(Key.N, n);
    Put(Key.E, e);
    Key.PType = PType;
    return true;
}

}  // namespace

ASN_WRAPPER_CLASS_DEFINE(TSubjectPublicKeyInfo, TPkixRecord)

TSubjectPublicKeyInfo::TSubjectPublicKeyInfo(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData)
    : TPkixRecord(AOwner, ATemplate, AData, "SubjectPublicKeyInfo") {
    AddRef();
    Bind(ClassOf<TAlgorithmIdentifier>(), DataNode->Item(0));
    Bind(ClassOf<TEncapsulatedPublicKey>(), DataNode->Item(1));
}

std::unique_ptr<TSubjectPublicKeyInfo> TSubjectPublicKeyInfo::CreateFromCert(TASN1Struct* CertNode) {
    TASN1Struct* spki = nullptr;
    // A certificate without a SubjectPublicKeyInfo fails the assertion instead of giving nil.
    platform::Assert(LocateSubjectPublicKeyInfo(CertNode, spki) == E_OK, "Assertion failure", "Pkix_Cert");
    auto info = std::make_unique<TSubjectPublicKeyInfo>();
    info->AssignStruct(spki);
    return info;
}

std::string TSubjectPublicKeyInfo::AlgorithmOID() { return Algorithm()->GetAlgorithm(); }

std::string TSubjectPublicKeyInfo::PublicKeyIdentifier() {
    // The BIT STRING's value octets, taken from its encoding so that an
    // encapsulated key counts as the octets it is written as.
    std::string der = DataNode->Item(1)->ToDER();
    // The tag octet is skipped. A short length takes one octet, and a long form's low seven bits
    // count the octets that follow. Example: 03 82 01 0F 00 moves pos 1→2→4, the unused-bits octet
    // is at 4, and hashing starts at 5.
    size_t pos = 1;
    if (der.size() < 2) return {};
    uint8_t len0 = uint8_t(der[pos++]);
    if (len0 & 0x80) pos += len0 & 0x7F;
    // Text too short to hold the unused-bits octet gives an empty identifier.
    if (pos + 1 > der.size()) return {};
    ++pos;  // the unused-bits octet
    // A SHA-1 digest is 20 octets.
    std::string digest(20, '\0');
    auto h = crypto::TSHA1::ClassRef()->Create(der.data() + pos, int64_t(der.size() - pos));
    h->Done(digest.data());
    return digest;
}

// ---------------------------------------------------------------- reading

bool TSubjectPublicKeyInfo::GetRSAKey(TIFPublicKey& Key) {
    // Only the rsaEncryption choice is read here; OAEP, PSS and Rabin-Williams keys go through
    // GetRSAKeyEx.
    if (SubjectPublicKey()->GetChoice() != epkeRsaEncryption) return false;
    return ReadRsaKey(SubjectPublicKey()->AsRsaEncryption(), pubkey::ifRSA1, Key);
}

bool TSubjectPublicKeyInfo::GetRSAKeyEx(TIFPublicKey& Key, THashAlgorithm& Hash, std::string& Label,
                                        THashAlgorithm& MGFHash) {
    int32_t choice = SubjectPublicKey()->GetChoice();
    TRsakey* k = nullptr;
    std::string hashOid, mgfOid, label;
    uint8_t ptype = pubkey::ifRSA1;
    TAlgorithmID* params = Algorithm()->Parameters();
    // Parameters are read only when their choice matches the key's. Otherwise both OIDs stay empty
    // and HashOf gives SHA-1.
    if (choice == epkeIdRsaesOaep) {
        k = SubjectPublicKey()->AsIdRsaesOaep();
        if (params->GetChoice() == aideIdRsaesOaep) {
            TRsaesOaepParams* p = params->AsIdRsaesOaep();
            hashOid = p->HashFunc()->GetAlgorithm();
            mgfOid = MgfDigestOid(p->MgfFunc());
            TPsAlgorithmIdentifier* ps = p->PSourceFunc();
            TASN1Struct* psParams = ps->Parameters()->DataNode;
            // A label is taken only from pSpecified with primitive parameters; otherwise it stays
            // empty.
            if (ps->GetAlgorithm() == OidPSpecified && psParams && !psParams->Constructed)
                label = std::string(psParams->Contents());
        }
    } else if (choice == epkeIdRsassaPss || choice == epkeIdRw) {
        // Rabin-Williams and PSS keys share the RSASSA-PSS parameter shape.
        k = choice == epkeIdRw ? SubjectPublicKey()->AsIdRw() : SubjectPublicKey()->AsIdRsassaPss();
        if (choice == epkeIdRw) ptype = pubkey::ifRW;
        int32_t want = choice == epkeIdRw ? aideIdRW : aideIdRsassaPss;
        if (params->GetChoice() == want) {
            TRsassaPssParams* p = choice == epkeIdRw ? params->AsIdRw() : params->AsIdRsassaPss();
            hashOid = p->HashFunc()->GetAlgorithm();
            mgfOid = MgfDigestOid(p->MgfFunc());
        }
    } else {
        return false;
    }
    // Key changes only once ReadRsaKey succeeds, and Hash, MGFHash and Label are set only after
    // that.
    if (!ReadRsaKey(k, ptype, Key)) return false;
    Hash = HashOf(hashOid);
    MGFHash = HashOf(mgfOid);
    Label = label;
    return true;
}

bool TSubjectPublicKeyInfo::GetDLKey(int32_t Choice, TDLPublicKeyRecord& Key) {
    if (SubjectPublicKey()->GetChoice() != Choice) return false;
    TAlgorithmID* params = Algorithm()->Parameters();
    // The parameter choice must match the key choice, or the key is not read.
    int32_t want = Choice == epkeDhpublicnumber ? aideDhpublicnumber : Choice == epkeIdDsa ? aideIdDsa : aideIdNR;
    if (params->GetChoice() != want) return false;
    pubkey::TDLDomain d;
    TDLPublicKeyRecord r;
    // TDrop frees the temporaries on every return. After the swaps they hold Key's fields as
    // DLDeallocPublicKey left them.
    struct TDrop {
        pubkey::TDLDomain& D;
        TDLPublicKeyRecord& R;
        ~TDrop() {
            pubkey::DLDeallocDomain(D);
            pubkey::DLDeallocPublicKey(R);
        }
    } drop{d, r};
    if (Choice == epkeDhpublicnumber) {
        TDomainParameters* p = params->AsDhpublicnumber();
        if (!p) return false;
        d.P = IntegerOf(p->P()), d.G = IntegerOf(p->G()), d.Q = IntegerOf(p->Q());
        d.J = IntegerOf(p->J());
        // A zero j is treated as absent.
        if (d.J && mpint::MPIsZero(d.J)) Put(d.J, nullptr);
    } else {
        TDss_Params* p = Choice == epkeIdDsa ? params->AsIdDsa() : params->AsIdNr();
        if (!p) return false;
        d.P = IntegerOf(p->P()), d.Q = IntegerOf(p->Q()), d.G = IntegerOf(p->G());
    }
    TIntegerWrapper* y = Choice == epkeDhpublicnumber ? SubjectPublicKey()->AsDhpublicnumber()
                         : Choice == epkeIdDsa        ? SubjectPublicKey()->AsIdDsa()
                                                      : SubjectPublicKey()->AsIdNr();
    r.Y = IntegerOf(y);
    // Every value must be there and positive (j may be absent).
    if (!Positive(d.P) || !Positive(d.Q) || !Positive(d.G) || !Positive(r.Y) || (d.J && !Positive(d.J))) return false;
    pubkey::DLDeallocPublicKey(Key);
    std::swap(Key.Domain, d);
    std::swap(Key.Y, r.Y);
    // The low byte of Flags is cleared, and a scheme is then set for DSA and NR only.
    Key.Flags &= ~0xFFu;
    if (Choice == epkeIdDsa) Key.Flags = pubkey::DLWithScheme(Key.Flags, pubkey::dlsDSA);
    if (Choice == epkeIdNR) Key.Flags = pubkey::DLWithScheme(Key.Flags, pubkey::dlsNR);
    return true;
}

bool TSubjectPublicKeyInfo::GetDHKey(TDLPublicKeyRecord& Key) { return GetDLKey(epkeDhpublicnumber, Key); }
bool TSubjectPublicKeyInfo::GetDSAKey(TDLPublicKeyRecord& Key) { return GetDLKey(epkeIdDsa, Key); }
bool TSubjectPublicKeyInfo::GetNRKey(TDLPublicKeyRecord& Key) { return GetDLKey(epkeIdNR, Key); }

bool TSubjectPublicKeyInfo::GetECKey(TECPublicKeyRecord& Key) {
    int32_t choice = SubjectPublicKey()->GetChoice();
    if (choice != epkeIdEcPublicKey && choice != epkeIdEcNr) return false;
    TECPublicKeyRecord r;
    struct TDrop {
        TECPublicKeyRecord& R;
        ~TDrop() { pubkey::ECDeallocPublicKey(R); }
    } drop{r};
    // The parameters name a curve of the table or give it explicitly.
    TASN1Struct* params = Algorithm()->DataNode->ItemCount() >= 2 ? Algorithm()->DataNode->Item(1) : nullptr;
    if (!params) return false;
    std::string curveOid = OidOf(params);
    // An OID names a curve; any other node must hold explicit curve parameters.
    if (!curveOid.empty()) {
        if (!pubkey::ECCurveFromOID(curveOid, r.Curve)) return false;
    } else if (!pubkey::ECReadExplicitParameters(params, r.Curve)) {
        return false;
    }
    // A public key is a point of the curve, never the point at infinity.
    TASN1Struct* bits = DataNode->Item(1);
    // The key must be a primitive BIT STRING (tag 3) whose point decodes and lies on the curve.
    if (!bits || bits->Constructed || bits->EffectiveTag() != 3 || !bits->ContentAsECPoint(r.W, r.Curve) ||
        !mpint::ECIsOnCurve(r.W, r.Curve))
        return false;
    pubkey::ECDeallocPublicKey(Key);
    std::swap(Key.Curve, r.Curve);
    std::swap(Key.W, r.W);
    Key.Scheme = choice == epkeIdEcNr ? pubkey::ecsECNR : pubkey::ecsECDSA;
    Key.KeyKind = 0;
    return true;
}

// ---------------------------------------------------------------- writing

void TSubjectPublicKeyInfo::Changing() {
    // A kept encoding is dropped by turning KeepEncoding off; otherwise the encoding is
    // invalidated.
    if (DataNode->KeepEncoding) DataNode->SetKeepEncoding(false);
    else DataNode->InvalidateEncoding();
}

void TSubjectPublicKeyInfo::SetRSAKey(const TIFPublicKey& Key) {
    Changing();
    Algorithm()->SetAlgorithm(pubkey::rsaEncryptionOID);
    Algorithm()->Parameters()->SetChoice(aideRsaEncryption);
    // Empty contents make the NULL parameters present when the key is written.
    Algorithm()->Parameters()->DataNode->SetContents("", 0);  // NULL parameters, written
    SubjectPublicKey()->SetChoice(epkeRsaEncryption);
    TRsakey* k = SubjectPublicKey()->AsRsaEncryption();
    SetInteger(k->Modulus(), Key.N);
    SetInteger(k->PublicExponent(), Key.E);
}

void TSubjectPublicKeyInfo::SetRSAKeyEx(const TIFPublicKey& Key, THashAlgorithm Hash, const std::string& Label,
                                        THashAlgorithm MGFHash) {
    Changing();
    TAlgorithmID* params = Algorithm()->Parameters();
    TRsassaPssParams* p;
    TRsakey* k;
    // A Rabin-Williams key gets PSS-shaped parameters; every other key is written as OAEP with
    // Label in pSpecified.
    if (Key.PType == pubkey::ifRW) {
        Algorithm()->SetAlgorithm(pubkey::IFKeyOID);
        params->SetChoice(aideIdRW);
        p = params->AsIdRw();
        SubjectPublicKey()->SetChoice(epkeIdRw);
        k = SubjectPublicKey()->AsIdRw();
    } else {
        Algorithm()->SetAlgorithm(OidRsaesOaep);
        params->SetChoice(aideIdRsaesOaep);
        TRsaesOaepParams* oaep = params->AsIdRsaesOaep();
        TPsParams* ps = oaep->PSourceFunc()->Parameters();
        ps->AsIdPSpecified()->SetData(Label);
        p = oaep;
        SubjectPublicKey()->SetChoice(epkeIdRsaesOaep);
        k = SubjectPublicKey()->AsIdRsaesOaep();
    }
    // Both branches write the hash and MGF digest through the same parameter pointer.
    p->HashFunc()->SetAlgorithm(HashAlgorithmToOID(Hash));
    p->MgfFunc()->Parameters()->AsIdMgf1()->SetAlgorithm(HashAlgorithmToOID(MGFHash));
    SetInteger(k->Modulus(), Key.N);
    SetInteger(k->PublicExponent(), Key.E);
}

void TSubjectPublicKeyInfo::SetDLKey(int32_t Choice, const TDLPublicKeyRecord& Key) {
    Changing();
    TAlgorithmID* params = Algorithm()->Parameters();
    const pubkey::TDLDomain& d = Key.Domain;
    if (Choice == epkeDhpublicnumber) {
        Algorithm()->SetAlgorithm(OidDh);
        params->SetChoice(aideDhpublicnumber);
        TDomainParameters* p = params->AsDhpublicnumber();
        SetInteger(p->P(), d.P);
        SetInteger(p->G(), d.G);
        SetInteger(p->Q(), d.Q);
        SetInteger(p->J(), d.J);
    } else {
        params->SetChoice(Choice == epkeIdDsa ? aideIdDsa : aideIdNR);
        TDss_Params* p = Choice == epkeIdDsa ? params->AsIdDsa() : params->AsIdNr();
        SetInteger(p->P(), d.P);
        SetInteger(p->G(), d.G);
        SetInteger(p->Q(), d.Q);
    }
    // The key choice is set after the parameters, and the integer is written into the field chosen
    // for it.
    SubjectPublicKey()->SetChoice(Choice);
    TIntegerWrapper* y = Choice == epkeDhpublicnumber ? SubjectPublicKey()->AsDhpublicnumber()
                         : Choice == epkeIdDsa        ? SubjectPublicKey()->AsIdDsa()
                                                      : SubjectPublicKey()->AsIdNr();
    SetInteger(y, Key.Y);
}

void TSubjectPublicKeyInfo::SetDHKey(const TDLPublicKeyRecord& Key) { SetDLKey(epkeDhpublicnumber, Key); }
void TSubjectPublicKeyInfo::SetDSAKey(const TDLPublicKeyRecord& Key) { SetDLKey(epkeIdDsa, Key); }
void TSubjectPublicKeyInfo::SetNRKey(const TDLPublicKeyRecord& Key) { SetDLKey(epkeIdNR, Key); }

void TSubjectPublicKeyInfo::SetECKey(const TECPublicKeyRecord& Key) {
    Changing();
    // Any scheme other than ECDSA is written as NR.
    bool nr = Key.Scheme != pubkey::ecsECDSA;
    Algorithm()->SetAlgorithm(nr ? pubkey::ECKeyOID : pubkey::ECPublicKeyOID);
    std::string curveOid;
    mpint::TECCurve named;
    // The first table curve equal to Key.Curve is written by name; explicit curves are not
    // written.
    for (const char* oid : WritableCurves) {
        if (pubkey::ECCurveFromOID(oid, named) && mpint::ECCurvesEqual(named, Key.Curve)) {
            curveOid = oid;
            break;
        }
    }
    // The scratch curve is freed whether or not a curve matched.
    mpint::ECDeallocCurve(named);
    // When this throws, Changing has already run and the algorithm OID is already set.
    if (curveOid.empty()) throw platform::Exception("Selected elliptic curve not supported");
    TAlgorithmID* params = Algorithm()->Parameters();
    if (nr) params->SetAsIdEcNr(curveOid);
    else params->SetAsIdEcPublicKey(curveOid);
    SubjectPublicKey()->SetChoice(nr ? epkeIdEcNr : epkeIdEcPublicKey);
    // The point is written into the key's BIT STRING node.
    DataNode->Item(1)->SetContentAsECPoint(Key.W, Key.Curve, 2);
}

}  // namespace x509
