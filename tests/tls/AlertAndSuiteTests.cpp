// Alert texts and the cipher-suite catalogue.
#include <gtest/gtest.h>

#include "tls/TlsAlerts.h"
#include "tls/TlsCipherSuites.h"

using namespace tls;

namespace {

// When s is shorter than p, compare sees only s's bytes and yields nonzero, so the check fails.
bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }
// The size check comes first because s.size() - p.size() would wrap around as an unsigned value
// for a shorter s.
bool EndsWith(const std::string& s, const std::string& p) {
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// The low byte picks the description and higher bits add an extended-information text: 0x12F is
// illegal_parameter (0x2F) with the client-hello detail, and 0x7002B is unsupported_certificate
// (0x2B) with the key-usage detail. A code without a description, such as 69, 101 or -1, gives the
// unknown text even when detail bits are set.
TEST(AlertText, FixedTextsAndDetails) {
    const std::string KeyUsage =
        "unsupported_certificate:\r\nA certificate was of an unsupported type.\r\nExtended information:\r\n"
        "The server certificate does not have have the expected key usage for\r\nthe negotiated cipher suite.";
    struct Case {
        int32_t Code;
        std::string Text;
    } Cases[] = {
        {0, "close_notify: The remote host has terminated the connection."},
        {0x7002B, KeyUsage},
        {69 | 0x900, "Unknown alert code: No description available."},
        {-1, "Unknown alert code: No description available."},
        {101, "Unknown alert code: No description available."},
        {0x12F,
         "illegal_parameter:\r\nA field in the handshake was out of range or inconsistent with\r\nother fields. "
         "This is always fatal.\r\nExtended information:\r\nProblem parsing the client hello message."},
    };
    for (const Case& c : Cases) EXPECT_EQ(AlertDescriptionText(c.Code), c.Text) << c.Code;
}

TEST(AlertText, ParagraphsAreWrappedAndDetailsFollowAnyDescription) {
    // Every known description is broken into lines of at most 75 characters joined by CRLF, with
    // no CRLF at the end.
    for (int32_t Code : {10, 20, 21, 22, 30, 40, 48, 49, 50, 51, 60, 70, 71, 80, 90, 100}) {
        const std::string t = AlertDescriptionText(Code);
        EXPECT_FALSE(StartsWith(t, "Unknown")) << Code;
        size_t start = 0;
        // Each step takes the text up to the next CRLF, or to the end for the last line, then
        // skips the two separator bytes; a start past the size ends the loop.
        while (start < t.size()) {
            size_t end = t.find("\r\n", start);
            if (end == std::string::npos) end = t.size();
            EXPECT_LE(end - start, 75u) << Code;  // the fixed sentences may run a little longer
            start = end + 2;
        }
        EXPECT_FALSE(EndsWith(t, "\r\n")) << Code;
    }
    EXPECT_TRUE(StartsWith(AlertDescriptionText(20), "bad_record_mac:\r\n"));
    EXPECT_TRUE(EndsWith(AlertDescriptionText(20), "This message is always fatal."));
    EXPECT_TRUE(EndsWith(AlertDescriptionText(10), "implementations. Please notify Corvex if you get this message."));
    EXPECT_TRUE(EndsWith(AlertDescriptionText(21), "to hide the specific type of the error."));
    EXPECT_NE(AlertDescriptionText(48).find("CA.  This"), std::string::npos);
    // 0x133 has the same detail bits as 0x12F on description 51, so its text is description 51's
    // text with the client-hello detail after it.
    const std::string d = AlertDescriptionText(0x133);
    EXPECT_TRUE(StartsWith(d, AlertDescriptionText(51)));
    EXPECT_TRUE(EndsWith(d, "\r\nExtended information:\r\nProblem parsing the client hello message."));
}

TEST(AlertLevel, CloseNotifyIsAWarning) {
    EXPECT_EQ(AlertLevelOf(alCloseNotify), alWarning);
    EXPECT_EQ(AlertLevelOf(alNoRenegotiation), alWarning);
    EXPECT_EQ(AlertLevelOf(alBadRecordMac), alFatal);
    // A code carrying detail bits still gets a level: 0x7002B is fatal.
    EXPECT_EQ(AlertLevelOf(0x7002B), alFatal);
}

// Names give the suite and then both bytes in lowercase hex without leading zeros, with an X_
// prefix in the 0xFF range. A Mac of 0xFF in a row means that suite's MAC is not checked.
TEST(CipherSuites, DecodeAndName) {
    struct Case {
        uint8_t Hi, Lo, Kx, Sig, Bulk, Mac;
        const char* Name;
    } Cases[] = {
        {0x00, 0x0A, kxRSA, sigRSA, bc3DES, macSHA1, "TLS_RSA_WITH_3DES_EDE_CBC_SHA (0,a)"},
        {0x00, 0x04, kxRSA, sigRSA, bcRC4_128, macMD5, "TLS_RSA_WITH_RC4_128_MD5 (0,4)"},
        {0x00, 0x05, kxRSA, sigRSA, bcRC4_128, macSHA1, "TLS_RSA_WITH_RC4_128_SHA (0,5)"},
        {0x00, 0x56, kxECDH, sigAnon, bcRC4_128, macSHA1, "TLS_WITH_RC4_128_SHA (0,56)"},
        {0x00, 0x00, kxNone, sigAnon, bcNull, macSHA1, "TLS_NULL_WITH_NULL_SHA (0,0)"},
        {0x00, 0x17, kxDH, sigAnon, bcRC4_40, macMD5, "TLS_DH_anon_EXPORT_WITH_RC4_40_MD5 (0,17)"},
        {0x00, 0x63, kxDHEExport1024, sigDSS, bcDES56, macSHA1, "TLS_DHE_DSS_EXPORT1024_WITH_DES_CBC_SHA (0,63)"},
        {0x00, 0x66, kxDHE, sigDSS, bcRC4_128, macSHA1, "TLS_DHE_DSS_WITH_RC4_128_SHA (0,66)"},
        {0xFF, 0xFC, kxDHE, sigRSA, bcHelix, 0xFF, "X_TLS_DHE_RSA_WITH_HELIX_128 (ff,fc)"},
        {0xFF, 0xFE, kxECDHE, sigECDSA, bcHelix, 0xFF, "X_TLS_ECDHE_ECDSA_WITH_HELIX_128 (ff,fe)"},
        {0xFF, 0x00, kxDHE, sigRSA, bcAES128, macSHA1, "X_TLS_DHE_RSA_WITH_AES_128_CBC_SHA (ff,0)"},
        {0xFF, 0x0D, kxECDHE, sigRSA, bcAES128, macSHA256, "X_TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256 (ff,d)"},
        {0xFF, 0x12, kxDHE, sigRSA, bcAES192, macSHA1, "X_TLS_DHE_RSA_WITH_AES_192_CBC_SHA (ff,12)"},
        {0xFF, 0x1F, kxECDHE, sigRSA, bcAES192, macSHA384, "X_TLS_ECDHE_RSA_WITH_AES_192_CBC_SHA384 (ff,1f)"},
        {0xFF, 0x7E, kxDHE, sigRSA, bcAES128CTR, macSHA1, "X_TLS_DHE_RSA_WITH_AES_128_CTR_SHA (ff,7e)"},
        {0xFF, 0xFB, kxECDHE, sigECDSA, bcBlowFish128CTR, macSHA256,
         "X_TLS_ECDHE_ECDSA_WITH_BLOWFISH_128_CTR_SHA256 (ff,fb)"},
        // x = 23: ECDSA, RIPEMD-160, q = 2 (AES-256)
        {0xFF, 0x2E, kxDHE, sigECDSA, bcAES256, macRipeMD160, "X_TLS_DHE_ECDSA_WITH_AES_256_CBC_RIPEMD160 (ff,2e)"},
    };
    for (const Case& c : Cases) {
        // 0xEE starts each output, so an output left unwritten cannot pass.
        uint8_t Bulk = 0xEE, Mac = 0xEE, Kx = 0xEE, Sig = 0xEE;
        ASSERT_TRUE(DecodeCipherSuite(c.Hi, c.Lo, Bulk, Mac, Kx, Sig)) << c.Name;
        EXPECT_EQ(Kx, c.Kx) << c.Name;
        EXPECT_EQ(Sig, c.Sig) << c.Name;
        EXPECT_EQ(Bulk, c.Bulk) << c.Name;
        if (c.Mac != 0xFF) {
            EXPECT_EQ(Mac, c.Mac) << c.Name;
        }
        EXPECT_EQ(CipherSuiteName(c.Hi, c.Lo), c.Name);
    }
}

// Each listed code is refused by both decoders and named unknown with its bytes in hex.
TEST(CipherSuites, RefusedCodes) {
    struct Case {
        uint8_t Hi, Lo;
    } Cases[] = {{0x00, 0x06}, {0x00, 0x07}, {0x00, 0x47}, {0x00, 0x4D}, {0x00, 0x53},
                 {0x00, 0x59}, {0x00, 0x67}, {0xFF, 0xFF}, {0x01, 0x00}, {0xFE, 0x00}};
    for (const Case& c : Cases) {
        uint8_t b, m, k, s;
        EXPECT_FALSE(DecodeStandardCipherSuite(c.Hi, c.Lo, b, m, k, s));
        EXPECT_FALSE(DecodePrivateCipherSuite(c.Hi, c.Lo, b, m, k, s));
        char buf[32];
        std::snprintf(buf, sizeof buf, "unknown (%x,%x)", c.Hi, c.Lo);
        EXPECT_EQ(CipherSuiteName(c.Hi, c.Lo), buf);
    }
    // All 256 low bytes under 0x00 are tried; each accepted one must have bulk cipher info and a
    // positive MAC length.
    int Accepted = 0;
    for (int Lo = 0; Lo < 256; ++Lo) {
        uint8_t b, m, k, s;
        if (DecodeStandardCipherSuite(0, uint8_t(Lo), b, m, k, s)) {
            ++Accepted;
            EXPECT_NE(BulkCipherInfo(b), nullptr);
            EXPECT_GT(MacLength(m), 0);
        }
    }
    EXPECT_EQ(Accepted, 56);  // the size of the standard table, not a test count
    // Under 0xFF every low byte but 0xFF decodes, and each gets bulk cipher info and a MAC length.
    for (int Lo = 0; Lo < 255; ++Lo) {
        uint8_t b, m, k, s;
        ASSERT_TRUE(DecodePrivateCipherSuite(0xFF, uint8_t(Lo), b, m, k, s));
        EXPECT_NE(BulkCipherInfo(b), nullptr) << Lo;
        EXPECT_GT(MacLength(m), 0) << Lo;
    }
}

// Each row sets a nonzero FinalLength only for export ciphers, and Exportable must agree with it:
// the 5-byte RC4_40 key has a final length of 16. A stream cipher may still have an IV, as AES-128
// in CTR mode does.
TEST(CipherSuites, BulkSizes) {
    struct Case {
        uint8_t Bulk, Key, Final, IV;
        TCipherType Type;
    } Cases[] = {
        {bcRC4_40, 5, 16, 0, TCipherType::ctStream}, {bcDES40, 5, 8, 8, TCipherType::ctBlock},
        {bcAES256, 32, 0, 16, TCipherType::ctBlock}, {bcAES192, 24, 0, 16, TCipherType::ctBlock},
        {bcAES128CTR, 16, 0, 16, TCipherType::ctStream}, {bcBlowFish128, 16, 0, 8, TCipherType::ctBlock},
        {bcHelix, 32, 0, 0, TCipherType::ctStream},
    };
    for (const Case& c : Cases) {
        const TBulkCipherInfo* I = BulkCipherInfo(c.Bulk);
        ASSERT_NE(I, nullptr);
        EXPECT_EQ(I->KeyLength, c.Key) << int(c.Bulk);
        EXPECT_EQ(I->FinalLength, c.Final) << int(c.Bulk);
        EXPECT_EQ(I->IVLength, c.IV) << int(c.Bulk);
        EXPECT_EQ(I->Type, c.Type) << int(c.Bulk);
        EXPECT_EQ(I->Exportable, c.Final != 0) << int(c.Bulk);
    }
    // bcCount names no cipher, so there is no info for it.
    EXPECT_EQ(BulkCipherInfo(bcCount), nullptr);
}

}  // namespace
