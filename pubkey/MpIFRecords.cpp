// Integer-factorisation key records: the primitives, the blinded private
// operation, validation, generation, recovery of the public key and the
// PKCS #1 RSAPrivateKey conversion.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "asn1/Asn1.h"
#include "crypto/MpYarrow.h"
#include "mpint/MpKaratsuba.h"
#include "pubkey/MpIF.h"
#include "pubkey/PkInternal.h"

namespace pubkey {

using namespace detail;
using namespace mpint;

// ---------------------------------------------------------------- records

TIFPublicKey::~TIFPublicKey() { IFDeallocPublicKey(*this); }
// Destroying a record frees every integer it owns.
TIFPrivateKey::~TIFPrivateKey() { IFDeallocPrivateKey(*this); }

namespace {
// The pointer is nulled, so later frees and null checks see the integer as absent.
void Free(PMPInteger& x) {
    MPDealloc(x);
    x = nullptr;
}
// A null source clears the destination. The copy is made before the old value is freed, so passing
// the same integer as source and destination still works.
void Assign(PMPInteger src, PMPInteger& dst) {
    if (!src) {
        Free(dst);
        return;
    }
    PMPInteger c = MPCopy(src);
    MPDealloc(dst);
    dst = c;
}
}  // namespace

void IFDeallocPrivateKey(TIFPrivateKey& Key) {
    // The exponent and the blinding pair are freed as well. ETried is reset too, so a reloaded
    // record searches for its exponent anew.
    for (PMPInteger* x : {&Key.N, &Key.D, &Key.P, &Key.Q, &Key.DP, &Key.DQ, &Key.QInv, &Key.E, &Key.BlindA,
                          &Key.BlindB})
        Free(*x);
    Key.External.reset();
    Key.State.reset();
    Key.PType = 0;
    Key.Representation = 0;
    Key.ETried = false;
}

void IFDeallocPublicKey(TIFPublicKey& Key) {
    Free(Key.N);
    Free(Key.E);
    Key.PType = 0;
}

void IFCopyPrivateKey(const TIFPrivateKey& Source, TIFPrivateKey& Dest) {
    // A self-copy returns at once, because freeing Dest first would destroy the source.
    if (&Source == &Dest) return;
    // The blinding pair, State, External and ETried are not copied. The copy therefore draws its
    // own blinding, and a representation 3 copy has no external key.
    IFDeallocPrivateKey(Dest);
    Dest.PType = Source.PType;
    Dest.Representation = Source.Representation;
    Assign(Source.N, Dest.N);
    Assign(Source.D, Dest.D);
    Assign(Source.P, Dest.P);
    Assign(Source.Q, Dest.Q);
    Assign(Source.DP, Dest.DP);
    Assign(Source.DQ, Dest.DQ);
    Assign(Source.QInv, Dest.QInv);
    Assign(Source.E, Dest.E);
}

uint32_t IFPrivateKeyBits(const TIFPrivateKey& Key) {
    switch (Key.Representation) {
        // Representations 1 and 2 multiply the primes. For example, two 1024-bit primes give a
        // 2047- or 2048-bit modulus.
        case 0: return Bits(Key.N);
        case 1:
        case 2: {
            if (!Key.P || !Key.Q) return 0;
            TMP n;
            MPMul2(Key.P, Key.Q, n.P);
            return Bits(n);
        }
        // A negative external size counts as 0.
        default: return Key.External ? uint32_t(std::max(Key.External->KeySize(), 0)) : 0;
    }
}

// ---------------------------------------------------------------- the private operation

// B^E mod M for a public M (a key's N, whose Montgomery constants may be kept).
// Short public exponents take the Montgomery route as well when M
// is odd (the general routine divides at every step for them).
static void IFExpMod(PMPInteger B, PMPInteger E, PMPInteger M, PMPInteger& R) {
    // The vector routine is tried first.
    if (VectorExpMod(B, E, M, false, R)) return;
    // The Montgomery route needs an odd modulus of more than 96 bits and a non-negative base.
    // Anything else goes to the general routine.
    if (M && M->Sign > 0 && (LowWord(M) & 1) && Bits(M) > 96 && B && B->Sign >= 0) {
        // An exponent read with leading zero limbs is trimmed first: the
        // exponentiation walks every limb it is given.
        TMP trimmed;
        // The number of limbs is ceil(bits / 32), at least 1. For example, e = 65537 has 17 bits,
        // so an exponent stored in four limbs is cut to one.
        uint32_t limbs = std::max<uint32_t>((Bits(E) + 31) / 32, 1);
        if (E && E->Size > limbs) {
            trimmed.P = MPCopy(E);
            MPRealloc(trimmed.P, limbs);
            E = trimmed.P;
        }
        TMP r;
        MPPublicExpMod(B, E, M, r.P);
        MPAssign(r, R);
        return;
    }
    MPExpMod(B, E, M, R);
}

namespace {

// n of a key in representation 0, 1 or 2.
void ModulusOf(const TIFPrivateKey& Key, TMP& n) {
    // Representation 0 keeps n itself. Representations 1 and 2 rebuild it as p x q on each call.
    if (Key.Representation == 0)
        MPAssign(Key.N, n.P);
    else
        MPMul2(Key.P, Key.Q, n.P);
}

// lcm(p - 1, q - 1).
void Lambda(PMPInteger p, PMPInteger q, TMP& lambda) {
    // The value is (p - 1)(q - 1) / gcd(p - 1, q - 1). For example, p = 11 and q = 7 give 10 x 6 /
    // 2 = 30.
    TMP p1, q1, g, rem, quot;
    MPDec2(p, p1.P);
    MPDec2(q, q1.P);
    MPBinaryGCD(p1, q1, g.P);
    MPMul2(p1, q1, rem.P);
    LargeDiv(rem.P, g, quot.P);
    MPAssign(quot, lambda.P);
}

// One bit and a positive sign means the value is exactly 1.
bool IsOne(PMPInteger x) { return Bits(x) == 1 && x->Sign > 0; }

// e x d' = 1 mod (m - 1), for the CRT exponent d' of the prime m.
bool InvertsModPrimeMinusOne(PMPInteger e, PMPInteger dPrime, PMPInteger m) {
    // For example, e = 3, d' = 7 and m = 11 give 21 mod 10 = 1, so this is true.
    TMP m1, prod, r;
    MPDec2(m, m1.P);
    MPMul2(e, dPrime, prod.P);
    MPMod2(prod, m1, r.P);
    return IsOne(r);
}

void RawPrivate(TIFPrivateKey& Key, PMPInteger c, PMPInteger& m);

// The public exponent of a key, for blinding: kept, else one of the usual
// values that fits the key, else recovered from p and q.
PMPInteger PublicExponentOf(TIFPrivateKey& Key, const TMP& n) {
    // Once the search has run, a failure is remembered and returns null without searching again
    // until the record is freed.
    if (Key.E || Key.ETried) return Key.E;
    Key.ETried = true;
    static const int32_t rsaCandidates[] = {65537, 3, 5, 17, 257};
    static const int32_t rwCandidates[] = {2};
    bool rw = Key.PType == ifRW;
    // An RSA record with primes can test each candidate against its CRT exponents. Representation
    // 2 tests d against both primes.
    if (!rw && Key.Representation != 0) {
        for (int32_t c : rsaCandidates) {
            TMP e(c), dp, dq;
            if (Key.Representation == 1) {
                MPAssign(Key.DP, dp.P);
                MPAssign(Key.DQ, dq.P);
            } else {
                MPAssign(Key.D, dp.P);
                MPAssign(Key.D, dq.P);
            }
            if (InvertsModPrimeMinusOne(e, dp, Key.P) && InvertsModPrimeMinusOne(e, dq, Key.Q)) {
                Key.E = e.Take();
                return Key.E;
            }
        }
        // When no usual value fits, e is derived from the primes and the CRT exponents instead.
        TIFPublicKey pub;
        IFPublicKeyFromPrivate(Key, pub, false);
        if (Positive(pub.E)) Key.E = MPCopy(pub.E);
        return Key.E;
    }
    // Otherwise the candidate must bring a square back through the private operation.
    TMP four(4), x, y;
    // Representation 0 RSA records and all Rabin-Williams records test each candidate with 4^e.
    // Rabin-Williams tries only 2, for which 4^2 = 16 must come back as 4.
    for (int32_t c : rw ? std::vector<int32_t>(std::begin(rwCandidates), std::end(rwCandidates))
                        : std::vector<int32_t>(std::begin(rsaCandidates), std::end(rsaCandidates))) {
        TMP e(c);
        MPExpMod(four, e, n, x.P);
        // This runs unblinded, because blinding needs the very exponent being sought.
        RawPrivate(Key, x, y.P);
        if (MPCompare(y, four) == 0) {
            Key.E = e.Take();
            break;
        }
    }
    return Key.E;
}

// c^d mod n, unblinded, for representations 0 to 2; c < n.
void RawPrivate(TIFPrivateKey& Key, PMPInteger c, PMPInteger& m) {
    if (Key.Representation == 0) {
        // Representation 0 exponentiates with the full d modulo N.
        if (!VectorPrivateExp(Key, c, Key.D, m)) MPSecretExpMod(c, Key.D, Key.N, m);
        return;
    }
    TMP dp, dq, qinv;
    PMPInteger DP = Key.DP, DQ = Key.DQ, QInv = Key.QInv;
    // Representation 2 derives dP, dQ and qInv from d on every call, because the record does not
    // keep them.
    if (Key.Representation == 2) {
        TMP p1, q1;
        MPDec2(Key.P, p1.P);
        MPDec2(Key.Q, q1.P);
        MPMod2(Key.D, p1, dp.P);
        MPMod2(Key.D, q1, dq.P);
        MPInvMod(Key.Q, Key.P, qinv.P);
        DP = dp, DQ = dq, QInv = qinv;
    }
    TMP m1, m2, h;
    // The vector CRT routine is tried first. Otherwise each half falls back to the vector routine
    // and then to the general one.
    if (!VectorPrivateCRT(Key, c, DP, DQ, m1.P, m2.P)) {
        if (!VectorExpMod(c, DP, Key.P, true, m1.P)) MPSecretExpMod(c, DP, Key.P, m1.P);
        if (!VectorExpMod(c, DQ, Key.Q, true, m2.P)) MPSecretExpMod(c, DQ, Key.Q, m2.P);
    }
    // This is Garner's recombination, h = (m1 - m2) x qInv mod p and m = m2 + h x q. For example,
    // with p = 11, q = 7 and m = 30: m1 = 8, m2 = 2, qInv = 8, h = 48 mod 11 = 4, and m = 2 + 28 =
    // 30.
    MPSub2(m1, m2, h.P);
    // A negative difference is lifted into the range 0 to p - 1 before the modular product.
    if (h.P->Sign < 0) MPAdd(h.P, Key.P);
    MPMulMod(h.P, QInv, Key.P);
    MPMul(h.P, Key.Q);
    MPAdd2(m2, h, m);
}

// A fresh blinding pair: A = s^e and B = s^-1 (mod n), s = r (RSA) or r^2 (RW).
void NewBlinding(TIFPrivateKey& Key, PMPInteger e, const TMP& n) {
    // New values are drawn until r is at least 2 and invertible modulo n. Squaring first for
    // Rabin-Williams makes the blinding value a square.
    for (;;) {
        TMP r, b;
        MPRandomBound(r.P, nullptr, n);
        if (Key.PType == ifRW) MPMulMod(r.P, r, n);
        if (Bits(r) < 2) continue;
        MPInvMod(r, n, b.P);
        // A zero inverse is taken to mean that r shares a factor with n.
        if (MPIsZero(b)) continue;
        TMP a;
        IFExpMod(r, e, n, a.P);
        // The old pair is freed before the new one is stored.
        Free(Key.BlindA);
        Free(Key.BlindB);
        Key.BlindA = a.Take();
        Key.BlindB = b.Take();
        return;
    }
}

}  // namespace

bool IFPrivateOperation(TIFPrivateKey& Key, PMPInteger C, PMPInteger& M);

// The private operation of every primitive. The input is blinded with a
// random value (its e-th power multiplied in, its inverse multiplied out), so
// the time of the exponentiation tells nothing of the input; the pair is
// squared for the next call.
bool IFPrivateOperation(TIFPrivateKey& Key, PMPInteger C, PMPInteger& M) {
    // An external key does its own private operation, and a failure there throws instead of
    // returning false.
    if (Key.Representation == 3) {
        if (!Key.External || !Key.External->PrivateOperation(C, M))
            throw platform::Exception("Private key operation failed");
        return true;
    }
    Check(Key.Representation < 3, "Assertion failure");
    // An incomplete record returns false instead of throwing.
    bool complete = Key.Representation == 0 ? Positive(Key.N) && Positive(Key.D)
                    : Positive(Key.P) && Positive(Key.Q) &&
                          (Key.Representation == 2 ? Positive(Key.D)
                                                   : Positive(Key.DP) && Positive(Key.DQ) && Positive(Key.QInv));
    if (!complete) return false;
    TMP n;
    ModulusOf(Key, n);
    if (!C || C->Sign < 0) return false;
    // For representation 0, an input of at least n is an assertion failure. The other
    // representations just return false.
    if (Key.Representation == 0)
        Check(MPCompare(C, n) < 0, "Input must be smaller than the modulus");
    else if (MPCompare(C, n) >= 0)
        return false;
    // Without an exponent the operation runs unblinded.
    PMPInteger e = PublicExponentOf(Key, n);
    if (!e) {
        RawPrivate(Key, C, M);
        return true;
    }
    TMP blinded, out;
    if (VectorBlindingUsable(Key, n)) {
        // The pair is kept in Montgomery form, where each product is one
        // Montgomery product instead of a long division.
        if (!VectorBlindingHeld(Key)) {
            // A pair is drawn only when none is held in either form.
            if (!Key.BlindA || !Key.BlindB) NewBlinding(Key, e, n);
            VectorTakeBlinding(Key);
        }
        VectorBlind(Key, C, blinded.P);
        RawPrivate(Key, blinded, out.P);
        VectorUnblind(Key, out, M);
        return true;
    }
    // The pair is drawn once and then reused.
    if (!Key.BlindA || !Key.BlindB) NewBlinding(Key, e, n);
    // The input is multiplied by A = s^e, and after the private operation it is multiplied by B =
    // s^-1, which cancels the blinding.
    MPMulMod2(C, Key.BlindA, n, blinded.P);
    RawPrivate(Key, blinded, out.P);
    MPMulMod(out.P, Key.BlindB, n);
    // Squaring both keeps them a matching pair, since (s^2)^e and (s^2)^-1, so each call blinds
    // with a new value at the cost of two products.
    MPMulMod(Key.BlindA, Key.BlindA, n);
    MPMulMod(Key.BlindB, Key.BlindB, n);
    MPAssign(out, M);
    return true;
}

bool IFDP_RSA(TIFPrivateKey& Key, PMPInteger C, PMPInteger& M) {
    // The type check rejects Rabin-Williams records before the shared operation.
    Check(Key.PType == ifRSA1 || Key.PType == ifRSA2, "Not a RSA key");
    return IFPrivateOperation(Key, C, M);
}

// ---------------------------------------------------------------- primitives

void IFEP_RSA(const TIFPublicKey& Key, PMPInteger M, PMPInteger& C) {
    Check(Key.PType == ifRSA1 || Key.PType == ifRSA2, "Not a RSA key");
    // M must lie between 1 and n - 1.
    Check(Positive(M) && Key.N && MPCompare(M, Key.N) < 0, "Assertion failure");
    IFExpMod(M, Key.E, Key.N, C);
}

namespace {
// s = min(t, n - t).
void MinWithComplement(TIFPrivateKey& Key, PMPInteger t, PMPInteger& S) {
    TMP n, u;
    // An external key returns t unchanged.
    if (Key.Representation == 3)
        MPAssign(t, S);
    else {
        // For example, n = 77 and t = 50 give n - t = 27, so S = 27. The result is always at most
        // n / 2.
        ModulusOf(Key, n);
        MPSub2(n, t, u.P);
        MPAssign(MPCompare(t, u) <= 0 ? t : u.P, S);
    }
}
void Private(TIFPrivateKey& Key, PMPInteger F, PMPInteger& T) {
    // A false result from the private operation, meaning an incomplete record or an input of at
    // least n, becomes an assertion failure here.
    Check(IFPrivateOperation(Key, F, T), "Assertion failure");
}
bool PublicStep(const TIFPublicKey& Key, PMPInteger S, bool half, PMPInteger& T) {
    // A zero or negative signature, modulus or exponent gives false.
    if (!Positive(S) || !Positive(Key.N) || !Positive(Key.E)) return false;
    // In half mode, 2S must be less than n, which matches the output of MinWithComplement. For
    // example, with n = 77, S = 38 passes but S = 39 fails.
    if (half) {
        TMP s2;
        MPShl2(S, 1, s2.P);
        if (MPCompare(s2, Key.N) >= 0) return false;
    } else if (MPCompare(S, Key.N) >= 0) {
        return false;
    }
    IFExpMod(S, Key.E, Key.N, T);
    return true;
}
// f of a signature s of the RSA2 or RW primitive: with t = s^e mod n, t or
// n - t, whichever is 12 mod 16; a Rabin-Williams key also takes twice
// either when it is 6 mod 8.
bool RecoverMessage(const TIFPublicKey& Key, PMPInteger S, bool RW, PMPInteger& F) {
    TMP t;
    if (!PublicStep(Key, S, true, t.P)) return false;
    auto take = [&](PMPInteger v) -> bool {
        uint32_t w = LowWord(v);
        // A value of 12 mod 16 is taken as it is.
        if ((w & 15) == 12) {
            MPAssign(v, F);
            return true;
        }
        // A Rabin-Williams value v = 8k + 6 is doubled to 16k + 12, undoing the halving that
        // IFSP_RW applies.
        if (RW && (w & 7) == 6) {
            MPShl2(v, 1, F);
            return true;
        }
        return false;
    };
    // t is tried first, and then n - t.
    if (take(t)) return true;
    TMP u;
    MPSub2(Key.N, t, u.P);
    return take(u);
}
}  // namespace

void IFSP_RSA1(TIFPrivateKey& Key, PMPInteger F, PMPInteger& S) {
    Check(Key.PType == ifRSA1, "Not a RSA1 key");
    // A representation 0 record throws when F is not below the modulus, and the others throw
    // through Private.
    Private(Key, F, S);
}

// This is the full-range check only: S must lie between 1 and n - 1, with no test of the recovered
// value.
bool IFVP_RSA1(const TIFPublicKey& Key, PMPInteger S, PMPInteger& F) { return PublicStep(Key, S, false, F); }

void IFSP_RSA2(TIFPrivateKey& Key, PMPInteger F, PMPInteger& S) {
    Check(Key.PType == ifRSA2, "Not a RSA2 key");
    // Only the lowest word of F is tested. RecoverMessage looks for the same residue.
    Check((LowWord(F) & 15) == 12, "IFSP_RSA2: Message must be congruent to 12 (mod 16)");
    TMP t;
    Private(Key, F, t.P);
    // Keeping the smaller of t and n - t lets verification accept only signatures below n / 2.
    MinWithComplement(Key, t, S);
}

bool IFVP_RSA2(const TIFPublicKey& Key, PMPInteger S, PMPInteger& F) { return RecoverMessage(Key, S, false, F); }

void IFSP_RW(TIFPrivateKey& Key, PMPInteger F, PMPInteger& S) {
    Check(Key.PType == ifRW, "Not a RW key");
    Check((LowWord(F) & 15) == 12, "IFSP_RW: Message must be congruent to 12 (mod 16)");
    TMP f(MPCopy(F));
    int32_t j;
    // The Jacobi symbol modulo n is the product of the symbols modulo p and q. Representation 3
    // assumes +1.
    if (Key.Representation == 1 || Key.Representation == 2)
        j = MPJacobi(f, Key.P) * MPJacobi(f, Key.Q);
    else if (Key.Representation == 0)
        j = MPJacobi(f, Key.N);
    else
        j = 1;
    // A symbol other than +1 halves f. Because f is 12 mod 16, f / 2 is 6 mod 8, which
    // verification doubles back.
    if (j != 1) MPShr(f.P, 1);
    TMP t;
    Private(Key, f, t.P);
    MinWithComplement(Key, t, S);
}

bool IFVP_RW(const TIFPublicKey& Key, PMPInteger S, PMPInteger& F) { return RecoverMessage(Key, S, true, F); }

// ---------------------------------------------------------------- validation

bool IFValidatePrivateKey(TIFPrivateKey& Private, const TIFPublicKey& Public) {
    bool ok = false;
    try {
        // Outside errors inside the check give false, but assertion failures propagate.
        if (!Positive(Public.N) || !Positive(Public.E)) return false;
        bool rw = Private.PType == ifRW;
        switch (Private.Representation) {
            case 0: {
                if (!Positive(Private.N) || !Positive(Private.D)) return false;
                // d must be less than n.
                if (MPCompare(Private.N, Public.N) != 0 || MPCompare(Private.D, Private.N) >= 0) return false;
                if (Private.PType != Public.PType) return false;
                // The public exponent must be at least 2 for Rabin-Williams and at least 3 for
                // RSA.
                TMP minE(rw ? 2 : 3);
                if (MPCompare(Public.E, minE) < 0) return false;
                TMP x, y, z;
                // A nonzero random value of one bit fewer than n is always below n.
                do {
                    RandomMPInt(x.P, Bits(Public.N) - 1);
                } while (MPIsZero(x));
                // A Rabin-Williams key brings back squares only: the test value is one.
                if (rw) MPMulMod(x.P, x, Public.N);
                // The key is valid when x^(d x e) mod n returns x.
                MPExpMod(x, Private.D, Public.N, y.P);
                MPExpMod(y, Public.E, Public.N, z.P);
                ok = MPCompare(x, z) == 0;
                break;
            }
            case 1:
            case 2: {
                // Each prime must have at least 2 bits.
                if (!Positive(Private.P) || !Positive(Private.Q) || Bits(Private.P) < 2 || Bits(Private.Q) < 2)
                    return false;
                TMP n;
                MPMul2(Private.P, Private.Q, n.P);
                // p must have ceil(bits(n) / 2) bits. For example, a 2048-bit or 2047-bit n needs
                // a 1024-bit p.
                if (MPCompare(n, Public.N) != 0 || Bits(Private.P) != (Bits(n) + 1) / 2) return false;
                // A Rabin-Williams key needs p = 3 and q = 7 modulo 8.
                if (rw && ((LowWord(Private.P) & 7) != 3 || (LowWord(Private.Q) & 7) != 7)) return false;
                TMP lambda, d;
                Lambda(Private.P, Private.Q, lambda);
                if (rw) MPShr(lambda.P, 1);
                // A non-positive d means e is not invertible modulo lambda.
                MPInvMod(Public.E, lambda, d.P);
                if (!Positive(d)) return false;
                if (Private.Representation == 2) {
                    // The stored d must equal this least d exactly. Any other d, even one that
                    // differs by a multiple of lambda, fails.
                    ok = Positive(Private.D) && MPCompare(d, Private.D) == 0;
                    break;
                }
                if (!Positive(Private.DP) || !Positive(Private.DQ) || !Positive(Private.QInv)) return false;
                TMP c;
                // qInv x q must be 1 modulo p.
                MPMulMod2(Private.QInv, Private.Q, Private.P, c.P);
                if (!IsOne(c)) return false;
                // The CRT exponents must belong to e (for RW keys as well as RSA keys).
                TMP p1, q1, dp, dq;
                MPDec2(Private.P, p1.P);
                MPDec2(Private.Q, q1.P);
                // dP and dQ must equal the least d reduced modulo p - 1 and q - 1.
                MPMod2(d, p1, dp.P);
                MPMod2(d, q1, dq.P);
                ok = MPCompare(dp, Private.DP) == 0 && MPCompare(dq, Private.DQ) == 0;
                break;
            }
            case 3: ok = Private.External && Private.External->Validate(Public); break;
            default: return false;
        }
    } catch (const platform::EAssertionFailed&) {
        throw;
    } catch (const platform::Exception&) {
        return false;
    }
    // A valid key blinds with its public exponent.
    if (ok && !Private.E) Private.E = MPCopy(Public.E);
    return ok;
}

// ---------------------------------------------------------------- generation

namespace {

PMPInteger Pow2(uint32_t bits) {
    // Returns the value 2^bits, which the caller owns.
    PMPInteger x = MPIntFromInt(1);
    MPShl(x, bits);
    return x;
}

// Fills the records from p, q, e and d by representation.
void StoreGenerated(uint8_t PType, uint8_t Representation, TMP& p, TMP& q, TMP& e, TMP& d, TIFPublicKey& Public,
                    TIFPrivateKey& Private) {
    // Both records get n and e, and the private record keeps E so blinding need not search for it.
    TMP n;
    MPMul2(p, q, n.P);
    IFDeallocPrivateKey(Private);
    Private.PType = PType;
    Private.Representation = Representation;
    switch (Representation) {
        case 0:
            Private.N = MPCopy(n);
            Private.D = MPCopy(d);
            break;
        case 1: {
            TMP p1, q1, dp, dq, qinv, c;
            MPDec2(p, p1.P);
            MPDec2(q, q1.P);
            MPMod2(d, p1, dp.P);
            MPMod2(d, q1, dq.P);
            MPInvMod(q, p, qinv.P);
            MPMulMod2(q, qinv, p, c.P);
            // The computed qInv is checked again: q x qInv must be 1 modulo p.
            Check(IsOne(c), "Assertion failure");
            Private.P = MPCopy(p);
            Private.Q = MPCopy(q);
            Private.DP = dp.Take();
            Private.DQ = dq.Take();
            Private.QInv = qinv.Take();
            break;
        }
        default:
            Private.P = MPCopy(p);
            Private.Q = MPCopy(q);
            Private.D = MPCopy(d);
            break;
    }
    Private.E = MPCopy(e);
    Public.PType = PType;
    Assign(n, Public.N);
    Assign(e, Public.E);
}

// q of the range that gives n exactly Bits bits (cut to Bits div 2 bits with ExactHalves).
void SecondPrime(uint32_t Bits_, bool ExactHalves, PMPInteger p, uint8_t type, mpint::TPrimeParams& params,
                 TMP& q) {
    // For example, Bits = 16 and p = 181 give lo = 32767 div 181 + 1 = 182 and hi = 65536 div 181
    // + 1 = 363. Every q in [182, 363) then gives a 16-bit n.
    TMP lo(Pow2(Bits_ - 1)), hi(Pow2(Bits_)), quot, one(1);
    // lo := ceil(2^(Bits-1) / p), hi := floor(2^Bits / p) + 1 (exclusive).
    MPDec(lo.P);
    LargeDiv(lo.P, p, quot.P);
    MPInc2(quot, lo.P);
    LargeDiv(hi.P, p, quot.P);
    MPInc2(quot, hi.P);
    // ExactHalves narrows the range to bits / 2 bits. In the example above, the range [128, 256)
    // cuts it to [182, 256).
    if (ExactHalves) {
        TMP halfLo(Pow2(Bits_ / 2 - 1)), halfHi(Pow2(Bits_ / 2));
        if (MPCompare(lo, halfLo) < 0) MPAssign(halfLo, lo.P);
        if (MPCompare(hi, halfHi) > 0) MPAssign(halfHi, hi.P);
    }
    params.XMin = lo;
    params.XMax = hi;
    // The prime's bit count comes from the exclusive upper bound, and the bounds themselves are
    // passed through params.
    MPRandomPrime(q.P, Bits(hi), type, &params);
    // The bounds are cleared before lo and hi are destroyed.
    params.XMin = params.XMax = nullptr;
}

}  // namespace

void IFGenerateKey(uint32_t Bits_, uint8_t Representation, bool Strong, bool ExactHalves, TIFPublicKey& Public,
                   TIFPrivateKey& Private) {
    Check(Representation < 3, "Assertion failure");
    Check(Bits_ >= 16, "Assertion failure");
    // A positive exponent already in Public is kept. Otherwise 65537 is used.
    TMP e(Positive(Public.E) ? MPCopy(Public.E) : MPIntFromInt(65537));
    uint8_t type = Strong ? 7 : 1;
    for (;;) {
        mpint::TPrimeParams params;
        params.F = e;
        if (Strong) {
            // Strong primes get part sizes scaled by Bits. For example, 2048 bits gives 341, 409
            // and 409.
            params.TBits = Bits_ / 6;
            params.SBits = Bits_ / 5;
            params.RBits = Bits_ / 5;
        }
        TMP p, q;
        // p has ceil(Bits / 2) bits, so both 2047 and 2048 give a 1024-bit p.
        MPRandomPrime(p.P, (Bits_ + 1) / 2, type, &params);
        SecondPrime(Bits_, ExactHalves, p, type, params, q);
        // Equal primes are drawn again.
        if (MPCompare(p, q) == 0) continue;
        TMP lambda, d;
        Lambda(p, q, lambda);
        MPInvMod(e, lambda, d.P);
        // When e shares a factor with lambda, there is no d, so a new pair is drawn.
        if (!Positive(d)) continue;
        StoreGenerated(ifRSA1, Representation, p, q, e, d, Public, Private);
        return;
    }
}

void IFGenerateKeyRW(uint32_t Bits_, uint8_t Representation, bool Strong, TIFPublicKey& Public,
                     TIFPrivateKey& Private) {
    Check(Representation < 3, "Assertion failure");
    // A given Rabin-Williams exponent must be even. The default is 2.
    Check(!Public.E || (LowWord(Public.E) & 1) == 0, "Assertion failure");
    Check(Bits_ >= 16, "Assertion failure");
    TMP e(Positive(Public.E) ? MPCopy(Public.E) : MPIntFromInt(2));
    uint8_t type = Strong ? 7 : 1;
    for (;;) {
        mpint::TPrimeParams pp, qp;
        pp.Residue = 3;
        qp.Residue = 7;
        if (Strong) {
            pp.TBits = Bits_ / 6, pp.SBits = Bits_ / 5, pp.RBits = Bits_ / 5;
            qp.TBits = Bits_ / 3, qp.SBits = 2 * Bits_ / 5, qp.RBits = 2 * Bits_ / 5;
        }
        TMP p, q;
        MPRandomPrime(p.P, (Bits_ + 1) / 2, type, &pp);
        SecondPrime(Bits_, false, p, type, qp, q);
        // The residues requested through params are checked again here, and a pair that is not 3
        // and 7 modulo 8 is discarded.
        if ((LowWord(p) & 7) != 3 || (LowWord(q) & 7) != 7) continue;
        TMP lambda, d;
        Lambda(p, q, lambda);
        // The halved lambda matches what IFValidatePrivateKey expects for Rabin-Williams keys.
        MPShr(lambda.P, 1);
        MPInvMod(e, lambda, d.P);
        if (!Positive(d)) continue;
        StoreGenerated(ifRW, Representation, p, q, e, d, Public, Private);
        return;
    }
}

void IFPublicKeyFromPrivate(const TIFPrivateKey& Private, TIFPublicKey& Public, bool UsePhi) {
    // Only records with primes can yield a public key.
    Check(Private.Representation == 1 || Private.Representation == 2, "Assertion failure");
    TMP n, p1, q1, e;
    MPMul2(Private.P, Private.Q, n.P);
    MPDec2(Private.P, p1.P);
    MPDec2(Private.Q, q1.P);
    if (Private.Representation == 2) {
        TMP mod;
        // Representation 2 inverts d modulo lambda, or modulo (p - 1)(q - 1) when UsePhi is set.
        if (UsePhi)
            MPMul2(p1, q1, mod.P);
        else
            Lambda(Private.P, Private.Q, mod);
        MPInvMod(Private.D, mod, e.P);
    } else {
        // Divide the common factors out of p - 1, then rebuild d by CRT.
        TMP m1(MPCopy(p1)), g, quot;
        // This divides out shared factors until m1 is coprime to q - 1, which makes m1 x (q - 1)
        // equal to lambda. For example, p = 11 and q = 7 give m1 = 10 / 2 = 5 and a modulus of 30.
        for (;;) {
            MPBinaryGCD(m1, q1, g.P);
            if (IsOne(g)) break;
            LargeDiv(m1.P, g, quot.P);
            MPAssign(quot, m1.P);
        }
        // d = dQ + (q - 1) x (((dP - dQ) x (q - 1)^-1) mod m1).
        TMP a, b, inv, t, d;
        // In the running example with e = 7 and d = 13: dP = 3 and dQ = 1, so t = 2, inv = 6^-1
        // mod 5 = 1, and d = 1 + 2 x 6 = 13. Then e = 13^-1 mod 30 = 7.
        MPMod2(Private.DP, m1, a.P);
        MPMod2(Private.DQ, m1, b.P);
        MPSub2(a, b, t.P);
        MPMod(t.P, m1);
        // MPMod can leave a negative remainder, which is lifted into the range 0 to m1 - 1.
        if (t.P->Sign < 0) MPAdd(t.P, m1);
        MPInvMod(q1, m1, inv.P);
        MPMulMod(t.P, inv, m1);
        MPMul(t.P, q1);
        MPAdd2(Private.DQ, t, d.P);
        TMP mod;
        MPMul2(m1, q1, mod.P);
        MPInvMod(d, mod, e.P);
    }
    // The public record takes its type from the private one.
    Public.PType = Private.PType;
    Assign(n, Public.N);
    Assign(e, Public.E);
}

// ---------------------------------------------------------------- PKCS #1

namespace {

// These are the field names in PKCS #1 RSAPrivateKey order.
const char* const RSAPrivateKeyFields[] = {"version",         "modulus", "publicExponent",
                                           "privateExponent", "prime1",  "prime2",
                                           "exponent1",       "exponent2", "coefficient"};

// Largest modulus taken from outside, in octets of an INTEGER's contents.
constexpr int32_t MaxIntegerOctets = 16384 / 8 + 1;

}  // namespace

bool IFPrivateKeyToRSAPrivateKey(const TIFPrivateKey& Private, asn1::TASN1Struct*& Struct) {
    // Only representation 1 records with primes of equal bit length are exported.
    if (Private.Representation != 1 || !Positive(Private.P) || !Positive(Private.Q)) return false;
    if (Bits(Private.P) != Bits(Private.Q)) return false;
    TIFPublicKey pub;
    IFPublicKeyFromPrivate(Private, pub, false);
    TMP p1, q1, phi, d, e1, e2;
    MPDec2(Private.P, p1.P);
    MPDec2(Private.Q, q1.P);
    // d is recomputed modulo (p - 1)(q - 1), and the exported exponents are taken from this d, not
    // from the record's dP and dQ.
    MPMul2(p1, q1, phi.P);
    MPInvMod(pub.E, phi, d.P);
    MPMod2(d, p1, e1.P);
    MPMod2(d, q1, e2.P);
    // A new universal constructed SEQUENCE (tag 16) is created as the root.
    asn1::ASN1NewNode(Struct, 0, true, 16);
    // Slot 0 is the version, written as the integer 0.
    PMPInteger values[9] = {nullptr, pub.N, pub.E, d, Private.P, Private.Q, e1, e2, Private.QInv};
    for (int i = 0; i < 9; ++i) {
        asn1::TASN1Struct* f = *Struct->AddField(RSAPrivateKeyFields[i], "INTEGER");
        if (i == 0)
            f->SetContentAsInteger(0);
        else
            f->SetContentAsMPInt(values[i], false);
    }
    // Lengths are computed once all nine fields exist.
    Struct->CalculateLength();
    return true;
}

bool RSAPrivateKeyToIFPrivateKey(asn1::TASN1Struct* Struct, TIFPrivateKey& Private) {
    // The input must be a universal constructed SEQUENCE of exactly nine items.
    if (!Struct || !Struct->Constructed || Struct->Cls != 0 || Struct->Tag != 16 || Struct->ItemCount() != 9)
        return false;
    for (int i = 0; i < 9; ++i) {
        asn1::TASN1Struct* f = Struct->Item(i);
        // Each item must be a primitive INTEGER of 1 to 2049 octets, checked before any integer is
        // read.
        if (!f || f->Cls != 0 || f->Constructed || f->EffectiveTag() != 2 || f->Length < 1 ||
            f->Length > MaxIntegerOctets)
            return false;
    }
    try {
        // Only version 0 is accepted.
        if (Struct->Item(0)->ContentAsInteger() != 0) return false;
        TMP v[9];
        for (int i = 1; i < 9; ++i) {
            Struct->Item(i)->ContentAsMPInt(v[i].P);
            // Every integer must be positive.
            if (!Positive(v[i])) return false;
        }
        // v: 1 n, 2 e, 3 d, 4 p, 5 q, 6 dP, 7 dQ, 8 qInv.
        if (!MPIsProbablePrime(v[4], 2) || !MPIsProbablePrime(v[5], 2)) return false;
        TIFPrivateKey key;
        // The key type comes from the destination record. n and e are used only for the check, and
        // d is read but not used.
        key.PType = Private.PType;
        key.Representation = 1;
        key.P = MPCopy(v[4]);
        key.Q = MPCopy(v[5]);
        key.DP = MPCopy(v[6]);
        key.DQ = MPCopy(v[7]);
        key.QInv = MPCopy(v[8]);
        TIFPublicKey pub;
        pub.PType = Private.PType;
        pub.N = MPCopy(v[1]);
        pub.E = MPCopy(v[2]);
        // The CRT values are checked against n and e before the destination is touched.
        if (!IFValidatePrivateKey(key, pub)) return false;
        uint8_t ptype = Private.PType;
        // The destination is replaced only after validation, and it keeps its PType.
        IFDeallocPrivateKey(Private);
        Private.PType = ptype;
        Private.Representation = 1;
        std::swap(Private.P, key.P);
        std::swap(Private.Q, key.Q);
        std::swap(Private.DP, key.DP);
        std::swap(Private.DQ, key.DQ);
        std::swap(Private.QInv, key.QInv);
        // The exponent copied in by validation goes along, so the record blinds without searching.
        std::swap(Private.E, key.E);
        return true;
    } catch (const platform::EAssertionFailed&) {
        throw;
    } catch (const platform::Exception&) {
        return false;
    }
}

// ---------------------------------------------------------------- random octets

void IFRandomOctets(void* Buf, int32_t Count) {
    // A zero or negative count writes nothing.
    if (Count > 0) crypto::RawRandom(Buf, Count * 8);
}

}  // namespace pubkey
