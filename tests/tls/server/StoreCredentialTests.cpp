// Server credentials filled from an own-certificate store: certificates made
// by openssl at test time, private keys found by certificate, and the chain
// completed with the issuers the store holds.
#include <gtest/gtest.h>

#include <filesystem>

#include "ServerTestKit.h"
#include "asn1/Asn1.h"
#include "tests/tls/PeerTransport.h"
#include "x509/PkixCert.h"
#include "x509/TrustedCertificates.h"

using namespace tls;
using namespace servertest;

namespace {

// A fixture that gives each test its own temporary directory of openssl-made material: a CA, an
// RSA leaf "enc" that the CA signs with keyEncipherment, a self-signed RSA "sign" allowed only
// digitalSignature, and a self-signed DSA "dsa", each also as DER.
class StoreCredentials : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here leaves Dir empty, which is how TearDown knows there is nothing to remove
        // and no PKIX state to finish.
        if (!tlspeer::HaveProgram("openssl")) GTEST_SKIP() << "no openssl command to make certificates";
        x509::InitPKIX_Cert();
        // mkdtemp rewrites the trailing XXXXXX in place, so the template has to be a writable
        // array and not a string literal.
        char Template[] = "/tmp/tls_store_XXXXXX";
        Dir = ::mkdtemp(Template);
        // Shared prefix for the self-signed certificates: valid two days, with the key written
        // without a passphrase.
        const std::string Req = "openssl req -x509 -days 2 -nodes -subj ";
        Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out ca.key");
        // The CA is marked CA:TRUE with keyCertSign, so it can act as the issuer of "enc" and be
        // picked up as that chain's second link.
        Run(Req + "/CN=ca -key ca.key -out ca.pem -addext basicConstraints=critical,CA:TRUE "
                  "-addext keyUsage=critical,keyCertSign,cRLSign");
        Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out enc.key");
        Run("openssl req -new -subj /CN=enc -key enc.key -out enc.csr");
        WriteExt("enc.ext", "keyUsage=digitalSignature,keyEncipherment");
        // CAcreateserial leaves a serial file in Dir, which is removed with the rest of the
        // directory.
        Run("openssl x509 -req -days 2 -in enc.csr -CA ca.pem -CAkey ca.key -CAcreateserial -extfile enc.ext -out "
            "enc.pem");
        Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out sign.key");
        Run(Req + "/CN=sign -key sign.key -out sign.pem -addext keyUsage=digitalSignature");
        Run("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -pkeyopt "
            "dsa_paramgen_q_bits:160 -out dsap.pem");
        Run("openssl genpkey -paramfile dsap.pem -out dsa.key");
        Run(Req + "/CN=dsa -key dsa.key -out dsa.pem -addext keyUsage=digitalSignature");
        // The DER copies are what Add loads into the store and what Keys compares against to find
        // each certificate's key.
        for (const char* N : {"ca", "enc", "sign", "dsa"})
            Run(std::string("openssl x509 -in ") + N + ".pem -outform DER -out " + N + ".der");
    }
    void TearDown() override {
        if (Dir.empty()) return;
        std::filesystem::remove_all(Dir);
        x509::FinalPKIX_Cert();
    }
    // Running from Dir lets every command use bare file names; output is appended to make.log, and
    // the result is the status std::system returns.
    int Run(const std::string& Command) {
        return std::system(("cd " + Dir + " && " + Command + " >>make.log 2>&1").c_str());
    }
    void WriteExt(const std::string& Name, const std::string& Text) {
        std::ofstream(Dir + "/" + Name) << Text << "\n";
    }
    std::string Der(const std::string& Name) { return tlspeer::ReadFile(Dir + "/" + Name + ".der"); }
    // The DER has to decode completely: a shorter decode length fails the assertion before the
    // store is touched. The node is freed once the store has taken the certificate.
    void Add(x509::TX509TrustedCertificates& Store, const std::string& Name) {
        asn1::TASN1Struct* Node = nullptr;
        const std::string D = Der(Name);
        ASSERT_EQ(asn1::ASN1DecodeDER(D, Node), int32_t(D.size())) << Name;
        x509::TCertStatusCode Status{};
        EXPECT_GE(Store.AddCertificate(Node, true, true, Status), 0) << Name;
        asn1::ASN1FreeAndNil(Node);
    }
    // Keys by certificate: each certificate's own key, unless Swap names one.
    TServerCredentials::TPrivateKeyFor Keys(const std::string& SwapFrom = "", const std::string& SwapTo = "") {
        // The certificate is identified by exact DER equality with one of the three leaves. The CA
        // and any other certificate get nullptr, meaning no key. For example, Keys("enc", "sign")
        // hands the enc certificate the key from sign.key.
        return [this, SwapFrom, SwapTo](const std::string& CertDer) -> std::shared_ptr<TTLSPrivateKey> {
            for (const char* N : {"enc", "sign", "dsa"}) {
                if (CertDer != Der(N)) continue;
                // LoadPemKey returns a record even when the file cannot be read; its Family then
                // stays kfNone.
                return LoadPemKey(Dir + "/" + (N == SwapFrom ? SwapTo : std::string(N)) + ".key");
            }
            return nullptr;
        };
    }
    std::string Dir;
};

}  // namespace

TEST_F(StoreCredentials, RecordsTakeTheFittingCertificateWithItsIssuers) {
    x509::TX509TrustedCertificates Store;
    for (const char* N : {"ca", "sign", "enc", "dsa"}) Add(Store, N);
    TServerCredentials C;
    C.Setup(Store, Keys());
    TServerCredential R;
    // The RSA record passes over the certificate without keyEncipherment.
    ASSERT_TRUE(C.Select(kxRSA, sigRSA, R));
    // The chain lists the leaf first, then the issuer that the store supplies.
    EXPECT_EQ(R.Chain, (std::vector<std::string>{Der("enc"), Der("ca")}));
    ASSERT_TRUE(C.Select(kxDHE, sigDSS, R));
    // A self-signed certificate has no issuer in the store, so its chain is just itself.
    EXPECT_EQ(R.Chain, std::vector<std::string>{Der("dsa")});
    EXPECT_EQ(R.Key->Family, kfDL);
    // The store holds no DH or EC certificate, so neither of these exchanges can find a record.
    EXPECT_FALSE(C.Select(kxDH, sigRSA, R));
    EXPECT_FALSE(C.Select(kxECDH, sigECDSA, R));
}

TEST_F(StoreCredentials, NoRsaRecordWithoutKeyEnciphermentOrWithAnotherKey) {
    {
        x509::TX509TrustedCertificates Store;
        // The store holds only the signing-only certificate, so no certificate qualifies for RSA
        // key exchange.
        Add(Store, "sign");
        TServerCredentials C;
        C.Setup(Store, Keys());
        TServerCredential R;
        EXPECT_FALSE(C.Select(kxRSA, sigRSA, R));
    }
    // The key ring's key for the certificate is not the certificate's own.
    x509::TX509TrustedCertificates Store;
    for (const char* N : {"ca", "enc"}) Add(Store, N);
    TServerCredentials C;
    C.Setup(Store, Keys("enc", "sign"));
    TServerCredential R;
    EXPECT_FALSE(C.Select(kxRSA, sigRSA, R));
}
