#pragma once
// Table lookups and fillers, language texts, folder lists and the settings
// of the options dialog and the history window's query fields.
//
// Language texts: every visible text is LangText(key, English default). The
// language loader hands its loaded key=text table to SetLangTable, which
// replaces the process-wide Lang under a lock of its own that LangText(key,
// default) also takes; ClearLangTable returns to the built-in English texts.
#include <QSignalBlocker>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "app/core/StringList.h"
#include "app/core/Text1252.h"
#include "app/core/VarTypes.h"
#include "app/core/Variables.h"

namespace app {

// ---- tables -------------------------------------------------------------

// Index of the last entry of MetalNames equal to name (case-sensitive), else def.
int MetalIndexByName(const std::string& name, int def);
// Index of the last currency whose Code equals code (case-sensitive), else def.
int CurrencyIndexByCode(const std::string& code, int def);
// CurrencyIndexByCode of the setting "Currency".
int SelectedCurrencyIndex(const TStringList& settings, int def);
std::string SelectedCurrencyCode(const TStringList& settings);

// When list has exactly high + 1 entries, entry i becomes name i of the
// table; otherwise nothing changes.
template <size_t N>
void SetNameTable(std::array<std::string, N>& table, int high, const TStringArray& list) {
    if (high + 1 != static_cast<int>(list.size()) || list.size() > N) return;
    for (size_t i = 0; i < list.size(); ++i) table[i] = list[i];
}
void SetMetalNames(std::array<TMetal, 4>& metals, int high, const TStringArray& list);
void SetCurrencyNames(std::array<TCurrencyItem, 25>& currencies, int high,
                      const TStringArray& list);

// Combo fillers: keep the selected index, replace the items in one go
// (without change signals), restore the index. TCombo is a QComboBox or any
// class with the same calls.
template <class TCombo>
void FillComboItems(TCombo& combo, const QStringList& items) {
    const int index = combo.currentIndex();
    {
        const QSignalBlocker blocker(&combo);
        combo.clear();
        combo.addItems(items);
    }
    combo.setCurrentIndex(index < static_cast<int>(items.size()) ? index : -1);
}
// Names of entries 0 .. last - leaveOut.
template <class TCombo, size_t N>
void FillCurrencyCombo(TCombo& combo, const std::array<TCurrencyItem, N>& table, int leaveOut) {
    QStringList items;
    for (int i = 0; i < static_cast<int>(N) - leaveOut; ++i) items << FromAnsi(table[i].Name);
    FillComboItems(combo, items);
}
template <class TCombo, size_t N>
void FillMetalCombo(TCombo& combo, const std::array<TMetal, N>& table) {
    QStringList items;
    for (const auto& m : table) items << FromAnsi(m.Name);
    FillComboItems(combo, items);
}
template <class TCombo, class TTexts>
void FillStringCombo(TCombo& combo, const TTexts& texts) {
    QStringList items;
    for (const auto& t : texts) items << FromAnsi(t);
    FillComboItems(combo, items);
}

// ---- language texts -----------------------------------------------------

// def when key is not a name of lang; else its value (which may be empty).
std::string LangText(const TStringList& lang, const std::string& key, const std::string& def);
// The same over the process-wide Lang.
std::string LangText(const std::string& key, const std::string& def);
void SetLangTable(const TStringList& table);
void ClearLangTable();

// ---- folders ------------------------------------------------------------

// first, then "\r\n" and the name of every sub-folder (ListSubfolders) or
// every other entry (ListFiles) of folder, in name order.
std::string ListSubfolders(const std::string& folder, const std::string& first);
std::string ListFiles(const std::string& folder, const std::string& first);

// One tab stop of a multi-line edit, in dialog units (a quarter of the
// average character width). TEdit is a QPlainTextEdit or QTextEdit.
template <class TEdit>
void SetMemoTabStop(TEdit& edit, int stop) {
    edit.setTabStopDistance(edit.fontMetrics().averageCharWidth() * stop / 4.0);
}

// ---- settings -----------------------------------------------------------

// Value forms: Booleans "1"/"0" (true only when exactly "1"), decimal
// integers, hexadecimal Unix seconds of at least 8 upper-case digits.
bool SettingBool(const TStringList& settings, const std::string& key);
void SetSettingBool(TStringList& settings, const std::string& key, bool value);
std::optional<int32_t> SettingInt(const TStringList& settings, const std::string& key);
void SetSettingInt(TStringList& settings, const std::string& key, int32_t value);
std::optional<int64_t> SettingHexTime(const TStringList& settings, const std::string& key);
void SetSettingHexTime(TStringList& settings, const std::string& key, int64_t unixSeconds);

// The zone list of the options: "GMT - 12:00" ... "GMT" ... "GMT + 12:00".
extern const std::array<std::string, 25> TimeZoneNames;
// The eight transaction-type keys of the notifier and of the history query,
// in the order of the type lists.
extern const std::array<std::string, 8> NotifyTypeKeys;
extern const std::array<std::string, 8> HistoryTypeKeys;
// Every key the program reads or writes (47).
extern const std::array<std::string, 47> SettingKeys;

// What the options dialog shows and stores.
struct TOptionValues {
    int CurrencyIndex = 0;  // into Currencies, one of the first 23
    bool ShowInTray = false, ConfirmExit = false, ConfirmSpend = false;
    bool SingleWindow = false, StartHidden = false;
    std::string Language;  // sub-folder of "lang"; empty = built-in English
    bool UseProxy = false;
    std::string ProxyHost, ProxyPort, ProxyUser;
    platform::TSecureBytes ProxyPass;  // wiped when replaced or released
    bool CacheEnabled = false, CacheAppend = false, CacheAutoCheck = false;
    std::string TimeZone = "GMT";  // one of TimeZoneNames
    // Minutes as stored; none when missing or not a number, which turns the
    // notification timer off while the dialog shows NotifyPeriodShown().
    std::optional<int32_t> NotifyPeriod;
    int32_t NotifyPeriodShown() const { return NotifyPeriod.value_or(10); }
    bool NotifyTooltip = false;
    std::string NotifySound;   // file name in the "sounds" folder; empty = none
    std::string NotifyFormat;  // carried unchanged
    std::array<bool, 8> NotifyTypes{};
    bool VerifyCertificate = true;
};
TOptionValues ReadOptionValues(const TStringList& settings);
// The server certificate is checked unless "VerifyCertificate" is set and
// not "1": a settings file that never stored the key keeps the check on.
bool SettingVerifyCertificate(const TStringList& settings);
// Writes every option key (empty texts remove their lines) and makes
// DefaultThreadParams.VerifyCertificate follow, so the next request uses it.
// Returns which values changed in a way the caller must act on.
struct TOptionChanges {
    bool Currency = false;  // refresh rates / the rate column's caption
    bool Language = false;  // load the language again
};
TOptionChanges WriteOptionValues(TStringList& settings, const TOptionValues& values);

// The history window's query fields.
struct THistoryOptionValues {
    std::optional<int64_t> From, To;  // Unix seconds (calendar value as UTC)
    bool Descending = false;
    std::optional<int32_t> SortBy;  // list index; none = the designed one
    std::optional<int32_t> Metal;   // list index; none = the designed one
    std::string Batch, Account, PaymentID;
    std::array<bool, 8> Types{};
};
// Missing or malformed values stay none.
THistoryOptionValues ReadHistoryOptionValues(const TStringList& settings);
// Dates without a value are not written; an index without one is written as -1.
void WriteHistoryOptionValues(TStringList& settings, const THistoryOptionValues& values);

}  // namespace app
