// The history and record windows without the service: the query fields and
// their settings, reset, sorting, highlighting, the record window, export,
// the cache's filter tree and the tabs, and how the main window opens it.
#include <QDir>
#include <QHeaderView>
#include <QMdiSubWindow>
#include <QPainter>
#include <QTest>
#include <fstream>

#include "WindowsFixture.h"
#include "app/core/Functions.h"
#include "app/core/HistoryFunctions.h"
#include "app/core/Text1252.h"
#include "platform/Clock.h"
#include "app/windows/UnitHistory.h"
#include "app/windows/UnitHistoryItem.h"
#include "app/windows/Pictures.h"
#include "app/windows/UnitOptions.h"

namespace {

using namespace app;
namespace fs = std::filesystem;

THistoryItem Row(int64_t time, const char* type, const char* batch, const char* metal, long double weight,
                 const char* number, const char* name, long double amount, const char* currency,
                 long double rate, const char* memo = "") {
    THistoryItem r;
    r.Time = time;
    r.TRANS_TYPE = type;
    r.BATCH = batch;
    r.E_METAL = metal;
    r.WEIGHT = weight;
    r.TO_FROM_NUMBER = number;
    r.TO_FROM_NAME = name;
    r.ENTERED_AMOUNT = amount;
    r.ENTERED_CURRENCY = currency;
    r.RATE = rate;
    r.MEMO = memo;
    return r;
}

// 2005-12-31 23:59 as the service wrote it.
constexpr int64_t NewYearsEve = 1136073540;

// Four records whose list order differs from their time order: 23:59, 23:58 and 22:59 on the 31st
// and 00:00 on the 1st. "fee" and "Fee" differ only in case, and the batches "300", "29", "1000"
// and "4" sort differently as text than as numbers.
THistory Fixture() {
    return {Row(NewYearsEve, "Spend", "300", "Gold", 10.5L, "2345678", "Jane Roe", 93, "USD", 650.5L, "lunch"),
            Row(NewYearsEve - 60, "fee", "29", "Silver", 9.25L, "", "", 0.0015L, "OZ", 12, "storage"),
            Row(NewYearsEve + 60, "Fee", "1000", "Gold", 0.001L, "", "", 0.001L, "OZ", 651, ""),
            Row(NewYearsEve - 3600, "Receive", "4", "Platinum", 2, "3456789", "Metal Mart", 735, "EUR", 900,
                "Invoice 17")};
}

// SetUp clears both global histories so that no test sees another's rows. TearDown clears them
// again and resets SingleWindowAtStart, which the single-window test sets.
class HistoryWindow : public apptest::WindowsTest {
protected:
    void SetUp() override {
        WindowsTest::SetUp();
        OnlineHistory.clear();
        CacheHistory.clear();
    }
    void TearDown() override {
        WindowsTest::TearDown();
        OnlineHistory.clear();
        CacheHistory.clear();
        SingleWindowAtStart = false;
    }
    // Dereferences the global FormHistory, so it is valid only after CreateWindows.
    TFormHistory& F() const { return *FormHistory; }
    // Reads one column's display texts in the model's current row order, which is what the sort
    // and filter checks compare.
    static QStringList Column(const THistoryListView& list, int column) {
        QStringList out;
        for (int r = 0; r < list.Model->rowCount(); ++r) out << list.Model->Cell(r, column);
        return out;
    }
    // Children of the root node "All". As the cache test asserts, group 0 holds the types, group 1
    // the metals ("Gold", "Palladium") and group 2 the accounts.
    QTreeWidgetItem* Group(int g) const { return F().StateTreeView->topLevelItem(0)->child(g); }
    // Exact text match over one group's children; returns nullptr when the value is absent, which
    // the tests check before using the node.
    QTreeWidgetItem* Value(int g, const char* text) const {
        for (int i = 0; i < Group(g)->childCount(); ++i)
            if (Group(g)->child(i)->text(0) == text) return Group(g)->child(i);
        return nullptr;
    }
    // Maps a node to its filter state index, so it can be compared with FilterChecked,
    // FilterUnchecked and FilterPartly.
    int State(QTreeWidgetItem* n) const { return F().StateTreeView->StateIndex(n); }
    // A click on a node's check box, as the user makes it.
    void ClickState(QTreeWidgetItem* node) {
        // Scrolls first so that the check picture's rectangle lies inside the viewport. An empty
        // rectangle fails the test here instead of clicking beside the node.
        auto* tree = F().StateTreeView;
        tree->scrollToItem(node);
        const QRect r = tree->StateIconRect(node);
        ASSERT_FALSE(r.isEmpty());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, r.center());
    }
    // Reads raw bytes in binary mode so that the CR LF pairs and the Windows-1252 bytes reach
    // FromAnsi unchanged.
    static std::string FileText(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// The settings hold the dates as upper-case hex seconds since the epoch. For example, 2010-08-20
// 00:00 UTC is 1282262400 seconds, written 4C6D8A00 + 0x3B80 = 4C6DC580.
TEST_F(HistoryWindow, QueryFieldsLoadFromTheSettingsAndGoBack) {
    Settings.SetValue("HistoryFrom", "4C6D8A00");
    Settings.SetValue("HistoryTo", "xyz");  // malformed: the designed date (reset) stays
    Settings.SetValue("HistoryDescending", "1");
    Settings.SetValue("HistorySortBy", "4");
    Settings.SetValue("HistoryMetal", "2");
    Settings.SetValue("HistoryBatch", "48210001");
    Settings.SetValue("HistoryAccount", "2345678");
    Settings.SetValue("HistoryPaymentID", "INV-17");
    Settings.SetValue("HistoryPaymentsMade", "1");
    Settings.SetValue("HistoryFees", "1");
    CreateWindows();
    EXPECT_EQ(F().DateTimePickerFrom->dateTime().toSecsSinceEpoch(), 0x4C6D8A00);
    // The unparsable "xyz" leaves the picker at the reset value, which is today's date.
    EXPECT_EQ(F().DateTimePickerTo->date(), QDate::currentDate());
    EXPECT_TRUE(F().CheckBoxDescending->isChecked());
    EXPECT_EQ(F().ComboBoxSort->currentIndex(), 4);
    // Eight sort choices. The metal box has five entries, and its first entry has empty text.
    EXPECT_EQ(F().ComboBoxSort->count(), 8);
    EXPECT_EQ(F().ComboBoxMetal->currentIndex(), 2);
    EXPECT_EQ(F().ComboBoxMetal->count(), 5);
    EXPECT_EQ(F().ComboBoxMetal->itemText(0), "");
    EXPECT_EQ(F().EditBatch->text(), "48210001");
    EXPECT_EQ(F().EditAccount->text(), "2345678");
    EXPECT_EQ(F().EditPayment->text(), "INV-17");
    std::vector<bool> types;
    // Only items 0 and 6, the two type keys set to "1", load checked. Keys that are not in the
    // settings load unchecked here.
    for (int i = 0; i < 8; ++i) types.push_back(F().CheckListBoxTypes->item(i)->checkState() == Qt::Checked);
    EXPECT_EQ(types, (std::vector<bool>{true, false, false, false, false, false, true, false}));
    EXPECT_EQ(F().CheckListBoxTypes->item(1)->text(), "Payments recieved");

    // Edited and closed: the settings list holds the fields.
    F().DateTimePickerTo->setDateTime(QDateTime(QDate(2010, 8, 20), QTime(0, 0), Qt::UTC));
    // These edits change the To date, clear the metal and batch, and check type item 7. The close
    // that follows writes every field back.
    F().ComboBoxMetal->setCurrentIndex(0);
    F().EditBatch->clear();
    F().CheckListBoxTypes->item(7)->setCheckState(Qt::Checked);
    F().close();
    EXPECT_EQ(Settings.Values("HistoryFrom"), "4C6D8A00");
    EXPECT_EQ(Settings.Values("HistoryTo"), "4C6DC580");
    EXPECT_EQ(Settings.Values("HistoryDescending"), "1");
    EXPECT_EQ(Settings.Values("HistorySortBy"), "4");
    EXPECT_EQ(Settings.Values("HistoryMetal"), "0");
    EXPECT_EQ(Settings.Values("HistoryBatch"), "");
    // Checking item 7 is stored under HistoryIncentives. HistoryBailments was never set or
    // checked, so it is saved as "0".
    EXPECT_EQ(Settings.Values("HistoryIncentives"), "1");
    EXPECT_EQ(Settings.Values("HistoryBailments"), "0");

    // The query of the fields.
    const THistoryQuery q = F().Query();
    EXPECT_EQ(q.MetalIndex, 0);
    EXPECT_EQ(q.SortIndex, 4);
    EXPECT_TRUE(q.Descending);
    EXPECT_EQ(q.Account, "2345678");
    // ToDate is a floating date value, so it is compared with EncodeDate's result rather than with
    // a QDate.
    EXPECT_DOUBLE_EQ(q.ToDate, platform::EncodeDate(2010, 8, 20));
}

// Each case first sets non-default fields so that the reset visibly clears them. Reset keeps the
// time of day and steps back one month, clamping to the month's last day: March 31 gives February
// 28 in 2026, February 29 in the leap year 2024, and January 15 gives December 15 of the year
// before.
TEST_F(HistoryWindow, ResetStepsBackOneMonthKeepingTheDayWhereItExists) {
    CreateWindows();
    struct {
        QDate Now, From;
    } cases[] = {{QDate(2026, 3, 31), QDate(2026, 2, 28)},
                 {QDate(2024, 3, 31), QDate(2024, 2, 29)},
                 {QDate(2026, 1, 15), QDate(2025, 12, 15)}};
    for (const auto& c : cases) {
        F().EditBatch->setText("1");
        F().ComboBoxSort->setCurrentIndex(5);
        F().ComboBoxMetal->setCurrentIndex(3);
        F().CheckBoxDescending->setChecked(true);
        F().CheckListBoxTypes->item(2)->setCheckState(Qt::Unchecked);
        F().ResetFields(QDateTime(c.Now, QTime(13, 45)));
        EXPECT_EQ(F().DateTimePickerFrom->date(), c.From) << c.Now.toString().toStdString();
        EXPECT_EQ(F().DateTimePickerFrom->time(), QTime(13, 45));
        EXPECT_EQ(F().DateTimePickerTo->date(), c.Now);
        EXPECT_EQ(F().EditBatch->text(), "");
        EXPECT_EQ(F().ComboBoxSort->currentIndex(), 0);
        EXPECT_EQ(F().ComboBoxMetal->currentIndex(), 0);
        EXPECT_FALSE(F().CheckBoxDescending->isChecked());
        EXPECT_EQ(F().CheckListBoxTypes->item(2)->checkState(), Qt::Checked);
    }
}

// With "GMT + 3:00", NewYearsEve at 23:59 UTC shows as 02:59 on January 1.
TEST_F(HistoryWindow, ListShowsTheRowsInTheZoneAndSortsAscendingByTheClickedColumn) {
    Settings.SetValue("TimeZone", "GMT + 3:00");
    CreateWindows();
    OnlineHistory = Fixture();
    ShowHistory(*F().ListViewOnline, OnlineHistory);
    THistoryListView& list = *F().ListViewOnline;
    ASSERT_EQ(list.Model->rowCount(), 4);
    EXPECT_EQ(list.Model->Cell(0, 0), "2006.01.01 02:59");
    // Amounts in USD show two decimals ("93.00"). The OZ amount 0.0015 and the weight 10.5 show
    // six decimals.
    EXPECT_EQ(list.Model->Cell(0, 7), "93.00");
    EXPECT_EQ(list.Model->Cell(1, 7), "0.001500");
    EXPECT_EQ(list.Model->Cell(0, 4), "10.500000");
    EXPECT_EQ(list.Model->headerData(4, Qt::Horizontal, Qt::DisplayRole).toString(), "Weight");
    // The weight column is right aligned.
    EXPECT_EQ(list.Model->data(list.Model->index(0, 4), Qt::TextAlignmentRole).toInt() & Qt::AlignRight,
              Qt::AlignRight);

    struct {
        int Column;
        QStringList Expected;  // that column's cells after the click
    } cases[] = {
        {0, {"2006.01.01 01:59", "2006.01.01 02:58", "2006.01.01 02:59", "2006.01.01 03:00"}},
        // Two types that differ only in case are equal: they keep their order.
        {1, {"fee", "Fee", "Receive", "Spend"}},
        // Batch is text.
        {2, {"1000", "29", "300", "4"}},
        {4, {"0.001000", "2.000000", "9.250000", "10.500000"}},
        {7, {"0.001000", "0.001500", "93.00", "735.00"}},
        {9, {"12.00", "650.50", "651.00", "900.00"}},
        {10, {"", "Invoice 17", "lunch", "storage"}},
    };
    // Shown and sized so that the header sections have real positions for the mouse clicks.
    F().resize(900, 500);
    F().show();
    QApplication::processEvents();
    auto* header = list.header();
    for (const auto& c : cases) {
        // Brings the column into view so that sectionViewportPosition falls inside the visible
        // header.
        list.scrollTo(list.Model->index(0, c.Column));
        QApplication::processEvents();
        // The list's order before each click is the previous case's: clicking
        // again sorts ascending again.
        for (int click = 0; click < 2; ++click) {
            // Apart in time, so that two clicks are never a double click.
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(c.Column) + 5, header->height() / 2), 300);
            EXPECT_EQ(Column(list, c.Column), c.Expected) << "column " << c.Column << " click " << click;
            EXPECT_EQ(F().SortColumn, c.Column);
        }
    }
    // Rows carry their records: the cells and the selection follow the sort.
    list.setCurrentIndex(list.Model->index(static_cast<int>(Column(list, 1).indexOf("Spend")), 0));
    ASSERT_EQ(list.Model->Cell(list.SelectedRow(), 1), "Spend");
    // By weight the order is Fee 0.001, Receive 2, fee 9.25, Spend 10.5, so the selection moves
    // with the record to row 3.
    F().ListViewColumnClick(&list, 4);
    EXPECT_EQ(Column(list, 1), (QStringList{"Fee", "Receive", "fee", "Spend"}));
    EXPECT_EQ(list.SelectedRow(), 3);
    // By type the order is Fee, fee, Receive, Spend. The stable sort keeps Fee before fee, as the
    // weight order had them, and Spend stays at row 3.
    F().ListViewColumnClick(&list, 1);
    EXPECT_EQ(list.Model->Cell(list.SelectedRow(), 1), "Spend");
    EXPECT_EQ(list.SelectedRow(), 3);
    // By time the order is Receive 22:59, fee 23:58, Spend 23:59, Fee 00:00 UTC, so the selected
    // Spend record lands at row 2.
    F().ListViewColumnClick(&list, 0);
    EXPECT_EQ(list.Model->Cell(list.SelectedRow(), 1), "Spend");
    EXPECT_EQ(list.SelectedRow(), 2);
}

// Matching ignores case and runs over the texts as shown. With no zone set, "2005.12.31" matches
// every row except the one at 00:00 on January 1.
TEST_F(HistoryWindow, HighlightMarksRowsHoldingTheTextInAnyColumn) {
    CreateWindows();
    OnlineHistory = Fixture();
    ShowHistory(*F().ListViewOnline, OnlineHistory);
    const THistoryListModel& m = *F().ListViewOnline->Model;
    auto red = [&] {
        std::vector<bool> v;
        for (int r = 0; r < m.rowCount(); ++r) {
            v.push_back(m.Highlighted(r));
            // Column 3 is drawn pure red exactly when the model reports the row as highlighted.
            EXPECT_EQ(m.data(m.index(r, 3), Qt::ForegroundRole).value<QColor>() == QColor(255, 0, 0), v.back());
        }
        return v;
    };
    EXPECT_EQ(red(), (std::vector<bool>{false, false, false, false}));
    F().EditFilterOnline->setText("STORAGE");  // in the memo, in small letters
    EXPECT_EQ(red(), (std::vector<bool>{false, true, false, false}));
    F().EditFilterOnline->setText("2005.12.31");  // in the first column
    EXPECT_EQ(red(), (std::vector<bool>{true, true, false, true}));
    F().EditFilterOnline->setText("mart");
    EXPECT_EQ(red(), (std::vector<bool>{false, false, false, true}));
    F().EditFilterOnline->clear();
    EXPECT_EQ(red(), (std::vector<bool>{false, false, false, false}));
    // The cache list has its own edit.
    F().EditFilterCache->setText("lunch");
    EXPECT_FALSE(m.Highlighted(0));
}

TEST_F(HistoryWindow, DoubleClickShowsTheSelectedRecordOnly) {
    Settings.SetValue("TimeZone", "GMT + 3:00");
    CreateWindows();
    int shown = 0;
    // Replaces the modal loop so that the record dialog never blocks. It counts the showings and
    // accepts at once.
    FormHistoryItem->OnShowModal = [&] {
        ++shown;
        return int(QDialog::Accepted);
    };
    OnlineHistory = Fixture();
    ShowHistory(*F().ListViewOnline, OnlineHistory);
    THistoryListView& list = *F().ListViewOnline;
    // With no current row, a double click shows nothing.
    F().ListViewDblClick(&list);
    EXPECT_EQ(shown, 0) << "no row selected";

    F().show();
    QApplication::processEvents();
    list.setCurrentIndex(list.Model->index(1, 0));
    const QRect cell = list.visualRect(list.Model->index(1, 2));
    // A single click comes first, then a double click 10 ms later; the 300 ms delay keeps the
    // first click apart from the pair.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, cell.center(), 300);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, cell.center(), 10);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(FormHistoryItem->windowTitle(), "Record");
    const QStringList lines = FormHistoryItem->RichEditItem->toPlainText().split('\n');
    // The record is fifteen "label, tab, value" lines. Row 1 is the fee at 23:58 UTC, shown as
    // 02:58 in GMT + 3, and the last field is empty.
    ASSERT_EQ(lines.size(), 15);
    EXPECT_EQ(lines[0], "Time:\t2006.01.01 02:58");
    EXPECT_EQ(lines[1], "Type:\tfee");
    EXPECT_EQ(lines[4], "Weight:\t9.250000");
    EXPECT_EQ(lines[7], "Entered Amount:\t0.001500");
    EXPECT_EQ(lines[9], "Rate:\t12.00");
    EXPECT_EQ(lines[14], "Merchant Ref Number:\t");
    // The tab stop is wide enough to align the values after the longest labels.
    EXPECT_GT(FormHistoryItem->RichEditItem->tabStopDistance(), 100);

    // Selecting row 0 and double clicking again refills the same dialog with the Spend record.
    list.setCurrentIndex(list.Model->index(0, 0));
    F().ListViewDblClick(&list);
    EXPECT_EQ(FormHistoryItem->RichEditItem->toPlainText().split('\n')[7], "Entered Amount:\t93.00");
}

TEST_F(HistoryWindow, ExportWritesTheListInItsOrderAndNothingWhenTheHistoryIsEmpty) {
    CreateWindows();
    int asked = 0;
    QString target = QString::fromStdString((Dir / "out.csv").string());
    // The dialog hook returns whatever path target holds at the moment of the click, so an empty
    // target stands for a cancelled dialog.
    F().OnSaveDialog = [&] {
        ++asked;
        return target;
    };
    // Both lists are empty, so neither button opens a dialog or writes a file.
    F().ButtonExportOnline->click();
    F().ButtonExportCache->click();
    EXPECT_EQ(asked, 0) << "an empty history opens no dialog";
    EXPECT_FALSE(fs::exists(Dir / "out.csv"));

    OnlineHistory = Fixture();
    ShowHistory(*F().ListViewOnline, OnlineHistory);
    // Sorts by time before exporting; the file follows the list's order, not the history's.
    F().ListViewColumnClick(F().ListViewOnline, 0);
    F().ButtonExportOnline->click();
    EXPECT_EQ(asked, 1);
    const std::string text = FileText(Dir / "out.csv");
    // FromAnsi decodes the Windows-1252 bytes before the split on CR LF.
    const QStringList lines = FromAnsi(text).split("\r\n");
    ASSERT_EQ(lines.size(), 6);  // header, four rows, the empty rest after the last CR LF
    EXPECT_TRUE(lines[0].startsWith("TIME\tTRANS_TYPE\tBATCH\t"));
    QStringList firstFields;
    for (int i = 1; i <= 4; ++i) firstFields << lines[i].section('\t', 0, 1);
    // The export shows NewYearsEve as 23:59:00 with seconds; the display zone was never set in
    // this test.
    EXPECT_EQ(firstFields, (QStringList{"2005.12.31 22:59:00\tReceive", "2005.12.31 23:58:00\tfee",
                                        "2005.12.31 23:59:00\tSpend", "2006.01.01 00:00:00\tFee"}));
    // Each record line has sixteen tab-separated fields.
    EXPECT_EQ(lines[1].split('\t').size(), 16);

    // A cancelled dialog writes nothing; a file that cannot be written is
    // reported.
    target.clear();
    F().ButtonExportOnline->click();
    target = QString::fromStdString((Dir / "missing" / "out.csv").string());
    F().ButtonExportOnline->click();
    // Exactly one matching log line shows that the cancelled export logged nothing and the
    // unwritable path under the missing directory logged once.
    EXPECT_TRUE(LogLines().filter("Could not write the history to").size() == 1) << LogLines().join('\n').toStdString();
}

TEST_F(HistoryWindow, CacheTreeFiltersTheCacheWithPartlyCheckedGroups) {
    // CacheEnabled shows the tabs, and CacheAutoCheck makes the first rebuild check every value.
    // Page 1 is the cache tab.
    Settings.SetValue("CacheEnabled", "1");
    Settings.SetValue("CacheAutoCheck", "1");
    CreateWindows();
    F().show();
    F().PageControl->setCurrentIndex(1);
    CacheHistory = Fixture();
    F().TimerRebuilder->start();
    // Waits until the rebuild timer is no longer active before reading the tree.
    ASSERT_TRUE(apptest::PumpUntil([&] { return !F().TimerRebuilder->isActive(); }));
    ASSERT_EQ(F().StateTreeView->topLevelItem(0)->text(0), "All");
    EXPECT_EQ(Group(0)->text(0), "Types");
    ASSERT_EQ(Group(0)->childCount(), 3) << "fee and Fee are one value";
    EXPECT_EQ(Group(0)->child(0)->text(0), "fee");
    EXPECT_EQ(Group(2)->childCount(), 3);
    EXPECT_NE(Value(2, "2345678 (Jane Roe)"), nullptr);
    EXPECT_EQ(State(F().StateTreeView->topLevelItem(0)), FilterChecked);
    // The tree shows the program's own check pictures, not the style's
    // check boxes.
    for (int s : {FilterUnchecked, FilterChecked, FilterPartly}) {
        const QImage own = PicturePixmap("check-" + std::to_string(s)).toImage();
        ASSERT_FALSE(own.isNull()) << s;
        EXPECT_EQ(F().StateTreeView->StateImage(s).toImage().convertToFormat(own.format()), own) << s;
    }
    F().StateTreeView->clearSelection();
    F().StateTreeView->setCurrentItem(nullptr);
    QApplication::processEvents();
    // Grabs the painted viewport and crops the icon rectangle, scaled by the device pixel ratio.
    // It compares that area with the checked picture drawn over the Base palette colour, because
    // the picture has transparent pixels.
    const QImage shot = F().StateTreeView->viewport()->grab().toImage();
    const QImage checked = PicturePixmap("check-2").toImage().convertToFormat(QImage::Format_ARGB32);
    const QRect at = F().StateTreeView->StateIconRect(Group(0));
    ASSERT_EQ(at.size(), checked.size());
    EXPECT_EQ(shot.copy(QRect(at.topLeft() * shot.devicePixelRatio(), at.size())).convertToFormat(QImage::Format_RGB32),
              [&] {
                  QImage on(checked.size(), QImage::Format_RGB32);
                  on.fill(F().StateTreeView->viewport()->palette().color(QPalette::Base));
                  QPainter(&on).drawImage(0, 0, checked);
                  return on;
              }());
    // No CheckStateRole data is set, so the style draws no check box of its own beside the
    // picture.
    EXPECT_FALSE(Group(0)->data(0, Qt::CheckStateRole).isValid());

    // Disabling Retrieve stands for a running request. Show only filters the cache already held
    // and must leave the button disabled.
    F().ButtonRetrieve->setEnabled(false);  // a request is running
    F().ButtonShow->click();
    EXPECT_EQ(F().ListViewCache->Model->rowCount(), 4);
    EXPECT_FALSE(F().ButtonRetrieve->isEnabled()) << "Show must not allow a second request";

    // One type unchecked: its group and the root are partly checked, and its
    // rows leave the list.
    ClickState(Value(0, "Spend"));
    EXPECT_EQ(State(Value(0, "Spend")), FilterUnchecked);
    EXPECT_EQ(State(Group(0)), FilterPartly);
    EXPECT_EQ(State(F().StateTreeView->topLevelItem(0)), FilterPartly);
    F().ButtonShow->click();
    EXPECT_EQ(Column(*F().ListViewCache, 1), (QStringList{"fee", "Fee", "Receive"}));

    // A whole group unchecked by its own box: nothing passes.
    ClickState(Group(1));
    EXPECT_EQ(State(Value(1, "Gold")), FilterUnchecked);
    F().ButtonShow->click();
    EXPECT_EQ(F().ListViewCache->Model->rowCount(), 0);
    ClickState(Group(1));
    EXPECT_EQ(State(Group(1)), FilterChecked);

    // A new answer: checks set by the user survive for values that stay; a
    // new value comes unchecked without auto-check and its rows stay out.
    Settings.SetValue("CacheAutoCheck", "0");
    CacheHistory.push_back(Row(NewYearsEve + 120, "Incentive", "5", "Palladium", 1, "", "", 1, "OZ", 300));
    F().TimerRebuilderTimer();
    ASSERT_NE(Value(0, "Incentive"), nullptr);
    EXPECT_EQ(State(Value(0, "Incentive")), FilterUnchecked);
    EXPECT_EQ(State(Value(0, "Spend")), FilterUnchecked);
    EXPECT_EQ(State(Value(1, "Palladium")), FilterUnchecked);
    EXPECT_EQ(State(Group(1)), FilterPartly);
    F().ButtonShow->click();
    EXPECT_EQ(Column(*F().ListViewCache, 1), (QStringList{"fee", "Fee", "Receive"}));
    // Both new values must be checked, because the Incentive record has to pass the type group and
    // the metal group.
    ClickState(Value(0, "Incentive"));
    ClickState(Value(1, "Palladium"));
    F().ButtonShow->click();
    EXPECT_EQ(Column(*F().ListViewCache, 1), (QStringList{"fee", "Fee", "Receive", "Incentive"}));

    // Values that left the cache leave the tree.
    CacheHistory.resize(1);
    F().TimerRebuilderTimer();
    EXPECT_EQ(Group(0)->childCount(), 1);
    EXPECT_EQ(Group(0)->child(0)->text(0), "Spend");
    EXPECT_EQ(State(Group(0)), FilterUnchecked);
}

// The tabs follow CacheEnabled. Hiding them returns the page control to the online page even when
// the cache page was current.
TEST_F(HistoryWindow, TabsFollowTheCacheSetting) {
    CreateWindows();
    EXPECT_FALSE(F().HistoryTabsShown());
    EXPECT_EQ(F().PageControl->currentIndex(), 0);
    // The options dialog applies a change at once.
    FormOptions->OnShowModal = [] {
        FormOptions->CheckBoxCache->setChecked(true);
        return int(QDialog::Accepted);
    };
    FormOptions->Execute();
    EXPECT_TRUE(F().HistoryTabsShown());
    F().PageControl->setCurrentIndex(1);
    FormOptions->OnShowModal = [] {
        FormOptions->CheckBoxCache->setChecked(false);
        return int(QDialog::Accepted);
    };
    FormOptions->Execute();
    EXPECT_FALSE(F().HistoryTabsShown());
    EXPECT_EQ(F().PageControl->currentIndex(), 0);
}

TEST_F(HistoryWindow, HistoryCommandOpensTheWindowOnlyWhenLoggedIn) {
    CreateWindows();
    EXPECT_FALSE(Main->History1->isEnabled());
    // Called directly while no account is set, the handler leaves the window hidden.
    Main->History1Click();
    EXPECT_FALSE(F().isVisible());
    CurrentAccount.Number = "1234567";
    // With an account number set, enabling the account menus turns on both history commands.
    Main->EnableAccountMenus(true);
    EXPECT_TRUE(Main->History1->isEnabled());
    EXPECT_TRUE(Main->History2->isEnabled());
    Main->History1->trigger();
    EXPECT_TRUE(F().isVisible());
    EXPECT_EQ(F().windowTitle(), "History");
    // In normal mode the window is top-level, with no sub-window.
    EXPECT_EQ(F().SubWindow, nullptr);
    // The query fields go into the settings at exit.
    F().EditBatch->setText("77");
    // Closing the main window saves the query fields.
    Main->FormClose();
    EXPECT_EQ(Settings.Values("HistoryBatch"), "77");
}

TEST_F(HistoryWindow, SingleWindowModeMakesItAMaximizedChildWithoutCaption) {
    // Single-window mode needs both the setting and SingleWindowAtStart; TearDown resets the
    // latter.
    Settings.SetValue("SingleWindow", "1");
    SingleWindowAtStart = true;
    CreateWindows();
    ASSERT_NE(F().SubWindow, nullptr);
    EXPECT_EQ(F().SubWindow->mdiArea(), Main->MdiArea);
    EXPECT_TRUE(F().SubWindow->isMaximized());
    EXPECT_EQ(F().windowTitle(), "");
    // In this mode the History1 command is hidden.
    EXPECT_FALSE(Main->History1->isVisible());
}

// Weight compares as a number: 9.25 < 10.5, although the text "10.5" sorts before "9.25". Time
// compares signed, so -5 < 3. Type and name ignore case, including the Windows-1252 letters É and
// é. Columns 15 and -1 give 0 for these two records.
TEST(HistoryRowOrder, ComparesValuesNotTexts) {
    THistoryItem a, b;
    a.WEIGHT = 9.25L;
    b.WEIGHT = 10.5L;
    a.TRANS_TYPE = "FEE";
    b.TRANS_TYPE = "fee";
    a.Time = -5;
    b.Time = 3;
    a.TO_FROM_NAME = "\xC9mile";  // É, lower case é
    b.TO_FROM_NAME = "\xE9mile";
    EXPECT_LT(CompareHistoryRows(a, b, 4), 0);
    EXPECT_GT(CompareHistoryRows(b, a, 4), 0);
    EXPECT_EQ(CompareHistoryRows(a, b, 1), 0);
    EXPECT_LT(CompareHistoryRows(a, b, 0), 0);
    EXPECT_EQ(CompareHistoryRows(a, b, 6), 0);
    EXPECT_EQ(CompareHistoryRows(a, b, 15), 0);
    EXPECT_EQ(CompareHistoryRows(a, b, -1), 0);
}

}  // namespace
