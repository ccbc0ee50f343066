// Mass payment, fee calculator and account checker against the stand-in
// service started by the test: a list of fifty payments run to its end, a
// run stopped after ten rows, the list saved and opened again, all rates
// reloaded, accounts checked. Saves pictures of the windows.
#include <QDir>
#include <QTest>

#include "app/core/BalanceRates.h"
#include "app/core/Constants.h"
#include "app/core/FloatFormat.h"
#include "app/core/Functions.h"
#include "app/core/ServiceConnect.h"
#include "app/core/ServiceReach.h"
#include "app/core/SpendRequests.h"
#include "app/core/Text1252.h"
#include "app/windows/UnitBalanceLimitChecker.h"
#include "app/windows/UnitCommissionCalculator.h"
#include "app/windows/UnitMassEdit.h"
#include "app/windows/UnitMassPayment.h"
#include "tests/app/windows/PaymentsFixture.h"

using namespace app;

namespace {

class MassEndToEnd : public apptest::PaymentsEndToEnd {
protected:
    std::array<TCurrencyItem, 25> FCurrencies = Currencies;

    void TearDown() override {
        apptest::PaymentsEndToEnd::TearDown();
        Currencies = FCurrencies;
        MassPaymentRunning = false;
    }
    static TMassRow Row(const std::string& payee, const std::string& amount, const std::string& unit,
                        const std::string& metal, const std::string& memo = "") {
        TMassRow r;
        r.Recipient = payee;
        r.Amount = amount;
        r.Unit = unit;
        r.Metal = metal;
        r.Memo = memo;
        return r;
    }
    int Requests(const std::string& what) const {
        const std::string log = Service->RequestLog();
        int n = 0;
        for (size_t p = log.find(what); p != std::string::npos; p = log.find(what, p + 1)) ++n;
        return n;
    }
};

}  // namespace

TEST_F(MassEndToEnd, FiftyRowsRunToTheEndWithSuccessesAndRefusalsMarked) {
    LoginAs("1234567", "gold and silver");
    Main->MassPayment1Click();
    TFormMassPayment* f = FormMassPayment;
    ASSERT_TRUE(f->isVisible());
    EXPECT_EQ(f->StaticText->text(), "1234567 (John Doe)");

    // Forty payments to Jane in several units and metals, and ten that
    // cannot be made: unknown payees, a blocked one, an amount too small for
    // a fee, and unit codes the program does not know (never sent).
    TMassList rows;
    std::vector<int32_t> want;
    const char* const units[] = {"USD", "EUR", "GR", "OZ", "CHF"};
    const char* const amounts[] = {"1", "1", "0.5", "0.01", "1"};
    for (int i = 0; i < 50; ++i) {
        if (i % 10 == 3) {
            rows.push_back(Row("9999999", "1", "USD", "Silver"));
        } else if (i % 10 == 7) {
            rows.push_back(Row("2345678", "1", i == 17 ? "usd" : "XYZ", "Silver"));
        } else if (i == 20) {
            rows.push_back(Row("4567890", "1", "USD", "Silver"));
        } else if (i == 25) {
            rows.push_back(Row("2345678", "0.00001", "USD", "Gold"));
        } else {
            rows.push_back(Row("2345678", amounts[i % 5], units[i % 5], i % 2 ? "Silver" : "Gold",
                               "row " + std::to_string(i)));
            rows.back().PaymentId = "MP-" + std::to_string(i);
        }
        const bool paid = rows.back().Recipient == "2345678" && rows.back().Amount != "0.00001" &&
                          CurrencyIndexByCode(rows.back().Unit, -1) >= 0;
        want.push_back(paid ? MassStateSuccessful : MassStateFailed);
    }
    // One row pays from a sender of its own.
    rows[49].SenderAccount = "3456789";
    rows[49].SenderPassPhrase = platform::TSecureBytes(std::string("mart3456"));
    f->SetRows(rows);
    f->Selectall1Click();
    f->Startselected1Click();
    ASSERT_TRUE(apptest::PumpUntil([&] { return !f->Running(); }, 120000));
    f->ListViewPayment->clearSelection();
    f->resize(880, 330);
    QApplication::processEvents();
    SaveGrab(f, "FormMassPayment.png");

    std::vector<int32_t> states;
    for (const TMassRow& r : f->Rows()) states.push_back(r.State);
    EXPECT_EQ(states, want);
    EXPECT_EQ(f->Rows()[3].Error, "Payee account 9999999 does not exist.");
    EXPECT_EQ(f->Rows()[20].Error, "Payee account 4567890 is blocked.");
    EXPECT_EQ(f->Rows()[25].Error, "The amount is too small to be paid.");
    EXPECT_EQ(f->Rows()[7].Error, "Unknown currency or unit code \"XYZ\"; the payment was not sent.");
    EXPECT_EQ(f->Rows()[0].Error, "");
    EXPECT_EQ(f->ProgressBar->value(), 50);
    // Every row but the five of unknown units reached the service, once.
    EXPECT_EQ(Requests("GET /acct/confirm.asp?"), 45);
    // The refused rows in dollars (five unknown payees and the blocked one).
    EXPECT_EQ(Requests("&PAY_IN=1&WORTH_OF=Silver&Memo=&IGNORE_RATE_CHANGE=1&PAYMENT_ID= "), 6);
    EXPECT_EQ(Requests("AccountID=3456789&PassPhrase=mart3456&Payee_Account=2345678&Amount=1&PAY_IN=41"), 1);
    EXPECT_EQ(Requests("&Memo=row+0&IGNORE_RATE_CHANGE=1&PAYMENT_ID=MP-0 "), 1);

    // Saved and opened again, the list is the same, states and errors too.
    const std::string path = (Dir / "run.csv").string();
    f->OnSaveDialog = [&] { return QString::fromStdString(path); };
    f->Saveas1Click();
    const TMassList after = f->Rows();
    f->OnOpenDialog = [&] { return QStringList{QString::fromStdString(path)}; };
    f->Open1Click();
    EXPECT_EQ(f->Rows(), after);
    f->Selectfailed1->trigger();
    EXPECT_EQ(f->SelectedRows().size(), static_cast<size_t>(std::count(want.begin(), want.end(), MassStateFailed)));
    EXPECT_EQ(f->SelectedRows().size(), 12u);
}

TEST_F(MassEndToEnd, RunStoppedAfterTenRowsLeavesExactlyThoseMarked) {
    LoginAs("1234567", "gold and silver");
    Main->MassPayment1Click();
    TFormMassPayment* f = FormMassPayment;
    TMassList rows;
    for (int i = 0; i < 30; ++i) rows.push_back(Row("2345678", "1", "USD", "Silver", "stop " + std::to_string(i)));
    f->SetRows(rows);
    f->Selectall1Click();
    // "Stop" is chosen while the tenth payment is on its way.
    TSpendView v = SpendView();
    const auto done = v.MassPaymentDone;
    int answers = 0;
    v.MassPaymentDone = [&, done](int32_t index, const TMassPaymentAnswer& a) {
        done(index, a);
        if (++answers == 9) {
            EXPECT_EQ(RunningRequests(), 1) << "the tenth is sent";
            f->Stop1Click();
        }
    };
    SetSpendView(v);
    f->Startselected1Click();
    ASSERT_TRUE(apptest::PumpUntil([&] { return !f->Running(); }, 60000));
    int marked = 0;
    for (int i = 0; i < 30; ++i) {
        const int32_t s = f->Rows()[static_cast<size_t>(i)].State;
        EXPECT_EQ(s, i < 10 ? MassStateSuccessful : MassStateNotProcessed) << i;
        marked += s != MassStateNotProcessed;
    }
    EXPECT_EQ(marked, 10);
    EXPECT_EQ(Requests("GET /acct/confirm.asp?"), 10);
    EXPECT_EQ(f->ProgressBar->value(), 10);
    EXPECT_EQ(f->ProgressBar->maximum(), 30);

    // The rest can be sent later: "Select not processed" picks them.
    f->ListViewPayment->clearSelection();
    f->Selectnotprocessed1->trigger();
    EXPECT_EQ(f->SelectedRows().size(), 20u);

    // A picture of the line editor as "Modify" shows it.
    FormMassEdit->OnShowModal = [] {
        FormMassEdit->show();
        SaveGrab(FormMassEdit, "FormMassEdit.png");
        FormMassEdit->hide();
        return int(QDialog::Rejected);
    };
    f->Modify1Click();
}

TEST_F(MassEndToEnd, CalculatorReloadsAll23CurrenciesAndShowsTheFees) {
    for (int i = 0; i < 23; ++i) {
        Currencies[static_cast<size_t>(i)].Time = 0;
        Currencies[static_cast<size_t>(i)].Price.fill(0);
    }
    TFormCommissionCalculator* f = FormCommissionCalculator;
    Main->Comissioncalculator1Click();
    EXPECT_EQ(RunningRequests(), 23) << "every currency is missing";
    f->EditAmount->setText("100");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(f->ProgressBarCallback->value(), 23);
    const std::string shown = ToAnsi(f->EditComission->text());
    EXPECT_EQ(shown, FormatFloat("0.00", CalculateCommission(0, 0, 100), DotFormatSettings));
    EXPECT_NE(shown, "?.??");

    f->ButtonReload->click();
    EXPECT_FALSE(f->ButtonReload->isEnabled());
    EXPECT_EQ(f->ProgressBarCallback->value(), 0);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(f->ButtonReload->isEnabled());
    EXPECT_EQ(f->ProgressBarCallback->value(), 23);
    for (int i = 0; i < 23; ++i) {
        const TCurrencyItem& c = Currencies[static_cast<size_t>(i)];
        EXPECT_GT(c.Time, 0) << c.Code;
        for (long double p : c.Price) EXPECT_GT(p, 0) << c.Code;
        EXPECT_EQ(Requests("GET /unsecure/metaldata.asp?LATEST=1&CUR=" + c.Code + " "), 2) << c.Code;
    }
    // The fee in every metal and unit is the fee rule's on the new rates.
    for (int m = 0; m < 4; ++m)
        for (int u : {0, 1, 5, 22, 23, 24}) {
            f->ComboBoxMetal->setCurrentIndex(m);
            f->ComboBoxCurrUnits->setCurrentIndex(u);
            const long double fee = CalculateCommission(m, u, 100);
            EXPECT_EQ(ToAnsi(f->EditComission->text()),
                      fee >= 0 ? FormatFloat(Currencies[static_cast<size_t>(u)].Format, fee, DotFormatSettings) : "?.??")
                << m << " " << u;
        }
    f->ComboBoxMetal->setCurrentIndex(0);
    f->ComboBoxCurrUnits->setCurrentIndex(1);
    SaveGrab(f, "FormCommissionCalculator.png");
    int logged = 0;
    for (const QString& l : LogLines()) logged += l.endsWith("] - Rates retrieved.");
    EXPECT_EQ(logged, 46);

    // Shown again with two currencies missing: two requests, and the bar
    // ends full; with none missing it is full at once.
    for (size_t i : {3u, 17u}) Currencies[i].Time = 0;
    f->close();
    Main->Comissioncalculator1Click();
    EXPECT_EQ(RunningRequests(), 2);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(f->ProgressBarCallback->value(), f->ProgressBarCallback->maximum());
    EXPECT_GT(f->ProgressBarCallback->value(), 0);
    f->close();
    Main->Comissioncalculator1Click();
    EXPECT_EQ(RunningRequests(), 0);
    EXPECT_EQ(f->ProgressBarCallback->value(), f->ProgressBarCallback->maximum());
    EXPECT_GT(f->ProgressBarCallback->value(), 0);
}

TEST_F(MassEndToEnd, CheckerFillsNamesAndStatuses) {
    TFormBalanceLimitChecker* f = FormBalanceLimitChecker;
    Main->Balancelimitchecker1Click();
    f->RichEditList->setPlainText("1234567\n2345678\n3456789\n4567890\n9999999\n12 34");
    f->ButtonCheck->click();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(f->RichEditList->toPlainText().toStdString(),
              "1234567\tJohn Doe\t\n"
              "2345678\tJane Roe\t\n"
              "3456789\tMetal Mart\tBalance limit exceeded\n"
              "4567890\tClosed Traders\tAccount blocked\n"
              "9999999\n"
              "12 34");
    EXPECT_TRUE(f->ButtonCheck->isEnabled());
    EXPECT_FALSE(f->RichEditList->isReadOnly());
    EXPECT_EQ(Requests(" 12%2034.quorvel.test"), 1) << Service->RequestLog();
    f->resize(640, 240);
    QApplication::processEvents();
    SaveGrab(f, "FormBalanceLimitChecker.png");
}

// The list stays open while its account goes: after a logout, and after a
// login as another account, no request carries the first account. Rows
// without a sender of their own are not sent and say why, rows with their
// own sender are paid, and showing the window again takes the account then
// logged in.
TEST_F(MassEndToEnd, NoRowPaysFromAnAccountThatLoggedOut) {
    for (const bool anotherLogin : {false, true}) {
        SCOPED_TRACE(anotherLogin ? "login as another account" : "logout");
        LoginAs("1234567", "gold and silver");
        Main->MassPayment1Click();
        TFormMassPayment* f = FormMassPayment;
        ASSERT_EQ(f->StaticText->text(), "1234567 (John Doe)");
        TMassRow own = Row("2345678", "1", "USD", "Silver", "own sender");
        own.SenderAccount = "3456789";
        own.SenderPassPhrase = platform::TSecureBytes(std::string("mart3456"));
        f->SetRows({Row("3456789", "1", "USD", "Silver", "default sender"), own});
        const size_t logged = Service->RequestLog().size();

        if (anotherLogin) {
            LoginAs("2345678", "Jane-2345");
        } else {
            Main->Logout1Click();
            ASSERT_TRUE(CurrentAccount.Number.empty());
        }
        EXPECT_EQ(f->StaticText->text(), "");
        f->Selectall1Click();
        f->Startselected1Click();
        ASSERT_TRUE(apptest::PumpUntil([&] { return !f->Running(); }, 60000));
        ASSERT_TRUE(WaitIdle());
        const std::string after = Service->RequestLog().substr(logged);
        EXPECT_EQ(after.find("AccountID=1234567"), std::string::npos) << after;
        EXPECT_NE(after.find("GET /acct/confirm.asp?AccountID=3456789&PassPhrase=mart3456&Payee_Account=2345678&"),
                  std::string::npos)
            << after;
        ASSERT_EQ(f->Rows().size(), 2u);
        EXPECT_EQ(f->Rows()[0].State, MassStateFailed);
        EXPECT_EQ(f->Rows()[0].Error,
                  "Not sent: its sender logged out. Show this window again to pay from the account now logged in.");
        EXPECT_EQ(f->Rows()[1].State, MassStateSuccessful) << f->Rows()[1].Error;

        if (anotherLogin) {
            // Shown again, the window pays from the account logged in now.
            Main->MassPayment1Click();
            EXPECT_EQ(f->StaticText->text(), "2345678 (Jane Roe)");
            f->ListViewPayment->clearSelection();
            f->ListViewPayment->topLevelItem(0)->setSelected(true);
            f->Resetstate1Click();
            const size_t before = Service->RequestLog().size();
            f->Startselected1Click();
            ASSERT_TRUE(apptest::PumpUntil([&] { return !f->Running(); }, 60000));
            EXPECT_EQ(f->Rows()[0].State, MassStateSuccessful) << f->Rows()[0].Error;
            EXPECT_NE(Service->RequestLog().substr(before).find(
                          "GET /acct/confirm.asp?AccountID=2345678&PassPhrase=Jane-2345&Payee_Account=3456789&"),
                      std::string::npos);
        }
        f->close();
    }
}
