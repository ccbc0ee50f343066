// Fuzz target of the Base64 and PEM readers: any text unarmours and decodes
// without fault, never yields more bytes than it holds, and what it decodes
// encodes back to itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "crypto/CxBase64.h"

std::string_view FuzzDriverSpecialBytes() { return "-=\r\n\t :,ABCZabcz0189+/"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string text(reinterpret_cast<const char*>(Data), Size);
    std::string header, footer, body;
    crypto::Base64Unarmour(header, footer, text, body);
    if (body.size() > text.size() || header.size() > text.size() || footer.size() > text.size()) std::abort();
    const std::string plain = crypto::Base64Decode(text);
    if (plain.size() > text.size() / 4 * 3 + 2) std::abort();
    if (crypto::Base64Decode(crypto::Base64Encode(plain)) != plain) std::abort();
    return 0;
}
