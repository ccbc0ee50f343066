/*
 * Runs a counter-mode cipher generator whose key is replaced from gathered entropy, and keeps a
 * locked seed file of its output. TYarrow owns one TEntropy, or a TBlockingEntropy that gathers on
 * the calling thread, and one TGenerator. A reseed takes a snapshot of pool A into a job and
 * gathers timer samples, on a detached thread unless blocking. It then hashes the job data with
 * system randomness and the generator's current key, and rekeys the generator with the result.
 * Each reseed then rewrites an open seed file with fresh output.
 */
#include "crypto/Yarrow.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "crypto/CxRijndael.h"
#include "platform/Clock.h"
#include "platform/MainThreadQueue.h"

namespace crypto {

namespace {

// The key of a new generator, so that it gives output before any reseed.
constexpr char kInitialKey[] = "d4a7c19e02b85f36";
// Budget of the reseed that a seed file starts.
constexpr uint32_t kSeedFileBudget = 1000;
constexpr int32_t kSeedSize = 32;

// Bytes of the system's randomness; raises when the system gives none.
void SystemRandom(void* Buf, size_t Count) {
    // getrandom may return fewer bytes than asked, so the loop continues until Count is met. An
    // interrupted call is retried, and any other error raises.
    auto* p = static_cast<uint8_t*>(Buf);
    while (Count) {
        const ssize_t n = getrandom(p, Count, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw platform::Exception("The system's random source failed.");
        }
        p += n;
        Count -= size_t(n);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// TGenerator

TGenerator::TGenerator(TCipherClass CipherClass)
    : FCipherClass(CipherClass ? CipherClass : TRijndael_CTR::ClassRef()) {
    // Produce needs keystream from encrypting zeros, so any mode other than counter mode is
    // rejected.
    if (FCipherClass->Mode() != cmCTR) throw platform::Exception("TGenerator.Create: Cipher mode must be cmCTR.");
}

TGenerator::~TGenerator() = default;

void TGenerator::Produce(uint8_t* P, int32_t Count) {
    // Encrypting zeros in counter mode yields the raw keystream and advances the counter.
    std::memset(P, 0, size_t(Count));
    FCipher->Encrypt(P, Count);
}

void TGenerator::RekeyFromKeystream() {
    // The new key comes from the keystream itself, at least 1 byte long. Resetting the count
    // starts a new gate.
    const int32_t n = std::max<int32_t>(FCipher->ClassType()->MinKeySize(), 1);
    std::vector<uint8_t, platform::TWipingAllocator<uint8_t>> key(static_cast<size_t>(n));
    Produce(key.data(), n);
    Rekey(key.data(), n);
    FBlockCount = 0;
}

// With block size 16, gate 4 and Count 100: 64 bytes are produced and the generator rekeys. The
// remaining 36 bytes count as 3 blocks, which is below the gate, so there is no rekey yet.
void TGenerator::Generate(void* Buf, int32_t Count) {
    platform::TLockGuard guard(FLock);
    if (!FCipher) throw platform::Exception("Yarrow has not been reseeded");
    if (Count <= 0) return;
    const int64_t bs = FCipher->BlockSize();
    auto* p = static_cast<uint8_t*>(Buf);
    int64_t left = Count;
    while (left > 0) {
        // The floor of 1 keeps room above zero, so each pass makes progress.
        const uint32_t gate = std::max<uint32_t>(FGate.load(), 1);
        // A gate lowered below the blocks already produced takes effect now.
        if (FBlockCount >= gate) RekeyFromKeystream();
        const int64_t room = bs * int64_t(gate - FBlockCount);
        if (room <= left) {
            Produce(p, int32_t(room));
            p += room;
            left -= room;
            RekeyFromKeystream();
        } else {
            Produce(p, int32_t(left));
            FBlockCount += uint32_t((left + bs - 1) / bs);
            left = 0;
            if (FBlockCount >= gate) RekeyFromKeystream();
        }
    }
}

void TGenerator::GenerateFreshCounter(void* Buf, int32_t Count) {
    platform::TLockGuard guard(FLock);
    if (!FCipher) throw platform::Exception("Yarrow has not been reseeded");
    // One zero block is encrypted and its output becomes the new counter, so the following output
    // does not continue the earlier counter sequence.
    std::vector<uint8_t, platform::TWipingAllocator<uint8_t>> scratch(size_t(FCipher->BlockSize()), 0);
    FCipher->Encrypt(scratch.data(), int32_t(scratch.size()));
    FCipher->SetVectorBuf(scratch.data(), int32_t(scratch.size()));
    Generate(Buf, Count);
}

// The first call creates the cipher. Later calls change the key but keep the current counter.
// FKeyCopy is kept so that the next reseed mixes in the current key, and a negative KeyLen stores
// an empty copy.
void TGenerator::Rekey(const void* Key, int32_t KeyLen) {
    platform::TLockGuard guard(FLock);
    if (!FCipher) {
        FCipher = FCipherClass->Create(Key, KeyLen, 0);
    } else {
        std::string counter = FCipher->GetVector();
        FCipher->SetUp(Key, KeyLen, 0);
        FCipher->SetVector(counter);
        SecureWipe(counter.data(), int32_t(counter.size()));
    }
    const auto* k = static_cast<const uint8_t*>(Key);
    FKeyCopy.assign(k, k + std::max<int32_t>(KeyLen, 0));
}

// ---------------------------------------------------------------------------
// Reseed jobs

TReseedJob::~TReseedJob() { SecureWipe(&Data, sizeof Data); }

// Each round chains 4 SHA-1 samples of the performance counter into Data.Running. A positive
// MinRounds runs at least that many rounds and until the budget has elapsed. Otherwise the loop
// stops at termination, after 4 rounds or once past the budget.
void GatherTimerEntropy(TReseedJob& Job, int MinRounds) {
    const uint32_t start = platform::GetTickCount();
    int rounds = 0;
    for (;;) {
        const uint32_t elapsed = platform::GetTickCount() - start;
        if (MinRounds > 0) {
            if (rounds >= MinRounds && elapsed > Job.Budget) break;
        } else if (Job.Terminated.load() || rounds >= 4 || elapsed > Job.Budget) {
            break;
        }
        for (int i = 0; i < 4; ++i) {
            TSHA1 h;
            const int64_t counter = platform::QueryPerformanceCounter();
            h.HashData(&counter, sizeof counter);
            h.HashData(&Job.Data, sizeof Job.Data);
            h.Done(Job.Data.Running);
            ++Job.Data.Samples;
        }
        // Sleeps 1 ms per round when the budget exceeds 1 ms, and otherwise only yields.
        if (Job.Budget > 1)
            platform::Sleep(1);
        else
            std::this_thread::yield();
        ++rounds;
    }
}

// ---------------------------------------------------------------------------
// TEntropy

TEntropy::TEntropy(TYarrow* Owner) : FEstimatesA(1), FEstimatesB(1), FOwner(Owner) {}

TEntropy::~TEntropy() { TEntropy::StopReseeds(); }

void TEntropy::SetSourceCount(uint32_t Value) {
    FSourceCount = Value;
    // Resizing also resets every estimate to zero.
    FEstimatesA.assign(Value, 0);
    FEstimatesB.assign(Value, 0);
}

size_t TEntropy::JobCount() {
    platform::TLockGuard guard(FJobLock);
    return FJobs.size();
}

void TEntropy::SlowReseed(const void* Data, int32_t Count, uint32_t Budget) {
    // Pool B's digest is folded into pool A before StartReseed takes its snapshot, so the new job
    // includes it. The estimates are cleared only after the reseed has started.
    if (Count > 0) FPoolB.HashData(Data, Count);
    uint8_t d[20];
    FPoolB.Done(d);
    FPoolA.HashData(d, sizeof d);
    SecureWipe(d, sizeof d);
    StartReseed(Budget, true);
    std::fill(FEstimatesA.begin(), FEstimatesA.end(), 0);
    std::fill(FEstimatesB.begin(), FEstimatesB.end(), 0);
    FTotalA = FTotalB = 0;
}

TReseedJobRef TEntropy::NewJob(uint32_t Budget, bool Slow) {
    auto job = std::make_shared<TReseedJob>();
    // Finishing pool A gives the job's starting value, and Start keeps a copy of it.
    FPoolA.Done(job->Data.Running);
    std::memcpy(job->Data.Start, job->Data.Running, 20);
    job->Data.Samples = 0;
    job->Budget = Budget;
    job->Slow = Slow;
    job->Owner = this;
    return job;
}

void TEntropy::AddJob(const TReseedJobRef& Job) {
    platform::TLockGuard guard(FJobLock);
    FJobs.push_back(Job);
}

void TEntropy::StartReseed(uint32_t Budget, bool Slow) {
    if (OnReseeding) OnReseeding(this, Slow);
    TReseedJobRef job = NewJob(Budget, Slow);
    AddJob(job);
    // Running is set before the thread starts because StopReseeds reads it.
    job->Running = true;
    // The completion is promised to the main thread before the thread runs,
    // so that start-up can wait for it.
    platform::BeginPendingPost();
    std::thread([job] {
        // The gathering works on a private copy of the job's data.
        TReseedJob work;
        work.Data = job->Data;
        work.Budget = job->Budget;
        GatherTimerEntropy(work, 0);
        job->Data = work.Data;
        job->Running = false;
        platform::PostToMainThread([job] {
            try {
                std::lock_guard<std::mutex> g(job->OwnerLock);
                if (job->Owner) job->Owner->ReseedGenerator(job);
            } catch (...) {
                // A reseed that fails leaves the generator's key as it was.
            }
            platform::EndPendingPost();
        });
    }).detach();
}

void TEntropy::ReseedGenerator(const TReseedJobRef& Job) {
    // FJobLock is held for the whole reseed. The generator gets the first 16 of the 20 digest
    // bytes, and the job's data is wiped afterwards.
    platform::TLockGuard listGuard(FJobLock);
    FJobs.erase(std::remove(FJobs.begin(), FJobs.end(), Job), FJobs.end());
    uint8_t digest[20];
    {
        TSHA1 h;
        h.HashData(&Job->Data, sizeof Job->Data);
        // Timer readings alone are guessable: every reseed also takes the
        // system's randomness.
        uint8_t sys[32];
        SystemRandom(sys, sizeof sys);
        h.HashData(sys, sizeof sys);
        SecureWipe(sys, sizeof sys);
        TGenerator& g = FOwner->Generator();
        platform::TLockGuard genGuard(g.Lock());
        if (!g.KeyCopy().empty()) h.HashData(g.KeyCopy().data(), int64_t(g.KeyCopy().size()));
        h.Done(digest);
        std::memcpy(Job->Data.Running, digest, 20);
        g.Rekey(digest, 16);
    }
    SecureWipe(digest, sizeof digest);
    SecureWipe(&Job->Data, sizeof Job->Data);
    // A failed write raises out of this method. On the detached path the posted task catches it.
    FOwner->WriteSeedFile();
    if (OnReseeded) OnReseeded(this, Job->Slow);
}

void TEntropy::StopReseeds() {
    std::vector<TReseedJobRef> jobs;
    {
        platform::TLockGuard guard(FJobLock);
        // The list is emptied under the lock. Each job then loses its owner, newest first, and the
        // code waits 250 ms for any job that was running.
        jobs.swap(FJobs);
    }
    for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) {
        const TReseedJobRef& job = *it;
        const bool running = job->Running.load();
        {
            // Waits for a completion that is running right now.
            std::lock_guard<std::mutex> g(job->OwnerLock);
            job->Owner = nullptr;
        }
        job->Terminated = true;
        if (running) platform::Sleep(250);
    }
}

void TBlockingEntropy::StartReseed(uint32_t Budget, bool Slow) {
    if (OnReseeding) OnReseeding(this, Slow);
    TReseedJobRef job = NewJob(Budget, Slow);
    AddJob(job);
    // Gathers at least 4 rounds and until the budget has passed, then reseeds on the calling
    // thread.
    GatherTimerEntropy(*job, 4);
    ReseedGenerator(job);
}

// ---------------------------------------------------------------------------
// TYarrow

TYarrow::TYarrow(bool Blocking) {
    if (Blocking)
        FEntropy = std::make_unique<TBlockingEntropy>(this);
    else
        FEntropy = std::make_unique<TEntropy>(this);
    FEntropy->OnReseeding = [this](const void*, bool Slow) {
        if (OnReseeding) OnReseeding(this, Slow);
    };
    FEntropy->OnReseeded = [this](const void*, bool Slow) {
        if (OnReseeded) OnReseeded(this, Slow);
    };
    FGenerator = std::make_unique<TGenerator>();
    // A fixed first key lets Generate work before any reseed.
    FGenerator->Rekey(kInitialKey, 16);
}

TYarrow::~TYarrow() {
    // The entropy object goes first, since its destructor stops the reseeds that would otherwise
    // use the generator and the seed file.
    FEntropy.reset();
    FGenerator.reset();
    CloseSeedFile();
}

void TYarrow::CloseSeedFile() {
    if (FSeedFile >= 0) ::close(FSeedFile);
    FSeedFile = -1;
}

void TYarrow::SetSeedFilePath(const std::string& Path) {
    FSeedFilePath = Path;
    CloseSeedFile();
    if (Path.empty()) return;
    const int fd = ::open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw platform::Exception("Cannot open the seed file " + Path + ".");
    // A non-blocking exclusive lock makes a second holder of the same file raise instead of
    // waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        throw platform::Exception("Cannot open the seed file " + Path + ".");
    }
    // The descriptor is stored before the reseed so that the reseed can write a fresh seed back. A
    // blocking reseed does this at once.
    FSeedFile = fd;
    uint8_t seed[kSeedSize];
    // A seed shorter than 32 bytes, as in a new file, starts no reseed.
    if (::pread(fd, seed, sizeof seed, 0) == kSeedSize) {
        FEntropy->SlowReseed(seed, kSeedSize, kSeedFileBudget);
    }
    SecureWipe(seed, sizeof seed);
}

void TYarrow::WriteSeedFile() {
    if (FSeedFile < 0) return;
    uint8_t seed[kSeedSize];
    // A fresh counter keeps the saved seed off the counter sequence used for Generate output.
    FGenerator->GenerateFreshCounter(seed, kSeedSize);
    const ssize_t n = ::pwrite(FSeedFile, seed, sizeof seed, 0);
    SecureWipe(seed, sizeof seed);
    if (n != kSeedSize) throw platform::Exception("Cannot write the seed file " + FSeedFilePath + ".");
}

}  // namespace crypto
