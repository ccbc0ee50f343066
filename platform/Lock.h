#pragma once
// Re-entrant lock (the owning thread may enter again) and atomic counters.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace platform {

class TCriticalSection {
public:
    void Enter() { FMutex.lock(); }
    void Leave() { FMutex.unlock(); }
    bool TryEnter() { return FMutex.try_lock(); }
    // Standard Lockable interface, so std::lock_guard/unique_lock work too.
    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

private:
    std::recursive_mutex FMutex;
};

// Scoped Enter/Leave.
class TLockGuard {
public:
    explicit TLockGuard(TCriticalSection& cs) : FCs(cs) { FCs.Enter(); }
    ~TLockGuard() { FCs.Leave(); }
    TLockGuard(const TLockGuard&) = delete;
    TLockGuard& operator=(const TLockGuard&) = delete;

private:
    TCriticalSection& FCs;
};

using TAtomicCounter = std::atomic<int32_t>;

// Returns the new value, as the interlocked operations do.
inline int32_t InterlockedIncrement(TAtomicCounter& c) { return c.fetch_add(1) + 1; }
inline int32_t InterlockedDecrement(TAtomicCounter& c) { return c.fetch_sub(1) - 1; }
inline int32_t InterlockedExchange(TAtomicCounter& c, int32_t v) { return c.exchange(v); }

// A small, stable number for the calling thread.
uint32_t GetCurrentThreadId();

}  // namespace platform
