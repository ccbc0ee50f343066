#pragma once
// What the message-syntax, request and request-message modules share: a
// module text compiled at start-up into a counted global template, and the
// record, list and choice bases of their wrapper classes, which assert their
// module and type an untyped data node from its registered declarations.
#include <cstdint>
#include <string_view>

#include "x509/PkixCert.h"

namespace x509 {

struct TCompiledModule {
    const char* UnitName;        // names the unit in the assertion
    std::string_view Registered;  // the module's name in the registry
    std::string_view Text;
    const char* NotInitialized;  // the assertion's message
    TASN1Struct** Global;        // the unit's variable that shows the loaded module
    void (*AfterLoad)() = nullptr;
    void (*BeforeRelease)() = nullptr;
    TASN1Struct* Node = nullptr;
    int32_t StartCount = 0;

    // Counted: the first Init compiles the text, the matching last Final releases it.
    void Init();
    void Final();
    void AssertLoaded() const;
    // The module's declaration of TypeName; asserts that the module was loaded.
    TASN1Struct* Type(const char* TypeName) const;
    // Gives an untyped node the declaration's description, never a value.
    void TypeNode(TASN1Struct* Node, const char* TypeName) const;
};

class TModuleRecord : public TPkixRecord {
    ASN_WRAPPER_CLASS(TModuleRecord)
public:
    TModuleRecord(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData,
                  const TCompiledModule* Module = nullptr, const char* TypeName = nullptr);
};

class TModuleList : public TPkixList {
    ASN_WRAPPER_CLASS(TModuleList)
public:
    TModuleList(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData,
                const TCompiledModule* Module = nullptr, const char* TypeName = nullptr,
                asn1::TASNWrapperClass ItemClass = nullptr);
};

class TModuleChoice : public TPkixChoice {
    ASN_WRAPPER_CLASS(TModuleChoice)
public:
    TModuleChoice(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData,
                  const TCompiledModule* Module = nullptr, const char* TypeName = nullptr);
    template <class C>
    C* Selected() const { return As<C>(); }
};

// Declares the usual constructor of a class of these modules.
#define X509_MODULE_RECORD(Name) \
    ASN_WRAPPER_CLASS(Name) \
public: \
    Name(TASNCustomWrapper* AOwner = nullptr, TASN1Struct* ATemplate = nullptr, TASN1Struct* AData = nullptr);

// Defines it: Base's constructor with the module and the remaining arguments.
#define X509_MODULE_CTOR(Name, Base, Module, ...) \
    ASN_WRAPPER_CLASS_DEFINE(Name, Base) \
    Name::Name(TASNCustomWrapper* AOwner, TASN1Struct* ATemplate, TASN1Struct* AData) \
        : Base(AOwner, ATemplate, AData, Module, __VA_ARGS__)

}  // namespace x509
