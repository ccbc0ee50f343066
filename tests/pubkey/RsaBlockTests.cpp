// Blocks from a peer that are too long, too short or garbled: decryption and
// verification answer false (never an assertion, never a read past a
// buffer), and every decryption failure looks the same to the caller.
#include <gtest/gtest.h>

#include "PubkeyTestSupport.h"
#include "crypto/ConstTime.h"
#include "mpint/MpArith.h"

using namespace pubkey;
using namespace pktest;
using mpint::PMPInteger;

namespace {

// The ciphertext of a raw block (k + 1 octets, leading octet included).
std::string RawEncrypt(const TIFPublicKey& pub, const std::string& block) {
    // Reads the block as a big-endian number, raises it to e modulo n and writes the result back
    // into a buffer of modulus length, so each hand-made block is enciphered exactly as given,
    // with no padding check on the way in.
    TInt m, c;
    mpint::UBase256ToMPInt(m.P, block.data(), uint32_t(block.size()));
    mpint::MPExpMod(m.P, pub.E, pub.N, c.P);
    // (bit length + 7) / 8 rounds up to whole octets: a 1024-bit modulus gives 128, the length
    // every ciphertext below is measured against.
    std::string out((mpint::MPMSB(pub.N) + 7) / 8, '\0');
    mpint::MPIntToUBase256Buf(c.P, out.data(), uint32_t(out.size()));
    return out;
}

// A PKCS #1 v1.5 type-2 block of kn octets: 00 02 PS 00 M.
std::string Type2Block(size_t kn, size_t psLen, const std::string& msg) {
    std::string b(1, '\0');
    b += '\x02';
    // Each padding octet is 1 + r mod 255, so it lies in 1..255 and is never zero, as block type 2
    // requires for its padding string.
    for (size_t i = 0; i < psLen; ++i) b += char(1 + Rng()() % 255);
    b += '\0';
    b += msg;
    // Pads with 'x' or cuts to kn octets; with 78 padding octets and a 47-octet message, 2 + 78 +
    // 1 + 47 = 128 fills a 1024-bit block exactly.
    b.resize(kn, 'x');
    return b;
}

// An OAEP block with SHA-1 built by hand from DB (k - hLen octets).
std::string OaepBlock(size_t kn, const std::string& db) {
    // The 20-octet seed matches SHA-1's output length; the seed masks DB through MGF1, then the
    // masked DB masks the seed, in the order an OAEP decoder undoes.
    std::string seed = RandomBytes(20);
    std::string dbMask(db.size(), '\0'), seedMask(20, '\0');
    MGF1(seed.data(), 20, crypto::haSHA1, int32_t(db.size()), dbMask.data());
    std::string masked = db;
    for (size_t i = 0; i < db.size(); ++i) masked[i] ^= dbMask[i];
    MGF1(masked.data(), int32_t(masked.size()), crypto::haSHA1, 20, seedMask.data());
    for (size_t i = 0; i < 20; ++i) seed[i] ^= seedMask[i];
    // 00 || masked seed || masked DB; with the 107-octet DB used below, 1 + 20 + 107 = 128, which
    // the expectation checks.
    std::string em = std::string(1, '\0') + seed + masked;
    EXPECT_EQ(em.size(), kn);
    return em;
}

// One malformed input, the scheme that must refuse it and the room of the buffer it is decrypted
// into.
struct TDecryptCase {
    const char* Name;
    uint8_t Scheme;
    std::string Ciphertext;
    int32_t Room;      // room of the output buffer
    int32_t Expected;  // -1: any length
};

}  // namespace

TEST(RsaBlocks, EveryMalformedCiphertextFailsTheSameWay) {
    TKeyPair& k = OpenSSLKey(1024);
    const size_t kn = 128;
    // Hash of the empty label, which must open DB for the decoder to accept it.
    std::string lHash = Digest(crypto::haSHA1, "");
    // DB = lHash || 39 zero octets || 01 || 47-octet message: 20 + 39 + 1 + 47 = 107 = 128 - 20 -
    // 1, the DB length under a 1024-bit key with SHA-1.
    std::string goodDb = lHash + std::string(39, '\0') + '\x01' + std::string(47, 'm');
    std::string good2 = RawEncrypt(k.Pub, Type2Block(kn, 78, std::string(47, 'm')));
    std::string goodOaep = RawEncrypt(k.Pub, OaepBlock(kn, goodDb));
    // The modulus itself as 128 octets: a ciphertext numerically equal to n, which lies outside
    // the range a decryption accepts.
    std::string nBytes(kn, '\0');
    mpint::MPIntToUBase256Buf(k.Pub.N, nBytes.data(), uint32_t(kn));
    // Takes a copy, so one good ciphertext or DB yields several garbled variants; bit 6 of the
    // chosen octet is flipped.
    auto flipped = [](std::string s, size_t i) {
        s[i] ^= 0x40;
        return s;
    };
    auto withOaepDb = [&](std::string db) { return RawEncrypt(k.Pub, OaepBlock(kn, db)); };
    auto withBlock = [&](std::string b) { return RawEncrypt(k.Pub, b); };
    std::string type1 = Type2Block(kn, 78, std::string(47, 'm'));
    // Only the type octet changes from 02 to 01; the rest of the block stays well formed.
    type1[1] = 1;
    std::string leading = Type2Block(kn, 78, std::string(47, 'm'));
    // The block still enciphers, but its number no longer starts with a zero octet.
    leading[0] = 1;
    // 2 + 126 + 1 = 129 octets, so the resize below drops the trailing separator and leaves only
    // nonzero padding with no 00.
    std::string noZero = Type2Block(kn, 126, "");
    noZero.resize(kn);
    // Makes sure no zero octet remains anywhere after the leading 00 02.
    for (size_t i = 2; i < kn; ++i)
        if (noZero[i] == 0) noZero[i] = 7;
    const TDecryptCase cases[] = {
        {"type 2: type octet 01", esPKCS1v15, withBlock(type1), 200, -1},
        {"type 2: leading octet not zero", esPKCS1v15, withBlock(leading), 200, -1},
        {"type 2: no zero separator", esPKCS1v15, withBlock(noZero), 200, -1},
        {"type 2: separator after 7 padding octets", esPKCS1v15,
         withBlock(Type2Block(kn, 7, std::string(kn - 10, 'm'))), 200, -1},
        {"type 2: message longer than the buffer", esPKCS1v15, good2, 46, -1},
        {"type 2: 47 octets where 48 are expected", esPKCS1v15, good2, 48, 48},
        {"type 2: ciphertext cut short", esPKCS1v15, good2.substr(0, kn - 1), 200, -1},
        {"type 2: ciphertext with an octet added", esPKCS1v15, "\x01" + good2, 200, -1},
        {"type 2: ciphertext garbled", esPKCS1v15, flipped(good2, 60), 200, -1},
        {"type 2: ciphertext equal to the modulus", esPKCS1v15, nBytes, 200, -1},
        {"type 2: empty ciphertext", esPKCS1v15, "", 200, -1},
        {"OAEP: label hash differs", esEME1, withOaepDb(flipped(goodDb, 3)), 200, -1},
        {"OAEP: zeros to the end", esEME1, withOaepDb(lHash + std::string(goodDb.size() - 20, '\0')), 200, -1},
        {"OAEP: 02 in place of 01", esEME1, withOaepDb(std::string(goodDb).replace(59, 1, "\x02")), 200, -1},
        {"OAEP: message longer than the buffer", esEME1, goodOaep, 46, -1},
        {"OAEP: 47 octets where 48 are expected", esEME1, goodOaep, 48, 48},
        {"OAEP: ciphertext garbled", esEME1, flipped(goodOaep, 5), 200, -1},
        {"OAEP: ciphertext cut short", esEME1, goodOaep.substr(1), 200, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // 16 octets of 0x5a beyond the stated room let the comparison below catch a write past the
        // room as well as one inside it.
        std::string out(size_t(c.Room) + 16, '\x5a');
        std::string before = out;
        bool ok;
        int32_t outLen = c.Room;
        // Cases with an expected length go through the variant told the exact length: a valid
        // 47-octet message must fail when 48 are expected.
        if (c.Expected >= 0) {
            ok = IFESDecryptionExpecting(k.Priv, c.Ciphertext.data(), int32_t(c.Ciphertext.size()), nullptr, 0,
                                         crypto::haSHA1, crypto::haSHA1, c.Scheme, out.data(), c.Expected);
        } else {
            ok = IFESDecryption(k.Priv, c.Ciphertext.data(), int32_t(c.Ciphertext.size()), nullptr, 0,
                                crypto::haSHA1, crypto::haSHA1, c.Scheme, out.data(), outLen);
        }
        EXPECT_FALSE(ok);
        // Every failure leaves the length and the buffer as they were, so the caller cannot tell
        // one cause from another.
        EXPECT_EQ(outLen, c.Room) << "the length tells the failure apart";
        EXPECT_EQ(Hex(out), Hex(before)) << "the buffer tells the failure apart";
    }
    // The well-formed blocks themselves decrypt, with the expected length too.
    for (auto [scheme, ct] : {std::pair{esPKCS1v15, good2}, std::pair{esEME1, goodOaep}}) {
        // Exactly the 47 octets of the message, both for block type 2 and for OAEP.
        std::string out(47, '\0');
        EXPECT_TRUE(IFESDecryptionExpecting(k.Priv, ct.data(), int32_t(ct.size()), nullptr, 0, crypto::haSHA1,
                                            crypto::haSHA1, scheme, out.data(), 47));
        EXPECT_EQ(out, std::string(47, 'm'));
    }
    // A ciphertext with leading zero octets beyond the modulus length is the same number.
    std::string out(64, '\0');
    int32_t outLen = 64;
    // Three zero octets in front give 131 octets but the same number; unlike "\x01" + good2 above,
    // this input is accepted.
    std::string padded = std::string(3, '\0') + good2;
    EXPECT_TRUE(IFESDecryption(k.Priv, padded.data(), int32_t(padded.size()), crypto::haSHA1, esPKCS1v15,
                               out.data(), outLen));
    EXPECT_EQ(outLen, 47);
}

TEST(RsaBlocks, LongestMessagesAndEmptyOnes) {
    TKeyPair& k = OpenSSLKey(1024);
    // 117 octets is the most block type 2 takes under a 1024-bit modulus; 118 is a programming error.
    EXPECT_EQ(Encrypt(k.Pub, esPKCS1v15, crypto::haSHA1, "", std::string(117, 'a')).size(), 128u);
    EXPECT_EQ(MessageOf([&] { Encrypt(k.Pub, esPKCS1v15, crypto::haSHA1, "", std::string(118, 'a')); }),
              "Message too large");
    // OAEP with SHA-1 holds at most 128 - 2 * 20 - 2 = 86 octets, so 87 trips an assertion, seen
    // here as the thrown message.
    EXPECT_EQ(MessageOf([&] { Encrypt(k.Pub, esEME1, crypto::haSHA1, "", std::string(87, 'a')); }),
              "Assertion failure");
    // Decoding block type 2 straight from an integer: the block is 127 octets.
    TInt m;
    // 1 + 1 + 8 + 1 + 117 = 128 octets; dropping the leading zero leaves the 127 octets that the
    // number holds, decoded against a 1023-bit block size.
    std::string block = Type2Block(128, 8, std::string(117, 'q')).substr(1);
    mpint::UBase256ToMPInt(m.P, block.data(), uint32_t(block.size()));
    std::string out(117, '\0');
    int32_t len = 117;
    EXPECT_TRUE(PKCS1v15Type2Decoding(m.P, 1023, out.data(), len));
    EXPECT_EQ(len, 117);
    // One octet of room less than the 117-octet message, so decoding refuses.
    len = 116;
    EXPECT_FALSE(PKCS1v15Type2Decoding(m.P, 1023, out.data(), len));
    // An output buffer too small for the ciphertext gives length 0.
    std::string ct(127, '\0');
    int32_t ctLen = 127;
    // Room for 127 octets under a 128-octet modulus: the return value and the length both come
    // back as 0.
    EXPECT_EQ(IFESEncryption(k.Pub, "x", 1, nullptr, 0, crypto::haSHA1, crypto::haSHA1, esPKCS1v15, ct.data(), ctLen),
              0);
    EXPECT_EQ(ctLen, 0);
}

TEST(RsaBlocks, MalformedSignaturesAreRefused) {
    TKeyPair& k = OpenSSLKey(1024);
    std::string digest = Digest(crypto::haSHA256, "signed text");
    std::string sig = Sign(k.Priv, ssEMSA3, crypto::haSHA256, digest);
    // The modulus as 128 octets, used below as a signature numerically equal to n.
    std::string nBytes(128, '\0');
    mpint::MPIntToUBase256Buf(k.Pub.N, nBytes.data(), 128);
    // Signatures of hand-made blocks under our private key.
    auto signBlock = [&](std::string block) {
        TInt f, s;
        mpint::UBase256ToMPInt(f.P, block.data(), uint32_t(block.size()));
        IFSP_RSA1(k.Priv, f.P, s.P);
        std::string out(128, '\0');
        mpint::MPIntToUBase256Buf(s.P, out.data(), 128);
        return out;
    };
    // The SHA-256 DigestInfo prefix from the hash class; prefix + digest is the v1.5 body that a
    // valid block carries after its 00.
    std::string prefix(reinterpret_cast<const char*>(crypto::HashClassOf(crypto::haSHA256)->DigestInfoPrefix()),
                       size_t(crypto::HashClassOf(crypto::haSHA256)->DigestInfoPrefixLen()));
    std::string body = prefix + digest;
    // Builds 01 || ffs octets of FF || tail; callers choose ffs so that the block is 127 octets,
    // its leading 00 implicit in the number.
    auto v15 = [&](size_t ffs, std::string tail) { return std::string("\x01") + std::string(ffs, '\xff') + tail; };
    // 1 + (127 - |body| - 2) + 1 + |body| = 127 octets, a correct layout until one FF is replaced
    // below.
    std::string garbageInPadding = v15(127 - body.size() - 2, std::string(1, '\0') + body);
    garbageInPadding[10] = 0x17;
    struct TCase {
        const char* Name;
        std::string Sig;
    } cases[] = {
        {"cut short", sig.substr(0, 127)},
        {"one octet added in front", "\x01" + sig},
        {"garbled", sig.substr(0, 50) + char(sig[50] ^ 1) + sig.substr(51)},
        {"equal to the modulus", nBytes},
        {"zero", std::string(128, '\0')},
        {"empty", ""},
        {"padding with a foreign octet", signBlock(garbageInPadding)},
        {"digest without its DigestInfo", signBlock(v15(127 - digest.size() - 2, std::string(1, '\0') + digest))},
        {"separator missing", signBlock(v15(127 - body.size() - 1, body))},
        {"block shifted one octet", signBlock(v15(127 - body.size() - 3, std::string(1, '\0') + body + "\x00"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_FALSE(Verify(k.Pub, ssEMSA3, crypto::haSHA256, digest, c.Sig));
        EXPECT_FALSE(Verify(k.Pub, ssEMSA4, crypto::haSHA256, digest, c.Sig));
        // ssTLS is given a 36-octet value, here the digest plus its first 4 octets, so the same
        // malformed signatures are also tried against that scheme.
        EXPECT_FALSE(Verify(k.Pub, ssTLS, crypto::haSHA1, digest + digest.substr(0, 4), c.Sig));
    }
    EXPECT_TRUE(Verify(k.Pub, ssEMSA3, crypto::haSHA256, digest, sig));
    // Leading zero octets in front of a signature leave its number unchanged.
    EXPECT_TRUE(Verify(k.Pub, ssEMSA3, crypto::haSHA256, digest, std::string(2, '\0') + sig));
    // Raw digests (no hash class) must sit in the whole fixed layout as well.
    std::string raw = RandomBytes(36);
    // With haNull the 36 octets are signed as they are, with no DigestInfo.
    std::string rawSig = Sign(k.Priv, ssEMSA3, crypto::haNull, raw);
    EXPECT_TRUE(Verify(k.Pub, ssEMSA3, crypto::haNull, raw, rawSig));
    // 1 + 89 + 1 + 36 = 127: FF octets sit at offsets 1..89, so offset 40 falls inside the run.
    std::string loose = v15(127 - 36 - 2, std::string(1, '\0') + raw);
    loose[40] = 0;  // the FF run ends early at a zero octet
    // A parser that stopped at the first zero would read a longer digest; the fixed layout refuses
    // the block.
    EXPECT_FALSE(Verify(k.Pub, ssEMSA3, crypto::haNull, raw, signBlock(loose)));
}

TEST(RsaBlocks, PssTrailersAndX931Blocks) {
    TKeyPair& k = OpenSSLKey(2048);
    TInt m;
    // One bit below the 2048-bit modulus, so the encoded message is written into 256 octets.
    uint32_t modBits = 2047;
    // PSS with SHA-1 ends in the hash identifier 33 CC, with SHA-256 in BC.
    struct TRow {
        crypto::THashAlgorithm Hash;
        std::string Trailer;
    } rows[] = {{crypto::haSHA1, "33CC"}, {crypto::haRipeMD160, "31CC"}, {crypto::haSHA256, "BC"}};
    for (const auto& row : rows) {
        std::string digest = Digest(row.Hash, "pss");
        EMSA4(digest.data(), int32_t(digest.size()), row.Hash, row.Hash, modBits, m.P);
        std::string em(256, '\0');
        mpint::MPIntToUBase256Buf(m.P, em.data(), 256);
        // Two hex characters per octet: the last one or two octets of the block are compared with
        // the trailer.
        EXPECT_EQ(Hex(em.substr(256 - row.Trailer.size() / 2)), row.Trailer);
        EXPECT_TRUE(EMSA4Verification(digest.data(), int32_t(digest.size()), row.Hash, row.Hash, modBits, m.P));
        // The trailer names its hash: another hash of the same length does not verify it.
        if (row.Hash != crypto::haSHA256) {
            // SHA-1 and RIPEMD-160 both give 20-octet digests, so only the trailer tells them
            // apart.
            auto other = row.Hash == crypto::haSHA1 ? crypto::haRipeMD160 : crypto::haSHA1;
            EXPECT_FALSE(EMSA4Verification(digest.data(), 20, other, other, modBits, m.P));
        }
        std::string sig = Sign(k.Priv, ssEMSA4, row.Hash, digest);
        EXPECT_TRUE(Verify(k.Pub, ssEMSA4, row.Hash, digest, sig));
    }
    // The X9.31 block refuses a changed BA octet and a foreign hash identifier.
    std::string digest = Digest(crypto::haSHA1, "x931");
    EMSA2(digest.data(), 20, crypto::haSHA1, modBits, false, m.P);
    std::string block(256, '\0');
    mpint::MPIntToUBase256Buf(m.P, block.data(), 256);
    // The X9.31 block starts 6B followed by the BB run.
    EXPECT_EQ(Hex(block.substr(0, 2)), "6BBB");
    EXPECT_TRUE(EMSA2Verification(digest.data(), 20, crypto::haSHA1, modBits, false, m.P));
    // The same block with the other flag value is refused.
    EXPECT_FALSE(EMSA2Verification(digest.data(), 20, crypto::haSHA1, modBits, true, m.P));
    EXPECT_FALSE(EMSA2Verification(digest.data(), 20, crypto::haRipeMD160, modBits, false, m.P));
    // 256 - 23 is the BA octet before the 20-octet hash and the 2-octet trailer (20 + 2 + 1 = 23),
    // 256 - 1 is the last trailer octet and 5 lies in the BB run.
    for (size_t at : {size_t(256 - 23), size_t(256 - 1), size_t(5)}) {
        std::string bad = block;
        bad[at] ^= 1;
        TInt b;
        mpint::UBase256ToMPInt(b.P, bad.data(), 256);
        EXPECT_FALSE(EMSA2Verification(digest.data(), 20, crypto::haSHA1, modBits, false, b.P)) << at;
    }
}

TEST(RsaBlocks, ProgrammingErrorsAreAssertions) {
    TKeyPair& k = OpenSSLKey(1024);
    std::string md5 = Digest(crypto::haMD5, "x");
    // MD5 is refused by v1.5 and PSS signing as an assertion, not as a plain failure.
    for (uint8_t scheme : {ssEMSA3, ssEMSA4}) {
        EXPECT_EQ(AssertionOf([&] { Sign(k.Priv, scheme, crypto::haMD5, md5); }), "Assertion failure");
    }
    std::string sha256 = Digest(crypto::haSHA256, "x");
    EXPECT_EQ(AssertionOf([&] { Sign(k.Priv, ssEMSA2, crypto::haSHA256, sha256); }), "Assertion failure");
    // A missing hash class under PSS is reported through a thrown message instead.
    EXPECT_EQ(MessageOf([&] { Sign(k.Priv, ssEMSA4, crypto::haNull, sha256); }), "EMSA4: Unsupported hash algorithm");
    std::string small(64, '\0');
    EXPECT_EQ(MessageOf([&] {
                  // A 64-octet buffer for a signature that needs 128; the message names both
                  // sizes.
                  IFSSASignatureGenerationFromDigest(k.Priv, sha256.data(), 32, 64, small.data(), false, ssEMSA3,
                                                     crypto::haSHA256, crypto::haSHA256);
              }),
              "Insufficient buffer: 128 - 64");
    EXPECT_EQ(MessageOf([&] { MGF1("s", 1, crypto::haNull, 10, small.data()); }), "MGF1: Unsupported hash algorithm");
    TIFPrivateKey rsa1;
    // A copy of the RSA1 key, used to probe the type checks of the other primitives.
    IFCopyPrivateKey(k.Priv, rsa1);
    TInt f;
    // 0x1234567D is 13 modulo 16, not the 12 the RSA2 primitive requires.
    mpint::HexStrToMPInt(f.P, "1234567D");
    TInt s;
    EXPECT_EQ(AssertionOf([&] { IFSP_RSA2(rsa1, f.P, s.P); }), "Not a RSA2 key");
    EXPECT_EQ(AssertionOf([&] { IFSP_RW(rsa1, f.P, s.P); }), "Not a RW key");
    // Once retyped, the record passes the RSA2 type check and fails on the congruence, while the
    // RSA1 primitive now fails its type check.
    rsa1.PType = ifRSA2;
    EXPECT_EQ(AssertionOf([&] { IFSP_RSA2(rsa1, f.P, s.P); }), "IFSP_RSA2: Message must be congruent to 12 (mod 16)");
    EXPECT_EQ(AssertionOf([&] { IFSP_RSA1(rsa1, f.P, s.P); }), "Not a RSA1 key");
}

TEST(RsaBlocks, SignatureOidTables) {
    struct TRow {
        crypto::THashAlgorithm Hash;
        const char* OID;
    } rows[] = {{crypto::haMD2, "1.2.840.113549.1.1.2"},
                {crypto::haSHA1, "1.2.840.113549.1.1.5"},
                {crypto::haSHA256, "1.2.840.113549.1.1.11"},
                {crypto::haSHA384, "1.2.840.113549.1.1.12"},
                {crypto::haSHA512, "1.2.840.113549.1.1.13"}};
    for (const auto& r : rows) {
        EXPECT_EQ(RSASignatureOIDFromHash(r.Hash), r.OID);
        crypto::THashAlgorithm h = crypto::haNull;
        // Each mapping is checked in both directions: hash to OID and OID back to hash.
        EXPECT_TRUE(HashFromRSASignatureOID(r.OID, h));
        EXPECT_EQ(h, r.Hash);
    }
    // MD5 has no OID in the hash-to-OID direction.
    EXPECT_EQ(MessageOf([] { RSASignatureOIDFromHash(crypto::haMD5); }), "Algorithm not supported");
    crypto::THashAlgorithm h = crypto::haSHA1;
    EXPECT_TRUE(HashFromRSASignatureOID("1.2.840.113549.1.1.4", h));  // MD5 with RSA: the preset hash stays
    EXPECT_EQ(h, crypto::haSHA1);
    EXPECT_TRUE(HashFromRSASignatureOID("1.3.14.3.2.29", h));
    // An OID outside the accepted set is refused.
    EXPECT_FALSE(HashFromRSASignatureOID("1.2.840.10045.4.1", h));
}

TEST(ConstTime, MasksSelectionAndShiftAgreeWithPlainCode) {
    // Values cover zero, small numbers, both sides of the sign bit and the top of the range; each
    // mask must be all ones on true and zero on false.
    const uint32_t values[] = {0, 1, 2, 0x7fffffff, 0x80000000, 0xfffffffe, 0xffffffff};
    for (uint32_t a : values) {
        EXPECT_EQ(crypto::CTIsZero(a), a == 0 ? ~0u : 0u);
        for (uint32_t b : values) {
            EXPECT_EQ(crypto::CTEq(a, b), a == b ? ~0u : 0u) << a << " " << b;
            EXPECT_EQ(crypto::CTLt(a, b), a < b ? ~0u : 0u) << a << " " << b;
            // Selecting with the less-than mask must give the minimum.
            EXPECT_EQ(crypto::CTSelect(crypto::CTLt(a, b), a, b), std::min(a, b));
        }
    }
    for (size_t n : {1u, 7u, 16u, 127u}) {
        std::string src = RandomBytes(n);
        // Shifts run from 0 to n, but only those below n are compared with the plain shift.
        for (uint32_t shift = 0; shift <= n; ++shift) {
            std::string got = src;
            crypto::CTShiftLeft(got.data(), n, shift);
            std::string want = src.substr(std::min<size_t>(shift, n)) + std::string(std::min<size_t>(shift, n), '\0');
            if (shift < n) {
                EXPECT_EQ(Hex(got), Hex(want)) << n << " " << shift;
            }
        }
    }
    // CTMemEq gives all ones only when every octet matches.
    EXPECT_NE(crypto::CTMemEq("abc", "abd", 3), ~0u);
    EXPECT_EQ(crypto::CTMemEq("abc", "abc", 3), ~0u);
}
