/*
 * TReadStream points the platform memory stream at a caller's buffer and rejects writes and size
 * changes. TSecureMemoryStream's Realloc moves data into a new block whose size is rounded up to
 * 8192, wipes the whole old block and frees it through FreeBlock.
 */
#include "crypto/ReadStrm.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/SecureBytes.h"

namespace crypto {

TReadStream::TReadStream(const void* Buffer, int32_t Size) {
    // A null buffer or negative size gives an empty stream.
    SetPointer(static_cast<char*>(const_cast<void*>(Buffer)), Buffer ? std::max<int32_t>(Size, 0) : 0);
}

int32_t TReadStream::Write(const void*, int32_t) { throw EReadOnly("Stream is read only"); }

void TReadStream::SetSize(int64_t) {}

TSecureMemoryStream::~TSecureMemoryStream() {
    Clear();
}

char* TSecureMemoryStream::Realloc(int64_t& NewCapacity) {
    // 1 rounds to 8192, 8192 stays, 8193 becomes 16384; zero or less frees the block and returns
    // null.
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
        FreeBlock(FMemory, FCapacity);
    }
    return p;
}

void TSecureMemoryStream::FreeBlock(char* Block, int64_t) noexcept { std::free(Block); }

}  // namespace crypto
