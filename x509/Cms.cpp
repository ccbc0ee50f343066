/*
 * Loads the cryptographic message syntax module through one TCompiledModule, which also builds a
 * table of ContentInfo prototypes for content-type ordinals 1 to 7 and releases them at shut-down.
 * The New functions copy a prototype into a node. CheckContentInfo recognises a ContentInfo by its
 * type name, or by its shape when it is untyped, and retypes an untyped one by re-decoding its
 * DER. Each wrapper constructor binds its classes to the items of its data node by position, so
 * each accessor index in the header must match the order bound here. Choices list one class per
 * alternative, with nil where there is none.
 */
#include "x509/Cms.h"

#include "asn1/Asn1Module.h"
#include "asn1/modules/Cms.h"
#include "platform/Exceptions.h"
#include "x509/PkixCrl.h"

#include <iterator>
#include <utility>

namespace x509 {

using namespace asn1;

// Published by gModule, which is given its address.
TASN1Struct* ModuleCMS = nullptr;

namespace {

constexpr std::string_view kModuleName =
    "CryptographicMessageSyntax {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-9(9) smime(16) "
    "modules(0) cms(1) }";
constexpr const char* kNotInitialized = "CMS not initialized: Call CorvexInit.InitCMS to correct.";

// The content types by ordinal (index 0 unused).
constexpr const char* kContentTypes[] = {nullptr,           id_data,          id_signedData,
                                         id_envelopedData,  id_signedAndEnvelopedData, id_digestedData,
                                         id_encryptedData,  id_ct_authData,   id_indirectData};
// Ordinals 1 to 7 get a prototype. Ordinal 8 is in the identifier table but has none, so
// ContentInfoPrototype answers nil for it.
constexpr int32_t kPrototypeCount = 7;

// Slot 0 stays nil so that an ordinal indexes the table directly. Each filled slot holds the one
// reference taken in BuildPrototypes.
TASN1Struct* gPrototypes[kPrototypeCount + 1] = {};

void BuildPrototypes();
void ReleasePrototypes();

// The module object takes BuildPrototypes and ReleasePrototypes as its hooks, the address of
// ModuleCMS, and the message used when the module is not loaded.
TCompiledModule gModule{"Cms", kModuleName, modules::Cms, kNotInitialized, &ModuleCMS, BuildPrototypes,
                        ReleasePrototypes};

void BuildPrototypes() {
    // Each prototype takes an AddRef so the table owns it. It then copies the ContentInfo
    // declaration and presets contentType to the identifier of ordinal i; for example, i = 2 gives
    // id_signedData.
    for (int32_t i = 1; i <= kPrototypeCount; ++i) {
        TASN1Struct* p = TASN1Struct::Create();
        p->AddRef();
        p->CopyTypeInfo(CmsType("ContentInfo"));
        p->SetFieldAsText("contentType", std::string_view(kContentTypes[i]));
        gPrototypes[i] = p;
    }
}

void ReleasePrototypes() {
    // std::exchange nils each slot before Release, so slot 0 and any slot already cleared are
    // skipped, and a repeated call releases nothing twice.
    for (TASN1Struct*& p : gPrototypes)
        if (p) std::exchange(p, nullptr)->Release();
}

void AssertLoaded() { gModule.AssertLoaded(); }

// Node (created when nil) as a copy of the prototype of Ordinal.
void NewFromPrototype(TASN1Struct*& Node, int32_t Ordinal) {
    // The prototypes exist only once the module is loaded, so this check must come before the
    // table is read. Ordinal is not range-checked here, and the callers in this file pass
    // constants from 1 to 6.
    AssertLoaded();
    if (!Node) Node = TASN1Struct::Create();
    Node->SetSuppressChanges(true);
    // Node takes the prototype's type and its preset contentType, replacing whatever Node held.
    Node->AssignStruct(gPrototypes[Ordinal]);
    Node->SetSuppressChanges(true);
}

}  // namespace

void InitCMS() { gModule.Init(); }
void FinalCMS() { gModule.Final(); }

void RegisterCmsStartup(platform::TStartupList& List) {
    // The module imports CertificateList: the revocation lists come first.
    RegisterCrlStartup(List);
    List.Add("cms", InitCMS, FinalCMS);
}

TASN1Struct* CmsType(const char* TypeName) { return gModule.Type(TypeName); }

bool ContentTypeToOrdinal(std::string_view Oid, int32_t& Ordinal) {
    // Scans ordinals 1 to 8 in table order, skipping slot 0, which has no identifier. For example,
    // id_digestedData gives 5.
    for (int32_t i = 1; i < static_cast<int32_t>(std::size(kContentTypes)); ++i)
        if (Oid == kContentTypes[i]) {
            Ordinal = i;
            return true;
        }
    // Ordinal is written even on failure, so callers can pass it straight to ContentTypeBit.
    Ordinal = 0;
    return false;
}

TASN1Struct* ContentInfoPrototype(int32_t Ordinal) {
    // Any ordinal outside 1 to 7 gives nil, and so does every ordinal before start-up, since the
    // slots are still nil.
    return Ordinal >= 1 && Ordinal <= kPrototypeCount ? gPrototypes[Ordinal] : nullptr;
}

void NewData(TASN1Struct*& Node) { NewFromPrototype(Node, ctoData); }

void NewSignedData(TASN1Struct*& Node) {
    NewFromPrototype(Node, ctoSignedData);
    // The paths reach through the explicit content tag into the SignedData value.
    Node->SetFieldAsInteger("/content//version", 1);
    Node->SetFieldAsText("/content//encapContentInfo/eContentType", std::string_view(id_data));
    Node->SetKeepDecodedFields(true);
}

void NewDigestedData(TASN1Struct*& Node) { NewFromPrototype(Node, ctoDigestedData); }

void NewEncryptedData(TASN1Struct*& Node) { NewFromPrototype(Node, ctoEncryptedData); }

bool CheckContentInfo(TASN1Struct*& Node, int32_t& Ordinal, TContentTypes Allowed) {
    AssertLoaded();
    // Ordinal is reset first, so a false return leaves 0 unless a content type was already read.
    Ordinal = 0;
    if (!Node) return false;
    // Typed case, with the same type name as the ContentInfo prototype. contentType must be
    // present and a universal OBJECT IDENTIFIER (tag 6); its ordinal then decides. For example,
    // Allowed = ContentTypeBit(ctoSignedData) = 4 accepts only ordinal 2.
    if (Node->TypeName == gPrototypes[ctoData]->TypeName) {
        PASN1Struct ct = Node->FindField("contentType");
        if (!ct || !*ct || (*ct)->Tag != 6 || (*ct)->Cls != clsUniversal) return false;
        ContentTypeToOrdinal((*ct)->ContentAsOID(), Ordinal);
        // An unknown identifier gives ordinal 0 and therefore bit 1, which kAllContentTypes does
        // not contain.
        return (Allowed & ContentTypeBit(Ordinal)) != 0;
    }
    // Untyped: no type name, or the universal name of its own tag.
    if (!Node->TypeName.empty() && Node->TypeName != UniversalTypeName(Node->Tag)) return false;
    // Shape of an untyped ContentInfo: a universal constructed node with at least two items, a
    // primitive OID first and a constructed context-specific [0] second.
    if (Node->Cls != clsUniversal || !Node->Constructed || Node->ItemCount() < 2) return false;
    TASN1Struct* id = Node->Item(0);
    TASN1Struct* content = Node->Item(1);
    if (!id || !content || id->Cls != clsUniversal || id->Constructed || id->Tag != 6) return false;
    if (content->Cls != clsContextSpecific || !content->Constructed || content->Tag != 0) return false;
    ContentTypeToOrdinal(id->ContentAsOID(), Ordinal);
    // The type is tested before the costlier re-encoding below.
    if ((Allowed & ContentTypeBit(Ordinal)) == 0) return false;
    TASN1Struct* typed = nullptr;
    try {
        // The node is re-encoded and decoded into a fresh copy of the data prototype, which
        // carries the ContentInfo type. A decode that stops short of the whole encoding, or that
        // throws, frees the copy and answers false with Ordinal already set.
        NewData(typed);
        std::string der = Node->ToDER();
        if (ASN1DecodeDER(der, typed) != static_cast<int32_t>(der.size())) {
            ASN1FreeAndNil(typed);
            return false;
        }
    } catch (const platform::Exception&) {
        ASN1FreeAndNil(typed);
        return false;
    }
    // The copy came from NewFromPrototype with notifications suppressed, so they are turned back
    // on before it is handed over.
    typed->SetSuppressChanges(false);
    if (!Node->Owner) {
        // The variable takes over the reference it held on the old node.
        TASN1Struct* old = std::exchange(Node, typed);
        // If the old node is still referenced, the new node gains a reference and the old one
        // loses one. Otherwise the old node is freed outright.
        if (old->RefCount() > 0) {
            typed->AddRef();
            old->Release();
        } else {
            ASN1FreeAndNil(old);
        }
    } else {
        // An owned node stays in place in its owner: it takes the typed value, and the temporary
        // copy is freed.
        Node->AssignStruct(typed);
        ASN1FreeAndNil(typed);
    }
    return true;
}

// ---- wrappers ----

#define CMS_CTOR(Name, Base, ...) X509_MODULE_CTOR(Name, Base, &gModule, __VA_ARGS__)

// Attributes met inside a signer's information decode as untyped values (the
// module's attribute sets there are left open: an attribute can hold a
// countersignature, a signer's information, which holds attribute sets). Such
// an attribute is typed here from its own encoding, which stays the same; one
// that does not decode as an attribute is read by position as it stands.
void TypeAttribute(TASN1Struct* Node) {
    // Acts only when there are at least two items and the first has no variable name, which is
    // taken here as the sign of an untyped attribute.
    if (Node->ItemCount() < 2 || !Node->Item(0)->VarName.empty()) return;
    TASN1Struct* typed = TASN1Struct::Create();
    try {
        typed->CopyTypeInfo(CmsType("Attribute"));
        std::string der = Node->ToDER();
        // The typed value is kept only if it consumes the whole encoding and re-encodes to exactly
        // the same bytes, so typing never changes the attribute's DER. The node's own variable
        // name is carried across AssignStruct.
        if (ASN1DecodeDER(der, typed) == static_cast<int32_t>(der.size()) && typed->ToDER() == der) {
            TNodeString var = Node->VarName;
            Node->AssignStruct(typed);
            Node->VarName = var;
        }
    } catch (const platform::Exception&) {
    }
    // Reached on every path, the exception path included, so the temporary node is always freed
    // and Node is left as it was when typing fails.
    ASN1FreeAndNil(typed);
}

CMS_CTOR(TCmsAttribute, TCmsRecord, "Attribute") {
    // Typing runs first so the bindings below see the typed items. An attribute with fewer than
    // two items gets no field wrappers.
    TypeAttribute(DataNode);
    if (DataNode->ItemCount() >= 2) {
        Bind(ClassOf<TStringWrapper>(), DataNode->Item(0));
        Bind(ClassOf<TASNConstructedWrapper>(), DataNode->Item(1));
    }
}

std::string TCmsAttribute::GetAttrType() const {
    if (FieldCount() < 1) return std::string();
    TASN1Struct* id = DataNode->Item(0);
    // The type is answered only when item 0 is a primitive universal OBJECT IDENTIFIER; anything
    // else gives an empty string.
    return id->Cls == clsUniversal && id->Tag == 6 && !id->Constructed ? id->ContentAsOID() : std::string();
}

int32_t TCmsAttribute::ValueCount() const {
    if (FieldCount() < 2) return 0;
    // std::max keeps a negative item count from reaching callers.
    return std::max(DataNode->Item(1)->ItemCount(), 0);
}

TASN1Struct* TCmsAttribute::Value(int32_t i) const {
    return i >= 0 && i < ValueCount() ? DataNode->Item(1)->Item(i) : nullptr;
}

CMS_CTOR(TCmsAttributes, TCmsList, "SignedAttributes", ClassOf<TCmsAttribute>()) {}

TCmsAttribute* TCmsAttributes::Find(std::string_view Oid) const {
    // Linear scan in set order, so the first match wins when a type repeats.
    for (int32_t i = 0; i < FieldCount(); ++i)
        if (Items(i)->GetAttrType() == Oid) return Items(i);
    return nullptr;
}

CMS_CTOR(TCmsAlgorithmIdentifier, TCmsRecord, "ContentEncryptionAlgorithmIdentifier") {
    Bind(ClassOf<TStringWrapper>(), DataNode->Item(0));
}

// Subclasses pass their own type name through this constructor, and the algorithm OID is bound
// exactly as in the public one.
TCmsAlgorithmIdentifier::TCmsAlgorithmIdentifier(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate,
                                                 TASN1Struct* AData, const TCompiledModule* Module,
                                                 const char* TypeName)
    : TCmsRecord(AOwner, ATemplate, AData, Module, TypeName) {
    Bind(ClassOf<TStringWrapper>(), DataNode->Item(0));
}

TASN1Struct* TCmsAlgorithmIdentifier::Parameters() const {
    if (DataNode->ItemCount() < 2) return nullptr;
    TASN1Struct* p = DataNode->Item(1);
    // An item that exists but holds no value (FHasValue false) counts as absent.
    return p && p->FHasValue ? p : nullptr;
}

CMS_CTOR(TSignatureAlgorithmIdentifier, TCmsAlgorithmIdentifier, "SignatureAlgorithmIdentifier") {}
CMS_CTOR(TKeyEncryptionAlgorithmIdentifier, TCmsAlgorithmIdentifier, "KeyEncryptionAlgorithmIdentifier") {}
CMS_CTOR(TContentEncryptionAlgorithmIdentifier, TCmsAlgorithmIdentifier, "ContentEncryptionAlgorithmIdentifier") {}

CMS_CTOR(TIssuerAndSerialNumber, TCmsRecord, "IssuerAndSerialNumber") {
    Bind(ClassOf<TName>(), DataNode->Item(0));
    Bind(ClassOf<TIntegerWrapper>(), DataNode->Item(1));
}

CMS_CTOR(TSignerIdentifier, TCmsChoice, "SignerIdentifier") {
    // One class per alternative, in the choice's order. RefreshFields is called after the list is
    // set so the fields follow it.
    AlternativeClasses = {ClassOf<TIssuerAndSerialNumber>(), ClassOf<TOctetString>()};
    RefreshFields();
}

CMS_CTOR(TRecipientIdentifier, TCmsChoice, "RecipientIdentifier") {
    AlternativeClasses = {ClassOf<TIssuerAndSerialNumber>(), ClassOf<TOctetString>()};
    RefreshFields();
}

CMS_CTOR(TSignerInfo, TCmsRecord, "SignerInfo") {
    Bind(ClassOf<TIntegerWrapper>(), DataNode->Item(0));
    Bind(ClassOf<TSignerIdentifier>(), DataNode->Item(1));
    Bind(ClassOf<TDigestAlgorithmIdentifier>(), DataNode->Item(2));
    Bind(ClassOf<TCmsAttributes>(), DataNode->Item(3));
    Bind(ClassOf<TSignatureAlgorithmIdentifier>(), DataNode->Item(4));
    Bind(ClassOf<TOctetString>(), DataNode->Item(5));
    Bind(ClassOf<TCmsAttributes>(), DataNode->Item(6));
}

CMS_CTOR(TSignerInfos, TCmsList, "SignerInfos", ClassOf<TSignerInfo>()) {}
CMS_CTOR(TDigestAlgorithmIdentifiers, TCmsList, "DigestAlgorithmIdentifiers", ClassOf<TDigestAlgorithmIdentifier>()) {}

CMS_CTOR(TEncapsulatedContentInfo, TCmsRecord, "EncapsulatedContentInfo") {
    Bind(ClassOf<TStringWrapper>(), DataNode->Item(0));
    // eContent sits inside an explicit tag, so the octet-string wrapper binds the tag's inner
    // item.
    Bind(ClassOf<TOctetString>(), DataNode->Item(1)->Item(0));
}

CMS_CTOR(TCertificateSet, TCmsList, "CertificateSet", ClassOf<TASNConstructedWrapper>()) {}
CMS_CTOR(TCertificateRevocationLists, TCmsList, "CertificateRevocationLists", ClassOf<TASNConstructedWrapper>()) {}

CMS_CTOR(TSignedData, TCmsRecord, "SignedData") {
    Bind(ClassOf<TIntegerWrapper>(), DataNode->Item(0));
    Bind(ClassOf<TDigestAlgorithmIdentifiers>(), DataNode->Item(1));
    Bind(ClassOf<TEncapsulatedContentInfo>(), DataNode->Item(2));
    Bind(ClassOf<TCertificateSet>(), DataNode->Item(3));
    Bind(ClassOf<TCertificateRevocationLists>(), DataNode->Item(4));
    Bind(ClassOf<TSignerInfos>(), DataNode->Item(5));
}

CMS_CTOR(TKeyTransRecipientInfo, TCmsRecord, "KeyTransRecipientInfo") {
    Bind(ClassOf<TIntegerWrapper>(), DataNode->Item(0));
    Bind(ClassOf<TRecipientIdentifier>(), DataNode->Item(1));
    Bind(ClassOf<TKeyEncryptionAlgorithmIdentifier>(), DataNode->Item(2));
    Bind(ClassOf<TOctetString>(), DataNode->Item(3));
}

CMS_CTOR(TRecipientInfo, TCmsChoice, "RecipientInfo") {
    // Only the first alternative has a wrapper class. The other two are nil, so AsKtri is the only
    // typed view.
    AlternativeClasses = {ClassOf<TKeyTransRecipientInfo>(), nullptr, nullptr};
    RefreshFields();
}

CMS_CTOR(TRecipientInfos, TCmsList, "RecipientInfos", ClassOf<TRecipientInfo>()) {}

CMS_CTOR(TEncryptedContentInfo, TCmsRecord, "EncryptedContentInfo") {
    Bind(ClassOf<TStringWrapper>(), DataNode->Item(0));
    Bind(ClassOf<TContentEncryptionAlgorithmIdentifier>(), DataNode->Item(1));
    Bind(ClassOf<TOctetString>(), DataNode->Item(2));
}

CMS_CTOR(TOriginatorInfo, TCmsRecord, "OriginatorInfo") {
    Bind(ClassOf<TCertificateSet>(), DataNode->Item(0));
    Bind(ClassOf<TCertificateRevocationLists>(), DataNode->Item(1));
}

CMS_CTOR(TEnvelopedData, TCmsRecord, "EnvelopedData") {
    Bind(ClassOf<TIntegerWrapper>(), DataNode->Item(0));
    Bind(ClassOf<TOriginatorInfo>(), DataNode->Item(1));
    Bind(ClassOf<TRecipientInfos>(), DataNode->Item(2));
    Bind(ClassOf<TEncryptedContentInfo>(), DataNode->Item(3));
    Bind(ClassOf<TCmsAttributes>(), DataNode->Item(4));
}

CMS_CTOR(TDigestedData, TCmsRecord, "DigestedData") {
    Bind(ClassOf<TIntegerWrapper>(), DataNode->Item(0));
    Bind(ClassOf<TDigestAlgorithmIdentifier>(), DataNode->Item(1));
    Bind(ClassOf<TEncapsulatedContentInfo>(), DataNode->Item(2));
    Bind(ClassOf<TOctetString>(), DataNode->Item(3));
}

CMS_CTOR(TEncryptedData, TCmsRecord, "EncryptedData") {
    Bind(ClassOf<TIntegerWrapper>(), DataNode->Item(0));
    Bind(ClassOf<TEncryptedContentInfo>(), DataNode->Item(1));
    Bind(ClassOf<TCmsAttributes>(), DataNode->Item(2));
}

// The alternatives of the content table, in its order.
CMS_CTOR(TContent, TCmsChoice, nullptr) {
    // The index is the ordinal minus 1: data maps to an octet string, signed data to index 1, and
    // the nil entries stand for ordinals 4 and 7.
    AlternativeClasses = {ClassOf<TOctetString>(),  ClassOf<TSignedData>(),    ClassOf<TEnvelopedData>(), nullptr,
                          ClassOf<TDigestedData>(), ClassOf<TEncryptedData>(), nullptr};
    RefreshFields();
}

CMS_CTOR(TContentInfo, TCmsRecord, "ContentInfo") {
    Bind(ClassOf<TStringWrapper>(), DataNode->Item(0));
    // The open type stands inside the explicit tag.
    TASN1Struct* content = DataNode->Item(1);
    // When the [0] tag holds an item, the content wrapper binds that inner item; otherwise it
    // binds the tag node itself.
    if (content->ItemCount() >= 1) content = content->Item(0);
    AddFieldWrapper(ClassOf<TContent>(), content, nullptr, content);
}

void TContentInfo::SetContentType(std::string_view Value) {
    SetText(0, Value);
    // The choice is refreshed after the identifier changes so that the content's fields follow the
    // new type.
    Content()->RefreshFields();
}

}  // namespace x509
