// PKCS#12 import and export of the internal server, with files the openssl
// command writes (-legacy) and reads back: the leaf lands in the own store
// with its key in the key ring, the CAs in the root store; an export opens
// there with the same key and chain; a wrong password or a damaged file
// leaves stores and key ring as they were.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include "tests/StdRegex.h"
#include <set>

#include "crypto/SecUtils.h"
#include "mpint/MpArith.h"
#include "platform/Startup.h"
#include "tests/asn1/Asn1TestUtil.h"
#include "tests/tls/OpenSslPki.h"
#include "tls/Pkcs12.h"
#include "tls/PasswordMain.h"
#include "tls/TlsInternalServer.h"
#include "tls/TlsKeyRing.h"
#include "x509/Cms.h"
#include "x509/PkixSigned.h"

void MaravelTestStartup(platform::TStartupList& list) {
    crypto::RegisterStartup(list);
    mpint::RegisterStartup(list);
    x509::RegisterCmsStartup(list);
    tls::RegisterKeyRingStartup(list);
}

namespace {

using asn1test::ReadFile;
using asn1test::RunCommand;
using asn1test::WriteFile;
using tls::TCustomTLSInternalServer;

using tlstest::Password;

// Root, intermediate and two leaves (RSA, serverAuth), each leaf exported
// by openssl with its chain under the legacy schemes.
struct TPki : tlstest::TOpenSslDir {
    TPki() {
        if (!Usable()) return;
        WriteFile(Path("ca.ext"), "basicConstraints=critical,CA:true\nsubjectKeyIdentifier=hash\n");
        WriteFile(Path("leaf.ext"), "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n"
                                    "subjectKeyIdentifier=hash\n");
        const std::string newKey = "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out ";
        Ok = Step(newKey + "root.key") && Step(newKey + "int.key") &&
             Step("openssl req -x509 -key root.key -subj /CN=Root -days 30 -addext "
                  "basicConstraints=critical,CA:true -addext subjectKeyIdentifier=hash -out root.pem") &&
             Step("openssl req -new -key int.key -subj /CN=Intermediate -out int.csr") &&
             Step("openssl x509 -req -in int.csr -CA root.pem -CAkey root.key -set_serial 2 -days 30 "
                  "-extfile ca.ext -out int.pem") &&
             Step("cat int.pem root.pem > chain.pem") && Leaf("leaf", 3) && Leaf("other", 4);
    }
    bool Leaf(const std::string& Name, int Serial) {
        return Step("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + Name + ".key") &&
               Step("openssl req -new -key " + Name + ".key -subj /CN=" + Name + " -out " + Name + ".csr") &&
               Step("openssl x509 -req -in " + Name + ".csr -CA int.pem -CAkey int.key -set_serial " +
                    std::to_string(Serial) + " -days 30 -extfile leaf.ext -out " + Name + ".pem") &&
               Step("openssl pkcs12 -export -legacy -inkey " + Name + ".key -in " + Name +
                    ".pem -certfile chain.pem -name " + Name + " -passout pass:secret -out " + Name + ".p12");
    }
    std::string Der(const std::string& Pem) { return Run("openssl x509 -in " + Pem + " -outform DER"); }
};

TPki& Pki() {
    static TPki p;
    return p;
}

// A server whose user accepts every root it is asked about.
struct TServer : TCustomTLSInternalServer {
    TServer() {
        OnCertNotTrusted = [](x509::TCustomX509TrustedCertificates*, asn1::TASN1Struct*, bool& Trust) { Trust = true; };
    }
};

#define NEED_PKI()                                                         \
    do {                                                                   \
        if (!Pki().Ok) GTEST_SKIP() << "the openssl command is not usable"; \
    } while (0)

struct TCert {
    x509::TASN1NodeRef Node;
    x509::TCertificate Typed;
    explicit TCert(const std::string& Der) {
        asn1::TASN1Struct* n = nullptr;
        if (asn1::ASN1DecodeDER(Der, n) == int32_t(Der.size())) {
            Node = n;
            Typed.AssignStruct(n);
        } else if (n) {
            asn1::ASN1FreeAndNil(n);
        }
    }
};

// What an import may change: the three stores and the key ring.
std::string Snapshot(TCustomTLSInternalServer& S) {
    std::string out;
    for (x509::TX509TrustedCertificates* store :
         {&S.MyCertificates(), &S.RootCertificates(), &S.CorvexII().CollectedCertificates()}) {
        out += "|" + std::to_string(store->CertCount()) + "/" + std::to_string(store->CRLCount());
        for (int32_t i = 0; i < store->CertCount(); ++i) out += store->Certs(i)->ToDER();
    }
    return out + "|" + S.CorvexII().Ring().Value()->ToDER();
}

TEST(ServerPkcs12, ImportPutsLeafKeyAndChainInPlace) {
    NEED_PKI();
    TServer server;
    server.ImportFromPKCS12(Pki().Path("leaf.p12"), Password("secret").Get());
    TCert leaf(Pki().Der("leaf.pem")), inter(Pki().Der("int.pem")), root(Pki().Der("root.pem"));
    ASSERT_TRUE(leaf.Node && inter.Node && root.Node);

    EXPECT_EQ(server.MyCertificates().CertCount(), 1);
    EXPECT_EQ(server.MyCertificates().IndexOfCert(leaf.Node.Get()), 0);
    EXPECT_TRUE(server.CorvexII().ValidateMyCert(&leaf.Typed)) << "the key is found for the certificate";
    EXPECT_FALSE(server.CorvexII().ValidateMyCert(&inter.Typed));
    // The root first (self-signed), then the intermediate it issued.
    EXPECT_EQ(server.RootCertificates().IndexOfCert(root.Node.Get()), 0);
    EXPECT_EQ(server.RootCertificates().IndexOfCert(inter.Node.Get()), 1);
    EXPECT_EQ(server.CorvexII().CollectedCertificates().IndexOfCert(leaf.Node.Get()), -1);

    // Importing the same file again adds nothing and raises nothing.
    const std::string before = Snapshot(server);
    server.ImportFromPKCS12(Pki().Path("leaf.p12"), Password("secret").Get());
    EXPECT_EQ(Snapshot(server), before);
}

TEST(ServerPkcs12, ExportOpensInOpenSSLWithSameKeyAndChain) {
    NEED_PKI();
    TServer server;
    server.ImportFromPKCS12(Pki().Path("leaf.p12"), Password("secret").Get());
    const std::string out = Pki().Path("export.p12");
    server.ExportCertificateToPKCS12(out, Password("another").Get(), u"", u"", nullptr);

    bool ok = false;
    const std::string keys = Pki().Run(
        "openssl pkcs12 -legacy -nodes -nocerts -in export.p12 -passin pass:another | openssl pkey -outform DER",
        &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(keys, Pki().Run("openssl pkey -in leaf.key -outform DER"));

    const std::string certs = Pki().Run("openssl pkcs12 -legacy -nodes -nokeys -in export.p12 -passin pass:another",
                                        &ok);
    ASSERT_TRUE(ok);
    const std::regex block("-----BEGIN CERTIFICATE-----[^-]*-----END CERTIFICATE-----");
    std::vector<std::string> got;
    for (std::sregex_iterator it(certs.begin(), certs.end(), block), end; it != end; ++it) got.push_back(it->str());
    std::vector<std::string> want;
    for (const char* f : {"leaf.pem", "int.pem", "root.pem"}) {
        const std::string pem = ReadFile(Pki().Path(f));
        std::smatch m;
        ASSERT_TRUE(std::regex_search(pem, m, block));
        want.push_back(m.str());
    }
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), std::set<std::string>(want.begin(), want.end()));
    EXPECT_EQ(got.size(), 3u) << "leaf, intermediate and root once each";

    // The file imports here again, into a new server, with the same result.
    TServer again;
    again.ImportFromPKCS12(out, Password("another").Get());
    TCert leaf(Pki().Der("leaf.pem"));
    EXPECT_EQ(again.MyCertificates().IndexOfCert(leaf.Node.Get()), 0);
    EXPECT_TRUE(again.CorvexII().ValidateMyCert(&leaf.Typed));
}

TEST(ServerPkcs12, ExportWithoutRSACertificateIsRefused) {
    TServer server;
    try {
        server.ExportCertificateToPKCS12("/nonexistent/x.p12", Password("pw").Get(), u"", u"", nullptr);
        ADD_FAILURE() << "no error";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message(), "Unable to find a rsaEncryption server or client certificate");
    }
}

// A file that does not open, for a wrong password or damage, changes
// nothing: the server keeps what an earlier import gave it.
TEST(ServerPkcs12, FailedImportLeavesStoresAndKeyRing) {
    NEED_PKI();
    TServer server;
    server.ImportFromPKCS12(Pki().Path("leaf.p12"), Password("secret").Get());
    const std::string before = Snapshot(server);
    const std::string good = ReadFile(Pki().Path("other.p12"));
    ASSERT_GT(good.size(), 64u);

    struct TCase {
        const char* Name;
        std::string File;
        const char* Pass;
    };
    std::vector<TCase> cases = {{"wrong password", good, "Secret"}, {"empty password", good, ""}};
    for (size_t at : {size_t(1), size_t(30), good.size() / 2, good.size() - 5}) {
        std::string bad = good;
        bad[at] = char(bad[at] ^ 0x41);
        cases.push_back({"byte changed", bad, "secret"});
    }
    cases.push_back({"cut short", good.substr(0, good.size() / 2), "secret"});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = Pki().Path("case.p12");
        WriteFile(file, c.File);
        try {
            server.ImportFromPKCS12(file, Password(c.Pass).Get());
            ADD_FAILURE() << "imported";
        } catch (const platform::Exception& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Could not open " + file + ". Either the file is damaged", 0), 0u)
                << e.what();
        }
        EXPECT_EQ(Snapshot(server), before);
    }
    // The same file with its password does import.
    server.ImportFromPKCS12(Pki().Path("other.p12"), Password("secret").Get());
    EXPECT_EQ(server.MyCertificates().CertCount(), 2);
}

// Without a password the dialog asks; a cancelled dialog imports nothing.
TEST(ServerPkcs12, PasswordDialog) {
    NEED_PKI();
    std::string answer;
    auto fake = [&](const std::string&, crypto::ISecretKeyRef& Password, bool AsBMP) {
        if (answer.empty()) return false;
        tls::StoreTypedPassword(answer.data(), int32_t(answer.size()), AsBMP, Password);
        return true;
    };
    tls::SetPasswordDialogs(fake, fake);
    TServer server;
    server.ImportFromPKCS12(Pki().Path("leaf.p12"), nullptr);
    EXPECT_EQ(server.MyCertificates().CertCount(), 0);
    answer = "secret";
    server.ImportFromPKCS12(Pki().Path("leaf.p12"), nullptr);
    EXPECT_EQ(server.MyCertificates().CertCount(), 1);
    tls::SetPasswordDialogs(nullptr, nullptr);
}

// A file written with no password at all (its MAC under the empty key, its
// bags not encrypted: what python3-cryptography writes with NoEncryption,
// here with the SHA-1 MAC this reader knows) opens with an empty typed
// password, as one written with the empty password does: through the
// dialog and with an empty password given. A wrong password still fails.
TEST(ServerPkcs12, EmptyTypedPasswordOpensFilesWrittenWithoutOne) {
    NEED_PKI();
    {
        BIO* KeyIn = BIO_new_file(Pki().Path("leaf.key").c_str(), "r");
        BIO* CertIn = BIO_new_file(Pki().Path("leaf.pem").c_str(), "r");
        EVP_PKEY* Key = PEM_read_bio_PrivateKey(KeyIn, nullptr, nullptr, nullptr);
        X509* Cert = PEM_read_bio_X509(CertIn, nullptr, nullptr, nullptr);
        PKCS12* P12 = PKCS12_create(nullptr, "leaf", Key, Cert, nullptr, -1, -1, 0, -1, 0);
        ASSERT_TRUE(P12 && PKCS12_set_mac(P12, nullptr, 0, nullptr, 0, 2048, EVP_sha1()) == 1);
        unsigned char* Der = nullptr;
        const int N = i2d_PKCS12(P12, &Der);
        WriteFile(Pki().Path("nopass.p12"), std::string(reinterpret_cast<const char*>(Der), size_t(std::max(N, 0))));
        OPENSSL_free(Der);
        PKCS12_free(P12);
        X509_free(Cert);
        EVP_PKEY_free(Key);
        BIO_free(KeyIn);
        BIO_free(CertIn);
    }
    ASSERT_TRUE(Pki().Step("openssl pkcs12 -export -legacy -inkey leaf.key -in leaf.pem -passout pass: -out empty.p12"));
    ASSERT_TRUE(Pki().Step("openssl pkcs12 -in nopass.p12 -passin pass: -noout")) << "openssl opens it";
    bool typed = false;
    auto fake = [&](const std::string&, crypto::ISecretKeyRef& Password, bool AsBMP) {
        typed = true;
        tls::StoreTypedPassword("", 0, AsBMP, Password);
        return true;
    };
    tls::SetPasswordDialogs(fake, fake);
    TCert leaf(Pki().Der("leaf.pem"));
    for (const char* File : {"nopass.p12", "empty.p12"}) {
        for (bool Dialog : {true, false}) {
            SCOPED_TRACE(std::string(File) + (Dialog ? " through the dialog" : " with an empty password"));
            TServer server;
            typed = false;
            server.ImportFromPKCS12(Pki().Path(File), Dialog ? nullptr : Password("").Get());
            EXPECT_EQ(typed, Dialog);
            EXPECT_EQ(server.MyCertificates().IndexOfCert(leaf.Node.Get()), 0);
            EXPECT_TRUE(server.CorvexII().ValidateMyCert(&leaf.Typed));
        }
        TServer server;
        EXPECT_THROW(server.ImportFromPKCS12(Pki().Path(File), Password("secret").Get()), platform::Exception);
        EXPECT_EQ(server.MyCertificates().CertCount(), 0);
    }
    tls::SetPasswordDialogs(nullptr, nullptr);
}

// A file whose key is not RSA (EC, DSA) is refused with the key's type
// named, and nothing is stored: never a success without the key.
TEST(ServerPkcs12, KeyOfAnotherTypeIsRefusedAndNothingStored) {
    NEED_PKI();
    ASSERT_TRUE(Pki().Step("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key") &&
                Pki().Step("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out dsap.pem") &&
                Pki().Step("openssl genpkey -paramfile dsap.pem -out dsa.key"));
    struct TCase {
        const char* Name;
        const char* Type;
    } const cases[] = {{"ec", "an EC key"}, {"dsa", "a DSA key"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string n = c.Name;
        ASSERT_TRUE(Pki().Step("openssl req -new -key " + n + ".key -subj /CN=" + n + " -out " + n + ".csr") &&
                    Pki().Step("openssl x509 -req -in " + n + ".csr -CA int.pem -CAkey int.key -set_serial 9 -days 30 "
                               "-extfile leaf.ext -out " + n + ".pem") &&
                    Pki().Step("openssl pkcs12 -export -legacy -inkey " + n + ".key -in " + n +
                               ".pem -certfile chain.pem -passout pass:secret -out " + n + ".p12"));
        TServer server;
        server.ImportFromPKCS12(Pki().Path("leaf.p12"), Password("secret").Get());
        const std::string before = Snapshot(server);
        try {
            server.ImportFromPKCS12(Pki().Path(n + ".p12"), Password("secret").Get());
            ADD_FAILURE() << "imported";
        } catch (const platform::Exception& e) {
            const std::string m = e.what();
            EXPECT_NE(m.find(c.Type), std::string::npos) << m;
            EXPECT_NE(m.find("only RSA keys are supported"), std::string::npos) << m;
        }
        EXPECT_EQ(Snapshot(server), before);
    }
}

}  // namespace
