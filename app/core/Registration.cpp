/*
 * Builds the three sign-up requests, parses their answers and passes the results to the window,
 * and reads and writes the encrypted profile file. Step 1 fetches the agreement page and yields
 * the session cookies plus the captcha link and number. Step 2 fetches that picture with those
 * cookies, and step 3 posts the form along with the captcha number. The parsers installed per
 * request kind reach the window only through the callbacks of the shared view, which
 * SetRegistrationView replaces under a mutex. Profile values are encrypted one by one into
 * key=value lines and wiped from memory when dropped.
 */
#include "app/core/Registration.h"

#include <cctype>
#include <cstdio>
#include <mutex>

#include "app/core/BalanceRates.h"
#include "app/core/CommonFunctions.h"
#include "app/core/Constants.h"
#include "app/core/Functions.h"
#include "app/core/HTTPThread.h"
#include "app/core/LangFunctions.h"
#include "app/core/ProtectionFunctions.h"
#include "app/core/StringList.h"
#include "app/core/Variables.h"
#include "imaging/GifPicture.h"
#include "platform/Startup.h"

namespace app {

namespace {

// Guards gView, which the kind parsers read and SetRegistrationView replaces, possibly from
// different threads.
std::mutex gViewMutex;
TRegistrationView gView;

// Returns a copy, so callbacks run after the lock is released and a callback may itself call
// SetRegistrationView without deadlocking.
TRegistrationView View() {
    std::lock_guard<std::mutex> g(gViewMutex);
    return gView;
}

// Every registration request gets its own user agent, because RegistrationUserAgent draws a new
// SID on each call. Each request also starts with no messages.
TThreadParams NewRegistrationRequest(int32_t kind) {
    TThreadParams p = NewServiceRequest(kind);
    p.UserAgent = RegistrationUserAgent();
    p.Messages = {};
    return p;
}

// text with every occurrence of tag removed, letter case ignored.
void RemoveNoCase(std::string& text, std::string_view tag) {
    // Copies character by character and skips a whole tag wherever it matches in any case. For
    // example, removing "<b>" from "A<B>b</b>" keeps 'A', skips "<B>" and keeps "b</b>", giving
    // "Ab</b>".
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text.size() - i >= tag.size() && SameText(std::string_view(text).substr(i, tag.size()), tag)) {
            i += tag.size();
            continue;
        }
        out += text[i++];
    }
    text.swap(out);
}

// The answer text the registration patterns are matched against.
std::string RegistrationAnswerText(const std::string& body) {
    // Tags go first, then line ends and doubled blanks, and only then does "<br>" become CR LF, so
    // the inserted line ends survive the joining pass. For example, "a  \n b<BR>c" becomes "a
    // b\r\nc".
    std::string t = body;
    for (const char* tag : {"<b>", "</b>", "<u>", "</u>", "<i>", "</i>"}) RemoveNoCase(t, tag);
    // Line ends go; runs of blanks become one blank.
    std::string joined;
    joined.reserve(t.size());
    for (char c : t) {
        if (c == '\n' || c == '\r') continue;
        // Only the space character is joined; tabs stay as they are.
        if (c == ' ' && !joined.empty() && joined.back() == ' ') continue;
        joined += c;
    }
    std::string out;
    out.reserve(joined.size());
    for (size_t i = 0; i < joined.size();) {
        // Only the exact four characters "<br>", in any case, become CR LF; a form such as "<br/>"
        // stays as it is.
        if (joined.size() - i >= 4 && SameText(std::string_view(joined).substr(i, 4), "<br>")) {
            out += "\r\n";
            i += 4;
        } else {
            out += joined[i++];
        }
    }
    return out;
}

// Each match lists its capture groups, so matches[0][0] is the first group of the first match. No
// match, or a match without groups, gives false and leaves msg untouched.
bool ParseRegistrationText(const std::string& body, const char* pattern, std::string& msg) {
    const auto matches = RegexMatchAll(RegistrationAnswerText(body), pattern);
    if (matches.empty() || matches[0].empty()) return false;
    msg = matches[0][0];
    return true;
}

}  // namespace

std::string RegistrationUserAgent() {
    char hex[8];
    // "%04X" pads to four digits, so 42 gives "002A"; hex holds those four digits plus the
    // terminator.
    std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(Random(65535)));
    return DefaultThreadParams.UserAgent + " SID: " + hex;
}

TThreadParams RegistrationStep1Request() {
    TThreadParams p = NewRegistrationRequest(KindRegistrationStep1);
    // The referral id goes into the cid parameter of both the step 1 URL and the step 3 URL.
    p.Urls.push_back("https://" + ServiceHost() + "/newacct/nastep2.asp?AGREEMENT=I+AGREE&cid=" +
                     RegistrationReferralId());
    // An empty post body, which the HTTP client sends as a GET.
    p.PostData.emplace_back();
    return p;
}

TThreadParams CaptchaImageRequest(const std::string& cookies, const std::string& link) {
    TThreadParams p = NewRegistrationRequest(KindCaptchaImage);
    p.Cookies = cookies;
    // The body is limited at transfer to the same size that LoadCaptchaImage accepts afterwards.
    p.MaxBodySize = MaxCaptchaBytes;
    p.Urls.push_back("https://" + ServiceHost() + "/newacct/" + link);
    p.PostData.emplace_back();
    return p;
}

platform::TSecureBytes RegistrationFormBody(const TRegistrationForm& f, const std::string& captchaNumber) {
    // A wiping buffer, because the body carries the passwords. The lambda puts "&" before every
    // field except the first, so the body starts with "ModuleID=newacct&Acct_Name=" and the
    // encoded account name.
    platform::TSecureBytes body;
    auto field = [&](const char* name, std::string_view value) {
        if (!body.empty()) body += "&";
        body += name;
        body += "=";
        UrlEncodeTo(body, value, false);
    };
    field("ModuleID", "newacct");
    field("Acct_Name", f.AccountName);
    field("Descr1", f.Description);
    field("Descr2", f.Description2);
    field("User_Name", f.UserName);
    field("User_Descr", f.UserDescription);
    field("Name", f.Name);
    field("Addr1", f.Address);
    field("Addr2", f.City);
    field("Addr3", f.State);
    // Country codes are letters, which encoding leaves as they are.
    field("Addr4Country", f.CountryCode.empty() ? std::string("0") : f.CountryCode);
    field("Addr4", f.Zip);
    field("Email", f.Email);
    field("Phone", f.Phone);
    field("Fax", f.Fax);
    field("Alt_Pass_Phrase", f.AltPass);
    field("Password", f.Pass);
    field("PswdAgain", f.PassAgain);
    field("TuringNumber", f.Turing);
    // The number from the captcha link goes in as alpha, beside the digits the user read, which go
    // in as TuringNumber.
    field("alpha", captchaNumber);
    field("Action", "Open");
    return body;
}

TThreadParams RegistrationRequest(const std::string& cookies, const std::string& captchaNumber,
                                  const TRegistrationForm& form) {
    TThreadParams p = NewRegistrationRequest(KindRegistration);
    p.Cookies = cookies;
    p.Urls.push_back("https://" + ServiceHost() + "/newacct/nastep3.asp?&cid=" + RegistrationReferralId());
    p.PostData.push_back(RegistrationFormBody(form, captchaNumber));
    return p;
}

bool ParseCaptchaLink(const std::string& body, std::string& link, std::string& number) {
    const auto matches = RegexMatchAll(body, "(gen\\.asp\\?x\\=([0-9]+)\\&y\\=[0-9A-F]+)");
    // The pattern's two groups are the whole link and its x number, so exactly one match carrying
    // both groups is required. For example, "gen.asp?x=123&y=AB" gives that text as link and "123"
    // as number.
    if (matches.size() != 1 || matches[0].size() != 2) return false;
    link = matches[0][0];
    number = matches[0][1];
    return true;
}

bool LoadCaptchaImage(const std::string& body, imaging::TGifPicture& picture, std::string& message) {
    picture.Clear();
    message.clear();
    const std::string unreadable = LangText("NewCaptchaUnreadable", "The picture could not be shown");
    // Size is checked before decoding, so an oversized body is never handed to the GIF reader.
    if (static_cast<int64_t>(body.size()) > MaxCaptchaBytes) {
        message = unreadable + ": " + LangText("NewCaptchaTooLarge", "it is too large") + ".";
        return false;
    }
    try {
        picture.LoadFromBytes(body);
    } catch (const std::exception& e) {
        // A failed load may leave part of a picture behind, so the picture is cleared again before
        // returning.
        picture.Clear();
        message = unreadable + ": " + e.what() + ".";
        return false;
    }
    if (picture.Empty() || picture.Width() <= 0 || picture.Height() <= 0) {
        picture.Clear();
        message = unreadable + ": " + LangText("NewCaptchaEmpty", "it holds no image") + ".";
        return false;
    }
    // Pixel limits are checked only after decoding, because only the decoded picture knows its
    // dimensions.
    if (picture.Width() > MaxCaptchaSide || picture.Height() > MaxCaptchaSide) {
        picture.Clear();
        message = unreadable + ": " + LangText("NewCaptchaTooLarge", "it is too large") + ".";
        return false;
    }
    return true;
}

TCaptchaPicture::TCaptchaPicture() : FGif(std::make_unique<imaging::TGifPicture>()) {}
TCaptchaPicture::~TCaptchaPicture() = default;
bool TCaptchaPicture::Load(const std::string& body, std::string& message) {
    return LoadCaptchaImage(body, *FGif, message);
}
void TCaptchaPicture::Clear() { FGif->Clear(); }
bool TCaptchaPicture::Empty() const { return FGif->Empty(); }
int32_t TCaptchaPicture::Width() const { return FGif->Width(); }
int32_t TCaptchaPicture::Height() const { return FGif->Height(); }
QImage TCaptchaPicture::Image() const { return FGif->Empty() ? QImage() : FGif->ToImage(); }
void TCaptchaPicture::Draw(QPainter& Canvas, const QRect& Rect) {
    if (!FGif->Empty()) FGif->Draw(Canvas, Rect);
}

bool ParseRegistrationHeadline(const std::string& body, std::string& msg) {
    return ParseRegistrationText(body, "<font size=\"4\">([^<]+)<\\/font>", msg);
}

bool ParseRegistrationMessage(const std::string& body, std::string& msg) {
    return ParseRegistrationText(body, "<font.*>([^<]+)<\\/font>", msg);
}

bool ParseRegistrationAnswer(const TThreadParams& params, const std::string& bodies, std::string& msg) {
    msg.clear();
    // The headline is tried first because the message pattern also matches a size-4 font element
    // and could take different text.
    if (ParseRegistrationHeadline(bodies, msg) || ParseRegistrationMessage(bodies, msg)) return true;
    // Neither: the account may or may not be open, and the user is told so.
    msg = LangText("NewAnswerUnreadable", "The registration was not confirmed.") + "\r\n" +
          BalanceFailureText(params, bodies);
    return false;
}

void SetRegistrationView(TRegistrationView view) {
    std::lock_guard<std::mutex> g(gViewMutex);
    gView = std::move(view);
}

void InstallRegistrationRequestKinds() {
    TRequestKind step1;
    step1.Parse = [](TThreadParams& p, const std::string& bodies) {
        std::string link, number;
        // Without exactly one link, the kind reports failure and the window is not called.
        if (!ParseCaptchaLink(bodies, link, number)) return false;
        if (auto f = View().CaptchaLink) f(p.Cookies, link, number);
        return true;
    };
    SetRequestKind(KindRegistrationStep1, step1);

    TRequestKind image;
    image.Parse = [](TThreadParams& p, const std::string& bodies) {
        // Only a first result that succeeded counts as the picture arriving. Otherwise the window
        // still gets a call with an empty body, so it is not left waiting.
        const bool reached = !p.Results.empty() && p.Results[0].Success;
        if (auto f = View().CaptchaImage) f(reached ? bodies : std::string());
        return reached;
    };
    SetRequestKind(KindCaptchaImage, image);

    // The wait window always gets a text: the service's, or why there is none.
    TRequestKind registration;
    registration.Parse = [](TThreadParams& p, const std::string& bodies) {
        std::string msg;
        const bool ok = ParseRegistrationAnswer(p, bodies, msg);
        if (auto f = View().RegistrationDone) f(msg, ok);
        return ok;
    };
    SetRequestKind(KindRegistration, registration);
}

void RegisterRegistrationStartup(platform::TStartupList& list) {
    RegisterRequestStartup(list);
    list.Add(
        "registration", [] { InstallRegistrationRequestKinds(); },
        [] {
            // Resetting each kind to an empty TRequestKind and the view to empty members leaves no
            // window callback reachable.
            for (int32_t k : {KindRegistrationStep1, KindCaptchaImage, KindRegistration})
                SetRequestKind(k, TRequestKind{});
            SetRegistrationView(TRegistrationView{});
        });
}

// ---- profile file --------------------------------------------------------------

const std::array<const char*, ProfileKeyCount> ProfileKeys = {
    "AccountName", "Description", "Description2", "UserName", "UserDescription", "Name", "Address", "City",
    "State", "Country", "Zip", "Email", "Phone", "Fax", "AltPass", "Pass"};

// The whole capacity is zeroed, not just the length, so bytes left over from longer earlier
// contents are wiped too.
TProfile::~TProfile() {
    for (std::string& v : Values) platform::SecureZero(v.data(), v.capacity());
}

std::string ProfileText(const TProfile& profile) {
    TStringList lines;
    // The list wipes its lines as well, since they hold the encrypted values.
    lines.SetWipesLines(true);
    for (size_t i = 0; i < ProfileKeyCount; ++i)
        if (!profile.Values[i].empty()) lines.SetValue(ProfileKeys[i], EncryptProfileValue(profile.Values[i]));
    return lines.Text();
}

TProfile ParseProfileText(const std::string& text) {
    TStringList lines;
    lines.SetWipesLines(true);
    lines.SetText(text);
    TProfile profile;
    for (size_t i = 0; i < ProfileKeyCount; ++i) {
        // A missing key and an empty value both leave the field empty; only a non-empty value is
        // decrypted.
        const std::string value = lines.Values(ProfileKeys[i]);
        if (!value.empty()) profile.Values[i] = DecryptProfileValue(value);
    }
    return profile;
}

bool SaveProfile(const std::string& fileName, const TProfile& profile) {
    TStringList lines;
    lines.SetWipesLines(true);
    // The text is loaded back into a wiping list only so that it can be written with owner-only
    // file rights.
    lines.SetText(ProfileText(profile));
    return lines.SaveToFile(fileName, platform::TNewFileMode::OwnerOnly);
}

TProfile LoadProfile(const std::string& fileName) {
    TStringList lines;
    lines.SetWipesLines(true);
    // The file's lines are joined back into text and parsed exactly as ParseProfileText parses any
    // profile text.
    lines.LoadFromFile(fileName);
    return ParseProfileText(lines.Text());
}

}  // namespace app
