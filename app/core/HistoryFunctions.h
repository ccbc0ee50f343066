#pragma once
// The account history: the export request (kind 3), the reader of the
// service's comma-separated export, the in-memory cache and its four-group
// filter tree, the list rows and the tab-separated export file.
//
// Everything here is free of widgets. The history window mirrors
// THistoryFilterTree into its check tree and fills its lists from
// HistoryRowCells; the result dispatcher calls ProcessHistoryAnswer.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/StringList.h"
#include "app/core/VarTypes.h"

namespace app {

// ---- the request ----------------------------------------------------------

// The history window's query fields.
struct THistoryQuery {
    double FromDate = 0, ToDate = 0;  // day numbers (days since 1899-12-30)
    std::array<bool, 8> Types{};      // the type list, in HistoryTypeKeys order
    std::string Batch, Account, PaymentID;
    int32_t MetalIndex = 0;  // 0 = any metal, 1-4 = the service's metal ids
    bool Descending = false;
    int32_t SortIndex = -1;  // into HistorySortKeys; outside 0-7 = no sort
};

// The query part of the export URL (after the "?").
platform::TSecureBytes HistoryQueryText(const TAccount& account, const THistoryQuery& query);
// "AccountID=...&PassPhrase=..." of the account, URL-encoded.
platform::TSecureBytes AccountQueryText(const TAccount& account);
// "https://" ServiceHost "/acct/historycsv.asp?" and the query.
platform::TSecureBytes HistoryExportUrl(const platform::TSecureBytes& queryText);
// The kind-3 request: a copy of DefaultThreadParams with one GET URL, the
// proxy of the settings and the three log texts.
TThreadParams BuildHistoryRequest(const TAccount& account, const THistoryQuery& query,
                                  const TStringList& settings);

// ---- reading the export ---------------------------------------------------

// The export's column names, in order.
extern const std::array<std::string, 15> HistoryColumns;

// What one reading of an answer found.
struct THistoryParseStats {
    bool IsExport = false;  // the first line is the export's header
    size_t Rows = 0;        // rows taken
    size_t Skipped = 0;     // non-empty lines that are not a well-formed row
};

// Reads an answer into rows (rows is replaced). Lines end with CR LF or LF;
// the first line must be the export's 15-column header, else nothing is read
// and IsExport is false. Every further line with exactly 15 fields, a time
// that is a real date and numbers that are numbers (an empty number reads
// as 0) becomes a row; any other non-empty line is skipped and counted. It
// never throws on what the answer holds.
THistoryParseStats ReadHistoryRows(std::string_view body, THistory& rows);

// The service's time "m/d/yyyy h:mm" (24-hour clock, found anywhere in the
// text) as Unix seconds, no zone applied; 0 when the text holds no such
// time. Throws EConvertError when it names an impossible date or time.
int64_t ParseHistoryTime(std::string_view text);

// OnlineHistory := the rows of the answer. False (a failed request) when the
// answer is not the export; OnlineHistory is then empty.
bool ParseHistory(const std::string& body);
// Lines skipped by the last ParseHistory.
extern size_t HistorySkippedRows;

// ---- the cache ------------------------------------------------------------

// Append mode: every row of add not found (same Time, TRANS_TYPE and BATCH)
// among the rows the cache held before the merge is appended; other mode:
// the cache becomes a copy of add.
void MergeHistoryCache(THistory& cache, const THistory& add, bool append);
// The same with the mode of setting "CacheAppend".
void MergeHistoryCache(THistory& cache, const THistory& add);

// Processing of a kind-3 answer (under ResultLock): ParseHistory, then, when
// it read the export and setting "CacheEnabled" is "1", the cache merge.
// Returns the parser's result. The window steps (filter-tree rebuild, list)
// are the caller's.
bool ProcessHistoryAnswer(const std::string& allBodies);

// ---- the filter tree over the cache ---------------------------------------

// Check states of the tree.
constexpr int32_t FilterUnchecked = 1, FilterChecked = 2, FilterPartly = 3;

struct TFilterNode {
    std::string Text;
    int32_t State = FilterUnchecked;
};
using TFilterNodes = std::vector<TFilterNode>;

// The root's four groups: transaction types, metals, counterparties,
// currencies.
struct THistoryFilterTree {
    std::array<TFilterNodes, 4> Groups;
};

// TO_FROM_NUMBER, and " (" TO_FROM_NAME ")" when the name is not empty.
std::string FormatCounterparty(const THistoryItem& row);
// Appends value unless an entry equals it without regard to letter case;
// true when appended.
bool AddUnique(const std::string& value, TStringArray& list);
// Children whose text is not exactly one of values go; every value without a
// child gets one (checked when autoCheck, else unchecked); children that stay
// keep their state; then the children are sorted by text.
void SyncFilterNode(TFilterNodes& node, const TStringArray& values, bool autoCheck);
// Distinct values of the four columns of the cache (first spelling of each
// case variant), synced into the groups; autoCheck from setting
// "CacheAutoCheck" in the second form.
void RebuildCacheFilterTree(THistoryFilterTree& tree, const THistory& cache, bool autoCheck);
void RebuildCacheFilterTree(THistoryFilterTree& tree, const THistory& cache);
// State of the first child whose text equals value without regard to letter
// case; -1 when there is none.
int32_t FindFilterNodeState(const TFilterNodes& node, std::string_view value);
// True when the row's type, metal, counterparty and currency nodes are all
// checked. A value without a node does not pass.
bool HistoryRowPassesFilter(const THistoryFilterTree& tree, const THistoryItem& row);
// The rows of history that pass, in order.
THistory FilterHistory(const THistoryFilterTree& tree, const THistory& history);

// ---- sorting the lists ------------------------------------------------------

// The order of two list rows by one of the 15 list columns: Time, Weight,
// Entered Amount and Rate by value, the other columns as texts without
// regard to letter case (Windows-1252); any other column: equal. Negative,
// 0 or positive.
int32_t CompareHistoryRows(const THistoryItem& a, const THistoryItem& b, int32_t column);
// rows in ascending order of the column; rows that compare equal keep their
// order. Returns, for each new position, the row's position before (empty
// when nothing moved).
std::vector<uint32_t> SortHistoryRows(THistory& rows, int32_t column);

// ---- list rows and the export file ----------------------------------------

// Index into TimeZoneNames / TimeZoneOffsets of setting "TimeZone"; 12 (GMT)
// when it is missing or not in the list.
int32_t TimeZoneIndex(const TStringList& settings);
// TimeZoneOffsets[TimeZoneIndex(settings)], in seconds.
int32_t TimeZoneOffset(const TStringList& settings);

// Calendar time of unixSeconds + zoneOffset: "yyyy.mm.dd hh:nn", and with
// ":00" appended when withSeconds.
std::string FormatHistoryTime(int64_t unixSeconds, int32_t zoneOffset, bool withSeconds);
// value with `decimals` (0 to 6) decimals and "." as separator, rounded as
// FormatFloat rounds ("0.00", "0.000000"), appended to out.
void AppendFixed(std::string& out, long double value, int decimals);
// ENTERED_AMOUNT with two decimals for a three-letter currency, else six.
std::string FormatEnteredAmount(const THistoryItem& row);
// The caption and the 14 cells of the row's list line.
TStringArray HistoryRowCells(const THistoryItem& row, int32_t zoneOffset);

// The export file's text: the header line and one line per row, in order,
// every field followed by a TAB and every line ended by CR LF. A text field
// that holds a TAB, CR or LF, or starts with '"', is written in double
// quotes with its quotes doubled, so it never shifts the columns.
std::string HistoryExportText(const THistory& rows, int32_t zoneOffset);
// Receives the export text piece by piece, in order; false stops the writing.
using THistoryExportSink = std::function<bool(std::string_view piece)>;
// The text of HistoryExportText handed to sink in pieces of some tens of
// kilobytes, so a long history is never held whole. False when sink stopped it.
bool WriteHistoryExport(const THistory& rows, int32_t zoneOffset, const THistoryExportSink& sink);
// Writes HistoryExportText to the file (created or replaced, never left
// half-written); false when the file cannot be written.
bool ExportHistory(const std::string& fileName, const THistory& rows, int32_t zoneOffset);

}  // namespace app
