#pragma once
// Small routines shared by the request builders, the answer parsers and the
// windows: numbers in the service's "." form, query-string encoding, the
// service's times, splitting and joining, the comma-separated line splitter
// of the history export, and the routine through which every answer is read.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/VarTypes.h"
#include "platform/Exceptions.h"

#include "platform/SecureBytes.h"

namespace app {

// A text that is not a number, or an impossible date or time.
class EConvertError : public platform::Exception {
public:
    using platform::Exception::Exception;
};

// Text to number with "." as the decimal separator, whatever the locale:
// optional blanks, sign, digits with at most one ".", optional exponent,
// optional blanks. Anything else (and overflow) gives 0; never throws.
long double StrToFloatDot(std::string_view text);
// General form (up to 15 significant digits) with "." as the separator.
std::string FloatToStrDot(long double value);

// Query-value encoding: letters, digits, "-", "." and "_" stay; a blank is
// "+" with plusForSpace, else "%20"; every other byte is "%XX" (upper case).
std::string UrlEncode(std::string_view text, bool plusForSpace);
// The same, appended to a wiping byte string (a pass phrase on its way into
// a request).
void UrlEncodeTo(platform::TSecureBytes& out, std::string_view text, bool plusForSpace);

// Unix seconds of a calendar time given as decimal texts, with no time-zone
// shift. AmPm "AM"/"PM" is the 12-hour clock (12 AM is midnight, 12 PM is
// noon); any other AmPm leaves the hour as written. Throws EConvertError on a
// text that is not a decimal integer or an impossible date or time.
int64_t EncodeServiceTime(const std::string& month, const std::string& day, const std::string& year,
                          const std::string& hour, const std::string& minute,
                          const std::string& second, const std::string& ampm);

// Pattern of the rates answer (11 groups) and of a history time (5 groups).
std::string RatesPattern();
std::string HistoryTimePattern();

// The pieces between occurrences of delimiter; at least one piece; an empty
// delimiter gives the text as the only piece.
TStringArray SplitString(std::string_view delimiter, std::string_view text);
std::string JoinStrings(std::string_view delimiter, const TStringArray& parts);
// Every occurrence of oldText, left to right without overlap, replaced.
std::string ReplaceAll(std::string_view oldText, std::string_view newText, std::string_view text);
int CountChar(char c, std::string_view text);
// Removes enclosing q's (when longer than one character and both ends are q),
// then turns every qq into q.
std::string Unquote(char q, std::string_view text);
// Fields of one comma-separated line; a field may be quoted with '"' and
// contain commas and doubled quotes. A field still open at the end of the
// line is dropped.
TStringArray SplitCsvLine(std::string_view line);

// Every match of pattern in text, each as the texts of groups 1..GroupCount
// (a group that did not take part is empty; trailing groups that did not
// take part are not in the array). Throws platform::Exception when the
// pattern does not compile.
std::vector<TStringArray> RegexMatchAll(const std::string& text, const std::string& pattern);

// Keyboard filters of number edits: the key, or 0 to swallow it.
char FilterAccountKey(char key);
char FilterAmountKey(char key);

// Plays a sound file asynchronously when it exists; else nothing. The
// player is installed by the GUI (SetSoundPlayer); without one nothing plays.
void PlaySoundFile(const std::string& fileName);
void SetSoundPlayer(std::function<void(const std::string& fileName)> player);

}  // namespace app
