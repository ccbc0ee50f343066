// The login dialog driven through its controls on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/core/LangFunctions.h"
#include "app/core/ProtectionFunctions.h"
#include "app/core/Text1252.h"
#include "app/core/Variables.h"
#include "app/windows/UnitLogin.h"
#include "platform/Files.h"
#include "tests/app/windows/WindowsFixture.h"

using namespace app;
namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary directory as the executable directory and freshly initialised
// globals. Three stored accounts are set up: one with an encrypted pass phrase, one with an empty
// value, and one whose value does not decrypt. Login requests are recorded instead of sent. The
// form's confirmation questions are recorded and answered with FAnswer, and its errors are
// recorded as well.
class LoginWindow : public ::testing::Test {
protected:
    void SetUp() override {
        apptest::Application();
        std::string tmpl = (fs::temp_directory_path() / "loginXXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, which is why it is given the string's writable
        // buffer.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        FDir = tmpl;
        platform::SetExeDirOverride(FDir);
        // Finalizing and then initializing makes the globals start over from the new directory
        // rather than from an earlier test's.
        FinalizeGlobals();
        InitializeGlobals();
        Accounts.Add("1000001;" + EncryptPassPhrase("remembered words"));
        Accounts.Add("1000002;");
        Accounts.Add("1000003;damaged*value");
        // The accounts are written to the file so that a later FinalizeGlobals/InitializeGlobals
        // reads these three back.
        ASSERT_TRUE(SaveAccounts());
        // The pass phrase arrives as secure bytes and is recorded as a plain string through str(),
        // so the tests can compare it.
        SetLoginRequests([this](const std::string& n, const platform::TSecureBytes& p) { FRequests.push_back({n, p.str()}); });
        // The form is built after the accounts exist, so its account list holds all three.
        Form = std::make_unique<TFormLogin>();
        Form->OnConfirm = [this](const QString& text) {
            FQuestions.push_back(text);
            return FAnswer;
        };
        Form->OnError = [this](const QString& text) { FErrors.push_back(text); };
    }
    void TearDown() override {
        // The form is destroyed first, before its request hook is cleared and the globals are
        // reset.
        Form.reset();
        SetLoginRequests({});
        LoadLanguageFiles("");
        platform::SetExeDirOverride("");
        FinalizeGlobals();
        InitializeGlobals();
        fs::remove_all(FDir);
    }
    void Choose(const QString& account) { Form->ComboBoxAccount->setEditText(account); }
    // Press and release are sent straight to the widget, so focus does not decide where the keys
    // land.
    void Key(QWidget* w, int key, const QString& text, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, mods, text);
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, key, mods, text);
        QApplication::sendEvent(w, &release);
    }
    // Runs Execute() with `act` done while the dialog is showing.
    bool ExecuteWith(std::function<void()> act) {
        // A zero-delay timer runs act once Execute's modal loop is running. If act does not close
        // the dialog, the test fails and rejects the dialog, so Execute returns instead of waiting
        // forever.
        QTimer::singleShot(0, Form.get(), [this, act = std::move(act)] {
            act();
            if (Form->isVisible()) {
                ADD_FAILURE() << "the dialog stayed open";
                Form->reject();
            }
        });
        return Form->Execute();
    }
    bool Grey() const {
        const QPalette p = Form->EditPassword->palette();
        // The marker for a stored pass phrase is shown by the text colour matching the palette's
        // Dark role.
        return p.color(QPalette::Text) == p.color(QPalette::Dark);
    }

    std::string FDir;
    std::unique_ptr<TFormLogin> Form;
    std::vector<std::pair<std::string, std::string>> FRequests;
    std::vector<QString> FQuestions, FErrors;
    // FAnswer is what OnConfirm returns, and so what each confirmation question is answered with.
    bool FAnswer = false;
};

}  // namespace

TEST_F(LoginWindow, ControlsCarryTheirNamesAndTheLanguageTexts) {
    for (const char* name : {"ComboBoxAccount", "EditPassword", "CheckBoxRemember", "PngSpeedButtonDelete",
                             "ButtonLogin", "ButtonCancel", "LabelLogin", "LabelPassword"})
        EXPECT_NE(Form->findChild<QWidget*>(name), nullptr) << name;
    // The global FormLogin points at the form built most recently.
    EXPECT_EQ(FormLogin, Form.get());
    EXPECT_EQ(Form->windowTitle(), "Login");
    EXPECT_EQ(Form->LabelLogin->text(), "Account ID:");
    EXPECT_EQ(Form->CheckBoxRemember->text(), "Remember password");
    EXPECT_TRUE(Form->ButtonLogin->isDefault());
    EXPECT_TRUE(Form->ButtonLogin->font().bold());
    EXPECT_EQ(Form->EditPassword->echoMode(), QLineEdit::Password);

    // The language files are copied only here, so the checks above see the built-in English texts.
    fs::copy(std::string(MARAVEL_SOURCE_DIR) + "/data/lang", FDir + "/lang", fs::copy_options::recursive);
    Settings.SetValue("Language", "German");
    LoadLanguage();
    EXPECT_EQ(Form->windowTitle(), "Anmeldung");
    EXPECT_EQ(Form->LabelPassword->text(), "Passwort:");
    EXPECT_EQ(Form->ButtonCancel->text(), "Abbrechen");
    // An empty language name returns to English.
    Settings.SetValue("Language", "");
    LoadLanguage();
    EXPECT_EQ(Form->LabelPassword->text(), "Password:");
}

TEST_F(LoginWindow, RememberedAccountShowsTheGreyMarker) {
    EXPECT_EQ(Form->ComboBoxAccount->count(), 3);
    EXPECT_FALSE(Form->PngSpeedButtonDelete->isEnabled());
    // The box is ticked before the choice to show that choosing a remembered account unticks it.
    Form->CheckBoxRemember->setChecked(true);
    Choose("1000001");
    EXPECT_EQ(ToAnsi(Form->EditPassword->text()), StoredPassPhraseMarker);
    EXPECT_TRUE(Grey());
    EXPECT_TRUE(Form->PngSpeedButtonDelete->isEnabled());
    EXPECT_FALSE(Form->CheckBoxRemember->isChecked());
    // Typing over the marker gives the window's own colours back.
    Form->EditPassword->setText(Form->EditPassword->text() + "x");
    EXPECT_FALSE(Grey());
    // Nothing remembered, or a remembered value that no longer reads: asked again.
    for (const char* account : {"1000002", "1000003", "1234567"}) {
        Choose(account);
        EXPECT_TRUE(Form->EditPassword->text().isEmpty()) << account;
    }
    // Delete is enabled for an account with any stored value, readable or not, and disabled for
    // one whose value is empty.
    Choose("1000003");
    EXPECT_TRUE(Form->PngSpeedButtonDelete->isEnabled());
    Choose("1000002");
    EXPECT_FALSE(Form->PngSpeedButtonDelete->isEnabled());
}

TEST_F(LoginWindow, OkNeedsBothFieldsAndCancelAlwaysCloses) {
    const struct {
        const char *Account, *Password;
        bool Closes;
    } cases[] = {{"", "", false}, {"1000002", "", false}, {"", "words", false}, {"1000002", "words", true}};
    for (const auto& c : cases) {
        Form->show();
        Choose(c.Account);
        Form->EditPassword->setText(c.Password);
        Form->ButtonLogin->click();
        EXPECT_EQ(!Form->isVisible(), c.Closes) << c.Account << "/" << c.Password;
        // Cancel closes the dialog whether or not Login did, which also resets it for the next
        // case.
        Form->ButtonCancel->click();
        EXPECT_FALSE(Form->isVisible());
    }
    // Even the click that closed the shown form recorded no login request.
    EXPECT_TRUE(FRequests.empty());
}

TEST_F(LoginWindow, AccountFieldTakesAtMostSevenDigits) {
    QLineEdit* edit = Form->ComboBoxAccount->lineEdit();
    Form->show();
    edit->setFocus();
    Key(edit, Qt::Key_1, "1");
    Key(edit, Qt::Key_A, "a");
    Key(edit, Qt::Key_2, "2");
    Key(edit, Qt::Key_Minus, "-");
    // Only digits are taken and at most seven of them. The letter and the minus sign are refused,
    // and the 8 and 9 are dropped once 1234567 is full.
    for (int i = 3; i <= 9; ++i) Key(edit, Qt::Key_0 + i, QString::number(i));
    EXPECT_EQ(Form->ComboBoxAccount->currentText(), "1234567");
    // Backspace is still accepted when the field holds seven digits.
    Key(edit, Qt::Key_Backspace, "\b");
    EXPECT_EQ(Form->ComboBoxAccount->currentText(), "123456");
}

TEST_F(LoginWindow, CtrlDAsksBeforeDeletingTheAccount) {
    QLineEdit* edit = Form->ComboBoxAccount->lineEdit();
    Form->show();
    Choose("1000001");
    FAnswer = false;
    // Ctrl+D carries the control character 4 as its text.
    Key(edit, Qt::Key_D, "\x04", Qt::ControlModifier);
    ASSERT_EQ(FQuestions.size(), 1u);
    EXPECT_EQ(FQuestions[0], "Are you sure you want to delete this account from list?");
    // Answering No leaves the list, the file and the chosen account as they were.
    EXPECT_EQ(Accounts.Count(), 3);
    EXPECT_EQ(Form->ComboBoxAccount->currentText(), "1000001");

    FAnswer = true;
    // The delete button asks the same question, and this time the answer is yes.
    Form->PngSpeedButtonDelete->click();
    EXPECT_EQ(Accounts.Count(), 2);
    EXPECT_EQ(Form->ComboBoxAccount->count(), 2);
    EXPECT_TRUE(Form->ComboBoxAccount->currentText().isEmpty());
    EXPECT_TRUE(Form->EditPassword->text().isEmpty());
    // The file follows at once: the account is gone after a restart.
    FinalizeGlobals();
    InitializeGlobals();
    EXPECT_EQ(AccountIndex("1000001"), -1);
    EXPECT_EQ(Accounts.Count(), 2);
}

TEST_F(LoginWindow, LoginWithTheRememberedPassPhraseAndRememberingANewAccount) {
    Choose("1000001");
    // The request carries the decrypted pass phrase, not the marker shown in the field.
    EXPECT_TRUE(ExecuteWith([this] { Form->ButtonLogin->click(); }));
    ASSERT_EQ(FRequests.size(), 1u);
    EXPECT_EQ(FRequests[0], std::make_pair(std::string("1000001"), std::string("remembered words")));
    EXPECT_EQ(CurrentAccount.PassPhrase, "remembered words");

    // A new account typed with "remember": listed once, written to the file.
    EXPECT_TRUE(ExecuteWith([this] {
        Choose("7654321");
        Form->EditPassword->setText("fresh words");
        Form->CheckBoxRemember->setChecked(true);
        Form->ButtonLogin->click();
    }));
    EXPECT_EQ(FRequests.back().second, "fresh words");
    // The new account is appended after the three existing ones, at index 3.
    EXPECT_EQ(Form->ComboBoxAccount->findText("7654321"), 3);
    FinalizeGlobals();
    InitializeGlobals();
    EXPECT_TRUE(HasStoredPassPhrase("7654321"));
    EXPECT_EQ(DecryptPassPhrase(StoredPassPhraseValue("7654321")), "fresh words");
    EXPECT_EQ(Accounts.Count(), 4);

    // The fields keep their content for the next use; Cancel starts nothing.
    EXPECT_FALSE(ExecuteWith([this] { Form->ButtonCancel->click(); }));
    EXPECT_EQ(FRequests.size(), 2u);
}

TEST_F(LoginWindow, AMarkerWhoseValueNoLongerReadsIsReportedAndAskedAgain) {
    Choose("1000001");
    EXPECT_FALSE(ExecuteWith([this] {
        // The value is damaged while the dialog shows the marker.
        Accounts.SetString(0, "1000001;AAAAAAAAAAAAAAAAAAAAAA==");
        Form->ButtonLogin->click();
        // The dialog is rejected if it is still open, so that Execute returns.
        if (Form->isVisible()) Form->reject();
    }));
    EXPECT_EQ(FErrors.size(), 1u);
    EXPECT_TRUE(FRequests.empty());
    EXPECT_TRUE(Form->EditPassword->text().isEmpty());
    // The damaged account stays in the list; only its password field is cleared.
    EXPECT_EQ(Accounts.Count(), 3);
}

TEST_F(LoginWindow, PicturesOfTheDialogAreSavedForReview) {
    // A remembered account in English and in German, under build/screenshots.
    const QString dir = QString(MARAVEL_BINARY_DIR) + "/screenshots";
    QDir().mkpath(dir);
    Form->show();
    Choose("1000001");
    QApplication::processEvents();
    EXPECT_TRUE(Form->grab().save(dir + "/FormLogin.png"));
    fs::copy(std::string(MARAVEL_SOURCE_DIR) + "/data/lang", FDir + "/lang", fs::copy_options::recursive);
    // The language is loaded directly, without the setting, and ApplyLanguage puts the new texts
    // into the open form before the second picture is taken.
    LoadLanguageFiles("German");
    ApplyLanguage();
    QApplication::processEvents();
    EXPECT_TRUE(Form->grab().save(dir + "/FormLogin-German.png"));
}

