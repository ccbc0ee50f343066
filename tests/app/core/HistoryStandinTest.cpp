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
#include <thread>
#include <string>
#include <tuple>

#include "HistoryTestSupport.h"
#include "app/core/CommonFunctions.h"
#include "app/core/Constants.h"
#include "app/core/Functions.h"
#include "app/core/HTTPThread.h"
#include "app/core/HistoryRequests.h"
#include "app/core/ServiceConnect.h"
#include "app/core/ServiceReach.h"
#include "app/core/HistoryFunctions.h"
#include "app/core/NotifyFunctions.h"
#include "app/core/Variables.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/MainThreadQueue.h"
#include "platform/Startup.h"

using namespace app;
using historytest::PathOf;
using historytest::TStandin;

namespace {

// The tests expect this account's number and pass phrase to succeed with the Standin service.
// WrongPassPhraseIsAFailedRequest changes only the pass phrase to get a failure.
const TAccount John{"1234567", "gold and silver", "John Doe"};

class HistoryStandin : public ::testing::Test {
protected:
    // One Standin is made for the whole suite and destroyed after its last test. Any state it
    // keeps, such as payments made through confirm.asp, carries over between tests in run order.
    static void SetUpTestSuite() { Standin = std::make_unique<TStandin>(); }
    static void TearDownTestSuite() { Standin.reset(); }

    void SetUp() override {
        // Without python3 the test is skipped. A startup error recorded by Standin fails the test
        // before any global is saved.
        if (!Standin->HavePython()) GTEST_SKIP() << "no /usr/bin/python3 for the stand-in service";
        ASSERT_EQ(Standin->Error(), "");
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
        // floor drops the time of day, so the window runs from midnight 60 days back to the
        // midnight after today. Rows dated today, including payments made during a test, fall
        // inside it.
        const double today = std::floor(platform::Now());
        q.FromDate = today - 60;
        q.ToDate = today + 1;
        q.Types.fill(true);
        return q;
    }

    // Sends the request's URL and checks that the service received exactly
    // it; returns the answer's body.
    static std::string Send(const TThreadParams& p) {
        // The request's path is fetched straight from Standin, not through the program's HTTP
        // client, so only the URL the request built is under test. The last request line Standin
        // logged must be exactly "GET path HTTP/1.0", which shows the path arrived unchanged.
        EXPECT_EQ(p.Urls.size(), 1u);
        const std::string path = PathOf(p.Urls.at(0).str());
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

// Caching is off so only OnlineHistory changes. The unfiltered answer, all, is the baseline: at
// least eight rows and seven types, including a memo with a comma and one with doubled quotes, so
// CSV unquoting is exercised.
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
    // Set narrows a Wide() query. Row must hold for every row returned, and the answer must be a
    // non-empty, strictly smaller part of all.
    struct TCase {
        const char* Name;
        std::function<void(THistoryQuery&)> Set;
        TCheck Row;  // every row must pass
    };
    // Takes the batch of the baseline's last row, so the batch filter names a value known to
    // exist.
    const std::string batch = all.back().BATCH;
    const TCase cases[] = {
        {"received payments only",
         [](THistoryQuery& q) {
             q.Types.fill(false);
             // Index 1 is sent as paymentsreceived, the second flag in the query's type order.
             q.Types[1] = true;
         },
         [](const THistoryItem& r) { return r.TRANS_TYPE == "Receive"; }},
        {"fees and incentives",
         [](THistoryQuery& q) {
             q.Types.fill(false);
             // Indices 6 and 7 are sent as fees and incentives.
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
        // A strictly smaller count shows the filter really narrowed the answer and was not
        // ignored.
        EXPECT_LT(OnlineHistory.size(), all.size()) << c.Name;
        for (const auto& r : OnlineHistory) EXPECT_TRUE(c.Row(r)) << c.Name << ": " << r.BATCH;
    }

    // Sorts: by each column, in both directions.
    const struct {
        // Key turns a row into a number so both directions compare the same way. The batch is read
        // as a number because batches are digit strings: as text, "9" would sort after "10".
        int32_t Index;
        std::function<long double(const THistoryItem&)> Key;
    } sorts[] = {
        {0, [](const THistoryItem& r) { return static_cast<long double>(r.Time); }},
        {2, [](const THistoryItem& r) { return StrToFloatDot(r.BATCH); }},
        {4, [](const THistoryItem& r) { return r.WEIGHT; }},
        {7, [](const THistoryItem& r) { return r.RATE; }},
    };
    // For each column and both directions, every row must come back, and each neighbouring pair
    // must be in order. Equal keys are allowed by <= and >=.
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

    // Every sort column is one the service knows.
    for (int32_t index = 0; index < 8; ++index) {
        // Indices 0 to 7 are all valid sort columns and each returns the whole history. Index 8 is
        // out of range and is not sent at all.
        THistoryQuery q = Wide();
        q.SortIndex = index;
        ASSERT_TRUE(ProcessHistoryAnswer(Send(BuildHistoryRequest(John, q, Settings)))) << index;
        EXPECT_EQ(OnlineHistory.size(), all.size()) << index;
    }

    // The metal list's empty entry sends no metal filter and gets every metal.
    THistoryQuery any = Wide();
    any.MetalIndex = 0;
    ASSERT_TRUE(ProcessHistoryAnswer(Send(BuildHistoryRequest(John, any, Settings))));
    EXPECT_EQ(OnlineHistory.size(), all.size());
}

// The wrong pass phrase must fail, leave OnlineHistory empty, and keep the one-row cache even in
// replace mode, so a failed answer never clears the cache.
TEST_F(HistoryStandin, WrongPassPhraseIsAFailedRequest) {
    TAccount wrong = John;
    wrong.PassPhrase = "lead and tin";
    Settings.SetValue("CacheEnabled", "1");
    Settings.SetValue("CacheAppend", "0");
    // A single default row marks the cache, so the test can see it survive.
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
    // The older query covers the first 35 of the window's 60 days, so the later wide queries
    // overlap it completely.
    older.ToDate = older.FromDate + 35;
    ASSERT_TRUE(ProcessHistoryAnswer(Send(BuildHistoryRequest(John, older, Settings))));
    const size_t first = CacheHistory.size();
    ASSERT_GT(first, 0u);
    ASSERT_TRUE(ProcessHistoryAnswer(Send(BuildHistoryRequest(John, Wide(), Settings))));
    const size_t whole = OnlineHistory.size();
    ASSERT_GT(whole, first);
    ASSERT_TRUE(ProcessHistoryAnswer(Send(BuildHistoryRequest(John, Wide(), Settings))));
    // After two full answers the cache holds exactly the full answer's count, so the overlapping
    // rows were not added twice.
    EXPECT_EQ(CacheHistory.size(), whole);
    // Time, type and batch form the key the merge uses. A set the size of the cache shows that no
    // key repeats.
    std::set<std::tuple<int64_t, std::string, std::string>> keys;
    for (const auto& r : CacheHistory) keys.emplace(r.Time, r.TRANS_TYPE, r.BATCH);
    EXPECT_EQ(keys.size(), CacheHistory.size());

    // The filter tree over the cache, with one metal unchecked.
    THistoryFilterTree tree;
    // Group 1 holds the metals. Unchecking Silver must hide every Silver row and leave fewer rows
    // shown.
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
    // Exporting with the GMT + 3:00 offset and reading back with the same offset must give every
    // row unchanged, in the same order.
    ASSERT_TRUE(ExportHistory(file, CacheHistory, zone));
    const THistory back = ReadExportFile(*platform::ReadFileBytes(file), zone);
    ASSERT_EQ(back.size(), CacheHistory.size());
    for (size_t i = 0; i < back.size(); ++i) EXPECT_TRUE(SameRow(back[i], CacheHistory[i])) << i;
    std::filesystem::remove_all(dir);
}

// The notifier against the service: silent on the first answer, then a new
// payment announced once.
TEST_F(HistoryStandin, NotifierAnnouncesANewPaymentOnceAfterTheFirstAnswer) {
    // A sounds folder with coins.wav is made under a temporary AppDir. The test expects the player
    // to receive the file's full path under AppDir.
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
    // Every transaction type is enabled, so a payment of any type can be announced.
    for (const auto& key : NotifyTypeKeys) Settings.SetValue(key, "1");
    PrevNotify.clear();
    FirstNotify = true;

    // tick plays the timer's part. It marks the notifier busy and builds a request dated today,
    // then fetches the request through Send. Any non-empty body counts as success, and the result
    // goes to ProcessNotifyResult.
    auto tick = [&] {
        NotifyBusy = true;
        TThreadParams p = BuildNotifyRequest(John, Settings, std::floor(platform::Now()));
        p.Results.resize(1);
        p.Results[0].Body = Send(p);
        p.Results[0].Success = !p.Results[0].Body.empty();
        return ProcessNotifyResult(p);
    };
    // The first answer only primes the notifier: FirstNotify is cleared and nothing is announced,
    // even though the account already has history.
    ASSERT_TRUE(tick());
    EXPECT_FALSE(FirstNotify);
    EXPECT_TRUE(balloons.empty());
    EXPECT_TRUE(sounds.empty());

    // Jane pays John 12.50 USD in silver.
    const std::string paid = Standin->Get(
        "/acct/confirm.asp?AccountID=2345678&PassPhrase=Jane-2345&Payee_Account=1234567"
        "&Amount=12.50&PAY_IN=1&WORTH_OF=Silver&IGNORE_RATE_CHANGE=y&Memo=Thanks&PAYMENT_ID=");
    // The confirmation page must carry PAYMENT_BATCH_NUM. Without the payment, the expectation of
    // one balloon below would test nothing.
    ASSERT_NE(paid.find("PAYMENT_BATCH_NUM"), std::string::npos) << paid;

    ASSERT_TRUE(tick());
    // The balloon is recorded as title|text. The text is amount with two decimals, currency,
    // payer's number with name, and type.
    EXPECT_EQ(balloons, std::vector<std::string>{"Maravel|12.50 USD. 2345678 (Jane Roe) Receive"});
    EXPECT_EQ(sounds, std::vector<std::string>{(dir / "sounds" / "coins.wav").string()});
    // A third answer with the same rows must neither announce nor play the sound again.
    ASSERT_TRUE(tick());
    EXPECT_EQ(balloons.size(), 1u);
    EXPECT_EQ(sounds.size(), 1u);

    // Restores the hooks and AppDir this test changed, since TearDown does not cover them.
    SetSoundPlayer(nullptr);
    SetNotifyBalloon(nullptr);
    AppDir = savedAppDir;
    PrevNotify.clear();
    NewNotify.clear();
    std::filesystem::remove_all(dir);
}

// Same as the other file's helper but with 3000 tries, about fifteen seconds, because these
// requests cross real sockets.
bool PumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 3000; ++i) {
        platform::PumpMainThreadQueue();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The whole road: the program's worker and HTTP client reach the service,
// the dispatcher parses the answers, logs and announces.
TEST_F(HistoryStandin, RequestsGoThroughTheProgramsWorkerAndHttpClient) {
    // NewHTTPClient returning nothing means no client is built in, so the test is skipped.
    if (!NewHTTPClient()) GTEST_SKIP() << "the socket library's HTTP client is not built in";
    platform::TStartupList sockets;
    RegisterSocketStartup(sockets);
    // Socket startup must run before any request; sockets.Finalize() ends this test.
    sockets.Initialize();
    SetServiceHost("www.quorvel.test");
    SetServiceDomain("quorvel.test");
    SetServiceRoute(TServiceRoute{"127.0.0.1", std::to_string(Standin->HttpPort()), true});
    InstallHistoryRequestKinds();
    std::vector<std::string> log, balloons, steps;
    TRequestView view;
    view.LogLine = [&](const std::string& line) { log.push_back(line.substr(line.find("] - ") + 4)); };
    SetRequestView(view);
    THistoryView h;
    h.ShowOnline = [&] { steps.push_back("show " + std::to_string(OnlineHistory.size())); };
    h.RetrieveDone = [&] { steps.push_back("done"); };
    SetHistoryView(h);
    SetNotifyBalloon([&](const std::string&, const std::string& text) { balloons.push_back(text); });
    const TAccount savedAccount = CurrentAccount;
    CurrentAccount = John;
    Settings.SetValue("NotifyTooltip", "1");
    for (const auto& key : NotifyTypeKeys) Settings.SetValue(key, "1");
    // idle means no running request, no busy count and no pending notification, so both the worker
    // and the dispatcher are done.
    auto idle = [] { return RunningRequests() == 0 && BusyCount.load() == 0 && !NotifyBusy; };

    StartRequest(BuildHistoryRequest(John, Wide(), Settings));
    ASSERT_TRUE(PumpUntil(idle));
    // The start message is logged when the request begins, and the done message after it is
    // parsed.
    EXPECT_EQ(log, (std::vector<std::string>{"Retrieving history.", "History retrieved."}));
    ASSERT_EQ(steps.size(), 2u);
    // The first step is "show N" and must not show zero rows, so the answer came back parsed.
    EXPECT_NE(steps[0], "show 0");
    const auto lines = Standin->RequestLines();
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 tests for a prefix. The request line must start with the account, the
    // '+'-encoded pass phrase and the first date field.
    EXPECT_EQ(lines.back().rfind("GET /acct/historycsv.asp?AccountID=1234567&PassPhrase=gold+and+"
                                 "silver&startmonth=", 0),
              0u)
        << lines.back();

    // Rounds 0 and 1 see the same history: the first primes the notifier and the second finds
    // nothing new. Before round 2 a payment from 3456789 is made, so exactly one balloon is
    // expected in all.
    FirstNotify = true;
    PrevNotify.clear();
    for (int round = 0; round < 3; ++round) {
        if (round == 2) {
            const std::string paid = Standin->Get(
                "/acct/confirm.asp?AccountID=3456789&PassPhrase=mart3456&Payee_Account=1234567"
                "&Amount=7&PAY_IN=2&WORTH_OF=Silver&IGNORE_RATE_CHANGE=y&Memo=&PAYMENT_ID=");
            ASSERT_NE(paid.find("PAYMENT_BATCH_NUM"), std::string::npos) << paid;
        }
        NotifyBusy = true;
        StartNotification();
        ASSERT_TRUE(PumpUntil(idle)) << round;
        EXPECT_FALSE(FirstNotify);
    }
    ASSERT_EQ(balloons.size(), 1u);
    // The amount 7 must be shown with two decimals, as "7.00 ", followed by the currency.
    EXPECT_EQ(balloons[0].rfind("7.00 ", 0), 0u) << balloons[0];
    EXPECT_NE(balloons[0].find(". 3456789 (Metal Mart) Receive"), std::string::npos) << balloons[0];

    // Undoes every global this test set, in effect the reverse of its setup, then ends socket use.
    SetNotifyBalloon(nullptr);
    SetHistoryView(THistoryView{});
    SetRequestView(TRequestView{});
    SetRequestKind(KindHistory, TRequestKind{});
    SetRequestKind(KindNotification, TRequestKind{});
    SetServiceRoute(TServiceRoute{});
    SetServiceHost("");
    SetServiceDomain("");
    CurrentAccount = savedAccount;
    PrevNotify.clear();
    NewNotify.clear();
    sockets.Finalize();
}

}  // namespace
