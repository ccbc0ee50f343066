// The flat PNG button.
#include "imaging/PngSpeedButton.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QStyleOptionToolButton>
#include <QStylePainter>

#include "imaging/PngImageList.h"

namespace imaging {

// A flat tool button that owns one PNG picture through FPngImage, which is never null after
// construction, and draws it with an optional caption. Each setter stores its value and calls
// update() so that paintEvent redraws; setters that change the picture also call updateGeometry(),
// because sizeHint depends on the picture's size. paintEvent lets the style draw only the button
// frame, has LayoutGlyphAndCaption place the glyph and caption into FGlyphPos and FTextPos, then
// draws both there. FImageFromAction records whether the picture came from an image list, which
// decides whether SetImageFromList may replace it.
TPngSpeedButton::TPngSpeedButton(QWidget* Parent) : QToolButton(Parent), FPngImage(std::make_unique<TPngPicture>()) {
    setAutoRaise(true);
}

TPngSpeedButton::~TPngSpeedButton() = default;

void TPngSpeedButton::SetPngImage(const TPngPicture* Value) {
    if (Value)
        FPngImage->Assign(Value);
    else
        FPngImage = std::make_unique<TPngPicture>();
    if (!FPngImage->Empty()) {
        // PNG colour types 2, 3 and 6 (truecolour, palette, truecolour with alpha) drop their gAMA
        // chunk; greyscale types 0 and 4 keep it.
        const uint8_t type = FPngImage->HeaderChunk()->ColorType;
        if (type == 2 || type == 3 || type == 6)
            if (auto* g = FPngImage->FindChunk<TChunkgAMA>()) FPngImage->RemoveChunk(g);
    }
    // A directly set, non-empty picture blocks SetImageFromList, while a null Value leaves an
    // empty picture that a list may still fill.
    FImageFromAction = false;
    updateGeometry();
    update();
}

void TPngSpeedButton::SetPngOptions(TPngOptions Value) {
    // An unchanged value skips the repaint.
    if (Value == FPngOptions) return;
    FPngOptions = Value;
    update();
}

void TPngSpeedButton::SetImageFromList(const TPngImageList* List, int32_t ImageIndex) {
    // A list may fill only an empty picture or replace one that an earlier list call supplied.
    if (!List || !(FPngImage->Empty() || FImageFromAction)) return;
    // An out-of-range index leaves the picture as it was; with Count 5, index 5 is rejected.
    if (ImageIndex < 0 || ImageIndex >= List->PngImages().Count()) return;
    ImageListItemToPng(*FPngImage, *List, ImageIndex);
    FImageFromAction = true;
    updateGeometry();
    update();
}

void TPngSpeedButton::SetLayout(TButtonLayout Value) {
    FLayout = Value;
    update();
}
void TPngSpeedButton::SetMargin(int32_t Value) {
    FMargin = Value;
    update();
}
void TPngSpeedButton::SetSpacing(int32_t Value) {
    FSpacing = Value;
    update();
}

QSize TPngSpeedButton::sizeHint() const {
    const QFontMetrics fm(font());
    const QSize ts = text().isEmpty() ? QSize(0, 0) : fm.size(Qt::TextSingleLine, text());
    const QSize gs = FPngImage->Empty() ? QSize(0, 0) : QSize(FPngImage->Width(), FPngImage->Height());
    // The spacing counts only when both a glyph and a caption are present.
    const int gap = (ts.width() > 0 && gs.width() > 0) ? FSpacing : 0;
    // A 16x16 glyph, 40x14 text and spacing 4 give 16+4+40+8 = 68 by max(16,14)+8 = 24; the 8 is
    // padding.
    if (FLayout == blGlyphLeft || FLayout == blGlyphRight)
        return QSize(gs.width() + gap + ts.width() + 8, std::max(gs.height(), ts.height()) + 8);
    return QSize(std::max(gs.width(), ts.width()) + 8, gs.height() + gap + ts.height() + 8);
}

void TPngSpeedButton::paintEvent(QPaintEvent*) {
    QStylePainter p(this);
    QStyleOptionToolButton opt;
    initStyleOption(&opt);
    // Text and icon are cleared so the style paints only the frame, and the caption and picture
    // are drawn below at the computed positions.
    opt.text.clear();
    opt.icon = QIcon();
    p.drawComplexControl(QStyle::CC_ToolButton, opt);
    // In a right-to-left layout, DT_RIGHT goes to the layout helper.
    const uint32_t flags = layoutDirection() == Qt::RightToLeft ? DT_RIGHT : 0;
    LayoutGlyphAndCaption(fontMetrics(), FPngImage.get(), rect(), flags, FTextPos, FGlyphPos, FSpacing, FMargin,
                          FLayout, text(), isDown(), isChecked());
    if (!text().isEmpty()) {
        const QSize size = fontMetrics().size(Qt::TextSingleLine, text());
        // A disabled button takes its caption colour from the Disabled palette group.
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
        p.drawText(QRect(FTextPos, size), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text());
    }
    // The PNG options apply only while the button is disabled; enabled painting passes 0.
    if (!FPngImage->Empty())
        DrawPngWithOptions(*FPngImage, p, QRect(FGlyphPos, QSize(FPngImage->Width(), FPngImage->Height())),
                           isEnabled() ? 0 : FPngOptions);
}

}  // namespace imaging
