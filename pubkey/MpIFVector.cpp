// Modular exponentiation on the processor's 52-bit multiply-add vector
// instructions (AVX-512 IFMA), for odd moduli of up to 4160 bits. Numbers are
// held in 52-bit limbs, eight to a 512-bit vector register; Montgomery
// products are "almost" reduced (results below 2m), which keeps them free of
// data-dependent branches. (Four limbs to a 256-bit register would leave
// fewer lanes unused for 1024-bit moduli, 20 of 24, but the products are
// bound by the count of multiply-add instructions, not of lanes: measured,
// two 1024-bit products side by side take 20-25% longer that way.) Secret exponents walk fixed 5-bit windows and pick each table
// entry by masks over the whole table, so neither the time nor the memory
// accesses depend on the exponent's bits.
// A private key keeps its moduli's constants (R^2 mod p, mod q, mod n) and its
// blinding pair in Montgomery form in a state of its own record, wiped with it.
// The compiler's vector intrinsics use undefined placeholder registers that
// its own flow analysis then reports; nothing here reads one.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "crypto/ConstTime.h"
#include "pubkey/MpIF.h"
#include "pubkey/PkInternal.h"

#define MARAVEL_IFMA __attribute__((target("avx512f,avx512vl,avx512ifma")))
#define MARAVEL_IFMA_INLINE __attribute__((target("avx512f,avx512vl,avx512ifma"), always_inline)) inline

namespace pubkey {

namespace {

using u128 = unsigned __int128;

constexpr uint64_t Mask52 = (uint64_t(1) << 52) - 1;
constexpr uint32_t MaxLimbs = 80;  // moduli of up to 4160 bits
constexpr uint32_t Window = 5;

std::atomic<bool> GEnabled{true};

bool CpuHasIfma() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                            __builtin_cpu_supports("avx512ifma");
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
    const uint64_t* data() const { return FData.data(); }
    uint64_t& operator[](size_t i) { return FData[i]; }
    uint64_t operator[](size_t i) const { return FData[i]; }
    size_t size() const { return FData.size(); }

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

// t (limbs of 52 bits, below 2 m) less m when it is at least m, in the same
// time either way.
void ReduceOnce(uint64_t* t, const uint64_t* m, uint32_t n) {
    uint64_t borrow = 0;
    for (uint32_t j = 0; j < n; ++j) {
        uint64_t d = t[j] - m[j] - borrow;
        borrow = d >> 63;
    }
    const uint64_t keep = uint64_t(0) - borrow;  // all ones when t < m
    borrow = 0;
    for (uint32_t j = 0; j < n; ++j) {
        uint64_t d = t[j] - m[j] - borrow;
        borrow = d >> 63;
        t[j] = (t[j] & keep) | (d & Mask52 & ~keep);
    }
}

// The vector register, as the interface the product code is written against.
struct TZmm {
    using V = __m512i;
    static constexpr uint32_t Lanes = 8;
    MARAVEL_IFMA_INLINE static V Zero() { return _mm512_setzero_si512(); }
    MARAVEL_IFMA_INLINE static V Load(const uint64_t* p) { return _mm512_loadu_si512(p); }
    MARAVEL_IFMA_INLINE static void Store(uint64_t* p, V v) { _mm512_storeu_si512(p, v); }
    MARAVEL_IFMA_INLINE static V Set1(uint64_t x) { return _mm512_set1_epi64(int64_t(x)); }
    // Broadcast straight from memory (no move from a general register).
    MARAVEL_IFMA_INLINE static V Set1At(const uint64_t* p) { return _mm512_broadcastq_epi64(_mm_loadu_si64(p)); }
    MARAVEL_IFMA_INLINE static V MaddLo(V acc, V a, V b) { return _mm512_madd52lo_epu64(acc, a, b); }
    MARAVEL_IFMA_INLINE static V MaddHi(V acc, V a, V b) { return _mm512_madd52hi_epu64(acc, a, b); }
    // Lanes one down, with hi's lowest lane on top.
    MARAVEL_IFMA_INLINE static V Down1(V hi, V lo) { return _mm512_alignr_epi64(hi, lo, 1); }
    // Lanes one up, with lo's top lane at the bottom.
    MARAVEL_IFMA_INLINE static V Up1(V hi, V lo) { return _mm512_alignr_epi64(hi, lo, 7); }
    MARAVEL_IFMA_INLINE static V SetLowest(V v, uint64_t x) { return _mm512_mask_set1_epi64(v, 1, int64_t(x)); }
    MARAVEL_IFMA_INLINE static uint64_t Lane1(V v) {
        return uint64_t(_mm_extract_epi64(_mm512_castsi512_si128(v), 1));
    }
    MARAVEL_IFMA_INLINE static V Shr52(V v) { return _mm512_srli_epi64(v, 52); }
    MARAVEL_IFMA_INLINE static V And(V a, V b) { return _mm512_and_si512(a, b); }
    MARAVEL_IFMA_INLINE static V Or(V a, V b) { return _mm512_or_si512(a, b); }
    MARAVEL_IFMA_INLINE static V Add(V a, V b) { return _mm512_add_epi64(a, b); }
    MARAVEL_IFMA_INLINE static uint32_t Above(V a, V b) { return _mm512_cmpgt_epu64_mask(a, b); }
    MARAVEL_IFMA_INLINE static uint32_t Equal(V a, V b) { return _mm512_cmpeq_epu64_mask(a, b); }
    MARAVEL_IFMA_INLINE static V AddWhere(V a, uint32_t k, V b) { return _mm512_mask_add_epi64(a, __mmask8(k), a, b); }
    // b in the lanes of k, else a.
    MARAVEL_IFMA_INLINE static V Blend(V a, uint32_t k, V b) { return _mm512_mask_mov_epi64(a, __mmask8(k), b); }
};


// Limbs of up to 2^64 - 1 into limbs of exactly 52 bits, in registers: each
// limb's excess moves one lane up, after which a limb exceeds 52 bits by at
// most one carry; those carries ripple as one addition over a bit per lane
// (lanes that overflow generate a carry, lanes of all ones pass one on), so
// no step depends on the values.
template <class T, uint32_t L>
MARAVEL_IFMA_INLINE void NormalizeRegs(typename T::V* r) {
    static_assert(T::Lanes * L <= 128, "one bit per lane in 128 bits");
    using V = typename T::V;
    const V mask = T::Set1(Mask52), one = T::Set1(1);
    V carry[L];
    #pragma GCC unroll 20
    for (uint32_t j = 0; j < L; ++j) {
        carry[j] = T::Shr52(r[j]);
        r[j] = T::And(r[j], mask);
    }
    r[0] = T::Add(r[0], T::Up1(carry[0], T::Zero()));
    #pragma GCC unroll 20
    for (uint32_t j = 1; j < L; ++j) r[j] = T::Add(r[j], T::Up1(carry[j], carry[j - 1]));
    u128 gen = 0, pass = 0;
    #pragma GCC unroll 20
    for (uint32_t j = 0; j < L; ++j) {
        gen |= u128(T::Above(r[j], mask)) << (j * T::Lanes);
        pass |= u128(T::Equal(r[j], mask)) << (j * T::Lanes);
    }
    const u128 in = ((gen << 1) + pass) ^ pass;  // the lanes that take a carry
    const uint32_t laneMask = (1u << T::Lanes) - 1;
    #pragma GCC unroll 20
    for (uint32_t j = 0; j < L; ++j)
        r[j] = T::And(T::AddWhere(r[j], uint32_t(in >> (j * T::Lanes)) & laneMask, one), mask);
}

// One Montgomery product in progress: a b / 2^(52 S) mod m, below 2 m for a,
// b below 2 m, in S steps (S <= lanes of the registers; the limbs above S are
// zero). Two of them step side by side in one loop so that the processor
// overlaps their dependency chains.
// Each step's y needs the lowest limb, which the vector registers give only
// late (after the step's products, a shift and a move out of the register).
// So the lowest limb lives in a scalar register, z, and the vector's own
// lowest lane is never read until the end (each step drops it): the next
// limb is read out at the start of the step, before the step's own products
// reach it, and z is made from it and the step's scalar products; y then
// waits only on scalar products of the step before. The high halves of the
// step's products gather in registers of their own and join the
// accumulator after its shift, so that the accumulator's own chain from one
// step to the next is two products, a shift and an addition, not four
// products.
// The output may be either operand: it is written only at the end.
template <class T, uint32_t L>
struct TChain {
    using V = typename T::V;
    V acc[L];
    const uint64_t *a, *b, *m;
    uint64_t a0, a1, m0, m1, k0, z;

    MARAVEL_IFMA_INLINE void Start(const uint64_t* aa, const uint64_t* bb, const uint64_t* mm, uint64_t k) {
        #pragma GCC unroll 20
        for (uint32_t j = 0; j < L; ++j) acc[j] = T::Zero();
        a = aa, b = bb, m = mm;
        a0 = a[0], a1 = a[1], m0 = m[0], m1 = m[1], k0 = k, z = 0;
    }
    MARAVEL_IFMA_INLINE void Step(uint32_t i) {
        const uint64_t bs = b[i];
        const V bi = T::Set1At(b + i);
        // Limb 1 before this step's products: the lowest limb of the next step.
        const uint64_t next = T::Lane1(acc[0]);
        const u128 pa0 = u128(a0) * bs;
        const uint64_t pa1 = a1 * bs;  // only its low 52 bits count
        const uint64_t t0 = z + (uint64_t(pa0) & Mask52);
        const uint64_t y = (t0 * k0) & Mask52;
        const V yv = T::Set1(y);
        V hi[L];
#pragma GCC unroll 20
        for (uint32_t j = 0; j < L; ++j) acc[j] = T::MaddLo(acc[j], T::Load(a + T::Lanes * j), bi);
#pragma GCC unroll 20
        for (uint32_t j = 0; j < L; ++j) hi[j] = T::MaddHi(T::Zero(), T::Load(a + T::Lanes * j), bi);
#pragma GCC unroll 20
        for (uint32_t j = 0; j < L; ++j) acc[j] = T::MaddLo(acc[j], T::Load(m + T::Lanes * j), yv);
#pragma GCC unroll 20
        for (uint32_t j = 0; j < L; ++j) hi[j] = T::MaddHi(hi[j], T::Load(m + T::Lanes * j), yv);
        // The lowest limb is now a multiple of 2^52: drop it, keeping its carry.
        const u128 pm0 = u128(m0) * y;
        const uint64_t pm1 = m1 * y;
        const uint64_t carry = (t0 + (uint64_t(pm0) & Mask52)) >> 52;
        // What the vector's new lowest limb will hold: limb 1 with its low
        // products, the carry and the high products of limb 0.
        z = next + (pa1 & Mask52) + uint64_t(pa0 >> 52) + (pm1 & Mask52) + uint64_t(pm0 >> 52) + carry;
#pragma GCC unroll 20
        for (uint32_t j = 0; j + 1 < L; ++j) acc[j] = T::Down1(acc[j + 1], acc[j]);
        acc[L - 1] = T::Down1(T::Zero(), acc[L - 1]);
        // The high halves belong one limb up, which is where the shift left them.
#pragma GCC unroll 20
        for (uint32_t j = 0; j < L; ++j) acc[j] = T::Add(acc[j], hi[j]);
    }
    MARAVEL_IFMA_INLINE void Finish(uint64_t* out) {
        acc[0] = T::SetLowest(acc[0], z);
        NormalizeRegs<T, L>(acc);
        #pragma GCC unroll 20
        for (uint32_t j = 0; j < L; ++j) T::Store(out + T::Lanes * j, acc[j]);
    }
};

template <class T, uint32_t L>
MARAVEL_IFMA void AlmostMontMul(const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t k0, uint64_t* out,
                                uint32_t S) {
    TChain<T, L> c;
    c.Start(a, b, m, k0);
    for (uint32_t i = 0; i < S; ++i) c.Step(i);
    c.Finish(out);
}

template <class T, uint32_t L>
MARAVEL_IFMA void AlmostMontMul2(const uint64_t* a1, const uint64_t* b1, const uint64_t* m1, uint64_t k1,
                                 uint64_t* o1, const uint64_t* a2, const uint64_t* b2, const uint64_t* m2,
                                 uint64_t k2, uint64_t* o2, uint32_t S) {
    TChain<T, L> c1, c2;
    c1.Start(a1, b1, m1, k1);
    c2.Start(a2, b2, m2, k2);
    for (uint32_t i = 0; i < S; ++i) {
        c1.Step(i);
        c2.Step(i);
    }
    c1.Finish(o1);
    c2.Finish(o2);
}

// Entry Index of Count entries of L registers, read by masks over every
// entry: each is loaded whole and kept or not by a mask from a vector
// comparison of its number with Index.
template <class T, uint32_t L>
MARAVEL_IFMA void SelectEntry(const uint64_t* table, uint32_t count, uint32_t index, uint64_t* out) {
    using V = typename T::V;
    V r[L];
#pragma GCC unroll 20
    for (uint32_t j = 0; j < L; ++j) r[j] = T::Zero();
    const V want = T::Set1(index), step = T::Set1(1);
    V number = T::Zero();
    for (uint32_t e = 0; e < count; ++e) {
        const uint32_t keep = T::Equal(number, want);  // every lane or none
        const uint64_t* entry = table + size_t(e) * T::Lanes * L;
#pragma GCC unroll 20
        for (uint32_t j = 0; j < L; ++j) r[j] = T::Blend(r[j], keep, T::Load(entry + T::Lanes * j));
        number = T::Add(number, step);
    }
#pragma GCC unroll 20
    for (uint32_t j = 0; j < L; ++j) T::Store(out + T::Lanes * j, r[j]);
}

using TMulFn = void (*)(const uint64_t*, const uint64_t*, const uint64_t*, uint64_t, uint64_t*, uint32_t);
using TMul2Fn = void (*)(const uint64_t*, const uint64_t*, const uint64_t*, uint64_t, uint64_t*, const uint64_t*,
                         const uint64_t*, const uint64_t*, uint64_t, uint64_t*, uint32_t);
using TSelectFn = void (*)(const uint64_t*, uint32_t, uint32_t, uint64_t*);

// The product and table routines of one register layout.
struct TKernel {
    TMulFn Mul = nullptr;
    TMul2Fn Mul2 = nullptr;
    TSelectFn Select = nullptr;
    uint32_t Limbs = 0;  // lanes of the layout: every number's limb count
};

template <class T, uint32_t L>
constexpr TKernel KernelOf() {
    return {AlmostMontMul<T, L>, AlmostMontMul2<T, L>, SelectEntry<T, L>, T::Lanes * L};
}

template <class T, uint32_t... L>
constexpr auto Kernels(std::integer_sequence<uint32_t, L...>) {
    return std::array<TKernel, sizeof...(L)>{KernelOf<T, L + 1>()...};
}

// The routines for S steps: as many registers as S limbs take.
const TKernel& KernelFor(uint32_t S) {
    static const auto kernels = Kernels<TZmm>(std::make_integer_sequence<uint32_t, MaxLimbs / 8>());
    return kernels[(S + 7) / 8 - 1];
}

// The steps (limbs) of a modulus of this size; 0 when it does not suit.
uint32_t StepsFor(PMPInteger Mod) {
    if (!Mod || Mod->Sign <= 0 || !(detail::LowWord(Mod) & 1)) return 0;
    uint32_t bits = detail::Bits(Mod);
    uint32_t S = (bits + 2 + 52 - 1) / 52;  // R = 2^(52 S) > 4 m
    return bits < 64 || S > MaxLimbs ? 0 : S;
}

// Equal integers, every limb read.
bool SameInteger(PMPInteger a, PMPInteger b) {
    if (!a || !b || a->Size != b->Size || a->Sign != b->Sign) return false;
    uint32_t diff = 0;
    for (uint32_t i = 0; i < a->Size; ++i) diff |= a->Limbs[i] ^ b->Limbs[i];
    return diff == 0;
}

// R^2 mod m of the public moduli met last on this thread: one key checks
// many signatures (an issuer's every certificate), and R^2 costs a long
// division. Nothing of a private key is kept here (a private key keeps its
// own, in its record).
struct TKept {
    std::vector<uint64_t> m, rr;
};
constexpr size_t KeptCount = 8;
std::vector<TKept>& Kept() {
    thread_local std::vector<TKept> kept;
    return kept;
}

// A modulus's constants: its limbs, -m^-1 mod 2^52 and R^2 mod m.
struct TModulus {
    TModulus(PMPInteger Mod, uint32_t Steps, bool Public)
        : S(Steps), K(&KernelFor(Steps)), n(K->Limbs), m(n), rr(n), Copy(mpint::MPCopy(Mod)) {
        ToLimbs(Mod, n, m.data());
        uint64_t inv = 1;
        for (int i = 0; i < 6; ++i) inv *= 2 - m[0] * inv;  // m^-1 mod 2^64 by Newton steps
        k0 = (uint64_t(0) - inv) & Mask52;
        if (!Public || !RecallSquare()) {
            detail::TMP r2(mpint::MPIntFromInt(1));
            mpint::MPShl(r2.P, 104 * S);
            mpint::MPMod(r2.P, Mod);
            ToLimbs(r2, n, rr.data());
            if (Public) KeepSquare();
        }
    }
    bool Matches(PMPInteger Mod, uint32_t Steps) const { return Steps == S && SameInteger(Mod, Copy); }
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
    void Mul(const uint64_t* a, const uint64_t* b, uint64_t* out) const { K->Mul(a, b, m.data(), k0, out, S); }

    uint32_t S;
    const TKernel* K;
    uint32_t n;
    TLimbs52 m, rr;
    uint64_t k0 = 0;
    detail::TMP Copy;
};

// One exponentiation's operands and state: the base in Montgomery form, the
// exponent's octets, the accumulator.
class TSide {
public:
    explicit TSide(const TModulus& Mod) : c(Mod), n(Mod.n), x(n), acc(n), t(n), pick(n), one(n) { one[0] = 1; }

    void Prepare(PMPInteger Base, PMPInteger Exp, PMPInteger Mod) {
        if (mpint::MPCompare(Base, Mod) >= 0) {
            detail::TMP b;
            mpint::MPMod2(Base, Mod, b.P);
            ToLimbs(b, n, t.data());
        } else {
            ToLimbs(Base, n, t.data());
        }
        c.Mul(t.data(), c.rr.data(), x.data());  // the base in Montgomery form
        expBits = detail::Bits(Exp);
        eb = std::make_unique<detail::TBlock>((expBits + 7) / 8 + 2);
        mpint::MPIntToUBase256Buf(Exp, eb->data(), uint32_t(eb->size()));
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
    void Finish(PMPInteger& R) {
        // Out of Montgomery form; the result is below 2 m, one subtraction at most.
        c.Mul(acc.data(), one.data(), t.data());
        ReduceOnce(t.data(), c.m.data(), n);
        detail::TMP out;
        FromLimbs(t.data(), n, out.P);
        mpint::MPAssign(out, R);
    }
    // The table of every power below 2^Window in Montgomery form.
    void BuildTable() {
        table = std::make_unique<TLimbs52>(size_t(n) << Window);
        c.Mul(one.data(), c.rr.data(), Entry(0));  // R mod m: the Montgomery one
        std::memcpy(Entry(1), x.data(), size_t(n) * 8);
        for (uint32_t k = 2; k < (1u << Window); ++k) c.Mul(Entry(k - 1), x.data(), Entry(k));
    }
    uint64_t* Entry(uint32_t k) { return table->data() + size_t(k) * n; }
    void Select(uint32_t index, uint64_t* out) { c.K->Select(table->data(), 1u << Window, index, out); }

    const TModulus& c;
    uint32_t n;
    TLimbs52 x, acc, t, pick, one;
    std::unique_ptr<TLimbs52> table;
    uint32_t expBits = 0;
    std::unique_ptr<detail::TBlock> eb;
};

// Both tables at once, their products side by side.
void BuildTables(TSide& a, TSide& b) {
    const uint32_t n = a.n;
    a.table = std::make_unique<TLimbs52>(size_t(n) << Window);
    b.table = std::make_unique<TLimbs52>(size_t(n) << Window);
    const TKernel& K = *a.c.K;
    K.Mul2(a.one.data(), a.c.rr.data(), a.c.m.data(), a.c.k0, a.Entry(0), b.one.data(), b.c.rr.data(),
           b.c.m.data(), b.c.k0, b.Entry(0), a.c.S);
    std::memcpy(a.Entry(1), a.x.data(), size_t(n) * 8);
    std::memcpy(b.Entry(1), b.x.data(), size_t(n) * 8);
    for (uint32_t k = 2; k < (1u << Window); ++k)
        K.Mul2(a.Entry(k - 1), a.x.data(), a.c.m.data(), a.c.k0, a.Entry(k), b.Entry(k - 1), b.x.data(),
               b.c.m.data(), b.c.k0, b.Entry(k), a.c.S);
}

bool Usable(PMPInteger Base, PMPInteger Exp) {
    return GEnabled && CpuHasIfma() && Base && Base->Sign >= 0 && Exp && Exp->Sign >= 0;
}

// Base^Exp mod Mod on the prepared constants of Mod.
void ExpOne(const TModulus& c, PMPInteger Base, PMPInteger Exp, PMPInteger Mod, bool Secret, PMPInteger& R) {
    TSide s(c);
    s.Prepare(Base, Exp, Mod);
    const uint32_t n = s.n;
    if (!Secret) {
        // A public exponent: plain square-and-multiply from the top bit.
        if (s.expBits == 0) {
            c.Mul(s.one.data(), c.rr.data(), s.acc.data());
        } else {
            std::memcpy(s.acc.data(), s.x.data(), size_t(n) * 8);
            for (int32_t bit = int32_t(s.expBits) - 2; bit >= 0; --bit) {
                c.Mul(s.acc.data(), s.acc.data(), s.acc.data());
                if (s.BitAt(uint32_t(bit))) c.Mul(s.acc.data(), s.x.data(), s.acc.data());
            }
        }
    } else {
        // A secret exponent: fixed windows over a table of every power.
        s.BuildTable();
        uint32_t windows = std::max<uint32_t>((s.expBits + Window - 1) / Window, 1);
        s.Select(s.WindowAt(windows - 1), s.acc.data());
        for (uint32_t w = windows - 1; w-- > 0;) {
            for (uint32_t k = 0; k < Window; ++k) c.Mul(s.acc.data(), s.acc.data(), s.acc.data());
            s.Select(s.WindowAt(w), s.pick.data());
            c.Mul(s.acc.data(), s.pick.data(), s.acc.data());
        }
    }
    s.Finish(R);
}

// Base^Exp1 mod Mod1 and Base^Exp2 mod Mod2 (secret exponents) on constants
// of one layout and step count, the two products of every step side by side.
void ExpPair(const TModulus& c1, const TModulus& c2, PMPInteger Base, PMPInteger Exp1, PMPInteger Mod1,
             PMPInteger Exp2, PMPInteger Mod2, PMPInteger& R1, PMPInteger& R2) {
    TSide a(c1), b(c2);
    a.Prepare(Base, Exp1, Mod1);
    b.Prepare(Base, Exp2, Mod2);
    BuildTables(a, b);
    const TKernel& K = *c1.K;
    const uint32_t S = c1.S;
    // Both exponents walk the same number of windows (leading zero windows
    // multiply by one).
    uint32_t windows = std::max<uint32_t>((std::max(a.expBits, b.expBits) + Window - 1) / Window, 1);
    a.Select(a.WindowAt(windows - 1), a.acc.data());
    b.Select(b.WindowAt(windows - 1), b.acc.data());
    uint64_t *aacc = a.acc.data(), *bacc = b.acc.data();
    for (uint32_t w = windows - 1; w-- > 0;) {
        for (uint32_t k = 0; k < Window; ++k)
            K.Mul2(aacc, aacc, c1.m.data(), c1.k0, aacc, bacc, bacc, c2.m.data(), c2.k0, bacc, S);
        a.Select(a.WindowAt(w), a.pick.data());
        b.Select(b.WindowAt(w), b.pick.data());
        K.Mul2(aacc, a.pick.data(), c1.m.data(), c1.k0, aacc, bacc, b.pick.data(), c2.m.data(), c2.k0, bacc, S);
    }
    a.Finish(R1);
    b.Finish(R2);
}

}  // namespace

// What a private key keeps between its operations on these instructions: the
// constants of p, q (at the steps of the pair) and n, and the blinding pair
// in Montgomery form mod n. Everything is wiped when it is released.
struct TIFPrivateState {
    std::unique_ptr<TModulus> Mod[3];  // p, q, n
    std::unique_ptr<TLimbs52> BlindA, BlindB;
};

void TIFPrivateStateRelease::operator()(TIFPrivateState* State) const { delete State; }

bool IFVectorArithmeticSupported() { return CpuHasIfma(); }
void SetIFVectorArithmeticEnabled(bool Enabled) { GEnabled = Enabled; }

namespace detail {

namespace {

enum { slotP = 0, slotQ = 1, slotN = 2 };

TIFPrivateState& StateOf(TIFPrivateKey& Key) {
    if (!Key.State) Key.State.reset(new TIFPrivateState);
    return *Key.State;
}

// The kept constants of Mod in a slot of the key's state, made anew when the
// slot holds another modulus or step count (a key whose integers changed).
const TModulus& KeptModulus(TIFPrivateKey& Key, int slot, PMPInteger Mod, uint32_t S) {
    std::unique_ptr<TModulus>& c = StateOf(Key).Mod[slot];
    if (!c || !c->Matches(Mod, S)) {
        if (slot == slotN) {
            // The blinding pair belongs to the modulus it was made for.
            Key.State->BlindA.reset();
            Key.State->BlindB.reset();
        }
        c.reset();
        c = std::make_unique<TModulus>(Mod, S, false);
    }
    return *c;
}

}  // namespace

bool VectorExpMod(PMPInteger Base, PMPInteger Exp, PMPInteger Mod, bool Secret, PMPInteger& R) {
    uint32_t S = StepsFor(Mod);
    if (!S || !Usable(Base, Exp)) return false;
    TModulus c(Mod, S, !Secret);
    ExpOne(c, Base, Exp, Mod, Secret, R);
    return true;
}

bool VectorExpMod2(PMPInteger Base, PMPInteger Exp1, PMPInteger Mod1, PMPInteger Exp2, PMPInteger Mod2,
                   PMPInteger& R1, PMPInteger& R2) {
    // Both take the steps of the longer modulus (R above 4 m holds for both).
    uint32_t S1 = StepsFor(Mod1), S2 = StepsFor(Mod2), S = std::max(S1, S2);
    if (!S1 || !S2 || !Usable(Base, Exp1) || !Usable(Base, Exp2)) return false;
    TModulus c1(Mod1, S, false), c2(Mod2, S, false);
    ExpPair(c1, c2, Base, Exp1, Mod1, Exp2, Mod2, R1, R2);
    return true;
}

bool VectorPrivateExp(TIFPrivateKey& Key, PMPInteger c, PMPInteger D, PMPInteger& M) {
    uint32_t S = StepsFor(Key.N);
    if (!S || !Usable(c, D)) return false;
    ExpOne(KeptModulus(Key, slotN, Key.N, S), c, D, Key.N, true, M);
    return true;
}

bool VectorPrivateCRT(TIFPrivateKey& Key, PMPInteger c, PMPInteger DP, PMPInteger DQ, PMPInteger& M1,
                      PMPInteger& M2) {
    uint32_t S1 = StepsFor(Key.P), S2 = StepsFor(Key.Q), S = std::max(S1, S2);
    if (!S1 || !S2 || !Usable(c, DP) || !Usable(c, DQ)) return false;
    const TModulus& cp = KeptModulus(Key, slotP, Key.P, S);
    const TModulus& cq = KeptModulus(Key, slotQ, Key.Q, S);
    ExpPair(cp, cq, c, DP, Key.P, DQ, Key.Q, M1, M2);
    return true;
}

bool VectorBlindingUsable(TIFPrivateKey& Key, PMPInteger N) {
    uint32_t S = StepsFor(N);
    if (!S || !GEnabled || !CpuHasIfma()) {
        // The pair lives in the record's own fields on the general path.
        if (Key.State) {
            Key.State->BlindA.reset();
            Key.State->BlindB.reset();
        }
        return false;
    }
    KeptModulus(Key, slotN, N, S);
    return true;
}

bool VectorBlindingHeld(const TIFPrivateKey& Key) { return Key.State && Key.State->BlindA && Key.State->BlindB; }

void VectorTakeBlinding(TIFPrivateKey& Key) {
    TIFPrivateState& st = *Key.State;
    const TModulus& c = *st.Mod[slotN];
    auto a = std::make_unique<TLimbs52>(c.n), b = std::make_unique<TLimbs52>(c.n);
    TLimbs52 t(c.n);
    ToLimbs(Key.BlindA, c.n, t.data());
    c.Mul(t.data(), c.rr.data(), a->data());
    ToLimbs(Key.BlindB, c.n, t.data());
    c.Mul(t.data(), c.rr.data(), b->data());
    st.BlindA = std::move(a);
    st.BlindB = std::move(b);
    mpint::MPDealloc(Key.BlindA);
    mpint::MPDealloc(Key.BlindB);
    Key.BlindA = Key.BlindB = nullptr;
}

namespace {
// x (below n) times the kept blinding value: x v mod n, fully reduced.
void TimesKept(TIFPrivateKey& Key, PMPInteger X, const TLimbs52& v, PMPInteger& Out) {
    const TModulus& c = *Key.State->Mod[slotN];
    TLimbs52 t(c.n), r(c.n);
    ToLimbs(X, c.n, t.data());
    c.Mul(t.data(), v.data(), r.data());
    ReduceOnce(r.data(), c.m.data(), c.n);
    detail::TMP out;
    FromLimbs(r.data(), c.n, out.P);
    mpint::MPAssign(out, Out);
}
}  // namespace

void VectorBlind(TIFPrivateKey& Key, PMPInteger C, PMPInteger& Out) { TimesKept(Key, C, *Key.State->BlindA, Out); }

void VectorUnblind(TIFPrivateKey& Key, PMPInteger X, PMPInteger& Out) {
    TIFPrivateState& st = *Key.State;
    TimesKept(Key, X, *st.BlindB, Out);
    // The pair squared for the next call, side by side.
    const TModulus& c = *st.Mod[slotN];
    c.K->Mul2(st.BlindA->data(), st.BlindA->data(), c.m.data(), c.k0, st.BlindA->data(), st.BlindB->data(),
              st.BlindB->data(), c.m.data(), c.k0, st.BlindB->data(), c.S);
}

}  // namespace detail
}  // namespace pubkey
