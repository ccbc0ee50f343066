// GIF frame rendering and conversion: a frame's 8-bit bitmap (plain or
// dithered to the 216-colour palette) and one-bit mask of its transparent
// pixels, drawing stretched or tiled, bounds and pixel access, and frames
// made from other frames and from pictures.
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "imaging/GifPicture.h"

namespace imaging {

namespace {

// a * b / c rounded to the nearest integer.
int MulDiv(int a, int b, int c) {
    // A zero divisor returns a unchanged. Otherwise the product is computed in double and rounded,
    // so MulDiv(10, 200, 100) = 20.
    if (c == 0) return a;
    return int(std::llround(double(a) * b / c));
}

QList<QRgb> ColorTable(const TPalette& p) {
    QList<QRgb> t(256, qRgb(0, 0, 0));
    for (size_t i = 0; i < p.size() && i < 256; ++i) t[qsizetype(i)] = qRgb(p[i].peRed, p[i].peGreen, p[i].peBlue);
    return t;
}

}  // namespace

// Tries the cached FramePalette, then the web-safe palette while dithering, then the frame's
// colour map. The first three results are cached, so once set FramePalette wins until SetPalette
// clears it. The image-level palette is not cached.
TPalette TGIFSubImage::GetPalette() {
    if (FramePalette) return *FramePalette;
    if (Image && Image->DitheringActive()) {
        FramePalette = CreateWebSafePalette();
        return *FramePalette;
    }
    if (ColorMap.Count > 0) {
        FramePalette = ColorMap.ExportPalette();
        return *FramePalette;
    }
    return Image ? Image->GetPalette() : TPalette();
}

void TGIFSubImage::SetPalette(const TPalette& P) {
    const bool none = P.empty();
    // Does nothing when clearing an absent palette or setting an equal one.
    if ((none && !FramePalette) || (FramePalette && SamePalette(*FramePalette, P))) return;
    // A built bitmap was rendered with the old colours, so it is dropped to be rebuilt, and the
    // image is flagged and notified.
    if (Bitmap) {
        FreeBitmap();
        if (Image) {
            Image->PaletteModified = true;
            Image->Changed(this);
        }
    }
    if (none)
        FramePalette.reset();
    else
        FramePalette = P;
}

void TGIFSubImage::FreeBitmap() { Bitmap.reset(); }

// An empty mask plus MaskRebuild asks the next BuildBitmap for a fresh mask.
void TGIFSubImage::FreeMask() {
    Mask = QImage();
    MaskRebuild = true;
}

bool TGIFSubImage::HasMask() {
    // The mask is produced only by BuildBitmap, so a pending rebuild on a transparent frame forces
    // the bitmap to be rebuilt. The result is true only if some pixel matched the transparent
    // index.
    if (MaskRebuild && Transparent) {
        FreeBitmap();
        GetBitmap();
    }
    return !Mask.isNull();
}

const QImage* TGIFSubImage::GetBitmap() {
    if (Bitmap) return Bitmap.get();
    if (Empty()) return nullptr;
    BuildBitmap();
    return Bitmap.get();
}

void TGIFSubImage::BuildBitmap() {
    if (Image) Image->Progress(this, TProgressStage::psStarting, 0, false, "Rendering...");
    const bool dither = Image && Image->DitheringActive();
    const TPalette palette = GetPalette();
    auto bmp = std::make_unique<QImage>(Width, Height, QImage::Format_Indexed8);
    bmp->setColorTable(ColorTable(palette));
    // MaskRebuild is cleared up front. When no mask is wanted, Mask keeps its current value.
    const bool wantMask = MaskRebuild && Transparent;
    MaskRebuild = false;
    const uint8_t t = TransparentIndex();
    QImage mask;
    bool anyMasked = false;
    if (wantMask) {
        mask = QImage(Width, Height, QImage::Format_Mono);
        mask.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        // In Format_Mono, bit 1 marks a transparent pixel and bits run most significant first. x =
        // 10 therefore sets bit 0x80 >> 2 = 0x20 in byte 1.
        mask.fill(0);
    }
    TNetscapeColorLookup lookup;
    std::unique_ptr<TDitherEngine> ditherer;
    TGIFColorMap& map = ActiveColorMap();
    uint8_t fill = 0;
    if (dither) {
        // Dithering always uses Floyd-Steinberg into the 216-colour web-safe palette, which is
        // what GetPalette returns while dithering is active.
        ditherer = CreateDitherer(1, Width, lookup);
        uint8_t r, g, b;
        // Transparent pixels get the web-safe index nearest the transparent colour when that index
        // lies in the colour map; otherwise they get 0.
        if (t < map.Count) fill = lookup.Lookup(map.Data[t].Red, map.Data[t].Green, map.Data[t].Blue, r, g, b);
    }
    for (int32_t y = 0; y < Height; ++y) {
        if (Image && y % 32 == 0)
            Image->Progress(this, TProgressStage::psRunning, y * 100 / Height, false, "Rendering...");
        const uint8_t* src = Data.data() + size_t(y) * Width;
        uint8_t* dst = bmp->scanLine(y);
        uchar* mrow = wantMask ? mask.scanLine(y) : nullptr;
        if (!dither) {
            // Without dithering, frame indices are copied as they are, and their colours come from
            // GetPalette's table.
            std::copy(src, src + Width, dst);
            if (wantMask)
                for (int32_t x = 0; x < Width; ++x)
                    if (src[x] == t) {
                        mrow[x >> 3] |= uchar(0x80 >> (x & 7));
                        anyMasked = true;
                    }
            continue;
        }
        for (int32_t x = ditherer->Column; x >= 0 && x < Width; x = ditherer->Column) {
            const uint8_t p = src[x];
            if (wantMask && p == t) {
                mrow[x >> 3] |= uchar(0x80 >> (x & 7));
                anyMasked = true;
                dst[x] = fill;
                // Transparent pixels skip Dither, so no error spreads from them. Column must then
                // be advanced by hand, since Dither is what moves it; otherwise the loop would
                // revisit the same x.
                ditherer->Column += ditherer->Direction;
                continue;
            }
            // An index outside the colour map renders as a default-constructed TGIFColor.
            const TGIFColor c = p < map.Count ? map.Data[p] : TGIFColor{};
            uint8_t r, g, b;
            dst[x] = ditherer->Dither(c.Red, c.Green, c.Blue, r, g, b);
        }
        ditherer->NextLine();
    }
    // The mask is kept only if at least one pixel was transparent.
    if (wantMask) Mask = anyMasked ? mask : QImage();
    Bitmap = std::move(bmp);
    if (Image) {
        Image->Progress(this, TProgressStage::psEnding, 100, Image->PaletteModified, "Rendering...");
        if (Image->PaletteModified) Image->Changed(this);
    }
}

void TGIFSubImage::Draw(QPainter& Canvas, const QRect& Rect, bool DoTransparent, bool DoTile) {
    const QImage* bmp = GetBitmap();
    if (!bmp) return;
    // Uses the logical screen size, or the frame's own size where the header holds zero.
    const int sw = Image && Image->Header.Width ? Image->Header.Width : Width;
    const int sh = Image && Image->Header.Height ? Image->Header.Height : Height;
    QImage source = *bmp;
    if (DoTransparent && Transparent && HasMask()) {
        // Masked pixels become 0 in ARGB32, which is fully transparent, so the canvas shows
        // through.
        source = bmp->convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < Height; ++y) {
            const uchar* m = Mask.constScanLine(y);
            QRgb* row = reinterpret_cast<QRgb*>(source.scanLine(y));
            for (int x = 0; x < Width; ++x)
                if (m[x >> 3] & (0x80 >> (x & 7))) row[x] = 0;
        }
    }
    if (DoTile) {
        // Repeats the frame at screen-size steps from the Rect origin shifted by the frame offset.
        // std::max(…, 1) keeps the step from being zero.
        for (int x = Rect.left() + Left; x <= Rect.right(); x += std::max(sw, 1))
            for (int y = Rect.top() + Top; y <= Rect.bottom(); y += std::max(sh, 1))
                Canvas.drawImage(QRect(x, y, Width, Height), source);
        return;
    }
    // Scales the frame's edges from screen coordinates into Rect. With a screen width of 100, Left
    // 10, Width 20 and Rect at x 0 with width 200, l = 20 and r = 60, so the frame is 40 pixels
    // wide.
    const int l = Rect.left() + MulDiv(Left, Rect.width(), sw);
    const int t = Rect.top() + MulDiv(Top, Rect.height(), sh);
    const int r = Rect.left() + MulDiv(Left + Width, Rect.width(), sw);
    const int b = Rect.top() + MulDiv(Top + Height, Rect.height(), sh);
    Canvas.drawImage(QRect(l, t, r - l, b - t), source);
}

void TGIFSubImage::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
    // Sizes are clamped to the 16-bit range they are stored in. The pixel limit is checked before
    // anything changes, so a throw leaves the frame as it was.
    AWidth = std::clamp(AWidth, 0, 65535);
    AHeight = std::clamp(AHeight, 0, 65535);
    if (uint64_t(AWidth) * uint64_t(AHeight) > GifMaxPixels) throw GIFException("Image exceeds maximum size");
    // A new size discards the bitmap, mask and pixel data and allocates fresh data through
    // NewImage. The same size keeps the pixels and only moves the frame.
    if (AWidth != Width || AHeight != Height) {
        FreeBitmap();
        FreeMask();
        Width = uint16_t(AWidth);
        Height = uint16_t(AHeight);
        FreeImage();
        NewImage();
    }
    Left = uint16_t(ALeft);
    Top = uint16_t(ATop);
    if (!Image) return;
    bool warned = false;
    // The logical screen grows to contain the frame, capped at 65535. A warning is raised only
    // when a non-zero size was too small, so a first frame on an empty header sets it silently.
    if (Image->Header.Width < Left + Width) {
        if (Image->Header.Width > 0) {
            Warning(1, "Image width too small for contained frames");
            warned = true;
        }
        Image->Header.Width = uint16_t(std::min(Left + Width, 65535));
    }
    if (Image->Header.Height < Top + Height) {
        if (Image->Header.Height > 0) {
            Warning(1, "Image height too small for contained frames");
            warned = true;
        }
        Image->Header.Height = uint16_t(std::min(Top + Height, 65535));
    }
    if (warned) Warning(1, "Image exceeds Logical Screen size");
}

uint8_t TGIFSubImage::Pixels(int32_t X, int32_t Y) const {
    if (X < 0 || X >= Width || Y < 0 || Y >= Height || Data.empty()) throw GIFException("Invalid pixel coordinates");
    // Pixels are stored row-major with stride Width, so with Width 10, (3, 2) is at 23.
    return Data[size_t(Y) * Width + size_t(X)];
}

void TGIFSubImage::SetPixels(int32_t X, int32_t Y, uint8_t Value) {
    if (X < 0 || X >= Width || Y < 0 || Y >= Height || Data.empty()) throw GIFException("Invalid pixel coordinates");
    Data[size_t(Y) * Width + size_t(X)] = Value;
    // Drops the cached bitmap and mask so the next draw shows the change.
    FreeBitmap();
    FreeMask();
}

uint8_t* TGIFSubImage::ScanLine(int32_t Y) {
    // Allocates pixel data on demand and throws if it is still empty, as with a zero size. Unlike
    // SetPixels, it leaves any cached bitmap and mask in place.
    if (Data.empty()) NewImage();
    if (Data.empty()) throw GIFException("Image is empty");
    if (Y < 0 || Y >= Height) throw GIFException("Invalid pixel coordinates");
    return Data.data() + size_t(Y) * Width;
}

void TGIFSubImage::Assign(const TGIFSubImage* Source) {
    if (Source == this) return;
    // Clears first, so a null or empty source leaves this frame cleared.
    Clear();
    if (!Source || Source->Empty()) return;
    Left = Source->Left;
    Top = Source->Top;
    Width = Source->Width;
    Height = Source->Height;
    Packed = Source->Packed;
    Data = Source->Data;
    ColorMap.Assign(Source->ColorMap);
    if (Source->Extensions.Count() > 0) {
        // Extensions are copied by saving the source's to a stream and loading them back with this
        // frame as owner, so each copy is a separate object. The const_cast is there because
        // SaveToStream is not const.
        TGifStream s;
        const_cast<TGIFSubImage*>(Source)->Extensions.SaveToStream(s);
        s.Seek(0);
        Extensions.LoadFromStream(s, this);
    }
    Transparent = Source->Transparent;
    if (Source->Bitmap) Bitmap = std::make_unique<QImage>(*Source->Bitmap);
}

void TGIFSubImage::AssignImage(const QImage& Source) {
    Clear();
    if (Source.isNull() || Source.width() == 0 || Source.height() == 0) return;
    if (Image) Image->Progress(this, TProgressStage::psStarting, 0, false, "Converting...");
    // Keeps the current offset and sizes the pixel data to the source. It can throw for a source
    // over the pixel limit.
    SetBounds(Left, Top, Source.width(), Source.height());
    const bool indexed = Source.format() == QImage::Format_Indexed8 || Source.format() == QImage::Format_Mono ||
                         Source.format() == QImage::Format_MonoLSB;
    QImage pixels;
    // Indexed sources keep their own colour table. Other sources are either converted to RGB or
    // reduced according to the image's ColorReduction, DitherMode and ReductionBits.
    if (indexed) {
        pixels = Source.convertToFormat(QImage::Format_Indexed8);
    } else if (!Image || Image->ColorReduction == 0) {
        pixels = Source.convertToFormat(QImage::Format_RGB888);
    } else {
        pixels = ReduceBitmapColors(Source, Image->ColorReduction, Image->DitherMode, Image->ReductionBits, TPalette());
    }
    if (pixels.format() == QImage::Format_Indexed8) {
        const QList<QRgb> table = pixels.colorTable();
        std::vector<TRGBQuad> quads;
        // Reorders each QRgb into blue, green, red with a zero fourth byte before the import.
        for (QRgb c : table) quads.push_back({uint8_t(qBlue(c)), uint8_t(qGreen(c)), uint8_t(qRed(c)), 0});
        ColorMap.ImportRGB(quads.data(), int32_t(quads.size()));
        for (int32_t y = 0; y < Height; ++y) {
            const uchar* row = pixels.constScanLine(y);
            std::copy(row, row + Width, Data.data() + size_t(y) * Width);
        }
    } else {
        // Every distinct colour gets an entry; a small cache of the last
        // colours spares most searches.
        std::array<std::pair<TColor, uint8_t>, 8> cache{};
        int cached = 0, next = 0;
        for (int32_t y = 0; y < Height; ++y) {
            if (Image && y % 32 == 0)
                Image->Progress(this, TProgressStage::psRunning, y * 100 / Height, false, "Converting...");
            const uchar* row = pixels.constScanLine(y);
            for (int32_t x = 0; x < Width; ++x) {
                const TColor c = RGBColor(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
                int found = -1;
                // The cache is a ring of the last 8 new colours, searched newest first. With next
                // = 3, k = 0 reads slot 2 and k = 3 wraps to slot 7.
                for (int k = 0; k < cached && found < 0; ++k) {
                    const auto& e = cache[size_t((next - 1 - k + 8) % 8)];
                    if (e.first == c) found = e.second;
                }
                if (found < 0) {
                    found = ColorMap.AddUnique(c);
                    cache[size_t(next)] = {c, uint8_t(found)};
                    next = (next + 1) % 8;
                    cached = std::min(cached + 1, 8);
                }
                Data[size_t(y) * Width + size_t(x)] = uint8_t(found);
            }
        }
    }
    if (Source.hasAlphaChannel()) {
        QImage mask(Width, Height, QImage::Format_Grayscale8);
        const QImage argb = Source.convertToFormat(QImage::Format_ARGB32);
        for (int32_t y = 0; y < Height; ++y) {
            const QRgb* s = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
            uchar* m = mask.scanLine(y);
            // Alpha below 128 counts as transparent and is marked 255; every other pixel gets 0.
            for (int32_t x = 0; x < Width; ++x) m[x] = qAlpha(s[x]) < 128 ? 255 : 0;
        }
        ApplyMask(mask);
    }
    FreeBitmap();
    if (Image) Image->Progress(this, TProgressStage::psEnding, 100, false, "Converting...");
}

void TGIFSubImage::ApplyMask(const QImage& Mask8) {
    ColorMap.Optimize();
    // An empty or full 256-entry map leaves no room for a transparent entry, so the mask is
    // ignored.
    if (ColorMap.Count == 0 || ColorMap.Count == 256) return;
    const int32_t index = ColorMap.Add(RGBColor(0, 0, 0));
    bool changed = false;
    for (int32_t y = 0; y < Height; ++y) {
        const uchar* m = Mask8.constScanLine(y);
        for (int32_t x = 0; x < Width; ++x)
            if (m[x]) {
                Data[size_t(y) * Width + size_t(x)] = uint8_t(index);
                changed = true;
            }
    }
    // If no pixel was masked, the added entry is removed again.
    if (!changed) {
        ColorMap.Delete(index);
        return;
    }
    auto gce = std::make_unique<TGIFGraphicControlExtension>(this);
    // The raw pointer is taken before the move, since gce is empty once it is moved into
    // Extensions.
    TGIFGraphicControlExtension* raw = gce.get();
    Extensions.Add(std::move(gce));
    raw->SetTransparentColorIndex(uint8_t(index));
    raw->SetTransparent(true);
}

}  // namespace imaging
