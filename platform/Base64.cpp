/*
 * Encodes bytes as Base64 through a caller-given table and appends the text to Out; the explicit
 * instantiations serve std::string and TSecureBytes. Each 3 input bytes become four 6-bit indices,
 * and index 64 stands for padding.
 */
#include "platform/Base64.h"

#include <cstdint>

#include "platform/SecureBytes.h"

namespace platform {

template <class TOut>
void Base64EncodeWithTable(std::string_view In, std::string_view Table, TOut& Out) {
    Out.reserve(Out.size() + (In.size() + 2) / 3 * 4);
    auto put = [&](uint32_t index) {
        if (index < Table.size()) Out.push_back(Table[index]);
    };
    const auto* p = reinterpret_cast<const uint8_t*>(In.data());
    const size_t n = In.size();
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        put(v >> 18);
        put((v >> 12) & 63);
        put((v >> 6) & 63);
        put(v & 63);
    }
    if (n - i == 1) {
        const uint32_t v = uint32_t(p[i]) << 16;
        put(v >> 18);
        put((v >> 12) & 63);
        // put drops indices past the table's end, so a 64-character table gives output without
        // padding. One byte 0x4D gives the indices 19, 16, 64, 64.
        put(64);
        put(64);
    } else if (n - i == 2) {
        const uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8;
        put(v >> 18);
        put((v >> 12) & 63);
        put((v >> 6) & 63);
        put(64);
    }
}

template void Base64EncodeWithTable(std::string_view, std::string_view, std::string&);
template void Base64EncodeWithTable(std::string_view, std::string_view, TSecureBytes&);

}  // namespace platform
