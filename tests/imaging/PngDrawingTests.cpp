// Drawing, transparency, pixel access, resizing, and the disabled looks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <memory>

#include "PngTestSupport.h"
#include "imaging/PngFunctions.h"
#include "imaging/PngPicture.h"
#include "platform/Startup.h"

using namespace imaging;
using namespace pngtest;

namespace {
// The application object is only created and destroyed through the startup pair registered below,
// so widgets and painters in every test run while it exists.
std::unique_ptr<QApplication> TestApplication;
// QApplication keeps references to argc and argv, so they are namespace-scope statics that outlive
// the object instead of locals inside the lambda.
int AppArgc = 1;
char AppName[] = "imaging_tests";
char* AppArgv[] = {AppName, nullptr};
}  // namespace

// Widgets need an application object; it lives for the whole test run.
void MaravelTestStartup(platform::TStartupList& list) {
    // The first lambda builds the application from the static arguments and the second resets the
    // pointer, destroying it.
    list.Add(
        "imaging-test-application", [] { TestApplication = std::make_unique<QApplication>(AppArgc, AppArgv); },
        [] { TestApplication.reset(); });
}

namespace {

// A picture of w x h made from RGBA pixels (one value for all).
TPngPicture Rgba(int w, int h, QRgb colour) {
    // Raw scanlines: each row starts with filter byte 0 (no filtering) and then has w pixels of
    // four bytes R, G, B, A, so a 2 x 1 picture yields 1 + 8 = 9 bytes.
    std::string rows;
    for (int y = 0; y < h; ++y) {
        rows += '\0';
        for (int x = 0; x < w; ++x)
            rows += std::string{char(qRed(colour)), char(qGreen(colour)), char(qBlue(colour)), char(qAlpha(colour))};
    }
    TPngPicture png;
    // Depth 8 and colour type 6 (RGBA) match the four-byte pixels; the file is the signature,
    // IHDR, one IDAT holding the compressed rows, and an empty IEND.
    png.LoadFromBytes(Signature() + Ihdr(uint32_t(w), uint32_t(h), 8, 6) + Chunk("IDAT", Deflate(rows)) +
                      Chunk("IEND", ""));
    return png;
}

// A 2 x 1 palette picture (indexes 0, 1) with the given tRNS bytes.
TPngPicture Palette2(const std::string& trns) {
    // Colour type 3 at depth 8 makes each pixel one palette index byte; the six PLTE bytes hold
    // two RGB entries, which later tests treat as red (index 0) and blue (index 1).
    std::string file = Signature() + Ihdr(2, 1, 8, 3) + Chunk("PLTE", std::string("\xFF\x00\x00\x00\x00\xFF", 6));
    // An empty argument leaves out tRNS entirely; otherwise each byte is the alpha of the entry
    // with the same index, and entries without a byte stay opaque.
    if (!trns.empty()) file += Chunk("tRNS", trns);
    // One row of three bytes: filter byte 0, then indexes 0 and 1.
    file += Chunk("IDAT", Deflate(std::string("\0\0\1", 3))) + Chunk("IEND", "");
    TPngPicture png;
    png.LoadFromBytes(file);
    return png;
}

// The background that drawing either keeps, replaces or blends over.
QImage Target(int w, int h, QRgb fill) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(fill);
    return img;
}

// The target is taken by value, so each call paints a fresh copy and the caller's image stays
// available for comparison; end() finishes painting before the copy is returned.
QImage DrawOn(const TPngPicture& png, QImage target, const QRect& r) {
    QPainter p(&target);
    png.Draw(p, r);
    p.end();
    return target;
}

}  // namespace

TEST(PngDrawing, AlphaZeroLeavesTheTargetAndAlphaFullCopies) {
    const QRgb back = qRgb(10, 200, 30);
    const QImage target = Target(4, 4, back);
    // Alpha 0 must leave the canvas exactly equal, even though the colour channels are not zero.
    EXPECT_EQ(DrawOn(Rgba(4, 4, qRgba(250, 0, 0, 0)), target, QRect(0, 0, 4, 4)), target);
    const QImage opaque = DrawOn(Rgba(4, 4, qRgba(250, 60, 5, 255)), target, QRect(0, 0, 4, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(opaque.pixel(x, y), qRgb(250, 60, 5));
    // Half alpha lands between the two colours.
    const QImage half = DrawOn(Rgba(4, 4, qRgba(250, 0, 0, 128)), target, QRect(0, 0, 4, 4));
    // Source-over blending: 250 x 128/255 plus background 10 x 127/255 gives (32000 + 1270) / 255
    // = 130; the tolerance of 2 absorbs rounding in the painter.
    EXPECT_NEAR(qRed(half.pixel(1, 1)), (250 * 128 + 10 * 127) / 255, 2);
    // The source green is 0, so only the background's 200 survives at 127/255: 25400 / 255 = 99.
    EXPECT_NEAR(qGreen(half.pixel(1, 1)), (200 * 127) / 255, 2);
}

TEST(PngDrawing, PaletteTransparencyUsesTheMaskOrBlending) {
    const QRgb back = qRgb(0, 255, 0);
    // One entry fully transparent: the colour-key path.
    TPngPicture keyed = Palette2(std::string("\x00", 1));
    // tRNS gives entry 0 alpha 0 and entry 1 none, so the mode is 1 and TransparentColor reports
    // entry 0's colour.
    EXPECT_EQ(keyed.TransparencyMode(), 1);
    EXPECT_EQ(keyed.TransparentColor(), RGBColor(255, 0, 0));
    QImage a = DrawOn(keyed, Target(2, 1, back), QRect(0, 0, 2, 1));
    // Pixel 0 uses the keyed entry and leaves the green background as it was; pixel 1 has no tRNS
    // byte and is drawn fully opaque.
    EXPECT_EQ(a.pixel(0, 0), back);
    EXPECT_EQ(a.pixel(1, 0), qRgb(0, 0, 255));
    // One entry at alpha 128: blending, not a colour key.
    TPngPicture half = Palette2(std::string("\x80", 1));
    // A partial alpha such as 128 gives mode 2 instead of 1.
    EXPECT_EQ(half.TransparencyMode(), 2);
    QImage b = DrawOn(half, Target(2, 1, back), QRect(0, 0, 2, 1));
    // Red 255 at about half alpha over green gives red near 128 and keeps about half of the
    // background's 255 green.
    EXPECT_NEAR(qRed(b.pixel(0, 0)), 128, 2);
    EXPECT_NEAR(qGreen(b.pixel(0, 0)), 127, 2);
    EXPECT_EQ(b.pixel(1, 0), qRgb(0, 0, 255));
    // Both entries now have their own partial alpha, and entry 1's blue over a background with no
    // blue should come out near 64.
    TPngPicture twoLevels = Palette2(std::string("\x80\x40", 2));
    EXPECT_EQ(twoLevels.TransparencyMode(), 2);
    QImage c = DrawOn(twoLevels, Target(2, 1, back), QRect(0, 0, 2, 1));
    EXPECT_NEAR(qBlue(c.pixel(1, 0)), 64, 2);
}

TEST(PngDrawing, RectanglesAreNormalisedScaledAndEmptyOnesDrawNothing) {
    TPngPicture png;
    // 2 x 1 RGB: red, blue.
    png.LoadFromBytes(Signature() + Ihdr(2, 1, 8, 2) + Chunk("IDAT", Deflate(std::string("\0\xFF\0\0\0\0\xFF", 7))) +
                      Chunk("IEND", ""));
    const QImage target = Target(6, 4, qRgb(1, 2, 3));
    // Drawing the 2 x 1 picture into a 4 x 2 rectangle turns each source pixel into a 2 x 2 block.
    const QImage normal = DrawOn(png, target, QRect(1, 1, 4, 2));
    // Negative width and height describe the area from the opposite corner; Draw must normalise
    // them so the result matches the positive rectangle exactly.
    EXPECT_EQ(DrawOn(png, target, QRect(5, 3, -4, -2)), normal) << "rectangle given right to left";
    // A zero width draws nothing and leaves the target unchanged.
    EXPECT_EQ(DrawOn(png, target, QRect(1, 1, 0, 2)), target);
    // Nearest neighbour: columns 1-2 red, 3-4 blue, rows 1-2.
    EXPECT_EQ(normal.pixel(1, 1), qRgb(255, 0, 0));
    EXPECT_EQ(normal.pixel(2, 2), qRgb(255, 0, 0));
    EXPECT_EQ(normal.pixel(3, 1), qRgb(0, 0, 255));
    EXPECT_EQ(normal.pixel(4, 2), qRgb(0, 0, 255));
    EXPECT_EQ(normal.pixel(0, 0), qRgb(1, 2, 3));
    EXPECT_EQ(normal.pixel(5, 3), qRgb(1, 2, 3));
    // A rectangle mostly outside the target draws only its visible part,
    // with the same source pixels as if all of it were drawn.
    const QImage huge = DrawOn(png, target, QRect(-100000, 0, 200000, 4));
    EXPECT_EQ(huge.pixel(0, 0), qRgb(0, 0, 255)) << "right half of the picture";
    EXPECT_EQ(huge.pixel(5, 3), qRgb(0, 0, 255));
    // Starting at 0, red covers columns 0..99999, so every visible column is red.
    const QImage left = DrawOn(png, target, QRect(0, 0, 200000, 4));
    EXPECT_EQ(left.pixel(0, 0), qRgb(255, 0, 0)) << "left half of the picture";
    EXPECT_EQ(left.pixel(5, 3), qRgb(255, 0, 0));
}

TEST(PngPixels, ReadingOutsideGivesZeroAndWritingOutsideDoesNothing) {
    TPngPicture png = Rgba(3, 2, qRgba(9, 8, 7, 255));
    // A negative coordinate, x equal to the width, and y equal to the height are all out of range
    // and read as 0.
    EXPECT_EQ(png.GetPixel(-1, 0), 0u);
    EXPECT_EQ(png.GetPixel(3, 0), 0u);
    EXPECT_EQ(png.GetPixel(0, 2), 0u);
    // Writes outside the picture must neither throw nor touch any pixel; the check on (1, 1) below
    // confirms the fill survives.
    png.SetPixel(3, 0, RGBColor(1, 1, 1));
    png.SetPixel(-1, -1, RGBColor(1, 1, 1));
    png.SetPixel(2, 1, RGBColor(100, 150, 200));
    EXPECT_EQ(png.GetPixel(2, 1), RGBColor(100, 150, 200));
    EXPECT_EQ(png.GetPixel(1, 1), RGBColor(9, 8, 7));
}

TEST(PngPixels, SetPixelOnPaletteImagesPicksTheNearestEntry) {
    TPngPicture png = Palette2("");
    // (20, 10, 240) is closest to the blue entry, so the pixel stores that index and reads back as
    // the palette colour, not the requested one.
    png.SetPixel(0, 0, RGBColor(20, 10, 240));
    EXPECT_EQ(png.GetPixel(0, 0), RGBColor(0, 0, 255));
    // (200, 30, 30) is closest to the red entry.
    png.SetPixel(1, 0, RGBColor(200, 30, 30));
    EXPECT_EQ(png.GetPixel(1, 0), RGBColor(255, 0, 0));
}

TEST(PngPixels, ResizeKeepsTheTopLeftAndZeroesTheRest) {
    TPngPicture png = Rgba(10, 10, qRgba(50, 60, 70, 200));
    // (9, 4) is in the last old column and in the last row that remains, so it must survive both
    // the widening and the shortening.
    png.SetPixel(9, 4, RGBColor(1, 2, 3));
    // Width grows from 10 to 20 while height shrinks from 10 to 5.
    png.Resize(20, 5);
    EXPECT_EQ(png.Width(), 20);
    EXPECT_EQ(png.Height(), 5);
    EXPECT_EQ(png.GetPixel(0, 0), RGBColor(50, 60, 70));
    EXPECT_EQ(png.GetPixel(9, 4), RGBColor(1, 2, 3));
    // Columns 10..19 are new and read as colour 0.
    EXPECT_EQ(png.GetPixel(10, 0), 0u);
    EXPECT_EQ(png.GetPixel(19, 4), 0u);
    // Kept pixels keep alpha 200, and new pixels get alpha 0.
    EXPECT_EQ(png.AlphaScanline(4)[9], 200);
    EXPECT_EQ(png.AlphaScanline(4)[10], 0);
    // Saved and read back by libpng with the new size.
    TRGBA back = LibpngRead(png.SaveToBytes());
    EXPECT_EQ(back.Width, 20u);
    // (row 4 x width 20 + column 9) x 4 bytes + 3 = 359 is the alpha byte of pixel (9, 4) in
    // libpng's output.
    EXPECT_EQ(back.Pixels[(4 * 20 + 9) * 4 + 3], 200);
    // A zero dimension and a negative height are both rejected with EPNGInvalidNewSize.
    EXPECT_THROW(png.Resize(0, 5), EPNGInvalidNewSize);
    EXPECT_THROW(png.SetHeight(-3), EPNGInvalidNewSize);
}

TEST(PngPixels, OperationsWithoutAHeaderRaise) {
    TPngPicture png;
    // A default picture has no header chunk: pixel access, AddAlphaChannel and Resize throw, while
    // Width reports 0 and Draw paints nothing.
    EXPECT_THROW(png.GetPixel(0, 0), EPNGHeaderNotPresent);
    EXPECT_THROW(png.AddAlphaChannel(), EPNGHeaderNotPresent);
    EXPECT_THROW(png.Resize(2, 2), EPNGHeaderNotPresent);
    EXPECT_EQ(png.Width(), 0);
    QImage target = Target(2, 2, qRgb(1, 1, 1));
    EXPECT_EQ(DrawOn(png, target, QRect(0, 0, 2, 2)), target);
}

TEST(PngTransparency, ModesAndAlphaChannelsByColourType) {
    TPngPicture grey;
    // A 1 x 1 grey picture (colour type 0, depth 8).
    grey.LoadFromBytes(Signature() + Ihdr(1, 1, 8, 0) + Chunk("IDAT", Deflate(std::string("\0\x40", 2))) +
                       Chunk("IEND", ""));
    EXPECT_EQ(grey.TransparencyMode(), 0);
    // For grey, adding alpha switches to colour type 4 and gives the existing pixel full alpha
    // 255.
    grey.AddAlphaChannel();
    EXPECT_EQ(grey.HeaderChunk()->ColorType, 4);
    EXPECT_EQ(grey.TransparencyMode(), 2);
    EXPECT_EQ(grey.AlphaScanline(0)[0], 255);
    // GetPixel spreads the grey value over equal R, G and B.
    EXPECT_EQ(grey.GetPixel(0, 0), RGBColor(0x40, 0x40, 0x40));

    TPngPicture pal = Palette2("");
    EXPECT_EQ(pal.TransparencyMode(), 0);
    // A palette picture keeps its colour type; instead a tRNS chunk with one byte for each of the
    // 256 possible indexes is added.
    pal.AddAlphaChannel();
    auto* t = pal.FindChunk<TChunktRNS>();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->DataSize(), 256u);
    EXPECT_EQ(pal.TransparencyMode(), 2);
    // Pixels[3] is the first pixel's alpha as libpng decodes it, so the new tRNS leaves it opaque.
    EXPECT_EQ(LibpngRead(pal.SaveToBytes()).Pixels[3], 255);

    // A bitmap with a transparent colour becomes a picture whose saved file
    // carries that colour as transparent.
    QImage bitmap(2, 1, QImage::Format_RGB32);
    bitmap.setPixel(0, 0, qRgb(255, 0, 255));
    bitmap.setPixel(1, 0, qRgb(1, 2, 3));
    TPngPicture keyed;
    // The true flag marks pixels of the given colour as transparent, which gives mode 1.
    keyed.AssignFromImage(bitmap, true, RGBColor(255, 0, 255));
    EXPECT_EQ(keyed.TransparencyMode(), 1);
    TRGBA back = LibpngRead(keyed.SaveToBytes());
    // In libpng's RGBA bytes, pixel 0's alpha (offset 3) is 0, and pixel 1 keeps alpha 255 (offset
    // 7) and red 1 (offset 4).
    EXPECT_EQ(back.Pixels[3], 0);
    EXPECT_EQ(back.Pixels[7], 255);
    EXPECT_EQ(back.Pixels[4], 1);
}

TEST(PngTransparency, GreyColourKeyOfTwoBitAndSixteenBitImagesMatchesTheStoredPixels) {
    // Each case is a grey image whose tRNS names one grey value; alpha from ToImage is checked
    // against libpng decoding the saved file.
    struct TCase {
        const char* Name;
        int Depth;
        std::string Row, Trns;
    };
    const TCase cases[] = {
        {"2-bit value 2", 2, std::string("\x98", 1), std::string("\x00\x02", 2)},  // pixels 2,1,2,0
        {"16-bit value 0x8000", 16, std::string("\x80\x00\x10\x00", 4), std::string("\x80\x00", 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The single 2-bit row byte holds four pixels; the four 16-bit row bytes hold two.
        const uint32_t w = c.Depth == 2 ? 4 : 2;
        TPngPicture png;
        png.LoadFromBytes(Signature() + Ihdr(w, 1, c.Depth, 0) + Chunk("tRNS", c.Trns) +
                          Chunk("IDAT", Deflate('\0' + c.Row)) + Chunk("IEND", ""));
        const QImage img = png.ToImage();
        const std::string saved = png.SaveToBytes();
        TRGBA oracle = LibpngRead(saved);
        // libpng acts as the oracle: every pixel's alpha in our rendering must equal libpng's; x
        // is streamed so a failure names the column.
        for (uint32_t x = 0; x < w; ++x) EXPECT_EQ(qAlpha(img.pixel(int(x), 0)), oracle.Pixels[x * 4 + 3]) << x;
        // Pixel 0 carries the keyed value in both cases, so it must be transparent; this also
        // fails if both sides agree on no transparency at all.
        EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
        // The saved picture keeps the same transparent pixels.
        TPngPicture again;
        // Reloading the saved bytes shows that saving kept the key matched to the stored samples.
        again.LoadFromBytes(saved);
        for (uint32_t x = 0; x < w; ++x)
            EXPECT_EQ(qAlpha(again.ToImage().pixel(int(x), 0)), qAlpha(img.pixel(int(x), 0))) << x;
    }
}

// ---- disabled looks ------------------------------------------------------------

TEST(PngBlend, ScalesAlphaAndTurnsPaletteImagesIntoRgbWithAlpha) {
    TPngPicture rgba = Rgba(2, 2, qRgba(10, 20, 30, 255));
    rgba.AlphaScanline(1)[1] = 100;
    // The expected values match alpha x 128 / 256 rounded: 255 gives 127.5, so 128, and 100 gives
    // 50.
    BlendPngImage(rgba, 127);
    EXPECT_EQ(rgba.AlphaScanline(0)[0], 128);
    EXPECT_EQ(rgba.AlphaScanline(1)[1], 50);  // 100 / 256 x 128

    TPngPicture pal = Palette2("");
    // A palette without tRNS becomes colour type 6, and each of its opaque pixels gets alpha 127.
    BlendPngImage(pal, 127);
    EXPECT_EQ(pal.HeaderChunk()->ColorType, 6);
    EXPECT_EQ(pal.AlphaScanline(0)[0], 127);
    EXPECT_EQ(pal.AlphaScanline(0)[1], 127);
    // The conversion keeps each pixel's palette colour.
    EXPECT_EQ(pal.GetPixel(1, 0), RGBColor(0, 0, 255));

    TPngPicture keyed = Palette2(std::string("\x00", 1));
    BlendPngImage(keyed, 127);
    // Entry 0 has alpha 0 and stays at 0 after scaling, while entry 1 has no tRNS byte and gets
    // 127 like an opaque pixel.
    EXPECT_EQ(keyed.AlphaScanline(0)[0], 0) << "the transparent colour stays invisible";
    EXPECT_EQ(keyed.AlphaScanline(0)[1], 127);

    // A palette with graded alpha keeps its shape.
    TPngPicture graded = Palette2(std::string("\x00\xC8", 2));
    BlendPngImage(graded, 127);
    EXPECT_EQ(graded.AlphaScanline(0)[0], 0);
    EXPECT_EQ(graded.AlphaScanline(0)[1], 100);

    TPngPicture rgb;
    rgb.LoadFromBytes(Signature() + Ihdr(1, 1, 8, 2) + Chunk("IDAT", Deflate(std::string("\0\1\2\3", 4))) +
                      Chunk("IEND", ""));
    // RGB has no alpha, so it gains one: full 255 at amount 63 becomes 64 (255 x 64 / 256 = 63.75,
    // rounded).
    BlendPngImage(rgb, 63);
    EXPECT_EQ(rgb.HeaderChunk()->ColorType, 6);
    EXPECT_EQ(rgb.AlphaScanline(0)[0], 64);
    // The saved file carries the new alpha as libpng decodes it.
    EXPECT_EQ(LibpngRead(rgb.SaveToBytes()).Pixels[3], 64);
}

TEST(PngGrayscale, MovesColoursTowardsTheirGreyValue) {
    struct TCase {
        uint8_t Amount;
        QRgb Colour;
        TColor Expected;
    };
    // (200, 100, 50): grey = 60 + 59 + 5.5 = 124.5, rounded to even 124.
    const QRgb brown = qRgba(200, 100, 50, 255);
    // The cases fit colour x (255 - amount)/256 + grey x (amount + 1)/256, each part rounded:
    // amount 127 on red 200 gives 100 + 62 = 162, and amount 255 leaves only the grey.
    const TCase cases[] = {
        {255, brown, RGBColor(124, 124, 124)},
        {127, brown, RGBColor(100 + 62, 50 + 62, 25 + 62)},
        {0, brown, RGBColor(199, 100, 50)},  // round(c x 255/256) + round(124/256)
        // Both halves of white round to 128: the sum stops at white.
        {127, qRgba(255, 255, 255, 255), RGBColor(255, 255, 255)},
        {128, qRgba(255, 255, 255, 255), RGBColor(255, 255, 255)},
        {127, qRgba(0, 0, 0, 255), RGBColor(0, 0, 0)},
    };
    for (const auto& c : cases) {
        // The trace shows the amount and the colour in hex so a failing case can be told apart.
        SCOPED_TRACE(testing::Message() << int(c.Amount) << " on " << std::hex << c.Colour);
        TPngPicture png = Rgba(1, 1, c.Colour);
        GrayscalePngImage(png, c.Amount);
        EXPECT_EQ(png.GetPixel(0, 0), c.Expected);
    }
    TPngPicture pal = Palette2("");
    // Amount 255 turns the red palette entry fully grey.
    GrayscalePngImage(pal, 255);
    const TColor red = pal.GetPixel(0, 0);
    EXPECT_EQ(GetRValue(red), GetGValue(red));
    EXPECT_EQ(GetRValue(red), 76);  // 0.30 x 255 = 76.5 -> 76
}

TEST(PngDisabledDrawing, OptionsApplyToACopyOnly) {
    // The picture is const; the options must change a copy only.
    const TPngPicture png = Rgba(2, 2, qRgba(200, 0, 0, 255));
    const QRgb back = qRgb(0, 0, 0);
    QImage plain = Target(2, 2, back), blended = Target(2, 2, back);
    {
        QPainter p(&plain);
        // Options 0 draw the picture unchanged.
        DrawPngWithOptions(png, p, QRect(0, 0, 2, 2), 0);
    }
    {
        QPainter p(&blended);
        // The blend-on-disabled bit reduces opacity, so red 200 over black lands near 100.
        DrawPngWithOptions(png, p, QRect(0, 0, 2, 2), PngOptionBit(pngBlendOnDisabled));
    }
    EXPECT_EQ(plain.pixel(0, 0), qRgb(200, 0, 0));
    EXPECT_NEAR(qRed(blended.pixel(0, 0)), 100, 2);
    // The original's alpha is still 255, so blending happened on a copy.
    EXPECT_EQ(png.AlphaScanline(0)[0], 255) << "the original is untouched";
}

TEST(PngConversions, MasksAndTransparentColoursBecomeAlpha) {
    QImage colour(2, 1, QImage::Format_RGB32);
    colour.setPixel(0, 0, qRgb(10, 20, 30));
    colour.setPixel(1, 0, qRgb(40, 50, 60));
    QImage mask(2, 1, QImage::Format_RGB32);
    mask.setPixel(0, 0, qRgb(255, 255, 255));
    mask.setPixel(1, 0, qRgb(0, 0, 0));
    std::unique_ptr<TPngPicture> png;
    // White in the mask becomes alpha 255 and black becomes 0; a transparent pixel keeps its
    // colour.
    ColorAndMaskToPng(colour, mask, png, false);
    EXPECT_EQ(png->AlphaScanline(0)[0], 255);
    EXPECT_EQ(png->AlphaScanline(0)[1], 0);
    EXPECT_EQ(png->GetPixel(1, 0), RGBColor(40, 50, 60));
    // With the last argument true the mask's meaning is reversed.
    ColorAndMaskToPng(colour, mask, png, true);
    EXPECT_EQ(png->AlphaScanline(0)[0], 0);
    EXPECT_EQ(png->AlphaScanline(0)[1], 255);

    // Pixels equal to the given colour become transparent; the others stay opaque.
    MaskedBitmapToPng(colour, RGBColor(40, 50, 60), png);
    EXPECT_EQ(png->AlphaScanline(0)[0], 255);
    EXPECT_EQ(png->AlphaScanline(0)[1], 0);

    // Automatic transparency takes the bottom-left pixel's colour.
    QImage bitmap(2, 2, QImage::Format_RGB32);
    bitmap.fill(qRgb(1, 1, 1));
    bitmap.setPixel(0, 1, qRgb(9, 9, 9));
    bitmap.setPixel(1, 0, qRgb(9, 9, 9));
    // The bottom-left pixel (0, 1) is (9, 9, 9), so both pixels of that colour get alpha 0 and the
    // rest stay at 255.
    GraphicToPng(bitmap, png, true, true);
    EXPECT_EQ(png->AlphaScanline(0)[1], 0);
    EXPECT_EQ(png->AlphaScanline(1)[0], 0);
    EXPECT_EQ(png->AlphaScanline(0)[0], 255);
    // With the default arguments no transparency is added.
    GraphicToPng(bitmap, png);
    EXPECT_EQ(png->TransparencyMode(), 0) << "an opaque bitmap gets no alpha";
}

TEST(PngClipboard, PictureGoesThroughTheClipboardAsAnOpaqueBitmap) {
    TPngPicture png = Rgba(3, 2, qRgba(10, 20, 30, 255));
    // Pixel (0, 0) is made fully transparent before copying.
    png.AlphaScanline(0)[0] = 0;
    png.SaveToClipboardFormat();
    TPngPicture back;
    back.LoadFromClipboardFormat();
    // An empty result means nothing came back from the clipboard, so the test is skipped.
    if (back.Empty()) GTEST_SKIP() << "the platform offers no clipboard";
    EXPECT_EQ(back.Width(), 3);
    // The clipboard form carries no alpha.
    EXPECT_EQ(back.TransparencyMode(), 0);
    EXPECT_EQ(back.GetPixel(1, 1), RGBColor(10, 20, 30));
    EXPECT_EQ(back.GetPixel(0, 0), RGBColor(255, 255, 255)) << "transparent pixels show the white page";
}
