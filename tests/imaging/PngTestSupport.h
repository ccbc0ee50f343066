/*
 * Test helpers that build PNG input in two independent ways and decode it for comparison.
 * LibpngWrite encodes raw rows, for example from RandomRows, with libpng as described by a
 * TPngSpec, while Signature, Chunk, Ihdr, Deflate and Unfiltered assemble files byte by byte with
 * CRCs from zlib, so tests control every chunk. LibpngRead decodes a file to 8-bit RGBA through
 * libpng, and OurRGBA renders a TPngPicture into the same TRGBA layout so the two can be compared
 * buffer to buffer. PngErrorFn turns libpng errors into exceptions, which both libpng wrappers
 * catch to free their structs before rethrowing.
 */
#pragma once
// Shared helpers of the image tests: PNG files written and read by libpng
// (the oracle), chunk-level file building, and our picture as RGBA.
#include <png.h>
#include <zlib.h>

#include <QImage>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/PngPicture.h"

namespace pngtest {

struct TExtraChunks {
    bool Gamma = false;  // gAMA 45455 (a table that maps every value to itself)
    // For palette images this adds a partial alpha table; for grey and RGB it makes the first
    // pixel's colour transparent; other colour types get no tRNS.
    bool Trns = false;
    bool Text = false;
    bool ZText = false;
    bool Phys = false;
};

// The fields go to png_set_IHDR, so ColorType and BitDepth must form a pair libpng accepts, or
// writing throws through PngErrorFn.
struct TPngSpec {
    uint32_t Width = 1, Height = 1;
    int ColorType = 0, BitDepth = 8;
    int Interlace = 0;
    // A bitmask for png_set_filter; the default lets libpng choose among all filters for each row.
    int Filters = PNG_ALL_FILTERS;
    TExtraChunks Extra;
};

// Samples per pixel for each PNG colour type, where a palette index counts as one; an unknown type
// gives 0, which makes RandomRows produce empty rows.
inline int Channels(int colorType) {
    switch (colorType) {
        case 0: case 3: return 1;
        case 2: return 3;
        case 4: return 2;
        case 6: return 4;
    }
    return 0;
}

// Raw PNG samples (libpng's row layout) of a random image.
inline std::vector<std::vector<uint8_t>> RandomRows(const TPngSpec& s, std::mt19937& rng) {
    // Bits per row rounded up to whole bytes: 3 pixels of 2-bit grey are 6 bits, so 1 byte; 3
    // pixels of 16-bit RGB are 18 bytes.
    const size_t rowBytes = (size_t(s.Width) * Channels(s.ColorType) * s.BitDepth + 7) / 8;
    std::vector<std::vector<uint8_t>> rows(s.Height, std::vector<uint8_t>(rowBytes));
    std::uniform_int_distribution<int> byte(0, 255);
    // Runs of repeated bytes so that every filter has something to win.
    for (auto& r : rows)
        for (size_t i = 0; i < r.size(); ++i) r[i] = (i > 2 && byte(rng) < 90) ? r[i - 3] : uint8_t(byte(rng));
    return rows;
}

// Turns every libpng error into a std::runtime_error carrying libpng's message; the wrappers catch
// it to destroy their structs.
inline void PngErrorFn(png_structp, png_const_charp msg) { throw std::runtime_error(msg); }
inline void PngWarnFn(png_structp, png_const_charp) {}

// Appends each block libpng writes to the string registered as the I/O pointer.
inline void WriteFn(png_structp p, png_bytep data, png_size_t len) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(p));
    out->append(reinterpret_cast<const char*>(data), len);
}
inline void FlushFn(png_structp) {}

// Writes the image with libpng.
inline std::string LibpngWrite(const TPngSpec& s, const std::vector<std::vector<uint8_t>>& rows) {
    std::string out;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorFn, PngWarnFn);
    png_infop info = png_create_info_struct(p);
    try {
        png_set_write_fn(p, &out, WriteFn, FlushFn);
        png_set_IHDR(p, info, s.Width, s.Height, s.BitDepth, s.ColorType, s.Interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_set_filter(p, 0, s.Filters);
        if (s.ColorType == 3) {
            // 2^depth entries, so every possible index has a colour; the formulas wrap around in
            // uint8_t.
            std::vector<png_color> pal(size_t(1) << s.BitDepth);
            for (size_t i = 0; i < pal.size(); ++i)
                pal[i] = {uint8_t(i * 37 + 11), uint8_t(255 - i * 13), uint8_t(i * 91 + 5)};
            png_set_PLTE(p, info, pal.data(), int(pal.size()));
        }
        if (s.Extra.Gamma) png_set_gAMA_fixed(p, info, 45455);
        if (s.Extra.Phys) png_set_pHYs(p, info, 2835, 2835, PNG_RESOLUTION_METER);
        if (s.Extra.Trns) {
            if (s.ColorType == 3) {
                // 2^depth / 2 + 1 entries (3 at depth 2, 129 at depth 8) cover about half the
                // palette, and the rest stay opaque; entry 0 gets alpha 0 and entry 1 gets 97.
                std::vector<png_byte> alpha((size_t(1) << s.BitDepth) / 2 + 1);
                for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = png_byte((i * 97) % 256);
                png_set_tRNS(p, info, alpha.data(), int(alpha.size()), nullptr);
            } else if (s.ColorType == 0 || s.ColorType == 2) {
                // The colour of the first pixel becomes transparent.
                png_color_16 c{};
                const auto& r = rows[0];
                // Depths below 8 occur only for grey, which asks for index 0, so that branch takes
                // the top bits of the first row byte.
                auto sample = [&](int i) -> uint16_t {
                    // 16-bit samples are stored big-endian, high byte first.
                    if (s.BitDepth == 16) return uint16_t((r[2 * i] << 8) | r[2 * i + 1]);
                    if (s.BitDepth == 8) return r[i];
                    return uint16_t((r[0] >> (8 - s.BitDepth)) & ((1 << s.BitDepth) - 1));
                };
                if (s.ColorType == 0) c.gray = sample(0);
                else c.red = sample(0), c.green = sample(1), c.blue = sample(2);
                png_set_tRNS(p, info, nullptr, 0, &c);
            }
        }
        std::vector<png_text> texts;
        if (s.Extra.Text)
            texts.push_back({PNG_TEXT_COMPRESSION_NONE, const_cast<char*>("Title"), const_cast<char*>("plain words"), 0,
                             0, nullptr, nullptr});
        if (s.Extra.ZText)
            texts.push_back({PNG_TEXT_COMPRESSION_zTXt, const_cast<char*>("Comment"),
                             const_cast<char*>("packed words packed words packed words"), 0, 0, nullptr, nullptr});
        if (!texts.empty()) png_set_text(p, info, texts.data(), int(texts.size()));
        png_write_info(p, info);
        std::vector<png_bytep> ptrs;
        // png_write_image takes non-const row pointers, so the const rows are cast.
        for (auto& r : rows) ptrs.push_back(const_cast<png_bytep>(r.data()));
        png_write_image(p, ptrs.data());
        png_write_end(p, info);
    } catch (...) {
        png_destroy_write_struct(&p, &info);
        throw;
    }
    png_destroy_write_struct(&p, &info);
    return out;
}

// Pixel (x, y) starts at (y x Width + x) x 4 and has bytes R, G, B, A.
struct TRGBA {
    uint32_t Width = 0, Height = 0;
    std::vector<uint8_t> Pixels;  // RGBA, top-down
};

struct TReadState {
    const std::string* Data;
    size_t Pos;
};
inline void ReadFn(png_structp p, png_bytep out, png_size_t len) {
    auto* st = static_cast<TReadState*>(png_get_io_ptr(p));
    // Short input raises a libpng error instead of reading past the string, and PngErrorFn turns
    // it into an exception.
    if (st->Pos + len > st->Data->size()) png_error(p, "read past end");
    memcpy(out, st->Data->data() + st->Pos, len);
    st->Pos += len;
}

// Decodes with libpng into 8-bit RGBA: 16-bit samples keep their high byte,
// low depths are scaled to 8 bits, palettes and tRNS are expanded.
inline TRGBA LibpngRead(const std::string& bytes) {
    TRGBA img;
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorFn, PngWarnFn);
    png_infop info = png_create_info_struct(p);
    TReadState st{&bytes, 0};
    try {
        png_set_read_fn(p, &st, ReadFn);
        png_read_info(p, info);
        // expand turns palettes into RGB, low-depth grey into 8 bits and tRNS into alpha;
        // add_alpha fills 0xFF only where no alpha exists, so every row ends up as 4 bytes per
        // pixel.
        png_set_expand(p);
        png_set_strip_16(p);
        png_set_gray_to_rgb(p);
        png_set_add_alpha(p, 0xFF, PNG_FILLER_AFTER);
        // Lets png_read_image undo interlacing, so interlaced files decode into the same top-down
        // rows.
        png_set_interlace_handling(p);
        // Must follow the transformation calls so that the row layout reported reflects them.
        png_read_update_info(p, info);
        img.Width = png_get_image_width(p, info);
        img.Height = png_get_image_height(p, info);
        img.Pixels.resize(size_t(img.Width) * img.Height * 4);
        std::vector<png_bytep> ptrs(img.Height);
        for (uint32_t y = 0; y < img.Height; ++y) ptrs[y] = img.Pixels.data() + size_t(y) * img.Width * 4;
        png_read_image(p, ptrs.data());
        // Reads the chunks after the image data; nullptr means they are not stored.
        png_read_end(p, nullptr);
    } catch (...) {
        png_destroy_read_struct(&p, &info, nullptr);
        throw;
    }
    png_destroy_read_struct(&p, &info, nullptr);
    return img;
}

// Our picture as RGBA: colours by GetPixel, alpha as ToImage draws it.
inline TRGBA OurRGBA(const imaging::TPngPicture& png) {
    TRGBA img;
    img.Width = uint32_t(png.Width());
    img.Height = uint32_t(png.Height());
    // Rendered once, then only indexed per pixel.
    QImage drawn = png.ToImage();
    img.Pixels.resize(size_t(img.Width) * img.Height * 4);
    for (uint32_t y = 0; y < img.Height; ++y)
        for (uint32_t x = 0; x < img.Width; ++x) {
            imaging::TColor c = png.GetPixel(int(x), int(y));
            uint8_t* d = img.Pixels.data() + (size_t(y) * img.Width + x) * 4;
            d[0] = imaging::GetRValue(c);
            d[1] = imaging::GetGValue(c);
            d[2] = imaging::GetBValue(c);
            d[3] = uint8_t(qAlpha(drawn.pixel(int(x), int(y))));
        }
    return img;
}

// ---- files built chunk by chunk (CRCs by zlib, not by the code under test) --

inline std::string BE32(uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
inline std::string Chunk(const std::string& name, const std::string& data) {
    // The CRC covers the chunk type and data but not the length, as PNG defines.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(name.data()), 4);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()));
    // Chunk layout: big-endian data length, type, data, CRC.
    return BE32(uint32_t(data.size())) + name + data + BE32(uint32_t(crc));
}
inline const std::string& Signature() {
    static const std::string sig("\x89PNG\r\n\x1a\n", 8);
    return sig;
}
inline std::string Ihdr(uint32_t w, uint32_t h, int depth, int type, int interlace = 0, int compression = 0) {
    // The 13 IHDR bytes: width, height, bit depth, colour type, compression, filter method 0,
    // interlace.
    return Chunk("IHDR", BE32(w) + BE32(h) + std::string{char(depth), char(type), char(compression), char(0),
                                                          char(interlace)});
}
inline std::string Deflate(const std::string& raw, int level = 9) {
    // compressBound gives the worst-case size; the string is then shrunk to the n that compress2
    // reports, leaving a zlib stream as IDAT expects.
    uLongf n = compressBound(uLong(raw.size()));
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()),
              level);
    out.resize(n);
    return out;
}
// Filter byte 0 before each row.
inline std::string Unfiltered(const std::vector<std::string>& rows) {
    std::string s;
    // Filter byte 0 means no filter, so each row's bytes are stored as given.
    for (const auto& r : rows) s += '\0' + r;
    return s;
}

}  // namespace pngtest
