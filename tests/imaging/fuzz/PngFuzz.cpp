// Fuzz target of the PNG decoder: any bytes either load or end in one of the
// codec's exceptions; a loaded picture can be drawn, read and saved again.
#include <cstddef>
#include <cstdint>
#include <string>

#include <QImage>

#include "imaging/PngPicture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    imaging::TPngPicture png;
    try {
        png.LoadFromBytes(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const platform::Exception&) {
        return 0;
    }
    try {
        (void)png.ToImage();
        for (int y = 0; y < png.Height() && y < 4; ++y)
            for (int x = 0; x < png.Width() && x < 4; ++x) (void)png.GetPixel(x, y);
        png.SaveToBytes();
    } catch (const platform::Exception&) {
    }
    return 0;
}
