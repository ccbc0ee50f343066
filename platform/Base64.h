#pragma once
// Base64 encoding with a caller's table.
#include <string>
#include <string_view>

namespace platform {

// The standard table with "=" as its padding character (index 64).
inline constexpr std::string_view kBase64Table =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

// Appends the Base64 text of In to Out, using Table for the 64 digits and its
// index 64 for padding; an index beyond the table's length produces no
// character (so a 64-character table gives text without padding).
// Out is a std::string or a platform::TSecureBytes (for credentials).
template <class TOut>
void Base64EncodeWithTable(std::string_view In, std::string_view Table, TOut& Out);

}  // namespace platform
