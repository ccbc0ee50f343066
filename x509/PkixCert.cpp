/*
 * Loads the PKIX-Cert ASN.1 module under a start-up count and defines the typed wrapper classes
 * over its types. Each constructor first passes its owner through Checked, which asserts that the
 * module is loaded. It then gives an untyped data node the module's declaration, looked up by type
 * name, and either binds one field wrapper per component or lists the wrapper class of each choice
 * alternative. Choice alternatives are numbered from 1 by the header's enums, and SetChoice maps
 * number n to alternative n-1. Names are searched RDN by RDN and attribute by attribute, and a
 * kind number is matched against a table of attribute type identifiers.
 */
#include "x509/PkixCert.h"

#include "asn1/Asn1Module.h"
#include "asn1/modules/PkixCert.h"
#include "platform/Exceptions.h"
#include "x509/PkixExtensions.h"

namespace x509 {

using namespace asn1;

// Set by LoadPKIXCertModule and cleared by ReleasePKIXCertModule; Checked and PkixCertType test it
// before any type lookup.
TASN1Struct* ModulePKIXCert = nullptr;

namespace {

// Number of InitPKIX_Cert calls not yet matched by FinalPKIX_Cert; the module is loaded while it
// is above zero.
int32_t gStartCount = 0;

// Step one of every constructor of the module's classes: nothing is made
// while the module is not loaded.
TASNCustomWrapper* Checked(TASNCustomWrapper* AOwner) {
    // Returns the owner unchanged so that it can run inside a base-class initializer, and the
    // assertion fires before the base constructor touches any template or data node.
    platform::Assert(ModulePKIXCert != nullptr, "PKIX_Cert not initialized: Call CorvexInit.InitPKIX_Cert to correct.",
                     "Pkix_Cert");
    return AOwner;
}

// Gives an untyped node the module type's description, never a value. A type
// that the module first uses as an IMPLICIT-tagged field is given untagged.
void TypeNode(TASN1Struct* Node, const char* TypeName) {
    // A node that already has a type name, for example one decoded against a template, is left as
    // it is, so an existing description is never overwritten.
    if (!TypeName || !Node->TypeName.empty()) return;
    Node->CopyTypeInfo(PkixCertType(TypeName));
    // The rest turns the implicit tag into the node's own universal tag, moves the implicit type
    // name into TypeName, and drops the field name and the optional flag taken from the enclosing
    // declaration.
    if (!Node->Implicit) return;
    uint32_t tag = Node->ImplicitTag;
    Node->SetImplicit(false);
    Node->SetClass(clsUniversal);
    Node->SetTag(tag);
    Node->TypeName = Node->ImplicitTypeName;
    Node->ImplicitTypeName.clear();
    Node->VarName.clear();
    Node->Optional = false;
}

}  // namespace

void LoadPKIXCertModule() {
    // The extra reference is the one the module global owns; ReleasePKIXCertModule gives it back.
    TASN1Struct* node = TASN1Struct::Create();
    node->AddRef();
    // The global is set before the text compiles, so ModulePKIXCert is already non-null while
    // CompileModuleText runs.
    ModulePKIXCert = node;
    CompileModuleText(node, modules::PkixCert);
}

void ReleasePKIXCertModule() {
    TASN1Struct* node = ModulePKIXCert;
    // The global is cleared before the reference is dropped, so any constructor that runs after
    // this point fails the Checked assertion instead of reaching a released node.
    ModulePKIXCert = nullptr;
    if (node) node->Release();
}

void InitPKIX_Cert() {
    // Only the first call loads, and only if nothing is loaded yet. For example, Init, Init, Final
    // leaves the count at 1 and the module loaded.
    if (gStartCount++ == 0 && !ModulePKIXCert) LoadPKIXCertModule();
}

void FinalPKIX_Cert() {
    // Extra calls at a count of zero do nothing. The call that brings the count from 1 to 0
    // releases the module.
    if (gStartCount > 0 && --gStartCount == 0) ReleasePKIXCertModule();
}

void RegisterStartup(platform::TStartupList& List) {
    // The engine's own entry goes first so that it is started before, and presumably finished
    // after, this module's entry.
    RegisterModuleStartup(List);
    List.Add("pkix-cert", InitPKIX_Cert, FinalPKIX_Cert);
}

TASN1Struct* PkixCertType(const char* TypeName) {
    // Called with a null owner only for its assertion that the module is loaded.
    Checked(nullptr);
    // Looks the name up among the types registered under the module name "PKIX-Cert"; an unknown
    // name fails the assertion below.
    TASN1Struct* t = RegisteredType("PKIX-Cert", TypeName);
    platform::Assert(t != nullptr, "Assertion failure", "Pkix_Cert");
    return t;
}

// ---- bases ----

TPkixChoice::TPkixChoice(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData, const char* TypeName)
    : TASNChoiceWrapper(Checked(AOwner), ATemplate, AData) {
    TypeNode(DataNode, TypeName);
    // Without a template, the data node serves as its own template.
    if (!TemplateNode) TemplateNode = DataNode;
}

void TPkixChoice::SetChoice(int32_t Value) {
    // Only the low seven bits count. For example, 0x84 becomes 4, which selects alternative 3.
    Value &= 0x7F;
    // A value of 0 asks for alternative -1, which means no selection.
    SelectAlternative(Value - 1);
    if (Value == 0 && DataNode->SelectedChoice >= 0) {
        // The engine keeps the selection of a choice that is not optional.
        DataNode->SelectedChoice = -1;
        DataNode->SelectedVarName.clear();
        DataNode->SelectedTypeName.clear();
        SelectedWrapper.reset();
    }
}

void TPkixChoice::SelectIfString(int32_t Choice) {
    TASNCustomWrapper* w = GetSelected();
    // Re-selects only when nothing is selected or the current wrapper is a TOctetString, so an
    // already typed selection such as a TRsakey is kept with its bound fields.
    if (!w || w->ClassType()->InheritsFrom(ClassOf<TOctetString>())) SetChoice(Choice);
}

TPkixRecord::TPkixRecord(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData, const char* TypeName)
    : TASNConstructedWrapper(Checked(AOwner), ATemplate, AData) {
    TypeNode(DataNode, TypeName);
}

std::string TPkixRecord::Text(int32_t i) const { return Field<TStringWrapper>(i)->GetValue(); }
void TPkixRecord::SetText(int32_t i, std::string_view Value) { Field<TStringWrapper>(i)->SetValue(Value); }

TPkixList::TPkixList(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData, const char* TypeName,
                     TASNWrapperClass ItemClass)
    : TASNCustomOFFieldWrapper(Checked(AOwner), ATemplate, AData, ItemClass) {
    // Only a node that was untyped on entry is typed and rebuilt; a node that already carries a
    // type keeps the items it has.
    if (TypeName && DataNode->TypeName.empty()) {
        TypeNode(DataNode, TypeName);
        // Creating is true only while this refresh runs.
        Creating = true;
        RefreshFields();
        Creating = false;
    }
}

ASN_WRAPPER_CLASS_DEFINE(TPkixChoice, TASNChoiceWrapper)
ASN_WRAPPER_CLASS_DEFINE(TPkixRecord, TASNConstructedWrapper)
ASN_WRAPPER_CLASS_DEFINE(TPkixList, TASNCustomOFFieldWrapper)

// ---- the classes ----

X509_CTOR(TDss_Params, TPkixRecord, "Dss-Params") {
    // The three bound fields become P, Q and G, in that order.
    for (int32_t i = 0; i < 3; ++i) Bind(ClassOf<TIntegerWrapper>(), DataNode->Item(i));
}

X509_CTOR(TValidationParms, TPkixRecord, "ValidationParms") {
    Bind(ClassOf<TBitString>(), DataNode->Item(0));
    Bind(ClassOf<TIntegerWrapper>(), DataNode->Item(1));
}

X509_CTOR(TDomainParameters, TPkixRecord, "DomainParameters") {
    // The four integers become fields 0 to 3 (P, G, Q, J), and the validation parameters become
    // field 4.
    for (int32_t i = 0; i < 4; ++i) Bind(ClassOf<TIntegerWrapper>(), DataNode->Item(i));
    Bind(ClassOf<TValidationParms>(), DataNode->Item(4));
}

// Seven empty slots, one for each TDigParamsEnum value from 1 to 7, so no digest parameter gets a
// typed wrapper.
X509_CTOR(TDigParams, TPkixChoice, "DigParams") { AlternativeClasses.assign(7, nullptr); }

X509_CTOR(TDigestAlgorithmIdentifier, TAlgorithmOf<TDigParams>, "DigestAlgorithmIdentifier") {}

X509_CTOR(TMgfParams, TPkixChoice, "MGFParams") { AlternativeClasses = {ClassOf<TDigestAlgorithmIdentifier>()}; }

TDigestAlgorithmIdentifier* TMgfParams::AsIdMgf1() {
    // mpeIdMgf1 is 1 and selects alternative 0, the only slot, which is a
    // TDigestAlgorithmIdentifier.
    SetChoice(mpeIdMgf1);
    return As<TDigestAlgorithmIdentifier>();
}

X509_CTOR(TMgfAlgorithmIdentifier, TAlgorithmOf<TMgfParams>, "MGFAlgorithmIdentifier") {}

X509_CTOR(TPsParams, TPkixChoice, "PSParams") { AlternativeClasses = {ClassOf<TOctetString>()}; }

TOctetString* TPsParams::AsIdPSpecified() {
    SetChoice(ppeIdPSpecified);
    return As<TOctetString>();
}

X509_CTOR(TPsAlgorithmIdentifier, TAlgorithmOf<TPsParams>, "PSAlgorithmIdentifier") {}

// The explicitly tagged components bind to the value inside the tag.
X509_CTOR(TRsassaPssParams, TPkixRecord, "RSASSA-PSS-params") {
    Bind(ClassOf<TDigestAlgorithmIdentifier>(), DataNode->Item(0)->Item(0));
    Bind(ClassOf<TMgfAlgorithmIdentifier>(), DataNode->Item(1)->Item(0));
}

// Binds nothing, so a subclass that passes its own type name binds every field itself and the
// field indexes stay as the subclass declares them.
TRsassaPssParams::TRsassaPssParams(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData,
                                   const char* TypeName)
    : TPkixRecord(AOwner, ATemplate, AData, TypeName) {}

X509_CTOR(TRsaesOaepParams, TRsassaPssParams, "RSAES-OAEP-params") {
    // OAEP reaches TPkixRecord through the protected constructor above, so these three binds are
    // the only ones. They give HashFunc field 0, MgfFunc field 1 and PSourceFunc field 2.
    Bind(ClassOf<TDigestAlgorithmIdentifier>(), DataNode->Item(0)->Item(0));
    Bind(ClassOf<TMgfAlgorithmIdentifier>(), DataNode->Item(1)->Item(0));
    Bind(ClassOf<TPsAlgorithmIdentifier>(), DataNode->Item(2)->Item(0));
}

X509_CTOR(TAlgorithmID, TPkixChoice, "AlgorithmID") {
    TASNWrapperClass dss = ClassOf<TDss_Params>(), pss = ClassOf<TRsassaPssParams>();
    // Slot n-1 belongs to TAlgorithmIDEnum value n. For example, aideIdDsa (4) is slot 3, which is
    // TDss_Params, and aideDhpublicnumber (7) is slot 6, which is TDomainParameters. A null slot
    // leaves that alternative without a typed wrapper.
    AlternativeClasses = {nullptr, nullptr, nullptr, dss,     dss,     nullptr, ClassOf<TDomainParameters>(),
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, ClassOf<TRsaesOaepParams>(),
                          pss,     pss,     nullptr, nullptr, nullptr};
    // Wrappers are rebuilt only for a node that already has a type; an untyped node is left for a
    // later refresh.
    if (!DataNode->TypeName.empty()) RefreshFields();
}

// The curve parameters of EC keys are a named curve (an OBJECT IDENTIFIER)
// or explicit parameters (a SEQUENCE); the node holds whichever was read.
std::string TAlgorithmID::GetAsIdEcPublicKey() const {
    int32_t c = GetChoice();
    // Any other choice gives an empty string, even when the node holds an identifier.
    if (c != aideIdEcPublicKey && c != aideIdEcNr) return std::string();
    const TASN1Struct* n = DataNode;
    // Class 0, primitive, tag 6 is the OBJECT IDENTIFIER form; a SEQUENCE of explicit parameters
    // fails the test and gives an empty string.
    return n->Cls == 0 && !n->Constructed && n->Tag == 6 ? n->ContentAsOID() : std::string();
}

void TAlgorithmID::SetAsIdEcPublicKey(std::string_view Oid) { SetNamedCurve(aideIdEcPublicKey, Oid); }
void TAlgorithmID::SetAsIdEcNr(std::string_view Oid) { SetNamedCurve(aideIdEcNr, Oid); }

void TAlgorithmID::SetNamedCurve(int32_t Choice, std::string_view Oid) {
    // The selection comes first, so that the header and contents written below are the last
    // changes made to the node.
    SetChoice(Choice);
    TASN1Struct* n = DataNode;
    // Dropping any kept encoding and the old contents makes the node encode from the new header
    // and text, not from bytes it was read with.
    n->SetKeepEncoding(false);
    n->AllocContents(0);
    n->SetClass(0);
    n->SetConstructed(false);
    n->SetTag(6);
    n->SetContentAsText(Oid);
}

X509_CTOR(TAlgorithmIdentifier, TAlgorithmOf<TAlgorithmID>, "AlgorithmIdentifier") {}

void TAlgorithmIdentifier::SetAlgorithm(std::string_view Value) {
    // Calls the base version by name, then refreshes the parameter choice so that its wrapper
    // follows the new identifier.
    TAlgorithmOf::SetAlgorithm(Value);
    Parameters()->RefreshFields();
}

X509_CTOR(TTime, TPkixChoice, "Time") { AlternativeClasses = {ClassOf<TUTCTime>(), ClassOf<TGeneralizedTime>()}; }

X509_CTOR(TValidity, TPkixRecord, "Validity") {
    Bind(ClassOf<TTime>(), DataNode->Item(0));
    Bind(ClassOf<TTime>(), DataNode->Item(1));
}

X509_CTOR(TRsakey, TPkixRecord, "EncapsulatedRSAKey") {
    TASN1Struct* key = DataNode->GetEncapsulated();
    // Contents that did not decode as a key leave the fields unbound.
    if (key && key->ItemCount() >= 2) {
        Bind(ClassOf<TIntegerWrapper>(), key->Item(0));
        Bind(ClassOf<TIntegerWrapper>(), key->Item(1));
    }
}

X509_CTOR(TEncapsulatedPublicKey, TPkixChoice, "EncapsulatedPublicKey") {
    TASNWrapperClass rsa = ClassOf<TRsakey>(), i = ClassOf<TIntegerWrapper>(), b = ClassOf<TBitString>();
    // The slots follow TEncapsulatedPublicKeyEnum from 1. RSA-family keys get TRsakey,
    // Diffie-Hellman, DSA and NR keys get integers, and the two EC kinds (5 and 9) get bit
    // strings.
    AlternativeClasses = {rsa, i, i, i, b, rsa, rsa, rsa, b};
}

TRsakey* TEncapsulatedPublicKey::RsaKey(int32_t Choice) {
    // A value that is already typed is not re-selected, so its TRsakey fields stay bound.
    SelectIfString(Choice);
    return As<TRsakey>();
}


// ---- names ----

std::string Narrow8(std::u16string_view Text) {
    std::string out(Text.size(), '\0');
    for (size_t i = 0; i < Text.size(); ++i) out[i] = static_cast<char>(Text[i] & 0xFF);
    return out;
}

std::u16string Widen8(std::string_view Text) {
    std::u16string out(Text.size(), u'\0');
    for (size_t i = 0; i < Text.size(); ++i) out[i] = static_cast<unsigned char>(Text[i]);
    return out;
}

X509_CTOR(TDirectoryString, TPkixChoice, "DirectoryString") {
    TASNWrapperClass n = ClassOf<TStringWrapper>(), w = ClassOf<TWideStringWrapper>();
    // The first three string kinds use narrow wrappers and the last two use wide wrappers, in
    // TDirectoryStringEnum order.
    AlternativeClasses = {n, n, n, w, w};
}

X509_CTOR(TAnsistring, TPkixChoice, "ANSIString") {
    AlternativeClasses = {ClassOf<TStringWrapper>(), ClassOf<TWideStringWrapper>()};
}

X509_CTOR(TEmailAddress, TPkixChoice, "EmailAddress") {
    AlternativeClasses = {ClassOf<TStringWrapper>(), ClassOf<TWideStringWrapper>()};
}

X509_CTOR(TAttrValue, TPkixChoice, "AttrValue") {
    // Kinds 1 to 11 (name to title) are directory strings, kinds 12 and 13 (dnQualifier and
    // country) are TAnsistring, and kind 14 is the e-mail address.
    AlternativeClasses.assign(11, ClassOf<TDirectoryString>());
    AlternativeClasses.push_back(ClassOf<TAnsistring>());
    AlternativeClasses.push_back(ClassOf<TAnsistring>());
    AlternativeClasses.push_back(ClassOf<TEmailAddress>());
}

X509_CTOR(TAttributeTypeAndValue, TPkixRecord, "AttributeTypeAndValue") {
    Bind(ClassOf<TStringWrapper>(), DataNode->Item(0));
    // Unlike Bind, this passes the value node as the second argument as well as the data.
    AddFieldWrapper(ClassOf<TAttrValue>(), DataNode->Item(1), nullptr, DataNode->Item(1));
}

bool TAttributeTypeAndValue::IsAttrType(int32_t Kind) const {
    // The identifying identifiers of the AttrValue alternatives, in order.
    static const char* const kOids[] = {"2.5.4.41", "2.5.4.4",  "2.5.4.42", "2.5.4.43", "2.5.4.44",
                                        "2.5.4.3",  "2.5.4.7",  "2.5.4.8",  "2.5.4.10", "2.5.4.11",
                                        "2.5.4.12", "2.5.4.46", "2.5.4.6",  "1.2.840.113549.1.9.1"};
    if (Kind < 1 || Kind > 14) return false;
    return GetAttrType() == kOids[Kind - 1];
}

X509_CTOR(TRelativeDistinguishedName, TPkixList, "RelativeDistinguishedName", ClassOf<TAttributeTypeAndValue>()) {}

TAttributeTypeAndValue* TRelativeDistinguishedName::FindAttribute(int32_t Kind) const {
    // Searches from the end, so when a kind appears twice, the later attribute wins.
    for (int32_t i = FieldCount() - 1; i >= 0; --i)
        if (Items(i)->IsAttrType(Kind)) return Items(i);
    return nullptr;
}

TAttributeTypeAndValue* TRelativeDistinguishedName::FindOrAddAttribute(int32_t Kind) {
    if (TAttributeTypeAndValue* a = FindAttribute(Kind)) return a;
    // A new attribute is added even if the list already holds others; the kind is then set through
    // the value's choice.
    TAttributeTypeAndValue* a = Add();
    a->SetAttrType(Kind);
    return a;
}

X509_CTOR(TRdnsequence, TPkixList, "RDNSequence", ClassOf<TRelativeDistinguishedName>()) {}

TAttributeTypeAndValue* TRdnsequence::FindAttribute(int32_t Kind) const {
    // Searches RDNs from the last, and each RDN's own search also returns its last match, so the
    // result is the last occurrence in the whole name.
    for (int32_t i = FieldCount() - 1; i >= 0; --i)
        if (TAttributeTypeAndValue* a = Items(i)->FindAttribute(Kind)) return a;
    return nullptr;
}

TAttributeTypeAndValue* TRdnsequence::FindOrAddAttribute(int32_t Kind) {
    if (TAttributeTypeAndValue* a = FindAttribute(Kind)) return a;
    return AddAttribute(Kind);
}

// Each added attribute goes into a new RDN of its own, because the freshly added RDN is empty and
// FindOrAddAttribute has to add to it.
TAttributeTypeAndValue* TRdnsequence::AddAttribute(int32_t Kind) { return Add()->FindOrAddAttribute(Kind); }

std::u16string TRdnsequence::GetAttribute(int32_t Kind) const {
    TAttributeTypeAndValue* a = FindAttribute(Kind);
    // Reads the last occurrence, or an empty string when the kind is absent.
    return a ? a->AttrValue()->GetValue() : std::u16string();
}

void TRdnsequence::NextAttribute(int32_t Kind, int32_t& RdnIndex, std::u16string& Value, int32_t& AttrIndex) const {
    Value.clear();
    // The two indexes carry the position between calls. With RDNs {CN=a} and {O=x, CN=b}, the
    // first call returns a and leaves (0,1), the second returns b and leaves (1,2), and the third
    // ends at (2,0) with an empty value. Attributes whose value is empty are skipped.
    while (Value.empty() && RdnIndex < FieldCount()) {
        TRelativeDistinguishedName* rdn = Items(RdnIndex);
        while (Value.empty() && AttrIndex < rdn->FieldCount()) {
            if (rdn->Items(AttrIndex)->IsAttrType(Kind)) Value = rdn->Items(AttrIndex)->AttrValue()->GetValue();
            ++AttrIndex;
        }
        // Moves to the next RDN only when the current one held no more matches; after a hit the
        // position stays inside it.
        if (Value.empty()) {
            ++RdnIndex;
            AttrIndex = 0;
        }
    }
}

std::u16string TRdnsequence::GetAttributes(int32_t Kind) const {
    // Without a separator, only the last occurrence is read.
    if (LineSeparator.empty()) return GetAttribute(Kind);
    std::u16string out, value, sep = Widen8(LineSeparator);
    int32_t rdn = 0, attr = 0;
    for (;;) {
        NextAttribute(Kind, rdn, value, attr);
        if (value.empty()) break;
        // Values are joined from first to last. For example, a and b with separator "; " give "a;
        // b".
        if (!out.empty()) out += sep;
        out += value;
    }
    return out;
}

// The value is written as a UTF8String for the directory-string kinds, as a
// PrintableString for country and qualifier, and as an IA5String for e-mail.
void TRdnsequence::StoreValue(TAttributeTypeAndValue* Attr, std::u16string_view Value) {
    TASN1Struct* node = Attr->AttrValue()->DataNode;
    const char* type = Attr->IsAttrType(aveEmailAddress)                                                 ? "IA5String"
                       : Attr->IsAttrType(aveIdAtCountry) || Attr->IsAttrType(aveIdAtDnQualifier) ? "PrintableString"
                                                                                                         : "UTF8String";
    // Dropping the kept encoding makes the value encode from the new type and text.
    node->SetKeepEncoding(false);
    node->DeclareType(type);
    node->SetContentAsText(Value);
    // Refreshed after the retyping so that the choice wrapper matches the string type just
    // declared.
    Attr->AttrValue()->RefreshFields();
}

void TRdnsequence::DeleteAttributes(int32_t Kind) {
    // Both loops run backwards, so deleting an item never shifts an index still to be visited; an
    // RDN left with no attributes is removed too.
    for (int32_t i = FieldCount() - 1; i >= 0; --i) {
        TRelativeDistinguishedName* rdn = Items(i);
        for (int32_t k = rdn->FieldCount() - 1; k >= 0; --k)
            if (rdn->Items(k)->IsAttrType(Kind)) rdn->DeleteItem(k);
        if (rdn->FieldCount() == 0) DeleteItem(i);
    }
}

void TRdnsequence::SetAttribute(int32_t Kind, std::u16string_view Value) {
    // An empty value removes every attribute of the kind. Otherwise only the last occurrence is
    // overwritten, or a new RDN is added when there is none.
    if (Value.empty()) DeleteAttributes(Kind);
    else StoreValue(FindOrAddAttribute(Kind), Value);
}

void TRdnsequence::SetAttributes(int32_t Kind, std::u16string_view Value) {
    if (LineSeparator.empty()) return SetAttribute(Kind, Value);
    // All old values go first; each piece is then added in a new RDN, in order.
    DeleteAttributes(Kind);
    std::u16string sep = Widen8(LineSeparator);
    std::u16string_view rest = Value;
    while (!rest.empty()) {
        size_t p = rest.find(sep);
        std::u16string_view piece = rest.substr(0, p);
        // A trailing separator adds nothing more. For example, "a;" stores only a, while "a;;b"
        // stores three attributes, the middle one empty. An empty Value only deletes.
        rest = p == std::u16string_view::npos ? std::u16string_view() : rest.substr(p + sep.size());
        StoreValue(AddAttribute(Kind), piece);
    }
}

X509_CTOR(TName, TPkixChoice, "Name") {
    AlternativeClasses = {ClassOf<TRdnsequence>()};
    // Selected index 0 makes the constructor select the single RDNSequence alternative; any other
    // index rebuilds the wrappers from the node.
    if (GetSelectedIndex() == 0) SelectAlternative(0);
    else RefreshFields();
}

TRdnsequence* TName::RdnSequence() {
    // Sets up the selection on first use in the same way as the constructor; an existing wrapper
    // is reused.
    if (!GetSelected()) {
        if (GetSelectedIndex() == 0) SelectAlternative(0);
        else RefreshFields();
    }
    return As<TRdnsequence>();
}

// Compares the two data nodes with ASN1StructEquals, not the attribute text read through the
// wrappers.
bool TName::Equals(const TName& Other) const { return ASN1StructEquals(DataNode, Other.DataNode); }

// Defined here and not in the header, because the static_cast in Field needs the complete
// TSubjectPublicKeyInfo, which is only forward-declared where the class is declared.
TSubjectPublicKeyInfo* TTbscertificate::SubjectPublicKeyInfo() const { return Field<TSubjectPublicKeyInfo>(6); }

X509_CTOR(TTbscertificate, TPkixRecord, "TBSCertificate") {
    // Version and extensions are explicitly tagged, so both bind the value inside the tag. The ten
    // binds give fields 0 to 9 in the order the accessors read them.
    Bind(ClassOf<TIntegerWrapper>(), DataNode->Item(0)->Item(0));
    Bind(ClassOf<TIntegerWrapper>(), DataNode->Item(1));
    Bind(ClassOf<TAlgorithmIdentifier>(), DataNode->Item(2));
    Bind(ClassOf<TName>(), DataNode->Item(3));
    Bind(ClassOf<TValidity>(), DataNode->Item(4));
    Bind(ClassOf<TName>(), DataNode->Item(5));
    Bind(ClassOf<TSubjectPublicKeyInfo>(), DataNode->Item(6));
    Bind(ClassOf<TBitString>(), DataNode->Item(7));
    Bind(ClassOf<TBitString>(), DataNode->Item(8));
    Bind(ClassOf<TExtensions>(), DataNode->Item(9)->Item(0));
}

// Kept out of the header for the same reason as SubjectPublicKeyInfo: TExtensions must be complete
// for the cast.
TExtensions* TTbscertificate::Extensions() const { return Field<TExtensions>(9); }

}  // namespace x509
