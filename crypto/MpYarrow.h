#pragma once
// The one process-wide random generator and the routines that draw from it:
// random bytes and bits, random big integers and random secret keys. Nothing
// is produced before the generator's first reseed has completed (on the main
// thread).
#include <cstdint>
#include <mutex>
#include <string>

#include "crypto/Yarrow.h"
#include "mpint/MpArith.h"
#include "platform/Startup.h"

namespace crypto {

class TMPYarrow;

class TGlobalYarrow : public TYarrow {
public:
    explicit TGlobalYarrow(bool Blocking);
    ~TGlobalYarrow() override;
    // Components told of the reseeds, in the order they were made; changed
    // and read under ListenersLock (components are made on any thread).
    std::vector<TMPYarrow*> Listeners;
    std::mutex ListenersLock;

private:
    void Notify(bool Reseeded, bool Slow);
};

// Creates the global generator (threaded or blocking entropy) and installs
// RawRandom as the random hook and the big-integer library's random source.
void CreateGlobalYarrow(bool Blocking);
void FreeGlobalYarrow();
TGlobalYarrow* GlobalYarrow() noexcept;
// Whether any reseed of the global generator has completed (never cleared).
bool GlobalYarrowReseeded() noexcept;

// (Bits + 7) div 8 bytes; the first byte keeps only the low Bits mod 8 bits
// when that is not 0.
void RawRandom(void* Buf, int32_t Bits);
// (Bits + 31) div 32 limbs of output, sign +1, the first limb masked to
// Bits mod 32 bits when that is not 0.
void RandomMPInt(mpint::PMPInteger& X, int32_t Bits);
// Creates the key when there is none, sets its length to (Bits + 7) div 8
// and fills it.
void RandomSecretKey(ISecretKeyRef& Key, int32_t Bits);

// Reads and changes the global generator's settings and is told of its
// reseeds. Requires the global generator.
class TMPYarrow {
public:
    TMPYarrow();
    ~TMPYarrow();
    TMPYarrow(const TMPYarrow&) = delete;
    TMPYarrow& operator=(const TMPYarrow&) = delete;

    uint32_t FastReseedTime() const;
    void SetFastReseedTime(uint32_t Value);
    uint32_t GateThreshold() const;
    void SetGateThreshold(uint32_t Value);
    std::string SeedFilePath() const;
    void SetSeedFilePath(const std::string& Value);
    uint32_t SlowReseedTime() const;
    void SetSlowReseedTime(uint32_t Value);
    uint32_t SourceCount() const;
    void SetSourceCount(uint32_t Value);
    void SlowReseed(const void* Data, int32_t Count, uint32_t Budget);

    TReseedEvent OnReseeding;
    TReseedEvent OnReseeded;

private:
    TGlobalYarrow& Global() const;
};

// Adds the big-integer start-up it needs and "MpYarrow": the global
// generator with its first slow reseed (1000 ms budget).
void RegisterRandomStartup(platform::TStartupList& List);

}  // namespace crypto
