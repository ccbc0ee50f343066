// Components rendered under the offscreen platform against small golden
// pictures kept in tests/imaging/golden. MARAVEL_UPDATE_GOLDEN=1 rewrites them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <cstdlib>
#include <memory>

#include "imaging/PngFunctions.h"
#include "imaging/PngPicture.h"
#include "imaging/PngSpeedButton.h"

using namespace imaging;

namespace {

// Golden pictures are read from, and on an update run written to, the source tree rather than the
// build tree, so an update changes the files kept with the tests.
const std::string GoldenDir = std::string(MARAVEL_SOURCE_DIR) + "/tests/imaging/golden/";

// Loads a shipped picture by bare name from data/images, so these tests draw the same files the
// program uses.
TPngPicture Shipped(const char* name) {
    TPngPicture png;
    png.LoadFromFile(std::string(MARAVEL_SOURCE_DIR) + "/data/images/" + name + ".png");
    return png;
}

// Both sides are compared as ARGB32, allowing a difference of 2 per channel. Every differing pixel
// is counted rather than stopping at the first, so the failure message shows the full count.
void ExpectMatchesGolden(const QImage& shot, const std::string& name) {
    const QImage actual = shot.convertToFormat(QImage::Format_ARGB32);
    // With the variable set, the golden file is rewritten from this shot before the comparison.
    // The comparison then runs against the new file and passes for it.
    if (std::getenv("MARAVEL_UPDATE_GOLDEN")) {
        std::unique_ptr<TPngPicture> png;
        GraphicToPng(actual, png);
        png->Filters = 0x1F;
        png->CompressionLevel = 9;
        png->SaveToFile(GoldenDir + name + ".png");
    }
    TPngPicture golden;
    ASSERT_NO_THROW(golden.LoadFromFile(GoldenDir + name + ".png")) << name;
    const QImage want = golden.ToImage();
    // ASSERT_EQ returns only from this helper, so a size mismatch skips the pixel loop and the
    // test continues.
    ASSERT_EQ(want.size(), actual.size());
    int differing = 0;
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x) {
            const QRgb a = want.pixel(x, y), b = actual.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) > 2 || std::abs(qGreen(a) - qGreen(b)) > 2 ||
                std::abs(qBlue(a) - qBlue(b)) > 2 || std::abs(qAlpha(a) - qAlpha(b)) > 2)
                ++differing;
        }
    EXPECT_EQ(differing, 0) << name << ": pixels differ from the golden picture";
}

}  // namespace

TEST(GoldenPictures, TrayPictureDrawnPlainScaledAndDisabled) {
    const TPngPicture tray = Shipped("tray-5");
    // The width of 80 holds three 16-pixel cells plus one 32-pixel cell. The white fill gives
    // blended pixels a fixed background.
    QImage sheet(80, 32, QImage::Format_ARGB32);
    sheet.fill(qRgb(255, 255, 255));
    {
        QPainter p(&sheet);
        DrawPngWithOptions(tray, p, QRect(0, 0, 16, 16), 0);
        DrawPngWithOptions(tray, p, QRect(16, 0, 16, 16), PngOptionBit(pngBlendOnDisabled));
        DrawPngWithOptions(tray, p, QRect(32, 0, 16, 16), PngOptionBit(pngGrayscaleOnDisabled));
        // The last cell draws the 16-pixel picture scaled to 32 x 32 with both options set
        // together.
        DrawPngWithOptions(tray, p, QRect(48, 0, 32, 32),
                           PngOptionBit(pngBlendOnDisabled) | PngOptionBit(pngGrayscaleOnDisabled));
    }
    ExpectMatchesGolden(sheet, "tray-drawn");
}

TEST(GoldenPictures, GlyphButtonWithoutCaptionEnabledAndDisabled) {
    const TPngPicture glyph = Shipped("button-refresh");
    for (bool enabled : {true, false}) {
        // A fresh parent for each state keeps the enabled and disabled grabs apart. The fixed
        // window colour, filled automatically, puts a known background behind the glyph.
        QWidget parent;
        QPalette pal = parent.palette();
        pal.setColor(QPalette::Window, qRgb(240, 240, 240));
        parent.setPalette(pal);
        parent.setAutoFillBackground(true);
        parent.resize(24, 24);
        TPngSpeedButton button(&parent);
        button.SetPngImage(&glyph);
        button.setGeometry(0, 0, 24, 24);
        button.setEnabled(enabled);
        // The parent is shown before grab() so the button is laid out and painted as on screen.
        parent.show();
        ExpectMatchesGolden(parent.grab().toImage(), enabled ? "button-enabled" : "button-disabled");
    }
}
