/*
 * Builds the spend dialog and joins it to the main window and to the request layer. Edits to the
 * account, amount, metal or unit all run ChangeData, which redraws the payee details, the
 * available balance and the fee, and decides whether OK is enabled. OK may ask for confirmation,
 * builds a spend order from the controls and the current account, starts the request and runs
 * FormProcessing modally. The answers arrive through the TSpendView callbacks set in
 * ConnectSpendWindow. The dialog accepts only when FormProcessing closes with Finish.
 */
#include "app/windows/UnitSpend.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "app/core/BalanceRates.h"
#include "app/core/CommonFunctions.h"
#include "app/core/Constants.h"
#include "app/core/FloatFormat.h"
#include "app/core/Functions.h"
#include "app/core/HTTPThread.h"
#include "app/core/LangFunctions.h"
#include "app/core/SpendRequests.h"
#include "app/core/Text1252.h"
#include "app/core/Variables.h"
#include "app/windows/KeyFilter.h"
#include "app/windows/Pictures.h"
#include "app/windows/UnitMain.h"
#include "app/windows/UnitProcessing.h"

namespace app {

TFormSpend* FormSpend = nullptr;

namespace {
// T gives a language text with a default, and C gives a caption by key; FromAnsi converts both.
QString T(const char* key, const char* def) { return FromAnsi(LangText(key, def)); }
QString C(const char* key) { return FromAnsi(LangCaption(key)); }

// A read-only figure field that shows 0.00 until ChangeData fills it.
QLineEdit* ReadOnlyEdit(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setReadOnly(true);
    e->setText("0.00");
    return e;
}
}  // namespace

TFormSpend::TFormSpend(QWidget* parent) : QDialog(parent) {
    setObjectName("FormSpend");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    GroupBoxRecipient = new QGroupBox(this);
    GroupBoxRecipient->setObjectName("GroupBoxRecipient");
    LabelAccount = new QLabel(GroupBoxRecipient);
    EditAccount = new QLineEdit(GroupBoxRecipient);
    EditAccount->setObjectName("EditAccount");
    // At most seven characters; ChangeData enables OK only from six characters on.
    EditAccount->setMaxLength(7);
    // Pasted text obeys the same rule as typed keys: digits only.
    EditAccount->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,7}")), EditAccount));
    PngSpeedButtonCheck = new imaging::TPngSpeedButton(GroupBoxRecipient);
    PngSpeedButtonCheck->setObjectName("PngSpeedButtonCheck");
    {
        const imaging::TPngPicture glyph = LoadPicture("button-check");
        PngSpeedButtonCheck->SetPngImage(&glyph);
    }
    EditDetails = new QLineEdit(GroupBoxRecipient);
    EditDetails->setObjectName("EditDetails");
    EditDetails->setReadOnly(true);
    EditDetails->setFrame(false);
    auto* rg = new QGridLayout(GroupBoxRecipient);
    rg->addWidget(LabelAccount, 0, 0);
    rg->addWidget(EditAccount, 0, 1);
    rg->addWidget(PngSpeedButtonCheck, 0, 2);
    rg->addWidget(EditDetails, 1, 0, 1, 3);

    GroupBoxSpend = new QGroupBox(this);
    GroupBoxSpend->setObjectName("GroupBoxSpend");
    EditAmount = new QLineEdit(GroupBoxSpend);
    EditAmount->setObjectName("EditAmount");
    EditAmount->setMaxLength(15);
    // Typed keys of the amount pass through FilterAmountKey.
    InstallKeyFilter(EditAmount, FilterAmountKey);
    LabelOf = new QLabel(GroupBoxSpend);
    ComboBoxMetal = new QComboBox(GroupBoxSpend);
    ComboBoxMetal->setObjectName("ComboBoxMetal");
    ComboBoxCurrUnits = new QComboBox(GroupBoxSpend);
    ComboBoxCurrUnits->setObjectName("ComboBoxCurrUnits");
    LabelAvailable = new QLabel(GroupBoxSpend);
    EditAvailable = ReadOnlyEdit(GroupBoxSpend, "EditAvailable");
    LabelCommission = new QLabel(GroupBoxSpend);
    EditComission = ReadOnlyEdit(GroupBoxSpend, "EditComission");
    auto* sg = new QGridLayout(GroupBoxSpend);
    sg->addWidget(EditAmount, 0, 0);
    sg->addWidget(ComboBoxCurrUnits, 0, 1);
    sg->addWidget(LabelOf, 0, 2);
    sg->addWidget(ComboBoxMetal, 0, 3);
    sg->addWidget(LabelAvailable, 1, 0);
    sg->addWidget(EditAvailable, 1, 1);
    sg->addWidget(LabelCommission, 1, 2);
    sg->addWidget(EditComission, 1, 3);

    CheckBoxAdditional = new QCheckBox(this);
    CheckBoxAdditional->setObjectName("CheckBoxAdditional");
    GroupBoxAdditional = new QGroupBox(this);
    GroupBoxAdditional->setObjectName("GroupBoxAdditional");
    LabelMemo = new QLabel(GroupBoxAdditional);
    EditMemo = new QLineEdit(GroupBoxAdditional);
    EditMemo->setObjectName("EditMemo");
    EditMemo->setMaxLength(50);
    LabelPaymentID = new QLabel(GroupBoxAdditional);
    EditPaymentID = new QLineEdit(GroupBoxAdditional);
    EditPaymentID->setObjectName("EditPaymentID");
    EditPaymentID->setMaxLength(50);
    auto* ag = new QGridLayout(GroupBoxAdditional);
    ag->addWidget(LabelMemo, 0, 0);
    ag->addWidget(EditMemo, 0, 1);
    ag->addWidget(LabelPaymentID, 1, 0);
    ag->addWidget(EditPaymentID, 1, 1);

    ButtonOk = new QPushButton(this);
    ButtonOk->setObjectName("ButtonOk");
    ButtonOk->setDefault(true);
    ButtonCancel = new QPushButton(this);
    ButtonCancel->setObjectName("ButtonCancel");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(CheckBoxAdditional);
    buttons->addStretch(1);
    buttons->addWidget(ButtonOk);
    buttons->addWidget(ButtonCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(GroupBoxRecipient);
    layout->addWidget(GroupBoxSpend);
    layout->addWidget(GroupBoxAdditional);
    layout->addLayout(buttons);
    // The window grows and shrinks with the additional group.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Any edit of the account, amount, metal or unit recomputes the whole display.
    for (QLineEdit* e : {EditAccount, EditAmount})
        connect(e, &QLineEdit::textChanged, this, [this] { ChangeData(); });
    for (QComboBox* c : {ComboBoxMetal, ComboBoxCurrUnits})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { ChangeData(); });
    connect(CheckBoxAdditional, &QCheckBox::toggled, this, [this] { CheckBoxAdditionalClick(); });
    connect(PngSpeedButtonCheck, &imaging::TPngSpeedButton::clicked, this, [this] { PngSpeedButtonCheckClick(); });
    connect(ButtonOk, &QPushButton::clicked, this, [this] { ButtonOkClick(); });
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);

    // The default confirmation is a Yes/No box titled like the dialog; only Yes counts as consent.
    OnConfirm = [this](const QString& text) {
        return QMessageBox::question(this, windowTitle(), text, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
    ApplyLanguage();
    // FormCreate runs last, so the additional group starts hidden with its box unchecked.
    FormCreate();
}

void TFormSpend::FormCreate() {
    CheckBoxAdditional->setChecked(false);
    CheckBoxAdditionalClick();
}

void TFormSpend::FormShow() {
    // Selects the first metal and unit when none is selected and the list is not empty; the index
    // change fires ChangeData with usable indexes.
    if (ComboBoxMetal->currentIndex() < 0 && ComboBoxMetal->count() > 0) ComboBoxMetal->setCurrentIndex(0);
    if (ComboBoxCurrUnits->currentIndex() < 0 && ComboBoxCurrUnits->count() > 0) ComboBoxCurrUnits->setCurrentIndex(0);
    // Every payment starts at its recipient, wherever the last one ended.
    EditAccount->setFocus();
}

// FormShow runs on every showing, before the base class handles the event.
void TFormSpend::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

void TFormSpend::ShowRecipient() {
    // RecipientText combines the typed account with the last payee check into a text and a red
    // flag.
    const TRecipientText t = RecipientText(ToAnsi(EditAccount->text()), Recipient);
    EditDetails->setText(FromAnsi(t.Text));
    // The colours start from the dialog's palette each time, so red left from an earlier call goes
    // away when Red is false.
    QPalette pal = palette();
    if (t.Red) pal.setColor(QPalette::Text, QColor(255, 0, 0));
    EditDetails->setPalette(pal);
}

void TFormSpend::ChangeData() {
    // Prefixing "0" turns an empty field into "0" and ".5" into "0.5" before parsing.
    const long double amount = StrToFloatDot("0" + ToAnsi(EditAmount->text()));
    const int m = ComboBoxMetal->currentIndex();
    const int u = ComboBoxCurrUnits->currentIndex();
    ShowRecipient();
    EditComission->setText("?.??");
    // OK needs a metal, an account of six or more characters and a positive amount; the unit is
    // not checked.
    ButtonOk->setEnabled(m >= 0 && EditAccount->text().size() > 5 && amount > 0);
    // Only metal indexes 0 to 3 go further; otherwise Available and its field keep their previous
    // values.
    if (m < 0 || m > 3) return;
    const TMetal& metal = Metals[static_cast<size_t>(m)];
    Available = -1;
    // Units 0 to 22 are currencies: the ounces held times that currency's price for this metal,
    // e.g. 2 ounces at 1500 give 3000. Unit 23 gives the grams held and 24 the ounces; any other
    // unit leaves Available at -1.
    if (u >= 0 && u <= 22) Available = metal.Ounces * Currencies[static_cast<size_t>(u)].Price[static_cast<size_t>(m)];
    else if (u == 23) Available = metal.Grams;
    else if (u == 24) Available = metal.Ounces;
    const bool known = u >= 0 && u < static_cast<int>(Currencies.size()) && Currencies[static_cast<size_t>(u)].Time != 0;
    const std::string format = known ? Currencies[static_cast<size_t>(u)].Format : std::string();
    EditAvailable->setText(Available != -1 && known
                               ? FromAnsi(FormatFloat(format, Available, DotFormatSettings))
                               : QStringLiteral("?.??"));
    EditComission->setText(FromAnsi(CommissionText(m, u, amount)));
}

void TFormSpend::CheckBoxAdditionalClick() { GroupBoxAdditional->setVisible(CheckBoxAdditional->isChecked()); }

void TFormSpend::PngSpeedButtonCheckClick() {
    const std::string account = ToAnsi(EditAccount->text());
    if (account.empty()) return;
    TThreadParams p = PayeeCheckRequest(account);
    if (p.Urls.empty()) return;  // not an account number
    // The check button stays disabled until the PayeeChecked callback set in ConnectSpendWindow
    // enables it again.
    PngSpeedButtonCheck->setEnabled(false);
    StartRequest(p);
}

void TFormSpend::ButtonOkClick() {
    // When ConfirmSpend is "1", the spend goes ahead only if OnConfirm is set and answers yes; an
    // unset OnConfirm cancels it.
    if (Settings.Values("ConfirmSpend") == "1" &&
        !(OnConfirm && OnConfirm(T("ConfirmSpend", "Are you sure you want to make this spend?"))))
        return;
    // The wait state comes before the request starts, so the processing window cannot be closed
    // until SpendDone shows the result.
    FormProcessing->PrepareWait();
    const int u = ComboBoxCurrUnits->currentIndex();
    const int m = ComboBoxMetal->currentIndex();
    TSpendOrder o;
    o.Sender = CurrentAccount.Number;
    o.PassPhrase = CurrentAccount.PassPhrase;
    o.Payee = ToAnsi(EditAccount->text());
    o.Amount = ToAnsi(EditAmount->text());
    // An out-of-range unit gives id 0, and an out-of-range metal gives an empty name, instead of
    // failing.
    o.UnitId = u >= 0 && u < static_cast<int>(Currencies.size()) ? Currencies[static_cast<size_t>(u)].Id : 0;
    o.Metal = m >= 0 && m < static_cast<int>(MetalNames.size()) ? MetalNames[static_cast<size_t>(m)] : std::string();
    o.Additional = CheckBoxAdditional->isChecked();
    o.Memo = ToAnsi(EditMemo->text());
    o.PaymentId = ToAnsi(EditPaymentID->text());
    StartRequest(SpendRequest(o));
    // Finish also accepts this dialog; Repeat leaves it open with its fields unchanged for another
    // try.
    if (FormProcessing->exec() == QDialog::Accepted) accept();
}

void TFormSpend::PrepareSpendForm(int metalIndex) {
    ComboBoxMetal->setCurrentIndex(metalIndex);
    ComboBoxCurrUnits->setCurrentIndex(SelectedCurrencyIndex(Settings, 0));
    EditAccount->clear();
    EditAmount->clear();
    // Setting the indexes and clearing the fields fire ChangeData only when something actually
    // changes; this last call updates the display in every case.
    ChangeData();
}

void TFormSpend::ApplyLanguage() {
    setWindowTitle(C("SpendTitle"));
    GroupBoxRecipient->setTitle(C("SpendGroupRecipient"));
    GroupBoxSpend->setTitle(C("SpendGroupSpend"));
    GroupBoxAdditional->setTitle(C("SpendGroupAdditional"));
    CheckBoxAdditional->setText(C("SpendGroupAdditional"));
    LabelAccount->setText(C("SpendAccount"));
    LabelOf->setText(C("SpendOf"));
    LabelPaymentID->setText(C("SpendPaymentID"));
    LabelMemo->setText(C("SpendMemo"));
    LabelAvailable->setText(C("SpendAvailable"));
    LabelCommission->setText(C("SpendCommission"));
    ButtonOk->setText(C("ButtonOk"));
    ButtonCancel->setText(C("ButtonCancel"));
    // Refills the metal and unit lists with the current language's names.
    FillMetalCombo(*ComboBoxMetal, Metals);
    FillCurrencyCombo(*ComboBoxCurrUnits, Currencies, 0);
}

void ConnectSpendWindow(TFormMain& main) {
    main.OnSpendDialog = [](int metalIndex) {
        // Does nothing when the dialog does not exist, when it is already shown, or when no
        // account is logged in.
        if (!FormSpend || FormSpend->isVisible() || CurrentAccount.Number.empty()) return;
        FormSpend->PrepareSpendForm(metalIndex);
        // After an accepted spend, the balance of the current account is fetched again.
        if (FormSpend->exec() == QDialog::Accepted)
            RefreshBalance(CurrentAccount.Number, CurrentAccount.PassPhrase);
    };
    main.SetCommandAvailable(main.Spend1, true);
    main.SetCommandAvailable(main.Spend2, true);
    TSpendView v;
    // Spend answers go to the processing window, whose ShowResult enables its buttons so it can be
    // closed.
    v.SpendDone = [](const std::vector<std::string>& lines) {
        if (FormProcessing) FormProcessing->ShowResult(lines);
    };
    // A payee check's answer enables the check button again and redraws the details from it.
    v.PayeeChecked = [] {
        if (!FormSpend) return;
        FormSpend->PngSpeedButtonCheck->setEnabled(true);
        FormSpend->ShowRecipient();
    };
    SetSpendView(v);
}

}  // namespace app
