#pragma once
// The history window: the query fields of the service's history export,
// the list of the last answer (sortable, highlighted, inspected row by row,
// exported), and, while the cache is on, the rows collected in the cache
// through a tree of check-box filters.
#include <QAbstractTableModel>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <functional>
#include <memory>

#include "app/core/HistoryFunctions.h"
#include "app/core/StringList.h"
#include "app/core/VarTypes.h"
#include "imaging/PngImageList.h"
#include "imaging/StateTreeView.h"

namespace app {

// The rows one history list shows, each a copy of its record; the cells
// are made when a row is painted, so a refill or a sort costs no text.
class THistoryListModel : public QAbstractTableModel {
public:
    explicit THistoryListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Replaces the rows; their times are shown with zoneOffset seconds added.
    void SetRows(THistory rows, int32_t zoneOffset);
    const THistory& Rows() const { return FRows; }
    // Ascending by the column (rows that compare equal keep their order).
    void Sort(int32_t column);
    // The 15 column captions.
    void SetCaptions(const QStringList& captions);
    // Rows holding this text (without regard to case) are painted red;
    // empty: none.
    void SetHighlight(const QString& text);
    bool Highlighted(int row) const;
    QString Cell(int row, int column) const;

private:
    void CacheRow(int row) const;
    THistory FRows;
    int32_t FZone = 0;
    QStringList FCaptions;
    QString FHighlight;
    // The cells of the row painted last.
    mutable int FCachedRow = -1;
    mutable QStringList FCells;
    mutable bool FCachedRed = false;
};

// A read-only report list over a THistoryListModel: whole-row selection that
// stays visible without the focus; header clicks are reported, never
// sorted by Qt.
class THistoryListView : public QTreeView {
public:
    explicit THistoryListView(QWidget* parent = nullptr);
    THistoryListModel* Model;
    // The selected row (-1: none).
    int SelectedRow() const;
};

class TFormHistory : public QWidget {
public:
    explicit TFormHistory(QWidget* parent = nullptr);
    ~TFormHistory() override;

    QTabWidget* PageControl;
    QWidget* TabSheet1;  // "Online"
    QWidget* TabSheet2;  // "Cache"
    QLabel *LabelFrom, *LabelTo, *LabelSort, *LabelBatch, *LabelAccount, *LabelPayment, *LabelMetal;
    QDateTimeEdit* DateTimePickerFrom;
    QDateTimeEdit* DateTimePickerTo;
    QCheckBox* CheckBoxDescending;
    QComboBox* ComboBoxSort;
    QLineEdit* EditBatch;
    QLineEdit* EditAccount;
    QLineEdit* EditPayment;
    QComboBox* ComboBoxMetal;
    QListWidget* CheckListBoxTypes;
    QPushButton* ButtonRetrieve;
    QPushButton* ButtonReset;
    THistoryListView* ListViewOnline;
    QLabel* LabelFilterOnline;
    QLineEdit* EditFilterOnline;
    QPushButton* ButtonExportOnline;
    imaging::TStateTreeView* StateTreeView;
    THistoryListView* ListViewCache;
    QPushButton* ButtonShow;
    QLabel* LabelFilterCache;
    QLineEdit* EditFilterCache;
    QPushButton* ButtonExportCache;
    QTimer* TimerRebuilder;
    // The two node pictures of the tree: 0 the root and groups, 1 a value.
    std::unique_ptr<imaging::TPngImageList> PngImageListTypes;
    // The tree's check-state pictures for states 1 unchecked, 2 checked and
    // 3 partly checked (picture i for state i).
    std::unique_ptr<imaging::TPngImageList> ImageListStates;
    // The MDI frame around the window in single-window mode (else null).
    QMdiSubWindow* SubWindow = nullptr;

    // The sort column shared by both lists (-1: none yet).
    int32_t SortColumn = -1;
    // The cache tree's contents; the view mirrors it, child for child.
    THistoryFilterTree Filter;

    // Handlers.
    void FormCreate();
    void FormClose();
    void ButtonRetrieveClick();
    void ButtonResetClick();
    void ButtonShowClick();
    void EditFilterOnlineChange();
    void EditFilterCacheChange();
    void ListViewColumnClick(THistoryListView* list, int column);
    void ListViewDblClick(THistoryListView* list);
    void ButtonExportOnlineClick();
    void ButtonExportCacheClick();
    void TimerRebuilderTimer();
    // The account-change notice: the history (online and cache) went with
    // the account, so both lists, the filter tree and an open record are
    // emptied.
    void AccountChanged();

    // Reset with "now" given: From one month before (the same day, or the
    // month's last day), To now.
    void ResetFields(const QDateTime& now);
    // The query of the fields.
    THistoryQuery Query() const;
    // Both tab buttons shown, or both hidden with the "Online" page shown.
    void ShowHistoryTabs(bool shown);
    bool HistoryTabsShown() const;
    // The history part of the single-window layout: a maximized MDI child of
    // the main window without caption or border icons.
    void ApplySingleWindowLayout(bool historyFlag);
    // What History1Click shows: the window, or its MDI frame.
    void ShowWindow();
    void ApplyLanguage();

    // Checks of the tree's value nodes into Filter (the user may have
    // changed them), and Filter into the tree.
    void ReadFilterStates();
    void WriteFilterTree();

    // The save dialog; returns the chosen file ("" when cancelled).
    // Replaceable for tests.
    std::function<QString()> OnSaveDialog;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    int32_t FAccountListener = 0;

private:
    void Export(const THistory& history, THistoryListView* list);
    QTreeWidgetItem* FRoot = nullptr;
};

extern TFormHistory* FormHistory;

// Fill FormHistory's query fields from the settings list / write them into it.
void LoadHistoryOptions(const TStringList& settings);
void SaveHistoryOptions(TStringList& settings);
// The same for a given window (its create and close handlers).
void LoadHistoryOptions(TFormHistory& form, const TStringList& settings);
void SaveHistoryOptions(const TFormHistory& form, TStringList& settings);
// Fills the list with the rows (the times in the zone of the settings) and
// enables the retrieve button.
void ShowHistory(THistoryListView& list, const THistory& history);
// The list filled with the rows that pass the filter (the retrieve button
// is not touched).
void ShowFilteredHistory(THistoryListView& list, const THistoryFilterTree& tree, const THistory& history);

class TFormMain;
// Joins the history window to the main window's History commands and to
// the history answers. Called once after the windows exist.
void ConnectHistoryWindow(TFormMain& main);

}  // namespace app
