/*
 * Wraps the certificate request message module in typed classes. Each constructor binds fields
 * through DataNode->Item directly, so it needs every component, and at explicit tags the value
 * inside, to be present in the node. Controls, proof of possession and registration information
 * are left as raw nodes.
 */
#include "x509/PkixCrmf.h"

#include "asn1/modules/PkixCrmf.h"
#include "x509/Cms.h"

namespace x509 {

using namespace asn1;

TASN1Struct* ModulePKIXCRMF = nullptr;

namespace {

TCompiledModule gModule{"Pkix_CRMF", "PKIX-CRMF", modules::PkixCrmf,
                        "PKIX_CRMF not initialized: Call CorvexInit.InitPKIX_CRMF to correct.", &ModulePKIXCRMF};

}  // namespace

void InitPKIX_CRMF() { gModule.Init(); }
void FinalPKIX_CRMF() { gModule.Final(); }

void RegisterCrmfStartup(platform::TStartupList& List) {
    // The message-syntax module starts first, because this module imports from it.
    RegisterCmsStartup(List);
    List.Add("pkix-crmf", InitPKIX_CRMF, FinalPKIX_CRMF);
}

TASN1Struct* CrmfType(const char* TypeName) { return gModule.Type(TypeName); }

#define CRMF_CTOR(Name, Base, ...) X509_MODULE_CTOR(Name, Base, &gModule, __VA_ARGS__)

// Explicitly tagged components bind to the value inside the tag.
CRMF_CTOR(TOptionalValidity, TModuleRecord, "OptionalValidity") {
    // Each validity time sits inside its own explicit tag, so binding takes item 0 of each
    // component.
    Bind(ClassOf<TTime>(), DataNode->Item(0)->Item(0));
    Bind(ClassOf<TTime>(), DataNode->Item(1)->Item(0));
}

CRMF_CTOR(TCertTemplate, TModuleRecord, "CertTemplate") {
    Bind(ClassOf<TIntegerWrapper>(), DataNode->Item(0));
    Bind(ClassOf<TIntegerWrapper>(), DataNode->Item(1));
    Bind(ClassOf<TAlgorithmIdentifier>(), DataNode->Item(2));
    // Issuer (component 3) and subject (component 5) are explicitly tagged, so the name is the
    // tag's first item.
    Bind(ClassOf<TName>(), DataNode->Item(3)->Item(0));
    Bind(ClassOf<TOptionalValidity>(), DataNode->Item(4));
    Bind(ClassOf<TName>(), DataNode->Item(5)->Item(0));
    Bind(ClassOf<TSubjectPublicKeyInfo>(), DataNode->Item(6));
    Bind(ClassOf<TBitString>(), DataNode->Item(7));
    Bind(ClassOf<TBitString>(), DataNode->Item(8));
    Bind(ClassOf<TExtensions>(), DataNode->Item(9));
}

CRMF_CTOR(TControlTypeAndValue, TModuleRecord, "ControlTypeAndValue") {
    // Only the identifier is bound. The value stays raw and is read through Value as item 1.
    Bind(ClassOf<TStringWrapper>(), DataNode->Item(0));
}

CRMF_CTOR(TControls, TModuleList, "Controls", ClassOf<TControlTypeAndValue>()) {}

CRMF_CTOR(TCertRequest, TModuleRecord, "CertRequest") {
    Bind(ClassOf<TIntegerWrapper>(), DataNode->Item(0));
    Bind(ClassOf<TCertTemplate>(), DataNode->Item(1));
    Bind(ClassOf<TControls>(), DataNode->Item(2));
}

CRMF_CTOR(TCertReqMsg, TModuleRecord, "CertReqMsg") { Bind(ClassOf<TCertRequest>(), DataNode->Item(0)); }

CRMF_CTOR(TCertReqMessages, TModuleList, "CertReqMessages", ClassOf<TCertReqMsg>()) {}

}  // namespace x509
