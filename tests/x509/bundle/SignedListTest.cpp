// The signed certificate-list file: saved with our key, loaded back; a list
// whose signature fails, or that does not decode, leaves the store as it was.
#include <gtest/gtest.h>

#include <memory>

#include "platform/Stream.h"
#include "pubkey/MpIFKeys.h"
#include "tests/x509/store/StoreTestUtil.h"
#include "x509/PkixSigned.h"

using namespace x509;
using namespace storetest;

namespace {

constexpr const char* kCA = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign";

// One of our RSA keys and a self-signed certificate of it made by openssl.
struct TSigner {
    std::unique_ptr<TCertificate> Holder = std::make_unique<TCertificate>();
    pubkey::IMPPrivateKeyRef Key;
    TCert Cert;
    TSigner(TPki& Pki, const std::string& Name) {
        Key = pubkey::IMPPrivateKeyRef(
            pubkey::TMPIFPrivateKey::CreateNew(pubkey::rsaEncryptionOID, 1024, true, Holder.get(), crypto::haSHA256)
                .Get());
        asn1::TASN1Struct* pkcs1 = nullptr;
        if (!dynamic_cast<pubkey::TMPIFPrivateKey*>(Key.Get())->ExportRSAPrivateKey(pkcs1, false)) return;
        WriteFile(Pki.Path(Name + ".der"), pkcs1->ToDER());
        asn1::ASN1FreeAndNil(pkcs1);
        Pki.Run("openssl rsa -inform DER -in " + Pki.Path(Name + ".der") + " -out " + Pki.Path(Name + ".key"));
        Pki.Run("openssl req -x509 -new -key " + Pki.Path(Name + ".key") + " -subj /CN=" + Name +
                " -days 30 -config " + Pki.Path("ca.cnf") + " -out " + Pki.Path(Name + ".pem"));
        Cert = TCert(Pki.Der(Name));
    }
};

class SignedList : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Pki.Ok) GTEST_SKIP() << "openssl is not installed";
        Pki.Issue("root", "/CN=List Root", "root", kCA);
        Pki.Issue("inter", "/CN=List Intermediate", "root", kCA);
        TCertStatusCode status;
        ASSERT_GE(Source.AddCertificate(TCert(Pki.Der("root")), true, false, status), 0);
        ASSERT_GE(Source.AddCertificate(TCert(Pki.Der("inter")), false, false, status), 0);
        Source.SetRequiredPolicies({"1.2.3.4"});
        Source.SetAcceptedPolicies({"1.2.3.5", "1.2.3.6"});
    }

    static std::string Save(TX509TrustedCertificates& Store, TASN1Struct* Cert, pubkey::IMPPrivateKey* Key) {
        platform::TMemoryStream s;
        EXPECT_TRUE(Store.SaveSCLStream(s, Cert, Key));
        return s.DataString();
    }
    static void Load(TX509TrustedCertificates& Store, const std::string& Bytes) {
        platform::TMemoryStream s;
        s.SetDataString(Bytes);
        Store.LoadSCLStream(s);
    }

    TPki Pki;
    TX509TrustedCertificates Source;
};

TEST_F(SignedList, SavedListLoadsBack) {
    TSigner signer(Pki, "signer");
    ASSERT_TRUE(signer.Cert.Node);
    const std::string bytes = Save(Source, signer.Cert, signer.Key.Get());
    EXPECT_FALSE(Source.Modified());

    TX509TrustedCertificates store;
    Load(store, bytes);
    EXPECT_EQ(store.CertCount(), 2);
    EXPECT_GE(store.IndexOfCert(TCert(Pki.Der("inter"))), 0);
    EXPECT_EQ(store.RequiredPolicies(), (TPolicyList{"1.2.3.4"}));
    EXPECT_EQ(store.AcceptedPolicies(), (TPolicyList{"1.2.3.5", "1.2.3.6"}));
    ASSERT_NE(store.SignerCertificate(), nullptr);
    EXPECT_EQ(store.SignerCertificate()->ToDER(), Pki.Der("signer"));
    EXPECT_FALSE(store.Modified());
    // The loaded store verifies as the saved one did.
    store.SetRequiredPolicies({});
    store.SetAcceptedPolicies({});
    Pki.Issue("leaf", "/CN=list.test", "inter", "basicConstraints=CA:FALSE");
    TCertStatusCode status;
    EXPECT_GE(store.AddCertificate(TCert(Pki.Der("leaf")), false, false, status), 0);
    EXPECT_EQ(status, crcOK);
}

TEST_F(SignedList, AListThatFailsLeavesTheStoreAsItWas) {
    TSigner signer(Pki, "signer"), other(Pki, "other");
    ASSERT_TRUE(signer.Cert.Node && other.Cert.Node);
    const std::string good = Save(Source, signer.Cert, signer.Key.Get());
    // Signed by a key other than that of the signer field.
    const std::string foreign = Save(Source, signer.Cert, other.Key.Get());
    // A certificate's octets changed after signing.
    std::string altered = good;
    const std::string inter = Pki.Der("inter");
    const size_t at = altered.find(inter);
    ASSERT_NE(at, std::string::npos);
    altered[at + inter.size() - 40] ^= 0x01;
    // The signature's own octets changed.
    std::string badSignature = good;
    badSignature[badSignature.size() - 5] ^= 0x01;
    const struct {
        const char* Name;
        std::string Bytes;
        const char* Message;
    } cases[] = {
        {"foreign key", foreign, "No valid signature"},
        {"altered certificate", altered, "No valid signature"},
        {"altered signature", badSignature, "No valid signature"},
        {"truncated", good.substr(0, good.size() - 7), "Invalid format"},
        {"empty", "", "Invalid format"},
        {"a certificate", Pki.Der("root"), "Invalid format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TX509TrustedCertificates store;
        Load(store, good);
        store.SetRequiredPolicies({"9.9"});
        const std::string before = store.StoreNode()->ToDER();
        try {
            Load(store, c.Bytes);
            ADD_FAILURE() << "loaded";
        } catch (const platform::Exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
        }
        EXPECT_EQ(store.StoreNode()->ToDER(), before);
        EXPECT_EQ(store.CertCount(), 2);
        EXPECT_GE(store.IndexOfCert(TCert(Pki.Der("inter"))), 0);
        EXPECT_EQ(store.RequiredPolicies(), (TPolicyList{"9.9"}));
    }
}

}  // namespace
