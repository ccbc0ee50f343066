#pragma once
// The program's 8-bit character set (Windows-1252), one character at a time.
// Every byte maps to one UTF-16 unit; the five bytes Windows-1252 leaves
// undefined map to the C1 controls of the same value, so nothing is lost.
#include <cstdint>

namespace platform {

namespace detail {
// Windows-1252 bytes 0x80-0x9F; the undefined ones keep their own value.
inline constexpr char16_t High1252[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                          0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
}  // namespace detail

// The UTF-16 unit of a Windows-1252 byte.
inline char16_t AnsiCharToUnicode(unsigned char c) noexcept {
    return (c >= 0x80 && c <= 0x9F) ? detail::High1252[c - 0x80] : char16_t(c);
}

// The Windows-1252 byte of a UTF-16 unit; false when there is none.
inline bool UnicodeToAnsiChar(char16_t u, char& b) noexcept {
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
        b = static_cast<char>(u);
        return true;
    }
    for (int k = 0; k < 32; ++k)
        if (detail::High1252[k] == u) {
            b = static_cast<char>(0x80 + k);
            return true;
        }
    return false;
}

}  // namespace platform
