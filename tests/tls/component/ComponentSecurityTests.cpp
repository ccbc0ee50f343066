// The security component's certificate stores, its verdict on a server's
// chain, the client certificate it answers a CertificateRequest with, its
// server set-up (credentials, CA names, ephemeral keys) and its destruction.
// Peers: the component itself on the other side, and the openssl command
// (s_server -Verify, s_client -tls1). One PKI is made per program.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/MainThreadQueue.h"
#include "tests/tls/PeerTransport.h"
#include "tests/tls/server/ServerTestKit.h"
#include "tests/x509/store/StoreTestUtil.h"
#include "tls/CorvexII.h"
#include "tls/TlsAlerts.h"
#include "tls/TlsCipherSuites.h"
#include "x509/PkixSigned.h"

using namespace tls;

namespace {

// Extensions for the two self-signed roots, root and other: a critical CA:TRUE with keyCertSign
// and cRLSign, so root can both issue the test certificates and sign the revocation list made in
// SetUp.
constexpr const char* kCA = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign";
constexpr const char* kServer =
    "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n"
    "subjectAltName=DNS:localhost,IP:127.0.0.1";
// Client extensions shared by crsa, cdsa and cother: digitalSignature and clientAuth only, so none
// of them can serve as a server certificate.
constexpr const char* kClient = "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=clientAuth";

// root issues the server certificate, an expired and a revoked one, and the
// RSA and DSA client certificates; other issues a third client certificate.
storetest::TPki* Pki = nullptr;

// Builds the one PKI of the program before the first test and removes it after the last; the tests
// reach it through the global Pki.
class TPkiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Without the openssl command Pki stays null, and every test that starts with NEED_PKI
        // skips instead of failing.
        if (!tlspeer::HaveProgram("openssl")) return;
        Pki = new storetest::TPki;
        storetest::TPki& P = *Pki;
        P.Issue("root", "/CN=Component Root", "root", kCA);
        P.Issue("other", "/CN=Other Root", "other", kCA);
        P.Issue("server", "/CN=localhost", "root", kServer);
        // Valid only from 2020 to 2021, so it is always expired by now: the expired case of the
        // chain verdicts and the trusted certificate that Fill must still accept.
        P.Issue("old", "/CN=localhost", "root", kServer, "20200101000000Z", "20210101000000Z");
        // Issued like server; only the revocation list made below marks it as revoked.
        P.Issue("revoked", "/CN=localhost", "root", kServer);
        P.Issue("crsa", "/CN=rsa-client", "root", kClient);
        // DSA parameters with a 1024-bit p and 160-bit q; the DSA key drawn from them is written
        // before cdsa is issued, and the tests expect cdsa to carry a DSA key (type 2, family
        // other than kfIF).
        P.Run("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -pkeyopt "
              "dsa_paramgen_q_bits:160 -out " + P.Path("dsap.pem"));
        P.Run("openssl genpkey -paramfile " + P.Path("dsap.pem") + " -out " + P.Path("cdsa.key"));
        P.Issue("cdsa", "/CN=dsa-client", "root", kClient);
        P.Issue("cother", "/CN=other-client", "other", kClient);
        // Revocation records revoked.pem in the CA database of ca.cnf; it must come before -gencrl
        // so the list made next contains it.
        P.Run("openssl ca -batch -config " + P.Path("ca.cnf") + " -keyfile " + P.KeyOf["root"] + " -cert " +
              P.Path("root.pem") + " -revoke " + P.Path("revoked.pem"));
        P.Run("openssl ca -batch -gencrl -crldays 30 -md sha256 -config " + P.Path("ca.cnf") + " -keyfile " +
              P.KeyOf["root"] + " -cert " + P.Path("root.pem") + " -out " + P.Path("crl.pem"));
        // The DER form is what TheServersChainIsJudgedByTheCollectedStore reads and adds to the
        // collected store.
        P.Run("openssl crl -in " + P.Path("crl.pem") + " -outform DER -out " + P.Path("crl.der"));
    }
    // Runs after all tests; Pki is set back to null so nothing later can reach the deleted PKI.
    void TearDown() override {
        delete Pki;
        Pki = nullptr;
    }
};
// Registered while static objects are initialised, so gtest runs SetUp before any test; kEnv only
// gives the call a place at namespace scope.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new TPkiEnvironment);

// A bare if-statement: a test that starts with it skips at once when the environment made no PKI.
#define NEED_PKI() \
    if (!Pki) GTEST_SKIP() << "no openssl command to make the certificates"

// The DER bytes of the certificate Name from the PKI; Pki must be set, so only tests past NEED_PKI
// may call it.
std::string Der(const std::string& Name) { return Pki->Der(Name); }

// Adds the certificates to Store (trusted explicitly, expired ones too).
void Fill(x509::TX509TrustedCertificates& Store, const std::vector<std::string>& Names) {
    // An ASSERT here returns from Fill only, not from the calling test; a name that does not parse
    // adds a failure and stops the filling.
    for (const std::string& N : Names) {
        storetest::TCert C(Der(N));
        ASSERT_TRUE(C.Node) << N;
        x509::TCertStatusCode Status = x509::crcOK;
        EXPECT_GE(Store.AddCertificate(C, true, true, Status), 0) << N;
    }
}

// Looks the certificate up by parsing Name's DER afresh; true when the store's index finds it.
bool Stored(x509::TX509TrustedCertificates& Store, const std::string& Name) {
    storetest::TCert C(Der(Name));
    return Store.IndexOfCert(C) >= 0;
}

// Puts the private key of certificate Name into the component's key ring,
// under the identifier the ring finds it by.
void AddKey(TCorvexII& C, const std::string& Name) {
    // The identifier is the subject key identifier, or the public key identifier of the subject
    // public key info when the certificate has none.
    storetest::TCert Node(Der(Name));
    x509::TCertificate Typed;
    Typed.AssignStruct(Node);
    std::string Id = Typed.GetSubjectKeyIdentifier();
    if (Id.empty()) Id = Typed.SubjectPublicKeyInfo()->PublicKeyIdentifier();
    TTLSPrivateKey Key;
    // The family of the key read from the PEM file picks the ring method: kfIF goes in as an RSA
    // key, anything else (here cdsa's DSA key) as a discrete-log key.
    ASSERT_TRUE(servertest::ReadPemKey(Pki->KeyOf[Name], Key)) << Name;
    if (Key.Family == kfIF)
        EXPECT_GE(C.AddPrivateRSAKey(Key.RSA, Id, true), 0) << Name;
    else
        EXPECT_GE(C.AddPrivateDLKey(Key.DL, Id, true, true), 0) << Name;
}

// Runs the main-thread queue (the key generators' random fills) until Done
// or 60 s have passed.
template <class F>
bool PumpUntil(F Done) {
    // The key generators' random fills are queued for the main thread, so the queue is pumped
    // here; the 2 ms sleep keeps the wait from spinning, and the deadline turns a hang into a
    // false return.
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Done()) {
        if (std::chrono::steady_clock::now() > End) return false;
        platform::PumpMainThreadQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The two sides of an in-process connection under key 1: bytes go back and
// forth through the components until both handshakes are over or one side
// stopped. Suites: the client's offer (empty: its options' list).
struct TLink {
    // Both sides are referenced, not owned: the caller keeps the components alive for the link's
    // lifetime.
    TCorvexII& Client;
    TCorvexII& Server;
    int32_t ClientAlert = 0, ServerAlert = 0;

    // An empty Suites connects with the client's own options; otherwise TLSConnectResume offers
    // exactly Suites with SessionID, which is empty when only a suite is to be forced, as in the
    // ephemeral tests.
    bool Handshake(const TCipherSuites& Suites = {}, const std::string& SessionID = std::string()) {
        TSecret ToServer, ToClient, Data;
        if (Suites.empty())
            Client.TLSConnect(1, ToServer, ClientAlert);
        else
            Client.TLSConnectResume(1, SessionID, ClientAlert, ToServer, Suites);
        // Each round the server consumes what the client sent, then the client what the server
        // answered; the loop ends when neither side has output, and 12 rounds bound an exchange
        // that never settles.
        for (int Round = 0; Round < 12 && (!ToServer.empty() || !ToClient.empty()); ++Round) {
            if (!ToServer.empty()) {
                Server.TLSDecodeData(1, ToServer.data(), int32_t(ToServer.size()), ServerAlert, ToClient, Data);
                ToServer.clear();
            }
            if (!ToClient.empty()) {
                Client.TLSDecodeData(1, ToClient.data(), int32_t(ToClient.size()), ClientAlert, ToServer, Data);
                ToClient.clear();
            }
        }
        // A side that stopped may have no layer under key 1, so both lookups must succeed before
        // either layer is asked whether its handshake is complete.
        TTLS_ContentLayer *C = nullptr, *S = nullptr;
        Client.FindTLSClient(1, C);
        Server.FindTLSClient(1, S);
        return C && S && C->HandshakeComplete() && S->HandshakeComplete();
    }
    // Null when the server holds no connection under key 1, as after a refused handshake.
    TTLS_ContentLayer* ServerLayer() {
        TTLS_ContentLayer* S = nullptr;
        Server.FindTLSClient(1, S);
        return S;
    }
};

// A component serving with the server certificate: its key in the ring, the
// roots as CA certificates, client certificates not asked for.
struct TServing {
    // Mine holds the server certificate with its root, the chain it serves; CAs holds only the
    // root, whose subject is the one name its CertificateRequests carry.
    TCorvexII C;
    x509::TX509TrustedCertificates Mine, CAs;
    // TLSSetupServer is left to the caller, so options can be changed first.
    explicit TServing(bool AskForClientCertificate = false) {
        Fill(Mine, {"server", "root"});
        Fill(CAs, {"root"});
        AddKey(C, "server");
        C.SetMyCertificates(&Mine);
        C.SetCACertificates(&CAs);
        // Requesting and requiring are set together: a client with no certificate under the root
        // is then refused, not served anonymously.
        C.TLSOptions().SetRequestClientCertificate(AskForClientCertificate);
        C.TLSOptions().SetRequireClientCertificate(AskForClientCertificate);
    }
};

// A client component trusting the root, with own certificates and keys, and
// offering AES suites too.
struct TClientSide {
    // Trusted judges the server's chain; Mine holds the client's own certificates, with a CA store
    // linked to it that holds both roots, the issuers of every own certificate.
    TCorvexII C;
    x509::TX509TrustedCertificates Trusted, Mine, CAs;
    explicit TClientSide(const std::vector<std::string>& Own) {
        Fill(Trusted, {"root"});
        C.SetTrustedCertificates(&Trusted);
        Fill(CAs, {"root", "other"});
        Mine.SetTrustedCACertificates(&CAs);
        Fill(Mine, Own);
        // Every own certificate gets its key in the ring, since a certificate without one is never
        // offered.
        for (const std::string& N : Own) AddKey(C, N);
        C.SetMyCertificates(&Mine);
        // The suites the openssl command still speaks.
        C.TLSOptions().SetBulkCipherAES128(prAllowed);
        // Both AES sizes are allowed next to the defaults, so the openssl peers that insist on AES
        // suites still find one.
        C.TLSOptions().SetBulkCipherAES256(prAllowed);
    }
};

}  // namespace

// ---------------------------------------------------------------- stores

TEST(ComponentStores, TrustedStoreIsCopiedAndCAStoresStayLinked) {
    // The component keeps the caller's trusted store by pointer and copies its certificates into
    // the collected store.
    NEED_PKI();
    TCorvexII C;
    x509::TX509TrustedCertificates Trusted;
    Fill(Trusted, {"root", "old"});
    // The offset is set on the trusted store and read back through the component.
    Trusted.SetHoursOffsetFromGMT(2.5);
    C.SetTrustedCertificates(&Trusted);
    EXPECT_EQ(C.TrustedCertificatesStore(), &Trusted);
    EXPECT_EQ(C.TrustedCertificates().size(), 2u);
    EXPECT_DOUBLE_EQ(C.GetHoursOffsetFromGMT(), 2.5);
    // Copied with explicit trust, but never an expired one.
    EXPECT_TRUE(Stored(C.CollectedCertificates(), "root"));
    EXPECT_FALSE(Stored(C.CollectedCertificates(), "old"));

    // An assigned collected store gets the trusted certificates and the CA store.
    x509::TX509TrustedCertificates CA, Collected;
    // The CA store is set before any collected store is assigned; assigning Collected afterwards
    // both links it to that CA store and copies the trusted root into it.
    C.SetCACertificates(&CA);
    EXPECT_EQ(C.CollectedCertificates().TrustedCACertificates(), &CA);
    C.SetCollectedCertificates(&Collected);
    EXPECT_EQ(&C.CollectedCertificates(), &Collected);
    EXPECT_EQ(Collected.TrustedCACertificates(), &CA);
    EXPECT_TRUE(Stored(Collected, "root"));
    // Clearing the CA store unlinks the assigned collected store as well as the component.
    C.SetCACertificates(nullptr);
    EXPECT_EQ(Collected.TrustedCACertificates(), nullptr);
    EXPECT_EQ(C.CACertificates(), nullptr);

    // A collected store with a CA store of its own brings it along.
    x509::TX509TrustedCertificates OwnCA, WithCA;
    // The component takes the CA store from a newly assigned collected store that already has one,
    // instead of keeping its own.
    WithCA.SetTrustedCACertificates(&OwnCA);
    C.SetCollectedCertificates(&WithCA);
    EXPECT_EQ(C.CACertificates(), &OwnCA);
    // Back to a store of the component's own, which the CA store follows.
    C.SetCollectedCertificates(nullptr);
    EXPECT_NE(&C.CollectedCertificates(), &WithCA);
    EXPECT_EQ(C.CollectedCertificates().TrustedCACertificates(), &OwnCA);
    EXPECT_TRUE(Stored(C.CollectedCertificates(), "root"));

    // Clearing the trusted store leaves the component with no store pointer and an empty list.
    C.SetTrustedCertificates(static_cast<x509::TX509TrustedCertificates*>(nullptr));
    EXPECT_EQ(C.TrustedCertificatesStore(), nullptr);
    EXPECT_TRUE(C.TrustedCertificates().empty());
}

TEST(ComponentStores, TheServersChainIsJudgedByTheCollectedStore) {
    NEED_PKI();
    // Flipping bits of the last byte changes the certificate's signature value while leaving it
    // parseable, so only the signature check can reject it.
    std::string Damaged = Der("server");
    Damaged.back() = char(Damaged.back() ^ 0x5A);
    struct TCase {
        const char* Name;
        std::vector<std::string> Chain;
        int32_t Alert;
    } const Cases[] = {
        {"issued by the trusted root", {Der("server")}, -1},
        {"with its root sent along", {Der("server"), Der("root")}, -1},
        {"expired", {Der("old")}, alCertificateExpired},
        {"revoked", {Der("revoked")}, alCertificateRevoked},
        {"issuer not trusted", {Der("cother"), Der("other")}, alUnknownCA},
        {"signature damaged", {Damaged}, alBadCertificate},
        {"not a certificate", {std::string("\x30\x03\x02\x01\x01", 5)}, alBadCertificate},
        {"nothing", {}, alBadCertificate},
    };
    // The revocation list is read once; each case gets a fresh component, so no certificate
    // collected in one case is seen by the next.
    const std::string Crl = asn1test::ReadFile(Pki->Path("crl.der"));
    for (const TCase& K : Cases) {
        SCOPED_TRACE(K.Name);
        TCorvexII C;
        x509::TX509TrustedCertificates Trusted;
        Fill(Trusted, {"root"});
        C.SetTrustedCertificates(&Trusted);
        storetest::TCert CrlNode(Crl);
        x509::TCertStatusCode Status = x509::crcOK;
        // The list goes into the collected store, which is what the expected revoked verdict
        // relies on.
        ASSERT_GE(C.CollectedCertificates().AddCRL(CrlNode, Status), 0);
        EXPECT_EQ(C.VerifyServerChain(K.Chain), K.Alert);
    }
}

// ---------------------------------------------------------------- client certificates

TEST(ComponentClientCertificate, TheRequestsNamesAndTypesChooseTheCertificate) {
    NEED_PKI();
    TClientSide Side({"crsa", "cdsa", "cother"});
    // The DER of a certificate's subject name, the form CertificateRequests carry; empty if the
    // field is not found.
    auto Subject = [](const std::string& Name) {
        storetest::TCert C(Der(Name));
        asn1::TASN1Struct* S = nullptr;
        x509::LocateSubjectField(C, S);
        return S ? S->ToDER() : std::string();
    };
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Types;
        std::vector<std::string> CAs;
        const char* Expected;  // nullptr: none
    } const Cases[] = {
        {"RSA under the root", {1}, {Subject("root")}, "crsa"},
        {"DSA under the root", {2}, {Subject("root")}, "cdsa"},
        {"under the other root", {1, 2}, {Subject("other")}, "cother"},
        {"a type none has", {5}, {Subject("root"), Subject("other")}, nullptr},
        {"an issuer none has", {1, 2}, {Subject("server")}, nullptr},
        {"no names", {1, 2}, {}, nullptr},
    };
    for (const TCase& K : Cases) {
        SCOPED_TRACE(K.Name);
        std::vector<std::string> Chain;
        TTLSPrivateKey Key;
        // On success Chain starts with the chosen certificate and Key is its private key from the
        // ring.
        const bool Found = Side.C.SelectClientCertificate(K.Types, K.CAs, Chain, Key);
        ASSERT_EQ(Found, K.Expected != nullptr);
        if (!Found) continue;
        ASSERT_FALSE(Chain.empty());
        EXPECT_EQ(Chain.front(), Der(K.Expected));
        TTLSPublicKey Public;
        // The private key handed back must be of the same family as the key in the chosen
        // certificate.
        ASSERT_TRUE(ReadCertificateKey(Chain.front(), Public));
        EXPECT_EQ(Key.Family, Public.Family);
    }
    // A certificate whose private key the ring lacks is never offered.
    TClientSide NoKey({});
    Fill(NoKey.Mine, {"crsa"});
    std::vector<std::string> Chain;
    TTLSPrivateKey Key;
    EXPECT_FALSE(NoKey.C.SelectClientCertificate({1}, {Subject("root")}, Chain, Key));
}

TEST(ComponentClientCertificate, OurServerGetsTheCertificateItAskedFor) {
    NEED_PKI();
    struct TCase {
        const char* Own;
        bool Accepted;
    } const Cases[] = {{"crsa", true}, {"cdsa", true}, {"cother", false}};
    for (const TCase& K : Cases) {
        SCOPED_TRACE(K.Own);
        // A fresh server per case, so nothing of one client's connection carries into the next.
        TServing Server(true);
        Server.C.TLSSetupServer();
        TClientSide Client({K.Own});
        TLink Link{Client.C, Server.C};
        EXPECT_EQ(Link.Handshake(), K.Accepted);
        if (K.Accepted) {
            ASSERT_NE(Link.ServerLayer(), nullptr);
            ASSERT_FALSE(Link.ServerLayer()->ClientCertificates.empty());
            EXPECT_EQ(Link.ServerLayer()->ClientCertificates.front(), Der(K.Own));
        } else {
            // Asked for a certificate under the root, it has none: required, so refused.
            EXPECT_EQ(Link.ServerAlert & 0xFF, alBadCertificate);
        }
    }
}

TEST(ComponentClientCertificate, OpenSSLServerRequiringOneAcceptsOurs) {
    NEED_PKI();
    struct TCase {
        const char* Own;
        const char* Cipher;
        bool Accepted;
    } const Cases[] = {{"crsa", "AES128-SHA", true}, {"cdsa", "DHE-RSA-AES256-SHA", true},
                       {"cother", "AES128-SHA", false}};
    for (const TCase& K : Cases) {
        SCOPED_TRACE(K.Own);
        // s_server stops after a connection that fails its -Verify, so no
        // probe may connect before ours: ours is retried until it listens.
        // Its input stays open: at its end s_server would close the connection.
        int In[2];
        // The pipe's read end becomes s_server's input; the parent closes its copy and keeps the
        // write end open until the case ends.
        ASSERT_EQ(::pipe(In), 0);
        const int Port = tlspeer::FreePort();
        // -naccept 1 makes s_server end after one connection, and @SECLEVEL=0 lets it accept TLS
        // 1.0 with these suites and keys.
        const pid_t Pid = tlspeer::Spawn("openssl s_server -naccept 1 -tls1 -cipher '" + std::string(K.Cipher) +
                                             ":@SECLEVEL=0' -Verify 1 -CAfile " + Pki->Path("root.pem") + " -cert " +
                                             Pki->Path("server.pem") + " -key " + Pki->KeyOf["server"] +
                                             " -accept 127.0.0.1:" + std::to_string(Port),
                                         Pki->Path("s_server.log"), In[0], In[1]);
        ::close(In[0]);
        TClientSide Client({K.Own});
        tlspeer::TSocket S;
        bool Connected = false;
        // Up to 250 tries 20 ms apart, about five seconds for s_server to start listening.
        for (int Try = 0; Try < 250 && !(Connected = S.Connect(Port)); ++Try)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(Connected);
        TSecret Out, Data;
        int32_t Alert = 0;
        // Connecting yields the ClientHello in Out for the first round to send.
        Client.C.TLSConnect(1, Out, Alert);
        TTLS_ContentLayer* L = nullptr;
        // Each round sends what the client produced, stops once the layer is gone or done, and
        // otherwise feeds the next received bytes to the client; 20 rounds bound the exchange.
        for (int Round = 0; Round < 20; ++Round) {
            if (!Out.empty() && !S.Send(Out)) break;
            Out.clear();
            if (Client.C.FindTLSClient(1, L) < 0 || L->HandshakeComplete()) break;
            uint8_t Buffer[1 << 14];
            const int N = S.Recv(Buffer, int(sizeof Buffer));
            if (N <= 0) break;
            Client.C.TLSDecodeData(1, Buffer, N, Alert, Out, Data);
        }
        const bool Complete = Client.C.FindTLSClient(1, L) >= 0 && L->HandshakeComplete();
        EXPECT_EQ(Complete, K.Accepted) << "alert " << Alert << "\n" << asn1test::ReadFile(Pki->Path("s_server.log"));
        // The socket and the pipe are closed before s_server is terminated and reaped, so no child
        // process outlives its case.
        S.Close();
        ::close(In[1]);
        ::kill(Pid, SIGTERM);
        ::waitpid(Pid, nullptr, 0);
    }
}

// Both components keep the master secret of a completed handshake in their
// key rings, so the next connection resumes the session.
TEST(ComponentSessions, ASessionResumesThroughBothKeyRings) {
    NEED_PKI();
    TServing Server;
    Server.C.TLSSetupServer();
    TClientSide Client({});
    TLink Link{Client.C, Server.C};
    ASSERT_TRUE(Link.Handshake());
    // The server counts the connection as established only while it is open; closing both sides
    // below brings it back to 0.
    EXPECT_EQ(Server.C.EstablishedCount(), 1);
    TTLS_ContentLayer* L = nullptr;
    ASSERT_GE(Client.C.FindTLSClient(1, L), 0);
    const std::string SessionID = L->SessionID;
    // The 48-byte master secret and the 32-byte session ID are kept to compare with the resumed
    // connection.
    const std::string Master(reinterpret_cast<const char*>(L->SecurityParams().MasterSecret), 48);
    ASSERT_EQ(SessionID.size(), 32u);
    int32_t Ignored = 0;
    // Closing ends the connections under key 1 but leaves the master secrets in both rings, which
    // is what the next handshake resumes from.
    Client.C.TLSClose(1, nullptr, Ignored);
    Server.C.TLSClose(1, nullptr, Ignored);
    EXPECT_EQ(Server.C.EstablishedCount(), 0);

    // The same key 1 is reused; the client offers its option's suites together with the kept
    // session ID.
    ASSERT_TRUE(Link.Handshake(Client.C.TLSOptions().CipherSuites(), SessionID));
    ASSERT_GE(Client.C.FindTLSClient(1, L), 0);
    EXPECT_EQ(L->SessionID, SessionID);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(L->SecurityParams().MasterSecret), 48), Master);
}

namespace {

// A bare client connection against the serving component under Key: it
// offers Suites at version 3.Minor and, with a session ID, that session
// (Master is its secret). True when both handshakes completed.
struct TRawClient {
    // A content layer driven directly rather than through a component, so the test sets its
    // suites, offered version and session itself.
    TTLS_ContentLayer L{false};
    bool Run(TCorvexII& Server, uint32_t Key, const TCipherSuites& Suites, uint8_t Minor,
             const std::string& SessionID = {}, const std::string& Master = {}) {
        L.CipherSuites = Suites;
        L.OfferedVersionMinor = Minor;
        L.CheckCertificateUsage = false;
        L.SessionID = SessionID;
        // Hands back the secret only for the ID this run was given and only when it has 48 bytes;
        // a first run, with both empty, never resumes.
        L.OnResumeSession = [SessionID, Master](const std::string& Id, TSecret& M) {
            if (Id != SessionID || Master.size() != 48) return false;
            M.assign(Master.begin(), Master.end());
            return true;
        };
        TSecret ToServer, ToClient, Data;
        L.Connect(ToServer);
        int32_t Alert = 0;
        // The same bounded exchange as TLink, with the server's output decoded directly by the
        // bare layer.
        for (int Round = 0; Round < 12 && (!ToServer.empty() || !ToClient.empty()); ++Round) {
            if (!ToServer.empty()) Server.TLSDecodeData(Key, ToServer.data(), int32_t(ToServer.size()), Alert, ToClient, Data);
            ToServer.clear();
            if (!ToClient.empty()) L.Decode(ToClient.data(), int32_t(ToClient.size()), Data, ToServer);
            ToClient.clear();
        }
        TTLS_ContentLayer* S = nullptr;
        Server.FindTLSClient(Key, S);
        // The session ID the server's layer ended with, or empty when the server has no connection
        // under Key.
        Served = S ? S->SessionID : std::string();
        return L.HandshakeComplete() && S && S->HandshakeComplete();
    }
    // The first 48 bytes of the layer's security parameters, compared between runs to tell a
    // resumption from a new session.
    std::string Master() const { return std::string(reinterpret_cast<const char*>(L.SecurityParams().MasterSecret), 48); }
    std::string Served;
};

}  // namespace

// A session is resumed only under the suite, version and compression it was
// made with; an offer of it under another suite or version gets a new
// session from a full handshake.
TEST(ComponentSessions, ResumedOnlyUnderTheSuiteAndVersionItWasMadeWith) {
    NEED_PKI();
    TServing Server;
    // Without AES allowed on the server, the AES offers below could not be served.
    Server.C.TLSOptions().SetBulkCipherAES128(prAllowed);
    Server.C.TLSOptions().SetBulkCipherAES256(prAllowed);
    Server.C.TLSSetupServer();
    // Standard TLS suite codes: 0x35 is RSA with AES-256-CBC and SHA, 0x2F RSA with AES-128-CBC
    // and SHA, 0x0A RSA with 3DES-EDE-CBC and SHA.
    const TCipherSuite Aes256{0, 0x35}, Aes128{0, 0x2F}, Des3{0, 0x0A};
    TRawClient First;
    ASSERT_TRUE(First.Run(Server.C, 1, {Aes256}, verTls10));
    const std::string Id = First.L.SessionID;
    ASSERT_EQ(Id.size(), 32u);
    TTLSSessionParams Kept;
    // The server keeps the suite bytes, version and compression 0 with the session, the values a
    // resumption is checked against.
    ASSERT_TRUE(Server.C.FindTLSSessionParams(Id, Kept));
    EXPECT_EQ(Kept, (TTLSSessionParams{0, 0x35, verTls10, 0}));
    int32_t Ignored = 0;
    Server.C.TLSClose(1, nullptr, Ignored);

    struct TCase {
        const char* Name;
        TCipherSuites Offer;
        uint8_t Minor;
        bool Resumed;
    } const Cases[] = {
        {"another suite first", {Aes128, Aes256}, verTls10, false},
        {"SSL 3.0", {Des3, Aes256}, verSsl30, false},
        {"the same suite and version", {Aes256}, verTls10, true},
    };
    // Each case runs under a new key and closes it afterwards, so no case meets a connection left
    // by another.
    uint32_t Key = 2;
    for (const TCase& K : Cases) {
        SCOPED_TRACE(K.Name);
        TRawClient Again;
        ASSERT_TRUE(Again.Run(Server.C, Key, K.Offer, K.Minor, Id, First.Master()));
        // A resumption shows three ways: the server's ID, the client's ID and the master secret
        // all equal the first run's.
        EXPECT_EQ(Again.Served == Id, K.Resumed);
        EXPECT_EQ(Again.L.SessionID == Id, K.Resumed);
        EXPECT_EQ(Again.Master() == First.Master(), K.Resumed);
        Server.C.TLSClose(Key++, nullptr, Ignored);
    }
}

// The server's master secrets stay within their bound: the oldest go first,
// the newest stay resumable.
TEST(ComponentSessions, TheSessionStoreStaysAtItsBound) {
    NEED_PKI();
    TServing Server;
    Server.C.TLSSetupServer();
    // The bound is set after set-up, since it lives on the ring and the test only reads it back
    // later.
    Server.C.Ring().MaxMasterSecrets = 5;
    std::vector<std::pair<std::string, std::string>> Made;  // ID, secret
    // Twelve full handshakes with the 3DES suite, each closed at once; after every one the store
    // already stays within the bound.
    for (uint32_t Key = 1; Key <= 12; ++Key) {
        TRawClient C;
        ASSERT_TRUE(C.Run(Server.C, Key, {{0, 0x0A}}, verTls10));
        Made.emplace_back(C.L.SessionID, C.Master());
        int32_t Ignored = 0;
        Server.C.TLSClose(Key, nullptr, Ignored);
        EXPECT_LE(Server.C.Ring().MasterSecretCount(), 5u);
    }
    EXPECT_EQ(Server.C.Ring().MasterSecretCount(), 5u);
    EXPECT_EQ(Server.C.SessionKeyCount(), 5);
    std::string Secret;
    int32_t Index = -1;
    for (size_t i = 0; i < Made.size(); ++i) {
        SCOPED_TRACE(i);
        // Twelve made and five kept: indices 0 to 6 are gone and 7 to 11 remain.
        EXPECT_EQ(Server.C.FindTLSMasterSecret(Made[i].first, Secret, Index), i >= 7);
    }
    // The newest resumes.
    TRawClient Again;
    // An unused key, offering the newest session with its own secret.
    ASSERT_TRUE(Again.Run(Server.C, 50, {{0, 0x0A}}, verTls10, Made.back().first, Made.back().second));
    EXPECT_EQ(Again.Served, Made.back().first);
}

// ---------------------------------------------------------------- server set-up

TEST(ComponentServer, SetUpRefusesOptionsThatLeaveNothing) {
    // Needs no PKI: set-up is refused before any certificate is looked at.
    struct TCase {
        std::vector<TTLSOptions::TPreferenceId> Off;
        const char* Message;
    } const Cases[] = {
        {{TTLSOptions::poSignatureDSS, TTLSOptions::poSignatureECDSA, TTLSOptions::poSignatureRSA,
          TTLSOptions::poSignatureAnon},
         "Front.TLSSetupServer: All signatures schemes are disabled."},
        {{TTLSOptions::poKeyAgreementRSA, TTLSOptions::poKeyAgreementECDH, TTLSOptions::poKeyAgreementDHE,
          TTLSOptions::poKeyAgreementDH},
         "Front.TLSSetupServer: All key agreement schemes are disabled."},
    };
    for (const TCase& K : Cases) {
        TCorvexII C;
        C.Name = "Front";
        // Every option of one group is disabled; the message starts with the component's Name, set
        // to Front above.
        for (auto Id : K.Off) C.TLSOptions().SetPreference(Id, prNotAllowed);
        try {
            C.TLSSetupServer();
            ADD_FAILURE() << "no exception for " << K.Message;
        } catch (const platform::Exception& E) {
            EXPECT_EQ(E.Message(), K.Message);
        }
    }
}

TEST(ComponentServer, CredentialsComeFromOwnCertificatesWithTheirKeys) {
    NEED_PKI();
    TServing Server;
    std::vector<uint8_t> Types;
    std::vector<std::string> Names;
    // Before TLSSetupServer there are no CertificateRequest names to give.
    EXPECT_FALSE(Server.C.SelectCertificateRequestNames(kxRSA, Types, Names));  // not set up yet
    Server.C.TLSSetupServer();
    ASSERT_NE(Server.C.ServerCredentials, nullptr);
    TServerCredential R;
    ASSERT_TRUE(Server.C.ServerCredentials->Select(kxRSA, sigRSA, R));
    EXPECT_EQ(R.Chain.front(), Der("server"));
    // The only certificate with a key has an RSA key, so nothing is selected for DHE with DSS
    // signatures.
    EXPECT_FALSE(Server.C.ServerCredentials->Select(kxDHE, sigDSS, R));

    // The key of the record, and the key ring's for a certificate of no record.
    TTLSPublicKey Public;
    ASSERT_TRUE(ReadCertificateKey(Der("server"), Public));
    // The private key found for the server certificate must have the certificate's modulus.
    std::shared_ptr<TTLSPrivateKey> Key = Server.C.PrivateKeyForCertificate(Der("server"));
    ASSERT_NE(Key, nullptr);
    ASSERT_EQ(Key->Family, kfIF);
    mpint::PMPInteger N = Key->RSA.N;
    EXPECT_EQ(mpint::MPCompare(N, Public.RSA.N), 0);
    // crsa has no credential record; once its key is in the ring, it is found there.
    EXPECT_EQ(Server.C.PrivateKeyForCertificate(Der("crsa")), nullptr);
    AddKey(Server.C, "crsa");
    EXPECT_NE(Server.C.PrivateKeyForCertificate(Der("crsa")), nullptr);

    // A certificate without its key in the ring serves nothing.
    TCorvexII Bare;
    x509::TX509TrustedCertificates Mine;
    Fill(Mine, {"server"});
    Bare.SetMyCertificates(&Mine);
    // Set-up of a component whose only certificate has no key in the ring still succeeds, but
    // yields no credential.
    Bare.TLSSetupServer();
    EXPECT_FALSE(Bare.ServerCredentials->Select(kxRSA, sigRSA, R));

    // CertificateRequests name the CA certificates by their subjects.
    storetest::TCert Root(Der("root"));
    asn1::TASN1Struct* Subject = nullptr;
    x509::LocateSubjectField(Root, Subject);
    struct TCase {
        uint8_t Kx;
        std::vector<uint8_t> Types;
    } const Cases[] = {{kxDH, {1, 2, 3, 4}}, {kxECDH, {5, 6, 7}}, {kxRSA, {1, 2}}, {kxDHE, {1, 2}}};
    for (const TCase& K : Cases) {
        ASSERT_TRUE(Server.C.SelectCertificateRequestNames(K.Kx, Types, Names));
        EXPECT_EQ(Types, K.Types);
        EXPECT_EQ(Names, std::vector<std::string>{Subject->ToDER()});
    }
}

// ---------------------------------------------------------------- ephemeral keys

TEST(ComponentEphemeralKeys, GeneratorsStoreTheirKeysInTheRing) {
    TCorvexII C;
    // The default lifespan is a day divided by 48, half an hour.
    ASSERT_DOUBLE_EQ(C.GetSessionKeyLifeSpan(), 1.0 / 48);
    C.StartEphemeralKeyGen({512}, true, {}, {});
    ASSERT_EQ(C.EphemeralKeyGenerators().size(), 1u);
    // 95 % of half an hour, cut short of 1,710,000 by the multiplication.
    EXPECT_EQ(C.EphemeralKeyGenerators()[0]->Period(), 1709999u);
    TTLSPrivateKey Key;
    // The generated key is stored under the name built from its size; it appears only as the
    // main-thread queue is pumped.
    ASSERT_TRUE(PumpUntil([&] { return C.EphemeralKey("RSA key 512", Key); }));
    ASSERT_EQ(Key.Family, kfIF);
    // The most significant bit of the modulus gives the key size.
    EXPECT_EQ(mpint::MPMSB(Key.RSA.N), 512u);
    C.StopEphemeralKeyGen();
    EXPECT_TRUE(C.EphemeralKeyGenerators().empty());
}

TEST(ComponentEphemeralKeys, BadSizesAndStoppingEarly) {
    TCorvexII C;
    // These sizes are refused with an assertion failure, and the refused call leaves no generator
    // behind.
    EXPECT_THROW(C.StartEphemeralKeyGen({}, true, {1024, 2048}, {160}), platform::EAssertionFailed);
    EXPECT_TRUE(C.EphemeralKeyGenerators().empty());
    // Stopped inside its first prime search: it ends there and stores nothing.
    C.StartEphemeralKeyGen({4096}, false, {}, {});
    C.StopEphemeralKeyGen();
    EXPECT_TRUE(C.EphemeralKeyGenerators().empty());
    TTLSPrivateKey Key;
    EXPECT_FALSE(C.EphemeralKey("RSA key 4096", Key));
}

TEST(ComponentEphemeralKeys, AFailedDestructionStepIsNamed) {
    // Made on a worker thread, destroyed from another: the session list
    // cannot be cleared there.
    std::unique_ptr<TCorvexII> C;
    // Constructing and destroying on different threads makes Destroy fail at its first step; the
    // message names that step and then the check that failed.
    std::thread([&] { C = std::make_unique<TCorvexII>(); }).join();
    std::string Message;
    std::thread([&] {
        try {
            C->Destroy();
        } catch (const platform::Exception& E) {
            Message = E.Message();
        }
    }).join();
    EXPECT_EQ(Message, "TCorvexII.Destroy: ClearTLSSessions\nTCorvexII.CheckThreadID: Called from the wrong thread.");
}

// A server component with ephemeral keys serves DHE and export suites.
class EphemeralServing : public ::testing::Test {
protected:
    // Runs once for all tests of the suite; without a PKI Serving stays null and every test skips
    // in SetUp.
    static void SetUpTestSuite() {
        if (!Pki) return;
        Serving = new TServing;
        TTLSOptions& O = Serving->C.TLSOptions();
        // The preferences are changed in one update, and all before TLSSetupServer, as in the
        // other serving tests.
        O.BeginUpdate();
        for (auto Id : {TTLSOptions::poBulkCipherAES128, TTLSOptions::poBulkCipherAES256, TTLSOptions::poBulkCipherDES,
                        TTLSOptions::poExport40Bit, TTLSOptions::poExport56Bit, TTLSOptions::poHashAlgorithmMD5})
            O.SetPreference(Id, prAllowed);
        O.EndUpdate();
        Serving->C.TLSSetupServer();
        // One RSA key of 512 bits and one DH key of 1024 bits with a 160-bit q; Ready records
        // whether both appeared within the 60 s of PumpUntil.
        Serving->C.StartEphemeralKeyGen({512}, true, {1024}, {160});
        TTLSPrivateKey Rsa, Dh;
        Ready = PumpUntil([&] {
            return Serving->C.EphemeralKey("RSA key 512", Rsa) && Serving->C.EphemeralKey("DH key 1024 160", Dh);
        });
    }
    static void TearDownTestSuite() {
        delete Serving;
        Serving = nullptr;
    }
    void SetUp() override {
        if (!Serving) GTEST_SKIP() << "no openssl command to make the certificates";
        ASSERT_TRUE(Ready) << "the ephemeral keys were not made";
    }
    // Serves one connection of a client program on Listener under Key.
    bool ServeOne(int Listener, uint32_t Key, std::string& Master, std::string& ClientRandom) {
        // Waits up to 10 s for the client to connect and 5 s for each read; serving ends on
        // timeout, on the peer's close or when the layer under Key is gone.
        pollfd P{Listener, POLLIN, 0};
        if (::poll(&P, 1, 10000) <= 0) return false;
        const int Fd = ::accept(Listener, nullptr, nullptr);
        if (Fd < 0) return false;
        TCorvexII& C = Serving->C;
        bool Complete = false;
        uint8_t Buffer[1 << 14];
        TSecret Out, Data;
        int32_t Alert = 0;
        for (;;) {
            pollfd Q{Fd, POLLIN, 0};
            if (::poll(&Q, 1, 5000) <= 0) break;
            const ssize_t N = ::recv(Fd, Buffer, sizeof Buffer, 0);
            if (N <= 0) break;
            Out.clear();
            C.TLSDecodeData(Key, Buffer, int32_t(N), Alert, Out, Data);
            // MSG_NOSIGNAL keeps a client that already closed from raising SIGPIPE in the test
            // process.
            if (!Out.empty()) ::send(Fd, Out.data(), Out.size(), MSG_NOSIGNAL);
            TTLS_ContentLayer* L = nullptr;
            if (C.FindTLSClient(Key, L) < 0) break;
            // The secret and client random are taken once, on the first read after completion,
            // before the client can close.
            if (L->HandshakeComplete() && !Complete) {
                Complete = true;
                Master.assign(reinterpret_cast<const char*>(L->SecurityParams().MasterSecret), 48);
                ClientRandom.assign(reinterpret_cast<const char*>(L->SecurityParams().ClientRandom), 32);
            }
        }
        ::close(Fd);
        int32_t Ignored = 0;
        // The connection under Key is closed whatever happened, so the next serve starts clean.
        C.TLSClose(Key, nullptr, Ignored);
        return Complete;
    }
    // Shared by every test of the suite, which uses one serving component and its already made
    // ephemeral keys.
    static TServing* Serving;
    static bool Ready;
};
TServing* EphemeralServing::Serving = nullptr;
bool EphemeralServing::Ready = false;

// The 512-bit temporary RSA key of the 40-bit export suite is served, and
// our client refuses it.
TEST_F(EphemeralServing, OurClientGetsDHEAndExportSuites) {
    const TCipherSuites& Accepted = Serving->C.TLSOptions().CipherSuites();
    struct TCase {
        const char* Name;
        TCipherSuite Suite;
        int32_t ClientAlert;  // 0: the handshake completes
    } const Cases[] = {
        {"EXP-RC4-MD5 (temporary RSA key of 512 bits)", {0x00, 0x03}, alClientRSAKeyTooSmall},
        {"EXP-EDH-RSA-DES-CBC-SHA", {0x00, 0x14}, 0},
        {"DHE-RSA-AES128-SHA", {0x00, 0x33}, 0},
        {"EDH-RSA-DES-CBC3-SHA", {0x00, 0x16}, 0},
    };
    for (const TCase& K : Cases) {
        SCOPED_TRACE(K.Name);
        // Each suite must be among the server's accepted ones, so a failure comes from the
        // handshake and not from the options.
        ASSERT_TRUE(std::any_of(Accepted.begin(), Accepted.end(),
                                [&](const TCipherSuite& S) { return S.Hi == K.Suite.Hi && S.Lo == K.Suite.Lo; }));
        TClientSide Client({});
        TLink Link{Client.C, Serving->C};
        // One suite is offered, with no session ID, forcing the server onto that suite.
        EXPECT_EQ(Link.Handshake({K.Suite}), K.ClientAlert == 0)
            << "client " << Link.ClientAlert << " server " << Link.ServerAlert;
        if (K.ClientAlert != 0) {
            EXPECT_EQ(Link.ClientAlert, K.ClientAlert);
        }
        int32_t Ignored = 0;
        // Each case reuses key 1, so the server's connection under it is closed after every case.
        Serving->C.TLSClose(1, nullptr, Ignored);
    }
}

TEST_F(EphemeralServing, OpenSSLClientGetsDHESuites) {
    if (!tlspeer::HaveProgram("openssl")) GTEST_SKIP() << "no openssl command";
    int Port = 0;
    // The listener picks a free loopback port and reports it in Port.
    const int Listener = tlspeer::ListenOnLoopback(Port);
    ASSERT_GE(Listener, 0);
    uint32_t Key = 100;
    for (const char* Cipher : {"DHE-RSA-AES128-SHA", "DHE-RSA-AES256-SHA"}) {
        SCOPED_TRACE(Cipher);
        // s_client writes its master secret to this key log, indexed by the client random.
        const std::string KeyLog = Pki->Path(std::string(Cipher) + ".keys");
        const pid_t Pid = tlspeer::Spawn("openssl s_client -connect 127.0.0.1:" + std::to_string(Port) +
                                             " -tls1 -legacy_server_connect -no_ticket -cipher '" + Cipher + ":@SECLEVEL=0' -CAfile " +
                                             Pki->Path("root.pem") + " -keylogfile " + KeyLog,
                                         Pki->Path("s_client.log"));
        std::string Master, ClientRandom;
        // Every connection gets a fresh key: 101, then 102.
        const bool Complete = ServeOne(Listener, ++Key, Master, ClientRandom);
        ::kill(Pid, SIGTERM);
        ::waitpid(Pid, nullptr, 0);
        ASSERT_TRUE(Complete) << asn1test::ReadFile(Pki->Path("s_client.log"));
        // The secret the server derived must be the one s_client logged for the same client
        // random.
        EXPECT_EQ(tlspeer::KeyLogMaster(asn1test::ReadFile(KeyLog),
                                        reinterpret_cast<const uint8_t*>(ClientRandom.data())),
                  tlspeer::Hex(reinterpret_cast<const uint8_t*>(Master.data()), 48));
    }
    ::close(Listener);
}

// openssl s_client offers a session made under AES256-SHA with AES128-SHA
// first: the server makes a new session (a resumption under AES128-SHA
// would fail the client's own check).
TEST_F(EphemeralServing, OpenSSLSessionOfferedUnderAnotherSuiteGetsAFullHandshake) {
    if (!tlspeer::HaveProgram("openssl")) GTEST_SKIP() << "no openssl command";
    int Port = 0;
    const int Listener = tlspeer::ListenOnLoopback(Port);
    ASSERT_GE(Listener, 0);
    const std::string Session = Pki->Path("aes256.session");
    struct TRun {
        const char* Cipher;
        const char* SessionOption;
    } const Runs[] = {{"AES256-SHA", "-sess_out"}, {"AES128-SHA:AES256-SHA", "-sess_in"}, {"AES256-SHA", "-sess_in"}};
    std::vector<std::string> Masters;
    std::vector<std::string> Logs;
    // Keys from 301 on, apart from those of the other tests of the suite.
    uint32_t Key = 300;
    for (const TRun& R : Runs) {
        SCOPED_TRACE(R.Cipher);
        const std::string Log = Pki->Path("resume" + std::to_string(Key) + ".log");
        const pid_t Pid = tlspeer::Spawn("openssl s_client -connect 127.0.0.1:" + std::to_string(Port) +
                                             " -tls1 -legacy_server_connect -no_ticket -cipher '" + R.Cipher +
                                             ":@SECLEVEL=0' -CAfile " + Pki->Path("root.pem") + " " +
                                             R.SessionOption + " " + Session,
                                         Log);
        // The master secret as the handshake completes (a client that closes
        // at once may take the connection away before ServeOne looks).
        std::string Master, ClientRandom;
        // The master is taken at the ChangeCipherSpec hook, while the layer still exists.
        Serving->C.OnTLSChangeCipherSpec = [&Master](void*, TTLS_ContentLayer* L) {
            Master.assign(reinterpret_cast<const char*>(L->SecurityParams().MasterSecret), 48);
        };
        std::string Ignored;
        ServeOne(Listener, ++Key, Ignored, ClientRandom);
        ::kill(Pid, SIGTERM);
        ::waitpid(Pid, nullptr, 0);
        // The hook captures local variables, so it is removed before they go out of scope.
        Serving->C.OnTLSChangeCipherSpec = nullptr;
        ASSERT_FALSE(Master.empty()) << asn1test::ReadFile(Log);
        Masters.push_back(Master);
        Logs.push_back(asn1test::ReadFile(Log));
    }
    ::close(Listener);
    // s_client names the suite's own version ("New, SSLv3, Cipher is ...").
    EXPECT_NE(Logs[1].find("New, "), std::string::npos) << Logs[1];
    EXPECT_NE(Logs[1].find("Cipher is AES128-SHA"), std::string::npos) << Logs[1];
    // A new session has its own master; the third run reused the first session, so its master is
    // the first one's.
    EXPECT_NE(Masters[1], Masters[0]);
    EXPECT_NE(Logs[2].find("Reused, "), std::string::npos) << Logs[2];
    EXPECT_NE(Logs[2].find("Cipher is AES256-SHA"), std::string::npos) << Logs[2];
    EXPECT_EQ(Masters[2], Masters[0]);
}
