// Key objects (the common core of every key class) and the key handlers with
// their record layouts.
#include "pubkey/MpPK.h"

#include "asn1/Pkix.h"
#include "crypto/ConstTime.h"
#include "crypto/CxRijndael.h"
#include "pubkey/MpDLKeys.h"
#include "pubkey/MpECKeys.h"
#include "pubkey/MpIFKeys.h"
#include "pubkey/PkInternal.h"

#include <cstring>

namespace pubkey {

using asn1::TASN1Struct;
using detail::TBlock;

namespace {

const char* const Module = "MpPK";

// A null record or a path that FindField cannot resolve gives null.
TASN1Struct* Field(TASN1Struct* Rec, std::string_view Path) {
    if (!Rec) return nullptr;
    asn1::PASN1Struct p = Rec->FindField(Path);
    return p ? *p : nullptr;
}

// An absent node reads as an empty string.
std::string OIDOf(TASN1Struct* Node) { return Node ? Node->ContentAsOID() : std::string(); }
std::string OctetsOf(TASN1Struct* Node) { return Node ? Node->ContentAsOctets() : std::string(); }

// Sets a digest OID field; an empty OID empties it.
void SetDigestField(TASN1Struct* Node, THashAlgorithm Hash) {
    if (!Node) return;
    std::string oid = asn1::HashAlgorithmToOID(Hash);
    // An algorithm with no OID clears the field.
    if (oid.empty())
        Node->Clear();
    else
        Node->SetContentAsText(std::string_view(oid));
}

void ReadDigestField(TASN1Struct* Node, TMPSecretKey* Key) {
    // An absent or empty field, or an OID that names no known hash, leaves SignatureDigestAlg as
    // it was.
    if (!Node || Node->Length == 0) return;
    THashAlgorithm h;
    if (asn1::OIDToHashAlgorithm(Node->ContentAsOID(), h)) Key->SignatureDigestAlg = h;
}

// A node that is released at the end of the scope.
struct TNode {
    // Owned node, released by ASN1FreeAndNil on every exit, early returns included.
    TASN1Struct* P = nullptr;
    ~TNode() { asn1::ASN1FreeAndNil(P); }
};

// Set as the vector before wrapping and compared with the vector left after unwrapping; a match is
// the record's integrity check.
const uint8_t WrapIV[8] = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};

}  // namespace

// ---------------------------------------------------------------- TMPPK

std::string TMPPK::AlgorithmName() const { return const_cast<TMPPK*>(this)->GetAlgorithm(); }

// A key still referenced is not deleted; the assertion reports its reference count.
void TMPPK::Destroy(TMPPK* Key) {
    if (!Key) return;
    int32_t n = Key->RefCount();
    if (n != 0) throw platform::EAssertionFailed("TMPPK.Destroy: RefCount = " + std::to_string(n), Module);
    delete Key;
}

// ---------------------------------------------------------------- TMPSecretKey

TMPSecretKey::TMPSecretKey(TASN1Struct* KeyStruct, IKeyHandler* KeyHandler) {
    // A given record is adopted together with its required handler; otherwise a fresh record is
    // built from the handler's template, by default a plain TKeyHandler.
    if (KeyStruct) {
        platform::Assert(KeyHandler != nullptr, "Assertion failure", Module);
        FKeyStruct = KeyStruct;
        FKeyHandler = KeyHandler;
        return;
    }
    FKeyStruct = TASN1Struct::Create();
    FKeyHandler = KeyHandler ? KeyHandler : static_cast<IKeyHandler*>(new TKeyHandler);
    FKeyHandler->BuildTemplate(FKeyStruct.Get());
}

TMPSecretKey::~TMPSecretKey() = default;

void TMPSecretKey::LockKey() { FKeyHandler->Lock(this); }
void TMPSecretKey::UnlockKey() { FKeyHandler->Unlock(this); }

bool TMPSecretKey::StoreKey() {
    // Loaded is set first so that the lock does not read the old record over the key's values
    // before SaveKey writes them.
    Loaded = true;
    TKeyLock lock(this);
    return FKeyHandler->SaveKey(FKeyStruct.Get(), this);
}

bool TMPSecretKey::AssignKey(TMPSecretKey* Dest, TMPSecretKey* Source) {
    if (!Dest || !Source || !Dest->FKeyHandler || !Dest->IsCompatibleClass(Source)) return false;
    // Source is locked (and so loaded) whether or not it shares Dest's
    // handler: an encrypted handler holds no clear key outside its lock.
    TKeyLock sourceLock(Source);
    // Dest is marked loaded so its lock skips reading its old record; clearing the flag afterwards
    // makes the next lock read what was just saved.
    Dest->Loaded = true;
    bool ok;
    {
        TKeyLock destLock(Dest);
        ok = Dest->FKeyHandler->SaveKey(Dest->FKeyStruct.Get(), Source);
        Dest->FKeyStruct->CalculateLength();
    }
    Dest->Loaded = false;
    return ok;
}

// ---------------------------------------------------------------- TMPPrivateKey

std::string TMPPrivateKey::GetAlgorithm() {
    // Both getters fill an empty value once from the public key info and keep it.
    if (Algorithm.empty() && FPublicKeyInfo) Algorithm = FPublicKeyInfo->AlgorithmOID();
    return Algorithm;
}

std::string TMPPrivateKey::GetIdentifier() {
    if (Identifier.empty() && FPublicKeyInfo) Identifier = FPublicKeyInfo->PublicKeyIdentifier();
    return Identifier;
}

void TMPPrivateKey::UnloadKey() { TMPSecretKey::UnloadKey(); }

IMPPrivateKeyRef TMPPrivateKey::Clone() {
    // A new key of the same class receives this key's record content through AssignKey.
    platform::TRef<TMPPrivateKey> copy = NewSameClass();
    AssignKey(copy.Get(), this);
    return IMPPrivateKeyRef(copy.Get());
}

int32_t TMPPrivateKey::SignData(const void* Data, int32_t Len, void* Signature, int32_t SigLen) {
    TKeyLock lock(this);
    // -1 means the record could not be loaded.
    if (!Loaded) return -1;
    return DoSignData(Data, Len, Signature, SigLen);
}

int32_t TMPPrivateKey::SignDigest(const void* Digest, int32_t Len, THashAlgorithm Hash, void* Signature,
                                  int32_t SigLen) {
    TKeyLock lock(this);
    if (!Loaded) return -1;
    // A Hash other than haDefault overrides SignatureDigestAlg for this call only; TRestore puts
    // the kept value back even if DoSignDigest throws.
    THashAlgorithm kept = SignatureDigestAlg;
    if (Hash != crypto::haDefault) SignatureDigestAlg = Hash;
    struct TRestore {
        TMPPrivateKey* K;
        THashAlgorithm H;
        ~TRestore() { K->SignatureDigestAlg = H; }
    } restore{this, kept};
    return DoSignDigest(Digest, Len, Signature, SigLen);
}

bool TMPPrivateKey::SignSigned(ISignedObject* Object, ISignedObject* Issuer) {
    TKeyLock lock(this);
    // A null object gives false without signing.
    if (!Loaded || !Object) return false;
    return DoSignSigned(Object, Issuer);
}

// ---------------------------------------------------------------- TMPPublicKey

TMPPublicKey::TMPPublicKey(IPKPublicKeyInfo* Info) : FPublicKeyInfo(Info) {}

std::string TMPPublicKey::GetAlgorithm() {
    // Without public key info there is nothing to report, so both getters throw.
    if (!FPublicKeyInfo) throw platform::Exception("Abstract Error");
    return FPublicKeyInfo->AlgorithmOID();
}

std::string TMPPublicKey::GetIdentifier() {
    if (!FPublicKeyInfo) throw platform::Exception("Abstract Error");
    return FPublicKeyInfo->PublicKeyIdentifier();
}

bool TMPPublicKey::Prepare() {
    // Decoding happens only when the key is not loaded already.
    if (!Loaded) Loaded = DecodeKey();
    return Loaded;
}

namespace {
// Unloads a public key at the end of its operation, whatever happens.
struct TUnload {
    TMPPublicKey* K;
    ~TUnload() { K->UnloadKey(); }
};
}  // namespace

bool TMPPublicKey::Encrypt(const void* Data, int32_t DataLen, void* Out, int32_t& OutLen) {
    // A failed decode returns false before TUnload exists, so nothing is unloaded then.
    if (!Prepare()) return false;
    TUnload unload{this};
    return DoEncrypt(Data, DataLen, Out, OutLen);
}

bool TMPPublicKey::VerifyData(const void* Data, int32_t DataLen, const void* Signature, int32_t SigLen) {
    if (!Prepare()) return false;
    TUnload unload{this};
    return DoVerifyData(Data, DataLen, Signature, SigLen);
}

bool TMPPublicKey::VerifyDigest(const void* Digest, int32_t DigestLen, const void* Signature, int32_t SigLen) {
    if (!Prepare()) return false;
    TUnload unload{this};
    return DoVerifyDigest(Digest, DigestLen, Signature, SigLen);
}

// ---------------------------------------------------------------- TKeyHandler

void TKeyHandler::BuildTemplate(TASN1Struct* Rec) {
    // Universal class, tag 16 and constructed: a SEQUENCE. The optional [0] SEQUENCE nests the
    // public key identifier and the key value.
    Rec->SetClass(0);
    Rec->SetTag(16);
    Rec->SetConstructed(true);
    Rec->AddField("privateKeyType", "OBJECT IDENTIFIER");
    Rec->AddField("identifier", "OCTET STRING OPTIONAL");
    Rec->AddField("privateKeyAlg", "OBJECT IDENTIFIER OPTIONAL");
    TASN1Struct* inner = *Rec->AddField("privateKey", "[0] SEQUENCE OPTIONAL");
    inner->AddField("publicKeyIdentifier", "OCTET STRING");
    inner->AddField("privateKey", "SEQUENCE");
}

bool TKeyHandler::LoadKey(TASN1Struct* Rec, TMPSecretKey* Key) {
    // First tried is the nested layout with its publicKeyIdentifier; failing that, a value at
    // /privateKey/ whose identifier field serves as both identifiers. A record matching neither
    // gives false.
    if (TASN1Struct* value = Field(Rec, "/privateKey//privateKey")) {
        Key->Algorithm = OIDOf(Field(Rec, "privateKeyType"));
        TASN1Struct* pki = Field(Rec, "/privateKey//publicKeyIdentifier");
        if (!pki) return false;
        Key->Identifier = pki->ContentAsOctets();
        if (TASN1Struct* id = Field(Rec, "identifier")) Key->RecordIdentifier = id->ContentAsOctets();
        // The template has no signatureDigestAlg field; ReadDigestField leaves the key as it is
        // when the field is absent.
        ReadDigestField(Field(Rec, "/privateKey//signatureDigestAlg"), Key);
        return Key->DecodeKey(value);
    }
    if (TASN1Struct* value = Field(Rec, "/privateKey/")) {
        Key->Algorithm = OIDOf(Field(Rec, "privateKeyType"));
        TASN1Struct* id = Field(Rec, "identifier");
        if (!id) return false;
        Key->Identifier = Key->RecordIdentifier = id->ContentAsOctets();
        return Key->DecodeKey(value);
    }
    return false;
}

bool TKeyHandler::SaveKey(TASN1Struct* Rec, TMPSecretKey* Key) {
    std::string identifier = Key->GetIdentifier();
    if (!identifier.empty()) {
        // The identifier goes to publicKeyIdentifier when the nested layout exists, else to
        // identifier.
        TASN1Struct* pki = Field(Rec, "/privateKey//publicKeyIdentifier");
        if (!pki) pki = Field(Rec, "identifier");
        if (pki) pki->SetContents(identifier);
    }
    SetDigestField(Field(Rec, "/privateKey//signatureDigestAlg"), Key->SignatureDigestAlg);
    // Written after the identifier, so a RecordIdentifier overwrites it when both land in the
    // identifier field.
    if (!Key->RecordIdentifier.empty())
        if (TASN1Struct* id = Field(Rec, "identifier")) id->SetContents(Key->RecordIdentifier);
    std::string algorithm = Key->GetAlgorithm();
    if (!algorithm.empty())
        if (TASN1Struct* t = Field(Rec, "privateKeyType")) t->SetContentAsText(std::string_view(algorithm));
    TASN1Struct* value = Field(Rec, "/privateKey//privateKey");
    if (!value) value = Field(Rec, "/privateKey/");
    if (!value) return false;
    bool ok = Key->EncodeKey(value);
    // Lengths are recomputed after encoding so the record's DER matches its new contents.
    Rec->CalculateLength();
    return ok;
}

void TKeyHandler::Lock(TMPSecretKey* Key) {
    // The lock stays held on return, also for an already loaded key, which is not read again;
    // Unlock leaves it.
    FLock.Enter();
    if (Key->Loaded) return;
    // A record that cannot be read leaves the key unloaded; the operation
    // that asked then answers false.
    try {
        Key->Loaded = LoadKey(Key->KeyStruct(), Key);
    } catch (const platform::EAssertionFailed&) {
        FLock.Leave();
        throw;
    } catch (const platform::Exception&) {
        Key->Loaded = false;
    } catch (...) {
        FLock.Leave();
        throw;
    }
}

// The plain handler keeps the key loaded after unlocking.
void TKeyHandler::Unlock(TMPSecretKey*) { FLock.Leave(); }

// ---------------------------------------------------------------- TEncryptedKeyHandler

TEncryptedKeyHandler::TEncryptedKeyHandler(const crypto::ISecretKey* KEK)
    : FCipher(crypto::TAES_Wrap::ClassRef()->CreateIntf(KEK)) {}

TEncryptedKeyHandler::~TEncryptedKeyHandler() = default;

crypto::ISecretKeyRef TEncryptedKeyHandler::PasswordKEK(const std::string& Text, const crypto::ISecretKey* Secret) {
    crypto::ISecretKeyRef kek;
    // A null Secret contributes no octets to the password derivation.
    crypto::PasswordKDFSHA256(Secret ? Secret->Key() : nullptr, Secret ? Secret->KeyLen() : 0, Text.data(),
                              int32_t(Text.size()), 65536, 32, kek);
    return kek;
}

platform::TRef<TEncryptedKeyHandler> TEncryptedKeyHandler::CreateFromPassword(const std::string& Text,
                                                                              const crypto::ISecretKey* Secret) {
    crypto::ISecretKeyRef kek = PasswordKEK(Text, Secret);
    return platform::TRef<TEncryptedKeyHandler>(new TEncryptedKeyHandler(kek.Get()));
}

void TEncryptedKeyHandler::BuildTemplate(TASN1Struct* Rec) {
    Rec->SetClass(0);
    Rec->SetTag(16);
    Rec->SetConstructed(true);
    // The record carries the algorithm and identifier in clear, and the key value only wrapped in
    // encryptedKey.
    Rec->Typed = true;
    Rec->AddField("privateKeyType", "OBJECT IDENTIFIER");
    Rec->AddField("identifier", "OCTET STRING OPTIONAL");
    Rec->AddField("privateKeyAlg", "OBJECT IDENTIFIER OPTIONAL");
    Rec->AddField("encryptedKey", "OCTET STRING");
}

bool TEncryptedKeyHandler::SaveKey(TASN1Struct* Rec, TMPSecretKey* Key) {
    TASN1Struct* encrypted = Field(Rec, "encryptedKey");
    if (!encrypted) return false;
    TNode value, padded;
    asn1::ASN1NewNode(value.P, 0, true, 16);
    if (!Key->EncodeKey(value.P)) return false;
    // The DER of the key value, padded to whole blocks of 8, wrapped in place.
    asn1::ASN1NewNode(padded.P, 0, false, 4);
    // Padding the DER to whole blocks of 8 is what lets the cipher process it in place; a 37-octet
    // DER becomes 40 and the stored field 48.
    padded.P->SetContentAsPaddedASN1Struct(value.P, 8);
    std::string_view clear = padded.P->Contents();
    TBlock out(8 + clear.size());
    std::memcpy(out.data() + 8, clear.data(), clear.size());
    // The padded node's content is released once copied; the clear octets then exist only in out,
    // which is wrapped next.
    padded.P->DisposeContent();
    FCipher->SetVectorBuf(WrapIV, 8);
    FCipher->Encrypt(out.data() + 8, int32_t(clear.size()));
    // The vector left after encryption fills the first 8 octets, so the field holds vector ||
    // wrapped blocks.
    FCipher->GetVectorBuf(out.data(), 8);
    encrypted->SetContents(out.data(), int32_t(out.size()));
    std::string algorithm = Key->GetAlgorithm();
    if (!algorithm.empty())
        if (TASN1Struct* t = Field(Rec, "privateKeyType")) t->SetContentAsText(std::string_view(algorithm));
    // Written only where the record has a signatureDigestAlg field; otherwise SetDigestField does
    // nothing.
    SetDigestField(Field(Rec, "signatureDigestAlg"), Key->SignatureDigestAlg);
    std::string identifier = Key->GetIdentifier();
    if (!identifier.empty())
        if (TASN1Struct* id = Field(Rec, "identifier")) id->SetContents(identifier);
    Rec->CalculateLength();
    return true;
}

bool TEncryptedKeyHandler::LoadKey(TASN1Struct* Rec, TMPSecretKey* Key) {
    TASN1Struct* encrypted = Field(Rec, "encryptedKey");
    if (!encrypted) return false;
    Key->Algorithm = OIDOf(Field(Rec, "privateKeyType"));
    Key->Identifier = OctetsOf(Field(Rec, "identifier"));
    std::string_view wrapped = encrypted->Contents();
    // The integrity value and at least one whole block behind it.
    if (wrapped.size() <= 8 || wrapped.size() % 8 != 0) return false;
    // A 48-octet field gives an 8-octet vector and 40 octets to unwrap.
    TBlock clear(wrapped.size() - 8);
    std::memcpy(clear.data(), wrapped.data() + 8, clear.size());
    uint8_t check[8];
    // The stored vector starts the decryption, which should end at WrapIV again.
    FCipher->SetVectorBuf(wrapped.data(), 8);
    FCipher->Decrypt(clear.data(), int32_t(clear.size()));
    FCipher->GetVectorBuf(check, 8);
    // A wrong key-encryption key or a damaged record fails here.
    if (!crypto::CTMemEq(check, WrapIV, 8)) return false;
    TNode value;
    asn1::ASN1DecodeDER(std::string_view(reinterpret_cast<const char*>(clear.data()), clear.size()), value.P);
    if (!Key->DecodeKey(value.P)) return false;
    ReadDigestField(Field(Rec, "signatureDigestAlg"), Key);
    return true;
}

void TEncryptedKeyHandler::Unlock(TMPSecretKey* Key) {
    try {
        // Unlike the plain handler, unlocking also unloads the key, and the lock is left even if
        // unloading throws.
        Key->UnloadKey();
    } catch (...) {
        FLock.Leave();
        throw;
    }
    FLock.Leave();
}

// ---------------------------------------------------------------- TSignedEncryptedKeyHandler

platform::TRef<TSignedEncryptedKeyHandler> TSignedEncryptedKeyHandler::CreateFromPassword(
    const std::string& Text, const crypto::ISecretKey* Secret) {
    crypto::ISecretKeyRef kek = PasswordKEK(Text, Secret);
    return platform::TRef<TSignedEncryptedKeyHandler>(new TSignedEncryptedKeyHandler(kek.Get()));
}

void TSignedEncryptedKeyHandler::BuildTemplate(TASN1Struct* Rec) {
    Rec->SetClass(0);
    Rec->SetTag(16);
    Rec->SetConstructed(true);
    // The outer SEQUENCE holds the encrypted-handler record and a signature over its DER.
    TASN1Struct* inner = *Rec->AddField("privateKey", "SEQUENCE");
    TEncryptedKeyHandler::BuildTemplate(inner);
    Rec->AddField("signature", "OCTET STRING");
}

bool TSignedEncryptedKeyHandler::SaveKey(TASN1Struct* Rec, TMPSecretKey* Key) {
    // Saving needs a signing key; without one nothing is written.
    if (!FSigningKey) return false;
    TASN1Struct* inner = Field(Rec, "privateKey");
    TASN1Struct* signature = Field(Rec, "signature");
    if (!inner || !signature) return false;
    if (!TEncryptedKeyHandler::SaveKey(inner, Key)) return false;
    // The signature covers the inner DER as it stands after TEncryptedKeyHandler::SaveKey has
    // filled it.
    std::string der = inner->ToDER();
    int32_t room = FSigningKey->GetSignatureLength();
    std::string sig(size_t(room > 0 ? room : 0), '\0');
    int32_t n = FSigningKey->SignData(der.data(), int32_t(der.size()), sig.data(), int32_t(sig.size()));
    if (n < 0) n = 0;
    signature->SetContents(sig.data(), n);
    Rec->CalculateLength();
    return true;
}

bool TSignedEncryptedKeyHandler::LoadKey(TASN1Struct* Rec, TMPSecretKey* Key) {
    // Without a verification key nothing is taken on trust.
    if (!FVerificationKey) return false;
    TASN1Struct* inner = Field(Rec, "privateKey");
    TASN1Struct* signature = Field(Rec, "signature");
    if (!inner || !signature) return false;
    // The signature is checked before any unwrapping, against the inner record re-encoded as DER.
    std::string der = inner->ToDER();
    std::string_view sig = signature->Contents();
    if (!FVerificationKey->VerifyData(der.data(), int32_t(der.size()), sig.data(), int32_t(sig.size())))
        return false;
    return TEncryptedKeyHandler::LoadKey(inner, Key);
}

// ---------------------------------------------------------------- factory

IMPPublicKeyRef CreatePublicKeyFromInfo(IPKPublicKeyInfo* Info) {
    // The algorithm OID picks the key class; a null info or an unlisted OID gives null.
    if (!Info) return nullptr;
    std::string oid = Info->AlgorithmOID();
    if (oid == rsaEncryptionOID || oid == RSAESOAEPOID || oid == RSASSAPSSOID || oid == IFKeyOID)
        return IMPPublicKeyRef(new TMPIFPublicKey(Info));
    if (oid == DSAOID || oid == DLKeyOID) return IMPPublicKeyRef(new TMPDLPublicKey(Info));
    if (oid == ECPublicKeyOID || oid == ECKeyOID) return IMPPublicKeyRef(new TMPECPublicKey(Info));
    return nullptr;
}

}  // namespace pubkey
