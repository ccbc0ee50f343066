// The history window against the stand-in service: retrieves with each of
// the query's filters, sorting by every column, a record opened, the cache
// filtered through the tree and an export read back. Saves pictures of the
// history and record windows with the service's rows.
#include <QDir>
#include <QHeaderView>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <fstream>

#include "app/core/BalanceRates.h"
#include "app/core/Constants.h"
#include "app/core/HistoryFunctions.h"
#include "app/core/HistoryRequests.h"
#include "app/core/ServiceConnect.h"
#include "app/core/ServiceReach.h"
#include "app/core/Text1252.h"
#include "app/windows/UnitHistory.h"
#include "app/windows/UnitHistoryItem.h"
#include "tests/app/windows/StandinProcess.h"
#include "tests/app/windows/WindowsFixture.h"

using namespace app;

namespace {

class HistoryEndToEnd : public apptest::WindowsTest {
protected:
    std::unique_ptr<apptest::TStandinProcess> Service;

    void SetUp() override {
        apptest::WindowsTest::SetUp();
        if (!NewHTTPClient()) GTEST_SKIP() << "the socket library's HTTP client is not built in";
        Service = std::make_unique<apptest::TStandinProcess>(std::vector<std::string>{});
        ASSERT_TRUE(Service->Running()) << Service->Error();
        apptest::RouteServiceTo(*Service);
        InstallHistoryRequestKinds();
        OnlineHistory.clear();
        CacheHistory.clear();
        Settings.SetValue("CacheEnabled", "1");
        Settings.SetValue("CacheAppend", "1");
        Settings.SetValue("CacheAutoCheck", "1");
        CreateWindows();
    }
    void TearDown() override {
        apptest::WindowsTest::TearDown();
        SetRequestKind(KindHistory, TRequestKind{});
        SetRequestKind(KindNotification, TRequestKind{});
        SetHistoryView(THistoryView{});
        OnlineHistory.clear();
        CacheHistory.clear();
        apptest::ResetServiceRoute();
        Service.reset();
    }
    bool WaitIdle(int ms = 15000) {
        return apptest::PumpUntil([] { return RunningRequests() == 0 && BusyCount.load() == 0; }, ms);
    }
    TFormHistory& F() const { return *FormHistory; }
    // Resets the query to every type over the last 90 days, lets edit change
    // it, and retrieves; returns the list's rows.
    template <class Edit>
    const THistory& Retrieve(Edit edit) {
        F().ButtonResetClick();
        F().DateTimePickerFrom->setDateTime(F().DateTimePickerTo->dateTime().addDays(-90));
        edit();
        F().ButtonRetrieve->click();
        EXPECT_FALSE(F().ButtonRetrieve->isEnabled()) << "disabled until the answer is shown";
        EXPECT_TRUE(WaitIdle());
        EXPECT_TRUE(apptest::PumpUntil([&] { return F().ButtonRetrieve->isEnabled(); }));
        return F().ListViewOnline->Model->Rows();
    }
    std::string LastQuery() const {
        const std::string log = Service->RequestLog();
        const size_t at = log.rfind("/acct/historycsv.asp?");
        if (at == std::string::npos) return {};
        return log.substr(at, log.find('\n', at) - at);
    }
    static void SaveGrab(QWidget* w, const char* name) {
        const QString dir = QString(MARAVEL_BINARY_DIR) + "/screenshots";
        QDir().mkpath(dir);
        EXPECT_TRUE(w->grab().save(dir + "/" + name));
    }
    static QStringList Column(const THistoryListView& list, int column) {
        QStringList out;
        for (int r = 0; r < list.Model->rowCount(); ++r) out << list.Model->Cell(r, column);
        return out;
    }
    QTreeWidgetItem* Group(int g) const { return F().StateTreeView->topLevelItem(0)->child(g); }
    void ClickState(QTreeWidgetItem* node) {
        auto* tree = F().StateTreeView;
        tree->scrollToItem(node);
        QApplication::processEvents();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->StateIconRect(node).center(), 300);
    }
};

}  // namespace

TEST_F(HistoryEndToEnd, RetrieveWithEachFilterSortOpenFilterTheCacheAndExport) {
    BeginLogin("1234567", platform::TSecureBytes(std::string("gold and silver")));
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(CurrentAccount.Number, "1234567");
    Main->History1->trigger();
    ASSERT_TRUE(F().isVisible());
    F().resize(1000, 620);
    EXPECT_TRUE(F().HistoryTabsShown());

    // Every type, no filter: the whole history of the account.
    const THistory all = Retrieve([] {});
    ASSERT_GE(all.size(), 8u);
    EXPECT_NE(LastQuery().find("&paymentsmade=1&paymentsreceived=1&inexchanges=1&outexchanges=1&bailments=1"
                               "&redemptions=1&fees=1&incentives=1&oldsort=tstamp"),
              std::string::npos)
        << LastQuery();
    EXPECT_EQ(LastQuery().find("metalfilter"), std::string::npos);

    struct TCase {
        const char* Name;
        std::function<void()> Edit;
        const char* Sent;                                 // part of the query
        std::function<bool(const THistoryItem&)> Holds;  // of every row
    };
    const std::vector<TCase> cases = {
        {"fees only",
         [this] {
             for (int i = 0; i < 8; ++i) F().CheckListBoxTypes->item(i)->setCheckState(i == 6 ? Qt::Checked : Qt::Unchecked);
         },
         "&fees=1&oldsort", [](const THistoryItem& r) { return r.TRANS_TYPE == "Fee"; }},
        {"batch", [&] { F().EditBatch->setText(QString::fromStdString(all[0].BATCH)); }, "&batchfilter=",
         [&](const THistoryItem& r) { return r.BATCH == all[0].BATCH; }},
        {"counterparty", [this] { F().EditAccount->setText("2345678"); }, "&counterfilter=2345678",
         [](const THistoryItem& r) { return r.TO_FROM_NUMBER == "2345678"; }},
        {"payment id", [this] { F().EditPayment->setText("INV-17"); }, "&paymentidfilter=INV-17",
         [](const THistoryItem& r) { return r.TRANS_TYPE == "Receive" && r.MEMO == "Invoice 17, thanks"; }},
        {"metal", [this] { F().ComboBoxMetal->setCurrentIndex(2); }, "&metalfilter=2",
         [](const THistoryItem& r) { return r.E_METAL == "Silver"; }},
    };
    for (const TCase& c : cases) {
        const THistory rows = Retrieve(c.Edit);
        EXPECT_FALSE(rows.empty()) << c.Name;
        EXPECT_LT(rows.size(), all.size()) << c.Name;
        EXPECT_NE(LastQuery().find(c.Sent), std::string::npos) << c.Name << ": " << LastQuery();
        for (const THistoryItem& r : rows) EXPECT_TRUE(c.Holds(r)) << c.Name << ": " << r.TRANS_TYPE << " " << r.BATCH;
    }
    // The service's own order: heaviest first.
    {
        const THistory rows = Retrieve([this] {
            F().CheckBoxDescending->setChecked(true);
            F().ComboBoxSort->setCurrentIndex(4);
        });
        EXPECT_NE(LastQuery().find("&desc=1&oldsort=weight"), std::string::npos) << LastQuery();
        ASSERT_EQ(rows.size(), all.size());
        for (size_t i = 1; i < rows.size(); ++i) EXPECT_GE(rows[i - 1].WEIGHT, rows[i].WEIGHT);
    }

    // Sorting by every column, ascending, checked on the cells as shown.
    Retrieve([] {});
    THistoryListView& list = *F().ListViewOnline;
    QApplication::processEvents();
    for (int column = 0; column < 15; ++column) {
        list.scrollTo(list.Model->index(0, column));
        QApplication::processEvents();
        QTest::mouseClick(list.header()->viewport(), Qt::LeftButton, {},
                          QPoint(list.header()->sectionViewportPosition(column) + 5, list.header()->height() / 2), 300);
        ASSERT_EQ(F().SortColumn, column);
        const QStringList cells = Column(list, column);
        for (int i = 1; i < cells.size(); ++i) {
            if (column == 4 || column == 7 || column == 9)
                EXPECT_LE(cells[i - 1].toDouble(), cells[i].toDouble()) << "column " << column << " row " << i;
            else if (column == 0)
                EXPECT_LE(cells[i - 1], cells[i]) << "row " << i;
            else
                EXPECT_LE(QString::compare(cells[i - 1], cells[i], Qt::CaseInsensitive), 0)
                    << "column " << column << ": " << cells[i - 1].toStdString() << " / " << cells[i].toStdString();
        }
    }
    F().ListViewColumnClick(&list, 0);
    list.horizontalScrollBar()->setValue(0);
    list.scrollToTop();
    QApplication::processEvents();

    // A record, opened by a double click on its row.
    const int memoRow = static_cast<int>(Column(list, 10).indexOf("Invoice 17, thanks"));
    ASSERT_GE(memoRow, 0);
    bool shown = false;
    FormHistoryItem->OnShowModal = [&] {
        shown = true;
        FormHistoryItem->show();
        QApplication::processEvents();
        SaveGrab(FormHistoryItem, "FormHistoryItem.png");
        FormHistoryItem->hide();
        return int(QDialog::Accepted);
    };
    const QRect cell = list.visualRect(list.Model->index(memoRow, 1));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, cell.center(), 300);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, cell.center(), 10);
    ASSERT_TRUE(shown);
    const QStringList lines = FormHistoryItem->RichEditItem->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 15);
    EXPECT_EQ(lines[1], "Type:\tReceive");
    EXPECT_EQ(lines[5], "To/From Number:\t2345678");
    EXPECT_EQ(lines[7], "Entered Amount:\t265.00");
    EXPECT_EQ(lines[10], "Memo:\tInvoice 17, thanks");
    EXPECT_EQ(lines[14], "Merchant Ref Number:\tINV-17");

    F().EditFilterOnline->setText("LUNCH");
    EXPECT_TRUE(list.Model->Highlighted(static_cast<int>(Column(list, 10).indexOf("Lunch, with tip"))));
    QApplication::processEvents();
    SaveGrab(&F(), "FormHistory.png");

    // Export of the list as sorted, read back.
    const std::string file = (Dir / "history.csv").string();
    F().OnSaveDialog = [&] { return QString::fromStdString(file); };
    F().ListViewColumnClick(&list, 4);
    F().ButtonExportOnline->click();
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const QStringList exported = FromAnsi(text).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(exported.size(), list.Model->rowCount() + 1);
    EXPECT_TRUE(exported[0].startsWith("TIME\tTRANS_TYPE\t"));
    for (int r = 0; r < list.Model->rowCount(); ++r) {
        const QStringList f = exported[r + 1].split('\t');
        ASSERT_EQ(f.size(), 16) << exported[r + 1].toStdString();
        EXPECT_EQ(f[0], list.Model->Cell(r, 0) + ":00");
        EXPECT_EQ(f[2], list.Model->Cell(r, 2));
        EXPECT_EQ(f[4], list.Model->Cell(r, 4));
        EXPECT_EQ(f[10], list.Model->Cell(r, 10));
    }

    // The cache collected every answer once; its tree filters it.
    EXPECT_EQ(CacheHistory.size(), all.size());
    ASSERT_TRUE(apptest::PumpUntil([&] { return !F().TimerRebuilder->isActive(); }));
    F().PageControl->setCurrentIndex(1);
    QApplication::processEvents();
    F().ButtonShow->click();
    EXPECT_EQ(F().ListViewCache->Model->rowCount(), static_cast<int>(all.size()));
    QTreeWidgetItem* fee = nullptr;
    for (int i = 0; i < Group(0)->childCount(); ++i)
        if (Group(0)->child(i)->text(0) == "Fee") fee = Group(0)->child(i);
    ASSERT_NE(fee, nullptr);
    ClickState(fee);
    EXPECT_EQ(F().StateTreeView->StateIndex(Group(0)), FilterPartly);
    EXPECT_EQ(F().StateTreeView->StateIndex(F().StateTreeView->topLevelItem(0)), FilterPartly);
    F().ButtonShow->click();
    const QStringList types = Column(*F().ListViewCache, 1);
    EXPECT_FALSE(types.contains("Fee"));
    EXPECT_EQ(types.size() + Column(list, 1).count("Fee"), static_cast<int>(all.size()));
    F().EditFilterCache->setText("metal mart");
    QApplication::processEvents();
    SaveGrab(&F(), "FormHistory-cache.png");
}

// Two accounts in one run, the cache on in append mode: what one account
// retrieved (the online list, the record window, the cache with its filter
// tree and list, both exports) is gone when another account logs in, when
// a login fails and when the user logs out. Cached rows carry no account,
// so a cache that outlived the login would show one account's payments as
// another's. The same account logging in again keeps its cache (it lives
// as long as the program) and starts with an empty online list.
TEST_F(HistoryEndToEnd, AnotherAccountNeverSeesTheFirstAccountsRowsOnlineOrCached) {
    int dialogs = 0;
    std::string file = (Dir / "online.csv").string();
    F().OnSaveDialog = [&] {
        ++dialogs;
        return QString::fromStdString(file);
    };
    auto login = [&](const char* number, const char* pass) {
        BeginLogin(number, platform::TSecureBytes(std::string(pass)));
        ASSERT_TRUE(WaitIdle());
        ASSERT_EQ(CurrentAccount.Number, number);
    };
    auto memos = [&](const THistoryListView& list) { return Column(list, 10).join("|").toStdString(); };
    // The values the filter tree lists, all four groups.
    auto treeValues = [&] {
        QStringList values;
        for (int g = 0; g < 4; ++g)
            for (int i = 0; i < Group(g)->childCount(); ++i) values << Group(g)->child(i)->text(0);
        return values.join("|").toStdString();
    };
    // Retrieves, waits for the tree's rebuild and shows the cache.
    auto retrieveAndShowCache = [&] {
        const THistory rows = Retrieve([] {});
        EXPECT_TRUE(apptest::PumpUntil([&] { return !F().TimerRebuilder->isActive() && !treeValues().empty(); }));
        F().ButtonShowClick();
        return rows;
    };
    auto expectEmpty = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_TRUE(OnlineHistory.empty());
        EXPECT_EQ(F().ListViewOnline->Model->rowCount(), 0);
        EXPECT_TRUE(FormHistoryItem->RichEditItem->toPlainText().isEmpty());
        EXPECT_TRUE(CacheHistory.empty());
        EXPECT_EQ(F().ListViewCache->Model->rowCount(), 0);
        EXPECT_EQ(treeValues(), "");
        // A rebuild that was due finds nothing either.
        apptest::PumpUntil([&] { return false; }, 100);
        EXPECT_EQ(treeValues(), "");
        F().ButtonShowClick();
        EXPECT_EQ(F().ListViewCache->Model->rowCount(), 0);
        F().ButtonExportOnlineClick();
        F().ButtonExportCacheClick();
        EXPECT_EQ(dialogs, 0) << "nothing to export";
    };

    login("2345678", "Jane-2345");
    Main->History1->trigger();
    const THistory jane = retrieveAndShowCache();
    ASSERT_FALSE(jane.empty());
    EXPECT_EQ(memos(*F().ListViewOnline).find("Storage fee"), std::string::npos);
    EXPECT_EQ(CacheHistory.size(), jane.size());
    EXPECT_EQ(F().ListViewCache->Model->rowCount(), static_cast<int>(jane.size()));
    const std::string janeTree = treeValues();
    FormHistoryItem->ShowRecord(jane.front(), 0);
    EXPECT_FALSE(FormHistoryItem->RichEditItem->toPlainText().isEmpty());

    login("1234567", "gold and silver");
    expectEmpty("after logging in as another account");
    const THistory john = retrieveAndShowCache();
    ASSERT_FALSE(john.empty());
    EXPECT_NE(memos(*F().ListViewOnline).find("Storage fee"), std::string::npos);
    // The cache holds this account's rows alone, and the tree its values.
    EXPECT_EQ(CacheHistory.size(), john.size());
    EXPECT_EQ(F().ListViewCache->Model->rowCount(), static_cast<int>(john.size()));
    EXPECT_NE(treeValues(), janeTree);
    for (const THistoryItem& row : CacheHistory)
        EXPECT_TRUE(std::any_of(john.begin(), john.end(), [&](const THistoryItem& j) {
            return j.Time == row.Time && j.BATCH == row.BATCH && j.TRANS_TYPE == row.TRANS_TYPE;
        })) << row.BATCH.View();
    F().ButtonExportCacheClick();
    EXPECT_EQ(dialogs, 1);
    {
        std::ifstream in(file, std::ios::binary);
        const std::string exported((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(exported.find("Storage fee"), std::string::npos);
        // A line per row of this account, and the header.
        EXPECT_EQ(static_cast<size_t>(std::count(exported.begin(), exported.end(), '\n')), john.size() + 1);
    }
    dialogs = 0;

    // The same account logging in again keeps its cache, its list and its
    // tree; only the online list starts afresh.
    const std::string johnTree = treeValues();
    login("1234567", "gold and silver");
    EXPECT_TRUE(OnlineHistory.empty());
    EXPECT_EQ(F().ListViewOnline->Model->rowCount(), 0);
    EXPECT_EQ(CacheHistory.size(), john.size());
    EXPECT_EQ(F().ListViewCache->Model->rowCount(), static_cast<int>(john.size()));
    EXPECT_TRUE(apptest::PumpUntil([&] { return treeValues() == johnTree; }, 1000)) << treeValues();
    F().ButtonExportCacheClick();
    EXPECT_EQ(dialogs, 1) << "the kept cache can be exported";
    dialogs = 0;
    retrieveAndShowCache();
    EXPECT_EQ(CacheHistory.size(), john.size()) << "the rows merged again are not doubled";

    // The same account with a wrong pass phrase: the login fails, the
    // program is logged out and the cache goes.
    BeginLogin("1234567", platform::TSecureBytes(std::string("wrong words")));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(CurrentAccount.Number, "");
    expectEmpty("after a login that failed");

    login("1234567", "gold and silver");
    retrieveAndShowCache();
    EXPECT_EQ(CacheHistory.size(), john.size());
    Main->Logout1Click();
    expectEmpty("after logging out");
}
