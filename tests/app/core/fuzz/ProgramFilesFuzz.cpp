// Fuzz target of the readers of the program's own files, which a user or
// another program may have damaged: the settings file with every value the
// program reads from it, the accounts file with its remembered pass phrases
// decrypted, a profile with its values decrypted, and a language's lang.ini
// and countries.lst. The first byte picks the file; the rest is its content,
// written to a file of a folder of the target's own and read as the program
// reads it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/core/BalanceRates.h"
#include "app/core/Functions.h"
#include "app/core/LangFunctions.h"
#include "app/core/ProtectionFunctions.h"
#include "app/core/Registration.h"
#include "app/core/StringList.h"
#include "app/core/Variables.h"
#include "platform/Startup.h"

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

std::string Folder;

struct TStartup {
    platform::TStartupList List;
    TStartup() {
        char dir[] = "/tmp/maravel-files-fuzz-XXXXXX";
        if (::mkdtemp(dir)) Folder = std::string(dir) + "/";
        ::setenv("XDG_CONFIG_HOME", dir, 1);  // never the user's own files
        app::RegisterStartup(List);
        List.Initialize();
        app::AppDir = Folder;
        ::mkdir((Folder + "lang").c_str(), 0700);
        ::mkdir((Folder + "lang/fz").c_str(), 0700);
    }
    ~TStartup() {
        List.Finalize();
        std::error_code ec;
        if (!Folder.empty()) std::filesystem::remove_all(Folder, ec);
    }
};

void WriteFile(const std::string& path, std::string_view text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The file read into list as the program reads it; false when it is refused.
bool Load(app::TStringList& list, const std::string& path) {
    try {
        list.LoadFromFile(path);
        return true;
    } catch (const platform::Exception&) {
        Check(list.Empty(), "a refused file leaves lines behind");
        return false;
    }
}

void ReadSettings(const std::string& path) {
    app::Settings.Clear();
    if (!Load(app::Settings, path)) return;
    const app::TOptionValues o = app::ReadOptionValues(app::Settings);
    Check(o.CurrencyIndex >= 0 && o.CurrencyIndex < 23, "currency index");
    (void)app::ReadHistoryOptionValues(app::Settings);
    (void)app::ReadProxySettings(app::Settings);
    (void)app::SettingVerifyCertificate(app::Settings);
    const int currency = app::SelectedCurrencyIndex(app::Settings, 0);
    Check(currency >= 0 && currency < static_cast<int>(app::Currencies.size()), "selected currency");
    (void)app::SelectedCurrencyCode(app::Settings);
    for (const std::string& key : app::SettingKeys) {
        (void)app::SettingBool(app::Settings, key);
        (void)app::SettingInt(app::Settings, key);
        (void)app::SettingHexTime(app::Settings, key);
    }
    for (int32_t i = 0; i < 4; ++i) (void)app::MetalRow(app::Settings, i);
    // Written back, the values read are read again as the options showed
    // them (a missing period is shown, and so written, as its default).
    app::TStringList copy = app::Settings;
    app::WriteOptionValues(copy, o);
    const app::TOptionValues again = app::ReadOptionValues(copy);
    Check(again.CurrencyIndex == o.CurrencyIndex && again.Language == o.Language &&
              again.NotifyPeriodShown() == o.NotifyPeriodShown() && again.TimeZone == o.TimeZone,
          "options written and read again");
}

void ReadAccounts(const std::string& path) {
    app::Accounts = app::TStringList(';');
    if (!Load(app::Accounts, path)) return;
    for (const std::string& number : app::AccountNumbers()) {
        Check(app::AccountIndex(number) >= 0, "a listed account not found");
        const std::string value = app::StoredPassPhraseValue(number);
        const bool stored = app::HasStoredPassPhrase(number);
        Check(!stored || !value.empty(), "a pass phrase from nothing");
        try {
            (void)app::DecryptPassPhrase(value);
        } catch (const platform::Exception&) {
            Check(!stored, "a stored pass phrase that does not decrypt");
        }
    }
}

void ReadProfile(const std::string& path, std::string_view text) {
    try {
        (void)app::LoadProfile(path);
    } catch (const platform::Exception&) {
    }
    try {
        (void)app::ParseProfileText(std::string(text));
    } catch (const platform::Exception&) {
    }
}

void ReadLanguage() {
    (void)app::LoadLanguageFiles("fz");
    for (const app::TLangKey& k : app::LangKeys) {
        (void)app::LangText(k.Key, k.Default);
        (void)app::LangCaption(k.Key);
    }
    for (int i = 0; i < app::Countries.Count(); ++i) {
        (void)app::Countries.Names(i);
        (void)app::Countries.ValueFromIndex(i);
    }
}

}  // namespace

// Bytes the files give meaning to, for the replay driver to insert.
std::string_view FuzzDriverSpecialBytes() { return "=;\r\n\t01+/"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TStartup started;
    if (size < 1 || Folder.empty()) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 5) {
        case 0:
            WriteFile(Folder + "maravel.ini", text);
            ReadSettings(Folder + "maravel.ini");
            break;
        case 1:
            WriteFile(Folder + "maravel.acc", text);
            ReadAccounts(Folder + "maravel.acc");
            break;
        case 2:
            WriteFile(Folder + "profile.qvf", text);
            ReadProfile(Folder + "profile.qvf", text);
            break;
        case 3:  // lang.ini, with the countries beside the program
            WriteFile(Folder + "lang/fz/lang.ini", text);
            ::unlink((Folder + "lang/fz/countries.lst").c_str());
            WriteFile(Folder + "countries.lst", "US=United States\r\n");
            ReadLanguage();
            break;
        default:  // countries.lst of the language, with no lang.ini
            ::unlink((Folder + "lang/fz/lang.ini").c_str());
            WriteFile(Folder + "lang/fz/countries.lst", text);
            ReadLanguage();
            break;
    }
    return 0;
}
