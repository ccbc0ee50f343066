/*
 * Shows the service's fee for an amount of a chosen metal in a chosen currency or weight unit. The
 * fee is recomputed on every edit and after every rates answer. Showing the window asks the core
 * for the missing rates, and Reload asks for all of them. RequestRates adds the number of requests
 * started to FPending and sizes the progress bar to match. Each processed answer, failed or not,
 * reaches RatesAnswered through the Release hook that ConnectCommissionCalculator installs. That
 * call advances the bar, counts FPending down and enables Reload again at zero. Answers find the
 * window only through the global FormCommissionCalculator.
 */
#include "app/windows/UnitCommissionCalculator.h"

#include <algorithm>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/core/BalanceRates.h"
#include "app/core/CommonFunctions.h"
#include "app/core/FloatFormat.h"
#include "app/core/Functions.h"
#include "app/core/HTTPThread.h"
#include "app/core/LangFunctions.h"
#include "app/core/SpendRequests.h"
#include "app/core/Text1252.h"
#include "app/core/Variables.h"
#include "app/windows/KeyFilter.h"
#include "app/windows/UnitMain.h"
#include "app/windows/WindowOrder.h"

namespace app {

TFormCommissionCalculator* FormCommissionCalculator = nullptr;

namespace {
// The currencies whose rates the calculator fetches (not the weight units).
constexpr int RatesCount = 23;
// Fetches a caption by key and converts it for display.
QString C(const char* key) { return FromAnsi(LangCaption(key)); }
}  // namespace

TFormCommissionCalculator::TFormCommissionCalculator(QWidget* parent) : QDialog(parent) {
    setObjectName("FormCommissionCalculator");
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    LabelAmount = new QLabel(this);
    EditAmount = new QLineEdit(this);
    EditAmount->setObjectName("EditAmount");
    // Caps the amount at 15 characters; the key filter decides which keys reach the field.
    EditAmount->setMaxLength(15);
    InstallKeyFilter(EditAmount, FilterAmountKey);
    LabelOf = new QLabel(this);
    ComboBoxMetal = new QComboBox(this);
    ComboBoxMetal->setObjectName("ComboBoxMetal");
    ComboBoxCurrUnits = new QComboBox(this);
    ComboBoxCurrUnits->setObjectName("ComboBoxCurrUnits");
    LabelCommission = new QLabel(this);
    EditComission = new QLineEdit(this);
    EditComission->setObjectName("EditComission");
    EditComission->setReadOnly(true);
    ButtonReload = new QPushButton(this);
    ButtonReload->setObjectName("ButtonReload");
    ButtonClose = new QPushButton(this);
    ButtonClose->setObjectName("ButtonClose");
    ButtonClose->setDefault(true);
    ProgressBarCallback = new QProgressBar(this);
    ProgressBarCallback->setObjectName("ProgressBarCallback");
    // This range only lasts until the first RequestRates, which resizes the bar to the requests
    // actually started.
    ProgressBarCallback->setRange(0, RatesCount);
    ProgressBarCallback->setValue(0);
    ProgressBarCallback->setTextVisible(false);

    auto* grid = new QGridLayout;
    grid->addWidget(LabelAmount, 0, 0);
    grid->addWidget(EditAmount, 0, 1);
    grid->addWidget(ComboBoxCurrUnits, 0, 2);
    grid->addWidget(LabelOf, 0, 3);
    grid->addWidget(ComboBoxMetal, 0, 4);
    grid->addWidget(LabelCommission, 1, 0);
    grid->addWidget(EditComission, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ProgressBarCallback, 1);
    buttons->addWidget(ButtonReload);
    buttons->addWidget(ButtonClose);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Any change to the amount, the metal or the unit recomputes the fee at once.
    connect(EditAmount, &QLineEdit::textChanged, this, [this] { ChangeData(); });
    for (QComboBox* c : {ComboBoxMetal, ComboBoxCurrUnits})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { ChangeData(); });
    connect(ButtonReload, &QPushButton::clicked, this, [this] { ButtonReloadClick(); });
    connect(ButtonClose, &QPushButton::clicked, this, [this] { ButtonCloseClick(); });
    ApplyLanguage();
    FormCreate();
}

// Runs after ApplyLanguage, so the placeholder replaces anything the combo fills may have
// computed.
void TFormCommissionCalculator::FormCreate() { EditComission->setText("?.??"); }

void TFormCommissionCalculator::showEvent(QShowEvent* event) {
    // Runs on every show, not just the first, so reopening the window fetches rates that have gone
    // missing since.
    FormShow();
    QDialog::showEvent(event);
}

void TFormCommissionCalculator::FormShow() {
    // Selects the first entry when none is selected, so ChangeData gets real indexes. The index
    // change itself triggers a recompute.
    if (ComboBoxMetal->currentIndex() < 0 && ComboBoxMetal->count() > 0) ComboBoxMetal->setCurrentIndex(0);
    if (ComboBoxCurrUnits->currentIndex() < 0 && ComboBoxCurrUnits->count() > 0) ComboBoxCurrUnits->setCurrentIndex(0);
    // Passing false asks only for the rates still missing, while Reload passes true.
    RequestRates(false);
}

void TFormCommissionCalculator::ButtonReloadClick() {
    // Reload stays disabled until every answer is in; RequestRates enables it again at once when
    // nothing was started.
    ButtonReload->setEnabled(false);
    RequestRates(true);
}

void TFormCommissionCalculator::RequestRates(bool all) {
    // Answers are processed on this thread, so none can arrive before the
    // count is up to date.
    FPending += RefreshAllRates(all);
    // The bar counts the answers awaited, so it ends full however many
    // currencies were still missing; with none missing it is full at once.
    ProgressBarCallback->setRange(0, std::max(FPending, 1));
    // With 5 requests started the bar runs 0..5 from 0. With none it is 0..1 and already full. The
    // value also restarts at 0 against the whole pending count, including answers still
    // outstanding from earlier requests.
    ProgressBarCallback->setValue(FPending == 0 ? 1 : 0);
    if (FPending == 0) ButtonReload->setEnabled(true);
}

void TFormCommissionCalculator::RatesAnswered() {
    // Capped at the maximum, so extra answers cannot push the value past the end.
    if (ProgressBarCallback->value() < ProgressBarCallback->maximum())
        ProgressBarCallback->setValue(ProgressBarCallback->value() + 1);
    // FPending never goes below zero, even when more answers arrive than were counted.
    if (FPending > 0) --FPending;
    if (FPending == 0) ButtonReload->setEnabled(true);
    ChangeData();
}

void TFormCommissionCalculator::ChangeData() {
    // The leading "0" makes an empty field parse as 0 and ".5" as 0.5, while "12" becomes "012",
    // which is still 12.
    const long double amount = StrToFloatDot("0" + ToAnsi(EditAmount->text()));
    // With an empty combo the index passed is -1; CommissionText gets the raw indexes.
    EditComission->setText(
        FromAnsi(CommissionText(ComboBoxMetal->currentIndex(), ComboBoxCurrUnits->currentIndex(), amount)));
}

void TFormCommissionCalculator::ButtonCloseClick() { close(); }

void TFormCommissionCalculator::ApplyLanguage() {
    setWindowTitle(C("CalculatorTitle"));
    LabelAmount->setText(C("CalculatorAmount"));
    LabelOf->setText(C("CalculatorOf"));
    LabelCommission->setText(C("CalculatorCommission"));
    ButtonReload->setText(C("ButtonReloadRates"));
    ButtonClose->setText(C("ButtonClose"));
    // The combos are refilled on every language change so that their texts follow it.
    FillMetalCombo(*ComboBoxMetal, Metals);
    FillCurrencyCombo(*ComboBoxCurrUnits, Currencies, 0);
}

// Takes the current request kind, sets only its Release, and stores it back, so the core's own
// handling of the answer stays in place.
void ConnectCommissionCalculator(TFormMain& main) {
    main.OnCalculatorWindow = [] {
        if (!FormCommissionCalculator) return;
        BringToFront(*FormCommissionCalculator);
    };
    main.SetCommandAvailable(main.Commissioncalculator1, true);
    main.SetCommandAvailable(main.Commissioncalculator2, true);
    // The core parses the answer; the window follows every answer, failed
    // ones included, so that Reload always comes back.
    TRequestKind kind = RequestKind(KindCalculatorRates);
    kind.Release = [](TThreadParams&) {
        if (FormCommissionCalculator) FormCommissionCalculator->RatesAnswered();
    };
    SetRequestKind(KindCalculatorRates, kind);
}

}  // namespace app
