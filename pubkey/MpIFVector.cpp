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
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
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

// One Montgomery product in progress: a b / 2^(52 S) mod m, below 2 m for a,
// b below 2 m, in S steps (S <= 8 L limbs; the limbs above S are zero, so a
// 1024-bit modulus takes 20 steps, not the 24 of its three registers). Two of
// them step side by side in one loop so that the processor overlaps their
// dependency chains.
// Each step's y needs the lowest limb, which the vector registers give only
// late (after the step's products, a shift and a move out of the register).
// So the two lowest limbs' sums are also kept in scalar registers: z is the
// lowest limb as the vector holds it, and the next one is read out at the
// start of the step, before the step's own products reach it; y then waits
// only on scalar products of the step before.
template <uint32_t L>
struct TChain {
    using u128 = unsigned __int128;
    __m512i A[L], M[L], acc[L];
    const uint64_t* b;
    uint64_t a0, a1, m0, m1, k0, z;

    __attribute__((target("avx512f,avx512ifma"), always_inline)) inline void Start(const uint64_t* a,
                                                                                    const uint64_t* bb,
                                                                                    const uint64_t* m,
                                                                                    uint64_t k) {
        for (uint32_t j = 0; j < L; ++j) {
            A[j] = _mm512_loadu_si512(a + 8 * j);
            M[j] = _mm512_loadu_si512(m + 8 * j);
            acc[j] = _mm512_setzero_si512();
        }
        b = bb, a0 = a[0], a1 = a[1], m0 = m[0], m1 = m[1], k0 = k, z = 0;
    }
    __attribute__((target("avx512f,avx512ifma"), always_inline)) inline void Step(uint32_t i) {
        const uint64_t bs = b[i];
        const __m512i bi = _mm512_set1_epi64(int64_t(bs));
        // Limb 1 before this step's products: the lowest limb of the next step.
        const uint64_t next = uint64_t(_mm_extract_epi64(_mm512_castsi512_si128(acc[0]), 1));
        for (uint32_t j = 0; j < L; ++j) acc[j] = _mm512_madd52lo_epu64(acc[j], A[j], bi);
        const u128 pa0 = u128(a0) * bs, pa1 = u128(a1) * bs;
        const uint64_t t0 = z + (uint64_t(pa0) & Mask52);
        const uint64_t y = (t0 * k0) & Mask52;
        const __m512i yv = _mm512_set1_epi64(int64_t(y));
        for (uint32_t j = 0; j < L; ++j) acc[j] = _mm512_madd52lo_epu64(acc[j], M[j], yv);
        // The lowest limb is now a multiple of 2^52: drop it, keeping its carry.
        const u128 pm0 = u128(m0) * y, pm1 = u128(m1) * y;
        const uint64_t carry = (t0 + (uint64_t(pm0) & Mask52)) >> 52;
        // What the vector's new lowest limb will hold: limb 1 with its low
        // products, the carry and the high products of limb 0.
        z = next + (uint64_t(pa1) & Mask52) + uint64_t(pa0 >> 52) + (uint64_t(pm1) & Mask52) + uint64_t(pm0 >> 52) +
            carry;
        for (uint32_t j = 0; j + 1 < L; ++j) acc[j] = _mm512_alignr_epi64(acc[j + 1], acc[j], 1);
        acc[L - 1] = _mm512_alignr_epi64(_mm512_setzero_si512(), acc[L - 1], 1);
        acc[0] = _mm512_add_epi64(acc[0], _mm512_maskz_set1_epi64(1, int64_t(carry)));
        // The high halves belong one limb up, which is where the shift left them.
        for (uint32_t j = 0; j < L; ++j) {
            acc[j] = _mm512_madd52hi_epu64(acc[j], A[j], bi);
            acc[j] = _mm512_madd52hi_epu64(acc[j], M[j], yv);
        }
    }
    __attribute__((target("avx512f,avx512ifma"), always_inline)) inline void Finish(uint64_t* out) {
        for (uint32_t j = 0; j < L; ++j) _mm512_storeu_si512(out + 8 * j, acc[j]);
        Normalize(out, 8 * L);
    }
};

template <uint32_t L>
__attribute__((target("avx512f,avx512ifma"))) void AlmostMontMul(const uint64_t* a, const uint64_t* b,
                                                                  const uint64_t* m, uint64_t k0, uint64_t* out,
                                                                  uint32_t S) {
    TChain<L> c;
    c.Start(a, b, m, k0);
    for (uint32_t i = 0; i < S; ++i) c.Step(i);
    c.Finish(out);
}

template <uint32_t L>
__attribute__((target("avx512f,avx512ifma"))) void AlmostMontMul2(const uint64_t* a1, const uint64_t* b1,
                                                                   const uint64_t* m1, uint64_t k1, uint64_t* o1,
                                                                   const uint64_t* a2, const uint64_t* b2,
                                                                   const uint64_t* m2, uint64_t k2, uint64_t* o2,
                                                                   uint32_t S) {
    TChain<L> c1, c2;
    c1.Start(a1, b1, m1, k1);
    c2.Start(a2, b2, m2, k2);
    for (uint32_t i = 0; i < S; ++i) {
        c1.Step(i);
        c2.Step(i);
    }
    c1.Finish(o1);
    c2.Finish(o2);
}

using TMulFn = void (*)(const uint64_t*, const uint64_t*, const uint64_t*, uint64_t, uint64_t*, uint32_t);
using TMul2Fn = void (*)(const uint64_t*, const uint64_t*, const uint64_t*, uint64_t, uint64_t*, const uint64_t*,
                         const uint64_t*, const uint64_t*, uint64_t, uint64_t*, uint32_t);

// A product routine with its step count bound.
struct TMul {
    TMulFn Fn;
    uint32_t S;
    void operator()(const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t k0, uint64_t* out) const {
        Fn(a, b, m, k0, out, S);
    }
};
struct TMul2 {
    TMul2Fn Fn;
    uint32_t S;
    void operator()(const uint64_t* a1, const uint64_t* b1, const uint64_t* m1, uint64_t k1, uint64_t* o1,
                    const uint64_t* a2, const uint64_t* b2, const uint64_t* m2, uint64_t k2, uint64_t* o2) const {
        Fn(a1, b1, m1, k1, o1, a2, b2, m2, k2, o2, S);
    }
};

TMulFn MulFor(uint32_t L) {
    static const TMulFn table[MaxRegs] = {AlmostMontMul<1>, AlmostMontMul<2>, AlmostMontMul<3>, AlmostMontMul<4>,
                                          AlmostMontMul<5>, AlmostMontMul<6>, AlmostMontMul<7>, AlmostMontMul<8>,
                                          AlmostMontMul<9>, AlmostMontMul<10>};
    return table[L - 1];
}

TMul2Fn Mul2For(uint32_t L) {
    static const TMul2Fn table[MaxRegs] = {AlmostMontMul2<1>, AlmostMontMul2<2>, AlmostMontMul2<3>,
                                           AlmostMontMul2<4>, AlmostMontMul2<5>, AlmostMontMul2<6>,
                                           AlmostMontMul2<7>, AlmostMontMul2<8>, AlmostMontMul2<9>,
                                           AlmostMontMul2<10>};
    return table[L - 1];
}

// Entry Index of Count entries of n limbs, read by masks over every entry.
__attribute__((target("avx512f"))) void SelectEntry(const uint64_t* table, uint32_t count, uint32_t n,
                                                    uint32_t index, uint64_t* out) {
    for (uint32_t j = 0; j < n; j += 8) {
        __m512i v = _mm512_setzero_si512();
        for (uint32_t e = 0; e < count; ++e) {
            __m512i mask = _mm512_set1_epi64(int64_t(uint64_t(0) - uint64_t(crypto::CTEq(e, index) & 1)));
            v = _mm512_or_si512(v, _mm512_and_si512(mask, _mm512_loadu_si512(table + size_t(e) * n + j)));
        }
        _mm512_storeu_si512(out + j, v);
    }
}

// The steps (limbs) of a modulus of this size; 0 when it does not suit.
uint32_t StepsFor(PMPInteger Mod) {
    if (!Mod || Mod->Sign <= 0 || !(detail::LowWord(Mod) & 1)) return 0;
    uint32_t bits = detail::Bits(Mod);
    uint32_t S = (bits + 2 + 52 - 1) / 52;  // R = 2^(52 S) > 4 m
    return bits < 64 || S > 8 * MaxRegs ? 0 : S;
}

uint32_t RegistersOf(uint32_t S) { return (S + 7) / 8; }

// One exponentiation's operands and state: the modulus's constants, the base
// in Montgomery form, the exponent's octets, the accumulator.
class TSide {
public:
    TSide(uint32_t S) : n(8 * RegistersOf(S)), steps(S), m(n), rr(n), one(n), x(n), acc(n), t(n), pick(n) {}

    // Public: the modulus is a public key's, whose constants may be kept.
    void Prepare(PMPInteger Base, PMPInteger Exp, PMPInteger Mod, const TMul& mul, bool Public = false) {
        ToLimbs(Mod, n, m.data());
        uint64_t inv = 1;
        for (int i = 0; i < 6; ++i) inv *= 2 - m[0] * inv;  // m^-1 mod 2^64 by Newton steps
        k0 = (uint64_t(0) - inv) & Mask52;
        {
            detail::TMP b;
            if (!Public || !RecallSquare()) {
                detail::TMP r2(mpint::MPIntFromInt(1));
                mpint::MPShl(r2.P, 104 * steps);
                mpint::MPMod(r2.P, Mod);
                ToLimbs(r2, n, rr.data());
                if (Public) KeepSquare();
            }
            if (mpint::MPCompare(Base, Mod) >= 0) {
                mpint::MPMod2(Base, Mod, b.P);
                ToLimbs(b, n, t.data());
            } else {
                ToLimbs(Base, n, t.data());
            }
        }
        one[0] = 1;
        mul(t.data(), rr.data(), m.data(), k0, x.data());  // the base in Montgomery form
        expBits = detail::Bits(Exp);
        eb = std::make_unique<detail::TBlock>((expBits + 7) / 8 + 2);
        mpint::MPIntToUBase256Buf(Exp, eb->data(), uint32_t(eb->size()));
    }
    // R^2 mod m of the public moduli met last on this thread: one key checks
    // many signatures (an issuer's every certificate), and R^2 costs a long
    // division. Nothing of a private key is kept.
    struct TKept {
        std::vector<uint64_t> m, rr;
    };
    static constexpr size_t KeptCount = 8;
    static std::vector<TKept>& Kept() {
        thread_local std::vector<TKept> kept;
        return kept;
    }
    bool RecallSquare() {
        for (const TKept& k : Kept())
            if (k.m.size() == n && std::memcmp(k.m.data(), m.data(), size_t(n) * 8) == 0) {
                std::memcpy(rr.data(), k.rr.data(), size_t(n) * 8);
                return true;
            }
        return false;
    }
    void KeepSquare() {
        std::vector<TKept>& kept = Kept();
        if (kept.size() >= KeptCount) kept.erase(kept.begin());
        kept.push_back({std::vector<uint64_t>(m.data(), m.data() + n), std::vector<uint64_t>(rr.data(), rr.data() + n)});
    }
    uint32_t BitAt(uint32_t bit) const {
        if (bit >= eb->size() * 8) return 0;
        return uint32_t(((*eb)[eb->size() - 1 - bit / 8] >> (bit % 8)) & 1);
    }
    uint32_t WindowAt(uint32_t w) const {
        uint32_t v = 0;
        for (uint32_t k = 0; k < Window; ++k) v |= BitAt(w * Window + k) << k;
        return v;
    }
    void Finish(const TMul& mul, PMPInteger Mod, PMPInteger& R) {
        // Out of Montgomery form; the result is below 2 m, one subtraction at most.
        mul(acc.data(), one.data(), m.data(), k0, t.data());
        detail::TMP out;
        FromLimbs(t.data(), n, out.P);
        if (mpint::MPCompare(out, Mod) >= 0) mpint::MPSub(out.P, Mod);
        mpint::MPAssign(out, R);
    }

    uint32_t n, steps;
    TLimbs52 m, rr, one, x, acc, t, pick;
    uint64_t k0 = 0;
    uint32_t expBits = 0;
    std::unique_ptr<detail::TBlock> eb;
};

// The table of every power below 2^Window in Montgomery form.
void BuildTable(TSide& s, TLimbs52& table, const TMul& mul) {
    mul(s.one.data(), s.rr.data(), s.m.data(), s.k0, table.data());  // R mod m: the Montgomery one
    std::memcpy(table.data() + s.n, s.x.data(), size_t(s.n) * 8);
    for (uint32_t k = 2; k < (1u << Window); ++k)
        mul(table.data() + size_t(k - 1) * s.n, s.x.data(), s.m.data(), s.k0, table.data() + size_t(k) * s.n);
}

bool Usable(PMPInteger Base, PMPInteger Exp) {
    return GEnabled && CpuHasIfma() && Base && Base->Sign >= 0 && Exp && Exp->Sign >= 0;
}

}  // namespace

bool IFVectorArithmeticSupported() { return CpuHasIfma(); }
void SetIFVectorArithmeticEnabled(bool Enabled) { GEnabled = Enabled; }

namespace detail {

bool VectorExpMod(PMPInteger Base, PMPInteger Exp, PMPInteger Mod, bool Secret, PMPInteger& R) {
    uint32_t S = StepsFor(Mod);
    if (!S || !Usable(Base, Exp)) return false;
    const TMul mul{MulFor(RegistersOf(S)), S};
    TSide s(S);
    s.Prepare(Base, Exp, Mod, mul, !Secret);
    const uint32_t n = s.n;
    if (!Secret) {
        // A public exponent: plain square-and-multiply from the top bit.
        if (s.expBits == 0) {
            mul(s.one.data(), s.rr.data(), s.m.data(), s.k0, s.acc.data());
        } else {
            std::memcpy(s.acc.data(), s.x.data(), size_t(n) * 8);
            for (int32_t bit = int32_t(s.expBits) - 2; bit >= 0; --bit) {
                mul(s.acc.data(), s.acc.data(), s.m.data(), s.k0, s.acc.data());
                if (s.BitAt(uint32_t(bit))) mul(s.acc.data(), s.x.data(), s.m.data(), s.k0, s.acc.data());
            }
        }
    } else {
        // A secret exponent: fixed windows over a table of every power.
        TLimbs52 table(size_t(n) << Window);
        BuildTable(s, table, mul);
        uint32_t windows = std::max<uint32_t>((s.expBits + Window - 1) / Window, 1);
        SelectEntry(table.data(), 1u << Window, n, s.WindowAt(windows - 1), s.acc.data());
        for (uint32_t w = windows - 1; w-- > 0;) {
            for (uint32_t k = 0; k < Window; ++k) mul(s.acc.data(), s.acc.data(), s.m.data(), s.k0, s.acc.data());
            SelectEntry(table.data(), 1u << Window, n, s.WindowAt(w), s.pick.data());
            mul(s.acc.data(), s.pick.data(), s.m.data(), s.k0, s.acc.data());
        }
    }
    s.Finish(mul, Mod, R);
    return true;
}

bool VectorExpMod2(PMPInteger Base, PMPInteger Exp1, PMPInteger Mod1, PMPInteger Exp2, PMPInteger Mod2,
                   PMPInteger& R1, PMPInteger& R2) {
    // Both take the steps of the longer modulus (R above 4 m holds for both).
    uint32_t S1 = StepsFor(Mod1), S2 = StepsFor(Mod2), S = std::max(S1, S2);
    if (!S1 || !S2 || !Usable(Base, Exp1) || !Usable(Base, Exp2)) return false;
    const TMul mul{MulFor(RegistersOf(S)), S};
    const TMul2 mul2{Mul2For(RegistersOf(S)), S};
    TSide a(S), b(S);
    a.Prepare(Base, Exp1, Mod1, mul);
    b.Prepare(Base, Exp2, Mod2, mul);
    const uint32_t n = a.n;
    TLimbs52 ta(size_t(n) << Window), tb(size_t(n) << Window);
    BuildTable(a, ta, mul);
    BuildTable(b, tb, mul);
    // Both exponents walk the same number of windows (leading zero windows
    // multiply by one), the two products of every step side by side.
    uint32_t windows = std::max<uint32_t>((std::max(a.expBits, b.expBits) + Window - 1) / Window, 1);
    SelectEntry(ta.data(), 1u << Window, n, a.WindowAt(windows - 1), a.acc.data());
    SelectEntry(tb.data(), 1u << Window, n, b.WindowAt(windows - 1), b.acc.data());
    for (uint32_t w = windows - 1; w-- > 0;) {
        for (uint32_t k = 0; k < Window; ++k)
            mul2(a.acc.data(), a.acc.data(), a.m.data(), a.k0, a.acc.data(), b.acc.data(), b.acc.data(),
                 b.m.data(), b.k0, b.acc.data());
        SelectEntry(ta.data(), 1u << Window, n, a.WindowAt(w), a.pick.data());
        SelectEntry(tb.data(), 1u << Window, n, b.WindowAt(w), b.pick.data());
        mul2(a.acc.data(), a.pick.data(), a.m.data(), a.k0, a.acc.data(), b.acc.data(), b.pick.data(), b.m.data(),
             b.k0, b.acc.data());
    }
    a.Finish(mul, Mod1, R1);
    b.Finish(mul, Mod2, R2);
    return true;
}

}  // namespace detail
}  // namespace pubkey
