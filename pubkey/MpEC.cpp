/*
 * Elliptic-curve cryptography over prime fields: curves, keys, ECDSA and ECNR signatures, and
 * Diffie-Hellman agreement. A table maps curve OIDs to builders and recognizers. Explicit
 * parameters are read from and written to ASN.1, and a read curve is swapped for the named one
 * when it is recognized. Key generation and both signers draw their per-use secret through
 * Ephemeral, and inverses mod N go through InvModOrder. The signature scheme hashes, encodes the
 * digest with EMSA1, runs a primitive, and packs (r, s) at the width of N. Agreement computes the
 * shared x and passes it, padded to the width of p, to the MpKDF derivations.
 */
#include "pubkey/MpEC.h"

#include "asn1/Pkix.h"
#include "mpint/MpEC_NISTCurves.h"
#include "mpint/MpEC_X9_62Curves.h"
#include "pubkey/MpSigForms.h"
#include "pubkey/PkInternal.h"

namespace pubkey {

using namespace detail;
using namespace mpint;

namespace {

// Module name given to Check for assertion failures.
constexpr const char* kModule = "MpEC";

struct TNamedCurve {
    const char* OID;
    void (*Build)(TECCurve&);
    bool (*Is)(const TECCurve&);
    const char* RegisteredName;  // looked up in the OID registry; nil: OID above
};

// ECCurveToOID returns the first entry whose recognizer matches, so the order matters if two
// recognizers could match the same curve.
const TNamedCurve kCurves[] = {
    {"1.2.840.10045.3.1.1", ECCurvePrime192v1, ECIsCurvePrime192v1, nullptr},
    {"1.2.840.10045.3.1.2", ECCurvePrime192v2, ECIsCurvePrime192v2, nullptr},
    {"1.2.840.10045.3.1.3", ECCurvePrime192v3, ECIsCurvePrime192v3, nullptr},
    {"1.2.840.10045.3.1.4", ECCurvePrime239v1, ECIsCurvePrime239v1, nullptr},
    {"1.2.840.10045.3.1.5", ECCurvePrime239v2, ECIsCurvePrime239v2, nullptr},
    {"1.2.840.10045.3.1.6", ECCurvePrime239v3, ECIsCurvePrime239v3, nullptr},
    {"1.2.840.10045.3.1.7", ECCurvePrime256v1, ECIsCurvePrime256v1, nullptr},
    {"1.3.132.0.33", ECCurveP224, ECIsCurveP224, "prime224"},
    {"1.3.132.0.34", ECCurveP384, ECIsCurveP384, "prime384"},
    {"1.3.132.0.35", ECCurveP521, ECIsCurveP521, "prime521"},
};

// Owns a point for the scope.
struct TPt {
    TECPoint P;
    TPt() = default;
    TPt(const TPt&) = delete;
    TPt& operator=(const TPt&) = delete;
    // Frees the point on every exit; code that hands the point on must reset P first.
    ~TPt() { ECDeallocPoint(P); }
};

// For example, a 256-bit value gives (256 + 7) / 8 = 32 octets.
uint32_t Octets(PMPInteger x) { return (Bits(x) + 7) / 8; }

// x^-1 mod N for the curve's prime order N, as x^(N-2) (Fermat): on the
// fixed-size words of the NIST curves, else by the Montgomery exponentiation.
// Much cheaper than Euclid's steps on pool integers, and its steps do not
// depend on x (the per-signature secret).
void InvModOrder(PMPInteger x, const TECCurve& c, PMPInteger& r) {
    // Falls back to the generic path when the fast path declines. For example, with N = 11 and x =
    // 3: 3^9 mod 11 = 4, and 3 * 4 = 12 ≡ 1.
    if (mpint::detail::FastInvModOrder(x, c, r)) return;
    TMP two(2), e;
    MPSub2(c.N, two, e.P);
    MPExpMod(x, e, c.N, r);
}

// A fresh ephemeral pair (u, V): u uniform in [1, N) from the random source.
void Ephemeral(const TECCurve& Curve, TMP& u, TPt& V) {
    TMP one(1);
    // The lower bound is 1, so u is never zero; V = u·G.
    MPRandomBound(u.P, one, Curve.N);
    ECScalarMul(Curve.G, u, Curve, V.P);
}

}  // namespace

bool ECCurveFromOID(const std::string& OID, TECCurve& Curve) {
    // Curve is freed and rebuilt only on a match; an unknown OID leaves it untouched.
    for (const auto& c : kCurves)
        if (OID == c.OID) {
            ECDeallocCurve(Curve);
            c.Build(Curve);
            return true;
        }
    return false;
}

std::string ECCurveToOID(const TECCurve& Curve) {
    // Empty when there is no curve or no table entry matches.
    if (!Curve.P) return {};
    for (const auto& c : kCurves)
        if (c.Is(Curve)) {
            // The registry's OID for the curve's name; the table's when the name is not registered.
            std::string oid = c.RegisteredName ? asn1::NameToOID(c.RegisteredName) : std::string();
            return oid.empty() ? std::string(c.OID) : oid;
        }
    return {};
}

namespace {

// Largest field accepted from explicit parameters, in octets.
constexpr uint32_t kMaxFieldOctets = 1024 / 8;

bool IsPrimitive(asn1::TASN1Struct* n, uint32_t tag) {
    return n && n->Cls == 0 && !n->Constructed && n->EffectiveTag() == tag;
}

bool IsSequence(asn1::TASN1Struct* n, int32_t minItems) {
    return n && n->Cls == 0 && n->Constructed && n->EffectiveTag() == 16 && n->ItemCount() >= minItems;
}

// A positive INTEGER of at most kMaxFieldOctets + 1 octets.
bool ReadInteger(asn1::TASN1Struct* n, PMPInteger& x) {
    // The extra octet allows the leading zero of a 1024-bit value. Positive then rejects a zero
    // result.
    if (!IsPrimitive(n, 2) || n->Length < 1 || uint32_t(n->Length) > kMaxFieldOctets + 1) return false;
    n->ContentAsUMPInt(x);
    return Positive(x);
}

// A field element as an OCTET STRING of at most kMaxFieldOctets octets.
bool ReadElement(asn1::TASN1Struct* n, PMPInteger& x) {
    if (!IsPrimitive(n, 4) || uint32_t(n->Length) > kMaxFieldOctets) return false;
    std::string_view c = n->Contents();
    UBase256ToMPInt(x, c.data(), uint32_t(c.size()));
    return true;
}

}  // namespace

bool ECReadExplicitParameters(asn1::TASN1Struct* Params, TECCurve& Curve) {
    // Items are: version (item 0, not checked), fieldID, curve (a, b, optional seed), base, order,
    // and optional cofactor. That makes 5 or 6 items.
    if (!IsSequence(Params, 5) || Params->ItemCount() > 6) return false;
    asn1::TASN1Struct* field = Params->Item(1);
    asn1::TASN1Struct* curve = Params->Item(2);
    if (!IsSequence(field, 2) || !IsPrimitive(field->Item(0), 6) || field->Item(0)->ContentAsOID() != ECPrimeFieldOID)
        return false;
    if (!IsSequence(curve, 2) || curve->ItemCount() > 3) return false;
    TECCurve c;
    struct TDrop {
        TECCurve& C;
        ~TDrop() { ECDeallocCurve(C); }
    } drop{c};
    if (!ReadInteger(field->Item(1), c.P) || !ReadElement(curve->Item(0), c.A) || !ReadElement(curve->Item(1), c.B) ||
        !ReadInteger(Params->Item(4), c.N))
        return false;
    // A missing cofactor is taken as 1.
    if (Params->ItemCount() == 6) {
        if (!ReadInteger(Params->Item(5), c.H)) return false;
    } else {
        c.H = MPIntFromInt(1);
    }
    // Requires p of at least 3 bits, N of at least 2 bits, and a and b reduced below p.
    if (Bits(c.P) < 3 || Bits(c.N) < 2 || MPCompare(c.A, c.P) >= 0 || MPCompare(c.B, c.P) >= 0) return false;
    // Each of p and N must pass 20 rounds of the probable-prime test.
    if (!MPIsProbablePrime(c.P, 20) || !MPIsProbablePrime(c.N, 20)) return false;
    // The base point, in any of its forms, must lie on the curve.
    asn1::TASN1Struct* base = Params->Item(3);
    if (!IsPrimitive(base, 4) || !base->ContentAsECPoint(c.G, c) || !ECIsOnCurve(c.G, c)) return false;
    // A recognized curve is replaced by the table's build, so later checks and encodings see the
    // named form. TDrop frees c on every exit.
    std::string oid = ECCurveToOID(c);
    if (!oid.empty() && ECCurveFromOID(oid, Curve)) return true;
    ECDeallocCurve(Curve);
    std::swap(Curve, c);
    return true;
}

void ECWriteExplicitParameters(asn1::TASN1Struct* Params, const TECCurve& Curve) {
    // Requires p, N and the base point's x.
    Check(Params && Curve.P && Curve.N && Curve.G.X, "Assertion failure", kModule);
    Params->SetClass(0);
    Params->SetTag(16);
    Params->SetConstructed(true);
    Params->AllocContents(0);
    (*Params->AddField("version", "INTEGER"))->SetContentAsInteger(1);
    asn1::TASN1Struct* field = *Params->AddField("fieldID", "SEQUENCE");
    field->AddFieldValue("fieldType", "OBJECT IDENTIFIER", false, ECPrimeFieldOID);
    (*field->AddField("parameters", "INTEGER"))->SetContentAsMPInt(Curve.P);
    asn1::TASN1Struct* curve = *Params->AddField("curve", "SEQUENCE");
    // Elements are written at the fixed width of p, keeping leading zeros; for example, a 256-bit
    // p gives 32-octet a and b.
    uint32_t n = Octets(Curve.P);
    std::string element(n, '\0');
    MPIntToUBase256Buf(Curve.A, element.data(), n);
    (*curve->AddField("a", "OCTET STRING"))->SetContents(element);
    MPIntToUBase256Buf(Curve.B, element.data(), n);
    (*curve->AddField("b", "OCTET STRING"))->SetContents(element);
    (*Params->AddField("base", "OCTET STRING"))->SetContentAsECPoint(Curve.G, Curve, 2);
    (*Params->AddField("order", "INTEGER"))->SetContentAsMPInt(Curve.N);
    TMP one(1);
    (*Params->AddField("coFactor", "INTEGER"))->SetContentAsMPInt(Curve.H ? Curve.H : one.P);
    Params->CalculateLength();
}

void ECDeallocPrivateKey(TECPrivateKeyRecord& Key) {
    ECDeallocCurve(Key.Curve);
    MPDealloc(Key.S);
    Key.S = nullptr;
}

void ECDeallocPublicKey(TECPublicKeyRecord& Key) {
    ECDeallocCurve(Key.Curve);
    ECDeallocPoint(Key.W);
}

bool ECValidateKeyPair(const TECPrivateKeyRecord& Private, const TECPublicKeyRecord& Public) {
    // Recomputes S·G and compares both coordinates with W; infinity is rejected.
    if (!Private.S || !Public.W.X || !ECCurvesEqual(Private.Curve, Public.Curve)) return false;
    TPt w;
    ECScalarMul(Private.Curve.G, Private.S, Private.Curve, w.P);
    if (ECIsInfinity(w.P, Private.Curve)) return false;
    return MPCompare(w.P.X, Public.W.X) == 0 && MPCompare(w.P.Y, Public.W.Y) == 0;
}

void ECGenerateKeyPair(const TECCurve& Curve, TECPrivateKeyRecord& Private, TECPoint& W) {
    Check(Curve.N && Curve.G.X, "Assertion failure", kModule);
    TMP u;
    TPt v;
    Ephemeral(Curve, u, v);
    // Skips the copy when Private already holds this very curve, so the source is not freed before
    // it is copied.
    if (&Private.Curve != &Curve) {
        ECDeallocCurve(Private.Curve);
        ECCopyCurve(Curve, Private.Curve);
    }
    MPDealloc(Private.S);
    Private.S = u.Take();
    ECDeallocPoint(W);
    // Ownership of the point moves to W; v.P is reset so that TPt does not free it.
    W = v.P;
    v.P = TECPoint();
}

void ECPublicKeyFromPrivate(const TECPrivateKeyRecord& Private, TECPublicKeyRecord& Public) {
    Check(Private.S && Private.Curve.N, "Assertion failure", kModule);
    ECDeallocPublicKey(Public);
    // Public is freed first, then gets the curve, W = S·G, and the kind and scheme of the private
    // key.
    ECCopyCurve(Private.Curve, Public.Curve);
    ECScalarMul(Private.Curve.G, Private.S, Private.Curve, Public.W);
    Public.KeyKind = Private.KeyKind;
    Public.Scheme = Private.Scheme;
}

void ECSVDP_DH(const TECPrivateKeyRecord& Private, const TECPoint& W, PMPInteger& z) {
    TPt q;
    // z is the x coordinate of S·W; no infinity check is made here.
    ECScalarMul(W, Private.S, Private.Curve, q.P);
    MPAssign(q.P.X, z);
}

bool ECSVDP_DHC(const TECPrivateKeyRecord& Private, const TECPoint& W, PMPInteger& z) {
    const TECCurve& c = Private.Curve;
    // With no cofactor or a cofactor of 1, this is plain DH.
    if (!c.H || (c.H->Size <= 1 && LowWord(c.H) == 1)) {
        ECSVDP_DH(Private, W, z);
        return true;
    }
    TMP t;
    // t = (H^-1·S mod N)·H, with the last product not reduced. The H^-1 cancels H on order-N
    // points, while the multiple of H clears small-subgroup components. For example, H = 4, N =
    // 13, S = 5: H^-1 = 10, 10·5 mod 13 = 11, t = 44, and 44 ≡ 5 (mod 13).
    MPInvMod(c.H, c.N, t.P);
    MPMulMod(t.P, Private.S, c.N);
    MPMul(t.P, c.H);
    TPt q;
    ECScalarMul(W, t, c, q.P);
    if (ECIsInfinity(q.P, c)) return false;
    MPAssign(q.P.X, z);
    return true;
}

void ECSP_DSA(const TECPrivateKeyRecord& Private, PMPInteger f, PMPInteger& r, PMPInteger& s) {
    const TECCurve& c = Private.Curve;
    Check(Private.S && c.N && f, "Assertion failure", kModule);
    // r = x(u·G) mod N and s = u^-1·(f + S·r) mod N. If either is zero, the loop retries with a
    // fresh u.
    for (;;) {
        TMP u;
        TPt v;
        Ephemeral(c, u, v);
        MPMod2(v.P.X, c.N, r);
        if (MPIsZero(r)) continue;
        TMP t;
        MPMulMod2(Private.S, r, c.N, t.P);
        MPAdd(t.P, f);
        ModPositive(t.P, c.N);
        TMP inv;
        InvModOrder(u, c, inv.P);
        MPMulMod2(t, inv, c.N, s);
        if (!MPIsZero(s)) return;
    }
}

void ECSP_NR(const TECPrivateKeyRecord& Private, PMPInteger f, PMPInteger& c, PMPInteger& d) {
    const TECCurve& cv = Private.Curve;
    Check(Private.S && cv.N && f, "Assertion failure", kModule);
    for (;;) {
        TMP u;
        TPt v;
        Ephemeral(cv, u, v);
        // c = (x(u·G) + f) mod N, with a retry when it is zero. d = (u − S·c) mod N may be zero
        // and is kept.
        MPAdd2(v.P.X, f, c);
        ModPositive(c, cv.N);
        if (MPIsZero(c)) continue;
        TMP t;
        MPMulMod2(Private.S, c, cv.N, t.P);
        MPSub2(u, t, d);
        ModPositive(d, cv.N);
        return;
    }
}

bool ECVP_DSA(const TECPublicKeyRecord& Public, PMPInteger r, PMPInteger s, PMPInteger f) {
    const TECCurve& c = Public.Curve;
    // Both r and s must lie in [1, N).
    if (!Positive(r) || !Positive(s) || MPCompare(r, c.N) >= 0 || MPCompare(s, c.N) >= 0) return false;
    TMP w, u1, u2;
    InvModOrder(s, c, w.P);
    MPMod2(f, c.N, u1.P);
    // u1 = f·w and u2 = r·w mod N, where w = s^-1. The x of u1·G + u2·W, reduced mod N, must equal
    // r.
    MPMulMod(u1.P, w, c.N);
    MPMulMod2(r, w, c.N, u2.P);
    TPt q;
    ECScalarMul2(c.G, u1, Public.W, u2, c, q.P);
    if (ECIsInfinity(q.P, c)) return false;
    TMP x;
    MPMod2(q.P.X, c.N, x.P);
    return MPCompare(x, r) == 0;
}

bool ECVP_NR(const TECPublicKeyRecord& Public, PMPInteger c, PMPInteger d, PMPInteger& f) {
    const TECCurve& cv = Public.Curve;
    // c must lie in [1, N) and d in [0, N).
    if (!Positive(c) || MPCompare(c, cv.N) >= 0 || !d || d->Sign < 0 || MPCompare(d, cv.N) >= 0) return false;
    TPt q;
    // d·G + c·W = (d + S·c)·G = u·G, so f = c − x mod N is recovered.
    ECScalarMul2(cv.G, d, Public.W, c, cv, q.P);
    if (ECIsInfinity(q.P, cv)) return false;
    TMP x;
    MPMod2(q.P.X, cv.N, x.P);
    MPSub2(c, x, f);
    ModPositive(f, cv.N);
    return true;
}

int32_t ECSSASignatureGenerationFromDigest(const TECPrivateKeyRecord& Private, const void* Digest, int32_t DigestLen,
                                           int32_t SigSize, void* Sig, bool DER, crypto::THashAlgorithm Hash) {
    if (Private.Scheme > ecsECNR) throw platform::Exception("ECSSASignatureGeneration: Unsupported scheme");
    const TECCurve& c = Private.Curve;
    uint32_t nBits = Bits(c.N);
    TMP f, r, s;
    // NR encodes to nBits − 1 bits, so f < 2^(nBits−1) ≤ N and the value recovered mod N can equal
    // f exactly.
    if (Private.Scheme == ecsECDSA) {
        EMSA1(Digest, DigestLen, Hash, nBits, f.P);
        ECSP_DSA(Private, f, r.P, s.P);
    } else {
        EMSA1(Digest, DigestLen, Hash, nBits - 1, f.P);
        ECSP_NR(Private, f, r.P, s.P);
    }
    // Returns the pair encoded at the octet width of N.
    return EncodeSignaturePair(r, s, Octets(c.N), DER, SigSize, Sig);
}

bool ECSSASignatureVerificationFromDigest(const TECPublicKeyRecord& Public, const void* Digest, int32_t DigestLen,
                                          crypto::THashAlgorithm Hash, bool DER, int32_t SigLen, const void* Sig) {
    if (Public.Scheme > ecsECNR) throw platform::Exception("ECSSASignatureVerification: Unsupported scheme");
    const TECCurve& c = Public.Curve;
    uint32_t nBits = Bits(c.N);
    TMP r, s, f;
    // An undecodable signature answers false.
    if (!DecodeSignaturePair(Sig, SigLen, Octets(c.N), DER, r.P, s.P)) return false;
    if (Public.Scheme == ecsECDSA) {
        EMSA1(Digest, DigestLen, Hash, nBits, f.P);
        return ECVP_DSA(Public, r, s, f);
    }
    EMSA1(Digest, DigestLen, Hash, nBits - 1, f.P);
    TMP g;
    if (!ECVP_NR(Public, r, s, g.P)) return false;
    return MPCompare(f, g) == 0;
}

int32_t ECSSASignatureGeneration(const TECPrivateKeyRecord& Private, const void* Data, int32_t DataLen,
                                 int32_t SigSize, void* Sig, bool DER, crypto::THashAlgorithm Hash) {
    // Hashes the data first; an unsupported hash raises with the given message.
    auto d = SignatureDigest(Data, DataLen, Hash, "ECSSASignatureGeneration: Unsupported hash algorithm");
    return ECSSASignatureGenerationFromDigest(Private, d->data(), int32_t(d->size()), SigSize, Sig, DER, Hash);
}

bool ECSSASignatureVerification(const TECPublicKeyRecord& Public, const void* Data, int32_t DataLen,
                                crypto::THashAlgorithm Hash, bool DER, int32_t SigLen, const void* Sig) {
    auto d = SignatureDigest(Data, DataLen, Hash, "ECSSASignatureVerification: Unsupported hash algorithm");
    return ECSSASignatureVerificationFromDigest(Public, d->data(), int32_t(d->size()), Hash, DER, SigLen, Sig);
}

bool ECKeyAgreement(const TECPrivateKeyRecord& Private, const TECPoint& W, const void* P, TAgreementData* Data,
                    int32_t OutLen, void* Out, uint8_t Selector, crypto::THashAlgorithm Hash, bool Cofactor,
                    int32_t PLen) {
    const TECCurve& c = Private.Curve;
    Check(Private.S && c.P, "Assertion failure", kModule);
    // The peer point must have x and y, carry no Z, and lie on the curve.
    if (!W.X || !W.Y || W.Z || !ECIsOnCurve(W, c)) return false;
    TMP z;
    if (Cofactor) {
        if (!ECSVDP_DHC(Private, W, z.P)) return false;
    } else {
        ECSVDP_DH(Private, W, z.P);
    }
    // The kdfRaw selector gives false here, after z has been computed.
    if (Selector == kdfRaw) return false;
    // Z is padded to the width of p; for example, a 256-bit p gives 32 octets with leading zeros.
    TBlock Z(Octets(c.P));
    I2OSP(z, Z.data(), uint32_t(Z.size()));
    return DeriveAgreedKey(Selector, Z.data(), int32_t(Z.size()), Data, OutLen, Out, Hash, PLen, P);
}

}  // namespace pubkey
