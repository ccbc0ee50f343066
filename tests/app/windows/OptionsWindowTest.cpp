// The options dialog: every setting loaded into its page's control, edited
// there and stored; the enabling rules; what OK applies at once; OK writes
// the settings file and Cancel leaves it alone.
#include <QDir>
#include <QFile>
#include <fstream>

#include "WindowsFixture.h"
#include "app/core/BalanceRates.h"
#include "app/core/Functions.h"
#include "app/core/LangFunctions.h"
#include "app/windows/UnitOptions.h"

namespace {

using namespace app;
namespace fs = std::filesystem;

// This fixture points AppDir at the test directory and fills it with the language and image data
// plus two sound files, so the combos have entries to list. TearDown restores AppDir and clears
// the language table that any loaded language left behind.
class OptionsWindow : public apptest::WindowsTest {
protected:
    std::string FSavedAppDir;
    void SetUp() override {
        WindowsTest::SetUp();
        FSavedAppDir = AppDir;
        AppDir = Dir.string() + "/";
        fs::copy(std::string(MARAVEL_SOURCE_DIR) + "/data/lang", Dir / "lang", fs::copy_options::recursive);
        fs::copy(std::string(MARAVEL_SOURCE_DIR) + "/data/images", Dir / "images", fs::copy_options::recursive);
        fs::create_directories(Dir / "sounds");
        // Only the files' presence is used here; their content is never checked.
        std::ofstream(Dir / "sounds" / "bell.wav") << "RIFF";
        std::ofstream(Dir / "sounds" / "chime.wav") << "RIFF";
        CreateWindows();
        Form = FormOptions;
        ASSERT_NE(Form, nullptr);
    }
    void TearDown() override {
        WindowsTest::TearDown();
        AppDir = FSavedAppDir;
        ClearLangTable();
    }
    // The page index a control sits on.
    int PageOf(QWidget* w) const {
        // PageOf returns the first page that contains the control, or -1 if no page does.
        for (int i = 0; i < Form->PageControlOptions->count(); ++i)
            if (Form->PageControlOptions->widget(i)->isAncestorOf(w)) return i;
        return -1;
    }
    static std::string FileText(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    TFormOptions* Form = nullptr;
};

// The order follows the page indices and the tree's top-level items.
enum { General, Proxy, History, Notify, Security };

// One row per setting: the stored line loads into the control on its page;
// the edit made there is stored as Saved (empty = no line).
struct TCase {
    const char* Key;
    const char* Stored;
    int PageIndex;
    std::function<QWidget*(TFormOptions&)> Control;
    std::function<bool(TFormOptions&)> Loaded;
    std::function<void(TFormOptions&)> Edit;
    const char* Saved;
};

// A pointer to a member lets one helper serve every check box of the form.
std::function<QWidget*(TFormOptions&)> Box(QCheckBox* TFormOptions::* m) {
    return [m](TFormOptions& f) { return f.*m; };
}
// An unchecked box is saved as "0", a line that is kept, and not as a missing line.
TCase BoolCase(const char* key, int page, QCheckBox* TFormOptions::* m) {
    return {key, "1", page, Box(m), [m](TFormOptions& f) { return (f.*m)->isChecked(); },
            [m](TFormOptions& f) { (f.*m)->setChecked(false); }, "0"};
}
// The typed text becomes the stored value; typing "" must remove the line.
TCase EditCase(const char* key, int page, QLineEdit* TFormOptions::* m, const char* typed) {
    return {key,
            "old",
            page,
            [m](TFormOptions& f) { return f.*m; },
            [m](TFormOptions& f) { return (f.*m)->text() == "old"; },
            [m, typed](TFormOptions& f) { (f.*m)->setText(typed); },
            typed};
}
// The key comes from NotifyTypeKeys[i], and the control is item i of the type list.
TCase TypeCase(int i) {
    return {NotifyTypeKeys[static_cast<size_t>(i)].c_str(),
            "1",
            Notify,
            [](TFormOptions& f) { return f.CheckListBoxTypes; },
            [i](TFormOptions& f) { return f.CheckListBoxTypes->item(i)->checkState() == Qt::Checked; },
            [i](TFormOptions& f) { f.CheckListBoxTypes->item(i)->setCheckState(Qt::Unchecked); },
            "0"};
}

TEST_F(OptionsWindow, EverySettingLoadsIntoItsPageAndIsStoredFromIt) {
    using F = TFormOptions;
    std::vector<TCase> cases = {
        {"Currency", "EUR", General, [](F& f) { return f.ComboBoxCurrency; },
         [](F& f) { return Currencies[static_cast<size_t>(f.ComboBoxCurrency->currentIndex())].Code == "EUR"; },
         [](F& f) { f.ComboBoxCurrency->setCurrentIndex(CurrencyIndexByCode("GBP", -1)); }, "GBP"},
        {"Language", "German", General, [](F& f) { return f.ComboBoxLanguage; },
         [](F& f) { return f.ComboBoxLanguage->currentText() == "German"; },
         [](F& f) { f.ComboBoxLanguage->setCurrentIndex(0); }, ""},
        BoolCase("ShowInTray", General, &F::CheckBoxTray),
        BoolCase("ConfirmExit", General, &F::CheckBoxConfirmExit),
        BoolCase("ConfirmSpend", General, &F::CheckBoxConfirmSpend),
        BoolCase("SingleWindow", General, &F::CheckBoxSingleWindow),
        BoolCase("StartHidden", General, &F::CheckBoxHidden),
        BoolCase("UseProxy", Proxy, &F::CheckBoxProxy),
        EditCase("ProxyHost", Proxy, &F::EditHost, "10.0.0.1"),
        EditCase("ProxyPort", Proxy, &F::EditPort, "3128"),
        EditCase("ProxyUser", Proxy, &F::EditUser, "bob"),
        EditCase("ProxyPass", Proxy, &F::EditPass, "pw"),
        // An emptied edit leaves no line.
        EditCase("ProxyHost", Proxy, &F::EditHost, ""),
        BoolCase("CacheEnabled", History, &F::CheckBoxCache),
        BoolCase("CacheAppend", History, &F::CheckBoxAppend),
        BoolCase("CacheAutoCheck", History, &F::CheckBoxAutoCheck),
        {"TimeZone", "GMT + 3:00", History, [](F& f) { return f.ComboBoxTimeZone; },
         [](F& f) { return f.ComboBoxTimeZone->currentIndex() == 15; },
         [](F& f) { f.ComboBoxTimeZone->setCurrentIndex(0); }, "GMT - 12:00"},
        {"NotifyPeriod", "25", Notify, [](F& f) { return f.UpDownNotifyPeriod; },
         [](F& f) { return f.UpDownNotifyPeriod->value() == 25; },
         [](F& f) { f.UpDownNotifyPeriod->setValue(3600); }, "3600"},
        BoolCase("NotifyTooltip", Notify, &F::CheckBoxNotifyTooltip),
        {"NotifySound", "chime.wav", Notify, [](F& f) { return f.ComboBoxNotifySound; },
         [](F& f) { return f.ComboBoxNotifySound->currentText() == "chime.wav"; },
         [](F& f) { f.ComboBoxNotifySound->setCurrentIndex(1); }, "bell.wav"},
        BoolCase("VerifyCertificate", Security, &F::CheckBoxCertificate),
    };
    // Eight notification types are checked, one case each, and every case reads its own entry of
    // NotifyTypeKeys.
    for (int i = 0; i < 8; ++i) cases.push_back(TypeCase(i));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Key);
        // Clearing the settings for each case leaves only the three gating keys and this case's
        // own key.
        Settings.Clear();
        // The boxes that gate another are on, so every control is editable.
        for (const char* k : {"ShowInTray", "UseProxy", "CacheEnabled"}) Settings.SetValue(k, "1");
        Settings.SetValue(c.Key, c.Stored);
        // LoadOptions fills the controls from the settings, and SaveOptions below writes them
        // back.
        LoadOptions(Settings);
        QWidget* control = c.Control(*Form);
        EXPECT_EQ(PageOf(control), c.PageIndex);
        EXPECT_TRUE(control->isEnabled());
        EXPECT_TRUE(c.Loaded(*Form));
        c.Edit(*Form);
        SaveOptions(Settings);
        // A missing key reads as "", so cases whose Saved is empty compare equal too.
        EXPECT_EQ(Settings.Values(c.Key), c.Saved);
        // The line must exist exactly when Saved is not empty.
        EXPECT_EQ(Settings.IndexOfName(c.Key) >= 0, *c.Saved != 0);
    }
    // The hidden format is carried from load to save unchanged.
    Settings.Clear();
    Settings.SetValue("NotifyFormat", "%a %b");
    LoadOptions(Settings);
    // The format edit is hidden, yet its value still goes from load to save unchanged.
    EXPECT_FALSE(Form->EditNotifyFormat->isVisibleTo(Form));
    SaveOptions(Settings);
    EXPECT_EQ(Settings.Values("NotifyFormat"), "%a %b");
}

// Values that match no entry load as the designed choice.
TEST_F(OptionsWindow, UnknownValuesLoadAsTheDefaultEntry) {
    Settings.Clear();
    // The key is added in lower case; the Currency check at the end reads it back under a
    // different case.
    Settings.Add("currency=JPY");  // names match without case
    Settings.SetValue("Language", "Klingon");
    Settings.SetValue("TimeZone", "GMT + 13:00");
    Settings.SetValue("NotifyPeriod", "soon");
    Settings.SetValue("NotifySound", "gone.wav");
    LoadOptions(Settings);
    EXPECT_EQ(Form->ComboBoxCurrency->currentText().toStdString(),
              Currencies[static_cast<size_t>(CurrencyIndexByCode("JPY", -1))].Name);
    EXPECT_EQ(Form->ComboBoxLanguage->currentIndex(), 0);
    EXPECT_EQ(Form->ComboBoxLanguage->currentText(), "Default");
    EXPECT_EQ(Form->ComboBoxTimeZone->currentText(), "GMT");
    // A period that cannot be read loads as 10 and is saved as 10.
    EXPECT_EQ(Form->UpDownNotifyPeriod->value(), 10);
    // An unknown sound selects nothing and then saves no line.
    EXPECT_EQ(Form->ComboBoxNotifySound->currentIndex(), -1);
    SaveOptions(Settings);
    EXPECT_EQ(Settings.IndexOfName("Language"), -1);
    EXPECT_EQ(Settings.IndexOfName("NotifySound"), -1);
    EXPECT_EQ(Settings.Values("TimeZone"), "GMT");
    EXPECT_EQ(Settings.Values("NotifyPeriod"), "10");
    EXPECT_EQ(Settings.Values("Currency"), "JPY");
}

// The rows show that Hidden is enabled only when Tray is on and Single is off, and that the proxy
// edits and cache boxes follow their own boxes exactly.
TEST_F(OptionsWindow, BoxesEnableTheControlsTheyGovern) {
    const struct {
        bool Tray, Single, Proxy, Cache;
        bool Hidden, ProxyEdits, CacheBoxes;
    } cases[] = {
        {false, false, false, false, false, false, false},
        {true, false, true, false, true, true, false},
        {true, true, false, true, false, false, true},
        {false, true, true, true, false, true, true},
    };
    for (const auto& c : cases) {
        Settings.Clear();
        SetSettingBool(Settings, "ShowInTray", c.Tray);
        SetSettingBool(Settings, "SingleWindow", c.Single);
        SetSettingBool(Settings, "UseProxy", c.Proxy);
        SetSettingBool(Settings, "CacheEnabled", c.Cache);
        LoadOptions(Settings);
        EXPECT_EQ(Form->CheckBoxHidden->isEnabled(), c.Hidden);
        for (QWidget* w : std::initializer_list<QWidget*>{Form->EditHost, Form->EditPort, Form->EditUser,
                                                          Form->EditPass, Form->LabelHost, Form->LabelPass})
            EXPECT_EQ(w->isEnabled(), c.ProxyEdits);
        EXPECT_EQ(Form->CheckBoxAppend->isEnabled(), c.CacheBoxes);
        EXPECT_EQ(Form->CheckBoxAutoCheck->isEnabled(), c.CacheBoxes);
    }
    // Clicking follows the same rules.
    Form->CheckBoxTray->setChecked(true);
    Form->CheckBoxSingleWindow->setChecked(false);
    EXPECT_TRUE(Form->CheckBoxHidden->isEnabled());
    Form->CheckBoxSingleWindow->click();
    EXPECT_FALSE(Form->CheckBoxHidden->isEnabled());
}

TEST_F(OptionsWindow, TreeSelectsPageAndHeading) {
    const char* names[] = {"General", "Proxy", "History", "Notify", "Security"};
    // Going from the last item to the first makes each step after the first a change of the
    // current item, including the step to item 0.
    for (int i = 4; i >= 0; --i) {
        Form->TreeView->setCurrentItem(Form->TreeView->topLevelItem(i));
        EXPECT_EQ(Form->PageControlOptions->currentIndex(), i);
        EXPECT_EQ(Form->LabelPage->text(), QString(names[i]) + ":");
    }
}

// SaveOptions applies these settings to the running program straight away, not only to the file.
TEST_F(OptionsWindow, SavingAppliesTrayCurrencyLanguageProxyAndCertificate) {
    Settings.Clear();
    LoadOptions(Settings);
    // Tray on and off at once.
    Form->CheckBoxTray->setChecked(true);
    SaveOptions(Settings);
    EXPECT_TRUE(Main->TrayIconAdded());
    Form->CheckBoxTray->setChecked(false);
    SaveOptions(Settings);
    EXPECT_FALSE(Main->TrayIconAdded());
    // Logged out: the value column is retitled, nothing is requested.
    Form->ComboBoxCurrency->setCurrentIndex(CurrencyIndexByCode("EUR", -1));
    SaveOptions(Settings);
    // Column 4 of the metals list is retitled with the currency code.
    EXPECT_EQ(Main->ListViewMetals->headerItem()->text(4), "EUR");
    EXPECT_EQ(BusyCount.load(), 0);
    // Logged in: the rates of the new currency are requested.
    CurrentAccount.Number = "1000001";
    Form->ComboBoxCurrency->setCurrentIndex(CurrencyIndexByCode("CHF", -1));
    SaveOptions(Settings);
    EXPECT_EQ(Main->ListViewMetals->headerItem()->text(4), "CHF");
    EXPECT_GT(BusyCount.load(), 0);
    // Stopping the requests and clearing the account leaves the later steps and TearDown with
    // nothing busy.
    StopRequests();
    CurrentAccount = TAccount{};
    // Language: texts change at once, and the built-in ones return.
    Form->ComboBoxLanguage->setCurrentText("German");
    SaveOptions(Settings);
    EXPECT_NE(Form->ButtonCancel->text(), "Cancel");
    Form->ComboBoxLanguage->setCurrentIndex(0);
    SaveOptions(Settings);
    EXPECT_EQ(Form->ButtonCancel->text(), "Cancel");
    EXPECT_EQ(Settings.IndexOfName("Language"), -1);
    // The proxy of the next request.
    Form->CheckBoxProxy->setChecked(true);
    Form->EditHost->setText("10.1.2.3");
    Form->EditPort->setText("8080");
    SaveOptions(Settings);
    // The proxy is read back from the stored settings, where the next request will find it.
    const TProxy proxy = ReadProxySettings(Settings);
    EXPECT_EQ(proxy.Host, "10.1.2.3");
    EXPECT_EQ(proxy.Port, "8080");
    // The certificate check of the next request.
    for (bool verify : {false, true}) {
        Form->CheckBoxCertificate->setChecked(verify);
        SaveOptions(Settings);
        // RatesRequest(0, 0) builds a request that carries the saved certificate setting.
        EXPECT_EQ(RatesRequest(0, 0).VerifyCertificate, verify);
    }
}

TEST_F(OptionsWindow, OkWritesTheFileAndCancelLeavesIt) {
    const fs::path ini = IniFileName;
    ASSERT_TRUE(Main->Settings1->isEnabled());
    ASSERT_TRUE(Main->Settings2->isEnabled());
    // Rejected runs first, so that pass must leave no file; the Accepted pass then writes one.
    // Removing the file on each pass makes the existence check reflect that pass alone.
    for (int result : {QDialog::Rejected, QDialog::Accepted}) {
        fs::remove(ini);
        // The hook takes the place of the modal run: it ticks ConfirmExit as a user would and then
        // returns the result.
        Form->OnShowModal = [this, result] {
            Form->CheckBoxConfirmExit->setChecked(true);
            return result;
        };
        Main->Settings1->trigger();
        EXPECT_EQ(fs::exists(ini), result == QDialog::Accepted);
        EXPECT_EQ(Settings.Values("ConfirmExit"), result == QDialog::Accepted ? "1" : "");
    }
    // The written line ends in CRLF.
    EXPECT_NE(FileText(ini).find("ConfirmExit=1\r\n"), std::string::npos);
}

TEST_F(OptionsWindow, PicturesOfEveryPageAreSavedForReview) {
    const QString dir = QString(MARAVEL_BINARY_DIR) + "/screenshots";
    QDir().mkpath(dir);
    Settings.Clear();
    // The gating boxes are on so that every page shows its controls enabled.
    for (const char* k : {"ShowInTray", "UseProxy", "CacheEnabled", "NotifyPaymentsRecieved"})
        Settings.SetValue(k, "1");
    Settings.SetValue("ProxyHost", "10.0.0.1");
    Settings.SetValue("ProxyPort", "3128");
    LoadOptions(Settings);
    Form->show();
    const char* names[] = {"general", "proxy", "history", "notify", "security"};
    for (int i = 0; i < 5; ++i) {
        Form->TreeView->setCurrentItem(Form->TreeView->topLevelItem(i));
        // Processing events lets the new page paint before it is grabbed.
        QApplication::processEvents();
        EXPECT_TRUE(Form->grab().save(dir + "/options-" + names[i] + ".png"));
    }
    Form->hide();
}

}  // namespace
