// Text, URL and tick helpers; Base64 and MD5.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

#include "NetTestUtil.h"
#include "net/kestcode.h"
#include "net/kestutil.h"

using namespace net;
using nettest::Hex;

// Worked wrap: from 0xFFFFFFFF-295 it takes 295 steps to reach 0xFFFFFFFF, one more to wrap to 0
// and 200 more to reach 200, 496 in all. A step back from 100 to 40 and a step forward from 40 to
// 100 both yield 60.
TEST(TickDifference, CountsAcrossTheWrapOfTheCounter) {
    struct Case { uint32_t oldT, newT, expected; };
    const Case cases[] = {
        {0xFFFFFFFFu - 295, 200, 496},
        {5, 5, 0},
        {100, 40, 60},
        {40, 100, 60},
        {0, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) EXPECT_EQ(TickDifference(c.oldT, c.newT), c.expected) << c.oldT << " -> " << c.newT;
}

// Positions passed to DecodeUInt16BE count from 1, so position 1 of "\x01\x02\x03" reads 0x01 then
// 0x02. Position 3 leaves a single byte and position 0 lies before the text, so both give 0, as
// does empty text.
TEST(TwoByteNumbers, EncodeBigEndianAndDecodeOnlyWhereTwoBytesRemain) {
    EXPECT_EQ(EncodeUInt16BE(0x1234), std::string("\x12\x34", 2));
    EXPECT_EQ(EncodeUInt16BE(0), std::string(2, '\0'));
    const std::string t("\x01\x02\x03", 3);
    EXPECT_EQ(DecodeUInt16BE(t, 1), 0x0102);
    EXPECT_EQ(DecodeUInt16BE(t, 2), 0x0203);
    EXPECT_EQ(DecodeUInt16BE(t, 3), 0);
    EXPECT_EQ(DecodeUInt16BE(t, 0), 0);
    EXPECT_EQ(DecodeUInt16BE("", 1), 0);
}

// A leading blank and leading zeros are accepted, but each of exactly four parts must be a decimal
// number up to 255; an eleven-digit part is rejected as well.
TEST(AddressText, RecognisesIPv4Text) {
    struct Case { const char* text; bool expected; };
    const Case cases[] = {
        {"1.2.3.4", true},     {" 1.2.3.4", true},   {"255.255.255.255", true}, {"007.0.0.1", true},
        {"256.1.1.1", false},  {"1.2.3", false},     {"1.2.3.4.5", false},      {"", false},
        {"a.b.c.d", false},    {"1..2.3", false},    {"1.2.3.-4", false},       {"99999999999.1.1.1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsIPv4Text(c.text), c.expected) << "'" << c.text << "'";
}

// Text needs a colon, so bare hex words such as "beef" count as host names. A zone after '%' must
// be numeric; "::" alone, two "::" gaps, nine groups, a five-digit group and a non-hex digit are
// rejected, while "1:" is accepted.
TEST(AddressText, RecognisesIPv6TextAndNeverAHostName) {
    struct Case { const char* text; bool expected; };
    const Case cases[] = {
        {"::1", true},          {"fe80::1%12", true},    {"2001:db8::ff00:42:8329", true},
        {"1:2:3:4:5:6:7:8", true}, {"1:", true},
        {"1::2::3", false},     {"fe80::1%eth0", false}, {"www.example.com", false},
        {"beef", false},        {"cafe", false},         {"1234", false},
        {"1:2:3:4:5:6:7:8:9", false}, {"::", false},     {"12345::1", false},
        {"", false},            {"g::1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsIPv6Text(c.text), c.expected) << "'" << c.text << "'";
}

// A part that is not a number becomes a zero byte in its place, so the result still has four
// bytes.
TEST(AddressText, IPv4TextBecomesFourBytes) {
    EXPECT_EQ(IPv4TextToBytes("192.168.1.20"), std::string("\xC0\xA8\x01\x14", 4));
    EXPECT_EQ(IPv4TextToBytes("1.x.3.4"), std::string("\x01\x00\x03\x04", 4));
}

// Without the separator, SplitBefore and SplitAfter both give the whole text. FetchToken removes
// the token and separator from t and trims spaces around both the token and what remains.
// FetchTokenRaw trims nothing and leaves the text empty after its last token. TrimSpaces strips
// only spaces, never tabs.
TEST(Splitting, TokensSplitAtTheFirstSeparatorAndTrimOnlyBlanks) {
    EXPECT_EQ(SplitBefore("a=b=c", "="), "a");
    EXPECT_EQ(SplitAfter("a=b=c", "="), "b=c");
    EXPECT_EQ(SplitBefore("abc", "="), "abc");
    EXPECT_EQ(SplitAfter("abc", "="), "abc");
    std::string t = " one : two : three ";
    EXPECT_EQ(FetchToken(t, ":"), "one");
    EXPECT_EQ(t, "two : three");
    std::string r = "x;y";
    EXPECT_EQ(FetchTokenRaw(r, ";"), "x");
    EXPECT_EQ(r, "y");
    EXPECT_EQ(FetchTokenRaw(r, ";"), "y");
    EXPECT_EQ(r, "");
    EXPECT_EQ(TrimSpaces("\t a \t"), "\t a \t");
    EXPECT_EQ(TrimSpaces("  a b  "), "a b");
    EXPECT_EQ(TrimSpacesLeft("  a "), "a ");
    EXPECT_EQ(TrimSpacesRight("  a "), "  a");
}

// A bare "host" gets protocol http, port 80 and path "/". The default port follows the protocol in
// any letter case. An '@' after the first '/' stays in the path, an empty host becomes localhost,
// and the query starts at the first '?'. A host without brackets ends at its first colon, so
// "fe80::1" yields host "fe80" and port ":1". The target is the path, plus "?query" when there is
// one.
TEST(ParseUrl, SplitsEveryPartOfAUrl) {
    struct Case {
        const char* url;
        const char *prot, *user, *pass, *host, *port, *path, *query, *target;
    };
    const Case cases[] = {
        {"https://user:pw@[::1]:8443/a/b?x=1", "https", "user", "pw", "::1", "8443", "/a/b", "x=1", "/a/b?x=1"},
        {"host", "http", "", "", "host", "80", "/", "", "/"},
        {"http://example.com:8080/p#frag", "http", "", "", "example.com", "8080", "/p#frag", "", "/p#frag"},
        {"HTTPS://h/x", "HTTPS", "", "", "h", "443", "/x", "", "/x"},
        {"ftp://u@h", "ftp", "u", "", "h", "21", "/", "", "/"},
        {"http://h/a@b", "http", "", "", "h", "80", "/a@b", "", "/a@b"},
        {"http:///path", "http", "", "", "localhost", "80", "/path", "", "/path"},
        {"http://fe80::1/x", "http", "", "", "fe80", ":1", "/x", "", "/x"},
        {"http://[::1]/q?a=1?b", "http", "", "", "::1", "80", "/q", "a=1?b", "/q?a=1?b"},
    };
    for (const auto& c : cases) {
        std::string prot, user, pass, host, port, path, query;
        std::string target = ParseUrl(c.url, prot, user, pass, host, port, path, query);
        SCOPED_TRACE(c.url);
        EXPECT_EQ(prot, c.prot);
        EXPECT_EQ(user, c.user);
        EXPECT_EQ(pass, c.pass);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(query, c.query);
        EXPECT_EQ(target, c.target);
    }
}

// Positions count from 1, and 0 means no break with brk cleared; the "junk" preset shows brk is
// always written. "\n\r" counts as one break like "\r\n", but in "\r\r\n" the lone "\r" at
// position 1 wins over the later pair.
TEST(FindLineBreak, TakesTheEarliestBreakAndPrefersTwoByteForms) {
    struct Case { std::string text; int pos; std::string brk; };
    const Case cases[] = {
        {"ab\n\rcd", 3, "\n\r"}, {"ab\r\ncd", 3, "\r\n"}, {"ab\rcd", 3, "\r"}, {"ab\ncd", 3, "\n"},
        {"abcd", 0, ""},         {"a\nb\r\n", 2, "\n"},   {"\r\r\n", 1, "\r"},  {"", 0, ""},
    };
    for (const auto& c : cases) {
        std::string brk = "junk";
        EXPECT_EQ(FindLineBreak(c.text, brk), c.pos);
        EXPECT_EQ(brk, c.brk);
    }
}

// Empty text leaves the position at 5. Writing three bytes at position 4 of a 5-byte stream
// overwrites one byte and appends two, giving 7. A read at the end returns 0, and Clear resets
// both size and position.
TEST(MemoryStream, WritesAtThePositionAndGrows) {
    TMemoryStream m;
    WriteTextToStream(m, "hello");
    WriteTextToStream(m, "");
    EXPECT_EQ(m.Position(), 5);
    m.SetPosition(1);
    WriteTextToStream(m, "EL");
    EXPECT_EQ(m.DataString(), "hELlo");
    m.SetPosition(4);
    WriteTextToStream(m, "OOO");
    EXPECT_EQ(m.DataString(), "hELlOOO");
    m.SetPosition(0);
    char buf[16];
    EXPECT_EQ(m.Read(buf, 16), 7);
    EXPECT_EQ(m.Read(buf, 16), 0);
    m.Clear();
    EXPECT_EQ(m.Size(), 0);
    EXPECT_EQ(m.Position(), 0);
}

// A 64-character table has no padding character, so "ab" ends in "YWI" instead of "YWI=".
TEST(Base64, EncodesWithPaddingOrWithTheTableGiven) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"user:pw", "dXNlcjpwdw=="},
        {std::string("\xFF\xFE\x00", 3), "//4A"},
    };
    for (const auto& c : cases) EXPECT_EQ(Base64EncodeText(c.in), c.out);
    const std::string noPad = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    EXPECT_EQ(Base64EncodeWithTable("ab", noPad), "YWI");
    EXPECT_EQ(Base64EncodeWithTable("a", noPad), "YQ");
}

namespace {
// OpenSSL's EVP_Digest serves as the reference; n receives the digest length, 16 bytes for MD5.
std::string OracleMd5(const std::string& s) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), out, &n, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(out), n);
}
}  // namespace

TEST(Md5, MatchesThePublishedDigests) {
    struct Case { std::string in; const char* hex; };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        std::string d = Md5OfText(c.in);
        EXPECT_EQ(d.size(), 16u);
        EXPECT_EQ(Hex(d), c.hex);
    }
}

// The fixed seed makes every round repeatable. Inputs of up to 699 bytes are fed in pieces of 0 to
// 129 bytes, so empty updates occur and pieces cross MD5's 64-byte blocks at many offsets.
TEST(Md5, PiecewiseInputGivesTheSameDigestAsTheOracle) {
    std::mt19937 rng(20261212);
    for (int round = 0; round < 40; ++round) {
        std::string data(rng() % 700, '\0');
        for (char& c : data) c = static_cast<char>(rng());
        TMd5Context ctx;
        Md5Init(ctx);
        size_t pos = 0;
        while (pos < data.size()) {
            // min keeps the last piece inside the data; a zero-length piece leaves pos unchanged,
            // and the loop draws again.
            size_t n = std::min<size_t>(rng() % 130, data.size() - pos);
            Md5Update(ctx, data.data() + pos, n);
            pos += n;
        }
        std::string piecewise = Md5Final(ctx);
        EXPECT_EQ(Hex(piecewise), Hex(OracleMd5(data))) << "round " << round << " size " << data.size();
        EXPECT_EQ(Md5OfText(data), piecewise);
    }
}
