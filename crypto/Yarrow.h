#pragma once
// The random generator after the Yarrow design: a block cipher in counter
// mode that changes its key after a fixed number of blocks (the gate), an
// entropy accumulator with two SHA-1 pools whose digests, stirred with timer
// readings taken on a background thread and with the system's randomness,
// become the generator's next key, and the seed file that carries 32 bytes
// of output from one run to the next.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "crypto/SecUtils.h"
#include "platform/Lock.h"
#include "platform/SecureBytes.h"

namespace crypto {

using TReseedEvent = std::function<void(const void* Sender, bool Slow)>;

class TGenerator {
public:
    // nullptr selects AES in counter mode; other modes are refused.
    explicit TGenerator(TCipherClass CipherClass = nullptr);
    ~TGenerator();
    TGenerator(const TGenerator&) = delete;
    TGenerator& operator=(const TGenerator&) = delete;

    // Count bytes of output; raises before the first key.
    void Generate(void* Buf, int32_t Count);
    // Output after the counter has been moved to a point drawn from the
    // keystream (what the seed file gets).
    void GenerateFreshCounter(void* Buf, int32_t Count);
    void Rekey(const void* Key, int32_t KeyLen);
    uint32_t GateThreshold() const { return FGate.load(); }
    void SetGateThreshold(uint32_t Value) { FGate.store(Value); }
    uint32_t BlockCount() const { return FBlockCount; }
    bool Keyed() const { return FCipher != nullptr; }

    platform::TCriticalSection& Lock() { return FLock; }
    // The key in use (wiped when it is replaced); call under Lock().
    const std::vector<uint8_t, platform::TWipingAllocator<uint8_t>>& KeyCopy() const { return FKeyCopy; }

private:
    void Produce(uint8_t* P, int32_t Count);
    void RekeyFromKeystream();

    platform::TCriticalSection FLock;
    std::unique_ptr<TCipher> FCipher;
    TCipherClass FCipherClass;
    uint32_t FBlockCount = 0;
    std::atomic<uint32_t> FGate{10};
    std::vector<uint8_t, platform::TWipingAllocator<uint8_t>> FKeyCopy;
};

class TYarrow;
class TEntropy;

// The 44 bytes a reseed works on: the running digest, the pool digest it
// started from, the number of timer samples taken.
struct TReseedJobData {
    uint8_t Running[20];
    uint8_t Start[20];
    uint32_t Samples;
};
static_assert(sizeof(TReseedJobData) == 44);

// One reseed: its data, budget and kind, and how it ends.
struct TReseedJob {
    TReseedJobData Data{};
    uint32_t Budget = 0;
    bool Slow = false;
    std::atomic<bool> Terminated{false};
    std::atomic<bool> Running{false};
    // Guards Owner: the completion on the main thread holds it while it
    // rekeys; stopping the job clears Owner under it.
    std::mutex OwnerLock;
    TEntropy* Owner = nullptr;
    ~TReseedJob();
};
using TReseedJobRef = std::shared_ptr<TReseedJob>;

// Rounds of timer sampling over a job until Stop says so, 4 rounds have run
// or the budget has passed (MinRounds > 0: until both that many rounds and
// the budget have passed).
void GatherTimerEntropy(TReseedJob& Job, int MinRounds);

class TEntropy {
public:
    explicit TEntropy(TYarrow* Owner);
    virtual ~TEntropy();
    TEntropy(const TEntropy&) = delete;
    TEntropy& operator=(const TEntropy&) = delete;

    // Pool B absorbs the bytes, then a slow reseed runs with that budget.
    void SlowReseed(const void* Data, int32_t Count, uint32_t Budget);

    virtual void StopReseeds();
    virtual void StartReseed(uint32_t Budget, bool Slow);
    virtual void ReseedGenerator(const TReseedJobRef& Job);

    uint32_t SourceCount() const { return FSourceCount; }
    void SetSourceCount(uint32_t Value);
    uint32_t SlowReseedTime() const { return FSlowReseedTime; }
    void SetSlowReseedTime(uint32_t Value) { FSlowReseedTime = Value; }
    uint32_t FastReseedTime() const { return FFastReseedTime; }
    void SetFastReseedTime(uint32_t Value) { FFastReseedTime = Value; }
    // Running reseed jobs.
    size_t JobCount();

    TReseedEvent OnReseeding;
    TReseedEvent OnReseeded;

protected:
    // A job that starts from pool A's digest.
    TReseedJobRef NewJob(uint32_t Budget, bool Slow);
    void AddJob(const TReseedJobRef& Job);

    TSHA1 FPoolA;
    uint32_t FTotalA = 0;
    std::vector<uint32_t> FEstimatesA;
    TSHA1 FPoolB;
    uint32_t FTotalB = 0;
    std::vector<uint32_t> FEstimatesB;
    TYarrow* FOwner;
    platform::TCriticalSection FJobLock;
    std::vector<TReseedJobRef> FJobs;
    uint32_t FSourceCount = 1;
    uint32_t FSlowReseedTime = 500;
    uint32_t FFastReseedTime = 1;
};

// Gathers in the calling thread and rekeys before StartReseed returns.
class TBlockingEntropy : public TEntropy {
public:
    using TEntropy::TEntropy;
    void StartReseed(uint32_t Budget, bool Slow) override;
};

class TYarrow {
public:
    explicit TYarrow(bool Blocking);
    virtual ~TYarrow();
    TYarrow(const TYarrow&) = delete;
    TYarrow& operator=(const TYarrow&) = delete;

    TEntropy& Entropy() { return *FEntropy; }
    TGenerator& Generator() { return *FGenerator; }
    const std::string& SeedFilePath() const { return FSeedFilePath; }
    // Opens (or creates) the seed file and keeps it; 32 bytes or more feed a
    // slow reseed. Each completed reseed rewrites its first 32 bytes.
    void SetSeedFilePath(const std::string& Path);
    // Writes 32 fresh bytes at the start of the open seed file, if any.
    void WriteSeedFile();

    TReseedEvent OnReseeding;
    TReseedEvent OnReseeded;

private:
    void CloseSeedFile();

    std::unique_ptr<TEntropy> FEntropy;
    std::unique_ptr<TGenerator> FGenerator;
    int FSeedFile = -1;
    std::string FSeedFilePath;
};

}  // namespace crypto
