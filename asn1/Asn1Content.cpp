// Content conversions: integers, booleans, object identifiers, strings,
// times, REAL values and hex text.
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "asn1/Asn1.h"
#include "asn1/Asn1Internal.h"
#include "platform/Clock.h"

namespace asn1 {

namespace {

// Thrown wherever a node's tag or contents do not fit the requested conversion; being noreturn, a
// call to it ends a switch case without falling into the next one.
[[noreturn]] void NotInterpretable() { throw EASN1Error("Could not interpret contents"); }

// An EXPLICIT wrapper: constructed, a bracketed type name, not IMPLICIT.
bool IsExplicitWrapper(const TASN1Struct* n) {
    // True for a constructed node whose type name starts with '[', that is not IMPLICIT, and that
    // has at least one item; callers then read or write FItems[0] in place of the wrapper itself.
    return n->Constructed && !n->Implicit && !n->TypeName.empty() && n->TypeName[0] == '[' && n->ItemCount() > 0;
}

// A node read through its single item when it is constructed with one item.
const TASN1Struct* ValueNode(const TASN1Struct* n) {
    // Steps down through constructed nodes that hold exactly one item, stopping after kMaxDepth
    // levels. The node reached must be primitive, otherwise the assertion fails.
    for (int32_t d = 0; n->Constructed && n->ItemCount() == 1 && d < kMaxDepth; ++d) n = n->FItems[0];
    platform::Assert(!n->Constructed, "Internal error", "Asn1");
    return n;
}

// Maps each octet to the UTF-16 code unit of the same value, so 0xE9 becomes U+00E9.
std::u16string Latin1ToWide(std::string_view s) {
    std::u16string r;
    r.reserve(s.size());
    for (unsigned char c : s) r.push_back(c);
    return r;
}

// The reverse of Latin1ToWide; any code unit above 0xFF cannot be held in one octet and becomes
// '?'.
std::string WideToLatin1(std::u16string_view s) {
    std::string r;
    r.reserve(s.size());
    for (char16_t c : s) r.push_back(c < 0x100 ? static_cast<char>(c) : '?');
    return r;
}

// Reads exactly n decimal digits into v and fails on the first non-digit, so "0a" gives false. The
// caller must supply n readable characters.
bool Digits(const char* t, int32_t n, int32_t& v) {
    v = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
        v = v * 10 + (t[i] - '0');
    }
    return true;
}

// Checks only the ranges of the fields, not month lengths: day 31 passes for every month. Year and
// milliseconds are not checked.
bool CheckFields(const TSystemTime& t) {
    return t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 && t.wDay <= 31 && t.wHour <= 23 && t.wMinute <= 59 &&
           t.wSecond <= 59;
}

// Returns the offset of the first NUL octet within the first Len octets, or Len when there is
// none. Parsers compare it with Len to reject text that has an embedded NUL.
int32_t CStrLen(const char* t, int32_t Len) {
    const void* z = std::memchr(t, 0, static_cast<size_t>(Len));
    return z ? static_cast<int32_t>(static_cast<const char*>(z) - t) : Len;
}

}  // namespace

// ---------------------------------------------------------------- hex and spaces

std::string OctetsToHex(std::string_view Octets, bool Compact) {
    // Writes uppercase digits, two per octet, with one space between octets unless Compact is set:
    // "\x0A\xFF" gives "0A FF", or "0AFF" when Compact.
    static const char* digits = "0123456789ABCDEF";
    std::string r;
    r.reserve(Octets.size() * 3);
    for (size_t i = 0; i < Octets.size(); ++i) {
        if (i && !Compact) r.push_back(' ');
        unsigned char c = static_cast<unsigned char>(Octets[i]);
        r.push_back(digits[c >> 4]);
        r.push_back(digits[c & 15]);
    }
    return r;
}

std::string HexToOctets(std::string_view Text) {
    std::string r;
    int hi = -1;
    // Any character that is not a hex digit, such as a space, is skipped. A first digit waits in
    // hi until its partner arrives, so "0A 1b" gives 0A 1B. A final unpaired digit is dropped.
    for (char ch : Text) {
        int v;
        if (ch >= '0' && ch <= '9') v = ch - '0';
        else if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
        else continue;
        if (hi < 0) {
            hi = v;
        } else {
            r.push_back(static_cast<char>(hi * 16 + v));
            hi = -1;
        }
    }
    return r;
}

std::string CollapseSpaces(std::string_view Text) {
    std::string r;
    for (char c : Text) {
        // Leading spaces and every space that follows another space are skipped, and a trailing
        // space is removed after the loop: "  A  B " becomes "A B".
        if (c == ' ' && (r.empty() || r.back() == ' ')) continue;
        r.push_back(c);
    }
    while (!r.empty() && r.back() == ' ') r.pop_back();
    return r;
}

// ---------------------------------------------------------------- object identifiers

std::string OIDToDotted(const char* Octets, int32_t Length) {
    // Each arc is a base-128 number whose octets have the top bit set on every octet but the last.
    // Any decoding failure returns an empty string rather than throwing.
    if (!Octets || Length <= 0) return "";
    std::string r;
    uint64_t acc = 0;
    bool first = true, inArc = false;
    for (int32_t i = 0; i < Length; ++i) {
        uint8_t o = static_cast<uint8_t>(Octets[i]);
        // A leading 0x80 pads an arc: not a valid encoding.
        if (!inArc && o == 0x80) return "";
        // Checked before the shift: once acc exceeds 57 bits, a further 7-bit group would lose
        // high bits.
        if (acc > (UINT64_MAX >> 7)) return "";  // the arc does not fit 64 bits
        acc = (acc << 7) | (o & 0x7F);
        inArc = (o & 0x80) != 0;
        if (inArc) continue;
        char buf[24];
        // The first encoded number packs two arcs as 40*a+b, with a capped at 2. For example 0x2A
        // = 42 gives "1.2", and 0x64 = 100 gives "2.20".
        if (first) {
            const uint64_t top = acc < 40 ? 0 : acc < 80 ? 1 : 2;
            r += static_cast<char>('0' + top);
            acc -= 40 * top;
            first = false;
        }
        r += '.';
        r.append(buf, std::to_chars(buf, buf + sizeof buf, acc).ptr);
        acc = 0;
    }
    // The last octet still had its continuation bit set, so the final arc is incomplete.
    if (inArc) return "";
    return r;
}

std::string OIDStrToDotted(std::string_view Octets) {
    return OIDToDotted(Octets.data(), static_cast<int32_t>(Octets.size()));
}

uint64_t ExtractSubIden(std::string_view Text, int32_t& Position) {
    // Position is 1-based and must point into Text. On return it points just past the dot that
    // ended the arc, or to size+1 when the arc was the last one. For "1.2.840", position 1 yields
    // 1 and moves to 3.
    if (Position < 1 || Position > static_cast<int32_t>(Text.size()))
        throw platform::EAssertionFailed("ExtractSubIden: StartPos out of range\r\n" + std::string(Text) + "\r\n" +
                                             "Pos: " + std::to_string(Position),
                                         "Asn1");
    size_t start = static_cast<size_t>(Position - 1);
    size_t dot = Text.find('.', start);
    std::string_view part = Text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    uint64_t v = 0;
    // Two dots in a row, or a leading dot, leave an empty arc.
    if (part.empty()) throw EASN1Error("Invalid object identifier: " + std::string(Text));
    for (char c : part) {
        if (c < '0' || c > '9') throw EASN1Error("Invalid object identifier: " + std::string(Text));
        uint64_t d = static_cast<uint64_t>(c - '0');
        // Rejects a digit that would carry v past UINT64_MAX, before the multiplication is done.
        if (v > (UINT64_MAX - d) / 10) throw EASN1Error("Object identifier arc too large: " + std::string(Text));
        v = v * 10 + d;
    }
    Position = dot == std::string_view::npos ? static_cast<int32_t>(Text.size()) + 1 : static_cast<int32_t>(dot) + 2;
    return v;
}

static void AppendBase128(std::string& r, uint64_t v) {
    // A 64-bit value needs at most ten 7-bit groups. They are gathered low first and emitted high
    // first, with the continuation bit on all but the last: 840 becomes 0x86 0x48.
    uint8_t groups[10];
    int g = 0;
    do {
        groups[g++] = static_cast<uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v);
    while (g > 0) {
        --g;
        r.push_back(static_cast<char>(groups[g] | (g > 0 ? 0x80 : 0)));
    }
}

std::string DottedToOID(std::string_view Dotted) {
    std::string r;
    if (Dotted.empty()) return r;
    int32_t pos = 1;
    std::vector<uint64_t> arcs;
    while (pos <= static_cast<int32_t>(Dotted.size())) arcs.push_back(ExtractSubIden(Dotted, pos));
    if (!Dotted.empty() && Dotted.back() == '.') throw EASN1Error("Invalid object identifier: " + std::string(Dotted));
    // A lone arc is not base-128 encoded. It is returned as minimal big-endian octets, with a zero
    // octet put in front when the top bit is set: 200 gives 00 C8.
    if (arcs.size() == 1) {
        uint64_t n = arcs[0];
        std::string be;
        do {
            be.insert(be.begin(), static_cast<char>(n & 0xFF));
            n >>= 8;
        } while (n);
        if (static_cast<uint8_t>(be[0]) & 0x80) be.insert(be.begin(), '\0');
        return be;
    }
    // The first arc must be 0, 1 or 2. Under 2 the second arc must be below 40 so the 40*a+b
    // packing stays reversible. The third test keeps 80+b from overflowing. For 1.2.840 the output
    // is 2A 86 48.
    if (arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40) || (arcs[0] == 2 && arcs[1] > UINT64_MAX - 80))
        throw EASN1Error("Invalid object identifier: " + std::string(Dotted));
    AppendBase128(r, arcs[0] * 40 + arcs[1]);
    for (size_t i = 2; i < arcs.size(); ++i) AppendBase128(r, arcs[i]);
    return r;
}

// ---------------------------------------------------------------- strings

std::u16string UTF8ToWideString(std::string_view Octets) {
    std::u16string r;
    size_t i = 0, n = Octets.size();
    auto at = [&](size_t k) { return static_cast<uint8_t>(Octets[k]); };
    // Decoding stops at the first malformed sequence and returns what was decoded up to that
    // point; no replacement character is inserted.
    while (i < n) {
        uint8_t c = at(i);
        if (c < 0x80) {
            r.push_back(c);
            ++i;
            continue;
        }
        int extra;
        uint32_t cp, min;
        if ((c & 0xE0) == 0xC0) extra = 1, cp = c & 0x1F, min = 0x80;
        else if ((c & 0xF0) == 0xE0) extra = 2, cp = c & 0x0F, min = 0x800;
        else if ((c & 0xF8) == 0xF0) extra = 3, cp = c & 0x07, min = 0x10000;
        else break;
        // A lead octet at i needs octets i+1..i+extra, so i+extra must be below n.
        if (i + static_cast<size_t>(extra) >= n) break;  // the sequence is cut off
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            uint8_t f = at(i + static_cast<size_t>(k));
            if ((f & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (f & 0x3F);
        }
        // Overlong forms, encoded surrogates and values past U+10FFFF end it.
        if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) break;
        // Code points above the BMP become a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // which gives D83D DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            r.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            r.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            r.push_back(static_cast<char16_t>(cp));
        }
        i += static_cast<size_t>(extra) + 1;
    }
    return r;
}

std::string WideStringToUTF8(std::u16string_view Text) {
    std::string r;
    for (size_t i = 0; i < Text.size(); ++i) {
        uint32_t c = Text[i];
        // A high surrogate followed by a low one is joined into one code point, and i skips the
        // low half.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 && Text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (Text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // a lone surrogate half
        }
        // Emits 1 to 4 octets by code point range. For example, U+00E9 becomes C3 A9.
        if (c < 0x80) {
            r.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            r.push_back(static_cast<char>(0xC0 | (c >> 6)));
            r.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            r.push_back(static_cast<char>(0xE0 | (c >> 12)));
            r.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            r.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            r.push_back(static_cast<char>(0xF0 | (c >> 18)));
            r.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            r.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            r.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return r;
}

std::u16string BMPToWideString(std::string_view Octets) {
    std::u16string r;
    // Pairs are read big-endian; an odd trailing octet is ignored.
    for (size_t i = 0; i + 1 < Octets.size(); i += 2)
        r.push_back(static_cast<char16_t>(static_cast<uint8_t>(Octets[i]) << 8 | static_cast<uint8_t>(Octets[i + 1])));
    return r;
}

std::string WideStringToBMP(std::u16string_view Text) {
    std::string r;
    for (char16_t c : Text) {
        r.push_back(static_cast<char>(c >> 8));
        r.push_back(static_cast<char>(c & 0xFF));
    }
    return r;
}

// ---------------------------------------------------------------- times

TSystemTime DateTimeToSystemTime(double Time) {
    TSystemTime t;
    // The whole part of Time counts days and the fraction is the time of day. Milliseconds are
    // rounded, so a fraction within half a millisecond of 1 rolls into the next day at
    // 00:00:00.000.
    double days = std::floor(Time);
    int64_t ms = std::llround((Time - days) * 86400000.0);
    int64_t d = static_cast<int64_t>(days);
    if (ms >= 86400000) {
        ms -= 86400000;
        ++d;
    }
    int y, m, dd;
    platform::DecodeDate(static_cast<double>(d), y, m, dd);
    t.wYear = static_cast<uint16_t>(y);
    t.wMonth = static_cast<uint16_t>(m);
    t.wDay = static_cast<uint16_t>(dd);
    // The double modulo keeps the weekday in 0..6 for day numbers below 1 as well.
    t.wDayOfWeek = static_cast<uint16_t>(((d - 1) % 7 + 7) % 7);
    t.wHour = static_cast<uint16_t>(ms / 3600000);
    t.wMinute = static_cast<uint16_t>(ms / 60000 % 60);
    t.wSecond = static_cast<uint16_t>(ms / 1000 % 60);
    t.wMilliseconds = static_cast<uint16_t>(ms % 1000);
    return t;
}

double SystemTimeToDateTime(const TSystemTime& t) {
    const double d = platform::EncodeDate(t.wYear, t.wMonth, t.wDay);
    double frac = (t.wHour * 3600000.0 + t.wMinute * 60000.0 + t.wSecond * 1000.0 + t.wMilliseconds) / 86400000.0;
    return d + frac;
}

bool ParseUTCTime(const char* Text, int32_t Len, TSystemTime& Time) {
    // Accepts YYMMDDhhmmssZ (13 octets) or YYMMDDhhmmss followed by +hhmm or -hhmm (17 octets).
    // Forms without seconds are rejected.
    if (!Text || Len <= 0 || Len > CStrLen(Text, Len)) return false;
    bool zulu = Len == 13 && Text[12] == 'Z';
    bool offset = Len == 17 && (Text[12] == '+' || Text[12] == '-');
    if (!zulu && !offset) return false;
    int32_t f[6];
    for (int i = 0; i < 6; ++i)
        if (!Digits(Text + 2 * i, 2, f[i])) return false;
    TSystemTime t;
    // Two-digit years 00..49 map to 2000..2049 and 50..99 map to 1950..1999.
    t.wYear = static_cast<uint16_t>(f[0] < 50 ? 2000 + f[0] : 1900 + f[0]);
    t.wMonth = static_cast<uint16_t>(f[1]);
    t.wDay = static_cast<uint16_t>(f[2]);
    t.wHour = static_cast<uint16_t>(f[3]);
    t.wMinute = static_cast<uint16_t>(f[4]);
    t.wSecond = static_cast<uint16_t>(f[5]);
    if (!CheckFields(t)) return false;
    if (offset) {
        // The time is given in a local zone: the offset brings it to UTC.
        int32_t oh, om;
        if (!Digits(Text + 13, 2, oh) || !Digits(Text + 15, 2, om) || oh > 23 || om > 59) return false;
        // The offset is subtracted for '+' and added for '-': 120000+0130 becomes 10:30:00 UTC.
        // Going through the day count lets the shift cross day, month and year boundaries.
        double minutes = (oh * 60 + om) * (Text[12] == '+' ? -1.0 : 1.0);
        t = DateTimeToSystemTime(SystemTimeToDateTime(t) + minutes / 1440.0);
    }
    Time = t;
    return true;
}

bool ParseGeneralizedTime(const char* Text, int32_t Len, TSystemTime& Time) {
    // Requires YYYYMMDDhhmmss, then an optional fraction, then 'Z'. The plain form is exactly 15
    // octets.
    if (!Text || Len < 15 || Len > CStrLen(Text, Len) || Text[Len - 1] != 'Z') return false;
    int32_t y, f[5];
    if (!Digits(Text, 4, y)) return false;
    for (int i = 0; i < 5; ++i)
        if (!Digits(Text + 4 + 2 * i, 2, f[i])) return false;
    TSystemTime t;
    t.wYear = static_cast<uint16_t>(y);
    t.wMonth = static_cast<uint16_t>(f[0]);
    t.wDay = static_cast<uint16_t>(f[1]);
    t.wHour = static_cast<uint16_t>(f[2]);
    t.wMinute = static_cast<uint16_t>(f[3]);
    t.wSecond = static_cast<uint16_t>(f[4]);
    if (!CheckFields(t)) return false;
    if (Len > 15) {
        if (Text[14] != '.') return false;
        // Length minus 14 fixed digits, the '.' and the 'Z'. The cap of 9 keeps v within int32.
        int32_t digits = Len - 16;
        if (digits <= 0 || digits > 9) return false;
        int32_t v;
        if (!Digits(Text + 15, digits, v)) return false;
        // Scales the fraction to milliseconds: "5" gives 500 and "25" gives 250; digits past the
        // third are truncated, so "123456" gives 123.
        if (digits == 1) v *= 100;
        else if (digits == 2) v *= 10;
        else
            for (int32_t k = 3; k < digits; ++k) v /= 10;
        t.wMilliseconds = static_cast<uint16_t>(v);
    }
    Time = t;
    return true;
}

bool UTCTimeToDateTime(const char* Text, int32_t Len, double& Time) {
    TSystemTime t;
    if (!ParseUTCTime(Text, Len, t)) return false;
    Time = SystemTimeToDateTime(t);
    return true;
}

bool GeneralizedTimeToDateTime(const char* Text, int32_t Len, double& Time) {
    TSystemTime t;
    // Only the 15-octet form without a fraction is accepted here.
    if (Len != 15 || !ParseGeneralizedTime(Text, Len, t)) return false;
    Time = SystemTimeToDateTime(t);
    return true;
}

std::string FormatUTCTime(const TSystemTime& t) {
    // Only the last two digits of the year are written; ParseUTCTime maps them back into
    // 1950..2049.
    return Format("%02d%02d%02d%02d%02d%02dZ", t.wYear % 100, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

std::string FormatGeneralizedTime(const TSystemTime& t) {
    return Format("%04d%02d%02d%02d%02d%02dZ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

std::string FormatUTCTime(double Time) { return FormatUTCTime(DateTimeToSystemTime(Time)); }
std::string FormatGeneralizedTime(double Time) { return FormatGeneralizedTime(DateTimeToSystemTime(Time)); }

std::string FormatGeneralizedTimeMS(double Time) {
    TSystemTime t = DateTimeToSystemTime(Time);
    std::string r = Format("%04d%02d%02d%02d%02d%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    // The fraction is written only when non-zero, with trailing zeros stripped: 120 ms gives
    // ".12", 500 ms gives ".5".
    if (t.wMilliseconds) {
        std::string f = Format("%03d", t.wMilliseconds);
        while (!f.empty() && f.back() == '0') f.pop_back();
        r += "." + f;
    }
    return r + "Z";
}

bool ContentAsSystemTime(const TASN1Struct* Node, TSystemTime& Time) {
    if (Node->Constructed) return false;
    std::string_view c = Node->Contents();
    uint32_t t = Node->EffectiveTag();
    // A primitive node of non-universal class that is not IMPLICIT is read as UTCTime, as is tag
    // 23.
    if (t == 23 || (Node->Cls != 0 && !Node->Implicit))
        return ParseUTCTime(c.data(), static_cast<int32_t>(c.size()), Time);
    if (t == 24) return ParseGeneralizedTime(c.data(), static_cast<int32_t>(c.size()), Time);
    return false;
}

void SetContentAsSystemTime(TASN1Struct* Node, const TSystemTime& Time) {
    uint32_t t = Node->EffectiveTag();
    // GeneralizedTime goes through the millisecond form, so a non-zero millisecond field is kept.
    if (t == 23) Node->SetContents(FormatUTCTime(Time));
    else if (t == 24) Node->SetContents(FormatGeneralizedTimeMS(SystemTimeToDateTime(Time)));
    else NotInterpretable();
}

void ASN1NewTime(TASN1Struct*& Node, double Time) {
    TSystemTime t = DateTimeToSystemTime(Time);
    // UTCTime is chosen only for 1950..2049, the range its two-digit year can express; other years
    // get GeneralizedTime.
    bool utc = t.wYear >= 1950 && t.wYear <= 2049;
    ASN1NewNode(Node, 0, false, utc ? 23 : 24);
    Node->SetContents(utc ? FormatUTCTime(t) : FormatGeneralizedTime(t));
}

// ---------------------------------------------------------------- REAL

std::string EncodeReal(long double X) {
    uint8_t raw[16] = {};
    // Reads the first 10 octets of X as a little-endian 80-bit extended value: an 8-octet
    // significand with an explicit integer bit, then 15 exponent bits and the sign bit.
    std::memcpy(raw, &X, 10);
    uint64_t sig;
    std::memcpy(&sig, raw, 8);
    uint16_t se = static_cast<uint16_t>(raw[8] | raw[9] << 8);
    bool neg = (se & 0x8000) != 0;
    // Negative zero, and a NaN whose sign bit is clear, stop at these assertions.
    platform::Assert(!(neg && X == 0), "Internal error", "Asn1");
    platform::Assert(!(std::isnan(X) && !neg), "Internal error", "Asn1");
    int32_t e = static_cast<int32_t>(se & 0x7FFF) - 16383;
    std::string r;
    // First octet: binary form, base 2, scale 0 and a 2-octet exponent, with bit 6 carrying the
    // sign. The exponent written is the unbiased one.
    r.push_back(static_cast<char>(neg ? 0xC1 : 0x81));
    r.push_back(static_cast<char>((e >> 8) & 0xFF));
    r.push_back(static_cast<char>(e & 0xFF));
    // The significand is rotated right by one bit so its lowest bit becomes the top mantissa bit;
    // DecodeReal undoes this. For example, 1.0 encodes as 81 00 00 40 00 00 00 00 00 00 00.
    uint64_t m = sig >> 1;
    if (sig & 1) m |= 0x8000000000000000ull;
    for (int i = 7; i >= 0; --i) r.push_back(static_cast<char>((m >> (8 * i)) & 0xFF));
    return r;
}

long double DecodeReal(std::string_view c) {
    platform::Assert(!c.empty(), "Internal error", "Asn1");
    uint8_t first = static_cast<uint8_t>(c[0]);
    // Builds the 10-octet extended layout from sign, biased exponent and significand, and copies
    // at most sizeof(long double) octets into the result.
    auto make = [](bool neg, uint32_t biased, uint64_t sig) {
        uint8_t raw[16] = {};
        std::memcpy(raw, &sig, 8);
        uint16_t se = static_cast<uint16_t>((neg ? 0x8000 : 0) | (biased & 0x7FFF));
        raw[8] = static_cast<uint8_t>(se & 0xFF);
        raw[9] = static_cast<uint8_t>(se >> 8);
        long double x;
        std::memcpy(&x, raw, sizeof x < 16 ? sizeof x : 16);
        return x;
    };
    // Octets up to 0x3F are the decimal forms, which are not handled. 0x40 and 0x41 give plus and
    // minus infinity; other octets with bit 7 clear and bit 6 set are rejected.
    if (first <= 0x3F) throw platform::EAssertionFailed("Format not supported", "Asn1");
    if (first == 0x40) return make(false, 0x7FFF, 0x8000000000000000ull);
    if (first == 0x41) return make(true, 0x7FFF, 0x8000000000000000ull);
    if ((first & 0xC0) == 0x40) throw platform::EAssertionFailed("Syntax error", "Asn1");
    bool neg = (first & 0x40) != 0;
    // Bits 5-4 select the base; value 3 is refused. Bits 3-2 hold the scale F, which must be 0 for
    // base 2, below 3 for base 8 and below 4 for base 16.
    int32_t base = (first >> 4) & 3;
    if (base == 3) throw platform::EAssertionFailed("Format not supported", "Asn1");
    int32_t F = (first >> 2) & 3;
    if (F >= (base == 0 ? 1 : base == 1 ? 3 : 4)) throw platform::EAssertionFailed("Syntax error", "Asn1");
    size_t pos = 1;
    // Bits 1-0 give an exponent length of 1 to 3 octets. The value 3 instead takes the length from
    // the next octet. Lengths above 2 are refused.
    int32_t elen = (first & 3) + 1;
    if ((first & 3) == 3) {
        if (c.size() < 2) throw platform::EAssertionFailed("Syntax error", "Asn1");
        elen = static_cast<uint8_t>(c[1]);
        pos = 2;
    }
    if (elen > 2) throw EASN1Error("Overflow");
    if (c.size() < pos + static_cast<size_t>(elen)) throw platform::EAssertionFailed("Syntax error", "Asn1");
    // The first exponent octet is sign-extended and the rest are appended, so FF 80 gives -128.
    int32_t e = static_cast<int8_t>(c[pos]);
    for (int32_t k = 1; k < elen; ++k) e = e * 256 + static_cast<uint8_t>(c[pos + static_cast<size_t>(k)]);
    pos += static_cast<size_t>(elen);
    std::string_view s = c.substr(pos);
    if (s.size() > 8) throw platform::EAssertionFailed("Overflow", "Asn1");
    int32_t biased = e + 16383;
    // The biased exponent plus F must fit the 15-bit field.
    if (biased < 0 || biased + F > 65535) throw platform::EAssertionFailed("Overflow", "Asn1");
    uint64_t sig = 0;
    bool low = false;
    // Mantissa octets fill the significand from the top down: octet k lands at bits 56-8k. The top
    // bit of the first octet is taken out and restored below as the lowest significand bit,
    // reversing the rotation in EncodeReal.
    for (size_t k = 0; k < s.size(); ++k) {
        uint8_t o = static_cast<uint8_t>(s[k]);
        if (k == 0 && (o & 0x80)) {
            low = true;
            o &= 0x7F;
        }
        sig |= static_cast<uint64_t>(o) << (8 * (7 - k));
    }
    sig = (sig << 1) | (low ? 1 : 0);
    return make(neg, static_cast<uint32_t>(biased + F), sig);
}

// ---------------------------------------------------------------- reading

int32_t TASN1Struct::ContentAsInteger() const {
    uint32_t t = EffectiveTag();
    // Tags 2 and 10 are accepted, as is any non-universal class.
    if (Constructed || !(t == 2 || t == 10 || Cls != 0)) NotInterpretable();
    std::string_view c = Contents();
    if (c.empty() || c.size() > 4) NotInterpretable();
    // One to four octets, sign-extended from the first: FF 7F gives -129, and 00 80 gives 128.
    int32_t v = static_cast<int8_t>(c[0]);
    for (size_t i = 1; i < c.size(); ++i) v = static_cast<int32_t>(static_cast<uint32_t>(v) << 8 | static_cast<uint8_t>(c[i]));
    return v;
}

bool TASN1Struct::ContentAsBoolean() const {
    if (Constructed || !(EffectiveTag() == 1 || Cls != 0)) NotInterpretable();
    std::string_view c = Contents();
    if (c.size() != 1) NotInterpretable();
    // Exactly one octet is required.
    return c[0] != 0;  // every octet but 0x00 is TRUE
}

void TASN1Struct::ContentAsOctets(std::string& Octets) const {
    if (Constructed) {
        // A constructed node yields its whole DER encoding instead of its contents.
        Octets = const_cast<TASN1Struct*>(this)->ToDER();
        return;
    }
    std::string_view c = Contents();
    // For a universal or IMPLICIT BIT STRING, the leading unused-bits octet is dropped; contents
    // of 0 or 1 octets give an empty result.
    if (EffectiveTag() == 3 && (Cls == 0 || Implicit)) {
        Octets = c.size() < 2 ? std::string() : std::string(c.substr(1));
        return;
    }
    Octets.assign(c);
}

std::string TASN1Struct::ContentAsOctets() const {
    std::string r;
    ContentAsOctets(r);
    return r;
}

void TASN1Struct::ContentAsOID(std::string& Text) const {
    // Single-item wrappers are read through, so an EXPLICIT-tagged OID gives its inner value.
    const TASN1Struct* n = ValueNode(this);
    Text = OIDStrToDotted(n->Contents());
}

std::string TASN1Struct::ContentAsOID() const {
    std::string r;
    ContentAsOID(r);
    return r;
}

void TASN1Struct::ContentAsWideString(std::u16string& Text) const {
    const TASN1Struct* n = ValueNode(this);
    std::string_view c = n->Contents();
    // BMPString (30) is read as UTF-16BE and UTF8String (12) as UTF-8. PrintableString (19) has
    // its spaces collapsed. Every other tag maps octets one to one.
    switch (n->EffectiveTag()) {
        case 30: Text = BMPToWideString(c); break;
        case 12: Text = UTF8ToWideString(c); break;
        case 19: Text = Latin1ToWide(CollapseSpaces(c)); break;
        default: Text = Latin1ToWide(c); break;
    }
}

std::u16string TASN1Struct::ContentAsWideString() const {
    std::u16string r;
    ContentAsWideString(r);
    return r;
}

double TASN1Struct::ContentAsDateTime() const {
    TSystemTime t;
    if (Constructed) NotInterpretable();
    // A universal REAL is returned as the decoded number itself rather than parsed as a time.
    if (EffectiveTag() == 9 && Cls == 0) return static_cast<double>(DecodeReal(Contents()));
    if (!ContentAsSystemTime(this, t)) NotInterpretable();
    return SystemTimeToDateTime(t);
}

std::string TASN1Struct::GetTypeIdentifier() const { return OIDStrToDotted(TypeIdentifier); }

std::u16string TASN1Struct::DisplayContent() const {
    if (Constructed) {
        // Only an EXPLICIT wrapper may be constructed here; its first item is shown in its place.
        platform::Assert(IsExplicitWrapper(this), "Internal error", "Asn1");
        return FItems[0]->DisplayContent();
    }
    std::string_view c = Contents();
    if (c.empty()) return u"";
    auto hex = [&](std::string_view o) { return Latin1ToWide(OctetsToHex(o)); };
    // A primitive non-universal node that is not IMPLICIT has no known type, so it is shown as
    // hex.
    if (Cls != 0 && !Implicit) return hex(c);
    switch (EffectiveTag()) {
        case 2:
        case 4:
        case 10: return hex(c);
        case 3:
            // BIT STRING shows its unused-bits count, then the remaining octets as hex.
            return Latin1ToWide(Format("(%d unused bits) ", static_cast<uint8_t>(c[0]))) + hex(c.substr(1));
        case 1:
            // Only the two DER values are shown; any other octet throws through NotInterpretable.
            if (static_cast<uint8_t>(c[0]) == 0xFF) return u"True";
            if (c[0] == 0) return u"False";
            NotInterpretable();
        case 30: return BMPToWideString(c);
        case 12: return UTF8ToWideString(c);
        case 18: case 19: case 20: case 21: case 22: case 26: case 27: case 28: return Latin1ToWide(c);
        case 6: {
            std::string dotted = OIDStrToDotted(c);
            // When the name hook is set and returns a non-empty name, that name replaces the
            // dotted form.
            if (OIDToNameHook) {
                std::string name = OIDToNameHook(dotted);
                if (!name.empty()) return Latin1ToWide(name);
            }
            return Latin1ToWide(dotted);
        }
        case 23:
        case 24: {
            TSystemTime t;
            if (!ContentAsSystemTime(this, t)) return u"";
            std::string s = Format("%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                                   t.wSecond);
            // GeneralizedTime adds milliseconds after a colon, the form that ParseLocalDateTime
            // reads back.
            if (EffectiveTag() == 24) s += Format(":%03d", t.wMilliseconds);
            return Latin1ToWide(s);
        }
        case 9: {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.15Lg", DecodeReal(c));
            return Latin1ToWide(buf);
        }
        default: return hex(c);
    }
}

// ---------------------------------------------------------------- writing

void TASN1Struct::SetContentAsInteger(int32_t Value) {
    uint32_t t = EffectiveTag();
    if (Constructed || !(t == 2 || t == 10)) NotInterpretable();
    char b[4];
    // Splits Value into four big-endian octets of its two's complement form.
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(static_cast<uint32_t>(Value) >> (24 - 8 * i));
    int s = 0;
    while (s < 3 && ((b[s] == 0 && !(b[s + 1] & 0x80)) || (b[s] == '\xFF' && (b[s + 1] & 0x80)))) ++s;
    SetContents(b + s, 4 - s);
}

void TASN1Struct::SetContentAsBoolean(bool Value) {
    if (Constructed || EffectiveTag() != 1) NotInterpretable();
    // TRUE is written as 0xFF, the single form that DisplayContent shows as True.
    char b = Value ? '\xFF' : '\0';
    SetContents(&b, 1);
}

void TASN1Struct::SetContentAsDateTime(double Value) {
    uint32_t t = EffectiveTag();
    if (!Constructed) {
        if (t == 23) return SetContents(FormatUTCTime(Value));
        if (t == 24) return SetContents(FormatGeneralizedTimeMS(Value));
        if (t == 9) return SetContents(EncodeReal(Value));
    }
    // Reached for constructed nodes and for any tag other than 23, 24 or 9.
    throw EASN1Error(Format("Could not interpret contents: %d is not a Time type tag.", static_cast<int32_t>(Tag)));
}

void TASN1Struct::SetTypeIdentifier(std::string_view Dotted) { TypeIdentifier = DottedToOID(Dotted); }

static bool ParseLocalDateTime(std::string_view s, double& out) {
    // yyyy-mm-dd[ hh:mm[:ss[(.|:)zzz]]]
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0, ms = 0;
    std::string text(s);
    // The date part is required. Time fields that are missing keep their zero defaults.
    int n = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &se);
    if (n < 3) return false;
    if (n == 6) {
        size_t p = text.find(' ');
        size_t last = text.find_last_of(".:");
        // Milliseconds are read only after a full time, and only when the last '.' or ':' lies
        // more than 6 places past the space. In "hh:mm:ss" the last colon is at offset 6, so no
        // milliseconds are read; in "hh:mm:ss.zzz" the separator is at offset 9.
        if (p != std::string::npos && last != std::string::npos && last > p + 6) ms = std::atoi(text.c_str() + last + 1);
    }
    TSystemTime t;
    t.wYear = static_cast<uint16_t>(y);
    t.wMonth = static_cast<uint16_t>(mo);
    t.wDay = static_cast<uint16_t>(d);
    t.wHour = static_cast<uint16_t>(h);
    t.wMinute = static_cast<uint16_t>(mi);
    t.wSecond = static_cast<uint16_t>(se);
    // The modulo keeps wMilliseconds in 0..999 whatever number was typed.
    t.wMilliseconds = static_cast<uint16_t>(ms % 1000);
    if (!CheckFields(t)) return false;
    out = SystemTimeToDateTime(t);
    return true;
}

void TASN1Struct::SetContentAsText(std::u16string_view Text) {
    // Empty text leaves the node unchanged.
    if (Text.empty()) return;
    if (IsExplicitWrapper(this)) return FItems[0]->SetContentAsText(Text);
    if (Constructed) {
        // A constructed node takes the text as hex DER and decodes it into this node itself.
        std::string der = HexToOctets(WideToLatin1(Text));
        TASN1Struct* self = this;
        ASN1DecodeDER(der, self);
        return;
    }
    if (Cls != 0 && !Implicit) NotInterpretable();
    switch (EffectiveTag()) {
        case 2:
        case 4: return SetContents(HexToOctets(WideToLatin1(Text)));
        case 3: {
            // The unused-bits octet is set to 0, so the hex text must cover whole octets.
            std::string bits(1, '\0');
            bits.append(HexToOctets(WideToLatin1(Text)));
            return SetContents(bits);
        }
        case 1: {
            std::string l = WideToLatin1(Text);
            // Matching is case-insensitive: "TRUE" and "False" are both accepted.
            for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (l == "true") return SetContentAsBoolean(true);
            if (l == "false") return SetContentAsBoolean(false);
            NotInterpretable();
        }
        case 30: return SetContents(WideStringToBMP(Text));
        case 12: return SetContents(WideStringToUTF8(Text));
        case 18: case 19: case 20: case 21: case 22: case 26: case 27: case 28:
            return SetContents(WideToLatin1(Text));
        case 6: {
            std::string text = WideToLatin1(Text);
            std::string dotted;
            // The name hook is tried first; its result is used when non-empty, otherwise the text
            // itself is taken as dotted form.
            if (NameToOIDHook) dotted = NameToOIDHook(text);
            if (dotted.empty()) dotted = text;
            SetContents(DottedToOID(dotted));
            // The fields listed in FIdentifies may depend on this OID to pick their type, so each
            // one found through Owner is resolved again after the new contents are set.
            if (FIdentifies && Owner)
                for (const std::string& path : *FIdentifies)
                    if (PASN1Struct f = Owner->FindField(path)) ResolveOpenTypeOf(*f);
            return;
        }
        case 23:
        case 24: {
            double dt;
            // The text must be in the "yyyy-mm-dd hh:mm:ss.zzz" form that DisplayContent produces.
            if (!ParseLocalDateTime(WideToLatin1(Text), dt)) NotInterpretable();
            return SetContentAsDateTime(dt);
        }
        case 9: {
            std::string s = WideToLatin1(Text);
            char* end = nullptr;
            long double v = std::strtold(s.c_str(), &end);
            // The call throws when strtold reads no number at all; text after a valid number is
            // ignored.
            if (end == s.c_str()) NotInterpretable();
            return SetContents(EncodeReal(v));
        }
        default: NotInterpretable();
    }
}

// The narrow overload reads Text as UTF-8.
void TASN1Struct::SetContentAsText(std::string_view Text) { SetContentAsText(UTF8ToWideString(Text)); }

// Returns false only when the path is not found. Errors raised by the setter reach the caller as
// exceptions.
bool TASN1Struct::SetFieldAsText(std::string_view Path, std::u16string_view Text) {
    PASN1Struct f = FindField(Path);
    if (!f) return false;
    (*f)->SetContentAsText(Text);
    return true;
}

bool TASN1Struct::SetFieldAsText(std::string_view Path, std::string_view Text) {
    // The UTF-16 copy is a temporary that lives until the call returns, so the view passed to the
    // other overload stays valid.
    return SetFieldAsText(Path, std::u16string_view(UTF8ToWideString(Text)));
}

bool TASN1Struct::SetFieldAsInteger(std::string_view Path, int32_t Value) {
    // Same pattern as SetFieldAsText: false for an unknown path, otherwise the setter's own rules
    // and exceptions apply.
    PASN1Struct f = FindField(Path);
    if (!f) return false;
    (*f)->SetContentAsInteger(Value);
    return true;
}

bool TASN1Struct::SetFieldAsBoolean(std::string_view Path, bool Value) {
    PASN1Struct f = FindField(Path);
    if (!f) return false;
    (*f)->SetContentAsBoolean(Value);
    return true;
}

bool TASN1Struct::SetFieldAsDateTime(std::string_view Path, double Value) {
    PASN1Struct f = FindField(Path);
    if (!f) return false;
    (*f)->SetContentAsDateTime(Value);
    return true;
}

}  // namespace asn1
