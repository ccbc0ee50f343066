#include "tls/dialogs/PasswordUnit.h"

#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>

#include "tls/dialogs/DialogText.h"

namespace tls {

QString PasswordCaption(const char* Format, const std::string& Name) {
    return QString::fromLatin1(Format).replace(QLatin1String("%s"), FromAnsiText(Name));
}

TPasswordDlg::TPasswordDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("PasswordDlg");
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
    CheckBox1 = new QCheckBox(this);
    CheckBox1->setObjectName("CheckBox1");
    CheckBox1->setVisible(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(CheckBox1);
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(PasswordEdt);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    PasswordEdt->setMinimumWidth(260);

    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    FEntry = new TPasswordEntry(PasswordEdt, {});
    FormCreate();
}

TPasswordDlg::~TPasswordDlg() { FEntry->Wipe(); }

void TPasswordDlg::FormCreate() {
    setWindowTitle(QStringLiteral("Password Dialog"));
    Label1->setText(QStringLiteral("Enter password:"));
    OKBtn->setText(QStringLiteral("OK"));
    CancelBtn->setText(QStringLiteral("Cancel"));
    CheckBox1->setText(QStringLiteral("Save password"));
    FEntry->Wipe();
}

void TPasswordDlg::SetPromptName(const std::string& Name) {
    FPromptName = Name;
    setWindowTitle(PasswordCaption("Enter password for %s", Name));
}

void TPasswordDlg::FormShow() {
    FEntry->Wipe();
    PasswordEdt->setFocus(Qt::OtherFocusReason);
}

void TPasswordDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

}  // namespace tls
