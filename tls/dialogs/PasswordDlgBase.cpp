/*
 * Lays out the shared password dialog: labelled entries stacked above a right-aligned OK/Cancel
 * row, in a layout of fixed size. Each entry is wrapped in a TPasswordEntry whose change callback
 * calls the virtual EntryChanged. Subclasses add entries through AddEntry, and showEvent runs
 * FormShow on every non-spontaneous show so the entries start empty.
 */
#include "tls/dialogs/PasswordDlgBase.h"

#include <QHBoxLayout>
#include <QShowEvent>

#include "tls/dialogs/DialogText.h"

namespace tls {

QString PasswordCaption(const char* Format, const std::string& Name) {
    // Every "%s" is replaced, not only the first one.
    return QString::fromLatin1(Format).replace(QLatin1String("%s"), FromAnsiText(Name));
}

TPasswordDlgBase::TPasswordDlgBase(const char* CaptionFormat, QWidget* parent)
    : QDialog(parent), FCaptionFormat(CaptionFormat) {
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);
    setWindowTitle(QStringLiteral("Password Dialog"));
    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    PasswordEdt = new QLineEdit(this);
    PasswordEdt->setObjectName("PasswordEdt");
    PasswordEdt->setMinimumWidth(260);
    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setObjectName("OKBtn");
    OKBtn->setDefault(true);
    // With autoDefault off on both buttons, Return goes to OK even while Cancel has the focus.
    OKBtn->setAutoDefault(false);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName("CancelBtn");
    CancelBtn->setAutoDefault(false);

    FButtons = new QHBoxLayout;
    FButtons->addStretch(1);
    FButtons->addWidget(OKBtn);
    FButtons->addWidget(CancelBtn);
    FLayout = new QVBoxLayout(this);
    FLayout->addLayout(FButtons);
    // SetFixedSize pins the dialog to the layout's size hint, so it cannot be resized.
    FLayout->setSizeConstraint(QLayout::SetFixedSize);

    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    FEntry = AddEntry(Label1, PasswordEdt);
}

TPasswordEntry* TPasswordDlgBase::AddEntry(QLabel* Label, QLineEdit* Edit) {
    Label->setBuddy(Edit);
    // Inserting at the button row's index keeps the entries in the order they were added, all
    // above the buttons. Example: the password label and edit land at 0 and 1, and the confirm
    // pair then lands at 2 and 3.
    const int at = FLayout->indexOf(FButtons);
    FLayout->insertWidget(at, Label);
    FLayout->insertWidget(at + 1, Edit);
    return new TPasswordEntry(Edit, [this] { EntryChanged(); });
}

void TPasswordDlgBase::SetPromptName(const std::string& Name) {
    FPromptName = Name;
    setWindowTitle(PasswordCaption(FCaptionFormat, Name));
}

void TPasswordDlgBase::FormShow() {
    FEntry->Wipe();
    PasswordEdt->setFocus(Qt::OtherFocusReason);
}

void TPasswordDlgBase::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous shows come from the window system, such as a restore after minimising, so the
    // typed entries survive them.
    if (!event->spontaneous()) FormShow();
}

}  // namespace tls
