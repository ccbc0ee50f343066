#pragma once
// Payments and account pages: the spend request (kind 2) and the
// mass-payment row (kind 7) with the parser of their answer and its result
// lines, the payee check (kind 4) and the account checks (kind 6) with the
// parser of an account page, and the service's fee.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/core/StringList.h"
#include "app/core/VarTypes.h"
#include "platform/SecureBytes.h"

namespace platform {
class TStartupList;
}

namespace app {

// ---- spend -----------------------------------------------------------------

// What one payment sends.
struct TSpendOrder {
    std::string Sender;                 // paying account
    platform::TSecureBytes PassPhrase;  // its pass phrase
    std::string Payee;                  // account paid
    std::string Amount;                 // as typed, '.' decimal
    int32_t UnitId = 0;                 // the service's id of the currency or weight unit
    std::string Metal;                  // metal name as the service knows it
    bool Additional = false;            // memo and payment id are sent
    std::string Memo, PaymentId;
};
// The spend request (kind 2) with its log texts; not started.
TThreadParams SpendRequest(const TSpendOrder& order);
// A mass-payment row (kind 7) for the row at index: memo and payment id are
// always sent, nothing is logged; not started.
TThreadParams MassPaymentRequest(const TSpendOrder& order, int32_t index);

// A decimal integer that fits 32 bits (optional sign, digits only) into
// out; false, out unchanged, for anything else.
bool ParseInt32(const std::string& text, int32_t& out);

void ClearSpendResult(TSpendResult& r);
// Sets the field named fieldName (case-blind) of r. The two whole-number
// fields take only a decimal integer: anything else leaves r unchanged and
// returns false. Unknown names change nothing (true).
bool SetSpendResultField(TSpendResult& r, const std::string& fieldName, const std::string& value);
// The hidden fields of a confirmation page into r; true when at least one
// was found and every whole-number field held a number. fault, when given,
// gets the reason for a malformed field ("" otherwise).
bool ParseSpendResult(const std::string& body, TSpendResult& r, std::string* fault = nullptr);
// One "label: value" line per field set, in the page's order of importance.
std::vector<std::string> SpendResultLines(const TSpendResult& r);

// ---- account pages -----------------------------------------------------------

// The host label of a payee check: the account number when it is digits
// only, else "" (no request is made).
std::string PayeeCheckLabel(const std::string& accountText);
// The payee check (kind 4) for an account number; Urls empty when the text
// is not a number.
TThreadParams PayeeCheckRequest(const std::string& accountText);
// One account check (kind 6) for a line of the checker's list.
TThreadParams AccountCheckRequest(const std::string& line, int32_t index);
// Starts one account check per line, all in flight together.
void CheckBalanceLimits(const TStringArray& lines);

// The name, id and status of an account page into r (emptied first); a
// pattern is used only when it matches exactly once. ParseRecipient is false
// when the answer is no account page (no account id on it); ParseLimitCheck
// is always true.
bool ParseRecipient(const std::string& body, TRecipient& r);
bool ParseLimitCheck(const std::string& body, TRecipient& r);
// The checker's line for a checked account: id TAB name TAB status.
std::string AccountCheckLine(const TRecipient& r);

// What the details field beside the payee account shows for the account
// typed now.
struct TRecipientText {
    std::string Text;
    bool Red = false;  // a status is shown
};
TRecipientText RecipientText(const std::string& accountText, const TRecipient& r);

// ---- fee -----------------------------------------------------------------

// The service's fee for paying amount units of currency entry unitIndex
// worth of metal metalIndex, in the same units; below 0 when none is known.
long double CalculateCommission(int32_t metalIndex, int32_t unitIndex, long double amount);
// The fee as the windows show it: in the number format of the unit's entry,
// or "?.??" when no fee is known.
std::string CommissionText(int32_t metalIndex, int32_t unitIndex, long double amount);

// ---- the windows' part of the processing ------------------------------------------

// What the answer of one mass-payment row gave.
struct TMassPaymentAnswer {
    bool Parsed = false;  // its fields were read (ParseSpendResult)
    TSpendResult Result;  // the fields
    std::string Failure;  // when not parsed: why (unreachable, what the page said, a bad field)
};

// Window operations of these kinds; empty members do nothing. GUI thread.
struct TSpendView {
    // Kind 2 is over (also failed or dropped): the processing window appends
    // these lines and enables its buttons.
    std::function<void(const std::vector<std::string>& lines)> SpendDone;
    // Kind 4 is over: the check button is enabled and the details redrawn.
    std::function<void()> PayeeChecked;
    // Kind 6 for line index gave line ("" when the page named no account:
    // the line keeps its text); called for every answer.
    std::function<void(int32_t index, const std::string& line)> AccountChecked;
    // Kind 7 for row index is over (the mass window's done flag); called
    // for every row sent, also when its answer failed or could not be read.
    std::function<void(int32_t index, const TMassPaymentAnswer& answer)> MassPaymentDone;
};
void SetSpendView(TSpendView view);
// The view installed now (a window adds its members to it).
TSpendView SpendView();

// Installs kinds 2, 4, 6 and 7.
void InstallSpendRequestKinds();
// Adds "spend" to the start-up list after the requests it plugs into.
void RegisterSpendStartup(platform::TStartupList& list);

}  // namespace app
