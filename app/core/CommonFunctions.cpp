/*
 * Helpers used by the request builders and the answer parsers. They convert numbers with a dot
 * separator independent of the locale, percent-encode query values into plain or wiping strings,
 * turn the service's 12-hour timestamps into Unix seconds, and split, join and unquote text,
 * including comma-separated lines. Every answer is read through RegexMatchAll. A sound player that
 * the GUI installs is kept behind a mutex, so any thread may play a file.
 */
#include "app/core/CommonFunctions.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>

#include "app/core/Constants.h"
#include "app/core/FloatFormat.h"
#include "app/core/Variables.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "regex/PcreRegEx.h"

namespace app {

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// Only space characters are trimmed, not tabs. The sign is checked by hand because from_chars does
// not accept a leading '+'. For example, " -1.5e3 " gives -1500, while "1e", "+", "" and "1.2.3"
// all give 0.
long double StrToFloatDot(std::string_view text) {
    size_t i = 0, n = text.size();
    while (i < n && text[i] == ' ') ++i;
    while (n > i && text[n - 1] == ' ') --n;
    std::string clean;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-') clean += '-';
        ++i;
    }
    size_t digits = 0;
    bool point = false;
    for (; i < n; ++i) {
        char c = text[i];
        if (IsDigit(c)) {
            ++digits;
        } else if (c == DotFormatSettings.DecimalSeparator && !point) {
            point = true;
            c = '.';
        } else {
            break;
        }
        clean += c;
    }
    if (digits == 0) return 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        clean += 'e';
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) clean += text[i++];
        size_t expDigits = 0;
        for (; i < n && IsDigit(text[i]); ++i, ++expDigits) clean += text[i];
        if (expDigits == 0) return 0;
    }
    if (i != n) return 0;
    long double v = 0;
    auto r =
        std::from_chars(clean.data(), clean.data() + clean.size(), v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != clean.data() + clean.size() || !std::isfinite(v)) return 0;
    return v;
}

std::string FloatToStrDot(long double value) {
    try {
        return FloatToStrGeneral(value, DotFormatSettings, 15);
    } catch (...) {
        return std::string();
    }
}

namespace {
// Works on std::string and on TSecureBytes alike, so a pass phrase can be encoded straight into
// wiping storage. Space is reserved for the worst case of three output bytes per input byte. For
// example, "a b/" with plusForSpace gives "a+b%2F".
template <class TOut>
void AppendUrlEncoded(TOut& out, std::string_view text, bool plusForSpace) {
    static const char Hex[] = "0123456789ABCDEF";
    out.reserve(out.size() + text.size() * 3);
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(ch) || c == '-' ||
            c == '.' || c == '_') {
            out.push_back(ch);
        } else if (c == ' ' && plusForSpace) {
            out.push_back('+');
        } else if (c == ' ') {
            out.append("%20", 3);
        } else {
            const char hex[3] = {'%', Hex[c >> 4], Hex[c & 15]};
            out.append(hex, 3);
        }
    }
}
}  // namespace

std::string UrlEncode(std::string_view text, bool plusForSpace) {
    std::string out;
    AppendUrlEncoded(out, text, plusForSpace);
    return out;
}

void UrlEncodeTo(platform::TSecureBytes& out, std::string_view text, bool plusForSpace) {
    AppendUrlEncoded(out, text, plusForSpace);
}

namespace {

// Accepts leading spaces only; trailing blanks, an empty text or a lone sign throw. The
// accumulator is allowed up to 2147483648 so that "-2147483648" passes, and the check after the
// sign rejects "2147483648".
int StrToInt(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    if (i >= s.size()) throw EConvertError("'" + s + "' is not a valid integer value");
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (!IsDigit(s[i])) throw EConvertError("'" + s + "' is not a valid integer value");
        v = v * 10 + (s[i] - '0');
        if (v > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1)
            throw EConvertError("'" + s + "' is not a valid integer value");
    }
    v = neg ? -v : v;
    if (v > std::numeric_limits<int32_t>::max())
        throw EConvertError("'" + s + "' is not a valid integer value");
    return static_cast<int>(v);
}

}  // namespace

int64_t EncodeServiceTime(const std::string& month, const std::string& day, const std::string& year,
                          const std::string& hour, const std::string& minute,
                          const std::string& second, const std::string& ampm) {
    // All six texts are parsed before the hour is adjusted, so any text that is not a number
    // throws EConvertError first.
    const int m = StrToInt(month), d = StrToInt(day), y = StrToInt(year);
    int h = StrToInt(hour);
    const int mi = StrToInt(minute), s = StrToInt(second);
    // The 12-hour clock: 12 AM is midnight, 12 PM is noon.
    if (ampm == "AM" && h == 12)
        h = 0;
    else if (ampm == "PM" && h >= 1 && h < 12)
        h += 12;
    if (y < 1 || y > 9999 || !platform::IsValidDate(y, m, d))
        throw EConvertError("Invalid argument to date encode");
    if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
        throw EConvertError("Invalid argument to time encode");
    // The day number from EncodeDate is rounded to a whole day, and subtracting 25569 days makes
    // it count from the Unix epoch that the result is measured in.
    const int64_t days = static_cast<int64_t>(std::llround(platform::EncodeDate(y, m, d))) - 25569;
    return days * 86400 + h * 3600 + mi * 60 + s;
}

std::string RatesPattern() {
    // The seven groups of the time, followed by each metal's RatePattern in Metals order;
    // ParseRatesInto requires eleven groups in all.
    std::string p = "([0-9]+)/([0-9]+)/([0-9]+) ([0-9]+):([0-9]+):([0-9]+) (AM|PM)";
    for (const TMetal& m : Metals) p += m.RatePattern;
    return p;
}

std::string HistoryTimePattern() { return "([0-9]+)/([0-9]+)/([0-9]+) ([0-9]+):([0-9]+)"; }

TStringArray SplitString(std::string_view delimiter, std::string_view text) {
    TStringArray out;
    if (delimiter.empty()) {
        out.emplace_back(text);
        return out;
    }
    // Adjacent delimiters give empty pieces, so "a,,b" gives "a", "", "b", and an empty text gives
    // one empty piece.
    size_t i = 0;
    for (;;) {
        size_t j = text.find(delimiter, i);
        if (j == std::string_view::npos) {
            out.emplace_back(text.substr(i));
            return out;
        }
        out.emplace_back(text.substr(i, j - i));
        i = j + delimiter.size();
    }
}

std::string JoinStrings(std::string_view delimiter, const TStringArray& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += delimiter;
        out += parts[i];
    }
    return out;
}

std::string ReplaceAll(std::string_view oldText, std::string_view newText, std::string_view text) {
    // An empty oldText would match at every position, so the text is returned unchanged.
    if (oldText.empty()) return std::string(text);
    std::string out;
    size_t i = 0;
    for (;;) {
        size_t j = text.find(oldText, i);
        if (j == std::string_view::npos) break;
        out += text.substr(i, j - i);
        out += newText;
        i = j + oldText.size();
    }
    out += text.substr(i);
    return out;
}

int CountChar(char c, std::string_view text) {
    int n = 0;
    for (char x : text) n += x == c;
    return n;
}

std::string Unquote(char q, std::string_view text) {
    // A single q alone is not stripped, because the text must be longer than one character. For
    // example, "\"a\"\"b\"" becomes a"b.
    if (text.size() > 1 && text.front() == q && text.back() == q)
        text = text.substr(1, text.size() - 2);
    const char pair[2] = {q, q};
    return ReplaceAll(std::string_view(pair, 2), std::string_view(&q, 1), text);
}

TStringArray SplitCsvLine(std::string_view line) {
    TStringArray out;
    std::string field;
    bool open = false;  // the accumulator holds a field in progress
    int quotes = 0;     // double quotes in the accumulator
    // Pieces are rejoined with the comma they were split on while the field holds an odd number of
    // quotes. For example, a,"b,c",d splits into a, "b, c", d and gives the fields a, b,c and d.
    for (const std::string& piece : SplitString(",", line)) {
        if (open) field += ',';
        field += piece;
        quotes += CountChar('"', piece);
        open = true;
        if (quotes % 2 == 0) {
            out.push_back(Unquote('"', field));
            field.clear();
            quotes = 0;
            open = false;
        }
    }
    return out;
}

std::vector<TStringArray> RegexMatchAll(const std::string& text, const std::string& pattern) {
    std::vector<TStringArray> result;
    regex::TPcreRegEx re;
    re.SetSubject(text);
    re.SetRegEx(pattern);
    for (bool ok = re.Match(); ok; ok = re.MatchNext()) {
        TStringArray groups;
        // The group count is read per match, which is where trailing groups that did not take part
        // drop out.
        const int n = re.GroupCount();
        groups.reserve(static_cast<size_t>(n));
        for (int i = 1; i <= n; ++i) groups.push_back(re.GroupText(i));
        result.push_back(std::move(groups));
    }
    return result;
}

namespace {
bool IsEditControlKey(char key) {
    return key == 3 || key == 8 || key == 22 || key == 24 || key == 26;
}
}  // namespace

// Only digits and the five edit control codes pass; every other key becomes 0.
char FilterAccountKey(char key) { return (IsDigit(key) || IsEditControlKey(key)) ? key : 0; }

char FilterAmountKey(char key) {
    if (IsDigit(key) || IsEditControlKey(key)) return key;
    // Both comma and dot come out as '.', which is the form StrToFloatDot expects.
    if (key == ',' || key == '.') return '.';
    return 0;
}

namespace {
std::mutex gSoundMutex;
std::function<void(const std::string&)> gSoundPlayer;
}  // namespace

void SetSoundPlayer(std::function<void(const std::string& fileName)> player) {
    std::lock_guard<std::mutex> g(gSoundMutex);
    gSoundPlayer = std::move(player);
}

void PlaySoundFile(const std::string& fileName) {
    const std::string path = platform::NormalizeSeparators(fileName);
    if (!platform::FileExists(path)) return;
    std::function<void(const std::string&)> player;
    {
        std::lock_guard<std::mutex> g(gSoundMutex);
        // The player is copied under the lock and called after it is released, so a player that
        // takes long or calls SetSoundPlayer does not hold up or deadlock other threads.
        player = gSoundPlayer;
    }
    if (player) player(path);
}

}  // namespace app
