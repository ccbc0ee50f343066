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
#define MP_IFMA __attribute__((target("avx512f,avx512ifma,avx512vl")))
#define MP_IFMA_INLINE __attribute__((target("avx512f,avx512ifma,avx512vl"), always_inline)) inline

MP_IFMA_INLINE uint64_t Lane1(__m512i x) {
    return uint64_t(_mm_extract_epi64(_mm512_maskz_extracti32x4_epi32(0xF, x, 0), 1));
}

// The state of one product: the accumulator's vectors (the terms of a and,
// with Split, those of m apart), lane 0 (s), the operands. A square (Sq)
// takes as its multiplicand at step i the limbs of a_i 2^(52 i) plus twice
// a's limbs above i, laid out as lanes: zero below lane i, a_i at lane i,
// 2 a_(i+1) mod 2^52 at lane i + 1 (d), above that 2 a_j mod 2^52 plus
// a_(j-1)'s top bit (a2).
// Summed over the steps that is a^2 (each cross product once, doubled), and
// the limbs stay below 2^52 since a is below 2^(52 k - 1). Steps of the
// square skip the vectors wholly below lane i: the loop over them runs in
// groups of eight steps, G being the group.
template <uint32_t V, bool Split, bool Sq>
struct TAmm {
    __m512i pa[V], pm[Split ? V : 1];
    alignas(64) uint64_t d[Sq ? 8 * V : 1], a2[Sq ? 8 * V : 1];
    uint64_t s = 0, m0inv = 0;
    const uint64_t *a, *b, *m;

    MP_IFMA_INLINE __m512i& Mt(uint32_t j) {
        if constexpr (Split)
            return pm[j];
        else
            return pa[j];
    }
    MP_IFMA_INLINE __m512i A(uint32_t j) const { return _mm512_loadu_si512(a + 8 * j); }
    MP_IFMA_INLINE __m512i M(uint32_t j) const { return _mm512_loadu_si512(m + 8 * j); }

    // The multiplicand's vector j in step of group G (xg, xn: vectors G, G + 1).
    template <uint32_t G>
    MP_IFMA_INLINE __m512i X(uint32_t j, __m512i xg, __m512i xn) const {
        if constexpr (!Sq) return A(j);
        return j == G ? xg : j == G + 1 ? xn : _mm512_load_si512(a2 + 8 * j);
    }

    // x := x + the low (Hi false) or high halves of y z in the lanes of k.
    template <bool Hi>
    static MP_IFMA_INLINE __m512i Madd(__m512i x, __mmask8 k, __m512i y, __m512i z) {
        if constexpr (Hi)
            return k == 0xFF ? _mm512_madd52hi_epu64(x, y, z)
                             : _mm512_mask_madd52hi_epu64(x, k, y, z);
        else
            return k == 0xFF ? _mm512_madd52lo_epu64(x, y, z)
                             : _mm512_mask_madd52lo_epu64(x, k, y, z);
    }
    // Adds the step's halves (Hi) of the products by b_i, the square's vector
    // G only in the lanes above, and of those by q_i.
    template <bool Hi, uint32_t G>
    MP_IFMA_INLINE void AddHalves(__m512i bv, __m512i qv, __m512i xg, __m512i xn, __mmask8 above) {
#pragma GCC unroll 16
        for (uint32_t j = G; j < V; ++j)
            pa[j] = Madd<Hi>(pa[j], j == G ? above : 0xFF, X<G>(j, xg, xn), bv);
#pragma GCC unroll 16
        for (uint32_t j = 0; j < V; ++j) Mt(j) = Madd<Hi>(Mt(j), 0xFF, M(j), qv);
    }

    template <uint32_t G>
    MP_IFMA_INLINE void Step(uint32_t i) {
        using u128 = unsigned __int128;
        const __m512i zero = _mm512_setzero_si512();
        const uint64_t bi = b[i];
        // the multiplicand's lanes 0 and 1
        uint64_t xa0 = a[0], xa1 = a[1];
        if constexpr (Sq) {
            xa0 = i == 0 ? a[0] : 0;
            xa1 = i == 0 ? d[1] : i == 1 ? a[1] : 0;
        }
        const uint64_t x1 = Split ? Lane1(pa[0]) + Lane1(Mt(0)) : Lane1(pa[0]);
        const u128 p0 = u128(xa0) * bi;
        const uint64_t t = s + (uint64_t(p0) & Mask52);
        const uint64_t q = (t * m0inv) & Mask52;
        const u128 r0 = u128(m[0]) * q;
        const uint64_t carry = (t + (uint64_t(r0) & Mask52)) >> 52;
        s = x1 + ((xa1 * bi) & Mask52) + ((m[1] * q) & Mask52) + uint64_t(p0 >> 52) +
            uint64_t(r0 >> 52) + carry;
        const __m512i bv = _mm512_set1_epi64(int64_t(bi)), qv = _mm512_set1_epi64(int64_t(q));
        // the square's multiplicand in vectors G and G + 1 (lanes below i
        // left out by the mask), the others as they are
        __m512i xg = zero, xn = zero;
        __mmask8 above = 0xFF;
        if constexpr (Sq) {
            const uint32_t r = i - 8 * G;
            xg = _mm512_mask_blend_epi64(__mmask8(2u << r), _mm512_load_si512(a2 + 8 * G),
                                         _mm512_load_si512(d + 8 * G));
            xg = _mm512_mask_blend_epi64(__mmask8(1u << r), xg, A(G));
            if constexpr (G + 1 < V)
                xn = _mm512_mask_blend_epi64(__mmask8(r == 7), _mm512_load_si512(a2 + 8 * G + 8),
                                             _mm512_load_si512(d + 8 * G + 8));
            above = __mmask8(0xFFu << r);
        }
        AddHalves<false, G>(bv, qv, xg, xn, above);
#pragma GCC unroll 16
        for (uint32_t j = 0; j + 1 < V; ++j) {
            pa[j] = _mm512_maskz_alignr_epi64(0xFF, pa[j + 1], pa[j], 1);
            if constexpr (Split) pm[j] = _mm512_maskz_alignr_epi64(0xFF, pm[j + 1], pm[j], 1);
        }
        pa[V - 1] = _mm512_maskz_alignr_epi64(0x7F, zero, pa[V - 1], 1);
        if constexpr (Split) pm[V - 1] = _mm512_maskz_alignr_epi64(0x7F, zero, pm[V - 1], 1);
        AddHalves<true, G>(bv, qv, xg, xn, above);
    }

    template <uint32_t G>
    MP_IFMA_INLINE void Group(uint32_t k) {
        for (uint32_t i = 8 * G; i < 8 * G + 8 && i < k; ++i) Step<G>(i);
        if constexpr (G + 1 < V) Group<G + 1>(k);
    }
};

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
template <uint32_t V, bool Split, bool Sq>
MP_IFMA void Amm(const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t m0inv,
                 uint32_t k, uint64_t* out) {
    TAmm<V, Split, Sq> st;
    st.a = a, st.b = b, st.m = m, st.m0inv = m0inv;
#pragma GCC unroll 16
    for (uint32_t j = 0; j < V; ++j) st.pa[j] = st.Mt(j) = _mm512_setzero_si512();
    if constexpr (Sq) {
        for (uint32_t j = 0; j < 8 * V; ++j) {
            st.d[j] = (a[j] << 1) & Mask52;
            st.a2[j] = st.d[j] | (j ? a[j - 1] >> 51 : 0);
        }
        st.template Group<0>(k);
    } else {
        for (uint32_t i = 0; i < k; ++i) st.template Step<0>(i);
    }
    alignas(64) uint64_t t[8 * V];
#pragma GCC unroll 16
    for (uint32_t j = 0; j < V; ++j)
        _mm512_store_si512(t + 8 * j, Split ? _mm512_add_epi64(st.pa[j], st.Mt(j)) : st.pa[j]);
    t[0] = st.s;
    uint64_t c = 0;
    for (uint32_t j = 0; j < 8 * V; ++j) {
        const uint64_t v = t[j] + c;
        out[j] = v & Mask52;
        c = v >> 52;
    }
}
#undef MP_IFMA
#undef MP_IFMA_INLINE
#endif
}  // namespace

bool CpuHasIfma52() {
    static const bool has = CpuHasAvx512(1u << 16 | 1u << 21 | 1u << 31);  // AVX-512F, IFMA, VL
    return has;
}

void SetIfma52Enabled(bool Enabled) { GIfma52Enabled.store(Enabled, std::memory_order_relaxed); }

bool Ifma52Chosen() {
    return CpuHasIfma52() && WordAssemblyChosen() && GIfma52Enabled.load(std::memory_order_relaxed);
}

namespace {
// Squares take the product up to 2048 bits: there the accumulator's split
// and the lane moves, not the products, set the rate, and the square's masks
// cost more than the products they save (measured); above it the square is
// some 7 (3072 bits) to 14 (4096) per cent quicker. It is compiled for those
// two sizes only (eight and ten vectors), to keep the file's compile short.
template <bool Sq>
void Dispatch(const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t m0inv, uint32_t k,
              uint64_t* out) {
#if defined(__x86_64__)
    switch (Ifma52Stride(k) / 8) {
        case 1:
            return Amm<1, true, false>(a, b, m, m0inv, k, out);
        case 2:
            return Amm<2, true, false>(a, b, m, m0inv, k, out);
        case 3:
            return Amm<3, true, false>(a, b, m, m0inv, k, out);
        case 4:
            return Amm<4, true, false>(a, b, m, m0inv, k, out);
        case 5:
            return Amm<5, true, false>(a, b, m, m0inv, k, out);
        case 6:
            return Amm<6, false, false>(a, b, m, m0inv, k, out);
        case 7:
            return Amm<7, false, false>(a, b, m, m0inv, k, out);
        case 8:
            return Amm<8, false, Sq>(a, b, m, m0inv, k, out);
        case 9:
            return Amm<9, false, false>(a, b, m, m0inv, k, out);
        case 10:
            return Amm<10, false, Sq>(a, b, m, m0inv, k, out);
        default:
            break;
    }
#endif
    (void)a, (void)b, (void)m, (void)m0inv, (void)k, (void)out;
    __builtin_trap();
}
}  // namespace

void AmmIfma52(const uint64_t* a, const uint64_t* b, const uint64_t* m, uint64_t m0inv, uint32_t k,
               uint64_t* out) {
    Dispatch<false>(a, b, m, m0inv, k, out);
}

void AmsIfma52(const uint64_t* a, const uint64_t* m, uint64_t m0inv, uint32_t k, uint64_t* out) {
    Dispatch<true>(a, a, m, m0inv, k, out);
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
