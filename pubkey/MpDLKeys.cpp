// DSA, Nyberg-Rueppel and Diffie-Hellman key objects.
#include "pubkey/MpDLKeys.h"

#include <span>
#include <typeinfo>

#include "pubkey/PkInternal.h"
#include "pubkey/PkKeyFamily.h"

namespace pubkey {

using asn1::TASN1Struct;
using detail::Bits;
using detail::Positive;
using detail::ReadKeyInteger;
using mpint::PMPInteger;

namespace {

enum TDLKind { dkNone, dkDSA, dkNR, dkDH };

// Maps an algorithm OID to its kind by exact string comparison. Any other string, including an
// empty one, gives dkNone. DecodeKey and EncodeKey treat dkNone as failure and Signs treats it as
// non-signing, but ReadInfo and WriteInfo route it to the Diffie-Hellman accessors.
TDLKind KindOf(const std::string& Algorithm) {
    if (Algorithm == DSAOID) return dkDSA;
    if (Algorithm == DLKeyOID) return dkNR;
    if (Algorithm == DHOID) return dkDH;
    return dkNone;
}

// Octets of q, rounded up; for example, a 160-bit q gives (160 + 7) / 8 = 20. GetSignatureLength
// treats a result of 0 as "no q known".
uint32_t QOctets(const TDLDomain& d) { return (Bits(d.Q) + 7) / 8; }

// The parameter fields in the order of the key value: p, q, g for DSA and
// NR keys; p, g, q (and j) for Diffie-Hellman keys.
struct TParamField {
    const char* Name;
    // A pointer to a TDLDomain member, so that one loop can read or write any parameter through
    // key.Domain.*Slot.
    PMPInteger TDLDomain::*Slot;
};
// The index into these arrays is the position of the item in the params sequence, in both
// DecodeKey and EncodeKey, so reordering them changes the encoding. In DhFields, index 3 is j.
const TParamField DsaFields[] = {{"p", &TDLDomain::P}, {"q", &TDLDomain::Q}, {"g", &TDLDomain::G}};
const TParamField DhFields[] = {{"p", &TDLDomain::P}, {"g", &TDLDomain::G}, {"q", &TDLDomain::Q}, {"j", &TDLDomain::J}};

// Reads the key of an info by its kind.
bool ReadInfo(IDLPublicKeyInfo* Info, TDLKind Kind, TDLPublicKeyRecord& Key) {
    // dkNone falls to the default branch and so reads the key as Diffie-Hellman.
    switch (Kind) {
        case dkDSA: return Info->GetDSAKey(Key);
        case dkNR: return Info->GetNRKey(Key);
        default: return Info->GetDHKey(Key);
    }
}

void WriteInfo(IDLPublicKeyInfo* Info, TDLKind Kind, const TDLPublicKeyRecord& Key) {
    switch (Kind) {
        case dkDSA: Info->SetDSAKey(Key); break;
        case dkNR: Info->SetNRKey(Key); break;
        default: Info->SetDHKey(Key); break;
    }
}

// Owns a public record for the scope.
struct TPub {
    TDLPublicKeyRecord R;
    TPub() = default;
    TPub(const TPub&) = delete;
    TPub& operator=(const TPub&) = delete;
    // Copying is deleted so that the record's integers are freed by exactly one destructor, at
    // scope end, on every return path.
    ~TPub() { DLDeallocPublicKey(R); }
};

}  // namespace

// ---------------------------------------------------------------- TMPDLPrivateKey

TMPDLPrivateKey::~TMPDLPrivateKey() {
    // FDomain is held apart from FKey.Domain and is freed separately. UnloadKey frees only FKey,
    // which is how the domain outlives the private value.
    DLDeallocPrivateKey(FKey);
    DLDeallocDomain(FDomain);
}

// Only SignatureDigestAlg is carried over; the new key holds no key material.
platform::TRef<TMPPrivateKey> TMPDLPrivateKey::NewSameClass() {
    platform::TRef<TMPDLPrivateKey> k(new TMPDLPrivateKey);
    k->SignatureDigestAlg = SignatureDigestAlg;
    return platform::TRef<TMPPrivateKey>(k.Get());
}

// Built through the TLS constructor, so the clone also gets the raw KDF and cofactor mode.
platform::TRef<TMPPrivateKey> TMPDLPrivateKeyTLS::NewSameClass() {
    platform::TRef<TMPDLPrivateKeyTLS> k(new TMPDLPrivateKeyTLS);
    k->SignatureDigestAlg = SignatureDigestAlg;
    return platform::TRef<TMPPrivateKey>(k.Get());
}

bool TMPDLPrivateKey::IsCompatibleClass(const TMPSecretKey* Other) const {
    // Compares the exact dynamic types, so a plain key and a TLS key are never compatible with
    // each other.
    return Other && typeid(*Other) == typeid(*this);
}

bool TMPDLPrivateKeyTLS::IsCompatibleClass(const TMPSecretKey* Other) const {
    return Other && typeid(*Other) == typeid(*this);
}

TMPDLPrivateKeyTLS::TMPDLPrivateKeyTLS(TASN1Struct* KeyStruct, IKeyHandler* KeyHandler)
    : TMPDLPrivateKey(KeyStruct, KeyHandler) {
    // TLS keys derive with the kdfRaw selector and the cofactor form of DH, as set here; all other
    // keys keep the base-class defaults.
    KDF = kdfRaw;
    CofactorMode = true;
}

std::string TMPDLPrivateKey::GetAlgorithm() {
    // The NR scheme lives in FKey.Flags, so an NR key reports DLKeyOID only while loaded;
    // otherwise it falls back to the stored algorithm.
    if (Loaded && DLScheme(FKey.Flags) == dlsNR) return DLKeyOID;
    return TMPPrivateKey::GetAlgorithm();
}

int32_t TMPDLPrivateKey::GetSignatureLength() {
    // Looks for q in three places, stopping at the first that gives one: the kept FDomain without
    // locking, then the domain in the public key info, then FDomain again under the key lock. For
    // example, a 160-bit q gives 2 * 20 = 40 octets raw, or 48 with the DER allowance of 8.
    uint32_t q = 0;
    if (FDomain.Q) {
        q = QOctets(FDomain);
    } else if (auto* info = dynamic_cast<IDLPublicKeyInfo*>(FPublicKeyInfo.Get())) {
        TPub pub;
        if (ReadInfo(info, KindOf(info->AlgorithmOID()), pub.R)) q = QOctets(pub.R.Domain);
    }
    if (!q) {
        TKeyLock lock(this);
        q = QOctets(FDomain);
    }
    if (!q) return 0;
    return int32_t(2 * q + (DERSignature ? 8 : 0));
}

bool TMPDLPrivateKey::DecodeKey(TASN1Struct* Node) {
    // Uses the base algorithm, not the override, because the scheme flags come from the key being
    // decoded. The node must hold exactly two items: privateKey (read as tag 4) and a constructed
    // params sequence (read as INTEGERs, tag 2).
    TDLKind kind = KindOf(TMPPrivateKey::GetAlgorithm());
    if (kind == dkNone || !Node || !Node->Constructed || Node->ItemCount() != 2) return false;
    TASN1Struct* params = Node->Item(1);
    if (!params || !params->Constructed) return false;
    // Reads into a temporary record that TDrop frees on any early false, so FKey is replaced only
    // when the whole key parsed.
    TDLPrivateKeyRecord key;
    struct TDrop {
        TDLPrivateKeyRecord& K;
        ~TDrop() { DLDeallocPrivateKey(K); }
    } drop{key};
    if (!ReadKeyInteger(Node->Item(0), 4, key.X)) return false;
    int32_t n = params->ItemCount();
    if (kind == dkDH) {
        // Diffie-Hellman takes p, g, q and optionally j. Its Flags stay 0, which is the value of
        // dlsDSA.
        if (n < 3 || n > 4) return false;
        for (int32_t i = 0; i < n; ++i) {
            // An empty j counts as absent.
            if (i == 3 && params->Item(3)->Length == 0) break;
            if (!ReadKeyInteger(params->Item(i), 2, key.Domain.*DhFields[i].Slot)) return false;
        }
    } else {
        if (n != 3) return false;
        for (int32_t i = 0; i < 3; ++i)
            if (!ReadKeyInteger(params->Item(i), 2, key.Domain.*DsaFields[i].Slot)) return false;
        // The scheme goes into the second octet of Flags; for example, NR gives Flags 0x0100.
        key.Flags = DLWithScheme(0, kind == dkNR ? dlsNR : dlsDSA);
    }
    DLDeallocPrivateKey(FKey);
    std::swap(FKey, key);
    // Refreshes the kept domain so that it matches the key just loaded.
    DLCopyDomain(FDomain, FKey.Domain);
    return true;
}

bool TMPDLPrivateKey::EncodeKey(TASN1Struct* Node) {
    // Uses the overridden GetAlgorithm, so a loaded NR key encodes under DLKeyOID. A key without a
    // positive x or without p is not written.
    TDLKind kind = KindOf(GetAlgorithm());
    if (!Node || kind == dkNone || !Positive(FKey.X) || !FKey.Domain.P) return false;
    bool dh = kind == dkDH;
    // A node with fewer than two items is treated as untyped: a universal SEQUENCE (class 0, tag
    // 16) is built, with an OCTET STRING for x and one INTEGER for each parameter present.
    if (Node->ItemCount() < 2) {
        // An untyped node: lay out the key value.
        Node->SetClass(0);
        Node->SetTag(16);
        Node->SetConstructed(true);
        Node->AllocContents(0);
        Node->AddField("privateKey", "OCTET STRING");
        TASN1Struct* params = *Node->AddField("params", "SEQUENCE");
        for (const TParamField& f : dh ? std::span<const TParamField>(DhFields) : std::span<const TParamField>(DsaFields))
            if (FKey.Domain.*f.Slot) params->AddField(f.Name, "INTEGER");
    }
    if (!Node->SetFieldAsMPInt("privateKey", FKey.X, true)) return false;
    for (const TParamField& f : dh ? std::span<const TParamField>(DhFields) : std::span<const TParamField>(DsaFields)) {
        PMPInteger v = FKey.Domain.*f.Slot;
        std::string path = std::string("/params/") + f.Name;
        // A parameter that is null but whose field exists has that field cleared. A cleared j has
        // length 0, which DecodeKey then reads as absent.
        if (v) {
            if (!Node->SetFieldAsMPInt(path, v, true)) return false;
        } else if (asn1::PASN1Struct j = Node->FindField(path); j && *j) {
            (*j)->Clear();
        }
    }
    // Lengths must be recomputed after the contents change, before the node is encoded.
    Node->CalculateLength();
    return true;
}

void TMPDLPrivateKey::UnloadKey() {
    // Only FKey is freed; FDomain stays so that GetDomain and GetSignatureLength still answer.
    DLDeallocPrivateKey(FKey);
    TMPPrivateKey::UnloadKey();
}

const TDLDomain& TMPDLPrivateKey::GetDomain() {
    // The lock is taken and released inside this block. FDomain is returned whether or not P got
    // filled, so callers should check P.
    if (!FDomain.P) {
        TKeyLock lock(this);
    }
    return FDomain;
}

bool TMPDLPrivateKey::GetPublicKey(TDLPublicKeyRecord& Public) {
    TKeyLock lock(this);
    // The public value is derived from x on each call; false when the key is not loaded or x is
    // not positive.
    if (!Loaded || !Positive(FKey.X)) return false;
    DLPublicKeyFromPrivate(FKey, Public);
    return true;
}

bool TMPDLPrivateKey::Signs() {
    // Only DSA and NR keys sign, so the signing entry points return 0 or false for Diffie-Hellman
    // keys.
    TDLKind kind = KindOf(GetAlgorithm());
    return kind == dkDSA || kind == dkNR;
}

int32_t TMPDLPrivateKey::DoSignData(const void* Data, int32_t Len, void* Signature, int32_t SigLen) {
    if (!Signs()) return 0;
    // Returns the signature length, using the key's DER setting and its digest algorithm.
    return DLSSASignatureGeneration(FKey, Data, Len, SigLen, Signature, DERSignature, SignatureDigestAlg);
}

int32_t TMPDLPrivateKey::DoSignDigest(const void* Digest, int32_t Len, void* Signature, int32_t SigLen) {
    if (!Signs()) return 0;
    return DLSSASignatureGenerationFromDigest(FKey, Digest, Len, SigLen, Signature, DERSignature, SignatureDigestAlg);
}

bool TMPDLPrivateKey::DoSignSigned(ISignedObject* Object, ISignedObject* Issuer) {
    if (!Signs()) return false;
    // The signed object does the signing and calls back into this key.
    return Object->SignDL(this, Issuer);
}

bool TMPDLPrivateKey::Agree(const TDLPublicKeyRecord& Peer, void* Out, int32_t OutLen) {
    // Requires a loaded Diffie-Hellman key, a peer y, and the peer in the same domain. Per MpDL, a
    // peer y outside 2..p-2, or not of order q when cofactor mode is off, also gives false. OutLen
    // is passed by value, so the callers' OutLen is left as given.
    if (!Loaded || KindOf(GetAlgorithm()) != dkDH || !Peer.Y || !DLSameDomain(FKey.Domain, Peer.Domain)) return false;
    return DLKeyAgreement(FKey, Peer.Y, nullptr, OutLen, Out, KDF, KDFHashAlgorithm, CofactorMode,
                          int32_t(KDFParameter.size()), KDFParameter.data());
}

bool TMPDLPrivateKey::KeyAgreementWithRecord(const TDLPublicKeyRecord& Public, void* Out, int32_t& OutLen) {
    // Locks the key so that FKey is loaded for Agree.
    TKeyLock lock(this);
    return Agree(Public, Out, OutLen);
}

bool TMPDLPrivateKey::KeyAgreement(IMPPublicKey* PeerKey, void* Out, int32_t& OutLen) {
    return detail::AgreeWithObject<TMPDLPublicKey>(
        this, PeerKey, [&](const TDLPublicKeyRecord& Peer) { return Agree(Peer, Out, OutLen); });
}

bool TMPDLPrivateKey::KeyAgreementWithInfo(IPKPublicKeyInfo* PeerInfo, void* Out, int32_t& OutLen) {
    // Reads the peer through GetDHKey whatever the info's own algorithm is.
    return detail::AgreeWithInfo<IDLPublicKeyInfo, TPub>(
        this, PeerInfo, [](IDLPublicKeyInfo* Info, TDLPublicKeyRecord& Peer) { return Info->GetDHKey(Peer); },
        [&](const TDLPublicKeyRecord& Peer) { return Agree(Peer, Out, OutLen); });
}

void TMPDLPrivateKey::SetPublicKeyInfo(IPKPublicKeyInfo* Info) {
    // The reader picks the accessor by the info's own OID. The validator checks that the info's
    // key pairs with FKey. The writer derives y from FKey and writes it into the info. The info is
    // kept only when accepted.
    bool keep = detail::AcceptPublicKeyInfo<IDLPublicKeyInfo, TPub>(
        this, Info, Generating,
        [](IDLPublicKeyInfo* i, TDLPublicKeyRecord& r) { return ReadInfo(i, KindOf(i->AlgorithmOID()), r); },
        [this](const TDLPublicKeyRecord& r) { return DLValidateKeyPair(FKey, r); },
        [this](IDLPublicKeyInfo* i) {
            TDLKind kind = KindOf(GetAlgorithm());
            if (kind == dkNone || !Positive(FKey.X)) return false;
            TPub pub;
            DLPublicKeyFromPrivate(FKey, pub.R);
            WriteInfo(i, kind, pub.R);
            return true;
        });
    FPublicKeyInfo = keep ? Info : nullptr;
}

platform::TRef<TMPDLPrivateKey> TMPDLPrivateKey::CreateNew(const std::string& KeyTypeOID,
                                                           IPKPublicKeyInfo* PublicKeyInfo,
                                                           THashAlgorithm SignatureHash, IKeyHandler* KeyHandler,
                                                           TASN1Struct* KeyStruct, uint32_t QBits, uint32_t PBits) {
    platform::TRef<TMPDLPrivateKey> key(new TMPDLPrivateKey(KeyStruct, KeyHandler));
    // The key is stored at once only when a handler was given.
    key->Generate(KeyTypeOID, PublicKeyInfo, SignatureHash, KeyHandler != nullptr, QBits, PBits);
    return key;
}

platform::TRef<TMPDLPrivateKeyTLS> TMPDLPrivateKeyTLS::CreateNew(const std::string& KeyTypeOID,
                                                                 IPKPublicKeyInfo* PublicKeyInfo,
                                                                 THashAlgorithm SignatureHash,
                                                                 IKeyHandler* KeyHandler, TASN1Struct* KeyStruct,
                                                                 uint32_t QBits, uint32_t PBits) {
    platform::TRef<TMPDLPrivateKeyTLS> key(new TMPDLPrivateKeyTLS(KeyStruct, KeyHandler));
    key->Generate(KeyTypeOID, PublicKeyInfo, SignatureHash, KeyHandler != nullptr, QBits, PBits);
    return key;
}

void TMPDLPrivateKey::Generate(const std::string& KeyTypeOID, IPKPublicKeyInfo* PublicKeyInfo,
                               THashAlgorithm SignatureHash, bool Store, uint32_t QBits, uint32_t PBits) {
    // Generating is set for the duration, and SetPublicKeyInfo receives it. The domain and pair
    // are generated for every kind; only NR gets a scheme other than dlsDSA.
    Generating = true;
    TPub pub;
    DLGenerateParameters(PBits, QBits, FKey, pub.R);
    Algorithm = KeyTypeOID;
    TDLKind kind = KindOf(KeyTypeOID);
    uint8_t scheme = kind == dkNR ? dlsNR : dlsDSA;
    FKey.Flags = DLWithScheme(FKey.Flags, scheme);
    pub.R.Flags = DLWithScheme(pub.R.Flags, scheme);
    Loaded = true;
    // The info is written before SetPublicKeyInfo, so the validation there sees the newly
    // generated key.
    if (auto* info = dynamic_cast<IDLPublicKeyInfo*>(PublicKeyInfo)) WriteInfo(info, kind, pub.R);
    SetPublicKeyInfo(PublicKeyInfo);
    // FDomain is taken from the new domain only after generation.
    DLCopyDomain(FDomain, FKey.Domain);
    SignatureDigestAlg = SignatureHash;
    if (Store && !StoreKey()) throw platform::Exception("TMPDLPrivateKey.CreateNew: Could not encode key");
    Generating = false;
}

// ---------------------------------------------------------------- TMPDLPublicKey

TMPDLPublicKey::TMPDLPublicKey(IPKPublicKeyInfo* Info) : TMPPublicKey(Info) {}

TMPDLPublicKey::~TMPDLPublicKey() { DLDeallocPublicKey(FKey); }

platform::TRef<TMPDLPublicKey> TMPDLPublicKey::CreateFromRecord(const std::string& AlgorithmOID,
                                                                IPKPublicKeyInfo* Info,
                                                                const TDLPublicKeyRecord& Record) {
    platform::TRef<TMPDLPublicKey> key(new TMPDLPublicKey(Info));
    key->FAlgorithm = AlgorithmOID;
    DLCopyDomain(key->FKey.Domain, Record.Domain);
    // Flags are not copied from Record; they are rebuilt from the OID below.
    key->FKey.Y = Record.Y ? mpint::MPCopy(Record.Y) : nullptr;
    TDLKind kind = KindOf(AlgorithmOID);
    key->FKey.Flags = DLWithScheme(0, kind == dkNR ? dlsNR : dlsDSA);
    key->Loaded = true;
    // With an info, the key writes itself into it at once.
    if (Info) key->EncodeKey();
    return key;
}

std::string TMPDLPublicKey::GetAlgorithm() {
    // FAlgorithm answers only when there is no info.
    if (!FPublicKeyInfo && !FAlgorithm.empty()) return FAlgorithm;
    return TMPPublicKey::GetAlgorithm();
}

bool TMPDLPublicKey::DecodeKey() {
    auto* info = dynamic_cast<IDLPublicKeyInfo*>(FPublicKeyInfo.Get());
    if (!info) return false;
    // On a failed read, the partly filled record is freed so that the key holds nothing.
    if (!ReadInfo(info, KindOf(info->AlgorithmOID()), FKey)) {
        DLDeallocPublicKey(FKey);
        return false;
    }
    return true;
}

bool TMPDLPublicKey::EncodeKey() {
    auto* info = dynamic_cast<IDLPublicKeyInfo*>(FPublicKeyInfo.Get());
    if (!info || !FKey.Y) return false;
    // Falls back to FAlgorithm when the base algorithm is empty.
    WriteInfo(info, KindOf(GetAlgorithm().empty() ? FAlgorithm : GetAlgorithm()), FKey);
    return true;
}

void TMPDLPublicKey::UnloadKey() {
    DLDeallocPublicKey(FKey);
    TMPPublicKey::UnloadKey();
}

bool TMPDLPublicKey::DoVerifyData(const void* Data, int32_t DataLen, const void* Signature, int32_t SigLen) {
    // Schemes 0 to 2 (DSA, NR, DSA-EMSA1) are accepted. A missing q or any other scheme gives
    // false here instead of reaching the scheme's raise.
    if (!FKey.Domain.Q || DLScheme(FKey.Flags) > dlsDSAEMSA1) return false;
    return DLSSASignatureVerification(FKey, Data, DataLen, SignatureDigestAlg, DERSignature, SigLen, Signature);
}

bool TMPDLPublicKey::DoVerifyDigest(const void* Digest, int32_t DigestLen, const void* Signature, int32_t SigLen) {
    if (!FKey.Domain.Q || DLScheme(FKey.Flags) > dlsDSAEMSA1) return false;
    return DLSSASignatureVerificationFromDigest(FKey, Digest, DigestLen, SignatureDigestAlg, DERSignature, SigLen,
                                                Signature);
}

}  // namespace pubkey
