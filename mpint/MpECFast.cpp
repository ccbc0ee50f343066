// The fast curves' dispatch: which of the fixed-size curves (MpECFastCurve.h,
// one file each) a curve record is, and the digit recodings they share.
#include <iterator>

#include "mpint/MpECFastCurve.h"

namespace mpint {

namespace ecfast {

// Signed digits of |K| in [-2^(w-1), 2^(w-1)], least significant first:
// |K| = sum d_i 2^(w i) for w = width.
void Recode(PMPInteger K, uint32_t windows, uint32_t width, std::vector<int32_t>& digits) {
    digits.assign(windows, 0);
    // K's words, one to spare above the last window
    const uint32_t n = K->Size, words = (windows * width + 63) / 64 + 1;
    u64 small[12] = {};
    std::vector<u64> large;
    u64* w = small;
    if (words > 12) {
        large.assign(words, 0);
        w = large.data();
    }
    for (uint32_t i = 0; i < n && i / 2 < words; ++i) w[i / 2] |= u64(K->Limbs[n - 1 - i]) << (32 * (i % 2));
    const u64 mask = (u64(1) << width) - 1;
    const uint32_t half = 1u << (width - 1);
    uint32_t carry = 0;
    for (uint32_t i = 0; i < windows; ++i) {
        const uint32_t bit = i * width, at = bit / 64, sh = bit % 64;
        u64 bits = w[at] >> sh;
        if (sh + width > 64) bits |= w[at + 1] << (64 - sh);  // by position only
        uint32_t v = uint32_t(bits & mask) + carry;  // 0..2^w
        carry = (half - v) >> 31;                    // 1 when v > 2^(w-1)
        digits[i] = int32_t(v) - int32_t(carry << width);
    }
    Wipe(w, sizeof(u64) * words);
}

// Width-W non-adjacent form of |K|, least significant first: every digit is
// zero or odd and below 2^(W - 1) in magnitude, and a non-zero digit is
// followed by at least W - 1 zeros. For public scalars: its length and
// pattern follow the value.
void PublicDigits(PMPInteger K, uint32_t W, std::vector<int32_t>& digits) {
    digits.clear();
    const uint32_t n = SigLimbs(K);
    std::vector<uint32_t> k(size_t(n) + 1, 0);
    for (uint32_t i = 0; i < n; ++i) k[i] = LE(K, i);
    const int32_t full = 1 << W, half = 1 << (W - 1);
    auto nonZero = [&] {
        for (uint32_t x : k)
            if (x) return true;
        return false;
    };
    while (nonZero()) {
        int32_t d = 0;
        if (k[0] & 1) {
            d = int32_t(k[0] & uint32_t(full - 1));
            if (d >= half) d -= full;
            // k -= d, which clears the low W bits
            uint64_t c = d > 0 ? uint64_t(d) : 0, a = d < 0 ? uint64_t(-d) : 0;
            for (size_t i = 0; i < k.size() && (c || a); ++i) {
                uint64_t v = uint64_t(k[i]) + a - c;
                k[i] = uint32_t(v);
                a = (v >> 32) == 1 ? 1 : 0;        // carry out of an addition
                c = (v >> 32) > 1 ? 1 : 0;         // borrow out of a subtraction
            }
        }
        digits.push_back(d);
        for (size_t i = 0; i < k.size(); ++i) k[i] = k[i] >> 1 | (i + 1 < k.size() ? k[i + 1] << 31 : 0);
    }
}

}  // namespace ecfast

namespace {

using namespace detail;
using namespace ecfast;

// 0..4 for a curve whose record carries the reduction routine of the
// P-192, P-224, P-256, P-384 or P-521 prime and has that prime; else -1.
int FastCurveIndex(const TECCurve& Curve) {
    int which = -1;
    if (Curve.ReduceProc == P192Reduce) which = 0;
    else if (Curve.ReduceProc == P224Reduce) which = 1;
    else if (Curve.ReduceProc == P256Reduce) which = 2;
    else if (Curve.ReduceProc == P384Reduce) which = 3;
    else if (Curve.ReduceProc == P521Reduce) which = 4;
    if (which < 0 || !Curve.P || !IsNISTPrime(which, Curve.P)) return -1;
    return which;
}

// Whether A's words are those of P - 3 (the usual record of a = -3).
bool IsMinusThree(PMPInteger A, PMPInteger P) {
    const uint32_t k = SigLimbs(P);
    if (A->Sign <= 0 || SigLimbs(A) != k) return false;
    uint32_t borrow = 3;
    for (uint32_t i = 0; i < k; ++i) {
        const uint32_t p = LE(P, i);
        if (LE(A, i) != p - borrow) return false;
        borrow = p < borrow ? 1 : 0;
    }
    return true;
}

// The fast curve index (as FastCurveIndex) of a curve whose a is -3, else -1.
int FastCurveWithMinusThree(const TECCurve& Curve) {
    const int which = FastCurveIndex(Curve);
    if (which < 0 || !Curve.A) return -1;
    if (!IsMinusThree(Curve.A, Curve.P)) {  // the doubling takes a = -3
        TNum a = Mod(TNum::Copy(Curve.A), Curve.P), pm3 = TNum::Copy(Curve.P);
        MPSubWord(pm3.P, 3);
        if (MPCompare(a.P, pm3.P) != 0) return -1;
    }
    return which;
}

// By FastCurveIndex.
const TFastCurve* const Curves[] = {&FastP192, &FastP224, &FastP256, &FastP384, &FastP521};

}  // namespace

namespace detail {

PMPInteger FastFieldRepeat(int Which, char Op, PMPInteger A, PMPInteger B, uint32_t Times) {
    if (Which < 0 || Which >= int(std::size(Curves))) return nullptr;
    return Curves[Which]->Repeat(Op, A, B, Times);
}

void SetFieldAssemblyEnabled(bool Enabled) {
#if defined(__x86_64__)
    GFieldAssemblyEnabled = Enabled;
#else
    (void)Enabled;
#endif
}

void SetBaseAssemblyEnabled(bool Enabled) {
#if defined(__x86_64__)
    GBaseAssemblyEnabled = Enabled;
#else
    (void)Enabled;
#endif
}

bool FastInvModOrder(PMPInteger X, const TECCurve& Curve, PMPInteger& R) {
    const int which = FastCurveIndex(Curve);
    return which >= 0 && Curves[which]->InvOrder(X, Curve.N, R);
}

bool FastScalarMul(const TECPoint& Point, PMPInteger K, const TECCurve& Curve, TECPoint& R) {
    return FastScalarMul2(Point, K, nullptr, nullptr, Curve, R);
}

bool FastScalarMul2(const TECPoint& Point, PMPInteger K, const TECPoint* Point2, PMPInteger K2, const TECCurve& Curve,
                    TECPoint& R) {
    const int which = FastCurveWithMinusThree(Curve);
    if (which < 0 || !Point.X || !Point.Y) return false;
    if (Point2 && (!Point2->X || !Point2->Y)) return false;
    return Curves[which]->Mul(Point, K, Point2, K2, Curve, R);
}

int FastIsOnCurve(const TECPoint& Point, const TECCurve& Curve) {
    const int which = FastCurveWithMinusThree(Curve);
    if (which < 0 || !Point.X || !Point.Y || !Curve.B) return -1;
    return Curves[which]->IsOnCurve(Point, Curve);
}

}  // namespace detail

}  // namespace mpint
