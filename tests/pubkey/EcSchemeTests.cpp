// Elliptic-curve schemes against libcrypto on every named curve both sides
// know: signatures verify both ways, shared secrets agree; and the hostile
// inputs a peer can send (signatures, points) are refused.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdh.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>

#include <memory>

#include "BignumBridge.h"
#include "PubkeyTestSupport.h"
#include "asn1/Pkix.h"
#include "mpint/MpEC_NISTCurves.h"
#include "pubkey/MpEC.h"
#include "pubkey/MpSigForms.h"

using namespace pubkey;
using namespace pktest;
using namespace mpint;

namespace {

// Pairs our OID string for a curve with libcrypto's curve id and the field size in octets. For
// example, a 239-bit field needs 30 octets and a 521-bit one needs 66.
struct TCurveRow {
    const char* OID;
    int Nid;
    uint32_t FieldOctets;
};

// Tests pick rows by position: index 6 is prime256v1, 8 is secp384r1 and 9 is secp521r1.
// Reordering the rows changes which curve those tests use.
const TCurveRow Curves[] = {
    {"1.2.840.10045.3.1.1", NID_X9_62_prime192v1, 24}, {"1.2.840.10045.3.1.2", NID_X9_62_prime192v2, 24},
    {"1.2.840.10045.3.1.3", NID_X9_62_prime192v3, 24}, {"1.2.840.10045.3.1.4", NID_X9_62_prime239v1, 30},
    {"1.2.840.10045.3.1.5", NID_X9_62_prime239v2, 30}, {"1.2.840.10045.3.1.6", NID_X9_62_prime239v3, 30},
    {"1.2.840.10045.3.1.7", NID_X9_62_prime256v1, 32}, {"1.3.132.0.33", NID_secp224r1, 28},
    {"1.3.132.0.34", NID_secp384r1, 48},               {"1.3.132.0.35", NID_secp521r1, 66},
};



// A key made by libcrypto and the same key as our records.
struct TEcKey {
    EC_KEY* Ossl = nullptr;
    TECPrivateKeyRecord Priv;
    TECPublicKeyRecord Pub;
    TEcKey(const TCurveRow& row, uint8_t scheme = ecsECDSA) {
        Ossl = EC_KEY_new_by_curve_name(row.Nid);
        EC_KEY_generate_key(Ossl);
        EXPECT_TRUE(ECCurveFromOID(row.OID, Priv.Curve));
        // Only the private scalar is copied from libcrypto. Our public point is computed from it
        // and later compared with libcrypto's.
        Priv.S = FromBN(EC_KEY_get0_private_key(Ossl));
        Priv.Scheme = scheme;
        ECPublicKeyFromPrivate(Priv, Pub);
    }
    ~TEcKey() {
        EC_KEY_free(Ossl);
        ECDeallocPrivateKey(Priv);
        ECDeallocPublicKey(Pub);
    }
};

// libcrypto's view of one of our points, as a public key on the curve.
EC_KEY* OsslPublic(int nid, const TECPoint& w) {
    EC_KEY* k = EC_KEY_new_by_curve_name(nid);
    BIGNUM *x = ToBN(w.X), *y = ToBN(w.Y);
    // The coordinates are copied in, not taken over, so the BIGNUMs are freed here. The caller
    // must free the returned key.
    EXPECT_EQ(EC_KEY_set_public_key_affine_coordinates(k, x, y), 1);
    BN_free(x);
    BN_free(y);
    return k;
}

std::string OurSign(const TECPrivateKeyRecord& k, const std::string& digest, bool der,
                    crypto::THashAlgorithm h = crypto::haSHA256) {
    std::string sig(300, '\0');
    int32_t n = ECSSASignatureGenerationFromDigest(k, digest.data(), int32_t(digest.size()), int32_t(sig.size()),
                                                   sig.data(), der, h);
    sig.resize(size_t(n));
    return sig;
}

bool OurVerify(const TECPublicKeyRecord& k, const std::string& digest, const std::string& sig, bool der,
               crypto::THashAlgorithm h = crypto::haSHA256) {
    return ECSSASignatureVerificationFromDigest(k, digest.data(), int32_t(digest.size()), h, der,
                                                int32_t(sig.size()), sig.data());
}

TEST(EcSchemes, EcdsaVerifiesBothWaysWithLibcrypto) {
    for (const auto& row : Curves) {
        SCOPED_TRACE(row.OID);
        TEcKey key(row);
        for (auto h : {crypto::haSHA1, crypto::haSHA256, crypto::haSHA512}) {
            std::string digest = Digest(h, RandomBytes(40));
            auto* d = reinterpret_cast<const unsigned char*>(digest.data());
            std::string ours = OurSign(key.Priv, digest, true, h);
            EXPECT_EQ(ECDSA_verify(0, d, int(digest.size()), reinterpret_cast<const unsigned char*>(ours.data()),
                                   int(ours.size()), key.Ossl),
                      1);
            std::string theirs(size_t(ECDSA_size(key.Ossl)), '\0');
            unsigned int len = 0;
            ASSERT_EQ(ECDSA_sign(0, d, int(digest.size()), reinterpret_cast<unsigned char*>(theirs.data()), &len,
                                 key.Ossl),
                      1);
            theirs.resize(len);
            EXPECT_TRUE(OurVerify(key.Pub, digest, theirs, true, h));
            // A different digest does not verify.
            std::string other = digest;
            other[0] ^= 1;
            EXPECT_FALSE(OurVerify(key.Pub, other, theirs, true, h));
            // The fixed form round-trips here and has exactly twice the order's octets.
            std::string fixed = OurSign(key.Priv, digest, false, h);
            // The fixed form is r || s, each padded to the order's octet length. For P-256 that is
            // 32 + 32 = 64 octets.
            EXPECT_EQ(fixed.size(), 2 * size_t((MPMSB(key.Priv.Curve.N) + 7) / 8));
            EXPECT_TRUE(OurVerify(key.Pub, digest, fixed, false, h));
            EXPECT_FALSE(OurVerify(key.Pub, digest, fixed.substr(1), false, h));
            EXPECT_FALSE(OurVerify(key.Pub, digest, fixed + '\0', false, h));
        }
        // The public point libcrypto computed is ours.
        EC_KEY* pub = OsslPublic(row.Nid, key.Pub.W);
        // EC_POINT_cmp returns 0 when the two points are equal.
        EXPECT_EQ(EC_POINT_cmp(EC_KEY_get0_group(key.Ossl), EC_KEY_get0_public_key(pub),
                               EC_KEY_get0_public_key(key.Ossl), nullptr),
                  0);
        EC_KEY_free(pub);
    }
}

TEST(EcSchemes, SharedSecretsAgreeWithLibcrypto) {
    for (const auto& row : Curves) {
        SCOPED_TRACE(row.OID);
        TEcKey mine(row), peer(row);
        // libcrypto's raw shared X, in the field's octet length.
        std::string theirs(row.FieldOctets, '\0');
        // With no KDF, libcrypto returns the raw X coordinate of the shared point, filling the
        // field's octet length.
        ASSERT_EQ(ECDH_compute_key(theirs.data(), theirs.size(), EC_KEY_get0_public_key(mine.Ossl), peer.Ossl,
                                   nullptr),
                  int(row.FieldOctets));
        TInt z;
        ECSVDP_DH(mine.Priv, peer.Pub.W, z.P);
        std::string ours(row.FieldOctets, '\0');
        // z is written big-endian into the same length, so leading zeros line up with libcrypto's
        // output.
        MPIntToUBase256Buf(z.P, ours.data(), uint32_t(ours.size()));
        EXPECT_EQ(Hex(ours), Hex(theirs));
        // Cofactor 1: the cofactor form gives the same value.
        TInt zc;
        EXPECT_TRUE(ECSVDP_DHC(mine.Priv, peer.Pub.W, zc.P));
        EXPECT_EQ(MPCompare(z.P, zc.P), 0);
        // Agreement with KDF1 over SHA-1 hashes Z in the field's length.
        for (bool cofactor : {false, true}) {
            uint8_t out[20];
            ASSERT_TRUE(ECKeyAgreement(mine.Priv, peer.Pub.W, nullptr, nullptr, 20, out, kdfKDF1, crypto::haSHA1,
                                       cofactor, 0));
            // In both modes the 20 KDF1 octets must equal SHA-1 of the raw X in the field's
            // length.
            EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(out), 20)), Hex(Digest(crypto::haSHA1, theirs)));
        }
        uint8_t raw[80];
        EXPECT_FALSE(ECKeyAgreement(mine.Priv, peer.Pub.W, nullptr, nullptr, int32_t(row.FieldOctets), raw, kdfRaw,
                                    crypto::haSHA1, false, 0));
    }
}

// P-224's and P-256's schemes with each way their fields can run (the
// assembly with BMI2 and ADX where the processor has it, P-256's assembly on
// the base instruction set, portable), on the same keys and digest:
// libcrypto verifies our signatures, we verify its, the shared X is its.
TEST(EcSchemes, FourWordCurvesAgreeWithLibcryptoInEveryFieldWay) {
    const struct {
        const char* Name;
        bool Assembly, BaseAssembly;
    } ways[] = {{"assembly", true, true}, {"base assembly", false, true}, {"portable", false, false}};
    for (const auto& row : Curves) {
        if (row.Nid != NID_X9_62_prime256v1 && row.Nid != NID_secp224r1) continue;
        TEcKey mine(row), peer(row);
        const std::string digest = Digest(crypto::haSHA256, RandomBytes(40));
        auto* d = reinterpret_cast<const unsigned char*>(digest.data());
        // libcrypto's signature and shared X are made once. Every way below must accept the one
        // and reproduce the other.
        std::string theirs(size_t(ECDSA_size(mine.Ossl)), '\0');
        unsigned int len = 0;
        ASSERT_EQ(ECDSA_sign(0, d, int(digest.size()), reinterpret_cast<unsigned char*>(theirs.data()), &len,
                             mine.Ossl),
                  1);
        theirs.resize(len);
        std::string shared(row.FieldOctets, '\0');
        ASSERT_EQ(ECDH_compute_key(shared.data(), shared.size(), EC_KEY_get0_public_key(mine.Ossl), peer.Ossl,
                                   nullptr),
                  int(row.FieldOctets));
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(row.OID) + " " + way.Name);
            // The switches are process-wide, so each way applies to everything that follows until
            // they are reset.
            mpint::detail::SetFieldAssemblyEnabled(way.Assembly);
            mpint::detail::SetBaseAssemblyEnabled(way.BaseAssembly);
            const std::string ours = OurSign(mine.Priv, digest, true);
            EXPECT_EQ(ECDSA_verify(0, d, int(digest.size()), reinterpret_cast<const unsigned char*>(ours.data()),
                                   int(ours.size()), mine.Ossl),
                      1);
            EXPECT_TRUE(OurVerify(mine.Pub, digest, theirs, true));
            TInt z;
            ECSVDP_DH(mine.Priv, peer.Pub.W, z.P);
            std::string x(row.FieldOctets, '\0');
            MPIntToUBase256Buf(z.P, x.data(), uint32_t(x.size()));
            EXPECT_EQ(Hex(x), Hex(shared));
        }
        // Both switches go back on after each curve, so later tests run with assembly enabled
        // again.
        mpint::detail::SetFieldAssemblyEnabled(true);
        mpint::detail::SetBaseAssemblyEnabled(true);
    }
}

TEST(EcSchemes, PeerPointsOffTheCurveAreRefused) {
    TEcKey mine(Curves[6]), peer(Curves[6]);
    const TECCurve& c = mine.Priv.Curve;
    struct TRow {
        const char* Name;
        std::function<void(TECPoint&)> Spoil;
    } rows[] = {
        {"Y plus one", [](TECPoint& w) { MPAddWord(w.Y, 1); }},
        {"infinity", [&](TECPoint& w) { ECSetInfinity(w, c); }},
        {"X plus P", [&](TECPoint& w) { MPAdd(w.X, c.P); }},
        {"Y plus P", [&](TECPoint& w) { MPAdd(w.Y, c.P); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TECPoint w;
        ECCopyPoint(peer.Pub.W, w);
        row.Spoil(w);
        uint8_t out[20];
        EXPECT_FALSE(ECKeyAgreement(mine.Priv, w, nullptr, nullptr, 20, out, kdfKDF1, crypto::haSHA1, false, 0));
        EXPECT_FALSE(ECKeyAgreement(mine.Priv, w, nullptr, nullptr, 20, out, kdfKDF1, crypto::haSHA1, true, 0));
        ECDeallocPoint(w);
    }
}

TEST(EcSchemes, DerSignaturesAreReadStrictly) {
    TEcKey key(Curves[6]);
    std::string digest = Digest(crypto::haSHA256, "abc");
    std::string good;
    // One whose r and s both need a sign octet, so that every length is at its widest.
    for (int i = 0; i < 200 && good.size() != 72; ++i) good = OurSign(key.Priv, digest, true);
    ASSERT_EQ(good.size(), 72u);
    ASSERT_TRUE(OurVerify(key.Pub, digest, good, true));
    // Returns a copy of good with the octet at position at replaced by v.
    auto with = [&](size_t at, uint8_t v) {
        std::string s = good;
        s[at] = char(v);
        return s;
    };
    struct TRow {
        const char* Name;
        std::string Sig;
    } rows[] = {
        {"trailing octet", good + '\0'},
        {"cut short", good.substr(0, 71)},
        {"only the head", good.substr(0, 2)},
        {"empty", ""},
        {"not a sequence", with(0, 0x31)},
        {"content length too long", with(1, 71)},
        {"content length too short", with(1, 69)},
        {"long form for a short length", std::string("\x30\x81\x46", 3) + good.substr(2)},
        {"r not an integer", with(2, 0x04)},
        {"r length past the end", with(3, 0x7f)},
        {"r of zero octets", std::string("\x30\x25\x02\x00", 4) + good.substr(2 + 2 + 33, 35)},
        {"r wider than the order", with(4, 0x01)},
        {"s length past the end", with(2 + 2 + 33 + 1, 0x22)},
        {"s length short", with(2 + 2 + 33 + 1, 0x20)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_FALSE(OurVerify(key.Pub, digest, row.Sig, true));
        TInt r, s;
        // Read through an exact-size copy so that a read past the end shows.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[row.Sig.size() + 1]);
        std::memcpy(exact.get(), row.Sig.data(), row.Sig.size());
        // 32 is P-256's order length in octets; true asks for DER decoding.
        EXPECT_FALSE(DecodeSignaturePair(exact.get(), int32_t(row.Sig.size()), 32, true, r.P, s.P));
    }
}

TEST(EcSchemes, P521DerUsesTheLongFormLength) {
    TEcKey key(Curves[9]);
    std::string digest = Digest(crypto::haSHA512, "p521");
    std::string sig = OurSign(key.Priv, digest, true, crypto::haSHA512);
    // Each P-521 integer can reach 66 octets plus a sign octet. The content then exceeds 127
    // octets and needs the long-form length 0x81 followed by one length octet.
    ASSERT_GE(sig.size(), 131u);
    EXPECT_EQ(uint8_t(sig[1]), 0x81);
    // The length octet plus the three header octets (tag, 0x81 and the length itself) make up the
    // whole signature.
    EXPECT_EQ(size_t(uint8_t(sig[2])) + 3, sig.size());
    EXPECT_TRUE(OurVerify(key.Pub, digest, sig, true, crypto::haSHA512));
}

TEST(EcSchemes, NyberRueppelVerifiesOnlyAsNr) {
    for (const auto& row : {Curves[6], Curves[8]}) {
        SCOPED_TRACE(row.OID);
        TEcKey key(row, ecsECNR);
        std::string digest = Digest(crypto::haSHA256, "nr");
        for (bool der : {true, false}) {
            std::string sig = OurSign(key.Priv, digest, der);
            EXPECT_TRUE(OurVerify(key.Pub, digest, sig, der));
            std::string other = Digest(crypto::haSHA256, "nR");
            EXPECT_FALSE(OurVerify(key.Pub, other, sig, der));
            // The public scheme is switched to ECDSA and back within each pass, so the next form
            // is checked with the key still set to NR.
            key.Pub.Scheme = ecsECDSA;
            EXPECT_FALSE(OurVerify(key.Pub, digest, sig, der));
            key.Pub.Scheme = ecsECNR;
        }
        // Both schemes are left set to 2 at the end, but key is local to this loop pass, so
        // nothing carries over.
        key.Pub.Scheme = 2;
        EXPECT_EQ(MessageOf([&] { OurVerify(key.Pub, digest, std::string(10, 'x'), true); }),
                  "ECSSASignatureVerification: Unsupported scheme");
        key.Priv.Scheme = 2;
        EXPECT_EQ(MessageOf([&] { OurSign(key.Priv, digest, true); }),
                  "ECSSASignatureGeneration: Unsupported scheme");
    }
}

TEST(EcSchemes, DataFormsAndEphemeralSecrets) {
    TEcKey key(Curves[6]);
    std::string msg = "message";
    std::string a(80, '\0'), b(80, '\0');
    int32_t na = ECSSASignatureGeneration(key.Priv, msg.data(), int32_t(msg.size()), 80, a.data(), false,
                                          crypto::haSHA256);
    int32_t nb = ECSSASignatureGeneration(key.Priv, msg.data(), int32_t(msg.size()), 80, b.data(), false,
                                          crypto::haSHA256);
    a.resize(size_t(na));
    b.resize(size_t(nb));
    // A fresh secret per signature: r differs.
    EXPECT_NE(a.substr(0, 32), b.substr(0, 32));
    // The message form hashes msg itself, so the signature from the message form verifies without
    // a digest being passed in.
    EXPECT_TRUE(ECSSASignatureVerification(key.Pub, msg.data(), int32_t(msg.size()), crypto::haSHA256, false,
                                           int32_t(a.size()), a.data()));
    EXPECT_EQ(MessageOf([&] {
                  ECSSASignatureGeneration(key.Priv, msg.data(), int32_t(msg.size()), 80, a.data(), false,
                                           crypto::haNull);
              }),
              "ECSSASignatureGeneration: Unsupported hash algorithm");
    // 63 octets is one less than P-256's 64-octet fixed form, and the generation is expected to
    // report an assertion.
    std::string small(63, '\0');
    EXPECT_NE(AssertionOf([&] {
                  ECSSASignatureGenerationFromDigest(key.Priv, msg.data(), 32, 63, small.data(), false,
                                                     crypto::haSHA256);
              }),
              "");
}

TEST(EcSchemes, CurvesAndOids) {
    // The certicom curves answer the identifiers registered under these names.
    for (const char* decl : {"prime224 OBJECT IDENTIFIER ::= { iso(1) identified-organization(3) certicom(132) 0 33 }",
                             "prime384 OBJECT IDENTIFIER ::= { iso(1) identified-organization(3) certicom(132) 0 34 }",
                             "prime521 OBJECT IDENTIFIER ::= { iso(1) identified-organization(3) certicom(132) 0 35 }"})
        ASSERT_NE(asn1::RegisterOID(decl), "");
    for (const auto& row : Curves) {
        SCOPED_TRACE(row.OID);
        TECCurve c;
        ASSERT_TRUE(ECCurveFromOID(row.OID, c));
        std::string expect = row.OID;
        EXPECT_EQ(ECCurveToOID(c), expect);
        ECDeallocCurve(c);
    }
    TECCurve c;
    // An OID that names no curve is refused, and the untouched curve gives back no OID.
    EXPECT_FALSE(ECCurveFromOID("1.2.840.10045.2.1", c));
    EXPECT_EQ(ECCurveToOID(c), "");
}

TEST(EcSchemes, KeyPairsGenerateAndValidate) {
    TECCurve c;
    ASSERT_TRUE(ECCurveFromOID("1.3.132.0.34", c));
    TECPrivateKeyRecord priv;
    TECPublicKeyRecord pub;
    // Only the point is generated into pub, so the curve is copied in separately before the pair
    // can be validated.
    ECGenerateKeyPair(c, priv, pub.W);
    ECCopyCurve(c, pub.Curve);
    EXPECT_TRUE(ECValidateKeyPair(priv, pub));
    EXPECT_TRUE(ECIsOnCurve(pub.W, c));
    // Moving X by one breaks the link between the scalar and the point, so the pair no longer
    // validates.
    MPAddWord(pub.W.X, 1);
    EXPECT_FALSE(ECValidateKeyPair(priv, pub));
    ECDeallocPrivateKey(priv);
    ECDeallocPublicKey(pub);
    ECDeallocCurve(c);
}

}  // namespace
