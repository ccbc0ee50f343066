/*
 * Runs the program's windows against a service process started for each test, with the spend
 * request kinds installed, for the spend and mass-payment end-to-end tests. SetUp skips when no
 * HTTP client is built in, then starts the process, routes requests to it, installs the kinds and
 * creates the windows, in that order. TearDown resets the four payment kinds, the spend view, the
 * route, the host and the domain to empty defaults before stopping the process.
 */
#pragma once
// The program's windows against the stand-in service started for each test,
// with the payment kinds installed: what the spend and mass-payment
// end-to-end tests share.
#include <QDir>

#include "app/core/BalanceRates.h"
#include "app/core/Constants.h"
#include "app/core/ServiceConnect.h"
#include "app/core/ServiceReach.h"
#include "app/core/SpendRequests.h"
#include "tests/app/windows/StandinProcess.h"
#include "tests/app/windows/WindowsFixture.h"

namespace apptest {

class PaymentsEndToEnd : public WindowsTest {
protected:
    std::unique_ptr<TStandinProcess> Service;

    void SetUp() override {
        WindowsTest::SetUp();
        if (!app::NewHTTPClient()) GTEST_SKIP() << "the socket library's HTTP client is not built in";
        Service = std::make_unique<TStandinProcess>(std::vector<std::string>{});
        ASSERT_TRUE(Service->Running()) << Service->Error();
        apptest::RouteServiceTo(*Service);
        app::InstallSpendRequestKinds();
        CreateWindows();
    }
    void TearDown() override {
        WindowsTest::TearDown();
        for (int32_t k : {app::KindSpend, app::KindPayeeCheck, app::KindAccountCheck, app::KindMassPayment})
            app::SetRequestKind(k, app::TRequestKind{});
        app::SetSpendView(app::TSpendView{});
        app::SetServiceRoute(app::TServiceRoute{});
        app::SetServiceHost("");
        app::SetServiceDomain("");
        Service.reset();
    }
    // Waits up to 60 seconds for no running requests and a zero busy count.
    bool WaitIdle(int ms = 60000) {
        return PumpUntil([] { return app::RunningRequests() == 0 && app::BusyCount.load() == 0; }, ms);
    }
    void LoginAs(const std::string& number, const std::string& pass) {
        app::BeginLogin(number, platform::TSecureBytes(pass));
        ASSERT_TRUE(WaitIdle());
        // The fatal checks return only from LoginAs, so callers must check HasFatalFailure.
        ASSERT_EQ(app::CurrentAccount.Number, number);
    }
    // A picture of the window in build/screenshots/.
    static void SaveGrab(QWidget* w, const char* name) {
        const QString dir = QString(MARAVEL_BINARY_DIR) + "/screenshots";
        QDir().mkpath(dir);
        EXPECT_TRUE(w->grab().save(dir + "/" + name));
    }
};

}  // namespace apptest
