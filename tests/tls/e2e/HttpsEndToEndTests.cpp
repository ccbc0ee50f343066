// A hundred megabytes through the HTTP client over our TLS, from openssl
// s_server straight and through tinyproxy's CONNECT tunnel and dante's
// SOCKS 5, and from nginx straight: every byte arrives, none twice, in order
// (length and SHA-1 of the body against the file's).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "net/kesthttp.h"
#include "tests/net/ProxyPeers.h"
#include "tests/tls/https/HttpsPeers.h"

namespace {

constexpr size_t kBig = 100 * 1000 * 1000 + 4321;  // not a whole number of records

// The way to the server: straight (by the service's name, the server
// verified against the stand-in's chain), or through one of the proxies (by
// address: the proxies cannot resolve the service's name, so no name can be
// verified).
struct TRoute {
    const char* Name;
    bool Verify;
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
        int Port;
        std::string Digest;
        bool ThroughProxies;  // the proxies carry the same bytes either way: once is enough
    };
    const std::string Digest = OpenSsl->AddLargeFile("big.bin", kBig);
    std::error_code Linked;  // one file serves both
    if (Nginx.Ready()) std::filesystem::create_symlink(OpenSsl->Dir().File("big.bin"), Nginx.File("big.bin"), Linked);
    ASSERT_FALSE(Linked) << Linked.message();
    const TServer Servers[] = {
        {"openssl", true, OpenSsl->Port(), Digest, true},
        {"nginx", Nginx.Ready(), Nginx.Port(), Digest, false},
    };
    const TRoute Routes[] = {
        {"direct", true, [](net::THTTPSend&, std::string&) { return true; }},
        {"CONNECT", false,
         [&](net::THTTPSend& Http, std::string& Why) {
             Why = "tinyproxy is not installed";
             Http.ProxyHost = "127.0.0.1";
             Http.ProxyPort = Tunnel.Port();
             return Tunnel.Ready();
         }},
        {"SOCKS 5", false,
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
            if (!R.Verify && !S.ThroughProxies) continue;
            SCOPED_TRACE(std::string(S.Name) + " " + R.Name);
            net::THTTPSend Http;
            Http.Protocol = "1.1";
            std::string Why;
            if (!R.Set(Http, Why)) {
                std::printf("%s %s is not tried: %s\n", S.Name, R.Name, Why.c_str());
                continue;
            }
            net::TCustomSSL& P = *Http.Sock().TlsPlugin;
            P.VerifyCert = R.Verify;
            std::unique_ptr<httpstest::LocalRedirect> ToServer;
            std::string Url = "https://127.0.0.1:" + std::to_string(S.Port) + "/big.bin";
            if (R.Verify) {
                P.TrustCertificate = httpstest::ReadFile(httpstest::StandinDir() + "/service-certificates.p7b");
                ToServer = std::make_unique<httpstest::LocalRedirect>(S.Port);
                Url = "https://www.quorvel.test/big.bin";
            }
            ASSERT_TRUE(Http.PerformRequest("GET", Url))
                << Http.Sock().LastError << " " << Http.Sock().LastErrorDesc << " " << P.LastErrorDesc;
            EXPECT_EQ(Http.ResultCode(), 200);
            ASSERT_EQ(size_t(Http.Document().Size()), kBig);
            EXPECT_EQ(httpstest::Sha1Hex(Http.Document().View()), S.Digest);
        }
    }
}
