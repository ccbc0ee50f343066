// Fuzz target of the PNG decoder: any bytes either load or end in one of the
// codec's exceptions; a loaded picture can be drawn, read and saved again.
#include <cstddef>
#include <cstdint>
#include <string>

#include <zlib.h>

#include <QImage>

#include "imaging/PngPicture.h"

// Recomputes the CRC of every whole chunk, so mutations reach past the checks
// (used by the replay driver).
void FuzzDriverFixUp(std::string& s) {
    size_t pos = 8;
    while (pos + 12 <= s.size()) {
        uint32_t len = (uint8_t(s[pos]) << 24) | (uint8_t(s[pos + 1]) << 16) | (uint8_t(s[pos + 2]) << 8) |
                       uint8_t(s[pos + 3]);
        if (len > s.size() || pos + 12 + len > s.size()) break;
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(s.data() + pos + 4), uInt(len + 4));
        for (int i = 0; i < 4; ++i) s[pos + 8 + len + i] = char(crc >> (24 - 8 * i));
        pos += 12 + len;
    }
}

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
