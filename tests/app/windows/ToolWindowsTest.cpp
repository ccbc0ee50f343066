// The fee calculator and the account checker, without a service: a
// scripted service answers rates and account pages at once, and the test
// decides when the answers are processed.
#include <QTest>

#include <mutex>

#include "app/core/BalanceRates.h"
#include "app/core/Constants.h"
#include "app/core/SpendRequests.h"
#include "app/core/Text1252.h"
#include "app/windows/UnitBalanceLimitChecker.h"
#include "app/windows/UnitCommissionCalculator.h"
#include "tests/app/windows/WindowsFixture.h"

using namespace app;

namespace {

// Every client made by the factory shares this one list through a shared pointer. The mutex guards
// appends from Perform.
struct TLog {
    std::mutex Lock;
    std::vector<std::string> Urls;
    size_t Count() {
        std::lock_guard<std::mutex> g(Lock);
        return Urls.size();
    }
};

// Rates of every currency (gold at 500 of it); account pages by host:
// 2345678 Jane Roe, 3456789 Metal Mart with a bold status, any other host
// an empty page.
class TToolsClient : public IRequestClient {
public:
    explicit TToolsClient(std::shared_ptr<TLog> log) : FLog(std::move(log)) {}
    void Setup(const TThreadParams&) override {}
    void SetCookies(const std::string&) override {}
    std::string Cookies() override { return {}; }
    // Perform records each URL before it picks an answer, and always returns true. The body is
    // chosen by substring: the rates path, or a host starting with one of the two account numbers.
    bool Perform(const platform::TSecureBytes& secureUrl, const platform::TSecureBytes&) override {
        const std::string url = secureUrl.str();
        {
            std::lock_guard<std::mutex> g(FLog->Lock);
            FLog->Urls.push_back(url);
        }
        // The rates body does not depend on the requested currency, so every currency gets gold at
        // 500 and silver at 8.
        if (url.find("/unsecure/metaldata.asp") != std::string::npos)
            FBody = "Date,Gold,Silver,Platinum,Palladium\r\n12/14/2026 3:09:26 PM,500.00,8.00,980.00,1010.00\r\n";
        else if (url.find("//2345678.") != std::string::npos)
            FBody = "<font size=\"3\">Jane Roe</font><a href=\"x?cid=2345678\">pay</a>";
        else if (url.find("//3456789.") != std::string::npos)
            FBody = "<font size=\"3\">Metal Mart</font><a href=\"x?cid=3456789\">pay</a>"
                    "<font color=\"#000000\"><br><b>Balance limit exceeded</b><br></font>";
        else
            FBody = "<html>No such account</html>";
        return true;
    }
    std::string ResponseHeaders() override { return "HTTP/1.1 200 OK\r\n"; }
    std::string ResponseBody() override { return FBody; }
    void Abort() override {}

private:
    std::shared_ptr<TLog> FLog;
    std::string FBody;
};

class ToolWindows : public apptest::WindowsTest {
protected:
    std::shared_ptr<TLog> Sent = std::make_shared<TLog>();
    // The global Currencies array is copied here because the tests change its times and prices.
    // TearDown copies it back.
    std::array<TCurrencyItem, 25> FCurrencies;

    // The request kinds and the scripted client factory are installed before CreateWindows, so the
    // windows created here use them.
    void SetUp() override {
        WindowsTest::SetUp();
        FCurrencies = Currencies;
        InstallBalanceRequestKinds();
        InstallSpendRequestKinds();
        SetRequestClientFactory([log = Sent] { return std::make_unique<TToolsClient>(log); });
        CreateWindows();
    }
    void TearDown() override {
        WindowsTest::TearDown();
        SetRequestClientFactory({});
        for (int32_t k : {KindSpend, KindPayeeCheck, KindAccountCheck, KindMassPayment})
            SetRequestKind(k, TRequestKind{});
        SetSpendView(TSpendView{});
        Currencies = FCurrencies;
    }
    // Events are pumped for up to 15 s until no request is running and BusyCount is zero. It
    // returns false on time-out, and callers assert on that.
    bool WaitIdle() {
        return apptest::PumpUntil([] { return RunningRequests() == 0 && BusyCount.load() == 0; }, 15000);
    }
    static void ForgetRates() {
        for (int i = 0; i < 23; ++i) {
            Currencies[static_cast<size_t>(i)].Time = 0;
            Currencies[static_cast<size_t>(i)].Price.fill(0);
        }
    }
};

}  // namespace

TEST_F(ToolWindows, CalculatorShowsTheFeeInTheChosenUnitAndFollowsArrivingRates) {
    ForgetRates();
    for (int i = 1; i < 23; ++i) Currencies[static_cast<size_t>(i)].Time = 1;  // only USD is missing
    TFormCommissionCalculator* f = FormCommissionCalculator;
    EXPECT_EQ(f->EditComission->text(), "?.??");
    Main->Comissioncalculator1Click();
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(f->ComboBoxMetal->currentIndex(), 0);
    EXPECT_EQ(f->ComboBoxCurrUnits->currentIndex(), 0);
    EXPECT_EQ(f->ComboBoxCurrUnits->count(), 25);
    // The maximum of 1 matches the single missing currency.
    EXPECT_EQ(f->ProgressBarCallback->maximum(), 1) << "the bar counts the one answer awaited";
    EXPECT_EQ(f->ProgressBarCallback->value(), 0);
    EXPECT_EQ(RunningRequests(), 1) << "only the currency never retrieved";

    // Grams need no rates: 10 g of gold pays 0.05 g, with four decimals.
    f->ComboBoxCurrUnits->setCurrentIndex(23);
    // The letter is dropped by the field, so "1x0" becomes "10". 0.05 g is 0.5% of 10 g.
    QTest::keyClicks(f->EditAmount, "1x0");
    EXPECT_EQ(f->EditAmount->text(), "10");
    EXPECT_EQ(f->EditComission->text(), "0.0500");

    // Dollars show "?.??" until their rates come in, then the fee at once.
    f->ComboBoxCurrUnits->setCurrentIndex(0);
    f->EditAmount->setText("100");
    EXPECT_EQ(f->EditComission->text(), "?.??");
    ASSERT_TRUE(WaitIdle());
    // 0.80 USD is about 0.05 g of gold at 500 per troy ounce: 0.05 / 31.1035 × 500 ≈ 0.804.
    EXPECT_EQ(f->EditComission->text(), "0.80");  // 100 USD of gold at 500 an ounce
    EXPECT_EQ(f->ProgressBarCallback->value(), 1);
    // Grams needed no request, and USD was requested once.
    ASSERT_EQ(Sent->Urls.size(), 1u);
    EXPECT_NE(Sent->Urls[0].find("CUR=USD"), std::string::npos);
    // Silver at 8: 10 USD weigh 38.88 g and pay 0.5 g.
    f->ComboBoxMetal->setCurrentIndex(1);
    f->EditAmount->setText("10");
    // 0.5 g of silver at 8 per ounce is 0.5 / 31.1035 × 8 ≈ 0.1286, which is shown as 0.13.
    EXPECT_EQ(f->EditComission->text(), "0.13");
}

TEST_F(ToolWindows, ReloadRequestsAll23CurrenciesAndStaysDisabledUntilTheLastAnswer) {
    TFormCommissionCalculator* f = FormCommissionCalculator;
    // With every time set, showing the window starts nothing, while Reload requests all 23
    // currencies regardless.
    for (int i = 0; i < 23; ++i) Currencies[static_cast<size_t>(i)].Time = 1;
    f->show();
    EXPECT_EQ(RunningRequests(), 0) << "every currency was retrieved once";
    f->ButtonReload->click();
    EXPECT_FALSE(f->ButtonReload->isEnabled());
    EXPECT_EQ(RunningRequests(), 23);
    // Each answer's processing: the progress and Reload as it leaves them.
    std::vector<std::pair<int, bool>> seen;
    TRequestKind kind = RequestKind(KindCalculatorRates);
    const auto release = kind.Release;
    // The wrapper calls the original Release first and then records the state that the release
    // left. Answers are handled only while WaitIdle pumps events, so a wrapper installed after the
    // 23 requests started still sees all 23.
    kind.Release = [&, release](TThreadParams& p) {
        release(p);
        seen.emplace_back(f->ProgressBarCallback->value(), f->ButtonReload->isEnabled());
    };
    SetRequestKind(KindCalculatorRates, kind);
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(seen.size(), 23u);
    for (int i = 0; i < 23; ++i) {
        EXPECT_EQ(seen[static_cast<size_t>(i)].first, i + 1);
        // Reload stays disabled until i == 22, the 23rd answer.
        EXPECT_EQ(seen[static_cast<size_t>(i)].second, i == 22) << i;
    }
    std::set<std::string> codes;
    // Everything after "CUR=" counts as the code. 23 distinct codes therefore mean each currency
    // was sent once.
    for (const std::string& url : Sent->Urls) codes.insert(url.substr(url.find("CUR=") + 4));
    EXPECT_EQ(codes.size(), 23u);
    EXPECT_FALSE(codes.count("GR") || codes.count("OZ"));
    // Each price is 500 because the scripted CSV answers gold at 500 for every currency.
    for (int i = 0; i < 23; ++i) EXPECT_EQ(Currencies[static_cast<size_t>(i)].Price[0], 500) << i;
}

TEST_F(ToolWindows, CheckerWritesNameAndStatusBehindEachNumber) {
    TFormBalanceLimitChecker* f = FormBalanceLimitChecker;
    Main->Balancelimitchecker1Click();
    EXPECT_TRUE(f->isVisible());
    // An empty list is not checked.
    f->ButtonCheck->click();
    EXPECT_TRUE(f->ButtonCheck->isEnabled());
    EXPECT_EQ(RunningRequests(), 0);

    // Results of an earlier check are cut off; only the numbers are sent.
    f->RichEditList->setPlainText("2345678\told\tresult\n3456789\n9999999\n");
    f->ButtonCheck->click();
    EXPECT_EQ(f->RichEditList->toPlainText(), "2345678\n3456789\n9999999");
    EXPECT_TRUE(f->RichEditList->isReadOnly());
    EXPECT_FALSE(f->ButtonCheck->isEnabled());
    EXPECT_EQ(f->ProgressBarCallback->maximum(), 3);
    EXPECT_EQ(RunningRequests(), 3) << "all at once";
    ASSERT_TRUE(WaitIdle());
    // Jane Roe has no status, so her line ends with an empty field after the tab. 9999999 gets the
    // "No such account" page and keeps its bare line.
    EXPECT_EQ(f->RichEditList->toPlainText(),
              "2345678\tJane Roe\t\n3456789\tMetal Mart\tBalance limit exceeded\n9999999")
        << "a number the service does not know keeps its line";
    EXPECT_FALSE(f->RichEditList->isReadOnly());
    EXPECT_TRUE(f->ButtonCheck->isEnabled());
    EXPECT_EQ(f->ProgressBarCallback->value(), 3);
    std::set<std::string> hosts(Sent->Urls.begin(), Sent->Urls.end());
    // The URL is exactly the account host under ServiceDomain(), with no path.
    EXPECT_TRUE(hosts.count("https://2345678." + ServiceDomain()));
}
