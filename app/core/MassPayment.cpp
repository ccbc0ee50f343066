/*
 * Reads and writes the tab-separated mass-payment list and turns its rows into payments and back
 * into states. ReadMassList counts the lines first, then cuts the text into lines, RowOfLine cuts
 * each line at TABs and SetField stores each piece by its column. WriteMassList does the reverse
 * into a wiping byte buffer. LoadMassListFile and SaveMassListFile wrap these with size, NUL and
 * line-count checks and an owner-only replacing write. MassRowValid judges a row, MassRowOrder
 * turns it into a spend order, and ApplyMassAnswer writes the service's answer back as the row's
 * state and error text.
 */
#include "app/core/MassPayment.h"

#include <filesystem>
#include <optional>

#include "app/core/CommonFunctions.h"
#include "app/core/Constants.h"
#include "app/core/Functions.h"
#include "app/core/LangFunctions.h"
#include "app/core/Variables.h"
#include "platform/Files.h"

namespace app {

namespace {

// Field i (0-based) of a line split at TAB characters.
void SetField(TMassRow& row, int i, std::string_view value) {
    switch (i) {
    case 0: row.Recipient = value; break;
    case 1: row.Amount = value; break;
    case 2: row.Unit = value; break;
    case 3: row.Metal = value; break;
    case 4: row.Memo = value; break;
    case 5: row.PaymentId = value; break;
    case 6: row.Error = value; break;
    // Only the exact texts "1" and "2" count; "01", " 1" or an empty field all give not processed.
    case 7: row.State = value == "1" ? MassStateSuccessful : value == "2" ? MassStateFailed : MassStateNotProcessed; break;
    case 8: row.SenderAccount = value; break;
    // The pass phrase field goes straight into a wiping byte string.
    case 9: row.SenderPassPhrase = platform::TSecureBytes(value); break;
    default: break;
    }
}

TMassRow RowOfLine(std::string_view line) {
    TMassRow row;
    int field = 0;
    size_t start = 0;
    // The loop ends after the tenth field, so text after the tenth field's closing TAB is dropped.
    // Example: "123\t5" gives Recipient "123" and Amount "5", and every other field stays empty.
    while (field < MassFieldCount) {
        const size_t tab = line.find('\t', start);
        // With no further TAB the field takes the rest of the line, and the break below ends the
        // row.
        SetField(row, field++, line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return row;
}

void AppendField(platform::TSecureBytes& out, std::string_view text) {
    // The same blanking as MassFieldText, but appended straight into the wiping buffer, so no
    // plain string copy of the pass phrase is made.
    for (char c : text) out.push_back(c == '\t' || c == '\r' || c == '\n' ? ' ' : c);
}

}  // namespace

std::string MassFieldText(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return s;
}

void ReadMassList(std::string_view text, TMassList& rows) {
    // Counted before anything is made of them.
    size_t lines = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++lines;
    // A last line without a line end still makes a row; text that ends in a line end adds none.
    if (!text.empty() && text.back() != '\n' && text.back() != '\r') ++lines;
    // This throws before any row is appended, so the caller's rows are unchanged.
    if (lines > MaxMassListRows)
        throw EMassListError(LangText("MassReadError", "The list file could not be read") + " (" +
                             LangText("MassTooManyLines", "more than 100000 lines") + ")");
    rows.reserve(rows.size() + lines);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        rows.push_back(RowOfLine(text.substr(pos, end - pos)));
        pos = end;
        // CR LF is taken as one line end, and a lone CR as one too.
        if (pos < text.size() && text[pos] == '\r') {
            ++pos;
            if (pos < text.size() && text[pos] == '\n') ++pos;
        } else if (pos < text.size()) {
            ++pos;  // LF
        }
    }
}

platform::TSecureBytes WriteMassList(const TMassList& rows) {
    platform::TSecureBytes out;
    for (const TMassRow& r : rows) {
        for (const std::string* f : {&r.Recipient, &r.Amount, &r.Unit, &r.Metal, &r.Memo, &r.PaymentId, &r.Error}) {
            AppendField(out, *f);
            out.push_back('\t');
        }
        // The state is written as one digit, and any value other than 1 or 2 is written as '0', so
        // reading the file back gives the same state.
        out.push_back(static_cast<char>('0' + (r.State == MassStateSuccessful || r.State == MassStateFailed ? r.State : 0)));
        out.push_back('\t');
        AppendField(out, r.SenderAccount);
        out.push_back('\t');
        AppendField(out, r.SenderPassPhrase.view());
        out += "\r\n";
    }
    return out;
}

void LoadMassListFile(const std::string& path, TMassList& rows) {
    const std::string what = LangText("MassReadError", "The list file could not be read");
    std::error_code ec;
    // The size is asked for before reading, so an oversized file is never loaded into memory.
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) throw EMassListError(what + " (" + ec.message() + ")");
    if (size > MaxMassListFileSize) throw EMassListError(what + " (" + LangText("MassFileTooLarge", "too large") + ")");
    std::optional<std::string> text = platform::ReadFileBytes(path);
    if (!text) throw EMassListError(what);
    // The file holds pass phrases: its copy in memory is wiped on every way out.
    struct TWipe {
        std::string& S;
        ~TWipe() { platform::SecureZero(S.data(), S.size()); }
    } wipe{*text};
    // The size is checked again on the bytes actually read, since the file can change between the
    // size query and the read.
    if (text->size() > MaxMassListFileSize) throw EMassListError(what + " (" + LangText("MassFileTooLarge", "too large") + ")");
    if (text->find('\0') != std::string::npos)
        throw EMassListError(what + " (" + LangText("MassFileNotText", "not a text file") + ")");
    // The rows are parsed into a separate list and appended only after parsing succeeds, so a
    // throw leaves the caller's rows untouched.
    TMassList read;
    ReadMassList(*text, read);
    rows.insert(rows.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
}

void SaveMassListFile(const std::string& path, const TMassList& rows) {
    const platform::TSecureBytes text = WriteMassList(rows);
    if (!platform::WriteFileAtomic(path, text.view(), platform::TNewFileMode::OwnerOnly))
        throw EMassListError(LangText("MassWriteError", "The list file could not be written"));
}

bool MassRowValid(const TMassRow& r) {
    int32_t recipient = 0;
    // An empty metal is refused before the lookup. The recipient must parse as a 32-bit integer
    // and the amount, read with '.' as its decimal point, must be above 0.
    return !r.Metal.empty() && ParseInt32(r.Recipient, recipient) && StrToFloatDot(r.Amount) > 0 &&
           CurrencyIndexByCode(r.Unit, -1) >= 0 && MetalIndexByName(r.Metal, -1) >= 0;
}

bool MassRowOrder(const TMassRow& row, const TAccount& defaultSender, TSpendOrder& order, std::string& refusal) {
    refusal.clear();
    const int unit = CurrencyIndexByCode(row.Unit, -1);
    if (unit < 0) {
        refusal = LangText("MassUnknownUnit", "Unknown currency or unit code") + " \"" + row.Unit + "\"; " +
                  LangText("MassNotSent", "the payment was not sent.");
        return false;
    }
    // With no sender of its own and no default sender, the row is refused rather than paid from
    // some other account.
    if (row.SenderAccount.empty() && defaultSender.Number.empty()) {
        refusal = LangText("MassSenderLoggedOut", LangDefault("MassSenderLoggedOut"));
        return false;
    }
    // The order is reset, so nothing from a previously built order remains in it.
    order = TSpendOrder{};
    // The sender and the pass phrase always come from the same place: the row's own pair or the
    // default account's pair, never a mix.
    if (!row.SenderAccount.empty()) {
        order.Sender = row.SenderAccount;
        order.PassPhrase = row.SenderPassPhrase;
    } else {
        order.Sender = defaultSender.Number;
        order.PassPhrase = defaultSender.PassPhrase;
    }
    order.Payee = row.Recipient;
    order.Amount = row.Amount;
    order.UnitId = Currencies[static_cast<size_t>(unit)].Id;
    order.Metal = row.Metal;
    order.Additional = true;
    order.Memo = row.Memo;
    order.PaymentId = row.PaymentId;
    return true;
}

void ApplyMassAnswer(TMassRow& row, const TMassPaymentAnswer& a) {
    std::string error;
    // The first cause found wins: an unread answer (its failure text or a generic one), then the
    // service's ERROR, then a missing batch number.
    if (!a.Parsed)
        error = a.Failure.empty() ? LangText("StatusSpendErr", "Error while making spend.") : a.Failure;
    else if (!a.Result.ERROR.empty())
        error = a.Result.ERROR;
    else if (a.Result.PAYMENT_BATCH_NUM.empty())
        error = LangText("MassNoBatch", "The answer carries no batch number; the payment is not confirmed.");
    row.State = error.empty() ? MassStateSuccessful : MassStateFailed;
    // The error text goes through MassFieldText, so it cannot split the row's line when the list
    // is saved.
    row.Error = MassFieldText(error);
}

std::string MassNoAnswerText() {
    return LangText("MassNoAnswer",
                    "No answer: the program stopped while the payment was sent. It may have been made; "
                    "see the history before sending it again.");
}

}  // namespace app
