/*
 * Implements signed big integers held in TAxIntRecord: a sign flag (0 negative, 1 otherwise), a
 * byte buffer with the least significant byte first, a used Length and a Capacity. Each operation
 * copies its operands through MagOf into trimmed magnitude vectors and works on them with the
 * unsigned Mag helpers. Put then writes the result back, growing the buffer and storing zero as
 * positive; because the operands were copied first, the result record may also be an operand.
 * TAxBigInt wraps one record with a byte precision and adds byte I/O, modular power and inverse,
 * and prime generation.
 */
#include "auxcipher/AxBigInt.h"

#include <algorithm>
#include <cstring>

#include "auxcipher/AxErrors.h"
#include "auxcipher/AxRandom.h"

namespace auxcipher {

namespace {

using TMag = TAxBytes;  // magnitude, least significant byte first, trimmed

[[noreturn]] void Fail(const char* text) { throw EAxError(text); }

// Every read of a record passes here. A record fresh from AxIntInit or ClearNumber has Length 0
// and raises "No Number" until a value is stored in it.
void Check(const TAxIntRecord& r) {
    if (r.Buffer.empty() || r.Capacity <= 0) Fail("Buffer not assigned");
    if (r.Length <= 0) Fail("No Number");
}

// Drops high zero bytes but always keeps one, so zero is always the single byte 0; MagZero and the
// size test in MagCompare rely on this form.
void TrimMag(TMag& m) {
    while (m.size() > 1 && m.back() == 0) m.pop_back();
    if (m.empty()) m.push_back(0);
}

bool MagZero(const TMag& m) { return m.size() == 1 && m[0] == 0; }

TMag MagOf(const TAxIntRecord& r) {
    Check(r);
    TMag m(r.Buffer.begin(), r.Buffer.begin() + r.Length);
    TrimMag(m);
    return m;
}

// Only ever enlarges the buffer: the used bytes move into a zero-filled buffer of the new size,
// and a Capacity that is already large enough leaves the buffer untouched.
void Grow(TAxIntRecord& r, int32_t size) {
    if (r.Capacity >= size) return;
    TAxBytes bigger(static_cast<size_t>(size), 0);
    std::copy(r.Buffer.begin(), r.Buffer.begin() + std::min<int32_t>(r.Length, r.Capacity), bigger.begin());
    r.Buffer.swap(bigger);
    r.Capacity = size;
}

// Stores a magnitude with a sign; zero is always positive.
void Put(TAxIntRecord& r, const TMag& m, bool negative) {
    // The tail past the new length is zeroed, so no bytes of a longer earlier value stay in the
    // buffer.
    const int32_t n = static_cast<int32_t>(m.size());
    Grow(r, n);
    std::copy(m.begin(), m.end(), r.Buffer.begin());
    std::fill(r.Buffer.begin() + n, r.Buffer.end(), 0);
    r.Length = n;
    AxIntTrim(r);
    r.Sign = negative && !MagZero(m) ? 0 : 1;
}

int MagCompare(const TMag& a, const TMag& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

// One spare byte takes the final carry: {0xFF} + {0x01} leaves carry 0x100, which gives {0x00,
// 0x01}, i.e. 256.
TMag MagAdd(const TMag& a, const TMag& b) {
    const TMag& longer = a.size() >= b.size() ? a : b;
    const TMag& shorter = a.size() >= b.size() ? b : a;
    TMag r(longer.size() + 1, 0);
    unsigned carry = 0;
    for (size_t i = 0; i < longer.size(); ++i) {
        carry += longer[i] + (i < shorter.size() ? shorter[i] : 0);
        r[i] = uint8_t(carry);
        carry >>= 8;
    }
    r[longer.size()] = uint8_t(carry);
    TrimMag(r);
    return r;
}

// a - b; "Subtraction error" when b > a.
TMag MagSub(const TMag& a, const TMag& b) {
    // Because both inputs are trimmed, a longer nonzero b is larger than a; equal lengths with b >
    // a are caught by the borrow left after the loop.
    if (b.size() > a.size() && !MagZero(b)) Fail("Subtraction error");
    TMag r(a.size(), 0);
    int borrow = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        int v = int(a[i]) - (i < b.size() ? b[i] : 0) - borrow;
        borrow = v < 0;
        r[i] = uint8_t(v + (borrow ? 256 : 0));
    }
    if (borrow) Fail("Subtraction error");
    TrimMag(r);
    return r;
}

// Schoolbook product. a.size() + b.size() bytes always hold the result, and each step fits 16
// bits, since 255*255 + 255 + 255 = 65535.
TMag MagMul(const TMag& a, const TMag& b) {
    if (MagZero(a) || MagZero(b)) return TMag(1, 0);
    TMag r(a.size() + b.size(), 0);
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned carry = 0;
        const unsigned ai = a[i];
        if (!ai) continue;
        for (size_t j = 0; j < b.size(); ++j) {
            carry += ai * b[j] + r[i + j];
            r[i + j] = uint8_t(carry);
            carry >>= 8;
        }
        for (size_t k = i + b.size(); carry; ++k) {
            carry += r[k];
            r[k] = uint8_t(carry);
            carry >>= 8;
        }
    }
    TrimMag(r);
    return r;
}

// Example: {0x81} shifted by 1 bit gives v = 0x102, so r = {0x02, 0x01}, which is 0x102.
TMag MagShl(const TMag& a, uint32_t bits) {
    const size_t bytes = bits / 8, s = bits % 8;
    TMag r(a.size() + bytes + 1, 0);
    for (size_t i = 0; i < a.size(); ++i) {
        const unsigned v = unsigned(a[i]) << s;
        r[i + bytes] |= uint8_t(v);
        r[i + bytes + 1] |= uint8_t(v >> 8);
    }
    TrimMag(r);
    return r;
}

TMag MagShr(const TMag& a, uint32_t bits) {
    const size_t bytes = bits / 8, s = bits % 8;
    if (bytes >= a.size()) return TMag(1, 0);
    TMag r(a.size() - bytes, 0);
    for (size_t i = 0; i < r.size(); ++i) {
        unsigned v = a[i + bytes] >> s;
        if (s && i + bytes + 1 < a.size()) v |= unsigned(a[i + bytes + 1]) << (8 - s);
        r[i] = uint8_t(v);
    }
    TrimMag(r);
    return r;
}

// Divides from the most significant byte down; rem stays below b, so cur stays below 65536.
// Example: {0x05, 0x01} (261) by 10: cur 1 gives q[1] 0 and rem 1, then cur 261 gives q[0] 26 and
// rem 1.
void MagDivByte(const TMag& a, uint8_t b, TMag& q, unsigned& rem) {
    if (b == 0) Fail("Division by zero");
    q.assign(a.size(), 0);
    rem = 0;
    for (size_t i = a.size(); i-- > 0;) {
        const unsigned cur = rem * 256 + a[i];
        q[i] = uint8_t(cur / b);
        rem = cur % b;
    }
    TrimMag(q);
}

// Long division with a normalised divisor; each quotient byte is estimated
// from the top two bytes of the running remainder and corrected.
void MagDivMod(const TMag& a, const TMag& b, TMag& q, TMag& r) {
    // The shortcuts cover a zero dividend, a divisor of 1, a dividend smaller than the divisor and
    // one-byte divisors. The long division therefore only sees a >= b with at least two divisor
    // bytes, which it needs to read v[n - 2].
    if (MagZero(b)) Fail("Division by zero");
    if (MagZero(a)) {
        q.assign(1, 0);
        r.assign(1, 0);
        return;
    }
    if (b.size() == 1 && b[0] == 1) {
        q = a;
        r.assign(1, 0);
        return;
    }
    if (MagCompare(a, b) < 0) {
        q.assign(1, 0);
        r = a;
        return;
    }
    if (b.size() == 1) {
        unsigned rem;
        MagDivByte(a, b[0], q, rem);
        r.assign(1, uint8_t(rem));
        return;
    }
    // Normalises by shifting both values until the divisor's top byte reaches at least 128; a top
    // byte 0x10 needs shift 3. The quotient is unchanged, and the remainder is shifted back at the
    // end.
    uint32_t shift = 0;
    while ((unsigned(b.back()) << shift) < 128) ++shift;
    TMag v = MagShl(b, shift);
    TMag u = MagShl(a, shift);
    const size_t n = v.size();
    if (v[n - 1] == 0) Fail("Factor is zero");
    // The extra high byte supplies u[j + n] for the top quotient digit; m + 1 is the number of
    // quotient bytes.
    u.resize(std::max(u.size(), a.size()) + 1, 0);
    const size_t m = u.size() - n - 1;
    q.assign(m + 1, 0);
    for (size_t j = m + 1; j-- > 0;) {
        // Estimates the quotient byte from the top two bytes of the remainder window. The loop
        // then lowers it while the check against the second divisor byte shows it too large,
        // stopping once rhat no longer fits in a byte.
        const unsigned num = unsigned(u[j + n]) * 256 + u[j + n - 1];
        unsigned qhat = num / v[n - 1];
        unsigned rhat = num % v[n - 1];
        while (qhat > 255 || qhat * v[n - 2] > rhat * 256 + u[j + n - 2]) {
            --qhat;
            rhat += v[n - 1];
            if (rhat > 255) break;
        }
        int borrow = 0;
        unsigned carry = 0;
        // Subtracts qhat * v from the window u[j .. j + n], keeping the product carry and the
        // borrow separately.
        for (size_t i = 0; i < n; ++i) {
            carry += qhat * v[i];
            int t = int(u[i + j]) - int(carry & 0xFF) - borrow;
            carry >>= 8;
            borrow = t < 0;
            u[i + j] = uint8_t(t + (borrow ? 256 : 0));
        }
        int t = int(u[j + n]) - int(carry) - borrow;
        borrow = t < 0;
        u[j + n] = uint8_t(t + (borrow ? 256 : 0));
        // A negative result means qhat was too large, so it is decremented once and v is added
        // back; the carry out of that addition cancels the borrow in u[j + n].
        if (borrow) {
            if (qhat == 0) Fail("Quotient process error");
            --qhat;
            unsigned c = 0;
            for (size_t i = 0; i < n; ++i) {
                c += unsigned(u[i + j]) + v[i];
                u[i + j] = uint8_t(c);
                c >>= 8;
            }
            u[j + n] = uint8_t(u[j + n] + c);
        }
        q[j] = uint8_t(qhat);
    }
    TrimMag(q);
    // The remainder is the low n bytes of u, shifted right by the normalisation shift.
    u.resize(n);
    TrimMag(u);
    r = MagShr(u, shift);
}

TMag MagMod(const TMag& a, const TMag& m) {
    TMag q, r;
    MagDivMod(a, m, q, r);
    return r;
}

// Left-to-right square-and-multiply from the most significant exponent byte, reducing after every
// product; leading zero bits only square 1. Example: exponent {0x05} ends in bits 1, 0, 1, giving
// base, then base^2, then base^5.
TMag MagPowMod(const TMag& base, const TMag& exponentBytes, const TMag& modulus) {
    TMag result(1, 1);
    for (size_t i = exponentBytes.size(); i-- > 0;) {
        for (int bit = 7; bit >= 0; --bit) {
            result = MagMod(MagMul(result, result), modulus);
            if ((exponentBytes[i] >> bit) & 1) result = MagMod(MagMul(result, base), modulus);
        }
    }
    return result;
}

}  // namespace

// ---- records --------------------------------------------------------------

void AxIntInit(TAxIntRecord& r, int32_t precision) {
    // Precision is a byte count and becomes 64 when below 1; Length 0 marks the record as not yet
    // holding a number.
    if (precision < 1) precision = 64;
    r.Sign = 1;
    r.Length = 0;
    r.Capacity = precision;
    r.Buffer.assign(static_cast<size_t>(precision), 0);
}

// Writes the bytes least significant first and at least one byte, so 0 becomes {0} and 0x1234
// becomes {0x34, 0x12}.
void AxIntSetSmall(TAxIntRecord& r, uint32_t value) {
    TMag m;
    do {
        m.push_back(uint8_t(value));
        value >>= 8;
    } while (value);
    Put(r, m, false);
}

void AxIntTrim(TAxIntRecord& r) {
    if (r.Buffer.empty()) Fail("Buffer not assigned");
    while (r.Length > 1 && r.Buffer[static_cast<size_t>(r.Length - 1)] == 0) --r.Length;
}

bool AxIntIsZero(const TAxIntRecord& r) { return MagZero(MagOf(r)); }
bool AxIntIsOne(const TAxIntRecord& r) {
    const TMag m = MagOf(r);
    return r.Sign == 1 && m.size() == 1 && m[0] == 1;
}
bool AxIntIsOdd(const TAxIntRecord& r) {
    Check(r);
    return r.Buffer[0] & 1;
}
bool AxIntIsEven(const TAxIntRecord& r) { return !AxIntIsOdd(r); }

int AxIntCompare(const TAxIntRecord& a, const TAxIntRecord& b) {
    const TMag ma = MagOf(a), mb = MagOf(b);
    const bool na = a.Sign == 0 && !MagZero(ma), nb = b.Sign == 0 && !MagZero(mb);
    if (na != nb) return na ? -1 : 1;
    return MagCompare(ma, mb);
}

// Equal signs add the magnitudes. Otherwise the smaller magnitude is subtracted from the larger
// and the result takes that operand's sign: 5 + (-7) gives 7 - 5 = 2 with b's sign, so -2.
void AxIntAdd(const TAxIntRecord& a, const TAxIntRecord& b, TAxIntRecord& result) {
    const TMag ma = MagOf(a), mb = MagOf(b);
    const bool na = a.Sign == 0, nb = b.Sign == 0;
    if (na == nb) {
        Put(result, MagAdd(ma, mb), na);
    } else if (MagCompare(ma, mb) >= 0) {
        Put(result, MagSub(ma, mb), na);
    } else {
        Put(result, MagSub(mb, ma), nb);
    }
}

void AxIntSubtract(const TAxIntRecord& a, const TAxIntRecord& b, TAxIntRecord& result) {
    TAxIntRecord negB;
    negB.Sign = b.Sign ? 0 : 1;
    negB.Length = b.Length;
    negB.Capacity = b.Capacity;
    negB.Buffer = b.Buffer;
    AxIntAdd(a, negB, result);
}

// Ignores both signs and stores a non-negative |a| - |b|; raises "Subtraction error" when |b| >
// |a|.
void AxIntSubtractMagnitude(const TAxIntRecord& a, const TAxIntRecord& b, TAxIntRecord& result) {
    Put(result, MagSub(MagOf(a), MagOf(b)), false);
}

void AxIntMultiply(const TAxIntRecord& a, const TAxIntRecord& b, TAxIntRecord& result) {
    const bool negative = (a.Sign == 0) != (b.Sign == 0);
    Put(result, MagMul(MagOf(a), MagOf(b)), negative);
}

void AxIntMultiplyByte(const TAxIntRecord& a, uint8_t b, TAxIntRecord& result) {
    Put(result, MagMul(MagOf(a), TMag(1, b)), a.Sign == 0);
}

// The quotient takes a's sign, while the remainder is a bare magnitude; b = 0 raises "Division by
// zero".
void AxIntDivideByte(const TAxIntRecord& a, uint8_t b, TAxIntRecord& quotient, uint8_t& remainder) {
    TMag q;
    unsigned rem = 0;
    const bool negative = a.Sign == 0;
    MagDivByte(MagOf(a), b, q, rem);
    Put(quotient, q, negative);
    remainder = uint8_t(rem);
}

// Truncating division: the quotient is negative when the signs differ, and the remainder takes the
// dividend's sign, so -7 by 2 gives -3 and -1.
void AxIntDivide(const TAxIntRecord& a, const TAxIntRecord& b, TAxIntRecord& quotient,
                 TAxIntRecord& remainder) {
    TMag q, r;
    const bool na = a.Sign == 0, nb = b.Sign == 0;
    MagDivMod(MagOf(a), MagOf(b), q, r);
    Put(quotient, q, na != nb);
    Put(remainder, r, na);
}

void AxIntModulo(const TAxIntRecord& a, const TAxIntRecord& b, TAxIntRecord& remainder) {
    TAxIntRecord q;
    AxIntInit(q, 1);
    AxIntDivide(a, b, q, remainder);
}

void AxIntAddSmall(TAxIntRecord& r, uint8_t v) {
    TAxIntRecord s;
    AxIntInit(s, 1);
    AxIntSetSmall(s, v);
    AxIntAdd(r, s, r);
}

void AxIntSubtractSmall(TAxIntRecord& r, uint8_t v) {
    TAxIntRecord s;
    AxIntInit(s, 1);
    AxIntSetSmall(s, v);
    AxIntSubtract(r, s, r);
}

// Both shifts act on the magnitude and keep the sign, so shifting a negative value right rounds
// toward zero: -5 by 1 gives -2.
void AxIntShiftLeft(TAxIntRecord& r, uint32_t bits) { Put(r, MagShl(MagOf(r), bits), r.Sign == 0); }
void AxIntShiftRight(TAxIntRecord& r, uint32_t bits) { Put(r, MagShr(MagOf(r), bits), r.Sign == 0); }

// Sieve of Eratosthenes over 2 to 17989, built once on the first call. Trial division uses the
// first 304 entries, and MakeRandomSmallPrime indexes up to 2063.
const std::vector<uint16_t>& SmallPrimes() {
    static const std::vector<uint16_t> primes = [] {
        std::vector<uint16_t> p;
        std::vector<bool> composite(17990, false);
        for (uint32_t i = 2; i < composite.size(); ++i) {
            if (composite[i]) continue;
            p.push_back(static_cast<uint16_t>(i));
            for (uint32_t j = i * i; j < composite.size(); j += i) composite[j] = true;
        }
        return p;
    }();
    return primes;
}

// Zero, one and negative values are not prime. A value divisible by one of the small primes is
// prime only when the quotient is 1, that is, when it equals that prime.
bool AxIsProbablePrime(const TAxIntRecord& nRec, int iterations, TAxRandomGenerator& generator) {
    const TMag n = MagOf(nRec);
    if (nRec.Sign == 0) return false;
    if (n.size() == 1 && n[0] < 2) return false;
    const auto& primes = SmallPrimes();
    for (size_t i = 0; i < 304; ++i) {
        TMag q;
        unsigned rem = 0;
        // Divisors above 255 go through MagDivMod as a two-byte magnitude, low byte first; only
        // whether the remainder is zero is kept.
        if (primes[i] > 255) {
            TMag r;
            MagDivMod(n, TMag{uint8_t(primes[i]), uint8_t(primes[i] >> 8)}, q, r);
            rem = MagZero(r) ? 0 : 1;
        } else {
            MagDivByte(n, uint8_t(primes[i]), q, rem);
        }
        if (rem == 0) return q.size() == 1 && q[0] == 1;  // n is that small prime
    }
    // Beyond the trial divisors (> 2003): Miller-Rabin.
    const TMag nMinus1 = MagSub(n, TMag(1, 1));
    // Writes n - 1 as d * 2^s by counting low zero bits. n is odd here, because 2 divides every
    // even n, so s >= 1. Example: n - 1 = 12 (binary 1100) gives s = 2 and d = 3.
    uint32_t s = 0;
    while (((nMinus1[s / 8] >> (s % 8)) & 1) == 0) ++s;
    const TMag d = MagShr(nMinus1, s);
    const TMag one(1, 1);
    // Each random base has n.size() / 2 + 1 bytes and is redrawn until 1 < a < n.
    const size_t baseBytes = n.size() / 2 + 1;
    for (int round = 0; round < iterations; ++round) {
        TMag a(baseBytes, 0);
        do {
            generator.RandomBytes(a.data(), a.size());
            a.resize(baseBytes);
            TrimMag(a);
        } while (MagCompare(a, one) <= 0 || MagCompare(a, n) >= 0);
        // Base a passes the round when a^d is 1 or n - 1, or when one of the next s - 1 squarings
        // reaches n - 1. Reaching 1 first, or never reaching n - 1, proves n composite.
        TMag y = MagPowMod(a, d, n);
        if (MagCompare(y, one) == 0 || MagCompare(y, nMinus1) == 0) continue;
        bool witness = true;
        for (uint32_t k = 1; k < s; ++k) {
            y = MagMod(MagMul(y, y), n);
            if (MagCompare(y, nMinus1) == 0) {
                witness = false;
                break;
            }
            if (MagCompare(y, one) == 0) break;
        }
        if (witness) return false;
    }
    return true;
}

// ---- TAxBigInt ------------------------------------------------------------

TAxBigInt::TAxBigInt(int32_t precision) : FPrecision(precision < 1 ? 64 : precision) {
    AxIntInit(FRec, precision);
}

void TAxBigInt::ClearNumber() {
    std::fill(FRec.Buffer.begin(), FRec.Buffer.end(), 0);
    FRec.Length = 0;
    FRec.Sign = 1;
}

// The self check matters because the fill below would wipe the source before the copy.
void TAxBigInt::CopyFrom(const TAxBigInt& other) {
    if (&other == this) return;
    Grow(FRec, other.FRec.Length);
    std::fill(FRec.Buffer.begin(), FRec.Buffer.end(), 0);
    std::copy(other.FRec.Buffer.begin(), other.FRec.Buffer.begin() + other.FRec.Length, FRec.Buffer.begin());
    FRec.Length = other.FRec.Length;
    FRec.Sign = other.FRec.Sign;
}

// Keeps the n least significant bytes, i.e. the value modulo 256^n, with n clamped to 0 .. other's
// Length; 0x123456 with n = 2 gives 0x3456. When other is this object, it only truncates, and n =
// 0 leaves Length 0.
void TAxBigInt::CopyLowBytes(const TAxBigInt& other, int32_t n) {
    if (&other == this) {
        if (n < FRec.Length) {
            std::fill(FRec.Buffer.begin() + std::max(n, 0), FRec.Buffer.end(), 0);
            FRec.Length = std::max(n, 0);
        }
        return;
    }
    n = std::clamp(n, 0, other.FRec.Length);
    Grow(FRec, n);
    std::fill(FRec.Buffer.begin(), FRec.Buffer.end(), 0);
    std::copy(other.FRec.Buffer.begin(), other.FRec.Buffer.begin() + n, FRec.Buffer.begin());
    FRec.Length = n;
    FRec.Sign = other.FRec.Sign;
}

// Reads the bytes least significant first and makes the sign non-negative; high zero bytes stay
// counted in Length until an operation trims them.
void TAxBigInt::LoadBytes(const void* buffer, int32_t n) {
    if (n < 0) n = 0;
    Grow(FRec, n);
    std::fill(FRec.Buffer.begin(), FRec.Buffer.end(), 0);
    if (n) std::memcpy(FRec.Buffer.data(), buffer, static_cast<size_t>(n));
    FRec.Length = n;
    FRec.Sign = 1;
}

int32_t TAxBigInt::StoreBytes(void* buffer, int32_t n) const {
    const int32_t count = std::clamp(std::min(n, FRec.Length), 0, FRec.Length);
    if (count) std::memcpy(buffer, FRec.Buffer.data(), static_cast<size_t>(count));
    return count;
}

void TAxBigInt::AppendByte(uint8_t b) {
    Grow(FRec, FRec.Length + 1);
    FRec.Buffer[static_cast<size_t>(FRec.Length)] = b;
    ++FRec.Length;
}

// Places other's bytes above the current ones, giving value + other * 256^Length. The copy into
// bytes keeps this working when other is this object, since Grow may replace the buffer.
void TAxBigInt::AppendNumber(const TAxBigInt& other) {
    const TAxBytes bytes(other.FRec.Buffer.begin(), other.FRec.Buffer.begin() + other.FRec.Length);
    Grow(FRec, FRec.Length + static_cast<int32_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), FRec.Buffer.begin() + FRec.Length);
    FRec.Length += static_cast<int32_t>(bytes.size());
}

// The index is 1-based from the least significant byte; after trimming, an index outside 1 ..
// Length gives 0.
uint8_t TAxBigInt::ByteAt(int32_t i) {
    Check(FRec);
    AxIntTrim(FRec);
    if (i < 1 || i > FRec.Length) return 0;
    return FRec.Buffer[static_cast<size_t>(i - 1)];
}

void TAxBigInt::ShiftRight(uint32_t bits) { AxIntShiftRight(FRec, bits); }

int TAxBigInt::CompareWith(const TAxBigInt& other) const { return AxIntCompare(FRec, other.FRec); }

void TAxBigInt::MultiplyBy(const TAxBigInt& other) { AxIntMultiply(FRec, other.FRec, FRec); }

void TAxBigInt::SubtractSmall(uint8_t v) { AxIntSubtractSmall(FRec, v); }

// The exponent bytes are used untrimmed and every sign is ignored; high zero bytes of the exponent
// only square 1. The result is non-negative, and a zero modulus raises.
void TAxBigInt::PowMod(const TAxBigInt& exponent, const TAxBigInt& modulus) {
    const TMag base = MagOf(FRec);
    Check(exponent.FRec);
    const TMag e(exponent.FRec.Buffer.begin(), exponent.FRec.Buffer.begin() + exponent.FRec.Length);
    const TMag m = MagOf(modulus.FRec);
    if (MagZero(m)) Fail("Division by zero");
    Put(FRec, MagPowMod(base, e, m), false);
}

// Returns false, leaving the value unchanged, for modulus 1 or when gcd(value, modulus) is not 1.
// A negative value is first replaced by its positive residue. Example: 3 modulo 7 ends with r0 = 1
// and t0 = -2, so the inverse is 7 - 2 = 5, and 3 * 5 = 15 = 2 * 7 + 1.
bool TAxBigInt::InvertModulo(const TAxBigInt& modulus) {
    const TMag m = MagOf(modulus.FRec);
    if (MagZero(m)) Fail("Division by zero");
    if (m.size() == 1 && m[0] == 1) return false;
    TMag a = MagMod(MagOf(FRec), m);
    if (FRec.Sign == 0 && !MagZero(a)) a = MagSub(m, a);
    // Extended Euclid with the coefficient of self kept as sign + magnitude.
    TMag r0 = m, r1 = a;
    TMag t0(1, 0), t1(1, 1);
    bool n0 = false, n1 = false;
    while (!MagZero(r1)) {
        TMag q, r;
        MagDivMod(r0, r1, q, r);
        // t2 = t0 - q * t1
        const TMag qt = MagMul(q, t1);
        TMag t2;
        bool n2;
        if (n0 != n1) {  // t0 and -q*t1 have the same sign
            t2 = MagAdd(t0, qt);
            n2 = n0;
        } else if (MagCompare(t0, qt) >= 0) {
            t2 = MagSub(t0, qt);
            n2 = n0;
        } else {
            t2 = MagSub(qt, t0);
            n2 = !n0;
        }
        r0.swap(r1);
        r1.swap(r);
        t0.swap(t1);
        n0 = n1;
        t1.swap(t2);
        n1 = n2;
    }
    if (!(r0.size() == 1 && r0[0] == 1)) return false;
    TMag inv = MagMod(t0, m);
    if (n0 && !MagZero(inv)) inv = MagSub(m, inv);
    Put(FRec, inv, false);
    return true;
}

// Draws FPrecision random bytes and sets the lowest bit so the start is odd, and the top bit so
// the number has full size. It then steps by 2 until a probable prime appears; if stepping carries
// into an extra byte, a fresh start is drawn.
void TAxBigInt::MakeRandomPrime(int iterations) {
    TAxRandomGenerator generator;
    const int32_t size = FPrecision;
    for (;;) {
        TAxBytes bytes(static_cast<size_t>(size), 0);
        generator.RandomBytes(bytes.data(), bytes.size());
        bytes[0] |= 1;
        bytes[bytes.size() - 1] |= 0x80;
        LoadBytes(bytes.data(), size);
        while (FRec.Length <= size) {
            if (AxIsProbablePrime(FRec, iterations, generator)) return;
            AxIntAddSmall(FRec, 2);
        }
    }
}

// Takes 12 random bits and redraws until the index lies in 4 to 2063, so the result ranges from
// SmallPrimes()[4], which is 11, to SmallPrimes()[2063], and is never 2, 3, 5 or 7.
void TAxBigInt::MakeRandomSmallPrime() {
    TAxRandomGenerator generator;
    uint32_t index = 0;
    do {
        uint8_t two[2];
        generator.RandomBytes(two, 2);
        index = (uint32_t(two[0]) | uint32_t(two[1]) << 8) & 0xFFF;
    } while (index < 4 || index > 2063);
    AxIntSetSmall(FRec, SmallPrimes()[index]);
}

}  // namespace auxcipher
