#pragma once
// Byte streams: the stream base, a stream over a block of memory it does not
// grow, and a memory stream that grows its own block.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Exceptions.h"

namespace platform {

// Stream failures (allocation, short reads and writes).
class EStreamError : public Exception {
public:
    using Exception::Exception;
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

// A byte stream with a position. Reads and writes move the position.
class TStream {
public:
    virtual ~TStream() = default;
    // Reads up to Count octets at the position; returns how many were read.
    virtual int32_t Read(void* Buffer, int32_t Count) = 0;
    // Writes up to Count octets at the position; returns how many were written.
    virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
    // Moves the position; returns the new position.
    virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
    // Has no effect unless a stream gives it one.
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
    // A copy of the whole contents, whatever the position.
    std::string DataString() const { return std::string(View()); }

protected:
    void SetPointer(char* Ptr, int64_t Size) {
        FMemory = Ptr;
        FSize = Size;
    }
    char* FMemory = nullptr;
    int64_t FSize = 0;
    int64_t FPosition = 0;
};

// Memory stream that grows its own block. A position never goes below 0; a
// position beyond the end is allowed, and a write there fills the gap with
// zero bytes, as growing the stream through SetSize does.
class TMemoryStream : public TCustomMemoryStream {
public:
    TMemoryStream() = default;
    TMemoryStream(const TMemoryStream&) = delete;
    TMemoryStream& operator=(const TMemoryStream&) = delete;
    ~TMemoryStream() override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    // Grows (with zero bytes) or cuts the stream; the position stays within it.
    void SetSize(int64_t NewSize) override;
    // Frees the block; size and position go to 0.
    void Clear();
    int64_t Capacity() const { return FCapacity; }
    void SetCapacity(int64_t NewCapacity);
    // Replaces the contents; the position goes to 0.
    void SetDataString(std::string_view Data);
    // Makes Count bytes of room at the position (growing the stream when they
    // reach past its end), moves the position past them, and returns where
    // they start, for the caller to fill at once.
    char* ReservePiece(int32_t Count);
    // Room for at least Capacity bytes without moving them later.
    void Reserve(int64_t Capacity);

protected:
    // Returns the block for NewCapacity (may be the same); the only place the
    // block changes.
    virtual char* Realloc(int64_t& NewCapacity);
    int64_t FCapacity = 0;

private:
    // Makes the stream End octets long for a write reaching there: grows the
    // block geometrically and zero-fills from the old end to the position.
    void GrowFor(int64_t End);
};

}  // namespace platform
