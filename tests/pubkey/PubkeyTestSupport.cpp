/*
 * Shared helpers for the pubkey tests: one seeded 64-bit generator, cached RSA key pairs, bridges
 * to libcrypto, and wrappers that turn library calls and exceptions into strings and booleans. The
 * generator's starting value comes from PUBKEY_TEST_START or a fixed default and is printed at
 * start-up. It feeds RandomBytes and, once gtest's environments are set up, the integer library's
 * random source. Key pairs are made once per bit size, by libcrypto or by the library, and carried
 * to the other side as PKCS#1 DER. A listener clears both caches when teardown starts.
 */
#include "PubkeyTestSupport.h"

#include <gtest/gtest.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "asn1/Asn1.h"
#include "mpint/MpArith.h"
#include "platform/Startup.h"
#include "x509/PkixCert.h"

namespace {

// Computed once. strtoull with base 0 accepts decimal, 0x hex or leading-zero octal, and text that
// is not a number gives 0.
uint64_t RngStart() {
    static uint64_t start = [] {
        if (const char* e = std::getenv("PUBKEY_TEST_START")) return uint64_t(std::strtoull(e, nullptr, 0));
        return uint64_t(0x7075626b6579);
    }();
    return start;
}

// Two caches keyed by bit size: true selects keys made by the library, false those made by
// libcrypto. Each pair lives until the listener clears it.
std::map<uint32_t, std::unique_ptr<pktest::TKeyPair>>& KeyMap(bool ours) {
    static std::map<uint32_t, std::unique_ptr<pktest::TKeyPair>> theirs, mine;
    return ours ? mine : theirs;
}

// Random integers (primes, blinding) come from the fixed-seed source once
// start-up has run; the keys of the program go back to the integer pool
// before it shuts down.
void TestSource(void* buf, uint32_t bits);

class TReleaseKeys : public ::testing::EmptyTestEventListener {
    // Until this runs, MPRandomSource keeps whatever value it had before.
    void OnEnvironmentsSetUpEnd(const ::testing::UnitTest&) override { mpint::MPRandomSource = &TestSource; }
    void OnEnvironmentsTearDownStart(const ::testing::UnitTest&) override {
        // Destroying the pairs frees their EVP keys and library integers while the libraries are
        // still running.
        KeyMap(false).clear();
        KeyMap(true).clear();
    }
};

// Fills (bits + 7) / 8 whole octets, each the low byte of one draw; for example, 12 bits take 2
// draws.
void TestSource(void* buf, uint32_t bits) {
    auto* p = static_cast<unsigned char*>(buf);
    for (uint32_t i = 0; i < (bits + 7) / 8; ++i) p[i] = uint8_t(pktest::Rng()());
}

}  // namespace

void MaravelTestStartup(platform::TStartupList& list) {
    crypto::RegisterStartup(list);
    mpint::RegisterStartup(list);
    asn1::RegisterStartup(list);
    x509::RegisterStartup(list);  // certificate key infos of the key-object tests
    ::testing::UnitTest::GetInstance()->listeners().Append(new TReleaseKeys);
    std::printf("pubkey tests: random starting value %llu (set PUBKEY_TEST_START to repeat)\n",
                (unsigned long long)RngStart());
}

namespace pktest {

// One generator serves the whole run, so the bytes a test gets depend on how many draws the tests
// and key generations before it made.
std::mt19937_64& Rng() {
    static std::mt19937_64 rng(RngStart());
    return rng;
}

// Each octet is the low byte of one 64-bit draw.
std::string RandomBytes(size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = char(Rng()());
    return s;
}

TKeyPair::~TKeyPair() { EVP_PKEY_free(Evp); }

// An assertion is rethrown after the node is freed, and any other library exception is reported as
// false. The node is freed on every path.
bool LoadPKCS1(const std::string& der, pubkey::TIFPrivateKey& key) {
    asn1::TASN1Struct* node = nullptr;
    bool ok = false;
    try {
        asn1::ASN1DecodeDER(der, node);
        ok = pubkey::RSAPrivateKeyToIFPrivateKey(node, key);
    } catch (const platform::EAssertionFailed&) {
        asn1::ASN1FreeAndNil(node);
        throw;
    } catch (const platform::Exception&) {
        ok = false;
    }
    asn1::ASN1FreeAndNil(node);
    return ok;
}

// Gives an empty string when the key cannot be expressed as an RSAPrivateKey.
std::string SavePKCS1(const pubkey::TIFPrivateKey& key) {
    asn1::TASN1Struct* node = nullptr;
    std::string der;
    if (pubkey::IFPrivateKeyToRSAPrivateKey(key, node)) der = node->ToDER();
    asn1::ASN1FreeAndNil(node);
    return der;
}

// d2i_PrivateKey advances p and returns null on bad input.
EVP_PKEY* EvpFromPKCS1(const std::string& der) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    return d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, long(der.size()));
}

// i2d_PrivateKey allocates the output when out is null; a non-positive length gives an empty
// string.
std::string PKCS1FromEvp(EVP_PKEY* key) {
    unsigned char* out = nullptr;
    int n = i2d_PrivateKey(key, &out);
    std::string der(reinterpret_cast<char*>(out), size_t(n > 0 ? n : 0));
    OPENSSL_free(out);
    return der;
}

// The first call for a size generates a key with libcrypto and loads its DER into the library's
// private and public forms; later calls return the same pair. The check is EXPECT, so a load
// failure is reported and the pair is still returned.
TKeyPair& OpenSSLKey(uint32_t bits) {
    auto& slot = KeyMap(false)[bits];
    if (!slot) {
        slot = std::make_unique<TKeyPair>();
        slot->Bits = bits;
        slot->Evp = EVP_RSA_gen(bits);
        slot->Der = PKCS1FromEvp(slot->Evp);
        EXPECT_TRUE(LoadPKCS1(slot->Der, slot->Priv)) << bits << "-bit key of libcrypto does not load";
        pubkey::IFPublicKeyFromPrivate(slot->Priv, slot->Pub, false);
    }
    return *slot;
}

// Mirror of OpenSSLKey: the key is generated by the library, written as PKCS#1 and read by
// libcrypto, and a refusal leaves Evp null.
TKeyPair& OurKey(uint32_t bits) {
    auto& slot = KeyMap(true)[bits];
    if (!slot) {
        slot = std::make_unique<TKeyPair>();
        slot->Bits = bits;
        pubkey::IFGenerateKey(bits, 1, false, true, slot->Pub, slot->Priv);
        slot->Der = SavePKCS1(slot->Priv);
        slot->Evp = EvpFromPKCS1(slot->Der);
        EXPECT_NE(slot->Evp, nullptr) << "libcrypto refuses our " << bits << "-bit key";
    }
    return *slot;
}

// Returns null for any value not listed.
const EVP_MD* EvpMd(crypto::THashAlgorithm h) {
    switch (h) {
        case crypto::haSHA1: return EVP_sha1();
        case crypto::haMD5: return EVP_md5();
        case crypto::haRipeMD160: return EVP_ripemd160();
        case crypto::haSHA224: return EVP_sha224();
        case crypto::haSHA256: return EVP_sha256();
        case crypto::haSHA384: return EVP_sha384();
        case crypto::haSHA512: return EVP_sha512();
        default: return nullptr;
    }
}

std::string Digest(crypto::THashAlgorithm h, const std::string& data) { return crypto::DigestString(h, data); }

namespace {
// Owns the context for one operation and frees it at the end of its scope.
struct TCtx {
    EVP_PKEY_CTX* C;
    explicit TCtx(EVP_PKEY* k) : C(EVP_PKEY_CTX_new(k, nullptr)) {}
    ~TCtx() { EVP_PKEY_CTX_free(C); }
};
// With no digest, only the padding is set. Signatures name the digest; PSS uses a salt as long as
// the digest and MGF1 over the same hash; OAEP uses one hash for both the label and MGF1.
void SetPadding(EVP_PKEY_CTX* c, int padding, const EVP_MD* md, bool sig) {
    EVP_PKEY_CTX_set_rsa_padding(c, padding);
    if (!md) return;
    if (sig) EVP_PKEY_CTX_set_signature_md(c, md);
    if (padding == RSA_PKCS1_PSS_PADDING) {
        EVP_PKEY_CTX_set_rsa_pss_saltlen(c, RSA_PSS_SALTLEN_DIGEST);
        EVP_PKEY_CTX_set_rsa_mgf1_md(c, md);
    }
    if (padding == RSA_PKCS1_OAEP_PADDING) {
        EVP_PKEY_CTX_set_rsa_oaep_md(c, md);
        EVP_PKEY_CTX_set_rsa_mgf1_md(c, md);
    }
}
// set0 takes ownership of the label, so it gets its own OPENSSL_malloc copy. An empty label sets
// nothing.
void SetLabel(EVP_PKEY_CTX* c, const std::string& label) {
    if (label.empty()) return;
    void* l = OPENSSL_malloc(label.size());
    memcpy(l, label.data(), label.size());
    EVP_PKEY_CTX_set0_rsa_oaep_label(c, l, int(label.size()));
}
}  // namespace

// The input is already a digest. The first call asks for the length and the second signs; any
// failure gives an empty string.
std::string OsslSign(EVP_PKEY* key, int padding, const EVP_MD* md, const std::string& digest) {
    TCtx c(key);
    EVP_PKEY_sign_init(c.C);
    SetPadding(c.C, padding, md, true);
    size_t len = 0;
    auto* d = reinterpret_cast<const unsigned char*>(digest.data());
    if (EVP_PKEY_sign(c.C, nullptr, &len, d, digest.size()) <= 0) return "";
    std::string sig(len, '\0');
    if (EVP_PKEY_sign(c.C, reinterpret_cast<unsigned char*>(sig.data()), &len, d, digest.size()) <= 0) return "";
    sig.resize(len);
    return sig;
}

// Only 1 counts as valid; both 0 and negative error codes give false.
bool OsslVerify(EVP_PKEY* key, int padding, const EVP_MD* md, const std::string& digest, const std::string& sig) {
    TCtx c(key);
    EVP_PKEY_verify_init(c.C);
    SetPadding(c.C, padding, md, true);
    return EVP_PKEY_verify(c.C, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                           reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1;
}

// Same two-call pattern as OsslSign, with an empty string on failure.
std::string OsslEncrypt(EVP_PKEY* key, int padding, const EVP_MD* md, const std::string& label,
                        const std::string& msg) {
    TCtx c(key);
    EVP_PKEY_encrypt_init(c.C);
    SetPadding(c.C, padding, md, false);
    SetLabel(c.C, label);
    size_t len = 0;
    auto* m = reinterpret_cast<const unsigned char*>(msg.data());
    if (EVP_PKEY_encrypt(c.C, nullptr, &len, m, msg.size()) <= 0) return "";
    std::string out(len, '\0');
    if (EVP_PKEY_encrypt(c.C, reinterpret_cast<unsigned char*>(out.data()), &len, m, msg.size()) <= 0) return "";
    out.resize(len);
    return out;
}

// The first call gives an upper bound, and msg is then cut to the length actually produced. Either
// call failing gives false.
bool OsslDecrypt(EVP_PKEY* key, int padding, const EVP_MD* md, const std::string& label, const std::string& ct,
                 std::string& msg) {
    TCtx c(key);
    EVP_PKEY_decrypt_init(c.C);
    SetPadding(c.C, padding, md, false);
    SetLabel(c.C, label);
    size_t len = 0;
    auto* d = reinterpret_cast<const unsigned char*>(ct.data());
    if (EVP_PKEY_decrypt(c.C, nullptr, &len, d, ct.size()) <= 0) return false;
    msg.assign(len, '\0');
    if (EVP_PKEY_decrypt(c.C, reinterpret_cast<unsigned char*>(msg.data()), &len, d, ct.size()) <= 0) return false;
    msg.resize(len);
    return true;
}

// Signs into a 1024-octet buffer and cuts it to the returned length. haDefault for mgf means the
// signature hash is also the mask hash.
std::string Sign(pubkey::TIFPrivateKey& key, uint8_t scheme, crypto::THashAlgorithm hash, const std::string& digest,
                 crypto::THashAlgorithm mgf) {
    std::string sig(1024, '\0');
    int32_t n = pubkey::IFSSASignatureGenerationFromDigest(key, digest.data(), int32_t(digest.size()),
                                                           int32_t(sig.size()), sig.data(), false, scheme,
                                                           mgf == crypto::haDefault ? hash : mgf, hash);
    sig.resize(size_t(n));
    return sig;
}

// Applies the same mask-hash rule as Sign.
bool Verify(const pubkey::TIFPublicKey& key, uint8_t scheme, crypto::THashAlgorithm hash, const std::string& digest,
            const std::string& sig, crypto::THashAlgorithm mgf) {
    return pubkey::IFSSASignatureVerificationFromDigest(key, digest.data(), int32_t(digest.size()), false, scheme,
                                                        mgf == crypto::haDefault ? hash : mgf, hash,
                                                        int32_t(sig.size()), sig.data());
}

// hash serves as both the label hash and the mask hash. len goes in as the buffer size and comes
// back as the ciphertext length.
std::string Encrypt(const pubkey::TIFPublicKey& key, uint8_t scheme, crypto::THashAlgorithm hash,
                    const std::string& label, const std::string& msg) {
    std::string out(1024, '\0');
    int32_t len = int32_t(out.size());
    pubkey::IFESEncryption(key, msg.data(), int32_t(msg.size()), label.data(), int32_t(label.size()), hash, hash,
                           scheme, out.data(), len);
    out.resize(size_t(len));
    return out;
}

// Assertions give their assertion message and other library exceptions their message. A call that
// returns normally gives "(no exception)".
std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const platform::EAssertionFailed& e) {
        return e.AssertMessage();
    } catch (const platform::Exception& e) {
        return e.Message();
    }
    return "(no exception)";
}

// Empty when f raises no assertion; other exceptions propagate to the test.
std::string AssertionOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const platform::EAssertionFailed& e) {
        return e.AssertMessage();
    }
    return "";
}

// The buffer is at least one octet, so data() points into storage even when the key reports length
// 0. A negative result becomes an empty string.
std::string SignWith(pubkey::IMPPrivateKey* key, const std::string& data) {
    std::string sig(size_t(std::max(key->GetSignatureLength(), 1)), '\0');
    int32_t n = key->SignData(data.data(), int32_t(data.size()), sig.data(), int32_t(sig.size()));
    if (n < 0) return "";
    sig.resize(size_t(n));
    return sig;
}

}  // namespace pktest
