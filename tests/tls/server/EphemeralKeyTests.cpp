// The ephemeral key generators: period, identifiers, keys checked by
// libcrypto, repeated generation, a stop in the middle of a prime search, and
// a generated key serving an export handshake.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/rsa.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "ServerTestKit.h"
#include "crypto/RandomHook.h"
#include "platform/MainThreadQueue.h"
#include "tls/TlsEphemeralKeys.h"

using namespace tls;
using namespace servertest;

namespace {

BIGNUM* Bn(mpint::PMPInteger X) {
    std::vector<uint8_t> S(size_t((mpint::MPMSB(X) + 7) / 8));
    if (!S.empty()) mpint::MPIntToUBase256Buf(X, S.data(), uint32_t(S.size()));
    return BN_bin2bn(S.data(), int(S.size()), nullptr);
}

// Random bits straight from the test's (guarded) source, in the generator's thread.
void DirectFill(TKeyGenThread& G) {
    G.SetRandomFill([](void* Buf, uint32_t Bits) { crypto::RandomHook(Buf, int32_t(Bits)); });
}

// Waits, pumping the main-thread queue, until Done holds or Ms have passed.
bool WaitFor(const std::function<bool()>& Done, int Ms) {
    const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    while (!Done()) {
        if (std::chrono::steady_clock::now() > End) return false;
        platform::PumpMainThreadQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

TEST(EphemeralKeys, PeriodIsNinetyFivePercentOfTheSessionKeyLife) {
    EXPECT_EQ(EphemeralKeyPeriod(1.0 / 48), 1709999u);
    EXPECT_EQ(EphemeralKeyPeriod(1.0), 82080000u);
    EXPECT_EQ(EphemeralKeyPeriod(0), 0u);
}

// Random fills through the main thread (the default), run once.
TEST(EphemeralKeys, RsaKeyIsSoundAndNamedByItsSize) {
    TRSAKeyGen Gen(512, 1000, true);
    std::atomic<int> Events{0};
    std::string Named;
    Gen.SetOnKeyGenerated([&](TKeyGenThread&, const std::string& Id) {
        Named = Id;
        ++Events;
    });
    Gen.Start();
    ASSERT_TRUE(WaitFor([&] { return Events.load() == 1; }, 60000));
    EXPECT_EQ(Named, "RSA key 512");
    EXPECT_EQ(Gen.Identifier(), "RSA key 512");
    TTLSPrivateKey Key;
    ASSERT_TRUE(Gen.TakeKey(Key));
    ASSERT_EQ(Key.Family, kfIF);
    EXPECT_EQ(mpint::MPMSB(Key.RSA.N), 512u);
    RSA* R = RSA_new();
    BIGNUM* N = Bn(Key.RSA.N);
    BIGNUM* E = Bn(Key.RSA.E);
    BIGNUM* P = Bn(Key.RSA.P);
    BIGNUM* Q = Bn(Key.RSA.Q);
    EXPECT_TRUE(BN_is_word(E, 3));
    // d recomputed by libcrypto from p, q and e; then its own consistency check.
    BN_CTX* Ctx = BN_CTX_new();
    BIGNUM *P1 = BN_dup(P), *Q1 = BN_dup(Q), *L = BN_new(), *G = BN_new(), *D = BN_new();
    BN_sub_word(P1, 1), BN_sub_word(Q1, 1);
    BN_mul(L, P1, Q1, Ctx);
    BN_gcd(G, P1, Q1, Ctx);
    BN_div(L, nullptr, L, G, Ctx);
    ASSERT_NE(BN_mod_inverse(D, E, L, Ctx), nullptr);
    RSA_set0_key(R, N, E, D);
    RSA_set0_factors(R, P, Q);
    RSA_set0_crt_params(R, Bn(Key.RSA.DP), Bn(Key.RSA.DQ), Bn(Key.RSA.QInv));
    EXPECT_EQ(RSA_check_key(R), 1);
    BN_free(P1), BN_free(Q1), BN_free(L), BN_free(G);
    BN_CTX_free(Ctx);
    RSA_free(R);
}

TEST(EphemeralKeys, DhKeyHasItsSubgroupAndName) {
    TDHKeyGen Gen(512, 160, 1000, true);
    DirectFill(Gen);
    Gen.Start();
    ASSERT_TRUE(WaitFor([&] { return !Gen.Identifier().empty(); }, 60000));
    EXPECT_EQ(Gen.Identifier(), "DH key 512 160");
    TTLSPrivateKey Key;
    ASSERT_TRUE(Gen.TakeKey(Key));
    ASSERT_EQ(Key.Family, kfDL);
    BN_CTX* Ctx = BN_CTX_new();
    BIGNUM *P = Bn(Key.DL.Domain.P), *Q = Bn(Key.DL.Domain.Q), *G = Bn(Key.DL.Domain.G), *X = Bn(Key.DL.X);
    BIGNUM *R = BN_new(), *P1 = BN_dup(P);
    EXPECT_EQ(BN_num_bits(P), 512);
    EXPECT_EQ(BN_num_bits(Q), 160);
    EXPECT_EQ(BN_check_prime(P, Ctx, nullptr), 1);
    EXPECT_EQ(BN_check_prime(Q, Ctx, nullptr), 1);
    BN_sub_word(P1, 1);
    BN_mod(R, P1, Q, Ctx);
    EXPECT_TRUE(BN_is_zero(R));              // q divides p - 1
    BN_mod_exp(R, G, Q, P, Ctx);
    EXPECT_TRUE(BN_is_one(R));               // g generates the subgroup of order q
    EXPECT_GT(BN_cmp(G, BN_value_one()), 0);
    EXPECT_LT(BN_cmp(X, Q), 0);
    for (BIGNUM* B : {P, Q, G, X, R, P1}) BN_free(B);
    BN_CTX_free(Ctx);
}

TEST(EphemeralKeys, KeysAreRenewedEachPeriod) {
    TRSAKeyGen Gen(256, 30, false);
    DirectFill(Gen);
    std::mutex Lock;
    std::set<std::string> Moduli;
    Gen.SetOnKeyGenerated([&](TKeyGenThread& Sender, const std::string&) {
        TTLSPrivateKey Key;
        Sender.TakeKey(Key);  // records in the generator's own pool, freed there
        std::lock_guard<std::mutex> G(Lock);
        Moduli.insert(mpint::MPIntToHexStr(Key.RSA.N));
    });
    Gen.Start();
    EXPECT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> G(Lock);
        return Moduli.size() >= 3;
    }, 60000));
    Gen.Stop();
    EXPECT_FALSE(Gen.Running());
}

// Stopped inside a long prime search: the search ends at its next candidate
// and no key is announced. The random fill holds the search at its second
// candidate until Stop has begun (Stop pumps the main-thread queue while it
// waits), so the key cannot be finished before the stop whatever the timing.
TEST(EphemeralKeys, StopEndsAPrimeSearchWithoutAnEvent) {
    TDHKeyGen Gen(4096, 256, 1000, true);
    std::mutex Lock;
    std::condition_variable Changed;
    int Calls = 0;
    bool Held = false, Released = false;
    Gen.SetRandomFill([&](void* Buf, uint32_t Bits) {
        crypto::RandomHook(Buf, int32_t(Bits));
        std::unique_lock<std::mutex> G(Lock);
        if (++Calls != 2) return;
        Held = true;
        Changed.notify_all();
        Changed.wait(G, [&] { return Released; });
    });
    std::atomic<bool> Fired{false};
    Gen.SetOnKeyGenerated([&](TKeyGenThread&, const std::string&) { Fired = true; });
    Gen.Start();
    {
        std::unique_lock<std::mutex> G(Lock);
        ASSERT_TRUE(Changed.wait_for(G, std::chrono::seconds(60), [&] { return Held; }));
    }
    // Runs inside Stop, after it has told the thread to end.
    platform::PostToMainThread([&] {
        std::lock_guard<std::mutex> G(Lock);
        Released = true;
        Changed.notify_all();
    });
    const auto Before = std::chrono::steady_clock::now();
    Gen.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - Before, std::chrono::seconds(5));
    EXPECT_TRUE(Released);
    EXPECT_FALSE(Fired);
    EXPECT_FALSE(Gen.Running());
    TTLSPrivateKey Key;
    EXPECT_FALSE(Gen.TakeKey(Key));
    // The search went no further than the candidate it was held at.
    std::lock_guard<std::mutex> G(Lock);
    EXPECT_EQ(Calls, 2);
}

// The generator as the credentials' source of "RSA key 1024": an export
// suite of 1024 bits with a certificate key above that.
TEST(EphemeralKeys, GeneratedKeyServesAnExportHandshake) {
    TRSAKeyGen Gen(1024, 1000, true);
    DirectFill(Gen);
    Gen.Start();
    ASSERT_TRUE(WaitFor([&] { return !Gen.Identifier().empty(); }, 60000));
    ASSERT_EQ(Gen.Identifier(), "RSA key 1024");
    const TRsaKey Cert(2048);
    TServerKit Kit;
    auto CertKey = std::make_shared<TTLSPrivateKey>();
    Cert.Private(*CertKey);
    Kit.Credentials->Set(scRSA, {"long-cert"}, CertKey);
    int Taken = 0;
    Kit.Credentials->EphemeralKey = [&](const std::string& Id, TTLSPrivateKey& Key) {
        Taken += Id == Gen.Identifier();
        return Id == Gen.Identifier() && Gen.TakeKey(Key);
    };
    TTLS_ContentLayer Client(false), Server(true);
    Client.CipherSuites = {{0, 0x64}};
    Client.CheckCertificateUsage = false;
    Client.CertificateKeyReader = [&](const std::string& Der, TTLSPublicKey& Key) {
        if (Der != "long-cert") return false;
        Cert.Public(Key);
        return true;
    };
    Kit.Configure(Server, {{0, 0x64}});
    EXPECT_TRUE(Pump(Client, Server)) << Client.LastAlertCode << " " << Server.LastAlertCode;
    EXPECT_EQ(Taken, 2);
}
