// Fuzz target of the readers of the service's pages: the balance page with
// the account line, the rates lines (plain and the calculator's), the spend
// confirmation, the payee and account-check pages, the captcha link and the
// captcha picture, the registration answer, and the visible page text that a
// failure shows. The first byte picks the reader (and a currency index where
// one is needed); the rest is the page.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/core/BalanceRates.h"
#include "app/core/Registration.h"
#include "app/core/SpendRequests.h"
#include "app/core/Variables.h"
#include "imaging/GifPicture.h"
#include "platform/Exceptions.h"
#include "platform/Startup.h"

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

struct TStartup {
    platform::TStartupList List;
    std::string Folder;
    TStartup() {
        // The program's own files are not this target's: a folder of its own.
        char dir[] = "/tmp/maravel-pages-fuzz-XXXXXX";
        if (::mkdtemp(dir)) {
            Folder = dir;
            ::setenv("XDG_CONFIG_HOME", dir, 1);
        }
        app::RegisterStartup(List);
        List.Initialize();
    }
    ~TStartup() {
        List.Finalize();
        std::error_code ec;
        if (!Folder.empty()) std::filesystem::remove_all(Folder, ec);
    }
};

bool Finite(long double v) { return std::isfinite(static_cast<double>(v)); }

void ReadPage(uint8_t pick, int32_t index, const std::string& body);

}  // namespace

// Bytes the pages give meaning to, for the replay driver to insert.
std::string_view FuzzDriverSpecialBytes() { return "<>\"=&;,.: \r\n()0159APM/"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TStartup started;
    if (size < 1) return 0;
    const uint8_t pick = data[0];
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    const int32_t index = static_cast<int32_t>(pick >> 3) - 2;  // -2 .. 29: out of range both ways

    // A reader may refuse a page by raising the program's own error (a rates
    // line with a date that is no date): the result dispatcher catches it
    // and counts the request as failed. Anything else escaping is a fault.
    try {
        ReadPage(pick, index, body);
    } catch (const platform::Exception&) {
    }
    return 0;
}

namespace {
void ReadPage(uint8_t pick, int32_t index, const std::string& body) {
    switch (pick & 7) {
        case 0: {  // balance page, account line
            app::CurrentAccount = app::TAccount{};
            const bool ok = app::ParseBalance(body);
            for (const app::TMetal& m : app::Metals) Check(Finite(m.Ounces) && Finite(m.Grams), "balance");
            if (!ok) Check(app::CurrentAccount.Number.find_first_not_of("0123456789") == std::string::npos, "number");
            for (int32_t i = 0; i < 4; ++i) (void)app::MetalRow(app::Settings, i);
            (void)app::TotalValueText();
            break;
        }
        case 1:
        case 2: {  // rates, plain or the calculator's
            const bool ok = (pick & 7) == 1 ? app::ParseRates(body, index) : app::ParseCalculatorRates(body, index);
            if (ok) {
                Check(index >= 0 && index < static_cast<int32_t>(app::Currencies.size()), "rates of no currency");
                for (long double p : app::Currencies[static_cast<size_t>(index)].Price) Check(Finite(p), "rate");
            }
            break;
        }
        case 3: {  // spend confirmation
            app::TSpendResult r;
            std::string fault;
            const bool ok = app::ParseSpendResult(body, r, &fault);
            Check(!ok || fault.empty(), "a fault with success");
            if (ok) (void)app::SpendResultLines(r);
            break;
        }
        case 4: {  // payee page and account check
            app::TRecipient r{"old", "old", "old"}, l;
            (void)app::ParseRecipient(body, r);
            Check(app::ParseLimitCheck(body, l), "limit check failed");
            const std::string line = app::AccountCheckLine(l);
            size_t tabs = 0;
            for (char c : line) tabs += c == '\t';
            Check(tabs >= 2, "check line fields");
            (void)app::RecipientText("1234567", r);
            break;
        }
        case 5: {  // captcha link and picture
            std::string link = "old", number = "old";
            if (app::ParseCaptchaLink(body, link, number)) Check(!link.empty() && !number.empty(), "empty link");
            imaging::TGifPicture picture;
            std::string message;
            if (!app::LoadCaptchaImage(body, picture, message)) Check(!message.empty(), "refusal without reason");
            break;
        }
        case 6: {  // registration answer
            std::string headline, msg, answer;
            (void)app::ParseRegistrationHeadline(body, headline);
            (void)app::ParseRegistrationMessage(body, msg);
            app::TThreadParams p;
            p.Results.assign(1, app::TUrlData{"", body, (pick & 8) != 0});
            if (!app::ParseRegistrationAnswer(p, body, answer)) Check(!answer.empty(), "no text for a failure");
            break;
        }
        default: {  // the visible text of any page
            const size_t max = static_cast<size_t>(pick >> 3) * 8;
            const std::string text = app::PageText(body, max);
            Check(text.size() <= max + 3, "page text longer than asked");
            Check(text.find('<') == std::string::npos || body.find("&lt;") != std::string::npos, "a tag kept");
            app::TThreadParams p;
            p.Results.assign(1, app::TUrlData{"", body, true});
            (void)app::BalanceFailureText(p, body);
            break;
        }
    }
}
}  // namespace
