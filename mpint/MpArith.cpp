// Signed arithmetic, shifts and division on multi-precision records.
#include "mpint/MpArith.h"

#include <algorithm>
#include <cstring>

#include "mpint/MpInternal.h"
#include "mpint/MpWords.h"
#include "platform/Exceptions.h"

namespace mpint {
using namespace detail;

namespace detail {

[[noreturn]] void MPAssertFail(const char* Message, const char* Module) {
    throw platform::EAssertionFailed(Message, Module);
}

int CmpMag(const uint32_t* a, size_t na, const uint32_t* b, size_t nb) {
    while (na > 0 && a[na - 1] == 0) --na;
    while (nb > 0 && b[nb - 1] == 0) --nb;
    if (na != nb) return na < nb ? -1 : 1;
    for (size_t i = na; i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

namespace {
// a (n limbs) as 64-bit words.
void Pack64(const uint32_t* a, size_t n, uint64_t* w) {
    for (size_t i = 0; i < (n + 1) / 2; ++i)
        w[i] = uint64_t(a[2 * i]) | (2 * i + 1 < n ? uint64_t(a[2 * i + 1]) << 32 : 0);
}
void Unpack64(const uint64_t* w, size_t n, uint32_t* r) {
    for (size_t i = 0; i < n; ++i) r[i] = uint32_t(w[i / 2] >> (32 * (i % 2)));
}
// r (2N words) := a x b (N words each), column by column, unrolled.
template <size_t N>
void MulComba(const uint64_t* a, const uint64_t* b, uint64_t* r) {
    uint64_t t0 = 0, t1 = 0, t2 = 0;
#pragma GCC unroll 64
    for (size_t k = 0; k + 1 < 2 * N; ++k) {
        const size_t lo = k + 1 > N ? k + 1 - N : 0, hi = k < N - 1 ? k : N - 1;
#pragma GCC unroll 32
        for (size_t j = lo; j <= hi; ++j) MP_MULACC(t0, t1, t2, a[j], b[k - j])
        r[k] = t0;
        t0 = t1, t1 = t2, t2 = 0;
    }
    r[2 * N - 1] = t0;
}
// r (na + nb words) := a x b, column by column.
void Mul64(const uint64_t* a, size_t na, const uint64_t* b, size_t nb, uint64_t* r) {
    if (!na || !nb) return (void)std::memset(r, 0, (na + nb) * 8);
    uint64_t t0 = 0, t1 = 0, t2 = 0;
    for (size_t k = 0; k + 1 < na + nb; ++k) {
        const size_t lo = k + 1 > nb ? k + 1 - nb : 0, hi = std::min(k, na - 1);
        for (size_t j = lo; j <= hi; ++j) MP_MULACC(t0, t1, t2, a[j], b[k - j])
        r[k] = t0;
        t0 = t1, t1 = t2, t2 = 0;
    }
    r[na + nb - 1] = t0;
}
// The largest product that Karatsuba64 hands to the schoolbook forms: a
// split below it saves fewer word products than its additions and its
// memory traffic cost. With the mulx/adx form the halving goes down to one
// 8 x 8 register block: the additions of a level run on add-with-carry
// chains and the temporaries sit on the stack, so a level costs less than
// the quarter of the word products it saves.
constexpr size_t KaratsubaBase(bool X) { return X ? 8 : 16; }

// r (2n words) := a x b (n words each), halving down to KaratsubaBase words;
// s is scratch of KaratsubaScratch(n) words (2n at the top level, half that
// at the next, and so on).
constexpr size_t KaratsubaScratch(size_t n) { return 4 * n; }

// r (na + nb words) := a x b without a split: register blocks where the
// lengths allow them, else rows or columns.
template <bool X>
void BaseProduct(const uint64_t* a, size_t na, const uint64_t* b, size_t nb, uint64_t* r) {
    if (X && na == 8 && nb == 8)
        Mul8x8X(a, b, r);
    else if (X && na % 8 == 0 && nb % 8 == 0)
        MulBlocksX(a, na, b, nb, r);
    else if (X)
        MulRows<true>(a, na, b, nb, r);
    else if (na == nb && na == KaratsubaBase(false))
        MulComba<KaratsubaBase(false)>(a, b, r);
    else
        Mul64(a, na, b, nb, r);
}

template <bool X>
void Karatsuba64(const uint64_t* a, const uint64_t* b, size_t n, uint64_t* r, uint64_t* s) {
    if (n <= KaratsubaBase(X) || (n & 1)) return BaseProduct<X>(a, n, b, n, r);
    const size_t h = n / 2;
    uint64_t* sa = s;
    uint64_t* sb = sa + h;
    uint64_t* mid = sb + h;  // 2h words
    uint64_t* rest = mid + 2 * h;
    const uint64_t ca = AddSubWords<false>(sa, a, a + h, h);
    const uint64_t cb = AddSubWords<false>(sb, b, b + h, h);
    Karatsuba64<X>(a, b, h, r, rest);
    Karatsuba64<X>(a + h, b + h, h, r + n, rest);
    Karatsuba64<X>(sa, sb, h, mid, rest);
    // mid (2h words plus midTop) += the carries' terms, then -= low + high.
    // The terms are added whatever the carries, masked (the factors may be
    // secret: a Montgomery exponentiation's products come here).
    uint64_t midTop = ca & cb;
    const uint64_t maskA = 0 - ca, maskB = 0 - cb;
    for (size_t i = 0; i < h; ++i) rest[i] = sa[i] & maskB;
    midTop += AddSubWords<false>(mid + h, mid + h, rest, h);
    for (size_t i = 0; i < h; ++i) rest[i] = sb[i] & maskA;
    midTop += AddSubWords<false>(mid + h, mid + h, rest, h);
    midTop -= AddSubWords<true>(mid, mid, r, n);
    midTop -= AddSubWords<true>(mid, mid, r + n, n);
    // r += mid x 2^(64h)
    uint64_t c = AddSubWords<false>(r + h, r + h, mid, n) + midTop;
    for (size_t i = n + h; i < 2 * n; ++i) {  // to the end, whatever the carry
        r[i] += c;
        c = r[i] < c;
    }
}

}  // namespace

// r (na + nb words) := a x b in the form chosen once for the operation:
// Karatsuba for equal lengths, rows otherwise.
void Product64(const uint64_t* a, size_t na, const uint64_t* b, size_t nb, uint64_t* r) {
    const bool x = WordAssemblyChosen();
    if (na != nb || na <= KaratsubaBase(x) || (na & 1)) {  // no split: no scratch
        if (x)
            BaseProduct<true>(a, na, b, nb, r);
        else
            BaseProduct<false>(a, na, b, nb, r);
        return;
    }
    TProductScratch s(KaratsubaScratch(na));
    if (x)
        Karatsuba64<true>(a, b, na, r, s.data());
    else
        Karatsuba64<false>(a, b, na, r, s.data());
}

namespace {
void Sqr64(const uint64_t* a, size_t n, uint64_t* r) {
    const bool x = WordAssemblyChosen();
    if (x && n % 8 == 0)
        SqrBlocksX(a, n, r);
    else if (x)
        SqrRows<true>(a, n, r);
    else
        SqrRows<false>(a, n, r);
}
}  // namespace

void MulMag(const uint32_t* a, size_t na, const uint32_t* b, size_t nb, uint32_t* r) {
    if (na >= 4 && nb >= 4) {
        size_t wa = (na + 1) / 2, wb = (nb + 1) / 2;
        TScratch64 s(2 * (wa + wb));
        uint64_t* pa = s.data();
        uint64_t* pb = pa + wa;
        uint64_t* pr = pb + wb;
        Pack64(a, na, pa);
        Pack64(b, nb, pb);
        Product64(pa, wa, pb, wb, pr);
        Unpack64(pr, na + nb, r);
        return;
    }
    std::memset(r, 0, (na + nb) * 4);
    for (size_t i = 0; i < na; ++i) {
        uint64_t ai = a[i];
        if (!ai) continue;
        uint64_t carry = 0;
        for (size_t j = 0; j < nb; ++j) {
            uint64_t t = ai * b[j] + r[i + j] + carry;
            r[i + j] = uint32_t(t);
            carry = t >> 32;
        }
        r[i + nb] = uint32_t(carry);
    }
}

void SqrMag(const uint32_t* a, size_t na, uint32_t* r) {
    if (na >= 4) {
        size_t wa = (na + 1) / 2;
        TScratch64 s(3 * wa);
        uint64_t* pa = s.data();
        uint64_t* pr = pa + wa;
        Pack64(a, na, pa);
        Sqr64(pa, wa, pr);
        Unpack64(pr, 2 * na, r);
        return;
    }
    MulMag(a, na, a, na, r);
}

void DivMag(const uint32_t* u, size_t un, const uint32_t* v, size_t vn, uint32_t* q, uint32_t* r) {
    if (vn == 1) {
        uint64_t rem = 0;
        for (size_t i = un; i-- > 0;) {
            uint64_t cur = (rem << 32) | u[i];
            q[i] = uint32_t(cur / v[0]);
            rem = cur % v[0];
        }
        r[0] = uint32_t(rem);
        return;
    }
    int s = __builtin_clz(v[vn - 1]);
    TScratch vv(vn), uu(un + 1);
    for (size_t i = vn - 1; i > 0; --i) vv[i] = (v[i] << s) | (s ? v[i - 1] >> (32 - s) : 0);
    vv[0] = v[0] << s;
    uu[un] = s ? u[un - 1] >> (32 - s) : 0;
    for (size_t i = un - 1; i > 0; --i) uu[i] = (u[i] << s) | (s ? u[i - 1] >> (32 - s) : 0);
    uu[0] = u[0] << s;
    const uint64_t b = 1ull << 32;
    for (size_t j = un - vn + 1; j-- > 0;) {
        uint64_t num = (uint64_t(uu[j + vn]) << 32) | uu[j + vn - 1];
        uint64_t qhat = num / vv[vn - 1];
        uint64_t rhat = num % vv[vn - 1];
        while (qhat >= b || qhat * vv[vn - 2] > ((rhat << 32) | uu[j + vn - 2])) {
            --qhat;
            rhat += vv[vn - 1];
            if (rhat >= b) break;
        }
        int64_t t;
        int64_t k = 0;
        for (size_t i = 0; i < vn; ++i) {
            uint64_t p = qhat * vv[i];
            t = int64_t(uu[i + j]) - k - int64_t(p & 0xFFFFFFFFull);
            uu[i + j] = uint32_t(t);
            k = int64_t(p >> 32) - (t >> 32);
        }
        t = int64_t(uu[j + vn]) - k;
        uu[j + vn] = uint32_t(t);
        if (t < 0) {
            --qhat;
            uint64_t c = 0;
            for (size_t i = 0; i < vn; ++i) {
                uint64_t s2 = uint64_t(uu[i + j]) + vv[i] + c;
                uu[i + j] = uint32_t(s2);
                c = s2 >> 32;
            }
            uu[j + vn] = uint32_t(uu[j + vn] + c);
        }
        q[j] = uint32_t(qhat);
    }
    for (size_t i = 0; i < vn; ++i) r[i] = s ? (uu[i] >> s) | (uu[i + 1] << (32 - s)) : uu[i];
}

}  // namespace detail

// ---------------------------------------------------------------- tests

uint32_t MPMSB(PMPInteger X) {
    if (!X) return 0;
    for (uint32_t i = 0; i < X->Size; ++i)
        if (X->Limbs[i]) return (X->Size - i) * 32 - __builtin_clz(X->Limbs[i]);
    X->Sign = 0;
    return 0;
}

bool MPIsZero(PMPInteger X) {
    for (uint32_t i = 0; i < X->Size; ++i)
        if (X->Limbs[i]) return false;
    return true;
}

int32_t MPCompare(PMPInteger A, PMPInteger B, uint32_t Offset) {
    if ((A == nullptr) != (B == nullptr)) return 0x7FFFFFFF;
    uint32_t la = SigLimbs(A), lb = SigLimbs(B);
    if (la == 0) A->Sign = 0;
    if (lb == 0) B->Sign = 0;
    if (B->Sign > A->Sign) return -1;
    if (A->Sign > B->Sign) return 1;
    int32_t s = A->Sign;
    if (s == 0) return 0;
    if (uint64_t(la) < uint64_t(Offset) + lb) return -s;
    if (uint64_t(la) > uint64_t(Offset) + lb) return s;
    for (uint32_t i = 0; i < lb; ++i) {
        uint32_t a = LE(A, la - 1 - i), b = LE(B, lb - 1 - i);
        if (a != b) return b > a ? -s : s;
    }
    return 0;
}

// ---------------------------------------------------------------- addition

namespace {
// Doubles X in place (one-bit left shift), growing by one limb on overflow.
void DoubleInPlace(PMPInteger& X) {
    if (X->Size > 0 && (X->Limbs[0] & 0x80000000u)) MPRealloc(X, X->Size + 1);
    uint32_t carry = 0;
    for (uint32_t i = X->Size; i-- > 0;) {
        uint32_t v = X->Limbs[i];
        X->Limbs[i] = (v << 1) | carry;
        carry = v >> 31;
    }
}
}  // namespace

void MPAdd(PMPInteger& A, PMPInteger B) {
    if (A == B) {
        DoubleInPlace(A);
        return;
    }
    if (B->Sign == 0) return;
    if (A->Size < B->Size) MPRealloc(A, B->Size);
    uint32_t L = A->Size;
    auto bl = [&](uint32_t i) -> uint32_t { return i < B->Size ? LE(B, i) : 0; };
    int cmp = 0;
    for (uint32_t i = L; i-- > 0;) {
        uint32_t a = LE(A, i), b = bl(i);
        if (a != b) {
            cmp = a < b ? -1 : 1;
            break;
        }
    }
    if (A->Sign == B->Sign) {
        uint64_t carry = 0;
        for (uint32_t i = 0; i < L; ++i) {
            uint64_t t = uint64_t(LE(A, i)) + bl(i) + carry;
            LE(A, i) = uint32_t(t);
            carry = t >> 32;
        }
        if (carry) {
            MPRealloc(A, L + 1);
            A->Limbs[0] = 1;
        }
        return;
    }
    if (cmp == 0) {
        std::memset(A->Limbs, 0, size_t(L) * 4);
        A->Sign = 0;
        return;
    }
    int64_t borrow = 0;
    if (cmp > 0) {
        for (uint32_t i = 0; i < L; ++i) {
            int64_t t = int64_t(LE(A, i)) - bl(i) - borrow;
            LE(A, i) = uint32_t(t);
            borrow = t < 0;
        }
    } else {
        for (uint32_t i = 0; i < L; ++i) {
            int64_t t = int64_t(bl(i)) - LE(A, i) - borrow;
            LE(A, i) = uint32_t(t);
            borrow = t < 0;
        }
        A->Sign = B->Sign;
    }
}

namespace {
// Puts into C the result of Op applied to a copy of A, then releases C's old
// number (which Op may still read). C is left as it was when Op fails.
template <class TOp>
void StoreFromCopy(PMPInteger A, PMPInteger& C, TOp Op) {
    PMPInteger t = MPCopy(A);
    try {
        Op(t);
    } catch (...) {
        MPDealloc(t);
        throw;
    }
    PMPInteger old = C;
    C = t;
    MPDealloc(old);
}
}  // namespace

void MPAdd2(PMPInteger A, PMPInteger B, PMPInteger& C) {
    if (C == A && C != B) {
        MPAdd(C, B);
        return;
    }
    StoreFromCopy(A, C, [&](PMPInteger& t) { MPAdd(t, A == B ? t : B); });
}

void MPSub(PMPInteger& A, PMPInteger B) {
    if (A == B) {  // x - x: zero, keeping the size
        std::memset(A->Limbs, 0, size_t(A->Size) * 4);
        A->Sign = 0;
        return;
    }
    B->Sign = -B->Sign;
    try {
        MPAdd(A, B);
    } catch (...) {
        B->Sign = -B->Sign;
        throw;
    }
    B->Sign = -B->Sign;
}

void MPSub2(PMPInteger A, PMPInteger B, PMPInteger& C) {
    if (C == A) {
        MPSub(C, B);
        return;
    }
    StoreFromCopy(A, C, [&](PMPInteger& t) { MPSub(t, B); });
}

void MPAddWord(PMPInteger X, uint32_t W) {
    uint64_t carry = W;
    for (uint32_t i = 0; i < X->Size && carry; ++i) {
        uint64_t t = uint64_t(LE(X, i)) + carry;
        LE(X, i) = uint32_t(t);
        carry = t >> 32;
    }
    if (X->Sign == 0) X->Sign = 1;
}

void MPSubWord(PMPInteger X, uint32_t W) {
    uint64_t borrow = W;
    for (uint32_t i = 0; i < X->Size && borrow; ++i) {
        uint32_t a = LE(X, i);
        LE(X, i) = uint32_t(a - borrow);
        borrow = a < borrow ? 1 : 0;
    }
}

namespace {
void IncMag(PMPInteger& X) {
    uint32_t i = 0;
    while (i < X->Size && LE(X, i) == 0xFFFFFFFFu) LE(X, i++) = 0;
    if (i < X->Size) {
        ++LE(X, i);
    } else {
        MPRealloc(X, X->Size + 1);
        X->Limbs[0] = 1;
    }
}
void Replace(PMPInteger& X, int32_t v) {
    PMPInteger n = MPIntFromInt(v);
    MPDealloc(X);
    X = n;
}
}  // namespace

void MPInc(PMPInteger& X) {
    uint32_t b = MPMSB(X);
    if (X->Sign > 0) {
        IncMag(X);
    } else if (X->Sign == 0 || b == 0) {
        Replace(X, 1);
    } else if (b == 1) {
        Replace(X, 0);
    } else {
        MPSubWord(X, 1);
    }
}

void MPDec(PMPInteger& X) {
    uint32_t b = MPMSB(X);
    if (X->Sign < 0 && b > 0) {
        IncMag(X);
    } else if (X->Sign == 0 || b == 0) {
        Replace(X, -1);
    } else if (b == 1) {
        Replace(X, 0);
    } else {
        MPSubWord(X, 1);
    }
}

void MPInc2(PMPInteger A, PMPInteger& B) {
    MPAssign(A, B);
    MPInc(B);
}

void MPDec2(PMPInteger A, PMPInteger& B) {
    MPAssign(A, B);
    MPDec(B);
}

// ---------------------------------------------------------------- products

namespace {
// The n least significant limbs of X as 64-bit words, read straight from the
// record (most significant limb first).
void PackRecord(PMPInteger X, uint32_t n, uint64_t* w) {
    const uint32_t* top = X->Limbs + X->Size;  // LE(X, i) is top[-1 - i]
    for (uint32_t i = 0; i < n / 2; ++i) {
        uint64_t pair;
        std::memcpy(&pair, top - 2 - 2 * i, 8);  // limb 2i + 1, then limb 2i
        w[i] = pair << 32 | pair >> 32;
    }
    if (n & 1) w[n / 2] = top[-int64_t(n)];
}

// X := the n limbs of the words w with Sign, in at least Size limbs (more if
// the value needs them); X's record is reused when it has that size.
void StoreWords(PMPInteger& X, const uint64_t* w, size_t n, uint32_t Size, int32_t Sign) {
    while (n > 0 && uint32_t(w[(n - 1) / 2] >> (32 * ((n - 1) % 2))) == 0) --n;
    if (Size < n) Size = uint32_t(n);
    if (!X || X->Size != Size) MPRealloc(X, Size);
    uint32_t* top = X->Limbs + Size;
    std::memset(X->Limbs, 0, (Size - n) * 4);
    for (size_t i = 0; i < n / 2; ++i) {  // limbs 2i + 1 and 2i, most significant first
        const uint64_t pair = w[i] << 32 | w[i] >> 32;
        std::memcpy(top - 2 - 2 * i, &pair, 8);
    }
    if (n & 1) top[-int64_t(n)] = uint32_t(w[n / 2]);
    X->Sign = Sign;
}

// X := |A| x |B| with the sign of the product, in Size limbs (at least).
// Both factors are read before X is written, so X may be A or B.
void ProductInto(PMPInteger A, PMPInteger B, uint32_t Size, PMPInteger& X) {
    const uint32_t na = SigLimbs(A), nb = SigLimbs(B);
    const int32_t sign = A->Sign * B->Sign;
    if (na >= 4 && nb >= 4) {
        // 64-bit words straight from and to the records.
        const size_t wa = (na + 1) / 2, wb = (nb + 1) / 2;
        TProductScratch s(2 * (wa + wb));
        uint64_t* pa = s.data();
        uint64_t* pb = pa + wa;
        uint64_t* pr = pb + wb;
        PackRecord(A, na, pa);
        if (A == B) {
            Sqr64(pa, wa, pr);
        } else {
            PackRecord(B, nb, pb);
            Product64(pa, wa, pb, wb, pr);
        }
        StoreWords(X, pr, size_t(na) + nb, Size, sign);
        return;
    }
    TScratch buf(size_t(na) * 2 + nb * 2 + 1);
    uint32_t* a = buf.data();
    uint32_t* b = a + na;
    uint32_t* r = b + nb;
    for (uint32_t i = 0; i < na; ++i) a[i] = LE(A, i);
    for (uint32_t i = 0; i < nb; ++i) b[i] = LE(B, i);
    if (na && nb) MulMag(a, na, b, nb, r);
    StoreLE(X, r, size_t(na) + nb, Size, sign);
}
}  // namespace

void MPMul(PMPInteger& A, PMPInteger B) {
    if (A->Sign * B->Sign == 0 || MPMSB(A) == 0 || MPMSB(B) == 0) {
        MPRealloc(A, 1);
        A->Limbs[0] = 0;
        A->Sign = 0;
        return;
    }
    uint32_t size = A->Size == 1 ? B->Size + 1 : B->Size == 1 ? A->Size + 1 : A->Size + B->Size;
    ProductInto(A, B, size, A);
}

void MPMul2(PMPInteger A, PMPInteger B, PMPInteger& C) {
    if (C == A) return MPMul(C, B);
    if (C == B) return MPMul(C, A);
    ProductInto(A, B, A->Size + B->Size, C);
}

void MPSqr2(PMPInteger A, PMPInteger& C) {
    ProductInto(A, A, A->Size * 2, C);
    C->Sign = 1;
}

void MPMulInt(PMPInteger& A, int32_t W) {
    uint32_t w = W < 0 ? 0u - uint32_t(W) : uint32_t(W);
    PMPInteger r = nullptr;
    MPRealloc(r, A->Size + 1);
    uint64_t carry = 0;
    for (uint32_t i = 0; i < A->Size; ++i) {
        uint64_t t = uint64_t(LE(A, i)) * w + carry;
        LE(r, i) = uint32_t(t);
        carry = t >> 32;
    }
    r->Limbs[0] = uint32_t(carry);
    r->Sign = W < 0 ? -A->Sign : A->Sign;
    MPDealloc(A);
    A = r;
}

void MPMulInt2(PMPInteger A, int32_t W, PMPInteger& C) {
    if (C == A) return MPMulInt(C, W);
    StoreFromCopy(A, C, [&](PMPInteger& t) { MPMulInt(t, W); });
}

// ---------------------------------------------------------------- shifts

void MPShl(PMPInteger& X, uint32_t N) {
    uint32_t b = MPMSB(X);
    if (N == 0 || b == 0) return;
    uint64_t need = (uint64_t(b) + N + 31) / 32;
    if (uint64_t(b) + N > uint64_t(X->Size) * 32) MPRealloc(X, uint32_t(need));
    uint32_t words = N / 32, bits = N % 32;
    uint32_t n = X->Size;
    for (uint32_t i = n; i-- > 0;) {
        uint32_t v = 0;
        if (i >= words) {
            uint32_t src = i - words;
            v = LE(X, src) << bits;
            if (bits && src > 0) v |= LE(X, src - 1) >> (32 - bits);
        }
        LE(X, i) = v;
    }
}

void MPShl2(PMPInteger A, uint32_t N, PMPInteger& C) {
    if (C != A) MPAssign(A, C);
    MPShl(C, N);
}

void MPShr(PMPInteger X, uint32_t N) {
    if (N == 0) return;
    if (X->Sign == 0 && !MPIsZero(X)) throw platform::Exception("");
    uint32_t b = MPMSB(X);
    if (N >= b) {
        std::memset(X->Limbs, 0, size_t(X->Size) * 4);
        X->Sign = 0;
        return;
    }
    uint32_t words = N / 32, bits = N % 32;
    uint32_t n = X->Size;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t v = 0;
        uint64_t src = uint64_t(i) + words;
        if (src < n) {
            v = LE(X, uint32_t(src)) >> bits;
            if (bits && src + 1 < n) v |= LE(X, uint32_t(src + 1)) << (32 - bits);
        }
        LE(X, i) = v;
    }
}

// ---------------------------------------------------------------- division

void LargeDiv(PMPInteger& A, PMPInteger B, PMPInteger& Q, bool Trim) {
    uint32_t nb = SigLimbs(B);
    if (nb == 0) throw platform::Exception("Division by zero in LargeDiv.");
    uint32_t na = SigLimbs(A);
    int32_t signA = A->Sign;
    if (na == 0) signA = 0;
    TScratch buf(size_t(na) * 2 + nb * 2 + 2);
    uint32_t* a = buf.data();
    uint32_t* b = a + na;
    uint32_t* q = b + nb;  // na + 1 limbs
    uint32_t* r = q + na + 1;
    for (uint32_t i = 0; i < na; ++i) a[i] = LE(A, i);
    for (uint32_t i = 0; i < nb; ++i) b[i] = LE(B, i);
    size_t qn, rn;
    uint32_t qSize, rSize;
    if (nb == 1) {
        qn = std::max<size_t>(na, 1);
        rn = 1;
        if (na) DivMag(a, na, b, 1, q, r);
        qSize = A->Size;
        rSize = Trim ? 1 : A->Size;
    } else if (nb > na) {
        // |A| < |B|: the remainder is A itself.
        std::memcpy(r, a, size_t(na) * 4);
        rn = na;
        qn = 1;
        qSize = 1;
        rSize = A->Size;
    } else {
        qn = na - nb + 1;
        rn = nb;
        DivMag(a, na, b, nb, q, r);
        int s = __builtin_clz(LE(B, nb - 1));
        uint32_t bitsA = MPMSB(A);
        uint32_t kAfter = (bitsA + s + 31) / 32;
        qSize = kAfter - nb + 1;
        rSize = std::max(A->Size, kAfter);
    }
    // Quotient and remainder of the magnitudes, then the signs.
    PMPInteger qq = nullptr, rr = nullptr;
    try {
        bool rZero = CmpMag(r, rn, nullptr, 0) == 0;
        StoreLE(qq, q, qn, qSize, (A->Sign == B->Sign) ? 1 : -1);
        StoreLE(rr, r, rn, rSize, rZero ? 0 : signA);
        if (nb > na) qq->Sign = 0;
        if (signA < 0 && !rZero) {
            MPAdd(rr, B);
            MPDec(qq);
        }
        if (Trim) {
            uint32_t w = std::max<uint32_t>((std::max<uint32_t>(MPMSB(rr), 1) + 31) / 32, 1);
            if (rr->Size > w) MPRealloc(rr, w);
            w = std::max<uint32_t>((std::max<uint32_t>(MPMSB(qq), 1) + 31) / 32, 1);
            if (qq->Size > w) MPRealloc(qq, w);
        }
        MPMSB(qq);
        MPMSB(rr);
    } catch (...) {
        MPDealloc(qq);
        MPDealloc(rr);
        throw;
    }
    MPDealloc(A);
    A = rr;
    MPDealloc(Q);
    Q = qq;
}

void MPMod(PMPInteger& A, PMPInteger M) {
    TTemp q;
    LargeDiv(A, M, q.P, true);
}

void MPMod2(PMPInteger A, PMPInteger M, PMPInteger& R) {
    if (R != A) MPAssign(A, R);
    MPMod(R, M);
}

void MPMulMod(PMPInteger& A, PMPInteger B, PMPInteger M) {
    MPMul(A, B);
    MPMod(A, M);
}

void MPMulMod2(PMPInteger A, PMPInteger B, PMPInteger M, PMPInteger& C) {
    MPMul2(A, B, C);
    MPMod(C, M);
}

uint32_t MPModWord(PMPInteger X, uint32_t D) {
    uint64_t rem = 0;
    for (uint32_t i = 0; i < X->Size; ++i) rem = ((rem << 32) | X->Limbs[i]) % D;
    return uint32_t(rem);
}

}  // namespace mpint
