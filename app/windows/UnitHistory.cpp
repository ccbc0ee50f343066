/*
 * Holds the history window. Its Online page queries the service by dates, types, batch, account,
 * payment and metal, and its Cache page filters cached history through a tree of checkable values
 * in four groups. Both pages show rows through THistoryListView, a tree view over
 * THistoryListModel, which formats one row on demand, caches it, and paints red any row containing
 * the highlight text. Retrieve starts a request and stays disabled until ShowHistory or the
 * RetrieveDone hook enables it. Changes to the cache restart a 50 ms single-shot timer that
 * rebuilds the tree, and an account change reloads both lists and the tree.
 */
#include "app/windows/UnitHistory.h"

#include <QCloseEvent>
#include <algorithm>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMdiArea>
#include <QSplitter>
#include <QVBoxLayout>

#include "app/core/BalanceRates.h"
#include "app/core/Functions.h"
#include "app/core/HTTPThread.h"
#include "app/core/HistoryRequests.h"
#include "app/core/LangFunctions.h"
#include "app/core/StatusReport.h"
#include "app/core/Text1252.h"
#include "app/core/Variables.h"
#include "app/windows/FileDialog.h"
#include "app/windows/Guarded.h"
#include "app/windows/Pictures.h"
#include "app/windows/UnitHistoryItem.h"
#include "app/windows/UnitMain.h"
#include "app/windows/WindowOrder.h"

namespace app {

TFormHistory* FormHistory = nullptr;

namespace {

// Fetches a caption by key and converts it for display.
QString T(const char* key) { return FromAnsi(LangCaption(key)); }

// Sets the object name and returns the same widget, so a widget can be created and named in one
// expression.
template <class W>
W* Named(W* w, const char* name) {
    w->setObjectName(name);
    return w;
}


// Right-aligned list columns: Weight, To/From Number, Entered Amount,
// Entered Currency, Rate.
bool RightAligned(int column) { return column == 4 || column == 5 || column == 7 || column == 8 || column == 9; }

// Seconds per day, used to turn picker times into day numbers.
constexpr int64_t UnixDay = 86400;
constexpr double UnixDateDelta = 25569;  // day number of 1970-01-01

// The caption keys for the tree: index 0 is the root, and indexes 1 to 4 are its four groups in
// child order.
const char* const TreeKeys[5] = {"HistoryFilterAll", "HistoryFilterTypes", "HistoryFilterMetals",
                                 "HistoryFilterAccounts", "HistoryFilterCurrencies"};

}  // namespace

// ---- the list ------------------------------------------------------------------

THistoryListModel::THistoryListModel(QObject* parent) : QAbstractTableModel(parent) {}

// A flat table: only the invisible root has rows.
int THistoryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

// The column count is fixed at 15; Cell, headerData and SetCaptions all assume it.
int THistoryListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 15; }

// Formats a whole row once and keeps it until another row is asked for, so the display, alignment
// and colour queries for that row reuse FCells. FCachedRow is -1 when nothing is cached. For
// example, the highlight "gold" marks a row whose metal cell reads "Gold", since the match ignores
// case.
void THistoryListModel::CacheRow(int row) const {
    if (row == FCachedRow) return;
    FCells.clear();
    for (const std::string& c : HistoryRowCells(FRows[static_cast<size_t>(row)], FZone)) FCells << FromAnsi(c);
    FCachedRed = false;
    // An empty highlight marks no row.
    if (!FHighlight.isEmpty())
        for (const QString& c : FCells)
            if (c.contains(FHighlight, Qt::CaseInsensitive)) {
                FCachedRed = true;
                break;
            }
    FCachedRow = row;
}

QString THistoryListModel::Cell(int row, int column) const {
    // An out-of-range cell yields an empty string and leaves the cache alone.
    if (row < 0 || row >= rowCount() || column < 0 || column >= 15) return {};
    CacheRow(row);
    return FCells[column];
}

bool THistoryListModel::Highlighted(int row) const {
    if (row < 0 || row >= rowCount()) return false;
    CacheRow(row);
    return FCachedRed;
}

QVariant THistoryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    switch (role) {
        case Qt::DisplayRole: return Cell(index.row(), index.column());
        case Qt::TextAlignmentRole:
            return RightAligned(index.column()) ? int(Qt::AlignRight | Qt::AlignVCenter)
                                                : int(Qt::AlignLeft | Qt::AlignVCenter);
        case Qt::ForegroundRole:
            // Highlighted rows are painted pure red; any other row keeps the view's default
            // colour.
            if (Highlighted(index.row())) return QColor(255, 0, 0);
            return {};
        default: return {};
    }
}

QVariant THistoryListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= 15) return {};
    // A section without a caption shows an empty title.
    if (role == Qt::DisplayRole) return section < FCaptions.size() ? FCaptions[section] : QString();
    if (role == Qt::TextAlignmentRole)
        return RightAligned(section) ? int(Qt::AlignRight | Qt::AlignVCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

// Resets the whole model and drops the cached row, so that cells of the old rows are never shown
// for the new ones.
void THistoryListModel::SetRows(THistory rows, int32_t zoneOffset) {
    beginResetModel();
    FRows = std::move(rows);
    FZone = zoneOffset;
    FCachedRow = -1;
    endResetModel();
}

// SortHistoryRows reorders FRows in place and returns, for each new position, the old row it came
// from. The loop inverts that: with order {2,0,1}, moved is {1,2,0}, so old row 0 now sits at row
// 1. An empty order leaves the persistent indexes as they are.
void THistoryListModel::Sort(int32_t column) {
    emit layoutAboutToBeChanged();
    const std::vector<uint32_t> order = SortHistoryRows(FRows, column);
    FCachedRow = -1;
    // The selection and the current row stay on their records.
    if (!order.empty()) {
        std::vector<int> moved(order.size());
        for (size_t i = 0; i < order.size(); ++i) moved[order[i]] = static_cast<int>(i);
        const QModelIndexList from = persistentIndexList();
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex& p : from) to << index(moved[static_cast<size_t>(p.row())], p.column());
        changePersistentIndexList(from, to);
    }
    emit layoutChanged();
}

void THistoryListModel::SetCaptions(const QStringList& captions) {
    FCaptions = captions;
    // All 15 sections are announced as changed.
    emit headerDataChanged(Qt::Horizontal, 0, 14);
}

// No change signal is sent; callers repaint the viewport themselves after calling this.
void THistoryListModel::SetHighlight(const QString& text) {
    FHighlight = text;
    FCachedRow = -1;
}

// A sortable, read-only table view with single-row selection. Sorting is done by the model when a
// header is clicked, not by the view.
THistoryListView::THistoryListView(QWidget* parent) : QTreeView(parent) {
    Model = new THistoryListModel(this);
    setModel(Model);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    header()->setSectionsClickable(true);
    header()->setStretchLastSection(false);
    // Widths from samples of each column (measuring the rows would cost a
    // pass over every row).
    static const char* const samples[15] = {"0000.00.00 00:00_", "OutExchange_", "00000000_", "Palladium_",
                                            "0000.000000_", "To/From Number_", "Metal Mart Traders_",
                                            "Entered Amount_", "Entered Currency_", "0000.00_",
                                            "Invoice 17, thanks for it_", "Payee Name______", "Payee Address____",
                                            "Redemption Info__", "Merchant Ref Number_"};
    for (int c = 0; c < 15; ++c)
        header()->resizeSection(c, fontMetrics().horizontalAdvance(QString::fromLatin1(samples[c])) + 12);
    // The selection stays visible while another control has the focus.
    QPalette p = palette();
    // The inactive highlight colours are copied from the active ones.
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(p);
}

// Selection is single-row, so the first selected row is the only one; -1 means none.
int THistoryListView::SelectedRow() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// ---- the window ---------------------------------------------------------------

TFormHistory::TFormHistory(QWidget* parent) : QWidget(parent, Qt::Window) {
    // Builds both pages, the tree with its root and four groups, and the rebuild timer. It then
    // connects the handlers, applies the language and loads the settings through FormCreate, and
    // finally registers for account changes, which the destructor undoes.
    setObjectName("FormHistory");
    PageControl = Named(new QTabWidget(this), "PageControl");
    PageControl->setDocumentMode(true);
    PageControl->setMinimumSize(377, 233);
    // The tab titles are set in ApplyLanguage.
    TabSheet1 = Named(new QWidget, "TabSheet1");
    TabSheet2 = Named(new QWidget, "TabSheet2");
    PageControl->addTab(TabSheet1, QString());
    PageControl->addTab(TabSheet2, QString());

    // The "Online" page: the query, the list, highlight and export.
    QWidget* p1 = TabSheet1;
    LabelFrom = new QLabel(p1);
    LabelTo = new QLabel(p1);
    LabelSort = new QLabel(p1);
    LabelBatch = new QLabel(p1);
    LabelAccount = new QLabel(p1);
    LabelPayment = new QLabel(p1);
    LabelMetal = new QLabel(p1);
    // The pickers show only the date, but they keep the time part, which Query and the saved
    // settings carry along.
    for (QDateTimeEdit** e : {&DateTimePickerFrom, &DateTimePickerTo}) {
        *e = new QDateTimeEdit(p1);
        (*e)->setTimeSpec(Qt::UTC);  // calendar values, no zone
        (*e)->setDisplayFormat("yyyy.MM.dd");
        (*e)->setCalendarPopup(true);
    }
    DateTimePickerFrom->setObjectName("DateTimePickerFrom");
    DateTimePickerTo->setObjectName("DateTimePickerTo");
    CheckBoxDescending = Named(new QCheckBox(p1), "CheckBoxDescending");
    ComboBoxSort = Named(new QComboBox(p1), "ComboBoxSort");
    EditBatch = Named(new QLineEdit(p1), "EditBatch");
    EditAccount = Named(new QLineEdit(p1), "EditAccount");
    EditPayment = Named(new QLineEdit(p1), "EditPayment");
    ComboBoxMetal = Named(new QComboBox(p1), "ComboBoxMetal");
    CheckListBoxTypes = Named(new QListWidget(p1), "CheckListBoxTypes");
    // The eight type items get their texts in ApplyLanguage and their checks from ResetFields or
    // the settings.
    for (int i = 0; i < 8; ++i) {
        auto* item = new QListWidgetItem(CheckListBoxTypes);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        item->setCheckState(Qt::Unchecked);
    }
    ButtonRetrieve = Named(new QPushButton(p1), "ButtonRetrieve");
    ButtonReset = Named(new QPushButton(p1), "ButtonReset");
    ListViewOnline = Named(new THistoryListView(p1), "ListViewOnline");
    LabelFilterOnline = Named(new QLabel(p1), "LabelFilterOnline");
    EditFilterOnline = Named(new QLineEdit(p1), "EditFilterOnline");
    ButtonExportOnline = Named(new QPushButton(p1), "ButtonExportOnline");
    {
        auto* fields = new QGridLayout;
        fields->addWidget(LabelFrom, 0, 0);
        fields->addWidget(DateTimePickerFrom, 0, 1);
        fields->addWidget(LabelTo, 1, 0);
        fields->addWidget(DateTimePickerTo, 1, 1);
        fields->addWidget(LabelSort, 2, 0);
        fields->addWidget(ComboBoxSort, 2, 1);
        fields->addWidget(CheckBoxDescending, 3, 1);
        fields->addWidget(LabelBatch, 0, 2);
        fields->addWidget(EditBatch, 0, 3);
        fields->addWidget(LabelAccount, 1, 2);
        fields->addWidget(EditAccount, 1, 3);
        fields->addWidget(LabelPayment, 2, 2);
        fields->addWidget(EditPayment, 2, 3);
        fields->addWidget(LabelMetal, 3, 2);
        fields->addWidget(ComboBoxMetal, 3, 3);
        auto* buttons = new QVBoxLayout;
        buttons->addWidget(ButtonRetrieve);
        buttons->addWidget(ButtonReset);
        buttons->addStretch(1);
        auto* query = new QHBoxLayout;
        query->addLayout(fields);
        query->addWidget(CheckListBoxTypes);
        query->addLayout(buttons);
        auto* bottom = new QHBoxLayout;
        bottom->addWidget(LabelFilterOnline);
        bottom->addWidget(EditFilterOnline);
        bottom->addStretch(1);
        bottom->addWidget(ButtonExportOnline);
        auto* l = new QVBoxLayout(p1);
        l->addLayout(query);
        l->addWidget(ListViewOnline, 1);
        l->addLayout(bottom);
    }

    // The "Cache" page: the filter tree beside the list.
    QWidget* p2 = TabSheet2;
    StateTreeView = Named(new imaging::TStateTreeView(p2), "StateTreeView");
    StateTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListViewCache = Named(new THistoryListView(p2), "ListViewCache");
    ButtonShow = Named(new QPushButton(p2), "ButtonShow");
    LabelFilterCache = Named(new QLabel(p2), "LabelFilterCache");
    EditFilterCache = Named(new QLineEdit(p2), "EditFilterCache");
    ButtonExportCache = Named(new QPushButton(p2), "ButtonExportCache");
    {
        auto* split = new QSplitter(p2);
        split->addWidget(StateTreeView);
        split->addWidget(ListViewCache);
        split->setStretchFactor(1, 1);
        split->setSizes({190, 600});
        auto* bottom = new QHBoxLayout;
        bottom->addWidget(ButtonShow);
        bottom->addWidget(LabelFilterCache);
        bottom->addWidget(EditFilterCache);
        bottom->addStretch(1);
        bottom->addWidget(ButtonExportCache);
        auto* l = new QVBoxLayout(p2);
        l->addWidget(split, 1);
        l->addLayout(bottom);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(PageControl);
    resize(820, 560);

    PngImageListTypes = std::make_unique<imaging::TPngImageList>();
    AddPictures(*PngImageListTypes, {"history-type-0", "history-type-1"});
    ImageListStates = std::make_unique<imaging::TPngImageList>();
    AddPictures(*ImageListStates, {"check-1", "check-2", "check-3"});
    {
        // Without all three pictures the tree keeps the style's check boxes.
        std::vector<QPixmap> states(1);  // no picture for state 0
        for (int i = 0; i < 3; ++i)
            states.push_back(ImageListStates->GetIcon(i).pixmap(QSize(ImageListStates->Width(), ImageListStates->Height())));
        if (std::none_of(states.begin() + 1, states.end(), [](const QPixmap& p) { return p.isNull(); }))
            StateTreeView->SetStateImages(states);
    }
    // The root and its four groups; values come with the first rebuild.
    FRoot = StateTreeView->AddChild(nullptr, QString(), 1);
    FRoot->setIcon(0, PngImageListTypes->GetIcon(0));
    for (int g = 0; g < 4; ++g) StateTreeView->AddChild(FRoot, QString(), 1)->setIcon(0, PngImageListTypes->GetIcon(0));
    // With spreading on, checking a group or the root carries the check down to its values.
    StateTreeView->SetStateRecursion(true);
    StateTreeView->expandAll();

    // Each cache change restarts this single-shot timer, so a burst of changes leads to only one
    // rebuild, 50 ms after the last change.
    TimerRebuilder = Named(new QTimer(this), "TimerRebuilder");
    TimerRebuilder->setInterval(50);
    TimerRebuilder->setSingleShot(true);

    connect(ButtonRetrieve, &QPushButton::clicked, this, [this] { Guarded([this] { ButtonRetrieveClick(); }); });
    connect(ButtonReset, &QPushButton::clicked, this, [this] { Guarded([this] { ButtonResetClick(); }); });
    connect(ButtonShow, &QPushButton::clicked, this, [this] { Guarded([this] { ButtonShowClick(); }); });
    connect(ButtonExportOnline, &QPushButton::clicked, this,
            [this] { Guarded([this] { ButtonExportOnlineClick(); }); });
    connect(ButtonExportCache, &QPushButton::clicked, this, [this] { Guarded([this] { ButtonExportCacheClick(); }); });
    connect(EditFilterOnline, &QLineEdit::textChanged, this, [this] { EditFilterOnlineChange(); });
    connect(EditFilterCache, &QLineEdit::textChanged, this, [this] { EditFilterCacheChange(); });
    connect(TimerRebuilder, &QTimer::timeout, this, [this] { Guarded([this] { TimerRebuilderTimer(); }); });
    for (THistoryListView* list : {ListViewOnline, ListViewCache}) {
        connect(list->header(), &QHeaderView::sectionClicked, this,
                [this, list](int column) { Guarded([&] { ListViewColumnClick(list, column); }); });
        connect(list, &QAbstractItemView::doubleClicked, this,
                [this, list] { Guarded([&] { ListViewDblClick(list); }); });
    }
    // Returns the chosen path, or an empty string when the dialog is cancelled or nothing is
    // selected. Export treats the empty string as "do nothing".
    OnSaveDialog = [this] {
        QFileDialog dialog(this, QStringLiteral("Save history"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilter(QStringLiteral("CSV (*.csv)"));
        dialog.setDefaultSuffix(QStringLiteral("csv"));
        dialog.setDirectory(QStringLiteral("."));
        dialog.setFileMode(QFileDialog::AnyFile);  // in a folder that exists
        // Asking before overwriting an existing file stays on.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
        if (ExecFileDialog(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
        return dialog.selectedFiles().first();
    };
    ApplyLanguage();
    FormCreate();
    // The destructor removes this listener, so the callback cannot reach a destroyed form.
    FAccountListener = AddAccountChangeListener([this] { AccountChanged(); });
}

TFormHistory::~TFormHistory() { RemoveAccountChangeListener(FAccountListener); }

void TFormHistory::FormCreate() {
    // The fields are reset first so that each has a default; the settings then replace only the
    // values they hold and accept.
    ButtonResetClick();
    LoadHistoryOptions(*this, Settings);
    ApplySingleWindowLayout(Settings.Values("SingleWindow") == "1");
}

void TFormHistory::FormClose() { SaveHistoryOptions(*this, Settings); }

void TFormHistory::closeEvent(QCloseEvent* event) {
    // The options are saved before the base handler closes the window.
    Guarded([this] { FormClose(); });
    QWidget::closeEvent(event);
}

void TFormHistory::ResetFields(const QDateTime& now) {
    // Today's local date and time are read as UTC, so the pickers, which work in UTC, show the
    // local date. From is one month earlier.
    const QDateTime to(now.date(), now.time(), Qt::UTC);
    // addMonths keeps the day when the month has it, else takes its last day.
    DateTimePickerFrom->setDateTime(to.addMonths(-1));
    DateTimePickerTo->setDateTime(to);
    CheckBoxDescending->setChecked(false);
    ComboBoxSort->setCurrentIndex(0);
    EditBatch->clear();
    EditAccount->clear();
    EditPayment->clear();
    ComboBoxMetal->setCurrentIndex(0);
    // After a reset, every type is checked.
    for (int i = 0; i < 8; ++i) CheckListBoxTypes->item(i)->setCheckState(Qt::Checked);
}

void TFormHistory::ButtonResetClick() { ResetFields(QDateTime::currentDateTime()); }

THistoryQuery TFormHistory::Query() const {
    THistoryQuery q;
    auto day = [](const QDateTimeEdit* e) {
        // Converts to day numbers: 86400 seconds becomes 1 + 25569 = 25570. Fractions carry the
        // time of day, so 43200 extra seconds add 0.5.
        return static_cast<double>(e->dateTime().toSecsSinceEpoch()) / UnixDay + UnixDateDelta;
    };
    q.FromDate = day(DateTimePickerFrom);
    q.ToDate = day(DateTimePickerTo);
    for (int i = 0; i < 8; ++i) q.Types[static_cast<size_t>(i)] = CheckListBoxTypes->item(i)->checkState() == Qt::Checked;
    q.Batch = ToAnsi(EditBatch->text());
    q.Account = ToAnsi(EditAccount->text());
    q.PaymentID = ToAnsi(EditPayment->text());
    q.MetalIndex = ComboBoxMetal->currentIndex();
    q.Descending = CheckBoxDescending->isChecked();
    q.SortIndex = ComboBoxSort->currentIndex();
    return q;
}

// Retrieve stays disabled until ShowHistory or the RetrieveDone hook enables it again.
void TFormHistory::ButtonRetrieveClick() {
    ButtonRetrieve->setEnabled(false);
    StartRequest(BuildHistoryRequest(CurrentAccount, Query(), Settings));
}

void TFormHistory::ButtonShowClick() {
    // The tree's current checks are copied into Filter first, so the list follows what the user
    // last ticked.
    ReadFilterStates();
    ShowFilteredHistory(*ListViewCache, Filter, CacheHistory);
}

void TFormHistory::EditFilterOnlineChange() {
    // Repainting is held off while the highlight changes. The explicit viewport update then draws
    // the new colours, because SetHighlight sends no change signal.
    ListViewOnline->setUpdatesEnabled(false);
    ListViewOnline->Model->SetHighlight(EditFilterOnline->text());
    ListViewOnline->setUpdatesEnabled(true);
    ListViewOnline->viewport()->update();
}

void TFormHistory::EditFilterCacheChange() {
    ListViewCache->setUpdatesEnabled(false);
    ListViewCache->Model->SetHighlight(EditFilterCache->text());
    ListViewCache->setUpdatesEnabled(true);
    ListViewCache->viewport()->update();
}

void TFormHistory::ListViewColumnClick(THistoryListView* list, int column) {
    // Only the clicked list is re-sorted; the other page keeps its order.
    SortColumn = column;
    list->Model->Sort(column);
}

void TFormHistory::ListViewDblClick(THistoryListView* list) {
    const int row = list->SelectedRow();
    if (row < 0 || !FormHistoryItem) return;
    // The row indexes the model's rows in their current sorted order, which are the rows the view
    // displays.
    FormHistoryItem->ShowRecord(list->Model->Rows()[static_cast<size_t>(row)], TimeZoneOffset(Settings));
    FormHistoryItem->Execute();
}

// The history argument only decides whether there is anything to export. The rows written are the
// list's current rows, so a cache export writes the filtered, sorted rows that Show produced.
void TFormHistory::Export(const THistory& history, THistoryListView* list) {
    if (history.empty()) return;
    const QString file = OnSaveDialog ? OnSaveDialog() : QString();
    if (file.isEmpty()) return;
    if (!ExportHistory(file.toStdString(), list->Model->Rows(), TimeZoneOffset(Settings)))
        ReportFailure("Could not write the history to " + ToAnsi(file) + ".");
}

void TFormHistory::ButtonExportOnlineClick() { Export(OnlineHistory, ListViewOnline); }

void TFormHistory::ButtonExportCacheClick() { Export(CacheHistory, ListViewCache); }

void TFormHistory::TimerRebuilderTimer() {
    // The timer is single-shot; stopping it also covers a direct call while it is still pending.
    TimerRebuilder->stop();
    // The checks are read back before the rebuild, so the user's choices survive; WriteFilterTree
    // then puts them back into the tree.
    ReadFilterStates();
    RebuildCacheFilterTree(Filter, CacheHistory);
    WriteFilterTree();
}

void TFormHistory::AccountChanged() {
    // The retrieve button stays as it is: a request still on its way is
    // dropped and enables it then.
    ListViewOnline->Model->SetRows(OnlineHistory, TimeZoneOffset(Settings));
    ListViewCache->Model->SetRows(CacheHistory, TimeZoneOffset(Settings));
    // No value of the previous account stays in the tree, nor its check.
    RebuildCacheFilterTree(Filter, CacheHistory);
    WriteFilterTree();
    if (FormHistoryItem) {
        // The record window is cleared and closed, so no record of the previous account stays on
        // screen.
        FormHistoryItem->RichEditItem->clear();
        if (FormHistoryItem->isVisible()) FormHistoryItem->reject();
    }
}

void TFormHistory::ReadFilterStates() {
    for (int g = 0; g < 4; ++g) {
        QTreeWidgetItem* group = FRoot->child(g);
        TFilterNodes& nodes = Filter.Groups[static_cast<size_t>(g)];
        // The tree holds Filter's children in Filter's order.
        const int n = std::min(group->childCount(), static_cast<int>(nodes.size()));
        for (int i = 0; i < n; ++i) nodes[static_cast<size_t>(i)].State = StateTreeView->StateIndex(group->child(i));
    }
}

void TFormHistory::WriteFilterTree() {
    StateTreeView->setUpdatesEnabled(false);
    for (int g = 0; g < 4; ++g) {
        QTreeWidgetItem* group = FRoot->child(g);
        const TFilterNodes& nodes = Filter.Groups[static_cast<size_t>(g)];
        // A group's children are rebuilt only when their texts differ from Filter's. Unchanged
        // groups keep their items.
        bool same = group->childCount() == static_cast<int>(nodes.size());
        for (int i = 0; same && i < group->childCount(); ++i)
            same = ToAnsi(group->child(i)->text(0)) == nodes[static_cast<size_t>(i)].Text;
        if (!same) {
            const QList<QTreeWidgetItem*> old = group->takeChildren();
            qDeleteAll(old);
            QList<QTreeWidgetItem*> items;
            items.reserve(static_cast<qsizetype>(nodes.size()));
            const QIcon icon = PngImageListTypes->GetIcon(1);
            for (const TFilterNode& n : nodes) {
                auto* item = new QTreeWidgetItem;
                item->setText(0, FromAnsi(n.Text));
                item->setIcon(0, icon);
                items << item;
            }
            group->addChildren(items);
        }
        // Each value keeps its own state: written without spreading.
        StateTreeView->SetStateRecursion(false);
        for (int i = 0; i < group->childCount(); ++i) {
            QTreeWidgetItem* c = group->child(i);
            const int32_t st = nodes[static_cast<size_t>(i)].State;
            // Only states that differ are written.
            if (StateTreeView->StateIndex(c) != st) StateTreeView->SetStateIndex(c, st);
        }
    }
    // Each group shows whether none, some or all of its values are checked,
    // and the root likewise over the groups.
    auto combined = [this](QTreeWidgetItem* p) {
        bool unchecked = false, checked = false, partly = false;
        for (int i = 0; i < p->childCount(); ++i) switch (StateTreeView->StateIndex(p->child(i))) {
                case 2: checked = true; break;
                case 3: partly = true; break;
                default: unchecked = true; break;
            }
        // A node without children keeps its own state if it has one, otherwise it is shown as
        // unchecked (1).
        if (p->childCount() == 0) return StateTreeView->StateIndex(p) > 0 ? StateTreeView->StateIndex(p) : 1;
        // Child states {2,2} give 2; {2,1} or any child at 3 give 3; {1,1} gives 1.
        return (checked && !unchecked && !partly) ? 2 : (unchecked && !checked && !partly) ? 1 : 3;
    };
    StateTreeView->SetStateRecursion(false);
    // The groups are combined before the root, because the root is combined from the groups'
    // states.
    for (int g = 0; g < 4; ++g) StateTreeView->SetStateIndex(FRoot->child(g), combined(FRoot->child(g)));
    StateTreeView->SetStateIndex(FRoot, combined(FRoot));
    // The states agree now, so the pass that switching spreading on runs
    // changes nothing.
    StateTreeView->SetStateRecursion(true);
    StateTreeView->expandAll();
    StateTreeView->setUpdatesEnabled(true);
}

void TFormHistory::ShowHistoryTabs(bool shown) {
    PageControl->tabBar()->setVisible(shown);
    // Hiding the tabs also switches to the Online page, so the Cache page cannot stay showing with
    // no tab to leave it.
    if (!shown) PageControl->setCurrentIndex(0);
}

// Uses isHidden rather than isVisible, so the answer stays right while the window itself is
// hidden.
bool TFormHistory::HistoryTabsShown() const { return !PageControl->tabBar()->isHidden(); }

void TFormHistory::ApplySingleWindowLayout(bool historyFlag) {
    // The window is embedded at most once, and only when the flag is set and the main window
    // exists; after that, SubWindow blocks another embedding.
    if (!historyFlag || !FormMain || SubWindow) return;
    SubWindow = FormMain->MdiArea->addSubWindow(this, Qt::FramelessWindowHint);
    SubWindow->setObjectName("SubWindowHistory");
    SubWindow->setWindowTitle(QString());
    SubWindow->setSystemMenu(nullptr);
    SubWindow->showMaximized();
}

void TFormHistory::ShowWindow() {
    if (SubWindow) {
        SubWindow->showMaximized();
        // In the embedded layout, showing means maximising the sub-window and making it the active
        // one; otherwise the window is raised on its own.
        if (FormMain) FormMain->MdiArea->setActiveSubWindow(SubWindow);
        return;
    }
    BringToFront(*this);
}

void TFormHistory::ApplyLanguage() {
    // The title is empty when the single-window layout was chosen at start.
    setWindowTitle(SingleWindowAtStart ? QString() : FromAnsi(LangText("HistoryTitle", "History")));
    PageControl->setTabText(0, FromAnsi(LangText("HistoryTabOnline", "Online")));
    PageControl->setTabText(1, FromAnsi(LangText("HistoryTabCache", "Cache")));
    LabelFilterOnline->setText(T("HistoryHighlightOnline"));
    LabelFilterCache->setText(T("HistoryHighlightOnline"));
    LabelFrom->setText(T("HistoryFrom"));
    LabelTo->setText(T("HistoryTo"));
    CheckBoxDescending->setText(T("HistoryDescending"));
    LabelSort->setText(T("HistorySort"));
    LabelBatch->setText(T("HistoryBatch"));
    LabelAccount->setText(T("HistoryAccount"));
    LabelPayment->setText(T("HistoryPaymentID"));
    LabelMetal->setText(T("HistoryMetal"));
    for (size_t i = 0; i < HistoryTypeKeys.size(); ++i)
        CheckListBoxTypes->item(static_cast<int>(i))->setText(FromAnsi(LangCaption(HistoryTypeKeys[i])));
    // The type list shows every type whole, in any language, without
    // scroll bars.
    CheckListBoxTypes->setFixedSize(
        CheckListBoxTypes->sizeHintForColumn(0) + 2 * CheckListBoxTypes->frameWidth() + 6,
        CheckListBoxTypes->count() * CheckListBoxTypes->sizeHintForRow(0) + 2 * CheckListBoxTypes->frameWidth() + 2);
    // Both lists share the same column captions.
    const QStringList captions = HistoryListCaptions();
    ListViewOnline->Model->SetCaptions(captions);
    ListViewCache->Model->SetCaptions(captions);
    FRoot->setText(0, FromAnsi(LangCaption(TreeKeys[0])));
    for (int g = 0; g < 4; ++g) FRoot->child(g)->setText(0, FromAnsi(LangCaption(TreeKeys[g + 1])));
    ButtonRetrieve->setText(T("ButtonRetrieve"));
    ButtonReset->setText(T("ButtonReset"));
    ButtonShow->setText(T("ButtonShow"));
    ButtonExportOnline->setText(T("ButtonExport"));
    ButtonExportCache->setText(T("ButtonExport"));
    FillStringCombo(*ComboBoxSort, HistoryColumnNames);
    // Index 0 is a blank entry, which ResetFields selects; metal m appears at index m + 1.
    QStringList metals{QString()};
    for (const TMetal& m : Metals) metals << FromAnsi(m.Name);
    FillComboItems(*ComboBoxMetal, metals);
}

// ---- the settings of the query ------------------------------------------------

void LoadHistoryOptions(const TStringList& settings) {
    // Does nothing while the history window does not exist.
    if (FormHistory) LoadHistoryOptions(*FormHistory, settings);
}

void LoadHistoryOptions(TFormHistory& f, const TStringList& settings) {
    const THistoryOptionValues v = ReadHistoryOptionValues(settings);
    auto date = [](QDateTimeEdit* e, const std::optional<int64_t>& secs) {
        if (!secs) return;
        const QDateTime dt = QDateTime::fromSecsSinceEpoch(*secs, Qt::UTC);
        // A stored time that is invalid or outside the picker's range leaves the picker as it is.
        if (dt.isValid() && dt >= e->minimumDateTime() && dt <= e->maximumDateTime()) e->setDateTime(dt);
    };
    date(f.DateTimePickerFrom, v.From);
    date(f.DateTimePickerTo, v.To);
    f.CheckBoxDescending->setChecked(v.Descending);
    // The sort and metal indexes accept -1 (no selection); any other value out of range, or an
    // absent one, leaves the combo as it is.
    if (v.SortBy && *v.SortBy >= -1 && *v.SortBy < f.ComboBoxSort->count()) f.ComboBoxSort->setCurrentIndex(*v.SortBy);
    f.EditBatch->setText(FromAnsi(v.Batch));
    f.EditAccount->setText(FromAnsi(v.Account));
    f.EditPayment->setText(FromAnsi(v.PaymentID));
    if (v.Metal && *v.Metal >= -1 && *v.Metal < f.ComboBoxMetal->count()) f.ComboBoxMetal->setCurrentIndex(*v.Metal);
    for (int i = 0; i < 8; ++i)
        f.CheckListBoxTypes->item(i)->setCheckState(v.Types[static_cast<size_t>(i)] ? Qt::Checked : Qt::Unchecked);
    // The Cache tab is shown only when caching is enabled in the settings.
    f.ShowHistoryTabs(SettingBool(settings, "CacheEnabled"));
}

void SaveHistoryOptions(TStringList& settings) {
    if (FormHistory) SaveHistoryOptions(*FormHistory, settings);
}

void SaveHistoryOptions(const TFormHistory& f, TStringList& settings) {
    THistoryOptionValues v;
    // Saves the same fields that LoadHistoryOptions reads, with dates stored as seconds since the
    // epoch.
    v.From = f.DateTimePickerFrom->dateTime().toSecsSinceEpoch();
    v.To = f.DateTimePickerTo->dateTime().toSecsSinceEpoch();
    v.Descending = f.CheckBoxDescending->isChecked();
    v.SortBy = f.ComboBoxSort->currentIndex();
    v.Metal = f.ComboBoxMetal->currentIndex();
    v.Batch = ToAnsi(f.EditBatch->text());
    v.Account = ToAnsi(f.EditAccount->text());
    v.PaymentID = ToAnsi(f.EditPayment->text());
    for (int i = 0; i < 8; ++i) v.Types[static_cast<size_t>(i)] = f.CheckListBoxTypes->item(i)->checkState() == Qt::Checked;
    WriteHistoryOptionValues(settings, v);
}

void ShowHistory(THistoryListView& list, const THistory& history) {
    // Filling the online list also marks the end of a retrieve, so Retrieve comes back here.
    list.Model->SetRows(history, TimeZoneOffset(Settings));
    if (FormHistory) FormHistory->ButtonRetrieve->setEnabled(true);
}

void ShowFilteredHistory(THistoryListView& list, const THistoryFilterTree& tree, const THistory& history) {
    // The retrieve button is left as it is: "Show" while a request runs
    // must not allow a second one.
    list.Model->SetRows(FilterHistory(tree, history), TimeZoneOffset(Settings));
}

void ConnectHistoryWindow(TFormMain& main) {
    main.OnHistoryWindow = [] {
        if (FormHistory) FormHistory->ShowWindow();
    };
    main.OnCloseHistory = [] {
        if (FormHistory) FormHistory->FormClose();
    };
    main.SetCommandAvailable(main.History1, true);
    main.SetCommandAvailable(main.History2, true);
    // A fresh view holding only these three callbacks.
    THistoryView v;
    v.CacheChanged = [] {
        // Each cache change restarts the rebuild timer, so the tree is rebuilt once a burst of
        // changes is over.
        if (FormHistory) FormHistory->TimerRebuilder->start();
    };
    v.ShowOnline = [] {
        if (FormHistory) ShowHistory(*FormHistory->ListViewOnline, OnlineHistory);
    };
    v.RetrieveDone = [] {
        if (FormHistory) FormHistory->ButtonRetrieve->setEnabled(true);
    };
    SetHistoryView(v);
}

}  // namespace app
