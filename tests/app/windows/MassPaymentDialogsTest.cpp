// The dialogs that the mass-payment window opens, shown for real (their own
// modal loops) while the test acts from inside them: the line editor
// belongs to the mass-payment window, and "Open list" gives the keys back
// to it when it closes.
#include <QCompleter>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <fstream>

#include "app/windows/UnitMassEdit.h"
#include "app/windows/UnitMassPayment.h"
#include "tests/app/windows/WindowsFixture.h"

using namespace app;

namespace {

class MassPaymentDialogs : public apptest::WindowsTest {
protected:
    TFormMassPayment* Form = nullptr;
    TFormMassEdit* Edit = nullptr;

    void SetUp() override {
        WindowsTest::SetUp();
        CurrentAccount.Number = "1234567";
        CreateWindows();
        Form = FormMassPayment;
        Edit = FormMassEdit;
        Form->FormShow();
        Form->show();
        Form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form));
    }
    // Runs inside the modal loop that the command opens, once its window is
    // up and has the keys.
    static void WhenShown(QWidget* dialog, std::function<void()> act) {
        auto* timer = new QTimer(dialog);
        QObject::connect(timer, &QTimer::timeout, dialog, [dialog, timer, act] {
            if (!dialog->isVisible() || QApplication::activeWindow() != dialog) return;
            timer->deleteLater();
            timer->stop();
            act();
        });
        timer->start(5);
    }
};

}  // namespace

// "Add new" and "Modify" show the editor above the mass-payment window,
// which stays on top of the others: the editor is that window's modal
// dialog (its transient child, on top as it is), and the mass-payment
// window takes no key until the editor closes.
TEST_F(MassPaymentDialogs, LineEditorStandsAboveTheMassPaymentWindowAndBlocksIt) {
    TMassRow row;
    row.Recipient = "2345678";
    Form->SetRows({row});
    struct {
        QAction* Command;
        bool Select;
    } const cases[] = {{Form->Addnew1, false}, {Form->Modify1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Command->objectName().toStdString());
        Form->ListViewPayment->clearSelection();
        if (c.Select) Form->ListViewPayment->topLevelItem(0)->setSelected(true);
        bool seen = false;
        WhenShown(Edit, [&] {
            seen = true;
            EXPECT_EQ(Edit->parentWidget(), Form);
            ASSERT_NE(Edit->windowHandle(), nullptr);
            EXPECT_EQ(Edit->windowHandle()->transientParent(), Form->windowHandle());
            EXPECT_EQ(Edit->windowModality(), Qt::WindowModal);
            EXPECT_TRUE(Edit->windowFlags() & Qt::WindowStaysOnTopHint);
            EXPECT_EQ(QApplication::activeModalWidget(), Edit);
            // Keys typed to the mass-payment window go nowhere.
            QTest::keyClick(Form->windowHandle(), Qt::Key_Delete);
            EXPECT_EQ(Form->Rows().size(), 1u);
            Edit->reject();
        });
        c.Command->trigger();
        EXPECT_TRUE(seen);
        EXPECT_FALSE(Edit->isVisible());
    }
    // Between showings the editor keeps no tie to the window.
    QTest::keyClick(Form->windowHandle(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(Form->SelectedRows().size(), 1u);
}

// A path typed into "Open list" and taken with Return, while the file-name
// completion list is open: the list is read, no pop-up stays open, and the
// next keys reach the mass-payment window (Ctrl+A selects every row).
TEST_F(MassPaymentDialogs, KeysReachTheWindowAfterOpenListTakesATypedPath) {
    const std::string path = (Dir / "payments.csv").string();
    std::ofstream(path, std::ios::binary) << "2345678\t1\tUSD\tGold\r\n3456789\t2\tEUR\tSilver\r\n";
    std::ofstream((Dir / "payments-old.csv").string(), std::ios::binary) << "";
    QFileDialog* dialog = Form->OpenDialog;
    bool popupSeen = false;
    WhenShown(dialog, [&] {
        QWindow* window = dialog->windowHandle();
        for (const QChar ch : QString::fromStdString(path)) {
            QTest::keyClick(window, ch.toLatin1());
            QApplication::processEvents();
        }
        // The completion list comes up once its folder is read.
        popupSeen = apptest::PumpUntil([] { return QApplication::activePopupWidget() != nullptr; }, 3000);
        QTest::keyClick(window, Qt::Key_Return);
    });
    Form->Open1->trigger();
    ASSERT_EQ(Form->Rows().size(), 2u);
    EXPECT_TRUE(popupSeen) << "the completion list was not open: nothing to see";
    apptest::PumpUntil([] { return QApplication::activePopupWidget() == nullptr; }, 1000);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    QTest::keyClick(Form->windowHandle(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(Form->SelectedRows().size(), 2u);
}
