// Server credentials and the ServerKeyExchange: which record serves which
// suite, when a temporary or ephemeral key is needed, the ECDHE curve by bulk
// cipher, and what a CertificateRequest lists.
#include <gtest/gtest.h>

#include "ServerTestKit.h"
#include "tls/TlsAlerts.h"
#include "tls/TlsCipherSuites.h"

using namespace tls;
using namespace servertest;

// ServerCredentialRecord maps a key exchange and signature pair to the credential record that
// serves it, or -1 when none does: anonymous DH and ECDH, RSA key exchange with DSS, and kxNone.
TEST(ServerCredentials, RecordsByKeyExchangeAndSignature) {
    struct TCase {
        uint8_t Kx, Sig;
        int32_t Record;
    } const Cases[] = {
        {kxRSA, sigRSA, scRSA},           {kxRSAExport, sigRSA, scRSA},     {kxDHE, sigRSA, scRSA},
        {kxECDHE, sigRSA, scRSA},         {kxDHE, sigDSS, scDSA},           {kxDHEExport1024, sigDSS, scDSA},
        {kxDH, sigRSA, scDHSignedRSA},    {kxDH, sigDSS, scDHSignedDSS},    {kxECDH, sigRSA, scECDHSignedRSA},
        {kxECDH, sigECDSA, scECDH},       {kxECDHE, sigECDSA, scECDH},      {kxDH, sigAnon, -1},
        {kxECDH, sigAnon, -1},            {kxRSA, sigDSS, -1},              {kxNone, sigAnon, -1},
    };
    // The pair is streamed as ints so that a failure names the case by number instead of printing
    // the uint8_t fields as characters.
    for (const TCase& K : Cases) EXPECT_EQ(ServerCredentialRecord(K.Kx, K.Sig), K.Record) << int(K.Kx) << " " << int(K.Sig);
}

namespace {

// The ServerKeyExchange for a suite with the kit's credentials.
struct TBuilt {
    bool Ok = false;
    TInternalServerKeyExchange Ske;
    // True only when BuildServerKeyExchange wrote a message; Ske is filled only then.
    bool Sent = false;
    // Stays kfNone unless the build filled the ephemeral key it used.
    uint8_t EphemeralFamily = kfNone;
};

// Anonymous suites, and calls that pass their own credential in Own, skip the kit's selection, so
// Found stays a default credential.
TBuilt Build(TServerKit& Kit, uint8_t Kx, uint8_t Sig, uint8_t Bulk, const TServerCredential* Own = nullptr) {
    TBuilt B;
    TServerCredential Found;
    // Select's result is not checked; when it fails, Found stays default and the build decides the
    // outcome.
    if (!Own && Sig != sigAnon) Kit.Credentials->Select(Kx, Sig, Found);
    SecurityParameters P;
    P.BulkCipher = Bulk;
    TSecret Message;
    TTLSPrivateKey Ephemeral;
    B.Ok = BuildServerKeyExchange(*Kit.Credentials, Own ? *Own : Found, Kx, Sig, P, Message, Ephemeral);
    B.EphemeralFamily = Ephemeral.Family;
    B.Sent = !Message.empty();
    // The first 4 bytes are the handshake header (type and 24-bit length), so decoding starts
    // after them.
    if (B.Sent) { EXPECT_EQ(DecodeServerKeyExchange(Kx, Message.data() + 4, int32_t(Message.size() - 4), B.Ske), alNone); }
    return B;
}

}  // namespace

// With ECDHKeySize at 0 the curve follows the bulk cipher; a set size overrides it, so 384 gives
// curve 24 and 512 gives no curve and a failed build.
TEST(ServerCredentials, EcdheCurveFollowsTheBulkCipherUnlessASizeIsSet) {
    TServerKit Kit;
    struct TCase {
        uint8_t Bulk;
        uint32_t Size;
        uint8_t Curve;
    } const Cases[] = {{bcAES128, 0, 23}, {bcAES256, 0, 25}, {bcAES192, 0, 24}, {bc3DES, 0, 21},
                       {bcRC4_128, 0, 21}, {bcDES, 0, 19},    {bcAES256, 384, 24}, {bcAES128, 512, 0}};
    for (const TCase& K : Cases) {
        SCOPED_TRACE(int(K.Bulk));
        // The kit is shared across cases, so each case sets the size, including 0.
        Kit.Credentials->ECDHKeySize = K.Size;
        const TBuilt B = Build(Kit, kxECDHE, sigRSA, K.Bulk);
        // A table curve of 0 marks a build that must fail.
        EXPECT_EQ(B.Ok, K.Curve != 0);
        if (!B.Ok) continue;
        // CurveType 3 is the named_curve form.
        EXPECT_EQ(B.Ske.CurveType, 3);
        EXPECT_EQ(B.Ske.CurveID, K.Curve);
        EXPECT_EQ(B.EphemeralFamily, kfEC);
        EXPECT_FALSE(B.Ske.Signature.empty());
    }
}

TEST(ServerCredentials, WhichSuitesSendAKeyExchange) {
    TServerKit Kit;
    auto Rsa512Key = std::make_shared<TTLSPrivateKey>();
    Rsa512().Private(*Rsa512Key);
    // A credential with a 512-bit RSA key, passed as Own so the kit's 1024-bit record is not used.
    const TServerCredential Short{{"short-cert"}, Rsa512Key};

    // Static exchanges send none.
    for (uint8_t Kx : {kxRSA, kxDH, kxECDH}) {
        // Static ECDH is served by the ECDSA record; RSA and DH use the RSA signature pair.
        const TBuilt B = Build(Kit, Kx, Kx == kxECDH ? sigECDSA : sigRSA, bcAES128);
        EXPECT_TRUE(B.Ok);
        EXPECT_FALSE(B.Sent);
    }
    // Export RSA: a 512-bit certificate key is used as it is; a 1024-bit one
    // sends the temporary 512-bit key, signed.
    TBuilt B = Build(Kit, kxRSAExport, sigRSA, bcRC4_40, &Short);
    EXPECT_TRUE(B.Ok && !B.Sent);
    B = Build(Kit, kxRSAExport, sigRSA, bcRC4_40);
    ASSERT_TRUE(B.Ok && B.Sent);
    // 64 bytes is a 512-bit modulus.
    EXPECT_EQ(B.Ske.RSAModulus.size(), 64u);
    EXPECT_FALSE(B.Ske.Signature.empty());
    EXPECT_EQ(B.EphemeralFamily, kfIF);
    // The 1024-bit export kind keeps a 1024-bit certificate key.
    B = Build(Kit, kxRSAExport1024, sigRSA, bcRC4_56);
    EXPECT_TRUE(B.Ok && !B.Sent);
    // Anonymous DH: the stored key, no signature.
    B = Build(Kit, kxDH, sigAnon, bcAES128);
    ASSERT_TRUE(B.Ok && B.Sent);
    EXPECT_TRUE(B.Ske.Signature.empty());
    // 128 bytes is a 1024-bit prime.
    EXPECT_EQ(B.Ske.DHP.size(), 128u);
    // No stored key: refused.
    Kit.Credentials->DHKeySize = 2048;
    EXPECT_FALSE(Build(Kit, kxDHE, sigRSA, bcAES128).Ok);
    // Without the EphemeralKey callback the DHE export build fails as well.
    Kit.Credentials->EphemeralKey = nullptr;
    EXPECT_FALSE(Build(Kit, kxDHEExport, sigDSS, bcDES40).Ok);
}

// The CertificateRequest's types by key exchange, with the connection's CA names.
TEST(ServerCredentials, CertificateRequestTypesByKeyExchange) {
    TServerKit Kit;
    struct TCase {
        TCipherSuite Suite;
        std::vector<uint8_t> Types;
    } const Cases[] = {{{0, 0x2F}, {1, 2}}, {{0, 0x31}, {1, 2, 3, 4}}, {{0, 0x4B}, {5, 6, 7}}, {{0, 0x32}, {1, 2}}};
    for (const TCase& K : Cases) {
        SCOPED_TRACE(int(K.Suite.Lo));
        TTLS_ContentLayer S(true);
        Kit.Configure(S, {K.Suite});
        S.RequestClientCertificate = true;
        // A single CA name, which the CertificateRequest must carry unchanged.
        S.CANames = {std::string("\x30\x03\x31\x01\x00", 5)};
        TInternalClientHello H;
        H.CipherSuites = {K.Suite};
        H.CompressionMethods = {0};
        const TSecret Hello = EncodeClientHello(H);
        // Record header: handshake content type, version 3.1, then the 16-bit big-endian length of
        // the hello.
        TSecret Wire{ctHandshake, 3, 1, uint8_t(Hello.size() >> 8), uint8_t(Hello.size())}, Data, Out;
        Wire.insert(Wire.end(), Hello.begin(), Hello.end());
        S.Decode(Wire.data(), int32_t(Wire.size()), Data, Out);
        ASSERT_TRUE(S.Active) << S.LastAlertCode;
        THandshakeAssembler Asm;
        // The server's answer is split by each 5-byte record header, and the fragments are fed to
        // the assembler, which rebuilds whole handshake messages from them.
        for (size_t Pos = 0; Pos + 5 <= Out.size();) {
            const int32_t L = Out[Pos + 3] << 8 | Out[Pos + 4];
            Asm.Feed(Out.data() + Pos + 5, L);
            Pos += size_t(5 + L);
        }
        TSecret M;
        bool Seen = false;
        while (Asm.Next(M)) {
            if (M[0] != htCertificateRequest) continue;
            TInternalCertificateRequest R;
            ASSERT_EQ(DecodeCertificateRequest(M.data() + 4, int32_t(M.size() - 4), R), alNone);
            EXPECT_EQ(R.CertificateTypes, K.Types);
            EXPECT_EQ(R.CANames, S.CANames);
            Seen = true;
        }
        // Fails when the server sent no CertificateRequest at all.
        EXPECT_TRUE(Seen);
    }
}
