#pragma once
// Helpers of the PNG image list and buttons: the disabled look of a picture
// (blending and greying), drawing with those options, and turning bitmaps,
// icons and image-list entries into PNG pictures.
#include <cstdint>
#include <memory>

#include "imaging/PngPicture.h"

class QIcon;
class QImage;
class QPainter;
class QRect;

namespace imaging {

enum TPngOption : uint8_t { pngBlendOnDisabled = 0, pngGrayscaleOnDisabled = 1 };
// Set of TPngOption: bit 0 blend, bit 1 greyscale.
using TPngOptions = uint8_t;
constexpr TPngOptions PngOptionBit(TPngOption o) { return TPngOptions(1u << o); }

class TPngImageList;

// Makes the picture partly transparent: alpha scaled by (Amount + 1) / 256;
// the transparent colour of a one-colour-transparent picture gets alpha 0.
void BlendPngImage(TPngPicture& Png, uint8_t Amount);
// Moves the colours towards their grey value by Amount (255 = pure grey).
void GrayscalePngImage(TPngPicture& Png, uint8_t Amount);
// Draws the picture; with options, a blended and/or greyed copy is drawn.
void DrawPngWithOptions(const TPngPicture& Png, QPainter& Canvas, const QRect& Rect, TPngOptions Options);

// A new PNG from an icon: the icon's largest pixmap, with its alpha.
void GraphicToPng(const QIcon& Graphic, std::unique_ptr<TPngPicture>& Png);
// A new PNG from a bitmap; with Transparent, pixels of TransparentColor (or,
// when AutoTransparent, of the bottom-left pixel) get alpha 0.
void GraphicToPng(const QImage& Graphic, std::unique_ptr<TPngPicture>& Png, bool Transparent = false,
                  bool AutoTransparent = false, TColor TransparentColor = 0);
// A new PNG from a colour bitmap whose alpha is the red value of the mask
// bitmap's pixels (255 minus it when InvertMask).
void ColorAndMaskToPng(const QImage& Color, const QImage& Mask, std::unique_ptr<TPngPicture>& Png,
                       bool InvertMask);
// A new PNG from a bitmap with TransparentColor fully transparent.
void MaskedBitmapToPng(const QImage& Bitmap, TColor TransparentColor, std::unique_ptr<TPngPicture>& Png);
// Fills Png from image Index of the list (nothing when there is no such item).
void ImageListItemToPng(TPngPicture& Png, const TPngImageList& ImageList, int32_t Index);

}  // namespace imaging
