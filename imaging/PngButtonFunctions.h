#pragma once
// Where a button's glyph and caption go.
#include <cstdint>

#include <QPoint>
#include <QRect>
#include <QString>

class QFontMetrics;

namespace imaging {

class TPngPicture;

enum TButtonLayout : uint8_t { blGlyphLeft = 0, blGlyphRight = 1, blGlyphTop = 2, blGlyphBottom = 3 };

// Text flag asking for right-to-left reading: glyph left and right swap.
constexpr uint32_t DT_RIGHT = 0x2;

// Computes the glyph and text positions inside Client. Margin -1 centres the
// group; Spacing -1 spreads the free room evenly. Down or State (pressed)
// moves both by one pixel.
void LayoutGlyphAndCaption(const QFontMetrics& Metrics, const TPngPicture* Png, const QRect& Client,
                           uint32_t TextFlags, QPoint& TextPos, QPoint& GlyphPos, int32_t Spacing,
                           int32_t Margin, TButtonLayout Layout, const QString& Caption, bool Down,
                           bool State);

}  // namespace imaging
