#include "app/core/HistoryFunctions.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "app/core/BalanceRates.h"
#include "app/core/CommonFunctions.h"
#include "app/core/Constants.h"
#include "app/core/FloatFormat.h"
#include "app/core/Functions.h"
#include "app/core/Variables.h"
#include "platform/Clock.h"
#include "platform/Files.h"

namespace app {

// ---- shared helpers ---------------------------------------------------------

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Lower case of one Windows-1252 byte.
unsigned char Lower1252(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
    switch (c) {
        case 0x8A: return 0x9A;
        case 0x8C: return 0x9C;
        case 0x8E: return 0x9E;
        case 0x9F: return 0xFF;
        default: return c;
    }
}

std::string LowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(Lower1252(static_cast<unsigned char>(c)));
    return out;
}

// Two digits of v into out.
void Put2(std::string& out, int v) {
    out += static_cast<char>('0' + v / 10 % 10);
    out += static_cast<char>('0' + v % 10);
}

void Put4(std::string& out, int v) {
    Put2(out, v / 100);
    Put2(out, v % 100);
}

// Date of a day number as "mm", "dd", "yyyy".
struct TDateParts {
    std::string Month, Day, Year;
};

TDateParts DateParts(double date) {
    int y = 0, m = 0, d = 0;
    platform::DecodeDate(date, y, m, d);
    TDateParts p;
    Put2(p.Month, m);
    Put2(p.Day, d);
    Put4(p.Year, y);
    return p;
}

}  // namespace

// ---- the request ------------------------------------------------------------

namespace {
const std::array<const char*, 8> TypeParams = {"paymentsmade", "paymentsreceived", "inexchanges",
                                               "outexchanges", "bailments",        "redemptions",
                                               "fees",         "incentives"};

void AppendDates(std::string& q, double from, double to) {
    const TDateParts f = DateParts(from), t = DateParts(to);
    q += "&startmonth=" + f.Month + "&startday=" + f.Day + "&startyear=" + f.Year;
    q += "&endmonth=" + t.Month + "&endday=" + t.Day + "&endyear=" + t.Year;
}

}  // namespace

platform::TSecureBytes AccountQueryText(const TAccount& account) {
    platform::TSecureBytes q("AccountID=" + UrlEncode(account.Number, true) + "&PassPhrase=");
    UrlEncodeTo(q, account.PassPhrase, true);
    return q;
}

platform::TSecureBytes HistoryQueryText(const TAccount& account, const THistoryQuery& query) {
    platform::TSecureBytes q = AccountQueryText(account);
    std::string more;  // the rest carries no secret
    AppendDates(more, query.FromDate, query.ToDate);
    for (size_t i = 0; i < TypeParams.size(); ++i)
        if (query.Types[i]) more += std::string("&") + TypeParams[i] + "=1";
    if (!query.Batch.empty()) more += "&batchfilter=" + UrlEncode(query.Batch, true);
    if (!query.Account.empty()) more += "&counterfilter=" + UrlEncode(query.Account, true);
    if (!query.PaymentID.empty()) more += "&paymentidfilter=" + UrlEncode(query.PaymentID, true);
    if (query.MetalIndex > 0) more += "&metalfilter=" + std::to_string(query.MetalIndex);
    if (query.Descending) more += "&desc=1";
    if (query.SortIndex >= 0 && query.SortIndex < static_cast<int32_t>(HistorySortKeys.size()))
        more += "&oldsort=" + UrlEncode(HistorySortKeys[static_cast<size_t>(query.SortIndex)], true);
    q += more;
    return q;
}

platform::TSecureBytes HistoryExportUrl(const platform::TSecureBytes& queryText) {
    platform::TSecureBytes url("https://" + ServiceHost() + "/acct/historycsv.asp?");
    url += queryText;
    return url;
}

TThreadParams BuildHistoryRequest(const TAccount& account, const THistoryQuery& query,
                                  const TStringList& settings) {
    TThreadParams p = DefaultThreadParams;
    // The request record holds its URLs as plain strings: here the pass
    // phrase leaves the wiping type for now.
    p.Urls = {HistoryExportUrl(HistoryQueryText(account, query))};
    p.PostData = {platform::TSecureBytes()};
    p.Results.clear();
    p.Kind = 3;
    p.Proxy = ReadProxySettings(settings);
    p.Messages.Start = LangText("StatusHistory", "Retrieving history.");
    p.Messages.Done = LangText("StatusHistoryDone", "History retrieved.");
    p.Messages.Error = LangText("StatusHistoryErr", "Error while retrieving history.");
    return p;
}

// ---- reading the export -----------------------------------------------------

const std::array<std::string, 15> HistoryColumns = {
    "TIME",           "TRANS_TYPE", "BATCH",       "E_METAL",       "WEIGHT",
    "TO_FROM_NUMBER", "TO_FROM_NAME", "ENTERED_AMOUNT", "ENTERED_CURRENCY", "RATE",
    "MEMO",           "PAYEE_NAME", "PAYEE_ADDRESS", "REDEMPTION_INFO", "MERCHANT_REF_NUMBER"};

size_t HistorySkippedRows = 0;

namespace {

constexpr size_t FieldCount = 15;

// The raw fields of a comma-separated line, split as SplitCsvLine splits it
// (a comma inside an odd number of quotes belongs to the field; a field still
// open at the end is dropped), without copying. Returns the number of fields,
// stopping at FieldCount + 1.
size_t SplitRawFields(std::string_view line, std::array<std::string_view, FieldCount>& out) {
    size_t count = 0;
    size_t fieldStart = 0, pos = 0;
    int quotes = 0;
    for (;;) {
        const size_t comma = line.find(',', pos);
        const size_t end = comma == std::string_view::npos ? line.size() : comma;
        for (size_t i = pos; i < end; ++i) quotes += line[i] == '"';
        if (quotes % 2 == 0) {
            if (count < FieldCount) out[count] = line.substr(fieldStart, end - fieldStart);
            if (++count > FieldCount) return count;
            quotes = 0;
            fieldStart = end + 1;
        }
        if (comma == std::string_view::npos) return count;
        pos = end + 1;
    }
}

// The texts of one answer: a value met again (a type, a metal, a currency,
// a counterparty, a memo) shares the block of its first reading. The table
// stops growing at a fixed size, so an answer of all-different texts costs
// no more than the texts themselves.
class TTextPool {
public:
    THistoryText Get(std::string_view text) {
        if (text.empty()) return {};
        auto it = FTexts.find(text);
        if (it != FTexts.end()) return it->second;
        THistoryText t(text);
        if (FTexts.size() < Limit) FTexts.emplace(t.View(), t);
        return t;
    }

private:
    static constexpr size_t Limit = 4096;
    // The keys view the bytes of the texts they map to.
    std::unordered_map<std::string_view, THistoryText> FTexts;
};

// A field's text: enclosing quotes removed, doubled quotes made single.
void TakeField(THistoryText& dst, std::string_view raw, TTextPool* pool) {
    std::string unquoted;
    if (raw.find('"') != std::string_view::npos) {
        unquoted = Unquote('"', raw);
        raw = unquoted;
    }
    dst = pool ? pool->Get(raw) : THistoryText(raw);
}

// True when text is a number StrToFloatDot reads as exactly zero: blanks, a
// sign, zeros with at most one '.', an optional exponent, blanks.
bool IsZeroNumber(std::string_view t) {
    size_t i = 0, n = t.size();
    while (i < n && t[i] == ' ') ++i;
    while (n > i && t[n - 1] == ' ') --n;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    size_t digits = 0;
    bool point = false;
    for (; i < n; ++i) {
        if (t[i] == '0')
            ++digits;
        else if (t[i] == '.' && !point)
            point = true;
        else
            break;
    }
    if (digits == 0) return false;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        size_t expDigits = 0;
        for (; i < n && IsDigit(t[i]); ++i) ++expDigits;
        if (expDigits == 0) return false;
    }
    return i == n;
}

// A number field: empty (or blanks) reads as 0; anything that is not a
// number gives false.
bool ReadNumber(std::string_view raw, long double& value) {
    std::string unquoted;
    if (raw.find('"') != std::string_view::npos) {
        unquoted = Unquote('"', raw);
        raw = unquoted;
    }
    if (raw.find_first_not_of(' ') == std::string_view::npos) {
        value = 0;
        return true;
    }
    value = StrToFloatDot(raw);
    return value != 0 || IsZeroNumber(raw);
}

// The first "m/d/y h:mi" of text, the five numbers as read. False when there
// is none. A number too large for an integer sets tooLarge.
bool MatchHistoryTime(std::string_view text, std::array<int64_t, 5>& v, bool& tooLarge) {
    static constexpr char Separators[4] = {'/', '/', ' ', ':'};
    tooLarge = false;
    size_t start = 0;
    while (start < text.size()) {
        if (!IsDigit(text[start])) {
            ++start;
            continue;
        }
        size_t i = start;
        size_t firstRunEnd = text.size();
        bool ok = true, big = false;
        for (size_t g = 0; g < 5 && ok; ++g) {
            const size_t first = i;
            int64_t n = 0;
            while (i < text.size() && IsDigit(text[i])) {
                if (n <= std::numeric_limits<int32_t>::max()) n = n * 10 + (text[i] - '0');
                ++i;
            }
            if (i == first) {
                ok = false;
                break;
            }
            if (n > std::numeric_limits<int32_t>::max()) big = true;
            if (g == 0) firstRunEnd = i;
            v[g] = n;
            if (g < 4) {
                if (i < text.size() && text[i] == Separators[g])
                    ++i;
                else
                    ok = false;
            }
        }
        if (ok) {
            tooLarge = big;
            return true;
        }
        // A start inside the same run of digits meets the same text after
        // it and fails the same way.
        start = firstRunEnd;
    }
    return false;
}

enum class TTimeRead { None, Bad, Ok };

TTimeRead ReadHistoryTime(std::string_view text, int64_t& seconds) {
    std::array<int64_t, 5> v{};
    bool tooLarge = false;
    if (!MatchHistoryTime(text, v, tooLarge)) return TTimeRead::None;
    if (tooLarge) return TTimeRead::Bad;
    const int m = static_cast<int>(v[0]), d = static_cast<int>(v[1]), y = static_cast<int>(v[2]);
    const int h = static_cast<int>(v[3]), mi = static_cast<int>(v[4]);
    if (y < 1 || y > 9999 || !platform::IsValidDate(y, m, d)) return TTimeRead::Bad;
    if (h > 23 || mi > 59) return TTimeRead::Bad;
    const int64_t days = static_cast<int64_t>(std::llround(platform::EncodeDate(y, m, d))) - 25569;
    seconds = days * 86400 + h * 3600 + mi * 60;
    return TTimeRead::Ok;
}

bool IsHeader(std::string_view line) {
    std::array<std::string_view, FieldCount> raw;
    if (SplitRawFields(line, raw) != FieldCount) return false;
    for (size_t i = 0; i < FieldCount; ++i) {
        std::string_view f = raw[i];
        while (!f.empty() && (f.front() == ' ' || f.front() == '"')) f.remove_prefix(1);
        while (!f.empty() && (f.back() == ' ' || f.back() == '"')) f.remove_suffix(1);
        if (!SameText(f, HistoryColumns[i])) return false;
    }
    return true;
}

// One data line into row; false when it is not a well-formed row.
bool ReadRow(std::string_view line, THistoryItem& row, TTextPool& pool) {
    std::array<std::string_view, FieldCount> f;
    if (SplitRawFields(line, f) != FieldCount) return false;
    int64_t time = 0;
    std::string timeText;
    std::string_view timeField = f[0];
    if (timeField.find('"') != std::string_view::npos) {
        timeText = Unquote('"', timeField);
        timeField = timeText;
    }
    if (ReadHistoryTime(timeField, time) != TTimeRead::Ok) return false;
    long double weight = 0, amount = 0, rate = 0;
    if (!ReadNumber(f[4], weight) || !ReadNumber(f[7], amount) || !ReadNumber(f[9], rate))
        return false;
    row.Time = time;
    row.WEIGHT = weight;
    row.ENTERED_AMOUNT = amount;
    row.RATE = rate;
    TakeField(row.TRANS_TYPE, f[1], &pool);
    // A batch number names one transfer: it seldom repeats, so it is not
    // looked up.
    TakeField(row.BATCH, f[2], nullptr);
    TakeField(row.E_METAL, f[3], &pool);
    TakeField(row.TO_FROM_NUMBER, f[5], &pool);
    TakeField(row.TO_FROM_NAME, f[6], &pool);
    TakeField(row.ENTERED_CURRENCY, f[8], &pool);
    TakeField(row.MEMO, f[10], &pool);
    TakeField(row.PAYEE_NAME, f[11], &pool);
    TakeField(row.PAYEE_ADDRESS, f[12], &pool);
    TakeField(row.REDEMPTION_INFO, f[13], &pool);
    TakeField(row.MERCHANT_REF_NUMBER, f[14], &pool);
    return true;
}

// Lines with at least the commas of a row: an upper bound of the rows, so
// the rows are allocated once, and an answer of empty lines allocates none.
size_t CountRowCandidates(std::string_view text) {
    size_t count = 0, commas = 0;
    for (char c : text) {
        if (c == ',') {
            ++commas;
        } else if (c == '\n') {
            count += commas >= FieldCount - 1;
            commas = 0;
        }
    }
    return count + (commas >= FieldCount - 1);
}

}  // namespace

int64_t ParseHistoryTime(std::string_view text) {
    int64_t seconds = 0;
    switch (ReadHistoryTime(text, seconds)) {
        case TTimeRead::None: return 0;
        case TTimeRead::Bad: throw EConvertError("Invalid argument to date encode");
        case TTimeRead::Ok: break;
    }
    return seconds;
}

THistoryParseStats ReadHistoryRows(std::string_view body, THistory& rows) {
    THistoryParseStats stats;
    rows.clear();
    size_t pos = 0;
    bool first = true;
    THistoryItem row;
    TTextPool pool;
    while (pos <= body.size()) {
        size_t end = body.find('\n', pos);
        if (end == std::string_view::npos) end = body.size();
        std::string_view line = body.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos = end + 1;
        if (first) {
            first = false;
            if (!IsHeader(line)) return stats;
            stats.IsExport = true;
            rows.reserve(CountRowCandidates(body.substr(std::min(pos, body.size()))));
            continue;
        }
        if (line.empty()) continue;
        if (ReadRow(line, row, pool)) {
            rows.push_back(std::move(row));
            row = THistoryItem{};
            ++stats.Rows;
        } else {
            ++stats.Skipped;
        }
    }
    // Room reserved for lines that were skipped goes back when it is a
    // noticeable share.
    if (rows.capacity() - rows.size() > rows.size() / 8) rows.shrink_to_fit();
    return stats;
}

bool ParseHistory(const std::string& body) {
    const THistoryParseStats stats = ReadHistoryRows(body, OnlineHistory);
    HistorySkippedRows = stats.Skipped;
    return stats.IsExport;
}

// ---- the cache ----------------------------------------------------------------

namespace {
struct TRowKey {
    int64_t Time;
    std::string_view Type, Batch;
    bool operator==(const TRowKey&) const = default;
};
struct TRowKeyHash {
    size_t operator()(const TRowKey& k) const {
        const std::hash<std::string_view> h;
        size_t x = std::hash<int64_t>()(k.Time);
        x ^= h(k.Type) + 0x9e3779b97f4a7c15ULL + (x << 6) + (x >> 2);
        x ^= h(k.Batch) + 0x9e3779b97f4a7c15ULL + (x << 6) + (x >> 2);
        return x;
    }
};
}  // namespace

void MergeHistoryCache(THistory& cache, const THistory& add, bool append) {
    if (!append) {
        if (&cache != &add) cache = add;
        return;
    }
    // Keys of the rows held before the merge; the views point into the
    // texts' own blocks, which stay where they are when the cache grows.
    const size_t held = cache.size();
    if (&cache == &add) return;  // every row is already held
    std::unordered_set<TRowKey, TRowKeyHash> keys;
    keys.reserve(held);
    for (size_t i = 0; i < held; ++i)
        keys.insert(TRowKey{cache[i].Time, cache[i].TRANS_TYPE, cache[i].BATCH});
    // The rows to append are found first, so the cache grows exactly once
    // and by exactly what it takes; their texts are shared, not copied.
    std::vector<bool> missing(add.size());
    size_t count = 0;
    for (size_t i = 0; i < add.size(); ++i) {
        const THistoryItem& r = add[i];
        if (!keys.count(TRowKey{r.Time, r.TRANS_TYPE, r.BATCH})) {
            missing[i] = true;
            ++count;
        }
    }
    if (count == 0) return;
    keys.clear();
    cache.reserve(held + count);
    for (size_t i = 0; i < add.size(); ++i)
        if (missing[i]) cache.push_back(add[i]);
}

void MergeHistoryCache(THistory& cache, const THistory& add) {
    MergeHistoryCache(cache, add, SettingBool(Settings, "CacheAppend"));
}

bool ProcessHistoryAnswer(const std::string& allBodies) {
    const bool ok = ParseHistory(allBodies);
    // A failed answer never touches the cache: in replace mode it would
    // otherwise throw away everything the cache held.
    if (ok && SettingBool(Settings, "CacheEnabled")) MergeHistoryCache(CacheHistory, OnlineHistory);
    return ok;
}

// ---- the filter tree ----------------------------------------------------------

std::string FormatCounterparty(const THistoryItem& row) {
    std::string s(row.TO_FROM_NUMBER.View());
    if (row.TO_FROM_NAME.empty()) return s;
    s.reserve(s.size() + row.TO_FROM_NAME.size() + 3);
    s += " (";
    s += row.TO_FROM_NAME.View();
    s += ')';
    return s;
}

bool AddUnique(const std::string& value, TStringArray& list) {
    const std::string lower = LowerCase(value);
    for (const std::string& s : list)
        if (LowerCase(s) == lower) return false;
    list.push_back(value);
    return true;
}

void SyncFilterNode(TFilterNodes& node, const TStringArray& values, bool autoCheck) {
    const std::unordered_set<std::string_view> wanted(values.begin(), values.end());
    node.erase(std::remove_if(node.begin(), node.end(),
                              [&](const TFilterNode& n) { return !wanted.count(n.Text); }),
               node.end());
    std::unordered_set<std::string> present;
    for (const TFilterNode& n : node) present.insert(n.Text);
    for (const std::string& v : values)
        if (present.insert(v).second)
            node.push_back(TFilterNode{v, autoCheck ? FilterChecked : FilterUnchecked});
    // By text without regard to case; spellings that differ only in case
    // keep a fixed order among themselves.
    std::vector<std::pair<std::string, TFilterNode>> keyed;
    keyed.reserve(node.size());
    for (TFilterNode& n : node) keyed.emplace_back(LowerCase(n.Text), std::move(n));
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second.Text < b.second.Text;
    });
    for (size_t i = 0; i < keyed.size(); ++i) node[i] = std::move(keyed[i].second);
}

namespace {
// AddUnique for many values: a set of the lower-case forms beside the list.
struct TUniqueList {
    TStringArray List;
    std::unordered_set<std::string> Seen;
    void Add(std::string_view value) {
        if (Seen.insert(LowerCase(value)).second) List.emplace_back(value);
    }
};
}  // namespace

void RebuildCacheFilterTree(THistoryFilterTree& tree, const THistory& cache, bool autoCheck) {
    std::array<TUniqueList, 4> lists;
    for (const THistoryItem& r : cache) {
        lists[0].Add(r.TRANS_TYPE);
        lists[1].Add(r.E_METAL);
        lists[2].Add(FormatCounterparty(r));
        lists[3].Add(r.ENTERED_CURRENCY);
    }
    for (size_t i = 0; i < 4; ++i) SyncFilterNode(tree.Groups[i], lists[i].List, autoCheck);
}

void RebuildCacheFilterTree(THistoryFilterTree& tree, const THistory& cache) {
    RebuildCacheFilterTree(tree, cache, SettingBool(Settings, "CacheAutoCheck"));
}

int32_t FindFilterNodeState(const TFilterNodes& node, std::string_view value) {
    const std::string lower = LowerCase(value);
    for (const TFilterNode& n : node)
        if (n.Text.size() == lower.size() && LowerCase(n.Text) == lower) return n.State;
    return -1;
}

bool HistoryRowPassesFilter(const THistoryFilterTree& tree, const THistoryItem& row) {
    return FindFilterNodeState(tree.Groups[0], row.TRANS_TYPE) == FilterChecked &&
           FindFilterNodeState(tree.Groups[1], row.E_METAL) == FilterChecked &&
           FindFilterNodeState(tree.Groups[2], FormatCounterparty(row)) == FilterChecked &&
           FindFilterNodeState(tree.Groups[3], row.ENTERED_CURRENCY) == FilterChecked;
}

THistory FilterHistory(const THistoryFilterTree& tree, const THistory& history) {
    // Lower-case text -> state of the first child of that text, per group.
    std::array<std::unordered_map<std::string, int32_t>, 4> states;
    for (size_t g = 0; g < 4; ++g)
        for (const TFilterNode& n : tree.Groups[g]) states[g].emplace(LowerCase(n.Text), n.State);
    auto checked = [&](size_t g, std::string_view value) {
        auto it = states[g].find(LowerCase(value));
        return it != states[g].end() && it->second == FilterChecked;
    };
    std::vector<bool> passes(history.size());
    size_t count = 0;
    for (size_t i = 0; i < history.size(); ++i) {
        const THistoryItem& r = history[i];
        passes[i] = checked(0, r.TRANS_TYPE) && checked(1, r.E_METAL) &&
                    checked(2, FormatCounterparty(r)) && checked(3, r.ENTERED_CURRENCY);
        count += passes[i];
    }
    THistory out;
    out.reserve(count);
    for (size_t i = 0; i < history.size(); ++i)
        if (passes[i]) out.push_back(history[i]);
    return out;
}

// ---- sorting the lists ----------------------------------------------------------

namespace {

int32_t CompareTextNoCase(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = Lower1252(static_cast<unsigned char>(a[i]));
        const unsigned char y = Lower1252(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

template <class T>
int32_t Sign(T a, T b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

// The text field of a text column; null for the others.
const THistoryText* TextField(const THistoryItem& r, int32_t column) {
    switch (column) {
        case 1: return &r.TRANS_TYPE;
        case 2: return &r.BATCH;
        case 3: return &r.E_METAL;
        case 5: return &r.TO_FROM_NUMBER;
        case 6: return &r.TO_FROM_NAME;
        case 8: return &r.ENTERED_CURRENCY;
        case 10: return &r.MEMO;
        case 11: return &r.PAYEE_NAME;
        case 12: return &r.PAYEE_ADDRESS;
        case 13: return &r.REDEMPTION_INFO;
        case 14: return &r.MERCHANT_REF_NUMBER;
        default: return nullptr;
    }
}

}  // namespace

int32_t CompareHistoryRows(const THistoryItem& a, const THistoryItem& b, int32_t column) {
    switch (column) {
        case 0: return Sign(a.Time, b.Time);
        case 4: return Sign<long double>(a.WEIGHT, b.WEIGHT);
        case 7: return Sign<long double>(a.ENTERED_AMOUNT, b.ENTERED_AMOUNT);
        case 9: return Sign<long double>(a.RATE, b.RATE);
        default: break;
    }
    const THistoryText* x = TextField(a, column);
    const THistoryText* y = TextField(b, column);
    if (!x || !y) return 0;
    if (x->SharesWith(*y)) return 0;
    return CompareTextNoCase(x->View(), y->View());
}

std::vector<uint32_t> SortHistoryRows(THistory& rows, int32_t column) {
    if (rows.size() < 2 || column < 0 || column > 14) return {};
    // An order of indexes first, then one move of each record.
    std::vector<uint32_t> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
        return CompareHistoryRows(rows[x], rows[y], column) < 0;
    });
    THistory sorted;
    sorted.reserve(rows.size());
    for (uint32_t i : order) sorted.push_back(std::move(rows[i]));
    rows = std::move(sorted);
    return order;
}

// ---- list rows and the export file --------------------------------------------

int32_t TimeZoneIndex(const TStringList& settings) {
    const std::string zone = settings.Values("TimeZone");
    for (size_t i = 0; i < TimeZoneNames.size(); ++i)
        if (TimeZoneNames[i] == zone) return static_cast<int32_t>(i);
    return 12;
}

int32_t TimeZoneOffset(const TStringList& settings) {
    return TimeZoneOffsets[static_cast<size_t>(TimeZoneIndex(settings))];
}

namespace {

// Year, month, day of a count of days since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

void AppendHistoryTime(std::string& out, int64_t unixSeconds, int32_t zoneOffset,
                       bool withSeconds) {
    // Times come from the reader (years 1 to 9999); anything else is clamped
    // so that the arithmetic stays defined.
    constexpr int64_t Limit = int64_t(400) * 146097 * 86400;
    const int64_t t = std::clamp<int64_t>(unixSeconds, -Limit, Limit) + zoneOffset;
    int64_t days = t / 86400, secs = t % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    int64_t y = 0;
    int m = 0, d = 0;
    CivilFromDays(days, y, m, d);
    const char timeSep = DotFormatSettings.TimeSeparator;
    if (y < 0 || y > 9999) {
        out += std::to_string(y);
    } else {
        Put4(out, static_cast<int>(y));
    }
    out += '.';
    Put2(out, m);
    out += '.';
    Put2(out, d);
    out += ' ';
    Put2(out, static_cast<int>(secs / 3600));
    out += timeSep;
    Put2(out, static_cast<int>(secs / 60 % 60));
    if (withSeconds) {
        out += timeSep;
        out += "00";
    }
}

// A text field of the export: as it is unless it would shift the columns
// or read as quoted.
void AppendExportField(std::string& out, std::string_view text) {
    const bool quote = text.find_first_of("\t\r\n") != std::string::npos ||
                       (!text.empty() && text.front() == '"');
    if (!quote) {
        out += text;
    } else {
        out += '"';
        for (char c : text) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    out += '\t';
}

}  // namespace

void AppendFixed(std::string& out, long double value, int decimals) {
    // Fast road for the common case: a value well inside the range where
    // scaling by 10^decimals is exact enough, and not near a rounding tie,
    // rounds the same whichever way it is computed. Anything else goes
    // through the general formatter.
    static constexpr long double Scale[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    static const char* const Pattern[] = {"0", "0.0", "0.00", "0.000",
                                          "0.0000", "0.00000", "0.000000"};
    if (decimals >= 0 && decimals <= 6 && std::isfinite(value) && std::fabs(value) < 1e9L) {
        const long double scaled = std::fabs(value) * Scale[decimals];
        const long double whole = std::floor(scaled);
        const long double frac = scaled - whole;
        if (std::fabs(frac - 0.5L) > 0.05L) {
            const uint64_t r = static_cast<uint64_t>(whole) + (frac > 0.5L ? 1 : 0);
            if (value < 0 && r == 0) {
                out += FormatFloat(Pattern[decimals], value, DotFormatSettings);
                return;
            }
            char digits[32];
            int n = 0;
            uint64_t v = r;
            do {
                digits[n++] = static_cast<char>('0' + v % 10);
                v /= 10;
            } while (v);
            while (n <= decimals) digits[n++] = '0';
            if (value < 0) out += '-';
            for (int i = n - 1; i >= 0; --i) {
                out += digits[i];
                if (i == decimals && decimals > 0) out += '.';
            }
            return;
        }
    }
    out += FormatFloat(Pattern[std::clamp(decimals, 0, 6)], value, DotFormatSettings);
}

std::string FormatHistoryTime(int64_t unixSeconds, int32_t zoneOffset, bool withSeconds) {
    std::string s;
    AppendHistoryTime(s, unixSeconds, zoneOffset, withSeconds);
    return s;
}

std::string FormatEnteredAmount(const THistoryItem& row) {
    std::string s;
    AppendFixed(s, row.ENTERED_AMOUNT, row.ENTERED_CURRENCY.size() == 3 ? 2 : 6);
    return s;
}

namespace {
std::string Fixed(long double value, int decimals) {
    std::string s;
    AppendFixed(s, value, decimals);
    return s;
}
}  // namespace

TStringArray HistoryRowCells(const THistoryItem& row, int32_t zoneOffset) {
    return {FormatHistoryTime(row.Time, zoneOffset, false),
            row.TRANS_TYPE,
            row.BATCH,
            row.E_METAL,
            Fixed(row.WEIGHT, 6),
            row.TO_FROM_NUMBER,
            row.TO_FROM_NAME,
            FormatEnteredAmount(row),
            row.ENTERED_CURRENCY,
            Fixed(row.RATE, 2),
            row.MEMO,
            row.PAYEE_NAME,
            row.PAYEE_ADDRESS,
            row.REDEMPTION_INFO,
            row.MERCHANT_REF_NUMBER};
}

namespace {

void AppendExportHeader(std::string& out) {
    for (const std::string& name : HistoryColumns) {
        out += name;
        out += '\t';
    }
    out += "\r\n";
}

void AppendExportLine(std::string& out, const THistoryItem& r, int32_t zoneOffset) {
    AppendHistoryTime(out, r.Time, zoneOffset, true);
    out += '\t';
    AppendExportField(out, r.TRANS_TYPE);
    AppendExportField(out, r.BATCH);
    AppendExportField(out, r.E_METAL);
    AppendFixed(out, r.WEIGHT, 6);
    out += '\t';
    AppendExportField(out, r.TO_FROM_NUMBER);
    AppendExportField(out, r.TO_FROM_NAME);
    AppendFixed(out, r.ENTERED_AMOUNT, 6);
    out += '\t';
    AppendExportField(out, r.ENTERED_CURRENCY);
    AppendFixed(out, r.RATE, 6);
    out += '\t';
    AppendExportField(out, r.MEMO);
    AppendExportField(out, r.PAYEE_NAME);
    AppendExportField(out, r.PAYEE_ADDRESS);
    AppendExportField(out, r.REDEMPTION_INFO);
    AppendExportField(out, r.MERCHANT_REF_NUMBER);
    out += "\r\n";
}

}  // namespace

bool WriteHistoryExport(const THistory& rows, int32_t zoneOffset,
                        const THistoryExportSink& sink) {
    constexpr size_t Piece = 64 * 1024;
    std::string buf;
    buf.reserve(Piece + 1024);
    AppendExportHeader(buf);
    for (const THistoryItem& r : rows) {
        AppendExportLine(buf, r, zoneOffset);
        if (buf.size() >= Piece) {
            if (!sink(buf)) return false;
            buf.clear();
        }
    }
    return buf.empty() || sink(buf);
}

std::string HistoryExportText(const THistory& rows, int32_t zoneOffset) {
    // Measured first, so the text is allocated once at its exact size.
    size_t size = 0;
    WriteHistoryExport(rows, zoneOffset, [&](std::string_view piece) {
        size += piece.size();
        return true;
    });
    std::string out;
    out.reserve(size);
    WriteHistoryExport(rows, zoneOffset, [&](std::string_view piece) {
        out += piece;
        return true;
    });
    return out;
}

bool ExportHistory(const std::string& fileName, const THistory& rows, int32_t zoneOffset) {
    // Written piece by piece through a temporary beside the target, renamed
    // into place once complete: a failed write leaves no truncated file and
    // the export is never held whole in memory.
    const std::string tmp = fileName + ".tmp" + std::to_string(::getpid());
    bool ok = false;
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        ok = WriteHistoryExport(rows, zoneOffset, [&](std::string_view piece) {
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
            return static_cast<bool>(out);
        });
        out.flush();
        ok = ok && static_cast<bool>(out);
    }
    std::error_code ec;
    if (ok) std::filesystem::rename(tmp, fileName, ec);
    if (!ok || ec) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace app
