#include "tls/dialogs/NewPWUnit.h"

#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>

#include "tls/dialogs/PasswordUnit.h"

namespace tls {

TNewPasswordDlg::TNewPasswordDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("NewPasswordDlg");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);
    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    PasswordEdt = new QLineEdit(this);
    PasswordEdt->setObjectName("PasswordEdt");
    Label1->setBuddy(PasswordEdt);
    OKBtn = new QPushButton(this);
    OKBtn->setObjectName("OKBtn");
    OKBtn->setDefault(true);
    OKBtn->setAutoDefault(false);
    CancelBtn = new QPushButton(this);
    CancelBtn->setObjectName("CancelBtn");
    CancelBtn->setAutoDefault(false);
    Label2 = new QLabel(this);
    Label2->setObjectName("Label2");
    ConfirmPWEdt = new QLineEdit(this);
    ConfirmPWEdt->setObjectName("ConfirmPWEdt");
    Label2->setBuddy(ConfirmPWEdt);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(PasswordEdt);
    layout->addWidget(Label2);
    layout->addWidget(ConfirmPWEdt);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    PasswordEdt->setMinimumWidth(260);

    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    FEntry = new TPasswordEntry(PasswordEdt, [this] { EntryChanged(); });
    FConfirmEntry = new TPasswordEntry(ConfirmPWEdt, [this] { EntryChanged(); });
    FormCreate();
}

TNewPasswordDlg::~TNewPasswordDlg() {
    FEntry->Wipe();
    FConfirmEntry->Wipe();
}

void TNewPasswordDlg::FormCreate() {
    setWindowTitle(QStringLiteral("Password Dialog"));
    Label1->setText(QStringLiteral("Enter password (at least 12 tokens):"));
    Label2->setText(QStringLiteral("Confirm:"));
    OKBtn->setText(QStringLiteral("OK"));
    CancelBtn->setText(QStringLiteral("Cancel"));
    FEntry->Wipe();
    FConfirmEntry->Wipe();
    OKBtn->setEnabled(false);
}

void TNewPasswordDlg::SetPromptName(const std::string& Name) {
    FPromptName = Name;
    setWindowTitle(PasswordCaption("New password for %s", Name));
}

bool TNewPasswordDlg::EntriesAgree() const {
    return FEntry->Length() >= MinLength && FEntry->SameAs(*FConfirmEntry);
}

// Re-judged after every change of either entry, so OK is never on for two
// entries that differ.
void TNewPasswordDlg::EntryChanged() { OKBtn->setEnabled(EntriesAgree()); }

void TNewPasswordDlg::done(int result) {
    if (result == QDialog::Accepted && !EntriesAgree()) return;
    QDialog::done(result);
}

void TNewPasswordDlg::FormShow() {
    FEntry->Wipe();
    FConfirmEntry->Wipe();
    OKBtn->setEnabled(false);
    PasswordEdt->setFocus(Qt::OtherFocusReason);
}

void TNewPasswordDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

}  // namespace tls
