// Fuzz target of the mass-payment list reader: any bytes are read without a
// failure; the rows written again are one line of ten fields each, and read
// back they are the same rows.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/core/MassPayment.h"

namespace {
void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}
}  // namespace

// Bytes the list format gives meaning to, for the replay driver to insert.
std::string_view FuzzDriverSpecialBytes() { return "\t\r\n012"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    app::TMassList rows;
    try {
        app::ReadMassList(text, rows);
    } catch (const app::EMassListError&) {
        Check(size > app::MaxMassListRows, "refused a short text");
        return 0;
    }
    Check(rows.size() <= size, "more rows than bytes");
    for (const app::TMassRow& r : rows) Check(r.State >= 0 && r.State <= 2, "state");

    const platform::TSecureBytes written = app::WriteMassList(rows);
    size_t lines = 0, tabs = 0;
    for (size_t i = 0; i < written.size(); ++i) {
        const char c = written[i];
        if (c == '\t') ++tabs;
        if (c == '\r') {
            Check(i + 1 < written.size() && written[i + 1] == '\n', "line end");
            Check(tabs == 9, "fields of a line");
            tabs = 0;
            ++lines;
            ++i;
        } else {
            Check(c != '\n', "line feed inside a line");
        }
    }
    Check(lines == rows.size() && tabs == 0, "a line per row");

    app::TMassList back;
    app::ReadMassList(written.view(), back);
    Check(back == rows, "round trip");
    for (const app::TMassRow& r : rows) (void)app::MassRowValid(r);
    return 0;
}
