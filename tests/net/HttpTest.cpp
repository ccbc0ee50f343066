// The HTTP client against the scripted loopback peer: what goes on the wire,
// every kind of body, cookies, authorization, keep-alive, and hostile answers.
#include <gtest/gtest.h>

#include <random>

#include "NetTestUtil.h"
#include "net/kestcode.h"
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

TEST_F(HttpClient, AFailedRequestLeavesNoQueryOrCredentialsInItsHeaders) {
    // The request line and credential lines travel in wiping memory only; the
    // header list, which outlives a failed request, never holds them.
    THTTPSend h;
    h.ProxyHost = "127.0.0.1";
    h.ProxyPort = "1";  // nothing listens there
    h.ProxyUser = "pu";
    h.ProxyPass = "secret-proxy";
    EXPECT_FALSE(h.PerformRequest("GET", platform::TSecureBytes("http://example.test/a?PassPhrase=secret-phrase")));
    for (const std::string& line : h.Headers()) {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        EXPECT_EQ(line.find("Authorization"), std::string::npos) << line;
        EXPECT_EQ(line.find(Base64EncodeText("pu:secret-proxy")), std::string::npos) << line;
    }
    EXPECT_FALSE(h.Headers().empty());  // the plain lines are still there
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
        {"/nospacelen", "abcde", "text/plain"},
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

TEST_F(HttpClient, ExpectContinueSendsTheBodyOnlyAfterTheInterimAnswer) {
    THTTPSend h;
    h.Protocol = "1.1";
    h.Status100 = true;
    auto post = [&](const std::string& path, const std::string& form) {
        h.Headers().clear();
        h.Document().Clear();
        WriteTextToStream(h.Document(), form);
        h.MimeType = "application/x-www-form-urlencoded";
        return h.PerformRequest("POST", Peer.Url(path));
    };
    ASSERT_TRUE(post("/echo", "payload"));
    EXPECT_EQ(h.ResultCode(), 200);
    EXPECT_NE(Body(h).find("Expect: 100-continue\r\n\r\npayload"), std::string::npos) << Body(h);
    EXPECT_EQ(h.Headers().front(), "HTTP/1.1 200 OK");

    // A final answer in place of the interim one: the body is not sent, and
    // since the server still waits for the body it was promised, the next
    // request goes on a new connection and is answered whole.
    EXPECT_TRUE(post("/expect-final", "PassPhrase=secret"));
    EXPECT_EQ(h.ResultCode(), 401);
    EXPECT_EQ(Body(h), "deny");
    const std::string first = HeaderValue(h, "X-Conn");
    ASSERT_TRUE(Get(h, Peer.Url("/echo")));
    EXPECT_EQ(h.ResultCode(), 200);
    EXPECT_EQ(Body(h).rfind("GET /echo HTTP/1.1\r\n", 0), 0u) << Body(h);
    EXPECT_NE(HeaderValue(h, "X-Conn"), first);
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

// ---- framing read from a scripted peer, whole and one byte per send ------------------

namespace {

// How the scripted peer ends after its answer.
enum class TPeerEnd { Close, Reset, Hold };

struct TScriptedResult {
    bool ok;
    long ms;
    bool kept;  // the client kept the connection for the next request
    int32_t error;
    std::string desc;
};

// One HTTP/1.1 request to a peer that reads it, sends Answer (whole, or one
// byte per send) and then closes, resets, or holds the connection until the
// client closes it.
TScriptedResult FetchScripted(THTTPSend& h, const std::string& answer, TPeerEnd end, bool bytewise,
                              int32_t timeout = 2000) {
    nettest::ScriptedPeer peer([&](int fd) {
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
        if (bytewise)
            nettest::SendBytewise(fd, answer);
        else
            nettest::SendAll(fd, answer);
        if (end == TPeerEnd::Reset) {
            nettest::Pause(100);
            linger l{1, 0};  // the close sends a reset
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        } else if (end == TPeerEnd::Hold) {
            nettest::ReadAll(fd);
        }
    });
    h.Protocol = "1.1";
    h.Timeout = timeout;
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = h.PerformRequest("GET", "http://127.0.0.1:" + peer.Port() + "/");
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    TScriptedResult r{ok, ms, !h.ConnectedHost.empty(), h.Sock().LastError, h.Sock().LastErrorDesc};
    h.Sock().Close();  // lets a holding peer go
    return r;
}

}  // namespace

TEST(HttpFraming, HeaderValuesLengthsAndTheEndOfABodyReadAsCurlReadsThem) {
    struct Case {
        const char* what;
        std::string answer;
        TPeerEnd end;
        bool ok;
        std::string body;  // when ok
        std::string mime;  // when ok
        bool kept;         // when ok
        int32_t error;     // when not ok
        std::string desc;  // when not ok
    };
    const Case cases[] = {
        {"no white space after the colons", "HTTP/1.1 200 OK\r\nContent-Length:5\r\nContent-Type:text/plain\r\n\r\nhelloEXTRA",
         TPeerEnd::Close, true, "hello", "text/plain", true, 0, ""},
        {"a length without blank on a kept connection", "HTTP/1.1 200 OK\r\nContent-Length:5\r\n\r\nhello", TPeerEnd::Hold,
         true, "hello", "text/html", true, 0, ""},
        {"white space of both kinds around a length", "HTTP/1.1 200 OK\r\nContent-Length: \t5\t \r\n\r\nhello",
         TPeerEnd::Hold, true, "hello", "text/html", true, 0, ""},
        {"chunked without blank", "HTTP/1.1 200 OK\r\nTransfer-Encoding:chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         TPeerEnd::Hold, true, "hello", "text/html", true, 0, ""},
        {"close without blank", "HTTP/1.1 200 OK\r\nConnection:close\r\nContent-Length: 2\r\n\r\nok", TPeerEnd::Hold,
         true, "ok", "text/html", false, 0, ""},
        {"close in a list of options", "HTTP/1.1 200 OK\r\nConnection: keep-alive, Close\r\nContent-Length: 2\r\n\r\nok",
         TPeerEnd::Hold, true, "ok", "text/html", false, 0, ""},
        {"a body until an orderly close", "HTTP/1.0 200 OK\r\n\r\npartial", TPeerEnd::Close, true, "partial", "text/html",
         false, 0, ""},
        {"a body until a reset", "HTTP/1.0 200 OK\r\n\r\npartial", TPeerEnd::Reset, false, "", "", false, 10054,
         "Connection reset by peer"},
        {"a reset before any body", "HTTP/1.0 200 OK\r\n\r\n", TPeerEnd::Reset, false, "", "", false, 10054,
         "Connection reset by peer"},
        {"two lengths that agree", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length:5\r\n\r\nhello",
         TPeerEnd::Hold, true, "hello", "text/html", true, 0, ""},
        {"two lengths that differ", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\nhello12",
         TPeerEnd::Close, false, "", "", false, 10091, "Answer with conflicting Content-Length values"},
        {"a length of -1", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nabc", TPeerEnd::Close, false, "", "", false,
         10091, "Answer with a negative Content-Length"},
        {"a length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: five\r\n\r\nabc", TPeerEnd::Close, true,
         "abc", "text/html", false, 0, ""},
        // The project's own refusals say what the server did wrong.
        {"a chunk size that is not hexadecimal",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5x\r\nhello\r\n0\r\n\r\n", TPeerEnd::Close, false, "",
         "", false, 10091, "Answer with a malformed chunk size"},
        {"a chunk size of nine digits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000000\r\nhello",
         TPeerEnd::Close, false, "", "", false, 10091, "Answer with a chunk size too large to hold"},
        {"a chunk size with leading zeros",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0000000005\r\nhello\r\n0\r\n\r\n", TPeerEnd::Hold,
         true, "hello", "text/html", true, 0, ""},
        {"empty lines in place of a chunk size",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(200, '\n'), TPeerEnd::Close, false, "",
         "", false, 10091, "Answer with empty lines in place of a chunk size"},
        // What follows a chunk's data is a line end, or the size understated
        // the data; a lone LF or CR is a line end as everywhere else.
        {"chunk data longer than its size",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello3\r\nabc\r\n0\r\n\r\n", TPeerEnd::Close,
         false, "", "", false, 10091, "Answer with no line end after a chunk's data"},
        {"the last chunk's data longer than its size",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcdef\r\n0\r\n\r\n", TPeerEnd::Hold, false,
         "", "", false, 10091, "Answer with no line end after a chunk's data"},
        {"lone line feeds after chunk data",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\n3\r\nabc\n0\r\n\r\n", TPeerEnd::Hold,
         true, "helloabc", "text/html", true, 0, ""},
        {"lone carriage returns after chunk data",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r3\r\nabc\r0\r\n\r\n", TPeerEnd::Hold,
         true, "helloabc", "text/html", true, 0, ""},
        {"a status line of HTTP/ alone", "HTTP/\r\nContent-Length: 2\r\n\r\nok", TPeerEnd::Close, false, "", "",
         false, 10091, "Answer with a status line without a status code"},
        {"a status line without a number", "HTTP/1.1 OK\r\nContent-Length: 2\r\n\r\nok", TPeerEnd::Close, false, "",
         "", false, 10091, "Answer with a status line without a status code"},
    };
    for (const Case& c : cases) {
        for (bool bytewise : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (bytewise ? ", one byte per send" : ", whole"));
            THTTPSend h;
            const TScriptedResult r = FetchScripted(h, c.answer, c.end, bytewise);
            EXPECT_EQ(r.ok, c.ok) << r.desc;
            EXPECT_LT(r.ms, 1500);  // never waits for the time-out
            if (c.ok) {
                EXPECT_EQ(h.Document().DataString(), c.body);
                EXPECT_EQ(h.MimeType, c.mime);
                EXPECT_EQ(r.kept, c.kept);
            } else {
                EXPECT_EQ(r.error, c.error);
                EXPECT_EQ(r.desc, c.desc);
                EXPECT_FALSE(r.kept);
                EXPECT_EQ(h.Document().DataString(), "");
            }
        }
    }
}

TEST(HttpFraming, AnAnswerThatFailsHalfWayHandsBackNothingOfItsBody) {
    // Each answer breaks off inside a figure: what came before the break must
    // not be taken for the page.
    struct Case {
        const char* what;
        std::string answer;
        TPeerEnd end;
        int64_t maxBody;
        int32_t error;
    };
    const std::string page = "<input type=hidden name=Gold_Ounces value=\"12";
    const Case cases[] = {
        {"a length body reset half-way", "HTTP/1.1 200 OK\r\nContent-Length: 60\r\n\r\n" + page, TPeerEnd::Reset,
         0x7FFFFFFF, 10054},
        {"a length body that stops coming", "HTTP/1.1 200 OK\r\nContent-Length: 60\r\n\r\n" + page, TPeerEnd::Hold,
         0x7FFFFFFF, 10060},
        {"a body until the close, reset", "HTTP/1.0 200 OK\r\n\r\n" + page, TPeerEnd::Reset, 0x7FFFFFFF, 10054},
        {"a chunked body reset inside a chunk",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n<inpu\r\n40\r\n" + page.substr(5),
         TPeerEnd::Reset, 0x7FFFFFFF, 10054},
        {"a chunked body whose next size is malformed",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n12345\r\nzz\r\n678\r\n0\r\n\r\n",
         TPeerEnd::Close, 0x7FFFFFFF, 10091},
        {"a chunked body that grows past the size limit",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\n12345678\r\n8\r\n12345678\r\n0\r\n\r\n",
         TPeerEnd::Close, 10, 10055},
        {"a body until the close that grows past the size limit", "HTTP/1.0 200 OK\r\n\r\n" + page,
         TPeerEnd::Close, 20, 10055},
    };
    for (const Case& c : cases) {
        for (bool bytewise : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (bytewise ? ", one byte per send" : ", whole"));
            THTTPSend h;
            h.MaxBodySize = c.maxBody;
            const TScriptedResult r = FetchScripted(h, c.answer, c.end, bytewise, 500);
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error, c.error) << r.desc;
            EXPECT_EQ(h.Document().DataString(), "");
            EXPECT_EQ(h.ResultCode(), 200);  // the status line was read; the body was not whole
        }
    }
}

TEST(HttpFraming, ARequestThatRaisesHandsBackNothingEither) {
    // With RaiseExcept the failures leave by an exception: the rule that a
    // failed request hands back an empty document holds on that road too,
    // for the request's own form and for the part of an answer.
    const std::string form = "AccountID=1&PassPhrase=secret";
    const std::string page = "<input type=hidden name=Gold_Ounces value=\"12";
    struct Case {
        const char* what;
        const char* scheme;  // "": nothing listens
        std::string answer;
        int32_t error;
    };
    const Case cases[] = {
        {"a refused connect", "", "", 10061},
        {"a failed handshake", "https", "", 10091},
        {"a reset half-way through a body of known length", "http",
         "HTTP/1.1 200 OK\r\nContent-Length: 60\r\n\r\n" + page, 10054},
        {"a reset inside a chunk", "http",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n<inpu\r\n40\r\n" + page.substr(5), 10054},
    };
    for (const Case& c : cases) {
        for (bool bytewise : {false, true}) {
            if (bytewise && c.answer.empty()) continue;
            SCOPED_TRACE(std::string(c.what) + (bytewise ? ", one byte per send" : ", whole"));
            nettest::ScriptedPeer peer([&](int fd) {
                std::string head;
                char ch;
                while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &ch, 1, 0) == 1) head += ch;
                if (bytewise)
                    nettest::SendBytewise(fd, c.answer);
                else
                    nettest::SendAll(fd, c.answer);
                nettest::Pause(100);
                linger l{1, 0};  // the close sends a reset
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            });
            const std::string port = *c.scheme ? peer.Port() : std::to_string(nettest::FreePort());
            THTTPSend h;
            h.Timeout = 2000;
            h.Sock().RaiseExcept = true;
            WriteTextToStream(h.Document(), form);
            h.MimeType = "application/x-www-form-urlencoded";
            try {
                h.PerformRequest("POST", std::string(*c.scheme ? c.scheme : "http") + "://127.0.0.1:" + port + "/");
                ADD_FAILURE() << "no exception";
            } catch (const EKestrinError&) {
            }
            EXPECT_EQ(h.Sock().LastError, c.error);
            EXPECT_EQ(h.Document().Size(), 0);
            EXPECT_TRUE(h.ConnectedHost.empty());
            h.Sock().Close();  // lets the peer go
        }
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

// ---- answers read piece by piece, bounds, deadline ------------------------------------

TEST_F(HttpClient, EveryKindOfAnswerReadsTheSameWholeAndOneByteAtATime) {
    struct Case {
        const char* kind;
        int32_t code;
        std::string body;
    };
    const Case cases[] = {
        {"length", 200, "hello\r\nworld"},
        {"chunked", 200, "hello\r\nworld"},
        {"close", 200, "\nhello\r\nworld\n"},
        {"lf-only", 200, "hello"},
        {"no-status", 0, "hello\r\nworld"},
        {"interim", 200, "hello"},
    };
    for (const Case& c : cases) {
        for (const char* how : {"", "?bytewise"}) {
            SCOPED_TRACE(std::string(c.kind) + how);
            THTTPSend h;
            h.Timeout = 5000;
            EXPECT_TRUE(Get(h, Peer.Url(std::string("/answer/") + c.kind + how)));
            EXPECT_EQ(h.ResultCode(), c.code);
            EXPECT_EQ(nettest::Hex(Body(h)), nettest::Hex(c.body));
        }
    }
}

TEST_F(HttpClient, InterimAnswersAreSkippedForTheFinalOne) {
    THTTPSend h;
    ASSERT_TRUE(Get(h, Peer.Url("/answer/interim")));
    EXPECT_EQ(h.ResultCode(), 200);
    EXPECT_EQ(h.Headers().front(), "HTTP/1.1 200 OK");
    for (const std::string& l : h.Headers()) EXPECT_EQ(l.find("Link:"), std::string::npos) << l;
}


TEST_F(HttpClient, AFailedPostNeverHandsBackItsOwnForm) {
    const std::string refused = "http://127.0.0.1:" + std::to_string(nettest::FreePort()) + "/";
    for (const std::string& url : {refused, Peer.Url("/nostatus")}) {
        SCOPED_TRACE(url);
        THTTPSend h;
        h.Timeout = 2000;
        WriteTextToStream(h.Document(), "AccountID=1&PassPhrase=secret");
        h.MimeType = "application/x-www-form-urlencoded";
        EXPECT_FALSE(h.PerformRequest("POST", url));
        EXPECT_EQ(Body(h), "");
    }
}

TEST_F(HttpClient, BodiesPastTheSizeLimitFailBeforeTheMemoryIsTaken) {
    struct Case {
        const char* path;
        bool ok;
    };
    const Case cases[] = {
        {"/len?n=1000", true},         {"/len?n=1001", false},
        {"/chunks?n=10&size=100", true}, {"/chunks?n=11&size=100", false},
        {"/hugelen", false},           {"/endless", false},
        {"/chunkoverflow", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        THTTPSend h;
        h.MaxBodySize = 1000;
        h.Timeout = 5000;
        EXPECT_EQ(Get(h, Peer.Url(c.path)), c.ok);
        EXPECT_LE(h.Document().Size(), 1000);
        EXPECT_LE(h.Document().Capacity(), 1 << 16);
        if (!c.ok && std::string(c.path) != "/hugelen" && std::string(c.path) != "/chunkoverflow") {
            EXPECT_EQ(h.Sock().LastError, 10055);
            EXPECT_EQ(h.Sock().LastErrorDesc, "Answer body larger than 1000 bytes");
        }
    }
}

TEST_F(HttpClient, AChunkedBodyGrowsGeometricallyNotChunkByChunk) {
    THTTPSend h;
    // The document's block as each piece arrives: every change is a move of
    // the whole body so far.
    std::vector<int64_t> capacities;
    h.Sock().OnMonitor = [&](TBlockSocket*, bool writing, const void*, int32_t) {
        if (!writing && (capacities.empty() || capacities.back() != h.Document().Capacity()))
            capacities.push_back(h.Document().Capacity());
    };
    ASSERT_TRUE(Get(h, Peer.Url("/chunks?n=3000&size=1000")));
    EXPECT_EQ(h.Document().Size(), 3000000);
    EXPECT_LT(capacities.size(), 40u) << "the body was moved once per few chunks";
}

TEST_F(HttpClient, TheCookieJarIsBoundedAndKeepsTheNewest) {
    THTTPSend h;
    ASSERT_TRUE(Get(h, Peer.Url("/many-cookies?n=45000")));
    ASSERT_EQ(h.Cookies().size(), 50u);
    EXPECT_EQ(h.Cookies().front(), "c44950=1");
    EXPECT_EQ(h.Cookies().back(), "c44999=1");
    ASSERT_TRUE(Get(h, Peer.Url("/show-cookie")));
    const std::string sent = Body(h);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), '='), 50);

    // A pair longer than a browser keeps is not taken; a refused header block
    // gives no cookie at all.
    THTTPSend r;
    r.Timeout = 3000;
    EXPECT_FALSE(Get(r, Peer.Url("/cookie-then-huge")));
    EXPECT_TRUE(r.Cookies().empty());
    for (int32_t size : {6, 7}) {
        r.MaxCookieSize = size;
        ASSERT_TRUE(Get(r, Peer.Url("/set-cookie")));
        EXPECT_EQ(r.Cookies().size(), size == 7 ? 2u : 0u);  // SID=abc and lang=en
    }
}

namespace {

// Names that the tests' own resolver knows: "dual.test" has an IPv4 and an
// IPv6 loopback address, "slow.test" is answered only after three seconds.
// Anything else goes to the system's resolver.
int32_t (*SystemLookup)(const char*, const char*, const TAddrInfo*, TAddrInfo**) = nullptr;

int32_t TestLookup(const char* node, const char* service, const TAddrInfo* hints, TAddrInfo** result) {
    std::string name = node ? node : "";
    if (name == "slow.test") {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        name = "127.0.0.1";
    }
    if (name == "dual.test") name = hints && hints->ai_family == WS_AF_INET6 ? "::1" : "127.0.0.1";
    return SystemLookup(node ? name.c_str() : nullptr, service, hints, result);
}

class TestResolver {
public:
    TestResolver() {
        if (!SystemLookup) SystemLookup = SocketSlots.pgetaddrinfo;
        SocketSlots.pgetaddrinfo = TestLookup;
    }
    ~TestResolver() { SocketSlots.pgetaddrinfo = SystemLookup; }
};

}  // namespace

TEST_F(HttpClient, ANameWithBothKindsOfAddressTriesTheNextWhenTheFirstRefuses) {
    if (!AddrInfoInLibrary) GTEST_SKIP() << "no address-information calls";
    nettest::HttpPeer six(true);
    if (!six.Ready()) GTEST_SKIP() << "no IPv6 loopback";
    TestResolver resolver;
    struct Case {
        bool preferIP4;
        int port;
        const char* family;
    };
    const Case cases[] = {{true, six.Port(), "IPv6"}, {false, Peer.Port(), "IPv4"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        THTTPSend h;
        h.Sock().PreferIP4 = c.preferIP4;
        std::vector<std::string> made;
        h.Sock().OnStatus = [&](TBlockSocket*, THookSocketReason r, const std::string& v) {
            if (r == THookSocketReason::HR_SocketCreate) made.push_back(v);
        };
        ASSERT_TRUE(Get(h, "http://dual.test:" + std::to_string(c.port) + "/echo")) << h.Sock().LastErrorDesc;
        EXPECT_EQ(h.ResultCode(), 200);
        ASSERT_EQ(made.size(), 2u);
        EXPECT_EQ(made.back(), c.family);
    }
}

TEST_F(HttpClient, TheWholeRequestEndsAtItsDeadline) {
    TestResolver resolver;
    // Peers that accept and then say nothing.
    auto silent = [](int fd) { nettest::ReadAll(fd); };
    nettest::ScriptedPeer socks(silent), proxy(silent);
    struct Case {
        const char* what;
        std::function<void(THTTPSend&)> setup;
        std::string url;
    };
    const Case cases[] = {
        {"a server that drips a byte per 0.8 s", [](THTTPSend&) {}, Peer.Url("/drip")},
        {"a silent SOCKS server", [&](THTTPSend& h) { h.Sock().SocksIP = "127.0.0.1"; h.Sock().SocksPort = socks.Port(); },
         Peer.Url("/echo")},
        {"a silent proxy asked for a tunnel",
         [&](THTTPSend& h) {
             h.ProxyHost = "127.0.0.1";
             h.ProxyPort = proxy.Port();
         },
         "https://127.0.0.1:" + Peer.PortText() + "/"},
        {"a name server that does not answer in time", [](THTTPSend&) {},
         "http://slow.test:" + Peer.PortText() + "/echo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        THTTPSend h;
        h.Timeout = 10000;
        h.TotalTimeout = 1500;
        c.setup(h);
        StartClock();
        EXPECT_FALSE(Get(h, c.url));
        EXPECT_GE(ElapsedMs(), 1400);
        EXPECT_LT(ElapsedMs(), 2500);
        EXPECT_EQ(h.Sock().LastError, 10060) << h.Sock().LastErrorDesc;
        EXPECT_EQ(h.Sock().Deadline, 0);
    }
    // Within the deadline nothing changes.
    THTTPSend h;
    h.TotalTimeout = 5000;
    EXPECT_TRUE(Get(h, Peer.Url("/len?n=100000")));
    EXPECT_EQ(h.Document().Size(), 100000);
}
