// The client against real servers started here: openssl s_server and
// gnutls-serv at TLS 1.0 with RSA and DSA certificates made at test time.
// Every suite each peer speaks, the master secret compared with the peer's
// key log, resumption, a refused renegotiation, a certificate request; and
// the checks on the server certificate over certificates made the same way.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "tests/tls/PeerTransport.h"
#include "tls/TlsAlerts.h"
#include "tls/TlsCipherSuites.h"
#include "tls/TlsServerCertificate.h"

using namespace tls;
using namespace tlspeer;

namespace {

std::string Dir;

int Run(const std::string& Command) { return std::system(("cd " + Dir + " && " + Command + " >>make.log 2>&1").c_str()); }

std::string Der(const std::string& Name) {
    Run("openssl x509 -in " + Name + ".pem -outform DER -out " + Name + ".der");
    return ReadFile(Dir + "/" + Name + ".der");
}

// Keys and certificates of the whole file, made once.
class TPeerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (!HaveProgram("openssl")) return;
        char Template[] = "/tmp/tls_peer_XXXXXX";
        Dir = ::mkdtemp(Template);
        const std::string Req = "openssl req -x509 -days 2 -subj /CN=localhost -nodes ";
        const std::string San = " -addext subjectAltName=DNS:localhost,IP:127.0.0.1";
        Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key");
        Run(Req + "-key rsa.key -out rsa.pem" + San +
            " -addext extendedKeyUsage=serverAuth -addext keyUsage=digitalSignature,keyEncipherment");
        Run("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out dsap.pem");
        Run("openssl genpkey -paramfile dsap.pem -out dsa.key");
        Run(Req + "-key dsa.key -out dsa.pem" + San +
            " -addext extendedKeyUsage=serverAuth -addext keyUsage=digitalSignature");
        // Certificates of the usage checks, all over the RSA key.
        Run(Req + "-key rsa.key -out client.pem -addext extendedKeyUsage=clientAuth");
        Run(Req + "-key rsa.key -out noeku.pem");
        Run(Req + "-key rsa.key -out sign.pem -addext extendedKeyUsage=serverAuth -addext keyUsage=digitalSignature");
        Run(Req + "-key rsa.key -out sgc.pem -addext extendedKeyUsage=2.16.840.1.113730.4.1");
        Run(Req + "-key rsa.key -out sgcns.pem -addext extendedKeyUsage=2.16.840.1.113730.4.1 "
                  "-addext nsCertType=server");
        Run(Req + "-key rsa.key -out nsclient.pem -addext extendedKeyUsage=serverAuth -addext nsCertType=client");
    }
    void TearDown() override {
        if (!Dir.empty()) std::filesystem::remove_all(Dir);
    }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new TPeerEnvironment);

bool Made() { return !Dir.empty() && std::filesystem::exists(Dir + "/dsa.pem"); }

// A client offering one suite, reading the certificate's key itself.
std::unique_ptr<TTLS_ContentLayer> NewClient(TCipherSuite Suite) {
    auto C = std::make_unique<TTLS_ContentLayer>(false);
    C->CipherSuites = {Suite};
    C->NamesToCheck.DNSName = "localhost";
    return C;
}

struct TRun {
    bool Ok = false;
    std::string Master, Page;
    std::string Logged;  // the key log's master secret for this client random (hex)
    std::string SessionID;
    int32_t Alert = 0;
};

TRun Connect(int Port, TCipherSuite Suite, const std::string& KeyLog, const std::string& Request,
             const std::string& Until, const std::string& ResumeID = {}, const std::string& ResumeMaster = {}) {
    TRun R;
    auto C = NewClient(Suite);
    if (!ResumeID.empty()) {
        C->SessionID = ResumeID;
        C->OnResumeSession = [&](const std::string& Id, TSecret& M) {
            if (Id != ResumeID) return false;
            M.assign(ResumeMaster.begin(), ResumeMaster.end());
            return true;
        };
    }
    TSocket S;
    if (!S.Connect(Port)) return R;
    R.Ok = Handshake(*C, S);
    R.Alert = C->LastAlertCode;
    if (!R.Ok) return R;
    const SecurityParameters& P = C->SecurityParams();
    R.Master.assign(reinterpret_cast<const char*>(P.MasterSecret), 48);
    R.SessionID = C->SessionID;
    R.Page = Exchange(*C, S, Request, Until);
    // The key log is written once the peer has finished its handshake.
    for (int i = 0; i < 40 && KeyLogMaster(ReadFile(KeyLog), P.ClientRandom).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    R.Logged = KeyLogMaster(ReadFile(KeyLog), P.ClientRandom);
    TSecret Out;
    C->Close(Out);
    S.Send(Out);
    return R;
}

std::string SuiteName(TCipherSuite S) {
    char B[8];
    std::snprintf(B, sizeof B, "0x%02X", S.Lo);
    return B;
}

// One peer per test: started with its key log, stopped at the end.
class RealPeer : public ::testing::Test {
protected:
    void StartOpenSSL(const std::string& Extra, bool StdinPipe = false) {
        if (!HaveProgram("openssl") || !Made()) GTEST_SKIP() << "no openssl command: the real-peer tests need it";
        Port = FreePort();
        KeyLog = Dir + "/openssl" + std::to_string(Port) + ".keys";
        const std::string Cmd = "openssl s_server -tls1 -cipher 'ALL:@SECLEVEL=0' -keylogfile " + KeyLog +
                                " -cert " + Dir + "/rsa.pem -key " + Dir + "/rsa.key -dcert " + Dir +
                                "/dsa.pem -dkey " + Dir + "/dsa.key -accept 127.0.0.1:" + std::to_string(Port) + " " +
                                Extra;
        ASSERT_TRUE(Server.Start(Cmd, Port, Dir + "/s_server.log", StdinPipe)) << ReadFile(Dir + "/s_server.log");
    }
    void StartGnuTLS() {
        if (!HaveProgram("gnutls-serv") || !Made())
            GTEST_SKIP() << "no gnutls-serv command (package gnutls-bin): the real-peer tests need it";
        Port = FreePort();
        KeyLog = Dir + "/gnutls" + std::to_string(Port) + ".keys";
        const std::string Cmd =
            "env SSLKEYLOGFILE=" + KeyLog + " gnutls-serv --http -p " + std::to_string(Port) + " --x509certfile " +
            Dir + "/rsa.pem --x509keyfile " + Dir + "/rsa.key --x509certfile " + Dir + "/dsa.pem --x509keyfile " +
            Dir +
            "/dsa.key --x509cafile " + Dir + "/rsa.pem --priority "
            "NORMAL:-VERS-ALL:+VERS-TLS1.0:+3DES-CBC:+ARCFOUR-128:+DHE-DSS:+DHE-RSA:+RSA:+SHA1:+MD5";
        ASSERT_TRUE(Server.Start(Cmd, Port, Dir + "/gnutls-serv.log")) << ReadFile(Dir + "/gnutls-serv.log");
    }
    void EverySuite(const TCipherSuites& Suites) {
        for (TCipherSuite Suite : Suites) {
            SCOPED_TRACE(SuiteName(Suite));
            const TRun R = Connect(Port, Suite, KeyLog, "GET / HTTP/1.0\r\n\r\n", "</HTML>");
            ASSERT_TRUE(R.Ok) << "alert " << R.Alert;
            EXPECT_EQ(R.Logged, Hex(reinterpret_cast<const uint8_t*>(R.Master.data()), 48));
            EXPECT_NE(R.Page.find("HTTP/1.0 200"), std::string::npos) << R.Page.substr(0, 200);
        }
    }
    // A full handshake, then one resuming its session: same id, same master
    // secret under fresh randoms.
    void Resumes(TCipherSuite Suite) {
        const TRun Full = Connect(Port, Suite, KeyLog, "GET / HTTP/1.0\r\n\r\n", "</HTML>");
        ASSERT_TRUE(Full.Ok) << "alert " << Full.Alert;
        ASSERT_EQ(Full.SessionID.size(), 32u);
        ASSERT_EQ(Full.Logged, Hex(reinterpret_cast<const uint8_t*>(Full.Master.data()), 48));
        const TRun Again =
            Connect(Port, Suite, KeyLog, "GET / HTTP/1.0\r\n\r\n", "</HTML>", Full.SessionID, Full.Master);
        ASSERT_TRUE(Again.Ok) << "alert " << Again.Alert;
        EXPECT_EQ(Again.SessionID, Full.SessionID);
        EXPECT_EQ(Again.Master, Full.Master);
        // gnutls logs no line for a resumed session; what is logged must agree.
        if (!Again.Logged.empty()) { EXPECT_EQ(Again.Logged, Full.Logged); }
        EXPECT_NE(Again.Page.find("HTTP/1.0 200"), std::string::npos);
    }
    int Port = 0;
    std::string KeyLog;
    TServerProcess Server;
};

TEST_F(RealPeer, OpenSSLEverySuiteMatchesItsKeyLog) {
    StartOpenSSL("-www -no_ticket");
    EverySuite({{0, 0x2F}, {0, 0x35}, {0, 0x33}, {0, 0x39}, {0, 0x32}, {0, 0x38}});
}

TEST_F(RealPeer, OpenSSLResumesFromItsSessionCache) {
    StartOpenSSL("-www -no_ticket");
    Resumes({0, 0x2F});
    Resumes({0, 0x38});
}

// Asked for a certificate with none to give, the client sends an empty list
// and the peer (not requiring one) completes. The request names a CA: one
// with an empty CA list is refused (50).
TEST_F(RealPeer, OpenSSLCertificateRequestAnsweredWithoutCertificate) {
    StartOpenSSL("-www -no_ticket -verify 1 -CAfile " + Dir + "/rsa.pem");
    EverySuite({{0, 0x2F}, {0, 0x32}});
}

// A HelloRequest after the handshake is answered with the no_renegotiation
// warning; the client stays sound whatever the peer makes of it.
TEST_F(RealPeer, OpenSSLRenegotiationRefused) {
    StartOpenSSL("-no_ticket", true);
    auto C = NewClient({0, 0x2F});
    TSocket S;
    ASSERT_TRUE(S.Connect(Port));
    ASSERT_TRUE(Handshake(*C, S)) << "alert " << C->LastAlertCode;
    Server.Write("r\n");
    uint8_t Buffer[1 << 14];
    TSecret Data, Out;
    const int N = S.Recv(Buffer, sizeof Buffer);
    ASSERT_GT(N, 0);
    C->Decode(Buffer, N, Data, Out);
    ASSERT_GE(Out.size(), 5u);
    EXPECT_EQ(Out[0], ctAlert);  // one protected alert record: the warning
    EXPECT_EQ(size_t((Out[3] << 8) | Out[4]) + 5, Out.size());
    EXPECT_TRUE(C->Active);
    S.Send(Out);
    // The peer may end the connection over it (openssl does); the client
    // takes that alert and closes.
    for (int i = 0; i < 10 && C->Active; ++i) {
        const int M = S.Recv(Buffer, sizeof Buffer, 2000);
        if (M <= 0) break;
        Out.clear();
        C->Decode(Buffer, M, Data, Out);
    }
    EXPECT_TRUE(Data.empty());
}

// A DHE group under 1024 bits is refused with handshake_failure and the
// "dh key too small" detail before any key is sent (gnutls-serv serves the
// small groups; s_server refuses to); s_server's own 1024-bit group at
// security level 0 still serves.
TEST_F(RealPeer, DHGroupUnder1024BitsIsRefused) {
    if (!HaveProgram("openssl") || !HaveProgram("gnutls-serv") || !Made())
        GTEST_SKIP() << "no openssl or gnutls-serv command: the real-peer tests need them";
    struct TCase {
        int Bits;  // 0: s_server's own 1024-bit group
        bool Ok;
    } const Cases[] = {{512, false}, {768, false}, {0, true}};
    for (const TCase& K : Cases) {
        SCOPED_TRACE(K.Bits);
        Server.Stop();
        if (K.Bits) {
            const std::string File = "dh" + std::to_string(K.Bits) + ".pem";
            ASSERT_EQ(::Run("openssl dhparam -out " + File + " " + std::to_string(K.Bits)), 0);
            Port = FreePort();
            KeyLog = Dir + "/gnutls" + std::to_string(Port) + ".keys";
            ASSERT_TRUE(Server.Start("gnutls-serv --http -p " + std::to_string(Port) + " --x509certfile " + Dir +
                                         "/rsa.pem --x509keyfile " + Dir + "/rsa.key --dhparams " + Dir + "/" + File +
                                         " --priority 'NORMAL:-VERS-ALL:+VERS-TLS1.0:+DHE-RSA:+3DES-CBC:+SHA1:"
                                         "%PROFILE_VERY_WEAK'",
                                     Port, Dir + "/gnutls-serv.log"))
                << ReadFile(Dir + "/gnutls-serv.log");
        } else {
            StartOpenSSL("-www -no_ticket");
        }
        // DHE-RSA-AES128-SHA everywhere; EDH-RSA-DES-CBC3-SHA from gnutls-serv.
        const TCipherSuites Suites = K.Bits ? TCipherSuites{{0, 0x33}, {0, 0x16}} : TCipherSuites{{0, 0x33}};
        for (TCipherSuite Suite : Suites) {
            const TRun R = Connect(Port, Suite, KeyLog, "GET / HTTP/1.0\r\n\r\n", "</HTML>");
            EXPECT_EQ(R.Ok, K.Ok) << "alert " << R.Alert;
            if (!K.Ok) {
                EXPECT_EQ(R.Alert, alClientDHKeyTooSmall);
                EXPECT_NE(AlertDescriptionText(R.Alert).find("dh key too small"), std::string::npos);
            }
        }
    }
}

TEST_F(RealPeer, GnuTLSEverySuiteMatchesItsKeyLog) {
    StartGnuTLS();
    EverySuite({{0, 0x2F}, {0, 0x35}, {0, 0x33}, {0, 0x39}, {0, 0x32}, {0, 0x38}, {0, 0x05}, {0, 0x0A}, {0, 0x16},
                {0, 0x13}, {0, 0x66}});
}

TEST_F(RealPeer, GnuTLSResumesFromItsSessionCache) {
    StartGnuTLS();
    Resumes({0, 0x0A});
    Resumes({0, 0x13});
}

// ------------------------------------------------------------ certificate checks

class ServerCertificateChecks : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveProgram("openssl") || !Made()) GTEST_SKIP() << "no openssl command to make certificates";
    }
};

TEST_F(ServerCertificateChecks, UsageByKeyExchangeAndVersion) {
    struct TCase {
        const char* Cert;
        uint8_t Kx;
        uint8_t Minor;
        int32_t Alert;
    } const Cases[] = {
        {"rsa", kxRSA, verTls10, -1},
        {"rsa", kxDHE, verTls10, -1},
        {"dsa", kxDHE, verTls10, -1},
        {"client", kxRSA, verTls10, 0x4002A},    // no serverAuth
        {"noeku", kxRSA, verTls10, alBadCertificate},  // version 3 without the extension under TLS
        {"noeku", kxRSA, verSsl30, -1},          // SSL 3.0 does not need it
        {"sign", kxRSA, verTls10, 0x7002B},      // RSA exchange without keyEncipherment
        {"sign", kxDHE, verTls10, -1},
        {"dsa", kxRSA, verTls10, 0x7002B},
        {"sgc", kxRSA, verTls10, 0x6002A},       // gated crypto alone, no certificate type
        {"sgcns", kxRSA, verTls10, -1},
        {"nsclient", kxRSA, verTls10, 0x6002A},  // certificate type not an SSL server
    };
    for (const TCase& T : Cases) {
        SCOPED_TRACE(std::string(T.Cert) + " kx " + std::to_string(T.Kx));
        std::vector<int32_t> Warnings;
        EXPECT_EQ(CheckServerCertificate(Der(T.Cert), T.Kx, T.Minor, {}, Warnings), T.Alert);
        EXPECT_TRUE(Warnings.empty());
    }
}

TEST_F(ServerCertificateChecks, NameMismatchesAreWarnings) {
    const std::string Rsa = Der("rsa");
    std::vector<int32_t> Warnings;
    EXPECT_EQ(CheckServerCertificate(Rsa, kxRSA, verTls10, {"127.0.0.1", "", "localhost"}, Warnings), -1);
    EXPECT_TRUE(Warnings.empty());
    EXPECT_EQ(CheckServerCertificate(Rsa, kxRSA, verTls10, {"10.0.0.1", "", "other.example"}, Warnings), -1);
    EXPECT_EQ(Warnings, (std::vector<int32_t>{0x1002E, 0x3002E}));
}

TEST_F(ServerCertificateChecks, KeysAndUndecodableCertificates) {
    TTLSPublicKey Rsa, Dsa, Bad;
    ASSERT_TRUE(ReadCertificateKey(Der("rsa"), Rsa));
    EXPECT_EQ(Rsa.Family, kfIF);
    ASSERT_TRUE(ReadCertificateKey(Der("dsa"), Dsa));
    EXPECT_EQ(Dsa.Family, kfDL);
    std::string Cut = Der("rsa");
    Cut.resize(Cut.size() / 2);
    EXPECT_FALSE(ReadCertificateKey(Cut, Bad));
    EXPECT_FALSE(ReadCertificateKey(std::string(3, '\x30'), Bad));
    std::vector<int32_t> Warnings;
    EXPECT_EQ(CheckServerCertificate(Cut, kxRSA, verTls10, {}, Warnings), alBadCertificate);
}

}  // namespace
