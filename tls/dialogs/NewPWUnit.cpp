/*
 * Builds the new-password dialog by adding a confirm entry under the base's password entry.
 * EntryChanged turns OK on only while EntriesAgree holds, and done applies the same test to every
 * accept.
 */
#include "tls/dialogs/NewPWUnit.h"

namespace tls {

TNewPasswordDlg::TNewPasswordDlg(QWidget* parent) : TPasswordDlgBase("New password for %s", parent) {
    setObjectName("NewPasswordDlg");
    Label1->setText(QStringLiteral("Enter password (at least 12 tokens):"));
    Label2 = new QLabel(QStringLiteral("Confirm:"), this);
    Label2->setObjectName("Label2");
    ConfirmPWEdt = new QLineEdit(this);
    ConfirmPWEdt->setObjectName("ConfirmPWEdt");
    FConfirmEntry = AddEntry(Label2, ConfirmPWEdt);
    FEntry->Wipe();
    FConfirmEntry->Wipe();
    OKBtn->setEnabled(false);
}

TNewPasswordDlg::~TNewPasswordDlg() {
    FEntry->Wipe();
    FConfirmEntry->Wipe();
}

bool TNewPasswordDlg::EntriesAgree() const {
    return FEntry->Length() >= MinLength && FEntry->SameAs(*FConfirmEntry);
}

// Re-judged after every change of either entry, so OK is never on for two
// entries that differ.
void TNewPasswordDlg::EntryChanged() { OKBtn->setEnabled(EntriesAgree()); }

void TNewPasswordDlg::done(int result) {
    // Only an accept is held back; Cancel and other results close the dialog unchecked.
    if (result == QDialog::Accepted && !EntriesAgree()) return;
    QDialog::done(result);
}

void TNewPasswordDlg::FormShow() {
    TPasswordDlgBase::FormShow();
    FConfirmEntry->Wipe();
    OKBtn->setEnabled(false);
}

}  // namespace tls
