// The certificate manager's registered paths and its import and export
// forms: what the registry gives, and how each choice reaches the caller.
#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <fstream>

#include "DialogsTestSupport.h"
#include "platform/Files.h"
#include "platform/Registry.h"
#include "tls/CertMgrDialogs.h"
#include "tls/CxCertMgrUtils.h"
#include "tls/dialogs/ExportDlg.h"
#include "tls/dialogs/ImportDlg.h"
#include "tls/dialogs/PasswordDialogs.h"

namespace dlgtest {
namespace {

// Fixed certificate-shaped text used as the payload whose way through each form is checked. It
// ends without a newline, so the comparisons also show that nothing is added to it.
const char* const Armour = "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----";

// Fixture on DialogsTest. The registry here is kept as folders on disk, so a key can be checked
// with DirectoryExists and its values reached through a `.values` file.
class CertMgr : public DialogsTest {
protected:
    // Opens the CertMgr key through Create and writes each name/path pair in the given order. The
    // later tests depend on that order. An ASSERT in this void helper returns only from the
    // helper, so a failed Create skips the writes but does not stop the calling test.
    void Register(const std::vector<std::pair<std::string, std::string>>& paths) {
        platform::TRegistry r;
        ASSERT_TRUE(tls::TCxCertMgrPaths::Create(r));
        for (const auto& [name, path] : paths) r.WriteString(name, path);
    }
    std::string KeyFolder() const { return FRegistry + "/SOFTWARE/Corvex/CorvexII/CertMgr"; }
};

// Reading before anything is registered clears the caller's vector rather than appending to it.
// The lookup also creates the key as a side effect.
TEST_F(CertMgr, MissingKeyIsCreatedEmptyOnFirstUse) {
    ASSERT_FALSE(platform::DirectoryExists(KeyFolder()));
    std::vector<std::string> lines{"stale=line"};
    tls::TCxCertMgrPaths::GetPaths(lines);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(tls::TCxCertMgrPaths::FindName("/any/path"), "");
    EXPECT_TRUE(platform::DirectoryExists(KeyFolder()));
    platform::TRegistry r;
    ASSERT_TRUE(tls::TCxCertMgrPaths::Create(r));
    // CurrentPath gives the key with backslashes, while KeyFolder builds the same place on disk
    // with forward slashes.
    EXPECT_EQ(r.CurrentPath(), "SOFTWARE\\Corvex\\CorvexII\\CertMgr");
}

TEST_F(CertMgr, PathsInRegistryOrderAndFindNameExactFirstMatch) {
    Register({{"Local", "/home/u/certs/"}, {"Root", "/etc/corvex/"}, {"Shared", "/home/u/certs/"}});
    // A value that is not a text is no path.
    {
        // Appends a tab-separated type, name and value line straight to the key's store. This adds
        // a non-text value that GetPaths must skip and FindName must not match as the path "3".
        std::ofstream f(KeyFolder() + "/.values", std::ios::app);
        f << "dword\tCount\t3\n";
    }
    std::vector<std::string> lines;
    tls::TCxCertMgrPaths::GetPaths(lines);
    // Each entry comes back as name=path in the order written, and a repeated path keeps both
    // names.
    EXPECT_EQ(lines, (std::vector<std::string>{"Local=/home/u/certs/", "Root=/etc/corvex/", "Shared=/home/u/certs/"}));
    struct {
        const char* Path;
        const char* Name;
    } cases[] = {
        {"/home/u/certs/", "Local"},  // the first of two names
        {"/etc/corvex/", "Root"},
        {"/ETC/corvex/", ""},  // case counts
        {"/etc/corvex", ""},   // exact, no trailing-delimiter games
        {"3", ""},             // the number is not a path
        {"", ""},
    };
    // Streaming the path into the expectation names the failing case in the test output.
    for (const auto& c : cases) EXPECT_EQ(tls::TCxCertMgrPaths::FindName(c.Path), c.Name) << c.Path;
}

TEST_F(CertMgr, FormsCloseWithTheChoiceAndTheImportFormHandsBackItsText) {
    struct Case {
        const char* Name;
        bool Export;
        const char* Button;  // objectName, or "Escape"
        int Result;
    } cases[] = {
        {"import OK", false, "btnOK", tls::mrOk},
        {"import Cancel", false, "btnCancel", tls::mrCancel},
        {"import Escape", false, "Escape", tls::mrCancel},
        {"import Load File", false, "btnLoadFile", tls::mrFile},
        {"export Save File", true, "btnLoadFile", tls::mrFile},
        {"export OK", true, "btnOK", tls::mrOk},
        {"export Cancel", true, "btnCancel", tls::mrCancel},
    };
    // Each case gets a new dialog, so no typed text or result carries over from the previous case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The export form is held through an import-form pointer, which only compiles because
        // TfrmExportDlg derives from TfrmImportDlg.
        std::unique_ptr<tls::TfrmImportDlg> dlg(c.Export ? new tls::TfrmExportDlg : new tls::TfrmImportDlg);
        // The export text is set before exec, while the import text is typed during the modal run.
        if (c.Export) dlg->SetText(Armour);
        WhenModal([&](QDialog* d) {
            if (!c.Export) {
                // Types "pasted " key by key, then inserts the euro sign as three UTF-8 bytes.
                // Text() is expected to return that sign as the single byte 0x80, so it does not
                // hand back UTF-8.
                QTest::keyClicks(static_cast<tls::TfrmImportDlg*>(d)->memImport, "pasted ");
                static_cast<tls::TfrmImportDlg*>(d)->memImport->insertPlainText(QString::fromUtf8("\xE2\x82\xAC"));
            }
            // "Escape" is a sentinel for the key. Any other value is looked up as a button
            // objectName.
            if (std::string(c.Button) == "Escape")
                QTest::keyClick(d, Qt::Key_Escape);
            else
                QTest::mouseClick(d->findChild<QPushButton*>(c.Button), Qt::LeftButton);
        });
        EXPECT_EQ(dlg->exec(), c.Result);
        // The text is checked whatever the result, so Cancel and Escape still leave what was typed
        // readable.
        EXPECT_EQ(dlg->Text(), c.Export ? std::string(Armour) : std::string("pasted \x80"));
    }
}

TEST_F(CertMgr, ImportFormPastesReplacingAndCopiesAll) {
    QClipboard* clipboard = QApplication::clipboard();
    tls::TfrmImportDlg dlg;
    dlg.show();
    // The expected import title ends in a space.
    EXPECT_EQ(dlg.windowTitle(), "Import ");
    dlg.SetText("old text");
    clipboard->setText(Armour);
    QTest::keyClick(dlg.memImport, Qt::Key_V, Qt::ControlModifier);
    // Pasting over existing text replaces all of it.
    EXPECT_EQ(dlg.Text(), Armour);  // replaced, not appended

    dlg.SetText("typed");
    clipboard->setText("from the button");
    dlg.btnPaste->click();
    EXPECT_EQ(dlg.Text(), "from the button");

    clipboard->clear();
    // Ctrl+C sent to the OK button still copies the whole memo, so the shortcut belongs to the
    // form, not the memo.
    QTest::keyClick(dlg.btnOK, Qt::Key_C, Qt::ControlModifier);  // on any control of the form
    EXPECT_EQ(clipboard->text().toStdString(), "from the button");
}

TEST_F(CertMgr, ExportFormCopiesOffersRegisteredNamesAndKeepsItsText) {
    Register({{"Local CA", "/srv/ca/"}, {"Backup", "/mnt/b/"}});
    tls::TfrmExportDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), "Export");
    EXPECT_EQ(dlg.btnLoadFile->text(), "Save File");
    EXPECT_EQ(dlg.btnPaste->text(), "Copy");
    // The shortcut list is filled from the registry at construction, in registry order.
    ASSERT_EQ(dlg.cbShortCut->count(), 2);
    EXPECT_EQ(dlg.cbShortCut->itemText(0), "Local CA");
    EXPECT_EQ(dlg.cbShortCut->itemText(1), "Backup");
    dlg.SetText(Armour);

    // The label's visibility follows the list each time the form is shown.
    dlg.show();  // the list stays hidden unless a caller shows it; the label follows
    EXPECT_FALSE(dlg.cbShortCut->isVisible());
    EXPECT_FALSE(dlg.lblShortCut->isVisible());
    dlg.hide();
    dlg.cbShortCut->setVisible(true);
    dlg.show();
    EXPECT_TRUE(dlg.lblShortCut->isVisible());

    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    // On the export form the paste button is relabelled Copy and puts the memo text on the
    // clipboard.
    dlg.btnPaste->click();
    EXPECT_EQ(clipboard->text().toStdString(), Armour);

    // The shown text is not the user's to change: typing and Ctrl+V leave it.
    clipboard->setText("something else");
    QTest::keyClick(dlg.memImport, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClicks(dlg.memImport, "x");
    EXPECT_EQ(dlg.Text(), Armour);

    // Return in the memo is the form's OK.
    dlg.hide();
    // Return sent to the memo ends exec with mrOk, so the memo does not consume it.
    WhenModal([](QDialog* d) { QTest::keyClick(static_cast<tls::TfrmExportDlg*>(d)->memImport, Qt::Key_Return); });
    EXPECT_EQ(dlg.exec(), tls::mrOk);
}

TEST_F(CertMgr, CodeWithoutQtShowsTheExportFormThroughItsHook) {
    // With no hook installed, the call falls back to mrCancel without showing anything.
    EXPECT_EQ(tls::ExecuteExportDlg(Armour), tls::mrCancel);  // nothing installed
    tls::InstallSecurityDialogs();
    std::string shown;
    WhenModal([&](QDialog* d) {
        auto* dlg = dynamic_cast<tls::TfrmExportDlg*>(d);
        // This ASSERT returns only from the callback, and the expectation after it still runs.
        ASSERT_NE(dlg, nullptr);
        shown = dlg->Text();
        dlg->btnLoadFile->click();
    });
    // The button's result passes through the hook unchanged.
    EXPECT_EQ(tls::ExecuteExportDlg(Armour), tls::mrFile);
    EXPECT_EQ(shown, Armour);
}

TEST_F(CertMgr, PicturesOfTheFormsAreSavedForReview) {
    Register({{"Local CA", "/srv/ca/"}});
    tls::TfrmImportDlg import;
    import.SetText(Armour);
    import.show();
    // Processes pending events so layout and painting finish before the grab.
    QApplication::processEvents();
    SaveGrab(&import, "frmImportDlg.png");
    tls::TfrmExportDlg exportDlg;
    exportDlg.SetText(Armour);
    // The list is shown so that the saved picture includes it.
    exportDlg.cbShortCut->setVisible(true);
    exportDlg.show();
    QApplication::processEvents();
    SaveGrab(&exportDlg, "frmExportDlg.png");
}

}  // namespace
}  // namespace dlgtest
