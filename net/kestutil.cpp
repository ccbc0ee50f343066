/*
 * Supplies the small helpers the socket and HTTP code share: chunked stream writes, wrap-aware
 * tick differences, big-endian two-byte numbers, address-text checks, token splitting, URL
 * splitting and line-break search. The address checks are built on FetchToken, which cuts one
 * token off the front of a text and trims spaces from both pieces, so spaces around the parts are
 * accepted. Positions are 1-based, and 0 means none. No function keeps state between calls.
 */
#include "net/kestutil.h"

#include <algorithm>
#include <cstring>

#include "platform/Clock.h"

namespace net {

// ---- Streams ---------------------------------------------------------------

void WriteTextToStream(TStream& Stream, const std::string& Text) {
    if (Text.empty()) return;
    // Texts beyond 2 GiB go in pieces, since a stream write takes a 32-bit count.
    size_t done = 0;
    while (done < Text.size()) {
        // Each piece is at most 0x40000000 bytes, which fits the 32-bit count. A write returning 0
        // or less ends the loop, so the rest of the text stays unwritten.
        int32_t piece = static_cast<int32_t>(std::min<size_t>(Text.size() - done, 0x40000000));
        int32_t n = Stream.Write(Text.data() + done, piece);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
}

// ---- Ticks -----------------------------------------------------------------------

uint32_t GetTick() { return platform::GetTickCount(); }

uint32_t TickDifference(uint32_t Old, uint32_t New) {
    if (New >= Old) return New - Old;
    // New below Old is taken as a wrap. Shifting both by half the range lets the compare decide:
    // Old 0xFFFFFFF0 and New 0x10 give o 0x7FFFFFF0 and n 0x80000010, so the result is 32.
    uint32_t o = Old + 0x80000000u;
    uint32_t n = New + 0x80000000u;
    if (o <= n) return n - o;
    // Reached when New is only a little below Old (Old 100, New 50). The shifted values keep their
    // order, and the backward step is returned as its size, 50.
    return Old - New;
}

// ---- Two-byte numbers -------------------------------------------------------------

std::string EncodeUInt16BE(uint16_t Value) {
    std::string r(2, '\0');
    // High byte first: 0x1234 gives the bytes 0x12, 0x34.
    r[0] = static_cast<char>(Value >> 8);
    r[1] = static_cast<char>(Value & 0xFF);
    return r;
}

uint16_t DecodeUInt16BE(const std::string& Text, int32_t Pos) {
    // Pos is 1-based and must leave two bytes, so a 2-byte text accepts only Pos 1; "\x01\x02"
    // there gives 258.
    if (Pos < 1 || static_cast<size_t>(Pos) >= Text.size()) return 0;
    return static_cast<uint16_t>(static_cast<uint8_t>(Text[Pos - 1]) * 256 + static_cast<uint8_t>(Text[Pos]));
}

// ---- Address texts ----------------------------------------------------------------

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A hexadecimal number 0..65535.
bool IsWordHex(const std::string& s) {
    if (s.empty()) return false;
    uint32_t v = 0;
    for (char c : s) {
        int h = HexValue(c);
        if (h < 0) return false;
        v = v * 16 + static_cast<uint32_t>(h);
        // The value is checked after each digit, so leading zeros pass ("0000ffff") and "10000"
        // fails.
        if (v > 0xFFFF) return false;
    }
    return true;
}

// Decimal value of a text, or Default when it is not a plain number that fits.
int64_t DecimalOr(const std::string& s, int64_t Default) {
    if (s.empty()) return Default;
    int64_t v = 0;
    for (char c : s) {
        if (!IsDigit(c)) return Default;
        v = v * 10 + (c - '0');
        // Signs and spaces give Default, as do values above 2147483647.
        if (v > 0x7FFFFFFF) return Default;
    }
    return v;
}

}  // namespace

bool IsByteText(const std::string& Text) {
    if (Text.empty()) return false;
    uint32_t v = 0;
    for (char c : Text) {
        if (!IsDigit(c)) return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
        if (v > 255) return false;
    }
    return true;
}

bool IsIPv4Text(const std::string& Text) {
    std::string rest = Text;
    // Exactly three parts are cut off, and the rest must be the fourth: "1.2.3" leaves an empty
    // rest and "1.2.3.4.5" leaves "4.5", so both give false.
    for (int i = 0; i < 3; ++i)
        if (!IsByteText(FetchToken(rest, "."))) return false;
    return IsByteText(rest);
}

bool IsIPv6Text(const std::string& Text) {
    // An address text always holds a ":"; without it a hexadecimal-looking
    // host name ("cafe", "beef") would be taken for an address.
    if (Text.find(':') == std::string::npos) return false;
    std::string rest = Text;
    int gaps = 0;
    int count = 0;
    std::string group;
    do {
        group = FetchToken(rest, ":");
        ++count;
        bool last = rest.empty();
        if (group.empty()) {
            // An empty first group is the start of a leading "::" and is not counted. Any later
            // empty group is a gap, and a second gap fails. "::1" yields "", "", "1" with one gap.
            if (count > 1 && ++gaps > 1) return false;
            continue;
        }
        // count includes the empty groups, so a ninth piece that is not empty fails.
        if (count > 8) return false;
        if (last) {
            // Only the last group may carry a zone after '%', and both sides must be hex words, as
            // in "fe80::1%3".
            size_t pct = group.find('%');
            if (pct != std::string::npos) {
                if (!IsWordHex(group.substr(0, pct)) || !IsWordHex(group.substr(pct + 1))) return false;
            } else if (!IsWordHex(group)) {
                return false;
            }
        } else if (!IsWordHex(group)) {
            return false;
        }
    } while (!rest.empty());
    return !group.empty();
}

std::string IPv4TextToBytes(const std::string& Text) {
    std::string rest = Text;
    std::string r(4, '\0');
    for (int i = 0; i < 3; ++i) r[i] = static_cast<char>(DecimalOr(FetchToken(rest, "."), 0) & 0xFF);
    r[3] = static_cast<char>(DecimalOr(rest, 0) & 0xFF);
    return r;
}

// ---- Splitting -----------------------------------------------------------------

std::string SplitBefore(const std::string& Text, const std::string& Separator) {
    // An empty or absent separator returns the whole text, and SplitAfter does the same.
    size_t p = Separator.empty() ? std::string::npos : Text.find(Separator);
    return p == std::string::npos ? Text : Text.substr(0, p);
}

std::string SplitAfter(const std::string& Text, const std::string& Separator) {
    size_t p = Separator.empty() ? std::string::npos : Text.find(Separator);
    return p == std::string::npos ? Text : Text.substr(p + Separator.size());
}

std::string FetchTokenRaw(std::string& Text, const std::string& Separator) {
    size_t p = Separator.empty() ? std::string::npos : Text.find(Separator);
    if (p == std::string::npos) {
        std::string r;
        // With no separator, the whole text is the token and Text is left empty, so repeated calls
        // end.
        r.swap(Text);
        return r;
    }
    std::string r = Text.substr(0, p);
    // Text "a,b,c" with "," returns "a" and leaves "b,c".
    Text.erase(0, p + Separator.size());
    return r;
}

std::string FetchToken(std::string& Text, const std::string& Separator) {
    std::string r = TrimSpaces(FetchTokenRaw(Text, Separator));
    Text = TrimSpaces(Text);
    return r;
}

std::string TrimSpacesLeft(const std::string& Text) {
    // Only the space character is trimmed; tabs and line breaks stay.
    size_t p = Text.find_first_not_of(' ');
    return p == std::string::npos ? std::string() : Text.substr(p);
}

std::string TrimSpacesRight(const std::string& Text) {
    size_t p = Text.find_last_not_of(' ');
    return p == std::string::npos ? std::string() : Text.substr(0, p + 1);
}

std::string TrimSpaces(const std::string& Text) { return TrimSpacesLeft(TrimSpacesRight(Text)); }

namespace {
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}
}  // namespace

std::string ParseUrl(const std::string& URL, std::string& Protocol, std::string& User, std::string& Password,
                     std::string& Host, std::string& Port, std::string& Path, std::string& Query) {
    Protocol = "http";
    User.clear();
    Password.clear();
    Port = "80";
    Query.clear();
    std::string rest;
    size_t sep = URL.find("://");
    if (sep != std::string::npos) {
        Protocol = URL.substr(0, sep);
        rest = URL.substr(sep + 3);
    } else {
        rest = URL;
    }
    std::string up = Upper(Protocol);
    // The scheme is compared in upper case, so "Https" also defaults to 443. An explicit port
    // below replaces these defaults.
    if (up == "HTTPS") Port = "443";
    if (up == "FTP") Port = "21";
    size_t at = rest.find('@');
    size_t slash = rest.find('/');
    // User info is taken only when '@' comes before the first '/'. The password is everything
    // after the first ':'.
    if (at != std::string::npos && (slash == std::string::npos || slash > at)) {
        std::string userInfo = rest.substr(0, at);
        rest.erase(0, at + 1);
        size_t colon = userInfo.find(':');
        if (colon != std::string::npos) {
            User = userInfo.substr(0, colon);
            Password = userInfo.substr(colon + 1);
        } else {
            User = userInfo;
        }
    }
    std::string hostPort, path;
    slash = rest.find('/');
    if (slash != std::string::npos) {
        hostPort = rest.substr(0, slash);
        path = rest.substr(slash + 1);
    } else {
        hostPort = rest;
    }
    // A bracketed host keeps its colons: "[::1]:8080" gives Host "::1" and Port "8080".
    if (hostPort.empty() || hostPort[0] != '[') {
        size_t colon = hostPort.find(':');
        if (colon != std::string::npos) {
            Host = hostPort.substr(0, colon);
            Port = hostPort.substr(colon + 1);
        } else {
            Host = hostPort;
        }
    } else {
        size_t close = hostPort.find(']');
        if (close == std::string::npos) {
            Host = hostPort.substr(1);
        } else {
            Host = hostPort.substr(1, close - 1);
            std::string after = hostPort.substr(close + 1);
            if (!after.empty() && after[0] == ':') Port = after.substr(1);
        }
    }
    std::string target(1, '/');
    target.append(path);
    size_t q = path.find('?');
    Path.assign(1, '/');
    if (q != std::string::npos) {
        Path.append(path, 0, q);
        Query = path.substr(q + 1);
    } else {
        Path.append(path);
    }
    if (Host.empty()) Host = "localhost";
    return target;
}

int32_t FindLineBreak(const std::string& Text, std::string& Break) {
    // The earliest CR or LF; a pair that starts there (CR LF or LF CR) wins
    // over the single byte. Only the text up to the break is looked at.
    Break.clear();
    const size_t at = Text.find_first_of("\r\n");
    if (at == std::string::npos) return 0;
    // Two equal bytes are two breaks: "\n\n" gives "\n" and 1, while "ab\r\ncd" gives "\r\n" and
    // 3.
    const bool pair = at + 1 < Text.size() && (Text[at + 1] == '\r' || Text[at + 1] == '\n') && Text[at + 1] != Text[at];
    Break.append(Text, at, pair ? 2 : 1);  // the break is the text found there
    return static_cast<int32_t>(at + 1);
}

}  // namespace net
