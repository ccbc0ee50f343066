#pragma once
// What the two password dialogs share: the prompt, the password entry, OK
// (default) and Cancel, a fixed size, and the wipe when shown and when
// destroyed.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>

#include "tls/dialogs/PasswordEntry.h"

namespace tls {

class TPasswordDlgBase : public QDialog {
public:
    // The name the password is for (8-bit text); the caption is
    // CaptionFormat ("... %s") with it.
    void SetPromptName(const std::string& Name);
    TPasswordEntry& Entry() { return *FEntry; }

    QLabel* Label1;
    QLineEdit* PasswordEdt;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

protected:
    TPasswordDlgBase(const char* CaptionFormat, QWidget* parent);
    void showEvent(QShowEvent* event) override;
    // Runs each time the dialog is shown (not when it comes back from
    // being minimised); wipes the entries.
    virtual void FormShow();
    // Runs after every change of an entry.
    virtual void EntryChanged() {}
    // Adds a labelled entry, watched like the password's, above the buttons.
    TPasswordEntry* AddEntry(QLabel* Label, QLineEdit* Edit);

    QVBoxLayout* FLayout;
    QHBoxLayout* FButtons;
    TPasswordEntry* FEntry;

private:
    const char* FCaptionFormat;
    std::string FPromptName;
};

// CaptionFormat with "%s" replaced by the 8-bit Name.
QString PasswordCaption(const char* Format, const std::string& Name);

}  // namespace tls
