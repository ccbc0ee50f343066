// The server against real clients started here: openssl s_client at TLS 1.0
// and gnutls-cli with a TLS 1.0 priority string, over RSA and DSA
// certificates made by openssl at test time. Every suite each client speaks,
// the master secret compared with the client's key log, resumption, and
// client certificates (RSA and DSA) requested and required.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>

#include "ServerTestKit.h"
#include "tests/tls/PeerTransport.h"
#include "tls/TlsAlerts.h"
#include "tls/TlsCipherSuites.h"

using namespace tls;
using namespace tlspeer;
using namespace servertest;

namespace {

// Temporary directory that holds every generated key and certificate, shared by the environment
// and all tests. It stays empty when openssl is missing, and Made() and TearDown treat that as
// "nothing was generated".
std::string Dir;

// Runs a shell command inside Dir and appends its stdout and stderr to make.log there. Callers
// ignore the exit status; Made() later checks whether the last file was produced.
int Run(const std::string& Command) { return std::system(("cd " + Dir + " && " + Command + " >>make.log 2>&1").c_str()); }

// Global test environment, so the keys and certificates are generated once before any test runs
// and removed after all of them.
class TCertificates : public ::testing::Environment {
public:
    void SetUp() override {
        if (!HaveProgram("openssl")) return;
        // mkdtemp rewrites the trailing X's in place, so the template must be a writable array
        // rather than a string literal.
        char Template[] = "/tmp/tls_server_XXXXXX";
        Dir = ::mkdtemp(Template);
        // Shared prefix for the self-signed certificates: valid for two days, with unencrypted
        // keys so LoadPemKey can read them without a passphrase.
        const std::string Req = "openssl req -x509 -days 2 -nodes ";
        Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key");
        Run(Req + "-subj /CN=localhost -key rsa.key -out rsa.pem");
        // One set of DSA parameters is generated here and reused for both the server DSA key and
        // the client DSA key.
        Run("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -pkeyopt dsa_paramgen_q_bits:160 -out dsap.pem");
        Run("openssl genpkey -paramfile dsap.pem -out dsa.key");
        Run(Req + "-subj /CN=localhost -key dsa.key -out dsa.pem");
        // Client certificates: RSA and DSA, each its own issuer.
        Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out crsa.key");
        Run(Req + "-subj /CN=rsa-client -key crsa.key -out crsa.pem");
        Run("openssl genpkey -paramfile dsap.pem -out cdsa.key");
        Run(Req + "-subj /CN=dsa-client -key cdsa.key -out cdsa.pem");
        // DER copies are needed because the server credentials take DER, and the
        // client-certificate tests compare the received chain byte for byte.
        for (const char* N : {"rsa", "dsa", "crsa", "cdsa"})
            Run(std::string("openssl x509 -in ") + N + ".pem -outform DER -out " + N + ".der");
    }
    void TearDown() override {
        if (!Dir.empty()) std::filesystem::remove_all(Dir);
    }
};
// Registering from a static initializer makes gtest own the environment and run its SetUp before
// the first test.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new TCertificates);

// cdsa.der is the last file SetUp writes, so its presence shows that generation got through every
// step.
bool Made() { return !Dir.empty() && std::filesystem::exists(Dir + "/cdsa.der"); }

std::shared_ptr<TTLSPrivateKey> LoadKey(const std::string& Name) { return LoadPemKey(Dir + "/" + Name + ".key"); }

// The subject name (DER) of a DER certificate.
std::string SubjectOf(const std::string& Der) {
    // d2i_X509 advances P past the parsed bytes, so a copy of the pointer is passed rather than
    // Der.data() itself.
    const unsigned char* P = reinterpret_cast<const unsigned char*>(Der.data());
    X509* X = d2i_X509(nullptr, &P, long(Der.size()));
    if (!X) return {};
    unsigned char* Out = nullptr;
    // With Out null, i2d allocates the buffer itself, which is why it is released with
    // OPENSSL_free. On failure N is negative, and std::max turns that into an empty result.
    const int N = i2d_X509_NAME(X509_get_subject_name(X), &Out);
    std::string S(reinterpret_cast<const char*>(Out), size_t(std::max(N, 0)));
    OPENSSL_free(Out);
    X509_free(X);
    return S;
}

// A client program started by the test; its output goes to a log.
class TClientProcess {
public:
    // Wait(0) runs no polling steps at all, so destruction terminates a client that is still
    // running straight away.
    ~TClientProcess() { Wait(0); }
    void Start(const std::string& Command, const std::string& Log) { Pid = Spawn(Command, Log); }
    // Reaps the child without blocking. Once it has been reaped, Pid becomes -1, so later calls
    // return true without calling waitpid again.
    bool Exited() {
        if (Pid <= 0) return true;
        if (::waitpid(Pid, nullptr, WNOHANG) == Pid) Pid = -1;
        return Pid <= 0;
    }
    // Waits up to Ms, then ends the program by its pid.
    void Wait(int Ms) {
        // Polls every 20 ms, for example 100 checks when Ms is 2000. A program still alive after
        // that gets SIGTERM and is waited for.
        for (int i = 0; i < Ms / 20 && !Exited(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (Pid > 0) {
            ::kill(Pid, SIGTERM);
            ::waitpid(Pid, nullptr, 0);
        }
        Pid = -1;
    }
    pid_t Pid = -1;
};

// Result of serving one accepted connection.
struct TServed {
    bool Complete = false;
    bool Resumed = false;
    std::string Master, ClientRandom;  // raw bytes
    // LastAlertCode of the connection; tests compare only its low byte with an alert description.
    int32_t Alert = 0;
};

class RealClient : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveProgram("openssl") || !Made()) GTEST_SKIP() << "no openssl command: the real-client tests need it";
        // Port is the value later built into each client command line.
        Listener = tlspeer::ListenOnLoopback(Port);
        ASSERT_GE(Listener, 0);
        Credentials->Set(scRSA, {ReadFile(Dir + "/rsa.der")}, LoadKey("rsa"));
        Credentials->Set(scDSA, {ReadFile(Dir + "/dsa.der")}, LoadKey("dsa"));
        // Only this identifier is answered with the DhEphemeral key; any other request is refused
        // by returning false.
        Credentials->EphemeralKey = [](const std::string& Id, TTLSPrivateKey& Key) {
            if (Id != "DH key 1024 160") return false;
            DhEphemeral().Private(Key);
            return true;
        };
    }
    void TearDown() override {
        if (Listener >= 0) ::close(Listener);
    }

    // Serves connections until the client program has ended.
    std::vector<TServed> Serve(TClientProcess& Client) {
        std::vector<TServed> All;
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < Deadline) {
            pollfd P{Listener, POLLIN, 0};
            if (::poll(&P, 1, 100) <= 0) {
                if (Client.Exited()) break;
                continue;
            }
            const int Fd = ::accept(Listener, nullptr, nullptr);
            if (Fd < 0) break;
            All.push_back(ServeOne(Fd));
            ::close(Fd);
        }
        return All;
    }

    // A fresh layer per connection takes the fixture's current settings. Sessions outlives the
    // connection, so a later connection from the same client can resume a session stored by an
    // earlier one.
    TServed ServeOne(int Fd) {
        TServed R;
        TTLS_ContentLayer S(true);
        S.CipherSuites = Accepted;
        S.ServerCredentials = Credentials;
        S.RequestClientCertificate = Request;
        S.RequireClientCertificate = Require;
        S.CANames = CANames;
        S.OnResumeSession = [&](const std::string& Id, TSecret& Master) {
            auto It = Sessions.find(Id);
            if (It == Sessions.end()) return false;
            Master = It->second;
            R.Resumed = true;
            return true;
        };
        // 64 KiB per recv. Whatever arrives is handed to Decode, which does the record framing.
        uint8_t Buffer[1 << 16];
        TSecret Data, Out;
        // Stops when the layer goes inactive, after 5 seconds of silence, or when the peer closes
        // or an error occurs.
        while (S.Active) {
            pollfd P{Fd, POLLIN, 0};
            if (::poll(&P, 1, 5000) <= 0) break;
            const ssize_t N = ::recv(Fd, Buffer, sizeof Buffer, 0);
            if (N <= 0) break;
            Out.clear();
            // Out collects the records to send back and is cleared first so that nothing is sent
            // twice. Data receives application bytes, which these tests never check.
            S.Decode(Buffer, int32_t(N), Data, Out);
            if (!Out.empty()) ::send(Fd, Out.data(), Out.size(), MSG_NOSIGNAL);
            // Captured only at the first moment the handshake is complete, so later records on the
            // same connection do not overwrite the result.
            if (S.HandshakeComplete() && !R.Complete) {
                R.Complete = true;
                const SecurityParameters& Sp = S.SecurityParams();
                R.Master.assign(reinterpret_cast<const char*>(Sp.MasterSecret), 48);
                R.ClientRandom.assign(reinterpret_cast<const char*>(Sp.ClientRandom), 32);
                // Keyed by session ID, which is what OnResumeSession looks up on the next
                // connection.
                Sessions[S.SessionID] = TSecret(Sp.MasterSecret, Sp.MasterSecret + 48);
                ClientChain = S.ClientCertificates;
            }
        }
        R.Alert = S.LastAlertCode;
        return R;
    }

    // Every served handshake completed and agrees with the key log.
    void CheckAgainstKeyLog(const std::vector<TServed>& All, const std::string& KeyLog, size_t Expected) {
        ASSERT_EQ(All.size(), Expected);
        const std::string Log = ReadFile(KeyLog);
        for (const TServed& R : All) {
            ASSERT_TRUE(R.Complete) << "alert " << R.Alert;
            EXPECT_EQ(KeyLogMaster(Log, reinterpret_cast<const uint8_t*>(R.ClientRandom.data())),
                      Hex(reinterpret_cast<const uint8_t*>(R.Master.data()), 48));
        }
    }

    std::vector<TServed> OpenSSL(const std::string& Cipher, const std::string& Extra, std::string& KeyLog) {
        // Runs numbers each key log, so every client run in a test reads its own file.
        KeyLog = Dir + "/s_client" + std::to_string(++Runs) + ".keys";
        TClientProcess Client;
        // -tls1 forces TLS 1.0, @SECLEVEL=0 lets the old suites and 1024-bit keys through, and
        // -no_ticket makes resumption rely on session IDs, which are what ServeOne stores.
        Client.Start("openssl s_client -connect 127.0.0.1:" + std::to_string(Port) +
                         " -tls1 -legacy_server_connect -no_ticket -cipher '" + Cipher +
                         ":@SECLEVEL=0' -keylogfile " + KeyLog + " " + Extra,
                     Dir + "/s_client.log");
        auto All = Serve(Client);
        // Gives the client up to 2 s to exit after the server stops serving, and then terminates
        // it.
        Client.Wait(2000);
        return All;
    }

    std::vector<TServed> GnuTLS(const std::string& Priority, const std::string& Extra, std::string& KeyLog) {
        KeyLog = Dir + "/gnutls" + std::to_string(++Runs) + ".keys";
        TClientProcess Client;
        // gnutls-cli takes its key-log path from SSLKEYLOGFILE. --insecure lets it accept the
        // self-signed server certificate.
        Client.Start("env SSLKEYLOGFILE=" + KeyLog + " gnutls-cli --insecure -p " + std::to_string(Port) +
                         " --priority '" + Priority + "' " + Extra + " 127.0.0.1",
                     Dir + "/gnutls-cli.log");
        auto All = Serve(Client);
        Client.Wait(2000);
        return All;
    }

    int Listener = -1;
    int Port = 0;
    int Runs = 0;
    std::shared_ptr<TServerCredentials> Credentials = std::make_shared<TServerCredentials>();
    // Suites copied into every connection's layer in this order.
    TCipherSuites Accepted = {{0, 0x2F}, {0, 0x35}, {0, 0x33}, {0, 0x39}, {0, 0x32}, {0, 0x38}, {0, 0x34},
                              {0, 0x3A}, {0, 0x05}, {0, 0x0A}, {0, 0x16}, {0, 0x13}, {0, 0x66}, {0, 0x1B},
                              {0, 0x04}, {0, 0x18}};
    // Copied into each connection's layer; tests change them between client runs.
    bool Request = false, Require = false;
    std::vector<std::string> CANames;
    std::map<std::string, TSecret> Sessions;
    // Replaced by each completed handshake, so tests clear it before a run to detect a missing
    // certificate.
    std::vector<std::string> ClientChain;
};

// One connection per cipher, and each must produce the master secret the client logged.
TEST_F(RealClient, OpenSSLEverySuiteMatchesItsKeyLog) {
    const char* Ciphers[] = {"AES128-SHA", "AES256-SHA", "DHE-RSA-AES128-SHA", "DHE-RSA-AES256-SHA",
                             "DHE-DSS-AES128-SHA", "DHE-DSS-AES256-SHA", "ADH-AES128-SHA", "ADH-AES256-SHA"};
    for (const char* C : Ciphers) {
        SCOPED_TRACE(C);
        std::string KeyLog;
        CheckAgainstKeyLog(OpenSSL(C, "", KeyLog), KeyLog, 1);
    }
}

// -reconnect: one full handshake and five resuming its session.
TEST_F(RealClient, OpenSSLResumes) {
    for (const char* C : {"AES128-SHA", "DHE-DSS-AES256-SHA"}) {
        SCOPED_TRACE(C);
        std::string KeyLog;
        // -reconnect yields six connections: the first is a full handshake and the other five
        // resume it, so every master secret must equal the first.
        const auto All = OpenSSL(C, "-reconnect", KeyLog);
        CheckAgainstKeyLog(All, KeyLog, 6);
        for (size_t i = 0; i < All.size(); ++i) {
            EXPECT_EQ(All[i].Resumed, i > 0);
            EXPECT_EQ(All[i].Master, All[0].Master);
        }
        EXPECT_NE(ReadFile(Dir + "/s_client.log").find("Reused"), std::string::npos);
    }
}

// Client certificates requested and required, RSA and DSA: the client proves
// its key with CertificateVerify.
TEST_F(RealClient, OpenSSLClientCertificates) {
    // Subjects of both client certificates are given to the layer as CA names, so each client has
    // a matching issuer to pick its certificate by.
    CANames = {SubjectOf(ReadFile(Dir + "/crsa.der")), SubjectOf(ReadFile(Dir + "/cdsa.der"))};
    struct TCase {
        bool Required;
        const char* Key;
        const char* Cipher;
    } const Cases[] = {{false, "crsa", "AES128-SHA"}, {true, "crsa", "DHE-DSS-AES128-SHA"},
                       {true, "cdsa", "AES256-SHA"}, {false, "cdsa", "DHE-RSA-AES128-SHA"}};
    for (const TCase& K : Cases) {
        SCOPED_TRACE(std::string(K.Key) + " " + K.Cipher);
        Request = true;
        Require = K.Required;
        ClientChain.clear();
        std::string KeyLog;
        const std::string Cert = " -cert " + Dir + "/" + K.Key + ".pem -key " + Dir + "/" + K.Key + ".key";
        CheckAgainstKeyLog(OpenSSL(K.Cipher, Cert, KeyLog), KeyLog, 1);
        // The client sends only its self-signed certificate, which must arrive unchanged as the
        // DER file.
        ASSERT_EQ(ClientChain.size(), 1u);
        EXPECT_EQ(ClientChain[0], ReadFile(Dir + "/" + K.Key + ".der"));
    }
    // Requested but not given: the handshake completes; required: bad_certificate.
    Request = true;
    Require = false;
    std::string KeyLog;
    CheckAgainstKeyLog(OpenSSL("AES128-SHA", "", KeyLog), KeyLog, 1);
    Require = true;
    // KeyLog is reused here but never checked, because this handshake must not complete.
    const auto Refused = OpenSSL("AES128-SHA", "", KeyLog);
    ASSERT_EQ(Refused.size(), 1u);
    EXPECT_FALSE(Refused[0].Complete);
    // The alert code is masked to its low byte before comparing with the description.
    EXPECT_EQ(Refused[0].Alert & 0xFF, alBadCertificate);
}

// NONE clears the defaults, and this base then enables only TLS 1.0, null compression, all
// signatures and X.509. Each suite entry appends a cipher, a key exchange and a MAC.
const char* const kGnuTLSBase = "NONE:+VERS-TLS1.0:+COMP-NULL:+SIGN-ALL:+CTYPE-X509:";

TEST_F(RealClient, GnuTLSEverySuiteMatchesItsKeyLog) {
    if (!HaveProgram("gnutls-cli")) GTEST_SKIP() << "no gnutls-cli command (package gnutls-bin)";
    const char* Suites[] = {
        "+AES-128-CBC:+RSA:+SHA1",       "+AES-256-CBC:+RSA:+SHA1",       "+AES-128-CBC:+DHE-RSA:+SHA1",
        "+AES-256-CBC:+DHE-RSA:+SHA1",   "+AES-128-CBC:+DHE-DSS:+SHA1",   "+AES-256-CBC:+DHE-DSS:+SHA1",
        "+ARCFOUR-128:+RSA:+SHA1",       "+3DES-CBC:+RSA:+SHA1",          "+3DES-CBC:+DHE-RSA:+SHA1",
        "+3DES-CBC:+DHE-DSS:+SHA1",      "+ARCFOUR-128:+DHE-DSS:+SHA1",   "+ARCFOUR-128:+RSA:+MD5",
        "+AES-128-CBC:+ANON-DH:+SHA1",   "+AES-256-CBC:+ANON-DH:+SHA1",   "+3DES-CBC:+ANON-DH:+SHA1",
        "+ARCFOUR-128:+ANON-DH:+MD5",
    };
    for (const char* S : Suites) {
        SCOPED_TRACE(S);
        std::string KeyLog;
        CheckAgainstKeyLog(GnuTLS(std::string(kGnuTLSBase) + S, "", KeyLog), KeyLog, 1);
    }
}

TEST_F(RealClient, GnuTLSResumesAndSendsClientCertificates) {
    if (!HaveProgram("gnutls-cli")) GTEST_SKIP() << "no gnutls-cli command (package gnutls-bin)";
    std::string KeyLog;
    // --resume makes gnutls-cli connect twice, and the second connection must resume the first
    // session with the same master secret.
    const auto All = GnuTLS(std::string(kGnuTLSBase) + "+3DES-CBC:+DHE-RSA:+SHA1", "--resume", KeyLog);
    ASSERT_EQ(All.size(), 2u);
    EXPECT_TRUE(All[0].Complete && All[1].Complete);
    EXPECT_TRUE(All[1].Resumed);
    EXPECT_EQ(All[1].Master, All[0].Master);

    CANames = {SubjectOf(ReadFile(Dir + "/crsa.der")), SubjectOf(ReadFile(Dir + "/cdsa.der"))};
    // The certificate is both requested and required, so a client that sent none would fail the
    // key-log check.
    Request = Require = true;
    for (const char* Key : {"crsa", "cdsa"}) {
        SCOPED_TRACE(Key);
        ClientChain.clear();
        const std::string Cert = std::string("--x509certfile ") + Dir + "/" + Key + ".pem --x509keyfile " + Dir +
                                 "/" + Key + ".key";
        CheckAgainstKeyLog(GnuTLS(std::string(kGnuTLSBase) + "+AES-128-CBC:+RSA:+SHA1", Cert, KeyLog), KeyLog, 1);
        // On failure, the gnutls-cli log is printed to show why no certificate was sent.
        ASSERT_EQ(ClientChain.size(), 1u) << ReadFile(Dir + "/gnutls-cli.log");
        EXPECT_EQ(ClientChain[0], ReadFile(Dir + "/" + std::string(Key) + ".der"));
    }
}

}  // namespace
