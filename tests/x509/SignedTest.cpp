// Certificates built and signed as objects (RSA, DSA, ECDSA; self-signed and
// issued, v1 and v3) checked by the openssl command, certificates openssl
// makes checked by ours, and the issuer tests against openssl's chain checks.
#include <gtest/gtest.h>

#include "asn1/Asn1.h"
#include "pubkey/MpDLKeys.h"
#include "pubkey/MpECKeys.h"
#include "pubkey/MpIFKeys.h"
#include "tests/asn1/Asn1TestUtil.h"
#include "tests/x509/CertMaker.h"
#include "x509/PkixSigned.h"

using namespace asn1;
using namespace asn1test;
using namespace pubkey;
using namespace x509;
using namespace x509test;

namespace {

// A certificate node decoded from DER and wrapped; nil wrapper when it did not decode.
struct TLoaded {
    TASN1Ref Node{TASN1Struct::Create()};
    std::unique_ptr<TCertificate> Cert;
    explicit TLoaded(const std::string& Der) {
        Node->CopyTypeInfo(ModulePKIXCert);
        TASN1Struct* n = Node.Get();
        if (!Der.empty() && ASN1DecodeDER(Der, n) == static_cast<int32_t>(Der.size()))
            Cert = std::make_unique<TCertificate>(nullptr, nullptr, Node.Get());
    }
};

void SetTime(TTime* T, const char* Text) {
    T->SetChoice(teUtcTime);
    static_cast<TUTCTime*>(T->GetSelected())->SetValue(Text);
}

// Subject, serial and validity; a CA by a critical basicConstraints when Ca.
void Fill(TCertificate& C, const char16_t* CommonName, const char* Serial, bool Ca) {
    C.Subject()->SetCommonName(CommonName);
    C.Subject()->SetOrganizationName(u"Maravel");
    C.SerialNumber()->SetValue(Serial);
    SetTime(C.Validity()->NotBefore(), "260101000000Z");
    SetTime(C.Validity()->NotAfter(), "360101000000Z");
    if (Ca) {
        TExtension* bc = C.Extensions()->FindOrAddExtension(eveIdCeBasicConstraints);
        bc->SetCritical(true);
        bc->ExtnValue()->AsBasicConstraints()->SetCA(true);
        C.Extensions()->SetKeyUsage(KeyUsageBit(keyCertSign) | KeyUsageBit(cRLSign) | KeyUsageBit(digitalSignature));
    }
}

IMPPrivateKeyRef NewKey(const std::string& Kind, TCertificate& C) {
    if (Kind == "rsa") return IMPPrivateKeyRef(TMPIFPrivateKey::CreateNew(rsaEncryptionOID, 1024, true, &C, crypto::haSHA256).Get());
    if (Kind == "dsa")
        return IMPPrivateKeyRef(TMPDLPrivateKey::CreateNew(DSAOID, &C, crypto::haSHA1, new TKeyHandler, nullptr, 160, 1024).Get());
    return IMPPrivateKeyRef(
        TMPECPrivateKey::CreateNew(ECPublicKeyOID, &C, crypto::haSHA1, new TKeyHandler, nullptr, "1.2.840.10045.3.1.7").Get());
}

class SignedCertificates : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Maker = new TCertMaker; }
    static void TearDownTestSuite() { delete Maker; }
    static TCertMaker* Maker;

    bool OpenSSLVerifies(const std::string& CaDer, const std::string& LeafDer) {
        bool ok = false;
        for (auto [name, der] : {std::pair{"ca", CaDer}, std::pair{"leaf", LeafDer}}) {
            WriteFile(Maker->Path(std::string(name) + ".der"), der);
            RunCommand("openssl x509 -inform DER -in " + Maker->Path(std::string(name) + ".der") + " -out " +
                           Maker->Path(std::string(name) + ".pem"),
                       &ok);
        }
        RunCommand("openssl verify -auth_level 0 -CAfile " + Maker->Path("ca.pem") + " " + Maker->Path("leaf.pem") +
                       " 2>&1",
                   &ok);
        return ok;
    }
};
TCertMaker* SignedCertificates::Maker = nullptr;

// Each key kind signs a v3 CA for itself and a v1 leaf below it; openssl
// accepts both and prints our names, ours verifies both, and a changed octet
// anywhere in the signed part fails.
TEST_F(SignedCertificates, OursSignedAreAcceptedByOpenSSL) {
    if (!Maker->Ok) GTEST_SKIP() << "no openssl";
    struct TRow {
        const char* Kind;
        const char* SigAlg;
    };
    for (TRow row : {TRow{"rsa", "sha256WithRSAEncryption"}, TRow{"dsa", "dsaWithSHA1"},
                     TRow{"ec", "ecdsa-with-SHA1"}}) {
        SCOPED_TRACE(row.Kind);
        TCertificate ca;
        Fill(ca, u"Root CA", "1", true);
        IMPPrivateKeyRef key = NewKey(row.Kind, ca);
        ASSERT_FALSE(ca.GetSubjectKeyIdentifier().empty()) << "setting the key stores its identifier";
        ASSERT_TRUE(key->SignSigned(&ca, nullptr));
        EXPECT_EQ(ca.GetVersion(), 3);
        EXPECT_TRUE(ca.VerifyWithKeyInfo(nullptr));
        std::string caDer = ca.DataNode->ToDER();

        TCertificate leaf;
        Fill(leaf, u"Leaf", "77", false);
        IMPPrivateKeyRef leafKey = NewKey("ec", leaf);
        // A leaf without extensions stays a version 1 certificate.
        while (leaf.Extensions()->FieldCount() > 0) leaf.Extensions()->DeleteItem(0);
        ASSERT_TRUE(key->SignSigned(&leaf, &ca));
        std::string leafDer = leaf.DataNode->ToDER();
        // The issuer's subjectKeyIdentifier made an authorityKeyIdentifier, so v3.
        EXPECT_EQ(leaf.GetVersion(), 3);
        TExtension* aki = leaf.Extensions()->FindExtension(eveIdCeAuthorityKeyIdentifier);
        ASSERT_NE(aki, nullptr);
        EXPECT_EQ(aki->ExtnValue()->AsAuthorityKeyIdentifier()->KeyIdentifier()->GetData(), ca.GetSubjectKeyIdentifier());
        EXPECT_TRUE(leaf.CheckIssuer(&ca));
        EXPECT_TRUE(leaf.VerifyWithKeyInfo(&ca));

        EXPECT_TRUE(OpenSSLVerifies(caDer, caDer));
        EXPECT_TRUE(OpenSSLVerifies(caDer, leafDer));
        std::string text = Maker->Text(leafDer);
        EXPECT_NE(text.find("Issuer: CN = Root CA, O = Maravel"), std::string::npos) << text;
        EXPECT_NE(text.find("Subject: CN = Leaf, O = Maravel"), std::string::npos);
        EXPECT_NE(text.find("Signature Algorithm: " + std::string(row.SigAlg)), std::string::npos) << text;
        EXPECT_NE(text.find("Serial Number: 77"), std::string::npos);

        // Tampering: a changed serial in the signed part.
        TLoaded loaded(leafDer);
        ASSERT_TRUE(loaded.Cert);
        EXPECT_TRUE(loaded.Cert->VerifyWithKeyInfo(&ca));
        loaded.Cert->SerialNumber()->SetValue("78");
        EXPECT_FALSE(loaded.Cert->VerifyWithKeyInfo(&ca));
    }
}

// Certificates openssl signs (RSA with SHA-256, ECDSA with SHA-1) verify
// with ours; a flipped signature octet or disagreeing algorithms do not.
TEST_F(SignedCertificates, OpenSSLSignedAreVerifiedByOurs) {
    if (!Maker->Ok) GTEST_SKIP() << "no openssl";
    bool ok = false;
    RunCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + Maker->Path("rsa.pem") + " 2>&1", &ok);
    ASSERT_TRUE(ok);
    struct TRow {
        std::string Key, Digest;
    };
    for (const TRow& row : {TRow{Maker->Path("rsa.pem"), "-sha256"}, TRow{Maker->Path("key.pem"), "-sha1"}}) {
        SCOPED_TRACE(row.Digest);
        WriteFile(Maker->Path("o.cnf"), "[req]\ndistinguished_name=dn\n[dn]\n[ext]\nbasicConstraints=critical,CA:TRUE\n");
        RunCommand("openssl req -x509 " + row.Digest + " -key " + row.Key + " -subj /CN=o -days 3 -config " +
                       Maker->Path("o.cnf") + " -extensions ext -outform DER -out " + Maker->Path("o.der") + " 2>&1",
                   &ok);
        ASSERT_TRUE(ok);
        std::string der = ReadFile(Maker->Path("o.der"));
        {
            TLoaded good(der);
            ASSERT_TRUE(good.Cert);
            EXPECT_TRUE(good.Cert->VerifyWithKeyInfo(nullptr));
            EXPECT_TRUE(good.Cert->CheckIssuer(good.Cert.get()));
            good.Cert->SignatureAlgorithm()->SetAlgorithm("1.2.840.113549.1.1.5");
            EXPECT_FALSE(good.Cert->VerifyWithKeyInfo(nullptr)) << "algorithms disagree";
        }
        std::string bad = der;
        bad[bad.size() - 5] ^= 0x01;
        TLoaded tampered(bad);
        ASSERT_TRUE(tampered.Cert);
        EXPECT_FALSE(tampered.Cert->VerifyWithKeyInfo(nullptr));
    }
}

// Path lengths: CheckIssuer agrees with openssl's verdict on root -> CA -> leaf,
// except that a CA below must have a smaller length than its issuer (openssl
// lets the length of the CA below be as large). A CA without a
// pathLenConstraint allows any length (and reads without raising).
TEST_F(SignedCertificates, PathLengthsAgreeWithOpenSSL) {
    if (!Maker->Ok) GTEST_SKIP() << "no openssl";
    struct TRow {
        const char* Root;
        const char* Ca;
        bool Accepted;
        bool Ours;
    };
    const TRow rows[] = {
        {"", "", true, true},           {"", ",pathlen:0", true, true},          {",pathlen:0", "", false, false},
        {",pathlen:1", "", true, true}, {",pathlen:1", ",pathlen:0", true, true}, {",pathlen:1", ",pathlen:1", true, false},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(std::string(row.Root) + " / " + row.Ca);
        std::string root = Maker->SelfSigned("root", "/CN=root",
                                             std::string("basicConstraints=critical,CA:TRUE") + row.Root +
                                                 "\nsubjectKeyIdentifier=hash\nkeyUsage=keyCertSign");
        std::string ca = Maker->IssuedBy("root", "mid", "/CN=mid",
                                         std::string("basicConstraints=critical,CA:TRUE") + row.Ca +
                                             "\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid");
        std::string leaf = Maker->IssuedBy("mid", "leaf", "/CN=leaf", "basicConstraints=CA:FALSE");
        ASSERT_FALSE(leaf.empty());
        bool ok = false;
        RunCommand("openssl verify -CAfile " + Maker->Path("root.pem") + " -untrusted " + Maker->Path("mid.pem") +
                       " " + Maker->Path("leaf.pem") + " 2>&1",
                   &ok);
        EXPECT_EQ(ok, row.Accepted);
        TLoaded r(root), m(ca);
        ASSERT_TRUE(r.Cert && m.Cert);
        EXPECT_EQ(m.Cert->CheckIssuer(r.Cert.get()), row.Ours);
    }
}

// The issuer tests one at a time on certificates we build.
TEST_F(SignedCertificates, IssuerChecks) {
    TCertificate ca, leaf;
    Fill(ca, u"CA", "1", true);
    Fill(leaf, u"Leaf", "2", false);
    IMPPrivateKeyRef key = NewKey("ec", ca);
    ASSERT_TRUE(key->SignSigned(&ca, nullptr));
    ASSERT_TRUE(key->SignSigned(&leaf, &ca));
    EXPECT_TRUE(leaf.CheckIssuer(&ca));
    // Only the subject carries issuerAltName: refused.
    SetName(static_cast<TGeneralName*>(leaf.Extensions()->FindOrAddExtension(eveIdCeIssuerAltName)
                                           ->ExtnValue()->AsIssuerAltName()->AddItem()),
            gneDNSName, "ca.example");
    EXPECT_FALSE(leaf.CheckIssuer(&ca));
    // A basicConstraints that is not critical does not make an issuer.
    ca.Extensions()->FindExtension(eveIdCeBasicConstraints)->SetCritical(false);
    TCertificate other;
    Fill(other, u"Other", "3", false);
    IMPPrivateKeyRef otherKey = NewKey("ec", other);
    ASSERT_TRUE(key->SignSigned(&other, &ca)) << "signing does not look at criticality";
    EXPECT_FALSE(other.VerifyWithKeyInfo(&ca));
    // No basicConstraints, or a keyUsage without keyCertSign: no signing.
    TCertificate plain;
    Fill(plain, u"Plain", "4", false);
    IMPPrivateKeyRef plainKey = NewKey("ec", plain);
    EXPECT_FALSE(plainKey->SignSigned(&plain, nullptr));
    EXPECT_TRUE(plain.Signature()->GetData().empty());
    Fill(plain, u"Plain", "4", true);
    plain.Extensions()->SetKeyUsage(KeyUsageBit(digitalSignature));
    EXPECT_FALSE(plainKey->SignSigned(&plain, nullptr));
    plain.Extensions()->SetKeyUsage(KeyUsageBit(keyCertSign));
    EXPECT_TRUE(plainKey->SignSigned(&plain, nullptr));
    // Version: 1 to 3 only.
    plain.SetVersion(4);
    EXPECT_EQ(plain.GetVersion(), 3);
    plain.SetVersion(0);
    EXPECT_EQ(plain.GetVersion(), 3);
    plain.SetVersion(2);
    EXPECT_EQ(plain.GetVersion(), 2);
}

}  // namespace

namespace {

// A CA without subjectKeyIdentifier issues a leaf without extensions: the
// leaf stays version 1 (no version field), signed with the issuer given as
// a certificate node; openssl accepts and prints it so.
TEST_F(SignedCertificates, VersionOneLeafFromAnIssuerNode) {
    if (!Maker->Ok) GTEST_SKIP() << "no openssl";
    TCertificate ca;
    Fill(ca, u"Node CA", "5", true);
    IMPPrivateKeyRef key = NewKey("rsa", ca);
    TExtensions* exts = ca.Extensions();
    for (int32_t i = exts->FieldCount() - 1; i >= 0; --i)
        if (exts->Items(i)->IsExtnType(eveIdCeSubjectKeyIdentifier)) exts->DeleteItem(i);
    ASSERT_TRUE(key->SignSigned(&ca, nullptr));

    TCertificate leaf;
    Fill(leaf, u"V1", "6", false);
    IMPPrivateKeyRef leafKey = NewKey("rsa", leaf);
    while (leaf.Extensions()->FieldCount() > 0) leaf.Extensions()->DeleteItem(0);
    {
        TKeyLock lock(dynamic_cast<TMPSecretKey*>(key.Get()));
        ASSERT_TRUE(leaf.SignRSA(key.Get(), crypto::haSHA1, ca.DataNode));
    }
    EXPECT_EQ(leaf.GetVersion(), 1);
    EXPECT_TRUE(leaf.VerifyWithKeyInfo(&ca));
    EXPECT_TRUE(leaf.Verify(ca.SubjectPublicKeyInfo()));
    EXPECT_FALSE(leaf.Verify(leaf.SubjectPublicKeyInfo())) << "the leaf's own key did not sign it";
    std::string der = leaf.DataNode->ToDER();
    EXPECT_TRUE(OpenSSLVerifies(ca.DataNode->ToDER(), der));
    std::string text = Maker->Text(der);
    EXPECT_NE(text.find("Version: 1 (0x0)"), std::string::npos) << text;
    EXPECT_NE(text.find("sha1WithRSAEncryption"), std::string::npos);
}

// RSASSA-PSS: an issuer with an RSAES-OAEP key lends its hashes to the
// signature parameters; one with a plain rsaEncryption key cannot sign so.
TEST_F(SignedCertificates, PssNeedsAnIssuerKeyWithParameters) {
    TCertificate ca;
    Fill(ca, u"PSS CA", "8", true);
    auto key = TMPIFPrivateKey::CreateNew(RSASSAPSSOID, 1024, true, &ca, crypto::haSHA256);
    ASSERT_TRUE(key->SignSigned(&ca, nullptr));
    EXPECT_EQ(ca.SignatureAlgorithm()->GetAlgorithm(), "1.2.840.113549.1.1.10");
    TRsassaPssParams* params = ca.SignatureAlgorithm()->Parameters()->AsIdRsassaPss();
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(params->HashFunc()->GetAlgorithm(), "2.16.840.1.101.3.4.2.1");
    EXPECT_TRUE(ca.VerifyWithKeyInfo(nullptr)) << "a PSS key verifies the PSS signature it made";
    ca.SerialNumber()->SetValue("10");
    EXPECT_FALSE(ca.VerifyWithKeyInfo(nullptr));

    TCertificate plain;
    Fill(plain, u"Plain RSA", "9", true);
    IMPPrivateKeyRef plainKey = NewKey("rsa", plain);
    TKeyLock lock(dynamic_cast<TMPSecretKey*>(key.Get()));
    EXPECT_FALSE(plain.SignRSAPSS(key.Get(), static_cast<ISignedObject*>(&plain)));
}

// A path length that is negative or not a small INTEGER raises the engine's error.
TEST_F(SignedCertificates, UnreadablePathLengthRaises) {
    TCertificate ca, sub;
    Fill(ca, u"CA", "1", true);
    Fill(sub, u"Sub", "2", true);
    IMPPrivateKeyRef key = NewKey("ec", ca);
    IMPPrivateKeyRef subKey = NewKey("ec", sub);
    ASSERT_TRUE(key->SignSigned(&sub, &ca));
    EXPECT_TRUE(sub.CheckIssuer(&ca));
    ca.Extensions()->FindExtension(eveIdCeBasicConstraints)->ExtnValue()->AsBasicConstraints()->PathLenConstraint()->SetValue("-1");
    EXPECT_THROW(sub.CheckIssuer(&ca), EASN1Error);
}

}  // namespace

namespace {

// Issuer tests 4 to 6, each broken on its own after a passing pair.
TEST_F(SignedCertificates, IssuerNamesKeysAndConstraints) {
    enum TBreak { bNone, bSubjectName, bKeyIdentifier, bNameConstraintExcluded, bNameConstraintPermitted };
    for (TBreak b : {bNone, bSubjectName, bKeyIdentifier, bNameConstraintExcluded, bNameConstraintPermitted}) {
        SCOPED_TRACE(int(b));
        TCertificate ca, leaf;
        Fill(ca, u"CA", "1", true);
        Fill(leaf, u"Leaf", "2", false);
        SetName(static_cast<TGeneralName*>(
                    leaf.Extensions()->FindOrAddExtension(eveIdCeSubjectAltName)->ExtnValue()->AsSubjectAltName()->AddItem()),
                gneDNSName, "leaf.example");
        if (b == bNameConstraintExcluded || b == bNameConstraintPermitted) {
            TNameConstraintsSyntax* nc =
                ca.Extensions()->FindOrAddExtension(eveIdCeNameConstraints)->ExtnValue()->AsNameConstraints();
            SetName((b == bNameConstraintExcluded ? nc->ExcludedSubtrees() : nc->PermittedSubtrees())->Add()->Base(),
                    gneDNSName, b == bNameConstraintExcluded ? "leaf.example" : "other.example");
        }
        IMPPrivateKeyRef key = NewKey("ec", ca);
        IMPPrivateKeyRef leafKey = NewKey("ec", leaf);
        ASSERT_TRUE(key->SignSigned(&ca, nullptr));
        ASSERT_TRUE(key->SignSigned(&leaf, &ca));
        if (b == bSubjectName) ca.Subject()->SetCommonName(u"Another CA");
        if (b == bKeyIdentifier)
            ca.Extensions()->FindExtension(eveIdCeSubjectKeyIdentifier)->ExtnValue()->AsSubjectKeyIdentifier()->SetData("\x01");
        EXPECT_EQ(leaf.CheckIssuer(&ca), b == bNone);
        EXPECT_EQ(leaf.VerifyWithKeyInfo(&ca), b == bNone);
    }
}

}  // namespace
