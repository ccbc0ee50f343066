// The history export: the request's query, the reader, the cache, the
// filter tree, the list cells and the tab-separated export file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <iomanip>
#include <limits>
#include <random>
#include <string>

#include "HistoryTestSupport.h"
#include <optional>
#include "app/core/CommonFunctions.h"
#include "app/core/Constants.h"
#include "app/core/FloatFormat.h"
#include "app/core/Functions.h"
#include "app/core/HistoryFunctions.h"
#include "app/core/Variables.h"
#include "platform/Clock.h"
#include "platform/Files.h"

using namespace app;
using namespace std::string_literals;

namespace {

// ---- the request ------------------------------------------------------------

TAccount Demo() { return TAccount{"1234567", "gold and silver", "John Doe"}; }

// Expected is only the suffix that follows the shared head of account and dates.
struct TQueryCase {
    const char* Name;
    THistoryQuery Query;
    std::string Expected;  // after the account and the dates
};

// Fixed dates make the head's date fields known: zero-padded two-digit month and day, and a
// four-digit year.
THistoryQuery Dated(THistoryQuery q) {
    q.FromDate = platform::EncodeDate(2005, 1, 2);
    q.ToDate = platform::EncodeDate(2006, 11, 30);
    return q;
}

// Covers each filter alone and then all together, in the order they must appear. The order is
// types, batch, counterparty, payment id, metal, descending, sort.
TEST(HistoryRequest, QueryCarriesEveryFilterInItsOrder) {
    const std::string head =
        "AccountID=1234567&PassPhrase=gold+and+silver&startmonth=01&startday=02&startyear=2005"
        "&endmonth=11&endday=30&endyear=2006";
    THistoryQuery all;
    all.Types.fill(true);
    THistoryQuery some;
    // Only types 1 and 6 are set, so only paymentsreceived and fees are sent.
    some.Types[1] = some.Types[6] = true;
    THistoryQuery filters;
    // The filters contain a space, '&' and '/'. They must arrive as '+', %26 and %2F, or '&' would
    // split the query.
    filters.Batch = "48 210&001";
    filters.Account = "2345678";
    filters.PaymentID = "INV-17/a";
    THistoryQuery metalAny;
    metalAny.MetalIndex = 0;
    THistoryQuery silver;
    silver.MetalIndex = 2;
    THistoryQuery sorted;
    sorted.Descending = true;
    sorted.SortIndex = 6;
    THistoryQuery badSort;
    badSort.SortIndex = 8;
    // Starts from the text filters, then adds every type, metal 4, descending and sort 0.
    THistoryQuery everything = filters;
    everything.Types = all.Types;
    everything.MetalIndex = 4;
    everything.Descending = true;
    everything.SortIndex = 0;
    const TQueryCase cases[] = {
        {"nothing chosen", Dated({}), ""},
        {"all types",
         Dated(all),
         "&paymentsmade=1&paymentsreceived=1&inexchanges=1&outexchanges=1&bailments=1"
         "&redemptions=1&fees=1&incentives=1"},
        {"some types", Dated(some), "&paymentsreceived=1&fees=1"},
        {"text filters encoded", Dated(filters),
         "&batchfilter=48+210%26001&counterfilter=2345678&paymentidfilter=INV-17%2Fa"},
        {"empty metal entry sends nothing", Dated(metalAny), ""},
        {"metal by index", Dated(silver), "&metalfilter=2"},
        {"descending and sort", Dated(sorted), "&desc=1&oldsort=dollaramt"},
        {"sort index out of range", Dated(badSort), ""},
        {"everything", Dated(everything),
         "&paymentsmade=1&paymentsreceived=1&inexchanges=1&outexchanges=1&bailments=1"
         "&redemptions=1&fees=1&incentives=1&batchfilter=48+210%26001&counterfilter=2345678"
         "&paymentidfilter=INV-17%2Fa&metalfilter=4&desc=1&oldsort=tstamp"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HistoryQueryText(Demo(), c.Query), head + c.Expected) << c.Name;
}

// A history request is kind 3 with a single GET. There is one URL on ServiceHost with the query
// appended, and one empty post body. It carries three log texts. The proxy fields are copied only
// once UseProxy is "1".
TEST(HistoryRequest, IsOneGetOfTheExportWithProxyAndLogTexts) {
    TStringList settings;
    settings.SetValue("ProxyHost", "proxy.example");
    settings.SetValue("ProxyPort", "3128");
    settings.SetValue("ProxyUser", "u");
    settings.SetValue("ProxyPass", "p");
    const THistoryQuery q = Dated({});

    TThreadParams p = BuildHistoryRequest(Demo(), q, settings);
    EXPECT_EQ(p.Kind, 3);
    ASSERT_EQ(p.Urls.size(), 1u);
    EXPECT_EQ(p.Urls[0],
              "https://" + ServiceHost() + "/acct/historycsv.asp?" + HistoryQueryText(Demo(), q).str());
    ASSERT_EQ(p.PostData.size(), 1u);
    EXPECT_EQ(p.PostData[0], "");
    EXPECT_EQ(p.Messages.Start, "Retrieving history.");
    EXPECT_EQ(p.Messages.Done, "History retrieved.");
    EXPECT_EQ(p.Messages.Error, "Error while retrieving history.");
    EXPECT_EQ(p.UserAgent, DefaultThreadParams.UserAgent);
    EXPECT_EQ(p.Proxy.Host, "") << "proxy settings count only with UseProxy";

    settings.SetValue("UseProxy", "1");
    p = BuildHistoryRequest(Demo(), q, settings);
    EXPECT_EQ(p.Proxy.Host, "proxy.example");
    EXPECT_EQ(p.Proxy.Port, "3128");
    EXPECT_EQ(p.Proxy.User, "u");
    EXPECT_EQ(p.Proxy.Pass, "p");
}

// ---- reading the export -----------------------------------------------------

const std::string Header =
    "TIME,TRANS_TYPE,BATCH,E_METAL,WEIGHT,TO_FROM_NUMBER,TO_FROM_NAME,ENTERED_AMOUNT,"
    "ENTERED_CURRENCY,RATE,MEMO,PAYEE_NAME,PAYEE_ADDRESS,REDEMPTION_INFO,MERCHANT_REF_NUMBER";

// Row one's memo is quoted because it holds a comma. Row two has an empty counterparty and OZ as
// its currency. Row three's memo contains doubled quotes.
const std::string ThreeRows = Header +
                              "\r\n"
                              "12/31/2005 23:59,Spend,48210001,Silver,3.000000,2345678,Jane Roe,"
                              "93.00,USD,31.00,\"Lunch, with tip\",,,,\r\n"
                              "1/2/2006 08:05,Fee,48210001,Silver,0.001500,,,0.001500,OZ,31.00,"
                              "Spend fee,,,,\r\n"
                              "1/3/2006 10:00,Receive,48210009,Gold,0.100000,2345678,Jane Roe,"
                              "265.00,USD,2650.00,\"Said \"\"hi\"\"\",,,,INV-17\r\n";

TEST(HistoryReader, ReadsEveryColumnAndUnquotesFields) {
    THistory rows;
    // A well-formed answer is marked as an export with no skipped lines.
    const THistoryParseStats s = ReadHistoryRows(ThreeRows, rows);
    EXPECT_TRUE(s.IsExport);
    EXPECT_EQ(s.Skipped, 0u);
    ASSERT_EQ(rows.size(), 3u);
    const THistoryItem& a = rows[0];
    EXPECT_EQ(a.Time, 1136073540);  // 2005-12-31 23:59:00 UTC
    EXPECT_EQ(a.TRANS_TYPE, "Spend");
    EXPECT_EQ(a.BATCH, "48210001");
    EXPECT_EQ(a.E_METAL, "Silver");
    EXPECT_EQ(a.WEIGHT, 3.0L);
    EXPECT_EQ(a.TO_FROM_NUMBER, "2345678");
    EXPECT_EQ(a.TO_FROM_NAME, "Jane Roe");
    EXPECT_EQ(a.ENTERED_AMOUNT, 93.0L);
    EXPECT_EQ(a.ENTERED_CURRENCY, "USD");
    EXPECT_EQ(a.RATE, 31.0L);
    EXPECT_EQ(a.MEMO, "Lunch, with tip");
    EXPECT_EQ(a.MERCHANT_REF_NUMBER, "");
    // "0.001500" reads as 0.0015, and an empty counterparty stays empty.
    EXPECT_EQ(rows[1].ENTERED_AMOUNT, 0.0015L);
    EXPECT_EQ(rows[1].TO_FROM_NUMBER, "");
    EXPECT_EQ(rows[2].MEMO, "Said \"hi\"");
    EXPECT_EQ(rows[2].MERCHANT_REF_NUMBER, "INV-17");
}

// A bare LF must end lines just as CRLF does, giving the same rows.
TEST(HistoryReader, LineFeedEndsALineAsWellAsCrLf) {
    THistory crlf, lf;
    ReadHistoryRows(ThreeRows, crlf);
    const THistoryParseStats s = ReadHistoryRows(ReplaceAll("\r\n", "\n", ThreeRows), lf);
    EXPECT_TRUE(s.IsExport);
    ASSERT_EQ(lf.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(SameRow(lf[i], crlf[i])) << i;
}

TEST(HistoryReader, AnswerWithoutTheHeaderIsNotTheExport) {
    // Not exports: an empty answer, an HTML page, a note before the header, and a header cut down
    // to three columns.
    const char* const answers[] = {
        "",
        "<html><body>Access denied</body></html>\r\n",
        "Please log in\r\n12/31/2005 23:59,Spend,1,Gold,1,,,1,USD,1,,,,,\r\n",
        "TIME,TRANS_TYPE,BATCH\r\n",
    };
    for (const char* a : answers) {
        // rows starts with one row, so the expectation also shows that a non-export answer empties
        // rows.
        THistory rows{THistoryItem{}};
        const THistoryParseStats s = ReadHistoryRows(a, rows);
        EXPECT_FALSE(s.IsExport) << a;
        EXPECT_TRUE(rows.empty()) << a;
    }
    THistory rows;
    // A header alone is an export with no rows, which tells "no transactions" apart from a failed
    // page.
    EXPECT_TRUE(ReadHistoryRows(Header + "\r\n", rows).IsExport) << "an empty export is an export";
    EXPECT_TRUE(rows.empty());
}

TEST(HistoryReader, MalformedLinesAreSkippedAndCountedWithoutEndingTheAnswer) {
    // good has the full fifteen fields. Each bad line sits between two good ones.
    const std::string good = "1/3/2006 10:00,Receive,1,Gold,0.1,2,N,265.00,USD,2650.00,,,,,";
    const struct {
        const char* Name;
        std::string Line;
    } bad[] = {
        {"fourteen fields", "1/3/2006 10:00,Receive,1,Gold,0.1,2,N,265.00,USD,2650.00,,,,"},
        {"sixteen fields", good + ","},
        {"a note", "Totals follow"},
        {"impossible day", "2/30/2006 10:00,Receive,1,Gold,0.1,2,N,265.00,USD,2650.00,,,,,"},
        {"month 13", "13/1/2006 10:00,Receive,1,Gold,0.1,2,N,265.00,USD,2650.00,,,,,"},
        {"hour 24", "1/3/2006 24:00,Receive,1,Gold,0.1,2,N,265.00,USD,2650.00,,,,,"},
        {"minute 60", "1/3/2006 10:60,Receive,1,Gold,0.1,2,N,265.00,USD,2650.00,,,,,"},
        {"year 0", "1/3/0 10:00,Receive,1,Gold,0.1,2,N,265.00,USD,2650.00,,,,,"},
        {"number too large", "1/3/99999999999 10:00,Receive,1,Gold,0.1,2,N,1,USD,1,,,,,"},
        {"no time at all", "yesterday,Receive,1,Gold,0.1,2,N,265.00,USD,2650.00,,,,,"},
        {"weight not a number", "1/3/2006 10:00,Receive,1,Gold,abc,2,N,265.00,USD,2650.00,,,,,"},
        {"amount with a comma", "1/3/2006 10:00,Receive,1,Gold,0.1,2,N,\"265,00\",USD,2650,,,,,"},
        {"rate not a number", "1/3/2006 10:00,Receive,1,Gold,0.1,2,N,265.00,USD,n/a,,,,,"},
        {"quote left open", "1/3/2006 10:00,Receive,1,Gold,0.1,2,N,265.00,USD,2650.00,\"x,,,,"},
    };
    // One bad line must be counted as skipped and dropped, while both good lines around it are
    // still read and the answer stays an export.
    for (const auto& b : bad) {
        THistory rows;
        const THistoryParseStats s =
            ReadHistoryRows(Header + "\r\n" + good + "\r\n" + b.Line + "\r\n" + good + "\r\n", rows);
        EXPECT_TRUE(s.IsExport) << b.Name;
        EXPECT_EQ(s.Skipped, 1u) << b.Name;
        EXPECT_EQ(rows.size(), 2u) << b.Name;
    }
}

// 200000 empty lines after the header must reserve no rows. After three real rows, blank lines and
// a three-field line, capacity stays at most 3.
TEST(HistoryReader, RowsAreAllocatedOnlyForLinesThatCanBeRows) {
    THistory rows;
    const std::string lines(200000, '\n');
    ReadHistoryRows(Header + "\r\n" + lines, rows);
    EXPECT_EQ(rows.capacity(), 0u) << "empty lines take no room";
    THistory three;
    ReadHistoryRows(ThreeRows + lines + "a,b,c\r\n", three);
    EXPECT_EQ(three.size(), 3u);
    EXPECT_LE(three.capacity(), 3u);
}

// Zero spelled in several ways must read as 0 and not be skipped. These include negative zero,
// padding, empty, an exponent and quotes, whereas the "abc" weight above is skipped.
TEST(HistoryReader, ZeroAndEmptyNumbersAreNumbers) {
    const char* const numbers[] = {"0", "0.000000", "-0", " 0.0 ", "", "0e5", "\"0.00\""};
    for (const char* n : numbers) {
        THistory rows;
        const std::string line =
            "1/3/2006 10:00,Fee,1,Gold,"s + n + ",,,0,OZ,0,,,,," + "\r\n";
        const THistoryParseStats s = ReadHistoryRows(Header + "\r\n" + line, rows);
        EXPECT_EQ(s.Skipped, 0u) << n;
        ASSERT_EQ(rows.size(), 1u) << n;
        EXPECT_EQ(rows[0].WEIGHT, 0.0L) << n;
    }
}

TEST(HistoryReader, ParseHistoryFillsOnlineHistoryAndFailsOnOtherPages) {
    // The trailing two-field line is counted in HistorySkippedRows. An HTML page returns false and
    // empties OnlineHistory.
    ASSERT_TRUE(ParseHistory(ThreeRows + "1/1/2006 0:00,x\r\n"));
    EXPECT_EQ(OnlineHistory.size(), 3u);
    EXPECT_EQ(HistorySkippedRows, 1u);
    EXPECT_FALSE(ParseHistory("<html>Access denied</html>"));
    EXPECT_TRUE(OnlineHistory.empty());
}

TEST(HistoryTime, ReadsTheFirstServiceTimeLikeTheTimeEncoder) {
    const struct {
        const char* Text;
        const char *M, *D, *Y, *H, *Mi;
    } cases[] = {
        {"12/31/2005 23:59", "12", "31", "2005", "23", "59"},
        {"1/2/2006 8:05", "1", "2", "2006", "8", "05"},
        {"on 2/29/2004 00:00 and 3/1/2004 1:1", "2", "29", "2004", "00", "00"},
        {"x1/1/1970 0:0", "1", "1", "1970", "0", "0"},
        {"12/31/9999 23:59", "12", "31", "9999", "23", "59"},
        {"007/04/0800 7:30", "007", "04", "0800", "7", "30"},
        {"1/2/3 4:5/6/7/8 9:10", "1", "2", "3", "4", "5"},
        {"99/1/2/2006 10:00", "1", "2", "2006", "10", "00"},
    };
    // ParseHistoryTime must equal EncodeServiceTime applied to the captured texts, with seconds
    // "0". The first match in the text wins. In "99/1/2/2006 10:00" the match starts at 1/2/2006,
    // and leading zeros such as "007" reach the encoder unchanged.
    for (const auto& c : cases)
        EXPECT_EQ(ParseHistoryTime(c.Text), EncodeServiceTime(c.M, c.D, c.Y, c.H, c.Mi, "0", ""))
            << c.Text;
    // No match returns 0: empty text, ISO dashes, missing minutes, or a long digit run.
    EXPECT_EQ(ParseHistoryTime(""), 0);
    EXPECT_EQ(ParseHistoryTime("2006-01-03 10:00"), 0);
    EXPECT_EQ(ParseHistoryTime("1/3/2006 10"), 0);
    EXPECT_EQ(ParseHistoryTime(std::string(100000, '7') + "/"), 0);
    // A match that is not a real time throws EConvertError: a missing leap day, hour 25, or a
    // minute too large to convert.
    EXPECT_THROW(ParseHistoryTime("2/29/2005 10:00"), EConvertError);
    EXPECT_THROW(ParseHistoryTime("1/1/2005 25:00"), EConvertError);
    EXPECT_THROW(ParseHistoryTime("1/1/2005 1:99999999999"), EConvertError);
}

// Random lines read by the reader and by the program's general splitter,
// number reader and time encoder must give the same rows.
TEST(HistoryReader, AgreesWithTheGeneralSplitterOnRandomLines) {
    // A fixed seed makes every run the same line sequence. The failure message prints the seed and
    // iteration to find the line again.
    const uint32_t start = 20261212;
    std::mt19937 rng(start);
    // The pieces mix commas, quotes, doubled quotes, tabs, blanks, numbers, a valid time and an
    // impossible one. Random joins of them reach the splitter's and number reader's edge cases.
    const char* const pieces[] = {"a", "B c", ",", "\"", "\"\"", "12/31/2005 23:59", "1.5",
                                  "-0", "x\ty", "", " ", "07", ".", "e3", "2/30/2005 1:00"};
    // A field joins zero to three pieces. One field in three is wrapped in quotes with its inner
    // quotes doubled.
    auto field = [&] {
        std::string f;
        const int n = static_cast<int>(rng() % 4);
        for (int i = 0; i < n; ++i) f += pieces[rng() % std::size(pieces)];
        if (rng() % 3 == 0) f = "\"" + ReplaceAll("\"", "\"\"", f) + "\"";
        return f;
    };
    for (int iteration = 0; iteration < 3000; ++iteration) {
        std::string line;
        // 13 to 16 fields, and half the lines get a time field in front, so lines have 13 to 17
        // fields. Only 15 can give a row, for example 14 random fields plus the time.
        const int count = 13 + static_cast<int>(rng() % 4);
        for (int i = 0; i < count; ++i) line += (i ? "," : "") + field();
        if (rng() % 2) line = "1/3/2006 10:00," + line;

        THistory rows;
        const THistoryParseStats s = ReadHistoryRows(Header + "\r\n" + line + "\r\n", rows);

        // The reference reading.
        std::optional<THistoryItem> expected;
        // The reference reading accepts a line only if it has 15 fields, the time pattern yields
        // exactly five captures, and the encoder does not throw.
        const TStringArray f = SplitCsvLine(line);
        if (f.size() == 15) {
            THistoryItem r;
            bool ok = true;
            const auto m = RegexMatchAll(f[0], HistoryTimePattern());
            if (m.empty() || m[0].size() != 5) {
                ok = false;
            } else {
                try {
                    r.Time = EncodeServiceTime(m[0][0], m[0][1], m[0][2], m[0][3], m[0][4], "0", "");
                } catch (const EConvertError&) {
                    ok = false;
                }
            }
            // Texts that read as 0 are checked again with every "0" replaced by "1". "0.00"
            // becomes "1.11", a number, so it is a real zero. "abc" stays 0, so the line is
            // rejected. Blank text counts as zero.
            auto number = [&](const std::string& t) {
                const long double v = StrToFloatDot(t);
                const bool blank = t.find_first_not_of(' ') == std::string::npos;
                // A text read as 0 is a zero when the general reader takes
                // it as a number once every "0" is a "1".
                if (v == 0 && !blank && StrToFloatDot(ReplaceAll("0", "1", t)) == 0) ok = false;
                return v;
            };
            r.WEIGHT = number(f[4]);
            r.ENTERED_AMOUNT = number(f[7]);
            r.RATE = number(f[9]);
            r.TRANS_TYPE = f[1], r.BATCH = f[2], r.E_METAL = f[3], r.TO_FROM_NUMBER = f[5];
            r.TO_FROM_NAME = f[6], r.ENTERED_CURRENCY = f[8], r.MEMO = f[10];
            r.PAYEE_NAME = f[11], r.PAYEE_ADDRESS = f[12], r.REDEMPTION_INFO = f[13];
            r.MERCHANT_REF_NUMBER = f[14];
            if (ok) expected = r;
        }
        // Each line gives exactly one row or one skipped line, matching the reference.
        ASSERT_EQ(rows.size(), expected ? 1u : 0u)
            << "start " << start << " iteration " << iteration << " line " << line;
        ASSERT_EQ(s.Skipped, expected ? 0u : 1u) << line;
        if (expected) {
            ASSERT_TRUE(SameRow(rows[0], *expected)) << line;
        }
    }
}

// ---- the cache ----------------------------------------------------------------

THistoryItem Row(int64_t time, const std::string& type, const std::string& batch,
                 long double amount = 1) {
    // Row sets only the key fields and the amount. A different amount shows that the amount takes
    // no part in the key.
    THistoryItem r;
    r.Time = time;
    r.TRANS_TYPE = type;
    r.BATCH = batch;
    r.ENTERED_AMOUNT = amount;
    return r;
}

TEST(HistoryCache, AppendKeepsOneRowPerTransaction) {
    // Merging the same answer twice leaves three rows.
    const THistory answer = {Row(10, "Spend", "1"), Row(10, "Fee", "1"), Row(20, "Receive", "2")};
    THistory cache;
    MergeHistoryCache(cache, answer, true);
    MergeHistoryCache(cache, answer, true);
    ASSERT_EQ(cache.size(), 3u);

    // Same key with another amount is the same transaction; another time,
    // type or batch is a new one.
    MergeHistoryCache(cache,
                      {Row(10, "Spend", "1", 99), Row(11, "Spend", "1"), Row(10, "spend", "1"),
                       Row(10, "Spend", "01")},
                      true);
    ASSERT_EQ(cache.size(), 6u);
    EXPECT_EQ(cache[0].ENTERED_AMOUNT, 1.0L);
    EXPECT_EQ(cache[3].Time, 11);
    EXPECT_EQ(cache[4].TRANS_TYPE, "spend");
    EXPECT_EQ(cache[5].BATCH, "01");
}

TEST(HistoryCache, RepeatsWithinOneAnswerAreAllAppended) {
    // Repeats inside one answer are not collapsed: both Row(5) copies are appended, while the Fee
    // already cached is dropped. 1 + 2 = 3.
    THistory cache = {Row(1, "Fee", "9")};
    MergeHistoryCache(cache, {Row(5, "Spend", "3"), Row(5, "Spend", "3"), Row(1, "Fee", "9")},
                      true);
    EXPECT_EQ(cache.size(), 3u);
}

TEST(HistoryCache, ReplaceModeHoldsTheLastAnswer) {
    THistory cache = {Row(1, "Fee", "9"), Row(2, "Fee", "8")};
    const THistory answer = {Row(5, "Spend", "3")};
    // With append off, the cache becomes exactly the answer.
    MergeHistoryCache(cache, answer, false);
    ASSERT_EQ(cache.size(), 1u);
    EXPECT_TRUE(SameRow(cache[0], answer[0]));
}

TEST(HistoryCache, MergeIntoItselfChangesNothing) {
    THistory cache = {Row(1, "Fee", "9"), Row(2, "Fee", "8")};
    // The cache is passed as both arguments; neither mode may grow or empty it.
    MergeHistoryCache(cache, cache, true);
    EXPECT_EQ(cache.size(), 2u);
    MergeHistoryCache(cache, cache, false);
    EXPECT_EQ(cache.size(), 2u);
}

class HistoryProcessing : public ::testing::Test {
protected:
    void SetUp() override {
        FSaved = Settings;
        FCache = CacheHistory;
    }
    void TearDown() override {
        Settings = FSaved;
        CacheHistory = FCache;
        OnlineHistory.clear();
    }
    TStringList FSaved;
    THistory FCache;
};

// With caching off the cache stays empty. With append on, the same answer twice gives three rows.
// With append off, the single new row replaces them, leaving only batch 7.
TEST_F(HistoryProcessing, AnswersGrowOrReplaceTheCacheOnlyWhenCachingIsOn) {
    Settings.SetValue("CacheEnabled", "0");
    CacheHistory.clear();
    EXPECT_TRUE(ProcessHistoryAnswer(ThreeRows));
    EXPECT_EQ(OnlineHistory.size(), 3u);
    EXPECT_TRUE(CacheHistory.empty());

    Settings.SetValue("CacheEnabled", "1");
    Settings.SetValue("CacheAppend", "1");
    EXPECT_TRUE(ProcessHistoryAnswer(ThreeRows));
    EXPECT_TRUE(ProcessHistoryAnswer(ThreeRows));
    EXPECT_EQ(CacheHistory.size(), 3u);

    Settings.SetValue("CacheAppend", "0");
    EXPECT_TRUE(ProcessHistoryAnswer(Header + "\r\n" +
                                     "1/9/2006 10:00,Fee,7,Gold,1,,,1,OZ,1,,,,,\r\n"));
    ASSERT_EQ(CacheHistory.size(), 1u);
    EXPECT_EQ(CacheHistory[0].BATCH, "7");
}

TEST_F(HistoryProcessing, APageThatIsNotTheExportFailsAndLeavesTheCache) {
    Settings.SetValue("CacheEnabled", "1");
    Settings.SetValue("CacheAppend", "0");
    CacheHistory.clear();
    ASSERT_TRUE(ProcessHistoryAnswer(ThreeRows));
    // The HTML page fails and empties OnlineHistory, but the cache keeps the earlier three rows.
    EXPECT_FALSE(ProcessHistoryAnswer("<html>Access denied</html>"));
    EXPECT_TRUE(OnlineHistory.empty());
    EXPECT_EQ(CacheHistory.size(), 3u);
}

// ---- the filter tree ----------------------------------------------------------

THistoryItem Tx(const std::string& type, const std::string& metal, const std::string& number,
                const std::string& name, const std::string& currency) {
    THistoryItem r;
    r.TRANS_TYPE = type;
    r.E_METAL = metal;
    r.TO_FROM_NUMBER = number;
    r.TO_FROM_NAME = name;
    r.ENTERED_CURRENCY = currency;
    return r;
}

// Node texts in group order, for comparing a group with a list.
std::vector<std::string> Texts(const TFilterNodes& nodes) {
    std::vector<std::string> t;
    for (const auto& n : nodes) t.push_back(n.Text);
    return t;
}

TEST(HistoryFilter, CounterpartyShowsTheNameOnlyWhenThereIsOne) {
    // The name is added in parentheses only when present, and an empty number gives empty text.
    EXPECT_EQ(FormatCounterparty(Tx("", "", "1234567", "Shop", "")), "1234567 (Shop)");
    EXPECT_EQ(FormatCounterparty(Tx("", "", "1234567", "", "")), "1234567");
    EXPECT_EQ(FormatCounterparty(Tx("", "", "", "", "")), "");
}

TEST(HistoryFilter, AddUniqueKeepsTheFirstSpellingOfEachValue) {
    TStringArray list;
    // true means the value was added. Later spellings that differ only in case are refused, and
    // the first spelling stays.
    EXPECT_TRUE(AddUnique("Spend", list));
    EXPECT_FALSE(AddUnique("SPEND", list));
    EXPECT_FALSE(AddUnique("spend", list));
    EXPECT_TRUE(AddUnique("\xC9t\xE9", list));          // accented capital
    EXPECT_FALSE(AddUnique("\xE9T\xC9", list));         // same word, other case
    EXPECT_TRUE(AddUnique("\xD7", list));               // the multiplication sign has no case
    EXPECT_TRUE(AddUnique("\xF7", list));
    EXPECT_EQ(list, (TStringArray{"Spend", "\xC9t\xE9", "\xD7", "\xF7"}));
}

// Groups are type, metal, counterparty text and currency. Each keeps the first spelling seen, such
// as "receive" and "USD", and is sorted ignoring case. The empty counterparty is a node and sorts
// first, and every node starts checked.
TEST(HistoryFilter, TreeGroupsTheDistinctValuesSortedByText) {
    const THistory cache = {Tx("Spend", "Gold", "2345678", "Jane Roe", "USD"),
                            Tx("Fee", "Gold", "", "", "OZ"),
                            Tx("receive", "Silver", "2345678", "Jane Roe", "usd"),
                            Tx("Receive", "Silver", "3456789", "", "EUR")};
    THistoryFilterTree tree;
    RebuildCacheFilterTree(tree, cache, true);
    EXPECT_EQ(Texts(tree.Groups[0]), (std::vector<std::string>{"Fee", "receive", "Spend"}));
    EXPECT_EQ(Texts(tree.Groups[1]), (std::vector<std::string>{"Gold", "Silver"}));
    EXPECT_EQ(Texts(tree.Groups[2]),
              (std::vector<std::string>{"", "2345678 (Jane Roe)", "3456789"}));
    EXPECT_EQ(Texts(tree.Groups[3]), (std::vector<std::string>{"EUR", "OZ", "USD"}));
    for (const auto& g : tree.Groups)
        for (const auto& n : g) EXPECT_EQ(n.State, FilterChecked) << n.Text;
    // Every row passes while everything is checked, the case variants too.
    EXPECT_EQ(FilterHistory(tree, cache).size(), 4u);
}

// Rebuilding with auto-check off adds the new type unchecked but leaves Spend checked. Rows of an
// unchecked value are hidden until the user checks it.
TEST(HistoryFilter, NewValueWithoutAutoCheckHidesItsRowsUntilChecked) {
    THistory cache = {Tx("Spend", "Gold", "1", "", "USD")};
    THistoryFilterTree tree;
    RebuildCacheFilterTree(tree, cache, true);
    cache.push_back(Tx("Bailment", "Gold", "1", "", "USD"));
    RebuildCacheFilterTree(tree, cache, false);
    EXPECT_EQ(FindFilterNodeState(tree.Groups[0], "Bailment"), FilterUnchecked);
    EXPECT_EQ(FindFilterNodeState(tree.Groups[0], "Spend"), FilterChecked);
    EXPECT_FALSE(HistoryRowPassesFilter(tree, cache[1]));
    ASSERT_EQ(FilterHistory(tree, cache).size(), 1u);

    tree.Groups[0][0].State = FilterChecked;  // "Bailment" sorts first
    EXPECT_TRUE(HistoryRowPassesFilter(tree, cache[1]));
    EXPECT_EQ(FilterHistory(tree, cache).size(), 2u);
}

// An unchecked OZ survives a rebuild, and lookup ignores case. Once Spend leaves the cache its
// node goes too, and FindFilterNodeState returns -1.
TEST(HistoryFilter, UserChecksSurviveRebuildsAndGoneValuesLeave) {
    THistory cache = {Tx("Spend", "Gold", "1", "", "USD"), Tx("Fee", "Gold", "", "", "OZ")};
    THistoryFilterTree tree;
    RebuildCacheFilterTree(tree, cache, true);
    for (auto& n : tree.Groups[3])
        if (n.Text == "OZ") n.State = FilterUnchecked;
    RebuildCacheFilterTree(tree, cache, true);
    EXPECT_EQ(FindFilterNodeState(tree.Groups[3], "oz"), FilterUnchecked);

    cache.erase(cache.begin());  // the cache now holds only the fee
    RebuildCacheFilterTree(tree, cache, true);
    EXPECT_EQ(Texts(tree.Groups[0]), (std::vector<std::string>{"Fee"}));
    EXPECT_EQ(FindFilterNodeState(tree.Groups[0], "Spend"), -1);
    EXPECT_EQ(FindFilterNodeState(tree.Groups[3], "OZ"), FilterUnchecked);
}

TEST(HistoryFilter, RowWithoutANodeDoesNotPass) {
    THistoryFilterTree tree;
    const THistoryItem row = Tx("Spend", "Gold", "1", "", "USD");
    // With no node for the row's value the row fails. Emptying any one group, or marking the row's
    // node FilterPartly, also fails it, so only FilterChecked passes.
    EXPECT_FALSE(HistoryRowPassesFilter(tree, row));
    RebuildCacheFilterTree(tree, {row}, true);
    EXPECT_TRUE(HistoryRowPassesFilter(tree, row));
    for (size_t g = 0; g < 4; ++g) {
        THistoryFilterTree partial = tree;
        partial.Groups[g].clear();
        EXPECT_FALSE(HistoryRowPassesFilter(partial, row)) << g;
        partial = tree;
        partial.Groups[g][0].State = FilterPartly;
        EXPECT_FALSE(HistoryRowPassesFilter(partial, row)) << g;
        EXPECT_TRUE(FilterHistory(partial, {row}).empty()) << g;
    }
}

TEST(HistoryFilter, ChangingCaseOfAValueInTheCacheRenamesItsNode) {
    THistoryFilterTree tree;
    RebuildCacheFilterTree(tree, {Tx("Spend", "Gold", "1", "", "USD")}, true);
    tree.Groups[0][0].State = FilterUnchecked;
    // The node takes the new spelling and comes back checked; the earlier unchecked state is not
    // carried over.
    RebuildCacheFilterTree(tree, {Tx("SPEND", "Gold", "1", "", "USD")}, true);
    EXPECT_EQ(Texts(tree.Groups[0]), (std::vector<std::string>{"SPEND"}));
    EXPECT_EQ(tree.Groups[0][0].State, FilterChecked);
}

// ---- list rows and the export -----------------------------------------------

class HistoryDisplay : public ::testing::Test {
protected:
    void SetUp() override { FSaved = Settings; }
    void TearDown() override { Settings = FSaved; }
    TStringList FSaved;
};

TEST_F(HistoryDisplay, ZoneIndexComesFromTheSettingOrIsGmt) {
    const struct {
        const char* Zone;
        // Only the exact "GMT + H:MM" or "GMT - H:MM" form is read, as 12 plus the hours: -12
        // gives 0, +3 gives 15, +12 gives 24. Any other text, including missing spaces or lower
        // case, gives 12. The offset is in seconds.
        int32_t Index;
    } cases[] = {{"GMT", 12},         {"GMT + 3:00", 15}, {"GMT - 12:00", 0}, {"GMT + 12:00", 24},
                 {"GMT+3:00", 12},    {"gmt + 3:00", 12}, {"", 12},          {"Mars", 12}};
    for (const auto& c : cases) {
        TStringList s;
        s.SetValue("TimeZone", c.Zone);
        EXPECT_EQ(TimeZoneIndex(s), c.Index) << c.Zone;
    }
    TStringList s;
    s.SetValue("TimeZone", "GMT - 5:00");
    EXPECT_EQ(TimeZoneOffset(s), -5 * 3600);
}

TEST_F(HistoryDisplay, TimesAreShownInTheChosenZone) {
    THistory rows;
    ASSERT_TRUE(ReadHistoryRows(ThreeRows, rows).IsExport);
    Settings.SetValue("TimeZone", "GMT + 3:00");
    const int32_t z = TimeZoneOffset(Settings);
    // 1136073540 + 3 * 3600 = 1136084340, which crosses into the next day at 02:59. Only the true
    // flag adds seconds.
    EXPECT_EQ(HistoryRowCells(rows[0], z)[0], "2006.01.01 02:59");
    EXPECT_EQ(FormatHistoryTime(rows[0].Time, z, true), "2006.01.01 02:59:00");
    const struct {
        int64_t Time;
        int32_t Zone;
        const char* Text;
    } cases[] = {{0, 0, "1970.01.01 00:00"},
                 {0, -43200, "1969.12.31 12:00"},
                 {951782400, 0, "2000.02.29 00:00"},
                 {-62135596800, 0, "0001.01.01 00:00"},
                 {253402300740, 0, "9999.12.31 23:59"},
                 {4102444799, 3600, "2100.01.01 00:59"}};
    // The formatter must handle negative times and reach year 1 and year 9999, with the zone added
    // before formatting.
    for (const auto& c : cases) EXPECT_EQ(FormatHistoryTime(c.Time, c.Zone, false), c.Text);
}

TEST_F(HistoryDisplay, CellsFormatNumbersByUnit) {
    THistoryItem r = Tx("Fee", "Gold", "", "", "OZ");
    r.Time = 1136073540;
    r.WEIGHT = 0.0015L;
    r.ENTERED_AMOUNT = 0.0015L;
    r.RATE = 2650;
    r.MEMO = "m";
    r.MERCHANT_REF_NUMBER = "ref";
    // There are fifteen cells and empty fields stay empty. Weight has six decimals and rate two.
    // The amount has six decimals for OZ and GR but two for USD.
    const TStringArray oz = HistoryRowCells(r, 0);
    ASSERT_EQ(oz.size(), 15u);
    EXPECT_EQ(oz, (TStringArray{"2005.12.31 23:59", "Fee", "", "Gold", "0.001500", "", "",
                                "0.001500", "OZ", "2650.00", "m", "", "", "", "ref"}));
    r.ENTERED_CURRENCY = "USD";
    r.ENTERED_AMOUNT = 12.5L;
    EXPECT_EQ(HistoryRowCells(r, 0)[7], "12.50");
    r.ENTERED_CURRENCY = "GR";
    EXPECT_EQ(HistoryRowCells(r, 0)[7], "12.500000");
}

TEST(HistoryNumbers, FixedDecimalsMatchTheGeneralFormatter) {
    const long double edges[] = {0,        -0.0L,     0.5L,       0.005L,    0.125L,   2.675L,
                                 1.005L,   -1.005L,   -0.0000001L, -0.004L,  0.0000005L,
                                 999999999.9999995L,  1e9L,       -1e9L,     1e15L,    1e-7L,
                                 12.5L,    93,        0.0015L,    2650,      -3.0000005L,
                                 std::numeric_limits<long double>::infinity(),
                                 std::numeric_limits<long double>::quiet_NaN()};
    // Edge values include halfway cases, negative values that round to zero, infinity and NaN. On
    // top of them come 20000 random values up to 2e9, scaled down by up to 12 decimal places and
    // given random signs. A quarter are moved one step toward +1e30 or -1e30 to sit just beside a
    // rounding boundary.
    std::mt19937_64 rng(7);
    std::vector<long double> values(std::begin(edges), std::end(edges));
    for (int i = 0; i < 20000; ++i) {
        const int scale = static_cast<int>(rng() % 13);
        long double v = static_cast<long double>(rng() % 2000000001) / std::pow(10.0L, scale);
        if (rng() % 2) v = -v;
        if (rng() % 4 == 0) v = std::nextafter(v, rng() % 2 ? 1e30L : -1e30L);
        values.push_back(v);
    }
    for (int decimals : {0, 2, 6}) {
        const std::string pattern = decimals ? "0." + std::string(decimals, '0') : "0";
        for (long double v : values) {
            std::string fast;
            AppendFixed(fast, v, decimals);
            // The patterns "0", "0.00" and "0.000000" give the general formatter the same 0, 2 and
            // 6 decimals as AppendFixed.
            ASSERT_EQ(fast, FormatFloat(pattern, v, DotFormatSettings))
                << std::setprecision(21) << v << " with " << decimals;
        }
    }
}

TEST_F(HistoryDisplay, ExportWritesTabSeparatedLinesInListOrder) {
    THistory rows;
    ASSERT_TRUE(ReadHistoryRows(ThreeRows, rows).IsExport);
    rows.resize(2);
    // Swapping puts the Fee first, so the export must follow the list's order, not time order.
    std::swap(rows[0], rows[1]);
    // Every field is followed by a tab, including the last, then CRLF. Times carry seconds in the
    // given zone. Every number, including the USD amount 93.000000, has six decimals, unlike the
    // list cells.
    const std::string expected =
        "TIME\tTRANS_TYPE\tBATCH\tE_METAL\tWEIGHT\tTO_FROM_NUMBER\tTO_FROM_NAME\tENTERED_AMOUNT\t"
        "ENTERED_CURRENCY\tRATE\tMEMO\tPAYEE_NAME\tPAYEE_ADDRESS\tREDEMPTION_INFO\t"
        "MERCHANT_REF_NUMBER\t\r\n"
        "2006.01.02 11:05:00\tFee\t48210001\tSilver\t0.001500\t\t\t0.001500\tOZ\t31.000000\t"
        "Spend fee\t\t\t\t\t\r\n"
        "2006.01.01 02:59:00\tSpend\t48210001\tSilver\t3.000000\t2345678\tJane Roe\t93.000000\t"
        "USD\t31.000000\tLunch, with tip\t\t\t\t\t\r\n";
    EXPECT_EQ(HistoryExportText(rows, 3 * 3600), expected);
}

TEST_F(HistoryDisplay, TabsAndLineBreaksInsideFieldsDoNotShiftColumns) {
    THistoryItem r = Tx("Spend", "Gold", "1", "Tab\tName", "USD");
    r.MEMO = "two\r\nlines\nand\ra tab\t";
    r.PAYEE_NAME = "\"quoted\" at the start";
    r.PAYEE_ADDRESS = "says \"hi\" inside";
    // Fields holding tabs or line breaks must come back whole from ReadTabRecords. Leading and
    // inner quotes must also survive.
    const std::string text = HistoryExportText({r}, 0);
    const std::vector<TStringArray> records = ReadTabRecords(text);
    ASSERT_EQ(records.size(), 2u) << text;
    ASSERT_EQ(records[1].size(), 16u) << text;  // 15 fields and the empty end
    EXPECT_EQ(records[1][6], "Tab\tName");
    EXPECT_EQ(records[1][10], r.MEMO);
    EXPECT_EQ(records[1][11], r.PAYEE_NAME);
    EXPECT_EQ(records[1][12], r.PAYEE_ADDRESS);
    // A text without those characters is written as it is.
    EXPECT_NE(text.find("\tsays \"hi\" inside\t"), std::string::npos);
}

TEST_F(HistoryDisplay, ExportFileReadsBackToTheSameRows) {
    THistory rows;
    ASSERT_TRUE(ReadHistoryRows(ThreeRows, rows).IsExport);
    rows[1].MEMO = "line one\r\nline\ttwo";
    const std::filesystem::path dir = MakeTempDir("export");
    const std::string file = (dir / "history.csv").string();
    const int32_t zone = -5 * 3600;
    // The file must hold exactly HistoryExportText's bytes and read back into the same rows,
    // including a memo with CRLF and a tab.
    ASSERT_TRUE(ExportHistory(file, rows, zone));
    const auto bytes = platform::ReadFileBytes(file);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, HistoryExportText(rows, zone));
    const THistory back = ReadExportFile(*bytes, zone);
    ASSERT_EQ(back.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_TRUE(SameRow(back[i], rows[i])) << i;

    // Written again over the old file.
    rows.pop_back();
    // Writing again replaces the old file, so reading back gives two rows. A path in a missing
    // folder makes ExportHistory return false.
    ASSERT_TRUE(ExportHistory(file, rows, zone));
    EXPECT_EQ(ReadExportFile(*platform::ReadFileBytes(file), zone).size(), 2u);
    EXPECT_FALSE(ExportHistory((dir / "missing" / "x.csv").string(), rows, zone));
    std::filesystem::remove_all(dir);
}

}  // namespace
