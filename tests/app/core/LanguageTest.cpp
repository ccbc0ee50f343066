// Language folders: texts with their English defaults, the display names of
// the tables, country lists, and the shipped languages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/core/Constants.h"
#include "app/core/Functions.h"
#include "app/core/LangFunctions.h"
#include "app/core/Variables.h"
#include "platform/Files.h"

using namespace app;
namespace fs = std::filesystem;

namespace {

// Points the program folder at a fresh mkdtemp folder so language files are looked up there, then
// rebuilds the globals so each test starts from the built-in English tables.
class LanguageFolders : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "langXXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        FDir = tmpl;
        platform::SetExeDirOverride(FDir);
        FinalizeGlobals();
        InitializeGlobals();
    }
    // Restores English and unregisters windows before clearing the override, then rebuilds the
    // globals and deletes the folder.
    void TearDown() override {
        LoadLanguageFiles("");
        // These windows hold lambdas that capture a test's local vector; removing them keeps later
        // language loads from calling into a frame that is gone.
        RemoveLanguageWindow("first");
        RemoveLanguageWindow("second");
        platform::SetExeDirOverride("");
        FinalizeGlobals();
        InitializeGlobals();
        fs::remove_all(FDir);
    }
    void Write(const std::string& relative, const std::string& text) {
        fs::create_directories(fs::path(FDir + "/" + relative).parent_path());
        // Binary mode keeps the CR LF line ends exactly as written.
        std::ofstream(FDir + "/" + relative, std::ios::binary) << text;
    }
    void ShipLanguages() {
        // Copies the language folders from the source tree into the temporary program folder.
        fs::copy(std::string(MARAVEL_SOURCE_DIR) + "/data/lang", FDir + "/lang", fs::copy_options::recursive);
    }
    std::string FDir;
};

}  // namespace

TEST_F(LanguageFolders, WithoutALanguageFileEveryTextIsItsDefault) {
    // A missing folder reports false and leaves every table at its English default; with no list
    // file, Countries stays empty.
    EXPECT_FALSE(LoadLanguageFiles("Missing"));
    EXPECT_EQ(LangText("MenuLogin", LangDefault("MenuLogin")), "Login");
    EXPECT_EQ(LangCaption("LoginAccountID"), "Account ID:");
    EXPECT_EQ(LangCaption("LoginRemember"), "Remember password");
    EXPECT_EQ(Currencies[13].Name, "German Mark");
    EXPECT_EQ(Metals[1].Name, "Silver");
    EXPECT_TRUE(Countries.Empty());
}

TEST_F(LanguageFolders, LoadedTextsReplaceDefaultsAndOddLinesAreHarmless) {
    Write("lang/Test/lang.ini",
          "menulogin=Enter\r\n"       // keys ignore letter case
          "MenuLogout=\r\n"           // present but empty: an empty caption
          "no separator line\r\n"
          "=value without key\r\n"
          "UnknownKey=whatever\r\n"
          "ConfirmExit=Quit = leave?\r\n"
          "Metals=Au\tAg\tPt\r\n"     // three names: the table keeps its own
          "SortColumns=a\tb\tc\td\te\tf\tg\th\r\n");
    // Malformed lines are skipped without failing the load.
    EXPECT_TRUE(LoadLanguageFiles("Test"));
    EXPECT_EQ(LangCaption("MenuLogin"), "Enter");
    EXPECT_EQ(LangCaption("MenuLogout"), "");
    // A key the file leaves out keeps its default.
    EXPECT_EQ(LangCaption("MenuExit"), "Exit");
    // Only the first '=' splits key from value.
    EXPECT_EQ(LangCaption("ConfirmExit"), "Quit = leave?");
    // Three names leave Metals as it was, while four replace it (next test); eight sort names do
    // replace HistoryColumnNames.
    EXPECT_EQ(Metals[0].Name, "Gold");
    EXPECT_EQ(HistoryColumnNames[7], "h");
    EXPECT_EQ(Currencies[0].Name, "US Dollar");
    // Back to the built-in English: names return too.
    LoadLanguageFiles("");
    EXPECT_EQ(LangCaption("MenuLogin"), "Login");
    EXPECT_EQ(HistoryColumnNames[7], "Rate");
}

// Only the display names change; MetalNames and codes keep their English values.
TEST_F(LanguageFolders, FourMetalNamesChangeOnlyTheDisplayNames) {
    Write("lang/Test/lang.ini", "Metals=Or\tArgent\tPlatine\tPalladium\r\n");
    LoadLanguageFiles("Test");
    EXPECT_EQ(Metals[0].Name, "Or");
    EXPECT_EQ(Metals[3].Name, "Palladium");
    EXPECT_EQ(MetalNames[0], "Gold");  // what requests and list files use
    EXPECT_EQ(Metals[0].Code, "AU");
}

// The country list comes from the language folder, then from the program folder, and is otherwise
// left unchanged.
TEST_F(LanguageFolders, CountryListFallsBackToTheOneBesideTheProgram) {
    Write("lang/Own/lang.ini", "MenuLogin=x\r\n");
    Write("lang/Own/countries.lst", "FR=France\r\nDE=Germany\r\n");
    Write("lang/Bare/lang.ini", "MenuLogin=y\r\n");
    LoadLanguageFiles("Bare");
    EXPECT_TRUE(Countries.Empty());  // neither file: kept as it was
    Write("countries.lst", "US=United States\r\n");
    LoadLanguageFiles("Bare");
    EXPECT_EQ(Countries.Text(), "US=United States\r\n");
    LoadLanguageFiles("Own");
    EXPECT_EQ(Countries.Values("DE"), "Germany");
    // CountriesFileName records which file was read.
    EXPECT_EQ(CountriesFileName, FDir + "/lang/Own/countries.lst");
    // A name that is not a plain folder name reads nothing.
    EXPECT_FALSE(LoadLanguageFiles("../lang/Own"));
    // The rejected name also resets texts to the built-in English, undoing the earlier x.
    EXPECT_EQ(LangCaption("MenuLogin"), "Login");
}

// LoadLanguage reads the Language setting, where empty means built-in English, and calls each
// registered window in registration order.
TEST_F(LanguageFolders, WindowsAreRelabelledInRegistrationOrder) {
    std::vector<std::string> seen;
    AddLanguageWindow("first", [&] { seen.push_back("first:" + LangCaption("MenuLogin")); });
    AddLanguageWindow("second", [&] { seen.push_back("second:" + LangCaption("MenuLogin")); });
    Write("lang/Test/lang.ini", "MenuLogin=Enter\r\n");
    Settings.SetValue("Language", "Test");
    LoadLanguage();
    Settings.SetValue("Language", "");
    LoadLanguage();
    EXPECT_EQ(seen, (std::vector<std::string>{"first:Enter", "second:Enter", "first:Login", "second:Login"}));
}

TEST_F(LanguageFolders, ShippedLanguagesHoldEveryKey) {
    ShipLanguages();
    TStringList english('='), german('=');
    english.LoadFromFile(FDir + "/lang/English/lang.ini");
    german.LoadFromFile(FDir + "/lang/German/lang.ini");
    // Comparing counts with LangKeys makes both extra and missing lines fail; English values must
    // equal the defaults, and German values must be present and non-empty.
    EXPECT_EQ(english.Count(), int(LangKeys.size()));
    EXPECT_EQ(german.Count(), int(LangKeys.size()));
    for (const TLangKey& k : LangKeys) {
        EXPECT_EQ(english.Values(k.Key), k.Default) << k.Key;
        EXPECT_GE(german.IndexOfName(k.Key), 0) << k.Key;
        EXPECT_FALSE(german.Values(k.Key).empty()) << k.Key;
    }
    // Switching to German and back checks that the tables and the country list follow each
    // language folder.
    ASSERT_TRUE(LoadLanguageFiles("German"));
    EXPECT_EQ(Currencies[13].Name, "Deutsche Mark");
    EXPECT_EQ(Currencies[24].Name, "Unzen");
    EXPECT_EQ(Metals[1].Name, "Silber");
    EXPECT_EQ(HistoryColumnNames[0], "Zeit");
    EXPECT_EQ(LangCaption("LoginPassword"), "Passwort:");
    EXPECT_EQ(Countries.Values("DE"), "Deutschland");
    ASSERT_TRUE(LoadLanguageFiles("English"));
    EXPECT_EQ(Currencies[13].Name, "German Mark");
    EXPECT_EQ(Metals[1].Name, "Silver");
    EXPECT_EQ(Countries.Values("DE"), "Germany");
}
