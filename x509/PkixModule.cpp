/*
 * Keeps one compiled ASN.1 module per unit, counted by Init and Final, and builds record, list and
 * choice wrappers on it. Init compiles the text into a new node only on the first call. Final
 * releases that node only when the count returns to zero, and the hooks run after load and before
 * release. Each wrapper constructor first asserts that its module is loaded, then types a data
 * node that has no type yet.
 */
#include "x509/PkixModule.h"

#include <utility>

#include "asn1/Asn1Module.h"
#include "platform/Exceptions.h"

namespace x509 {

using namespace asn1;

void TCompiledModule::Init() {
    // The count rises even when this call does nothing, so every Init needs a matching Final.
    if (StartCount++ != 0 || Node) return;
    TASN1Struct* n = TASN1Struct::Create();
    n->AddRef();
    Node = n;
    CompileModuleText(n, Text);
    // Global is set only once compiling is done, and before AfterLoad runs.
    if (Global) *Global = n;
    if (AfterLoad) AfterLoad();
}

void TCompiledModule::Final() {
    // A Final without a matching Init is ignored and cannot drive the count below zero.
    if (StartCount <= 0 || --StartCount != 0) return;
    if (BeforeRelease) BeforeRelease();
    if (Global) *Global = nullptr;
    // Node is cleared before Release, so it never points at a released structure.
    if (TASN1Struct* n = std::exchange(Node, nullptr)) n->Release();
}

void TCompiledModule::AssertLoaded() const { platform::Assert(Node != nullptr, NotInitialized, UnitName); }

TASN1Struct* TCompiledModule::Type(const char* TypeName) const {
    AssertLoaded();
    TASN1Struct* t = RegisteredType(Registered, TypeName);
    platform::Assert(t != nullptr, "Assertion failure", UnitName);
    return t;
}

void TCompiledModule::TypeNode(TASN1Struct* Data, const char* TypeName) const {
    // A null TypeName, or a node that already has a type name, is left alone.
    if (TypeName && Data->TypeName.empty()) Data->CopyTypeInfo(Type(TypeName));
}

namespace {
// Step one of every constructor: nothing is made while the module is not loaded.
TASNCustomWrapper* Checked(TASNCustomWrapper* AOwner, const TCompiledModule* Module) {
    // A null Module skips the assertion.
    if (Module) Module->AssertLoaded();
    return AOwner;
}
}  // namespace

TModuleRecord::TModuleRecord(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData,
                             const TCompiledModule* Module, const char* TypeName)
    : TPkixRecord(Checked(AOwner, Module), ATemplate, AData) {
    if (Module) Module->TypeNode(DataNode, TypeName);
}

TModuleList::TModuleList(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData,
                         const TCompiledModule* Module, const char* TypeName, TASNWrapperClass ItemClass)
    : TPkixList(Checked(AOwner, Module), ATemplate, AData, nullptr, ItemClass) {
    // The fields are refreshed only when this constructor gave the node its type, and Creating is
    // raised just around that refresh.
    if (Module && TypeName && DataNode->TypeName.empty()) {
        Module->TypeNode(DataNode, TypeName);
        Creating = true;
        RefreshFields();
        Creating = false;
    }
}

TModuleChoice::TModuleChoice(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData,
                             const TCompiledModule* Module, const char* TypeName)
    : TPkixChoice(Checked(AOwner, Module), ATemplate, AData) {
    if (Module) Module->TypeNode(DataNode, TypeName);
}

ASN_WRAPPER_CLASS_DEFINE(TModuleRecord, TPkixRecord)
ASN_WRAPPER_CLASS_DEFINE(TModuleList, TPkixList)
ASN_WRAPPER_CLASS_DEFINE(TModuleChoice, TPkixChoice)

}  // namespace x509
