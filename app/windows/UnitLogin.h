#pragma once
// The login dialog: pick or type an account number, type its pass phrase or
// use the remembered one, choose whether to remember it, delete an account
// from the list.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <functional>

#include "imaging/PngSpeedButton.h"

namespace app {

class TFormLogin : public QDialog {
public:
    explicit TFormLogin(QWidget* parent = nullptr);
    ~TFormLogin() override;

    QLabel* LabelLogin;
    QComboBox* ComboBoxAccount;
    imaging::TPngSpeedButton* PngSpeedButtonDelete;
    QLabel* LabelPassword;
    QLineEdit* EditPassword;
    QCheckBox* CheckBoxRemember;
    QPushButton* ButtonLogin;
    QPushButton* ButtonCancel;

    // Handlers.
    void FormCreate();
    void ComboBoxAccountChange();
    void EditPasswordChange();
    // The typed key, or 0 to drop it.
    char ComboBoxAccountKeyPress(char key);
    // True when the key was taken (Ctrl+D deletes the account).
    bool ComboBoxAccountKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void PngSpeedButtonDeleteClick();
    // Closing with OK needs both an account and a pass phrase; closing any
    // other way is always allowed.
    bool FormCloseQuery(int result) const;

    void ApplyLanguage();

    // What the main window's "Login" commands run: the fields are matched to
    // the account left in the combo, the dialog is shown, and on OK the
    // login starts (writing the accounts file when it remembered a pass
    // phrase). True when the login started. A remembered pass phrase that no
    // longer decrypts is reported and asked for again; nothing escapes.
    bool Execute();

    // Questions and reports, replaceable for tests. Confirm returns true for Yes.
    std::function<bool(const QString& text)> OnConfirm;
    std::function<void(const QString& text)> OnError;

    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

extern TFormLogin* FormLogin;

class TFormMain;
// Joins the login dialog to the main window: the main window's "Login"
// commands open FormLogin (Execute), and every login, from the dialog or
// from the main window's panel routines, starts with the balance and rates
// requests (BeginLogin). Called once after both windows exist.
void ConnectLoginWindow(TFormMain& main);

}  // namespace app
