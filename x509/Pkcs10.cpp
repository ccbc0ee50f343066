/*
 * Loads the certification-request module through a TCompiledModule that, unlike the CMS one, has
 * no prototype hooks, and wraps its types in record classes bound to data-node items by position.
 * An attribute keeps a cached extensions wrapper over an extension-request value, and drops it
 * whenever its type or values change. The signed request types its own node against the module,
 * binds the same three fields as the plain request, and acts as its own issuer when signing. Two
 * free functions answer field 0 of a request info or of a request.
 */
#include "x509/Pkcs10.h"

#include <algorithm>

#include "asn1/modules/Pkcs10.h"

namespace x509 {

using namespace asn1;

TASN1Struct* ModulePKCS10 = nullptr;

namespace {

TCompiledModule gModule{"Pkcs_10",
                        "PKCS-10 {  iso(1) member-body(2) us(840) rsadsi(113549) pkcs(1) pkcs-10(10) modules(1) "
                        "pKCS-10(1) }",
                        modules::Pkcs10,
                        "PKCS_10 not initialized: Call CorvexInit.InitPKCS_10 to correct.", &ModulePKCS10};

}  // namespace

void InitPKCS_10() { gModule.Init(); }
void FinalPKCS_10() { gModule.Final(); }

void RegisterPkcs10Startup(platform::TStartupList& List) {
    // The base start-up is added before "pkcs-10" so that it comes first in the list.
    RegisterStartup(List);
    List.Add("pkcs-10", InitPKCS_10, FinalPKCS_10);
}

TASN1Struct* Pkcs10Type(const char* TypeName) { return gModule.Type(TypeName); }

#define PKCS10_CTOR(Name, Base, ...) X509_MODULE_CTOR(Name, Base, &gModule, __VA_ARGS__)

PKCS10_CTOR(TCriAttribute, TModuleRecord, "CRIAttribute") {
    Bind(ClassOf<TStringWrapper>(), DataNode->Item(0));
}

void TCriAttribute::SetTypeID(std::string_view Value) {
    SetText(0, Value);
    // A new type makes the cached extensions wrapper stale, so it is dropped and rebuilt on the
    // next ExtensionRequest call.
    FExtensions.reset();
}

int32_t TCriAttribute::ValueCount() const {
    if (DataNode->ItemCount() < 2) return 0;
    return std::max(DataNode->Item(1)->ItemCount(), 0);
}

TASN1Struct* TCriAttribute::Value(int32_t i) const {
    return i >= 0 && i < ValueCount() ? DataNode->Item(1)->Item(i) : nullptr;
}

TASN1Struct* TCriAttribute::AddValue() {
    // Item 1, the set of values, must exist before a value can be appended.
    platform::Assert(DataNode->ItemCount() >= 2, "Assertion failure", "Pkcs_10");
    // Appending changes the set that the cache may wrap, so the cache is dropped first.
    FExtensions.reset();
    TASN1Struct* v = *DataNode->Item(1)->AddItem();
    // The value takes the type that the attribute's identifier names.
    if (IsTypeIdentified(v)) ResolveOpenTypeOf(v);
    return v;
}

TExtensions* TCriAttribute::ExtensionRequest() {
    // Answers nil unless the type is the extension-request identifier and value 0 has been
    // resolved to Extensions.
    if (GetTypeID() != pkcs_9_at_extensionRequest) return nullptr;
    TASN1Struct* v = Value(0);
    if (!v || v->SelectedTypeName != "Extensions") return nullptr;
    // The wrapper is rebuilt only when it is absent or wraps a different node, so repeated calls
    // answer the same object. It is owned here and lasts until the next reset.
    if (!FExtensions || FExtensions->DataNode != v) {
        FExtensions = std::make_unique<TExtensions>(nullptr, nullptr, v);
        FExtensions->RefreshFields();
    }
    return FExtensions.get();
}

PKCS10_CTOR(TCriAttributes, TModuleList, "CRIAttributes", ClassOf<TCriAttribute>()) {}

TCriAttribute* TCriAttributes::Find(std::string_view Oid) const {
    for (int32_t i = 0; i < FieldCount(); ++i)
        if (Items(i)->GetTypeID() == Oid) return Items(i);
    return nullptr;
}

PKCS10_CTOR(TCertificationRequestInfo, TModuleRecord, "CertificationRequestInfo") {
    Bind(ClassOf<TIntegerWrapper>(), DataNode->Item(0));
    Bind(ClassOf<TRdnsequence>(), DataNode->Item(1));
    Bind(ClassOf<TSubjectPublicKeyInfo>(), DataNode->Item(2));
    Bind(ClassOf<TCriAttributes>(), DataNode->Item(3));
}

PKCS10_CTOR(TCertificationRequest, TModuleRecord, "CertificationRequest") {
    Bind(ClassOf<TCertificationRequestInfo>(), DataNode->Item(0));
    Bind(ClassOf<TAlgorithmIdentifier>(), DataNode->Item(1));
    Bind(ClassOf<TBitString>(), DataNode->Item(2));
}

ASN_WRAPPER_CLASS_DEFINE(TSignedCertificationRequest, TSigned)

TSignedCertificationRequest::TSignedCertificationRequest(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate,
                                                         TASN1Struct* AData)
    : TSigned(AOwner, ATemplate, AData, nullptr) {
    // The base is given no module, so the node is typed here as CertificationRequest before its
    // items are bound.
    gModule.TypeNode(DataNode, "CertificationRequest");
    Bind(ClassOf<TCertificationRequestInfo>(), DataNode->Item(0));
    Bind(ClassOf<TAlgorithmIdentifier>(), DataNode->Item(1));
    Bind(ClassOf<TBitString>(), DataNode->Item(2));
}

bool TSignedCertificationRequest::PrepareForIssuer(TSigned*& IssuerCert, const std::string& SignatureOID,
                                                   TAlgorithmID*& SignatureParams) {
    // Only the request's own key signs it.
    if (IssuerCert && IssuerCert != this) return false;
    // On success IssuerCert names this request. The caller receives the parameters of the
    // algorithm just set so that it can fill them in.
    IssuerCert = this;
    SignatureAlgorithm()->SetAlgorithm(SignatureOID);
    SignatureParams = SignatureAlgorithm()->Parameters();
    return true;
}

TIntegerWrapper* TbsVersionField(TCertificationRequestInfo* Info) {
    // The cast relies on the constructor having bound field 0 to this class; SignedTbsField relies
    // on the same for its field.
    return static_cast<TIntegerWrapper*>(Info->GetField(0));
}

TCertificationRequestInfo* SignedTbsField(TCertificationRequest* Request) {
    return static_cast<TCertificationRequestInfo*>(Request->GetField(0));
}

}  // namespace x509
