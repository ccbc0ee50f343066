#pragma once
// Mass payments: the rows of a payment list, the tab-separated list file,
// which rows are valid, what each row sends and what its answer makes of
// it. The window (UnitMassPayment) keeps the rows and runs them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/SpendRequests.h"
#include "app/core/VarTypes.h"
#include "platform/Exceptions.h"
#include "platform/SecureBytes.h"

namespace app {

// State of a row.
enum : int32_t { MassStateNotProcessed = 0, MassStateSuccessful = 1, MassStateFailed = 2 };

// One payment of the list; the fields in the order of the list file.
struct TMassRow {
    std::string Recipient;      // payee account number
    std::string Amount;         // '.' decimal
    std::string Unit;           // currency or weight unit code ("USD" ... "GR", "OZ")
    std::string Metal;          // "Gold", "Silver", "Platinum" or "Palladium"
    std::string Memo;
    std::string PaymentId;
    std::string Error;          // what the last run of the row said
    int32_t State = MassStateNotProcessed;
    std::string SenderAccount;  // empty: the default sender
    platform::TSecureBytes SenderPassPhrase;

    friend bool operator==(const TMassRow&, const TMassRow&) = default;
};
using TMassList = std::vector<TMassRow>;

// The number of fields of a row and of a line of the list file.
constexpr int MassFieldCount = 10;

// A text as a field of a row: TAB, CR and LF become blanks, so that no
// field can split a line of the list file or shift its columns.
std::string MassFieldText(std::string_view text);

// ---- the list file ---------------------------------------------------------

// A failure to read or write a list file; the text says which and why
// (the file's name is not part of it).
class EMassListError : public platform::Exception {
public:
    using platform::Exception::Exception;
};

// Largest list file that is read, in bytes, and most lines (rows) it may
// hold: a row takes far more memory than its line.
constexpr size_t MaxMassListFileSize = size_t(16) << 20;
constexpr size_t MaxMassListRows = 100000;

// The rows of a list file's text, appended to rows: a line is split at every
// TAB; missing fields are empty, fields after the tenth are ignored, an
// empty line is an empty row; lines end in CR LF, LF or CR, and a final line
// end makes no row. A state field of exactly "1" or "2" is that state, any
// other 0. Throws EMassListError, rows unchanged, when the text holds more
// than MaxMassListRows lines.
void ReadMassList(std::string_view text, TMassList& rows);
// The list file's text: a line of ten TAB-separated fields per row, each
// ending in CR LF; nothing for an empty list. The pass phrases are in it.
platform::TSecureBytes WriteMassList(const TMassList& rows);

// Appends the rows of a file. Throws EMassListError when it cannot be read,
// is larger than MaxMassListFileSize, holds more than MaxMassListRows lines
// or holds NUL bytes; rows is then unchanged.
void LoadMassListFile(const std::string& path, TMassList& rows);
// Writes the list file at once (through a temporary and a rename, so a
// failure leaves the old file); a new file is readable by its owner only,
// since it holds pass phrases. Throws EMassListError on failure.
void SaveMassListFile(const std::string& path, const TMassList& rows);

// ---- rows --------------------------------------------------------------------

// A row is valid when the recipient is an integer, the amount a number
// above 0 with '.' as the decimal point, the unit one of the 25 codes and
// the metal one of the four names. Invalid rows are painted red.
bool MassRowValid(const TMassRow& row);

// The payment a row makes: the row's sender when it has one, else the
// default sender. False, with the reason in refusal, when the row cannot be
// sent: its unit code is none of the table's (it is never paid in another
// unit), or it has no sender of its own and there is no default sender (it
// logged out, or no account was logged in when the window was shown): it is
// never paid from another account.
bool MassRowOrder(const TMassRow& row, const TAccount& defaultSender, TSpendOrder& order,
                  std::string& refusal);

// A row's answer decides its state: successful only when the answer was
// read, carries no error and carries a batch number; failed otherwise, with
// the service's error text or why the answer could not be used.
void ApplyMassAnswer(TMassRow& row, const TMassPaymentAnswer& answer);

// The error text of a row whose answer never came (the program ended while
// it was being sent): the payment may have been made.
std::string MassNoAnswerText();

}  // namespace app
