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
    static inline std::atomic<int> BytesSent{0};
    static inline std::atomic<int> BytesReceived{0};
    static inline std::atomic<int> ShutdownSendResult{-2};
    static inline bool RefuseHandshake = false;

    std::string LibraryName() override { return "clear"; }
    bool Connect() override {
        if (RefuseHandshake || Socket->Handle == INVALID_SOCKET) {
            LastError = 40;
            return false;
        }
        SSLEnabled = true;
        LastError = 0;
        return true;
    }
    bool Shutdown() override {
        // The sending direction must still be open when the session ends.
        ShutdownSendResult = SendRaw(Socket->Handle, "\n", 1, 0);
        SSLEnabled = false;
        return true;
    }
    int32_t SendBuffer(const void* Buffer, int32_t Length) override {
        int32_t n = SendRaw(Socket->Handle, Buffer, Length, 0);
        LastError = n < 0 ? 1 : 0;
        if (n > 0) BytesSent += n;
        return n;
    }
    int32_t ReceiveBuffer(void* Buffer, int32_t Length) override {
        int32_t n = RecvRaw(Socket->Handle, Buffer, Length, 0);
        LastError = n <= 0 ? 1 : 0;
        if (n > 0) BytesReceived += n;
        return n < 0 ? 0 : n;
    }
    int32_t PendingByteCount() override { return 0; }
};

// Installs a plug-in class for one test.
class PluginScope {
public:
    explicit PluginScope(TSSLClass c) : FSaved(TlsPluginClass.load()) { TlsPluginClass = c; }
    ~PluginScope() { TlsPluginClass = FSaved; }

private:
    TSSLClass FSaved;
};

}  // namespace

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
    EXPECT_EQ(p.LastError, -1);
    EXPECT_EQ(p.LastErrorDesc, "SLL is not implemented!");
    char b[4];
    EXPECT_EQ(p.SendBuffer(b, 4), -1);
    EXPECT_EQ(p.ReceiveBuffer(b, 4), -1);
    EXPECT_EQ(p.PendingByteCount(), 0);
}

TEST(TlsPlugin, AssignCopiesTheSettingsButNotTheChannelOrTheState) {
    TTCPBlockSocket a, b;
    a.TlsPlugin->VerifyCert = true;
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
    SetConnectRedirect(nullptr);
    ASSERT_TRUE(ok) << h.Sock().LastErrorDesc;
    const std::string& body = h.Document().DataString();
    EXPECT_EQ(body.rfind("POST /echo HTTP/1.0\r\nHost: secure.example.test:443\r\n", 0), 0u) << body;
    EXPECT_NE(body.find("\r\n\r\nk=v"), std::string::npos);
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
    TClearPlugin::RefuseHandshake = false;
    EXPECT_EQ(h.Sock().LastError, 10091);
    EXPECT_EQ(h.Sock().TlsPlugin->LastError, 40);
}
