// The socket plug-in's credentials and its server side: a client certificate
// from every setting that can carry one, shown to openssl s_server that
// requires it; and Accept serving openssl s_client and gnutls-cli, with and
// without a client certificate. The PKI is made by openssl at test time.
#include <gtest/gtest.h>

#include <filesystem>

#include "mpint/MpArith.h"
#include "net/kestblock.h"
#include "platform/Startup.h"
#include "tests/tls/OpenSslPki.h"
#include "tests/tls/PeerTransport.h"
#include "tls/SslCorvex.h"
#include "tls/TlsKeyRing.h"
#include "x509/Cms.h"

// Adds the startup registrations of the crypto, multi-precision arithmetic, CMS, TLS plug-in and
// network libraries to the list.
void MaravelTestStartup(platform::TStartupList& list) {
    crypto::RegisterStartup(list);
    mpint::RegisterStartup(list);
    x509::RegisterCmsStartup(list);
    tls::RegisterTlsPluginStartup(list);
    net::RegisterStartup(list);
}

namespace {

using namespace tls;
using asn1test::ReadFile;
using asn1test::WriteFile;

// The byte 0xE9 is what makes the widening in PasswordKey matter: it becomes the unit 0x00E9. The
// openssl commands produce the same byte with printf's octal escape \351, so the PKCS #12 files
// are encrypted under this password.
const char* const kPassword = "s\xe9same";  // Windows-1252: not plain ASCII

// A root and an intermediate; a client leaf under each, a server leaf for
// our Accept, and the forms the plug-in reads: DER, PKCS #12 and key rings.
struct TPki : tlstest::TOpenSslDir {
    // Holds the first openssl command or key ring step that failed, so NEED_PKI can report where
    // making the PKI stopped.
    std::string Failed;
    // Records a failing command only when none is recorded yet. The && chains stop at the first
    // false, so the reported command is the one that broke the chain.
    bool Step(const std::string& Command) {
        if (TOpenSslDir::Step(Command)) return true;
        if (Failed.empty()) Failed = Command;
        return false;
    }
    // Without an openssl command nothing is made and Ok is left as the base sets it. Otherwise
    // each step runs only if every earlier one succeeded.
    TPki() {
        if (!Usable()) return;
        WriteFile(Path("ca.ext"), "basicConstraints=critical,CA:true\nkeyUsage=keyCertSign,cRLSign\n"
                                  "subjectKeyIdentifier=hash\n");
        WriteFile(Path("client.ext"), "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=clientAuth\n"
                                      "subjectKeyIdentifier=hash\n");
        WriteFile(Path("server.ext"), "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n"
                                      "subjectKeyIdentifier=hash\n");
        // Every key is 1024-bit RSA. The @SECLEVEL=0 in the peers' cipher strings below lets
        // openssl run TLS 1.0 with such keys.
        const std::string Key = "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out ";
        // printf turns \351 into the byte 0xE9, so the shell passes exactly the bytes of
        // kPassword.
        const std::string Pass = "-passout pass:$(printf 's\\351same')";
        // The root is self-signed and made a CA by -addext; the intermediate is signed by the root
        // with ca.ext. client and server hang under the root and deep under the intermediate, with
        // serials 3, 5 and 4. deep.p12 is given root.pem as its extra certificate, not int.pem, so
        // the intermediate must come from a CA setting. -legacy picks openssl's older PKCS #12
        // encryption algorithms.
        Ok = Step(Key + "root.key") && Step(Key + "int.key") && Step(Key + "client.key") && Step(Key + "deep.key") &&
             Step(Key + "server.key") &&
             Step("openssl req -x509 -key root.key -subj /CN=Plug-in\\ Root -days 30 "
                  "-addext basicConstraints=critical,CA:true -out root.pem") &&
             Step("openssl req -new -key int.key -subj /CN=Plug-in\\ Intermediate -out int.csr") &&
             Step("openssl x509 -req -in int.csr -CA root.pem -CAkey root.key -set_serial 2 -days 30 "
                  "-extfile ca.ext -out int.pem") &&
             Leaf("client", "root", 3, "client.ext") && Leaf("deep", "int", 4, "client.ext") &&
             Leaf("server", "root", 5, "server.ext") &&
             Step("openssl pkcs12 -export -legacy -inkey client.key -in client.pem -certfile root.pem -name client " + Pass +
                  " -out client.p12") &&
             Step("openssl pkcs12 -export -legacy -inkey deep.key -in deep.pem -certfile root.pem -name deep " + Pass +
                  " -out deep.p12") &&
             Step("openssl pkcs12 -export -legacy -inkey server.key -in server.pem -certfile root.pem -name server " +
                  Pass + " -out server.p12");
        // DER copies for the Certificate and CertCA settings; the server leaf gets none because
        // Accept reads it from server.p12.
        for (const char* N : {"root", "int", "client", "deep"})
            Ok = Ok && Step(std::string("openssl x509 -in ") + N + ".pem -outform DER -out " + N + ".cer");
        // cas.p7b is a certificate-only PKCS #7 bag holding the intermediate and the root, for the
        // CA bag row.
        Ok = Ok && Step("cat int.pem root.pem > cas.pem") &&
             Step("openssl crl2pkcs7 -nocrl -certfile cas.pem -outform DER -out cas.p7b");
        // Only the client leaves get key rings; the server's key is read from server.p12.
        Ok = Ok && Ring("client") && Ring("deep");
    }
    // Makes a request for the subject "CN=plug-in Name" and signs it with Issuer's key and the
    // given extension file. That subject is what the tests later expect back from the peers.
    bool Leaf(const std::string& Name, const std::string& Issuer, int Serial, const std::string& Ext) {
        return Step("openssl req -new -key " + Name + ".key -subj /CN=plug-in\\ " + Name + " -out " + Name + ".csr") &&
               Step("openssl x509 -req -in " + Name + ".csr -CA " + Issuer + ".pem -CAkey " + Issuer +
                    ".key -set_serial " + std::to_string(Serial) + " -days 30 -extfile " + Ext + " -out " + Name +
                    ".pem");
    }
    // The key of Name's PKCS #12 file in a key ring of our own, encrypted
    // under the plug-in's form of the password.
    bool Ring(const std::string& Name) {
        // Naming the step beforehand means any failure path below leaves a useful message. The
        // name is removed at the end only if nothing more specific was written.
        if (Failed.empty()) Failed = "key ring of " + Name;
        // The password in the form the plug-in itself derives, so the ring is encrypted the way
        // the plug-in will later open it.
        const crypto::ISecretKeyRef Password = TSSLCorvex::PasswordKey(kPassword);
        TSimpleTLSInternalServer S;
        S.SetKeyDerivationBits(4);
        S.CorvexII().SetAllowPlainTextKeys(true);
        // Accepts every certificate the import would reject as untrusted, because the chain ends
        // at this test's own root.
        S.OnCertNotTrusted = [](x509::TCustomX509TrustedCertificates*, asn1::TASN1Struct*, bool& Trust) {
            Trust = true;
        };
        // Answers any password request during import by copying the derived key bytes into the key
        // it is asked to fill.
        S.SetOnPassword([&](void*, crypto::ISecretKeyRef& K) {
            K->SetKey(Password->KeyBytes(), Password->KeyLen(), 0);
        });
        // An import that throws becomes a failed step, with the exception text appended to Failed.
        try {
            S.ImportFromPKCS12(Path(Name + ".p12"), Password.Get());
        } catch (const std::exception& E) {
            Failed += std::string(": ") + E.what();
            return false;
        }
        // When no ring was loaded, the counts of own and root certificates show how far the import
        // got.
        if (!S.KeyRingLoaded()) {
            Failed += ": " + std::to_string(S.MyCertificates().CertCount()) + " own, " +
                      std::to_string(S.RootCertificates().CertCount()) + " roots";
            return false;
        }
        // Saving leaves the stream at its end, so the position is reset to 0 before the bytes are
        // read back out to the .pkr file.
        platform::TMemoryStream Ring;
        S.SavePrivateKeyRingToStream(Ring);
        std::string Bytes(size_t(Ring.Size()), '\0');
        Ring.SetPosition(0);
        Ring.ReadBuffer(Bytes.data(), int32_t(Bytes.size()));
        WriteFile(Path(Name + ".pkr"), Bytes);
        if (Failed == "key ring of " + Name) Failed.clear();
        // An empty ring counts as failure even though every call succeeded.
        return !Bytes.empty();
    }
    // File contents for the plug-in's text settings, as opposed to the path settings that take
    // Path.
    std::string Bytes(const std::string& Name) const { return ReadFile(Path(Name)); }
};

// A function-local static, so the PKI is made once per test process, at the first NEED_PKI, and
// shared by every test after it.
TPki& Pki() {
    static TPki P;
    return P;
}

// Skips when openssl is absent. If making the PKI failed, the ASSERT returns from the test and
// names the failed step.
#define NEED_PKI()                                                                  \
    do {                                                                            \
        if (!Pki().Usable()) GTEST_SKIP() << "no openssl command to make the PKI";  \
        ASSERT_TRUE(Pki().Ok) << "making the PKI failed at: " << Pki().Failed;      \
    } while (0)

// Where each of the plug-in's credential settings comes from in a row.
struct TSources {
    // Only the wrong-password row clears Password. An empty string leaves that setting unassigned.
    bool Password = true;
    std::string PFXfile = "", PrivateKeyFile = "", PrivateKey = "", CertificateFile = "", Certificate = "",
                CertCAFile = "", CertCA = "";
};

// File settings receive a full path into the PKI directory, and text settings receive the file's
// bytes. Unset fields are not touched, so the plug-in keeps its own values for them.
void Apply(net::TCustomSSL& P, const TSources& S) {
    const TPki& K = Pki();
    if (S.Password) P.KeyPassword = kPassword;
    if (!S.PFXfile.empty()) P.PFXfile = K.Path(S.PFXfile);
    if (!S.PrivateKeyFile.empty()) P.PrivateKeyFile = K.Path(S.PrivateKeyFile);
    if (!S.PrivateKey.empty()) P.PrivateKey = K.Bytes(S.PrivateKey);
    if (!S.CertificateFile.empty()) P.CertificateFile = K.Path(S.CertificateFile);
    if (!S.Certificate.empty()) P.Certificate = K.Bytes(S.Certificate);
    if (!S.CertCAFile.empty()) P.CertCAFile = K.Path(S.CertCAFile);
    if (!S.CertCA.empty()) P.CertCA = K.Bytes(S.CertCA);
}

// Reads what the peer sends until Until appears, the peer closes or 10 s pass.
std::string ReceiveUntil(net::TTCPBlockSocket& S, const std::string& Until) {
    std::string Got;
    // Each attempt waits 100 ms, so 100 attempts cap the wait at about 10 s. A timeout keeps the
    // loop going.
    for (int i = 0; i < 100 && Got.find(Until) == std::string::npos; ++i) {
        const std::string Piece = S.ReceivePacket(100);
        // Any other error, such as the peer closing, ends the loop before that attempt's piece is
        // appended.
        if (S.LastError != 0 && S.LastError != net::WSAETIMEDOUT) break;
        Got += Piece;
    }
    return Got;
}

// KeyPassword as the loaders take it: Windows-1252 characters as UTF-16
// big-endian units and the terminating zero unit.
TEST(PluginPassword, WidenedFromTheProgramsCharacterSet) {
    // Each character becomes two bytes, high then low, followed by two zero bytes. The empty text
    // gives only the terminator. "s\xe9" shows 0xE9 becoming 0x00E9, while the 0x80 and 0x9F row
    // shows the code page is looked up, not zero-extended.
    const struct {
        std::string Text;
        std::string Key;
    } Rows[] = {
        {"", std::string(2, '\0')},
        {"pw", std::string("\0p\0w\0\0", 6)},
        {"s\xe9", std::string("\0s\0\xe9\0\0", 6)},
        {"\x80\x9f", std::string("\x20\xac\x01\x78\0\0", 6)},  // euro sign, Y with diaeresis
    };
    for (const auto& R : Rows) {
        const crypto::ISecretKeyRef K = TSSLCorvex::PasswordKey(R.Text);
        // Compares bytes and length together, so KeyLen must include the terminating unit.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(K->KeyBytes()), size_t(K->KeyLen())), R.Key) << R.Text;
    }
}

// ------------------------------------------------------------ client certificates

// openssl s_server requiring a client certificate under the root: every
// source of the certificate and key gives the same certificate; a leaf under
// the intermediate passes only with the intermediate given as a CA to send
// along. A server that names no CA gets no certificate, and refuses.
TEST(PluginClientCertificate, EverySourceIsShownToARequiringServer) {
    NEED_PKI();
    const TPki& K = Pki();
    struct TRow {
        const char* Name;
        TSources Sources;
        // An empty subject marks a row that the server must refuse.
        const char* Subject;  // the subject s_server reports, empty: refused
        // When false, s_server verifies against the root but names no CA to the client, and the
        // plug-in sends no certificate.
        bool NameCAs = true;
    } Rows[] = {
        {"PKCS #12 file", {.PFXfile = "client.p12"}, "CN = plug-in client"},
        {"key ring, certificate and CA files",
         {.PrivateKeyFile = "client.pkr", .CertificateFile = "client.cer", .CertCAFile = "root.cer"},
         "CN = plug-in client"},
        {"key ring, certificate and CA texts",
         {.PrivateKey = "client.pkr", .Certificate = "client.cer", .CertCA = "root.cer"}, "CN = plug-in client"},
        {"intermediate from a CA file", {.PFXfile = "deep.p12", .CertCAFile = "int.cer"}, "CN = plug-in deep"},
        {"intermediate and root from a CA bag text",
         {.PrivateKey = "deep.pkr", .Certificate = "deep.cer", .CertCA = "cas.p7b"}, "CN = plug-in deep"},
        {"intermediate not given", {.PFXfile = "deep.p12"}, ""},
        {"no chain to the CA the server names",
         {.PrivateKeyFile = "client.pkr", .CertificateFile = "client.cer"}, ""},
        {"wrong password", {.Password = false, .PFXfile = "client.p12"}, ""},
        {"no CA named by the server", {.PFXfile = "client.p12"}, "", false},
    };
    // Each row gets a fresh port, server process and socket.
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        const int Port = tlspeer::FreePort();
        const std::string Log = K.Path("s_server.log");
        tlspeer::TServerProcess Server;
        ASSERT_TRUE(Server.Start("openssl s_server -tls1 -cipher 'ALL:@SECLEVEL=0' -www -no_ticket -Verify 1 " +
                                     std::string(R.NameCAs ? "-CAfile " : "-no-CAfile -verifyCAfile ") +
                                     K.Path("root.pem") + " -cert " + K.Path("server.pem") + " -key " +
                                     K.Path("server.key") + " -accept 127.0.0.1:" + std::to_string(Port),
                                 Port, Log))
            << ReadFile(Log);
        net::TTCPBlockSocket S;
        // The TCP connection comes first; the plug-in's Connect then runs the TLS handshake on it.
        S.Connect("127.0.0.1", std::to_string(Port));
        ASSERT_EQ(S.LastError, 0);
        Apply(*S.TlsPlugin, R.Sources);
        S.TlsPlugin->Timeout = 10000;
        bool Connected = false;
        // An alert thrown is a failure even in refusal rows: a refusal must come back as false
        // with LastError set.
        try {
            Connected = S.TlsPlugin->Connect();
        } catch (const ETLSAlert& E) {
            ADD_FAILURE() << "alert raised: " << E.Message();
        }
        if (!*R.Subject) {
            EXPECT_FALSE(Connected) << "the server should have refused";
            EXPECT_NE(S.TlsPlugin->LastError, 0);
            continue;
        }
        ASSERT_TRUE(Connected) << S.TlsPlugin->LastError << " " << S.TlsPlugin->LastErrorDesc << "\n"
                               << ReadFile(Log);
        // The -www page reports a client certificate when one was shown.
        S.SendText("GET / HTTP/1.0\r\n\r\n");
        const std::string Page = ReceiveUntil(S, "</HTML>");
        EXPECT_NE(Page.find("Client certificate"), std::string::npos) << Page.substr(0, 2000);
        // "verify return:1" at depth 0 after the subject proves s_server verified this very leaf.
        EXPECT_NE(ReadFile(Log).find(std::string("depth=0 ") + R.Subject + "\nverify return:1"), std::string::npos)
            << ReadFile(Log);
    }
}

// ------------------------------------------------------------ Accept

// A client program on our listening socket; the text it is given to send
// goes through a pipe, and closing the pipe ends it.
struct TClient {
    // Stays -1 when the pipe could not be made, so the destructor waits for nothing.
    pid_t Pid = -1;
    int Input = -1;
    // The parent keeps only the write end. Once it closes that end, the client sees the end of its
    // input.
    TClient(const std::string& Command, const std::string& Log) {
        int P[2];
        if (::pipe(P) != 0) return;
        Pid = tlspeer::Spawn(Command, Log, P[0], P[1]);
        ::close(P[0]);
        Input = P[1];
    }
    void Say(const std::string& Text) {
        // A failed or short write is ignored.
        if (Input >= 0) (void)!::write(Input, Text.data(), Text.size());
    }
    // Closing the input lets the client exit. The destructor polls for up to 100 × 20 ms = 2 s,
    // then sends SIGTERM and waits so the child is reaped.
    ~TClient() {
        if (Input >= 0) ::close(Input);
        for (int i = 0; i < 100 && Pid > 0; ++i) {
            if (::waitpid(Pid, nullptr, WNOHANG) == Pid) Pid = -1;
            else std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (Pid > 0) {
            ::kill(Pid, SIGTERM);
            ::waitpid(Pid, nullptr, 0);
        }
    }
};

// Accept serves openssl s_client and gnutls-cli at TLS 1.0 with the server
// certificate of a PKCS #12 file, data both ways; with VerifyCert the client must show a certificate under
// the CA given, which PeerSubject then names, and without one it is refused.
TEST(PluginAccept, RealClientsAreServed) {
    NEED_PKI();
    const TPki& K = Pki();
    // Rows for gnutls-cli are skipped when the program is absent.
    const bool Gnu = tlspeer::HaveProgram("gnutls-cli");
    // The prefix ends at -cipher so each row appends its cipher list. The gnutls priority string
    // ends at "-KX-ALL:" so "+RSA" leaves RSA as the only key exchange.
    const std::string OpenSsl = "openssl s_client -tls1 -legacy_server_connect -no_ticket -cipher ";
    const std::string GnuTls = "gnutls-cli --insecure --priority NORMAL:-VERS-ALL:+VERS-TLS1.0:-KX-ALL:";
    const std::string ClientCert = " -cert " + K.Path("client.pem") + " -key " + K.Path("client.key");
    struct TRow {
        const char* Name;
        bool GnuTLS;
        std::string Command;  // the port follows
        bool Verify = false;
        const char* PeerSubject = "";
        bool Served = true;
    } Rows[] = {
        {"openssl, RSA", false, OpenSsl + "'AES128-SHA:@SECLEVEL=0' -connect 127.0.0.1:"},
        {"openssl, client certificate", false,
         OpenSsl + "'AES256-SHA:@SECLEVEL=0'" + ClientCert + " -connect 127.0.0.1:", true, "/CN=plug-in client"},
        {"openssl, no client certificate", false, OpenSsl + "'AES256-SHA:@SECLEVEL=0' -connect 127.0.0.1:", true, "",
         false},
        {"gnutls, RSA", true, GnuTls + "+RSA -p "},
        {"gnutls, client certificate", true,
         GnuTls + "+RSA --x509certfile " + K.Path("client.pem") + " --x509keyfile " + K.Path("client.key") + " -p ",
         true, "/CN=plug-in client"},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        if (R.GnuTLS && !Gnu) continue;
        int Port = 0;
        // Fills Port with the port the listener was bound to.
        const int Listener = tlspeer::ListenOnLoopback(Port);
        ASSERT_GE(Listener, 0);
        const std::string Log = K.Path("client.log");
        {
            // The inner scope makes the client's destructor end and reap the client before the
            // listener closes. gnutls-cli takes the host after the -p port.
            TClient Client(R.Command + std::to_string(Port) + (R.GnuTLS ? " 127.0.0.1" : ""), Log);
            pollfd P{Listener, POLLIN, 0};
            // Waits up to 10 s for the client to connect; on failure the client's log is shown.
            ASSERT_EQ(::poll(&P, 1, 10000), 1) << ReadFile(Log);
            net::TTCPBlockSocket S;
            S.AttachHandle(::accept(Listener, nullptr, nullptr));
            net::TCustomSSL& Plugin = *S.TlsPlugin;
            // The server side reads its certificate and key from server.p12. With VerifyCert set,
            // CertCA is the root that the client's certificate must chain to.
            Plugin.PFXfile = K.Path("server.p12");
            Plugin.KeyPassword = kPassword;
            Plugin.VerifyCert = R.Verify;
            if (R.Verify) Plugin.CertCA = K.Bytes("root.cer");
            Plugin.Timeout = 10000;
            bool Accepted = false;
            try {
                Accepted = Plugin.Accept();
            } catch (const ETLSAlert& E) {
                // Only a refusal row may raise an alert.
                EXPECT_FALSE(R.Served) << "alert raised: " << E.Message() << "\n" << ReadFile(Log);
            }
            EXPECT_EQ(Accepted, R.Served) << Plugin.LastError << " " << Plugin.LastErrorDesc << "\n"
                                          << ReadFile(Log);
            if (Accepted) {
                // PeerSubject is in slash form and is empty when no certificate was shown.
                EXPECT_EQ(Plugin.PeerSubject(), R.PeerSubject);
                // The client's input travels through TLS to the plug-in. The reply reaches the
                // client's output in the log, which is polled for up to 100 × 50 ms = 5 s.
                Client.Say("ping from the client\n");
                EXPECT_NE(ReceiveUntil(S, "\n").find("ping from the client"), std::string::npos);
                S.SendText("pong from the plug-in\n");
                for (int i = 0; i < 100 && ReadFile(Log).find("pong from the plug-in") == std::string::npos; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                EXPECT_NE(ReadFile(Log).find("pong from the plug-in"), std::string::npos) << ReadFile(Log);
                // Closes the TLS session before the socket goes out of scope.
                Plugin.Shutdown();
            }
        }
        ::close(Listener);
    }
}

}  // namespace
