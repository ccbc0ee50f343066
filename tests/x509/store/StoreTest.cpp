// What the store decides beyond plain chains: trust of self-signed
// certificates, early rejections and their reports, stored intermediates as
// anchors, loops of issuers, certificates without extensions, policies.
#include <gtest/gtest.h>

#include "tests/x509/X509BaseTestUtil.h"
#include "tests/x509/store/StoreTestUtil.h"

using namespace x509;
using namespace storetest;

namespace {

const std::string kIds = "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n";
const std::string kCA = kIds + "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign";
const std::string kLeaf = kIds + "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature";

class Store : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Pki = new TPki();
        if (!Pki->Ok) return;
        Root = TCert(Pki->Issue("root", "/CN=Store Root", "root", kCA));
        Inter = TCert(Pki->Issue("inter", "/CN=Store Inter", "root", kCA));
        Leaf = TCert(Pki->Issue("leaf", "/CN=Store Leaf", "inter", kLeaf));
    }
    static void TearDownTestSuite() {
        Root = Inter = Leaf = TCert();
        delete Pki;
        Pki = nullptr;
    }
    void SetUp() override {
        if (!Pki->Ok) GTEST_SKIP() << "no openssl";
    }
    static TPki* Pki;
    static TCert Root, Inter, Leaf;
};
TPki* Store::Pki = nullptr;
TCert Store::Root, Store::Inter, Store::Leaf;

// The certificate with one octet of its signature flipped.
TCert Corrupted(TASN1Struct* Cert) {
    std::string der = Cert->ToDER();
    der.back() ^= 0x01;
    return TCert(der);
}

TCertStatusCode Verify(TX509TrustedCertificates& S, TASN1Struct* Cert, bool ExplicitTrust = false,
                       bool AllowExpired = false) {
    TCertStatusCode status = crcSyntax;
    S.VerifyCertificate(Cert, ExplicitTrust, AllowExpired, status);
    return status;
}

TCertStatusCode Add(TX509TrustedCertificates& S, TASN1Struct* Cert, bool ExplicitTrust = false,
                    bool AllowExpired = false) {
    TCertStatusCode status = crcSyntax;
    S.AddCertificate(Cert, ExplicitTrust, AllowExpired, status);
    return status;
}

}  // namespace

TEST_F(Store, SelfSignedCertificateIsTrustedOnlyWhenSomeoneTrustsIt) {
    TX509TrustedCertificates s;
    EXPECT_EQ(Verify(s, Root), crcCANotTrusted);
    EXPECT_EQ(Verify(s, Root, true), crcOK);
    int asked = 0;
    s.OnCertNotTrusted = [&](TCustomX509TrustedCertificates* Sender, TASN1Struct*, bool& Trust) {
        EXPECT_EQ(Sender, &s);
        ++asked;
        Trust = true;
    };
    EXPECT_EQ(Verify(s, Root), crcOK);
    EXPECT_EQ(asked, 1);
    // A wrong self-signature is refused whatever the event and the caller say.
    TCert bad = Corrupted(Root);
    EXPECT_EQ(Verify(s, bad), crcInvalidSignature);
    EXPECT_EQ(Verify(s, bad, true), crcInvalidSignature);
    EXPECT_EQ(s.CertCount(), 0);
    // A root held by the further anchor store is trusted without asking.
    TX509TrustedCertificates anchors;
    ASSERT_EQ(Add(anchors, Root, true), crcOK);
    TX509TrustedCertificates t;
    t.SetTrustedCACertificates(&anchors);
    EXPECT_EQ(Verify(t, Root), crcOK);
}

TEST_F(Store, AddingTwiceKeepsOneCopyAndStoredCertificatesAreNotVerifiedAgain) {
    TX509TrustedCertificates s;
    EXPECT_EQ(s.AddCertificate(Root, true, false, *std::make_unique<TCertStatusCode>()), 0);
    TCertStatusCode status;
    EXPECT_EQ(s.AddCertificate(Inter, false, false, status), 1);
    EXPECT_EQ(status, crcOK);
    EXPECT_EQ(s.AddCertificate(Inter, false, false, status), 1);
    EXPECT_EQ(status, crcOK);
    EXPECT_EQ(s.CertCount(), 2);
    EXPECT_TRUE(s.Modified());
    EXPECT_EQ(s.IndexOfCert(Inter), 1);
    EXPECT_EQ(s.IndexOfCert(Leaf), -1);
    // The slot is the store's own node, equal to the caller's.
    ASSERT_NE(s.Certs(1), nullptr);
    EXPECT_NE(s.Certs(1), Inter.Node.Get());
    EXPECT_TRUE(SameEncoding(s.Certs(1), Inter));
    EXPECT_EQ(s.Certs(2), nullptr);
    EXPECT_EQ(s.Certs(-1), nullptr);
    TASN1Struct* slot = nullptr;
    ASSERT_TRUE(s.FindIssuer(Leaf, slot));
    EXPECT_EQ(slot, s.Certs(1));
    EXPECT_FALSE(s.FindIssuer(Root, slot));  // a stored self-signed certificate has no issuer
    EXPECT_EQ(slot, nullptr);
}

// A chain counts as trusted as soon as one issuer of it is stored.
TEST_F(Store, StoredIntermediateIsAnAnchor) {
    TX509TrustedCertificates s;
    ASSERT_EQ(Add(s, Inter, true), crcOK);
    EXPECT_EQ(Verify(s, Leaf), crcOK);
    // Stored again without the caller's trust, the intermediate's own issuer is missing.
    EXPECT_EQ(Verify(s, Inter), crcCANotTrusted);
    EXPECT_EQ(Verify(s, Inter, true), crcOK);
}

TEST_F(Store, EarlyRejectionsAreReportedTwiceExpiryOnce) {
    Pki->Key("small", 512);
    TCert small(Pki->Issue("small", "/CN=Small key", "inter", kLeaf, TPki::kStart, TPki::kEnd, "small"));
    TCert expired(Pki->Issue("expired", "/CN=Expired", "inter", kLeaf, TPki::kStart, "20210101000000Z"));
    // Another certificate of the intermediate's key: the same key identifier.
    TCert twin(Pki->Issue("twin", "/CN=Store Inter Twin", "root", kCA, TPki::kStart, TPki::kEnd,
                          Pki->KeyOf["inter"].substr(Pki->D.size(), Pki->KeyOf["inter"].size() - Pki->D.size() - 4)));
    TX509TrustedCertificates s;
    ASSERT_EQ(Add(s, Root, true), crcOK);
    ASSERT_EQ(Add(s, Inter), crcOK);
    std::vector<TCertStatusCode> told;
    s.OnCertNotAccepted = [&](TCustomX509TrustedCertificates*, TASN1Struct*, TCertStatusCode c) { told.push_back(c); };

    EXPECT_EQ(Add(s, small), crcTooSmallKey);
    EXPECT_EQ(told, std::vector<TCertStatusCode>({crcTooSmallKey, crcTooSmallKey}));
    told.clear();
    EXPECT_EQ(Add(s, twin), crcDuplicateKeyIdentifier);
    EXPECT_EQ(told.size(), 2u);
    told.clear();
    EXPECT_EQ(Add(s, expired), crcExpired);
    EXPECT_EQ(told, std::vector<TCertStatusCode>({crcExpired}));
    told.clear();
    // Allowed to be expired, it is verified as usual and stored.
    EXPECT_EQ(Add(s, expired, false, true), crcOK);
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(s.CertCount(), 3);
    s.SetLeastKeyBitSize(512);
    EXPECT_EQ(Add(s, small), crcOK);
}

// An issuer that is stored but expired fails the path, and the signature
// check that follows does not turn that into success.
TEST_F(Store, FailedPathKeepsItsStatus) {
    TCert oldCA(Pki->Issue("oldca", "/CN=Old CA", "root", kCA, TPki::kStart, "20210101000000Z"));
    TCert under(Pki->Issue("under", "/CN=Under old", "oldca", kLeaf));
    TX509TrustedCertificates s;
    ASSERT_EQ(Add(s, Root, true), crcOK);
    ASSERT_EQ(Add(s, oldCA, false, true), crcOK);
    EXPECT_EQ(Verify(s, under), crcCAExpiredOrRevoked);
    EXPECT_EQ(Verify(s, under, true), crcCAExpiredOrRevoked);
    EXPECT_FALSE(Pki->Verifies({"root"}, {"oldca"}, "under"));
}

// A version 3 certificate without any extensions field passes where no rule asks for one.
TEST_F(Store, Version3CertificateWithoutExtensionsIsAccepted) {
    using namespace x509test;
    TASN1Struct* issuerName;
    ASSERT_EQ(LocateSubjectField(Inter, issuerName), 0);
    std::string spki = RunCommand("openssl pkey -in " + Pki->Key("bare") + " -pubout -outform DER");
    ASSERT_FALSE(spki.empty());
    std::string sigAlg = Seq({Oid("1.2.840.113549.1.1.11"), Null()});
    std::string tbs = Seq({Ctx(0, Int(2)), Int(77), sigAlg, issuerName->ToDER(),
                           Seq({Str(23, "200101000000Z"), Str(23, "450101000000Z")}),
                           Seq({Attr("2.5.4.3", 19, "Bare")}), spki});
    WriteFile(Pki->Path("bare.tbs"), tbs);
    std::string sig = RunCommand("openssl dgst -sha256 -sign " + Pki->KeyOf["inter"] + " " + Pki->Path("bare.tbs"));
    ASSERT_FALSE(sig.empty());
    TCert bare(Seq({tbs, sigAlg, Bits(sig)}));
    ASSERT_TRUE(bare.Node);
    Pki->Store("bare", bare.Node->ToDER());

    TX509TrustedCertificates s;
    ASSERT_EQ(Add(s, Root, true), crcOK);
    ASSERT_EQ(Add(s, Inter), crcOK);
    EXPECT_EQ(Add(s, bare), crcOK);
    EXPECT_TRUE(Pki->Verifies({"root"}, {"inter"}, "bare"));
    // A policy the store requires is still missing from it.
    TX509TrustedCertificates strict;
    ASSERT_EQ(Add(strict, Root, true), crcOK);
    ASSERT_EQ(Add(strict, Inter), crcOK);
    strict.SetRequiredPolicies({"1.3.6.1.4.1.12847.9"});
    EXPECT_EQ(Verify(strict, bare), crcPolicyNotAccepted);
}

// Two CAs that certified each other: every walk up the issuers ends.
TEST_F(Store, CrossCertifiedPairEnds) {
    Pki->Issue("xa", "/CN=Cross A", "xa", kCA);
    TCert bByA(Pki->Issue("xb", "/CN=Cross B", "xa", kCA));
    TCert aByB(Pki->Issue("xa2", "/CN=Cross A", "xb", kCA, TPki::kStart, TPki::kEnd, "xa"));
    TCert leaf(Pki->Issue("xleaf", "/CN=Cross leaf", "xa2", kLeaf));
    TX509TrustedCertificates s;
    ASSERT_EQ(Add(s, bByA, true), crcOK);
    ASSERT_EQ(Add(s, aByB), crcOK);
    EXPECT_EQ(Verify(s, leaf), crcOK);
    EXPECT_EQ(Verify(s, aByB), crcOK);
    EXPECT_TRUE(Pki->Verifies({"xb", "xa2"}, {}, "xleaf", "-partial_chain"));

    // Stores that name each other as further anchors end too.
    TX509TrustedCertificates a, b;
    a.SetTrustedCACertificates(&b);
    b.SetTrustedCACertificates(&a);
    EXPECT_EQ(Verify(a, leaf), crcCANotTrusted);
    TASN1Struct* slot;
    EXPECT_FALSE(a.FindIssuer(leaf, slot));
}

// netscape-cert-type: an SSL server certificate needs an SSL CA above it.
TEST_F(Store, NetscapeCertTypeOfTheIssuer) {
    struct TRow {
        const char* IssuerType;
        TCertStatusCode Expected;
    } rows[] = {{"sslCA", crcOK}, {"objCA", crcInvalidKeyUsage}, {"emailCA", crcInvalidKeyUsage}};
    int n = 0;
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.IssuerType);
        std::string ca = "ns" + std::to_string(n), leaf = "nsleaf" + std::to_string(n++);
        TCert issuer(Pki->Issue(ca, "/CN=NS " + ca, "root", kCA + "\nnsCertType=" + r.IssuerType));
        TCert server(Pki->Issue(leaf, "/CN=NS server", ca, kLeaf + "\nnsCertType=server"));
        TX509TrustedCertificates s;
        ASSERT_EQ(Add(s, Root, true), crcOK);
        ASSERT_EQ(Add(s, issuer), crcOK);
        EXPECT_EQ(Verify(s, server), r.Expected);
    }
}

// Policies on the path: the required ones must be carried, the accepted
// ones bound the path, and the event decides last.
TEST_F(Store, CertificatePolicies) {
    const std::string p1 = "1.3.6.1.4.1.12847.9.1", p2 = "1.3.6.1.4.1.12847.9.2";
    TCert ca(Pki->Issue("polca", "/CN=Policy CA", "root", kCA + "\ncertificatePolicies=" + p1));
    TCert good(Pki->Issue("pol1", "/CN=Policy one", "polca", kLeaf + "\ncertificatePolicies=" + p1));
    TCert other(Pki->Issue("pol2", "/CN=Policy two", "polca", kLeaf + "\ncertificatePolicies=" + p2));
    TCert critical(Pki->Issue("pol3", "/CN=Policy crit", "polca", kLeaf + "\ncertificatePolicies=critical," + p1));
    TCert none(Pki->Issue("pol4", "/CN=Policy none", "polca", kLeaf));
    auto store = [&](const TPolicyList& Required, const TPolicyList& Accepted) {
        // The root and the CA carry no required policy: they enter first.
        auto s = std::make_unique<TX509TrustedCertificates>();
        EXPECT_EQ(Add(*s, Root, true), crcOK);
        EXPECT_EQ(Add(*s, ca), crcOK);
        s->SetRequiredPolicies(Required);
        s->SetAcceptedPolicies(Accepted);
        return s;
    };
    auto plain = store({}, {});
    EXPECT_EQ(Verify(*plain, good), crcOK);
    EXPECT_EQ(Verify(*plain, other), crcPolicyNotAccepted);  // not among the CA's policies
    EXPECT_EQ(Verify(*plain, none), crcOK);
    // The toolkit does not handle a critical certificatePolicies extension.
    EXPECT_EQ(Verify(*plain, critical), crcUnsupportedExtension);
    // The event has the last word on a certificate that carries policies.
    int told = 0;
    plain->OnCertPolicy = [&](TCustomX509TrustedCertificates*, TASN1Struct*, const TPolicyMappings&, bool& Accept) {
        ++told;
        EXPECT_TRUE(Accept);
        Accept = false;
    };
    EXPECT_EQ(Verify(*plain, good), crcPolicyNotAccepted);
    EXPECT_EQ(Verify(*plain, none), crcOK);
    EXPECT_EQ(told, 1);
    auto required = store({p1}, {});
    EXPECT_EQ(Verify(*required, good), crcOK);
    EXPECT_EQ(Verify(*required, none), crcPolicyNotAccepted);
    auto accepted = store({}, {p2});
    EXPECT_EQ(Verify(*accepted, good), crcPolicyNotAccepted);
    auto any = store({}, {kAnyPolicy});
    EXPECT_EQ(Verify(*any, good), crcOK);
}
