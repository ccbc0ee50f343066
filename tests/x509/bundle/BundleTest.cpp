// PKCS#7 certificate bags and TLS certificate lists in and out of the
// trusted store: bags made by openssl load here, ours load in openssl, and
// hostile bags change nothing.
#include <gtest/gtest.h>

#include <thread>

#include "platform/Stream.h"
#include "tests/x509/store/StoreTestUtil.h"
#include "crypto/MpYarrow.h"
#include "x509/Cms.h"

// Registers the random, CMS and certificate-store startups that the tests below use.
void MaravelTestStartup(platform::TStartupList& list) {
    crypto::RegisterRandomStartup(list);
    x509::RegisterCmsStartup(list);
    x509::RegisterCertStoreStartup(list);
}

using namespace x509;
using namespace storetest;

namespace {

constexpr const char* kCA = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign";
constexpr const char* kLeaf = "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth";

class Bundle : public ::testing::Test {
protected:
    // One PKI is shared by the suite: a root, an intermediate signed by the root, and a leaf
    // signed by the intermediate. crl2pkcs7 turns all three into a certificates-only bag in both
    // DER and PEM. When Ok is false, nothing is issued and SetUp skips every test.
    static void SetUpTestSuite() {
        Pki = new TPki();
        if (!Pki->Ok) return;
        Pki->Issue("root", "/CN=Bundle Root", "root", kCA);
        Pki->Issue("inter", "/CN=Bundle Intermediate", "root", kCA);
        Pki->Issue("leaf", "/CN=bundle.test", "inter", kLeaf);
        Pki->Bundle("chain.pem", {"root", "inter", "leaf"});
        Pki->Run("openssl crl2pkcs7 -nocrl -certfile " + Pki->Path("chain.pem") + " -outform DER -out " +
                 Pki->Path("chain.p7b"));
        Pki->Run("openssl crl2pkcs7 -nocrl -certfile " + Pki->Path("chain.pem") + " -out " +
                 Pki->Path("chain.p7b.pem"));
    }
    static void TearDownTestSuite() {
        delete Pki;
        Pki = nullptr;
    }
    void SetUp() override {
        if (!Pki->Ok) GTEST_SKIP() << "openssl is not installed";
    }

    static std::string File(const std::string& Name) { return ReadFile(Pki->Path(Name)); }

    // Wraps the bytes in a memory stream. ExplicitTrust decides whether certificates are stored
    // without chaining to a stored root, and Statuses receives the result bits.
    static bool Import(TX509TrustedCertificates& Store, const std::string& Bytes, bool ExplicitTrust,
                       TCertStatusCodes& Statuses) {
        platform::TMemoryStream s;
        s.SetDataString(Bytes);
        return Store.ImportPKCS7Stream(s, ExplicitTrust, false, Statuses);
    }

    static TPki* Pki;
};
TPki* Bundle::Pki = nullptr;

// Checks a single status bit in a set.
bool Has(TCertStatusCodes Set, TCertStatusCode Code) { return (Set & CertStatusBit(Code)) != 0; }

// The PEM text without its armour lines.
std::string Bare(const std::string& Pem) {
    std::string out;
    size_t pos = 0;
    // Keeps each line not starting with "-----" and ends it with a newline. A final newline in Pem
    // adds no empty line, because the loop stops once pos reaches the end.
    while (pos < Pem.size()) {
        size_t end = Pem.find('\n', pos);
        if (end == std::string::npos) end = Pem.size();
        std::string line = Pem.substr(pos, end - pos);
        if (line.rfind("-----", 0) != 0) out += line + "\n";
        pos = end + 1;
    }
    return out;
}

TEST_F(Bundle, EveryFormOpenSSLWritesIsImported) {
    Pki->Bundle("cas.pem", {"root", "inter"});
    // Signed CMS and S/MIME messages carry the certificates inside SignedData next to the
    // signature and content. The import has to pick up all three from there.
    Pki->Run("openssl cms -sign -nodetach -binary -in " + Pki->Path("chain.pem") + " -signer " +
             Pki->Path("leaf.pem") + " -inkey " + Pki->KeyOf["leaf"] + " -certfile " + Pki->Path("cas.pem") +
             " -outform DER -out " + Pki->Path("signed.cms"));
    Pki->Run("openssl smime -sign -nodetach -binary -in " + Pki->Path("chain.pem") + " -signer " +
             Pki->Path("leaf.pem") + " -inkey " + Pki->KeyOf["leaf"] + " -certfile " + Pki->Path("cas.pem") +
             " -outform PEM -out " + Pki->Path("signed.smime"));
    const struct {
        const char* Name;
        std::string Bytes;
    } cases[] = {
        {"DER", File("chain.p7b")},
        {"armoured Base64", File("chain.p7b.pem")},
        {"bare Base64", Bare(File("chain.p7b.pem"))},
        {"cms -sign", File("signed.cms")},
        {"smime -sign", File("signed.smime")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TX509TrustedCertificates store;
        // Seeded with all bits set, so the equality below proves the import sets exactly the OK
        // bit rather than adding to what was there.
        TCertStatusCodes statuses = 0xFFFF;
        ASSERT_TRUE(Import(store, c.Bytes, true, statuses));
        EXPECT_EQ(store.CertCount(), 3);
        EXPECT_EQ(statuses, CertStatusBit(crcOK));
        EXPECT_GE(store.IndexOfCert(TCert(Pki->Der("leaf"))), 0);
    }
}

TEST_F(Bundle, WithoutExplicitTrustOnlyWhatChainsToAStoredRootIsAdded) {
    // Nothing trusted: the root is never stored, so neither is the rest.
    TX509TrustedCertificates empty;
    TCertStatusCodes statuses = 0;
    // The call still returns true with nothing stored; the reason shows only in the status bits.
    ASSERT_TRUE(Import(empty, File("chain.p7b"), false, statuses));
    EXPECT_EQ(empty.CertCount(), 0);
    EXPECT_TRUE(Has(statuses, crcCANotTrusted));

    // The root trusted first: the bag's issuers are put before what they
    // issued, whatever order the bag has.
    Pki->Bundle("reverse.pem", {"leaf", "inter", "root"});
    Pki->Run("openssl crl2pkcs7 -nocrl -certfile " + Pki->Path("reverse.pem") + " -outform DER -out " +
             Pki->Path("reverse.p7b"));
    // The same result from both orders shows that issuers are added before what they issued.
    for (const char* bag : {"chain.p7b", "reverse.p7b"}) {
        SCOPED_TRACE(bag);
        TX509TrustedCertificates store;
        TCertStatusCode status;
        ASSERT_GE(store.AddCertificate(TCert(Pki->Der("root")), true, false, status), 0);
        // statuses is reused from above, yet must end as exactly the OK bit.
        ASSERT_TRUE(Import(store, File(bag), false, statuses));
        EXPECT_EQ(store.CertCount(), 3);
        EXPECT_EQ(statuses, CertStatusBit(crcOK));
    }
}

TEST_F(Bundle, HostileBagsAreRefusedAndChangeNothing) {
    const std::string der = File("chain.p7b");
    Pki->Run("openssl cms -encrypt -binary -in " + Pki->Path("chain.pem") + " -outform DER -out " +
             Pki->Path("enveloped.cms") + " " + Pki->Path("leaf.pem"));
    Pki->Run("openssl cms -data_create -binary -in " + Pki->Path("chain.pem") + " -outform DER -out " +
             Pki->Path("data.cms"));
    std::string lyingLength = der;
    // Index 3 is the low octet of the outer length, given the two-octet long form that a bag of
    // this size has.
    lyingLength[3] = static_cast<char>(lyingLength[3] + 1);  // the outer length one more than there is
    std::string wrongOid = der;
    // Finds the content-type OID octets. Overwriting the last one changes the declared type while
    // every length stays valid.
    const size_t oid = wrongOid.find(std::string("\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02", 9));
    ASSERT_NE(oid, std::string::npos);
    wrongOid[oid + 8] = 0x03;  // envelopedData
    const struct {
        const char* Name;
        std::string Bytes;
    } cases[] = {
        {"empty", ""},
        {"truncated", der.substr(0, der.size() / 2)},
        {"one octet short", der.substr(0, der.size() - 1)},
        {"lying length", lyingLength},
        {"trailing octets", der + std::string(4, '\0')},
        {"enveloped data", File("enveloped.cms")},
        {"plain data", File("data.cms")},
        {"content type changed", wrongOid},
        {"a certificate, not a bag", Pki->Der("leaf")},
        {"text that is not Base64", "hello, world"},
        {"oversized", std::string(17 << 20, 'A')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TX509TrustedCertificates store;
        TCertStatusCodes statuses = 0;
        EXPECT_FALSE(Import(store, c.Bytes, true, statuses));
        EXPECT_EQ(store.CertCount(), 0);
        // Modified staying false shows that a refused bag leaves the store untouched.
        EXPECT_FALSE(store.Modified());
    }
}

TEST_F(Bundle, ExportedChainsLoadInOpenSSL) {
    TX509TrustedCertificates store;
    TCertStatusCodes statuses = 0;
    ASSERT_TRUE(Import(store, File("chain.p7b"), true, statuses));
    const int32_t leaf = store.IndexOfCert(TCert(Pki->Der("leaf")));
    const struct {
        bool IncludeRoot, Sort;
        int Count;
    } cases[] = {{true, false, 3}, {false, false, 2}, {true, true, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "root " << c.IncludeRoot << " sort " << c.Sort);
        TASN1NodeRef bag;
        const int32_t length = store.ExportPKCS7Chain(bag, leaf, c.IncludeRoot, c.Sort);
        const std::string out = bag->ToDER();
        // The returned length must match the DER that the node serialises to.
        EXPECT_EQ(length, static_cast<int32_t>(out.size()));
        WriteFile(Pki->Path("out.p7b"), out);
        bool ok = false;
        const std::string text =
            RunCommand("openssl pkcs7 -inform DER -in " + Pki->Path("out.p7b") + " -print_certs -noout", &ok);
        ASSERT_TRUE(ok);
        int subjects = 0;
        // Counts every "subject=" in the output. The ++p moves the search past each match.
        for (size_t p = 0; (p = text.find("subject=", p)) != std::string::npos; ++p) ++subjects;
        EXPECT_EQ(subjects, c.Count);
        EXPECT_NE(text.find("bundle.test"), std::string::npos);
        // The root's subject may appear only when the root was asked for.
        EXPECT_EQ(text.find("subject=CN = Bundle Root") != std::string::npos, c.IncludeRoot);
        // And back in here.
        TX509TrustedCertificates again;
        // Re-importing what was exported must give back the same number of certificates.
        ASSERT_TRUE(Import(again, out, true, statuses));
        EXPECT_EQ(again.CertCount(), c.Count);
    }

    // Without a stored issuer the certificate goes alone.
    TX509TrustedCertificates lone;
    TCertStatusCode status;
    const int32_t index = lone.AddCertificate(TCert(Pki->Der("leaf")), true, false, status);
    TASN1NodeRef bag;
    // The leaf's issuer is absent from this store, so the exported bag holds one certificate.
    lone.ExportPKCS7Chain(bag, index, false, false);
    TX509TrustedCertificates again;
    ASSERT_TRUE(Import(again, bag->ToDER(), true, statuses));
    EXPECT_EQ(again.CertCount(), 1);
}

// The program's own bag trusts the stand-in's server chain.
TEST_F(Bundle, ServiceBagValidatesTheStandinServerChain) {
    // MARAVEL_SOURCE_DIR is a compile-time macro naming the source tree.
    const std::string dir = std::string(MARAVEL_SOURCE_DIR) + "/data/standin/";
    TX509TrustedCertificates store;
    TCertStatusCodes statuses = 0;
    ASSERT_TRUE(store.ImportPKCS7File(dir + "service-certificates.p7b", true, false, statuses));
    EXPECT_EQ(store.CertCount(), 3);
    EXPECT_EQ(statuses, CertStatusBit(crcOK));

    // Only the bag's root trusted: the chain the server sends is verified against it.
    const std::vector<std::string> chain = PemBlocks(ReadFile(dir + "server-chain.pem"), "CERTIFICATE");
    ASSERT_EQ(chain.size(), 2u);
    TX509TrustedCertificates rootOnly;
    TCertStatusCode status;
    ASSERT_GE(rootOnly.AddCertificate(TCert(PemBlocks(ReadFile(dir + "root-ca.pem"), "CERTIFICATE").front()), true,
                                      false, status),
              0);
    std::string body;
    // Builds a TLS certificate list: each entry gets a three-octet big-endian length, e.g. 1200
    // octets gives 00 04 B0.
    for (const std::string& der : chain) {
        body += {static_cast<char>(der.size() >> 16), static_cast<char>(der.size() >> 8),
                 static_cast<char>(der.size())};
        body += der;
    }
    // The list's own three-octet length is taken from body before the insert, so it covers all
    // entries and their length prefixes.
    body.insert(0, {static_cast<char>(body.size() >> 16), static_cast<char>(body.size() >> 8),
                    static_cast<char>(body.size())});
    TASN1Struct* peer = nullptr;
    EXPECT_TRUE(rootOnly.ImportTLSCertificateList(reinterpret_cast<const uint8_t*>(body.data()),
                                                  static_cast<int32_t>(body.size()), statuses, peer));
    ASSERT_NE(peer, nullptr);
    // The peer is the list's first entry, the server's own certificate.
    EXPECT_EQ(peer->ToDER(), chain.front());
}

TEST_F(Bundle, TLSListsGoOutAndComeBack) {
    TX509TrustedCertificates server;
    TCertStatusCodes statuses = 0;
    ASSERT_TRUE(Import(server, File("chain.p7b"), true, statuses));
    std::string message;
    ASSERT_TRUE(server.ExportTLSCertificateList(message, server.IndexOfCert(TCert(Pki->Der("leaf")))));
    ASSERT_GT(message.size(), 4u);
    // The export is a whole handshake message: type 0x0B, then a three-octet length. body and
    // length skip those 4 octets.
    EXPECT_EQ(message[0], '\x0B');
    const auto* body = reinterpret_cast<const uint8_t*>(message.data()) + 4;
    const auto length = static_cast<int32_t>(message.size() - 4);

    // The client trusts the root only: the leaf alone fails, so the list is
    // imported from its top down and the peer ends up stored.
    TX509TrustedCertificates client;
    TCertStatusCode status;
    ASSERT_GE(client.AddCertificate(TCert(Pki->Der("root")), true, false, status), 0);
    TASN1Struct* peer = nullptr;
    EXPECT_TRUE(client.ImportTLSCertificateList(body, length, statuses, peer));
    EXPECT_TRUE(Has(statuses, crcCANotTrusted));  // the leaf's first attempt
    EXPECT_EQ(client.CertCount(), 3);
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(client.IndexOfCert(peer), client.IndexOfCert(TCert(Pki->Der("leaf"))));
    // Seen again: trusted as stored, nothing verified anew.
    EXPECT_TRUE(client.ImportTLSCertificateList(body, length, statuses, peer));
    // The second import must report exactly the trusted bit, because the peer is already stored.
    EXPECT_EQ(statuses, CertStatusBit(crcTrusted));

    // A client that trusts nothing: refused, with the reason.
    TX509TrustedCertificates stranger;
    EXPECT_FALSE(stranger.ImportTLSCertificateList(body, length, statuses, peer));
    // On refusal the peer pointer is cleared.
    EXPECT_EQ(peer, nullptr);
    EXPECT_TRUE(Has(statuses, crcCANotTrusted));
    EXPECT_EQ(stranger.CertCount(), 0);
}

TEST_F(Bundle, TwoThreadsImportingAtOnceEachGetEveryCertificate) {
    const std::string bag = File("chain.p7b");
    TX509TrustedCertificates server;
    TCertStatusCodes statuses = 0;
    ASSERT_TRUE(Import(server, bag, true, statuses));
    std::string message;
    ASSERT_TRUE(server.ExportTLSCertificateList(message, server.IndexOfCert(TCert(Pki->Der("leaf")))));
    const TCert root(Pki->Der("root"));

    // Each thread keeps its own stores: a bag with explicit trust, then a
    // TLS list into a store that trusts the root.
    auto work = [&](int* Complete) {
        for (int round = 0; round < 20; ++round) {
            TX509TrustedCertificates bagStore, client;
            TCertStatusCodes s = 0;
            platform::TMemoryStream stream;
            stream.SetDataString(bag);
            TCertStatusCode status;
            TASN1Struct* peer = nullptr;
            const bool ok =
                bagStore.ImportPKCS7Stream(stream, true, false, s) && bagStore.CertCount() == 3 &&
                client.AddCertificate(root, true, false, status) >= 0 &&
                client.ImportTLSCertificateList(reinterpret_cast<const uint8_t*>(message.data()) + 4,
                                                static_cast<int32_t>(message.size() - 4), s, peer) &&
                client.CertCount() == 3;
            if (ok) ++*Complete;
        }
    };
    int first = 0, second = 0;
    // Both threads run the same work at once, each with its own counter.
    std::thread a(work, &first), b(work, &second);
    a.join();
    b.join();
    EXPECT_EQ(first, 20);
    EXPECT_EQ(second, 20);
}

TEST_F(Bundle, MalformedTLSListsAreRefused) {
    TX509TrustedCertificates server;
    TCertStatusCodes statuses = 0;
    ASSERT_TRUE(Import(server, File("chain.p7b"), true, statuses));
    std::string message;
    ASSERT_TRUE(server.ExportTLSCertificateList(message, server.IndexOfCert(TCert(Pki->Der("leaf")))));
    // Without its 4-octet header, octets 0 to 2 give the list length and 3 to 5 the first entry's
    // length. So index 5 and index 2 below are the low octets of those two lengths.
    const std::string good = message.substr(4);
    std::string longEntry = good, shortEntry = good, longList = good;
    longEntry[5] = static_cast<char>(longEntry[5] + 1);    // the first certificate's length one too many
    shortEntry[5] = static_cast<char>(shortEntry[5] - 1);  // ... one too few
    longList[2] = static_cast<char>(longList[2] + 1);      // the list longer than the octets
    const struct {
        const char* Name;
        std::string Bytes;
    } cases[] = {
        {"empty", ""},
        {"two octets", std::string(2, '\0')},
        {"an empty list", std::string(3, '\0')},
        {"entry longer than it is", longEntry},
        {"entry shorter than it is", shortEntry},
        {"list longer than the message", longList},
        {"truncated", good.substr(0, good.size() - 10)},
        {"a zero-length certificate", std::string("\x00\x00\x03\x00\x00\x00", 6)},
        {"garbage", std::string("\x00\x00\x06\x00\x00\x03\x30\x01\x00", 9)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TX509TrustedCertificates client;
        // peer starts as a non-null pointer that is never dereferenced, so the check below proves
        // that a refused list resets it to nullptr.
        TASN1Struct* peer = reinterpret_cast<TASN1Struct*>(&client);
        EXPECT_FALSE(client.ImportTLSCertificateList(reinterpret_cast<const uint8_t*>(c.Bytes.data()),
                                                     static_cast<int32_t>(c.Bytes.size()), statuses, peer));
        EXPECT_EQ(peer, nullptr);
        // Every malformed list must leave the client store empty.
        EXPECT_EQ(client.CertCount(), 0);
    }
}

}  // namespace
