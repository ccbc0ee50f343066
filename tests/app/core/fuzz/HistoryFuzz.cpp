// Fuzz target of the history export reader: any bytes are read without a
// failure, the rows read go through the cache, the filter tree, the export
// writer and the notifier's comparison, and what comes out is consistent.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/core/HistoryFunctions.h"
#include "app/core/NotifyFunctions.h"

namespace {
void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}
}  // namespace

// Bytes the export format gives meaning to, for the replay driver to insert.
std::string_view FuzzDriverSpecialBytes() { return ",\"\r\n\t/: 09.e"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    app::THistory rows;
    const app::THistoryParseStats stats = app::ReadHistoryRows(body, rows);
    Check(stats.Rows == rows.size(), "row count");
    Check(stats.IsExport || (rows.empty() && stats.Skipped == 0), "rows without a header");
    for (const app::THistoryItem& r : rows)
        for (std::string_view f : {r.TRANS_TYPE.View(), r.BATCH.View(), r.MEMO.View(),
                                   r.MERCHANT_REF_NUMBER.View()})
            Check(f.find('\n') == std::string_view::npos, "line feed inside a field");

    app::THistory cache;
    app::MergeHistoryCache(cache, rows, true);
    app::MergeHistoryCache(cache, rows, true);
    Check(cache.size() == rows.size() || !rows.empty(), "merge");

    // With every value checked, every row passes the filter.
    app::THistoryFilterTree tree;
    app::RebuildCacheFilterTree(tree, cache, true);
    Check(app::FilterHistory(tree, cache).size() == cache.size(), "filter with everything checked");

    // Each row is one export line of 15 fields once quoted fields are taken
    // whole.
    const std::string text = app::HistoryExportText(rows, -12 * 3600);
    size_t lines = 0, tabs = 0;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"')
                    ++i;
                else
                    quoted = false;
            }
        } else if (c == '"' && (i == 0 || text[i - 1] == '\t')) {
            quoted = true;
        } else if (c == '\t') {
            ++tabs;
        } else if (c == '\n') {
            Check(tabs == 15, "fields of an export line");
            tabs = 0;
            ++lines;
        }
    }
    Check(!quoted && tabs == 0, "export ends inside a line");
    Check(lines == rows.size() + 1, "export lines");

    (void)app::NewTransactionsText(cache, rows);
    try {
        (void)app::ParseHistoryTime(body);
    } catch (const std::exception&) {
    }
    return 0;
}
