// The private key ring: entries, lookups, the key-object cache and the
// master-secret search.
#include "tls/TlsKeyRing.h"

#include <functional>
#include <typeinfo>

#include "asn1/Asn1Module.h"
#include "asn1/modules/KeyRing.h"
#include "platform/Clock.h"
#include "pubkey/MpDLKeys.h"
#include "pubkey/MpECKeys.h"
#include "pubkey/MpIFKeys.h"
#include "tls/TlsSessionKeys.h"
#include "x509/PkixCert.h"

namespace tls {

using asn1::TASN1Struct;
using platform::TRef;
using pubkey::TMPSecretKey;

namespace {

const char* const kModule = "TlsKeyRing";
const char* const kNotInitialized = "CorvexII not initialized: Call CorvexInit.InitCorvexII to correct.";

TASN1Struct* gTemplate = nullptr;

void InitKeyRingModule() {
    if (gTemplate) return;
    TASN1Struct* n = TASN1Struct::Create();
    n->AddRef();
    n->StrictImplicit = true;
    try {
        asn1::CompileModuleText(n, asn1::modules::KeyRing);
    } catch (...) {
        n->Release();
        throw;
    }
    gTemplate = n;
}

void DoneKeyRingModule() {
    if (gTemplate) gTemplate->Release();
    gTemplate = nullptr;
}

TASN1Struct* Field(TASN1Struct* Rec, std::string_view Path) {
    if (!Rec) return nullptr;
    asn1::PASN1Struct p = Rec->FindField(Path);
    return p ? *p : nullptr;
}

std::string OIDOf(TASN1Struct* Node) {
    if (!Node || Node->Contents().empty()) return {};
    try {
        return Node->ContentAsOID();
    } catch (const platform::Exception&) {
        return {};
    }
}

bool Present(TASN1Struct* Node) { return Node && !Node->Contents().empty(); }

// The record's publicKeyIdentifier, when present and not empty, or its
// identifier equals Identifier.
bool MatchIdentifier(TASN1Struct* Rec, std::string_view Identifier) {
    TASN1Struct* pki = Field(Rec, "/privateKey//publicKeyIdentifier");
    if (pki && !pki->Contents().empty() && pki->Contents() == Identifier) return true;
    TASN1Struct* id = Field(Rec, "identifier");
    return id && id->Contents() == Identifier;
}

const char* const kDHOID = "1.2.840.10046.2.1";

}  // namespace

bool IsRSAOID(const std::string& O) {
    return O == pubkey::rsaEncryptionOID || O == pubkey::RSAESOAEPOID || O == pubkey::RSASSAPSSOID ||
           O == pubkey::IFKeyOID;
}

bool IsDLOID(const std::string& O) { return O == kDHOID || O == pubkey::DSAOID || O == pubkey::DLKeyOID; }
bool IsECOID(const std::string& O) { return O == pubkey::ECPublicKeyOID || O == pubkey::ECKeyOID; }

namespace {

// A new key object of Key's own class over a record and handler; nil for a
// class this ring cannot copy.
TRef<TMPSecretKey> SameClass(TMPSecretKey* Key, TASN1Struct* Rec, pubkey::IKeyHandler* Handler) {
    const std::type_info& t = typeid(*Key);
    if (t == typeid(TMPMasterSecret)) {
        TRef<TMPMasterSecret> m(new TMPMasterSecret(Rec, Handler));
        m->SetSessionID(static_cast<TMPMasterSecret*>(Key)->SessionID());
        return TRef<TMPSecretKey>(m.Get());
    }
    if (t == typeid(TMPKeyData)) return TRef<TMPSecretKey>(new TMPKeyData(Rec, Handler));
    if (t == typeid(TMPCipher)) return TRef<TMPSecretKey>(new TMPCipher(Rec, Handler));
    if (t == typeid(pubkey::TMPIFPrivateKeyTLS)) return TRef<TMPSecretKey>(new pubkey::TMPIFPrivateKeyTLS(Rec, Handler));
    if (t == typeid(pubkey::TMPIFPrivateKey)) return TRef<TMPSecretKey>(new pubkey::TMPIFPrivateKey(Rec, Handler));
    if (t == typeid(pubkey::TMPDLPrivateKeyTLS)) return TRef<TMPSecretKey>(new pubkey::TMPDLPrivateKeyTLS(Rec, Handler));
    if (t == typeid(pubkey::TMPDLPrivateKey)) return TRef<TMPSecretKey>(new pubkey::TMPDLPrivateKey(Rec, Handler));
    if (t == typeid(pubkey::TMPECPrivateKey)) return TRef<TMPSecretKey>(new pubkey::TMPECPrivateKey(Rec, Handler));
    return nullptr;
}

// Holds the ring's lock for a scope.
struct TRingLock {
    explicit TRingLock(TPrivateKeyRing& R) : Ring(R) { Ring.Lock(); }
    ~TRingLock() { Ring.Unlock(); }
    TPrivateKeyRing& Ring;
};

}  // namespace

TASN1Struct* PrivateKeyRingTemplate() { return gTemplate; }

void RegisterKeyRingStartup(platform::TStartupList& List) {
    x509::RegisterStartup(List);
    List.Add("key-ring", InitKeyRingModule, DoneKeyRingModule);
}

bool IsPublicKeyOID(const std::string& O) {
    return IsRSAOID(O) || IsDLOID(O) || IsECOID(O);
}

// ---------------------------------------------------------------- lifetime

TPrivateKeyRing::TPrivateKeyRing(TKeyRingOwner* Owner) : FOwner(Owner) {
    platform::Assert(gTemplate != nullptr, kNotInitialized, kModule);
    FPrivateKeyRing = TASN1Struct::Create();
    FPrivateKeyRing->AddRef();
    FPrivateKeyRing->CopyTypeInfo(gTemplate);
    FPlainTextKeyHandler = new pubkey::TKeyHandler;
    HoursOffsetFromGMT = platform::LocalUtcOffsetMinutes() / 60.0;
}

TPrivateKeyRing::~TPrivateKeyRing() {
    FManaged.clear();
    if (FPrivateKeyRing) FPrivateKeyRing->Release();
    FPrivateKeyRing = nullptr;
}

double TPrivateKeyRing::GMTNow() const { return platform::Now() - HoursOffsetFromGMT / 24; }

// ---------------------------------------------------------------- lists and records

TASN1Struct* TPrivateKeyRing::List(TKeyKind Kind) {
    static const char* const kNames[4] = {"longTermKeys", "sessionKeys", "signedEncryptedKeys", "encryptedKeys"};
    if (Kind < 0 || Kind > 3) return nullptr;
    return Field(FPrivateKeyRing, kNames[Kind]);
}

TASN1Struct* TPrivateKeyRing::RecordOf(TASN1Struct* Item, TKeyKind Kind, const std::string& KeyTypeOID) {
    if (Kind != kkSession) return Item;
    TASN1Struct* cek = Field(Item, "contentEncryptionKey");
    if (!IsPublicKeyOID(KeyTypeOID) && Present(Field(cek, "privateKeyType"))) return cek;
    return Field(Item, "ephemeralKey");
}

pubkey::IKeyHandler* TPrivateKeyRing::Handler(TKeyKind Kind) {
    switch (Kind) {
        case kkLongTerm:
        case kkSession: return FPlainTextKeyHandler.Get();
        case kkSignedEncrypted: return FSignedEncryptedKeyHandler.Get();
        case kkEncrypted: return FEncryptedKeyHandler.Get();
    }
    return nullptr;
}

bool TPrivateKeyRing::FindKeyEntry(const std::string& Identifier, TKeyKind Kind, int32_t& Index, TASN1Struct*& Record,
                                   const std::string& KeyTypeOID) {
    TRingLock lock(*this);
    TASN1Struct* list = List(Kind);
    if (!list) return false;
    for (int32_t i = 0; i < list->ItemCount(); ++i) {
        TASN1Struct* item = list->Item(i);
        TASN1Struct* rec = RecordOf(item, Kind, KeyTypeOID);
        // A signed-encrypted entry is matched on the wrapped key it signs.
        TASN1Struct* named = Kind == kkSignedEncrypted ? Field(item, "privateKey") : rec;
        if (!named || !MatchIdentifier(named, Identifier)) continue;
        if (!KeyTypeOID.empty() && OIDOf(Field(named, "privateKeyType")) != KeyTypeOID) continue;
        Index = i;
        Record = rec;
        return true;
    }
    return false;
}

bool TPrivateKeyRing::FindKeyEntry(const std::string& Identifier, TKeyKinds& Kinds, int32_t& Index,
                                   TASN1Struct*& Record, const std::string& KeyTypeOID) {
    for (int32_t k = 0; k < 4; ++k) {
        if (!(Kinds & (1u << k))) continue;
        if (FindKeyEntry(Identifier, TKeyKind(k), Index, Record, KeyTypeOID)) {
            Kinds = TKeyKinds(1u << k);
            return true;
        }
    }
    return false;
}

void TPrivateKeyRing::StartSessionEntry(TASN1Struct* Item, std::string_view SessionID) {
    if (TASN1Struct* e = Field(Item, "expires")) e->SetContentAsDateTime(GMTNow() + SessionKeyLifeSpan);
    if (TASN1Struct* o = Field(Item, "originator")) o->SetContentAsBoolean(false);
    if (TASN1Struct* r = Field(Item, "recipientInfo")) {
        r->SelectChoice(3);  // other [3] OCTET STRING
        r->SetContents(SessionID);
    }
}

// ---------------------------------------------------------------- additions

bool TPrivateKeyRing::AddKeyToRing(TMPSecretKey* Key, TKeyKind Kind, int32_t& Index) {
    if (!Key) return false;
    TRingLock lock(*this);
    const std::string identifier = Key->GetIdentifier();
    int32_t existing = -1;
    TASN1Struct* rec = nullptr;
    if (FindKeyEntry(identifier, Kind, existing, rec)) return false;
    pubkey::IKeyHandler* handler = Handler(Kind);
    TASN1Struct* list = List(Kind);
    if (!handler || !list) return false;
    TASN1Struct* item = *list->AddItem();
    const int32_t at = list->ItemCount() - 1;
    rec = item;
    if (Kind == kkSession) {
        auto* ms = dynamic_cast<TMPMasterSecret*>(Key);
        StartSessionEntry(item, ms ? ms->SessionID() : std::string_view());
        rec = Field(item, IsPublicKeyOID(Key->GetAlgorithm()) ? "ephemeralKey" : "contentEncryptionKey");
    }
    bool ok = false;
    if (TRef<TMPSecretKey> copy = SameClass(Key, rec, handler)) ok = TMPSecretKey::AssignKey(copy.Get(), Key);
    // A key that could not be written leaves no half entry behind.
    if (!ok) {
        list->DeleteItem(at);
        return false;
    }
    FPrivateKeyRing->CalculateLength();
    Index = at;
    return true;
}

int32_t TPrivateKeyRing::StoreKeyEntry(const std::string& Identifier, bool LongTerm,
                                       const std::function<TRef<pubkey::TMPPrivateKey>(TASN1Struct*)>& Make) {
    if (LongTerm && !AllowPlainTextKeys && !AdminLoggedIn) return -1;
    TRingLock lock(*this);
    const TKeyKind kind = LongTerm ? kkLongTerm : kkSession;
    TASN1Struct* list = List(kind);
    if (!list) return -1;
    int32_t index = -1;
    TASN1Struct* rec = nullptr;
    const bool reused = !Identifier.empty() && FindKeyEntry(Identifier, kind, index, rec);
    bool added = false;
    if (!reused) {
        list->AddItem();
        index = list->ItemCount() - 1;
        added = true;
    }
    TASN1Struct* item = list->Item(index);
    rec = item;
    if (!LongTerm) {
        if (added) StartSessionEntry(item, std::string_view());
        if (TASN1Struct* e = Field(item, "expires")) e->SetContentAsDateTime(GMTNow() + SessionKeyLifeSpan);
        if (TASN1Struct* o = Field(item, "originator")) o->SetContentAsBoolean(true);
        rec = Field(item, "ephemeralKey");
    }
    TRef<pubkey::TMPPrivateKey> key = Make(rec);
    key->Identifier = Identifier;
    const bool ok = key->StoreKey();
    key->UnloadKey();
    if (!ok) {
        if (added) list->DeleteItem(index);
        return -1;
    }
    FPrivateKeyRing->CalculateLength();
    return index;
}

int32_t TPrivateKeyRing::AddRSAKey(const pubkey::TIFPrivateKey& Key, const std::string& Identifier, bool LongTerm) {
    platform::Assert(Key.PType == pubkey::ifRSA1 || Key.PType == pubkey::ifRSA2, "Not a RSA key", kModule);
    return StoreKeyEntry(Identifier, LongTerm, [&](TASN1Struct* Rec) {
        TRef<pubkey::TMPIFPrivateKey> key(new pubkey::TMPIFPrivateKey(Rec, FPlainTextKeyHandler.Get()));
        key->Algorithm = pubkey::rsaEncryptionOID;
        pubkey::IFCopyPrivateKey(Key, key->Record());
        return TRef<pubkey::TMPPrivateKey>(key.Get());
    });
}

int32_t TPrivateKeyRing::AddDLKey(const pubkey::TDLPrivateKeyRecord& Key, const std::string& Identifier,
                                  bool LongTerm, bool IsDSA) {
    return StoreKeyEntry(Identifier, LongTerm, [&](TASN1Struct* Rec) {
        TRef<pubkey::TMPDLPrivateKey> key(new pubkey::TMPDLPrivateKey(Rec, FPlainTextKeyHandler.Get()));
        key->Algorithm = IsDSA ? pubkey::DSAOID : kDHOID;
        pubkey::TDLPrivateKeyRecord& r = key->Record();
        r.Flags = Key.Flags;
        pubkey::DLCopyDomain(r.Domain, Key.Domain);
        if (r.X) mpint::MPDealloc(r.X);
        r.X = Key.X ? mpint::MPCopy(Key.X) : nullptr;
        return TRef<pubkey::TMPPrivateKey>(key.Get());
    });
}

bool TPrivateKeyRing::CreateKeyEntry(TKeyKind Kind, const std::function<void(TASN1Struct*, pubkey::IKeyHandler*)>& Make) {
    TRingLock lock(*this);
    pubkey::IKeyHandler* handler = Handler(Kind);
    TASN1Struct* list = List(Kind);
    if (!handler || !list) return false;
    TASN1Struct* item = *list->AddItem();
    const int32_t at = list->ItemCount() - 1;
    TASN1Struct* rec = item;
    if (Kind == kkSession) {
        StartSessionEntry(item, std::string_view());
        rec = Field(item, "ephemeralKey");
    }
    try {
        Make(rec, handler);
    } catch (...) {
        // A key that could not be made leaves no half entry behind.
        list->DeleteItem(at);
        throw;
    }
    FPrivateKeyRing->CalculateLength();
    return true;
}

bool TPrivateKeyRing::CreateRSAKey(const std::string& AlgorithmOID, uint32_t Bits, bool Flag, crypto::THashAlgorithm Hash,
                                   TKeyKind Kind, pubkey::IPKPublicKeyInfo* PublicKeyInfo) {
    return CreateKeyEntry(Kind, [&](TASN1Struct* Rec, pubkey::IKeyHandler* H) {
        pubkey::TMPIFPrivateKey::CreateNew(AlgorithmOID, Bits, Flag, PublicKeyInfo, Hash, H, Rec);
    });
}

bool TPrivateKeyRing::CreateDLKey(const std::string& AlgorithmOID, uint32_t PBits, uint32_t QBits,
                                  crypto::THashAlgorithm Hash, TKeyKind Kind, pubkey::IPKPublicKeyInfo* PublicKeyInfo) {
    return CreateKeyEntry(Kind, [&](TASN1Struct* Rec, pubkey::IKeyHandler* H) {
        pubkey::TMPDLPrivateKey::CreateNew(AlgorithmOID, PublicKeyInfo, Hash, H, Rec, QBits, PBits);
    });
}

bool TPrivateKeyRing::CreateECKey(const std::string& AlgorithmOID, const std::string& CurveOID,
                                  crypto::THashAlgorithm Hash, TKeyKind Kind, pubkey::IPKPublicKeyInfo* PublicKeyInfo) {
    return CreateKeyEntry(Kind, [&](TASN1Struct* Rec, pubkey::IKeyHandler* H) {
        pubkey::TMPECPrivateKey::CreateNew(AlgorithmOID, PublicKeyInfo, Hash, H, Rec, CurveOID);
    });
}

// ---------------------------------------------------------------- lookups

TRef<TMPSecretKey> TPrivateKeyRing::FindKeyByIdentifier(const std::string& Identifier, bool ForTLS, TKeyKinds& Kinds,
                                                        int32_t& Index) {
    TRingLock lock(*this);
    TASN1Struct* rec = nullptr;
    if (!FindKeyEntry(Identifier, Kinds, Index, rec)) return nullptr;
    for (const TManaged& m : FManaged)
        if (m.Index == Identifier && m.ForTLS == ForTLS) return m.Key;
    TKeyKind kind = kkLongTerm;
    for (int32_t k = 0; k < 4; ++k)
        if (Kinds == (1u << k)) kind = TKeyKind(k);
    TASN1Struct* named = kind == kkSignedEncrypted ? Field(rec, "privateKey") : rec;
    const std::string type = OIDOf(Field(named, "privateKeyType"));
    pubkey::IKeyHandler* handler = Handler(kind);
    if (!handler) return nullptr;
    TRef<TMPSecretKey> key;
    bool isPrivate = false, isCipher = false;
    if (IsRSAOID(type)) {
        if (ForTLS)
            key = new pubkey::TMPIFPrivateKeyTLS(rec, handler);
        else
            key = new pubkey::TMPIFPrivateKey(rec, handler);
        isPrivate = true;
    } else if (IsDLOID(type)) {
        if (ForTLS)
            key = new pubkey::TMPDLPrivateKeyTLS(rec, handler);
        else
            key = new pubkey::TMPDLPrivateKey(rec, handler);
        isPrivate = true;
    } else if (IsECOID(type)) {
        key = new pubkey::TMPECPrivateKey(rec, handler);
        isPrivate = true;
    } else if (!type.empty() && Present(Field(named, "privateKeyAlg"))) {
        key = new TMPCipher(rec, handler);
        isCipher = true;
    } else {
        key = new TMPKeyData(rec, handler);
    }
    if (CacheKeyInterfaces && !isCipher) {
        if (isPrivate)
            if (auto* p = dynamic_cast<pubkey::TMPPrivateKey*>(key.Get())) p->SetForTLS(ForTLS);
        FManaged.push_back({key, Identifier, ForTLS});
    }
    return key;
}

void TPrivateKeyRing::FindMasterSecret(std::string_view SessionID, int32_t& Index, crypto::ISecretKeyRef& Secret) {
    TRingLock lock(*this);
    Index = -1;
    TASN1Struct* list = List(kkSession);
    if (!list) return;
    for (int32_t i = 0; i < list->ItemCount(); ++i) {
        TASN1Struct* item = list->Item(i);
        TASN1Struct* ri = Field(item, "recipientInfo");
        if (!ri || ri->SelectedChoice != 3 || ri->Contents() != SessionID) continue;
        TASN1Struct* expires = Field(item, "expires");
        double when = 0;
        try {
            when = expires ? expires->ContentAsDateTime() : 0;
        } catch (const platform::Exception&) {
            return;
        }
        if (!(when > GMTNow())) return;  // the first match has expired: nothing
        TASN1Struct* cek = Field(item, "contentEncryptionKey");
        TASN1Struct* value = Field(cek, "/privateKey/");
        if (!value || value->Contents().size() != 48) return;
        TRef<TMPMasterSecret> ms(new TMPMasterSecret(cek, FPlainTextKeyHandler.Get()));
        ms->SetSessionID(SessionID);
        Index = i;
        Secret = crypto::ISecretKeyRef(ms.Get());
        return;
    }
}

int32_t TPrivateKeyRing::SessionKeyCount() {
    TRingLock lock(*this);
    TASN1Struct* list = List(kkSession);
    return list ? list->ItemCount() : 0;
}

TASN1Struct* TPrivateKeyRing::SessionKeys(int32_t Index) {
    TRingLock lock(*this);
    TASN1Struct* list = List(kkSession);
    return list && Index >= 0 && Index < list->ItemCount() ? list->Item(Index) : nullptr;
}

void TPrivateKeyRing::DeleteSessionKey(int32_t Index) {
    TRingLock lock(*this);
    TASN1Struct* list = List(kkSession);
    if (!list || Index < 0 || Index >= list->ItemCount()) return;
    TASN1Struct* item = list->Item(Index);
    // Cached objects of the entry go with it, so a later entry of the same
    // name is never answered by a key of the deleted one.
    std::erase_if(FManaged, [&](const TManaged& m) {
        for (TASN1Struct* p = m.Key->KeyStruct(); p; p = p->Owner)
            if (p == item) return true;
        return false;
    });
    list->DeleteItem(Index);
    FPrivateKeyRing->CalculateLength();
}

// ---------------------------------------------------------------- handlers

void TPrivateKeyRing::SetPassword(const crypto::ISecretKey* Password) {
    TRingLock lock(*this);
    FEncryptedKeyHandler = pubkey::IKeyHandlerRef(
        pubkey::TEncryptedKeyHandler::CreateFromPassword("Wrap Label", Password).Get());
    FSignedEncryptedKeyHandler = TRef<pubkey::ISignedEncryptedKeyHandler>(
        pubkey::TSignedEncryptedKeyHandler::CreateFromPassword("Wrap Label", Password).Get());
}

bool TPrivateKeyRing::EnsureKeyHandlers() {
    TRingLock lock(*this);
    if (!FSignedEncryptedKeyHandler && FOwner) {
        crypto::ISecretKeyRef password;
        FOwner->GetPassword(password);
        if (password && password->KeyLen() > 0) SetPassword(password.Get());
    }
    return FSignedEncryptedKeyHandler && FEncryptedKeyHandler;
}

}  // namespace tls
