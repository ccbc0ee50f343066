/*
 * Implements the login dialog, which takes an account number and a pass phrase for the main
 * window. The shared account-combo helpers do the work of filling the combo, filtering keys,
 * deleting stored accounts and reacting to text changes. This dialog passes them its widgets and
 * wraps them in handlers. done keeps the dialog open until its fields pass FormCloseQuery. Execute
 * then runs Login and saves the accounts. ConnectLoginWindow gives the main window a callback that
 * runs this dialog.
 */
#include "app/windows/UnitLogin.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "app/core/BalanceRates.h"
#include "app/core/CommonFunctions.h"
#include "app/core/Functions.h"
#include "app/core/LangFunctions.h"
#include "app/core/ProtectionFunctions.h"
#include "app/core/Text1252.h"
#include "app/core/Variables.h"
#include "app/windows/AccountCombo.h"
#include "app/windows/Pictures.h"
#include "app/windows/UnitMain.h"

namespace app {

TFormLogin* FormLogin = nullptr;

namespace {
// Looks up a caption by key through LangCaption and converts it with FromAnsi.
QString T(const char* key) { return FromAnsi(LangCaption(key)); }
}  // namespace

TFormLogin::TFormLogin(QWidget* parent) : QDialog(parent) {
    setObjectName("FormLogin");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    LabelLogin = new QLabel(this);
    LabelLogin->setObjectName("LabelLogin");
    ComboBoxAccount = new QComboBox(this);
    ComboBoxAccount->setObjectName("ComboBoxAccount");
    ComboBoxAccount->setEditable(true);
    ComboBoxAccount->setInsertPolicy(QComboBox::NoInsert);
    // The validator rejects pasted non-digits as well as typed ones. Together with the length
    // limit, the field accepts at most 7 digits.
    ComboBoxAccount->lineEdit()->setMaxLength(7);
    // Pasted text obeys the same rule as typed keys: digits only.
    ComboBoxAccount->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,7}")), ComboBoxAccount));
    ComboBoxAccount->setMinimumContentsLength(9);
    // The dialog is passed as the watcher. Its eventFilter sends the combo's events to
    // AccountComboEvent along with the key handlers defined below.
    WatchAccountCombo(*ComboBoxAccount, *this);
    PngSpeedButtonDelete = new imaging::TPngSpeedButton(this);
    PngSpeedButtonDelete->setObjectName("PngSpeedButtonDelete");
    {
        const imaging::TPngPicture glyph = LoadPicture("button-delete");
        PngSpeedButtonDelete->SetPngImage(&glyph);
    }
    // The button starts disabled. AccountComboChanged receives it on every edit of the account
    // text and when Execute starts.
    PngSpeedButtonDelete->setEnabled(false);
    LabelPassword = new QLabel(this);
    LabelPassword->setObjectName("LabelPassword");
    EditPassword = new QLineEdit(this);
    EditPassword->setObjectName("EditPassword");
    EditPassword->setEchoMode(QLineEdit::Password);
    CheckBoxRemember = new QCheckBox(this);
    CheckBoxRemember->setObjectName("CheckBoxRemember");
    ButtonLogin = new QPushButton(this);
    ButtonLogin->setObjectName("ButtonLogin");
    ButtonLogin->setDefault(true);
    QFont bold = ButtonLogin->font();
    bold.setBold(true);
    ButtonLogin->setFont(bold);
    ButtonCancel = new QPushButton(this);
    ButtonCancel->setObjectName("ButtonCancel");
    LabelLogin->setBuddy(ComboBoxAccount);
    LabelPassword->setBuddy(EditPassword);

    auto* grid = new QGridLayout;
    grid->addWidget(LabelLogin, 0, 0);
    auto* accountRow = new QHBoxLayout;
    accountRow->addWidget(ComboBoxAccount, 1);
    accountRow->addWidget(PngSpeedButtonDelete);
    grid->addLayout(accountRow, 0, 1);
    grid->addWidget(LabelPassword, 1, 0);
    grid->addWidget(EditPassword, 1, 1);
    grid->addWidget(CheckBoxRemember, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ButtonLogin);
    buttons->addWidget(ButtonCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addSpacing(6);
    layout->addLayout(buttons);
    // SetFixedSize pins the dialog to its layout's size hint, so it cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(ComboBoxAccount, &QComboBox::editTextChanged, this, [this] { ComboBoxAccountChange(); });
    connect(EditPassword, &QLineEdit::textChanged, this, [this] { EditPasswordChange(); });
    connect(PngSpeedButtonDelete, &QToolButton::clicked, this, [this] { PngSpeedButtonDeleteClick(); });
    connect(ButtonLogin, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);

    // This is the default Yes/No question, which returns true only for Yes. Tests may replace it,
    // as they may OnError.
    OnConfirm = [this](const QString& text) {
        return QMessageBox::question(this, windowTitle(), text, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
    OnError = [this](const QString& text) {
        QMessageBox box(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
        // Plain-text format keeps the message from being read as rich text.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };

    // Only the first dialog built becomes the global FormLogin. The destructor clears the global
    // only if it still points to this dialog.
    if (!FormLogin) FormLogin = this;
    AddLanguageWindow("FormLogin", [this] { ApplyLanguage(); });
    ApplyLanguage();
    FormCreate();
}

TFormLogin::~TFormLogin() {
    RemoveLanguageWindow("FormLogin");
    if (FormLogin == this) FormLogin = nullptr;
}

void TFormLogin::ApplyLanguage() {
    setWindowTitle(T("LoginTitle"));
    ButtonLogin->setText(T("ButtonLogin"));
    ButtonCancel->setText(T("ButtonCancel"));
    LabelLogin->setText(T("LoginAccountID"));
    LabelPassword->setText(T("LoginPassword"));
    CheckBoxRemember->setText(T("LoginRemember"));
    PngSpeedButtonDelete->setToolTip(T("MenuDelete"));
}

void TFormLogin::FormCreate() {
    // The blocker stops editTextChanged from firing while the combo is filled and emptied, so
    // ComboBoxAccountChange does not run during construction. Execute calls it explicitly instead.
    const QSignalBlocker blocker(ComboBoxAccount);
    FillAccountCombo(*ComboBoxAccount);
    ComboBoxAccount->setCurrentIndex(-1);
    ComboBoxAccount->setEditText(QString());
}

void TFormLogin::ComboBoxAccountChange() {
    AccountComboChanged(*CheckBoxRemember, *ComboBoxAccount, *EditPassword, *PngSpeedButtonDelete);
}

void TFormLogin::EditPasswordChange() { MarkStoredPasswordEdit(*EditPassword); }

char TFormLogin::ComboBoxAccountKeyPress(char key) { return FilterAccountKey(key); }

// Returns true when the key was handled as an account deletion, which lets AccountComboEvent treat
// the key event as consumed.
bool TFormLogin::ComboBoxAccountKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    if (IsDeleteAccountKey(key, modifiers)) {
        PngSpeedButtonDeleteClick();
        return true;
    }
    return false;
}

void TFormLogin::PngSpeedButtonDeleteClick() {
    // The confirmation answers false when OnConfirm is unset. Focus returns to the combo whatever
    // the answer is.
    DeleteAccount(*ComboBoxAccount, *EditPassword, [this] {
        const bool yes = OnConfirm && OnConfirm(FromAnsi(LangText("ConfirmDeleteAccount", LangDefault("ConfirmDeleteAccount"))));
        ComboBoxAccount->setFocus();
        return yes;
    });
    // Refreshes the dependent widgets for whatever text the combo now holds.
    ComboBoxAccountChange();
}

// Any close other than Accepted is allowed. Accepting needs a non-empty account, a non-empty pass
// phrase and pass-phrase text that passes IsAnsiText.
bool TFormLogin::FormCloseQuery(int result) const {
    if (result != QDialog::Accepted) return true;
    return !ComboBoxAccount->currentText().isEmpty() && !EditPassword->text().isEmpty() &&
           IsAnsiText(EditPassword->text());
}

// Both the accept and reject buttons route through this override. Empty fields keep the dialog
// open without any message; only a pass phrase that fails IsAnsiText shows an error.
void TFormLogin::done(int result) {
    if (!FormCloseQuery(result)) {
        // A pass phrase the service could not be sent is refused here, with
        // the reason, and the dialog stays open for another one.
        if (result == QDialog::Accepted && !IsAnsiText(EditPassword->text())) {
            if (OnError) OnError(FromAnsi(LangText("MessagePassChars", LangDefault("MessagePassChars"))));
            EditPassword->setFocus();
        }
        return;
    }
    QDialog::done(result);
}

bool TFormLogin::eventFilter(QObject* watched, QEvent* event) {
    if (AccountComboEvent(
            *ComboBoxAccount, watched, event,
            [this](int key, Qt::KeyboardModifiers modifiers) { return ComboBoxAccountKeyDown(key, modifiers); },
            [this](char key) { return ComboBoxAccountKeyPress(key); }))
        return true;
    return QDialog::eventFilter(watched, event);
}

// The combo-dependent widgets are updated before the dialog opens. A successful exec returns true
// even when Login returns false; SaveAccounts runs only when Login returns true. If Login throws,
// the pass phrase is cleared, the reason is shown and false is returned.
bool TFormLogin::Execute() {
    ComboBoxAccountChange();
    if (exec() != QDialog::Accepted) return false;
    try {
        if (Login(*CheckBoxRemember, *ComboBoxAccount, *EditPassword)) SaveAccounts();
        return true;
    } catch (const std::exception& e) {
        // The remembered value could not be read: ask for the pass phrase.
        EditPassword->clear();
        if (OnError) OnError(FromAnsi(e.what()));
        return false;
    }
}

// Login requests are forwarded to BeginLogin. The main window's dialog callback returns false when
// no FormLogin exists or when Execute fails.
void ConnectLoginWindow(TFormMain& main) {
    SetLoginRequests([](const std::string& number, const platform::TSecureBytes& passPhrase) { BeginLogin(number, passPhrase); });
    main.OnLoginDialog = [] { return FormLogin && FormLogin->Execute(); };
}

}  // namespace app
