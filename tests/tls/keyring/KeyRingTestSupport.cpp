/*
 * Shared helpers for the key-ring tests: a repeatable random byte source, hex and binary
 * conversions, wrapping octets as secret keys, and libcrypto's X9.63 and X9.42 derivations used as
 * reference results. MaravelTestStartup adds the crypto and key-ring start-ups and then a step
 * that compiles the PrivateContentInfo module text into nodes kept in Templates() until
 * ReleaseTexts drops them. The seed is read once and shared by the start-up message and
 * RandomBytes, so the printed value reproduces a run's bytes. TValue throws unless its type name
 * is registered under "(Default)".
 */
#include "KeyRingTestSupport.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <vector>

#include "asn1/Asn1Module.h"
#include "asn1/modules/PrivateContentInfo.h"
#include "platform/Startup.h"
#include "tls/TlsKeyRing.h"

namespace {

uint64_t Seed() {
    // The static lambda runs once, so every caller sees one seed. strtoull with base 0 accepts
    // decimal, 0x-hex or leading-0 octal, and text that is not a number gives 0.
    static uint64_t seed = [] {
        if (const char* e = std::getenv("KEYRING_TEST_START")) return uint64_t(std::strtoull(e, nullptr, 0));
        return uint64_t(0x6b657972696e67);
    }();
    return seed;
}

// The module texts the key ring needs, compiled once for the program, in
// the order of their imports; released before the registry goes.
std::vector<asn1::TASN1Struct*>& Templates() {
    // Built on first call, so the list exists whenever the start-up step runs, whatever the static
    // initialisation order.
    static std::vector<asn1::TASN1Struct*> t;
    return t;
}

void CompileTexts() {
    // The certificate and key-ring modules come with the key ring's start-up.
    const std::pair<std::string_view, bool> texts[] = {{asn1::modules::PrivateContentInfo, false}};
    // Each entry pairs a module text with its StrictImplicit setting.
    for (auto [text, strict] : texts) {
        asn1::TASN1Struct* n = asn1::TASN1Struct::Create();
        // This reference keeps the compiled node alive until ReleaseTexts releases it.
        n->AddRef();
        n->StrictImplicit = strict;
        asn1::CompileModuleText(n, text);
        Templates().push_back(n);
    }
}

void ReleaseTexts() {
    for (auto* n : Templates()) n->Release();
    // Clearing stops a second release run from releasing the same nodes again.
    Templates().clear();
}

}  // namespace

void MaravelTestStartup(platform::TStartupList& list) {
    crypto::RegisterStartup(list);
    tls::RegisterKeyRingStartup(list);
    list.Add("key-ring-test-modules", CompileTexts, ReleaseTexts);
    // Printing the seed lets a failing run be repeated with the same random bytes by setting
    // KEYRING_TEST_START.
    std::printf("key-ring tests: random starting value %llu (set KEYRING_TEST_START to repeat)\n",
                (unsigned long long)Seed());
}

namespace krtest {

std::string Hex(const std::string& S) {
    static const char* d = "0123456789abcdef";
    std::string h;
    // High nibble first; byte 0xA5 gives "a5".
    for (unsigned char c : S) h += {d[c >> 4], d[c & 15]};
    return h;
}

std::string Octets(const crypto::ISecretKey* K) {
    // A null key or a non-positive length gives an empty string.
    if (!K || K->KeyLen() <= 0) return {};
    return std::string(static_cast<const char*>(K->Key()), size_t(K->KeyLen()));
}

std::string Hex(const crypto::ISecretKey* K) { return Hex(Octets(K)); }

std::string Bin(const std::string& H) {
    std::string s;
    // Reads two digits at a time, so "0aff" gives bytes 0x0a, 0xff; an odd final digit is skipped,
    // and a pair that is not hex makes std::stoi throw.
    for (size_t i = 0; i + 1 < H.size(); i += 2) s += char(std::stoi(H.substr(i, 2), nullptr, 16));
    return s;
}

crypto::ISecretKeyRef Key(const std::string& S) {
    crypto::ISecretKeyRef k(new crypto::TSecretKey());
    k->SetKey(S.data(), int32_t(S.size()), 0);
    return k;
}

std::string RandomBytes(size_t N) {
    // One generator for the whole program, so the bytes a test gets depend on every earlier call.
    // Each byte keeps the low 8 bits of a 64-bit draw.
    static std::mt19937_64 rng(Seed());
    std::string s(N, '\0');
    for (auto& c : s) c = char(rng());
    return s;
}

namespace {

std::string RunKdf(const char* Name, std::vector<OSSL_PARAM>& Params, size_t N) {
    // OSSL_PARAM arrays must end with this marker; it is appended to the caller's vector.
    Params.push_back(OSSL_PARAM_construct_end());
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, Name, nullptr);
    // Thrown when the default library context has no provider offering this derivation.
    if (!kdf) throw std::runtime_error(std::string("libcrypto has no ") + Name);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    std::string out(N, '\0');
    int ok = EVP_KDF_derive(ctx, reinterpret_cast<unsigned char*>(out.data()), N, Params.data());
    EVP_KDF_CTX_free(ctx);
    // Both objects are freed before the result is checked, so a failed derivation leaks neither.
    EVP_KDF_free(kdf);
    if (ok != 1) throw std::runtime_error(std::string(Name) + " failed");
    return out;
}

OSSL_PARAM Octs(const char* Key, const std::string& S) {
    // The parameter points into S's buffer, so S must outlive the RunKdf call that reads it.
    return OSSL_PARAM_construct_octet_string(Key, const_cast<char*>(S.data()), S.size());
}

}  // namespace

std::string X963(const std::string& Secret, const std::string& Info, const char* Digest, size_t N) {
    std::vector<OSSL_PARAM> p;
    // Size 0 makes OpenSSL take the digest name's length with strlen.
    p.push_back(OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(Digest), 0));
    p.push_back(Octs(OSSL_KDF_PARAM_KEY, Secret));
    if (!Info.empty()) p.push_back(Octs(OSSL_KDF_PARAM_INFO, Info));
    return RunKdf("X963KDF", p, N);
}

std::string X942(const std::string& Secret, const char* CekAlg, const std::string& PartyUInfo,
                 const std::string& SuppPubInfo, const char* Digest, size_t N) {
    std::vector<OSSL_PARAM> p;
    // Setting use-keybits to 0 keeps the KDF from adding the wrap key's bit length to the
    // OtherInfo, leaving only the SuppPubInfo passed in. The int must live until RunKdf returns,
    // because the parameter points at it.
    int useKeyBits = 0;
    p.push_back(OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(Digest), 0));
    p.push_back(Octs(OSSL_KDF_PARAM_KEY, Secret));
    p.push_back(OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_CEK_ALG, const_cast<char*>(CekAlg), 0));
    if (!PartyUInfo.empty()) p.push_back(Octs(OSSL_KDF_PARAM_X942_PARTYUINFO, PartyUInfo));
    if (!SuppPubInfo.empty()) p.push_back(Octs(OSSL_KDF_PARAM_X942_SUPP_PUBINFO, SuppPubInfo));
    p.push_back(OSSL_PARAM_construct_int(OSSL_KDF_PARAM_X942_USE_KEYBITS, &useKeyBits));
    return RunKdf("X942KDF-ASN1", p, N);
}

TValue::TValue(const char* TypeName) {
    asn1::TASN1Struct* t = asn1::RegisteredType("(Default)", TypeName);
    // Thrown before any node is made, so Node stays null.
    if (!t) throw std::runtime_error(std::string("no registered type ") + TypeName);
    Node = asn1::TASN1Struct::Create();
    // This reference is the one the destructor releases.
    Node->AddRef();
    Node->CopyTypeInfo(t);
}

TValue::~TValue() {
    if (Node) Node->Release();
}

}  // namespace krtest
