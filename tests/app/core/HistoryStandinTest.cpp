// History and notifier against the stand-in service: the queries as the
// service receives them, and its answers read, cached, filtered, exported and
// announced.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>

#include "HistoryTestSupport.h"
#include "app/core/CommonFunctions.h"
#include "app/core/Functions.h"
#include "app/core/HistoryFunctions.h"
#include "app/core/NotifyFunctions.h"
#include "app/core/Variables.h"
#include "platform/Clock.h"
#include "platform/Files.h"

using namespace app;
using historytest::PathOf;
using historytest::TStandin;

namespace {

const TAccount John{"1234567", "gold and silver", "John Doe"};

class HistoryStandin : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Standin = std::make_unique<TStandin>(); }
    static void TearDownTestSuite() { Standin.reset(); }

    void SetUp() override {
        if (!Standin->Error().empty()) GTEST_SKIP() << "stand-in not available: " << Standin->Error();
        FSettings = Settings;
        FCache = CacheHistory;
    }
    void TearDown() override {
        Settings = FSettings;
        CacheHistory = FCache;
        OnlineHistory.clear();
    }

    // A query over the last two months with every type.
    static THistoryQuery Wide() {
        THistoryQuery q;
        const double today = std::floor(platform::Now());
        q.FromDate = today - 60;
        q.ToDate = today + 1;
        q.Types.fill(true);
        return q;
    }

    // Sends the request's URL and checks that the service received exactly
    // it; returns the answer's body.
    static std::string Send(const TThreadParams& p) {
        EXPECT_EQ(p.Urls.size(), 1u);
        const std::string path = PathOf(p.Urls.at(0));
        const std::string body = Standin->Get(path);
        const auto lines = Standin->RequestLines();
        EXPECT_FALSE(lines.empty());
        if (!lines.empty()) {
            EXPECT_EQ(lines.back(), "GET " + path + " HTTP/1.0");
        }
        return body;
    }

    static std::unique_ptr<TStandin> Standin;
    TStringList FSettings;
    THistory FCache;
};

std::unique_ptr<TStandin> HistoryStandin::Standin;

TEST_F(HistoryStandin, EveryFilterAndSortReachesTheServiceAndTheAnswerFillsTheHistory) {
    Settings.SetValue("CacheEnabled", "0");
    ASSERT_TRUE(ProcessHistoryAnswer(Send(BuildHistoryRequest(John, Wide(), Settings))));
    const THistory all = OnlineHistory;
    ASSERT_GE(all.size(), 8u);
    EXPECT_EQ(HistorySkippedRows, 0u);
    std::set<std::string> types;
    for (const auto& r : all) types.insert(r.TRANS_TYPE);
    EXPECT_GE(types.size(), 7u);
    EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                            [](const auto& r) { return r.MEMO == "Lunch, with tip"; }));
    EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                            [](const auto& r) { return r.MEMO == "Sold \"Silver\" for cash"; }));

    using TCheck = std::function<bool(const THistoryItem&)>;
    struct TCase {
        const char* Name;
        std::function<void(THistoryQuery&)> Set;
        TCheck Row;  // every row must pass
    };
    const std::string batch = all.back().BATCH;
    const TCase cases[] = {
        {"received payments only",
         [](THistoryQuery& q) {
             q.Types.fill(false);
             q.Types[1] = true;
         },
         [](const THistoryItem& r) { return r.TRANS_TYPE == "Receive"; }},
        {"fees and incentives",
         [](THistoryQuery& q) {
             q.Types.fill(false);
             q.Types[6] = q.Types[7] = true;
         },
         [](const THistoryItem& r) { return r.TRANS_TYPE == "Fee" || r.TRANS_TYPE == "Incentive"; }},
        {"silver", [](THistoryQuery& q) { q.MetalIndex = 2; },
         [](const THistoryItem& r) { return r.E_METAL == "Silver"; }},
        {"counterparty", [](THistoryQuery& q) { q.Account = "3456789"; },
         [](const THistoryItem& r) { return r.TO_FROM_NUMBER == "3456789"; }},
        {"payment id", [](THistoryQuery& q) { q.PaymentID = "INV-17"; },
         [](const THistoryItem& r) { return r.MERCHANT_REF_NUMBER == "INV-17"; }},
        {"batch", [&](THistoryQuery& q) { q.Batch = batch; },
         [&](const THistoryItem& r) { return r.BATCH == batch; }},
    };
    for (const auto& c : cases) {
        THistoryQuery q = Wide();
        c.Set(q);
        ASSERT_TRUE(ProcessHistoryAnswer(Send(BuildHistoryRequest(John, q, Settings)))) << c.Name;
        EXPECT_FALSE(OnlineHistory.empty()) << c.Name;
        EXPECT_LT(OnlineHistory.size(), all.size()) << c.Name;
        for (const auto& r : OnlineHistory) EXPECT_TRUE(c.Row(r)) << c.Name << ": " << r.BATCH;
    }

    // Sorts: by each column, in both directions.
    const struct {
        int32_t Index;
        std::function<long double(const THistoryItem&)> Key;
    } sorts[] = {
        {0, [](const THistoryItem& r) { return static_cast<long double>(r.Time); }},
        {2, [](const THistoryItem& r) { return StrToFloatDot(r.BATCH); }},
        {4, [](const THistoryItem& r) { return r.WEIGHT; }},
        {7, [](const THistoryItem& r) { return r.RATE; }},
    };
    for (const auto& s : sorts)
        for (bool desc : {false, true}) {
            THistoryQuery q = Wide();
            q.SortIndex = s.Index;
            q.Descending = desc;
            ASSERT_TRUE(ProcessHistoryAnswer(Send(BuildHistoryRequest(John, q, Settings))));
            ASSERT_EQ(OnlineHistory.size(), all.size());
            for (size_t i = 1; i < OnlineHistory.size(); ++i) {
                const long double a = s.Key(OnlineHistory[i - 1]), b = s.Key(OnlineHistory[i]);
                EXPECT_TRUE(desc ? a >= b : a <= b) << "sort " << s.Index << " desc " << desc;
            }
        }

    // The metal list's empty entry sends no metal filter and gets every metal.
    THistoryQuery any = Wide();
    any.MetalIndex = 0;
    ASSERT_TRUE(ProcessHistoryAnswer(Send(BuildHistoryRequest(John, any, Settings))));
    EXPECT_EQ(OnlineHistory.size(), all.size());
}

TEST_F(HistoryStandin, WrongPassPhraseIsAFailedRequest) {
    TAccount wrong = John;
    wrong.PassPhrase = "lead and tin";
    Settings.SetValue("CacheEnabled", "1");
    Settings.SetValue("CacheAppend", "0");
    CacheHistory = {THistoryItem{}};
    EXPECT_FALSE(ProcessHistoryAnswer(Send(BuildHistoryRequest(wrong, Wide(), Settings))));
    EXPECT_TRUE(OnlineHistory.empty());
    EXPECT_EQ(CacheHistory.size(), 1u);
}

TEST_F(HistoryStandin, CacheKeepsOneRowPerTransactionAndExportReadsBack) {
    Settings.SetValue("CacheEnabled", "1");
    Settings.SetValue("CacheAppend", "1");
    CacheHistory.clear();
    THistoryQuery older = Wide();
    older.ToDate = older.FromDate + 35;
    ASSERT_TRUE(ProcessHistoryAnswer(Send(BuildHistoryRequest(John, older, Settings))));
    const size_t first = CacheHistory.size();
    ASSERT_GT(first, 0u);
    ASSERT_TRUE(ProcessHistoryAnswer(Send(BuildHistoryRequest(John, Wide(), Settings))));
    const size_t whole = OnlineHistory.size();
    ASSERT_GT(whole, first);
    ASSERT_TRUE(ProcessHistoryAnswer(Send(BuildHistoryRequest(John, Wide(), Settings))));
    EXPECT_EQ(CacheHistory.size(), whole);
    std::set<std::tuple<int64_t, std::string, std::string>> keys;
    for (const auto& r : CacheHistory) keys.emplace(r.Time, r.TRANS_TYPE, r.BATCH);
    EXPECT_EQ(keys.size(), CacheHistory.size());

    // The filter tree over the cache, with one metal unchecked.
    THistoryFilterTree tree;
    RebuildCacheFilterTree(tree, CacheHistory, true);
    for (auto& n : tree.Groups[1])
        if (n.Text == "Silver") n.State = FilterUnchecked;
    const THistory shown = FilterHistory(tree, CacheHistory);
    EXPECT_LT(shown.size(), CacheHistory.size());
    for (const auto& r : shown) EXPECT_NE(r.E_METAL, "Silver");

    const auto dir = MakeTempDir("standin-export");
    const std::string file = (dir / "history.csv").string();
    Settings.SetValue("TimeZone", "GMT + 3:00");
    const int32_t zone = TimeZoneOffset(Settings);
    ASSERT_TRUE(ExportHistory(file, CacheHistory, zone));
    const THistory back = ReadExportFile(*platform::ReadFileBytes(file), zone);
    ASSERT_EQ(back.size(), CacheHistory.size());
    for (size_t i = 0; i < back.size(); ++i) EXPECT_TRUE(SameRow(back[i], CacheHistory[i])) << i;
    std::filesystem::remove_all(dir);
}

// The notifier against the service: silent on the first answer, then a new
// payment announced once.
TEST_F(HistoryStandin, NotifierAnnouncesANewPaymentOnceAfterTheFirstAnswer) {
    const auto dir = MakeTempDir("standin-notify");
    std::filesystem::create_directories(dir / "sounds");
    platform::WriteFileAtomic((dir / "sounds" / "coins.wav").string(), "RIFF");
    const std::string savedAppDir = AppDir;
    AppDir = dir.string() + "/";
    std::vector<std::string> sounds, balloons;
    SetSoundPlayer([&](const std::string& f) { sounds.push_back(f); });
    SetNotifyBalloon([&](const std::string& title, const std::string& text) {
        balloons.push_back(title + "|" + text);
    });
    Settings.SetValue("NotifySound", "coins.wav");
    Settings.SetValue("NotifyTooltip", "1");
    for (const auto& key : NotifyTypeKeys) Settings.SetValue(key, "1");
    PrevNotify.clear();
    FirstNotify = true;

    auto tick = [&] {
        NotifyBusy = true;
        TThreadParams p = BuildNotifyRequest(John, Settings, std::floor(platform::Now()));
        p.Results.resize(1);
        p.Results[0].Body = Send(p);
        p.Results[0].Success = !p.Results[0].Body.empty();
        return ProcessNotifyResult(p);
    };
    ASSERT_TRUE(tick());
    EXPECT_FALSE(FirstNotify);
    EXPECT_TRUE(balloons.empty());
    EXPECT_TRUE(sounds.empty());

    // Jane pays John 12.50 USD in silver.
    const std::string paid = Standin->Get(
        "/acct/confirm.asp?AccountID=2345678&PassPhrase=Jane-2345&Payee_Account=1234567"
        "&Amount=12.50&PAY_IN=1&WORTH_OF=Silver&IGNORE_RATE_CHANGE=y&Memo=Thanks&PAYMENT_ID=");
    ASSERT_NE(paid.find("PAYMENT_BATCH_NUM"), std::string::npos) << paid;

    ASSERT_TRUE(tick());
    EXPECT_EQ(balloons, std::vector<std::string>{"Maravel|12.50 USD. 2345678 (Jane Roe) Receive"});
    EXPECT_EQ(sounds, std::vector<std::string>{(dir / "sounds" / "coins.wav").string()});
    ASSERT_TRUE(tick());
    EXPECT_EQ(balloons.size(), 1u);
    EXPECT_EQ(sounds.size(), 1u);

    SetSoundPlayer(nullptr);
    SetNotifyBalloon(nullptr);
    AppDir = savedAppDir;
    PrevNotify.clear();
    NewNotify.clear();
    std::filesystem::remove_all(dir);
}

}  // namespace
