// Start-up of the TLS tests: the cipher, integer and ASN.1 modules, and a
// fixed-seed random source for hello randoms, premaster secrets and keys.
#include <gtest/gtest.h>

#include <mutex>
#include <random>

#include "asn1/Asn1.h"
#include "crypto/RandomHook.h"
#include "crypto/SecUtils.h"
#include "mpint/MpArith.h"
#include "platform/Startup.h"
#include "tls/TlsEphemeralKeys.h"
#include "tls/TlsKeyRing.h"

namespace {

std::mt19937_64& Rng() {
    static std::mt19937_64 R(0x746c73);
    return R;
}

// Guarded: the server tests' key generators draw from their threads.
void TestRandom(void* Buf, int32_t Bits) {
    static std::mutex Lock;
    std::lock_guard<std::mutex> G(Lock);
    auto* P = static_cast<uint8_t*>(Buf);
    for (int32_t i = 0; i < (Bits + 7) / 8; ++i) P[i] = uint8_t(Rng()());
}

void TestMPRandom(void* Buf, uint32_t Bits) { TestRandom(Buf, int32_t(Bits)); }

class TFixedRandom : public ::testing::EmptyTestEventListener {
    void OnEnvironmentsSetUpEnd(const ::testing::UnitTest&) override {
        crypto::RandomHook = &TestRandom;
        mpint::MPRandomSource = &TestMPRandom;
    }
};

}  // namespace

void MaravelTestStartup(platform::TStartupList& list) {
    crypto::RegisterStartup(list);
    mpint::RegisterStartup(list);
    asn1::RegisterStartup(list);
    tls::RegisterKeyRingStartup(list);
    // Tests wait for the first ephemeral keys: idle threads may never run
    // while other tests load the machine.
    tls::SetKeyGenIdlePriority(false);
    ::testing::UnitTest::GetInstance()->listeners().Append(new TFixedRandom);
}
