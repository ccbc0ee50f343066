/*
 * Converts between Windows-1252 byte strings and QString one character at a time, using the
 * platform's per-character tables. FromAnsi maps each byte to exactly one QChar. ToAnsi and
 * ToAnsiSecret share AppendAnsi and differ only in the output container, so a secret is built
 * straight into wiping memory.
 */
#include "app/core/Text1252.h"

#include "platform/Ansi1252.h"

namespace app {

QString FromAnsi(std::string_view text) {
    QString out;
    // One byte gives one UTF-16 unit, so the result is sized up front and filled in place.
    out.resize(static_cast<qsizetype>(text.size()));
    QChar* d = out.data();
    for (size_t i = 0; i < text.size(); ++i)
        d[i] = QChar(platform::AnsiCharToUnicode(static_cast<unsigned char>(text[i])));
    return out;
}

namespace {
bool AnsiByte(char16_t u, char& b) { return platform::UnicodeToAnsiChar(u, b); }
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
