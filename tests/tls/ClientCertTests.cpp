// The client's own certificate where the server asks for one: openssl
// s_server and gnutls-serv, both requiring it, with RSA and DSA client
// certificates made at test time (each peer shows the certificate it was
// given on its page); and the engine's own server, which checks the
// CertificateVerify.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/tls/PeerTransport.h"
#include "tests/tls/server/ServerTestKit.h"
#include "tls/TlsAlerts.h"
#include "tls/TlsCipherSuites.h"
#include "tls/TlsServerHandshake.h"

using namespace tls;
using namespace tlspeer;

namespace {

std::string Dir;

int Run(const std::string& Command) { return std::system(("cd " + Dir + " && " + Command + " >>make.log 2>&1").c_str()); }

class TClientCertEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (!HaveProgram("openssl")) return;
        char Template[] = "/tmp/tls_clientcert_XXXXXX";
        Dir = ::mkdtemp(Template);
        const std::string Req = "openssl req -x509 -days 2 -nodes ";
        Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key");
        Run(Req + "-subj /CN=localhost -key rsa.key -out rsa.pem -addext subjectAltName=DNS:localhost"
                  " -addext extendedKeyUsage=serverAuth -addext keyUsage=digitalSignature,keyEncipherment");
        Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out crsa.key");
        Run(Req + "-subj /CN=client-rsa -key crsa.key -out crsa.pem -addext extendedKeyUsage=clientAuth");
        Run("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out dsap.pem");
        Run("openssl genpkey -paramfile dsap.pem -out cdsa.key");
        Run(Req + "-subj /CN=client-dsa -key cdsa.key -out cdsa.pem -addext extendedKeyUsage=clientAuth");
        for (const char* Name : {"crsa", "cdsa"})
            Run(std::string("openssl x509 -in ") + Name + ".pem -outform DER -out " + Name + ".der");
        std::ofstream(Dir + "/cas.pem") << ReadFile(Dir + "/crsa.pem") << ReadFile(Dir + "/cdsa.pem");
    }
    void TearDown() override {
        if (!Dir.empty()) std::filesystem::remove_all(Dir);
    }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new TClientCertEnvironment);

bool Made() { return !Dir.empty() && std::filesystem::exists(Dir + "/cas.pem"); }

// The own certificate of a test: a made one ("crsa", "cdsa") with its key
// file, answering requests that list its type.
struct TOwnCertificate {
    std::string Name;
    uint8_t Type;  // 1 rsa_sign, 2 dss_sign
};

// What the client was asked: the types that fit the suite and the CA names.
struct TAsked {
    std::vector<uint8_t> Types;
    size_t CANames = 0;
    int Calls = 0;
};

void AnswerWith(TTLS_ContentLayer& C, const TOwnCertificate& Own, TAsked& Asked) {
    const std::string Der = ReadFile(Dir + "/" + Own.Name + ".der");
    const std::string KeyFile = Dir + "/" + Own.Name + ".key";
    const uint8_t Type = Own.Type;
    C.OnSelectClientCertificate = [Der, KeyFile, Type, &Asked](const std::vector<uint8_t>& Types,
                                                               const std::vector<std::string>& CANames,
                                                               std::vector<std::string>& Chain, TTLSPrivateKey& Key) {
        ++Asked.Calls;
        Asked.Types = Types;
        Asked.CANames = CANames.size();
        if (std::find(Types.begin(), Types.end(), Type) == Types.end()) return false;
        Chain = {Der};
        return servertest::ReadPemKey(KeyFile, Key);
    };
}

class ClientCertificatePeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveProgram("openssl") || !Made()) GTEST_SKIP() << "no openssl command to make certificates";
    }
    // One handshake per suite with the certificate; the page the peer
    // answers must show the certificate's subject.
    void Connects(const TOwnCertificate& Own, const TCipherSuites& Suites, const std::string& Shown) {
        for (TCipherSuite Suite : Suites) {
            SCOPED_TRACE(Own.Name + " " + CipherSuiteName(Suite.Hi, Suite.Lo));
            TTLS_ContentLayer C(false);
            C.CipherSuites = {Suite};
            C.NamesToCheck.DNSName = "localhost";
            TAsked Asked;
            AnswerWith(C, Own, Asked);
            TSocket S;
            ASSERT_TRUE(S.Connect(Port));
            ASSERT_TRUE(Handshake(C, S)) << "alert " << C.LastAlertCode << "\n" << ReadFile(Log);
            EXPECT_EQ(Asked.Calls, 1);
            EXPECT_NE(std::find(Asked.Types.begin(), Asked.Types.end(), Own.Type), Asked.Types.end());
            EXPECT_EQ(Asked.CANames, 2u);  // the two client certificates of the CA file
            const std::string Page = Exchange(C, S, "GET / HTTP/1.0\r\n\r\n", "</HTML>");
            EXPECT_NE(Page.find(Shown), std::string::npos) << Page.substr(0, 3000);
            TSecret Out;
            C.Close(Out);
            S.Send(Out);
        }
    }
    int Port = 0;
    std::string Log;
    TServerProcess Server;
};

TEST_F(ClientCertificatePeer, OpenSSLRequiringACertificateSeesOurs) {
    Port = FreePort();
    Log = Dir + "/s_server.log";
    ASSERT_TRUE(Server.Start("openssl s_server -tls1 -cipher 'ALL:@SECLEVEL=0' -www -no_ticket -Verify 1 -CAfile " +
                                 Dir + "/cas.pem -cert " + Dir + "/rsa.pem -key " + Dir +
                                 "/rsa.key -accept 127.0.0.1:" + std::to_string(Port),
                             Port, Log))
        << ReadFile(Log);
    Connects({"crsa", 1}, {{0, 0x2F}, {0, 0x33}}, "CN=client-rsa");
    Connects({"cdsa", 2}, {{0, 0x2F}, {0, 0x39}}, "CN=client-dsa");
}

TEST_F(ClientCertificatePeer, GnuTLSRequiringACertificateSeesOurs) {
    if (!HaveProgram("gnutls-serv")) GTEST_SKIP() << "no gnutls-serv command (package gnutls-bin)";
    Port = FreePort();
    Log = Dir + "/gnutls-serv.log";
    ASSERT_TRUE(Server.Start("gnutls-serv --http --require-client-cert -p " + std::to_string(Port) +
                                 " --x509certfile " + Dir + "/rsa.pem --x509keyfile " + Dir +
                                 "/rsa.key --x509cafile " + Dir + "/cas.pem --priority "
                                 "NORMAL:-VERS-ALL:+VERS-TLS1.0:+DHE-RSA:+RSA:+SHA1:%VERIFY_ALLOW_SIGN_WITH_SHA1",
                             Port, Log))
        << ReadFile(Log);
    Connects({"crsa", 1}, {{0, 0x2F}, {0, 0x33}}, "CN=client-rsa");
    Connects({"cdsa", 2}, {{0, 0x2F}, {0, 0x39}}, "CN=client-dsa");
}

// ------------------------------------------------------------ own server

using namespace servertest;

// Against the engine's server over its stand-in certificates: the
// certificate sent, proven by CertificateVerify (RSA and DSA under both
// versions, EC under TLS) or by taking part in a fixed DH exchange; a wrong key fails the
// proof; no fitting certificate leaves a requiring server unsatisfied.
TEST(ClientCertificateOwnServer, CertificateSentAndProven) {
    enum TKey { RsaKey, DsaKey, OtherRsaKey, EcKey };
    // A suite of the private range: ephemeral ECDH signed by RSA.
    auto PrivateSuite = [](uint8_t WantKx) {
        for (int Lo = 0; Lo < 0xFC; ++Lo) {
            uint8_t Bulk, Mac, Kx, Sig;
            if (DecodeCipherSuite(0xFF, uint8_t(Lo), Bulk, Mac, Kx, Sig) && Kx == WantKx && Sig == sigRSA &&
                Bulk != bcNull)
                return TCipherSuite{0xFF, uint8_t(Lo)};
        }
        return TCipherSuite{0xFF, 0xFF};
    };
    const TCipherSuite EphemeralEcdh = PrivateSuite(kxECDHE);
    // 0xFF,0xFF decodes in neither range (a server accepting it refuses the
    // hello with 0x428); the private range has ephemeral exchanges only.
    ASSERT_NE(EphemeralEcdh.Lo, 0xFF);
    struct TCase {
        const char* Name;
        TCipherSuite Suite;
        uint8_t Minor;
        const char* Cert;  // "" none offered
        TKey Key;
        int ServerAlert;  // -1: completes
    } const Cases[] = {
        {"RSA exchange, RSA certificate", {0, 0x2F}, verTls10, "rsa-cert", RsaKey, -1},
        {"DHE-DSS, DSA certificate", {0, 0x32}, verTls10, "dsa-cert", DsaKey, -1},
        {"DHE-RSA, DSA certificate", {0, 0x33}, verTls10, "dsa-cert", DsaKey, -1},
        {"SSL 3.0, RSA certificate", {0, 0x0A}, verSsl30, "rsa-cert", RsaKey, -1},
        {"SSL 3.0, DSA certificate", {0, 0x13}, verSsl30, "dsa-cert", DsaKey, -1},
        {"fixed DH, DH certificate", {0, 0x31}, verTls10, "dh-cert", DsaKey, -1},
        {"ECDHE, EC certificate signs", EphemeralEcdh, verTls10, "ec-cert", EcKey, -1},
        {"signed with another key", {0, 0x2F}, verTls10, "rsa-cert", OtherRsaKey, alDecryptError},
        {"no certificate fits", {0, 0x2F}, verTls10, "", RsaKey, alBadCertificate},
        {"SSL 3.0, no certificate fits", {0, 0x0A}, verSsl30, "", RsaKey, alHandshakeFailure},
    };
    for (const TCase& K : Cases) {
        SCOPED_TRACE(K.Name);
        TServerKit Kit;
        TTLS_ContentLayer Client(false), Server(true);
        Kit.Configure(Server, {K.Suite});
        Server.CertificateKeyReader = Kit.Reader();
        Server.CheckCertificateUsage = false;  // the client's stand-in certificates
        Server.RequireClientCertificate = true;
        Server.CANames = {std::string("\x30\x00", 2)};
        Client.CipherSuites = {K.Suite};
        Client.OfferedVersionMinor = K.Minor;
        Client.CheckCertificateUsage = false;  // stand-in certificates
        Client.CertificateKeyReader = Kit.Reader();
        std::vector<uint8_t> Types;
        const std::string Cert = K.Cert;
        const TKey Which = K.Key;
        const TTLSPrivateKey& Ec = *Kit.EcKey;
        Client.OnSelectClientCertificate = [&Types, &Ec, Cert, Which](const std::vector<uint8_t>& Asked,
                                                                 const std::vector<std::string>&,
                                                                 std::vector<std::string>& Chain, TTLSPrivateKey& Key) {
            Types = Asked;
            if (Cert.empty()) return false;
            Chain = {Cert};
            if (Which == RsaKey) Rsa1024().Private(Key);
            else if (Which == OtherRsaKey) Rsa512().Private(Key);
            else if (Which == DsaKey) Dsa().Private(Key);
            else {
                Key.Family = kfEC;
                mpint::ECCopyCurve(Ec.EC.Curve, Key.EC.Curve);
                Key.EC.S = mpint::MPCopy(Ec.EC.S);
            }
            return true;
        };
        const bool Done = Pump(Client, Server);
        EXPECT_FALSE(Types.empty());
        if (K.ServerAlert < 0) {
            ASSERT_TRUE(Done) << "client " << Client.LastAlertCode << " server " << Server.LastAlertCode;
            EXPECT_EQ(Server.ClientCertificates, std::vector<std::string>{Cert});
            EXPECT_EQ(Server.RecordLayer().VersionMinor, K.Minor);
        } else {
            EXPECT_FALSE(Done);
            EXPECT_EQ(Server.LastAlertCode & 0xFF, K.ServerAlert);
            EXPECT_TRUE(Server.ClientCertificates.empty() || K.ServerAlert == alDecryptError);
        }
    }
}

// Fixed exchanges against the engine's server requiring a certificate, with
// real client certificates: a key on the server's curve (or of its DH domain)
// is the client's exchange value, so the client sends its Certificate and an
// empty ClientKeyExchange and no CertificateVerify, and both ends reach the
// same master secret only if the server agreed with the certificate's key.
// An EC key on another curve cannot take part and proves itself by
// CertificateVerify instead; a certificate whose key usage leaves out
// keyAgreement cannot stand in for the exchange value.
TEST(ClientCertificateOwnServer, FixedExchangeCertificatesFullAndResumed) {
    const TFixedClientCertificates& Made = FixedClientCertificates();
    enum TOutcome { Fixed, Verified, Refused };
    struct TCase {
        const char* Name;
        TCipherSuite Suite;
        const TFixedClientCertificate& Cert;
        TOutcome Outcome;
    } const Cases[] = {
        {"ECDH_ECDSA, EC key on the server's curve", {0, 0x4B}, Made.EcAgree, Fixed},
        {"ECDH_RSA, EC key on the server's curve", {0, 0x52}, Made.EcAgree, Fixed},
        {"ECDH_ECDSA, certificate without key usage", {0, 0x48}, Made.EcNoUsage, Fixed},
        {"DH_RSA, DH key of the server's domain", {0, 0x31}, Made.DhAgree, Fixed},
        {"DH_DSS, DH key of the server's domain", {0, 0x0D}, Made.DhAgree, Fixed},
        {"ECDH_ECDSA, EC key on another curve", {0, 0x4B}, Made.EcOtherCurve, Verified},
        {"ECDH_RSA, certificate without keyAgreement", {0, 0x51}, Made.EcSignOnly, Refused},
    };
    const std::vector<uint8_t> FixedFlight{htClientHello, htCertificate, htClientKeyExchange};
    const std::vector<uint8_t> VerifiedFlight{htClientHello, htCertificate, htClientKeyExchange, htCertificateVerify};
    for (const TCase& K : Cases) {
        SCOPED_TRACE(K.Name);
        TServerKit Kit;
        auto Connection = [&](TTLS_ContentLayer& Client, TTLS_ContentLayer& Server) {
            Kit.Configure(Server, {K.Suite});
            Server.CertificateKeyReader = Kit.Reader();
            Server.RequireClientCertificate = true;
            Server.CANames = {std::string("\x30\x00", 2)};
            Client.CipherSuites = {K.Suite};
            Client.CheckCertificateUsage = false;  // the server's stand-in certificates
            Client.CertificateKeyReader = Kit.Reader();
            const TFixedClientCertificate& Cert = K.Cert;
            Client.OnSelectClientCertificate = [&Cert](const std::vector<uint8_t>&, const std::vector<std::string>&,
                                                       std::vector<std::string>& Chain, TTLSPrivateKey& Key) {
                Chain = {Cert.Der};
                Cert.Private(Key);
                return true;
            };
        };
        TTLS_ContentLayer Client(false), Server(true);
        Connection(Client, Server);
        TSecret FromClient;
        const bool Done = Pump(Client, Server, nullptr, &FromClient);
        EXPECT_EQ(PlainHandshakeTypes(FromClient), K.Outcome == Verified ? VerifiedFlight : FixedFlight);
        if (K.Outcome == Refused) {
            EXPECT_FALSE(Done);
            EXPECT_EQ(Server.LastAlertCode, alServerKeyExchangeFailed);
            continue;
        }
        ASSERT_TRUE(Done) << "client " << Client.LastAlertCode << " server " << Server.LastAlertCode;
        EXPECT_EQ(Server.ClientCertificates, std::vector<std::string>{K.Cert.Der});
        EXPECT_EQ(MasterOf(Client), MasterOf(Server));
        EXPECT_EQ(Carry(Client, Server, "to the server"), "to the server");
        EXPECT_EQ(Carry(Server, Client, std::string(17000, 's')), std::string(17000, 's'));
        Kit.Remember(Server);

        // The session resumes without a new certificate.
        TTLS_ContentLayer Again(false), AgainServer(true);
        Connection(Again, AgainServer);
        Again.SessionID = Client.SessionID;
        Again.OnResumeSession = [&](const std::string& Id, TSecret& Master) {
            Master = MasterOf(Client);
            return Id == Client.SessionID;
        };
        ASSERT_TRUE(Pump(Again, AgainServer)) << "client " << Again.LastAlertCode << " server "
                                              << AgainServer.LastAlertCode;
        EXPECT_EQ(AgainServer.SessionID, Server.SessionID);
        EXPECT_EQ(MasterOf(AgainServer), MasterOf(Server));
        EXPECT_EQ(Carry(AgainServer, Again, "resumed"), "resumed");
        EXPECT_EQ(Carry(Again, AgainServer, "resumed"), "resumed");
    }
}

// A request whose types the suite cannot answer (fixed-DH types on an RSA
// exchange) is refused before any certificate is looked for.
TEST(ClientCertificateOwnServer, RequestOfTypesTheSuiteCannotAnswerIsRefused) {
    TServerKit Kit;
    TTLS_ContentLayer Client(false), Server(true);
    Kit.Configure(Server, {{0, 0x2F}});
    Server.RequestClientCertificate = true;
    Server.CANames = {std::string("\x30\x00", 2)};
    Client.CipherSuites = {{0, 0x2F}};
    Client.CheckCertificateUsage = false;
    Client.CertificateKeyReader = Kit.Reader();
    int Asked = 0;
    Client.OnSelectClientCertificate = [&Asked](const std::vector<uint8_t>&, const std::vector<std::string>&,
                                                std::vector<std::string>&, TTLSPrivateKey&) {
        ++Asked;
        return false;
    };
    TSecret Hello, Flight, Data, Out;
    Client.Connect(Hello);
    Server.Decode(Hello.data(), int32_t(Hello.size()), Data, Flight);
    // The plaintext CertificateRequest: type 13, types {1, 2} become {3, 4}.
    const uint8_t Types[] = {htCertificateRequest, 2, 1, 2};
    bool Patched = false;
    for (size_t i = 0; i + 7 <= Flight.size() && !Patched; ++i)
        if (Flight[i] == Types[0] && Flight[i + 4] == Types[1] && Flight[i + 5] == Types[2] && Flight[i + 6] == Types[3])
            Flight[i + 5] = 3, Flight[i + 6] = 4, Patched = true;
    ASSERT_TRUE(Patched);
    Client.Decode(Flight.data(), int32_t(Flight.size()), Data, Out);
    EXPECT_FALSE(Client.Active);
    EXPECT_EQ(Client.LastAlertCode, 0x80028);
    EXPECT_EQ(Asked, 0);
}

// A client certificate whose key the client cannot read is not sent: the
// client stops with internal_error instead of an unprovable certificate.
TEST(ClientCertificateOwnServer, UnreadableOwnCertificateStopsTheClient) {
    TServerKit Kit;
    TTLS_ContentLayer Client(false), Server(true);
    Kit.Configure(Server, {{0, 0x2F}});
    Server.CertificateKeyReader = Kit.Reader();
    Server.RequestClientCertificate = true;
    Server.CANames = {std::string("\x30\x00", 2)};
    Client.CipherSuites = {{0, 0x2F}};
    Client.CheckCertificateUsage = false;
    Client.CertificateKeyReader = Kit.Reader();
    Client.OnSelectClientCertificate = [](const std::vector<uint8_t>&, const std::vector<std::string>&,
                                          std::vector<std::string>& Chain, TTLSPrivateKey& Key) {
        Chain = {"unknown"};
        Rsa1024().Private(Key);
        return true;
    };
    EXPECT_FALSE(Pump(Client, Server));
    EXPECT_EQ(Client.LastAlertCode, alInternalError);
    EXPECT_TRUE(Server.ClientCertificates.empty());
}

}  // namespace
