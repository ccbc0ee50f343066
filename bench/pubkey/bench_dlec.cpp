// ECDSA, ECDH and DSA beside libcrypto's on the same keys: each key is made
// by libcrypto and loaded into our records.
#include <benchmark/benchmark.h>
// The peer is measured through its long-standing per-algorithm calls, the same
// work the key objects of later releases wrap.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/ecdh.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>

#include <map>
#include <memory>
#include <string>

#include "crypto/SecUtils.h"
#include "tests/pubkey/BignumBridge.h"
#include "pubkey/MpDL.h"
#include "pubkey/MpEC.h"

using namespace pubkey;
using namespace mpint;
using pktest::FromBN;

namespace {

// 32 bytes of SHA-256, the length every sign and verify call below passes.
const std::string Digest = crypto::DigestString(crypto::haSHA256, "the signed text");


// One key pair held both as a libcrypto key and as our records; the destructor frees both forms
// together.
struct TEcKey {
    EC_KEY* Ossl = nullptr;
    TECPrivateKeyRecord Priv;
    TECPublicKeyRecord Pub;
    ~TEcKey() {
        EC_KEY_free(Ossl);
        ECDeallocPrivateKey(Priv);
        ECDeallocPublicKey(Pub);
    }
};

struct TDsaKey {
    DSA* Ossl = nullptr;
    TDLPrivateKeyRecord Priv;
    TDLPublicKeyRecord Pub;
    ~TDsaKey() {
        DSA_free(Ossl);
        DLDeallocPrivateKey(Priv);
        DLDeallocPublicKey(Pub);
    }
};

// Keys stay until ReleaseDlEcKeys clears the map, so each is generated once per run.
std::map<int, std::unique_ptr<TEcKey>> EcKeys;  // by NID; two keys per curve (NID and -NID)
std::unique_ptr<TDsaKey> Dsa;

// Generates on first use and returns the cached key afterwards, so key generation stays outside
// every timing loop. The OID is picked from the NID: secp521r1 and secp384r1 get their own, and
// any other NID gets the prime256v1 one, so only these three curves give our records the same
// curve as libcrypto's key.
TEcKey& EcKey(int nid, bool second = false) {
    auto& k = EcKeys[second ? -nid : nid];
    if (k) return *k;
    k = std::make_unique<TEcKey>();
    k->Ossl = EC_KEY_new_by_curve_name(nid);
    EC_KEY_generate_key(k->Ossl);
    ECCurveFromOID(nid == NID_secp521r1   ? "1.3.132.0.35"
                   : nid == NID_secp384r1 ? "1.3.132.0.34"
                                          : "1.2.840.10045.3.1.7",
                   k->Priv.Curve);
    // Only the private scalar crosses over; our public point is recomputed from it, so both
    // libraries hold the same pair.
    k->Priv.S = FromBN(EC_KEY_get0_private_key(k->Ossl));
    ECPublicKeyFromPrivate(k->Priv, k->Pub);
    return *k;
}

// One 2048-bit DSA key for the whole run; parameter generation is slow and happens once, before
// the first timing loop.
TDsaKey& DsaKey() {
    if (Dsa) return *Dsa;
    Dsa = std::make_unique<TDsaKey>();
    Dsa->Ossl = DSA_new();
    DSA_generate_parameters_ex(Dsa->Ossl, 2048, nullptr, 0, nullptr, nullptr, nullptr);
    DSA_generate_key(Dsa->Ossl);
    TDLDomain& d = Dsa->Priv.Domain;
    d.P = FromBN(DSA_get0_p(Dsa->Ossl));
    d.Q = FromBN(DSA_get0_q(Dsa->Ossl));
    d.G = FromBN(DSA_get0_g(Dsa->Ossl));
    Dsa->Priv.X = FromBN(DSA_get0_priv_key(Dsa->Ossl));
    // Marks the key for DSA signatures with the EMSA1 encoding.
    Dsa->Priv.Flags = DLWithScheme(0, dlsDSAEMSA1);
    DLPublicKeyFromPrivate(Dsa->Priv, Dsa->Pub);
    return *Dsa;
}

// Defined after Digest in the same file, so Digest is already built when this pointer into it is
// taken.
const auto* D = reinterpret_cast<const unsigned char*>(Digest.data());

void EcdsaSignOurs(benchmark::State& st) {
    TEcKey& k = EcKey(NID_X9_62_prime256v1);
    uint8_t sig[80];
    for (auto _ : st) ECSSASignatureGenerationFromDigest(k.Priv, D, 32, 80, sig, true, crypto::haSHA256);
}
void EcdsaSignOpenSSL(benchmark::State& st) {
    TEcKey& k = EcKey(NID_X9_62_prime256v1);
    unsigned char sig[80];
    for (auto _ : st) {
        unsigned int len = 0;
        ECDSA_sign(0, D, 32, sig, &len, k.Ossl);
    }
}
void EcdsaVerifyOurs(benchmark::State& st) {
    // The benchmark argument is the curve NID, so each Arg gets its own cached key.
    TEcKey& k = EcKey(int(st.range(0)));
    uint8_t sig[160];
    // Signed once before the loop so only verification is timed; n is the signature's length.
    int32_t n = ECSSASignatureGenerationFromDigest(k.Priv, D, 32, 160, sig, true, crypto::haSHA256);
    for (auto _ : st)
        if (!ECSSASignatureVerificationFromDigest(k.Pub, D, 32, crypto::haSHA256, true, n, sig))
            st.SkipWithError("signature refused");
}
void EcdsaVerifyOpenSSL(benchmark::State& st) {
    TEcKey& k = EcKey(int(st.range(0)));
    unsigned char sig[160];
    unsigned int len = 0;
    // libcrypto makes its own signature with the same key before the loop, len giving its length.
    ECDSA_sign(0, D, 32, sig, &len, k.Ossl);
    for (auto _ : st)
        if (ECDSA_verify(0, D, 32, sig, int(len), k.Ossl) != 1) st.SkipWithError("signature refused");
}
// Agreement between the first key's private part and the second key's public point on the same
// curve, passed through KDF1 with SHA-1 to 20 bytes.
void EcdhOurs(benchmark::State& st) {
    int nid = int(st.range(0));
    TEcKey &a = EcKey(nid), &b = EcKey(nid, true);
    uint8_t out[20];
    for (auto _ : st)
        if (!ECKeyAgreement(a.Priv, b.Pub.W, nullptr, nullptr, 20, out, kdfKDF1, crypto::haSHA1, false, 0))
            st.SkipWithError("agreement refused");
}
void EcdhOpenSSL(benchmark::State& st) {
    int nid = int(st.range(0));
    TEcKey &a = EcKey(nid), &b = EcKey(nid, true);
    unsigned char out[66];
    // With no KDF, ECDH_compute_key writes the shared x coordinate, at most the buffer's 66 bytes,
    // enough for a P-521 coordinate.
    for (auto _ : st) ECDH_compute_key(out, sizeof out, EC_KEY_get0_public_key(b.Ossl), a.Ossl, nullptr);
}
void DsaSignOurs(benchmark::State& st) {
    TDsaKey& k = DsaKey();
    uint8_t sig[80];
    for (auto _ : st) DLSSASignatureGenerationFromDigest(k.Priv, D, 32, 80, sig, true, crypto::haSHA256);
}
void DsaSignOpenSSL(benchmark::State& st) {
    TDsaKey& k = DsaKey();
    unsigned char sig[80];
    for (auto _ : st) {
        unsigned int len = 0;
        DSA_sign(0, D, 32, sig, &len, k.Ossl);
    }
}

}  // namespace

// These run under the main of bench_pubkey.cpp; runs with an argument get the NID number as a name
// suffix, and its ratio table looks them up by those names.
BENCHMARK(EcdsaSignOurs)->Unit(benchmark::kMicrosecond);
BENCHMARK(EcdsaSignOpenSSL)->Unit(benchmark::kMicrosecond);
BENCHMARK(EcdsaVerifyOurs)->Arg(NID_X9_62_prime256v1)->Arg(NID_secp384r1)->Unit(benchmark::kMicrosecond);
BENCHMARK(EcdsaVerifyOpenSSL)->Arg(NID_X9_62_prime256v1)->Arg(NID_secp384r1)->Unit(benchmark::kMicrosecond);
BENCHMARK(EcdhOurs)->Arg(NID_X9_62_prime256v1)->Arg(NID_secp521r1)->Unit(benchmark::kMicrosecond);
BENCHMARK(EcdhOpenSSL)->Arg(NID_X9_62_prime256v1)->Arg(NID_secp521r1)->Unit(benchmark::kMicrosecond);
BENCHMARK(DsaSignOurs)->Unit(benchmark::kMicrosecond);
BENCHMARK(DsaSignOpenSSL)->Unit(benchmark::kMicrosecond);

// Returns the keys to the integer pool before it stops.
void ReleaseDlEcKeys();
// Clearing the map and resetting the pointer run the destructors, which free both forms of every
// key; a later EcKey or DsaKey call would generate new keys.
void ReleaseDlEcKeys() {
    EcKeys.clear();
    Dsa.reset();
}
