#pragma once
// Signed objects of the certificate module: the base that signs the DER of
// a to-be-signed part and checks a signature over it, and the X.509
// certificate built on it.
#include <functional>
#include <memory>
#include <string>

#include "x509/PkixExtensions.h"

namespace x509 {

// A SEQUENCE of a to-be-signed part (field 0), an AlgorithmIdentifier (field
// 1) and a BIT STRING signature (field 2); the subclass binds the three.
// Not counted: the owner frees it; it holds one reference on itself, so key
// objects may take and drop references through ISignedObject.
class TSigned : public TPkixRecord, public virtual pubkey::ISignedObject {
    ASN_WRAPPER_CLASS(TSigned)
public:
    TSigned(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData, const char* TypeName);

    TAlgorithmIdentifier* SignatureAlgorithm() const { return Field<TAlgorithmIdentifier>(1); }
    asn1::TBitString* Signature() const { return Field<asn1::TBitString>(2); }

    // Issuer nil: the object is self-signed and checked with its own key.
    bool VerifyWithKeyInfo(TSigned* IssuerCert);
    bool Verify(IPublicKeyInfoView* KeyInfo) { return VerifySignature(KeyInfo); }

    bool SignRSA(pubkey::IMPPrivateKey* Key, THashAlgorithm Hash, pubkey::ISignedObject* Issuer) override;
    bool SignRSAPSS(pubkey::IMPPrivateKey* Key, pubkey::ISignedObject* Issuer) override;
    bool SignDL(pubkey::IMPPrivateKey* Key, pubkey::ISignedObject* Issuer) override;
    bool SignEC(pubkey::IMPPrivateKey* Key, pubkey::ISignedObject* Issuer) override;
    // The same with the issuer given as a certificate node (loaded into a
    // temporary certificate for the call); nil: self-signed.
    bool SignRSA(pubkey::IMPPrivateKey* Key, THashAlgorithm Hash, TASN1Struct* Issuer);
    bool SignRSAPSS(pubkey::IMPPrivateKey* Key, TASN1Struct* Issuer);
    bool SignDL(pubkey::IMPPrivateKey* Key, TASN1Struct* Issuer);
    bool SignEC(pubkey::IMPPrivateKey* Key, TASN1Struct* Issuer);

    // Sets the to-be-signed part up for IssuerCert (nil: the object itself)
    // and gives the wrapper of its signature parameters; false when the
    // issuer may not sign it.
    virtual bool PrepareForIssuer(TSigned*& IssuerCert, const std::string& SignatureOID,
                                  TAlgorithmID*& SignatureParams) = 0;
    virtual bool SignatureAlgorithmsAgree() = 0;
    virtual bool CheckIssuer(TSigned* IssuerCert) = 0;
    virtual bool VerifySignature(IPublicKeyInfoView* KeyInfo);
    // The object's own key view (a certificate's subject public key info); nil when it has none.
    virtual IPublicKeyInfoView* PublicKeyInfoView() { return nullptr; }

    // Hash, MGF hash and encoding (1 PKCS #1 v1.5, 2 PSS) by the signature
    // OID; another OID leaves them as they are.
    bool GetSignatureHash(THashAlgorithm& Hash, THashAlgorithm& MGFHash, uint8_t& Encoding);

private:
    // Steps common to the four signing methods; Sign produces the signature
    // octets of the to-be-signed DER (negative: failure).
    template <class F>
    bool SignWith(pubkey::ISignedObject* Issuer, const std::string& OID, bool Pss, F Sign);
    template <class F>
    bool WithNodeIssuer(TASN1Struct* Issuer, F Run);
};

// Signs the DER of a signed object through a typed copy: Der is decoded into
// a node of the module type Type, wrapped as a signed object by Wrap, and
// signed with Key for the issuer certificate node Issuer. Signed receives the
// signed DER decoded without type (the caller frees it). False, with Signed
// nil, when Der does not fit the type or the key cannot sign.
bool SignTypedCopy(const std::string& Der, TASN1Struct* Type,
                   const std::function<std::unique_ptr<TSigned>(TASN1Struct* Typed)>& Wrap, TASN1Struct* Issuer,
                   pubkey::IMPPrivateKey* Key, TASN1Struct*& Signed);

class TCertificate : public TSigned,
                     public virtual pubkey::IIFPublicKeyInfo,
                     public virtual pubkey::IDLPublicKeyInfo,
                     public virtual pubkey::IECPublicKeyInfo,
                     public virtual IPublicKeyInfoWrite {
    ASN_WRAPPER_CLASS(TCertificate)
public:
    TCertificate(TASNCustomWrapper* AOwner = nullptr, TASN1Struct* ATemplate = nullptr, TASN1Struct* AData = nullptr);

    TTbscertificate* TbsCertificate() const { return Field<TTbscertificate>(0); }
    TName* Issuer() const { return TbsCertificate()->Issuer(); }
    void SetIssuer(TName* V) { Issuer()->Assign(V); }
    asn1::TIntegerWrapper* SerialNumber() const { return TbsCertificate()->SerialNumber(); }
    void SetSerialNumber(asn1::TIntegerWrapper* V) { SerialNumber()->Assign(V); }
    TName* Subject() const { return TbsCertificate()->Subject(); }
    void SetSubject(TName* V) { Subject()->Assign(V); }
    TSubjectPublicKeyInfo* SubjectPublicKeyInfo() const { return TbsCertificate()->SubjectPublicKeyInfo(); }
    void SetSubjectPublicKeyInfo(TSubjectPublicKeyInfo* V) { SubjectPublicKeyInfo()->Assign(V); }
    TValidity* Validity() const { return TbsCertificate()->Validity(); }
    void SetValidity(TValidity* V) { Validity()->Assign(V); }
    TExtensions* Extensions() const { return TbsCertificate()->Extensions(); }
    // 1-based; only 1, 2 and 3 are stored.
    int32_t GetVersion() const;
    void SetVersion(int32_t Value);
    // The subjectKeyIdentifier octets; empty without the extension.
    std::string GetSubjectKeyIdentifier() const;

    bool PrepareForIssuer(TSigned*& IssuerCert, const std::string& SignatureOID,
                          TAlgorithmID*& SignatureParams) override;
    bool SignatureAlgorithmsAgree() override;
    bool CheckIssuer(TSigned* IssuerCert) override;
    IPublicKeyInfoView* PublicKeyInfoView() override { return SubjectPublicKeyInfo(); }

    // The key infos, forwarded to the subject public key info.
    std::string AlgorithmOID() override { return SubjectPublicKeyInfo()->AlgorithmOID(); }
    // The subjectKeyIdentifier octets, not a digest of the key.
    std::string PublicKeyIdentifier() override { return GetSubjectKeyIdentifier(); }
    bool GetRSAKey(pubkey::TIFPublicKey& Key) override { return SubjectPublicKeyInfo()->GetRSAKey(Key); }
    bool GetRSAKeyEx(pubkey::TIFPublicKey& Key, THashAlgorithm& Hash, std::string& Label,
                     THashAlgorithm& MGFHash) override {
        return SubjectPublicKeyInfo()->GetRSAKeyEx(Key, Hash, Label, MGFHash);
    }
    bool GetDHKey(pubkey::TDLPublicKeyRecord& Key) override { return SubjectPublicKeyInfo()->GetDHKey(Key); }
    bool GetDSAKey(pubkey::TDLPublicKeyRecord& Key) override { return SubjectPublicKeyInfo()->GetDSAKey(Key); }
    bool GetNRKey(pubkey::TDLPublicKeyRecord& Key) override { return SubjectPublicKeyInfo()->GetNRKey(Key); }
    bool GetECKey(pubkey::TECPublicKeyRecord& Key) override { return SubjectPublicKeyInfo()->GetECKey(Key); }
    // Each setter also stores the new key's identifier in subjectKeyIdentifier.
    void SetRSAKey(const pubkey::TIFPublicKey& Key) override;
    void SetRSAKeyEx(const pubkey::TIFPublicKey& Key, THashAlgorithm Hash, const std::string& Label,
                     THashAlgorithm MGFHash) override;
    void SetDHKey(const pubkey::TDLPublicKeyRecord& Key) override;
    void SetDSAKey(const pubkey::TDLPublicKeyRecord& Key) override;
    void SetNRKey(const pubkey::TDLPublicKeyRecord& Key) override;
    void SetECKey(const pubkey::TECPublicKeyRecord& Key) override;

private:
    void StoreKeyIdentifier();
};

}  // namespace x509
