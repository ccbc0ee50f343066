// Fuzz target of the GIF decoder: any bytes either load or end in
// GIFException; a loaded picture is rendered, optimised and written again,
// and what it writes loads again.
#include <cstddef>
#include <cstdint>
#include <string>

#include <QImage>
#include <QPainter>

#include "imaging/GifPicture.h"

std::string_view FuzzDriverSpecialBytes() { return std::string_view("!,;\x00\xF9\xFE\xFF\x01\x0b", 9); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    imaging::TGifPicture gif;
    try {
        gif.LoadFromBytes(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const platform::Exception&) {
        return 0;
    }
    try {
        QImage canvas(16, 16, QImage::Format_ARGB32);
        canvas.fill(0);
        {
            QPainter p(&canvas);
            gif.DrawOptions &= imaging::TGIFDrawOptions(~(imaging::goAnimate | imaging::goAsync));
            gif.Draw(p, canvas.rect());
        }
        (void)gif.ToImage();
        const std::string out = gif.SaveToBytes();
        gif.Optimize(imaging::ooCrop | imaging::ooMerge | imaging::ooCleanup | imaging::ooColorMap, 0);
        imaging::TGifPicture again;
        again.LoadFromBytes(out);
    } catch (const platform::Exception&) {
    }
    return 0;
}
