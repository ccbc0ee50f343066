// Modular exponentiation on the processor's 52-bit multiply-add vector
// instructions (AVX-512 IFMA), for odd moduli of up to 4160 bits. Numbers are
// held in 52-bit limbs, eight to a vector register; Montgomery products are
// "almost" reduced (results below 2m), which keeps them free of data-dependent
// branches. Secret exponents walk fixed 5-bit windows and pick each table
// entry by masks over the whole table, so neither the time nor the memory
// accesses depend on the exponent's bits.
// The compiler's vector intrinsics use undefined placeholder registers that
// its own flow analysis then reports; nothing here reads one.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "crypto/ConstTime.h"
#include "pubkey/MpIF.h"
#include "pubkey/PkInternal.h"

namespace pubkey {

namespace {

constexpr uint64_t Mask52 = (uint64_t(1) << 52) - 1;
constexpr uint32_t MaxRegs = 10;  // 80 limbs: moduli of up to 4160 bits
constexpr uint32_t Window = 5;

std::atomic<bool> GEnabled{true};

bool CpuHasIfma() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
    return has;
}

// Limbs that are wiped when released.
class TLimbs52 {
public:
    explicit TLimbs52(size_t n) : FData(n, 0) {}
    ~TLimbs52() { crypto::SecureWipe(FData.data(), int32_t(FData.size() * 8)); }
    TLimbs52(const TLimbs52&) = delete;
    TLimbs52& operator=(const TLimbs52&) = delete;
    uint64_t* data() { return FData.data(); }
    uint64_t& operator[](size_t i) { return FData[i]; }

private:
    std::vector<uint64_t> FData;
};

// x (non-negative, below 2^(52 n)) into n limbs of 52 bits, least significant first.
void ToLimbs(PMPInteger x, uint32_t n, uint64_t* out) {
    std::memset(out, 0, size_t(n) * 8);
    uint32_t bytes = (detail::Bits(x) + 7) / 8;
    if (!bytes) return;
    detail::TBlock be(bytes);
    mpint::MPIntToUBase256Buf(x, be.data(), bytes);
    for (uint32_t bit = 0; bit < bytes * 8; bit += 8) {
        uint64_t octet = be[bytes - 1 - bit / 8];
        uint32_t limb = bit / 52, shift = bit % 52;
        out[limb] |= (octet << shift) & Mask52;
        if (shift > 44 && limb + 1 < n) out[limb + 1] |= octet >> (52 - shift);
    }
}

void FromLimbs(const uint64_t* limbs, uint32_t n, PMPInteger& x) {
    uint32_t bytes = (n * 52 + 7) / 8;
    detail::TBlock be(bytes);
    for (uint32_t bit = 0; bit < n * 52; bit += 8) {
        uint32_t limb = bit / 52, shift = bit % 52;
        uint64_t v = limbs[limb] >> shift;
        if (shift > 44 && limb + 1 < n) v |= limbs[limb + 1] << (52 - shift);
        be[bytes - 1 - bit / 8] = uint8_t(v);
    }
    mpint::UBase256ToMPInt(x, be.data(), bytes);
}

// Carries every limb's excess into the next: limbs of exactly 52 bits.
void Normalize(uint64_t* t, uint32_t n) {
    uint64_t c = 0;
    for (uint32_t j = 0; j < n; ++j) {
        uint64_t v = t[j] + c;
        t[j] = v & Mask52;
        c = v >> 52;
    }
}

// out := a b / 2^(52 n) mod m, below 2 m for a, b below 2 m (n = 8 L limbs).
template <uint32_t L>
__attribute__((target("avx512f,avx512ifma"))) void AlmostMontMul(const uint64_t* a, const uint64_t* b,
                                                                  const uint64_t* m, uint64_t k0, uint64_t* out) {
    __m512i A[L], M[L], acc[L];
    for (uint32_t j = 0; j < L; ++j) {
        A[j] = _mm512_loadu_si512(a + 8 * j);
        M[j] = _mm512_loadu_si512(m + 8 * j);
        acc[j] = _mm512_setzero_si512();
    }
    const uint64_t m0 = m[0];
    const __m512i zero = _mm512_setzero_si512();
    for (uint32_t i = 0; i < 8 * L; ++i) {
        const __m512i bi = _mm512_set1_epi64(int64_t(b[i]));
        for (uint32_t j = 0; j < L; ++j) acc[j] = _mm512_madd52lo_epu64(acc[j], A[j], bi);
        const uint64_t t0 = uint64_t(_mm_cvtsi128_si64(_mm512_castsi512_si128(acc[0])));
        const uint64_t y = (t0 * k0) & Mask52;
        const __m512i yv = _mm512_set1_epi64(int64_t(y));
        for (uint32_t j = 0; j < L; ++j) acc[j] = _mm512_madd52lo_epu64(acc[j], M[j], yv);
        // The lowest limb is now a multiple of 2^52: drop it, keeping its carry.
        const uint64_t carry = (t0 + ((m0 * y) & Mask52)) >> 52;
        for (uint32_t j = 0; j + 1 < L; ++j) acc[j] = _mm512_alignr_epi64(acc[j + 1], acc[j], 1);
        acc[L - 1] = _mm512_alignr_epi64(zero, acc[L - 1], 1);
        acc[0] = _mm512_add_epi64(acc[0], _mm512_maskz_set1_epi64(1, int64_t(carry)));
        // The high halves belong one limb up, which is where the shift left them.
        for (uint32_t j = 0; j < L; ++j) {
            acc[j] = _mm512_madd52hi_epu64(acc[j], A[j], bi);
            acc[j] = _mm512_madd52hi_epu64(acc[j], M[j], yv);
        }
    }
    for (uint32_t j = 0; j < L; ++j) _mm512_storeu_si512(out + 8 * j, acc[j]);
    Normalize(out, 8 * L);
}

using TMulFn = void (*)(const uint64_t*, const uint64_t*, const uint64_t*, uint64_t, uint64_t*);

TMulFn MulFor(uint32_t L) {
    static const TMulFn table[MaxRegs] = {AlmostMontMul<1>, AlmostMontMul<2>, AlmostMontMul<3>, AlmostMontMul<4>,
                                          AlmostMontMul<5>, AlmostMontMul<6>, AlmostMontMul<7>, AlmostMontMul<8>,
                                          AlmostMontMul<9>, AlmostMontMul<10>};
    return table[L - 1];
}

// Entry Index of Count entries of n limbs, read by masks over every entry.
void SelectEntry(const uint64_t* table, uint32_t count, uint32_t n, uint32_t index, uint64_t* out) {
    std::memset(out, 0, size_t(n) * 8);
    for (uint32_t e = 0; e < count; ++e) {
        uint64_t mask = uint64_t(0) - uint64_t(crypto::CTEq(e, index) & 1);
        const uint64_t* entry = table + size_t(e) * n;
        for (uint32_t j = 0; j < n; ++j) out[j] |= entry[j] & mask;
    }
}

}  // namespace

bool IFVectorArithmeticSupported() { return CpuHasIfma(); }
void SetIFVectorArithmeticEnabled(bool Enabled) { GEnabled = Enabled; }

namespace detail {

bool VectorExpMod(PMPInteger Base, PMPInteger Exp, PMPInteger Mod, bool Secret, PMPInteger& R) {
    if (!GEnabled || !CpuHasIfma()) return false;
    if (!Mod || Mod->Sign <= 0 || !(LowWord(Mod) & 1) || !Base || Base->Sign < 0 || !Exp || Exp->Sign < 0)
        return false;
    uint32_t bits = Bits(Mod);
    uint32_t L = (bits + 2 + 52 * 8 - 1) / (52 * 8);  // R = 2^(52 n) > 4 m
    if (bits < 64 || L > MaxRegs) return false;
    uint32_t n = 8 * L;
    TMulFn mul = MulFor(L);

    // The constants of the modulus: k0 = -m^-1 mod 2^52 and R^2 mod m.
    TLimbs52 m(n), rr(n), one(n), x(n), acc(n), t(n);
    ToLimbs(Mod, n, m.data());
    uint64_t inv = 1;
    for (int i = 0; i < 6; ++i) inv *= 2 - m[0] * inv;  // m[0]^-1 mod 2^64 by Newton steps
    const uint64_t k0 = (uint64_t(0) - inv) & Mask52;
    {
        TMP r2(mpint::MPIntFromInt(1)), b;
        mpint::MPShl(r2.P, 104 * n);
        mpint::MPMod(r2.P, Mod);
        ToLimbs(r2, n, rr.data());
        // The base, reduced below the modulus.
        if (mpint::MPCompare(Base, Mod) >= 0) {
            mpint::MPMod2(Base, Mod, b.P);
            ToLimbs(b, n, t.data());
        } else {
            ToLimbs(Base, n, t.data());
        }
    }
    one[0] = 1;
    mul(t.data(), rr.data(), m.data(), k0, x.data());  // the base in Montgomery form

    uint32_t expBits = Bits(Exp);
    detail::TBlock eb((expBits + 7) / 8 + 2);
    mpint::MPIntToUBase256Buf(Exp, eb.data(), uint32_t(eb.size()));
    auto bitAt = [&](uint32_t bit) { return uint32_t(eb[eb.size() - 1 - bit / 8] >> (bit % 8)) & 1; };
    if (!Secret) {
        // A public exponent: plain square-and-multiply from the top bit.
        if (expBits == 0) {
            mul(one.data(), rr.data(), m.data(), k0, acc.data());
        } else {
            std::memcpy(acc.data(), x.data(), size_t(n) * 8);
            for (int32_t bit = int32_t(expBits) - 2; bit >= 0; --bit) {
                mul(acc.data(), acc.data(), m.data(), k0, acc.data());
                if (bitAt(uint32_t(bit))) mul(acc.data(), x.data(), m.data(), k0, acc.data());
            }
        }
    } else {
        // A secret exponent: fixed windows over a table of every power.
        const uint32_t count = 1u << Window;
        TLimbs52 table(size_t(count) * n), pick(n);
        mul(one.data(), rr.data(), m.data(), k0, table.data());  // R mod m: the Montgomery one
        std::memcpy(table.data() + n, x.data(), size_t(n) * 8);
        for (uint32_t k = 2; k < count; ++k)
            mul(table.data() + size_t(k - 1) * n, x.data(), m.data(), k0, table.data() + size_t(k) * n);
        uint32_t windows = std::max<uint32_t>((expBits + Window - 1) / Window, 1);
        auto windowAt = [&](uint32_t w) {
            uint32_t v = 0;
            for (uint32_t k = 0; k < Window; ++k) {
                uint32_t bit = w * Window + k;
                if (bit < eb.size() * 8) v |= bitAt(bit) << k;
            }
            return v;
        };
        SelectEntry(table.data(), count, n, windowAt(windows - 1), acc.data());
        for (uint32_t w = windows - 1; w-- > 0;) {
            for (uint32_t k = 0; k < Window; ++k) mul(acc.data(), acc.data(), m.data(), k0, acc.data());
            SelectEntry(table.data(), count, n, windowAt(w), pick.data());
            mul(acc.data(), pick.data(), m.data(), k0, acc.data());
        }
    }
    // Out of Montgomery form; the result is below 2 m, one subtraction at most.
    mul(acc.data(), one.data(), m.data(), k0, t.data());
    TMP out;
    FromLimbs(t.data(), n, out.P);
    if (mpint::MPCompare(out, Mod) >= 0) mpint::MPSub(out.P, Mod);
    mpint::MPAssign(out, R);
    return true;
}

}  // namespace detail
}  // namespace pubkey
