/*
 * Wraps a private key ring in a component that owns one ring of its own but can instead share the
 * ring of a root component it is chained to. FPrivateKeyRing always points at the ring in use, and
 * every key operation goes through it. The ring is filled from a key-ring file or a resource file,
 * using a password taken from the caller, the OnPassword handler or the process-wide prompt, in
 * that order. On top of the ring it adds symmetric keys and TLS master secrets, creates and finds
 * private keys, signs with them, and writes the ring back to a file only when that file belongs to
 * this ring. LockKeyRing and CheckThreadID decide, by calling thread, whether the ring's lock is
 * really taken.
 */
#include "tls/TlsKeyRingComponent.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "crypto/MpYarrow.h"
#include "crypto/ReadStrm.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/MainThreadQueue.h"
#include "pubkey/MpDLKeys.h"
#include "pubkey/MpECKeys.h"
#include "pubkey/MpIFKeys.h"
#include "tls/TlsCipherOids.h"
#include "tls/TlsSessionKeys.h"
#include "x509/PkixPublicKeyInfo.h"
#include "x509/PkixSigned.h"
#include "x509/ResourceFile.h"

namespace tls {

namespace {

const char* const kModule = "TlsKeyRingComponent";

// One prompt for the whole process, made on first use and replaced through SetPasswordPrompt.
TPasswordPrompt& Prompt() {
    static TPasswordPrompt p;
    return p;
}

// Asks the program's prompt when the password is still empty.
void AskPrompt(const char* Name, crypto::ISecretKeyRef& Password) {
    // A password that is already present is never overwritten by the prompt.
    if (Password && Password->KeyLen() > 0) return;
    if (Prompt()) Prompt()(Name, Password);
}

// Holds the component's ring lock (thread check included) for a scope.
struct TComponentLock {
    // NoCheck true always takes the ring's lock; false takes it only when CheckThreadID allows, as
    // LockKeyRing decides.
    TComponentLock(TCxPrivateKeyRingComponent& C, bool NoCheck) : Comp(C), NoCheck(NoCheck) {
        Comp.LockKeyRing(NoCheck);
    }
    ~TComponentLock() { Comp.UnlockKeyRing(NoCheck); }
    TCxPrivateKeyRingComponent& Comp;
    bool NoCheck;
};

// The file read whole into memory and locked for this process's writes.
struct TFileHandle {
    int Fd = -1;
    // Closing the descriptor also releases the flock taken on it, so the lock lasts until this
    // handle leaves scope.
    ~TFileHandle() {
        if (Fd >= 0) ::close(Fd);
    }
};

}  // namespace

void SetPasswordPrompt(TPasswordPrompt Value) { Prompt() = std::move(Value); }

// ---------------------------------------------------------------- lifetime

TCxPrivateKeyRingComponent::TCxPrivateKeyRingComponent()
    : FMyPrivateKeyRing(new TPrivateKeyRing(this)),
      FCreatorThread(platform::GetCurrentThreadId()),
      FCreatedOnMainThread(platform::IsMainThread()) {
    // Until the component is chained, FPrivateKeyRing points at its own ring.
    FPrivateKeyRing = FMyPrivateKeyRing.get();
    FMyPrivateKeyRing->SessionKeyLifeSpan = 1.0 / 48;
    FMyPrivateKeyRing->AllowPlainTextKeys = true;
}

TCxPrivateKeyRingComponent::~TCxPrivateKeyRingComponent() {
    // Leaving a chain first gives back the root's chain count before this component's own ring is
    // freed.
    Unchain();
    // Components that share this ring go back to their own.
    for (TCxPrivateKeyRingComponent* c : std::vector<TCxPrivateKeyRingComponent*>(FChainedHere))
        c->Notification(this, opRemove);
    // Each chained component was told to return to its own ring by the loop above; the list is
    // cleared so none is told twice.
    FChainedHere.clear();
    if (FPrivateKeyRingFile) FPrivateKeyRingFile->RemoveLoadNotify(this, {ResourceLoaded, this});
    AdminLogout();
}

void TCxPrivateKeyRingComponent::Loaded() {
    // Properties set while loading only stored the file or resource; the ring is read here, once
    // all of them are known.
    Loading = false;
    if (FPrivateKeyRingFileName.empty()) {
        // A resource that has data but does not load raises, whereas a load failure from a file
        // name is swallowed below.
        if (FPrivateKeyRingFile && FPrivateKeyRingFile->GetData() && FPrivateKeyRingFile->GetData()->Size() > 0 &&
            !LoadFromResource())
            throw platform::Exception("Unable to load private key ring from resource " +
                                      FPrivateKeyRingFile->GetFileName());
    } else {
        try {
            LoadPrivateKeyRingFromFile(FPrivateKeyRingFileName, nullptr);
        } catch (const platform::Exception&) {
        }
    }
}

void TCxPrivateKeyRingComponent::Notification(const void* AComponent, TOperation Operation) {
    if (Operation != opRemove || !AComponent) return;
    // The switch is made while holding the shared ring's lock, so it waits for any current holder
    // of that lock to release it.
    if (AComponent == FPrivateKeyRingComponent) {
        TPrivateKeyRing* shared = FPrivateKeyRing;
        shared->Lock();
        FPrivateKeyRing = FMyPrivateKeyRing.get();
        FPrivateKeyRingComponent = nullptr;
        shared->Unlock();
    }
    // Only the pointer is dropped; the ring keeps the keys it read from that resource.
    if (AComponent == FPrivateKeyRingFile) FPrivateKeyRingFile = nullptr;
}

// ---------------------------------------------------------------- chaining

void TCxPrivateKeyRingComponent::Unchain() {
    // With no chain there is nothing to give back.
    if (!FPrivateKeyRingComponent) return;
    TCxPrivateKeyRingComponent* old = FPrivateKeyRingComponent;
    // Reverses the count and list entry that SetPrivateKeyRing added to the root.
    old->FChainCount.fetch_sub(1);
    std::erase(old->FChainedHere, this);
    FPrivateKeyRingComponent = nullptr;
    FPrivateKeyRing = FMyPrivateKeyRing.get();
}

void TCxPrivateKeyRingComponent::SetPrivateKeyRing(TCxPrivateKeyRingComponent* Value) {
    // Any earlier chain is always released first, so passing nil simply returns the component to
    // its own ring.
    Unchain();
    if (!Value) return;
    // A component that others chain to cannot chain itself, which keeps each chain one level deep.
    if (FChainCount.load() >= 1)
        throw platform::Exception("TCxPrivateKeyRingComponent.SetPrivateKeyRing: Multiple chaining not allowed");
    if (Value == this)
        throw platform::Exception("TCxPrivateKeyRingComponent.SetPrivateKeyRing: Circular reference not allowed");
    // The chain always ends at a root.
    while (Value->FPrivateKeyRingComponent) Value = Value->FPrivateKeyRingComponent;
    if (Value == this)
        throw platform::Exception("TCxPrivateKeyRingComponent.SetPrivateKeyRing: Circular reference not allowed");
    Value->FChainCount.fetch_add(1);
    Value->FChainedHere.push_back(this);
    FPrivateKeyRingComponent = Value;
    FPrivateKeyRing = Value->FPrivateKeyRing;
    // A chained component reads no file of its own, so its resource and file name are dropped, and
    // it takes the root's password handlers.
    SetPrivateKeyRingFile(nullptr);
    FPrivateKeyRingFileName.clear();
    OnAdminPassword = Value->OnAdminPassword;
    OnPassword = Value->OnPassword;
}

void TCxPrivateKeyRingComponent::SetPrivateKeyRingFileName(const std::string& Value) {
    if (Value == FPrivateKeyRingFileName) return;
    // Clearing the name leaves the ring as it is.
    if (Value.empty()) {
        FPrivateKeyRingFileName.clear();
        return;
    }
    SetPrivateKeyRing(nullptr);
    FPrivateKeyRingFileName = Value;
    // While loading, only the name is stored; Loaded reads the file afterwards.
    if (Loading) return;
    // The cached password belonged to the previous file, so the new one is asked for again.
    FCachedPassword = nullptr;
    bool ok = false;
    try {
        ok = LoadPrivateKeyRingFromFile(Value, nullptr);
    } catch (const platform::Exception&) {
        ok = false;
    }
    // On success the file name replaces any resource file; on failure the name is cleared and no
    // exception reaches the caller.
    if (ok)
        SetPrivateKeyRingFile(nullptr);
    else
        FPrivateKeyRingFileName.clear();
}

void TCxPrivateKeyRingComponent::ResourceLoaded(void* Self, x509::TResourceFile* Sender) {
    auto* c = static_cast<TCxPrivateKeyRingComponent*>(Self);
    // Ignored in design mode and for notices from any resource other than the current one.
    if (c->Designing || Sender != c->FPrivateKeyRingFile) return;
    c->LoadFromResource();
}

bool TCxPrivateKeyRingComponent::LoadFromResource() {
    platform::TMemoryStream* data = FPrivateKeyRingFile ? FPrivateKeyRingFile->GetData() : nullptr;
    if (!data) return false;
    // Rewinds, so a resource that is loaded again is read from its start.
    data->SetPosition(0);
    return LoadPrivateKeyRingFromStream(*data, nullptr);
}

void TCxPrivateKeyRingComponent::SetPrivateKeyRingFile(x509::TResourceFile* Value) {
    if (Value == FPrivateKeyRingFile) return;
    if (!Value) {
        if (FPrivateKeyRingFile) FPrivateKeyRingFile->RemoveLoadNotify(this, {ResourceLoaded, this});
        FPrivateKeyRingFile = nullptr;
        return;
    }
    platform::TMemoryStream* data = Value->GetData();
    // A resource without data is not taken on and raises nothing; the current ring and resource
    // stay as they are.
    if (!data || data->Size() <= 0) return;
    SetPrivateKeyRing(nullptr);
    if (FPrivateKeyRingFile) FPrivateKeyRingFile->RemoveLoadNotify(this, {ResourceLoaded, this});
    FPrivateKeyRingFile = Value;
    // Registered so that later reloads of the resource reload the ring through ResourceLoaded.
    Value->AddLoadNotify(this, {ResourceLoaded, this});
    if (Loading) return;
    bool ok = false;
    try {
        ok = LoadFromResource();
    } catch (const platform::Exception&) {
        ok = false;
    }
    // Unlike a file name, a resource that does not load raises.
    if (!ok) throw platform::Exception("Unable to load private key ring from " + Value->GetFileName());
    FPrivateKeyRingFileName.clear();
}

// ---------------------------------------------------------------- passwords

void TCxPrivateKeyRingComponent::GetPassword(crypto::ISecretKeyRef& Password) {
    if (FCachedPassword) {
        // When the caller passed a key object of its own, the cached octets are copied into it;
        // otherwise the caller shares the cached reference.
        if (Password && Password.Get() != FCachedPassword.Get())
            Password->SetKey(FCachedPassword->Key(), FCachedPassword->KeyLen(), FCachedPassword->VectorSize());
        else
            Password = FCachedPassword;
        return;
    }
    crypto::ISecretKeyRef asked(new crypto::TSecretKey);
    // The handler is asked first; the prompt is asked only when the handler left the password
    // empty.
    if (OnPassword) OnPassword(this, asked);
    AskPrompt("Private Key Ring", asked);
    // A password is cached only in design mode and only when it is not empty.
    if (Designing && asked && asked->KeyLen() > 0) FCachedPassword = asked;
    Password = asked;
}

void TCxPrivateKeyRingComponent::GetAdminPassword(crypto::ISecretKeyRef& Password) {
    crypto::ISecretKeyRef asked(new crypto::TSecretKey);
    // The admin password is never cached, and in design mode the handler is skipped, leaving only
    // the prompt.
    if (OnAdminPassword && !Designing) OnAdminPassword(this, asked);
    AskPrompt("Private Key Ring Admin", asked);
    Password = asked;
}

// ---------------------------------------------------------------- symmetric keys

int32_t TCxPrivateKeyRingComponent::AddSymmetricKey(const char* KeyTypeOID, const void* Key, int32_t KeyLen,
                                                    const std::string& Identifier, bool LongTerm) {
    platform::TRef<TMPKeyData> key(new TMPKeyData);
    key->SetAlgorithm(KeyTypeOID);
    // The same text becomes both the record identifier and the key identifier.
    key->RecordIdentifier = Identifier;
    key->Identifier = Identifier;
    key->SetKey(Key, KeyLen, 0);
    int32_t index = -1;
    // The index is -1 when AddKeyToRing refuses the key, for example when the identifier is
    // already in that list.
    return FPrivateKeyRing->AddKeyToRing(key.Get(), LongTerm ? kkLongTerm : kkSession, index) ? index : -1;
}

int32_t TCxPrivateKeyRingComponent::AddAESKey(const void* Key, int32_t KeyLen, const std::string& Identifier,
                                              bool LongTerm) {
    // Accepts 16 to 64 octets in steps of 8: 32 passes, while 20 fails because it is not a
    // multiple of 8.
    platform::Assert(KeyLen >= 16 && KeyLen <= 64 && KeyLen % 8 == 0, "Wrong key size for AES", kModule);
    return AddSymmetricKey(idAesOID, Key, KeyLen, Identifier, LongTerm);
}

int32_t TCxPrivateKeyRingComponent::AddTripleDESKey(const void* Key, int32_t KeyLen, const std::string& Identifier,
                                                    bool LongTerm) {
    platform::Assert(KeyLen >= 8 && KeyLen <= 40 && KeyLen % 8 == 0, "Wrong key size for DES", kModule);
    return AddSymmetricKey(tripleDESOID, Key, KeyLen, Identifier, LongTerm);
}

int32_t TCxPrivateKeyRingComponent::AddARC4Key(const void* Key, int32_t KeyLen, const std::string& Identifier,
                                               bool LongTerm) {
    // Any length from 0 to 256 octets passes for ARC4, with no step.
    platform::Assert(KeyLen >= 0 && KeyLen <= 256, "Wrong key size for ARC4", kModule);
    return AddSymmetricKey(arcfourOID, Key, KeyLen, Identifier, LongTerm);
}

int32_t TCxPrivateKeyRingComponent::AddTwoFishKey(const void* Key, int32_t KeyLen, const std::string& Identifier,
                                                  bool LongTerm) {
    platform::Assert(KeyLen >= 16 && KeyLen <= 64 && KeyLen % 8 == 0, "Wrong key size for TwoFish", kModule);
    return AddSymmetricKey(idTwofishOID, Key, KeyLen, Identifier, LongTerm);
}

int32_t TCxPrivateKeyRingComponent::AddBlowFishKey(const void* Key, int32_t KeyLen, const std::string& Identifier,
                                                   bool LongTerm) {
    platform::Assert(KeyLen >= 8 && KeyLen <= 72 && KeyLen % 8 == 0, "Wrong key size for BlowFish", kModule);
    return AddSymmetricKey(idBlowfishOID, Key, KeyLen, Identifier, LongTerm);
}

std::unique_ptr<crypto::TCipher> TCxPrivateKeyRingComponent::CreateKeyCipher(const std::string& Identifier,
                                                                             uint8_t Algorithm,
                                                                             crypto::ISecretKey* SaltKey,
                                                                             std::string& IV, bool& KeyAndIV,
                                                                             uint8_t Mode) {
    // Entry 0 stands for any family; entries 1 to 5 are the five symmetric key type OIDs.
    static const char* const kFamilies[6] = {"", idAesOID, tripleDESOID, idTwofishOID, arcfourOID, idBlowfishOID};
    if (Algorithm > 5) return nullptr;
    TPrivateKeyRing& ring = *FPrivateKeyRing;
    // NoCheck true: the ring's lock is taken whatever thread calls.
    TComponentLock lock(*this, true);
    const std::string familyOID = kFamilies[Algorithm];
    int32_t index = -1;
    asn1::TASN1Struct* rec = nullptr;
    // Long-term keys are tried before session keys. With Algorithm 0 no family OID is given, so
    // any key type matches.
    if (!ring.FindKeyEntry(Identifier, kkLongTerm, index, rec, familyOID) &&
        !ring.FindKeyEntry(Identifier, kkSession, index, rec, familyOID))
        return nullptr;
    auto field = [&](std::string_view Path) -> asn1::TASN1Struct* {
        asn1::PASN1Struct p = rec ? rec->FindField(Path) : nullptr;
        return p ? *p : nullptr;
    };
    auto oidOf = [&](std::string_view Path) {
        asn1::TASN1Struct* f = field(Path);
        return f && !f->Contents().empty() ? f->ContentAsOID() : std::string();
    };
    uint8_t family = Algorithm;
    // For Algorithm 0 the family comes from the record's privateKeyType; a type outside the five
    // families yields nil.
    if (family == 0) {
        const std::string type = oidOf("privateKeyType");
        for (uint8_t f = 1; f <= 5; ++f)
            if (type == kFamilies[f]) family = f;
        if (family == 0) return nullptr;
    }
    static const uint8_t kCipherAlgorithm[6] = {0, caAES, caDES, caTwoFish, caARC4, caBlowFish};
    // The stored key octets.
    asn1::TASN1Struct* value = field("/privateKey/");
    if (!value) value = field("privateKey");
    if (!value) return nullptr;
    platform::TSecureBytes key(value->Contents());
    crypto::TCipherClass cls = nullptr;
    const std::string alg = oidOf("privateKeyAlg");
    // Without privateKeyAlg, the cipher class comes from the family and Mode. With it, the OID
    // sets the class and KeyAndIV, and its key length must equal the stored octets.
    if (alg.empty()) {
        cls = crypto::FindCipherClass(kCipherAlgorithm[family], Mode);
    } else {
        int32_t keyLength = 0;
        bool kiv = false;
        // For example, an OID whose key length is 16 octets, over a stored key of 32 octets,
        // yields nil.
        if (!CipherClassFromOID(alg, kiv, keyLength, cls) || keyLength != int32_t(key.size())) return nullptr;
        KeyAndIV = kiv;
    }
    if (!cls) return nullptr;
    // A caller's IV is kept. Otherwise a block cipher gets BlockSize random octets: a 16-octet
    // block asks RawRandom for 128 bits.
    if (IV.empty() && cls->FBlockCipher) {
        IV.assign(size_t(cls->BlockSize()), '\0');
        crypto::RawRandom(IV.data(), cls->BlockSize() * 8);
    }
    return crypto::CreateCipherFromKey(key.data(), int32_t(key.size()), cls, KeyAndIV, IV, SaltKey);
}

// ---------------------------------------------------------------- master secrets and session keys

int32_t TCxPrivateKeyRingComponent::AddMasterSecret(std::string_view SessionID, std::string_view Secret,
                                                    const TTLSSessionParams* Params) {
    // The session ID may be at most 32 octets and the secret must be exactly 48; anything else is
    // -1.
    if (SessionID.size() > 32 || Secret.size() != 48) return -1;
    // Every session key that has expired goes, not only master secrets.
    const double now = platform::Now();
    // Expired session keys are swept at most once per 1/(24*60) of Now's unit, which is one minute
    // when Now counts days.
    if (now >= FNextSessionPurge) {
        FNextSessionPurge = now + 1.0 / (24 * 60);
        ClearExpiredSessionKeys();
    }
    platform::TRef<TMPMasterSecret> ms(new TMPMasterSecret);
    ms->SetLength(48);
    ms->SetKey(Secret.data(), 48, 0);
    ms->SetSessionID(SessionID);
    int32_t index = -1;
    // Refused, giving -1, when the session list already holds this session ID.
    if (!FPrivateKeyRing->AddKeyToRing(ms.Get(), kkSession, index)) return -1;
    // The session parameters are stored only after the secret itself was added.
    if (Params) FPrivateKeyRing->SetSessionParams(SessionID, *Params);
    return index;
}

bool TCxPrivateKeyRingComponent::FindTLSMasterSecret(std::string_view SessionID, std::string& Secret,
                                                     int32_t& Index) {
    crypto::ISecretKeyRef found;
    FPrivateKeyRing->FindMasterSecret(SessionID, Index, found);
    auto* Key = dynamic_cast<pubkey::TMPSecretKey*>(found.Get());
    // A missing or expired secret leaves Index at -1.
    if (Index < 0 || !Key) return false;
    // The material is read inside the key's own bracket.
    pubkey::TKeyLock Lock(Key);
    // Anything other than 48 octets of material gives false, and Secret is left untouched.
    if (found->KeyLen() != 48 || !found->Key()) return false;
    Secret.assign(static_cast<const char*>(found->Key()), 48);
    return true;
}

void TCxPrivateKeyRingComponent::ClearExpiredSessionKeys() {
    TComponentLock lock(*this, false);
    TPrivateKeyRing& ring = *FPrivateKeyRing;
    // Now is moved to GMT for the comparison: with HoursOffsetFromGMT 2, the limit is Now minus
    // 2/24.
    const double limit = platform::Now() - ring.HoursOffsetFromGMT / 24;
    // Runs backwards so that a deletion does not move entries that have not been visited yet.
    for (int32_t i = ring.SessionKeyCount() - 1; i >= 0; --i) {
        asn1::TASN1Struct* item = ring.SessionKeys(i);
        asn1::PASN1Struct e = item ? item->FindField("expires") : nullptr;
        double expires = 0;
        try {
            expires = e && *e ? (*e)->ContentAsDateTime() : 0;
        } catch (const platform::Exception&) {
            // An entry with no expiry, or one that does not parse, counts as 0 and is deleted.
            expires = 0;
        }
        if (expires < limit) ring.DeleteSessionKey(i);
    }
}

// ---------------------------------------------------------------- administrator and private keys

bool TCxPrivateKeyRingComponent::AdminLogin(const crypto::ISecretKey* Password) {
    // A non-empty password logs in directly; otherwise the owner is asked, and the admin key is
    // made when the ring has none.
    if (Password && Password->KeyLen() > 0) return FPrivateKeyRing->AdminLogin(Password);
    return FPrivateKeyRing->EnsureAdminLogin();
}

void TCxPrivateKeyRingComponent::AdminLogout() {
    // Guards against a ring pointer that is nil.
    if (FPrivateKeyRing) FPrivateKeyRing->AdminLogout();
}

bool TCxPrivateKeyRingComponent::CreatePrivateKey(pubkey::IPKPublicKeyInfo* PublicKeyInfo,
                                                  const std::string& AlgorithmOID, int32_t KeyBits,
                                                  const std::string& CurveOID, bool RSAFlag) {
    TPrivateKeyRing& ring = *FPrivateKeyRing;
    // Anything other than RSA, DL or EC returns false without raising, even when RaiseOnKeyFailure
    // is set.
    const bool known = IsRSAOID(AlgorithmOID) || IsDLOID(AlgorithmOID) || IsECOID(AlgorithmOID);
    // An algorithm it does not know makes nothing, and says so.
    if (!known) return false;
    // The key is stored signed and encrypted when the administrator can log in; otherwise it is a
    // plain long-term key, which AllowPlainTextKeys may forbid.
    const TKeyKind kind = ring.EnsureAdminLogin() ? kkSignedEncrypted : kkLongTerm;
    if (kind == kkLongTerm && !ring.AllowPlainTextKeys) {
        if (RaiseOnKeyFailure)
            throw platform::Exception("Could not login as admin and plain text keys are forbidden");
        return false;
    }
    const crypto::THashAlgorithm hash = DefaultHashAlgorithm;
    if (IsRSAOID(AlgorithmOID)) {
        // Each family needs a public key info object of its own kind; a mismatch gives false
        // before any key is generated.
        if (!dynamic_cast<pubkey::IIFPublicKeyInfo*>(PublicKeyInfo)) return false;
        return ring.CreateRSAKey(AlgorithmOID, uint32_t(KeyBits), RSAFlag, hash, kind, PublicKeyInfo);
    }
    if (IsDLOID(AlgorithmOID)) {
        if (!dynamic_cast<pubkey::IDLPublicKeyInfo*>(PublicKeyInfo)) return false;
        // The subgroup size follows the modulus: 1024 gives 160, 2048 gives 256, 3072 gives 384,
        // and 4096 or more gives 512.
        const uint32_t qBits = KeyBits < 2048 ? 160 : KeyBits < 3072 ? 256 : KeyBits < 4096 ? 384 : 512;
        return ring.CreateDLKey(AlgorithmOID, uint32_t(KeyBits), qBits, hash, kind, PublicKeyInfo);
    }
    if (!dynamic_cast<pubkey::IECPublicKeyInfo*>(PublicKeyInfo)) return false;
    return ring.CreateECKey(AlgorithmOID, CurveOID, hash, kind, PublicKeyInfo);
}

platform::TRef<pubkey::TMPSecretKey> TCxPrivateKeyRingComponent::FindPrivateKeyByIdentifier(
    const std::string& Identifier, bool& LongTerm) {
    // Only long-term and session entries are searched, in that order.
    TKeyKinds kinds = (1u << kkLongTerm) | (1u << kkSession);
    int32_t index = -1;
    platform::TRef<pubkey::TMPSecretKey> key = FPrivateKeyRing->FindKeyByIdentifier(Identifier, false, kinds, index);
    // LongTerm is true only when Kinds comes back as exactly the long-term bit.
    LongTerm = kinds == (1u << kkLongTerm);
    return key;
}

platform::TRef<pubkey::TMPPrivateKey> TCxPrivateKeyRingComponent::FindCreatePrivateKey(
    x509::TCertificate* Certificate) {
    // A certificate's key may be found in any of the four kinds.
    TKeyKinds kinds = kkAll;
    return FPrivateKeyRing->FindKeyForCertificate(Certificate, kinds, false);
}

bool TCxPrivateKeyRingComponent::ValidateMyCert(x509::TCertificate* Certificate) {
    platform::TRef<pubkey::TMPPrivateKey> key = FindCreatePrivateKey(Certificate);
    if (!key) return false;
    // The key counts as this certificate's when it accepts the certificate as its public key info;
    // the info is then cleared from the key again.
    key->SetPublicKeyInfo(Certificate);
    const bool ok = key->GetPublicKeyInfo() != nullptr;
    key->SetPublicKeyInfo(nullptr);
    return ok;
}

bool TCxPrivateKeyRingComponent::SignCertificate(x509::TCertificate* Cert, x509::TCertificate* CACert,
                                                 crypto::THashAlgorithm Hash) {
    if (!CACert) throw platform::Exception("Cannot sign without a CA certificate");
    if (!Cert) return false;
    platform::TRef<pubkey::TMPPrivateKey> key = FindCreatePrivateKey(CACert);
    if (!key) return false;
    // Lengths are brought up to date first, so the data that gets signed has current encodings.
    Cert->DataNode->CalculateLength();
    key->SetSignatureDigestAlg(Hash);
    return key->SignSigned(Cert, CACert);
}

bool TCxPrivateKeyRingComponent::SelfSign(x509::TSigned* Signed, pubkey::IPKPublicKeyInfo* KeyInfo,
                                          crypto::THashAlgorithm Hash) {
    if (!Signed || !KeyInfo) return false;
    // Self-signing uses only long-term and signed-encrypted keys, found by the public key
    // identifier of KeyInfo.
    TKeyKinds kinds = (1u << kkLongTerm) | (1u << kkSignedEncrypted);
    int32_t index = -1;
    platform::TRef<pubkey::TMPSecretKey> found =
        FPrivateKeyRing->FindKeyByIdentifier(KeyInfo->PublicKeyIdentifier(), false, kinds, index);
    // A found entry that is not a private key object, such as a symmetric key, gives false.
    auto* key = dynamic_cast<pubkey::TMPPrivateKey*>(found.Get());
    if (!key) return false;
    Signed->DataNode->CalculateLength();
    key->SetSignatureDigestAlg(Hash);
    return key->SignSigned(Signed, nullptr);
}

// ---------------------------------------------------------------- threads

bool TCxPrivateKeyRingComponent::CheckThreadID() {
    // The creator thread needs no lock.
    if (platform::GetCurrentThreadId() == FCreatorThread) return true;
    // Other threads are allowed only for a component created on the main thread, and for those the
    // lock is taken.
    if (!FCreatedOnMainThread) throw platform::Exception("TCorvexII.CheckThreadID: Called from the wrong thread.");
    return false;
}

void TCxPrivateKeyRingComponent::LockKeyRing(bool NoCheck) {
    // On the creator thread, with checking on, no lock is taken, and UnlockKeyRing skips its
    // release the same way.
    if (!NoCheck && CheckThreadID()) return;
    FPrivateKeyRing->Lock();
}

void TCxPrivateKeyRingComponent::UnlockKeyRing(bool NoCheck) {
    if (!NoCheck && CheckThreadID()) return;
    FPrivateKeyRing->Unlock();
}

// ---------------------------------------------------------------- the key-ring file

bool TCxPrivateKeyRingComponent::LoadPrivateKeyRingFromFile(const std::string& FileName,
                                                            const crypto::ISecretKey* Password) {
    std::optional<std::string> bytes = platform::ReadFileBytes(FileName);
    // An unreadable file gives false without asking for a password.
    if (!bytes) return false;
    crypto::TReadStream stream(bytes->data(), int32_t(bytes->size()));
    return LoadPrivateKeyRingFromStream(stream, Password);
}

bool TCxPrivateKeyRingComponent::LoadPrivateKeyRingFromStream(platform::TStream& Stream,
                                                              const crypto::ISecretKey* Password) {
    crypto::ISecretKeyRef asked;
    // A missing or empty password is asked from the owner; asked holds that key for the rest of
    // the call.
    if (!Password || Password->KeyLen() <= 0) {
        GetPassword(asked);
        Password = asked.Get();
    }
    return FPrivateKeyRing->LoadFromStream(Stream, Password);
}

void TCxPrivateKeyRingComponent::SavePrivateKeyRingToStream(platform::TStream& Stream,
                                                            const crypto::ISecretKey* Password,
                                                            crypto::TCipherClass CipherClass,
                                                            const std::string& KeyWrapOID, bool KeyValidation,
                                                            int32_t Iterations, int32_t KDFScheme) {
    // Passes straight to the ring, without asking for a password here.
    FPrivateKeyRing->SaveToStream(Stream, Password, CipherClass, KeyWrapOID, KeyValidation, Iterations, KDFScheme);
}

bool TCxPrivateKeyRingComponent::SavePrivateKeyRingToFile(const std::string& FileName,
                                                          const crypto::ISecretKey* Password,
                                                          crypto::TCipherClass CipherClass,
                                                          const std::string& KeyWrapOID, bool KeyValidation,
                                                          int32_t Iterations, int32_t KDFScheme) {
    // An existing file is held under an exclusive lock while it is checked
    // and replaced, and is replaced only when it is this ring's file and
    // opens with the password.
    TFileHandle existing;
    if (platform::FileExists(FileName)) {
        existing.Fd = ::open(FileName.c_str(), O_RDWR | O_CLOEXEC);
        // LOCK_NB makes another holder of the lock fail the save at once rather than wait for it.
        if (existing.Fd < 0 || ::flock(existing.Fd, LOCK_EX | LOCK_NB) != 0) return false;
        std::optional<std::string> bytes = platform::ReadFileBytes(FileName);
        if (!bytes) return false;
        crypto::TReadStream stream(bytes->data(), int32_t(bytes->size()));
        crypto::TSecureMemoryStream plain;
        std::string contentID;
        bool ok = false;
        try {
            ok = LoadPrivateContentFromStream(stream, plain, contentID, Password);
        } catch (const platform::Exception&) {
            ok = false;
        }
        // The existing file is replaced only when it opens with this password and carries the
        // ring's own content ID.
        if (!ok || contentID != FPrivateKeyRing->ContentID) return false;
    }
    crypto::TSecureMemoryStream out;
    SavePrivateKeyRingToStream(out, Password, CipherClass, KeyWrapOID, KeyValidation, Iterations, KDFScheme);
    // Written beside the file and renamed into place: a failed write leaves
    // the old file whole.
    return platform::WriteFileAtomic(FileName, out.View(), platform::TNewFileMode::OwnerOnly);
}

bool TCxPrivateKeyRingComponent::LoadPrivateContentFromStream(platform::TStream& Source, platform::TStream& Dest,
                                                              std::string& ContentID,
                                                              const crypto::ISecretKey* Password) {
    // Uses the owner's reading of the key-ring file unchanged.
    return TKeyRingOwner::LoadPrivateContentFromStream(Source, Dest, ContentID, Password);
}

void TCxPrivateKeyRingComponent::SavePrivateContentToStream(platform::TStream& Dest, platform::TStream& Source,
                                                            crypto::TCipherClass CipherClass,
                                                            const std::string& KeyWrapOID, bool KeyValidation,
                                                            int32_t Iterations, int32_t KDFScheme,
                                                            std::string& ContentID,
                                                            const crypto::ISecretKey* Password) {
    // Writes with the component's DefaultHashAlgorithm rather than the SHA-1 digest of the base
    // owner.
    SavePrivateContentAs(DefaultHashAlgorithm, Dest, Source, CipherClass, KeyWrapOID, KeyValidation, Iterations,
                         KDFScheme, ContentID, Password);
}

}  // namespace tls
