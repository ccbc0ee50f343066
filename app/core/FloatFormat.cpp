/*
 * Formats long double values without the locale. Each value is first rendered once to at most 18
 * significant decimal digits plus a point position (ToDecimal). That digit string is rounded half
 * away from zero (RoundDigits). The digits are then laid out either in the general form or through
 * a pattern. FormatFloat chooses a pattern section by the value's sign and zero-ness.
 * FormatSection splits that section into tokens, counts the integer and fraction placeholders,
 * rounds, and emits the tokens in order, taking the separators from the settings.
 */
#include "app/core/FloatFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace app {

namespace {

// Decimal form of |v|: significant digits (no leading zeros, "" for zero) and
// the position of the decimal point relative to their start (value =
// 0.DIGITS x 10^Point).
struct TDecimal {
    std::string Digits;
    int Point = 0;
};

TDecimal ToDecimal(long double v) {
    TDecimal d;
    v = std::fabs(v);
    if (v == 0) return d;
    // d.ddddddddddddddddde+XX, without the locale.
    char buf[64];
    // Precision 17 in scientific form gives 18 significant digits. For example, 1234.5 yields
    // Digits "12345" after the trailing zeros are trimmed, and Point 3 + 1 = 4, that is 0.12345 x
    // 10^4.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 17);
    std::string s(buf, r.ptr);
    size_t e = s.find('e');
    d.Digits = s.substr(0, 1) + s.substr(2, e - 2);
    d.Point = std::atoi(s.c_str() + e + 1) + 1;
    while (!d.Digits.empty() && d.Digits.back() == '0') d.Digits.pop_back();
    return d;
}

// Keeps `keep` digits (may be <= 0), rounding half away from zero.
void RoundDigits(TDecimal& d, int keep) {
    // Nothing is dropped when keep already covers every digit.
    if (keep >= static_cast<int>(d.Digits.size())) return;
    // A negative keep means the whole value lies below the rounding position, so it becomes zero.
    // keep == 0 still rounds on the first digit: 0.006 with two places has Digits "6", Point -2
    // and keep 0, and becomes "1" with Point -1, which is 0.01.
    if (keep < 0) {
        d.Digits.clear();
        d.Point = 0;
        return;
    }
    bool up = d.Digits[static_cast<size_t>(keep)] >= '5';
    d.Digits.resize(static_cast<size_t>(keep));
    if (up) {
        int i = keep - 1;
        // The carry runs through trailing 9s. If every kept digit was 9, a leading 1 is added and
        // the point moves right: "995" with keep 2 becomes "100", then "1", with Point + 1.
        while (i >= 0 && d.Digits[static_cast<size_t>(i)] == '9')
            d.Digits[static_cast<size_t>(i--)] = '0';
        if (i >= 0)
            ++d.Digits[static_cast<size_t>(i)];
        else {
            d.Digits.insert(d.Digits.begin(), '1');
            ++d.Point;
        }
    }
    while (!d.Digits.empty() && d.Digits.back() == '0') d.Digits.pop_back();
    // Zero keeps Point 0, the same form ToDecimal gives for zero.
    if (d.Digits.empty()) d.Point = 0;
}

std::string NonFinite(long double v) {
    if (std::isnan(v)) return "NAN";
    return v < 0 ? "-INF" : "INF";
}

// Splits a pattern into its sections at ';' outside quotes.
std::vector<std::string> Sections(const std::string& f) {
    // Starts with one empty section, so a pattern without ';' still yields one section. Quote
    // characters stay in the section text for FormatSection to parse, and each ';' itself is
    // dropped.
    std::vector<std::string> out(1);
    char quote = 0;
    for (char c : f) {
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ';') {
            out.emplace_back();
            continue;
        }
        out.back() += c;
    }
    return out;
}

struct TToken {
    enum Kind { Literal, IntDigit, FracDigit, Point, Exponent } K;
    char Ch = 0;       // '0' or '#' for digits
    std::string Text;  // literal text; exponent sign char for Exponent
    int ExpDigits = 0;
};

std::string FormatSection(const std::string& f, long double value, bool withSign,
                          const platform::TFormatSettings& fs) {
    std::vector<TToken> tokens;
    bool seenPoint = false, thousands = false, scientific = false;
    int intPh = 0, minInt = 0, fracPh = 0, minFrac = 0;
    bool seenIntZero = false;
    for (size_t i = 0; i < f.size(); ++i) {
        char c = f[i];
        if (c == '"' || c == '\'') {
            size_t j = f.find(c, i + 1);
            if (j == std::string::npos) j = f.size();
            tokens.push_back({TToken::Literal, 0, f.substr(i + 1, j - i - 1)});
            i = j;
        } else if ((c == '0' || c == '#') && !scientific) {
            if (!seenPoint) {
                ++intPh;
                if (c == '0') seenIntZero = true;
                // minInt counts the placeholders from the first '0' onward, so "#0" needs at least
                // one integer digit and "0#" needs two.
                if (seenIntZero) ++minInt;
                tokens.push_back({TToken::IntDigit, c, {}});
            } else {
                ++fracPh;
                // minFrac is the position of the last '0' after the point, so "0.0#" pads to one
                // fraction digit and "0.#0" pads to two.
                if (c == '0') minFrac = fracPh;
                tokens.push_back({TToken::FracDigit, c, {}});
            }
        } else if (c == '.' && !seenPoint && !scientific) {
            seenPoint = true;
            tokens.push_back({TToken::Point, 0, {}});
        } else if (c == ',' && !scientific) {
            // Only turns grouping on. Where the ',' stands does not matter, and it is never
            // emitted itself.
            thousands = true;
        } else if ((c == 'E' || c == 'e') && i + 1 < f.size() &&
                   (f[i + 1] == '+' || f[i + 1] == '-') && !scientific) {
            scientific = true;
            TToken t{TToken::Exponent, c, std::string(1, f[i + 1])};
            i += 2;
            while (i < f.size() && f[i] == '0') {
                ++t.ExpDigits;
                ++i;
            }
            // Steps back one, because the for loop's ++i would otherwise skip the character after
            // the exponent zeros.
            --i;
            tokens.push_back(t);
        } else {
            tokens.push_back({TToken::Literal, 0, std::string(1, c)});
        }
    }

    TDecimal d = ToDecimal(value);
    int exponent = 0;
    // Scientific mode keeps max(1, intPh) + fracPh significant digits and puts the point after the
    // lead digits. For example, 12345 with "0.00E+00" has Point 5 and rounds to "123". The
    // exponent is 5 - 1 = 4, so the output is "1.23E+04".
    if (scientific && !d.Digits.empty()) {
        const int lead = std::max(1, intPh);
        RoundDigits(d, lead + fracPh);
        if (!d.Digits.empty()) {
            exponent = d.Point - lead;
            d.Point = lead;
        }
    } else {
        // Fixed mode rounds to fracPh places after the point. For example, 1.25 with "0.0" has
        // Point 1, keeps 2 digits and rounds "125" to "13", giving 1.3.
        RoundDigits(d, d.Point + fracPh);
    }
    // Integer and fraction digits.
    std::string intDigits, fracDigits;
    // When Point lies past the digits, the integer part is padded with zeros (Digits "12" with
    // Point 4 gives "1200"). When Point <= 0, the integer part stays empty.
    for (int i = 0; i < d.Point; ++i)
        intDigits += i < static_cast<int>(d.Digits.size()) ? d.Digits[static_cast<size_t>(i)] : '0';
    // A negative Point puts zeros before the digits: 0.005 has Digits "5" and Point -2, giving
    // fracDigits "005".
    for (int i = d.Point; i < static_cast<int>(d.Digits.size()); ++i)
        fracDigits += i < 0 ? '0' : d.Digits[static_cast<size_t>(i)];
    if (static_cast<int>(fracDigits.size()) > fracPh)
        fracDigits.resize(static_cast<size_t>(fracPh));
    while (static_cast<int>(fracDigits.size()) < minFrac) fracDigits += '0';
    while (static_cast<int>(intDigits.size()) < minInt) intDigits.insert(intDigits.begin(), '0');

    std::string out;
    // The minus sign appears only when a shown digit is non-zero. So -0.001 with "0.00" rounds to
    // nothing, pads to "0" and "00", and prints "0.00" rather than "-0.00".
    const bool nonZero = intDigits.find_first_not_of('0') != std::string::npos ||
                         fracDigits.find_first_not_of('0') != std::string::npos;
    if (withSign && nonZero) out += '-';
    const int nInt = static_cast<int>(intDigits.size());
    // For example, 12345 with the pattern "0" gives excess 4, and the first placeholder prints all
    // five digits. A negative excess makes the leading placeholders print nothing.
    const int excess = nInt - intPh;  // digits beyond the placeholders go with the first
    int intIndex = 0, fracIndex = 0;
    auto emitInt = [&](int from, int to) {
        for (int k = from; k < to; ++k) {
            out += intDigits[static_cast<size_t>(k)];
            int right = nInt - k - 1;
            // Separators are placed by each digit's distance from the right end of the whole
            // integer part. Grouping is therefore right even when the digits come from several
            // placeholders: 1234567 gets a separator after the 1 and after the 4.
            if (thousands && right > 0 && right % 3 == 0) out += fs.ThousandSeparator;
        }
    };
    for (const TToken& t : tokens) {
        switch (t.K) {
            case TToken::Literal:
                out += t.Text;
                break;
            case TToken::IntDigit: {
                int pos = intIndex++ + excess;  // index into intDigits
                if (intIndex == 1 && excess > 0) emitInt(0, excess);
                if (pos >= 0 && pos < nInt) emitInt(pos, pos + 1);
                break;
            }
            case TToken::Point:
                if (intPh == 0) emitInt(0, nInt);  // ".00" still shows the integer part
                // No separator is printed when no fraction digit survives, so 2 with "0.##" prints
                // "2".
                if (!fracDigits.empty()) out += fs.DecimalSeparator;
                break;
            case TToken::FracDigit:
                // '#' positions past the kept fraction digits print nothing.
                if (fracIndex < static_cast<int>(fracDigits.size()))
                    out += fracDigits[static_cast<size_t>(fracIndex)];
                ++fracIndex;
                break;
            case TToken::Exponent: {
                out += t.Ch;
                // A negative exponent always shows '-'. A positive one shows '+' only for the "E+"
                // form. The digits are zero-padded to the count of '0's that followed the sign.
                if (exponent < 0)
                    out += '-';
                else if (t.Text == "+")
                    out += '+';
                std::string e = std::to_string(std::abs(exponent));
                while (static_cast<int>(e.size()) < t.ExpDigits) e.insert(e.begin(), '0');
                out += e;
                break;
            }
        }
    }
    return out;
}

}  // namespace

std::string FloatToStrGeneral(long double value, const platform::TFormatSettings& fs,
                              int precision) {
    if (!std::isfinite(value)) return NonFinite(value);
    // The clamp upper bound of 18 matches the number of digits ToDecimal produces.
    precision = std::clamp(precision, 1, 18);
    TDecimal d = ToDecimal(value);
    RoundDigits(d, precision);
    // Zero, including negative zero, prints "0" with no sign.
    if (d.Digits.empty()) return "0";
    std::string out = value < 0 ? "-" : "";
    const int n = static_cast<int>(d.Digits.size());
    // Point picks the notation. 1.5E20 has Point 21 > 15 and prints "1.5E20". 0.00001 has Point -4
    // and prints "1E-5". 0.0001 has Point -3 and stays fixed as "0.0001".
    if (d.Point > precision || d.Point < -3) {
        out += d.Digits[0];
        if (n > 1) {
            out += fs.DecimalSeparator;
            out += d.Digits.substr(1);
        }
        out += 'E';
        out += std::to_string(d.Point - 1);
        return out;
    }
    if (d.Point <= 0) {
        out += '0';
        out += fs.DecimalSeparator;
        out += std::string(static_cast<size_t>(-d.Point), '0');
        out += d.Digits;
        return out;
    }
    // Pads the integer part when Point exceeds the digits: Digits "12" with Point 3 gives "120".
    for (int i = 0; i < d.Point; ++i) out += i < n ? d.Digits[static_cast<size_t>(i)] : '0';
    if (n > d.Point) {
        out += fs.DecimalSeparator;
        out += d.Digits.substr(static_cast<size_t>(d.Point));
    }
    return out;
}

std::string FormatFloat(const std::string& format, long double value,
                        const platform::TFormatSettings& fs) {
    if (!std::isfinite(value)) return NonFinite(value);
    if (format.empty()) return FloatToStrGeneral(value, fs, 15);
    std::vector<std::string> sec = Sections(format);
    // Zero takes the third section and a negative value the second, when those sections exist and
    // are not empty; neither gets a sign. With "0.00;(0.00)", -1.5 prints "(1.50)". Otherwise the
    // first section is used, with a minus for negative values.
    if (value == 0 && sec.size() >= 3 && !sec[2].empty())
        return FormatSection(sec[2], value, false, fs);
    if (value < 0 && sec.size() >= 2 && !sec[1].empty())
        return FormatSection(sec[1], value, false, fs);
    return FormatSection(sec[0], value, value < 0, fs);
}

}  // namespace app
