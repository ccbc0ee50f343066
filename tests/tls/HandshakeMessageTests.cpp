// Handshake messages: round trips of every encoder and decoder, hostile
// bodies refused with their alert, framing across records, and the
// CertificateVerify hashes against libcrypto's digests.
#include <gtest/gtest.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/RandomHook.h"
#include "tls/TlsAlerts.h"
#include "tls/TlsHandshakeMessages.h"

using namespace tls;
using Bytes = std::vector<uint8_t>;

namespace {

// Tests the handshake message codecs by encoding values, stripping the 4-byte header and decoding
// them back, and by feeding hand-built hostile bodies to each decoder to check the alert code it
// returns (alNone on success). Small helpers build raw bodies byte by byte, so every field offset
// in the case tables follows the wire layout. The assembler test cuts one concatenated stream into
// random pieces and drains complete messages after each feed. The CertificateVerify test rebuilds
// both hash forms from libcrypto's MD5 and SHA-1. The hello random test swaps the global
// RandomHook in and restores it before checking.
Bytes B(const TSecret& S) { return Bytes(S.begin(), S.end()); }
// Drops the handshake type byte and 24-bit length, the same 4 bytes skipped by the data()+4,
// size()-4 calls below.
Bytes Body(const TSecret& M) { return Bytes(M.begin() + 4, M.end()); }
Bytes Cat(std::initializer_list<Bytes> Parts) {
    Bytes R;
    for (const Bytes& P : Parts) R.insert(R.end(), P.begin(), P.end());
    return R;
}

// A hello body: version, random, session id of SidLen bytes, then Tail.
Bytes HelloBody(uint8_t Major, uint8_t SidLen, const Bytes& Tail) {
    // Major version, minor 1, then 32 bytes of 0xAB as the random, a session id length byte and
    // SidLen bytes of 0x11; HelloBody(3, 0, {0, 0x2F, 0}) is 2+32+1+3 = 38 bytes.
    Bytes R = {Major, 1};
    R.insert(R.end(), 32, 0xAB);
    R.push_back(SidLen);
    R.insert(R.end(), SidLen, 0x11);
    return Cat({R, Tail});
}

// Rounds the bit count up to whole bytes, so 12 bits fill 2 bytes of 0x42.
void TestRandom(void* Buf, int32_t Bits) { std::memset(Buf, 0x42, size_t((Bits + 7) / 8)); }

}  // namespace

TEST(HandshakeMessages, HellosRoundTrip) {
    TInternalClientHello H;
    for (int i = 0; i < 32; ++i) H.Random[i] = uint8_t(i);
    H.SessionID.Length = 32;
    std::memset(H.SessionID.Bytes, 9, 32);
    H.CipherSuites = {{0, 0x2F}, {0, 0x35}, {0xFF, 0x01}};
    H.CompressionMethods = {0};
    const TSecret C = EncodeClientHello(H);
    // 38 fixed bytes are version 2, random 32, session id length 1, suite list length 2 and
    // compression count 1; then 32 session id bytes, 3 suites of 2 bytes and one method:
    // 4+38+32+6+1 = 81.
    EXPECT_EQ(C.size(), size_t(4 + 38 + 32 + 6 + 1));
    TInternalClientHello D;
    ASSERT_EQ(DecodeClientHello(C.data() + 4, int32_t(C.size() - 4), D), alNone);
    EXPECT_EQ(std::memcmp(D.Random, H.Random, 32), 0);
    EXPECT_EQ(D.SessionID.Length, 32);
    ASSERT_EQ(D.CipherSuites.size(), 3u);
    EXPECT_EQ(D.CipherSuites[2].Hi, 0xFF);
    EXPECT_EQ(D.CompressionMethods, TCompressionMethods{0});

    H.VersionMinor = verSsl30;
    const TSecret S = EncodeServerHello(H);
    // A server hello carries one suite and one method instead of lists, so the same 38 fixed bytes
    // plus the 32-byte session id give 74; the one suite decoded here is the first in H's list.
    EXPECT_EQ(S.size(), size_t(4 + 38 + 32));
    ASSERT_EQ(DecodeServerHello(S.data() + 4, int32_t(S.size() - 4), D), alNone);
    EXPECT_EQ(D.VersionMinor, verSsl30);
    ASSERT_EQ(D.CipherSuites.size(), 1u);
    EXPECT_EQ(D.CipherSuites[0].Lo, 0x2F);

    // A well-formed extension block after the hello is read and kept.
    const Bytes Ext = {0, 9, 0xFF, 0x01, 0, 1, 0, 0, 0x23, 0, 0};
    const Bytes WithExt = Cat({Body(S), Ext});
    ASSERT_EQ(DecodeServerHello(WithExt.data(), int32_t(WithExt.size()), D), alNone);
    ASSERT_EQ(D.Extensions.size(), 2u);
    EXPECT_EQ(D.Extensions[0].Type, 0xFF01);
    EXPECT_EQ(D.Extensions[1].Type, 0x23);
}

TEST(HandshakeMessages, HostileHelloBodiesAreRefused) {
    // Suite list length 2 with suite 0x002F, then a count of 1 and method 0. Server cases instead
    // end in {0, 0x2F, 0}: one suite, one method. In the extension cases a 2-byte block length of
    // 8 (or an inner length of 0xFFFF) exceeds the 4 bytes present; 0xFFFE exceeds the suite
    // bytes; a 3-byte suite list keeps one whole suite.
    const Bytes Tail = {0, 2, 0, 0x2F, 1, 0};  // suite, method
    struct Case { const char* Name; Bytes Body; bool Server; int32_t Alert; } Cases[] = {
        {"session id of 33 bytes", HelloBody(3, 33, {0, 0x2F, 0}), true, alDecodeError},
        {"session id of 32 bytes", HelloBody(3, 32, {0, 0x2F, 0}), true, alNone},
        {"major version 2", HelloBody(2, 0, {0, 0x2F, 0}), true, alProtocolVersion},
        {"body shorter than its session id", HelloBody(3, 0, {}), true, alDecodeError},
        {"extension block longer than the body", HelloBody(3, 0, {0, 0x2F, 0, 0, 8, 0, 1, 0, 0}), true, alDecodeError},
        {"extension longer than its block", HelloBody(3, 0, {0, 0x2F, 0, 0, 4, 0, 1, 0xFF, 0xFF}), true, alDecodeError},
        {"one stray byte after the hello", HelloBody(3, 0, {0, 0x2F, 0, 7}), true, alDecodeError},
        {"suite list beyond the body", HelloBody(3, 0, {0xFF, 0xFE, 0, 0x2F}), false, alDecodeError},
        {"compression count beyond the body", HelloBody(3, 0, {0, 2, 0, 0x2F, 5, 0}), false, alDecodeError},
        {"odd suite bytes drop the last", HelloBody(3, 0, {0, 3, 0, 0x2F, 0, 1, 0}), false, alNone},
        {"client hello with extensions", HelloBody(3, 0, Cat({Tail, {0, 0}})), false, alNone},
    };
    for (const Case& K : Cases) {
        SCOPED_TRACE(K.Name);
        TInternalClientHello H;
        // The Server flag picks the decoder, since server and client hello bodies lay out suites
        // and methods differently.
        const int32_t A = K.Server ? DecodeServerHello(K.Body.data(), int32_t(K.Body.size()), H)
                                   : DecodeClientHello(K.Body.data(), int32_t(K.Body.size()), H);
        EXPECT_EQ(A, K.Alert);
        // Each accepted client body lists exactly one whole suite, including the odd-length list
        // whose trailing byte is dropped.
        if (A == alNone && !K.Server) {
            EXPECT_EQ(H.CipherSuites.size(), 1u);
        }
    }
}

TEST(HandshakeMessages, Ssl2HelloGivesSuitesAndRandom) {
    // Builds an SSLv2 record: a 2-byte header with the high bit set over a 15-bit length, then
    // type 1, version 3.1 and three 2-byte lengths (specs, session id 0, challenge) that make up
    // the 9 in Len, then 3-byte specs and challenge bytes 1..Ch.
    auto Hello = [](const Bytes& Specs, int32_t Ch) {
        const int32_t Len = 9 + int32_t(Specs.size()) + Ch;
        Bytes R = {uint8_t(0x80 | (Len >> 8)), uint8_t(Len), 1, 3, 1, 0, uint8_t(Specs.size()), 0, 0, 0, uint8_t(Ch)};
        R.insert(R.end(), Specs.begin(), Specs.end());
        for (int32_t i = 0; i < Ch; ++i) R.push_back(uint8_t(i + 1));
        return R;
    };
    TInternalClientHello H;
    // Only the spec whose first byte is zero is kept as a suite, so {1,0,0x80} is dropped and
    // {0,0,0x0A} gives suite 0x0A.
    const Bytes Short = Hello({1, 0, 0x80, 0, 0, 0x0A}, 16);
    ASSERT_EQ(DecodeSSLv2ClientHello(Short.data(), int32_t(Short.size()), H), alNone);
    ASSERT_EQ(H.CipherSuites.size(), 1u);
    EXPECT_EQ(H.CipherSuites[0].Lo, 0x0A);
    // A 16-byte challenge is right-aligned in the 32-byte random: bytes 0..15 stay zero and byte
    // 16 holds challenge byte 1.
    EXPECT_EQ(Bytes(H.Random, H.Random + 16), Bytes(16, 0));
    EXPECT_EQ(H.Random[16], 1);
    const Bytes Long = Hello({0, 0, 0x2F}, 48);
    ASSERT_EQ(DecodeSSLv2ClientHello(Long.data(), int32_t(Long.size()), H), alNone);
    // With 48 challenge bytes only the last 32 are kept: Random[0] is challenge byte 17,
    // Random[31] byte 48.
    EXPECT_EQ(H.Random[0], 17);
    EXPECT_EQ(H.Random[31], 48);
    Bytes Lying = Short;
    // Raises the header length by one so the record claims a byte it does not carry.
    Lying[1] += 1;
    EXPECT_EQ(DecodeSSLv2ClientHello(Lying.data(), int32_t(Lying.size()), H), alDecodeError);
    // 15 challenge bytes are refused while 16 were accepted above.
    const Bytes TinyChallenge = Hello({0, 0, 0x2F}, 15);
    EXPECT_EQ(DecodeSSLv2ClientHello(TinyChallenge.data(), int32_t(TinyChallenge.size()), H), alDecodeError);
}

TEST(HandshakeMessages, CertificateListRoundTripAndLies) {
    // An empty chain still encodes a 3-byte zero list length: type 11, body length 3.
    EXPECT_EQ(B(EncodeCertificateList({})), (Bytes{11, 0, 0, 3, 0, 0, 0}));
    const std::vector<std::string> Chain = {std::string(300, 'a'), "\x30\x00"};
    const TSecret M = EncodeCertificateList(Chain);
    std::vector<std::string> Got;
    ASSERT_EQ(DecodeCertificateList(M.data() + 4, int32_t(M.size() - 4), Got), alNone);
    EXPECT_EQ(Got, Chain);

    // A 3-byte list length of 5 needs 8 bytes in all; with only 7 the function gives -1, with 8 it
    // gives 5.
    const uint8_t L[] = {0, 0, 5, 1, 2, 3, 4, 5};
    EXPECT_EQ(DecodeCertificateListLength(L, 7), -1);
    EXPECT_EQ(DecodeCertificateListLength(L, 8), 5);

    // Each body is a 3-byte list length followed by entries with their own 3-byte lengths; lists
    // whose length differs from the body either way, an entry past the list, a zero-length entry,
    // or too few bytes for the length are all refused.
    struct Case { const char* Name; Bytes Body; } Bad[] = {
        {"list of gigabytes", {0xFF, 0xFF, 0xFF, 0, 0, 1, 0x30}},
        {"entry beyond the list", {0, 0, 4, 0, 0, 9, 0x30}},
        {"list shorter than the body", {0, 0, 4, 0, 0, 1, 0x30, 0, 0}},
        {"empty entry", {0, 0, 3, 0, 0, 0}},
        {"two bytes", {0, 0}},
    };
    for (const Case& K : Bad) {
        SCOPED_TRACE(K.Name);
        EXPECT_EQ(DecodeCertificateList(K.Body.data(), int32_t(K.Body.size()), Got), alDecodeError);
        // A refused list leaves Got empty rather than holding the entries read before the fault.
        EXPECT_TRUE(Got.empty());
    }
}

TEST(HandshakeMessages, ServerKeyExchangeRoundTripPerKeyExchange) {
    TInternalServerKeyExchange Dh;
    Dh.KeyExchange = kxDHE;
    Dh.DHP = std::string(128, '\xF1');
    Dh.DHG = "\x02";
    Dh.DHYs = std::string(128, '\x33');
    Dh.Signature = std::string(40, 'S');
    TInternalServerKeyExchange Rsa;
    Rsa.KeyExchange = kxRSAExport;
    Rsa.RSAModulus = std::string(64, '\xC5');
    Rsa.RSAExponent = "\x01\x00\x01";
    TInternalServerKeyExchange Ec;
    Ec.KeyExchange = kxECDHE;
    Ec.CurveType = 3;
    Ec.CurveID = 23;
    Ec.PublicPoint = "\x04" + std::string(64, 'P');
    Ec.Signature = std::string(70, 'E');
    // Copies the named-curve form, then switches to curve type 1 with explicit prime,
    // coefficients, base point, order and cofactor.
    TInternalServerKeyExchange Explicit = Ec;
    Explicit.CurveType = 1;
    Explicit.CurveID = 0;
    Explicit.ECPrime = std::string(32, '\xFF');
    Explicit.ECA = "a", Explicit.ECB = "b", Explicit.ECBasePoint = "\x04gg", Explicit.ECOrder = "n";
    Explicit.ECCofactor = "\x01";
    for (const TInternalServerKeyExchange* S : {&Dh, &Rsa, &Ec, &Explicit}) {
        SCOPED_TRACE(int(S->KeyExchange));
        const TSecret M = EncodeServerKeyExchange(*S);
        TInternalServerKeyExchange D;
        ASSERT_EQ(DecodeServerKeyExchange(S->KeyExchange, M.data() + 4, int32_t(M.size() - 4), D), alNone);
        EXPECT_EQ(D.DHP, S->DHP);
        EXPECT_EQ(D.DHYs, S->DHYs);
        EXPECT_EQ(D.RSAModulus, S->RSAModulus);
        EXPECT_EQ(D.RSAExponent, S->RSAExponent);
        EXPECT_EQ(D.CurveID, S->CurveID);
        EXPECT_EQ(D.ECPrime, S->ECPrime);
        EXPECT_EQ(D.ECBasePoint, S->ECBasePoint);
        EXPECT_EQ(D.PublicPoint, S->PublicPoint);
        EXPECT_EQ(D.Signature, S->Signature);
        // The decoder keeps the signed parameter bytes, which must equal what the encoder produces
        // for the same parameters.
        EXPECT_EQ(D.Params, EncodeServerKeyExchangeParams(*S));
    }
}

TEST(HandshakeMessages, HostileServerKeyExchangeIsRefused) {
    // DHE bodies are 2-byte-length p, g and Ys, then a 2-byte signature length: {0,1,7, 0,1,2,
    // 0,1,5, 0,0} is p=7, g=2, Ys=5 with an empty signature. ECDHE bodies are curve type, 2-byte
    // curve id, 1-byte point length and the point; curve 22 and curve type 2 give
    // alIllegalParameter, and kxNone gives alUnexpectedMessage.
    struct Case { const char* Name; uint8_t Kx; Bytes Body; int32_t Alert; } Cases[] = {
        {"value longer than the body", kxDHE, {0x10, 0, 1}, alDecodeError},
        {"missing public value", kxDHE, {0, 1, 7, 0, 1, 2}, alDecodeError},
        {"empty prime", kxDHE, {0, 0, 0, 1, 2, 0, 1, 5, 0, 0}, alDecodeError},
        {"signature longer than the rest", kxDHE, {0, 1, 7, 0, 1, 2, 0, 1, 5, 0, 9, 1}, alDecodeError},
        {"bytes after the signature", kxDHE, {0, 1, 7, 0, 1, 2, 0, 1, 5, 0, 0, 0}, alDecodeError},
        {"unknown named curve", kxECDHE, {3, 0, 22, 1, 4, 0, 0}, alIllegalParameter},
        {"characteristic-two curve", kxECDHE, {2, 0, 23, 1, 4, 0, 0}, alIllegalParameter},
        {"point beyond the body", kxECDHE, {3, 0, 23, 0x41, 4}, alDecodeError},
        {"no parameters for static RSA", kxNone, {0, 0}, alUnexpectedMessage},
        {"anonymous form is well formed", kxDHE, {0, 1, 7, 0, 1, 2, 0, 1, 5, 0, 0}, alNone},
    };
    for (const Case& K : Cases) {
        SCOPED_TRACE(K.Name);
        TInternalServerKeyExchange D;
        EXPECT_EQ(DecodeServerKeyExchange(K.Kx, K.Body.data(), int32_t(K.Body.size()), D), K.Alert);
    }
}

TEST(HandshakeMessages, CertificateRequestNamesMustBeWholeDerNames) {
    TInternalCertificateRequest R;
    R.CertificateTypes = {1, 2};
    // DER long-form length 0x81 0x80 means 128 content bytes, so this name is 3+128 = 131 bytes.
    const std::string Long = std::string("\x30\x81\x80", 3) + std::string(128, 'x');
    R.CANames = {std::string("\x30\x03\x31\x01\x00", 5), Long};
    const TSecret M = EncodeCertificateRequest(R);
    TInternalCertificateRequest D;
    ASSERT_EQ(DecodeCertificateRequest(M.data() + 4, int32_t(M.size() - 4), D), alNone);
    EXPECT_EQ(D.CertificateTypes, R.CertificateTypes);
    EXPECT_EQ(D.CANames, R.CANames);

    // Bodies are a type count byte, the types, a 2-byte list length and names each with a 2-byte
    // length; a name whose DER length (3) differs from its entry length (4), a non-0x30 tag or
    // lengths past the body are refused.
    struct Case { const char* Name; Bytes Body; } Bad[] = {
        {"empty CA list", {1, 1, 0, 0}},
        {"name with a trailing byte", {1, 1, 0, 6, 0, 4, 0x30, 1, 0, 0}},
        {"name that is not a sequence", {1, 1, 0, 5, 0, 3, 0x31, 1, 0}},
        {"names beyond the body", {1, 1, 0, 9, 0, 3, 0x30, 1, 0}},
        {"type count beyond the body", {9, 1, 0, 5, 0, 3, 0x30, 1, 0}},
    };
    for (const Case& K : Bad) {
        SCOPED_TRACE(K.Name);
        EXPECT_EQ(DecodeCertificateRequest(K.Body.data(), int32_t(K.Body.size()), D), alDecodeError);
    }
}

TEST(HandshakeMessages, VectorsOfKeyExchangeAndCertificateVerify) {
    const uint8_t Sig[3] = {7, 8, 9};
    // The handshake length 5 counts the 2-byte vector length and 3 data bytes; an empty 8-bit
    // vector is a single zero byte.
    EXPECT_EQ(B(EncodeVector16(htCertificateVerify, Sig, 3)), (Bytes{15, 0, 0, 5, 0, 3, 7, 8, 9}));
    EXPECT_EQ(B(EncodeVector8(htClientKeyExchange, Sig, 0)), (Bytes{16, 0, 0, 1, 0}));
    std::string D;
    // Lie claims 3 bytes where 2 follow, and Extra claims 1 where 2 follow, so both short and long
    // bodies are refused.
    const uint8_t Good[] = {0, 2, 1, 2}, Lie[] = {0, 3, 1, 2}, Extra[] = {1, 1, 2};
    EXPECT_EQ(DecodeVector16(Good, 4, D), alNone);
    EXPECT_EQ(D, "\x01\x02");
    EXPECT_EQ(DecodeVector16(Lie, 4, D), alDecodeError);
    EXPECT_EQ(DecodeVector8(Extra, 3, D), alDecodeError);
    EXPECT_EQ(B(EncodeHandshake(htServerHelloDone, nullptr, 0)), (Bytes{14, 0, 0, 0}));
    EXPECT_EQ(B(EncodeHandshake(htHelloRequest, nullptr, 0)), (Bytes{0, 0, 0, 0}));
}

TEST(HandshakeMessages, AssemblerFramesMessagesAcrossRecordsInAnyPieces) {
    std::vector<TSecret> Msgs = {EncodeHandshake(htServerHelloDone, nullptr, 0),
                                 EncodeCertificateList({std::string(40000, 'c')}),
                                 EncodeVector16(htCertificateVerify, reinterpret_cast<const uint8_t*>("abc"), 3)};
    Bytes Stream;
    for (const TSecret& M : Msgs) Stream.insert(Stream.end(), M.begin(), M.end());
    std::mt19937 Gen(11);
    for (int Round = 0; Round < 4; ++Round) {
        SCOPED_TRACE(Round);
        THandshakeAssembler A;
        std::vector<Bytes> Got;
        size_t Pos = 0;
        while (Pos < Stream.size()) {
            // Round 0 feeds one byte at a time; later rounds feed 1 to 20000 bytes clipped to what
            // remains, so the 40000-byte certificate spans several feeds.
            const size_t N = std::min<size_t>(Round == 0 ? 1 : 1 + Gen() % 20000, Stream.size() - Pos);
            // Next is drained after every feed so each message comes out as soon as its last byte
            // arrives.
            ASSERT_EQ(A.Feed(Stream.data() + Pos, int32_t(N)), alNone);
            Pos += N;
            TSecret M;
            while (A.Next(M)) Got.push_back(B(M));
        }
        // After the last byte nothing may be held back as a partial message.
        EXPECT_FALSE(A.Partial());
        ASSERT_EQ(Got.size(), Msgs.size());
        for (size_t i = 0; i < Msgs.size(); ++i) EXPECT_EQ(Got[i], B(Msgs[i]));
    }
    // A message that claims more than the cap is refused on its header.
    THandshakeAssembler A;
    // A 24-bit length of 0xFFFFFF is refused from the 4-byte header alone, and nothing is kept as
    // partial afterwards.
    const uint8_t Huge[] = {11, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(A.Feed(Huge, 4), alDecodeError);
    EXPECT_FALSE(A.Partial());
}

TEST(HandshakeMessages, CertificateVerifyHashesOfBothVersions) {
    THandshakeTranscript T;
    // Two messages whose concatenation is All; the hashes cover every message in order.
    T.Messages.push_back(TSecret{1, 0, 0, 2, 3, 1});
    T.Messages.push_back(TSecret{2, 0, 0, 1, 9});
    const Bytes All = {1, 0, 0, 2, 3, 1, 2, 0, 0, 1, 9};
    SecurityParameters P;
    for (int i = 0; i < 48; ++i) P.MasterSecret[i] = uint8_t(i);
    uint8_t Out[36], Want[36];
    // For TLS 1.0 the 36 bytes are MD5 (16) followed by SHA-1 (20) of the plain transcript.
    CertificateVerifyHashes(P, T, verTls10, Out);
    MD5(All.data(), All.size(), Want);
    SHA1(All.data(), All.size(), Want + 16);
    EXPECT_EQ(Bytes(Out, Out + 36), Bytes(Want, Want + 36));

    // SSL 3.0: hash(master + pad2 + hash(messages + master + pad1)).
    auto Ssl3 = [&](bool Md5, uint8_t* Dst) {
        // Pad length is 48 for MD5 and 40 for SHA-1; H is sized for the larger 20-byte digest.
        const size_t Pad = Md5 ? 48 : 40, D = Md5 ? 16 : 20;
        Bytes Inner = Cat({All, Bytes(P.MasterSecret, P.MasterSecret + 48), Bytes(Pad, 0x36)});
        uint8_t H[20];
        Md5 ? (void)MD5(Inner.data(), Inner.size(), H) : (void)SHA1(Inner.data(), Inner.size(), H);
        Bytes Outer = Cat({Bytes(P.MasterSecret, P.MasterSecret + 48), Bytes(Pad, 0x5C), Bytes(H, H + D)});
        Md5 ? (void)MD5(Outer.data(), Outer.size(), Dst) : (void)SHA1(Outer.data(), Outer.size(), Dst);
    };
    Ssl3(true, Want);
    Ssl3(false, Want + 16);
    CertificateVerifyHashes(P, T, verSsl30, Out);
    EXPECT_EQ(Bytes(Out, Out + 36), Bytes(Want, Want + 36));
}

TEST(HandshakeMessages, HelloRandomStartsWithTheTime) {
    // The hook is restored right after FillHelloRandom and before any check, so a failing
    // expectation cannot leave TestRandom installed.
    const crypto::TRandomHook Saved = crypto::RandomHook;
    crypto::RandomHook = TestRandom;
    uint8_t R[32];
    FillHelloRandom(R);
    crypto::RandomHook = Saved;
    // The first 4 bytes are read as a big-endian Unix time and allowed 5 seconds of drift; the
    // other 28 come from the hook.
    const uint32_t T = (uint32_t(R[0]) << 24) | (R[1] << 16) | (R[2] << 8) | R[3];
    EXPECT_NEAR(double(T), double(time(nullptr)), 5.0);
    EXPECT_EQ(Bytes(R + 4, R + 32), Bytes(28, 0x42));
}
