// Record protection of one direction (MAC, padding, bulk cipher for SSL 3.0
// and TLS 1.0) and the assembly of records from received bytes.
#pragma once

#include <cstdint>
#include <memory>

#include "crypto/SecUtils.h"
#include "tls/TlsTypes.h"

namespace tls {

// Content types and the header size.
enum : uint8_t { ctChangeCipherSpec = 20, ctAlert = 21, ctHandshake = 22, ctApplicationData = 23 };
constexpr int32_t kRecordHeaderSize = 5;
constexpr int32_t kMaxPlainFragment = 16384;
// The largest ciphertext fragment a peer may send (2^14 + 2048).
constexpr int32_t kMaxRecordFragment = 16384 + 2048;

// The protection state of one direction. Empty: records pass unchanged.
class TRecordCipherState {
public:
    TRecordCipherState();
    ~TRecordCipherState();
    TRecordCipherState(const TRecordCipherState&) = delete;
    TRecordCipherState& operator=(const TRecordCipherState&) = delete;

    // Installs the keys of one side of a key block: Client selects the
    // client write secret, key and IV. Returns -1, or alert 80 for a suite
    // this direction cannot run (an SSL 3.0 MAC without pads, an unknown id).
    // Helix records need the process's random hook for their nonces.
    int32_t SetUp(uint8_t Bulk, uint8_t Mac, uint8_t VersionMinor, const KeyBlock& Keys, bool Client);

    // Protects the L-byte fragment of a record of Type into Out (header
    // included). Returns -1 or an alert code.
    int32_t Protect(uint8_t Type, const uint8_t* Fragment, int32_t L, TSecret& Out);

    // Unprotects a whole record (header and fragment) in place; PlainLen
    // receives the plaintext length behind the header, whose length field is
    // rewritten. Every MAC and padding failure is alert 20 on one path.
    int32_t Unprotect(uint8_t* Record, int32_t RecordLen, int32_t& PlainLen);

    bool Active() const { return FCipher != nullptr || FMac != nullptr; }

private:
    void ComputeMac(const uint8_t* Header, const uint8_t* Fragment, int32_t L, uint8_t* Out);
    void StartHelixRecord(const uint8_t* Nonce, const uint8_t* Header);
    int32_t ProtectHelix(TSecret& Out, int32_t L);
    int32_t UnprotectHelix(uint8_t* Record, int32_t L, int32_t& PlainLen);

    std::unique_ptr<crypto::TCipher> FCipher;
    std::unique_ptr<crypto::THash> FMac;
    crypto::TCipherMAC* FHelix = nullptr;  // FCipher when it is Helix
    uint8_t FMacSecret[64] = {};
    int32_t FMacLen = 0;
    int32_t FBlockSize = 0;  // CBC only; 0 for stream ciphers
    bool FSsl3 = false;
    uint64_t FSequence = 0;
};

// Collects received bytes into whole records. The header is checked before
// any fragment byte is taken: a length above 2^14 + 2048 is alert 22, a
// version other than 3.0 / 3.1 or, once Version is fixed, other than it, 70.
class TRecordReader {
public:
    // Takes bytes from Data; returns how many were used. Stops after a whole
    // record or a failure.
    int32_t Feed(const uint8_t* Data, int32_t Count);
    // A whole record is ready: Record() holds header and fragment.
    bool Ready() const { return FAlert < 0 && FFill >= kRecordHeaderSize && FFill == kRecordHeaderSize + FLength; }
    // -1, or the alert that ended reading.
    int32_t Alert() const { return FAlert; }
    uint8_t* Record() { return FBuffer; }
    int32_t RecordLength() const { return FFill; }
    // Empties the buffer for the next record (wipes it).
    void Next();
    // 0 accepts 3.0 and 3.1; otherwise only 3.<minor> (set once a cipher runs).
    void RequireVersion(uint8_t Minor) { FRequiredMinor = int32_t(Minor); }
    // While no version is fixed: any 3.x header is taken (a server reading
    // the first ClientHello, whose record version clients set to 3.1-3.3).
    void AcceptAnyMinor(bool Value) { FAnyMinor = Value; }
    ~TRecordReader() { Next(); }

private:
    uint8_t FBuffer[kRecordHeaderSize + kMaxRecordFragment] = {};
    int32_t FFill = 0;
    int32_t FLength = 0;
    int32_t FAlert = -1;
    int32_t FRequiredMinor = -1;
    bool FAnyMinor = false;
};

}  // namespace tls
