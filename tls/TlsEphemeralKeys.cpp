/*
 * Generates RSA and Diffie-Hellman keys on a background thread, one new key per period, and hands
 * the latest key to other threads. A subclass's Generate builds the numbers with the prime-search
 * and random helpers of TKeyGenThread, then passes them to Publish. Publish stores them as octet
 * strings under FLock and fires the key event. TakeKey later rebuilds a private key from those
 * octets. Random bits come from crypto::RandomHook run on the main thread, so Stop, when called on
 * the main thread, serves that thread's queue until the worker finishes.
 */
#include "tls/TlsEphemeralKeys.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>

#include "crypto/RandomHook.h"
#include "platform/Exceptions.h"
#include "platform/MainThreadQueue.h"

namespace tls {

using mpint::PMPInteger;

namespace {

// Blocks of the pool each generator thread owns.
constexpr uint32_t kThreadPoolBlocks = 512;
// Candidates p = r q + 1 tried for one q before a new q is drawn.
constexpr int kDHTriesPerQ = 4096;

// The quotient A div B (A unchanged).
PMPInteger Div(PMPInteger A, PMPInteger B) {
    // LargeDiv works on a copy that is freed afterwards, so A is kept. The caller owns the
    // returned quotient.
    PMPInteger R = mpint::MPCopy(A), Q = nullptr;
    mpint::LargeDiv(R, B, Q);
    mpint::MPDealloc(R);
    return Q;
}

PMPInteger PowerOfTwo(uint32_t N) {
    PMPInteger X = mpint::MPIntFromInt(1);
    mpint::MPShl(X, N);
    return X;
}

bool IsOne(PMPInteger X) {
    PMPInteger One = mpint::MPIntFromInt(1);
    const bool R = mpint::MPCompare(X, One) == 0;
    mpint::MPDealloc(One);
    return R;
}

TSecret ToOctets(PMPInteger X) {
    // One octet per started 8 bits. When MPMSB gives 0 the buffer stays empty and no conversion
    // runs.
    TSecret S(size_t((mpint::MPMSB(X) + 7) / 8), 0);
    if (!S.empty()) mpint::MPIntToUBase256Buf(X, S.data(), uint32_t(S.size()));
    return S;
}

PMPInteger FromOctets(const TSecret& S) {
    PMPInteger X = nullptr;
    mpint::UBase256ToMPInt(X, S.data(), uint32_t(S.size()));
    return X;
}

}  // namespace

uint32_t EphemeralKeyPeriod(double SessionKeyLifeSpan) {
    // The life span is in days, and the key is renewed at 95% of it. One day gives 0.95 *
    // 86,400,000 = 82,080,000 ms. Spans of 0 or less give 0, and spans past about 52.3 days
    // saturate at 0xFFFFFFFF.
    const long double Ms = static_cast<long double>(SessionKeyLifeSpan) * 0.95L * 24 * 3600 * 1000;
    return Ms <= 0 ? 0 : Ms >= 4294967295.0L ? 0xFFFFFFFFu : uint32_t(Ms);
}

// ------------------------------------------------------------ TKeyGenThread

TKeyGenThread::TKeyGenThread(uint32_t PeriodMs, bool RunOnce) : FPeriod(PeriodMs), FRunOnce(RunOnce) {}

TKeyGenThread::~TKeyGenThread() { Stop(); }

void TKeyGenThread::Start() {
    // A running thread is kept, so a second Start does nothing.
    if (FThread.joinable()) return;
    // The default fill runs the hook inside SynchronizeWithMainThread, so each draw blocks the
    // worker until the main thread serves it.
    if (!FRandomFill)
        FRandomFill = [](void* Buf, uint32_t Bits) {
            platform::SynchronizeWithMainThread([&] {
                platform::Assert(crypto::RandomHook != nullptr, "Assertion failure", "TlsEphemeralKeys.cpp");
                crypto::RandomHook(Buf, int32_t(Bits));
            });
        };
    // The prime test's table of small primes is made here, not in the thread.
    PMPInteger Seven = mpint::MPIntFromInt(7);
    mpint::MPIsProbablePrime(Seven, 1);
    mpint::MPDealloc(Seven);
    // The flags are reset before the thread exists, so a Start after a Stop does not see the old
    // termination.
    FTerminated = false;
    FFinished = false;
    FThread = std::thread([this] { Body(); });
}

void TKeyGenThread::Stop() {
    {
        std::lock_guard<std::mutex> G(FLock);
        // Publish copies the event under the same lock, so once this clears it, no event fires.
        FOnKeyGenerated = nullptr;
    }
    FTerminated = true;
    if (!FThread.joinable()) return;
    // A random fill may be waiting for the main thread.
    if (platform::IsMainThread()) {
        // Joining at once from the main thread could hang, because the worker may be blocked in a
        // random fill waiting for this thread. So the queue is served until Body reports it has
        // finished.
        while (!FFinished.load()) {
            platform::PumpMainThreadQueue();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    FThread.join();
}

void TKeyGenThread::SetOnKeyGenerated(TKeyEvent Event) {
    std::lock_guard<std::mutex> G(FLock);
    FOnKeyGenerated = std::move(Event);
}

namespace {
std::atomic<bool> gIdlePriority{true};
}  // namespace

// Read when a thread's Body begins, so it affects only threads that start afterwards.
void SetKeyGenIdlePriority(bool Idle) noexcept { gIdlePriority.store(Idle); }

void TKeyGenThread::Body() {
    if (gIdlePriority.load()) {
        sched_param Param{};
        // The result is not checked, so a refused change leaves the normal priority.
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &Param);
    }
    mpint::MPSetPoolSize(kThreadPoolBlocks, 0);
    try {
        while (!Terminated()) {
            const auto Started = std::chrono::steady_clock::now();
            // Generate returns false only after seeing termination. With FRunOnce, one key is made
            // and the thread ends.
            if (!Generate() || FRunOnce) break;
            // The period counts from the start of the generation. It is slept in 50 ms steps, so
            // Stop is noticed within about 50 ms.
            while (!Terminated() && std::chrono::steady_clock::now() - Started < std::chrono::milliseconds(FPeriod))
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    } catch (const std::exception&) {
        // A failed generation ends the thread; the last key stays available.
    }
    try {
        mpint::MPSetPoolSize(0, 0);
    } catch (const std::exception&) {
    }
    // Set last, after the pool is released, because Stop's main-thread loop waits on it.
    FFinished = true;
}

bool TKeyGenThread::TakeKey(TTLSPrivateKey& Key) const {
    std::lock_guard<std::mutex> G(FLock);
    // The value count must match the layout Publish stored: seven RSA values (N, E, P, Q, DP, DQ,
    // QInv) or five DL values (P, Q, G, J, X). Otherwise, including before the first key, Key is
    // untouched and the result is false.
    if (FFamily == kfIF && FValues.size() == 7) {
        // Numbers already held in Key are freed before its fields are overwritten with new ones.
        pubkey::IFDeallocPrivateKey(Key.RSA);
        Key.Family = kfIF;
        Key.RSA.Representation = 1;
        PMPInteger* Fields[] = {&Key.RSA.N, &Key.RSA.E, &Key.RSA.P, &Key.RSA.Q,
                                &Key.RSA.DP, &Key.RSA.DQ, &Key.RSA.QInv};
        for (size_t i = 0; i < 7; ++i) *Fields[i] = FromOctets(FValues[i]);
        return true;
    }
    if (FFamily == kfDL && FValues.size() == 5) {
        pubkey::DLDeallocPrivateKey(Key.DL);
        Key.Family = kfDL;
        PMPInteger* Fields[] = {&Key.DL.Domain.P, &Key.DL.Domain.Q, &Key.DL.Domain.G, &Key.DL.Domain.J, &Key.DL.X};
        for (size_t i = 0; i < 5; ++i) *Fields[i] = FromOctets(FValues[i]);
        return true;
    }
    return false;
}

std::string TKeyGenThread::Identifier() const {
    std::lock_guard<std::mutex> G(FLock);
    return FIdentifier;
}

void TKeyGenThread::RandomBits(PMPInteger& X, uint32_t Bits) {
    TSecret Buf(size_t((Bits + 7) / 8), 0);
    FRandomFill(Buf.data(), Bits);
    // Top is the highest wanted bit of the first octet. The mask drops the bits above it and the
    // OR sets it, so the value has exactly Bits bits. For 1024 bits, Top is 7 and 0x80 is set. For
    // 1025 bits, there are 129 octets and the first becomes 1.
    const uint32_t Top = (Bits - 1) % 8;
    Buf[0] = uint8_t((Buf[0] & ((2u << Top) - 1)) | (1u << Top));
    mpint::MPDealloc(X);
    X = nullptr;
    mpint::UBase256ToMPInt(X, Buf.data(), uint32_t(Buf.size()));
}

void TKeyGenThread::RandomBelow(PMPInteger H, PMPInteger& X) {
    // Twice H's bit length, rounded up to 32-bit words, is drawn before the reduction mod H to
    // keep its bias small. A 160-bit H takes 10 words, or 40 octets.
    const uint32_t Words = (2 * mpint::MPMSB(H) + 31) / 32;
    TSecret Buf(size_t(Words) * 4, 0);
    FRandomFill(Buf.data(), Words * 32);
    mpint::MPDealloc(X);
    X = nullptr;
    mpint::UBase256ToMPInt(X, Buf.data(), uint32_t(Buf.size()));
    mpint::MPMod(X, H);
    if (mpint::MPCompare(X, H) >= 0) throw platform::Exception("RandomBelow: result out of range");
}

// With Low, the candidate lies in [Low, High) and Bits is unused; without it, the candidate has
// exactly Bits bits. With E, a candidate is skipped when its value minus one shares a factor with
// E. The result is false only on termination. On success the old P is freed and P takes the new
// prime.
bool TKeyGenThread::GeneratePrime(PMPInteger& P, uint32_t Bits, PMPInteger E, PMPInteger Low, PMPInteger High) {
    TNum Width, C, Even, G;
    if (Low) mpint::MPSub2(High, Low, Width.P);
    while (!Terminated()) {
        if (Low) {
            RandomBelow(Width.P, C.P);
            mpint::MPAdd(C.P, Low);
        } else {
            RandomBits(C.P, Bits);
        }
        if (E) {
            // The candidate will be odd: C with its low bit cleared is C - 1.
            mpint::MPAssign(C.P, Even.P);
            if (mpint::MPModWord(Even.P, 2) == 1) mpint::MPDec(Even.P);
            // A factor shared by E and p - 1 would leave E with no inverse modulo the key's
            // lambda.
            mpint::MPBinaryGCD(Even.P, E, G.P);
            if (!IsOne(G.P)) continue;
        }
        if (mpint::MPModWord(C.P, 2) == 0) mpint::MPInc(C.P);
        // Making the candidate odd can push it up to High, which is outside the range.
        if (Low && mpint::MPCompare(C.P, High) >= 0) continue;
        if (mpint::MPIsProbablePrime(C.P, 1)) {
            mpint::MPDealloc(P);
            P = C.P;
            C.P = nullptr;
            return true;
        }
    }
    return false;
}

void TKeyGenThread::Publish(uint8_t Family, const std::string& Identifier, const std::vector<PMPInteger>& Values) {
    // The octets are built before the lock is taken, and the event runs after it is released. So a
    // handler may call TakeKey or Identifier, which take the same non-recursive mutex.
    std::vector<TSecret> Octets;
    for (PMPInteger V : Values) Octets.push_back(ToOctets(V));
    TKeyEvent Event;
    {
        std::lock_guard<std::mutex> G(FLock);
        FFamily = Family;
        FIdentifier = Identifier;
        FValues = std::move(Octets);
        Event = FOnKeyGenerated;
    }
    if (Event && !Terminated()) Event(*this, Identifier);
}

// ------------------------------------------------------------ RSA

TRSAKeyGen::TRSAKeyGen(uint32_t KeySize, uint32_t PeriodMs, bool RunOnce)
    : TKeyGenThread(PeriodMs, RunOnce), KeySize(KeySize) {}

// Stopping here, before the derived part is destroyed, keeps the worker from calling Generate on a
// half-destroyed object. The base destructor's Stop then has nothing to join.
TRSAKeyGen::~TRSAKeyGen() { Stop(); }

bool TRSAKeyGen::Generate() {
    TNum E, P, Q, L, U, N, P1, Q1, G, Lambda, Phi, D, DP, DQ, QInv, Check;
    // The public exponent is 3, so neither p - 1 nor q - 1 may be divisible by 3.
    E.P = mpint::MPIntFromInt(3);
    if (!GeneratePrime(P.P, (KeySize + 1) / 2, E.P, nullptr, nullptr)) return false;
    // q in [2^(k-1) div p + 1, 2^k div p), so that p q has exactly k bits.
    {
        TNum Low, High;
        Low.P = PowerOfTwo(KeySize - 1);
        High.P = PowerOfTwo(KeySize);
        // Since L > 2^(k-1)/p and U <= 2^k/p, the product p q falls in (2^(k-1), 2^k).
        L.P = Div(Low.P, P.P);
        mpint::MPInc(L.P);
        U.P = Div(High.P, P.P);
    }
    if (!GeneratePrime(Q.P, 0, E.P, L.P, U.P)) return false;
    mpint::MPMul2(P.P, Q.P, N.P);
    P1.P = mpint::MPCopy(P.P);
    mpint::MPDec(P1.P);
    Q1.P = mpint::MPCopy(Q.P);
    mpint::MPDec(Q1.P);
    mpint::MPMul2(P1.P, Q1.P, Phi.P);
    mpint::MPBinaryGCD(P1.P, Q1.P, G.P);
    // Lambda is lcm(p - 1, q - 1) = (p - 1)(q - 1) / gcd, and D is E's inverse modulo it.
    Lambda.P = Div(Phi.P, G.P);
    mpint::MPInvMod(E.P, Lambda.P, D.P);
    mpint::MPMod2(D.P, P1.P, DP.P);
    mpint::MPMod2(D.P, Q1.P, DQ.P);
    mpint::MPInvMod(Q.P, P.P, QInv.P);
    mpint::MPMulMod2(Q.P, QInv.P, P.P, Check.P);
    // QInv is q's inverse mod p, and this asserts that q QInv mod p is 1.
    platform::Assert(IsOne(Check.P), "Assertion failure", "TlsEphemeralKeys.cpp");
    // The identifier records N's bit length. The value order is the one TakeKey reads back.
    Publish(kfIF, "RSA key " + std::to_string(mpint::MPMSB(N.P)), {N.P, E.P, P.P, Q.P, DP.P, DQ.P, QInv.P});
    return true;
}

// ------------------------------------------------------------ DH

TDHKeyGen::TDHKeyGen(uint32_t KeySize, uint32_t QSize, uint32_t PeriodMs, bool RunOnce)
    : TKeyGenThread(PeriodMs, RunOnce), KeySize(KeySize), QSize(QSize) {}

TDHKeyGen::~TDHKeyGen() { Stop(); }

// Draws a QSize-bit prime q, then tries up to 4096 multipliers r for a prime p = r q + 1 before
// drawing a new q. The result is false only on termination.
bool TDHKeyGen::GenerateDHPrimes(PMPInteger& P, PMPInteger& Q) {
    TNum Low, High, Width, R, Two;
    while (!Terminated()) {
        if (!GeneratePrime(Q, QSize, nullptr, nullptr, nullptr)) return false;
        // r in [2^(k-1) div q, 2^k div q); p = r q + 1.
        {
            TNum A, B;
            A.P = PowerOfTwo(KeySize - 1);
            B.P = PowerOfTwo(KeySize);
            mpint::MPDealloc(Low.P);
            mpint::MPDealloc(High.P);
            Low.P = Div(A.P, Q);
            High.P = Div(B.P, Q);
            mpint::MPDealloc(Width.P);
            Width.P = nullptr;
            mpint::MPSub2(High.P, Low.P, Width.P);
        }
        for (int i = 0; i < kDHTriesPerQ && !Terminated(); ++i) {
            RandomBelow(Width.P, R.P);
            mpint::MPAdd(R.P, Low.P);
            mpint::MPDealloc(P);
            P = nullptr;
            mpint::MPMul2(R.P, Q, P);
            mpint::MPInc(P);
            if (mpint::MPIsProbablePrime(P, 1)) return true;
        }
    }
    return false;
}

bool TDHKeyGen::Generate() {
    TNum P, Q, J, G, X, Y;
    do {
        if (!GenerateDHPrimes(P.P, Q.P)) return false;
        mpint::MPDealloc(J.P);
        // Since p = r q + 1, this quotient is the cofactor r = (p - 1) / q.
        J.P = Div(P.P, Q.P);
        mpint::MPDealloc(G.P);
        G.P = nullptr;
        // Any base raised to J = (p - 1) / q has a q-th power of 1 mod p. A G of 1 is useless, so
        // new primes are drawn.
        mpint::MPPow2Mod(J.P, P.P, G.P);
    } while (!Terminated() && IsOne(G.P));
    if (Terminated()) return false;
    // The private value X is drawn below q. The identifier gives the bit lengths of p and q.
    RandomBelow(Q.P, X.P);
    mpint::MPExpMod(G.P, X.P, P.P, Y.P);
    Publish(kfDL, "DH key " + std::to_string(mpint::MPMSB(P.P)) + " " + std::to_string(mpint::MPMSB(Q.P)),
            {P.P, Q.P, G.P, J.P, X.P});
    return true;
}

}  // namespace tls
