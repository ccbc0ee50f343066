/*
 * Builds the assertion failure so that what() reads "message (module)" while both parts stay
 * separately readable.
 */
#include "platform/Exceptions.h"

namespace platform {

EAssertionFailed::EAssertionFailed(std::string message, std::string module)
    : Exception(message + " (" + module + ")"),
      FAssertMessage(std::move(message)),
      FModule(std::move(module)) {}

}  // namespace platform
