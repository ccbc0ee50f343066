/*
 * Helpers shared by the PKCS #12 tests: a start-up hook that registers the crypto and CMS start-up
 * lists and prints the seed, BMP password keys, raw key octets, one seeded 64-bit generator, small
 * DER builders and a one-time load of libcrypto's providers. Every random case draws from that
 * single generator, so setting PKCS12_TEST_START to the printed value replays the same cases.
 */
#include "tests/tls/pkcs12/Pkcs12TestSupport.h"

#include <openssl/provider.h>

#include <cstdio>
#include <cstdlib>

#include "platform/Startup.h"
#include "x509/Cms.h"

namespace {

uint64_t Seed() {
    // Computed once, on first use; the variable is read as a decimal number.
    static const uint64_t s = [] {
        const char* e = std::getenv("PKCS12_TEST_START");
        return e ? std::strtoull(e, nullptr, 10) : uint64_t(std::random_device()()) << 16 ^ 0x70313231;
    }();
    return s;
}

}  // namespace

void MaravelTestStartup(platform::TStartupList& list) {
    crypto::RegisterStartup(list);
    x509::RegisterCmsStartup(list);
    std::printf("pkcs12 tests: random starting value %llu (set PKCS12_TEST_START to repeat)\n",
                (unsigned long long)Seed());
}

namespace p12test {

crypto::ISecretKeyRef Password(const std::string& Ascii) {
    std::u16string w(Ascii.begin(), Ascii.end());
    return crypto::TSecretKey::CreateBMPStr(w.c_str(), int32_t(w.size()));
}

std::string Octets(const crypto::ISecretKey* K) {
    // A null or empty key gives an empty string, so an empty password reaches libcrypto as no
    // password at all.
    if (!K || K->KeyLen() <= 0) return {};
    return std::string(static_cast<const char*>(K->Key()), size_t(K->KeyLen()));
}

std::mt19937_64& Rng() {
    static std::mt19937_64 r(Seed());
    return r;
}

std::string RandomBytes(size_t N) {
    std::string s(N, '\0');
    for (auto& c : s) c = char(Rng()());
    return s;
}

std::string Tlv(uint8_t Tag, const std::string& Content) {
    std::string s(1, char(Tag));
    // Contents of 128 bytes or more get the long form with two length octets, e.g. 300 bytes gives
    // 82 01 2C.
    if (Content.size() < 128) {
        s += char(Content.size());
    } else {
        s += char(0x82);
        s += char(Content.size() >> 8);
        s += char(Content.size() & 0xFF);
    }
    return s + Content;
}

std::string Oid(const char* Dotted) { return Tlv(6, asn1::DottedToOID(Dotted)); }

bool LoadLegacyProviders() {
    // A function-local static, so both providers load on the first call only and are unloaded at
    // exit, legacy first.
    static struct TProviders {
        OSSL_PROVIDER* Default = OSSL_PROVIDER_load(nullptr, "default");
        OSSL_PROVIDER* Legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        ~TProviders() {
            if (Legacy) OSSL_PROVIDER_unload(Legacy);
            if (Default) OSSL_PROVIDER_unload(Default);
        }
    } providers;
    return providers.Default && providers.Legacy;
}

}  // namespace p12test
