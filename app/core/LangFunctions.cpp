/*
 * Loads the interface language and hands its texts to the rest of the program. Each text key has a
 * built-in English default and a colon flag. LoadLanguageFiles reads a language folder's lang.ini
 * and countries list, then rebuilds the currency, metal and sort-column name tables from
 * tab-separated texts. LoadQtTranslation swaps in Qt's own translation for the language. Windows
 * register a callback by name, and ApplyLanguage runs them all. LoadLanguage does the three steps
 * in that order, so every callback sees the new tables.
 */
#include "app/core/LangFunctions.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "app/core/CommonFunctions.h"
#include "app/core/Functions.h"
#include "app/core/Variables.h"
#include "platform/Files.h"

namespace app {

// Each entry holds a key, its English default and a flag; when the flag is true, LangCaption
// appends ":" to the text. FindKey takes the first entry whose key matches, so a key listed twice
// only ever yields its first entry. The last three entries are TAB-separated lists, which
// LoadLanguageFiles splits into one name per item.
const std::array<TLangKey, 266> LangKeys = {{
    {"MainMetal", "E-Metal", false},
    {"MainOunces", "Weight (oz. troy)", false},
    {"MainGrams", "Equiv. grams", false},
    {"MainRate", "Rate", false},
    {"MenuAccount", "Account", false},
    {"MenuNew", "New", false},
    {"MenuLogin", "Login", false},
    {"MenuLogout", "Logout", false},
    {"MenuDelete", "Delete...", false},
    {"MenuExit", "Exit", false},
    {"MenuMetal", "Metal", false},
    {"MenuSpend", "Spend", false},
    {"MenuView", "View", false},
    {"MenuBalance", "Refresh balance", false},
    {"MenuRates", "Refresh rates", false},
    {"MenuBalanceRates", "Refresh balance and rates", false},
    {"MenuHistory", "History", false},
    {"MenuLog", "Log window", false},
    {"MenuTools", "Tools", false},
    {"MenuChecker", "Balance limit checker", false},
    {"MenuCalculator", "Commission calculator", false},
    {"MenuMassPayment", "Mass payment", false},
    {"MenuOptions", "Options", false},
    {"MenuSettings", "Settings...", false},
    {"MenuHelp", "Help", false},
    {"MenuManual", "Manual", false},
    {"MenuOffsite", "Visit Maravel website", false},
    {"MenuQuorvel", "Visit Quorvel website", false},
    {"MenuAbout", "About", false},
    {"MenuShowHide", "Show/Hide", false},
    {"ButtonLogin", "Login", false},
    {"LoginAccountID", "Account ID", true},
    {"LoginPassword", "Password", true},
    {"LoginRemember", "Remember password", false},
    {"MainTraffic", "bytes", false},
    {"ConfirmExit", "Are you sure to exit the program?", false},
    {"ConfirmDeleteAccount", "Are you sure you want to delete this account from list?", false},
    {"OptionsTitle", "Options", false},
    {"OptionsGeneral", "General", false},
    {"OptionsProxy", "Proxy", false},
    {"OptionsHistory", "History", false},
    {"OptionsNotify", "Notify", false},
    {"OptionsSecurity", "Security", false},
    {"OptionsRestartNotice", "Requires restart", false},
    {"OptionsCurrency", "Default currency", true},
    {"OptionsLanguage", "Interface language", true},
    {"OptionsTray", "Show in tray", false},
    {"OptionsConfirmExit", "Confirm exit", false},
    {"OptionsConfirmSpend", "Confirm spend", false},
    {"OptionsSingleWindow", "Single window interface", false},
    {"OptionsHidden", "Start hidden", false},
    {"OptionsProxyUse", "Use proxy instead of direct connection", true},
    {"OptionsHost", "Host", true},
    {"OptionsPort", "Port", true},
    {"OptionsUser", "User", true},
    {"OptionsPass", "Password", true},
    {"OptionsCacheEnabled", "Cache history", false},
    {"OptionsCacheAppend", "Do not delete old records", false},
    {"OptionsCacheAutoCheck", "Auto check new filter elements", false},
    {"OptionsTimeZone", "Time zone", true},
    {"OptionsNotifyPeriod", "Check every", true},
    {"OptionsNotifyDimension", "minutes", false},
    {"OptionsNotifyTooltip", "Show baloon tooltip", false},
    {"OptionsNotifySound", "Play sound", true},
    {"OptionsNotifyFormat", "Format", true},
    {"OptionsNotifyPaymentsMade", "Payments made", false},
    {"OptionsNotifyPaymentsRecieved", "Payments recieved", false},
    {"OptionsNotifyInExchanges", "In Exchanges", false},
    {"OptionsNotifyOutExchanges", "Out Exchanges", false},
    {"OptionsNotifyBailments", "Bailments", false},
    {"OptionsNotifyRedemptions", "Redemptions", false},
    {"OptionsNotifyFees", "Fees", false},
    {"OptionsNotifyIncentives", "Incentives", false},
    {"OptionsDefault", "Default", false},
    {"OptionsSecurityCertificate", "Check server certificate", false},
    {"ButtonOk", "Ok", false},
    {"ButtonCancel", "Cancel", false},
    {"ButtonClose", "Close", false},
    {"ButtonFinish", "Finish", false},
    {"ButtonRepeat", "Repeat", false},
    {"LoginTitle", "Login", false},
    {"SpendTitle", "Spend", false},
    {"SpendGroupRecipient", "Recipient", false},
    {"SpendGroupSpend", "Spend", false},
    {"SpendGroupAdditional", "Additional", false},
    {"SpendAccount", "Account", true},
    {"SpendOf", "of", false},
    {"SpendPaymentID", "Payment ID", true},
    {"SpendMemo", "Memo", true},
    {"SpendAvailable", "Available balance", true},
    {"SpendCommission", "Estimated commission", true},
    {"ConfirmSpend", "Are you sure you want to make this spend?", false},
    {"ProcessingTitle", "Processing operation...", false},
    {"ProcessingWait", "Please wait. Processing operation...", false},
    {"SpendError", "Error", false},
    {"SpendPayeeAccount", "Payee Account", false},
    {"SpendPaymentOunces", "Actual Payment Ounces", false},
    {"SpendPaymentFee", "Payment Fee Ounces", false},
    {"SpendPaymentAmount", "Payment Amount", false},
    {"SpendPaymentUnits", "Payment Units", false},
    {"SpendPaymentMetal", "Payment Metal ID", false},
    {"SpendPayerAccount", "Payer Account", false},
    {"SpendUSDPerOunce", "USD Per Ounce", false},
    {"SpendBatchNumber", "Payment Batch Number", false},
    {"LogTitle", "Log", false},
    {"AboutTitle", "About", false},
    {"AboutText", "The wrapper for Quorvel payment service which allows you to make transactions without visiting website.", false},
    {"HistoryTitle", "History", false},
    {"HistoryTabOnline", "Online", false},
    {"HistoryTabCache", "Cache", false},
    {"HistoryHighlightOnline", "Highlight", true},
    {"HistoryFrom", "From", true},
    {"HistoryTo", "To", true},
    {"HistoryDescending", "Descending order", false},
    {"HistorySort", "Sort", true},
    {"HistoryBatch", "Batch", true},
    {"HistoryAccount", "Account", true},
    {"HistoryPaymentID", "Payment ID", true},
    {"HistoryMetal", "Metal", true},
    {"HistoryPaymentsMade", "Payments made", false},
    {"HistoryPaymentsRecieved", "Payments recieved", false},
    {"HistoryInExchanges", "In Exchanges", false},
    {"HistoryOutExchanges", "Out Exchanges", false},
    {"HistoryBailments", "Bailments", false},
    {"HistoryRedemptions", "Redemptions", false},
    {"HistoryFees", "Fees", false},
    {"HistoryIncentives", "Incentives", false},
    {"HistoryListTime", "Time", false},
    {"HistoryListType", "Type", false},
    {"HistoryListBatch", "Batch", false},
    {"HistoryListMetal", "E-Metal", false},
    {"HistoryListWeight", "Weight", false},
    {"HistoryListTFNumber", "To/From Number", false},
    {"HistoryListTFName", "To/From Name", false},
    {"HistoryListAmount", "Entered Amount", false},
    {"HistoryListCurrency", "Entered Currency", false},
    {"HistoryListRate", "Rate", false},
    {"HistoryListMemo", "Memo", false},
    {"HistoryListPayeeName", "Payee Name", false},
    {"HistoryListPayeeAddress", "Payee Address", false},
    {"HistoryListRedemption", "Redemption Info", false},
    {"HistoryListMerchant", "Merchant Ref Number", false},
    {"HistoryFilterAll", "All", false},
    {"HistoryFilterTypes", "Types", false},
    {"HistoryFilterMetals", "Metals", false},
    {"HistoryFilterAccounts", "To/From", false},
    {"HistoryFilterCurrencies", "Currencies", false},
    {"ButtonRetrieve", "Retrieve", false},
    {"ButtonReset", "Reset", false},
    {"ButtonShow", "Show", false},
    {"ButtonExport", "Export list", false},
    {"HistoryItemTitle", "Record", false},
    {"CalculatorTitle", "Commission calculator", false},
    {"CalculatorAmount", "Amount", true},
    {"CalculatorOf", "of", false},
    {"CalculatorCommission", "Estimated commission", true},
    {"ButtonReloadRates", "Reload rates", false},
    {"CheckerTitle", "Balance limit checker", false},
    {"ButtonCheck", "Check", false},
    {"MassTitle", "Mass payment", false},
    {"MassMenuList", "List", false},
    {"MassMenuOpen", "Open", false},
    {"MassMenuSaveAs", "Save as...", false},
    {"MassMenuClose", "Close", false},
    {"MassMenuEdit", "Edit", false},
    {"MassMenuAddNew", "Add new", false},
    {"MassMenuModify", "Modify", false},
    {"MassMenuDeleteSelected", "Delete selected", false},
    {"MassMenuSelectAll", "Select all", false},
    {"MassMenuSelectNotProcessed", "Select not processed", false},
    {"MassMenuSelectSuccesfull", "Select succesfull", false},
    {"MassMenuSelectFailed", "Select failed", false},
    {"MassMenuResetState", "Reset state", false},
    {"MassMenuPayment", "Payment", false},
    {"MassMenuStartSelected", "Start selected", false},
    {"MassMenuStop", "Stop", false},
    {"MassRecipient", "Recipient", false},
    {"MassAmount", "Amount", false},
    {"MassCurrency", "Currency", false},
    {"MassMetal", "Metal", false},
    {"MassMemo", "Memo", false},
    {"MassPaymentID", "Payment ID", false},
    {"MassError", "Error", false},
    {"MassSender", "Sender", false},
    {"MassItemTitle", "Edit item", false},
    {"MassItemGroupRecipient", "Recipient", false},
    {"MassItemGroupSpend", "Spend", false},
    {"MassItemGroupAdditional", "Additional", false},
    {"MassItemGroupSender", "Sender", false},
    {"MassItemAccount", "Account", true},
    {"MassItemOf", "of", false},
    {"MassItemPaymentID", "Payment ID", true},
    {"MassItemMemo", "Memo", true},
    {"MassItemSenderAccount", "Account", true},
    {"MassItemSenderPassword", "Password", true},
    {"NewTitle", "New account", false},
    {"NewGroupAccount", "Account name", false},
    {"NewGroupName", "User name", false},
    {"NewGroupAddress", "Point of Contact", false},
    {"NewGroupPassphrase", "Passphrase", false},
    {"NewGroupTuring", "Turing Number Entry", false},
    {"NewGroupHint", "Hint", false},
    {"NewOnline", "Open account using website", false},
    {"NewAccountName", "Account name", true},
    {"NewAccountDescription", "Description", true},
    {"NewAccountDescription2", "Additional Description", true},
    {"NewUserName", "User name", true},
    {"NewUserDescription", "Description", true},
    {"NewName", "Name", true},
    {"NewAddress", "Address", true},
    {"NewCity", "City", true},
    {"NewState", "State/Province", true},
    {"NewCountry", "Country", true},
    {"NewZip", "ZIP/Postal Code", true},
    {"NewEmail", "e-mail", true},
    {"NewPhone", "Phone", true},
    {"NewFax", "Fax", true},
    {"NewAltPass", "Alternate Passphrase", true},
    {"NewPass", "Passphrase", true},
    {"NewPassAgain", "Passphrase again", true},
    {"NewTuring", "Turing Number", true},
    {"NewMenuOpen", "Open", false},
    {"NewMenuSaveAs", "Save as...", false},
    {"ButtonProfile", "Profile...", false},
    {"ButtonRegister", "Register", false},
    {"ButtonRefresh", "Refresh", false},
    {"MessagePassMismatch", "Passphrase confirmation does not match Passphrase.", false},
    {"NewCaptchaUnreadable", "The picture could not be shown", false},
    {"NewCaptchaTooLarge", "it is too large", false},
    {"NewCaptchaEmpty", "it holds no image", false},
    {"NewAnswerUnreadable", "The registration was not confirmed.", false},
    {"NewProfileSaveError", "The profile could not be saved.", false},
    {"StatusBalance", "Retrieving balance.", false},
    {"StatusBalanceDone", "Balance retrieved.", false},
    {"StatusBalanceErr", "Error while retrieving balance.", false},
    {"StatusRates", "Retrieving Rates.", false},
    {"StatusRatesDone", "Rates retrieved.", false},
    {"StatusRatesErr", "Error while retrieving rates.", false},
    {"StatusSpend", "Making spend.", false},
    {"StatusSpendDone", "Spend done.", false},
    {"StatusSpendErr", "Error while making spend.", false},
    {"StatusCheck", "Checking account.", false},
    {"StatusCheckDone", "Account checked.", false},
    {"StatusCheckErr", "Error while checking account.", false},
    {"StatusHistory", "Retrieving history.", false},
    {"StatusHistoryDone", "History retrieved.", false},
    {"StatusHistoryErr", "Error while retrieving history.", false},
    {"StatusNotifyErr", "Error while checking for new transactions.", false},
    {"StatusUnreachable", "The service could not be reached.", false},
    {"StatusRefused", "The service refused the request", false},
    {"StatusCertificateRefused", "The service's certificate was refused", false},
    {"StatusSecureFailed", "The secure connection failed", false},
    {"StatusTimedOut", "The service did not answer in time (timed out).", false},
    {"StatusProxyRefused", "The proxy refused the connection", false},
    {"StatusProxyUnreachable", "The proxy could not be reached", false},
    {"MassSaveOutcomes", "The list holds payment results that have not been saved. Save the list first?", false},
    {"StatusNotCurrent", "Not current: the last balance request failed.", false},
    {"MessagePassChars", "The pass phrase holds characters that the service cannot take. Please use Western European letters, digits and signs only.", false},
    {"LogSoundMissing", "Notification sound not found:", false},
    {"LogPeriodClamped", "Notification period too large; checking every", false},
    {"MassSenderLoggedOut", "Not sent: its sender logged out. Show this window again to pay from the account now logged in.", false},
    {"MessageManualNotOpened", "The manual could not be opened (no web browser?). It is the file:", false},
    {"MessageLinkNotOpened", "The web page could not be opened (no web browser?). Its address is:", false},
    {"CurrencyItems", "US Dollar\tEuro\tAustralian Dollar\tBritish Pound\tCanadian Dollar\tJapanese Yen\tSwiss Franc\tAust. Schilling\tBelgian Franc\tDutch Guilder\tEstonian Kroon\tFinnish Markka\tFrench Franc\tGerman Mark\tGreek Drachma\tIrish Pound\tItalian Lira\tLithuan. Litas\tLuxem. Franc\tPortug. Escudo\tSpanish Peseta\tCFA Franc BCEAO\tCFA Franc BEAC\tGrams\tOunces", false},
    {"Metals", "Gold\tSilver\tPlatinum\tPalladium", false},
    {"SortColumns", "Time\tType\tBatch\tE-Metal\tWeight\tTo/From Number\tEntered Amount\tRate", false},
}};

namespace {

// A window's registration. Apply re-reads the language texts into that window; Name identifies the
// entry for replacement and removal.
struct TWindowEntry {
    std::string Name;
    std::function<void()> Apply;
};
// Guards gWindows, which AddLanguageWindow, RemoveLanguageWindow and ApplyLanguage share.
std::mutex gWindowsMutex;
std::vector<TWindowEntry> gWindows;

// A linear scan over all entries of LangKeys, comparing with SameText. Returns nullptr when no
// entry matches, and the callers then fall back to an empty default.
const TLangKey* FindKey(const std::string& key) {
    for (const TLangKey& k : LangKeys)
        if (SameText(k.Key, key)) return &k;
    return nullptr;
}

// Loads a list file; false when it is missing or unreadable.
bool TryLoad(TStringList& list, const std::string& path) {
    // An empty path or a missing file returns false before any load is tried. Callers rely on this
    // to treat a rejected language folder, whose file name is empty, as absent.
    if (path.empty() || !platform::FileExists(path)) return false;
    // A platform::Exception from LoadFromFile becomes false, so an unreadable file counts as
    // missing and the caller falls back. Other exception types are not caught here.
    try {
        list.LoadFromFile(path);
        return true;
    } catch (const platform::Exception&) {
        return false;
    }
}

}  // namespace

// Gives the built-in English text, independent of the loaded language file; an unknown key gives
// an empty string.
std::string LangDefault(const std::string& key) {
    const TLangKey* k = FindKey(key);
    return k ? k->Default : std::string();
}

// The text comes from LangText, with the table default passed as the fallback. The colon is added
// only for a known key whose flag is set. For example, "LoginAccountID" yields its text plus ":",
// while "MainMetal" yields its text unchanged. An unknown key gets an empty fallback and never a
// colon.
std::string LangCaption(const std::string& key) {
    const TLangKey* k = FindKey(key);
    const std::string text = LangText(key, k ? k->Default : std::string());
    return k && k->Colon ? text + ":" : text;
}

std::string LanguageFolder(const std::string& language) {
    // Rejects empty, ".", ".." and any name holding '/' or '\\', so the result is always a single
    // folder directly under AppDir + "lang/". For example, "German" gives AppDir + "lang/German/",
    // while "../x" gives "".
    if (language.empty() || language == "." || language == ".." ||
        language.find_first_of("/\\") != std::string::npos)
        return std::string();
    return AppDir + "lang/" + language + "/";
}

bool LoadLanguageFiles(const std::string& language) {
    const std::string folder = LanguageFolder(language);
    // A rejected name leaves LangFileName empty. TryLoad then fails on the empty path, and the
    // language table is cleared.
    LangFileName = folder.empty() ? std::string() : folder + "lang.ini";
    TStringList texts('=');
    const bool haveTexts = TryLoad(texts, LangFileName);
    // Either the loaded texts replace the table or the table is emptied. Texts of an earlier
    // language therefore never remain after a load that found no lang.ini.
    if (haveTexts)
        SetLangTable(texts);
    else
        ClearLangTable();

    TStringList countries('=');
    std::string countriesFile = folder.empty() ? std::string() : folder + "countries.lst";
    // The language folder's countries.lst is tried first, then the one in AppDir. When neither
    // loads, countriesFile is emptied, and Countries and CountriesFileName keep whatever they held
    // before.
    if (!TryLoad(countries, countriesFile)) {
        countriesFile = AppDir + "countries.lst";
        if (!TryLoad(countries, countriesFile)) countriesFile.clear();
    }
    // Each list text comes from LangText with the built-in default as fallback and is split at TAB
    // characters. The splitting is done before ResultLock is taken, so the lock is held only for
    // the assignments.
    const auto items = [](const char* key) { return SplitString("\t", LangText(key, LangDefault(key))); };
    const TStringArray currencyNames = items("CurrencyItems"), metalNames = items("Metals"),
                       columnNames = items("SortColumns");
    {
        // Countries, the currency and metal tables and HistoryColumnNames are shared with result
        // processing, so they are replaced under ResultLock.
        platform::TLockGuard lock(ResultLock);
        if (!countriesFile.empty()) {
            Countries = countries;
            CountriesFileName = countriesFile;
        }
        SetCurrencyNames(Currencies, static_cast<int>(Currencies.size()) - 1, currencyNames);
        SetMetalNames(Metals, static_cast<int>(Metals.size()) - 1, metalNames);
        SetNameTable(HistoryColumnNames, static_cast<int>(HistoryColumnNames.size()) - 1, columnNames);
    }
    // The result reports only whether lang.ini was read; the countries list and the name tables
    // are updated either way.
    return haveTexts;
}

QLocale LanguageLocale(const std::string& language) {
    // The name is read as Latin-1 and trimmed of surrounding whitespace. An empty name gives the C
    // locale without scanning.
    const QString name = QString::fromLatin1(language.data(), static_cast<qsizetype>(language.size())).trimmed();
    if (name.isEmpty()) return QLocale::c();
    // Compares the name, ignoring case, with Qt's English name of every language from the first
    // real one through LastLanguage. The first match wins; for example, " german " gives
    // QLocale(QLocale::German). No match falls back to the C locale.
    for (int l = QLocale::AnyLanguage + 1; l <= QLocale::LastLanguage; ++l) {
        const auto lang = static_cast<QLocale::Language>(l);
        if (QLocale::languageToString(lang).compare(name, Qt::CaseInsensitive) == 0) return QLocale(lang);
    }
    return QLocale::c();
}

void LoadQtTranslation(const std::string& language) {
    QCoreApplication* app = QCoreApplication::instance();
    // Without a QCoreApplication instance there is nothing to install a translator into, so the
    // call does nothing, and the previous translator is not removed either.
    if (!app) return;
    // Holds the one translator this function installed, across calls. It is removed and deleted
    // before a new one is loaded, so switching languages never stacks translators.
    static QTranslator* installed = nullptr;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    const QLocale locale = LanguageLocale(language);
    // For the C locale or English, the function returns after removing the old translator, leaving
    // Qt's built-in English texts.
    if (locale.language() == QLocale::C || locale.language() == QLocale::English) return;
    auto translator = std::make_unique<QTranslator>();
    // Looks for a file named "qtbase", "_" and the locale's name in Qt's translations folder. When
    // loading fails, the unique_ptr deletes the translator and nothing is installed.
    if (!translator->load(locale, "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) return;
    // Ownership passes to the static pointer here, which the next call uses to remove and delete
    // the translator.
    installed = translator.release();
    QCoreApplication::installTranslator(installed);
}

void LoadLanguage() {
    // The files and the Qt translation come first, so the callbacks run by ApplyLanguage see the
    // new texts and name tables.
    LoadLanguageFiles(Settings.Values("Language"));
    LoadQtTranslation(Settings.Values("Language"));
    ApplyLanguage();
}

void AddLanguageWindow(const std::string& name, std::function<void()> apply) {
    std::lock_guard<std::mutex> g(gWindowsMutex);
    // Names are compared exactly. Registering a name again replaces its callback instead of adding
    // a second entry, so the callback of each name runs once per ApplyLanguage.
    for (auto& w : gWindows)
        if (w.Name == name) {
            w.Apply = std::move(apply);
            return;
        }
    gWindows.push_back({name, std::move(apply)});
}

void RemoveLanguageWindow(const std::string& name) {
    std::lock_guard<std::mutex> g(gWindowsMutex);
    // Erases the first entry with that name and stops there; AddLanguageWindow keeps names unique.
    // An unknown name changes nothing.
    for (auto it = gWindows.begin(); it != gWindows.end(); ++it)
        if (it->Name == name) {
            gWindows.erase(it);
            return;
        }
}

void ApplyLanguage() {
    // Takes a copy of the list under the lock and calls the callbacks after releasing it. A
    // callback may then add or remove windows without blocking on the non-recursive mutex, and
    // such changes do not affect this pass. Callbacks run in registration order, and empty ones
    // are skipped.
    std::vector<TWindowEntry> windows;
    {
        std::lock_guard<std::mutex> g(gWindowsMutex);
        windows = gWindows;
    }
    for (const auto& w : windows)
        if (w.Apply) w.Apply();
}

}  // namespace app
