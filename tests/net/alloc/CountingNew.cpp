// Replacements of the allocation functions that count, per thread, what is
// allocated while a count is armed. Kept in a unit of their own, so that no
// caller sees a new and a delete inlined side by side.
#include "tests/net/alloc/CountingNew.h"

#include <cstdlib>
#include <new>

namespace {

// Counted on the thread that armed the count only: a scripted peer's own
// thread allocates too.
thread_local bool GCounting = false;
thread_local long long GBytes = 0;
thread_local long long GCalls = 0;

void* Allocate(std::size_t n) {
    if (GCounting) {
        GBytes += static_cast<long long>(n);
        ++GCalls;
    }
    return std::malloc(n ? n : 1);
}

}  // namespace

namespace nettest {

void StartAllocationCount() {
    GBytes = GCalls = 0;
    GCounting = true;
}

TAllocationCount StopAllocationCount() {
    GCounting = false;
    return TAllocationCount{GBytes, GCalls};
}

}  // namespace nettest

void* operator new(std::size_t n) {
    void* p = Allocate(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t n) {
    void* p = Allocate(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
