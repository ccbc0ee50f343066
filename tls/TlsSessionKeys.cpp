// Symmetric key objects of the key ring: TMPKeyData, TMPMasterSecret,
// TMPCipher and the cipher key handler.
#include "tls/TlsSessionKeys.h"

#include <algorithm>
#include <iterator>
#include <typeinfo>

#include "platform/SecureBytes.h"

#include "tls/TlsCipherOids.h"

namespace tls {

using asn1::TASN1Struct;
using crypto::ISecretKey;
using crypto::ISecretKeyRef;

namespace {

// Resolves a field path inside a record; a nil record or a path that finds no field gives nil, so
// callers can chain lookups without checking each step.
TASN1Struct* Field(TASN1Struct* Rec, std::string_view Path) {
    if (!Rec) return nullptr;
    asn1::PASN1Struct p = Rec->FindField(Path);
    return p ? *p : nullptr;
}

// Gives an empty string when the field is absent, has no contents, or its contents fail to decode
// as an OID (the platform::Exception is swallowed), so callers can compare the result directly.
std::string OIDField(TASN1Struct* Rec, std::string_view Name) {
    TASN1Struct* f = Field(Rec, Name);
    if (!f || f->Contents().empty()) return {};
    try {
        return f->ContentAsOID();
    } catch (const platform::Exception&) {
        return {};
    }
}

// A new record gets the cipher handler unless the caller names another.
pubkey::IKeyHandler* HandlerFor(TASN1Struct* KeyStruct, pubkey::IKeyHandler* KeyHandler) {
    // A new TCipherKeyHandler is made only when neither a record nor a handler is given; a record
    // passed with a nil handler keeps the nil handler.
    if (KeyStruct || KeyHandler) return KeyHandler;
    return new TCipherKeyHandler;
}

// The record that holds Node (its privateKey value), else Fallback.
TASN1Struct* RecordOf(TASN1Struct* Node, TASN1Struct* Fallback) {
    // The search starts at Node's owner, not at Node itself, and climbs until a node with a
    // privateKeyAlg field is found; a nil Node or no such ancestor yields Fallback.
    for (TASN1Struct* p = Node ? Node->Owner : nullptr; p; p = p->Owner)
        if (Field(p, "privateKeyAlg")) return p;
    return Fallback;
}

// The node that receives key octets: an encrypted handler passes a fresh
// SEQUENCE to be filled, which for a symmetric key becomes an OCTET STRING.
TASN1Struct* OctetsNode(TASN1Struct* Node) {
    // Only an empty constructed node is changed, to a primitive universal tag 4 (OCTET STRING); a
    // node with items is left as it is, and nil is passed through so EncodeKey can fail on it.
    if (Node && Node->Constructed && Node->ItemCount() == 0) {
        Node->SetConstructed(false);
        Node->SetTag(4);
    }
    return Node;
}

}  // namespace

// ---------------------------------------------------------------- TCipherKeyHandler

void TCipherKeyHandler::BuildTemplate(TASN1Struct* Rec) {
    // Universal class, tag 16, constructed: a DER SEQUENCE.
    Rec->SetClass(0);
    Rec->SetTag(16);
    Rec->SetConstructed(true);
    // Typed, so that a record read from DER keeps its field names.
    Rec->Typed = true;
    // The fields are added in record order; the three optional ones may be absent in a decoded
    // record.
    Rec->AddField("privateKeyType", "OBJECT IDENTIFIER");
    Rec->AddField("identifier", "OCTET STRING OPTIONAL");
    Rec->AddField("privateKeyAlg", "OBJECT IDENTIFIER OPTIONAL");
    Rec->AddField("privateKey", "[0] OCTET STRING OPTIONAL");
}

// ---------------------------------------------------------------- TMPKeyData

TMPKeyData::TMPKeyData(TASN1Struct* KeyStruct, pubkey::IKeyHandler* KeyHandler)
    : TMPSecretKey(KeyStruct, HandlerFor(KeyStruct, KeyHandler)) {}

TMPKeyData::~TMPKeyData() = default;

void TMPKeyData::UnloadKey() {
    // Dropping the reference releases the secret key, which wipes itself; the next Material call
    // reloads or recreates it.
    Loaded = false;
    FMaterial = nullptr;
}

// An identifier set on the key object takes precedence over the one read from the record.
std::string TMPKeyData::GetIdentifier() { return Identifier.empty() ? RecordIdentifier : Identifier; }

// The new secret key is empty and named by the current Algorithm, so SetAlgorithm must assign
// Algorithm before calling this.
ISecretKeyRef TMPKeyData::NewMaterial() const { return ISecretKeyRef(new crypto::TSecretKey(Algorithm)); }

// Missing or empty octets clear the material and fail. Otherwise the material is named by the
// record's privateKeyType, not by Algorithm, and has no vector size.
bool TMPKeyData::DecodeKey(TASN1Struct* Node) {
    std::string_view octets = Node ? Node->Contents() : std::string_view();
    if (octets.empty()) {
        FMaterial = nullptr;
        return false;
    }
    ISecretKeyRef m(new crypto::TSecretKey(OIDField(KeyStruct(), "privateKeyType")));
    m->SetKey(octets.data(), int32_t(octets.size()), 0);
    FMaterial = m;
    return true;
}

// Fails only for a nil node; having no material, or material of length zero, writes empty contents
// and still succeeds.
bool TMPKeyData::EncodeKey(TASN1Struct* Node) {
    if (!OctetsNode(Node)) return false;
    if (FMaterial && FMaterial->KeyLen() > 0)
        Node->SetContents(FMaterial->Key(), FMaterial->KeyLen());
    else
        Node->SetContents(nullptr, 0);
    return true;
}

// Requires the exact same dynamic type, so a TMPMasterSecret and a plain TMPKeyData are not
// compatible with each other.
bool TMPKeyData::IsCompatibleClass(const pubkey::TMPSecretKey* Other) const {
    return Other && typeid(*Other) == typeid(*this);
}

// Algorithm is always replaced. The material is rebuilt and stored only for a known key-and-IV
// cipher OID: existing octets are copied with the class's vector size, or empty material gets that
// vector size. Any other OID leaves the material untouched and unstored.
void TMPKeyData::SetAlgorithm(const std::string& OID) {
    bool keyAndIV = false;
    int32_t len = 0;
    crypto::TCipherClass c = nullptr;
    const bool cipher = CipherClassFromOID(OID, keyAndIV, len, c);
    Algorithm = OID;
    if (!cipher || !keyAndIV) return;
    ISecretKeyRef m = NewMaterial();
    if (FMaterial && FMaterial->KeyLen() > 0) m->SetKey(FMaterial->Key(), FMaterial->KeyLen(), c->VectorSize());
    else m->SetVectorSize(c->VectorSize());
    FMaterial = m;
    Store();
}

// The lock is scoped to this block and is released before returning; if it produced no material,
// an empty one is created so a reference can always be returned.
ISecretKey& TMPKeyData::Material() {
    if (!FMaterial) {
        // A key that has a record loads its material first.
        pubkey::TKeyLock lock(this);
    }
    if (!FMaterial) FMaterial = NewMaterial();
    return *FMaterial;
}

void* TMPKeyData::Key() const {
    // The material exists only while the key is loaded. Under an encrypting
    // handler that is between the caller's LockKey and UnlockKey, which
    // unloads and wipes it: outside such a bracket the answer is nil, and
    // locking here would hand out a pointer freed before it is returned.
    return Loaded && FMaterial ? FMaterial->Key() : nullptr;
}

// Same rule as Key: nil unless the key is loaded.
uint8_t* TMPKeyData::KeyBytes() const { return static_cast<uint8_t*>(Key()); }

// Inside the caller's bracket the key is loaded and is read as it stands: a
// lock of its own would, at its UnlockKey, unload the material the caller
// still holds.
int32_t TMPKeyData::KeyLen() const {
    // The const_cast is needed because taking the lock changes state. Loaded is checked again
    // after locking because loading can fail; both a failed load and missing material give -1.
    if (Loaded) return FMaterial ? FMaterial->KeyLen() : -1;
    auto* self = const_cast<TMPKeyData*>(this);
    pubkey::TKeyLock lock(self);
    return Loaded && FMaterial ? FMaterial->KeyLen() : -1;
}

// Follows the same load-then-recheck path as KeyLen, with the same -1 result.
int32_t TMPKeyData::VectorSize() const {
    if (Loaded) return FMaterial ? FMaterial->VectorSize() : -1;
    auto* self = const_cast<TMPKeyData*>(this);
    pubkey::TKeyLock lock(self);
    return Loaded && FMaterial ? FMaterial->VectorSize() : -1;
}

// The old material is replaced by a new object rather than overwritten, so a reference a caller
// still holds keeps the previous key.
void TMPKeyData::SetKey(const void* Buf, int32_t Len, int32_t VectorSize) {
    ISecretKeyRef m = NewMaterial();
    m->SetKey(Buf, Len, VectorSize);
    FMaterial = m;
    Store();
}

// Changes made in place go through Material, which loads the key or creates it, and are then
// stored.
void TMPKeyData::AddTruncKeyAt(const ISecretKey* Other, int32_t Pos, uint8_t Carry) {
    Material().AddTruncKeyAt(Other, Pos, Carry);
    Store();
}

void TMPKeyData::SetKeyAt(const ISecretKey* Other, int32_t Pos) {
    Material().SetKeyAt(Other, Pos);
    Store();
}

// With AsBMP, "ab" becomes 00 61 00 62 00 00: six bytes, which is 2 × 2 + 2 as reserved. Each byte
// of S becomes one unit, so a multi-byte character is not combined.
void TMPKeyData::SetKeyStr(const std::string& S, bool AsBMP) {
    ISecretKeyRef m = NewMaterial();
    if (AsBMP) {
        platform::TSecureBytes b;
        b.reserve(2 * S.size() + 2);
        for (char c : S) {
            b.push_back('\0');
            b.push_back(c);
        }
        b.push_back('\0');
        b.push_back('\0');
        m->SetKey(b.data(), crypto::CheckedCount(int64_t(b.size()), "TMPKeyData.SetKeyStr"), 0);
    } else {
        m->SetKey(S.data(), crypto::CheckedCount(int64_t(S.size()), "TMPKeyData.SetKeyStr"), 0);
    }
    FMaterial = m;
    Store();
}

void TMPKeyData::SetKeyStrAt(const std::string& S, int32_t Pos) {
    Material().SetKeyStrAt(S, Pos);
    Store();
}

// The new length replaces the material without being stored, unlike SetKey.
void TMPKeyData::SetLength(int32_t N) {
    ISecretKeyRef m = NewMaterial();
    m->SetLength(N);
    FMaterial = m;
}

void TMPKeyData::SetTruncKeyAt(const ISecretKey* Other, int32_t Pos) {
    Material().SetTruncKeyAt(Other, Pos);
    Store();
}

// Not stored; a later storing change writes the vector size along with the key.
void TMPKeyData::SetVectorSize(int32_t Value) { Material().SetVectorSize(Value); }

void TMPKeyData::XORKeyAt(const ISecretKey* Other, int32_t Pos) {
    Material().XORKeyAt(Other, Pos);
    Store();
}

// ---------------------------------------------------------------- TMPMasterSecret

TMPMasterSecret::TMPMasterSecret(TASN1Struct* KeyStruct, pubkey::IKeyHandler* KeyHandler)
    : TMPKeyData(KeyStruct, KeyHandler) {
    // Set after the base constructor, so every master secret carries idTlsOID whatever the record
    // says.
    Algorithm = idTlsOID;
}

// The session ID is cleared explicitly when the object is destroyed.
TMPMasterSecret::~TMPMasterSecret() { FSessionID.clear(); }

std::string TMPMasterSecret::GetIdentifier() {
    // The ID octets are appended raw: ID "ab" gives "TLS MasterSecret ab".
    std::string s = "TLS MasterSecret ";
    s.append(FSessionID.view());
    return s;
}

// An ID longer than 32 octets is cut to its first 32; a shorter one is kept whole.
void TMPMasterSecret::SetSessionID(std::string_view ID) { FSessionID = platform::TSecureBytes(ID.substr(0, 32)); }

// ---------------------------------------------------------------- TMPCipher

TMPCipher::TMPCipher(TASN1Struct* KeyStruct, pubkey::IKeyHandler* KeyHandler)
    : TMPSecretKey(KeyStruct, HandlerFor(KeyStruct, KeyHandler)) {}

TMPCipher::~TMPCipher() = default;

// Unloading drops both the keyed cipher and any pending key that was never encoded.
void TMPCipher::UnloadKey() {
    Loaded = false;
    FCipher.reset();
    FPendingKey = nullptr;
}

std::string TMPCipher::GetIdentifier() { return Identifier.empty() ? RecordIdentifier : Identifier; }

bool TMPCipher::IsCompatibleClass(const pubkey::TMPSecretKey* Other) const {
    return Other && typeid(*Other) == typeid(*this);
}

// The cipher is reset first, so any failure leaves none. The OID must name a known class, the
// octet count must equal that class's key length exactly, and privateKeyType must match the class
// family. FCipherOID is updated even when decoding fails.
bool TMPCipher::DecodeKey(TASN1Struct* Node) {
    FCipher.reset();
    FCipherOID = OIDField(KeyStruct(), "privateKeyAlg");
    bool keyAndIV = false;
    int32_t len = 0;
    crypto::TCipherClass c = nullptr;
    if (!CipherClassFromOID(FCipherOID, keyAndIV, len, c)) return false;
    std::string_view octets = Node ? Node->Contents() : std::string_view();
    if (int64_t(octets.size()) != int64_t(len)) return false;
    const std::string family = CipherFamilyOID(c);
    if (OIDField(KeyStruct(), "privateKeyType") != family) return false;
    Algorithm = family;
    FCipher = c->Create(octets.data(), len, keyAndIV ? c->VectorSize() : 0);
    return true;
}

// The node is converted before the pending key is checked against its OID. On any failure
// FPendingKey is kept, so the key can be set again and encoded. The type and algorithm fields go
// into the enclosing record found by RecordOf, or into KeyStruct when there is none.
bool TMPCipher::EncodeKey(TASN1Struct* Node) {
    if (!FPendingKey || !OctetsNode(Node)) return false;
    const std::string oid = FPendingKey->AlgorithmName();
    bool keyAndIV = false;
    int32_t len = 0;
    crypto::TCipherClass c = nullptr;
    if (!CipherClassFromOID(oid, keyAndIV, len, c) || FPendingKey->KeyLen() != len) return false;
    FCipherOID = oid;
    FCipher = c->Create(FPendingKey->Key(), len, keyAndIV ? c->VectorSize() : 0);
    const std::string family = CipherFamilyOID(c);
    Algorithm = family;
    TASN1Struct* rec = RecordOf(Node, KeyStruct());
    if (TASN1Struct* t = Field(rec, "privateKeyType")) t->SetContentAsText(std::string_view(family));
    if (TASN1Struct* a = Field(rec, "privateKeyAlg")) a->SetContentAsText(std::string_view(oid));
    Node->SetContents(FPendingKey->Key(), len);
    FPendingKey = nullptr;
    return true;
}

template <class T, class TOp>
T TMPCipher::WithCipher(T Fallback, TOp&& Op) {
    // The lock is held while Op runs. Fallback is returned when loading fails or leaves no cipher.
    pubkey::TKeyLock lock(this);
    if (!Loaded || !FCipher) return Fallback;
    return Op(*FCipher);
}

std::string TMPCipher::CipherAlgorithmName() {
    return WithCipher(std::string(), [](crypto::TCipher& c) { return std::string(c.AlgorithmName()); });
}

int32_t TMPCipher::BlockSize() {
    return WithCipher(int32_t(0), [](crypto::TCipher& c) { return c.BlockSize(); });
}

uint8_t TMPCipher::CipherAlgorithm() {
    return WithCipher(uint8_t(0), [](crypto::TCipher& c) { return c.Algorithm(); });
}

std::string TMPCipher::CipherOID() {
    return WithCipher(std::string(), [this](crypto::TCipher&) { return FCipherOID; });
}

uint8_t TMPCipher::Mode() {
    return WithCipher(uint8_t(0), [](crypto::TCipher& c) { return c.Mode(); });
}

bool TMPCipher::Decrypt(void* Buf, int32_t Count) {
    // The comma operator runs the cipher call and then yields true; the same pattern is used by
    // every Boolean wrapper below.
    return WithCipher(false, [&](crypto::TCipher& c) { return c.Decrypt(Buf, Count), true; });
}

bool TMPCipher::DecryptData(void* Buf, int32_t Count) {
    return WithCipher(false, [&](crypto::TCipher& c) { return c.DecryptData(Buf, Count), true; });
}

std::string TMPCipher::DecryptString(const std::string& S) {
    return WithCipher(std::string(), [&](crypto::TCipher& c) { return c.DecryptString(S); });
}

bool TMPCipher::DecryptDataTo(const void* Src, void* Dst, int32_t Count) {
    return WithCipher(false, [&](crypto::TCipher& c) { return c.DecryptDataTo(Src, Dst, Count), true; });
}

bool TMPCipher::Encrypt(void* Buf, int32_t Count) {
    return WithCipher(false, [&](crypto::TCipher& c) { return c.Encrypt(Buf, Count), true; });
}

bool TMPCipher::EncryptData(void* Buf, int32_t Count) {
    return WithCipher(false, [&](crypto::TCipher& c) { return c.EncryptData(Buf, Count), true; });
}

std::string TMPCipher::EncryptString(const std::string& S) {
    return WithCipher(std::string(), [&](crypto::TCipher& c) { return c.EncryptString(S); });
}

bool TMPCipher::EncryptDataTo(const void* Src, void* Dst, int32_t Count) {
    return WithCipher(false, [&](crypto::TCipher& c) { return c.EncryptDataTo(Src, Dst, Count), true; });
}

bool TMPCipher::SetVectorBuf(const void* Buf, int32_t Count) {
    return WithCipher(false, [&](crypto::TCipher& c) { return c.SetVectorBuf(Buf, Count), true; });
}

// ---------------------------------------------------------------- TSessionKeyIndex

TSessionKeyIndex::TEntry& TSessionKeyIndex::Add(std::string_view ID, TASN1Struct* Item, size_t Bytes) {
    // Removing an entry with the same ID first keeps IDs unique. The new entry goes at the back of
    // the list, which is the newest end.
    const std::string Key(ID);
    if (auto It = FByID.find(Key); It != FByID.end()) Remove(It->second->Item);
    FOrder.push_back(TEntry{Key, Item, Bytes, false, {}});
    const auto At = std::prev(FOrder.end());
    FByID.emplace(Key, At);
    FByItem.emplace(Item, At);
    FBytes += Bytes;
    return *At;
}

// The pointer stays valid until its entry is removed, because list elements never move.
TSessionKeyIndex::TEntry* TSessionKeyIndex::Find(std::string_view ID) {
    const auto It = FByID.find(std::string(ID));
    return It == FByID.end() ? nullptr : &*It->second;
}

// FByID is erased using At->ID before that ID is wiped; the order matters, since a zeroed key
// would not be found. The list node is erased last.
void TSessionKeyIndex::Remove(const TASN1Struct* Item) {
    const auto It = FByItem.find(Item);
    if (It == FByItem.end()) return;
    const auto At = It->second;
    FByItem.erase(It);
    FByID.erase(At->ID);
    FBytes -= At->Bytes;
    platform::SecureZero(At->ID.data(), At->ID.size());
    FOrder.erase(At);
}

void TSessionKeyIndex::Clear() {
    FByID.clear();
    FByItem.clear();
    // The map keys are already gone; this wipes the ID held in each list entry before the list
    // frees it.
    for (TEntry& E : FOrder) platform::SecureZero(E.ID.data(), E.ID.size());
    FOrder.clear();
    FBytes = 0;
}

// Counts the node itself, its contents (a negative size counts as 0) and one pointer per slot of
// capacity, then recurses. For example, a leaf with 16 content bytes and no capacity costs
// sizeof(TASN1Struct) + 16.
size_t TSessionKeyIndex::EntryBytes(const TASN1Struct* Item) {
    if (!Item) return 0;
    size_t Bytes = sizeof(TASN1Struct) + size_t(std::max(Item->FContentsSize, 0)) +
                   size_t(std::max(Item->Capacity(), 0)) * sizeof(TASN1Struct*);
    for (const TASN1Struct* N : Item->FItems) Bytes += EntryBytes(N);
    // Of a CHOICE only the chosen alternative holds a value.
    const int32_t Chosen = Item->SelectedChoice;
    // A SelectedChoice outside the range of alternatives, including a negative one, adds nothing.
    if (Chosen >= 0 && Chosen < int32_t(Item->FChoices.size())) Bytes += EntryBytes(Item->FChoices.data()[Chosen]);
    // A nil FEncapsulated adds 0, through the nil check at the top of this method.
    Bytes += EntryBytes(Item->FEncapsulated);
    return Bytes;
}

}  // namespace tls
