/*
 * Declares the start-up entry points, the choice enums and the wrapper classes that
 * x509/PkixCert.cpp defines. Three bases carry the shared work: TPkixChoice maps enum numbers to
 * alternatives and casts the selection, TPkixRecord reads fields by the index at which its
 * constructor bound them, and TPkixList holds repeated items of one class. Most classes are
 * declared with X509_RECORD and defined with X509_CTOR, which passes the module type name to the
 * base so that an untyped node is typed before fields are bound. The name accessors come from one
 * macro expanded twice: on TRdnsequence they do the work, and on TName they forward to its RDN
 * sequence.
 */
#pragma once
// The certificate module: its compiled template, kept from start-up to
// shut-down, and the typed wrapper classes over its types (certificate core,
// algorithm identifiers with their parameters, validity, keys, names and
// extensions as record structures).
#include <cstdint>
#include <string>

#include "asn1/Asn1.h"
#include "asn1/Asn1Wrappers.h"
#include "platform/Startup.h"

namespace x509 {

using asn1::TASN1Struct;
using asn1::TASNCustomWrapper;

// The compiled module (root type Certificate); nil outside start-up/shut-down.
extern TASN1Struct* ModulePKIXCert;

// Not counted: calling these directly bypasses the start-up count kept by InitPKIX_Cert and
// FinalPKIX_Cert.
void LoadPKIXCertModule();
void ReleasePKIXCertModule();
// Counted: the first call loads the module, the matching last release frees it.
void InitPKIX_Cert();
// Does nothing when the count is already zero.
void FinalPKIX_Cert();
// Adds the engine's start-up and, after it, "pkix-cert".
void RegisterStartup(platform::TStartupList& List);

// The module's declaration of TypeName; asserts that the module was loaded.
TASN1Struct* PkixCertType(const char* TypeName);

// Value n selects alternative n-1 of TAlgorithmID, so this order has to match the
// AlternativeClasses list in its constructor. 0 means no selection.
enum TAlgorithmIDEnum : int32_t {
    aideUndefined, aideRsaEncryption, aideMd5WithRSAEncryption, aideSha1WithRSAEncryption, aideIdDsa, aideIdNR,
    aideIdDsaWithSha1, aideDhpublicnumber, aideSha256WithRSAEncryption, aideSha384WithRSAEncryption,
    aideSha512WithRSAEncryption, aideMd2WithRSAEncryption, aideEcdsaWithSHA1, aideIdEcPublicKey, aideIdRsaesOaep,
    aideIdRsassaPss, aideIdRW, aideIdEcNr, aideIdNrWithSha1, aideIdEcNrWithSha1
};
// The seven named values match the seven empty slots of TDigParams.
enum TDigParamsEnum : int32_t { dpeUndefined, dpeSha1, dpeMd2, dpeMd5, dpeIdRipeMd160, dpeSha256, dpeSha384, dpeSha512 };
enum TMgfParamsEnum : int32_t { mpeUndefined, mpeIdMgf1 };
enum TPsParamsEnum : int32_t { ppeUndefined, ppeIdPSpecified };
// teUtcTime selects the TUTCTime wrapper and teGeneralTime the TGeneralizedTime wrapper.
enum TTimeEnum : int32_t { teUndefined, teUtcTime, teGeneralTime };
// The order matches the slots of TEncapsulatedPublicKey: RSA-family values map to TRsakey, the EC
// values to bit strings, and the rest to integers.
enum TEncapsulatedPublicKeyEnum : int32_t {
    epkeUndefined, epkeRsaEncryption, epkeDhpublicnumber, epkeIdDsa, epkeIdNR, epkeIdEcPublicKey, epkeIdRsaesOaep,
    epkeIdRsassaPss, epkeIdRw, epkeIdEcNr
};

// Raised by a typed accessor over an alternative of another class.
class EInvalidCast : public platform::Exception {
public:
    using platform::Exception::Exception;
};

// The choice base of the module: Choice reads and writes the selection.
class TPkixChoice : public asn1::TASNChoiceWrapper {
    ASN_WRAPPER_CLASS(TPkixChoice)
public:
    TPkixChoice(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData, const char* TypeName = nullptr);
    int32_t GetChoice() const { return GetSelectedIndex(); }
    // Masks the value to seven bits and selects alternative Value-1. 0 clears the selection, even
    // where the engine would keep it.
    void SetChoice(int32_t Value);

protected:
    // The selected wrapper as C; nil when nothing is selected.
    template <class C>
    C* As() const {
        TASNCustomWrapper* w = GetSelected();
        if (!w) return nullptr;
        // A selection of the wrong class throws. For example, AsIdDsa on an AlgorithmID selected
        // as aideDhpublicnumber finds TDomainParameters and raises EInvalidCast.
        if (!w->ClassType()->InheritsFrom(asn1::ClassOf<C>())) throw EInvalidCast("Invalid class typecast");
        return static_cast<C*>(w);
    }
    // Selects Choice unless a wrapper other than a TOctetString is already selected.
    void SelectIfString(int32_t Choice);
};

// The record base of the module: one field wrapper per component.
class TPkixRecord : public asn1::TASNConstructedWrapper {
    ASN_WRAPPER_CLASS(TPkixRecord)
public:
    TPkixRecord(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData, const char* TypeName = nullptr);

protected:
    // The cast is unchecked, so i must be the index at which the constructor bound a wrapper of
    // class C.
    template <class C>
    C* Field(int32_t i) const { return static_cast<C*>(GetField(i)); }
    // Field i over Node (the component, the value inside its tag, or an item of the encapsulated node).
    void Bind(asn1::TASNWrapperClass C, TASN1Struct* Node) { AddFieldWrapper(C, nullptr, nullptr, Node); }
    // Field i must hold a TStringWrapper.
    std::string Text(int32_t i) const;
    void SetText(int32_t i, std::string_view Value);
};

// Item-list base of the module.
class TPkixList : public asn1::TASNCustomOFFieldWrapper {
    ASN_WRAPPER_CLASS(TPkixList)
public:
    TPkixList(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData, const char* TypeName = nullptr,
              asn1::TASNWrapperClass ItemClass = nullptr);
};

// An identifier with parameters that follow it: algorithm and parameters.
template <class TParams>
class TAlgorithmOf : public TPkixRecord {
public:
    // Binds the identifier as field 0 and the parameters as field 1, and subclasses that bind more
    // continue from index 2.
    TAlgorithmOf(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData, const char* TypeName)
        : TPkixRecord(AOwner, ATemplate, AData, TypeName) {
        Bind(asn1::ClassOf<asn1::TStringWrapper>(), DataNode->Item(0));
        Bind(asn1::ClassOf<TParams>(), DataNode->Item(1));
    }
    std::string GetAlgorithm() const { return Text(0); }
    // Not virtual: TAlgorithmIdentifier hides it with a version that also refreshes the
    // parameters, but a call made through a TAlgorithmOf pointer runs this one.
    void SetAlgorithm(std::string_view Value) { SetText(0, Value); }
    TParams* Parameters() const { return Field<TParams>(1); }
};

// Declares a constructor whose arguments all default to null and leaves the members that follow
// the macro public.
#define X509_RECORD(Name) \
    ASN_WRAPPER_CLASS(Name) \
public: \
    Name(TASNCustomWrapper* AOwner = nullptr, TASN1Struct* ATemplate = nullptr, TASN1Struct* AData = nullptr);

// The class record and the constructor head of a class declared with X509_RECORD.
#define X509_CTOR(Name, Base, ...) \
    ASN_WRAPPER_CLASS_DEFINE(Name, Base) \
    Name::Name(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData) \
        : Base(AOwner, ATemplate, AData, __VA_ARGS__)

// Fields 0 to 2, bound in that order by the constructor loop.
class TDss_Params : public TPkixRecord {
    X509_RECORD(TDss_Params)
    asn1::TIntegerWrapper* P() const { return Field<asn1::TIntegerWrapper>(0); }
    asn1::TIntegerWrapper* Q() const { return Field<asn1::TIntegerWrapper>(1); }
    asn1::TIntegerWrapper* G() const { return Field<asn1::TIntegerWrapper>(2); }
};

class TValidationParms : public TPkixRecord {
    X509_RECORD(TValidationParms)
    asn1::TBitString* Seed() const { return Field<asn1::TBitString>(0); }
    asn1::TIntegerWrapper* PgenCounter() const { return Field<asn1::TIntegerWrapper>(1); }
};

// The integer order is P, G, Q, J, as bound by the constructor's loop.
class TDomainParameters : public TPkixRecord {
    X509_RECORD(TDomainParameters)
    asn1::TIntegerWrapper* P() const { return Field<asn1::TIntegerWrapper>(0); }
    asn1::TIntegerWrapper* G() const { return Field<asn1::TIntegerWrapper>(1); }
    asn1::TIntegerWrapper* Q() const { return Field<asn1::TIntegerWrapper>(2); }
    asn1::TIntegerWrapper* J() const { return Field<asn1::TIntegerWrapper>(3); }
    TValidationParms* ValidationParms() const { return Field<TValidationParms>(4); }
};

// Every alternative slot is empty, so a selected digest parameter has no typed wrapper.
class TDigParams : public TPkixChoice {
    X509_RECORD(TDigParams)
};

class TDigestAlgorithmIdentifier : public TAlgorithmOf<TDigParams> {
    X509_RECORD(TDigestAlgorithmIdentifier)
};

class TMgfParams : public TPkixChoice {
    X509_RECORD(TMgfParams)
    TDigestAlgorithmIdentifier* AsIdMgf1();
};

class TMgfAlgorithmIdentifier : public TAlgorithmOf<TMgfParams> {
    X509_RECORD(TMgfAlgorithmIdentifier)
};

class TPsParams : public TPkixChoice {
    X509_RECORD(TPsParams)
    asn1::TOctetString* AsIdPSpecified();
};

class TPsAlgorithmIdentifier : public TAlgorithmOf<TPsParams> {
    X509_RECORD(TPsAlgorithmIdentifier)
};

// Field 0 and field 1 are read from inside their explicit tags.
class TRsassaPssParams : public TPkixRecord {
    X509_RECORD(TRsassaPssParams)
    TDigestAlgorithmIdentifier* HashFunc() const { return Field<TDigestAlgorithmIdentifier>(0); }
    TMgfAlgorithmIdentifier* MgfFunc() const { return Field<TMgfAlgorithmIdentifier>(1); }

protected:
    // Takes the type name from a subclass and binds no fields, so the subclass owns the field
    // layout.
    TRsassaPssParams(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData, const char* TypeName);
};

// Binds all three of its fields itself, at indexes 0 to 2.
class TRsaesOaepParams : public TRsassaPssParams {
    X509_RECORD(TRsaesOaepParams)
    TPsAlgorithmIdentifier* PSourceFunc() const { return Field<TPsAlgorithmIdentifier>(2); }
};

class TAlgorithmID : public TPkixChoice {
    X509_RECORD(TAlgorithmID)
    TDomainParameters* AsDhpublicnumber() const { return As<TDomainParameters>(); }
    // AsIdDsa and AsIdNr both cast to TDss_Params because both of their slots hold that class;
    // they throw when the selection is of another class.
    TDss_Params* AsIdDsa() const { return As<TDss_Params>(); }
    TDss_Params* AsIdNr() const { return As<TDss_Params>(); }
    // The named curve of an EC key (id-ecPublicKey or id-ecnr); empty for
    // explicit parameters, which are read from the node.
    std::string GetAsIdEcPublicKey() const;
    // Both setters select their choice and rewrite the node as a named-curve identifier, which
    // replaces any explicit parameters it held.
    void SetAsIdEcPublicKey(std::string_view Oid);
    void SetAsIdEcNr(std::string_view Oid);
    TRsaesOaepParams* AsIdRsaesOaep() const { return As<TRsaesOaepParams>(); }
    TRsassaPssParams* AsIdRsassaPss() const { return As<TRsassaPssParams>(); }
    // The RW slot shares the RSASSA-PSS parameter class.
    TRsassaPssParams* AsIdRw() const { return As<TRsassaPssParams>(); }

private:
    // Shared body of the two named-curve setters; Choice picks which EC alternative is selected.
    void SetNamedCurve(int32_t Choice, std::string_view Oid);
};

// The parameters are the full TAlgorithmID choice, so the As accessors on Parameters() follow
// whatever identifier was set.
class TAlgorithmIdentifier : public TAlgorithmOf<TAlgorithmID> {
    X509_RECORD(TAlgorithmIdentifier)
    // Also lets the parameters follow the new identifier.
    void SetAlgorithm(std::string_view Value);
};

// Alternatives 1 and 2 are UTCTime and GeneralizedTime.
class TTime : public TPkixChoice {
    X509_RECORD(TTime)
};

class TValidity : public TPkixRecord {
    X509_RECORD(TValidity)
    TTime* NotBefore() const { return Field<TTime>(0); }
    TTime* NotAfter() const { return Field<TTime>(1); }
};

// Wraps the BIT STRING; its fields are the items of the encapsulated RSAKey.
class TRsakey : public TPkixRecord {
    // Modulus and PublicExponent exist only when the encapsulated contents decoded to two or more
    // items.
    X509_RECORD(TRsakey)
    asn1::TIntegerWrapper* Modulus() const { return Field<asn1::TIntegerWrapper>(0); }
    asn1::TIntegerWrapper* PublicExponent() const { return Field<asn1::TIntegerWrapper>(1); }
};

class TEncapsulatedPublicKey : public TPkixChoice {
    X509_RECORD(TEncapsulatedPublicKey)
    TRsakey* AsRsaEncryption() { return RsaKey(epkeRsaEncryption); }
    TRsakey* AsIdRsaesOaep() { return RsaKey(epkeIdRsaesOaep); }
    TRsakey* AsIdRsassaPss() { return RsaKey(epkeIdRsassaPss); }
    TRsakey* AsIdRw() { return RsaKey(epkeIdRw); }
    // These accessors do not select anything; they cast whatever is already selected and throw
    // when it is of another class.
    asn1::TIntegerWrapper* AsDhpublicnumber() const { return As<asn1::TIntegerWrapper>(); }
    asn1::TIntegerWrapper* AsIdDsa() const { return As<asn1::TIntegerWrapper>(); }
    asn1::TIntegerWrapper* AsIdNr() const { return As<asn1::TIntegerWrapper>(); }
    // Both EC kinds are bit strings, so this cast also succeeds when epkeIdEcNr is selected.
    asn1::TBitString* AsIdEcPublicKey() const { return As<asn1::TBitString>(); }

private:
    TRsakey* RsaKey(int32_t Choice);
};

// In x509/PkixPublicKeyInfo.h (included at the end of this header).
class TSubjectPublicKeyInfo;

// The order matches the narrow and wide slots of TDirectoryString.
enum TDirectoryStringEnum : int32_t { dseUndefined, dseTeletexString, dsePrintableString, dseUniversalString, dseUtf8String, dseBmpString };
enum TAnsistringEnum : int32_t { aeUndefined, aePrintableString, aeUtf8String };
enum TEmailAddressEnum : int32_t { eaeUndefined, eaeIa5String, eaeUtf8String };
// Kind k indexes the identifier table in IsAttrType and the k-1 slot of TAttrValue, so these three
// orders have to stay in step.
enum TAttrValueEnum : int32_t {
    aveUndefined, aveIdAtName, aveIdAtSurname, aveIdAtGivenName, aveIdAtInitials, aveIdAtGenerationQualifier,
    aveIdAtCommonName, aveIdAtLocalityName, aveIdAtStateOrProvinceName, aveIdAtOrganizationName,
    aveIdAtOrganizationalUnitName, aveIdAtTitle, aveIdAtDnQualifier, aveIdAtCountry, aveEmailAddress
};

class TDirectoryString : public TPkixChoice {
    X509_RECORD(TDirectoryString)
};

class TAnsistring : public TPkixChoice {
    X509_RECORD(TAnsistring)
};

class TEmailAddress : public TPkixChoice {
    X509_RECORD(TEmailAddress)
};

class TAttrValue : public TPkixChoice {
    X509_RECORD(TAttrValue)
    TEmailAddress* AsEmailAddress() const { return As<TEmailAddress>(); }
};

// Field 0 is the type identifier as text and field 1 is the value choice.
class TAttributeTypeAndValue : public TPkixRecord {
    X509_RECORD(TAttributeTypeAndValue)
    std::string GetAttrType() const { return Text(0); }
    void SetAttrType(std::string_view Value) { SetText(0, Value); }
    TAttrValue* AttrValue() const { return Field<TAttrValue>(1); }
    bool IsAttrType(int32_t Kind) const;
    // Selecting the value alternative sets the kind. Overload resolution sends enum kinds here and
    // text identifiers to the string_view version.
    void SetAttrType(int32_t Kind) { AttrValue()->SetChoice(Kind); }
};

class TRelativeDistinguishedName : public TPkixList {
    X509_RECORD(TRelativeDistinguishedName)
    TAttributeTypeAndValue* Items(int32_t i) const { return static_cast<TAttributeTypeAndValue*>(GetItem(i)); }
    TAttributeTypeAndValue* Add() { return static_cast<TAttributeTypeAndValue*>(AddItem()); }
    // The last attribute of the kind; nil when none.
    TAttributeTypeAndValue* FindAttribute(int32_t Kind) const;
    // Returns the last existing attribute of the kind, or appends a new one to this RDN.
    TAttributeTypeAndValue* FindOrAddAttribute(int32_t Kind);
};

// The attribute properties of a name, read and written one kind at a time.
#define X509_NAME_PROPERTIES(Forward)                                                                         \
    std::u16string GetSurname() Forward(GetAttributes(aveIdAtSurname))                                        \
    void SetSurname(std::u16string_view V) Forward(SetAttributes(aveIdAtSurname, V))                          \
    std::u16string GetGivenName() Forward(GetAttributes(aveIdAtGivenName))                                    \
    void SetGivenName(std::u16string_view V) Forward(SetAttributes(aveIdAtGivenName, V))                      \
    std::u16string GetInitials() Forward(GetAttributes(aveIdAtInitials))                                      \
    void SetInitials(std::u16string_view V) Forward(SetAttributes(aveIdAtInitials, V))                        \
    std::u16string GetGenerationQualifier() Forward(GetAttributes(aveIdAtGenerationQualifier))                \
    void SetGenerationQualifier(std::u16string_view V) Forward(SetAttributes(aveIdAtGenerationQualifier, V))  \
    std::u16string GetCommonName() Forward(GetAttributes(aveIdAtCommonName))                                  \
    void SetCommonName(std::u16string_view V) Forward(SetAttributes(aveIdAtCommonName, V))                    \
    std::u16string GetLocalityName() Forward(GetAttributes(aveIdAtLocalityName))                              \
    void SetLocalityName(std::u16string_view V) Forward(SetAttributes(aveIdAtLocalityName, V))                \
    std::u16string GetStateOrProvinceName() Forward(GetAttributes(aveIdAtStateOrProvinceName))                \
    void SetStateOrProvinceName(std::u16string_view V) Forward(SetAttributes(aveIdAtStateOrProvinceName, V))  \
    std::u16string GetOrganizationName() Forward(GetAttributes(aveIdAtOrganizationName))                      \
    void SetOrganizationName(std::u16string_view V) Forward(SetAttributes(aveIdAtOrganizationName, V))        \
    std::u16string GetOrganizationalUnitName() Forward(GetAttributes(aveIdAtOrganizationalUnitName))          \
    void SetOrganizationalUnitName(std::u16string_view V) Forward(SetAttributes(aveIdAtOrganizationalUnitName, V)) \
    std::u16string GetTitle() Forward(GetAttributes(aveIdAtTitle))                                            \
    void SetTitle(std::u16string_view V) Forward(SetAttributes(aveIdAtTitle, V))                              \
    std::string GetDnQualifier() Forward(GetAttributes8(aveIdAtDnQualifier))                          \
    void SetDnQualifier(std::string_view V) Forward(SetAttributes8(aveIdAtDnQualifier, V))             \
    std::string GetCountry() Forward(GetAttributes8(aveIdAtCountry))                                  \
    void SetCountry(std::string_view V) Forward(SetAttributes8(aveIdAtCountry, V))

// 8-bit text and the wide text of a value, one character per octet.
std::string Narrow8(std::u16string_view Text);
std::u16string Widen8(std::string_view Text);

// Holds the whole name as a list of RDNs. Searches return the last occurrence of a kind, while the
// plural readers walk them all in order.
class TRdnsequence : public TPkixList {
    X509_RECORD(TRdnsequence)
    TRelativeDistinguishedName* Items(int32_t i) const { return static_cast<TRelativeDistinguishedName*>(GetItem(i)); }
    TRelativeDistinguishedName* Add() { return static_cast<TRelativeDistinguishedName*>(AddItem()); }

    // Joins several values of a kind on reading and splits them on writing; empty: one value.
    std::string LineSeparator;

    // Returns the last occurrence in the name, or nil when there is none.
    TAttributeTypeAndValue* FindAttribute(int32_t Kind) const;
    TAttributeTypeAndValue* FindOrAddAttribute(int32_t Kind);
    // Always adds a new RDN that holds the one attribute.
    TAttributeTypeAndValue* AddAttribute(int32_t Kind);
    std::u16string GetAttribute(int32_t Kind) const;
    // Resumable cursor: call it repeatedly with the same indexes, starting at 0 and 0; an empty
    // Value means the end.
    void NextAttribute(int32_t Kind, int32_t& RdnIndex, std::u16string& Value, int32_t& AttrIndex) const;
    std::u16string GetAttributes(int32_t Kind) const;
    // Empty removes every attribute of the kind; otherwise the last occurrence is replaced.
    void SetAttribute(int32_t Kind, std::u16string_view Value);
    void SetAttributes(int32_t Kind, std::u16string_view Value);
    // The round trip is exact only for characters up to U+00FF, because Narrow8 keeps only the low
    // byte.
    std::string GetAttributes8(int32_t Kind) const { return Narrow8(GetAttributes(Kind)); }
    void SetAttributes8(int32_t Kind, std::string_view Value) { SetAttributes(Kind, Widen8(Value)); }

// Expands each name property into a body that calls this object's own attribute methods.
#define X509_SELF(E) { return E; }
    X509_NAME_PROPERTIES(X509_SELF)
    std::string GetAsEmailAddress() const { return GetAttributes8(aveEmailAddress); }
    void SetAsEmailAddress(std::string_view V) { SetAttributes8(aveEmailAddress, V); }

private:
    void DeleteAttributes(int32_t Kind);
    void StoreValue(TAttributeTypeAndValue* Attr, std::u16string_view Value);
};

// A choice whose single alternative is the RDN sequence; the properties below forward to it.
class TName : public TPkixChoice {
    X509_RECORD(TName)
    TRdnsequence* RdnSequence();
    // Casts away const so that a const name can still set up its selection on first use.
    TRdnsequence* RdnSequence() const { return const_cast<TName*>(this)->RdnSequence(); }
    bool Equals(const TName& Other) const;
// Expands each property into a call on the RDN sequence, which is created on first use.
#define X509_FORWARD(E) { return RdnSequence()->E; }
    X509_NAME_PROPERTIES(X509_FORWARD)
#undef X509_FORWARD
};
#undef X509_SELF

// Extensions (the list, one extension and its values): x509/PkixExtensions.h.
class TExtensions;

// Field indexes follow the bind order in the constructor, from 0 (version) to 9 (extensions).
class TTbscertificate : public TPkixRecord {
    X509_RECORD(TTbscertificate)
    asn1::TIntegerWrapper* Version() const { return Field<asn1::TIntegerWrapper>(0); }
    asn1::TIntegerWrapper* SerialNumber() const { return Field<asn1::TIntegerWrapper>(1); }
    TAlgorithmIdentifier* Signature() const { return Field<TAlgorithmIdentifier>(2); }
    TName* Issuer() const { return Field<TName>(3); }
    TValidity* Validity() const { return Field<TValidity>(4); }
    TName* Subject() const { return Field<TName>(5); }
    // Defined out of line because TSubjectPublicKeyInfo is complete only in the header included at
    // the end.
    TSubjectPublicKeyInfo* SubjectPublicKeyInfo() const;
    asn1::TBitString* IssuerUniqueID() const { return Field<asn1::TBitString>(7); }
    asn1::TBitString* SubjectUniqueID() const { return Field<asn1::TBitString>(8); }
    // Defined out of line because TExtensions is only forward-declared here.
    TExtensions* Extensions() const;
};

}  // namespace x509

#include "x509/PkixPublicKeyInfo.h"
