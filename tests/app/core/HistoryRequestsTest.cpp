// History and notification answers through the result dispatcher and the
// request worker: log lines, window steps, the notifier's flags.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "HistoryTestSupport.h"
#include "app/core/CommonFunctions.h"
#include "app/core/HTTPThread.h"
#include "app/core/HistoryFunctions.h"
#include "app/core/HistoryRequests.h"
#include "app/core/NotifyFunctions.h"
#include "app/core/Variables.h"
#include "platform/Clock.h"
#include "platform/MainThreadQueue.h"

using namespace app;

namespace {

// Header ends in CRLF, so Header + Row1 + Row2 is a whole answer: one header line and two rows.
// Each row has the header's fifteen fields, with the last four left empty.
const std::string Header =
    "TIME,TRANS_TYPE,BATCH,E_METAL,WEIGHT,TO_FROM_NUMBER,TO_FROM_NAME,ENTERED_AMOUNT,"
    "ENTERED_CURRENCY,RATE,MEMO,PAYEE_NAME,PAYEE_ADDRESS,REDEMPTION_INFO,MERCHANT_REF_NUMBER\r\n";
// Row1 is a Spend to 2345678. Row2 is a Receive of 12.50 USD from 1234567 (Shop). The notification
// tests expect Row2 to be announced as "12.50 USD. 1234567 (Shop) Receive": amount, currency,
// counterparty with name, then type.
const std::string Row1 = "1/1/2006 10:00,Spend,101,Gold,0.1,2345678,Jane Roe,265.00,USD,2650,,,,,\r\n";
const std::string Row2 = "1/1/2006 12:00,Receive,103,Silver,0.4,1234567,Shop,12.50,USD,31,,,,,\r\n";

// Answers every URL with one body and records what was asked.
class TFixedClient : public IRequestClient {
public:
    // The client keeps a pointer to urls and does not own it. The test must keep that vector alive
    // until every client it made has finished, which the tests wait for through RunningRequests().
    TFixedClient(std::string body, bool ok, std::vector<std::string>* urls)
        : FBody(std::move(body)), FOk(ok), FUrls(urls) {}
    void Setup(const TThreadParams&) override {}
    void SetCookies(const std::string&) override {}
    std::string Cookies() override { return std::string(); }
    // Records the URL and reports FOk as the connection's outcome. The second argument is ignored,
    // so every call gets the same body no matter what was asked.
    bool Perform(const platform::TSecureBytes& secureUrl, const platform::TSecureBytes&) override {
        const std::string url = secureUrl.str();
        FUrls->push_back(url);
        return FOk;
    }
    std::string ResponseHeaders() override { return "HTTP/1.1 200 OK\r\n"; }
    std::string ResponseBody() override { return FBody; }
    void Abort() override {}

private:
    std::string FBody;
    bool FOk;
    std::vector<std::string>* FUrls;
};

class HistoryRequests : public ::testing::Test {
protected:
    // SetUp saves the globals the tests change, then installs the request kinds. It also swaps the
    // log, view and balloon hooks for recorders that append to FLog, FSteps and FBalloons.
    void SetUp() override {
        FSettings = Settings;
        FAccount = CurrentAccount;
        FCache = CacheHistory;
        InstallHistoryRequestKinds();
        TRequestView view;
        view.LogLine = [this](const std::string& line) {
            // Keeps only the text after the first "] - ", so the expectations compare message
            // texts alone.
            FLog.push_back(line.substr(line.find("] - ") + 4));
        };
        SetRequestView(view);
        THistoryView h;
        h.CacheChanged = [this] { FSteps.push_back("cache"); };
        // Records OnlineHistory's size at the moment the view is told to show it. This lets a test
        // see how many rows the parsed answer left.
        h.ShowOnline = [this] { FSteps.push_back("show " + std::to_string(OnlineHistory.size())); };
        h.RetrieveDone = [this] { FSteps.push_back("done"); };
        SetHistoryView(h);
        SetNotifyBalloon([this](const std::string&, const std::string& text) {
            FBalloons.push_back(text);
        });
        // The tests that count balloons rely on NotifyTooltip being "1". Clearing PrevNotify and
        // setting FirstNotify starts each test with a notifier that has seen nothing.
        Settings.SetValue("NotifyTooltip", "1");
        CurrentAccount = TAccount{"1234567", "gold and silver", "John Doe"};
        PrevNotify.clear();
        FirstNotify = true;
    }
    // Clears the factory, hooks and request kinds that the tests installed, then restores the
    // saved globals and the notifier state. This keeps later tests in the binary from seeing this
    // fixture's recorders.
    void TearDown() override {
        SetRequestClientFactory({});
        SetRequestView(TRequestView{});
        SetHistoryView(THistoryView{});
        SetNotifyBalloon(nullptr);
        SetRequestKind(KindHistory, TRequestKind{});
        SetRequestKind(KindNotification, TRequestKind{});
        Settings = FSettings;
        CurrentAccount = FAccount;
        CacheHistory = FCache;
        OnlineHistory.clear();
        PrevNotify.clear();
        NewNotify.clear();
        NotifyBusy = false;
    }

    // Puts a single fetched result into the request, as if the worker had already answered, so
    // ProcessResults runs without any network. ok becomes that result's success flag.
    static TThreadParams Answered(TThreadParams p, const std::string& body, bool ok = true) {
        p.Results.assign(1, TUrlData{"HTTP/1.1 200 OK\r\n", body, ok});
        return p;
    }
    // Sets NotifyBusy first, as the notification timer does, so a test can check that processing
    // the answer clears it again.
    TThreadParams Notify(const std::string& body, bool ok = true) {
        NotifyBusy = true;
        return Answered(BuildNotifyRequest(CurrentAccount, Settings, platform::EncodeDate(2006, 1, 1)),
                        body, ok);
    }
    // Turns every transaction type on, so the request asks for all of them.
    TThreadParams History(const std::string& body) {
        THistoryQuery q;
        q.Types.fill(true);
        return Answered(BuildHistoryRequest(CurrentAccount, q, Settings), body);
    }

    TStringList FSettings;
    TAccount FAccount;
    THistory FCache;
    std::vector<std::string> FLog, FSteps, FBalloons;
};

// First round: a valid export is logged as retrieved, the view steps through cache, show 2 and
// done, and the append cache takes both rows. Second round: an HTML page logs the error and still
// walks cache, show 0 and done. The cache keeps its two rows.
TEST_F(HistoryRequests, HistoryAnswerIsLoggedMergedAndShown) {
    Settings.SetValue("CacheEnabled", "1");
    Settings.SetValue("CacheAppend", "1");
    CacheHistory.clear();
    TThreadParams p = History(Header + Row1 + Row2);
    ProcessResults(p, AccountSession());
    EXPECT_EQ(FLog, std::vector<std::string>{"History retrieved."});
    EXPECT_EQ(FSteps, (std::vector<std::string>{"cache", "show 2", "done"}));
    EXPECT_EQ(CacheHistory.size(), 2u);

    FLog.clear();
    FSteps.clear();
    p = History("<html>Access denied</html>");
    ProcessResults(p, AccountSession());
    EXPECT_EQ(FLog, std::vector<std::string>{"Error while retrieving history."});
    EXPECT_EQ(FSteps, (std::vector<std::string>{"cache", "show 0", "done"}));
    EXPECT_EQ(CacheHistory.size(), 2u);
}

// Both results are stamped with the session that was current before NewAccountSession(). The test
// expects only the waits to be released: RetrieveDone fires and NotifyBusy is cleared. There is no
// log line, and FirstNotify and PrevNotify stay untouched.
TEST_F(HistoryRequests, AnswersOfAnEarlierSessionOnlyReleaseTheirWaits) {
    const uint64_t before = AccountSession();
    TThreadParams h = History(Header + Row1);
    TThreadParams n = Notify(Header + Row1);
    NewAccountSession();
    ProcessResults(h, before);
    ProcessResults(n, before);
    EXPECT_EQ(FSteps, std::vector<std::string>{"done"});
    EXPECT_TRUE(FLog.empty());
    EXPECT_FALSE(NotifyBusy);
    EXPECT_TRUE(FirstNotify);
    EXPECT_TRUE(PrevNotify.empty());
}

// First answer: it only primes PrevNotify, with no log line and no balloon. Second: a failed page
// logs an error and keeps the one remembered row. Third: Row2 is new, so it gets one balloon.
// Fourth: the same two rows in another order announce nothing, so row order does not make a row
// new.
TEST_F(HistoryRequests, NotificationAnswersAnnounceOnlyNewRowsAndLogOnlyFailures) {
    TThreadParams p = Notify(Header + Row1);
    ProcessResults(p, AccountSession());
    EXPECT_FALSE(NotifyBusy);
    EXPECT_TRUE(FLog.empty()) << "a good answer logs nothing";
    EXPECT_TRUE(FBalloons.empty());

    p = Notify("<html>Access denied</html>");
    ProcessResults(p, AccountSession());
    EXPECT_FALSE(NotifyBusy);
    EXPECT_EQ(FLog, std::vector<std::string>{"Error while checking for new transactions."});
    EXPECT_EQ(PrevNotify.size(), 1u);

    p = Notify(Header + Row1 + Row2);
    ProcessResults(p, AccountSession());
    EXPECT_EQ(FBalloons, std::vector<std::string>{"12.50 USD. 1234567 (Shop) Receive"});
    p = Notify(Header + Row2 + Row1);
    ProcessResults(p, AccountSession());
    EXPECT_EQ(FBalloons.size(), 1u);
}

// Pumps the main-thread queue up to 2000 times with 5 ms sleeps between tries, about ten seconds
// in all. It returns true as soon as done() holds. The check runs right after each pump, so work
// that the pump delivers is seen without waiting a further sleep.
bool PumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
        platform::PumpMainThreadQueue();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST_F(HistoryRequests, NotificationGoesThroughTheWorker) {
    std::vector<std::string> urls;
    std::string body = Header + Row1;
    bool ok = true;
    // The factory captures body, ok and urls by reference. Changing body and ok between rounds
    // therefore changes what the next client answers.
    SetRequestClientFactory([&] { return std::make_unique<TFixedClient>(body, ok, &urls); });
    NotifyBusy = true;
    StartNotification();
    // Waits until no request is running and the notification answer has been processed, which
    // clears NotifyBusy.
    ASSERT_TRUE(PumpUntil([] { return RunningRequests() == 0 && !NotifyBusy; }));
    ASSERT_EQ(urls.size(), 1u);
    // The pass phrase's spaces must reach the URL encoded as '+'.
    EXPECT_NE(urls[0].find("/acct/historycsv.asp?AccountID=1234567&PassPhrase=gold+and+silver"),
              std::string::npos)
        << urls[0];
    EXPECT_EQ(PrevNotify.size(), 1u);
    EXPECT_FALSE(FirstNotify);

    // A connection that fails: nothing recorded, the timer may try again.
    ok = false;
    // The body now holds Row2 but the connection fails, so Row2 must not count as seen. It is
    // announced only in the third round, once ok is true again.
    body = Header + Row1 + Row2;
    NotifyBusy = true;
    StartNotification();
    ASSERT_TRUE(PumpUntil([] { return RunningRequests() == 0 && !NotifyBusy; }));
    EXPECT_EQ(PrevNotify.size(), 1u);
    EXPECT_TRUE(FBalloons.empty());

    ok = true;
    NotifyBusy = true;
    StartNotification();
    ASSERT_TRUE(PumpUntil([] { return RunningRequests() == 0 && !NotifyBusy; }));
    EXPECT_EQ(FBalloons, std::vector<std::string>{"12.50 USD. 1234567 (Shop) Receive"});
}

}  // namespace
