// Message encodings and the encryption and signature schemes over them.
#include "pubkey/MpIF.h"

#include <cstdio>
#include <cstring>

#include "crypto/ConstTime.h"
#include "pubkey/PkInternal.h"

namespace pubkey {

using namespace detail;
using crypto::HashClassOf;
using crypto::THashClass;

namespace {

// The hash identifier octet of the X9.31 and IEEE 1363 trailers; 0 for others.
uint8_t HashIdentifier(THashAlgorithm h) {
    // A non-zero identifier selects the two-octet trailer (identifier followed by CC) in EMSR3; 0
    // selects the single BC octet.
    if (h == crypto::haSHA1) return 0x33;
    if (h == crypto::haRipeMD160) return 0x31;
    return 0;
}

// The message of a decoded block (octets [Start, Len) of Block) goes to Out
// when Good is set and it fits; Good is cleared when it does not fit or, with
// Expected >= 0, when its length differs. Time and memory accesses depend on
// Len and OutLen only.
crypto::TCTMask TakeMessage(crypto::TCTMask good, uint8_t* block, uint32_t len, uint32_t start, void* out,
                            int32_t& outLen, int32_t expected) {
    using namespace crypto;
    uint32_t msgLen = len - start;  // start <= len whenever good is set
    // msgLen < outLen + 1, so a message exactly filling Out is accepted.
    good &= CTLt(msgLen, uint32_t(outLen) + 1);
    if (expected >= 0) good &= CTEq(msgLen, uint32_t(expected));
    // Shifting the message to offset 0 lets the copy below use the same indices whatever start is.
    CTShiftLeft(block, len, start);
    auto* o = static_cast<uint8_t*>(out);
    // Every octet up to min(outLen, len) is written, taking the old value where the message is bad
    // or shorter. A failed decoding leaves Out unchanged, and the access pattern does not depend
    // on where the message starts.
    for (uint32_t i = 0; i < uint32_t(outLen) && i < len; ++i)
        o[i] = CTSelect8(good & CTLt(i, msgLen), block[i], o[i]);
    // OutLen changes only on success; with len 100 and start 60 (40 octets) and outLen 32, good is
    // cleared and both Out and OutLen stay as they were.
    outLen = int32_t(CTSelect(good, msgLen, uint32_t(outLen)));
    return good;
}

// The k + 1 octets of m (false when m cannot be the result of a private
// operation on a modulus of ModBits + 1 bits) and a mask that is set when the
// first of them is zero, that is when m has at most 8 k bits.
bool LeadingOctets(PMPInteger m, uint32_t k, TBlock& buf, crypto::TCTMask& good) {
    // Encodings here use k = ModBits / 8 octets under a one-octet zero prefix. With ModBits 2047,
    // k is 255, m may have up to 2048 bits, and good holds when m < 2^2040.
    if (!m || m->Sign < 0 || Bits(m) > 8 * (k + 1)) return false;
    I2OSP(m, buf.data(), k + 1);
    good = crypto::CTIsZero(buf[0]);
    return true;
}

bool DecodeEME1(PMPInteger M, const void* P, int32_t PLen, THashAlgorithm Hash, THashAlgorithm MGFHash,
                uint32_t ModBits, void* Out, int32_t& OutLen, int32_t Expected) {
    using namespace crypto;
    THashClass hc = HashClassOf(Hash);
    // Digests shorter than 20 octets raise rather than decode.
    if (!hc || hc->DigestSize() < 20) throw platform::Exception("EME1Decoding: Unsupported hash algorithm");
    uint32_t hLen = uint32_t(hc->DigestSize());
    uint32_t k = ModBits / 8;
    // Both seed and label hash must fit with room to spare: with hLen 20, k must be at least 41.
    if (2 * hLen >= k || OutLen < 0) return false;
    TBlock buf(k + 1);
    TCTMask good;
    if (!LeadingOctets(M, k, buf, good)) return false;
    uint8_t* em = buf.data() + 1;
    uint32_t dbLen = k - hLen;
    TBlock seed(hLen), db(dbLen), lHash(hLen);
    // Undoes the encoder's masks in reverse order: the seed is unmasked with Hash over maskedDB,
    // then DB is unmasked with MGFHash over the seed, matching EME1Encoding.
    MGF1(em + hLen, int32_t(dbLen), Hash, int32_t(hLen), seed.data());
    for (uint32_t i = 0; i < hLen; ++i) seed[i] ^= em[i];
    MGF1(seed.data(), int32_t(hLen), MGFHash, int32_t(dbLen), db.data());
    for (uint32_t i = 0; i < dbLen; ++i) db[i] ^= em[hLen + i];
    HashInto(hc, P, size_t(PLen > 0 ? PLen : 0), lHash.data());
    // The first hLen octets of DB must equal the hash of the label P; a null P or a non-positive
    // PLen hashes the empty string.
    good &= CTMemEq(db.data(), lHash.data(), hLen);
    // The first non-zero octet after the label hash must be 01.
    TCTMask found = 0;
    uint32_t index = 0;
    // Every octet after the label hash is visited so that the running time does not reveal where
    // the 01 lies. With k 128 and hLen 20, dbLen is 108 and i runs from 20 to 107.
    for (uint32_t i = hLen; i < dbLen; ++i) {
        TCTMask nonZero = ~CTIsZero(db[i]);
        TCTMask first = nonZero & ~found;
        index = CTSelect(first, i, index);
        good &= ~first | CTEq(db[i], 1);
        found |= nonZero;
    }
    // A DB with no non-zero octet after the label hash has no 01 separator and fails.
    good &= found;
    return TakeMessage(good, db.data(), dbLen, index + 1, Out, OutLen, Expected) != 0;
}

bool DecodeType2(PMPInteger M, uint32_t ModBits, void* Out, int32_t& OutLen, int32_t Expected) {
    using namespace crypto;
    uint32_t k = ModBits / 8;
    // Ten octets are needed at least: 02, eight padding octets and the 00 separator.
    if (k < 10 || OutLen < 0) return false;
    TBlock buf(k + 1);
    TCTMask good;
    if (!LeadingOctets(M, k, buf, good)) return false;
    uint8_t* eb = buf.data() + 1;
    // Octet 0 of buf is the leading 00 checked by LeadingOctets; eb[0] is the block type, which
    // must be 2.
    good &= CTEq(eb[0], 2);
    // The first zero octet after the type must follow at least 8 padding octets.
    TCTMask found = 0;
    uint32_t index = 0;
    for (uint32_t i = 1; i < k; ++i) {
        TCTMask zero = CTIsZero(eb[i]);
        index = CTSelect(zero & ~found, i, index);
        found |= zero;
    }
    // index >= 9 means octets 1 to 8 are all non-zero padding; with the first zero at 9, the
    // message starts at octet 10.
    good &= found & CTGe(index, 9);
    return TakeMessage(good, eb, k, index + 1, Out, OutLen, Expected) != 0;
}

// The common part of EMSA3 and the TLS block: 01 FF .. FF 00 prefix digest in k octets.
void Type1Block(uint8_t* block, uint32_t k, const uint8_t* prefix, uint32_t prefixLen, const void* digest,
                uint32_t digestLen) {
    // Callers guarantee that k leaves at least 8 FF octets after prefix and digest. With k 256, a
    // 19-octet prefix and a 32-octet digest, ff is 203.
    block[0] = 1;
    uint32_t ff = k - prefixLen - digestLen - 2;
    std::memset(block + 1, 0xFF, ff);
    block[1 + ff] = 0;
    if (prefixLen) std::memcpy(block + 2 + ff, prefix, prefixLen);
    std::memcpy(block + 2 + ff + prefixLen, digest, digestLen);
}

// The block of m in exactly Len octets; false when m does not fit.
bool BlockOf(PMPInteger m, uint32_t len, TBlock& block) {
    // Signed or over-long values are refused before I2OSP, so I2OSP always gets a value that fits
    // len octets.
    if (!m || m->Sign < 0 || Bits(m) > 8 * len) return false;
    I2OSP(m, block.data(), len);
    return true;
}

// EMSR3 verification; with Out nil nothing may be recovered.
bool VerifyEMSR3(const void* Digest, int32_t DigestLen, THashAlgorithm Hash, THashAlgorithm MGFHash, int32_t SaltLen,
                 uint32_t ModBits, PMPInteger M, void* Out, int32_t* OutLen, const char* unsupported) {
    THashClass hc = HashClassOf(Hash);
    if (!hc) throw platform::Exception(unsupported);
    uint32_t hLen = uint32_t(hc->DigestSize());
    uint8_t id = HashIdentifier(Hash);
    // t is the trailer length: 2 for identifier then CC, 1 for BC alone.
    uint32_t t = id ? 2 : 1;
    if (SaltLen < 0 || DigestLen < 0) return false;
    // The encoding needs room for H, the salt, the trailer and at least the 01 separator; the
    // 64-bit sum keeps large SaltLen values from wrapping.
    if (uint64_t(ModBits) < 8ull * (hLen + uint32_t(SaltLen)) + 8 * t + 1) return false;
    if (!M || M->Sign < 0 || Bits(M) > ModBits) return false;
    // emLen rounds ModBits up: ModBits 2047 gives 256 octets, and the top bit of em[0] is masked
    // away below.
    uint32_t emLen = (ModBits + 7) / 8;
    TBlock em(emLen);
    I2OSP(M, em.data(), emLen);
    if (t == 2 ? (em[emLen - 1] != 0xCC || em[emLen - 2] != id) : em[emLen - 1] != 0xBC) return false;
    uint32_t dbLen = emLen - hLen - t;
    const uint8_t* h = em.data() + dbLen;
    TBlock db(dbLen);
    MGF1(h, int32_t(hLen), MGFHash, int32_t(dbLen), db.data());
    for (uint32_t i = 0; i < dbLen; ++i) db[i] ^= em[i];
    // Clears the 8 * emLen - ModBits top bits that the encoder also cleared: 8 * 256 - 2047 = 1,
    // giving the mask 0x7F.
    db[0] &= uint8_t(0xFF >> (8 * emLen - ModBits));
    uint32_t i = 0;
    while (i < dbLen && db[i] == 0) ++i;
    uint32_t saltAt = dbLen - uint32_t(SaltLen);
    // The first non-zero DB octet must be 01, and it must come before the salt field.
    if (i >= saltAt || db[i] != 1) return false;
    uint32_t m1At = i + 1, m1Len = saltAt - m1At;
    if (!Out) {
        // Without Out the encoding must carry no recoverable message, which is how EMSA4 rejects
        // EMSR3 blocks that carry one.
        if (m1Len) return false;
    } else {
        if (int64_t(m1Len) > *OutLen) throw platform::Exception("EMSR3Verification: Data buffer too small");
    }
    // The hashed string is the 8-octet big-endian bit length of M1, then M1, the digest and the
    // salt, built the same way as in EncodeEMSR3.
    TBlock mp(8 + m1Len + uint32_t(DigestLen) + uint32_t(SaltLen));
    uint64_t bitLen = uint64_t(m1Len) * 8;
    for (int b = 0; b < 8; ++b) mp[b] = uint8_t(bitLen >> (56 - 8 * b));
    if (m1Len) std::memcpy(mp.data() + 8, db.data() + m1At, m1Len);
    if (DigestLen) std::memcpy(mp.data() + 8 + m1Len, Digest, size_t(DigestLen));
    if (SaltLen) std::memcpy(mp.data() + 8 + m1Len + DigestLen, db.data() + saltAt, size_t(SaltLen));
    TBlock h2(hLen);
    HashInto(hc, mp.data(), mp.size(), h2.data());
    // The hash is compared before anything reaches Out, so a bad signature leaves Out and OutLen
    // untouched.
    if (!crypto::CTMemEq(h, h2.data(), hLen)) return false;
    if (Out) {
        if (m1Len) std::memcpy(Out, db.data() + m1At, m1Len);
        *OutLen = int32_t(m1Len);
    }
    return true;
}

void EncodeEMSR3(const void* M1, int32_t M1Len, const void* Digest, int32_t DigestLen, THashAlgorithm Hash,
                 THashAlgorithm MGFHash, int32_t SaltLen, uint32_t ModBits, PMPInteger& Result,
                 const char* unsupported) {
    THashClass hc = HashClassOf(Hash);
    if (!hc) throw platform::Exception(unsupported);
    uint32_t hLen = uint32_t(hc->DigestSize());
    uint8_t id = HashIdentifier(Hash);
    uint32_t t = id ? 2 : 1;
    // M1Len below 2^29 keeps 8 * M1Len within 32 bits; with the next check it also keeps the
    // 32-bit offsets below from wrapping.
    Check(M1Len >= 0 && M1Len < (1 << 29) && DigestLen >= 0 && SaltLen >= 0, "Assertion failure");
    Check(uint64_t(ModBits) >= 8ull * (uint32_t(M1Len) + hLen + uint32_t(SaltLen)) + 8 * t + 1,
          "Assertion failure");
    uint32_t emLen = (ModBits + 7) / 8;
    TBlock salt{uint32_t(SaltLen)};
    if (SaltLen) IFRandomOctets(salt.data(), SaltLen);
    TBlock mp(8 + uint32_t(M1Len) + uint32_t(DigestLen) + uint32_t(SaltLen));
    uint64_t bitLen = uint64_t(M1Len) * 8;
    for (int b = 0; b < 8; ++b) mp[b] = uint8_t(bitLen >> (56 - 8 * b));
    if (M1Len) std::memcpy(mp.data() + 8, M1, size_t(M1Len));
    if (DigestLen) std::memcpy(mp.data() + 8 + M1Len, Digest, size_t(DigestLen));
    if (SaltLen) std::memcpy(mp.data() + 8 + M1Len + DigestLen, salt.data(), size_t(SaltLen));
    TBlock em(emLen);
    uint32_t dbLen = emLen - hLen - t;
    uint8_t* h = em.data() + dbLen;
    HashInto(hc, mp.data(), mp.size(), h);
    // DB = zeros || 01 || M1 || salt.
    uint32_t saltAt = dbLen - uint32_t(SaltLen);
    uint32_t m1At = saltAt - uint32_t(M1Len);
    em[m1At - 1] = 1;
    if (M1Len) std::memcpy(em.data() + m1At, M1, size_t(M1Len));
    if (SaltLen) std::memcpy(em.data() + saltAt, salt.data(), size_t(SaltLen));
    TBlock mask(dbLen);
    MGF1(h, int32_t(hLen), MGFHash, int32_t(dbLen), mask.data());
    for (uint32_t i = 0; i < dbLen; ++i) em[i] ^= mask[i];
    // Clearing the high bits keeps the integer below 2^ModBits, so OS2IP stays within ModBits.
    em[0] &= uint8_t(0xFF >> (8 * emLen - ModBits));
    if (t == 2) {
        em[emLen - 2] = id;
        em[emLen - 1] = 0xCC;
    } else {
        em[emLen - 1] = 0xBC;
    }
    OS2IP(Result, em.data(), emLen, ModBits);
}

// Modulus bits of a public key; asserts an RSA key for the encryption scheme.
uint32_t PublicModBits(const TIFPublicKey& Key) {
    // One bit below the modulus length: a 2048-bit N gives 2047, so encoding blocks of ModBits / 8
    // = 255 octets stay below N.
    uint32_t b = Bits(Key.N);
    Check(b > 1, "Assertion failure");
    return b - 1;
}

void CheckSignatureArguments(uint8_t PType, uint8_t Scheme, THashAlgorithm Hash) {
    // EMSA2 allows only SHA-1 and RIPEMD-160; key types other than ifRSA1 may use only EMSA2 or
    // EMSA4; MD5 is refused as the named hash.
    Check(Scheme != ssEMSA2 || Hash == crypto::haSHA1 || Hash == crypto::haRipeMD160, "Assertion failure");
    Check(PType == ifRSA1 || Scheme == ssEMSA2 || Scheme == ssEMSA4, "Assertion failure");
    Check(Hash != crypto::haMD5, "Assertion failure");
}

// The digest of the data for the signature schemes.
uint32_t SignatureDigest(const void* Data, int32_t DataLen, uint8_t Scheme, THashAlgorithm Hash, TBlock& digest,
                         const char* unsupported) {
    size_t len = size_t(DataLen > 0 ? DataLen : 0);
    // The TLS form ignores Hash and concatenates the MD5 (16 octets) and SHA-1 (20 octets)
    // digests, 36 in all; callers pass a 64-octet buffer.
    if (Scheme == ssTLS) {
        HashInto(HashClassOf(crypto::haMD5), Data, len, digest.data());
        HashInto(HashClassOf(crypto::haSHA1), Data, len, digest.data() + 16);
        return 36;
    }
    THashClass hc = HashClassOf(Hash);
    if (!hc) throw platform::Exception(unsupported);
    HashInto(hc, Data, len, digest.data());
    return uint32_t(hc->DigestSize());
}

}  // namespace

// ---------------------------------------------------------------- MGF1

void MGF1(const void* Seed, int32_t SeedLen, THashAlgorithm Hash, int32_t MaskLen, void* Out) {
    // Each block hashes Seed followed by a 4-octet big-endian counter. A MaskLen of 107 with a
    // 20-octet hash takes counters 0 to 5, the last block giving 7 octets.
    THashClass hc = HashClassOf(Hash);
    if (!hc) throw platform::Exception("MGF1: Unsupported hash algorithm");
    uint32_t hLen = uint32_t(hc->DigestSize());
    TBlock t(hLen);
    auto* out = static_cast<uint8_t*>(Out);
    uint32_t done = 0, want = uint32_t(MaskLen > 0 ? MaskLen : 0);
    for (uint32_t counter = 0; done < want; ++counter) {
        auto h = hc->Create(Seed, SeedLen > 0 ? SeedLen : 0);
        uint8_t c[4] = {uint8_t(counter >> 24), uint8_t(counter >> 16), uint8_t(counter >> 8), uint8_t(counter)};
        h->HashData(c, 4);
        h->Done(t.data());
        uint32_t n = std::min(hLen, want - done);
        std::memcpy(out + done, t.data(), n);
        done += n;
    }
}

// ---------------------------------------------------------------- EME1 (OAEP)

void EME1Encoding(const void* M, int32_t MLen, const void* P, int32_t PLen, THashAlgorithm Hash,
                  THashAlgorithm MGFHash, uint32_t ModBits, PMPInteger& Result) {
    THashClass hc = HashClassOf(Hash);
    // Digests shorter than 20 octets are refused, as in decoding.
    if (!hc || hc->DigestSize() < 20) throw platform::Exception("EME1Encoding: Unsupported hash algorithm");
    int64_t hLen = hc->DigestSize();
    int64_t k = ModBits / 8;
    // The message must fit DB after the label hash and the 01 octet: ModBits 2047 and hLen 20
    // allow up to 255 - 41 = 214 octets.
    Check(MLen >= 0 && k - 2 * hLen - 1 >= MLen && 2 * hLen < k, "Assertion failure");
    TBlock em{size_t(k)};
    uint8_t* seed = em.data();
    uint8_t* db = em.data() + hLen;
    int64_t dbLen = k - hLen;
    HashInto(hc, P, size_t(PLen > 0 ? PLen : 0), db);
    // The 01 separator goes right before M; the octets between it and the label hash are the zero
    // padding string.
    db[dbLen - MLen - 1] = 1;
    if (MLen) std::memcpy(db + dbLen - MLen, M, size_t(MLen));
    IFRandomOctets(seed, int32_t(hLen));
    TBlock mask{size_t(dbLen)};
    // The order matters: DB is masked first with MGFHash over the seed, then the seed with Hash
    // over the masked DB; DecodeEME1 undoes this in reverse.
    MGF1(seed, int32_t(hLen), MGFHash, int32_t(dbLen), mask.data());
    for (int64_t i = 0; i < dbLen; ++i) db[i] ^= mask[size_t(i)];
    MGF1(db, int32_t(dbLen), Hash, int32_t(hLen), mask.data());
    for (int64_t i = 0; i < hLen; ++i) seed[i] ^= mask[size_t(i)];
    OS2IP(Result, em.data(), uint32_t(k), ModBits);
}

bool EME1Decoding(PMPInteger M, const void* P, int32_t PLen, THashAlgorithm Hash, THashAlgorithm MGFHash,
                  uint32_t ModBits, void* Out, int32_t& OutLen) {
    return DecodeEME1(M, P, PLen, Hash, MGFHash, ModBits, Out, OutLen, -1);
}

// ---------------------------------------------------------------- PKCS #1 v1.5 block type 2

void PKCS1v15Type2Encoding(const void* M, int32_t MLen, uint32_t ModBits, PMPInteger& Result) {
    uint32_t k = ModBits / 8;
    // Needs room for 02, eight non-zero padding octets and 00: with k 255 and MLen 16, psLen is
    // 237.
    Check(MLen >= 0 && uint64_t(MLen) + 10 <= k, "Message too large");
    TBlock eb(k);
    eb[0] = 2;
    uint32_t psLen = k - uint32_t(MLen) - 2, filled = 0;
    // Each batch is larger than k, so that after zeros are thrown away it usually covers the
    // padding in one round; the loop draws again until psLen non-zero octets are filled.
    uint32_t batchLen = k + (k + 255) / 128;
    TBlock batch(batchLen);
    while (filled < psLen) {
        IFRandomOctets(batch.data(), int32_t(batchLen));
        for (uint32_t i = 0; i < batchLen && filled < psLen; ++i)
            if (batch[i]) eb[1 + filled++] = batch[i];
    }
    eb[1 + psLen] = 0;
    if (MLen) std::memcpy(eb.data() + 2 + psLen, M, size_t(MLen));
    OS2IP(Result, eb.data(), k, ModBits);
}

bool PKCS1v15Type2Decoding(PMPInteger M, uint32_t ModBits, void* Out, int32_t& OutLen) {
    return DecodeType2(M, ModBits, Out, OutLen, -1);
}

// ---------------------------------------------------------------- EMSA2 (X9.31)

void EMSA2(const void* Digest, int32_t DigestLen, THashAlgorithm Hash, uint32_t ModBits, bool EmptyMessage,
           PMPInteger& Result) {
    Check((Hash == crypto::haSHA1 || Hash == crypto::haRipeMD160) && DigestLen == 20, "Assertion failure");
    // ModBits 7 mod 8 gives whole octets: 1023 gives 128 octets, with octets 1 to 104 set to BB,
    // BA at 105, the digest at 106 to 125, the identifier at 126 and CC at 127.
    Check(ModBits >= 191 && ModBits % 8 == 7, "Assertion failure");
    uint32_t len = (ModBits + 1) / 8;
    TBlock b(len);
    b[0] = EmptyMessage ? 0x4B : 0x6B;
    std::memset(b.data() + 1, 0xBB, len - 24);
    b[len - 23] = 0xBA;
    std::memcpy(b.data() + len - 22, Digest, 20);
    b[len - 2] = HashIdentifier(Hash);
    b[len - 1] = 0xCC;
    OS2IP(Result, b.data(), len, ModBits);
}

bool EMSA2Verification(const void* Digest, int32_t DigestLen, THashAlgorithm Hash, uint32_t ModBits,
                       bool EmptyMessage, PMPInteger M) {
    // Wrong sizes answer false here, where EMSA2 would fail an assertion.
    if (DigestLen != 20 || ModBits < 191 || ModBits % 8 != 7) return false;
    uint32_t len = (ModBits + 1) / 8;
    TBlock b(len);
    if (!BlockOf(M, len, b)) return false;
    bool ok = b[0] == (EmptyMessage ? 0x4B : 0x6B);
    // Every check feeds ok instead of returning early, and the digest comparison goes through
    // CTMemEq.
    for (uint32_t i = 1; i < len - 23; ++i) ok &= b[i] == 0xBB;
    ok &= b[len - 23] == 0xBA;
    uint8_t id = b[len - 2];
    ok &= (id == 0x31 && Hash == crypto::haRipeMD160) || (id == 0x33 && Hash == crypto::haSHA1);
    ok &= b[len - 1] == 0xCC;
    ok &= crypto::CTMemEq(b.data() + len - 22, Digest, 20) != 0;
    return ok;
}

// ---------------------------------------------------------------- EMSA3 (PKCS #1 v1.5 signature block)

void EMSA3(const void* Digest, int32_t DigestLen, THashAlgorithm Hash, uint32_t ModBits, PMPInteger& Result) {
    THashClass hc = HashClassOf(Hash);
    // Without a hash class there is no prefix and the raw digest of any length is padded alone.
    Check(DigestLen >= 0 && (!hc || hc->DigestSize() == DigestLen), "Assertion failure");
    uint32_t prefixLen = hc ? uint32_t(hc->DigestInfoPrefixLen()) : 0;
    // 80 bits are 10 octets: 01, 00 and the eight FF octets that Type1Block requires at least.
    Check(uint64_t(ModBits) >= 8ull * (uint32_t(DigestLen) + prefixLen) + 80, "Assertion failure");
    uint32_t k = ModBits / 8;
    TBlock b(k);
    Type1Block(b.data(), k, hc ? hc->DigestInfoPrefix() : nullptr, prefixLen, Digest, uint32_t(DigestLen));
    OS2IP(Result, b.data(), k, ModBits);
}

bool EMSA3Verification(const void* Digest, int32_t DigestLen, THashAlgorithm Hash, uint32_t ModBits,
                       PMPInteger M) {
    THashClass hc = HashClassOf(Hash);
    if (DigestLen < 0 || (hc && hc->DigestSize() != DigestLen)) return false;
    uint32_t prefixLen = hc ? uint32_t(hc->DigestInfoPrefixLen()) : 0;
    if (uint64_t(ModBits) < 8ull * (uint32_t(DigestLen) + prefixLen) + 80) return false;
    uint32_t k = ModBits / 8;
    TBlock got(k), want(k);
    if (!BlockOf(M, k, got)) return false;
    // Without a hash class the raw digest stands alone; the whole layout is
    // still demanded, so nothing between the padding and the digest is left
    // unchecked.
    Type1Block(want.data(), k, hc ? hc->DigestInfoPrefix() : nullptr, prefixLen, Digest, uint32_t(DigestLen));
    // The whole expected block is compared in one CTMemEq, so the result does not show which octet
    // differed.
    return crypto::CTMemEq(got.data(), want.data(), k) != 0;
}

// ---------------------------------------------------------------- TLS block

void EMSATLS(const void* Digest, int32_t DigestLen, uint32_t ModBits, PMPInteger& Result) {
    Check(DigestLen == 36, "Assertion failure");
    // 368 bits = 8 * (36 + 10): the 36-octet digest plus 01, 00 and eight FF octets.
    Check(ModBits >= 368, "Assertion failure");
    uint32_t k = ModBits / 8;
    TBlock b(k);
    Type1Block(b.data(), k, nullptr, 0, Digest, 36);
    OS2IP(Result, b.data(), k, ModBits);
}

bool EMSATLSVerification(const void* Digest, int32_t DigestLen, uint32_t ModBits, PMPInteger M) {
    if (DigestLen != 36 || ModBits < 368) return false;
    uint32_t k = ModBits / 8;
    TBlock got(k), want(k);
    if (!BlockOf(M, k, got)) return false;
    Type1Block(want.data(), k, nullptr, 0, Digest, 36);
    return crypto::CTMemEq(got.data(), want.data(), k) != 0;
}

// ---------------------------------------------------------------- EMSR3 and EMSA4 (PSS)

void EMSR3(const void* M1, int32_t M1Len, const void* Digest, int32_t DigestLen, THashAlgorithm Hash,
           THashAlgorithm MGFHash, int32_t SaltLen, uint32_t ModBits, PMPInteger& Result) {
    EncodeEMSR3(M1, M1Len, Digest, DigestLen, Hash, MGFHash, SaltLen, ModBits, Result,
                "EMSR3: Unsupported hash algorithm");
}

bool EMSR3Verification(const void* Digest, int32_t DigestLen, THashAlgorithm Hash, THashAlgorithm MGFHash,
                       int32_t SaltLen, uint32_t ModBits, PMPInteger M, void* Out, int32_t& OutLen) {
    return VerifyEMSR3(Digest, DigestLen, Hash, MGFHash, SaltLen, ModBits, M, Out, &OutLen,
                       "EMSR3Verification: Unsupported hash algorithm");
}

void EMSA4(const void* Digest, int32_t DigestLen, THashAlgorithm Hash, THashAlgorithm MGFHash, uint32_t ModBits,
           PMPInteger& Result) {
    THashClass hc = HashClassOf(Hash);
    if (!hc) throw platform::Exception("EMSA4: Unsupported hash algorithm");
    // PSS is EMSR3 with no recoverable message and a salt as long as the digest.
    EncodeEMSR3(nullptr, 0, Digest, DigestLen, Hash, MGFHash, hc->DigestSize(), ModBits, Result,
                "EMSA4: Unsupported hash algorithm");
}

bool EMSA4Verification(const void* Digest, int32_t DigestLen, THashAlgorithm Hash, THashAlgorithm MGFHash,
                       uint32_t ModBits, PMPInteger M) {
    THashClass hc = HashClassOf(Hash);
    if (!hc) throw platform::Exception("EMSA4Verification: Unsupported hash algorithm");
    // A null Out makes any block that carries a recoverable message fail.
    return VerifyEMSR3(Digest, DigestLen, Hash, MGFHash, hc->DigestSize(), ModBits, M, nullptr, nullptr,
                       "EMSA4Verification: Unsupported hash algorithm");
}

// ---------------------------------------------------------------- encryption scheme

int32_t IFESEncryption(const TIFPublicKey& Key, const void* Data, int32_t DataLen, const void* P, int32_t PLen,
                       THashAlgorithm Hash, THashAlgorithm MGFHash, uint8_t Scheme, void* Out, int32_t& OutLen) {
    Check(Key.PType == ifRSA1 || Key.PType == ifRSA2, "Not a RSA key");
    Check(Scheme == esEME1 || Scheme == esPKCS1v15, "Assertion failure");
    // The encoding is built one bit below the modulus so that the encoded integer is below N.
    uint32_t modBits = PublicModBits(Key);
    TMP m, c;
    if (Scheme == esEME1)
        EME1Encoding(Data, DataLen, P, PLen, Hash, MGFHash, modBits, m.P);
    else
        PKCS1v15Type2Encoding(Data, DataLen, modBits, m.P);
    IFEP_RSA(Key, m, c.P);
    // Always the modulus length: a short c is padded with zeros on the left.
    int32_t len = int32_t((modBits + 8) / 8);
    if (len > OutLen) {
        // When Out is too small, OutLen becomes 0 and 0 is returned; nothing is written.
        OutLen = 0;
    } else {
        I2OSP(c, Out, uint32_t(len));
        OutLen = len;
    }
    return OutLen;
}

namespace {

bool Decryption(TIFPrivateKey& Key, const void* Data, int32_t DataLen, const void* P, int32_t PLen,
                THashAlgorithm Hash, THashAlgorithm MGFHash, uint8_t Scheme, void* Out, int32_t& OutLen,
                int32_t Expected) {
    Check(Key.PType == ifRSA1 || Key.PType == ifRSA2, "Not a RSA key");
    // A representation-3 key first tries its external decrypter; if that fails or gives the wrong
    // length, the software path below runs.
    if (Key.Representation == 3 && Key.External) {
        int32_t len = OutLen;
        if (Key.External->Decrypt(Data, DataLen, P, PLen, Hash, MGFHash, Scheme, Out, len) &&
            (Expected < 0 || len == Expected)) {
            OutLen = len;
            return true;
        }
    }
    if (Scheme != esEME1 && Scheme != esPKCS1v15) return false;
    uint32_t bits = IFPrivateKeyBits(Key);
    // A null Data with a positive length is refused before it is read.
    if (bits < 2 || DataLen < 0 || (DataLen > 0 && !Data)) return false;
    uint32_t modBits = bits - 1;
    // A ciphertext longer than the modulus is refused unless the excess is
    // leading zeros (the same number); dropping non-zero octets would decrypt
    // another ciphertext than the one received.
    uint32_t kn = (bits + 7) / 8;
    const auto* d = static_cast<const uint8_t*>(Data);
    uint32_t len = uint32_t(DataLen);
    while (len > kn && *d == 0) ++d, --len;
    if (len > kn) return false;
    TMP c, m;
    // The bound of modBits + 1 bits lets c take the full modulus length.
    OS2IP(c.P, d, len, modBits + 1);
    // A ciphertext not below the modulus has no result (representation 0
    // would take it for a programming error).
    if (Key.Representation == 0 && (!Key.N || mpint::MPCompare(c, Key.N) >= 0)) return false;
    if (!IFDP_RSA(Key, c, m.P)) return false;
    // The decoders take modBits, so they see the same k = modBits / 8 layout that the encoders
    // built.
    if (Scheme == esEME1) return DecodeEME1(m, P, PLen, Hash, MGFHash, modBits, Out, OutLen, Expected);
    return DecodeType2(m, modBits, Out, OutLen, Expected);
}

}  // namespace

bool IFESDecryption(TIFPrivateKey& Key, const void* Data, int32_t DataLen, const void* P, int32_t PLen,
                    THashAlgorithm Hash, THashAlgorithm MGFHash, uint8_t Scheme, void* Out, int32_t& OutLen) {
    return Decryption(Key, Data, DataLen, P, PLen, Hash, MGFHash, Scheme, Out, OutLen, -1);
}

bool IFESDecryption(TIFPrivateKey& Key, const void* Data, int32_t DataLen, THashAlgorithm Hash, uint8_t Scheme,
                    void* Out, int32_t& OutLen) {
    return Decryption(Key, Data, DataLen, nullptr, 0, Hash, crypto::haSHA1, Scheme, Out, OutLen, -1);
}

bool IFESDecryptionExpecting(TIFPrivateKey& Key, const void* Data, int32_t DataLen, const void* P, int32_t PLen,
                             THashAlgorithm Hash, THashAlgorithm MGFHash, uint8_t Scheme, void* Out,
                             int32_t ExpectedLen) {
    // OutLen starts at ExpectedLen, so a longer message fails to fit and a shorter one fails the
    // length check; either way Out stays unchanged.
    if (ExpectedLen < 0) return false;
    int32_t len = ExpectedLen;
    return Decryption(Key, Data, DataLen, P, PLen, Hash, MGFHash, Scheme, Out, len, ExpectedLen);
}

// ---------------------------------------------------------------- signature scheme

int32_t IFSSASignatureGenerationFromDigest(TIFPrivateKey& Key, const void* Digest, int32_t DigestLen,
                                           int32_t SigSize, void* Sig, bool EmptyMessage, uint8_t Scheme,
                                           THashAlgorithm MGFHash, THashAlgorithm Hash) {
    CheckSignatureArguments(Key.PType, Scheme, Hash);
    // The external signer is tried first; if it returns false the software path runs with the same
    // arguments.
    if (Key.Representation == 3 && Key.External) {
        int32_t len = 0;
        if (Key.External->Sign(Digest, DigestLen, SigSize, Sig, EmptyMessage, Scheme, MGFHash, Hash, len))
            return len;
    }
    uint32_t bits = IFPrivateKeyBits(Key);
    Check(bits > 1, "Assertion failure");
    uint32_t modBits = bits - 1;
    TMP f, s;
    switch (Scheme) {
        case ssEMSA2: EMSA2(Digest, DigestLen, Hash, modBits, EmptyMessage, f.P); break;
        case ssEMSA3: EMSA3(Digest, DigestLen, Hash, modBits, f.P); break;
        case ssEMSA4: EMSA4(Digest, DigestLen, Hash, MGFHash, modBits, f.P); break;
        case ssTLS: EMSATLS(Digest, DigestLen, modBits, f.P); break;
        default: Check(false, "Assertion failure");
    }
    switch (Key.PType) {
        case ifRSA1: IFSP_RSA1(Key, f, s.P); break;
        case ifRSA2: IFSP_RSA2(Key, f, s.P); break;
        default: IFSP_RW(Key, f, s.P); break;
    }
    // Always the modulus length: a signature with leading zero octets keeps them.
    int32_t len = int32_t((bits + 7) / 8);
    if (len > SigSize) {
        char msg[64];
        // The message gives the needed length, then the buffer size.
        std::snprintf(msg, sizeof msg, "Insufficient buffer: %d - %d", len, SigSize);
        throw platform::Exception(msg);
    }
    I2OSP(s, Sig, uint32_t(len));
    return len;
}

int32_t IFSSASignatureGeneration(TIFPrivateKey& Key, const void* Data, int32_t DataLen, int32_t SigSize, void* Sig,
                                 uint8_t Scheme, THashAlgorithm MGFHash, THashAlgorithm Hash) {
    TBlock digest(64);
    uint32_t n = SignatureDigest(Data, DataLen, Scheme, Hash, digest, "IFSSASignatureGeneration: Unsupported hash algorithm");
    // A zero or negative DataLen marks the message as empty, which only EMSA2 uses (4B header
    // instead of 6B).
    return IFSSASignatureGenerationFromDigest(Key, digest.data(), int32_t(n), SigSize, Sig, DataLen <= 0, Scheme,
                                              MGFHash, Hash);
}

bool IFSSASignatureVerificationFromDigest(const TIFPublicKey& Key, const void* Digest, int32_t DigestLen,
                                          bool EmptyMessage, uint8_t Scheme, THashAlgorithm MGFHash,
                                          THashAlgorithm Hash, int32_t SigLen, const void* Sig) {
    CheckSignatureArguments(Key.PType, Scheme, Hash);
    uint32_t bits = Bits(Key.N);
    // A key with no usable modulus or exponent, or a null signature with a positive length,
    // answers false.
    if (bits < 2 || !Key.E || SigLen < 0 || (SigLen > 0 && !Sig)) return false;
    uint32_t modBits = bits - 1;
    // Leading zero octets are skipped; anything longer than the modulus is refused unread.
    const auto* s8 = static_cast<const uint8_t*>(Sig);
    uint32_t len = uint32_t(SigLen);
    while (len > 0 && *s8 == 0) ++s8, --len;
    // After leading zeros are stripped, the signature may not be longer than the modulus in
    // octets.
    if (len > (bits + 7) / 8) return false;
    TMP s, m;
    OS2IP(s.P, s8, len);
    // The bound allows s as wide as the modulus, modBits + 1 bits.
    if (Bits(s) > modBits + 1) return false;
    bool ok;
    switch (Key.PType) {
        case ifRSA1: ok = IFVP_RSA1(Key, s, m.P); break;
        case ifRSA2: ok = IFVP_RSA2(Key, s, m.P); break;
        case ifRW: ok = IFVP_RW(Key, s, m.P); break;
        default: return false;
    }
    // The recovered block must fit the modBits-bit encodings before any scheme-specific check.
    if (!ok || Bits(m) > modBits) return false;
    switch (Scheme) {
        case ssEMSA2: return EMSA2Verification(Digest, DigestLen, Hash, modBits, EmptyMessage, m);
        case ssEMSA3: return EMSA3Verification(Digest, DigestLen, Hash, modBits, m);
        case ssEMSA4: return EMSA4Verification(Digest, DigestLen, Hash, MGFHash, modBits, m);
        case ssTLS: return EMSATLSVerification(Digest, DigestLen, modBits, m);
        default: return false;
    }
}

bool IFSSASignatureVerification(const TIFPublicKey& Key, const void* Data, int32_t DataLen, uint8_t Scheme,
                                THashAlgorithm MGFHash, THashAlgorithm Hash, int32_t SigLen, const void* Sig) {
    TBlock digest(64);
    uint32_t n = SignatureDigest(Data, DataLen, Scheme, Hash, digest,
                                 "IFSSASignatureVerification: Unsupported hash algorithm");
    return IFSSASignatureVerificationFromDigest(Key, digest.data(), int32_t(n), DataLen <= 0, Scheme, MGFHash, Hash,
                                                SigLen, Sig);
}

// ---------------------------------------------------------------- signature OIDs

std::string RSASignatureOIDFromHash(THashAlgorithm Hash) {
    switch (Hash) {
        case crypto::haMD2: return "1.2.840.113549.1.1.2";
        case crypto::haSHA1: return "1.2.840.113549.1.1.5";
        case crypto::haSHA256: return "1.2.840.113549.1.1.11";
        case crypto::haSHA384: return "1.2.840.113549.1.1.12";
        case crypto::haSHA512: return "1.2.840.113549.1.1.13";
        // Any hash outside these five raises instead of answering with an empty OID.
        default: throw platform::Exception("Algorithm not supported");
    }
}

bool HashFromRSASignatureOID(const std::string& OID, THashAlgorithm& Hash) {
    static const struct {
        const char* OID;
        // Rows marked -1 are accepted as RSA signature OIDs but leave the caller's Hash as it was.
        int Hash;  // -1: the caller's value stays
    } table[] = {
        {"1.2.840.113549.1.1.2", crypto::haMD2},    {"1.3.14.3.2.24", crypto::haMD2},
        {"1.2.840.113549.1.1.4", -1},               {"1.3.14.3.2.25", -1},
        {"1.2.840.113549.1.1.5", crypto::haSHA1},   {"1.3.14.3.2.29", crypto::haSHA1},
        {"1.2.840.113549.1.1.11", crypto::haSHA256}, {"1.2.840.113549.1.1.12", crypto::haSHA384},
        {"1.2.840.113549.1.1.13", crypto::haSHA512},
    };
    for (const auto& row : table) {
        if (OID != row.OID) continue;
        if (row.Hash >= 0) Hash = THashAlgorithm(row.Hash);
        return true;
    }
    // An OID not in the table answers false and leaves Hash unchanged.
    return false;
}

}  // namespace pubkey
