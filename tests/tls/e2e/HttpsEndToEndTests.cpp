// A hundred megabytes through the HTTP client over our TLS, from openssl
// s_server and from nginx, straight and through tinyproxy's CONNECT tunnel
// and dante's SOCKS 5: every byte arrives, none twice, in order (length and
// SHA-1 of the body against the file's).
#include <gtest/gtest.h>

#include <functional>

#include "net/kesthttp.h"
#include "tests/net/ProxyPeers.h"
#include "tests/tls/https/HttpsPeers.h"

namespace {

constexpr size_t kBig = 100 * 1000 * 1000 + 4321;  // not a whole number of records

// The way to the server: straight, or through one of the proxies.
struct TRoute {
    const char* Name;
    std::function<bool(net::THTTPSend&, std::string& Why)> Set;
};

}  // namespace

TEST(HttpsEndToEnd, AHundredMegabytesArriveWholeFromEachServerByEachRoute) {
    if (!httpstest::HaveOpenSsl()) GTEST_SKIP() << "openssl is not installed";
    auto OpenSsl = httpstest::TlsServer::Standin(true, "AES128-SHA:@SECLEVEL=0");
    ASSERT_TRUE(OpenSsl->Ready());
    httpstest::TlsNginx Nginx;
    nettest::TinyProxy Tunnel;
    nettest::Dante Socks;

    struct TServer {
        const char* Name;
        bool Ready;
        std::string Port;
        std::string Digest;
    };
    TServer Servers[] = {
        {"openssl", true, OpenSsl->PortText(), OpenSsl->AddLargeFile("big.bin", kBig)},
        {"nginx", Nginx.Ready(), Nginx.PortText(), Nginx.Ready() ? Nginx.AddLargeFile("big.bin", kBig) : ""},
    };
    const TRoute Routes[] = {
        {"direct", [](net::THTTPSend&, std::string&) { return true; }},
        {"CONNECT",
         [&](net::THTTPSend& Http, std::string& Why) {
             Why = "tinyproxy is not installed";
             Http.ProxyHost = "127.0.0.1";
             Http.ProxyPort = Tunnel.Port();
             return Tunnel.Ready();
         }},
        {"SOCKS 5",
         [&](net::THTTPSend& Http, std::string& Why) {
             Why = Socks.Why();
             Http.Sock().SocksIP = "127.0.0.1";
             Http.Sock().SocksPort = Socks.Port();
             return Socks.Ready();
         }},
    };
    for (const TServer& S : Servers) {
        if (!S.Ready) {
            std::printf("%s is not tried: %s\n", S.Name, Nginx.Log().c_str());
            continue;
        }
        for (const TRoute& R : Routes) {
            SCOPED_TRACE(std::string(S.Name) + " " + R.Name);
            net::THTTPSend Http;
            Http.Protocol = "1.1";
            std::string Why;
            if (!R.Set(Http, Why)) {
                std::printf("%s %s is not tried: %s\n", S.Name, R.Name, Why.c_str());
                continue;
            }
            net::TCustomSSL& P = *Http.Sock().TlsPlugin;
            P.VerifyCert = false;  // the proxies know the server by its address only
            ASSERT_TRUE(Http.PerformRequest("GET", "https://127.0.0.1:" + S.Port + "/big.bin"))
                << Http.Sock().LastError << " " << Http.Sock().LastErrorDesc << " " << P.LastErrorDesc;
            EXPECT_EQ(Http.ResultCode(), 200);
            ASSERT_EQ(size_t(Http.Document().Size()), kBig);
            EXPECT_EQ(httpstest::Sha1Hex(Http.Document().View()), S.Digest);
        }
    }
}
