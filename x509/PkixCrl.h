#pragma once
// The revocation-list module: its compiled template, kept from start-up to
// shut-down, and the typed wrapper classes over certificate lists, their
// entries and the extensions of both.
#include <cstdint>
#include <string>

#include "x509/PkixModule.h"
#include "x509/PkixSigned.h"

namespace x509 {

// The compiled module (root type CertificateList); nil outside start-up/shut-down.
extern TASN1Struct* ModulePKIXCRL;

// Counted: the first call loads the module, the matching last release frees it.
void InitPKIX_CRL();
void FinalPKIX_CRL();
// Adds the certificate module's start-up and, after it, "pkix-crl".
void RegisterCrlStartup(platform::TStartupList& List);

// The module's declaration of TypeName; asserts that the module was loaded.
TASN1Struct* PkixCrlType(const char* TypeName);

enum TEntryExtnValueEnum : int32_t {
    eeveUndefined, eeveIdCeReasonCode, eeveIdCeInstructionCode, eeveIdCeInvalidityDate, eeveIdCeCertificateIssuer
};
enum TCrlextnValueEnum : int32_t {
    cveUndefined, cveIdCeAuthorityKeyIdentifier, cveIdCeIssuerAltName, cveIdCeCRLNumber, cveIdCeDeltaCRLIndicator,
    cveIdCeIssuingDistributionPoint
};

// The value of an entry extension, chosen by the extension's identifier.
class TEntryExtnValue : public TModuleChoice {
    X509_MODULE_RECORD(TEntryExtnValue)
    asn1::TEnumeratedWrapper* AsIdCeReasonCode() const { return Selected<asn1::TEnumeratedWrapper>(); }
    // The hold instruction as dotted text.
    asn1::TStringWrapper* AsIdCeInstructionCode() const { return Selected<asn1::TStringWrapper>(); }
    asn1::TGeneralizedTime* AsIdCeInvalidityDate() const { return Selected<asn1::TGeneralizedTime>(); }
    TGeneralNames* AsIdCeCertificateIssuer() const { return Selected<TGeneralNames>(); }
};

class TEntryExtension : public TModuleRecord {
    X509_MODULE_RECORD(TEntryExtension)
    std::string GetExtnId() const { return Text(0); }
    void SetExtnId(std::string_view Value) { SetText(0, Value); }
    bool GetCritical() const { return Field<asn1::TBooleanWrapper>(1)->GetValue(); }
    void SetCritical(bool Value) { Field<asn1::TBooleanWrapper>(1)->SetValue(Value); }
    TEntryExtnValue* ExtnValue() const { return Field<TEntryExtnValue>(2); }
};

class TEntryExtensions : public TModuleList {
    X509_MODULE_RECORD(TEntryExtensions)
    TEntryExtension* Items(int32_t i) const { return static_cast<TEntryExtension*>(GetItem(i)); }
    TEntryExtension* Add() { return static_cast<TEntryExtension*>(AddItem()); }
    // The first extension whose value is of the kind; nil when none.
    TEntryExtension* FindExtension(int32_t Kind) const;
};

class TRevokedCertificate : public TModuleRecord {
    X509_MODULE_RECORD(TRevokedCertificate)
    asn1::TIntegerWrapper* UserCertificate() const { return Field<asn1::TIntegerWrapper>(0); }
    TTime* RevocationDate() const { return Field<TTime>(1); }
    TEntryExtensions* CrlEntryExtensions() const { return Field<TEntryExtensions>(2); }
};

class TSequenceOfRevokedCertificate : public TModuleList {
    X509_MODULE_RECORD(TSequenceOfRevokedCertificate)
    TRevokedCertificate* Items(int32_t i) const { return static_cast<TRevokedCertificate*>(GetItem(i)); }
    TRevokedCertificate* Add() { return static_cast<TRevokedCertificate*>(AddItem()); }
};

// The distribution point name of the certificate module serves here too:
// the two modules declare the same CHOICE.
class TIssuingDistPointSyntax : public TModuleRecord {
    X509_MODULE_RECORD(TIssuingDistPointSyntax)
    TDistributionPointName* DistributionPoint() const { return Field<TDistributionPointName>(0); }
    bool GetOnlyContainsUserCerts() const { return Flag(1); }
    void SetOnlyContainsUserCerts(bool Value) { SetFlag(1, Value); }
    bool GetOnlyContainsCACerts() const { return Flag(2); }
    void SetOnlyContainsCACerts(bool Value) { SetFlag(2, Value); }
    asn1::TBitString* OnlySomeReasons() const { return Field<asn1::TBitString>(3); }
    bool GetIndirectCRL() const { return Flag(4); }
    void SetIndirectCRL(bool Value) { SetFlag(4, Value); }

private:
    bool Flag(int32_t i) const;
    void SetFlag(int32_t i, bool Value);
};

// The value of a list extension, chosen by the extension's identifier.
class TCrlextnValue : public TModuleChoice {
    X509_MODULE_RECORD(TCrlextnValue)
    TAuthorityKeyIdentifier* AsIdCeAuthorityKeyIdentifier() const { return Selected<TAuthorityKeyIdentifier>(); }
    TGeneralNames* AsIdCeIssuerAltName() const { return Selected<TGeneralNames>(); }
    asn1::TIntegerWrapper* AsIdCeCRLNumber() const { return Selected<asn1::TIntegerWrapper>(); }
    asn1::TIntegerWrapper* AsIdCeDeltaCRLIndicator() const { return Selected<asn1::TIntegerWrapper>(); }
    TIssuingDistPointSyntax* AsIdCeIssuingDistributionPoint() const { return Selected<TIssuingDistPointSyntax>(); }
};

class TCrlextension : public TModuleRecord {
    X509_MODULE_RECORD(TCrlextension)
    std::string GetExtnId() const { return Text(0); }
    void SetExtnId(std::string_view Value) { SetText(0, Value); }
    bool GetCritical() const { return Field<asn1::TBooleanWrapper>(1)->GetValue(); }
    void SetCritical(bool Value) { Field<asn1::TBooleanWrapper>(1)->SetValue(Value); }
    TCrlextnValue* ExtnValue() const { return Field<TCrlextnValue>(2); }
};

class TCrlextensions : public TModuleList {
    X509_MODULE_RECORD(TCrlextensions)
    TCrlextension* Items(int32_t i) const { return static_cast<TCrlextension*>(GetItem(i)); }
    TCrlextension* Add() { return static_cast<TCrlextension*>(AddItem()); }
    // The first extension whose value is of the kind; nil when none.
    TCrlextension* FindExtension(int32_t Kind) const;
    // Appends an extension of the kind when there is none.
    TCrlextension* FindOrAddExtension(int32_t Kind);
};

class TTbscertList : public TModuleRecord {
    X509_MODULE_RECORD(TTbscertList)
    asn1::TIntegerWrapper* Version() const { return Field<asn1::TIntegerWrapper>(0); }
    TAlgorithmIdentifier* SignatureAlgorithm() const { return Field<TAlgorithmIdentifier>(1); }
    TName* Issuer() const { return Field<TName>(2); }
    TTime* ThisUpdate() const { return Field<TTime>(3); }
    TTime* NextUpdate() const { return Field<TTime>(4); }
    TSequenceOfRevokedCertificate* RevokedCertificates() const { return Field<TSequenceOfRevokedCertificate>(5); }
    TCrlextensions* CrlExtensions() const { return Field<TCrlextensions>(6); }
};

// A certificate revocation list: signed like a certificate, by the
// certificate of its issuer (never by itself).
class TCertificateList : public TSigned {
    ASN_WRAPPER_CLASS(TCertificateList)
public:
    TCertificateList(TASNCustomWrapper* AOwner = nullptr, TASN1Struct* ATemplate = nullptr,
                     TASN1Struct* AData = nullptr);

    TTbscertList* TbsCertList() const { return Field<TTbscertList>(0); }

    bool PrepareForIssuer(TSigned*& IssuerCert, const std::string& SignatureOID,
                          TAlgorithmID*& SignatureParams) override;
    bool SignatureAlgorithmsAgree() override;
    bool CheckIssuer(TSigned* IssuerCert) override;
};

// Signs a list node, as ComposeCRL makes it, with Key for the certificate
// node Issuer: the list is typed, wrapped and signed, and the signed value
// replaces the node's content. False when the key or issuer cannot sign it.
bool SignCertificateList(TASN1Struct* CRL, pubkey::IMPPrivateKey* Key, TASN1Struct* Issuer);

}  // namespace x509
