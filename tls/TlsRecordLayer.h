// The record protocol of one connection: both directions, the current and
// pending parameters, the switch of a direction at ChangeCipherSpec, the
// fragmentation of outgoing data and the dispatch of received fragments by
// content type. It never touches a socket: bytes come in through
// RecordLayerRead and finished records go out into a caller's buffer.
#pragma once

#include <cstdint>
#include <functional>

#include "tls/TlsRecord.h"
#include "tls/TlsTypes.h"

namespace tls {

// Content kinds at the interface: 0 nothing usable, then one per record type.
enum : int32_t { rkNone = 0, rkChangeCipherSpec = 1, rkAlert = 2, rkHandshake = 3, rkApplicationData = 4 };

// Alert out-parameter values besides the alert codes.
constexpr int32_t alSsl2Hello = -2;   // an SSL 2.0-format hello was passed on
constexpr int32_t alNothingRead = 0;  // no byte was available

// A receiver of the fragments of one content type; returns the bytes taken.
using TRecordSink = std::function<int32_t(const uint8_t* Data, int32_t Count)>;
// Record compression of a method other than 0: In (Count bytes) into Out.
// Result: -1, or the alert that ends the connection.
using TCompressHook = std::function<int32_t(const uint8_t* In, int32_t Count, TSecret& Out)>;

struct TRecordSinks {
    TRecordSink ChangeCipherSpec;
    TRecordSink Alert;
    TRecordSink Handshake;
    TRecordSink ApplicationData;
};

class TTLS_RecordLayer {
public:
    explicit TTLS_RecordLayer(bool IsServer);
    ~TTLS_RecordLayer();
    TTLS_RecordLayer(const TTLS_RecordLayer&) = delete;
    TTLS_RecordLayer& operator=(const TTLS_RecordLayer&) = delete;

    // Reads at most one record from Data (Used := the bytes taken) and hands
    // its fragment to the sink of its type. Result: what the sink returned,
    // or 0. Kind on entry: rkHandshake allows an SSL 2.0-format hello (a
    // server's first read); on exit the kind delivered. Alert on exit: -1
    // none, alSsl2Hello, alNothingRead, or an alert code. A partial record
    // stays buffered for the next call.
    int32_t RecordLayerRead(const uint8_t* Data, int32_t Count, int32_t& Used, int32_t& Kind, int32_t& Alert,
                            const TRecordSinks& Sinks);

    // Appends one record of Kind to Dest, made of the first min(Count, 2^14)
    // bytes of Data; returns the bytes of Data taken. After a ChangeCipherSpec
    // record has been written the write direction runs the pending state.
    int32_t RecordLayerWrite(const uint8_t* Data, int32_t Count, int32_t Kind, int32_t& Alert, TSecret& Dest);
    // All of Data as records of at most 2^14 plaintext bytes each.
    int32_t RecordLayerWriteAll(const uint8_t* Data, int32_t Count, int32_t Kind, TSecret& Dest);

    // Switches one direction to the pending state. The first switch of a
    // handshake derives the key block from the pending parameters and keeps it
    // for the other direction. Refused (unexpected_message) before the
    // handshake has declared the pending master secret ready.
    int32_t ActivateCipherState(bool ReadSide);

    // The handshake declares the pending parameters complete (master secret
    // and randoms set) so that a switch may happen.
    void SetPendingReady(bool Ready) { FPendingReady = Ready; }
    // End of a handshake: both directions have switched.
    void ClearStateChanged() { FWriteStateChanged = FReadStateChanged = false; }
    bool WriteStateChanged() const { return FWriteStateChanged; }
    bool ReadStateChanged() const { return FReadStateChanged; }

    void SetChangeCipherSpecEvent(std::function<void(TTLS_RecordLayer&)> Event) { FOnChangeCipherSpec = std::move(Event); }
    // Run once a compression method other than 0 is current. Without the
    // hook such a record is internal_error (80); a fragment that decompresses
    // to more than 2^14 bytes is decompression_failure (30).
    TCompressHook OnCompress;
    TCompressHook OnDecompress;

    SecurityParameters& Pending() { return FPending; }
    const SecurityParameters& Current() const { return FCurrent; }
    uint8_t VersionMajor = verMajor;
    uint8_t VersionMinor = verTls10;
    bool IsServer;

    // A server reading its first ClientHello takes a record of any 3.x
    // version (only until a read cipher fixes the version).
    void AcceptAnyRecordVersion(bool Value) { FReader.AcceptAnyMinor(Value); }

    bool ReadProtected() const { return FRead.Active(); }
    bool WriteProtected() const { return FWrite.Active(); }

private:
    int32_t ReadSsl2Hello(const uint8_t* Data, int32_t Count, int32_t& Used, int32_t& Alert, const TRecordSinks& Sinks);

    SecurityParameters FCurrent;
    SecurityParameters FPending;
    KeyBlock FSaved;
    bool FWriteStateChanged = false;
    bool FReadStateChanged = false;
    bool FPendingReady = false;
    TRecordCipherState FRead;
    TRecordCipherState FWrite;
    TRecordReader FReader;
    TSecret FSsl2;  // an SSL 2.0-format hello being collected
    std::function<void(TTLS_RecordLayer&)> FOnChangeCipherSpec;
};

}  // namespace tls
