#pragma once
// Opening a new account: the three sign-up requests (the agreement page with
// the session cookie and the captcha link, kind 9; the captcha picture,
// kind 10; the form, kind 11), the parsers of their answers, and the
// profile file in which the new-account window keeps its fields.
#include <array>
#include <cstdint>
#include <QImage>
#include <QPainter>
#include <functional>
#include <memory>
#include <string>

#include "app/core/VarTypes.h"
#include "platform/SecureBytes.h"

namespace platform {
class TStartupList;
}
namespace imaging {
class TGifPicture;
}

namespace app {

// ---- requests ----------------------------------------------------------------

// The product's user agent, " SID: " and four upper-case hexadecimal
// digits drawn anew (0000 to FFFE).
std::string RegistrationUserAgent();

// Step 1 (kind 9): the agreement page; nothing is logged.
TThreadParams RegistrationStep1Request();
// Step 2 (kind 10): the captcha picture at link ("gen.asp?x=..&y=..") with
// the session's cookies.
TThreadParams CaptchaImageRequest(const std::string& cookies, const std::string& link);

// What the sign-up form sends.
struct TRegistrationForm {
    std::string AccountName, Description, Description2, UserName, UserDescription;
    std::string Name, Address, City, State;
    std::string CountryCode;  // the code of the chosen country; "" = none
    std::string Zip, Email, Phone, Fax;
    platform::TSecureBytes AltPass, Pass, PassAgain;
    std::string Turing;  // the digits the user read
};
// The form body in the service's field order, every value encoded with
// blanks as "%20".
platform::TSecureBytes RegistrationFormBody(const TRegistrationForm& form, const std::string& captchaNumber);
// Step 3 (kind 11): the form posted with the session's cookies.
TThreadParams RegistrationRequest(const std::string& cookies, const std::string& captchaNumber,
                                  const TRegistrationForm& form);

// ---- answers -------------------------------------------------------------------

// The captcha link and its number from the agreement page: only when the
// link is there exactly once; otherwise false and link and number unchanged.
bool ParseCaptchaLink(const std::string& body, std::string& link, std::string& number);

// Largest captcha picture taken, in bytes and in pixels each way.
constexpr int64_t MaxCaptchaBytes = 256 * 1024;
constexpr int32_t MaxCaptchaSide = 1024;
// The captcha answer into picture (emptied first). False with why in
// message (the picture left empty) when the bytes are not a GIF, are
// damaged, or the picture is larger than the limits above.
bool LoadCaptchaImage(const std::string& body, imaging::TGifPicture& picture, std::string& message);

// The window's captcha: a GIF picture read by LoadCaptchaImage. (Window
// code holds it through this class: the GIF header's event types clash
// with the tray's.)
class TCaptchaPicture {
public:
    TCaptchaPicture();
    ~TCaptchaPicture();
    bool Load(const std::string& body, std::string& message);
    void Clear();
    bool Empty() const;
    int32_t Width() const;
    int32_t Height() const;
    // The picture as drawn (a null image when empty).
    QImage Image() const;
    // Paints the picture stretched into Rect (nothing when empty).
    void Draw(QPainter& Canvas, const QRect& Rect);

private:
    std::unique_ptr<imaging::TGifPicture> FGif;
};

// The service's headline (a size-4 font element) or its message (any font
// element) from the registration answer, with bold, underline and italic
// tags and line ends dropped, blanks joined and "<br>" as CR LF.
bool ParseRegistrationHeadline(const std::string& body, std::string& msg);
bool ParseRegistrationMessage(const std::string& body, std::string& msg);
// The headline, else the message. False (msg says the answer could not be
// read, with what the page said when it said anything) when it has neither.
bool ParseRegistrationAnswer(const TThreadParams& params, const std::string& bodies, std::string& msg);

// ---- the window's part ------------------------------------------------------------

// Window operations of these kinds; empty members do nothing. GUI thread.
struct TRegistrationView {
    // Kind 9 found the captcha link and its number; cookies are the
    // session's.
    std::function<void(const std::string& cookies, const std::string& link, const std::string& number)> CaptchaLink;
    // Kind 10 is over: the picture's bytes (empty when the request failed).
    std::function<void(const std::string& body)> CaptchaImage;
    // Kind 11 is over (also failed): the text for the wait window.
    std::function<void(const std::string& msg, bool ok)> RegistrationDone;
};
void SetRegistrationView(TRegistrationView view);

// Installs kinds 9, 10 and 11.
void InstallRegistrationRequestKinds();
// Adds "registration" to the start-up list after the requests.
void RegisterRegistrationStartup(platform::TStartupList& list);

// ---- profile file ------------------------------------------------------------------

// The keys of a profile, in the order they are written.
constexpr size_t ProfileKeyCount = 16;
extern const std::array<const char*, ProfileKeyCount> ProfileKeys;
enum TProfileField : size_t {
    pfAccountName, pfDescription, pfDescription2, pfUserName, pfUserDescription, pfName, pfAddress,
    pfCity, pfState, pfCountry, pfZip, pfEmail, pfPhone, pfFax, pfAltPass, pfPass
};
// The plain values of a profile, by TProfileField (the country as its
// code); wiped when they go.
struct TProfile {
    std::array<std::string, ProfileKeyCount> Values;
    TProfile() = default;
    TProfile(const TProfile&) = default;
    TProfile& operator=(const TProfile&) = default;
    ~TProfile();
};
// The file's text: "key=encrypted value" lines in key order, CR LF; empty
// values are left out.
std::string ProfileText(const TProfile& profile);
// The values of a profile's text; a missing key is empty. Throws the cipher
// library's error when a value does not decrypt.
TProfile ParseProfileText(const std::string& text);
// Writes the file (private to the owner); false on failure.
bool SaveProfile(const std::string& fileName, const TProfile& profile);
// Reads the file; throws when it cannot be read or a value does not decrypt.
TProfile LoadProfile(const std::string& fileName);

}  // namespace app
