#pragma once
// The certificate request message module: its compiled template and the
// typed wrapper classes over request messages and their certificate templates.
#include <cstdint>
#include <string>

#include "x509/PkixExtensions.h"
#include "x509/PkixModule.h"

namespace x509 {

// The compiled module (root type CertReqMessages); nil outside start-up/shut-down.
extern TASN1Struct* ModulePKIXCRMF;

void InitPKIX_CRMF();
void FinalPKIX_CRMF();
// Adds the message-syntax module's start-up (which it imports from) and,
// after it, "pkix-crmf".
void RegisterCrmfStartup(platform::TStartupList& List);

TASN1Struct* CrmfType(const char* TypeName);

class TOptionalValidity : public TModuleRecord {
    X509_MODULE_RECORD(TOptionalValidity)
    TTime* NotBefore() const { return Field<TTime>(0); }
    TTime* NotAfter() const { return Field<TTime>(1); }
};

class TCertTemplate : public TModuleRecord {
    X509_MODULE_RECORD(TCertTemplate)
    asn1::TIntegerWrapper* Version() const { return Field<asn1::TIntegerWrapper>(0); }
    asn1::TIntegerWrapper* SerialNumber() const { return Field<asn1::TIntegerWrapper>(1); }
    TAlgorithmIdentifier* SigningAlg() const { return Field<TAlgorithmIdentifier>(2); }
    TName* Issuer() const { return Field<TName>(3); }
    TOptionalValidity* Validity() const { return Field<TOptionalValidity>(4); }
    TName* Subject() const { return Field<TName>(5); }
    TSubjectPublicKeyInfo* PublicKey() const { return Field<TSubjectPublicKeyInfo>(6); }
    asn1::TBitString* IssuerUID() const { return Field<asn1::TBitString>(7); }
    asn1::TBitString* SubjectUID() const { return Field<asn1::TBitString>(8); }
    TExtensions* Extensions() const { return Field<TExtensions>(9); }
};

// A control: its identifier and its value as it stands.
class TControlTypeAndValue : public TModuleRecord {
    X509_MODULE_RECORD(TControlTypeAndValue)
    std::string GetControlID() const { return Text(0); }
    void SetControlID(std::string_view Value) { SetText(0, Value); }
    TASN1Struct* Value() const { return DataNode->Item(1); }
};

class TControls : public TModuleList {
    X509_MODULE_RECORD(TControls)
    TControlTypeAndValue* Items(int32_t i) const { return static_cast<TControlTypeAndValue*>(GetItem(i)); }
    TControlTypeAndValue* Add() { return static_cast<TControlTypeAndValue*>(AddItem()); }
};

class TCertRequest : public TModuleRecord {
    X509_MODULE_RECORD(TCertRequest)
    asn1::TIntegerWrapper* CertReqId() const { return Field<asn1::TIntegerWrapper>(0); }
    TCertTemplate* CertTemplate() const { return Field<TCertTemplate>(1); }
    TControls* Controls() const { return Field<TControls>(2); }
};

// A message: its request; the proof of possession and the registration
// information as they stand.
class TCertReqMsg : public TModuleRecord {
    X509_MODULE_RECORD(TCertReqMsg)
    TCertRequest* CertReq() const { return Field<TCertRequest>(0); }
    TASN1Struct* Pop() const { return DataNode->Item(1); }
    TASN1Struct* RegInfo() const { return DataNode->Item(2); }
};

class TCertReqMessages : public TModuleList {
    X509_MODULE_RECORD(TCertReqMessages)
    TCertReqMsg* Items(int32_t i) const { return static_cast<TCertReqMsg*>(GetItem(i)); }
    TCertReqMsg* Add() { return static_cast<TCertReqMsg*>(AddItem()); }
};

}  // namespace x509
