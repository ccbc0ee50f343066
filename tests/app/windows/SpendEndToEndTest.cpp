// Payments through the spend and processing windows against the stand-in
// service: a spend between two demo accounts, a refused spend, a payee
// check and account checks of several accounts at once.
#include <QDir>
#include <QTimer>

#include "app/core/BalanceRates.h"
#include "app/core/CommonFunctions.h"
#include "app/core/Constants.h"
#include "app/core/FloatFormat.h"
#include "app/core/ServiceConnect.h"
#include "app/core/ServiceReach.h"
#include "app/core/SpendRequests.h"
#include "app/core/Text1252.h"
#include "app/windows/UnitProcessing.h"
#include "app/windows/UnitSpend.h"
#include "tests/app/windows/PaymentsFixture.h"

using namespace app;

namespace {

class SpendEndToEnd : public apptest::PaymentsEndToEnd {
protected:
    void TearDown() override {
        // The base fixture is torn down first, then the recipient is reset so the next test starts
        // with an empty TRecipient.
        apptest::PaymentsEndToEnd::TearDown();
        Recipient = TRecipient{};
    }
    // Runs step every 10 ms inside whatever modal loop is open (answers are
    // handed to this thread through its queue) until it returns true.
    static void Poll(std::function<bool()> step) {
        // The timer has no parent and frees itself with deleteLater once done. The shared tick
        // count survives copies of the lambda, and past 2000 ticks (about 20 s at 10 ms) the poll
        // gives up.
        auto* t = new QTimer;
        auto ticks = std::make_shared<int>(0);
        QObject::connect(t, &QTimer::timeout, [t, ticks, step = std::move(step)] {
            platform::PumpMainThreadQueue();
            if (step() || ++*ticks > 2000) {
                t->stop();
                t->deleteLater();
            }
        });
        t->start(10);
    }
    // In the open spend window: fill, press OK, and when the result is
    // shown keep its lines and press finish (or repeat, then cancel).
    std::vector<std::string> Spend(const QString& payee, const QString& amount, int metal, bool finish) {
        // Shared so that the poll lambda, which is captured by value, fills the very vector
        // returned at the end.
        auto lines = std::make_shared<std::vector<std::string>>();
        // Queued with delay 0 before Spend1Click at the end, so it runs inside the modal loop that
        // call opens, once the spend window is up.
        QTimer::singleShot(0, FormSpend, [=] {
            FormSpend->EditAccount->setText(payee);
            FormSpend->EditAmount->setText(amount);
            FormSpend->ComboBoxMetal->setCurrentIndex(metal);
            FormSpend->CheckBoxAdditional->setChecked(true);
            FormSpend->EditMemo->setText("rent may");
            Poll([=] {
                // Waits until the processing window shows the result, which is when its finish
                // button becomes enabled.
                if (!FormProcessing->isVisible() || !FormProcessing->ButtonFinish->isEnabled()) return false;
                for (const QString& l : FormProcessing->RichEditLog->toPlainText().split('\n'))
                    lines->push_back(ToAnsi(l));
                SaveGrab(FormProcessing, finish ? "FormProcessing.png" : "FormProcessing-refused.png");
                (finish ? FormProcessing->ButtonFinish : FormProcessing->ButtonRepeat)->click();
                if (!finish)
                    QTimer::singleShot(0, FormSpend, [] {
                        EXPECT_TRUE(FormSpend->isVisible()) << "repeat returns to the spend window";
                        EXPECT_FALSE(FormSpend->EditAccount->text().isEmpty());
                        FormSpend->ButtonCancel->click();
                    });
                // Returning true stops and frees the polling timer.
                return true;
            });
            if (finish) SaveGrab(FormSpend, "FormSpend.png");
            // OK is pressed only after the poll is armed, so the poll is already running when the
            // processing window opens.
            FormSpend->ButtonOk->click();
        });
        Main->Spend1Click();
        EXPECT_TRUE(WaitIdle());
        // Both outcomes end with the spend window closed, by finish or by the cancel after repeat.
        EXPECT_FALSE(FormSpend->isVisible());
        return *lines;
    }
};

std::string Field(const std::vector<std::string>& lines, const std::string& label) {
    for (const std::string& l : lines)
        if (l.rfind(label + ": ", 0) == 0) return l.substr(label.size() + 2);
    return "<none>";
}

}  // namespace

TEST_F(SpendEndToEnd, SpendMovesMetalAndTheBalanceIsReadAgain) {
    // Jane is logged in first only to read her gold balance before the payment.
    LoginAs("2345678", "Jane-2345");
    const long double janeBefore = Metals[0].Ounces;
    LoginAs("1234567", "gold and silver");
    const long double johnBefore = Metals[0].Ounces;
    ASSERT_GT(Currencies[0].Price[0], 0) << "the rates came with the login";
    ASSERT_TRUE(Main->Spend1->isEnabled());

    const std::vector<std::string> lines = Spend("2345678", "100", 0, true);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Please wait. Processing operation...");
    EXPECT_EQ(Field(lines, "Error"), "<none>");
    EXPECT_EQ(Field(lines, "Payee Account"), "2345678");
    EXPECT_EQ(Field(lines, "Payer Account"), "1234567");
    EXPECT_EQ(Field(lines, "Payment Amount"), "100");
    EXPECT_EQ(Field(lines, "Payment Units"), "US Dollar");
    EXPECT_EQ(Field(lines, "Payment Metal ID"), "Gold");
    EXPECT_NE(Field(lines, "Payment Batch Number"), "<none>");
    const long double paid = StrToFloatDot(Field(lines, "Actual Payment Ounces"));
    const long double fee = StrToFloatDot(Field(lines, "Payment Fee Ounces"));
    // 100 US dollars at the gold price of currency 0 must match the ounces actually paid, within
    // 1e-6.
    EXPECT_NEAR(static_cast<double>(paid), static_cast<double>(100 / Currencies[0].Price[0]), 1e-6);
    // Finish refreshed the balance: the payer lost payment and fee.
    EXPECT_NEAR(static_cast<double>(johnBefore - Metals[0].Ounces), static_cast<double>(paid + fee), 1e-6);
    EXPECT_NE(Service->RequestLog().find("&Amount=100&PAY_IN=1&WORTH_OF=Gold&IGNORE_RATE_CHANGE=1&Memo=rent+may&PAYMENT_ID="),
              std::string::npos);

    // Logging in as Jane again rereads her balance, which must have grown by the amount paid, fee
    // excluded.
    LoginAs("2345678", "Jane-2345");
    EXPECT_NEAR(static_cast<double>(Metals[0].Ounces - janeBefore), static_cast<double>(paid), 1e-6);
}

TEST_F(SpendEndToEnd, RefusedSpendShowsTheServicesError) {
    LoginAs("1234567", "gold and silver");
    const long double before = Metals[1].Ounces;
    const std::vector<std::string> lines = Spend("9999999", "5", 1, false);
    EXPECT_EQ(Field(lines, "Error"), "Payee account 9999999 does not exist.");
    // The refused payment leaves the silver balance exactly as it was.
    EXPECT_EQ(Metals[1].Ounces, before);
}

TEST_F(SpendEndToEnd, PayeeCheckAndAccountChecksReadTheAccountPages) {
    LoginAs("1234567", "gold and silver");
    QTimer::singleShot(0, FormSpend, [] {
        FormSpend->EditAccount->setText("3456789");
        FormSpend->PngSpeedButtonCheck->click();
        // The button stays disabled while the check is in flight; the poll waits for it to come
        // back enabled.
        EXPECT_FALSE(FormSpend->PngSpeedButtonCheck->isEnabled());
        Poll([] {
            if (!FormSpend->PngSpeedButtonCheck->isEnabled()) return false;
            EXPECT_EQ(FormSpend->EditDetails->text(), "Metal Mart (Balance limit exceeded)");
            EXPECT_EQ(FormSpend->EditDetails->palette().color(QPalette::Text), QColor(255, 0, 0));
            // Another number: the details go at once.
            FormSpend->EditAmount->setText("1");
            SaveGrab(FormSpend, "FormSpend-checked.png");
            // Changing the account number clears the details without waiting for a new check.
            FormSpend->EditAccount->setText("3456788");
            EXPECT_EQ(FormSpend->EditDetails->text(), "");
            FormSpend->ButtonCancel->click();
            return true;
        });
    });
    Main->Spend1Click();
    ASSERT_TRUE(WaitIdle());

    // The rows start as "pending", so a row whose callback never fires stays visible in the final
    // comparison.
    std::vector<std::string> rows(3, "pending");
    TSpendView v;
    v.AccountChecked = [&rows](int32_t i, const std::string& line) { rows.at(static_cast<size_t>(i)) = line; };
    SetSpendView(v);
    CheckBalanceLimits({"2345678", "3456789", "9999999"});
    // All three checks run at once.
    EXPECT_EQ(RunningRequests(), 3);
    ASSERT_TRUE(WaitIdle());
    // The nonexistent account must still report, with an empty line, replacing "pending".
    EXPECT_EQ(rows, (std::vector<std::string>{"2345678\tJane Roe\t", "3456789\tMetal Mart\tBalance limit exceeded",
                                              ""}));
}
