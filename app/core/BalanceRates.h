#pragma once
// The balance of the logged-in account and the metal prices: the requests
// that fetch them, the parsers of their answers and the rows of the balance
// list.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "app/core/StringList.h"
#include "app/core/VarTypes.h"

namespace app {

// The proxy of every request: all empty unless "UseProxy" is "1".
TProxy ReadProxySettings(const TStringList& settings);

// A copy of DefaultThreadParams for kind with the proxy of the settings and
// no URLs, cookies or results: where every request builder starts.
TThreadParams NewServiceRequest(int32_t kind);

// Request records (a copy of DefaultThreadParams, filled), without starting.
TThreadParams BalanceRequest(const std::string& number, const platform::TSecureBytes& passPhrase);
// kind KindRates or KindCalculatorRates for the currency at index.
TThreadParams RatesRequest(int32_t kind, int32_t index);

// Starts a balance request unless number or pass phrase is empty; the login
// button is disabled until the answer has been processed.
void RefreshBalance(const std::string& number, const platform::TSecureBytes& passPhrase);
// Titles the value column and requests the rates of the chosen currency.
void RefreshRates();
// Requests the rates of every currency (not the two weight units) when all
// is set, else of those never retrieved; returns how many were started.
int32_t RefreshAllRates(bool all);

// The common end of every login: a new account session (answers of the
// previous one are dropped), the account's history forgotten
// (ForgetAccountHistory), the account-change notice, CurrentAccount :=
// no number, the pass phrase, no name; FirstNotify set; the logged-out
// display; then the balance and the rates are requested. The number and
// name come with the balance answer.
void BeginLogin(const std::string& number, const platform::TSecureBytes& passPhrase);
// Logout: a new account session, the history forgotten, the account-change
// notice, CurrentAccount emptied, the logged-out display, every balance 0
// and the list redrawn.
void Logout();

// The account-change notice: told at the start of every login (the same
// account logging in again included) and at every logout, after the new
// account session has begun and while CurrentAccount still holds the
// account that is going. The windows forget here whatever belongs to that
// account (the history shown, a copy of the account and its pass phrase).
// Listeners are told in the order they were added; GUI thread.
using TAccountChangeListener = std::function<void()>;
// Returns the listener's id, for RemoveAccountChangeListener.
int32_t AddAccountChangeListener(TAccountChangeListener listener);
void RemoveAccountChangeListener(int32_t id);
// Tells every listener now (BeginLogin and Logout call it).
void NotifyAccountChange();

// Parsers; each runs on the GUI thread under ResultLock.
void ParseAccountName(const std::string& body);
void SetMetalBalanceField(const std::string& fieldName, const std::string& value);
// The account line (ParseAccountName), then the balance fields. Only a page
// with at least one balance field replaces the four balances (the others
// become 0); any other answer leaves the balances as they were.
bool ParseBalance(const std::string& body);

// What the balances in Metals stand for.
enum class TBalanceState {
    Current,  // the last answer of the account, or all 0 when logged out
    Stale,    // the account's last balances; the latest request failed
    None      // nothing known of the account being logged in
};
TBalanceState BalanceState();
// The visible text of a page (tags dropped, entities of the four markup
// characters read, white space joined), at most maxLength characters with
// "..." when it was longer: what the service said, for the status bar.
std::string PageText(const std::string& body, size_t maxLength = 160);
// Why a balance request failed, as the user is told: the service could not
// be reached, or what its page said (or that it refused).
std::string BalanceFailureText(const TThreadParams& params, const std::string& bodies);
// The first rates line of body into Currencies[index]; false (and nothing
// changed) when there is none or index is not a currency.
bool ParseRates(const std::string& body, int32_t index);
bool ParseCalculatorRates(const std::string& body, int32_t index);

// One row of the balance list for metal i in the chosen currency.
struct TMetalRow {
    std::string Caption;             // the metal's name
    int32_t State = 0;               // 1 when there is a balance, else 0
    std::array<std::string, 4> Cells;  // ounces, grams, price, value ("" when unknown)
    long double Value = 0;           // ounces x price, unrounded
    bool Current = true;             // false: balances of a failed request
};
TMetalRow MetalRow(const TStringList& settings, int32_t metalIndex);
// The total under the value column ("" while no balance is known).
std::string TotalValueText();

// Installs the handling of the rates, balance and calculator-rates kinds.
void InstallBalanceRequestKinds();

}  // namespace app
