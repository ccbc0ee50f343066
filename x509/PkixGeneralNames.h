/*
 * Declares the general-name wrappers that the certificate module's names use. Records read text
 * components through Text and SetText and structured ones through Field, always by the position
 * their constructors bind. Choices pick a wrapper class per alternative index given by the enums
 * here, and lists hand out items through unchecked casting Items accessors. TGeneralName is the
 * usual entry point: its choice index is a TGeneralNameEnum value, and each As accessor returns
 * the selected wrapper typed for one form. Two protected bases share one field layout between each
 * pair of personal-name and domain-defined-attribute classes.
 */
#pragma once
// General names of the certificate module: the name forms of alternative
// names, key identifiers, distribution points and name constraints, with the
// rarer forms they carry (other names, X.400 O/R addresses with their
// standard, domain-defined and extension attributes, EDI party names).
#include "x509/PkixCert.h"

namespace x509 {

// The order follows the AlternativeClasses of TGeneralName from index 1. Index 0 means no form is
// chosen, which RefreshFields treats as nothing to bind.
enum TGeneralNameEnum : int32_t {
    gneUndefined, gneOtherName, gneRfc822Name, gneDNSName, gneX400Address, gneDirectoryName, gneEdiPartyName,
    gneUniformResourceIdentifier, gneIPAddress, gneRegisteredID
};
// Each of these two-way choices uses 0 for undefined. The two country, domain and postal-code
// choices have text for both alternatives, while the extended network address has two record
// classes.
enum TCountryNameEnum : int32_t { cneUndefined, cneX121DccCode, cneIso3166Alpha2Code };
enum TAdministrationDomainNameEnum : int32_t { adneUndefined, adneNumeric, adnePrintable };
enum TPrivateDomainNameEnum : int32_t { pdneUndefined, pdneNumeric, pdnePrintable };
enum TPhysicalDeliveryCountryNameEnum : int32_t { pdcneUndefined, pdcneX121DccCode, pdcneIso3166Alpha2Code };
enum TPostalCodeEnum : int32_t { pceUndefined, pceNumericCode, pcePrintableCode };
enum TExtendedNetworkAddressEnum : int32_t { enaeUndefined, enaeE1634Address, enaePsapAddress };
// Value k is alternative k of TExtnAttr, and IsExtnAttrType and FindAttribute compare against
// these values.
enum TExtnAttrEnum : int32_t {
    exaeUndefined, exaeCommonName, exaeTeletexCommonName, exaeTeletexOrganizationName, exaeTeletexPersonalName,
    exaeTeletexOrganizationalUnitNames, exaeTeletexDomainDefinedAttributes, exaePDSName,
    exaePhysicalDeliveryCountryName, exaePostalCode, exaePhysicalDeliveryOfficeName, exaePhysicalDeliveryOfficeNumber,
    exaeExtensionORAddressComponents, exaePhysicalDeliveryPersonalName, exaePhysicalDeliveryOrganizationName,
    exaeExtensionPhysicalDeliveryAddressComponents, exaeUnformattedPostalAddress, exaeStreetAddress,
    exaePostOfficeBoxAddress, exaePosteRestanteAddress, exaeUniquePostalName, exaeLocalPostalAttributes,
    exaeExtendedNetworkAddress, exaeTerminalType
};

// The value of an other name, kept as it came.
class TAny : public TPkixRecord {
    X509_RECORD(TAny)
};

class TAnotherName : public TPkixRecord {
    X509_RECORD(TAnotherName)
    std::string GetType_Id() const { return Text(0); }
    void SetType_Id(std::string_view Value) { SetText(0, Value); }
    TAny* Value() const { return Field<TAny>(1); }
};

class TCountryName : public TPkixChoice {
    X509_RECORD(TCountryName)
};

class TAdministrationDomainName : public TPkixChoice {
    X509_RECORD(TAdministrationDomainName)
};

class TPrivateDomainName : public TPkixChoice {
    X509_RECORD(TPrivateDomainName)
};

// The four parts of a personal name as text (PersonalName and TeletexPersonalName).
class TPersonalNameParts : public TPkixRecord {
public:
    // Positions 0 to 3 are the tagged components that the shared constructor binds.
    std::string GetSurname() const { return Text(0); }
    void SetSurname(std::string_view V) { SetText(0, V); }
    std::string GetGiven_Name() const { return Text(1); }
    void SetGiven_Name(std::string_view V) { SetText(1, V); }
    std::string GetInitials() const { return Text(2); }
    void SetInitials(std::string_view V) { SetText(2, V); }
    std::string GetGeneration_Qualifier() const { return Text(3); }
    void SetGeneration_Qualifier(std::string_view V) { SetText(3, V); }

protected:
    // Protected so that only the two personal-name classes construct it, each passing its own type
    // name.
    TPersonalNameParts(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData, const char* TypeName);
};

class TPersonalName : public TPersonalNameParts {
    X509_RECORD(TPersonalName)
};

class TSequenceOfPrintableString : public TPkixList {
    X509_RECORD(TSequenceOfPrintableString)
    // The text of item i.
    std::string Items(int32_t i) const;
};

class TBuiltInStandardAttributes : public TPkixRecord {
    X509_RECORD(TBuiltInStandardAttributes)
    TCountryName* Country_Name() const { return Field<TCountryName>(0); }
    TAdministrationDomainName* Administration_Domain_Name() const { return Field<TAdministrationDomainName>(1); }
    std::string GetNetwork_Address() const { return Text(2); }
    void SetNetwork_Address(std::string_view V) { SetText(2, V); }
    std::string GetTerminal_Identifier() const { return Text(3); }
    void SetTerminal_Identifier(std::string_view V) { SetText(3, V); }
    TPrivateDomainName* Private_Domain_Name() const { return Field<TPrivateDomainName>(4); }
    std::string GetOrganization_Name() const { return Text(5); }
    void SetOrganization_Name(std::string_view V) { SetText(5, V); }
    std::string GetNumeric_User_Identifier() const { return Text(6); }
    void SetNumeric_User_Identifier(std::string_view V) { SetText(6, V); }
    TPersonalName* Personal_Name() const { return Field<TPersonalName>(7); }
    TSequenceOfPrintableString* Organizational_Unit_Names() const { return Field<TSequenceOfPrintableString>(8); }
};

// A type name with a value, both text (BuiltIn- and TeletexDomainDefinedAttribute).
class TDomainDefinedAttribute : public TPkixRecord {
public:
    // Type name at field 0 and value at field 1, both untagged.
    std::string GetTypeName() const { return Text(0); }
    void SetTypeName(std::string_view V) { SetText(0, V); }
    std::string GetValue() const { return Text(1); }
    void SetValue(std::string_view V) { SetText(1, V); }

protected:
    TDomainDefinedAttribute(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData,
                            const char* TypeName);
};

class TBuiltInDomainDefinedAttribute : public TDomainDefinedAttribute {
    X509_RECORD(TBuiltInDomainDefinedAttribute)
};

class TBuiltInDomainDefinedAttributes : public TPkixList {
    X509_RECORD(TBuiltInDomainDefinedAttributes)
    TBuiltInDomainDefinedAttribute* Items(int32_t i) const {
        return static_cast<TBuiltInDomainDefinedAttribute*>(GetItem(i));
    }
};

class TTeletexPersonalName : public TPersonalNameParts {
    X509_RECORD(TTeletexPersonalName)
};

class TTeletexOrganizationalUnitNames : public TPkixList {
    X509_RECORD(TTeletexOrganizationalUnitNames)
};

class TTeletexDomainDefinedAttribute : public TDomainDefinedAttribute {
    X509_RECORD(TTeletexDomainDefinedAttribute)
};

class TTeletexDomainDefinedAttributes : public TPkixList {
    X509_RECORD(TTeletexDomainDefinedAttributes)
};

class TPhysicalDeliveryCountryName : public TPkixChoice {
    X509_RECORD(TPhysicalDeliveryCountryName)
};

class TPostalCode : public TPkixChoice {
    X509_RECORD(TPostalCode)
};

class TPdsparameter : public TPkixRecord {
    X509_RECORD(TPdsparameter)
    std::string GetPrintable_String() const { return Text(0); }
    void SetPrintable_String(std::string_view V) { SetText(0, V); }
    std::string GetTeletex_String() const { return Text(1); }
    void SetTeletex_String(std::string_view V) { SetText(1, V); }
};

class TUnformattedPostalAddress : public TPkixRecord {
    X509_RECORD(TUnformattedPostalAddress)
    TSequenceOfPrintableString* Printable_Address() const { return Field<TSequenceOfPrintableString>(0); }
    std::string GetTeletex_String() const { return Text(1); }
    void SetTeletex_String(std::string_view V) { SetText(1, V); }
};

class TE163_4Address : public TPkixRecord {
    X509_RECORD(TE163_4Address)
    std::string GetNumber() const { return Text(0); }
    void SetNumber(std::string_view V) { SetText(0, V); }
    std::string GetSub_Address() const { return Text(1); }
    void SetSub_Address(std::string_view V) { SetText(1, V); }
};

class TSetOfOctetString : public TPkixList {
    X509_RECORD(TSetOfOctetString)
};

class TPresentationAddress : public TPkixRecord {
    X509_RECORD(TPresentationAddress)
    asn1::TOctetString* PSelector() const { return Field<asn1::TOctetString>(0); }
    asn1::TOctetString* SSelector() const { return Field<asn1::TOctetString>(1); }
    asn1::TOctetString* TSelector() const { return Field<asn1::TOctetString>(2); }
    TSetOfOctetString* NAddresses() const { return Field<TSetOfOctetString>(3); }
};

class TExtendedNetworkAddress : public TPkixChoice {
    X509_RECORD(TExtendedNetworkAddress)
};

class TExtnAttr : public TPkixChoice {
    X509_RECORD(TExtnAttr)
};

class TExtensionAttribute : public TPkixRecord {
    X509_RECORD(TExtensionAttribute)
    asn1::TIntegerWrapper* Extension_Attribute_Type() const { return Field<asn1::TIntegerWrapper>(0); }
    // Field 1 is the choice added directly by the constructor rather than through Bind.
    TExtnAttr* Extension_Attribute_Value() const { return Field<TExtnAttr>(1); }
    // Kind is a TExtnAttrEnum value compared with the value's choice index.
    bool IsExtnAttrType(int32_t Kind) const { return Extension_Attribute_Value()->GetChoice() == Kind; }
};

class TExtensionAttributes : public TPkixList {
    X509_RECORD(TExtensionAttributes)
    TExtensionAttribute* Items(int32_t i) const { return static_cast<TExtensionAttribute*>(GetItem(i)); }
    // The first attribute of the kind; nil when none.
    TExtensionAttribute* FindAttribute(int32_t Kind) const;
};

class TOraddress : public TPkixRecord {
    X509_RECORD(TOraddress)
    TBuiltInStandardAttributes* Built_In_Standard_Attributes() const {
        return Field<TBuiltInStandardAttributes>(0);
    }
    TBuiltInDomainDefinedAttributes* Built_In_Domain_Defined_Attributes() const {
        return Field<TBuiltInDomainDefinedAttributes>(1);
    }
    TExtensionAttributes* Extension_Attributes() const { return Field<TExtensionAttributes>(2); }
};

class TEdipartyName : public TPkixRecord {
    X509_RECORD(TEdipartyName)
    TDirectoryString* NameAssigner() const { return Field<TDirectoryString>(0); }
    TDirectoryString* PartyName() const { return Field<TDirectoryString>(1); }
};

class TGeneralName : public TPkixChoice {
    X509_RECORD(TGeneralName)
    // The text of the IA5String forms (a wrapper of another class raises EInvalidCast).
    std::string GetAsRfc822Name() const { return NameText(); }
    std::string GetAsDNSName() const { return NameText(); }
    std::string GetAsUniformResourceIdentifier() const { return NameText(); }
    // The X.400 form is typed as an O/R address record.
    TOraddress* AsX400Address() const { return As<TOraddress>(); }
    // The raw address octets are the wrapper's data.
    asn1::TOctetString* AsIPAddress() const { return As<asn1::TOctetString>(); }
    // Not const because it may build and store the directory-name wrapper on first use.
    TName* AsDirectoryName();
    // Leaves nothing bound while no form is chosen, instead of running the base refresh.
    void RefreshFields() override;

private:
    // Returns an empty string when no wrapper is selected.
    std::string NameText() const;
};

class TGeneralNames : public TPkixList {
    X509_RECORD(TGeneralNames)
    TGeneralName* Items(int32_t i) const { return static_cast<TGeneralName*>(GetItem(i)); }
    // Compares the underlying structures of both lists as a whole.
    bool Equals(const TGeneralNames& Other) const;
};

}  // namespace x509
