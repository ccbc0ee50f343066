#pragma once
// Signed arbitrary-precision integers of the auxiliary library: a growable
// array of bytes, least significant first, with schoolbook arithmetic in
// base 256, a modular power, a modular inverse and probable primes.
//
// A number made with precision P has a buffer of P bytes (64 when P < 1),
// length 0 and a positive sign. The buffer grows on demand and never
// shrinks. Arithmetic results are trimmed of zero high bytes (zero is one
// byte 0); loading bytes does not trim. Byte positions are 1-based from the
// least significant end; reading beyond the length gives 0. An operation on
// a number of length 0 raises EAxError("No Number").
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/SecureBytes.h"

namespace auxcipher {

class TAxRandomGenerator;

using TAxBytes = std::vector<uint8_t, platform::TWipingAllocator<uint8_t>>;

struct TAxIntRecord {
    uint8_t Sign = 1;  // 1 = positive or zero, 0 = negative
    int32_t Length = 0;
    int32_t Capacity = 0;
    TAxBytes Buffer;  // Capacity bytes, zero beyond Length
};

// Routines on records. Results may alias arguments. Each raises the
// library's fixed texts: "No Number", "Subtraction error", "Division by
// zero", "Quotient process error", "Factor is zero".
void AxIntInit(TAxIntRecord& r, int32_t precision);
void AxIntSetSmall(TAxIntRecord& r, uint32_t value);
void AxIntTrim(TAxIntRecord& r);
bool AxIntIsZero(const TAxIntRecord& r);
bool AxIntIsOne(const TAxIntRecord& r);
bool AxIntIsOdd(const TAxIntRecord& r);
bool AxIntIsEven(const TAxIntRecord& r);
// -1, 0 or 1; see TAxBigInt::CompareWith.
int AxIntCompare(const TAxIntRecord& a, const TAxIntRecord& b);
void AxIntAdd(const TAxIntRecord& a, const TAxIntRecord& b, TAxIntRecord& result);
void AxIntSubtract(const TAxIntRecord& a, const TAxIntRecord& b, TAxIntRecord& result);
// |a| - |b| into result (positive); "Subtraction error" when |b| > |a|.
void AxIntSubtractMagnitude(const TAxIntRecord& a, const TAxIntRecord& b, TAxIntRecord& result);
void AxIntMultiply(const TAxIntRecord& a, const TAxIntRecord& b, TAxIntRecord& result);
void AxIntMultiplyByte(const TAxIntRecord& a, uint8_t b, TAxIntRecord& result);
// Quotient and remainder of the magnitudes; the quotient takes the sign of
// a * b, the remainder that of a.
void AxIntDivideByte(const TAxIntRecord& a, uint8_t b, TAxIntRecord& quotient, uint8_t& remainder);
void AxIntDivide(const TAxIntRecord& a, const TAxIntRecord& b, TAxIntRecord& quotient,
                 TAxIntRecord& remainder);
void AxIntModulo(const TAxIntRecord& a, const TAxIntRecord& b, TAxIntRecord& remainder);
void AxIntAddSmall(TAxIntRecord& r, uint8_t v);
void AxIntSubtractSmall(TAxIntRecord& r, uint8_t v);
void AxIntShiftLeft(TAxIntRecord& r, uint32_t bits);
void AxIntShiftRight(TAxIntRecord& r, uint32_t bits);
// Trial division by the small primes up to 2003, then `iterations` rounds of
// Miller-Rabin with bases from `generator`.
bool AxIsProbablePrime(const TAxIntRecord& n, int iterations, TAxRandomGenerator& generator);

// The first 2064 primes, 2 to 17989.
const std::vector<uint16_t>& SmallPrimes();

class TAxBigInt {
public:
    explicit TAxBigInt(int32_t precision);
    TAxBigInt(const TAxBigInt&) = delete;
    TAxBigInt& operator=(const TAxBigInt&) = delete;

    void ClearNumber();
    void CopyFrom(const TAxBigInt& other);
    void CopyLowBytes(const TAxBigInt& other, int32_t n);
    void LoadBytes(const void* buffer, int32_t n);
    // Copies min(n, length) lowest bytes; returns that count.
    int32_t StoreBytes(void* buffer, int32_t n) const;
    void AppendByte(uint8_t b);
    void AppendNumber(const TAxBigInt& other);
    int32_t ByteCount() const { return FRec.Length; }
    // Byte i (1-based) after trimming; 0 beyond the length.
    uint8_t ByteAt(int32_t i);
    void ShiftRight(uint32_t bits);
    // Different signs: the positive one is larger. Otherwise the magnitudes
    // decide, whatever the sign.
    int CompareWith(const TAxBigInt& other) const;
    void MultiplyBy(const TAxBigInt& other);
    void SubtractSmall(uint8_t v);
    // self := self ^ exponent mod modulus (an exponent of 0 gives 1).
    void PowMod(const TAxBigInt& exponent, const TAxBigInt& modulus);
    // When gcd(self, modulus) is 1: self := the inverse (1 .. modulus - 1).
    bool InvertModulo(const TAxBigInt& modulus);
    // A random probable prime filling the capacity, top bit set.
    void MakeRandomPrime(int iterations);
    // A random prime from the 5th to the 2064th entry of SmallPrimes.
    void MakeRandomSmallPrime();

    int32_t Precision() const { return FPrecision; }
    bool Negative() const { return FRec.Sign == 0; }
    TAxIntRecord& Record() { return FRec; }
    const TAxIntRecord& Record() const { return FRec; }

private:
    int32_t FPrecision;
    TAxIntRecord FRec;
};

}  // namespace auxcipher
