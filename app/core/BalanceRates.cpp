#include "app/core/BalanceRates.h"

#include "app/core/CommonFunctions.h"
#include "app/core/Constants.h"
#include "app/core/FloatFormat.h"
#include "app/core/Functions.h"
#include "app/core/HTTPThread.h"
#include "app/core/Variables.h"

namespace app {

namespace {

std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && static_cast<unsigned char>(s[a]) <= 32) ++a;
    while (b > a && static_cast<unsigned char>(s[b - 1]) <= 32) --b;
    return s.substr(a, b - a);
}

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

bool ParseRatesInto(const std::string& body, int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(Currencies.size())) return false;
    const auto matches = RegexMatchAll(body, RatesPattern());
    if (matches.empty() || matches[0].size() != 11) return false;
    const TStringArray& g = matches[0];
    const int64_t time = EncodeServiceTime(g[0], g[1], g[2], g[3], g[4], g[5], g[6]);
    TCurrencyItem& c = Currencies[static_cast<size_t>(index)];
    c.Time = time;
    for (size_t m = 0; m < 4; ++m) c.Price[m] = StrToFloatDot(Trim(g[7 + m]));
    return true;
}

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

TProxy ReadProxySettings(const TStringList& settings) {
    TProxy p;
    if (settings.Values("UseProxy") != "1") return p;
    p.Host = settings.Values("ProxyHost");
    p.Port = settings.Values("ProxyPort");
    p.User = settings.Values("ProxyUser");
    p.Pass = settings.Values("ProxyPass");
    return p;
}

TThreadParams BalanceRequest(const std::string& number, const std::string& passPhrase) {
    TThreadParams p = NewRequest(KindBalance);
    p.Messages.Start = LangText("StatusBalance", "Retrieving balance.");
    p.Messages.Done = LangText("StatusBalanceDone", "Balance retrieved.");
    p.Messages.Error = LangText("StatusBalanceErr", "Error while retrieving balance.");
    p.Urls.push_back("https://" + ServiceHost() + "/acct/balance.asp?AccountID=" +
                     UrlEncode(number, true) + "&PassPhrase=" + UrlEncode(passPhrase, true));
    p.PostData.push_back(std::string());
    return p;
}

TThreadParams RatesRequest(int32_t kind, int32_t index) {
    TThreadParams p = NewRequest(kind);
    p.Index = index;
    p.Messages.Start = LangText("StatusRates", "Retrieving Rates.");
    p.Messages.Done = LangText("StatusRatesDone", "Rates retrieved.");
    p.Messages.Error = LangText("StatusRatesErr", "Error while retrieving rates.");
    const std::string code =
        index >= 0 && index < static_cast<int32_t>(Currencies.size()) ? Currencies[static_cast<size_t>(index)].Code : "";
    p.Urls.push_back("https://" + ServiceHost() + "/unsecure/metaldata.asp?LATEST=1&CUR=" + code);
    p.PostData.push_back(std::string());
    return p;
}

void RefreshBalance(const std::string& number, const std::string& passPhrase) {
    if (number.empty() || passPhrase.empty()) return;
    if (RequestView().EnableLoginButton) RequestView().EnableLoginButton(false);
    StartRequest(BalanceRequest(number, passPhrase));
}

void RefreshRates() {
    if (RequestView().ShowRateColumnCaption) RequestView().ShowRateColumnCaption();
    StartRequest(RatesRequest(KindRates, SelectedCurrencyIndex(Settings, 0)));
}

int32_t RefreshAllRates(bool all) {
    int32_t started = 0;
    for (int32_t i = 0; i <= 22; ++i) {
        if (!all && Currencies[static_cast<size_t>(i)].Time != 0) continue;
        StartRequest(RatesRequest(KindCalculatorRates, i));
        ++started;
    }
    return started;
}

void BeginLogin(const std::string& number, const std::string& passPhrase) {
    NewAccountSession();
    CurrentAccount = TAccount{};
    CurrentAccount.PassPhrase = passPhrase;
    FirstNotify = true;
    if (RequestView().ShowCurrentAccount) RequestView().ShowCurrentAccount("", "");
    RefreshBalance(number, passPhrase);
    RefreshRates();
}

void Logout() {
    NewAccountSession();
    CurrentAccount = TAccount{};
    if (RequestView().ShowCurrentAccount) RequestView().ShowCurrentAccount("", "");
    for (TMetal& m : Metals) m.Ounces = m.Grams = 0;
    if (RequestView().ShowBalance) RequestView().ShowBalance();
}

void ParseAccountName(const std::string& body) {
    const auto matches = RegexMatchAll(body, "Account ([0-9]+) \\(([^)]*)\\)");
    if (matches.empty() || matches[0].size() != 2) return;
    CurrentAccount.Number = matches[0][0];
    CurrentAccount.Name = matches[0][1];
    if (RequestView().ShowCurrentAccount)
        RequestView().ShowCurrentAccount(CurrentAccount.Number, CurrentAccount.Name);
}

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
    for (TMetal& m : Metals) m.Ounces = m.Grams = 0;
    bool result = false;
    for (const TStringArray& g :
         RegexMatchAll(body, "<input type=hidden name=([a-zA-Z_]*) value=\\\"([0-9-\\.]*)\\\">")) {
        if (g.size() != 2) continue;
        SetMetalBalanceField(g[0], g[1]);
        result = true;
    }
    return result;
}

bool ParseRates(const std::string& body, int32_t index) { return ParseRatesInto(body, index); }
bool ParseCalculatorRates(const std::string& body, int32_t index) { return ParseRatesInto(body, index); }

TMetalRow MetalRow(const TStringList& settings, int32_t i) {
    TMetalRow row;
    const TMetal& m = Metals.at(static_cast<size_t>(i));
    const TCurrencyItem& c = Currencies.at(static_cast<size_t>(SelectedCurrencyIndex(settings, 0)));
    const long double price = c.Price[static_cast<size_t>(i)];
    row.Caption = m.Name;
    row.State = (m.Ounces > 0 || m.Grams > 0) ? 1 : 0;
    row.Value = m.Ounces * price;
    row.Cells[0] = FormatFloat(Currencies[24].Format, m.Ounces, DotFormatSettings);
    row.Cells[1] = FormatFloat(Currencies[23].Format, m.Grams, DotFormatSettings);
    row.Cells[2] = FormatFloat(Currencies[0].Format, price, DotFormatSettings);
    row.Cells[3] = FormatFloat(Currencies[0].Format, row.Value, DotFormatSettings);
    return row;
}

std::string TotalValueText() { return FormatFloat(Currencies[0].Format, TotalValue, DotFormatSettings); }

void InstallBalanceRequestKinds() {
    auto show = [](TThreadParams&) {
        if (RequestView().ShowBalance) RequestView().ShowBalance();
    };
    TRequestKind rates;
    rates.Parse = [](TThreadParams& p, const std::string& bodies) { return ParseRates(bodies, p.Index); };
    rates.Display = show;
    SetRequestKind(KindRates, rates);

    TRequestKind balance;
    balance.Parse = [](TThreadParams&, const std::string& bodies) { return ParseBalance(bodies); };
    balance.Display = show;
    balance.Release = [](TThreadParams&) {
        if (RequestView().EnableLoginButton) RequestView().EnableLoginButton(true);
    };
    balance.AccountBound = true;
    SetRequestKind(KindBalance, balance);

    TRequestKind calculator;
    calculator.Parse = [](TThreadParams& p, const std::string& bodies) {
        return ParseCalculatorRates(bodies, p.Index);
    };
    SetRequestKind(KindCalculatorRates, calculator);
}

}  // namespace app
