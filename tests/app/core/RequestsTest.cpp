// The request worker, the redirect and cookie loop, the dispatcher and the
// balance and rates parsers, driven through a scripted HTTP client.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "app/core/BalanceRates.h"
#include "app/core/CommonFunctions.h"
#include "app/core/Constants.h"
#include "app/core/Functions.h"
#include "platform/Clock.h"
#include "app/core/HTTPThread.h"
#include "app/core/HistoryRequests.h"
#include "app/core/ServiceConnect.h"
#include "app/core/ServiceReach.h"
#include "app/core/StatusReport.h"
#include "app/core/Variables.h"
#include "platform/MainThreadQueue.h"
#include "tests/app/core/BalancePageSample.h"
#include "net/kestsock.h"
#include "tests/net/NetTestUtil.h"

using namespace app;

namespace {

// A scripted answer for one URL.
struct TAnswer {
    // The status line and header lines as one CR LF text, the form HeaderValue reads.
    std::string Headers;  // status and header lines
    std::string Body;
    // Returned by Perform: whether the service was reached at all.
    bool Ok = true;
};

// Answers by URL; keeps a jar filled from Set-Cookie lines and records every
// request it was asked to send.
class TScriptedClient : public IRequestClient {
public:
    // One request as the client received it, including the cookie jar at that moment.
    struct TSent {
        std::string Url, Body, Cookies;
    };
    std::map<std::string, TAnswer> Script;
    std::vector<TSent> Sent;
    // Cookie lines joined by CR LF; SetCookies replaces the whole jar and each Set-Cookie answer
    // appends to it.
    std::string Jar;
    // The latest answer, returned by ResponseHeaders and ResponseBody until the next Perform.
    TAnswer Last;

    void Setup(const TThreadParams&) override {}
    void SetCookies(const std::string& lines) override { Jar = lines; }
    std::string Cookies() override { return Jar; }
    // An unscripted URL gets a 404 with body "missing" but still counts as reached; only the part
    // of Set-Cookie before the first ";" is kept, so "s=42; path=/" adds "s=42".
    bool Perform(const platform::TSecureBytes& secureUrl, const platform::TSecureBytes& secureBody) override {
        const std::string url = secureUrl.str(), body = secureBody.str();
        Sent.push_back({url, body, Jar});
        auto it = Script.find(url);
        Last = it == Script.end() ? TAnswer{"HTTP/1.1 404 Not Found\r\n", "missing", true} : it->second;
        bool found = false;
        const std::string cookie = HeaderValue(Last.Headers, "Set-Cookie", &found);
        if (found) Jar += (Jar.empty() ? "" : "\r\n") + cookie.substr(0, cookie.find(';'));
        return Last.Ok;
    }
    std::string ResponseHeaders() override { return Last.Headers; }
    std::string ResponseBody() override { return Last.Body; }
    void Abort() override {}
};

// Urls and PostData are indexed together, so each URL needs its own PostData entry even when the
// body is empty.
TThreadParams OneUrl(const std::string& url, const std::string& post = "") {
    TThreadParams p;
    p.Urls = {url};
    p.PostData = {post};
    return p;
}

}  // namespace

// ---- redirects and cookies --------------------------------------------------

TEST(RequestWorker, FollowsRedirectWithCookieAndKeepsOnlyLastBody) {
    TScriptedClient c;
    c.Script["http://a/1"] = {"HTTP/1.1 302 Found\r\nLocation: http://a/2\r\nSet-Cookie: s=42; path=/\r\n",
                              "first body"};
    c.Script["http://a/2"] = {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", "second body"};
    TThreadParams p = OneUrl("http://a/1");
    // The first URL answers 302 with a cookie, so the worker must make a second hop that carries
    // that cookie.
    PerformRequests(p, c);
    ASSERT_EQ(c.Sent.size(), 2u);
    EXPECT_EQ(c.Sent[1].Url, "http://a/2");
    EXPECT_EQ(c.Sent[1].Cookies, "s=42");
    EXPECT_EQ(c.Sent[1].Body, "") << "a GET hop must not carry the previous answer";
    // One URL gives one result however many hops it takes: Header joins the status lines of both
    // hops, Body holds only the last answer, and p.Cookies ends with the jar.
    ASSERT_EQ(p.Results.size(), 1u);
    EXPECT_NE(p.Results[0].Header.find("302 Found"), std::string::npos);
    EXPECT_NE(p.Results[0].Header.find("200 OK"), std::string::npos);
    EXPECT_EQ(p.Results[0].Body, "second body");
    EXPECT_TRUE(p.Results[0].Success);
    EXPECT_EQ(p.Cookies, "s=42");
}

TEST(RequestWorker, FollowsLocationWhateverTheStatusAndNameCase) {
    TScriptedClient c;
    c.Script["http://a/1"] = {"HTTP/1.1 200 OK\r\nlOcAtIoN:   http://a/2 \t\r\n", "x"};
    c.Script["http://a/2"] = {"HTTP/1.1 200 OK\r\n", "end"};
    TThreadParams p = OneUrl("http://a/1");
    PerformRequests(p, c);
    ASSERT_EQ(c.Sent.size(), 2u);
    EXPECT_EQ(p.Results[0].Body, "end");
}

TEST(RequestWorker, PostHopsSendTheirOwnFormOnly) {
    TScriptedClient c;
    c.Script["http://a/form"] = {"HTTP/1.1 302 Found\r\nLocation: http://a/next\r\n", "answer of hop one"};
    c.Script["http://a/next"] = {"HTTP/1.1 200 OK\r\n", "done"};
    TThreadParams p = OneUrl("http://a/form", "x=1&y=2");
    PerformRequests(p, c);
    ASSERT_EQ(c.Sent.size(), 2u);
    // The URL's own POST body is sent again on the redirected hop, never the text of an answer.
    EXPECT_EQ(c.Sent[0].Body, "x=1&y=2");
    EXPECT_EQ(c.Sent[1].Body, "x=1&y=2");
}

// A self-redirect is sent MaxRedirects + 1 times (a limit of 5 would mean six sends); then the
// result fails with an empty body.
TEST(RequestWorker, RedirectLoopFailsAfterTheHopLimit) {
    TScriptedClient c;
    c.Script["http://a/loop"] = {"HTTP/1.1 302 Found\r\nLocation: http://a/loop\r\n", "Moved."};
    TThreadParams p = OneUrl("http://a/loop");
    PerformRequests(p, c);
    EXPECT_EQ(c.Sent.size(), static_cast<size_t>(MaxRedirects + 1));
    EXPECT_FALSE(p.Results[0].Success);
    EXPECT_EQ(p.Results[0].Body, "");
}

// Cookies carry across URLs of one request: the second URL sends the starting cookie plus the one
// the first URL set, joined by CR LF.
TEST(RequestWorker, LaterUrlsSeeCookiesOfEarlierOnes) {
    TScriptedClient c;
    c.Script["http://a/1"] = {"HTTP/1.1 200 OK\r\nSet-Cookie: SID=abc\r\n", "one"};
    c.Script["http://a/2"] = {"HTTP/1.1 200 OK\r\n", "two"};
    TThreadParams p;
    p.Urls = {"http://a/1", "http://a/2"};
    p.PostData = {"", ""};
    p.Cookies = "old=1";
    PerformRequests(p, c);
    ASSERT_EQ(c.Sent.size(), 2u);
    EXPECT_EQ(c.Sent[0].Cookies, "old=1");
    EXPECT_EQ(c.Sent[1].Cookies, "old=1\r\nSID=abc");
    EXPECT_EQ(p.Results[0].Body, "one");
    EXPECT_EQ(p.Results[1].Body, "two");
}

// The whole name before the first colon must match in any letter case (X-Location does not), the
// value keeps later colons, bare LF line ends work, lines without a colon are skipped, and found
// tells an empty value from a missing header.
TEST(RequestWorker, HeaderValueReadsNamedLinesOnly) {
    struct Case {
        const char* Headers;
        const char* Name;
        bool Found;
        const char* Value;
    } cases[] = {
        {"HTTP/1.1 302 Found\r\nLocation: x\r\n", "location", true, "x"},
        {"HTTP/1.1 302 Found\r\nX-Location: x\r\n", "Location", false, ""},
        {"Location:\r\n", "Location", true, ""},
        {"Location: a:b:c\r\n", "Location", true, "a:b:c"},
        {"", "Location", false, ""},
        {"no colon line\nLocation: y\n", "Location", true, "y"},
    };
    for (const Case& k : cases) {
        bool found = false;
        EXPECT_EQ(HeaderValue(k.Headers, k.Name, &found), k.Value) << k.Headers;
        EXPECT_EQ(found, k.Found) << k.Headers;
    }
}

// ---- the dispatcher ------------------------------------------------------------

namespace {

// Records what the requests show, and restores the process-wide values the
// tests change.
class DispatcherTest : public ::testing::Test {
protected:
    // Every LogLine the requests write, in order.
    std::vector<std::string> Log;
    // Each busy count reported through BusyChanged.
    std::vector<int32_t> Busy;
    // How many times ShowBalance was called.
    int Shown = 0;
    // Each state passed to EnableLoginButton.
    std::vector<bool> LoginButton;
    // The last account shown, as "number/name".
    std::string AccountPanel;

    void SetUp() override {
        Logout();  // no balances of an earlier test, and they count as current
        // Every view callback feeds a fixture field, so tests can assert what a user would have
        // seen.
        TRequestView v;
        v.LogLine = [this](const std::string& l) { Log.push_back(l); };
        v.BusyChanged = [this](int32_t n) { Busy.push_back(n); };
        v.ShowBalance = [this] { ++Shown; };
        v.EnableLoginButton = [this](bool e) { LoginButton.push_back(e); };
        v.ShowCurrentAccount = [this](const std::string& n, const std::string& name) {
            AccountPanel = n + "/" + name;
        };
        SetRequestView(v);
        // KindBalance answers are parsed only once the balance kinds are installed.
        InstallBalanceRequestKinds();
        CurrentAccount = TAccount{};
        for (TMetal& m : Metals) m.Ounces = m.Grams = 0;
        BusyCount = 0;
    }
    // Undoes everything a test may change: the view, the client factory, all KindCount kinds (the
    // balance ones are installed again), the status view, the login, metals, the busy count, and a
    // command line of the program name alone, which turns the debug switch off.
    void TearDown() override {
        SetRequestView(TRequestView{});
        SetRequestClientFactory({});
        for (int k = 0; k < KindCount; ++k) SetRequestKind(k, TRequestKind{});
        InstallBalanceRequestKinds();
        SetStatusMessageView({});
        Logout();
        CurrentAccount = TAccount{};
        for (TMetal& m : Metals) m.Ounces = m.Grams = 0;
        BusyCount = 0;
        const char* argv[] = {"maravel"};
        SetCommandLine(1, argv);
    }
    // Runs what with "/debug" given and the settings' folder a temporary one
    // (the program's folder another); returns what it wrote to the debug log,
    // which is the owner's alone.
    static std::string DebugLogOf(const std::function<void()>& what) {
        // The debug log's place depends on these folders, so they are saved here and restored
        // before returning.
        const std::string savedDir = AppDir, savedData = DataDir;
        // The process id in the folder name keeps concurrent runs from sharing one log.
        const auto dir = std::filesystem::temp_directory_path() / ("maravel-debug-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        // With the program folder nonexistent, the log can only appear under DataDir, which the
        // next check requires.
        AppDir = "/nonexistent-program-folder/";
        DataDir = dir.string() + "/";
        const char* argv[] = {"maravel", "/debug"};
        SetCommandLine(2, argv);
        what();
        EXPECT_EQ(DebugLogFileName(), DataDir + "debug.log");
        struct stat st {};
        // When the log exists its mode must be 0600, readable and writable by the owner alone.
        if (::stat(DebugLogFileName().c_str(), &st) == 0) { EXPECT_EQ(st.st_mode & 0777, 0600u); }
        std::ifstream in(DebugLogFileName(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        AppDir = savedDir;
        DataDir = savedData;
        std::filesystem::remove_all(dir);
        return text;
    }
    // Log lines begin with a time stamp and "] - ", so a match at the end of a line is enough;
    // callers pass "] - " plus the text.
    bool Logged(const std::string& text) const {
        for (const std::string& l : Log)
            if (l.size() >= text.size() && l.compare(l.size() - text.size(), text.size(), text) == 0)
                return true;
        return false;
    }
    // A finished request of the given kind with one reached 200 answer; the short messages
    // "start", "done" and "error" are easy to find in the log.
    static TThreadParams Answered(int32_t kind, const std::string& body) {
        TThreadParams p = DefaultThreadParams;
        p.Kind = kind;
        p.Messages = {"start", "done", "error"};
        p.Urls = {"http://x/"};
        p.PostData = {""};
        p.Results = {TUrlData{"HTTP/1.1 200 OK\r\n", body, true}};
        return p;
    }
};

using apptest::BalancePage;

}  // namespace

TEST_F(DispatcherTest, BalanceAnswerLogsInAndFillsMetals) {
    // One request in flight, so its completion must bring the count back to 0.
    BusyCount = 1;
    TThreadParams p = Answered(KindBalance, BalancePage);
    ProcessResults(p, AccountSession());
    EXPECT_EQ(CurrentAccount.Number, "1234567");
    EXPECT_EQ(CurrentAccount.Name, "John Doe");
    EXPECT_EQ(AccountPanel, "1234567/John Doe");
    EXPECT_DOUBLE_EQ(static_cast<double>(Metals[0].Ounces), 2.6);
    // The sample balance page is expected to give 2.6 ounces of the first metal and 15.5517 grams
    // of the fourth.
    EXPECT_DOUBLE_EQ(static_cast<double>(Metals[3].Grams), 15.5517);
    EXPECT_TRUE(Logged("] - done"));
    EXPECT_EQ(Shown, 1);
    EXPECT_EQ(LoginButton, std::vector<bool>{true});
    EXPECT_EQ(BusyCount.load(), 0);
}

// A refusal page logs nobody in and keeps the old 5 ounces; its tags are dropped and its text
// folded, so "<h2>Access denied</h2><p>not valid.</p>" is logged as "Access denied not valid.".
TEST_F(DispatcherTest, AccessDeniedPageLogsErrorAndShowsNoAccount) {
    Metals[0].Ounces = 5;
    TThreadParams p = Answered(KindBalance, "<h2>Access denied</h2><p>not valid.</p>");
    ProcessResults(p, AccountSession());
    EXPECT_EQ(CurrentAccount.Number, "");
    EXPECT_EQ(Metals[0].Ounces, 5) << "a page without balances must not turn them into zeros";
    EXPECT_TRUE(Logged("] - error"));
    EXPECT_TRUE(Logged("] - The service refused the request: Access denied not valid."));
    EXPECT_FALSE(Logged("] - done"));
    EXPECT_EQ(Shown, 1) << "the list is redrawn whatever the result";
    EXPECT_EQ(LoginButton, std::vector<bool>{true});
}

TEST_F(DispatcherTest, AnswerOfAnEarlierSessionIsDropped) {
    const uint64_t before = AccountSession();
    NewAccountSession();  // a logout happened meanwhile
    BusyCount = 1;
    TThreadParams p = Answered(KindBalance, BalancePage);
    // The session number from before NewAccountSession is passed, so the answer's content is
    // ignored while the button and the busy count are still released.
    ProcessResults(p, before);
    EXPECT_EQ(CurrentAccount.Number, "") << "a late answer must not log the old account in";
    EXPECT_EQ(Metals[0].Ounces, 0);
    EXPECT_EQ(Shown, 0);
    EXPECT_EQ(LoginButton, std::vector<bool>{true}) << "the login button comes back anyway";
    EXPECT_EQ(BusyCount.load(), 0);
}

// A parser that throws still gets Release called once, the busy count drops by one (2 to 1) and
// the exception text is logged as the error.
TEST_F(DispatcherTest, ParserFailureStillCompletesTheRequest) {
    int released = 0;
    TRequestKind k;
    k.Parse = [](TThreadParams&, const std::string&) -> bool { throw std::runtime_error("broken page"); };
    k.Release = [&released](TThreadParams&) { ++released; };
    SetRequestKind(KindSpend, k);
    BusyCount = 2;
    TThreadParams p = Answered(KindSpend, "x");
    ProcessResults(p, AccountSession());
    EXPECT_EQ(released, 1);
    EXPECT_EQ(BusyCount.load(), 1);
    EXPECT_TRUE(Logged("] - error"));
    EXPECT_TRUE(Logged("] - broken page"));
}

// EndBusy at zero must leave zero.
TEST_F(DispatcherTest, BusyCountNeverGoesBelowZero) {
    BusyCount = 0;
    EndBusy();
    EXPECT_EQ(BusyCount.load(), 0);
}

// Only bodies count: "abc" 3 bytes plus "defgh" 5 bytes gives 8, while the first result's 17-byte
// status line adds nothing.
TEST_F(DispatcherTest, TrafficCountsEveryBody) {
    const int64_t before = TrafficBytes.load();
    TThreadParams p = Answered(KindRates, "abc");
    p.Urls.push_back("http://x/2");
    p.PostData.push_back("");
    p.Results.push_back(TUrlData{"", "defgh", true});
    ProcessResults(p, AccountSession());
    EXPECT_EQ(TrafficBytes.load() - before, 8);
}

// Each answer, the failed one too, is written as a block opening with 30 "=" and a space; the log
// starts with such a block and holds exactly two.
TEST_F(DispatcherTest, DebugSwitchWritesEveryAnswerBeforeParsing) {
    TThreadParams a = Answered(KindRates, "first answer");
    TThreadParams b = Answered(KindRates, "second answer");
    b.Results[0].Success = false;
    const std::string text = DebugLogOf([&] {
        ProcessResults(a, AccountSession());
        ProcessResults(b, AccountSession());
    });
    EXPECT_NE(text.find("first answer"), std::string::npos);
    EXPECT_NE(text.find("second answer"), std::string::npos);
    EXPECT_EQ(text.rfind(std::string(30, '=') + " ", 0), 0u);
    size_t blocks = 0;
    // The search moves on 31 characters, the marker's length, so each block is counted once.
    for (size_t pos = 0; (pos = text.find(std::string(30, '=') + " ", pos)) != std::string::npos; pos += 31)
        ++blocks;
    EXPECT_EQ(blocks, 2u);
}

// Only exactly "/debug" as argv[1] counts; another case, a later position or no argument leave the
// switch off.
TEST_F(DispatcherTest, DebugSwitchOnlyAsFirstParameterExactly) {
    struct Case {
        std::vector<const char*> Argv;
        bool Debug;
    } cases[] = {
        {{"maravel", "/debug"}, true},
        {{"maravel", "/DEBUG"}, false},
        {{"maravel", "x", "/debug"}, false},
        {{"maravel"}, false},
    };
    for (const Case& k : cases) {
        SetCommandLine(static_cast<int>(k.Argv.size()), k.Argv.data());
        EXPECT_EQ(DebugSwitch(), k.Debug) << k.Argv.size();
    }
}

// ---- workers --------------------------------------------------------------

namespace {

// Answers every URL with the balance page after a short, varying pause.
class TPageClient : public TScriptedClient {
public:
    explicit TPageClient(int pauseMs) : FPause(pauseMs) {}
    // Each instance has its own pause, so answers return in a different order from the one the
    // requests started in.
    bool Perform(const platform::TSecureBytes& secureUrl, const platform::TSecureBytes& secureBody) override {
        const std::string url = secureUrl.str(), body = secureBody.str();
        std::this_thread::sleep_for(std::chrono::milliseconds(FPause));
        Sent.push_back({url, body, Jar});
        Last = {"HTTP/1.1 200 OK\r\n", BalancePage, true};
        return true;
    }

private:
    int FPause;
};

// Blocks in Perform until aborted.
class TStallClient : public TScriptedClient {
public:
    // Waits until Abort sets the flag and then reports the service as not reached; the predicate
    // guards against spurious wakeups.
    bool Perform(const platform::TSecureBytes&, const platform::TSecureBytes&) override {
        std::unique_lock<std::mutex> l(FLock);
        FWake.wait(l, [this] { return FAborted; });
        return false;
    }
    // The flag is set under the lock, so a Perform about to wait cannot miss the wakeup.
    void Abort() override {
        std::lock_guard<std::mutex> g(FLock);
        FAborted = true;
        FWake.notify_all();
    }

private:
    std::mutex FLock;
    std::condition_variable FWake;
    bool FAborted = false;
};

// Runs the work posted to the main-thread queue, where the workers' results are handled, and
// checks done up to 1000 times 5 ms apart (at least 5 s in all); false means it never came true.
bool PumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
        platform::PumpMainThreadQueue();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace

TEST_F(DispatcherTest, TwentyRequestsInFlightAllComplete) {
    std::atomic<int> made{0};
    // Pauses of (n * 7) % 23 ms give 0, 7, 14, 21, 5, ... so the twenty answers finish out of
    // order.
    SetRequestClientFactory([&made] {
        const int n = made++;
        return std::make_unique<TPageClient>((n * 7) % 23);
    });
    for (int i = 0; i < 20; ++i) StartRequest(BalanceRequest("1234567", "gold and silver"));
    // Starting a request raises the busy count at once, so all 20 are counted before any answer is
    // handled.
    EXPECT_EQ(Busy.back(), 20);
    ASSERT_TRUE(PumpUntil([] { return RunningRequests() == 0; }));
    EXPECT_EQ(BusyCount.load(), 0);
    EXPECT_EQ(Busy.back(), 0);
    // Each completion redraws the balance and logs its own done message exactly once.
    EXPECT_EQ(Shown, 20);
    int done = 0;
    for (const std::string& l : Log) done += l.find("] - Balance retrieved.") != std::string::npos;
    EXPECT_EQ(done, 20);
    EXPECT_EQ(CurrentAccount.Number, "1234567");
}

TEST_F(DispatcherTest, ClientThatCannotBeMadeStillCompletes) {
    // A factory that yields no client must still end the request with its error message, a zero
    // busy count and the login button back.
    SetRequestClientFactory([] { return std::unique_ptr<IRequestClient>(); });
    StartRequest(BalanceRequest("1234567", "pw"));
    ASSERT_TRUE(PumpUntil([] { return RunningRequests() == 0; }));
    EXPECT_EQ(BusyCount.load(), 0);
    EXPECT_TRUE(Logged("] - Error while retrieving balance."));
    EXPECT_EQ(LoginButton.back(), true);
}

TEST_F(DispatcherTest, StopRequestsShutsDownStalledWorkers) {
    SetRequestClientFactory([] { return std::make_unique<TStallClient>(); });
    for (int i = 0; i < 3; ++i) StartRequest(BalanceRequest("1234567", "pw"));
    // The pause lets the workers reach the blocking Perform before StopRequests aborts them.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    StopRequests();
    EXPECT_EQ(RunningRequests(), 0);
    // Results posted by the stopped workers are handled now and must not show a balance.
    platform::PumpMainThreadQueue();  // posted completions find nothing to do
    EXPECT_EQ(Shown, 0);
}

// Answers every URL with one page, or fails to reach the service.
class TFixedClient : public TScriptedClient {
public:
    // When not reached, the answer has no status line and no body and Perform returns false.
    TFixedClient(bool reached, std::string body) : FReached(reached), FBody(std::move(body)) {}
    bool Perform(const platform::TSecureBytes& secureUrl, const platform::TSecureBytes& secureBody) override {
        const std::string url = secureUrl.str(), body = secureBody.str();
        Sent.push_back({url, body, Jar});
        Last = {FReached ? "HTTP/1.1 200 OK\r\n" : "", FReached ? FBody : "", FReached};
        return FReached;
    }

private:
    bool FReached;
    std::string FBody;
};

// A balance request that fails never shows zeros as if the money were gone:
// the account's last balances stay (marked as not current), a new account
// shows none, and the status bar says what failed.
TEST_F(DispatcherTest, FailedBalanceKeepsTheLastBalancesAndSaysWhy) {
    // Each case is one way a refresh can fail; the reason shown is the page text with tags
    // dropped, entities such as "&amp;" and "&lt;" decoded and the title and body joined by single
    // spaces.
    struct Case {
        const char* Name;
        bool Reached;
        std::string Page;
        std::string Reason;
    } cases[] = {
        {"unreachable", false, "", "The service could not be reached."},
        {"access denied", true, "<html><title>Quorvel - Access denied</title><body><h2>Access denied</h2>\r\n"
                                "<p>The pass phrase &amp; the number are &lt;not&gt; valid.</p></body></html>",
         "The service refused the request: Quorvel - Access denied Access denied The pass phrase & the number "
         "are <not> valid."},
        {"account line only", true, "Account 1234567 (John Doe)",
         "The service refused the request: Account 1234567 (John Doe)"},
        {"empty page", true, "", "The service refused the request"},
    };
    std::string status;
    SetStatusMessageView([&status](const std::string& text) { status = text; });
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Name);
        // Each case starts logged out with an empty log, so Logged sees only this case's lines.
        Logout();
        Log.clear();
        // A login of 1234567 whose balances arrive...
        SetRequestClientFactory([] { return std::make_unique<TFixedClient>(true, BalancePage); });
        BeginLogin("1234567", "gold and silver");
        ASSERT_TRUE(PumpUntil([] { return RunningRequests() == 0; }));
        ASSERT_EQ(BalanceState(), TBalanceState::Current);
        EXPECT_EQ(status, "");
        const long double gold = Metals[0].Ounces;
        ASSERT_GT(gold, 0);
        // ...then a refresh that fails: the balances stay, not current.
        SetRequestClientFactory([&k] { return std::make_unique<TFixedClient>(k.Reached, k.Page); });
        RefreshBalance("1234567", "gold and silver");
        ASSERT_TRUE(PumpUntil([] { return RunningRequests() == 0; }));
        EXPECT_EQ(Metals[0].Ounces, gold);
        EXPECT_EQ(BalanceState(), TBalanceState::Stale);
        // The first metal still shows 2.600000 ounces, but its row is marked not current.
        const TMetalRow row = MetalRow(Settings, 0);
        EXPECT_FALSE(row.Current);
        EXPECT_EQ(row.Cells[0], "2.600000");
        EXPECT_EQ(status, k.Reason);
        EXPECT_TRUE(Logged("] - " + k.Reason));
        EXPECT_TRUE(Logged("] - Error while retrieving balance."));
        // A login of another account that fails shows no balance at all,
        // neither the first account's nor zeros.
        BeginLogin("7654321", "other words");
        ASSERT_TRUE(PumpUntil([] { return RunningRequests() == 0; }));
        EXPECT_EQ(BalanceState(), TBalanceState::None);
        // For all four metals the weight and value cells are empty while the price cell keeps its
        // text, and the total is empty as well.
        for (int m = 0; m < 4; ++m) {
            const TMetalRow none = MetalRow(Settings, m);
            EXPECT_EQ(none.Cells[0], "");
            EXPECT_EQ(none.Cells[1], "");
            EXPECT_EQ(none.Cells[3], "");
            EXPECT_NE(none.Cells[2], "") << "the price is still known";
        }
        EXPECT_EQ(TotalValueText(), "");
        // The next good answer makes them current again and clears the status.
        SetRequestClientFactory([] { return std::make_unique<TFixedClient>(true, BalancePage); });
        // The same account as the failed refresh, whose balances are still held.
        RefreshBalance("1234567", "gold and silver");
        ASSERT_TRUE(PumpUntil([] { return RunningRequests() == 0; }));
        EXPECT_EQ(BalanceState(), TBalanceState::Current);
        EXPECT_EQ(status, "");
    }
}

// Every login (the same account again too), every logout and a login
// that fails tell the account-change notice once, while CurrentAccount
// still holds the account that goes, after the history that goes is
// forgotten: a login forgets the last answer (2 rows) and keeps the cache
// (3 rows) only for the account whose rows it holds; a failed login (the
// service's refusal page) and a logout forget both. A removed listener
// hears nothing more.
TEST_F(DispatcherTest, LoginAndLogoutTellTheAccountChangeNotice) {
    SetRequestClientFactory([] { return std::make_unique<TFixedClient>(true, BalancePage); });
    std::vector<std::string> told;
    // Listener "a" records the account number and both history sizes at the moment of the notice;
    // "b" records only that it was called.
    const int32_t first = AddAccountChangeListener([&] {
        told.push_back("a:" + CurrentAccount.Number + ":" + std::to_string(OnlineHistory.size()) + "+" +
                       std::to_string(CacheHistory.size()));
    });
    const int32_t second = AddAccountChangeListener([&] { told.push_back("b"); });
    // Puts 2 rows in the last answer and 3 in the cache before a login or logout, so the expected
    // entries show which were forgotten: "0+3" appears only at the logins of the account whose
    // cache is held.
    auto withHistory = [] {
        OnlineHistory.assign(2, THistoryItem{});
        CacheHistory.assign(3, THistoryItem{});
    };
    auto login = [&](const char* number) {
        BeginLogin(number, "gold and silver");
        ASSERT_TRUE(PumpUntil([] { return RunningRequests() == 0; }));
    };
    Logout();
    told.clear();
    withHistory();
    login("1234567");
    ASSERT_EQ(CurrentAccount.Number, "1234567");
    withHistory();
    login("1234567");
    withHistory();
    SetRequestClientFactory([] { return std::make_unique<TFixedClient>(true, "<html>Invalid pass phrase</html>"); });
    login("1234567");
    EXPECT_EQ(CurrentAccount.Number, "");
    EXPECT_TRUE(OnlineHistory.empty());
    EXPECT_TRUE(CacheHistory.empty());
    withHistory();
    Logout();
    EXPECT_TRUE(OnlineHistory.empty());
    EXPECT_TRUE(CacheHistory.empty());
    RemoveAccountChangeListener(first);
    Logout();
    RemoveAccountChangeListener(second);
    Logout();
    EXPECT_EQ(told, (std::vector<std::string>{"a::0+0", "b", "a:1234567:0+3", "b", "a:1234567:0+3", "b", "a::0+0",
                                              "b", "a::0+0", "b", "b"}));
}

// Tags and their text are dropped, spaces and line breaks fold to one space, "&amp;", "&lt;",
// "&gt;" and "&quot;" are decoded while "&nbsp;" stays, and text longer than Max is cut there with
// "..." added ("abcdefghij" with 4 gives "abcd..."), whereas "abcd" with 4 is kept whole.
TEST(PageText, VisibleTextOfAPageCutShort) {
    const struct {
        std::string Page;
        size_t Max;
        std::string Text;
    } cases[] = {
        {"<p>a</p>\r\n<p>b  c</p>", 160, "a b c"},
        {"x &amp;&lt;&gt;&quot; &nbsp;", 160, "x &<>\" &nbsp;"},
        {"<b>unclosed", 160, "unclosed"},
        {"<script", 160, ""},
        {"abcdefghij", 4, "abcd..."},
        {"abcd", 4, "abcd"},
    };
    for (const auto& k : cases) EXPECT_EQ(PageText(k.Page, k.Max), k.Text) << k.Page;
}

// ---- builders -----------------------------------------------------------------

TEST_F(DispatcherTest, RequestsCarryTheExactQueryStrings) {
    const std::string host = ServiceHost();
    // In the balance query spaces become "+" and "&" becomes "%26", unlike the "%20" of the
    // registration form body.
    const TThreadParams b = BalanceRequest("1234567", "gold and silver&x");
    ASSERT_EQ(b.Urls.size(), 1u);
    EXPECT_EQ(b.Urls[0], "https://" + host + "/acct/balance.asp?AccountID=1234567&PassPhrase=gold+and+silver%26x");
    EXPECT_EQ(b.Kind, KindBalance);
    EXPECT_TRUE(b.ShowResult);
    EXPECT_EQ(b.Messages.Error, "Error while retrieving balance.");
    const TThreadParams r = RatesRequest(KindRates, CurrencyIndexByCode("EUR", -1));
    EXPECT_EQ(r.Urls[0], "https://" + host + "/unsecure/metaldata.asp?LATEST=1&CUR=EUR");
    EXPECT_EQ(r.Messages.Start, "Retrieving Rates.");
}

// Without a number or a pass phrase nothing starts: no busy change and no login button change.
TEST_F(DispatcherTest, RefreshBalanceNeedsNumberAndPassPhrase) {
    RefreshBalance("", "pw");
    RefreshBalance("1234567", "");
    EXPECT_TRUE(Busy.empty());
    EXPECT_TRUE(LoginButton.empty());
}

TEST_F(DispatcherTest, RefreshAllRatesSkipsRetrievedCurrenciesUnlessAll) {
    // Clients that cannot be made keep the rates requests off the network; the return value is how
    // many were started.
    SetRequestClientFactory([] { return std::unique_ptr<IRequestClient>(); });
    const auto saved = Currencies;
    // All 23 currencies count as retrieved except index 5, so a refresh that skips retrieved ones
    // starts just one request; true starts all 23.
    for (int i = 0; i <= 22; ++i) Currencies[static_cast<size_t>(i)].Time = i == 5 ? 0 : 1;
    EXPECT_EQ(RefreshAllRates(false), 1);
    Currencies[5].Time = 1;
    EXPECT_EQ(RefreshAllRates(false), 0);
    EXPECT_EQ(RefreshAllRates(true), 23);
    // The started requests must finish before the currency table is restored.
    ASSERT_TRUE(PumpUntil([] { return RunningRequests() == 0; }));
    Currencies = saved;
}

TEST(ProxySettings, TakenOnlyWhenUseProxyIsExactlyOne) {
    TStringList s;
    s.SetText("ProxyHost=h\r\nProxyPort=3128\r\nProxyUser=u\r\nProxyPass=p\r\n");
    // Only the exact value "1" turns the proxy on; an empty value, "0", "true" and " 1" with its
    // leading space all leave Host empty.
    for (const char* use : {"", "0", "true", " 1"}) {
        s.SetValue("UseProxy", use);
        EXPECT_EQ(ReadProxySettings(s).Host, "") << use;
    }
    s.SetValue("UseProxy", "1");
    const TProxy p = ReadProxySettings(s);
    EXPECT_EQ(p.Host + "|" + p.Port + "|" + p.User + "|" + p.Pass.str(), "h|3128|u|p");
}

// ---- parsers ---------------------------------------------------------------------

TEST_F(DispatcherTest, BalanceFieldsOfAnyLetterCaseAndOnlyNumericValues) {
    // Field names match in any letter case; a value with an exponent fails the whole parse and
    // keeps the old 9, a lone "-" or "." reads as 0, and an empty page fails and keeps 9.
    struct Case {
        const char* Page;
        bool Result;
        double GoldOunces;
    } cases[] = {
        {"<input type=hidden name=GOLD_OUNCES value=\"1.5\">", true, 1.5},
        {"<input type=hidden name=Gold_Ounces value=\"1e3\">", false, 9},
        {"<input type=hidden name=Other value=\"7\">", true, 0},
        {"<input type=hidden name=Gold_Ounces value=\"-\">", true, 0},
        {"<input type=hidden name=Gold_Ounces value=\".\">", true, 0},
        {"", false, 9},
    };
    for (const Case& k : cases) {
        Metals[0].Ounces = 9;  // kept by a page that has no balance field
        EXPECT_EQ(ParseBalance(k.Page), k.Result) << k.Page;
        EXPECT_DOUBLE_EQ(static_cast<double>(Metals[0].Ounces), k.GoldOunces) << k.Page;
    }
}

TEST_F(DispatcherTest, AccountLineWithoutFieldsLogsInWithZeroBalance) {
    // A page with only the account line still logs that account in and shows it, though
    // ParseBalance returns false.
    EXPECT_FALSE(ParseBalance("Account 2345678 (Jane Roe) and nothing else"));
    EXPECT_EQ(CurrentAccount.Number, "2345678");
    EXPECT_EQ(AccountPanel, "2345678/Jane Roe");
}

TEST_F(DispatcherTest, RatesLineFillsTimeAndPricesOrChangesNothing) {
    const int eur = CurrencyIndexByCode("EUR", -1);
    ASSERT_GE(eur, 0);
    const TCurrencyItem saved = Currencies[static_cast<size_t>(eur)];
    // The first line holds column names and the second the time and the four prices, stored in
    // that order.
    EXPECT_TRUE(ParseRates("Date,Gold,Silver,Platinum,Palladium\r\n12/31/2005 11:59:59 PM,513.10, 8.83,970.00,254.00\r\n", eur));
    // 12 PM is read as midnight; 11 PM is 23 h.
    EXPECT_EQ(Currencies[static_cast<size_t>(eur)].Time, 1136073599);
    EXPECT_DOUBLE_EQ(static_cast<double>(Currencies[static_cast<size_t>(eur)].Price[0]), 513.10);
    EXPECT_DOUBLE_EQ(static_cast<double>(Currencies[static_cast<size_t>(eur)].Price[1]), 8.83);
    EXPECT_DOUBLE_EQ(static_cast<double>(Currencies[static_cast<size_t>(eur)].Price[3]), 254.00);
    const TCurrencyItem after = Currencies[static_cast<size_t>(eur)];
    // A time without AM or PM, an index of -1 or one past the table (25) returns false and leaves
    // the entry as it was.
    EXPECT_FALSE(ParseRates("12/31/2005 11:59:59,1,2,3,4", eur));
    EXPECT_FALSE(ParseRates("12/31/2005 11:59:59 PM,1,2,3,4", -1));
    EXPECT_FALSE(ParseRates("12/31/2005 11:59:59 PM,1,2,3,4", 25));
    EXPECT_EQ(Currencies[static_cast<size_t>(eur)].Time, after.Time);
    EXPECT_EQ(Currencies[static_cast<size_t>(eur)].Price, after.Price);
    Currencies[static_cast<size_t>(eur)] = saved;
}

// Ounces are shown with 6 decimals, grams with 4, the price rounded to 2 ("500.125" as "500.13"),
// and the value as ounces times price: 2.6 × 500.125 = 1300.325, shown as "1300.33".
TEST_F(DispatcherTest, MetalRowsFormatWeightsPricesAndValues) {
    const auto saved = Currencies;
    TStringList settings;
    settings.SetValue("Currency", "EUR");
    const size_t eur = static_cast<size_t>(CurrencyIndexByCode("EUR", 0));
    Currencies[eur].Price = {500.125L, 8.0L, 0, 0};
    Metals[0].Ounces = 2.6L;
    Metals[0].Grams = 80.87L;
    const TMetalRow gold = MetalRow(settings, 0);
    EXPECT_EQ(gold.Caption, Metals[0].Name);
    EXPECT_EQ(gold.State, 1);
    EXPECT_EQ(gold.Cells[0], "2.600000");
    EXPECT_EQ(gold.Cells[1], "80.8700");
    EXPECT_EQ(gold.Cells[2], "500.13");
    EXPECT_EQ(gold.Cells[3], "1300.33");
    EXPECT_NEAR(static_cast<double>(gold.Value), 1300.325, 1e-9);
    Metals[1].Grams = 0.0001L;
    // State is 1 when ounces or grams are non-zero and 0 when both are.
    EXPECT_EQ(MetalRow(settings, 1).State, 1) << "grams alone mark a balance";
    EXPECT_EQ(MetalRow(settings, 2).State, 0);
    Currencies = saved;
}

// ---- counters and texts --------------------------------------------------------

TEST(RequestCounters, TrafficTimerIntervalFollowsBusyCount) {
    // The interval is 500 ms less 100 per busy request with a floor of 100: 2 gives 300 and 9
    // gives 100.
    const std::pair<int, int> cases[] = {{0, 500}, {1, 400}, {2, 300}, {3, 200}, {4, 100}, {9, 100}};
    for (auto [count, ms] : cases) EXPECT_EQ(TrafficInterval(count), ms) << count;
}

TEST(RequestCounters, LogLineCarriesLocalTimeStamp) {
    // 2026-12-12 09:05:07 as a day number.
    const double t = platform::EncodeDate(2026, 12, 12) + platform::EncodeTime(9, 5, 7, 0);
    // The log line is the local time as "[YYYY.MM.DD HH:MM:SS]" followed by " - " and the text.
    EXPECT_EQ(FormatLogLine("Balance retrieved.", t), "[2026.12.12 09:05:07] - Balance retrieved.");
}

// ---- the way to a local service --------------------------------------------------

TEST(ServiceRoute, OnlyServiceHostsAreSentOverPlainHttp) {
    // With a route whose third field is true, a URL whose host is the service domain or one of its
    // subdomains moves from https to plain http, in any letter case and keeping user and port,
    // while a host that only begins with the domain or ends in it without a dot stays https.
    const TServiceRoute saved = CurrentServiceRoute();
    SetServiceHost("www.quorvel.test");
    SetServiceDomain("quorvel.test");
    SetServiceRoute(TServiceRoute{"127.0.0.1", "8080", true});
    const std::pair<const char*, const char*> cases[] = {
        {"https://www.quorvel.test/acct/balance.asp?a=1", "http://www.quorvel.test/acct/balance.asp?a=1"},
        {"HTTPS://WWW.Quorvel.TEST/x", "http://WWW.Quorvel.TEST/x"},
        {"https://1234567.quorvel.test/", "http://1234567.quorvel.test/"},
        {"https://quorvel.test.evil.example/", "https://quorvel.test.evil.example/"},
        {"https://xquorvel.test/", "https://xquorvel.test/"},
        {"https://example.org/", "https://example.org/"},
        {"http://www.quorvel.test/", "http://www.quorvel.test/"},
        {"https://user@www.quorvel.test:443/", "http://user@www.quorvel.test:443/"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(MapServiceUrl(in), out) << in;
    // A route whose third field is false, or an empty route, changes no URL.
    SetServiceRoute(TServiceRoute{"127.0.0.1", "8443", false});
    EXPECT_EQ(MapServiceUrl("https://www.quorvel.test/x"), "https://www.quorvel.test/x");
    SetServiceRoute(TServiceRoute{});
    EXPECT_EQ(MapServiceUrl("https://www.quorvel.test/x"), "https://www.quorvel.test/x");
    // The saved route and empty host and domain are put back, so later tests keep https.
    SetServiceRoute(saved);
    SetServiceHost("");
    SetServiceDomain("");
}

TEST_F(DispatcherTest, ImpossibleRatesDateFailsWithoutChangingPrices) {
    const int eur = CurrencyIndexByCode("EUR", -1);
    ASSERT_GE(eur, 0);
    const TCurrencyItem saved = Currencies[static_cast<size_t>(eur)];
    BusyCount = 1;
    // Month 13 and day 45 cannot form a date, so the rates are refused as a whole.
    TThreadParams p = Answered(KindRates, "13/45/2005 11:59:59 PM,1.00,2.00,3.00,4.00\r\n");
    p.Index = eur;
    ProcessResults(p, AccountSession());
    EXPECT_EQ(Currencies[static_cast<size_t>(eur)].Time, saved.Time);
    EXPECT_EQ(Currencies[static_cast<size_t>(eur)].Price, saved.Price);
    EXPECT_TRUE(Logged("] - error"));
    EXPECT_EQ(BusyCount.load(), 0);
    // The error is logged, the busy count released and the balance view still redrawn once.
    EXPECT_EQ(Shown, 1);
}

TEST_F(DispatcherTest, HostileBodiesNeverBreakTheParsers) {
    // Pieces of real answers cut and glued at random, plus random bytes.
    const std::string pieces[] = {BalancePage, "Account 12 (", ")", "<input type=hidden name=",
                                  "Gold_Grams value=\"", "\">", "12/31/2005 11:59:59 PM,",
                                  "1.5,", "\r\n", std::string("\0\xff\x80", 3), "99999999999999999999999"};
    // A linear congruential generator with a fixed seed, so every run builds the same 300 bodies.
    uint32_t state = 20261212;
    auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    for (int round = 0; round < 300; ++round) {
        std::string body;
        // Each body joins up to 11 random slices of the pieces, sometimes followed by a random
        // byte.
        const int parts = static_cast<int>(next() % 12);
        for (int i = 0; i < parts; ++i) {
            const std::string& piece = pieces[next() % std::size(pieces)];
            const size_t from = next() % (piece.size() + 1);
            body += piece.substr(from, next() % (piece.size() + 1));
            if (next() % 4 == 0) body += static_cast<char>(next() & 0xff);
        }
        SCOPED_TRACE("round " + std::to_string(round));
        // ParseBalance must not throw, ParseRates may throw only EConvertError, and no weight may
        // become infinite or NaN, even from the 23-digit number.
        EXPECT_NO_THROW(ParseBalance(body));
        try {
            ParseRates(body, 0);
        } catch (const EConvertError&) {
            // an impossible date: reported, and nothing was changed
        }
        for (const TMetal& m : Metals) {
            EXPECT_TRUE(std::isfinite(static_cast<double>(m.Ounces)));
            EXPECT_TRUE(std::isfinite(static_cast<double>(m.Grams)));
        }
    }
    // A body with an account line can log an account in, so it is cleared afterwards.
    CurrentAccount = TAccount{};
}

// An absolute URL replaces the whole URL, "/" keeps scheme and host, "//" keeps only the scheme
// (the port 81 goes too), a bare name replaces the last path segment, "?" replaces only the query,
// and a URL with no path gets "/".
TEST(RequestWorker, LocationsResolveAgainstTheAnsweringUrl) {
    struct Case {
        const char *Current, *Location, *Next;
    } cases[] = {
        {"http://a/x/y?q=1", "https://b/z", "https://b/z"},
        {"http://a/x/y?q=1", "/z?r=2", "http://a/z?r=2"},
        {"http://a:81/x/y", "//c/d", "http://c/d"},
        {"http://a/x/y?q=1", "z", "http://a/x/z"},
        {"http://a/x/y", "?q=2", "http://a/x/y?q=2"},
        {"http://a", "z", "http://a/z"},
        {"http://a?q", "/z", "http://a/z"},
    };
    for (const Case& k : cases) EXPECT_EQ(ResolveLocation(k.Current, k.Location), k.Next) << k.Location;
}

TEST(RequestWorker, RelativeLocationIsFollowedOnTheSameHost) {
    TScriptedClient c;
    c.Script["http://a/acct/1"] = {"HTTP/1.1 302 Found\r\nLocation: /acct/2\r\n", ""};
    c.Script["http://a/acct/2"] = {"HTTP/1.1 200 OK\r\n", "there"};
    TThreadParams p = OneUrl("http://a/acct/1");
    PerformRequests(p, c);
    EXPECT_EQ(p.Results[0].Body, "there");
}

// ---- the real HTTP client under slow and oversized answers --------------------

namespace {

// The socket interface, loaded for the tests that reach a real peer.
struct TSocketLibrary {
    // The socket library stays loaded for the object's lifetime.
    TSocketLibrary() { net::LoadSocketLibrary(); }
    ~TSocketLibrary() { net::UnloadSocketLibrary(); }
};

// A server that sends its header block and then a byte every 0.8 s.
void Drip(int fd) {
    nettest::SendAll(fd, "HTTP/1.0 200 OK\r\n\r\n");
    for (int i = 0; i < 40; ++i) {
        nettest::Pause(800);
        if (::send(fd, "x", 1, MSG_NOSIGNAL) != 1) return;
    }
}

}  // namespace

// A 1500 ms total deadline against a 32 s drip: the request must end within 3000 ms with an error,
// giving back either the login button or the notifier flag depending on its kind.
TEST_F(DispatcherTest, TheRequestDeadlineGivesButtonsAndNotifierBackAtOnce) {
    TSocketLibrary sockets;
    InstallHistoryRequestKinds();
    struct Case {
        int32_t kind;
        std::function<bool()> released;
    };
    const Case cases[] = {
        {KindBalance, [this] { return !LoginButton.empty() && LoginButton.back(); }},
        {KindNotification, [] { return !NotifyBusy.load(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        nettest::ScriptedPeer peer(Drip);
        TThreadParams p = DefaultThreadParams;
        p.Kind = c.kind;
        p.Messages = {"start", "done", "error"};
        p.Urls = {"http://127.0.0.1:" + peer.Port() + "/"};
        p.PostData = {""};
        p.TotalTimeout = 1500;
        LoginButton.clear();
        NotifyBusy = true;
        const auto t0 = std::chrono::steady_clock::now();
        StartRequest(p);
        ASSERT_TRUE(PumpUntil([] { return RunningRequests() == 0; }));
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(ms, 3000);
        EXPECT_TRUE(c.released());
        EXPECT_TRUE(Logged("] - error"));
        EXPECT_EQ(BusyCount.load(), 0);
    }
}

TEST(RequestWorker, AnswersPastTheBodyLimitFailWithoutTheirBody) {
    TSocketLibrary sockets;
    struct Case {
        std::string answer;
        int64_t limit;
        bool ok;
    };
    // 64 << 20 is 67108864, so the announced length is one byte over and fails before any body;
    // 101 bytes over a limit of 100 fail, and exactly 100 succeed.
    const Case cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Length: 67108865\r\n\r\nabc", int64_t(64) << 20, false},
        {"HTTP/1.0 200 OK\r\n\r\n" + std::string(101, 'b'), 100, false},
        {"HTTP/1.0 200 OK\r\n\r\n" + std::string(100, 'b'), 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.substr(0, 40));
        // The peer reads the request once, then sends the whole scripted answer.
        nettest::ScriptedPeer peer([&](int fd) {
            char buf[4096];
            (void)::recv(fd, buf, sizeof buf, 0);
            nettest::SendAll(fd, c.answer);
        });
        TThreadParams p = OneUrl("http://127.0.0.1:" + peer.Port() + "/");
        p.MaxBodySize = c.limit;
        p.TotalTimeout = 5000;
        std::unique_ptr<IRequestClient> client = NewHTTPClient();
        PerformRequests(p, *client);
        ASSERT_EQ(p.Results.size(), 1u);
        EXPECT_EQ(p.Results[0].Success, c.ok);
        EXPECT_EQ(p.Results[0].Body.size(), c.ok ? 100u : 0u);
    }
}

// Pass phrases in the URL, the form and the page, in escaped and plain form, and the proxy
// password are all written as "***", while the text around them stays.
TEST_F(DispatcherTest, TheDebugLogNeverShowsPassPhrasesOrTheProxyPassword) {
    // An error page that repeats what it was sent.
    TThreadParams p = Answered(KindRates,
                               "you asked for AccountID=7&PassPhrase=gold%20bar%26co (gold bar&co), "
                               "form Passphrase=silver+leaf (silver leaf) via proxy pw prx-secret; account 7");
    p.Urls = {"https://x/acct/balance.asp?AccountID=7&PassPhrase=gold%20bar%26co"};
    p.PostData = {"Passphrase=silver+leaf"};
    p.Proxy.Pass = "prx-secret";
    const std::string text = DebugLogOf([&] { ProcessResults(p, AccountSession()); });
    for (const char* secret : {"gold", "silver", "prx-secret"}) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_NE(text.find("AccountID=7&PassPhrase=*** (***), form Passphrase=*** (***) via proxy pw ***; account 7"),
              std::string::npos)
        << text;
}
