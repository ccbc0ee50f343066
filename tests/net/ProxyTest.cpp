// SOCKS 4, 4a and 5 and the HTTP CONNECT tunnel against real proxies
// (tinyproxy, dante) and a small scripted SOCKS server.
#include <gtest/gtest.h>

#include "NetTestUtil.h"
#include "ProxyPeers.h"
#include "net/kesthttp.h"

using namespace net;
using nettest::ChildProcess;
using nettest::Hex;
using nettest::TempDir;
using nettest::TinyProxy;
using nettest::Dante;

namespace {

// Runs socks_peer.py with python3 as a SOCKS server on a free port; mode picks how it answers, and
// user and pass, when given, make it ask for credentials. It writes the requests it receives to
// requests.log, which Log reads back.
class ScriptedSocks {
public:
    explicit ScriptedSocks(const std::string& mode = "normal", const std::string& user = "",
                           const std::string& pass = "")
        : FPort(nettest::FreePort()) {
        std::vector<std::string> argv{"/usr/bin/python3", nettest::SourceDir() + "/socks_peer.py",
                                      std::to_string(FPort), FDir.File("requests.log"), mode};
        if (!user.empty()) {
            argv.push_back(user);
            argv.push_back(pass);
        }
        FProc = std::make_unique<ChildProcess>(argv, FDir.File("socks.log"));
        FReady = nettest::WaitForPort(FPort);
    }
    bool Ready() const { return FReady; }
    std::string Port() const { return std::to_string(FPort); }
    // The requests the server saw, one line each.
    std::string Log() const { return FDir.Read("requests.log"); }

private:
    TempDir FDir;
    int FPort;
    std::unique_ptr<ChildProcess> FProc;
    bool FReady = false;
};

// Two bytes, most significant first, as hex: 8080 gives the bytes 0x1F 0x90, the order in which
// SOCKS requests carry a port.
std::string HexPort(int port) { return Hex(EncodeUInt16BE(static_cast<uint16_t>(port))); }

class Proxies : public ::testing::Test {
protected:
    void SetUp() override {
        // The python3 check comes first, so a missing interpreter skips the test instead of
        // failing the assertion on the peer.
        if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 is not installed";
        ASSERT_TRUE(Peer.Ready()) << "the scripted HTTP peer did not start";
    }
    nettest::HttpPeer Peer;
};

}  // namespace

// ---- HTTP proxy and CONNECT tunnel -----------------------------------------------------

TEST_F(Proxies, TunnelThroughTinyproxyCarriesAnyProtocol) {
    // The proxy is built before the check; without the binary its constructor returns at once and
    // Ready stays false.
    TinyProxy proxy;
    if (::access("/usr/bin/tinyproxy", X_OK) != 0) GTEST_SKIP() << "tinyproxy is not installed";
    ASSERT_TRUE(proxy.Ready()) << "tinyproxy did not start";
    TTCPBlockSocket s;
    s.HTTPTunnelIP = "127.0.0.1";
    s.HTTPTunnelPort = proxy.Port();
    // Connect gets the target; the socket connects to the proxy and asks it for a tunnel to that
    // target.
    s.Connect("127.0.0.1", Peer.PortText());
    ASSERT_EQ(s.LastError, 0) << s.LastErrorDesc;
    EXPECT_TRUE(s.TunnelActive);
    // Through the tunnel the socket reports the target's address and port, not the proxy's.
    EXPECT_EQ(s.RemoteAddress(), "127.0.0.1");
    EXPECT_EQ(s.RemotePort(), Peer.Port());
    // A raw request goes through the tunnel to the peer and its status line comes back unchanged,
    // so the tunnel carries bytes of any protocol.
    s.SendText("GET /len?n=4 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(s.ReceiveLine(3000), "HTTP/1.1 200 OK");
}

TEST_F(Proxies, TunnelCredentialsAreSentAndRequired) {
    TinyProxy proxy("tuser tpass");
    if (::access("/usr/bin/tinyproxy", X_OK) != 0) GTEST_SKIP() << "tinyproxy is not installed";
    ASSERT_TRUE(proxy.Ready()) << "tinyproxy did not start";
    struct Case { std::string user, pass; int32_t error; bool active; };
    // Missing and wrong credentials both end in 10091 with no tunnel; only the right pair opens
    // it.
    const Case cases[] = {{"", "", 10091, false}, {"tuser", "wrong", 10091, false}, {"tuser", "tpass", 0, true}};
    for (const auto& c : cases) {
        TTCPBlockSocket s;
        s.HTTPTunnelIP = "127.0.0.1";
        s.HTTPTunnelPort = proxy.Port();
        s.HTTPTunnelUser = c.user;
        s.HTTPTunnelPass = c.pass;
        s.Connect("127.0.0.1", Peer.PortText());
        EXPECT_EQ(s.LastError, c.error) << c.user << "/" << c.pass;
        EXPECT_EQ(s.TunnelActive, c.active);
    }
}

TEST_F(Proxies, HttpsThroughAProxyTunnelsAndThenTalksThroughThePlugin) {
    TinyProxy proxy("puser ppass");
    if (::access("/usr/bin/tinyproxy", X_OK) != 0) GTEST_SKIP() << "tinyproxy is not installed";
    ASSERT_TRUE(proxy.Ready()) << "tinyproxy did not start";
    // A plug-in that passes bytes in the clear stands in for TLS.
    struct TClear : TCustomSSL {
        using TCustomSSL::TCustomSSL;
        // Connect only marks the layer enabled, so everything after the tunnel is set up goes over
        // the socket's handle unchanged.
        bool Connect() override { SSLEnabled = true; LastError = 0; return true; }
        bool Shutdown() override { SSLEnabled = false; return true; }
        // LastError is 1 after a failed send and 0 otherwise.
        int32_t SendBuffer(const void* b, int32_t n) override {
            int32_t r = SendRaw(Socket->Handle, b, n, 0);
            LastError = r < 0;
            return r;
        }
        // A result of 0 or less counts as an error, and a negative result is reported as 0 bytes.
        int32_t ReceiveBuffer(void* b, int32_t n) override {
            int32_t r = RecvRaw(Socket->Handle, b, n, 0);
            LastError = r <= 0;
            return r < 0 ? 0 : r;
        }
        // Nothing is ever held back inside the layer.
        int32_t PendingByteCount() override { return 0; }
    };
    THTTPSend h;
    // With a plug-in set, an https URL makes THTTPSend open a CONNECT tunnel through the proxy and
    // then talk through the plug-in.
    h.Sock().TlsPlugin = MakeTlsPlugin<TClear>(&h.Sock());
    h.ProxyHost = "127.0.0.1";
    h.ProxyPort = proxy.Port();
    h.ProxyUser = "puser";
    h.ProxyPass = "ppass";
    // The URL names the plain HTTP peer under https; with TClear the bytes stay plain, so the peer
    // can answer.
    ASSERT_TRUE(h.PerformRequest("GET", "https://127.0.0.1:" + Peer.PortText() + "/echo")) << h.Sock().LastErrorDesc;
    EXPECT_EQ(h.ResultCode(), 200);
    const std::string& body = h.Document().DataString();
    // The echoed request starts with the path and a Host line, not an absolute URL, since inside
    // the tunnel the request goes straight to the peer.
    EXPECT_EQ(body.rfind("GET /echo HTTP/1.0\r\nHost: 127.0.0.1:" + Peer.PortText() + "\r\n", 0), 0u) << body;
    // The proxy credentials go to the proxy with CONNECT only and are not repeated inside the
    // tunnel.
    EXPECT_EQ(body.find("Proxy-Authorization"), std::string::npos);
    // The socket's tunnel fields were filled from ProxyHost, which shows the request took the
    // tunnel.
    EXPECT_TRUE(h.Sock().HTTPTunnelIP == "127.0.0.1");
}

TEST_F(Proxies, PlainHttpThroughTinyproxyWithAndWithoutCredentials) {
    TinyProxy proxy("puser ppass");
    if (::access("/usr/bin/tinyproxy", X_OK) != 0) GTEST_SKIP() << "tinyproxy is not installed";
    ASSERT_TRUE(proxy.Ready()) << "tinyproxy did not start";
    THTTPSend h;
    h.ProxyHost = "127.0.0.1";
    h.ProxyPort = proxy.Port();
    // PerformRequest succeeds because an answer arrived; the 407 comes from tinyproxy refusing a
    // request without credentials.
    ASSERT_TRUE(h.PerformRequest("GET", Peer.Url("/len?n=5")));
    EXPECT_EQ(h.ResultCode(), 407);

    THTTPSend ok;
    ok.ProxyHost = "127.0.0.1";
    ok.ProxyPort = proxy.Port();
    ok.ProxyUser = "puser";
    ok.ProxyPass = "ppass";
    ASSERT_TRUE(ok.PerformRequest("GET", Peer.Url("/len?n=5")));
    EXPECT_EQ(ok.ResultCode(), 200);
    EXPECT_EQ(ok.Document().Size(), 5);
}

TEST(TunnelAnswers, OnlyATwoHundredStatusLineOpensTheTunnel) {
    struct Case {
        std::string answer;
        int32_t error;  // -1: any failure
        bool active;
    };
    const Case cases[] = {
        {"HTTP/1.0 200 Connection established\r\nX: y\r\n\r\n", 0, true},
        {"HTTP/1.1 200 OK\n\n", 0, true},
        {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", 10091, false},
        // Only the first line is the status line, however the next ones look.
        {"HTTP/1.1 407 Proxy Authentication Required\r\nHTTP/1.0 200 OK\r\n\r\n", 10091, false},
        {"HTTP/1.0 200 OK\r\nHTTP/1.0 407 Proxy Authentication Required\r\n\r\n", 0, true},
        {"HTTP/1.0 2\r\n\r\n", 10091, false},  // 11 characters with its CR: too short to count
        {"garbage\r\n\r\n", 10091, false},
        {"", -1, false},  // closed before any answer
    };
    // Each answer is tried whole and one byte per send, so reading the status line must not depend
    // on how the bytes are split.
    for (const auto& c : cases) for (bool bytewise : {false, true}) {
        SCOPED_TRACE(c.answer + (bytewise ? " (one byte per send)" : ""));
        std::string request;
        {
            // The peer takes the CONNECT request in one recv and keeps it for the check after the
            // scope.
            nettest::ScriptedPeer proxy([&](int fd) {
                char buf[1024];
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n > 0) request.assign(buf, static_cast<size_t>(n));
                if (bytewise)
                    nettest::SendBytewise(fd, c.answer);
                else
                    nettest::SendAll(fd, c.answer);
                // The pause keeps the connection open, so the client reads the answer itself
                // instead of meeting the close first; the empty case closes at once.
                if (!c.answer.empty()) nettest::Pause(200);
            });
            TTCPBlockSocket s;
            s.HTTPTunnelIP = "127.0.0.1";
            s.HTTPTunnelPort = proxy.Port();
            s.HTTPTunnelTimeout = 3000;
            // The target is an IPv6 literal and a service name: it goes bracketed, with the name
            // turned into 443, while the proxy itself is reached over IPv4.
            s.Connect("::1", "https");
            if (c.error >= 0) {
                EXPECT_EQ(s.LastError, c.error);
                // A refusal names no fault of the server's: the status line
                // already names the proxy.
                if (c.error == 10091) {
                    EXPECT_EQ(s.LastErrorDesc, "Network subsystem is unusable");
                }
            } else {
                EXPECT_NE(s.LastError, 0);
            }
            EXPECT_EQ(s.TunnelActive, c.active);
            EXPECT_EQ(s.TunnelTargetHost, "[::1]");
            EXPECT_EQ(s.TunnelTargetPort, "443");
            if (c.active) {
                EXPECT_EQ(s.RemoteAddress(), "[::1]");
            }
        }  // the proxy's thread has ended: its copy of the request is complete
        // rfind at 0 checks that the request begins with exactly the CONNECT line and an empty
        // line.
        EXPECT_EQ(request.rfind("CONNECT [::1]:443 HTTP/1.0\r\n\r\n", 0), 0u) << request;
    }
}

// ---- SOCKS ---------------------------------------------------------------------------------

TEST_F(Proxies, Socks5ReachesTheTargetByNameWithAndWithoutCredentials) {
    // serverUser and serverPass configure the scripted server; user and pass are what the client
    // offers.
    struct Case { std::string serverUser, serverPass, user, pass; bool ok; };
    const Case cases[] = {
        {"", "", "", "", true},
        {"alice", "s3cret", "alice", "s3cret", true},
        {"alice", "s3cret", "alice", "wrong", false},
        {"alice", "s3cret", "", "", false},
    };
    for (const auto& c : cases) {
        ScriptedSocks socks("normal", c.serverUser, c.serverPass);
        ASSERT_TRUE(socks.Ready());
        THTTPSend h;
        h.Sock().SocksIP = "127.0.0.1";
        h.Sock().SocksPort = socks.Port();
        h.Sock().SocksUsername = c.user;
        h.Sock().SocksPassword = c.pass;
        // The name localhost goes to the SOCKS server unresolved, as the log check below shows.
        bool ok = h.PerformRequest("GET", "http://localhost:" + Peer.PortText() + "/len?n=7");
        SCOPED_TRACE(c.user + "/" + c.pass);
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(h.Document().Size(), 7);
            // The expected request: version 5, command 1, reserved 0, address type 3 (a name),
            // length 9 for "localhost", the name, then the port.
            EXPECT_NE(socks.Log().find("0501000309" + Hex("localhost") + HexPort(Peer.Port())), std::string::npos)
                << socks.Log();
            if (!c.user.empty()) {
                // The script logs the user name and password it receives after the word "auth".
                EXPECT_NE(socks.Log().find("auth alice s3cret"), std::string::npos);
            }
        } else {
            // Every refused case ends in 10091, whether the server turned the credentials down or
            // none were offered.
            EXPECT_EQ(h.Sock().LastError, 10091);
        }
    }
}

TEST_F(Proxies, Socks5AnswersThatRefuseOrNameTheSideAreHonoured) {
    {
        // The server refuses the method offer; the socket gives up with 10091 and does not stay
        // marked as using SOCKS.
        ScriptedSocks socks("refuse-method");
        ASSERT_TRUE(socks.Ready());
        TTCPBlockSocket s;
        s.SocksIP = "127.0.0.1";
        s.SocksPort = socks.Port();
        s.Connect("127.0.0.1", Peer.PortText());
        EXPECT_EQ(s.LastError, 10091);
        EXPECT_FALSE(s.UsingSocks);
    }
    {
        ScriptedSocks socks("reply-domain");
        ASSERT_TRUE(socks.Ready());
        TTCPBlockSocket s;
        s.SocksIP = "127.0.0.1";
        s.SocksPort = socks.Port();
        s.Connect("127.0.0.1", Peer.PortText());
        ASSERT_EQ(s.LastError, 0);
        EXPECT_EQ(s.SocksReplyCode, 0);
        // The reply names the bound side by a domain name and port; the socket reports these as
        // its local address and port instead of the loopback ones.
        EXPECT_EQ(s.LocalAddress(), "proxy.x");
        EXPECT_EQ(s.LocalPort(), 4321);
        EXPECT_EQ(s.RemoteAddress(), "127.0.0.1");
        EXPECT_EQ(s.RemotePort(), Peer.Port());
        // The request itself went out with address type 1 and the four bytes of 127.0.0.1.
        EXPECT_NE(socks.Log().find("05010001" "7f000001" + HexPort(Peer.Port())), std::string::npos);
    }
    {
        ScriptedSocks socks("reject");
        ASSERT_TRUE(socks.Ready());
        TTCPBlockSocket s;
        s.SocksIP = "127.0.0.1";
        s.SocksPort = socks.Port();
        s.Connect("127.0.0.1", Peer.PortText());
        EXPECT_EQ(s.LastError, 10091);
        // The server's reply code is kept in SocksReplyCode for the caller.
        EXPECT_EQ(s.SocksReplyCode, 2);
    }
}

TEST_F(Proxies, Socks4SendsAddressesAndTheNameFormForHostNames) {
    ScriptedSocks socks;
    ASSERT_TRUE(socks.Ready());
    struct Case { std::string host; std::string logged; };
    const Case cases[] = {
        {"127.0.0.1", "0401" + HexPort(Peer.Port()) + "7f000001" + Hex("bob") + "00"},
        {"localhost", "0401" + HexPort(Peer.Port()) + "00000001" + Hex("bob") + "00" + Hex("localhost") + "00"},
    };
    for (const auto& c : cases) {
        THTTPSend h;
        h.Sock().SocksIP = "127.0.0.1";
        h.Sock().SocksPort = socks.Port();
        h.Sock().SocksType = TSocksType::ST_Socks4;
        h.Sock().SocksUsername = "bob";
        ASSERT_TRUE(h.PerformRequest("GET", "http://" + c.host + ":" + Peer.PortText() + "/len?n=3")) << c.host;
        EXPECT_EQ(h.Document().Size(), 3);
        EXPECT_NE(socks.Log().find(c.logged), std::string::npos) << socks.Log();
    }
    ScriptedSocks rejecting("reject");
    ASSERT_TRUE(rejecting.Ready());
    TTCPBlockSocket s;
    s.SocksIP = "127.0.0.1";
    s.SocksPort = rejecting.Port();
    s.SocksType = TSocksType::ST_Socks4;
    s.Connect("127.0.0.1", Peer.PortText());
    EXPECT_EQ(s.LastError, 10091);
    // The SOCKS 4 refusal code is kept as it came.
    EXPECT_EQ(s.SocksReplyCode, 91);
}

TEST_F(Proxies, NamesAreResolvedHereWhenTheServerIsNotToResolve) {
    ScriptedSocks socks;
    ASSERT_TRUE(socks.Ready());
    TTCPBlockSocket s;
    s.SocksIP = "127.0.0.1";
    s.SocksPort = socks.Port();
    // With the server not to resolve, the socket resolves localhost itself and sends the IPv4
    // address.
    s.SocksResolver = false;
    s.Connect("localhost", Peer.PortText());
    ASSERT_EQ(s.LastError, 0);
    EXPECT_NE(socks.Log().find("05010001" "7f000001" + HexPort(Peer.Port())), std::string::npos) << socks.Log();
}

TEST_F(Proxies, FieldsLongerThanALengthByteAreRefusedNotWrapped) {
    struct Case { std::string host, user, pass; TSocksType type; };
    // 300 characters do not fit a one-byte length field, as SOCKS 5 uses for a name, a user name
    // and a password.
    const std::string longText(300, 'h');
    const Case cases[] = {
        {longText + ".test", "", "", TSocksType::ST_Socks5},
        {"localhost", longText, "pw", TSocksType::ST_Socks5},
        {"localhost", "u", longText, TSocksType::ST_Socks5},
        {longText + ".test", "", "", TSocksType::ST_Socks4},
    };
    for (const auto& c : cases) {
        // When the case has a user, the server asks for those credentials, so the socket would
        // reach the authentication step if it did not refuse first.
        ScriptedSocks socks("normal", c.user.empty() ? "" : c.user, c.pass);
        ASSERT_TRUE(socks.Ready());
        TTCPBlockSocket s;
        s.SocksIP = "127.0.0.1";
        s.SocksPort = socks.Port();
        s.SocksUsername = c.user;
        s.SocksPassword = c.pass;
        s.SocksType = c.type;
        s.Connect(c.host, Peer.PortText());
        EXPECT_EQ(s.LastError, 10091);
        // Closing and pausing give the script time to write whatever it saw before the log is
        // read.
        s.Close();
        nettest::Pause(50);
        std::string log = socks.Log();
        // No request and no credentials went out.
        EXPECT_EQ(log.find("auth"), std::string::npos) << log;
        EXPECT_EQ(log.find("0501"), std::string::npos) << log;
        EXPECT_EQ(log.find("0401"), std::string::npos) << log;
    }
}

TEST_F(Proxies, SocksTakesPrecedenceOverTheTunnel) {
    ScriptedSocks socks;
    ASSERT_TRUE(socks.Ready());
    TTCPBlockSocket s;
    s.SocksIP = "127.0.0.1";
    s.SocksPort = socks.Port();
    s.HTTPTunnelIP = "127.0.0.1";
    // Had the tunnel been tried, Connect would have failed on this port.
    s.HTTPTunnelPort = std::to_string(nettest::FreePort());  // nothing listens there
    s.Connect("127.0.0.1", Peer.PortText());
    EXPECT_EQ(s.LastError, 0);
    EXPECT_TRUE(s.UsingSocks);
    EXPECT_FALSE(s.TunnelActive);
}

TEST_F(Proxies, DanteCarriesSocks5AndSocks4Requests) {
    Dante dante;
    // Without the program, or without root, the test skips with the reason Dante gives.
    if (!dante.Ready()) GTEST_SKIP() << dante.Why();
    struct Case { TSocksType type; std::string host; };
    // A name and an address under SOCKS 5, and an address under SOCKS 4.
    const Case cases[] = {{TSocksType::ST_Socks5, "localhost"}, {TSocksType::ST_Socks5, "127.0.0.1"},
                          {TSocksType::ST_Socks4, "127.0.0.1"}};
    for (const auto& c : cases) {
        THTTPSend h;
        h.Sock().SocksIP = "127.0.0.1";
        h.Sock().SocksPort = dante.Port();
        h.Sock().SocksType = c.type;
        EXPECT_TRUE(h.PerformRequest("GET", "http://" + c.host + ":" + Peer.PortText() + "/len?n=9")) << c.host;
        EXPECT_EQ(h.ResultCode(), 200);
        EXPECT_EQ(h.Document().Size(), 9);
    }
}

TEST_F(Proxies, Socks5CarriesIPv6TargetsAsSixteenBytes) {
    ScriptedSocks socks;
    ASSERT_TRUE(socks.Ready());
    TTCPBlockSocket s;
    s.SocksIP = "127.0.0.1";
    s.SocksPort = socks.Port();
    s.Connect("::1", "8080");
    // The peer listens on IPv4 only, so the server cannot reach the target.
    EXPECT_EQ(s.LastError, 10091);
    EXPECT_EQ(s.SocksReplyCode, 5);
    nettest::Pause(50);
    // Address type 4 with sixteen bytes, fifteen zero bytes written as thirty hex zeros and then
    // 01 for ::1, followed by port 8080.
    EXPECT_NE(socks.Log().find("05010004" + std::string(30, '0') + "01" + HexPort(8080)), std::string::npos)
        << socks.Log();
}

TEST(SocksBind, ListenAsksTheServerAndReportsItsAddress) {
    // mode is built from each literal, so ScriptedSocks gets a std::string.
    for (const std::string mode : {"normal", "reject"}) {
        ScriptedSocks socks(mode);
        ASSERT_TRUE(socks.Ready());
        TTCPBlockSocket s;
        s.SocksIP = "127.0.0.1";
        s.SocksPort = socks.Port();
        std::vector<THookSocketReason> seen;
        s.OnStatus = [&](TBlockSocket*, THookSocketReason r, const std::string&) { seen.push_back(r); };
        // With SOCKS set, Listen asks the server to listen on the socket's behalf instead of
        // listening on a local handle.
        s.Listen();
        if (mode == "normal") {
            EXPECT_EQ(s.LastError, 0);
            EXPECT_EQ(s.LocalAddress(), "127.0.0.1");  // the server said 0.0.0.0: its own address stands in
            EXPECT_EQ(s.LocalPort(), 5555);
            // No one has connected yet, so there is no remote address.
            EXPECT_EQ(s.RemoteAddress(), "");
            EXPECT_EQ(seen.back(), THookSocketReason::HR_Listen);
        } else {
            // A refused BIND gives 11003, not the 10091 that a refused CONNECT gives.
            EXPECT_EQ(s.LastError, 11003);
        }
        // seen is declared after s and so destroyed before it; clearing the hook keeps any report
        // s makes while it is destroyed from writing to a vector that is gone.
        s.OnStatus = nullptr;
    }
}

TEST(Listen, AListeningSocketAcceptsConnections) {
    TTCPBlockSocket s;
    // Port 0 lets the system choose a free port, which LocalPort reads back.
    s.Bind("127.0.0.1", "0");
    ASSERT_EQ(s.LastError, 0);
    s.Listen();
    ASSERT_EQ(s.LastError, 0);
    ASSERT_GT(s.LocalPort(), 0);
    EXPECT_TRUE(nettest::CanConnect("127.0.0.1", s.LocalPort()));
    // A pending connection makes the listening handle readable before anyone accepts it.
    EXPECT_TRUE(s.WaitReadable(1000));  // a connection waits to be accepted
}
