/*
 * Keeps a list of payment rows (FRows) shown one for one, in the same order, as the items of
 * ListViewPayment, so a row index is also an item index. The menus edit rows through the shared
 * FormMassEdit, load and save tab-separated files, and start a run over the selected rows. A run
 * sends one row at a time: SendNext hands a request to StartRequest, the answer comes back through
 * the spend view into MassPaymentDone, which marks the row and sends the next. The global
 * MassPaymentRunning is the run's stop signal, and FOutcomesUnsaved records outcomes not yet
 * written to a file. ConnectMassPaymentWindow hooks the window into the main window's commands and
 * exit sequence.
 */
#include "app/windows/UnitMassPayment.h"

#include <algorithm>

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenuBar>
#include <QMessageBox>
#include <QVBoxLayout>

#include "app/core/BalanceRates.h"
#include "app/core/Constants.h"
#include "app/core/Functions.h"
#include "app/core/HTTPThread.h"
#include "app/core/LangFunctions.h"
#include "app/core/SpendRequests.h"
#include "app/core/Text1252.h"
#include "app/core/Variables.h"
#include "app/windows/FileDialog.h"
#include "app/windows/Pictures.h"
#include "app/windows/UnitMain.h"
#include "app/windows/UnitMassEdit.h"
#include "app/windows/WindowOrder.h"

namespace app {

TFormMassPayment* FormMassPayment = nullptr;

namespace {

// Looks up a text by key, with the given default, and converts it to a QString.
QString T(const char* key, const char* def) { return FromAnsi(LangText(key, def)); }

// The row's cells, in column order.
QStringList Cells(const TMassRow& r) {
    // The order here must match the column indices and the header titles set in ApplyLanguage.
    return {FromAnsi(r.Recipient), FromAnsi(r.Amount),    FromAnsi(r.Unit),  FromAnsi(r.Metal),
            FromAnsi(r.Memo),      FromAnsi(r.PaymentId), FromAnsi(r.Error), FromAnsi(r.SenderAccount)};
}

// Text of an editor field as a row's field.
std::string FieldOf(const QLineEdit* e) { return MassFieldText(ToAnsi(e->text())); }
// Keeps the pass phrase in secure bytes rather than an ordinary string. Tabs and line breaks
// become spaces, so a pass phrase cannot split a row or a field of the tab-separated list file.
platform::TSecureBytes SecretFieldOf(const QLineEdit* e) {
    platform::TSecureBytes s = ToAnsiSecret(e->text());
    for (char& c : s)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return s;
}

}  // namespace

// ---- the list ----------------------------------------------------------------

TListViewPayment::TListViewPayment(TFormMassPayment* owner) : QTreeWidget(owner), FOwner(owner) {}

// Refusing every selection change keeps the run's queue, which holds row indices, matching what
// the user sees while rows are being paid.
QItemSelectionModel::SelectionFlags TListViewPayment::selectionCommand(const QModelIndex& index,
                                                                        const QEvent* event) const {
    // ListViewPaymentChanging: while a run is active the user changes
    // nothing.
    if (FOwner->Running()) return QItemSelectionModel::NoUpdate;
    return QTreeWidget::selectionCommand(index, event);
}

// ---- the window ----------------------------------------------------------------

TFormMassPayment::TFormMassPayment(QWidget* parent) : QMainWindow(parent) {
    setObjectName("FormMassPayment");
    // The window stays above the other windows; TFormMassEdit::Execute copies this flag so the
    // editor still appears above it.
    setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint);
    setMinimumSize(625, 303);
    resize(625, 303);

    ImageList = std::make_unique<imaging::TPngImageList>();
    // The three pictures are indexed by a row's State in ShowRow, so the states must stay within 0
    // to 2.
    AddPictures(*ImageList, {"row-state-0", "row-state-1", "row-state-2"});

    auto* central = new QWidget(this);
    ListViewPayment = new TListViewPayment(this);
    ListViewPayment->setParent(central);
    ListViewPayment->setObjectName("ListViewPayment");
    ListViewPayment->setColumnCount(ColCount);
    ListViewPayment->setRootIsDecorated(false);
    ListViewPayment->setUniformRowHeights(true);
    ListViewPayment->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListViewPayment->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListViewPayment->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListViewPayment->setIconSize(QSize(ImageList->Width(), ImageList->Height()));
    ListViewPayment->setAllColumnsShowFocus(true);
    // One width per column, in the order of Cells.
    const int widths[ColCount] = {90, 70, 60, 70, 110, 80, 220, 70};
    for (int c = 0; c < ColCount; ++c) ListViewPayment->setColumnWidth(c, widths[c]);
    ProgressBar = new QProgressBar(central);
    ProgressBar->setObjectName("ProgressBar");
    // A bar whose range is empty is drawn as busy: idle, it counts 0 of 1.
    ProgressBar->setRange(0, 1);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);
    StaticText = new QLabel(central);
    StaticText->setObjectName("StaticText");
    StaticText->setTextFormat(Qt::PlainText);
    StaticText->setFrameShape(QFrame::StyledPanel);
    StaticText->setMinimumWidth(200);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(StaticText);
    bottom->addWidget(ProgressBar, 1);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(ListViewPayment, 1);
    layout->addLayout(bottom);
    setCentralWidget(central);

    const QString filter = "CSV (tab separated) (*.csv)";
    OpenDialog = new QFileDialog(this, QString(), ".", filter);
    OpenDialog->setObjectName("OpenDialog");
    OpenDialog->setFileMode(QFileDialog::ExistingFiles);
    OpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog->setDefaultSuffix("csv");
    OpenDialog->setOption(QFileDialog::DontUseNativeDialog);
    SaveDialog = new QFileDialog(this, QString(), ".", filter);
    SaveDialog->setObjectName("SaveDialog");
    SaveDialog->setFileMode(QFileDialog::AnyFile);
    SaveDialog->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog->setDefaultSuffix("csv");
    SaveDialog->setOption(QFileDialog::DontUseNativeDialog);
    // Cancelling either file dialog yields an empty result, which the handlers take as "do
    // nothing".
    OnOpenDialog = [this] {
        return ExecFileDialog(*OpenDialog) == QDialog::Accepted ? OpenDialog->selectedFiles() : QStringList();
    };
    OnSaveDialog = [this] {
        return ExecFileDialog(*SaveDialog) == QDialog::Accepted && !SaveDialog->selectedFiles().isEmpty()
                   ? SaveDialog->selectedFiles().front()
                   : QString();
    };
    // Plain text, so file names and error texts are never read as markup.
    OnError = [this](const QString& text) {
        QMessageBox box(QMessageBox::Critical, windowTitle(), text, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };

    OnAskSave = [this](const QString& text) {
        QMessageBox box(QMessageBox::Warning, windowTitle(), text,
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
        box.setDefaultButton(QMessageBox::Save);
        switch (box.exec()) {
        case QMessageBox::Save: return TSaveAnswer::Save;
        case QMessageBox::Discard: return TSaveAnswer::Discard;
        // Closing the question box any other way, such as Escape or the title-bar button, counts
        // as Cancel.
        default: return TSaveAnswer::Cancel;
        }
    };

    BuildMenus();
    connect(ListViewPayment, &QTreeWidget::itemDoubleClicked, this, [this] { Modify1Click(); });
    ApplyLanguage();
    UpdateCommands();
    FAccountListener = AddAccountChangeListener([this] { AccountChanged(); });
}

TFormMassPayment::~TFormMassPayment() {
    RemoveAccountChangeListener(FAccountListener);
    // The program ends during a run: the row being paid will never hear
    // of its answer, and says so.
    if (FRunning && FInFlight >= 0 && FInFlight < static_cast<int>(FRows.size())) {
        FRows[static_cast<size_t>(FInFlight)].State = MassStateFailed;
        FRows[static_cast<size_t>(FInFlight)].Error = MassFieldText(MassNoAnswerText());
    }
    if (FRunning) MassPaymentRunning = false;
}

void TFormMassPayment::BuildMenus() {
    // Each command runs inside a try block, so an exception from a handler is written to the log
    // instead of leaving the event loop.
    auto item = [this](QMenu* menu, QAction*& action, const char* name, const QKeySequence& key,
                       std::function<void()> handler) {
        action = menu->addAction(QString());
        action->setObjectName(name);
        action->setShortcut(key);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, [handler = std::move(handler)] {
            try {
                handler();
            } catch (const std::exception& e) {
                AddLogLine(e.what());
            }
        });
    };
    List1 = menuBar()->addMenu(QString());
    List1->setObjectName("List1");
    item(List1, Open1, "Open1", QKeySequence(Qt::CTRL | Qt::Key_O), [this] { Open1Click(); });
    // The boolean result of Saveas1Click is dropped here; only QuerySaveOutcomes uses it.
    item(List1, Saveas1, "Saveas1", QKeySequence(Qt::CTRL | Qt::Key_S), [this] { Saveas1Click(); });
    List1->addSeparator();
    item(List1, Close1, "Close1", QKeySequence(Qt::CTRL | Qt::Key_F4), [this] { Close1Click(); });
    Edit1 = menuBar()->addMenu(QString());
    Edit1->setObjectName("Edit1");
    item(Edit1, Addnew1, "Addnew1", QKeySequence(Qt::Key_Insert), [this] { Addnew1Click(); });
    item(Edit1, Modify1, "Modify1", QKeySequence(Qt::Key_Return), [this] { Modify1Click(); });
    item(Edit1, Deleteselected1, "Deleteselected1", QKeySequence(Qt::Key_Delete), [this] { Deleteselected1Click(); });
    Edit1->addSeparator();
    item(Edit1, Selectall1, "Selectall1", QKeySequence(Qt::CTRL | Qt::Key_A), [this] { Selectall1Click(); });
    item(Edit1, Selectnotprocessed1, "Selectnotprocessed1", QKeySequence(Qt::CTRL | Qt::Key_N),
         [this] { SelectClick(MassStateNotProcessed); });
    // Ctrl+S is "Save as..."; selecting the successful rows has a key of
    // its own.
    item(Edit1, Selectsuccessfull1, "Selectsuccessfull1", QKeySequence(Qt::CTRL | Qt::Key_U),
         [this] { SelectClick(MassStateSuccessful); });
    item(Edit1, Selectfailed1, "Selectfailed1", QKeySequence(Qt::CTRL | Qt::Key_F),
         [this] { SelectClick(MassStateFailed); });
    Edit1->addSeparator();
    item(Edit1, Resetstate1, "Resetstate1", QKeySequence(Qt::CTRL | Qt::Key_R), [this] { Resetstate1Click(); });
    Payment1 = menuBar()->addMenu(QString());
    Payment1->setObjectName("Payment1");
    item(Payment1, Startselected1, "Startselected1", QKeySequence(Qt::Key_F7), [this] { Startselected1Click(); });
    item(Payment1, Stop1, "Stop1", QKeySequence(Qt::Key_F8), [this] { Stop1Click(); });
    // The state each selection command picks is also stored in its action's data.
    Selectnotprocessed1->setData(MassStateNotProcessed);
    Selectsuccessfull1->setData(MassStateSuccessful);
    Selectfailed1->setData(MassStateFailed);
    // The shortcuts work while the window has the focus, menus closed.
    for (QMenu* m : {List1, Edit1, Payment1}) addActions(m->actions());
}

void TFormMassPayment::ApplyLanguage() {
    setWindowTitle(T("MassTitle", "Mass payment"));
    struct {
        QMenu* Menu;
        const char* Key;
    } const menus[] = {{List1, "MassMenuList"}, {Edit1, "MassMenuEdit"}, {Payment1, "MassMenuPayment"}};
    // Each menu text falls back to the default stored for its key.
    for (const auto& m : menus) m.Menu->setTitle(FromAnsi(LangText(m.Key, LangDefault(m.Key))));
    struct {
        QAction* Action;
        const char* Key;
    } const items[] = {
        {Open1, "MassMenuOpen"},
        {Saveas1, "MassMenuSaveAs"},
        {Close1, "MassMenuClose"},
        {Addnew1, "MassMenuAddNew"},
        {Modify1, "MassMenuModify"},
        {Deleteselected1, "MassMenuDeleteSelected"},
        {Selectall1, "MassMenuSelectAll"},
        {Selectnotprocessed1, "MassMenuSelectNotProcessed"},
        {Selectsuccessfull1, "MassMenuSelectSuccesfull"},
        {Selectfailed1, "MassMenuSelectFailed"},
        {Resetstate1, "MassMenuResetState"},
        {Startselected1, "MassMenuStartSelected"},
        {Stop1, "MassMenuStop"},
    };
    for (const auto& i : items) i.Action->setText(FromAnsi(LangText(i.Key, LangDefault(i.Key))));
    QStringList titles;
    // The header order must agree with Cells and the column constants such as ColAmount.
    for (const char* key :
         {"MassRecipient", "MassAmount", "MassCurrency", "MassMetal", "MassMemo", "MassPaymentID", "MassError", "MassSender"})
        titles << FromAnsi(LangText(key, LangDefault(key)));
    ListViewPayment->setHeaderLabels(titles);
    ListViewPayment->headerItem()->setTextAlignment(ColAmount, Qt::AlignRight | Qt::AlignVCenter);
    OpenDialog->setWindowTitle(T("MassOpenTitle", "Open list"));
    SaveDialog->setWindowTitle(T("MassSaveTitle", "Save list"));
}

// ---- rows ---------------------------------------------------------------------------

void TFormMassPayment::ShowRow(int index) {
    // An index outside the list finds no item, and an item with no row behind it is left
    // untouched.
    QTreeWidgetItem* item = ListViewPayment->topLevelItem(index);
    if (!item || index < 0 || index >= static_cast<int>(FRows.size())) return;
    const TMassRow& r = FRows[static_cast<size_t>(index)];
    const QStringList cells = Cells(r);
    for (int c = 0; c < ColCount; ++c) item->setText(c, cells[c]);
    item->setTextAlignment(ColAmount, Qt::AlignRight | Qt::AlignVCenter);
    // The icon index is the row's state, for example a failed row shows the picture for
    // MassStateFailed.
    item->setIcon(0, ImageList->GetIcon(r.State));
    // Invalid rows are red (they are still sent when selected).
    const QBrush brush = MassRowValid(r) ? ListViewPayment->palette().brush(QPalette::Text) : QBrush(QColor(255, 0, 0));
    for (int c = 0; c < ColCount; ++c) item->setForeground(c, brush);
}

void TFormMassPayment::ShowRows() {
    // Rebuilds every item from FRows with painting switched off, creating empty items first and
    // then filling each one by index.
    ListViewPayment->setUpdatesEnabled(false);
    ListViewPayment->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(FRows.size()));
    for (size_t i = 0; i < FRows.size(); ++i) items << new QTreeWidgetItem;
    ListViewPayment->addTopLevelItems(items);
    for (int i = 0; i < static_cast<int>(FRows.size()); ++i) ShowRow(i);
    ListViewPayment->setUpdatesEnabled(true);
}

void TFormMassPayment::SetRows(TMassList rows) {
    // Ignored during a run, because the queue and the row in flight refer to the current indices.
    if (FRunning) return;
    FRows = std::move(rows);
    // New rows carry no outcomes that need saving.
    FOutcomesUnsaved = false;
    ShowRows();
}

std::vector<int> TFormMassPayment::SelectedRows() const {
    std::vector<int> rows;
    // The indices come out in ascending order, which Deleteselected1Click and the run queue rely
    // on.
    for (int i = 0; i < ListViewPayment->topLevelItemCount(); ++i)
        if (ListViewPayment->topLevelItem(i)->isSelected()) rows.push_back(i);
    return rows;
}

// ---- handlers -----------------------------------------------------------------------

void TFormMassPayment::showEvent(QShowEvent* event) {
    FormShow();
    QMainWindow::showEvent(event);
}

void TFormMassPayment::FormShow() {
    // During a run the default sender taken at its start is kept.
    if (FRunning) return;
    // The previous sender is dropped first, so a logged-out showing leaves no sender behind.
    ForgetDefaultSender();
    // A login under way has a pass phrase but no number yet: nothing to take.
    if (CurrentAccount.Number.empty()) return;
    // Copies the whole current account, pass phrase included; SendNext passes it to MassRowOrder
    // for rows that name no sender of their own.
    FDefaultSender = CurrentAccount;
    std::string text = FDefaultSender.Number;
    if (!FDefaultSender.Name.empty()) text += " (" + FDefaultSender.Name + ")";
    // Shown as the number followed by the name in parentheses when a name is known.
    StaticText->setText(FromAnsi(text));
}

void TFormMassPayment::ForgetDefaultSender() {
    FDefaultSender.PassPhrase.clear();  // wiped
    FDefaultSender.Number.clear();
    FDefaultSender.Name.clear();
    StaticText->clear();
}

void TFormMassPayment::AccountChanged() {
    // Any account change, including a logout, drops the default sender and stops a run after the
    // row in flight.
    ForgetDefaultSender();
    if (FRunning) Stop1Click();
}

bool TFormMassPayment::QuerySaveOutcomes() {
    if (!FOutcomesUnsaved) return true;
    // With no question handler the answer is Cancel, so the caller stops.
    const TSaveAnswer answer =
        OnAskSave ? OnAskSave(T("MassSaveOutcomes", LangDefault("MassSaveOutcomes").c_str())) : TSaveAnswer::Cancel;
    if (answer == TSaveAnswer::Discard) return true;
    // A save that is cancelled or fails keeps the user where he was.
    return answer == TSaveAnswer::Save && Saveas1Click();
}

// Both a running list and unsaved outcomes the user refuses to drop keep the current list.
void TFormMassPayment::Open1Click() {
    if (FRunning || !QuerySaveOutcomes()) return;
    const QStringList files = OnOpenDialog ? OnOpenDialog() : QStringList();
    if (files.isEmpty()) return;
    TMassList rows;
    QString failure;
    // All chosen files are read into one list in the order the dialog returned them; the old list
    // is replaced even when a file fails.
    for (const QString& file : files) {
        try {
            LoadMassListFile(file.toStdString(), rows);
        } catch (const std::exception& e) {
            // The rows read before the failure stay.
            failure = FromAnsi(e.what()) + ": " + file;
            break;
        }
    }
    FRows = std::move(rows);
    FOutcomesUnsaved = false;
    ShowRows();
    // The error is reported after the list is shown, so the user sees which rows were read.
    if (!failure.isEmpty() && OnError) OnError(failure);
}

bool TFormMassPayment::Saveas1Click() {
    const QString file = OnSaveDialog ? OnSaveDialog() : QString();
    // False on cancel or on a failed save keeps QuerySaveOutcomes, and so the close, from going
    // on.
    if (file.isEmpty()) return false;
    try {
        SaveMassListFile(file.toStdString(), FRows);
    } catch (const std::exception& e) {
        if (OnError) OnError(FromAnsi(e.what()) + ": " + file);
        return false;
    }
    // Outcomes still to come (a run goes on) are unsaved again when they
    // arrive.
    FOutcomesUnsaved = false;
    return true;
}

void TFormMassPayment::Close1Click() { close(); }

void TFormMassPayment::Addnew1Click() {
    // Needs the shared editor; nothing is added during a run.
    if (FRunning || !FormMassEdit) return;
    TFormMassEdit& f = *FormMassEdit;
    for (QLineEdit* e : {f.EditAccount, f.EditAmount, f.EditMemo, f.EditPaymentID, f.EditSenderAccount, f.EditSenderPassword})
        e->clear();
    // Index -1 lets FormShow pick the first unit and metal.
    f.ComboBoxCurrUnits->setCurrentIndex(-1);
    f.ComboBoxMetal->setCurrentIndex(-1);
    for (QWidget* w : f.Fields()) f.SetEntered(w, true);
    f.UpdateOk();
    // No row is added if a run is under way when the editor closes.
    if (f.Execute(this) != QDialog::Accepted || FRunning) return;
    TMassRow r;
    r.Recipient = FieldOf(f.EditAccount);
    r.Amount = FieldOf(f.EditAmount);
    const int u = f.ComboBoxCurrUnits->currentIndex();
    // The combo index is taken as an index into Currencies, so the combo must be filled in that
    // order; out of range leaves the unit empty.
    if (u >= 0 && u < static_cast<int>(Currencies.size())) r.Unit = Currencies[static_cast<size_t>(u)].Code;
    const int m = f.ComboBoxMetal->currentIndex();
    if (m >= 0 && m < static_cast<int>(MetalNames.size())) r.Metal = MetalNames[static_cast<size_t>(m)];
    r.Memo = FieldOf(f.EditMemo);
    r.PaymentId = FieldOf(f.EditPaymentID);
    r.SenderAccount = FieldOf(f.EditSenderAccount);
    r.SenderPassPhrase = SecretFieldOf(f.EditSenderPassword);
    // The pass phrase is cleared from the editor once it has been copied into the row.
    f.EditSenderPassword->clear();
    FRows.push_back(std::move(r));
    ListViewPayment->addTopLevelItem(new QTreeWidgetItem);
    ShowRow(static_cast<int>(FRows.size()) - 1);
}

// Fills the editor from the first selected row and greys every field; the user's edits turn fields
// back to entered, and only those fields are written into all selected rows.
void TFormMassPayment::Modify1Click() {
    const std::vector<int> selected = SelectedRows();
    if (FRunning || selected.empty() || !FormMassEdit) return;
    TFormMassEdit& f = *FormMassEdit;
    const TMassRow& first = FRows[static_cast<size_t>(selected.front())];
    f.EditAccount->setText(FromAnsi(first.Recipient));
    f.EditAmount->setText(FromAnsi(first.Amount));
    f.ComboBoxCurrUnits->setCurrentIndex(CurrencyIndexByCode(first.Unit, -1));
    f.ComboBoxMetal->setCurrentIndex(MetalIndexByName(first.Metal, -1));
    f.EditMemo->setText(FromAnsi(first.Memo));
    f.EditPaymentID->setText(FromAnsi(first.PaymentId));
    f.EditSenderAccount->setText(FromAnsi(first.SenderAccount));
    f.EditSenderPassword->setText(FromAnsi(first.SenderPassPhrase.view()));
    for (QWidget* w : f.Fields()) f.SetEntered(w, false);
    f.UpdateOk();
    const int result = f.Execute(this);
    const bool accepted = result == QDialog::Accepted && !FRunning;
    if (accepted) {
        const int u = f.ComboBoxCurrUnits->currentIndex();
        const int m = f.ComboBoxMetal->currentIndex();
        for (int index : selected) {
            // Skips an index that no longer names a row.
            if (index >= static_cast<int>(FRows.size())) continue;
            TMassRow& r = FRows[static_cast<size_t>(index)];
            if (f.Entered(f.EditAccount)) r.Recipient = FieldOf(f.EditAccount);
            if (f.Entered(f.EditAmount)) r.Amount = FieldOf(f.EditAmount);
            // An entered combo still left at -1 writes nothing.
            if (f.Entered(f.ComboBoxCurrUnits) && u >= 0 && u < static_cast<int>(Currencies.size()))
                r.Unit = Currencies[static_cast<size_t>(u)].Code;
            if (f.Entered(f.ComboBoxMetal) && m >= 0 && m < static_cast<int>(MetalNames.size()))
                r.Metal = MetalNames[static_cast<size_t>(m)];
            if (f.Entered(f.EditMemo)) r.Memo = FieldOf(f.EditMemo);
            if (f.Entered(f.EditPaymentID)) r.PaymentId = FieldOf(f.EditPaymentID);
            if (f.Entered(f.EditSenderAccount)) r.SenderAccount = FieldOf(f.EditSenderAccount);
            if (f.Entered(f.EditSenderPassword))
                r.SenderPassPhrase = SecretFieldOf(f.EditSenderPassword);
            ShowRow(index);
        }
    }
    // The editor is left with no pass phrase and all fields entered, whatever the result, ready
    // for the next Add.
    f.EditSenderPassword->clear();
    for (QWidget* w : f.Fields()) f.SetEntered(w, true);
}

void TFormMassPayment::Deleteselected1Click() {
    if (FRunning) return;
    const std::vector<int> selected = SelectedRows();
    // Deletes from the highest index down, so each erase leaves the lower indices still valid in
    // both FRows and the list.
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
        FRows.erase(FRows.begin() + *it);
        delete ListViewPayment->takeTopLevelItem(*it);
    }
}

void TFormMassPayment::Selectall1Click() {
    if (FRunning) return;
    ListViewPayment->selectAll();
}

void TFormMassPayment::SelectClick(int tag) {
    if (FRunning) return;
    // Adds the matching rows to the selection without clearing what is already selected.
    for (int i = 0; i < static_cast<int>(FRows.size()); ++i)
        if (FRows[static_cast<size_t>(i)].State == tag) ListViewPayment->topLevelItem(i)->setSelected(true);
}

void TFormMassPayment::Resetstate1Click() {
    if (FRunning) return;
    for (int index : SelectedRows()) {
        // Sets the rows back to not processed with no error; the unsaved-outcome flag is left as
        // it was.
        FRows[static_cast<size_t>(index)].State = MassStateNotProcessed;
        FRows[static_cast<size_t>(index)].Error.clear();
        ShowRow(index);
    }
}

// ---- the run ----------------------------------------------------------------------------

void TFormMassPayment::Startselected1Click() {
    if (FRunning) return;
    // The queue is a snapshot of the selected indices; with no selection the bar gets a range of 0
    // to 1 and SendNext ends the run at once.
    FRunQueue = SelectedRows();
    FRunPos = 0;
    FInFlight = -1;
    FRunning = true;
    // The global flag is what Stop1Click clears, and SendNext and MassPaymentDone check it between
    // rows.
    MassPaymentRunning = true;
    ProgressBar->setRange(0, std::max(static_cast<int>(FRunQueue.size()), 1));
    ProgressBar->setValue(0);
    UpdateCommands();
    SendNext();
}

// Sends the next row of the run, or ends the run. A row that cannot be sent
// is marked at once and the run goes on.
void TFormMassPayment::SendNext() {
    // Only one request is ever under way: the loop leaves as soon as a row is sent, and goes on
    // only past rows refused on the spot.
    while (FRunPos < FRunQueue.size()) {
        const int index = FRunQueue[FRunPos];
        TMassRow& row = FRows[static_cast<size_t>(index)];
        TSpendOrder order;
        std::string refusal;
        // The default sender is passed along for rows that name no sender of their own.
        if (MassRowOrder(row, FDefaultSender, order, refusal)) {
            // Remembers the row being paid, so MassPaymentDone accepts only its answer.
            FInFlight = index;
            StartRequest(MassPaymentRequest(order, index));
            return;
        }
        row.State = MassStateFailed;
        row.Error = MassFieldText(refusal);
        RowDone(index);
        // A stop stops the run even between refused rows.
        if (!MassPaymentRunning) break;
    }
    EndRun();
}

void TFormMassPayment::RowDone(int index) {
    FOutcomesUnsaved = true;
    ShowRow(index);
    ++FRunPos;
    // Capped at the maximum, so the bar never runs past the end of the queue.
    ProgressBar->setValue(std::min(ProgressBar->value() + 1, ProgressBar->maximum()));
}

void TFormMassPayment::MassPaymentDone(int32_t index, const TMassPaymentAnswer& answer) {
    // Answers for another row, or arriving after the run ended, are ignored.
    if (!FRunning || index != FInFlight || index < 0 || index >= static_cast<int32_t>(FRows.size())) return;
    FInFlight = -1;
    ApplyMassAnswer(FRows[static_cast<size_t>(index)], answer);
    RowDone(index);
    // A stop takes effect here, after the row in flight has its outcome.
    if (!MassPaymentRunning) {
        EndRun();
        return;
    }
    SendNext();
}

void TFormMassPayment::EndRun() {
    FRunning = false;
    FInFlight = -1;
    FRunQueue.clear();
    FRunPos = 0;
    // Clearing the global flag also frees whatever checks it elsewhere.
    MassPaymentRunning = false;
    UpdateCommands();
}

// Only asks the run to stop; the row in flight still gets its answer, and MassPaymentDone then
// ends the run.
void TFormMassPayment::Stop1Click() { MassPaymentRunning = false; }

void TFormMassPayment::UpdateCommands() {
    // Saveas1 and Close1 stay enabled during a run, so outcomes can be saved and the window
    // closed.
    for (QAction* a : {Open1, Addnew1, Modify1, Deleteselected1, Selectall1, Selectnotprocessed1, Selectsuccessfull1,
                       Selectfailed1, Resetstate1, Startselected1})
        a->setEnabled(!FRunning);
    Stop1->setEnabled(FRunning);
}

void TFormMassPayment::closeEvent(QCloseEvent* event) {
    // Closing stops the run after the row being paid; its answer still
    // marks that row.
    if (FRunning) Stop1Click();
    QMainWindow::closeEvent(event);
}

void ConnectMassPaymentWindow(TFormMain& main) {
    main.OnMassPaymentWindow = [] {
        if (!FormMassPayment) return;
        // Shown again while open: it takes the account now logged in, as a
        // new showing does.
        if (FormMassPayment->isVisible()) FormMassPayment->FormShow();
        BringToFront(*FormMassPayment);
    };
    // With no mass-payment window the program may end; otherwise unsaved outcomes are asked about
    // first.
    main.OnQueryClose = [] { return !FormMassPayment || FormMassPayment->QuerySaveOutcomes(); };
    // A run is stopped when the program is asked to end; the row on its
    // way is finished first, as Stop lets it.
    main.OnWorkUnderWay = [] {
        // Returns true while a run goes on, having asked it to stop, so the main window waits and
        // asks again.
        if (!FormMassPayment || !FormMassPayment->Running()) return false;
        FormMassPayment->Stop1Click();
        return true;
    };
    // Makes the menu and tray commands for this window usable.
    main.SetCommandAvailable(main.Masspayment1, true);
    main.SetCommandAvailable(main.Masspayment2, true);
    // Changes a copy of the current spend view and sets it back, so its other handlers stay as
    // they were.
    TSpendView v = SpendView();
    v.MassPaymentDone = [](int32_t index, const TMassPaymentAnswer& answer) {
        // Nothing happens when the window has already been destroyed.
        if (FormMassPayment) FormMassPayment->MassPaymentDone(index, answer);
    };
    SetSpendView(v);
}

}  // namespace app
