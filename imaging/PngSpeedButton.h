#pragma once
// A flat button showing a PNG picture (with its alpha) and an optional caption.
// Enabled, caption and click come from the button base (setEnabled, setText,
// the clicked signal).
#include <cstdint>
#include <memory>

#include <QToolButton>

#include "imaging/PngButtonFunctions.h"
#include "imaging/PngFunctions.h"
#include "imaging/PngPicture.h"

namespace imaging {

class TPngImageList;

class TPngSpeedButton : public QToolButton {
public:
    explicit TPngSpeedButton(QWidget* Parent = nullptr);
    ~TPngSpeedButton() override;

    const TPngPicture& PngImage() const { return *FPngImage; }
    // Assigns a copy (null empties the picture); RGB and palette pictures lose
    // their gAMA chunk.
    void SetPngImage(const TPngPicture* Value);
    TPngOptions PngOptions() const { return FPngOptions; }
    void SetPngOptions(TPngOptions Value);
    // Takes the picture from an image list (as an action supplies it) while the
    // button's own picture is empty or came from such a list.
    void SetImageFromList(const TPngImageList* List, int32_t ImageIndex);

    QString Caption() const { return text(); }
    void SetCaption(const QString& Value) { setText(Value); }
    TButtonLayout Layout() const { return FLayout; }
    void SetLayout(TButtonLayout Value);
    int32_t Margin() const { return FMargin; }
    void SetMargin(int32_t Value);
    int32_t Spacing() const { return FSpacing; }
    void SetSpacing(int32_t Value);

    // Where the last paint put the glyph and the caption.
    QPoint GlyphPos() const { return FGlyphPos; }
    QPoint TextPos() const { return FTextPos; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    std::unique_ptr<TPngPicture> FPngImage;
    TPngOptions FPngOptions = PngOptionBit(pngBlendOnDisabled);
    bool FImageFromAction = false;
    TButtonLayout FLayout = blGlyphLeft;
    int32_t FMargin = -1;
    int32_t FSpacing = 4;
    QPoint FGlyphPos, FTextPos;
};

}  // namespace imaging
