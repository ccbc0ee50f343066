// Base64 text and PEM armour, against the openssl command and PEM files that
// openssl writes.
#include <gtest/gtest.h>

#include <random>

#include "crypto/CxBase64.h"
#include "tests/crypto/CryptoTestSupport.h"
#include "tests/crypto/OracleSupport.h"

using namespace crypto;
using cryptotest::RunCommand;

namespace {

std::string Str(const cryptotest::Bytes& b) { return std::string(b.begin(), b.end()); }

std::string WithoutLineBreaks(std::string s) {
    std::string r;
    for (char c : s)
        if (c != '\n' && c != '\r') r += c;
    return r;
}

}  // namespace

TEST(Base64, EncodeAndDecodeAgreeWithOpensslOnRandomData) {
    if (!cryptotest::HaveCommand("openssl")) GTEST_SKIP() << "openssl is not installed";
    const unsigned seed = 1606;
    std::mt19937 rng(seed);
    cryptotest::TTempFolder dir;
    for (size_t len : {0u, 1u, 2u, 3u, 4u, 11u, 12u, 13u, 57u, 58u, 1000u, 4099u}) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " length " + std::to_string(len));
        const std::string data = Str(cryptotest::RandomBytes(rng, len));
        cryptotest::WriteWholeFile(dir.File("in.bin"), data);
        const std::string theirs = WithoutLineBreaks(RunCommand("openssl base64 -A -in " + dir.File("in.bin")));
        EXPECT_EQ(Base64Encode(data), theirs);
        EXPECT_EQ(Base64Encode(data).size(), (len + 2) / 3 * 4);
        // openssl's own line-broken text decodes to the data.
        const std::string wrapped = RunCommand("openssl base64 -in " + dir.File("in.bin"));
        EXPECT_EQ(Base64Decode(wrapped), data);
        EXPECT_EQ(Base64Decode(Base64Encode(data)), data);
    }
}

TEST(Base64, DecoderSkipsEverythingOutsideTheAlphabet) {
    struct Case {
        const char* Text;
        const char* Data;
    };
    const Case cases[] = {
        {"TWFu", "Man"},
        {"T W\r\nF\tu", "Man"},
        {"-T-W-F-u-", "Man"},
        {"TWE=", "Ma"},
        {"TWE", "Ma"},
        {"TQ==", "M"},
        {"TQ", "M"},
        {"T", ""},
        {"TWFuT", "Man"},
        {"", ""},
        {"====", ""},
        {"TW=Fu", "Man"},
    };
    for (const Case& c : cases) EXPECT_EQ(Base64Decode(c.Text), c.Data) << c.Text;
}

TEST(Base64, ArmourBreaksTheBodyEvery76Characters) {
    struct Case {
        size_t Len;
        std::vector<size_t> Lines;
    };
    const Case cases[] = {{0, {0}}, {1, {4}}, {57, {76}}, {58, {76, 4}}, {114, {76, 76}}, {115, {76, 76, 4}}};
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        const std::string data = Str(cryptotest::RandomBytes(rng, c.Len));
        const std::string a = Base64Armour("-----BEGIN X-----", "-----END X-----", data);
        ASSERT_EQ(a.rfind("-----BEGIN X-----\r\n", 0), 0u);
        ASSERT_GE(a.size(), 17u);
        ASSERT_EQ(a.substr(a.size() - 17), "\r\n-----END X-----");
        const std::string body = a.substr(19, a.size() - 19 - 17);
        std::vector<size_t> lines;
        size_t start = 0;
        for (;;) {
            const size_t e = body.find("\r\n", start);
            lines.push_back((e == std::string::npos ? body.size() : e) - start);
            if (e == std::string::npos) break;
            start = e + 2;
        }
        EXPECT_EQ(lines, c.Lines) << c.Len;
        std::string h, f, back;
        Base64Unarmour(h, f, a, back);
        EXPECT_EQ(back, data) << c.Len;
        if (c.Len) {
            EXPECT_EQ(h, "-----BEGIN X-----");
            EXPECT_EQ(f, "-----END X-----");
        }
    }
}

TEST(Base64, UnarmourReadsCertificatesAndEncryptedKeysWrittenByOpenssl) {
    if (!cryptotest::HaveCommand("openssl")) GTEST_SKIP() << "openssl is not installed";
    cryptotest::TTempFolder dir;
    const std::string key = dir.File("k.pem"), cert = dir.File("c.pem"), enc = dir.File("e.pem");
    int rc = 0;
    RunCommand("openssl req -x509 -newkey rsa:1024 -nodes -keyout " + key + " -out " + cert +
                   " -subj /CN=armour -days 2 2>/dev/null",
               &rc);
    ASSERT_EQ(rc, 0);
    RunCommand("openssl rsa -in " + key + " -des3 -traditional -passout pass:secret -out " + enc + " 2>/dev/null",
               &rc);
    ASSERT_EQ(rc, 0);

    std::string h, f, data;
    Base64Unarmour(h, f, cryptotest::ReadWholeFile(cert), data);
    EXPECT_EQ(h, "-----BEGIN CERTIFICATE-----");
    EXPECT_EQ(f, "-----END CERTIFICATE-----");
    EXPECT_EQ(data, RunCommand("openssl x509 -in " + cert + " -outform DER"));

    // Proc-Type and DEK-Info lines stand between the header and the body.
    const std::string armoured = cryptotest::ReadWholeFile(enc);
    ASSERT_NE(armoured.find("DEK-Info:"), std::string::npos);
    const size_t bodyStart = armoured.find("\n\n") + 2;
    const size_t bodyEnd = armoured.find("-----END");
    cryptotest::WriteWholeFile(dir.File("body.txt"), armoured.substr(bodyStart, bodyEnd - bodyStart));
    Base64Unarmour(h, f, armoured, data);
    EXPECT_EQ(h, "-----BEGIN RSA PRIVATE KEY-----");
    EXPECT_EQ(f, "-----END RSA PRIVATE KEY-----");
    EXPECT_EQ(data, RunCommand("openssl base64 -d -in " + dir.File("body.txt")));
    EXPECT_EQ(data.size() % 8, 0u);

    // Our armour is read back by openssl.
    const std::string der = RunCommand("openssl x509 -in " + cert + " -outform DER");
    cryptotest::WriteWholeFile(dir.File("ours.pem"),
                               Base64Armour("-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----", der) + "\r\n");
    EXPECT_EQ(RunCommand("openssl x509 -in " + dir.File("ours.pem") + " -outform DER"), der);
}

TEST(Base64, UnarmourWithoutDashesGivesNoData) {
    struct Case {
        const char* Text;
        const char* Data;
    };
    const Case cases[] = {
        {"TWFu", ""},                                    // plain Base64
        {"-----BEGIN X-----\nTWFu\n", ""},               // no dash after the body
        {"-----BEGIN X-----\nTWFu\n-----END X-----", "Man"},
        {"-----BEGIN X-----\nTQ==\n-----END X-----", "M"},  // one padded line
        {"junk\n-----BEGIN X-----\r\n\r\nTWFu\r\nTWFu\r\n-----END X-----\r\n", "ManMan"},
        {"-----BEGIN X-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: DES-EDE3-CBC,00FF\n\nTWFu\n-----END X-----", "Man"},
    };
    for (const Case& c : cases) {
        std::string h, f, d = "stale";
        Base64Unarmour(h, f, c.Text, d);
        EXPECT_EQ(d, c.Data) << c.Text;
    }
}
