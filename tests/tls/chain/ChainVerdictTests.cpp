// The client's verdict on a real server's chain: our HTTPS client, through
// the security component, against openssl s_server serving a chain made at
// test time, with the trusted store holding the root or not.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "net/kesthttp.h"
#include "tests/tls/https/HttpsPeers.h"
#include "tests/x509/store/StoreTestUtil.h"
#include "tls/SslCorvex.h"
#include "tls/TlsAlerts.h"

void MaravelTestStartup(platform::TStartupList& list) {
    crypto::RegisterStartup(list);
    mpint::RegisterStartup(list);
    tls::RegisterTlsPluginStartup(list);
    net::RegisterStartup(list);
}

namespace {

constexpr const char* kCA = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign";
constexpr const char* kServer =
    "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n"
    "subjectAltName=DNS:chain.test";

// A trust bag the client is given, as the program's own bag is: the PKCS#7
// bag (DER) of Certs, with the revocation list of the file Crl if named.
std::string TrustBag(storetest::TPki& Pki, const std::string& Name, const std::vector<std::string>& Certs,
                     const std::string& Crl = "") {
    Pki.Bundle(Name + ".pem", Certs);
    Pki.Run("openssl crl2pkcs7 " + (Crl.empty() ? std::string("-nocrl") : "-in " + Pki.Path(Crl)) + " -certfile " +
            Pki.Path(Name + ".pem") + " -outform DER -out " + Pki.Path(Name + ".p7b"));
    return asn1test::ReadFile(Pki.Path(Name + ".p7b"));
}

TEST(ChainVerdict, TheStoreDecidesOnTheServersChain) {
    if (!httpstest::HaveOpenSsl()) GTEST_SKIP() << "openssl is not installed";
    storetest::TPki Pki;
    ASSERT_TRUE(Pki.Ok);
    Pki.Issue("root", "/CN=Chain Root", "root", kCA);
    Pki.Issue("inter", "/CN=Chain Intermediate", "root", kCA);
    Pki.Issue("leaf", "/CN=chain.test", "inter", kServer);
    Pki.Issue("old", "/CN=chain.test", "inter", kServer, "20200101000000Z", "20210101000000Z");
    Pki.Issue("stranger", "/CN=Stranger Root", "stranger", kCA);
    // A leaf its CA revoked, and the CA's list that says so, which the trust bag carries.
    Pki.Issue("revoked", "/CN=chain.test", "inter", kServer);
    const std::string ca = " -config " + Pki.Path("ca.cnf") + " -cert " + Pki.Path("inter.pem") + " -keyfile " +
                           Pki.KeyOf["inter"];
    Pki.Run("openssl ca -batch" + ca + " -revoke " + Pki.Path("revoked.pem"));
    Pki.Run("openssl ca -batch -gencrl -crldays 30" + ca + " -out " + Pki.Path("inter.crl"));
    // A server certificate of another host (no basicConstraints, no keyUsage)
    // that signs one for this host; and a CA limited to example.com whose
    // leaf names this host by its common name alone.
    Pki.Issue("other", "/CN=other.test", "inter", "subjectAltName=DNS:other.test");
    Pki.Issue("forged", "/CN=chain.test", "other", kServer);
    Pki.Bundle("otherchain.pem", {"other", "inter"});
    Pki.Issue("limited", "/CN=Limited CA", "inter",
              std::string(kCA) + "\nnameConstraints=critical,permitted;DNS:example.com");
    Pki.Issue("cnonly", "/CN=chain.test", "limited",
              "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth");
    Pki.Bundle("limitedchain.pem", {"limited", "inter"});
    auto bag = [&](const std::string& Name, const std::vector<std::string>& Certs, const std::string& Crl = "") {
        return TrustBag(Pki, Name, Certs, Crl);
    };
    const std::string trusted = bag("trusted", {"root"}), strange = bag("strange", {"stranger"});
    const std::string withList = bag("withlist", {"root", "inter"}, "inter.crl");

    struct TCase {
        const char* Name;
        const char* Leaf;
        const std::string& Trust;
        int32_t Alert;  // 0: the request succeeds
        const char* Chain = "inter.pem";  // what the server sends after its certificate
    };
    const TCase cases[] = {
        {"root trusted", "leaf", trusted, 0},
        {"root absent", "leaf", strange, tls::alUnknownCA},
        {"expired leaf", "old", trusted, tls::alCertificateExpired},
        {"revocation list of another leaf", "leaf", withList, 0},
        {"revoked leaf", "revoked", withList, tls::alCertificateRevoked},
        {"leaf signed by another host's server certificate", "forged", trusted, tls::alUnknownCA, "otherchain.pem"},
        {"common name outside the CA's name constraints", "cnonly", trusted, tls::alUnknownCA, "limitedchain.pem"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        httpstest::TlsServer server(Pki.Path(std::string(c.Leaf) + ".pem"), Pki.KeyOf[c.Leaf], Pki.Path(c.Chain),
                                    true);
        ASSERT_TRUE(server.Ready());
        server.AddFile("f", 1000);
        httpstest::LocalRedirect r(server.Port());
        net::THTTPSend http;
        net::TCustomSSL& plugIn = *http.Sock().TlsPlugin;
        plugIn.VerifyCert = true;
        plugIn.TrustCertificate = c.Trust;
        const bool ok = http.PerformRequest("GET", "https://chain.test/f");
        EXPECT_EQ(ok, c.Alert == 0) << http.Sock().LastErrorDesc;
        EXPECT_EQ(plugIn.LastError, c.Alert) << http.Sock().LastErrorDesc;
        if (c.Alert != 0) { EXPECT_EQ(http.Document().Size(), 0); }
    }
}

// The trusted bundle is parsed once and shared by every connection: verdicts
// stay those of a bundle loaded per connection, on worker threads at the same
// time too; a wrong bundle still fails; a bundle file written anew is read
// anew.
TEST(ChainVerdict, ASharedBundleKeepsEachConnectionsVerdict) {
    if (!httpstest::HaveOpenSsl()) GTEST_SKIP() << "openssl is not installed";
    storetest::TPki Pki;
    ASSERT_TRUE(Pki.Ok);
    Pki.Issue("root", "/CN=Shared Root", "root", kCA);
    Pki.Issue("leaf", "/CN=chain.test", "root", kServer);
    Pki.Issue("stranger", "/CN=Stranger Root", "stranger", kCA);
    const std::string trusted = TrustBag(Pki, "trusted", {"root"}), strange = TrustBag(Pki, "strange", {"stranger"});
    httpstest::TlsServer server(Pki.Path("leaf.pem"), Pki.KeyOf["leaf"], "", true);
    ASSERT_TRUE(server.Ready());
    server.AddFile("f", 1000);
    httpstest::LocalRedirect r(server.Port());
    // The alert of one request (0: it succeeded with the whole file).
    auto request = [](const std::string& Trust, const std::string& TrustFile) {
        net::THTTPSend http;
        net::TCustomSSL& plugIn = *http.Sock().TlsPlugin;
        plugIn.VerifyCert = true;
        plugIn.TrustCertificate = Trust;
        plugIn.TrustCertificateFile = TrustFile;
        const bool ok = http.PerformRequest("GET", "https://chain.test/f");
        if (ok != (plugIn.LastError == 0)) return -2;
        return ok && http.Document().Size() != 1000 ? -3 : int(plugIn.LastError);
    };

    // Two worker threads, each with the right bundle and then a wrong one, at once.
    int32_t verdicts[2][6] = {};
    {
        std::vector<std::thread> workers;
        for (auto& v : verdicts)
            workers.emplace_back([&v, &request, &trusted, &strange] {
                for (int i = 0; i < 6; ++i) v[i] = request(i % 3 == 2 ? strange : trusted, "");
            });
        for (std::thread& w : workers) w.join();
    }
    for (auto& v : verdicts)
        for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i], i % 3 == 2 ? tls::alUnknownCA : 0) << "request " << i;

    // The bundle as a file: trusted, then overwritten with the wrong root
    // (its time set apart, as a clock's coarse step would not), then again.
    const std::string file = Pki.Path("bundle.p7b");
    auto write = [&](const std::string& Bytes, int Step) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << Bytes;
        std::filesystem::last_write_time(
            file, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(Step));
    };
    write(trusted, 0);
    EXPECT_EQ(request("", file), 0);
    EXPECT_EQ(request("", file), 0);
    write(strange, 1);
    EXPECT_EQ(request("", file), tls::alUnknownCA);
    write(trusted, 2);
    EXPECT_EQ(request("", file), 0);
    std::filesystem::remove(file);
    EXPECT_NE(request("", file), 0);
}

// An intermediate one connection was sent stays with that connection: the
// next, whose server sends its certificate alone, finds no issuer.
TEST(ChainVerdict, WhatOneConnectionCollectsStaysWithIt) {
    if (!httpstest::HaveOpenSsl()) GTEST_SKIP() << "openssl is not installed";
    storetest::TPki Pki;
    ASSERT_TRUE(Pki.Ok);
    Pki.Issue("root", "/CN=Collect Root", "root", kCA);
    Pki.Issue("inter", "/CN=Collect Intermediate", "root", kCA);
    Pki.Issue("leaf", "/CN=chain.test", "inter", kServer);
    const std::string trusted = TrustBag(Pki, "trusted", {"root"});
    for (const char* chain : {"inter.pem", "", "inter.pem"}) {
        SCOPED_TRACE(*chain ? "chain sent" : "leaf alone");
        httpstest::TlsServer server(Pki.Path("leaf.pem"), Pki.KeyOf["leaf"], *chain ? Pki.Path(chain) : "", true);
        ASSERT_TRUE(server.Ready());
        server.AddFile("f", 1000);
        httpstest::LocalRedirect r(server.Port());
        net::THTTPSend http;
        net::TCustomSSL& plugIn = *http.Sock().TlsPlugin;
        plugIn.VerifyCert = true;
        plugIn.TrustCertificate = trusted;
        EXPECT_EQ(http.PerformRequest("GET", "https://chain.test/f"), *chain != 0);
        EXPECT_EQ(plugIn.LastError, *chain ? 0 : tls::alUnknownCA) << http.Sock().LastErrorDesc;
    }
}

}  // namespace
