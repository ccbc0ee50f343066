// RSA signing and verification beside libcrypto's, on the same keys in the
// same run: PKCS #1 v1.5 signatures over a SHA-256 digest, 2048 and 4096 bits
// (signing also at 1024 and 3072 bits, the other sizes of private keys).
// Prints the summary table of speed ratios (ours relative to libcrypto).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "asn1/Asn1.h"
#include "bench/common/BenchGeneric.h"
#include "crypto/SecUtils.h"
#include "mpint/MpArith.h"
#include "platform/MainThreadQueue.h"
#include "platform/Startup.h"
#include "pubkey/MpIF.h"

using namespace pubkey;

namespace {

// One RSA key in libcrypto's form and in ours.
struct TKey {
    EVP_PKEY* Evp = nullptr;
    TIFPrivateKey Priv;
    TIFPublicKey Pub;
};

// Keyed by modulus bits; each size is generated once and kept until main clears the map.
std::map<int, std::unique_ptr<TKey>> Keys;
const std::string Digest = crypto::DigestString(crypto::haSHA256, "the signed text");

// Builds the key on first use: libcrypto generates it, i2d_PrivateKey writes it as DER into a
// buffer it allocates, our ASN.1 decoder parses that, and the tree is converted into our private
// key. A failed conversion aborts so no benchmark runs on a partial key, and the public key is
// derived from the private one.
TKey& KeyOf(int bits) {
    auto& k = Keys[bits];
    if (k) return *k;
    k = std::make_unique<TKey>();
    k->Evp = EVP_RSA_gen(unsigned(bits));
    unsigned char* der = nullptr;
    int n = i2d_PrivateKey(k->Evp, &der);
    asn1::TASN1Struct* node = nullptr;
    asn1::ASN1DecodeDER(std::string_view(reinterpret_cast<char*>(der), size_t(n)), node);
    OPENSSL_free(der);
    if (!RSAPrivateKeyToIFPrivateKey(node, k->Priv)) std::abort();
    asn1::ASN1FreeAndNil(node);
    IFPublicKeyFromPrivate(k->Priv, k->Pub, false);
    return *k;
}

// A PKCS #1 v1.5 context with SHA-256, for signing or, with sign false, for verifying; the caller
// frees it.
EVP_PKEY_CTX* SignContext(EVP_PKEY* key, bool sign) {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(key, nullptr);
    sign ? EVP_PKEY_sign_init(c) : EVP_PKEY_verify_init(c);
    EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(c, EVP_sha256());
    return c;
}

void SignOurs(benchmark::State& st) {
    TKey& k = KeyOf(int(st.range(0)));
    // 512 bytes fit the largest signature measured here, 4096 bits / 8.
    std::string sig(512, '\0');
    for (auto _ : st)
        IFSSASignatureGenerationFromDigest(k.Priv, Digest.data(), 32, 512, sig.data(), false, ssEMSA3,
                                           crypto::haSHA256, crypto::haSHA256);
}
void SignOpenSSL(benchmark::State& st) {
    TKey& k = KeyOf(int(st.range(0)));
    // The context is made once outside the loop, so only signing is timed.
    EVP_PKEY_CTX* c = SignContext(k.Evp, true);
    unsigned char sig[512];
    for (auto _ : st) {
        // Reset each pass: EVP_PKEY_sign reads len as the buffer's room and overwrites it with the
        // signature length.
        size_t len = sizeof sig;
        EVP_PKEY_sign(c, sig, &len, reinterpret_cast<const unsigned char*>(Digest.data()), 32);
    }
    EVP_PKEY_CTX_free(c);
}
void VerifyOurs(benchmark::State& st) {
    TKey& k = KeyOf(int(st.range(0)));
    std::string sig(512, '\0');
    // Signed once before the loop; n is the signature length each verification checks.
    int32_t n = IFSSASignatureGenerationFromDigest(k.Priv, Digest.data(), 32, 512, sig.data(), false, ssEMSA3,
                                                   crypto::haSHA256, crypto::haSHA256);
    for (auto _ : st)
        if (!IFSSASignatureVerificationFromDigest(k.Pub, Digest.data(), 32, false, ssEMSA3, crypto::haSHA256,
                                                  crypto::haSHA256, n, sig.data()))
            st.SkipWithError("signature refused");
}
void VerifyOpenSSL(benchmark::State& st) {
    TKey& k = KeyOf(int(st.range(0)));
    // A signing context makes the one signature and is freed, then a verify-mode context serves
    // the loop.
    EVP_PKEY_CTX* s = SignContext(k.Evp, true);
    unsigned char sig[512];
    size_t len = sizeof sig;
    EVP_PKEY_sign(s, sig, &len, reinterpret_cast<const unsigned char*>(Digest.data()), 32);
    EVP_PKEY_CTX_free(s);
    EVP_PKEY_CTX* c = SignContext(k.Evp, false);
    for (auto _ : st)
        if (EVP_PKEY_verify(c, sig, len, reinterpret_cast<const unsigned char*>(Digest.data()), 32) != 1)
            st.SkipWithError("signature refused");
    EVP_PKEY_CTX_free(c);
}

// Processor time per iteration of every run, for the ratio table.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    // Keyed by full run name such as SignOurs/2048; a later run of the same name overwrites the
    // earlier one.
    std::map<std::string, double> Times;
    void ReportRuns(const std::vector<Run>& runs) override {
        // CPU time per iteration in the benchmark's own unit, microseconds for every registration
        // in both files.
        for (const auto& r : runs) Times[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

// The argument is the modulus size in bits and becomes the name suffix the table looks up.
BENCHMARK(SignOurs)->Arg(1024)->Arg(2048)->Arg(3072)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(SignOpenSSL)->Arg(1024)->Arg(2048)->Arg(3072)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(VerifyOurs)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(VerifyOpenSSL)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);

void ReleaseDlEcKeys();  // bench_dlec.cpp

int main(int argc, char** argv) {
    bench::ApplyProcessorChoice(argv);
    platform::SetMainThread();
    platform::TStartupList list;
    crypto::RegisterStartup(list);
    asn1::RegisterStartup(list);
    list.Initialize();
    platform::PumpUntilSettled(30000);
    benchmark::Initialize(&argc, argv);
    // Passing the reporter makes every run's CPU time available to the table below.
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\npaths: %s", bench::ProcessorChoiceLabel());
    std::printf("\n%-18s %12s %12s %8s\n", "row", "ours ops/s", "peer ops/s", "ratio");
    // Pairs of run names, ours and libcrypto's; the ECDSA, ECDH and DSA runs are registered in
    // bench_dlec.cpp.
    const struct {
        const char* Row;
        const char* Ours;
        const char* Peer;
    } rows[] = {{"RSA-1024-sign", "SignOurs/1024", "SignOpenSSL/1024"},
                {"RSA-2048-sign", "SignOurs/2048", "SignOpenSSL/2048"},
                {"RSA-2048-verify", "VerifyOurs/2048", "VerifyOpenSSL/2048"},
                {"RSA-3072-sign", "SignOurs/3072", "SignOpenSSL/3072"},
                {"RSA-4096-sign", "SignOurs/4096", "SignOpenSSL/4096"},
                {"RSA-4096-verify", "VerifyOurs/4096", "VerifyOpenSSL/4096"},
                {"ECDSA-P256-sign", "EcdsaSignOurs", "EcdsaSignOpenSSL"},
                {"ECDSA-P256-verify", "EcdsaVerifyOurs/415", "EcdsaVerifyOpenSSL/415"},
                {"ECDSA-P384-verify", "EcdsaVerifyOurs/715", "EcdsaVerifyOpenSSL/715"},
                {"ECDH-P256", "EcdhOurs/415", "EcdhOpenSSL/415"},
                {"ECDH-P521", "EcdhOurs/716", "EcdhOpenSSL/716"},
                {"DSA-2048-sign", "DsaSignOurs", "DsaSignOpenSSL"}};
    // ops/s is 1e6 divided by microseconds per operation, and the ratio is the peer's time over
    // ours, so above 1 means ours is faster; e.g. ours 400 µs and peer 500 µs prints 2500, 2000
    // and 1.25.
    for (const auto& r : rows) {
        auto o = reporter.Times.find(r.Ours), p = reporter.Times.find(r.Peer);
        // A pair with a missing run, e.g. one excluded by a filter, or with no positive time
        // leaves its row out.
        if (o == reporter.Times.end() || p == reporter.Times.end() || o->second <= 0 || p->second <= 0) continue;
        // Times are in the benchmarks' unit (microseconds).
        std::printf("%-18s %12.0f %12.0f %8.2f\n", r.Row, 1e6 / o->second, 1e6 / p->second, p->second / o->second);
    }
    benchmark::Shutdown();
    // Keys of both files are released while the started services are still up, before Finalize.
    Keys.clear();
    ReleaseDlEcKeys();
    list.Finalize();
    return 0;
}
