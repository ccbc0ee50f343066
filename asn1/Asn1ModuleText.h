#pragma once
// Text helpers shared by the module compiler and the module-text writer.
#include <string>
#include <string_view>
#include <vector>

namespace asn1::mtext {

std::string Trim(std::string_view s);
std::string Lower(std::string_view s);
// Position of what in s at or after from, letter case ignored; npos when absent.
size_t FindNoCase(std::string_view s, std::string_view what, size_t from);
bool StartsNoCase(std::string_view s, std::string_view prefix);
bool EqualsNoCase(std::string_view a, std::string_view b);
// Lines split at CR LF, LF or CR.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace asn1::mtext
