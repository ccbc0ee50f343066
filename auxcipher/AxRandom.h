#pragma once
// Pseudo-random bytes of the auxiliary library: a 32-bit shift register
// started from the clock, an MD5-based generator over it, and the general
// generator behind the padding bytes of RSA blocks. None of them is meant
// for long-term secrets.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace auxcipher {

// Shared between all shift registers, so two made in the same millisecond
// still start apart. Starts at 1.
extern std::atomic<uint32_t> LfsrSharedState;

class TAxRanLFS {
public:
    // Starts the register from LfsrSharedState and the local time of day.
    TAxRanLFS();
    // Starts it from a given non-zero value (tests).
    explicit TAxRanLFS(uint32_t initial) : FRegister(initial ? initial : 1) {}
    ~TAxRanLFS() { FRegister = 0; }
    // One step: bits 31, 6, 4, 2, 1 and 0 give the new top bit as the register
    // moves right by one; the result is the new low bit.
    int LfsrBit();
    // Eight steps, the first giving the most significant bit.
    uint8_t LfsrByte();
    void Fill(uint8_t* buffer, size_t count);
    uint32_t Register() const { return FRegister; }

private:
    uint32_t FRegister;
};

class TAxRandomGenerator {
public:
    // Mixes 16 bytes of a new shift register into the starting value five times.
    TAxRandomGenerator();
    ~TAxRandomGenerator();
    TAxRandomGenerator(const TAxRandomGenerator&) = delete;
    TAxRandomGenerator& operator=(const TAxRandomGenerator&) = delete;
    // Each 16 bytes of output are MD5(state, counter little-endian); the
    // counter advances by one per 16 bytes.
    void RandomBytes(void* buffer, size_t count);

private:
    uint32_t FCounter = 0;
    std::array<uint8_t, 16> FState{};
};

// The general generator behind RSA padding: a value in [0, range), 0 when
// range <= 0. It starts from the clock at its first use; SetGeneralRandom
// installs another source (the application hands over its own), an empty
// function restores the built-in one.
int32_t GeneralRandom(int32_t range);
void SetGeneralRandom(std::function<int32_t(int32_t)> source);

inline int IntMin(int a, int b) { return a < b ? a : b; }

}  // namespace auxcipher
