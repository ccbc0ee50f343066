// Ephemeral RSA and DH keys for servers that offer export RSA or ephemeral
// Diffie-Hellman suites: each generator is a thread of idle priority that
// makes a fresh key again and again with a fixed period. The newest key is
// kept as octets and handed out by TakeKey, which builds the records in the
// calling thread (the generator's integers live in its own pool and never
// leave its thread). The owner (the security component) starts and stops the
// generators and stores each new key under its identifier ("RSA key 512",
// "DH key 1024 160").
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mpint/MpArith.h"
#include "tls/TlsKeyExchange.h"

namespace tls {

// 95 % of a session key's life (SessionKeyLifeSpan, days) in milliseconds,
// multiplied in extended precision and cut to an integer: 1,709,999 for the
// default life of 1/48 day.
uint32_t EphemeralKeyPeriod(double SessionKeyLifeSpan);

// The generators run at idle priority, so that serving never waits for them.
// Off, they run at normal priority: for a program that waits for its first
// keys on a busy machine (the tests), where idle threads may not run at all.
void SetKeyGenIdlePriority(bool Idle) noexcept;

class TKeyGenThread {
public:
    // Fills Buf with Bits random bits (whole octets, big-endian).
    using TRandomFill = std::function<void(void* Buf, uint32_t Bits)>;
    // Called in the generator's thread once a new key can be taken.
    using TKeyEvent = std::function<void(TKeyGenThread& Sender, const std::string& Identifier)>;

    TKeyGenThread(uint32_t PeriodMs, bool RunOnce);
    virtual ~TKeyGenThread();
    TKeyGenThread(const TKeyGenThread&) = delete;
    TKeyGenThread& operator=(const TKeyGenThread&) = delete;

    // Runs the thread. The random fill defaults to the process's generator,
    // called on the main thread.
    void Start();
    // Ends the thread: the event is cleared first, so a stopping generator
    // announces nothing; a prime search ends at its next candidate. Called on
    // the main thread it keeps pumping the main-thread queue while it waits.
    void Stop();
    bool Running() const { return FThread.joinable() && !FFinished.load(); }

    void SetOnKeyGenerated(TKeyEvent Event);
    void SetRandomFill(TRandomFill Fill) { FRandomFill = std::move(Fill); }
    // A copy of the newest key; false before the first. Any thread.
    bool TakeKey(TTLSPrivateKey& Key) const;
    std::string Identifier() const;
    uint32_t Period() const { return FPeriod; }

protected:
    // Makes one key and publishes it; false when terminated on the way.
    virtual bool Generate() = 0;
    bool Terminated() const { return FTerminated.load(); }
    // A random number of Bits bits with its top bit set.
    void RandomBits(mpint::PMPInteger& X, uint32_t Bits);
    // A random number below H (twice H's bits reduced modulo H).
    void RandomBelow(mpint::PMPInteger H, mpint::PMPInteger& X);
    // A probable prime of Bits bits, or in [Low, High) when Low is given;
    // with E, P - 1 is coprime to E. False when terminated.
    bool GeneratePrime(mpint::PMPInteger& P, uint32_t Bits, mpint::PMPInteger E, mpint::PMPInteger Low,
                       mpint::PMPInteger High);
    // Keeps the key (its values in the order TakeKey reads them) and fires
    // the event.
    void Publish(uint8_t Family, const std::string& Identifier, const std::vector<mpint::PMPInteger>& Values);
    // Two integers of the pool released on scope exit.
    struct TNum {
        mpint::PMPInteger P = nullptr;
        TNum() = default;
        TNum(const TNum&) = delete;
        TNum& operator=(const TNum&) = delete;
        ~TNum() { mpint::MPDealloc(P); }
    };

private:
    void Body();

    uint32_t FPeriod;
    bool FRunOnce;
    TRandomFill FRandomFill;
    std::thread FThread;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{true};
    mutable std::mutex FLock;
    TKeyEvent FOnKeyGenerated;
    uint8_t FFamily = kfNone;
    std::string FIdentifier;
    std::vector<TSecret> FValues;
};

// RSA keys of KeySize bits with public exponent 3.
class TRSAKeyGen : public TKeyGenThread {
public:
    TRSAKeyGen(uint32_t KeySize, uint32_t PeriodMs, bool RunOnce);
    ~TRSAKeyGen() override;
    const uint32_t KeySize;

protected:
    bool Generate() override;
};

// DH keys over a fresh domain: p of KeySize bits, q of QSize bits.
class TDHKeyGen : public TKeyGenThread {
public:
    TDHKeyGen(uint32_t KeySize, uint32_t QSize, uint32_t PeriodMs, bool RunOnce);
    ~TDHKeyGen() override;
    const uint32_t KeySize;
    const uint32_t QSize;

protected:
    bool Generate() override;

private:
    bool GenerateDHPrimes(mpint::PMPInteger& P, mpint::PMPInteger& Q);
};

}  // namespace tls
