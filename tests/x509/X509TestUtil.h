#pragma once
// Reading what the openssl command prints, for the certificate tests.
#include <cctype>
#include "tests/StdRegex.h"
#include <string>

namespace x509test {

inline std::string NoLeadingZeros(const std::string& Hex) {
    size_t p = Hex.find_first_not_of('0');
    return p == std::string::npos ? "0" : Hex.substr(p);
}

// The hex digits of an openssl multi-line dump ("00:ab:...") after Label, in
// upper case, leading zero octets kept.
inline std::string DumpHex(const std::string& Text, const std::string& Label) {
    size_t p = Text.find(Label);
    if (p == std::string::npos) return "";
    p = Text.find('\n', p) + 1;
    std::string out;
    static const std::regex octets("^ *([0-9a-fA-F]{2}:)*[0-9a-fA-F]{2}:? *$");
    while (p < Text.size() && Text[p] == ' ') {
        size_t e = Text.find('\n', p);
        std::string line = Text.substr(p, e - p);
        if (!std::regex_match(line, octets)) break;
        for (char c : line)
            if (std::isxdigit(static_cast<unsigned char>(c))) out += static_cast<char>(std::toupper(c));
        p = e + 1;
    }
    return out;
}

}  // namespace x509test
