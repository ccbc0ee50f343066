/*
 * Tests for the line list, the settings reader and writer, and start-up. AppFolder points the
 * platform's executable-folder override at a fresh temporary folder for each test, so
 * InitializeGlobals loads and saves the .ini and .acc files named after the executable there.
 * Tests set up a TStringList, either directly or through those files, and then map it to typed
 * fields with the ReadOptionValues/WriteOptionValues and history pairs. InitializeGlobals must run
 * before the globals it fills (Settings, Accounts, StartupMessages, StartupLogLines,
 * DefaultThreadParams) are read, or before SaveSettings and SaveAccounts are called.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app/core/Constants.h"
#include "app/core/Functions.h"
#include "app/core/StatusReport.h"
#include "app/core/StringList.h"
#include "app/core/Variables.h"
#include "platform/Files.h"

using namespace app;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// A missing file gives an empty string.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Truncates first, so the file holds exactly data, NUL bytes included.
void WriteAll(const fs::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

// A folder that stands in for the executable's folder, so InitializeGlobals
// reads and writes its files there.
class AppFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep parallel runs and separate tests from sharing files.
        // The folder is removed first in case an earlier crash left it behind.
        FDir = fs::temp_directory_path() /
               ("maravel-core-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(FDir);
        fs::create_directories(FDir);
        platform::SetExeDirOverride(FDir.string());
        const std::string exe = platform::ExtractFileName(platform::ExePath());
        // The .ini and .acc names are the executable's file name with its extension changed,
        // placed in the overridden folder.
        FIni = FDir / platform::ChangeFileExt(exe, ".ini");
        FAcc = FDir / platform::ChangeFileExt(exe, ".acc");
    }
    void TearDown() override {
        // Clearing the override and reloading before the folder is deleted leaves later tests with
        // globals that do not come from this folder.
        platform::SetExeDirOverride("");
        InitializeGlobals();
        fs::remove_all(FDir);
    }
    fs::path FDir, FIni, FAcc;
};

// ---- the list --------------------------------------------------------------

TEST(StringList, LineEndsOfEveryKind) {
    const struct {
        std::string Text;
        std::vector<std::string> Lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"a\n\nb\r\n\r\n", {"a", "", "b", ""}},
        {"\n", {""}},
        {"a\n\r", {"a", ""}},
        {"x=\xE9\xFF\x80\r\n", {"x=\xE9\xFF\x80"}},
    };
    for (const auto& c : cases) {
        TStringList l;
        // Traced: "a\r\nb\nc\rd" splits on CR LF, on LF and on a lone CR. "a\n\r" gives an empty
        // second line, because LF followed by CR is not one pair. A final line without an end
        // still counts, and a trailing end adds no empty line.
        l.SetText(c.Text);
        // Prints the byte count rather than the text, since some cases hold control and high
        // bytes.
        EXPECT_EQ(l.Lines(), c.Lines) << "text of " << c.Text.size() << " bytes";
    }
    TStringList l;
    l.SetText("a\nb");
    // Text ends every line with CR LF, the last one included.
    EXPECT_EQ(l.Text(), "a\r\nb\r\n");
}

TEST(StringList, NamesAndValues) {
    // The same in a list that wipes what it lets go of (the settings).
    for (bool wipe : {false, true}) {
        SCOPED_TRACE(wipe);
        TStringList l;
        l.SetWipesLines(wipe);
        // Line indexes: 0 has no separator, 1 and 2 are the two currency lines, 3 is nameless, 4
        // is URL, 5 is Empty and 6 is the Latin-1 name.
        l.SetText(
            "no "
            "separator\r\nCurrency=EUR\r\ncurrency=GBP\r\n=nameless\r\nURL=a=b\r\nEmpty=\r\n\xC9t\xE9="
            "1");
        EXPECT_EQ(l.Values("CURRENCY"), "EUR");   // first of the case-insensitive duplicates
        EXPECT_EQ(l.Values("url"), "a=b");        // value is everything after the first "="
        EXPECT_EQ(l.Values("no separator"), "");  // a line without "=" has no name
        EXPECT_EQ(l.IndexOfName("no separator"), -1);
        EXPECT_EQ(l.Values(""), "nameless");
        // A name with an empty value still counts as present.
        EXPECT_EQ(l.IndexOfName("Empty"), 5);
        EXPECT_EQ(l.Values("\xE9T\xC9"), "1");  // Latin-1 letters fold too
        EXPECT_EQ(l.Names(4), "URL");
        EXPECT_EQ(l.ValueFromIndex(0), "");

        l.SetValue("CURRENCY", "USD");  // replaces the first line of that name
        // The replaced line takes the spelling of the name passed in, not the spelling stored
        // before.
        EXPECT_EQ(l[1], "CURRENCY=USD");
        EXPECT_EQ(l[2], "currency=GBP");
        l.SetValue("New", "v");  // appends
        EXPECT_EQ(l[l.Count() - 1], "New=v");
        // An empty value removes every line of the name: a duplicate left
        // behind would bring back a value just cleared.
        l.SetValue("currency", "");
        EXPECT_EQ(l.IndexOfName("Currency"), -1);
        l.SetValue("Missing", "");  // removing a missing key changes nothing
        // Seven lines plus New make eight, and removing both currency lines leaves six.
        EXPECT_EQ(l.Count(), 6);
        EXPECT_EQ(l[0], "no separator");
        // SecretValue gives the same text as Values for a key that is present and an empty result
        // for one that is missing.
        EXPECT_EQ(l.SecretValue("url"), "a=b");
        EXPECT_TRUE(l.SecretValue("Missing").empty());
        EXPECT_EQ(l.Text(), "no separator\r\n=nameless\r\nURL=a=b\r\nEmpty=\r\n\xC9t\xE9=1\r\nNew=v\r\n");
    }
}

TEST(StringList, AccountsUseTheirOwnSeparator) {
    // With ';' as separator, '=' is ordinary text, so the name of "456=x;y" is "456=x".
    TStringList l(';');
    l.SetText("123;secret=with=equals\r\n456=x;y");
    EXPECT_EQ(l.Values("123"), "secret=with=equals");
    EXPECT_EQ(l.Values("456=x"), "y");
}

TEST_F(AppFolder, LoadKeepsBytesAndSaveWritesCrLf) {
    const std::string bytes =
        "\xEF\xBB\xBF"
        "a=\xE9\x81\xFF\nb=2\r\n";
    WriteAll(FIni, bytes);
    TStringList l;
    l.LoadFromFile(FIni.string());
    // The UTF-8 byte-order mark is dropped on load, while other bytes, invalid UTF-8 included, are
    // kept as they are. LF and CR LF both end lines.
    EXPECT_EQ(l.Lines(), (std::vector<std::string>{"a=\xE9\x81\xFF", "b=2"}));
    ASSERT_TRUE(l.SaveToFile(FIni.string()));
    // Saving writes no byte-order mark and ends each line with CR LF.
    EXPECT_EQ(ReadAll(FIni), "a=\xE9\x81\xFF\r\nb=2\r\n");
}

TEST_F(AppFolder, LoadFailuresLeaveTheListUnchanged) {
    TStringList l;
    l.SetText("keep=1");
    fs::create_directories(FDir / "adir");
    // A folder and a missing path both raise EFOpenError. A file starting with the UTF-16
    // little-endian mark raises EReadError; the s suffix keeps its NUL bytes. The list must still
    // hold "keep=1" afterwards, so loading cannot clear it before reading succeeds.
    EXPECT_THROW(l.LoadFromFile((FDir / "adir").string()), EFOpenError);
    EXPECT_THROW(l.LoadFromFile((FDir / "missing").string()), EFOpenError);
    WriteAll(FDir / "utf16",
             "\xFF\xFE"
             "a\0=\0"
             "1\0"s);
    EXPECT_THROW(l.LoadFromFile((FDir / "utf16").string()), EReadError);
    EXPECT_EQ(l.Lines(), (std::vector<std::string>{"keep=1"}));
}

// ---- the 47 settings -----------------------------------------------------

TEST(Settings, EveryKeyHasItsDefaultWhenMissing) {
    const TStringList empty;
    // With an empty list every key is absent, so each field shows its default.
    const TOptionValues o = ReadOptionValues(empty);
    EXPECT_EQ(Currencies[static_cast<size_t>(o.CurrencyIndex)].Code, "USD");
    EXPECT_EQ(SelectedCurrencyCode(empty), "USD");
    EXPECT_FALSE(o.ShowInTray);
    EXPECT_FALSE(o.ConfirmExit);
    EXPECT_FALSE(o.ConfirmSpend);
    EXPECT_FALSE(o.SingleWindow);
    EXPECT_FALSE(o.StartHidden);
    EXPECT_EQ(o.Language, "");
    EXPECT_FALSE(o.UseProxy);
    EXPECT_EQ(o.ProxyHost + o.ProxyPort + o.ProxyUser + o.ProxyPass.str(), "");
    EXPECT_FALSE(o.CacheEnabled);
    EXPECT_FALSE(o.CacheAppend);
    EXPECT_FALSE(o.CacheAutoCheck);
    EXPECT_EQ(o.TimeZone, "GMT");
    EXPECT_EQ(TimeZoneOffsets[12], 0);
    EXPECT_FALSE(o.NotifyPeriod.has_value());  // timer off
    EXPECT_EQ(o.NotifyPeriodShown(), 10);      // the dialog shows 10
    EXPECT_FALSE(o.NotifyTooltip);
    EXPECT_EQ(o.NotifySound, "");
    EXPECT_EQ(o.NotifyFormat, "");
    for (bool b : o.NotifyTypes) EXPECT_FALSE(b);
    EXPECT_TRUE(o.VerifyCertificate);  // a file without the key keeps the check on
    // A missing position gives no value, not 0.
    EXPECT_FALSE(SettingInt(empty, "Left").has_value());
    EXPECT_FALSE(SettingInt(empty, "Top").has_value());

    const THistoryOptionValues h = ReadHistoryOptionValues(empty);
    EXPECT_FALSE(h.From.has_value());
    EXPECT_FALSE(h.To.has_value());
    EXPECT_FALSE(h.Descending);
    EXPECT_FALSE(h.SortBy.has_value());
    EXPECT_FALSE(h.Metal.has_value());
    EXPECT_EQ(h.Batch + h.Account + h.PaymentID, "");
    for (bool b : h.Types) EXPECT_FALSE(b);

    // The key list names 47 distinct keys, among them the two type families.
    std::set<std::string> keys(SettingKeys.begin(), SettingKeys.end());
    // The set drops repeats, so a size of 47 means 47 distinct keys.
    EXPECT_EQ(keys.size(), 47u);
    for (const auto& k : NotifyTypeKeys) EXPECT_TRUE(keys.count(k)) << k;
    for (const auto& k : HistoryTypeKeys) EXPECT_TRUE(keys.count(k)) << k;
}

TEST(Settings, ValuesAreReadAsStored) {
    TStringList s;
    s.SetText(
        "currency=EUR\nShowInTray=1\nConfirmExit=yes\nConfirmSpend=1 \nSingleWindow=0\n"
        "Language=Deutsch\nUseProxy=1\nProxyHost=10.0.0.1\nProxyPort=3128\nProxyUser=u\nProxyPass="
        "p=q\n"
        "CacheEnabled=1\nTimeZone=GMT + 3:00\nNotifyPeriod=25\nNotifySound=ding.wav\n"
        "NotifyFees=1\nNotifyPaymentsRecieved=1\nVerifyCertificate=1\nLeft=-20\nTop=300\n"
        "HistoryFrom=4C6D8A00\nHistoryTo=ffffffff\nHistoryDescending=1\nHistorySortBy=3\n"
        "HistoryMetal=-1\nHistoryBatch=77\nHistoryIncentives=1\n");
    const TOptionValues o = ReadOptionValues(s);
    EXPECT_EQ(Currencies[static_cast<size_t>(o.CurrencyIndex)].Code, "EUR");
    EXPECT_TRUE(o.ShowInTray);
    EXPECT_FALSE(o.ConfirmExit);  // only exactly "1" is true
    EXPECT_FALSE(o.ConfirmSpend);
    EXPECT_EQ(o.Language, "Deutsch");
    EXPECT_TRUE(o.UseProxy);
    EXPECT_EQ(o.ProxyPass, "p=q");
    EXPECT_EQ(o.TimeZone, "GMT + 3:00");
    EXPECT_EQ(o.NotifyPeriod, 25);
    EXPECT_EQ(o.NotifySound, "ding.wav");
    // Type flags follow the key order PaymentsMade, PaymentsRecieved, InExchanges, OutExchanges,
    // Bailments, Redemptions, Fees, Incentives. So NotifyPaymentsRecieved sets index 1, NotifyFees
    // sets index 6, and HistoryIncentives sets Types[7].
    EXPECT_EQ(o.NotifyTypes,
              (std::array<bool, 8>{false, true, false, false, false, false, true, false}));
    EXPECT_TRUE(o.VerifyCertificate);
    EXPECT_EQ(SettingInt(s, "Left"), -20);
    EXPECT_EQ(SettingInt(s, "Top"), 300);
    const THistoryOptionValues h = ReadHistoryOptionValues(s);
    EXPECT_EQ(h.From, 0x4C6D8A00);
    // Hex is read in either case, and "ffffffff" stays positive in the 64-bit value.
    EXPECT_EQ(h.To, 0xFFFFFFFFLL);
    EXPECT_TRUE(h.Descending);
    EXPECT_EQ(h.SortBy, 3);
    // A negative metal is kept, whereas a negative HistoryFrom is rejected below.
    EXPECT_EQ(h.Metal, -1);
    EXPECT_EQ(h.Batch, "77");
    EXPECT_TRUE(h.Types[7]);
}

TEST(Settings, MalformedValuesFallBack) {
    const struct {
        const char* Line;
    } cases[] = {{"HistoryFrom="},
                 {"HistoryFrom=xyz"},
                 {"HistoryFrom=12345678901234567"},
                 {"HistoryFrom=-1"}};
    for (const auto& c : cases) {
        TStringList s;
        s.SetText(c.Line);
        EXPECT_FALSE(ReadHistoryOptionValues(s).From.has_value()) << c.Line;
    }
    TStringList s;
    s.SetText(
        "NotifyPeriod=ten\nTimeZone=GMT+1\nCurrency=usd\nHistorySortBy=1x\nLeft=99999999999\n"
        "Top=\nCurrency=GR");
    const TOptionValues o = ReadOptionValues(s);
    EXPECT_FALSE(o.NotifyPeriod.has_value());
    EXPECT_EQ(o.NotifyPeriodShown(), 10);
    EXPECT_EQ(o.TimeZone, "GMT");   // not one of the list's texts
    EXPECT_EQ(o.CurrencyIndex, 0);  // codes compare case-sensitively
    EXPECT_FALSE(ReadHistoryOptionValues(s).SortBy.has_value());
    EXPECT_FALSE(SettingInt(s, "Left").has_value());
    EXPECT_FALSE(SettingInt(s, "Top").has_value());
    TStringList weights;
    weights.SetText("Currency=GR");  // a weight unit is not offered by the options
    EXPECT_EQ(ReadOptionValues(weights).CurrencyIndex, 0);
    // SelectedCurrencyIndex still finds the weight unit that the options reject.
    EXPECT_EQ(SelectedCurrencyIndex(weights, 0), 23);
}

TEST(Settings, WritingEmptyTextsRemovesTheirLines) {
    TStringList s;
    s.SetText("ProxyHost=old\nLanguage=Deutsch\nNotifySound=gone.wav");
    TOptionValues o = ReadOptionValues(s);
    o.ProxyHost.clear();
    o.Language.clear();
    o.NotifySound.clear();
    const TOptionChanges changes = WriteOptionValues(s, o);
    EXPECT_TRUE(changes.Language);
    EXPECT_TRUE(changes.Currency);  // there was no "Currency" line
    EXPECT_EQ(s.IndexOfName("ProxyHost"), -1);
    EXPECT_EQ(s.IndexOfName("Language"), -1);
    EXPECT_EQ(s.IndexOfName("NotifySound"), -1);
    // The writer stores every option, defaults included. NotifyPeriod gets the shown 10 even
    // though no period is set, and false booleans are written as "0".
    EXPECT_EQ(s.Values("Currency"), "USD");
    EXPECT_EQ(s.Values("TimeZone"), "GMT");
    EXPECT_EQ(s.Values("NotifyPeriod"), "10");
    EXPECT_EQ(s.Values("ShowInTray"), "0");
    // The second write finds "Currency=USD" already stored, so it reports no change.
    EXPECT_FALSE(WriteOptionValues(s, o).Currency);
}

// A file with a key twice: the options show the first, and saving them
// again shows the same values, an emptied first line included.
TEST(Settings, DuplicateKeysReadBackAsShown) {
    TStringList s;
    s.SetText(
        "Language=\nProxyHost=\nLanguage=Deutsch\nProxyHost=proxy\nCurrency=EUR\nCurrency=GBP");
    const TOptionValues o = ReadOptionValues(s);
    EXPECT_EQ(o.Language, "");
    EXPECT_EQ(o.ProxyHost, "");
    // Writing the empty Language removes every Language line. Otherwise the later "Deutsch" line
    // would be read back as the value. The currency write replaces only the first line, which is
    // the one that is read.
    WriteOptionValues(s, o);
    const TOptionValues again = ReadOptionValues(s);
    EXPECT_EQ(again.Language, "");
    EXPECT_EQ(again.ProxyHost, "");
    EXPECT_EQ(again.CurrencyIndex, o.CurrencyIndex);
    EXPECT_EQ(s.IndexOfName("Language"), -1);
}

// Only an explicit value other than "1" turns the server check off.
TEST(Settings, CertificateCheckIsOnUnlessStoredOff) {
    const struct {
        const char* Line;
        bool Verify;
    } cases[] = {
        {"", true}, {"VerifyCertificate=", true}, {"VerifyCertificate=1", true},
        {"verifycertificate=1", true}, {"VerifyCertificate=0", false}, {"VerifyCertificate=yes", false},
    };
    for (const auto& c : cases) {
        TStringList s;
        // An empty case adds no line, so the key is absent.
        if (*c.Line) s.Add(c.Line);
        EXPECT_EQ(SettingVerifyCertificate(s), c.Verify) << c.Line;
        EXPECT_EQ(ReadOptionValues(s).VerifyCertificate, c.Verify) << c.Line;
    }
}

TEST(Settings, VerifyCertificateFollowsTheOptions) {
    TStringList s;
    TOptionValues o;
    o.VerifyCertificate = true;
    // Besides the list, WriteOptionValues copies the setting into the global DefaultThreadParams,
    // so connections made afterwards follow it.
    WriteOptionValues(s, o);
    EXPECT_TRUE(DefaultThreadParams.VerifyCertificate);
    o.VerifyCertificate = false;
    WriteOptionValues(s, o);
    EXPECT_FALSE(DefaultThreadParams.VerifyCertificate);
    EXPECT_EQ(s.Values("VerifyCertificate"), "0");
}

TEST(Settings, HistoryDatesAreUpperCaseHexOfAtLeastEightDigits) {
    TStringList s;
    THistoryOptionValues h;
    h.From = 0x4C6D8A00;
    h.To = 0x1F;
    WriteHistoryOptionValues(s, h);
    EXPECT_EQ(s.Values("HistoryFrom"), "4C6D8A00");
    // Values are padded to eight upper-case hex digits: 0x1F becomes "0000001F".
    EXPECT_EQ(s.Values("HistoryTo"), "0000001F");
    EXPECT_EQ(s.Values("HistorySortBy"), "-1");  // no selection
    EXPECT_EQ(ReadHistoryOptionValues(s).To, 0x1F);
    h.From = 0x123456789ALL;
    WriteHistoryOptionValues(s, h);
    // A value wider than 32 bits is written in full, ten digits here, not cut to eight.
    EXPECT_EQ(s.Values("HistoryFrom"), "123456789A");
}

// A file with every key, unknown keys, comments and odd lines is written
// back unchanged after the options and history fields are read and stored.
TEST_F(AppFolder, RoundTripKeepsEveryKeyAndUnknownLines) {
    // Every line ends in CR LF. The file mixes a comment, a line without a separator, a blank line
    // and high bytes with every known key. The output can only equal it if each key keeps its line
    // and exact text, such as "p#ss=w".
    std::string file =
        "; a comment line\r\n"
        "Currency=EUR\r\nShowInTray=1\r\nConfirmExit=0\r\nConfirmSpend=1\r\nSingleWindow=0\r\n"
        "StartHidden=1\r\nLanguage=Fran\xE7"
        "ais\r\nUseProxy=1\r\nProxyHost=proxy.local\r\n"
        "ProxyPort=8080\r\nProxyUser=me\r\nProxyPass=p#ss=w\r\nCacheEnabled=1\r\nCacheAppend=0\r\n"
        "CacheAutoCheck=1\r\nTimeZone=GMT - 5:00\r\nNotifyPeriod=15\r\nNotifyTooltip=1\r\n"
        "NotifySound=bell.wav\r\nNotifyFormat=%s %s\r\n"
        "NotifyPaymentsMade=1\r\nNotifyPaymentsRecieved=0\r\nNotifyInExchanges=1\r\n"
        "NotifyOutExchanges=0\r\nNotifyBailments=1\r\nNotifyRedemptions=0\r\nNotifyFees=1\r\n"
        "NotifyIncentives=0\r\nVerifyCertificate=1\r\nLeft=120\r\nTop=80\r\n"
        "HistoryFrom=4C6D8A00\r\nHistoryTo=4D000000\r\nHistoryDescending=1\r\nHistorySortBy=2\r\n"
        "HistoryMetal=3\r\nHistoryBatch=12345\r\nHistoryAccount=999\r\nHistoryPaymentID=abc\r\n"
        "HistoryPaymentsMade=0\r\nHistoryPaymentsRecieved=1\r\nHistoryInExchanges=0\r\n"
        "HistoryOutExchanges=1\r\nHistoryBailments=0\r\nHistoryRedemptions=1\r\nHistoryFees=0\r\n"
        "HistoryIncentives=1\r\n"
        "SomethingNewer=keep me\r\nline without separator\r\n\r\nunknown=\xFF\x80\r\n";
    WriteAll(FIni, file);
    InitializeGlobals();
    ASSERT_TRUE(StartupMessages.empty());
    // Each of the 47 keys is found in the loaded list.
    for (const auto& k : SettingKeys) EXPECT_GE(Settings.IndexOfName(k), 0) << k;
    EXPECT_TRUE(DefaultThreadParams.VerifyCertificate);
    EXPECT_FALSE(SingleWindowAtStart);

    // Each group is read and written straight back, which must leave every line as loaded.
    WriteOptionValues(Settings, ReadOptionValues(Settings));
    WriteHistoryOptionValues(Settings, ReadHistoryOptionValues(Settings));
    // Dereferencing is valid because the file holds both positions.
    SetSettingInt(Settings, "Left", *SettingInt(Settings, "Left"));
    SetSettingInt(Settings, "Top", *SettingInt(Settings, "Top"));
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(ReadAll(FIni), file);
}

// ---- start-up ------------------------------------------------------------

TEST_F(AppFolder, NoFilesGiveDefaults) {
    InitializeGlobals();
    EXPECT_TRUE(StartupMessages.empty());
    // Without files both lists start empty, and the accounts list uses ';' between account and
    // value.
    EXPECT_EQ(Settings.Count(), 0);
    EXPECT_EQ(Accounts.Count(), 0);
    EXPECT_EQ(Accounts.NameValueSeparator(), ';');
    EXPECT_TRUE(DefaultThreadParams.VerifyCertificate);  // on without a settings file
    EXPECT_TRUE(DefaultThreadParams.ShowResult);
    // rfind at position 0 is a prefix test.
    EXPECT_EQ(DefaultThreadParams.UserAgent.rfind("Maravel (", 0), 0u);
    EXPECT_FALSE(SingleWindowAtStart);
    EXPECT_EQ(AppDir, FDir.string() + "/");
    EXPECT_EQ(IniFileName, FIni.string());
    EXPECT_EQ(AccFileName, FAcc.string());
    EXPECT_EQ(LangText("LoginCaption", "Login"), "Login");
    EXPECT_TRUE(FirstNotify);
    // Loading alone creates no file; the first save does.
    EXPECT_FALSE(fs::exists(FIni));
    ASSERT_TRUE(SaveSettings());  // a missing file may be created
    EXPECT_TRUE(fs::exists(FIni));
}

TEST_F(AppFolder, StartValuesFollowTheSettingsFile) {
    // The lower-case key still sets the start value.
    WriteAll(FIni, "singlewindow=1\r\nVerifyCertificate=1\r\n");
    WriteAll(FAcc, "123;xyz\r\n456;\r\n");
    InitializeGlobals();
    EXPECT_TRUE(SingleWindowAtStart);
    EXPECT_TRUE(DefaultThreadParams.VerifyCertificate);
    EXPECT_EQ(Accounts.Values("123"), "xyz");
    // "456;" is an account with an empty value, so it still counts as a line.
    EXPECT_EQ(Accounts.Count(), 2);
}

// A settings file that cannot be read: the user is told, the program starts
// with defaults, and the file is never replaced by the smaller list.
TEST_F(AppFolder, UnreadableSettingsFileIsReportedAndNotOverwritten) {
    // The s suffix keeps the NUL and the bytes after it in the written file.
    const std::string binary = "Currency=EUR\r\n\0\x01garbage"s;
    WriteAll(FIni, binary);
    WriteAll(FAcc, "123;abc\r\n");
    InitializeGlobals();
    ASSERT_EQ(StartupMessages.size(), 1u);
    EXPECT_NE(StartupMessages[0].find("settings file"), std::string::npos);
    EXPECT_NE(StartupMessages[0].find(FIni.string()), std::string::npos);
    // The unreadable file leaves the settings empty, so the options fall back to defaults.
    EXPECT_EQ(Settings.Count(), 0);
    EXPECT_EQ(ReadOptionValues(Settings).CurrencyIndex, 0);
    EXPECT_EQ(Accounts.Values("123"), "abc");  // the other file still loads
    Settings.SetValue("Left", "10");
    EXPECT_FALSE(SaveSettings());
    // The save is refused, so the original bytes survive instead of being replaced by the one-line
    // list.
    EXPECT_EQ(ReadAll(FIni), binary);
    // Only the unreadable file is locked; the accounts file still saves.
    EXPECT_TRUE(SaveAccounts());
}

TEST_F(AppFolder, SettingsPathThatIsAFolderIsReported) {
    fs::create_directories(FIni);
    fs::create_directories(FAcc);
    InitializeGlobals();
    // Each folder-shaped path gives its own message, both saves fail, and the folder is left in
    // place.
    EXPECT_EQ(StartupMessages.size(), 2u);
    EXPECT_FALSE(SaveSettings());
    EXPECT_FALSE(SaveAccounts());
    EXPECT_TRUE(fs::is_directory(FIni));
}

// The settings (proxy password) and accounts (remembered pass phrases) files
// are made readable by their owner alone and keep their mode when saved; one
// that others may read is reported.
TEST_F(AppFolder, SecretFilesArePrivateAndKeepTheirMode) {
    auto mode = [](const fs::path& p) {
        // Returns the permission bits, or -1 if stat fails.
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    };
    InitializeGlobals();
    Settings.SetValue("ProxyPass", "secret");
    Accounts.Add("1234567;protected");
    ASSERT_TRUE(SaveSettings());
    ASSERT_TRUE(SaveAccounts());
    EXPECT_EQ(mode(FIni), 0600);
    // A new file is created with owner read and write only.
    EXPECT_EQ(mode(FAcc), 0600);
    ASSERT_TRUE(SaveAccounts());
    EXPECT_EQ(mode(FAcc), 0600) << "a save keeps the private mode";

    // Widening the accounts file to 0644 and reloading gives one log line naming it. The settings
    // file is still 0600, so it adds none. The accounts are loaded all the same.
    ASSERT_EQ(::chmod(FAcc.c_str(), 0644), 0);
    InitializeGlobals();
    ASSERT_EQ(StartupLogLines.size(), 1u);
    EXPECT_NE(StartupLogLines[0].find("accounts file \"" + FAcc.string() + "\" can be read by other users"),
              std::string::npos)
        << StartupLogLines[0];
    EXPECT_EQ(Accounts.Values("1234567"), "protected");
}

// A program folder where no file can be made (an install under /usr or
// /opt): the files go to the user's configuration folder, which is made
// private; the log says so.
TEST_F(AppFolder, ReadOnlyProgramFolderKeepsTheFilesInTheUserFolder) {
    const fs::path user = FDir / "config";
    ::setenv("XDG_CONFIG_HOME", user.c_str(), 1);
    // No file can be created in /proc, so the program folder is unwritable.
    platform::SetExeDirOverride("/proc");
    InitializeGlobals();
    const std::string exe = platform::ExtractFileName(platform::ExePath());
    EXPECT_EQ(AppDir, "/proc/");
    EXPECT_EQ(DataDir, (user / "maravel").string() + "/");
    EXPECT_EQ(IniFileName, DataDir + platform::ChangeFileExt(exe, ".ini"));
    EXPECT_EQ(AccFileName, DataDir + platform::ChangeFileExt(exe, ".acc"));
    ASSERT_FALSE(StartupLogLines.empty());
    EXPECT_NE(StartupLogLines[0].find("\"/proc/\" cannot be written"), std::string::npos) << StartupLogLines[0];
    struct stat st {};
    ASSERT_EQ(::stat(DataDir.c_str(), &st), 0);
    // Neither group nor other users have any access bits.
    EXPECT_EQ(st.st_mode & 077, 0u) << "the user's folder is private";
    Settings.SetValue("Left", "10");
    EXPECT_TRUE(SaveSettings());
    // Nothing else was loaded, so the saved file holds only this line.
    EXPECT_EQ(ReadAll(IniFileName), "Left=10\r\n");
    // Read back from there at the next start.
    InitializeGlobals();
    EXPECT_EQ(Settings.Values("Left"), "10");
    // Without the variable, or with a relative one, the folder is under HOME.
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", "/home/someone", 1);
    for (const char* xdg : {static_cast<const char*>(nullptr), "relative/path"}) {
        if (xdg)
            ::setenv("XDG_CONFIG_HOME", xdg, 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        // A relative XDG_CONFIG_HOME is ignored like a missing one, and HOME/.config is used.
        EXPECT_EQ(UserConfigDir(), "/home/someone/.config/maravel/");
    }
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", savedHome.c_str(), 1);
}

// A save that fails is reported in the log and the status bar.
TEST_F(AppFolder, FailedSaveIsReported) {
    InitializeGlobals();
    std::vector<std::string> told;
    // The callback records every status text shown.
    SetStatusMessageView([&told](const std::string& text) { told.push_back(text); });
    fs::create_directories(FIni);  // the name is taken by a folder now
    EXPECT_FALSE(SaveSettings());
    // The view is cleared before told goes out of scope, since the callback holds a reference to
    // it.
    SetStatusMessageView({});
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "The file \"" + FIni.string() + "\" could not be saved.");
}

TEST(CommandLine, OnlyTheFirstParameterSwitchesDebugOn) {
    const struct {
        std::vector<const char*> Args;
        bool Debug;
    } cases[] = {
        {{"maravel"}, false},
        {{"maravel", "/debug"}, true},
        {{"maravel", "/DEBUG"}, false},
        {{"maravel", "x", "/debug"}, false},
        {{"maravel", "/debug", "x"}, true},
        {{"maravel", "/debug "}, false},
    };
    for (const auto& c : cases) {
        SetCommandLine(static_cast<int>(c.Args.size()), c.Args.data());
        EXPECT_EQ(DebugSwitch(), c.Debug) << c.Args.size();
    }
    // The last case left two arguments; ParamCount leaves out the program name and gives 1.
    EXPECT_EQ(ParamCount(), 1);
    // An index past the end gives an empty string.
    EXPECT_EQ(ParamStr(5), "");
    // Clears the command line so later tests see none.
    SetCommandLine(0, nullptr);
}

}  // namespace
