#pragma once
// RSA and Rabin-Williams key objects: the integer-factorisation records of
// MpIF behind the key interfaces of MpPK.
#include <cstdint>
#include <string>

#include "pubkey/MpIF.h"
#include "pubkey/MpPK.h"

namespace pubkey {

class IMPIFPrivateKey : public virtual IMPPrivateKey {
public:
    virtual THashAlgorithm GetHashAlgorithm() = 0;
    virtual TIFExternalKeyClass GetExternalKeyClass() = 0;
    virtual THashAlgorithm GetMGFHashAlgorithm() = 0;
    virtual std::string GetEncodingParameters() = 0;
    // The public key of the private one (locks the key); false when it does not load.
    virtual bool GetPublicKey(TIFPublicKey& Public) = 0;
    virtual void SetHashAlgorithm(THashAlgorithm Value) = 0;
    virtual void SetMGFHashAlgorithm(THashAlgorithm Value) = 0;
    virtual void SetExternalKeyClass(TIFExternalKeyClass Value) = 0;
    virtual void SetEncodingParameters(const std::string& Value) = 0;
    virtual bool MatchesPublicKey(const TIFPublicKey& Public) = 0;
};

class TMPIFPrivateKey : public TMPPrivateKey, public virtual IMPIFPrivateKey {
public:
    explicit TMPIFPrivateKey(asn1::TASN1Struct* KeyStruct = nullptr, IKeyHandler* KeyHandler = nullptr)
        : TMPPrivateKey(KeyStruct, KeyHandler) {}
    ~TMPIFPrivateKey() override;

    // A new key of Bits bits in the CRT representation: Rabin-Williams for the
    // library's IF key type, RSA otherwise. With a handler the key is stored
    // at once ("TMPIFPrivateKey.CreateNew: Could not encode key" when it
    // cannot be).
    static platform::TRef<TMPIFPrivateKey> CreateNew(const std::string& KeyTypeOID, uint32_t Bits, bool ExactHalves,
                                                     IPKPublicKeyInfo* PublicKeyInfo, THashAlgorithm SignatureHash,
                                                     IKeyHandler* KeyHandler = nullptr,
                                                     asn1::TASN1Struct* KeyStruct = nullptr);

    std::string GetAlgorithm() override;
    int32_t GetKeySize() override;
    int32_t GetSignatureLength() override { return (GetKeySize() + 7) / 8; }
    bool DecodeKey(asn1::TASN1Struct* Node) override;
    bool EncodeKey(asn1::TASN1Struct* Node) override;
    bool IsCompatibleClass(const TMPSecretKey* Other) const override;
    void UnloadKey() override;
    void SetPublicKeyInfo(IPKPublicKeyInfo* Info) override;
    bool Decrypt(const void* Data, int32_t DataLen, void* Out, int32_t ExpectedLen) override;

    // 0 EME1, 1 PKCS #1 v1.5, 2 none.
    virtual uint8_t EncryptionScheme();
    // 1 EMSA3 (PKCS #1 v1.5) for rsaEncryption keys, else 2 EMSA4.
    virtual uint8_t SignatureScheme();

    // PKCS #1 RSAPrivateKey of the key into Struct (replaced by a new node).
    bool ExportRSAPrivateKey(asn1::TASN1Struct*& Struct, bool KeepLocked);

    THashAlgorithm GetHashAlgorithm() override { return HashAlgorithm; }
    TIFExternalKeyClass GetExternalKeyClass() override { return ExternalKeyClass; }
    THashAlgorithm GetMGFHashAlgorithm() override { return MGFHashAlgorithm; }
    std::string GetEncodingParameters() override { return EncodingParameters; }
    bool GetPublicKey(TIFPublicKey& Public) override;
    void SetHashAlgorithm(THashAlgorithm Value) override { HashAlgorithm = Value; }
    void SetMGFHashAlgorithm(THashAlgorithm Value) override { MGFHashAlgorithm = Value; }
    void SetExternalKeyClass(TIFExternalKeyClass Value) override { ExternalKeyClass = Value; }
    void SetEncodingParameters(const std::string& Value) override { EncodingParameters = Value; }
    bool MatchesPublicKey(const TIFPublicKey& Public) override;

    // The in-memory record (filled between LockKey and UnlockKey).
    TIFPrivateKey& Record() { return FKey; }

    THashAlgorithm MGFHashAlgorithm = crypto::haSHA1;
    TIFExternalKeyClass ExternalKeyClass = nullptr;
    int32_t KeySize = 0;
    THashAlgorithm HashAlgorithm = crypto::haSHA1;
    std::string EncodingParameters;
    bool Generating = false;

protected:
    platform::TRef<TMPPrivateKey> NewSameClass() override;
    void CopySettings(TMPIFPrivateKey& To) const;
    // The body of CreateNew on a new object.
    void Generate(const std::string& KeyTypeOID, uint32_t Bits, bool ExactHalves, IPKPublicKeyInfo* PublicKeyInfo,
                  THashAlgorithm SignatureHash, bool Store);
    int32_t DoSignData(const void* Data, int32_t Len, void* Signature, int32_t SigLen) override;
    int32_t DoSignDigest(const void* Digest, int32_t Len, void* Signature, int32_t SigLen) override;
    bool DoSignSigned(ISignedObject* Object, ISignedObject* Issuer) override;

    TIFPrivateKey FKey;
};

// Signs with the TLS block (MD5 and SHA-1 digests).
class TMPIFPrivateKeyTLS : public TMPIFPrivateKey {
public:
    explicit TMPIFPrivateKeyTLS(asn1::TASN1Struct* KeyStruct = nullptr, IKeyHandler* KeyHandler = nullptr)
        : TMPIFPrivateKey(KeyStruct, KeyHandler) {}
    static platform::TRef<TMPIFPrivateKeyTLS> CreateNew(const std::string& KeyTypeOID, uint32_t Bits,
                                                        bool ExactHalves, IPKPublicKeyInfo* PublicKeyInfo,
                                                        THashAlgorithm SignatureHash,
                                                        IKeyHandler* KeyHandler = nullptr,
                                                        asn1::TASN1Struct* KeyStruct = nullptr);
    uint8_t SignatureScheme() override { return ssTLS; }
    bool IsCompatibleClass(const TMPSecretKey* Other) const override;

protected:
    platform::TRef<TMPPrivateKey> NewSameClass() override;
};

class TMPIFPublicKey : public TMPPublicKey {
public:
    explicit TMPIFPublicKey(IPKPublicKeyInfo* Info) : TMPPublicKey(Info) {}
    bool DecodeKey() override;
    bool EncodeKey() override;
    void UnloadKey() override;
    int32_t GetSignatureLength() override;

    TIFPublicKey& Record() { return FKey; }
    THashAlgorithm MGFHashAlgorithm = crypto::haSHA1;
    std::string EncodingParameters;

protected:
    bool DoEncrypt(const void* Data, int32_t DataLen, void* Out, int32_t& OutLen) override;
    bool DoVerifyData(const void* Data, int32_t DataLen, const void* Signature, int32_t SigLen) override;
    bool DoVerifyDigest(const void* Digest, int32_t DigestLen, const void* Signature, int32_t SigLen) override;

private:
    TIFPublicKey FKey;
};

}  // namespace pubkey
