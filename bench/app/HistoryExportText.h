#pragma once
// The history benchmarks' input: a service export of 100,000 rows (eight
// types, four metals, 500 counterparties, five currencies), and the plain
// pass they are measured against: the text split into lines and fields with
// the program's general splitters.
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/core/CommonFunctions.h"

inline const std::string& ExportText() {
    static const std::string text = [] {
        const char* const types[] = {"Spend", "Receive", "Fee", "InExchange", "OutExchange",
                                     "Bailment", "Redemption", "Incentive"};
        const char* const metals[] = {"Gold", "Silver", "Platinum", "Palladium"};
        const char* const currencies[] = {"USD", "EUR", "OZ", "GR", "GBP"};
        const char* const memos[] = {"", "Invoice 17, thanks", "Storage fee",
                                     "Sold \"\"Silver\"\" for cash", "Lunch"};
        std::string t =
            "TIME,TRANS_TYPE,BATCH,E_METAL,WEIGHT,TO_FROM_NUMBER,TO_FROM_NAME,ENTERED_AMOUNT,"
            "ENTERED_CURRENCY,RATE,MEMO,PAYEE_NAME,PAYEE_ADDRESS,REDEMPTION_INFO,"
            "MERCHANT_REF_NUMBER\r\n";
        uint32_t x = 12345;
        auto next = [&] { return x = x * 1103515245u + 12345u, (x >> 8); };
        for (int i = 0; i < 100000; ++i) {
            const int day = 1 + i / 4000, month = 1 + day / 28 % 12;
            char line[512];
            const uint32_t who = next() % 500;
            const char* memo = memos[next() % 5];
            std::snprintf(line, sizeof line,
                          "%d/%d/2025 %02d:%02d,%s,%d,%s,%u.%06u,%u,Trader %u,%u.%02u,%s,%u.00,"
                          "%s%s%s,,,,%s\r\n",
                          month, day % 28 + 1, i / 60 % 24, i % 60, types[next() % 8],
                          48210001 + i, metals[next() % 4], next() % 100, next() % 1000000,
                          1000000 + who, who, next() % 5000, next() % 100,
                          currencies[next() % 5], 2000 + next() % 700, *memo ? "\"" : "", memo,
                          *memo ? "\"" : "", next() % 3 ? "" : "REF-1");
            t += line;
        }
        return t;
    }();
    return text;
}

// The plain pass: the number of fields found.
inline size_t PlainSplit(const std::string& text) {
    size_t fields = 0;
    for (const std::string& line : app::SplitString("\r\n", text)) fields += app::SplitCsvLine(line).size();
    return fields;
}
