#pragma once
// Base64 text of byte streams: the standard alphabet with "=" padding and no
// line breaks.
#include <string>
#include <string_view>

namespace auxcipher {

// Appends the text of `in` to `out`, 60 characters per 45 input bytes.
void Base64EncodeStream(std::string_view in, std::string& out);
// Appends the bytes of the text `in` to `out`. Raises EAxError("Invalid
// Base64 Character") for any character outside the alphabet (line breaks
// included), for a length that is not a multiple of 4, and for "=" anywhere
// but as the padding of the last group; `out` is unchanged then.
void Base64DecodeStream(std::string_view in, std::string& out);

}  // namespace auxcipher
