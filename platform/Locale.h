#pragma once
// The number-format record. The program reads and writes numbers without the
// user's locale: the decimal separator is always '.'.
namespace platform {

struct TFormatSettings {
    char DecimalSeparator = '.';
    char ThousandSeparator = ',';
    char DateSeparator = '/';
    char TimeSeparator = ':';
};

inline TFormatSettings InvariantFormatSettings() { return TFormatSettings{}; }

}  // namespace platform
