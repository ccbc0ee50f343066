// The engine's client against its own server, in one process: every suite of
// the catalogue (standard table, the private range by bulk cipher, SSL 3.0),
// full and resumed; the server's choices of version, suite and compression;
// the faults a client can provoke and the alerts that end them.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "ServerTestKit.h"
#include "tls/TlsAlerts.h"
#include "tls/TlsCipherSuites.h"
#include "tls/TlsServerHandshake.h"

using namespace tls;
using namespace servertest;

namespace {

// Every suite of the standard table that carries data, and from the private
// range one per bulk cipher (the key exchange, signature and MAC rotating)
// with the three Helix suites.
TCipherSuites Catalogue() {
    TCipherSuites All;
    for (int Lo = 0; Lo < 256; ++Lo) {
        uint8_t Bulk, Mac, Kx, Sig;
        if (DecodeStandardCipherSuite(0, uint8_t(Lo), Bulk, Mac, Kx, Sig) && Bulk != bcNull) All.push_back({0, uint8_t(Lo)});
    }
    for (int Q = 0; Q < 14; ++Q) {
        const int X = 9 * Q + 3 * (Q % 3) + (Q / 3) % 3;
        All.push_back({0xFF, uint8_t(2 * X + (Q & 1))});
    }
    for (uint8_t Lo : {0xFC, 0xFD, 0xFE}) All.push_back({0xFF, Lo});
    return All;
}

std::string Name(TCipherSuite S) { return CipherSuiteName(S.Hi, S.Lo); }

struct TPair {
    TServerKit& Kit;
    TTLS_ContentLayer Client{false}, Server{true};
    TPair(TServerKit& K, TCipherSuite Suite, uint8_t Minor = verTls10) : Kit(K) {
        Client.CipherSuites = {Suite};
        Client.OfferedVersionMinor = Minor;
        Client.CheckCertificateUsage = false;  // stand-in certificates
        Client.CertificateKeyReader = Kit.Reader();
        Kit.Configure(Server, Catalogue());
    }
    void Resume(const std::string& Id, const TSecret& Master) {
        Client.SessionID = Id;
        Client.OnResumeSession = [Id, Master](const std::string& Asked, TSecret& M) {
            if (Asked != Id) return false;
            M = Master;
            return true;
        };
    }
};

// A full handshake, data both ways, then a handshake resuming its session.
void FullAndResumed(TServerKit& Kit, TCipherSuite Suite, uint8_t Minor) {
    SCOPED_TRACE(Name(Suite) + (Minor == verSsl30 ? " SSL 3.0" : " TLS 1.0"));
    TPair Full(Kit, Suite, Minor);
    ASSERT_TRUE(Pump(Full.Client, Full.Server)) << "client " << Full.Client.LastAlertCode << " server "
                                                << Full.Server.LastAlertCode;
    EXPECT_EQ(Full.Server.RecordLayer().VersionMinor, Minor);
    EXPECT_EQ(MasterOf(Full.Client), MasterOf(Full.Server));
    EXPECT_EQ(Carry(Full.Client, Full.Server, "ping"), "ping");
    EXPECT_EQ(Carry(Full.Server, Full.Client, std::string(20000, 'p')), std::string(20000, 'p'));
    ASSERT_EQ(Full.Server.SessionID.size(), 32u);
    ASSERT_EQ(Full.Client.SessionID, Full.Server.SessionID);
    Kit.Remember(Full.Server);

    TPair Again(Kit, Suite, Minor);
    Again.Resume(Full.Client.SessionID, MasterOf(Full.Client));
    ASSERT_TRUE(Pump(Again.Client, Again.Server)) << "client " << Again.Client.LastAlertCode << " server "
                                                  << Again.Server.LastAlertCode;
    EXPECT_EQ(Again.Server.SessionID, Full.Server.SessionID);
    EXPECT_EQ(MasterOf(Again.Server), MasterOf(Full.Server));
    EXPECT_EQ(Carry(Again.Client, Again.Server, "again"), "again");
}

// Our client encrypts to no temporary RSA key under 1024 bits: the server's
// side of the 512-bit export suites runs with a 1024-bit key in its place.
const TRsaKey& Rsa1024Temporary() {
    static TRsaKey K(1024);
    return K;
}
void LongTemporaryRsaKey(TServerKit& Kit) {
    Kit.Credentials->EphemeralKey = [Inner = Kit.Credentials->EphemeralKey](const std::string& Id,
                                                                            TTLSPrivateKey& Key) {
        if (Id != "RSA key 512") return Inner(Id, Key);
        Rsa1024Temporary().Private(Key);
        return true;
    };
}

}  // namespace

TEST(ServerInProcess, EveryCatalogueSuiteFullAndResumed) {
    TServerKit Kit;
    LongTemporaryRsaKey(Kit);
    for (TCipherSuite Suite : Catalogue()) FullAndResumed(Kit, Suite, verTls10);
}

TEST(ServerInProcess, EverySsl30SuiteFullAndResumed) {
    TServerKit Kit;
    LongTemporaryRsaKey(Kit);
    for (TCipherSuite Suite : Catalogue())
        if (Suite.Hi == 0 && Suite.Lo < 0x1C) FullAndResumed(Kit, Suite, verSsl30);
}

// The export RSA suite sends a ServerKeyExchange with the 512-bit temporary
// key when the certificate's key is longer (which the client refuses); the
// 1024-bit export suite uses the 1024-bit certificate key as it is.
TEST(ServerInProcess, ExportRsaTakesTheTemporaryKeyOnlyWhenTheCertificateKeyIsLonger) {
    TServerKit Kit;
    // The key is asked for once to see that the suite can be served, once to use it.
    {
        TPair P(Kit, {0, 0x03});
        EXPECT_FALSE(Pump(P.Client, P.Server));
        EXPECT_EQ(Kit.EphemeralAsked, 2);
        EXPECT_EQ(P.Client.LastAlertCode, alClientRSAKeyTooSmall);
    }
    {
        TPair P(Kit, {0, 0x64});
        ASSERT_TRUE(Pump(P.Client, P.Server));
        EXPECT_EQ(Kit.EphemeralAsked, 2);
    }
    // Without the temporary key the server cannot serve the suite.
    Kit.Credentials->EphemeralKey = nullptr;
    TPair P(Kit, {0, 0x03});
    EXPECT_FALSE(Pump(P.Client, P.Server));
    EXPECT_EQ(P.Server.LastAlertCode, alServerNoKeyExchangeKey);
}

// A server that signs a temporary RSA key under 1024 bits is refused before
// the client encrypts anything to it (a 512-bit modulus is factored in
// hours), with its own alert text; a key of 1024 bits, as the EXPORT1024
// suites have it for certificate keys above 1024 bits, is taken.
TEST(ServerInProcess, TheClientRefusesATemporaryRsaKeyUnder1024Bits) {
    const TRsaKey Cert2048(2048), Temporary1023(1023);
    struct TRow {
        const char* Name;
        TCipherSuite Suite;
        uint8_t Minor;
        bool LongCertificate;       // a 2048-bit certificate key, else the kit's 1024-bit one
        const TRsaKey& Temporary;   // what the server signs
        int32_t ClientAlert;        // -1: the handshake completes
    } Rows[] = {
        {"EXP-RC4-MD5, 512 bits", {0, 0x03}, verTls10, false, Rsa512(), alClientRSAKeyTooSmall},
        {"EXP-DES-CBC-SHA, 512 bits, SSL 3.0", {0, 0x08}, verSsl30, false, Rsa512(), alClientRSAKeyTooSmall},
        {"EXP-RC4-MD5, 1023 bits", {0, 0x03}, verTls10, false, Temporary1023, alClientRSAKeyTooSmall},
        {"EXP-RC4-MD5, 1024 bits", {0, 0x03}, verTls10, false, Rsa1024Temporary(), -1},
        {"EXP1024-DES-CBC-SHA, 1024 bits", {0, 0x62}, verTls10, true, Rsa1024Temporary(), -1},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        TServerKit Kit;
        if (R.LongCertificate) {
            auto Key = std::make_shared<TTLSPrivateKey>();
            Cert2048.Private(*Key);
            Kit.Credentials->Set(scRSA, {"long-cert"}, Key);
        }
        int Asked = 0;
        Kit.Credentials->EphemeralKey = [&](const std::string& Id, TTLSPrivateKey& Key) {
            if (Id != (R.LongCertificate ? "RSA key 1024" : "RSA key 512")) return false;
            ++Asked;
            R.Temporary.Private(Key);
            return true;
        };
        TPair P(Kit, R.Suite, R.Minor);
        P.Client.CertificateKeyReader = [&, Inner = Kit.Reader()](const std::string& Der, TTLSPublicKey& Key) {
            if (Der != "long-cert") return Inner(Der, Key);
            Cert2048.Public(Key);
            return true;
        };
        TSecret FromClient;
        const bool Done = Pump(P.Client, P.Server, nullptr, &FromClient);
        EXPECT_EQ(Asked, 2) << "the server took its temporary key";
        if (R.ClientAlert < 0) {
            EXPECT_TRUE(Done) << P.Client.LastAlertCode;
            EXPECT_EQ(Carry(P.Client, P.Server, "export"), "export");
            continue;
        }
        EXPECT_FALSE(Done);
        EXPECT_EQ(P.Client.LastAlertCode, R.ClientAlert);
        EXPECT_EQ(PlainHandshakeTypes(FromClient), std::vector<uint8_t>{htClientHello}) << "nothing encrypted to it";
        EXPECT_FALSE(P.Server.HandshakeComplete());
        EXPECT_NE(AlertDescriptionText(R.ClientAlert).find("temporary RSA key has fewer than\r\n1024 bits"),
                  std::string::npos);
    }
}

TEST(ServerInProcess, MissingCredentialIsHandshakeFailure) {
    TServerKit Kit;
    Kit.Credentials->Set(scDSA, {}, nullptr);
    TPair P(Kit, {0, 0x32});
    EXPECT_FALSE(Pump(P.Client, P.Server));
    EXPECT_EQ(P.Server.LastAlertCode, alServerNoCertificate);
    EXPECT_EQ(P.Client.LastAlertCode, alHandshakeFailure);
}

TEST(ServerInProcess, SessionIdsAreRandomAndUnknownIdsStartAFullHandshake) {
    TServerKit Kit;
    std::set<std::string> Seen;
    for (int i = 0; i < 4; ++i) {
        TPair P(Kit, {0, 0x2F});
        ASSERT_TRUE(Pump(P.Client, P.Server));
        EXPECT_EQ(P.Server.SessionID.size(), 32u);
        Seen.insert(P.Server.SessionID);
    }
    EXPECT_EQ(Seen.size(), 4u);  // within the same second, four different ids
    // An id the server does not know: a new session, not the offered one.
    TPair P(Kit, {0, 0x2F});
    P.Resume(std::string(32, 'u'), TSecret(48, 7));
    ASSERT_TRUE(Pump(P.Client, P.Server));
    EXPECT_NE(P.Server.SessionID, std::string(32, 'u'));
}

// ------------------------------------------------------------ raw clients

namespace {

TSecret Rec(uint8_t Type, const TSecret& Fragment, uint8_t Minor = verTls10) {
    TSecret R{Type, 3, Minor, uint8_t(Fragment.size() >> 8), uint8_t(Fragment.size())};
    R.insert(R.end(), Fragment.begin(), Fragment.end());
    return R;
}

TSecret Hello(const TCipherSuites& Suites, uint8_t Minor = verTls10, TCompressionMethods Methods = {0}) {
    TInternalClientHello H;
    H.VersionMinor = Minor;
    for (int i = 0; i < 32; ++i) H.Random[i] = uint8_t(i);
    H.CipherSuites = Suites;
    H.CompressionMethods = Methods;
    return EncodeClientHello(H);
}

struct TAnswer {
    TSecret Wire;
    std::vector<TSecret> Records;  // fragments of the plaintext records
    std::vector<uint8_t> Types;
};

TAnswer Send(TTLS_ContentLayer& Server, const TSecret& Wire, size_t Step = 1 << 20) {
    TAnswer A;
    TSecret Data;
    for (size_t Pos = 0; Pos < Wire.size(); Pos += Step)
        Server.Decode(Wire.data() + Pos, int32_t(std::min(Step, Wire.size() - Pos)), Data, A.Wire);
    for (size_t Pos = 0; Pos + 5 <= A.Wire.size();) {
        const size_t L = size_t(A.Wire[Pos + 3] << 8 | A.Wire[Pos + 4]);
        A.Types.push_back(A.Wire[Pos]);
        A.Records.emplace_back(A.Wire.begin() + long(Pos + 5), A.Wire.begin() + long(std::min(A.Wire.size(), Pos + 5 + L)));
        Pos += 5 + L;
    }
    return A;
}

// The ServerHello in an answer: version, suite, compression.
TInternalClientHello ServerHelloOf(const TAnswer& A) {
    TInternalClientHello H;
    EXPECT_FALSE(A.Records.empty());
    if (A.Records.empty() || A.Types[0] != ctHandshake) return H;
    const TSecret& R = A.Records[0];
    EXPECT_EQ(R[0], htServerHello);
    const int32_t L = int32_t(R[1] << 16 | R[2] << 8 | R[3]);
    EXPECT_EQ(DecodeServerHello(R.data() + 4, L, H), alNone);
    return H;
}

int LastAlertOf(const TAnswer& A) {
    if (A.Types.empty() || A.Types.back() != ctAlert || A.Records.back().size() != 2) return -1;
    EXPECT_EQ(A.Records.back()[0], alFatal);
    return A.Records.back()[1];
}

}  // namespace

TEST(ServerChoices, VersionSuiteAndCompression) {
    TServerKit Kit;
    struct TCase {
        const char* Name;
        TSecret Hello;
        uint8_t Minor;
        TCipherSuite Suite;
    } const Cases[] = {
        {"3.2 is answered with 3.1", Hello({{0, 0x2F}}, 2), verTls10, {0, 0x2F}},
        {"exactly 3.0 is answered with 3.0", Hello({{0, 0x0A}}, verSsl30), verSsl30, {0, 0x0A}},
        {"the client's order wins", Hello({{0, 0x35}, {0, 0x2F}, {0, 0x0A}}), verTls10, {0, 0x35}},
        {"suites the server does not accept are passed over", Hello({{0x12, 0x34}, {0, 0x0A}}), verTls10, {0, 0x0A}},
        {"SSL 3.0 passes over suites it does not know", Hello({{0, 0x2F}, {0, 0x05}}, verSsl30), verSsl30, {0, 0x05}},
        {"compression [1, 0] without an event gets 0", Hello({{0, 0x2F}}, verTls10, {1, 0}), verTls10, {0, 0x2F}},
    };
    for (const TCase& K : Cases) {
        SCOPED_TRACE(K.Name);
        TTLS_ContentLayer S(true);
        Kit.Configure(S, {{0, 0x0A}, {0, 0x05}, {0, 0x2F}, {0, 0x35}});
        const TInternalClientHello H = ServerHelloOf(Send(S, Rec(ctHandshake, K.Hello)));
        EXPECT_TRUE(S.Active) << S.LastAlertCode;
        EXPECT_EQ(H.VersionMinor, K.Minor);
        ASSERT_EQ(H.CipherSuites.size(), 1u);
        EXPECT_EQ(H.CipherSuites[0].Hi, K.Suite.Hi);
        EXPECT_EQ(H.CipherSuites[0].Lo, K.Suite.Lo);
        EXPECT_EQ(H.CompressionMethods, TCompressionMethods{0});
        EXPECT_EQ(H.SessionID.Length, 32);
    }
    // A compression event may choose only among the client's methods.
    TTLS_ContentLayer S(true);
    Kit.Configure(S, {{0, 0x2F}});
    S.OnSelectCompression = [](const TCompressionMethods&) { return uint8_t(7); };
    Send(S, Rec(ctHandshake, Hello({{0, 0x2F}}, verTls10, {1, 0})));
    EXPECT_EQ(S.LastAlertCode, alServerCompression);
}

// The first ClientHello may come in a record of any 3.x version (clients
// put 3.1 to 3.3 there), whole or one byte at a time; later records must
// carry 3.0 or 3.1 until the version is fixed, and 4.x never passes.
TEST(ServerChoices, FirstHelloRecordOfAny3xVersion) {
    TServerKit Kit;
    struct TCase {
        uint8_t RecordMinor, HelloMinor, Answer;
    } const Cases[] = {{3, 3, verTls10}, {2, 2, verTls10}, {3, 1, verTls10}, {0xFF, 3, verTls10}, {0, 0, verSsl30}};
    for (const TCase& K : Cases) {
        for (size_t Step : {size_t(1), size_t(1) << 20}) {
            SCOPED_TRACE(testing::Message() << "record 3." << int(K.RecordMinor) << " step " << Step);
            TTLS_ContentLayer S(true);
            Kit.Configure(S, {{0, 0x0A}, {0, 0x2F}});
            const TInternalClientHello H = ServerHelloOf(Send(S, Rec(ctHandshake, Hello({{0, 0x0A}}, K.HelloMinor), K.RecordMinor), Step));
            EXPECT_TRUE(S.Active) << S.LastAlertCode;
            EXPECT_EQ(H.VersionMinor, K.Answer);
        }
    }
    {
        // A hello split over two records: the second may carry 3.3 as well.
        TTLS_ContentLayer S(true);
        Kit.Configure(S, {{0, 0x2F}});
        const TSecret H = Hello({{0, 0x2F}});
        const TSecret A(H.begin(), H.begin() + 10), B(H.begin() + 10, H.end());
        TSecret Wire = Rec(ctHandshake, A, 3);
        const TSecret Second = Rec(ctHandshake, B, 3);
        Wire.insert(Wire.end(), Second.begin(), Second.end());
        const TInternalClientHello Sh = ServerHelloOf(Send(S, Wire));
        EXPECT_TRUE(S.Active) << S.LastAlertCode;
        EXPECT_EQ(Sh.VersionMinor, verTls10);
    }
    {
        // After the hello the record version is 3.0 or 3.1 again.
        TTLS_ContentLayer S(true);
        Kit.Configure(S, {{0, 0x2F}});
        Send(S, Rec(ctHandshake, Hello({{0, 0x2F}}), 3));
        ASSERT_TRUE(S.Active);
        const TAnswer A = Send(S, Rec(ctHandshake, {16, 0, 0, 2, 0, 0}, 3));
        EXPECT_FALSE(S.Active);
        EXPECT_EQ(LastAlertOf(A), alProtocolVersion);
    }
    {
        // Major version 4 is refused even for the first hello.
        TTLS_ContentLayer S(true);
        Kit.Configure(S, {{0, 0x2F}});
        TSecret R = Rec(ctHandshake, Hello({{0, 0x2F}}));
        R[1] = 4;
        EXPECT_EQ(LastAlertOf(Send(S, R)), alProtocolVersion);
    }
}

TEST(ServerChoices, Ssl2FormatHelloStartsAFullHandshake) {
    TServerKit Kit;
    TTLS_ContentLayer S(true);
    Kit.Configure(S, {{0, 0x2F}});
    // Version 3.1, suites 0x00002F and an SSL 2.0 one, no session id, a 16-byte challenge.
    TSecret V2 = {0x80, 0, 1, 3, 1, 0, 6, 0, 0, 0, 16, 0, 0, 0x2F, 0x07, 0x00, 0xC0};
    for (int i = 0; i < 16; ++i) V2.push_back(uint8_t(i));
    V2[1] = uint8_t(V2.size() - 2);
    const TAnswer A = Send(S, V2);
    const TInternalClientHello H = ServerHelloOf(A);
    EXPECT_TRUE(S.Active);
    EXPECT_EQ(H.CipherSuites[0].Lo, 0x2F);
}

// Hostile clients: each ends with one fatal alert, never a crash.
TEST(ServerChoices, HostileClientsEndWithTheRightAlert) {
    TServerKit Kit;
    TSecret OddSuites = Hello({{0, 0x2F}});
    {
        // Lengthen the suite list by one byte (a trailing 0x0A) and fix the lengths.
        const size_t At = 4 + 2 + 32 + 1;  // header, version, random, session id length 0
        OddSuites[At + 1] = 3;
        OddSuites.insert(OddSuites.begin() + long(At + 4), 0x0A);
        const size_t L = OddSuites.size() - 4;
        OddSuites[1] = uint8_t(L >> 16), OddSuites[2] = uint8_t(L >> 8), OddSuites[3] = uint8_t(L);
    }
    TSecret Big = {htClientHello, 0x03, 0x00, 0x00};  // 192 KiB announced
    TSecret Flood;
    for (int i = 0; i < 50; ++i) {
        const TSecret R = Rec(ctHandshake, Hello({{0, 0x2F}}));
        Flood.insert(Flood.end(), R.begin(), R.end());
    }
    auto Cat = [](TSecret A, const TSecret& B) {
        A.insert(A.end(), B.begin(), B.end());
        return A;
    };
    struct TCase {
        const char* Name;
        TSecret Wire;
        int Alert;
    } const Cases[] = {
        {"suites list of odd length", Rec(ctHandshake, OddSuites), alIllegalParameter},
        {"compression list without null", Rec(ctHandshake, Hello({{0, 0x2F}}, verTls10, {1})), alHandshakeFailure},
        {"no common suite", Rec(ctHandshake, Hello({{0, 0x99}})), alHandshakeFailure},
        {"SSL 3.0 offering only AES", Rec(ctHandshake, Hello({{0, 0x2F}}, verSsl30)), alHandshakeFailure},
        {"oversized ClientHello", Rec(ctHandshake, Big), alDecodeError},
        {"handshake flood", Flood, alUnexpectedMessage},
        {"change cipher spec after the hello", Cat(Rec(ctHandshake, Hello({{0, 0x2F}})), Rec(ctChangeCipherSpec, {1})),
         alUnexpectedMessage},
        {"change cipher spec first", Rec(ctChangeCipherSpec, {1}), alUnexpectedMessage},
        {"finished before key exchange", Cat(Rec(ctHandshake, Hello({{0, 0x2F}})), Rec(ctHandshake, {20, 0, 0, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})),
         alUnexpectedMessage},
        {"server message from a client", Rec(ctHandshake, {htServerHelloDone, 0, 0, 0}), alUnexpectedMessage},
        {"application data before the handshake", Rec(ctApplicationData, {1}), alUnexpectedMessage},
        {"hello with a major version below 3", Rec(ctHandshake, {1, 0, 0, 2, 2, 0}), alIllegalParameter},
    };
    for (const TCase& K : Cases) {
        SCOPED_TRACE(K.Name);
        for (size_t Step : {size_t(1), size_t(1) << 20}) {
            TTLS_ContentLayer S(true);
            Kit.Configure(S, {{0, 0x2F}, {0, 0x0A}});
            const TAnswer A = Send(S, K.Wire, Step);
            EXPECT_FALSE(S.Active);
            EXPECT_EQ(LastAlertOf(A), K.Alert);
            EXPECT_EQ(std::count(A.Types.begin(), A.Types.end(), uint8_t(ctAlert)), 1);
        }
    }
}

// A bad premaster (undecryptable), a premaster with the wrong version, bad
// CBC padding and a bad MAC on the client's Finished: the server sends nothing
// before the Finished record and then the same single alert for all.
TEST(ServerChoices, BadPremasterVersionPaddingAndMacLookAlike) {
    TServerKit Kit;
    auto Run = [&](const std::function<void(std::vector<TSecret>&)>& Spoil) {
        TTLS_ContentLayer Client(false), Server(true);
        Client.CipherSuites = {{0, 0x2F}};
        Client.CheckCertificateUsage = false;
        Client.CertificateKeyReader = Kit.Reader();
        Kit.Configure(Server, {{0, 0x2F}});
        TSecret Wire, Data, Answer, Flight;
        Client.Connect(Wire);
        Server.Decode(Wire.data(), int32_t(Wire.size()), Data, Answer);
        Client.Decode(Answer.data(), int32_t(Answer.size()), Data, Flight);
        // The client's flight as records: key exchange, ChangeCipherSpec, Finished.
        std::vector<TSecret> Records;
        for (size_t Pos = 0; Pos < Flight.size();) {
            const size_t L = size_t(Flight[Pos + 3] << 8 | Flight[Pos + 4]);
            Records.emplace_back(Flight.begin() + long(Pos), Flight.begin() + long(Pos + 5 + L));
            Pos += 5 + L;
        }
        EXPECT_EQ(Records.size(), 3u);
        Spoil(Records);
        TSecret Out;
        for (size_t i = 0; i + 1 < Records.size(); ++i) Server.Decode(Records[i].data(), int32_t(Records[i].size()), Data, Out);
        EXPECT_TRUE(Out.empty());
        EXPECT_TRUE(Server.Active);
        Server.Decode(Records.back().data(), int32_t(Records.back().size()), Data, Out);
        EXPECT_FALSE(Server.Active);
        return Out;
    };
    // A premaster of the right form but another version, encrypted to the server's key.
    auto WithVersion = [&](std::vector<TSecret>& R) {
        uint8_t Premaster[48] = {3, 0};
        std::vector<uint8_t> Cipher(128);
        RSA_public_encrypt(48, Premaster, Cipher.data(), Rsa1024().R, RSA_PKCS1_PADDING);
        std::copy(Cipher.begin(), Cipher.end(), R[0].end() - 128);
    };
    const TSecret BadPremaster = Run([](std::vector<TSecret>& R) { R[0][20] ^= 0x40; });
    const TSecret BadVersion = Run(WithVersion);
    const TSecret BadPadding = Run([](std::vector<TSecret>& R) { R[2].back() ^= 0x01; });
    const TSecret BadMac = Run([](std::vector<TSecret>& R) { R[2][5] ^= 0x01; });
    ASSERT_EQ(BadPremaster.size(), 7u);
    EXPECT_EQ(BadPremaster[5], alFatal);
    EXPECT_EQ(BadPremaster[6], alBadRecordMac);
    EXPECT_EQ(BadVersion, BadPremaster);
    EXPECT_EQ(BadPadding, BadPremaster);
    EXPECT_EQ(BadMac, BadPremaster);
}

// A ClientHello on a finished connection is declined with a warning.
TEST(ServerChoices, RenegotiationDeclined) {
    TServerKit Kit;
    TPair P(Kit, {0, 0x2F});
    ASSERT_TRUE(Pump(P.Client, P.Server));
    TSecret Wire, Data, Out;
    // The client's hello, protected under the current keys.
    TSecret Msg = Hello({{0, 0x2F}});
    P.Client.RecordLayer().RecordLayerWriteAll(Msg.data(), int32_t(Msg.size()), rkHandshake, Wire);
    P.Server.Decode(Wire.data(), int32_t(Wire.size()), Data, Out);
    EXPECT_TRUE(P.Server.Active);
    EXPECT_EQ(P.Server.LastAlertCode, alNoRenegotiation);
    EXPECT_EQ(Carry(P.Client, P.Server, "still"), "still");
}

// ------------------------------------------------------------ client certificates

namespace {

// A client written out message by message, so that its certificate and
// CertificateVerify can be whatever a case needs.
struct TScriptedClient {
    TServerKit& Kit;
    TTLS_ContentLayer& Server;
    TTLS_RecordLayer Layer{false};
    THandshakeTranscript T;
    SecurityParameters P;
    TSecret Answer;
    TCipherSuite Suite;

    // The server accepts only Suite (an AES-128 suite with SHA-1) and asks
    // for a client certificate, requiring one when Required.
    TScriptedClient(TServerKit& K, TTLS_ContentLayer& S, TCipherSuite Suite, bool Required)
        : Kit(K), Server(S), Suite(Suite) {
        P.BulkCipher = bcAES128;
        P.MacAlgorithm = macSHA1;
        P.Entity = 1;
        Kit.Configure(S, {Suite});
        S.CertificateKeyReader = Kit.Reader();
        S.RequestClientCertificate = true;
        S.RequireClientCertificate = Required;
        S.CANames = {std::string("\x30\x00", 2)};
    }
    void Send(const TSecret& Wire) {
        TSecret Data;
        Answer.clear();
        Server.Decode(Wire.data(), int32_t(Wire.size()), Data, Answer);
    }
    TSecret Message(const TSecret& M) {
        T.Messages.push_back(M);
        TSecret Wire;
        Layer.RecordLayerWriteAll(M.data(), int32_t(M.size()), rkHandshake, Wire);
        return Wire;
    }
    // Hello and the server's flight (recorded).
    void Start() {
        TInternalClientHello H;
        for (int i = 0; i < 32; ++i) H.Random[i] = uint8_t(i * 7);
        std::memcpy(P.ClientRandom, H.Random, 32);
        H.CipherSuites = {Suite};
        H.CompressionMethods = {0};
        Send(Message(EncodeClientHello(H)));
        THandshakeAssembler Asm;
        for (size_t Pos = 0; Pos + 5 <= Answer.size();) {
            const int32_t L = Answer[Pos + 3] << 8 | Answer[Pos + 4];
            Asm.Feed(Answer.data() + Pos + 5, L);
            Pos += size_t(5 + L);
        }
        TSecret M;
        while (Asm.Next(M)) {
            if (M[0] == htServerHello) std::memcpy(P.ServerRandom, M.data() + 6, 32);
            T.Messages.push_back(M);
        }
    }
    TSecret KeyExchange() {
        TTLSPublicKey Key;
        Rsa1024().Public(Key);
        TSecret Cke;
        EXPECT_EQ(ClientKeyExchange(Key, P, verTls10, Cke), alNone);
        return Message(Cke);
    }
    TSecret Verify(const TRsaKey& By) {
        TTLSPrivateKey Key;
        By.Private(Key);
        TSecret Cv;
        EXPECT_EQ(SignCertificateVerify(Key, P, T, verTls10, Cv), alNone);
        return Message(Cv);
    }
    TSecret ChangeAndFinish() {
        TSecret Wire;
        Layer.Pending() = P;
        Layer.SetPendingReady(true);
        const uint8_t One = 1;
        int32_t Alert = alNone;
        Layer.RecordLayerWrite(&One, 1, rkChangeCipherSpec, Alert, Wire);
        const TSecret Fin = TlsFinished(P, T, true);
        Layer.RecordLayerWriteAll(Fin.data(), int32_t(Fin.size()), rkHandshake, Wire);
        return Wire;
    }
};

TSecret Join(std::initializer_list<TSecret> Parts) {
    TSecret R;
    for (const TSecret& P : Parts) R.insert(R.end(), P.begin(), P.end());
    return R;
}

}  // namespace

TEST(ServerClientCertificates, CertificateVerifyDecidesAndRequirementsHold) {
    enum TStep { Proven, OtherKey, NoVerify, NoCertificate, EmptyList, CertificateNobodyKnows };
    struct TCase {
        const char* Name;
        TStep Step;
        bool Required;
        int Alert;  // -1: completes
    } const Cases[] = {
        {"proven by CertificateVerify", Proven, true, -1},
        {"signed by another key", OtherKey, false, alDecryptError},
        {"certificate without CertificateVerify", NoVerify, false, alUnexpectedMessage},
        {"required, no Certificate message", NoCertificate, true, alHandshakeFailure},
        {"required, empty list", EmptyList, true, alBadCertificate},
        {"requested, empty list", EmptyList, false, -1},
        {"certificate whose key cannot be read", CertificateNobodyKnows, false, alBadCertificate},
    };
    for (const TCase& K : Cases) {
        SCOPED_TRACE(K.Name);
        TServerKit Kit;
        TTLS_ContentLayer S(true);
        TScriptedClient C(Kit, S, {0, 0x2F}, K.Required);
        C.Start();
        ASSERT_TRUE(S.Active);
        ASSERT_EQ(C.T.Messages.size(), 5u);  // hello, ServerHello, Certificate, CertificateRequest, done
        TSecret Wire;
        switch (K.Step) {
            case Proven:
            case OtherKey:
            case NoVerify:
                Wire = Join({C.Message(EncodeCertificateList({"rsa-cert"})), C.KeyExchange()});
                if (K.Step != NoVerify) Wire = Join({Wire, C.Verify(K.Step == Proven ? Rsa1024() : Rsa512())});
                break;
            case NoCertificate: Wire = C.KeyExchange(); break;
            case EmptyList: Wire = Join({C.Message(EncodeCertificateList({})), C.KeyExchange()}); break;
            case CertificateNobodyKnows:
                Wire = Join({C.Message(EncodeCertificateList({"unknown"})), C.KeyExchange()});
                break;
        }
        Wire = Join({Wire, C.ChangeAndFinish()});
        C.Send(Wire);
        if (K.Alert < 0) {
            EXPECT_TRUE(S.HandshakeComplete()) << S.LastAlertCode;
            EXPECT_EQ(S.ClientCertificates, K.Step == Proven ? std::vector<std::string>{"rsa-cert"}
                                                             : std::vector<std::string>{});
        } else {
            EXPECT_FALSE(S.Active);
            EXPECT_EQ(S.LastAlertCode & 0xFF, K.Alert);
        }
    }
}

// A fixed-DH client certificate: its key takes part in the exchange, the
// ClientKeyExchange is empty and no CertificateVerify follows.
TEST(ServerClientCertificates, FixedDhClientCertificateCompletesTheExchange) {
    TServerKit Kit;
    TTLS_ContentLayer S(true);
    TScriptedClient C(Kit, S, {0, 0x31}, true);
    S.CheckCertificateUsage = false;  // the stand-in certificate
    C.Start();
    ASSERT_TRUE(S.Active) << S.LastAlertCode;
    TTLSPrivateKey Own;
    TTLSPublicKey ServerKey;
    Dsa().Private(Own);
    Dsa().Public(ServerKey);
    TSecret Cke;
    ASSERT_EQ(ClientStaticKeyExchange(Own, ServerKey, C.P, verTls10, Cke), alNone);
    EXPECT_EQ(Cke.size(), 6u);
    C.Send(Join({C.Message(EncodeCertificateList({"dh-cert"})), C.Message(Cke), C.ChangeAndFinish()}));
    EXPECT_TRUE(S.HandshakeComplete()) << S.LastAlertCode;
    EXPECT_EQ(S.ClientCertificates, std::vector<std::string>{"dh-cert"});
}

// An empty ClientKeyExchange in a fixed-ECDH suite: the certificate's key
// is the client's value only when the certificate allows key agreement and
// the key lies on the curve of the server's key; otherwise the server refuses
// with one alert instead of agreeing on a point of another curve, or on none.
TEST(ServerClientCertificates, EmptyExchangeValueNeedsAFittingCertificate) {
    const TFixedClientCertificates& Made = FixedClientCertificates();
    struct TCase {
        const char* Name;
        bool SendCertificate;
        const TFixedClientCertificate* Cert;  // nullptr: an empty list
        bool Completes;
    } const Cases[] = {
        {"EC key on the server's curve", true, &Made.EcAgree, true},
        {"EC key on another curve", true, &Made.EcOtherCurve, false},
        {"certificate without keyAgreement", true, &Made.EcSignOnly, false},
        {"no Certificate message", false, nullptr, false},
        {"empty certificate list", true, nullptr, false},
    };
    for (const TCase& K : Cases) {
        SCOPED_TRACE(K.Name);
        TServerKit Kit;
        TTLS_ContentLayer S(true);
        TScriptedClient C(Kit, S, {0, 0x4B}, false);
        C.Start();
        ASSERT_TRUE(S.Active) << S.LastAlertCode;
        TSecret Wire;
        if (K.SendCertificate)
            Wire = C.Message(EncodeCertificateList(K.Cert ? std::vector<std::string>{K.Cert->Der}
                                                          : std::vector<std::string>{}));
        TSecret Cke = EncodeVector8(htClientKeyExchange, nullptr, 0);
        if (K.Completes) {
            TTLSPrivateKey Own;
            TTLSPublicKey ServerKey;
            K.Cert->Private(Own);
            ASSERT_TRUE(Kit.Reader()("ec-cert", ServerKey));
            ASSERT_EQ(ClientStaticKeyExchange(Own, ServerKey, C.P, verTls10, Cke), alNone);
        }
        C.Send(Join({Wire, C.Message(Cke), C.ChangeAndFinish()}));
        if (K.Completes) {
            EXPECT_TRUE(S.HandshakeComplete()) << S.LastAlertCode;
        } else {
            EXPECT_FALSE(S.Active);
            EXPECT_EQ(S.LastAlertCode, alServerKeyExchangeFailed);
        }
    }
}

// A new server whose ephemeral keys are still being made, or that lacks the
// certificate of a suite, passes over the suites it cannot serve yet and takes
// the client's next one; with none it can serve, the handshake fails as before.
TEST(ServerInProcess, SuitesThatCannotBeServedYetArePassedOver) {
    TServerKit Kit;
    auto Stored = Kit.Credentials->EphemeralKey;
    Kit.Credentials->EphemeralKey = [](const std::string&, TTLSPrivateKey&) { return false; };
    const TCipherSuite DheRsa{0, 0x33}, DssOnly{0, 0x32}, Rsa{0, 0x2F};
    Kit.Credentials->Set(scDSA, {}, nullptr);
    struct TCase {
        TCipherSuites Offered;
        bool Served;
        uint8_t SuiteLo;
    } const Cases[] = {
        {{DheRsa, Rsa}, true, 0x2F},
        {{DssOnly, DheRsa, Rsa}, true, 0x2F},
        {{DheRsa}, false, 0},
        {{DssOnly}, false, 0},
    };
    for (const TCase& K : Cases) {
        SCOPED_TRACE(Name(K.Offered.front()) + " first of " + std::to_string(K.Offered.size()));
        TPair P(Kit, K.Offered.front());
        P.Client.CipherSuites = K.Offered;
        const bool Ok = Pump(P.Client, P.Server);
        EXPECT_EQ(Ok, K.Served) << "server alert " << P.Server.LastAlertCode;
        if (Ok) {
            EXPECT_EQ(P.Server.SessionParams().SuiteLo, K.SuiteLo);
        } else {
            EXPECT_NE(P.Server.LastAlertCode, alNone);
        }
    }
    // Once the key is there, the client's first choice is served again.
    Kit.Credentials->EphemeralKey = Stored;
    Kit.Credentials->DHKeySize = 1024;
    Kit.Credentials->DHQSize = 160;
    TPair P(Kit, DheRsa);
    P.Client.CipherSuites = {DheRsa, Rsa};
    ASSERT_TRUE(Pump(P.Client, P.Server)) << P.Server.LastAlertCode;
    EXPECT_EQ(P.Server.SessionParams().SuiteLo, 0x33);
}
