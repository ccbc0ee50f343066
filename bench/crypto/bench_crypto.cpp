// Throughput of our hashes and AES modes beside libcrypto's on the same
// 16 KiB blocks, in one run; ends with a table of our speed as a ratio of
// libcrypto's (goal: 0.8 or more on every row).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#ifdef MARAVEL_HAVE_NETTLE
#include <nettle/cbc.h>
#include <nettle/twofish.h>
#endif

#include "bench/common/BenchGeneric.h"
#include "crypto/CxArc4.h"
#include "crypto/CxBlowFish.h"
#include "crypto/CxDes.h"
#include "crypto/CxRijndael.h"
#include "crypto/CxTwoFish.h"
#include "crypto/SecUtils.h"

namespace {

// Every row handles this many bytes per iteration, and SetBytesProcessed multiplies by it to give
// the table's rates.
constexpr size_t kBlock = 16 * 1024;

// Shared input, built on first use: byte i is (i*131+7) mod 256, so i = 1 gives 138. Hash rows
// read it in place, and cipher rows copy it because they write over their data.
std::vector<uint8_t>& Buffer() {
    static std::vector<uint8_t> b = [] {
        std::vector<uint8_t> v(kBlock);
        for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 131 + 7);
        return v;
    }();
    return b;
}

// Each iteration runs a full SetUp, HashData, Done cycle, so per-message set-up and finishing are
// timed with the data. out holds 64 bytes, the size of a SHA-512 digest, the largest here.
void OurHash(benchmark::State& st, crypto::THashClass c) {
    auto h = c->Create();
    uint8_t out[64];
    auto& buf = Buffer();
    for (auto _ : st) {
        h->SetUp();
        h->HashData(buf.data(), int64_t(buf.size()));
        h->Done(out);
        benchmark::DoNotOptimize(out);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kBlock));
}

// The same cycle as OurHash, done through EVP. The context is allocated once and reinitialised on
// each iteration.
void PeerHash(benchmark::State& st, const EVP_MD* md) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    uint8_t out[64];
    unsigned n = 0;
    auto& buf = Buffer();
    for (auto _ : st) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, buf.data(), buf.size());
        EVP_DigestFinal_ex(ctx, out, &n);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kBlock));
}

// Key and vector bytes match PeerCipher's (0x42 and 0x24). The buffer is encrypted or decrypted in
// place, so each pass works on the previous pass's output. ClobberMemory keeps those writes from
// being optimised away.
void OurCipher(benchmark::State& st, crypto::TCipherClass c, int keyLen, bool decrypt) {
    std::vector<uint8_t> key(size_t(keyLen), 0x42);
    auto cipher = c->Create(key.data(), keyLen, 0);
    std::vector<uint8_t> iv(16, 0x24);
    // A stream cipher's vector is its state: it keeps the one keying gave.
    if (c->InheritsFrom(crypto::TBlockCipher::ClassRef())) cipher->SetVectorBuf(iv.data(), 16);
    std::vector<uint8_t> data = Buffer();
    for (auto _ : st) {
        if (decrypt)
            cipher->Decrypt(data.data(), int32_t(data.size()));
        else
            cipher->Encrypt(data.data(), int32_t(data.size()));
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kBlock));
}

// Padding is off, so each update handles the whole 16 KiB block (a multiple of 16) and holds back
// no final block when decrypting. The context is initialised once, so chaining or counter state
// carries on from one iteration to the next.
void PeerCipher(benchmark::State& st, const EVP_CIPHER* ev, int keyLen, bool decrypt) {
    std::vector<uint8_t> key(size_t(keyLen), 0x42), iv(16, 0x24);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, ev, nullptr, key.data(), iv.data(), decrypt ? 0 : 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::vector<uint8_t> data = Buffer(), out(kBlock + 32);
    int n = 0;
    for (auto _ : st) {
        EVP_CipherUpdate(ctx, out.data(), &n, data.data(), int(data.size()));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kBlock));
}

#ifdef MARAVEL_HAVE_NETTLE
// libcrypto has no Twofish: nettle is its peer.
void PeerTwofishCbc(benchmark::State& st) {
    // Nettle's cbc_encrypt updates iv in place, so chaining carries across iterations. Output goes
    // to a separate buffer, while our side works in place.
    std::vector<uint8_t> key(16, 0x42), iv(16, 0x24);
    twofish_ctx ctx;
    twofish_set_key(&ctx, key.size(), key.data());
    std::vector<uint8_t> data = Buffer(), out(kBlock);
    for (auto _ : st) {
        cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(twofish_encrypt), TWOFISH_BLOCK_SIZE, iv.data(),
                    data.size(), out.data(), data.data());
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kBlock));
}
#endif

// Collects the rates and prints the ratio table at the end.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    // Stores each run's bytes_per_second under its full name, such as "ours/SHA-1". Finalize pairs
    // these names by row.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end()) FRates[r.benchmark_name()] = double(it->second);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Runs after every benchmark. A row prints only when both its ours/ and peer/ rates exist, so
    // Twofish is left out without nettle. For example, 800 MB/s against 1000 gives 0.80 with no
    // mark, and 790 gives 0.79 with "(below 0.8)".
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\npaths: %s", bench::ProcessorChoiceLabel());
        std::printf("\n%-24s %12s %12s %8s\n", "row", "ours MB/s", "peer MB/s", "ratio");
        for (const auto& row : Rows()) {
            auto o = FRates.find("ours/" + row), p = FRates.find("peer/" + row);
            if (o == FRates.end() || p == FRates.end()) continue;
            std::printf("%-24s %12.1f %12.1f %8.2f%s\n", row.c_str(), o->second / 1e6, p->second / 1e6,
                        o->second / p->second, o->second / p->second < 0.8 ? "  (below 0.8)" : "");
        }
        // Says "used" only when our AES and SHA instructions are both supported and enabled. A
        // generic run turns them off in ApplyProcessorChoice.
        std::printf("processor instructions: %s\n",
                    crypto::CpuCryptoSupported() && crypto::CpuCryptoEnabled() ? "used" : "not used");
    }
    // Sets the table's order. Each name must match a Row string used at registration, or that row
    // never prints.
    static const std::vector<std::string>& Rows() {
        static const std::vector<std::string> rows = {"SHA-1",          "SHA-256",        "SHA-384",        "SHA-512",
                                                      "MD5",            "AES-128-CBC-enc", "AES-128-CBC-dec",
                                                      "AES-128-CTR",    "AES-256-CBC-enc", "AES-256-CBC-dec",
                                                      "AES-256-CTR",    "3DES",           "ARC4",
                                                      "Blowfish",       "Twofish"};
        return rows;
    }

private:
    std::map<std::string, double> FRates;
};

// Called from main after the legacy and default providers are loaded. Each row's ours/ run and
// peer/ run are registered next to each other.
void RegisterAll() {
    using namespace crypto;
    struct H {
        const char* Row;
        THashClass Ours;
        const EVP_MD* Peer;
    } hashes[] = {{"SHA-1", TSHA1::ClassRef(), EVP_sha1()},
                  {"SHA-256", TSHA256::ClassRef(), EVP_sha256()},
                  {"SHA-384", TSHA384::ClassRef(), EVP_sha384()},
                  {"SHA-512", TSHA512::ClassRef(), EVP_sha512()},
                  {"MD5", TMD5::ClassRef(), EVP_md5()}};
    for (const auto& h : hashes) {
        // RegisterBenchmark keeps its own copy of the name, so the temporary string can go. The
        // extra arguments are bound and passed to the function on each run.
        benchmark::RegisterBenchmark((std::string("ours/") + h.Row).c_str(), OurHash, h.Ours);
        benchmark::RegisterBenchmark((std::string("peer/") + h.Row).c_str(), PeerHash, h.Peer);
    }
    struct C {
        const char* Row;
        TCipherClass Ours;
        const EVP_CIPHER* Peer;
        int KeyLen;
        bool Decrypt;
    } ciphers[] = {
        {"AES-128-CBC-enc", TRijndael_CBC::ClassRef(), EVP_aes_128_cbc(), 16, false},
        {"AES-128-CBC-dec", TRijndael_CBC::ClassRef(), EVP_aes_128_cbc(), 16, true},
        {"AES-128-CTR", TRijndael_CTR::ClassRef(), EVP_aes_128_ctr(), 16, false},
        {"AES-256-CBC-enc", TRijndael_CBC::ClassRef(), EVP_aes_256_cbc(), 32, false},
        {"AES-256-CBC-dec", TRijndael_CBC::ClassRef(), EVP_aes_256_cbc(), 32, true},
        {"AES-256-CTR", TRijndael_CTR::ClassRef(), EVP_aes_256_ctr(), 32, false},
        // CBC encryption with three-key triple DES; ARC4 and Blowfish come
        // from libcrypto's legacy provider.
        {"3DES", T3DES_CBC::ClassRef(), EVP_des_ede3_cbc(), 24, false},
        {"ARC4", TARC4::ClassRef(), EVP_rc4(), 16, false},
        {"Blowfish", TBlowFish_CBC::ClassRef(), EVP_bf_cbc(), 16, false},
    };
    for (const auto& c : ciphers) {
        benchmark::RegisterBenchmark((std::string("ours/") + c.Row).c_str(), OurCipher, c.Ours, c.KeyLen, c.Decrypt);
        benchmark::RegisterBenchmark((std::string("peer/") + c.Row).c_str(), PeerCipher, c.Peer, c.KeyLen, c.Decrypt);
    }
    // Our Twofish run is always registered, but its peer only with nettle. Without nettle the
    // table skips the row.
    benchmark::RegisterBenchmark("ours/Twofish", OurCipher, TTwoFish_CBC::ClassRef(), 16, false);
#ifdef MARAVEL_HAVE_NETTLE
    benchmark::RegisterBenchmark("peer/Twofish", PeerTwofishCbc);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    // May replace this process through execv, so it runs before anything else is set up.
    bench::ApplyProcessorChoice(argv);
    benchmark::Initialize(&argc, argv);
    // Once a provider is loaded explicitly, libcrypto no longer loads "default" on its own. So
    // "default" is loaded as well, for the hashes and AES, next to "legacy" for ARC4 and Blowfish.
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
    RegisterAll();
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
