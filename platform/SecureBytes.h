/*
 * Keeps secret bytes in a vector whose allocator zeroes every block before freeing it. Storage the
 * vector gives up when it reallocates or is destroyed is therefore cleared, and the destructor and
 * clear() also zero the live bytes in place. The members follow a std::string subset. view() and
 * the string_view conversion let the bytes be compared and passed as text without a copy. str()
 * hands out an ordinary string that this type no longer clears.
 */
#pragma once
// Byte string for secret material: every buffer it ever used is wiped before
// it goes back to the heap (including buffers left behind when it grows).
#include <algorithm>
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Wipe that the optimiser cannot drop: the C library's own, which clears a
// word at a time where a loop through a volatile pointer clears a byte.
inline void SecureZero(void* p, size_t n) noexcept {
    // The early return lets an empty vector's data(), which may be null, be passed straight in.
    if (!p || !n) return;
    explicit_bzero(p, n);
}

// Stateless, and every instance compares equal, so vectors using it can exchange blocks; the
// converting constructor lets the vector rebind it to other element types.
template <class T>
struct TWipingAllocator {
    using value_type = T;
    TWipingAllocator() noexcept = default;
    template <class U>
    TWipingAllocator(const TWipingAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    // Clears all n elements of the block, its whole capacity and not only the used part, before
    // the standard allocator releases it.
    void deallocate(T* p, size_t n) noexcept {
        SecureZero(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const TWipingAllocator<U>&) const noexcept { return true; }
};

class TSecureBytes {
public:
    TSecureBytes() = default;
    explicit TSecureBytes(size_t n, char fill = 0) : FData(n, fill) {}
    TSecureBytes(std::string_view s) : FData(s.begin(), s.end()) {}
    TSecureBytes(const std::string& s) : TSecureBytes(std::string_view(s)) {}
    // A null pointer gives an empty string instead of reaching strlen.
    TSecureBytes(const char* s) : TSecureBytes(std::string_view(s ? s : "")) {}
    // Copies exactly n bytes from p, so p must point to at least n readable bytes.
    TSecureBytes(const char* p, size_t n) : FData(p, p + n) {}
    TSecureBytes(const TSecureBytes&) = default;
    // A move hands the block itself over, so only one object ends up wiping it.
    TSecureBytes(TSecureBytes&&) noexcept = default;
    TSecureBytes& operator=(const TSecureBytes&) = default;
    TSecureBytes& operator=(TSecureBytes&&) noexcept = default;
    // Zeroes the live bytes; the allocator then clears the whole block when the vector frees it.
    ~TSecureBytes() { Wipe(); }

    size_t size() const noexcept { return FData.size(); }
    size_t length() const noexcept { return FData.size(); }
    bool empty() const noexcept { return FData.empty(); }
    char* data() noexcept { return FData.data(); }
    const char* data() const noexcept { return FData.data(); }
    char& operator[](size_t i) { return FData[i]; }
    const char& operator[](size_t i) const { return FData[i]; }
    char* begin() noexcept { return FData.data(); }
    char* end() noexcept { return FData.data() + FData.size(); }
    const char* begin() const noexcept { return FData.data(); }
    const char* end() const noexcept { return FData.data() + FData.size(); }

    // Bytes cut off by a smaller size stay in the block until it is freed, when the allocator
    // clears them.
    void resize(size_t n, char fill = 0) { FData.resize(n, fill); }
    void reserve(size_t n) { FData.reserve(n); }
    size_t capacity() const noexcept { return FData.capacity(); }
    // Wiping first zeroes the bytes in place; clear() keeps the capacity, so the block is not
    // freed here.
    void clear() noexcept { Wipe(); FData.clear(); }
    void append(std::string_view s) { FData.insert(FData.end(), s.begin(), s.end()); }
    void append(const char* p, size_t n) { FData.insert(FData.end(), p, p + n); }
    void push_back(char c) { FData.push_back(c); }
    TSecureBytes& operator+=(std::string_view s) { append(s); return *this; }
    // Out-of-range arguments are clamped: with size 5, substr(3, 10) gives pos 3 and n = min(10,
    // 2) = 2, and substr(9) gives an empty result.
    TSecureBytes substr(size_t pos, size_t n = std::string::npos) const {
        pos = std::min(pos, size());
        n = std::min(n, size() - pos);
        return TSecureBytes(data() + pos, n);
    }

    std::string_view view() const noexcept { return {FData.data(), FData.size()}; }
    operator std::string_view() const noexcept { return view(); }
    // A plain copy; the caller takes on its care.
    std::string str() const { return std::string(FData.data(), FData.size()); }

    // Overwrites the contents with zeroes, keeping the size.
    void Wipe() noexcept { SecureZero(FData.data(), FData.size()); }

    // Equal means the same length and the same bytes.
    friend bool operator==(const TSecureBytes& a, const TSecureBytes& b) noexcept {
        return a.view() == b.view();
    }
    friend bool operator==(const TSecureBytes& a, std::string_view b) noexcept {
        return a.view() == b;
    }
    friend bool operator==(const TSecureBytes& a, const std::string& b) noexcept {
        return a.view() == std::string_view(b);
    }
    friend bool operator==(const TSecureBytes& a, const char* b) noexcept {
        // A null pointer compares as an empty string.
        return a.view() == std::string_view(b ? b : "");
    }

private:
    std::vector<char, TWipingAllocator<char>> FData;
};

}  // namespace platform
