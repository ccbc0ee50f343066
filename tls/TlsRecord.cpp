/*
 * Protects and unprotects SSL 3.0 and TLS 1.0 records for one direction, and gathers received
 * bytes into whole records. SetUp installs one side of a key block in one of two forms: a MAC hash
 * and secret with a CBC or stream cipher, or a single Helix object that both encrypts and
 * authenticates. SetUp restarts the sequence number, and each record protected or accepted after
 * that advances it. Protect and Unprotect go through ComputeMac, or through the Helix helpers,
 * which share StartHelixRecord. TRecordReader holds at most one record at a time, checks its
 * header before taking the fragment, and wipes it on Next.
 */
#include "tls/TlsRecord.h"

#include <algorithm>
#include <cstring>

#include "crypto/ConstTime.h"
#include "crypto/CxArc4.h"
#include "crypto/CxBlowFish.h"
#include "crypto/CxDes.h"
#include "crypto/CxHelix.h"
#include "crypto/RandomHook.h"
#include "crypto/CxRijndael.h"
#include "crypto/CxTwoFish.h"
#include "tls/TlsAlerts.h"
#include "tls/TlsCbcPadding.h"
#include "tls/TlsCipherSuites.h"
#include "tls/TlsKeyDerivation.h"

namespace tls {

using namespace crypto;

namespace {

// Maps a bulk cipher id to its cipher class. The export and full-strength RC4 ids share one class,
// and any id not listed, Helix among them, gives nullptr, which leaves FCipher empty in SetUp.
TCipherClass CipherClassOf(uint8_t Bulk) {
    switch (Bulk) {
        case bcRC4_128: case bcRC4_40: case bcRC4_56: return TARC4::ClassRef();
        case bcDES: case bc3DES: case bcDES40: case bcDES56: return T3DES_CBC::ClassRef();
        case bcAES128: case bcAES256: case bcAES192: return TRijndael_CBC::ClassRef();
        case bcAES128CTR: case bcAES192CTR: case bcAES256CTR: return TRijndael_CTR::ClassRef();
        case bcTwoFish128: case bcTwoFish192: case bcTwoFish256: return TTwoFish_CBC::ClassRef();
        case bcTwoFish128CTR: case bcTwoFish192CTR: case bcTwoFish256CTR: return TTwoFish_CTR::ClassRef();
        case bcBlowFish128: return TBlowFish_CBC::ClassRef();
        case bcBlowFish128CTR: return TBlowFish_CTR::ClassRef();
        default: return nullptr;
    }
}

// Writes the sequence number big-endian into 8 bytes for the MAC input: 0x0102 gives 00 00 00 00
// 00 00 01 02.
void PutSequence(uint64_t Seq, uint8_t* Out) {
    for (int i = 7; i >= 0; --i, Seq >>= 8) Out[i] = uint8_t(Seq);
}

}  // namespace

TRecordCipherState::TRecordCipherState() = default;
// Wipes the MAC secret; the cipher and hash objects are freed with their owning pointers.
TRecordCipherState::~TRecordCipherState() { SecureWipe(FMacSecret, sizeof FMacSecret); }

// Drops the previous keys and restarts the sequence at 0 before anything can fail, so every
// failure return leaves Active() false.
int32_t TRecordCipherState::SetUp(uint8_t Bulk, uint8_t Mac, uint8_t VersionMinor, const KeyBlock& Keys, bool Client) {
    FCipher.reset();
    FMac.reset();
    SecureWipe(FMacSecret, sizeof FMacSecret);
    FSequence = 0;
    FSsl3 = VersionMinor == verSsl30;
    FBlockSize = 0;
    const TBulkCipherInfo* Info = BulkCipherInfo(Bulk);
    if (!Info) return alInternalError;
    if (Info->Family == TCipherFamily::cfHelix) {
        // Helix authenticates by itself: no MAC object, no MAC secret.
        FMacLen = 0;
        FCipher = THelix::ClassRef()->Create(Client ? Keys.ClientWriteKey : Keys.ServerWriteKey, Keys.KeyLength, 0);
        // FHelix aliases the object that FCipher owns; the non-Helix path clears it.
        FHelix = static_cast<TCipherMAC*>(FCipher.get());
        return -1;
    }
    FHelix = nullptr;
    FMacLen = Keys.MacSecretLength;
    THashClass HC = Mac <= macSHA512 ? HashClassOf(THashAlgorithm(Mac)) : nullptr;
    // The MAC secret length must equal the hash's digest size, and SSL 3.0 accepts only MD5 and
    // SHA-1. Any other combination is alert 80 with the state left empty.
    if (!HC || FMacLen != HC->DigestSize() || (FSsl3 && Mac != macSHA1 && Mac != macMD5)) return alInternalError;
    FMac = HC->Create();
    std::memcpy(FMacSecret, Client ? Keys.ClientWriteMacSecret : Keys.ServerWriteMacSecret, size_t(FMacLen));
    if (TCipherClass CC = CipherClassOf(Bulk)) {
        // A single-DES key runs as triple DES with one key.
        FCipher = CC->Create(Client ? Keys.ClientWriteKey : Keys.ServerWriteKey, Keys.KeyLength, 0);
        // A stream cipher's key block carries no IV, so an IVLength of at most 1 sets no vector;
        // for CBC the IV length is taken as the block size that drives padding.
        if (Keys.IVLength > 1) FCipher->SetVectorBuf(Client ? Keys.ClientWriteIV : Keys.ServerWriteIV, Keys.IVLength);
        if (CC->Mode() == cmCBC) FBlockSize = Keys.IVLength;
    }
    return -1;
}

// SSL 3.0 MACs the sequence, the type byte and the two length bytes, skipping the version, using
// its pads. TLS runs HMAC over the sequence and the whole 5-byte header. The header's length field
// must hold the plaintext length when this runs, which is why both callers write it first; Out
// receives FMacLen bytes.
void TRecordCipherState::ComputeMac(const uint8_t* Header, const uint8_t* Fragment, int32_t L, uint8_t* Out) {
    uint8_t Seq[8];
    PutSequence(FSequence, Seq);
    if (FSsl3) {
        Ssl3HashPad1(FMacSecret, FMacLen, *FMac, false);
        FMac->HashData(Seq, 8);
        FMac->HashData(Header, 1);
        FMac->HashData(Header + 3, 2);
        if (L > 0) FMac->HashData(Fragment, L);
        Ssl3HashPad2(FMacSecret, FMacLen, *FMac, Out, FMacLen);
    } else {
        FMac->SetUp();
        HMACBegin(FMacSecret, FMacLen, *FMac);
        FMac->HashData(Seq, 8);
        FMac->HashData(Header, kRecordHeaderSize);
        if (L > 0) FMac->HashData(Fragment, L);
        HMACEnd(FMacSecret, FMacLen, *FMac, Out, FMacLen);
    }
}

// Lays out header, plaintext, MAC and padding in Out, then encrypts everything after the header.
// Each pad byte, the length byte included, holds P - 1. Example: with a 16-byte block, M 20 and L
// 100, 120 % 16 is 8, so P is 8 bytes of value 7 and the fragment becomes 128. When M + L is
// already a whole number of blocks, a full block of padding is added.
int32_t TRecordCipherState::Protect(uint8_t Type, const uint8_t* Fragment, int32_t L, TSecret& Out) {
    // The header's version is written by the caller's layer; here 3.x of the state.
    if (L < 0 || L > kMaxPlainFragment) return alInternalError;
    const int32_t M = FMac ? FMacLen : 0;
    const int32_t P = FBlockSize ? FBlockSize - (M + L) % FBlockSize : 0;
    Out.assign(size_t(kRecordHeaderSize + L + M + P), 0);
    uint8_t* H = Out.data();
    H[0] = Type;
    H[1] = verMajor;
    H[2] = FSsl3 ? verSsl30 : verTls10;
    H[3] = uint8_t(L >> 8);
    H[4] = uint8_t(L);
    if (L) std::memcpy(H + kRecordHeaderSize, Fragment, size_t(L));
    // Before any keys are set, the plain record is the result and the sequence does not move.
    if (!Active()) return -1;
    if (FHelix) return ProtectHelix(Out, L);
    if (!FCipher || !FMac) return alInternalError;  // the NULL-cipher suites are not run
    // The MAC is computed while the length field still says L, so it covers the plaintext length,
    // and before the sequence advances.
    ComputeMac(H, H + kRecordHeaderSize, L, H + kRecordHeaderSize + L);
    ++FSequence;
    std::memset(H + kRecordHeaderSize + L + M, P - 1, size_t(P));
    FCipher->Encrypt(H + kRecordHeaderSize, L + M + P);
    // Only now does the header take the ciphertext length.
    H[3] = uint8_t((L + M + P) >> 8);
    H[4] = uint8_t(L + M + P);
    return -1;
}

// Decrypts in place, then checks padding and MAC with no early return between them, so a padding
// failure and a MAC failure share one path to alert 20.
int32_t TRecordCipherState::Unprotect(uint8_t* Record, int32_t RecordLen, int32_t& PlainLen) {
    PlainLen = 0;
    if (RecordLen < kRecordHeaderSize) return alDecodeError;
    const int32_t L = RecordLen - kRecordHeaderSize;
    if (((Record[3] << 8) | Record[4]) != L) return alDecodeError;
    if (!Active()) {
        PlainLen = L;
        return -1;
    }
    if (FHelix) return UnprotectHelix(Record, L, PlainLen);
    if (!FCipher || !FMac) return alInternalError;
    const int32_t M = FMacLen;
    uint8_t* F = Record + kRecordHeaderSize;
    // Public lengths: too short for the MAC, or a broken CBC fragment.
    if (L < M) return alDecodeError;
    // A CBC fragment must be whole blocks and hold at least the MAC plus the padding length byte.
    if (FBlockSize && (L % FBlockSize != 0 || L < M + 1)) return alBadRecordMac;
    FCipher->Decrypt(F, L);
    uint32_t Good = ~0u;
    int32_t P = 0;
    if (FBlockSize) P = CheckCbcPadding(F, L, M, Good);
    const int32_t N = L - M - P;
    // The header length becomes the plaintext length N before the MAC, matching the header the
    // sender MACed.
    Record[3] = uint8_t(N >> 8);
    Record[4] = uint8_t(N);
    uint8_t Mac[64];
    ComputeMac(Record, F, N, Mac);
    // Good is cleared if CheckCbcPadding or the CTMemEq compare fails; the MAC is computed and
    // compared before Good is tested either way.
    Good &= CTMemEq(Mac, F + N, size_t(M));
    SecureWipe(Mac, sizeof Mac);
    if (!Good) return alBadRecordMac;
    // The sequence advances only for an accepted record.
    ++FSequence;
    PlainLen = N;
    return -1;
}

// Helix: the sequence number through the cipher, the header authenticated,
// the fragment encrypted, then a 16-byte nonce and a 16-byte MAC.
void TRecordCipherState::StartHelixRecord(const uint8_t* Nonce, const uint8_t* Header) {
    FHelix->SetVectorBuf(Nonce, 16);
    uint8_t Seq[8];
    PutSequence(FSequence, Seq);
    FHelix->Encrypt(Seq, 8);
    SecureWipe(Seq, sizeof Seq);
    FHelix->AuthenticateData(Header, kRecordHeaderSize);
}

// Extends the record after the plaintext that Protect copied by 32 bytes: a 16-byte nonce from the
// random hook, then the 16-byte MAC. Without a random hook the record is refused with alert 80.
int32_t TRecordCipherState::ProtectHelix(TSecret& Out, int32_t L) {
    if (!RandomHook) return alInternalError;
    Out.resize(size_t(kRecordHeaderSize + L + 32));
    uint8_t* H = Out.data();
    uint8_t* Nonce = H + kRecordHeaderSize + L;
    RandomHook(Nonce, 128);
    StartHelixRecord(Nonce, H);
    FHelix->Encrypt(H + kRecordHeaderSize, L);
    FHelix->GetMacBuf(Nonce + 16, 16);
    ++FSequence;
    // The header was authenticated with length L; it now carries the sent length L + 32.
    H[3] = uint8_t((L + 32) >> 8);
    H[4] = uint8_t(L + 32);
    return -1;
}

// Restores the sender's header length N before authenticating it. It then decrypts the N plaintext
// bytes with the nonce that follows them and compares the MAC in the last 16 bytes in constant
// time; the sequence advances only on success.
int32_t TRecordCipherState::UnprotectHelix(uint8_t* Record, int32_t L, int32_t& PlainLen) {
    if (L < 32) return alDecodeError;
    const int32_t N = L - 32;
    uint8_t* F = Record + kRecordHeaderSize;
    Record[3] = uint8_t(N >> 8);
    Record[4] = uint8_t(N);
    StartHelixRecord(F + N, Record);
    FHelix->Decrypt(F, N);
    uint8_t Mac[16];
    FHelix->GetMacBuf(Mac, 16);
    const uint32_t Good = CTMemEq(Mac, F + N + 16, 16);
    if (!Good) return alBadRecordMac;
    ++FSequence;
    PlainLen = N;
    return -1;
}

// Takes header bytes one at a time, so length and version are checked as soon as the fifth arrives
// and before any fragment byte. It then copies at most the rest of the fragment, leaving bytes of
// a following record with the caller. Until RequireVersion fixes a minor, minors up to verTls10
// pass, or any 3.x with AcceptAnyMinor; afterwards only that exact minor passes. A zero-length
// record is Ready as soon as its header is complete.
int32_t TRecordReader::Feed(const uint8_t* Data, int32_t Count) {
    int32_t Used = 0;
    while (Used < Count && FAlert < 0 && !Ready()) {
        if (FFill < kRecordHeaderSize) {
            FBuffer[FFill++] = Data[Used++];
            if (FFill < kRecordHeaderSize) continue;
            FLength = (FBuffer[3] << 8) | FBuffer[4];
            const bool VersionOk = FBuffer[1] == verMajor &&
                                   (FRequiredMinor < 0 ? FBuffer[2] <= verTls10 || FAnyMinor
                                                       : FBuffer[2] == FRequiredMinor);
            // An oversized length is reported ahead of a bad version.
            if (FLength > kMaxRecordFragment) FAlert = alRecordOverflow;
            else if (!VersionOk) FAlert = alProtocolVersion;
            continue;
        }
        const int32_t Take = std::min(Count - Used, kRecordHeaderSize + FLength - FFill);
        std::memcpy(FBuffer + FFill, Data + Used, size_t(Take));
        FFill += Take;
        Used += Take;
    }
    return Used;
}

// Wipes only the bytes filled and clears a pending alert so reading starts afresh.
void TRecordReader::Next() {
    SecureWipe(FBuffer, FFill);
    FFill = 0;
    FLength = 0;
    FAlert = -1;
}

}  // namespace tls
