// Primality tests and the prime generators.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "mpint/MpArith.h"
#include "mpint/MpInternal.h"
#include "mpint/MpKaratsuba.h"
#include "mpint/MpSha1.h"
#include "mpint/SmallPrimes.h"
#include "platform/Exceptions.h"

namespace mpint {
using namespace detail;

// State of a linear congruential generator shared by SimpleRandom and SimpleRandomFraction; each
// call advances it once.
uint32_t SimpleRandomState = 0;

uint32_t SimpleRandom(uint32_t N) {
    SimpleRandomState = SimpleRandomState * 134775813u + 1;
    // Scales the state into [0, N) by taking the high word of state × N, so N = 0 returns 0.
    return uint32_t((uint64_t(SimpleRandomState) * N) >> 32);
}

double SimpleRandomFraction() {
    SimpleRandomState = SimpleRandomState * 134775813u + 1;
    // Returns a fraction in [0, 1).
    return SimpleRandomState / 4294967296.0;
}

// Chooses the Miller-Rabin round count by bit size. For example, 300 bits falls in the 512 band
// and gets 16 rounds, and b = 0 gets 2.
uint32_t MPPrimeRounds(uint32_t b) {
    if (b == 0) return 2;
    if (b <= 163) return 34;
    if (b <= 256) return 32;
    if (b <= 512) return 16;
    if (b <= 768) return 8;
    if (b <= 1024) return 6;
    if (b <= 1536) return 4;
    if (b <= 2048) return 3;
    return 2;
}

namespace {
void NeedTable() {
    if (SmallPrimeCount == 0) throw platform::Exception("The small-prime table has not been built.");
}

// Moves ownership of v's record into Out, and only then frees Out's previous record.
void Give(PMPInteger& Out, TNum&& v) {
    PMPInteger old = Out;
    Out = v.Release();
    MPDealloc(old);
}

// Returns 2^bits, built by shifting 1.
TNum Pow2(uint32_t bits) {
    TNum r(1);
    MPShl(r.P, bits);
    return r;
}
}  // namespace

// Returns false as soon as a table prime divides X, which also happens when X equals that prime. K
// >= 0 tests the first K primes, capped at the table size, and -1 tests the whole table. -2 tests
// the whole table against X and against X >> 1, which for odd X is (X - 1) / 2. Any other negative
// K returns false.
bool MPTrialDivision(PMPInteger X, int32_t K) {
    NeedTable();
    uint32_t count;
    bool half = false;
    if (K >= 0)
        count = std::min<uint32_t>(uint32_t(K), SmallPrimeCount);
    else if (K == -1)
        count = SmallPrimeCount;
    else if (K == -2) {
        count = SmallPrimeCount;
        half = true;
    } else
        return false;
    TNum h;
    if (half) h = Shr(TNum::Copy(X), 1);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t p = SmallPrimeTable[i];
        if (MPModWord(X, p) == 0) return false;
        if (half && MPModWord(h.P, p) == 0) return false;
    }
    return true;
}

bool MPTrialDivisionBelow(PMPInteger X, uint32_t Bound) {
    NeedTable();
    // The table is sorted, as the binary searches on it require, so the loop can stop at the first
    // prime that is not below Bound.
    for (uint32_t i = 0; i < SmallPrimeCount && SmallPrimeTable[i] < Bound; ++i)
        if (MPModWord(X, SmallPrimeTable[i]) == 0) return false;
    return true;
}

// Checks one Miller-Rabin witness. On entry Y is a^d mod X with X - 1 = d × 2^S, and Y is squared
// in place. X passes if Y is 1 or X - 1, or becomes X - 1 within S - 1 squarings. Reaching 1
// first, or never reaching X - 1, marks X composite.
bool MPMillerRabinStep(PMPInteger X, PMPInteger& Y, PMPInteger XMinus1, uint32_t S) {
    if ((MPMSB(Y) == 1 && Y->Sign > 0) || MPCompare(Y, XMinus1) == 0) return true;
    for (uint32_t i = 1; i < S; ++i) {
        if (MPCompare(Y, XMinus1) == 0) return true;
        MPMulMod(Y, Y, X);
        if (MPMSB(Y) == 1) return false;
    }
    return MPCompare(Y, XMinus1) == 0;
}

namespace {
// Exact answer for numbers below 2^16 (the table covers them).
bool SmallPrimeAnswer(PMPInteger X, bool& Result) {
    if (MPMSB(X) > 16 || X->Sign < 0) return false;
    // An MSB of 0 means X is zero, which is answered as not prime without reading a limb.
    uint32_t v = MPMSB(X) ? LE(X, 0) : 0;
    if (v == 2) {
        Result = true;
        return true;
    }
    Result = v > 2 && std::binary_search(SmallPrimeTable, SmallPrimeTable + SmallPrimeCount, v);
    return true;
}
}  // namespace

// Negative and even values fail at once, then trial division by 2048 primes runs; Rounds 0 stops
// there. The first round uses base 2, and further rounds use random bases of bits - 1 bits, with X
// - 1 = d × 2^s.
bool MPIsProbablePrime(PMPInteger X, uint32_t Rounds) {
    NeedTable();
    bool small;
    if (SmallPrimeAnswer(X, small)) return small;
    if (X->Sign < 0 || (LE(X, 0) & 1) == 0) return false;
    if (!MPTrialDivision(X, 2048)) return false;
    if (Rounds == 0) return true;
    TNum n1 = TNum::Copy(X);
    MPDec(n1.P);
    uint32_t s = TrailingZeros(n1.P);
    TNum d = Shr(n1, s);
    TNum y;
    MPPow2Mod(d.P, X, y.P);
    if (!MPMillerRabinStep(X, y.P, n1.P, s)) return false;
    uint32_t bits = MPMSB(X);
    for (uint32_t r = 1; r < Rounds; ++r) {
        TNum a;
        MPRandomHighBit(a.P, bits - 1);
        MPExpMod(a.P, d.P, X, y.P);
        if (!MPMillerRabinStep(X, y.P, n1.P, s)) return false;
    }
    return true;
}

// Skips trial division. The first round uses base 2 and later rounds take bases in order from the
// small-prime table, so round r uses SmallPrimeTable[r - 1]. Rounds 0 just reports whether X is
// odd and non-negative.
bool MPIsProbablePrimeMont(PMPInteger X, uint32_t Rounds) {
    NeedTable();
    bool small;
    if (SmallPrimeAnswer(X, small)) return small;
    bool odd = X->Size > 0 && (LE(X, 0) & 1);
    if (Rounds == 0 || !odd || X->Sign < 0) return odd && X->Sign >= 0;
    TNum n1 = TNum::Copy(X);
    MPDec(n1.P);
    uint32_t s = TrailingZeros(n1.P);
    TNum d = Shr(n1, s);
    TNum y;
    MPMontgomeryPow2Mod(d.P, X, y.P);
    if (!MPMillerRabinStep(X, y.P, n1.P, s)) return false;
    for (uint32_t r = 1; r < Rounds && r - 1 < SmallPrimeCount; ++r) {
        MPMontgomeryWordExpMod(SmallPrimeTable[r - 1], d.P, X, y.P);
        if (!MPMillerRabinStep(X, y.P, n1.P, s)) return false;
    }
    return true;
}

// ---------------------------------------------------------------- generators

namespace {

// Holds the candidate rules shared by the generators. A candidate must lie in [XMin, XMax) when
// both bounds are given, or otherwise be exactly Bits bits long.
struct TSearch {
    uint32_t Bits;
    uint32_t Rounds;
    const TPrimeParams* Params;
    bool Bounded() const { return Params && Params->XMin && Params->XMax; }
    bool InRange(PMPInteger P) const {
        if (Bounded()) return MPCompare(P, Params->XMin) >= 0 && MPCompare(P, Params->XMax) < 0;
        return MPMSB(P) == Bits;
    }
    TNum Start() const {
        TNum p;
        if (Bounded())
            MPRandomBound(p.P, Params->XMin, Params->XMax);
        else
            MPRandomHighBit(p.P, Bits);
        return p;
    }
    // The residue and the F conditions on an odd candidate.
    bool Conditions(const TNum& p) const {
        if (!Params) return true;
        // Residue values of 8 or more disable this check; otherwise p mod 8 must equal Residue.
        if (Params->Residue < 8 && (LE(p.P, 0) & 7) != Params->Residue) return false;
        // With a nonzero F, p - 1 must be coprime to |F|. The copy drops F's sign without touching
        // the caller's value.
        if (Params->F && MPMSB(Params->F) > 0) {
            TNum pm1 = p;
            MPDec(pm1.P);
            if (pm1.IsZero()) return false;
            TNum g;
            TNum f = TNum::Copy(Params->F);
            f.P->Sign = 1;
            MPBinaryGCD(pm1.P, f.P, g.P);
            if (MPMSB(g.P) != 1) return false;
        }
        return true;
    }
};

TNum PlainPrime(const TSearch& s) {
    for (;;) {
        TNum p = s.Start();
        // Forcing the low bit can push a bounded draw up to XMax, which InRange then rejects.
        LE(p.P, 0) |= 1;
        if (!s.InRange(p.P) || !s.Conditions(p)) continue;
        if (MPIsProbablePrime(p.P, s.Rounds)) return p;
    }
}

TNum PlainPrime(uint32_t bits, const TPrimeParams* params = nullptr) {
    return PlainPrime(TSearch{bits, MPPrimeRounds(bits), params});
}

TNum SievedPrime(const TSearch& s) {
    // Picks the number of sieving primes: 2048 up to 1024 bits, else 2 × (Bits/32)^2 capped at the
    // table size. For 2048 bits that is 2 × 64 × 64 = 8192 before the cap.
    uint32_t k = s.Bits <= 1024 ? 2048 : std::min<uint32_t>(2 * (s.Bits / 32) * (s.Bits / 32), SmallPrimeCount);
    k = std::min(k, SmallPrimeCount);
    std::vector<uint32_t> dist(k);
    for (;;) {
        TNum base = s.Start();
        LE(base.P, 0) |= 1;
        // dist[i] = p - (base mod p) lies in 1..p, and base + dist[i] is a multiple of p.
        for (uint32_t i = 0; i < k; ++i) dist[i] = SmallPrimeTable[i] - MPModWord(base.P, SmallPrimeTable[i]);
        bool left = false;
        for (uint32_t window = 0; window < 4096 && !left; ++window) {
            uint64_t set[4] = {~0ull, ~0ull, ~0ull, ~0ull};  // bit j-1: base + 2j, j = 1..256
            for (uint32_t i = 0; i < k; ++i) {
                uint32_t p = SmallPrimeTable[i], d = dist[i];
                if (d == 0) throw platform::EAssertionFailed("Sieve distance is zero", "MpArith");
                // Finds the smallest j ≥ 1 with 2j ≡ dist (mod p), which makes base + 2j divisible
                // by p. For p = 7 and base mod 7 = 2, dist = 5 is odd, so j = (5 + 7) / 2 = 6 and
                // base + 12 ≡ 14 ≡ 0. Steps of p then reach each later multiple.
                uint64_t j = (d & 1) ? (uint64_t(d) + p) / 2 : d / 2;
                for (; j <= 256; j += p)
                    if (j >= 1) set[(j - 1) / 64] &= ~(1ull << ((j - 1) % 64));
            }
            for (uint32_t j = 1; j <= 256; ++j) {
                if (!((set[(j - 1) / 64] >> ((j - 1) % 64)) & 1)) continue;
                TNum c = base;
                MPRealloc(c.P, c.P->Size + 1);
                MPAddWord(c.P, 2 * j);
                // A candidate past XMax, or past Bits bits, ends this base, since later candidates
                // only grow. One below the range just moves on.
                if (!s.InRange(c.P)) {
                    if (s.Bounded() ? MPCompare(c.P, s.Params->XMax) >= 0 : MPMSB(c.P) != s.Bits) {
                        left = true;
                        break;
                    }
                    continue;
                }
                if (!s.Conditions(c)) continue;
                if (MPIsProbablePrimeMont(c.P, s.Rounds)) {
                    // Trims the result to its significant limbs, keeping at least one.
                    uint32_t w = std::max<uint32_t>((MPMSB(c.P) + 31) / 32, 1);
                    MPRealloc(c.P, w);
                    return c;
                }
            }
            // Shifts the window by 512 = 2 × 256 and lowers each distance by 512, wrapping back
            // into 1..p. For p = 7 and dist = 4 this gives -508 + 73 × 7 = 3, which matches base
            // mod 7 rising from 3 to 4.
            MPRealloc(base.P, base.P->Size + 1);
            MPAddWord(base.P, 512);
            for (uint32_t i = 0; i < k; ++i) {
                uint32_t p = SmallPrimeTable[i];
                int64_t d = int64_t(dist[i]) - 512;
                while (d < 1) d += p;
                dist[i] = uint32_t(d);
            }
        }
    }
}

TNum TypeBelow97(uint32_t bits) {
    TSearch s{bits, MPPrimeRounds(bits), nullptr};
    // Uses the plain search below 97 bits and the sieved search from 97 on.
    return bits < 97 ? PlainPrime(s) : SievedPrime(s);
}

TNum SafePrime(uint32_t bits, uint32_t rounds) {
    for (;;) {
        TNum p;
        MPRandomHighBit(p.P, bits);
        // Candidates end in binary 11, so q = p >> 1 = (p - 1) / 2 is odd. Trial division with -2
        // screens p and q together.
        LE(p.P, 0) |= 3;
        if (!MPTrialDivision(p.P, -2)) continue;
        TNum q = Shr(p, 1);
        TNum t;
        MPPow2Mod(q.P, p.P, t.P);
        // Rejects 2^q mod p of 0 or 1. For prime p, Euler's criterion makes 2^q ≡ ±1, so only
        // candidates with 2^q ≡ p - 1 reach the full tests of q and p.
        if (MPMSB(t.P) <= 1) continue;
        if (MPIsProbablePrime(q.P, rounds) && MPIsProbablePrime(p.P, rounds)) return p;
    }
}

// Builds p = 2kf + 1, where f is q, or q times one or two more primes when bits exceeds 3 × qbits.
// k is drawn between the quotients HalfMin / f + 1 and HalfMax / f + 1. On success, dl receives J
// = p / q and Q. A qbits of 0, or bits below 2 × qbits, throws.
TNum SubgroupPrime(uint32_t bits, uint32_t rounds, TDLPrimeParams* dl) {
    uint32_t qbits = dl ? dl->QBits : 0;
    if (dl && dl->HalfMax) bits = MPMSB(dl->HalfMax);
    if (qbits == 0 || bits < 2 * qbits) throw platform::Exception("The sub group size must not exceed 2^(BitSize/2)");
    TNum halfMin = dl && dl->HalfMin ? TNum::Copy(dl->HalfMin) : Pow2(bits - 2);
    TNum halfMax = dl && dl->HalfMax ? TNum::Copy(dl->HalfMax) : Pow2(bits - 1);
    for (;;) {
        TNum q = dl && dl->Q ? TNum::Copy(dl->Q) : TypeBelow97(qbits);
        TNum f = q;
        // With bits 1024 and qbits 160, 1024 > 480 adds a second 160-bit prime, and 544 > 160 adds
        // a third of min(544, 480) = 480 bits.
        if (bits > 3 * qbits) {
            f = f * TypeBelow97(qbits);
            if (bits - 3 * qbits > qbits) f = f * TypeBelow97(std::min(bits - 3 * qbits, 3 * qbits));
        }
        TNum qq;
        TNum kmin = halfMin, kmax = halfMax;
        LargeDiv(kmin.P, f.P, qq.P);
        kmin = qq;
        MPInc(kmin.P);
        LargeDiv(kmax.P, f.P, qq.P);
        kmax = qq;
        MPInc(kmax.P);
        for (int tries = 0; tries < 4096; ++tries) {
            TNum k;
            MPRandomBound(k.P, kmin.P, kmax.P);
            TNum p = Shl(k * f, 1);
            MPInc(p.P);
            if (!MPTrialDivision(p.P, 2048) || !MPIsProbablePrimeMont(p.P, rounds)) continue;
            TNum q2 = q * q;
            TNum rem = Mod(p, q2.P);
            // A value of 1 for p mod q^2 means q^2 divides p - 1, and 0 is dropped as well. The
            // break leaves the tries loop and draws q again, or reuses the given Q.
            if (MPMSB(rem.P) <= 1) break;  // Q^2 divides P - 1: draw again
            if (dl) {
                TNum j = p, quot;
                LargeDiv(j.P, q.P, quot.P);
                Give(dl->J, std::move(quot));
                Give(dl->Q, std::move(q));
            }
            return p;
        }
    }
}

// Draws primes s and t of h - 15 and h - 47 bits, where h = bits / 2, then finds a prime r = iv ×
// t + 1 with iv even. p0 = 2s(s^(r-2) mod r) - 1. Because s^(r-2) is s^-1 modulo the prime r, p0 ≡
// 1 mod r and p0 ≡ -1 mod s. Candidates rs × k + p0 keep both congruences.
TNum GordonPrime(uint32_t bits, uint32_t rounds, const TPrimeParams* params) {
    uint32_t h = bits / 2;
    TNum s = PlainPrime(h - 15), t = PlainPrime(h - 47);
    TNum iv;
    RandomMPInt(iv.P, 30);
    MPRealloc(iv.P, 2);
    // Sets bit 30 of iv; the shift then makes iv even with bit 31 set. Stepping by 2 keeps it
    // even.
    LE(iv.P, 0) |= 1u << 30;
    MPShl(iv.P, 1);
    uint32_t b = h - 16;
    // A coarser round table for r, keyed on h - 16.
    uint32_t r2 = b >= 1 && b <= 256 ? 32 : b <= 512 ? 16 : b <= 768 ? 8 : b <= 1024 ? 6 : b <= 1536 ? 4 : 2;
    TNum r;
    for (;;) {
        r = iv * t;
        MPInc(r.P);
        if (MPIsProbablePrime(r.P, r2)) break;
        MPRealloc(iv.P, iv.P->Size + 1);
        MPAddWord(iv.P, 2);
    }
    TNum e = r;
    MPSubWord(e.P, 2);
    TNum sp;
    MPExpMod(s.P, e.P, r.P, sp.P);
    TNum p0 = Shl(sp * s, 1);
    MPDec(p0.P);
    TNum rs = r * s;
    bool bounded = params && params->XMin && params->XMax;
    TNum lo = bounded ? TNum::Copy(params->XMin) : Pow2(bits - 1);
    TNum hi = bounded ? TNum::Copy(params->XMax) : Pow2(bits);
    TNum kmin, kmax, q;
    kmin = lo;
    LargeDiv(kmin.P, rs.P, q.P);
    kmin = q;
    MPInc(kmin.P);
    kmax = hi;
    LargeDiv(kmax.P, rs.P, q.P);
    kmax = q;
    MPInc(kmax.P);
    TSearch cond{bits, rounds, params};
    for (;;) {
        TNum k;
        MPRandomBound(k.P, kmin.P, kmax.P);
        // Steps k by 2 for up to 256 tries. A candidate of the wrong bit length ends the run and a
        // new k is drawn; even candidates are skipped.
        for (int tries = 0; tries < 256; ++tries) {
            TNum p = rs * k + p0;
            MPRealloc(k.P, k.P->Size + 1);
            MPAddWord(k.P, 2);
            if (MPMSB(p.P) != bits) break;
            if (!p.IsOdd()) continue;
            if (params && params->F && !cond.Conditions(p)) continue;
            if (MPIsProbablePrime(p.P, rounds)) return p;
        }
    }
}

bool InTable(uint32_t c) { return std::binary_search(SmallPrimeTable, SmallPrimeTable + SmallPrimeCount, c); }

// Below 17 bits, draws odd values with the top bit set and checks them against the table, with 3
// accepted directly; up to 32 bits, trial division by the whole table decides. Larger sizes
// recurse for a prime q and build p = 2 × rr × q + 1. p is kept when a random base a gives a^(p-1)
// ≡ 1 and gcd(a^(2rr) - 1, p) = 1. q is handed out through qOut.
TNum MaurerPrime(uint32_t bits, PMPInteger* qOut) {
    if (bits < 2) bits = 2;
    if (bits < 17) {
        for (;;) {
            // For bits = 5, SimpleRandom(32) | 16 | 1 gives an odd value in 17..31.
            uint32_t c = SimpleRandom(1u << bits) | (1u << (bits - 1)) | 1u;
            if (c == 3 || InTable(c)) return TNum(int32_t(c));
        }
    }
    if (bits <= 32) {
        for (;;) {
            TNum p;
            MPRandomHighBit(p.P, bits);
            LE(p.P, 0) |= 1;
            if (MPTrialDivision(p.P, -1)) return p;
        }
    }
    // Sets the trial-division bound to floor(0.1 × bits²) + 1, so 100 bits gives 1001.
    uint32_t bound = uint32_t(std::floor(0.1 * double(bits) * bits)) + 1;
    double r;
    do {
        r = std::pow(2.0, SimpleRandomFraction() - 1.0);
    } while (double(bits) - r * bits <= 16);
    TNum q = MaurerPrime(uint32_t(std::floor(r * bits)) + 1, nullptr);
    TNum i = Pow2(bits - 2), quot;
    LargeDiv(i.P, q.P, quot.P);
    i = quot;
    for (;;) {
        TNum rr;
        MPRandomHighBit(rr.P, bits);
        // A bits-bit value times i = 2^(bits-2) / q, shifted right by bits - 1, lands in [i, 2i).
        rr = rr * i;
        MPShr(rr.P, bits - 1);
        TNum p = Shl(rr * q, 1);
        MPInc(p.P);
        MPRealloc(p.P, std::max<uint32_t>((bits + 31) / 32, SigLimbs(p.P)));
        if (!MPTrialDivisionBelow(p.P, bound)) continue;
        TNum pm1 = p;
        MPDec(pm1.P);
        TNum a;
        do {
            TNum x;
            // A (bits+1)-bit value times (p - 1), shifted right by bits, lies in [p - 1, 2(p -
            // 1)). Subtracting p - 1 puts a in [0, p - 1), and the values 0 and 1 are redrawn.
            MPRandomHighBit(x.P, bits + 1);
            x = x * pm1;
            MPShr(x.P, bits);
            a = x - pm1;
        } while (a.P->Sign < 0 || MPMSB(a.P) < 2);
        TNum t;
        MPExpMod(a.P, pm1.P, p.P, t.P);
        if (!(MPMSB(t.P) == 1)) continue;
        TNum e = Shl(rr, 1), b;
        MPExpMod(a.P, e.P, p.P, b.P);
        MPDec(b.P);
        if (b.P->Sign <= 0 || b.IsZero()) continue;
        TNum g;
        MPBinaryGCD(b.P, p.P, g.P);
        if (MPMSB(g.P) != 1) continue;
        if (qOut) Give(*qOut, std::move(q));
        return p;
    }
}

// Searches p = 2km + b with an odd start b: 1 when start is null, and m is added when b is even. k
// is drawn from [kMin, kMax) so that p falls in the bounds, and candidates failing F or the range
// are redrawn.
TNum CRTPrimeSearch(uint32_t bits, PMPInteger start, const TPrimeParams* params, PMPInteger m) {
    TNum b = start ? TNum::Copy(start) : TNum(1);
    if (!b.IsOdd()) b = b + TNum::Copy(m);
    bool bounded = params && params->XMin && params->XMax;
    // Unbounded searches use 2^(bits-1) - 1 and 2^bits as the limits.
    TNum lower = bounded ? TNum::Copy(params->XMin) : Pow2(bits - 1) - TNum(1);
    TNum upper = bounded ? TNum::Copy(params->XMax) : Pow2(bits);
    TNum q;
    // kMin = ceil(((Lower - 1) >> 1) / M)
    TNum kmin = Shr(lower - TNum(1), 1);
    if (kmin.P->Sign < 0) kmin = TNum(0);
    MPAdd(kmin.P, m);
    MPDec(kmin.P);
    LargeDiv(kmin.P, m, q.P);
    kmin = q;
    // kMax = ((Upper - 1) >> 1) / m + 1.
    TNum kmax = Shr(upper - TNum(1), 1);
    LargeDiv(kmax.P, m, q.P);
    kmax = q;
    MPInc(kmax.P);
    TSearch s{bits, MPPrimeRounds(bits), params};
    TNum mm = TNum::Copy(m);
    for (;;) {
        TNum k;
        MPRandomBound(k.P, kmin.P, kmax.P);
        TNum p = Shl(k * mm, 1) + b;
        if (params && params->F && !s.Conditions(p)) continue;
        MPRealloc(p.P, std::max<uint32_t>((MPMSB(p.P) + 31) / 32, 1));
        if (!s.InRange(p.P)) continue;
        if (MPIsProbablePrime(p.P, s.Rounds)) return p;
    }
}

// r comes from a search of the form 2ks + 1, so r - 1 is a multiple of s. p0 ≡ 1 mod r, because t
// × tinv ≡ 1 and r × rinv ≡ 0 there. Modulo t the terms give 0 - 1, so p0 ≡ -1 mod t. The final
// search keeps p ≡ p0 mod m.
TNum StrongPrime(uint32_t bits, const TPrimeParams* params) {
    uint32_t ss = params ? params->SBits : bits / 3;
    uint32_t sr = params ? params->RBits : 2 * bits / 5;
    uint32_t st = params ? params->TBits : 2 * bits / 5;
    TNum s = PlainPrime(ss);
    TNum r = CRTPrimeSearch(sr, nullptr, nullptr, s.P);
    TNum t = PlainPrime(st);
    TNum rt = r * t;
    TNum tinv, rinv;
    MPInvMod(t.P, r.P, tinv.P);
    MPInvMod(r.P, t.P, rinv.P);
    TNum p0 = Mod(t * tinv - r * rinv, rt.P);
    TNum m = rt;
    if (params && params->Residue < 8) {
        // P0' = P0 mod RT and Residue mod 8
        TNum eight(8);
        TNum inv8;
        MPInvMod(eight.P, rt.P, inv8.P);
        TNum res(int32_t(params->Residue));
        // x = P0 + RT x ((Residue - P0) x RT^-1 mod 8)
        TNum rtinv8;
        TNum rt8 = Mod(rt, eight.P);
        MPInvMod(rt8.P, eight.P, rtinv8.P);
        // p0 + rt × tt keeps p0 mod rt unchanged and equals Residue mod 8. rt is odd, so its
        // inverse mod 8 exists.
        TNum tt = Mod((res - p0) * rtinv8, eight.P);
        p0 = p0 + rt * tt;
        m = rt * eight;
        p0 = Mod(p0, m.P);
    }
    return CRTPrimeSearch(bits, p0.P, params, m.P);
}

// Returns X as a Len-byte buffer made by MPIntToUBase256Buf.
std::string Octets(PMPInteger X, uint32_t Len) {
    std::string s(Len, '\0');
    MPIntToUBase256Buf(X, s.data(), Len);
    return s;
}

}  // namespace

namespace detail {

// XORs the SHA-1 of the seed bytes with the SHA-1 of seed + 1 reduced to the seed's 8g bits. It
// then sets the top bit of the first byte and the low bit of the last byte. The 20-byte result
// becomes a new record owned by the caller.
PMPInteger FIPS186DeriveQ(const std::string& S) {
    uint32_t g = uint32_t(S.size());
    TNum v;
    UBase256ToMPInt(v.P, S.data(), g);
    MPInc(v.P);
    MPRealloc(v.P, std::max<uint32_t>((8 * g + 31) / 32, v.P->Size));
    std::string s1(g, '\0');
    {
        TNum w = v;
        // (SEED + 1) mod 2^g
        for (uint32_t i = (8 * g + 31) / 32; i < w.P->Size; ++i) LE(w.P, i) = 0;
        // For g = 21 bytes (168 bits), the loop clears limbs 6 and up and this line keeps the low
        // 8 bits of limb 5. When g is a multiple of 4 the loop alone suffices.
        if (g % 4) LE(w.P, (8 * g) / 32) &= (1u << ((8 * g) % 32)) - 1;
        MPIntToUBase256Buf(w.P, s1.data(), g);
    }
    auto h0 = Sha1(S.data(), S.size()), h1 = Sha1(s1.data(), s1.size());
    platform::SecureZero(s1.data(), s1.size());
    uint8_t u[20];
    for (int i = 0; i < 20; ++i) u[i] = h0[i] ^ h1[i];
    u[0] |= 0x80;
    u[19] |= 1;
    PMPInteger q = nullptr;
    UBase256ToMPInt(q, u, 20);
    return q;
}

// n = (L - 1) / 160 and b = (L - 1) - 160n, so L = 1024 gives n = 6 and b = 63. W joins n + 1
// SHA-1 digests, each shifted by 160k bits, with the last cut to b bits. X = W + 2^(L-1) and p = X
// - (X mod 2q - 1), so p ≡ 1 mod 2q. Returns nullptr when p has fewer than L bits or fails a
// 5-round test; otherwise returns a record owned by the caller.
PMPInteger FIPS186DeriveP(const std::string& S, PMPInteger Q, uint32_t L, uint32_t Counter, bool TestPrime) {
    uint32_t g = uint32_t(S.size());
    uint32_t n = (L - 1) / 160;
    uint32_t b = (L - 1) - n * 160;
    TNum seed;
    UBase256ToMPInt(seed.P, S.data(), g);
    MPRealloc(seed.P, (8 * g + 31) / 32 + 2);
    TNum w(0);
    // Each counter value gets its own n + 1 consecutive seed offsets, starting at 2.
    uint32_t offset = 2 + Counter * (n + 1);
    std::string buf(g, '\0');
    for (uint32_t k = 0; k <= n; ++k) {
        TNum v = seed;
        MPRealloc(v.P, v.P->Size + 1);
        MPAddWord(v.P, offset + k);
        for (uint32_t i = (8 * g) / 32 + ((8 * g) % 32 ? 1 : 0); i < v.P->Size; ++i) LE(v.P, i) = 0;
        if ((8 * g) % 32) LE(v.P, (8 * g) / 32) &= (1u << ((8 * g) % 32)) - 1;
        MPIntToUBase256Buf(v.P, buf.data(), g);
        auto h = Sha1(buf.data(), buf.size());
        TNum vk;
        UBase256ToMPInt(vk.P, h.data(), 20);
        if (k == n) {
            // V_n mod 2^b
            for (uint32_t i = (b + 31) / 32; i < vk.P->Size; ++i) LE(vk.P, i) = 0;
            if (b % 32) LE(vk.P, b / 32) &= (1u << (b % 32)) - 1;
            if (b == 0) vk = TNum(0);
        }
        MPShl(vk.P, 160 * k);
        w = w + vk;
    }
    platform::SecureZero(buf.data(), buf.size());
    TNum x = w + Pow2(L - 1);
    TNum twoq = Shl(TNum::Copy(Q), 1);
    TNum c = Mod(x, twoq.P);
    TNum p = x - (c - TNum(1));
    if (MPMSB(p.P) < L) return nullptr;
    if (TestPrime && !MPIsProbablePrime(p.P, 5)) return nullptr;
    return p.Release();
}

}  // namespace detail

namespace {
// Uses L = 512 + 64J bits. Each random 512-bit seed yields q, and a q that passes 18 rounds is
// tried with counters 0..4095 before a new seed is drawn. On success, params receives the seed,
// counter and q. The seed string is wiped on each exit path.
TNum DSAPrimes(TFIPS186Params* params) {
    uint32_t L = 512 + 64 * (params ? params->J : 0);
    for (;;) {
        TNum seed;
        MPRandomHighBit(seed.P, 512);
        std::string s = Octets(seed.P, 64);
        TNum q = TNum::Take(FIPS186DeriveQ(s));
        if (!MPIsProbablePrime(q.P, 18)) {
            platform::SecureZero(s.data(), s.size());
            continue;
        }
        for (uint32_t counter = 0; counter < 4096; ++counter) {
            PMPInteger p = FIPS186DeriveP(s, q.P, L, counter, true);
            if (!p) continue;
            if (params) {
                params->Seed = s;
                params->Counter = counter;
                Give(params->Q, std::move(q));
            }
            platform::SecureZero(s.data(), s.size());
            return TNum::Take(p);
        }
        platform::SecureZero(s.data(), s.size());
    }
}
}  // namespace

// Dispatches on PrimeType 0..7, and the meaning of Params depends on the type. Type 6 takes a
// PMPInteger* that receives Maurer's q. An unknown type returns with P unchanged, and the previous
// P is freed only after the new prime is installed.
void MPRandomPrime(PMPInteger& P, uint32_t Bits, uint8_t PrimeType, void* Params) {
    NeedTable();
    uint32_t rounds = MPPrimeRounds(Bits);
    TNum result;
    switch (PrimeType) {
        case 0:
            result = PlainPrime(TSearch{Bits, rounds, static_cast<const TPrimeParams*>(Params)});
            break;
        case 1:
            result = SievedPrime(TSearch{Bits, rounds, static_cast<const TPrimeParams*>(Params)});
            break;
        case 2:
            result = SafePrime(Bits, rounds);
            break;
        case 3:
            result = SubgroupPrime(Bits, rounds, static_cast<TDLPrimeParams*>(Params));
            break;
        case 4:
            result = DSAPrimes(static_cast<TFIPS186Params*>(Params));
            break;
        case 5:
            result = GordonPrime(Bits, rounds, static_cast<const TPrimeParams*>(Params));
            break;
        case 6:
            result = MaurerPrime(Bits, static_cast<PMPInteger*>(Params));
            break;
        case 7:
            result = StrongPrime(Bits, static_cast<const TPrimeParams*>(Params));
            break;
        default:
            return;
    }
    Give(P, std::move(result));
}

}  // namespace mpint
