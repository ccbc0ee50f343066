// Almost Montgomery products on 52-bit limbs with AVX-512 IFMA.
#include "mpint/MpIfma.h"

#include <atomic>

#include "mpint/MpWords.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace mpint::detail {

namespace {
std::atomic<bool> GIfma52Enabled{true};
constexpr uint64_t Mask52 = (uint64_t(1) << 52) - 1;

#if defined(__x86_64__)
// The product scans b's limbs: each step adds a b_i and q_i m to the
// accumulator (lane j at weight 2^(52 (j + i))), q_i chosen so that lane 0
// becomes a multiple of 2^52, then moves the accumulator down a lane, lane
// 0's carry into the new lane 0. The high halves of a_j b_i and m_j q_i
// belong one lane up, so they are added after the move, to lane j. A lane
// gains at most four values below 2^52 per step and reaches lane 0 within k
// steps, so 64 bits hold it for k up to 80 and more.
// The vector lanes run in V registers, every lane but lane 0 exact. Lane 0,
// which q_i depends on, is kept in a general register instead (s): the next
// one is the old lane 1 plus the low halves of a_1 b_i and m_1 q_i, the high
// halves of a_0 b_i and m_0 q_i and the carry, all formed there, so q_(i+1)
// waits on scalar products and on lane 1 as it stood before step i, not on
// the vector products of step i. The last pass carries the lanes into
// 52-bit limbs. (Lane reads and moves take the zero-masked forms: the
// unmasked ones leave an undefined source that GCC 12 reports as possibly
// uninitialised.)
__attribute__((target("avx512f,avx512ifma,avx512vl"), always_inline)) inline uint64_t lane1(__m512i x) {
    return uint64_t(_mm_extract_epi64(_mm512_maskz_extracti32x4_epi32(0xF, x, 0), 1));
}

template <uint32_t V, bool Split>
__attribute__((target("avx512f,avx512ifma,avx512vl"))) void Amm(const uint64_t* a, const uint64_t* b,
                                                               const uint64_t* m, uint64_t m0inv, uint32_t k,
                                                               uint64_t* out) {
    using u128 = unsigned __int128;
    const __m512i zero = _mm512_setzero_si512();
    __m512i pa[V], pm[Split ? V : 1];  // the terms of a and, split off, those of m
    auto mt = [&](uint32_t j) -> __m512i& {
        if constexpr (Split)
            return pm[j];
        else
            return pa[j];
    };
#pragma GCC unroll 16
    for (uint32_t j = 0; j < V; ++j) pa[j] = mt(j) = zero;
    const uint64_t a0 = a[0], a1 = a[1], m0 = m[0], m1 = m[1];
    uint64_t s = 0;
    for (uint32_t i = 0; i < k; ++i) {
        const uint64_t bi = b[i];
        const uint64_t x1 = Split ? lane1(pa[0]) + lane1(mt(0)) : lane1(pa[0]);
        const u128 p0 = u128(a0) * bi;
        const uint64_t t = s + (uint64_t(p0) & Mask52);
        const uint64_t q = (t * m0inv) & Mask52;
        const u128 r0 = u128(m0) * q;
        const uint64_t carry = (t + (uint64_t(r0) & Mask52)) >> 52;
        s = x1 + ((a1 * bi) & Mask52) + ((m1 * q) & Mask52) + uint64_t(p0 >> 52) + uint64_t(r0 >> 52) + carry;
        const __m512i bv = _mm512_set1_epi64(int64_t(bi)), qv = _mm512_set1_epi64(int64_t(q));
#pragma GCC unroll 16
        for (uint32_t j = 0; j < V; ++j) {
            pa[j] = _mm512_madd52lo_epu64(pa[j], _mm512_loadu_si512(a + 8 * j), bv);
            mt(j) = _mm512_madd52lo_epu64(mt(j), _mm512_loadu_si512(m + 8 * j), qv);
        }
#pragma GCC unroll 16
        for (uint32_t j = 0; j + 1 < V; ++j) {
            pa[j] = _mm512_maskz_alignr_epi64(0xFF, pa[j + 1], pa[j], 1);
            if constexpr (Split) pm[j] = _mm512_maskz_alignr_epi64(0xFF, pm[j + 1], pm[j], 1);
        }
        pa[V - 1] = _mm512_maskz_alignr_epi64(0x7F, zero, pa[V - 1], 1);
        if constexpr (Split) pm[V - 1] = _mm512_maskz_alignr_epi64(0x7F, zero, pm[V - 1], 1);
#pragma GCC unroll 16
        for (uint32_t j = 0; j < V; ++j) {
            pa[j] = _mm512_madd52hi_epu64(pa[j], _mm512_loadu_si512(a + 8 * j), bv);
            mt(j) = _mm512_madd52hi_epu64(mt(j), _mm512_loadu_si512(m + 8 * j), qv);
        }
    }
    alignas(64) uint64_t t[8 * V];
#pragma GCC unroll 16
    for (uint32_t j = 0; j < V; ++j) _mm512_store_si512(t + 8 * j, Split ? _mm512_add_epi64(pa[j], mt(j)) : pa[j]);
    t[0] = s;
    uint64_t c = 0;
    for (uint32_t j = 0; j < 8 * V; ++j) {
        const uint64_t v = t[j] + c;
        out[j] = v & Mask52;
        c = v >> 52;
    }
}
#endif
}  // namespace

bool CpuHasIfma52() {
    static const bool has = CpuHasAvx512(1u << 16 | 1u << 21 | 1u << 31);  // AVX-512F, IFMA, VL
    return has;
}

void SetIfma52Enabled(bool Enabled) { GIfma52Enabled.store(Enabled, std::memory_order_relaxed); }

bool Ifma52Chosen() { return CpuHasIfma52() && WordAssemblyChosen() && GIfma52Enabled.load(std::memory_order_relaxed); }

void AmmIfma52(const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t m0inv, uint32_t k, uint64_t* out) {
#if defined(__x86_64__)
    switch (Ifma52Stride(k) / 8) {
        case 1: return Amm<1, true>(a, b, m, m0inv, k, out);
        case 2: return Amm<2, true>(a, b, m, m0inv, k, out);
        case 3: return Amm<3, true>(a, b, m, m0inv, k, out);
        case 4: return Amm<4, true>(a, b, m, m0inv, k, out);
        case 5: return Amm<5, true>(a, b, m, m0inv, k, out);
        case 6: return Amm<6, false>(a, b, m, m0inv, k, out);
        case 7: return Amm<7, false>(a, b, m, m0inv, k, out);
        case 8: return Amm<8, false>(a, b, m, m0inv, k, out);
        case 9: return Amm<9, false>(a, b, m, m0inv, k, out);
        case 10: return Amm<10, false>(a, b, m, m0inv, k, out);
        default: break;
    }
#endif
    (void)a, (void)b, (void)m, (void)m0inv, (void)k, (void)out;
    __builtin_trap();
}

void ToLimbs52(const uint64_t* w, uint32_t n, uint64_t* l, uint32_t stride) {
    for (uint32_t j = 0; j < stride; ++j) {
        const uint32_t bit = 52 * j, word = bit / 64, off = bit % 64;
        uint64_t v = word < n ? w[word] >> off : 0;
        if (off > 12 && word + 1 < n) v |= w[word + 1] << (64 - off);
        l[j] = v & Mask52;
    }
}

void FromLimbs52(const uint64_t* l, uint32_t k, uint64_t* w, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) w[i] = 0;
    for (uint32_t j = 0; j < k; ++j) {
        const uint32_t bit = 52 * j, word = bit / 64, off = bit % 64;
        if (word < n) w[word] |= l[j] << off;
        if (off > 12 && word + 1 < n) w[word + 1] |= l[j] >> (64 - off);
    }
}

}  // namespace mpint::detail
