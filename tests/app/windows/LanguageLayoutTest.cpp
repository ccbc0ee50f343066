// Every window in English and in German, switched while the program runs:
// no caption is cut, lists show their items without scroll bars, and the
// toolkit's own buttons speak the language. Saves pictures of the windows
// in both languages.
#include <QAbstractButton>
#include <algorithm>
#include <QDir>
#include <QGroupBox>
#include <QLayout>
#include <QListWidget>
#include <QTreeWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>

#include "app/core/LangFunctions.h"
#include "app/windows/ElidedLabel.h"
#include "platform/Files.h"
#include "tests/app/windows/WindowsFixture.h"

using namespace app;

namespace {

class LanguageLayout : public apptest::WindowsTest {
protected:
    void SetUp() override {
        apptest::WindowsTest::SetUp();
        // The language folder is copied before InitializeGlobals runs, so the globals, read again
        // against the overridden executable directory, can find the language files when a language
        // is loaded.
        std::filesystem::copy(std::string(MARAVEL_SOURCE_DIR) + "/data/lang", Dir / "lang",
                              std::filesystem::copy_options::recursive);
        platform::SetExeDirOverride(Dir.string());
        InitializeGlobals();
        SetRequestClientFactory([] { return std::make_unique<apptest::TNoServiceClient>(); });
        CreateWindows();
    }
    void TearDown() override {
        // Outstanding requests are drained before the base fixture tears the windows down, so no
        // request completes against windows that are already gone.
        apptest::PumpUntil([] { return RunningRequests() == 0; });
        apptest::WindowsTest::TearDown();
        // The language, the Qt translation, the directory override and the globals all go back to
        // their defaults, so the tests after this one start with the built-in English texts.
        SetRequestClientFactory({});
        LoadLanguageFiles("");
        LoadQtTranslation("");
        platform::SetExeDirOverride("");
        InitializeGlobals();
    }
    // The program's windows, by name.
    static std::vector<QWidget*> ProgramWindows() {
        // Only top-level widgets whose object name begins with "Form" count as program windows.
        std::vector<QWidget*> windows;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName().startsWith("Form")) windows.push_back(w);
        // Sorting by object name makes the order of the checks and of the saved pictures
        // independent of the order Qt lists its top-level widgets in.
        std::sort(windows.begin(), windows.end(), [](QWidget* a, QWidget* b) { return a->objectName() < b->objectName(); });
        return windows;
    }
    // The captions of window's visible controls that are narrower than
    // their text, and lists that need scroll bars for their items.
    static std::vector<std::string> CutCaptions(QWidget* window) {
        std::vector<std::string> cut;
        for (QWidget* w : window->findChildren<QWidget*>()) {
            // Hidden widgets are skipped because their width says nothing about the layout. Elided
            // labels are skipped because they shorten their own text to fit.
            if (!w->isVisible() || dynamic_cast<TElidedLabel*>(w)) continue;
            QString text;
            int need = 0;
            if (auto* l = qobject_cast<QLabel*>(w)) {
                // Word-wrapped and multi-line labels can fit into any width, and an empty label
                // has nothing that could be cut.
                if (l->wordWrap() || l->text().isEmpty() || l->text().contains('\n')) continue;
                text = l->text();
                need = l->minimumSizeHint().width();
            } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
                // Buttons inside a tab bar are skipped because the tab bar sizes its own tabs.
                if (b->text().isEmpty() || !b->parentWidget() || b->parentWidget()->inherits("QTabBar")) continue;
                text = b->text();
                // For a push button, the width is that of its text with the '&' mnemonic marks
                // removed, plus 8 pixels of margin, so "&Cancel" is measured as "Cancel". Check
                // boxes and other buttons use sizeHint, which includes the indicator.
                need = qobject_cast<QPushButton*>(w) ? b->fontMetrics().horizontalAdvance(QString(text).remove('&')) + 8
                                                     : b->sizeHint().width();
            } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
                if (g->title().isEmpty()) continue;
                text = g->title();
                // A group box needs its title's width plus 16 pixels for the frame.
                need = g->fontMetrics().horizontalAdvance(text) + 16;
            } else if (auto* tree = qobject_cast<QTreeWidget*>(w);
                       tree && tree->isHeaderHidden() && tree->columnCount() == 1 && tree->topLevelItemCount() > 0) {
                // Each name beside its picture, within the list's width.
                const int icon = tree->iconSize().isValid() ? tree->iconSize().width() : 16;
                for (int i = 0; i < tree->topLevelItemCount(); ++i) {
                    const QString name = tree->topLevelItem(i)->text(0);
                    // A name that, with its icon and 12 more pixels, is wider than the viewport
                    // sets need one pixel past the widget's width, so the check below always
                    // reports it. Only the last such name is kept as the caption.
                    if (tree->fontMetrics().horizontalAdvance(name) + icon + 12 > tree->viewport()->width()) {
                        text = name;
                        need = w->width() + 1;
                    }
                }
            } else if (auto* list = qobject_cast<QListWidget*>(w)) {
                // Lists with more than 20 items are allowed to scroll, and empty lists have
                // nothing to show.
                if (list->count() == 0 || list->count() > 20) continue;
                text = "(list " + w->objectName() + ")";
                // Either a row wider than the viewport or more rows than fit its height would need
                // a scroll bar. For example, 5 rows of 18 pixels need 90 pixels. Lists that fit
                // keep need at 0 and so are never reported.
                if (list->sizeHintForColumn(0) > list->viewport()->width() ||
                    list->count() * list->sizeHintForRow(0) > list->viewport()->height())
                    need = w->width() + 1;
            } else {
                continue;
            }
            // Each report reads Window.Widget "text" width < need, so a failure shows which
            // control is too narrow and by how much.
            if (w->width() < need)
                cut.push_back(window->objectName().toStdString() + "." + w->objectName().toStdString() + " \"" +
                              text.toStdString() + "\" " + std::to_string(w->width()) + " < " + std::to_string(need));
        }
        return cut;
    }
    // Every page of every stack (options pages, history tabs) of window.
    static std::vector<std::string> CutCaptionsOnEveryPage(QWidget* window) {
        std::vector<std::string> cut = CutCaptions(window);
        for (QStackedWidget* stack : window->findChildren<QStackedWidget*>()) {
            const int current = stack->currentIndex();
            for (int i = 0; i < stack->count(); ++i) {
                // Each page is made current and events are processed, so that page's children
                // become visible and are laid out before CutCaptions looks at them.
                stack->setCurrentIndex(i);
                QApplication::processEvents();
                for (const std::string& c : CutCaptions(window))
                    if (std::find(cut.begin(), cut.end(), c) == cut.end()) cut.push_back(c);
            }
            // The page that was current before the loop is restored, so the window is left as it
            // was found.
            stack->setCurrentIndex(current);
        }
        return cut;
    }
    void SaveGrab(QWidget* w, const QString& suffix) {
        // The pictures go under the build directory; mkpath creates the folder if needed and does
        // nothing if it already exists.
        const QString dir = QString(MARAVEL_BINARY_DIR) + "/screenshots";
        QDir().mkpath(dir);
        EXPECT_TRUE(w->grab().save(dir + "/Layout-" + w->objectName() + suffix + ".png"));
    }
};

}  // namespace

TEST_F(LanguageLayout, NoCaptionIsCutInEnglishOrGermanAndStandardButtonsFollow) {
    // The languages run default, German, then default again. The third pass checks that a live
    // switch back brings the English texts and widths back.
    for (const char* language : {"", "German", ""}) {
        SCOPED_TRACE(language);
        Settings.SetValue("Language", language);
        LoadLanguage();  // as the options window does, live
        for (QWidget* w : ProgramWindows()) {
            SCOPED_TRACE(w->objectName().toStdString());
            w->show();
            QApplication::processEvents();
            EXPECT_EQ(CutCaptionsOnEveryPage(w), std::vector<std::string>{});
            // The suffix is "-German" or "-English". The third pass writes the English pictures
            // again under the same names.
            SaveGrab(w, QString("-") + (*language ? language : "English"));
            w->hide();
        }
        // The message box is built after the language load, so its standard buttons take their
        // texts from the Qt translation that is now loaded.
        QMessageBox box(QMessageBox::Question, "", "", QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        const bool german = *language != 0;
        EXPECT_EQ(box.button(QMessageBox::Yes)->text(), german ? "&Ja" : "&Yes");
        EXPECT_EQ(box.button(QMessageBox::No)->text(), german ? "&Nein" : "&No");
    }
}
