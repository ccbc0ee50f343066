/*
 * Builds the spend's wait-and-result window and its wider registration variant. PrepareWait
 * disables both buttons, and done() drops any close while the finish button is disabled, so the
 * modal window stays up until ShowResult enables them again. Finish accepts and Repeat rejects.
 * The registration window reuses the same controls and close guard, but PrepareRegistration
 * enables its buttons at once.
 */
#include "app/windows/UnitProcessing.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/core/Functions.h"
#include "app/core/LangFunctions.h"
#include "app/core/Text1252.h"

namespace app {

TFormProcessing* FormProcessing = nullptr;
TFormProcessingNew* FormProcessingNew = nullptr;

namespace {
// Language text for key (def passed as its default), converted with FromAnsi.
QString T(const char* key, const char* def) { return FromAnsi(LangText(key, def)); }
}  // namespace

TFormProcessing::TFormProcessing(QWidget* parent) : QDialog(parent) {
    setObjectName("FormProcessing");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    RichEditLog = new QPlainTextEdit(this);
    RichEditLog->setObjectName("RichEditLog");
    RichEditLog->setReadOnly(true);
    RichEditLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    RichEditLog->setFixedSize(305, 180);
    ButtonFinish = new QPushButton(this);
    ButtonFinish->setObjectName("ButtonFinish");
    ButtonFinish->setDefault(true);
    ButtonRepeat = new QPushButton(this);
    ButtonRepeat->setObjectName("ButtonRepeat");
    connect(ButtonFinish, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonRepeat, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonFinish);
    buttons->addWidget(ButtonRepeat);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(RichEditLog);
    layout->addLayout(buttons);
    // The fixed size constraint holds the window at its layout's size, so the log's fixed size
    // decides the width.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    ApplyLanguage();
}

void TFormProcessing::PrepareWait() {
    RichEditLog->setPlainText(T("ProcessingWait", "Please wait. Processing operation..."));
    ButtonFinish->setEnabled(false);
    ButtonRepeat->setEnabled(false);
}

void TFormProcessing::ShowResult(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) RichEditLog->appendPlainText(FromAnsi(line));
    ButtonRepeat->setEnabled(true);
    ButtonFinish->setEnabled(true);
}

bool TFormProcessing::FormCloseQuery() const { return ButtonFinish->isEnabled(); }

void TFormProcessing::ApplyLanguage() {
    setWindowTitle(FromAnsi(LangCaption("ProcessingTitle")));
    ButtonFinish->setText(FromAnsi(LangCaption("ButtonFinish")));
    ButtonRepeat->setText(FromAnsi(LangCaption("ButtonRepeat")));
}

// Every close goes through done(): the buttons' accept and reject, and QDialog's Escape and
// close-button handling, which call reject. While the finish button is disabled the call is
// dropped and the dialog stays open.
void TFormProcessing::done(int result) {
    if (!FormCloseQuery()) return;
    QDialog::done(result);
}

TFormProcessingNew::TFormProcessingNew(QWidget* parent) : TFormProcessing(parent) {
    setObjectName("FormProcessingNew");
    // Only the log is widened; the fixed-size layout makes the window follow it.
    RichEditLog->setFixedSize(689, 180);
}

void TFormProcessingNew::PrepareRegistration() {
    RichEditLog->clear();
    ButtonFinish->setEnabled(true);
    ButtonRepeat->setEnabled(true);
}

void TFormProcessingNew::ShowRegistrationResult(const std::string& msg) { RichEditLog->setPlainText(FromAnsi(msg)); }

}  // namespace app
