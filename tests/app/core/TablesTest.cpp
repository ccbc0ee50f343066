#include <gtest/gtest.h>
#include <unistd.h>

#include <QObject>
#include <filesystem>
#include <fstream>

#include "app/core/Constants.h"
#include "app/core/Functions.h"
#include "app/core/Text1252.h"
#include "app/core/Variables.h"

using namespace app;
namespace fs = std::filesystem;

namespace {

// Entries 0 to 22 are ordinary currencies with Time 0 and two decimals. The last two entries use
// more decimals, and entry 23 has Time -1.
TEST(Tables, StartValues) {
    ASSERT_EQ(Metals.size(), 4u);
    EXPECT_EQ(Metals[0].Code, "AU");
    EXPECT_EQ(Metals[3].Id, 4);
    EXPECT_EQ(Metals[2].Name, "Platinum");
    EXPECT_EQ(Currencies[0].Code, "USD");
    EXPECT_EQ(Currencies[1].Id, 85);
    EXPECT_EQ(Currencies[22].Code, "XAF");
    EXPECT_EQ(Currencies[22].Name, "CFA Franc BEAC");
    EXPECT_EQ(Currencies[23].Format, "0.0000");
    EXPECT_EQ(Currencies[23].Time, -1);
    EXPECT_EQ(Currencies[23].Price[3], 31.1034768L);
    EXPECT_EQ(Currencies[24].Format, "0.000000");
    EXPECT_EQ(Currencies[24].Price[0], 1.0L);
    for (int i = 0; i < 23; ++i) {
        EXPECT_EQ(Currencies[i].Time, 0) << i;
        EXPECT_EQ(Currencies[i].Format, "0.00") << i;
        EXPECT_EQ(Currencies[i].Code.size(), 3u) << i;
    }
    EXPECT_EQ(HistoryColumnNames[5], "To/From Number");
    EXPECT_EQ(HistorySortKeys[7], "spot_price");
    // The 25 offsets run in whole hours from -12 h to +12 h in seconds, matching TimeZoneNames,
    // with index 12 as plain GMT.
    EXPECT_EQ(TimeZoneOffsets[0], -43200);
    EXPECT_EQ(TimeZoneOffsets[24], 43200);
    EXPECT_EQ(TimeZoneNames[0], "GMT - 12:00");
    EXPECT_EQ(TimeZoneNames[11], "GMT - 1:00");
    EXPECT_EQ(TimeZoneNames[12], "GMT");
    EXPECT_EQ(TimeZoneNames[24], "GMT + 12:00");
}

TEST(Tables, Lookups) {
    // Lookups return the given default when nothing matches. Matching is case-sensitive: "usd"
    // falls back to 7, and so does "gold" for metals (-1). An empty code also gives the default.
    EXPECT_EQ(CurrencyIndexByCode("OZ", -1), 24);
    EXPECT_EQ(CurrencyIndexByCode("usd", 7), 7);
    EXPECT_EQ(CurrencyIndexByCode("", 7), 7);
    EXPECT_EQ(MetalIndexByName("Palladium", -1), 3);
    EXPECT_EQ(MetalIndexByName("gold", -1), -1);
    TStringList s;
    // SelectedCurrencyIndex reads the Currency= key and maps JPY to its table index, 5.
    // SelectedCurrencyCode returns the code itself.
    s.SetText("Currency=JPY");
    EXPECT_EQ(SelectedCurrencyIndex(s, 0), 5);
    EXPECT_EQ(SelectedCurrencyCode(s), "JPY");
}

// The second argument is the last index, so a table takes new names only when exactly last+1 are
// given: 3 names for 8 columns are ignored, 8 replace them. Metal codes stay as they were when
// names change, and currencies need all 25 names.
TEST(Tables, NameListsReplaceOnlyWithTheExactCount) {
    std::array<std::string, 8> cols = HistoryColumnNames;
    SetNameTable(cols, 7, {"a", "b", "c"});
    EXPECT_EQ(cols, HistoryColumnNames);
    SetNameTable(cols, 7, {"1", "2", "3", "4", "5", "6", "7", "8"});
    EXPECT_EQ(cols[7], "8");
    std::array<TMetal, 4> metals = Metals;
    SetMetalNames(metals, 3, {"Or", "Argent", "Platine"});
    EXPECT_EQ(metals[0].Name, "Gold");
    SetMetalNames(metals, 3, {"Or", "Argent", "Platine", "Palladium"});
    EXPECT_EQ(metals[1].Name, "Argent");
    EXPECT_EQ(metals[1].Code, "AG");
    std::array<TCurrencyItem, 25> cur = Currencies;
    TStringArray names(25, "x");
    SetCurrencyNames(cur, 24, TStringArray(24, "y"));
    EXPECT_EQ(cur[0].Name, "US Dollar");
    SetCurrencyNames(cur, 24, names);
    EXPECT_EQ(cur[24].Name, "x");
}

// Stands in for a combo box (a QObject, as the fillers block its signals).
struct TFakeCombo : QObject {
    QStringList Items;
    int Index = -1;
    int currentIndex() const { return Index; }
    void setCurrentIndex(int i) { Index = i; }
    void clear() {
        Items.clear();
        Index = -1;
    }
    // Picks item 0 when nothing is selected. The metal refill still ends at -1, so the filler sets
    // -1 itself when the old index is past the new list.
    void addItems(const QStringList& l) {
        Items += l;
        if (Index < 0 && !Items.isEmpty()) Index = 0;
    }
};

TEST(Tables, CurrencyComboKeepsItsSelection) {
    TFakeCombo combo;
    // The third argument drops that many trailing entries: 2 gives 23 items and 0 gives all 25. A
    // refill keeps index 4 while showing the new name.
    FillCurrencyCombo(combo, Currencies, 2);
    EXPECT_EQ(combo.Items.size(), 23);
    EXPECT_EQ(combo.Items[1], "Euro");
    combo.setCurrentIndex(4);
    std::array<TCurrencyItem, 25> renamed = Currencies;
    renamed[4].Name = "Dollar canadien";
    FillCurrencyCombo(combo, renamed, 0);
    EXPECT_EQ(combo.Items.size(), 25);
    EXPECT_EQ(combo.currentIndex(), 4);
    EXPECT_EQ(combo.Items[4], "Dollar canadien");
    FillMetalCombo(combo, Metals);
    EXPECT_EQ(combo.Items, (QStringList{"Gold", "Silver", "Platinum", "Palladium"}));
    EXPECT_EQ(combo.currentIndex(), -1);  // index 4 no longer exists
}

// A key that is present wins even when its value is empty, keys match regardless of case, and a
// line without '=' defines no key.
TEST(LangText, PresentKeysWinEvenWhenEmpty) {
    TStringList lang;
    lang.SetText("Caption=Konto\nEmpty=\nmixedCase=ja\nno separator");
    EXPECT_EQ(LangText(lang, "Caption", "Account"), "Konto");
    EXPECT_EQ(LangText(lang, "Empty", "Default"), "");
    EXPECT_EQ(LangText(lang, "MIXEDCASE", "no"), "ja");
    EXPECT_EQ(LangText(lang, "Missing", "Default"), "Default");
    EXPECT_EQ(LangText(lang, "no separator", "d"), "d");
    // SetLangTable installs the table read by the two-argument LangText; after ClearLangTable,
    // every lookup returns its default.
    SetLangTable(lang);
    EXPECT_EQ(LangText("Caption", "Account"), "Konto");
    ClearLangTable();
    EXPECT_EQ(LangText("Caption", "Account"), "Account");
}

TEST(FolderLists, SubfoldersAndFilesAfterTheFirstLine) {
    // The process id keeps concurrent test runs from sharing the folder.
    const fs::path dir = fs::temp_directory_path() / ("maravel-list-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "Deutsch");
    fs::create_directories(dir / "English");
    std::ofstream((dir / "a.wav").string()) << "x";
    std::ofstream((dir / "b.wav").string()) << "x";
    // The given first line comes before the names, joined by CRLF. Subfolders list no files, files
    // list no folders, and an empty first line still leaves a leading CRLF. A missing folder
    // yields only the first line.
    EXPECT_EQ(ListSubfolders(dir.string(), "Default"), "Default\r\nDeutsch\r\nEnglish");
    EXPECT_EQ(ListFiles(dir.string(), ""), "\r\na.wav\r\nb.wav");
    EXPECT_EQ(ListSubfolders((dir / "missing").string(), "Default"), "Default");
    fs::remove_all(dir);
}

TEST(Text1252, EveryByteSurvivesTheWidgets) {
    std::string all;
    // Builds all 256 byte values in order, so index i of the wide string is the character for byte
    // i.
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    const QString wide = FromAnsi(all);
    EXPECT_EQ(wide.size(), 256);
    EXPECT_EQ(wide[0x80], QChar(0x20AC));  // euro sign
    EXPECT_EQ(wide[0xE9], QChar(0xE9));
    EXPECT_EQ(ToAnsi(wide), all);
    // Each character without a 1252 byte becomes one "?", including the character outside the BMP,
    // which is two UTF-16 units.
    EXPECT_EQ(ToAnsi(QString::fromUtf8("\xE2\x82\xAC \xCE\xA9 \xF0\x9F\x98\x80")), "\x80 ? ?");
}

// Text counts as ANSI only if each character maps to a byte; an undefined byte such as 0x81 maps
// to itself and counts. Each ANSI case must also round-trip unchanged.
TEST(Text1252, OnlyTextWithAWindows1252ByteForEveryCharacterIsAnsi) {
    const struct {
        const char* Utf8;
        bool Ansi;
    } cases[] = {
        {"", true},
        {"plain words 123", true},
        {"caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D \xC5\xB8", true},  // é € “ ” Ÿ
        {"\xC2\x81", true},                                                         // undefined byte kept as itself
        {"\xCE\xA9mega", false},                                                    // Greek capital omega
        {"\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C", false},                          // Cyrillic
        {"a\xF0\x9F\x98\x80", false},                                               // outside the BMP
        {"?", true},
    };
    for (const auto& k : cases) {
        const QString text = QString::fromUtf8(k.Utf8);
        EXPECT_EQ(IsAnsiText(text), k.Ansi) << k.Utf8;
        if (k.Ansi) {
            EXPECT_EQ(FromAnsi(ToAnsi(text)), text) << k.Utf8;
        }
    }
}

}  // namespace
