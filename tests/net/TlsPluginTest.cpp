// The TLS plug-in interface: the default that offers no TLS, and the routing
// of a request's bytes through whichever plug-in class is installed.
#include <gtest/gtest.h>

#include "NetTestUtil.h"
#include "net/kesthttp.h"

using namespace net;

namespace {

// A plug-in that "encrypts" by passing bytes in the clear, and counts them.
class TClearPlugin : public TCustomSSL {
public:
    using TCustomSSL::TCustomSSL;
    // The counters are static, so a test reads them without holding the plug-in instance the
    // socket builds, and they add up over every instance. Each test that checks them resets them
    // first.
    static inline std::atomic<int> BytesSent{0};
    static inline std::atomic<int> BytesReceived{0};
    // Starts at -2 so the check for 1 fails if Shutdown never ran. No test resets it, so it keeps
    // the result of the last Shutdown in the process.
    static inline std::atomic<int> ShutdownSendResult{-2};
    // A plain flag, set by a test just before its request and cleared just after it.
    static inline bool RefuseHandshake = false;
    static inline std::atomic<int> Handshakes{0};

    std::string LibraryName() override { return "clear"; }
    // Counts every attempt, refused ones too, so a test can prove no handshake was tried. It fails
    // with error 40 when told to refuse or when the socket has no open handle. Otherwise it marks
    // the session as enabled.
    bool Connect() override {
        ++Handshakes;
        if (RefuseHandshake || Socket->Handle == INVALID_SOCKET) {
            LastError = 40;
            return false;
        }
        SSLEnabled = true;
        LastError = 0;
        return true;
    }
    // Sends one newline on the raw handle. A result of 1 means the write still got through while
    // the session was being ended.
    bool Shutdown() override {
        // The sending direction must still be open when the session ends.
        ShutdownSendResult = SendRaw(Socket->Handle, "\n", 1, 0);
        SSLEnabled = false;
        return true;
    }
    // Passes the caller's bytes straight to the raw handle and counts only what was actually
    // written. A negative result sets LastError to 1.
    int32_t SendBuffer(const void* Buffer, int32_t Length) override {
        int32_t n = SendRaw(Socket->Handle, Buffer, Length, 0);
        LastError = n < 0 ? 1 : 0;
        if (n > 0) BytesSent += n;
        return n;
    }
    // A closed peer (0) and a failed read (negative) both come back as 0 bytes with LastError 1.
    // Only a positive count is added to BytesReceived.
    int32_t ReceiveBuffer(void* Buffer, int32_t Length) override {
        int32_t n = RecvRaw(Socket->Handle, Buffer, Length, 0);
        LastError = n <= 0 ? 1 : 0;
        if (n > 0) BytesReceived += n;
        return n < 0 ? 0 : n;
    }
    // Nothing is ever held back inside the plug-in, so every byte must come from the raw handle.
    int32_t PendingByteCount() override { return 0; }
};

// Installs a plug-in class for one test.
class PluginScope {
public:
    // Saves the class in force and restores it in the destructor. A test that stops on a failed
    // ASSERT still leaves the previous class installed for later tests.
    explicit PluginScope(TSSLClass c) : FSaved(TlsPluginClass.load()) { TlsPluginClass = c; }
    ~PluginScope() { TlsPluginClass = FSaved; }

private:
    TSSLClass FSaved;
};

}  // namespace

// A fresh socket carries the no-TLS plug-in, bound back to that socket. Every operation on it
// reports failure or zero.
TEST(TlsPlugin, TheDefaultOffersNoTlsAndSaysSo) {
    TTCPBlockSocket s;
    TCustomSSL& p = *s.TlsPlugin;
    EXPECT_EQ(p.Socket, &s);
    EXPECT_EQ(p.LibraryName(), "ssl_none");
    EXPECT_EQ(p.LibraryVersion(), "Without SSL support");
    EXPECT_EQ(p.VerifyResult(), 1);
    EXPECT_EQ(p.CipherBits(), 0);
    EXPECT_FALSE(p.SSLEnabled);
    EXPECT_FALSE(p.Connect());
    // The error text is compared verbatim, byte for byte.
    EXPECT_EQ(p.LastError, -1);
    EXPECT_EQ(p.LastErrorDesc, "SLL is not implemented!");
    char b[4];
    EXPECT_EQ(p.SendBuffer(b, 4), -1);
    EXPECT_EQ(p.ReceiveBuffer(b, 4), -1);
    EXPECT_EQ(p.PendingByteCount(), 0);
}

// Assign takes a's certificate, verification and protocol settings. It leaves out a's SSH channel
// type and error, keeps b's own SSH argument, and keeps b's plug-in bound to b.
TEST(TlsPlugin, AssignCopiesTheSettingsButNotTheChannelOrTheState) {
    TTCPBlockSocket a, b;
    a.TlsPlugin->VerifyCert = true;
    // Built with an explicit length of 3, so the embedded zero byte is kept as part of the
    // certificate bytes.
    a.TlsPlugin->TrustCertificate = std::string("\x30\x82\x00", 3);
    a.TlsPlugin->SSLType = TSSLType::LT_TLSv1;
    a.TlsPlugin->PFXfile = "x.pfx";
    a.TlsPlugin->SSHChannelType = "session";
    a.TlsPlugin->LastError = 7;
    b.TlsPlugin->SSHChannelArg1 = "keep";
    b.TlsPlugin->Assign(*a.TlsPlugin);
    EXPECT_TRUE(b.TlsPlugin->VerifyCert);
    EXPECT_EQ(b.TlsPlugin->TrustCertificate, a.TlsPlugin->TrustCertificate);
    EXPECT_EQ(b.TlsPlugin->SSLType, TSSLType::LT_TLSv1);
    EXPECT_EQ(b.TlsPlugin->PFXfile, "x.pfx");
    EXPECT_EQ(b.TlsPlugin->SSHChannelType, "");
    EXPECT_EQ(b.TlsPlugin->SSHChannelArg1, "keep");
    EXPECT_EQ(b.TlsPlugin->LastError, 0);
    EXPECT_EQ(b.TlsPlugin->Socket, &b);
}

// With the default class, the handshake failure shows up in two places. The socket holds the
// generic 10091 error, and the plug-in keeps its own -1 error underneath. The request reports code
// 500.
TEST(TlsPlugin, AnHttpsRequestFailsInTheHandshakeWithoutATlsModule) {
    nettest::HttpPeer peer;
    ASSERT_TRUE(peer.Ready());
    THTTPSend h;
    EXPECT_FALSE(h.PerformRequest("GET", "https://127.0.0.1:" + peer.PortText() + "/echo"));
    EXPECT_EQ(h.Sock().LastError, 10091);
    EXPECT_EQ(h.Sock().LastErrorDesc, "Network subsystem is unusable");
    EXPECT_EQ(h.Sock().TlsPlugin->LastError, -1);
    EXPECT_EQ(h.Sock().TlsPlugin->LastErrorDesc, "SLL is not implemented!");
    EXPECT_EQ(h.ResultCode(), 500);
}

TEST(TlsPlugin, AnInstalledClassCarriesEveryByteOfAnHttpsRequest) {
    nettest::HttpPeer peer;
    ASSERT_TRUE(peer.Ready());
    // Installed before THTTPSend is built, because the socket takes the class in force when it is
    // constructed. The library-name check below confirms this.
    PluginScope scope(&MakeTlsPlugin<TClearPlugin>);
    TClearPlugin::BytesSent = 0;
    TClearPlugin::BytesReceived = 0;
    // An https URL without a port names 443; the redirect takes it to the peer.
    SetConnectRedirect([&](const std::string& host, const std::string&, std::string& toHost, std::string& toPort) {
        if (host != "secure.example.test") return false;
        toHost = "127.0.0.1";
        toPort = peer.PortText();
        return true;
    });
    THTTPSend h;
    EXPECT_EQ(h.Sock().TlsPlugin->LibraryName(), "clear");
    WriteTextToStream(h.Document(), "k=v");
    h.MimeType = "application/x-www-form-urlencoded";
    bool ok = h.PerformRequest("POST", "https://secure.example.test/echo");
    // Cleared before the first ASSERT, so a failing request cannot leave the redirect in place for
    // later tests.
    SetConnectRedirect(nullptr);
    ASSERT_TRUE(ok) << h.Sock().LastErrorDesc;
    const std::string& body = h.Document().DataString();
    // The echo returns the request as the peer read it. The Host line shows the default port 443
    // even though the connection went to the peer's port.
    EXPECT_EQ(body.rfind("POST /echo HTTP/1.0\r\nHost: secure.example.test:443\r\n", 0), 0u) << body;
    EXPECT_NE(body.find("\r\n\r\nk=v"), std::string::npos);
    // Every byte of the echoed request went out through SendBuffer, so BytesSent is at least
    // body.size(). BytesReceived must be larger still, because the response headers came in ahead
    // of the body.
    EXPECT_GT(TClearPlugin::BytesSent, static_cast<int>(body.size()) - 1);
    EXPECT_GT(TClearPlugin::BytesReceived, static_cast<int>(body.size()));
    EXPECT_EQ(TClearPlugin::ShutdownSendResult, 1);  // the session ended before the sending side
}

TEST(TlsPlugin, ARefusedHandshakeFailsTheRequest) {
    nettest::HttpPeer peer;
    ASSERT_TRUE(peer.Ready());
    PluginScope scope(&MakeTlsPlugin<TClearPlugin>);
    TClearPlugin::RefuseHandshake = true;
    THTTPSend h;
    EXPECT_FALSE(h.PerformRequest("GET", "https://127.0.0.1:" + peer.PortText() + "/echo"));
    // Cleared at once, so later tests see handshakes allowed.
    TClearPlugin::RefuseHandshake = false;
    // The socket reports the generic 10091 error, while the plug-in keeps the 40 its Connect set.
    EXPECT_EQ(h.Sock().LastError, 10091);
    EXPECT_EQ(h.Sock().TlsPlugin->LastError, 40);
}

// ---- bytes received before TLS is in force -------------------------------------------

TEST(TlsPlugin, ATunnelWhoseProxySendsMoreThanItsAnswerIsRefused) {
    // The proxy answers the page itself, behind its 200: nothing of that may
    // pass for the server's answer, and the handshake is never started.
    const std::string page = "HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nproxy's!!";
    // Each case pairs a proxy's 200 answer with the extra bytes sent after it. The cases cover
    // three answer layouts and a single trailing byte.
    struct Case {
        const char* what;
        std::string answer, more;
    };
    const Case cases[] = {
        {"a page after the answer", "HTTP/1.0 200 Connection established\r\n\r\n", page},
        {"a page after an answer with header lines", "HTTP/1.1 200 OK\r\nProxy-Agent: p\r\n\r\n", page},
        {"a page after an answer of lone line feeds", "HTTP/1.1 200 OK\n\n", page},
        {"one byte after the answer", "HTTP/1.0 200 Connection established\r\n\r\n", "H"},
    };
    PluginScope scope(&MakeTlsPlugin<TClearPlugin>);
    for (const Case& c : cases) {
        for (bool bytewise : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (bytewise ? ", the answer one byte per send" : ", whole"));
            // The proxy reads the request one byte at a time, stopping at the blank line, so it
            // consumes only the CONNECT head.
            nettest::ScriptedPeer proxy([&](int fd) {
                std::string head;
                char ch;
                while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &ch, 1, 0) == 1) head += ch;
                // Byte by byte, the answer's last byte still shares its send
                // with what follows.
                if (bytewise) {
                    // Everything but the last byte of the answer goes out one byte per send.
                    nettest::SendBytewise(fd, c.answer.substr(0, c.answer.size() - 1));
                    nettest::SendAll(fd, c.answer.back() + c.more);
                } else {
                    nettest::SendAll(fd, c.answer + c.more);
                }
                nettest::ReadAll(fd);
            });
            TClearPlugin::Handshakes = 0;
            THTTPSend h;
            // Caps each read at 2000 so that a hang shows up as a failure.
            h.Timeout = 2000;
            h.ProxyHost = "127.0.0.1";
            h.ProxyPort = proxy.Port();
            // Port 9 is only named in the CONNECT line. The proxy never contacts it.
            EXPECT_FALSE(h.PerformRequest("GET", "https://127.0.0.1:9/page"));
            EXPECT_EQ(h.Sock().LastError, 10091);
            EXPECT_EQ(h.Sock().LastErrorDesc,
                      "Proxy 127.0.0.1:" + proxy.Port() + " sent bytes after its answer to CONNECT");
            // Zero handshakes shows the request was refused before Connect was ever called on the
            // plug-in.
            EXPECT_EQ(TClearPlugin::Handshakes, 0);
            EXPECT_FALSE(h.Sock().TunnelActive);
            EXPECT_EQ(h.Document().Size(), 0);
            EXPECT_EQ(h.ResultCode(), 500);
        }
    }
}

// StartTls refuses while LineBuffer still holds bytes that arrived in the clear.
TEST(TlsPlugin, TlsNeverStartsOverBytesReceivedInTheClear) {
    PluginScope scope(&MakeTlsPlugin<TClearPlugin>);
    nettest::ScriptedPeer peer([](int fd) {
        // Sent in one call so the greeting and the fake answer arrive together.
        nettest::SendAll(fd, "220 ready\r\nHTTP/1.0 200 OK\r\n\r\nnot from the session");
        nettest::ReadAll(fd);
    });
    TTCPBlockSocket s;
    s.Connect("127.0.0.1", peer.Port());
    ASSERT_EQ(s.LastError, 0);
    ASSERT_EQ(s.ReceiveLine(2000), "220 ready");
    // This assertion checks the precondition itself: clear bytes really are buffered when StartTls
    // is called.
    ASSERT_FALSE(s.LineBuffer.empty());  // the rest came in the same packet
    TClearPlugin::Handshakes = 0;
    s.StartTls();
    EXPECT_EQ(s.LastError, 10091);
    EXPECT_EQ(s.LastErrorDesc, "Bytes received in the clear before TLS started");
    EXPECT_EQ(TClearPlugin::Handshakes, 0);
    EXPECT_FALSE(s.TlsPlugin->SSLEnabled);
    // With RaiseExcept set, the same refusal throws instead of only setting LastError, and still
    // no handshake is tried.
    s.RaiseExcept = true;
    EXPECT_THROW(s.StartTls(), EKestrinError);
    EXPECT_EQ(TClearPlugin::Handshakes, 0);
}
