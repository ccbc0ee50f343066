#pragma once
// The fields of the prime curves on fixed-size words: one template over the
// word count and the form in which elements are kept (Montgomery, Montgomery
// with P-256's prime folded in, P-256 in assembly, 2^521 - 1 on 58-bit
// limbs). Included only by the curve code.
#include <cstddef>
#include <cstring>

#include "mpint/MpECFieldAsm.h"
#include "mpint/MpECFieldPortable.h"
#include "mpint/MpECInverse.h"
#include "mpint/MpInternal.h"

namespace mpint::ecfast {

using detail::Wipe;

// How a field keeps its elements and reduces a double-width product.
enum class TForm {
    Montgomery,     // a R mod P, word-by-word Montgomery reduction
    MontgomeryP256, // the same, with the P-256 prime's words folded in
    P256Assembly,   // P-256's elements as above, every operation in assembly
                    // (chosen only where the processor has BMI2 and ADX)
    P256BaseAssembly,  // the same on the base x86-64 instruction set (mulq)
    Mersenne521     // residues modulo 2^521 - 1 on 58-bit limbs (TP521)
};
constexpr bool IsP256Form(TForm Form) {
    return Form == TForm::MontgomeryP256 || Form == TForm::P256Assembly || Form == TForm::P256BaseAssembly;
}

template <int N, TForm Form>
struct TField {
    u64 P[N];
    u64 N0;     // -P^-1 mod 2^64
    u64 One[N]; // the element 1 (R mod P in Montgomery form)
    u64 RR[N];  // R^2 mod P
    u64 PM2[N]; // P - 2, the inversion exponent
    u64 R3[N];  // R^3 mod P: the plain inverse of a R, times R^3 / R, is a^-1 R
    TInverseModulus Inv;  // for the four-word fields' inversion by divsteps
    static constexpr bool IsP256 = IsP256Form(Form);

    // r := a b (Montgomery: a b / R) mod P; inputs below P, r may alias either.
    // r := a b by the assembly of a four-word field (a square when a is b),
    // where the processor has the instructions; false when it has not run.
    // P-256's portable form never takes it (its assembly is a form of its own).
    MP_INLINE bool AssemblyProduct(const u64* a, const u64* b, u64* r) const {
#if defined(__x86_64__)
        if constexpr (Form == TForm::P256Assembly) {
            a == b ? SqrP256(a, r) : MulP256(a, b, r);
            return true;
        } else if constexpr (Form == TForm::P256BaseAssembly) {
            a == b ? SqrP256Base(a, r) : MulP256Base(a, b, r);
            return true;
        } else if constexpr (N == 4 && Form == TForm::Montgomery) {
            if (UseFieldAssembly()) {
                MulMont4(a, b, r, P);
                return true;
            }
        }
#endif
        (void)a, (void)b, (void)r;
        return false;
    }
    MP_INLINE void Mul(const u64* a, const u64* b, u64* r) const {
        if (AssemblyProduct(a, b, r)) return;
        if constexpr (Form == TForm::Mersenne521) {
            TP521::Mul(a, b, r);
        } else {
            u64 t[2 * N];
            Product<N>(a, b, t);
            Reduce2(t, r);
        }
    }
    // r := K a b (K = 2 or 3; a square when a is b), in one step where the
    // form has one, else as the product and additions.
    template <int K>
    MP_INLINE void MulTimes(const u64* a, const u64* b, u64* r) const {
#if defined(__x86_64__)
        if constexpr (Form == TForm::P256Assembly) {
            a == b ? SqrP256<K>(a, r) : MulP256<K>(a, b, r);
            return;
        } else if constexpr (Form == TForm::P256BaseAssembly) {
            a == b ? SqrP256Base<K>(a, r) : MulP256Base<K>(a, b, r);
            return;
        }
#endif
        a == b ? Sqr(a, r) : Mul(a, b, r);
        if constexpr (K == 2) {
            Add(r, r, r);
        } else {
            u64 t[N];
            Add(r, r, t);
            Add(t, r, r);
        }
    }
    // r := a^2 - 2 b (r may alias a, not b), in one step where the form has one.
    MP_INLINE void SqrLessTwice(const u64* a, const u64* b, u64* r) const {
#if defined(__x86_64__)
        if constexpr (Form == TForm::P256Assembly) {
            SqrLessTwiceP256(a, b, r);
            return;
        }
#endif
        Sqr(a, r);
        Sub(r, b, r);
        Sub(r, b, r);
    }
    MP_INLINE void Sqr(const u64* a, u64* r) const {
        if (AssemblyProduct(a, a, r)) return;
        if constexpr (Form == TForm::Mersenne521) {
            TP521::Sqr(a, r);
        } else {
            u64 t[2 * N];
            Square<N>(a, t);
            Reduce2(t, r);
        }
    }
    // r := the double-width t reduced (t below P^2; t is destroyed); Montgomery forms.
    MP_INLINE void Reduce2(u64* t, u64* r) const {
        if constexpr (IsP256) {
            // P = 2^256 - 2^224 + 2^192 + 2^96 - 1, N0 = 1: with m the low word,
            // t + m P has a zero low word, m 2^32 in the next word and m P[3]
            // in the fourth. Reduce the low half in a window of four words,
            // then add the high half: both below P, so one subtraction.
            static_assert(N == 4);
            constexpr u64 P3 = 0xFFFFFFFF00000001ull;
            u64 w0 = t[0], w1 = t[1], w2 = t[2], w3 = t[3];
            for (int i = 0; i < 4; ++i) {
                u64 m = w0;
                u128 q = u128(m) * P3;
                unsigned char c = 0;
                u64 n0 = AddC(w1, m << 32, c);
                u64 n1 = AddC(w2, m >> 32, c);
                u64 n2 = AddC(w3, u64(q), c);
                u64 n3 = u64(q >> 64) + c;
                w0 = n0;
                w1 = n1;
                w2 = n2;
                w3 = n3;
            }
            unsigned char c = 0;
            u64 s[4];
            s[0] = AddC(w0, t[4], c);
            s[1] = AddC(w1, t[5], c);
            s[2] = AddC(w2, t[6], c);
            s[3] = AddC(w3, t[7], c);
            Reduce(s, c, r);
        } else {
            u64 carry = 0;
            for (int i = 0; i < N; ++i) {
                u64 row[N + 1];
                MulRow<N>(P, t[i] * N0, row);
                unsigned char c = 0;
                for (int j = 0; j < N; ++j) t[i + j] = AddC(t[i + j], row[j], c);
                u128 s = u128(t[i + N]) + row[N] + c + carry;
                t[i + N] = u64(s);
                carry = u64(s >> 64);
            }
            Reduce(t + N, carry, r);
        }
    }
    // r := (hi:t) - P when that is not negative, else t.
    MP_INLINE void Reduce(const u64* t, u64 hi, u64* r) const {
        u64 s[N];
        unsigned char borrow = 0;
        for (int i = 0; i < N; ++i) s[i] = SubB(t[i], P[i], borrow);
        // keep t when the subtraction borrowed past the high word
        unsigned char b2 = borrow;
        (void)SubB(hi, 0, b2);
        u64 keep = u64(0) - u64(b2);
        for (int i = 0; i < N; ++i) r[i] = (t[i] & keep) | (s[i] & ~keep);
    }
    MP_INLINE void Add(const u64* a, const u64* b, u64* r) const {
#if defined(__x86_64__)
        if constexpr (Form == TForm::P256Assembly || Form == TForm::P256BaseAssembly) {
            AddP256(a, b, r);
            return;
        }
#endif
        if constexpr (Form == TForm::Mersenne521) {
            TP521::Add(a, b, r);
        } else {
            u64 t[N];
            unsigned char c = 0;
            for (int i = 0; i < N; ++i) t[i] = AddC(a[i], b[i], c);
            Reduce(t, c, r);
        }
    }
    MP_INLINE void Sub(const u64* a, const u64* b, u64* r) const {
#if defined(__x86_64__)
        if constexpr (Form == TForm::P256Assembly || Form == TForm::P256BaseAssembly) {
            SubP256(a, b, r);
            return;
        }
#endif
        if constexpr (Form == TForm::Mersenne521) {
            TP521::Sub(a, b, r);
        } else {
            u64 t[N];
            unsigned char borrow = 0;
            for (int i = 0; i < N; ++i) t[i] = SubB(a[i], b[i], borrow);
            u64 mask = u64(0) - u64(borrow);
            unsigned char c = 0;
            for (int i = 0; i < N; ++i) r[i] = AddC(t[i], P[i] & mask, c);
        }
    }
    u64 IsZeroMask(const u64* a) const {
        u64 x = 0, c[N];
        if constexpr (Form == TForm::Mersenne521) {
            TP521::Canonical(a, c);
            a = c;
        }
        for (int i = 0; i < N; ++i) x |= a[i];
        return ZeroMask(x);
    }
    // r := a^-1 (0 gives 0), in the same steps for every a: on four-word
    // fields by divsteps (then back into Montgomery form with R^3), on the
    // others as a^(P-2), four bits of the public exponent at a time.
    void Inverse(const u64* a, u64* r) const {
        if constexpr (N == 4) {
            u64 t[N];
            InverseMod(a, Inv, t);
            Mul(t, R3, r);
            Wipe(t, sizeof t);
        } else {
            u64 pow[16][N], acc[N];
            std::memcpy(pow[0], One, sizeof pow[0]);
            std::memcpy(pow[1], a, sizeof pow[1]);
            for (int i = 2; i < 16; ++i) Mul(pow[i - 1], a, pow[i]);
            std::memcpy(acc, One, sizeof acc);
            bool started = false;
            for (int i = N * 16; i-- > 0;) {
                uint32_t nibble = uint32_t(PM2[i / 16] >> (4 * (i % 16))) & 15;
                if (started)
                    for (int k = 0; k < 4; ++k) Sqr(acc, acc);
                if (nibble) {
                    Mul(acc, pow[nibble], acc);
                    started = true;
                }
            }
            std::memcpy(r, acc, sizeof acc);
            Wipe(acc, sizeof acc);
            Wipe(pow, sizeof pow);
        }
    }
    void ToMont(const u64* a, u64* r) const {
        if constexpr (Form == TForm::Mersenne521)
            TP521::FromWords(a, r);
        else
            Mul(a, RR, r);
    }
    void FromMont(const u64* a, u64* r) const {
        if constexpr (Form == TForm::Mersenne521) {
            u64 c[N];
            TP521::Canonical(a, c);
            TP521::ToWords(c, r);
            Wipe(c, sizeof c);
        } else {
            u64 one[N] = {1};
            Mul(a, one, r);
        }
    }
};
#if defined(__x86_64__)
// MulMont4 finds -n^-1 right after the modulus's words.
using TField4 = TField<4, TForm::Montgomery>;
static_assert(offsetof(TField4, N0) == offsetof(TField4, P) + 32);
#endif

// Which form P-256's field takes: the assembly with BMI2 and ADX where the
// processor has them and they are not switched off, else the assembly on the
// base instruction set, else (switched off, or another processor) the
// portable one.
inline TForm P256FormChosen() {
#if defined(__x86_64__)
    if (UseFieldAssembly()) return TForm::P256Assembly;
    if (UseBaseAssembly()) return TForm::P256BaseAssembly;
#endif
    return TForm::MontgomeryP256;
}
// The same field's constants in another form.
template <TForm To, int N, TForm From>
TField<N, To> InForm(const TField<N, From>& F) {
    TField<N, To> A;
    std::memcpy(A.P, F.P, sizeof A.P);
    A.N0 = F.N0;
    std::memcpy(A.One, F.One, sizeof A.One);
    std::memcpy(A.RR, F.RR, sizeof A.RR);
    std::memcpy(A.PM2, F.PM2, sizeof A.PM2);
    std::memcpy(A.R3, F.R3, sizeof A.R3);
    A.Inv = F.Inv;
    return A;
}

}  // namespace mpint::ecfast
