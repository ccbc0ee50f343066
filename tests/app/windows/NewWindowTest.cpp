// The new-account window: the sign-up against the stand-in service (the
// captcha read from the picture our GIF decoder shows), a refused captcha,
// a broken picture, and the profile file with its protected values.
#include <QDir>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "app/core/BalanceRates.h"
#include "app/core/Constants.h"
#include "app/core/ProtectionFunctions.h"
#include "app/core/Registration.h"
#include "app/core/ServiceConnect.h"
#include "app/core/ServiceReach.h"
#include "app/core/Text1252.h"
#include "app/windows/UnitNew.h"
#include "app/windows/UnitProcessing.h"
#include "tests/app/windows/StandinProcess.h"
#include "tests/app/windows/WindowsFixture.h"

using namespace app;

namespace {

// The stand-in's digit shapes (5 x 7 cells, 3 pixels each) and where it
// puts them; its ink is the only pixels of this colour.
const char* const Glyphs[10][7] = {
    {" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "},
    {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "},
    {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"},
    {"#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### "},
    {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "},
    {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "},
    {"  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### "},
    {"#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "},
    {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "},
    {" ### ", "#   #", "#   #", " ####", "    #", "   # ", " ##  "},
};
// Each glyph cell covers Scale x Scale pixels, so a five-cell glyph spans 15 pixels and Advance =
// 15 + 6 = 21 pixels from one place to the next; Margin is where the first place begins, both
// across and down.
constexpr int Scale = 3, Margin = 6, Advance = 5 * Scale + 6;
// Pixels are compared for exact equality with this colour, so any blended or shifted shade counts
// as background.
const QRgb Ink = qRgb(0x20, 0x28, 0x60);

// Reads the digits off the picture as a person would: for each place, the
// glyph and offset that agree with the most cells.
std::string ReadDigits(const QImage& image) {
    // The number of places is how many whole advances fit inside the margins: a 117-pixel-wide
    // picture gives (117 - 12) / 21 = 5, and a partial place is dropped. A picture narrower than
    // the margins gives zero places and an empty string.
    const int count = (image.width() - 2 * Margin) / Advance;
    // A cell counts as ink when more than half of its pixels match: with Scale 3, n * 2 > 9 needs
    // at least 5 of the 9. Pixels beyond the right or bottom edge count as blank, so a shifted
    // glyph near the border is never read outside the image.
    auto inkCell = [&](int x0, int y0) {
        int n = 0;
        for (int dy = 0; dy < Scale; ++dy)
            for (int dx = 0; dx < Scale; ++dx) {
                const int x = x0 + dx, y = y0 + dy;
                n += x < image.width() && y < image.height() && image.pixel(x, y) == Ink;
            }
        return n * 2 > Scale * Scale;
    };
    std::string digits;
    for (int place = 0; place < count; ++place) {
        // Every score is at least 0 and so beats the starting -1, which means best always ends up
        // as a real digit.
        int best = -1, bestScore = -1;
        // Each place tries 4 x 5 small shifts and all ten glyphs. The score counts the cells that
        // agree, blank cells as well as inked ones, so the most it can reach is 35. Because only a
        // strictly higher score replaces the best, a tie keeps the shift and digit found first.
        for (int ox = 0; ox < 4; ++ox)
            for (int oy = 0; oy < 5; ++oy)
                for (int d = 0; d < 10; ++d) {
                    int score = 0;
                    for (int gy = 0; gy < 7; ++gy)
                        for (int gx = 0; gx < 5; ++gx)
                            score += inkCell(Margin + place * Advance + ox + gx * Scale, Margin + oy + gy * Scale) ==
                                     (Glyphs[d][gy][gx] == '#');
                    if (score > bestScore) bestScore = score, best = d;
                }
        digits += char('0' + best);
    }
    return digits;
}

// This fixture swaps the global country list for three entries and installs the registration
// request kinds. TearDown puts back both the list and the default kinds and view, so later tests
// never see them.
class NewWindow : public apptest::WindowsTest {
protected:
    TStringList FCountries;
    void SetUp() override {
        apptest::WindowsTest::SetUp();
        // The list is copied before it is cleared so that TearDown can restore it.
        FCountries = Countries;
        Countries.Clear();
        // The order matters here: Fill selects index 1, and the profile test expects that entry to
        // load back as Switzerland.
        Countries.SetText("AR=Argentina\r\nCH=Switzerland\r\nDE=Germany\r\n");
        InstallRegistrationRequestKinds();
    }
    void TearDown() override {
        apptest::WindowsTest::TearDown();
        // Each of the three registration kinds, and the view, is reset to a default-constructed
        // value.
        for (int32_t k : {KindRegistrationStep1, KindCaptchaImage, KindRegistration}) SetRequestKind(k, TRequestKind{});
        SetRegistrationView(TRegistrationView{});
        Countries = FCountries;
    }
    // Errors are collected into Errors instead of being shown, so each test can count them and
    // read their text.
    void Create() {
        CreateWindows();
        FormNew->ApplyLanguage();
        FormNew->OnError = [this](const QString& text) { Errors << text; };
    }
    // Both pass-phrase edits receive the same text, so the match check passes unless a test
    // changes one of them afterwards.
    void Fill(const QString& account) {
        FormNew->EditAccountName->setText(account);
        FormNew->EditDescription->setText("Trading gold");
        FormNew->EditUserName->setText("jroe");
        FormNew->EditName->setText("Jane  Q  Roe");
        FormNew->EditAddress->setText("1 Main St.");
        FormNew->EditCity->setText("Zurich");
        FormNew->EditState->setText("ZH");
        FormNew->ComboBoxCountry->setCurrentIndex(1);
        FormNew->EditZip->setText("8001");
        FormNew->EditEmail->setText("jane@example.org");
        FormNew->EditPhone->setText("+41 44 000");
        FormNew->EditAltPass->setText("another phrase");
        FormNew->EditPass->setText("a new pass phrase");
        FormNew->EditPassAgain->setText("a new pass phrase");
    }
    // adjustSize runs before the grab so the picture shows the whole layout. The EXPECT fails the
    // test if the file cannot be written.
    static void SaveGrab(QWidget* w, const char* name) {
        const QString dir = QString(MARAVEL_BINARY_DIR) + "/screenshots";
        QDir().mkpath(dir);
        w->adjustSize();
        EXPECT_TRUE(w->grab().save(dir + "/" + name));
    }
    QStringList Errors;
};

// This fixture adds a real service process with no arguments, routes the program's requests to it,
// and only then creates the windows.
class NewWindowEndToEnd : public NewWindow {
protected:
    std::unique_ptr<apptest::TStandinProcess> Service;
    void SetUp() override {
        NewWindow::SetUp();
        // GTEST_SKIP leaves SetUp alone, not the test, which is why each body first checks
        // IsSkipped.
        if (!NewHTTPClient()) GTEST_SKIP() << "the socket library's HTTP client is not built in";
        Service = std::make_unique<apptest::TStandinProcess>(std::vector<std::string>{});
        ASSERT_TRUE(Service->Running()) << Service->Error();
        apptest::RouteServiceTo(*Service);
        Create();
    }
    void TearDown() override {
        NewWindow::TearDown();
        // The route is reset before the process is destroyed, so nothing is left pointing at a
        // process that has ended.
        apptest::ResetServiceRoute();
        Service.reset();
    }
    bool WaitIdle(int ms = 15000) {
        return apptest::PumpUntil([] { return RunningRequests() == 0 && BusyCount.load() == 0; }, ms);
    }
    // "Refresh" and the two requests after it; the digits of the picture.
    std::string FetchCaptcha() {
        // Refresh disables Register straight away. It comes back on only once the captcha has
        // arrived, and the wait below depends on that.
        FormNew->PngSpeedButtonRefreshClick();
        EXPECT_FALSE(FormNew->ButtonRegister->isEnabled());
        // On a timeout the label's text is printed, because that is where the window puts its
        // error message.
        EXPECT_TRUE(apptest::PumpUntil([] { return FormNew->ButtonRegister->isEnabled(); }, 15000))
            << FormNew->ImageTuring->text().toStdString();
        EXPECT_TRUE(WaitIdle());
        EXPECT_FALSE(FormNew->Picture.Empty());
        EXPECT_FALSE(FormNew->ImageTuring->pixmap().isNull());
        // The digits are read from the decoded image, not from the label's pixmap.
        return ReadDigits(FormNew->Picture.Image());
    }
    // "Register": the wait window's text once the answer is in, closed
    // with finish or repeat.
    std::string Register(bool finish) {
        std::string shown;
        // This hook takes the place of the wait window's modal run. It waits for the requests to
        // finish, captures the log text, saves a picture, and returns Accepted for finish or
        // Rejected for repeat. Since shown is read after click() returns, the hook has to run
        // inside the click; otherwise shown stays empty and the comparison fails.
        FormNew->OnShowWaitWindow = [&] {
            EXPECT_TRUE(FormProcessingNew->ButtonFinish->isEnabled()) << "the wait window can always be closed";
            EXPECT_TRUE(WaitIdle());
            shown = ToAnsi(FormProcessingNew->RichEditLog->toPlainText());
            SaveGrab(FormProcessingNew, finish ? "FormProcessingNew.png" : "FormProcessingNew-refused.png");
            return int(finish ? QDialog::Accepted : QDialog::Rejected);
        };
        FormNew->ButtonRegister->click();
        return shown;
    }
};

}  // namespace

TEST_F(NewWindowEndToEnd, SignUpWithTheCaptchaReadFromThePicture) {
    // A skip or a fatal failure in SetUp still runs the body, so the body returns at once.
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string digits = FetchCaptcha();
    // The service's picture holds five digits.
    ASSERT_EQ(digits.size(), 5u);
    EXPECT_NE(FormNew->Cookies.find("ASPSESSIONIDQRVLSTND="), std::string::npos) << FormNew->Cookies;
    // rfind with position 0 checks for a prefix: the link must begin with the captcha number's
    // query.
    EXPECT_EQ(FormNew->CaptchaLink.rfind("gen.asp?x=" + FormNew->CaptchaNumber + "&y=", 0), 0u) << FormNew->CaptchaLink;
    // The service logs a request once its answer is out: wait for the line.
    std::string log;
    // The result of PumpUntil is ignored on purpose. If the line never appears, the checks below
    // fail and print the log.
    apptest::PumpUntil([&] {
        log = Service->RequestLog();
        return log.find("\"GET /newacct/" + FormNew->CaptchaLink + " HTTP/") != std::string::npos;
    });
    EXPECT_NE(log.find("\"GET /newacct/nastep2.asp?AGREEMENT=I+AGREE&cid=" + RegistrationReferralId() + " HTTP/"),
              std::string::npos)
        << log;
    // The picture is served only to the session of step 1.
    const size_t picture = log.find("\"GET /newacct/" + FormNew->CaptchaLink + " HTTP/");
    ASSERT_NE(picture, std::string::npos) << log;
    // The first quote followed by a space after the request marks the end of the quoted request
    // line, and the next six characters hold the status, for example "\" 200 ".
    EXPECT_EQ(log.substr(log.find("\" ", picture + 1), 6), "\" 200 ") << log;

    Fill("Roe Metals");
    SaveGrab(FormNew, "FormNew.png");

    // A wrong number is refused with the service's words; the window stays.
    std::string wrong = digits;
    // Each digit is raised by one modulo ten, so "90417" becomes "01528" and every place is wrong.
    for (char& c : wrong) c = char('0' + (c - '0' + 1) % 10);
    FormNew->EditTuring->setText(QString::fromStdString(wrong));
    EXPECT_EQ(Register(false), "The number you typed does not match the picture. Please request a new picture.");
    EXPECT_NE(FormNew->result(), int(QDialog::Accepted));
    EXPECT_EQ(FormNew->EditAccountName->text(), "Roe Metals") << "repeat keeps the fields";

    // A new picture and the right number open the account.
    const std::string again = FetchCaptcha();
    FormNew->EditTuring->setText(QString::fromStdString(again));
    const std::string opened = Register(true);
    EXPECT_EQ(opened.rfind("Your account has been opened. Its number is 50000", 0), 0u) << opened;
    EXPECT_EQ(FormNew->result(), int(QDialog::Accepted));
    EXPECT_TRUE(apptest::PumpUntil([&] {
        return Service->RequestLog().find("\"POST /newacct/nastep3.asp?&cid=" + RegistrationReferralId() + " HTTP/") !=
               std::string::npos;
    }));

    // The form reached the service as typed: the new account logs in.
    const std::string number = opened.substr(opened.find("number is ") + 10, 7);
    // The login uses the pass phrase that Fill typed, so it succeeds only if the service stored
    // the form as sent.
    BeginLogin(number, platform::TSecureBytes("a new pass phrase"));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(CurrentAccount.Number, number);
    EXPECT_EQ(CurrentAccount.Name, "Roe Metals");
}

TEST_F(NewWindow, NewCommandShowsTheWindowAndABrokenPictureSaysWhy) {
    Create();
    EXPECT_TRUE(Main->New1->isEnabled());
    bool shown = false;
    // A zero-delay timer fires inside the modal loop that trigger starts, so the window is visible
    // at that moment. Clicking Cancel ends the loop; without it, trigger would not return until
    // the modal guard closed the window.
    QTimer::singleShot(0, FormNew, [&] {
        shown = FormNew->isVisible();
        FormNew->ButtonCancel->click();
    });
    Main->New1->trigger();
    EXPECT_TRUE(shown);

    // The decoder cannot show these bytes: Register stays disabled, the label explains why, and no
    // picture is kept.
    FormNew->ShowCaptcha("GIF89a\x10\x00\x10\x00");
    EXPECT_FALSE(FormNew->ButtonRegister->isEnabled());
    EXPECT_TRUE(FormNew->ImageTuring->text().startsWith("The picture could not be shown")) << FormNew->ImageTuring->text().toStdString();
    EXPECT_TRUE(FormNew->Picture.Empty());

    // Different pass phrases: nothing is sent.
    FormNew->EditPass->setText("Secret");
    FormNew->EditPassAgain->setText("secret");
    // Register is enabled by hand because the broken picture left it disabled.
    FormNew->ButtonRegister->setEnabled(true);
    FormNew->ButtonRegister->click();
    // The two pass phrases differ only in letter case, and that is enough to block sending.
    EXPECT_EQ(RunningRequests(), 0);
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_EQ(Errors[0], "Passphrase confirmation does not match Passphrase.");
}

TEST_F(NewWindow, ProfileKeepsEveryFieldAndADamagedOneChangesNothing) {
    Create();
    const std::string file = (Dir / "jane.qvf").string();
    Fill("Roe Metals");
    FormNew->EditDescription2->setText("second line");
    FormNew->EditUserDescription->setText("the owner");
    // An empty Fax field writes no Fax line, as checked below.
    FormNew->EditFax->clear();

    // Different pass phrases: the message, and no file.
    FormNew->EditPassAgain->setText("typo");
    // The hook returns the path in place of a file dialog, for both Save as and Open.
    FormNew->OnFileDialog = [&](bool) { return file; };
    FormNew->Saveas1->trigger();
    EXPECT_FALSE(std::filesystem::exists(file));
    ASSERT_EQ(Errors.size(), 1);
    FormNew->EditPassAgain->setText(FormNew->EditPass->text());
    FormNew->Saveas1->trigger();
    ASSERT_TRUE(std::filesystem::exists(file));
    // The second save, with matching phrases, adds no error.
    EXPECT_EQ(Errors.size(), 1);
    const TProfile saved = FormNew->ReadProfileFields();

    std::string text;
    {
        std::ifstream in(file, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(text.find("Roe Metals"), std::string::npos) << "values are protected";
    EXPECT_EQ(text.find("Fax="), std::string::npos);
    // Country is stored as a line of its own, with CRLF line ends.
    EXPECT_NE(text.find("\r\nCountry="), std::string::npos);

    // Emptied fields come back from the file, the repetition from "Pass".
    for (QLineEdit* e : FormNew->findChildren<QLineEdit*>()) e->setText("changed");
    FormNew->ComboBoxCountry->setCurrentIndex(2);
    FormNew->Open1->trigger();
    EXPECT_EQ(FormNew->ReadProfileFields().Values, saved.Values);
    EXPECT_EQ(FormNew->EditPassAgain->text(), "a new pass phrase");
    EXPECT_EQ(FormNew->EditFax->text(), "");
    EXPECT_EQ(FormNew->ComboBoxCountry->currentText(), "Switzerland");
    EXPECT_EQ(FormNew->ProfileFileName, file);

    // A damaged value: the decoding error, and every field as it was.
    const std::string damaged = (Dir / "damaged.qvf").string();
    {
        std::string t = text;
        const size_t zip = t.find("Zip=");
        // Only the Zip line is replaced, up to its line end; every other line of the saved file
        // stays the same.
        t.replace(zip, t.find("\r\n", zip) - zip, "Zip=AAAAAAAAAAAAAAAAAAAAAA==");
        std::ofstream(damaged, std::ios::binary) << t;
    }
    FormNew->EditAccountName->setText("Edited");
    // The snapshot is taken after the edit, so a failed open must keep "Edited" and not the saved
    // values.
    const TProfile before = FormNew->ReadProfileFields();
    FormNew->OnFileDialog = [&](bool) { return damaged; };
    FormNew->Open1->trigger();
    ASSERT_EQ(Errors.size(), 2);
    EXPECT_TRUE(Errors[1].startsWith("RSA decoding error")) << Errors[1].toStdString();
    EXPECT_EQ(FormNew->ReadProfileFields().Values, before.Values);
    // A failed open also keeps the name of the file opened last.
    EXPECT_EQ(FormNew->ProfileFileName, file);

    // A country code the list does not hold selects no country.
    TProfile p = saved;
    p.Values[pfCountry] = "ZZ";
    // A valid profile is written over the damaged one, and Open1 still reads that path through the
    // same hook.
    ASSERT_TRUE(SaveProfile(damaged, p));
    FormNew->Open1->trigger();
    // An index of -1 means no entry is selected.
    EXPECT_EQ(FormNew->ComboBoxCountry->currentIndex(), -1);
}
