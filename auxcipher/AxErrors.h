#pragma once
// Exceptions of the auxiliary cipher library. Every failure carries one of
// the library's fixed English texts.
#include "platform/Exceptions.h"

namespace auxcipher {

// Failures of numbers, keys, blocks and text codecs.
class EAxError : public platform::Exception {
public:
    using platform::Exception::Exception;
};

// Raised by BlowfishStream for a stream that does not fit its 8-byte blocks.
class ECipherException : public EAxError {
public:
    using EAxError::EAxError;
};

}  // namespace auxcipher
