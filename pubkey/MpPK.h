#pragma once
// Public-key key objects and their handlers.
//
// Every key, private or public, is a reference-counted object of the family
// rooted in TMPPK, held through the interfaces below (platform::TRef). A
// private key's material lives in an ASN.1 key record that its key handler
// loads, stores and protects; every private-key operation runs between the
// handler's Lock and Unlock, which serialise all keys of one handler. A
// public key reads its value from a key info (a certificate's subject public
// key) before each operation and lets it go afterwards.
#include <cstdint>
#include <memory>
#include <string>

#include "asn1/Asn1.h"
#include "crypto/SecUtils.h"
#include "platform/Lock.h"
#include "platform/RefCounted.h"

namespace crypto {
class TCipher;
}

namespace pubkey {

using crypto::THashAlgorithm;

class TMPSecretKey;
class IMPPrivateKey;
class IMPPublicKey;
struct TIFPublicKey;
struct TDLPublicKeyRecord;
struct TECPublicKeyRecord;

using TASN1Ref = platform::TRef<asn1::TASN1Struct>;

// ---------------------------------------------------------------- key infos

// What a key object needs of a certificate's subject public key. Implemented
// by the certificate classes; key classes ask an info for the kind they need
// (dynamic_cast stands for the query by GUID).
class IPKPublicKeyInfo : public virtual platform::TRefCounted {
public:
    virtual std::string AlgorithmOID() = 0;
    virtual std::string PublicKeyIdentifier() = 0;
};

class IIFPublicKeyInfo : public virtual IPKPublicKeyInfo {
public:
    // False when the info holds another algorithm.
    virtual bool GetRSAKey(TIFPublicKey& Key) = 0;
    virtual bool GetRSAKeyEx(TIFPublicKey& Key, THashAlgorithm& Hash, std::string& EncodingParameters,
                             THashAlgorithm& MGFHash) = 0;
    // Write the record with the algorithm OID of its kind.
    virtual void SetRSAKey(const TIFPublicKey& Key) = 0;
    virtual void SetRSAKeyEx(const TIFPublicKey& Key, THashAlgorithm Hash, const std::string& EncodingParameters,
                             THashAlgorithm MGFHash) = 0;
};

class IDLPublicKeyInfo : public virtual IPKPublicKeyInfo {
public:
    // False when the info holds another algorithm; the record is left as it was.
    virtual bool GetDHKey(TDLPublicKeyRecord& Key) = 0;
    virtual bool GetDSAKey(TDLPublicKeyRecord& Key) = 0;
    virtual bool GetNRKey(TDLPublicKeyRecord& Key) = 0;
    virtual void SetDHKey(const TDLPublicKeyRecord& Key) = 0;
    virtual void SetDSAKey(const TDLPublicKeyRecord& Key) = 0;
    virtual void SetNRKey(const TDLPublicKeyRecord& Key) = 0;
};

class IECPublicKeyInfo : public virtual IPKPublicKeyInfo {
public:
    virtual bool GetECKey(TECPublicKeyRecord& Key) = 0;
    virtual void SetECKey(const TECPublicKeyRecord& Key) = 0;
};

// An object that a private key can sign (certificates, certificate lists,
// store files), one signing call per key family.
class ISignedObject : public virtual platform::TRefCounted {
public:
    // Signs with an rsaEncryption key and the given hash; Issuer nil: self-signed.
    virtual bool SignRSA(IMPPrivateKey* Key, THashAlgorithm Hash, ISignedObject* Issuer) = 0;
    // Signs with an RSAES-OAEP or RSASSA-PSS key.
    virtual bool SignRSAPSS(IMPPrivateKey* Key, ISignedObject* Issuer) = 0;
    // Signs with a DSA or Nyberg-Rueppel key, and with an ECDSA key; an object
    // that has no such signatures answers false.
    virtual bool SignDL(IMPPrivateKey* /*Key*/, ISignedObject* /*Issuer*/) { return false; }
    virtual bool SignEC(IMPPrivateKey* /*Key*/, ISignedObject* /*Issuer*/) { return false; }
};

using IPKPublicKeyInfoRef = platform::TRef<IPKPublicKeyInfo>;

// ---------------------------------------------------------------- key interfaces

class IMPPK : public virtual crypto::IKey {
public:
    virtual std::string GetIdentifier() = 0;
    virtual THashAlgorithm GetSignatureDigestAlg() = 0;
    virtual int32_t GetSignatureLength() = 0;
    virtual void SetSignatureDigestAlg(THashAlgorithm Value) = 0;
};

class IMPPrivateKey : public virtual IMPPK {
public:
    virtual platform::TRef<IMPPrivateKey> Clone() = 0;
    virtual bool KeyAgreement(IMPPublicKey* PeerKey, void* Out, int32_t& OutLen) = 0;
    virtual bool KeyAgreementWithInfo(IPKPublicKeyInfo* PeerInfo, void* Out, int32_t& OutLen) = 0;
    // True only when the message has exactly ExpectedLen octets.
    virtual bool Decrypt(const void* Data, int32_t DataLen, void* Out, int32_t ExpectedLen) = 0;
    virtual IPKPublicKeyInfoRef GetPublicKeyInfo() = 0;
    virtual bool GetForTLS() = 0;
    virtual void SetPublicKeyInfo(IPKPublicKeyInfo* Info) = 0;
    virtual void SetForTLS(bool Value) = 0;
    // The signature length; -1 when the key is not loaded.
    virtual int32_t SignData(const void* Data, int32_t Len, void* Signature, int32_t SigLen) = 0;
    virtual int32_t SignDigest(const void* Digest, int32_t Len, THashAlgorithm Hash, void* Signature,
                               int32_t SigLen) = 0;
    virtual bool SignSigned(ISignedObject* Object, ISignedObject* Issuer) = 0;
};

class IMPPublicKey : public virtual IMPPK {
public:
    virtual bool Encrypt(const void* Data, int32_t DataLen, void* Out, int32_t& OutLen) = 0;
    virtual bool VerifyData(const void* Data, int32_t DataLen, const void* Signature, int32_t SigLen) = 0;
    virtual bool VerifyDigest(const void* Digest, int32_t DigestLen, const void* Signature, int32_t SigLen) = 0;
};

class IMPKAPrivateKey : public virtual IMPPrivateKey {
public:
    virtual bool GetCofactorMode() = 0;
    virtual bool GetDERSignature() = 0;
    virtual THashAlgorithm GetKDFHashAlgorithm() = 0;
    virtual uint8_t GetKDF() = 0;
    virtual std::string GetKDFParameter() = 0;
    virtual void SetCofactorMode(bool Value) = 0;
    virtual void SetDERSignature(bool Value) = 0;
    virtual void SetKDFHashAlgorithm(THashAlgorithm Value) = 0;
    virtual void SetKDF(uint8_t Value) = 0;
    virtual void SetKDFParameter(const std::string& Value) = 0;
};

using IMPPrivateKeyRef = platform::TRef<IMPPrivateKey>;
using IMPPublicKeyRef = platform::TRef<IMPPublicKey>;

// ---------------------------------------------------------------- key handlers

class IKeyHandler : public virtual platform::TRefCounted {
public:
    virtual bool LoadKey(asn1::TASN1Struct* KeyStruct, TMPSecretKey* Key) = 0;
    virtual bool SaveKey(asn1::TASN1Struct* KeyStruct, TMPSecretKey* Key) = 0;
    virtual void BuildTemplate(asn1::TASN1Struct* KeyStruct) = 0;
    virtual void Lock(TMPSecretKey* Key) = 0;
    virtual void Unlock(TMPSecretKey* Key) = 0;
};
using IKeyHandlerRef = platform::TRef<IKeyHandler>;

class ISignedEncryptedKeyHandler : public virtual IKeyHandler {
public:
    virtual IMPPrivateKeyRef GetSigningKey() = 0;
    virtual IMPPublicKeyRef GetVerificationKey() = 0;
    virtual void SetSigningKey(IMPPrivateKey* Value) = 0;
    virtual void SetVerificationKey(IMPPublicKey* Value) = 0;
};

// Keeps the key in clear ASN.1 form inside the record.
class TKeyHandler : public virtual IKeyHandler {
public:
    TKeyHandler() = default;
    bool LoadKey(asn1::TASN1Struct* KeyStruct, TMPSecretKey* Key) override;
    bool SaveKey(asn1::TASN1Struct* KeyStruct, TMPSecretKey* Key) override;
    void BuildTemplate(asn1::TASN1Struct* KeyStruct) override;
    void Lock(TMPSecretKey* Key) override;
    void Unlock(TMPSecretKey* Key) override;

protected:
    platform::TCriticalSection FLock;
};

// Keeps the key wrapped (AES key wrap) under a key-encryption key: the clear
// key exists only between Lock and Unlock.
class TEncryptedKeyHandler : public TKeyHandler {
public:
    explicit TEncryptedKeyHandler(const crypto::ISecretKey* KEK);
    ~TEncryptedKeyHandler() override;
    // KEK = PasswordKDFSHA256 (the secret's octets as password, Text as salt,
    // 65536 iterations, 32 octets). The key ring passes "Wrap Label".
    static platform::TRef<TEncryptedKeyHandler> CreateFromPassword(const std::string& Text,
                                                                 const crypto::ISecretKey* Secret);
    bool LoadKey(asn1::TASN1Struct* KeyStruct, TMPSecretKey* Key) override;
    bool SaveKey(asn1::TASN1Struct* KeyStruct, TMPSecretKey* Key) override;
    void BuildTemplate(asn1::TASN1Struct* KeyStruct) override;
    void Unlock(TMPSecretKey* Key) override;

protected:
    std::unique_ptr<crypto::TCipher> FCipher;
    static crypto::ISecretKeyRef PasswordKEK(const std::string& Text, const crypto::ISecretKey* Secret);
};

// Adds a signature over each wrapped key: made with SigningKey when saved,
// checked with VerificationKey when loaded.
class TSignedEncryptedKeyHandler : public TEncryptedKeyHandler, public virtual ISignedEncryptedKeyHandler {
public:
    explicit TSignedEncryptedKeyHandler(const crypto::ISecretKey* KEK) : TEncryptedKeyHandler(KEK) {}
    static platform::TRef<TSignedEncryptedKeyHandler> CreateFromPassword(const std::string& Text,
                                                                       const crypto::ISecretKey* Secret);
    bool LoadKey(asn1::TASN1Struct* KeyStruct, TMPSecretKey* Key) override;
    bool SaveKey(asn1::TASN1Struct* KeyStruct, TMPSecretKey* Key) override;
    void BuildTemplate(asn1::TASN1Struct* KeyStruct) override;
    IMPPrivateKeyRef GetSigningKey() override { return FSigningKey; }
    IMPPublicKeyRef GetVerificationKey() override { return FVerificationKey; }
    void SetSigningKey(IMPPrivateKey* Value) override { FSigningKey = Value; }
    void SetVerificationKey(IMPPublicKey* Value) override { FVerificationKey = Value; }

private:
    IMPPrivateKeyRef FSigningKey;
    IMPPublicKeyRef FVerificationKey;
};

// ---------------------------------------------------------------- key classes

class TMPPK : public virtual IMPPK {
public:
    // IKey: AlgorithmName is GetAlgorithm.
    std::string AlgorithmName() const override;
    std::string GetIdentifier() override = 0;
    THashAlgorithm GetSignatureDigestAlg() override { return SignatureDigestAlg; }
    int32_t GetSignatureLength() override { return 0; }
    void SetSignatureDigestAlg(THashAlgorithm Value) override { SignatureDigestAlg = Value; }

    virtual void UnloadKey() { Loaded = false; }
    virtual std::string GetAlgorithm() = 0;
    virtual int32_t GetKeySize() { return 0; }

    // Destroys a key object that no interface reference holds any more; a
    // remaining reference is an assertion failure naming the count.
    static void Destroy(TMPPK* Key);

    bool Loaded = false;
    THashAlgorithm SignatureDigestAlg = crypto::haSHA1;

protected:
    TMPPK() = default;
};

class TMPSecretKey : public TMPPK {
public:
    ~TMPSecretKey() override;
    std::string GetAlgorithm() override { return Algorithm; }
    std::string GetIdentifier() override { return Identifier; }
    void SetAlgorithm(const std::string& Value) { Algorithm = Value; }
    // The key record's value node to the in-memory key and back.
    virtual bool DecodeKey(asn1::TASN1Struct* Node) = 0;
    virtual bool EncodeKey(asn1::TASN1Struct* Node) = 0;
    // Whether keys of class Other can be copied into this one.
    virtual bool IsCompatibleClass(const TMPSecretKey* Other) const = 0;

    void LockKey();
    void UnlockKey();
    // Stores the in-memory key into the record through the handler.
    bool StoreKey();
    // Copies key material from Source into Dest through Dest's handler.
    static bool AssignKey(TMPSecretKey* Dest, TMPSecretKey* Source);

    asn1::TASN1Struct* KeyStruct() const { return FKeyStruct.Get(); }
    IKeyHandler* KeyHandler() const { return FKeyHandler.Get(); }

    std::string Algorithm;
    std::string RecordIdentifier;
    std::string Identifier;

protected:
    // With a record the handler must be given too; without one a new record
    // is made and laid out by the handler (a new plain handler when none).
    TMPSecretKey(asn1::TASN1Struct* KeyStruct, IKeyHandler* KeyHandler);

private:
    TASN1Ref FKeyStruct;
    IKeyHandlerRef FKeyHandler;
};

// Holds LockKey .. UnlockKey for a scope.
class TKeyLock {
public:
    explicit TKeyLock(TMPSecretKey* Key) : FKey(Key) { FKey->LockKey(); }
    ~TKeyLock() { FKey->UnlockKey(); }
    TKeyLock(const TKeyLock&) = delete;
    TKeyLock& operator=(const TKeyLock&) = delete;

private:
    TMPSecretKey* FKey;
};

class TMPPrivateKey : public TMPSecretKey, public virtual IMPPrivateKey {
public:
    std::string GetAlgorithm() override;
    std::string GetIdentifier() override;
    void UnloadKey() override;

    IMPPrivateKeyRef Clone() override;
    bool KeyAgreement(IMPPublicKey*, void*, int32_t&) override { return false; }
    bool KeyAgreementWithInfo(IPKPublicKeyInfo*, void*, int32_t&) override { return false; }
    bool Decrypt(const void*, int32_t, void*, int32_t) override { return false; }
    IPKPublicKeyInfoRef GetPublicKeyInfo() override { return FPublicKeyInfo; }
    bool GetForTLS() override { return ForTLS; }
    void SetPublicKeyInfo(IPKPublicKeyInfo* Info) override { FPublicKeyInfo = Info; }
    void SetForTLS(bool Value) override { ForTLS = Value; }
    // Locks, runs the class's signing, unlocks; -1 when the key does not load.
    int32_t SignData(const void* Data, int32_t Len, void* Signature, int32_t SigLen) override;
    int32_t SignDigest(const void* Digest, int32_t Len, THashAlgorithm Hash, void* Signature,
                       int32_t SigLen) override;
    bool SignSigned(ISignedObject* Object, ISignedObject* Issuer) override;

    bool ForTLS = false;

protected:
    TMPPrivateKey(asn1::TASN1Struct* KeyStruct, IKeyHandler* KeyHandler) : TMPSecretKey(KeyStruct, KeyHandler) {}
    // A new, empty object of the same class (the virtual constructor without record and handler).
    virtual platform::TRef<TMPPrivateKey> NewSameClass() = 0;
    // The class's operations, run with the key locked and loaded.
    virtual int32_t DoSignData(const void* Data, int32_t Len, void* Signature, int32_t SigLen) = 0;
    virtual int32_t DoSignDigest(const void* Digest, int32_t Len, void* Signature, int32_t SigLen) = 0;
    virtual bool DoSignSigned(ISignedObject* Object, ISignedObject* Issuer) = 0;

    IPKPublicKeyInfoRef FPublicKeyInfo;
};

class TMPKAPrivateKey : public TMPPrivateKey, public virtual IMPKAPrivateKey {
public:
    bool GetCofactorMode() override { return CofactorMode; }
    bool GetDERSignature() override { return DERSignature; }
    THashAlgorithm GetKDFHashAlgorithm() override { return KDFHashAlgorithm; }
    uint8_t GetKDF() override { return KDF; }
    std::string GetKDFParameter() override { return KDFParameter; }
    void SetCofactorMode(bool Value) override { CofactorMode = Value; }
    void SetDERSignature(bool Value) override { DERSignature = Value; }
    void SetKDFHashAlgorithm(THashAlgorithm Value) override { KDFHashAlgorithm = Value; }
    void SetKDF(uint8_t Value) override { KDF = Value; }
    void SetKDFParameter(const std::string& Value) override { KDFParameter = Value; }

    bool DERSignature = true;
    std::string KDFParameter;
    THashAlgorithm KDFHashAlgorithm = crypto::haSHA1;
    uint8_t KDF = 0;
    bool CofactorMode = false;

protected:
    TMPKAPrivateKey(asn1::TASN1Struct* KeyStruct, IKeyHandler* KeyHandler)
        : TMPPrivateKey(KeyStruct, KeyHandler) {}
};

class TMPPublicKey : public TMPPK, public virtual IMPPublicKey {
public:
    std::string GetAlgorithm() override;
    std::string GetIdentifier() override;
    // Each loads the key from the info, runs the class's operation and
    // unloads it again; false when the key cannot be read.
    bool Encrypt(const void* Data, int32_t DataLen, void* Out, int32_t& OutLen) override;
    bool VerifyData(const void* Data, int32_t DataLen, const void* Signature, int32_t SigLen) override;
    bool VerifyDigest(const void* Digest, int32_t DigestLen, const void* Signature, int32_t SigLen) override;

    virtual bool DecodeKey() = 0;
    virtual bool EncodeKey() = 0;
    IPKPublicKeyInfo* PublicKeyInfo() const { return FPublicKeyInfo.Get(); }

protected:
    explicit TMPPublicKey(IPKPublicKeyInfo* Info);
    virtual bool DoEncrypt(const void*, int32_t, void*, int32_t&) { return false; }
    virtual bool DoVerifyData(const void* Data, int32_t DataLen, const void* Signature, int32_t SigLen) = 0;
    virtual bool DoVerifyDigest(const void* Digest, int32_t DigestLen, const void* Signature, int32_t SigLen) = 0;

    IPKPublicKeyInfoRef FPublicKeyInfo;

private:
    bool Prepare();
};

// The public-key object for a certificate's key by its algorithm OID (the
// classes are in MpIFKeys.h, MpDLKeys.h and MpECKeys.h); nil
// for any other algorithm (dhpublicnumber included).
IMPPublicKeyRef CreatePublicKeyFromInfo(IPKPublicKeyInfo* Info);

// Object identifiers of the key types.
inline constexpr const char* rsaEncryptionOID = "1.2.840.113549.1.1.1";
inline constexpr const char* RSAESOAEPOID = "1.2.840.113549.1.1.7";
inline constexpr const char* RSASSAPSSOID = "1.2.840.113549.1.1.10";
inline constexpr const char* IFKeyOID = "1.3.6.1.4.1.12847.4.1.1";
inline constexpr const char* DSAOID = "1.2.840.10040.4.1";
inline constexpr const char* DLKeyOID = "1.3.6.1.4.1.12847.4.1.2";
inline constexpr const char* ECPublicKeyOID = "1.2.840.10045.2.1";
inline constexpr const char* ECKeyOID = "1.3.6.1.4.1.12847.4.1.3";

}  // namespace pubkey
