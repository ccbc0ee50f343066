// The signed certificate-list file: saved with our key, loaded back; a list
// whose signature fails, or that does not decode, leaves the store as it was.
// The list's sources: a resource file, a file name, a source store.
#include <gtest/gtest.h>

#include <memory>

#include "platform/Stream.h"
#include "pubkey/MpIFKeys.h"
#include "tests/x509/store/StoreTestUtil.h"
#include "x509/PkixSigned.h"
#include "x509/ResourceFile.h"

using namespace x509;
using namespace storetest;

namespace {

// Extensions in openssl config syntax for Pki.Issue: a critical basicConstraints with CA:TRUE and
// a critical keyUsage allowing certificate and revocation-list signing, so root, inter and other
// can sign what chains below them.
constexpr const char* kCA = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign";

// One of our RSA keys and a self-signed certificate of it made by openssl.
struct TSigner {
    // Members are destroyed in reverse order, so Holder, passed to CreateNew below, is the last to
    // go and outlives both Key and Cert.
    std::unique_ptr<TCertificate> Holder = std::make_unique<TCertificate>();
    pubkey::IMPPrivateKeyRef Key;
    TCert Cert;
    TSigner(TPki& Pki, const std::string& Name) {
        Key = pubkey::IMPPrivateKeyRef(
            pubkey::TMPIFPrivateKey::CreateNew(pubkey::rsaEncryptionOID, 1024, true, Holder.get(), crypto::haSHA256)
                .Get());
        asn1::TASN1Struct* pkcs1 = nullptr;
        // The key is exported as PKCS#1 DER for openssl to read; if the export fails the
        // constructor returns with Cert left empty, which every test catches with ASSERT_TRUE on
        // Cert.Node before using the signer.
        if (!dynamic_cast<pubkey::TMPIFPrivateKey*>(Key.Get())->ExportRSAPrivateKey(pkcs1, false)) return;
        WriteFile(Pki.Path(Name + ".der"), pkcs1->ToDER());
        asn1::ASN1FreeAndNil(pkcs1);
        // openssl rsa turns the DER key into a PEM key file, the form the req command below takes
        // with -key.
        Pki.Run("openssl rsa -inform DER -in " + Pki.Path(Name + ".der") + " -out " + Pki.Path(Name + ".key"));
        // A self-signed certificate for that key, subject CN=Name, valid for 30 days, with ca.cnf
        // as the openssl config.
        Pki.Run("openssl req -x509 -new -key " + Pki.Path(Name + ".key") + " -subj /CN=" + Name +
                " -days 30 -config " + Pki.Path("ca.cnf") + " -out " + Pki.Path(Name + ".pem"));
        Cert = TCert(Pki.Der(Name));
    }
};

class SignedList : public ::testing::Test {
protected:
    void SetUp() override {
        // Pki.Ok is false when openssl cannot be run; every test here builds its certificates with
        // it, so the whole fixture is skipped.
        if (!Pki.Ok) GTEST_SKIP() << "openssl is not installed";
        // root names itself as issuer, so it is a self-signed root for inter to chain to.
        Pki.Issue("root", "/CN=List Root", "root", kCA);
        Pki.Issue("inter", "/CN=List Intermediate", "root", kCA);
        TCertStatusCode status;
        // AddCertificate returns the index of the stored certificate, negative on failure; root
        // goes in with the first flag set and inter without, and both stay in Source with the two
        // policy lists for each test to save.
        ASSERT_GE(Source.AddCertificate(TCert(Pki.Der("root")), true, false, status), 0);
        ASSERT_GE(Source.AddCertificate(TCert(Pki.Der("inter")), false, false, status), 0);
        Source.SetRequiredPolicies({"1.2.3.4"});
        Source.SetAcceptedPolicies({"1.2.3.5", "1.2.3.6"});
    }

    // SaveSCLStream writes the store's list signed by Key with Cert as signer certificate; a
    // failed save fails the test, but whatever the stream holds is still returned.
    static std::string Save(TX509TrustedCertificates& Store, TASN1Struct* Cert, pubkey::IMPPrivateKey* Key) {
        platform::TMemoryStream s;
        EXPECT_TRUE(Store.SaveSCLStream(s, Cert, Key));
        return s.DataString();
    }
    // Nothing is caught here: a list that fails to load raises out of Load to the caller, which
    // the failure test relies on.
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
    // Saving leaves the source store's modified flag clear.
    EXPECT_FALSE(Source.Modified());

    TX509TrustedCertificates store;
    Load(store, bytes);
    EXPECT_EQ(store.CertCount(), 2);
    EXPECT_GE(store.IndexOfCert(TCert(Pki.Der("inter"))), 0);
    EXPECT_EQ(store.RequiredPolicies(), (TPolicyList{"1.2.3.4"}));
    EXPECT_EQ(store.AcceptedPolicies(), (TPolicyList{"1.2.3.5", "1.2.3.6"}));
    ASSERT_NE(store.SignerCertificate(), nullptr);
    // The signer certificate travels inside the list and comes back octet for octet.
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
    // The intermediate's DER appears verbatim inside the saved list, so its offset locates those
    // octets.
    const size_t at = altered.find(inter);
    ASSERT_NE(at, std::string::npos);
    // One bit is flipped 40 octets before the end of that encoding, inside the signed content;
    // every length stays the same, so the list still decodes and the load fails on the signature
    // rather than on the format.
    altered[at + inter.size() - 40] ^= 0x01;
    // The signature's own octets changed.
    std::string badSignature = good;
    // A single flipped bit keeps all lengths intact, so this case reaches signature checking and
    // is refused as "No valid signature", unlike the truncated and empty cases, which fail to
    // decode.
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
    // Each case starts from a store loaded with the good list and then changed to require policy
    // 9.9, so before differs from any saved list and the comparison proves a failed load neither
    // replaced the list nor merged part of it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TX509TrustedCertificates store;
        Load(store, good);
        store.SetRequiredPolicies({"9.9"});
        const std::string before = store.StoreNode()->ToDER();
        try {
            Load(store, c.Bytes);
            // Reached only when the bad list loaded without raising.
            ADD_FAILURE() << "loaded";
        } catch (const platform::Exception& e) {
            // Only a substring is matched, so "No valid signature" may sit inside a longer
            // message.
            EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
        }
        EXPECT_EQ(store.StoreNode()->ToDER(), before);
        EXPECT_EQ(store.CertCount(), 2);
        EXPECT_GE(store.IndexOfCert(TCert(Pki.Der("inter"))), 0);
        EXPECT_EQ(store.RequiredPolicies(), (TPolicyList{"9.9"}));
    }
}

// A resource file holding Bytes, as the form would bring it.
void Fill(TResourceFile& File, const std::string& Bytes) {
    platform::TMemoryStream form;
    form.SetDataString(Bytes);
    File.ReadImage(form);
}

TEST_F(SignedList, ResourceFileIsLoadedAtOnceOnEveryLoadAndLetGoOf) {
    TSigner signer(Pki, "signer");
    ASSERT_TRUE(signer.Cert.Node);
    const std::string two = Save(Source, signer.Cert, signer.Key.Get());
    // other names itself as issuer, a third root, so the three-certificate list differs from the
    // two-certificate one in count.
    Pki.Issue("other", "/CN=List Other", "other", kCA);
    TX509TrustedCertificates three;
    TCertStatusCode status;
    for (const char* name : {"root", "inter", "other"})
        ASSERT_GE(three.AddCertificate(TCert(Pki.Der(name)), true, false, status), 0);
    // Both lists are signed by the same signer, so switching between them changes only their
    // contents.
    const std::string threeBytes = Save(three, signer.Cert, signer.Key.Get());

    TX509TrustedCertificates source, store;
    store.SetGroupIndex(0);
    store.SetCertSource(&source);
    ASSERT_EQ(store.CertSource(), &source);
    WriteFile(Pki.Path("named.scl"), two);
    // Setting a file name loads that file at once; the resource file set next must then clear the
    // name.
    store.SetSCLFileName(Pki.Path("named.scl"));

    auto file = std::make_unique<TResourceFile>();
    Fill(*file, two);
    // Attaching the resource file loads its list at once and drops both the file name and the cert
    // source, which the next checks confirm.
    store.SetSCLFile(file.get());
    EXPECT_EQ(store.SCLFile(), file.get());
    EXPECT_EQ(store.SCLFileName(), "");  // the sources exclude each other
    EXPECT_EQ(store.CertSource(), nullptr);
    EXPECT_EQ(store.CertCount(), 2);

    // A new load of the component's data reloads the list.
    Fill(*file, threeBytes);
    // NotifyLoad makes the attached store reread the file's new contents, three certificates now.
    file->NotifyLoad();
    EXPECT_EQ(store.CertCount(), 3);

    // A bad list raises and leaves the store as it was.
    std::string bad = threeBytes;
    bad[bad.size() - 3] ^= 0x01;
    Fill(*file, bad);
    const std::string before = store.StoreNode()->ToDER();
    // The snapshot was taken before the notification, and the failed reload must leave it
    // untouched.
    EXPECT_THROW(file->NotifyLoad(), platform::Exception);
    EXPECT_EQ(store.StoreNode()->ToDER(), before);
    TResourceFile badFile;
    Fill(badFile, bad);
    // A failing SetSCLFile keeps the previous file attached as well as the store's contents.
    EXPECT_THROW(store.SetSCLFile(&badFile), platform::Exception);
    EXPECT_EQ(store.SCLFile(), file.get());
    EXPECT_EQ(store.StoreNode()->ToDER(), before);

    // Detached: later loads no longer reach the store, which keeps its list.
    store.SetSCLFile(nullptr);
    EXPECT_EQ(store.SCLFile(), nullptr);
    Fill(*file, two);
    // With nothing attached, this load leaves the count at three.
    file->NotifyLoad();
    EXPECT_EQ(store.CertCount(), 3);

    // A component that goes away is let go of.
    store.SetSCLFile(file.get());
    EXPECT_EQ(store.CertCount(), 2);
    // Destroying the resource file clears the store's pointer to it, so SCLFile never refers to a
    // destroyed file.
    file.reset();
    EXPECT_EQ(store.SCLFile(), nullptr);

    // A file name in turn lets go of the resource file; a bad one raises
    // and keeps everything.
    TResourceFile again;
    Fill(again, threeBytes);
    store.SetSCLFile(&again);
    WriteFile(Pki.Path("bad.scl"), bad);
    // The bad file raises; the name is not kept, the resource file stays attached and three
    // certificates remain.
    EXPECT_THROW(store.SetSCLFileName(Pki.Path("bad.scl")), platform::Exception);
    EXPECT_EQ(store.SCLFileName(), "");
    EXPECT_EQ(store.SCLFile(), &again);
    EXPECT_EQ(store.CertCount(), 3);
    // A good name replaces the resource file and loads the two-certificate list.
    store.SetSCLFileName(Pki.Path("named.scl"));
    EXPECT_EQ(store.SCLFileName(), Pki.Path("named.scl"));
    EXPECT_EQ(store.SCLFile(), nullptr);
    EXPECT_EQ(store.CertCount(), 2);
}

TEST_F(SignedList, LoadedFromAFormTakesTheFileNameThenTheResourceFile) {
    TSigner signer(Pki, "signer");
    ASSERT_TRUE(signer.Cert.Node);
    const std::string two = Save(Source, signer.Cert, signer.Key.Get());
    WriteFile(Pki.Path("named.scl"), two);
    TX509TrustedCertificates one;
    TCertStatusCode status;
    ASSERT_GE(one.AddCertificate(TCert(Pki.Der("root")), true, false, status), 0);
    const std::string oneBytes = Save(one, signer.Cert, signer.Key.Get());
    TResourceFile file;
    Fill(file, oneBytes);

    const struct {
        const char* Name;
        bool WithName, WithFile;
        int Count;
    } cases[] = {
        {"both: the name wins", true, true, 2},
        {"resource file alone", false, true, 1},
        {"neither", false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TX509TrustedCertificates store;
        // Between BeginLoading and Loaded the setters only record their sources; Loaded then reads
        // one of them, the file name first.
        store.BeginLoading();
        if (c.WithFile) store.SetSCLFile(&file);
        if (c.WithName) store.SetSCLFileName(Pki.Path("named.scl"));
        EXPECT_EQ(store.CertCount(), 0);  // nothing is read while the form is
        store.Loaded();
        EXPECT_EQ(store.CertCount(), c.Count);
        // The two-certificate list from Source carries one required policy and the one-certificate
        // list none, so a size of one shows the named list alone supplied the policies.
        EXPECT_EQ(store.RequiredPolicies().size(), c.Count == 2 ? 1u : 0u);  // read once
    }
}

}  // namespace
