/*
 * The options dialog: a page list on the left picks one of five stacked pages (general, proxy,
 * history, notify, security) whose controls mirror the program's settings. Execute sets the
 * captions, loads the settings into the controls with LoadOptions, shows the dialog modally and,
 * only when it is accepted, copies the controls back with SaveOptions and saves the settings.
 * SaveOptions then passes the changed groups on to the rates, the main window, the language and
 * the history window. LoadOptions and SaveOptions both work through the global FormOptions, so it
 * must exist before either runs. ConnectOptionsWindow ties the main window's two settings commands
 * to Execute.
 */
#include "app/windows/UnitOptions.h"

#include <algorithm>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QStyle>
#include <QVBoxLayout>

#include "app/core/BalanceRates.h"
#include "app/core/Functions.h"
#include "app/core/LangFunctions.h"
#include "app/core/Text1252.h"
#include "app/core/Variables.h"
#include "app/windows/Pictures.h"
#include "app/windows/UnitHistory.h"
#include "app/windows/UnitMain.h"

namespace app {

// The single dialog that the free functions below and the main window's command use; LoadOptions
// and SaveOptions dereference it without checking for null.
TFormOptions* FormOptions = nullptr;

namespace {
// Caption for a language key, converted with FromAnsi into a QString.
QString T(const char* key) { return FromAnsi(LangCaption(key)); }

// ApplyLanguage passes the currency table's size minus this count to FillCurrencyCombo; with 25
// entries, for example, 25 - 23 = 2 is passed.
constexpr int OptionCurrencies = 23;  // the currency table without the two weight units
// Time zone index selected when the saved zone is not in the list or when nothing is selected at
// save time.
constexpr int GmtIndex = 12;

// Splits a CRLF-separated list into entries; an empty text gives a list with one empty entry,
// because QString::split keeps empty parts by default.
QStringList SplitLines(const std::string& text) {
    return FromAnsi(text).split(QStringLiteral("\r\n"));
}

template <class W>
W* Named(W* w, const char* name) {
    w->setObjectName(name);
    return w;
}

// Each call appends a page, so a page's index is its position in the order of these calls;
// TreeViewChange relies on that to match tree items to pages.
QWidget* Page(QStackedWidget* pages) {
    auto* page = new QWidget(pages);
    pages->addWidget(page);
    return page;
}

// Exact, case-sensitive match; -1 when the text is absent, which each caller handles in its own
// way.
int ComboIndexOf(const QComboBox& combo, const std::string& text) {
    return combo.findText(FromAnsi(text), Qt::MatchExactly | Qt::MatchCaseSensitive);
}
}  // namespace

TFormOptions::TFormOptions(QWidget* parent) : QDialog(parent) {
    setObjectName("FormOptions");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    TreeView = Named(new QTreeWidget(this), "TreeView");
    TreeView->setHeaderHidden(true);
    TreeView->setRootIsDecorated(false);
    TreeView->setFixedWidth(120);
    // The icons are added in the same order as the pages, and item i below takes icon i.
    PngImageList = std::make_unique<imaging::TPngImageList>();
    AddPictures(*PngImageList, {"options-general", "options-proxy", "options-history", "options-notify",
                                "options-security"});
    // One item per page, in the order of the Page calls below; their texts are set in
    // ApplyLanguage.
    for (int i = 0; i < 5; ++i) {
        auto* item = new QTreeWidgetItem(TreeView);
        item->setIcon(0, PngImageList->GetIcon(i));
    }
    LabelPage = Named(new QLabel(this), "LabelPage");
    {
        // The page title is bold and drawn in the palette's highlight colour.
        QFont bold = LabelPage->font();
        bold.setBold(true);
        LabelPage->setFont(bold);
        QPalette p = LabelPage->palette();
        p.setColor(QPalette::WindowText, p.color(QPalette::Highlight));
        LabelPage->setPalette(p);
    }
    PageControlOptions = Named(new QStackedWidget(this), "PageControlOptions");

    // General
    QWidget* general = Page(PageControlOptions);
    LabelCurrency = Named(new QLabel(general), "LabelCurrency");
    ComboBoxCurrency = Named(new QComboBox(general), "ComboBoxCurrency");
    LabelLanguage = Named(new QLabel(general), "LabelLanguage");
    ComboBoxLanguage = Named(new QComboBox(general), "ComboBoxLanguage");
    CheckBoxTray = Named(new QCheckBox(general), "CheckBoxTray");
    CheckBoxConfirmExit = Named(new QCheckBox(general), "CheckBoxConfirmExit");
    CheckBoxConfirmSpend = Named(new QCheckBox(general), "CheckBoxConfirmSpend");
    CheckBoxSingleWindow = Named(new QCheckBox(general), "CheckBoxSingleWindow");
    CheckBoxHidden = Named(new QCheckBox(general), "CheckBoxHidden");
    LabelRestartNotice = Named(new QLabel(general), "LabelRestartNotice");
    {
        auto* g = new QGridLayout(general);
        g->addWidget(LabelCurrency, 0, 0);
        g->addWidget(ComboBoxCurrency, 0, 1);
        g->addWidget(LabelLanguage, 1, 0);
        g->addWidget(ComboBoxLanguage, 1, 1);
        int row = 2;
        // Each check box spans both columns; the stretch row after them pushes the restart notice
        // to the bottom of the page.
        for (QCheckBox* b : {CheckBoxTray, CheckBoxConfirmExit, CheckBoxConfirmSpend, CheckBoxSingleWindow,
                             CheckBoxHidden})
            g->addWidget(b, row++, 0, 1, 2);
        g->setRowStretch(row++, 1);
        g->addWidget(LabelRestartNotice, row, 0, 1, 2);
    }

    // Proxy
    QWidget* proxy = Page(PageControlOptions);
    CheckBoxProxy = Named(new QCheckBox(proxy), "CheckBoxProxy");
    LabelHost = Named(new QLabel(proxy), "LabelHost");
    LabelPort = Named(new QLabel(proxy), "LabelPort");
    LabelUser = Named(new QLabel(proxy), "LabelUser");
    LabelPass = Named(new QLabel(proxy), "LabelPass");
    EditHost = Named(new QLineEdit(proxy), "EditHost");
    EditPort = Named(new QLineEdit(proxy), "EditPort");
    EditUser = Named(new QLineEdit(proxy), "EditUser");
    EditPass = Named(new QLineEdit(proxy), "EditPass");
    // Input limits on the proxy fields; the edits accept no longer text than these lengths.
    EditHost->setMaxLength(15);
    EditPort->setMaxLength(5);
    EditUser->setMaxLength(15);
    EditPass->setMaxLength(15);
    EditPass->setEchoMode(QLineEdit::Password);
    // Masks the password with the character whose code is 35 instead of the style's default.
    EditPass->setStyleSheet(QStringLiteral("lineedit-password-character: 35"));  // '#'
    {
        auto* g = new QGridLayout(proxy);
        g->addWidget(CheckBoxProxy, 0, 0, 1, 2);
        const std::pair<QLabel*, QLineEdit*> rows[] = {
            {LabelHost, EditHost}, {LabelPort, EditPort}, {LabelUser, EditUser}, {LabelPass, EditPass}};
        int row = 1;
        for (const auto& [label, edit] : rows) {
            // The buddy lets the label's mnemonic move focus to its edit.
            label->setBuddy(edit);
            g->addWidget(label, row, 0);
            g->addWidget(edit, row++, 1);
        }
        g->setRowStretch(row, 1);
    }

    // History
    QWidget* history = Page(PageControlOptions);
    CheckBoxCache = Named(new QCheckBox(history), "CheckBoxCache");
    CheckBoxAppend = Named(new QCheckBox(history), "CheckBoxAppend");
    CheckBoxAutoCheck = Named(new QCheckBox(history), "CheckBoxAutoCheck");
    LabelTimeZone = Named(new QLabel(history), "LabelTimeZone");
    ComboBoxTimeZone = Named(new QComboBox(history), "ComboBoxTimeZone");
    // Filled once here and not in ApplyLanguage, so the zone names stay the same whatever the
    // language.
    FillStringCombo(*ComboBoxTimeZone, TimeZoneNames);
    {
        auto* g = new QGridLayout(history);
        g->addWidget(CheckBoxCache, 0, 0, 1, 2);
        g->addWidget(CheckBoxAppend, 1, 0, 1, 2);
        g->addWidget(CheckBoxAutoCheck, 2, 0, 1, 2);
        g->addWidget(LabelTimeZone, 3, 0);
        g->addWidget(ComboBoxTimeZone, 3, 1);
        g->setRowStretch(4, 1);
    }

    // Notify
    QWidget* notify = Page(PageControlOptions);
    LabelNotifyPeriod = Named(new QLabel(notify), "LabelNotifyPeriod");
    UpDownNotifyPeriod = Named(new QSpinBox(notify), "UpDownNotifyPeriod");
    // Period from 1 to 3600; 10 is shown only until LoadOptions sets the stored value.
    UpDownNotifyPeriod->setRange(1, 3600);
    UpDownNotifyPeriod->setValue(10);
    LabelNotifyDimension = Named(new QLabel(notify), "LabelNotifyDimension");
    CheckBoxNotifyTooltip = Named(new QCheckBox(notify), "CheckBoxNotifyTooltip");
    LabelNotifySound = Named(new QLabel(notify), "LabelNotifySound");
    ComboBoxNotifySound = Named(new QComboBox(notify), "ComboBoxNotifySound");
    CheckListBoxTypes = Named(new QListWidget(notify), "CheckListBoxTypes");
    // Eight checkable items, one per notification type named in ApplyLanguage; LoadOptions and
    // SaveOptions map item i to NotifyTypes[i].
    for (int i = 0; i < 8; ++i) {
        auto* item = new QListWidgetItem(CheckListBoxTypes);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        item->setCheckState(Qt::Unchecked);
    }
    LabelNotifyFormat = Named(new QLabel(notify), "LabelNotifyFormat");
    EditNotifyFormat = Named(new QLineEdit(notify), "EditNotifyFormat");
    // Hidden, yet LoadOptions and SaveOptions still carry the format value through unchanged.
    LabelNotifyFormat->hide();
    EditNotifyFormat->hide();
    {
        auto* g = new QGridLayout(notify);
        g->addWidget(LabelNotifyPeriod, 0, 0);
        auto* period = new QHBoxLayout;
        period->addWidget(UpDownNotifyPeriod);
        period->addWidget(LabelNotifyDimension);
        period->addStretch(1);
        g->addLayout(period, 0, 1);
        g->addWidget(CheckBoxNotifyTooltip, 1, 0, 1, 2);
        g->addWidget(LabelNotifySound, 2, 0);
        g->addWidget(ComboBoxNotifySound, 2, 1);
        g->addWidget(CheckListBoxTypes, 3, 0, 1, 2);
        g->addWidget(LabelNotifyFormat, 4, 0);
        g->addWidget(EditNotifyFormat, 4, 1);
    }

    // Security
    QWidget* security = Page(PageControlOptions);
    CheckBoxCertificate = Named(new QCheckBox(security), "CheckBoxCertificate");
    {
        auto* g = new QVBoxLayout(security);
        g->addWidget(CheckBoxCertificate);
        g->addStretch(1);
    }

    ButtonOk = Named(new QPushButton(this), "ButtonOk");
    ButtonOk->setDefault(true);
    {
        QFont bold = ButtonOk->font();
        bold.setBold(true);
        ButtonOk->setFont(bold);
    }
    ButtonCancel = Named(new QPushButton(this), "ButtonCancel");

    auto* right = new QVBoxLayout;
    right->addWidget(LabelPage);
    right->addWidget(PageControlOptions, 1);
    auto* top = new QHBoxLayout;
    top->addWidget(TreeView);
    top->addLayout(right, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonOk);
    buttons->addWidget(ButtonCancel);
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(top, 1);
    outer->addLayout(buttons);
    // The dialog is at least 440 x 300 and grows with its captions in any
    // language (no fixed minimum that would cut them).
    outer->setSizeConstraint(QLayout::SetMinimumSize);
    // With a layout spacing of 6, for example, the page stack is at least 440 - 120 - 18 = 302
    // wide and 200 tall; 120 is the page list's starting width.
    PageControlOptions->setMinimumSize(440 - 120 - 3 * outer->spacing(), 300 - 100);

    connect(ButtonOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The lambda ignores the signal's arguments and rereads the current item.
    connect(TreeView, &QTreeWidget::currentItemChanged, this, [this] { TreeViewChange(); });
    // Setting a box from the settings runs its rule too.
    connect(CheckBoxProxy, &QCheckBox::toggled, this, [this] { CheckBoxProxyClick(); });
    connect(CheckBoxCache, &QCheckBox::toggled, this, [this] { CheckBoxCacheClick(); });
    for (QCheckBox* b : {CheckBoxTray, CheckBoxSingleWindow, CheckBoxCertificate})
        connect(b, &QCheckBox::toggled, this, [this] { CheckBoxTrayClick(); });
    // Runs each enabling rule once so the dependent controls match the unchecked boxes before any
    // settings are loaded.
    CheckBoxProxyClick();
    CheckBoxCacheClick();
    CheckBoxTrayClick();
    ApplyLanguage();
    // Selecting the first item may emit currentItemChanged, but TreeViewChange is called directly
    // as well so the title and page are set either way.
    TreeView->setCurrentItem(TreeView->topLevelItem(0));
    TreeViewChange();
}

TFormOptions::~TFormOptions() = default;

void TFormOptions::TreeViewChange() {
    QTreeWidgetItem* item = TreeView->currentItem();
    // currentItem can be null, e.g. before any item is selected; nothing changes then.
    if (!item) return;
    LabelPage->setText(item->text(0) + ":");
    // The page index is the item's position among the top-level items.
    PageControlOptions->setCurrentIndex(TreeView->indexOfTopLevelItem(item));
}

void TFormOptions::CheckBoxProxyClick() {
    const bool on = CheckBoxProxy->isChecked();
    // The whole proxy group is enabled only while the proxy box is checked; disabling keeps the
    // typed values, which are still saved.
    for (QWidget* w : std::initializer_list<QWidget*>{LabelHost, LabelPort, LabelUser, LabelPass, EditHost,
                                                      EditPort, EditUser, EditPass})
        w->setEnabled(on);
}

void TFormOptions::CheckBoxCacheClick() {
    // Append and auto-check are offered only while the cache is enabled.
    CheckBoxAppend->setEnabled(CheckBoxCache->isChecked());
    CheckBoxAutoCheck->setEnabled(CheckBoxCache->isChecked());
}

void TFormOptions::CheckBoxTrayClick() {
    // Starting hidden is offered only when the tray box is checked and the single-window box is
    // not.
    CheckBoxHidden->setEnabled(CheckBoxTray->isChecked() && !CheckBoxSingleWindow->isChecked());
}

void TFormOptions::ApplyLanguage() {
    setWindowTitle(T("OptionsTitle"));
    const char* nodes[] = {"OptionsGeneral", "OptionsProxy", "OptionsHistory", "OptionsNotify",
                           "OptionsSecurity"};
    for (int i = 0; i < 5; ++i) TreeView->topLevelItem(i)->setText(0, T(nodes[i]));
    // The page list is as wide as its longest name in any language.
    {
        // Worked example: longest caption 90 px, 16 px icon, 1 px frame gives 90 + 16 + 20 + 2 =
        // 128, which is above 120 and so becomes the list's width.
        int text = 0;
        for (int i = 0; i < 5; ++i)
            text = std::max(text, TreeView->fontMetrics().horizontalAdvance(TreeView->topLevelItem(i)->text(0)));
        const int icon = TreeView->iconSize().isValid() ? TreeView->iconSize().width()
                                                        : TreeView->style()->pixelMetric(QStyle::PM_SmallIconSize);
        TreeView->setFixedWidth(std::max(120, text + icon + 20 + 2 * TreeView->frameWidth()));
    }
    // Refreshes the page title, which is built from the current item's new caption.
    TreeViewChange();
    LabelCurrency->setText(T("OptionsCurrency"));
    // chopped(1) drops the caption's last character so the restart marker can be placed before a
    // colon.
    LabelLanguage->setText(T("OptionsLanguage").chopped(1) + " (*):");
    CheckBoxTray->setText(T("OptionsTray"));
    CheckBoxConfirmExit->setText(T("OptionsConfirmExit"));
    CheckBoxConfirmSpend->setText(T("OptionsConfirmSpend"));
    CheckBoxSingleWindow->setText(T("OptionsSingleWindow") + " (*)");
    CheckBoxHidden->setText(T("OptionsHidden"));
    LabelRestartNotice->setText("(*) - " + T("OptionsRestartNotice"));
    CheckBoxProxy->setText(T("OptionsProxyUse").chopped(1));
    LabelHost->setText(T("OptionsHost"));
    LabelPort->setText(T("OptionsPort"));
    LabelUser->setText(T("OptionsUser"));
    LabelPass->setText(T("OptionsPass"));
    CheckBoxCache->setText(T("OptionsCacheEnabled"));
    CheckBoxAppend->setText(T("OptionsCacheAppend"));
    CheckBoxAutoCheck->setText(T("OptionsCacheAutoCheck"));
    LabelTimeZone->setText(T("OptionsTimeZone"));
    LabelNotifyPeriod->setText(T("OptionsNotifyPeriod"));
    LabelNotifyDimension->setText(T("OptionsNotifyDimension"));
    CheckBoxNotifyTooltip->setText(T("OptionsNotifyTooltip"));
    LabelNotifySound->setText(T("OptionsNotifySound"));
    LabelNotifyFormat->setText(T("OptionsNotifyFormat"));
    CheckBoxCertificate->setText(T("OptionsSecurityCertificate"));
    const char* types[] = {"OptionsNotifyPaymentsMade", "OptionsNotifyPaymentsRecieved",
                           "OptionsNotifyInExchanges",  "OptionsNotifyOutExchanges",
                           "OptionsNotifyBailments",    "OptionsNotifyRedemptions",
                           "OptionsNotifyFees",         "OptionsNotifyIncentives"};
    for (int i = 0; i < 8; ++i) CheckListBoxTypes->item(i)->setText(T(types[i]));
    ButtonOk->setText(T("ButtonOk"));
    ButtonCancel->setText(T("ButtonCancel"));
    // Refilled on each call so the entries follow the language; Execute calls LoadOptions after
    // this so the selections are set on the refilled lists.
    FillCurrencyCombo(*ComboBoxCurrency, Currencies, static_cast<int>(Currencies.size()) - OptionCurrencies);
    // The language entries are the subfolder names of the lang folder, with the default caption
    // passed to ListSubfolders; SplitLines breaks the CRLF result into entries.
    FillComboItems(*ComboBoxLanguage, SplitLines(ListSubfolders(AppDir + "lang", LangCaption("OptionsDefault"))));
    // The sound entries are the files listed in the sounds folder.
    FillComboItems(*ComboBoxNotifySound, SplitLines(ListFiles(AppDir + "sounds", "")));
    // Pages not shown do not tell the dialog that their captions grew.
    PageControlOptions->updateGeometry();
}

bool TFormOptions::Execute() {
    // Captions and lists come first, then the values, so LoadOptions selects entries in combos
    // that are already filled.
    ApplyLanguage();
    LoadOptions(Settings);
    // OnShowModal replaces exec when set, so the dialog's result can be supplied without showing
    // it.
    const int result = OnShowModal ? OnShowModal() : exec();
    // On cancel or close nothing is written; the edited controls are overwritten by LoadOptions on
    // the next Execute.
    if (result != QDialog::Accepted) return false;
    SaveOptions(Settings);
    SaveSettings();  // a failure to write is ignored
    return true;
}

void LoadOptions(const TStringList& settings) {
    TFormOptions& f = *FormOptions;
    const TOptionValues v = ReadOptionValues(settings);
    f.ComboBoxCurrency->setCurrentIndex(v.CurrencyIndex);
    f.CheckBoxTray->setChecked(v.ShowInTray);
    f.CheckBoxConfirmExit->setChecked(v.ConfirmExit);
    f.CheckBoxConfirmSpend->setChecked(v.ConfirmSpend);
    f.CheckBoxSingleWindow->setChecked(v.SingleWindow);
    f.CheckBoxHidden->setChecked(v.StartHidden);
    // Entry 0 is the built-in language, whatever its text.
    const int language = v.Language.empty() ? 0 : ComboIndexOf(*f.ComboBoxLanguage, v.Language);
    f.ComboBoxLanguage->setCurrentIndex(language > 0 ? language : 0);
    f.CheckBoxProxy->setChecked(v.UseProxy);
    f.EditHost->setText(FromAnsi(v.ProxyHost));
    f.EditPort->setText(FromAnsi(v.ProxyPort));
    f.EditUser->setText(FromAnsi(v.ProxyUser));
    f.EditPass->setText(FromAnsi(v.ProxyPass));
    f.CheckBoxCache->setChecked(v.CacheEnabled);
    f.CheckBoxAppend->setChecked(v.CacheAppend);
    f.CheckBoxAutoCheck->setChecked(v.CacheAutoCheck);
    const int zone = ComboIndexOf(*f.ComboBoxTimeZone, v.TimeZone);
    // A saved zone not found in the list falls back to GmtIndex.
    f.ComboBoxTimeZone->setCurrentIndex(zone >= 0 ? zone : GmtIndex);
    f.UpDownNotifyPeriod->setValue(v.NotifyPeriodShown());
    f.CheckBoxNotifyTooltip->setChecked(v.NotifyTooltip);
    // A sound not in the list gives -1, so no sound is selected and SaveOptions then leaves
    // NotifySound unset.
    f.ComboBoxNotifySound->setCurrentIndex(ComboIndexOf(*f.ComboBoxNotifySound, v.NotifySound));
    f.EditNotifyFormat->setText(FromAnsi(v.NotifyFormat));
    for (int i = 0; i < 8; ++i)
        f.CheckListBoxTypes->item(i)->setCheckState(v.NotifyTypes[static_cast<size_t>(i)] ? Qt::Checked
                                                                                          : Qt::Unchecked);
    f.CheckBoxCertificate->setChecked(v.VerifyCertificate);
}

void SaveOptions(TStringList& settings) {
    TFormOptions& f = *FormOptions;
    TOptionValues v;
    // No selection is stored as index 0.
    v.CurrencyIndex = std::max(f.ComboBoxCurrency->currentIndex(), 0);
    v.ShowInTray = f.CheckBoxTray->isChecked();
    v.ConfirmExit = f.CheckBoxConfirmExit->isChecked();
    v.ConfirmSpend = f.CheckBoxConfirmSpend->isChecked();
    v.SingleWindow = f.CheckBoxSingleWindow->isChecked();
    v.StartHidden = f.CheckBoxHidden->isChecked();
    // Entry 0, the built-in language, stores no name, so v.Language keeps its default.
    if (f.ComboBoxLanguage->currentIndex() > 0) v.Language = ToAnsi(f.ComboBoxLanguage->currentText());
    v.UseProxy = f.CheckBoxProxy->isChecked();
    v.ProxyHost = ToAnsi(f.EditHost->text());
    v.ProxyPort = ToAnsi(f.EditPort->text());
    v.ProxyUser = ToAnsi(f.EditUser->text());
    // The proxy password goes through ToAnsiSecret, unlike the other fields.
    v.ProxyPass = ToAnsiSecret(f.EditPass->text());
    v.CacheEnabled = f.CheckBoxCache->isChecked();
    v.CacheAppend = f.CheckBoxAppend->isChecked();
    v.CacheAutoCheck = f.CheckBoxAutoCheck->isChecked();
    // The fallback zone is selected in the control itself before its text is read, so the dialog
    // also shows it afterwards.
    if (f.ComboBoxTimeZone->currentIndex() < 0) f.ComboBoxTimeZone->setCurrentIndex(GmtIndex);
    v.TimeZone = ToAnsi(f.ComboBoxTimeZone->currentText());
    v.NotifyPeriod = f.UpDownNotifyPeriod->value();
    v.NotifyTooltip = f.CheckBoxNotifyTooltip->isChecked();
    if (f.ComboBoxNotifySound->currentIndex() >= 0) v.NotifySound = ToAnsi(f.ComboBoxNotifySound->currentText());
    v.NotifyFormat = ToAnsi(f.EditNotifyFormat->text());
    // Item i's check state becomes NotifyTypes[i], the reverse of LoadOptions.
    for (int i = 0; i < 8; ++i)
        v.NotifyTypes[static_cast<size_t>(i)] = f.CheckListBoxTypes->item(i)->checkState() == Qt::Checked;
    v.VerifyCertificate = f.CheckBoxCertificate->isChecked();

    // WriteOptionValues reports which groups changed; only the currency and language follow-ups
    // depend on that.
    const TOptionChanges changes = WriteOptionValues(settings, v);
    // A new currency refreshes the rates when an account number is set; otherwise only the rate
    // column caption is redrawn.
    if (changes.Currency) {
        if (!CurrentAccount.Number.empty())
            RefreshRates();
        else if (FormMain)
            FormMain->ShowRateColumnCaption();
    }
    // The tray icon and history tabs are applied on every save, changed or not.
    if (FormMain) FormMain->ShowTrayIcon(v.ShowInTray);
    // A changed language is loaded at once.
    if (changes.Language) LoadLanguage();
    if (FormHistory) FormHistory->ShowHistoryTabs(v.CacheEnabled);
}

void ConnectOptionsWindow(TFormMain& main) {
    // The command does nothing when the dialog has not been created.
    main.OnOptionsDialog = [] {
        if (FormOptions) FormOptions->Execute();
    };
    // Both settings commands become available once the dialog is connected.
    main.SetCommandAvailable(main.Settings1, true);
    main.SetCommandAvailable(main.Settings2, true);
}

}  // namespace app
