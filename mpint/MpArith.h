#pragma once
// Multi-precision integers: the record, its page-locked pools, signed
// arithmetic, division, conversions and number theory.
//
// A record is Size limbs of 32 bits, most significant limb first, with a Sign
// (+1, -1, 0). Results are passed by reference (in-out): a routine may grow,
// replace or create the record. Routines with the suffix 2 take a separate
// result and accept any aliasing. The caller releases every record with
// MPDealloc.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Lock.h"
#include "platform/Startup.h"

namespace mpint {

struct TMPInteger {
    uint32_t Size;
    int32_t Sign;
    uint32_t Limbs[];  // Size limbs, Limbs[0] is the most significant
};
using PMPInteger = TMPInteger*;

// Build-time configuration.
// The global pool holds 8192 blocks of 128 bytes (1 MB): enough for two
// workers checking 4096-bit parameters (window tables included) at once.
constexpr uint32_t DefaultPoolSize = 8192;
constexpr uint32_t DefaultBlockSize = 32;
constexpr bool PoolExceptions = true;
constexpr bool PoolCheckLengths = true;
constexpr bool PoolWipe = true;

// A pool of fixed-size blocks, page-locked (best effort), managed by a bitmap;
// released blocks are wiped.
class TMPPool {
public:
    TMPPool(uint32_t PoolSize, uint32_t BlockSize);
    virtual ~TMPPool() noexcept(false);
    TMPPool(const TMPPool&) = delete;
    TMPPool& operator=(const TMPPool&) = delete;

    PMPInteger Allocate(uint32_t N);
    void Release(PMPInteger P);
    bool InUse();
    // True: the caller may skip the lock; false: it must take it; raises for
    // a thread that may not use the pool.
    virtual bool CheckThreadID();

    uint32_t PoolSize() const { return FPoolSize; }
    uint32_t BlockSize() const { return FBlockSize; }
    // Whether P lies inside this pool's area (no validation).
    bool Contains(const void* P) const;
    // The area, for tests that prove released blocks are wiped.
    const uint32_t* Area() const { return FArea; }
    bool Locked() const { return FLocked; }

private:
    PMPInteger Obtain(uint32_t N);
    void Cache(PMPInteger P);
    bool InternalCheck(PMPInteger P, bool Release);
    bool BlockUsed(uint32_t i) const { return (FBitmap[i >> 5] >> (i & 31)) & 1; }

    unsigned char* FRaw = nullptr;
    uint32_t* FArea = nullptr;
    std::vector<uint32_t> FBitmap;
    uint32_t FPoolSize = 0;
    uint32_t FBlockSize = 0;
    uint8_t FBlockShift = 0;
    uint32_t FHint = 0;
    bool FRaise = false;
    bool FCheckLengths = false;
    std::vector<uint32_t> FLengths;
    uint32_t FOwnerThread = 0;
    bool FOwnerIsMain = false;
    bool FLocked = false;
    platform::TCriticalSection FLock;
};

// Number of thread pools set up (interlocked).
extern platform::TAtomicCounter ThreadPoolCount;
// The global pool (nil before start-up and after shut-down).
TMPPool* GlobalPool();

// Record routines.
void MPRealloc(PMPInteger& X, uint32_t NewSize, bool ReleaseOld = true);
void MPDealloc(PMPInteger X);
PMPInteger MPCopy(PMPInteger X);
void MPAssign(PMPInteger Src, PMPInteger& Dest);
PMPInteger MPIntFromInt(int32_t Value);
void MPSetPoolSize(uint32_t PoolSize, uint32_t BlockSize);

// Tests.
uint32_t MPMSB(PMPInteger X);
int32_t MPCompare(PMPInteger A, PMPInteger B, uint32_t Offset = 0);
bool MPIsZero(PMPInteger X);

// Addition and subtraction.
void MPAdd(PMPInteger& A, PMPInteger B);
void MPAdd2(PMPInteger A, PMPInteger B, PMPInteger& C);
void MPSub(PMPInteger& A, PMPInteger B);
void MPSub2(PMPInteger A, PMPInteger B, PMPInteger& C);
void MPInc(PMPInteger& X);
void MPDec(PMPInteger& X);
void MPInc2(PMPInteger A, PMPInteger& B);
void MPDec2(PMPInteger A, PMPInteger& B);
// Word helpers on the magnitude, in place (never grow).
void MPAddWord(PMPInteger X, uint32_t W);
void MPSubWord(PMPInteger X, uint32_t W);

// Multiplication.
void MPMul(PMPInteger& A, PMPInteger B);
void MPMul2(PMPInteger A, PMPInteger B, PMPInteger& C);
void MPMulInt(PMPInteger& A, int32_t W);
void MPMulInt2(PMPInteger A, int32_t W, PMPInteger& C);
// C := A^2 (magnitude), Sign +1, 2 x A.Size limbs.
void MPSqr2(PMPInteger A, PMPInteger& C);

// Shifts.
void MPShl(PMPInteger& X, uint32_t N);
void MPShl2(PMPInteger A, uint32_t N, PMPInteger& C);
void MPShr(PMPInteger X, uint32_t N);

// Division and reduction.
void LargeDiv(PMPInteger& A, PMPInteger B, PMPInteger& Q, bool Trim = true);
void MPMod(PMPInteger& A, PMPInteger M);
void MPMod2(PMPInteger A, PMPInteger M, PMPInteger& R);
void MPMulMod(PMPInteger& A, PMPInteger B, PMPInteger M);
void MPMulMod2(PMPInteger A, PMPInteger B, PMPInteger M, PMPInteger& C);
uint32_t MPModWord(PMPInteger X, uint32_t D);

// Conversions.
PMPInteger MPIntFromWords(const std::vector<uint32_t>& Words, bool Negative = false);
PMPInteger MPIntFromWords(const uint32_t* Words, uint32_t Count, bool Negative = false);
uint32_t ByteSwap32(uint32_t X);
uint64_t ByteSwap64(uint64_t X);
bool BaseStrToMPInt(PMPInteger& X, uint32_t Base, const std::string& Digits, const std::string& Text);
bool DecStrToMPInt(PMPInteger& X, const std::string& Text);
void MPIntToBaseStr(PMPInteger X, uint32_t Base, const std::string& Digits, std::string& S);
void MPIntToDecStr(PMPInteger X, std::string& S);
// Convenience forms for hexadecimal text (upper-case digits out, either case in).
bool HexStrToMPInt(PMPInteger& X, const std::string& Text);
std::string MPIntToHexStr(PMPInteger X);

void Base256ToMPInt(PMPInteger& X, const void* Buf, uint32_t Len, uint32_t BitLimit = 0);
void Base256StrToMPIntBits(PMPInteger& X, const std::string& S, uint32_t BitLimit);
void Base256StrToMPInt(PMPInteger& X, const std::string& S);
void UBase256ToMPInt(PMPInteger& X, const void* Buf, uint32_t Len, uint32_t BitLimit = 0);
void MPIntToBase256(PMPInteger X, uint32_t FixedOutputLen, std::string& S);
void MPIntToBase256Str(PMPInteger X, std::string& S);
void MPIntToBase256Buf(PMPInteger X, void* Buf, uint32_t Len);
void MPIntToUBase256Buf(PMPInteger X, void* Buf, uint32_t Len);

// Modular arithmetic and number theory.
uint32_t MPWindowWidth(uint32_t Bits);
void MPExpMod(PMPInteger Base, PMPInteger Exp, PMPInteger M, PMPInteger& R);
void MPPow2Mod(PMPInteger E, PMPInteger N, PMPInteger& R);
void MPBinaryGCD(PMPInteger A, PMPInteger B, PMPInteger& G);
void MPBinaryInvMod(PMPInteger A, PMPInteger M, PMPInteger& R);
void MPInvMod(PMPInteger A, PMPInteger M, PMPInteger& R);
void MPMulInvMod(PMPInteger& A, PMPInteger B, PMPInteger M);
int32_t MPJacobi(PMPInteger A, PMPInteger N);
bool MPSqrtModPrime2(PMPInteger A, PMPInteger P, PMPInteger& R);
void MPLucasSequence(PMPInteger N, PMPInteger P, PMPInteger Q, PMPInteger& QK, PMPInteger& VK, PMPInteger K);
void MPGarnerCRT(PMPInteger& X, const std::vector<PMPInteger>& Moduli, const std::vector<PMPInteger>& Residues);
void MPRandomHighBit(PMPInteger& X, uint32_t HighBit);
void MPRandomBound(PMPInteger& X, PMPInteger XMin, PMPInteger XUBound);

// Montgomery constants.
uint32_t MPWordInverse(uint32_t X);
void MPMontgomeryConstants(PMPInteger M, PMPInteger& R1, PMPInteger& R2, uint32_t& N0);

// Random numbers. The random source is a routine variable that the process's
// random generator sets at its start-up (and a test sets to a deterministic
// source): it fills Buf with Bits random bits (ceil(Bits / 8) octets) or
// raises. Until it is set, every routine needing randomness raises.
using TMPRandomSource = void (*)(void* Buf, uint32_t Bits);
extern TMPRandomSource MPRandomSource;
// X := a random non-negative integer below 2^Bits (Bits > 0).
void RandomMPInt(PMPInteger& X, uint32_t Bits);

// Primality tests and prime generation.
// Parameters of prime types 0, 1, 5 and 7 (and the strong search).
struct TPrimeParams {
    PMPInteger XMin = nullptr;  // lower bound of P (both bounds or none)
    PMPInteger XMax = nullptr;  // upper bound of P (exclusive)
    PMPInteger F = nullptr;     // when given, P - 1 is coprime to F
    uint8_t Residue = 8;        // below 8: P mod 8 equals it
    uint32_t TBits = 0, SBits = 0, RBits = 0;  // type 7 only
};
// Parameters of prime type 3.
struct TDLPrimeParams {
    PMPInteger HalfMin = nullptr;  // lower bound of (P - 1) / 2
    PMPInteger HalfMax = nullptr;  // upper bound of (P - 1) / 2; Bits follows it
    PMPInteger J = nullptr;        // out: (P - 1) div Q
    PMPInteger Q = nullptr;        // in/out: the subgroup prime, made when nil
    uint32_t QBits = 0;
};
// Parameters of prime type 4 (DSA primes).
struct TFIPS186Params {
    std::string Seed;       // out: the 64-octet value that produced Q
    PMPInteger Q = nullptr;  // out
    uint32_t J = 0;          // in: P has 512 + 64 J bits
    uint32_t Counter = 0;    // out: the counter at which P was found
};

// Miller-Rabin rounds used for a number of the given size.
uint32_t MPPrimeRounds(uint32_t Bits);
bool MPTrialDivision(PMPInteger X, int32_t K);
bool MPTrialDivisionBelow(PMPInteger X, uint32_t Bound);
bool MPMillerRabinStep(PMPInteger X, PMPInteger& Y, PMPInteger XMinus1, uint32_t S);
bool MPIsProbablePrime(PMPInteger X, uint32_t Rounds);
bool MPIsProbablePrimeMont(PMPInteger X, uint32_t Rounds);
// PrimeType: 0 plain, 1 sieved, 2 safe, 3 with a subgroup prime Q, 4 DSA
// primes, 5 Gordon's strong prime, 6 Maurer's provable prime (Params: the
// address of a PMPInteger receiving Q, or nil), 7 strong prime by Chinese
// remaindering; any other type leaves P unchanged.
void MPRandomPrime(PMPInteger& P, uint32_t Bits, uint8_t PrimeType, void* Params);

// The process's simple linear congruential generator (not the secure source):
// state := state x 134775813 + 1. The application sets the state at start-up.
extern uint32_t SimpleRandomState;
uint32_t SimpleRandom(uint32_t N);   // below N
double SimpleRandomFraction();       // in [0, 1)

// Adds "small-primes" and "mp-pool" (the global pool).
void RegisterStartup(platform::TStartupList& List);

}  // namespace mpint
