// The main window's pictures come from the PNG files of the program's
// "images" folder: each state shows its own file, and a missing or broken
// file leaves a blank in its place (the other pictures keep their indexes)
// and a line in the log.
#include <QImage>
#include <filesystem>
#include <fstream>

#include "app/core/BalanceRates.h"
#include "app/core/Variables.h"
#include "app/windows/Pictures.h"
#include "app/windows/UnitLogin.h"
#include "tests/app/windows/WindowsFixture.h"

using namespace app;
using apptest::WindowsTest;

namespace {

// The checked-in pictures under the source tree's data/images. The oracle reads them, and the
// broken-folder test copies them, so each expected picture comes from the same files the program
// ships.
const std::filesystem::path SourceImages = std::filesystem::path(MARAVEL_SOURCE_DIR) / "data" / "images";

// The file as Qt's own PNG reader sees it: an oracle independent of ours.
QImage FileImage(const char* name) {
    QImage image(QString::fromStdString((SourceImages / (std::string(name) + ".png")).string()));
    // QImage equality depends on format as well as pixels, so both sides are brought to ARGB32
    // premultiplied. Without this, identical pixels read in another format would compare unequal.
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage Shown(const QIcon& icon) {
    // The icon is rendered at PictureSize square, the size Blank checks for, so a blank
    // placeholder and a real picture are compared at the same size.
    return icon.pixmap(PictureSize, PictureSize).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage Shown(const QPixmap& pixmap) { return pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied); }

// True only for an image of exactly PictureSize square whose every pixel has alpha 0. A null or
// differently sized image counts as not blank, so an icon that renders to nothing fails instead of
// passing.
bool Blank(const QImage& image) {
    if (image.size() != QSize(PictureSize, PictureSize)) return false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0) return false;
    return true;
}

// Gold and Palladium carry nonzero amounts, Silver and Platinum zero. That gives the {true, false,
// false, true} row pattern the balance test expects.
const char* const JohnDoePage =
    "<p><b>Account 1234567 (John Doe)</b></p>\r\n<form>\r\n"
    "<input type=hidden name=Gold_Ounces value=\"2.600000\">\r\n"
    "<input type=hidden name=Gold_Grams value=\"80.8700\">\r\n"
    "<input type=hidden name=Silver_Ounces value=\"0.000000\">\r\n"
    "<input type=hidden name=Silver_Grams value=\"0.0000\">\r\n"
    "<input type=hidden name=Platinum_Ounces value=\"0.000000\">\r\n"
    "<input type=hidden name=Platinum_Grams value=\"0.0000\">\r\n"
    "<input type=hidden name=Palladium_Ounces value=\"0.000000\">\r\n"
    "<input type=hidden name=Palladium_Grams value=\"15.5517\">\r\n</form>";

// The program's folder moved to a temporary one for one test.
class MovedAppDir {
public:
    // AppDir is set to the folder with a trailing '/' for the lifetime of this object. The
    // destructor puts the saved value back even when an ASSERT leaves the test early.
    explicit MovedAppDir(const std::filesystem::path& dir) : FSaved(AppDir) { AppDir = dir.string() + "/"; }
    ~MovedAppDir() { AppDir = FSaved; }

private:
    // AppDir as it was before the move, restored by the destructor.
    std::string FSaved;
};

}  // namespace

TEST_F(WindowsTest, TrayShowsTheFilePictureOfEachBusyAndLoginState) {
    CreateWindows();
    const char* const files[6] = {"tray-0", "tray-1", "tray-2", "tray-3", "tray-4", "tray-5"};
    // Each state, and back, so that a list shifted by one shows.
    for (int i : {0, 1, 2, 3, 4, 5, 0}) {
        Main->SetTrayPicture(i);
        const QImage expected = FileImage(files[i]);
        ASSERT_FALSE(expected.isNull()) << files[i];
        // The icon the tray holds after SetTrayPicture, compared pixel for pixel with the file
        // that state should show.
        EXPECT_EQ(Shown(Main->SysTray->Icon()), expected) << files[i];
    }
    // If these two files were equal, a list shifted by one could still pass the loop above.
    EXPECT_NE(FileImage("tray-0"), FileImage("tray-1")) << "the fixture files must differ";
}

TEST_F(WindowsTest, BalanceRowsShowTheStatePictureOfWhatIsHeld) {
    CreateWindows();
    TThreadParams p = BalanceRequest("1234567", "gold and silver");
    // A canned 200 answer carrying the account page stands in for the network. ProcessResults
    // fills the metal rows from it as if a balance request had returned.
    p.Results = {TUrlData{"HTTP/1.1 200 OK\r\n", JohnDoePage, true}};
    ProcessResults(p, AccountSession());
    const QImage held = FileImage("balance-1"), none = FileImage("balance-0");
    // If the two state pictures were equal, the per-row check below would prove nothing.
    ASSERT_NE(held, none);
    const bool holds[4] = {true, false, false, true};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Shown(Main->ListViewMetals->topLevelItem(i)->icon(0)), holds[i] ? held : none) << i;
}

TEST_F(WindowsTest, IndicatorAndDeleteButtonShowTheirFiles) {
    CreateWindows();
    EXPECT_EQ(Shown(Main->ImageMonitorOn->pixmap()), FileImage("monitor-on"));
    EXPECT_EQ(Shown(Main->ImageMonitorOff->pixmap()), FileImage("monitor-off"));
    // The lookup by object name must return the same pointer as the member, so the name and the
    // field refer to one button.
    auto* button = Find<imaging::TPngSpeedButton>("PngSpeedButtonDelete");
    ASSERT_EQ(button, Main->PngSpeedButtonDelete);
    EXPECT_EQ(button->PngImage().ToImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
              FileImage("button-delete"));
    // The login window's delete button carries the same picture.
    ASSERT_NE(app::FormLogin, nullptr);
    EXPECT_EQ(app::FormLogin->PngSpeedButtonDelete->PngImage().ToImage().convertToFormat(
                  QImage::Format_ARGB32_Premultiplied),
              FileImage("button-delete"));
}

TEST_F(WindowsTest, TrayIconDoubleClickTogglesTheWindowAndCarriesTheTrayMenu) {
    CreateWindows();
    EXPECT_EQ(Main->SysTray->PopupMenu(), Main->PopupMenu);
    Main->show();
    // Tray messages are fed straight into TrayMessage, so no real system tray is needed; each
    // double click flips visibility.
    Main->SysTray->TrayMessage(imaging::WM_LBUTTONDBLCLK);
    EXPECT_FALSE(Main->isVisible());
    Main->SysTray->TrayMessage(imaging::WM_LBUTTONDBLCLK);
    EXPECT_TRUE(Main->isVisible());
    // A single click toggles nothing.
    Main->SysTray->TrayMessage(imaging::WM_LBUTTONDOWN);
    // A press followed by a release is a single click and must leave the window shown.
    Main->SysTray->TrayMessage(imaging::WM_LBUTTONUP);
    EXPECT_TRUE(Main->isVisible());
}

TEST_F(WindowsTest, MissingOrBrokenPictureFilesLeaveBlanksInPlaceAndLogLines) {
    // The folder holds every picture but tray-2 (missing), tray-4 (cut
    // short) and balance-0 (not a PNG at all).
    const std::filesystem::path images = Dir / "app" / "images";
    std::filesystem::create_directories(images);
    for (const auto& entry : std::filesystem::directory_iterator(SourceImages))
        std::filesystem::copy_file(entry.path(), images / entry.path().filename());
    std::filesystem::remove(images / "tray-2.png");
    // Truncated to 40 bytes, the file still exists but is incomplete, unlike tray-2, which is
    // gone.
    std::filesystem::resize_file(images / "tray-4.png", 40);
    // Overwrites the copied file with bytes that are not a PNG at all.
    std::ofstream(images / "balance-0.png", std::ios::binary) << "GIF89a not a picture";
    // Set before CreateWindows so the windows made there load from the temporary folder and not
    // from the source tree.
    MovedAppDir moved(Dir / "app");

    CreateWindows();
    const struct {
        int Index;
        const char* File;  // null: blank
    } tray[] = {{0, "tray-0"}, {1, "tray-1"}, {2, nullptr}, {3, "tray-3"}, {4, nullptr}, {5, "tray-5"}};
    for (const auto& k : tray) {
        Main->SetTrayPicture(k.Index);
        const QImage shown = Shown(Main->SysTray->Icon());
        if (k.File)
            EXPECT_EQ(shown, FileImage(k.File)) << k.Index;
        else
            EXPECT_TRUE(Blank(shown)) << k.Index;
    }
    Main->ShowBalance();
    // Row 0 would show balance-0, the file made unreadable above, so it must be blank.
    EXPECT_TRUE(Blank(Shown(Main->ListViewMetals->topLevelItem(0)->icon(0))));

    const QStringList lines = LogLines();
    for (const char* file : {"tray-2.png", "tray-4.png", "balance-0.png"})
        EXPECT_EQ(lines.filter(file).size(), 1) << file << "\n" << lines.join("\n").toStdString();
    // A file that loads correctly leaves no log line.
    EXPECT_EQ(lines.filter("tray-3.png").size(), 0);
    // The queue of pending picture messages must be empty after logging, so none waits to be
    // logged a second time.
    EXPECT_TRUE(TakePictureMessages().empty()) << "each message is logged once";
}
