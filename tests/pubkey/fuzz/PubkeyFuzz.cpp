// Fuzz target of the RSA decoders of outside bytes. The first input byte
// picks the decoder, the rest is its input:
//   0  a PKCS #1 RSAPrivateKey in DER (a key that loads must sign and verify)
//   1  a ciphertext, decrypted as block type 2 and as OAEP under a fixed key
//   2  a signature, verified with every encoding under the fixed key
//   3  a key value node of a key record, decoded by the RSA, DSA, DH and EC
//      key classes
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "asn1/Asn1.h"
#include "mpint/MpArith.h"
#include "platform/MainThreadQueue.h"
#include "platform/Startup.h"
#include "pubkey/MpIF.h"
#include "pubkey/MpDLKeys.h"
#include "pubkey/MpECKeys.h"
#include "pubkey/MpIFKeys.h"

using namespace pubkey;

namespace {

std::mt19937_64 Rng(20261212);
void Source(void* buf, uint32_t bits) {
    auto* p = static_cast<uint8_t*>(buf);
    for (uint32_t i = 0; i < (bits + 7) / 8; ++i) p[i] = uint8_t(Rng());
}

struct TFixture {
    platform::TStartupList List;
    TIFPublicKey Pub;
    TIFPrivateKey Priv;
    TFixture() {
        platform::SetMainThread();
        mpint::RegisterStartup(List);
        asn1::RegisterStartup(List);
        List.Initialize();
        mpint::MPRandomSource = &Source;
        IFGenerateKey(768, 1, false, true, Pub, Priv);
    }
};

TFixture& Fixture() {
    static TFixture* f = new TFixture;  // lives to the end of the process
    return *f;
}

void LoadKey(const std::string& der) {
    asn1::TASN1Struct* node = nullptr;
    try {
        asn1::ASN1DecodeDER(der, node);
        TIFPrivateKey key;
        if (RSAPrivateKeyToIFPrivateKey(node, key) && IFPrivateKeyBits(key) >= 512) {
            TIFPublicKey pub;
            IFPublicKeyFromPrivate(key, pub, false);
            std::string digest(32, 'd'), sig(1024, '\0');
            int32_t n = IFSSASignatureGenerationFromDigest(key, digest.data(), 32, 1024, sig.data(), false, ssEMSA3,
                                                           crypto::haSHA256, crypto::haSHA256);
            if (!IFSSASignatureVerificationFromDigest(pub, digest.data(), 32, false, ssEMSA3, crypto::haSHA256,
                                                      crypto::haSHA256, n, sig.data()))
                __builtin_trap();
        }
    } catch (const platform::EAssertionFailed&) {
        throw;  // a consistency check that outside bytes reach is a fault
    } catch (const platform::Exception&) {
    }
    asn1::ASN1FreeAndNil(node);
}

void DecodeKeyValue(const std::string& der) {
    asn1::TASN1Struct* node = nullptr;
    try {
        asn1::ASN1DecodeDER(der, node);
        platform::TRef<TMPIFPrivateKey> key(new TMPIFPrivateKey);
        key->DecodeKey(node);
        for (const char* oid : {DSAOID, DHOID}) {
            platform::TRef<TMPDLPrivateKey> dl(new TMPDLPrivateKey);
            dl->Algorithm = oid;
            dl->DecodeKey(node);
        }
        platform::TRef<TMPECPrivateKey> ec(new TMPECPrivateKey);
        ec->Algorithm = ECPublicKeyOID;
        ec->DecodeKey(node);
    } catch (const platform::EAssertionFailed&) {
        throw;
    } catch (const platform::Exception&) {
    }
    asn1::ASN1FreeAndNil(node);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFixture& f = Fixture();
    if (size == 0) return 0;
    std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
        case 0: LoadKey(input); break;
        case 1:
            for (uint8_t scheme : {esPKCS1v15, esEME1}) {
                std::string out(96, '\0');
                int32_t len = int32_t(out.size());
                IFESDecryption(f.Priv, input.data(), int32_t(input.size()), nullptr, 0, crypto::haSHA1, crypto::haSHA1,
                               scheme, out.data(), len);
            }
            break;
        case 2: {
            std::string digest(36, 'x');
            const struct {
                uint8_t Scheme;
                crypto::THashAlgorithm Hash;
                int32_t Len;
            } rows[] = {{ssEMSA3, crypto::haSHA1, 20}, {ssEMSA4, crypto::haSHA256, 32}, {ssTLS, crypto::haSHA1, 36},
                        {ssEMSA3, crypto::haNull, 36}};
            for (const auto& r : rows)
                IFSSASignatureVerificationFromDigest(f.Pub, digest.data(), r.Len, false, r.Scheme, r.Hash, r.Hash,
                                                     int32_t(input.size()), input.data());
            break;
        }
        default: DecodeKeyValue(input); break;
    }
    return 0;
}
