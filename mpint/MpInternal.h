#pragma once
// Helpers shared by the implementation files of mpint (not a public header).
#include <cstdint>
#include <cstring>
#include <vector>

#include "mpint/MpArith.h"
#include "platform/SecureBytes.h"

namespace mpint::detail {

// Wipe that the optimiser cannot drop (a plain fill followed by a barrier).
inline void Wipe(void* p, size_t n) noexcept {
    if (!p || !n) return;
    std::memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

// Limb arrays that are wiped when released, least significant limb first.
using TLimbs = std::vector<uint32_t, platform::TWipingAllocator<uint32_t>>;

// Temporary words: on the stack when small (up to LocalBytes), wiped when
// released; zero at the start unless Clear is false (the caller writes every
// word before reading it).
template <class T, size_t LocalBytes = 576, bool Clear = true>
class TScratchOf {
public:
    explicit TScratchOf(size_t n) : FN(n) {
        if (n > sizeof(FLocal) / sizeof(T)) {
            FHeap.assign(n, 0);
            FP = FHeap.data();
        } else {
            FP = FLocal;
            if (Clear) std::memset(FP, 0, n * sizeof(T));
        }
    }
    ~TScratchOf() { Wipe(FP, FN * sizeof(T)); }
    TScratchOf(const TScratchOf&) = delete;
    TScratchOf& operator=(const TScratchOf&) = delete;
    T* data() { return FP; }
    size_t size() const { return FN; }
    T& operator[](size_t i) { return FP[i]; }

private:
    T FLocal[LocalBytes / sizeof(T)];
    std::vector<T, platform::TWipingAllocator<T>> FHeap;
    T* FP;
    size_t FN;
};
using TScratch = TScratchOf<uint32_t>;
using TScratch64 = TScratchOf<uint64_t>;
// The words of a product and its Karatsuba temporaries (up to 4096-bit
// factors on the stack), written before they are read.
using TProductScratch = TScratchOf<uint64_t, 4096, false>;

// (t2:t1:t0) += x y: the multiply-add of product scanning, where column sums
// gather in three words so that each step extends a short carry chain instead
// of a row's. On x86-64 it is one mulq and three additions with carry (no
// processor extensions needed).
#if defined(__x86_64__)
#define MP_MULACC(t0, t1, t2, x, y)                                                                       \
    {                                                                                                     \
        uint64_t lo_, hi_;                                                                                \
        __asm__("mulq %[yy]\n\taddq %%rax, %[a0]\n\tadcq %%rdx, %[a1]\n\tadcq $0, %[a2]"                    \
                : [a0] "+r"(t0), [a1] "+r"(t1), [a2] "+r"(t2), "=a"(lo_), "=d"(hi_)                         \
                : "a"(x), [yy] "rm"(y)                                                                    \
                : "cc");                                                                                  \
    }
#else
#define MP_MULACC(t0, t1, t2, x, y)                                            \
    {                                                                          \
        unsigned __int128 p_ = (unsigned __int128)(x) * (y);                   \
        unsigned __int128 s_ = ((unsigned __int128)(t1) << 64 | (t0)) + p_;    \
        t2 += s_ < p_;                                                         \
        t0 = uint64_t(s_);                                                     \
        t1 = uint64_t(s_ >> 64);                                               \
    }
#endif

// The square of the n words at a (least significant first) into the 2n words
// at r, which must be zero on entry. n may be a compile-time size.
template <class TN>
inline void SquareWords(TN n, const uint64_t* a, uint64_t* r) {
    using TI = decltype(+n);
    for (TI i = 0; i < n; ++i) {
        unsigned __int128 c = 0;
        for (TI j = i + 1; j < n; ++j) {
            c += (unsigned __int128)a[i] * a[j] + r[i + j];
            r[i + j] = uint64_t(c);
            c >>= 64;
        }
        r[i + n] = uint64_t(c);
    }
    uint64_t top = 0;
    for (TI i = 0; i < 2 * n; ++i) {
        uint64_t v = r[i];
        r[i] = (v << 1) | top;
        top = v >> 63;
    }
    unsigned __int128 c = 0;
    for (TI i = 0; i < n; ++i) {
        unsigned __int128 sq = (unsigned __int128)a[i] * a[i];
        c += (unsigned __int128)r[2 * i] + uint64_t(sq);
        r[2 * i] = uint64_t(c);
        c >>= 64;
        c += (unsigned __int128)r[2 * i + 1] + uint64_t(sq >> 64);
        r[2 * i + 1] = uint64_t(c);
        c >>= 64;
    }
}

// Limb i counted from the least significant end.
inline uint32_t& LE(PMPInteger X, uint32_t i) { return X->Limbs[X->Size - 1 - i]; }

// Number of significant limbs (without leading zero limbs).
inline uint32_t SigLimbs(PMPInteger X) {
    if (!X) return 0;
    uint32_t i = 0;
    while (i < X->Size && X->Limbs[i] == 0) ++i;
    return X->Size - i;
}

// The significant limbs of X, least significant first.
inline TLimbs ToLE(PMPInteger X) {
    uint32_t n = SigLimbs(X);
    TLimbs r(n);
    for (uint32_t i = 0; i < n; ++i) r[i] = LE(X, i);
    return r;
}

// X := Sign x the number of the n limbs (least significant first), in a
// record of Size limbs (at least the significant length of the value).
inline void StoreLE(PMPInteger& X, const uint32_t* le, size_t n, uint32_t Size, int32_t Sign) {
    while (n > 0 && le[n - 1] == 0) --n;
    if (Size < n) Size = uint32_t(n);
    if (!X || X->Size != Size) MPRealloc(X, Size);
    std::memset(X->Limbs, 0, size_t(X->Size) * 4);
    for (size_t i = 0; i < n; ++i) LE(X, uint32_t(i)) = le[i];
    X->Sign = Sign;
}

// Releases its record at the end of the scope.
struct TTemp {
    PMPInteger P = nullptr;
    TTemp() = default;
    explicit TTemp(PMPInteger p) : P(p) {}
    ~TTemp() { MPDealloc(P); }
    TTemp(const TTemp&) = delete;
    TTemp& operator=(const TTemp&) = delete;
    operator PMPInteger() const { return P; }
    PMPInteger operator->() const { return P; }
};

// Magnitude routines on little-endian limb arrays.
int CmpMag(const uint32_t* a, size_t na, const uint32_t* b, size_t nb);
// r (na + nb limbs, may not overlap a or b) := a x b.
void MulMag(const uint32_t* a, size_t na, const uint32_t* b, size_t nb, uint32_t* r);
// r (na + nb words, not overlapping a or b) := a x b on 64-bit words, by
// Karatsuba for equal even lengths (the processor's word form chosen here).
void Product64(const uint64_t* a, size_t na, const uint64_t* b, size_t nb, uint64_t* r);
// r (2 na limbs) := a^2.
void SqrMag(const uint32_t* a, size_t na, uint32_t* r);
// q (un - vn + 1 limbs) and r (vn limbs) of u / v; v's top limb non-zero; un >= vn.
void DivMag(const uint32_t* u, size_t un, const uint32_t* v, size_t vn, uint32_t* q, uint32_t* r);

// Assertion failure of the module, carrying the line of the original check.
[[noreturn]] void MPAssertFail(const char* Message, const char* Module);

// DSA prime derivation from an initial value of any length g (octets,
// big-endian): Q from it, and P of L bits at the given counter (nil when the
// candidate there is not prime).
PMPInteger FIPS186DeriveQ(const std::string& S);
PMPInteger FIPS186DeriveP(const std::string& S, PMPInteger Q, uint32_t L, uint32_t Counter, bool TestPrime);

void StartPool();
void StopPool();
void BuildSmallPrimesIfNeeded();
void ClearSmallPrimes();

}  // namespace mpint::detail

namespace mpint::detail {

// A value-semantics holder used inside the implementation: copies are new
// records, and the record is released with the holder.
class TNum {
public:
    PMPInteger P = nullptr;
    TNum() = default;
    explicit TNum(int32_t v) : P(MPIntFromInt(v)) {}
    static TNum Take(PMPInteger p) {
        TNum n;
        n.P = p;
        return n;
    }
    static TNum Copy(PMPInteger p) { return Take(MPCopy(p)); }
    TNum(const TNum& o) : P(o.P ? MPCopy(o.P) : nullptr) {}
    TNum(TNum&& o) noexcept : P(o.P) { o.P = nullptr; }
    TNum& operator=(TNum o) noexcept {
        std::swap(P, o.P);
        return *this;
    }
    ~TNum() { MPDealloc(P); }
    PMPInteger Release() {
        PMPInteger p = P;
        P = nullptr;
        return p;
    }
    uint32_t Bits() const { return MPMSB(P); }
    bool IsZero() const { return MPMSB(P) == 0; }
    bool IsOdd() const { return P->Size > 0 && (P->Limbs[P->Size - 1] & 1); }
    bool Bit(uint32_t i) const { return i / 32 < P->Size && ((LE(P, i / 32) >> (i % 32)) & 1); }
};

inline TNum operator+(const TNum& a, const TNum& b) {
    TNum r;
    MPAdd2(a.P, b.P, r.P);
    return r;
}
inline TNum operator-(const TNum& a, const TNum& b) {
    TNum r;
    MPSub2(a.P, b.P, r.P);
    return r;
}
inline TNum operator*(const TNum& a, const TNum& b) {
    TNum r;
    MPMul2(a.P, b.P, r.P);
    return r;
}
inline TNum Mod(const TNum& a, PMPInteger m) {
    TNum r;
    MPMod2(a.P, m, r.P);
    return r;
}
inline TNum Shr(const TNum& a, uint32_t n) {
    TNum r(a);
    MPShr(r.P, n);
    return r;
}
inline TNum Shl(const TNum& a, uint32_t n) {
    TNum r(a);
    MPShl(r.P, n);
    return r;
}
inline int Cmp(const TNum& a, const TNum& b) { return MPCompare(a.P, b.P); }
inline int Cmp(const TNum& a, PMPInteger b) { return MPCompare(a.P, b); }

// Number of trailing zero bits of a non-zero value.
inline uint32_t TrailingZeros(PMPInteger X) {
    for (uint32_t i = 0; i < X->Size; ++i) {
        uint32_t w = LE(X, i);
        if (w) return i * 32 + __builtin_ctz(w);
    }
    return 0;
}

// Left-to-right sliding window over the bits of Exp (leading zero limbs
// included): Sq() squares (or doubles) the accumulator, Mul(i) multiplies it
// by the i-th odd power (or adds the i-th odd multiple).
template <class TSq, class TMul>
void WindowWalk(PMPInteger Exp, uint32_t w, TSq Sq, TMul Mul) {
    uint32_t v = 0;
    for (uint32_t li = 0; li < Exp->Size; ++li) {
        uint32_t limb = Exp->Limbs[li];
        for (int bit = 31; bit >= 0; --bit) {
            uint32_t b = (limb >> bit) & 1;
            v = 2 * v + b;
            if (b == 0 && v == 0) {
                Sq();
            } else if ((v >> (w - 1)) == 1) {
                uint32_t z = __builtin_ctz(v);
                v >>= z;
                for (uint32_t k = 0; k < w - z; ++k) Sq();
                Mul(v >> 1);
                for (uint32_t k = 0; k < z; ++k) Sq();
                v = 0;
            }
        }
    }
    if (v) {
        uint32_t L = 32 - __builtin_clz(v);
        uint32_t z = __builtin_ctz(v);
        v >>= z;
        for (uint32_t k = 0; k < L - z; ++k) Sq();
        Mul(v >> 1);
        for (uint32_t k = 0; k < z; ++k) Sq();
    }
}

}  // namespace mpint::detail
