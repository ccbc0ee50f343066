// Picking a certificate of the store: by algorithms and usages, a server
// certificate for a host, the answer to a CertificateRequest, the next serial.
#include <gtest/gtest.h>

#include "tests/x509/store/StoreTestUtil.h"

using namespace x509;
using namespace storetest;

namespace {

// Extension lines for the openssl config: `kCA` marks an issuing CA, and `kLeaf` is extended per
// certificate with its own key usage, extended key usage and subject alternative names.
const std::string kIds = "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n";
const std::string kCA = kIds + "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign";
const std::string kLeaf = kIds + "basicConstraints=CA:FALSE\n";
const char* const kServerAuth = "1.3.6.1.5.5.7.3.1";
const char* const kClientAuth = "1.3.6.1.5.5.7.3.2";
const char* const kRSA = "1.2.840.113549.1.1.1";
const char* const kSHA256WithRSA = "1.2.840.113549.1.1.11";

// root, CA, and below the CA (in store order):
//   0 root, 1 ca, 2 signer (digitalSignature, clientAuth),
//   3 agree (keyAgreement only, serverAuth), 4 web1 (serverAuth, a.example),
//   5 web2 (serverAuth, b.example and 10.0.0.7), 6 old (expired, serverAuth)
class Lookup : public ::testing::Test {
protected:
    // Builds one shared PKI and store for the whole suite, so the store indexes listed in the
    // class comment hold in every test. If openssl is missing, it returns early, leaving `S` null,
    // and `SetUp` skips before touching it.
    static void SetUpTestSuite() {
        Pki = new TPki();
        if (!Pki->Ok) return;
        Pki->Issue("root", "/CN=Lookup Root", "root", kCA);
        Pki->Issue("ca", "/CN=Lookup CA/O=Maravel", "root", kCA);
        // Serials follow the serial file: signer gets 05 and agree 06; web1 then gets 09; web2 03
        // and old 04. `HighestIssuedSerial` depends on exactly these numbers.
        Pki->SetNextSerial("05");
        Pki->Issue("signer", "/CN=Signer", "ca", kLeaf + "keyUsage=digitalSignature\nextendedKeyUsage=clientAuth");
        Pki->Issue("agree", "/CN=Agree", "ca", kLeaf + "keyUsage=keyAgreement\nextendedKeyUsage=serverAuth");
        Pki->SetNextSerial("09");
        Pki->Issue("web1", "/CN=Web one", "ca",
                   kLeaf + "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n"
                           "subjectAltName=DNS:a.example");
        Pki->SetNextSerial("03");
        Pki->Issue("web2", "/CN=Web two", "ca",
                   kLeaf + "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth,clientAuth\n"
                           "subjectAltName=DNS:b.example,IP:10.0.0.7");
        // Its end date is already past, so only the AllowExpired argument of the add below lets it
        // into the store.
        Pki->Issue("old", "/CN=Old", "ca", kLeaf + "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth",
                   TPki::kStart, "20210101000000Z");
        S = new TX509TrustedCertificates();
        TCertStatusCode status;
        // Insertion order fixes the indexes the tests expect. Only the root is added with
        // ExplicitTrust set; the third argument allows expired certificates, so "old" is stored
        // too.
        for (const char* n : {"root", "ca", "signer", "agree", "web1", "web2", "old"}) {
            TCert c(Pki->Der(n));
            EXPECT_EQ(S->AddCertificate(c, std::string(n) == "root", true, status), S->CertCount()) << n;
        }
    }
    static void TearDownTestSuite() {
        delete S;
        delete Pki;
    }
    void SetUp() override {
        if (!Pki->Ok) GTEST_SKIP() << "no openssl";
        // Guards every test against a setup where some add failed, since each test relies on the
        // seven fixed indexes.
        ASSERT_EQ(S->CertCount(), 7);
    }
    static TPki* Pki;
    static TX509TrustedCertificates* S;
};
TPki* Lookup::Pki = nullptr;
TX509TrustedCertificates* Lookup::S = nullptr;

// Turns one key usage item into the mask that `FindCertificate` takes; 0 means no usage is asked
// for.
constexpr asn1::TKeyUsage Usage(asn1::TKeyUsageItem i) { return asn1::KeyUsageBit(i); }

}  // namespace

TEST_F(Lookup, FindCertificateWalksForwardAndBackward) {
    struct TRow {
        const char* Title;
        bool Backward;
        int32_t Start;
        std::vector<std::string> Purposes;
        asn1::TKeyUsage KeyUsage;
        std::vector<std::string> KeyAlgorithms, SignatureAlgorithms;
        // Start is inclusive. Going backward, a start past the end begins at the last certificate.
        // In the client-auth row, no certificate carries clientAuth twice, so asking for it twice
        // finds none. Index 3 has serverAuth but only keyAgreement, so it is skipped unless
        // keyAgreement is asked for. Going backward from 6, the expired certificate at 6 gives way
        // to 5.
        int32_t Found;  // the index found, -1 for none
    } rows[] = {
        {"first valid certificate", false, 0, {}, 0, {}, {}, 0},
        {"from an index on", false, 3, {}, 0, {}, {}, 3},
        {"key usage", false, 2, {}, Usage(asn1::keyEncipherment), {}, {}, 4},
        {"client purpose", false, 0, {kClientAuth}, 0, {}, {}, 2},
        {"two purposes need two entries", false, 0, {kClientAuth, kClientAuth}, 0, {}, {}, -1},
        {"server purpose skips a key-agreement RSA key", false, 0, {kServerAuth}, 0, {}, {}, 4},
        {"server purpose with keyAgreement asked", false, 0, {kServerAuth}, Usage(asn1::keyAgreement), {}, {}, 3},
        {"backward, expired skipped", true, 6, {kServerAuth}, 0, {}, {}, 5},
        {"backward from past the end", true, 100, {}, 0, {}, {}, 5},
        {"key algorithm", false, 0, {}, 0, {kRSA}, {kSHA256WithRSA}, 0},
        {"other key algorithm", false, 0, {}, 0, {"1.2.840.10045.2.1"}, {}, -1},
        {"other signature algorithm", false, 0, {}, 0, {}, {"1.2.840.113549.1.1.5"}, -1},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Title);
        int32_t index = r.Start;
        TASN1Struct* slot = nullptr;
        // `index` is both the start and the result; `slot` receives the stored node found.
        bool found = S->FindCertificate(r.SignatureAlgorithms, r.Backward, slot, index, r.Purposes, r.KeyUsage,
                                        r.KeyAlgorithms);
        EXPECT_EQ(found, r.Found >= 0);
        // On a miss the index runs off the end it walked toward: -1 going backward, CertCount (7)
        // going forward.
        EXPECT_EQ(index, r.Found >= 0 ? r.Found : r.Backward ? -1 : S->CertCount());
        EXPECT_EQ(slot, r.Found >= 0 ? S->Certs(r.Found) : nullptr);
    }
    // A start past the last certificate finds nothing and leaves the index.
    int32_t index = 7;
    TASN1Struct* slot = nullptr;
    EXPECT_FALSE(S->FindCertificateNoExtKeyUsage({}, slot, index, 0, {}));
    EXPECT_EQ(index, 7);
    index = -1;
    EXPECT_FALSE(S->FindCertificate({}, true, slot, index, {}, 0, {}));
    EXPECT_EQ(index, -1);
}

// Each search restarts from 0, because the call moves `index` to the hit.
TEST_F(Lookup, ServerCertificateForAHost) {
    int32_t index = 0;
    TASN1Struct* slot = nullptr;
    ASSERT_TRUE(S->FindServerCertificate({}, slot, index, "b.example", "", "", 0, {}));
    EXPECT_EQ(index, 5);
    index = 0;
    ASSERT_TRUE(S->FindServerCertificate({}, slot, index, "a.example", "", "", 0, {}));
    EXPECT_EQ(index, 4);
    // A certificate without addresses admits any address; one with addresses only its own.
    index = 0;
    ASSERT_TRUE(S->FindServerCertificate({}, slot, index, "", "10.0.0.8", "", 0, {}));
    EXPECT_EQ(index, 4);
    index = 0;
    ASSERT_TRUE(S->FindServerCertificate({}, slot, index, "b.example", "10.0.0.7", "", 0, {}));
    EXPECT_EQ(index, 5);
    index = 0;
    EXPECT_FALSE(S->FindServerCertificate({}, slot, index, "b.example", "10.0.0.8", "", 0, {}));
    index = 0;
    EXPECT_FALSE(S->FindServerCertificate({}, slot, index, "c.example", "", "", 0, {}));
    // A failed search leaves the index at CertCount, as in `FindCertificate`.
    EXPECT_EQ(index, S->CertCount());
}

TEST_F(Lookup, CertificateForARequestCarriesItsChain) {
    TX501Name caName, rootName, stranger;
    ExtractSubjectName(S->Certs(0), rootName, true, 13);
    ExtractSubjectName(S->Certs(1), caName, true, 13);
    stranger.commonName.Str = u"NOBODY";
    stranger.commonName.Tag = 19;
    std::string buffer;
    TASN1Struct* slot = nullptr;
    // The last RSA signing certificate with digitalSignature is web2; its chain runs to the root.
    ASSERT_TRUE(S->SelectCertificateForRequest(buffer, {stranger, rootName}, {1}, slot));
    EXPECT_EQ(slot, S->Certs(5));
    std::string list;
    // Expected certificate list: the chosen certificate first, then its issuers up to the root,
    // each entry prefixed by a 3-byte big-endian length; for example, 900 bytes gives 00 03 84.
    for (int i : {5, 1, 0}) {
        std::string der = S->Certs(i)->ToDER();
        list += std::string({static_cast<char>(der.size() >> 16), static_cast<char>(der.size() >> 8),
                             static_cast<char>(der.size())}) + der;
    }
    ASSERT_GT(buffer.size(), 7u);
    // The buffer is a TLS Certificate handshake message: type 11, a 3-byte body length, then a
    // 3-byte list length at bytes 4..6, so the list starts at byte 7.
    EXPECT_EQ(buffer[0], '\x0B');
    EXPECT_EQ(buffer.substr(7), list);
    size_t body = (static_cast<uint8_t>(buffer[1]) << 16) | (static_cast<uint8_t>(buffer[2]) << 8) |
                  static_cast<uint8_t>(buffer[3]);
    EXPECT_EQ(body, buffer.size() - 4);
    // Without CA names nothing is chosen; a DSA-only request finds no DSA key.
    EXPECT_FALSE(S->SelectCertificateForRequest(buffer, {}, {1}, slot));
    // A failed selection also resets the slot to null.
    EXPECT_EQ(slot, nullptr);
    EXPECT_FALSE(S->SelectCertificateForRequest(buffer, {caName}, {2}, slot));
    // Neither type value matches any key in this store. The next call succeeds because 1 is among
    // the types.
    EXPECT_FALSE(S->SelectCertificateForRequest(buffer, {caName}, {0, 9}, slot));
    EXPECT_TRUE(S->SelectCertificateForRequest(buffer, {caName}, {2, 1}, slot));
}

TEST_F(Lookup, HighestIssuedSerialIsTheNextUnused) {
    std::string serial;
    S->HighestIssuedSerial(S->Certs(1), serial);
    // The CA issued 05, 06, 09, 03 and 04 (openssl counts on from each serial set).
    EXPECT_EQ(serial, std::string("\x0A", 1));
    S->HighestIssuedSerial(S->Certs(6), serial);
    // The certificate at index 6 issued nothing, which gives a single zero byte.
    EXPECT_EQ(serial, std::string("\0", 1));
    // A further anchor store's own answer counts too.
    TX509TrustedCertificates front;
    front.SetTrustedCACertificates(S);
    // `front` stores nothing itself, so the answer comes through its anchor store `S`.
    front.HighestIssuedSerial(S->Certs(1), serial);
    EXPECT_EQ(serial, std::string("\x0A", 1));
}
