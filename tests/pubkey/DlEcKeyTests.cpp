// Discrete-logarithm and elliptic-curve key objects with a certificate's key
// info: keys made here sign what the info's public key (and libcrypto, given
// the info's DER) verifies, their records keep their domain or curve (named,
// or explicit for a curve outside the table) and read back, and agreement
// holds only within one domain or curve.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/x509.h>

#include "BignumBridge.h"
#include "PubkeyTestSupport.h"
#include "pubkey/MpDLKeys.h"
#include "pubkey/MpECKeys.h"
#include "x509/PkixPublicKeyInfo.h"

using namespace pubkey;
using namespace pktest;
using platform::TRef;

namespace {

// libcrypto's verdict on a DER signature over the digest, with the key of an info's DER.
bool OsslVerifiesWithInfo(x509::TSubjectPublicKeyInfo& info, crypto::THashAlgorithm hash, const std::string& data,
                          const std::string& sig) {
    std::string der = info.DataNode->ToDER();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, long(der.size()));
    if (!key) return false;
    std::string digest = Digest(hash, data);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    bool ok = EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_signature_md(ctx, EvpMd(hash)) == 1 &&
              EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                              reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

// A second Diffie-Hellman key on the domain of another.
TRef<TMPDLPrivateKey> KeyOnDomain(const TDLDomain& domain, bool tls) {
    TRef<TMPDLPrivateKey> k(tls ? new TMPDLPrivateKeyTLS : new TMPDLPrivateKey);
    k->Algorithm = DHOID;
    mpint::PMPInteger y = nullptr;
    DLGeneratePrivateKey(domain, k->Record(), y);
    mpint::MPDealloc(y);
    k->Loaded = true;
    return k;
}

}  // namespace

TEST(DlKeys, DsaAndNrKeysSignForTheirInfoAndStoreTheirDomain) {
    struct TRow {
        const char* OID;
        uint8_t Scheme;
    };
    for (TRow row : {TRow{DSAOID, dlsDSA}, TRow{DLKeyOID, dlsNR}}) {
        SCOPED_TRACE(row.OID);
        x509::TSubjectPublicKeyInfo info;
        auto key = TMPDLPrivateKey::CreateNew(row.OID, &info, crypto::haSHA1, new TKeyHandler, nullptr, 160, 1024);
        EXPECT_EQ(info.AlgorithmOID(), row.OID);
        EXPECT_EQ(key->GetPublicKeyInfo().Get(), static_cast<IPKPublicKeyInfo*>(&info));
        EXPECT_EQ(key->GetAlgorithm(), row.OID);
        EXPECT_EQ(key->GetSignatureLength(), 48) << "2 x 20 + 8 with DER signatures";
        EXPECT_EQ(mpint::MPMSB(key->GetDomain().Q), 160u);
        IMPPublicKeyRef pub = CreatePublicKeyFromInfo(&info);
        ASSERT_TRUE(pub);
        std::string sig = SignWith(key.Get(), "to be signed");
        ASSERT_GE(sig.size(), 46u);
        ASSERT_LE(sig.size(), 48u);
        EXPECT_TRUE(pub->VerifyData("to be signed", 12, sig.data(), int32_t(sig.size())));
        EXPECT_FALSE(pub->VerifyData("to be signet", 12, sig.data(), int32_t(sig.size())));
        if (row.Scheme == dlsDSA) {
            EXPECT_TRUE(OsslVerifiesWithInfo(info, crypto::haSHA1, "to be signed", sig));
        }
        // The stored value lists x, then p, q, g; read into a new object it signs alike.
        asn1::PASN1Struct value = key->KeyStruct()->FindField("/privateKey//privateKey");
        ASSERT_TRUE(value && *value);
        ASSERT_EQ((*value)->ItemCount(), 2);
        asn1::TASN1Struct* params = (*value)->Item(1);
        ASSERT_EQ(params->ItemCount(), 3);
        mpint::PMPInteger q = nullptr;
        params->Item(1)->ContentAsUMPInt(q);
        EXPECT_EQ(mpint::MPCompare(q, key->GetDomain().Q), 0) << "q second";
        mpint::MPDealloc(q);
        TRef<TMPDLPrivateKey> again(new TMPDLPrivateKey(key->KeyStruct(), key->KeyHandler()));
        std::string sig2 = SignWith(again.Get(), "other");
        EXPECT_TRUE(pub->VerifyData("other", 5, sig2.data(), int32_t(sig2.size())));
        EXPECT_EQ(again->GetAlgorithm(), row.OID);
        // A clone under a new plain handler signs alike too.
        IMPPrivateKeyRef clone = key->Clone();
        std::string sig3 = SignWith(clone.Get(), "third");
        EXPECT_TRUE(pub->VerifyData("third", 5, sig3.data(), int32_t(sig3.size())));
        // Another key's info is not attached.
        x509::TSubjectPublicKeyInfo otherInfo;
        auto other = TMPDLPrivateKey::CreateNew(row.OID, &otherInfo, crypto::haSHA1, nullptr, nullptr, 160, 512);
        again->SetPublicKeyInfo(&otherInfo);
        EXPECT_FALSE(again->GetPublicKeyInfo());
        again->SetPublicKeyInfo(&info);
        EXPECT_TRUE(again->GetPublicKeyInfo());
    }
}

TEST(DlKeys, DiffieHellmanAgreesWithinOneDomainOnly) {
    x509::TSubjectPublicKeyInfo info;
    auto a = TMPDLPrivateKeyTLS::CreateNew(DHOID, &info, crypto::haSHA1, new TKeyHandler, nullptr, 160, 1024);
    EXPECT_EQ(info.AlgorithmOID(), DHOID);
    EXPECT_EQ(CreatePublicKeyFromInfo(&info), nullptr) << "no public-key object for DH keys";
    EXPECT_EQ(a->GetKDF(), kdfRaw);
    EXPECT_TRUE(a->GetCofactorMode());
    auto b = KeyOnDomain(a->GetDomain(), true);
    TDLPublicKeyRecord pa, pb;
    ASSERT_TRUE(a->GetPublicKey(pa));
    ASSERT_TRUE(b->GetPublicKey(pb));
    // Raw output: z in the octet length of p, the same on both sides.
    std::string za(128, '\0'), zb(128, '\0'), zi(128, '\0');
    int32_t len = 128;
    ASSERT_TRUE(a->KeyAgreementWithRecord(pb, za.data(), len));
    ASSERT_TRUE(b->KeyAgreementWithRecord(pa, zb.data(), len));
    EXPECT_EQ(Hex(za), Hex(zb));
    // Through the info of a's key, and through a public-key object of b's record.
    ASSERT_TRUE(b->KeyAgreementWithInfo(&info, zi.data(), len));
    EXPECT_EQ(Hex(zi), Hex(za));
    auto pubB = TMPDLPublicKey::CreateFromRecord(DHOID, nullptr, pb);
    std::string zo(128, '\0');
    ASSERT_TRUE(a->KeyAgreement(pubB.Get(), zo.data(), len));
    EXPECT_EQ(Hex(zo), Hex(za));
    // KDF1 over SHA-1 of the plain class gives SHA-1 of that Z.
    auto c = KeyOnDomain(a->GetDomain(), false);
    TDLPublicKeyRecord pc;
    ASSERT_TRUE(c->GetPublicKey(pc));
    std::string kc(20, '\0'), za2(128, '\0');
    int32_t twenty = 20;
    ASSERT_TRUE(c->KeyAgreementWithRecord(pa, kc.data(), twenty));
    ASSERT_TRUE(a->KeyAgreementWithRecord(pc, za2.data(), len));
    EXPECT_EQ(Hex(kc), Hex(Digest(crypto::haSHA1, za2)));
    // Peers of another domain, and values that are no public key, are refused.
    auto other = TMPDLPrivateKey::CreateNew(DHOID, nullptr, crypto::haSHA1, nullptr, nullptr, 160, 512);
    TDLPublicKeyRecord po;
    ASSERT_TRUE(other->GetPublicKey(po));
    std::string out(128, 'x');
    EXPECT_FALSE(a->KeyAgreementWithRecord(po, out.data(), len));
    EXPECT_EQ(out, std::string(128, 'x'));
    for (int v : {0, 1}) {
        TDLPublicKeyRecord bad;
        DLCopyDomain(bad.Domain, pa.Domain);
        bad.Y = mpint::MPIntFromInt(v);
        EXPECT_FALSE(a->KeyAgreementWithRecord(bad, out.data(), len)) << v;
        DLDeallocPublicKey(bad);
    }
    // DH keys do not sign.
    EXPECT_LE(a->SignData("x", 1, out.data(), 128), 0);
    // The stored value lists p, g, q.
    asn1::PASN1Struct value = a->KeyStruct()->FindField("/privateKey//privateKey");
    ASSERT_TRUE(value && *value);
    mpint::PMPInteger g = nullptr;
    (*value)->Item(1)->Item(1)->ContentAsUMPInt(g);
    EXPECT_EQ(mpint::MPCompare(g, a->GetDomain().G), 0) << "g second";
    mpint::MPDealloc(g);
    for (TDLPublicKeyRecord* r : {&pa, &pb, &pc, &po}) DLDeallocPublicKey(*r);
}

namespace {

const char* const NamedCurves[] = {"1.2.840.10045.3.1.1", "1.2.840.10045.3.1.2", "1.2.840.10045.3.1.3",
                                   "1.2.840.10045.3.1.4", "1.2.840.10045.3.1.5", "1.2.840.10045.3.1.6",
                                   "1.2.840.10045.3.1.7", "1.3.132.0.33",        "1.3.132.0.34",
                                   "1.3.132.0.35"};

// A key object of our own around a key pair made on Curve.
TRef<TMPECPrivateKey> KeyOnCurve(const mpint::TECCurve& curve, IKeyHandler* handler) {
    TRef<TMPECPrivateKey> k(new TMPECPrivateKey(nullptr, handler));
    k->Algorithm = ECPublicKeyOID;
    mpint::TECPoint w;
    ECGenerateKeyPair(curve, k->Record(), w);
    mpint::ECDeallocPoint(w);
    k->Loaded = true;
    return k;
}

}  // namespace

TEST(EcKeys, KeysOnEveryNamedCurveSignForTheirInfoAndStoreTheCurveName) {
    for (const char* oid : NamedCurves) {
        SCOPED_TRACE(oid);
        x509::TSubjectPublicKeyInfo info;
        auto key = TMPECPrivateKey::CreateNew(ECPublicKeyOID, &info, crypto::haSHA256, new TKeyHandler, nullptr, oid);
        EXPECT_EQ(info.AlgorithmOID(), ECPublicKeyOID);
        EXPECT_EQ(info.Algorithm()->Parameters()->GetAsIdEcPublicKey(), oid);
        EXPECT_EQ(key->GetPublicKeyInfo().Get(), static_cast<IPKPublicKeyInfo*>(&info));
        uint32_t qOct = (mpint::MPMSB(key->GetCurve().N) + 7) / 8;
        EXPECT_EQ(key->GetSignatureLength(), int32_t(2 * qOct + 8));
        IMPPublicKeyRef pub = CreatePublicKeyFromInfo(&info);
        ASSERT_TRUE(pub);
        pub->SetSignatureDigestAlg(crypto::haSHA256);
        std::string sig = SignWith(key.Get(), "to be signed");
        ASSERT_FALSE(sig.empty());
        EXPECT_TRUE(pub->VerifyData("to be signed", 12, sig.data(), int32_t(sig.size())));
        EXPECT_FALSE(pub->VerifyData("to be signet", 12, sig.data(), int32_t(sig.size())));
        EXPECT_TRUE(OsslVerifiesWithInfo(info, crypto::haSHA256, "to be signed", sig));
        // The stored value names the curve; read into a new object it signs alike.
        asn1::PASN1Struct value = key->KeyStruct()->FindField("/privateKey//privateKey");
        ASSERT_TRUE(value && *value);
        ASSERT_EQ((*value)->ItemCount(), 2);
        ASSERT_FALSE((*value)->Item(1)->Constructed) << "explicit parameters for a named curve";
        EXPECT_EQ((*value)->Item(1)->ContentAsOID(), oid);
        TRef<TMPECPrivateKey> again(new TMPECPrivateKey(key->KeyStruct(), key->KeyHandler()));
        again->SetSignatureDigestAlg(crypto::haSHA256);
        std::string sig2 = SignWith(again.Get(), "other");
        EXPECT_TRUE(pub->VerifyData("other", 5, sig2.data(), int32_t(sig2.size())));
    }
}

TEST(EcKeys, NyberRueppelKeysVerifyOnlyAsTheirKind) {
    x509::TSubjectPublicKeyInfo info;
    auto key = TMPECPrivateKey::CreateNew(ECKeyOID, &info, crypto::haSHA1, nullptr, nullptr, "1.2.840.10045.3.1.7");
    EXPECT_EQ(info.AlgorithmOID(), ECKeyOID);
    EXPECT_EQ(key->GetAlgorithm(), ECKeyOID);
    IMPPublicKeyRef pub = CreatePublicKeyFromInfo(&info);
    std::string sig = SignWith(key.Get(), "nr");
    EXPECT_TRUE(pub->VerifyData("nr", 2, sig.data(), int32_t(sig.size())));
    // The same point read as an ECDSA key does not take the NR signature.
    TECPublicKeyRecord rec;
    ASSERT_TRUE(key->GetPublicKey(rec));
    rec.Scheme = ecsECDSA;
    auto dsa = TMPECPublicKey::CreateFromRecord(ECPublicKeyOID, nullptr, rec);
    dsa->SetSignatureDigestAlg(crypto::haSHA1);
    EXPECT_FALSE(dsa->VerifyData("nr", 2, sig.data(), int32_t(sig.size())));
    ECDeallocPublicKey(rec);
    // NR keys neither agree nor sign certificates.
    std::string out(32, '\0');
    int32_t len = 20;
    EXPECT_FALSE(key->KeyAgreementWithInfo(&info, out.data(), len));
}

TEST(EcKeys, AgreementHoldsOnOneCurveOnly) {
    auto a = TMPECPrivateKey::CreateNew(ECPublicKeyOID, nullptr, crypto::haSHA1, nullptr, nullptr, "1.2.840.10045.3.1.7");
    x509::TSubjectPublicKeyInfo infoB;
    auto b = TMPECPrivateKey::CreateNew(ECPublicKeyOID, &infoB, crypto::haSHA1, nullptr, nullptr, "1.2.840.10045.3.1.7");
    auto c = TMPECPrivateKey::CreateNew(ECPublicKeyOID, nullptr, crypto::haSHA1, nullptr, nullptr, "1.3.132.0.34");
    TECPublicKeyRecord pa, pb, pc;
    ASSERT_TRUE(a->GetPublicKey(pa));
    ASSERT_TRUE(b->GetPublicKey(pb));
    ASSERT_TRUE(c->GetPublicKey(pc));
    // KDF1 over SHA-1, 20 octets, on both sides; through the info and through an object too.
    std::string ka(20, '\0'), kb(20, '\0'), ki(20, '\0'), ko(20, '\0');
    int32_t len = 20;
    ASSERT_TRUE(a->KeyAgreementWithRecord(pb, ka.data(), len));
    ASSERT_TRUE(b->KeyAgreementWithRecord(pa, kb.data(), len));
    EXPECT_EQ(Hex(ka), Hex(kb));
    ASSERT_TRUE(a->KeyAgreementWithInfo(&infoB, ki.data(), len));
    EXPECT_EQ(Hex(ki), Hex(ka));
    auto pubB = TMPECPublicKey::CreateFromRecord(ECPublicKeyOID, nullptr, pb);
    ASSERT_TRUE(a->KeyAgreement(pubB.Get(), ko.data(), len));
    EXPECT_EQ(Hex(ko), Hex(ka));
    // P-256 with P-384 does not agree; nor does a point off the curve.
    std::string out(20, 'x');
    EXPECT_FALSE(a->KeyAgreementWithRecord(pc, out.data(), len));
    mpint::PMPInteger one = mpint::MPIntFromInt(1);
    mpint::MPAdd(pb.W.Y, one);
    mpint::MPDealloc(one);
    EXPECT_FALSE(a->KeyAgreementWithRecord(pb, out.data(), len));
    EXPECT_EQ(out, std::string(20, 'x'));
    for (TECPublicKeyRecord* r : {&pa, &pb, &pc}) ECDeallocPublicKey(*r);
}

TEST(EcKeys, KeysOnCurvesOutsideTheTableStoreExplicitParameters) {
    // brainpoolP256r1, as openssl writes its explicit parameters.
    bool ok = false;
    std::string der = asn1test::RunCommand("openssl ecparam -name brainpoolP256r1 -param_enc explicit -outform DER", &ok);
    if (!ok) GTEST_SKIP() << "no openssl";
    asn1::TASN1Struct* node = nullptr;
    ASSERT_EQ(asn1::ASN1DecodeDER(der, node), int32_t(der.size()));
    mpint::TECCurve curve;
    ASSERT_TRUE(ECReadExplicitParameters(node, curve));
    asn1::ASN1FreeAndNil(node);
    EXPECT_EQ(ECCurveToOID(curve), "");
    auto key = KeyOnCurve(curve, new TKeyHandler);
    key->SetSignatureDigestAlg(crypto::haSHA256);
    ASSERT_TRUE(key->StoreKey());
    asn1::PASN1Struct value = key->KeyStruct()->FindField("/privateKey//privateKey");
    ASSERT_TRUE(value && *value);
    asn1::TASN1Struct* params = (*value)->Item(1);
    ASSERT_TRUE(params->Constructed);
    EXPECT_EQ(params->Item(0)->ContentAsInteger(), 1) << "version 1";
    uint8_t form = uint8_t(params->Item(3)->Contents()[0]);
    EXPECT_TRUE(form == 6 || form == 7) << "hybrid base point";
    TRef<TMPECPrivateKey> again(new TMPECPrivateKey(key->KeyStruct(), key->KeyHandler()));
    again->SetSignatureDigestAlg(crypto::haSHA256);
    EXPECT_TRUE(mpint::ECCurvesEqual(again->GetCurve(), curve));
    TECPublicKeyRecord pub;
    ASSERT_TRUE(key->GetPublicKey(pub));
    auto verifier = TMPECPublicKey::CreateFromRecord(ECPublicKeyOID, nullptr, pub);
    verifier->SetSignatureDigestAlg(crypto::haSHA256);
    std::string sig = SignWith(again.Get(), "explicit");
    EXPECT_TRUE(verifier->VerifyData("explicit", 8, sig.data(), int32_t(sig.size())));
    // Such a key cannot be named in a certificate's key info.
    x509::TSubjectPublicKeyInfo info;
    EXPECT_THROW(info.SetECKey(pub), platform::Exception);
    ECDeallocPublicKey(pub);
    mpint::ECDeallocCurve(curve);
}

namespace {

using asn1test::RunCommand;
using asn1test::TNodeHolder;
using asn1test::TTempDir;

// A DER value decoded without a type.
asn1::TASN1Struct* Decoded(const std::string& der) {
    asn1::TASN1Struct* n = nullptr;
    if (asn1::ASN1DecodeDER(der, n) != int32_t(der.size())) asn1::ASN1FreeAndNil(n);
    return n;
}

std::string Tlv(uint8_t tag, const std::string& contents) {
    std::string len;
    size_t n = contents.size();
    if (n < 128) len = std::string(1, char(n));
    else if (n < 256) len = std::string("\x81") + char(n);
    else len = std::string("\x82") + char(n >> 8) + char(n & 0xFF);
    return std::string(1, char(tag)) + len + contents;
}

std::string DerInteger(mpint::PMPInteger x) { return Tlv(2, mpint::MPIntToBase256Str(x)); }

}  // namespace

// DSA and EC keys and parameters that the openssl command writes load into
// key objects here, sign, and openssl's key verifies; what is stored here,
// handed to libcrypto in its own forms, is the same key there.
TEST(DlEcKeys, OpensslKeysAndParametersLoadHereAndOursLoadThere) {
    if (!asn1test::HaveOpenSSL()) GTEST_SKIP() << "no openssl";
    TTempDir dir;
    std::string d = dir.Path.string() + "/";
    // DSA: the traditional DSAPrivateKey {0, p, q, g, y, x} of openssl's key.
    bool ok = false;
    RunCommand("openssl dsaparam -out " + d + "dsa.param 1024 && openssl gendsa -out " + d + "dsa.pem " + d +
                   "dsa.param && openssl dsa -in " + d + "dsa.pem -outform DER -out " + d + "dsa.der",
               &ok);
    ASSERT_TRUE(ok);
    TNodeHolder dsa(Decoded(asn1test::ReadFile(d + "dsa.der")));
    ASSERT_TRUE(dsa.Node);
    ASSERT_EQ(dsa->ItemCount(), 6);
    std::string value = Tlv(0x30, Tlv(4, std::string(dsa->Item(5)->Contents())) +
                                      Tlv(0x30, dsa->Item(1)->ToDER() + dsa->Item(2)->ToDER() + dsa->Item(3)->ToDER()));
    {
        TNodeHolder v(Decoded(value));
        TRef<TMPDLPrivateKey> key(new TMPDLPrivateKey);
        key->Algorithm = DSAOID;
        ASSERT_TRUE(key->DecodeKey(v.Node));
        key->Loaded = true;
        std::string sig = SignWith(key.Get(), "dsa message");
        // openssl's own key verifies what ours signed.
        std::string der = asn1test::ReadFile(d + "dsa.der");
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
        DSA* theirs = d2i_DSAPrivateKey(nullptr, &p, long(der.size()));
        ASSERT_NE(theirs, nullptr);
        std::string digest = Digest(crypto::haSHA1, "dsa message");
        EXPECT_EQ(DSA_verify(0, reinterpret_cast<const unsigned char*>(digest.data()), int(digest.size()),
                             reinterpret_cast<const unsigned char*>(sig.data()), int(sig.size()), theirs),
                  1);
        // Our stored domain is openssl's domain: its parameter check takes it.
        TRef<TMPDLPrivateKey> stored(new TMPDLPrivateKey);
        stored->Algorithm = DSAOID;
        ASSERT_TRUE(stored->DecodeKey(v.Node));
        TNodeHolder out(asn1::TASN1Struct::Create());
        stored->Loaded = true;
        ASSERT_TRUE(stored->EncodeKey(out.Node));
        // Written unsigned in the record; as DER INTEGERs for openssl.
        const TDLDomain& dom = stored->GetDomain();
        asn1test::WriteFile(d + "ours.param", Tlv(0x30, DerInteger(dom.P) + DerInteger(dom.Q) + DerInteger(dom.G)));
        RunCommand("{ echo '-----BEGIN DSA PARAMETERS-----'; openssl base64 -in " + d +
                       "ours.param; echo '-----END DSA PARAMETERS-----'; } > " + d + "ours.pem && openssl pkeyparam -in " +
                       d + "ours.pem -check -noout",
                   &ok);
        EXPECT_TRUE(ok);
        DSA_free(theirs);
    }
    // EC, named and explicit: SEC1 ECPrivateKey {1, s, [0] params, [1] point}.
    for (const char* enc : {"named_curve", "explicit"}) {
        for (const char* curve : {"prime256v1", "secp384r1", "secp521r1", "brainpoolP256r1"}) {
            SCOPED_TRACE(std::string(curve) + " " + enc);
            RunCommand(std::string("openssl ecparam -name ") + curve + " -param_enc " + enc + " -genkey -noout -outform DER -out " +
                           d + "ec.der",
                       &ok);
            ASSERT_TRUE(ok);
            std::string der = asn1test::ReadFile(d + "ec.der");
            TNodeHolder sec1(Decoded(der));
            ASSERT_TRUE(sec1.Node);
            ASSERT_GE(sec1->ItemCount(), 3);
            TNodeHolder v(Decoded(Tlv(0x30, sec1->Item(1)->ToDER() + sec1->Item(2)->Item(0)->ToDER())));
            TRef<TMPECPrivateKey> key(new TMPECPrivateKey);
            key->Algorithm = ECPublicKeyOID;
            bool named = std::string(enc) == "named_curve";
            bool ours = std::string(curve) != "brainpoolP256r1";
            // A named curve outside the table is not ours; given explicitly, every prime curve is.
            ASSERT_EQ(key->DecodeKey(v.Node), ours || !named);
            if (!ours && named) continue;
            key->Loaded = true;
            key->SetSignatureDigestAlg(crypto::haSHA256);
            std::string sig = SignWith(key.Get(), "ec message");
            const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
            EC_KEY* theirs = d2i_ECPrivateKey(nullptr, &p, long(der.size()));
            ASSERT_NE(theirs, nullptr);
            std::string digest = Digest(crypto::haSHA256, "ec message");
            EXPECT_EQ(ECDSA_verify(0, reinterpret_cast<const unsigned char*>(digest.data()), int(digest.size()),
                                   reinterpret_cast<const unsigned char*>(sig.data()), int(sig.size()), theirs),
                      1);
            // Our stored value, as SEC1 for libcrypto, is the same key: its signature verifies here.
            TNodeHolder out(asn1::TASN1Struct::Create());
            ASSERT_TRUE(key->EncodeKey(out.Node));
            std::string sOctets = std::string(out->Item(0)->Contents());
            std::string mine = Tlv(0x30, Tlv(2, std::string(1, '\1')) + Tlv(4, sOctets) + Tlv(0xA0, out->Item(1)->ToDER()));
            p = reinterpret_cast<const unsigned char*>(mine.data());
            EC_KEY* back = d2i_ECPrivateKey(nullptr, &p, long(mine.size()));
            ASSERT_NE(back, nullptr) << Hex(mine);
            EXPECT_EQ(EC_KEY_check_key(back), 1);
            unsigned char theirSig[160];
            unsigned int theirLen = sizeof theirSig;
            ASSERT_EQ(ECDSA_sign(0, reinterpret_cast<const unsigned char*>(digest.data()), int(digest.size()), theirSig,
                                 &theirLen, back),
                      1);
            TECPublicKeyRecord pub;
            ASSERT_TRUE(key->GetPublicKey(pub));
            auto verifier = TMPECPublicKey::CreateFromRecord(ECPublicKeyOID, nullptr, pub);
            verifier->SetSignatureDigestAlg(crypto::haSHA256);
            EXPECT_TRUE(verifier->VerifyDigest(digest.data(), int32_t(digest.size()), theirSig, int32_t(theirLen)));
            // Explicit parameters of ours (hybrid base point) pass openssl's check.
            if (!named) {
                asn1test::WriteFile(d + "ours.ecparam", out->Item(1)->ToDER());
                RunCommand("openssl ecparam -inform DER -in " + d + "ours.ecparam -check -noout", &ok);
                EXPECT_TRUE(ok);
            }
            ECDeallocPublicKey(pub);
            EC_KEY_free(back);
            EC_KEY_free(theirs);
        }
    }
}

// X9.42 Diffie-Hellman with the openssl command: its key info reads here, ours
// reads there, and both derive the same secret.
TEST(DlEcKeys, DiffieHellmanSecretsAgreeWithOpenssl) {
    if (!asn1test::HaveOpenSSL()) GTEST_SKIP() << "no openssl";
    TTempDir dir;
    std::string d = dir.Path.string() + "/";
    bool ok = false;
    RunCommand("openssl genpkey -genparam -algorithm DHX -pkeyopt dh_rfc5114:2 -out " + d + "dh.param && "
               "openssl genpkey -paramfile " + d + "dh.param -out " + d + "dh.pem && "
               "openssl pkey -in " + d + "dh.pem -pubout -outform DER -out " + d + "dh.spki",
               &ok);
    ASSERT_TRUE(ok);
    std::string der = asn1test::ReadFile(d + "dh.spki");
    x509::TSubjectPublicKeyInfo theirs;
    TNodeHolder node(asn1::TASN1Struct::Create());
    node->CopyTypeInfo(theirs.DataNode);
    ASSERT_EQ(asn1::ASN1DecodeDER(der, node.Node), int32_t(der.size()));
    theirs.AssignStruct(node.Node);
    TDLPublicKeyRecord peer;
    ASSERT_TRUE(theirs.GetDHKey(peer));
    x509::TSubjectPublicKeyInfo ours;  // outlives the key that refers to it
    auto mine = KeyOnDomain(peer.Domain, true);
    mine->SetPublicKeyInfo(&ours);
    ASSERT_EQ(ours.AlgorithmOID(), DHOID);
    asn1test::WriteFile(d + "ours.spki", ours.DataNode->ToDER());
    std::string secret = RunCommand("openssl pkeyutl -derive -inkey " + d + "dh.pem -peerkey " + d +
                                        "ours.spki -peerform DER",
                                    &ok);
    ASSERT_TRUE(ok);
    int32_t len = int32_t((mpint::MPMSB(peer.Domain.P) + 7) / 8);
    std::string z(size_t(len), '\0');
    ASSERT_TRUE(mine->KeyAgreementWithInfo(&theirs, z.data(), len));
    // ZZ keeps the modulus's length; openssl's derive drops leading zero
    // octets, which one secret in 256 has.
    ASSERT_LE(secret.size(), z.size());
    secret.insert(0, z.size() - secret.size(), '\0');
    EXPECT_EQ(Hex(z), Hex(secret));
    DLDeallocPublicKey(peer);
}
