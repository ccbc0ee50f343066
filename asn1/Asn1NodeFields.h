#pragma once
// Compact field types of the node. A tree of tens of thousands of nodes is
// common (a large revocation list), and most of a node's text fields are
// either empty or the same text as its type's: so a text field is one
// pointer to a shared, counted, immutable text, and a list of nodes is one
// pointer to a block that holds its count, its room and its entries.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace asn1 {

class TNodeString {
public:
    TNodeString() noexcept = default;
    TNodeString(const TNodeString& o) noexcept : FRep(o.FRep) { Retain(FRep); }
    TNodeString(TNodeString&& o) noexcept : FRep(std::exchange(o.FRep, nullptr)) {}
    // Explicit, so that a choice between a text field and a std::string
    // (cond ? field : text) is a std::string.
    explicit TNodeString(std::string_view s) : FRep(Make(s)) {}
    explicit TNodeString(const std::string& s) : FRep(Make(s)) {}
    TNodeString(const char* s) : FRep(Make(s ? std::string_view(s) : std::string_view())) {}
    ~TNodeString() { Drop(FRep); }

    TNodeString& operator=(const TNodeString& o) noexcept {
        if (FRep != o.FRep) {
            Retain(o.FRep);
            Drop(std::exchange(FRep, o.FRep));
        }
        return *this;
    }
    TNodeString& operator=(TNodeString&& o) noexcept {
        if (this != &o) Drop(std::exchange(FRep, std::exchange(o.FRep, nullptr)));
        return *this;
    }
    TNodeString& operator=(std::string_view s) { return *this = TNodeString(s); }
    TNodeString& operator=(const std::string& s) { return *this = TNodeString(s); }
    TNodeString& operator=(const char* s) { return *this = TNodeString(s); }

    // A text that lives as long as the program and is never counted (the
    // names of the universal and of the common tagged types).
    static TNodeString Permanent(std::string_view s);

    operator const std::string&() const noexcept { return str(); }
    operator std::string_view() const noexcept { return str(); }
    const std::string& str() const noexcept { return FRep ? FRep->Text : EmptyText(); }
    std::string_view view() const noexcept { return str(); }
    bool empty() const noexcept { return FRep == nullptr; }
    size_t size() const noexcept { return str().size(); }
    size_t length() const noexcept { return str().size(); }
    const char* c_str() const noexcept { return str().c_str(); }
    const char* data() const noexcept { return str().data(); }
    char operator[](size_t i) const noexcept { return str()[i]; }
    std::string::const_iterator begin() const noexcept { return str().begin(); }
    std::string::const_iterator end() const noexcept { return str().end(); }
    std::string substr(size_t pos = 0, size_t n = std::string::npos) const { return str().substr(pos, n); }
    template <class... A>
    size_t find(A&&... a) const {
        return str().find(std::forward<A>(a)...);
    }
    template <class... A>
    size_t rfind(A&&... a) const {
        return str().rfind(std::forward<A>(a)...);
    }
    template <class... A>
    int compare(A&&... a) const {
        return str().compare(std::forward<A>(a)...);
    }
    void clear() noexcept { Drop(std::exchange(FRep, nullptr)); }

    friend bool operator==(const TNodeString& a, const TNodeString& b) noexcept {
        return a.FRep == b.FRep || a.str() == b.str();
    }
    friend bool operator==(const TNodeString& a, const std::string& b) noexcept { return a.str() == b; }
    friend bool operator==(const TNodeString& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const TNodeString& a, const char* b) noexcept { return a.view() == std::string_view(b); }

    friend std::string operator+(const TNodeString& a, const TNodeString& b) { return a.str() + b.str(); }
    friend std::string operator+(const TNodeString& a, const std::string& b) { return a.str() + b; }
    friend std::string operator+(const TNodeString& a, const char* b) { return a.str() + b; }
    friend std::string operator+(const TNodeString& a, char b) { return a.str() + b; }
    friend std::string operator+(const std::string& a, const TNodeString& b) { return a + b.str(); }
    friend std::string operator+(std::string&& a, const TNodeString& b) { return std::move(a) + b.str(); }
    friend std::string operator+(const char* a, const TNodeString& b) { return a + b.str(); }
    friend std::string operator+(char a, const TNodeString& b) { return a + b.str(); }

private:
    struct TRep {
        std::atomic<int32_t> Refs;  // negative: permanent, never counted
        std::string Text;
    };
    static const std::string& EmptyText() noexcept;
    static TRep* Make(std::string_view s);
    static void Retain(TRep* r) noexcept {
        if (r && r->Refs.load(std::memory_order_relaxed) >= 0) r->Refs.fetch_add(1, std::memory_order_relaxed);
    }
    static void Drop(TRep* r) noexcept {
        if (r && r->Refs.load(std::memory_order_relaxed) >= 0 && r->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete r;
    }
    TRep* FRep = nullptr;
};

// A list of pointers in one block (count, room, entries), one word when
// empty; what a node's item and alternative arrays need of a vector.
template <class T>
class TCompactList {
public:
    TCompactList() noexcept = default;
    TCompactList(const TCompactList&) = delete;
    TCompactList& operator=(const TCompactList&) = delete;
    ~TCompactList() { std::free(FBlock); }

    size_t size() const noexcept { return FBlock ? FBlock->Count : 0; }
    size_t capacity() const noexcept { return FBlock ? FBlock->Room : 0; }
    bool empty() const noexcept { return size() == 0; }
    T* data() noexcept { return FBlock ? Entries() : nullptr; }
    T const* data() const noexcept { return FBlock ? Entries() : nullptr; }
    T* begin() noexcept { return data(); }
    T* end() noexcept { return data() + size(); }
    T const* begin() const noexcept { return data(); }
    T const* end() const noexcept { return data() + size(); }
    T& operator[](size_t i) noexcept { return Entries()[i]; }
    const T& operator[](size_t i) const noexcept { return Entries()[i]; }
    T& back() noexcept { return Entries()[FBlock->Count - 1]; }

    void reserve(size_t n) {
        if (n <= capacity()) return;
        if (n > UINT32_MAX / sizeof(T)) throw std::bad_alloc();
        auto* b = static_cast<TBlock*>(std::realloc(FBlock, sizeof(TBlock) + n * sizeof(T)));
        if (!b) throw std::bad_alloc();
        if (!FBlock) b->Count = 0;
        b->Room = static_cast<uint32_t>(n);
        FBlock = b;
    }
    void push_back(T v) {
        if (size() == capacity()) reserve(std::max<size_t>(4, capacity() * 2));
        Entries()[FBlock->Count++] = v;
    }
    void pop_back() noexcept { --FBlock->Count; }
    void resize(size_t n) {
        reserve(n);
        for (size_t i = size(); i < n; ++i) Entries()[i] = T();
        if (FBlock) FBlock->Count = static_cast<uint32_t>(n);
    }
    T* erase(T* at) noexcept {
        std::memmove(at, at + 1, static_cast<size_t>(end() - at - 1) * sizeof(T));
        --FBlock->Count;
        return at;
    }
    void clear() noexcept {
        if (FBlock) FBlock->Count = 0;
    }
    void shrink_to_fit() noexcept {
        if (FBlock && FBlock->Count == 0) {
            std::free(FBlock);
            FBlock = nullptr;
        }
    }
    void swap(TCompactList& o) noexcept { std::swap(FBlock, o.FBlock); }

private:
    struct TBlock {
        uint32_t Count;
        uint32_t Room;
    };
    T* Entries() const noexcept { return reinterpret_cast<T*>(FBlock + 1); }
    TBlock* FBlock = nullptr;
};

}  // namespace asn1
