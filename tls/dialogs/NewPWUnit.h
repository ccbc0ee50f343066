#pragma once
// The dialog that asks for a new password, typed twice. OK is on exactly
// while both entries hold the same characters, at least 12 of them.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <string>

#include "tls/dialogs/PasswordEntry.h"

namespace tls {

class TNewPasswordDlg : public QDialog {
public:
    static constexpr int32_t MinLength = 12;

    explicit TNewPasswordDlg(QWidget* parent = nullptr);
    ~TNewPasswordDlg() override;

    void SetPromptName(const std::string& Name);

    TPasswordEntry& Entry() { return *FEntry; }
    TPasswordEntry& ConfirmEntry() { return *FConfirmEntry; }
    // Both entries agree and are long enough.
    bool EntriesAgree() const;

    QLabel* Label1;
    QLineEdit* PasswordEdt;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    QLabel* Label2;
    QLineEdit* ConfirmPWEdt;

    // OK is refused unless the entries agree, whatever asks for it.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void EntryChanged();

    std::string FPromptName;
    TPasswordEntry* FEntry;
    TPasswordEntry* FConfirmEntry;
};

}  // namespace tls
