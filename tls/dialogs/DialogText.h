#pragma once
// The security library's texts are 8-bit (Windows-1252); the dialogs turn
// them into Qt's Unicode and back.
#include <QString>
#include <string>

#include "platform/Ansi1252.h"

namespace tls {

inline QString FromAnsiText(const std::string& Text) {
    QString out;
    out.reserve(static_cast<qsizetype>(Text.size()));
    for (char c : Text) out += QChar(platform::AnsiCharToUnicode(static_cast<unsigned char>(c)));
    return out;
}

// Characters outside Windows-1252 become '?'.
inline std::string ToAnsiText(const QString& Text) {
    std::string out;
    out.reserve(static_cast<size_t>(Text.size()));
    for (QChar ch : Text) {
        if (ch.isLowSurrogate()) continue;  // its high half gave the '?'
        char b;
        out.push_back(platform::UnicodeToAnsiChar(ch.unicode(), b) ? b : '?');
    }
    return out;
}

}  // namespace tls
