/*
 * Builds the general-name wrappers. Each record constructor binds one field per component of its
 * data node, using Component for untagged positions and TaggedComponent for tagged ones. Fields
 * are bound in the order the header's Field and Text accessors number them. Each choice fills
 * AlternativeClasses with one wrapper class per alternative, where entry k (counting from one)
 * serves enum value k. Lists pass their item class to the base constructor, and TGeneralName
 * builds its selected wrapper at construction only when its node already names a type.
 */
#include "x509/PkixGeneralNames.h"

#include "x509/PkixComponents.h"

namespace x509 {

using namespace asn1;

// Passes no type name and binds no fields, so the value stays as the node it wraps.
X509_CTOR(TAny, TPkixRecord, nullptr) {}

X509_CTOR(TAnotherName, TPkixRecord, "AnotherName") {
    // The type identifier is untagged component 0 and the value is tagged component 1, matching
    // Text(0) and Field<TAny>(1).
    Bind(ClassOf<TStringWrapper>(), Component(DataNode, 0));
    Bind(ClassOf<TAny>(), TaggedComponent(DataNode, 1));
}

X509_CTOR(TCountryName, TPkixChoice, "CountryName") {
    // Both alternatives are text, so the chosen alternative changes only the string form and not
    // the wrapper class; the same holds for the four two-string choices below.
    AlternativeClasses.assign(2, ClassOf<TStringWrapper>());
}

X509_CTOR(TAdministrationDomainName, TPkixChoice, "AdministrationDomainName") {
    AlternativeClasses.assign(2, ClassOf<TStringWrapper>());
}

X509_CTOR(TPrivateDomainName, TPkixChoice, "PrivateDomainName") {
    AlternativeClasses.assign(2, ClassOf<TStringWrapper>());
}

// Four explicitly tagged strings.
TPersonalNameParts::TPersonalNameParts(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData,
                                       const char* TypeName)
    : TPkixRecord(AOwner, ATemplate, AData, TypeName) {
    // Tagged components 0 to 3 become fields 0 to 3: surname, given name, initials and generation
    // qualifier for the Text calls in the header.
    for (int32_t i = 0; i < 4; ++i) Bind(ClassOf<TStringWrapper>(), TaggedComponent(DataNode, i));
}

X509_CTOR(TPersonalName, TPersonalNameParts, "PersonalName") {}

// An untyped list whose items are string wrappers, which Items relies on when it casts.
X509_CTOR(TSequenceOfPrintableString, TPkixList, nullptr, ClassOf<TStringWrapper>()) {}

std::string TSequenceOfPrintableString::Items(int32_t i) const {
    // The cast is unchecked, and i must be a valid item index.
    return static_cast<TStringWrapper*>(GetItem(i))->GetValue();
}

X509_CTOR(TBuiltInStandardAttributes, TPkixRecord, "BuiltInStandardAttributes") {
    TASNWrapperClass s = ClassOf<TStringWrapper>();
    // Entry i is the class of tagged component i. Positions 2, 3, 5 and 6 are plain strings read
    // through Text, and the remaining positions are the structured fields that the header reaches
    // with Field.
    const TASNWrapperClass classes[] = {ClassOf<TCountryName>(), ClassOf<TAdministrationDomainName>(), s, s,
                                        ClassOf<TPrivateDomainName>(), s, s, ClassOf<TPersonalName>(),
                                        ClassOf<TSequenceOfPrintableString>()};
    // The count 9 is the number of entries in classes, so adding a component means growing both
    // together.
    for (int32_t i = 0; i < 9; ++i) Bind(classes[i], TaggedComponent(DataNode, i));
}

TDomainDefinedAttribute::TDomainDefinedAttribute(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate,
                                                 TASN1Struct* AData, const char* TypeName)
    : TPkixRecord(AOwner, ATemplate, AData, TypeName) {
    // Type name first and value second, both untagged; both derived attribute kinds share this
    // layout.
    Bind(ClassOf<TStringWrapper>(), Component(DataNode, 0));
    Bind(ClassOf<TStringWrapper>(), Component(DataNode, 1));
}

X509_CTOR(TBuiltInDomainDefinedAttribute, TDomainDefinedAttribute, "BuiltInDomainDefinedAttribute") {}

X509_CTOR(TBuiltInDomainDefinedAttributes, TPkixList, "BuiltInDomainDefinedAttributes",
          ClassOf<TBuiltInDomainDefinedAttribute>()) {}

X509_CTOR(TTeletexPersonalName, TPersonalNameParts, "TeletexPersonalName") {}

X509_CTOR(TTeletexOrganizationalUnitNames, TPkixList, "TeletexOrganizationalUnitNames", ClassOf<TStringWrapper>()) {}

X509_CTOR(TTeletexDomainDefinedAttribute, TDomainDefinedAttribute, "TeletexDomainDefinedAttribute") {}

X509_CTOR(TTeletexDomainDefinedAttributes, TPkixList, "TeletexDomainDefinedAttributes",
          ClassOf<TTeletexDomainDefinedAttribute>()) {}

X509_CTOR(TPhysicalDeliveryCountryName, TPkixChoice, "PhysicalDeliveryCountryName") {
    AlternativeClasses.assign(2, ClassOf<TStringWrapper>());
}

X509_CTOR(TPostalCode, TPkixChoice, "PostalCode") { AlternativeClasses.assign(2, ClassOf<TStringWrapper>()); }

X509_CTOR(TPdsparameter, TPkixRecord, "PDSParameter") {
    Bind(ClassOf<TStringWrapper>(), Component(DataNode, 0));
    Bind(ClassOf<TStringWrapper>(), Component(DataNode, 1));
}

X509_CTOR(TUnformattedPostalAddress, TPkixRecord, "UnformattedPostalAddress") {
    Bind(ClassOf<TSequenceOfPrintableString>(), Component(DataNode, 0));
    Bind(ClassOf<TStringWrapper>(), Component(DataNode, 1));
}

X509_CTOR(TE163_4Address, TPkixRecord, "E163_4Address") {
    Bind(ClassOf<TStringWrapper>(), TaggedComponent(DataNode, 0));
    Bind(ClassOf<TStringWrapper>(), TaggedComponent(DataNode, 1));
}

X509_CTOR(TSetOfOctetString, TPkixList, nullptr, ClassOf<TOctetString>()) {}

X509_CTOR(TPresentationAddress, TPkixRecord, "PresentationAddress") {
    // The three selectors are tagged components 0 to 2, and the address set is tagged component 3.
    for (int32_t i = 0; i < 3; ++i) Bind(ClassOf<TOctetString>(), TaggedComponent(DataNode, i));
    Bind(ClassOf<TSetOfOctetString>(), TaggedComponent(DataNode, 3));
}

X509_CTOR(TExtendedNetworkAddress, TPkixChoice, "ExtendedNetworkAddress") {
    // Entry 1 serves enaeE1634Address and entry 2 serves enaePsapAddress.
    AlternativeClasses = {ClassOf<TE163_4Address>(), ClassOf<TPresentationAddress>()};
}

X509_CTOR(TExtnAttr, TPkixChoice, "ExtnAttr") {
    TASNWrapperClass s = ClassOf<TStringWrapper>(), pds = ClassOf<TPdsparameter>();
    // There are 23 entries for the 23 kinds after exaeUndefined. For example, exaePostalCode is 9,
    // and the ninth entry is TPostalCode; all PDS-style kinds share TPdsparameter.
    AlternativeClasses = {s,
                          s,
                          s,
                          ClassOf<TTeletexPersonalName>(),
                          ClassOf<TTeletexOrganizationalUnitNames>(),
                          ClassOf<TTeletexDomainDefinedAttributes>(),
                          s,
                          ClassOf<TPhysicalDeliveryCountryName>(),
                          ClassOf<TPostalCode>(),
                          pds, pds, pds, pds, pds, pds,
                          ClassOf<TUnformattedPostalAddress>(),
                          pds, pds, pds, pds, pds,
                          ClassOf<TExtendedNetworkAddress>(),
                          ClassOf<TIntegerWrapper>()};
}

X509_CTOR(TExtensionAttribute, TPkixRecord, "ExtensionAttribute") {
    Bind(ClassOf<TIntegerWrapper>(), TaggedComponent(DataNode, 0));
    TASN1Struct* value = TaggedComponent(DataNode, 1);
    // Field 1 is added directly rather than through Bind, with the tagged value node given in both
    // node positions and a null in between, so Extension_Attribute_Value still finds it at index
    // 1.
    AddFieldWrapper(ClassOf<TExtnAttr>(), value, nullptr, value);
}

X509_CTOR(TExtensionAttributes, TPkixList, "ExtensionAttributes", ClassOf<TExtensionAttribute>()) {}

TExtensionAttribute* TExtensionAttributes::FindAttribute(int32_t Kind) const {
    // Linear scan in list order, so with duplicate kinds the earliest wins; an empty list yields
    // null.
    for (int32_t i = 0; i < FieldCount(); ++i)
        if (Items(i)->IsExtnAttrType(Kind)) return Items(i);
    return nullptr;
}

X509_CTOR(TOraddress, TPkixRecord, "ORAddress") {
    // The standard, domain-defined and extension attributes are untagged components 0 to 2.
    Bind(ClassOf<TBuiltInStandardAttributes>(), Component(DataNode, 0));
    Bind(ClassOf<TBuiltInDomainDefinedAttributes>(), Component(DataNode, 1));
    Bind(ClassOf<TExtensionAttributes>(), Component(DataNode, 2));
}

X509_CTOR(TEdipartyName, TPkixRecord, "EDIPartyName") {
    Bind(ClassOf<TDirectoryString>(), Component(DataNode, 0));
    Bind(ClassOf<TDirectoryString>(), Component(DataNode, 1));
}

X509_CTOR(TGeneralName, TPkixChoice, "GeneralName") {
    TASNWrapperClass s = ClassOf<TStringWrapper>();
    // Entry k serves TGeneralNameEnum value k. For example, gneDirectoryName is 5, and the fifth
    // entry is TName; rfc822, DNS, URI and registeredID all use the string wrapper.
    AlternativeClasses = {ClassOf<TAnotherName>(), s, s, ClassOf<TOraddress>(), ClassOf<TName>(),
                          ClassOf<TEdipartyName>(), s, ClassOf<TOctetString>(), s};
    // A node with an empty type name leaves SelectedWrapper unset here.
    if (!DataNode->TypeName.empty()) RefreshFields();
}

// A new name whose form is not chosen yet has nothing to bind (and is no error
// while the record around it is being filled in).
void TGeneralName::RefreshFields() {
    // Index 0 with alternatives present means no form is chosen yet, so the old wrapper is dropped
    // and the base refresh is skipped. With no alternatives at all, the base refresh still runs.
    if (GetSelectedIndex() == 0 && DataNode->ChoiceCount() > 0) {
        SelectedWrapper.reset();
        return;
    }
    TPkixChoice::RefreshFields();
}

std::string TGeneralName::NameText() const {
    TStringWrapper* w = As<TStringWrapper>();
    // A null As result yields an empty string, so a name with no selected wrapper reads as "".
    return w ? w->GetValue() : std::string();
}

TName* TGeneralName::AsDirectoryName() {
    // The Name inside the [4] tag serves as its own template.
    if (!SelectedWrapper && GetChoice() == gneDirectoryName && DataNode->ItemCount() >= 1)
        SelectedWrapper = MakeDetached(ClassOf<TName>(), Component(DataNode, 0), Component(DataNode, 0));
    return As<TName>();
}

X509_CTOR(TGeneralNames, TPkixList, "GeneralNames", ClassOf<TGeneralName>()) {}

bool TGeneralNames::Equals(const TGeneralNames& Other) const {
    // Compares the two lists' underlying structures in one call, not item by item through the
    // wrappers.
    return ASN1StructEquals(Target(), Other.Target());
}

}  // namespace x509
