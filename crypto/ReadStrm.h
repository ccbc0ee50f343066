#pragma once
// Streams of the security library: a read-only stream over a caller's buffer
// and a memory stream that wipes every block it lets go.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace crypto {

// Raised by writes to a TReadStream.
class EReadOnly : public platform::Exception {
public:
    using platform::Exception::Exception;
};

// The stream base and the memory streams are the platform's.
using platform::EReadError;
using platform::EStreamError;
using platform::EWriteError;
using platform::TCustomMemoryStream;
using platform::TMemoryStream;
using platform::TSeekOrigin;
using platform::TStream;

// Reads a caller's buffer in place; the buffer must outlive the stream.
class TReadStream : public TCustomMemoryStream {
public:
    TReadStream(const void* Buffer, int32_t Size);
    // Raises EReadOnly "Stream is read only"; writes nothing.
    int32_t Write(const void* Buffer, int32_t Count) override;
    // Has no effect.
    void SetSize(int64_t NewSize) override;
};

// Memory stream whose blocks are wiped before they are freed; its blocks are
// whole multiples of 8192 octets.
class TSecureMemoryStream : public TMemoryStream {
public:
    ~TSecureMemoryStream() override;

protected:
    char* Realloc(int64_t& NewCapacity) override;
    // Frees a block that has been wiped (all Capacity octets of it).
    virtual void FreeBlock(char* Block, int64_t Capacity) noexcept;
};

}  // namespace crypto
