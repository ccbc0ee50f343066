// The program as the run command starts it against the stand-in: the
// service's names, address and port come from the environment that
// scripts/standin.sh exports, the route is taken from there as at start-up,
// no settings file says anything about verification, and every request
// (balance, rates, the notifier's history) goes over HTTPS to a server
// verified against the built-in service certificates.
#include <cstdlib>
#include <sstream>

#include "app/core/BalanceRates.h"
#include "app/core/ServiceConnect.h"
#include "app/core/ServiceReach.h"
#include "tests/app/windows/StandinProcess.h"
#include "tests/app/windows/WindowsFixture.h"

using namespace app;

namespace {

class RunCommandEndToEnd : public apptest::WindowsTest {
protected:
    std::unique_ptr<apptest::TStandinProcess> Service;

    void TearDown() override {
        apptest::WindowsTest::TearDown();
        for (const char* name : {"MARAVEL_SERVICE_HOST", "MARAVEL_SERVICE_DOMAIN", "MARAVEL_SERVICE_ADDRESS",
                                 "MARAVEL_SERVICE_PORT", "MARAVEL_SERVICE_SCHEME"})
            ::unsetenv(name);
        apptest::ResetServiceRoute();
        Service.reset();
    }
    bool WaitIdle(int ms = 15000) {
        return apptest::PumpUntil([] { return RunningRequests() == 0 && BusyCount.load() == 0; }, ms);
    }
};

}  // namespace

TEST_F(RunCommandEndToEnd, EveryRequestGoesOverHttpsToTheVerifiedStandin) {
    Service = std::make_unique<apptest::TStandinProcess>();
    ASSERT_TRUE(Service->Running()) << Service->Error();
    // What the run command hands the program (the scheme left to its default).
    ::setenv("MARAVEL_SERVICE_HOST", "www.quorvel.test", 1);
    ::setenv("MARAVEL_SERVICE_DOMAIN", "quorvel.test", 1);
    ::setenv("MARAVEL_SERVICE_ADDRESS", "127.0.0.1", 1);
    ::setenv("MARAVEL_SERVICE_PORT", Service->HttpsPort().c_str(), 1);
    ::unsetenv("MARAVEL_SERVICE_SCHEME");
    InstallServiceRoute();
    ASSERT_FALSE(CurrentServiceRoute().PlainHttp);
    Settings.SetValue("NotifyPeriod", "1");
    CreateWindows();
    EXPECT_TRUE(RatesRequest(0, 0).VerifyCertificate) << "no settings file: the server is verified";

    Main->ComboBoxAccount->setEditText("1234567");
    Main->EditPassword->setText("gold and silver");
    Main->ButtonLogin->click();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Main->StatusPanelText(2), "1234567 (John Doe)") << LogLines().join("\n").toStdString();
    EXPECT_TRUE(LogLines().filter("] - Balance retrieved.").size() == 1) << LogLines().join("\n").toStdString();
    EXPECT_TRUE(LogLines().filter("] - Rates retrieved.").size() == 1);
    EXPECT_GT(TotalValue, 0);
    Main->TimerNotifyTimer();
    ASSERT_TRUE(WaitIdle());

    // The stand-in logs each request with the scheme it came by.
    std::istringstream log(Service->RequestLog());
    int requests = 0;
    for (std::string line; std::getline(log, line);) {
        if (line.find("\"GET ") == std::string::npos) continue;
        ++requests;
        EXPECT_NE(line.find(" https 127.0.0.1 "), std::string::npos) << line;
    }
    for (const char* page : {"/acct/balance.asp?", "/unsecure/metaldata.asp?", "/acct/historycsv.asp?"})
        EXPECT_NE(Service->RequestLog().find(std::string("\"GET ") + page), std::string::npos) << page;
    EXPECT_GE(requests, 3);
}
