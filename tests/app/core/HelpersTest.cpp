/*
 * Checks the core's text and number helpers against fixed inputs: dot-decimal parsing and
 * printing, pattern formatting, URL encoding, twelve-hour service times, splitting and joining,
 * CSV fields, regex groups, key filters and sound playback. Each test compares results with
 * literal expected strings or values. The locale test and the sound test build files in a
 * temporary folder named with the process id and remove it afterwards. The locale test changes the
 * process-wide C locale and LOCPATH, so before it returns it puts LOCPATH back and sets the "C"
 * locale, and later tests do not run under a comma locale.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/core/CommonFunctions.h"
#include "app/core/FloatFormat.h"
#include "app/core/Variables.h"

using namespace app;
using namespace std::string_literals;

namespace {

// ---- numbers ------------------------------------------------------------

struct TFloatCase {
    // The input handed to StrToFloatDot; Value is compared with EXPECT_EQ, so the parse must give
    // exactly the same long double as the literal.
    const char* Text;
    long double Value;
};

// Accepted forms include an optional sign, surrounding spaces, a missing integer or fraction part
// and an exponent; every rejected form (comma decimal, inner space, bare exponent, "1e99999"
// overflow, hex, nan, inf) gives 0 rather than an error.
TEST(StrToFloatDot, ReadsDotNumbersAndGivesZeroOnAnythingElse) {
    const TFloatCase cases[] = {
        {"1234.56", 1234.56L},
        {"  435.10 ", 435.10L},
        {"-0.5", -0.5L},
        {"+2", 2},
        {".25", 0.25L},
        {"7.", 7},
        {"1e3", 1000},
        {"1.5E-2", 0.015L},
        {"", 0},
        {" ", 0},
        {"1,5", 0},
        {"1 234.5", 0},
        {"abc", 0},
        {"1.2.3", 0},
        {"1e", 0},
        {"--1", 0},
        {".", 0},
        {"1e99999", 0},
        {"0x10", 0},
        {"nan", 0},
        {"inf", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StrToFloatDot(c.Text), c.Value) << "text '" << c.Text << "'";
    // The s suffix keeps the NUL inside a three-byte std::string, so the helper must look at the
    // whole string and reject it instead of stopping at the NUL as a C string would.
    EXPECT_EQ(StrToFloatDot("12\0"s), 0);  // a NUL byte is not a number
}

// The expected texts show at most 15 significant digits and an uppercase E exponent with no plus
// sign or padding; 0.00001 switches to exponent form while 0.0001 does not, and 1234567890123456
// has 16 digits, so it becomes 1.23456789012346E15.
TEST(FloatToStrDot, GeneralFormWithFifteenDigits) {
    const struct {
        long double Value;
        const char* Text;
    } cases[] = {
        {0, "0"},
        {1, "1"},
        {-2.5L, "-2.5"},
        {0.1L, "0.1"},
        {1234.56L, "1234.56"},
        {1.0L / 3, "0.333333333333333"},
        {2.0L / 3, "0.666666666666667"},
        {0.00001L, "1E-5"},
        {0.0001L, "0.0001"},
        {123456789012345.0L, "123456789012345"},
        {1234567890123456.0L, "1.23456789012346E15"},
        {1e20L, "1E20"},
        {31.1034768L, "31.1034768"},
    };
    for (const auto& c : cases) EXPECT_EQ(FloatToStrDot(c.Value), c.Text);
    // NaN and the infinities print as uppercase words, and negative infinity keeps its sign.
    EXPECT_EQ(FloatToStrDot(NAN), "NAN");
    EXPECT_EQ(FloatToStrDot(-INFINITY), "-INF");
}

// In these patterns 0 forces a digit, # shows a digit only when needed, a comma turns on thousands
// grouping, quoted text is copied, semicolons separate the positive, negative and zero sections,
// and E+ or E- selects exponent form; the expected texts require 1.005 to round up to 1.01.
TEST(FormatFloat, PatternsOfTheProgram) {
    const struct {
        const char* Format;
        long double Value;
        const char* Text;
    } cases[] = {
        {"0.00", 0, "0.00"},
        {"0.00", 1234.5L, "1234.50"},
        {"0.00", 0.125L, "0.13"},  // half away from zero
        {"0.00", -0.125L, "-0.13"},
        {"0.00", 1.005L, "1.01"},
        {"0.00", 0.004L, "0.00"},
        {"0.00", -0.004L, "0.00"},  // no negative zero
        {"0.00", 0.005L, "0.01"},
        {"0.00", 9.999L, "10.00"},
        {"0.0000", 31.1034768L, "31.1035"},
        {"0.000000", 1.0L / 3, "0.333333"},
        {"0.000000", 12345678.5L, "12345678.500000"},
        {"#,##0.00", 1234567.891L, "1,234,567.89"},
        {"#,##0.00", 12.3L, "12.30"},
        {"#,##0.00", -1234.5L, "-1,234.50"},
        {"0.##", 1, "1"},
        {"0.##", 1.5L, "1.5"},
        {"#.##", 0.5L, ".5"},
        {".00", 12.5L, "12.50"},
        {"000", 7, "007"},
        {"0", 2.5L, "3"},
        {"0.00 \"oz\"", 2, "2.00 oz"},
        {"0.00;(0.00)", -3, "(3.00)"},
        {"0.00;(0.00);\"zero\"", 0, "zero"},
        {"0.00E+00", 12345, "1.23E+04"},
        {"0.0E-0", 0.00012L, "1.2E-4"},
        {"", 0.5L, "0.5"},
    };
    // DotFormatSettings fixes the separators, so the expected texts hold whatever locale the
    // process runs under.
    for (const auto& c : cases)
        EXPECT_EQ(FormatFloat(c.Format, c.Value, DotFormatSettings), c.Text)
            << "format '" << c.Format << "' value " << static_cast<double>(c.Value);
}

// The round trip divides by the gram unit's first price and multiplies by 31.1034768, so the
// unit's own four-decimal Format gives back 123.4567 only if that price and this factor agree
// closely enough.
TEST(FormatFloat, WeightsRoundTripThroughTheGramUnit) {
    // Grams divided by the "price" of the gram unit and multiplied back.
    const long double grams = 123.4567L;
    const long double ounces = grams / Currencies[23].Price[0];
    EXPECT_EQ(FormatFloat(Currencies[23].Format, ounces * 31.1034768L, DotFormatSettings),
              "123.4567");
}

// Builds a locale whose decimal separator is a comma and checks that the
// number helpers ignore it. Needs the system's locale sources (localedef).
TEST(DecimalDot, HoldsUnderACommaLocale) {
    namespace fs = std::filesystem;
    // The process id in the folder name keeps two test runs at once from sharing one locale
    // folder.
    const fs::path dir =
        fs::temp_directory_path() / ("maravel-locale-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string cmd =
        "localedef -i de_DE -f UTF-8 " + (dir / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
    // localedef's output is silenced; a non-zero return means the locale was not built, and that
    // leads to a skip below, not a failure.
    const int rc = std::system(cmd.c_str());
    // LOCPATH is copied into a string because setenv may invalidate the pointer getenv returned.
    const char* oldLocpath = std::getenv("LOCPATH");
    const std::string savedLocpath = oldLocpath ? oldLocpath : "";
    ::setenv("LOCPATH", dir.c_str(), 1);
    const char* set = rc == 0 ? std::setlocale(LC_ALL, "de_DE.UTF-8") : nullptr;
    // GTEST_SKIP returns from the test body, so LOCPATH and the folder must be put back before it;
    // cleanup written later would not run.
    if (!set) {
        oldLocpath ? ::setenv("LOCPATH", savedLocpath.c_str(), 1) : ::unsetenv("LOCPATH");
        fs::remove_all(dir);
        GTEST_SKIP() << "no comma locale could be built (package 'locales' missing)";
    }
    // If the built locale does not really use a comma, the checks below would prove nothing, so
    // the test stops here.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    EXPECT_EQ(StrToFloatDot("1234.56"), 1234.56L);
    // A comma number still gives 0 under the comma locale, which shows that parsing ignores the
    // locale.
    EXPECT_EQ(StrToFloatDot("1234,56"), 0);
    EXPECT_EQ(FloatToStrDot(2.5L), "2.5");
    EXPECT_EQ(FormatFloat("#,##0.00", 1234.5L, DotFormatSettings), "1,234.50");
    EXPECT_EQ(FormatFloat("0.000000", 0.1L, DotFormatSettings), "0.100000");
    // Sets the C locale so tests that run after this one in the process see dot decimals again.
    std::setlocale(LC_ALL, "C");
    oldLocpath ? ::setenv("LOCPATH", savedLocpath.c_str(), 1) : ::unsetenv("LOCPATH");
    fs::remove_all(dir);
}

// ---- URL encoding ---------------------------------------------------------

TEST(UrlEncode, ReservedAndEightBitBytes) {
    // With the second argument true a space becomes '+', with false it becomes %20; bytes above
    // 0x7F are written as uppercase hex.
    EXPECT_EQ(UrlEncode("a b&c=\xE9", true), "a+b%26c%3D%E9");
    EXPECT_EQ(UrlEncode("a b&c=\xE9", false), "a%20b%26c%3D%E9");
    EXPECT_EQ(UrlEncode("", true), "");
    EXPECT_EQ(UrlEncode("AZaz09-._", true), "AZaz09-._");
    // '~' and '*' are encoded too; the only bytes expected to pass unchanged are letters, digits,
    // '-', '.' and '_'.
    EXPECT_EQ(UrlEncode("~*/+%", true), "%7E%2A%2F%2B%25");
    EXPECT_EQ(UrlEncode("\x00\x7F\x80\xFF"s, false), "%00%7F%80%FF");
    // Every byte either stays or becomes exactly one %XX.
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    const std::string enc = UrlEncode(all, false);
    // The 26 uppercase letters, 26 lowercase letters, 10 digits and '-', '.', '_' make 65
    // unchanged bytes; the other 191 take three characters each, so 65 + 573 = 638.
    EXPECT_EQ(enc.size(), 65u + 3u * (256u - 65u));
    // The wiping form appends exactly the same text.
    for (bool plus : {false, true}) {
        // UrlEncodeTo appends to the existing "PassPhrase=" prefix, so the result must be the
        // prefix followed by exactly the plain encoding, for both space forms.
        platform::TSecureBytes secret("PassPhrase=");
        UrlEncodeTo(secret, all, plus);
        EXPECT_EQ(secret.view(), "PassPhrase=" + UrlEncode(all, plus)) << plus;
    }
}

// ---- service times ------------------------------------------------------

TEST(EncodeServiceTime, TwelveHourClock) {
    const struct {
        const char *Hour, *AmPm;
        int64_t Expected;
    } cases[] = {
        {"11", "PM", 1136073599},  // 2005-12-31 23:59:59
        {"12", "PM", 1136033999},  // noon: 12:59:59
        {"12", "AM", 1135990799},  // midnight: 00:59:59
        {"1", "AM", 1135994399},
        {"1", "PM", 1136037599},
        {"11", "", 1136030399},  // no AM/PM: as written
        {"23", "", 1136073599},
        {"12", "pm", 1136033999},  // only "PM" exactly counts; 12 stays 12
    };
    // Every case is 31 December 2005 at hh:59:59, so only the hour and the marker move the result;
    // 12 PM and 12 AM land on 12:59:59 and 00:59:59.
    for (const auto& c : cases)
        EXPECT_EQ(EncodeServiceTime("12", "31", "2005", c.Hour, "59", "59", c.AmPm), c.Expected)
            << c.Hour << " " << c.AmPm;
    // The epoch start gives 0 and a 1960 date gives a negative value, so dates before 1970 are
    // accepted, as is 29 February of the leap year 2004.
    EXPECT_EQ(EncodeServiceTime("1", "1", "1970", "0", "0", "0", ""), 0);
    EXPECT_EQ(EncodeServiceTime("2", "29", "2004", "00", "00", "00", ""), 1078012800);
    EXPECT_EQ(EncodeServiceTime("1", "1", "1960", "0", "0", "0", ""), -315619200);
}

// Each row has exactly one bad part: a letter, an empty day, month 13, 30 or 29 February in 2005,
// hour 24, minute 60, a fractional second, year 0 and a year too large.
TEST(EncodeServiceTime, BadPartsFailWithConversionError) {
    const char* const bad[][6] = {
        {"x", "1", "2005", "1", "0", "0"},  {"1", "", "2005", "1", "0", "0"},
        {"13", "1", "2005", "1", "0", "0"}, {"2", "30", "2005", "1", "0", "0"},
        {"2", "29", "2005", "1", "0", "0"}, {"1", "1", "2005", "24", "0", "0"},
        {"1", "1", "2005", "1", "60", "0"}, {"1", "1", "2005", "1", "0", "1.5"},
        {"1", "1", "0", "1", "0", "0"},     {"1", "1", "99999999999", "1", "0", "0"},
    };
    for (const auto& b : bad)
        EXPECT_THROW(EncodeServiceTime(b[0], b[1], b[2], b[3], b[4], b[5], ""), EConvertError)
            << b[0] << "/" << b[1] << "/" << b[2] << " " << b[3] << ":" << b[4] << ":" << b[5];
}

// ---- splitting and joining ------------------------------------------------

TEST(TextHelpers, SplitJoinReplaceCountUnquote) {
    // A trailing delimiter yields a trailing empty field, empty text yields one empty field, and
    // an empty delimiter leaves the text whole.
    EXPECT_EQ(SplitString(",", "a,b,"), (TStringArray{"a", "b", ""}));
    EXPECT_EQ(SplitString(",", ""), (TStringArray{""}));
    EXPECT_EQ(SplitString("", "a,b"), (TStringArray{"a,b"}));
    // The delimiter is matched from the left without overlap, so ":::" gives a split at its first
    // two colons and leaves ":c".
    EXPECT_EQ(SplitString("::", "a::b:::c"), (TStringArray{"a", "b", ":c"}));
    EXPECT_EQ(JoinStrings(", ", {"a", "b", "c"}), "a, b, c");
    EXPECT_EQ(JoinStrings(",", {}), "");
    // Splitting and joining with the same delimiter gives back every text, empty fields included.
    for (const std::string s : {"", "a", "a,,b,", ",x,"})
        EXPECT_EQ(JoinStrings(",", SplitString(",", s)), s);
    // The order is pattern, replacement, text; the scan runs left to right without overlap, so
    // "aaaaa" becomes "bb" plus the left-over "a".
    EXPECT_EQ(ReplaceAll("aa", "b", "aaaaa"), "bba");
    EXPECT_EQ(ReplaceAll("", "x", "abc"), "abc");
    // Matching is case-sensitive: only the 'A' is replaced.
    EXPECT_EQ(ReplaceAll("A", "x", "aA"), "ax");
    // Replaced text is not searched again, so a replacement that contains the pattern does not
    // repeat.
    EXPECT_EQ(ReplaceAll("ab", "abab", "ab-ab"), "abab-abab");
    EXPECT_EQ(CountChar('"', "a\"b\"\""), 3);
    // A lone quote character is returned as it is, a bare pair gives empty, and doubled quotes
    // inside collapse to one, with or without outer quotes.
    EXPECT_EQ(Unquote('"', "\""), "\"");
    EXPECT_EQ(Unquote('"', "\"\""), "");
    EXPECT_EQ(Unquote('"', "\"say \"\"hi\"\"\""), "say \"hi\"");
    EXPECT_EQ(Unquote('"', "a\"\"b"), "a\"b");
}

TEST(SplitCsvLine, QuotedFieldsCommasAndDoubledQuotes) {
    const struct {
        const char* Line;
        TStringArray Fields;
    } cases[] = {
        {"a,\"b,c\",d", {"a", "b,c", "d"}},
        {"\"he said \"\"hi\"\"\",x", {"he said \"hi\"", "x"}},
        {"a,b,", {"a", "b", ""}},
        {"", {""}},
        {"\"\"", {""}},
        {"a,\"b,c", {"a"}},  // an unclosed field is dropped
        {"\"a,,b\",,\"\"", {"a,,b", "", ""}},
        {"1/2/2005 10:00,Payment,\"Memo, with \"\"quotes\"\", and commas\",5.5",
         {"1/2/2005 10:00", "Payment", "Memo, with \"quotes\", and commas", "5.5"}},
    };
    // A comma inside quotes stays in the field, doubled quotes become one, and an unclosed quoted
    // field is dropped together with the rest of the line.
    for (const auto& c : cases) EXPECT_EQ(SplitCsvLine(c.Line), c.Fields) << c.Line;
}

// An opening quote followed by 200000 commas is one unclosed field, so nothing is returned; adding
// the closing quote turns it into exactly one field.
TEST(SplitCsvLine, LongOpenFieldStaysLinear) {
    // One quote followed by many commas: every piece joins one open field.
    std::string line = "\"" + std::string(200000, ',');
    EXPECT_TRUE(SplitCsvLine(line).empty());
    line += "\"";
    ASSERT_EQ(SplitCsvLine(line).size(), 1u);
}

// ---- matching -------------------------------------------------------------

TEST(RegexMatchAll, EveryMatchWithItsGroups) {
    const std::string page = "<p>Account 123 (x)</p><p>Account 4567 (Jane Doe)</p>";
    EXPECT_EQ(RegexMatchAll(page, "Account ([0-9]+) \\(([^)]*)\\)"),
              (std::vector<TStringArray>{{"123", "x"}, {"4567", "Jane Doe"}}));
    // Each match gives one array with only its capture groups, not the whole match; a pattern that
    // never matches gives an empty result.
    EXPECT_TRUE(RegexMatchAll(page, "Nothing ([0-9]+)").empty());
    // Trailing groups that did not take part shorten the array.
    EXPECT_EQ(RegexMatchAll("a1 b", "([a-z])([0-9])?"),
              (std::vector<TStringArray>{{"a", "1"}, {"b"}}));
    // A group that did not take part before one that did is empty.
    EXPECT_EQ(RegexMatchAll("y", "(x)?(y)"), (std::vector<TStringArray>{{"", "y"}}));
    // Empty matches are not matches; the search goes on after them.
    EXPECT_EQ(RegexMatchAll("ab", "(x*)"), (std::vector<TStringArray>{}));
    // The empty matches before and after "aaa" are skipped, so only the run itself is returned.
    EXPECT_EQ(RegexMatchAll("baaa", "(a*)"), (std::vector<TStringArray>{{"aaa"}}));
    // A malformed pattern throws platform::Exception instead of returning an empty result.
    EXPECT_THROW(RegexMatchAll("x", "(x"), platform::Exception);
}

TEST(RegexMatchAll, ReadsARatesAnswer) {
    const std::string answer = "12/31/2005 11:59:59 PM,513.00, 8.83,966.00,254.00\n";
    const auto m = RegexMatchAll(answer, RatesPattern());
    ASSERT_EQ(m.size(), 1u);
    // Groups 0 to 5 hold month, day, year, hour, minute and second, group 6 the AM/PM marker and
    // groups 7 to 10 the four prices, which gives 11.
    ASSERT_EQ(m[0].size(), 11u);
    EXPECT_EQ(m[0][6], "PM");
    // The group keeps the leading space of " 8.83"; StrToFloatDot accepts it because it skips
    // surrounding spaces.
    EXPECT_EQ(m[0][8], " 8.83");
    EXPECT_EQ(StrToFloatDot(m[0][8]), 8.83L);
    EXPECT_EQ(EncodeServiceTime(m[0][0], m[0][1], m[0][2], m[0][3], m[0][4], m[0][5], m[0][6]),
              1136073599);
    // The history time pattern captures month, day, year, hour and minute, with no seconds and no
    // marker.
    EXPECT_EQ(RegexMatchAll("3/4/2006 17:05,x", HistoryTimePattern()),
              (std::vector<TStringArray>{{"3", "4", "2006", "17", "05"}}));
}

// ---- key filters ----------------------------------------------------------

TEST(KeyFilters, DigitsControlKeysAndDecimalPoint) {
    // Digits pass unchanged through both filters.
    for (char k = '0'; k <= '9'; ++k) {
        EXPECT_EQ(FilterAccountKey(k), k);
        EXPECT_EQ(FilterAmountKey(k), k);
    }
    // These five control codes also pass unchanged through both filters.
    for (char k : {3, 8, 22, 24, 26}) {
        EXPECT_EQ(FilterAccountKey(k), k);
        EXPECT_EQ(FilterAmountKey(k), k);
    }
    // The amount filter turns a comma into a dot, so either key enters the decimal point; the
    // account filter rejects both.
    EXPECT_EQ(FilterAmountKey(','), '.');
    EXPECT_EQ(FilterAmountKey('.'), '.');
    // A return of 0 means the key is dropped.
    for (char k : {'-', 'a', ' ', '+', '\r', '\x7f', static_cast<char>(0xB2), ',', '.'})
        EXPECT_EQ(FilterAccountKey(k), 0) << int(k);
    for (char k : {'-', 'e', ' ', '\r', static_cast<char>(0xB2)})
        EXPECT_EQ(FilterAmountKey(k), 0) << int(k);
}

TEST(PlaySoundFile, PlaysOnlyExistingFiles) {
    namespace fs = std::filesystem;
    std::vector<std::string> played;
    // The recorder replaces real playback so the test sees each path that reaches the player; it
    // is removed with nullptr before the check.
    SetSoundPlayer([&](const std::string& f) { played.push_back(f); });
    const fs::path dir =
        fs::temp_directory_path() / ("maravel-sound-" + std::to_string(::getpid()));
    fs::create_directories(dir / "sounds");
    { std::ofstream((dir / "sounds" / "ding.wav").string()) << "RIFF"; }
    PlaySoundFile((dir / "sounds" / "missing.wav").string());
    // The stored backslash counts as a separator, so the recorded path is the '/' form built with
    // the path operators.
    PlaySoundFile(dir.string() + "/sounds\\ding.wav");  // a stored '\' is a separator
    SetSoundPlayer(nullptr);
    fs::remove_all(dir);
    // The missing file causes no call at all, so exactly one path is recorded.
    EXPECT_EQ(played, (std::vector<std::string>{(dir / "sounds" / "ding.wav").string()}));
}

}  // namespace
