// Stored certificates as collection items: the summary of openssl-made
// certificates as openssl prints it, binding by position, by index and by
// fingerprint through a small stand-in store, and the value classes.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/x509/cms/CmsTestUtil.h"
#include "x509/CertificateCollection.h"
#include "x509/PkixCert.h"

using namespace asn1;
using namespace asn1test;
using namespace x509;
using namespace cmstest;

namespace {

// A store of decoded certificates, as the collection sees its owner.
class TStandInStore : public ICertificateCollectionOwner {
public:
    // Each stored node had a reference taken in Add; ASN1FreeAndNil frees it here and nulls the
    // slot.
    ~TStandInStore() override {
        for (TASN1Struct*& c : Certs_) ASN1FreeAndNil(c);
    }
    // Der is expected to decode to a node; the node gets a reference so it lives until the
    // destructor.
    void Add(const std::string& Der) {
        TASN1Struct* n = nullptr;
        ASN1DecodeDER(Der, n);
        n->AddRef();
        Certs_.push_back(n);
    }
    // Compares node pointers, not encodings, so only the very node handed out by Certs is found;
    // -1 when absent.
    int32_t IndexOfCert(TASN1Struct* Cert) override {
        for (size_t i = 0; i < Certs_.size(); ++i)
            if (Certs_[i] == Cert) return static_cast<int32_t>(i);
        return -1;
    }
    int32_t CertCount() override { return static_cast<int32_t>(Certs_.size()); }
    // Index must lie in 0 to CertCount() - 1.
    TASN1Struct* Certs(int32_t Index) override { return Certs_[static_cast<size_t>(Index)]; }
    // Set by the tests to make items hold their index and digest as pending values instead of
    // binding at once.
    bool LoadingFromForm() override { return Loading; }
    // CertificateFingerprint gives hex text (GetCertId matches the hex of openssl's MD5), so it is
    // turned into raw octets before comparing with Digest.
    int32_t IndexOfFingerprint(const std::string& Digest) override {
        for (size_t i = 0; i < Certs_.size(); ++i)
            if (Bin(CertificateFingerprint(Certs_[i]->ToDER())) == Digest) return static_cast<int32_t>(i);
        return -1;
    }
    // Counted so a test can see that a group change notifies the owner exactly once.
    void NotifyConsumers() override { ++Notified; }
    bool Loading = false;
    int32_t Notified = 0;
    std::vector<TASN1Struct*> Certs_;
};

class Collections : public TOpenSSLFixture {};

// Returns the line after the one holding Key, leading spaces removed, or empty if Key is absent;
// e.g. "Serial Number:\n    1a:2b\n" gives "1a:2b".
std::string OpenSSLLine(const std::string& Text, const std::string& Key) {
    size_t p = Text.find(Key);
    if (p == std::string::npos) return "";
    p = Text.find('\n', p) + 1;
    size_t e = Text.find('\n', p);
    std::string line = Text.substr(p, e - p);
    line.erase(0, line.find_first_not_of(' '));
    return line;
}

TEST_F(Collections, ItemsSummariseTheirCertificates) {
    TStandInStore store;
    store.Add(Files().Get("ec.der"));
    store.Add(Files().Get("signer.der"));
    TCertificateCollection coll(&store);
    // Items bind by position: the first added takes certificate 0, the second certificate 1.
    TCertificateItem* ec = coll.Add();
    TCertificateItem* rsa = coll.Add();
    EXPECT_EQ(ec->Cert(), store.Certs(0));
    EXPECT_EQ(ec->GetCertIndex(), 0);
    EXPECT_EQ(rsa->GetCertIndex(), 1);

    std::string text = RunCommand("openssl x509 -inform DER -noout -text -in " + Files().Path("ec.der"));
    std::string md5 = RunCommand("openssl dgst -md5 -binary " + Files().Path("ec.der"));
    EXPECT_EQ(ec->GetCertId(), Hex(md5));
    EXPECT_EQ(ec->Subject().Get_commonName(), u"item");
    EXPECT_EQ(ec->Subject().Get_organizationalUnitName(), u"Certs");
    EXPECT_EQ(ec->Issuer().Get_organizationName(), u"Maravel");
    // Common name, organization and organizational unit in that order, each quoted and followed by
    // a space.
    EXPECT_EQ(ec->DisplayName(), u"CN=\"item\" O=\"Maravel\" OU=\"Certs\" ");
    std::string serial = OpenSSLLine(text, "Serial Number:");
    // openssl prints the serial as lowercase hex pairs joined by colons; "0a:1f" becomes "0A 1F"
    // to match Serial.
    for (char& c : serial) c = c == ':' ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(ec->Serial(), serial);
    // Validity is kept in days, so a 30-day certificate differs by 30.0.
    EXPECT_NEAR(ec->Validity().GetNotAfter() - ec->Validity().GetNotBefore(), 30.0, 1e-6);
    EXPECT_EQ(ec->KeyUsage(), KeyUsageBit(keyAgreement));
    EXPECT_EQ(ec->PublicKeyAlg(), pkaECDH);
    EXPECT_EQ(ec->ExtKeyUsage().size(), 2u);
    EXPECT_FALSE(ec->BasicCA());
    EXPECT_EQ(ec->BasicPathLenConstraint(), -1);
    std::string ski = OpenSSLLine(text, "X509v3 Subject Key Identifier:");
    ski.erase(std::remove(ski.begin(), ski.end(), ':'), ski.end());
    EXPECT_EQ(ec->SubjectKeyIdentifier(), ski);

    EXPECT_EQ(rsa->PublicKeyAlg(), pkaRSA);
    EXPECT_TRUE(rsa->BasicCA());
    EXPECT_EQ(rsa->AuthorityKeyIdentifier(), rsa->SubjectKeyIdentifier());
    EXPECT_EQ(coll.ItemAttr(2, 1), u"cms signer");
    EXPECT_EQ(coll.ItemAttr(1, 1), u"1");
    EXPECT_STREQ(TCertificateCollection::AttrName(4), "organizationalUnitName");

    // Unbound: nothing is shown.
    rsa->SetCert(nullptr);
    EXPECT_EQ(rsa->GetCertIndex(), -1);
    EXPECT_EQ(rsa->GetCertId(), "");
    EXPECT_EQ(rsa->Subject().Get_commonName(), u"");
}

TEST_F(Collections, BindingByIndexAndByFingerprintWhileLoading) {
    TStandInStore store;
    // While loading the store holds no certificates yet, so items keep pending values instead of
    // binding.
    store.Loading = true;
    TCertificateCollection coll(&store);
    TCertificateItem* byIndex = coll.Add();       // position 0, remembered
    TCertificateItem* byDigest = coll.Add();
    TCertificateItem* byRawDigest = coll.Add();
    EXPECT_EQ(byIndex->Cert(), nullptr);
    // The item's position is kept as a pending index until the store is loaded.
    EXPECT_EQ(byIndex->PendingCertIndex(), 0);
    byIndex->SetCertIndex(1);
    std::string signerDigest = CertificateFingerprint(Files().Get("signer.der"));
    byDigest->SetCertId(signerDigest);
    // Both hex text and raw octets are accepted as a pending digest; the raw one reads back as hex
    // once resolved.
    byRawDigest->SetCertId(Bin(CertificateFingerprint(Files().Get("other.der"))));
    // Loaded: the certificates are there, the items resolve.
    store.Add(Files().Get("other.der"));
    store.Add(Files().Get("signer.der"));
    store.Loading = false;
    // Each item binds from its pending index or digest once the store holds certificates.
    for (int32_t i = 0; i < coll.Count(); ++i) coll.Items(i)->ResolveCertId();
    EXPECT_EQ(byIndex->GetCertIndex(), 1);
    EXPECT_EQ(byDigest->GetCertIndex(), 1);
    EXPECT_EQ(byRawDigest->GetCertIndex(), 0);
    EXPECT_EQ(byRawDigest->GetCertId(), CertificateFingerprint(Files().Get("other.der")));
    // Out of the loading, CertId is not written; GroupIndex notifies.
    byDigest->SetCertId("00");
    EXPECT_EQ(byDigest->GetCertId(), signerDigest);
    int32_t before = store.Notified;
    byIndex->SetGroupIndex(3);
    EXPECT_EQ(store.Notified, before + 1);
    // A copy of the collection binds the same certificates in the same groups.
    TCertificateCollection copy(&store);
    // Assign copies each item's binding and group index into the copy's own items.
    copy.Assign(coll);
    ASSERT_EQ(copy.Count(), 3);
    EXPECT_EQ(copy.Items(0)->GetCertIndex(), 1);
    EXPECT_EQ(copy.Items(0)->GetGroupIndex(), 3);
    EXPECT_EQ(copy.Items(2)->GetCertIndex(), 0);
}

TEST(CertificateValues, ReadOnlyValuesIgnoreTheirSetters) {
    struct TCounter : INameOwner {
        int32_t Count = 0;
        void NameChanged() override { ++Count; }
    } owner;
    TMPX501Name writable(&owner), readOnly(&owner, true);
    // Setting an empty name on an empty name is no change, so the owner is not notified.
    writable.Set_commonName(u"");
    EXPECT_EQ(owner.Count, 0);
    writable.Set_commonName(u"name");
    EXPECT_EQ(owner.Count, 1);
    // Tag 12 is the universal tag of UTF8String, the type the name is written in.
    EXPECT_EQ(writable.Name().commonName.Tag, 12);
    readOnly.Set_commonName(u"ignored");
    EXPECT_EQ(readOnly.Get_commonName(), u"");
    // Assign writes a read-only name anyway and notifies the owner.
    readOnly.Assign(writable);
    EXPECT_EQ(readOnly.Get_commonName(), u"name");
    EXPECT_EQ(owner.Count, 2);

    TDOR509Validity v, ro(true);
    v.SetNotBefore(1);
    v.SetNotAfter(2);
    ro.SetNotAfter(5);
    EXPECT_EQ(ro.GetNotAfter(), 0);
    ro.Assign(v);
    EXPECT_EQ(ro.GetNotAfter(), 2);
    // Assign also takes the source's writable state, so ro is no longer read-only.
    EXPECT_FALSE(ro.ReadOnly());
}

}  // namespace
