#pragma once
// Conversion between the program's 8-bit texts (Windows-1252) and Qt's
// Unicode strings. Only the widgets see Unicode; everything the program
// sends or stores stays 8-bit.
#include <QString>
#include <string>
#include <string_view>

#include "platform/SecureBytes.h"

namespace app {

// Every byte maps to one character (the five bytes Windows-1252 leaves
// undefined map to the C1 controls of the same value, so nothing is lost).
QString FromAnsi(std::string_view text);
// Characters outside Windows-1252 become '?'.
std::string ToAnsi(const QString& text);
// ToAnsi into a wiping byte string, for a pass phrase taken from a field.
platform::TSecureBytes ToAnsiSecret(const QString& text);
// True when every character of text has a Windows-1252 byte, so ToAnsi
// changes none of them into '?'.
bool IsAnsiText(const QString& text);

}  // namespace app
