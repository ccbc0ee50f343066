#pragma once
// Elliptic-curve key objects (ECDSA, ECNR, ECDH): the records of MpEC behind
// the key interfaces of MpPK, stored with a named curve or explicit curve
// parameters.
#include <cstdint>
#include <string>

#include "pubkey/MpEC.h"
#include "pubkey/MpPK.h"

namespace pubkey {

class IMPECPrivateKey : public virtual IMPKAPrivateKey {
public:
    // The key's curve, kept while the private value is unloaded.
    virtual const mpint::TECCurve& GetCurve() = 0;
    virtual bool KeyAgreementWithRecord(const TECPublicKeyRecord& Public, void* Out, int32_t& OutLen) = 0;
    // The public key of the private one (locks the key); false when it does not load.
    virtual bool GetPublicKey(TECPublicKeyRecord& Public) = 0;
};

class TMPECPrivateKey : public TMPKAPrivateKey, public virtual IMPECPrivateKey {
public:
    explicit TMPECPrivateKey(asn1::TASN1Struct* KeyStruct = nullptr, IKeyHandler* KeyHandler = nullptr)
        : TMPKAPrivateKey(KeyStruct, KeyHandler) {}
    ~TMPECPrivateKey() override;

    // A new key pair on the named curve CurveOID (a curve outside the table
    // is an assertion failure) of type id-ecPublicKey or the library's EC key
    // (Nyberg-Rueppel). With a handler the key is stored at once
    // ("TMPECPrivateKey.CreateNew: Could not encode key" when it cannot be).
    static platform::TRef<TMPECPrivateKey> CreateNew(const std::string& KeyTypeOID, IPKPublicKeyInfo* PublicKeyInfo,
                                                     THashAlgorithm SignatureHash, IKeyHandler* KeyHandler,
                                                     asn1::TASN1Struct* KeyStruct, const std::string& CurveOID);

    std::string GetAlgorithm() override;
    int32_t GetSignatureLength() override;
    bool DecodeKey(asn1::TASN1Struct* Node) override;
    bool EncodeKey(asn1::TASN1Struct* Node) override;
    bool IsCompatibleClass(const TMPSecretKey* Other) const override;
    void UnloadKey() override;
    void SetPublicKeyInfo(IPKPublicKeyInfo* Info) override;
    bool KeyAgreement(IMPPublicKey* PeerKey, void* Out, int32_t& OutLen) override;
    bool KeyAgreementWithInfo(IPKPublicKeyInfo* PeerInfo, void* Out, int32_t& OutLen) override;

    const mpint::TECCurve& GetCurve() override;
    bool KeyAgreementWithRecord(const TECPublicKeyRecord& Public, void* Out, int32_t& OutLen) override;
    bool GetPublicKey(TECPublicKeyRecord& Public) override;

    // The in-memory record (filled between LockKey and UnlockKey).
    TECPrivateKeyRecord& Record() { return FKey; }
    bool Generating = false;

protected:
    platform::TRef<TMPPrivateKey> NewSameClass() override;
    int32_t DoSignData(const void* Data, int32_t Len, void* Signature, int32_t SigLen) override;
    int32_t DoSignDigest(const void* Digest, int32_t Len, void* Signature, int32_t SigLen) override;
    bool DoSignSigned(ISignedObject* Object, ISignedObject* Issuer) override;
    // Agreement with the peer's record, the key locked.
    bool Agree(const TECPublicKeyRecord& Peer, void* Out, int32_t OutLen);

    TECPrivateKeyRecord FKey;
    mpint::TECCurve FCurve;
};

class TMPECPublicKey : public TMPPublicKey {
public:
    explicit TMPECPublicKey(IPKPublicKeyInfo* Info);
    ~TMPECPublicKey() override;
    // Holds copies of the record's point, curve, kind and scheme; writes
    // itself into Info when one is given.
    static platform::TRef<TMPECPublicKey> CreateFromRecord(const std::string& AlgorithmOID, IPKPublicKeyInfo* Info,
                                                           const TECPublicKeyRecord& Record);
    std::string GetAlgorithm() override;
    bool DecodeKey() override;
    bool EncodeKey() override;
    void UnloadKey() override;

    TECPublicKeyRecord& Record() { return FKey; }
    // DER signatures (the form the private keys make by default).
    bool DERSignature = true;

protected:
    bool DoVerifyData(const void* Data, int32_t DataLen, const void* Signature, int32_t SigLen) override;
    bool DoVerifyDigest(const void* Digest, int32_t DigestLen, const void* Signature, int32_t SigLen) override;

private:
    TECPublicKeyRecord FKey;
    std::string FAlgorithm;
};

}  // namespace pubkey
