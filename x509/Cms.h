#pragma once
// The cryptographic message syntax module: its compiled template, kept from
// start-up to shut-down, the ContentInfo prototypes of the content types, the
// content-type ordinals, the check that a node is a ContentInfo of an allowed
// type, and the typed wrapper classes over the module's main types.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "x509/PkixModule.h"

namespace x509 {

// The compiled module (root type ContentInfo); nil outside start-up/shut-down.
extern TASN1Struct* ModuleCMS;

// Counted: the first call loads the module and builds the prototypes, the
// matching last release frees them.
void InitCMS();
void FinalCMS();
// Adds the certificate and revocation-list modules' start-ups and, after
// them, "cms".
void RegisterCmsStartup(platform::TStartupList& List);

// The module's declaration of TypeName; asserts that the module was loaded.
TASN1Struct* CmsType(const char* TypeName);

// The content-type ordinals.
enum TContentTypeOrdinal : int32_t {
    ctoUnknown = 0, ctoData = 1, ctoSignedData = 2, ctoEnvelopedData = 3, ctoSignedAndEnvelopedData = 4,
    ctoDigestedData = 5, ctoEncryptedData = 6, ctoAuthenticatedData = 7, ctoIndirectData = 8
};
// A set of ordinals: bit n for ordinal n.
using TContentTypes = uint32_t;
constexpr TContentTypes ContentTypeBit(int32_t Ordinal) { return Ordinal >= 0 && Ordinal < 32 ? 1u << Ordinal : 0; }
// Ordinals 1 to 8.
inline constexpr TContentTypes kAllContentTypes = 0x1FE;

inline constexpr const char* id_data = "1.2.840.113549.1.7.1";
inline constexpr const char* id_signedData = "1.2.840.113549.1.7.2";
inline constexpr const char* id_envelopedData = "1.2.840.113549.1.7.3";
inline constexpr const char* id_signedAndEnvelopedData = "1.2.840.113549.1.7.4";
inline constexpr const char* id_digestedData = "1.2.840.113549.1.7.5";
inline constexpr const char* id_encryptedData = "1.2.840.113549.1.7.6";
inline constexpr const char* id_ct_authData = "1.2.840.113549.1.9.16.1.2";
inline constexpr const char* id_indirectData = "1.3.6.1.4.1.311.2.1.4";

// The ordinal of a content-type identifier (dotted text); false and 0 for
// any identifier that is not a known content type.
bool ContentTypeToOrdinal(std::string_view Oid, int32_t& Ordinal);

// The prototype ContentInfo of ordinals 1 to 7 (contentType preset); nil
// for any other ordinal or before start-up.
TASN1Struct* ContentInfoPrototype(int32_t Ordinal);

// Each makes Node (created when nil) a copy of its prototype, with change
// notifications suppressed. NewSignedData also sets version 1 and the
// encapsulated content type id-data, and keeps the encodings of decoded fields.
void NewData(TASN1Struct*& Node);
void NewSignedData(TASN1Struct*& Node);
void NewDigestedData(TASN1Struct*& Node);
void NewEncryptedData(TASN1Struct*& Node);

// Whether Node is a ContentInfo whose content type is in Allowed; Ordinal is
// its content type (0 when none is found). An untyped ContentInfo of an
// allowed type is typed: a node without owner is replaced (Node then refers
// to the new one and the old is released), an owned node gets the typed value.
bool CheckContentInfo(TASN1Struct*& Node, int32_t& Ordinal, TContentTypes Allowed);

// ---- typed wrappers ----

// The module's bases.
using TCmsRecord = TModuleRecord;
using TCmsList = TModuleList;
using TCmsChoice = TModuleChoice;

// An attribute of any of the attribute sets: its type and its values.
class TCmsAttribute : public TCmsRecord {
    X509_MODULE_RECORD(TCmsAttribute)
    // Empty when the attribute does not start with an identifier.
    std::string GetAttrType() const;
    int32_t ValueCount() const;
    // Value i as it stands (an element of attrValues); nil out of range.
    TASN1Struct* Value(int32_t i) const;
};

class TCmsAttributes : public TCmsList {
    X509_MODULE_RECORD(TCmsAttributes)
    TCmsAttribute* Items(int32_t i) const { return static_cast<TCmsAttribute*>(GetItem(i)); }
    TCmsAttribute* Add() { return static_cast<TCmsAttribute*>(AddItem()); }
    // The first attribute of the type; nil when none.
    TCmsAttribute* Find(std::string_view Oid) const;
};

// The algorithm identifiers of the module whose parameters are open types.
class TCmsAlgorithmIdentifier : public TCmsRecord {
    X509_MODULE_RECORD(TCmsAlgorithmIdentifier)
    std::string GetAlgorithm() const { return Text(0); }
    void SetAlgorithm(std::string_view Value) { SetText(0, Value); }
    // The parameters as they stand; nil when absent.
    TASN1Struct* Parameters() const;

protected:
    TCmsAlgorithmIdentifier(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData,
                            const TCompiledModule* Module, const char* TypeName);
};

class TSignatureAlgorithmIdentifier : public TCmsAlgorithmIdentifier {
    X509_MODULE_RECORD(TSignatureAlgorithmIdentifier)
};

class TIssuerAndSerialNumber : public TCmsRecord {
    X509_MODULE_RECORD(TIssuerAndSerialNumber)
    TName* Issuer() const { return Field<TName>(0); }
    asn1::TIntegerWrapper* SerialNumber() const { return Field<asn1::TIntegerWrapper>(1); }
};

enum TSignerIdentifierEnum : int32_t { sieUndefined, sieIssuerAndSerialNumber, sieSubjectKeyIdentifier };

class TSignerIdentifier : public TCmsChoice {
    X509_MODULE_RECORD(TSignerIdentifier)
    TIssuerAndSerialNumber* AsIssuerAndSerialNumber() const { return Selected<TIssuerAndSerialNumber>(); }
    asn1::TOctetString* AsSubjectKeyIdentifier() const { return Selected<asn1::TOctetString>(); }
};

class TSignerInfo : public TCmsRecord {
    X509_MODULE_RECORD(TSignerInfo)
    asn1::TIntegerWrapper* Version() const { return Field<asn1::TIntegerWrapper>(0); }
    TSignerIdentifier* Sid() const { return Field<TSignerIdentifier>(1); }
    TDigestAlgorithmIdentifier* DigestAlgorithm() const { return Field<TDigestAlgorithmIdentifier>(2); }
    TCmsAttributes* SignedAttrs() const { return Field<TCmsAttributes>(3); }
    TCmsAlgorithmIdentifier* SignatureAlgorithm() const { return Field<TCmsAlgorithmIdentifier>(4); }
    asn1::TOctetString* Signature() const { return Field<asn1::TOctetString>(5); }
    TCmsAttributes* UnsignedAttrs() const { return Field<TCmsAttributes>(6); }
};

class TSignerInfos : public TCmsList {
    X509_MODULE_RECORD(TSignerInfos)
    TSignerInfo* Items(int32_t i) const { return static_cast<TSignerInfo*>(GetItem(i)); }
    TSignerInfo* Add() { return static_cast<TSignerInfo*>(AddItem()); }
};

class TDigestAlgorithmIdentifiers : public TCmsList {
    X509_MODULE_RECORD(TDigestAlgorithmIdentifiers)
    TDigestAlgorithmIdentifier* Items(int32_t i) const { return static_cast<TDigestAlgorithmIdentifier*>(GetItem(i)); }
    TDigestAlgorithmIdentifier* Add() { return static_cast<TDigestAlgorithmIdentifier*>(AddItem()); }
};

class TEncapsulatedContentInfo : public TCmsRecord {
    X509_MODULE_RECORD(TEncapsulatedContentInfo)
    std::string GetEContentType() const { return Text(0); }
    void SetEContentType(std::string_view Value) { SetText(0, Value); }
    asn1::TOctetString* EContent() const { return Field<asn1::TOctetString>(1); }
};

// The certificates of a certificate set: each element as it stands (a
// Certificate, or an extended certificate under its tag).
class TCertificateSet : public TCmsList {
    X509_MODULE_RECORD(TCertificateSet)
    TASN1Struct* Certificate(int32_t i) const { return GetItem(i)->DataNode; }
};

// The CRLs of a set, each as it stands.
class TCertificateRevocationLists : public TCmsList {
    X509_MODULE_RECORD(TCertificateRevocationLists)
    TASN1Struct* Crl(int32_t i) const { return GetItem(i)->DataNode; }
};

class TSignedData : public TCmsRecord {
    X509_MODULE_RECORD(TSignedData)
    asn1::TIntegerWrapper* Version() const { return Field<asn1::TIntegerWrapper>(0); }
    TDigestAlgorithmIdentifiers* DigestAlgorithms() const { return Field<TDigestAlgorithmIdentifiers>(1); }
    TEncapsulatedContentInfo* EncapContentInfo() const { return Field<TEncapsulatedContentInfo>(2); }
    TCertificateSet* Certificates() const { return Field<TCertificateSet>(3); }
    TCertificateRevocationLists* Crls() const { return Field<TCertificateRevocationLists>(4); }
    TSignerInfos* SignerInfos() const { return Field<TSignerInfos>(5); }
};

class TKeyEncryptionAlgorithmIdentifier : public TCmsAlgorithmIdentifier {
    X509_MODULE_RECORD(TKeyEncryptionAlgorithmIdentifier)
};

class TContentEncryptionAlgorithmIdentifier : public TCmsAlgorithmIdentifier {
    X509_MODULE_RECORD(TContentEncryptionAlgorithmIdentifier)
};

class TRecipientIdentifier : public TCmsChoice {
    X509_MODULE_RECORD(TRecipientIdentifier)
    TIssuerAndSerialNumber* AsIssuerAndSerialNumber() const { return Selected<TIssuerAndSerialNumber>(); }
    asn1::TOctetString* AsSubjectKeyIdentifier() const { return Selected<asn1::TOctetString>(); }
};

class TKeyTransRecipientInfo : public TCmsRecord {
    X509_MODULE_RECORD(TKeyTransRecipientInfo)
    asn1::TIntegerWrapper* Version() const { return Field<asn1::TIntegerWrapper>(0); }
    TRecipientIdentifier* Rid() const { return Field<TRecipientIdentifier>(1); }
    TKeyEncryptionAlgorithmIdentifier* KeyEncryptionAlgorithm() const {
        return Field<TKeyEncryptionAlgorithmIdentifier>(2);
    }
    asn1::TOctetString* EncryptedKey() const { return Field<asn1::TOctetString>(3); }
};

enum TRecipientInfoEnum : int32_t { rieUndefined, rieKtri, rieKari, rieKekri };

class TRecipientInfo : public TCmsChoice {
    X509_MODULE_RECORD(TRecipientInfo)
    TKeyTransRecipientInfo* AsKtri() const { return Selected<TKeyTransRecipientInfo>(); }
};

class TRecipientInfos : public TCmsList {
    X509_MODULE_RECORD(TRecipientInfos)
    TRecipientInfo* Items(int32_t i) const { return static_cast<TRecipientInfo*>(GetItem(i)); }
    TRecipientInfo* Add() { return static_cast<TRecipientInfo*>(AddItem()); }
};

class TEncryptedContentInfo : public TCmsRecord {
    X509_MODULE_RECORD(TEncryptedContentInfo)
    std::string GetContentType() const { return Text(0); }
    void SetContentType(std::string_view Value) { SetText(0, Value); }
    TContentEncryptionAlgorithmIdentifier* ContentEncryptionAlgorithm() const {
        return Field<TContentEncryptionAlgorithmIdentifier>(1);
    }
    asn1::TOctetString* EncryptedContent() const { return Field<asn1::TOctetString>(2); }
};

class TOriginatorInfo : public TCmsRecord {
    X509_MODULE_RECORD(TOriginatorInfo)
    TCertificateSet* Certs() const { return Field<TCertificateSet>(0); }
    TCertificateRevocationLists* Crls() const { return Field<TCertificateRevocationLists>(1); }
};

class TEnvelopedData : public TCmsRecord {
    X509_MODULE_RECORD(TEnvelopedData)
    asn1::TIntegerWrapper* Version() const { return Field<asn1::TIntegerWrapper>(0); }
    TOriginatorInfo* OriginatorInfo() const { return Field<TOriginatorInfo>(1); }
    TRecipientInfos* RecipientInfos() const { return Field<TRecipientInfos>(2); }
    TEncryptedContentInfo* EncryptedContentInfo() const { return Field<TEncryptedContentInfo>(3); }
    TCmsAttributes* UnprotectedAttrs() const { return Field<TCmsAttributes>(4); }
};

class TDigestedData : public TCmsRecord {
    X509_MODULE_RECORD(TDigestedData)
    asn1::TIntegerWrapper* Version() const { return Field<asn1::TIntegerWrapper>(0); }
    TDigestAlgorithmIdentifier* DigestAlgorithm() const { return Field<TDigestAlgorithmIdentifier>(1); }
    TEncapsulatedContentInfo* EncapContentInfo() const { return Field<TEncapsulatedContentInfo>(2); }
    asn1::TOctetString* Digest() const { return Field<asn1::TOctetString>(3); }
};

class TEncryptedData : public TCmsRecord {
    X509_MODULE_RECORD(TEncryptedData)
    asn1::TIntegerWrapper* Version() const { return Field<asn1::TIntegerWrapper>(0); }
    TEncryptedContentInfo* EncryptedContentInfo() const { return Field<TEncryptedContentInfo>(1); }
    TCmsAttributes* UnprotectedAttrs() const { return Field<TCmsAttributes>(2); }
};

// The content of a ContentInfo, selected by its content type.
class TContent : public TCmsChoice {
    X509_MODULE_RECORD(TContent)
    asn1::TOctetString* AsData() const { return Selected<asn1::TOctetString>(); }
    TSignedData* AsSignedData() const { return Selected<TSignedData>(); }
    TEnvelopedData* AsEnvelopedData() const { return Selected<TEnvelopedData>(); }
    TDigestedData* AsDigestedData() const { return Selected<TDigestedData>(); }
    TEncryptedData* AsEncryptedData() const { return Selected<TEncryptedData>(); }
};

class TContentInfo : public TCmsRecord {
    X509_MODULE_RECORD(TContentInfo)
    std::string GetContentType() const { return Text(0); }
    void SetContentType(std::string_view Value);
    TContent* Content() const { return Field<TContent>(1); }
};


}  // namespace x509
