// Disabled looks of pictures and conversions of bitmaps and icons to PNG.
#include "imaging/PngFunctions.h"

#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QRect>
#include <cmath>

#include "imaging/PngImageList.h"

namespace imaging {

namespace {

// Rounds half to even, as the display arithmetic expects.
uint8_t RoundByte(double v) {
    // std::nearbyint follows the current rounding mode, which is ties-to-even by default. The
    // clamp then keeps the byte in 0..255; for example 255.5 rounds to 256 and is stored as 255.
    double r = std::nearbyint(v);
    return uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
}

// The alpha is scaled by (amount + 1) / 256. With alpha 255 and amount 127: 255 / 256 * 128 =
// 127.5, which rounds to the even 128. With amount 255 the factor is exactly 1, so the alpha is
// unchanged.
uint8_t ScaledAlpha(uint8_t alpha, uint8_t amount) { return RoundByte(alpha / 256.0 * (amount + 1)); }

// A new RGB picture of the image's size with its colours, and (when the image
// carries transparency) an alpha channel.
std::unique_ptr<TPngPicture> RgbFromImage(const QImage& image) {
    auto png = std::make_unique<TPngPicture>();
    // An RGB32 image has no colour table, so AssignFromImage takes its non-indexed path and builds
    // a colour type 2 picture. Any alpha of the source is dropped here, and the callers add their
    // own alpha channel afterwards.
    png->AssignFromImage(image.convertToFormat(QImage::Format_RGB32));
    return png;
}

// AlphaScanline returns null when the picture has no alpha memory or the row is outside the
// picture, so the write is then skipped. The column x is not checked and must lie inside the row.
void SetAlpha(TPngPicture& png, int32_t x, int32_t y, uint8_t a) {
    if (uint8_t* row = png.AlphaScanline(y)) row[x] = a;
}

}  // namespace

void BlendPngImage(TPngPicture& Png, uint8_t Amount) {
    // A picture without chunks has nothing to blend; calling HeaderChunk on it would raise.
    if (Png.Empty()) return;
    TChunkIHDR* h = Png.HeaderChunk();
    // Mode 1 means a single key colour is fully transparent. Its colour is read here, before any
    // conversion below removes or replaces the tRNS chunk.
    const bool bitTransparent = Png.TransparencyMode() == 1;
    const TColor transparent = Png.TransparentColor();
    // Grey and palette pictures have no per-pixel alpha byte in their memory, so they are rebuilt
    // as a new 8-bit RGB picture that has one.
    if (h->ColorType == 0 || h->ColorType == 3) {
        // Rebuilt as RGB with alpha. The colours come from the image memory's
        // colour table, so indexes beyond a short palette cannot fail here.
        const QImage src = Png.ToImage();
        // Mode 2 on a palette picture means the tRNS entries hold real alpha values, which ToImage
        // has already put into each pixel's qAlpha.
        const bool paletteAlpha = h->ColorType == 3 && Png.TransparencyMode() == 2;
        QImage blank(src.size(), QImage::Format_RGB32);
        blank.fill(Qt::black);
        TPngPicture rgb;
        // AssignFromImage of a black RGB32 image gives a type 2 picture. AddAlphaChannel then
        // turns it into type 6 with every alpha at 255, so each pixel and alpha can be set below.
        rgb.AssignFromImage(blank);
        rgb.AddAlphaChannel();
        for (int y = 0; y < src.height(); ++y)
            for (int x = 0; x < src.width(); ++x) {
                const QRgb p = src.pixel(x, y);
                const TColor c = RGBColor(uint8_t(qRed(p)), uint8_t(qGreen(p)), uint8_t(qBlue(p)));
                // On a type 6 picture SetPixel stores the colour directly as blue, green and red
                // bytes, so no palette lookup is involved.
                rgb.SetPixel(x, y, c);
                uint8_t a = Amount;
                if (bitTransparent && c == transparent)
                    a = 0;
                else if (paletteAlpha)
                    // Partly transparent palettes keep their shape.
                    a = ScaledAlpha(uint8_t(qAlpha(p)), Amount);
                SetAlpha(rgb, x, y, a);
            }
        // Assign replaces every chunk of Png with copies of rgb's chunks. The picture becomes
        // colour type 6, and its former PLTE and tRNS are gone.
        Png.Assign(&rgb);
        return;
    }
    // AddAlphaChannel removes the tRNS chunk of a type 2 picture and sets all alpha to 255. The
    // key colour read above still sends its pixels to alpha 0 in the loop below.
    if (h->ColorType == 2) Png.AddAlphaChannel();
    h = Png.HeaderChunk();
    if (h->ColorType != 4 && h->ColorType != 6) return;
    // Each alpha byte is scaled in place. For type 4 GetPixel returns the stored grey, and
    // bitTransparent is false there because such pictures report mode 2.
    for (int32_t y = 0; y < int32_t(h->Height); ++y) {
        uint8_t* alpha = Png.AlphaScanline(y);
        for (int32_t x = 0; x < int32_t(h->Width); ++x)
            alpha[x] = (bitTransparent && Png.GetPixel(x, y) == transparent) ? 0 : ScaledAlpha(alpha[x], Amount);
    }
}

namespace {
// Grey uses the weights 0.30, 0.59 and 0.11, which sum to 1, so a pure white or pure black colour
// keeps its value as grey.
void GreyColour(uint8_t& r, uint8_t& g, uint8_t& b, uint8_t amount) {
    const uint8_t grey = RoundByte(0.30 * r + 0.59 * g + 0.11 * b);
    // The two rounded parts may reach 256 (white at amount 127): the sum
    // stops at 255 rather than wrapping to black.
    auto mix = [&](uint8_t c) {
        // At amount 255 the first part is 0 and the second is grey / 256 * 256 = grey, so the
        // colour becomes exactly its grey value. At amount 0 the result is about c * 255 / 256
        // plus grey / 256.
        const unsigned sum = RoundByte(c / 256.0 * (255 - amount)) + RoundByte((grey % 256) / 256.0 * (amount + 1));
        return uint8_t(sum > 255 ? 255 : sum);
    };
    r = mix(r);
    g = mix(g);
    b = mix(b);
}
}  // namespace

void GrayscalePngImage(TPngPicture& Png, uint8_t Amount) {
    if (Png.Empty()) return;
    TChunkIHDR* h = Png.HeaderChunk();
    switch (h->ColorType) {
        case 3: {
            // Palette pictures are greyed by changing only the palette entries. The pixel indexes
            // stay the same, and SetPalette refreshes the colour table that ToImage reads.
            TPalette pal = Png.GetPalette();
            for (auto& e : pal) GreyColour(e.peRed, e.peGreen, e.peBlue, Amount);
            Png.SetPalette(pal);
            break;
        }
        // Types 2 and 6 both keep three bytes per pixel in memory, with alpha stored apart, so
        // their alpha is untouched. Types 0 and 4 are already grey and fall to default.
        case 2:
        case 6:
            for (int32_t y = 0; y < int32_t(h->Height); ++y) {
                uint8_t* row = Png.Scanline(y);
                // Memory bytes are in blue, green, red order, so the byte at 3x + 2 is passed as
                // red.
                for (uint32_t x = 0; x < h->Width; ++x) GreyColour(row[3 * x + 2], row[3 * x + 1], row[3 * x], Amount);
            }
            break;
        default:
            break;
    }
}

void DrawPngWithOptions(const TPngPicture& Png, QPainter& Canvas, const QRect& Rect, TPngOptions Options) {
    if (Options == 0) {
        Png.Draw(Canvas, Rect);
        return;
    }
    // The caller's picture is never changed; the disabled look is applied to a throwaway copy.
    TPngPicture copy(Png);
    // Blending comes before greying. Amount 127 maps alpha 255 to 128, and amount 255 then gives
    // pure grey.
    if (Options & PngOptionBit(pngBlendOnDisabled)) BlendPngImage(copy, 127);
    if (Options & PngOptionBit(pngGrayscaleOnDisabled)) GrayscalePngImage(copy, 255);
    copy.Draw(Canvas, Rect);
}

void GraphicToPng(const QIcon& Graphic, std::unique_ptr<TPngPicture>& Png) {
    Png.reset();
    QSize size;
    // The size with the largest area wins; on a tie the first one listed is kept.
    for (const QSize& s : Graphic.availableSizes())
        if (s.width() * s.height() > size.width() * size.height()) size = s;
    // An icon with no sizes yields an empty picture rather than a null pointer, so callers can
    // dereference Png.
    if (!size.isValid() || size.isEmpty()) {
        Png = std::make_unique<TPngPicture>();
        return;
    }
    // The pixmap's image keeps its alpha. The QImage overload below is called without a key
    // colour.
    GraphicToPng(Graphic.pixmap(size).toImage(), Png);
}

void GraphicToPng(const QImage& Graphic, std::unique_ptr<TPngPicture>& Png, bool Transparent, bool AutoTransparent,
                  TColor TransparentColor) {
    // Png is reset first. The null-image branch and RgbFromImage then both give it a new picture,
    // so Png is never left null.
    Png.reset();
    if (Graphic.isNull()) {
        Png = std::make_unique<TPngPicture>();
        return;
    }
    // ARGB32 makes every pixel read below carry a real alpha value, whatever the source format.
    const QImage src = Graphic.convertToFormat(QImage::Format_ARGB32);
    // Every pixel starts opaque. The buffer is only copied into the picture when some pixel turns
    // out not to be.
    std::vector<uint8_t> alpha(size_t(src.width()) * src.height(), 255);
    bool hasAlpha = false;
    // An image whose alpha channel is fully opaque leaves hasAlpha false, so the result stays RGB
    // with no alpha memory.
    if (Graphic.hasAlphaChannel())
        for (int y = 0; y < src.height(); ++y)
            for (int x = 0; x < src.width(); ++x) {
                alpha[size_t(y) * src.width() + x] = uint8_t(qAlpha(src.pixel(x, y)));
                hasAlpha = hasAlpha || qAlpha(src.pixel(x, y)) != 255;
            }
    if (Transparent) {
        // Only the low 24 bits are kept so that they compare with RGBColor values.
        TColor key = TransparentColor & 0xFFFFFF;
        if (AutoTransparent) {
            // With AutoTransparent the bottom-left pixel's colour becomes the key, replacing
            // TransparentColor.
            const QRgb p = src.pixel(0, src.height() - 1);
            key = RGBColor(uint8_t(qRed(p)), uint8_t(qGreen(p)), uint8_t(qBlue(p)));
        }
        for (int y = 0; y < src.height(); ++y)
            for (int x = 0; x < src.width(); ++x) {
                const QRgb p = src.pixel(x, y);
                if (RGBColor(uint8_t(qRed(p)), uint8_t(qGreen(p)), uint8_t(qBlue(p))) == key) {
                    alpha[size_t(y) * src.width() + x] = 0;
                    hasAlpha = true;
                }
            }
    }
    // RgbFromImage drops the alpha. AddAlphaChannel then makes the picture type 6 with opaque
    // alpha, and the rows of the alpha buffer overwrite it.
    Png = RgbFromImage(src);
    if (hasAlpha) {
        Png->AddAlphaChannel();
        for (int y = 0; y < src.height(); ++y)
            std::copy_n(alpha.data() + size_t(y) * src.width(), src.width(), Png->AlphaScanline(y));
    }
}

void ColorAndMaskToPng(const QImage& Color, const QImage& Mask, std::unique_ptr<TPngPicture>& Png, bool InvertMask) {
    Png = RgbFromImage(Color);
    // A null Color image gives an empty picture, and Png stays non-null.
    if (Png->Empty()) return;
    Png->AddAlphaChannel();
    for (int y = 0; y < Color.height(); ++y)
        for (int x = 0; x < Color.width(); ++x) {
            // Outside the mask reads as white.
            uint8_t m = Mask.valid(x, y) ? uint8_t(qRed(Mask.pixel(x, y))) : 255;
            // The alpha comes from the mask's red channel; for example a black mask pixel gives 0,
            // or 255 with InvertMask.
            SetAlpha(*Png, x, y, InvertMask ? uint8_t(255 - m) : m);
        }
}

void MaskedBitmapToPng(const QImage& Bitmap, TColor TransparentColor, std::unique_ptr<TPngPicture>& Png) {
    Png = RgbFromImage(Bitmap);
    if (Png->Empty()) return;
    Png->AddAlphaChannel();
    // The key keeps only its low 24 bits so that it compares with the colours GetPixel returns.
    const TColor key = TransparentColor & 0xFFFFFF;
    // GetPixel on the type 6 picture returns the stored colour unchanged, so only exact matches
    // become transparent.
    for (int y = 0; y < Bitmap.height(); ++y)
        for (int x = 0; x < Bitmap.width(); ++x) SetAlpha(*Png, x, y, Png->GetPixel(x, y) == key ? 0 : 255);
}

void ImageListItemToPng(TPngPicture& Png, const TPngImageList& ImageList, int32_t Index) {
    // An index outside the list leaves Png as it was.
    if (Index < 0 || Index >= ImageList.PngImages().Count()) return;
    // An item without a picture also leaves Png unchanged. Otherwise Assign replaces all of Png's
    // chunks with copies.
    if (TPngPicture* src = ImageList.PngImages().Items(Index)->PngImage()) Png.Assign(src);
}

}  // namespace imaging
