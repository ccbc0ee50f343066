// The record pools and the record routines.
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "mpint/MpArith.h"
#include "mpint/MpInternal.h"
#include "platform/Exceptions.h"
#include "platform/MainThreadQueue.h"
#include "platform/SecureBytes.h"

namespace mpint {

// Counts the thread pools that exist. While it is nonzero, ChoosePool prefers the calling thread's
// own pool, and CheckThreadID makes every pool call take the lock.
platform::TAtomicCounter ThreadPoolCount{0};

namespace {
// The process-wide pool, created by StartPool and destroyed by StopPool. ChoosePool throws when
// this pool is absent and the thread has no pool of its own.
std::unique_ptr<TMPPool> GGlobalPool;
// The calling thread's pool, set by MPSetPoolSize. It is chosen only while ThreadPoolCount is
// nonzero.
thread_local TMPPool* GThreadPool = nullptr;

TMPPool& ChoosePool() {
    if (ThreadPoolCount.load() > 0 && GThreadPool) return *GThreadPool;
    if (!GGlobalPool) throw platform::Exception("The integer pool has not been started.");
    return *GGlobalPool;
}

// Gives the number of blocks for a record of N limbs plus two further words, rounded up. Shift
// must be log2(BlockSize). With BlockSize 32 and Shift 5, N = 40 gives (40 + 2 + 31) >> 5 = 2
// blocks. The 64-bit sum keeps N near 2^32 from wrapping.
uint32_t BlocksFor(uint32_t N, uint32_t Shift, uint32_t BlockSize) {
    return static_cast<uint32_t>((uint64_t(N) + 2 + BlockSize - 1) >> Shift);
}
}  // namespace

TMPPool* GlobalPool() { return GGlobalPool.get(); }

TMPPool::TMPPool(uint32_t PoolSize, uint32_t BlockSize) {
    FOwnerThread = platform::GetCurrentThreadId();
    FOwnerIsMain = platform::IsMainThread();
    size_t bytes = size_t(PoolSize) * BlockSize * 4;
    size_t align = size_t(BlockSize) * 4;
    // Over-allocates by one block so FArea can be rounded up to a multiple of the block size in
    // bytes. FRaw keeps the address that free needs.
    FRaw = static_cast<unsigned char*>(std::calloc(1, bytes + align));
    if (!FRaw) throw platform::Exception("TMPPool.Create: Out of memory");
    uintptr_t a = (reinterpret_cast<uintptr_t>(FRaw) + align - 1) / align * align;
    FArea = reinterpret_cast<uint32_t*>(a);
    // Page locking is best effort. When mlock refuses, the pool works unlocked and the destructor
    // skips munlock.
    FLocked = bytes && mlock(FArea, bytes) == 0;  // refusal: runs unlocked
    // One bit per block, where a set bit means the block is in use; the extra word covers sizes
    // that are not multiples of 32.
    FBitmap.assign(PoolSize / 32 + 1, 0);
    FCheckLengths = PoolCheckLengths;
    // FLengths[i] holds the block count of the record that starts at block i, or 0, for
    // InternalCheck.
    if (FCheckLengths) FLengths.assign(size_t(PoolSize) + 1, 0);
    FPoolSize = PoolSize;
    FBlockSize = BlockSize;
    FBlockShift = 0;
    // Takes log2 of a power-of-two BlockSize, so 32 gives 5; BlocksFor relies on this shift.
    for (uint32_t b = BlockSize; b > 1; b >>= 1) ++FBlockShift;
    FRaise = PoolExceptions;
    FHint = 0;
}

// Wipes and frees the area, then throws an assertion if a scanned bitmap word is still set.
// noexcept(false) lets that exception escape, and the fields are reset first so nothing points at
// freed memory.
TMPPool::~TMPPool() noexcept(false) {
    size_t bytes = size_t(FPoolSize) * FBlockSize * 4;
    platform::SecureZero(FArea, bytes);
    if (FLocked) munlock(FArea, bytes);
    std::free(FRaw);
    bool inUse = false;
    for (uint32_t i = 0; i < FPoolSize / 32; ++i)
        if (FBitmap[i]) inUse = true;
    FRaw = nullptr;
    FArea = nullptr;
    FPoolSize = 0;
    FBlockSize = 0;
    FBitmap.clear();
    FLengths.clear();
    if (inUse)
        throw platform::EAssertionFailed("There are still allocated PMPIntegers in the pool.", "MpArith");
}

// Returns true when the caller may skip FLock, which needs no thread pools to exist and the call
// to come from the owning thread. Returns false, so the caller locks, when thread pools exist or a
// non-owner thread uses a pool owned by the main thread. Any other thread throws.
bool TMPPool::CheckThreadID() {
    if (ThreadPoolCount.load() != 0) return false;
    if (platform::GetCurrentThreadId() == FOwnerThread) return true;
    if (FOwnerIsMain) return false;
    throw platform::Exception("TMPPool.CheckThreadID: Called from the wrong thread.");
}

bool TMPPool::Contains(const void* P) const {
    // Unsigned subtraction wraps for pointers below FArea, so one comparison rejects both sides of
    // the area.
    uintptr_t off = reinterpret_cast<uintptr_t>(P) - reinterpret_cast<uintptr_t>(FArea);
    return off < uintptr_t(FPoolSize) * FBlockSize * 4;
}

// Allocate, Release and InUse share one pattern: run unlocked when CheckThreadID allows it,
// otherwise under FLock.
PMPInteger TMPPool::Allocate(uint32_t N) {
    if (CheckThreadID()) return Obtain(N);
    platform::TLockGuard g(FLock);
    return Obtain(N);
}

void TMPPool::Release(PMPInteger P) {
    if (!P) return;
    if (CheckThreadID()) return Cache(P);
    platform::TLockGuard g(FLock);
    Cache(P);
}

bool TMPPool::InUse() {
    auto scan = [this] {
        for (uint32_t i = 0; i < FPoolSize / 32; ++i)
            if (FBitmap[i]) return true;
        return false;
    };
    if (CheckThreadID()) return scan();
    platform::TLockGuard g(FLock);
    return scan();
}

// Searches first-fit from FHint for n consecutive free blocks. A run grows while blocks are free;
// after a used block the scan resumes past it. When no run fits, the record comes from calloc
// instead, unless PoolExceptions and FRaise ask for an exception. Cache later tells the two kinds
// apart with Contains.
PMPInteger TMPPool::Obtain(uint32_t N) {
    uint32_t n = BlocksFor(N, FBlockShift, FBlockSize);
    uint32_t i = FHint;
    while (uint64_t(i) + n <= FPoolSize) {
        if (BlockUsed(i)) {
            ++i;
            continue;
        }
        uint32_t j = i + 1;
        while (j - i < n && j < FPoolSize && !BlockUsed(j)) ++j;
        if (j - i == n) {
            if (FCheckLengths) FLengths[i] = n;
            for (uint32_t b = i; b < i + n; ++b) FBitmap[b >> 5] |= 1u << (b & 31);
            // The hint moves only when the run started at it, either to the next free block after
            // the run or back to 0 at the end. Together with Cache lowering it on release, this
            // keeps the blocks below the hint in use.
            if (i == FHint) {
                if (i + n >= FPoolSize) {
                    FHint = 0;
                } else {
                    uint32_t h = i + n;
                    while (h < FPoolSize && BlockUsed(h)) ++h;
                    FHint = h;
                }
            }
            return reinterpret_cast<PMPInteger>(FArea + size_t(i) * FBlockSize);
        }
        i = j + 1;
    }
    if (PoolExceptions && FRaise) throw platform::Exception("TMPPool.Obtain: Out of memory");
    void* p = std::calloc(size_t(n) * FBlockSize, 4);
    if (!p) throw platform::Exception("TMPPool.Obtain: Out of memory");
    return static_cast<PMPInteger>(p);
}

// With length checking on, P must sit on a block boundary, and the block count computed from its
// current Size must equal the count Obtain recorded; otherwise this throws. Releasing clears the
// entry, so a second release of the same pointer fails the check. Pointers outside the area return
// false without checks.
bool TMPPool::InternalCheck(PMPInteger P, bool Release) {
    if (!Contains(P)) return false;
    if (FCheckLengths) {
        uintptr_t off = reinterpret_cast<uintptr_t>(P) - reinterpret_cast<uintptr_t>(FArea);
        bool ok = off % 4 == 0 && (off / 4) % FBlockSize == 0;
        uint32_t i = ok ? uint32_t(off / 4 / FBlockSize) : 0;
        if (ok) ok = BlocksFor(P->Size, FBlockShift, FBlockSize) == FLengths[i];
        if (!ok) throw platform::Exception("TMPPool.InternalCheck: Invalid pointer");
        if (Release) FLengths[i] = 0;
    }
    return true;
}

// A pool record loses its blocks, optionally wiped first, and the count is clamped to the pool
// end. Any other pointer is taken as a heap record from Obtain's fallback and freed, unless
// exceptions are enabled.
void TMPPool::Cache(PMPInteger P) {
    if (!P) return;
    if (InternalCheck(P, true)) {
        uintptr_t off = reinterpret_cast<uintptr_t>(P) - reinterpret_cast<uintptr_t>(FArea);
        uint32_t i = uint32_t(off / 4 / FBlockSize);
        uint32_t n = BlocksFor(P->Size, FBlockShift, FBlockSize);
        if (i + n > FPoolSize) n = FPoolSize - i;
        if (n > 0) {
            if (PoolWipe) platform::SecureZero(P, size_t(n) * FBlockSize * 4);
            for (uint32_t b = i; b < i + n; ++b) FBitmap[b >> 5] &= ~(1u << (b & 31));
            if (i < FHint) FHint = i;
        }
        return;
    }
    if (PoolExceptions && FRaise) throw platform::Exception("TMPPool.Cache: Invalid pointer");
    if (PoolWipe) platform::SecureZero(P, (size_t(P->Size) + 2) * 4);
    std::free(P);
}

// Replaces the calling thread's pool; a PoolSize of 0 removes it. Sizes round up to a multiple of
// 32, so 100 becomes 128. That makes the destructor's and InUse's whole-word bitmap scans cover
// every block.
void MPSetPoolSize(uint32_t PoolSize, uint32_t BlockSize) {
    if (GThreadPool && PoolSize > 0 && GThreadPool->InUse())
        throw platform::Exception("Cannot change pool size while the pool is in use.");
    if (BlockSize == 0) BlockSize = DefaultBlockSize;
    if (BlockSize != DefaultBlockSize) throw platform::Exception("Cannot change pool block size");
    TMPPool* old = GThreadPool;
    // Cleared before the delete, so a throwing destructor cannot leave GThreadPool pointing at a
    // destroyed pool.
    GThreadPool = nullptr;
    delete old;  // may fail its assertion when records remain
    if (PoolSize > 0) {
        // Whole words of the bitmap only.
        PoolSize = (PoolSize + 31) / 32 * 32;
        auto pool = std::make_unique<TMPPool>(PoolSize, BlockSize);
        platform::InterlockedIncrement(ThreadPoolCount);
        GThreadPool = pool.release();
    } else {
        platform::InterlockedDecrement(ThreadPoolCount);
    }
}

// Resizes X to NewSize limbs and keeps the low-order words. The limb array holds the most
// significant word first, so growing inserts zero words at the front and shrinking drops front
// words. With ReleaseOld and an unchanged block count the record is resized in place, because
// Cache and InternalCheck recompute the block count from Size. Otherwise a new record is filled
// from X, and the old one is wiped and released only if ReleaseOld is set.
void MPRealloc(PMPInteger& X, uint32_t NewSize, bool ReleaseOld) {
    if (X && ReleaseOld) {
        if (X->Size == NewSize) return;
        constexpr uint32_t shift = 5;
        static_assert((1u << shift) == DefaultBlockSize);
        if (DefaultBlockSize > 1 &&
            BlocksFor(X->Size, shift, DefaultBlockSize) == BlocksFor(NewSize, shift, DefaultBlockSize)) {
            uint32_t old = X->Size;
            if (NewSize > old) {
                // Growing 3 limbs to 5 gives d = 2: the three words move up two places and indexes
                // 0 and 1 become zero.
                uint32_t d = NewSize - old;
                std::memmove(X->Limbs + d, X->Limbs, size_t(old) * 4);
                std::memset(X->Limbs, 0, size_t(d) * 4);
            } else {
                std::memmove(X->Limbs, X->Limbs + (old - NewSize), size_t(NewSize) * 4);
            }
            X->Size = NewSize;
            return;
        }
    }
    TMPPool& pool = ChoosePool();
    PMPInteger r = pool.Allocate(NewSize);
    r->Size = NewSize;
    // A null X yields a zeroed record with sign 0, which is how MPIntFromInt creates its records.
    if (!X) {
        r->Sign = 0;
        std::memset(r->Limbs, 0, size_t(NewSize) * 4);
    } else {
        r->Sign = X->Sign;
        uint32_t c = std::min(X->Size, NewSize);
        std::memset(r->Limbs, 0, size_t(NewSize - c) * 4);
        std::memcpy(r->Limbs + (NewSize - c), X->Limbs + (X->Size - c), size_t(c) * 4);
        if (ReleaseOld) {
            platform::SecureZero(X->Limbs, size_t(X->Size) * 4);
            pool.Release(X);
        }
    }
    X = r;
}

void MPDealloc(PMPInteger X) {
    if (!X) return;
    ChoosePool().Release(X);
}

PMPInteger MPCopy(PMPInteger X) {
    PMPInteger r = X;
    // With ReleaseOld false, MPRealloc always allocates, so r is a fresh copy and X stays with the
    // caller.
    MPRealloc(r, X->Size, false);
    return r;
}

void MPAssign(PMPInteger Src, PMPInteger& Dest) {
    // Copies before releasing the old Dest, so passing the same record as Src and Dest still
    // works.
    PMPInteger c = MPCopy(Src);
    PMPInteger old = Dest;
    Dest = c;
    MPDealloc(old);
}

PMPInteger MPIntFromInt(int32_t Value) {
    PMPInteger r = nullptr;
    MPRealloc(r, 1);
    if (Value > 0) {
        r->Sign = 1;
        r->Limbs[0] = uint32_t(Value);
    } else if (Value < 0) {
        r->Sign = -1;
        // Negating in unsigned arithmetic also covers INT32_MIN: 0u - 0x80000000 gives the
        // magnitude 2147483648. A zero Value keeps sign 0 and the zero limb from MPRealloc.
        r->Limbs[0] = 0u - uint32_t(Value);
    }
    return r;
}

namespace detail {
void StartPool() {
    // A second call keeps the existing pool.
    if (!GGlobalPool) GGlobalPool = std::make_unique<TMPPool>(DefaultPoolSize, DefaultBlockSize);
}

void StopPool() {
    // Releasing first leaves GGlobalPool empty even when the destructor throws because records
    // remain.
    TMPPool* p = GGlobalPool.release();
    delete p;  // may fail its assertion when records remain
}
}  // namespace detail

}  // namespace mpint
