#pragma once
// The persistent-object base of the class library: an object that can take
// over the value of another through Assign, and that names its class.
#include <cxxabi.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <typeinfo>

#include "platform/Exceptions.h"

namespace platform {

// A value that cannot be converted or assigned.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// An interface identifier.
struct TGUID {
    uint32_t D1 = 0;
    uint16_t D2 = 0, D3 = 0;
    uint8_t D4[8] = {};
    friend bool operator==(const TGUID& a, const TGUID& b) {
        return a.D1 == b.D1 && a.D2 == b.D2 && a.D3 == b.D3 && std::memcmp(a.D4, b.D4, 8) == 0;
    }
};
constexpr TGUID IID_IUnknown{0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr int32_t S_OK = 0;
constexpr int32_t E_NOINTERFACE = static_cast<int32_t>(0x80004002u);

class TPersistent {
public:
    virtual ~TPersistent() = default;
    // Takes over the value of Source: Source->AssignTo(this).
    virtual void Assign(TPersistent* Source) {
        if (Source) Source->AssignTo(this);
        else AssignError(nullptr);
    }
    // The class's own name, without its namespace ("TIntegerWrapper").
    std::string ClassName() const { return NameOf(typeid(*this)); }

protected:
    // Gives this object's value to Dest; the base knows no way to do it.
    virtual void AssignTo(TPersistent* Dest) { Dest->AssignError(this); }
    virtual void DefineProperties() {}
    void AssignError(const TPersistent* Source) const {
        std::string from = Source ? Source->ClassName() : "nil";
        throw EConvertError("Cannot assign a " + from + " to a " + ClassName());
    }

private:
    static std::string NameOf(const std::type_info& t) {
        int status = 0;
        char* d = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
        std::string name = (status == 0 && d) ? d : t.name();
        std::free(d);
        size_t colon = name.rfind("::");
        return colon == std::string::npos ? name : name.substr(colon + 2);
    }
};

}  // namespace platform
