/*
 * Each extension record exposes its extnID as text and its extnValue as a choice whose selected
 * index is a TExtnValueEnum value. Callers therefore test a kind with IsExtnType before taking the
 * value through one of the As accessors, and the As accessors do not check the kind themselves.
 * TExtensions scans its items by that same index to find, add or read extensions. The value
 * classes are records, lists and choices whose accessors reach their fields only by position, so
 * each index in a Field or Text call names one bound component.
 */
#pragma once
// The extensions of a version 3 certificate: the list with lookup and
// creation by kind and the key-usage bits as a set, one extension, its value
// selected by the extension's identifier, and the classes of the values.
#include "asn1/Pkix.h"
#include "x509/PkixNameConstraints.h"

namespace x509 {

// Each value is compared directly with ExtnValue()->GetChoice() by IsExtnType, so its position
// must follow the order of TExtnValue's alternatives; 0 (eveUndefined) stands for no selected
// kind.
enum TExtnValueEnum : int32_t {
    eveUndefined, eveIdCeAuthorityKeyIdentifier, eveIdCeSubjectKeyIdentifier, eveIdCeKeyUsage, eveIdCeExtKeyUsage,
    eveIdCePrivateKeyUsagePeriod, eveIdCeCertificatePolicies, eveIdCePolicyMappings, eveIdCeSubjectAltName,
    eveIdCeIssuerAltName, eveIdCeBasicConstraints, eveIdCeNameConstraints, eveIdCePolicyConstraints,
    eveIdCeCRLDistributionPoints, eveIdCeSubjectDirectoryAttributes, eveIdPeAuthorityInfoAccess, eveNetscapeCertType
};
// Choice indices of TQualifier, TDisplayText and TDistributionPointName, each with 0 as the
// undefined selection and the alternatives counted from 1.
enum TQualifierEnum : int32_t { qeUndefined, qeIdQtCps, qeIdQtUnotice };
enum TDisplayTextEnum : int32_t { dteUndefined, dteVisibleString, dteBmpString, dteUtf8String };
enum TDistributionPointNameEnum : int32_t { dpneUndefined, dpneFullName, dpneNameRelativeToCRLIssuer };

// The classes below that wrap an extension's OCTET STRING bind their fields
// to the items of the value it carries; when that value did not decode, they
// have no fields (and their field accessors raise the list's index error).

class TAuthorityKeyIdentifier : public TPkixRecord {
    X509_RECORD(TAuthorityKeyIdentifier)
    asn1::TOctetString* KeyIdentifier() const { return Field<asn1::TOctetString>(0); }
    // Copies the octets of Value, not its encoding.
    void SetKeyIdentifier(asn1::TOctetString* Value) { KeyIdentifier()->SetData(Value->GetData()); }
    // Field 1 holds the issuer's names and field 2 its serial number; both are reached by position
    // like the key identifier at 0.
    TGeneralNames* AuthorityCertIssuer() const { return Field<TGeneralNames>(1); }
    asn1::TIntegerWrapper* AuthorityCertSerialNumber() const { return Field<asn1::TIntegerWrapper>(2); }
};

class TExtKeyUsageSyntax : public TPkixList {
    X509_RECORD(TExtKeyUsageSyntax)
};

class TPrivateKeyUsagePeriod : public TPkixRecord {
    X509_RECORD(TPrivateKeyUsagePeriod)
    asn1::TGeneralizedTime* NotBefore() const { return Field<asn1::TGeneralizedTime>(0); }
    asn1::TGeneralizedTime* NotAfter() const { return Field<asn1::TGeneralizedTime>(1); }
};

class TDisplayText : public TPkixChoice {
    X509_RECORD(TDisplayText)
};

class TSequenceOfInteger : public TPkixList {
    X509_RECORD(TSequenceOfInteger)
};

class TNoticeReference : public TPkixRecord {
    X509_RECORD(TNoticeReference)
    TDisplayText* Organization() const { return Field<TDisplayText>(0); }
    TSequenceOfInteger* NoticeNumbers() const { return Field<TSequenceOfInteger>(1); }
};

class TUserNotice : public TPkixRecord {
    X509_RECORD(TUserNotice)
    TNoticeReference* NoticeRef() const { return Field<TNoticeReference>(0); }
    TDisplayText* ExplicitText() const { return Field<TDisplayText>(1); }
};

class TQualifier : public TPkixChoice {
    X509_RECORD(TQualifier)
};

class TPolicyQualifierInfo : public TPkixRecord {
    X509_RECORD(TPolicyQualifierInfo)
    std::string GetPolicyQualifierId() const { return Text(0); }
    void SetPolicyQualifierId(std::string_view V) { SetText(0, V); }
    TQualifier* Qualifier() const { return Field<TQualifier>(1); }
};

class TSequenceOfPolicyQualifierInfo : public TPkixList {
    X509_RECORD(TSequenceOfPolicyQualifierInfo)
};

class TPolicyInformation : public TPkixRecord {
    X509_RECORD(TPolicyInformation)
    std::string GetPolicyIdentifier() const { return Text(0); }
    void SetPolicyIdentifier(std::string_view V) { SetText(0, V); }
    TSequenceOfPolicyQualifierInfo* PolicyQualifiers() const { return Field<TSequenceOfPolicyQualifierInfo>(1); }
};

class TCertificatePolicies : public TPkixList {
    X509_RECORD(TCertificatePolicies)
};

class TPolicyMapping : public TPkixRecord {
    X509_RECORD(TPolicyMapping)
    std::string GetIssuerDomainPolicy() const { return Text(0); }
    void SetIssuerDomainPolicy(std::string_view V) { SetText(0, V); }
    std::string GetSubjectDomainPolicy() const { return Text(1); }
    void SetSubjectDomainPolicy(std::string_view V) { SetText(1, V); }
};

class TPolicyMappingsSyntax : public TPkixList {
    X509_RECORD(TPolicyMappingsSyntax)
};

class TBasicConstraintsSyntax : public TPkixRecord {
    X509_RECORD(TBasicConstraintsSyntax)
    bool GetCA() const { return Field<asn1::TBooleanWrapper>(0)->GetValue(); }
    void SetCA(bool V) { Field<asn1::TBooleanWrapper>(0)->SetValue(V); }
    // The optional path length is the integer wrapper at field 1.
    asn1::TIntegerWrapper* PathLenConstraint() const { return Field<asn1::TIntegerWrapper>(1); }
};

class TPolicyConstraintsSyntax : public TPkixRecord {
    X509_RECORD(TPolicyConstraintsSyntax)
    asn1::TIntegerWrapper* RequireExplicitPolicy() const { return Field<asn1::TIntegerWrapper>(0); }
    asn1::TIntegerWrapper* InhibitPolicyMapping() const { return Field<asn1::TIntegerWrapper>(1); }
};

class TDistributionPointName : public TPkixChoice {
    X509_RECORD(TDistributionPointName)
    // A node without alternatives is the full name.
    int32_t GetSelectedIndex() const override;
    // Overridden together with GetSelectedIndex, so the bound field follows whatever index that
    // override reports.
    void RefreshFields() override;
};

class TDistributionPoint : public TPkixRecord {
    X509_RECORD(TDistributionPoint)
    TDistributionPointName* DistributionPoint() const { return Field<TDistributionPointName>(0); }
    asn1::TBitString* Reasons() const { return Field<asn1::TBitString>(1); }
    TGeneralNames* CRLIssuer() const { return Field<TGeneralNames>(2); }
};

class TCrldistributionPointsSyntax : public TPkixList {
    X509_RECORD(TCrldistributionPointsSyntax)
    TDistributionPoint* Items(int32_t i) const { return static_cast<TDistributionPoint*>(GetItem(i)); }
};

class TSetOfAttrValue : public TPkixList {
    X509_RECORD(TSetOfAttrValue)
};

class TAttribute : public TPkixRecord {
    X509_RECORD(TAttribute)
    std::string GetAttributeType() const { return Text(0); }
    void SetAttributeType(std::string_view V) { SetText(0, V); }
    TSetOfAttrValue* AttributeValue() const { return Field<TSetOfAttrValue>(1); }
};

class TAttributesSyntax : public TPkixList {
    X509_RECORD(TAttributesSyntax)
};

class TAccessDescription : public TPkixRecord {
    X509_RECORD(TAccessDescription)
    std::string GetAccessMethod() const { return Text(0); }
    void SetAccessMethod(std::string_view V) { SetText(0, V); }
    TGeneralName* AccessLocation() const { return Field<TGeneralName>(1); }
};

class TAuthorityInfoAccessSyntax : public TPkixList {
    X509_RECORD(TAuthorityInfoAccessSyntax)
};

// One choice over all the extension kinds. AsSubjectAltName and AsIssuerAltName return the same
// class and differ only in which index was selected, so only IsExtnType tells them apart.
class TExtnValue : public TPkixChoice {
    X509_RECORD(TExtnValue)
    TAuthorityKeyIdentifier* AsAuthorityKeyIdentifier() const { return As<TAuthorityKeyIdentifier>(); }
    asn1::TOctetString* AsSubjectKeyIdentifier() const { return As<asn1::TOctetString>(); }
    asn1::TBitString* AsKeyUsage() const { return As<asn1::TBitString>(); }
    TGeneralNames* AsSubjectAltName() const { return As<TGeneralNames>(); }
    TGeneralNames* AsIssuerAltName() const { return As<TGeneralNames>(); }
    // Selects issuerAltName, then copies Names into it.
    void SetAsIssuerAltName(TGeneralNames* Names);
    TBasicConstraintsSyntax* AsBasicConstraints() const { return As<TBasicConstraintsSyntax>(); }
    TNameConstraintsSyntax* AsNameConstraints() const { return As<TNameConstraintsSyntax>(); }
};

class TExtension : public TPkixRecord {
    X509_RECORD(TExtension)
    std::string GetExtnID() const { return Text(0); }
    void SetExtnID(std::string_view Value) { SetText(0, Value); }
    bool GetCritical() const;
    void SetCritical(bool Value);
    // The value is field 2; the critical flag has its own getter and setter rather than a
    // positional accessor.
    TExtnValue* ExtnValue() const { return Field<TExtnValue>(2); }
    // Kind is a TExtnValueEnum value, compared with the value's choice index and not with the
    // extnID text.
    bool IsExtnType(int32_t Kind) const { return ExtnValue()->GetChoice() == Kind; }
    // Also writes the kind's identifier into extnID.
    void SetExtnType(int32_t Kind) { ExtnValue()->SetChoice(Kind); }
};

class TExtensions : public TPkixList {
    X509_RECORD(TExtensions)
    TExtension* Items(int32_t i) const { return static_cast<TExtension*>(GetItem(i)); }
    TExtension* Add() { return static_cast<TExtension*>(AddItem()); }
    // The first extension of the kind; nil when none (always for eveUndefined).
    TExtension* FindExtension(int32_t Kind) const;
    // A new extension is critical or not by its kind.
    TExtension* FindOrAddExtension(int32_t Kind);
    // Every usage when there is no keyUsage extension; none when its value does not decode.
    asn1::TKeyUsage GetKeyUsage() const;
    // Writes the key-usage set back as the keyUsage extension's bits; it is the counterpart of
    // GetKeyUsage.
    void SetKeyUsage(asn1::TKeyUsage Value);
};

}  // namespace x509
