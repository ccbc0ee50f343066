#pragma once
// Shared helpers of the public-key tests: start-up, a deterministic random
// source, RSA keys made once per program (by libcrypto and by us, each
// handed to the other side through PKCS #1 DER) and libcrypto's RSA
// operations as the oracle.
#include <openssl/evp.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "crypto/SecUtils.h"
#include "pubkey/MpIF.h"
#include "pubkey/MpPK.h"
#include "tests/asn1/Asn1TestUtil.h"

namespace pktest {

// Owns a big integer for the scope of a test.
struct TInt {
    mpint::PMPInteger P = nullptr;
    TInt() = default;
    explicit TInt(mpint::PMPInteger p) : P(p) {}
    ~TInt() { mpint::MPDealloc(P); }
    TInt(const TInt&) = delete;
    TInt& operator=(const TInt&) = delete;
};

std::mt19937_64& Rng();
std::string RandomBytes(size_t n);

// A key pair on both sides: our records and libcrypto's key object.
struct TKeyPair {
    pubkey::TIFPublicKey Pub;
    pubkey::TIFPrivateKey Priv;
    EVP_PKEY* Evp = nullptr;
    std::string Der;  // PKCS #1 RSAPrivateKey
    uint32_t Bits = 0;
    ~TKeyPair();
};

// Made by libcrypto, loaded here from its PKCS #1 DER (1024 to 4096 bits).
TKeyPair& OpenSSLKey(uint32_t bits);
// Made here (representation 1), loaded by libcrypto from our PKCS #1 DER.
TKeyPair& OurKey(uint32_t bits);

// Loads a PKCS #1 DER into a CRT record; false when refused.
bool LoadPKCS1(const std::string& der, pubkey::TIFPrivateKey& key);
std::string SavePKCS1(const pubkey::TIFPrivateKey& key);
EVP_PKEY* EvpFromPKCS1(const std::string& der);
std::string PKCS1FromEvp(EVP_PKEY* key);

const EVP_MD* EvpMd(crypto::THashAlgorithm h);
std::string Digest(crypto::THashAlgorithm h, const std::string& data);

// libcrypto's RSA operations over a digest (md nil: raw input) with a padding mode.
std::string OsslSign(EVP_PKEY* key, int padding, const EVP_MD* md, const std::string& digest);
bool OsslVerify(EVP_PKEY* key, int padding, const EVP_MD* md, const std::string& digest, const std::string& sig);
std::string OsslEncrypt(EVP_PKEY* key, int padding, const EVP_MD* md, const std::string& label,
                        const std::string& msg);
bool OsslDecrypt(EVP_PKEY* key, int padding, const EVP_MD* md, const std::string& label, const std::string& ct,
                 std::string& msg);

// Our schemes over strings.
std::string Sign(pubkey::TIFPrivateKey& key, uint8_t scheme, crypto::THashAlgorithm hash,
                 const std::string& digest, crypto::THashAlgorithm mgf = crypto::haDefault);
bool Verify(const pubkey::TIFPublicKey& key, uint8_t scheme, crypto::THashAlgorithm hash, const std::string& digest,
            const std::string& sig, crypto::THashAlgorithm mgf = crypto::haDefault);
std::string Encrypt(const pubkey::TIFPublicKey& key, uint8_t scheme, crypto::THashAlgorithm hash,
                    const std::string& label, const std::string& msg);

// A key object's signature over data (its own hash and form); "" when the key does not load.
std::string SignWith(pubkey::IMPPrivateKey* key, const std::string& data);

// Message of what f throws; "(no exception)" when it returns.
std::string MessageOf(const std::function<void()>& f);
// The assertion text of a failed check; "" when none failed.
std::string AssertionOf(const std::function<void()>& f);

using asn1test::Bin;
using asn1test::Hex;

}  // namespace pktest
