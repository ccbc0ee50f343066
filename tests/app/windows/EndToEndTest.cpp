// The program's windows against the stand-in service started by the test:
// login, balance, rates, logout, many requests at once, a redirect loop and
// a stalled server. Renders the windows to PNG files for a person to look at.
#include <QDir>
#include <QPixmap>
#include <QRegularExpression>

#include "app/core/BalanceRates.h"
#include "app/core/Constants.h"
#include "app/core/Functions.h"
#include "app/core/ServiceConnect.h"
#include "app/core/ServiceReach.h"
#include "tests/app/windows/StandinProcess.h"
#include "tests/app/windows/WindowsFixture.h"

using namespace app;

namespace {

class EndToEndTest : public apptest::WindowsTest {
protected:
    std::unique_ptr<apptest::TStandinProcess> Service;

    void StartService(const std::vector<std::string>& extra = {}) {
        Service = std::make_unique<apptest::TStandinProcess>(extra);
        ASSERT_TRUE(Service->Running()) << Service->Error();
        apptest::RouteServiceTo(*Service);
        CreateWindows();
    }
    void TearDown() override {
        apptest::WindowsTest::TearDown();
        apptest::ResetServiceRoute();
        Service.reset();
    }
    // Pumps events until no request is running and the busy counter is back at zero, or until ms
    // milliseconds pass; a false result means the time ran out, and callers assert on it.
    bool WaitIdle(int ms = 15000) {
        return apptest::PumpUntil([] { return RunningRequests() == 0 && BusyCount.load() == 0; }, ms);
    }
    // Fills the account and pass phrase boxes and clicks Login, as a user would, then waits until
    // every request that started has ended.
    void LoginThroughPanel(const char* number, const char* pass) {
        Main->ComboBoxAccount->setEditText(number);
        Main->EditPassword->setText(pass);
        Main->ButtonLogin->click();
        ASSERT_TRUE(WaitIdle());
    }
    // Counts log lines that end in "] - " followed by text, so a message only counts when it is
    // the whole message of its line. For example, "[...] - Balance retrieved." counts for "Balance
    // retrieved.".
    int LinesEnding(const QString& text) const {
        int n = 0;
        for (const QString& l : LogLines()) n += l.endsWith("] - " + text);
        return n;
    }
};

}  // namespace

TEST_F(EndToEndTest, LoginShowsBalancesValuesAndTotal) {
    StartService();
    // StartService's failed assertions only leave that helper, so the test stops here instead of
    // driving windows that were never created.
    if (IsSkipped() || HasFatalFailure()) return;
    LoginThroughPanel("1234567", "gold and silver");
    EXPECT_EQ(Main->StatusPanelText(2), "1234567 (John Doe)");
    EXPECT_EQ(LinesEnding("Balance retrieved."), 1);
    EXPECT_EQ(LinesEnding("Rates retrieved."), 1);
    auto* list = Main->ListViewMetals;
    ASSERT_EQ(list->topLevelItemCount(), 4);
    // The ounces column must show six decimals, the grams column four and the value column two,
    // with digits before the point in each.
    const QRegularExpression ounces("^\\d+\\.\\d{6}$"), grams("^\\d+\\.\\d{4}$"), money("^\\d+\\.\\d{2}$");
    double total = 0;
    int withBalance = 0;
    for (int i = 0; i < 4; ++i) {
        QTreeWidgetItem* item = list->topLevelItem(i);
        EXPECT_TRUE(ounces.match(item->text(1)).hasMatch()) << item->text(1).toStdString();
        EXPECT_TRUE(grams.match(item->text(2)).hasMatch()) << item->text(2).toStdString();
        EXPECT_TRUE(money.match(item->text(3)).hasMatch()) << item->text(3).toStdString();
        EXPECT_GT(item->text(3).toDouble(), 0) << "rates arrived";
        // Each row's UserRole value is added up, and the sum must be above zero, so at least one
        // metal row has it set.
        withBalance += item->data(0, Qt::UserRole).toInt();
        // Recomputes the total as the sum over the four metals of ounces times the selected
        // currency's price of that metal; TotalValue must match this to within 1e-6.
        total += static_cast<double>(Metals[static_cast<size_t>(i)].Ounces *
                                     Currencies[static_cast<size_t>(SelectedCurrencyIndex(Settings, 0))]
                                         .Price[static_cast<size_t>(i)]);
    }
    EXPECT_GT(withBalance, 0);
    EXPECT_NEAR(static_cast<double>(TotalValue), total, 1e-6);
    EXPECT_GT(TotalValue, 0);
    EXPECT_TRUE(Main->StatusPanelText(1).endsWith(" bytes"));
    EXPECT_NE(Main->StatusPanelText(1), "0 bytes");

    // The exact query strings reach the service.
    const std::string log = Service->RequestLog();
    EXPECT_NE(log.find("\"GET /acct/balance.asp?AccountID=1234567&PassPhrase=gold+and+silver HTTP/"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\"GET /unsecure/metaldata.asp?LATEST=1&CUR=" + SelectedCurrencyCode(Settings) + " HTTP/"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("www.quorvel.test"), std::string::npos) << "the Host header keeps the service's name";

    // Pictures of the windows with this content.
    const QString dir = QString(MARAVEL_BINARY_DIR) + "/screenshots";
    QDir().mkpath(dir);
    Main->show();
    Log->show();
    // A predicate that never holds makes this a plain 100 ms event pump, so the shown windows are
    // painted before they are grabbed.
    apptest::PumpUntil([] { return false; }, 100);
    EXPECT_TRUE(Main->grab().save(dir + "/FormMain.png"));
    EXPECT_TRUE(Log->grab().save(dir + "/FormLog.png"));
    EXPECT_TRUE(About->grab().save(dir + "/FormAbout.png"));
}

TEST_F(EndToEndTest, WrongPassPhraseLogsErrorAndShowsNoAccount) {
    StartService();
    if (IsSkipped() || HasFatalFailure()) return;
    LoginThroughPanel("1234567", "not the pass phrase");
    EXPECT_EQ(CurrentAccount.Number, "");
    EXPECT_EQ(Main->StatusPanelText(2), "");
    EXPECT_EQ(LinesEnding("Error while retrieving balance."), 1);
    EXPECT_TRUE(Main->ButtonLogin->isEnabled());
    EXPECT_FALSE(Main->Logout1->isEnabled());
}

TEST_F(EndToEndTest, LogoutAndLoginToAnotherAccount) {
    StartService();
    if (IsSkipped() || HasFatalFailure()) return;
    LoginThroughPanel("1234567", "gold and silver");
    ASSERT_EQ(Main->StatusPanelText(2), "1234567 (John Doe)");
    Main->Logout1->trigger();
    EXPECT_EQ(Main->StatusPanelText(2), "");
    EXPECT_EQ(Main->ListViewMetals->topLevelItem(0)->text(1), "0.000000");
    LoginThroughPanel("2345678", "Jane-2345");
    EXPECT_EQ(Main->StatusPanelText(2), "2345678 (Jane Roe)");
    EXPECT_EQ(CurrentAccount.Number, "2345678");
}

TEST_F(EndToEndTest, LateAnswerOfPreviousLoginIsDropped) {
    StartService({"--delay", "0.3"});
    if (IsSkipped() || HasFatalFailure()) return;
    Main->ComboBoxAccount->setEditText("1234567");
    Main->EditPassword->setText("gold and silver");
    Main->ButtonLogin->click();
    Main->Logout1Click();  // before the answer is back
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(CurrentAccount.Number, "");
    EXPECT_EQ(Main->StatusPanelText(2), "");
    EXPECT_TRUE(Main->ButtonLogin->isEnabled());
}

TEST_F(EndToEndTest, RatesOfChosenCurrencyFillPriceColumns) {
    Settings.SetValue("Currency", "EUR");
    StartService();
    if (IsSkipped() || HasFatalFailure()) return;
    // With no account logged in, the refresh sends only the rates request, so "Retrieving
    // balance." must never appear in the log.
    Main->Refreshbalanceandrates1->trigger();  // logged out: only the rates
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(LinesEnding("Rates retrieved."), 1);
    EXPECT_EQ(LinesEnding("Retrieving balance."), 0);
    EXPECT_EQ(Main->ListViewMetals->headerItem()->text(4), "EUR");
    for (int i = 0; i < 4; ++i) EXPECT_GT(Main->ListViewMetals->topLevelItem(i)->text(3).toDouble(), 0) << i;
    // A Time above zero on the EUR entry shows that its rates were stored when they arrived.
    EXPECT_GT(Currencies[static_cast<size_t>(CurrencyIndexByCode("EUR", 0))].Time, 0);
}

TEST_F(EndToEndTest, TwentyRequestsAtOnceAllComplete) {
    StartService();
    if (IsSkipped() || HasFatalFailure()) return;
    CurrentAccount.Number = "1234567";
    // All twenty requests start before any event is pumped, so the busy counter reads twenty and
    // the traffic timer runs at 100 ms. Once every request ends, the timer stops and the tray
    // picture is 1.
    for (int i = 0; i < 20; ++i) RefreshBalance("1234567", "gold and silver");
    EXPECT_EQ(BusyCount.load(), 20);
    EXPECT_EQ(Main->TimerTraffic->interval(), 100);
    ASSERT_TRUE(WaitIdle(30000));
    EXPECT_EQ(LinesEnding("Balance retrieved."), 20);
    EXPECT_FALSE(Main->TimerTraffic->isActive());
    EXPECT_EQ(Main->TrayPicture(), 1);
}

// The service goes away after the login: the balances stay on screen, marked
// as not current, and the status bar says the service could not be reached.
TEST_F(EndToEndTest, ServiceGoneKeepsTheBalancesAndSaysWhy) {
    StartService();
    if (IsSkipped() || HasFatalFailure()) return;
    LoginThroughPanel("1234567", "gold and silver");
    const QString gold = Main->ListViewMetals->topLevelItem(0)->text(1);
    ASSERT_TRUE(Main->StatusPanelText(3).isEmpty());
    const std::string total = TotalValueText();
    Service.reset();
    Main->Refreshbalance1->trigger();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Main->ListViewMetals->topLevelItem(0)->text(1), gold);
    EXPECT_EQ(TotalValueText(), total);
    EXPECT_EQ(BalanceState(), TBalanceState::Stale);
    EXPECT_EQ(Main->StatusPanelText(3), "The service could not be reached.");
    EXPECT_EQ(Main->StatusPanelText(2), "1234567 (John Doe)");
    EXPECT_EQ(LinesEnding("The service could not be reached."), 1);
    const QString dir = QString(MARAVEL_BINARY_DIR) + "/screenshots";
    QDir().mkpath(dir);
    Main->show();
    apptest::PumpUntil([] { return false; }, 100);
    EXPECT_TRUE(Main->grab().save(dir + "/FormMain-not-current.png"));
}

TEST_F(EndToEndTest, RedirectLoopEndsInTheErrorText) {
    StartService({"--fault", "redirect-loop"});
    if (IsSkipped() || HasFatalFailure()) return;
    RefreshBalance("1234567", "gold and silver");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(LinesEnding("Error while retrieving balance."), 1);
    EXPECT_EQ(CurrentAccount.Number, "");
}

TEST_F(EndToEndTest, StalledServerEndsInTheErrorText) {
    StartService({"--fault", "stall"});
    if (IsSkipped() || HasFatalFailure()) return;
    RefreshRates();
    // The stalled server never answers, so the wait allows three request time-outs for the request
    // to end through its own time-out.
    ASSERT_TRUE(WaitIdle(RequestTimeout * 3));
    EXPECT_EQ(LinesEnding("Error while retrieving rates."), 1);
    EXPECT_EQ(BusyCount.load(), 0);
}

TEST_F(EndToEndTest, StoppingAtExitEndsStalledRequestsAtOnce) {
    StartService({"--fault", "stall"});
    if (IsSkipped() || HasFatalFailure()) return;
    for (int i = 0; i < 3; ++i) RefreshRates();
    // The 200 ms pump lets the three requests connect and stall first. StopRequests must then
    // return in under half a time-out with no request left running.
    apptest::PumpUntil([] { return false; }, 200);
    const auto start = std::chrono::steady_clock::now();
    StopRequests();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(RunningRequests(), 0);
    EXPECT_LT(waited, std::chrono::milliseconds(RequestTimeout / 2))
        << "the workers' sockets were not shut down; they ran into their time-out";
}

TEST_F(EndToEndTest, NotificationTimerAsksForRecentHistoryOnlyWhileLoggedIn) {
    Settings.SetValue("NotifyPeriod", "1");
    StartService();
    if (IsSkipped() || HasFatalFailure()) return;
    // While logged out, the notify timer sends no history request, whichever number of times it
    // fires.
    for (int i = 0; i < 3; ++i) Main->TimerNotifyTimer();  // logged out: nothing
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Service->RequestLog().find("/acct/historycsv.asp"), std::string::npos);
    LoginThroughPanel("1234567", "gold and silver");
    // The login sets FirstNotify. NotifyBusy holds while the history request is in flight, and the
    // first answer clears both flags.
    ASSERT_TRUE(FirstNotify);
    Main->TimerNotifyTimer();
    EXPECT_TRUE(NotifyBusy);
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(NotifyBusy);
    EXPECT_FALSE(FirstNotify) << "the first answer only records the rows";
    EXPECT_NE(Service->RequestLog().find("\"GET /acct/historycsv.asp?"), std::string::npos);
}
