#include "crypto/ReadStrm.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/SecureBytes.h"

namespace crypto {

void TStream::SetSize(int64_t) {}

int64_t TStream::Size() {
    int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    int64_t end = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return end;
}

void TStream::ReadBuffer(void* Buffer, int32_t Count) {
    if (Count != 0 && Read(Buffer, Count) != Count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int32_t Count) {
    if (Count != 0 && Write(Buffer, Count) != Count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
    if (Count == 0) {
        Source.SetPosition(0);
        Count = Source.Size();
    }
    int64_t result = Count;
    char buf[8192];
    while (Count > 0) {
        int32_t n = static_cast<int32_t>(std::min<int64_t>(Count, sizeof buf));
        Source.ReadBuffer(buf, n);
        WriteBuffer(buf, n);
        Count -= n;
    }
    platform::SecureZero(buf, sizeof buf);
    return result;
}

int32_t TCustomMemoryStream::Read(void* Buffer, int32_t Count) {
    if (FPosition < 0 || Count <= 0) return 0;
    int64_t n = std::min<int64_t>(FSize - FPosition, Count);
    if (n <= 0) return 0;
    std::memcpy(Buffer, FMemory + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return static_cast<int32_t>(n);
}

int64_t TCustomMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    switch (Origin) {
        case TSeekOrigin::soBeginning: FPosition = Offset; break;
        case TSeekOrigin::soCurrent: FPosition += Offset; break;
        case TSeekOrigin::soEnd: FPosition = FSize + Offset; break;
    }
    return FPosition;
}

TReadStream::TReadStream(const void* Buffer, int32_t Size) {
    SetPointer(static_cast<char*>(const_cast<void*>(Buffer)), Buffer ? std::max<int32_t>(Size, 0) : 0);
}

int32_t TReadStream::Write(const void*, int32_t) { throw EReadOnly("Stream is read only"); }

void TReadStream::SetSize(int64_t) {}

TMemoryStream::~TMemoryStream() {
    // Derived classes free their own block in their destructor; this frees
    // what is left with the plain release.
    std::free(FMemory);
}

void TMemoryStream::Clear() {
    SetCapacity(0);
    FSize = 0;
    FPosition = 0;
}

void TMemoryStream::SetCapacity(int64_t NewCapacity) {
    char* p = Realloc(NewCapacity);
    FMemory = p;
    FCapacity = NewCapacity;
}

char* TMemoryStream::Realloc(int64_t& NewCapacity) {
    if (NewCapacity > 0 && NewCapacity != FSize) NewCapacity = (NewCapacity + 8191) & ~int64_t(8191);
    if (NewCapacity <= 0) {
        std::free(FMemory);
        NewCapacity = 0;
        return nullptr;
    }
    if (NewCapacity == FCapacity) return FMemory;
    char* p = static_cast<char*>(std::realloc(FMemory, static_cast<size_t>(NewCapacity)));
    if (!p) throw EStreamError("Out of memory while expanding memory stream");
    return p;
}

void TMemoryStream::SetSize(int64_t NewSize) {
    if (NewSize < 0) NewSize = 0;
    int64_t oldPos = FPosition;
    if (NewSize > FCapacity) SetCapacity(NewSize);
    FSize = NewSize;
    if (oldPos > NewSize) FPosition = NewSize;
}

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count) {
    if (FPosition < 0 || Count <= 0) return 0;
    int64_t end = FPosition + Count;
    if (end > FSize) {
        if (end > FCapacity) SetCapacity(end);
        FSize = end;
    }
    std::memcpy(FMemory + FPosition, Buffer, static_cast<size_t>(Count));
    FPosition = end;
    return Count;
}

TSecureMemoryStream::~TSecureMemoryStream() {
    Clear();
}

char* TSecureMemoryStream::Realloc(int64_t& NewCapacity) {
    int64_t rounded = NewCapacity <= 0 ? 0 : (NewCapacity + 8191) & ~int64_t(8191);
    NewCapacity = rounded;
    if (rounded == FCapacity) return FMemory;
    char* p = nullptr;
    if (rounded > 0) {
        p = static_cast<char*>(std::malloc(static_cast<size_t>(rounded)));
        if (!p) throw EStreamError("Out of memory while expanding memory stream");
    }
    if (FMemory) {
        if (p && FSize > 0) std::memcpy(p, FMemory, static_cast<size_t>(std::min(FSize, rounded)));
        // The whole old block is wiped, not only its first Size octets: a
        // stream that was shrunk still holds its old tail there.
        platform::SecureZero(FMemory, static_cast<size_t>(FCapacity));
        std::free(FMemory);
    }
    return p;
}

}  // namespace crypto
