/*
 * Converts binary strings to standard Base64 text and back, and wraps or unwraps that text between
 * dash-delimited header and footer lines. Encoding turns each 3-byte group into four characters
 * through a table of character pairs, with '=' padding for a 1- or 2-byte tail. Decoding skips
 * every byte outside the 64-character alphabet and emits three bytes each time four characters
 * have been gathered. Base64Armour and Base64Unarmour build on these two; the latter finds the
 * dash lines with PassDashLine and skips header-field tokens before decoding.
 */
#include "crypto/CxBase64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace crypto {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte to its 6-bit value; 255 marks bytes outside the alphabet, which the decoder skips
// and InAlphabet rejects.
constexpr std::array<uint8_t, 256> MakeDecodeTable() {
    std::array<uint8_t, 256> t{};
    for (auto& v : t) v = 255;
    for (int i = 0; i < 64; ++i) t[uint8_t(kAlphabet[i])] = uint8_t(i);
    return t;
}
constexpr std::array<uint8_t, 256> kDecode = MakeDecodeTable();

// The 64 characters of each 12-bit half of a 24-bit group, in pairs.
constexpr std::array<uint16_t, 4096> MakePairs() {
    // Entry i is the two characters for the 12-bit value i: the one for the high six bits sits in
    // the low byte, the other in the high byte.
    std::array<uint16_t, 4096> t{};
    for (int i = 0; i < 4096; ++i)
        t[size_t(i)] = uint16_t(uint8_t(kAlphabet[i >> 6]) | uint16_t(uint8_t(kAlphabet[i & 63])) << 8);
    return t;
}
constexpr std::array<uint16_t, 4096> kPairs = MakePairs();

inline bool InAlphabet(unsigned char c) { return kDecode[c] != 255; }

// Position after the dash run, the non-dash run and the next dash run that
// start at p.
size_t PassDashLine(const std::string& s, size_t p) {
    // Example: for "-----BEGIN X-----\r\n" with p at the first dash, it returns the index of the
    // '\r'.
    const size_t n = s.size();
    while (p < n && s[p] == '-') ++p;
    while (p < n && s[p] != '-') ++p;
    while (p < n && s[p] == '-') ++p;
    return p;
}

}  // namespace

std::string Base64Encode(const std::string& Data) {
    const size_t n = Data.size();
    // The output holds four characters per started 3-byte group, so 4 bytes of data give 8
    // characters.
    std::string out((n + 2) / 3 * 4, '\0');
    const auto* p = reinterpret_cast<const uint8_t*>(Data.data());
    char* o = out.data();
    size_t i = 0;
    for (; i + 3 <= n; i += 3, o += 4) {
        const uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        // The 24-bit group splits into two 12-bit halves, each written as one pair by a 2-byte
        // copy.
        const uint16_t a = kPairs[v >> 12], b = kPairs[v & 4095];
        std::memcpy(o, &a, 2);
        std::memcpy(o + 2, &b, 2);
    }
    // One leftover byte gives two characters and "=="; two leftover bytes give three characters
    // and one "=".
    if (n - i == 1) {
        const uint32_t v = uint32_t(p[i]) << 16;
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = o[3] = '=';
    } else if (n - i == 2) {
        const uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8;
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = kAlphabet[(v >> 6) & 63];
        o[3] = '=';
    }
    return out;
}

std::string Base64Decode(const std::string& Text) {
    // The buffer has room for three bytes per four input bytes, rounded up. Only alphabet
    // characters produce output, so the real length, fixed by the resize below, is never larger.
    std::string out((Text.size() + 3) / 4 * 3, '\0');
    auto* o = reinterpret_cast<uint8_t*>(out.data());
    size_t len = 0;
    uint32_t acc = 0;
    int k = 0;
    for (unsigned char c : Text) {
        const uint8_t v = kDecode[c];
        if (v == 255) continue;
        // acc gathers six bits per character; after four characters it holds 24 bits, written as
        // three bytes with the high byte first.
        acc = acc << 6 | v;
        if (++k == 4) {
            o[len] = uint8_t(acc >> 16);
            o[len + 1] = uint8_t(acc >> 8);
            o[len + 2] = uint8_t(acc);
            len += 3;
            acc = 0;
            k = 0;
        }
    }
    // Two leftover characters hold 12 bits, whose top 8 make one byte. Three hold 18 bits and give
    // two bytes, from bits 17..10 and 9..2.
    if (k == 2) {
        o[len++] = uint8_t(acc >> 4);
    } else if (k == 3) {
        o[len++] = uint8_t(acc >> 10);
        o[len++] = uint8_t(acc >> 2);
    }
    out.resize(len);
    return out;
}

std::string Base64Armour(const std::string& Header, const std::string& Footer, const std::string& Data) {
    const std::string body = Base64Encode(Data);
    std::string out;
    // The reserve covers header, footer, body, two bytes per 76-character line break and the two
    // CR LF pairs.
    out.reserve(Header.size() + Footer.size() + body.size() + body.size() / 76 * 2 + 4);
    out += Header;
    out += "\r\n";
    for (size_t i = 0; i < body.size(); i += 76) {
        if (i) out += "\r\n";
        out.append(body, i, 76);
    }
    out += "\r\n";
    out += Footer;
    return out;
}

void Base64Unarmour(std::string& Header, std::string& Footer, const std::string& Text, std::string& Data) {
    Data.clear();
    const size_t n = Text.size();
    // Everything before the first dash is ignored; with no dash, Data stays empty and Header and
    // Footer are left as they were.
    const size_t p = Text.find('-');
    if (p == std::string::npos) return;
    size_t e = PassDashLine(Text, p);
    // The header runs from the first dash through its closing dash run; the bytes below 33 after
    // it (spaces and control characters) are then skipped.
    Header = Text.substr(p, e - p);
    while (e < n && uint8_t(Text[e]) < 33) ++e;
    // Header-field lines: a token holding a character that is neither white
    // space nor in the alphabet (":" of "Proc-Type:", "," of DEK-Info). The
    // pad character belongs to the body, so a one-line body that ends in "="
    // is not taken for a header field.
    size_t s = e;
    for (;;) {
        size_t q = s;
        while (q < n && uint8_t(Text[q]) >= 33 && (InAlphabet(uint8_t(Text[q])) || Text[q] == '=')) ++q;
        // A token made only of alphabet characters and '=' that reaches white space or the end
        // counts as body text, so the scan stops there. Otherwise the rest of the token and the
        // white space after it are skipped and the next token is tried.
        if (q >= n || uint8_t(Text[q]) < 33) break;
        while (q < n && uint8_t(Text[q]) >= 33) ++q;
        while (q < n && uint8_t(Text[q]) < 33) ++q;
        s = q;
    }
    // The body ends at the next dash after the header fields; without one, Data stays empty.
    const size_t q = Text.find('-', s);
    if (q == std::string::npos) return;
    const size_t f = PassDashLine(Text, q);
    Footer = Text.substr(q, f - q);
    // The substring includes the footer's first dash, which Base64Decode skips.
    Data = Base64Decode(Text.substr(s, q + 1 - s));
}

}  // namespace crypto
