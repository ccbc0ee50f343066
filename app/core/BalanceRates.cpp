/*
 * Builds the service requests for an account's balance and for metal prices, reads their answers
 * into the shared Metals and Currencies tables, and turns those tables into rows of the balance
 * list. BeginLogin and Logout reset the account state, tell the account-change listeners and start
 * the requests. The request kinds installed by InstallBalanceRequestKinds later call the parsers
 * on each answer and redraw the list. The state gBalanceState, gBalanceAccount and gPendingAccount
 * is shared by the login, logout, parsing and row code, and decides whether the rows show weights
 * at all and whether they are marked as not current.
 */
#include "app/core/BalanceRates.h"

#include <utility>
#include <vector>

#include "app/core/CommonFunctions.h"
#include "app/core/Constants.h"
#include "app/core/FloatFormat.h"
#include "app/core/Functions.h"
#include "app/core/HTTPThread.h"
#include "app/core/HistoryRequests.h"
#include "app/core/LangFunctions.h"
#include "app/core/StatusReport.h"
#include "app/core/Variables.h"

namespace app {

namespace {

// Strips every byte at or below 32 (blanks and control bytes) from both ends. An all-blank or
// empty input gives "".
std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && static_cast<unsigned char>(s[a]) <= 32) ++a;
    while (b > a && static_cast<unsigned char>(s[b - 1]) <= 32) --b;
    return s.substr(a, b - a);
}

// ASCII-only case-insensitive equality; both texts must end together, so "gold_ounces" matches
// "Gold_Ounces" but "Gold_Ounce" does not.
bool SameNoCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return i == a.size() && !b[i];
}

// Only the first match is used. Because groups that did not take part are left off the end of each
// match, a match without all eleven groups is rejected. The first seven groups form the time and
// the last four are the prices.
bool ParseRatesInto(const std::string& body, int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(Currencies.size())) return false;
    const auto matches = RegexMatchAll(body, RatesPattern());
    if (matches.empty() || matches[0].size() != 11) return false;
    const TStringArray& g = matches[0];
    // The time is encoded before anything is written, so an EConvertError thrown here leaves the
    // currency entry untouched.
    const int64_t time = EncodeServiceTime(g[0], g[1], g[2], g[3], g[4], g[5], g[6]);
    TCurrencyItem& c = Currencies[static_cast<size_t>(index)];
    c.Time = time;
    for (size_t m = 0; m < 4; ++m) c.Price[m] = StrToFloatDot(Trim(g[7 + m]));
    return true;
}

// Whose balances Metals holds, and how current they are.
TBalanceState gBalanceState = TBalanceState::Current;
// Empty while logged out and while a login has not yet had a successful balance answer.
std::string gBalanceAccount;   // the account of the balances ("" logged out)
std::string gPendingAccount;   // the account of the login under way

// Listeners of the account-change notice, in the order they were added.
std::vector<std::pair<int32_t, TAccountChangeListener>> gAccountListeners;
// Ids start at 1 and only grow, so an id is never reused after removal.
int32_t gNextAccountListener = 1;

void SetZeroBalances() {
    for (TMetal& m : Metals) m.Ounces = m.Grams = 0;
}

// The clears matter because DefaultThreadParams may carry leftovers; every builder starts from an
// empty record with only the kind and the proxy set.
TThreadParams NewRequest(int32_t kind) {
    TThreadParams p = DefaultThreadParams;
    p.Kind = kind;
    p.Proxy = ReadProxySettings(Settings);
    p.Cookies.clear();
    p.Urls.clear();
    p.PostData.clear();
    p.Results.clear();
    return p;
}

}  // namespace

TThreadParams NewServiceRequest(int32_t kind) { return NewRequest(kind); }

TProxy ReadProxySettings(const TStringList& settings) {
    TProxy p;
    if (settings.Values("UseProxy") != "1") return p;
    p.Host = settings.Values("ProxyHost");
    p.Port = settings.Values("ProxyPort");
    p.User = settings.Values("ProxyUser");
    p.Pass = settings.SecretValue("ProxyPass");
    return p;
}

TThreadParams BalanceRequest(const std::string& number, const platform::TSecureBytes& passPhrase) {
    TThreadParams p = NewRequest(KindBalance);
    p.Messages.Start = LangText("StatusBalance", "Retrieving balance.");
    p.Messages.Done = LangText("StatusBalanceDone", "Balance retrieved.");
    p.Messages.Error = LangText("StatusBalanceErr", "Error while retrieving balance.");
    platform::TSecureBytes url("https://" + ServiceHost() + "/acct/balance.asp?AccountID=" + UrlEncode(number, true) +
                               "&PassPhrase=");
    UrlEncodeTo(url, passPhrase, true);
    // The request record holds its URLs as plain strings: the copy below is
    // where the pass phrase leaves the wiping type for now.
    p.Urls.push_back(std::move(url));
    // One empty post-data entry, so the record has as many post-data entries as URLs.
    p.PostData.emplace_back();
    return p;
}

TThreadParams RatesRequest(int32_t kind, int32_t index) {
    TThreadParams p = NewRequest(kind);
    p.Index = index;
    p.Messages.Start = LangText("StatusRates", "Retrieving Rates.");
    p.Messages.Done = LangText("StatusRatesDone", "Rates retrieved.");
    p.Messages.Error = LangText("StatusRatesErr", "Error while retrieving rates.");
    // An index outside Currencies sends an empty CUR value instead of failing.
    const std::string code =
        index >= 0 && index < static_cast<int32_t>(Currencies.size()) ? Currencies[static_cast<size_t>(index)].Code : "";
    p.Urls.push_back("https://" + ServiceHost() + "/unsecure/metaldata.asp?LATEST=1&CUR=" + code);
    p.PostData.emplace_back();
    return p;
}

void RefreshBalance(const std::string& number, const platform::TSecureBytes& passPhrase) {
    if (number.empty() || passPhrase.empty()) return;
    // The login button is turned back on by the Release handler of the balance kind.
    if (RequestView().EnableLoginButton) RequestView().EnableLoginButton(false);
    StartRequest(BalanceRequest(number, passPhrase));
}

void RefreshRates() {
    if (RequestView().ShowRateColumnCaption) RequestView().ShowRateColumnCaption();
    StartRequest(RatesRequest(KindRates, SelectedCurrencyIndex(Settings, 0)));
}

// Indices 0 to 22 inclusive. Without all, a currency whose Time is not 0 is skipped; Time is set
// by ParseRatesInto, so these are the currencies already retrieved. For example, if 20 are known,
// 3 requests start and 3 is returned.
int32_t RefreshAllRates(bool all) {
    int32_t started = 0;
    for (int32_t i = 0; i <= 22; ++i) {
        if (!all && Currencies[static_cast<size_t>(i)].Time != 0) continue;
        StartRequest(RatesRequest(KindCalculatorRates, i));
        ++started;
    }
    return started;
}

int32_t AddAccountChangeListener(TAccountChangeListener listener) {
    const int32_t id = gNextAccountListener++;
    gAccountListeners.emplace_back(id, std::move(listener));
    return id;
}

// An unknown id removes nothing.
void RemoveAccountChangeListener(int32_t id) {
    std::erase_if(gAccountListeners, [id](const auto& l) { return l.first == id; });
}

void NotifyAccountChange() {
    // A listener may add or remove listeners: tell the ones of this moment.
    const auto listeners = gAccountListeners;
    for (const auto& l : listeners)
        if (l.second) l.second();
}

void BeginLogin(const std::string& number, const platform::TSecureBytes& passPhrase) {
    NewAccountSession();
    // The history cache lives on while the same account logs in again.
    BeginAccountHistory(number);
    // The notice comes before CurrentAccount is replaced, so the listeners still see the account
    // that is going.
    NotifyAccountChange();
    // Another account's balances are never shown for this one.
    gPendingAccount = number;
    // For the same account logging in again, the last balances and their state stay visible until
    // the new answer arrives.
    if (number != gBalanceAccount) {
        SetZeroBalances();
        gBalanceState = TBalanceState::None;
        gBalanceAccount.clear();
        if (RequestView().ShowBalance) RequestView().ShowBalance();
    }
    CurrentAccount = TAccount{};
    CurrentAccount.PassPhrase = passPhrase;
    FirstNotify = true;
    if (RequestView().ShowCurrentAccount) RequestView().ShowCurrentAccount("", "");
    RefreshBalance(number, passPhrase);
    RefreshRates();
}

void Logout() {
    NewAccountSession();
    ForgetAccountHistory();
    NotifyAccountChange();
    CurrentAccount = TAccount{};
    if (RequestView().ShowCurrentAccount) RequestView().ShowCurrentAccount("", "");
    SetZeroBalances();
    // Logged out counts as Current with all zeros, so MetalRow shows 0 weights rather than blank
    // cells.
    gBalanceState = TBalanceState::Current;
    gBalanceAccount.clear();
    gPendingAccount.clear();
    ShowStatusMessage("");
    if (RequestView().ShowBalance) RequestView().ShowBalance();
}

TBalanceState BalanceState() { return gBalanceState; }

std::string PageText(const std::string& body, size_t maxLength) {
    std::string text;
    bool inTag = false, space = false;
    // The loop runs until the text is one character past maxLength; that extra character is how an
    // overlong text is detected for the "..." below. For example, with maxLength 160, a text that
    // grows to 161 characters is cut to 160 and "..." is added.
    for (size_t i = 0; i < body.size() && text.size() <= maxLength; ++i) {
        const char c = body[i];
        if (inTag) {
            if (c == '>') {
                inTag = false;
                // A tag ends like white space, so "a<br>b" gives "a b"; leading space is dropped
                // because a space is only written before later text.
                space = true;
            }
            continue;
        }
        if (c == '<') {
            inTag = true;
            continue;
        }
        if (static_cast<unsigned char>(c) <= 32) {
            space = true;
            continue;
        }
        std::string piece(1, c);
        // Only the four listed entities are read; any other "&" is kept as it stands.
        if (c == '&') {
            static const struct {
                const char* Entity;
                char Char;
            } entities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
            for (const auto& e : entities)
                if (body.compare(i, std::char_traits<char>::length(e.Entity), e.Entity) == 0) {
                    piece.assign(1, e.Char);
                    i += std::char_traits<char>::length(e.Entity) - 1;
                    break;
                }
        }
        if (space && !text.empty()) text += ' ';
        space = false;
        text += piece;
    }
    if (text.size() > maxLength) text = text.substr(0, maxLength) + "...";
    return text;
}

std::string BalanceFailureText(const TThreadParams& params, const std::string& bodies) {
    // The service counts as reached only when there is at least one result and every result
    // succeeded.
    bool reached = !params.Results.empty();
    for (const TUrlData& r : params.Results) reached = reached && r.Success;
    if (!reached) {
        // The first failed result that has a reason supplies the text; otherwise the generic
        // unreachable text is used.
        for (const TUrlData& r : params.Results)
            if (!r.Success && !r.Reason.empty()) return r.Reason;
        return LangText("StatusUnreachable", LangDefault("StatusUnreachable"));
    }
    const std::string said = PageText(bodies);
    const std::string refused = LangText("StatusRefused", LangDefault("StatusRefused"));
    return said.empty() ? refused : refused + ": " + said;
}

void ParseAccountName(const std::string& body) {
    const auto matches = RegexMatchAll(body, "Account ([0-9]+) \\(([^)]*)\\)");
    // When there is no account line, CurrentAccount keeps whatever number and name it had.
    if (matches.empty() || matches[0].size() != 2) return;
    CurrentAccount.Number = matches[0][0];
    CurrentAccount.Name = matches[0][1];
    if (RequestView().ShowCurrentAccount)
        RequestView().ShowCurrentAccount(CurrentAccount.Number, CurrentAccount.Name);
}

// Field names are matched without regard to case, such as "gold_grams" for Metals[0].Grams; the
// order of names follows the Metals indices 0 to 3. An unknown field is ignored.
void SetMetalBalanceField(const std::string& fieldName, const std::string& value) {
    static const char* const names[4] = {"Gold", "Silver", "Platinum", "Palladium"};
    for (size_t m = 0; m < 4; ++m) {
        const std::string base = names[m];
        if (SameNoCase(fieldName, (base + "_Ounces").c_str())) {
            Metals[m].Ounces = StrToFloatDot(value);
            return;
        }
        if (SameNoCase(fieldName, (base + "_Grams").c_str())) {
            Metals[m].Grams = StrToFloatDot(value);
            return;
        }
    }
}

bool ParseBalance(const std::string& body) {
    ParseAccountName(body);
    const auto fields = RegexMatchAll(body, "<input type=hidden name=([a-zA-Z_]*) value=\\\"([0-9-\\.]*)\\\">");
    bool result = false;
    for (const TStringArray& g : fields) {
        if (g.size() != 2) continue;
        // Zeroing happens once, before the first field, so a metal missing from a page that has
        // other fields ends up 0.
        if (!result) SetZeroBalances();  // a page without fields keeps the last balances
        SetMetalBalanceField(g[0], g[1]);
        result = true;
    }
    return result;
}

bool ParseRates(const std::string& body, int32_t index) { return ParseRatesInto(body, index); }
bool ParseCalculatorRates(const std::string& body, int32_t index) { return ParseRatesInto(body, index); }

TMetalRow MetalRow(const TStringList& settings, int32_t i) {
    TMetalRow row;
    // Metals.at and Currencies.at throw std::out_of_range for an index outside their tables.
    const TMetal& m = Metals.at(static_cast<size_t>(i));
    const TCurrencyItem& c = Currencies.at(static_cast<size_t>(SelectedCurrencyIndex(settings, 0)));
    const long double price = c.Price[static_cast<size_t>(i)];
    row.Caption = m.Name;
    // Value uses only the ounces. For example, 2 ounces at price 1500 gives 3000, whatever the
    // grams are.
    row.State = (m.Ounces > 0 || m.Grams > 0) ? 1 : 0;
    row.Value = m.Ounces * price;
    row.Current = gBalanceState == TBalanceState::Current;
    // The price cell is always filled, so prices show even before any balance is known.
    row.Cells[2] = FormatFloat(Currencies[0].Format, price, DotFormatSettings);
    if (gBalanceState == TBalanceState::None) return row;  // no weight is known: no zeros
    row.Cells[0] = FormatFloat(Currencies[24].Format, m.Ounces, DotFormatSettings);
    row.Cells[1] = FormatFloat(Currencies[23].Format, m.Grams, DotFormatSettings);
    row.Cells[3] = FormatFloat(Currencies[0].Format, row.Value, DotFormatSettings);
    return row;
}

std::string TotalValueText() {
    if (gBalanceState == TBalanceState::None) return std::string();
    // TotalValue is a shared variable that this function only formats; it does not add up the rows
    // here.
    return FormatFloat(Currencies[0].Format, TotalValue, DotFormatSettings);
}

void InstallBalanceRequestKinds() {
    auto show = [](TThreadParams&) {
        if (RequestView().ShowBalance) RequestView().ShowBalance();
    };
    TRequestKind rates;
    rates.Parse = [](TThreadParams& p, const std::string& bodies) { return ParseRates(bodies, p.Index); };
    rates.Display = show;
    SetRequestKind(KindRates, rates);

    TRequestKind balance;
    balance.Parse = [](TThreadParams& p, const std::string& bodies) {
        bool reached = !p.Results.empty();
        for (const TUrlData& r : p.Results) reached = reached && r.Success;
        if (reached && ParseBalance(bodies)) {
            // When the page had no account line, the balances are credited to the login under way.
            gBalanceAccount = CurrentAccount.Number.empty() ? gPendingAccount : CurrentAccount.Number;
            gBalanceState = TBalanceState::Current;
            ShowStatusMessage("");
            return true;
        }
        // The last balances stay, marked as not current; the user is told why.
        if (gBalanceState == TBalanceState::Current && !gBalanceAccount.empty())
            gBalanceState = TBalanceState::Stale;
        // A login that failed leaves the program logged out: the history
        // cache kept for the account goes, as at a logout.
        if (CurrentAccount.Number.empty() && !gPendingAccount.empty()) {
            gPendingAccount.clear();
            ForgetAccountHistory();
            NotifyAccountChange();
        }
        ReportFailure(BalanceFailureText(p, bodies));
        return false;
    };
    balance.Display = show;
    balance.Release = [](TThreadParams&) {
        if (RequestView().EnableLoginButton) RequestView().EnableLoginButton(true);
    };
    // The rates and balance kinds redraw the balance list through show. The calculator kind sets
    // no Display, so its answers only fill Currencies.
    balance.AccountBound = true;
    SetRequestKind(KindBalance, balance);

    TRequestKind calculator;
    calculator.Parse = [](TThreadParams& p, const std::string& bodies) {
        return ParseCalculatorRates(bodies, p.Index);
    };
    SetRequestKind(KindCalculatorRates, calculator);
}

}  // namespace app
