// Elliptic-curve key objects.
#include "pubkey/MpECKeys.h"

#include <typeinfo>

#include "pubkey/PkInternal.h"
#include "pubkey/PkKeyFamily.h"

namespace pubkey {

using asn1::TASN1Struct;
using detail::Bits;
using detail::Positive;
using detail::ReadKeyInteger;
using mpint::PMPInteger;
using mpint::TECCurve;

namespace {

// Byte length of x, rounding bits up: an order of 521 bits gives (521 + 7) / 8 = 66.
uint32_t Octets(PMPInteger x) { return (Bits(x) + 7) / 8; }

// Owns a public record for the scope.
struct TPub {
    TECPublicKeyRecord R;
    TPub() = default;
    TPub(const TPub&) = delete;
    TPub& operator=(const TPub&) = delete;
    // Releases the record on every exit from the scope, early returns and exceptions included;
    // copying is deleted so that one record is never released twice.
    ~TPub() { ECDeallocPublicKey(R); }
};

}  // namespace

// ---------------------------------------------------------------- TMPECPrivateKey

TMPECPrivateKey::~TMPECPrivateKey() {
    // FKey.Curve and FCurve are separate copies (DecodeKey and CreateNew make FCurve with
    // ECCopyCurve), so each is released on its own.
    ECDeallocPrivateKey(FKey);
    mpint::ECDeallocCurve(FCurve);
}

// Only the digest algorithm carries over to the new object; no key material is copied.
platform::TRef<TMPPrivateKey> TMPECPrivateKey::NewSameClass() {
    platform::TRef<TMPECPrivateKey> k(new TMPECPrivateKey);
    k->SignatureDigestAlg = SignatureDigestAlg;
    return platform::TRef<TMPPrivateKey>(k.Get());
}

bool TMPECPrivateKey::IsCompatibleClass(const TMPSecretKey* Other) const {
    // The dynamic types must match exactly, so a subclass of this key does not count as
    // compatible.
    return Other && typeid(*Other) == typeid(*this);
}

std::string TMPECPrivateKey::GetAlgorithm() {
    // A loaded Nyberg-Rueppel key reports ECKeyOID whatever the base class holds; every other case
    // defers to the base.
    if (Loaded && FKey.Scheme == ecsECNR) return ECKeyOID;
    return TMPPrivateKey::GetAlgorithm();
}

// Takes q, the octet length of the order, from FCurve, then from an EC public key info, and last
// from FCurve again after locking the key. Two q-octet integers make the raw form; DER adds 8
// octets. A 256-bit order gives 64, or 72 in DER.
int32_t TMPECPrivateKey::GetSignatureLength() {
    uint32_t q = 0;
    if (FCurve.N) {
        q = Octets(FCurve.N);
    } else if (auto* info = dynamic_cast<IECPublicKeyInfo*>(FPublicKeyInfo.Get())) {
        TPub pub;
        if (info->GetECKey(pub.R)) q = Octets(pub.R.Curve.N);
    }
    if (!q) {
        TKeyLock lock(this);
        q = Octets(FCurve.N);
    }
    if (!q) return 0;
    return int32_t(2 * q + (DERSignature ? 8 : 0));
}

bool TMPECPrivateKey::DecodeKey(TASN1Struct* Node) {
    // The node must be a constructed pair: the private integer first, then the curve parameters.
    if (!Node || !Node->Constructed || Node->ItemCount() != 2) return false;
    TECPrivateKeyRecord key;
    struct TDrop {
        TECPrivateKeyRecord& K;
        ~TDrop() { ECDeallocPrivateKey(K); }
    } drop{key};
    TASN1Struct* params = Node->Item(1);
    // A universal, primitive tag 6 (OBJECT IDENTIFIER) names a curve; any other node is read as
    // explicit parameters.
    if (params && params->Cls == 0 && !params->Constructed && params->EffectiveTag() == 6) {
        if (!ECCurveFromOID(params->ContentAsOID(), key.Curve)) return false;
    } else if (!ECReadExplicitParameters(params, key.Curve)) {
        return false;
    }
    // s must be a scalar of the curve: 0 < s < N.
    if (!ReadKeyInteger(Node->Item(0), 4, key.S) || mpint::MPCompare(key.S, key.Curve.N) >= 0) return false;
    // Reads the base class algorithm, not the override, because the override itself depends on the
    // Scheme being set here.
    key.Scheme = TMPPrivateKey::GetAlgorithm() == ECKeyOID ? ecsECNR : ecsECDSA;
    ECDeallocPrivateKey(FKey);
    std::swap(FKey, key);
    mpint::ECDeallocCurve(FCurve);
    // FCurve gets its own copy so the curve survives UnloadKey, which releases only FKey.
    mpint::ECCopyCurve(FKey.Curve, FCurve);
    return true;
}

bool TMPECPrivateKey::EncodeKey(TASN1Struct* Node) {
    // Nothing is written unless S is positive and the curve has an order.
    if (!Node || !Positive(FKey.S) || !FKey.Curve.N) return false;
    // The value is laid out afresh: its parameters may change form.
    Node->SetClass(0);
    Node->SetTag(16);
    Node->SetConstructed(true);
    Node->AllocContents(0);
    (*Node->AddField("privateKey", "OCTET STRING"))->SetContentAsMPInt(FKey.S, true);
    std::string oid = ECCurveToOID(FKey.Curve);
    // A curve found in the named-curve table is written as its OID; any other curve is written as
    // explicit parameters.
    if (!oid.empty())
        Node->AddFieldValue("params", "OBJECT IDENTIFIER", false, oid);
    else
        ECWriteExplicitParameters(*Node->AddField("params", "SEQUENCE"), FKey.Curve);
    Node->CalculateLength();
    return true;
}

void TMPECPrivateKey::UnloadKey() {
    // FCurve is kept, so GetCurve and GetSignatureLength still answer while the private value is
    // unloaded.
    ECDeallocPrivateKey(FKey);
    TMPPrivateKey::UnloadKey();
}

const TECCurve& TMPECPrivateKey::GetCurve() {
    // With no curve yet, the key is locked only for this block, so that loading can fill FCurve;
    // the lock is gone before the reference is returned.
    if (!FCurve.P) {
        TKeyLock lock(this);
    }
    return FCurve;
}

bool TMPECPrivateKey::GetPublicKey(TECPublicKeyRecord& Public) {
    TKeyLock lock(this);
    // An unloaded key or one with a non-positive S gives no public key, and Public is left
    // untouched.
    if (!Loaded || !Positive(FKey.S)) return false;
    ECPublicKeyFromPrivate(FKey, Public);
    return true;
}

int32_t TMPECPrivateKey::DoSignData(const void* Data, int32_t Len, void* Signature, int32_t SigLen) {
    return ECSSASignatureGeneration(FKey, Data, Len, SigLen, Signature, DERSignature, SignatureDigestAlg);
}

int32_t TMPECPrivateKey::DoSignDigest(const void* Digest, int32_t Len, void* Signature, int32_t SigLen) {
    return ECSSASignatureGenerationFromDigest(FKey, Digest, Len, SigLen, Signature, DERSignature, SignatureDigestAlg);
}

bool TMPECPrivateKey::DoSignSigned(ISignedObject* Object, ISignedObject* Issuer) {
    // Only keys reporting id-ecPublicKey sign objects; a Nyberg-Rueppel key, which reports
    // ECKeyOID, returns false.
    if (GetAlgorithm() != ECPublicKeyOID) return false;
    return Object->SignEC(this, Issuer);
}

bool TMPECPrivateKey::Agree(const TECPublicKeyRecord& Peer, void* Out, int32_t OutLen) {
    // Refuses an unloaded key, a Nyberg-Rueppel key, a peer without a point, and a peer on another
    // curve. OutLen is passed by value, so the caller's length is never updated here.
    if (!Loaded || GetAlgorithm() != ECPublicKeyOID || !Peer.W.X || !mpint::ECCurvesEqual(FKey.Curve, Peer.Curve))
        return false;
    return ECKeyAgreement(FKey, Peer.W, KDFParameter.data(), nullptr, OutLen, Out, KDF, KDFHashAlgorithm,
                          CofactorMode, int32_t(KDFParameter.size()));
}

bool TMPECPrivateKey::KeyAgreementWithRecord(const TECPublicKeyRecord& Public, void* Out, int32_t& OutLen) {
    // The lock is held for the whole agreement, so FKey stays loaded while ECKeyAgreement reads
    // it.
    TKeyLock lock(this);
    return Agree(Public, Out, OutLen);
}

bool TMPECPrivateKey::KeyAgreement(IMPPublicKey* PeerKey, void* Out, int32_t& OutLen) {
    return detail::AgreeWithObject<TMPECPublicKey>(
        this, PeerKey, [&](const TECPublicKeyRecord& Peer) { return Agree(Peer, Out, OutLen); });
}

bool TMPECPrivateKey::KeyAgreementWithInfo(IPKPublicKeyInfo* PeerInfo, void* Out, int32_t& OutLen) {
    return detail::AgreeWithInfo<IECPublicKeyInfo, TPub>(
        this, PeerInfo, [](IECPublicKeyInfo* Info, TECPublicKeyRecord& Peer) { return Info->GetECKey(Peer); },
        [&](const TECPublicKeyRecord& Peer) { return Agree(Peer, Out, OutLen); });
}

void TMPECPrivateKey::SetPublicKeyInfo(IPKPublicKeyInfo* Info) {
    // The helper gets three callbacks: one reads the EC record from the info, one checks it
    // against FKey with ECValidateKeyPair, and one writes the point derived from S into the info,
    // which fails when S is not positive. The info is kept only when the helper accepts it.
    bool keep = detail::AcceptPublicKeyInfo<IECPublicKeyInfo, TPub>(
        this, Info, Generating, [](IECPublicKeyInfo* i, TECPublicKeyRecord& r) { return i->GetECKey(r); },
        [this](const TECPublicKeyRecord& r) { return ECValidateKeyPair(FKey, r); },
        [this](IECPublicKeyInfo* i) {
            if (!Positive(FKey.S)) return false;
            TPub pub;
            ECPublicKeyFromPrivate(FKey, pub.R);
            i->SetECKey(pub.R);
            return true;
        });
    FPublicKeyInfo = keep ? Info : nullptr;
}

platform::TRef<TMPECPrivateKey> TMPECPrivateKey::CreateNew(const std::string& KeyTypeOID,
                                                           IPKPublicKeyInfo* PublicKeyInfo,
                                                           THashAlgorithm SignatureHash, IKeyHandler* KeyHandler,
                                                           TASN1Struct* KeyStruct, const std::string& CurveOID) {
    TECCurve curve;
    struct TDrop {
        TECCurve& C;
        ~TDrop() { mpint::ECDeallocCurve(C); }
    } drop{curve};
    platform::Assert(ECCurveFromOID(CurveOID, curve), "Assertion failure", "MpECKeys");
    platform::TRef<TMPECPrivateKey> key(new TMPECPrivateKey(KeyStruct, KeyHandler));
    // Generating stays set until the key has been stored; a throw from StoreKey leaves it set on a
    // key that is then dropped.
    key->Generating = true;
    TPub pub;
    ECGenerateKeyPair(curve, key->FKey, pub.R.W);
    mpint::ECCopyCurve(curve, pub.R.Curve);
    key->Algorithm = KeyTypeOID;
    // For ECKeyOID both halves switch to Nyberg-Rueppel, so the public record given to the info
    // matches the private one.
    if (KeyTypeOID == ECKeyOID) key->FKey.Scheme = pub.R.Scheme = ecsECNR;
    key->Loaded = true;
    // The info receives the new point before SetPublicKeyInfo runs, so that the info it then
    // checks already holds the matching pair.
    if (auto* info = dynamic_cast<IECPublicKeyInfo*>(PublicKeyInfo)) info->SetECKey(pub.R);
    key->SetPublicKeyInfo(PublicKeyInfo);
    mpint::ECDeallocCurve(key->FCurve);
    mpint::ECCopyCurve(curve, key->FCurve);
    key->SignatureDigestAlg = SignatureHash;
    // Without a handler nothing is stored and no exception can come from this step.
    if (KeyHandler && !key->StoreKey()) throw platform::Exception("TMPECPrivateKey.CreateNew: Could not encode key");
    key->Generating = false;
    return key;
}

// ---------------------------------------------------------------- TMPECPublicKey

TMPECPublicKey::TMPECPublicKey(IPKPublicKeyInfo* Info) : TMPPublicKey(Info) {}

TMPECPublicKey::~TMPECPublicKey() { ECDeallocPublicKey(FKey); }

platform::TRef<TMPECPublicKey> TMPECPublicKey::CreateFromRecord(const std::string& AlgorithmOID,
                                                                IPKPublicKeyInfo* Info,
                                                                const TECPublicKeyRecord& Record) {
    platform::TRef<TMPECPublicKey> key(new TMPECPublicKey(Info));
    key->FAlgorithm = AlgorithmOID;
    // Deep copies of the curve and the point are made, so the caller keeps ownership of Record.
    mpint::ECCopyCurve(Record.Curve, key->FKey.Curve);
    mpint::ECCopyPoint(Record.W, key->FKey.W);
    key->FKey.KeyKind = Record.KeyKind;
    key->FKey.Scheme = Record.Scheme;
    // Writing into Info makes the info hold the same key that the object already carries.
    if (Info) key->EncodeKey();
    return key;
}

std::string TMPECPublicKey::GetAlgorithm() {
    // The algorithm given at creation applies only while no public key info is attached.
    if (!FPublicKeyInfo && !FAlgorithm.empty()) return FAlgorithm;
    return TMPPublicKey::GetAlgorithm();
}

bool TMPECPublicKey::DecodeKey() {
    // A key made from a record serves as it is until it is unloaded.
    if (!FPublicKeyInfo && FKey.W.X) return true;
    auto* info = dynamic_cast<IECPublicKeyInfo*>(FPublicKeyInfo.Get());
    if (!info) return false;
    // A failed read may leave the record partly filled, so it is released before returning false.
    if (!info->GetECKey(FKey)) {
        ECDeallocPublicKey(FKey);
        return false;
    }
    return true;
}

bool TMPECPublicKey::EncodeKey() {
    if (!FPublicKeyInfo) return false;
    auto* info = dynamic_cast<IECPublicKeyInfo*>(FPublicKeyInfo.Get());
    // An attached info that is not an EC info is an assertion failure rather than a false result.
    platform::Assert(info != nullptr, "Assertion failure", "MpECKeys");
    info->SetECKey(FKey);
    return true;
}

void TMPECPublicKey::UnloadKey() {
    // Releases the point and the curve together; a key made from a record and then unloaded can
    // load again only from an info.
    ECDeallocPublicKey(FKey);
    TMPPublicKey::UnloadKey();
}

bool TMPECPublicKey::DoVerifyData(const void* Data, int32_t DataLen, const void* Signature, int32_t SigLen) {
    // A key with no order, or with a scheme beyond ECNR, answers false before the signature scheme
    // is reached, since that scheme raises on other schemes.
    if (!FKey.Curve.N || FKey.Scheme > ecsECNR) return false;
    return ECSSASignatureVerification(FKey, Data, DataLen, SignatureDigestAlg, DERSignature, SigLen, Signature);
}

bool TMPECPublicKey::DoVerifyDigest(const void* Digest, int32_t DigestLen, const void* Signature, int32_t SigLen) {
    if (!FKey.Curve.N || FKey.Scheme > ecsECNR) return false;
    return ECSSASignatureVerificationFromDigest(FKey, Digest, DigestLen, SignatureDigestAlg, DERSignature, SigLen,
                                                Signature);
}

}  // namespace pubkey
