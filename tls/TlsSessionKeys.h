#pragma once
// Key objects for the symmetric entries of the private key ring: bulk-cipher
// keys, TLS master secrets (named by their session ID) and keyed ciphers,
// with the key handler whose record carries raw key octets. Like every key
// object they are reference-counted, hold a key record and a handler, and
// load on demand under the handler's lock; key material lives in secret keys
// that wipe themselves when released.
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "crypto/SecUtils.h"
#include "platform/SecureBytes.h"
#include "pubkey/MpPK.h"

namespace tls {

// The record of a symmetric entry: privateKeyType OBJECT, identifier OCTET
// STRING OPTIONAL, privateKeyAlg OBJECT OPTIONAL, privateKey [0] OCTET
// STRING OPTIONAL (the key octets; for key-and-IV cipher OIDs the IV follows).
class TCipherKeyHandler : public pubkey::TKeyHandler {
public:
    void BuildTemplate(asn1::TASN1Struct* KeyStruct) override;
};

// A symmetric key that is itself a secret key: reads and changes of the
// material go through the usual secret-key operations, and every change is
// written back into the key's record.
class TMPKeyData : public pubkey::TMPSecretKey, public virtual crypto::ISecretKey {
public:
    // Without a record a new one is made and shaped by the handler (a new
    // TCipherKeyHandler when none); a record needs its handler.
    explicit TMPKeyData(asn1::TASN1Struct* KeyStruct = nullptr, pubkey::IKeyHandler* KeyHandler = nullptr);
    ~TMPKeyData() override;

    void UnloadKey() override;
    std::string GetIdentifier() override;
    bool DecodeKey(asn1::TASN1Struct* Node) override;
    bool EncodeKey(asn1::TASN1Struct* Node) override;
    bool IsCompatibleClass(const pubkey::TMPSecretKey* Other) const override;
    // Sets the key type; a key-and-IV cipher OID also gives the material the
    // class's vector size and stores the key.
    void SetAlgorithm(const std::string& OID);

    // ISecretKey. KeyLen and VectorSize lock (and so load) a key that is not
    // loaded: -1 when it cannot be. Key and KeyBytes lock nothing: the
    // material, valid until the caller's UnlockKey, or nil when the key is
    // not loaded (callers read it between LockKey and UnlockKey). Changes are
    // stored, except SetLength and SetVectorSize.
    void AddTruncKeyAt(const crypto::ISecretKey* Other, int32_t Pos, uint8_t Carry) override;
    void* Key() const override;
    uint8_t* KeyBytes() const override;
    int32_t KeyLen() const override;
    int32_t VectorSize() const override;
    void SetKey(const void* Buf, int32_t Len, int32_t VectorSize) override;
    void SetKeyAt(const crypto::ISecretKey* Other, int32_t Pos) override;
    // AsBMP: each character as big-endian UTF-16 with a terminating zero unit.
    void SetKeyStr(const std::string& S, bool AsBMP) override;
    void SetKeyStrAt(const std::string& S, int32_t Pos) override;
    void SetLength(int32_t N) override;
    void SetTruncKeyAt(const crypto::ISecretKey* Other, int32_t Pos) override;
    void SetVectorSize(int32_t Value) override;
    void XORKeyAt(const crypto::ISecretKey* Other, int32_t Pos) override;

protected:
    // The material, loaded through the handler when there is none yet, else
    // an empty secret key named by the key type.
    crypto::ISecretKey& Material();
    crypto::ISecretKeyRef NewMaterial() const;
    void Store() { StoreKey(); }

    crypto::ISecretKeyRef FMaterial;
};

// A TLS master secret, named "TLS MasterSecret " followed by the session ID.
class TMPMasterSecret : public TMPKeyData {
public:
    explicit TMPMasterSecret(asn1::TASN1Struct* KeyStruct = nullptr, pubkey::IKeyHandler* KeyHandler = nullptr);
    ~TMPMasterSecret() override;
    std::string GetIdentifier() override;
    // Keeps at most 32 octets of ID.
    void SetSessionID(std::string_view ID);
    std::string_view SessionID() const { return FSessionID.view(); }

private:
    platform::TSecureBytes FSessionID;
};

// The operations of a keyed cipher held as a key. Each loads the key under
// its lock; when it cannot be loaded the Boolean operations answer false,
// numbers 0 and texts are empty, and nothing is encrypted or decrypted.
class IMPCipher : public virtual crypto::IKey {
public:
    virtual std::string CipherAlgorithmName() = 0;
    virtual int32_t BlockSize() = 0;
    // The cipher class's algorithm ordinal.
    virtual uint8_t CipherAlgorithm() = 0;
    virtual std::string CipherOID() = 0;
    virtual uint8_t Mode() = 0;
    virtual bool Decrypt(void* Buf, int32_t Count) = 0;
    virtual bool DecryptData(void* Buf, int32_t Count) = 0;
    virtual std::string DecryptString(const std::string& S) = 0;
    virtual bool DecryptDataTo(const void* Src, void* Dst, int32_t Count) = 0;
    virtual bool Encrypt(void* Buf, int32_t Count) = 0;
    virtual bool EncryptData(void* Buf, int32_t Count) = 0;
    virtual std::string EncryptString(const std::string& S) = 0;
    virtual bool EncryptDataTo(const void* Src, void* Dst, int32_t Count) = 0;
    virtual bool SetVectorBuf(const void* Buf, int32_t Count) = 0;
};
using IMPCipherRef = platform::TRef<IMPCipher>;

// A symmetric key that owns a cipher keyed from its record: privateKeyAlg
// names the cipher (catalogue of TlsCipherOids), privateKeyType its family.
class TMPCipher : public pubkey::TMPSecretKey, public virtual IMPCipher {
public:
    explicit TMPCipher(asn1::TASN1Struct* KeyStruct = nullptr, pubkey::IKeyHandler* KeyHandler = nullptr);
    ~TMPCipher() override;

    void UnloadKey() override;
    std::string GetIdentifier() override;
    bool DecodeKey(asn1::TASN1Struct* Node) override;
    // Writes the pending key (named by its cipher OID) into the record and
    // releases it; false without one or when it does not fit its OID.
    bool EncodeKey(asn1::TASN1Struct* Node) override;
    bool IsCompatibleClass(const pubkey::TMPSecretKey* Other) const override;
    // The material the next encoding writes; its algorithm name is the cipher OID.
    void SetPendingKey(crypto::ISecretKey* Key) { FPendingKey = Key; }

    std::string CipherAlgorithmName() override;
    int32_t BlockSize() override;
    uint8_t CipherAlgorithm() override;
    std::string CipherOID() override;
    uint8_t Mode() override;
    bool Decrypt(void* Buf, int32_t Count) override;
    bool DecryptData(void* Buf, int32_t Count) override;
    std::string DecryptString(const std::string& S) override;
    bool DecryptDataTo(const void* Src, void* Dst, int32_t Count) override;
    bool Encrypt(void* Buf, int32_t Count) override;
    bool EncryptData(void* Buf, int32_t Count) override;
    std::string EncryptString(const std::string& S) override;
    bool EncryptDataTo(const void* Src, void* Dst, int32_t Count) override;
    bool SetVectorBuf(const void* Buf, int32_t Count) override;

private:
    // Runs Op on the loaded cipher under the key's lock; Fallback otherwise.
    template <class T, class TOp>
    T WithCipher(T Fallback, TOp&& Op);

    std::unique_ptr<crypto::TCipher> FCipher;
    std::string FCipherOID;
    crypto::ISecretKeyRef FPendingKey;
};

// What a session was made with, kept in memory beside its master secret (the
// key ring stores only the secret): a session is resumed only under the same.
struct TTLSSessionParams {
    uint8_t SuiteHi = 0;
    uint8_t SuiteLo = 0;
    uint8_t VersionMinor = 0;
    uint8_t Compression = 0;
    bool operator==(const TTLSSessionParams&) const = default;
};

// The index of the key ring's master secrets: found by session ID without a
// search of the ring, kept oldest first so that the oldest can be dropped,
// with the bytes each entry holds. The ring keeps it in step with its list
// of session keys; the entries point at the ring's items.
class TSessionKeyIndex {
public:
    struct TEntry {
        std::string ID;
        asn1::TASN1Struct* Item = nullptr;
        size_t Bytes = 0;
        bool HasParams = false;
        TTLSSessionParams Params;
    };

    // A new entry (the newest); an entry of the same ID goes first.
    TEntry& Add(std::string_view ID, asn1::TASN1Struct* Item, size_t Bytes);
    TEntry* Find(std::string_view ID);
    // Forgets the entry of an item (nothing when it is not indexed).
    void Remove(const asn1::TASN1Struct* Item);
    void Clear();
    void Swap(TSessionKeyIndex& Other) noexcept {
        FOrder.swap(Other.FOrder);
        FByID.swap(Other.FByID);
        FByItem.swap(Other.FByItem);
        std::swap(FBytes, Other.FBytes);
    }
    // The oldest entry; nil when none.
    const TEntry* Oldest() const { return FOrder.empty() ? nullptr : &FOrder.front(); }
    size_t Count() const { return FOrder.size(); }
    size_t Bytes() const { return FBytes; }

    // What a master-secret entry of the ring costs in memory: the nodes of
    // its SessionKeyInfo value and their contents.
    static size_t EntryBytes(const asn1::TASN1Struct* Item);

private:
    using TOrder = std::list<TEntry>;
    TOrder FOrder;
    std::unordered_map<std::string, TOrder::iterator> FByID;
    std::unordered_map<const asn1::TASN1Struct*, TOrder::iterator> FByItem;
    size_t FBytes = 0;
};

}  // namespace tls
