/*
 * Implements table lookups, the language-table access, folder listings and the conversion of
 * settings text. Settings are strings in a TStringList. The SettingX readers parse them into bool,
 * int32 or hexadecimal Unix time, returning none for malformed text, and the SetSettingX writers
 * store the matching text forms. ReadOptionValues and WriteOptionValues map the options dialog's
 * fields to and from those keys, and the history pair does the same for the history query fields.
 * LangText(key, def), SetLangTable and ClearLangTable all take gLangMutex around the process-wide
 * Lang.
 */
#include "app/core/Functions.h"

#include <cstdio>
#include <limits>
#include <mutex>

#include "app/core/Constants.h"
#include "platform/Files.h"

namespace app {

int MetalIndexByName(const std::string& name, int def) {
    int result = def;
    // The scan does not stop at a match, so with duplicate names the last one wins.
    for (size_t i = 0; i < MetalNames.size(); ++i)
        if (MetalNames[i] == name) result = static_cast<int>(i);
    return result;
}

int CurrencyIndexByCode(const std::string& code, int def) {
    int result = def;
    // Same last-match scan as MetalIndexByName, over Currencies.
    for (size_t i = 0; i < Currencies.size(); ++i)
        if (Currencies[i].Code == code) result = static_cast<int>(i);
    return result;
}

int SelectedCurrencyIndex(const TStringList& settings, int def) {
    return CurrencyIndexByCode(settings.Values("Currency"), def);
}

std::string SelectedCurrencyCode(const TStringList& settings) {
    int i = SelectedCurrencyIndex(settings, 0);
    // A missing or unknown code already yields index 0, so the result is the first currency's
    // code.
    if (i < 0 || i >= static_cast<int>(Currencies.size())) i = 0;
    return Currencies[static_cast<size_t>(i)].Code;
}

void SetMetalNames(std::array<TMetal, 4>& metals, int high, const TStringArray& list) {
    // Names are replaced only when the list has exactly high + 1 entries and fits the table. Any
    // size mismatch leaves every name unchanged.
    if (high + 1 != static_cast<int>(list.size()) || list.size() > metals.size()) return;
    for (size_t i = 0; i < list.size(); ++i) metals[i].Name = list[i];
}

void SetCurrencyNames(std::array<TCurrencyItem, 25>& currencies, int high,
                      const TStringArray& list) {
    if (high + 1 != static_cast<int>(list.size()) || list.size() > currencies.size()) return;
    for (size_t i = 0; i < list.size(); ++i) currencies[i].Name = list[i];
}

std::string LangText(const TStringList& lang, const std::string& key, const std::string& def) {
    const int i = lang.IndexOfName(key);
    // A key that is present with an empty value returns the empty value, not def.
    return i < 0 ? def : lang.ValueFromIndex(i);
}

namespace {
// Guards Lang against a reload while another thread reads a text. A lock of
// its own, so a text can be read whatever other lock the caller holds.
std::mutex gLangMutex;
}  // namespace

std::string LangText(const std::string& key, const std::string& def) {
    // The text is returned as a copy taken under the lock, so a later SetLangTable does not change
    // the string the caller holds.
    std::lock_guard<std::mutex> g(gLangMutex);
    return LangText(Lang, key, def);
}

void SetLangTable(const TStringList& table) {
    std::lock_guard<std::mutex> g(gLangMutex);
    Lang = table;
    // Forces '=' as the name-value separator on the copy, whatever the table handed in uses.
    Lang.SetNameValueSeparator('=');
}

void ClearLangTable() {
    std::lock_guard<std::mutex> g(gLangMutex);
    Lang.Clear();
}

std::string ListSubfolders(const std::string& folder, const std::string& first) {
    std::string out = first;
    for (const std::string& name : platform::ListSubfolders(platform::NormalizeSeparators(folder)))
        if (name != "." && name != "..") out += "\r\n" + name;
    return out;
}

std::string ListFiles(const std::string& folder, const std::string& first) {
    std::string out = first;
    for (const std::string& name : platform::ListFiles(platform::NormalizeSeparators(folder)))
        out += "\r\n" + name;
    return out;
}

// ---- settings -----------------------------------------------------------

bool SettingBool(const TStringList& settings, const std::string& key) {
    return settings.Values(key) == "1";
}

void SetSettingBool(TStringList& settings, const std::string& key, bool value) {
    settings.SetValue(key, value ? "1" : "0");
}

std::optional<int32_t> SettingInt(const TStringList& settings, const std::string& key) {
    const std::string s = settings.Values(key);
    // Accepts an optional sign and at most ten digits, with no spaces. Ten digits keep the int64
    // accumulator far from overflow before the int32 range check. "-2147483648" is accepted, while
    // "2147483648", "" and "+" give none.
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    if (i >= s.size() || s.size() - i > 10) return std::nullopt;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    if (neg) v = -v;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(v);
}

void SetSettingInt(TStringList& settings, const std::string& key, int32_t value) {
    settings.SetValue(key, std::to_string(value));
}

std::optional<int64_t> SettingHexTime(const TStringList& settings, const std::string& key) {
    const std::string s = settings.Values(key);
    // Accepts up to 16 hexadecimal digits in either case, which is all 64 bits can hold. An empty
    // value or any other character gives none.
    if (s.empty() || s.size() > 16) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return std::nullopt;
        v = (v << 4) | static_cast<uint64_t>(d);
    }
    return static_cast<int64_t>(v);
}

void SetSettingHexTime(TStringList& settings, const std::string& key, int64_t unixSeconds) {
    char buf[24];
    // Writes at least eight upper-case digits: 255 is stored as "000000FF". A negative value
    // converts to unsigned and is written as 16 digits, its value modulo 2^64.
    std::snprintf(buf, sizeof buf, "%08llX", static_cast<unsigned long long>(unixSeconds));
    settings.SetValue(key, buf);
}

const std::array<std::string, 25> TimeZoneNames = [] {
    std::array<std::string, 25> t;
    for (int i = 0; i < 25; ++i) {
        // Index i names an offset of i - 12 hours, the same indexing as TimeZoneOffsets. Index 0
        // is "GMT - 12:00", index 12 is "GMT" and index 24 is "GMT + 12:00".
        const int h = i - 12;
        t[static_cast<size_t>(i)] = h == 0 ? std::string("GMT")
                                           : std::string("GMT ") + (h < 0 ? "- " : "+ ") +
                                                 std::to_string(h < 0 ? -h : h) + ":00";
    }
    return t;
}();

// Indexed alike with TOptionValues::NotifyTypes. The texts are the stored keys, so a change in
// spelling would stop existing settings from being found.
const std::array<std::string, 8> NotifyTypeKeys = {
    "NotifyPaymentsMade", "NotifyPaymentsRecieved", "NotifyInExchanges", "NotifyOutExchanges",
    "NotifyBailments",    "NotifyRedemptions",      "NotifyFees",        "NotifyIncentives"};

const std::array<std::string, 8> HistoryTypeKeys = {
    "HistoryPaymentsMade", "HistoryPaymentsRecieved", "HistoryInExchanges", "HistoryOutExchanges",
    "HistoryBailments",    "HistoryRedemptions",      "HistoryFees",        "HistoryIncentives"};

// Holds the option keys, the notifier and history type keys, the window position and the history
// query keys.
const std::array<std::string, 47> SettingKeys = {"Currency",
                                                 "ShowInTray",
                                                 "ConfirmExit",
                                                 "ConfirmSpend",
                                                 "SingleWindow",
                                                 "StartHidden",
                                                 "Language",
                                                 "UseProxy",
                                                 "ProxyHost",
                                                 "ProxyPort",
                                                 "ProxyUser",
                                                 "ProxyPass",
                                                 "CacheEnabled",
                                                 "CacheAppend",
                                                 "CacheAutoCheck",
                                                 "TimeZone",
                                                 "NotifyPeriod",
                                                 "NotifyTooltip",
                                                 "NotifySound",
                                                 "NotifyFormat",
                                                 "NotifyPaymentsMade",
                                                 "NotifyPaymentsRecieved",
                                                 "NotifyInExchanges",
                                                 "NotifyOutExchanges",
                                                 "NotifyBailments",
                                                 "NotifyRedemptions",
                                                 "NotifyFees",
                                                 "NotifyIncentives",
                                                 "VerifyCertificate",
                                                 "Left",
                                                 "Top",
                                                 "HistoryFrom",
                                                 "HistoryTo",
                                                 "HistoryDescending",
                                                 "HistorySortBy",
                                                 "HistoryMetal",
                                                 "HistoryBatch",
                                                 "HistoryAccount",
                                                 "HistoryPaymentID",
                                                 "HistoryPaymentsMade",
                                                 "HistoryPaymentsRecieved",
                                                 "HistoryInExchanges",
                                                 "HistoryOutExchanges",
                                                 "HistoryBailments",
                                                 "HistoryRedemptions",
                                                 "HistoryFees",
                                                 "HistoryIncentives"};

namespace {
// Currencies the options offer: all but the two weight units.
constexpr int OptionCurrencyCount = 23;
}  // namespace

TOptionValues ReadOptionValues(const TStringList& s) {
    TOptionValues v;
    v.CurrencyIndex = SelectedCurrencyIndex(s, 0);
    // Codes past the first 23 entries (the two weight units) and unknown codes fall back to index
    // 0, the same clamp WriteOptionValues applies.
    if (v.CurrencyIndex < 0 || v.CurrencyIndex >= OptionCurrencyCount) v.CurrencyIndex = 0;
    v.ShowInTray = SettingBool(s, "ShowInTray");
    v.ConfirmExit = SettingBool(s, "ConfirmExit");
    v.ConfirmSpend = SettingBool(s, "ConfirmSpend");
    v.SingleWindow = SettingBool(s, "SingleWindow");
    v.StartHidden = SettingBool(s, "StartHidden");
    v.Language = s.Values("Language");
    v.UseProxy = SettingBool(s, "UseProxy");
    v.ProxyHost = s.Values("ProxyHost");
    v.ProxyPort = s.Values("ProxyPort");
    v.ProxyUser = s.Values("ProxyUser");
    // The proxy password is read through SecretValue into secure bytes, not as plain text.
    v.ProxyPass = s.SecretValue("ProxyPass");
    v.CacheEnabled = SettingBool(s, "CacheEnabled");
    v.CacheAppend = SettingBool(s, "CacheAppend");
    v.CacheAutoCheck = SettingBool(s, "CacheAutoCheck");
    const std::string zone = s.Values("TimeZone");
    v.TimeZone = "GMT";
    // Only a zone text equal to one of TimeZoneNames is kept. A missing or unknown zone becomes
    // "GMT".
    for (const auto& name : TimeZoneNames)
        if (name == zone) v.TimeZone = zone;
    // Kept optional, so a missing or malformed period stays none instead of becoming a number.
    v.NotifyPeriod = SettingInt(s, "NotifyPeriod");
    v.NotifyTooltip = SettingBool(s, "NotifyTooltip");
    v.NotifySound = s.Values("NotifySound");
    v.NotifyFormat = s.Values("NotifyFormat");
    for (size_t i = 0; i < 8; ++i) v.NotifyTypes[i] = SettingBool(s, NotifyTypeKeys[i]);
    // A missing key reads as true here, so settings files that never stored the key keep the check
    // on.
    v.VerifyCertificate = SettingVerifyCertificate(s);
    return v;
}

bool SettingVerifyCertificate(const TStringList& s) {
    const std::string value = s.Values("VerifyCertificate");
    // Empty covers both a missing key and a blank value.
    return value.empty() || value == "1";
}

TOptionChanges WriteOptionValues(TStringList& s, const TOptionValues& v) {
    TOptionChanges changes;
    const int ci =
        (v.CurrencyIndex >= 0 && v.CurrencyIndex < OptionCurrencyCount) ? v.CurrencyIndex : 0;
    const std::string currency = Currencies[static_cast<size_t>(ci)].Code;
    // Compared before the write, so the flag tells whether the stored code differs from the new
    // one.
    changes.Currency = s.Values("Currency") != currency;
    s.SetValue("Currency", currency);
    SetSettingBool(s, "ShowInTray", v.ShowInTray);
    SetSettingBool(s, "ConfirmExit", v.ConfirmExit);
    SetSettingBool(s, "ConfirmSpend", v.ConfirmSpend);
    SetSettingBool(s, "SingleWindow", v.SingleWindow);
    SetSettingBool(s, "StartHidden", v.StartHidden);
    // Same before-write comparison for the language folder.
    changes.Language = s.Values("Language") != v.Language;
    s.SetValue("Language", v.Language);
    SetSettingBool(s, "UseProxy", v.UseProxy);
    s.SetValue("ProxyHost", v.ProxyHost);
    s.SetValue("ProxyPort", v.ProxyPort);
    s.SetValue("ProxyUser", v.ProxyUser);
    s.SetValue("ProxyPass", v.ProxyPass);
    SetSettingBool(s, "CacheEnabled", v.CacheEnabled);
    SetSettingBool(s, "CacheAppend", v.CacheAppend);
    SetSettingBool(s, "CacheAutoCheck", v.CacheAutoCheck);
    // An empty zone is stored as "GMT", so ReadOptionValues finds it among TimeZoneNames.
    s.SetValue("TimeZone", v.TimeZone.empty() ? std::string("GMT") : v.TimeZone);
    // A none period is stored as the shown default, 10. After a write it reads back as a number,
    // not as none.
    SetSettingInt(s, "NotifyPeriod", v.NotifyPeriodShown());
    SetSettingBool(s, "NotifyTooltip", v.NotifyTooltip);
    s.SetValue("NotifySound", v.NotifySound);
    s.SetValue("NotifyFormat", v.NotifyFormat);
    for (size_t i = 0; i < 8; ++i) SetSettingBool(s, NotifyTypeKeys[i], v.NotifyTypes[i]);
    SetSettingBool(s, "VerifyCertificate", v.VerifyCertificate);
    DefaultThreadParams.VerifyCertificate = v.VerifyCertificate;
    return changes;
}

THistoryOptionValues ReadHistoryOptionValues(const TStringList& s) {
    THistoryOptionValues v;
    v.From = SettingHexTime(s, "HistoryFrom");
    v.To = SettingHexTime(s, "HistoryTo");
    v.Descending = SettingBool(s, "HistoryDescending");
    v.SortBy = SettingInt(s, "HistorySortBy");
    v.Batch = s.Values("HistoryBatch");
    v.Account = s.Values("HistoryAccount");
    v.PaymentID = s.Values("HistoryPaymentID");
    v.Metal = SettingInt(s, "HistoryMetal");
    for (size_t i = 0; i < 8; ++i) v.Types[i] = SettingBool(s, HistoryTypeKeys[i]);
    return v;
}

void WriteHistoryOptionValues(TStringList& s, const THistoryOptionValues& v) {
    // A date without a value leaves any stored text untouched, so an earlier saved date survives.
    if (v.From) SetSettingHexTime(s, "HistoryFrom", *v.From);
    if (v.To) SetSettingHexTime(s, "HistoryTo", *v.To);
    SetSettingBool(s, "HistoryDescending", v.Descending);
    // None is stored as "-1". SettingInt parses that back as -1, not as none, so callers must
    // treat -1 as "the designed one".
    SetSettingInt(s, "HistorySortBy", v.SortBy.value_or(-1));
    SetSettingInt(s, "HistoryMetal", v.Metal.value_or(-1));
    s.SetValue("HistoryBatch", v.Batch);
    s.SetValue("HistoryAccount", v.Account);
    s.SetValue("HistoryPaymentID", v.PaymentID);
    for (size_t i = 0; i < 8; ++i) SetSettingBool(s, HistoryTypeKeys[i], v.Types[i]);
}

}  // namespace app
