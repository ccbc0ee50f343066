// The password dialogs: what they hand back, what the entries take, when
// the new-password dialog lets OK through, and that the buffers are wiped.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QTest>
#include <atomic>
#include <cstring>
#include <new>
#include <thread>

#include "DialogsTestSupport.h"
#include "platform/MainThreadQueue.h"
#include "tls/PasswordMain.h"
#include "tls/TlsKeyRingComponent.h"
#include "tls/dialogs/NewPWUnit.h"
#include "tls/dialogs/PasswordDialogs.h"
#include "tls/dialogs/PasswordUnit.h"

namespace dlgtest {
namespace {

using crypto::ISecretKeyRef;

std::string KeyBytes(const ISecretKeyRef& k) {
    return k ? std::string(reinterpret_cast<const char*>(k->KeyBytes()), size_t(k->KeyLen())) : std::string("<none>");
}

std::string Typed(tls::TPasswordEntry& e) { return std::string(e.Chars(), size_t(e.Length())); }

bool AllZero(const std::array<char, tls::TPasswordEntry::BufferSize>& b) {
    for (char c : b)
        if (c != 0) return false;
    return true;
}

// Keys as a user gives them: text, or one of the named keys.
void Press(QWidget* w, const std::string& keys) {
    // Three control characters stand for named keys: '\b' is Backspace, '\x01' is Insert, '\x7f'
    // is Delete. Any other character is typed as text, one keystroke at a time.
    for (char c : keys) switch (c) {
            case '\b': QTest::keyClick(w, Qt::Key_Backspace); break;
            case '\x01': QTest::keyClick(w, Qt::Key_Insert); break;
            case '\x7f': QTest::keyClick(w, Qt::Key_Delete); break;
            default: QTest::keyClicks(w, QString(QChar(c)));
        }
}

class PasswordDialog : public DialogsTest {};

TEST_F(PasswordDialog, HandsBackWhatWasTypedPlainOrAsBMPAndCancelLeavesTheKeyAlone) {
    struct Case {
        const char* Name;
        std::string Keys;
        bool AsBMP;
        bool Ok;
        // The BMP cases expect every character as a zero byte followed by the character, plus two
        // closing zero bytes. For "xyz" that gives 3*2+2 = 8 octets, and an empty entry gives just
        // the 2 zeros. "ab", Insert, "cd", Delete, "ef" ends as "ef" because each of those keys
        // empties what came before.
        std::string Expected;  // the key's octets; "<old>" = untouched
    } cases[] = {
        {"retyping after Backspace", "abc\bde", false, true, "de"},
        {"three characters as BMP", "xyz", true, true, std::string("\0x\0y\0z\0\0", 8)},
        {"nothing typed", "", false, true, ""},
        {"nothing typed as BMP", "", true, true, std::string("\0\0", 2)},
        {"Insert and Delete empty it too", "ab\x01" "cd\x7f" "ef", false, true, "ef"},
        {"cancelled", "secret", false, false, "<old>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case gets a fresh key preset to "old", so a cancelled run can be shown to leave it
        // untouched.
        ISecretKeyRef key(new crypto::TSecretKey());
        key->SetKey("old", 3, 0);
        QString caption;
        // The action is armed before RunPasswordDlg because that call blocks in the modal dialog
        // until a button closes it.
        WhenModal([&](QDialog* d) {
            caption = d->windowTitle();
            auto* dlg = dynamic_cast<tls::TPasswordDlg*>(d);
            ASSERT_NE(dlg, nullptr);
            Press(dlg->PasswordEdt, c.Keys);
            // The edit shows only one '*' per character the entry has taken, never the characters
            // themselves.
            EXPECT_EQ(dlg->PasswordEdt->text().toStdString(), std::string(dlg->Entry().Length(), '*'));
            QTest::mouseClick(c.Ok ? dlg->OKBtn : dlg->CancelBtn, Qt::LeftButton);
        });
        EXPECT_EQ(tls::RunPasswordDlg("Private Key Ring", key, c.AsBMP), c.Ok);
        EXPECT_EQ(caption.toStdString(), "Enter password for Private Key Ring");
        // A cancelled run must leave "old", whatever the case's Expected holds.
        EXPECT_EQ(KeyBytes(key), c.Ok ? c.Expected : std::string("old"));
        if (c.Ok && !c.AsBMP) {
            EXPECT_EQ(key->VectorSize(), 0);
        }
    }
}

TEST_F(PasswordDialog, EnterAcceptsEscapeCancelsAndAnEmptyKeyIsMade) {
    // The key starts null: OK has to create one holding "pw", while Escape must leave a null
    // reference null.
    ISecretKeyRef key;
    WhenModal([](QDialog* d) {
        auto* dlg = dynamic_cast<tls::TPasswordDlg*>(d);
        QTest::keyClicks(dlg->PasswordEdt, "pw");
        QTest::keyClick(dlg->PasswordEdt, Qt::Key_Return);
    });
    ASSERT_TRUE(tls::RunPasswordDlg("file.p12", key, false));
    EXPECT_EQ(KeyBytes(key), "pw");

    ISecretKeyRef none;
    WhenModal([](QDialog* d) {
        auto* dlg = dynamic_cast<tls::TPasswordDlg*>(d);
        QTest::keyClicks(dlg->PasswordEdt, "pw");
        QTest::keyClick(dlg->PasswordEdt, Qt::Key_Escape);
    });
    EXPECT_FALSE(tls::RunPasswordDlg("file.p12", none, false));
    EXPECT_FALSE(none);
}

TEST_F(PasswordDialog, EntryTakesOnlyTypedCharactersOfTheEightBitSet) {
    tls::TPasswordDlg dlg;
    dlg.show();
    QLineEdit* edit = dlg.PasswordEdt;
    tls::TPasswordEntry& entry = dlg.Entry();

    // Windows-1252 bytes for what it has, nothing for what it lacks.
    for (QChar ch : QString::fromUtf8("a\xE2\x82\xAC\xC3\xA9\xE4\xB8\xAD")) {  // a € é 中
        // What a keyboard of another layout sends: the key's text.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(edit, &press);
    }
    EXPECT_EQ(Typed(entry), "a\x80\xE9");
    EXPECT_EQ(edit->text(), "***");

    // Paste, cursor keys and shortcuts change nothing; the edit keeps stars.
    QApplication::clipboard()->setText("clipboard");
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Left);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Home);
    // Despite Home and Left before it, the "b" lands at the end. Cursor keys do not move where the
    // entry adds characters.
    QTest::keyClicks(edit, "b");
    EXPECT_EQ(Typed(entry), "a\x80\xE9" "b");
    EXPECT_EQ(edit->text(), "****");

    // A click into the entry empties it.
    QTest::mouseClick(edit, Qt::LeftButton);
    EXPECT_EQ(entry.Length(), 0);
    EXPECT_TRUE(edit->text().isEmpty());

    // The buffer ends at its size: further characters are not taken.
    const QString many(tls::TPasswordEntry::BufferSize + 10, QLatin1Char('k'));
    // BufferSize+10 characters are typed, yet both the entry and the stars stop at exactly
    // BufferSize.
    QTest::keyClicks(edit, many);
    EXPECT_EQ(entry.Length(), tls::TPasswordEntry::BufferSize);
    EXPECT_EQ(edit->text().size(), tls::TPasswordEntry::BufferSize);
}

TEST_F(PasswordDialog, BuffersAreWipedWhenShownAndWhenDestroyed) {
    {
        tls::TNewPasswordDlg dlg;
        dlg.show();
        QTest::keyClicks(dlg.PasswordEdt, "first secret");
        QTest::keyClicks(dlg.ConfirmPWEdt, "second secret");
        ASSERT_FALSE(AllZero(dlg.Entry().Buffer()));
        dlg.hide();
        // Hiding and showing again is enough to wipe both entries and turn OK off, with no fresh
        // dialog needed.
        dlg.show();  // shown again: both wiped, OK off
        EXPECT_TRUE(AllZero(dlg.Entry().Buffer()));
        EXPECT_TRUE(AllZero(dlg.ConfirmEntry().Buffer()));
        EXPECT_FALSE(dlg.OKBtn->isEnabled());
        EXPECT_TRUE(dlg.PasswordEdt->text().isEmpty());
    }
    // The storage of a destroyed entry, read as the raw bytes it still is.
    QLineEdit edit;
    // The entry is built into local raw storage with placement new, so its bytes can still be read
    // after its destructor has run.
    alignas(tls::TPasswordEntry) unsigned char storage[sizeof(tls::TPasswordEntry)];
    auto* entry = new (storage) tls::TPasswordEntry(&edit, {});
    edit.show();
    QTest::keyClicks(&edit, "left behind?");
    // The buffer's offset inside the object is taken while the entry is still alive. The loop
    // below then checks that all BufferSize bytes at that offset are zero.
    const size_t offset = size_t(reinterpret_cast<const unsigned char*>(entry->Buffer().data()) - storage);
    entry->~TPasswordEntry();
    for (size_t i = 0; i < tls::TPasswordEntry::BufferSize; ++i) ASSERT_EQ(storage[offset + i], 0) << i;
}

// The new-password dialog's OK after each step: a step is a field (P or C)
// and its keys; OK is on exactly while both agree and hold 12 or more.
TEST_F(PasswordDialog, NewPasswordOkOnlyWhileBothEntriesAgree) {
    struct Step {
        char Field;
        std::string Keys;
        bool Ok;
    };
    struct Case {
        const char* Name;
        std::vector<Step> Steps;
    } cases[] = {
        {"twelfth equal character in the confirmation",
         {{'P', "abcdefghijkl", false}, {'C', "abcdefghijk", false}, {'C', "l", true}}},
        {"eleven are too few", {{'P', "abcdefghijk", false}, {'C', "abcdefghijk", false}}},
        {"equal length, other characters", {{'P', "abcdefghijkl", false}, {'C', "abcdefghijkX", false}}},
        {"a further character in one field only turns it off",
         {{'P', "abcdefghijkl", false}, {'C', "abcdefghijkl", true}, {'P', "m", false}, {'C', "m", true}}},
        {"confirmation emptied by Backspace", {{'P', "abcdefghijkl", false}, {'C', "abcdefghijkl", true}, {'C', "\b", false}}},
        {"confirmation emptied by Insert", {{'P', "abcdefghijkl", false}, {'C', "abcdefghijkl", true}, {'C', "\x01", false}}},
        {"confirmation emptied by Delete", {{'P', "abcdefghijkl", false}, {'C', "abcdefghijkl", true}, {'C', "\x7f", false}}},
        {"password emptied", {{'P', "abcdefghijkl", false}, {'C', "abcdefghijkl", true}, {'P', "\b", false}}},
        {"confirmation typed first", {{'C', "0123456789ab", false}, {'P', "0123456789ab", true}}},
    };
    // Each case uses a new dialog that starts with OK off, and OK is checked after every step,
    // whichever field the step changed. The last case shows that typing the confirmation first
    // works too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        tls::TNewPasswordDlg dlg;
        dlg.show();
        EXPECT_FALSE(dlg.OKBtn->isEnabled());
        for (const Step& s : c.Steps) {
            Press(s.Field == 'P' ? dlg.PasswordEdt : dlg.ConfirmPWEdt, s.Keys);
            EXPECT_EQ(dlg.OKBtn->isEnabled(), s.Ok) << s.Field << " " << s.Keys;
        }
    }
}

TEST_F(PasswordDialog, NewPasswordRefusesOkForDifferingEntriesAndHandsBackTheFirst) {
    {
        tls::TNewPasswordDlg dlg;
        dlg.show();
        QTest::keyClicks(dlg.PasswordEdt, "correct horse battery");
        QTest::keyClicks(dlg.ConfirmPWEdt, "correct horse batterz");
        // Neither accept() nor Return may close the dialog while the entries differ. It stays
        // visible, and its result is not Accepted.
        dlg.accept();  // whatever asks for OK
        EXPECT_TRUE(dlg.isVisible());
        QTest::keyClick(dlg.ConfirmPWEdt, Qt::Key_Return);
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_NE(dlg.result(), QDialog::Accepted);
    }
    ISecretKeyRef key;
    QString caption;
    WhenModal([&](QDialog* d) {
        caption = d->windowTitle();
        auto* dlg = dynamic_cast<tls::TNewPasswordDlg*>(d);
        ASSERT_NE(dlg, nullptr);
        QTest::keyClicks(dlg->PasswordEdt, "twelve chars");
        QTest::keyClicks(dlg->ConfirmPWEdt, "twelve chars");
        QTest::keyClick(dlg->ConfirmPWEdt, Qt::Key_Return);
    });
    ASSERT_TRUE(tls::RunNewPasswordDlg("export.p12", key, true));
    EXPECT_EQ(caption.toStdString(), "New password for export.p12");
    std::string bmp;
    // The expected BMP form is a zero byte before each of the 12 characters, then two zeros:
    // 12*2+2 = 26 octets.
    for (char ch : std::string("twelve chars")) bmp += std::string(1, '\0') + ch;
    EXPECT_EQ(KeyBytes(key), bmp + std::string(2, '\0'));
}

TEST_F(PasswordDialog, CodeWithoutQtAsksThroughTheInstalledDialogsFromAnyThread) {
    ISecretKeyRef key;
    // Before InstallSecurityDialogs, both Execute calls answer false and leave the key null.
    EXPECT_FALSE(tls::ExecutePasswordDlg("Private Key Ring", key, false));  // nothing installed
    EXPECT_FALSE(tls::ExecuteNewPasswordDlg("Private Key Ring", key, false));
    EXPECT_FALSE(key);

    tls::InstallSecurityDialogs();
    WhenModal([](QDialog* d) {
        auto* dlg = dynamic_cast<tls::TPasswordDlg*>(d);
        ASSERT_NE(dlg, nullptr);
        QTest::keyClicks(dlg->PasswordEdt, "ring password");
        dlg->OKBtn->click();
    });
    // A worker thread asks (the key ring runs on the request's thread); the
    // main thread runs the dialog.
    std::atomic<bool> done{false}, answer{false};
    std::thread worker([&] {
        answer = tls::ExecutePasswordDlg("Private Key Ring Admin", key, false);
        done = true;
    });
    // The main thread pumps Qt events and the main-thread queue every 2 ms, for up to 4000 rounds
    // (about eight seconds), until the worker reports done. The dialog and the timer armed by
    // WhenModal both depend on this pumping.
    for (int i = 0; i < 4000 && !done; ++i) {
        QApplication::processEvents();
        platform::PumpMainThreadQueue();
        QThread::msleep(2);
    }
    worker.join();
    EXPECT_TRUE(answer);
    EXPECT_EQ(KeyBytes(key), "ring password");
}

TEST_F(PasswordDialog, KeyRingComponentAsksForItsPasswordsThroughTheDialog) {
    tls::InstallSecurityDialogs();
    tls::TCxPrivateKeyRingComponent component;
    QString caption;
    WhenModal([&](QDialog* d) {
        caption = d->windowTitle();
        QTest::keyClicks(static_cast<tls::TPasswordDlg*>(d)->PasswordEdt, "ring");
        QTest::keyClick(static_cast<tls::TPasswordDlg*>(d)->PasswordEdt, Qt::Key_Return);
    });
    ISecretKeyRef key;
    // GetPassword is expected to ask through the installed dialog, with the key ring's caption,
    // and to hand back exactly what was typed.
    component.GetPassword(key);
    EXPECT_EQ(caption.toStdString(), "Enter password for Private Key Ring");
    EXPECT_EQ(KeyBytes(key), "ring");
}

TEST_F(PasswordDialog, PicturesOfTheDialogsAreSavedForReview) {
    tls::TPasswordDlg dlg;
    dlg.SetPromptName("Private Key Ring");
    dlg.show();
    QTest::keyClicks(dlg.PasswordEdt, "secret");
    // Events are processed before each grab so that the typed stars, and for the second dialog the
    // enabled OK, are painted in the picture.
    QApplication::processEvents();
    SaveGrab(&dlg, "PasswordDlg.png");

    tls::TNewPasswordDlg newDlg;
    newDlg.SetPromptName("export.p12");
    newDlg.show();
    QTest::keyClicks(newDlg.PasswordEdt, "a new password");
    QTest::keyClicks(newDlg.ConfirmPWEdt, "a new password");
    QApplication::processEvents();
    EXPECT_TRUE(newDlg.OKBtn->isEnabled());
    SaveGrab(&newDlg, "NewPasswordDlg.png");
}

}  // namespace
}  // namespace dlgtest
