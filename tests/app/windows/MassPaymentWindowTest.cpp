// The mass-payment window and its line editor, without a service: a
// scripted service answers each payment when the test lets it, so every
// step of a run (one payment in flight, stop, close, quit, save) is seen
// exactly. The list file's menu commands, the editor's changed fields, the
// selection commands and the shortcuts.
#include <QElapsedTimer>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/core/BalanceRates.h"
#include "app/core/Constants.h"
#include "app/core/Functions.h"
#include "app/core/SpendRequests.h"
#include "app/core/Text1252.h"
#include "app/windows/UnitBalanceLimitChecker.h"
#include "app/windows/UnitMassEdit.h"
#include "app/windows/UnitMassPayment.h"
#include "platform/Files.h"
#include "tests/app/windows/WindowsFixture.h"

using namespace app;

namespace {

// What the scripted service answers, and when: each payment waits until the
// test allows one more answer (or the request is aborted).
struct TGate {
    std::mutex Lock;
    std::condition_variable Changed;
    int Allowed = 0;
    std::vector<std::string> Sent;  // URLs, in order

    void Allow(int n) {
        std::lock_guard<std::mutex> g(Lock);
        Allowed += n;
        Changed.notify_all();
    }
    size_t SentCount() {
        std::lock_guard<std::mutex> g(Lock);
        return Sent.size();
    }
};

std::string Hidden(const std::string& name, const std::string& value) {
    return "<input type=hidden name=" + name + " value=\"" + value + "\">\r\n";
}

// A confirmation page by payee: 2345678 is paid, 3000000 answers without a
// batch number, 4000000 cannot be reached, 5000000 gives a page without
// fields, any other payee is refused.
class TGateClient : public IRequestClient {
public:
    explicit TGateClient(std::shared_ptr<TGate> gate) : FGate(std::move(gate)) {}
    void Setup(const TThreadParams&) override {}
    void SetCookies(const std::string&) override {}
    std::string Cookies() override { return {}; }
    bool Perform(const platform::TSecureBytes& secureUrl, const platform::TSecureBytes&) override {
        const std::string url = secureUrl.str();
        {
            std::unique_lock<std::mutex> g(FGate->Lock);
            FGate->Sent.push_back(url);
            FGate->Changed.wait(g, [this] { return FGate->Allowed > 0 || FAborted; });
            if (FAborted) return false;
            --FGate->Allowed;
        }
        FHeaders = "HTTP/1.1 200 OK\r\n";
        if (url.find("Payee_Account=2345678&") != std::string::npos)
            FBody = Hidden("Payee_Account", "2345678") + Hidden("PAYMENT_BATCH_NUM", "48210100") +
                    Hidden("ERROR", "");
        else if (url.find("Payee_Account=3000000&") != std::string::npos)
            FBody = Hidden("Payee_Account", "3000000");
        else if (url.find("Payee_Account=4000000&") != std::string::npos)
            return FHeaders.clear(), FBody.clear(), false;
        else if (url.find("Payee_Account=5000000&") != std::string::npos)
            FBody = "<html>Access denied</html>";
        else
            FBody = Hidden("ERROR", "Payee account does not exist.\r\nTry another.");
        return true;
    }
    std::string ResponseHeaders() override { return FHeaders; }
    std::string ResponseBody() override { return FBody; }
    void Abort() override {
        std::lock_guard<std::mutex> g(FGate->Lock);
        FAborted = true;
        FGate->Changed.notify_all();
    }

private:
    std::shared_ptr<TGate> FGate;
    std::string FHeaders, FBody;
    bool FAborted = false;
};

class MassPaymentWindow : public apptest::WindowsTest {
protected:
    std::shared_ptr<TGate> Gate = std::make_shared<TGate>();
    TFormMassPayment* Form = nullptr;
    TFormMassEdit* Edit = nullptr;

    void SetUp() override {
        WindowsTest::SetUp();
        InstallSpendRequestKinds();
        SetRequestClientFactory([gate = Gate] { return std::make_unique<TGateClient>(gate); });
        CurrentAccount.Number = "1234567";
        CurrentAccount.PassPhrase = platform::TSecureBytes(std::string("gold and silver"));
        CurrentAccount.Name = "John Doe";
        CreateWindows();
        Form = FormMassPayment;
        Edit = FormMassEdit;
        ASSERT_NE(Form, nullptr);
        Form->FormShow();
    }
    void TearDown() override {
        Gate->Allow(1000);
        WindowsTest::TearDown();
        SetRequestClientFactory({});
        for (int32_t k : {KindSpend, KindPayeeCheck, KindAccountCheck, KindMassPayment})
            SetRequestKind(k, TRequestKind{});
        SetSpendView(TSpendView{});
        MassPaymentRunning = false;
    }
    static TMassRow Row(const char* recipient, const char* unit = "USD", const char* amount = "1") {
        TMassRow r;
        r.Recipient = recipient;
        r.Amount = amount;
        r.Unit = unit;
        r.Metal = "Silver";
        return r;
    }
    void Select(std::initializer_list<int> rows) {
        Form->ListViewPayment->clearSelection();
        for (int i : rows) Form->ListViewPayment->topLevelItem(i)->setSelected(true);
    }
    // Lets one answer through and waits until its row is marked.
    void AnswerOne(int row) {
        Gate->Allow(1);
        ASSERT_TRUE(apptest::PumpUntil([&] { return Form->Rows()[static_cast<size_t>(row)].State != MassStateNotProcessed; }))
            << "row " << row;
    }
    bool WaitRequestsSent(size_t n) {
        return apptest::PumpUntil([&] { return Gate->SentCount() >= n; });
    }
    std::vector<int32_t> States() const {
        std::vector<int32_t> s;
        for (const TMassRow& r : Form->Rows()) s.push_back(r.State);
        return s;
    }
};

}  // namespace

// The run sends one row, and the next only when the answer of the one
// before is in; each answer marks its row, and only a read answer without
// error and with a batch number is a success.
TEST_F(MassPaymentWindow, RunSendsSelectedRowsOneAfterAnotherAndMarksEach) {
    Form->SetRows({Row("2345678"), Row("9999999"), Row("2345678", "XYZ"), Row("3000000"), Row("4000000"),
                   Row("5000000"), Row("2345678")});
    Select({0, 1, 2, 3, 4, 5});
    Form->Startselected1Click();
    // The command returns at once; the run goes on from the answers.
    EXPECT_TRUE(Form->Running());
    EXPECT_TRUE(MassPaymentRunning);
    EXPECT_FALSE(Form->Startselected1->isEnabled());
    EXPECT_TRUE(Form->Stop1->isEnabled());
    ASSERT_TRUE(WaitRequestsSent(1));
    for (int i = 0; i < 20; ++i) apptest::PumpUntil([] { return false; }, 5);
    EXPECT_EQ(Gate->SentCount(), 1u) << "one payment at a time";
    EXPECT_EQ(RunningRequests(), 1);

    Gate->Allow(100);
    ASSERT_TRUE(apptest::PumpUntil([&] { return !Form->Running(); }));
    EXPECT_FALSE(MassPaymentRunning);
    EXPECT_EQ(States(), (std::vector<int32_t>{1, 2, 2, 2, 2, 2, 0}));
    const TMassList& rows = Form->Rows();
    EXPECT_EQ(rows[0].Error, "");
    EXPECT_EQ(rows[1].Error, "Payee account does not exist.  Try another.");
    EXPECT_EQ(rows[2].Error, "Unknown currency or unit code \"XYZ\"; the payment was not sent.");
    EXPECT_EQ(rows[3].Error, "The answer carries no batch number; the payment is not confirmed.");
    EXPECT_EQ(rows[4].Error, "The service could not be reached.");
    EXPECT_NE(rows[5].Error.find("Access denied"), std::string::npos) << rows[5].Error;
    EXPECT_EQ(Form->ProgressBar->maximum(), 6);
    EXPECT_EQ(Form->ProgressBar->value(), 6);
    EXPECT_TRUE(Form->Startselected1->isEnabled());

    // Five requests: the row with the unknown unit was never sent (in no
    // unit at all), each from the default sender, in list order.
    ASSERT_EQ(Gate->Sent.size(), 5u);
    for (const std::string& url : Gate->Sent) {
        EXPECT_NE(url.find("AccountID=1234567&PassPhrase=gold+and+silver&"), std::string::npos) << url;
        EXPECT_EQ(url.find("XYZ"), std::string::npos);
    }
    EXPECT_NE(Gate->Sent[0].find("Payee_Account=2345678&Amount=1&PAY_IN=1&WORTH_OF=Silver&Memo=&IGNORE_RATE_CHANGE=1&PAYMENT_ID="),
              std::string::npos);
    EXPECT_NE(Gate->Sent[1].find("Payee_Account=9999999&"), std::string::npos);
    EXPECT_NE(Gate->Sent[2].find("Payee_Account=3000000&"), std::string::npos);
    // The picture of each row follows its state.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(Form->ListViewPayment->topLevelItem(i)->icon(0).pixmap(16).toImage(),
                  Form->ImageList->GetIcon(States()[static_cast<size_t>(i)]).pixmap(16).toImage())
            << i;
}

// "Stop" during the second payment: the second is finished, the third is
// not sent; a list saved meanwhile holds exactly what is known.
TEST_F(MassPaymentWindow, StopFinishesTheRowBeingPaidAndSendsNoMore) {
    Form->SetRows({Row("2345678"), Row("2345678"), Row("2345678")});
    Select({0, 1, 2});
    Form->Startselected1Click();
    AnswerOne(0);
    ASSERT_TRUE(WaitRequestsSent(2));

    const std::string path = (Dir / "during.csv").string();
    Form->OnSaveDialog = [&] { return QString::fromStdString(path); };
    Form->Saveas1Click();
    TMassList saved;
    LoadMassListFile(path, saved);
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[0].State, MassStateSuccessful);
    EXPECT_EQ(saved[1].State, MassStateNotProcessed);

    // While the run goes on the list does not change through any command.
    const TMassList before = Form->Rows();
    Form->OnOpenDialog = [&] { return QStringList{QString::fromStdString(path)}; };
    Form->Open1Click();
    Form->Deleteselected1Click();
    Form->Resetstate1Click();
    Form->Addnew1Click();
    Form->Modify1Click();
    Form->SetRows({});
    EXPECT_EQ(Form->Rows(), before);
    // Nor does a click change the selection.
    QTest::mouseClick(Form->ListViewPayment->viewport(), Qt::LeftButton, {},
                      Form->ListViewPayment->visualItemRect(Form->ListViewPayment->topLevelItem(0)).center());
    EXPECT_EQ(Form->SelectedRows(), (std::vector<int>{0, 1, 2}));

    Form->Stop1Click();
    EXPECT_FALSE(MassPaymentRunning);
    EXPECT_TRUE(Form->Running()) << "until the row being paid has its answer";
    AnswerOne(1);
    ASSERT_TRUE(apptest::PumpUntil([&] { return !Form->Running(); }));
    EXPECT_EQ(States(), (std::vector<int32_t>{1, 1, 0}));
    EXPECT_EQ(Gate->SentCount(), 2u);
    EXPECT_EQ(Form->ProgressBar->value(), 2);
}

// Closing the window stops the run like "Stop"; the answer of the row
// being paid still marks it.
TEST_F(MassPaymentWindow, ClosingTheWindowStopsTheRunAndKeepsTheAnswer) {
    Form->show();
    Form->SetRows({Row("2345678"), Row("9999999"), Row("2345678")});
    Select({0, 1, 2});
    Form->Startselected1Click();
    ASSERT_TRUE(WaitRequestsSent(1));
    Form->Close1Click();
    EXPECT_FALSE(Form->isVisible());
    AnswerOne(0);
    ASSERT_TRUE(apptest::PumpUntil([&] { return !Form->Running(); }));
    EXPECT_EQ(States(), (std::vector<int32_t>{1, 0, 0}));
    EXPECT_EQ(Gate->SentCount(), 1u);
}

// Quitting while a payment is on its way: the request is aborted, nothing
// waits for it, and no answer reaches a window that is gone.
TEST_F(MassPaymentWindow, QuittingDuringARunEndsCleanly) {
    Form->SetRows({Row("2345678"), Row("2345678")});
    Select({0, 1});
    Form->Startselected1Click();
    ASSERT_TRUE(WaitRequestsSent(1));
    Windows.reset();
    EXPECT_EQ(FormMassPayment, nullptr);
    EXPECT_FALSE(MassPaymentRunning);
    EXPECT_EQ(RunningRequests(), 0);
    platform::PumpMainThreadQueue();
    QApplication::processEvents();
    EXPECT_EQ(Gate->SentCount(), 1u);
}

// The default sender is the account logged in when the window was last
// shown, as long as it stays logged in. A logout (or the start of another
// login) makes the window forget it: rows without a sender of their own are
// not sent and say why, rows with their own sender pay as before, and the
// next showing takes the account then logged in.
TEST_F(MassPaymentWindow, RowsWithoutASenderPayFromTheShowingsAccountUntilItLogsOut) {
    TMassRow own = Row("2345678");
    own.SenderAccount = "7654321";
    own.SenderPassPhrase = platform::TSecureBytes(std::string("their pass"));
    Form->SetRows({Row("2345678"), own});
    EXPECT_EQ(Form->StaticText->text(), "1234567 (John Doe)");
    Select({0, 1});
    Form->Startselected1Click();
    Gate->Allow(2);
    ASSERT_TRUE(apptest::PumpUntil([&] { return !Form->Running(); }));
    ASSERT_EQ(Gate->Sent.size(), 2u);
    EXPECT_NE(Gate->Sent[0].find("AccountID=1234567&PassPhrase=gold+and+silver&"), std::string::npos);
    EXPECT_NE(Gate->Sent[1].find("AccountID=7654321&PassPhrase=their+pass&"), std::string::npos);

    Logout();
    EXPECT_EQ(Form->StaticText->text(), "");
    EXPECT_EQ(Form->DefaultSender().Number, "");
    EXPECT_TRUE(Form->DefaultSender().PassPhrase.empty());
    // Another account logs in meanwhile: the window does not switch to it
    // by itself.
    CurrentAccount.Number = "2222222";
    CurrentAccount.PassPhrase = platform::TSecureBytes(std::string("other"));
    Form->Resetstate1Click();
    Form->Startselected1Click();
    Gate->Allow(2);
    ASSERT_TRUE(apptest::PumpUntil([&] { return !Form->Running(); }));
    ASSERT_EQ(Gate->Sent.size(), 3u) << "only the row with its own sender is sent";
    EXPECT_NE(Gate->Sent[2].find("AccountID=7654321&PassPhrase=their+pass&"), std::string::npos);
    EXPECT_EQ(States(), (std::vector<int32_t>{MassStateFailed, MassStateSuccessful}));
    EXPECT_EQ(Form->Rows()[0].Error,
              "Not sent: its sender logged out. Show this window again to pay from the account now logged in.");

    // Shown again (the main window's command while it is open): the
    // account logged in now pays.
    Form->show();
    Main->MassPayment1Click();
    EXPECT_EQ(Form->StaticText->text(), "2222222");
    Form->Resetstate1Click();
    Form->Startselected1Click();
    Gate->Allow(2);
    ASSERT_TRUE(apptest::PumpUntil([&] { return !Form->Running(); }));
    ASSERT_EQ(Gate->Sent.size(), 5u);
    EXPECT_NE(Gate->Sent[3].find("AccountID=2222222&PassPhrase=other&"), std::string::npos);
    for (const std::string& url : Gate->Sent) EXPECT_EQ(url.find("AccountID=&"), std::string::npos) << url;
}

// The account changes while a run is under way: the payment on its way is
// finished and marked, and nothing more is sent.
TEST_F(MassPaymentWindow, AccountChangeDuringARunFinishesTheRowOnItsWayAndStops) {
    Form->SetRows({Row("2345678"), Row("2345678"), Row("2345678")});
    Select({0, 1, 2});
    Form->Startselected1Click();
    ASSERT_TRUE(WaitRequestsSent(1));
    NotifyAccountChange();
    EXPECT_EQ(Form->StaticText->text(), "");
    EXPECT_TRUE(Form->Running()) << "the answer of the row on its way is awaited";
    Gate->Allow(10);
    ASSERT_TRUE(apptest::PumpUntil([&] { return !Form->Running(); }));
    for (int i = 0; i < 20; ++i) apptest::PumpUntil([] { return false; }, 5);
    EXPECT_EQ(Gate->SentCount(), 1u);
    EXPECT_EQ(States(), (std::vector<int32_t>{MassStateSuccessful, MassStateNotProcessed, MassStateNotProcessed}));
    EXPECT_FALSE(MassPaymentRunning);
}

// Shown while a login is on its way (a pass phrase, no number yet), the
// window takes no sender: it never sends a pass phrase without its account.
TEST_F(MassPaymentWindow, ShownDuringALoginTakesNoSender) {
    CurrentAccount.Number.clear();
    CurrentAccount.Name.clear();
    Form->FormShow();
    EXPECT_EQ(Form->StaticText->text(), "");
    EXPECT_TRUE(Form->DefaultSender().PassPhrase.empty());
    Form->SetRows({Row("2345678")});
    Select({0});
    Form->Startselected1Click();
    ASSERT_TRUE(apptest::PumpUntil([&] { return !Form->Running(); }));
    EXPECT_EQ(Gate->SentCount(), 0u);
    EXPECT_EQ(States(), (std::vector<int32_t>{MassStateFailed}));
}

// Modifying two rows with only the memo changed gives both the new memo
// and keeps each row's own recipient, amount, unit and metal.
TEST_F(MassPaymentWindow, ModifyWritesOnlyTheFieldsTheUserChanged) {
    TMassRow a = Row("2345678", "EUR", "1.5"), b = Row("3456789", "GR", "2");
    a.Metal = "Gold";
    b.SenderAccount = "7654321";
    b.SenderPassPhrase = platform::TSecureBytes(std::string("kept"));
    Form->SetRows({a, b});
    Select({0, 1});
    bool shownGrey = false;
    Edit->OnShowModal = [&] {
        // Filled from the first selected row, every field grey.
        EXPECT_EQ(Edit->EditAccount->text(), "2345678");
        EXPECT_EQ(Edit->ComboBoxCurrUnits->currentIndex(), 1);
        EXPECT_EQ(Edit->ComboBoxMetal->currentIndex(), 0);
        shownGrey = true;
        for (QWidget* f : Edit->Fields()) shownGrey = shownGrey && !Edit->Entered(f);
        EXPECT_NE(Edit->EditMemo->palette().color(QPalette::Text),
                  Edit->palette().color(QPalette::Text));
        Edit->EditMemo->selectAll();
        QTest::keyClicks(Edit->EditMemo, "march rent");
        EXPECT_TRUE(Edit->Entered(Edit->EditMemo));
        EXPECT_EQ(Edit->EditMemo->palette().color(QPalette::Text), Edit->palette().color(QPalette::Text));
        EXPECT_TRUE(Edit->ButtonOk->isEnabled());
        return int(QDialog::Accepted);
    };
    Form->Modify1Click();
    EXPECT_TRUE(shownGrey);
    TMassRow wantA = a, wantB = b;
    wantA.Memo = wantB.Memo = "march rent";
    EXPECT_EQ(Form->Rows(), (TMassList{wantA, wantB}));

    // Cancel changes nothing.
    Edit->OnShowModal = [&] {
        QTest::keyClicks(Edit->EditAccount, "1");
        return int(QDialog::Rejected);
    };
    Form->Modify1Click();
    EXPECT_EQ(Form->Rows(), (TMassList{wantA, wantB}));
}

TEST_F(MassPaymentWindow, AddNewAppendsTheEditorsRowWithServiceNames) {
    Edit->OnShowModal = [&] {
        EXPECT_FALSE(Edit->ButtonOk->isEnabled()) << "no recipient yet";
        // The editor's show selects the first metal and unit.
        EXPECT_EQ(Edit->ComboBoxMetal->currentIndex(), 0);
        EXPECT_EQ(Edit->ComboBoxCurrUnits->currentIndex(), 0);
        QTest::keyClicks(Edit->EditAccount, "23a45678");  // letters are not taken; at most 7
        QTest::keyClicks(Edit->EditAmount, "2,5x");       // a comma is the decimal point
        Edit->ComboBoxMetal->setCurrentIndex(2);
        Edit->ComboBoxCurrUnits->setCurrentIndex(24);
        Edit->EditMemo->insert("tab\there");              // pasted: a TAB becomes a blank
        QTest::keyClicks(Edit->EditSenderPassword, "p w");
        EXPECT_TRUE(Edit->ButtonOk->isEnabled());
        return int(QDialog::Accepted);
    };
    // The interface language's metal name is shown; the row keeps the
    // service's.
    Metals[2].Name = "Platin";
    Edit->ApplyLanguage();
    Form->Addnew1Click();
    Metals[2].Name = "Platinum";
    ASSERT_EQ(Form->Rows().size(), 1u);
    const TMassRow& r = Form->Rows()[0];
    EXPECT_EQ(r.Recipient, "2345678");
    EXPECT_EQ(r.Amount, "2.5");
    EXPECT_EQ(r.Unit, "OZ");
    EXPECT_EQ(r.Metal, "Platinum");
    EXPECT_EQ(r.Memo, "tab here");
    EXPECT_EQ(r.State, MassStateNotProcessed);
    EXPECT_EQ(r.SenderPassPhrase, "p w");
    EXPECT_EQ(Edit->EditSenderPassword->text(), "") << "the pass phrase does not stay in the editor";
    EXPECT_EQ(Form->ListViewPayment->topLevelItem(0)->text(TFormMassPayment::ColMetal), "Platinum");
}

TEST_F(MassPaymentWindow, SelectionCommandsResetAndDeleteWorkOnStates) {
    TMassList rows = {Row("1"), Row("2"), Row("3"), Row("4")};
    rows[1].State = MassStateSuccessful;
    rows[2].State = MassStateFailed;
    rows[2].Error = "no";
    rows[3].State = MassStateFailed;
    Form->SetRows(rows);
    Select({0});
    Form->SelectClick(MassStateFailed);  // adds to the selection
    EXPECT_EQ(Form->SelectedRows(), (std::vector<int>{0, 2, 3}));
    Form->Resetstate1Click();
    EXPECT_EQ(States(), (std::vector<int32_t>{0, 1, 0, 0}));
    EXPECT_EQ(Form->Rows()[2].Error, "");
    Select({});
    Form->Selectsuccessfull1->trigger();
    EXPECT_EQ(Form->SelectedRows(), (std::vector<int>{1}));
    Form->Deleteselected1Click();
    ASSERT_EQ(Form->Rows().size(), 3u);
    EXPECT_EQ(Form->Rows()[1].Recipient, "3");
    EXPECT_EQ(Form->ListViewPayment->topLevelItemCount(), 3);
    Form->Selectall1Click();
    EXPECT_EQ(Form->SelectedRows().size(), 3u);
}

// Each window's shortcuts reach one command each; Ctrl+S saves.
TEST_F(MassPaymentWindow, NoTwoMenuItemsShareAShortcut) {
    const std::vector<std::vector<QMenu*>> windows = {
        {Form->List1, Form->Edit1, Form->Payment1},
        {Main->Account1, Main->Metal1, Main->View1, Main->Tools1, Main->Options1, Main->Help1, Main->PopupMenu}};
    for (const std::vector<QMenu*>& menus : windows) {
        std::map<QString, QString> seen;
        std::vector<QAction*> actions;
        for (QMenu* m : menus)
            for (QAction* a : m->actions()) actions.push_back(a);
        EXPECT_GT(actions.size(), 12u);
        for (QAction* a : actions) {
            if (a->shortcut().isEmpty()) continue;
            const QString key = a->shortcut().toString();
            EXPECT_FALSE(seen.count(key)) << key.toStdString() << ": " << seen[key].toStdString() << " and "
                                          << a->objectName().toStdString();
            seen[key] = a->objectName();
        }
    }
    struct {
        QAction* Action;
        const char* Key;
    } const keys[] = {{Form->Open1, "Ctrl+O"},        {Form->Saveas1, "Ctrl+S"},
                      {Form->Close1, "Ctrl+F4"},      {Form->Addnew1, "Ins"},
                      {Form->Modify1, "Return"},      {Form->Deleteselected1, "Del"},
                      {Form->Selectall1, "Ctrl+A"},   {Form->Selectnotprocessed1, "Ctrl+N"},
                      {Form->Selectfailed1, "Ctrl+F"}, {Form->Resetstate1, "Ctrl+R"},
                      {Form->Startselected1, "F7"},   {Form->Stop1, "F8"}};
    for (const auto& k : keys) EXPECT_EQ(k.Action->shortcut().toString(), k.Key) << k.Action->objectName().toStdString();

    // Ctrl+S typed in the window saves the list.
    Form->SetRows({Row("2345678")});
    const std::string path = (Dir / "keys.csv").string();
    Form->OnSaveDialog = [&] { return QString::fromStdString(path); };
    Form->show();
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form));
    QTest::keyClick(Form->windowHandle(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(platform::FileExists(path));
    EXPECT_EQ(Form->SelectedRows().size(), 0u);
}

// Opening several files lists the rows of each in turn; a file that cannot
// be read is reported and the rows read before it stay. Invalid rows are red.
TEST_F(MassPaymentWindow, OpenReadsEveryChosenFileAndPaintsInvalidRowsRed) {
    const std::string one = (Dir / "one.csv").string(), two = (Dir / "two.csv").string();
    std::ofstream(one, std::ios::binary) << "2345678\t1\tUSD\tGold\t\t\t\t1\t\t\r\n3456789\r\n";
    std::ofstream(two, std::ios::binary) << "4567890\t0.5\tGR\tSilver\r\n";
    std::vector<QString> errors;
    Form->OnError = [&](const QString& text) { errors.push_back(text); };
    Form->OnOpenDialog = [&] { return QStringList{QString::fromStdString(one), QString::fromStdString(two)}; };
    Form->Open1Click();
    ASSERT_EQ(Form->Rows().size(), 3u);
    EXPECT_EQ(Form->Rows()[2].Recipient, "4567890");
    EXPECT_TRUE(errors.empty());
    const QColor red(255, 0, 0);
    EXPECT_NE(Form->ListViewPayment->topLevelItem(0)->foreground(0).color(), red);
    EXPECT_EQ(Form->ListViewPayment->topLevelItem(1)->foreground(0).color(), red) << "only a recipient";
    EXPECT_NE(Form->ListViewPayment->topLevelItem(2)->foreground(0).color(), red);

    Form->OnOpenDialog = [&] {
        return QStringList{QString::fromStdString(two), QString::fromStdString((Dir / "gone.csv").string()),
                           QString::fromStdString(one)};
    };
    Form->Open1Click();
    ASSERT_EQ(Form->Rows().size(), 1u);
    EXPECT_EQ(Form->Rows()[0].Recipient, "4567890");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].startsWith("The list file could not be read")) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].endsWith("gone.csv"));
}

// The outcomes of a run live in the list only until "Save as..." writes
// them: opening another list or quitting first asks, Cancel keeps
// everything, Save writes the states before going on, Discard goes on.
TEST_F(MassPaymentWindow, UnsavedOutcomesAreAskedForBeforeOpeningOrQuitting) {
    const std::string other = (Dir / "other.csv").string(), saved = (Dir / "paid.csv").string();
    std::ofstream(other, std::ios::binary) << "3456789\t1\tUSD\tGold\r\n";
    std::vector<QString> asked;
    TFormMassPayment::TSaveAnswer answer = TFormMassPayment::TSaveAnswer::Cancel;
    Form->OnAskSave = [&](const QString& text) {
        asked.push_back(text);
        return answer;
    };
    int dialogs = 0;
    Form->OnOpenDialog = [&] {
        ++dialogs;
        return QStringList{QString::fromStdString(other)};
    };
    Form->OnSaveDialog = [&] { return QString::fromStdString(saved); };

    // Nothing run yet: nothing to ask.
    Form->SetRows({Row("2345678"), Row("9999999")});
    EXPECT_FALSE(Form->OutcomesUnsaved());
    EXPECT_TRUE(Main->FormCloseQuery());
    EXPECT_TRUE(asked.empty());

    Select({0, 1});
    Form->Startselected1Click();
    Gate->Allow(2);
    ASSERT_TRUE(apptest::PumpUntil([&] { return !Form->Running(); }));
    ASSERT_EQ(States(), (std::vector<int32_t>{1, 2}));
    EXPECT_TRUE(Form->OutcomesUnsaved());

    // Cancel: no open dialog, no quitting, the rows stay.
    Form->Open1Click();
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(States(), (std::vector<int32_t>{1, 2}));
    EXPECT_FALSE(Main->FormCloseQuery());
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], "The list holds payment results that have not been saved. Save the list first?");
    // A save dialog left without a file is a Cancel as well.
    answer = TFormMassPayment::TSaveAnswer::Save;
    Form->OnSaveDialog = [] { return QString(); };
    EXPECT_FALSE(Main->FormCloseQuery());
    EXPECT_FALSE(std::filesystem::exists(saved));

    // Save: the file holds the states, then the other list is opened and
    // nothing is asked any more.
    Form->OnSaveDialog = [&] { return QString::fromStdString(saved); };
    Form->Open1Click();
    EXPECT_EQ(asked.size(), 4u);
    EXPECT_EQ(dialogs, 1);
    TMassList back;
    LoadMassListFile(saved, back);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].State, MassStateSuccessful);
    EXPECT_EQ(back[1].State, MassStateFailed);
    EXPECT_EQ(back[1].Error, "Payee account does not exist.  Try another.");
    ASSERT_EQ(Form->Rows().size(), 1u);
    EXPECT_FALSE(Form->OutcomesUnsaved());
    EXPECT_TRUE(Main->FormCloseQuery());
    EXPECT_EQ(asked.size(), 4u);

    // Discard: the program may end without writing anything.
    Select({0});
    Form->Startselected1Click();
    Gate->Allow(1);
    ASSERT_TRUE(apptest::PumpUntil([&] { return !Form->Running(); }));
    answer = TFormMassPayment::TSaveAnswer::Discard;
    std::filesystem::remove(saved);
    EXPECT_TRUE(Main->FormCloseQuery());
    EXPECT_EQ(asked.size(), 5u);
    EXPECT_FALSE(std::filesystem::exists(saved));
}

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// A request to end from outside (what SIGTERM, SIGINT and SIGHUP call)
// while a modal window is open, "Confirm exit" on: the open window goes
// (the "Confirm exit" question among them) and the program ends through
// its exit sequence, with its settings written. Were one of them left open,
// the test answers it as a user would after a second.
TEST_F(MassPaymentWindow, ARequestToEndClosesTheOpenWindowsAndEndsThroughTheExitSequence) {
    Settings.SetValue("ConfirmExit", "1");
    struct Case {
        const char* Name;
        std::function<void()> Open;  // returns when its modal loop is over
    } const cases[] = {
        {"the Confirm exit question", [&] { Main->Exit1->trigger(); }},
        {"the about box", [&] { Main->About1->trigger(); }},
        {"the line editor", [&] {
             Form->show();
             Form->Addnew1Click();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove(IniFileName);
        Main->show();
        int requests = 0;
        bool leftOpen = false;
        QElapsedTimer since;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal) return;
            if (requests == 0) {
                ++requests;
                since.start();
                Main->CloseOnRequestToEnd();
            } else if (since.elapsed() > 1000) {
                leftOpen = true;
                modal->close();  // "No", "Close", "Cancel"
            }
        });
        poll.start();
        c.Open();
        EXPECT_TRUE(apptest::PumpUntil([&] { return !Main->isVisible(); }, 3000)) << "the program did not end";
        poll.stop();
        EXPECT_EQ(requests, 1);
        EXPECT_FALSE(leftOpen) << "a window stayed open";
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_NE(ReadText(IniFileName).find("Left="), std::string::npos) << "the settings were not written";
        Form->hide();
    }
}

// A request to end during a run: the row on its way is finished first (no
// further row is sent), the unsaved outcome is asked about, then the
// program ends.
TEST_F(MassPaymentWindow, ARequestToEndDuringARunFinishesTheRowOnItsWayFirst) {
    std::vector<QString> asked;
    Form->OnAskSave = [&](const QString& text) {
        asked.push_back(text);
        return TFormMassPayment::TSaveAnswer::Discard;
    };
    Main->show();
    Form->SetRows({Row("2345678"), Row("2345678")});
    Select({0, 1});
    Form->Startselected1Click();
    ASSERT_TRUE(WaitRequestsSent(1));
    Main->CloseOnRequestToEnd();
    apptest::PumpUntil([] { return false; }, 200);
    EXPECT_TRUE(Main->isVisible()) << "the program ended before the row on its way";
    EXPECT_TRUE(asked.empty());
    AnswerOne(0);
    EXPECT_TRUE(apptest::PumpUntil([&] { return !Main->isVisible(); }, 3000)) << "the program did not end";
    EXPECT_EQ(States(), (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(Gate->SentCount(), 1u);
    EXPECT_EQ(asked.size(), 1u);
}

// Progress bars that count nothing (idle, an empty list checked, a run of
// no rows) are still: an empty range would be drawn as a running busy
// animation, repainting the window without end.
TEST_F(MassPaymentWindow, IdleProgressBarsAreStill) {
    TFormBalanceLimitChecker* checker = FormBalanceLimitChecker;
    ASSERT_NE(checker, nullptr);
    struct Case {
        const char* Name;
        QWidget* Window;
        QProgressBar* Bar;
        std::function<void()> Act;
    } const cases[] = {
        {"mass payment, idle", Form, Form->ProgressBar, [] {}},
        {"mass payment, a run of no rows", Form, Form->ProgressBar, [&] {
             Form->ListViewPayment->clearSelection();
             Form->Startselected1Click();
         }},
        {"checker, idle", checker, checker->ProgressBarCallback, [] {}},
        {"checker, an empty list checked", checker, checker->ProgressBarCallback, [&] {
             checker->RichEditList->clear();
             checker->ButtonCheckClick();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Window->show();
        c.Act();
        apptest::PumpUntil([] { return false; }, 200);
        int paints = 0;
        apptest::TEventCounter counter(c.Bar, QEvent::Paint, paints);
        apptest::PumpUntil([] { return false; }, 400);
        EXPECT_EQ(paints, 0) << "the bar was drawn again while nothing ran";
        EXPECT_FALSE(Form->Running());
        c.Window->hide();
    }
}

// Each showing of the line editor puts the focus in the recipient and
// centres the editor on the mass-payment window, wherever the user left
// the focus, the editor and the mass-payment window the time before.
TEST_F(MassPaymentWindow, LineEditorOpensCentredWithTheFocusInTheRecipientEachTime) {
    Edit->OnShowModal = nullptr;
    Form->show();
    for (const QPoint at : {QPoint(40, 120), QPoint(150, 230)}) {
        SCOPED_TRACE(at.x());
        Form->move(at);
        QWidget* focus = nullptr;
        QPoint centre;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!Edit->isVisible() || QApplication::activeWindow() != Edit) return;
            poll.stop();
            focus = QApplication::focusWidget();
            centre = Edit->frameGeometry().center();
            // The user leaves the focus in the amount and the editor in a
            // corner.
            Edit->EditAmount->setFocus();
            Edit->move(0, 0);
            Edit->reject();
        });
        poll.start();
        Form->Addnew1Click();
        EXPECT_EQ(focus, Edit->EditAccount) << (focus ? focus->objectName().toStdString() : "no field");
        // (At the first showing the editor's frame is not known yet.)
        const QPoint owner = Form->frameGeometry().center();
        EXPECT_LE((centre - owner).manhattanLength(), 4)
            << centre.x() << "," << centre.y() << " for " << owner.x() << "," << owner.y();
    }
}
