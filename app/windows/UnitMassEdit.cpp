/*
 * Runs the editor of mass-payment rows that the mass-payment window fills and reads. The
 * constructor builds four groups of fields and the OK and Cancel buttons, connects the user's
 * edits to EditChange, and marks every field as entered. Each field's "entered" state lives in a
 * dynamic property and is shown by its text colour, so the opener can tell which fields the user
 * touched. Execute moves the dialog under the opening window for one showing, and FormShow sets
 * default combo choices and the focus on every showing.
 */
#include "app/windows/UnitMassEdit.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/core/CommonFunctions.h"
#include "app/core/Functions.h"
#include "app/core/LangFunctions.h"
#include "app/core/Text1252.h"
#include "app/core/Variables.h"
#include "app/windows/KeyFilter.h"

namespace app {

TFormMassEdit* FormMassEdit = nullptr;

namespace {
// Looks up a caption by key and converts it from the program's single-byte text to a QString.
QString C(const char* key) { return FromAnsi(LangCaption(key)); }
// Name of the dynamic property that holds a field's entered flag; a field never given the property
// reads as not entered.
const char* const EnteredProperty = "maravelEntered";
}  // namespace

TFormMassEdit::TFormMassEdit(QWidget* parent) : QDialog(parent) {
    setObjectName("FormMassEdit");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // A maxLength of 0 leaves the field unlimited, which the pass phrase field uses; for example 7
    // limits an account number to seven characters.
    auto edit = [](QWidget* parent, const char* name, int maxLength) {
        auto* e = new QLineEdit(parent);
        e->setObjectName(name);
        if (maxLength > 0) e->setMaxLength(maxLength);
        return e;
    };
    GroupBoxRecipient = new QGroupBox(this);
    GroupBoxRecipient->setObjectName("GroupBoxRecipient");
    LabelAccount = new QLabel(GroupBoxRecipient);
    EditAccount = edit(GroupBoxRecipient, "EditAccount", 7);
    // The key filter limits what can be typed into the recipient account; the sender account below
    // gets the same filter.
    InstallKeyFilter(EditAccount, FilterAccountKey);
    auto* rg = new QGridLayout(GroupBoxRecipient);
    rg->addWidget(LabelAccount, 0, 0);
    rg->addWidget(EditAccount, 0, 1);

    GroupBoxSpend = new QGroupBox(this);
    GroupBoxSpend->setObjectName("GroupBoxSpend");
    EditAmount = edit(GroupBoxSpend, "EditAmount", 15);
    InstallKeyFilter(EditAmount, FilterAmountKey);
    ComboBoxCurrUnits = new QComboBox(GroupBoxSpend);
    ComboBoxCurrUnits->setObjectName("ComboBoxCurrUnits");
    LabelOf = new QLabel(GroupBoxSpend);
    ComboBoxMetal = new QComboBox(GroupBoxSpend);
    ComboBoxMetal->setObjectName("ComboBoxMetal");
    auto* sg = new QGridLayout(GroupBoxSpend);
    sg->addWidget(EditAmount, 0, 0);
    sg->addWidget(ComboBoxCurrUnits, 0, 1);
    sg->addWidget(LabelOf, 0, 2);
    sg->addWidget(ComboBoxMetal, 0, 3);

    GroupBoxAdditional = new QGroupBox(this);
    GroupBoxAdditional->setObjectName("GroupBoxAdditional");
    LabelMemo = new QLabel(GroupBoxAdditional);
    EditMemo = edit(GroupBoxAdditional, "EditMemo", 50);
    LabelPaymentID = new QLabel(GroupBoxAdditional);
    EditPaymentID = edit(GroupBoxAdditional, "EditPaymentID", 50);
    auto* ag = new QGridLayout(GroupBoxAdditional);
    ag->addWidget(LabelMemo, 0, 0);
    ag->addWidget(EditMemo, 0, 1);
    ag->addWidget(LabelPaymentID, 1, 0);
    ag->addWidget(EditPaymentID, 1, 1);

    GroupBoxSender = new QGroupBox(this);
    GroupBoxSender->setObjectName("GroupBoxSender");
    LabelSenderAccount = new QLabel(GroupBoxSender);
    EditSenderAccount = edit(GroupBoxSender, "EditSenderAccount", 7);
    InstallKeyFilter(EditSenderAccount, FilterAccountKey);
    LabelSenderPassword = new QLabel(GroupBoxSender);
    EditSenderPassword = edit(GroupBoxSender, "EditSenderPassword", 0);
    EditSenderPassword->setEchoMode(QLineEdit::Password);
    auto* dg = new QGridLayout(GroupBoxSender);
    dg->addWidget(LabelSenderAccount, 0, 0);
    dg->addWidget(EditSenderAccount, 0, 1);
    dg->addWidget(LabelSenderPassword, 1, 0);
    dg->addWidget(EditSenderPassword, 1, 1);

    ButtonOk = new QPushButton(this);
    ButtonOk->setObjectName("ButtonOk");
    ButtonOk->setDefault(true);
    ButtonOk->setEnabled(false);
    ButtonCancel = new QPushButton(this);
    ButtonCancel->setObjectName("ButtonCancel");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonOk);
    buttons->addWidget(ButtonCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(GroupBoxRecipient);
    layout->addWidget(GroupBoxSpend);
    layout->addWidget(GroupBoxAdditional);
    layout->addWidget(GroupBoxSender);
    layout->addLayout(buttons);
    // The dialog takes exactly the size its contents need and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Only the user's changes count: text set by the program does not
    // (textEdited, activated).
    for (QLineEdit* e : {EditAccount, EditAmount, EditMemo, EditPaymentID, EditSenderAccount, EditSenderPassword})
        connect(e, &QLineEdit::textEdited, this, [this, e] { EditChange(e); });
    // activated fires only when the user picks an item, not when setCurrentIndex is called, so
    // combos filled by the opener stay grey until the user chooses.
    for (QComboBox* c : {ComboBoxCurrUnits, ComboBoxMetal})
        connect(c, &QComboBox::activated, this, [this, c] { EditChange(c); });
    connect(ButtonOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Starts with every field entered; the opener turns them grey when several rows are changed at
    // once.
    for (QWidget* f : Fields()) SetEntered(f, true);
    ApplyLanguage();
}

std::vector<QWidget*> TFormMassEdit::Fields() const {
    return {EditAccount, EditAmount, ComboBoxCurrUnits, ComboBoxMetal,
            EditMemo,    EditPaymentID, EditSenderAccount, EditSenderPassword};
}

// Builds the field's palette from the dialog's own: an entered field gets the normal colours back,
// while a grey one has its text, button text and window text replaced by the palette's Dark
// colour, which also greys combo boxes.
void TFormMassEdit::SetEntered(QWidget* field, bool entered) {
    field->setProperty(EnteredProperty, entered);
    QPalette pal = palette();
    if (!entered) {
        const QColor grey = pal.color(QPalette::Dark);
        pal.setColor(QPalette::Text, grey);
        pal.setColor(QPalette::ButtonText, grey);
        pal.setColor(QPalette::WindowText, grey);
    }
    field->setPalette(pal);
}

// Reads the flag that SetEntered stored; false when the property was never set.
bool TFormMassEdit::Entered(QWidget* field) const { return field->property(EnteredProperty).toBool(); }

void TFormMassEdit::EditChange(QWidget* field) {
    // A null field only refreshes the OK button.
    if (field) SetEntered(field, true);
    UpdateOk();
}

// Only the recipient decides; amount, metal and the other fields may be empty, including on a grey
// recipient whose text came from the opener.
void TFormMassEdit::UpdateOk() { ButtonOk->setEnabled(!EditAccount->text().isEmpty()); }

void TFormMassEdit::FormShow() {
    // A combo left at -1 by the opener gets its first item, so a new row always starts with a unit
    // and a metal. The item is only shown; a grey combo is still not written back unless the user
    // picks it.
    if (ComboBoxMetal->currentIndex() < 0 && ComboBoxMetal->count() > 0) ComboBoxMetal->setCurrentIndex(0);
    if (ComboBoxCurrUnits->currentIndex() < 0 && ComboBoxCurrUnits->count() > 0) ComboBoxCurrUnits->setCurrentIndex(0);
    UpdateOk();
    // Every showing starts in the recipient, wherever the focus was left.
    EditAccount->setFocus(Qt::OtherFocusReason);
}

// Runs FormShow on every real showing; the replaced modal loop in Execute calls it itself because
// no show event happens there.
void TFormMassEdit::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

int TFormMassEdit::Execute(QWidget* owner) {
    // The window system keeps a dialog above its parent window, and a
    // window-modal dialog blocks that window (and the ones it belongs to):
    // for this showing the dialog belongs to owner (and is centred on it),
    // and stays on top as owner does. Afterwards it belongs again to the
    // window that owns it for the rest of its life.
    struct TRestore {
        // The restore guard runs on every way out of Execute, including an exception from the
        // modal loop.
        TFormMassEdit& Dialog;
        QWidget* const Home;
        const Qt::WindowFlags Flags;
        ~TRestore() {
            // Reparents only when something changed, because setParent hides the widget and resets
            // its window state.
            if (Dialog.parentWidget() != Home || Dialog.windowFlags() != Flags) Dialog.setParent(Home, Flags);
        }
    } restore{*this, parentWidget(), windowFlags()};
    // The top-level window of owner is used, so a child widget may be passed as owner.
    QWidget* const over = owner ? owner->window() : restore.Home;
    // Drops the stay-on-top flag taken over from earlier and sets it again only when the new
    // parent has it; otherwise the dialog could fall behind a stay-on-top owner.
    Qt::WindowFlags flags = restore.Flags & ~Qt::WindowStaysOnTopHint;
    if (over && (over->windowFlags() & Qt::WindowStaysOnTopHint)) flags |= Qt::WindowStaysOnTopHint;
    if (over != restore.Home || flags != restore.Flags) setParent(over, flags);
    setWindowModality(Qt::WindowModal);
    // Centred on owner at every showing, not where an earlier showing was
    // left (the screen fit keeps it on the screen).
    if (over) {
        // Brings the size up to date before centring; otherwise the frame size from an earlier
        // showing or language would be used.
        adjustSize();
        const QSize frame = frameGeometry().size();
        // For example a 400x300 frame over an owner centred at (800,500) is moved to (600,350).
        move(over->frameGeometry().center() - QPoint(frame.width() / 2, frame.height() / 2));
    }
    if (OnShowModal) {
        FormShow();
        // The replacement returns the dialog result, as exec would.
        return OnShowModal();
    }
    return exec();
}

void TFormMassEdit::ApplyLanguage() {
    setWindowTitle(C("MassItemTitle"));
    GroupBoxRecipient->setTitle(C("MassItemGroupRecipient"));
    GroupBoxSpend->setTitle(C("MassItemGroupSpend"));
    GroupBoxAdditional->setTitle(C("MassItemGroupAdditional"));
    GroupBoxSender->setTitle(C("MassItemGroupSender"));
    LabelAccount->setText(C("MassItemAccount"));
    LabelOf->setText(C("MassItemOf"));
    LabelPaymentID->setText(C("MassItemPaymentID"));
    LabelMemo->setText(C("MassItemMemo"));
    LabelSenderAccount->setText(C("MassItemSenderAccount"));
    LabelSenderPassword->setText(C("MassItemSenderPassword"));
    ButtonOk->setText(C("ButtonOk"));
    ButtonCancel->setText(C("ButtonCancel"));
    // Refills both combos from the current metal and currency lists, so a language change also
    // renames their items.
    FillMetalCombo(*ComboBoxMetal, Metals);
    FillCurrencyCombo(*ComboBoxCurrUnits, Currencies, 0);
}

}  // namespace app
