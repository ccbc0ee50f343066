// Discrete-logarithm and elliptic-curve key objects with a certificate's key
// info: keys made here sign what the info's public key (and libcrypto, given
// the info's DER) verifies, their records keep their domain or curve (named,
// or explicit for a curve outside the table) and read back, and agreement
// holds only within one domain or curve.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "PubkeyTestSupport.h"
#include "pubkey/MpDLKeys.h"
#include "pubkey/MpECKeys.h"
#include "x509/PkixPublicKeyInfo.h"

using namespace pubkey;
using namespace pktest;
using platform::TRef;

namespace {

std::string SignWith(IMPPrivateKey* key, const std::string& data) {
    std::string sig(size_t(std::max(key->GetSignatureLength(), 1)), '\0');
    int32_t n = key->SignData(data.data(), int32_t(data.size()), sig.data(), int32_t(sig.size()));
    if (n < 0) return "";
    sig.resize(size_t(n));
    return sig;
}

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
        if (row.Scheme == dlsDSA) EXPECT_TRUE(OsslVerifiesWithInfo(info, crypto::haSHA1, "to be signed", sig));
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
