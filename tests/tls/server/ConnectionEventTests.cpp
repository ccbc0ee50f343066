// The connection's events (keys switched, released, record compression), the
// server's request for a new handshake, the role switch of a server told to
// say hello, and the internal server passing the security component's
// events on.
#include <gtest/gtest.h>

#include <algorithm>

#include "ServerTestKit.h"
#include "tls/TlsAlerts.h"
#include "tls/TlsInternalServer.h"

using namespace tls;
using namespace servertest;

namespace {

constexpr TCipherSuite kAes128Sha{0, 0x2F};

// A client of the stand-in certificates.
void MakeClient(TServerKit& Kit, TTLS_ContentLayer& C) {
    C.CipherSuites = {kAes128Sha};
    C.CheckCertificateUsage = false;
    C.CertificateKeyReader = Kit.Reader();
}

// Moves the bytes each side writes to the other, starting with ToB for B,
// until neither has more to say; true when both finished their handshakes.
bool Exchange(TTLS_ContentLayer& A, TTLS_ContentLayer& B, TSecret ToB) {
    TSecret ToA, Data;
    for (int Round = 0; Round < 16 && (!ToA.empty() || !ToB.empty()); ++Round) {
        TSecret Out;
        if (!ToB.empty()) B.Decode(ToB.data(), int32_t(ToB.size()), Data, Out);
        ToB.clear();
        ToA.insert(ToA.end(), Out.begin(), Out.end());
        Out.clear();
        if (!ToA.empty()) A.Decode(ToA.data(), int32_t(ToA.size()), Data, Out);
        ToA.clear();
        ToB = Out;
    }
    return A.HandshakeComplete() && B.HandshakeComplete();
}

// A stand-in compression: the bytes reversed behind a marker byte.
bool Pack(const uint8_t* In, int32_t Count, TSecret& Out) {
    Out.assign(1, 0xC5);
    Out.insert(Out.end(), std::reverse_iterator(In + Count), std::reverse_iterator(In));
    return true;
}
bool Unpack(const uint8_t* In, int32_t Count, TSecret& Out) {
    if (Count < 1 || In[0] != 0xC5) return false;
    Out.assign(std::reverse_iterator(In + Count), std::reverse_iterator(In + 1));
    return true;
}

}  // namespace

TEST(ConnectionEvents, KeysSwitchedOnceAndReleaseFiresOnce) {
    TServerKit Kit;
    auto Client = std::make_unique<TTLS_ContentLayer>(false);
    TTLS_ContentLayer Server(true);
    MakeClient(Kit, *Client);
    Kit.Configure(Server, {kAes128Sha});
    int ClientSwitches = 0, ServerSwitches = 0, Releases = 0;
    bool EncryptedWhenTold = false;
    Client->OnChangeCipherSpec = [&](TTLS_ContentLayer& C) {
        ++ClientSwitches;
        EncryptedWhenTold = C.Encrypted();
    };
    Server.OnChangeCipherSpec = [&](TTLS_ContentLayer&) { ++ServerSwitches; };
    Client->OnRelease = [&](TTLS_ContentLayer&) { ++Releases; };
    ASSERT_TRUE(Pump(*Client, Server));
    EXPECT_EQ(ClientSwitches, 1);
    EXPECT_EQ(ServerSwitches, 1);
    EXPECT_TRUE(EncryptedWhenTold) << "told only when both directions run the new keys";
    EXPECT_EQ(Carry(*Client, Server, "data"), "data");
    EXPECT_EQ(Releases, 0);
    Client.reset();
    EXPECT_EQ(Releases, 1);
}

// A compression method chosen by the server runs through the hooks both ways;
// a side without them ends the connection with internal_error, and bytes
// that do not decompress with decompression_failure.
TEST(ConnectionEvents, RecordCompressionRunsThroughTheHooks) {
    struct TRow {
        const char* Name;
        bool ClientHooks, ServerHooks, ServerUnpacks;
        bool Completes;
        int32_t ServerAlert;  // the low byte of what the server last sent or got
    } Rows[] = {
        {"both sides", true, true, true, true, 0},
        {"server without hooks", true, false, false, false, alInternalError},
        {"server cannot decompress", true, true, false, false, alDecompressionFailure},
    };
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        TServerKit Kit;
        TTLS_ContentLayer Client(false), Server(true);
        MakeClient(Kit, Client);
        Client.CompressionMethods = {1, 0};
        Kit.Configure(Server, {kAes128Sha});
        Server.OnSelectCompression = [](const TCompressionMethods& Offered) {
            return std::find(Offered.begin(), Offered.end(), 1) != Offered.end() ? uint8_t(1) : uint8_t(0);
        };
        int Packed = 0, Unpacked = 0;
        const auto Hook = [](int& Count, auto Run) {
            return [&Count, Run](TTLS_ContentLayer&, const uint8_t* In, int32_t N, TSecret& Out) {
                ++Count;
                return Run(In, N, Out);
            };
        };
        if (R.ClientHooks) {
            Client.OnCompress = Hook(Packed, Pack);
            Client.OnDecompress = Hook(Unpacked, Unpack);
        }
        if (R.ServerHooks) {
            Server.OnCompress = Hook(Packed, Pack);
            Server.OnDecompress = Hook(Unpacked, R.ServerUnpacks ? Unpack : +[](const uint8_t*, int32_t, TSecret&) {
                return false;
            });
        }
        EXPECT_EQ(Pump(Client, Server), R.Completes);
        if (!R.Completes) {
            EXPECT_FALSE(Server.Active);
            EXPECT_EQ(Server.LastAlertCode & 0xFF, R.ServerAlert);
            continue;
        }
        EXPECT_EQ(Server.SecurityParams().CompressionMethod, 1);
        EXPECT_EQ(Carry(Client, Server, "to the server"), "to the server");
        EXPECT_EQ(Carry(Server, Client, "to the client"), "to the client");
        // Both Finished messages and the two data records.
        EXPECT_EQ(Packed, 4);
        EXPECT_EQ(Unpacked, 4);
    }
}

// Accept on a server writes a HelloRequest (in the clear before any
// handshake); the program's own client declines a new handshake on a
// finished connection with a warning and goes on. A client has no Accept.
TEST(ServerHelloRequest, AcceptAsksAndOurClientDeclines) {
    TServerKit Kit;
    TTLS_ContentLayer Client(false), Server(true);
    MakeClient(Kit, Client);
    Kit.Configure(Server, {kAes128Sha});
    TSecret Out;
    EXPECT_EQ(Client.Accept(Out), -1);
    EXPECT_TRUE(Out.empty());
    EXPECT_EQ(Server.Accept(Out), 9);
    EXPECT_EQ(Out, (TSecret{ctHandshake, 3, 1, 0, 4, 0, 0, 0, 0}));

    ASSERT_TRUE(Pump(Client, Server));
    Out.clear();
    EXPECT_GT(Server.Accept(Out), 9) << "protected under the session's keys";
    TSecret Data, Answer;
    Client.Decode(Out.data(), int32_t(Out.size()), Data, Answer);
    EXPECT_EQ(Client.LastAlertCode, alNoRenegotiation);
    EXPECT_TRUE(Client.Active);
    Data.clear(), Out.clear();
    Server.Decode(Answer.data(), int32_t(Answer.size()), Data, Out);
    EXPECT_TRUE(Server.Active);
    EXPECT_EQ(Carry(Client, Server, "still"), "still");
}

// A server connection allowed dual sockets that is told to say hello before
// its first handshake becomes the client of the connection; without the
// option, or once encrypted, the HelloRequest is an unexpected message.
TEST(DualSockets, AServerToldToSayHelloBecomesTheClient) {
    for (bool Allowed : {true, false}) {
        SCOPED_TRACE(Allowed ? "allowed" : "not allowed");
        TServerKit Kit;
        TTLS_ContentLayer Switching(true), Peer(true);
        MakeClient(Kit, Switching);
        Switching.AllowDualSockets = Allowed;
        Kit.Configure(Peer, {kAes128Sha});
        TSecret Hello, Data, Out;
        Peer.Accept(Hello);
        Switching.Decode(Hello.data(), int32_t(Hello.size()), Data, Out);
        if (!Allowed) {
            EXPECT_FALSE(Switching.Active);
            EXPECT_EQ(Switching.LastAlertCode, alUnexpectedMessage);
            continue;
        }
        ASSERT_FALSE(Out.empty());
        EXPECT_EQ(Out[5], htClientHello);
        EXPECT_FALSE(Switching.IsServer());
        ASSERT_TRUE(Exchange(Switching, Peer, Out));
        EXPECT_EQ(Carry(Switching, Peer, "from the switched side"), "from the switched side");

        // Encrypted now: no second switch, and no second handshake.
        Out.clear();
        Peer.Accept(Out);
        TSecret Answer;
        Switching.Decode(Out.data(), int32_t(Out.size()), Data, Answer);
        EXPECT_FALSE(Switching.IsServer());
        EXPECT_EQ(Switching.LastAlertCode, alNoRenegotiation);
    }
}

// The internal server passes the security component's events on, with the
// component as sender; without a handler of its own nothing is asked.
TEST(InternalServerEvents, SecurityComponentEventsArePassedOn) {
    TSimpleTLSInternalServer S;
    TCorvexII& C = S.CorvexII();
    TTLS_ContentLayer Connection(false);
    TSecret Out;
    const uint8_t In[3] = {1, 2, 3};
    EXPECT_FALSE(C.OnTLSCompress(&C, &Connection, In, 3, Out));
    bool Allow = true;
    C.OnTLSRenegotiate(&C, &Connection, "id", Allow);
    EXPECT_TRUE(Allow);

    std::vector<std::string> Seen;
    S.OnTLSChangeCipherSpec = [&](void* Sender, TTLS_ContentLayer* L) {
        Seen.push_back(std::string("keys ") + (Sender == &C && L == &Connection ? "ok" : "wrong"));
    };
    S.OnTLSCompress = [&](void*, TTLS_ContentLayer*, const uint8_t* I, int32_t N, TSecret& O) {
        Seen.push_back("compress " + std::to_string(N));
        return Pack(I, N, O);
    };
    S.OnTLSDecompress = [&](void*, TTLS_ContentLayer*, const uint8_t* I, int32_t N, TSecret& O) {
        Seen.push_back("decompress " + std::to_string(N));
        return Unpack(I, N, O);
    };
    S.OnTLSRenegotiate = [&](void*, TTLS_ContentLayer*, const std::string& Id, bool& A) {
        Seen.push_back("resume " + Id);
        A = false;
    };
    C.OnTLSChangeCipherSpec(&C, &Connection);
    EXPECT_TRUE(C.OnTLSCompress(&C, &Connection, In, 3, Out));
    TSecret Back;
    EXPECT_TRUE(C.OnTLSDecompress(&C, &Connection, Out.data(), int32_t(Out.size()), Back));
    EXPECT_EQ(Back, TSecret(In, In + 3));
    C.OnTLSRenegotiate(&C, &Connection, "id", Allow);
    EXPECT_FALSE(Allow);
    EXPECT_EQ(Seen, (std::vector<std::string>{"keys ok", "compress 3", "decompress 4", "resume id"}));
}

// The security component's option reaches the server connections it makes:
// the first bytes a new connection key gets may be the peer's HelloRequest.
// (Copying options from the internal server leaves this one as it is.)
TEST(DualSockets, TheOptionReachesTheServerConnections) {
    for (bool Allowed : {true, false}) {
        SCOPED_TRACE(Allowed ? "allowed" : "not allowed");
        TSimpleTLSInternalServer S;
        S.OnTLSOutgoingAlert = [](void*, TTLS_ContentLayer*, bool&, int32_t) {};
        S.SetClientOrServer(cosServerSide);
        S.CorvexII().TLSOptions().SetAllowDualSockets(Allowed);
        S.UpdateTLSOptions();
        const uint8_t HelloRequest[] = {ctHandshake, 3, 1, 0, 4, 0, 0, 0, 0};
        TSecret Response, Data;
        int32_t Alert = 0;
        S.TLSDecodeData(7, HelloRequest, int32_t(sizeof HelloRequest), Alert, Response, Data);
        ASSERT_GT(Response.size(), 5u);
        EXPECT_EQ(Response[0], Allowed ? ctHandshake : ctAlert);
        if (Allowed) {
            EXPECT_EQ(Response[5], htClientHello);
        }
    }
}
