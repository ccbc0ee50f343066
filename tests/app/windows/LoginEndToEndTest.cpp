// Logging in through the login dialog against the stand-in service: a new
// account remembered, logout, and a second login with the remembered pass
// phrase after the list was read back from the accounts file.
#include <QTimer>

#include "app/core/BalanceRates.h"
#include "app/core/Constants.h"
#include "app/core/ProtectionFunctions.h"
#include "app/core/ServiceConnect.h"
#include "app/core/ServiceReach.h"
#include "app/core/Text1252.h"
#include "app/windows/UnitLogin.h"
#include "tests/app/windows/StandinProcess.h"
#include "tests/app/windows/WindowsFixture.h"

using namespace app;

namespace {

class LoginDialogEndToEnd : public apptest::WindowsTest {
protected:
    std::unique_ptr<apptest::TStandinProcess> Service;
    TFormLogin* Login = nullptr;  // the program's own login window

    void SetUp() override {
        apptest::WindowsTest::SetUp();
        AccFileName = (Dir / "maravel.acc").string();
        Accounts.Clear();
    }
    void StartService() {
        if (!NewHTTPClient()) GTEST_SKIP() << "the socket library's HTTP client is not built in";
        Service = std::make_unique<apptest::TStandinProcess>(std::vector<std::string>{});
        ASSERT_TRUE(Service->Running()) << Service->Error();
        apptest::RouteServiceTo(*Service);
        CreateWindows();
        Login = FormLogin;
    }
    void TearDown() override {
        SetLoginRequests({});
        Login = nullptr;
        apptest::WindowsTest::TearDown();
        apptest::ResetServiceRoute();
        Service.reset();
        Accounts.Clear();
    }
    bool WaitIdle(int ms = 15000) {
        return apptest::PumpUntil([] { return RunningRequests() == 0 && BusyCount.load() == 0; }, ms);
    }
    // The main window's Login command with `fill` done in the open dialog.
    void LoginThroughDialog(std::function<void()> fill) {
        QTimer::singleShot(0, Login, [this, fill = std::move(fill)] {
            fill();
            Login->ButtonLogin->click();
            if (Login->isVisible()) {
                ADD_FAILURE() << "the dialog stayed open";
                Login->reject();
            }
        });
        Main->Login1Click();
        ASSERT_TRUE(WaitIdle());
    }
};

}  // namespace

TEST_F(LoginDialogEndToEnd, RememberedAccountLogsInAgainAfterTheListIsReadBack) {
    StartService();
    if (IsSkipped() || HasFatalFailure()) return;
    LoginThroughDialog([this] {
        Login->ComboBoxAccount->setEditText("1234567");
        Login->EditPassword->setText("gold and silver");
        Login->CheckBoxRemember->setChecked(true);
    });
    EXPECT_EQ(Main->StatusPanelText(2), "1234567 (John Doe)");
    EXPECT_EQ(CurrentAccount.Number, "1234567");

    Main->Logout1Click();
    EXPECT_EQ(Main->StatusPanelText(2), "");
    // The list as the next start reads it.
    Accounts.LoadFromFile(AccFileName);
    ASSERT_EQ(Accounts.Count(), 1);
    Login->FormCreate();
    LoginThroughDialog([this] {
        Login->ComboBoxAccount->setCurrentIndex(0);
        EXPECT_EQ(ToAnsi(Login->EditPassword->text()), StoredPassPhraseMarker);
    });
    EXPECT_EQ(Main->StatusPanelText(2), "1234567 (John Doe)");
    EXPECT_EQ(CurrentAccount.PassPhrase, "gold and silver");
    EXPECT_EQ(Accounts.Count(), 1);
}

TEST_F(LoginDialogEndToEnd, MainWindowLoginCommandOpensTheDialogAndStartsTheRequests) {
    // Without the service: the requests start (and fail); what matters is the way there.
    CreateWindows();
    Login = FormLogin;
    LoginThroughDialog([this] {
        Login->ComboBoxAccount->setEditText("7654321");
        Login->EditPassword->setText("typed words");
    });
    EXPECT_EQ(CurrentAccount.PassPhrase, "typed words");
    EXPECT_EQ(Accounts.Count(), 1);
    EXPECT_FALSE(std::filesystem::exists(AccFileName));  // nothing remembered, nothing written
    int retrieving = 0;
    for (const QString& line : LogLines()) retrieving += line.endsWith("] - Retrieving balance.");
    EXPECT_EQ(retrieving, 1) << LogLines().join("\n").toStdString();
    // Cancel starts nothing.
    QTimer::singleShot(0, Login, [this] { Login->ButtonCancel->click(); });
    Main->Login1Click();
    ASSERT_TRUE(WaitIdle());
    retrieving = 0;
    for (const QString& line : LogLines()) retrieving += line.endsWith("] - Retrieving balance.");
    EXPECT_EQ(retrieving, 1);

    // Remembered: written to the file, read back, and used through the marker.
    LoginThroughDialog([this] {
        Login->ComboBoxAccount->setEditText("7654321");
        Login->EditPassword->setText("kept words");
        Login->CheckBoxRemember->setChecked(true);
    });
    Accounts.LoadFromFile(AccFileName);
    ASSERT_EQ(Accounts.Count(), 1);
    Login->FormCreate();
    CurrentAccount = TAccount{};
    LoginThroughDialog([this] {
        Login->ComboBoxAccount->setCurrentIndex(0);
        EXPECT_EQ(ToAnsi(Login->EditPassword->text()), StoredPassPhraseMarker);
    });
    EXPECT_EQ(CurrentAccount.PassPhrase, "kept words");
}

// A server the program must not trust: a certificate of another chain, or one
// that does not name the host asked for. The login fails with the alert's
// words in the log, and nothing of the account is shown.
TEST_F(LoginDialogEndToEnd, AServerThatDoesNotVerifyIsRefusedWithTheCertificateError) {
    if (!NewHTTPClient()) GTEST_SKIP() << "the socket library's HTTP client is not built in";
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl is not installed";
    const std::string pem = (Dir / "other.pem").string(), key = (Dir / "other.key").string();
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -keyout '" + key + "' -out '" + pem +
                           "' -subj /CN=www.quorvel.test -addext subjectAltName=DNS:www.quorvel.test,DNS:*.quorvel.test"
                           " -addext extendedKeyUsage=serverAuth >/dev/null 2>&1")
                              .c_str()),
              0);
    struct TCase {
        std::vector<std::string> Options;
        const char* Host;
        const char* Domain;
        const char* Words;  // in the log
        const char* Status;  // the status bar's line
    };
    const TCase cases[] = {
        {{"--cert-chain", pem, "--key", key}, "www.quorvel.test", "quorvel.test", "unknown_ca",
         "The service's certificate was refused (unknown_ca: "},
        {{"--host", "www.quorvel.example", "--domain", "quorvel.example"}, "www.quorvel.example", "quorvel.example",
         "Wrong host name for server certificate.",
         "The service's certificate was refused (certificate_unknown: Wrong host name for server certificate.)"},
    };
    for (const TCase& c : cases) {
        Service = std::make_unique<apptest::TStandinProcess>(c.Options);
        ASSERT_TRUE(Service->Running()) << Service->Error();
        apptest::RouteServiceTo(*Service, c.Host, c.Domain);
        if (!Main.P) CreateWindows();
        Login = FormLogin;
        LoginThroughDialog([this] {
            Login->ComboBoxAccount->setEditText("1234567");
            Login->EditPassword->setText("gold and silver");
        });
        EXPECT_EQ(Main->StatusPanelText(2), "") << c.Words;
        EXPECT_TRUE(LogLines().join("\n").contains(c.Words)) << LogLines().join("\n").toStdString();
        // The status bar tells a refused certificate from an outage.
        EXPECT_TRUE(Main->StatusPanelText(3).startsWith(c.Status)) << Main->StatusPanelText(3).toStdString();
        // Nothing reached the service's pages: the pass phrase was not sent.
        EXPECT_EQ(Service->RequestLog().find("PassPhrase"), std::string::npos) << c.Words;
    }
}
