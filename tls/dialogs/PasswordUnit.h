#pragma once
// The dialog that asks for an existing password.
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <string>

#include "tls/dialogs/PasswordEntry.h"

namespace tls {

class TPasswordDlg : public QDialog {
public:
    explicit TPasswordDlg(QWidget* parent = nullptr);
    ~TPasswordDlg() override;

    // The name the password is for (8-bit text); sets the caption.
    void SetPromptName(const std::string& Name);

    TPasswordEntry& Entry() { return *FEntry; }

    QLabel* Label1;
    QLineEdit* PasswordEdt;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    QCheckBox* CheckBox1;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void FormShow();

    std::string FPromptName;
    TPasswordEntry* FEntry;
};

// "Enter password for %s" and "New password for %s" with the name, which
// is 8-bit text.
QString PasswordCaption(const char* Format, const std::string& Name);

}  // namespace tls
