// Sign-up requests, the parsers of their answers, the captcha picture and
// the profile file.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include "tests/StdRegex.h"

#include "app/core/Constants.h"
#include "app/core/HTTPThread.h"
#include "app/core/ProtectionFunctions.h"
#include "app/core/Registration.h"
#include "app/core/Variables.h"
#include "imaging/GifPicture.h"

using namespace app;

namespace {

// Every value is chosen to show one rule of the form encoding in the request test below: spaces,
// "&", "@", "+" and "=" are escaped (e.g. "Gold & Co" goes out as "Gold%20%26%20Co"), the double
// spaces in Name are kept as two "%20", and the empty Description2 and Fax still send their keys.
TRegistrationForm SampleForm() {
    TRegistrationForm f;
    f.AccountName = "Gold & Co";
    f.Description = "trade";
    f.Description2 = "";
    f.UserName = "jq";
    f.UserDescription = "owner";
    f.Name = "Jane  Q  Doe";
    f.Address = "1 Main St.";
    f.City = "Zurich";
    f.State = "ZH";
    f.CountryCode = "CH";
    f.Zip = "8001";
    f.Email = "jane@example.org";
    f.Phone = "+41 1";
    f.Fax = "";
    // The secret fields are TSecureBytes rather than strings, yet the expected body shows them
    // escaped exactly like the plain fields ("alt=pass" becomes "alt%3Dpass").
    f.AltPass = platform::TSecureBytes("alt=pass");
    f.Pass = platform::TSecureBytes("my pass");
    f.PassAgain = platform::TSecureBytes("my pass");
    f.Turing = "12345";
    return f;
}

// A small GIF written by our encoder.
std::string SmallGif(int w, int h) {
    // A white picture with a single dark row at h / 2, so a loaded copy can be checked for one
    // light and one dark pixel; for h = 20 the dark row is row 10.
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int x = 0; x < w; ++x) image.setPixel(x, h / 2, qRgb(0x20, 0x28, 0x60));
    imaging::TGifPicture gif;
    gif.Add(image);
    return gif.SaveToBytes();
}

// Returns a copy of the request carrying one scripted result with a 200 status line, so
// ProcessResults can be fed an answer with no network; reached = false stands for a service that
// did not answer.
TThreadParams Answered(TThreadParams p, const std::string& body, bool reached = true) {
    p.Results.assign(1, TUrlData{"HTTP/1.1 200 OK\r\n", body, reached});
    return p;
}

}  // namespace

TEST(RegistrationRequests, ThreeStepsCarryTheSessionAndTheFormInTheServiceOrder) {
    // The default agent's ".", "(", ")", "/" and ":" are escaped so it matches literally, followed
    // by " SID: " and exactly four upper-case hex digits.
    const std::regex agent(std::regex_replace(DefaultThreadParams.UserAgent, std::regex("[.()/:]"), "\\$&") +
                           " SID: [0-9A-F]{4}");
    // The first step has no session yet: one URL, an empty body and no cookies.
    const TThreadParams s1 = RegistrationStep1Request();
    EXPECT_EQ(s1.Kind, KindRegistrationStep1);
    ASSERT_EQ(s1.Urls.size(), 1u);
    EXPECT_EQ(s1.Urls[0], "https://" + ServiceHost() + "/newacct/nastep2.asp?AGREEMENT=I+AGREE&cid=" +
                              RegistrationReferralId());
    EXPECT_TRUE(s1.PostData[0].empty());
    EXPECT_TRUE(s1.Cookies.empty());

    // The captcha link taken from step one's page is appended under /newacct/ as it stands, the
    // session cookie goes with it, and the body cap keeps the picture within MaxCaptchaBytes.
    const TThreadParams s2 = CaptchaImageRequest("SID=ABC", "gen.asp?x=42&y=9F0C");
    EXPECT_EQ(s2.Kind, KindCaptchaImage);
    EXPECT_EQ(s2.Urls[0], "https://" + ServiceHost() + "/newacct/gen.asp?x=42&y=9F0C");
    EXPECT_EQ(s2.Cookies, "SID=ABC");
    EXPECT_LE(s2.MaxBodySize, MaxCaptchaBytes);

    // The final step posts the whole form in a fixed field order, with the number taken from the
    // captcha link ("42") sent as alpha.
    const TThreadParams s3 = RegistrationRequest("SID=ABC", "42", SampleForm());
    EXPECT_EQ(s3.Kind, KindRegistration);
    EXPECT_EQ(s3.Cookies, "SID=ABC");
    EXPECT_EQ(s3.Urls[0], "https://" + ServiceHost() + "/newacct/nastep3.asp?&cid=" + RegistrationReferralId());
    EXPECT_EQ(s3.PostData[0],
              "ModuleID=newacct&Acct_Name=Gold%20%26%20Co&Descr1=trade&Descr2=&User_Name=jq&User_Descr=owner"
              "&Name=Jane%20%20Q%20%20Doe&Addr1=1%20Main%20St.&Addr2=Zurich&Addr3=ZH&Addr4Country=CH&Addr4=8001"
              "&Email=jane%40example.org&Phone=%2B41%201&Fax=&Alt_Pass_Phrase=alt%3Dpass&Password=my%20pass"
              "&PswdAgain=my%20pass&TuringNumber=12345&alpha=42&Action=Open");

    // All three steps share the agent pattern and leave every log message empty.
    for (const TThreadParams* p : {&s1, &s2, &s3}) {
        EXPECT_TRUE(std::regex_match(p->UserAgent, agent)) << p->UserAgent;
        EXPECT_TRUE(p->Messages.Start.empty() && p->Messages.Done.empty() && p->Messages.Error.empty())
            << "the sign-up writes nothing to the log";
    }
    // An empty country code is not sent as an empty value but as 0.
    TRegistrationForm noCountry = SampleForm();
    noCountry.CountryCode.clear();
    EXPECT_NE(RegistrationFormBody(noCountry, "7").view().find("&Addr4Country=0&"), std::string_view::npos);
}

// A link is accepted only when gen.asp appears exactly once with a non-empty x value; in every
// other case the result is false and both outputs keep the values they had.
TEST(RegistrationAnswers, CaptchaLinkOnlyWhenThereExactlyOnce) {
    struct Case {
        const char* body;
        bool found;
    } cases[] = {
        {"<img src=\"gen.asp?x=42&y=9F0C\" alt=\"digits\">", true},
        {"<img src=\"gen.asp?x=42&y=9F0C\"><a href=\"gen.asp?x=42&y=9F0C\">", false},
        {"<p>You have to agree to the account terms.</p>", false},
        {"<img src=\"gen.asp?x=&y=9F0C\">", false},
    };
    for (const Case& c : cases) {
        // Non-empty starting values make any write by a failed parse visible.
        std::string link = "old", number = "7";
        EXPECT_EQ(ParseCaptchaLink(c.body, link, number), c.found) << c.body;
        EXPECT_EQ(link, c.found ? "gen.asp?x=42&y=9F0C" : "old") << c.body;
        EXPECT_EQ(number, c.found ? "42" : "7") << c.body;
    }
}

// Tags are dropped, runs of spaces and line breaks fold to one space (the first case gives "Your
// account has been opened."), and BR becomes CR LF; the second case shows an upper-case FONT size
// block with no bold inside is not taken as a headline.
TEST(RegistrationAnswers, HeadlineThenMessageWithTagsAndBlanksDropped) {
    struct Case {
        const char* body;
        bool headline;
        bool message;
        const char* msg;
    } cases[] = {
        {"<p><font size=\"4\"><B>Your account\r\n has   been opened.</b></font></p>", true, true,
         "Your account has been opened."},
        {"<FONT size=\"4\">Upper case</FONT><font color=\"#FF0000\">The number you typed does not match.</font>",
         false, true, "The number you typed does not match."},
        {"<font color=\"#FF0000\">Line one<BR>line two</font>", false, true, "Line one\r\nline two"},
        {"<html><body>Service unavailable</body></html>", false, false, ""},
        {"", false, false, ""},
    };
    for (const Case& c : cases) {
        std::string h, m;
        EXPECT_EQ(ParseRegistrationHeadline(c.body, h), c.headline) << c.body;
        EXPECT_EQ(ParseRegistrationMessage(c.body, m), c.message) << c.body;
        // Only the text of a parser that reported success is compared; the headline is checked
        // first because a page can match both.
        if (c.headline) {
            EXPECT_EQ(h, c.msg);
        } else if (c.message) {
            EXPECT_EQ(m, c.msg);
        }
    }
}

// Three answers to one registration request pass through the dispatcher in order, and the view
// callback records each message with its outcome.
TEST(RegistrationAnswers, AnAnswerWithNeitherIsAFailureAndSaysSo) {
    std::vector<std::pair<std::string, bool>> done;
    // ProcessResults finds the registration parser only through the installed kinds; afterwards
    // the view and the three kinds are reset so later tests see none of them.
    InstallRegistrationRequestKinds();
    TRegistrationView v;
    v.RegistrationDone = [&](const std::string& msg, bool ok) { done.emplace_back(msg, ok); };
    SetRegistrationView(v);
    const TThreadParams p = RegistrationRequest("", "1", SampleForm());
    TThreadParams blank = Answered(p, "<html>Please try later</html>");
    ProcessResults(blank, AccountSession());
    TThreadParams unreachable = Answered(p, "", false);
    ProcessResults(unreachable, AccountSession());
    TThreadParams opened = Answered(p, "<font size=\"4\"><b>Opened: 5000001.</b></font>");
    ProcessResults(opened, AccountSession());
    SetRegistrationView(TRegistrationView{});
    for (int32_t k : {KindRegistrationStep1, KindCaptchaImage, KindRegistration}) SetRequestKind(k, TRequestKind{});

    // A page with neither headline nor message fails with a fixed sentence plus the page's own
    // text, an unreachable service fails with its own sentence, and a headline succeeds with the
    // headline text alone.
    ASSERT_EQ(done.size(), 3u);
    EXPECT_FALSE(done[0].second);
    EXPECT_NE(done[0].first.find("The registration was not confirmed."), std::string::npos) << done[0].first;
    EXPECT_NE(done[0].first.find("Please try later"), std::string::npos) << "what the page said";
    EXPECT_FALSE(done[1].second);
    EXPECT_NE(done[1].first.find("could not be reached"), std::string::npos) << done[1].first;
    EXPECT_TRUE(done[2].second);
    EXPECT_EQ(done[2].first, "Opened: 5000001.");
}

// Bytes that do not decode fail with "could not be shown", a side or a byte count over the limits
// fails with "too large", and on every failure the picture stays empty.
TEST(RegistrationAnswers, CaptchaPictureLoadsOrSaysWhyNot) {
    const std::string good = SmallGif(60, 20);
    // One column past MaxCaptchaSide, so the side limit trips while the byte count stays small.
    std::string tooWide = SmallGif(MaxCaptchaSide + 1, 2);
    std::string truncated = good.substr(0, good.size() / 2);
    std::string damaged = good;
    // Overwriting the first byte breaks the GIF signature, so the bytes no longer read as a GIF at
    // all.
    damaged[0] = 'X';
    struct Case {
        const char* what;
        std::string body;
        bool ok;
        const char* says;
    } cases[] = {
        {"good", good, true, ""},
        {"empty", "", false, "could not be shown"},
        {"not a GIF", damaged, false, "could not be shown"},
        {"truncated", truncated, false, "could not be shown"},
        {"too wide", tooWide, false, "too large"},
        {"too many bytes", good + std::string(size_t(MaxCaptchaBytes), '\0'), false, "too large"},
    };
    for (const Case& c : cases) {
        imaging::TGifPicture picture;
        std::string message;
        EXPECT_EQ(LoadCaptchaImage(c.body, picture, message), c.ok) << c.what;
        EXPECT_NE(message.find(c.says), std::string::npos) << c.what << ": " << message;
        // Empty() must be the exact opposite of the returned result, so a failed load never leaves
        // a partial picture.
        EXPECT_EQ(picture.Empty(), !c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(picture.Width(), 60);
            const QImage shown = picture.ToImage();
            // Pixel (3, 0) lies in the white top row and (3, 10) on the line drawn at row 20 / 2 =
            // 10, whose blue of 0x60 is below 0x80.
            EXPECT_EQ(shown.pixel(3, 0), qRgb(255, 255, 255));
            EXPECT_LT(qBlue(shown.pixel(3, 10)), 0x80) << "the dark line";
        }
    }
}

TEST(ProfileFile, SavedValuesAreProtectedAndOpenAgain) {
    TProfile p;
    // Each key gets a distinct value containing "value", so the text check below would catch any
    // value written without encryption.
    for (size_t i = 0; i < ProfileKeyCount; ++i) p.Values[i] = std::string(ProfileKeys[i]) + " value " + std::to_string(i);
    p.Values[pfFax].clear();
    p.Values[pfCountry] = "CH";
    const std::string text = ProfileText(p);
    // An emptied field writes no line at all, and no value appears in plain text.
    EXPECT_EQ(text.find("Fax="), std::string::npos) << "an empty value writes no line";
    EXPECT_EQ(text.find("value"), std::string::npos) << "no value in plain text";
    // AccountName opens the text and Country precedes Zip, so lines follow a fixed key order.
    EXPECT_EQ(text.rfind("AccountName=", 0), 0u);
    EXPECT_NE(text.find("\r\nPass="), std::string::npos);
    EXPECT_LT(text.find("\r\nCountry="), text.find("\r\nZip="));

    const std::filesystem::path file = std::filesystem::temp_directory_path() / "reg22-profile-test.qvf";
    // The file must round-trip every value and give the group no read permission; it is removed
    // afterwards.
    ASSERT_TRUE(SaveProfile(file.string(), p));
    const TProfile back = LoadProfile(file.string());
    EXPECT_EQ(back.Values, p.Values);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::group_read,
              std::filesystem::perms::none);
    std::filesystem::remove(file);

    // Key case does not matter on reading; a missing key reads as empty.
    const TProfile lower = ParseProfileText("accountname=" + EncryptProfileValue("x") + "\r\n");
    EXPECT_EQ(lower.Values[pfAccountName], "x");
    // A key the text lacks reads back as an empty value.
    EXPECT_EQ(lower.Values[pfPass], "");
}

// A value that cannot be decrypted makes ParseProfileText throw with a message starting "RSA
// decoding error" instead of returning; returning at all is recorded as a failure.
TEST(ProfileFile, ADamagedValueFailsWithTheDecodingError) {
    TProfile p;
    p.Values[pfAccountName] = "acct";
    std::string text = ProfileText(p);
    // A whole cipher block of zeroes decrypts to nothing that can be a block.
    text += "Email=AAAAAAAAAAAAAAAAAAAAAA==\r\n";
    try {
        ParseProfileText(text);
        ADD_FAILURE() << "a damaged value was read";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("RSA decoding error", 0), 0u) << e.what();
    }
}
