// The spend dialog's fields, OK rule, available amount and fee, and the
// processing window's waiting state, without a service.
#include <QKeyEvent>

#include "app/core/HTTPThread.h"
#include "app/core/Variables.h"
#include "app/windows/UnitProcessing.h"
#include "app/windows/UnitSpend.h"
#include "tests/app/windows/WindowsFixture.h"

using namespace app;

namespace {

class SpendWindow : public ::testing::Test {
protected:
    void SetUp() override {
        apptest::Application();
        // The tests change the global rates, balances and settings. The globals are copied here
        // and restored in TearDown, and Settings is cleared so that saved values such as
        // ConfirmSpend do not apply.
        FCurrencies = Currencies;
        FMetals = Metals;
        FSettings = Settings;
        Settings.Clear();
        Spend = std::make_unique<TFormSpend>();
        Processing = std::make_unique<TFormProcessing>(Spend.get());
        // The globals point at this fixture's windows. TearDown nulls them before destroying the
        // windows, so no global holds a freed window.
        FormSpend = Spend.get();
        FormProcessing = Processing.get();
    }
    void TearDown() override {
        FormProcessing = nullptr;
        FormSpend = nullptr;
        Processing.reset();
        Spend.reset();
        Currencies = FCurrencies;
        Metals = FMetals;
        Settings = FSettings;
    }
    void Type(QWidget* w, char c) {
        // A key press with key code 0 and only the character as text, so the field's filter sees
        // just that character.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(c)));
        QApplication::sendEvent(w, &press);
    }

    std::unique_ptr<TFormSpend> Spend;
    std::unique_ptr<TFormProcessing> Processing;
    std::array<TCurrencyItem, 25> FCurrencies;
    std::array<TMetal, 4> FMetals;
    TStringList FSettings;
};

TEST_F(SpendWindow, OkNeedsAPayeeOfSixDigitsAMetalAndAnAmount) {
    struct {
        const char *Account, *Amount;
        int Metal;
        bool Enabled;
    } cases[] = {
        {"12345", "1", 0, false},   {"123456", "1", 0, true},  {"1234567", "0.5", 3, true},
        {"123456", "0", 0, false},  {"123456", "", 0, false},  {"123456", ".", 0, false},
        {"123456", "1", -1, false},
    };
    for (const auto& c : cases) {
        // Each case prepares the form again, so nothing from the previous case is carried over.
        Spend->PrepareSpendForm(c.Metal);
        Spend->EditAccount->setText(c.Account);
        Spend->EditAmount->setText(c.Amount);
        EXPECT_EQ(Spend->ButtonOk->isEnabled(), c.Enabled) << c.Account << " " << c.Amount << " " << c.Metal;
    }
    // Typed keys: a comma is a point, letters are dropped; pasted text in
    // the account field keeps digits only.
    Spend->EditAmount->clear();
    for (char c : {'1', ',', '5', 'x'}) Type(Spend->EditAmount, c);
    // The comma turns into a point and the 'x' is dropped: '1', ',', '5', 'x' yields "1.5".
    EXPECT_EQ(Spend->EditAmount->text(), "1.5");
    Spend->EditAccount->clear();
    Spend->EditAccount->insert("12a");
    // The pasted "12a" is rejected as a whole, not filtered down to "12".
    EXPECT_EQ(Spend->EditAccount->text(), "");
}

TEST_F(SpendWindow, AvailableAmountAndFeeAreShownInTheChosenUnit) {
    Metals[0].Ounces = 2.5L;
    Metals[0].Grams = 77.7587L;
    Currencies[0].Price[0] = 500;
    Currencies[0].Time = 1;
    Currencies[5].Price[0] = 0;
    Currencies[5].Time = 0;
    struct {
        int Unit;
        const char *Amount, *Available, *Fee;
    } cases[] = {
        {0, "100", "1250.00", "0.80"},
        {0, "0.0001", "1250.00", "?.??"},
        {5, "100", "?.??", "?.??"},  // rates never retrieved
        {23, "1", "77.7587", "0.0100"},
        {24, "1", "2.500000", "0.001608"},
    };
    for (const auto& c : cases) {
        Spend->PrepareSpendForm(0);
        Spend->ComboBoxCurrUnits->setCurrentIndex(c.Unit);
        Spend->EditAmount->setText(c.Amount);
        EXPECT_EQ(Spend->EditAvailable->text(), c.Available) << c.Unit;
        EXPECT_EQ(Spend->EditComission->text(), c.Fee) << c.Unit << " " << c.Amount;
    }
}

TEST_F(SpendWindow, AnsweringNoSendsNothingAndTheWindowStaysAsItWas) {
    Settings.SetValue("ConfirmSpend", "1");
    int asked = 0;
    Spend->OnConfirm = [&asked](const QString&) {
        ++asked;
        // Every confirmation is answered no.
        return false;
    };
    Spend->PrepareSpendForm(1);
    Spend->EditAccount->setText("1234567");
    Spend->EditAmount->setText("2");
    Spend->ButtonOk->click();
    EXPECT_EQ(asked, 1);
    // With the answer no, nothing becomes busy, no request starts and the processing window never
    // opens.
    EXPECT_EQ(BusyCount.load(), 0);
    EXPECT_EQ(RunningRequests(), 0);
    EXPECT_FALSE(Processing->isVisible());
    EXPECT_EQ(Spend->EditAccount->text(), "1234567");
}

TEST_F(SpendWindow, AdditionalGroupGrowsAndShrinksTheWindow) {
    Spend->show();
    QApplication::processEvents();
    EXPECT_FALSE(Spend->GroupBoxAdditional->isVisible());
    const int small = Spend->height();
    Spend->CheckBoxAdditional->setChecked(true);
    QApplication::processEvents();
    EXPECT_TRUE(Spend->GroupBoxAdditional->isVisible());
    EXPECT_GT(Spend->height(), small);
    Spend->CheckBoxAdditional->setChecked(false);
    QApplication::processEvents();
    // Unchecking restores exactly the height the window had before the group was shown.
    EXPECT_EQ(Spend->height(), small);
    Spend->hide();
}

TEST_F(SpendWindow, ProcessingWindowClosesOnlyWhenTheResultIsShown) {
    Processing->PrepareWait();
    Processing->show();
    Processing->reject();
    Processing->close();
    // While the wait text is shown, neither reject nor close hides the window.
    EXPECT_TRUE(Processing->isVisible());
    Processing->ShowResult({"Error: Insufficient funds."});
    EXPECT_EQ(Processing->RichEditLog->toPlainText(), "Please wait. Processing operation...\nError: Insufficient funds.");
    EXPECT_TRUE(Processing->ButtonRepeat->isEnabled());
    Processing->ButtonRepeat->click();
    EXPECT_FALSE(Processing->isVisible());
    // Repeat closes the window with Rejected.
    EXPECT_EQ(Processing->result(), QDialog::Rejected);
}

}  // namespace

// Shown again after a payment that ended in "Payment ID": the focus is in
// the recipient field, so what the user types first is the recipient; memo
// and payment id keep their texts.
TEST_F(SpendWindow, OpensWithTheFocusInTheRecipient) {
    Spend->CheckBoxAdditional->setChecked(true);
    Spend->EditMemo->setText("Invoice 17");
    Spend->EditPaymentID->setText("INV-17");
    for (int showing = 0; showing < 2; ++showing) {
        Spend->show();
        Spend->activateWindow();
        QApplication::setActiveWindow(Spend.get());
        ASSERT_TRUE(apptest::PumpUntil([&] { return Spend->EditAccount->hasFocus(); }, 1000)) << showing;
        // Focus is moved away so the next showing must put it back in the recipient field itself.
        Spend->EditPaymentID->setFocus();
        apptest::PumpUntil([&] { return Spend->EditPaymentID->hasFocus(); }, 500);
        Spend->hide();
        QApplication::processEvents();
    }
    EXPECT_EQ(Spend->EditMemo->text(), "Invoice 17");
    // Two showings leave the memo and payment id untouched.
    EXPECT_EQ(Spend->EditPaymentID->text(), "INV-17");
}
