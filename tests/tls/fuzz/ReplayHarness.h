// A handshake between the engine's own client and server, replayed in
// process with fixed randoms and keys, whose later messages the input
// changes before the side under test reads them. Plaintext messages are
// changed as they stand; an encrypted Finished is decrypted with the
// sender's keys, changed and encrypted again, so a change reaches the check
// of Finished (and of CertificateVerify) instead of the record's MAC.
//
// Input: byte 0 the set-up (bits 0-1 the suite, bit 2 SSL 3.0, bit 3 a
// client certificate asked for and sent, bits 4-7 the size of the pieces the
// reader gets), byte 1 which message is changed, byte 2 how (0 xor, 1 cut,
// 2 insert, 3 overwrite), byte 3 where; the rest are the bytes of the change.
// An input of fewer than four bytes replays the handshake unchanged.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pubkey/MpIF.h"
#include "tests/tls/fuzz/FuzzStartup.h"
#include "tls/TlsLayer.h"
#include "tls/TlsServerCredentials.h"

namespace tlsfuzz {

// The RSA keys of the server certificate "leaf" and the client certificate
// "client", made once.
struct TReplayKeys {
    std::shared_ptr<tls::TServerCredentials> Credentials = std::make_shared<tls::TServerCredentials>();
    pubkey::TIFPublicKey ServerPublic, ClientPublic;
    pubkey::TIFPrivateKey ClientPrivate;
    TReplayKeys() {
        auto Key = std::make_shared<tls::TTLSPrivateKey>();
        Key->Family = tls::kfIF;
        pubkey::IFGenerateKey(512, 1, false, true, ServerPublic, Key->RSA);
        Credentials->Set(tls::scRSA, {"leaf"}, Key);
        pubkey::IFGenerateKey(512, 1, false, true, ClientPublic, ClientPrivate);
    }
    ~TReplayKeys() {
        pubkey::IFDeallocPublicKey(ServerPublic);
        pubkey::IFDeallocPublicKey(ClientPublic);
    }
    bool Read(const std::string& Der, tls::TTLSPublicKey& Key) const {
        const pubkey::TIFPublicKey* P = Der == "leaf" ? &ServerPublic : Der == "client" ? &ClientPublic : nullptr;
        if (!P) return false;
        Key.Family = tls::kfIF;
        pubkey::IFDeallocPublicKey(Key.RSA);
        Key.RSA.PType = P->PType;
        Key.RSA.N = mpint::MPCopy(P->N);
        Key.RSA.E = mpint::MPCopy(P->E);
        return true;
    }
};

// One received record: its type, version and fragment.
struct TRecordPiece {
    uint8_t Type = 0, Major = 3, Minor = 1;
    tls::TSecret Fragment;
};

inline std::vector<TRecordPiece> SplitRecords(const tls::TSecret& Wire) {
    std::vector<TRecordPiece> Out;
    for (size_t Pos = 0; Pos + 5 <= Wire.size();) {
        const size_t L = size_t(Wire[Pos + 3]) << 8 | Wire[Pos + 4];
        if (Pos + 5 + L > Wire.size()) break;
        Out.push_back({Wire[Pos], Wire[Pos + 1], Wire[Pos + 2],
                       tls::TSecret(Wire.begin() + long(Pos + 5), Wire.begin() + long(Pos + 5 + L))});
        Pos += 5 + L;
    }
    return Out;
}

inline void PutRecord(tls::TSecret& Wire, uint8_t Type, uint8_t Minor, const tls::TSecret& Fragment) {
    const tls::TSecret H{Type, 3, Minor, uint8_t(Fragment.size() >> 8), uint8_t(Fragment.size())};
    Wire.insert(Wire.end(), H.begin(), H.end());
    Wire.insert(Wire.end(), Fragment.begin(), Fragment.end());
}

// The change an input asks for.
struct TChange {
    bool Any = false;
    uint8_t Which = 0, How = 0, Where = 0;
    tls::TSecret Bytes;

    void Apply(tls::TSecret& M) const {
        const size_t At = M.empty() ? 0 : Where % (M.size() + 1);
        switch (How & 3) {
            case 0:
                for (size_t i = 0; i < Bytes.size() && At + i < M.size(); ++i) M[At + i] ^= Bytes[i];
                break;
            case 1: M.resize(At); break;
            case 2: M.insert(M.begin() + long(At), Bytes.begin(), Bytes.end()); break;
            default:
                for (size_t i = 0; i < Bytes.size() && At + i < M.size(); ++i) M[At + i] = Bytes[i];
                break;
        }
        // A message keeps a length the record can carry.
        if (M.size() > 16000) M.resize(16000);
    }
};

// The sender's flight with the change applied: its handshake messages one
// per record (so that any one can be changed), its ChangeCipherSpec as it
// was, and its encrypted Finished decrypted with Keys (the sender's
// parameters), changed when chosen, and encrypted again.
inline tls::TSecret ChangeFlight(const tls::TSecret& Wire, bool SenderIsServer, const tls::SecurityParameters& Keys,
                                 uint8_t Minor, const TChange& Change, size_t& Messages) {
    tls::TSecret Out;
    bool Encrypted = false;
    std::unique_ptr<tls::TTLS_RecordLayer> Writer;
    for (const TRecordPiece& R : SplitRecords(Wire)) {
        if (R.Type == tls::ctChangeCipherSpec) {
            Encrypted = true;
            Writer = std::make_unique<tls::TTLS_RecordLayer>(SenderIsServer);
            Writer->VersionMinor = Minor;
            Writer->Pending() = Keys;
            Writer->SetPendingReady(true);
            int32_t Alert = -1;
            Writer->RecordLayerWrite(R.Fragment.data(), int32_t(R.Fragment.size()), tls::rkChangeCipherSpec, Alert,
                                     Out);
            continue;
        }
        if (R.Type != tls::ctHandshake) {
            PutRecord(Out, R.Type, R.Minor, R.Fragment);
            continue;
        }
        tls::TSecret Plain = R.Fragment;
        if (Encrypted) {
            // Decrypted as the receiver would.
            tls::TTLS_RecordLayer Reader(!SenderIsServer);
            Reader.VersionMinor = Minor;
            Reader.Pending() = Keys;
            Reader.SetPendingReady(true);
            if (Reader.ActivateCipherState(true) >= 0) return Wire;
            tls::TSecret Record;
            PutRecord(Record, R.Type, R.Minor, R.Fragment);
            tls::TRecordSink Sink = [&Plain](const uint8_t* D, int32_t N) {
                Plain.assign(D, D + N);
                return N;
            };
            int32_t Used = 0, Kind = tls::rkNone, Alert = -1;
            Reader.RecordLayerRead(Record.data(), int32_t(Record.size()), Used, Kind, Alert,
                                   tls::TRecordSinks{Sink, Sink, Sink, Sink});
            if (Alert >= 0) return Wire;
        }
        // The messages of the record, each changed when chosen.
        for (size_t Pos = 0; Pos + 4 <= Plain.size();) {
            const size_t L = size_t(Plain[Pos + 1]) << 16 | size_t(Plain[Pos + 2]) << 8 | Plain[Pos + 3];
            const size_t End = std::min(Plain.size(), Pos + 4 + L);
            tls::TSecret M(Plain.begin() + long(Pos), Plain.begin() + long(End));
            if (Change.Any && Change.Which == Messages) Change.Apply(M);
            ++Messages;
            if (Encrypted && Writer) {
                int32_t Alert = -1;
                Writer->RecordLayerWrite(M.data(), int32_t(M.size()), tls::rkHandshake, Alert, Out);
            } else {
                PutRecord(Out, tls::ctHandshake, R.Minor, M);
            }
            Pos = End;
        }
    }
    return Out;
}

// The two sides of one replay, set up from the input's first byte.
struct TReplay {
    tls::TTLS_ContentLayer Client{false}, Server{true};
    uint8_t Minor = tls::verTls10;
    size_t Piece = 1;
    TChange Change;

    TReplay(const TReplayKeys& Keys, const uint8_t* Data, size_t Size) {
        State = 1;
        const uint8_t Setup = Size > 0 ? Data[0] : 0;
        static const tls::TCipherSuite kSuites[4] = {{0, 0x2F}, {0, 0x0A}, {0, 0x05}, {0, 0x04}};
        Minor = Setup & 4 ? tls::verSsl30 : tls::verTls10;
        Piece = 1 + (Setup >> 4) * 97u;
        if (Size >= 4) {
            Change.Any = true;
            Change.Which = Data[1] % 8;
            Change.How = Data[2];
            Change.Where = Data[3];
            Change.Bytes.assign(Data + 4, Data + Size);
        }
        Client.CipherSuites = {kSuites[Setup & 3]};
        Client.OfferedVersionMinor = Minor;
        Client.CheckCertificateUsage = false;  // stand-in certificates
        Client.CertificateKeyReader = [&Keys](const std::string& Der, tls::TTLSPublicKey& Key) {
            return Keys.Read(Der, Key);
        };
        Client.OnSelectClientCertificate = [&Keys](const std::vector<uint8_t>&, const std::vector<std::string>&,
                                                   std::vector<std::string>& Chain, tls::TTLSPrivateKey& Key) {
            Chain = {"client"};
            Key.Family = tls::kfIF;
            pubkey::IFCopyPrivateKey(Keys.ClientPrivate, Key.RSA);
            return true;
        };
        Server.CipherSuites = {{0, 0x2F}, {0, 0x0A}, {0, 0x05}, {0, 0x04}};
        Server.ServerCredentials = Keys.Credentials;
        Server.CheckCertificateUsage = false;
        Server.CertificateKeyReader = Client.CertificateKeyReader;
        Server.RequestClientCertificate = (Setup & 8) != 0;
        Server.CANames = {std::string("\x30\x00", 2)};
    }

    // Feeds Wire to Side in pieces; returns what Side answered.
    tls::TSecret Feed(tls::TTLS_ContentLayer& Side, const tls::TSecret& Wire) const {
        tls::TSecret Out, AppData;
        for (size_t Pos = 0; Pos < Wire.size() && Side.Active; Pos += Piece) {
            const size_t N = std::min(Piece, Wire.size() - Pos);
            Side.Decode(Wire.data() + Pos, int32_t(N), AppData, Out);
        }
        return Out;
    }
};

}  // namespace tlsfuzz
