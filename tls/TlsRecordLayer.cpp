/*
 * Joins the record reader and the two directional cipher states into a record layer.
 * RecordLayerRead gathers one record or an SSL 2.0 hello, unprotects it, expands it when
 * compression is on, and hands it to the sink for its content type. RecordLayerWrite emits one
 * protected record of at most 2^14 bytes, and RecordLayerWriteAll loops it. ActivateCipherState
 * switches one direction at a time; the write side switches right after a ChangeCipherSpec record
 * is written. FSaved holds the derived key block until both directions have switched.
 */
#include "tls/TlsRecordLayer.h"

#include <algorithm>

#include "crypto/RandomHook.h"
#include "crypto/SecUtils.h"
#include "tls/TlsAlerts.h"
#include "tls/TlsKeyDerivation.h"

namespace tls {

TTLS_RecordLayer::TTLS_RecordLayer(bool IsServer) : IsServer(IsServer) {
    // Until a handshake sets it, the pending master secret is random, so
    // that a premature switch could never run on a known key.
    if (crypto::RandomHook) crypto::RandomHook(FPending.MasterSecret, 384);
}

// Wipes all three parameter sets; the cipher states wipe their own MAC secrets.
TTLS_RecordLayer::~TTLS_RecordLayer() {
    FCurrent.Wipe();
    FPending.Wipe();
    FSaved.Wipe();
}

// Collects an SSL 2.0 record across calls in FSsl2. The two header bytes, with the top bit masked,
// give the length: 0x80 0x2E means 46 bytes follow, 48 in all. A whole record goes to the
// handshake sink, with Alert set to alSsl2Hello to mark delivery. An oversized length discards the
// record with alRecordOverflow.
int32_t TTLS_RecordLayer::ReadSsl2Hello(const uint8_t* Data, int32_t Count, int32_t& Used, int32_t& Alert,
                                        const TRecordSinks& Sinks) {
    // Two header bytes give the length; the record is passed on whole.
    while (Used < Count && FSsl2.size() < 2) FSsl2.push_back(Data[Used++]);
    if (FSsl2.size() < 2) return 0;
    const int32_t Length = ((FSsl2[0] & 0x7F) << 8) | FSsl2[1];
    if (Length > kMaxRecordFragment) {
        FSsl2.clear();
        Alert = alRecordOverflow;
        return 0;
    }
    const int32_t Take = std::min<int32_t>(Count - Used, 2 + Length - int32_t(FSsl2.size()));
    FSsl2.insert(FSsl2.end(), Data + Used, Data + Used + Take);
    Used += Take;
    if (int32_t(FSsl2.size()) < 2 + Length) return 0;
    int32_t Result = 0;
    if (!Sinks.Handshake)
        Alert = alUnexpectedMessage;
    else {
        Result = Sinks.Handshake(FSsl2.data(), int32_t(FSsl2.size()));
        Alert = alSsl2Hello;
    }
    FSsl2.clear();
    return Result;
}

// Kind is in and out: rkHandshake on entry allows an SSL 2.0 hello, and on return it names the
// kind delivered, or rkNone. A return with rkNone and alNone means the bytes were consumed and
// more are needed.
int32_t TTLS_RecordLayer::RecordLayerRead(const uint8_t* Data, int32_t Count, int32_t& Used, int32_t& Kind,
                                          int32_t& Alert, const TRecordSinks& Sinks) {
    Used = 0;
    Alert = alNone;
    const bool Ssl2Allowed = Kind == rkHandshake;
    Kind = rkNone;
    if (Count <= 0) {
        Alert = alNothingRead;
        return 0;
    }
    // An SSL 2.0 hello is recognised only when no TLS record has begun and the first byte has its
    // top bit set; once begun, it is continued until complete.
    if (!FSsl2.empty() || (Ssl2Allowed && FReader.RecordLength() == 0 && (Data[0] & 0x80))) {
        const int32_t Result = ReadSsl2Hello(Data, Count, Used, Alert, Sinks);
        if (Alert == alSsl2Hello) Kind = rkHandshake;
        return Result;
    }
    Used = FReader.Feed(Data, Count);
    // A reader failure discards the partial record so the next call starts clean.
    if (FReader.Alert() >= 0) {
        Alert = FReader.Alert();
        FReader.Next();
        return 0;
    }
    if (!FReader.Ready()) return 0;

    uint8_t* Record = FReader.Record();
    int32_t PlainLen = 0;
    Alert = FRead.Unprotect(Record, FReader.RecordLength(), PlainLen);
    int32_t Result = 0;
    const uint8_t* Fragment = Record + kRecordHeaderSize;
    TSecret Expanded;
    // Decompression applies only once the read state is active, and an expansion past 2^14 bytes
    // is a decompression failure. Fragment then points into Expanded, which lives until this call
    // returns.
    if (Alert < 0 && FCurrent.CompressionMethod != 0 && FRead.Active()) {
        Alert = OnDecompress ? OnDecompress(Fragment, PlainLen, Expanded) : alInternalError;
        if (Alert < 0 && Expanded.size() > size_t(kMaxPlainFragment)) Alert = alDecompressionFailure;
        Fragment = Expanded.data();
        PlainLen = int32_t(Expanded.size());
    }
    if (Alert < 0) {
        const uint8_t Type = Record[0];
        const TRecordSink* Sink = nullptr;
        int32_t Delivered = rkNone;
        switch (Type) {
            case ctChangeCipherSpec: Sink = &Sinks.ChangeCipherSpec; Delivered = rkChangeCipherSpec; break;
            case ctAlert: Sink = &Sinks.Alert; Delivered = rkAlert; break;
            case ctHandshake: Sink = &Sinks.Handshake; Delivered = rkHandshake; break;
            case ctApplicationData:
                // Application data is only ever taken under the keys of a
                // finished exchange; plaintext data is never passed on.
                if (FRead.Active()) {
                    Sink = &Sinks.ApplicationData;
                    Delivered = rkApplicationData;
                }
                break;
            default: Alert = alDecodeError; break;
        }
        // Application data arriving before keys are active ends as an unexpected message; so does
        // any type whose sink the caller left empty.
        if (Alert < 0 && Type == ctApplicationData && !Sink) Alert = alUnexpectedMessage;
        if (Alert < 0 && !*Sink) Alert = alUnexpectedMessage;
        if (Alert < 0) {
            Result = (*Sink)(Fragment, PlainLen);
            Kind = Delivered;
        }
    }
    // Once a record was ready, the buffer is wiped and reset on every path, failures included.
    FReader.Next();
    return Result;
}

// Sends at most 2^14 bytes of Data as one record appended to Dest and returns how many were taken;
// Types maps Kind to the content type. A compression or protection failure appends nothing and
// returns 0.
int32_t TTLS_RecordLayer::RecordLayerWrite(const uint8_t* Data, int32_t Count, int32_t Kind, int32_t& Alert,
                                           TSecret& Dest) {
    static constexpr uint8_t Types[5] = {0, ctChangeCipherSpec, ctAlert, ctHandshake, ctApplicationData};
    Alert = alNone;
    if (Kind < rkChangeCipherSpec || Kind > rkApplicationData || Count < 0) {
        Alert = alInternalError;
        return 0;
    }
    const int32_t N = std::min(Count, kMaxPlainFragment);
    TSecret Record, Compressed;
    const uint8_t* Fragment = Data;
    int32_t FragmentLen = N;
    if (FCurrent.CompressionMethod != 0 && FWrite.Active()) {
        Alert = OnCompress ? OnCompress(Data, N, Compressed) : alInternalError;
        if (Alert >= 0) return 0;
        Fragment = Compressed.data();
        FragmentLen = int32_t(Compressed.size());
    }
    Alert = FWrite.Protect(Types[Kind], Fragment, FragmentLen, Record);
    if (Alert >= 0) return 0;
    // Without keys, the header carries the layer's version instead of the one Protect wrote.
    if (!FWrite.Active()) {
        Record[1] = VersionMajor;
        Record[2] = VersionMinor;
    }
    Dest.insert(Dest.end(), Record.begin(), Record.end());
    // The ChangeCipherSpec record itself goes out under the old state; the write side switches
    // only after it is in Dest.
    if (Kind == rkChangeCipherSpec) Alert = ActivateCipherState(false);
    return N;
}

// The do-while writes one empty record even for Count 0, and 40000 bytes become records of 16384,
// 16384 and 7232. The loop stops at the first alert, which it returns.
int32_t TTLS_RecordLayer::RecordLayerWriteAll(const uint8_t* Data, int32_t Count, int32_t Kind, TSecret& Dest) {
    int32_t Alert = alNone;
    int32_t Done = 0;
    do {
        Done += RecordLayerWrite(Data + Done, Count - Done, Kind, Alert, Dest);
    } while (Alert < 0 && Done < Count);
    return Alert;
}

// Whichever side switches first promotes the pending parameters, which must be marked ready. It
// derives the key block into FSaved with the SSL 3.0 or TLS method for the version, and the second
// side reuses FSaved.
int32_t TTLS_RecordLayer::ActivateCipherState(bool ReadSide) {
    if (!FWriteStateChanged && !FReadStateChanged) {
        // The first switch of a handshake: the pending state becomes current.
        if (!FPendingReady) return alUnexpectedMessage;
        FCurrent = FPending;
        FPending.Wipe();
        FPendingReady = false;
        FSaved.Wipe();
        const bool Ok = VersionMinor == verSsl30 ? Ssl3KeyMaterial(FCurrent, FSaved) : TlsKeyExpansion(FCurrent, FSaved);
        if (!Ok) {
            FSaved.Wipe();
            return alInternalError;
        }
    }
    // The read side opens what the peer wrote: the client's keys on a server.
    TRecordCipherState& State = ReadSide ? FRead : FWrite;
    // The side is marked switched even when SetUp fails; that alert is what the call returns.
    const int32_t Alert =
        State.SetUp(FCurrent.BulkCipher, FCurrent.MacAlgorithm, VersionMinor, FSaved, ReadSide ? IsServer : !IsServer);
    if (ReadSide) {
        FReadStateChanged = true;
        // Once reading runs under keys, only headers of the negotiated minor version are accepted.
        FReader.RequireVersion(VersionMinor);
    } else {
        FWriteStateChanged = true;
    }
    // When both directions have switched, the key block is wiped and the change is reported once
    // through FOnChangeCipherSpec.
    if (FReadStateChanged && FWriteStateChanged) {
        FSaved.Wipe();
        FPendingReady = false;
        if (FOnChangeCipherSpec) FOnChangeCipherSpec(*this);
    }
    return Alert;
}

}  // namespace tls
