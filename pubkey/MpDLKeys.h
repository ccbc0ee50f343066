#pragma once
// DSA, Nyberg-Rueppel and Diffie-Hellman key objects: the discrete-logarithm
// records of MpDL behind the key interfaces of MpPK.
#include <cstdint>
#include <string>

#include "pubkey/MpDL.h"
#include "pubkey/MpPK.h"

namespace pubkey {

// Object identifier of Diffie-Hellman keys.
inline constexpr const char* DHOID = "1.2.840.10046.2.1";

class IMPDLPrivateKey : public virtual IMPKAPrivateKey {
public:
    virtual bool KeyAgreementWithRecord(const TDLPublicKeyRecord& Public, void* Out, int32_t& OutLen) = 0;
    // The public key of the private one (locks the key); false when it does not load.
    virtual bool GetPublicKey(TDLPublicKeyRecord& Public) = 0;
    // The key's domain, kept while the private value is unloaded.
    virtual const TDLDomain& GetDomain() = 0;
};

class TMPDLPrivateKey : public TMPKAPrivateKey, public virtual IMPDLPrivateKey {
public:
    explicit TMPDLPrivateKey(asn1::TASN1Struct* KeyStruct = nullptr, IKeyHandler* KeyHandler = nullptr)
        : TMPKAPrivateKey(KeyStruct, KeyHandler) {}
    ~TMPDLPrivateKey() override;

    // A new domain (PBits, QBits) and key pair of type KeyTypeOID (id-dsa,
    // the library's DL key for Nyberg-Rueppel, dhpublicnumber). With a
    // handler the key is stored at once ("TMPDLPrivateKey.CreateNew: Could
    // not encode key" when it cannot be).
    static platform::TRef<TMPDLPrivateKey> CreateNew(const std::string& KeyTypeOID, IPKPublicKeyInfo* PublicKeyInfo,
                                                     THashAlgorithm SignatureHash, IKeyHandler* KeyHandler,
                                                     asn1::TASN1Struct* KeyStruct, uint32_t QBits, uint32_t PBits);

    std::string GetAlgorithm() override;
    int32_t GetSignatureLength() override;
    bool DecodeKey(asn1::TASN1Struct* Node) override;
    bool EncodeKey(asn1::TASN1Struct* Node) override;
    bool IsCompatibleClass(const TMPSecretKey* Other) const override;
    void UnloadKey() override;
    void SetPublicKeyInfo(IPKPublicKeyInfo* Info) override;
    bool KeyAgreement(IMPPublicKey* PeerKey, void* Out, int32_t& OutLen) override;
    bool KeyAgreementWithInfo(IPKPublicKeyInfo* PeerInfo, void* Out, int32_t& OutLen) override;

    bool KeyAgreementWithRecord(const TDLPublicKeyRecord& Public, void* Out, int32_t& OutLen) override;
    bool GetPublicKey(TDLPublicKeyRecord& Public) override;
    const TDLDomain& GetDomain() override;

    // The in-memory record (filled between LockKey and UnlockKey).
    TDLPrivateKeyRecord& Record() { return FKey; }
    bool Generating = false;

protected:
    platform::TRef<TMPPrivateKey> NewSameClass() override;
    void Generate(const std::string& KeyTypeOID, IPKPublicKeyInfo* PublicKeyInfo, THashAlgorithm SignatureHash,
                  bool Store, uint32_t QBits, uint32_t PBits);
    int32_t DoSignData(const void* Data, int32_t Len, void* Signature, int32_t SigLen) override;
    int32_t DoSignDigest(const void* Digest, int32_t Len, void* Signature, int32_t SigLen) override;
    bool DoSignSigned(ISignedObject* Object, ISignedObject* Issuer) override;
    // Agreement with the peer's record, the key locked and loaded.
    bool Agree(const TDLPublicKeyRecord& Peer, void* Out, int32_t OutLen);
    bool Signs();

    TDLPrivateKeyRecord FKey;
    TDLDomain FDomain;
};

// Ephemeral and static Diffie-Hellman of the TLS engine: the raw shared
// secret in cofactor mode.
class TMPDLPrivateKeyTLS : public TMPDLPrivateKey {
public:
    explicit TMPDLPrivateKeyTLS(asn1::TASN1Struct* KeyStruct = nullptr, IKeyHandler* KeyHandler = nullptr);
    static platform::TRef<TMPDLPrivateKeyTLS> CreateNew(const std::string& KeyTypeOID,
                                                        IPKPublicKeyInfo* PublicKeyInfo, THashAlgorithm SignatureHash,
                                                        IKeyHandler* KeyHandler, asn1::TASN1Struct* KeyStruct,
                                                        uint32_t QBits, uint32_t PBits);
    bool IsCompatibleClass(const TMPSecretKey* Other) const override;

protected:
    platform::TRef<TMPPrivateKey> NewSameClass() override;
};

class TMPDLPublicKey : public TMPPublicKey {
public:
    explicit TMPDLPublicKey(IPKPublicKeyInfo* Info);
    ~TMPDLPublicKey() override;
    // Holds copies of the record's domain and y (not its flags); writes
    // itself into Info when one is given.
    static platform::TRef<TMPDLPublicKey> CreateFromRecord(const std::string& AlgorithmOID, IPKPublicKeyInfo* Info,
                                                           const TDLPublicKeyRecord& Record);
    std::string GetAlgorithm() override;
    bool DecodeKey() override;
    bool EncodeKey() override;
    void UnloadKey() override;

    TDLPublicKeyRecord& Record() { return FKey; }
    // DER signatures (the form the private keys make by default).
    bool DERSignature = true;

protected:
    bool DoVerifyData(const void* Data, int32_t DataLen, const void* Signature, int32_t SigLen) override;
    bool DoVerifyDigest(const void* Digest, int32_t DigestLen, const void* Signature, int32_t SigLen) override;

private:
    TDLPublicKeyRecord FKey;
    std::string FAlgorithm;
};

}  // namespace pubkey
