// Answers that break off half-way, end to end: the stand-in resets each
// connection in the middle of the page's last figure, and the program's
// worker, HTTP client and dispatcher must not take what arrived for a page.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "app/core/BalanceRates.h"
#include "app/core/Constants.h"
#include "app/core/Functions.h"
#include "app/core/HTTPThread.h"
#include "app/core/ServiceConnect.h"
#include "app/core/ServiceReach.h"
#include "app/core/Variables.h"
#include "platform/MainThreadQueue.h"
#include "platform/Startup.h"
#include "tests/app/core/BalancePageSample.h"
#include "tests/app/core/HistoryTestSupport.h"

using namespace app;

namespace {

bool PumpUntilIdle() {
    for (int i = 0; i < 3000; ++i) {
        platform::PumpMainThreadQueue();
        if (RunningRequests() == 0 && BusyCount.load() == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Answers every URL with the balance page, as a service that was reached.
class TBalancePageClient : public IRequestClient {
public:
    void Setup(const TThreadParams&) override {}
    void SetCookies(const std::string&) override {}
    std::string Cookies() override { return {}; }
    bool Perform(const platform::TSecureBytes&, const platform::TSecureBytes&) override { return true; }
    std::string ResponseHeaders() override { return "HTTP/1.1 200 OK\r\n"; }
    std::string ResponseBody() override { return apptest::BalancePage; }
    void Abort() override {}
};

// What the balance list shows: every metal's cells and the total.
std::string Shown() {
    std::string s;
    for (int32_t m = 0; m < 4; ++m) {
        const TMetalRow row = MetalRow(Settings, m);
        for (const std::string& cell : row.Cells) s += cell + "|";
        s += "\n";
    }
    return s + TotalValueText();
}

}  // namespace

TEST(CutAnswers, APageResetHalfWayThroughAFigureChangesNoBalanceShown) {
    if (!NewHTTPClient()) GTEST_SKIP() << "the socket library's HTTP client is not built in";
    historytest::TStandin standin("reset-mid-figure");
    if (!standin.HavePython()) GTEST_SKIP() << "no /usr/bin/python3 for the stand-in service";
    ASSERT_EQ(standin.Error(), "");
    platform::TStartupList sockets;
    RegisterSocketStartup(sockets);
    sockets.Initialize();

    std::vector<std::string> log;
    TRequestView view;
    view.LogLine = [&](const std::string& line) { log.push_back(line.substr(line.find("] - ") + 4)); };
    SetRequestView(view);
    InstallBalanceRequestKinds();
    const int32_t currency = SelectedCurrencyIndex(Settings, 0);
    const auto savedPrices = Currencies[static_cast<size_t>(currency)].Price;
    const auto savedTime = Currencies[static_cast<size_t>(currency)].Time;
    Currencies[static_cast<size_t>(currency)].Price = {1000.5L, 20.25L, 900.75L, 800.125L};

    // Logged in, with balances and prices shown.
    SetRequestClientFactory([] { return std::make_unique<TBalancePageClient>(); });
    BeginLogin("1234567", "gold and silver");
    ASSERT_TRUE(PumpUntilIdle());
    ASSERT_EQ(BalanceState(), TBalanceState::Current);
    const std::string before = Shown();
    ASSERT_NE(before.find("2.600000"), std::string::npos) << before;

    // Every later answer comes from the stand-in, over the program's own
    // HTTP client, and breaks off inside its last figure; the debug log
    // shows what reached the page readers.
    SetRequestClientFactory({});
    SetServiceHost("www.quorvel.test");
    SetServiceDomain("quorvel.test");
    SetServiceRoute(TServiceRoute{"127.0.0.1", std::to_string(standin.HttpPort()), true});
    const std::string savedAppDir = AppDir, savedDataDir = DataDir;
    const auto dir = historytest::MakeTempDir("cut-answers");
    DataDir = dir.string() + "/";
    const char* debugArgs[] = {"maravel", "/debug"};
    SetCommandLine(2, debugArgs);

    struct Case {
        const char* what;
        std::function<void()> request;
        const char* error;
    };
    const Case cases[] = {
        {"the balance page", [] { RefreshBalance("1234567", "gold and silver"); }, "Error while retrieving balance."},
        {"the rates", [] { RefreshRates(); }, "Error while retrieving rates."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        c.request();
        ASSERT_TRUE(PumpUntilIdle());
        EXPECT_EQ(Shown(), before);
        EXPECT_EQ(Currencies[static_cast<size_t>(currency)].Price[3], 800.125L);
        EXPECT_NE(std::find(log.begin(), log.end(), c.error), log.end());
        EXPECT_NE(std::find(log.begin(), log.end(), "Connection reset by peer"), log.end());
    }
    const auto lines = standin.RequestLines();
    ASSERT_EQ(lines.size(), 2u);  // both requests reached the stand-in

    // Every block of the debug log holds an empty body: its stamp line and
    // the empty line after it.
    std::ifstream in(DebugLogFileName(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string line;
    int blocks = 0;
    while (std::getline(text, line)) {
        if (line.rfind("==============================", 0) == 0) {
            ++blocks;
            continue;
        }
        EXPECT_TRUE(line.empty() || line == "\r") << "a failed answer reached the debug log: " << line;
    }
    EXPECT_EQ(blocks, 2);

    const char* plainArgs[] = {"maravel"};
    SetCommandLine(1, plainArgs);
    AppDir = savedAppDir;
    DataDir = savedDataDir;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    Currencies[static_cast<size_t>(currency)].Price = savedPrices;
    Currencies[static_cast<size_t>(currency)].Time = savedTime;
    Logout();
    for (TMetal& m : Metals) m.Ounces = m.Grams = 0;
    SetRequestView(TRequestView{});
    SetServiceRoute(TServiceRoute{});
    SetServiceHost("");
    SetServiceDomain("");
    sockets.Finalize();
}
