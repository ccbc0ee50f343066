#include "net/kestcode.h"

#include <cstring>


namespace net {

std::string Base64EncodeWithTable(const std::string& Text, const std::string& Table) {
    std::string out;
    out.reserve((Text.size() + 2) / 3 * 4);
    auto put = [&](uint32_t index) {
        if (index < Table.size()) out.push_back(Table[index]);
    };
    const auto* p = reinterpret_cast<const uint8_t*>(Text.data());
    size_t n = Text.size(), i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
        put(v >> 18);
        put((v >> 12) & 63);
        put((v >> 6) & 63);
        put(v & 63);
    }
    if (n - i == 1) {
        uint32_t v = uint32_t(p[i]) << 16;
        put(v >> 18);
        put((v >> 12) & 63);
        put(64);
        put(64);
    } else if (n - i == 2) {
        uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8);
        put(v >> 18);
        put((v >> 12) & 63);
        put((v >> 6) & 63);
        put(64);
    }
    return out;
}

std::string Base64EncodeText(const std::string& Text) {
    return Base64EncodeWithTable(Text, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=");
}

// The digest itself is crypto's; these keep this unit's own signatures.

void Md5Transform(uint32_t State[4], const uint8_t Block[64]) { crypto::Md5Compress(State, Block, 1); }

void Md5Init(TMd5Context& Context) { crypto::Md5Start(Context); }

void Md5Update(TMd5Context& Context, const void* Data, size_t Length) { crypto::Md5Add(Context, Data, Length); }

std::string Md5Final(TMd5Context& Context) {
    std::string out(16, '\0');
    crypto::Md5Finish(Context, reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

std::string Md5OfText(const std::string& Text) {
    TMd5Context c;
    Md5Init(c);
    Md5Update(c, Text.data(), Text.size());
    return Md5Final(c);
}

}  // namespace net
