/*
 * Defines the process-wide values and the start-up and shut-down pair that sets and releases them.
 * InitializeGlobals sets AppDir, picks DataDir, loads the settings and accounts through ReadPath
 * and LoadList, resets every table and counter, and reseeds the generator. LoadList records for
 * each file whether it may be overwritten, and SaveList checks that flag before any write. The
 * command-line helpers and Random keep their state in file-local variables, and the generator is
 * guarded by gRandomMutex.
 */
#include "app/core/Variables.h"

#include <mutex>
#include <random>

#include <sys/stat.h>

#include <cstdlib>

#include "app/core/Constants.h"
#include "app/core/Functions.h"
#include "app/core/StatusReport.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Startup.h"

namespace app {

std::string AppDir;
std::string DataDir;
std::string IniFileName;
std::string AccFileName;
std::string LangFileName;
std::string CountriesFileName;

// Wiping is switched on at construction, so lines are wiped from the very first Clear, including
// the one in InitializeGlobals.
TStringList Settings = [] {
    TStringList list;
    list.SetWipesLines(true);  // it holds the proxy password
    return list;
}();
// With ';' as the separator, an account line's name is the text before its first ';'.
TStringList Accounts(';');
TStringList Lang;
TStringList Countries;

platform::TFormatSettings DotFormatSettings;
bool SingleWindowAtStart = false;
TThreadParams DefaultThreadParams;

platform::TCriticalSection ResultLock;
std::atomic<int32_t> BusyCount{0};
std::atomic<int64_t> TrafficBytes{0};

TAccount CurrentAccount;
TRecipient Recipient;
TSpendResult SpendResult;
long double TotalValue = 0;
THistory OnlineHistory, CacheHistory;
THistory PrevNotify, NewNotify;
int32_t NotifyCounter = 0;
std::atomic<bool> FirstNotify{true};
std::atomic<bool> NotifyBusy{false};
std::atomic<bool> MassPaymentRunning{false};

std::vector<std::string> StartupMessages;
std::vector<std::string> StartupLogLines;

namespace {

// Both flags start true. LoadList sets them to true on each load and to false when a file could
// not be read, and SaveList then refuses to write that file.
bool gSettingsWritable = true;
bool gAccountsWritable = true;
std::vector<std::string> gParams;
std::mutex gRandomMutex;
// Default-seeded until StartRandom reseeds it from the clock.
std::mt19937 gRandom;

std::array<TMetal, 4> InitialMetals() {
    // The same pattern serves all four metals: a comma followed by a captured run of digits,
    // spaces and dots.
    const char* const rate = ",([ 0-9.]+)";
    return {{{"AU", 1, "Gold", 0, 0, rate},
             {"AG", 2, "Silver", 0, 0, rate},
             {"PT", 3, "Platinum", 0, 0, rate},
             {"PD", 4, "Palladium", 0, 0, rate}}};
}

std::array<TCurrencyItem, 25> InitialCurrencies() {
    struct TRow {
        const char* Code;
        int32_t Id;
        const char* Name;
    };
    // These rows fill indices 0 to 22 with Format "0.00", while Time and Price stay 0 (no rates
    // yet). Indices 23 and 24 are set below as weight units.
    static const TRow rows[23] = {
        {"USD", 1, "US Dollar"},          {"EUR", 85, "Euro"},
        {"AUD", 61, "Australian Dollar"}, {"GBP", 44, "British Pound"},
        {"CAD", 2, "Canadian Dollar"},    {"JPY", 81, "Japanese Yen"},
        {"CHF", 41, "Swiss Franc"},       {"ATS", 87, "Aust. Schilling"},
        {"BEF", 86, "Belgian Franc"},     {"NLG", 93, "Dutch Guilder"},
        {"EEK", 96, "Estonian Kroon"},    {"FIM", 95, "Finnish Markka"},
        {"FRF", 33, "French Franc"},      {"DEM", 49, "German Mark"},
        {"GRD", 88, "Greek Drachma"},     {"IEP", 90, "Irish Pound"},
        {"ITL", 91, "Italian Lira"},      {"LTL", 97, "Lithuan. Litas"},
        {"LUF", 92, "Luxem. Franc"},      {"PTE", 94, "Portug. Escudo"},
        {"ESP", 89, "Spanish Peseta"},    {"XOF", 99, "CFA Franc BCEAO"},
        {"XAF", 98, "CFA Franc BEAC"},
    };
    std::array<TCurrencyItem, 25> t;
    for (int i = 0; i < 23; ++i) {
        t[i].Code = rows[i].Code;
        t[i].Id = rows[i].Id;
        t[i].Format = "0.00";
        t[i].Name = rows[i].Name;
    }
    // Weight units: the "price" of an ounce is the number of units in it.
    t[23].Code = "GR";
    t[23].Id = 8888;
    t[23].Format = "0.0000";
    t[23].Time = -1;
    // There are 31.1034768 grams in a troy ounce, whatever the metal, so every metal index holds
    // the same price, and Time -1 keeps it fixed.
    t[23].Price.fill(31.1034768L);
    t[23].Name = "Grams";
    t[24].Code = "OZ";
    t[24].Id = 9999;
    t[24].Format = "0.000000";
    t[24].Time = -1;
    t[24].Price.fill(1.0L);
    t[24].Name = "Ounces";
    return t;
}

TThreadParams InitialThreadParams() {
    TThreadParams p;
    p.Kind = 0;
    p.ShowResult = true;
    p.VerifyCertificate = true;
    p.UserAgent = ProductUserAgent;
    return p;
}

// Loads a list from its file. A missing file is no error; one that cannot be
// read leaves the list empty, records a message and marks it not writable.
void LoadList(TStringList& list, const std::string& fileName, const char* what, bool& writable) {
    writable = true;
    list.Clear();
    // A directory of that name is not treated as missing. It goes through LoadFromFile, which
    // fails, so the list is marked not writable.
    if (!platform::FileExists(fileName) && !platform::DirectoryExists(fileName)) return;
    try {
        list.LoadFromFile(fileName);
    } catch (const platform::Exception& e) {
        list.Clear();
        writable = false;
        StartupMessages.push_back(
            std::string("The ") + what + " could not be read: " + e.Message() +
            "\r\nThe program goes on without it and will not overwrite the file.");
    }
}

// The file a list is read from: the one in DataDir, or, while there is none
// there yet, the one beside the program.
std::string ReadPath(const std::string& name) {
    const std::string own = DataDir + name;
    // For example, with DataDir set to ~/.config/maravel/ and no file there yet, a file beside the
    // program is read instead. Saves still go to DataDir, so the first save moves the file there.
    // When neither exists, the DataDir path is returned and LoadList treats the file as missing.
    if (DataDir == AppDir || platform::FileExists(own) || platform::DirectoryExists(own)) return own;
    const std::string beside = AppDir + name;
    return platform::FileExists(beside) ? beside : own;
}

void WarnWhenReadableByOthers(const std::string& path, const char* what) {
    if (platform::FileExists(path) && platform::ReadableByOthers(path))
        StartupLogLines.push_back(std::string("The ") + what + " \"" + path +
                                  "\" can be read by other users of this computer (chmod 600 makes it private).");
}

// Where the program writes: AppDir when a file can be made there, else the
// user's configuration folder (made readable by the user alone).
std::string ChooseDataDir() {
    if (platform::DirectoryWritable(AppDir)) return AppDir;
    const std::string user = UserConfigDir();
    if (!user.empty()) {
        // user ends with '/', so dropping it and taking the path gives the parent (~/.config/),
        // which is created first. mkdir then makes the final folder owner-only. Its failure (for
        // example when the folder already exists) is ignored, and DirectoryWritable decides.
        platform::ForceDirectories(platform::ExtractFilePath(user.substr(0, user.size() - 1)));
        ::mkdir(user.c_str(), 0700);
        if (platform::DirectoryWritable(user)) {
            StartupLogLines.push_back("The program's folder \"" + AppDir +
                                      "\" cannot be written; settings and accounts are kept in \"" + user + "\".");
            return user;
        }
    }
    StartupLogLines.push_back("Neither the program's folder \"" + AppDir +
                              "\" nor the user's configuration folder can be written; settings will not be saved.");
    return AppDir;
}

void ReportSaveFailure(const std::string& path) {
    ReportFailure("The file \"" + path + "\" could not be saved.");
}

void StartRandom() {
    std::lock_guard<std::mutex> g(gRandomMutex);
    // The seed XORs the performance counter with the clock reading scaled by 86400000, truncated
    // to 32 bits.
    gRandom =
        std::mt19937(static_cast<uint32_t>(platform::QueryPerformanceCounter() ^
                                           static_cast<int64_t>(platform::NowUTC() * 86400000.0)));
}

// Default column headings, in column order; the language loader may replace them in
// HistoryColumnNames.
const std::array<std::string, 8> InitialColumnNames = {
    "Time", "Type", "Batch", "E-Metal", "Weight", "To/From Number", "Entered Amount", "Rate"};

}  // namespace

// The tables hold their start values from the first instant (plain data).
std::array<TMetal, 4> Metals = InitialMetals();
std::array<TCurrencyItem, 25> Currencies = InitialCurrencies();
std::array<std::string, 8> HistoryColumnNames = InitialColumnNames;

void InitializeGlobals() {
    StartupMessages.clear();
    StartupLogLines.clear();
    // AppDir must be set before ChooseDataDir and every ReadPath, because both build on it.
    AppDir = platform::IncludeTrailingPathDelimiter(platform::ExeDir());
    DataDir = ChooseDataDir();
    DotFormatSettings = platform::InvariantFormatSettings();
    DotFormatSettings.DecimalSeparator = '.';
    const std::string exeName = platform::ExtractFileName(platform::ExePath());
    const std::string iniName = platform::ChangeFileExt(exeName, ".ini");
    const std::string accName = platform::ChangeFileExt(exeName, ".acc");
    IniFileName = DataDir + iniName;
    // Clear runs while wiping is still on, so the old lines, which may include the proxy password,
    // are wiped before the separator and flag are set again.
    Settings.Clear();
    Settings.SetNameValueSeparator('=');
    Settings.SetWipesLines(true);
    LoadList(Settings, ReadPath(iniName), "settings file", gSettingsWritable);
    WarnWhenReadableByOthers(ReadPath(iniName), "settings file");
    AccFileName = DataDir + accName;
    // Assignment from a fresh list resets the separator and drops any old lines.
    Accounts = TStringList(';');
    LoadList(Accounts, ReadPath(accName), "accounts file", gAccountsWritable);
    WarnWhenReadableByOthers(ReadPath(accName), "accounts file");

    Metals = InitialMetals();
    Currencies = InitialCurrencies();
    HistoryColumnNames = InitialColumnNames;
    DefaultThreadParams = InitialThreadParams();
    SingleWindowAtStart = Settings.Values("SingleWindow") == "1";
    // DefaultThreadParams was reset at 657, so this setting must be applied after that reset to
    // survive.
    DefaultThreadParams.VerifyCertificate = SettingVerifyCertificate(Settings);

    Lang = TStringList('=');
    Countries = TStringList('=');
    LangFileName.clear();
    CountriesFileName.clear();
    // The runtime state is reset too, so a repeated InitializeGlobals starts from the same values
    // as the first one.
    BusyCount = 0;
    TrafficBytes = 0;
    CurrentAccount = TAccount{};
    Recipient = TRecipient{};
    SpendResult = TSpendResult{};
    TotalValue = 0;
    OnlineHistory.clear();
    CacheHistory.clear();
    PrevNotify.clear();
    NewNotify.clear();
    NotifyCounter = 0;
    FirstNotify = true;
    NotifyBusy = false;
    MassPaymentRunning = false;
    StartRandom();
}

void FinalizeGlobals() {
    // Settings wipes its lines, so clearing it here also wipes the proxy password from memory.
    Settings.Clear();
    Accounts.Clear();
    Lang.Clear();
    Countries.Clear();
    NewNotify.clear();
    PrevNotify.clear();
    CacheHistory.clear();
    OnlineHistory.clear();
    SpendResult = TSpendResult{};
    Recipient = TRecipient{};
    CurrentAccount = TAccount{};
    DefaultThreadParams = TThreadParams{};
    // The tables become empty items, not their start values; only InitializeGlobals restores
    // those.
    for (auto& c : Currencies) c = TCurrencyItem{};
    for (auto& n : HistoryColumnNames) n.clear();
    for (auto& m : Metals) m = TMetal{};
    AppDir.clear();
    DataDir.clear();
    IniFileName.clear();
    AccFileName.clear();
    LangFileName.clear();
    CountriesFileName.clear();
}

void RegisterStartup(platform::TStartupList& list) {
    list.Add(
        "app", [] { InitializeGlobals(); }, [] { FinalizeGlobals(); });
}

bool SettingsFileWritable() { return gSettingsWritable; }
bool AccountsFileWritable() { return gAccountsWritable; }

std::string UserConfigDir() {
    std::string base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored. For example, XDG_CONFIG_HOME=/x gives "/x/maravel/",
    // while HOME=/home/u gives "/home/u/.config/maravel/".
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') return std::string();
        base = platform::IncludeTrailingPathDelimiter(home) + ".config";
    }
    return platform::IncludeTrailingPathDelimiter(base) + "maravel/";
}

namespace {
bool SaveList(const TStringList& list, const std::string& path, bool writable) {
    // An empty path (InitializeGlobals not yet run) fails without a report.
    if (path.empty()) return false;
    // A list marked not writable is reported as a failed save without any attempt to write.
    if (writable && list.SaveToFile(path, platform::TNewFileMode::OwnerOnly)) return true;
    ReportSaveFailure(path);
    return false;
}
}  // namespace

bool SaveSettings() { return SaveList(Settings, IniFileName, gSettingsWritable); }
bool SaveAccounts() { return SaveList(Accounts, AccFileName, gAccountsWritable); }

void SetCommandLine(int argc, const char* const* argv) {
    gParams.clear();
    // A null argv entry is kept as "" so that indices still match argv.
    for (int i = 0; i < argc; ++i) gParams.emplace_back(argv[i] ? argv[i] : "");
}

// Index 0 is the program, so it is not counted; the count is 0 when SetCommandLine was never
// called.
int ParamCount() { return gParams.empty() ? 0 : static_cast<int>(gParams.size()) - 1; }

std::string ParamStr(int index) {
    if (index < 0 || index >= static_cast<int>(gParams.size())) return std::string();
    return gParams[static_cast<size_t>(index)];
}

bool DebugSwitch() { return ParamStr(1) == "/debug"; }

int32_t Random(int32_t range) {
    // Without this check, a range of 0 would build a distribution over [0, -1]. For example,
    // Random(6) yields 0 to 5.
    if (range <= 0) return 0;
    std::lock_guard<std::mutex> g(gRandomMutex);
    return std::uniform_int_distribution<int32_t>(0, range - 1)(gRandom);
}

}  // namespace app
