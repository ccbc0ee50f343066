// Random round trips and hostile inputs for the text decoders of the core,
// from a fixed random start that every failure message prints.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "app/core/CommonFunctions.h"
#include "app/core/FloatFormat.h"
#include "app/core/StringList.h"
#include "app/core/Variables.h"

using namespace app;

namespace {

// Every generator below is seeded with this constant, so each run draws the same inputs. An
// iteration number from a failure points at one case that can be replayed.
constexpr uint32_t StartValue = 20261212;

// Builds a string of 0 to maxLen bytes; uniform_int_distribution includes both ends. With an empty
// alphabet each byte may be any of the 256 values, NUL, CR and LF included; otherwise each byte is
// picked from the alphabet by remainder.
std::string RandomBytes(std::mt19937& rng, size_t maxLen, const std::string& alphabet = {}) {
    std::uniform_int_distribution<size_t> len(0, maxLen);
    std::string s(len(rng), '\0');
    for (char& c : s) {
        if (alphabet.empty())
            c = static_cast<char>(rng() & 0xFF);
        else
            c = alphabet[rng() % alphabet.size()];
    }
    return s;
}

// How a field is written into a comma-separated line: quoted when it holds a
// comma or a quote (quotes doubled), else as it is.
std::string CsvField(const std::string& f) {
    // Example: a field holding a"b is written as "a""b", and a,b as "a,b" in quotes. A field of
    // only spaces or high bytes stays unquoted, so the splitter must keep its spaces.
    if (f.find_first_of(",\"") == std::string::npos) return f;
    return "\"" + ReplaceAll("\"", "\"\"", f) + "\"";
}

TEST(RoundTrip, CsvFieldsComeBackAsWritten) {
    std::mt19937 rng(StartValue);
    for (int iter = 0; iter < 3000; ++iter) {
        // One to six fields per line. A field may have length 0, so a line of one empty field is
        // the empty string, and the splitter must then return one empty field.
        TStringArray fields(1 + rng() % 6);
        // The small alphabet makes commas, quotes and spaces frequent enough that quoting and
        // doubled quotes occur in most lines.
        for (auto& f : fields) f = RandomBytes(rng, 8, "ab,\" \xE9");
        TStringArray written;
        for (const auto& f : fields) written.push_back(CsvField(f));
        const std::string line = JoinStrings(",", written);
        ASSERT_EQ(SplitCsvLine(line), fields)
            << "start value " << StartValue << ", iteration " << iter << ", line [" << line << "]";
    }
}

TEST(RoundTrip, ListLinesSurviveTextAndBack) {
    std::mt19937 rng(StartValue);
    for (int iter = 0; iter < 2000; ++iter) {
        // Zero to five lines. CR and LF are replaced by 'x' because either would end a line and
        // split it in two on the way back.
        std::vector<std::string> lines(rng() % 6);
        for (auto& l : lines) {
            l = RandomBytes(rng, 12);
            for (char& c : l)
                if (c == '\r' || c == '\n') c = 'x';
        }
        TStringList a;
        for (const auto& l : lines) a.Add(l);
        TStringList b;
        b.SetText(a.Text());
        ASSERT_EQ(b.Lines(), lines) << "start value " << StartValue << ", iteration " << iter;
    }
}

TEST(RoundTrip, NumbersSurviveDotTextAndBack) {
    std::mt19937_64 rng(StartValue);
    // Mantissas in [-10, 10) scaled by 10^-12 to 10^14 give magnitudes up to about 1e15. The
    // mantissa is a double, so v carries only double precision even though it is long double.
    std::uniform_real_distribution<double> mant(-10, 10);
    std::uniform_int_distribution<int> exp(-12, 14);
    for (int iter = 0; iter < 5000; ++iter) {
        const long double v = static_cast<long double>(mant(rng)) * std::pow(10.0L, exp(rng));
        const std::string text = FloatToStrDot(v);
        const long double back = StrToFloatDot(text);
        // The dot text must come back within a relative error of 1e-14.
        ASSERT_LE(std::fabs(back - v), std::fabs(v) * 1e-14L)
            << "start value " << StartValue << ", iteration " << iter << ", text " << text;
        const std::string fixed = FormatFloat("0.000000", v, DotFormatSettings);
        // Six decimals allow half a unit in the sixth place, 5e-7, plus a tiny relative slack.
        // Example: 1.23456789 becomes 1.234568, an error of about 1.1e-7.
        ASSERT_LE(std::fabs(StrToFloatDot(fixed) - v), 5.0000001e-7L + std::fabs(v) * 1e-17L)
            << "start value " << StartValue << ", iteration " << iter << ", text " << fixed;
    }
}

// Random bytes into every decoder: no crash, no hang, sane results.
TEST(HostileInput, DecodersTakeAnyBytes) {
    std::mt19937 rng(StartValue);
    for (int iter = 0; iter < 3000; ++iter) {
        const std::string s =
            RandomBytes(rng, 64, iter % 2 ? std::string() : "0123456789.,\"eE+- \r\n=;");
        SCOPED_TRACE("start value " + std::to_string(StartValue) + ", iteration " +
                     std::to_string(iter));
        TStringList l;
        l.SetText(s);
        // Looks up each line's own name so that Names and Values run on every parsed line; the
        // results are discarded.
        for (int i = 0; i < l.Count(); ++i) (void)l.Values(l.Names(i));
        const TStringArray fields = SplitCsvLine(s);
        size_t total = 0;
        for (const auto& f : fields) total += f.size();
        // Splitting drops separators and quotes but never adds bytes, so the field lengths
        // together cannot exceed the input length.
        ASSERT_LE(total, s.size());
        const long double v = StrToFloatDot(s);
        // Any text, an exponent far out of range included, must decode to a finite number rather
        // than infinity or NaN.
        ASSERT_TRUE(std::isfinite(v));
        (void)UrlEncode(s, iter % 3 == 0);
        const auto matches = RegexMatchAll(s, "([0-9]+)[.,]?([0-9]*)");
        for (const auto& m : matches) ASSERT_GE(m.size(), 1u);
        // EncodeServiceTime may reject the text with EConvertError; only that exception is
        // tolerated, and any other one fails the test.
        try {
            (void)EncodeServiceTime(s, "1", "2000", "1", "1", "1", "PM");
        } catch (const EConvertError&) {
        }
    }
}

}  // namespace
