// A proxy that answers an HTTPS request in the server's place: a scripted
// CONNECT proxy in front of openssl s_server, relaying the tunnel after its
// own answer, which it may follow with a plaintext page of its own.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>

#include "HttpsPeers.h"
#include "net/kesthttp.h"
#include "tls/SslCorvex.h"

using httpstest::TlsServer;

namespace {

// A raw loopback connection to Port; -1 when it fails.
int ConnectTo(int Port) {
    int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_port = htons(static_cast<uint16_t>(Port));
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0) {
        ::close(Fd);
        return -1;
    }
    return Fd;
}

// Copies bytes both ways until either side closes, for at most 15 s.
void Relay(int A, int B) {
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    char Buf[16384];
    while (std::chrono::steady_clock::now() < End) {
        pollfd Fds[2] = {{A, POLLIN, 0}, {B, POLLIN, 0}};
        if (::poll(Fds, 2, 200) < 0) return;
        for (int I = 0; I < 2; ++I) {
            if (!(Fds[I].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t N = ::recv(Fds[I].fd, Buf, sizeof Buf, 0);
            if (N <= 0) return;
            nettest::SendAll(Fds[1 - I].fd, std::string(Buf, size_t(N)));
        }
    }
}

// How the proxy sends its own page after its 200: not at all, in the same
// write, in a second write right after, or once the client's hello is there.
enum class TInjection { None, SameWrite, SecondWrite, AfterHello };

// One request for /page.html of Server through a proxy that answers CONNECT
// with 200, sends its own page as Injection says, and then relays the tunnel.
struct TTunnelResult {
    bool Ok;
    int32_t Error;
    std::string Desc;
    std::string Document;
    std::string ProxyPort;
    int32_t TlsError;
};
TTunnelResult FetchThroughProxy(const TlsServer& Server, TInjection Injection) {
    const std::string Answer = "HTTP/1.0 200 Connection established\r\n\r\n";
    const std::string Page = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 14\r\n\r\nproxy's page!!";
    nettest::ScriptedPeer Proxy([&](int Fd) {
        std::string Head;
        char Ch;
        while (Head.find("\r\n\r\n") == std::string::npos && ::recv(Fd, &Ch, 1, 0) == 1) Head += Ch;
        int Up = ConnectTo(Server.Port());
        if (Up < 0) return;
        switch (Injection) {
            case TInjection::None: nettest::SendAll(Fd, Answer); break;
            case TInjection::SameWrite: nettest::SendAll(Fd, Answer + Page); break;
            case TInjection::SecondWrite:
                nettest::SendAll(Fd, Answer);
                nettest::SendAll(Fd, Page);
                break;
            case TInjection::AfterHello: {
                nettest::SendAll(Fd, Answer);
                char Hello[4096];
                ssize_t N = ::recv(Fd, Hello, sizeof Hello, 0);
                if (N > 0) nettest::SendAll(Up, std::string(Hello, size_t(N)));
                nettest::SendAll(Fd, Page);
                break;
            }
        }
        Relay(Fd, Up);
        ::close(Up);
    });
    net::THTTPSend Http;
    Http.Timeout = 5000;
    Http.Sock().TlsPlugin->Timeout = 5000;
    Http.ProxyHost = "127.0.0.1";
    Http.ProxyPort = Proxy.Port();
    TTunnelResult R;
    R.Ok = Http.PerformRequest("GET", "https://127.0.0.1:" + Server.PortText() + "/page.html");
    R.Error = Http.Sock().LastError;
    R.Desc = Http.Sock().LastErrorDesc;
    R.Document = Http.Document().DataString();
    R.ProxyPort = Proxy.Port();
    R.TlsError = Http.Sock().TlsPlugin->LastError;
    Http.Sock().Close();  // ends the relay
    return R;
}

#define REQUIRE_OPENSSL() \
    if (!httpstest::HaveOpenSsl()) GTEST_SKIP() << "openssl is not installed"

}  // namespace

TEST(HttpsTunnel, APageTheProxySendsBehindItsAnswerIsNeverTakenForTheServers) {
    REQUIRE_OPENSSL();
    auto Server = TlsServer::Standin(true);
    ASSERT_TRUE(Server->Ready());
    const std::string Body = Server->AddFile("page.html", 5000);

    // The relay itself carries a request to the server and back.
    TTunnelResult Plain = FetchThroughProxy(*Server, TInjection::None);
    ASSERT_TRUE(Plain.Ok) << Plain.Desc;
    EXPECT_TRUE(Plain.Document == Body);

    // Sent with the answer: the tunnel is refused before any handshake.
    TTunnelResult Same = FetchThroughProxy(*Server, TInjection::SameWrite);
    EXPECT_FALSE(Same.Ok);
    EXPECT_EQ(Same.Error, 10091);
    EXPECT_EQ(Same.Desc, "Proxy 127.0.0.1:" + Same.ProxyPort + " sent bytes after its answer to CONNECT");
    EXPECT_EQ(Same.Document, "");

    // Sent right after: refused as above when it arrived with the answer,
    // otherwise it is what the handshake reads first, and the handshake fails.
    for (int Round = 0; Round < 3; ++Round) {
        SCOPED_TRACE("second write, round " + std::to_string(Round));
        TTunnelResult Second = FetchThroughProxy(*Server, TInjection::SecondWrite);
        EXPECT_FALSE(Second.Ok);
        EXPECT_EQ(Second.Error, 10091) << Second.Desc;
        EXPECT_EQ(Second.Document, "");
    }

    // Sent once the client's hello is on its way: the handshake reads it
    // first and fails on it.
    TTunnelResult After = FetchThroughProxy(*Server, TInjection::AfterHello);
    EXPECT_FALSE(After.Ok);
    EXPECT_EQ(After.Error, 10091);
    EXPECT_EQ(After.Desc, "Network subsystem is unusable");
    EXPECT_NE(After.TlsError, 0);
    EXPECT_EQ(After.Document, "");
}

TEST(HttpsTunnel, ThePlugInStartsNoSessionOverBytesReceivedInTheClear) {
    REQUIRE_OPENSSL();
    auto Server = TlsServer::Standin(false);
    ASSERT_TRUE(Server->Ready());
    net::TTCPBlockSocket S;
    S.Connect("127.0.0.1", Server->PortText());
    ASSERT_EQ(S.LastError, 0);
    S.LineBuffer = std::string("HTTP/1.0 200 OK\r\n\r\nnot the server's");
    EXPECT_FALSE(S.TlsPlugin->Connect());
    EXPECT_FALSE(S.TlsPlugin->SSLEnabled);
    EXPECT_EQ(S.TlsPlugin->LastErrorDesc, "Bytes received in the clear before TLS started");
    // Once nothing is held, the same socket's handshake goes through.
    S.LineBuffer.clear();
    EXPECT_TRUE(S.TlsPlugin->Connect()) << S.TlsPlugin->LastErrorDesc;
}
