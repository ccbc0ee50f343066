// Key exchange against libcrypto: premaster secrets that libcrypto's RSA, DH
// and ECDH arrive at, the random-premaster rule of the RSA server, and the
// signatures of ServerKeyExchange and CertificateVerify checked both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/ecdh.h>
#include <openssl/ecdsa.h>
#include <openssl/md5.h>
#include <openssl/obj_mac.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstring>
#include <string>
#include <vector>

#include "mpint/MpArith.h"
#include "tls/TlsAlerts.h"
#include "tls/TlsCipherSuites.h"
#include "tls/TlsKeyExchange.h"
#include "TlsTestKeys.h"

using namespace tls;
using Bytes = std::vector<uint8_t>;

using tlstest::FromBN;
using tlstest::TheRsa;

namespace {

// Minimal big-endian bytes of B from BN_num_bytes, so a value whose top byte would be zero comes
// out shorter than the modulus; the DH test fills the ServerKeyExchange fields in this form.
std::string BNBytes(const BIGNUM* B) {
    std::string S(size_t(BN_num_bytes(B)), '\0');
    BN_bn2bin(B, reinterpret_cast<uint8_t*>(S.data()));
    return S;
}

// Master secret that a copy of Base derives from Premaster. The SSL 3.0 derivation is used only
// when Minor is verSsl30, and the TLS one for any other minor. Working on a copy leaves the
// caller's randoms untouched, so the expectation is computed apart from the code under test.
Bytes Master(const SecurityParameters& Base, const Bytes& Premaster, uint8_t Minor) {
    SecurityParameters P = Base;
    if (Minor == verSsl30)
        Ssl3MasterSecret(P, Premaster.data(), int32_t(Premaster.size()));
    else
        TlsMasterSecret(P, Premaster.data(), int32_t(Premaster.size()));
    return Bytes(P.MasterSecret, P.MasterSecret + 48);
}

// The 48 bytes the key exchange under test wrote into P, in a form that compares with what Master
// returns.
Bytes MasterOf(const SecurityParameters& P) { return Bytes(P.MasterSecret, P.MasterSecret + 48); }

// Fixed randoms, the client's 0 to 31 and the server's 0xA0 to 0xBF, so both sides of every
// comparison start from the same input.
SecurityParameters Randoms() {
    SecurityParameters P;
    for (int i = 0; i < 32; ++i) P.ClientRandom[i] = uint8_t(i), P.ServerRandom[i] = uint8_t(0xA0 + i);
    return P;
}

// The 1024-bit MODP group of RFC 2409 (generator 2).
BIGNUM* Group2Prime() {
    // A new BIGNUM is allocated on each call and passes to the caller; in the DH test DH_set0_pqg
    // takes it over.
    BIGNUM* P = nullptr;
    BN_hex2bn(&P,
              "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
              "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
              "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF");
    return P;
}

// Two-byte length and a value.
std::string V16(const std::string& S) {
    // The length is written big-endian from the low 16 bits of the size: 130 bytes get the prefix
    // 0x00 0x82, and an empty S gives just two zero bytes.
    return std::string{char(S.size() >> 8), char(S.size())} + S;
}

}  // namespace

// The RSA ClientKeyExchange must hold a PKCS #1 block that libcrypto decrypts to a 48-byte
// premaster. The master secret our client derived must equal the one made from that decrypted
// premaster.
TEST(KeyExchange, RsaPremasterIsWhatLibcryptoDecrypts) {
    TTLSPublicKey Key;
    TheRsa().Public(Key);
    for (uint8_t Minor : {verTls10, verSsl30}) {
        SCOPED_TRACE(int(Minor));
        SecurityParameters P = Randoms();
        TSecret Msg;
        ASSERT_EQ(ClientKeyExchange(Key, P, Minor, Msg), alNone);
        // The handshake header is four bytes, and TLS adds a two-byte length before the 128-byte
        // ciphertext while SSL 3.0 sends it bare, hence 6 against 4.
        const size_t Head = Minor == verSsl30 ? 4 : 6;
        ASSERT_EQ(Msg.size(), Head + 128);
        Bytes Pre(128);
        // 128 is the modulus length of the test key; a failed decryption returns -1 and stops the
        // case at the next assertion.
        const int N = RSA_private_decrypt(128, Msg.data() + Head, Pre.data(), TheRsa().R, RSA_PKCS1_PADDING);
        ASSERT_EQ(N, 48);
        Pre.resize(48);
        // The premaster starts with 3, 1 for both Minor values, so its version bytes do not follow
        // the minor under test.
        EXPECT_EQ(Pre[0], 3);
        EXPECT_EQ(Pre[1], 1);
        // Randoms() is built afresh instead of reusing P, so the expected master starts from
        // unchanged randoms.
        EXPECT_EQ(MasterOf(P), Master(Randoms(), Pre, Minor));
    }
}

// The RSA server gives the same result for a good and a bad premaster: every case returns alNone
// and derives a master, and only the valid premaster yields the expected one. Two calls with the
// same ciphertext show that a rejected premaster is replaced by fresh random bytes, because the
// two masters then differ, while an accepted one repeats.
TEST(KeyExchange, RsaServerTakesOnePathForBadPaddingVersionAndLength) {
    TTLSPrivateKey Key;
    TheRsa().Private(Key);
    // 48 bytes of 0x77 behind version bytes 3, 1, which match the 3, 1 that the server calls below
    // pass as the expected version.
    Bytes Good(48, 0x77);
    Good[0] = 3, Good[1] = 1;
    Bytes Old = Good;
    // Only the minor version byte differs, 0 where Good has 1.
    Old[1] = 0;
    // Encrypts M under the test key. With RSA_NO_PADDING, M must be exactly 128 bytes, which
    // Garbage is.
    auto Encrypt = [](const Bytes& M, int Padding) {
        Bytes C(128);
        EXPECT_EQ(RSA_public_encrypt(int(M.size()), M.data(), C.data(), TheRsa().R, Padding), 128);
        return C;
    };
    // Raw encryption means the server recovers these bytes as they are, and they start with 0x01
    // rather than the 0x00 0x02 of a PKCS #1 type 2 block.
    Bytes Garbage(128, 0x01);
    struct Case { const char* Name; Bytes Cipher; bool Accepted; } Cases[] = {
        {"good premaster", Encrypt(Good, RSA_PKCS1_PADDING), true},
        {"version 3.0 in a TLS 1.0 exchange", Encrypt(Old, RSA_PKCS1_PADDING), false},
        {"47-byte premaster", Encrypt(Bytes(Good.begin(), Good.end() - 1), RSA_PKCS1_PADDING), false},
        {"broken padding", Encrypt(Garbage, RSA_NO_PADDING), false},
    };
    for (const Case& K : Cases) {
        SCOPED_TRACE(K.Name);
        for (uint8_t Minor : {verTls10, verSsl30}) {
            // TLS wraps the ciphertext in a two-byte length and SSL 3.0 sends it bare, the same
            // layouts the client test checks.
            const std::string Body = Minor == verSsl30 ? std::string(K.Cipher.begin(), K.Cipher.end())
                                                       : V16(std::string(K.Cipher.begin(), K.Cipher.end()));
            // A and B start from equal randoms, so any difference between their masters can only
            // come from the premaster.
            SecurityParameters A = Randoms(), B = Randoms();
            const auto* Data = reinterpret_cast<const uint8_t*>(Body.data());
            // Every case continues; only the good one reaches the sender's master secret.
            ASSERT_EQ(ServerRSAKeyExchange(Data, int32_t(Body.size()), Key, A, Minor, 3, 1), alNone);
            ASSERT_EQ(ServerRSAKeyExchange(Data, int32_t(Body.size()), Key, B, Minor, 3, 1), alNone);
            EXPECT_EQ(MasterOf(A) == Master(Randoms(), Good, Minor), K.Accepted);
            // A rejected premaster is replaced by new random bytes on each call, so the two
            // masters disagree; an accepted one is the same each time. If the substitute were
            // fixed, the bad cases would fail here.
            EXPECT_EQ(MasterOf(A) == MasterOf(B), K.Accepted);
        }
    }
    // Lengths that do not hold are a malformed message, not a secret matter.
    SecurityParameters P = Randoms();
    // 100 bytes cannot hold a 128-byte ciphertext. For SSL 3.0 the body is simply short, and for
    // TLS the leading 0x01 0x01 reads as length 257, more than the 98 bytes that follow.
    const Bytes Short(100, 1);
    EXPECT_EQ(ServerRSAKeyExchange(Short.data(), 100, Key, P, verTls10, 3, 1), alDecodeError);
    EXPECT_EQ(ServerRSAKeyExchange(Short.data(), 100, Key, P, verSsl30, 3, 1), alDecodeError);
}

// A libcrypto DH key in the 1024-bit group, sent to our client as a DHE ServerKeyExchange, must
// give the same premaster in both directions. Both the server and the client side must refuse the
// values 1, p − 1, p and an empty value.
TEST(KeyExchange, DhPremasterMatchesLibcryptoBothWays) {
    DH* Server = DH_new();
    BIGNUM* G = BN_new();
    BN_set_word(G, 2);
    // DH_set0_pqg takes ownership of the prime and G; q stays unset.
    DH_set0_pqg(Server, Group2Prime(), nullptr, G);
    ASSERT_EQ(DH_generate_key(Server), 1);
    TInternalServerKeyExchange Ske;
    Ske.KeyExchange = kxDHE;
    // Fields hold minimal big-endian bytes as BNBytes gives them, and the generator 2 is a single
    // byte.
    Ske.DHP = BNBytes(DH_get0_p(Server));
    Ske.DHG = "\x02";
    Ske.DHYs = BNBytes(DH_get0_pub_key(Server));
    TTLSPublicKey Key;
    ASSERT_EQ(ServerKeyFromKeyExchange(Ske, Key), alNone);

    // Our client against libcrypto's server.
    for (uint8_t Minor : {verTls10, verSsl30}) {
        SecurityParameters P = Randoms();
        TSecret Msg;
        ASSERT_EQ(ClientKeyExchange(Key, P, Minor, Msg), alNone);
        // The assertion expects Yc padded to the full 128 bytes of the prime, after the four-byte
        // header and the two-byte length; the read at offset 6 depends on that.
        ASSERT_EQ(Msg.size(), 4u + 2 + 128);
        BIGNUM* Yc = BN_bin2bn(Msg.data() + 6, 128, nullptr);
        Bytes Z(128);
        const int N = DH_compute_key(Z.data(), Yc, Server);  // as libssl uses it: no leading zeros
        ASSERT_GT(N, 0);
        // DH_compute_key drops leading zeros, and keeping N bytes carries that shorter premaster
        // into the expectation.
        Z.resize(size_t(N));
        BN_free(Yc);
        EXPECT_EQ(MasterOf(P), Master(Randoms(), Z, Minor));
    }

    // libcrypto's client against our server, with a shared value whose first
    // byte is zero: the premaster drops it, as every TLS peer does.
    TTLSPrivateKey Own;
    // Our server uses libcrypto's server private key and domain, so its shared value must match
    // what the libcrypto client computes.
    Own.Family = kfDL;
    Own.DL.Domain.P = FromBN(DH_get0_p(Server));
    Own.DL.Domain.G = mpint::MPIntFromInt(2);
    Own.DL.X = FromBN(DH_get0_priv_key(Server));
    DH* Client = nullptr;
    Bytes Z(128);
    // Regenerates the client key until the padded shared value starts with a zero byte, which
    // happens about once in 256 tries; the 5000-try cap makes a miss very unlikely.
    for (int Try = 0; Try < 5000; ++Try) {
        // On the first pass Client is nullptr, which DH_free accepts.
        DH_free(Client);
        Client = DH_new();
        DH_set0_pqg(Client, Group2Prime(), nullptr, BN_dup(G));
        DH_generate_key(Client);
        // The padded form always fills 128 bytes, so Z[0] shows whether the unpadded value would
        // be one byte shorter.
        DH_compute_key_padded(Z.data(), DH_get0_pub_key(Server), Client);
        if (Z[0] == 0) break;
    }
    ASSERT_EQ(Z[0], 0);
    std::string Yc(128, '\0');
    BN_bn2binpad(DH_get0_pub_key(Client), reinterpret_cast<uint8_t*>(Yc.data()), 128);
    const std::string Body = V16(Yc);
    SecurityParameters P = Randoms();
    ASSERT_EQ(ServerDHKeyExchange(reinterpret_cast<const uint8_t*>(Body.data()), int32_t(Body.size()), nullptr, Own, P,
                                  verTls10),
              alNone);
    // Strips the leading zeros, giving the premaster the server is expected to use, in the same
    // form DH_compute_key gave in the first half.
    Z.erase(Z.begin(), std::find_if(Z.begin(), Z.end(), [](uint8_t B) { return B != 0; }));
    EXPECT_EQ(MasterOf(P), Master(Randoms(), Z, verTls10));

    // Values that are 1, p - 1 or beyond p are refused.
    std::string PMinus1 = Ske.DHP;
    // p is odd, so its last byte is nonzero, and lowering that byte by one gives p − 1 without a
    // borrow.
    PMinus1.back() = char(PMinus1.back() - 1);
    // Each bad value is tried on both paths: the server reading a ClientKeyExchange must return
    // some alert, and the client reading a ServerKeyExchange Ys must return alIllegalParameter.
    // The empty string becomes a zero-length field.
    for (const std::string& Bad : {std::string("\x01"), PMinus1, Ske.DHP, std::string("")}) {
        const std::string B = V16(Bad);
        EXPECT_NE(ServerDHKeyExchange(reinterpret_cast<const uint8_t*>(B.data()), int32_t(B.size()), nullptr, Own, P,
                                      verTls10),
                  alNone);
        TInternalServerKeyExchange S = Ske;
        S.DHYs = Bad;
        TTLSPublicKey K;
        EXPECT_EQ(ServerKeyFromKeyExchange(S, K), alIllegalParameter);
    }
    DH_free(Client);
    DH_free(Server);
}

// For each named curve, the ECDHE shared value must have the full field length in both directions,
// 66 bytes for the largest case. The 24-byte field's premaster is the SHA-1 of that value, and the
// server must refuse a point off the curve.
TEST(KeyExchange, EcPremasterHasTheWholeFieldLength) {
    // Id is passed as CurveID and to TlsNamedCurve. Field is the byte length of one coordinate, so
    // an uncompressed point takes 1 + 2·Field bytes, 65 for Field 32.
    struct Case { uint8_t Id; int Nid; size_t Field; } Cases[] = {
        {19, NID_X9_62_prime192v1, 24}, {23, NID_X9_62_prime256v1, 32}, {24, NID_secp384r1, 48},
        {25, NID_secp521r1, 66},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(int(C.Id));
        EC_KEY* Server = EC_KEY_new_by_curve_name(C.Nid);
        ASSERT_EQ(EC_KEY_generate_key(Server), 1);
        const EC_GROUP* Group = EC_KEY_get0_group(Server);
        std::string Point(1 + 2 * C.Field, '\0');
        EC_POINT_point2oct(Group, EC_KEY_get0_public_key(Server), POINT_CONVERSION_UNCOMPRESSED,
                           reinterpret_cast<uint8_t*>(Point.data()), Point.size(), nullptr);
        TInternalServerKeyExchange Ske;
        Ske.KeyExchange = kxECDHE;
        Ske.CurveType = 3;
        Ske.CurveID = C.Id;
        Ske.PublicPoint = Point;
        TTLSPublicKey Key;
        ASSERT_EQ(ServerKeyFromKeyExchange(Ske, Key), alNone);
        // Turns a shared value X into the premaster our code must use: X itself when Field exceeds
        // 24, otherwise its 20-byte SHA-1 digest.
        auto Expected = [&](const Bytes& X) {
            EXPECT_EQ(X.size(), C.Field);
            if (C.Field > 24) return X;
            // Small fields: KDF1 over SHA-1 (one hash of the shared value).
            Bytes D(20);
            SHA1(X.data(), X.size(), D.data());
            return D;
        };

        // Our client: a compressed point that libcrypto agrees with.
        SecurityParameters P = Randoms();
        TSecret Msg;
        ASSERT_EQ(ClientKeyExchange(Key, P, verTls10, Msg), alNone);
        // Header of four bytes, a length byte, then a compressed point made of a prefix byte and
        // Field bytes of x: for Field 32 that is 38 bytes in all.
        ASSERT_EQ(Msg.size(), 4 + 1 + 1 + C.Field);
        EXPECT_TRUE(Msg[5] == 2 || Msg[5] == 3);
        EC_POINT* Peer = EC_POINT_new(Group);
        ASSERT_EQ(EC_POINT_oct2point(Group, Peer, Msg.data() + 5, Msg.size() - 5, nullptr), 1);
        Bytes X(C.Field);
        ASSERT_EQ(ECDH_compute_key(X.data(), X.size(), Peer, Server, nullptr), int(C.Field));
        EXPECT_EQ(MasterOf(P), Master(Randoms(), Expected(X), verTls10));

        // Our server with libcrypto's key, libcrypto's client point.
        TTLSPrivateKey Own;
        Own.Family = kfEC;
        ASSERT_TRUE(TlsNamedCurve(C.Id, Own.EC.Curve));
        Own.EC.S = FromBN(EC_KEY_get0_private_key(Server));
        EC_KEY* Client = EC_KEY_new_by_curve_name(C.Nid);
        EC_KEY_generate_key(Client);
        std::string CPoint(1 + 2 * C.Field, '\0');
        EC_POINT_point2oct(Group, EC_KEY_get0_public_key(Client), POINT_CONVERSION_UNCOMPRESSED,
                           reinterpret_cast<uint8_t*>(CPoint.data()), CPoint.size(), nullptr);
        // A one-byte length comes before the uncompressed point; the largest, 1 + 2·66 = 133,
        // still fits in that byte.
        const std::string Body = std::string(1, char(CPoint.size())) + CPoint;
        SecurityParameters Q = Randoms();
        ASSERT_EQ(ServerECDHKeyExchange(reinterpret_cast<const uint8_t*>(Body.data()), int32_t(Body.size()), nullptr,
                                        Own, Q),
                  alNone);
        // Reuses X: the expected value is now libcrypto's client combining its key with the
        // server's public point.
        ASSERT_EQ(ECDH_compute_key(X.data(), X.size(), EC_KEY_get0_public_key(Server), Client, nullptr), int(C.Field));
        EXPECT_EQ(MasterOf(Q), Master(Randoms(), Expected(X), verTls10));

        // A point off the curve is refused.
        std::string Off = Body;
        // Flipping the low bit of y's last byte keeps the length and x but changes y, so the point
        // no longer satisfies the curve equation, except in the rare case where the new y is the
        // other root.
        Off.back() = char(Off.back() ^ 1);
        EXPECT_EQ(ServerECDHKeyExchange(reinterpret_cast<const uint8_t*>(Off.data()), int32_t(Off.size()), nullptr,
                                        Own, Q),
                  alIllegalParameter);
        EC_POINT_free(Peer);
        EC_KEY_free(Client);
        EC_KEY_free(Server);
    }
}

// ServerKeyExchange signatures must work with libcrypto in both directions. RSA signs the 36-byte
// MD5 and SHA-1 pair over both randoms and the params, while DSA and ECDSA sign only the 20-byte
// SHA-1 half. Tampered data and mismatched signature kinds are checked too.
TEST(KeyExchange, ServerKeyExchangeSignaturesBothWays) {
    const SecurityParameters P = Randoms();
    TInternalServerKeyExchange Ske;
    Ske.KeyExchange = kxDHE;
    // Only the encoding of these parameters is hashed, so they need not form a valid group.
    Ske.DHP = std::string(64, '\xEF');
    Ske.DHG = "\x02";
    Ske.DHYs = std::string(64, '\x12');
    const std::string Params = EncodeServerKeyExchangeParams(Ske);
    // MD5 fills bytes 0 to 15 and SHA-1 bytes 16 to 35, both over the client random, the server
    // random and the params in that order. With NID_md5_sha1, libcrypto signs these 36 bytes
    // without a DigestInfo wrapper.
    Bytes Digest(36);
    {
        Bytes Data(P.ClientRandom, P.ClientRandom + 32);
        Data.insert(Data.end(), P.ServerRandom, P.ServerRandom + 32);
        Data.insert(Data.end(), Params.begin(), Params.end());
        MD5(Data.data(), Data.size(), Digest.data());
        SHA1(Data.data(), Data.size(), Digest.data() + 16);
    }

    // RSA: ours verified by libcrypto, libcrypto's by ours.
    TTLSPrivateKey RsaPriv;
    TheRsa().Private(RsaPriv);
    TTLSPublicKey RsaPub;
    TheRsa().Public(RsaPub);
    TSecret Msg;
    // Signing leaves the signature in Ske.Signature and the whole handshake message in Msg, and
    // both are read below.
    ASSERT_EQ(SignServerKeyExchange(Ske, sigRSA, RsaPriv, P, Msg), alNone);
    EXPECT_EQ(RSA_verify(NID_md5_sha1, Digest.data(), 36, reinterpret_cast<const uint8_t*>(Ske.Signature.data()),
                         unsigned(Ske.Signature.size()), TheRsa().R),
              1);
    TInternalServerKeyExchange Got;
    // Skipping the four-byte header, the decoded message must give params and a signature that our
    // verifier accepts with the public key.
    ASSERT_EQ(DecodeServerKeyExchange(kxDHE, Msg.data() + 4, int32_t(Msg.size() - 4), Got), alNone);
    EXPECT_EQ(VerifyServerKeyExchange(Got, sigRSA, RsaPub, P), alNone);
    Bytes Theirs(128);
    unsigned TheirLen = 0;
    ASSERT_EQ(RSA_sign(NID_md5_sha1, Digest.data(), 36, Theirs.data(), &TheirLen, TheRsa().R), 1);
    // libcrypto's own signature, of the full 128-byte modulus length, checks our verifier against
    // a signature made independently.
    Got.Signature.assign(Theirs.begin(), Theirs.end());
    EXPECT_EQ(VerifyServerKeyExchange(Got, sigRSA, RsaPub, P), alNone);
    // A flipped bit keeps the length the same, so the result must be alDecryptError and not a
    // decode error.
    Got.Signature[60] ^= 4;
    EXPECT_EQ(VerifyServerKeyExchange(Got, sigRSA, RsaPub, P), alDecryptError);

    // DSA over the SHA-1 half.
    DSA* Dsa = DSA_new();
    // A fresh 1024-bit DSA domain, whose 160-bit q matches the 20-byte SHA-1 input.
    ASSERT_EQ(DSA_generate_parameters_ex(Dsa, 1024, nullptr, 0, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(DSA_generate_key(Dsa), 1);
    TTLSPublicKey DsaPub;
    DsaPub.Family = kfDL;
    DsaPub.DL.Domain.P = FromBN(DSA_get0_p(Dsa));
    DsaPub.DL.Domain.Q = FromBN(DSA_get0_q(Dsa));
    DsaPub.DL.Domain.G = FromBN(DSA_get0_g(Dsa));
    DsaPub.DL.Y = FromBN(DSA_get0_pub_key(Dsa));
    TTLSPrivateKey DsaPriv;
    DsaPriv.Family = kfDL;
    pubkey::DLCopyDomain(DsaPriv.DL.Domain, DsaPub.DL.Domain);
    DsaPriv.DL.X = FromBN(DSA_get0_priv_key(Dsa));
    ASSERT_EQ(SignServerKeyExchange(Ske, sigDSS, DsaPriv, P, Msg), alNone);
    // libcrypto ignores DSA_verify's first argument; the signed data is the SHA-1 half at offset
    // 16.
    EXPECT_EQ(DSA_verify(0, Digest.data() + 16, 20, reinterpret_cast<const uint8_t*>(Ske.Signature.data()),
                         int(Ske.Signature.size()), Dsa),
              1);
    Bytes DsaSig(DSA_size(Dsa));
    ASSERT_EQ(DSA_sign(0, Digest.data() + 16, 20, DsaSig.data(), &TheirLen, Dsa), 1);
    // DSA signatures are DER and vary in length, so only the TheirLen bytes that DSA_sign reported
    // are kept.
    Got.Signature.assign(DsaSig.begin(), DsaSig.begin() + TheirLen);
    EXPECT_EQ(VerifyServerKeyExchange(Got, sigDSS, DsaPub, P), alNone);
    // Got.Params still holds the decoded params; changing one byte changes the hash, so a correct
    // signature over the old bytes must fail.
    Got.Params[10] ^= 1;
    EXPECT_EQ(VerifyServerKeyExchange(Got, sigDSS, DsaPub, P), alDecryptError);
    DSA_free(Dsa);

    // ECDSA over the SHA-1 half.
    EC_KEY* Ec = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
    EC_KEY_generate_key(Ec);
    Bytes EcSig(ECDSA_size(Ec));
    ASSERT_EQ(ECDSA_sign(0, Digest.data() + 16, 20, EcSig.data(), &TheirLen, Ec), 1);
    TTLSPublicKey EcPub;
    EcPub.Family = kfEC;
    // 23 is the id the EC test pairs with NID_X9_62_prime256v1, the curve of the key generated
    // here.
    ASSERT_TRUE(TlsNamedCurve(23, EcPub.EC.Curve));
    std::string Point(65, '\0');
    EC_POINT_point2oct(EC_KEY_get0_group(Ec), EC_KEY_get0_public_key(Ec), POINT_CONVERSION_UNCOMPRESSED,
                       reinterpret_cast<uint8_t*>(Point.data()), 65, nullptr);
    ASSERT_TRUE(TlsDecodePoint(Point, EcPub.EC.Curve, EcPub.EC.W));
    // Puts back the unchanged params, since the DSA check flipped a byte in them.
    Got.Params = Params;
    Got.Signature.assign(EcSig.begin(), EcSig.begin() + TheirLen);
    EXPECT_EQ(VerifyServerKeyExchange(Got, sigECDSA, EcPub, P), alNone);
    EC_KEY_free(Ec);

    // Unsigned where the suite signs, a key of another family, a signature
    // on an anonymous exchange.
    TInternalServerKeyExchange Unsigned = Got;
    Unsigned.Signature.clear();
    EXPECT_EQ(VerifyServerKeyExchange(Unsigned, sigRSA, RsaPub, P), alUnexpectedMessage);
    EXPECT_EQ(VerifyServerKeyExchange(Got, sigRSA, DsaPub, P), alUnexpectedMessage);
    EXPECT_EQ(VerifyServerKeyExchange(Unsigned, sigAnon, RsaPub, P), alNone);
    EXPECT_EQ(VerifyServerKeyExchange(Got, sigAnon, RsaPub, P), alDecodeError);
}

// CertificateVerify signs the MD5 and SHA-1 pair from CertificateVerifyHashes for TLS 1.0 and SSL
// 3.0. libcrypto must accept the result, and our verifier must reject a changed transcript and a
// shortened message.
TEST(KeyExchange, CertificateVerifySignedAndCheckedForBothVersions) {
    TTLSPrivateKey Priv;
    TheRsa().Private(Priv);
    TTLSPublicKey Pub;
    TheRsa().Public(Pub);
    SecurityParameters P = Randoms();
    // A known master secret of 1 to 48, set before signing so that signing and
    // CertificateVerifyHashes work from the same P; the SSL 3.0 hashes take it in.
    for (int i = 0; i < 48; ++i) P.MasterSecret[i] = uint8_t(i + 1);
    THandshakeTranscript T;
    // Two small messages make up the transcript; the tamper check below flips the 9 at index 4 of
    // the first one.
    T.Messages.push_back(TSecret{1, 0, 0, 1, 9});
    T.Messages.push_back(TSecret{11, 0, 0, 0});
    for (uint8_t Minor : {verTls10, verSsl30}) {
        SCOPED_TRACE(int(Minor));
        TSecret Msg;
        ASSERT_EQ(SignCertificateVerify(Priv, P, T, Minor, Msg), alNone);
        // Four-byte header, two-byte length and a 128-byte signature, so the signature starts at
        // offset 6 for both minors.
        ASSERT_EQ(Msg.size(), 4u + 2 + 128);
        uint8_t H[36];
        CertificateVerifyHashes(P, T, Minor, H);
        EXPECT_EQ(RSA_verify(NID_md5_sha1, H, 36, Msg.data() + 6, 128, TheRsa().R), 1);
        EXPECT_EQ(VerifyCertificateVerify(Msg.data() + 4, int32_t(Msg.size() - 4), Pub, P, T, Minor), alNone);
        THandshakeTranscript Other = T;
        Other.Messages[0][4] ^= 1;
        EXPECT_EQ(VerifyCertificateVerify(Msg.data() + 4, int32_t(Msg.size() - 4), Pub, P, Other, Minor),
                  alDecryptError);
        // One byte short, the length field no longer matches the data, which gives a decode error
        // rather than a failed signature.
        EXPECT_EQ(VerifyCertificateVerify(Msg.data() + 4, int32_t(Msg.size() - 5), Pub, P, T, Minor), alDecodeError);
    }
}
