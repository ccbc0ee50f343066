// The compact history row: its shared texts and packed numbers, and the
// reader, cache and export file that rely on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "HistoryTestSupport.h"
#include "app/core/HistoryFunctions.h"
#include "app/core/VarTypes.h"
#include "platform/Files.h"

using namespace app;
using namespace std::string_literals;

namespace {

// ---- texts -------------------------------------------------------------------

TEST(HistoryText, HoldsAnyBytesAndComparesWithEveryStringKind) {
    // Embedded NUL, high bytes, control characters and a 300-byte text all must keep their full
    // length, so the text cannot rely on a terminating byte.
    const std::string texts[] = {"",
                                 "a",
                                 "Gold",
                                 "nul\0inside"s,
                                 "\xE9t\xE9 \x80 \xFF",
                                 "\t\r\n\"",
                                 std::string(300, 'x')};
    for (const std::string& s : texts) {
        const THistoryText t(s);
        EXPECT_EQ(t.size(), s.size()) << s;
        EXPECT_EQ(t.empty(), s.empty()) << s;
        EXPECT_EQ(t.View(), s);
        EXPECT_EQ(std::string(t), s);
        EXPECT_TRUE(t == s);
        EXPECT_TRUE(s == t);
        EXPECT_TRUE(t == std::string_view(s));
        EXPECT_TRUE(t == THistoryText(s));
        // Comparison with a C string is checked only when there is no NUL, since a char pointer
        // ends at its first NUL.
        if (s.find('\0') == std::string::npos) {
            EXPECT_TRUE(t == s.c_str()) << s;
        }
        // Any other text differs: longer, shorter, one byte changed.
        EXPECT_FALSE(t == s + "x") << s;
        if (!s.empty()) {
            EXPECT_FALSE(t == s.substr(1)) << s;
            std::string changed = s;
            // XOR with 1 flips the lowest bit of the last byte, giving a text of the same length
            // that differs in one byte.
            changed.back() = static_cast<char>(changed.back() ^ 1);
            EXPECT_FALSE(t == THistoryText(changed)) << s;
        }
    }
}

TEST(HistoryText, CopiesShareOneBlockThatOutlivesTheOriginal) {
    const std::string memo(100, 'm');
    THistoryText a(memo);
    THistoryText b = a;
    // A copy points at the same block; giving a a new text afterwards moves only a, and b keeps
    // the old block.
    EXPECT_TRUE(b.SharesWith(a));
    EXPECT_EQ(b.data(), a.data());
    a = "other";
    EXPECT_EQ(a, "other");
    EXPECT_EQ(b, memo);
    // Self-assignment must not release the block before taking it again.
    b = b;  // assigning a text to itself keeps it
    EXPECT_EQ(b, memo);
    {
        // The row's field holds the block after b is emptied, so the text lives as long as some
        // holder keeps it.
        THistoryItem row;
        row.MEMO = b;
        b = THistoryText();
        EXPECT_TRUE(b.empty());
        EXPECT_EQ(row.MEMO, memo);
    }
}

// Four threads each make and drop 20000 copies of one shared text; any wrong size ends the process
// with std::abort, and the shared text must read the same afterwards.
TEST(HistoryText, CopiesMadeAndDroppedOnSeveralThreadsLeaveTheTextIntact) {
    const THistoryText shared(std::string(64, 'q'));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                THistoryText copy = shared;
                THistoryItem row;
                row.TO_FROM_NAME = copy;
                if (row.TO_FROM_NAME.size() != 64) std::abort();
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(shared, std::string(64, 'q'));
}

// ---- numbers -----------------------------------------------------------------

TEST(PackedExtended, KeepsEveryValueExactly) {
    using L = std::numeric_limits<long double>;
    // Signed zero, subnormal, extreme values, infinities and NaN all must come back exactly,
    // through both the packed value and a copy of it.
    const long double values[] = {0.0L,       -0.0L,        1.0L,         -1.0L,
                                  0.1L,       1.0L / 3,     2650.123456L, -0.0015L,
                                  L::min(),   L::denorm_min(), L::max(),  L::lowest(),
                                  L::epsilon(), L::infinity(), -L::infinity(), L::quiet_NaN()};
    for (long double v : values) {
        const TPackedExtended p(v);
        const TPackedExtended copy = p;
        for (long double back : {static_cast<long double>(p), static_cast<long double>(copy)}) {
            // NaN never compares equal to itself, so only isnan is checked for it.
            if (std::isnan(v)) {
                EXPECT_TRUE(std::isnan(back));
            } else {
                EXPECT_EQ(back, v);
                // 0.0 and -0.0 compare equal, so signbit is what proves the sign survived packing.
                EXPECT_EQ(std::signbit(back), std::signbit(v)) << v;
            }
        }
    }
    // A default row reads zero from each of its packed numbers.
    const THistoryItem fresh;
    EXPECT_EQ(fresh.WEIGHT, 0.0L);
    EXPECT_EQ(fresh.ENTERED_AMOUNT, 0.0L);
    EXPECT_EQ(fresh.RATE, 0.0L);
}

// ---- reading, merging, exporting -----------------------------------------------

const std::string Header =
    "TIME,TRANS_TYPE,BATCH,E_METAL,WEIGHT,TO_FROM_NUMBER,TO_FROM_NAME,ENTERED_AMOUNT,"
    "ENTERED_CURRENCY,RATE,MEMO,PAYEE_NAME,PAYEE_ADDRESS,REDEMPTION_INFO,MERCHANT_REF_NUMBER\r\n";

// A row whose memo is given as written in the export (quoted or not).
std::string Line(int batch, const std::string& memoField, const std::string& type = "Spend") {
    // Only batch, memo and type vary; the memo is inserted as written, so a quoted field keeps its
    // doubled quotes in the body.
    return "1/2/2006 08:05," + type + "," + std::to_string(batch) +
           ",Gold,1.5,2345678,Jane Roe,93.25,USD,31," + memoField + ",,,,\r\n";
}

TEST(HistoryReader, RepeatedTextsOfOneAnswerShareTheirBlocks) {
    const std::string body = Header + Line(1, "Lunch with tip") + Line(2, "Rent") +
                             Line(3, "Lunch with tip");
    THistory rows;
    ASSERT_EQ(ReadHistoryRows(body, rows).Rows, 3u);
    EXPECT_EQ(rows[0].MEMO, "Lunch with tip");
    EXPECT_EQ(rows[1].MEMO, "Rent");
    EXPECT_EQ(rows[2].MEMO, "Lunch with tip");
    // Equal memos within one answer share one block and different memos do not; the repeated name
    // and currency share as well.
    EXPECT_TRUE(rows[0].MEMO.SharesWith(rows[2].MEMO));
    EXPECT_FALSE(rows[0].MEMO.SharesWith(rows[1].MEMO));
    EXPECT_TRUE(rows[0].TO_FROM_NAME.SharesWith(rows[1].TO_FROM_NAME));
    EXPECT_TRUE(rows[0].ENTERED_CURRENCY.SharesWith(rows[2].ENTERED_CURRENCY));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i].BATCH, std::to_string(i + 1));
        EXPECT_EQ(rows[i].WEIGHT, 1.5L);
        EXPECT_EQ(rows[i].ENTERED_AMOUNT, 93.25L);
        EXPECT_EQ(rows[i].RATE, 31.0L);
        EXPECT_TRUE(rows[i].PAYEE_NAME.empty());
    }
}

TEST(HistoryReader, EveryTextIsRightBeyondTheTextsItRemembers) {
    // More different memos than the reader remembers, quoted and plain,
    // then memos met early and late again.
    const int count = 6000;
    // Every third memo contains quotes, and field writes it wrapped in quotes with the inner ones
    // doubled, so both quoted and plain fields are read.
    auto memo = [](int i) { return i % 3 == 0 ? "say \"" + std::to_string(i) + "\"" :
                                                "memo " + std::to_string(i); };
    auto field = [&](int i) {
        return i % 3 == 0 ? "\"say \"\"" + std::to_string(i) + "\"\"\"" : memo(i);
    };
    std::string body = Header;
    for (int i = 0; i < count; ++i) body += Line(i, field(i));
    // Repeats take the first and last memos and ones around index 4096, so each text must come
    // back right whether or not the reader still remembers it.
    const int again[] = {0, 5, 4095, 4096, 4097, count - 1};
    for (int i : again) body += Line(count + i, field(i));
    THistory rows;
    ASSERT_EQ(ReadHistoryRows(body, rows).Rows, static_cast<size_t>(count) + std::size(again));
    for (int i = 0; i < count; ++i) ASSERT_EQ(rows[static_cast<size_t>(i)].MEMO, memo(i)) << i;
    for (size_t k = 0; k < std::size(again); ++k)
        EXPECT_EQ(rows[static_cast<size_t>(count) + k].MEMO, memo(again[k])) << again[k];
}

TEST(HistoryCache, MergedRowsShareTheAnswersTextsAndOutliveIt) {
    const std::string body = Header + Line(1, "a long memo of this payment") +
                             Line(2, "another long memo of a payment");
    // Both merge modes, appending and not appending, must share the answer's texts.
    for (bool append : {true, false}) {
        THistory online, cache;
        ASSERT_EQ(ReadHistoryRows(body, online).Rows, 2u);
        MergeHistoryCache(cache, online, append);
        ASSERT_EQ(cache.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_TRUE(SameRow(cache[i], online[i])) << i;
            EXPECT_TRUE(cache[i].MEMO.SharesWith(online[i].MEMO)) << i;
        }
        // Clearing the answer and releasing its storage leaves the cache's texts intact because
        // the cache holds the blocks too.
        online.clear();
        online.shrink_to_fit();
        EXPECT_EQ(cache[0].MEMO, "a long memo of this payment");
        EXPECT_EQ(cache[1].MEMO, "another long memo of a payment");
    }
}

TEST(HistoryCache, AppendKeepsOrderWhileTheCacheGrowsPastItsRoom) {
    struct TCase {
        const char* Name;
        std::vector<int> Held, Add, Expected;  // batches
    };
    // The cache keeps its held rows first and then adds new rows in answer order, skipping rows it
    // already holds; an empty cache takes repeats as they come.
    const TCase cases[] = {
        {"empty cache takes all, repeats included", {}, {1, 2, 2, 3}, {1, 2, 2, 3}},
        {"held rows are not added again", {1, 2, 3}, {3, 4, 1, 5}, {1, 2, 3, 4, 5}},
        {"nothing new leaves the cache as it is", {1, 2}, {2, 1, 2}, {1, 2}},
        {"many new rows", {7}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
         {7, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
    };
    auto rows = [](const std::vector<int>& batches) {
        std::string body = Header;
        for (int b : batches) body += Line(b, "memo " + std::to_string(b));
        THistory r;
        ReadHistoryRows(body, r);
        return r;
    };
    for (const TCase& c : cases) {
        THistory cache = rows(c.Held);
        // shrink_to_fit makes capacity equal the size, so appending has to grow the cache, and
        // order and texts must survive that growth.
        cache.shrink_to_fit();
        MergeHistoryCache(cache, rows(c.Add), true);
        ASSERT_EQ(cache.size(), c.Expected.size()) << c.Name;
        for (size_t i = 0; i < cache.size(); ++i) {
            EXPECT_EQ(cache[i].BATCH, std::to_string(c.Expected[i])) << c.Name << " " << i;
            EXPECT_EQ(cache[i].MEMO, "memo " + std::to_string(c.Expected[i])) << c.Name;
        }
    }
}

THistory ManyRows(int count) {
    std::string body = Header;
    for (int i = 0; i < count; ++i)
        body += Line(48210000 + i, i % 2 ? "with\ttab" : "plain", i % 5 ? "Spend" : "Fee");
    THistory rows;
    ReadHistoryRows(body, rows);
    return rows;
}

TEST(HistoryExport, PiecesJoinToTheWholeTextAndAStoppedSinkStops) {
    const THistory rows = ManyRows(3000);
    ASSERT_EQ(rows.size(), 3000u);
    const std::string whole = HistoryExportText(rows, 3600);
    std::string joined;
    size_t pieces = 0;
    // The sink returns true to go on; each piece is non-empty and the pieces joined must equal the
    // whole export text.
    ASSERT_TRUE(WriteHistoryExport(rows, 3600, [&](std::string_view p) {
        EXPECT_FALSE(p.empty());
        joined += p;
        ++pieces;
        return true;
    }));
    EXPECT_GT(pieces, 1u);
    EXPECT_EQ(joined, whole);
    // Lines are never cut between pieces.
    size_t calls = 0;
    // The sink stops on its second call, so writing ends after two pieces and returns false, and
    // each piece ends with CRLF, so no line is cut.
    EXPECT_FALSE(WriteHistoryExport(rows, 3600, [&](std::string_view p) {
        EXPECT_EQ(p.substr(p.size() - 2), "\r\n");
        return ++calls < 2;
    }));
    EXPECT_EQ(calls, 2u);
    // An empty history still has its header.
    EXPECT_EQ(HistoryExportText({}, 0).substr(0, 5), "TIME\t");
}

TEST(HistoryExport, FileIsReplacedWholeAndAFailedWriteLeavesNothingBehind) {
    const std::filesystem::path dir = MakeTempDir("export-pieces");
    const std::string file = (dir / "history.csv").string();
    const THistory rows = ManyRows(2000);
    // A 1 MiB file (1048576 bytes of 'z') stands at the target, so the export must replace it
    // whole and leave no tail of the old content.
    ASSERT_TRUE(platform::WriteFileAtomic(file, std::string(1 << 20, 'z')));
    ASSERT_TRUE(ExportHistory(file, rows, 0));
    EXPECT_EQ(*platform::ReadFileBytes(file), HistoryExportText(rows, 0));
    // The target is a folder that holds a file: the rename fails.
    const std::filesystem::path busy = dir / "busy.csv";
    // The target is a non-empty folder, so putting the export in its place fails, ExportHistory
    // returns false and the inner file stays as it was.
    std::filesystem::create_directory(busy);
    ASSERT_TRUE(platform::WriteFileAtomic((busy / "inner").string(), "keep"));
    EXPECT_FALSE(ExportHistory(busy.string(), rows, 0));
    EXPECT_EQ(*platform::ReadFileBytes((busy / "inner").string()), "keep");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // Only the two named entries remain, so the failed export left no temporary file in the
    // folder.
    EXPECT_EQ(names, (std::vector<std::string>{"busy.csv", "history.csv"}));
    std::filesystem::remove_all(dir);
}

}  // namespace
