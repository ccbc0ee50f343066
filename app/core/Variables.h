#pragma once
// The application's process-wide values: created by InitializeGlobals before
// the first window exists and released by FinalizeGlobals after the message
// loop has ended. Result processing of requests reads and writes them under
// ResultLock.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "app/core/StringList.h"
#include "app/core/VarTypes.h"
#include "platform/Locale.h"
#include "platform/Lock.h"

namespace platform {
class TStartupList;
}

namespace app {

// Paths. AppDir ends with '/'.
extern std::string AppDir;
// The folder the program writes its files into (ends with '/'): AppDir, or
// the user's own configuration folder (UserConfigDir) when files cannot be
// created in AppDir (an install under /usr or /opt).
extern std::string DataDir;
extern std::string IniFileName;        // settings file: the executable's name + ".ini"
extern std::string AccFileName;        // accounts file: the executable's name + ".acc"
extern std::string LangFileName;       // set by the language loader
extern std::string CountriesFileName;  // set by the language loader

extern TStringList Settings;   // name=value lines of the settings file
extern TStringList Accounts;   // lines of the accounts file, separator ';'
extern TStringList Lang;       // language texts; see SetLangTable in Functions.h
extern TStringList Countries;  // code=name lines

extern platform::TFormatSettings DotFormatSettings;  // '.' as the decimal separator
extern bool SingleWindowAtStart;
extern TThreadParams DefaultThreadParams;  // template of every request

extern platform::TCriticalSection ResultLock;  // serialises all result processing
extern std::atomic<int32_t> BusyCount;         // requests in flight
extern std::atomic<int64_t> TrafficBytes;      // bytes of answer bodies since start

extern TAccount CurrentAccount;   // logged in when Number is not empty
extern TRecipient Recipient;      // last payee check
extern TSpendResult SpendResult;  // answer of the last single spend
extern long double TotalValue;    // all four balances in the chosen currency
extern THistory OnlineHistory, CacheHistory;
extern THistory PrevNotify, NewNotify;
extern int32_t NotifyCounter;
extern std::atomic<bool> FirstNotify;
extern std::atomic<bool> NotifyBusy;
extern std::atomic<bool> MassPaymentRunning;

// Initialized tables: balances, rates and display names (names are replaced
// by the language loader).
extern std::array<TMetal, 4> Metals;
extern std::array<TCurrencyItem, 25> Currencies;
extern std::array<std::string, 8> HistoryColumnNames;

// Reads the settings and accounts files and sets every value above to its
// start value. A file that exists but cannot be read or is not text leaves
// its list empty, adds a message to StartupMessages and keeps the file from
// being overwritten this session (SaveSettings / SaveAccounts refuse), so a
// file we could not read is never replaced by less than it held.
void InitializeGlobals();
// Releases everything; writes nothing.
void FinalizeGlobals();
// Adds the application's start-up and shut-down to the module list.
void RegisterStartup(platform::TStartupList& list);

// Messages for the user gathered during start-up (unreadable files).
extern std::vector<std::string> StartupMessages;
// Lines for the log gathered during start-up (where the files are kept, a
// file that others may read), written once the log window exists.
extern std::vector<std::string> StartupLogLines;

// The user's configuration folder for this program: $XDG_CONFIG_HOME (when
// it is an absolute path) or ~/.config, then "maravel/"; "" when neither
// is known.
std::string UserConfigDir();

// Writes Settings to IniFileName / Accounts to AccFileName; false when the
// write failed or the file could not be read at start-up. Both files may
// hold secrets (the proxy password, remembered pass phrases): a new one is
// readable by its owner alone and a save keeps the mode the file has. A
// failed write is reported in the log and the status bar (ReportFailure).
bool SaveSettings();
bool SaveAccounts();
bool SettingsFileWritable();
bool AccountsFileWritable();

// The command line. Only the first parameter means anything: "/debug"
// (exactly) makes the result dispatcher append every answer to "debug.log".
void SetCommandLine(int argc, const char* const* argv);
int ParamCount();
std::string ParamStr(int index);  // 0 = the program, "" beyond ParamCount
bool DebugSwitch();

// The process's pseudo-random numbers (not for secrets), started from the
// clock by InitializeGlobals: a value in [0, range), 0 when range <= 0.
int32_t Random(int32_t range);

}  // namespace app
