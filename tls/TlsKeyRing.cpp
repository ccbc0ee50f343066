// The private key ring: entries, lookups, the key-object cache and the
// master-secret search.
#include "tls/TlsKeyRing.h"

#include <algorithm>
#include <functional>
#include <typeinfo>

#include "asn1/Asn1Module.h"
#include "asn1/modules/KeyRing.h"
#include "asn1/modules/PrivateContentInfo.h"
#include "crypto/ReadStrm.h"
#include "platform/Clock.h"
#include "pubkey/MpDLKeys.h"
#include "pubkey/MpECKeys.h"
#include "pubkey/MpIFKeys.h"
#include "tls/TlsKeyRingFile.h"
#include "tls/TlsSessionKeys.h"
#include "x509/Cms.h"
#include "x509/PkixCert.h"
#include "x509/PkixPublicKeyInfo.h"
#include "x509/PkixSigned.h"
#include "x509/TrustedCertificates.h"

namespace tls {

using asn1::TASN1Struct;
using platform::TRef;
using pubkey::TMPSecretKey;

namespace {

// Module name passed with every assertion this file raises.
const char* const kModule = "TlsKeyRing";
// Message of the assertion raised when a ring is built before the startup step has compiled the
// ring template.
const char* const kNotInitialized = "CorvexII not initialized: Call CorvexInit.InitCorvexII to correct.";

// The compiled key-ring module. Every ring value copies its type information. InitKeyRingModule
// sets it and DoneKeyRingModule releases it, so it is nil before startup and after shutdown.
TASN1Struct* gTemplate = nullptr;
// The compiled module of the encrypted key-ring file. Unlike the ring's own template, it is
// compiled with StrictImplicit off.
TASN1Struct* gFileTemplate = nullptr;

// Returns a node holding one reference, which the caller owns. If compiling the module text
// throws, that reference is released before the exception travels on, so a failed compile leaves
// no node behind.
TASN1Struct* CompileTemplate(std::string_view Text, bool Strict) {
    TASN1Struct* n = TASN1Struct::Create();
    n->AddRef();
    n->StrictImplicit = Strict;
    try {
        asn1::CompileModuleText(n, Text);
    } catch (...) {
        n->Release();
        throw;
    }
    return n;
}

// The file's module is compiled once here with the ring's, not for every
// read and write: its values are copies of this template.
void InitKeyRingModule() {
    // Each template is compiled only while it is absent, so running the startup step a second time
    // keeps the existing templates and compiles nothing.
    if (!gTemplate) gTemplate = CompileTemplate(asn1::modules::KeyRing, true);
    if (!gFileTemplate) gFileTemplate = CompileTemplate(asn1::modules::PrivateContentInfo, false);
}

// Releases the templates in the reverse order of creation and nulls the pointers. A later
// InitKeyRingModule then compiles them again, and PrivateKeyRingTemplate answers nil in between.
void DoneKeyRingModule() {
    if (gFileTemplate) gFileTemplate->Release();
    gFileTemplate = nullptr;
    if (gTemplate) gTemplate->Release();
    gTemplate = nullptr;
}

// A nil record, or a path that names no field, gives nil. Lookups can therefore be chained without
// checks: Field(Field(r, "a"), "b") is nil when either step fails.
TASN1Struct* Field(TASN1Struct* Rec, std::string_view Path) {
    if (!Rec) return nullptr;
    asn1::PASN1Struct p = Rec->FindField(Path);
    return p ? *p : nullptr;
}

// A missing node, an empty one, or contents that do not parse as an object identifier all give the
// empty string instead of an exception. Callers treat the empty string as "no type".
std::string OIDOf(TASN1Struct* Node) {
    if (!Node || Node->Contents().empty()) return {};
    try {
        return Node->ContentAsOID();
    } catch (const platform::Exception&) {
        return {};
    }
}

// A field that exists but has no contents counts as absent, the same as a missing one.
bool Present(TASN1Struct* Node) { return Node && !Node->Contents().empty(); }

// Source's value into the field Dest, which keeps its own name (so it is
// found by it again).
void AssignField(TASN1Struct* Dest, TASN1Struct* Source) {
    // AssignStruct would also copy the source's variable name. The destination's name is saved and
    // put back so that FindField paths keep reaching this field.
    const auto name = Dest->VarName;
    Dest->AssignStruct(Source);
    Dest->VarName = name;
}

// The record's publicKeyIdentifier, when present and not empty, or its
// identifier equals Identifier.
bool MatchIdentifier(TASN1Struct* Rec, std::string_view Identifier) {
    // The publicKeyIdentifier nested under privateKey is tried first, but only when it has
    // contents. The plain identifier field is the fallback, so an empty Identifier matches only a
    // record whose identifier field is empty.
    TASN1Struct* pki = Field(Rec, "/privateKey//publicKeyIdentifier");
    if (pki && !pki->Contents().empty() && pki->Contents() == Identifier) return true;
    TASN1Struct* id = Field(Rec, "identifier");
    return id && id->Contents() == Identifier;
}

// Identifier that IsDLOID accepts and that AddDLKey writes for a key whose IsDSA flag is false.
const char* const kDHOID = "1.2.840.10046.2.1";

}  // namespace

// Any of these four identifiers puts a key in the RSA family. Lookups then build it with the IF
// private-key classes.
bool IsRSAOID(const std::string& O) {
    return O == pubkey::rsaEncryptionOID || O == pubkey::RSAESOAEPOID || O == pubkey::RSASSAPSSOID ||
           O == pubkey::IFKeyOID;
}

// The DL family is the DH identifier above, the DSA identifier or the generic DL key identifier.
// EC is either of its two identifiers.
bool IsDLOID(const std::string& O) { return O == kDHOID || O == pubkey::DSAOID || O == pubkey::DLKeyOID; }
bool IsECOID(const std::string& O) { return O == pubkey::ECPublicKeyOID || O == pubkey::ECKeyOID; }

namespace {

// A new key object of Key's own class over a record and handler; nil for a
// class this ring cannot copy.
TRef<TMPSecretKey> SameClass(TMPSecretKey* Key, TASN1Struct* Rec, pubkey::IKeyHandler* Handler) {
    // The dynamic type must equal a listed class exactly. A class not listed, including a subclass
    // of a listed one, gives nil. That is why the TLS variants have their own lines.
    const std::type_info& t = typeid(*Key);
    // A master-secret copy also takes the session ID, because the session index and the
    // recipientInfo of the new entry are keyed on it.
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
    // AddKeyToRing answers nil by deleting the item it had just appended and returning false.
    return nullptr;
}

// Holds the ring's lock for a scope.
struct TRingLock {
    // Locks in the constructor and unlocks in the destructor, so every early return and every
    // exception inside a scope releases the ring.
    explicit TRingLock(TPrivateKeyRing& R) : Ring(R) { Ring.Lock(); }
    ~TRingLock() { Ring.Unlock(); }
    TPrivateKeyRing& Ring;
};

}  // namespace

// Both accessors return nil until the startup step has run, and again after shutdown.
TASN1Struct* PrivateKeyRingTemplate() { return gTemplate; }
TASN1Struct* PrivateContentInfoTemplate() { return gFileTemplate; }

// The x509, CMS and certificate-store steps are added to the list ahead of this module's own
// init/done pair.
void RegisterKeyRingStartup(platform::TStartupList& List) {
    x509::RegisterStartup(List);
    x509::RegisterCmsStartup(List);
    x509::RegisterCertStoreStartup(List);
    List.Add("key-ring", InitKeyRingModule, DoneKeyRingModule);
}

// True for the RSA, DL and EC families. Session entries use it to tell asymmetric keys, stored
// under ephemeralKey, from secret keys, stored under contentEncryptionKey.
bool IsPublicKeyOID(const std::string& O) {
    return IsRSAOID(O) || IsDLOID(O) || IsECOID(O);
}

// ---------------------------------------------------------------- the owner

void TKeyRingOwner::GetAdminPassword(crypto::ISecretKeyRef& Password) { Password = new crypto::TSecretKey; }

// The decrypted content passes through secure bytes. When LoadPrivateContent fails, Dest is not
// written and false is returned.
bool TKeyRingOwner::LoadPrivateContentFromStream(platform::TStream& Source, platform::TStream& Dest,
                                                 std::string& ContentID, const crypto::ISecretKey* Password) {
    platform::TSecureBytes plain;
    if (!LoadPrivateContent(Source, plain, ContentID, Password)) return false;
    Dest.WriteBuffer(plain.data(), int32_t(plain.size()));
    return true;
}

// The stream form always digests with SHA-1. Use SavePrivateContentAs to choose another hash.
void TKeyRingOwner::SavePrivateContentToStream(platform::TStream& Dest, platform::TStream& Source,
                                               crypto::TCipherClass CipherClass, const std::string& KeyWrapOID,
                                               bool KeyValidation, int32_t Iterations, int32_t KDFScheme,
                                               std::string& ContentID, const crypto::ISecretKey* Password) {
    SavePrivateContentAs(crypto::haSHA1, Dest, Source, CipherClass, KeyWrapOID, KeyValidation, Iterations,
                         KDFScheme, ContentID, Password);
}

void TKeyRingOwner::SavePrivateContentAs(crypto::THashAlgorithm Digest, platform::TStream& Dest,
                                         platform::TStream& Source, crypto::TCipherClass CipherClass,
                                         const std::string& KeyWrapOID, bool KeyValidation, int32_t Iterations,
                                         int32_t KDFScheme, std::string& ContentID,
                                         const crypto::ISecretKey* Password) {
    // Reads from the source's current position to its end. A negative remainder is treated as
    // zero, and empty content skips ReadBuffer but is still saved.
    const int64_t size = Source.Size() - Source.Position();
    platform::TSecureBytes plain{size_t(size > 0 ? size : 0)};
    if (!plain.empty()) Source.ReadBuffer(plain.data(), int32_t(plain.size()));
    SavePrivateContent(Dest, plain.view(), Digest, CipherClass, KeyWrapOID, KeyValidation, Iterations, KDFScheme,
                       ContentID, Password);
}

// ---------------------------------------------------------------- lifetime

TPrivateKeyRing::TPrivateKeyRing(TKeyRingOwner* Owner) : FOwner(Owner) {
    // Building a ring before the startup step asserts with the message above.
    platform::Assert(gTemplate != nullptr, kNotInitialized, kModule);
    FPrivateKeyRing = TASN1Struct::Create();
    FPrivateKeyRing->AddRef();
    // Copying the template's type information gives the new tree every named field, so List and
    // Field can find them at once.
    FPrivateKeyRing->CopyTypeInfo(gTemplate);
    FPlainTextKeyHandler = new pubkey::TKeyHandler;
    // Offset in hours, which may be fractional: -330 minutes gives -5.5. GMTNow subtracts this
    // offset divided by 24 from a day count, so +120 minutes removes 2/24 of a day.
    HoursOffsetFromGMT = platform::LocalUtcOffsetMinutes() / 60.0;
}

TPrivateKeyRing::~TPrivateKeyRing() {
    // The cached key objects and the session index point into the tree, so they are emptied before
    // the tree's reference is released.
    FManaged.clear();
    FSessionIndex.Clear();
    if (FPrivateKeyRing) FPrivateKeyRing->Release();
    FPrivateKeyRing = nullptr;
    // The verification key reads the administrator's key info: it goes first.
    if (FSignedEncryptedKeyHandler) {
        FSignedEncryptedKeyHandler->SetVerificationKey(nullptr);
        FSignedEncryptedKeyHandler->SetSigningKey(nullptr);
    }
    // The administrator's key info is dropped only after the signed handler has let go of the keys
    // built from it.
    FAdminPubl.reset();
    FPlainTextKeyHandler = nullptr;
    FEncryptedKeyHandler = nullptr;
    FSignedEncryptedKeyHandler = nullptr;
}

// Although const, this takes the lock and recalculates lengths left stale by session additions, so
// the returned tree carries correct lengths. The pointer is borrowed; the ring keeps ownership.
TASN1Struct* TPrivateKeyRing::Value() const {
    auto& self = const_cast<TPrivateKeyRing&>(*this);
    TRingLock lock(self);
    if (FLengthsStale && FPrivateKeyRing) self.RecalculateLengths();
    return FPrivateKeyRing;
}

// Recalculates the whole tree and clears the stale flag. Callers hold the lock.
void TPrivateKeyRing::RecalculateLengths() {
    FPrivateKeyRing->CalculateLength();
    FLengthsStale = false;
}

// Now gives a local day count. Subtracting the offset as a fraction of a day gives the UTC day
// count that expiry fields are compared with.
double TPrivateKeyRing::GMTNow() const { return platform::Now() - HoursOffsetFromGMT / 24; }

// ---------------------------------------------------------------- lists and records

TASN1Struct* TPrivateKeyRing::List(TKeyKind Kind) {
    // The kind's value indexes this table, so the order must follow the TKeyKind values. Any value
    // outside 0..3 gives nil.
    static const char* const kNames[4] = {"longTermKeys", "sessionKeys", "signedEncryptedKeys", "encryptedKeys"};
    if (Kind < 0 || Kind > 3) return nullptr;
    return Field(FPrivateKeyRing, kNames[Kind]);
}

// Only session items wrap their key. A secret-key type whose contentEncryptionKey has a
// privateKeyType reads that part; every other case reads ephemeralKey. An empty KeyTypeOID is not
// a public-key identifier, so it prefers a typed contentEncryptionKey.
TASN1Struct* TPrivateKeyRing::RecordOf(TASN1Struct* Item, TKeyKind Kind, const std::string& KeyTypeOID) {
    if (Kind != kkSession) return Item;
    TASN1Struct* cek = Field(Item, "contentEncryptionKey");
    if (!IsPublicKeyOID(KeyTypeOID) && Present(Field(cek, "privateKeyType"))) return cek;
    return Field(Item, "ephemeralKey");
}

// Long-term and session keys share the plain-text handler. The other two kinds get nil until
// SetPassword or LoadFromStream installs their handlers.
pubkey::IKeyHandler* TPrivateKeyRing::Handler(TKeyKind Kind) {
    switch (Kind) {
        case kkLongTerm:
        case kkSession: return FPlainTextKeyHandler.Get();
        case kkSignedEncrypted: return FSignedEncryptedKeyHandler.Get();
        case kkEncrypted: return FEncryptedKeyHandler.Get();
    }
    return nullptr;
}

// Linear scan under the lock; the first item that matches wins. On a miss, Index and Record are
// left as they were.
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
        // The type filter applies only when a type is given, and compares against the
        // privateKeyType of the matched record.
        if (!KeyTypeOID.empty() && OIDOf(Field(named, "privateKeyType")) != KeyTypeOID) continue;
        Index = i;
        Record = rec;
        return true;
    }
    return false;
}

// Kinds is an in/out bit set. Bit k stands for kind k, and bits are tried from 0 upward. On a
// match, Kinds is narrowed to that single bit: with bits 0 and 2 set and the key only in kind 2,
// Kinds becomes 4. On a miss it is unchanged.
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

// SessionKeyLifeSpan is added to a day count, so it is measured in days. The originator flag is
// false here, and choice 3 of recipientInfo holds the session ID that IndexMasterSecrets reads
// back. An empty ID leaves empty contents, which indexing skips.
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
    // A nil key adds nothing and returns false.
    if (!Key) return false;
    TRingLock lock(*this);
    const std::string identifier = Key->GetIdentifier();
    int32_t existing = -1;
    TASN1Struct* rec = nullptr;
    // A master secret is looked for in the index, other keys in their list.
    auto* secret = Kind == kkSession ? dynamic_cast<TMPMasterSecret*>(Key) : nullptr;
    // The index is brought up to date before the duplicate check, so items added or deleted by
    // other paths are counted.
    if (Kind == kkSession) SyncMasterSecrets();
    // A master secret with a session ID is rejected when the index already holds that ID, whatever
    // its identifier. Every other key is rejected when its identifier already exists in the list.
    // A rejection leaves Index unchanged.
    if (secret && !secret->SessionID().empty() ? FSessionIndex.Find(secret->SessionID()) != nullptr
                                               : FindKeyEntry(identifier, Kind, existing, rec))
        return false;
    pubkey::IKeyHandler* handler = Handler(Kind);
    TASN1Struct* list = List(Kind);
    if (!handler || !list) return false;
    // The new item is appended, so its position is the last index until trimming removes earlier
    // items.
    TASN1Struct* item = *list->AddItem();
    const int32_t at = list->ItemCount() - 1;
    rec = item;
    auto* ms = Kind == kkSession ? dynamic_cast<TMPMasterSecret*>(Key) : nullptr;
    if (Kind == kkSession) {
        StartSessionEntry(item, ms ? ms->SessionID() : std::string_view());
        // Public-key algorithms go under ephemeralKey and all others under contentEncryptionKey,
        // the same split that RecordOf reads back.
        rec = Field(item, IsPublicKeyOID(Key->GetAlgorithm()) ? "ephemeralKey" : "contentEncryptionKey");
    }
    bool ok = false;
    // A fresh object of the key's own class is built over the new record, and AssignKey copies the
    // key material into it through the kind's handler.
    if (TRef<TMPSecretKey> copy = SameClass(Key, rec, handler)) ok = TMPSecretKey::AssignKey(copy.Get(), Key);
    // A key that could not be written leaves no half entry behind.
    if (!ok) {
        list->DeleteItem(at);
        return false;
    }
    Index = at;
    if (Kind == kkSession) {
        if (ms && !ms->SessionID().empty()) {
            // The entry is indexed with its byte size. The indexed count follows the list, so the
            // next SyncMasterSecrets does not rebuild the index.
            FSessionIndex.Add(ms->SessionID(), item, TSessionKeyIndex::EntryBytes(item));
            FIndexedCount = list->ItemCount();
            // Trimming may delete items ahead of the new one, so Index is read again from the
            // item's position. The new item is passed as Keep and is never trimmed.
            TrimMasterSecrets(item);
            Index = list->IndexOfItem(item);
        } else {
            // An entry without a session ID is not indexed. The count is still updated so the next
            // sync does not rebuild the index for it.
            FIndexedCount = list->ItemCount();
        }
        // The entry's own lengths now, the list's and the ring's when they
        // are read.
        item->CalculateLength();
        FLengthsStale = true;
        return true;
    }
    // Every other kind has the whole tree's lengths recalculated at once.
    RecalculateLengths();
    return true;
}

int32_t TPrivateKeyRing::StoreKeyEntry(const std::string& Identifier, bool LongTerm,
                                       const std::function<TRef<pubkey::TMPPrivateKey>(TASN1Struct*)>& Make) {
    // A long-term plain-text key needs AllowPlainTextKeys or an administrator who is logged in;
    // otherwise the result is -1.
    if (LongTerm && !AllowPlainTextKeys && !AdminLoggedIn) return -1;
    TRingLock lock(*this);
    const TKeyKind kind = LongTerm ? kkLongTerm : kkSession;
    TASN1Struct* list = List(kind);
    if (!list) return -1;
    int32_t index = -1;
    TASN1Struct* rec = nullptr;
    // An empty identifier always adds a new item. An existing identifier is overwritten in place
    // at its index.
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
        // Only a new item gets the session defaults. Both new and reused items then get a fresh
        // expiry and originator true, marking the key as this side's own.
        if (added) StartSessionEntry(item, std::string_view());
        if (TASN1Struct* e = Field(item, "expires")) e->SetContentAsDateTime(GMTNow() + SessionKeyLifeSpan);
        if (TASN1Struct* o = Field(item, "originator")) o->SetContentAsBoolean(true);
        rec = Field(item, "ephemeralKey");
    }
    // Make builds the key object over the chosen record. The identifier is set before StoreKey so
    // that it is written along with the key.
    TRef<pubkey::TMPPrivateKey> key = Make(rec);
    key->Identifier = Identifier;
    const bool ok = key->StoreKey();
    // The key is unloaded after the store whether or not it succeeded, so the object holds no key
    // material once this returns.
    key->UnloadKey();
    if (!ok) {
        // Only an item this call appended is removed. A reused item is left as StoreKey left it.
        if (added) list->DeleteItem(index);
        return -1;
    }
    RecalculateLengths();
    return index;
}

int32_t TPrivateKeyRing::AddRSAKey(const pubkey::TIFPrivateKey& Key, const std::string& Identifier, bool LongTerm) {
    // Keys of any other PType assert before anything is stored.
    platform::Assert(Key.PType == pubkey::ifRSA1 || Key.PType == pubkey::ifRSA2, "Not a RSA key", kModule);
    return StoreKeyEntry(Identifier, LongTerm, [&](TASN1Struct* Rec) {
        TRef<pubkey::TMPIFPrivateKey> key(new pubkey::TMPIFPrivateKey(Rec, FPlainTextKeyHandler.Get()));
        key->Algorithm = pubkey::rsaEncryptionOID;
        // Copies the private components into the object's record, which StoreKey then writes to
        // the ring.
        pubkey::IFCopyPrivateKey(Key, key->Record());
        return TRef<pubkey::TMPPrivateKey>(key.Get());
    });
}

int32_t TPrivateKeyRing::AddDLKey(const pubkey::TDLPrivateKeyRecord& Key, const std::string& Identifier,
                                  bool LongTerm, bool IsDSA) {
    return StoreKeyEntry(Identifier, LongTerm, [&](TASN1Struct* Rec) {
        TRef<pubkey::TMPDLPrivateKey> key(new pubkey::TMPDLPrivateKey(Rec, FPlainTextKeyHandler.Get()));
        // IsDSA chooses between the DSA identifier and the DH identifier for the stored key.
        key->Algorithm = IsDSA ? pubkey::DSAOID : kDHOID;
        pubkey::TDLPrivateKeyRecord& r = key->Record();
        r.Flags = Key.Flags;
        pubkey::DLCopyDomain(r.Domain, Key.Domain);
        // The record's old X is freed before it is replaced by a copy of the given key's X. A nil
        // X stays nil.
        if (r.X) mpint::MPDealloc(r.X);
        r.X = Key.X ? mpint::MPCopy(Key.X) : nullptr;
        return TRef<pubkey::TMPPrivateKey>(key.Get());
    });
}

bool TPrivateKeyRing::CreateKeyEntry(TKeyKind Kind, const std::function<void(TASN1Struct*, pubkey::IKeyHandler*)>& Make,
                                     bool IsRSA) {
    // When the owner asks for it, failures throw instead of returning false.
    const bool raise = FOwner && FOwner->RaisesOnKeyFailure();
    // A signed key needs the administrator's key to sign it.
    if (Kind == kkSignedEncrypted && !EnsureAdminLogin()) {
        if (raise && IsRSA) throw platform::Exception("Could not login as admin");
        return false;
    }
    TRingLock lock(*this);
    pubkey::IKeyHandler* handler = Handler(Kind);
    TASN1Struct* list = List(Kind);
    if (!handler || !list) {
        if (raise) throw platform::Exception("No key handler assigned");
        return false;
    }
    // The new item is appended. A session item gets an expiry and an empty session ID, and its key
    // is written under ephemeralKey.
    TASN1Struct* item = *list->AddItem();
    const int32_t at = list->ItemCount() - 1;
    TASN1Struct* rec = item;
    if (Kind == kkSession) {
        StartSessionEntry(item, std::string_view());
        rec = Field(item, "ephemeralKey");
    }
    try {
        // Make creates the key and writes it through the handler into the record. Its exception is
        // rethrown after the item is removed.
        Make(rec, handler);
    } catch (...) {
        // A key that could not be made leaves no half entry behind.
        list->DeleteItem(at);
        throw;
    }
    RecalculateLengths();
    return true;
}

bool TPrivateKeyRing::CreateRSAKey(const std::string& AlgorithmOID, uint32_t Bits, bool Flag, crypto::THashAlgorithm Hash,
                                   TKeyKind Kind, pubkey::IPKPublicKeyInfo* PublicKeyInfo) {
    return CreateKeyEntry(
        Kind,
        [&](TASN1Struct* Rec, pubkey::IKeyHandler* H) {
            // Passing true as the last argument makes a failed administrator login throw here when
            // the owner wants failures raised.
            pubkey::TMPIFPrivateKey::CreateNew(AlgorithmOID, Bits, Flag, PublicKeyInfo, Hash, H, Rec);
        },
        true);
}

bool TPrivateKeyRing::CreateDLKey(const std::string& AlgorithmOID, uint32_t PBits, uint32_t QBits,
                                  crypto::THashAlgorithm Hash, TKeyKind Kind, pubkey::IPKPublicKeyInfo* PublicKeyInfo) {
    return CreateKeyEntry(Kind, [&](TASN1Struct* Rec, pubkey::IKeyHandler* H) {
        // PBits and QBits are given to CreateNew in reverse order to the parameters of this
        // method.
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
    // The entry must exist first, so a name whose entry was deleted finds nothing even if the
    // object cache was not pruned.
    TRingLock lock(*this);
    TASN1Struct* rec = nullptr;
    if (!FindKeyEntry(Identifier, Kinds, Index, rec)) return nullptr;
    // Cached objects are keyed by identifier and ForTLS, so the TLS and non-TLS objects of one key
    // are kept apart.
    if (TRef<TMPSecretKey> cached = Cached(Identifier, ForTLS)) return cached;
    TKeyKind kind = kkLongTerm;
    // FindKeyEntry narrowed Kinds to one bit, and this loop recovers that kind's number from it.
    for (int32_t k = 0; k < 4; ++k)
        if (Kinds == (1u << k)) kind = TKeyKind(k);
    // The type of a signed-encrypted entry is read from the wrapped privateKey it signs.
    TASN1Struct* named = kind == kkSignedEncrypted ? Field(rec, "privateKey") : rec;
    const std::string type = OIDOf(Field(named, "privateKeyType"));
    pubkey::IKeyHandler* handler = Handler(kind);
    if (!handler) return nullptr;
    TRef<TMPSecretKey> key;
    bool isPrivate = false, isCipher = false;
    // The family chooses the class. ForTLS picks the TLS variants for RSA and DL, while EC uses
    // the same class either way.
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
    // The TLS flag is set on private keys only when objects are cached.
    if (CacheKeyInterfaces && isPrivate)
        if (auto* p = dynamic_cast<pubkey::TMPPrivateKey*>(key.Get())) p->SetForTLS(ForTLS);
    // Cipher objects are never cached, so each lookup builds a new one.
    if (!isCipher) Cache(key.Get(), Identifier, ForTLS);
    return key;
}

// Linear search of the cache; the first object with the same index and ForTLS is returned.
TRef<TMPSecretKey> TPrivateKeyRing::Cached(const std::string& Index, bool ForTLS) const {
    for (const TManaged& m : FManaged)
        if (m.Index == Index && m.ForTLS == ForTLS) return m.Key;
    return nullptr;
}

void TPrivateKeyRing::Cache(TMPSecretKey* Key, const std::string& Index, bool ForTLS) {
    // With CacheKeyInterfaces off, nothing is kept and every lookup builds a new object.
    if (CacheKeyInterfaces) FManaged.push_back({TRef<TMPSecretKey>(Key), Index, ForTLS});
}

TRef<pubkey::TMPPrivateKey> TPrivateKeyRing::FindKeyForCertificate(x509::TCertificate* Certificate,
                                                                  TKeyKinds& Kinds, bool ForTLS) {
    if (!Certificate) return nullptr;
    TRingLock lock(*this);
    // The subject key identifier is used, or the public-key identifier of the certificate's key
    // info when it is empty. If both are empty, the result is nil.
    std::string identifier = Certificate->GetSubjectKeyIdentifier();
    if (identifier.empty()) identifier = Certificate->SubjectPublicKeyInfo()->PublicKeyIdentifier();
    // The certificate's algorithm identifier must equal the entry's privateKeyType for the entry
    // to match.
    const std::string type = Certificate->AlgorithmOID();
    int32_t index = -1;
    TASN1Struct* rec = nullptr;
    if (identifier.empty() || !FindKeyEntry(identifier, Kinds, index, rec, type)) return nullptr;
    // A cached object that is not a private key is passed over, and a new object is built and
    // cached.
    if (TRef<TMPSecretKey> cached = Cached(identifier, ForTLS))
        if (auto* p = dynamic_cast<pubkey::TMPPrivateKey*>(cached.Get())) return TRef<pubkey::TMPPrivateKey>(p);
    TKeyKind kind = kkLongTerm;
    for (int32_t k = 0; k < 4; ++k)
        if (Kinds == (1u << k)) kind = TKeyKind(k);
    pubkey::IKeyHandler* handler = Handler(kind);
    if (!handler) return nullptr;
    TRef<pubkey::TMPPrivateKey> key;
    if (IsRSAOID(type)) {
        if (ForTLS)
            key = new pubkey::TMPIFPrivateKeyTLS(rec, handler);
        else
            key = new pubkey::TMPIFPrivateKey(rec, handler);
    } else if (IsDLOID(type)) {
        if (ForTLS)
            key = new pubkey::TMPDLPrivateKeyTLS(rec, handler);
        else
            key = new pubkey::TMPDLPrivateKey(rec, handler);
    } else if (IsECOID(type)) {
        key = new pubkey::TMPECPrivateKey(rec, handler);
    } else {
        // An entry whose type is not RSA, DL or EC gives no key, and nothing is cached.
        return nullptr;
    }
    if (CacheKeyInterfaces) key->SetForTLS(ForTLS);
    Cache(key.Get(), identifier, ForTLS);
    return key;
}

// Index becomes -1 at once, and Secret is set only when a live 48-octet master secret is found.
void TPrivateKeyRing::FindMasterSecret(std::string_view SessionID, int32_t& Index, crypto::ISecretKeyRef& Secret) {
    TRingLock lock(*this);
    Index = -1;
    SyncMasterSecrets();
    TASN1Struct* list = List(kkSession);
    const TSessionKeyIndex::TEntry* entry = FSessionIndex.Find(SessionID);
    if (!list || !entry) return;
    TASN1Struct* item = entry->Item;
    TASN1Struct* expires = Field(item, "expires");
    double when = 0;
    try {
        // A missing expiry gives 0 and an unreadable one returns. Both count as no secret.
        when = expires ? expires->ContentAsDateTime() : 0;
    } catch (const platform::Exception&) {
        return;
    }
    // An expiry equal to the current time also counts as expired here.
    if (!(when > GMTNow())) return;  // expired: nothing
    TASN1Struct* cek = Field(item, "contentEncryptionKey");
    TASN1Struct* value = Field(cek, "/privateKey/");
    // Only a value of exactly 48 octets is taken as a master secret.
    if (!value || value->Contents().size() != 48) return;
    // Each call builds a new object over the entry; master secrets are not cached.
    TRef<TMPMasterSecret> ms(new TMPMasterSecret(cek, FPlainTextKeyHandler.Get()));
    ms->SetSessionID(SessionID);
    Index = list->IndexOfItem(item);
    Secret = crypto::ISecretKeyRef(ms.Get());
}

// Parameters are answered only after SetSessionParams has stored them for this ID.
bool TPrivateKeyRing::FindSessionParams(std::string_view SessionID, TTLSSessionParams& Params) {
    TRingLock lock(*this);
    SyncMasterSecrets();
    const TSessionKeyIndex::TEntry* entry = FSessionIndex.Find(SessionID);
    if (!entry || !entry->HasParams) return false;
    Params = entry->Params;
    return true;
}

// The parameters live only in the session index, not in the ring tree, so SaveToStream does not
// write them. An index rebuild keeps them while the ID still maps to the same item.
bool TPrivateKeyRing::SetSessionParams(std::string_view SessionID, const TTLSSessionParams& Params) {
    TRingLock lock(*this);
    SyncMasterSecrets();
    TSessionKeyIndex::TEntry* entry = FSessionIndex.Find(SessionID);
    if (!entry) return false;
    entry->Params = Params;
    entry->HasParams = true;
    return true;
}

// The index is rebuilt when the session list is a different node, as after a load, or when its
// item count differs from the indexed count.
void TPrivateKeyRing::SyncMasterSecrets() {
    TASN1Struct* list = List(kkSession);
    if (list != FIndexedList || (list ? list->ItemCount() : 0) != FIndexedCount) IndexMasterSecrets();
}

void TPrivateKeyRing::IndexMasterSecrets() {
    // The parameters known for entries that stay are kept.
    TSessionKeyIndex old;
    // The old index is kept aside so that its stored parameters can be carried over to surviving
    // items.
    old.Swap(FSessionIndex);
    TASN1Struct* list = List(kkSession);
    FIndexedList = list;
    FIndexedCount = list ? list->ItemCount() : 0;
    for (int32_t i = 0; list && i < list->ItemCount(); ++i) {
        TASN1Struct* item = list->Item(i);
        TASN1Struct* ri = Field(item, "recipientInfo");
        // Only items whose recipientInfo selects choice 3 with a non-empty session ID are indexed.
        if (!ri || ri->SelectedChoice != 3 || ri->Contents().empty()) continue;
        // The first entry of an ID is the one a lookup finds.
        if (FSessionIndex.Find(ri->Contents())) continue;
        TSessionKeyIndex::TEntry& e = FSessionIndex.Add(ri->Contents(), item, TSessionKeyIndex::EntryBytes(item));
        // Parameters carry over only when the same ID still names the very same item node.
        if (const TSessionKeyIndex::TEntry* was = old.Find(ri->Contents()); was && was->Item == item) {
            e.HasParams = was->HasParams;
            e.Params = was->Params;
        }
    }
    old.Clear();
}

// Items are visited oldest first and the walk stops at Keep. While the count or byte limit is
// exceeded, the oldest item goes even if it is live. Once within limits, only expired ones go:
// with a limit of 100 and 101 entries, one live entry is dropped, then expired ones follow.
void TPrivateKeyRing::TrimMasterSecrets(const TASN1Struct* Keep) {
    TASN1Struct* list = List(kkSession);
    if (!list) return;
    const double now = GMTNow();
    while (const TSessionKeyIndex::TEntry* oldest = FSessionIndex.Oldest()) {
        if (oldest->Item == Keep) break;
        const bool over = FSessionIndex.Count() > MaxMasterSecrets || FSessionIndex.Bytes() > MaxMasterSecretBytes;
        if (!over) {
            // The oldest that has not expired ends the purge.
            double when = 0;
            try {
                if (TASN1Struct* e = Field(oldest->Item, "expires")) when = e->ContentAsDateTime();
            } catch (const platform::Exception&) {
                when = 0;
            }
            // A missing or unreadable expiry leaves 0, so that item is purged as expired.
            if (when >= now) break;
        }
        const int32_t at = list->IndexOfItem(oldest->Item);
        // An index entry whose item is no longer in the list is dropped from the index alone.
        if (at < 0) {
            FSessionIndex.Remove(oldest->Item);
            continue;
        }
        RemoveSessionItem(at);
    }
}

int32_t TPrivateKeyRing::SessionKeyCount() {
    TRingLock lock(*this);
    TASN1Struct* list = List(kkSession);
    // A negative item count is reported as 0.
    return list ? std::max(list->ItemCount(), 0) : 0;
}

TASN1Struct* TPrivateKeyRing::SessionKeys(int32_t Index) {
    TRingLock lock(*this);
    TASN1Struct* list = List(kkSession);
    // An index out of range gives nil.
    return list && Index >= 0 && Index < list->ItemCount() ? list->Item(Index) : nullptr;
}

void TPrivateKeyRing::DeleteSessionKey(int32_t Index) {
    TRingLock lock(*this);
    TASN1Struct* list = List(kkSession);
    // An index out of range is ignored.
    if (!list || Index < 0 || Index >= list->ItemCount()) return;
    RemoveSessionItem(Index);
    // The purge of expired keys deletes them one by one.
    FLengthsStale = true;
}

// The caller holds the lock and passes a valid index. The index entry and the cached objects are
// dropped before the item itself, because both refer to its node.
void TPrivateKeyRing::RemoveSessionItem(int32_t Index) {
    TASN1Struct* list = List(kkSession);
    TASN1Struct* item = list->Item(Index);
    SyncMasterSecrets();
    FSessionIndex.Remove(item);
    // Cached objects of the entry go with it, so a later entry of the same
    // name is never answered by a key of the deleted one.
    std::erase_if(FManaged, [&](const TManaged& m) {
        // Walks from the key's own struct up through its owners. A match means the cached key
        // lives inside the item being deleted.
        for (TASN1Struct* p = m.Key->KeyStruct(); p; p = p->Owner)
            if (p == item) return true;
        return false;
    });
    list->DeleteItem(Index);
    // The indexed count follows the list so the next sync does not rebuild the index.
    FIndexedCount = list->ItemCount();
}

// ---------------------------------------------------------------- handlers

void TPrivateKeyRing::SetPassword(const crypto::ISecretKey* Password) {
    TRingLock lock(*this);
    // Both handlers are built from the same password and label, replacing any earlier ones.
    // Signing and verification keys set on an old signed handler are not carried over.
    FEncryptedKeyHandler = pubkey::IKeyHandlerRef(
        pubkey::TEncryptedKeyHandler::CreateFromPassword("Wrap Label", Password).Get());
    FSignedEncryptedKeyHandler = TRef<pubkey::ISignedEncryptedKeyHandler>(
        pubkey::TSignedEncryptedKeyHandler::CreateFromPassword("Wrap Label", Password).Get());
}

bool TPrivateKeyRing::EnsureKeyHandlers() {
    TRingLock lock(*this);
    // The owner is asked for a password only while no signed handler exists, and an empty password
    // leaves both handlers unset. The result is true only when both handlers exist.
    if (!FSignedEncryptedKeyHandler && FOwner) {
        crypto::ISecretKeyRef password;
        FOwner->GetPassword(password);
        if (password && password->KeyLen() > 0) SetPassword(password.Get());
    }
    return FSignedEncryptedKeyHandler && FEncryptedKeyHandler;
}

// ---------------------------------------------------------------- administrator

namespace {

// A private-key object of the key-sign key's type over Rec; nil for another type.
TRef<pubkey::TMPPrivateKey> AdminKeyObject(const std::string& Type, TASN1Struct* Rec, pubkey::IKeyHandler* Handler) {
    // The family of the type chooses the class. A type outside RSA, DL and EC gives nil, and the
    // login then fails.
    if (IsRSAOID(Type)) return TRef<pubkey::TMPPrivateKey>(new pubkey::TMPIFPrivateKey(Rec, Handler));
    if (IsDLOID(Type)) return TRef<pubkey::TMPPrivateKey>(new pubkey::TMPDLPrivateKey(Rec, Handler));
    if (IsECOID(Type)) return TRef<pubkey::TMPPrivateKey>(new pubkey::TMPECPrivateKey(Rec, Handler));
    return nullptr;
}

// The administrator's key is opened with a handler made under this label, while ring keys use the
// wrap label below, so the two handlers are kept apart.
const char* const kAdminLabel = "RootSeal";
const char* const kWrapLabel = "Wrap Label";

}  // namespace

void TPrivateKeyRing::SetAdminPublicKey(std::unique_ptr<x509::TSubjectPublicKeyInfo> Info) {
    // A nil Info clears the verification key of the signed handler.
    pubkey::IMPPublicKeyRef verify = Info ? pubkey::CreatePublicKeyFromInfo(Info.get()) : nullptr;
    if (FSignedEncryptedKeyHandler) FSignedEncryptedKeyHandler->SetVerificationKey(verify.Get());
    FAdminPubl = std::move(Info);
}

bool TPrivateKeyRing::AdminLogin(const crypto::ISecretKey* Password) {
    TRingLock lock(*this);
    // An administrator who is already logged in is answered true without any password. A nil or
    // empty password, or no signed handler, returns the current state.
    bool logged = EnsureKeyHandlers() && AdminLoggedIn;
    if (logged || !Password || Password->KeyLen() <= 0 || !FSignedEncryptedKeyHandler) return logged;
    TASN1Struct* ksk = Field(FPrivateKeyRing, "keySignKey");
    // The template always defines keySignKey, so a missing one asserts.
    platform::Assert(ksk != nullptr, "Assertion failure", kModule);
    // The type comes from the stored public key's algorithm, or, when that is absent, from the
    // private key's type.
    std::string type = OIDOf(Field(ksk, "/publicKey/algorithm/algorithm"));
    if (type.empty()) type = OIDOf(Field(ksk, "/privateKey/privateKeyType"));
    TASN1Struct* priv = Field(ksk, "privateKey");
    TASN1Struct* wrapped = Field(priv, "encryptedKey");
    // A wrapped key of 8 octets or fewer counts as no administrator key, and the login fails.
    if (!wrapped || wrapped->Contents().size() <= 8) return AdminLoggedIn = false;
    TRef<pubkey::TEncryptedKeyHandler> handler = pubkey::TEncryptedKeyHandler::CreateFromPassword(kAdminLabel, Password);
    TRef<pubkey::TMPPrivateKey> key = AdminKeyObject(type, priv, handler.Get());
    // The key loads, and so has a signature length, only under the right password.
    logged = key && key->GetSignatureLength() > 0;
    if (logged) {
        FSignedEncryptedKeyHandler->SetSigningKey(key.Get());
        // On the first login with no stored key info, the info is taken from the key itself. It is
        // written into keySignKey/publicKey and becomes the verification key.
        // SetPublicKeyInfo(nullptr) then detaches the info from the key.
        if (!FAdminPubl) {
            auto info = std::make_unique<x509::TSubjectPublicKeyInfo>();
            key->SetPublicKeyInfo(info.get());
            key->SetPublicKeyInfo(nullptr);
            if (!info->AlgorithmOID().empty()) {
                if (TASN1Struct* pub = Field(ksk, "publicKey")) AssignField(pub, info->DataNode);
                SetAdminPublicKey(std::move(info));
            }
        }
    }
    AdminLoggedIn = logged;
    return logged;
}

void TPrivateKeyRing::AdminLogout() {
    TRingLock lock(*this);
    // A logout when not logged in changes nothing.
    if (!AdminLoggedIn) return;
    AdminLoggedIn = false;
    if (FSignedEncryptedKeyHandler) FSignedEncryptedKeyHandler->SetSigningKey(nullptr);
}

// Succeeds only when no administrator key exists yet: no key info, no wrapped key, a signed
// handler present and a non-empty password.
bool TPrivateKeyRing::CreateAdminKey(const crypto::ISecretKey* Password, uint32_t Bits, bool Flag) {
    TRingLock lock(*this);
    TASN1Struct* ksk = Field(FPrivateKeyRing, "keySignKey");
    TASN1Struct* priv = Field(ksk, "privateKey");
    if (!ksk || !priv || FAdminPubl || Present(Field(priv, "encryptedKey")) || !FSignedEncryptedKeyHandler ||
        !Password || Password->KeyLen() <= 0)
        return false;
    auto info = std::make_unique<x509::TSubjectPublicKeyInfo>();
    TRef<pubkey::TEncryptedKeyHandler> handler = pubkey::TEncryptedKeyHandler::CreateFromPassword(kAdminLabel, Password);
    TRef<pubkey::TMPIFPrivateKey> key;
    try {
        // The administrator key is an RSA-PSS key with SHA-1, wrapped by a handler made under the
        // administrator label.
        key = pubkey::TMPIFPrivateKey::CreateNew(pubkey::RSASSAPSSOID, Bits, Flag, info.get(), crypto::haSHA1,
                                                 handler.Get(), priv);
    } catch (...) {
        // On failure, keySignKey is cleared and given the template's empty shape again before the
        // exception is rethrown.
        ksk->Clear();
        ksk->CopyTypeInfo(Field(gTemplate, "keySignKey"));
        throw;
    }
    key->SetPublicKeyInfo(nullptr);
    // The new key info is written into the ring, the key becomes the signing key and the
    // administrator counts as logged in.
    if (TASN1Struct* pub = Field(ksk, "publicKey")) AssignField(pub, info->DataNode);
    FSignedEncryptedKeyHandler->SetSigningKey(key.Get());
    SetAdminPublicKey(std::move(info));
    RecalculateLengths();
    AdminLoggedIn = true;
    return true;
}

// Tries a login that is already active first, then the owner's administrator password, and last
// creates a 2048-bit administrator key with that password. A ring without an administrator key
// therefore gets one the first time it needs one.
bool TPrivateKeyRing::EnsureAdminLogin() {
    if (AdminLogin(nullptr)) return true;
    if (!FOwner) return false;
    crypto::ISecretKeyRef password;
    FOwner->GetAdminPassword(password);
    if (!password || password->KeyLen() <= 0) return false;
    TRingLock lock(*this);
    if (AdminLogin(password.Get())) return true;
    return CreateAdminKey(password.Get(), 2048, false);
}

// ---------------------------------------------------------------- the key-ring file

bool TPrivateKeyRing::LoadFromStream(platform::TStream& Stream, const crypto::ISecretKey* Password) {
    // An empty password throws instead of returning false.
    if (!Password || Password->KeyLen() <= 0) throw platform::Exception("Password is empty");
    platform::Assert(gTemplate != nullptr, kNotInitialized, kModule);
    // Everything is made aside first: a file that does not open with this
    // password, or does not parse, leaves the ring and its handlers as they
    // were.
    crypto::TSecureMemoryStream plain;
    std::string contentID;
    // The owner decrypts the file. A missing owner or a failed decryption returns false with the
    // ring untouched.
    if (!FOwner || !FOwner->LoadPrivateContentFromStream(Stream, plain, contentID, Password)) return false;
    TASN1Struct* value = TASN1Struct::Create();
    value->AddRef();
    std::unique_ptr<x509::TSubjectPublicKeyInfo> adminPubl;
    try {
        value->CopyTypeInfo(gTemplate);
        plain.SetPosition(0);
        // The content is parsed into a new value. A parse failure releases that value and
        // rethrows, leaving the current tree as it was.
        value->LoadFromStream(plain);
        TASN1Struct* pub = Field(value, "/keySignKey/publicKey");
        // Key info is taken only when the stored public key is present and has an algorithm.
        if (pub && !pub->IsEmpty() && Present(Field(pub, "/algorithm/algorithm"))) {
            adminPubl = std::make_unique<x509::TSubjectPublicKeyInfo>();
            adminPubl->AssignStruct(pub);
        }
    } catch (...) {
        value->Release();
        throw;
    }
    // Both new handlers are built from the file password before the ring is locked.
    TRef<pubkey::TEncryptedKeyHandler> encrypted =
        pubkey::TEncryptedKeyHandler::CreateFromPassword(kWrapLabel, Password);
    TRef<pubkey::TSignedEncryptedKeyHandler> signedEncrypted =
        pubkey::TSignedEncryptedKeyHandler::CreateFromPassword(kWrapLabel, Password);
    TRingLock lock(*this);
    // The cache, the handler keys and the index are cleared before the old tree is released. The
    // new tree's lengths are as read, so they are not stale, and the index is rebuilt from it.
    FManaged.clear();
    if (FSignedEncryptedKeyHandler) {
        FSignedEncryptedKeyHandler->SetVerificationKey(nullptr);
        FSignedEncryptedKeyHandler->SetSigningKey(nullptr);
    }
    FSessionIndex.Clear();
    FPrivateKeyRing->Release();
    FPrivateKeyRing = value;
    FLengthsStale = false;
    IndexMasterSecrets();
    FEncryptedKeyHandler = pubkey::IKeyHandlerRef(encrypted.Get());
    FSignedEncryptedKeyHandler = TRef<pubkey::ISignedEncryptedKeyHandler>(signedEncrypted.Get());
    // The content ID read from the file is kept for SaveToStream to pass on.
    ContentID = contentID;
    AdminLoggedIn = false;
    FAdminPubl.reset();
    // A stored administrator key info becomes the verification key. If there is no info but a
    // wrapped key exists, one login with the owner's administrator password derives and stores the
    // info, then logs out. CreateAdminKey refuses here because a wrapped key is present.
    if (adminPubl) {
        SetAdminPublicKey(std::move(adminPubl));
    } else if (Present(Field(value, "/keySignKey/privateKey/encryptedKey"))) {
        if (EnsureAdminLogin()) AdminLogout();
    }
    return true;
}

void TPrivateKeyRing::SaveToStream(platform::TStream& Stream, const crypto::ISecretKey* Password,
                                   crypto::TCipherClass CipherClass, const std::string& KeyWrapOID,
                                   bool KeyValidation, int32_t Iterations, int32_t KDFScheme) {
    // A non-positive iteration count, an empty password or a missing cipher class asserts, as does
    // a missing owner.
    platform::Assert(Iterations > 0 && Password && Password->KeyLen() > 0 && CipherClass, "Assertion failure",
                     kModule);
    platform::Assert(FOwner != nullptr, "Assertion failure", kModule);
    crypto::TSecureMemoryStream plain;
    {
        TRingLock lock(*this);
        // Lengths are recalculated under the lock and the tree is written to memory. The lock is
        // released before the owner encrypts.
        RecalculateLengths();
        FPrivateKeyRing->SaveToStream(plain);
    }
    plain.SetPosition(0);
    // ContentID is passed by reference, so the owner may replace it with the ID of the content it
    // writes.
    FOwner->SavePrivateContentToStream(Stream, plain, CipherClass, KeyWrapOID, KeyValidation, Iterations, KDFScheme,
                                       ContentID, Password);
}

}  // namespace tls
