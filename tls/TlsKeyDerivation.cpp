/*
 * Derives TLS 1.0 and SSL 3.0 key material: a PRF built from P_hash over MD5 and SHA-1, master
 * secrets from the premaster and both randoms, and key blocks split into MAC secrets, keys and
 * IVs, with widening for export ciphers. It also produces Finished and CertificateVerify hashes
 * over the handshake transcript. TlsKeyExpansion and Ssl3KeyMaterial both read BulkCipher and
 * MacAlgorithm, record cipher sizes through StartKeyBlock and fill a wiped KeyBlock. MasterSecret
 * must be set before either runs.
 */
#include "tls/TlsKeyDerivation.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/Exceptions.h"
#include "tls/TlsCipherSuites.h"

namespace tls {

using crypto::HashClassOf;
using crypto::SecureWipe;
using crypto::THash;
using crypto::THashAlgorithm;

// Overwrites every byte of the object, lengths included.
void SecurityParameters::Wipe() noexcept { SecureWipe(this, sizeof *this); }
void KeyBlock::Wipe() noexcept { SecureWipe(this, sizeof *this); }

namespace {

std::unique_ptr<THash> NewHash(THashAlgorithm A) { return HashClassOf(A)->Create(); }

void Feed(THash& H, const uint8_t* P, int32_t N) {
    // Zero or negative lengths are skipped, so a null pointer with length 0 never reaches the
    // hash.
    if (N > 0) H.HashData(P, N);
}

TSecret Concat(const uint8_t* A, int32_t ALen, const uint8_t* B, int32_t BLen) {
    // Negative lengths count as zero, and the result is A followed by B.
    TSecret R(static_cast<size_t>(std::max(ALen, 0) + std::max(BLen, 0)));
    if (ALen > 0) std::memcpy(R.data(), A, size_t(ALen));
    if (BLen > 0) std::memcpy(R.data() + std::max(ALen, 0), B, size_t(BLen));
    return R;
}

// Splits an expanded block into MAC secrets, keys and IVs in the key block's order.
void SplitBlock(const TSecret& Block, int32_t M, int32_t K, int32_t V, KeyBlock& Keys) {
    // The block must hold at least 2*(M+K+V) bytes; with V of 0 the IVs stay as StartKeyBlock
    // wiped them. Example: M 20, K 16, V 16 read 104 bytes.
    const uint8_t* p = Block.data();
    std::memcpy(Keys.ClientWriteMacSecret, p, size_t(M)), p += M;
    std::memcpy(Keys.ServerWriteMacSecret, p, size_t(M)), p += M;
    std::memcpy(Keys.ClientWriteKey, p, size_t(K)), p += K;
    std::memcpy(Keys.ServerWriteKey, p, size_t(K)), p += K;
    std::memcpy(Keys.ClientWriteIV, p, size_t(V)), p += V;
    std::memcpy(Keys.ServerWriteIV, p, size_t(V));
}

// Feeds the SSL 2.0 hello body and every message into each hash.
void HashTranscript(const THandshakeTranscript& T, THash& A, THash& B) {
    if (T.Ssl2Hello.size() >= 2) {
        // The first two bytes carry a 15-bit length with the top bit masked off. Only the body
        // after them is hashed, capped at what is actually held. Example: 0x80 0x2E declare 46
        // bytes.
        const size_t Declared = (size_t(T.Ssl2Hello[0] & 0x7F) << 8) | T.Ssl2Hello[1];
        const size_t N = std::min(Declared, T.Ssl2Hello.size() - 2);
        A.HashData(T.Ssl2Hello.data() + 2, int64_t(N));
        B.HashData(T.Ssl2Hello.data() + 2, int64_t(N));
    }
    for (const TSecret& M : T.Messages) {
        A.HashData(M.data(), int64_t(M.size()));
        B.HashData(M.data(), int64_t(M.size()));
    }
}

// Records the sizes of the bulk cipher in the parameters and the emptied key block.
void StartKeyBlock(SecurityParameters& Params, KeyBlock& Keys, const TBulkCipherInfo& Info, int32_t M) {
    Params.KeyMaterialLength = Info.KeyLength;
    // CipherType is 1 only for block ciphers, and the key block is wiped before its lengths are
    // set.
    Params.CipherType = Info.Type == TCipherType::ctBlock ? 1 : 0;
    Params.IsExportable = Info.Exportable ? 1 : 0;
    Keys.Wipe();
    Keys.MacSecretLength = uint8_t(M);
    Keys.IVLength = Info.IVLength;
}

int32_t Ssl3PadLength(const THash& H) {
    // Any hash other than MD5 or SHA-1 gives 0, which makes both pad functions return false.
    switch (H.Algorithm()) {
        case crypto::haMD5:
            return 48;
        case crypto::haSHA1:
            return 40;
        default:
            return 0;
    }
}

}  // namespace

void TlsPHash(const uint8_t* Secret, int32_t SecretLen, const uint8_t* Seed, int32_t SeedLen, THashAlgorithm Hash,
              uint8_t* Out, int32_t OutLen) {
    // A(1) is the HMAC of the seed alone. Each round emits HMAC(A(i)+seed), truncating the last
    // block, then replaces A(i) with HMAC(A(i)). Example: SHA-1 (D 20) with OutLen 48 runs three
    // rounds and copies 20, 20 and 8 bytes; an OutLen of 0 or less writes nothing.
    const int32_t D = HashClassOf(Hash)->DigestSize();
    SecretLen = std::max(SecretLen, 0);
    SeedLen = std::max(SeedLen, 0);
    // Work = A(i) + seed; A(i+1) = HMAC(secret, A(i)).
    TSecret Work(static_cast<size_t>(D + SeedLen));
    if (SeedLen) std::memcpy(Work.data() + D, Seed, size_t(SeedLen));
    TSecret Block(static_cast<size_t>(D));
    crypto::HMACBuf(Secret, SecretLen, Seed, SeedLen, Hash, Work.data(), D);
    for (int32_t Done = 0; Done < OutLen; Done += D) {
        crypto::HMACBuf(Secret, SecretLen, Work.data(), D + SeedLen, Hash, Block.data(), D);
        std::memcpy(Out + Done, Block.data(), size_t(std::min(D, OutLen - Done)));
        crypto::HMACBuf(Secret, SecretLen, Work.data(), D, Hash, Block.data(), D);
        std::memcpy(Work.data(), Block.data(), size_t(D));
    }
}

void TlsPRF(const uint8_t* Secret, int32_t SecretLen, std::string_view Label, const uint8_t* Seed, int32_t SeedLen,
            uint8_t* Out, int32_t OutLen) {
    SecretLen = std::max(SecretLen, 0);
    OutLen = std::max(OutLen, 0);
    // The two halves overlap by one byte when the length is odd. Example: 48 bytes give halves
    // 0-23 and 24-47, while 47 bytes give 0-23 and 23-46.
    const int32_t Half = (SecretLen + 1) / 2;
    TSecret FullSeed = Concat(reinterpret_cast<const uint8_t*>(Label.data()), int32_t(Label.size()), Seed, SeedLen);
    // P_MD5 is written straight into Out and P_SHA1 into Sha, and the two are XORed over OutLen
    // bytes.
    TSecret Sha(static_cast<size_t>(OutLen) + 1);
    TlsPHash(Secret, Half, FullSeed.data(), int32_t(FullSeed.size()), crypto::haMD5, Out, OutLen);
    TlsPHash(Secret + (SecretLen - Half), Half, FullSeed.data(), int32_t(FullSeed.size()), crypto::haSHA1, Sha.data(),
             OutLen);
    crypto::XorBytes(Out, Sha.data(), OutLen);
}

void TlsMasterSecret(SecurityParameters& Params, const uint8_t* Premaster, int32_t PremasterLen) {
    // The seed is the client random then the server random; the 48-byte result lands in
    // MasterSecret.
    TSecret Seed = Concat(Params.ClientRandom, 32, Params.ServerRandom, 32);
    TlsPRF(Premaster, PremasterLen, "master secret", Seed.data(), 64, Params.MasterSecret, 48);
}

void Ssl3MasterSecret(SecurityParameters& Params, const uint8_t* Premaster, int32_t PremasterLen) {
    TSecret Seed = Concat(Params.ClientRandom, 32, Params.ServerRandom, 32);
    Ssl3HashRounds(Premaster, PremasterLen, Seed.data(), 64, Params.MasterSecret, 48);
}

bool TlsKeyExpansion(SecurityParameters& Params, KeyBlock& Keys) {
    // Fails on an unknown bulk cipher or, outside the Helix family, on a MAC with no length. Helix
    // suites carry no MAC secret.
    const TBulkCipherInfo* Info = BulkCipherInfo(Params.BulkCipher);
    if (!Info) return false;
    int32_t M = 0;
    if (Info->Family != TCipherFamily::cfHelix) {
        M = MacLength(Params.MacAlgorithm);
        if (M == 0) return false;
    }
    const int32_t K = Info->KeyLength, F = Info->FinalLength, V = Info->IVLength;
    StartKeyBlock(Params, Keys, *Info, M);
    // Key expansion puts the server random first, the reverse of the master secret seed.
    TSecret Seed = Concat(Params.ServerRandom, 32, Params.ClientRandom, 32);
    if (!Info->Exportable) {
        // Example: M 20, K 16, V 16 ask the PRF for 104 bytes.
        TSecret Block(static_cast<size_t>(2 * (M + K + V)));
        TlsPRF(Params.MasterSecret, 48, "key expansion", Seed.data(), 64, Block.data(), int32_t(Block.size()));
        SplitBlock(Block, M, K, V, Keys);
        Keys.KeyLength = uint8_t(K);
        return true;
    }
    // Export: short keys from the block, widened by the PRF; IVs from public data only.
    TSecret Block(static_cast<size_t>(2 * (M + K)));
    TlsPRF(Params.MasterSecret, 48, "key expansion", Seed.data(), 64, Block.data(), int32_t(Block.size()));
    SplitBlock(Block, M, K, 0, Keys);
    TSecret Seed2 = Concat(Params.ClientRandom, 32, Params.ServerRandom, 32);
    TlsPRF(Block.data() + 2 * M, K, "client write key", Seed2.data(), 64, Keys.ClientWriteKey, F);
    TlsPRF(Block.data() + 2 * M + K, K, "server write key", Seed2.data(), 64, Keys.ServerWriteKey, F);
    if (V > 0) {
        TSecret IVs(static_cast<size_t>(2 * V));
        TlsPRF(nullptr, 0, "IV block", Seed2.data(), 64, IVs.data(), 2 * V);
        std::memcpy(Keys.ClientWriteIV, IVs.data(), size_t(V));
        std::memcpy(Keys.ServerWriteIV, IVs.data() + V, size_t(V));
    }
    // KeyLength records the widened length F, not the K bytes taken from the block.
    Keys.KeyLength = uint8_t(F);
    return true;
}

bool Ssl3HashPad1(const uint8_t* Secret, int32_t SecretLen, THash& Hash, bool KeepState) {
    static const uint8_t Pad1[48] = {0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36,
                                     0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36,
                                     0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36,
                                     0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36};
    // Without KeepState the hash restarts; with it, the secret and pad continue the running state,
    // which is how transcript hashes are finished.
    const int32_t N = Ssl3PadLength(Hash);
    if (N == 0) return false;
    if (!KeepState) Hash.SetUp();
    Feed(Hash, Secret, SecretLen);
    Hash.HashData(Pad1, N);
    return true;
}

bool Ssl3HashPad2(const uint8_t* Secret, int32_t SecretLen, THash& Hash, uint8_t* Out, int32_t OutLen) {
    static const uint8_t Pad2[48] = {0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C,
                                     0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C,
                                     0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C,
                                     0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C, 0x5C};
    // The running inner hash is finished, and the outer hash is the secret, pad and inner digest.
    // Out gets the outer digest truncated to OutLen, with zeros past D.
    const int32_t N = Ssl3PadLength(Hash);
    if (N == 0) return false;
    const int32_t D = Hash.DigestSize();
    TSecret Digest(static_cast<size_t>(D));
    Hash.Done(Digest.data());
    Hash.SetUp();
    Feed(Hash, Secret, SecretLen);
    Hash.HashData(Pad2, N);
    Hash.HashData(Digest.data(), D);
    Hash.Done(Digest.data());
    OutLen = std::max(OutLen, 0);
    std::memcpy(Out, Digest.data(), size_t(std::min(D, OutLen)));
    if (OutLen > D) std::memset(Out + D, 0, size_t(OutLen - D));
    return true;
}

void Ssl3HashRounds(const uint8_t* Secret, int32_t SecretLen, const uint8_t* Seed, int32_t SeedLen, uint8_t* Out,
                    int32_t OutLen) {
    // The label letters run from 'A' to 'Z'; no caller needs more than seven rounds.
    platform::Assert(OutLen <= 26 * 16, "Assertion failure", "TlsKeyDerivation.cpp");
    auto Sha = NewHash(crypto::haSHA1);
    auto Md5 = NewHash(crypto::haMD5);
    uint8_t Label[26];
    uint8_t Inner[20], Block[16];
    // Round i hashes i copies of the letter 0x40+i ('A', 'BB', 'CCC') with the secret and seed
    // under SHA-1. MD5 of the secret and that digest then gives 16 bytes. Example: OutLen 48 takes
    // three rounds.
    for (int32_t i = 1, Done = 0; Done < OutLen; ++i, Done += 16) {
        std::memset(Label, 0x40 + i, size_t(i));
        Sha->SetUp();
        Sha->HashData(Label, i);
        Feed(*Sha, Secret, SecretLen);
        Feed(*Sha, Seed, SeedLen);
        Sha->Done(Inner);
        Md5->SetUp();
        Feed(*Md5, Secret, SecretLen);
        Md5->HashData(Inner, 20);
        Md5->Done(Block);
        std::memcpy(Out + Done, Block, size_t(std::min(16, OutLen - Done)));
    }
    SecureWipe(Inner, sizeof Inner);
    SecureWipe(Block, sizeof Block);
}

bool Ssl3KeyMaterial(SecurityParameters& Params, KeyBlock& Keys) {
    const TBulkCipherInfo* Info = BulkCipherInfo(Params.BulkCipher);
    // Only MD5 and SHA-1 have pads, and only the old ciphers are known here.
    if (!Info || !Info->Ssl3) return false;
    // The MAC length comes straight from the algorithm: 20 for SHA-1, 16 for MD5, and anything
    // else fails.
    const int32_t M = Params.MacAlgorithm == macSHA1 ? 20 : Params.MacAlgorithm == macMD5 ? 16 : 0;
    if (M == 0) return false;
    const int32_t K = Info->KeyLength, F = Info->FinalLength, V = Info->IVLength;
    StartKeyBlock(Params, Keys, *Info, M);
    TSecret Seed = Concat(Params.ServerRandom, 32, Params.ClientRandom, 32);
    // Export ciphers leave IVs out of the block. Example: a non-export cipher with M 16, K 8, V 8
    // needs 64 bytes, four rounds.
    const int32_t BlockLen = Info->Exportable ? 2 * (M + K) : 2 * (M + K + V);
    TSecret Block(static_cast<size_t>(BlockLen));
    Ssl3HashRounds(Params.MasterSecret, 48, Seed.data(), 64, Block.data(), BlockLen);
    SplitBlock(Block, M, K, Info->Exportable ? 0 : V, Keys);
    Keys.KeyLength = uint8_t(K);
    if (!Info->Exportable) return true;
    // Export: keys and IVs widened by MD5 over the randoms.
    auto Md5 = NewHash(crypto::haMD5);
    uint8_t Digest[16];
    // Widen copies Len bytes of MD5(key, R1, R2), so Len must not exceed 16. The server side swaps
    // the randoms, and IVs hash the randoms alone.
    auto Widen = [&](const uint8_t* Key, int32_t KeyLen, const uint8_t* R1, const uint8_t* R2, uint8_t* Dst,
                     int32_t Len) {
        Md5->SetUp();
        Feed(*Md5, Key, KeyLen);
        Md5->HashData(R1, 32);
        Md5->HashData(R2, 32);
        Md5->Done(Digest);
        std::memcpy(Dst, Digest, size_t(Len));
    };
    Widen(Block.data() + 2 * M, K, Params.ClientRandom, Params.ServerRandom, Keys.ClientWriteKey, F);
    Widen(Block.data() + 2 * M + K, K, Params.ServerRandom, Params.ClientRandom, Keys.ServerWriteKey, F);
    if (V > 0) {
        Widen(nullptr, 0, Params.ClientRandom, Params.ServerRandom, Keys.ClientWriteIV, V);
        Widen(nullptr, 0, Params.ServerRandom, Params.ClientRandom, Keys.ServerWriteIV, V);
    }
    SecureWipe(Digest, sizeof Digest);
    Keys.KeyLength = uint8_t(F);
    return true;
}

TSecret TlsFinished(const SecurityParameters& Params, const THandshakeTranscript& Transcript, bool IsClientFinished) {
    // The seed is MD5 then SHA-1 of the transcript, 36 bytes in all.
    auto Md5 = NewHash(crypto::haMD5);
    auto Sha = NewHash(crypto::haSHA1);
    HashTranscript(Transcript, *Md5, *Sha);
    uint8_t Seed[36];
    Md5->Done(Seed);
    Sha->Done(Seed + 16);
    // The message is a four-byte header followed by 12 PRF bytes labelled by the sending side.
    TSecret Msg{20, 0, 0, 12};
    Msg.resize(16);
    TlsPRF(Params.MasterSecret, 48, IsClientFinished ? "client finished" : "server finished", Seed, 36,
           Msg.data() + 4, 12);
    return Msg;
}

namespace {

// MD5 and SHA-1 of the transcript and an optional sender, each finished with
// the SSL 3.0 pads of the master secret.
void Ssl3TranscriptHashes(const SecurityParameters& Params, const THandshakeTranscript& Transcript,
                          const char* Sender, uint8_t* Out36) {
    // KeepState makes the pads continue the transcript hashes instead of restarting them. Out36
    // gets 16 MD5 bytes, then 20 SHA-1 bytes.
    auto Md5 = NewHash(crypto::haMD5);
    auto Sha = NewHash(crypto::haSHA1);
    HashTranscript(Transcript, *Md5, *Sha);
    if (Sender) {
        Md5->HashData(Sender, 4);
        Sha->HashData(Sender, 4);
    }
    Ssl3HashPad1(Params.MasterSecret, 48, *Md5, true);
    Ssl3HashPad2(Params.MasterSecret, 48, *Md5, Out36, 16);
    Ssl3HashPad1(Params.MasterSecret, 48, *Sha, true);
    Ssl3HashPad2(Params.MasterSecret, 48, *Sha, Out36 + 16, 20);
}

}  // namespace

TSecret Ssl3Finished(const SecurityParameters& Params, const THandshakeTranscript& Transcript, bool IsClientFinished) {
    // A four-byte header is followed by 36 bytes of padded hashes, with CLNT or SRVR fed in as the
    // four-byte sender.
    TSecret Msg{20, 0, 0, 0x24};
    Msg.resize(40);
    Ssl3TranscriptHashes(Params, Transcript, IsClientFinished ? "CLNT" : "SRVR", Msg.data() + 4);
    return Msg;
}

void CertificateVerifyHashes(const SecurityParameters& Params, const THandshakeTranscript& Transcript,
                             uint8_t VersionMinor, uint8_t* Out36) {
    // SSL 3.0 pads the hashes with the master secret and no sender, while other versions take
    // plain MD5 and SHA-1 of the transcript.
    if (VersionMinor == verSsl30) {
        Ssl3TranscriptHashes(Params, Transcript, nullptr, Out36);
        return;
    }
    auto Md5 = NewHash(crypto::haMD5);
    auto Sha = NewHash(crypto::haSHA1);
    HashTranscript(Transcript, *Md5, *Sha);
    Md5->Done(Out36);
    Sha->Done(Out36 + 16);
}

}  // namespace tls
