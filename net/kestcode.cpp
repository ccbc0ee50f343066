/*
 * Base64 and MD5 helpers for the HTTP client. Each Base64 function fills a fresh output through
 * platform::Base64EncodeWithTable. The MD5 functions hand their context straight to crypto's
 * digest, so Md5Init, Md5Update and Md5Final must run in that order on one context.
 */
#include "net/kestcode.h"

#include "platform/Base64.h"

namespace net {

std::string Base64EncodeWithTable(const std::string& Text, const std::string& Table) {
    std::string out;
    platform::Base64EncodeWithTable(Text, Table, out);
    return out;
}

std::string Base64EncodeText(const std::string& Text) {
    std::string out;
    platform::Base64EncodeWithTable(Text, platform::kBase64Table, out);
    return out;
}

// User, a colon and Password are joined and encoded in wiping memory only, so no plain string ever
// holds the pair; for example "a" and "b" become "a:b".
platform::TSecureBytes BasicCredentials(std::string_view User, std::string_view Password) {
    platform::TSecureBytes plain;
    plain.reserve(User.size() + 1 + Password.size());
    plain += User;
    plain += ":";
    plain += Password;
    platform::TSecureBytes out;
    platform::Base64EncodeWithTable(plain.view(), platform::kBase64Table, out);
    return out;
}

// The digest itself is crypto's; these keep this unit's own signatures.

void Md5Transform(uint32_t State[4], const uint8_t Block[64]) { crypto::Md5Compress(State, Block, 1); }

void Md5Init(TMd5Context& Context) { crypto::Md5Start(Context); }

void Md5Update(TMd5Context& Context, const void* Data, size_t Length) { crypto::Md5Add(Context, Data, Length); }

std::string Md5Final(TMd5Context& Context) {
    // Md5Finish overwrites these 16 zero bytes with the raw digest.
    std::string out(16, '\0');
    crypto::Md5Finish(Context, reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

// A fresh context on each call, so the digest depends on Text alone.
std::string Md5OfText(const std::string& Text) {
    TMd5Context c;
    Md5Init(c);
    Md5Update(c, Text.data(), Text.size());
    return Md5Final(c);
}

}  // namespace net
