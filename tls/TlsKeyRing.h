#pragma once
// The private key ring: the in-memory PrivateKeyRing value that holds
// long-term keys, session keys (TLS master secrets, ephemeral keys) and keys
// kept encrypted under the ring password, with the key objects handed out for
// its entries. Lookups, additions and the master-secret search run under the
// ring's lock.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "asn1/Asn1.h"
#include "crypto/SecUtils.h"
#include "platform/Lock.h"
#include "platform/Startup.h"
#include "platform/Stream.h"
#include "pubkey/MpDL.h"
#include "pubkey/MpIF.h"
#include "pubkey/MpPK.h"
#include "tls/TlsSessionKeys.h"

namespace x509 {
class TCertificate;
class TSubjectPublicKeyInfo;
}  // namespace x509

namespace tls {

// The process-wide template of the key-ring module (PrivateKeyRing first),
// compiled by the "key-ring" start-up entry; nil before it ran.
asn1::TASN1Struct* PrivateKeyRingTemplate();
// Adds the certificate module's start-up and, after it, "key-ring".
void RegisterKeyRingStartup(platform::TStartupList& List);

// The process-wide template of the key-ring file module (PrivateContentInfo
// first), compiled by the same start-up entry; nil before it ran.
asn1::TASN1Struct* PrivateContentInfoTemplate();

// What the ring asks of the component that owns it.
class TKeyRingOwner {
public:
    virtual ~TKeyRingOwner() = default;
    // The ring password (Password receives a new key; empty when none given).
    virtual void GetPassword(crypto::ISecretKeyRef& Password) = 0;
    // The administrator password, asked each time (empty when none given).
    virtual void GetAdminPassword(crypto::ISecretKeyRef& Password);
    // The key-ring file: the encrypted form of the plain ring DER and back
    // (TlsKeyRingFile; the digest of a written file is SHA-1 here). Load
    // answers false for a file that does not open with Password; ContentID
    // receives the file's content ID in any case.
    virtual bool LoadPrivateContentFromStream(platform::TStream& Source, platform::TStream& Dest,
                                              std::string& ContentID, const crypto::ISecretKey* Password);
    virtual void SavePrivateContentToStream(platform::TStream& Dest, platform::TStream& Source,
                                            crypto::TCipherClass CipherClass, const std::string& KeyWrapOID,
                                            bool KeyValidation, int32_t Iterations, int32_t KDFScheme,
                                            std::string& ContentID, const crypto::ISecretKey* Password);
    // Whether failures of key creation raise instead of answering false.
    virtual bool RaisesOnKeyFailure() const { return false; }

protected:
    // Writes the file with the ring's digest by Digest.
    void SavePrivateContentAs(crypto::THashAlgorithm Digest, platform::TStream& Dest, platform::TStream& Source,
                              crypto::TCipherClass CipherClass, const std::string& KeyWrapOID, bool KeyValidation,
                              int32_t Iterations, int32_t KDFScheme, std::string& ContentID,
                              const crypto::ISecretKey* Password);
};

// Kinds of ring entries, and sets of them (bit k = kind k).
enum TKeyKind : int32_t { kkLongTerm = 0, kkSession = 1, kkSignedEncrypted = 2, kkEncrypted = 3 };
using TKeyKinds = uint8_t;
constexpr TKeyKinds kkAll = 0x0F;

// True for the key type OIDs of public-key private keys (RSA, DSA, DH, EC),
// and for each family of them.
bool IsPublicKeyOID(const std::string& OID);
bool IsRSAOID(const std::string& OID);
bool IsDLOID(const std::string& OID);
bool IsECOID(const std::string& OID);

class TPrivateKeyRing {
public:
    // Raises "CorvexII not initialized: Call CorvexInit.InitCorvexII to
    // correct." (an assertion) before the key-ring module is compiled.
    explicit TPrivateKeyRing(TKeyRingOwner* Owner);
    ~TPrivateKeyRing();
    TPrivateKeyRing(const TPrivateKeyRing&) = delete;
    TPrivateKeyRing& operator=(const TPrivateKeyRing&) = delete;

    // Copies Key into a new entry of Kind; false when its identifier is in
    // that list already or the kind has no handler (kinds 2 and 3 need the
    // ring password).
    bool AddKeyToRing(pubkey::TMPSecretKey* Key, TKeyKind Kind, int32_t& Index);
    // The first entry of Kind whose identifier matches (and whose key type is
    // KeyTypeOID when one is given): its position and key record.
    bool FindKeyEntry(const std::string& Identifier, TKeyKind Kind, int32_t& Index, asn1::TASN1Struct*& Record,
                      const std::string& KeyTypeOID = std::string());
    // The same over a set of kinds, tried 0, 1, 2, 3; Kinds receives the one found.
    bool FindKeyEntry(const std::string& Identifier, TKeyKinds& Kinds, int32_t& Index, asn1::TASN1Struct*& Record,
                      const std::string& KeyTypeOID = std::string());
    // Stores an RSA private key record under Identifier among the long-term
    // keys (refused, -1, when plain keys are not allowed and no administrator
    // is logged in) or as an ephemeral session key; an existing entry of that
    // name is written over (a session entry gets a new expiry). The index, or
    // -1. A record of another type than RSA is an assertion ("Not a RSA key").
    int32_t AddRSAKey(const pubkey::TIFPrivateKey& Key, const std::string& Identifier, bool LongTerm);
    // The same for a DSA (IsDSA) or Diffie-Hellman private key record.
    int32_t AddDLKey(const pubkey::TDLPrivateKeyRecord& Key, const std::string& Identifier, bool LongTerm,
                     bool IsDSA);
    // New key pairs generated straight into a new entry of Kind (public key
    // into PublicKeyInfo); false when the kind has no handler, or for signed
    // keys without the administrator (with the owner's raise-on-failure: "No
    // key handler assigned", "Could not login as admin" for RSA). A
    // generation failure raises and leaves no entry behind.
    bool CreateRSAKey(const std::string& AlgorithmOID, uint32_t Bits, bool Flag, crypto::THashAlgorithm Hash,
                      TKeyKind Kind, pubkey::IPKPublicKeyInfo* PublicKeyInfo);
    bool CreateDLKey(const std::string& AlgorithmOID, uint32_t PBits, uint32_t QBits, crypto::THashAlgorithm Hash,
                     TKeyKind Kind, pubkey::IPKPublicKeyInfo* PublicKeyInfo);
    bool CreateECKey(const std::string& AlgorithmOID, const std::string& CurveOID, crypto::THashAlgorithm Hash,
                     TKeyKind Kind, pubkey::IPKPublicKeyInfo* PublicKeyInfo);
    // The key object of an entry (RSA, DL, EC, cipher or key-data object by
    // its key type); nil when none.
    platform::TRef<pubkey::TMPSecretKey> FindKeyByIdentifier(const std::string& Identifier, bool ForTLS,
                                                             TKeyKinds& Kinds, int32_t& Index);
    // The private key of a certificate (found by its subjectKeyIdentifier,
    // else the SHA-1 of its public key, and its key type), as a key object of
    // the public-key classes; nil when there is none.
    platform::TRef<pubkey::TMPPrivateKey> FindKeyForCertificate(x509::TCertificate* Certificate, TKeyKinds& Kinds,
                                                                bool ForTLS);
    // The 48-octet master secret stored under SessionID while it has not
    // expired; Index -1 and Secret untouched otherwise. Found through the
    // index of master secrets, without a search of the ring.
    void FindMasterSecret(std::string_view SessionID, int32_t& Index, crypto::ISecretKeyRef& Secret);
    // The suite, version and compression kept in memory for the master
    // secret of SessionID (none for one read from a file): false when there
    // is no such secret or it has none.
    bool FindSessionParams(std::string_view SessionID, TTLSSessionParams& Params);
    bool SetSessionParams(std::string_view SessionID, const TTLSSessionParams& Params);
    // The master secrets held and the memory they take (the bounds below
    // apply to them; other session keys are not counted).
    size_t MasterSecretCount() {
        TRingLockScope l(*this);
        SyncMasterSecrets();
        return FSessionIndex.Count();
    }
    size_t MasterSecretBytes() {
        TRingLockScope l(*this);
        SyncMasterSecrets();
        return FSessionIndex.Bytes();
    }
    // Master secrets are kept at most this many and this much memory: adding
    // one drops the expired ones and then the oldest until both hold.
    size_t MaxMasterSecrets = 1024;
    size_t MaxMasterSecretBytes = size_t(16) << 20;

    int32_t SessionKeyCount();
    asn1::TASN1Struct* SessionKeys(int32_t Index);
    void DeleteSessionKey(int32_t Index);

    // Makes both encrypted handlers from the owner's password when they are
    // missing; true when they exist.
    bool EnsureKeyHandlers();
    // Rebuilds both encrypted handlers from Password.
    void SetPassword(const crypto::ISecretKey* Password);

    // The administrator's key-sign key. AdminLogin unlocks it with Password
    // (without one it only tells whether it is unlocked); false for a wrong
    // password. CreateAdminKey makes one (RSASSA-PSS, Bits bits) when the ring
    // has none. EnsureAdminLogin logs in, asking the owner for the password,
    // and makes the key with that password when the ring has none.
    bool AdminLogin(const crypto::ISecretKey* Password);
    void AdminLogout();
    bool EnsureAdminLogin();
    bool CreateAdminKey(const crypto::ISecretKey* Password, uint32_t Bits, bool Flag);
    // The public key of the key-sign key; nil when not known.
    x509::TSubjectPublicKeyInfo* AdminPublicKey() const { return FAdminPubl.get(); }

    // Reads a key-ring file. An empty password raises "Password is empty".
    // A file that does not open with Password (or does not parse) leaves
    // the ring, its handlers and its content ID as they were: false.
    bool LoadFromStream(platform::TStream& Stream, const crypto::ISecretKey* Password);
    // Writes the ring as a key-ring file (content ID made when it has none).
    void SaveToStream(platform::TStream& Stream, const crypto::ISecretKey* Password, crypto::TCipherClass CipherClass,
                      const std::string& KeyWrapOID, bool KeyValidation, int32_t Iterations, int32_t KDFScheme);

    void SetAllowPlainTextKeys(bool Value) { AllowPlainTextKeys = Value; }
    void SetCacheKeyInterfaces(bool Value) { CacheKeyInterfaces = Value; }
    void SetHoursOffsetFromGMT(double Value) { HoursOffsetFromGMT = Value; }
    void SetSessionKeyLifeSpan(double Value) { SessionKeyLifeSpan = Value; }

    struct TRingLockScope {
        explicit TRingLockScope(TPrivateKeyRing& R) : Ring(R) { Ring.Lock(); }
        ~TRingLockScope() { Ring.Unlock(); }
        TPrivateKeyRing& Ring;
    };
    void Lock() { FManagedIndexLock.Enter(); }
    void Unlock() { FManagedIndexLock.Leave(); }
    // The ring's node tree, its lengths brought up to date first.
    asn1::TASN1Struct* Value() const;

    double HoursOffsetFromGMT = 0;
    double SessionKeyLifeSpan = 1.0 / 48;
    bool AllowPlainTextKeys = true;
    bool CacheKeyInterfaces = false;
    std::string ContentID;
    bool AdminLoggedIn = false;

private:
    struct TManaged {
        platform::TRef<pubkey::TMPSecretKey> Key;
        std::string Index;
        bool ForTLS;
    };

    asn1::TASN1Struct* List(TKeyKind Kind);
    // The key record of a list item as the kind keeps it.
    asn1::TASN1Struct* RecordOf(asn1::TASN1Struct* Item, TKeyKind Kind, const std::string& KeyTypeOID);
    pubkey::IKeyHandler* Handler(TKeyKind Kind);
    // Shared by the Add*Key calls: finds or adds the entry of Identifier,
    // lets Make build a plain key object over its record, and stores it.
    int32_t StoreKeyEntry(const std::string& Identifier, bool LongTerm,
                          const std::function<platform::TRef<pubkey::TMPPrivateKey>(asn1::TASN1Struct*)>& Make);
    bool CreateKeyEntry(TKeyKind Kind, const std::function<void(asn1::TASN1Struct*, pubkey::IKeyHandler*)>& Make,
                        bool IsRSA = false);
    // A cached key of Index text and TLS flag; nil when none.
    platform::TRef<pubkey::TMPSecretKey> Cached(const std::string& Index, bool ForTLS) const;
    void Cache(pubkey::TMPSecretKey* Key, const std::string& Index, bool ForTLS);
    // Takes Info as the key-sign key's public key and its key object as the
    // verification key of the signed-encrypted handler.
    void SetAdminPublicKey(std::unique_ptr<x509::TSubjectPublicKeyInfo> Info);
    void StartSessionEntry(asn1::TASN1Struct* Item, std::string_view SessionID);
    // The master-secret index: rebuilt from the session list (a file just
    // read), and kept within its bounds (never dropping Keep).
    void IndexMasterSecrets();
    // Indexes the list again when it changed behind the index's back (a value
    // read into the ring directly, session keys of other kinds added).
    void SyncMasterSecrets();
    void TrimMasterSecrets(const asn1::TASN1Struct* Keep);
    // Deletes a session entry without recalculating the ring's lengths.
    void RemoveSessionItem(int32_t Index);
    double GMTNow() const;
    // Computes the lengths of the whole tree (every change but adding a
    // master secret or deleting a session key ends with it).
    void RecalculateLengths();

    TKeyRingOwner* FOwner;
    asn1::TASN1Struct* FPrivateKeyRing = nullptr;
    pubkey::IKeyHandlerRef FPlainTextKeyHandler;
    pubkey::IKeyHandlerRef FEncryptedKeyHandler;
    platform::TRef<pubkey::ISignedEncryptedKeyHandler> FSignedEncryptedKeyHandler;
    std::unique_ptr<x509::TSubjectPublicKeyInfo> FAdminPubl;
    std::vector<TManaged> FManaged;
    TSessionKeyIndex FSessionIndex;
    const asn1::TASN1Struct* FIndexedList = nullptr;  // the session list the index was made from
    int32_t FIndexedCount = 0;                        // and its length then
    // Set when master secrets were added or session keys deleted since the
    // ring's lengths were last computed: the session list grows to a thousand entries, and
    // walking all of them on every handshake would cost more than the
    // handshake's own arithmetic. Value() and saving compute them first.
    mutable bool FLengthsStale = false;
    platform::TCriticalSection FManagedIndexLock;
};

}  // namespace tls
