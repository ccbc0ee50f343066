#pragma once
// Streams of the security library: a minimal stream base with memory streams,
// a read-only stream over a caller's buffer and a memory stream that wipes
// every block it lets go.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Exceptions.h"

namespace crypto {

// Raised by writes to a TReadStream.
class EReadOnly : public platform::Exception {
public:
    using platform::Exception::Exception;
};

// Stream failures (allocation, short reads and writes).
class EStreamError : public platform::Exception {
public:
    using platform::Exception::Exception;
};
class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;
    // Reads up to Count octets; returns how many were read.
    virtual int32_t Read(void* Buffer, int32_t Count) = 0;
    // Writes up to Count octets; returns how many were written.
    virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
    virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
    virtual void SetSize(int64_t NewSize);

    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t Pos) { Seek(Pos, TSeekOrigin::soBeginning); }
    // Found by seeking: current position, end, back.
    virtual int64_t Size();

    // Read or write exactly Count octets, or raise EReadError / EWriteError.
    void ReadBuffer(void* Buffer, int32_t Count);
    void WriteBuffer(const void* Buffer, int32_t Count);
    void WriteString(std::string_view s) { WriteBuffer(s.data(), static_cast<int32_t>(s.size())); }
    // Copies Count octets from Source (the whole of Source from its start when
    // Count is 0); raises EReadError when Source ends first.
    int64_t CopyFrom(TStream& Source, int64_t Count);
};

// A stream over a block of memory that it does not grow.
class TCustomMemoryStream : public TStream {
public:
    int32_t Read(void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t Size() override { return FSize; }
    char* Memory() const { return FMemory; }
    // The contents as a view (valid until the stream changes).
    std::string_view View() const { return {FMemory, static_cast<size_t>(FSize)}; }

protected:
    void SetPointer(char* Ptr, int64_t Size) { FMemory = Ptr; FSize = Size; }
    char* FMemory = nullptr;
    int64_t FSize = 0;
    int64_t FPosition = 0;
};

// Reads a caller's buffer in place; the buffer must outlive the stream.
class TReadStream : public TCustomMemoryStream {
public:
    TReadStream(const void* Buffer, int32_t Size);
    // Raises EReadOnly "Stream is read only"; writes nothing.
    int32_t Write(const void* Buffer, int32_t Count) override;
    // Has no effect.
    void SetSize(int64_t NewSize) override;
};

// Memory stream that grows its own block.
class TMemoryStream : public TCustomMemoryStream {
public:
    ~TMemoryStream() override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    void SetSize(int64_t NewSize) override;
    void Clear();
    int64_t Capacity() const { return FCapacity; }
    void SetCapacity(int64_t NewCapacity);

protected:
    // Returns the block for NewCapacity (may be the same); the only place the
    // block changes.
    virtual char* Realloc(int64_t& NewCapacity);
    int64_t FCapacity = 0;
};

// Memory stream whose blocks are wiped before they are freed; grows in steps
// of 8192 octets.
class TSecureMemoryStream : public TMemoryStream {
public:
    ~TSecureMemoryStream() override;

protected:
    char* Realloc(int64_t& NewCapacity) override;
};

}  // namespace crypto
