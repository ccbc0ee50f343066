/*
 * Builds three generators: a shift register seeded from a shared counter and the clock, an MD5
 * generator whose constructor folds one register's output into its 16-byte state and whose
 * RandomBytes hashes that state with a counter, and a process-wide general generator.
 * GeneralRandom copies the installed source under a mutex and calls it outside the lock; with none
 * installed it draws from a clock-seeded Mersenne Twister while still holding the lock.
 */
#include "auxcipher/AxRandom.h"

#include <mutex>
#include <random>

#include "auxcipher/AxMd5.h"
#include "platform/Clock.h"
#include "platform/SecureBytes.h"

namespace auxcipher {

std::atomic<uint32_t> LfsrSharedState{1};

TAxRanLFS::TAxRanLFS() {
    // Each register takes the next value of the shared counter, spread over
    // all bits by an odd multiplier (a one-to-one map), mixed with the time
    // of day. Registers made within one millisecond therefore never start
    // alike; deriving the next shared value from the last register instead
    // lets them fall into a cycle of a handful of starting values.
    uint32_t value = 0;
    // A zero register is retried because its feedback bit stays 0 and every later step would
    // output only zeros.
    do {
        const platform::TSystemTime t = platform::GetLocalTime();
        const uint32_t shared = LfsrSharedState.fetch_add(1);
        value = (shared * 0x9E3779B1u) ^
                ((uint32_t(t.wHour | t.wSecond) << 16) + uint32_t(t.wMinute | t.wMilliseconds));
    } while (value == 0);
    FRegister = value;
}

int TAxRanLFS::LfsrBit() {
    const uint32_t r = FRegister;
    const uint32_t top = ((r >> 31) ^ (r >> 6) ^ (r >> 4) ^ (r >> 2) ^ (r >> 1) ^ r) & 1;
    FRegister = (r >> 1) | (top << 31);
    // The returned bit is the old bit 1, not the new top bit: from register 1 the step gives
    // 0x80000000 and returns 0.
    return int(FRegister & 1);
}

uint8_t TAxRanLFS::LfsrByte() {
    uint8_t b = 0;
    for (int i = 0; i < 8; ++i) b = uint8_t((b << 1) | LfsrBit());
    return b;
}

void TAxRanLFS::Fill(uint8_t* buffer, size_t count) {
    for (size_t i = 0; i < count; ++i) buffer[i] = LfsrByte();
}

TAxRandomGenerator::TAxRandomGenerator() {
    TAxRanLFS lfs;
    // Round one mixes the all-zero starting state; each later round feeds the previous digest back
    // with the next 16 bytes of the same register.
    for (int round = 0; round < 5; ++round) {
        uint8_t mix[32];
        std::copy(FState.begin(), FState.end(), mix);
        lfs.Fill(mix + 16, 16);
        TMd5Digest d;
        Md5Buffer(d, mix, sizeof mix);
        std::copy(d.begin(), d.end(), FState.begin());
        platform::SecureZero(mix, sizeof mix);
        platform::SecureZero(d.data(), d.size());
    }
}

TAxRandomGenerator::~TAxRandomGenerator() {
    platform::SecureZero(FState.data(), FState.size());
    FCounter = 0;
}

void TAxRandomGenerator::RandomBytes(void* buffer, size_t count) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        uint8_t block[20];
        std::copy(FState.begin(), FState.end(), block);
        for (int i = 0; i < 4; ++i) block[16 + i] = uint8_t(FCounter >> (8 * i));
        TMd5Digest d;
        Md5Buffer(d, block, sizeof block);
        ++FCounter;
        // A short tail uses only part of the digest, yet the counter has moved on: 20 bytes use
        // counters 0 and 1 and leave it at 2.
        const size_t take = count < 16 ? count : 16;
        std::copy(d.begin(), d.begin() + take, out);
        out += take;
        count -= take;
        platform::SecureZero(block, sizeof block);
        platform::SecureZero(d.data(), d.size());
    }
}

namespace {

std::mutex gGeneralMutex;
std::function<int32_t(int32_t)> gGeneralSource;

}  // namespace

int32_t GeneralRandom(int32_t range) {
    if (range <= 0) return 0;
    std::function<int32_t(int32_t)> source;
    {
        std::lock_guard<std::mutex> g(gGeneralMutex);
        // Copying the source lets it run outside the lock, so a source that itself calls
        // GeneralRandom or SetGeneralRandom does not deadlock.
        source = gGeneralSource;
        if (!source) {
            static std::mt19937 engine(static_cast<uint32_t>(
                platform::QueryPerformanceCounter() ^ static_cast<int64_t>(platform::NowUTC() * 86400000.0)));
            // The engine is only touched while the mutex is held.
            return std::uniform_int_distribution<int32_t>(0, range - 1)(engine);
        }
    }
    const int32_t v = source(range);
    return v < 0 || v >= range ? 0 : v;
}

void SetGeneralRandom(std::function<int32_t(int32_t)> source) {
    std::lock_guard<std::mutex> g(gGeneralMutex);
    gGeneralSource = std::move(source);
}

}  // namespace auxcipher
