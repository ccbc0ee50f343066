#pragma once
// Number text without the user's locale: the format-float patterns of the
// program ("0.00", "0.0000", "#,##0.00", ...) and the general 15-digit form.
// Both round half away from zero on the value's 18-digit decimal form.
#include <string>

#include "platform/Locale.h"

namespace app {

// Pattern characters: '0' a digit always shown, '#' a digit shown when
// significant, the first '.' the decimal point, ',' thousands grouping,
// "E+"/"E-" (or "e+"/"e-") followed by '0's an exponent, text in '"' or '\''
// quotes and every other character literal. Up to three sections separated
// by ';' apply to positive, negative and zero values; the negative section
// shows no minus sign of its own. An empty pattern gives the general form.
std::string FormatFloat(const std::string& format, long double value,
                        const platform::TFormatSettings& settings);

// General form with up to `precision` significant digits: fixed notation
// unless the value is below 1E-4 or needs more integer digits than the
// precision ("1E-6", "1.5E20"); no trailing zeros; "NAN", "INF", "-INF".
std::string FloatToStrGeneral(long double value, const platform::TFormatSettings& settings,
                              int precision = 15);

}  // namespace app
