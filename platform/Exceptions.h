#pragma once
// The one exception base of the code base, and the consistency-check failure.
#include <exception>
#include <string>

namespace platform {

// Every exception class of the program derives from this base. It carries the
// fixed English message that the user or the log sees.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }

protected:
    std::string FMessage;
};

// Raised by internal consistency checks. The message is the fixed text of the
// check and the module is the source-module name; both stay in release builds.
class EAssertionFailed : public Exception {
public:
    EAssertionFailed(std::string message, std::string module);
    const std::string& Module() const noexcept { return FModule; }
    const std::string& AssertMessage() const noexcept { return FAssertMessage; }

private:
    std::string FAssertMessage;
    std::string FModule;
};

// Throws EAssertionFailed(message, module) when the condition is false.
inline void Assert(bool condition, const char* message, const char* module) {
    if (!condition) throw EAssertionFailed(message, module);
}

}  // namespace platform
