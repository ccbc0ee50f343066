#pragma once
// The subject public key info of a certificate: the wrapper of the module's
// SubjectPublicKeyInfo and the bridge between certificates and key objects.
// It reads the key into the in-memory key records of the public-key
// algorithms (RSA, Diffie-Hellman, DSA, Nyberg-Rueppel, elliptic curves) and
// writes such records back as algorithm identifier, parameters and key bits.
#include <string>

#include "pubkey/MpDL.h"
#include "pubkey/MpEC.h"
#include "pubkey/MpIF.h"
#include "pubkey/MpPK.h"
#include "x509/PkixCert.h"

namespace x509 {

using crypto::THashAlgorithm;

// Views a key without knowing its kind.
class IPublicKeyInfoView : public virtual pubkey::IPKPublicKeyInfo {
public:
    virtual TAlgorithmIdentifier* Algorithm() const = 0;
    virtual bool GetRSAKey(pubkey::TIFPublicKey& Key) = 0;
    virtual bool GetRSAKeyEx(pubkey::TIFPublicKey& Key, THashAlgorithm& Hash, std::string& Label,
                             THashAlgorithm& MGFHash) = 0;
    virtual bool GetDHKey(pubkey::TDLPublicKeyRecord& Key) = 0;
    virtual bool GetDSAKey(pubkey::TDLPublicKeyRecord& Key) = 0;
    virtual bool GetECKey(pubkey::TECPublicKeyRecord& Key) = 0;
};

// Writes a key of any kind.
class IPublicKeyInfoWrite : public virtual platform::TRefCounted {
public:
    virtual void SetRSAKey(const pubkey::TIFPublicKey& Key) = 0;
    virtual void SetRSAKeyEx(const pubkey::TIFPublicKey& Key, THashAlgorithm Hash, const std::string& Label,
                             THashAlgorithm MGFHash) = 0;
    virtual void SetDHKey(const pubkey::TDLPublicKeyRecord& Key) = 0;
    virtual void SetDSAKey(const pubkey::TDLPublicKeyRecord& Key) = 0;
    virtual void SetECKey(const pubkey::TECPublicKeyRecord& Key) = 0;
};

class IPublicKeyInfoEdit : public virtual IPublicKeyInfoView, public virtual IPublicKeyInfoWrite {};

// Not counted: the owner (a certificate's wrapper, or whoever made it) frees
// it. The object holds one reference on itself from construction, so the
// references that key objects take and drop never destroy it.
class TSubjectPublicKeyInfo : public TPkixRecord,
                              public virtual pubkey::IIFPublicKeyInfo,
                              public virtual pubkey::IDLPublicKeyInfo,
                              public virtual pubkey::IECPublicKeyInfo,
                              public virtual IPublicKeyInfoEdit {
    ASN_WRAPPER_CLASS(TSubjectPublicKeyInfo)
public:
    TSubjectPublicKeyInfo(TASNCustomWrapper* AOwner = nullptr, TASN1Struct* ATemplate = nullptr,
                          TASN1Struct* AData = nullptr);
    // A copy of the subject public key info of a certificate node (not shared
    // with it); an assertion failure when the node has none.
    static std::unique_ptr<TSubjectPublicKeyInfo> CreateFromCert(TASN1Struct* CertNode);

    TAlgorithmIdentifier* Algorithm() const override { return Field<TAlgorithmIdentifier>(0); }
    TEncapsulatedPublicKey* SubjectPublicKey() const { return Field<TEncapsulatedPublicKey>(1); }

    std::string AlgorithmOID() override;
    // SHA-1 of the subjectPublicKey's value octets (without the unused-bits octet).
    std::string PublicKeyIdentifier() override;

    bool GetRSAKey(pubkey::TIFPublicKey& Key) override;
    bool GetRSAKeyEx(pubkey::TIFPublicKey& Key, THashAlgorithm& Hash, std::string& Label,
                     THashAlgorithm& MGFHash) override;
    bool GetDHKey(pubkey::TDLPublicKeyRecord& Key) override;
    bool GetDSAKey(pubkey::TDLPublicKeyRecord& Key) override;
    bool GetNRKey(pubkey::TDLPublicKeyRecord& Key) override;
    // Named curves of the table and explicit prime-field parameters.
    bool GetECKey(pubkey::TECPublicKeyRecord& Key) override;

    void SetRSAKey(const pubkey::TIFPublicKey& Key) override;
    void SetRSAKeyEx(const pubkey::TIFPublicKey& Key, THashAlgorithm Hash, const std::string& Label,
                     THashAlgorithm MGFHash) override;
    void SetDHKey(const pubkey::TDLPublicKeyRecord& Key) override;
    void SetDSAKey(const pubkey::TDLPublicKeyRecord& Key) override;
    void SetNRKey(const pubkey::TDLPublicKeyRecord& Key) override;
    // Named curves only: another curve raises "Selected elliptic curve not supported".
    void SetECKey(const pubkey::TECPublicKeyRecord& Key) override;

private:
    bool GetDLKey(int32_t Choice, pubkey::TDLPublicKeyRecord& Key);
    void SetDLKey(int32_t Choice, const pubkey::TDLPublicKeyRecord& Key);
    // Drops the kept encoding before a change.
    void Changing();
};

}  // namespace x509
