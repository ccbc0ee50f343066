// Discrete-logarithm schemes against libcrypto: DSA signatures verify both
// ways over its domains and over ours, Diffie-Hellman secrets agree; and
// received signatures and peer values that do not hold are refused.
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/dsa.h>

#include "BignumBridge.h"
#include "PubkeyTestSupport.h"
#include "pubkey/MpDL.h"

using namespace pubkey;
using namespace pktest;
using namespace mpint;

namespace {



// A DSA key on both sides.
struct TDsaKey {
    // libcrypto's handle for the same key that Priv and Pub describe. The destructor releases all
    // three.
    DSA* Ossl = nullptr;
    TDLPrivateKeyRecord Priv;
    TDLPublicKeyRecord Pub;
    ~TDsaKey() {
        DSA_free(Ossl);
        DLDeallocPrivateKey(Priv);
        DLDeallocPublicKey(Pub);
    }
};

// The keys made once per program; they go back to the integer pool before it stops.
std::map<int, std::unique_ptr<TDsaKey>>& Keys() {
    // Keyed by bit length for libcrypto-made keys, with 0 for the key made here. Each key is made
    // at most once and shared by every test.
    static std::map<int, std::unique_ptr<TDsaKey>> keys;
    return keys;
}

class TReleaseDsaKeys : public ::testing::EmptyTestEventListener {
    // Runs after all tests but before environment teardown. Clearing the map there runs each key's
    // destructor while the integers can still be returned.
    void OnEnvironmentsTearDownStart(const ::testing::UnitTest&) override { Keys().clear(); }
};
// Runs during static initialisation, so the listener is installed before any test. Googletest
// takes ownership of the listener passed to Append.
[[maybe_unused]] const bool ReleaseDsaKeys = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new TReleaseDsaKeys);
    return true;
}();

// Made by libcrypto (domain and key), loaded here.
TDsaKey& TheirKey(int bits) {
    auto& k = Keys()[bits];
    // A later call for the same size returns the cached key. Any test that changes its flags
    // therefore affects the tests that follow.
    if (k) return *k;
    k = std::make_unique<TDsaKey>();
    k->Ossl = DSA_new();
    EXPECT_EQ(DSA_generate_parameters_ex(k->Ossl, bits, nullptr, 0, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(DSA_generate_key(k->Ossl), 1);
    TDLDomain& d = k->Priv.Domain;
    d.P = FromBN(DSA_get0_p(k->Ossl));
    d.Q = FromBN(DSA_get0_q(k->Ossl));
    d.G = FromBN(DSA_get0_g(k->Ossl));
    k->Priv.X = FromBN(DSA_get0_priv_key(k->Ossl));
    k->Priv.Flags = DLWithScheme(0, dlsDSAEMSA1);
    // The public value is computed by our code from libcrypto's x. The tests then check it against
    // libcrypto through signatures that libcrypto verifies.
    DLPublicKeyFromPrivate(k->Priv, k->Pub);
    return *k;
}

// Made here (a small domain), handed to libcrypto.
TDsaKey& OurKey() {
    auto& k = Keys()[0];
    if (k) return *k;
    k = std::make_unique<TDsaKey>();
    DLGenerateParameters(1024, 160, k->Priv, k->Pub);
    k->Priv.Flags = k->Pub.Flags = DLWithScheme(0, dlsDSAEMSA1);
    k->Ossl = DSA_new();
    const TDLDomain& d = k->Priv.Domain;
    // The set0 calls hand the new BIGNUMs to the DSA object, which frees them in DSA_free.
    DSA_set0_pqg(k->Ossl, ToBN(d.P), ToBN(d.Q), ToBN(d.G));
    DSA_set0_key(k->Ossl, ToBN(k->Pub.Y), ToBN(k->Priv.X));
    return *k;
}

std::string OurSign(const TDLPrivateKeyRecord& k, const std::string& digest, bool der,
                    crypto::THashAlgorithm h = crypto::haSHA256) {
    // 300 octets is ample room for either form at these sizes; the buffer is cut to the length
    // returned.
    std::string sig(300, '\0');
    int32_t n = DLSSASignatureGenerationFromDigest(k, digest.data(), int32_t(digest.size()), int32_t(sig.size()),
                                                   sig.data(), der, h);
    sig.resize(size_t(n));
    return sig;
}

bool OurVerify(const TDLPublicKeyRecord& k, const std::string& digest, const std::string& sig, bool der,
               crypto::THashAlgorithm h = crypto::haSHA256) {
    return DLSSASignatureVerificationFromDigest(k, digest.data(), int32_t(digest.size()), h, der,
                                                int32_t(sig.size()), sig.data());
}

TEST(DlSchemes, DsaVerifiesBothWaysWithLibcrypto) {
    for (TDsaKey* key : {&TheirKey(1024), &TheirKey(2048), &OurKey()}) {
        SCOPED_TRACE(MPMSB(key->Priv.Domain.P));
        EXPECT_TRUE(DLValidateKeyPair(key->Priv, key->Pub));
        for (auto h : {crypto::haSHA1, crypto::haSHA256, crypto::haSHA512}) {
            std::string digest = Digest(h, RandomBytes(30));
            auto* d = reinterpret_cast<const unsigned char*>(digest.data());
            std::string ours = OurSign(key->Priv, digest, true, h);
            EXPECT_EQ(DSA_verify(0, d, int(digest.size()), reinterpret_cast<const unsigned char*>(ours.data()),
                                 int(ours.size()), key->Ossl),
                      1);
            std::string theirs(size_t(DSA_size(key->Ossl)), '\0');
            unsigned int len = 0;
            ASSERT_EQ(DSA_sign(0, d, int(digest.size()), reinterpret_cast<unsigned char*>(theirs.data()), &len,
                               key->Ossl),
                      1);
            theirs.resize(len);
            EXPECT_TRUE(OurVerify(key->Pub, digest, theirs, true, h));
            // An extra octet after a valid DER signature must make it fail, not be ignored.
            EXPECT_FALSE(OurVerify(key->Pub, digest, theirs + '\0', true, h));
            std::string other = digest;
            // Flipping one bit of the digest must break a valid signature.
            other[1] ^= 4;
            EXPECT_FALSE(OurVerify(key->Pub, other, theirs, true, h));
        }
    }
}

TEST(DlSchemes, SchemesSignTheirOwnDigestBits) {
    TDsaKey& key = OurKey();  // q of 160 bits
    std::string digest = Digest(crypto::haSHA256, "bits");
    // Scheme 2 signs the leftmost 160 bits, scheme 0 the rightmost.
    std::string a = OurSign(key.Priv, digest, false);
    // q has 160 bits (20 octets), so the fixed form r || s is 40 octets.
    EXPECT_EQ(a.size(), 40u);
    EXPECT_TRUE(OurVerify(key.Pub, digest, a, false));
    // SHA-256's first 20 octets are exactly the leftmost 160 bits, so the SHA-1-length prefix
    // verifies the same signature.
    EXPECT_TRUE(OurVerify(key.Pub, digest.substr(0, 20), a, false, crypto::haSHA1));
    // Fixed signatures of the wrong length, one octet short or one long, are refused.
    EXPECT_FALSE(OurVerify(key.Pub, digest, a.substr(1), false));
    EXPECT_FALSE(OurVerify(key.Pub, digest, a + 'x', false));
    TDLPrivateKeyRecord& priv = key.Priv;
    TDLPublicKeyRecord& pub = key.Pub;
    // This changes the shared cached key; the flags are put back to EMSA1 further down so later
    // tests see the original scheme.
    priv.Flags = pub.Flags = DLWithScheme(0, dlsDSA);
    std::string b = OurSign(priv, digest, true);
    EXPECT_TRUE(OurVerify(pub, digest, b, true));
    // Only the rightmost 20 of the 32 digest octets are used, so overwriting the first 12 octets
    // leaves the signature valid.
    EXPECT_TRUE(OurVerify(pub, std::string(12, '\x55') + digest.substr(12), b, true));
    // NR verifies only as NR.
    priv.Flags = pub.Flags = DLWithScheme(0, dlsNR);
    std::string c = OurSign(priv, digest, true);
    EXPECT_TRUE(OurVerify(pub, digest, c, true));
    pub.Flags = DLWithScheme(0, dlsDSAEMSA1);
    // A Nyberg-Rueppel signature must not pass when the key says DSA.
    EXPECT_FALSE(OurVerify(pub, digest, c, true));
    pub.Flags = DLWithScheme(0, 3);
    EXPECT_EQ(MessageOf([&] { OurVerify(pub, digest, c, true); }), "DLSSASignatureVerification: Unsupported scheme");
    priv.Flags = DLWithScheme(0, 3);
    EXPECT_EQ(MessageOf([&] { OurSign(priv, digest, true); }), "DLSSASignatureGeneration: Unsupported scheme");
    priv.Flags = pub.Flags = DLWithScheme(0, dlsDSAEMSA1);
    // r = 0 and s = q are out of range.
    TInt zero(MPIntFromInt(0)), one(MPIntFromInt(1)), f(MPIntFromInt(5));
    EXPECT_FALSE(DLVP_DSA(pub, zero.P, one.P, f.P));
    // The r and s values must lie in 1 .. q - 1, so s equal to q fails, as does r of 0.
    EXPECT_FALSE(DLVP_DSA(pub, one.P, pub.Domain.Q, f.P));
}

TEST(DlSchemes, HostileDomainsFailVerificationWithoutComputing) {
    // Domains a certificate or a peer may carry: each makes a signature fail,
    // never the arithmetic (a composite q once left s without an inverse).
    struct TCase {
        const char* Name;
        int32_t P, Q, G, Y, R, S;
        bool NrRecovers;  // Nyberg-Rueppel needs no inverse: it recovers a value, compared by the caller
    } cases[] = {
        {"q composite, s without inverse", 23, 15, 2, 3, 1, 5, true},
        {"p even", 24, 11, 2, 3, 1, 1, false},
        {"p one", 1, 11, 2, 3, 1, 1, false},
        {"q one", 23, 1, 2, 3, 1, 1, false},
        {"g zero", 23, 11, 0, 3, 1, 1, false},
        {"y zero", 23, 11, 2, 0, 1, 1, false},
        {"g negative", 23, 11, -2, 3, 1, 1, false},
        {"y not below p", 23, 11, 2, 23, 1, 1, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TDLPublicKeyRecord k;
        k.Domain.P = MPIntFromInt(c.P);
        k.Domain.Q = MPIntFromInt(c.Q);
        k.Domain.G = MPIntFromInt(c.G);
        k.Y = MPIntFromInt(c.Y);
        k.Flags = DLWithScheme(0, dlsDSAEMSA1);
        TInt r(MPIntFromInt(c.R)), s(MPIntFromInt(c.S)), f(MPIntFromInt(1));
        // DSA verification must come out false for every row.
        EXPECT_FALSE(DLVP_DSA(k, r.P, s.P, f.P));
        k.Flags = DLWithScheme(0, dlsNR);
        PMPInteger out = nullptr;
        // Only the composite-q row returns true for Nyberg-Rueppel: it recovers some value, and
        // the caller must then compare it.
        EXPECT_EQ(DLVP_NR(k, r.P, s.P, out), c.NrRecovers);
        // out is released whether or not it was filled; it starts as null.
        MPDealloc(out);
        DLDeallocPublicKey(k);
    }
}

TEST(DlSchemes, OurDomainsValidate) {
    TDsaKey& key = OurKey();
    const TDLDomain& d = key.Pub.Domain;
    EXPECT_EQ(MPMSB(d.P), 1024u);
    EXPECT_EQ(MPMSB(d.Q), 160u);
    EXPECT_GE(MPMSB(d.G), 2u);
    EXPECT_TRUE(DLValidatePublicKey(key.Pub));
    // A spoiled public value or generator is refused.
    TDLPublicKeyRecord bad;
    // bad gets its own copies of the domain and y, so spoiling them leaves the cached key
    // untouched.
    DLCopyDomain(bad.Domain, d);
    bad.Y = MPCopy(key.Pub.Y);
    MPAddWord(bad.Y, 1);
    EXPECT_FALSE(DLValidatePublicKey(bad));
    // y is restored first, so this check fails only because g was spoiled.
    MPSubWord(bad.Y, 1);
    MPAddWord(bad.Domain.G, 1);
    EXPECT_FALSE(DLValidatePublicKey(bad));
    DLDeallocPublicKey(bad);
}

TEST(DlSchemes, DiffieHellmanAgreesWithLibcrypto) {
    TDsaKey& key = TheirKey(2048);
    const TDLDomain& d = key.Priv.Domain;
    DH* dh = DH_new();
    // libcrypto's DSA domain is reused as a Diffie-Hellman group. set0 gives the BIGNUMs to dh.
    DH_set0_pqg(dh, ToBN(d.P), ToBN(d.Q), ToBN(d.G));
    ASSERT_EQ(DH_generate_key(dh), 1);
    const BIGNUM* theirPub = nullptr;
    DH_get0_key(dh, &theirPub, nullptr);
    std::string theirs(size_t(DH_size(dh)), '\0');
    BIGNUM* ourPub = ToBN(key.Pub.Y);
    // The padded form keeps leading zeros, giving exactly DH_size octets; this is the same length
    // our raw output is asked for.
    ASSERT_EQ(DH_compute_key_padded(reinterpret_cast<unsigned char*>(theirs.data()), ourPub, dh), DH_size(dh));
    BN_free(ourPub);
    TInt y(FromBN(theirPub));
    for (bool cofactor : {false, true}) {
        std::string raw(theirs.size(), '\0');
        ASSERT_TRUE(DLKeyAgreement(key.Priv, y.P, nullptr, int32_t(raw.size()), raw.data(), kdfRaw,
                                   crypto::haSHA1, cofactor, 0, nullptr));
        // Only the plain mode is compared directly with libcrypto. The cofactor result is checked
        // through its KDF1 output just below.
        if (!cofactor) { EXPECT_EQ(Hex(raw), Hex(theirs)); }
        std::string k(20, '\0');
        ASSERT_TRUE(DLKeyAgreement(key.Priv, y.P, nullptr, 20, k.data(), kdfKDF1, crypto::haSHA1, cofactor, 0,
                                   nullptr));
        // KDF1 over SHA-1 with no extra parameter gives 20 octets equal to SHA-1 of the raw secret
        // from the same mode.
        EXPECT_EQ(Hex(k), Hex(Digest(crypto::haSHA1, raw)));
    }
    // Peer values outside 2 .. p - 2, or of the wrong order, are refused.
    TInt pm1(MPCopy(d.P)), p(MPCopy(d.P)), two(MPIntFromInt(2));
    // pm1 becomes p - 1, an order-2 element and the top of the refused range.
    MPDec(pm1.P);
    TInt oneV(MPIntFromInt(1)), zero(MPIntFromInt(0));
    for (PMPInteger bad : {zero.P, oneV.P, pm1.P, p.P, two.P}) {
        for (bool cofactor : {false, true}) {
            if (bad == two.P && cofactor) continue;  // order is not checked in cofactor mode
            std::string raw(theirs.size(), '\0');
            EXPECT_FALSE(DLKeyAgreement(key.Priv, bad, nullptr, int32_t(raw.size()), raw.data(), kdfRaw,
                                        crypto::haSHA1, cofactor, 0, nullptr))
                << MPIntToHexStr(bad).substr(0, 8) << cofactor;
        }
    }
    // Raw output of the wrong length is refused.
    std::string shortRaw(theirs.size() - 1, '\0');
    // The raw output must be exactly p's octet length; one octet less is refused, not truncated.
    EXPECT_FALSE(DLKeyAgreement(key.Priv, y.P, nullptr, int32_t(shortRaw.size()), shortRaw.data(), kdfRaw,
                                crypto::haSHA1, false, 0, nullptr));
    DH_free(dh);
}

}  // namespace
