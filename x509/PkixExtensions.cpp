/*
 * Typed wrappers for certificate extension values. Values carried in an OCTET STRING bind their
 * fields to the value that EncapsulatedValue finds or makes. TExtnValue picks the wrapper class
 * from the extension's kind. TExtensions finds and adds extensions, giving new ones a criticality
 * by kind, and reads and writes key usage as raw bit-string octets.
 */
#include "x509/PkixExtensions.h"

#include "x509/PkixComponents.h"

namespace x509 {

using namespace asn1;

X509_CTOR(TAuthorityKeyIdentifier, TPkixRecord, "EncapsulatedAuthorityKeyIdentifier") {
    // Fields are bound only when a carried value exists. Otherwise the record has no fields.
    if (TASN1Struct* value = EncapsulatedValue(DataNode, "AuthorityKeyIdentifier")) {
        Bind(ClassOf<TOctetString>(), Component(value, 0));
        Bind(ClassOf<TGeneralNames>(), Component(value, 1));
        Bind(ClassOf<TIntegerWrapper>(), Component(value, 2));
    }
}

X509_CTOR(TExtKeyUsageSyntax, TPkixList, "EncapsulatedExtendedKeyUsage", ClassOf<TStringWrapper>()) {
    // The result is not kept. The call only readies the carried value, and the list base handles
    // the items.
    EncapsulatedValue(DataNode, "ExtKeyUsageSyntax");
}

X509_CTOR(TPrivateKeyUsagePeriod, TPkixRecord, "EncapsulatedPrivateKeyUsagePeriod") {
    if (TASN1Struct* value = EncapsulatedValue(DataNode, "PrivateKeyUsagePeriod")) {
        Bind(ClassOf<TGeneralizedTime>(), Component(value, 0));
        Bind(ClassOf<TGeneralizedTime>(), Component(value, 1));
    }
}

X509_CTOR(TDisplayText, TPkixChoice, "DisplayText") {
    // The last two alternatives share the wide-string class, so their order here must match the
    // module's table.
    AlternativeClasses = {ClassOf<TStringWrapper>(), ClassOf<TWideStringWrapper>(), ClassOf<TWideStringWrapper>()};
}

X509_CTOR(TSequenceOfInteger, TPkixList, nullptr, ClassOf<TIntegerWrapper>()) {}

X509_CTOR(TNoticeReference, TPkixRecord, "NoticeReference") {
    Bind(ClassOf<TDisplayText>(), Component(DataNode, 0));
    Bind(ClassOf<TSequenceOfInteger>(), Component(DataNode, 1));
}

X509_CTOR(TUserNotice, TPkixRecord, "UserNotice") {
    Bind(ClassOf<TNoticeReference>(), Component(DataNode, 0));
    Bind(ClassOf<TDisplayText>(), Component(DataNode, 1));
}

X509_CTOR(TQualifier, TPkixChoice, "Qualifier") {
    AlternativeClasses = {ClassOf<TStringWrapper>(), ClassOf<TUserNotice>()};
}

X509_CTOR(TPolicyQualifierInfo, TPkixRecord, "PolicyQualifierInfo") {
    Bind(ClassOf<TStringWrapper>(), Component(DataNode, 0));
    // The qualifier is an open type, so its component is given to the choice wrapper directly
    // rather than through Bind.
    AddFieldWrapper(ClassOf<TQualifier>(), Component(DataNode, 1), nullptr, Component(DataNode, 1));
}

X509_CTOR(TSequenceOfPolicyQualifierInfo, TPkixList, nullptr, ClassOf<TPolicyQualifierInfo>()) {}

X509_CTOR(TPolicyInformation, TPkixRecord, "PolicyInformation") {
    Bind(ClassOf<TStringWrapper>(), Component(DataNode, 0));
    Bind(ClassOf<TSequenceOfPolicyQualifierInfo>(), Component(DataNode, 1));
}

X509_CTOR(TCertificatePolicies, TPkixList, "EncapsulatedCertificatePolicies", ClassOf<TPolicyInformation>()) {
    EncapsulatedValue(DataNode, "CertificatePolicies");
}

X509_CTOR(TPolicyMapping, TPkixRecord, "PolicyMapping") {
    Bind(ClassOf<TStringWrapper>(), Component(DataNode, 0));
    Bind(ClassOf<TStringWrapper>(), Component(DataNode, 1));
}

X509_CTOR(TPolicyMappingsSyntax, TPkixList, "EncapsulatedPolicyMappings", ClassOf<TPolicyMapping>()) {
    EncapsulatedValue(DataNode, "PolicyMappingsSyntax");
}

X509_CTOR(TBasicConstraintsSyntax, TPkixRecord, "EncapsulatedBasicConstraints") {
    if (TASN1Struct* value = EncapsulatedValue(DataNode, "BasicConstraintsSyntax")) {
        Bind(ClassOf<TBooleanWrapper>(), Component(value, 0));
        Bind(ClassOf<TIntegerWrapper>(), Component(value, 1));
    }
}

X509_CTOR(TPolicyConstraintsSyntax, TPkixRecord, "EncapsulatedPolicyConstraints") {
    if (TASN1Struct* value = EncapsulatedValue(DataNode, "PolicyConstraintsSyntax")) {
        Bind(ClassOf<TIntegerWrapper>(), Component(value, 0));
        Bind(ClassOf<TIntegerWrapper>(), Component(value, 1));
    }
}

X509_CTOR(TDistributionPointName, TPkixChoice, "DistributionPointName") {
    AlternativeClasses = {ClassOf<TGeneralNames>(), ClassOf<TRelativeDistinguishedName>()};
    // Called at construction, so a node with no alternatives gets its full-name wrapper at once.
    RefreshFields();
}

int32_t TDistributionPointName::GetSelectedIndex() const {
    // A node with no alternatives reports dpneFullName, matching the GeneralNames wrapper that
    // RefreshFields makes for it.
    return DataNode->ChoiceCount() > 0 ? TPkixChoice::GetSelectedIndex() : dpneFullName;
}

// A node without alternatives is wrapped whole as the full name.
void TDistributionPointName::RefreshFields() {
    if (DataNode->ChoiceCount() > 0) return TPkixChoice::RefreshFields();
    // The detached wrapper is made only once and reused by later refreshes, so repeated calls
    // never stack wrappers.
    if (!SelectedWrapper) SelectedWrapper = MakeDetached(ClassOf<TGeneralNames>(), DataNode, DataNode);
    SelectedWrapper->RefreshFields();
}

X509_CTOR(TDistributionPoint, TPkixRecord, "DistributionPoint") {
    TASN1Struct* name = TaggedComponent(DataNode, 0);
    // Unlike the issuing distribution point, no emptiness check is made on component 0 first. A
    // nil name still yields field 0, keeping the other fields' indexes.
    if (name && name->ChoiceCount() == 0 && !name->IsEmpty() && name->ItemCount() >= 1) name = name->Item(0);
    AddFieldWrapper(ClassOf<TDistributionPointName>(), name, nullptr, name);
    Bind(ClassOf<TBitString>(), Component(DataNode, 1));
    Bind(ClassOf<TGeneralNames>(), Component(DataNode, 2));
}

X509_CTOR(TCrldistributionPointsSyntax, TPkixList, "EncapsulatedCRLDistributionPoints",
          ClassOf<TDistributionPoint>()) {
    EncapsulatedValue(DataNode, "CRLDistributionPointsSyntax");
}

X509_CTOR(TSetOfAttrValue, TPkixList, nullptr, ClassOf<TAttrValue>()) {}

X509_CTOR(TAttribute, TPkixRecord, "Attribute") {
    Bind(ClassOf<TStringWrapper>(), Component(DataNode, 0));
    Bind(ClassOf<TSetOfAttrValue>(), Component(DataNode, 1));
}

X509_CTOR(TAttributesSyntax, TPkixList, "EncapsulatedSubjectDirectoryAttributes", ClassOf<TAttribute>()) {
    EncapsulatedValue(DataNode, "AttributesSyntax");
}

X509_CTOR(TAccessDescription, TPkixRecord, "AccessDescription") {
    Bind(ClassOf<TStringWrapper>(), Component(DataNode, 0));
    Bind(ClassOf<TGeneralName>(), Component(DataNode, 1));
}

X509_CTOR(TAuthorityInfoAccessSyntax, TPkixList, "EncapsulatedAuthorityInfoAccess", ClassOf<TAccessDescription>()) {
    EncapsulatedValue(DataNode, "AuthorityInfoAccessSyntax");
}

X509_CTOR(TExtnValue, TPkixChoice, "ExtnValue") {
    TASNWrapperClass names = ClassOf<TGeneralNames>(), bits = ClassOf<TBitString>();
    // There are sixteen alternatives. The names class and the bits class each serve two kinds, so
    // only GetChoice distinguishes those pairs.
    AlternativeClasses = {ClassOf<TAuthorityKeyIdentifier>(),
                          ClassOf<TOctetString>(),
                          bits,
                          ClassOf<TExtKeyUsageSyntax>(),
                          ClassOf<TPrivateKeyUsagePeriod>(),
                          ClassOf<TCertificatePolicies>(),
                          ClassOf<TPolicyMappingsSyntax>(),
                          names,
                          names,
                          ClassOf<TBasicConstraintsSyntax>(),
                          ClassOf<TNameConstraintsSyntax>(),
                          ClassOf<TPolicyConstraintsSyntax>(),
                          ClassOf<TCrldistributionPointsSyntax>(),
                          ClassOf<TAttributesSyntax>(),
                          ClassOf<TAuthorityInfoAccessSyntax>(),
                          bits};
    // The value of a decoded extension is bound at once, so that lookups by kind can read it.
    if (!DataNode->TypeName.empty()) RefreshFields();
}

void TExtnValue::SetAsIssuerAltName(TGeneralNames* Names) {
    // SetChoice comes first so that the selected alternative's wrapper exists. If that wrapper is
    // not a GeneralNames, Names is not copied.
    SetChoice(eveIdCeIssuerAltName);
    if (TGeneralNames* own = AsIssuerAltName()) own->Assign(Names);
}

X509_CTOR(TExtension, TPkixRecord, "Extension") {
    Bind(ClassOf<TStringWrapper>(), Component(DataNode, 0));
    Bind(ClassOf<TBooleanWrapper>(), Component(DataNode, 1));
    AddFieldWrapper(ClassOf<TExtnValue>(), Component(DataNode, 2), nullptr, Component(DataNode, 2));
}

bool TExtension::GetCritical() const { return Field<TBooleanWrapper>(1)->GetValue(); }
void TExtension::SetCritical(bool Value) { Field<TBooleanWrapper>(1)->SetValue(Value); }

X509_CTOR(TExtensions, TPkixList, "Extensions", ClassOf<TExtension>()) {}

TExtension* TExtensions::FindExtension(int32_t Kind) const {
    if (Kind == eveUndefined) return nullptr;
    for (int32_t i = 0; i < FieldCount(); ++i)
        if (Items(i)->IsExtnType(Kind)) return Items(i);
    return nullptr;
}

TExtension* TExtensions::FindOrAddExtension(int32_t Kind) {
    // An existing extension is returned with its criticality untouched. Only a new one gets the
    // defaults below.
    if (TExtension* e = FindExtension(Kind)) return e;
    TExtension* e = Add();
    e->SetExtnType(Kind);
    switch (Kind) {
        case eveIdCeKeyUsage:
        case eveIdCeExtKeyUsage:
        case eveIdCeSubjectAltName:
        case eveIdCeBasicConstraints:
        case eveIdCeNameConstraints:
        case eveIdCePolicyConstraints:
            // These six kinds start critical. Netscape cert type keeps what Add gave it, and every
            // other kind starts non-critical.
            e->SetCritical(true);
            break;
        case eveNetscapeCertType:
            break;  // left at its default
        default:
            e->SetCritical(false);
    }
    return e;
}

TKeyUsage TExtensions::GetKeyUsage() const {
    TExtension* e = FindExtension(eveIdCeKeyUsage);
    // An absent extension gives 0x1FF, while a present but unreadable one gives 0, so callers can
    // tell absence from an empty usage.
    if (!e) return 0x1FF;
    TBitString* bits = e->ExtnValue()->AsKeyUsage();
    if (!bits || !bits->DataNode->GetEncapsulated()) return 0;
    // The first call with no buffer asks for the size. A negative answer is clamped to 0, which
    // the size check below turns into 0.
    std::string raw(static_cast<size_t>(std::max(bits->GetBuffer(nullptr, 0), 0)), '\0');
    bits->GetBuffer(raw.data(), static_cast<int32_t>(raw.size()));
    if (raw.size() < 2) return 0;
    // Octet 0 holds the unused-bit count, and octet 1 the first eight usage bits. For example, the
    // octets 7, 0x86, 0x80 give 0x86 plus the decipherOnly bit.
    TKeyUsage usage = static_cast<uint8_t>(raw[1]);
    if (raw.size() >= 3 && (static_cast<uint8_t>(raw[2]) & 0x80)) usage |= KeyUsageBit(decipherOnly);
    return usage;
}

// Two value octets, the second one 80 or 00, after seven unused bits.
void TExtensions::SetKeyUsage(TKeyUsage Value) {
    TBitString* bits = FindOrAddExtension(eveIdCeKeyUsage)->ExtnValue()->AsKeyUsage();
    // The & binds before ?:, so the third octet is 0x80 exactly when the decipherOnly bit is set.
    // For example, 0x06 gives 7, 0x06, 0.
    const char raw[3] = {7, static_cast<char>(Value & 0xFF),
                         static_cast<char>(Value & KeyUsageBit(decipherOnly) ? 0x80 : 0)};
    // When the selected value is not a bit string, nothing is written, though the extension has
    // already been added.
    if (bits) bits->SetBuffer(raw, 3);
}

}  // namespace x509
