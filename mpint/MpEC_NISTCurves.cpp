// The NIST prime curves and their reductions.
#include "mpint/MpEC_NISTCurves.h"

#include <cstring>
#include <vector>

#include "mpint/MpInternal.h"

namespace mpint {
using namespace detail;

namespace {
// prime192v1
constexpr uint32_t P192_P[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFF};
// B, the order N and the base point's coordinates use the same word order and count as the curve's
// P table, which IsNISTPrime reads most significant word first; BuildCurve hands every table to
// MPIntFromWords with that word count.
constexpr uint32_t P192_B[] = {0x64210519, 0xE59C80E7, 0x0FA7E9AB, 0x72243049, 0xFEB8DEEC, 0xC146B9B1};
constexpr uint32_t P192_N[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x99DEF836, 0x146BC9B1, 0xB4D22831};
constexpr uint32_t P192_Gx[] = {0x188DA80E, 0xB03090F6, 0x7CBF20EB, 0x43A18800, 0xF4FF0AFD, 0x82FF1012};
constexpr uint32_t P192_Gy[] = {0x07192B95, 0xFFC8DA78, 0x631011ED, 0x6B24CDD5, 0x73F977A1, 0x1E794811};
// secp224r1
constexpr uint32_t P224_P[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000000, 0x00000000, 0x00000001};
constexpr uint32_t P224_B[] = {0xB4050A85, 0x0C04B3AB, 0xF5413256, 0x5044B0B7, 0xD7BFD8BA, 0x270B3943, 0x2355FFB4};
constexpr uint32_t P224_N[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF16A2, 0xE0B8F03E, 0x13DD2945, 0x5C5C2A3D};
constexpr uint32_t P224_Gx[] = {0xB70E0CBD, 0x6BB4BF7F, 0x321390B9, 0x4A03C1D3, 0x56C21122, 0x343280D6, 0x115C1D21};
constexpr uint32_t P224_Gy[] = {0xBD376388, 0xB5F723FB, 0x4C22DFE6, 0xCD4375A0, 0x5A074764, 0x44D58199, 0x85007E34};
// prime256v1
constexpr uint32_t P256_P[] = {0xFFFFFFFF, 0x00000001, 0x00000000, 0x00000000, 0x00000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
constexpr uint32_t P256_B[] = {0x5AC635D8, 0xAA3A93E7, 0xB3EBBD55, 0x769886BC, 0x651D06B0, 0xCC53B0F6, 0x3BCE3C3E, 0x27D2604B};
constexpr uint32_t P256_N[] = {0xFFFFFFFF, 0x00000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xBCE6FAAD, 0xA7179E84, 0xF3B9CAC2, 0xFC632551};
constexpr uint32_t P256_Gx[] = {0x6B17D1F2, 0xE12C4247, 0xF8BCE6E5, 0x63A440F2, 0x77037D81, 0x2DEB33A0, 0xF4A13945, 0xD898C296};
constexpr uint32_t P256_Gy[] = {0x4FE342E2, 0xFE1A7F9B, 0x8EE7EB4A, 0x7C0F9E16, 0x2BCE3357, 0x6B315ECE, 0xCBB64068, 0x37BF51F5};
// secp384r1
constexpr uint32_t P384_P[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF, 0x00000000, 0x00000000, 0xFFFFFFFF};
constexpr uint32_t P384_B[] = {0xB3312FA7, 0xE23EE7E4, 0x988E056B, 0xE3F82D19, 0x181D9C6E, 0xFE814112, 0x0314088F, 0x5013875A, 0xC656398D, 0x8A2ED19D, 0x2A85C8ED, 0xD3EC2AEF};
constexpr uint32_t P384_N[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xC7634D81, 0xF4372DDF, 0x581A0DB2, 0x48B0A77A, 0xECEC196A, 0xCCC52973};
constexpr uint32_t P384_Gx[] = {0xAA87CA22, 0xBE8B0537, 0x8EB1C71E, 0xF320AD74, 0x6E1D3B62, 0x8BA79B98, 0x59F741E0, 0x82542A38, 0x5502F25D, 0xBF55296C, 0x3A545E38, 0x72760AB7};
constexpr uint32_t P384_Gy[] = {0x3617DE4A, 0x96262C6F, 0x5D9E98BF, 0x9292DC29, 0xF8F41DBD, 0x289A147C, 0xE9DA3113, 0xB5F0B8C0, 0x0A60B1CE, 0x1D7E819D, 0x7A431D7C, 0x90EA0E5F};
// secp521r1
constexpr uint32_t P521_P[] = {0x000001FF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
constexpr uint32_t P521_B[] = {0x00000051, 0x953EB961, 0x8E1C9A1F, 0x929A21A0, 0xB68540EE, 0xA2DA725B, 0x99B315F3, 0xB8B48991, 0x8EF109E1, 0x56193951, 0xEC7E937B, 0x1652C0BD, 0x3BB1BF07, 0x3573DF88, 0x3D2C34F1, 0xEF451FD4, 0x6B503F00};
constexpr uint32_t P521_N[] = {0x000001FF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFA, 0x51868783, 0xBF2F966B, 0x7FCC0148, 0xF709A5D0, 0x3BB5C9B8, 0x899C47AE, 0xBB6FB71E, 0x91386409};
constexpr uint32_t P521_Gx[] = {0x000000C6, 0x858E06B7, 0x0404E9CD, 0x9E3ECB66, 0x2395B442, 0x9C648139, 0x053FB521, 0xF828AF60, 0x6B4D3DBA, 0xA14B5E77, 0xEFE75928, 0xFE1DC127, 0xA2FFA8DE, 0x3348B3C1, 0x856A429B, 0xF97E7E31, 0xC2E5BD66};
constexpr uint32_t P521_Gy[] = {0x00000118, 0x39296A78, 0x9A3BC004, 0x5C8A5FB4, 0x2C7D1BD9, 0x98F54449, 0x579B4468, 0x17AFBD17, 0x273E662C, 0x97EE7299, 0x5EF42640, 0xC550B901, 0x3FAD0761, 0x353C7086, 0xA272C240, 0x88BE9476, 0x9FD16650};

// Word-level reduction: a 2k-word value c (least significant first) is a
// signed sum of k-word terms made of its words; each term lists word indices
// from the most significant position down (-1 for zero).
struct TTerm {
    // The term's coefficient; the tables use 1, 2 and -1, so a term may add its words twice or
    // take them away.
    int Mult;
    // Word indices into c, most significant position first; only the first k entries are read, so
    // entries past k are unused.
    int8_t Idx[12];
};

// out (k words) := the residue of c modulo p (p's words least significant first).
template <uint32_t k, const TTerm* terms, size_t count>
void WordReduce(const uint32_t* c, const uint32_t* p, uint32_t* out) {
    // One signed column per output word, position 0 least significant; at most ten terms with
    // coefficients of magnitude at most 2 keep every column far inside int64 before any carry
    // moves.
    int64_t acc[12] = {};
#pragma GCC unroll 16
    for (size_t t = 0; t < count; ++t)
#pragma GCC unroll 16
        for (uint32_t pos = 0; pos < k; ++pos) {
            // Idx runs from the top position down, so position pos reads entry k - 1 - pos; an
            // index of -1 adds nothing to that column.
            int8_t idx = terms[t].Idx[k - 1 - pos];
            if (idx >= 0) acc[pos] += int64_t(terms[t].Mult) * c[idx];
        }
    // Carries the columns into 32-bit words; with negative terms the sum may be below zero, and
    // then the final carry is negative too.
    int64_t carry = 0;
    for (uint32_t i = 0; i < k; ++i) {
        int64_t v = acc[i] + carry;
        out[i] = uint32_t(v);
        // Example: v = -5 leaves out[i] = 0xFFFFFFFB and carry -1, so each word keeps its
        // two's-complement low half and the borrow moves up.
        carry = v >> 32;  // floor
    }
    // value = carry x 2^B + out: fold the carry with multiples of p
    while (carry != 0) {
        // Positive carry: subtract p across the words; the final borrow (0 or -1) lowers carry, so
        // the value carry 2^B + out drops by exactly p on each pass.
        if (carry > 0) {
            int64_t b = 0;
            for (uint32_t i = 0; i < k; ++i) {
                int64_t d = int64_t(out[i]) - p[i] + b;
                out[i] = uint32_t(d);
                b = d >> 32;
            }
            carry += b;
        } else {
            // Negative carry: add p; the carry out of the top word (0 or 1) raises carry, so each
            // pass adds exactly p and the loop ends when carry reaches 0.
            uint64_t cc = 0;
            for (uint32_t i = 0; i < k; ++i) {
                uint64_t d = uint64_t(out[i]) + p[i] + cc;
                out[i] = uint32_t(d);
                cc = d >> 32;
            }
            carry += int64_t(cc);
        }
    }
    for (;;) {  // below p
        // Compares from the most significant word; when every word matches, ge stays true, so a
        // value equal to p is taken down to zero.
        bool ge = true;
        for (uint32_t i = k; i-- > 0;)
            if (out[i] != p[i]) {
                ge = out[i] > p[i];
                break;
            }
        if (!ge) break;
        // Here out is at least p, so this subtraction leaves a value in [0, out) and the loop
        // repeats until out is below p.
        int64_t b = 0;
        for (uint32_t i = 0; i < k; ++i) {
            int64_t d = int64_t(out[i]) - p[i] + b;
            out[i] = uint32_t(d);
            b = d >> 32;
        }
    }
}

#define T_(...) {__VA_ARGS__}
// Example for P-192 (k = 6): the first term is c's low six words as they stand, the second puts
// c[6], c[7] at positions 0, 1 and again at 2, 3 leaving 4 and 5 empty, and the last repeats
// c[10], c[11] in all three pairs.
constexpr TTerm P192Terms[] = {
    {1, T_(5, 4, 3, 2, 1, 0)},       {1, T_(-1, -1, 7, 6, 7, 6)},
    {1, T_(9, 8, 9, 8, -1, -1)},     {1, T_(11, 10, 11, 10, 11, 10)},
};
// The P-224 and P-384 tables carry negative terms, so columns and carry can fall below zero;
// WordReduce's add-p branch handles that case.
constexpr TTerm P224Terms[] = {
    {1, T_(6, 5, 4, 3, 2, 1, 0)},          {1, T_(10, 9, 8, 7, -1, -1, -1)},
    {1, T_(-1, 13, 12, 11, -1, -1, -1)},   {-1, T_(13, 12, 11, 10, 9, 8, 7)},
    {-1, T_(-1, -1, -1, -1, 13, 12, 11)},
};
// Two P-256 terms have coefficient 2; a larger positive sum only means a larger carry, each unit
// of which costs one pass of the fold loop.
constexpr TTerm P256Terms[] = {
    {1, T_(7, 6, 5, 4, 3, 2, 1, 0)},            {2, T_(15, 14, 13, 12, 11, -1, -1, -1)},
    {2, T_(-1, 15, 14, 13, 12, -1, -1, -1)},    {1, T_(15, 14, -1, -1, -1, 10, 9, 8)},
    {1, T_(8, 13, 15, 14, 13, 11, 10, 9)},      {-1, T_(10, 8, -1, -1, -1, 13, 12, 11)},
    {-1, T_(11, 9, -1, -1, 15, 14, 13, 12)},    {-1, T_(12, -1, 10, 9, 8, 15, 14, 13)},
    {-1, T_(13, -1, 11, 10, 9, -1, 15, 14)},
};
constexpr TTerm P384Terms[] = {
    {1, T_(11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)},
    {2, T_(-1, -1, -1, -1, -1, 23, 22, 21, -1, -1, -1, -1)},
    {1, T_(23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12)},
    {1, T_(20, 19, 18, 17, 16, 15, 14, 13, 12, 23, 22, 21)},
    {1, T_(19, 18, 17, 16, 15, 14, 13, 12, 20, -1, 23, -1)},
    {1, T_(-1, -1, -1, -1, 23, 22, 21, 20, -1, -1, -1, -1)},
    {1, T_(-1, -1, -1, -1, -1, -1, 23, 22, 21, -1, -1, 20)},
    {-1, T_(22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 23)},
    {-1, T_(-1, -1, -1, -1, -1, -1, -1, 23, 22, 21, 20, -1)},
    {-1, T_(-1, -1, -1, -1, -1, -1, -1, 23, 23, -1, -1, -1)},
};
#undef T_

// Pairs a word count K with the WordReduce instance built for that same k; FastPath and FormMulMod
// size their loops and results by K.
struct TPrimeForm {
    uint32_t K;
    void (*Reduce)(const uint32_t* c, const uint32_t* p, uint32_t* out);
};
// Each instance's third template argument must equal its term table's length, since WordReduce
// loops over exactly that many terms, and K must equal its first argument.
constexpr TPrimeForm P192Form{6, WordReduce<6, P192Terms, 4>}, P224Form{7, WordReduce<7, P224Terms, 5>},
    P256Form{8, WordReduce<8, P256Terms, 9>}, P384Form{12, WordReduce<12, P384Terms, 10>};

// X := |X| reduced by the word sums into k limbs, then P - r for a negative X.
void FastPath(PMPInteger& X, PMPInteger P, const TPrimeForm& f) {
    uint32_t k = f.K;
    // c starts zeroed so limbs above X's significant ones count as zero; pw and out are wholly
    // written before use.
    uint32_t c[24] = {}, pw[12], out[12];
    // Only the low 2k limbs of |X| are read, bounded by c's 24 words; FormReduce sends here only
    // values of at most 64k bits, so nothing above is dropped.
    uint32_t n = std::min<uint32_t>(SigLimbs(X), 2 * k);
    for (uint32_t i = 0; i < n; ++i) c[i] = LE(X, i);
    for (uint32_t i = 0; i < k; ++i) pw[i] = LE(P, i);
    f.Reduce(c, pw, out);
    bool zero = true;
    for (uint32_t i = 0; i < k; ++i) zero = zero && out[i] == 0;
    // For negative X the residue of |X| is r, so X itself reduces to P - r; r = 0 stays 0 rather
    // than becoming P.
    if (X->Sign < 0 && !zero) {
        int64_t b = 0;
        for (uint32_t i = 0; i < k; ++i) {
            int64_t d = int64_t(pw[i]) - out[i] + b;
            out[i] = uint32_t(d);
            b = d >> 32;
        }
    }
    // The result always holds exactly k limbs, X's storage grown or shrunk to fit.
    if (X->Size != k) MPRealloc(X, k);
    for (uint32_t i = 0; i < k; ++i) LE(X, i) = out[i];
    // The result is never negative, so Sign is 1 unless every word is zero.
    X->Sign = zero ? 0 : 1;
    // Clears the stack copies of the value; pw holds only the prime and is left as it is.
    Wipe(c, sizeof c);
    Wipe(out, sizeof out);
}

// Picks a reduction by size: wider than 64k bits goes to the general MPMod, non-negative values of
// at most 32k bits only need P subtracted, and the rest (negative, or between 32k and 64k bits)
// take FastPath's word sums.
void FormReduce(PMPInteger& X, PMPInteger P, const TPrimeForm& f) {
    uint32_t k = f.K;
    // A record with fewer than k limbs allocated is returned unchanged.
    if (X->Size < k) return;
    uint32_t bits = MPMSB(X);
    if (bits > 64 * k) {
        MPMod(X, P);
        // MPMod's result may be narrower; it is kept at no fewer than k limbs, as the other paths
        // leave it.
        if (X->Size < k) MPRealloc(X, k);
        return;
    }
    if (bits <= 32 * k && X->Sign >= 0) {
        while (MPCompare(X, P) >= 0) MPSub(X, P);
        if (X->Size != k) MPRealloc(X, k);
        return;
    }
    FastPath(X, P, f);
}

// W := U x V reduced, the product formed on the stack.
void FormMulMod(PMPInteger U, PMPInteger V, PMPInteger P, PMPInteger& W, const TPrimeForm& f) {
    uint32_t k = f.K;
    uint32_t nu = SigLimbs(U), nv = SigLimbs(V);
    // A wider operand could make a product longer than c's 2k words, so it takes the general
    // product followed by FormReduce.
    if (nu > k || nv > k) {
        MPMul2(U, V, W);
        FormReduce(W, P, f);
        return;
    }
    // a and b start zeroed so limbs above each operand's significant ones, and the padding limb
    // read when k is odd, count as zero.
    uint32_t a[12] = {}, b[12] = {}, c[24] = {}, pw[12], out[12];
    for (uint32_t i = 0; i < nu; ++i) a[i] = LE(U, i);
    for (uint32_t i = 0; i < nv; ++i) b[i] = LE(V, i);
    for (uint32_t i = 0; i < k; ++i) pw[i] = LE(P, i);
    {
        // the product on 64-bit words (k is at most 12 limbs)
        uint64_t a64[6], b64[6], r64[12] = {};
        // Example: k = 7 gives w = 4, so a64 packs a[0..7] with a[7] a zero pad, and the product
        // fills r64[0..7], of which only the low 14 halves can be non-zero.
        uint32_t w = (k + 1) / 2;
        for (uint32_t i = 0; i < w; ++i) {
            a64[i] = uint64_t(a[2 * i]) | uint64_t(a[2 * i + 1]) << 32;
            b64[i] = uint64_t(b[2 * i]) | uint64_t(b[2 * i + 1]) << 32;
        }
        for (uint32_t i = 0; i < w; ++i) {
            unsigned __int128 cc = 0;
            for (uint32_t j = 0; j < w; ++j) {
                // Row i adds a64[i] times every b64[j] into r64 at i + j; a 64 by 64 product plus
                // two 64-bit words always fits in 128 bits.
                cc += (unsigned __int128)a64[i] * b64[j] + r64[i + j];
                r64[i + j] = uint64_t(cc);
                cc >>= 64;
            }
            // The row's final carry lands in a word no earlier row has written, so it is stored
            // rather than added.
            r64[i + w] = uint64_t(cc);
        }
        // Splits the 64-bit product words back into the 2k 32-bit limbs that Reduce reads.
        for (uint32_t i = 0; i < 2 * k; ++i) c[i] = uint32_t(r64[i / 2] >> (32 * (i % 2)));
        Wipe(a64, sizeof a64);
        Wipe(b64, sizeof b64);
        Wipe(r64, sizeof r64);
    }
    f.Reduce(c, pw, out);
    bool zero = true;
    for (uint32_t i = 0; i < k; ++i) zero = zero && out[i] == 0;
    // Only magnitudes were multiplied, so a negative product reduces to P - r; a zero operand has
    // Sign 0, making the sign product 0 and leaving r as it is.
    if (U->Sign * V->Sign < 0 && !zero) {
        int64_t bw = 0;
        for (uint32_t i = 0; i < k; ++i) {
            int64_t d = int64_t(pw[i]) - out[i] + bw;
            out[i] = uint32_t(d);
            bw = d >> 32;
        }
    }
    // W may be nil or of another size; it is given exactly k limbs before the words are written.
    if (!W || W->Size != k) MPRealloc(W, k);
    for (uint32_t i = 0; i < k; ++i) LE(W, i) = out[i];
    W->Sign = zero ? 0 : 1;
    Wipe(a, sizeof a);
    Wipe(b, sizeof b);
    Wipe(c, sizeof c);
    Wipe(out, sizeof out);
}

}  // namespace

namespace detail {

bool IsNISTPrime(int Which, PMPInteger P) {
    static const uint32_t* const primes[] = {P192_P, P224_P, P256_P, P384_P, P521_P};
    static const uint32_t sizes[] = {6, 7, 8, 12, 17};
    // An out-of-range Which, a nil record and zero or negative values give false before any table
    // is read.
    if (Which < 0 || Which > 4 || !P || P->Sign <= 0) return false;
    uint32_t k = sizes[Which];
    // A value with a different number of significant limbs cannot match; the tables run most
    // significant word first, hence limb k - 1 - i against entry i.
    if (SigLimbs(P) != k) return false;
    for (uint32_t i = 0; i < k; ++i)
        if (LE(P, k - 1 - i) != primes[Which][i]) return false;
    return true;
}

}  // namespace detail

// Each entry point binds the shared FormReduce to one prime's word count and term table.
void P192Reduce(PMPInteger& X, PMPInteger P) { FormReduce(X, P, P192Form); }
void P224Reduce(PMPInteger& X, PMPInteger P) { FormReduce(X, P, P224Form); }
void P256Reduce(PMPInteger& X, PMPInteger P) { FormReduce(X, P, P256Form); }
void P384Reduce(PMPInteger& X, PMPInteger P) { FormReduce(X, P, P384Form); }

void P521Reduce(PMPInteger& X, PMPInteger P) {
    // P = 2^521 - 1: the high part folds onto the low part.
    uint32_t bits = MPMSB(X);
    // Negative and very wide values take the general MPMod, the result padded to at least 17
    // limbs.
    if (X->Sign < 0 || bits >= 1043) {
        MPMod(X, P);
        if (X->Size < 17) MPRealloc(X, 17);
        return;
    }
    // With fewer than 17 limbs allocated X is returned unchanged.
    if (X->Size < 17) return;
    // hi takes X's bits from 521 up, lo the bits below: limbs 0 to 15 and the low 9 bits of limb
    // 16 (16 x 32 + 9 = 521).
    TNum hi = TNum::Copy(X);
    MPShr(hi.P, 521);
    TNum lo = TNum::Copy(X);
    for (uint32_t i = 17; i < lo.P->Size; ++i) LE(lo.P, i) = 0;
    LE(lo.P, 16) &= 0x1FF;
    TNum r = lo + hi;
    // A sum can again pass 521 bits; each pass folds its top bits down once more. Example: r =
    // 2^521 + 5 gives h = 1 and low part 5, so r becomes 6.
    while (MPMSB(r.P) > 521) {
        TNum h = Shr(r, 521);
        for (uint32_t i = 17; i < r.P->Size; ++i) LE(r.P, i) = 0;
        LE(r.P, 16) &= 0x1FF;
        r = r + h;
    }
    // r now has at most 521 bits, so it is at most P and one subtraction is enough; r = P becomes
    // zero.
    if (MPCompare(r.P, P) >= 0) MPSub(r.P, P);
    int32_t sign = MPMSB(r.P) ? 1 : 0;
    MPRealloc(r.P, 17);
    r.P->Sign = sign;
    // X takes r's record through Release, and the record X held before is freed afterwards.
    PMPInteger old = X;
    X = r.Release();
    MPDealloc(old);
}

// Only P-192, P-224 and P-256 have multiply-reduce entry points; BuildCurve gets nullptr for P-384
// and P-521.
void P192MulMod(PMPInteger U, PMPInteger V, PMPInteger P, PMPInteger& W) { FormMulMod(U, V, P, W, P192Form); }
void P224MulMod(PMPInteger U, PMPInteger V, PMPInteger P, PMPInteger& W) { FormMulMod(U, V, P, W, P224Form); }
void P256MulMod(PMPInteger U, PMPInteger V, PMPInteger P, PMPInteger& W) { FormMulMod(U, V, P, W, P256Form); }

namespace detail {

void BuildCurve(TECCurve& Curve, const uint32_t* P, const uint32_t* B, const uint32_t* N, const uint32_t* Gx,
                const uint32_t* Gy, uint32_t Words, bool AAsMinus3, TECReduceProc Reduce, TECMulModProc MulMod) {
    // Frees whatever records Curve held before filling it.
    ECDeallocCurve(Curve);
    Curve.P = MPIntFromWords(P, Words);
    Curve.N = MPIntFromWords(N, Words);
    // The cofactor is 1 for every curve built here.
    Curve.H = MPIntFromInt(1);
    Curve.A = MPIntFromInt(-3);
    // With AAsMinus3 false A becomes -3 reduced modulo P; with true it keeps the value -3.
    if (!AAsMinus3) MPMod(Curve.A, Curve.P);
    Curve.B = MPIntFromWords(B, Words);
    Curve.G.X = MPIntFromWords(Gx, Words);
    Curve.G.Y = MPIntFromWords(Gy, Words);
    // Reduce and MulMod may be nullptr and are stored as given.
    Curve.ReduceProc = Reduce;
    Curve.MulModProc = MulMod;
}

bool MatchCurve(TECCurve& Curve, void (*Build)(TECCurve&), bool Adopt) {
    // The named curve is built into a local record that is freed on every exit, including when
    // Build or the comparison throws.
    TECCurve named;
    bool result = false;
    try {
        Build(named);
        // Only a Curve whose prime is set and equal to the named one is compared; any other gives
        // false without touching Curve.
        if (Curve.P && MPCompare(named.P, Curve.P) == 0) {
            // The reduction routine is taken as soon as the primes agree, whatever the full
            // comparison then returns; MulModProc is never copied.
            if (Adopt) Curve.ReduceProc = named.ReduceProc;
            result = ECCurvesEqual(Curve, named);
        }
    } catch (...) {
        ECDeallocCurve(named);
        throw;
    }
    ECDeallocCurve(named);
    return result;
}

}  // namespace detail

// Expands to ECCurveName, built from the tables Name_P, Name_B, Name_N, Name_Gx and Name_Gy.
#define MP_CURVE(Name, Words, Minus3, Reduce, MulMod)                                                          \
    void ECCurve##Name(TECCurve& Curve) {                                                                      \
        BuildCurve(Curve, Name##_P, Name##_B, Name##_N, Name##_Gx, Name##_Gy, Words, Minus3, Reduce, MulMod); \
    }

// All five NIST curves pass false, so A is stored reduced; P-384 and P-521 get no multiply-reduce
// routine.
MP_CURVE(P192, 6, false, P192Reduce, P192MulMod)
MP_CURVE(P224, 7, false, P224Reduce, P224MulMod)
MP_CURVE(P256, 8, false, P256Reduce, P256MulMod)
MP_CURVE(P384, 12, false, P384Reduce, nullptr)
MP_CURVE(P521, 17, false, P521Reduce, nullptr)

bool ECIsCurveP224(const TECCurve& Curve) { return MatchCurve(const_cast<TECCurve&>(Curve), ECCurveP224, false); }
// With Adopt false MatchCurve writes nothing to Curve, so the cast only lets the const record
// reach the shared routine.
bool ECIsCurveP384(const TECCurve& Curve) { return MatchCurve(const_cast<TECCurve&>(Curve), ECCurveP384, false); }
bool ECIsCurveP521(const TECCurve& Curve) { return MatchCurve(const_cast<TECCurve&>(Curve), ECCurveP521, false); }
// The match forms may set Curve.ReduceProc, so they take a mutable record.
bool ECMatchCurveP224(TECCurve& Curve) { return MatchCurve(Curve, ECCurveP224, true); }
bool ECMatchCurveP384(TECCurve& Curve) { return MatchCurve(Curve, ECCurveP384, true); }
bool ECMatchCurveP521(TECCurve& Curve) { return MatchCurve(Curve, ECCurveP521, true); }

}  // namespace mpint
