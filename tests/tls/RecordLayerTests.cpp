// The record layer of a connection: two layers (client and server) talking to
// each other through ChangeCipherSpec, fragmentation, the checks before a
// record is passed on.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "crypto/RandomHook.h"
#include "tls/TlsAlerts.h"
#include "tls/TlsCipherSuites.h"
#include "tls/TlsRecordLayer.h"

using namespace tls;
using Bytes = std::vector<uint8_t>;

namespace {

// Fills (Bits + 7) / 8 bytes from a Mersenne Twister seeded with 7, so 128 bits give 16 bytes and
// 1 bit still gives one whole byte. The generator is static, so its stream carries on across calls
// and across tests in one run.
void TestRandom(void* Buf, int32_t Bits) {
    static std::mt19937 Gen(7);
    auto* P = static_cast<uint8_t*>(Buf);
    for (int32_t i = 0; i < (Bits + 7) / 8; ++i) P[i] = uint8_t(Gen());
}

// Data is every byte any sink received, in order; Sizes keeps the length of each sink call, which
// shows where the layer cut records (40000 bytes arrive as 16384, 16384, 7232).
struct Collected {
    Bytes Data;
    std::vector<int32_t> Sizes;
};

// One lambda serves all four sinks, so every content type lands in the same Collected. It captures
// C by reference, so C must outlive the returned sinks, and it returns N to report every byte as
// taken.
TRecordSinks SinksInto(Collected& C) {
    TRecordSink S = [&C](const uint8_t* D, int32_t N) {
        C.Data.insert(C.Data.end(), D, D + N);
        C.Sizes.push_back(N);
        return N;
    };
    return {S, S, S, S};
}

// Reads every record of Wire, Step bytes per call; returns the last alert.
int32_t ReadAll(TTLS_RecordLayer& L, const TSecret& Wire, Collected& C, int32_t Step, std::vector<int32_t>* Kinds = nullptr) {
    TRecordSinks Sinks = SinksInto(C);
    size_t Pos = 0;
    // Each call offers at most Step bytes from Pos. The layer reports in Used how many it
    // consumed, and only those are skipped, so a partly read record is offered again together with
    // the next bytes.
    while (Pos < Wire.size()) {
        int32_t Used = 0, Kind = rkNone, Alert = alNone;
        const int32_t Count = int32_t(std::min<size_t>(size_t(Step), Wire.size() - Pos));
        L.RecordLayerRead(Wire.data() + Pos, Count, Used, Kind, Alert, Sinks);
        Pos += size_t(Used);
        // An alert (any code of zero or more) ends the read and is returned; the kinds collected
        // so far stay in Kinds.
        if (Alert >= 0) return Alert;
        if (Kind != rkNone && Kinds) Kinds->push_back(Kind);
        // Nothing consumed means the layer cannot progress on these bytes, so the loop stops
        // rather than spin.
        if (Used == 0) break;
    }
    return alNone;
}

// Both ends of a test get the same master secret, randoms and algorithms, so the keys each side
// derives from them agree. SetPendingReady(true) is what lets ActivateCipherState succeed; without
// it the switch is refused with unexpected_message, as a test below shows.
void Prepare(TTLS_RecordLayer& L, uint8_t Bulk, uint8_t Mac, uint8_t Minor) {
    L.VersionMinor = Minor;
    SecurityParameters& P = L.Pending();
    for (int i = 0; i < 48; ++i) P.MasterSecret[i] = uint8_t(i * 3);
    for (int i = 0; i < 32; ++i) P.ClientRandom[i] = uint8_t(i), P.ServerRandom[i] = uint8_t(100 + i);
    P.BulkCipher = Bulk;
    P.MacAlgorithm = Mac;
    L.SetPendingReady(true);
}

// Every test routes crypto::RandomHook through TestRandom and restores the previous hook in
// TearDown, so random bytes drawn by the layer are repeatable.
class RecordLayer : public ::testing::Test {
protected:
    void SetUp() override {
        Saved = crypto::RandomHook;
        crypto::RandomHook = TestRandom;
    }
    void TearDown() override { crypto::RandomHook = Saved; }
    crypto::TRandomHook Saved = nullptr;
};

}  // namespace

TEST_F(RecordLayer, BothSidesSwitchAtChangeCipherSpecAndCarryDataEachWay) {
    // Block ciphers, stream ciphers with MD5 or SHA-1, SSL 3.0 and TLS 1.0, a counter mode with
    // SHA-256, and Helix each run the same exchange.
    struct Case { uint8_t Bulk, Mac, Minor; } Cases[] = {
        {bcAES128, macSHA1, verTls10}, {bc3DES, macSHA1, verSsl30}, {bcRC4_128, macMD5, verTls10},
        {bcRC4_40, macMD5, verSsl30}, {bcAES256CTR, macSHA256, verTls10}, {bcHelix, macSHA1, verTls10},
    };
    for (const Case& K : Cases) {
        SCOPED_TRACE(int(K.Bulk));
        TTLS_RecordLayer Client(false), Server(true);
        Prepare(Client, K.Bulk, K.Mac, K.Minor);
        Prepare(Server, K.Bulk, K.Mac, K.Minor);
        const uint8_t Ccs = 1;
        TSecret Wire;
        int32_t Alert = alNone;
        // Writing the one-byte ChangeCipherSpec record switches the client's write side, so the
        // handshake record written next is already protected.
        Client.RecordLayerWrite(&Ccs, 1, rkChangeCipherSpec, Alert, Wire);
        ASSERT_EQ(Alert, alNone);
        // A Finished-shaped handshake message: type 20, a 3-byte length of 12, then 12 body bytes.
        const Bytes Msg = {20, 0, 0, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        ASSERT_EQ(Client.RecordLayerWriteAll(Msg.data(), int32_t(Msg.size()), rkHandshake, Wire), alNone);

        Collected Got;
        std::vector<int32_t> Kinds;
        TRecordSinks Sinks = SinksInto(Got);
        // The change cipher spec comes first; the server switches its read side.
        Sinks.ChangeCipherSpec = [&](const uint8_t*, int32_t N) {
            EXPECT_EQ(Server.ActivateCipherState(true), alNone);
            return N;
        };
        size_t Pos = 0;
        // Each call is offered all remaining bytes but takes one record, giving one Kind per call.
        while (Pos < Wire.size()) {
            int32_t Used = 0, Kind = rkNone, A = alNone;
            Server.RecordLayerRead(Wire.data() + Pos, int32_t(Wire.size() - Pos), Used, Kind, A, Sinks);
            ASSERT_EQ(A, alNone);
            Kinds.push_back(Kind);
            Pos += size_t(Used);
        }
        EXPECT_EQ(Kinds, (std::vector<int32_t>{rkChangeCipherSpec, rkHandshake}));
        EXPECT_EQ(Got.Data, Msg);
        // Only the read side switched; the server's write side waits for its own ChangeCipherSpec.
        EXPECT_TRUE(Server.ReadProtected());
        EXPECT_FALSE(Server.WriteProtected());

        // The server's direction switches from the saved key block.
        TSecret Back;
        Server.RecordLayerWrite(&Ccs, 1, rkChangeCipherSpec, Alert, Back);
        ASSERT_EQ(Alert, alNone);
        const Bytes Data(1000, 0x5A);
        ASSERT_EQ(Server.RecordLayerWriteAll(Data.data(), 1000, rkApplicationData, Back), alNone);
        Collected FromServer;
        int32_t Used = 0, Kind = rkNone;
        TRecordSinks CSinks = SinksInto(FromServer);
        // One read takes only the server's ChangeCipherSpec record. The client switches its read
        // side before the protected data behind it is fed to ReadAll one byte at a time.
        Client.RecordLayerRead(Back.data(), int32_t(Back.size()), Used, Kind, Alert, CSinks);
        ASSERT_EQ(Kind, rkChangeCipherSpec);
        ASSERT_EQ(Client.ActivateCipherState(true), alNone);
        EXPECT_EQ(ReadAll(Client, TSecret(Back.begin() + Used, Back.end()), FromServer, 1), alNone);
        // FromServer also holds the ChangeCipherSpec body byte from the first read, hence the skip
        // of one byte.
        EXPECT_EQ(Bytes(FromServer.Data.begin() + 1, FromServer.Data.end()), Data);
    }
}

TEST_F(RecordLayer, OutgoingDataIsCutIntoRecordsOfAtMostTwoToTheFourteen) {
    TTLS_RecordLayer Client(false), Server(true);
    const Bytes Data(40000, 0x11);
    TSecret Wire;
    ASSERT_EQ(Client.RecordLayerWriteAll(Data.data(), int32_t(Data.size()), rkHandshake, Wire), alNone);
    Collected Got;
    EXPECT_EQ(ReadAll(Server, Wire, Got, 4096), alNone);
    // 40000 = 16384 + 16384 + 7232: full records of 2^14, then the rest. No cipher state is set,
    // so each record body is the plaintext.
    EXPECT_EQ(Got.Sizes, (std::vector<int32_t>{16384, 16384, 7232}));
    EXPECT_EQ(Got.Data, Data);
}

// Without Prepare there is no pending state, so neither activating nor writing a ChangeCipherSpec
// may switch, and the write side stays plaintext.
TEST_F(RecordLayer, ChangeCipherSpecBeforeTheMasterSecretIsRefused) {
    TTLS_RecordLayer Client(false);
    EXPECT_EQ(Client.ActivateCipherState(true), alUnexpectedMessage);
    const uint8_t Ccs = 1;
    TSecret Wire;
    int32_t Alert = alNone;
    Client.RecordLayerWrite(&Ccs, 1, rkChangeCipherSpec, Alert, Wire);
    EXPECT_EQ(Alert, alUnexpectedMessage);
    EXPECT_FALSE(Client.WriteProtected());
}

TEST_F(RecordLayer, ReceivedRecordsAreCheckedBeforeTheyArePassedOn) {
    // Reading one byte at a time shows each header is judged as soon as it is complete. 0x4801 is
    // 18433, one over 2^14 + 2048. The TLS 1.0 case gets a protected read state first, after which
    // a 3.0 header is refused.
    struct Case { const char* Name; Bytes Wire; bool Protected; int32_t Alert; } Cases[] = {
        {"plaintext application data", {23, 3, 1, 0, 1, 'x'}, false, alUnexpectedMessage},
        {"unknown content type", {24, 3, 1, 0, 1, 'x'}, false, alDecodeError},
        {"SSL 3.0 before the switch", {22, 3, 0, 0, 1, 'x'}, false, alNone},
        {"SSL 3.0 after a TLS 1.0 switch", {22, 3, 0, 0, 32}, true, alProtocolVersion},
        {"foreign major version", {22, 2, 1, 0, 1, 'x'}, false, alProtocolVersion},
        {"fragment above 2^14 + 2048", {22, 3, 1, 0x48, 0x01}, false, alRecordOverflow},
    };
    for (const Case& K : Cases) {
        SCOPED_TRACE(K.Name);
        TTLS_RecordLayer Server(true);
        if (K.Protected) {
            Prepare(Server, bcAES128, macSHA1, verTls10);
            ASSERT_EQ(Server.ActivateCipherState(true), alNone);
        }
        Collected Got;
        EXPECT_EQ(ReadAll(Server, TSecret(K.Wire.begin(), K.Wire.end()), Got, 1), K.Alert);
        // Where an alert is expected, no byte may have reached a sink.
        if (K.Alert >= 0) {
            EXPECT_TRUE(Got.Data.empty());
        }
    }
    // A record of the largest allowed size is read whole.
    TTLS_RecordLayer Server(true);
    // 0x4800 = 18432 = 2^14 + 2048, the largest allowed fragment. Fed in 7000-byte pieces, it
    // still reaches the sink as a single 18432-byte chunk.
    TSecret Big(5 + 18432, 0);
    Big[0] = 22, Big[1] = 3, Big[2] = 1, Big[3] = 0x48, Big[4] = 0x00;
    Collected Got;
    EXPECT_EQ(ReadAll(Server, Big, Got, 7000), alNone);
    EXPECT_EQ(Got.Sizes, std::vector<int32_t>{18432});
}

TEST_F(RecordLayer, TamperedProtectedRecordIsBadRecordMac) {
    TTLS_RecordLayer Client(false), Server(true);
    Prepare(Client, bcAES128, macSHA1, verTls10);
    Prepare(Server, bcAES128, macSHA1, verTls10);
    ASSERT_EQ(Server.ActivateCipherState(true), alNone);
    TSecret Wire;
    int32_t Alert = alNone;
    const uint8_t Ccs = 1;
    // The client's ChangeCipherSpec record is dropped: the server's read side was switched
    // directly, so only the protected data record is fed.
    Client.RecordLayerWrite(&Ccs, 1, rkChangeCipherSpec, Alert, Wire);
    Wire.clear();
    const Bytes Data(50, 7);
    Client.RecordLayerWrite(Data.data(), 50, rkApplicationData, Alert, Wire);
    // One bit flipped inside the ciphertext must surface as bad_record_mac, with nothing
    // delivered.
    Wire[Wire.size() - 20] ^= 1;
    Collected Got;
    EXPECT_EQ(ReadAll(Server, Wire, Got, 1000), alBadRecordMac);
    EXPECT_TRUE(Got.Data.empty());
}

TEST_F(RecordLayer, Ssl2HelloIsPassedOnOnlyOnTheFirstServerRead) {
    // An SSL 2.0 style header: top bit of the first byte set and a length of 5, so seven bytes in
    // all.
    const Bytes Hello = {0x80, 0x05, 1, 3, 1, 0, 0};
    TTLS_RecordLayer Server(true);
    Collected Got;
    TRecordSinks Sinks = SinksInto(Got);
    int32_t Used = 0, Kind = rkHandshake, Alert = alNone;
    // The first three bytes leave the message incomplete, so there is no alert yet.
    Server.RecordLayerRead(Hello.data(), 3, Used, Kind, Alert, Sinks);
    EXPECT_EQ(Alert, alNone);
    Kind = rkHandshake;
    Server.RecordLayerRead(Hello.data() + 3, 4, Used, Kind, Alert, Sinks);
    // Once the message is complete, all of it, header included, goes to a sink, and alSsl2Hello
    // tells the caller what it was; Kind is left at rkHandshake.
    EXPECT_EQ(Alert, alSsl2Hello);
    EXPECT_EQ(Kind, rkHandshake);
    EXPECT_EQ(Got.Data, Hello);
    // Later reads take the same bytes as a record header.
    Kind = rkNone;
    // On a later read the same bytes parse as a record of type 0x80 and version 5.1, hence
    // protocol_version.
    Server.RecordLayerRead(Hello.data(), 7, Used, Kind, Alert, Sinks);
    EXPECT_EQ(Alert, alProtocolVersion);
}
