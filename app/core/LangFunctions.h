#pragma once
// Language texts: the table of every text key with its built-in English
// default, loading a language folder ("lang/<name>/lang.ini" and
// "countries.lst" beside the program), the display names it replaces, and
// re-labelling every window that has registered for it.
#include <QLocale>
#include <array>
#include <functional>
#include <string>

#include "app/core/StringList.h"

namespace app {

struct TLangKey {
    const char* Key;
    const char* Default;
    bool Colon;  // a field caption: shown with ":" after the text
};
// Every key a window or a log line uses, with its English text. The three
// list keys "CurrencyItems", "Metals" and "SortColumns" hold TAB-separated
// items.
extern const std::array<TLangKey, 266> LangKeys;

// The English text of a key ("" for a key that is not in the table).
std::string LangDefault(const std::string& key);
// LangText(key, its English text), with ":" appended for field captions.
std::string LangCaption(const std::string& key);

// The folder of a language (AppDir + "lang/" + name + "/"); "" when the name
// is empty or is not a plain folder name.
std::string LanguageFolder(const std::string& language);

// Loads a language: its lang.ini into Lang (emptied when the file is missing
// or unreadable, so every key takes its English text), its countries.lst,
// or else the one beside the program, into Countries (kept when neither
// exists), and the display names of the currency and metal tables and of
// the history sort columns from the list keys whose item counts fit. An
// empty name is the built-in English. Sets LangFileName and
// CountriesFileName. Returns true when a lang.ini was read.
bool LoadLanguageFiles(const std::string& language);

// The locale of a language folder named in English ("German"); the C
// locale for an empty or unknown name.
QLocale LanguageLocale(const std::string& language);
// The toolkit's own texts (the standard buttons of message boxes and
// dialogs) in the language of that folder, from the toolkit's installed
// translations; English when it has none. Needs the application object.
void LoadQtTranslation(const std::string& language);

// LoadLanguageFiles of the setting "Language", its toolkit texts, then
// ApplyLanguage.
void LoadLanguage();

// Windows register what writes their texts, in creation order; a second
// registration under the same name replaces the first in its place.
void AddLanguageWindow(const std::string& name, std::function<void()> apply);
void RemoveLanguageWindow(const std::string& name);
// Writes the texts of the current language into every registered window.
void ApplyLanguage();

}  // namespace app
