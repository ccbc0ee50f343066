// Stores sharing content: a consumer mirrors one group of its source and is
// refreshed when the source changes; clearing and removing certificates.
#include <gtest/gtest.h>

#include "tests/x509/store/StoreTestUtil.h"

using namespace x509;
using namespace storetest;

namespace {

const std::string kCA = "subjectKeyIdentifier=hash\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign";

class Share : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Pki = new TPki();
        if (!Pki->Ok) return;
        for (int i = 0; i < 4; ++i) {
            std::string n = "r" + std::to_string(i);
            Roots.emplace_back(Pki->Issue(n, "/CN=Share root " + std::to_string(i), n, kCA));
        }
    }
    static void TearDownTestSuite() {
        Roots.clear();
        delete Pki;
    }
    void SetUp() override {
        if (!Pki->Ok) GTEST_SKIP() << "no openssl";
    }
    // Source holds roots 0..2 with the groups given to its collection items.
    static void Fill(TX509TrustedCertificates& Source, std::vector<int32_t> Groups) {
        TCertStatusCode status;
        for (size_t i = 0; i < Groups.size(); ++i) {
            Source.AddCertificate(Roots[i], true, false, status);
            Source.CertList().Add()->SetGroupIndex(Groups[i]);
        }
    }
    static bool Holds(TX509TrustedCertificates& S, std::initializer_list<int> Which) {
        if (S.CertCount() != static_cast<int32_t>(Which.size())) return false;
        for (int i : Which)
            if (S.IndexOfCert(Roots[static_cast<size_t>(i)]) < 0) return false;
        return true;
    }
    static TPki* Pki;
    static std::vector<TCert> Roots;
};
TPki* Share::Pki = nullptr;
std::vector<TCert> Share::Roots;

}  // namespace

TEST_F(Share, ConsumerMirrorsItsGroup) {
    TX509TrustedCertificates source, consumer;
    Fill(source, {1, 2, 1});
    consumer.SetGroupIndex(1);
    consumer.SetCertSource(&source);
    EXPECT_EQ(consumer.CertSource(), &source);
    EXPECT_TRUE(Holds(consumer, {0, 2}));
    consumer.SetGroupIndex(2);
    EXPECT_TRUE(Holds(consumer, {1}));
    consumer.SetGroupIndex(-1);
    EXPECT_EQ(consumer.CertCount(), 0);
    EXPECT_EQ(consumer.GroupIndex(), -1);

    // A certificate added to the source reaches the consumer once an item gives it the group.
    consumer.SetGroupIndex(2);
    TCertStatusCode status;
    source.AddCertificate(Roots[3], true, false, status);
    EXPECT_TRUE(Holds(consumer, {1}));
    source.CertList().Add()->SetGroupIndex(2);
    EXPECT_TRUE(Holds(consumer, {1, 3}));

    // Changes travel down a chain of stores; an item whose certificate left
    // its store passes nothing on.
    TX509TrustedCertificates second;
    second.SetGroupIndex(0);
    consumer.CertList().Add()->SetGroupIndex(0);  // the item of the consumer's first certificate
    second.SetCertSource(&consumer);
    EXPECT_TRUE(Holds(second, {1}));
    source.CertList().Items(1)->SetGroupIndex(1);
    EXPECT_TRUE(Holds(consumer, {3}));
    EXPECT_EQ(second.CertCount(), 0);
    source.CertList().Items(1)->SetGroupIndex(2);
    EXPECT_TRUE(Holds(consumer, {1, 3}));
    EXPECT_TRUE(Holds(second, {1}));
}

TEST_F(Share, SourcesThatWouldCloseACycleAreRefused) {
    TX509TrustedCertificates a, b, c;
    a.SetCertSource(&a);
    EXPECT_EQ(a.CertSource(), nullptr);
    b.SetGroupIndex(0);
    c.SetGroupIndex(0);
    b.SetCertSource(&a);
    c.SetCertSource(&b);
    a.SetCertSource(&b);  // b is a's consumer
    EXPECT_EQ(a.CertSource(), nullptr);
    a.SetCertSource(&c);  // c is a's consumer two levels down
    EXPECT_EQ(a.CertSource(), nullptr);
    EXPECT_TRUE(a.HasConsumer(&c));
    EXPECT_FALSE(c.HasConsumer(&a));
    EXPECT_EQ(b.CertSource(), &a);
    EXPECT_EQ(a.Consumers().size(), 1u);
    // Moving b to another source leaves a's consumer list.
    b.SetCertSource(&c);  // c is b's consumer: refused, b leaves a
    EXPECT_EQ(b.CertSource(), nullptr);
    EXPECT_TRUE(a.Consumers().empty());
}

TEST_F(Share, StoresGoingAwayAreForgotten) {
    auto source = std::make_unique<TX509TrustedCertificates>();
    auto consumer = std::make_unique<TX509TrustedCertificates>();
    TX509TrustedCertificates front;
    Fill(*source, {0});
    consumer->SetGroupIndex(0);
    consumer->SetCertSource(source.get());
    front.SetTrustedCACertificates(source.get());
    source.reset();
    EXPECT_EQ(consumer->CertSource(), nullptr);
    EXPECT_EQ(front.TrustedCACertificates(), nullptr);
    EXPECT_EQ(consumer->CertCount(), 1);  // the content stays
    // A consumer going first leaves its source's list.
    TX509TrustedCertificates other;
    consumer->SetCertSource(&other);
    consumer.reset();
    EXPECT_TRUE(other.Consumers().empty());
}

TEST_F(Share, RemoveAndClear) {
    TX509TrustedCertificates s;
    Fill(s, {0, 0, 0});
    s.SetModified(false);
    EXPECT_TRUE(s.RemoveCertificate(Roots[1]));
    EXPECT_TRUE(s.Modified());
    EXPECT_FALSE(s.RemoveCertificate(Roots[1]));
    EXPECT_EQ(s.CertCount(), 2);
    EXPECT_EQ(s.IndexOfCert(Roots[0]), 0);
    EXPECT_EQ(s.IndexOfCert(Roots[2]), 1);
    EXPECT_EQ(s.IndexOfFingerprint(asn1test::Bin(CertificateFingerprint(Roots[2].Node->ToDER()))), 1);
    // A stored slot can be removed by itself.
    EXPECT_TRUE(s.RemoveCertificate(s.Certs(1)));
    EXPECT_EQ(s.CertCount(), 1);
    // The key identifier of a removed certificate is free again.
    TCertStatusCode status;
    EXPECT_EQ(s.AddCertificate(Roots[2], true, false, status), 1);
    EXPECT_EQ(status, crcOK);

    s.SetGroupIndex(3);
    s.Clear();
    EXPECT_EQ(s.CertCount(), 0);
    EXPECT_EQ(s.CRLCount(), 0);
    EXPECT_FALSE(s.Modified());
    EXPECT_EQ(s.GroupIndex(), -1);
    EXPECT_EQ(s.IndexOfCert(Roots[0]), -1);
    EXPECT_EQ(s.AddCertificate(Roots[0], true, false, status), 0);
}
