// The main window, the log window and the about box on the offscreen
// platform, driven by object names, with answers handed to the dispatcher.
#include <QAction>
#include <QMenu>
#include <fstream>

#include "app/core/BalanceRates.h"
#include "app/core/Functions.h"
#include "app/windows/AppWindows.h"
#include "app/windows/UnitNew.h"
#include "tests/app/core/BalancePageSample.h"
#include "tests/app/windows/WindowsFixture.h"

using namespace app;
using apptest::WindowsTest;

namespace {

using apptest::BalancePage;

// Builds a request of the given kind, either a balance request for a fixed account or a rates
// request for currency index, and attaches a single "200 OK" result carrying body, as if the
// answer had just been fetched.
TThreadParams Answered(int32_t kind, const std::string& body, int32_t index = 0) {
    TThreadParams p = kind == KindBalance ? BalanceRequest("1234567", "gold and silver") : RatesRequest(kind, index);
    p.Results = {TUrlData{"HTTP/1.1 200 OK\r\n", body, true}};
    return p;
}

}  // namespace

TEST_F(WindowsTest, MenusCarryNamesShortcutsAndLaterCommandsAreDisabled) {
    CreateWindows();
    struct Case {
        const char* Name;
        const char* Shortcut;
        bool Enabled;
    } cases[] = {
        {"New1", "Ctrl+N", true},        {"Login1", "Ctrl+L", true},
        {"Logout1", "Ctrl+Q", false},    {"Exit1", "Alt+F4", true},
        {"Spend1", "Ctrl+S", false},     {"Refreshbalance1", "F5", false},
        {"Refreshrates1", "F6", true},   {"Refreshbalanceandrates1", "F7", true},
        {"History1", "Ctrl+H", false},   {"Logwindow1", "", true},
        {"Balancelimitchecker1", "Alt+B", true}, {"Commissioncalculator2", "Alt+C", true},
        {"Masspayment1", "Alt+M", false}, {"Settings1", "", true},
        {"Manual1", "F1", true},         {"VisitMaravelwebsite1", "", true},
        {"VisitQuorvelwebsite1", "", true}, {"About1", "", true},
        {"Show1", "", true},             {"Exit2", "", true},
    };
    // Every listed action must exist, carry the given shortcut (an empty string means none), be
    // enabled as given, and have some text. Logout1, Spend1, Refreshbalance1, History1 and
    // Masspayment1 start disabled.
    for (const Case& k : cases) {
        auto* a = Find<QAction>(k.Name);
        ASSERT_NE(a, nullptr) << k.Name;
        EXPECT_EQ(a->shortcut().toString(), k.Shortcut) << k.Name;
        EXPECT_EQ(a->isEnabled(), k.Enabled) << k.Name;
        EXPECT_FALSE(a->text().isEmpty()) << k.Name;
    }
    // Outside the single-window layout the Delete item and the login panel are hidden; the
    // single-window test checks the opposite.
    EXPECT_FALSE(Find<QAction>("Delete1")->isVisible());
    EXPECT_FALSE(Main->PanelLogin->isVisibleTo(Main.get()));
    EXPECT_EQ(Main->PopupMenu->defaultAction(), Main->Show1);
    EXPECT_EQ(Main->windowTitle(), "Maravel");
}

TEST_F(WindowsTest, BalanceAnswerFillsListStatusBarAndLog) {
    Settings.SetValue("Currency", "USD");
    CreateWindows();
    const size_t usd = static_cast<size_t>(CurrencyIndexByCode("USD", 0));
    // The copy is put back after the answer is processed, so the test prices do not reach other
    // tests.
    const auto saved = Currencies[usd];
    Currencies[usd].Price = {2650.0L, 31.0L, 980.0L, 1010.0L};
    // Marks a request as running, as it would be while a real answer was being awaited.
    BeginBusy();
    TThreadParams p = Answered(KindBalance, BalancePage);
    ProcessResults(p, AccountSession());
    Currencies[usd] = saved;

    auto* list = Find<QTreeWidget>("ListViewMetals");
    ASSERT_EQ(list->topLevelItemCount(), 4);
    struct Row {
        const char* Ounces;
        const char* Grams;
        const char* Price;
        const char* Value;
        int State;
    } rows[] = {
        {"2.600000", "80.8700", "2650.00", "6890.00", 1},
        {"100.000000", "3110.3477", "31.00", "3100.00", 1},
        {"0.000000", "0.0000", "980.00", "0.00", 0},
        {"0.500000", "15.5517", "1010.00", "505.00", 1},
    };
    // Each value is ounces times the price, for example 2.6 × 2650 = 6890.00 and 0.5 × 1010 =
    // 505.00. The grams follow from the ounces, for example 2.6 oz gives 80.8700 g. The state is 1
    // for a metal the account holds and 0 for one it does not. The total is 6890 + 3100 + 0 + 505
    // = 10495.00.
    for (int i = 0; i < 4; ++i) {
        QTreeWidgetItem* item = list->topLevelItem(i);
        EXPECT_EQ(item->text(0).toStdString(), Metals[static_cast<size_t>(i)].Name);
        EXPECT_EQ(item->text(1), rows[i].Ounces) << i;
        EXPECT_EQ(item->text(2), rows[i].Grams) << i;
        EXPECT_EQ(item->text(3), rows[i].Price) << i;
        EXPECT_EQ(item->text(4), rows[i].Value) << i;
        EXPECT_EQ(item->data(0, Qt::UserRole).toInt(), rows[i].State) << i;
    }
    EXPECT_EQ(list->headerItem()->text(4), "USD");
    EXPECT_EQ(TotalValueText(), "10495.00");
    EXPECT_EQ(Main->StatusPanelText(2), "1234567 (John Doe)");
    EXPECT_TRUE(Main->StatusPanelText(1).endsWith(" bytes"));
    EXPECT_TRUE(Main->Logout1->isEnabled());
    EXPECT_TRUE(Main->Refreshbalance1->isEnabled());
    EXPECT_TRUE(Main->Spend1->isEnabled()) << "the spend window is open to a logged-in account";
    // Tray picture 1 stands for logged in and idle; after a logout it goes back to 0.
    EXPECT_EQ(Main->TrayPicture(), 1);
    EXPECT_TRUE(Main->ButtonLogin->isEnabled());
    ASSERT_FALSE(LogLines().isEmpty());
    EXPECT_TRUE(LogLines().last().endsWith("] - Balance retrieved."));
    // Each log line starts with a bracketed stamp and ends with the message.
    EXPECT_TRUE(LogLines().last().startsWith("["));
}

TEST_F(WindowsTest, LogoutClearsListAndAccount) {
    CreateWindows();
    TThreadParams p = Answered(KindBalance, BalancePage);
    ProcessResults(p, AccountSession());
    ASSERT_EQ(Main->StatusPanelText(2), "1234567 (John Doe)");
    Main->Logout1->trigger();
    EXPECT_EQ(CurrentAccount.Number, "");
    EXPECT_EQ(CurrentAccount.PassPhrase, "");
    EXPECT_EQ(Main->StatusPanelText(2), "");
    EXPECT_EQ(Main->TrayPicture(), 0);
    EXPECT_FALSE(Main->Logout1->isEnabled());
    // All four ounce cells go back to zero, not only those that were filled.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Main->ListViewMetals->topLevelItem(i)->text(1), "0.000000");
    EXPECT_EQ(TotalValueText(), "0.00");
}

TEST_F(WindowsTest, TrayAndIndicatorFollowBusyAndLoginState) {
    CreateWindows();
    struct Step {
        bool LoggedIn;
        int Busy;
        int Interval;
        int TrayAfterTick;
        int TrayIdle;
    } steps[] = {{false, 1, 400, 3, 0}, {false, 4, 100, 3, 0}, {true, 2, 300, 5, 1}, {true, 6, 100, 5, 1}};
    for (const Step& s : steps) {
        Main->ShowCurrentAccount(s.LoggedIn ? "1234567" : "", "");
        if (s.LoggedIn) CurrentAccount.Number = "1234567";
        else CurrentAccount.Number.clear();
        // Every BeginBusy is matched by an EndBusy below, so the count returns to zero and the
        // timer stops.
        for (int i = 0; i < s.Busy; ++i) BeginBusy();
        EXPECT_TRUE(Main->TimerTraffic->isActive());
        EXPECT_EQ(Main->TimerTraffic->interval(), s.Interval);
        Main->TimerTrafficTimer();
        EXPECT_TRUE(Main->ImageMonitorOn->isVisibleTo(Main->PanelMonitor));
        EXPECT_FALSE(Main->ImageMonitorOff->isVisibleTo(Main->PanelMonitor));
        EXPECT_EQ(Main->TrayPicture(), s.TrayAfterTick);
        Main->TimerTrafficTimer();
        EXPECT_EQ(Main->TrayPicture(), s.TrayAfterTick - 1);
        Main->TimerTrafficTimer();
        for (int i = 0; i < s.Busy; ++i) EndBusy();
        EXPECT_FALSE(Main->TimerTraffic->isActive());
        EXPECT_FALSE(Main->ImageMonitorOn->isVisibleTo(Main->PanelMonitor));
        EXPECT_TRUE(Main->ImageMonitorOff->isVisibleTo(Main->PanelMonitor));
        EXPECT_EQ(Main->TrayPicture(), s.TrayIdle);
    }
}

TEST_F(WindowsTest, NotificationTimerFiresOnlyWhileLoggedIn) {
    CreateWindows();
    int fired = 0;
    Main->OnStartNotification = [&fired] { ++fired; };
    struct Case {
        const char* Period;
        bool LoggedIn;
        int FirstTickFires;
    } cases[] = {{"5", false, 0}, {"0", true, 0}, {"x", true, 0}, {"", true, 0}, {"5", true, 1}};
    for (const Case& k : cases) {
        fired = 0;
        NotifyBusy = false;
        NotifyCounter = 0;
        FirstNotify = true;
        Settings.SetValue("NotifyPeriod", k.Period);
        CurrentAccount.Number = k.LoggedIn ? "1234567" : "";
        for (int i = 0; i < 400; ++i) {
            Main->TimerNotifyTimer();
            // The answer is simulated as arriving at once: busy is cleared and the
            // first-notification flag is dropped.
            if (fired && NotifyBusy) {
                // The answer arrives at once.
                NotifyBusy = false;
                FirstNotify = false;
            }
        }
        if (!k.FirstTickFires) {
            EXPECT_EQ(fired, 0) << k.Period << k.LoggedIn;
            continue;
        }
        // The first at the first tick, then one every 301 ticks.
        EXPECT_EQ(fired, 2) << k.Period;
        // The first start comes at i = 0 and the second 301 ticks later at i = 301. NotifyCounter
        // then counts the 98 remaining ticks, 400 − 1 − 301.
        EXPECT_EQ(NotifyCounter, 400 - 1 - 301) << k.Period;
    }
}

TEST_F(WindowsTest, NotificationWaitsWhileOneIsInFlight) {
    CreateWindows();
    int fired = 0;
    Main->OnStartNotification = [&fired] { ++fired; };
    Settings.SetValue("NotifyPeriod", "1");
    CurrentAccount.Number = "1234567";
    FirstNotify = true;
    // No answer is simulated, so NotifyBusy stays set and no second start follows in 200 ticks.
    for (int i = 0; i < 200; ++i) Main->TimerNotifyTimer();
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(NotifyBusy);
}

TEST_F(WindowsTest, CloseWritesPositionIntoSettingsFile) {
    Settings.SetValue("Left", "40");
    // The unreadable Top value is ignored, while Left = 40 is applied.
    Settings.SetValue("Top", "bad");
    CreateWindows();
    EXPECT_EQ(Main->x(), 40);
    Main->show();
    Main->move(123, 77);
    // The move is applied asynchronously, so the test waits up to 500 ms for it to take effect.
    apptest::PumpUntil([&] { return Main->x() == 123; }, 500);
    // The position is read back after the move, because the window system may not place the window
    // exactly where it was asked.
    const int x = Main->x(), y = Main->y();
    // The history hook writes a setting during close. Finding that value in the file proves the
    // history window closes before the settings file is written.
    Main->OnCloseHistory = [] { Settings.SetValue("HistoryBatch", "123"); };
    Main->close();
    std::ifstream in(IniFileName);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Left=" + std::to_string(x)), std::string::npos) << text;
    EXPECT_NE(text.find("Top=" + std::to_string(y)), std::string::npos) << text;
    EXPECT_NE(text.find("HistoryBatch=123"), std::string::npos) << "the history window closes first";
}

TEST_F(WindowsTest, SingleWindowLayoutShowsLoginPanelAndHidesLoginItem) {
    Settings.SetValue("SingleWindow", "1");
    // The accounts are cleared right after the windows are created, so the combo box's two items
    // can only come from what it copied at creation.
    Accounts.Clear();
    Accounts.Add("1234567;");
    Accounts.Add("2345678;xyz");
    CreateWindows();
    Accounts.Clear();
    EXPECT_TRUE(Main->PanelLogin->isVisibleTo(Main.get()));
    EXPECT_FALSE(Main->Login1->isVisible());
    EXPECT_FALSE(Main->History1->isVisible());
    EXPECT_TRUE(Main->Delete1->isVisible());
    EXPECT_EQ(Main->minimumSize(), QSize(690, 560));
    ASSERT_EQ(Main->ComboBoxAccount->count(), 2);
    EXPECT_EQ(Main->ComboBoxAccount->itemText(1), "2345678");
}

TEST_F(WindowsTest, AccountComboTakesDigitsOnly) {
    CreateWindows();
    struct Case {
        char In, Out;
    } cases[] = {{'1', '1'}, {'9', '9'}, {'a', 0}, {' ', 0}, {'\b', '\b'}};
    for (const Case& k : cases) EXPECT_EQ(Main->ComboBoxAccountKeyPress(k.In), k.Out) << int(k.In);
}

TEST_F(WindowsTest, StartsInTrayOnlyWhenAllThreeSettingsSayIt) {
    struct Case {
        const char *Tray, *Hidden, *Single;
        bool StartHidden;
    } cases[] = {{"1", "1", "0", true}, {"1", "1", "1", false}, {"0", "1", "0", false}, {"1", "0", "0", false}};
    for (const Case& k : cases) {
        Settings.SetValue("ShowInTray", k.Tray);
        Settings.SetValue("StartHidden", k.Hidden);
        Settings.SetValue("SingleWindow", k.Single);
        TFormMain w;
        EXPECT_EQ(w.StartHidden(), k.StartHidden) << k.Tray << k.Hidden << k.Single;
        // Whether the tray icon is added depends on ShowInTray alone.
        EXPECT_EQ(w.TrayIconAdded(), std::string(k.Tray) == "1");
    }
    InstallBalanceRequestKinds();
}

TEST_F(WindowsTest, TrayToggleShowsAndHidesUnlessADialogIsOpen) {
    CreateWindows();
    Main->show();
    // A double click on the tray toggles visibility, but it is ignored while OtherDialogShowing
    // returns true.
    Main->SysTrayDblClick();
    EXPECT_FALSE(Main->isVisible());
    Main->SysTrayDblClick();
    EXPECT_TRUE(Main->isVisible());
    Main->OtherDialogShowing = [] { return true; };
    Main->SysTrayDblClick();
    EXPECT_TRUE(Main->isVisible());
}

TEST_F(WindowsTest, LogAndAboutWindowsShowTheirTexts) {
    CreateWindows();
    // An empty line is not added to the log.
    AddLogLine("");
    EXPECT_EQ(Log->ListBoxLog->count(), 0);
    AddLogLine("first");
    AddLogLine("second");
    ASSERT_EQ(Log->ListBoxLog->count(), 2);
    // The current row follows the newest line.
    EXPECT_EQ(Log->ListBoxLog->currentRow(), 1);
    EXPECT_EQ(Log->windowTitle(), "Log");
    EXPECT_EQ(About->windowTitle(), "About");
    EXPECT_TRUE(About->LabelAbout->text().startsWith("Maravel "));
    EXPECT_TRUE(About->LabelAbout->text().contains("without visiting website."));
    EXPECT_TRUE(About->ButtonCancel->isDefault());
    EXPECT_NE(About->findChild<QLabel*>("ImageQuorvel"), nullptr);
}

TEST_F(WindowsTest, RatesAnswerFillsPriceColumns) {
    Settings.SetValue("Currency", "EUR");
    CreateWindows();
    const int eur = CurrencyIndexByCode("EUR", 0);
    const auto saved = Currencies[static_cast<size_t>(eur)];
    // The rates answer is one comma-separated line: a stamp followed by four prices, which fill
    // column 3 for the currency at index eur.
    TThreadParams p = Answered(KindRates, "12/14/2026 3:09:26 PM,2650.00,31.00,980.00,1010.00\r\n", eur);
    ProcessResults(p, AccountSession());
    auto* list = Main->ListViewMetals;
    EXPECT_EQ(list->topLevelItem(0)->text(3), "2650.00");
    EXPECT_EQ(list->topLevelItem(3)->text(3), "1010.00");
    EXPECT_TRUE(LogLines().last().endsWith("] - Rates retrieved."));
    Currencies[static_cast<size_t>(eur)] = saved;
}

TEST_F(WindowsTest, FailureInACommandShowsInTheLogAndTheProgramGoesOn) {
    CreateWindows();
    // The hook throws, and the command's handler must catch it and write the message to the log
    // instead of letting it escape.
    Main->OnLoginDialog = []() -> bool { throw std::runtime_error("dialog broke"); };
    // The command is forced enabled so that the trigger reaches the throwing hook.
    Main->SetCommandAvailable(Main->Login1, true);
    ASSERT_TRUE(Main->Login1->isEnabled());
    Main->Login1->trigger();
    ASSERT_FALSE(LogLines().isEmpty());
    EXPECT_TRUE(LogLines().last().endsWith("] - dialog broke"));
    Main->Refreshrates1->trigger();  // still works
    EXPECT_TRUE(LogLines().last().endsWith("] - Retrieving Rates."));
}

TEST(AppWindows, CreatedInOrderReachableByNameAndReleased) {
    apptest::Application();
    {
        // Creating TAppWindows sets the three globals and parents the about and log windows to the
        // main window; leaving the scope sets all three back to null.
        TAppWindows windows;
        ASSERT_NE(FormMain, nullptr);
        ASSERT_NE(FormAbout, nullptr);
        ASSERT_NE(FormLog, nullptr);
        EXPECT_EQ(FormAbout->parentWidget(), FormMain);
        EXPECT_EQ(FormLog->parentWidget(), FormMain);
        AddLogLine("reaches the log window");
        EXPECT_EQ(FormLog->ListBoxLog->count(), 1);
        EXPECT_TRUE(FormMain->Login1->isEnabled()) << "the login window opens from the menu";
    }
    EXPECT_EQ(FormMain, nullptr);
    EXPECT_EQ(FormAbout, nullptr);
    EXPECT_EQ(FormLog, nullptr);
    // With no log window left, the call must simply return.
    AddLogLine("nowhere to go, and no harm");
}

// "Confirm exit" is the user's own question: a request to end from outside
// (a termination signal) closes without it, while unsaved mass-payment
// outcomes are still asked about first and their Cancel keeps the program.
TEST_F(WindowsTest, RequestToEndSkipsTheExitQuestionButNotTheUnsavedOutcomes) {
    Settings.SetValue("ConfirmExit", "1");
    CreateWindows();
    Main->show();
    std::vector<std::string> asked;
    bool confirm = false, mayClose = false;
    Main->OnConfirm = [&](const QString& text) {
        asked.push_back("confirm: " + text.toStdString());
        return confirm;
    };
    Main->OnQueryClose = [&] {
        asked.push_back("outcomes");
        return mayClose;
    };
    struct Case {
        const char* Name;
        bool Signal, Confirm, MayClose;
        std::vector<std::string> Asked;
        bool Closed;
    } const cases[] = {
        {"the user's exit, answered No", false, false, true, {"confirm: Are you sure to exit the program?"}, false},
        {"the user's exit, outcomes kept", false, true, false,
         {"confirm: Are you sure to exit the program?", "outcomes"}, false},
        {"a signal, outcomes kept", true, false, false, {"outcomes"}, false},
        {"a signal", true, false, true, {"outcomes"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        asked.clear();
        confirm = c.Confirm;
        mayClose = c.MayClose;
        // CloseOnRequestToEnd skips the exit question but still asks OnQueryClose about the
        // unsaved outcomes.
        if (c.Signal)
            Main->CloseOnRequestToEnd();
        else
            Main->close();
        EXPECT_EQ(asked, c.Asked);
        EXPECT_EQ(Main->isVisible(), !c.Closed);
    }
    // The next close by the user asks again.
    Main->show();
    asked.clear();
    confirm = false;
    Main->close();
    EXPECT_EQ(asked, (std::vector<std::string>{"confirm: Are you sure to exit the program?"}));
}

// Help > Manual, the two web links and the New account window's link to
// the service's sign-up page: when nothing can open them (no web browser),
// a message says so and names the manual's file or the address; when they
// open, nothing is said.
TEST_F(WindowsTest, ManualAndWebLinksThatCannotBeOpenedNameTheirFileOrAddress) {
    CreateWindows();
    bool opens = false;
    std::vector<QUrl> opened;
    std::vector<QString> errors;
    // OnOpenUrl records the address and returns whether it could be opened; a false return must
    // produce the error naming the file or the address.
    Main->OnOpenUrl = [&](const QUrl& url) {
        opened.push_back(url);
        return opens;
    };
    Main->OnError = [&](const QString& text) { errors.push_back(text); };
    // The manual is expected as manual/index.html under AppDir, opened as a local file URL.
    const QString manual = QString::fromStdString(AppDir + "manual/index.html");
    struct Case {
        QAction* Item;
        QUrl Url;
        QString Error;
    } const cases[] = {
        {Main->Manual1, QUrl::fromLocalFile(manual),
         "The manual could not be opened (no web browser?). It is the file:\n" + manual},
        {Main->VisitMaravelwebsite1, QUrl(MaravelWebsite),
         QString("The web page could not be opened (no web browser?). Its address is:\n") + MaravelWebsite},
        {Main->VisitQuorvelwebsite1, QUrl(QString::fromStdString(QuorvelWebsite())),
         QString::fromStdString("The web page could not be opened (no web browser?). Its address is:\n" +
                                QuorvelWebsite())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Item->objectName().toStdString());
        // Each item is triggered twice: once with opening succeeding and once with it failing.
        for (const bool canOpen : {true, false}) {
            opens = canOpen;
            opened.clear();
            errors.clear();
            c.Item->trigger();
            EXPECT_EQ(opened, std::vector<QUrl>{c.Url});
            EXPECT_EQ(errors, canOpen ? std::vector<QString>{} : std::vector<QString>{c.Error});
        }
    }
    ASSERT_NE(FormNew, nullptr);
    // The New account window gets the main window's hooks, so the same vectors record its calls.
    FormNew->OnOpenUrl = Main->OnOpenUrl;
    FormNew->OnError = Main->OnError;
    const QString page = QString::fromStdString(RegistrationPageUrl());
    for (const bool canOpen : {true, false}) {
        SCOPED_TRACE("the New account window's link");
        opens = canOpen;
        opened.clear();
        errors.clear();
        FormNew->LabelOnlineClick();
        EXPECT_EQ(opened, std::vector<QUrl>{QUrl(page)});
        EXPECT_EQ(errors, canOpen ? std::vector<QString>{}
                                  : std::vector<QString>{
                                        "The web page could not be opened (no web browser?). Its address is:\n" + page});
    }
}
