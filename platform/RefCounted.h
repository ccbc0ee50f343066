/*
 * Intrusive counting: each object holds its own atomic count, which starts at 0, and deletes
 * itself when Release brings the count back to 0. TRef<T> adds one reference when it takes a
 * pointer and releases it on destruction, reset or reassignment. MakeRef constructs the object and
 * wraps it, so the first reference comes from a TRef. The protected destructor means objects end
 * only through Release.
 */
#pragma once
// The one intrusive reference-counting base and its smart pointer. Interfaces,
// ASN.1 nodes, keys, secrets and connections all count through these.
#include <atomic>
#include <cstdint>
#include <utility>

namespace platform {

class TRefCounted {
public:
    TRefCounted() = default;
    // A copy is a new object with no holders, so its count starts at 0. Assignment leaves the
    // count untouched.
    TRefCounted(const TRefCounted&) : FRefCount(0) {}
    TRefCounted& operator=(const TRefCounted&) { return *this; }

    int32_t AddRef() const noexcept { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    int32_t Release() const noexcept {
        // acq_rel makes the writes of every earlier holder visible to the thread that performs the
        // delete.
        int32_t n = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (n == 0) delete this;
        return n;
    }
    int32_t RefCount() const noexcept { return FRefCount.load(std::memory_order_acquire); }

protected:
    virtual ~TRefCounted() = default;

private:
    mutable std::atomic<int32_t> FRefCount{0};
};

// Holds one reference on a TRefCounted object (or anything with AddRef/Release).
template <class T>
class TRef {
public:
    TRef() noexcept = default;
    TRef(std::nullptr_t) noexcept {}
    TRef(T* p) noexcept : FPtr(p) { if (FPtr) FPtr->AddRef(); }
    TRef(const TRef& o) noexcept : FPtr(o.FPtr) { if (FPtr) FPtr->AddRef(); }
    TRef(TRef&& o) noexcept : FPtr(std::exchange(o.FPtr, nullptr)) {}
    template <class U>
    TRef(const TRef<U>& o) noexcept : FPtr(o.Get()) { if (FPtr) FPtr->AddRef(); }
    ~TRef() { if (FPtr) FPtr->Release(); }

    // Copy-and-swap adds the new reference before the temporary releases the old one, so
    // self-assignment never drops the last reference.
    TRef& operator=(const TRef& o) noexcept { TRef(o).Swap(*this); return *this; }
    TRef& operator=(TRef&& o) noexcept { TRef(std::move(o)).Swap(*this); return *this; }
    TRef& operator=(T* p) noexcept { TRef(p).Swap(*this); return *this; }
    TRef& operator=(std::nullptr_t) noexcept { Reset(); return *this; }

    // FPtr is cleared before Release, so a destructor that reaches this TRef again finds it
    // already empty.
    void Reset() noexcept { if (FPtr) { std::exchange(FPtr, nullptr)->Release(); } }
    void Swap(TRef& o) noexcept { std::swap(FPtr, o.FPtr); }
    T* Get() const noexcept { return FPtr; }
    T* operator->() const noexcept { return FPtr; }
    T& operator*() const noexcept { return *FPtr; }
    explicit operator bool() const noexcept { return FPtr != nullptr; }
    friend bool operator==(const TRef& a, const TRef& b) noexcept { return a.FPtr == b.FPtr; }
    friend bool operator==(const TRef& a, std::nullptr_t) noexcept { return a.FPtr == nullptr; }

private:
    T* FPtr = nullptr;
};

template <class T, class... Args>
TRef<T> MakeRef(Args&&... args) {
    return TRef<T>(new T(std::forward<Args>(args)...));
}

}  // namespace platform
