// The connection object and its client handshake: full and resumed
// handshakes against a small server made of the engine's own server-side
// pieces, fed whole and one byte at a time, and a scripted hostile server
// whose every fault ends the handshake with its alert.
#include <gtest/gtest.h>
#include <openssl/dh.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TlsTestKeys.h"
#include "tls/TlsAlerts.h"
#include "tls/TlsCipherSuites.h"
#include "tls/TlsKeyRingComponent.h"
#include "tls/TlsLayer.h"

using namespace tls;
using tlstest::TheRsa;
using Bytes = std::vector<uint8_t>;

namespace {

// Drives a client TTLS_ContentLayer through whole TLS and SSL 3.0 handshakes and checks the
// outcome byte for byte. TMiniServer plays the peer, with its own record layer, handshake
// assembler and transcript. Its Hello and then Finish must be called in that order, each fed the
// client's previous output, and the client is given each server flight through Decode. The shared
// SecurityParameters P collects the randoms and master secret that both Finished checks depend on.
// Hostile cases skip the mini server and hand-build records with Rec, Cat and EncodeServerHello,
// so each fault reaches the client exactly as written.
const TCipherSuites kOffer = {{0, 0x2F}, {0, 0x35}, {0, 0x33}, {0, 0x0A}, {0, 0x05}, {0, 0x34}};

// Joins the parts in order; an empty list yields an empty secret.
TSecret Cat(std::initializer_list<TSecret> Parts) {
    TSecret R;
    for (const TSecret& P : Parts) R.insert(R.end(), P.begin(), P.end());
    return R;
}

// A plaintext record of Type around Fragment.
TSecret Rec(uint8_t Type, const TSecret& Fragment, uint8_t Minor = verTls10) {
    // The header is type, major version 3, the minor version and a big-endian 16-bit length; a
    // 2-byte fragment gives {Type, 3, Minor, 0, 2}.
    TSecret R{Type, 3, Minor, uint8_t(Fragment.size() >> 8), uint8_t(Fragment.size())};
    R.insert(R.end(), Fragment.begin(), Fragment.end());
    return R;
}

// Sets every client up the same way. The key reader accepts only the DER string "leaf" and returns
// the test RSA public key for it. Any other certificate makes the reader fail, which the hostile
// "unknown certificate" case expects to end in alBadCertificate.
void Client(TTLS_ContentLayer& C) {
    C.CipherSuites = kOffer;
    C.CheckCertificateUsage = false;  // stand-in certificates
    C.CertificateKeyReader = [](const std::string& Der, TTLSPublicKey& Key) {
        if (Der != "leaf") return false;
        TheRsa().Public(Key);
        return true;
    };
}

// A server made of the engine's server-side routines: RSA or DHE-RSA key
// exchange, a session id it can resume.
struct TMiniServer {
    // Kx, along with the bulk and MAC algorithms, comes from the suite code. Hello and Finish
    // branch on Kx to choose between the DHE and RSA exchanges. The server random is a fixed
    // pattern, 0x55 ^ i, so byte 0 is 0x55 and byte 1 is 0x54.
    explicit TMiniServer(TCipherSuite Suite, uint8_t Minor = verTls10) : Suite(Suite), Minor(Minor) {
        Layer.VersionMinor = Minor;
        TheRsa().Private(Rsa);
        uint8_t Bulk, Mac, Sig;
        DecodeCipherSuite(Suite.Hi, Suite.Lo, Bulk, Mac, Kx, Sig);
        P.BulkCipher = Bulk;
        P.MacAlgorithm = Mac;
        for (int i = 0; i < 32; ++i) P.ServerRandom[i] = uint8_t(0x55 ^ i);
    }
    ~TMiniServer() { DH_free(Dh); }

    // Reads the client's records, handing each message to Handle as it
    // completes; CCS switches the read side.
    std::vector<TSecret> Read(const TSecret& Wire, const std::function<void(const TSecret&)>& Handle = nullptr) {
        std::vector<TSecret> Msgs;
        // Handshake bytes may split messages across records or pack several into one, so they go
        // to the assembler, and whole messages are drained after each record.
        TRecordSink Hs = [&](const uint8_t* D, int32_t N) { Asm.Feed(D, N); return N; };
        TRecordSink Ccs = [&](const uint8_t*, int32_t N) {
            // Only a change_cipher_spec from the client switches the read side to P. P must
            // already hold the master secret by then, and Finish sets it while handling
            // ClientKeyExchange, which arrives earlier in the same wire.
            Layer.Pending() = P;
            Layer.SetPendingReady(true);
            EXPECT_EQ(Layer.ActivateCipherState(true), alNone);
            return N;
        };
        TRecordSink App = [&](const uint8_t* D, int32_t N) { AppData.insert(AppData.end(), D, D + N); return N; };
        TRecordSink Al = [&](const uint8_t* D, int32_t N) { Alerts.insert(Alerts.end(), D, D + N); return N; };
        size_t Pos = 0;
        while (Pos < Wire.size()) {
            int32_t Used = 0, Kind = rkNone, Alert = alNone;
            // The sink order passed here is change_cipher_spec, alert, handshake, application
            // data.
            Layer.RecordLayerRead(Wire.data() + Pos, int32_t(Wire.size() - Pos), Used, Kind, Alert, {Ccs, Al, Hs, App});
            EXPECT_EQ(Alert, alNone);
            // The loop stops on a reported alert, or when Used is 0 because the rest is a partial
            // record.
            if (Alert >= 0 || Used == 0) break;
            Pos += size_t(Used);
            TSecret M;
            while (Asm.Next(M)) {
                // Handle runs before the message is added to Msgs. Finish relies on this,
                // appending each message to the transcript only after it has been checked.
                if (Handle) Handle(M);
                Msgs.push_back(M);
            }
        }
        return Msgs;
    }

    void Send(const TSecret& Msg, TSecret& Out, bool Record = true) {
        // Record is true by default, so sent messages enter the transcript that both Finished
        // values are computed over.
        if (Record) T.Messages.push_back(Msg);
        EXPECT_EQ(Layer.RecordLayerWriteAll(Msg.data(), int32_t(Msg.size()), rkHandshake, Out), alNone);
    }

    // ServerHello .. ServerHelloDone, or ServerHello, CCS, Finished when the
    // client offers the session this server remembers.
    TSecret Hello(const TSecret& Wire) {
        std::vector<TSecret> Msgs = Read(Wire);
        EXPECT_EQ(Msgs.size(), 1u);
        TInternalClientHello Ch;
        // The offset of 4 skips the handshake header, which is one type byte plus a 24-bit length.
        EXPECT_EQ(DecodeClientHello(Msgs[0].data() + 4, int32_t(Msgs[0].size() - 4), Ch), alNone);
        // The client random must be in P before the key exchange is signed and before any key
        // derivation.
        std::memcpy(P.ClientRandom, Ch.Random, 32);
        T.Messages.push_back(Msgs[0]);
        // The ServerHello is built with the TInternalClientHello structure. The session id is
        // always this server's 32-byte SessionID, and the cipher suite list holds only the chosen
        // suite.
        TInternalClientHello Sh;
        Sh.VersionMinor = Minor;
        std::memcpy(Sh.Random, P.ServerRandom, 32);
        Sh.SessionID.Length = 32;
        std::memcpy(Sh.SessionID.Bytes, SessionID.data(), 32);
        Sh.CipherSuites = {Suite};
        Sh.CompressionMethods = {0};
        TSecret Out;
        // The session counts as resumed only if the client offered exactly this server's 32-byte
        // id.
        Resumed = Ch.SessionID.Length == 32 && std::memcmp(Ch.SessionID.Bytes, SessionID.data(), 32) == 0;
        Send(EncodeServerHello(Sh), Out);
        if (Resumed) {
            // A resumed session skips the certificate and key exchange. The remembered master
            // secret goes straight into P, and the server's change_cipher_spec and Finished follow
            // the ServerHello in the same flight.
            std::memcpy(P.MasterSecret, SessionMaster, 48);
            SendFinished(Out);
            return Out;
        }
        Send(EncodeCertificateList({"leaf"}), Out);
        if (Kx == kxDHE) {
            Dh = DH_new();
            BIGNUM* Pr = nullptr;
            BN_hex2bn(&Pr, "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E"
                           "3404DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0B"
                           "FF5CB6F406B7EDEE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF");
            BIGNUM* G = BN_new();
            BN_set_word(G, 2);
            DH_set0_pqg(Dh, Pr, nullptr, G);
            // The client later checks this signed ServerKeyExchange, carrying the generated public
            // value, against the RSA key that the "leaf" certificate yields.
            DH_generate_key(Dh);
            TInternalServerKeyExchange Ske;
            Ske.KeyExchange = kxDHE;
            auto Bin = [](const BIGNUM* B) {
                std::string S(size_t(BN_num_bytes(B)), '\0');
                BN_bn2bin(B, reinterpret_cast<uint8_t*>(S.data()));
                return S;
            };
            Ske.DHP = Bin(DH_get0_p(Dh));
            Ske.DHG = Bin(DH_get0_g(Dh));
            Ske.DHYs = Bin(DH_get0_pub_key(Dh));
            TSecret Msg;
            EXPECT_EQ(SignServerKeyExchange(Ske, sigRSA, Rsa, P, Msg), alNone);
            Send(Msg, Out);
            // The group and private exponent are kept so that ServerDHKeyExchange can compute the
            // shared secret from the client's public value.
            DhKey.Family = kfDL;
            DhKey.DL.Domain.P = tlstest::FromBN(DH_get0_p(Dh));
            DhKey.DL.Domain.G = tlstest::FromBN(DH_get0_g(Dh));
            DhKey.DL.X = tlstest::FromBN(DH_get0_priv_key(Dh));
        }
        Send(EncodeHandshake(htServerHelloDone, nullptr, 0), Out);
        return Out;
    }

    void SendFinished(TSecret& Out) {
        // The write side needs P installed as the pending state before the change_cipher_spec
        // record is written, so that the Finished after it is protected.
        Layer.Pending() = P;
        Layer.SetPendingReady(true);
        const uint8_t One = 1;
        int32_t Alert = alNone;
        Layer.RecordLayerWrite(&One, 1, rkChangeCipherSpec, Alert, Out);
        EXPECT_EQ(Alert, alNone);
        // false selects the server's Finished. It covers the transcript up to this point and is
        // then appended to it by Send.
        Send(Minor == verSsl30 ? Ssl3Finished(P, T, false) : TlsFinished(P, T, false), Out);
    }

    // The client's key exchange, CCS and Finished; answers CCS and Finished.
    TSecret Finish(const TSecret& Wire) {
        TSecret Out;
        Read(Wire, [&](const TSecret& M) {
            // The RSA or DH exchange fills P.MasterSecret. Copying it to SessionMaster lets a
            // later Hello resume the session.
            if (M[0] == htClientKeyExchange) {
                if (Kx == kxDHE)
                    EXPECT_EQ(ServerDHKeyExchange(M.data() + 4, int32_t(M.size() - 4), nullptr, DhKey, P, Minor), alNone);
                else
                    EXPECT_EQ(ServerRSAKeyExchange(M.data() + 4, int32_t(M.size() - 4), Rsa, P, Minor, 3, 1), alNone);
                std::memcpy(SessionMaster, P.MasterSecret, 48);
            }
            if (M[0] == htFinished) {
                // true selects the client's Finished. It is computed before M joins the
                // transcript, because a Finished never covers itself.
                const TSecret Want = Minor == verSsl30 ? Ssl3Finished(P, T, true) : TlsFinished(P, T, true);
                ClientFinishedOk = Want == M;
            }
            T.Messages.push_back(M);
        });
        // A resumed server already sent its Finished in Hello, so Out is returned empty.
        if (!Resumed) SendFinished(Out);
        return Out;
    }

    TCipherSuite Suite;
    uint8_t Minor;
    uint8_t Kx = 0;
    TTLS_RecordLayer Layer{true};
    THandshakeAssembler Asm;
    THandshakeTranscript T;
    SecurityParameters P;
    TTLSPrivateKey Rsa, DhKey;
    DH* Dh = nullptr;
    // The default id is 32 'S' bytes; tests overwrite it to offer other sessions.
    std::string SessionID = std::string(32, 'S');
    // This stays all zero until a ClientKeyExchange is handled or a test copies a master secret
    // in.
    uint8_t SessionMaster[48] = {};
    bool Resumed = false;
    bool ClientFinishedOk = false;
    TSecret AppData, Alerts;
};

// Feeds Wire to the client in pieces of Step bytes.
int32_t Feed(TTLS_ContentLayer& C, const TSecret& Wire, TSecret& Data, TSecret& Response, size_t Step) {
    int32_t Total = 0;
    // A Step of 1 feeds the wire one byte at a time. A Step larger than the wire feeds it in one
    // call; with Step 7, a 20-byte wire goes in as 7, 7 and 6 bytes.
    for (size_t Pos = 0; Pos < Wire.size(); Pos += Step)
        Total += C.Decode(Wire.data() + Pos, int32_t(std::min(Step, Wire.size() - Pos)), Data, Response);
    return Total;
}

// A whole full handshake of the client C with Server, in whole flights.
void FullHandshake(TTLS_ContentLayer& C, TMiniServer& Server) {
    // This calls Client itself, so callers pass an unconfigured connection.
    TSecret Hello, Data, Response;
    Client(C);
    C.Connect(Hello);
    const TSecret Flight = Server.Hello(Hello);
    C.Decode(Flight.data(), int32_t(Flight.size()), Data, Response);
    const TSecret Back = Server.Finish(Response);
    Response.clear();
    C.Decode(Back.data(), int32_t(Back.size()), Data, Response);
}

// The last alert record of a plaintext response: level and description.
std::pair<int, int> LastAlert(const TSecret& Response) {
    // A plaintext alert record is 7 bytes: a 5-byte header, then level and description. The type
    // byte is therefore 7 bytes from the end. Anything else gives {-1, -1}.
    if (Response.size() < 7 || Response[Response.size() - 7] != ctAlert) return {-1, -1};
    return {Response[Response.size() - 2], Response[Response.size() - 1]};
}

}  // namespace

TEST(Connection, FullHandshakeThenDataBothWays) {
    // Each case pairs a suite with a protocol version and a feed step, so whole, byte-by-byte and
    // odd-sized splits are all exercised.
    struct Case { TCipherSuite Suite; uint8_t Minor; size_t Step; } Cases[] = {
        {{0, 0x2F}, verTls10, 100000}, {{0, 0x33}, verTls10, 1}, {{0, 0x0A}, verSsl30, 7}, {{0, 0x05}, verSsl30, 100000},
        {{0, 0x35}, verTls10, 13},
    };
    for (const Case& K : Cases) {
        SCOPED_TRACE(K.Suite.Lo);
        TTLS_ContentLayer C(false);
        Client(C);
        TMiniServer S(K.Suite, K.Minor);
        TSecret Hello, Data, Response;
        ASSERT_GT(C.Connect(Hello), 0);
        const TSecret Flight = S.Hello(Hello);
        Feed(C, Flight, Data, Response, K.Step);
        ASSERT_TRUE(C.Active) << C.LastAlertCode;
        EXPECT_FALSE(C.HandshakeComplete());
        // Until the server's Finished arrives, the client refuses application data with -1.
        EXPECT_EQ(C.Encode(reinterpret_cast<const uint8_t*>("x"), 1, Response), -1);
        const TSecret Back = S.Finish(Response);
        EXPECT_TRUE(S.ClientFinishedOk);
        Response.clear();
        Feed(C, Back, Data, Response, K.Step);
        ASSERT_TRUE(C.Active) << C.LastAlertCode;
        EXPECT_TRUE(C.HandshakeComplete());
        EXPECT_TRUE(C.Encrypted());
        // The client has nothing more to send after the server's Finished.
        EXPECT_TRUE(Response.empty());
        // Both sides must derive the same master secret from the same exchange.
        EXPECT_EQ(Bytes(C.SecurityParams().MasterSecret, C.SecurityParams().MasterSecret + 48),
                  Bytes(S.P.MasterSecret, S.P.MasterSecret + 48));

        // Application data each way, 40000 bytes in three records.
        const std::string Text(40000, 'q');
        TSecret Out;
        ASSERT_GT(C.Encode(reinterpret_cast<const uint8_t*>(Text.data()), int32_t(Text.size()), Out), 0);
        // The server's Read collects all the records into AppData, so the text compares whole.
        S.Read(Out);
        EXPECT_EQ(std::string(S.AppData.begin(), S.AppData.end()), Text);
        TSecret FromServer;
        ASSERT_EQ(S.Layer.RecordLayerWriteAll(reinterpret_cast<const uint8_t*>("pong"), 4, rkApplicationData, FromServer),
                  alNone);
        Feed(C, FromServer, Data, Response, K.Step);
        EXPECT_EQ(std::string(Data.begin(), Data.end()), "pong");

        // close_notify goes at warning level.
        TSecret Bye;
        C.Close(Bye);
        EXPECT_FALSE(C.Active);
        S.Read(Bye);
        EXPECT_EQ(Bytes(S.Alerts.begin(), S.Alerts.end()), (Bytes{alWarning, alCloseNotify}));
    }
}

TEST(Connection, ResumedHandshakeUsesTheSessionsMasterSecret) {
    // A full handshake first, to learn the session.
    TSecret Hello, Data, Response;
    TMiniServer Full({0, 0x2F});
    TTLS_ContentLayer C(false);
    FullHandshake(C, Full);
    ASSERT_TRUE(C.HandshakeComplete());
    // The client keeps the id the server sent, which lets the second connection offer it.
    const std::string Sid = C.SessionID;
    ASSERT_EQ(Sid, Full.SessionID);
    TSecret Master(C.SecurityParams().MasterSecret, C.SecurityParams().MasterSecret + 48);

    TMiniServer Again({0, 0x2F});
    // The second server remembers the same session with the same master secret, so the client's
    // offer matches and it resumes.
    std::memcpy(Again.SessionMaster, Master.data(), 48);
    TTLS_ContentLayer R(false);
    Client(R);
    R.SessionID = Sid;
    // The client asks this callback for the master secret of the id it offers; here only Sid has
    // one.
    R.OnResumeSession = [&](const std::string& Id, TSecret& M) {
        if (Id != Sid) return false;
        M = Master;
        return true;
    };
    Hello.clear(), Response.clear();
    R.Connect(Hello);
    const TSecret Resume = Again.Hello(Hello);
    ASSERT_TRUE(Again.Resumed);
    // The resumed flight is ServerHello, change_cipher_spec and Finished, which completes the
    // client without further server messages.
    R.Decode(Resume.data(), int32_t(Resume.size()), Data, Response);
    ASSERT_TRUE(R.Active) << R.LastAlertCode;
    EXPECT_TRUE(R.HandshakeComplete());
    // The client answers with its change_cipher_spec and Finished. This server sends nothing back,
    // because Resumed is set.
    Again.Finish(Response);
    EXPECT_TRUE(Again.ClientFinishedOk);
}

TEST(Connection, HostileServerEndsTheHandshakeWithTheRightAlert) {
    // Appending extension bytes after encoding requires patching the 24-bit handshake length in
    // bytes 1 to 3 so that the message still frames correctly.
    auto Sh = [](TCipherSuite Suite, uint8_t Minor = verTls10, uint8_t Comp = 0, TSecret Ext = {}) {
        TInternalClientHello H;
        H.VersionMinor = Minor;
        H.CipherSuites = {Suite};
        H.CompressionMethods = {Comp};
        TSecret M = EncodeServerHello(H);
        if (!Ext.empty()) {
            M.insert(M.end(), Ext.begin(), Ext.end());
            const size_t L = M.size() - 4;
            M[1] = uint8_t(L >> 16), M[2] = uint8_t(L >> 8), M[3] = uint8_t(L);
        }
        return M;
    };
    const TSecret Cert = EncodeCertificateList({"leaf"});
    const TSecret Done = EncodeHandshake(htServerHelloDone, nullptr, 0);
    TInternalServerKeyExchange Ske;
    Ske.KeyExchange = kxDHE;
    // The 64-byte prime makes a 512-bit group.
    Ske.DHP = std::string(64, '\xEF'), Ske.DHG = "\x02", Ske.DHYs = std::string(64, '\x12');
    const TSecret Unsigned = EncodeServerKeyExchange(Ske);
    // The 128-byte signature is filled with 0x01, so it cannot verify against the test RSA key.
    Ske.Signature = std::string(128, '\x01');
    const TSecret BadSig = EncodeServerKeyExchange(Ske);
    const TSecret Ccs = Rec(ctChangeCipherSpec, {1});
    // This is a Finished message (type 20, 12-byte body), sent in plaintext with no
    // change_cipher_spec before it.
    const TSecret Fin = Rec(ctHandshake, {20, 0, 0, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    auto Hs = [](const TSecret& M) { return Rec(ctHandshake, M); };
    TSecret Storm;
    // Ten warning alerts with the same code in a row.
    for (int i = 0; i < 10; ++i) Storm = Cat({Storm, Rec(ctAlert, {1, 46})});
    // A handshake record declaring 0x4801 = 18433 bytes, one past 2^14 + 2048 = 18432, filled with
    // zeros.
    TSecret Oversized = {ctHandshake, 3, 1, 0x48, 0x01};
    Oversized.resize(5 + 0x4801, 0);

    struct Case { const char* Name; TSecret Wire; int32_t Alert; } Cases[] = {
        {"suite not offered", Hs(Sh({0, 0x39})), alIllegalParameter},
        {"version 3.2", Hs(Sh({0, 0x2F}, 2)), alIllegalParameter},
        {"compression not offered", Hs(Sh({0, 0x2F}, verTls10, 1)), alIllegalParameter},
        {"extension block that overflows", Hs(Sh({0, 0x2F}, verTls10, 0, {0, 9, 0, 1, 0, 0})), alDecodeError},
        {"RSA exchange without a certificate", Cat({Hs(Sh({0, 0x2F})), Hs(Done)}), alUnexpectedMessage},
        {"signed exchange without a certificate", Cat({Hs(Sh({0, 0x33})), Hs(BadSig)}), alUnexpectedMessage},
        {"ephemeral suite without its key exchange", Cat({Hs(Sh({0, 0x33})), Hs(Cert), Hs(Done)}), alUnexpectedMessage},
        {"unsigned key exchange where the suite signs", Cat({Hs(Sh({0, 0x33})), Hs(Cert), Hs(Unsigned)}),
         alUnexpectedMessage},
        {"key exchange with a bad signature", Cat({Hs(Sh({0, 0x33})), Hs(Cert), Hs(BadSig)}), alDecryptError},
        {"certificate on an anonymous suite", Cat({Hs(Sh({0, 0x34})), Hs(Cert)}), alUnexpectedMessage},
        {"anonymous suite without its key exchange", Cat({Hs(Sh({0, 0x34})), Hs(Done)}), alUnexpectedMessage},
        {"signature on an anonymous key exchange", Cat({Hs(Sh({0, 0x34})), Hs(BadSig)}), alDecodeError},
        {"key exchange on a static RSA suite", Cat({Hs(Sh({0, 0x2F})), Hs(Cert), Hs(BadSig)}), alUnexpectedMessage},
        {"change cipher spec before the key exchange", Cat({Hs(Sh({0, 0x2F})), Ccs}), alUnexpectedMessage},
        {"change cipher spec first of all", Ccs, alUnexpectedMessage},
        {"finished before change cipher spec", Cat({Hs(Sh({0, 0x2F})), Hs(Cert), Fin}), alUnexpectedMessage},
        {"second server hello", Cat({Hs(Sh({0, 0x2F})), Hs(Sh({0, 0x2F}))}), alUnexpectedMessage},
        {"certificate list of gigabytes", Hs({11, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC}), alDecodeError},
        {"message longer than its record, then an alert",
         Cat({Hs({2, 0, 0, 80, 3, 1}), Rec(ctAlert, {1, 0})}), alUnexpectedMessage},
        {"certificate entry beyond its list", Cat({Hs(Sh({0, 0x2F})), Hs({11, 0, 0, 6, 0, 0, 3, 0, 0, 9})}),
         alDecodeError},
        {"unknown certificate", Cat({Hs(Sh({0, 0x2F})), Hs(EncodeCertificateList({"other"}))}), alBadCertificate},
        {"record above 2^14 + 2048", Oversized, alRecordOverflow},
        {"plaintext application data", Rec(ctApplicationData, {1, 2}), alUnexpectedMessage},
        {"alert storm", Storm, alUnexpectedMessage},
        {"handshake type with the top bit", Hs({0x81, 0, 0, 0}), alDecodeError},
        // SSL 3.0 keys only its old ciphers: an AES suite could not be keyed.
        {"SSL 3.0 with an AES suite", Hs(Sh({0, 0x2F}, verSsl30)), alClientSsl3SuiteNotKeyable},
        {"SSL 3.0 with an AES suite and its certificate", Cat({Hs(Sh({0, 0x35}, verSsl30)), Hs(Cert)}),
         alClientSsl3SuiteNotKeyable},
        // A 512-bit group is too weak to take.
        {"Diffie-Hellman group of 512 bits", Cat({Hs(Sh({0, 0x34})), Hs(Unsigned)}), alClientDHKeyTooSmall},
    };
    for (const Case& K : Cases) {
        SCOPED_TRACE(K.Name);
        // Every fault must give the same result whether it arrives byte by byte or all at once.
        for (size_t Step : {size_t(1), size_t(100000)}) {
            TTLS_ContentLayer C(false);
            Client(C);
            TSecret Hello, Data, Response;
            C.Connect(Hello);
            Feed(C, K.Wire, Data, Response, Step);
            EXPECT_FALSE(C.Active);
            // Only the low byte of the alert code goes on the wire. Codes above 0xFF carry more in
            // their high bits, so the full code is compared only for those.
            EXPECT_EQ(C.LastAlertCode & 0xFF, K.Alert & 0xFF);
            if (K.Alert > 0xFF) {
                EXPECT_EQ(C.LastAlertCode, K.Alert);
            }
            // The client's last output must be a fatal alert carrying that low byte.
            EXPECT_EQ(LastAlert(Response), std::make_pair(int(alFatal), int(K.Alert & 0xFF)));
            EXPECT_TRUE(Data.empty());
        }
    }
}

TEST(Connection, PeerAlertsAndStalls) {
    TTLS_ContentLayer C(false);
    Client(C);
    TSecret Hello, Data, Response;
    // A layer constructed with true refuses Connect with -1.
    EXPECT_EQ(TTLS_ContentLayer(true).Connect(Hello), -1);
    C.Connect(Hello);
    // A warning leaves the connection open; a peer that stops mid-record
    // leaves it waiting; a fatal alert ends it.
    const TSecret Warn = Rec(ctAlert, {1, 46});
    C.Decode(Warn.data(), int32_t(Warn.size()), Data, Response);
    EXPECT_TRUE(C.Active);
    // A warning records its code in LastAlertCode but leaves the connection active.
    EXPECT_EQ(C.LastAlertCode, 46);
    // The record header declares 40 bytes but only 2 follow. Decode consumes nothing and keeps
    // waiting.
    const TSecret Half = {ctHandshake, 3, 1, 0, 40, 2, 0};
    EXPECT_EQ(C.Decode(Half.data(), int32_t(Half.size()), Data, Response), 0);
    EXPECT_TRUE(C.Active);
    TTLS_ContentLayer D(false);
    Client(D);
    D.Connect(Hello);
    bool Seen = false;
    // The callback reports both the level and the code of the peer's alert.
    D.OnIncomingAlert = [&](TTLS_ContentLayer&, bool& Fatal, int32_t Code) { Seen = Fatal && Code == 40; };
    const TSecret Fatal = Rec(ctAlert, {2, 40});
    D.Decode(Fatal.data(), int32_t(Fatal.size()), Data, Response);
    EXPECT_FALSE(D.Active);
    EXPECT_TRUE(Seen);
    // The client answers a peer's fatal alert with no output of its own.
    EXPECT_TRUE(Response.empty());
}

// The master secret of a session kept in the key ring is found by the
// connection that resumes that session, and by no other: a connection
// offering another session falls back to a full handshake.
TEST(Connection, ResumedSessionFindsItsMasterSecretInTheKeyRing) {
    TCxPrivateKeyRingComponent Ring;
    // The lookup fails when the ring lacks the id, and the client then gets no master secret to
    // resume with.
    auto FromRing = [&](const std::string& Id, TSecret& M) {
        std::string Secret;
        int32_t Index = -1;
        if (!Ring.FindTLSMasterSecret(Id, Secret, Index)) return false;
        M.assign(Secret.begin(), Secret.end());
        return true;
    };
    // A full handshake; its session goes into the ring beside another one.
    TSecret Hello, Data, Response;
    TMiniServer Full({0, 0x2F});
    TTLS_ContentLayer C(false);
    FullHandshake(C, Full);
    ASSERT_TRUE(C.HandshakeComplete());
    const std::string Master(reinterpret_cast<const char*>(C.SecurityParams().MasterSecret), 48);
    ASSERT_EQ(Ring.AddMasterSecret(std::string(32, 'T'), std::string(48, 'x')), 0);
    // The assertions expect AddMasterSecret to return the entry's index, so the second entry gets
    // 1.
    ASSERT_EQ(Ring.AddMasterSecret(C.SessionID, Master), 1);

    struct Case { const char* Name; std::string Sid; bool Resumes; } Cases[] = {
        {"the ring's session", C.SessionID, true},
        {"a session the ring lacks", std::string(32, 'U'), false},
    };
    for (const Case& K : Cases) {
        SCOPED_TRACE(K.Name);
        TMiniServer Again({0, 0x2F});
        std::memcpy(Again.SessionMaster, Master.data(), 48);
        // Server and client share the id in both cases. When the ring lacks it, the expected
        // Resumed == false means the client must not have offered that id in its hello.
        Again.SessionID = K.Sid;
        TTLS_ContentLayer R(false);
        Client(R);
        R.SessionID = K.Sid;
        R.OnResumeSession = FromRing;
        Hello.clear(), Response.clear();
        R.Connect(Hello);
        const TSecret Answer = Again.Hello(Hello);
        EXPECT_EQ(Again.Resumed, K.Resumes);
        R.Decode(Answer.data(), int32_t(Answer.size()), Data, Response);
        ASSERT_TRUE(R.Active) << R.LastAlertCode;
        if (!K.Resumes) {
            // Without resumption, the full handshake goes on: the client's key exchange and
            // Finished, then the server's change_cipher_spec and Finished.
            const TSecret Done = Again.Finish(Response);
            Response.clear();
            R.Decode(Done.data(), int32_t(Done.size()), Data, Response);
        } else {
            // Here the server only checks the client's Finished, as in the earlier resumption
            // test.
            Again.Finish(Response);
        }
        EXPECT_TRUE(R.HandshakeComplete());
        EXPECT_TRUE(Again.ClientFinishedOk);
    }
}
