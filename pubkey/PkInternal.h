#pragma once
// Helpers shared by the implementation files of pubkey (not a public header).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "asn1/Asn1.h"
#include "crypto/SecUtils.h"
#include "mpint/MpArith.h"
#include "platform/Exceptions.h"
#include "pubkey/MpIF.h"

namespace pubkey::detail {

using mpint::PMPInteger;

// Releases its record at the end of the scope.
struct TMP {
    PMPInteger P = nullptr;
    TMP() = default;
    explicit TMP(PMPInteger p) : P(p) {}
    explicit TMP(int32_t v) : P(mpint::MPIntFromInt(v)) {}
    ~TMP() { mpint::MPDealloc(P); }
    TMP(const TMP&) = delete;
    TMP& operator=(const TMP&) = delete;
    operator PMPInteger() const { return P; }
    PMPInteger Take() {
        PMPInteger p = P;
        P = nullptr;
        return p;
    }
};

// Octets that are wiped (SecureWipe) when released.
class TBlock {
public:
    explicit TBlock(size_t n) : FData(n, 0) {}
    ~TBlock() { crypto::SecureWipe(FData.data(), int32_t(FData.size())); }
    TBlock(const TBlock&) = delete;
    TBlock& operator=(const TBlock&) = delete;
    uint8_t* data() { return FData.data(); }
    const uint8_t* data() const { return FData.data(); }
    size_t size() const { return FData.size(); }
    uint8_t& operator[](size_t i) { return FData[i]; }
    uint8_t operator[](size_t i) const { return FData[i]; }

private:
    std::vector<uint8_t> FData;
};

inline void Check(bool condition, const char* message, const char* module = "MpIF") {
    platform::Assert(condition, message, module);
}

inline uint32_t Bits(PMPInteger x) { return x ? mpint::MPMSB(x) : 0; }
inline uint32_t LowWord(PMPInteger x) { return x && x->Size ? x->Limbs[x->Size - 1] : 0; }
inline bool Positive(PMPInteger x) { return x && x->Sign > 0 && !mpint::MPIsZero(x); }

// I2OSP into exactly Len octets (the value must fit).
inline void I2OSP(PMPInteger x, void* out, uint32_t len) { mpint::MPIntToUBase256Buf(x, out, len); }
// OS2IP; BitLimit > 0 keeps only that many low bits.
inline void OS2IP(PMPInteger& x, const void* buf, uint32_t len, uint32_t bitLimit = 0) {
    mpint::UBase256ToMPInt(x, buf, len, bitLimit);
}

// Largest integer taken from a key record, in octets.
constexpr int32_t MaxKeyIntegerOctets = 16384 / 8 + 1;

// An integer of a key record: a universal primitive of the given tag
// (INTEGER or OCTET STRING) of 1 to MaxKeyIntegerOctets octets, read
// unsigned; false for anything else or for zero.
inline bool ReadKeyInteger(asn1::TASN1Struct* n, uint32_t Tag, PMPInteger& x) {
    if (!n || n->Cls != 0 || n->Constructed || n->EffectiveTag() != Tag || n->Length < 1 ||
        n->Length > MaxKeyIntegerOctets)
        return false;
    n->ContentAsUMPInt(x);
    return Positive(x);
}

// The digest of the data by a hash that has a class.
inline void HashInto(crypto::THashClass hc, const void* data, size_t len, uint8_t* out) {
    auto h = hc->Create(data, int64_t(len));
    h->Done(out);
}

}  // namespace pubkey::detail

namespace pubkey::detail {

// B^E mod M on the processor's vector multiply-add instructions (fixed
// windows and masked table reads for a secret exponent); false when the
// processor lacks them, they are switched off or M does not suit (even, or
// above 4160 bits). Defined in MpIFVector.cpp.
bool VectorExpMod(PMPInteger Base, PMPInteger Exp, PMPInteger Mod, bool Secret, PMPInteger& R);
// Base^Exp1 mod Mod1 and Base^Exp2 mod Mod2 (secret exponents, moduli of one
// size), computed side by side.
bool VectorExpMod2(PMPInteger Base, PMPInteger Exp1, PMPInteger Mod1, PMPInteger Exp2, PMPInteger Mod2,
                   PMPInteger& R1, PMPInteger& R2);

// The private key's own exponentiations, on the constants kept in its state
// (made on first use, and anew when its integers change): c^D mod N, and
// c^DP mod P beside c^DQ mod Q. False where VectorExpMod would be.
bool VectorPrivateExp(TIFPrivateKey& Key, PMPInteger c, PMPInteger D, PMPInteger& M);
bool VectorPrivateCRT(TIFPrivateKey& Key, PMPInteger c, PMPInteger DP, PMPInteger DQ, PMPInteger& M1,
                      PMPInteger& M2);
// The blinding pair of a key kept in its state in Montgomery form mod N.
// Usable: the vector instructions serve N (its constants are then kept);
// when false, a pair held in the state is dropped, as the general path keeps
// its pair in BlindA and BlindB. Held: the state has a pair. Take: moves
// BlindA and BlindB into the state (the fields are released). Blind: C A mod
// N. Unblind: X B mod N, after which the pair is squared for the next call.
bool VectorBlindingUsable(TIFPrivateKey& Key, PMPInteger N);
bool VectorBlindingHeld(const TIFPrivateKey& Key);
void VectorTakeBlinding(TIFPrivateKey& Key);
void VectorBlind(TIFPrivateKey& Key, PMPInteger C, PMPInteger& Out);
void VectorUnblind(TIFPrivateKey& Key, PMPInteger X, PMPInteger& Out);

}  // namespace pubkey::detail
