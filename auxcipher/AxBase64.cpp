/*
 * Converts between bytes and standard Base64 text. Encoding goes to the platform's table encoder.
 * Decoding checks each four-character group locally and collects the bytes in a TSecureBytes
 * buffer, which is appended to out only after every group has passed.
 */
#include "auxcipher/AxBase64.h"

#include <cstdint>

#include "auxcipher/AxErrors.h"
#include "platform/Base64.h"
#include "platform/SecureBytes.h"

namespace auxcipher {

namespace {

// Gives the six-bit value of an alphabet character; '=' and every other character give -1, and the
// decoder accepts -1 only in a padding position.
int Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

[[noreturn]] void Invalid() { throw EAxError("Invalid Base64 Character"); }

}  // namespace

void Base64EncodeStream(std::string_view in, std::string& out) {
    platform::Base64EncodeWithTable(in, platform::kBase64Table, out);
}

void Base64DecodeStream(std::string_view in, std::string& out) {
    if (in.size() % 4 != 0) Invalid();
    platform::TSecureBytes bytes;
    bytes.reserve(in.size() / 4 * 3);
    for (size_t i = 0; i < in.size(); i += 4) {
        const bool last = i + 4 == in.size();
        const int a = Value(in[i]), b = Value(in[i + 1]);
        int c = Value(in[i + 2]), d = Value(in[i + 3]);
        const bool padC = in[i + 2] == '=', padD = in[i + 3] == '=';
        if (a < 0 || b < 0 || (c < 0 && !padC) || (d < 0 && !padD)) Invalid();
        // Padding may appear only in the final group, as xyz= or xy==; a lone '=' in the third
        // place is rejected.
        if ((padC || padD) && !last) Invalid();
        if (padC && !padD) Invalid();
        if (padC) c = 0;
        if (padD) d = 0;
        // Example: "TQ==" gives a=19 and b=16, so v=0x4D0000 and only the byte 0x4D is kept.
        const uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
        bytes.push_back(char(v >> 16));
        if (!padC) bytes.push_back(char((v >> 8) & 0xFF));
        if (!padD) bytes.push_back(char(v & 0xFF));
    }
    out.append(bytes.data(), bytes.size());
}

}  // namespace auxcipher
