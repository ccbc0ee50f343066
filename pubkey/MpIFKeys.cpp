// RSA and Rabin-Williams key objects.
#include "pubkey/MpIFKeys.h"

#include <typeinfo>

#include "pubkey/PkInternal.h"

namespace pubkey {

using asn1::TASN1Struct;
using detail::Bits;
using detail::Positive;

namespace {

// Field names of the key value by representation (the alternative number).
const char* const RepFields[3][5] = {{"n", "d"}, {"p", "q", "d1", "d2", "c"}, {"p", "q", "d"}};
// Entry i of RepFieldCount is the number of RepFields names that representation i uses. For
// example, representation 1 uses five fields: p, q, d1, d2 and c.
const int RepFieldCount[3] = {2, 5, 3};

// The record's integers in the order of their representation's fields.
PMPInteger* RepSlots(TIFPrivateKey& k, uint8_t rep, PMPInteger* out[5]) {
    // Fills out with pointers into the record, in the same order as RepFields[rep], so slot i
    // pairs with field name RepFields[rep][i]. Any rep above 1 takes the p, q, d layout, so
    // representation 3 must be handled before calling this.
    switch (rep) {
        case 0: out[0] = &k.N, out[1] = &k.D; break;
        case 1: out[0] = &k.P, out[1] = &k.Q, out[2] = &k.DP, out[3] = &k.DQ, out[4] = &k.QInv; break;
        default: out[0] = &k.P, out[1] = &k.Q, out[2] = &k.D; break;
    }
    return out[0];
}

// Largest integer taken from a key record, in octets.
constexpr int32_t MaxIntegerOctets = 16384 / 8 + 1;

// For representation 3, a record has material when an external key object is attached. For
// representations 0 to 2, it has material when every integer of its layout is positive. Any
// representation above 3 has none, and EncodeKey then writes nothing.
bool HasMaterial(TIFPrivateKey& k) {
    if (k.Representation == 3) return k.External != nullptr;
    if (k.Representation > 3) return false;
    PMPInteger* slots[5];
    RepSlots(k, k.Representation, slots);
    for (int i = 0; i < RepFieldCount[k.Representation]; ++i)
        if (!Positive(*slots[i])) return false;
    return true;
}

// Reads the RSA key of an info: the plain form for rsaEncryption, else the
// form that also gives the scheme's parameters.
bool ReadInfo(IIFPublicKeyInfo* Info, const std::string& Algorithm, TIFPublicKey& Key, THashAlgorithm& Hash,
              std::string& Params, THashAlgorithm& MGFHash) {
    // For rsaEncryption the hash, parameter and MGF outputs keep whatever the caller put in them.
    // Only the extended read may overwrite them.
    if (Algorithm == rsaEncryptionOID) return Info->GetRSAKey(Key);
    return Info->GetRSAKeyEx(Key, Hash, Params, MGFHash);
}

}  // namespace

// ---------------------------------------------------------------- TMPIFPrivateKey

TMPIFPrivateKey::~TMPIFPrivateKey() { IFDeallocPrivateKey(FKey); }

// A clone signs and decrypts as its original does: the hashes and
// parameters, which the plain record does not carry, go with it.
void TMPIFPrivateKey::CopySettings(TMPIFPrivateKey& To) const {
    // Copies only the scheme settings and the external key class. The record FKey is left to
    // whoever fills the clone.
    To.SignatureDigestAlg = SignatureDigestAlg;
    To.MGFHashAlgorithm = MGFHashAlgorithm;
    To.HashAlgorithm = HashAlgorithm;
    To.EncodingParameters = EncodingParameters;
    To.ExternalKeyClass = ExternalKeyClass;
}

// Creates an empty key of this exact class that carries this key's settings, returned through the
// base reference type.
platform::TRef<TMPPrivateKey> TMPIFPrivateKey::NewSameClass() {
    platform::TRef<TMPIFPrivateKey> k(new TMPIFPrivateKey);
    CopySettings(*k);
    return platform::TRef<TMPPrivateKey>(k.Get());
}

// Uses the TLS class, so the clone keeps the ssTLS signature scheme.
platform::TRef<TMPPrivateKey> TMPIFPrivateKeyTLS::NewSameClass() {
    platform::TRef<TMPIFPrivateKeyTLS> k(new TMPIFPrivateKeyTLS);
    CopySettings(*k);
    return platform::TRef<TMPPrivateKey>(k.Get());
}

// Requires an exact dynamic type match. A TMPIFPrivateKeyTLS and a plain TMPIFPrivateKey are not
// compatible with each other, even though one derives from the other.
bool TMPIFPrivateKey::IsCompatibleClass(const TMPSecretKey* Other) const {
    return Other && typeid(*Other) == typeid(*this);
}

// Applies the same exact-type rule, seen from the TLS class.
bool TMPIFPrivateKeyTLS::IsCompatibleClass(const TMPSecretKey* Other) const {
    return Other && typeid(*Other) == typeid(*this);
}

std::string TMPIFPrivateKey::GetAlgorithm() {
    // A loaded Rabin-Williams record reports the IF key OID, whatever algorithm the base class
    // holds. Otherwise the base class answers.
    if (Loaded && FKey.PType == ifRW) return IFKeyOID;
    return TMPPrivateKey::GetAlgorithm();
}

int32_t TMPIFPrivateKey::GetKeySize() {
    // A nonzero cached size is returned at once.
    if (KeySize) return KeySize;
    // Before that, the modulus of an attached public key info is tried. This reads no private
    // material, and the size it finds is returned without being cached.
    if (auto* info = dynamic_cast<IIFPublicKeyInfo*>(FPublicKeyInfo.Get())) {
        TIFPublicKey pub;
        THashAlgorithm h = HashAlgorithm, m = MGFHashAlgorithm;
        std::string p;
        // The hashes and parameters are copies, so the extended read cannot change this key's own
        // settings.
        if (ReadInfo(info, info->AlgorithmOID(), pub, h, p, m) && Positive(pub.N)) return int32_t(Bits(pub.N));
    }
    // The fallback reads KeySize under the key lock. DecodeKey sets it, so it is still 0 when no
    // record has been decoded.
    TKeyLock lock(this);
    return KeySize;
}

bool TMPIFPrivateKey::DecodeKey(TASN1Struct* Node) {
    // The record is a context-specific node (class 0x80) whose tag, 0 to 3, is the representation
    // number.
    TASN1Struct* n = Node;
    // A node typed by the key-ring module holds the selected alternative's
    // value itself, under the alternative's tag.
    const bool typed = n && n->ChoiceCount() > 0;
    // A typed node with no alternative selected holds nothing to read.
    if (typed && n->SelectedChoice < 0) return false;
    if (!n || n->Cls != 0x80 || n->Tag > 3) return false;
    uint8_t rep = uint8_t(n->Tag);
    // The selected alternative must agree with the tag, or the fields would be read with the wrong
    // layout.
    if (typed && n->SelectedChoice != rep) return false;
    TIFPrivateKey key;
    // The key type follows the algorithm the base class holds: Rabin-Williams for the IF key OID,
    // RSA1 for anything else.
    key.PType = TMPPrivateKey::GetAlgorithm() == IFKeyOID ? ifRW : ifRSA1;
    key.Representation = rep;
    int32_t bits;
    // Representation 3 holds no integers. The external key class loads the key by
    // RecordIdentifier, and the size comes from that object.
    if (rep == 3) {
        if (!ExternalKeyClass) return false;
        key.External = ExternalKeyClass();
        if (!key.External || !key.External->Load(RecordIdentifier)) return false;
        bits = key.External->KeySize();
    } else {
        // The node must be constructed and carry exactly as many items as the layout has fields.
        // For example, representation 2 needs three items.
        if (!n->Constructed || n->ItemCount() != RepFieldCount[rep]) return false;
        PMPInteger* slots[5];
        RepSlots(key, rep, slots);
        for (int i = 0; i < RepFieldCount[rep]; ++i) {
            TASN1Struct* item = n->Item(i);
            // Each item must be a primitive universal INTEGER (tag 2) of 1 to MaxIntegerOctets
            // octets. That limit is 16384 / 8 + 1 = 2049, enough for a 16384-bit value plus a sign
            // octet.
            if (!item || item->Cls != 0 || item->Constructed || item->EffectiveTag() != 2 || item->Length < 1 ||
                item->Length > MaxIntegerOctets)
                return false;
            item->ContentAsUMPInt(*slots[i]);
            // A zero or negative integer rejects the whole record.
            if (!Positive(*slots[i])) return false;
        }
        // The size is the bit length of N for representation 0, and of P x Q for representations 1
        // and 2.
        bits = int32_t(IFPrivateKeyBits(key));
    }
    // The old record is freed only after every check has passed, so a failed decode leaves FKey as
    // it was. The swaps hand the now-null old pointers to key, whose destructor has nothing left
    // to free. E is not carried over, so the exponent used for blinding is found again later.
    IFDeallocPrivateKey(FKey);
    FKey.PType = key.PType;
    FKey.Representation = key.Representation;
    std::swap(FKey.N, key.N), std::swap(FKey.D, key.D), std::swap(FKey.P, key.P), std::swap(FKey.Q, key.Q);
    std::swap(FKey.DP, key.DP), std::swap(FKey.DQ, key.DQ), std::swap(FKey.QInv, key.QInv);
    FKey.External = std::move(key.External);
    KeySize = bits;
    return true;
}

bool TMPIFPrivateKey::EncodeKey(TASN1Struct* Node) {
    // A node is written only when the record holds its full material, as HasMaterial decides.
    if (!Node || !HasMaterial(FKey)) return false;
    uint8_t rep = FKey.Representation;
    std::string identifier;
    // Representation 3 stores only the external key's identifier.
    if (rep == 3) identifier = FKey.External->KeyIdentifier();
    // Checks for a typed node that has an alternative for this representation.
    if (Node->ChoiceCount() > rep) {
        // A node typed by the key-ring module: select the alternative, which
        // the node then holds itself, and set its fields.
        Node->SelectChoice(rep);
        if (rep == 3) {
            Node->SetContents(identifier);
        } else {
            PMPInteger* slots[5];
            RepSlots(FKey, rep, slots);
            for (int i = 0; i < RepFieldCount[rep]; ++i)
                if (!Node->SetFieldAsMPInt(RepFields[rep][i], *slots[i], true)) return false;
        }
    } else {
        // For an untyped node, the old contents are cleared and it is rebuilt with context class
        // and tag equal to the representation. This is exactly the shape DecodeKey accepts.
        Node->AllocContents(0);
        Node->SetClass(0x80);
        Node->SetTag(rep);
        if (rep == 3) {
            Node->SetConstructed(false);
            Node->SetContents(identifier);
        } else {
            Node->SetConstructed(true);
            PMPInteger* slots[5];
            RepSlots(FKey, rep, slots);
            for (int i = 0; i < RepFieldCount[rep]; ++i)
                (*Node->AddField(RepFields[rep][i], "INTEGER"))->SetContentAsMPInt(*slots[i], true);
        }
    }
    // For an external key, the identifier is also written into the surrounding key structure. The
    // top-level "identifier" field is tried first, then "/privateKey/identifier". Nothing is
    // written if neither exists.
    if (rep == 3) {
        if (TASN1Struct* rec = KeyStruct()) {
            asn1::PASN1Struct id = rec->FindField("identifier");
            if (!id) id = rec->FindField("/privateKey/identifier");
            if (id && *id) (*id)->SetContents(identifier);
        }
    }
    return true;
}

void TMPIFPrivateKey::UnloadKey() {
    // The record is freed before the base class unloads the rest of the key state.
    IFDeallocPrivateKey(FKey);
    TMPPrivateKey::UnloadKey();
}

uint8_t TMPIFPrivateKey::EncryptionScheme() {
    // Rabin-Williams keys have no encryption scheme, and rsaEncryption keys use PKCS #1 v1.5.
    // Every other algorithm, OAEP included, gets EME1.
    std::string alg = GetAlgorithm();
    if (alg == IFKeyOID) return esNone;
    if (alg == rsaEncryptionOID) return esPKCS1v15;
    return esEME1;
}

// Only rsaEncryption keys sign with EMSA3. Every other algorithm, Rabin-Williams included, gets
// EMSA4. TMPIFPrivateKeyTLS overrides this.
uint8_t TMPIFPrivateKey::SignatureScheme() { return GetAlgorithm() == rsaEncryptionOID ? ssEMSA3 : ssEMSA4; }

bool TMPIFPrivateKey::Decrypt(const void* Data, int32_t DataLen, void* Out, int32_t ExpectedLen) {
    TKeyLock lock(this);
    if (!Loaded) return false;
    uint8_t scheme = EncryptionScheme();
    // Rabin-Williams records are refused even if the algorithm string would give a scheme.
    if (scheme == esNone || FKey.PType == ifRW) return false;
    // No encoding parameters are passed here. ExpectedLen is handed to the decryption so it can
    // compare the recovered length.
    return IFESDecryptionExpecting(FKey, Data, DataLen, nullptr, 0, HashAlgorithm, crypto::haSHA1, scheme, Out,
                                   ExpectedLen);
}

int32_t TMPIFPrivateKey::DoSignData(const void* Data, int32_t Len, void* Signature, int32_t SigLen) {
    // SignatureScheme is virtual, so the TLS subclass signs through this same path with ssTLS.
    return IFSSASignatureGeneration(FKey, Data, Len, SigLen, Signature, SignatureScheme(), MGFHashAlgorithm,
                                    SignatureDigestAlg);
}

int32_t TMPIFPrivateKey::DoSignDigest(const void* Digest, int32_t Len, void* Signature, int32_t SigLen) {
    return IFSSASignatureGenerationFromDigest(FKey, Digest, Len, SigLen, Signature, false, SignatureScheme(),
                                              MGFHashAlgorithm, SignatureDigestAlg);
}

bool TMPIFPrivateKey::DoSignSigned(ISignedObject* Object, ISignedObject* Issuer) {
    std::string alg = GetAlgorithm();
    // rsaEncryption signs objects with PKCS #1 and the digest algorithm. The OAEP and PSS OIDs
    // sign with PSS. Any other algorithm signs nothing.
    if (alg == rsaEncryptionOID) return Object->SignRSA(this, SignatureDigestAlg, Issuer);
    if (alg == RSAESOAEPOID || alg == RSASSAPSSOID) return Object->SignRSAPSS(this, Issuer);
    return false;
}

void TMPIFPrivateKey::SetPublicKeyInfo(IPKPublicKeyInfo* Info) {
    auto* info = dynamic_cast<IIFPublicKeyInfo*>(Info);
    // An info that is not an IF info unlinks any info held before.
    if (!info) {
        FPublicKeyInfo = nullptr;
        return;
    }
    std::string alg = info->AlgorithmOID();
    // A filled info must hold the public key of this private key. Its scheme hashes and parameters
    // are adopted unless it is plain rsaEncryption, and SignatureDigestAlg is set to the same
    // hash.
    if (!alg.empty()) {
        TIFPublicKey pub;
        THashAlgorithm h = HashAlgorithm, m = MGFHashAlgorithm;
        std::string p = EncodingParameters;
        if (!ReadInfo(info, alg, pub, h, p, m)) {
            FPublicKeyInfo = nullptr;
            return;
        }
        if (alg != rsaEncryptionOID) {
            HashAlgorithm = h, EncodingParameters = p, MGFHashAlgorithm = m, SignatureDigestAlg = h;
        }
        // During generation the record has just been made alongside the info, so the check is
        // skipped.
        if (!Generating) {
            TKeyLock lock(this);
            // A successful validation also stores the public exponent in the record, so blinding
            // need not search for it.
            if (!Loaded || !IFValidatePrivateKey(FKey, pub)) {
                FPublicKeyInfo = nullptr;
                return;
            }
        }
    } else {
        // An empty info receives this key's public key.
        TKeyLock lock(this);
        // An empty info is filled from the primes, so only representations 1 and 2 can supply it.
        if (!Loaded || (FKey.Representation != 1 && FKey.Representation != 2)) {
            FPublicKeyInfo = nullptr;
            return;
        }
        TIFPublicKey pub;
        IFPublicKeyFromPrivate(FKey, pub, false);
        if (GetAlgorithm() == rsaEncryptionOID)
            info->SetRSAKey(pub);
        else
            info->SetRSAKeyEx(pub, HashAlgorithm, EncodingParameters, MGFHashAlgorithm);
    }
    // The info is linked only when the key could be read and matched, or when an empty info was
    // filled.
    FPublicKeyInfo = Info;
}

bool TMPIFPrivateKey::GetPublicKey(TIFPublicKey& Public) {
    TKeyLock lock(this);
    // The public key is derived from the primes, so representations 0 and 3 give false.
    if (!Loaded || (FKey.Representation != 1 && FKey.Representation != 2)) return false;
    IFPublicKeyFromPrivate(FKey, Public, false);
    return true;
}

bool TMPIFPrivateKey::MatchesPublicKey(const TIFPublicKey& Public) {
    TKeyLock lock(this);
    // The match check also copies the public exponent into the record when it has none.
    return Loaded && IFValidatePrivateKey(FKey, Public);
}

bool TMPIFPrivateKey::ExportRSAPrivateKey(TASN1Struct*& Struct, bool KeepLocked) {
    // With KeepLocked false, the lock taken here is released before the record is read. With
    // KeepLocked true, it is released after the read, including when the conversion throws.
    LockKey();
    if (!KeepLocked) UnlockKey();
    bool ok = false;
    try {
        // The conversion succeeds only for representation 1 with primes of equal bit length.
        ok = Loaded && IFPrivateKeyToRSAPrivateKey(FKey, Struct);
    } catch (...) {
        if (KeepLocked) UnlockKey();
        throw;
    }
    if (KeepLocked) UnlockKey();
    return ok;
}

platform::TRef<TMPIFPrivateKey> TMPIFPrivateKey::CreateNew(const std::string& KeyTypeOID, uint32_t Bits_,
                                                           bool ExactHalves, IPKPublicKeyInfo* PublicKeyInfo,
                                                           THashAlgorithm SignatureHash, IKeyHandler* KeyHandler,
                                                           TASN1Struct* KeyStruct) {
    platform::TRef<TMPIFPrivateKey> key(new TMPIFPrivateKey(KeyStruct, KeyHandler));
    // The key is stored only when a handler was given.
    key->Generate(KeyTypeOID, Bits_, ExactHalves, PublicKeyInfo, SignatureHash, KeyHandler != nullptr);
    return key;
}

platform::TRef<TMPIFPrivateKeyTLS> TMPIFPrivateKeyTLS::CreateNew(const std::string& KeyTypeOID, uint32_t Bits_,
                                                                 bool ExactHalves, IPKPublicKeyInfo* PublicKeyInfo,
                                                                 THashAlgorithm SignatureHash,
                                                                 IKeyHandler* KeyHandler, TASN1Struct* KeyStruct) {
    platform::TRef<TMPIFPrivateKeyTLS> key(new TMPIFPrivateKeyTLS(KeyStruct, KeyHandler));
    // Gives the TLS variant the same body, so it signs with ssTLS from the start.
    key->Generate(KeyTypeOID, Bits_, ExactHalves, PublicKeyInfo, SignatureHash, KeyHandler != nullptr);
    return key;
}

void TMPIFPrivateKey::Generate(const std::string& KeyTypeOID, uint32_t Bits_, bool ExactHalves,
                               IPKPublicKeyInfo* PublicKeyInfo, THashAlgorithm SignatureHash, bool Store) {
    TMPIFPrivateKey* key = this;
    key->Generating = true;
    TIFPublicKey pub;
    // New keys always use representation 1 and non-strong primes. pub.E starts empty, so the
    // public exponent defaults to 2 for Rabin-Williams and 65537 for RSA.
    if (KeyTypeOID == IFKeyOID)
        IFGenerateKeyRW(Bits_, 1, false, pub, key->FKey);
    else
        IFGenerateKey(Bits_, 1, false, ExactHalves, pub, key->FKey);
    key->Algorithm = KeyTypeOID;
    key->Loaded = true;
    if (auto* info = dynamic_cast<IIFPublicKeyInfo*>(PublicKeyInfo)) {
        // The non-rsaEncryption info gets SignatureHash as both its scheme hash and its MGF hash,
        // with empty parameters.
        if (KeyTypeOID == rsaEncryptionOID)
            info->SetRSAKey(pub);
        else
            info->SetRSAKeyEx(pub, SignatureHash, std::string(), SignatureHash);
        key->FPublicKeyInfo = PublicKeyInfo;
    }
    // The size is taken from the modulus actually produced, not from the bits requested.
    key->KeySize = int32_t(Bits(pub.N));
    key->SignatureDigestAlg = SignatureHash;
    // The scheme hashes the key uses are the ones its info was given, so
    // that its own certificate verifies what it signs.
    if (KeyTypeOID != rsaEncryptionOID) key->HashAlgorithm = key->MGFHashAlgorithm = SignatureHash;
    if (Store && !key->StoreKey()) throw platform::Exception("TMPIFPrivateKey.CreateNew: Could not encode key");
    // Clearing the flag makes later SetPublicKeyInfo calls validate against the record again.
    key->Generating = false;
}

// ---------------------------------------------------------------- TMPIFPublicKey

bool TMPIFPublicKey::DecodeKey() {
    // The key is read from the linked info, and a non-IF info gives false.
    auto* info = dynamic_cast<IIFPublicKeyInfo*>(FPublicKeyInfo.Get());
    if (!info) return false;
    THashAlgorithm h = SignatureDigestAlg, m = MGFHashAlgorithm;
    std::string p = EncodingParameters;
    std::string alg = info->AlgorithmOID();
    // A read that fails, or a zero modulus or exponent, leaves the record empty rather than half
    // filled.
    if (!ReadInfo(info, alg, FKey, h, p, m) || !Positive(FKey.N) || !Positive(FKey.E)) {
        IFDeallocPublicKey(FKey);
        return false;
    }
    // Only non-rsaEncryption infos carry scheme settings, and then they replace this key's own.
    if (alg != rsaEncryptionOID) SignatureDigestAlg = h, EncodingParameters = p, MGFHashAlgorithm = m;
    return true;
}

bool TMPIFPublicKey::EncodeKey() {
    auto* info = dynamic_cast<IIFPublicKeyInfo*>(FPublicKeyInfo.Get());
    if (!info || !Positive(FKey.N)) return false;
    // The info's own algorithm picks the form, so re-encoding keeps the form the info already had.
    if (info->AlgorithmOID() == rsaEncryptionOID)
        info->SetRSAKey(FKey);
    else
        info->SetRSAKeyEx(FKey, SignatureDigestAlg, EncodingParameters, MGFHashAlgorithm);
    return true;
}

void TMPIFPublicKey::UnloadKey() {
    IFDeallocPublicKey(FKey);
    TMPPublicKey::UnloadKey();
}

int32_t TMPIFPublicKey::GetSignatureLength() {
    // A record that is not yet decoded is read just for this call.
    bool had = FKey.N != nullptr;
    if (!had && !DecodeKey()) return 0;
    // The length is the octet count of the modulus. For example, 2047 or 2048 bits both give 256.
    int32_t len = int32_t((Bits(FKey.N) + 7) / 8);
    // A record read only for this call is freed again when the key is not loaded.
    if (!had && !Loaded) IFDeallocPublicKey(FKey);
    return len;
}

bool TMPIFPublicKey::DoEncrypt(const void* Data, int32_t DataLen, void* Out, int32_t& OutLen) {
    // SignatureDigestAlg serves as the OAEP hash, together with the encoding parameters. A
    // non-positive OutLen means the encryption produced nothing.
    uint8_t scheme = GetAlgorithm() == rsaEncryptionOID ? esPKCS1v15 : esEME1;
    IFESEncryption(FKey, Data, DataLen, EncodingParameters.data(), int32_t(EncodingParameters.size()),
                   SignatureDigestAlg, MGFHashAlgorithm, scheme, Out, OutLen);
    return OutLen > 0;
}

bool TMPIFPublicKey::DoVerifyData(const void* Data, int32_t DataLen, const void* Signature, int32_t SigLen) {
    // MD5 never signs: a key that names it verifies nothing (no assertion on outside data).
    if (SignatureDigestAlg == crypto::haMD5) return false;
    uint8_t scheme = GetAlgorithm() == rsaEncryptionOID ? ssEMSA3 : ssEMSA4;
    return IFSSASignatureVerification(FKey, Data, DataLen, scheme, MGFHashAlgorithm, SignatureDigestAlg, SigLen,
                                      Signature);
}

bool TMPIFPublicKey::DoVerifyDigest(const void* Digest, int32_t DigestLen, const void* Signature, int32_t SigLen) {
    // Applies the same MD5 refusal as DoVerifyData.
    if (SignatureDigestAlg == crypto::haMD5) return false;
    // The scheme follows DoVerifyData. The digest is checked directly and is not hashed again.
    uint8_t scheme = GetAlgorithm() == rsaEncryptionOID ? ssEMSA3 : ssEMSA4;
    return IFSSASignatureVerificationFromDigest(FKey, Digest, DigestLen, false, scheme, MGFHashAlgorithm,
                                                SignatureDigestAlg, SigLen, Signature);
}

}  // namespace pubkey
