#pragma once
// The certification-request module: its compiled template and the typed
// wrapper classes over requests, with the two field accessors that the
// internal server uses when it issues certificates.
#include <cstdint>
#include <string>
#include <string_view>

#include "x509/PkixExtensions.h"
#include "x509/PkixModule.h"
#include "x509/PkixSigned.h"

namespace x509 {

// The compiled module (root type CertificationRequest); nil outside start-up/shut-down.
extern TASN1Struct* ModulePKCS10;

void InitPKCS_10();
void FinalPKCS_10();
// Adds the certificate module's start-up and, after it, "pkcs-10".
void RegisterPkcs10Startup(platform::TStartupList& List);

TASN1Struct* Pkcs10Type(const char* TypeName);

inline constexpr const char* pkcs_9_at_challengePassword = "1.2.840.113549.1.9.7";
inline constexpr const char* pkcs_9_at_extensionRequest = "1.2.840.113549.1.9.14";
inline constexpr const char* id_regCtrl_regToken = "1.3.6.1.5.5.7.5.1.1";

enum TCriAttributeTypeEnum : int32_t {
    crateUndefined, crateChallengePassword, crateExtensionRequest, crateRegToken
};

// An attribute of a request: its type and its set of values.
class TCriAttribute : public TModuleRecord {
    X509_MODULE_RECORD(TCriAttribute)
    std::string GetTypeID() const { return Text(0); }
    // Also types the values that follow the identifier.
    void SetTypeID(std::string_view Value);
    int32_t ValueCount() const;
    // Value i as it stands; nil out of range.
    TASN1Struct* Value(int32_t i) const;
    // The extensions of an extension request's first value; nil for any
    // other attribute or a value that is no list of extensions.
    TExtensions* ExtensionRequest();
    // Appends a value of the attribute's type and answers its node.
    TASN1Struct* AddValue();

private:
    std::unique_ptr<TExtensions> FExtensions;
};

class TCriAttributes : public TModuleList {
    X509_MODULE_RECORD(TCriAttributes)
    TCriAttribute* Items(int32_t i) const { return static_cast<TCriAttribute*>(GetItem(i)); }
    TCriAttribute* Add() { return static_cast<TCriAttribute*>(AddItem()); }
    // The first attribute of the type; nil when none.
    TCriAttribute* Find(std::string_view Oid) const;
};

class TCertificationRequestInfo : public TModuleRecord {
    X509_MODULE_RECORD(TCertificationRequestInfo)
    asn1::TIntegerWrapper* Version() const { return Field<asn1::TIntegerWrapper>(0); }
    TRdnsequence* Subject() const { return Field<TRdnsequence>(1); }
    TSubjectPublicKeyInfo* SubjectPKInfo() const { return Field<TSubjectPublicKeyInfo>(2); }
    TCriAttributes* Attributes() const { return Field<TCriAttributes>(3); }
};

class TCertificationRequest : public TModuleRecord {
    X509_MODULE_RECORD(TCertificationRequest)
    TCertificationRequestInfo* CertificationRequestInfo() const { return Field<TCertificationRequestInfo>(0); }
    TAlgorithmIdentifier* SignatureAlgorithm() const { return Field<TAlgorithmIdentifier>(1); }
    asn1::TBitString* Signature() const { return Field<asn1::TBitString>(2); }
};

// A request that can be signed: by the key of its own subject public key
// info (a request is always its own issuer) and checked with it.
class TSignedCertificationRequest : public TSigned {
    ASN_WRAPPER_CLASS(TSignedCertificationRequest)
public:
    TSignedCertificationRequest(TASNCustomWrapper* AOwner = nullptr, TASN1Struct* ATemplate = nullptr,
                                TASN1Struct* AData = nullptr);
    TCertificationRequestInfo* CertificationRequestInfo() const { return Field<TCertificationRequestInfo>(0); }
    TSubjectPublicKeyInfo* SubjectPKInfo() const { return CertificationRequestInfo()->SubjectPKInfo(); }

    bool PrepareForIssuer(TSigned*& IssuerCert, const std::string& SignatureOID,
                          TAlgorithmID*& SignatureParams) override;
    bool SignatureAlgorithmsAgree() override { return true; }
    bool CheckIssuer(TSigned* IssuerCert) override { return IssuerCert == nullptr || IssuerCert == this; }
    IPublicKeyInfoView* PublicKeyInfoView() override { return SubjectPKInfo(); }
};

// Field wrapper 0 of a wrapper: the version of a request info, the info of a request.
asn1::TIntegerWrapper* TbsVersionField(TCertificationRequestInfo* Info);
TCertificationRequestInfo* SignedTbsField(TCertificationRequest* Request);

}  // namespace x509
