// The security component's lists and thread rule, the internal server's
// loaders, registry, options and alerts, and the host-name rule of the
// certificate check.
#include <gtest/gtest.h>

#include <thread>

#include "HttpsPeers.h"
#include "platform/MainThreadQueue.h"
#include "tls/TlsAlerts.h"
#include "tls/TlsInternalServer.h"
#include "tls/TlsKestSock.h"

using namespace tls;

namespace {

// A memory stream holding Bytes, positioned at 0.
struct TBytesStream : platform::TMemoryStream {
    // The bytes are written and the stream is rewound, so readers start at the first byte. An
    // empty string skips the write and leaves an empty stream at position 0.
    explicit TBytesStream(const std::string& Bytes) {
        if (!Bytes.empty()) WriteBuffer(Bytes.data(), int32_t(Bytes.size()));
        SetPosition(0);
    }
};

std::string StandinBundle() { return httpstest::ReadFile(httpstest::StandinDir() + "/service-certificates.p7b"); }

}  // namespace

// Key 5 is never connected, so encoding and closing it both return 0, leave Alert at the sentinel
// 12345 and add nothing to Response. Keys 7 and 3 are connected in that order, and the test
// expects FindTLSClient to answer 0 for key 3, 1 for key 7 and -1 for the unknown key 5. For the
// unknown key it also sets the out pointer to null.
TEST(CorvexII, ObjectsAreFiledByConnectionKey) {
    TCorvexII C;
    TSecret Response;
    int32_t Alert = 12345;
    EXPECT_EQ(C.TLSEncodeData(5, reinterpret_cast<const uint8_t*>("x"), 1, Alert, Response), 0);
    EXPECT_EQ(C.TLSClose(5, &Response, Alert), 0);
    EXPECT_EQ(Alert, 12345);
    EXPECT_TRUE(Response.empty());
    C.TLSConnect(7, Response, Alert);
    C.TLSConnect(3, Response, Alert);
    EXPECT_FALSE(Response.empty());  // two ClientHellos
    TTLS_ContentLayer* L = nullptr;
    EXPECT_EQ(C.FindTLSClient(3, L), 0);
    EXPECT_NE(L, nullptr);
    EXPECT_EQ(C.FindTLSClient(7, L), 1);
    EXPECT_EQ(C.FindTLSClient(5, L), -1);
    EXPECT_EQ(L, nullptr);
    // Taking an object over removes it from the component.
    TTLSLayerRef Taken;
    // The overload taking a TTLSLayerRef hands the object out. The session count drops from two to
    // one, and a later lookup of key 3 gives -1.
    EXPECT_EQ(C.FindTLSClient(3, Taken), 0);
    EXPECT_NE(Taken, nullptr);
    EXPECT_EQ(C.SessionCount(), 1);
    EXPECT_EQ(C.FindTLSClient(3, L), -1);
    // Closing sends close_notify and drops the object.
    Response.clear();
    // A positive return goes with the close record written into Response. Alert comes back as 0
    // here, unlike the untouched sentinel for key 5, and no session is left.
    EXPECT_GT(C.TLSClose(7, &Response, Alert), 0);
    EXPECT_EQ(Alert, 0);
    EXPECT_EQ(C.SessionCount(), 0);
}

// The thread rule is checked by exact message text, so changing the wording of the CheckThreadID
// exception breaks this test.
TEST(CorvexII, CallsFromAnotherThreadFollowTheThreadRule) {
    // Made on a worker thread: only that thread may use it.
    std::unique_ptr<TCorvexII> Worker;
    // This thread only constructs the component. The join guarantees the object exists before the
    // second thread calls it.
    std::thread([&] { Worker = std::make_unique<TCorvexII>(); }).join();
    std::string Message;
    std::thread([&] {
        try {
            TTLS_ContentLayer* L = nullptr;
            Worker->FindTLSClient(1, L);
        } catch (const platform::Exception& E) {
            Message = E.Message();
        }
    }).join();
    EXPECT_EQ(Message, "TCorvexII.CheckThreadID: Called from the wrong thread.");
    // Made on the main thread: other threads run under its lock.
    ASSERT_TRUE(platform::IsMainThread());
    TCorvexII Main;
    bool Ran = false;
    // An exception escaping this thread would end the process through std::terminate. Ran is
    // therefore true only if the call was let through and key 9 was found with result 0.
    std::thread([&] {
        TSecret Response;
        int32_t Alert = 0;
        Main.TLSConnect(9, Response, Alert);
        TTLS_ContentLayer* L = nullptr;
        Ran = Main.FindTLSClient(9, L) == 0;
    }).join();
    EXPECT_TRUE(Ran);
}

// The same record is fed twice, once without and once with an OnTLSOutgoingAlert handler. The
// handler decides whether the alert turns into an exception or into an outgoing record.
TEST(CorvexII, AnAlertWithoutHandlerIsRaised) {
    // A record of an unknown content type after the ClientHello.
    const uint8_t Junk[] = {0x17, 0x03, 0x01, 0x00, 0x02, 0x01, 0x02};
    for (bool Handler : {false, true}) {
        TSimpleTLSInternalServer Server;
        Server.SetClientOrServer(cosClientSide);
        int32_t Seen = -1;
        if (Handler) Server.OnTLSOutgoingAlert = [&](void*, TTLS_ContentLayer*, bool&, int32_t Code) { Seen = Code; };
        TSecret Response, Data;
        int32_t Alert = 0;
        // Connecting first makes the layer expect the server's answer. Response is then cleared,
        // so only output caused by the junk record is checked.
        Server.TLSConnect(1, Response, Alert);
        Response.clear();
        if (Handler) {
            // With a handler, both the handler's Code and the Alert out-parameter carry
            // alUnexpectedMessage.
            Server.TLSDecodeData(1, Junk, int32_t(sizeof Junk), Alert, Response, Data);
            EXPECT_EQ(Seen, alUnexpectedMessage);
            EXPECT_EQ(Alert, alUnexpectedMessage);
            EXPECT_FALSE(Response.empty());  // the alert went out
        } else {
            try {
                // Without a handler the call must throw EOutgoingTLSAlert, whose message is the
                // description text of its alert code. Falling through to the next line means
                // nothing was thrown, which counts as a failure.
                Server.TLSDecodeData(1, Junk, int32_t(sizeof Junk), Alert, Response, Data);
                ADD_FAILURE() << "no exception";
            } catch (const EOutgoingTLSAlert& E) {
                EXPECT_EQ(E.AlertCode, alUnexpectedMessage);
                EXPECT_EQ(E.Message(), AlertDescriptionText(alUnexpectedMessage));
            }
        }
    }
}

TEST(InternalServer, LoadsTrustFromBagsAndSingleCertificates) {
    TSimpleTLSInternalServer Server;
    TBytesStream Bag(StandinBundle());
    Server.LoadTrustedCertsFromStream(Bag);
    ASSERT_EQ(Server.TrustedCertificates().CertCount(), 3);
    EXPECT_EQ(Server.CorvexII().CollectedCertificates().CertCount(), 3);

    // The bundle is imported a second time on its own so that one certificate can be exported as
    // bare DER. The loader has to accept this single-certificate form as well as a bag.
    const std::string Root = httpstest::ReadFile(httpstest::StandinDir() + "/service-certificates.p7b");
    x509::TX509TrustedCertificates Roots;
    TBytesStream RootStream(Root);
    x509::TCertStatusCodes Statuses = 0;
    ASSERT_TRUE(Roots.ImportPKCS7Stream(RootStream, true, false, Statuses));
    ASSERT_GT(Roots.CertCount(), 0);
    TSimpleTLSInternalServer One;
    TBytesStream Single(Roots.Certs(0)->ToDER());
    One.LoadTrustedCertsFromStream(Single);
    EXPECT_EQ(One.TrustedCertificates().CertCount(), 1);

    // Garbage, a truncated bag and nothing at all fail and leave no trust.
    for (const std::string& Bad : {std::string("not a certificate"), Root.substr(0, Root.size() - 7), std::string()}) {
        TSimpleTLSInternalServer S;
        TBytesStream Stream(Bad);
        try {
            S.LoadTrustedCertsFromStream(Stream);
            ADD_FAILURE() << "loaded " << Bad.size() << " bytes";
        } catch (const platform::Exception& E) {
            EXPECT_EQ(E.Message(), "TTLSInternalServer.LoadTrustedCertsFromStream: Failure");
        }
        EXPECT_EQ(S.TrustedCertificates().CertCount(), 0);
    }
}

// Each socket attached to the server gets the next ID, so B's is one more than A's. Attaching a
// socket to null takes it off again, and the count falls from two to one.
TEST(InternalServer, SocketsGetConsecutiveKeysAndClientOptions) {
    TSimpleTLSInternalServer Server;
    TTLSKestSockSlave A(net::INVALID_SOCKET), B(net::INVALID_SOCKET);
    A.SetTLSServer(&Server);
    B.SetTLSServer(&Server);
    EXPECT_EQ(B.SocketID, A.SocketID + 1);
    EXPECT_EQ(Server.SocketCount(), 2);
    A.SetTLSServer(nullptr);
    EXPECT_EQ(Server.SocketCount(), 1);

    // Switching to the client side fills the component's options with the defaults checked below.
    // For the algorithm set, (1 << pkaOther) - 1 sets every bit below pkaOther.
    Server.SetClientOrServer(cosClientSide);
    const TTLSOptions& O = Server.CorvexII().TLSOptions();
    EXPECT_EQ(O.SignatureECDSA(), prAllowed);
    EXPECT_EQ(O.SignatureAnon(), prNotAllowed);
    EXPECT_EQ(O.KeyAgreementRSA(), prAllowed);
    EXPECT_EQ(O.BulkCipherAES128(), prPrefer);
    EXPECT_FALSE(O.CipherSuites().empty());
    EXPECT_EQ(Server.PublicKeyAlgorithms(), TPublicKeyAlgs((1u << pkaOther) - 1));
    // A server side without key ring or certificates offers no algorithm.
    TSimpleTLSInternalServer Serving;
    Serving.SetClientOrServer(cosServerSide);
    EXPECT_EQ(Serving.PublicKeyAlgorithms(), 0);
}

TEST(HostCheck, TheCertificateMustNameTheHost) {
    if (!httpstest::HaveOpenSsl()) GTEST_SKIP() << "openssl is not installed";
    nettest::TempDir Dir;
    struct TCert {
        const char* Name;
        const char* Subject;
        std::vector<std::string> Extensions;
    };
    // Each certificate covers one case. "san" has its names only in subjectAltName, so its CN is
    // ignored. "cn" relies on the CN alone, "ipcn" pairs a DNS CN with an IP-only subjectAltName,
    // "none" names nothing and "star" has a wildcard over a one-label suffix.
    const TCert Certs[] = {
        {"san", "/CN=ignored.test", {"subjectAltName=DNS:www.a.test,DNS:*.b.test,IP:10.1.2.3"}},
        {"cn", "/O=Org/CN=www.c.test", {}},
        {"ipcn", "/CN=www.d.test", {"subjectAltName=IP:127.0.0.1"}},
        {"none", "/O=Nobody", {}},
        {"star", "/CN=x", {"subjectAltName=DNS:*.test"}},
    };
    for (const TCert& C : Certs) ASSERT_TRUE(httpstest::MakeCertificate(Dir, C.Name, C.Subject, C.Extensions));
    struct TCase {
        const char* Cert;
        const char* Host;
        bool Issued;
    };
    // Matching ignores case and a trailing dot, and a wildcard covers exactly one label. So
    // *.b.test matches x.b.test but not b.test or x.y.b.test, and *.test does not match a.test. IP
    // hosts match only equal IP entries, and an empty host, a bracketed IPv6 literal or a nameless
    // certificate never match.
    const TCase Cases[] = {
        {"san", "www.a.test", true},  {"san", "WWW.A.TEST.", true},   {"san", "x.b.test", true},
        {"san", "b.test", false},     {"san", "x.y.b.test", false},   {"san", "ignored.test", false},
        {"san", "10.1.2.3", true},    {"san", "10.1.2.4", false},     {"san", "", false},
        {"cn", "www.c.test", true},   {"cn", "c.test", false},        {"ipcn", "www.d.test", true},
        {"ipcn", "127.0.0.1", true},  {"none", "nobody", false},      {"none", "", false},
        {"star", "a.test", false},    {"san", "[::1]", false},
    };
    // Each case reads the DER file that MakeCertificate wrote. The streamed text names the
    // certificate and host of a failing case.
    for (const TCase& C : Cases) {
        const std::string Der = httpstest::ReadFile(Dir.File(std::string(C.Cert) + ".der"));
        EXPECT_EQ(CertificateIssuedToHost(Der, C.Host), C.Issued) << C.Cert << " " << C.Host;
    }
    // Bytes that are not a certificate give false rather than an exception.
    EXPECT_FALSE(CertificateIssuedToHost("garbage", "www.a.test"));
}
