// What a new user meets in the windows when things go wrong: keys of the
// account field, a service that cannot be reached or refuses, a program
// folder that cannot be written, markup in the service's texts, pass phrases
// the service cannot take, a window saved off the screen, a huge
// notification period.
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/core/BalanceRates.h"
#include "app/core/Functions.h"
#include "app/core/NotifyFunctions.h"
#include "app/core/Text1252.h"
#include "app/core/ProtectionFunctions.h"
#include "app/windows/UnitLogin.h"
#include "app/core/StatusReport.h"
#include "platform/Files.h"
#include "tls/TlsAlerts.h"
#include "tests/app/core/BalancePageSample.h"
#include "tests/app/windows/WindowsFixture.h"

using namespace app;

namespace {

class UserFaults : public apptest::WindowsTest {
protected:
    std::vector<QString> Questions, Errors;
    bool Answer = true;

    void SetUp() override {
        apptest::WindowsTest::SetUp();
        Logout();
        Accounts.Clear();
    }
    void TearDown() override {
        apptest::WindowsTest::TearDown();
        Logout();
        Accounts.Clear();
    }
    void Create() {
        CreateWindows();
        for (auto* confirm : {&Main->OnConfirm, &FormLogin->OnConfirm})
            *confirm = [this](const QString& text) {
                Questions.push_back(text);
                return Answer;
            };
        for (auto* error : {&Main->OnError, &FormLogin->OnError})
            *error = [this](const QString& text) { Errors.push_back(text); };
    }
    // The key as the window system delivers it: to the focused control,
    // after the shortcut stage.
    static void TypeInto(QWidget* window, QWidget* control, Qt::Key key, Qt::KeyboardModifiers modifiers) {
        window->show();
        window->activateWindow();
        QApplication::setActiveWindow(window);
        control->setFocus();
        apptest::PumpUntil([control] { return control->hasFocus() || control->isAncestorOf(QApplication::focusWidget()); }, 500);
        QTest::keyClick(window->windowHandle(), key, modifiers);
    }
    static TThreadParams BalanceAnswer(bool reached, const std::string& body) {
        TThreadParams p = BalanceRequest("1234567", "gold and silver");
        p.Results = {TUrlData{reached ? "HTTP/1.1 200 OK\r\n" : "", reached ? body : "", reached}};
        return p;
    }
};

}  // namespace

// Ctrl+D in the account field asks, then deletes the account, in the main
// window's login panel and in the login dialog; the field's own Ctrl+D
// (delete a character) never runs.
TEST_F(UserFaults, CtrlDInTheAccountFieldAsksAndDeletes) {
    Settings.SetValue("SingleWindow", "1");
    Accounts.Add("1000001;");
    Accounts.Add("1000002;");
    Create();
    struct Case {
        const char* Where;
        QWidget* Window;
        QComboBox* Combo;
    } cases[] = {
        {"panel", Main.get(), Main->ComboBoxAccount},
        {"dialog", FormLogin, FormLogin->ComboBoxAccount},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Where);
        FillAccountCombo(*k.Combo);
        k.Combo->setCurrentIndex(0);
        const QString account = k.Combo->currentText();
        k.Combo->lineEdit()->setCursorPosition(0);
        Questions.clear();
        Answer = false;
        TypeInto(k.Window, k.Combo, Qt::Key_D, Qt::ControlModifier);
        ASSERT_EQ(Questions.size(), 1u);
        EXPECT_EQ(Questions[0], "Are you sure you want to delete this account from list?");
        EXPECT_EQ(k.Combo->currentText(), account) << "no character deleted";
        EXPECT_GE(AccountIndex(ToAnsi(account)), 0);
        Answer = true;
        TypeInto(k.Window, k.Combo, Qt::Key_D, Qt::ControlModifier);
        EXPECT_EQ(Questions.size(), 2u);
        EXPECT_EQ(AccountIndex(ToAnsi(account)), -1);
        EXPECT_TRUE(k.Combo->currentText().isEmpty());
        // Letters never reach the field, digits do.
        TypeInto(k.Window, k.Combo, Qt::Key_A, Qt::NoModifier);
        TypeInto(k.Window, k.Combo, Qt::Key_7, Qt::NoModifier);
        EXPECT_EQ(k.Combo->currentText(), "7");
        k.Window->hide();
    }
    EXPECT_TRUE(Accounts.Empty());
}

// A balance request that fails keeps the balances on screen, greyed as not
// current, and the status bar says why; the next good answer brings them
// back to normal.
TEST_F(UserFaults, FailedBalanceShowsTheReasonAndKeepsTheBalances) {
    Create();
    TThreadParams good = BalanceAnswer(true, apptest::BalancePage);
    ProcessResults(good, AccountSession());
    auto* list = Main->ListViewMetals;
    const QString gold = list->topLevelItem(0)->text(1);
    ASSERT_EQ(gold, "2.600000");
    const QColor normal = list->topLevelItem(0)->foreground(1).color();
    struct Case {
        bool Reached;
        std::string Body;
        QString Status;
    } cases[] = {
        {false, "", "The service could not be reached."},
        {true, "<h2>Access denied</h2><p>The pass phrase is not valid.</p>",
         "The service refused the request: Access denied The pass phrase is not valid."},
    };
    for (const Case& k : cases) {
        TThreadParams failed = BalanceAnswer(k.Reached, k.Body);
        ProcessResults(failed, AccountSession());
        EXPECT_EQ(list->topLevelItem(0)->text(1), gold);
        EXPECT_NE(list->topLevelItem(0)->text(1), "0.000000");
        EXPECT_EQ(list->topLevelItem(0)->foreground(1).color(),
                  list->palette().color(QPalette::Disabled, QPalette::Text));
        EXPECT_FALSE(list->topLevelItem(0)->toolTip(1).isEmpty());
        EXPECT_EQ(Main->StatusPanelText(3), k.Status);
        EXPECT_TRUE(LogLines().last().endsWith("] - Error while retrieving balance."));
        EXPECT_EQ(CurrentAccount.Number, "1234567") << "still logged in";
    }
    ProcessResults(good, AccountSession());
    EXPECT_EQ(Main->StatusPanelText(3), "");
    EXPECT_NE(list->topLevelItem(0)->foreground(1).color(),
              list->palette().color(QPalette::Disabled, QPalette::Text));
    (void)normal;
}

// The program's folder cannot be written (an install under /usr or /opt):
// the window position and settings go to the user's configuration folder,
// and the log says where.
TEST_F(UserFaults, ReadOnlyProgramFolderSavesToTheUserFolder) {
    const std::filesystem::path user = Dir / "xdg";
    ::setenv("XDG_CONFIG_HOME", user.c_str(), 1);
    platform::SetExeDirOverride("/proc");
    InitializeGlobals();
    Create();
    Main->move(40, 30);
    Main->close();
    const std::string exe = platform::ExtractFileName(platform::ExePath());
    const std::filesystem::path ini = user / "maravel" / platform::ChangeFileExt(exe, ".ini");
    std::ifstream in(ini, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("Left="), std::string::npos) << ini;
    EXPECT_NE(text.str().find("Top="), std::string::npos) << ini;
    EXPECT_EQ(std::filesystem::status(ini).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << "the settings file (proxy password) is private";
    bool said = false;
    for (const QString& l : LogLines()) said = said || l.contains("\"/proc/\" cannot be written");
    EXPECT_TRUE(said) << LogLines().join("\n").toStdString();
    ::unsetenv("XDG_CONFIG_HOME");
    platform::SetExeDirOverride("");
    InitializeGlobals();
}

// Texts from the service are shown as they are, never read as markup.
TEST_F(UserFaults, ServiceTextsAreShownAsPlainText) {
    Create();
    const std::string page = "<p>Account 1234567 (<b>Bold</b> <img src=x>)</p>"
                             "<input type=hidden name=Gold_Ounces value=\"1\">";
    TThreadParams p = BalanceAnswer(true, page);
    ProcessResults(p, AccountSession());
    EXPECT_EQ(Main->StatusPanelAccount->textFormat(), Qt::PlainText);
    EXPECT_EQ(Main->StatusPanelText(2), "1234567 (<b>Bold</b> <img src=x>)");
    TThreadParams refused = BalanceAnswer(true, "<p>&lt;i&gt;no&lt;/i&gt;</p>");
    ProcessResults(refused, AccountSession());
    EXPECT_EQ(Main->StatusPanelMessage->textFormat(), Qt::PlainText);
    EXPECT_EQ(Main->StatusPanelText(3), "The service refused the request: <i>no</i>");
}

// A pass phrase with characters outside Windows-1252 is refused at the login
// field, with the reason; nothing is sent or remembered.
TEST_F(UserFaults, PassPhraseOutsideWindows1252IsRefused) {
    Settings.SetValue("SingleWindow", "1");
    Create();
    std::vector<std::string> logins;
    SetLoginRequests([&logins](const std::string& n, const platform::TSecureBytes& pass) { logins.push_back(n + "/" + pass.str()); });
    const QString pass = QString::fromUtf8("\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C");  // Cyrillic
    const QString want = "The pass phrase holds characters that the service cannot take. Please use Western "
                         "European letters, digits and signs only.";
    // The main window's login panel.
    Main->ComboBoxAccount->setEditText("1234567");
    Main->EditPassword->setText(pass);
    Main->CheckBoxRemember->setChecked(true);
    Main->ButtonLogin->click();
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], want);
    // The login dialog stays open with the reason.
    FormLogin->ComboBoxAccount->setEditText("1234567");
    QTimer::singleShot(0, FormLogin, [this, pass] {
        FormLogin->EditPassword->setText(pass);
        FormLogin->ButtonLogin->click();
        EXPECT_TRUE(FormLogin->isVisible());
        FormLogin->EditPassword->setText(QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC"));
        FormLogin->ButtonLogin->click();
    });
    EXPECT_TRUE(FormLogin->Execute());
    ASSERT_EQ(Errors.size(), 2u);
    EXPECT_EQ(Errors[1], want);
    ASSERT_EQ(logins.size(), 1u) << "only the pass phrase the service can take is sent";
    EXPECT_EQ(logins[0], "1234567/caf\xE9 \x80");
    EXPECT_EQ(Accounts.Values("1234567"), "") << "the refused pass phrase was not remembered";
    SetLoginRequests({});
}

// A window position saved on a screen that is gone is brought back.
TEST_F(UserFaults, WindowSavedOffTheScreenComesBack) {
    const struct {
        const char* Left;
        const char* Top;
    } cases[] = {{"50000", "40000"}, {"-30000", "-20000"}, {"-2147483648", "2147483647"}, {"100", "-500"}};
    for (const auto& k : cases) {
        Settings.SetValue("Left", k.Left);
        Settings.SetValue("Top", k.Top);
        Create();
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect frame = Main->frameGeometry();
        EXPECT_TRUE(area.contains(frame.topLeft())) << k.Left << "," << k.Top;
        EXPECT_GE(frame.top(), area.top()) << k.Left << "," << k.Top;
        Windows.reset();
    }
    // A position on the screen stays as it was.
    Settings.SetValue("Left", "30");
    Settings.SetValue("Top", "40");
    Create();
    EXPECT_EQ(Main->pos(), QPoint(30, 40));
}

// A notification period too large for the counter is clamped, and said once.
TEST_F(UserFaults, HugeNotificationPeriodIsClampedAndLoggedOnce) {
    Settings.SetValue("NotifyPeriod", "99999999999");
    Create();
    int started = 0;
    Main->OnStartNotification = [&started] { ++started; };
    CurrentAccount.Number = "1234567";
    FirstNotify = false;
    NotifyCounter = MaxNotifyPeriod * 60 - 1;
    for (int i = 0; i < 3; ++i) Main->TimerNotifyTimer();
    EXPECT_EQ(started, 1) << "the clamped period runs out, no counter wraps";
    EXPECT_GE(NotifyCounter, 0);
    int said = 0;
    for (const QString& l : LogLines()) said += l.contains("Notification period too large; checking every 35791394 minutes.");
    EXPECT_EQ(said, 1);
    CurrentAccount = TAccount{};
    NotifyBusy = false;
}

// A failed connection says in one line what failed, from the TLS plug-in's
// own code and text: a refused certificate, a failed handshake, a time-out
// and a proxy are told apart from an outage (which keeps its short text).
TEST(ConnectFailureText, TellsCertificateHandshakeTimeOutAndProxyApart) {
    auto tlsFailure = [](int32_t code) {
        TConnectFailure f;
        f.SocketError = 10091;
        f.TlsError = code;
        f.TlsErrorDesc = tls::AlertDescriptionText(code);
        return f;
    };
    TConnectFailure timedOut, timeLimit, proxyRefused, proxyGone, outage, viaProxyTls = tlsFailure(48);
    timedOut.SocketError = 10060;
    timeLimit.TimedOut = true;
    proxyRefused.SocketError = 10091;
    proxyRefused.Proxy = "proxy.local:3128";
    proxyGone.SocketError = 10061;
    proxyGone.Proxy = "proxy.local:3128";
    outage.SocketError = 10061;
    viaProxyTls.Proxy = "proxy.local:3128";
    const struct {
        const char* Name;
        TConnectFailure Failure;
        std::string Text;
    } cases[] = {
        {"unknown issuer", tlsFailure(48),
         "The service's certificate was refused (unknown_ca: A valid certificate chain or partial chain was received, "
         "but the certificate was not accepted because the CA certificate could not be located or couldn't be "
         "matched with a known, trusted CA.)"},
        {"expired", tlsFailure(45),
         "The service's certificate was refused (certificate_expired: A certificate has expired or is not currently "
         "valid.)"},
        {"wrong host name", tlsFailure(0x3002E),
         "The service's certificate was refused (certificate_unknown: Wrong host name for server certificate.)"},
        {"handshake", tlsFailure(40),
         "The secure connection failed (handshake_failure: Reception of a handshake_failure alert message indicates "
         "that the sender was unable to negotiate an acceptable set of security parameters given the options "
         "available.)"},
        {"certificate through a proxy", viaProxyTls, "The service's certificate was refused (unknown_ca: A valid "
         "certificate chain or partial chain was received, but the certificate was not accepted because the CA "
         "certificate could not be located or couldn't be matched with a known, trusted CA.)"},
        {"time-out", timedOut, "The service did not answer in time (timed out)."},
        {"time limit", timeLimit, "The service did not answer in time (timed out)."},
        {"proxy refused", proxyRefused, "The proxy refused the connection: proxy.local:3128"},
        {"proxy gone", proxyGone, "The proxy could not be reached: proxy.local:3128"},
        {"outage", outage, ""},
    };
    for (const auto& c : cases) {
        const std::string text = ConnectFailureText(c.Failure);
        EXPECT_EQ(text, c.Text) << c.Name;
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << c.Name;
    }
}

// A long answer page or account name in the status bar is cut to the
// window's width; the window keeps its size (fixed and single-window).
TEST_F(UserFaults, LongStatusTextsAreElidedAndNeverWidenTheWindow) {
    const std::string page = "<title>Quorvel - Access denied</title><h1>Access denied</h1>" +
                             std::string(40, ' ') + "<p>The account number or the pass phrase is not valid. " +
                             std::string(200, 'x') + "</p>";
    for (const char* single : {"0", "1"}) {
        SCOPED_TRACE(single);
        Settings.SetValue("SingleWindow", single);
        Create();
        Main->show();
        QApplication::processEvents();
        const int width = Main->width();
        TThreadParams refused = BalanceAnswer(true, page);
        ProcessResults(refused, AccountSession());
        Main->ShowCurrentAccount("1234567", std::string(150, 'N'));
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        EXPECT_EQ(Main->width(), width);
        for (TElidedLabel* label : {Main->StatusPanelMessage, Main->StatusPanelAccount}) {
            SCOPED_TRACE(label->objectName().toStdString());
            const QString shown = label->ShownText();
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
            EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
            EXPECT_EQ(label->toolTip(), label->text()) << "the whole text on hover";
            EXPECT_LE(label->geometry().right(), Main->StatusBar->width());
        }
        EXPECT_TRUE(Main->StatusPanelText(3).startsWith("The service refused the request: Quorvel - Access denied"))
            << Main->StatusPanelText(3).toStdString();
        Main->hide();
        Windows.reset();
    }
}

// In the account field Tab moves on to the pass phrase and Return logs in,
// in the main window's login panel and in the login dialog; the field
// still drops letters.
TEST_F(UserFaults, TabAndReturnLeaveTheAccountField) {
    Settings.SetValue("SingleWindow", "1");
    Create();
    std::vector<std::string> logins;
    SetLoginRequests([&](const std::string& number, const platform::TSecureBytes&) { logins.push_back(number); });
    struct Case {
        const char* Where;
        QWidget* Window;
        QComboBox* Combo;
        QLineEdit* Password;
        std::function<bool()> LoggedIn;
    } cases[] = {
        {"panel", Main.get(), Main->ComboBoxAccount, Main->EditPassword, [&] { return logins.size() == 1; }},
        {"dialog", FormLogin, FormLogin->ComboBoxAccount, FormLogin->EditPassword,
         [] { return FormLogin->result() == QDialog::Accepted && !FormLogin->isVisible(); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Where);
        k.Combo->setEditText("");
        k.Password->clear();
        TypeInto(k.Window, k.Combo, Qt::Key_1, Qt::NoModifier);
        TypeInto(k.Window, k.Combo, Qt::Key_A, Qt::NoModifier);
        EXPECT_EQ(k.Combo->currentText(), "1");
        k.Combo->setEditText("1234567");
        TypeInto(k.Window, k.Combo, Qt::Key_Tab, Qt::NoModifier);
        EXPECT_TRUE(apptest::PumpUntil([&] { return k.Password->hasFocus(); }, 500)) << "Tab reaches the pass phrase";
        k.Password->setText("gold and silver");
        TypeInto(k.Window, k.Combo, Qt::Key_Return, Qt::NoModifier);
        EXPECT_TRUE(apptest::PumpUntil(k.LoggedIn, 500)) << "Return logs in";
        k.Window->hide();
    }
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0], "1234567");
}


// Every window opens wholly inside the screen's available area, from a
// position above and left of it, from one below and right of it, and when
// it is larger than the screen.
TEST_F(UserFaults, EveryWindowOpensWhollyOnTheScreen) {
    SetRequestClientFactory([] { return std::make_unique<apptest::TNoServiceClient>(); });
    Create();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const char* const names[] = {"FormMain",      "FormMassPayment", "FormBalanceLimitChecker", "FormCommissionCalculator",
                                 "FormHistory",   "FormOptions",     "FormLog",                 "FormAbout",
                                 "FormLogin",     "FormSpend",       "FormMassEdit",            "FormHistoryItem"};
    int seen = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (std::find(std::begin(names), std::end(names), w->objectName()) == std::end(names)) continue;
        ++seen;
        SCOPED_TRACE(w->objectName().toStdString());
        const struct {
            QPoint At;
            QSize Size;
        } cases[] = {
            {area.topLeft() - QPoint(300, 200), w->size()},
            {area.bottomRight() - QPoint(40, 30), w->size()},
            {area.topLeft() - QPoint(0, 50), area.size() + QSize(200, 300)},
        };
        for (const auto& c : cases) {
            w->resize(c.Size);
            w->move(c.At);
            w->show();
            QApplication::processEvents();
            EXPECT_TRUE(area.contains(w->frameGeometry()) ||
                        (w->frameGeometry().topLeft() == area.topLeft() && w->minimumHeight() > area.height()))
                << "at " << c.At.x() << "," << c.At.y() << ": " << w->frameGeometry().x() << ","
                << w->frameGeometry().y() << " " << w->frameGeometry().width() << "x" << w->frameGeometry().height();
            w->hide();
        }
    }
    EXPECT_EQ(seen, int(std::size(names)));
    apptest::PumpUntil([] { return RunningRequests() == 0; });
    SetRequestClientFactory({});
}
