// The HTTP client against the scripted loopback peer: what goes on the wire,
// every kind of body, cookies, authorization, keep-alive, and hostile answers.
#include <gtest/gtest.h>

#include <random>

#include "NetTestUtil.h"
#include "net/kesthttp.h"

using namespace net;

namespace {

class HttpClient : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 is not installed";
        ASSERT_TRUE(Peer.Ready()) << "the scripted HTTP peer did not start";
    }
    static std::string Body(THTTPSend& h) { return h.Document().DataString(); }
    // A caller that reuses the client empties what carried the last answer.
    static bool Get(THTTPSend& h, const std::string& url, const std::string& method = "GET") {
        h.Headers().clear();
        h.Document().Clear();
        h.MimeType.clear();
        return h.PerformRequest(method, url);
    }
    static std::string HeaderValue(THTTPSend& h, const std::string& name) {
        for (const auto& l : h.Headers())
            if (l.size() > name.size() && l.compare(0, name.size() + 1, name + ":") == 0)
                return TrimSpaces(l.substr(name.size() + 1));
        return "<none>";
    }
    long ElapsedMs() const {
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - FStart).count());
    }
    void StartClock() { FStart = std::chrono::steady_clock::now(); }

    nettest::HttpPeer Peer;
    std::chrono::steady_clock::time_point FStart;
};

}  // namespace

TEST_F(HttpClient, GetSendsTheDefaultHeaderBlockInOrder) {
    THTTPSend h;
    ASSERT_TRUE(h.PerformRequest("get", Peer.Url("/echo?x=1")));
    EXPECT_EQ(h.ResultCode(), 200);
    EXPECT_EQ(h.ResultString(), "OK");
    EXPECT_EQ(h.MimeType, "text/plain");
    EXPECT_EQ(Body(h), "GET /echo?x=1 HTTP/1.0\r\nHost: 127.0.0.1:" + Peer.PortText() +
                           "\r\nUser-Agent: Mozilla/4.0 (compatible; Kestrin)\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(h.Document().Position(), 0);
    EXPECT_EQ(h.Headers().front(), "HTTP/1.1 200 OK");
    EXPECT_EQ(h.Headers().back(), "");
    EXPECT_EQ(h.DownloadSize(), static_cast<int32_t>(Body(h).size()));
}

TEST_F(HttpClient, FormPostCarriesTypeLengthAndBody) {
    THTTPSend h;
    WriteTextToStream(h.Document(), "a=1&b=%20");
    h.MimeType = "application/x-www-form-urlencoded";
    h.Headers().push_back("X-Extra: yes");
    ASSERT_TRUE(h.PerformRequest("POST", Peer.Url("/echo")));
    EXPECT_EQ(h.UploadSize(), 9);
    EXPECT_EQ(Body(h), "POST /echo HTTP/1.0\r\nHost: 127.0.0.1:" + Peer.PortText() +
                           "\r\nUser-Agent: Mozilla/4.0 (compatible; Kestrin)\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 9\r\n"
                           "X-Extra: yes\r\n\r\na=1&b=%20");
}

TEST_F(HttpClient, OptionalHeaderLinesAppearWhenAsked) {
    THTTPSend h;
    h.KeepAlive = false;
    h.RangeStart = 5;
    h.RangeEnd = 9;
    h.UserAgent.clear();
    ASSERT_TRUE(Get(h, "http://joe:secret@127.0.0.1:" + Peer.PortText() + "/echo"));
    std::string req = Body(h);
    EXPECT_NE(req.find("\r\nAuthorization: Basic am9lOnNlY3JldA==\r\nConnection: close\r\nRange: bytes=5-9\r\n"
                       "Content-Length: 0\r\n"),
              std::string::npos)
        << req;
    EXPECT_EQ(req.find("User-Agent"), std::string::npos);
    EXPECT_EQ(h.RangeStart, 0);  // one request only

    h.RangeStart = 7;
    h.RangeEnd = 3;
    ASSERT_TRUE(Get(h, Peer.Url("/echo")));
    EXPECT_NE(Body(h).find("Range: bytes=7-\r\n"), std::string::npos);
}

TEST_F(HttpClient, ProxyRequestsCarryTheAbsoluteTargetAndProxyCredentials) {
    THTTPSend h;  // the peer plays the proxy and echoes what it got
    h.ProxyHost = "127.0.0.1";
    h.ProxyPort = Peer.PortText();
    h.ProxyUser = "pu";
    h.ProxyPass = "pp";
    ASSERT_TRUE(Get(h, "http://example.test/echo?q"));
    EXPECT_EQ(Body(h), "GET http://example.test:80/echo?q HTTP/1.0\r\nHost: example.test\r\n"
                       "Proxy-Authorization: Basic cHU6cHA=\r\nUser-Agent: Mozilla/4.0 (compatible; Kestrin)\r\n"
                       "Content-Length: 0\r\n\r\n");
}

TEST_F(HttpClient, OldProtocolSendsTheRequestLineAlone) {
    THTTPSend h;
    h.Protocol = "0.9";
    ASSERT_TRUE(Get(h, Peer.Url("/echo")));
    EXPECT_EQ(Body(h), "GET /echo\r\n");
}

TEST_F(HttpClient, AnIPv6LiteralIsBracketedInTheHostLine) {
    nettest::HttpPeer six(true);
    if (!six.Ready()) GTEST_SKIP() << "no IPv6 loopback";
    THTTPSend h;
    ASSERT_TRUE(Get(h, "http://[::1]:" + six.PortText() + "/echo"));
    EXPECT_NE(Body(h).find("\r\nHost: [::1]:" + six.PortText() + "\r\n"), std::string::npos) << Body(h);
    EXPECT_TRUE(h.Sock().Handle == INVALID_SOCKET);  // HTTP/1.0: closed after the answer
}

TEST_F(HttpClient, ReadsEveryKindOfBody) {
    struct Case {
        const char* path;
        std::string body;
        std::string mime;
    };
    const Case cases[] = {
        {"/chunked", "helloabcdefghijklmnopqrstuvwxyz!", "text/html"},
        {"/chunk-then-length", "0123456789", "text/html"},
        {"/nospacelen", "abcdefgh", "Content-Type:text/plain"},
        {"/close", "first second third", "text/x-test"},
        {"/lf-only", "abc", "text/html"},
        {"/http09", "hello there\r\nsecond line", "text/html"},
    };
    for (const auto& c : cases) {
        THTTPSend h;
        h.Timeout = 5000;
        SCOPED_TRACE(c.path);
        EXPECT_TRUE(Get(h, Peer.Url(c.path)));
        EXPECT_EQ(Body(h), c.body);
        EXPECT_EQ(h.MimeType, c.mime);
    }
}

TEST_F(HttpClient, ALengthBodyIsReadExactlyAndAChunkedOneReportsItsLastChunk) {
    THTTPSend h;
    ASSERT_TRUE(Get(h, Peer.Url("/len?n=300000")));
    const std::string& body = h.Document().DataString();
    ASSERT_EQ(body.size(), 300000u);
    bool same = true;
    for (size_t i = 0; i < body.size(); ++i) same = same && static_cast<uint8_t>(body[i]) == (i * 7 + 3) % 251;
    EXPECT_TRUE(same);
    EXPECT_EQ(h.DownloadSize(), 300000);
    ASSERT_TRUE(Get(h, Peer.Url("/chunked")));
    EXPECT_EQ(h.DownloadSize(), 1);
}

TEST_F(HttpClient, StatusLineWithoutReasonAndAnswersWithoutBody) {
    THTTPSend h;
    ASSERT_TRUE(Get(h, Peer.Url("/noreason")));
    EXPECT_EQ(h.ResultCode(), 200);
    EXPECT_EQ(h.ResultString(), "");
    EXPECT_EQ(Body(h), "ok");

    h.Protocol = "1.1";

    struct Case { const char* method; const char* path; int code; };
    const Case cases[] = {{"HEAD", "/head", 200}, {"GET", "/nocontent", 204}, {"GET", "/notmodified", 304}};
    std::string conn;
    for (const auto& c : cases) {
        ASSERT_TRUE(Get(h, Peer.Url(c.path), c.method)) << c.path;
        EXPECT_EQ(h.ResultCode(), c.code);
        EXPECT_EQ(Body(h), "");
        if (conn.empty()) conn = HeaderValue(h, "X-Conn");
        EXPECT_EQ(HeaderValue(h, "X-Conn"), conn);  // no body was waited for; the connection stayed usable
    }
}

TEST_F(HttpClient, KeepAliveReusesTheConnectionOnlyForHttp11) {
    THTTPSend h;
    h.Protocol = "1.1";
    ASSERT_TRUE(Get(h, Peer.Url("/len?n=10")));
    std::string first = HeaderValue(h, "X-Conn");
    ASSERT_TRUE(Get(h, Peer.Url("/len?n=20")));
    EXPECT_EQ(HeaderValue(h, "X-Conn"), first);
    EXPECT_EQ(Body(h).size(), 20u);
    ASSERT_TRUE(Get(h, Peer.Url("/chunked")));
    EXPECT_EQ(HeaderValue(h, "X-Conn"), first);
    // A trailer is read with its body and does not spoil the next answer.
    ASSERT_TRUE(Get(h, Peer.Url("/chunked-trailer")));
    EXPECT_EQ(Body(h), "abc");
    ASSERT_TRUE(Get(h, Peer.Url("/len?n=4")));
    EXPECT_EQ(h.ResultCode(), 200);
    EXPECT_EQ(Body(h).size(), 4u);
    EXPECT_EQ(HeaderValue(h, "X-Conn"), first);

    // An answer with "Connection: close" ends it.
    h.KeepAlive = false;
    ASSERT_TRUE(Get(h, Peer.Url("/len?n=1")));
    EXPECT_TRUE(h.ConnectedHost.empty());
    h.KeepAlive = true;
    ASSERT_TRUE(Get(h, Peer.Url("/len?n=1")));
    EXPECT_NE(HeaderValue(h, "X-Conn"), first);

    THTTPSend old;  // HTTP/1.0: a new connection each time
    ASSERT_TRUE(Get(old, Peer.Url("/len?n=1")));
    std::string a = HeaderValue(old, "X-Conn");
    ASSERT_TRUE(Get(old, Peer.Url("/len?n=1")));
    EXPECT_NE(HeaderValue(old, "X-Conn"), a);
}

TEST_F(HttpClient, CookiesFollowARedirectAndAnEmptyValueRemovesOne) {
    THTTPSend h;
    ASSERT_TRUE(Get(h, Peer.Url("/set-cookie")));
    EXPECT_EQ(h.ResultCode(), 302);
    EXPECT_EQ(h.Cookies(), (std::vector<std::string>{"SID=abc", "lang=en"}));
    std::string location = HeaderValue(h, "Location");
    ASSERT_EQ(location, "/show-cookie");
    ASSERT_TRUE(Get(h, Peer.Url(location)));
    EXPECT_EQ(Body(h), "SID=abc; lang=en");
    ASSERT_TRUE(Get(h, Peer.Url("/clear-cookie")));
    EXPECT_EQ(h.Cookies(), std::vector<std::string>{"lang=en"});
}

TEST_F(HttpClient, BasicAuthorizationComesFromTheUrlOrTheClient) {
    THTTPSend h;
    ASSERT_TRUE(Get(h, Peer.Url("/auth")));
    EXPECT_EQ(h.ResultCode(), 401);
    ASSERT_TRUE(Get(h, "http://user:pw@127.0.0.1:" + Peer.PortText() + "/auth"));
    EXPECT_EQ(h.ResultCode(), 200);
    EXPECT_EQ(Body(h), "welcome");
    h.UserName = "user";
    h.Password = "pw";
    ASSERT_TRUE(Get(h, Peer.Url("/auth")));
    EXPECT_EQ(h.ResultCode(), 200);
}

TEST_F(HttpClient, ExpectContinueSendsTheBodyAfterTheInterimAnswer) {
    THTTPSend h;
    h.Protocol = "1.1";
    h.Status100 = true;
    WriteTextToStream(h.Document(), "payload");
    h.MimeType = "text/plain";
    ASSERT_TRUE(h.PerformRequest("POST", Peer.Url("/echo")));
    EXPECT_EQ(h.ResultCode(), 200);
    EXPECT_NE(Body(h).find("Expect: 100-continue\r\n\r\npayload"), std::string::npos) << Body(h);
    EXPECT_EQ(h.Headers().front(), "HTTP/1.1 200 OK");
}

TEST_F(HttpClient, ARefusedConnectionFailsWithTheSocketError) {
    THTTPSend h;
    EXPECT_FALSE(Get(h, "http://127.0.0.1:" + std::to_string(nettest::FreePort()) + "/"));
    EXPECT_EQ(h.ResultCode(), 500);
    EXPECT_EQ(h.Sock().LastError, 10061);
    EXPECT_EQ(h.Sock().LastErrorDesc, "Connection refused");
}

TEST_F(HttpClient, HostileOrBrokenAnswersFailWithinTheTimeout) {
    struct Case {
        const char* path;
        int32_t error;
    };
    const Case cases[] = {
        {"/nostatus", 10054},   {"/stall", 10060},       {"/stall-headers", 10060}, {"/pause-close", 10060},
        {"/badstatus", 10091},  {"/longheader", 10055},  {"/manyheaders", 10055},   {"/neglen", 10091},
        {"/hugelen", 10091},    {"/badchunk", 10091},    {"/chunkoverflow", 10091}, {"/chunkshort", 10054},
        {"/short", 10054},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        THTTPSend h;
        h.Timeout = 1000;
        StartClock();
        EXPECT_FALSE(Get(h, Peer.Url(c.path)));
        EXPECT_LT(ElapsedMs(), 4500);  // the stalling answers hold for 6 s
        EXPECT_EQ(h.Sock().LastError, c.error) << h.Sock().LastErrorDesc;
        EXPECT_FALSE(h.Sock().LastErrorDesc.empty());
        EXPECT_LE(h.Document().Size(), 1 << 20);
        EXPECT_TRUE(h.ConnectedHost.empty());
    }
}

TEST(HttpClientMutations, DamagedAnswersNeverCrashOrHoldMoreThanTheySent) {
    const std::string answers[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nSet-Cookie: a=b; Path=/\r\n\r\nhello",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n",
        "HTTP/1.0 302 Found\r\nLocation: /x\r\nContent-Type: text/plain\r\n\r\nbody until close",
    };
    std::mt19937 rng(31337);
    for (int round = 0; round < 150; ++round) {
        std::string a = answers[rng() % 3];
        int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits && !a.empty(); ++e) {
            size_t at = rng() % a.size();
            switch (rng() % 4) {
                case 0: a[at] = static_cast<char>(rng()); break;
                case 1: a.erase(at, 1 + rng() % 8); break;
                case 2: a.insert(at, std::string(1 + rng() % 3, "\r\n:;0f- "[rng() % 8])); break;
                default: a.resize(at); break;
            }
        }
        nettest::ScriptedPeer peer([&](int fd) {
            char buf[2048];
            (void)::recv(fd, buf, sizeof buf, 0);
            nettest::SendAll(fd, a);
            ::shutdown(fd, SHUT_WR);
            nettest::Pause(5);
        });
        THTTPSend h;
        h.Timeout = 300;
        bool ok = h.PerformRequest("GET", "http://127.0.0.1:" + peer.Port() + "/");
        SCOPED_TRACE("round " + std::to_string(round) + " answer: " + a);
        EXPECT_LE(h.Document().Size(), static_cast<int64_t>(a.size()) + 2);
        if (!ok) {
            EXPECT_NE(h.Sock().LastError, 0);
        }
    }
}

TEST_F(HttpClient, BodiesMatchWhatCurlReceivesFromTheSamePeer) {
    if (::access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "curl is not installed";
    for (const char* path : {"/len?n=70000", "/chunked", "/chunked-trailer", "/close", "/echo"}) {
        nettest::TempDir dir;
        std::string cmd = "/usr/bin/curl -s -0 -A 'Mozilla/4.0 (compatible; Kestrin)' -H 'Content-Length: 0' -o '" +
                          dir.File("body") + "' '" + Peer.Url(path) + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        THTTPSend h;
        ASSERT_TRUE(h.PerformRequest("GET", Peer.Url(path))) << path;
        std::string theirs = dir.Read("body");
        if (std::string(path) == "/echo") {
            // Both sent the same request line and Host line.
            EXPECT_EQ(theirs.substr(0, theirs.find("\r\nUser-Agent")), Body(h).substr(0, Body(h).find("\r\nUser-Agent")));
        } else {
            EXPECT_EQ(Body(h), theirs) << path;
        }
    }
}
