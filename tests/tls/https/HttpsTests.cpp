// The HTTP client over our TLS: the socket plug-in, the session socket and
// the internal server, against openssl s_server, through tinyproxy's tunnel
// and dante's SOCKS 5, with certificate checks on and off.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "HttpsPeers.h"
#include "crypto/SecUtils.h"
#include "mpint/MpArith.h"
#include "net/kesthttp.h"
#include "platform/MainThreadQueue.h"
#include "tests/net/ProxyPeers.h"
#include "tls/SslCorvex.h"
#include "tls/TlsAlerts.h"

using httpstest::TlsServer;

// Adds the start-up steps of crypto, multi-precision arithmetic, the TLS plug-in and networking to
// list, in that order.
void MaravelTestStartup(platform::TStartupList& list) {
    crypto::RegisterStartup(list);
    mpint::RegisterStartup(list);
    tls::RegisterTlsPluginStartup(list);
    net::RegisterStartup(list);
}

namespace {

// This is the LastError value the plug-in reports when the certificate does not name the host
// asked for. Tests check it together with the "Wrong host name" description.
constexpr int32_t kWrongHostName = 0x3002E;

std::string StandinBundle() { return httpstest::ReadFile(httpstest::StandinDir() + "/service-certificates.p7b"); }

void Verify(net::THTTPSend& Http, bool On) {
    net::TCustomSSL& P = *Http.Sock().TlsPlugin;
    P.VerifyCert = On;
    P.TrustCertificate = On ? StandinBundle() : std::string();
}

// This is a macro, not a function, because GTEST_SKIP has to return from the test body itself.
#define REQUIRE_OPENSSL() \
    if (!httpstest::HaveOpenSsl()) GTEST_SKIP() << "openssl is not installed"

}  // namespace

// The plug-in names and the protocol text are compared exactly.
TEST(Https, ThePlugInIsOurs) {
    net::TTCPBlockSocket S;
    EXPECT_EQ(S.TlsPlugin->LibraryName(), "ssl_corvex");
    EXPECT_EQ(S.TlsPlugin->LibraryVersion(), "CorvexII");
    EXPECT_EQ(S.TlsPlugin->ProtocolVersion(), "SSLv3 or TLSv1");
    // Before any session: no handle, no handshake, nothing to report.
    EXPECT_FALSE(S.TlsPlugin->Connect());
    EXPECT_EQ(S.TlsPlugin->LastError, 0);
    EXPECT_EQ(S.TlsPlugin->PeerSubject(), "");
    EXPECT_EQ(S.TlsPlugin->PeerFingerprint(), "");
    EXPECT_EQ(S.TlsPlugin->PendingByteCount(), 0);
}

// The 3,000,017-byte body is not a round size, so its last partial piece must also arrive. The
// whole body is compared with the bytes written to disk.
TEST(Https, DownloadsAFileWithoutVerification) {
    REQUIRE_OPENSSL();
    auto Server = TlsServer::Standin(true);
    ASSERT_TRUE(Server->Ready());
    const std::string Body = Server->AddFile("file.bin", 3 * 1000 * 1000 + 17);
    net::THTTPSend Http;
    Verify(Http, false);
    ASSERT_TRUE(Http.PerformRequest("GET", "https://127.0.0.1:" + Server->PortText() + "/file.bin"))
        << Http.Sock().LastError << " " << Http.Sock().LastErrorDesc;
    EXPECT_EQ(Http.ResultCode(), 200);
    EXPECT_TRUE(Http.Document().DataString() == Body);
}

TEST(Https, EverySuiteOfTheStandinDownloads) {
    REQUIRE_OPENSSL();
    // Each pass starts a server limited to one suite, so the AES and DHE key exchanges are each
    // negotiated in turn. @SECLEVEL=0 keeps OpenSSL willing to offer them at TLS 1.0.
    for (const char* Cipher : {"AES128-SHA", "AES256-SHA", "DHE-RSA-AES128-SHA", "DHE-RSA-AES256-SHA"}) {
        auto Server = TlsServer::Standin(true, std::string(Cipher) + ":@SECLEVEL=0");
        ASSERT_TRUE(Server->Ready()) << Cipher;
        const std::string Body = Server->AddFile("f", 100000);
        net::THTTPSend Http;
        Verify(Http, false);
        EXPECT_TRUE(Http.PerformRequest("GET", "https://127.0.0.1:" + Server->PortText() + "/f"))
            << Cipher << " " << Http.Sock().LastErrorDesc;
        EXPECT_TRUE(Http.Document().DataString() == Body) << Cipher;
    }
}

TEST(Https, AHostTheCertificateDoesNotNameFailsWithTheCertificateAlert) {
    REQUIRE_OPENSSL();
    auto Server = TlsServer::Standin(true);
    ASSERT_TRUE(Server->Ready());
    Server->AddFile("f", 10);
    httpstest::LocalRedirect R(Server->Port());
    struct TCase {
        const char* Host;
        bool Verify;
        bool Ok;
    };
    const TCase Cases[] = {
        {"www.other.test", true, false},
        {"quorvel.test.evil", true, false},
        {"a.b.quorvel.test", true, false},  // the wildcard covers one label
        {"www.other.test", false, true},    // without verification no name is checked
    };
    // Only failing cases check the error: LastError must be kWrongHostName, the description must
    // contain "Wrong host name" and no body may arrive.
    for (const TCase& C : Cases) {
        net::THTTPSend Http;
        Verify(Http, C.Verify);
        const bool Ok = Http.PerformRequest("GET", std::string("https://") + C.Host + "/f");
        EXPECT_EQ(Ok, C.Ok) << C.Host;
        if (!C.Ok) {
            EXPECT_EQ(Http.Sock().TlsPlugin->LastError, kWrongHostName) << C.Host;
            EXPECT_NE(Http.Sock().TlsPlugin->LastErrorDesc.find("Wrong host name"), std::string::npos) << C.Host;
            EXPECT_TRUE(Http.Document().DataString().empty());
        }
    }
}

TEST(Https, WithVerificationOnlyTheServiceChainPasses) {
    REQUIRE_OPENSSL();
    nettest::TempDir Dir;
    ASSERT_TRUE(httpstest::MakeCertificate(Dir, "other", "/CN=www.quorvel.test",
                                           {"subjectAltName=DNS:www.quorvel.test", "extendedKeyUsage=serverAuth",
                                            "keyUsage=digitalSignature,keyEncipherment"}));
    auto Standin = TlsServer::Standin(true);
    TlsServer Other(Dir.File("other.pem"), Dir.File("other.key"), "", true);
    ASSERT_TRUE(Standin->Ready());
    ASSERT_TRUE(Other.Ready());
    Standin->AddFile("f", 1000);
    Other.AddFile("f", 1000);
    struct TCase {
        const TlsServer* Server;
        bool Verify;
        int32_t Alert;  // 0: the request succeeds
    };
    const TCase Cases[] = {
        {Standin.get(), true, 0},
        {&Other, true, tls::alUnknownCA},
        {&Other, false, 0},
    };
    for (const TCase& C : Cases) {
        // The redirect is made per case, so the same URL reaches whichever server the case names.
        // It is undone when R goes out of scope at the end of the loop body.
        httpstest::LocalRedirect R(C.Server->Port());
        net::THTTPSend Http;
        Verify(Http, C.Verify);
        const bool Ok = Http.PerformRequest("GET", "https://www.quorvel.test/f");
        EXPECT_EQ(Ok, C.Alert == 0) << C.Server->PortText() << " " << Http.Sock().LastErrorDesc;
        // LastError is compared in every case, so a successful request must leave it at 0.
        EXPECT_EQ(Http.Sock().TlsPlugin->LastError, C.Alert);
        if (C.Alert != 0) {
            EXPECT_EQ(Http.Document().Size(), 0);
        }
    }
}

// Worker threads request at once, each session with its own store that
// copies the shared trusted bundle and then checks the server's chain: every
// request is verified and brings the whole file. scripts/tsan.sh runs this
// under ThreadSanitizer (MARAVEL_HTTPS_REQUESTS_PER_THREAD sets the count).
TEST(Https, WorkerThreadsRequestAtOnceWithVerification) {
    REQUIRE_OPENSSL();
    auto Server = TlsServer::Standin(true);
    ASSERT_TRUE(Server->Ready());
    const std::string Body = Server->AddFile("f", 20000);
    httpstest::LocalRedirect R(Server->Port());
    constexpr int kThreads = 8;
    const char* Count = std::getenv("MARAVEL_HTTPS_REQUESTS_PER_THREAD");
    // A positive count from the environment wins; otherwise 12 are made. With eight threads that
    // gives 96 requests by default.
    const int Requests = Count && std::atoi(Count) > 0 ? std::atoi(Count) : 12;
    std::mutex Lock;
    std::vector<std::string> Failures;
    std::atomic<int> Ok{0}, Finished{0};
    std::vector<std::thread> Workers;
    for (int T = 0; T < kThreads; ++T)
        Workers.emplace_back([&, T] {
            for (int I = 0; I < Requests; ++I) {
                net::THTTPSend Http;
                Verify(Http, true);
                if (Http.PerformRequest("GET", "https://www.quorvel.test/f") && Http.Document().DataString() == Body) {
                    ++Ok;
                    continue;
                }
                std::lock_guard<std::mutex> G(Lock);
                Failures.push_back("thread " + std::to_string(T) + " request " + std::to_string(I) + ": " +
                                   std::to_string(Http.Sock().LastError) + " " + Http.Sock().LastErrorDesc);
            }
            ++Finished;
        });
    // Work a session leaves to the main thread runs meanwhile.
    while (Finished.load() < kThreads) {
        platform::PumpMainThreadQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (std::thread& W : Workers) W.join();
    // Every request must succeed with the whole body. On a shortfall, the first recorded failure
    // is printed.
    EXPECT_EQ(Ok.load(), kThreads * Requests) << (Failures.empty() ? "" : Failures.front());
}

TEST(Https, ConnectFailsWhenThePeerClosesOrTimeRunsOut) {
    // A peer that takes the connection and closes it at once.
    {
        // The peer's function does nothing with the accepted descriptor, so the connection closes
        // before any answer. Connect must then fail and leave SSLEnabled false.
        nettest::ScriptedPeer Peer([](int) {});
        net::TTCPBlockSocket S;
        S.Connect("127.0.0.1", Peer.Port());
        ASSERT_EQ(S.LastError, 0);
        EXPECT_FALSE(S.TlsPlugin->Connect());
        EXPECT_FALSE(S.TlsPlugin->SSLEnabled);
    }
    // A peer that never answers the hello: the socket's deadline ends it.
    {
        nettest::ScriptedPeer Peer([](int Fd) { nettest::ReadAll(Fd); });
        net::TTCPBlockSocket S;
        S.Connect("127.0.0.1", Peer.Port());
        ASSERT_EQ(S.LastError, 0);
        // The deadline is the clock's current value plus 300. The five-second bound shows that
        // Connect stops at that deadline instead of waiting on the silent peer.
        S.Deadline = net::TBlockSocket::DeadlineClock() + 300;
        const auto T0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(S.TlsPlugin->Connect());
        EXPECT_LT(std::chrono::steady_clock::now() - T0, std::chrono::seconds(5));
        S.Close();
    }
}

// s_server -rev completes the handshake and then sends nothing. Every read here must end under the
// plug-in's Timeout of 300, within three seconds.
TEST(Https, ASilentPeerDoesNotHoldReadsBeyondTheTimeout) {
    REQUIRE_OPENSSL();
    auto Server = TlsServer::Standin(false);
    ASSERT_TRUE(Server->Ready());
    net::TTCPBlockSocket S;
    S.TlsPlugin->Timeout = 300;
    S.Connect("127.0.0.1", Server->PortText());
    ASSERT_EQ(S.LastError, 0);
    ASSERT_TRUE(S.TlsPlugin->Connect()) << S.TlsPlugin->LastErrorDesc;
    auto T0 = std::chrono::steady_clock::now();
    EXPECT_EQ(S.TlsPlugin->PendingByteCount(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - T0, std::chrono::seconds(3));
    char B[16];
    T0 = std::chrono::steady_clock::now();
    EXPECT_EQ(S.TlsPlugin->ReceiveBuffer(B, sizeof B), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - T0, std::chrono::seconds(3));
    // The socket's own reads are bounded the same way.
    T0 = std::chrono::steady_clock::now();
    // With nothing arriving, ReceivePacket returns an empty string and sets LastError.
    EXPECT_EQ(S.ReceivePacket(300), "");
    EXPECT_NE(S.LastError, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - T0, std::chrono::seconds(3));
    S.Close();
}

TEST(Https, SendBufferReportsWhatWasSent) {
    REQUIRE_OPENSSL();
    auto Server = TlsServer::Standin(true);
    ASSERT_TRUE(Server->Ready());
    Server->AddFile("f", 10);
    net::TTCPBlockSocket S;
    S.Connect("127.0.0.1", Server->PortText());
    ASSERT_TRUE(S.TlsPlugin->Connect());
    net::TCustomSSL& P = *S.TlsPlugin;
    EXPECT_EQ(P.PeerCommonName(), "www.quorvel.test");
    EXPECT_EQ(P.PeerSubject(), "/CN=www.quorvel.test/C=XX/O=Quorvel Stand-in");
    EXPECT_EQ(P.PeerIssuer(), "/CN=Quorvel Stand-in Issuing CA/C=XX/O=Quorvel Stand-in");
    EXPECT_EQ(P.PeerFingerprint().size(), 16u);
    EXPECT_NE(P.PeerCertificateText().find("www.quorvel.test"), std::string::npos);
    const std::string Request = "GET /f HTTP/1.0\r\n\r\n";
    EXPECT_EQ(S.TlsPlugin->SendBuffer(Request.data(), int32_t(Request.size())), int32_t(Request.size()));
    // The server answers and closes: afterwards nothing goes out.
    std::string Answer;
    // The loop reads while bytes are pending, for at most 100 rounds, appending the count each
    // ReceiveBuffer call returns.
    for (int i = 0; i < 100 && S.TlsPlugin->PendingByteCount() > 0; ++i) {
        char B[4096];
        Answer.append(B, size_t(S.TlsPlugin->ReceiveBuffer(B, sizeof B)));
    }
    EXPECT_NE(Answer.find("200"), std::string::npos);
    // Once the server has answered and closed, SendBuffer returns 0 for a one-byte send.
    EXPECT_EQ(S.TlsPlugin->SendBuffer("x", 1), 0);
}

// An 8,000,000-byte body goes through each proxy. A proxy that is missing is reported with a
// printed note rather than failing the test.
TEST(Https, ThroughProxies) {
    REQUIRE_OPENSSL();
    auto Server = TlsServer::Standin(true);
    ASSERT_TRUE(Server->Ready());
    const std::string Body = Server->AddFile("big.bin", 8 * 1000 * 1000);
    const std::string Url = "https://127.0.0.1:" + Server->PortText() + "/big.bin";
    // ::access with X_OK checks that the tinyproxy binary exists and can be run.
    if (::access("/usr/bin/tinyproxy", X_OK) == 0) {
        nettest::TinyProxy Proxy;
        ASSERT_TRUE(Proxy.Ready());
        net::THTTPSend Http;
        Verify(Http, false);
        // ProxyHost and ProxyPort on the THTTPSend route the https request through the proxy's
        // tunnel.
        Http.ProxyHost = "127.0.0.1";
        Http.ProxyPort = Proxy.Port();
        EXPECT_TRUE(Http.PerformRequest("GET", Url)) << Http.Sock().LastErrorDesc;
        EXPECT_TRUE(Http.Document().DataString() == Body);
    } else {
        std::printf("tinyproxy is not installed: the tunnel is not tried\n");
    }
    nettest::Dante Socks;
    if (Socks.Ready()) {
        net::THTTPSend Http;
        Verify(Http, false);
        // The SOCKS settings live on the socket, not on the THTTPSend, unlike the HTTP proxy
        // above.
        Http.Sock().SocksIP = "127.0.0.1";
        Http.Sock().SocksPort = Socks.Port();
        EXPECT_TRUE(Http.PerformRequest("GET", Url)) << Http.Sock().LastErrorDesc;
        EXPECT_TRUE(Http.Document().DataString() == Body);
    } else {
        std::printf("SOCKS 5 is not tried: %s\n", Socks.Why().c_str());
    }
}
