/*
 * Builds the helpers of TStream on its three virtual primitives. TCustomMemoryStream reads and
 * seeks inside FMemory and FSize. TMemoryStream owns its block, and SetCapacity, through Realloc,
 * is the one path that changes it. Writes and ReservePiece extend the stream through GrowFor.
 * SetSize and SetDataString size it directly.
 */
#include "platform/Stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

#include "platform/SecureBytes.h"

namespace platform {

void TStream::SetSize(int64_t) {}

int64_t TStream::Size() {
    // The position is read first and restored afterwards, so asking for the size does not move the
    // stream.
    int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    int64_t end = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return end;
}

void TStream::ReadBuffer(void* Buffer, int32_t Count) {
    // A zero count never raises, even on a stream already at its end.
    if (Count != 0 && Read(Buffer, Count) != Count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int32_t Count) {
    if (Count != 0 && Write(Buffer, Count) != Count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
    // Count 0 rewinds Source and copies all of it; any other count copies from Source's current
    // position.
    if (Count == 0) {
        Source.SetPosition(0);
        Count = Source.Size();
    }
    int64_t result = Count;
    char buf[8192];
    while (Count > 0) {
        // Copies in 8192-byte pieces: a Count of 20000 goes as 8192, 8192 and 3616.
        int32_t n = static_cast<int32_t>(std::min<int64_t>(Count, sizeof buf));
        Source.ReadBuffer(buf, n);
        WriteBuffer(buf, n);
        Count -= n;
    }
    // Clears the stack buffer so copied bytes do not stay on the stack after a complete copy.
    SecureZero(buf, sizeof buf);
    return result;
}

int32_t TCustomMemoryStream::Read(void* Buffer, int32_t Count) {
    // A position at or past the end gives n <= 0 below, so the read returns 0.
    if (FPosition < 0 || Count <= 0) return 0;
    int64_t n = std::min<int64_t>(FSize - FPosition, Count);
    if (n <= 0) return 0;
    std::memcpy(Buffer, FMemory + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return static_cast<int32_t>(n);
}

// No clamping here, so the position can go negative; Read then returns 0.
int64_t TCustomMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    switch (Origin) {
        case TSeekOrigin::soBeginning: FPosition = Offset; break;
        case TSeekOrigin::soCurrent: FPosition += Offset; break;
        case TSeekOrigin::soEnd: FPosition = FSize + Offset; break;
    }
    return FPosition;
}

TMemoryStream::~TMemoryStream() {
    // Derived classes free their own block in their destructor; this frees
    // what is left with the plain release.
    std::free(FMemory);
}

void TMemoryStream::Clear() {
    // Realloc frees the block and sets the capacity to 0, leaving FMemory null.
    SetCapacity(0);
    FSize = 0;
    FPosition = 0;
}

void TMemoryStream::SetCapacity(int64_t NewCapacity) {
    // NewCapacity is passed by reference so FCapacity records any rounding Realloc applies.
    char* p = Realloc(NewCapacity);
    FMemory = p;
    FCapacity = NewCapacity;
}

char* TMemoryStream::Realloc(int64_t& NewCapacity) {
    // Capacities round up to multiples of 8192, so 10000 becomes 16384. A capacity equal to the
    // current size stays exact, so SetCapacity(Size()) trims the block to the data.
    if (NewCapacity > 0 && NewCapacity != FSize) NewCapacity = (NewCapacity + 8191) & ~int64_t(8191);
    if (NewCapacity <= 0) {
        std::free(FMemory);
        NewCapacity = 0;
        return nullptr;
    }
    if (NewCapacity == FCapacity) return FMemory;
    char* p = static_cast<char*>(std::realloc(FMemory, static_cast<size_t>(NewCapacity)));
    // realloc leaves the old block in place on failure, and the throw comes before SetCapacity
    // changes FMemory or FCapacity.
    if (!p) throw EStreamError("Out of memory while expanding memory stream");
    return p;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    TCustomMemoryStream::Seek(Offset, Origin);
    if (FPosition < 0) FPosition = 0;
    return FPosition;
}

void TMemoryStream::SetSize(int64_t NewSize) {
    if (NewSize < 0) NewSize = 0;
    // Growing zeroes from the old end up to NewSize; shrinking pulls a later position back: size
    // 10 at position 8, cut to 4, ends at position 4.
    const int64_t oldPos = FPosition;
    if (NewSize > FCapacity) SetCapacity(NewSize);
    if (NewSize > FSize) std::memset(FMemory + FSize, 0, static_cast<size_t>(NewSize - FSize));
    FSize = NewSize;
    if (oldPos > NewSize) FPosition = NewSize;
}

void TMemoryStream::GrowFor(int64_t End) {
    // Doubling keeps a stream filled piece by piece from being copied often.
    if (End > FCapacity) SetCapacity(std::max(End, 2 * FCapacity));
    // Only the gap left by a seek past the end is zeroed; the caller fills the bytes from the
    // position to End.
    if (FPosition > FSize) std::memset(FMemory + FSize, 0, static_cast<size_t>(FPosition - FSize));
    FSize = End;
}

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count) {
    if (FPosition < 0 || Count <= 0) return 0;
    const int64_t end = FPosition + Count;
    if (end > FSize) GrowFor(end);
    std::memcpy(FMemory + FPosition, Buffer, static_cast<size_t>(Count));
    FPosition = end;
    return Count;
}

char* TMemoryStream::ReservePiece(int32_t Count) {
    // A negative count reserves nothing; the returned pointer is valid only until the next
    // capacity change.
    if (Count < 0) Count = 0;
    const int64_t end = FPosition + Count;
    if (end > FSize) GrowFor(end);
    char* p = FMemory + FPosition;
    FPosition = end;
    return p;
}

void TMemoryStream::SetDataString(std::string_view Data) {
    // Resetting the size first means SetSize zero-fills the whole new length, which the copy below
    // then overwrites.
    FSize = 0;
    FPosition = 0;
    SetSize(static_cast<int64_t>(Data.size()));
    if (!Data.empty()) std::memcpy(FMemory, Data.data(), Data.size());
}

void TMemoryStream::Reserve(int64_t Capacity) {
    if (Capacity <= FCapacity) return;
    SetCapacity(Capacity);
    // A large block filled at once is faulted in far faster in huge pages.
    const uintptr_t huge = uintptr_t(2) << 20;
    if (FCapacity >= int64_t(4 * huge)) {
        uintptr_t begin = (reinterpret_cast<uintptr_t>(FMemory) + huge - 1) & ~(huge - 1);
        uintptr_t end = (reinterpret_cast<uintptr_t>(FMemory) + static_cast<uintptr_t>(FCapacity)) & ~(huge - 1);
        if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

}  // namespace platform
