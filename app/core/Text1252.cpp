#include "app/core/Text1252.h"

namespace app {

namespace {
// Windows-1252 bytes 0x80-0x9F; the undefined ones keep their own value.
const char16_t High1252[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                               0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                               0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                               0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
}  // namespace

QString FromAnsi(std::string_view text) {
    QString out;
    out.resize(static_cast<qsizetype>(text.size()));
    QChar* d = out.data();
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        d[i] = (c >= 0x80 && c <= 0x9F) ? QChar(High1252[c - 0x80]) : QChar(c);
    }
    return out;
}

namespace {
// The Windows-1252 byte of a UTF-16 unit; false when there is none.
bool AnsiByte(char16_t u, char& b) {
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
        b = static_cast<char>(u);
        return true;
    }
    for (int k = 0; k < 32; ++k)
        if (High1252[k] == u) {
            b = static_cast<char>(0x80 + k);
            return true;
        }
    return false;
}
}  // namespace

bool IsAnsiText(const QString& text) {
    char b;
    for (QChar ch : text)
        if (!AnsiByte(ch.unicode(), b)) return false;
    return true;
}

namespace {
template <class TOut>
void AppendAnsi(TOut& out, const QString& text) {
    out.reserve(static_cast<size_t>(text.size()));
    for (QChar ch : text) {
        if (ch.isLowSurrogate()) continue;  // its high half already gave the '?'
        char b;
        out.push_back(AnsiByte(ch.unicode(), b) ? b : '?');
    }
}
}  // namespace

platform::TSecureBytes ToAnsiSecret(const QString& text) {
    platform::TSecureBytes out;
    AppendAnsi(out, text);
    return out;
}

std::string ToAnsi(const QString& text) {
    std::string out;
    AppendAnsi(out, text);
    return out;
}

}  // namespace app
