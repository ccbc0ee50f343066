// Glyph and caption placement of the PNG buttons.
#include "imaging/PngButtonFunctions.h"

#include <QFontMetrics>

#include "imaging/PngPicture.h"

namespace imaging {

void LayoutGlyphAndCaption(const QFontMetrics& Metrics, const TPngPicture* Png, const QRect& Client,
                           uint32_t TextFlags, QPoint& TextPos, QPoint& GlyphPos, int32_t Spacing, int32_t Margin,
                           TButtonLayout Layout, const QString& Caption, bool Down, bool State) {
    // Right-aligned text swaps the left and right glyph layouts; top and bottom layouts are
    // unchanged.
    if (TextFlags & DT_RIGHT) {
        if (Layout == blGlyphLeft)
            Layout = blGlyphRight;
        else if (Layout == blGlyphRight)
            Layout = blGlyphLeft;
    }
    const QPoint client(Client.width(), Client.height());
    QPoint glyph(0, 0);
    if (Png && !Png->Empty()) glyph = QPoint(Png->Width(), Png->Height());
    QPoint text(0, 0);
    if (!Caption.isEmpty()) {
        // Measures the caption as one line within the client width.
        const QRect r = Metrics.boundingRect(QRect(0, 0, Client.width(), 0), Qt::AlignLeft | Qt::TextSingleLine, Caption);
        text = QPoint(r.width(), r.height());
    }
    const bool horizontal = Layout == blGlyphLeft || Layout == blGlyphRight;
    auto along = [&](const QPoint& p) { return horizontal ? p.x() : p.y(); };
    auto across = [&](const QPoint& p) { return horizontal ? p.y() : p.x(); };
    // Across the layout both are centred.
    const int glyphAcross = (across(client) - across(glyph) + 1) / 2;
    // Glyph centring rounds up and text centring rounds down. With a client height of 25, a
    // 16-pixel glyph sits at 5 and 13-pixel text at 6.
    const int textAcross = (across(client) - across(text)) / 2;
    // Spacing is dropped when the glyph or the caption has zero width.
    if (text.x() == 0 || glyph.x() == 0) Spacing = 0;
    // A value of -1 means computed. A -1 Margin alone centres glyph, spacing and text as one
    // block. When both are -1, the free space is split into three equal gaps: width 100, glyph 16
    // and text 40 give 14 for each. A -1 Spacing alone takes half of what remains after the
    // margin.
    if (Margin == -1 && Spacing != -1) {
        Margin = (along(client) - (along(glyph) + Spacing + along(text))) / 2;
    } else if (Margin == -1 && Spacing == -1) {
        Margin = (along(client) - (along(glyph) + along(text))) / 3;
        Spacing = Margin;
    } else if (Spacing == -1) {
        Spacing = (along(client) - Margin - along(glyph) - along(text)) / 2;
    }
    int glyphAlong = 0, textAlong = 0;
    switch (Layout) {
        case blGlyphLeft:
        case blGlyphTop:
            glyphAlong = Margin;
            textAlong = glyphAlong + along(glyph) + Spacing;
            break;
        case blGlyphRight:
        case blGlyphBottom:
            glyphAlong = along(client) - Margin - along(glyph);
            textAlong = glyphAlong - Spacing - along(text);
            break;
    }
    GlyphPos = horizontal ? QPoint(glyphAlong, glyphAcross) : QPoint(glyphAcross, glyphAlong);
    TextPos = horizontal ? QPoint(textAlong, textAcross) : QPoint(textAcross, textAlong);
    // Pressed or checked buttons shift one pixel right and down, and adding the client origin
    // turns positions into client coordinates.
    const int offset = (Down || State) ? 1 : 0;
    const QPoint shift(Client.left() + offset, Client.top() + offset);
    GlyphPos += shift;
    TextPos += shift;
}

}  // namespace imaging
