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
// component as sender; without a handler of its own nothing is asked (and no
// compression is chosen).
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
    EXPECT_EQ(C.OnTLSSelectCompression(&C, &Connection, {1, 0}), 0);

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
    S.OnTLSSelectCompression = [&](void*, TTLS_ContentLayer*, const TCompressionMethods& Offered) {
        Seen.push_back("select of " + std::to_string(Offered.size()));
        return Offered.back();
    };
    C.OnTLSRenegotiate(&C, &Connection, "id", Allow);
    EXPECT_FALSE(Allow);
    EXPECT_EQ(C.OnTLSSelectCompression(&C, &Connection, {0, 1, 2}), 2);
    EXPECT_EQ(Seen,
              (std::vector<std::string>{"keys ok", "compress 3", "decompress 4", "resume id", "select of 3"}));
}

// A server connection made by the security component runs the method its
// internal server's event picks from what the client offered; the client
// follows it, both sides' hooks see every protected record and the data
// arrives as sent. Without the event the connection runs no compression.
TEST(InternalServerEvents, TheServersEventPicksTheCompressionOfItsConnections) {
    struct TRow {
        const char* Name;
        bool Event;
        uint8_t Method;  // expected on both sides
    } Rows[] = {{"the event picks method 1", true, 1}, {"no event", false, 0}};
    for (const TRow& R : Rows) {
        SCOPED_TRACE(R.Name);
        TServerKit Kit;
        TSimpleTLSInternalServer S;
        TCorvexII& C = S.CorvexII();
        C.ServerCredentials = Kit.Credentials;
        C.TLSOptions().SetRequestClientCertificate(false);
        C.TLSOptions().SetRequireClientCertificate(false);
        std::vector<int32_t> Alerts;
        S.OnTLSOutgoingAlert = [&](void*, TTLS_ContentLayer*, bool&, int32_t Code) { Alerts.push_back(Code); };
        S.OnTLSIncomingAlert = S.OnTLSOutgoingAlert;
        constexpr uint32_t Key = 11;
        TTLS_ContentLayer* Asked = nullptr;
        TCompressionMethods Offered;
        if (R.Event)
            S.OnTLSSelectCompression = [&](void* Sender, TTLS_ContentLayer* L, const TCompressionMethods& M) {
                EXPECT_EQ(Sender, &C);
                Asked = L;
                Offered = M;
                return uint8_t(1);
            };
        int ServerPacked = 0, ServerUnpacked = 0, ClientPacked = 0, ClientUnpacked = 0;
        S.OnTLSCompress = [&](void*, TTLS_ContentLayer*, const uint8_t* In, int32_t N, TSecret& Out) {
            ++ServerPacked;
            return Pack(In, N, Out);
        };
        S.OnTLSDecompress = [&](void*, TTLS_ContentLayer*, const uint8_t* In, int32_t N, TSecret& Out) {
            ++ServerUnpacked;
            return Unpack(In, N, Out);
        };
        TTLS_ContentLayer Client(false);
        MakeClient(Kit, Client);
        Client.CompressionMethods = {1, 0};
        Client.OnCompress = [&](TTLS_ContentLayer&, const uint8_t* In, int32_t N, TSecret& Out) {
            ++ClientPacked;
            return Pack(In, N, Out);
        };
        Client.OnDecompress = [&](TTLS_ContentLayer&, const uint8_t* In, int32_t N, TSecret& Out) {
            ++ClientUnpacked;
            return Unpack(In, N, Out);
        };

        TSecret ToServer, Data;
        Client.Connect(ToServer);
        for (int Round = 0; Round < 8 && !ToServer.empty(); ++Round) {
            TSecret ToClient, Out;
            int32_t Alert = -1;
            S.TLSDecodeData(Key, ToServer.data(), int32_t(ToServer.size()), Alert, ToClient, Data);
            ToServer.clear();
            if (!ToClient.empty()) Client.Decode(ToClient.data(), int32_t(ToClient.size()), Data, ToServer);
        }
        ASSERT_TRUE(Client.HandshakeComplete()) << Client.LastAlertCode;
        EXPECT_TRUE(Alerts.empty());
        TTLS_ContentLayer* Server = nullptr;
        ASSERT_EQ(C.FindTLSClient(Key, Server), 0);
        ASSERT_TRUE(Server->HandshakeComplete());
        EXPECT_EQ(Server->SecurityParams().CompressionMethod, R.Method);
        EXPECT_EQ(Client.SecurityParams().CompressionMethod, R.Method);
        if (R.Event) {
            EXPECT_EQ(Asked, Server);
            EXPECT_EQ(Offered, (TCompressionMethods{1, 0}));
        }

        // Application data both ways through the component.
        const std::string Up = "to the server", Down = "to the client";
        TSecret Wire, Received, Answer;
        Client.Encode(reinterpret_cast<const uint8_t*>(Up.data()), int32_t(Up.size()), Wire);
        int32_t Alert = -1;
        S.TLSDecodeData(Key, Wire.data(), int32_t(Wire.size()), Alert, Answer, Received);
        EXPECT_EQ(std::string(Received.begin(), Received.end()), Up);
        Wire.clear(), Received.clear();
        S.TLSEncodeData(Key, reinterpret_cast<const uint8_t*>(Down.data()), int32_t(Down.size()), Alert, Wire);
        Client.Decode(Wire.data(), int32_t(Wire.size()), Received, Answer);
        EXPECT_EQ(std::string(Received.begin(), Received.end()), Down);
        // With compression each side packs its Finished and one data record
        // and unpacks the other's.
        const int Expected = R.Method == 0 ? 0 : 2;
        EXPECT_EQ(ServerPacked, Expected);
        EXPECT_EQ(ServerUnpacked, Expected);
        EXPECT_EQ(ClientPacked, Expected);
        EXPECT_EQ(ClientUnpacked, Expected);
    }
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
